// Occupations and spin correlations of wave functions: closed forms (a single determinant, the
// Hubbard dimer ground state, spin multiplets and their sum rule), the complex path, bosons, odd
// fermion counts, and the fast real path against the generic expectation value at several thread
// counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_density.h"
#include "wavefunction_test_util.h"

namespace {

using wftest::Det;

std::vector<double> Density(const WaveFunctionType& psi) {
  std::vector<double> occ(psi.NFermion + psi.NBoson, -1.0);
  EXPECT_EQ(CalculateDensity(occ.data(), psi), 0);
  return occ;
}

MatrixType Spin(const WaveFunctionType& psi) {
  MatrixType M;
  EXPECT_EQ(CalculateSpinCorrelationMatrix(&M, psi), 0);
  EXPECT_STREQ(M.name, "Spin Correlation Matrix.");
  EXPECT_EQ(M.complex, psi.QComplex ? 1 : 0);
  EXPECT_EQ(M.Ni, int(psi.NFermion / 2));
  EXPECT_EQ(M.Nj, int(psi.NFermion / 2));
  return M;
}

// Modes: site i is up 2i, down 2i+1.
TEST(SpinCorrelation, SingleDeterminantAndHubbardDimer) {
  WaveFunctionType one = wftest::MakeWith(4, false, {{Det(4, {0, 3}), 1.0, 0}});
  EXPECT_EQ(Density(one), (std::vector<double>{1, 0, 0, 1}));
  MatrixType M = Spin(one);
  EXPECT_EQ(M.re[0][0], 0.75);
  EXPECT_EQ(M.re[0][1], -0.25);
  EXPECT_EQ(M.re[1][0], -0.25);
  EXPECT_EQ(M.re[1][1], 0.75);
  WaveFunctionFree(&one);

  // a(|1100> + |0011>) + b(|1001> - |0110>): S0.S1 = -(3/4)(3 + 2 sqrt 2)/(4 + 2 sqrt 2).
  const double a = 0.2705980500730985, b = 0.6532814824381883;
  const double s = 0.75 * (3 + 2 * std::sqrt(2.0)) / (4 + 2 * std::sqrt(2.0));
  EXPECT_NEAR(s, 0.6401650429449553, 1e-15);
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "i psi" : "psi");
    // i psi goes through the complex evaluation; the values are those of psi.
    const double re = complex ? 0.0 : 1.0, im = complex ? 1.0 : 0.0;
    WaveFunctionType psi = wftest::MakeWith(4, complex,
                                            {{Det(4, {0, 1}), a * re, a * im},
                                             {Det(4, {2, 3}), a * re, a * im},
                                             {Det(4, {0, 3}), b * re, b * im},
                                             {Det(4, {1, 2}), -b * re, -b * im}});
    const std::vector<double> occ = Density(psi);
    for (double n : occ) EXPECT_NEAR(n, 0.5, 1e-15);
    MatrixType S = Spin(psi);
    EXPECT_NEAR(S.re[0][1], -0.6401650429449553, 1e-14);
    EXPECT_NEAR(S.re[1][0], -0.6401650429449553, 1e-14);
    EXPECT_NEAR(S.re[0][0], 0.6401650429449553, 1e-14);
    EXPECT_NEAR(S.re[1][1], 0.6401650429449553, 1e-14);
    if (complex) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(S.im[i][j], 0.0, 1e-15);
    }
    WaveFunctionFree(&psi);
  }
}

TEST(SpinCorrelation, MultipletsObeyTheTotalSpinSumRule) {
  // |up up up> and its normalised lowering S-|up up up> are S = 3/2: sum_ij <S_i.S_j> = 15/4,
  // every pair 1/4. A two-site singlet on sites 0 and 1 with site 2 up is S = 1/2: sum 3/4.
  const double r = 1 / std::sqrt(3.0);
  WaveFunctionType top = wftest::MakeWith(6, false, {{Det(6, {0, 2, 4}), 1.0, 0}});
  // The lowered state carries a global phase i (the complex evaluation).
  WaveFunctionType lowered =
      wftest::MakeWith(6, true, {{Det(6, {1, 2, 4}), 0, r}, {Det(6, {0, 3, 4}), 0, r}, {Det(6, {0, 2, 5}), 0, r}});
  const double q = 1 / std::sqrt(2.0);
  WaveFunctionType doublet = wftest::MakeWith(6, false, {{Det(6, {0, 3, 4}), q, 0}, {Det(6, {1, 2, 4}), -q, 0}});
  struct Case {
    const WaveFunctionType* psi;
    double total;
  };
  for (const Case& c : {Case{&top, 3.75}, Case{&lowered, 3.75}, Case{&doublet, 0.75}}) {
    MatrixType S = Spin(*c.psi);
    double total = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        total += S.re[i][j];
        EXPECT_NEAR(S.re[i][j], S.re[j][i], 1e-15);
      }
    EXPECT_NEAR(total, c.total, 1e-14);
    if (c.total == 3.75) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(S.re[i][i], 0.75, 1e-15);
    }
  }
  MatrixType D = Spin(doublet);
  EXPECT_NEAR(D.re[0][1], -0.75, 1e-15);  // the singlet pair
  EXPECT_NEAR(D.re[0][2], 0.0, 1e-15);
  WaveFunctionFree(&top);
  WaveFunctionFree(&lowered);
  WaveFunctionFree(&doublet);
}

TEST(Density, BosonsAndOddFermionCounts) {
  // NF 2, NB 1: weight 0.5 with boson occupation 3, weight 0.5 with occupation 0.
  WaveFunctionType psi = wftest::Make(2, false, 8, 1);
  const double c = std::sqrt(0.5);
  RealWaveFunctionAddElement(&psi, Det(2, {0}, {3}).data(), c);
  RealWaveFunctionAddElement(&psi, Det(2, {1}, {0}).data(), -c);
  const std::vector<double> occ = Density(psi);
  EXPECT_NEAR(occ[0], 0.5, 1e-15);
  EXPECT_NEAR(occ[1], 0.5, 1e-15);
  EXPECT_NEAR(occ[2], 1.5, 1e-15);
  WaveFunctionFree(&psi);

  // NF 0: only boson entries, and no spin sites.
  WaveFunctionType bosons = wftest::Make(0, true, 4, 2);
  ComplexWaveFunctionAddElement(&bosons, Det(0, {}, {2, 5}).data(), 0.6, 0.8);
  const std::vector<double> nb = Density(bosons);
  EXPECT_NEAR(nb[0], 2.0, 1e-15);
  EXPECT_NEAR(nb[1], 5.0, 1e-14);
  MatrixType none = Spin(bosons);
  EXPECT_EQ(none.Ni, 0);
  WaveFunctionFree(&bosons);

  // NF 5: two sites; the last mode belongs to none and changes nothing.
  WaveFunctionType odd = wftest::MakeWith(5, false, {{Det(5, {0, 3, 4}), 1.0, 0}});
  EXPECT_EQ(Density(odd), (std::vector<double>{1, 0, 0, 1, 1}));
  MatrixType S = Spin(odd);
  EXPECT_EQ(S.re[0][1], -0.25);
  EXPECT_EQ(S.re[1][1], 0.75);
  WaveFunctionFree(&odd);

  // 70 modes (more than a word of fermion bytes): sites 0, 1 and 34 carry the spins.
  WaveFunctionType wide = wftest::MakeWith(70, false, {{Det(70, {0, 3, 69}), 1.0, 0}});
  MatrixType W = Spin(wide);
  EXPECT_EQ(W.re[0][0], 0.75);
  EXPECT_EQ(W.re[0][1], -0.25);
  EXPECT_EQ(W.re[34][34], 0.75);
  EXPECT_EQ(W.re[1][34], 0.25);
  EXPECT_EQ(W.re[2][2], 0.0);
  WaveFunctionFree(&wide);
}

// S_i.S_j as an operator of number-operator and spin-flip strings, built independently of the
// kernel's table (products written with the standard order, strings element 0 first).
OperatorType SpinOperator(unsigned nf, unsigned i, unsigned j) {
  OperatorType O;
  InitOperator(&O);
  O.NFermion = nf;
  O.NBoson = 0;
  O.NWord = (nf + 7) / 8;
  InitOperatorFixedLength(&O, 4, 8);
  const unsigned mode[2][2] = {{2 * i, 2 * i + 1}, {2 * j, 2 * j + 1}};
  for (unsigned s = 0; s < 2; ++s)
    for (unsigned t = 0; t < 2; ++t) {
      // n_a n_b as A_b C_b A_a C_a read right to left: apply A_a, C_a, then A_b, C_b.
      const uint16_t n[4] = {uint16_t(mode[1][t]), uint16_t(0x8000u | mode[1][t]), uint16_t(mode[0][s]),
                             uint16_t(0x8000u | mode[0][s])};
      RealOperatorAddLader(&O, n, 4, s == t ? 0.25 : -0.25);
    }
  // S+_i S-_j / 2: apply A_up(j), C_dn(j), A_dn(i), C_up(i); and its mirror.
  const uint16_t flip1[4] = {uint16_t(mode[1][0]), uint16_t(0x8000u | mode[1][1]), uint16_t(mode[0][1]),
                             uint16_t(0x8000u | mode[0][0])};
  const uint16_t flip2[4] = {uint16_t(mode[1][1]), uint16_t(0x8000u | mode[1][0]), uint16_t(mode[0][0]),
                             uint16_t(0x8000u | mode[0][1])};
  RealOperatorAddLader(&O, flip1, 4, 0.5);
  RealOperatorAddLader(&O, flip2, 4, 0.5);
  return O;
}

TEST(SpinCorrelation, AgreesWithTheGenericExpectationValueAtEveryThreadCount) {
  // 7 sites, 3 up and 3 down: 1225 determinants, random coefficients (parallel path).
  const unsigned L = 7, nf = 2 * L;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  WaveFunctionType real = wftest::Make(nf, false, 12);
  WaveFunctionType cplx = wftest::Make(nf, true, 12);
  for (unsigned up = 0; up < (1u << L); ++up)
    for (unsigned dn = 0; dn < (1u << L); ++dn) {
      if (__builtin_popcount(up) != 3 || __builtin_popcount(dn) != 3) continue;
      std::vector<uint8_t> d(WaveFunctionNWord(nf, 0), 0);
      for (unsigned i = 0; i < L; ++i) {
        if (up >> i & 1u) d[(2 * i) / 8] |= uint8_t(0x80u >> ((2 * i) % 8));
        if (dn >> i & 1u) d[(2 * i + 1) / 8] |= uint8_t(0x80u >> ((2 * i + 1) % 8));
      }
      const double x = u(rng), y = u(rng);
      RealWaveFunctionAddElement(&real, d.data(), x);
      ComplexWaveFunctionAddElement(&cplx, d.data(), x, y);
    }
  ASSERT_EQ(real.N, 1225u);
  RealWaveFunctionNormalize(&real);
  ComplexWaveFunctionNormalize(&cplx);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  MatrixType R1 = Spin(real);
  MatrixType C1 = Spin(cplx);
  for (int threads : {2, 5, 8}) {
    omp_set_num_threads(threads);
    MatrixType R = Spin(real);
    for (unsigned i = 0; i < L; ++i)
      for (unsigned j = 0; j < L; ++j) EXPECT_NEAR(R.re[i][j], R1.re[i][j], 1e-14) << threads;
  }
  omp_set_num_threads(saved);
  for (unsigned i = 0; i < L; ++i)
    for (unsigned j = 0; j < L; ++j) {
      OperatorType O = SpinOperator(nf, i, j);
      double value = 0.0, re = 0.0, im = 0.0;
      PsiOperatorPsiRR(O, real, &value);
      PsiOperatorPsiRC(O, cplx, &re, &im);
      FreeOperator(&O);
      EXPECT_NEAR(R1.re[i][j], value, 1e-13);
      EXPECT_NEAR(R1.re[i][j], R1.re[j][i], 1e-13);
      EXPECT_NEAR(C1.re[i][j], re, 1e-13);
      EXPECT_NEAR(C1.im[i][j], im, 1e-13);
      EXPECT_NEAR(C1.im[i][j], 0.0, 1e-13);  // S_i.S_j is Hermitian
    }
  WaveFunctionFree(&real);
  WaveFunctionFree(&cplx);
}

}  // namespace
