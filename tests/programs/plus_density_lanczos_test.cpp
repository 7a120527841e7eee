// The plus-density Lanczos: the chain of the plain Lanczos plus the mode occupations of every
// normalised Lanczos vector, for every operator and start-function kind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/verbosity.h"
#include "programs/tridiagonalisation/plus_density_lanczos.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "../solvers/lanczos/lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

struct PlusDensityVerbosity {
  uint32_t saved = GlobalVerbosity;
  explicit PlusDensityVerbosity(uint32_t mask) { GlobalVerbosity = mask; }
  ~PlusDensityVerbosity() { GlobalVerbosity = saved; }
};

using Member = int (*)(const OperatorType&, WaveFunctionType, double, TriDiagonalMatrixType*, MatrixType*, double);

// One particle at the end of an open chain of five sites with hopping -1: the Lanczos vectors are
// +-e_k until the chain is exhausted after five, so a = 0, b = (1, 1, 1, 1, 1, 0, 0), and with
// Gamma = 0.5 every unit b halves the error estimate.
TEST(PlusDensityLanczos, OpenChainEveryKind) {
  const FewThreads threads;
  Op real_chain(5), phase_chain(5);
  OpenChain(real_chain, 5, -1.0);
  OpenChain(phase_chain, 5, std::polar(1.0, 0.7));  // a gauge phase: the same chain and occupations
  struct Case {
    const char* name;
    const OperatorType* H;
    bool complex_psi;
    Member member;
  } cases[] = {
      {"dispatch RR", &real_chain.O, false, LanczosTriDiagonalizePlusDensity},
      {"RR", &real_chain.O, false, LanczosTriDiagonalizePlusDensityRR},
      {"dispatch RC", &real_chain.O, true, LanczosTriDiagonalizePlusDensity},
      {"RC", &real_chain.O, true, LanczosTriDiagonalizePlusDensityRC},
      {"CR", &phase_chain.O, false, LanczosTriDiagonalizePlusDensityCR},
      {"dispatch CR", &phase_chain.O, false, LanczosTriDiagonalizePlusDensity},
      {"CC", &phase_chain.O, true, LanczosTriDiagonalizePlusDensityCC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriDiagonalMatrixType M = Chain(7);
    MatrixType D = zeroMatrix(7, 5);
    const double tol = c.H == &phase_chain.O ? 1e-13 : 0.0;
    ASSERT_EQ(c.member(*c.H, Wave(5, {{"10000", 1.0}}, c.complex_psi), 1e-12, &M, &D, 0.5), 0);
    const double b[7] = {1, 1, 1, 1, 1, 0, 0};
    // With a phase the exhausted residual is rounding noise, not an exact zero, and the vectors
    // after it are that noise normalised: only its norm is checked.
    const int rows = tol == 0.0 ? 7 : 5;
    if (tol != 0.0) {
      EXPECT_LT(M.b[5], tol);
    }
    for (int k = 0; k < rows; ++k) {
      EXPECT_NEAR(M.b[k], b[k], tol) << k;
      EXPECT_NEAR(M.a[k + 1], 0.0, tol) << k;
      for (int j = 0; j < 5; ++j) EXPECT_NEAR(D.re[k][j], (k < 5 && j == k) ? 1.0 : 0.0, tol) << k << " " << j;
    }
    EXPECT_EQ(M.a[0], 0.0);
  }
}

TEST(PlusDensityLanczos, ProgressTable) {
  const FewThreads threads;
  Op H(5);
  OpenChain(H, 5, -1.0);
  TriDiagonalMatrixType M = Chain(7);
  MatrixType D = zeroMatrix(7, 5);
  PlusDensityVerbosity verbose(0x101);
  testing::internal::CaptureStdout();
  ASSERT_EQ(LanczosTriDiagonalizePlusDensityRR(H.O, Wave(5, {{"10000", 1.0}}), 0.0, &M, &D, 0.5), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string head = "Start of LanczosTriDiagonalizePlusDensityRR\nBasisSetSize:            1            1\n";
  ASSERT_EQ(out.substr(0, head.size()), head);
  // Err of lines 1 .. 6 and of the closing line.
  const char* errs[] = {"1.00000E+00", "5.00000E-01", "2.50000E-01", "1.25000E-01",
                        "6.25000E-02", "0.00000E+00", "0.00000E+00"};
  size_t at = head.size();
  for (const char* e : errs) {
    const size_t p = out.find("| Err: ", at);
    ASSERT_NE(p, std::string::npos) << e;
    EXPECT_EQ(out.substr(p + 8, 11), e);
    at = p + 1;
  }
  EXPECT_NE(out.find("             | M.a[  7] M.b[  6]:"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

// Hubbard dimer, modes (0 up, 0 down, 1 up, 1 down), one electron of each spin: every Lanczos
// vector holds two electrons, and the chain is that of the plain Lanczos.
TEST(PlusDensityLanczos, HubbardDimerRowsHoldTwoElectrons) {
  const FewThreads threads;
  Op H(4);
  for (unsigned s = 0; s < 2; ++s) {
    H.Hop(s, 2 + s, -1.0);
    H.Hop(2 + s, s, -1.0);
  }
  H.Density(0, 1, 3.0);
  H.Density(2, 3, 3.0);
  H.Hop(0, 0, 0.4);
  SetQComplexOperator(&H.O);
  const std::vector<std::pair<std::string, Cplx>> start = {{"1100", 0.6}, {"1001", 0.8}};
  for (bool complex_psi : {false, true}) {
    SCOPED_TRACE(complex_psi ? "complex" : "real");
    TriDiagonalMatrixType M = Chain(3), R = Chain(3);
    MatrixType D = zeroMatrix(3, 4);
    ASSERT_EQ(LanczosTriDiagonalizePlusDensity(H.O, Wave(4, start, complex_psi), 0.0, &M, &D, 0.1), 0);
    ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(4, start, complex_psi), 0.0, &R, 0.1), 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GT(M.b[k], 0.1);
      EXPECT_NEAR(M.b[k], R.b[k], 1e-12);
      EXPECT_NEAR(M.a[k + 1], R.a[k + 1], 1e-12);
      EXPECT_NEAR(D.re[k][0] + D.re[k][1] + D.re[k][2] + D.re[k][3], 2.0, 1e-12) << k;
      EXPECT_NEAR(D.re[k][0] + D.re[k][2], 1.0, 1e-12) << k;  // one up electron
    }
  }
}

// A zero start function: zero chain and rows, no NaN, for the real and the complex recursion.
TEST(PlusDensityLanczos, ZeroStartFunction) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  for (bool complex_psi : {false, true}) {
    TriDiagonalMatrixType M = Chain(3);
    MatrixType D = zeroMatrix(3, 3);
    D.re[2][2] = 5.0;
    ASSERT_EQ(LanczosTriDiagonalizePlusDensity(H.O, Wave(3, {{"100", 0.0}}, complex_psi), 1e-10, &M, &D, 0.5), 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(M.b[k], 0.0);
      EXPECT_EQ(M.a[k + 1], 0.0);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(D.re[k][j], 0.0);
    }
  }
}

// Too small a density matrix or chain is refused before anything is written.
TEST(PlusDensityLanczos, RefusesShortDensityOrChain) {
  const FewThreads threads;
  Op H(5);
  OpenChain(H, 5, -1.0);
  struct Case {
    unsigned N, rows, cols;
  } cases[] = {{7, 6, 5}, {7, 7, 4}, {0, 7, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.N * 100 + c.rows * 10 + c.cols);
    TriDiagonalMatrixType M = Chain(c.N);
    if (c.N > 0) M.a[0] = 9.0;
    MatrixType D = zeroMatrix(c.rows, c.cols);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LanczosTriDiagonalizePlusDensityRR(H.O, Wave(5, {{"10000", 1.0}}), 0.0, &M, &D, 0.5), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error in LanczosTriDiagonalizePlusDensityRR: ", 0), 0u) << out;
    if (c.N > 0) {
      EXPECT_EQ(M.a[0], 9.0);
    }
    for (double x : D.re.block) EXPECT_EQ(x, 0.0);
  }
}

}  // namespace
