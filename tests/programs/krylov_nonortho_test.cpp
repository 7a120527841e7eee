// The non-orthogonal Krylov Lanczos: the plain chain, the kept Krylov vectors handed back, and
// the refused empty chain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "programs/tridiagonalisation/krylov_nonortho.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "../solvers/lanczos/lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// One particle on an open chain of five sites with hopping -1: b = (1, 1, 1, 1, 1, 0, 0), a = 0,
// and the Krylov vectors are (-1)^k e_k, then zero.
TEST(KrylovNonOrtho, OpenChainBasis) {
  const FewThreads threads;
  Op H(5);
  OpenChain(H, 5, -1.0);
  TriDiagonalMatrixType M = Chain(7);
  std::vector<WaveFunctionType> basis(7);
  ASSERT_EQ(LanczosTriDiagonalizeKrylovRRNonOrtho(H.O, Wave(5, {{"10000", 1.0}}), 1e-12, &M, basis.data(), 0.5), 0);
  const double b[7] = {1, 1, 1, 1, 1, 0, 0};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(M.b[k], b[k]) << k;
    EXPECT_EQ(M.a[k + 1], 0.0) << k;
    const auto c = Coefficients(basis[k]);
    if (k < 5) {
      std::string bits(5, '0');
      bits[k] = '1';
      ASSERT_EQ(c.size(), 1u) << k;
      EXPECT_EQ(c.begin()->first, Det(bits)) << k;
      EXPECT_EQ(c.begin()->second, Cplx(k % 2 ? -1.0 : 1.0)) << k;
    } else {
      for (const auto& [d, x] : c) EXPECT_EQ(x, 0.0) << k;
    }
  }
}

// Without re-orthogonalisation the chain is that of the plain Lanczos, also without PsiBasis.
TEST(KrylovNonOrtho, MatchesPlainLanczos) {
  const FewThreads threads;
  Op H(6);
  InteractingRing(H, 6);
  const std::vector<std::pair<std::string, Cplx>> start = {{"110000", 0.8}, {"100100", 0.6}};
  for (unsigned N : {1u, 5u}) {
    TriDiagonalMatrixType M = Chain(N), R = Chain(N);
    ASSERT_EQ(LanczosTriDiagonalizeKrylovRRNonOrtho(H.O, Wave(6, start), 0.0, &M, nullptr, 0.2), 0);
    ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(6, start), 0.0, &R, 0.2), 0);
    for (unsigned k = 0; k < N; ++k) {
      EXPECT_NEAR(M.b[k], R.b[k], 1e-12) << k;
      EXPECT_NEAR(M.a[k + 1], R.a[k + 1], 1e-12) << k;
    }
  }
}

TEST(KrylovNonOrtho, RefusesEmptyChain) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  TriDiagonalMatrixType M = Chain(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(LanczosTriDiagonalizeKrylovRRNonOrtho(H.O, Wave(3, {{"100", 1.0}}), 0.0, &M, nullptr, 0.5), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Error in LanczosTriDiagonalizeKrylovRRNonOrtho: ", 0), 0u) << out;
}

}  // namespace
