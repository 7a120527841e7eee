// Readable listings of chains, stars and pole lists (exact text), and the moment summaries
// against closed forms: the pole list of a chain has w0 = b0^2, w1 = b0^2 a1,
// w2 = b0^2 (a1^2 + b1^2), w3 = b0^2 (a1^3 + 2 a1 b1^2 + a2 b1^2).
#include "greens/chains/chain_listings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "chain_text_fixture.h"
#include "green_fixtures.h"
#include "greens/chains/green_conversions.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Pins the printed form of chains, stars and pole lists letter for letter, then reads numbers back
// out of the summaries and holds them against values worked out by other means. Captured turns a
// print call into a string and ReadMoments turns a summary into two arrays, so the checks run from
// record to text to numbers. The file printers are tested last, against the captured text of the
// stream listings.
template <class Record, class Print>
std::string Captured(const Record& M, Print print) {
  // The capture is global to the process and cannot be nested, so it is fetched again before
  // returning. EXPECT is used because ASSERT needs a function that returns void.
  CaptureStdout();
  EXPECT_EQ(print(M), 0);
  return GetCapturedStdout();
}

// The numbers after each "w<k>  = " and "w<k>+ = " of a summary.
void ReadMoments(const std::string& text, double w[4], double below[4]) {
  // Two blanks follow w0 in the full moments, a plus sign and one blank in those below mu, so
  // neither search can hit the other row.
  const size_t all = text.find("w0  = ");
  const size_t plus = text.find("w0+ = ");
  ASSERT_NE(all, std::string::npos);
  ASSERT_NE(plus, std::string::npos);
  // A blank in the format matches a run of blanks, and a count below four means a label or number
  // is missing.
  ASSERT_EQ(std::sscanf(text.c_str() + all, "w0  = %lf, w1  = %lf, w2  = %lf, w3  = %lf", &w[0], &w[1], &w[2], &w[3]),
            4);
  ASSERT_EQ(std::sscanf(text.c_str() + plus, "w0+ = %lf, w1+ = %lf, w2+ = %lf, w3+ = %lf", &below[0], &below[1],
                        &below[2], &below[3]),
            4);
}

}  // namespace

TEST(ChainListings, ExactTextOfTheListings) {
  // Three levels and two hoppings make N = 2: row 0 holds the constant and the prefactor, rows 1
  // and 2 the sites. The last site has no hopping, and its blank column is part of the exact text.
  TriDiagonalMatrixType chain = MakeChain({0, -1, 1}, {1, 0.5});
  SetGreensName(chain.name, "G");
  chain.mu = 3.0;  // not part of the chain listing
  EXPECT_EQ(Captured(chain, PrintTriDiagonalMatrix),
            "G =\n"
            "TriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n"
            "Zero elements are prefactors for continued fraction representation\n"
            "i    a[i]                   b[i]\n"
            "   0  0.000000000000000E+00  1.000000000000000E+00\n"
            "   1 -1.000000000000000E+00  5.000000000000000E-01\n"
            "   2  1.000000000000000E+00                       \n");

  // No sites: the header and the last row only.
  TriDiagonalMatrixType constant;
  // N comes first because the initialisation sizes the arrays from it; with N = 0 there is still
  // room for a[0], which is written afterwards.
  constant.N = 0;
  ASSERT_EQ(InitTriDiagonalMatrix(&constant), 0);
  constant.a[0] = 2.5;
  EXPECT_EQ(Captured(constant, PrintTriDiagonalMatrix),
            "Matrix =\n"
            "TriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n"
            "Zero elements are prefactors for continued fraction representation\n"
            "i    a[i]                   b[i]\n"
            "   0  2.500000000000000E+00                       \n");

  AndersonMatrixType star = MakeStar({0.5, -2, 3}, {1.5, 0.25});
  star.mu = -0.75;
  EXPECT_EQ(Captured(star, PrintAndersonMatrix),
            "Matrix =\n"
            "AndersonMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n"
            "Zero elements are prefactors for continued fraction representation\n"
            "Chemical potential is -7.500000000000000E-01\n"
            "i    a[i]                   b[i]\n"
            "   0  5.000000000000000E-01  1.500000000000000E+00\n"
            "   1 -2.000000000000000E+00  2.500000000000000E-01\n"
            "   2  3.000000000000000E+00                       \n");

  // The third argument is the constant a0, which is kept apart from the weights: the printed sum
  // 0.75 is 0.25 + 0.5 without the 0.125.
  ListOfPoles poles = MakePoles({-1, 2}, {0.25, 0.5}, 0.125);
  poles.mu = 1.0;
  EXPECT_EQ(Captured(poles, PrintListOfPoles),
            "List of Poles =\n"
            "List of Poles.\n"
            "Chemical potential is  1.000000000000000E+00\n"
            "a0 =  1.250000000000000E-01, sum_i b[i] =  7.500000000000000E-01\n"
            "i    a[i]                   b[i]\n"
            "   0 -1.000000000000000E+00  2.500000000000000E-01\n"
            "   1  2.000000000000000E+00  5.000000000000000E-01\n");

  // Moments use energies not shifted by mu: w1 = -0.25 + 1 = 0.75, w2 = 0.25 + 2 = 2.25, w3 =
  // -0.25 + 4 = 3.75. Only the pole at -1 lies below mu = 1 and enters the second row. The table
  // does shift, so the pole at 2 is listed at 1.
  EXPECT_EQ(Captured(poles, PrintListOfPolesEssentials),
            "List of Poles : (Moments of List of poles of size (2))\n"
            "Chemical potential is  1.000000000000000E+00\n"
            "a0  =  1.250000000000000E-01\n"
            "w0  =  7.500000000000000E-01, w1  =  7.500000000000000E-01, w2  =  2.250000000000000E+00, w3  =  "
            "3.750000000000000E+00\n"
            "w0+ =  2.500000000000000E-01, w1+ = -2.500000000000000E-01, w2+ =  2.500000000000000E-01, w3+ = "
            "-2.500000000000000E-01\n"
            "  Energy-mu               Weight\n"
            "-2.000000000000000E+00  2.500000000000000E-01\n"
            " 1.000000000000000E+00  5.000000000000000E-01\n"
            "\n");

  // The prefactor b[0] = 1.5 stays out of the hybridization, which is 0.25^2 = 0.0625 from the one
  // bath coupling.
  EXPECT_EQ(Captured(star, PrintAndersonMatrixEssentials),
            "Matrix : (Moments of Anderson Matrix of size (2))\n"
            "Chemical potential is -7.500000000000000E-01\n"
            "a0  =  5.000000000000000E-01, a1  = -2.000000000000000E+00, b0  =  1.500000000000000E+00\n"
            "total hybridization (sum b^2) is:  6.250000000000000E-02\n"
            "\n");
}

TEST(ChainListings, SummaryRowsAndTheChemicalPotential) {
  // Five poles: rows of poles 0, 1, 3 and 4 in list order; three poles: all three.
  ListOfPoles five = MakePoles({5, 4, 3, 2, 1}, {0.1, 0.2, 0.3, 0.4, 0.5});
  // The middle pole, at 3 with weight 0.3, is the one left out, and the descending energies would
  // expose a sort.
  const std::string text = Captured(five, PrintListOfPolesEssentials);
  const std::string columns = "  Energy-mu               Weight\n";
  const size_t head = text.find(columns);
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(text.substr(head + columns.size()),
            " 5.000000000000000E+00  1.000000000000000E-01\n"
            " 4.000000000000000E+00  2.000000000000000E-01\n"
            " 2.000000000000000E+00  4.000000000000000E-01\n"
            " 1.000000000000000E+00  5.000000000000000E-01\n"
            "\n");
  ListOfPoles three = MakePoles({1, 2, 3}, {1, 1, 1});
  three.mu = 2.0;
  const std::string t3 = Captured(three, PrintListOfPolesEssentials);
  EXPECT_NE(t3.find("-1.000000000000000E+00  1.000000000000000E+00\n"
                    " 0.000000000000000E+00  1.000000000000000E+00\n"
                    " 1.000000000000000E+00  1.000000000000000E+00\n\n"),
            std::string::npos);
  // The pole at mu counts in all moments but not in those below mu.
  double w[4], below[4];
  // With unit weights the sums are 1 + 2 + 3 = 6, 1 + 4 + 9 = 14 and 1 + 8 + 27 = 36. Below mu = 2
  // only the pole at 1 is left, and its powers are all 1.
  ReadMoments(t3, w, below);
  EXPECT_EQ(w[0], 3.0);
  EXPECT_EQ(w[1], 6.0);
  EXPECT_EQ(w[2], 14.0);
  EXPECT_EQ(w[3], 36.0);
  EXPECT_EQ(below[0], 1.0);
  EXPECT_EQ(below[1], 1.0);
  EXPECT_EQ(below[2], 1.0);
  EXPECT_EQ(below[3], 1.0);
}

TEST(ChainListings, MomentsOfAChainAgainstClosedForms) {
  const TriDiagonalMatrixType chain = MakeChain({0.3, -0.7, 0.4, 1.2, -0.2}, {1.3, 0.6, 0.9, 0.45});
  ListOfPoles poles;
  ASSERT_EQ(TriDiagonalMatrixToListOfPoles(chain, &poles), 0);
  // Moment n is b0^2 times the first diagonal element of T^n, T being the matrix of the sites.
  // Three steps cannot go past site 2 and return, so the later levels and hoppings do not enter.
  // Here w2 = 1.69 * 0.85 = 1.4365 and w3 = 1.69 * -0.703 = -1.18807.
  const double b0 = 1.3, a1 = -0.7, a2 = 0.4, b1 = 0.6;
  const double closed[4] = {b0 * b0, b0 * b0 * a1, b0 * b0 * (a1 * a1 + b1 * b1),
                            b0 * b0 * (a1 * a1 * a1 + 2 * a1 * b1 * b1 + a2 * b1 * b1)};
  double w[4], below[4];
  poles.mu = 1e300;  // every pole below: the two sets of moments agree
  ReadMoments(Captured(poles, PrintListOfPolesEssentials), w, below);
  for (int n = 0; n < 4; ++n) {
    EXPECT_NEAR(w[n], closed[n], 1e-13) << "w" << n;
    EXPECT_EQ(below[n], w[n]) << "w" << n << "+";
  }
  const std::string text = Captured(poles, PrintListOfPolesEssentials);
  EXPECT_NE(text.find("a0  =  3.000000000000000E-01\n"), std::string::npos) << "A0 is the chain's a[0]";

  // A star of the same chain: impurity level a1, prefactor b0, and the bath carries b1^2 in all.
  AndersonMatrixType star;
  // Diagonalising sites 2 to 4 spreads the single hopping b1 over the bath levels, but a rotation
  // keeps the length of the coupling vector, so the squares still add up to 0.6^2 = 0.36.
  ASSERT_EQ(TriDiagonalMatrixToAndersonMatrix(chain, &star), 0);
  const std::string s = Captured(star, PrintAndersonMatrixEssentials);
  double a0 = 0, impurity = 0, prefactor = 0, hybridisation = 0;
  const size_t at = s.find("a0  = ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(s.c_str() + at, "a0  = %lf, a1  = %lf, b0  = %lf\ntotal hybridization (sum b^2) is: %lf", &a0,
                        &impurity, &prefactor, &hybridisation),
            4);
  EXPECT_EQ(a0, 0.3);
  EXPECT_EQ(impurity, -0.7);
  EXPECT_EQ(prefactor, 1.3);
  EXPECT_NEAR(hybridisation, b1 * b1, 1e-14);

  // A star without sites says so instead of reading levels it does not have.
  AndersonMatrixType empty;
  empty.N = 0;
  ASSERT_EQ(InitAndersonMatrix(&empty), 0);
  EXPECT_NE(Captured(empty, PrintAndersonMatrixEssentials).find("total hybridization (sum b^2) is:  0.000000000000000E+00"),
            std::string::npos);
}

TEST(ChainListings, LongNamesAreCutTo255Characters) {
  ListOfPoles poles = MakePoles({1}, {1});
  std::memset(poles.name, 'n', sizeof poles.name);  // not even terminated
  const std::string text = Captured(poles, PrintListOfPoles);
  // 259 is 255 characters of name, three for the blank, equals sign and line end, and the first
  // letter of the next line.
  EXPECT_EQ(text.substr(0, 259), std::string(255, 'n') + " =\n" + "L");
  TriDiagonalMatrixType chain = SampleChain();
  std::memset(chain.name, 'c', sizeof chain.name);
  EXPECT_EQ(Captured(chain, PrintTriDiagonalMatrix).find(std::string(255, 'c') + " =\n"), 0u);
}

TEST_F(ChainTextFiles, ListingFilesModesAndStreams) {
  const AndersonMatrixType star = MakeStar({0, 1, 2}, {1, 0.5});
  const ListOfPoles poles = MakePoles({1, 2}, {0.5, 0.5});
  const std::string path = Path("listing");
  // A file of two listings in append mode equals the two stream listings one after the other.
  ASSERT_EQ(FilePrintAndersonMatrix(star, path.c_str(), "w"), 0);
  // Only the first call uses w, which empties the file; the others append, so the order of calls
  // is the order of the text.
  ASSERT_EQ(FilePrintListOfPolesEssentials(poles, path.c_str(), "a"), 0);
  ASSERT_EQ(FilePrintAndersonMatrixEssentials(star, path.c_str(), "a"), 0);
  ASSERT_EQ(FilePrintListOfPoles(poles, path.c_str(), "a"), 0);
  const std::string expected = Captured(star, PrintAndersonMatrix) + Captured(poles, PrintListOfPolesEssentials) +
                               Captured(star, PrintAndersonMatrixEssentials) + Captured(poles, PrintListOfPoles);
  EXPECT_EQ(Contents(path), expected);
  const std::string streamed = Path("streamed");
  FILE* f = std::fopen(streamed.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(StreamPrintTriDiagonalMatrix(SampleChain(), f), 0);
  // The stream printer leaves the stream open for its caller, and closing it flushes the buffer
  // before the file is read.
  std::fclose(f);
  EXPECT_EQ(Contents(streamed), Captured(SampleChain(), PrintTriDiagonalMatrix));

  const std::string never = Path("never");
  CaptureStdout();
  // Modes other than exactly w or a are refused before the file is opened; wb or x would otherwise
  // have created it, which the existence check below rules out.
  EXPECT_EQ(FilePrintAndersonMatrix(star, never.c_str(), "wb"), 1);
  EXPECT_EQ(FilePrintListOfPoles(poles, never.c_str(), "r"), 1);
  EXPECT_EQ(FilePrintListOfPolesEssentials(poles, never.c_str(), "x"), 1);
  EXPECT_EQ(FilePrintAndersonMatrixEssentials(star, never.c_str(), "W"), 1);
  const std::string out = GetCapturedStdout();
  for (const char* name : {"FilePrintAndersonMatrix.\n", "FilePrintListOfPoles.\n", "FilePrintListOfPolesEssentials.\n",
                           "FilePrintAndersonMatrixEssentials.\n"})
    EXPECT_NE(out.find(std::string("ERROR in ") + name + "mode must be either \"w\" for overwrite or \"a\" for append\n"),
              std::string::npos)
        << name;
  EXPECT_NE(out.find(" wb as input is not excepted\n"), std::string::npos);
  EXPECT_FALSE(Exists(never));
  const std::string missing = Path("missing/dir");
  CaptureStdout();
  // The mode is valid here, but opening for writing does not create the absent directory, so the
  // open itself fails.
  EXPECT_EQ(FilePrintListOfPolesEssentials(poles, missing.c_str(), "w"), 1);
  EXPECT_EQ(GetCapturedStdout(), "ERROR\nCan't open " + missing + " for writing with mode w.\n");
}
