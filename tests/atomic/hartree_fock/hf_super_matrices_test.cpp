// Super densities and two-electron matrices of the Hartree-Fock solver: the contracted P and Q
// against the full super matrices, F^0(1s, 1s) = 5/8 through every route, R = S D Q + Q D S, and
// the refusal of super matrices too large to hold.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/hartree_fock/super_matrices.h"
#include "atomic/radial/bspline_toolkit.h"
#include "numeric/lapack_wrappers.h"

namespace {

struct HfTables {
  HartreeFock::SlaterTableSet A, B, T;
};

HfTables MakeHfTables(const std::vector<double>& knots, unsigned d, unsigned kmax) {
  HfTables t;
  const unsigned n = d + 4;
  std::vector<double> Q;
  HartreeFock::PutBSplinesOnQuadGrid(knots, d, n, Q);
  t.A.resize(kmax + 1);
  t.B.resize(kmax + 1);
  t.T.resize(kmax + 1);
  for (unsigned k = 0; k <= kmax; ++k) {
    HartreeFock::CalcOffDiagSlaterInts(knots, Q, n, t.A[k], t.B[k], static_cast<int>(k), d);
    HartreeFock::CalcDiagSlaterInts(knots, Q, n, t.T[k], static_cast<int>(k), d);
  }
  return t;
}

double MaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

std::vector<double> DenseOverlap(const std::vector<double>& knots, unsigned d, unsigned N) {
  std::vector<double> band, S(static_cast<size_t>(N) * N, 0.0);
  HartreeFock::CreateOverlapMatrix(knots, d, band);
  for (unsigned a = 0; a < N; ++a)
    for (unsigned s = 0; s <= d && a + s < N; ++s) S[a * N + a + s] = S[(a + s) * N + a] = band[a * N + s];
  return S;
}

}  // namespace

TEST(HfSuperMatrices, ContractionEqualsFullSuperMatrix) {
  // The second grid has basis pairs far beyond the band (j > i + 2d), where the exchange
  // factorises into band products.
  const struct {
    unsigned d;
    std::vector<double> knots;
  } grids[] = {{3, {0, 0, 0, 0, 0.4, 1.0, 1.8, 3.0, 4.5, 6.5, 6.5, 6.5, 6.5}},
               {2, {0, 0, 0, 0.3, 0.7, 1.2, 1.9, 2.8, 3.9, 5.2, 6.8, 8.6, 10.7, 13, 13, 13}}};
  for (const auto& grid : grids)
  for (unsigned L : {0u, 1u, 2u}) {
    const unsigned d = grid.d;
    const std::vector<double>& knots = grid.knots;
    const unsigned N = static_cast<unsigned>(knots.size()) - d - 3;
    const HfTables t = MakeHfTables(knots, d, 4);
    std::mt19937 gen(7 + L);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> coefs(L + 1, std::vector<double>(N * N));
    for (auto& c : coefs)
      for (double& x : c) x = u(gen);
    std::vector<std::vector<unsigned>> closed{{0, 0}, {0, 1}}, open{{L, 0}};
    if (L > 0) closed.push_back({1, 1});
    std::vector<double> D1, D2;
    HartreeFock::CreateSuperDensity(coefs, closed, open, L, N, D1, D2, 0.3);
    std::vector<double> Dt(D1.size());
    for (size_t i = 0; i < Dt.size(); ++i) Dt[i] = D1[i] + D2[i];
    std::vector<double> S1, S2;
    ASSERT_TRUE(HartreeFock::CreateSuperMatrix(t.A, t.B, t.T, d, N, L, 0.7, -0.4, S1, S2));
    for (unsigned l = 0; l <= L; ++l) {
      std::vector<double> P, Q, Pref, Qref;
      HartreeFock::CreatePQSuperMatrix(l, t.A, t.B, t.T, d, 0.7, -0.4, D1, D2, N, L, P, Q);
      HartreeFock::CreateQSuperMatrix(l, S1, Dt, N, L, Pref);
      HartreeFock::CreateQSuperMatrix(l, S2, D2, N, L, Qref);
      const double sp = MaxAbs(Pref), sq = MaxAbs(Qref);
      ASSERT_GT(sp, 0.0);
      for (size_t i = 0; i < P.size(); ++i) {
        EXPECT_NEAR(P[i], Pref[i], 1e-12 * sp) << "d=" << d << " L=" << L << " l=" << l << " at " << i;
        EXPECT_NEAR(Q[i], Qref[i], 1e-12 * sq) << "d=" << d << " L=" << L << " l=" << l << " at " << i;
        EXPECT_EQ(P[i], P[(i % N) * N + i / N]);
      }
    }
  }
}

TEST(HfSuperMatrices, HydrogenDirectAndExchangeIntegrals) {
  const unsigned d = 7;
  std::vector<double> knots;
  BSpline::GenerateFisherGrid(3, 0.375, 20, 1, d, knots);
  const unsigned N = static_cast<unsigned>(knots.size()) - d - 3;
  const HfTables t = MakeHfTables(knots, d, 2);
  // Hydrogen 1s and 2p (Z = 1) by a dense generalised solve.
  std::vector<std::vector<double>> coefs(2);
  std::vector<double> Sd = DenseOverlap(knots, d, N), Lap, V;
  HartreeFock::CreateLaplacian(knots, d, Lap);
  for (int l = 0; l < 2; ++l) {
    HartreeFock::CreatePotentialMatrix(knots, d, V, 1.0, l);
    std::vector<double> H(static_cast<size_t>(N) * N, 0.0), B = Sd, w(N), work(64 * N);
    for (unsigned a = 0; a < N; ++a)
      for (unsigned s = 0; s <= d && a + s < N; ++s)
        H[a * N + a + s] = H[(a + s) * N + a] = 0.5 * Lap[a * N + s] + V[a * N + s];
    ASSERT_EQ(lapack::Dsygv(1, 'V', 'L', N, H.data(), N, B.data(), N, w.data(), work.data(), work.size()), 0);
    coefs[l] = H;  // eigenvector v at v*N (column-major view)
  }
  auto quad = [&](const std::vector<double>& M, const double* c) {
    double s = 0.0;
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j) s += c[i] * M[i * N + j] * c[j];
    return s;
  };
  const double* c1s = coefs[0].data();
  const double* c2p = coefs[1].data();
  // Closed 1s: <1s|P|1s> = 2 F0 - F0 = 5/8; open 2p alone with alpha = 1, beta = 0: <1s|Q|1s> =
  // 6 w F0(1s, 2p) = 6 w 59/243 in the infinite box (the 20-bohr box shifts it by 6e-5).
  std::vector<double> D1, D2, P, Q;
  HartreeFock::CreateSuperDensity(coefs, {{0, 0}}, {{1, 0}}, 1, N, D1, D2, 0.5);
  HartreeFock::CreatePQSuperMatrix(0, t.A, t.B, t.T, d, 1.0, 0.0, D1, D2, N, 1, P, Q);
  EXPECT_NEAR(quad(Q, c1s), 3.0 * 59.0 / 243.0, 3e-4);
  const double G1 = 112.0 / 2187.0;  // G^1(1s, 2p)
  EXPECT_NEAR(quad(P, c1s), 0.625 + 3.0 * 59.0 / 243.0 - 0.5 * G1, 3e-4);
  // Hartree and exchange matrices of the occupied 1s.
  std::vector<double> J, K, second;
  HartreeFock::CreateHartreeMatrix(0, t.A[0], t.B[0], t.T[0], d, coefs, N, {{0}}, J, second);
  HartreeFock::CreateFockMatrix(0, t.A, t.B, t.T, d, coefs, N, {{0}}, K, second);
  EXPECT_NEAR(quad(J, c1s), 0.625, 1e-9);
  EXPECT_NEAR(quad(K, c1s), 0.625, 1e-9);
  EXPECT_EQ(MaxAbs(second), 0.0);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i + d + 1; j < N; ++j) EXPECT_EQ(J[i * N + j], 0.0);
  // Exchange of 2p with the 1s: G^1 / 3 with (0 1 1; 0 0 0)^2 = 1/3.
  HartreeFock::CreateFockMatrix(1, t.A, t.B, t.T, d, coefs, N, {{0}}, K, second);
  EXPECT_NEAR(quad(K, c2p), G1 / 3.0, 1e-5);

  // R = S D Q + Q D S against the sum as defined, on the first rows.
  std::vector<double> R;
  HartreeFock::CreateRSuperMatrix(1, Q, Sd, D1, D2, N, 1, R);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < N; j += 7) {
      double ref = 0.0;
      for (unsigned m = 0; m < N; ++m)
        for (unsigned n = 0; n < N; ++n)
          ref += (Sd[i * N + m] * Q[n * N + j] + Sd[n * N + j] * Q[i * N + m]) * (D1[(m * N + n) * 2 + 1] + D2[(m * N + n) * 2 + 1]);
      EXPECT_NEAR(R[i * N + j], ref, 1e-12 * (1 + std::fabs(ref)));
    }
  // Empty shell lists give zero densities and matrices.
  HartreeFock::CreateSuperDensity(coefs, {}, {}, 1, N, D1, D2, 0.5);
  HartreeFock::CreatePQSuperMatrix(1, t.A, t.B, t.T, d, 1.0, 1.0, D1, D2, N, 1, P, Q);
  EXPECT_EQ(MaxAbs(P) + MaxAbs(Q), 0.0);
}

TEST(HfSuperMatrices, RefusesSuperMatricesTooLargeToHold) {
  const HfTables t;  // never read: the size is refused first
  std::vector<double> S1{1.0}, S2{2.0};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(HartreeFock::CreateSuperMatrix(t.A, t.B, t.T, 7, 181, 1, 1.0, 1.0, S1, S2));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("malloc fail at S1 in CreateSuperMatrix. size = ", 0), 0u) << out;
  EXPECT_TRUE(S1.empty() && S2.empty());
}
