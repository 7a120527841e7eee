// Numbers read whole from text: the forms scanning reads, the tokens it took by their start, the
// lines of refused tokens, and the cut that only the writer's form tells.
#include "host/text_numbers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "comma_locale.h"

namespace {

using korvan::ReadTextNumber;
using korvan::TextNumber;
using korvan::TextNumberRead;

std::FILE* Stream(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

std::vector<TextNumber> ReadAll(const std::string& text, bool fortran) {
  std::FILE* f = Stream(text);
  std::vector<TextNumber> out;
  for (;;) {
    out.push_back(ReadTextNumber(f, fortran));
    if (out.back().status != TextNumberRead::Number) break;
  }
  std::fclose(f);
  return out;
}

}  // namespace

TEST(TextNumbers, EveryFormScanningReadsIsOneNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> expected = {1.25, -0.5, 3, -0.25, 0.5, 5, 1e5, 1e5, -150, 0.5, inf, -inf, 0.25, 2, -3, 1e-3, 25, -0.0};
  const std::string text = "1.25-0.5 +3\t-2.5E-1\r\n.5 5. 1e5 1E+05\n-1.5e+2+0.5 inf -INFINITY 0x1p-2 0x1p+1-3 1.0D-03 2.5d+1 -0";
  const std::vector<TextNumber> read = ReadAll(text, true);
  ASSERT_EQ(read.size(), expected.size() + 1);
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(read[k].token);
    EXPECT_EQ(read[k].status, TextNumberRead::Number);
    EXPECT_EQ(read[k].value, expected[k]);
    EXPECT_EQ(std::signbit(read[k].value), std::signbit(expected[k]));
    EXPECT_EQ(read[k].endsInput, k + 1 == expected.size());
  }
  EXPECT_EQ(read.back().status, TextNumberRead::Missing);
  for (const char* nan : {"nan", "-NAN", "nan(123)"}) {
    const std::vector<TextNumber> n = ReadAll(nan, false);
    EXPECT_TRUE(n[0].status == TextNumberRead::Number && std::isnan(n[0].value)) << nan;
    EXPECT_EQ(n[0].token, nan);
  }
}

TEST(TextNumbers, TokensThatAreNoNumberAsTheyStand) {
  struct Case {
    const char* text;
    bool fortran;
    const char* token;
  };
  const Case cases[] = {
      {"1.5e-", false, "1.5e-"},  {"2.5e+ 1", false, "2.5e+"}, {"2.5E\n", false, "2.5E"},
      {"0.5x", false, "0.5x"},    {"-", false, "-"},           {". 1", false, "."},
      {"e5", false, "e5"},        {"infin", false, "infin"},   {"0x", false, "0x"},
      {"0x1p", false, "0x1p"},    {"1.0D-03", false, "1.0D-03"}, {"1.0D", true, "1.0D"},
      {"D-03", true, "D-03"},     {"1.5.3", false, "1.5.3"},   {"2.5eV", true, "2.5eV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<TextNumber> read = ReadAll(c.text, c.fortran);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].status, TextNumberRead::NotWhole);
    EXPECT_EQ(read[0].token, c.token);
  }
  for (const char* missing : {"", "  \n\t ", "# 1", ",1"}) {
    const std::vector<TextNumber> read = ReadAll(missing, false);
    EXPECT_EQ(read[0].status, TextNumberRead::Missing) << missing;
  }
}

// The line of a refused token, and the stream left where the token ended; a pipe tells no line.
TEST(TextNumbers, LinesOfRefusedTokens) {
  std::FILE* f = Stream("1\r\n 2\n\n  3 4.5e-\n6");
  for (int k = 0; k < 3; ++k) ASSERT_EQ(ReadTextNumber(f).status, TextNumberRead::Number);
  const TextNumber bad = ReadTextNumber(f);
  ASSERT_EQ(bad.status, TextNumberRead::NotWhole);
  EXPECT_EQ(korvan::DescribeTextNumber(f, bad), "'4.5e-' at line 4");
  const TextNumber next = ReadTextNumber(f);
  EXPECT_EQ(next.value, 6.0);
  EXPECT_EQ(korvan::LineOfOffset(f, next.offset), 5);
  std::fclose(f);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "1.5e-\n", 6), 6);
  close(ends[1]);
  std::FILE* p = fdopen(ends[0], "r");
  const TextNumber piped = ReadTextNumber(p);
  EXPECT_EQ(piped.status, TextNumberRead::NotWhole);
  EXPECT_EQ(korvan::DescribeTextNumber(p, piped), "'1.5e-'");
  std::fclose(p);
}

TEST(TextNumbers, CutInTheExponentOfTheWritersForm) {
  struct Case {
    const char* text;
    bool cut;
  };
  const Case cases[] = {
      {"1.2500000000000E-1", true},  {"-1.2500000000000E+3", true}, {"1.2500000000000E-10", false},
      {"1.2500000000000E-1\n", false}, {"1.25E-1", false},          {"1.250000000000E-1", false},
  };
  for (const Case& c : cases) {
    const std::vector<TextNumber> read = ReadAll(c.text, false);
    ASSERT_EQ(read[0].status, TextNumberRead::Number) << c.text;
    EXPECT_EQ(korvan::CutInWrittenExponent(read[0], 13), c.cut) << c.text;
  }
}

// Numbers of any length read as strtod reads them, bit for bit: the exact decimal of a double has
// hundreds of digits, and a token cut at a length would leave its rest as the next number.
TEST(TextNumbers, LongTokensReadWhole) {
  for (const double x : {0.1, -4.9406564584124654e-324, 2.2250738585072009e-308, 1.7976931348623157e308}) {
    char text[2000];
    std::snprintf(text, sizeof text, "%.1100e", x);
    ASSERT_GT(std::strlen(text), 1100u);
    const std::vector<TextNumber> read = ReadAll(std::string(text) + " 2", false);
    ASSERT_EQ(read.size(), 3u) << text;
    EXPECT_EQ(read[0].status, TextNumberRead::Number);
    const double expected = std::strtod(text, nullptr);
    EXPECT_EQ(std::memcmp(&read[0].value, &expected, sizeof expected), 0) << text;
    EXPECT_EQ(read[1].value, 2.0);
  }
  const std::string zeros = "0." + std::string(700, '0') + "15e701 -1";
  const std::vector<TextNumber> read = ReadAll(zeros, false);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].value, 1.5);
  EXPECT_EQ(read[1].value, -1.0);
  // Past a megabyte no number is meant: refused whole, never read in part.
  const std::vector<TextNumber> huge = ReadAll("1." + std::string(size_t(1) << 21, '5'), false);
  EXPECT_EQ(huge[0].status, TextNumberRead::NotWhole);
}

// After a script set a locale whose decimal point is a comma, the writers' printf gives
// "1,2500000000000E-01": that is one number, and so is "1.25", the form of the C locale.
TEST(TextNumbers, TheLocalesDecimalPoint) {
  const auto check = [](const DecimalPointLocale& locale) {
    if (!locale.active()) return;
    const std::string& point = locale.point();
    const double values[] = {1.25, -0.0, 4.9406564584124654e-324, -1.7976931348623157e308, 1.0 / 3.0};
    std::string text;
    for (const double x : values) {
      char number[64];
      std::snprintf(number, sizeof number, "%23.16E ", x);  // 17 digits: every double exactly
      text += number;
    }
    ASSERT_NE(text.find(point), std::string::npos) << text;
    const std::vector<TextNumber> read = ReadAll(text + "1" + point + "0D-03", true);
    ASSERT_EQ(read.size(), std::size(values) + 2) << text;
    for (size_t k = 0; k < std::size(values); ++k) {
      SCOPED_TRACE(read[k].token);
      EXPECT_EQ(read[k].status, TextNumberRead::Number);
      EXPECT_EQ(std::memcmp(&read[k].value, &values[k], sizeof(double)), 0);
    }
    EXPECT_EQ(read[std::size(values)].value, 1e-3);
    // The C locale's form is read there too: the writers write it in every locale, and files of
    // runs in the C locale were "no number" after os.setlocale. A comma still is no point of it.
    const std::vector<TextNumber> cForm = ReadAll("1.25 -2.5E-01 1.0D-03 1.5e-", true);
    ASSERT_EQ(cForm.size(), 4u);
    const double cValues[] = {1.25, -0.25, 1e-3};
    for (size_t k = 0; k < std::size(cValues); ++k) {
      EXPECT_EQ(cForm[k].status, TextNumberRead::Number) << cForm[k].token;
      EXPECT_EQ(cForm[k].value, cValues[k]);
    }
    EXPECT_EQ(cForm[3].status, TextNumberRead::NotWhole);
    EXPECT_EQ(ReadAll("1.2.5", false)[0].status, TextNumberRead::NotWhole);
    EXPECT_EQ(ReadAll("1.2" + point + "5", false)[0].status, TextNumberRead::NotWhole);
    const TextNumber cut = ReadAll("1" + point + "2500000000000E-1", false)[0];
    EXPECT_TRUE(korvan::CutInWrittenExponent(cut, 13));
    EXPECT_EQ(cut.length, 18u);  // in characters, as printf pads
    EXPECT_TRUE(korvan::StartOfWrittenNumber(cut.token, 13, 19));
    EXPECT_FALSE(korvan::StartOfWrittenNumber("1" + point + "2500000000000E+4", 13, 20));
  };
  const CommaDecimalLocale comma;
  check(comma);
  const TwoByteDecimalLocale twoBytes;
  check(twoBytes);
  if (!comma.active() && !twoBytes.active()) GTEST_SKIP() << "no locale of another decimal point, and localedef built none";
}

// The white space in front of a number, which tells a writer's padded field, and the starts of the
// writer's numbers: only what printf gives back exactly is one.
TEST(TextNumbers, BlanksInFrontAndStartsOfWrittenNumbers) {
  const std::vector<TextNumber> read = ReadAll("  1\n   2\t 3 \r\n4 \t\n 5", false);
  ASSERT_EQ(read.size(), 6u);
  const int spaces[] = {2, 3, -1, 0, 1};  // "\t " before the 3
  const bool lineEnd[] = {false, true, false, true, true};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(read[k].spacesBefore, spaces[k]) << k;
    EXPECT_EQ(read[k].lineEndBefore, lineEnd[k]) << k;
    EXPECT_EQ(read[k].length, 1u);
  }

  struct Case {
    const char* token;
    size_t length;
    bool start;
  };
  const Case cases[] = {
      {"1", 19, true},
      {"1.5", 20, true},                     // of E+100 and up
      {"-0.0", 20, true},                    // of the zero, E+00
      {"-0.0", 21, false},                   // the zero has no three-digit exponent
      {"0.5", 19, false},                    // no written mantissa begins with 0 but the zero's
      {"1.2500000000000E-1", 19, true},
      {"1.2500000000000E+4", 20, false},     // E+4.. is beyond the largest double
      {"1.2345678901234E-32", 20, false},    // subnormal: printf gives other digits
      {"4.9406564584125E-32", 20, true},     // the smallest subnormal, E-324
      {"1.2500000000000E-10", 19, false},    // whole
      {"1.25E-1", 19, false},                // too few digits for the place of the letter
      {"+1.5", 20, false},                   // no plus sign is written
      {"1.5", 18, false},                    // no such length
  };
  for (const Case& c : cases)
    EXPECT_EQ(korvan::StartOfWrittenNumber(c.token, 13, c.length), c.start) << c.token << " of " << c.length;
}
