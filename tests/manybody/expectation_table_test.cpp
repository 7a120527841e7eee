// The expectation-value table: columns, display threshold, warnings, sorting and the exact
// layout of the printed header and rows.
#include <gtest/gtest.h>

#include <cmath>

#include "apply_test_support.h"
#include "manybody/expectation/expectation_table.h"

using namespace apply_test;

namespace {

TEST(ExpectationValues, ColumnsValuesSortingAndLayout) {
  // Two sites, one spin: H = n0 + 3 n1 (eigenstates are the determinants), Lz-like a+_0 a_1.
  OperatorType H = NewOperator(2, 0, 2);
  AddTerm(H, {An(0), Cr(0)}, 1.0);
  AddTerm(H, {An(1), Cr(1)}, 3.0);
  OperatorSetName(&H, "H");
  OperatorType small = NewOperator(2, 0, 0);
  AddTerm(small, {}, 1e-11);
  OperatorSetName(&small, "VeryLongName");
  OperatorType up = NewOperator(2, 0, 2);
  AddTerm(up, {An(1), Cr(0)}, 1.0);  // not Hermitian
  OperatorSetName(&up, "Lz");
  std::vector<WaveFunctionType> psis = {NewWave(2, 0, false), NewWave(2, 0, false)};
  AddDet(psis[0], MakeDet("01"), 1.0);  // E = 3
  AddDet(psis[1], MakeDet("10"), 1.0);  // E = 1
  std::map<std::string, std::vector<double>> extra = {{"Zeta", {5, 6}}, {"Alpha", {7, 8}}};
  testing::internal::CaptureStdout();
  ExpectationValues table(psis, H, {small, up}, extra, true, 1e-10, true, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: ExpectationValues called with non-Hermetian OperatorLz. The results will probably be rubbish.\n");
  const std::vector<std::string> titles = {"E", "VeryLongName", "Lz", "Alpha", "Zeta", "std-dev"};
  EXPECT_EQ(table.columnNames, titles);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0], (std::vector<double>{1.0, 0.0, 0.0, 8, 6, 0.0}));  // sorted by energy
  EXPECT_EQ(table.rows[1], (std::vector<double>{3.0, 0.0, 0.0, 7, 5, 0.0}));
  testing::internal::CaptureStdout();
  table.printHeader(8);
  const std::string header = testing::internal::GetCapturedStdout();
  EXPECT_EQ(header.substr(0, 10), "\n         ");
  EXPECT_NE(header.find("E       VeryLon Lz      Alpha   Zeta    std-dev \n"), std::string::npos) << header;
  testing::internal::CaptureStdout();
  table.printLine(0, 8);
  table.printLine(5, 8);  // no such row: nothing
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.substr(0, 8), " 1      ");
  for (WaveFunctionType& w : psis) WaveFunctionFree(&w);
  for (OperatorType* O : {&H, &small, &up}) FreeOperator(O);
}

TEST(ExpectationValues, SpreadIsTheNormOfTheResidual) {
  // One particle on two sites with levels 1000 and hopping t = 0.25: (|10> + |01>)/sqrt 2 is an
  // eigenstate (spread 0, where sqrt(<H H> - E^2) would show the rounding of E^2, about 1e-5), and a
  // single site |10> has spread |t|; the same through H's own restriction (one particle in all).
  const double t = 0.25;
  OperatorType H = NewOperator(2, 0, 2);
  AddTerm(H, {An(0), Cr(0)}, 1000.0);
  AddTerm(H, {An(1), Cr(1)}, 1000.0);
  AddTerm(H, {An(1), Cr(0)}, t);
  AddTerm(H, {An(0), Cr(1)}, t);
  std::vector<WaveFunctionType> psis = {NewWave(2, 0, false), NewWave(2, 0, false)};
  AddDet(psis[0], MakeDet("10"), std::sqrt(0.5));
  AddDet(psis[0], MakeDet("01"), std::sqrt(0.5));
  AddDet(psis[1], MakeDet("10"), 1.0);
  for (bool restricted : {false, true}) {
    if (restricted) {
      H.Restrictions.N = 1;
      H.Restrictions.NFermion = 2;
      H.Restrictions.NWord = WaveFunctionNWord(2, 0);
      H.Restrictions.MinOcc = {1};
      H.Restrictions.MaxOcc = {1};
      H.Restrictions.Mask = {MakeDet("11")};
    }
    const std::vector<double> widths = sigmaValues(psis, H);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_LT(widths[0], 1e-10) << restricted;
    EXPECT_NEAR(widths[1], t, 1e-12) << restricted;
    // The table's column "std-dev" is this spread.
    const ExpectationValues table(psis, H, {}, {}, true, 0.0, false, true);
    ASSERT_EQ(table.columnNames.back(), "std-dev");
    EXPECT_LT(table.rows[0].back(), 1e-10) << restricted;
    EXPECT_NEAR(table.rows[1].back(), t, 1e-12) << restricted;
  }
  for (WaveFunctionType& w : psis) WaveFunctionFree(&w);
  FreeOperator(&H);
}

TEST(ExpectationValues, ThresholdKeepsValueEqualToZero) {
  OperatorType c = NewOperator(1, 0, 0);
  AddTerm(c, {}, 1e-10);
  std::vector<WaveFunctionType> psis = {NewWave(1, 0, false)};
  AddDet(psis[0], MakeDet("1"), 1.0);
  EXPECT_EQ(expectationValuesSingleOperator(psis, c, 1e-10)[0], 1e-10);
  EXPECT_EQ(blankFill(0), " ");
  EXPECT_EQ(blankFill(3), "   ");
  WaveFunctionFree(&psis[0]);
  FreeOperator(&c);
}

}  // namespace
