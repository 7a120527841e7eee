// Oscillator model operators: closed forms of small grids and boxes, the quadrature of the
// standing-wave matrix elements, rotation invariance of the basis forms, mirror symmetry of the
// spline-wavelet elements, and the refusals of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "builder_test_support.h"
#include "builders/harmonic_oscillator.h"

using namespace buildertest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The dense one-particle matrix of the length-2 terms.
CompactMatrixType OneParticle(const OperatorType& O) {
  // ASSERT_EQ can only be used in functions returning void, so the helpers that return a value
  // report failures with EXPECT_EQ and carry on.
  CompactMatrixType M;
  EXPECT_EQ(OperatorCrAnLength2ToOneElectronCompactMatrix(&O, &M), 0);
  return M;
}

std::vector<double> Eigenvalues(const CompactMatrixType& M) {
  CompactMatrixType V;
  std::vector<double> w(M.Ni);
  EXPECT_EQ(CompactMatrixEigensystem(&M, &V, w.data()), 0);
  return w;
}

// The dimensions are set before InitCompactMatrix, which is given nothing else to size the storage
// from. Elements may be written only after it.
CompactMatrixType Matrix(uint32_t rows, uint32_t cols, std::function<double(uint32_t, uint32_t)> f) {
  CompactMatrixType M;
  M.Ni = rows;
  M.Nj = cols;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) M.Re(i, j) = f(i, j);
  return M;
}

// A real orthogonal matrix of size n: the product of plane rotations by unequal angles.
CompactMatrixType Orthogonal(uint32_t n) {
  CompactMatrixType Q = Matrix(n, n, [](uint32_t i, uint32_t j) { return i == j ? 1.0 : 0.0; });
  // Each step mixes rows p and p + 1, which keeps all rows orthonormal. For n = 5 the angles are
  // 0.3, 1.0, 1.7 and 2.4. Both old entries are saved first, because the second formula still
  // needs the x that the first one overwrites.
  for (uint32_t p = 0; p + 1 < n; ++p) {
    const double c = std::cos(0.3 + 0.7 * p), s = std::sin(0.3 + 0.7 * p);
    for (uint32_t j = 0; j < n; ++j) {
      const double x = Q.Re(p, j), y = Q.Re(p + 1, j);
      Q.Re(p, j) = c * x - s * y;
      Q.Re(p + 1, j) = s * x + c * y;
    }
  }
  return Q;
}

// Largest difference of two ascending spectra.
double SpectrumDifference(const std::vector<double>& a, const std::vector<double>& b) {
  // Different sizes are reported here, and the loop then stops at the shorter list instead of
  // reading past its end.
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// Composite Simpson rule on [lo, hi] with n (even) intervals.
double Simpson(const std::function<double(double)>& f, double lo, double hi, int n) {
  const double h = (hi - lo) / n;
  double sum = f(lo) + f(hi);
  // The weights run 1, 4, 2, 4, 1 for n = 4. With an odd n the last inner point would get 2
  // instead of 4, so the pattern would be broken.
  for (int k = 1; k < n; ++k) sum += f(lo + k * h) * (k % 2 ? 4 : 2);
  return sum * h / 3;
}

}  // namespace

TEST(HarmonicOscillator, KeyBitsGrowAsTheCubeOfNmaxUpToTheCap) {
  // The expected values are 3 log2(nmax) rounded down and capped at 24: nmax = 3 gives 4.75, so 4;
  // 255 gives 23.98, so 23; 256 reaches 24 exactly. The inputs 0 and 1 give 0, and 2^40 makes sure
  // that the argument is not cut to 32 bits.
  const std::pair<uint64_t, unsigned> cases[] = {{0, 0}, {1, 0}, {2, 3}, {3, 4}, {16, 12}, {30, 14},
                                                 {255, 23}, {256, 24}, {1000000, 24}, {uint64_t(1) << 40, 24}};
  for (const auto& [nmax, bits] : cases) EXPECT_EQ(HarmonicOscillatorKeyBits(nmax), bits) << nmax;
}

// The grid has 2 nmax - 1 points with spacing w = a/nmax, centred on x = 0. For nmax = 1 this is
// one point at the origin with w = a: the kinetic diagonal 1/w^2 remains, the potential x^2/2
// vanishes, and the contact is 1/w.
TEST(HarmonicOscillatorGrid, SinglePointIsTheNumberAndContactOperators) {
  const double a = 1.7;
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGrid(a, 1, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridInteraction(a, 1, &U.O), 0);
  EXPECT_STREQ(H.O.name, "Harmonic Oscillator Kin+Pot");
  EXPECT_STREQ(U.O.name, "Harmonic Oscillator Point Contact Interaction");
  EXPECT_EQ(H.O.NFermion, 2u);
  EXPECT_EQ(H.O.l[2].NBitsKey, 0u);
  EXPECT_EQ(TermCount(H.O), 2u);
  EXPECT_DOUBLE_EQ(Term(H.O, {An(0), Cr(0)}).re, 1 / (a * a));
  EXPECT_DOUBLE_EQ(Term(H.O, {An(1), Cr(1)}).re, 1 / (a * a));
  EXPECT_EQ(TermCount(U.O), 1u);
  // Two fermions fill both modes, so the sector has one state and its energy is the contact
  // strength, whatever sign the stored string carries.
  const std::vector<double> pair = Spectrum(U.O, 2);
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_NEAR(pair[0], 1 / a, 1e-15);
}

TEST(HarmonicOscillatorGrid, ThreePointsOfUnitSpacing) {
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGrid(2.0, 2, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridInteraction(2.0, 2, &U.O), 0);
  EXPECT_EQ(H.O.NFermion, 6u);
  // The points are x = -1, 0, 1, and the diagonal is 1/w^2 + x^2/2 with w = 1. Neighbours are
  // joined by -1/(2 w^2) = -0.5.
  const double diagonal[3] = {1.5, 1.0, 1.5};
  for (unsigned k = 0; k < 3; ++k)
    for (unsigned spin = 0; spin < 2; ++spin)
      EXPECT_DOUBLE_EQ(Term(H.O, {An(2 * k + spin), Cr(2 * k + spin)}).re, diagonal[k]);
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned spin = 0; spin < 2; ++spin) {
      EXPECT_DOUBLE_EQ(Term(H.O, {An(2 * k + 2 + spin), Cr(2 * k + spin)}).re, -0.5);
      EXPECT_DOUBLE_EQ(Term(H.O, {An(2 * k + spin), Cr(2 * k + 2 + spin)}).re, -0.5);
    }
  // Six diagonal terms, and for the hopping 2 bonds x 2 directions x 2 spins = 8.
  EXPECT_EQ(TermCount(H.O), 6u + 8u);
  // The odd combination of the outer points does not reach the centre and stays at 1.5. The even
  // one couples to it in a 2x2 block with trace 2.5 and determinant 1, which gives 0.5 and 2.0;
  // spin doubles every level.
  ExpectLevels(Spectrum(H.O, 1), {{0.5, 2}, {1.5, 2}, {2.0, 2}});
  // One contact per point, of strength 1/w = 1: one up and one down fermion on the same point.
  EXPECT_EQ(TermCount(U.O), 3u);
  // Six modes give 15 pairs. Only the 3 with both spins on one point feel the contact.
  ExpectLevels(Spectrum(U.O, 2), {{0.0, 12}, {1.0, 3}});
  EXPECT_NE(QOperatorHermitian(H.O, 1e-14), 0);
}

TEST(HarmonicOscillatorGrid, FineGridApproachesTheOscillator) {
  Owned H;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGrid(6.0, 30, &H.O), 0);
  EXPECT_EQ(H.O.NFermion, 118u);
  EXPECT_EQ(H.O.l[2].NBitsKey, 14u);
  const std::vector<double> w = Eigenvalues(OneParticle(H.O));
  // The second difference underestimates the kinetic energy, which lowers the exact 1/2 by about
  // w^2/32 = 0.00125 for w = 0.2. The value therefore lies below 0.5, and it occurs twice because
  // of spin.
  EXPECT_NEAR(w[0], 0.498746851300017, 1e-12);
  EXPECT_NEAR(w[1], 0.498746851300017, 1e-12);
  EXPECT_GT(w[2] - w[1], 0.9);
}

// One up and one down fermion on the grid of a = 6, nmax = 30: h x 1 + 1 x h + U_k on coinciding
// points, with h and U_k read from the operators' terms, by Lanczos (full re-orthogonalisation)
// on the 59 x 59 pair amplitudes.
TEST(HarmonicOscillatorGrid, ContactPairOnTheFineGrid) {
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGrid(6.0, 30, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridInteraction(6.0, 30, &U.O), 0);
  const CompactMatrixType M = OneParticle(H.O);
  const size_t n = 59;
  std::vector<double> h(n * n), contact(n, 0.0);
  // Taking every second row and column keeps one spin, since the two spins of point i sit at modes
  // 2i and 2i + 1.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) h[i * n + j] = M.RealData()[(2 * i) * M.Nj + 2 * j];
  const OperatorFixedLengthType& B = U.O.l[4];
  ASSERT_EQ(B.N, n);
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t* codes = B.o + size_t(t) * 4;
    unsigned k = 0;
    // A contact string holds both modes of one point, so its largest mode is the odd one, k = 2j +
    // 1. Its partner is k - 1 and the point index is (k - 1)/2. The mask removes the bits of a
    // code that are not part of the mode number.
    for (unsigned c = 0; c < 4; ++c) k = std::max<unsigned>(k, codes[c] & kModeMask);
    // 118 modes need (118 + 7)/8 = 15 bytes. Mode 0 is the highest bit of byte 0, hence the shift
    // of 0x80 to the right.
    std::vector<uint8_t> det(15, 0);
    det[(k - 1) >> 3] |= uint8_t(0x80u >> ((k - 1) & 7));
    det[k >> 3] |= uint8_t(0x80u >> (k & 7));
    const std::vector<uint8_t> before = det;
    // Applying the string to the doubly occupied point gives the fermion sign. The determinant has
    // to come back unchanged, or the term would not be diagonal and f times the prefactor would
    // not be the contact energy.
    const double f = OperatorLader(det.data(), codes, 4, U.O.NFermion);
    ASSERT_TRUE(det == before);
    contact[(k - 1) / 2] = f * B.VRe[t];
  }
  for (double u : contact) EXPECT_DOUBLE_EQ(u, 5.0);
  // x[i * n + j] is the amplitude for one spin on point i and the other on point j. The function
  // adds the contact on i = j and one hop of either particle.
  auto apply = [&](const std::vector<double>& x, std::vector<double>& y) {
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        double v = i == j ? contact[i] * x[i * n + j] : 0.0;
        // h is tridiagonal, so only the neighbours of i contribute. The lower bound is written
        // max(i, 1) - 1 because i - 1 would wrap around for the unsigned i = 0.
        for (size_t k = std::max<size_t>(i, 1) - 1; k <= std::min(i + 1, n - 1); ++k) v += h[i * n + k] * x[k * n + j];
        for (size_t k = std::max<size_t>(j, 1) - 1; k <= std::min(j + 1, n - 1); ++k) v += h[j * n + k] * x[i * n + k];
        y[i * n + j] = v;
      }
  };
  const size_t N = n * n, steps = 150;
  // The hopping elements are negative, so the ground state has amplitudes of one sign, and the
  // uniform start vector is sure to overlap with it.
  std::vector<std::vector<double>> V(1, std::vector<double>(N, 1.0 / std::sqrt(double(N))));
  std::vector<double> alpha, beta, w(N);
  for (size_t s = 0; s < steps; ++s) {
    apply(V[s], w);
    double aa = 0.0;
    for (size_t e = 0; e < N; ++e) aa += V[s][e] * w[e];
    alpha.push_back(aa);
    // Projecting out every earlier vector also removes the alpha and beta parts of the usual
    // three-term recurrence, so these are not subtracted separately. The second pass clears what
    // rounding leaves after the first; lost orthogonality would bring spurious copies of converged
    // levels.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& v : V) {
        double d = 0.0;
        for (size_t e = 0; e < N; ++e) d += v[e] * w[e];
        for (size_t e = 0; e < N; ++e) w[e] -= d * v[e];
      }
    double b = 0.0;
    for (double x : w) b += x * x;
    b = std::sqrt(b);
    // A vanishing remainder means the vectors already span an invariant subspace. Stopping here
    // avoids a division by nearly zero, and alpha is then complete for the matrix below.
    if (b < 1e-12) break;
    beta.push_back(b);
    for (double& x : w) x /= b;
    V.push_back(w);
  }
  const size_t m = alpha.size();
  // T has alpha on the diagonal and beta[i] between i and i + 1. When all steps run, beta has one
  // entry more than needed, and the last one is not used.
  const CompactMatrixType T = Matrix(uint32_t(m), uint32_t(m), [&](uint32_t i, uint32_t j) {
    return i == j ? alpha[i] : (i + 1 == j ? beta[i] : (j + 1 == i ? beta[j] : 0.0));
  });
  // Without the contact the pair would cost 2 x 0.498747 = 0.997494; the repulsion raises it to
  // this value.
  EXPECT_NEAR(Eigenvalues(T)[0], 1.3048892992110268, 1e-10);
}

TEST(HarmonicOscillatorGrid, BasisFormsAreRotationInvariant) {
  const double a = 3.0;
  const unsigned nmax = 3;
  Owned H, U, Hi, Ui, Hq, Uq;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGrid(a, nmax, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridInteraction(a, nmax, &U.O), 0);
  // The identity basis: the same operators, zero elements added beside them.
  const CompactMatrixType I = Matrix(5, 5, [](uint32_t i, uint32_t j) { return i == j ? 1.0 : 0.0; });
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridOnBasis(a, nmax, &I, &Hi.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(a, nmax, &I, &Ui.O), 0);
  EXPECT_EQ(Hi.O.NFermion, 10u);
  EXPECT_EQ(Ui.O.l[4].NBitsKey, 4u);
  EXPECT_LT(MaxDifference(H.O, Hi.O), 1e-14);
  EXPECT_LT(MaxDifference(U.O, Ui.O), 1e-14);
  // Every nonzero element of the basis form is looked up in the plain operator under the same
  // string. Zeros are skipped because the basis form also stores strings that the plain one lacks.
  // L is 2 for the one-particle operator and 4 for the contact.
  for (const auto& [plain, basis] : {std::pair{&H.O, &Hi.O}, std::pair{&U.O, &Ui.O}}) {
    const unsigned L = plain->MaxLength;
    for (uint32_t t = 0; t < basis->l[L].N; ++t) {
      const double v = basis->l[L].VRe[t];
      if (v != 0.0) {
        EXPECT_DOUBLE_EQ(RealOperatorPrefactorLader(plain, basis->l[L].o + size_t(t) * L, L), v);
      }
    }
  }
  // An orthogonal basis: the same spectra in every sector.
  const CompactMatrixType Q = Orthogonal(5);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridOnBasis(a, nmax, &Q, &Hq.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(a, nmax, &Q, &Uq.O), 0);
  EXPECT_LT(SpectrumDifference(Spectrum(H.O, 1), Spectrum(Hq.O, 1)), 1e-12);
  // H and U are added before their spectra are compared. Each alone would keep its spectrum even
  // if the two were rotated by different matrices; the sum keeps it only if both use the same
  // basis. At least two fermions are needed, as the contact is zero on one.
  Owned HU, HUq;
  OperatorCopy(&HU.O, H.O);
  OperatorAdd(&HU.O, U.O);
  OperatorCopy(&HUq.O, Hq.O);
  OperatorAdd(&HUq.O, Uq.O);
  for (unsigned n : {2u, 3u}) EXPECT_LT(SpectrumDifference(Spectrum(HU.O, n), Spectrum(HUq.O, n)), 1e-11) << n;
  // Fewer functions than points: only the rows given.
  const CompactMatrixType two = Matrix(2, 5, [&](uint32_t i, uint32_t j) { return Q.data[i * 5 + j]; });
  Owned H2;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridOnBasis(a, nmax, &two, &H2.O), 0);
  // Two functions with two spins each.
  EXPECT_EQ(H2.O.NFermion, 4u);
  // An empty basis is valid input: the build succeeds and yields no terms.
  const CompactMatrixType none = Matrix(0, 5, [](uint32_t, uint32_t) { return 0.0; });
  Owned H0;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnGridOnBasis(a, nmax, &none, &H0.O), 0);
  EXPECT_EQ(TermCount(H0.O), 0u);
}

TEST(HarmonicOscillatorStandingWaves, SingleWave) {
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWaves(2.0, 1, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(2.0, 1, &U.O), 0);
  EXPECT_STREQ(U.O.name, "Harmonic Oscillator Point-Contact");
  EXPECT_EQ(TermCount(H.O), 2u);
  // For a = 2 the wave has kinetic energy pi^2/(2 a^2) = 1.23370 and half of its mean square
  // position, (a^2/2)(1/12 - 1/(2 pi^2)) = 0.06535, which add up to 1.29905.
  EXPECT_NEAR(Term(H.O, {An(0), Cr(0)}).re, 1.2990460331604987, 1e-15);
  EXPECT_NEAR(Term(H.O, {An(1), Cr(1)}).re, 1.2990460331604987, 1e-15);
  EXPECT_EQ(TermCount(U.O), 1u);
  const std::vector<double> pair = Spectrum(U.O, 2);
  // The strength is the integral of the fourth power of the wave, (2/a)^2 times 3a/8 = 3/(2a), so
  // 0.75 here.
  EXPECT_NEAR(pair[0], 3 / (2 * 2.0), 1e-15);
}

TEST(HarmonicOscillatorStandingWaves, ElementsEqualTheirQuadrature) {
  const double a = 2.5;
  const unsigned nmax = 4;
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWaves(a, nmax, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(a, nmax, &U.O), 0);
  // The box runs from -a/2 to a/2, with every sine zero at both walls. That is why the kinetic
  // element can be taken below as half the integral of the product of two first derivatives.
  auto phi = [a](unsigned n, double x) { return std::sqrt(2 / a) * std::sin(n * kPi * (x + a / 2) / a); };
  auto dphi = [a](unsigned n, double x) {
    return std::sqrt(2 / a) * (n * kPi / a) * std::cos(n * kPi * (x + a / 2) / a);
  };
  const CompactMatrixType M = OneParticle(H.O);
  for (unsigned n = 1; n <= nmax; ++n)
    for (unsigned m = 1; m <= nmax; ++m) {
      const double exact = Simpson(
          [&](double x) { return 0.5 * dphi(n, x) * dphi(m, x) + 0.5 * x * x * phi(n, x) * phi(m, x); }, -a / 2,
          a / 2, 40000);
      // Waves count from 1 and modes from 0, so wave n has modes 2(n - 1) and 2(n - 1) + 1. The
      // tolerance is absolute for small elements and relative for those above 1.
      for (unsigned spin = 0; spin < 2; ++spin)
        EXPECT_NEAR(M.RealData()[size_t(2 * (n - 1) + spin) * M.Nj + 2 * (m - 1) + spin], exact,
                    1e-13 * std::max(1.0, std::fabs(exact)))
            << n << m;
      // Waves with odd n + m have opposite parity about the centre, and both parts of the operator
      // are even. The element has to be exactly 0, not just small.
      if ((n + m) % 2) {
        EXPECT_EQ(Term(H.O, {An(2 * (m - 1)), Cr(2 * (n - 1))}).re, 0.0);
      }
    }
  // The contact operator against one built from quadratures of four waves, string by string.
  Owned R;
  InitNamedOperator(&R.O, "reference");
  R.O.NFermion = 2 * nmax;
  R.O.NWord = 1;
  InitOperatorFixedLength(&R.O, 4, 6);
  // All 4^4 = 256 combinations are added, including those that vanish by parity, so a wrongly
  // placed element in the builder shows up as well.
  for (unsigned e = 1; e <= nmax; ++e)
    for (unsigned g = 1; g <= nmax; ++g)
      for (unsigned i = 1; i <= nmax; ++i)
        for (unsigned s = 1; s <= nmax; ++s) {
          const double v = Simpson([&](double x) { return phi(e, x) * phi(g, x) * phi(i, x) * phi(s, x); }, -a / 2,
                                   a / 2, 40000);
          // Waves i and s carry the even spin, g and e the odd one. Acting in this order the
          // string is c^+_s c^+_e a_g a_i, which for s = i and e = g is the product of two
          // occupations with a plus sign.
          const uint16_t string[4] = {An(2 * (i - 1)), An(2 * (g - 1) + 1), Cr(2 * (e - 1) + 1), Cr(2 * (s - 1))};
          RealOperatorAddLaderNormalOrder(&R.O, string, 4, v, QDetNotOrderedFcFaBcBa);
        }
  EXPECT_LT(MaxDifference(U.O, R.O), 1e-13);
}

TEST(HarmonicOscillatorStandingWaves, BasisFormsKeepingParity) {
  const double a = 3.0;
  const unsigned nmax = 4;
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWaves(a, nmax, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(a, nmax, &U.O), 0);
  // The function matrix (nmax columns) and the spin-orbital matrix (2 nmax columns) of the same
  // parity-keeping rotation: functions 0 and 2 mixed, and 1 and 3.
  const double c = std::cos(0.4), s = std::sin(0.4), c2 = std::cos(1.1), s2 = std::sin(1.1);
  // Indices 0 and 2 are the waves n = 1 and 3, even about the centre, and 1 and 3 are the odd
  // waves n = 2 and 4. Each rotation stays within one parity.
  const double N[4][4] = {{c, 0, -s, 0}, {0, c2, 0, s2}, {s, 0, c, 0}, {0, -s2, 0, c2}};
  const CompactMatrixType functions = Matrix(4, 4, [&](uint32_t i, uint32_t j) { return N[i][j]; });
  // The same rotation is written out for both spins: element (i, j) is nonzero only when i and j
  // have the same spin, and then equals N[i/2][j/2].
  const CompactMatrixType spinOrbitals =
      Matrix(8, 8, [&](uint32_t i, uint32_t j) { return i % 2 == j % 2 ? N[i / 2][j / 2] : 0.0; });
  const CompactMatrixType identity = Matrix(4, 4, [](uint32_t i, uint32_t j) { return i == j ? 1.0 : 0.0; });
  Owned Hi, Ui;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(a, nmax, &identity, &Hi.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(a, nmax, &identity, &Ui.O), 0);
  EXPECT_LT(MaxDifference(H.O, Hi.O), 1e-14);
  EXPECT_LT(MaxDifference(U.O, Ui.O), 1e-14);
  Owned HU;
  OperatorCopy(&HU.O, H.O);
  OperatorAdd(&HU.O, U.O);
  // The builder accepts either shape. Four columns are functions to be used for both spins, eight
  // columns are spin orbitals, and both lead to 8 modes and to the spectra of the plain operators.
  for (const CompactMatrixType* basis : {&functions, &spinOrbitals}) {
    Owned Hb, Ub, HUb;
    ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(a, nmax, basis, &Hb.O), 0);
    ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(a, nmax, basis, &Ub.O), 0);
    EXPECT_EQ(Hb.O.NFermion, 8u);
    EXPECT_LT(SpectrumDifference(Spectrum(H.O, 1), Spectrum(Hb.O, 1)), 1e-12);
    OperatorCopy(&HUb.O, Hb.O);
    OperatorAdd(&HUb.O, Ub.O);
    for (unsigned n : {2u, 3u}) EXPECT_LT(SpectrumDifference(Spectrum(HU.O, n), Spectrum(HUb.O, n)), 1e-11) << n;
  }
  // An odd number of spin-orbital rows: the last row is a spin orbital without a partner.
  const CompactMatrixType odd = Matrix(7, 8, [&](uint32_t i, uint32_t j) { return spinOrbitals.data[i * 8 + j]; });
  Owned Ho;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(a, nmax, &odd, &Ho.O), 0);
  // Seven rows of spin orbitals give seven modes; the count is not rounded to a multiple of two.
  EXPECT_EQ(Ho.O.NFermion, 7u);
}

TEST(HarmonicOscillatorSplineWavelets, SingleSite) {
  const double h = 0.7;
  Owned H, U;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnSplineWaveletA(h, 0, &H.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction(h, 0, &U.O), 0);
  // Each of the 2 nmax + 1 sites has four modes: scaling up and down at offsets 0 and 1, wavelet
  // up and down at 2 and 3.
  EXPECT_EQ(H.O.NFermion, 4u);
  EXPECT_EQ(H.O.NWord, 1u);
  for (unsigned spin = 0; spin < 2; ++spin) {
    EXPECT_NEAR(Term(H.O, {An(spin), Cr(spin)}).re, 21 / (13 * h * h) + 19 * h * h / 468, 1e-14);
    EXPECT_NEAR(Term(H.O, {An(2 + spin), Cr(2 + spin)}).re, h * h / 12 + 7 / (h * h), 1e-14);
    // The scaling function is even about its site and the wavelet odd, so at the centre of the
    // oscillator they do not mix.
    EXPECT_EQ(Term(H.O, {An(2 + spin), Cr(spin)}).re, 0.0);
  }
  const std::vector<double> pair = Spectrum(U.O, 2);
  // In the sector {scaling up, wavelet up} x {scaling down, wavelet down}: eigenvalues of the
  // 4x4 matrix of the table, over h.
  double trace = 0.0;
  // The sum of the eigenvalues is the trace, so the 4x4 matrix need not be diagonalised by hand.
  // Its diagonal has both particles in the scaling function, both in the wavelet, and twice one in
  // each. The two states with parallel spins add 0.
  for (double x : pair) trace += x;
  EXPECT_NEAR(trace, (0.9681590598750363 + 0.8566433566433567 + 2 * 0.6589564281871975) / h, 1e-12);
  EXPECT_NE(QOperatorHermitian(H.O, 1e-14), 0);
  EXPECT_NE(QOperatorHermitian(U.O, 1e-14), 0);
}

TEST(HarmonicOscillatorSplineWavelets, MirrorSymmetryAboutTheCentre) {
  const double h = 0.45;
  const unsigned nmax = 3, sites = 2 * nmax + 1;
  Owned H;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnSplineWaveletA(h, nmax, &H.O), 0);
  EXPECT_EQ(H.O.NFermion, 28u);
  // Element (f, g) has the creator on f and the annihilator on g. All indices used below are even,
  // so only one spin is examined.
  auto element = [&](unsigned f, unsigned g) { return Term(H.O, {An(g), Cr(f)}).re; };
  for (unsigned i = 0; i < sites; ++i) {
    // Site i is reflected onto 6 - i, and site 3 onto itself. There the cross element has to equal
    // minus itself, so the next check forces it to zero.
    const unsigned m = sites - 1 - i;
    EXPECT_NEAR(element(4 * i, 4 * i), element(4 * m, 4 * m), 1e-13);
    EXPECT_NEAR(element(4 * i + 2, 4 * i + 2), element(4 * m + 2, 4 * m + 2), 1e-13);
    const double cross = element(4 * i, 4 * i + 2);
    EXPECT_NEAR(cross, -element(4 * m, 4 * m + 2), 1e-13);
    if (i < nmax) {
      EXPECT_LT(cross, 0.0) << i;
    } else if (i > nmax) {
      EXPECT_GT(cross, 0.0) << i;
    }
  }
  for (unsigned j = 0; j + 1 < sites; ++j) {
    // The bond between j and j + 1 is reflected onto the one between 5 - j and 6 - j, so the
    // mirrored pair starts at m = 5 - j.
    const unsigned m = sites - 2 - j;
    EXPECT_NEAR(element(4 * j, 4 * j + 4), element(4 * m, 4 * m + 4), 1e-13);
    EXPECT_NEAR(element(4 * j + 2, 4 * j + 6), element(4 * m + 2, 4 * m + 6), 1e-13);
    // The wavelet changes sign under the mirror: scaling(j)-wavelet(j+1) is minus the
    // wavelet-scaling element of the mirrored pair.
    EXPECT_NEAR(element(4 * j, 4 * j + 6), -element(4 * m + 2, 4 * m + 4), 1e-13) << j;
    EXPECT_DOUBLE_EQ(element(4 * j + 6, 4 * j), element(4 * j, 4 * j + 6));
  }
  EXPECT_NE(QOperatorHermitian(H.O, 1e-14), 0);
}

TEST(HarmonicOscillatorSplineWavelets, ContactScalesAsTheInverseSpacing) {
  Owned U1, U2;
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction(1.0, 1, &U1.O), 0);
  ASSERT_EQ(CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction(0.25, 1, &U2.O), 0);
  ASSERT_EQ(U1.O.l[4].N, U2.O.l[4].N);
  // Three sites times 16, the 2^4 ways to choose scaling function or wavelet for each of the four
  // operators.
  EXPECT_EQ(U1.O.l[4].N, 3u * 16u);
  // Terms are compared by index, which relies on both operators being built in the same order. The
  // spacing shrinks from 1 to 0.25, so each prefactor grows by 4.
  for (uint32_t t = 0; t < U1.O.l[4].N; ++t) EXPECT_NEAR(U2.O.l[4].VRe[t], 4 * U1.O.l[4].VRe[t], 1e-14);
  double largest = 0.0;
  for (uint32_t t = 0; t < U1.O.l[4].N; ++t) largest = std::max(largest, std::fabs(U1.O.l[4].VRe[t]));
  EXPECT_DOUBLE_EQ(largest, 0.9681590598750363);
}

TEST(HarmonicOscillator, BuildersRefuseWhatTheyCannotBuild) {
  const CompactMatrixType grid5 = Matrix(2, 5, [](uint32_t, uint32_t) { return 0.5; });
  const CompactMatrixType grid4 = Matrix(2, 4, [](uint32_t, uint32_t) { return 0.5; });
  CompactMatrixType complex5 = Matrix(2, 5, [](uint32_t, uint32_t) { return 0.5; });
  // The matrix has the 5 columns that a grid with nmax = 3 expects (2 x 3 - 1), so only its being
  // complex can cause the refusal.
  ASSERT_EQ(MakeCompactRealMatrixComplex(&complex5), 0);
  const CompactMatrixType waves3 = Matrix(2, 3, [](uint32_t, uint32_t) { return 0.5; });
  // The column count fits and the rows alone are at fault: 2 x 16385 = 32770 modes.
  const CompactMatrixType tooMany = Matrix(16385, 5, [](uint32_t, uint32_t) { return 0.0; });
  struct Case {
    const char* what;
    std::function<int(OperatorType*)> build;
  };
  const double inf = INFINITY;
  // The sizes in the table lie just above 2^15 = 32768 modes: 2(2 x 8193 - 1) = 32770 for the
  // grid, 2 x 16385 = 32770 for the waves and 4(2 x 4096 + 1) = 32772 for the wavelets. Three
  // columns fit neither nmax = 2 functions nor 4 spin orbitals.
  const Case cases[] = {
      {"grid a = 0", [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGrid(0.0, 3, O); }},
      {"grid a < 0", [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGridInteraction(-1.0, 3, O); }},
      {"grid a = inf", [&](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGrid(inf, 3, O); }},
      {"grid nmax = 0", [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGrid(1.0, 0, O); }},
      {"grid nmax < 0", [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGrid(1.0, -2, O); }},
      {"grid too many modes",
       [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGridInteraction(1.0, 8193, O); }},
      {"grid basis columns",
       [&](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGridOnBasis(1.0, 3, &grid4, O); }},
      {"grid basis complex",
       [&](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGridOnBasis(1.0, 3, &complex5, O); }},
      {"grid interaction basis complex",
       [&](OperatorType* O) {
         return CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(1.0, 3, &complex5, O);
       }},
      {"grid basis rows",
       [&](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnGridOnBasis(1.0, 3, &tooMany, O); }},
      {"waves a = 0", [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnStandingWaves(0.0, 3, O); }},
      {"waves too many modes",
       [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(1.0, 16385, O); }},
      {"waves basis columns",
       [&](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(1.0, 2, &waves3, O); }},
      {"waves basis complex",
       [&](OperatorType* O) {
         return CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(1.0, 5, &complex5, O);
       }},
      {"wavelets h = 0", [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnSplineWaveletA(0.0, 1, O); }},
      {"wavelets too many modes",
       [](OperatorType* O) { return CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction(1.0, 4096, O); }},
  };
  // Every refusal has to do three things: return 1, print some message and leave the operator
  // without terms. The name of the case is attached to each check, as the loop would otherwise not
  // show which one failed.
  for (const Case& c : cases) {
    Owned O;
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.build(&O.O), 1) << c.what;
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(text.empty()) << c.what;
    EXPECT_EQ(TermCount(O.O), 0u) << c.what;
  }
  Owned O;
  testing::internal::CaptureStdout();
  CreateOperatorHarmonicOscillatorOnGridOnBasis(1.0, 3, &complex5, &O.O);
  // This message ends without a newline, and the comparison is exact.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Sorry complex basis rotations not yet implemented in CreateOperatorHarmonicOscillatorOnGridOnBasis");
}
