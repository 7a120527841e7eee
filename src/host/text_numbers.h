// Numbers read whole from text files, for the readers of the program's own tables and of
// hand-written or foreign files.
#pragma once

#include <cstdio>
#include <string>

namespace korvan {

enum class TextNumberRead {
  Number,    // a whole number
  Missing,   // the input ended, or what follows is no token of a number at all ('#', ',', ...)
  NotWhole,  // a token that is no number as it stands: "1.5e-" of a file cut in its exponent, "0.5x"
};

struct TextNumber {
  TextNumberRead status = TextNumberRead::Missing;
  double value = 0.0;
  std::string token;       // the characters taken, for messages: kept when refused or ending the input
  long offset = -1;        // where that token begins in the stream; -1 for none kept, or no positions
  bool endsInput = false;  // no character followed the token
  size_t length = 0;       // of the token, kept or not
  // The white space in front of the token: whether it held a line end, and how many blanks (' ')
  // stand after the last line end in it, or -1 where a tab or another space character stands
  // there. Tells a number in a writer's fixed-width field from one typed in by hand.
  bool lineEndBefore = false;
  int spacesBefore = 0;
};

// Reads one number after white space (blanks, tabs, line ends, "\r" of Windows line ends).
// Formatted scanning ("%lf") reads the longest start of a number and leaves the rest, so in glibc
// "1.5e-" and "2.5e" read as their mantissa: a file cut in the exponent of a number read as if
// whole. Here the token is the run of letters, digits and points (and a "nan(...)" payload), with a
// sign at its start and right after an exponent's letter; it must be one number as strtod reads it
// ("1", "-0", ".5", "5.", "1e5", "1E+05", "inf", "nan", "0x1p-2"). A sign elsewhere begins the next
// number, as in "1.25-0.5" of columns that fixed-width writers run together, which scanning reads as
// two numbers too. `fortranExponent`: "1.0D-03" and "2.5d+1" carry the exponent of Fortran's
// double-precision output; elsewhere such a token is no number. Where a script set a locale whose
// decimal point is a comma, strtod and the writers' printf use it, and so does the token
// ("1,25E+00"). A token of any length is read whole (up to a megabyte; longer ones are refused).
TextNumber ReadTextNumber(std::FILE* stream, bool fortranExponent = false);

// True for the last number of an input that ended inside it when the writer gives its numbers as
// "%.<digits>E": C's exponent has two digits at least, so a number in that form with one exponent
// digit is the start of one cut there ("1.2500000000000E-1" of "...E-10"), which reads as if whole.
bool CutInWrittenExponent(const TextNumber& number, int digits);

// True where `token` is a proper start of a number of `length` characters as printf gives it with
// "%.<digits>E": "1.5" of "1.5000000000000E+00", "-1.2345678901234E-10" of "...E-100". A
// writer's number that ends the input in that form has lost its rest, which read as if whole.
bool StartOfWrittenNumber(const std::string& token, int digits, size_t length);

// One integer after white space, read whole as "%i" reads it (a sign, 0x hexadecimal, a leading 0
// octal). Scanning took the start of "1.5" as 1 and left ".5" to be read as the next number, and
// stored a number beyond the range of its int cut to its low bits ("4294967298" as 2): here the
// token (letters, digits and points, a sign at its start) must be one integer of `long long`.
// `value` holds it for Number; the token is kept for messages as by ReadTextNumber.
TextNumber ReadTextInteger(std::FILE* stream, long long* value);

// The line (from 1) that holds the byte at `offset` of a seekable stream, which is left where it
// was; 0 where that cannot be told (a pipe, standard input, an offset of -1).
long LineOfOffset(std::FILE* stream, long offset);

// "'<token>'" for messages, with " at line <n>" where the stream tells the line.
std::string DescribeTextNumber(std::FILE* stream, const TextNumber& number);

}  // namespace korvan
