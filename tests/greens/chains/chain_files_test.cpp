// Plain text files of chains, stars and pole lists: the exact text of the format, write-read
// round trips to the printed precision, the type-dispatching readers and their conversions,
// and files that are truncated, malformed or lie about their sizes.
#include "greens/chains/chain_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../host/comma_locale.h"
#include "chain_text_fixture.h"
#include "green_fixtures.h"
#include "greens/chains/green_conversions.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

void ExpectPrintedChain(const TriDiagonalMatrixType& want, const TriDiagonalMatrixType& got) {
  ASSERT_EQ(got.N, want.N);
  for (unsigned i = 0; i <= want.N; ++i) EXPECT_EQ(got.a[i], Printed(want.a[i])) << "a[" << i << "]";
  for (unsigned i = 0; i < want.N; ++i) EXPECT_EQ(got.b[i], Printed(want.b[i])) << "b[" << i << "]";
}

void ExpectPrintedStar(const AndersonMatrixType& want, const AndersonMatrixType& got) {
  ASSERT_EQ(got.N, want.N);
  for (unsigned i = 0; i <= want.N; ++i) EXPECT_EQ(got.a[i], Printed(want.a[i])) << "a[" << i << "]";
  for (unsigned i = 0; i < want.N; ++i) EXPECT_EQ(got.b[i], Printed(want.b[i])) << "b[" << i << "]";
}

void ExpectPrintedPoles(const ListOfPoles& want, const ListOfPoles& got) {
  ASSERT_EQ(got.N, want.N);
  EXPECT_EQ(got.A0, Printed(want.A0));
  for (unsigned i = 0; i < want.N; ++i) {
    EXPECT_EQ(got.a[i], Printed(want.a[i])) << "a[" << i << "]";
    EXPECT_EQ(got.b[i], Printed(want.b[i])) << "b[" << i << "]";
  }
}

// Values of every size and sign, including ones whose 17th digit is lost on writing.
TriDiagonalMatrixType WideChain() {
  return MakeChain({1.0 / 3.0, -1.2345678901234567e-300, 7.0e299, -2.0 / 7.0, 0.0},
                   {std::sqrt(2.0), 1e-17, -3.5e5, std::acos(-1.0)});
}

}  // namespace

TEST_F(ChainTextFiles, ExactTextOfTheThreeFormats) {
  TriDiagonalMatrixType chain = MakeChain({0, -1, 1}, {1, 0.5});
  const std::string path = Path("two_site");
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(chain, path.c_str(), "w"), 0);
  EXPECT_EQ(Contents(path),
            "tri  0.000000000000000E+00\n"
            " 0.000000000000000E+00  1.000000000000000E+00 2\n"
            "-1.000000000000000E+00  5.000000000000000E-01\n"
            " 1.000000000000000E+00\n");

  AndersonMatrixType star = MakeStar({0.5, -2, 3, 4}, {1.5, 0.25, -0.125});
  star.mu = -0.75;
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, path.c_str(), "w"), 0);
  EXPECT_EQ(Contents(path),
            "and -7.500000000000000E-01\n"
            " 5.000000000000000E-01  1.500000000000000E+00 3\n"
            "-2.000000000000000E+00  2.500000000000000E-01\n"
            " 3.000000000000000E+00 -1.250000000000000E-01\n"
            " 4.000000000000000E+00\n");

  ListOfPoles poles = MakePoles({-1, 2}, {0.25, 0.75}, 0.125);
  poles.mu = 1e-3;
  ASSERT_EQ(FilePrintPlainListOfPoles(poles, path.c_str(), "w"), 0);
  EXPECT_EQ(Contents(path),
            "lp  1.000000000000000E-03\n"
            " 1.250000000000000E-01 2\n"
            "-1.000000000000000E+00  2.500000000000000E-01\n"
            " 2.000000000000000E+00  7.500000000000000E-01\n");

  // One site: no pair lines, line 2 followed by the line with a[1]. No poles: two lines.
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(MakeChain({0.5, -3}, {2}), path.c_str(), "w"), 0);
  EXPECT_EQ(Contents(path),
            "tri  0.000000000000000E+00\n"
            " 5.000000000000000E-01  2.000000000000000E+00 1\n"
            "-3.000000000000000E+00\n");
  ASSERT_EQ(FilePrintPlainListOfPoles(MakePoles({}, {}, -4), path.c_str(), "w"), 0);
  EXPECT_EQ(Contents(path), "lp  0.000000000000000E+00\n-4.000000000000000E+00 0\n");

  // The stream and standard-output writers produce the same text.
  CaptureStdout();
  EXPECT_EQ(PrintPlainTriDiagonalMatrix(chain), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "tri  0.000000000000000E+00\n"
            " 0.000000000000000E+00  1.000000000000000E+00 2\n"
            "-1.000000000000000E+00  5.000000000000000E-01\n"
            " 1.000000000000000E+00\n");
}

TEST_F(ChainTextFiles, RoundTripsReproduceEveryPrintedDigit) {
  const std::string path = Path("round_trip");
  for (const TriDiagonalMatrixType& chain : {SampleChain(), WideChain(), MakeChain({0.5, -3}, {2})}) {
    TriDiagonalMatrixType written = chain;
    written.mu = 0.3;
    ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(written, path.c_str(), "w"), 0);
    // The plain reader starts at line 2, the type-dispatching one reads the whole file.
    TextStream in(path);
    char word[8];
    double mu = 0;
    ASSERT_EQ(std::fscanf(in.f, "%7s %lf", word, &mu), 2);
    TriDiagonalMatrixType read;
    ASSERT_EQ(StreamReadPlainTriDiagonalMatrixType(&read, in.f), 0);
    ExpectPrintedChain(written, read);
    EXPECT_EQ(read.mu, 0.0) << "the plain reader leaves mu to the caller";
    EXPECT_STREQ(read.name, "Matrix");
  }
  // The named-file plain readers also take the whole file, type line included, and keep its mu;
  // a file of another record is refused rather than read as this one.
  {
    TriDiagonalMatrixType written = SampleChain();
    written.mu = -2.5;
    ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(written, path.c_str(), "w"), 0);
    TriDiagonalMatrixType read;
    ASSERT_EQ(FileReadPlainTriDiagonalMatrixType(&read, path.c_str()), 0);
    ExpectPrintedChain(written, read);
    EXPECT_EQ(read.mu, -2.5);
    AndersonMatrixType notAStar;
    ListOfPoles notPoles;
    CaptureStdout();
    EXPECT_EQ(FileReadPlainAndersonMatrixType(&notAStar, path.c_str()), 1);
    EXPECT_EQ(FileReadPlainListOfPoles(&notPoles, path.c_str()), 1);
    EXPECT_EQ(GetCapturedStdout(),
              "Error in FileReadPlainAndersonMatrixType the file holds a \"tri\" record where \"and\" was expected\n"
              "Error in FileReadPlainListOfPoles the file holds a \"tri\" record where \"lp\" was expected\n");
  }
  AndersonMatrixType star = MakeStar({1.0 / 3.0, -0.1, 2.0 / 3.0, 1e-200, -5e10}, {3.14159, 0.7, -1.0 / 9.0, 2e-5});
  star.mu = -1.0 / 7.0;
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, path.c_str(), "w"), 0);
  AndersonMatrixType readStar;
  double mu = 0;
  ASSERT_EQ(FileReadAndersonMatrixTypeUndeterminedPlusMu(&readStar, path.c_str(), &mu), 0);
  ExpectPrintedStar(star, readStar);
  EXPECT_EQ(mu, Printed(star.mu));
  EXPECT_EQ(readStar.mu, Printed(star.mu));

  ListOfPoles poles = MakePoles({-2.0 / 3.0, 0.1, 1e-310, 12345.678901234567}, {0.2, 1.0 / 3.0, 0.0, 7e-8}, -1.0 / 6.0);
  poles.mu = 0.05;
  ASSERT_EQ(FilePrintPlainListOfPoles(poles, path.c_str(), "w"), 0);
  ListOfPoles readPoles;
  ASSERT_EQ(FileReadListOfPolesUndetermined(&readPoles, path.c_str()), 0);
  ExpectPrintedPoles(poles, readPoles);
  EXPECT_EQ(readPoles.mu, Printed(poles.mu));

  // The records without sites or poles.
  ASSERT_EQ(FilePrintPlainListOfPoles(MakePoles({}, {}, 2.5), path.c_str(), "w"), 0);
  ASSERT_EQ(FileReadListOfPolesUndetermined(&readPoles, path.c_str()), 0);
  EXPECT_EQ(readPoles.N, 0u);
  EXPECT_EQ(readPoles.A0, 2.5);
  TriDiagonalMatrixType constant;
  constant.N = 0;
  ASSERT_EQ(InitTriDiagonalMatrix(&constant), 0);
  constant.a[0] = -0.625;
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(constant, path.c_str(), "w"), 0);
  EXPECT_EQ(Contents(path),
            "tri  0.000000000000000E+00\n"
            "-6.250000000000000E-01  0.000000000000000E+00 0\n"
            "-6.250000000000000E-01\n");
  ASSERT_EQ(FileReadPlainTriDiagonalMatrixType(&constant, Write("constant", "-0.625 0 0\n-0.625\n").c_str()), 0);
  EXPECT_EQ(constant.N, 0u);
  EXPECT_EQ(constant.a[0], -0.625);
  EXPECT_TRUE(constant.b.empty());
}

// After a script chose a locale of another decimal point, the files of the C locale (written
// before, or shipped) read there as they did before it, the files written there are the C
// locale's, and those of the locale's point that older runs wrote read too.
TEST_F(ChainTextFiles, FilesOfBothDecimalPointsReadInALocaleOfAnotherPoint) {
  TriDiagonalMatrixType chain = SampleChain();
  chain.mu = -2.5;
  AndersonMatrixType star = MakeStar({1.0 / 3.0, -0.1, 2.0 / 3.0}, {3.14159, 0.7});
  star.mu = -1.0 / 7.0;
  const ListOfPoles poles = MakePoles({-2.0 / 3.0, 0.1}, {0.2, 1.0 / 3.0}, -1.0 / 6.0);
  const auto write = [&](const std::string& tag) {
    EXPECT_EQ(FilePrintPlainTriDiagonalMatrix(chain, Path(tag + "_tri").c_str(), "w"), 0);
    EXPECT_EQ(FilePrintPlainAndersonMatrix(star, Path(tag + "_and").c_str(), "w"), 0);
    EXPECT_EQ(FilePrintPlainListOfPoles(poles, Path(tag + "_lp").c_str(), "w"), 0);
  };
  const auto readBack = [&](const std::string& tag) {
    SCOPED_TRACE(tag);
    TriDiagonalMatrixType readChain;
    ASSERT_EQ(FileReadPlainTriDiagonalMatrixType(&readChain, Path(tag + "_tri").c_str()), 0);
    ExpectPrintedChain(chain, readChain);
    EXPECT_EQ(readChain.mu, -2.5);
    AndersonMatrixType readStar;
    double mu = 0;
    ASSERT_EQ(FileReadAndersonMatrixTypeUndeterminedPlusMu(&readStar, Path(tag + "_and").c_str(), &mu), 0);
    ExpectPrintedStar(star, readStar);
    EXPECT_EQ(mu, Printed(star.mu));
    ListOfPoles readPoles;
    ASSERT_EQ(FileReadListOfPolesUndetermined(&readPoles, Path(tag + "_lp").c_str()), 0);
    ExpectPrintedPoles(poles, readPoles);
  };
  write("c");
  bool any = false;
  const auto check = [&](const DecimalPointLocale& locale, const std::string& tag) {
    if (!locale.active()) return;
    any = true;
    SCOPED_TRACE(locale.point());
    readBack("c");
    // Written in the C locale's form there too: "3,3E-01" could not be read by a later run in the C
    // locale, nor by the DMFT programs. The files of the locale's point, as written before, read.
    write(tag);
    for (const char* kind : {"_tri", "_and", "_lp"}) {
      const std::string text = Contents(Path("c" + std::string(kind)));
      EXPECT_EQ(Contents(Path(tag + kind)), text) << kind;
      std::string localeText;
      for (char c : text) localeText += c == '.' ? locale.point() : std::string(1, c);
      Write(tag + "_old" + kind, localeText);
    }
    ASSERT_NE(Contents(Path(tag + "_old_and")).find("3" + locale.point() + "333333333333333E-01"), std::string::npos);
    readBack(tag);
    readBack(tag + "_old");
  };
  {
    const CommaDecimalLocale comma;
    check(comma, "comma");
  }
  {
    const TwoByteDecimalLocale twoBytes;
    check(twoBytes, "two");
  }
  if (!any) GTEST_SKIP() << "no locale of another decimal point, and localedef built none";
}

TEST_F(ChainTextFiles, AppendedGreensFunctionsFollowEachOther) {
  const std::string path = Path("two");
  // Values that survive the 16 printed digits, so the conversion can be compared exactly.
  TriDiagonalMatrixType chain = MakeChain({0.25, -1.5, 0.5, 2.0, -0.75}, {1.5, 0.75, 1.25, 0.5});
  chain.mu = 0.2;
  AndersonMatrixType star = MakeStar({0.125, -0.5, 1.5, -2.5}, {0.875, 0.25, 0.625});
  star.mu = -0.125;
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(chain, path.c_str(), "w"), 0);
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, path.c_str(), "a"), 0);

  TextStream in(path);
  double mu = 0;
  AndersonMatrixType first, second;
  ASSERT_EQ(StreamReadAndersonMatrixTypeUndeterminedPlusMu(&first, in.f, &mu), 0);
  EXPECT_EQ(mu, 0.2);
  EXPECT_EQ(first.mu, 0.2);
  // The chain became a star: the same record as the direct conversion.
  AndersonMatrixType direct;
  TriDiagonalMatrixType plain = chain;
  plain.mu = 0.0;
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(plain, &direct), 0);
  ASSERT_EQ(first.N, direct.N);
  for (unsigned i = 0; i <= direct.N; ++i) EXPECT_EQ(first.a[i], direct.a[i]);
  for (unsigned i = 0; i < direct.N; ++i) EXPECT_EQ(first.b[i], direct.b[i]);
  // The reader stopped right after the first Green's function.
  ASSERT_EQ(StreamReadAndersonMatrixTypeUndeterminedPlusMu(&second, in.f, &mu), 0);
  EXPECT_EQ(mu, -0.125);
  ExpectPrintedStar(star, second);
  EXPECT_EQ(second.mu, -0.125);
}

TEST_F(ChainTextFiles, TypeWordDecidesTheConversion) {
  // A chain of three sites and its pole list: the dispatching pole reader gives the direct
  // conversion of what it read.
  const TriDiagonalMatrixType chain = MakeChain({0.5, -1.0, 0.25, 1.5}, {2.0, 0.5, 0.75});
  const std::string chainFile = Path("chain");
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(chain, chainFile.c_str(), "w"), 0);
  ListOfPoles fromFile, direct;
  ASSERT_EQ(FileReadListOfPolesUndetermined(&fromFile, chainFile.c_str()), 0);
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(chain, &direct), 0);
  ASSERT_EQ(fromFile.N, 3u);
  EXPECT_EQ(fromFile.A0, 0.5);
  double w0 = 0;
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_NEAR(fromFile.a[i], direct.a[i], 1e-14);
    EXPECT_NEAR(fromFile.b[i], direct.b[i], 1e-14);
    w0 += fromFile.b[i];
  }
  EXPECT_NEAR(w0, 4.0, 1e-13) << "the weights add up to b[0]^2";

  // A star file read as a pole list; a pole list read as a star.
  const AndersonMatrixType star = MakeStar({0.0, 0.5, -1.0, 1.0}, {1.0, 0.5, 0.5});
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, chainFile.c_str(), "w"), 0);
  ASSERT_EQ(FileReadListOfPolesUndetermined(&fromFile, chainFile.c_str()), 0);
  ASSERT_EQ(AndersonMatrixToListOfPoles(star, &direct), 0);
  ASSERT_EQ(fromFile.N, direct.N);
  for (unsigned i = 0; i < direct.N; ++i) {
    EXPECT_NEAR(fromFile.a[i], direct.a[i], 1e-14);
    EXPECT_NEAR(fromFile.b[i], direct.b[i], 1e-14);
  }
  const ListOfPoles poles = MakePoles({-1.0, 0.5, 2.0}, {0.25, 0.5, 0.25});
  ASSERT_EQ(FilePrintPlainListOfPoles(poles, chainFile.c_str(), "w"), 0);
  AndersonMatrixType fromPoles, directStar;
  ASSERT_EQ(FileReadAndersonMatrixTypeUndetermined(&fromPoles, chainFile.c_str()), 0);
  ASSERT_EQ(ListOfPolesToAndersonMatrix(poles, &directStar), 0);
  ASSERT_EQ(fromPoles.N, directStar.N);
  for (unsigned i = 0; i <= directStar.N; ++i) EXPECT_NEAR(fromPoles.a[i], directStar.a[i], 1e-14);
  for (unsigned i = 0; i < directStar.N; ++i) EXPECT_NEAR(fromPoles.b[i], directStar.b[i], 1e-14);

  // Only the first letters count; the reader without mu skips the rest of the first line.
  const std::string triangle = Write("triangle", "triangle 0.5 and some words\n1 2 1\n3\n");
  AndersonMatrixType s;
  ASSERT_EQ(FileReadAndersonMatrixTypeUndetermined(&s, triangle.c_str()), 0);
  ASSERT_EQ(s.N, 1u);
  EXPECT_EQ(s.a[0], 1.0);
  EXPECT_EQ(s.b[0], 2.0);
  EXPECT_EQ(s.a[1], 3.0);
  EXPECT_EQ(s.mu, 0.0);
  const std::string noMu = Write("nomu", "and\n1 2 1\n3\n");
  ASSERT_EQ(FileReadAndersonMatrixTypeUndetermined(&s, noMu.c_str()), 0);
  EXPECT_EQ(s.a[1], 3.0);
  // The pole list keeps the file's mu whatever it was converted from.
  const std::string lp = Write("lp", "lpx -0.5\n0.25 1\n1.5 2\n");
  ASSERT_EQ(FileReadListOfPolesUndetermined(&fromFile, lp.c_str()), 0);
  EXPECT_EQ(fromFile.mu, -0.5);
  EXPECT_EQ(fromFile.A0, 0.25);
  ASSERT_EQ(fromFile.N, 1u);
  EXPECT_EQ(fromFile.b[0], 2.0);
}

TEST_F(ChainTextFiles, WritersRefuseModesAndUnopenableFiles) {
  const TriDiagonalMatrixType chain = SampleChain();
  const AndersonMatrixType star = MakeStar({0, 1, 2}, {1, 0.5});
  const ListOfPoles poles = MakePoles({1}, {1});
  const std::string path = Path("never");
  for (const char* mode : {"wb", "r", "", "w+", "aw"}) {
    CaptureStdout();
    EXPECT_EQ(FilePrintPlainTriDiagonalMatrix(chain, path.c_str(), mode), 1);
    EXPECT_EQ(FilePrintPlainAndersonMatrix(star, path.c_str(), mode), 1);
    EXPECT_EQ(FilePrintPlainListOfPoles(poles, path.c_str(), mode), 1);
    const std::string out = GetCapturedStdout();
    const std::string tail = std::string(".\nmode must be either \"w\" for overwrite or \"a\" for append\n ") + mode +
                             " as input is not excepted\n";
    EXPECT_EQ(out, "ERROR in FilePrintPlainTriDiagonalMatrix" + tail + "ERROR in FilePrintPlainAndersonMatrix" + tail +
                       "ERROR in FilePrintPlainListOfPoles" + tail);
    EXPECT_FALSE(Exists(path)) << "mode " << mode;
  }
  const std::string missing = Path("no_such_dir/chain");
  CaptureStdout();
  EXPECT_EQ(FilePrintPlainTriDiagonalMatrix(chain, missing.c_str(), "a"), 1);
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nCan't open " + missing + " for writing with mode a.\n");
  CaptureStdout();
  TriDiagonalMatrixType read;
  EXPECT_EQ(FileReadPlainTriDiagonalMatrixType(&read, missing.c_str()), 1);
  EXPECT_EQ(FileReadListOfPolesUndetermined(nullptr, missing.c_str()), 1);
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nCan't open " + missing + " for reading.\nERROR\nCan't open " + missing +
                                     " for reading.\n");

  // A record whose arrays are shorter than its N claims is refused, nothing is written.
  TriDiagonalMatrixType broken = SampleChain();
  broken.N = 40;
  CaptureStdout();
  EXPECT_EQ(FilePrintPlainTriDiagonalMatrix(broken, path.c_str(), "w"), 1);
  EXPECT_NE(GetCapturedStdout().find("too few for N=40"), std::string::npos);
  EXPECT_FALSE(Exists(path));
}

// Each file is refused with status 1, a message naming the reader, and the record untouched.
TEST_F(ChainTextFiles, MalformedFilesAreRefused) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case chains[] = {
      // Ends after two of five pair lines (N = 6).
      {"0 1 6\n1 0.5\n2 0.5\n", "Error in StreamReadPlainTriDiagonalMatrixType eof reached at line 3 of 6\n"},
      // Ends inside a pair.
      {"0 1 3\n1 0.5\n2\n", "Error in StreamReadPlainTriDiagonalMatrixType eof reached at line 2 of 3\n"},
      {"", "Error in StreamReadPlainTriDiagonalMatrixType eof reached before the line with a[0], b[0] and N\n"},
      {"0 1", "Error in StreamReadPlainTriDiagonalMatrixType eof reached before the line with a[0], b[0] and N\n"},
      {"0 1 2\n1 0.5\n", "Error in StreamReadPlainTriDiagonalMatrixType eof reached before the last line with a[2]\n"},
      // Counts that are negative, huge, out of range or not integers.
      {"0 1 -3\n", "Error in StreamReadPlainTriDiagonalMatrixType expected the size N, an integer from 0 to "
                   "2147483646, but read \"-3\"\n"},
      {"0 1 2147483647\n", "Error in StreamReadPlainTriDiagonalMatrixType expected the size N, an integer from 0 to "
                           "2147483646, but read \"2147483647\"\n"},
      {"0 1 99999999999999999999999\n", "Error in StreamReadPlainTriDiagonalMatrixType expected the size N, an "
                                        "integer from 0 to 2147483646, but read \"99999999999999999999999\"\n"},
      {"0 1 2.5\n", "Error in StreamReadPlainTriDiagonalMatrixType expected the size N, an integer from 0 to "
                    "2147483646, but read \"2.5\"\n"},
      // A huge count in a short file: the end of the file, not an allocation of the count.
      {"0 1 2000000000\n1 0.5\n", "Error in StreamReadPlainTriDiagonalMatrixType eof reached at line 2 of 2000000000\n"},
      // Words that are not finite numbers.
      {"0 x 2\n1 0.5\n2\n", "Error in StreamReadPlainTriDiagonalMatrixType expected a number for b[0] but read \"x\"\n"},
      {"0 1 3\n1 0.5\n1.5e 2\n2\n",
       "Error in StreamReadPlainTriDiagonalMatrixType expected a number for a[2] but read \"1.5e\"\n"},
      {"0 1 2\n1 nan\n2\n", "Error in StreamReadPlainTriDiagonalMatrixType expected a number for b[1] but read \"nan\"\n"},
      {"0 1 2\n1 1e999\n2\n",
       "Error in StreamReadPlainTriDiagonalMatrixType expected a number for b[1] but read \"1e999\"\n"},
      {"0 1 2\n1 0.5\ninf\n", "Error in StreamReadPlainTriDiagonalMatrixType expected a number for a[2] but read \"inf\"\n"},
  };
  for (const Case& c : chains) {
    const std::string path = Write("bad", c.body);
    TriDiagonalMatrixType M = MakeChain({9, 8}, {7});
    CaptureStdout();
    EXPECT_EQ(FileReadPlainTriDiagonalMatrixType(&M, path.c_str()), 1) << c.body;
    EXPECT_EQ(GetCapturedStdout(), c.message) << c.body;
    ASSERT_EQ(M.N, 1u);
    EXPECT_EQ(M.a[0], 9.0);
    EXPECT_EQ(M.a[1], 8.0);
  }
  // The star reader shares the body, under its own name.
  {
    const std::string path = Write("bad", "0 1 6\n1 0.5\n2 0.5\n");
    AndersonMatrixType S;
    CaptureStdout();
    EXPECT_EQ(FileReadPlainAndersonMatrixType(&S, path.c_str()), 1);
    EXPECT_EQ(GetCapturedStdout(), "Error in StreamReadPlainAndersonMatrixType eof reached at line 3 of 6\n");
  }
  const Case poles[] = {
      {"0.5 3\n1 0.1\n2 0.2\n", "Error in StreamReadPlainListOfPoles eof reached at line 2 of 3\n"},
      {"0.5 3\n1 0.1\n2", "Error in StreamReadPlainListOfPoles eof reached at line 1 of 3\n"},
      {"0.5\n", "Error in StreamReadPlainListOfPoles eof reached before the line with A0 and N\n"},
      {"0.5 -1\n", "Error in StreamReadPlainListOfPoles expected the size N, an integer from 0 to 2147483646, but "
                   "read \"-1\"\n"},
      {"0.5 0x10\n", "Error in StreamReadPlainListOfPoles expected the size N, an integer from 0 to 2147483646, but "
                     "read \"0x10\"\n"},
      {"1.0.0 1\n1 1\n", "Error in StreamReadPlainListOfPoles expected a number for A0 but read \"1.0.0\"\n"},
      {"0 1\n1 1,5\n", "Error in StreamReadPlainListOfPoles expected a number for b[0] but read \"1,5\"\n"},
      {"0 1\n1 1234567890123456789012345678901234567890123456789012345678901234567890\n",
       "Error in StreamReadPlainListOfPoles expected a number for b[0] but read \"a word of more than 63 "
       "characters\"\n"},
  };
  for (const Case& c : poles) {
    const std::string path = Write("bad", c.body);
    ListOfPoles P = MakePoles({3}, {4}, 5);
    CaptureStdout();
    EXPECT_EQ(FileReadPlainListOfPoles(&P, path.c_str()), 1) << c.body;
    EXPECT_EQ(GetCapturedStdout(), c.message) << c.body;
    ASSERT_EQ(P.N, 1u);
    EXPECT_EQ(P.A0, 5.0);
  }
  // First lines the dispatching readers refuse.
  const std::string typeWord =
      "Expect the first line of the file to contain the format \"tri\", \"and\", or \"lp\".\n";
  const Case heads[] = {
      {"xyz 0\n0 1 1\n1\n", typeWord.c_str()},
      {"tr 0\n0 1 1\n1\n", typeWord.c_str()},
      {"", "Error in StreamReadListOfPolesUndetermined eof reached before the type word\n"},
      {"tri", "Error in StreamReadListOfPolesUndetermined eof reached before the chemical potential of the first "
              "line\n"},
      {"lp mu\n0 0\n", "Error in StreamReadListOfPolesUndetermined expected a number for the chemical potential but "
                       "read \"mu\"\n"},
      {"tri 0\n0 1 3\n1 1\n", "Error in StreamReadPlainTriDiagonalMatrixType eof reached at line 2 of 3\n"},
  };
  for (const Case& c : heads) {
    const std::string path = Write("bad", c.body);
    ListOfPoles P = MakePoles({3}, {4}, 5);
    CaptureStdout();
    EXPECT_EQ(FileReadListOfPolesUndetermined(&P, path.c_str()), 1) << c.body;
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << c.body << "\n" << out;
    EXPECT_EQ(P.N, 1u);
  }
  // A first word too long for the reader's buffer is refused, even when it starts like "tri".
  const std::string longWord = Write("long", "tri" + std::string(300, 'x') + " 0\n0 1 1\n1\n");
  AndersonMatrixType S;
  double mu = 0;
  CaptureStdout();
  EXPECT_EQ(FileReadAndersonMatrixTypeUndeterminedPlusMu(&S, longWord.c_str(), &mu), 1);
  EXPECT_EQ(GetCapturedStdout(),
            "Error in StreamReadAndersonMatrixTypeUndeterminedPlusMu the type word of the first line is longer than "
            "255 characters\n" +
                typeWord);
}

// A file cut at any byte is refused and leaves the record as it was: cut inside its last number it
// used to read as another record ("2.500000000000000E-01" cut to "2.5" read as 2.5, "5.0E-0" as 5).
// A file that lacks only its last line end holds every value whole and reads as the full file.
TEST_F(ChainTextFiles, FilesCutAtEveryByteAreRefused) {
  const std::string path = Path("cut");
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(MakeChain({0.5, -1, 0.25}, {1, 0.5}), path.c_str(), "w"), 0);
  const std::string chain = Contents(path);
  AndersonMatrixType star0 = MakeStar({0.5, -2, 3}, {1.5, 0.25});
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star0, path.c_str(), "w"), 0);
  const std::string star = Contents(path);
  ASSERT_EQ(FilePrintPlainListOfPoles(MakePoles({-1, 2}, {0.25, 0.75}, 0.125), path.c_str(), "w"), 0);
  const std::string poles = Contents(path);
  ASSERT_EQ(FilePrintPlainListOfPoles(MakePoles({}, {}, -4), path.c_str(), "w"), 0);
  const std::string noPoles = Contents(path);
  struct Case {
    const char* name;
    std::string text;
    int (*read)(const char* path);
  };
  const Case cases[] = {
      {"chain", chain, [](const char* p) { TriDiagonalMatrixType M = MakeChain({9, 8}, {7});
         const int status = FileReadPlainTriDiagonalMatrixType(&M, p);
         return status != 0 && M.N == 1 && M.a[0] == 9.0 ? 1 : status; }},
      {"star", star, [](const char* p) { AndersonMatrixType M = MakeStar({9, 8}, {7});
         const int status = FileReadPlainAndersonMatrixType(&M, p);
         return status != 0 && M.N == 1 && M.a[0] == 9.0 ? 1 : status; }},
      {"poles", poles, [](const char* p) { ListOfPoles M = MakePoles({3}, {4}, 5);
         const int status = FileReadPlainListOfPoles(&M, p);
         return status != 0 && M.N == 1 && M.A0 == 5.0 ? 1 : status; }},
      {"no poles", noPoles, [](const char* p) { ListOfPoles M = MakePoles({3}, {4}, 5);
         const int status = FileReadPlainListOfPoles(&M, p);
         return status != 0 && M.N == 1 && M.A0 == 5.0 ? 1 : status; }},
      {"chain as poles", chain, [](const char* p) { ListOfPoles M = MakePoles({3}, {4}, 5);
         const int status = FileReadListOfPolesUndetermined(&M, p);
         return status != 0 && M.N == 1 && M.A0 == 5.0 ? 1 : status; }},
      {"star with mu", star, [](const char* p) { AndersonMatrixType M = MakeStar({9, 8}, {7});
         double mu = 0;
         const int status = FileReadAndersonMatrixTypeUndeterminedPlusMu(&M, p, &mu);
         return status != 0 && M.N == 1 && M.a[0] == 9.0 ? 1 : status; }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.text.back(), '\n');
    for (size_t n = 0; n + 1 < c.text.size(); ++n) {
      Write("cut", c.text.substr(0, n));
      CaptureStdout();
      const int status = c.read(path.c_str());
      const std::string out = GetCapturedStdout();
      EXPECT_EQ(status, 1) << c.name << " cut to " << n << " bytes";
      EXPECT_EQ(out.rfind("Error in ", 0) == 0 || out.rfind("Expect the first line", 0) == 0 || out.empty(), true)
          << c.name << " " << n << ": " << out;
    }
    Write("cut", c.text.substr(0, c.text.size() - 2));
    CaptureStdout();
    EXPECT_EQ(c.read(path.c_str()), 1) << c.name << " cut inside its last value";
    std::string out = GetCapturedStdout();
    if (std::string(c.name) != "no poles") {
      EXPECT_NE(out.find("has no line end after it (cut short)"), std::string::npos) << c.name << ": " << out;
    }
    Write("cut", c.text.substr(0, c.text.size() - 1));
    CaptureStdout();
    EXPECT_EQ(c.read(path.c_str()), 0) << c.name << " without its last line end";
    out = GetCapturedStdout();
    EXPECT_EQ(out, "") << c.name;
    Write("cut", c.text);
    CaptureStdout();
    EXPECT_EQ(c.read(path.c_str()), 0) << c.name;
    GetCapturedStdout();
  }
}

// Files typed by hand: numbers in any notation, blanks, tabs or Windows line ends between them,
// and often no line end after the last value, which the format does not ask for. Each reads to
// the values it spells; only a record in the writers' own form is taken as cut when its last
// value ends the input short of that form.
TEST_F(ChainTextFiles, HandWrittenFilesWithoutTheLastLineEndRead) {
  const std::string path = Path("typed");
  struct Case {
    const char* text;
    std::vector<double> a, b;  // chain or star body; for a pole list a = energies, b = weights
    double first;              // A0 of a pole list
  };
  const Case chains[] = {
      {"tri 0\n0 1 2\n-1 0.5\n1", {0, -1, 1}, {1, 0.5}, 0},
      {"tri 0\r\n0\t1 2\r\n-1 0.5\r\n1e+05", {0, -1, 1e5}, {1, 0.5}, 0},
      {"0 1 1\n-0", {0, -0.0}, {1}, 0},
      {"0.5 2 0\n  0.25", {0.25}, {}, 0},
      {" 0.000000000000000E+00  1.000000000000000E+00 1\n 2.000000000000000E+00", {0, 2}, {1}, 0},
      {" 0.000000000000000E+00  1.000000000000000E+00 1\n 2.000000000000000E-40", {0, 2e-40}, {1}, 0},
      {" 0.000000000000000E+00  1.000000000000000E+00 1\n 2.000000000000000E+31", {0, 2e31}, {1}, 0},
  };
  for (const Case& c : chains) {
    const std::string text = c.text;
    const bool headed = text.rfind("tri", 0) == 0;
    if (headed) {
      // The whole file through the type-dispatching reader, then its body through the plain one.
      Write("typed", text);
      AndersonMatrixType S;
      CaptureStdout();
      const int status = FileReadAndersonMatrixTypeUndetermined(&S, path.c_str());
      const std::string out = GetCapturedStdout();
      EXPECT_EQ(status, 0) << text << ": " << out;
      EXPECT_EQ(S.N, c.b.size()) << text;
    }
    Write("typed", headed ? text.substr(text.find('\n') + 1) : text);
    TriDiagonalMatrixType M;
    CaptureStdout();
    const int status = FileReadPlainTriDiagonalMatrixType(&M, path.c_str());
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(status, 0) << text << ": " << out;
    ASSERT_EQ(M.N, c.b.size()) << text;
    for (size_t i = 0; i < c.a.size(); ++i) {
      EXPECT_EQ(M.a[i], c.a[i]) << text << " a[" << i << "]";
      EXPECT_EQ(std::signbit(M.a[i]), std::signbit(c.a[i])) << text << " a[" << i << "]";
    }
    for (size_t i = 0; i < c.b.size(); ++i) EXPECT_EQ(M.b[i], c.b[i]) << text << " b[" << i << "]";
  }
  const Case poles[] = {
      {"lp 0\n1 2\n-1 0.5\n1 0.5", {-1, 1}, {0.5, 0.5}, 1},
      {"lp 0\r\n0.125\t1\r\n2 7.5e-1", {2}, {0.75}, 0.125},
      {"lp 0\n-4 0", {}, {}, -4},
      {"lp 0\n 1.000000000000000E+00 0", {}, {}, 1},
  };
  for (const Case& c : poles) {
    Write("typed", c.text);
    ListOfPoles P;
    CaptureStdout();
    const int status = FileReadListOfPolesUndetermined(&P, path.c_str());
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(status, 0) << c.text << ": " << out;
    ASSERT_EQ(P.N, c.a.size()) << c.text;
    EXPECT_EQ(P.A0, c.first) << c.text;
    for (size_t i = 0; i < c.a.size(); ++i) {
      EXPECT_EQ(P.a[i], c.a[i]) << c.text;
      EXPECT_EQ(P.b[i], c.b[i]) << c.text;
    }
  }
  // In the writers' form, a last value cut inside its digits is still told apart, and so is one
  // whose exponent of three digits lost its last (1e-100 read as 1e-10).
  for (const char* cut : {" 0.000000000000000E+00  1.000000000000000E+00 1\n 2.5",
                          " 0.000000000000000E+00  1.000000000000000E+00 1\n 2.500000000000000E-0",
                          " 0.000000000000000E+00  1.000000000000000E+00 1\n 2.500000000000000E-10",
                          " 0.000000000000000E+00  1.000000000000000E+00 1\n-2.500000000000000E+30"}) {
    Write("typed", cut);
    TriDiagonalMatrixType M;
    CaptureStdout();
    EXPECT_EQ(FileReadPlainTriDiagonalMatrixType(&M, path.c_str()), 1) << cut;
    EXPECT_NE(GetCapturedStdout().find("(cut short)"), std::string::npos) << cut;
  }
}

// A size N smaller than the values written (one digit changed) used to read the first values and
// take the next one as the last: the file readers refuse a record followed by anything but
// further records. Appended records, and blank lines at the end, still read.
TEST_F(ChainTextFiles, SizesSmallerThanTheValuesAreRefused) {
  const std::string path = Path("count");
  TriDiagonalMatrixType chain0 = MakeChain({0.5, -1, 0.25, 2}, {1, 0.5, 0.75});
  ASSERT_EQ(FilePrintPlainTriDiagonalMatrix(chain0, path.c_str(), "w"), 0);
  const std::string chain = Contents(path);
  ASSERT_EQ(FilePrintPlainListOfPoles(MakePoles({-1, 2, 3}, {0.25, 0.75, 0.5}, 0.125), path.c_str(), "w"), 0);
  const std::string poles = Contents(path);
  auto smaller = [](std::string text, const char* count, const char* less) {
    const size_t at = text.find(count);
    return at == std::string::npos ? std::string() : text.replace(at, std::strlen(count), less);
  };
  const std::string shortChain = smaller(chain, " 3\n", " 2\n"), shortPoles = smaller(poles, " 3\n", " 2\n");
  ASSERT_FALSE(shortChain.empty());
  ASSERT_FALSE(shortPoles.empty());
  auto chainRead = [&](const std::string& text) {
    Write("count", text);
    TriDiagonalMatrixType M = MakeChain({9, 8}, {7});
    CaptureStdout();
    const int status = FileReadPlainTriDiagonalMatrixType(&M, path.c_str());
    const std::string out = GetCapturedStdout();
    return status == 0 ? std::string("read") : (M.N == 1 && M.a[0] == 9.0 ? out : "changed: " + out);
  };
  auto polesRead = [&](const std::string& text) {
    Write("count", text);
    ListOfPoles P = MakePoles({3}, {4}, 5);
    CaptureStdout();
    const int status = FileReadListOfPolesUndetermined(&P, path.c_str());
    const std::string out = GetCapturedStdout();
    return status == 0 ? std::string("read") : (P.N == 1 && P.A0 == 5.0 ? out : "changed: " + out);
  };
  const std::string refused = "the file " + path + " goes on after the record (a size N smaller than its values?)\n";
  EXPECT_EQ(chainRead(shortChain), "Error in FileReadPlainTriDiagonalMatrixType " + refused);
  EXPECT_EQ(polesRead(shortPoles), "Error in FileReadListOfPolesUndetermined " + refused);
  EXPECT_EQ(polesRead(shortChain), "Error in FileReadListOfPolesUndetermined " + refused);
  for (const std::string& whole : {chain + chain, chain + poles, chain + "\n\n  \n"}) {
    EXPECT_EQ(chainRead(whole), "read") << whole;
    EXPECT_EQ(polesRead(whole), "read") << whole;
  }
}

TEST_F(ChainTextFiles, StandardInputReaders) {
  // The standard-input forms read the same body; fed through a replaced stdin.
  const std::string path = Write("stdin", "lp 0.5\n1 2\n-1 0.5\n1 0.5\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  ListOfPoles P;
  ASSERT_EQ(ReadListOfPolesUndetermined(&P), 0);
  EXPECT_EQ(P.N, 2u);
  EXPECT_EQ(P.mu, 0.5);
  EXPECT_EQ(P.A0, 1.0);
  EXPECT_EQ(P.a[1], 1.0);
  EXPECT_EQ(P.b[1], 0.5);
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
}
