// Reader of the term-list text form.
#include "manybody/operator/operator_term_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/text_numbers.h"

namespace {

constexpr int kMaximumTermLength = 256;
constexpr long kMaximumModes = 32768;  // ladder codes hold the mode in 15 bits

// The rest of the line with its end, however long: a tail past 999 characters was read on as
// the next term.
void SkipLine(std::FILE* f) {
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
  }
}

// One value of a term; the reason it was refused, or empty. A cut in the exponent of the file's last
// number ("0.5e-" of "0.5e-3") read as its mantissa. No writer of the program makes this form: the
// files come from people and other programs, Fortran's "1.0D-03" among them.
std::string ReadValue(std::FILE* f, double* value) {
  const korvan::TextNumber x = korvan::ReadTextNumber(f, true);
  if (x.status == korvan::TextNumberRead::Number) {
    *value = x.value;
    return {};
  }
  if (x.status == korvan::TextNumberRead::Missing) return "unreadable value";
  return "value " + korvan::DescribeTextNumber(f, x) + " is no number";
}

std::string ReadTerms(OperatorType* O, std::FILE* f) {
  char name[256];
  if (std::fscanf(f, "%255s", name) != 1) return "missing name";
  SkipLine(f);
  std::snprintf(O->name, sizeof O->name, "%s", name);
  // Whole integers: scanning stored a count beyond an int as its low bits.
  long long counts[3] = {0, 0, 0};
  for (long long& n : counts) {
    const korvan::TextNumber x = korvan::ReadTextInteger(f, &n);
    if (x.status == korvan::TextNumberRead::Missing) return "unreadable line of mode and term counts";
    if (x.status == korvan::TextNumberRead::NotWhole)
      return "count " + korvan::DescribeTextNumber(f, x) + " is no integer";
  }
  SkipLine(f);
  if (counts[0] < 0 || counts[1] < 0 || counts[0] + counts[1] > kMaximumModes) return "number of modes out of range";
  if (counts[2] < 0 || counts[2] > INT32_MAX) return "number of terms out of range";
  const int nf = int(counts[0]), nb = int(counts[1]), terms = int(counts[2]);
  O->NFermion = unsigned(nf);
  O->NBoson = unsigned(nb);
  O->NWord = unsigned(nb) + std::min(((unsigned(nf) - 1) >> 3) + 1, unsigned(nf));
  const long modes = long(nf) + nb;
  std::vector<uint16_t> codes;
  for (int t = 0; t < terms; ++t) {
    long long read = 0;
    if (const korvan::TextNumber x = korvan::ReadTextInteger(f, &read); x.status != korvan::TextNumberRead::Number)
      return x.status == korvan::TextNumberRead::Missing ? "unreadable term length"
                                                        : "term length " + korvan::DescribeTextNumber(f, x) + " is no integer";
    if (read < 0 || read > kMaximumTermLength) return "term length outside 0..256";
    const int length = int(read);
    if (unsigned(length) > O->MaxLength && InitOperatorFixedLength(O, unsigned(length), 8) != 0)
      return "no storage for the terms";
    codes.assign(size_t(length), 0);
    for (int k = length - 1; k >= 0; --k) {
      long long code = 0;
      if (const korvan::TextNumber x = korvan::ReadTextInteger(f, &code); x.status != korvan::TextNumberRead::Number)
        return x.status == korvan::TextNumberRead::Missing
                   ? "unreadable ladder operator"
                   : "ladder operator " + korvan::DescribeTextNumber(f, x) + " is no integer";
      // Scanning read a code "1.5" as 1 and took its ".5" for the real part; "4294967297" as 1.
      if (code == 0 || code > modes || code < -modes) return "ladder operator outside the modes";
      const long long mode = (code > 0 ? code : -code) - 1;
      codes[size_t(k)] = uint16_t(mode) | (code > 0 ? kCreationBit : 0);
    }
    double re = 0.0, im = 0.0;
    for (double* part : {&re, &im})
      if (std::string what = ReadValue(f, part); !what.empty()) return what;
    SkipLine(f);
    OperatorAddLader(O, codes.data(), unsigned(length), re, im);
  }
  return {};
}

}  // namespace

int StreamReadOperatorType(OperatorType* O, std::FILE* f, const char* source) {
  OperatorType read;
  if (InitOperator(&read) != 0) {
    std::printf("InitOperator failed in StreamReadOperatorFixedLengthType\n");
    std::fflush(stdout);
    return 1;
  }
  if (const std::string what = ReadTerms(&read, f); !what.empty()) {
    FreeOperator(&read);
    std::printf("Error in StreamReadOperatorType: %s in %s\n", what.c_str(), source);
    std::fflush(stdout);
    return 1;
  }
  *O = read;
  return 0;
}
