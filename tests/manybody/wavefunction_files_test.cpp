// Wave-function files: the exact text form, bit-identical binary round trips, appended functions
// and broken inputs, which must fail without touching the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../host/comma_locale.h"
#include "manybody/wavefunction/wavefunction_files.h"

namespace {

std::string TempPath(const char* stem) {
  return std::string(::testing::TempDir()) + "korvan_wf_" + stem + "_" + std::to_string(getpid());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

WaveFunctionType Make(const char* name, bool complex, unsigned nf, unsigned nb) {
  WaveFunctionType psi;
  psi.NBitsKey = 8;
  psi.QComplex = complex ? 1 : 0;
  psi.NFermion = nf;
  psi.NBoson = nb;
  EXPECT_EQ(WaveFunctionInit(&psi), 0);
  std::snprintf(psi.name, sizeof psi.name, "%s", name);
  return psi;
}

void ExpectSame(const WaveFunctionType& a, const WaveFunctionType& b) {
  EXPECT_STREQ(a.name, b.name);
  ASSERT_EQ(a.N, b.N);
  EXPECT_EQ(a.QComplex, b.QComplex);
  EXPECT_EQ(a.NFermion, b.NFermion);
  EXPECT_EQ(a.NBoson, b.NBoson);
  for (uint32_t e = 1; e <= a.N; ++e) {
    EXPECT_EQ(std::memcmp(WaveFunctionDet(a, e), WaveFunctionDet(b, e), a.NWord), 0);
    EXPECT_EQ(std::memcmp(&WaveFunctionRe(a, e), &WaveFunctionRe(b, e), 8), 0);
    if (a.QComplex) {
      EXPECT_EQ(std::memcmp(&WaveFunctionIm(a, e), &WaveFunctionIm(b, e), 8), 0);
    }
  }
}

}  // namespace

TEST(WavefunctionFiles, TextFormExactlyAndRoundTrip) {
  WaveFunctionType psi = Make("psi", false, 4, 0);
  const uint8_t c0[] = {0xC0}, d30[] = {0x30};
  RealWaveFunctionAddElement(&psi, c0, 0.7071067811865475);
  RealWaveFunctionAddElement(&psi, d30, -0.7071067811865475);
  const std::string path = TempPath("text");
  ASSERT_EQ(FilePrintWaveFunctionPlain(psi, path.c_str(), "w"), 0);
  EXPECT_EQ(Slurp(path), "psi\n0\n2\n4\n0\n  7.071067811865475E-01 C0\n -7.071067811865475E-01 30\n\n");
  WaveFunctionType back;
  back.NBitsKey = 8;
  ASSERT_EQ(FileReadWaveFunctionPlain(&back, path.c_str()), 0);
  ExpectSame(psi, back);

  // A complex record line; a determinant on two lines sums; a header 010 is octal.
  WaveFunctionType c = Make("c", true, 8, 1);
  const uint8_t det[] = {0xA0, 0x02};
  ComplexWaveFunctionAddElement(&c, det, 0.5, -0.5);
  ASSERT_EQ(FilePrintWaveFunctionPlain(c, path.c_str(), "w"), 0);
  EXPECT_EQ(Slurp(path), "c\n1\n1\n8\n1\n  5.000000000000000E-01  -5.000000000000000E-01 A002\n\n");
  Spit(path, "s\n0\n2\n010\n0\n 1.0 C0\n 2.5 C0\n\n");
  ASSERT_EQ(FileReadWaveFunctionPlain(&back, path.c_str()), 0);
  EXPECT_EQ(back.NFermion, 8u);
  ASSERT_EQ(back.N, 1u);
  EXPECT_EQ(WaveFunctionRe(back, 1), 3.5);

  // A text that went through Windows tools (lines ended by "\r\n") reads as the same function, also
  // with a second one appended; the name used to keep the carriage return.
  ASSERT_EQ(FilePrintWaveFunctionPlain(c, path.c_str(), "w"), 0);
  std::string windows;
  for (char ch : Slurp(path)) windows += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  for (const std::string& t : {windows, windows + windows}) {
    Spit(path, t);
    ASSERT_EQ(FileReadWaveFunctionPlain(&back, path.c_str()), 0);
    ExpectSame(c, back);
  }

  // The largest doubles read back finite and exact: their 16 digits would round to infinity.
  WaveFunctionType big = Make("big", true, 4, 0);
  const uint8_t b1[] = {0x80}, b2[] = {0x40};
  ComplexWaveFunctionAddElement(&big, b1, 1.7976931348623157e308, -1.7976931348623155e308);
  ComplexWaveFunctionAddElement(&big, b2, 1.79769313486231e308, 0.25);
  ASSERT_EQ(FilePrintWaveFunctionPlain(big, path.c_str(), "w"), 0);
  EXPECT_EQ(Slurp(path),
            "big\n1\n2\n4\n0\n1.7976931348623157E+308 -1.7976931348623155E+308 80\n"
            " 1.797693134862310E+308   2.500000000000000E-01 40\n\n");
  ASSERT_EQ(FileReadWaveFunctionPlain(&back, path.c_str()), 0);
  ExpectSame(big, back);

  // Modes other than "w" and "a" create nothing.
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintWaveFunctionPlain(psi, path.c_str(), "wb"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" wb as input is not excepted"), std::string::npos);
  EXPECT_TRUE(Slurp(path).empty());
}

TEST(WavefunctionFiles, BinaryRoundTripIsBitIdenticalAndAppends) {
  WaveFunctionType c = Make("complex one", true, 10, 0);
  for (unsigned k = 0; k < 40; ++k) {
    const uint8_t det[] = {uint8_t(k * 37), uint8_t((k & 3) << 6)};  // modes 8 and 9: the top bits
    ComplexWaveFunctionAddElement(&c, det, 1.0 / (k + 3), -std::sqrt(double(k) + 0.1));
  }
  WaveFunctionType r = Make("real", false, 0, 0);
  RealWaveFunctionAddElement(&r, nullptr, 0.1);
  const std::string path = TempPath("binary");
  ASSERT_EQ(FilePrintWaveFunctionPlainBinary(c, path.c_str(), "w"), 0);
  ASSERT_EQ(FilePrintWaveFunctionPlainBinary(r, path.c_str(), "a"), 0);
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  WaveFunctionType a, b;
  a.NBitsKey = b.NBitsKey = 8;
  ASSERT_EQ(StreamReadWaveFunctionPlainBinary(&a, f), 0);
  ASSERT_EQ(StreamReadWaveFunctionPlainBinary(&b, f), 0);
  std::fclose(f);
  ExpectSame(c, a);
  ExpectSame(r, b);
  // The file reader takes the first function of the appended file; a text file read as binary
  // is refused (its bytes used to make records of garbage, summed into one determinant).
  std::string failure;
  WaveFunctionType first;
  first.NBitsKey = 8;
  ASSERT_EQ(FileReadWaveFunction(&first, path.c_str(), true, &failure), 0) << failure;
  ExpectSame(c, first);
  const std::pair<const WaveFunctionType*, const char*> wrongKind[] = {
      {&c, "sets determinant bits beyond the 10 fermion modes"},
      {&r, "bytes after the last record that begin no further wave function"}};
  for (const auto& [psi, reason] : wrongKind) {
    ASSERT_EQ(FilePrintWaveFunctionPlain(*psi, path.c_str(), "w"), 0);
    WaveFunctionType wrong = Make("kept", false, 4, 0);
    EXPECT_EQ(FileReadWaveFunction(&wrong, path.c_str(), true, &failure), 1) << psi->name;
    EXPECT_NE(failure.find(reason), std::string::npos) << failure;
    EXPECT_STREQ(wrong.name, "kept");
  }
  std::remove(path.c_str());
}

TEST(WavefunctionFiles, BrokenInputsFailAndLeaveTheRecord) {
  WaveFunctionType psi = Make("psi", false, 4, 0);
  const uint8_t c0[] = {0xC0};
  RealWaveFunctionAddElement(&psi, c0, 0.5);
  const std::string path = TempPath("broken");
  ASSERT_EQ(FilePrintWaveFunctionPlainBinary(psi, path.c_str(), "w"), 0);
  const std::string binary = Slurp(path);
  ASSERT_EQ(FilePrintWaveFunctionPlain(psi, path.c_str(), "w"), 0);
  const std::string text = Slurp(path);

  struct Case {
    const char* what;
    std::string content;
    bool binary;
  };
  const Case cases[] = {
      {"empty text", "", false},
      {"empty binary", "", true},
      {"header cut", "psi\n0\n1\n", false},
      {"binary cut by one byte", binary.substr(0, binary.size() - 1), true},
      {"text record missing", "psi\n0\n2\n4\n0\n  5.0E-01 C0\n", false},
      {"bad hex", "psi\n0\n1\n4\n0\n  5.0E-01 CZ\n", false},
      {"bad count", "psi\n0\nx\n4\n0\n", false},
      {"negative count", "psi\n0\n-1\n4\n0\n", true},
      {"negative modes", "psi\n0\n0\n-4\n0\n", false},
      {"huge count", "psi\n0\n2000000000\n4\n0\n", true},
      {"name without line end", std::string(300, 'n'), false},
      {"kind neither real nor complex", "psi\n2\n0\n4\n0\n", false},
      {"count beyond 32 bits", "psi\n0\n99999999999\n4\n0\n", false},
      {"header number with trailing text", "psi\n0\n1 x\n4\n0\n  5.0E-01 C0\n", false},
      // Two records of 9 bytes announced, one present: refused from the file length at once.
      {"binary count beyond the file", "psi\n0\n2\n4\n0\n" + binary.substr(binary.size() - 9), true},
      {"text count beyond the file", "psi\n0\n3\n4\n0\n 1 C0\n 1 30\n", false},
      // Bits behind the last mode of the last fermion byte.
      {"text bits beyond the modes", "psi\n0\n1\n4\n0\n 1 C1\n", false},
      {"binary bits beyond the modes", binary.substr(0, binary.size() - 1) + "\x0f", true},
      // A count smaller than the records (one digit changed) used to read the first records only.
      {"text count below the records", "psi\n0\n1\n4\n0\n 1 C0\n 1 30\n\n", false},
      {"text count below the records, no blank line", "psi\n0\n1\n4\n0\n 1 C0\n-1 30\n", false},
      {"text followed by no function", text + "x\n", false},
      {"binary followed by no function", binary + "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(path, c.content);
    WaveFunctionType kept = Make("kept", false, 2, 0);
    testing::internal::CaptureStdout();
    const int status = c.binary ? FileReadWaveFunctionPlainBinary(&kept, path.c_str())
                                : FileReadWaveFunctionPlain(&kept, path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(path), std::string::npos) << out;
    // Each reader names itself.
    EXPECT_EQ(out.rfind(c.binary ? "Error in StreamReadWaveFunctionPlainBinary: " : "Error in StreamReadWaveFunctionPlain: ", 0), 0u) << out;
    EXPECT_STREQ(kept.name, "kept");
    EXPECT_EQ(kept.NFermion, 2u);
  }
  // The intact files read back; so do the first of two appended, and a text with blank lines added
  // at its end or cut right after its last record, and one that an editor saved with Windows line
  // ends or a byte-order mark in front (which went into the name).
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string texts[] = {text, text + text, text + "\n \n", text.substr(0, text.size() - 1),
                               crlf, "\xEF\xBB\xBF" + text};
  for (const std::string& t : texts) {
    Spit(path, t);
    WaveFunctionType back;
    back.NBitsKey = 8;
    EXPECT_EQ(FileReadWaveFunctionPlain(&back, path.c_str()), 0) << t;
    EXPECT_EQ(back.N, 1u);
    EXPECT_STREQ(back.name, "psi") << t;
  }
  for (bool isBinary : {false, true}) {
    Spit(path, isBinary ? binary + binary : text);
    WaveFunctionType back;
    back.NBitsKey = 8;
    EXPECT_EQ(isBinary ? FileReadWaveFunctionPlainBinary(&back, path.c_str()) : FileReadWaveFunctionPlain(&back, path.c_str()), 0);
    EXPECT_EQ(back.N, 1u);
  }
  WaveFunctionType untouched = Make("u", false, 2, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadWaveFunctionPlain(&untouched, (path + ".missing").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR\nCan't open " + path + ".missing for reading.\n");
  EXPECT_STREQ(untouched.name, "u");
  std::remove(path.c_str());
}

// A name may begin with the bytes of a byte-order mark (U+FEFF, or a name made from them): the text
// reader skips such a mark at the start of a file, which took them off the name; the binary reader
// did so too, though no editor writes binary files. Other names' bytes stay as before.
TEST(WavefunctionFiles, NamesBeginningWithTheByteOrderMarkReadBackWhole) {
  const std::string path = TempPath("mark");
  const std::string names[] = {"\xEF\xBB\xBFpsi", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBFtwo", "\xEF\xBBpsi",
                               "psi\xEF\xBB\xBF"};
  for (const std::string& name : names) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(name + (binary ? " binary" : " text"));
      WaveFunctionType psi = Make(name.c_str(), true, 4, 0);
      const uint8_t det[] = {0x90};
      ComplexWaveFunctionAddElement(&psi, det, 0.25, -0.5);
      const auto print = binary ? FilePrintWaveFunctionPlainBinary : FilePrintWaveFunctionPlain;
      // Written alone, and as the first and then the second of two functions in one file.
      std::remove(path.c_str());
      ASSERT_EQ(print(psi, path.c_str(), "a"), 0);
      for (int round = 0; round < 3; ++round) {
        if (round == 1) {
          ASSERT_EQ(print(psi, path.c_str(), "w"), 0);
        }
        if (round == 2) {
          WaveFunctionType other = Make("first", true, 4, 0);
          ComplexWaveFunctionAddElement(&other, det, 1.0, 0.0);
          ASSERT_EQ(print(other, path.c_str(), "w"), 0);
          ASSERT_EQ(print(psi, path.c_str(), "a"), 0);
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        WaveFunctionType back;
        back.NBitsKey = 8;
        if (round == 2) {
          ASSERT_EQ(binary ? StreamReadWaveFunctionPlainBinary(&back, f) : StreamReadWaveFunctionPlain(&back, f), 0);
          EXPECT_STREQ(back.name, "first");
          if (!binary) {  // the blank line that ends a text function
            EXPECT_EQ(std::fgetc(f), '\n');
          }
          ASSERT_EQ(binary ? StreamReadWaveFunctionPlainBinary(&back, f) : StreamReadWaveFunctionPlain(&back, f), 0);
          std::fclose(f);
        } else {
          std::fclose(f);
          std::string failure;
          ASSERT_EQ(FileReadWaveFunction(&back, path.c_str(), binary, &failure), 0) << failure;
        }
        EXPECT_EQ(std::string(back.name), name) << round;
        ExpectSame(psi, back);
      }
      // Only a text file that begins with such a name carries a mark of its own in front.
      const std::string bytes = Slurp(path);
      EXPECT_EQ(bytes.rfind("first\n", 0), 0u);
      std::remove(path.c_str());
      ASSERT_EQ(print(psi, path.c_str(), "w"), 0);
      const bool marked = !binary && name.rfind("\xEF\xBB\xBF", 0) == 0;
      EXPECT_EQ(Slurp(path).rfind((marked ? "\xEF\xBB\xBF" : "") + name + "\n", 0), 0u);
    }
  }
  std::remove(path.c_str());
}

// A reader asked to size the index from the data gives about one head per determinant the header
// announces, at least 2^16, at most 2^28; a size preset by the caller is kept.
TEST(WavefunctionFiles, IndexSizedFromTheAnnouncedCount) {
  EXPECT_EQ(WaveFunctionNBitsKeyFor(0), 16u);
  EXPECT_EQ(WaveFunctionNBitsKeyFor(65536), 16u);
  EXPECT_EQ(WaveFunctionNBitsKeyFor(65537), 17u);
  EXPECT_EQ(WaveFunctionNBitsKeyFor(5850000), 23u);
  EXPECT_EQ(WaveFunctionNBitsKeyFor(uint64_t(1) << 28), 28u);
  EXPECT_EQ(WaveFunctionNBitsKeyFor((uint64_t(1) << 28) + 1), 28u);
  EXPECT_EQ(WaveFunctionNBitsKeyFor(uint64_t(1) << 32), 28u);

  WaveFunctionType c = Make("many", false, 24, 0);
  for (uint32_t k = 0; k < 70000; ++k) {
    const uint8_t det[] = {uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
    RealWaveFunctionAddElement(&c, det, double(k % 5 + 1));
  }
  const std::string path = TempPath("sized");
  ASSERT_EQ(FilePrintWaveFunctionPlainBinary(c, path.c_str(), "w"), 0);
  for (const uint32_t preset : {kWaveFunctionNBitsKeyFromData, 12u}) {
    WaveFunctionType back;
    back.NBitsKey = preset;
    std::string failure;
    ASSERT_EQ(FileReadWaveFunction(&back, path.c_str(), true, &failure), 0) << failure;
    EXPECT_EQ(back.NBitsKey, preset == kWaveFunctionNBitsKeyFromData ? 17u : 12u);
    ExpectSame(c, back);
  }
  std::remove(path.c_str());
}

// Coefficients in every form the writer gives them read back (NaN and infinities among them), and
// a coefficient that is no number as it stands is refused: scanning took "5.0E-" as 5.
TEST(WavefunctionFiles, CoefficientsReadWhole) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double values[][2] = {{-0.0, 1.0 / 3.0}, {4.9e-324, -2.5e-300}, {inf, -inf}, {nan, -nan}};
  WaveFunctionType psi = Make("psi", true, 8, 0);
  for (uint8_t k = 0; k < std::size(values); ++k) {
    const uint8_t det[] = {uint8_t(0x80 >> k)};
    ComplexWaveFunctionAddElement(&psi, det, values[k][0], values[k][1]);
  }
  const std::string path = TempPath("coefficients");
  ASSERT_EQ(FilePrintWaveFunctionPlain(psi, path.c_str(), "w"), 0);
  const std::string text = Slurp(path);
  WaveFunctionType back;
  back.NBitsKey = 8;
  ASSERT_EQ(FileReadWaveFunctionPlain(&back, path.c_str()), 0) << text;
  ASSERT_EQ(back.N, psi.N);
  for (uint32_t e = 1; e <= psi.N; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(std::memcmp(WaveFunctionDet(psi, e), WaveFunctionDet(back, e), psi.NWord), 0);
    for (const auto& part : {std::pair{WaveFunctionRe(psi, e), WaveFunctionRe(back, e)},
                             std::pair{WaveFunctionIm(psi, e), WaveFunctionIm(back, e)}}) {
      const auto [x, r] = part;
      EXPECT_EQ(std::signbit(r), std::signbit(x));
      if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(r));
      } else {
        EXPECT_TRUE(std::isinf(x) ? r == x : std::fabs(r - x) <= 1e-15 * std::fabs(x)) << r << " for " << x;
      }
    }
  }
  // Cut at any byte before the end of its last record, the file is refused.
  for (size_t n = 0; n + 2 < text.size(); ++n) {
    Spit(path, text.substr(0, n));
    WaveFunctionType cut = Make("kept", false, 2, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FileReadWaveFunctionPlain(&cut, path.c_str()), 1) << text.substr(0, n);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(cut.name, "kept");
  }

  struct Case {
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"psi\n0\n1\n4\n0\n  5.0E- C0\n\n", "coefficient '5.0E-' at line 6 is no number (record 1)"},
      {"psi\n0\n2\n4\n0\n 1 C0\n  2.5e+ 30\n\n", "coefficient '2.5e+' at line 7 is no number (record 2)"},
      {"psi\n1\n1\n4\n0\n 0.5 -0.5e C0\n\n", "coefficient '-0.5e' at line 6 is no number (record 1)"},
      {"psi\n0\n1\n4\n0\n 1.0D-01 C0\n\n", "coefficient '1.0D-01' at line 6 is no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Spit(path, c.content);
    WaveFunctionType kept = Make("kept", false, 2, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FileReadWaveFunctionPlain(&kept, path.c_str()), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("Error in StreamReadWaveFunctionPlain: ") + c.reason), std::string::npos) << out;
    EXPECT_STREQ(kept.name, "kept");
  }
  std::remove(path.c_str());
}

// A script that set a locale with a decimal comma wrote "  6,000000000000000E-01 C0", which a later
// run in the C locale (or any other program) could not read. The text is now the C locale's, byte
// for byte, in every locale; a file of the locale's own point, as written before, still reads
// back in that locale.
TEST(WavefunctionFiles, TextReadsBackInTheLocaleItWasWrittenIn) {
  WaveFunctionType psi = Make("psi", true, 8, 0);
  const double values[][2] = {{0.6, -0.0}, {-4.9e-324, 1.0 / 3.0}, {1e300, -0.8}};
  for (uint8_t k = 0; k < std::size(values); ++k) {
    const uint8_t det[] = {uint8_t(0x80 >> k)};
    ComplexWaveFunctionAddElement(&psi, det, values[k][0], values[k][1]);
  }
  const std::string path = TempPath("comma");
  ASSERT_EQ(FilePrintWaveFunctionPlain(psi, path.c_str(), "w"), 0);
  const std::string cText = Slurp(path);
  ASSERT_NE(cText.find("  6.000000000000000E-01"), std::string::npos) << cText;
  const auto readsBack = [&](const std::string& text) {
    Spit(path, text);
    WaveFunctionType back;
    back.NBitsKey = 8;
    testing::internal::CaptureStdout();
    const int status = FileReadWaveFunctionPlain(&back, path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out << text;
    ASSERT_EQ(back.N, psi.N);
    for (uint32_t e = 1; e <= psi.N; ++e) {
      SCOPED_TRACE(e);
      EXPECT_EQ(std::memcmp(WaveFunctionDet(psi, e), WaveFunctionDet(back, e), psi.NWord), 0);
      for (const auto& [x, r] : {std::pair{WaveFunctionRe(psi, e), WaveFunctionRe(back, e)},
                                 std::pair{WaveFunctionIm(psi, e), WaveFunctionIm(back, e)}}) {
        EXPECT_EQ(std::signbit(r), std::signbit(x));
        EXPECT_LE(std::fabs(r - x), 1e-15 * std::fabs(x)) << r << " for " << x;
      }
    }
  };
  const auto check = [&](const DecimalPointLocale& locale) {
    if (!locale.active()) return;
    SCOPED_TRACE(locale.point());
    ASSERT_EQ(FilePrintWaveFunctionPlain(psi, path.c_str(), "w"), 0);
    EXPECT_EQ(Slurp(path), cText);
    readsBack(cText);
    std::string localeText;
    for (char c : cText) localeText += c == '.' ? locale.point() : std::string(1, c);
    readsBack(localeText);
  };
  {
    const CommaDecimalLocale comma;
    check(comma);
  }
  const TwoByteDecimalLocale twoBytes;
  check(twoBytes);
  std::remove(path.c_str());
}
