// Impurity occupations of stars and chains and the searches for the impurity-level shift,
// checked on the two-level star whose occupation is known in closed form.
#include "greens/chains/impurity_occupation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "green_fixtures.h"
#include "pole_list_fixtures.h"

namespace {

// Impurity level s coupled by 1 to a bath level at 0: the lower eigenstate (s - sqrt(s^2+4))/2
// carries 1/2 (1 - s / sqrt(s^2 + 4)) on the impurity.
AndersonMatrixType TwoLevelStar() { return MakeStar({0, 0, 0}, {1, 1}); }
double TwoLevelOccupation(double s) { return 0.5 * (1 - s / std::sqrt(s * s + 4)); }

int CountLines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(ImpurityOccupation, StarOccupationThroughItsPoles) {
  double o = -1;
  ASSERT_EQ(CalculateImpurityOccupationAndersonMatrix(TwoLevelStar(), &o), 0);
  EXPECT_NEAR(o, 0.5, 1e-14);
  for (double s : {-2.0, -0.3, 0.7, 3.0}) {
    AndersonMatrixType S = MakeStar({0, s, 0}, {1, 1});
    ASSERT_EQ(CalculateImpurityOccupationAndersonMatrix(S, &o), 0);
    EXPECT_NEAR(o, TwoLevelOccupation(s), 1e-14) << s;
  }
  // A decoupled impurity at -1: fully occupied at mu = 0, half at mu = -1 (a pole at mu).
  AndersonMatrixType D = MakeStar({0, -1, 1}, {1, 0});
  ASSERT_EQ(CalculateImpurityOccupationAndersonMatrix(D, &o), 0);
  EXPECT_NEAR(o, 1.0, 1e-14);
  D.mu = -1;
  ASSERT_EQ(CalculateImpurityOccupationAndersonMatrix(D, &o), 0);
  EXPECT_NEAR(o, 0.5, 1e-14);
  // b[0] scales the weight: b[0]^2 = 2 holds two electrons.
  AndersonMatrixType W = MakeStar({0, -1, 1}, {std::sqrt(2.0), 0});
  CalculateImpurityOccupationAndersonMatrix(W, &o);
  EXPECT_NEAR(o, 2.0, 1e-14);
}

TEST(ImpurityOccupation, ChemicalPotentialOfAStar) {
  AndersonMatrixType S = TwoLevelStar();
  SetGreensName(S.name, "star");
  double mu = 9;
  ASSERT_EQ(AndersonMatrixCalculateChemicalPotential(S, 0, &mu), 0);
  EXPECT_NEAR(mu, -1.0, 1e-14);
  ASSERT_EQ(AndersonMatrixCalculateChemicalPotential(S, 0.75, &mu), 0);
  EXPECT_NEAR(mu, 1.0, 1e-14);
  std::string text = Output([&] { EXPECT_EQ(AndersonMatrixCalculateChemicalPotential(S, 1.5, &mu), 1); });
  EXPECT_NEAR(mu, 1.0, 1e-14);
  EXPECT_EQ(text.rfind("Total occupation of star is", 0), 0u);
  EXPECT_NE(text.find("that aint working."), std::string::npos);
  EXPECT_NE(text.find("ListOfPolesCalculateChemicalPotential failed in AndersonMatrixCalculateChemicalPotential\n"),
            std::string::npos);
  EXPECT_EQ(CountLines(text), 4);
  // A star without sites has no poles: refused, mu untouched.
  AndersonMatrixType E;
  E.N = 0;
  InitAndersonMatrix(&E);
  mu = 9;
  Output([&] { EXPECT_EQ(AndersonMatrixCalculateChemicalPotential(E, 0.5, &mu), 1); });
  EXPECT_EQ(mu, 9.0);
}

TEST(ImpurityOccupation, ShiftSearchThroughPoles) {
  AndersonMatrixType S = TwoLevelStar();
  const std::vector<double> a = S.a;
  double shift = 0;
  std::string text = Output([&] { EXPECT_EQ(DetermineImpurityShiftFromOccupationAndersonMatrix(S, 0.8, &shift), 0); });
  EXPECT_NEAR(shift, -1.5, 1e-12);
  EXPECT_NEAR(TwoLevelOccupation(shift), 0.8, 1e-13);
  EXPECT_EQ(S.a, a);  // the caller's star exactly as it was
  EXPECT_GE(CountLines(text), 2);
  EXPECT_EQ(text.rfind("shift  0.000000000000000E+00 occupation ", 0), 0u) << text;

  // An impurity level that add-and-subtract of the trial shifts would not give back exactly.
  AndersonMatrixType T = MakeStar({0, 0.1, 0}, {1, 1});
  shift = 0;
  Output([&] { DetermineImpurityShiftFromOccupationAndersonMatrix(T, 0.8, &shift); });
  EXPECT_NEAR(shift, -1.6, 1e-12);
  EXPECT_EQ(T.a[1], 0.1);

  // Already at the target: one evaluation, one line.
  shift = 0;
  text = Output([&] { DetermineImpurityShiftFromOccupationAndersonMatrix(S, 0.5, &shift); });
  EXPECT_EQ(CountLines(text), 1);
  EXPECT_EQ(shift, 0.0);

  // A decoupled impurity: the occupation is a step, 0.3 is never met; 31 points.
  AndersonMatrixType D = MakeStar({0, -1, 1}, {1, 0});
  shift = 0;
  text = Output([&] { EXPECT_EQ(DetermineImpurityShiftFromOccupationAndersonMatrix(D, 0.3, &shift), 0); });
  EXPECT_EQ(CountLines(text), 31);
  EXPECT_TRUE(std::isfinite(shift));

  AndersonMatrixType E;
  E.N = 0;
  InitAndersonMatrix(&E);
  Output([&] { EXPECT_EQ(DetermineImpurityShiftFromOccupationAndersonMatrix(E, 0.3, &shift), 1); });
}

TEST(OnsiteOccupation, FirstSiteOfAChain) {
  const struct {
    double mu, expected;
  } cases[] = {{0.5, 1.0}, {0.25, 1.0}, {0.2, 0.0}};
  for (auto c : cases) {
    TriDiagonalMatrixType M = MakeChain({3, 0.25}, {7});  // b[0] plays no part
    M.mu = c.mu;
    double o = -1;
    ASSERT_EQ(TriDiagonalMatrixFindOnsiteOccupation(M, &o), 0);
    EXPECT_EQ(o, c.expected) << c.mu;  // an eigenvalue at mu counts fully
  }
  // The two-level chain (the two-level star is already a chain).
  for (double s : {-1.0, 0.0, 2.0}) {
    TriDiagonalMatrixType M = MakeChain({0, s, 0}, {1, 1});
    double o = -1;
    TriDiagonalMatrixFindOnsiteOccupation(M, &o);
    EXPECT_NEAR(o, TwoLevelOccupation(s), 1e-14) << s;
  }
}

TEST(OnsiteOccupation, FailuresAreReported) {
  // Not a number on the chain: the eigen-solvers give up, and so does the occupation.
  TriDiagonalMatrixType M = MakeChain({0, std::nan(""), 1, 2}, {1, 1, std::nan("")});
  double o = -1;
  std::string text = Output([&] { EXPECT_EQ(TriDiagonalMatrixFindOnsiteOccupation(M, &o), 1); });
  EXPECT_NE(text.find("TriDiagonalMatrixToEigensystem failed in TriDiagonalMatrixFindOnsiteOccupation"),
            std::string::npos);
  EXPECT_EQ(o, -1.0);
  // A start or target that is not finite is refused by both searches, the shift kept.
  AndersonMatrixType S = TwoLevelStar();
  for (auto [start, target] : {std::pair{std::nan(""), 0.8}, std::pair{0.0, HUGE_VAL}}) {
    double shift = start;
    text = Output([&] { EXPECT_EQ(AndersonMatrixFindOnsiteEnergyShift(S, target, &shift), 1); });
    EXPECT_EQ(text, "Error in AndersonMatrixFindOnsiteEnergyShift: start shift and occupation must be finite\n");
    text = Output([&] { EXPECT_EQ(DetermineImpurityShiftFromOccupationAndersonMatrix(S, target, &shift), 1); });
    EXPECT_EQ(text, "Error in DetermineImpurityShiftFromOccupationAndersonMatrix: start shift and occupation must "
                    "be finite\n");
    EXPECT_EQ(std::isnan(shift), std::isnan(start));
  }
}

TEST(OnsiteOccupation, ShiftSearchOnTheChain) {
  AndersonMatrixType S = TwoLevelStar();
  const std::vector<double> a = S.a;
  double shift = 0;
  EXPECT_EQ(Output([&] { EXPECT_EQ(AndersonMatrixFindOnsiteEnergyShift(S, 0.8, &shift), 0); }), "");
  EXPECT_NEAR(shift, -1.5, 1e-12);
  EXPECT_EQ(S.a, a);
  AndersonMatrixType T = MakeStar({0, 0.1, 0}, {1, 1});
  shift = 0;
  Output([&] { AndersonMatrixFindOnsiteEnergyShift(T, 0.8, &shift); });
  EXPECT_NEAR(shift, -1.6, 1e-12);
  EXPECT_EQ(T.a[1], 0.1);
  // A start at the target returns it unchanged, silently.
  shift = 0;
  EXPECT_EQ(Output([&] { AndersonMatrixFindOnsiteEnergyShift(S, 0.5, &shift); }), "");
  EXPECT_EQ(shift, 0.0);

  // No bath: the first step is 1 (no hopping to take it from), and the step function of a lone
  // level is met at once: the level at 1 lowered to mu = 0 is full.
  AndersonMatrixType L = MakeStar({0, 1}, {1});
  shift = 0;
  EXPECT_EQ(Output([&] { EXPECT_EQ(AndersonMatrixFindOnsiteEnergyShift(L, 1.0, &shift), 0); }), "");
  EXPECT_EQ(shift, -1.0);
  // Bath levels that do not couple: the same.
  AndersonMatrixType U = MakeStar({0, 1, -2, 3}, {1, 0, 0});
  shift = 0;
  Output([&] { AndersonMatrixFindOnsiteEnergyShift(U, 1.0, &shift); });
  EXPECT_EQ(shift, -1.0);

  // A target inside a gap cannot be met: 30 points reported, the last first.
  AndersonMatrixType D = MakeStar({0, -1, 1}, {1, 0});
  shift = 0;
  std::string text = Output([&] { EXPECT_EQ(AndersonMatrixFindOnsiteEnergyShift(D, 0.3, &shift), 0); });
  EXPECT_EQ(text.rfind("In AndersonMatrixFindOnsiteEnergyShift onsite shift did not converge in 30 itterations\n"
                       "loop    shift                  occupation            difference\n"
                       "  29 ",
                       0),
            0u)
      << text;
  EXPECT_EQ(CountLines(text), 32);
  EXPECT_NE(text.find("\n   0  0.000000000000000E+00  1.000000000000000E+00 -7.000000000000000E-01\n"),
            std::string::npos);

  AndersonMatrixType E;
  E.N = 0;
  InitAndersonMatrix(&E);
  Output([&] { EXPECT_EQ(AndersonMatrixFindOnsiteEnergyShift(E, 0.3, &shift), 1); });
}
