// Text buffers grown by formatted appends, and numbers rendered within a column width.
#include "host/dynamic_string.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

constexpr size_t kDefaultWindow = 1024;
constexpr size_t kHeapStringBlock = 2024;

void ReportReallocFailure() { std::printf("ERROR: realloc failed in sprintfAdd\n"); }

// Resizes s to `capacity` characters (capacity + 1 bytes); false when the storage cannot grow.
bool ResizeDynamicString(DynamicString* s, size_t capacity) {
  char* grown = static_cast<char*>(std::realloc(s->text, capacity + 1));
  if (grown == nullptr) return false;
  if (s->text == nullptr) grown[0] = '\0';
  s->text = grown;
  s->capacity = capacity;
  return true;
}

int AppendFormatted(DynamicString* s, size_t window, const char* format, va_list args) {
  if (window < 1) window = 1;
  if (s->capacity < s->length + window || s->text == nullptr) {
    size_t capacity = std::max(2 * s->capacity, s->length + window);
    if (!ResizeDynamicString(s, capacity)) {
      ReportReallocFailure();
      return 1;
    }
  }
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(s->text + s->length, s->capacity + 1 - s->length, format, copy);
  va_end(copy);
  if (n < 0) {
    s->text[s->length] = '\0';
    return 1;
  }
  size_t needed = s->length + static_cast<size_t>(n);
  if (needed > s->capacity) {
    // A piece longer than the room left: grow to take it whole rather than cut it.
    if (!ResizeDynamicString(s, std::max(2 * s->capacity, needed))) {
      s->text[s->length] = '\0';
      ReportReallocFailure();
      return 1;
    }
    std::vsnprintf(s->text + s->length, s->capacity + 1 - s->length, format, args);
  }
  s->length = needed;
  return 0;
}

int DecimalDigits(int value) {
  value = std::abs(value);
  if (value < 10) return 1;
  if (value < 100) return 2;
  return 3;
}

// The standard stream's default rendering of a double (six significant digits, %g rule).
std::string StreamText(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", x);
  return buffer;
}

}  // namespace

DynamicString InitDynamicString() { return DynamicString{nullptr, 0, 0}; }

void FreeDynamicString(DynamicString* s) {
  std::free(s->text);
  *s = InitDynamicString();
}

int sprintfAdd(DynamicString* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int status = AppendFormatted(s, kDefaultWindow, format, args);
  va_end(args);
  return status;
}

int sprintfAdd(DynamicString* s, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int status = AppendFormatted(s, size > 0 ? static_cast<size_t>(size) : 1, format, args);
  va_end(args);
  return status;
}

int sprintfAdd(char** text, const char* format, ...) {
  size_t length = *text == nullptr ? 0 : std::strlen(*text);
  size_t size = kHeapStringBlock * (length / kHeapStringBlock + 2);
  char* grown = static_cast<char*>(std::realloc(*text, size));
  if (grown == nullptr) {
    ReportReallocFailure();
    return -1;
  }
  *text = grown;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(grown + length, size - length, format, copy);
  va_end(copy);
  if (n < 0) {
    grown[length] = '\0';
    va_end(args);
    return -1;
  }
  if (static_cast<size_t>(n) + 1 > size - length) {
    // Longer than the guaranteed room: grow to fit instead of writing past the storage.
    grown = static_cast<char*>(std::realloc(*text, length + static_cast<size_t>(n) + 1));
    if (grown == nullptr) {
      (*text)[length] = '\0';
      va_end(args);
      ReportReallocFailure();
      return -1;
    }
    *text = grown;
    std::vsnprintf(grown + length, static_cast<size_t>(n) + 1, format, args);
  }
  va_end(args);
  return n;
}

int findPower(double x, int start) {
  if (!std::isfinite(x) || x == 0) return start;
  // Repeated scaling by 10 drifts by rounding (1e-300 would count as -301); compare against the
  // correctly rounded powers instead.
  double a = std::fabs(x);
  int p = static_cast<int>(std::floor(std::log10(a)));
  while (p > -330 && std::pow(10.0, p) > a) --p;
  while (p < 310 && std::pow(10.0, p + 1) <= a) ++p;
  return start + p;
}

int findPower(double x) { return findPower(x, 0); }

namespace {
// x rounded to a multiple of step; x itself when the field is wider than a double has digits and
// the step underflows (x / step would be nan or inf).
double RoundedTo(double x, double step) {
  const double r = x / step;
  return std::isfinite(r) ? std::round(r) * step : x;
}
}  // namespace

std::string numberToStringMaxWidth(double x, int width) {
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  int p = findPower(x);
  int exponentLength = DecimalDigits(p) + (p < 0 ? 1 : 0);
  std::string text = x >= 0 ? " " : "";
  if (exponentLength > width - 3) {
    if (std::fabs(x) < 1) return "0";
    // A finite number too wide for the field is shown in its narrowest form, wider than asked.
    if (std::fabs(x) > 1) width = exponentLength + 3;
  }
  bool plain = p >= 0 ? (p + 1 <= width - 1) : (-p <= exponentLength + 1);
  if (plain) {
    double step;
    if (p >= 0) {
      step = std::pow(10.0, p + 2 - width);
      if (step < 1) step *= 10;
    } else {
      step = std::pow(10.0, 3 - width);
    }
    return text + StreamText(RoundedTo(x, step));
  }
  int digits = DecimalDigits(p);
  double power = std::pow(10.0, p);
  double step = std::pow(10.0, digits + p + 4 - width);
  if (step < 1 && step < power) step *= 10;
  // At least one significant digit, so that the mantissa never rounds to 0.
  if (step > power) step = power;
  double m = RoundedTo(x, step);
  double mantissa = m / power;
  if (std::fabs(mantissa) >= 10 - 1e-9) {
    // Rounded up to the next power of ten: 1e(p+1), not 10e(p).
    return text + (m < 0 ? "-1e" : "1e") + std::to_string(p + 1);
  }
  return text + StreamText(mantissa) + "e" + std::to_string(p);
}

void numberOutMaxWidth(double x, int width) { std::cout << numberToStringMaxWidth(x, width); }

double RoundToDigit(double x, int n) {
  double scale = std::pow(10.0, n);
  float scaled = static_cast<float>(scale * x);
  scaled = std::round(scaled);
  return static_cast<double>(scaled) / scale;
}

std::string blankFill(int width, size_t used) {
  if (width > 0 && used < static_cast<size_t>(width)) return std::string(width - used, ' ');
  return " ";
}
