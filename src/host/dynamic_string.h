// The growable text buffer of every text writer, appends to bare heap strings, and the number
// formatter of aligned table columns.
#pragma once

#include <cstddef>
#include <string>

// Text with its length and capacity. The text is heap storage (malloc/realloc, so consumers may
// release it with free) of capacity + 1 bytes, zero-terminated at `length`; null while empty.
struct DynamicString {
  char* text;
  size_t length;
  size_t capacity;
};

DynamicString InitDynamicString();
void FreeDynamicString(DynamicString* s);

// Appends printf-formatted text. The buffer keeps at least 1024 bytes (or `size` bytes) of room
// after every append and grows further to take a longer piece whole. Returns 0, or 1 when the
// storage cannot grow (the text so far stays intact).
int sprintfAdd(DynamicString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int sprintfAdd(DynamicString* s, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends to a zero-terminated heap string (malloc storage, never null). Returns the number of
// characters appended, or -1 when the storage cannot grow (the string is then unchanged).
int sprintfAdd(char** text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The decimal exponent of x counted from `start`: x scaled by 10 until 1 <= |x| < 10.
int findPower(double x, int start);
// The decimal exponent p of x (10^p <= |x| < 10^(p+1)); 0 for 0, NaN and infinities.
int findPower(double x);

// x as text meant to fit in `width` characters, with one leading blank for x >= 0.
std::string numberToStringMaxWidth(double x, int width);
void numberOutMaxWidth(double x, int width);

// x rounded to n decimal places through single precision (about seven significant digits).
double RoundToDigit(double x, int n);

// Blanks that fill a column of `width` characters of which `used` are taken (at least one).
std::string blankFill(int width, size_t used);
