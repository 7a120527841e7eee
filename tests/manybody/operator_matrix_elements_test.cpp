// Operator matrices between lists of wave functions: the one-application path (three or more
// bras) and the element-kernel path agree with the transition kernels, and a Hermitian operator
// gives a Hermitian matrix, over functions spanning several pages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "manybody/expectation/expectation_values.h"
#include "manybody/expectation/operator_matrix_elements.h"
#include "operator_test_support.h"
#include "wavefunction_test_util.h"

namespace {

using optest::An;
using optest::Cr;

constexpr unsigned kModes = 18;

// Random states on the half-filled determinants of 18 modes (48620 of them), each on a
// random two thirds of them (two pages), so the bases differ.
std::vector<WaveFunctionType> RandomStates(unsigned count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<WaveFunctionType> out;
  for (unsigned k = 0; k < count; ++k) {
    const bool complex = k % 2 == 1;
    WaveFunctionType psi = wftest::Make(kModes, complex, 14);
    for (uint64_t i = 0; i < (uint64_t(1) << kModes); ++i) {
      if (__builtin_popcountll(i) != kModes / 2 || u(rng) < -0.33) continue;
      const auto det = wftest::DetFromIndex(kModes, i);
      if (complex)
        ComplexWaveFunctionAddElement(&psi, det.data(), u(rng), u(rng));
      else
        RealWaveFunctionAddElement(&psi, det.data(), u(rng));
    }
    out.push_back(psi);
  }
  return out;
}

// A Hermitian hopping ring with complex amplitudes, densities and a pair term.
void BuildHamiltonian(optest::Op& h) {
  for (unsigned m = 0; m < kModes; ++m) {
    const unsigned n = (m + 1) % kModes;
    optest::Add(h.ptr(), {An(m), Cr(n)}, -1.0, 0.3);
    optest::Add(h.ptr(), {An(n), Cr(m)}, -1.0, -0.3);
    optest::Add(h.ptr(), {An(m), Cr(m)}, 0.1 * m);
  }
  optest::Add(h.ptr(), {An(1), An(0), Cr(3), Cr(2)}, 0.5, 0.5);
  optest::Add(h.ptr(), {An(2), An(3), Cr(0), Cr(1)}, 0.5, -0.5);
}

MatrixType ComplexMatrix(int rows, int cols) {
  MatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  M.complex = 1;
  EXPECT_EQ(InitMatrix(&M), 0);
  return M;
}

TEST(OperatorMatrixElements, BothPathsAgreeWithTheKernelsAndStayHermitian) {
  optest::Op h(kModes, 0, 4);
  BuildHamiltonian(h);
  std::vector<WaveFunctionType> psi = RandomStates(4, 7);
  ASSERT_GE(psi[0].NBlok, 2u);

  MatrixType M = ComplexMatrix(4, 4);
  ASSERT_EQ(PsiOperatorPsiMatrix(h.O, psi.data(), 4, &M), 0);
  // Two bras take the element kernels.
  MatrixType P = ComplexMatrix(2, 4);
  ASSERT_EQ(PsiPrimeOperatorPsiMatrix(h.O, psi.data(), 2, psi.data(), 4, &P), 0);
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      double re = 0.0, im = 0.0;
      if (i == j)
        PsiOperatorPsi(h.O, psi[i], &re, &im);
      else
        PsiPrimeOperatorPsi(h.O, psi[i], psi[j], &re, &im);
      const double scale = 1e-12 * (1.0 + std::hypot(re, im));
      EXPECT_NEAR(M.re[i][j], re, scale) << i << " " << j;
      EXPECT_NEAR(M.im[i][j], im, scale) << i << " " << j;
      EXPECT_NEAR(M.re[i][j], M.re[j][i], scale);
      EXPECT_NEAR(M.im[i][j], -M.im[j][i], scale);
      if (i < 2) {
        EXPECT_NEAR(P.re[i][j], re, scale);
        EXPECT_NEAR(P.im[i][j], im, scale);
      }
    }
  }
  for (WaveFunctionType& w : psi) WaveFunctionFree(&w);
}

TEST(OperatorMatrixElements, RealMatrixKeepsOnlyRealParts) {
  optest::Op n(4, 0, 2);
  for (unsigned m = 0; m < 4; ++m) optest::Add(n.ptr(), {An(m), Cr(m)}, 1.0);
  std::vector<WaveFunctionType> psi = {
      wftest::MakeWith(4, false, {{wftest::Det(4, {0, 1}), 0.6, 0}, {wftest::Det(4, {2, 3}), 0.8, 0}}),
      wftest::MakeWith(4, true, {{wftest::Det(4, {0, 1}), 0.0, 1.0}}),
      wftest::MakeWith(4, false, {{wftest::Det(4, {1, 2}), 1.0, 0}})};
  MatrixType M;
  M.Ni = M.Nj = 3;
  ASSERT_EQ(InitMatrix(&M), 0);
  ASSERT_EQ(PsiOperatorPsiMatrix(n.O, psi.data(), 3, &M), 0);
  // N counts two particles: 2 <psi_i|psi_j>.
  EXPECT_NEAR(M.re[0][0], 2.0, 1e-15);
  EXPECT_NEAR(M.re[0][1], 0.0, 1e-15);  // the real part of 2 * 0.6 * i
  EXPECT_NEAR(M.re[1][1], 2.0, 1e-15);
  EXPECT_NEAR(M.re[2][0], 0.0, 1e-15);
  for (WaveFunctionType& w : psi) WaveFunctionFree(&w);
}

}  // namespace
