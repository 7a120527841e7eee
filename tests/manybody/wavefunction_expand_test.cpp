// Splitting wave functions: by the occupations of chosen modes (every determinant lands in the
// part of its pattern, the parts add back up) and into unit functions per determinant (names
// with the boson bytes); refused indices leave nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manybody/wavefunction/wavefunction_expand.h"
#include "wavefunction_test_util.h"

namespace {

// Eight parts are split off by three modes; each entry is checked for its pattern and against
// psi's coefficient, and the entry counts must add up to psi.N.
TEST(WaveFunctionExpand, PartsHoldTheirPatternsAndAddUpOverSeveralPages) {
  const unsigned nf = 16;
  WaveFunctionType psi = wftest::Make(nf, true, 12);
  std::snprintf(psi.name, sizeof psi.name, "psi");
  for (uint64_t i = 0; i < 40000; ++i) {
    // 7 is odd, so i * 7 % 65536 gives a different index for every i below 40000. The coefficients
    // differ as well, so a swapped entry shows up.
    const auto det = wftest::DetFromIndex(nf, i * 7 % 65536);
    ComplexWaveFunctionAddElement(&psi, det.data(), double(i) + 1.0, -double(i));
  }
  ASSERT_GT(psi.NBlok, 2u);
  // Neither sorted nor adjacent: the order given here, not the mode number, decides which bit of
  // the part index belongs to which mode.
  const std::vector<uint16_t> modes = {3, 0, 15};
  std::vector<WaveFunctionType> parts(8);
  ASSERT_EQ(WaveFunctionExpand(psi, modes.data(), 3, parts.data()), 0);
  uint32_t total = 0;
  for (unsigned j = 0; j < 8; ++j) {
    const WaveFunctionType& part = parts[j];
    EXPECT_EQ(part.QComplex, 1u);
    EXPECT_EQ(part.NBitsKey, 12u);
    std::string bits;
    // Bit k of j is the occupation of modes[k], lowest bit first: j = 6 gives "011", mode 3 empty,
    // modes 0 and 15 occupied.
    for (unsigned k = 0; k < 3; ++k) bits += (j >> k & 1u) ? '1' : '0';
    EXPECT_EQ(std::string(part.name), "psi " + bits);
    total += part.N;
    for (uint32_t e = 1; e <= part.N; ++e) {
      const uint8_t* det = WaveFunctionDet(part, e);
      // Mode 0 is the top bit of byte 0, so mode 3 is read with shift 4 and mode 15 from byte 1
      // with shift 0.
      for (unsigned k = 0; k < 3; ++k)
        EXPECT_EQ((det[modes[k] / 8] >> (7 - modes[k] % 8)) & 1u, (j >> k) & 1u);
      double re, im;
      WaveFunctionPrefactorDet(psi, det, &re, &im);
      EXPECT_EQ(WaveFunctionRe(part, e), re);
      EXPECT_EQ(WaveFunctionIm(part, e), im);
    }
  }
  EXPECT_EQ(total, psi.N);
  for (WaveFunctionType& p : parts) WaveFunctionFree(&p);

  // A mode beyond the function is refused before anything is made.
  const uint16_t outside = 16;
  // With 16 modes the last valid index is 15. One mode would need two parts.
  std::vector<WaveFunctionType> two(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WaveFunctionExpand(psi, &outside, 1, two.data()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("index 16"), std::string::npos);
  EXPECT_FALSE(two[0].KeyList);
  WaveFunctionFree(&psi);
}

TEST(WaveFunctionExpandToDeterminantBasis, UnitFunctionsNamedByTheirDeterminants) {
  WaveFunctionType psi = wftest::Make(5, true, 8, 2);
  std::snprintf(psi.name, sizeof psi.name, "phi");
  const auto a = wftest::Det(5, {0, 2}, {3, 0});
  const auto b = wftest::Det(5, {4}, {0, 0xAB});
  ComplexWaveFunctionAddElement(&psi, a.data(), 0.5, 0.25);
  ComplexWaveFunctionAddElement(&psi, b.data(), -2.0, 0.0);
  std::vector<WaveFunctionType> parts(2);
  ASSERT_EQ(WaveFunctionExpandToDeterminantBasis(psi, parts.data()), 0);
  // One digit per fermion mode, mode 0 first, then each boson byte as two uppercase hex digits.
  EXPECT_EQ(std::string(parts[0].name), "phi 10100 03 00");
  EXPECT_EQ(std::string(parts[1].name), "phi 00001 00 AB");
  for (unsigned k = 0; k < 2; ++k) {
    // The parts are real with coefficient 1 although psi is complex: 0.5 + 0.25i and -2 are not
    // carried over.
    EXPECT_EQ(parts[k].QComplex, 0u);
    EXPECT_EQ(parts[k].NBitsKey, 2u);
    EXPECT_EQ(parts[k].NBoson, 2u);
    ASSERT_EQ(parts[k].N, 1u);
    EXPECT_EQ(WaveFunctionRe(parts[k], 1), 1.0);
  }
  EXPECT_EQ(wftest::Re(parts[0], a), 1.0);
  EXPECT_EQ(wftest::Re(parts[1], b), 1.0);
  for (WaveFunctionType& p : parts) WaveFunctionFree(&p);
  WaveFunctionFree(&psi);
}

}  // namespace
