// The block ground-state search and the fixed-basis solvers on models with closed-form spectra:
// the two-site Hubbard model, spinless rings (also with a flux, for the complex path), checked for
// energies, orthonormality, variance bounds and agreement of the dense and iterative paths.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/interpreter.h"
#include "host/verbosity.h"
#include "../lanczos/lanczos_fixtures.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "numeric/compact_matrix.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

uint16_t Cr(unsigned m) { return uint16_t(m | 0x8000u); }
uint16_t An(unsigned m) { return uint16_t(m); }

struct ModelOp {
  OperatorType O;
  explicit ModelOp(unsigned nf) {
    InitOperator(&O);
    O.NFermion = nf;
    O.NBoson = 0;
    O.NWord = DeterminantBytes(nf, 0);
    for (unsigned k = 1; k <= 4; ++k) InitOperatorFixedLength(&O, k, 8);
  }
  ~ModelOp() { FreeOperator(&O); }
  // value * c+_a c_b (normal ordered).
  void Hop(unsigned a, unsigned b, double re, double im = 0.0) {
    const uint16_t s[2] = {An(b), Cr(a)};
    ASSERT_EQ(OperatorAddLaderNormalOrder(&O, s, 2, re, im, QDetNotOrderedFcFaBaBc), 0);
  }
  // value * n_a n_b.
  void Density(unsigned a, unsigned b, double value) {
    const uint16_t s[4] = {An(b), Cr(b), An(a), Cr(a)};
    ASSERT_EQ(OperatorAddLaderNormalOrder(&O, s, 4, value, 0.0, QDetNotOrderedFcFaBaBc), 0);
  }
};

using lanczos_test::Occupation;

// Two sites, modes 0/1 = site 1 up/down, 2/3 = site 2 up/down.
void TwoSiteHubbard(ModelOp& H, double t, double U) {
  for (unsigned s = 0; s < 2; ++s) {
    H.Hop(s, 2 + s, -t);
    H.Hop(2 + s, s, -t);
  }
  H.Density(0, 1, U);
  H.Density(2, 3, U);
}

// Spinless ring of L sites with a flux phi through it (complex hopping when phi != 0).
void Ring(ModelOp& H, unsigned L, double phi = 0.0) {
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    const double c = std::cos(phi / L), s = std::sin(phi / L);
    H.Hop(j, i, -c, -s);
    H.Hop(i, j, -c, s);
  }
}

double Energy(const OperatorType& H, const WaveFunctionType& psi) {
  double e = 0.0;
  PsiHermitianOperatorPsi(H, psi, &e);
  return e;
}

double Variance(const OperatorType& H, const WaveFunctionType& psi) {
  WaveFunctionType h;
  EXPECT_EQ(OperatorPsi(H, psi, &h), 0);
  double re = 0.0, im = 0.0;
  WaveFunctionDotProduct(h, h, &re, &im);
  const double e = Energy(H, psi);
  return re - e * e;
}

void ExpectOrthonormal(const std::vector<WaveFunctionType>& psi, double tol) {
  for (size_t i = 0; i < psi.size(); ++i) {
    for (size_t j = 0; j < psi.size(); ++j) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[i], psi[j], &re, &im);
      EXPECT_NEAR(re, i == j ? 1.0 : 0.0, tol) << i << " " << j;
      EXPECT_NEAR(im, 0.0, tol) << i << " " << j;
    }
  }
}

// Hubbard ring of 8 sites (mode 2i site i up, 2i + 1 down), t = 1, U = 6.
void HubbardRing8(ModelOp& H) {
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * i + s, 2 * ((i + 1) % 8) + s, -1.0);
      H.Hop(2 * ((i + 1) % 8) + s, 2 * i + s, -1.0);
    }
  for (unsigned i = 0; i < 8; ++i) H.Density(2 * i, 2 * i + 1, 6.0);
}

// Four up and four down electrons on 16 modes: C(8, 4)^2 = 4900 determinants.
DeterminantRestrictionType FourUpFourDown() {
  DeterminantRestrictionType R = Occupation(16, 4);
  R.N = 2;
  R.MinOcc = {4, 4};
  R.MaxOcc = {4, 4};
  R.Mask = {{0xAA, 0xAA}, {0x55, 0x55}};
  return R;
}

std::vector<double> Search(OperatorType* H, unsigned n, const DeterminantRestrictionType& R,
                           ConvergenceSettingsType settings, std::vector<WaveFunctionType>* out = nullptr,
                           int* status = nullptr) {
  std::vector<WaveFunctionType> psi(n);
  const int s = BlockGroundState(H, n, &settings, R, DeterminantRestrictionType{}, psi.data(), settings.NBitsKey);
  if (status) *status = s;
  std::vector<double> e;
  for (const WaveFunctionType& f : psi) e.push_back(Energy(*H, f));
  if (out) *out = psi;
  return e;
}

}  // namespace

TEST(BlockGroundState, TwoSiteHubbardWholeSpectrum) {
  ModelOp H(4);
  TwoSiteHubbard(H, 1.0, 4.0);
  const double exact[6] = {-0.8284271247461903, 0, 0, 0, 4, 4.82842712474619};
  for (unsigned border : {1513u, 1u}) {
    SCOPED_TRACE(border);
    ConvergenceSettingsType s = InitConvergenceSettings();
    s.DenseBorder = border;
    std::vector<WaveFunctionType> psi;
    int status = -1;
    const std::vector<double> e = Search(&H.O, 6, Occupation(4, 2), s, &psi, &status);
    EXPECT_EQ(status, 0);
    for (unsigned i = 0; i < 6; ++i) EXPECT_NEAR(e[i], exact[i], 1e-12) << i;
    ExpectOrthonormal(psi, 1e-12);
  }
  // The search leaves H's constant term as it found it (a zero one added).
  ASSERT_GE(H.O.l[0].NAloc, 1u);
  EXPECT_EQ(H.O.l[0].VRe[0], 0.0);
}

TEST(BlockGroundState, SpinlessRingDenseAndIterativeAgree) {
  // Six sites, three particles: the three lowest band levels -2, -1, -1 sum to -4.
  ModelOp H(6);
  Ring(H, 6);
  ConvergenceSettingsType dense = InitConvergenceSettings();
  const std::vector<double> ed = Search(&H.O, 1, Occupation(6, 3), dense);
  EXPECT_NEAR(ed[0], -4.0, 1e-12);

  // Ten sites, five particles (252 determinants), four states, also with a flux (complex twin).
  for (double phi : {0.0, 0.7}) {
    SCOPED_TRACE(phi);
    ModelOp R(10);
    Ring(R, 10, phi);
    ConvergenceSettingsType a = InitConvergenceSettings();
    ConvergenceSettingsType b = a;
    b.DenseBorder = 1;
    ConvergenceSettingsType c = b;
    c.ShiftScheme = "None";
    ConvergenceSettingsType d = b;
    d.ShiftScheme = "Automatic";
    std::vector<WaveFunctionType> psi;
    const std::vector<double> e1 = Search(&R.O, 4, Occupation(10, 5), a);
    const std::vector<double> e2 = Search(&R.O, 4, Occupation(10, 5), b, &psi);
    const std::vector<double> e3 = Search(&R.O, 4, Occupation(10, 5), c);
    const std::vector<double> e4 = Search(&R.O, 4, Occupation(10, 5), d);
    for (unsigned i = 0; i < 4; ++i) {
      EXPECT_NEAR(e1[i], e2[i], 1e-10) << i;
      EXPECT_NEAR(e1[i], e3[i], 1e-10) << i;
      EXPECT_NEAR(e1[i], e4[i], 1e-10) << i;
    }
    ExpectOrthonormal(psi, 1e-10);
    // Free fermions: the ground state fills the five lowest levels -2 cos(2 pi m / 10 + phi / 10).
    std::vector<double> levels;
    for (int m = 0; m < 10; ++m) levels.push_back(-2.0 * std::cos(2.0 * M_PI * m / 10.0 + phi / 10.0));
    std::sort(levels.begin(), levels.end());
    double e0 = 0.0;
    for (int m = 0; m < 5; ++m) e0 += levels[m];
    EXPECT_NEAR(e1[0], e0, 1e-10);
    // The variance bounds the distance to the nearest eigenvalue.
    const double var = Variance(R.O, psi[0]);
    EXPECT_LE(std::fabs(e2[0] - e0), std::sqrt(std::fabs(var)) + 1e-12);
  }
}

TEST(BlockGroundState, ReturnedStatesPassAnAbsoluteTestAndAreReported) {
  // Spinless ring of 12 sites, 6 fermions (924 determinants), 3 states from one determinant: the
  // basis grows over several loops past a low dense border. A constant of 500 must not loosen the
  // test (it scales with the spread of H, not with E^2). The last line reports the variances of the
  // states returned, each below the test, and they are the variances of those states.
  for (double constant : {0.0, 500.0}) {
    SCOPED_TRACE(constant);
    ModelOp H(12);
    Ring(H, 12);
    if (constant != 0.0) {
      ASSERT_EQ(RealOperatorAddLader(&H.O, nullptr, 0, constant), 0);
    }
    ConvergenceSettingsType s = InitConvergenceSettings();
    s.DenseBorder = 40;
    std::vector<WaveFunctionType> psi(3);
    const uint8_t det[2] = {0xFC, 0x00};  // sites 0 .. 5 occupied
    psi[0].NFermion = 12;
    psi[0].NBitsKey = 8;
    ASSERT_EQ(WaveFunctionInit(&psi[0]), 0);
    ASSERT_EQ(RealWaveFunctionAddElement(&psi[0], det, 1.0), 0);
    // Two more start functions on the same determinant would be dependent: the images give them.
    WaveFunctionType grown;
    ASSERT_EQ(OperatorPsi(H.O, psi[0], &grown), 0);
    ASSERT_EQ(WaveFunctionAddUnionBasis(&grown, psi[0]), 0);
    WaveFunctionFree(&psi[0]);
    psi[0] = grown;
    for (unsigned i = 1; i < 3; ++i) ASSERT_EQ(WaveFunctionInitCopyBasis(&psi[i], psi[0]), 0);
    for (uint32_t e = 1; e <= psi[0].N; ++e) {
      WaveFunctionRe(psi[1], e) = std::sin(1.0 + e);
      WaveFunctionRe(psi[2], e) = std::cos(0.3 * e * e);
    }
    for (unsigned i = 0; i < 3; ++i) {
      RealWaveFunctionOrthogonalizeSameBasis(&psi[i], psi.data(), i);
      WaveFunctionNormalize(&psi[i]);
    }
    const uint32_t saved = GlobalVerbosity;
    GlobalVerbosity = 0x2;
    testing::internal::CaptureStdout();
    const int status = BlockGroundState(&H.O, 3, &s, DeterminantRestrictionType{}, DeterminantRestrictionType{},
                                        psi.data(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    GlobalVerbosity = saved;
    EXPECT_EQ(status, 0);
    const size_t at = out.rfind("Returned 3 states with variances");
    ASSERT_NE(at, std::string::npos) << out;
    double v[3] = {-1, -1, -1}, test = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Returned 3 states with variances %lf %lf %lf (test %lf)", &v[0], &v[1],
                          &v[2], &test),
              4);
    // Free fermions: the lowest sums of 6 of the levels -2 cos(2 pi m / 12).
    std::vector<double> sums;
    for (unsigned mask = 0; mask < 4096u; ++mask) {
      if (__builtin_popcount(mask) != 6) continue;
      double e = constant;
      for (int m = 0; m < 12; ++m)
        if (mask & (1u << m)) e += -2.0 * std::cos(2.0 * M_PI * m / 12.0);
      sums.push_back(e);
    }
    std::sort(sums.begin(), sums.end());
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_LE(v[i], test) << i;
      // |H psi - E psi|^2 of the state returned (the printed value has two digits; below the test
      // the rounding of two different applications of H).
      WaveFunctionType h;
      ASSERT_EQ(OperatorPsi(H.O, psi[i], &h), 0);
      const double e = Energy(H.O, psi[i]);
      WaveFunctionAddMultipliedConserveBasis(&h, psi[i], -e);
      double re = 0.0, im = 0.0;
      WaveFunctionDotProductSameBasis(h, h, &re, &im);
      WaveFunctionFree(&h);
      EXPECT_LE(re, 1.06 * v[i] + 0.01 * test) << i;
      EXPECT_NEAR(e, sums[i], 1e-10) << i;
    }
    for (unsigned i = 0; i < 3; ++i) WaveFunctionFree(&psi[i]);
  }
}

TEST(BlockGroundState, CompleteStartBeyondTwentyFourModesWhenTheRestrictionIsSmall) {
  // 26 sites, 5 particles: every one of the C(26, 5) determinants is a start determinant (a sample
  // grown once by H would hold a few thousand), and the ground state fills the levels 0, +-1 and +-2.
  ModelOp H(26);
  Ring(H, 26);
  std::vector<WaveFunctionType> start(1);
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, Occupation(26, 5), start.data(), 8), 0);
  EXPECT_EQ(start[0].N, 65780u);
  WaveFunctionFree(&start[0]);
  const std::vector<double> e = Search(&H.O, 1, Occupation(26, 5), InitConvergenceSettings());
  EXPECT_NEAR(e[0], -2.0 - 4.0 * std::cos(2.0 * M_PI / 26.0) - 4.0 * std::cos(4.0 * M_PI / 26.0), 1e-10);
  // 30 modes with 15 particles allow C(30, 15) = 155117520 determinants: a sampled start.
  ModelOp W(30);
  Ring(W, 30);
  ASSERT_EQ(CreateStartingFunctions(W.O, 1, Occupation(30, 15), start.data(), 8), 0);
  EXPECT_GT(start[0].N, 0u);
  EXPECT_LT(start[0].N, 200000u);
  WaveFunctionFree(&start[0]);
}

TEST(BlockGroundState, KeptMatrixTestAgreesWithTheImages) {
  // Hubbard ring of 8 sites, U = 6, 4 + 4 electrons: the complete start basis (4900 determinants)
  // is closed under H, so the test of every loop runs through the kept matrix. Without a matrix
  // budget the images are made: the same energies, and the same first test.
  ModelOp H(16);
  HubbardRing8(H);
  const DeterminantRestrictionType R = FourUpFourDown();
  auto run = [&](double budget, std::vector<std::string>* sizes) {
    ConvergenceSettingsType s = InitConvergenceSettings();
    s.SparseMatrixMemory = budget;
    s.Epsilon = 1e-5;  // a coarser truncation: the basis shrinks and grows again between loops
    std::srand(7);  // the same random start functions for both runs
    const uint32_t saved = GlobalVerbosity;
    GlobalVerbosity = 0x100;
    testing::internal::CaptureStdout();
    std::vector<WaveFunctionType> psi;
    int status = -1;
    const std::vector<double> e = Search(&H.O, 2, R, s, &psi, &status);
    const std::string out = testing::internal::GetCapturedStdout();
    GlobalVerbosity = saved;
    EXPECT_EQ(status, 0);
    for (size_t at = out.find("Number of determinants in basis"); at != std::string::npos;
         at = out.find("Number of determinants in basis", at + 1))
      sizes->push_back(out.substr(at, out.find('\n', at) - at));
    return e;
  };
  std::vector<std::string> kept, made;
  const std::vector<double> a = run(-1.0, &kept);
  const std::vector<double> b = run(0.0, &made);
  ASSERT_EQ(a.size(), 2u);
  // Two searches with truncation: the energies agree to what the variance test settles.
  for (unsigned i = 0; i < 2; ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
  // The random start on the whole basis is solved before the first test; that test sees the same
  // basis on both ways, its images within the whole basis.
  ASSERT_GE(kept.size(), 1u);
  ASSERT_GE(made.size(), 1u);
  EXPECT_NE(kept[0].find("(and basis of H psi 4900)"), std::string::npos) << kept[0];
  EXPECT_EQ(kept[0], made[0]);
}

TEST(BlockGroundState, KeptMatrixTestIsTheTestOfTheImages) {
  // The test through the kept matrix against the images the search would make: on the whole basis
  // (images given back too) and on the part a coarse truncation leaves (only some determinants
  // reached again).
  ModelOp H(16);
  HubbardRing8(H);
  const DeterminantRestrictionType R = FourUpFourDown();
  ConvergenceSettingsType settings = InitConvergenceSettings();
  KrylovMatrixCarryScope scope;
  std::vector<WaveFunctionType> psi(2), images(2);
  ASSERT_EQ(CreateStartingFunctions(H.O, 2, R, psi.data(), 8), 0);
  ASSERT_EQ(psi[0].N, 4900u);
  for (double cut : {0.0, 0.02}) {
    SCOPED_TRACE(cut);
    if (cut > 0.0) RealBlockWaveFunctionTruncateBasis(psi.data(), 2, cut);
    std::vector<WaveFunctionType> reference(2);
    ASSERT_EQ(BlockOperatorPsiSerialRestricted(H.O, psi.data(), reference.data(), 2, R), 0);
    double E[2], HH[2];
    uint32_t reached = 0;
    ASSERT_EQ(CarriedMatrixVarianceTest(&H.O, psi.data(), 2, 4900, &settings, E, HH, &reached,
                                        cut == 0.0 ? images.data() : nullptr), 0);
    EXPECT_EQ(reached, reference[0].N);
    if (cut > 0.0) {
      EXPECT_LT(reached, 4900u);
    }
    for (unsigned i = 0; i < 2; ++i) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[i], reference[i], &re, &im);
      EXPECT_NEAR(E[i], re, 1e-12 * std::fabs(re) + 1e-14);
      WaveFunctionDotProduct(reference[i], reference[i], &re, &im);
      EXPECT_NEAR(HH[i], re, 1e-12 * re);
    }
    if (cut == 0.0) {
      // The images on the whole basis: coefficient by coefficient those of the reference.
      ASSERT_EQ(images[0].N, 4900u);
      for (unsigned i = 0; i < 2; ++i)
        for (uint32_t e = 1; e <= images[0].N; ++e) {
          const uint32_t r = GetDeterminantIndex(reference[0], WaveFunctionDet(images[0], e));
          ASSERT_NE(r, 0u);
          ASSERT_NEAR(WaveFunctionRe(images[i], e), WaveFunctionRe(reference[i], r), 1e-13);
        }
      for (unsigned i = 1; i < 2; ++i) WaveFunctionFreeValues(&images[i]);
      WaveFunctionFree(&images[0]);
    }
    for (unsigned i = 1; i < 2; ++i) WaveFunctionFreeValues(&reference[i]);
    WaveFunctionFree(&reference[0]);
  }
  // A basis outside the kept matrix's (another restriction) is refused.
  DeterminantRestrictionType other = FourUpFourDown();
  other.MinOcc = {3, 5};
  other.MaxOcc = {3, 5};
  std::vector<WaveFunctionType> foreign(1);
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, other, foreign.data(), 8), 0);
  double E[1], HH[1];
  uint32_t reached = 0;
  EXPECT_EQ(CarriedMatrixVarianceTest(&H.O, foreign.data(), 1, 4900, &settings, E, HH, &reached, nullptr), 1);
  WaveFunctionFree(&foreign[0]);
  for (unsigned i = 1; i < 2; ++i) WaveFunctionFreeValues(&psi[i]);
  WaveFunctionFree(&psi[0]);
}

TEST(FixedBasis, DenseBorderIsInclusiveAndFewStatesComeBackZero) {
  // Two particles in two spinless modes: one determinant, three states asked.
  ModelOp H(2);
  H.Hop(0, 0, 1.5);
  H.Hop(1, 1, 0.5);
  WaveFunctionType psi[3];
  ConvergenceSettingsType s = InitConvergenceSettings();
  ASSERT_EQ(CreateStartingFunctions(H.O, 3, Occupation(2, 2), psi, 8), 0);
  ASSERT_EQ(psi[0].N, 1u);
  s.DenseBorder = 1;  // exactly at the border: dense
  ASSERT_EQ(BlockLanczosGroundStateConserveBasis(&H.O, psi, 3, &s), 0);
  EXPECT_NEAR(std::fabs(WaveFunctionRe(psi[0], 1)), 1.0, 1e-15);
  EXPECT_EQ(WaveFunctionRe(psi[1], 1), 0.0);
  EXPECT_EQ(WaveFunctionRe(psi[2], 1), 0.0);
}

TEST(FixedBasis, KrylovRefusesBadSizes) {
  ModelOp H(6);
  Ring(H, 6);
  std::vector<WaveFunctionType> psi(1);
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, Occupation(6, 3), psi.data(), 8), 0);
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = 1;
  s.NKrylovStart = 600;
  EXPECT_EQ(BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), 1, &s), 1);
}

TEST(FixedBasis, DeflationTest) {
  CompactMatrixType T;
  T.Ni = T.Nj = 4;
  ASSERT_EQ(InitCompactMatrix(&T), 0);
  T.RealData()[0] = 2.0;  // T(0,0)
  T.RealData()[5] = 1.0;  // T(1,1)
  // tot = 2^-511 + 4 + 1 at level 2.
  EXPECT_EQ(TimeToDeflateInBlockLanczosKrylov(1e-2, 1e-6, 2, 1, &T, 1), 0);
  EXPECT_EQ(TimeToDeflateInBlockLanczosKrylov(2e-3, 1e-6, 2, 1, &T, 1), 1);
  // Level 0 of a later restart: only a numerically zero vector is dropped.
  EXPECT_EQ(TimeToDeflateInBlockLanczosKrylov(1e-160, 1e-6, 0, 1, &T, 2), 1);
  EXPECT_EQ(TimeToDeflateInBlockLanczosKrylov(1e-4, 1e-6, 0, 1, &T, 1), 0);
  EXPECT_EQ(TimeToDeflateInBlockLanczosKrylov(1e-100, 1e-6, 0, 1, &T, 1), 1);
  EXPECT_EQ(TimeToDeflateInBlockLanczosKrylov(1e-100, 1e-6, 0, 1, &T, 2), 0);
}

TEST(FixedBasis, CompSortPair2) {
  const double a = 1.0, b = 2.0;
  EXPECT_EQ(CompSortPair2(&a, &b), -1);
  EXPECT_EQ(CompSortPair2(&b, &a), 1);
  EXPECT_EQ(CompSortPair2(&a, &a), -1);
}

TEST(RayleighRitz, NonOrthogonalPairSpanningTwoLevels) {
  // One particle in two modes: H = [[a, b], [b, c]] on the determinants |10> and |01>.
  const double a = 0.3, b = -0.7, c = 1.1;
  ModelOp H(2);
  H.Hop(0, 0, a);
  H.Hop(1, 1, c);
  H.Hop(0, 1, b);
  H.Hop(1, 0, b);
  WaveFunctionType f[1];
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, Occupation(2, 1), f, 8), 0);
  ASSERT_EQ(f[0].N, 2u);
  std::vector<WaveFunctionType> basis(2);
  basis[0] = f[0];
  ASSERT_EQ(WaveFunctionInitCopyBasis(&basis[1], f[0]), 0);
  // basis 0: the first determinant; basis 1: both with weights 1 and 2 (not orthogonal to 0).
  WaveFunctionRe(basis[0], 1) = 1.0;
  WaveFunctionRe(basis[0], 2) = 0.0;
  WaveFunctionRe(basis[1], 1) = 1.0;
  WaveFunctionRe(basis[1], 2) = 2.0;
  CompactMatrixType vectors;
  std::vector<double> values;
  CalculateEigensystemOnBasis(basis, H.O, vectors, values);
  ASSERT_EQ(values.size(), 2u);
  // The matrix in the determinant order of the basis.
  const double e1 = (a + c) / 2 - std::sqrt((a - c) * (a - c) / 4 + b * b);
  const double e2 = (a + c) / 2 + std::sqrt((a - c) * (a - c) / 4 + b * b);
  EXPECT_NEAR(values[0], e1, 1e-12);
  EXPECT_NEAR(values[1], e2, 1e-12);
  ASSERT_EQ(vectors.Ni, 2u);
  ASSERT_EQ(vectors.Nj, 2u);
  for (unsigned i = 0; i < 2; ++i) {
    // x = sum_j vectors(i, j) basis_j is a normalised eigenvector of H.
    WaveFunctionType x;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&x, f[0]), 0);
    for (unsigned e = 1; e <= 2; ++e)
      WaveFunctionRe(x, e) = vectors.Re(i, 0) * WaveFunctionRe(basis[0], e) + vectors.Re(i, 1) * WaveFunctionRe(basis[1], e);
    EXPECT_NEAR(RealWaveFunctionCalculateNorm(x), 1.0, 1e-12);
    EXPECT_NEAR(Energy(H.O, x), values[i], 1e-12);
    EXPECT_NEAR(Variance(H.O, x), 0.0, 1e-12);
  }
}

// The search's loop limit set for one test and put back after it.
struct LoopLimitScope {
  explicit LoopLimitScope(unsigned limit) { BlockGroundStateLoopLimit = limit; }
  ~LoopLimitScope() { BlockGroundStateLoopLimit = saved; }
  unsigned saved = BlockGroundStateLoopLimit;
};

TEST(BlockGroundState, LoopLimitIsReportedWithTheVariancesOfTheStatesReturned) {
  // A search stopped at its loop limit: the spinless 12-site ring with 6 fermions from two
  // determinants, which needs more than two loops to converge (its basis still grows in loop 2).
  // The script gets the error text, a warning through the warning path, and the last line gives
  // the variances of the states it gets, at least one above the test.
  const LoopLimitScope limit(2);
  const char* chunk = R"(
    Verbosity(0x2)
    local terms = {}
    for i = 0, 11 do
      local j = (i + 1) % 12
      terms[#terms + 1] = {i, -j, -1.0}
      terms[#terms + 1] = {j, -i, -1.0}
    end
    local H = NewOperator(12, 0, terms)
    local a = NewWavefunction(12, 0, {{"111111000000", 1}})
    local b = NewWavefunction(12, 0, {{"101011100100", 1}})
    Eigensystem(H, {a, b})
    Verbosity(0)
    for _, psi in ipairs({a, b}) do
      local h = H * psi
      local e = psi * h
      h = h - e * psi
      print(string.format("measured %.17g", h * h))
    end
  )";
  lua_State* L = korvan::OpenInterpreter();
  ASSERT_NE(L, nullptr);
  testing::internal::CaptureStdout();
  const bool ran = luaL_loadstring(L, chunk) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string error = ran ? "" : lua_tostring(L, -1);
  lua_close(L);
  ASSERT_TRUE(ran) << error << "\n" << out;
  EXPECT_NE(out.find("\n\n\nError in BlockGroundState: Reached maximum number of Loops. The algorithm did NOT "
                     "converge!\n\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("warning: [string \""), std::string::npos) << out;
  EXPECT_NE(out.find("Eigensystem: the 2 states did not converge"), std::string::npos) << out;
  // ... and says where the variances are and what lets the search converge.
  EXPECT_NE(out.find("did not converge; the states are delivered as far as the search got (the \"Returned\" line of "
                     "verbosity 0x2 gives their variances; a larger NKrylovMax, fewer states or a tighter restriction "
                     "let it converge)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Outer loop   2"), std::string::npos) << out;
  const size_t at = out.rfind("Returned 2 states with variances");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(at, out.find("warning: ")) << out;
  double v[2] = {-1, -1}, test = -1;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "Returned 2 states with variances %lf %lf (test %lf)", &v[0], &v[1], &test),
            3);
  EXPECT_GT(std::max(v[0], v[1]), test);
  size_t from = 0;
  for (unsigned i = 0; i < 2; ++i) {
    from = out.find("measured ", from);
    ASSERT_NE(from, std::string::npos) << out;
    const double measured = std::strtod(out.c_str() + from + 9, nullptr);
    from += 9;
    // The printed value has two digits.
    EXPECT_NEAR(measured, v[i], 0.06 * v[i] + 0.01 * test) << i;
  }
}

namespace {

// The search run with its outer-loop lines captured: the variance each loop measured (the states'
// of the loop before its solve, the last of them), and the loops run (the last one, which ends the
// search, prints no line).
struct TracedSearch {
  int status = -1;
  std::vector<double> variances;
  unsigned loops = 0;
};
TracedSearch RunTraced(OperatorType* H, unsigned n, ConvergenceSettingsType settings,
                       const DeterminantRestrictionType& R, WaveFunctionType* psi, unsigned nBitsKey) {
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x2;
  testing::internal::CaptureStdout();
  TracedSearch t;
  t.status = BlockGroundState(H, n, &settings, R, DeterminantRestrictionType{}, psi, nBitsKey);
  const std::string out = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  // With a restriction the search runs once within it and once from its states: the lines of the
  // second start again at loop 1, and only they are kept.
  for (size_t at = out.find("Outer loop"); at != std::string::npos; at = out.find("Outer loop", at + 1)) {
    int loop = 0;
    unsigned a = 0, b = 0;
    double v = 0.0;
    if (std::sscanf(out.c_str() + at, "Outer loop %d, Number of Determinants: %u %u last variance %lf", &loop, &a, &b,
                    &v) != 4)
      continue;
    if (loop == 1) t.variances.clear();
    t.variances.push_back(v);
  }
  t.loops = unsigned(t.variances.size()) + 1;
  return t;
}

// Hubbard ring of 8 sites, U = 6, on nf >= 16 modes: active mode a (2i site i up, 2i + 1 down) at
// mode pos(a); the restriction of four up and four down electrons, and when fixed is not empty one
// group holding the other modes full or empty.
template <class Pos>
void HubbardRing8At(ModelOp& H, Pos pos) {
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(pos(2 * i + s), pos(2 * ((i + 1) % 8) + s), -1.0);
      H.Hop(pos(2 * ((i + 1) % 8) + s), pos(2 * i + s), -1.0);
    }
  for (unsigned i = 0; i < 8; ++i) H.Density(pos(2 * i), pos(2 * i + 1), 6.0);
}

template <class Pos>
DeterminantRestrictionType FourUpFourDownAt(unsigned nf, Pos pos, bool inertFull) {
  DeterminantRestrictionType R = Occupation(nf, 4);
  std::vector<uint8_t> up(R.NWord, 0), down(R.NWord, 0), inert(R.NWord, 0);
  auto set = [](std::vector<uint8_t>& m, unsigned k) { m[k / 8] |= uint8_t(0x80u >> (k % 8)); };
  std::vector<bool> active(nf, false);
  for (unsigned a = 0; a < 16; ++a) {
    set(a % 2 == 0 ? up : down, pos(a));
    active[pos(a)] = true;
  }
  unsigned count = 0;
  for (unsigned k = 0; k < nf; ++k)
    if (!active[k]) {
      set(inert, k);
      ++count;
    }
  R.N = count > 0 ? 3 : 2;
  R.MinOcc = {4, 4};
  R.MaxOcc = {4, 4};
  R.Mask = {up, down};
  if (count > 0) {
    R.MinOcc.push_back(inertFull ? count : 0);
    R.MaxOcc.push_back(inertFull ? count : 0);
    R.Mask.push_back(inert);
  }
  return R;
}

}  // namespace

TEST(BlockGroundState, TruncatedGroundStateGrowsBackWithoutGettingWorse) {
  // The ground state of the Hubbard ring with its coefficients below 1e-3 dropped (a part of the
  // space, variance 0.07): its images reach more than 1.25 times its basis. A step without a solve
  // would take it to a variance of about a hundredth of the squared spread of H (1.9 here); every
  // loop must instead lower the variance, and the search ends with the ground state.
  ModelOp H(16);
  HubbardRing8(H);
  ConvergenceSettingsType tight = InitConvergenceSettings();
  tight.Zero = 1e-12;
  std::vector<WaveFunctionType> ground;
  const double exact = Search(&H.O, 1, FourUpFourDown(), tight, &ground)[0];
  RealBlockWaveFunctionTruncateBasis(ground.data(), 1, 1e-3);
  RealWaveFunctionNormalize(&ground[0]);
  ASSERT_LT(ground[0].N, 4000u);
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = 40;
  const TracedSearch t = RunTraced(&H.O, 1, s, DeterminantRestrictionType{}, ground.data(), 0);
  EXPECT_EQ(t.status, 0);
  ASSERT_GE(t.variances.size(), 1u);
  EXPECT_GT(t.variances[0], 1e-2);
  for (size_t i = 1; i < t.variances.size(); ++i) EXPECT_LT(t.variances[i], t.variances[i - 1]) << i;
  EXPECT_LE(t.loops, 6u);
  EXPECT_NEAR(Energy(H.O, ground[0]), exact, 1e-10);
  WaveFunctionFree(&ground[0]);
}

TEST(BlockGroundState, InertModesLeaveEnergyAndLoopsAsTheyAre) {
  // The Hubbard ring with modes that no term touches, held full or empty by the restriction,
  // before, between and after its modes (up to 32 modes in all): the energy of the ring alone to
  // 1e-10 and as many loops, give or take one, from the complete start and from a sampled one (the
  // complete start lowered below the ring's 4900 determinants).
  struct Layout {
    unsigned count;
    const char* where;
    bool full;
  };
  const Layout layouts[] = {{0, "after", true}, {6, "before", true}, {8, "between", false}, {16, "after", true}};
  struct MostGuard {
    uint64_t saved = BlockGroundStateCompleteStartMost;
    ~MostGuard() { BlockGroundStateCompleteStartMost = saved; }
  } guard;
  for (const uint64_t most : {uint64_t(1) << 24, uint64_t(1000)}) {
    BlockGroundStateCompleteStartMost = most;
    double reference = 0.0;
    unsigned referenceLoops = 0;
    for (const Layout& l : layouts) {
      SCOPED_TRACE(std::string(l.where) + " " + std::to_string(l.count) + (l.full ? " full" : " empty") +
                   (most < 4900 ? ", sampled start" : ", complete start"));
      const unsigned nf = 16 + l.count;
      const std::string where = l.where;
      auto pos = [&](unsigned a) {
        if (where == "before") return a + l.count;
        if (where == "between") return a < 8 ? a : a + l.count;
        return a;
      };
      ModelOp H(nf);
      HubbardRing8At(H, pos);
      std::vector<WaveFunctionType> psi(1);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.NBitsKey = 8;
      const TracedSearch t = RunTraced(&H.O, 1, s, FourUpFourDownAt(nf, pos, l.full), psi.data(), s.NBitsKey);
      EXPECT_EQ(t.status, 0);
      const double e = Energy(H.O, psi[0]);
      if (l.count == 0) {
        reference = e;
        referenceLoops = t.loops;
      } else {
        EXPECT_NEAR(e, reference, 1e-10);
        EXPECT_LE(t.loops, referenceLoops + 1);
        EXPECT_GE(t.loops + 1, referenceLoops);
      }
      WaveFunctionFree(&psi[0]);
    }
  }
}

TEST(BlockGroundState, GaugePhaseLeavesEnergiesAndLoopsAsTheyAre) {
  // The Hubbard ring of 8 sites with the modes of one site carrying a phase (c_3 -> e^(i theta) c_3):
  // a complex H of the real ring's spectrum. The random start on the whole space of 4900
  // determinants is solved there at once, as for the real ring, rather than tested first (the
  // test would form H psi of random functions on the whole space only to fail): the same energies
  // to 1e-10 and the same loops.
  const double phases[] = {0.0, 0.7, 2.1, 3.14159};
  for (const unsigned n : {1u, 3u}) {
    std::vector<double> reference;
    unsigned referenceLoops = 0;
    for (const double theta : phases) {
      SCOPED_TRACE("phase " + std::to_string(theta) + ", " + std::to_string(n) + " states");
      ModelOp H(16);
      for (unsigned i = 0; i < 8; ++i) {
        const unsigned j = (i + 1) % 8;
        // c+_i c_j carries e^(i (theta_j - theta_i)), theta nonzero on site 3 only.
        const double t = (j == 3 ? theta : 0.0) - (i == 3 ? theta : 0.0);
        for (unsigned s = 0; s < 2; ++s) {
          H.Hop(2 * i + s, 2 * j + s, -std::cos(t), -std::sin(t));
          H.Hop(2 * j + s, 2 * i + s, -std::cos(t), std::sin(t));
        }
      }
      for (unsigned i = 0; i < 8; ++i) H.Density(2 * i, 2 * i + 1, 6.0);
      EXPECT_EQ(H.O.QComplex != 0, theta != 0.0);
      std::vector<WaveFunctionType> psi(n);
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.NBitsKey = 8;
      const TracedSearch t = RunTraced(&H.O, n, s, FourUpFourDown(), psi.data(), s.NBitsKey);
      ASSERT_EQ(t.status, 0);
      std::vector<double> e;
      for (const WaveFunctionType& f : psi) e.push_back(Energy(H.O, f));
      ExpectOrthonormal(psi, 1e-12);
      if (reference.empty()) {
        reference = e;
        referenceLoops = t.loops;
      } else {
        for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(e[k], reference[k], 1e-10) << "state " << k;
        EXPECT_EQ(t.loops, referenceLoops);
      }
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
  }
}

namespace {

// A shell of `shell` modes and `baths` bath shells of as many modes each, mode k of part p (part 0
// the shell) at place(p, k): bath level b_p on every mode of bath p, a hybridisation V_k between
// shell mode k and mode k of every bath, shell levels, and with `interacting` density-density and
// pair-hopping terms within the shell (real, Hermitian). Every term moves electrons between modes
// of one group of all the modes: the space of N electrons is one ranked space. oneBody receives the
// one-particle matrix of the terms without interaction.
struct ShellAndBaths {
  unsigned shell, baths;
  bool interacting;
  bool interleaved;  // the parts' modes interleaved (k * (baths + 1) + p) instead of one after the other
  unsigned Modes() const { return shell * (baths + 1); }
  unsigned Place(unsigned p, unsigned k) const { return interleaved ? k * (baths + 1) + p : p * shell + k; }
  void Build(ModelOp& H, std::vector<double>* oneBody) const {
    const unsigned nf = Modes();
    oneBody->assign(size_t(nf) * nf, 0.0);
    auto hop = [&](unsigned a, unsigned b, double v) {
      H.Hop(a, b, v);
      (*oneBody)[size_t(a) * nf + b] += v;
    };
    for (unsigned k = 0; k < shell; ++k) hop(Place(0, k), Place(0, k), -1.0 + 0.3 * k);
    for (unsigned p = 1; p <= baths; ++p) {
      const double level = -1.5 + 3.0 * (p - 1) / std::max(1u, baths - 1) + 0.05 * p;
      for (unsigned k = 0; k < shell; ++k) {
        const double v = 0.4 + 0.1 * k + 0.05 * p;
        hop(Place(p, k), Place(p, k), level + 0.02 * k);
        hop(Place(0, k), Place(p, k), v);
        hop(Place(p, k), Place(0, k), v);
      }
    }
    for (unsigned k = 0; k + 1 < shell; ++k) {
      hop(Place(0, k), Place(0, k + 1), 0.2);
      hop(Place(0, k + 1), Place(0, k), 0.2);
    }
    if (!interacting) return;
    for (unsigned a = 0; a < shell; ++a)
      for (unsigned b = a + 1; b < shell; ++b) H.Density(Place(0, a), Place(0, b), 1.0 + 0.25 * ((a + b) % 3));
    // Pair hopping c+_a c+_b c_c c_d and its conjugate.
    for (unsigned a = 0; a + 3 < shell; ++a) {
      const unsigned s[4] = {Place(0, a), Place(0, a + 1), Place(0, a + 2), Place(0, a + 3)};
      const uint16_t t[4] = {An(s[3]), An(s[2]), Cr(s[1]), Cr(s[0])};
      const uint16_t c[4] = {An(s[0]), An(s[1]), Cr(s[2]), Cr(s[3])};
      ASSERT_EQ(OperatorAddLaderNormalOrder(&H.O, t, 4, 0.35, 0.0, QDetNotOrderedFcFaBaBc), 0);
      ASSERT_EQ(OperatorAddLaderNormalOrder(&H.O, c, 4, 0.35, 0.0, QDetNotOrderedFcFaBaBc), 0);
    }
  }
};

// The sum of the `electrons` lowest eigenvalues of the one-particle matrix h (nf x nf).
double FreeFermionEnergy(const std::vector<double>& h, unsigned nf, unsigned electrons) {
  CompactMatrixType A, V;
  A.Ni = nf;
  A.Nj = nf;
  A.QComplex = 0;
  EXPECT_EQ(InitCompactMatrix(&A), 0);
  for (unsigned i = 0; i < nf; ++i)
    for (unsigned j = 0; j < nf; ++j) A.Re(i, j) = h[size_t(i) * nf + j];
  std::vector<double> w(nf);
  EXPECT_EQ(CompactMatrixEigensystem(&A, &V, w.data()), 0);
  std::sort(w.begin(), w.end());
  double e = 0.0;
  for (unsigned k = 0; k < electrons; ++k) e += w[k];
  return e;
}

// The search with its report lines at verbosity 0x102 captured.
std::string SearchCaptured(OperatorType* H, unsigned n, const DeterminantRestrictionType& R,
                           ConvergenceSettingsType settings, std::vector<WaveFunctionType>* psi, int* status) {
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x102;
  testing::internal::CaptureStdout();
  psi->assign(n, WaveFunctionType());
  *status = BlockGroundState(H, n, &settings, R, DeterminantRestrictionType{}, psi->data(), settings.NBitsKey);
  const std::string out = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  return out;
}

constexpr const char* kOntoWholeSpace = "states go onto it";

}  // namespace

TEST(BlockGroundState, GrowingSearchGoesOntoTheWholeRankedSpace) {
  // A shell with baths whose N-electron space is one ranked space, started from a sample (the
  // complete start lowered below the space): the images soon reach a large share of the space, and
  // the search goes onto all of it. Bath counts, mode orders, sizes, states and thread counts;
  // without interaction against the free-fermion sums, with it against the search from the
  // complete start; the states orthonormal and of small variance.
  struct Case {
    const char* name;
    ShellAndBaths model;
    unsigned electrons, states;
    int threads;
  };
  const Case cases[] = {
      {"free shell of 4 with three baths", {4, 3, false, false}, 6, 1, 3},
      {"free shell of 6 with two baths, modes interleaved, at one thread", {6, 2, false, true}, 5, 1, 1},
      {"interacting shell of 5 with two baths", {5, 2, true, false}, 5, 1, 3},
      {"interacting shell of 4 with three baths, interleaved, two states", {4, 3, true, true}, 5, 2, 3},
  };
  struct MostGuard {
    uint64_t saved = BlockGroundStateCompleteStartMost;
    ~MostGuard() { BlockGroundStateCompleteStartMost = saved; }
  } guard;
  const int threads = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned nf = c.model.Modes();
    ModelOp H(nf);
    std::vector<double> h;
    c.model.Build(H, &h);
    const DeterminantRestrictionType R = Occupation(nf, c.electrons);
    ConvergenceSettingsType s = InitConvergenceSettings();
    s.NBitsKey = 8;
    s.DenseBorder = 50;
    std::vector<double> exact;
    if (!c.model.interacting) {
      exact.push_back(FreeFermionEnergy(h, nf, c.electrons));
    } else {
      BlockGroundStateCompleteStartMost = uint64_t(1) << 24;
      ConvergenceSettingsType tight = s;
      tight.Zero = 1e-14;
      std::vector<WaveFunctionType> ref;
      int status = -1;
      const std::string out = SearchCaptured(&H.O, c.states, R, tight, &ref, &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(out.find(kOntoWholeSpace), std::string::npos);
      for (WaveFunctionType& f : ref) {
        exact.push_back(Energy(H.O, f));
        WaveFunctionFree(&f);
      }
    }
    BlockGroundStateCompleteStartMost = 64;
    omp_set_num_threads(c.threads);
    std::vector<WaveFunctionType> psi;
    int status = -1;
    const std::string out = SearchCaptured(&H.O, c.states, R, s, &psi, &status);
    omp_set_num_threads(threads);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(kOntoWholeSpace), std::string::npos) << out;
    for (unsigned i = 0; i < c.states; ++i) {
      EXPECT_NEAR(Energy(H.O, psi[i]), exact[i], 1e-10) << i;
      EXPECT_LT(Variance(H.O, psi[i]), 1e-9) << i;
    }
    ExpectOrthonormal(psi, 1e-10);
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
}

TEST(BlockGroundState, WholeSpaceBeyondTheMemoryLeavesTheSearchGrowing) {
  // The jump of the test above, with less memory than the whole space and its solve would take:
  // the space is declined before anything of its size is made (a system that overcommits would
  // otherwise end the process), and the growing search finds the same ground state.
  const ShellAndBaths model{4, 3, false, false};
  const unsigned nf = model.Modes();
  ModelOp H(nf);
  std::vector<double> h;
  model.Build(H, &h);
  struct Guard {
    uint64_t most = BlockGroundStateCompleteStartMost;
    double memory = BlockGroundStateWholeSpaceMemory;
    ~Guard() {
      BlockGroundStateCompleteStartMost = most;
      BlockGroundStateWholeSpaceMemory = memory;
    }
  } guard;
  BlockGroundStateCompleteStartMost = 64;
  // The 8008 determinants of 6 electrons in 16 modes take some 100 bytes each with the solve.
  BlockGroundStateWholeSpaceMemory = 8008 * 40.0;
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.NBitsKey = 8;
  s.DenseBorder = 50;
  std::vector<WaveFunctionType> psi;
  int status = -1;
  const std::string out = SearchCaptured(&H.O, 1, Occupation(nf, 6), s, &psi, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("available: the search goes on growing"), std::string::npos) << out;
  EXPECT_EQ(out.find(kOntoWholeSpace), std::string::npos) << out;
  EXPECT_NEAR(Energy(H.O, psi[0]), FreeFermionEnergy(h, nf, 6), 1e-10);
  EXPECT_LT(Variance(H.O, psi[0]), 1e-9);
  WaveFunctionFree(&psi[0]);
}

TEST(BlockGroundState, NoJumpWhereTheRestrictionIsNotTheRankedSpace) {
  // The Hubbard ring of 6 sites keeps the up and the down electrons apart, so its ranked space of 3
  // up and 3 down electrons (400 determinants) is a part of the restriction's 6 electrons in 12
  // modes (924): the growing search stays on its road, and finds the ground state of the 400.
  ModelOp H(12);
  for (unsigned i = 0; i < 6; ++i) {
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * i + s, 2 * ((i + 1) % 6) + s, -1.0);
      H.Hop(2 * ((i + 1) % 6) + s, 2 * i + s, -1.0);
    }
    H.Density(2 * i, 2 * i + 1, 4.0);
  }
  DeterminantRestrictionType spins = Occupation(12, 3);
  spins.N = 2;
  spins.MinOcc = {3, 3};
  spins.MaxOcc = {3, 3};
  spins.Mask = {{0xAA, 0xA0}, {0x55, 0x50}};
  struct MostGuard {
    uint64_t saved = BlockGroundStateCompleteStartMost;
    ~MostGuard() { BlockGroundStateCompleteStartMost = saved; }
  } guard;
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.NBitsKey = 8;
  s.DenseBorder = 40;
  std::vector<WaveFunctionType> psi;
  const double exact = Search(&H.O, 1, spins, s, &psi)[0];
  // A start of the ground state's largest coefficients, then the search within all 6-electron
  // determinants of the 12 modes.
  RealBlockWaveFunctionTruncateBasis(psi.data(), 1, 5e-2);
  RealWaveFunctionNormalize(&psi[0]);
  ASSERT_LT(psi[0].N, 100u);
  BlockGroundStateCompleteStartMost = 64;
  int status = -1;
  const std::string out = [&] {
    const uint32_t saved = GlobalVerbosity;
    GlobalVerbosity = 0x102;
    testing::internal::CaptureStdout();
    status = BlockGroundState(&H.O, 1, &s, DeterminantRestrictionType{}, Occupation(12, 6), psi.data(), 0);
    const std::string o = testing::internal::GetCapturedStdout();
    GlobalVerbosity = saved;
    return o;
  }();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.find(kOntoWholeSpace), std::string::npos);
  EXPECT_NE(out.find("Outer loop   2"), std::string::npos) << out;
  EXPECT_NEAR(Energy(H.O, psi[0]), exact, 1e-10);
  WaveFunctionFree(&psi[0]);
}

TEST(BlockGroundState, StatesOfAnUnfinishedStartSearchStayWithinTheOptionRestrictions) {
  // The search within the start restriction may end at its loop limit; the states it leaves go on
  // into the search confined by the option Restrictions all the same, and so must lose what they
  // hold outside it (else they keep it: the growth tests only what H adds). Ring of 8 spinless
  // modes with 4 fermions (70 determinants) as the start space, a loop limit that ends both
  // searches after their first test; confined to 3 or 4 fermions on modes 0 .. 4.
  const LoopLimitScope limit(1);
  const char* chunk = R"(
    Verbosity(0)
    local terms = {}
    for i = 0, 7 do
      local j = (i + 1) % 8
      terms[#terms + 1] = {i, -j, -1.0}
      terms[#terms + 1] = {j, -i, -1.0}
    end
    local H = NewOperator(8, 0, terms)
    local inner = NewOperator("Number", 8, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1})
    local psi = Eigensystem(H, {8, 0, {"11111111", 4, 4}}, 1,
                            {{"Restrictions", {8, 0, {"11111000", 3, 4}}}})
    local worst = 0
    for k = 1, psi.N do
      local det = psi.Det(k)
      local n = det * (inner * det) / (det * det)
      if n < 2.5 then worst = math.max(worst, math.abs(psi.PrefactorDet(k))) end
    end
    print(string.format("outside %.3g determinants %d", worst, psi.N))
  )";
  lua_State* L = korvan::OpenInterpreter();
  ASSERT_NE(L, nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ran = luaL_loadstring(L, chunk) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK;
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const std::string error = ran ? "" : lua_tostring(L, -1);
  lua_close(L);
  ASSERT_TRUE(ran) << error << "\n" << out;
  EXPECT_NE(out.find("outside 0 "), std::string::npos) << out;
}
