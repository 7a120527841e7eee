// Krylov and restricted Krylov Lanczos: the returned basis is orthonormal and tridiagonalises H,
// an exhausted Krylov space ends the chain with b = 0 even without truncation, and restrictions
// act only on the products of H.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "greens/chains/green_conversions.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

using KrylovMember = int (*)(const OperatorType&, WaveFunctionType, double, TriDiagonalMatrixType*,
                             WaveFunctionType*);

// Owns the slots a chain writes its Krylov vectors into. The destructor also runs when a failed
// ASSERT leaves the test early, so the vectors are released on that path too; slots the chain left
// empty go through the same call.
struct Basis {
  std::vector<WaveFunctionType> v;
  explicit Basis(unsigned n) : v(n) {}
  ~Basis() {
    for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  }
  WaveFunctionType* data() { return v.data(); }
};

// Returned as one complex number, so a check on the distance to a real expectation also catches a
// stray imaginary part.
Cplx Dot(const WaveFunctionType& x, const WaveFunctionType& y) {
  double re, im;
  WaveFunctionDotProduct(x, y, &re, &im);
  return {re, im};
}

// <v_i|v_j> = delta_ij and <v_i|H|v_j> = the chain's tridiagonal matrix, over the first n vectors.
void ExpectTridiagonalBasis(const OperatorType& H, const std::vector<WaveFunctionType>& v, unsigned n,
                            const TriDiagonalMatrixType& M, double tol) {
  // H is applied once per vector up front, so n products serve all n * n matrix elements below.
  std::vector<WaveFunctionType> hv(n);
  for (unsigned j = 0; j < n; ++j) ASSERT_EQ(OperatorPsi(H, v[j], &hv[j]), 0);
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = 0; j < n; ++j) {
      // Both triangles are visited, so <v_i|v_j> and <v_j|v_i> are each checked, and a product of
      // H that is not Hermitian would show up in the second test.
      EXPECT_LT(std::abs(Dot(v[i], v[j]) - (i == j ? 1.0 : 0.0)), tol) << i << "," << j;
      double expected = 0.0;
      // The coefficients are shifted against the vectors: v[i] has its diagonal element in a[i +
      // 1], so v[0] goes with a[1], and a[0] belongs to no vector.
      if (i == j) expected = M.a[i + 1];
      // b[k] couples v[k - 1] and v[k], so the larger index picks it: i = 1, j = 2 and i = 2, j =
      // 1 both expect b[2]. b[0] is the norm of the start function and never appears here.
      // Elements further from the diagonal keep the expected value 0.
      if (i + 1 == j || j + 1 == i) expected = M.b[std::max(i, j)];
      EXPECT_LT(std::abs(Dot(v[i], hv[j]) - expected), tol) << "H " << i << "," << j;
    }
  }
  for (WaveFunctionType& w : hv) WaveFunctionFree(&w);
}

// One particle starts at the end of an open chain of six sites. Each product of H reaches just one
// new site, so v_k is the particle on site k and the coefficients are known exactly. N = 9 asks
// for three levels more than the space holds.
TEST(LanczosKrylov, OpenChainEndsWhereTheLatticeEnds) {
  const FewThreads threads;
  const unsigned L = 6, N = L + 3;
  const double t = 1.3;
  struct Case {
    const char* name;
    Cplx hop;
    bool complex_psi;
    KrylovMember member;
  };
  // An open chain has no closed loop, so the phase of a complex hopping only turns the phases of
  // the vectors: polar(1.3, 0.9) must still give b = 1.3. The last row pairs a real start function
  // with a complex operator and leaves the choice of member to the dispatcher.
  const Case cases[] = {
      {"RR", t, false, LanczosTriDiagonalizeKrylovRR},
      {"RC", t, true, LanczosTriDiagonalizeKrylovRC},
      {"CC", std::polar(t, 0.9), true, LanczosTriDiagonalizeKrylovCC},
      {"dispatch CR", std::polar(t, -0.3), false, LanczosTriDiagonalizeKrylov},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(L);
    OpenChain(H, L, c.hop);
    TriDiagonalMatrixType M = Chain(N);
    Basis basis(N);
    // Epsilon = 0: no truncation, and the rounding of the orthogonalisation must not count as
    // linear dependence.
    ASSERT_EQ(c.member(H.O, Wave(L, {{"100000", 1.0}}, c.complex_psi), 0.0, &M, basis.data()), 0);
    // The first level is the start function itself: a[0] is exactly zero and b[0] is the norm, 1
    // for a single determinant with coefficient 1.
    EXPECT_EQ(M.a[0], 0.0);
    EXPECT_NEAR(M.b[0], 1.0, 1e-15);
    for (unsigned k = 1; k <= L; ++k) EXPECT_NEAR(M.a[k], 0.0, 1e-13) << "a[" << k << "]";
    for (unsigned k = 1; k < L; ++k) EXPECT_NEAR(M.b[k], t, 1e-13) << "b[" << k << "]";
    // The space is exhausted after L vectors: the next one is dropped with b = 0.
    EXPECT_EQ(M.b[L], 0.0);
    // Exact zeros, not small numbers: after the end at b[6] the entries a[7] to a[9] and b[7],
    // b[8] must not carry rounding noise.
    for (unsigned k = L + 1; k <= N; ++k) EXPECT_EQ(M.a[k], 0.0) << k;
    for (unsigned k = L + 1; k < N; ++k) EXPECT_EQ(M.b[k], 0.0) << k;
    for (unsigned k = 0; k < L; ++k) {
      // The particle on site k, up to a phase (and rounding left on other sites by Epsilon = 0).
      std::string site(L, '0');
      site[k] = '1';
      const auto c = Coefficients(basis.v[k]);
      ASSERT_TRUE(c.count(Det(site))) << k;
      EXPECT_NEAR(std::abs(c.at(Det(site))), 1.0, 1e-13) << k;
    }
    // An empty vector (N = 0) marks a level the chain never reached.
    for (unsigned k = L; k < N; ++k) EXPECT_EQ(basis.v[k].N, 0u) << k;
    // Poles of the chain: 2t cos(pi k/(L+1)), weights 2/(L+1) sin^2(pi k/(L+1)).
    TriDiagonalMatrixType head = M;
    // Only the six levels before b[L] = 0 are diagonalised; the zero block behind them is
    // decoupled and has nothing to do with the lattice.
    head.N = L;
    ListOfPoles P;
    ASSERT_EQ(TriDiagonalMatrixToListOfPoles(head, &P), 0);
    // Each expected pole is searched for by its energy, so the order of the list does not matter.
    // For k = 1 the energy is 2.6 cos(pi/7) = 2.3425 and the weight 2/7 sin^2(pi/7) = 0.0538.
    for (unsigned k = 1; k <= L; ++k) {
      const double x = M_PI * k / (L + 1);
      bool found = false;
      for (unsigned p = 0; p < P.N; ++p) {
        if (std::abs(P.a[p] - 2.0 * t * std::cos(x)) > 1e-12) continue;
        found = true;
        EXPECT_NEAR(P.b[p], 2.0 / (L + 1) * std::sin(x) * std::sin(x), 1e-12);
      }
      EXPECT_TRUE(found) << k;
    }
  }
}

// The full 20-determinant sector: with Epsilon = 0 the basis is orthonormal, tridiagonalises H,
// reproduces the resolvent, and the three vectors beyond the sector are dropped.
TEST(LanczosKrylov, WholeSectorWithoutTruncation) {
  const FewThreads threads;
  // Three particles on six modes give 6!/(3! 3!) = 20 determinants, and N = 23 leaves three levels
  // that must stay empty.
  const unsigned L = 6, dim = 20, N = dim + 3;
  const std::vector<std::pair<std::string, Cplx>> terms = {{"110100", 0.9}, {"011010", -0.5}, {"100011", 0.25}};
  Op Hr(L);
  InteractingRing(Hr, L);
  // The filter accepts every determinant, so the reference covers all that H reaches from the
  // start function; the size check below confirms that this is the whole sector.
  DenseReference ref(Hr.O, Wave(L, terms), [](const std::vector<uint8_t>&) { return true; });
  ASSERT_EQ(ref.basis.size(), dim);
  TriDiagonalMatrixType RR = Chain(N);
  Basis rr(N);
  ASSERT_EQ(LanczosTriDiagonalizeKrylovRR(Hr.O, Wave(L, terms), 0.0, &RR, rr.data()), 0);
  // No b inside the sector may be near zero: an early end of the chain would leave fewer than 20
  // vectors and make the checks below meaningless.
  for (unsigned k = 1; k < dim; ++k) EXPECT_GT(RR.b[k], 1e-3) << k;
  EXPECT_EQ(RR.b[dim], 0.0);
  // Only the first 20 vectors enter, since the last three are empty and could not be normalised.
  ExpectTridiagonalBasis(Hr.O, rr.v, dim, RR, 1e-12);
  for (Cplx z : ProbeEnergies()) EXPECT_LT(std::abs(ChainGreen(RR, z) - ref.Green(z)), 1e-10) << z;

  struct Case {
    const char* name;
    // Passed to MakeComplex. The rows expect the coefficients of the real chain, so this must
    // change how the operator's numbers are held and not their values.
    std::vector<unsigned> complex_lengths;
    bool complex_psi;
    KrylovMember member;
  };
  const Case cases[] = {
      {"RC", {}, true, LanczosTriDiagonalizeKrylovRC},
      {"CC", {2, 4}, true, LanczosTriDiagonalizeKrylovCC},
      {"MC", {2}, true, LanczosTriDiagonalizeKrylovMC},
      {"dispatch CR", {2, 4}, false, LanczosTriDiagonalizeKrylov},
      {"dispatch MR", {2}, false, LanczosTriDiagonalizeKrylov},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(L);
    InteractingRing(H, L);
    H.MakeComplex(c.complex_lengths);
    TriDiagonalMatrixType M = Chain(N);
    Basis basis(N);
    ASSERT_EQ(c.member(H.O, Wave(L, terms, c.complex_psi), 0.0, &M, basis.data()), 0);
    // The real chain, already checked against the dense reference, is the yardstick here. The
    // range includes b[20], where the chain ends.
    for (unsigned k = 0; k <= dim; ++k) EXPECT_NEAR(M.a[k], RR.a[k], 1e-11) << "a[" << k << "]";
    for (unsigned k = 0; k <= dim; ++k) EXPECT_NEAR(M.b[k], RR.b[k], 1e-11) << "b[" << k << "]";
    // All 23 slots are checked, so the empty vectors past the end must be flagged complex as well.
    // This holds for a real start function too, once the operator is complex.
    for (const WaveFunctionType& w : basis.v) EXPECT_EQ(w.QComplex, 1u);
  }
}

// A flux through the ring makes the Krylov vectors genuinely complex.
TEST(LanczosKrylov, ComplexOperatorBasisAndMoments) {
  const FewThreads threads;
  const unsigned L = 5;
  Op H(L);
  // Each bond carries the phase 0.4, in total 2.0 around the ring. That is no multiple of pi, so
  // no choice of phases for the determinants makes H real. The conjugate hop keeps H Hermitian,
  // and the bond strengths from 1.0 to 1.4 break the symmetry between the sites.
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    const Cplx t = std::polar(1.0 + 0.1 * i, 0.4);
    H.Hop(i, j, t);
    H.Hop(j, i, std::conj(t));
    H.Density(i, j, 0.8);
  }
  SetQComplexOperator(&H.O);
  const std::vector<std::pair<std::string, Cplx>> terms = {{"11000", Cplx(0.6, 0.2)}, {"00101", -0.8}};
  WaveFunctionType psi = Wave(L, terms);
  WaveFunctionType hpsi;
  ASSERT_EQ(OperatorPsi(H.O, psi, &hpsi), 0);
  // The first coefficients follow from moments of the start function: b[0]^2 = <psi|psi> = 0.36 +
  // 0.04 + 0.64 = 1.04, a[1] = <H> and b[1]^2 = <H^2> - <H>^2. The start function is not
  // normalised, so both moments are divided by norm2.
  const double norm2 = std::abs(Dot(psi, psi));
  const double h1 = Dot(psi, hpsi).real() / norm2;
  const double h2 = std::abs(Dot(hpsi, hpsi)) / norm2;
  WaveFunctionFree(&hpsi);
  WaveFunctionFree(&psi);
  DenseReference ref(H.O, Wave(L, terms), [](const std::vector<uint8_t>&) { return true; });
  // The chain gets exactly as many levels as the reference has determinants, so every vector is
  // filled and the full basis can be checked.
  const unsigned n = unsigned(ref.basis.size());
  TriDiagonalMatrixType M = Chain(n);
  Basis basis(n);
  ASSERT_EQ(LanczosTriDiagonalizeKrylov(H.O, Wave(L, terms), 0.0, &M, basis.data()), 0);
  EXPECT_NEAR(M.b[0] * M.b[0], norm2, 1e-14);
  EXPECT_NEAR(M.a[1], h1, 1e-12);
  EXPECT_NEAR(M.b[1] * M.b[1], h2 - h1 * h1, 1e-11);
  ExpectTridiagonalBasis(H.O, basis.v, n, M, 1e-12);
  for (Cplx z : ProbeEnergies()) EXPECT_LT(std::abs(ChainGreen(M, z) - ref.Green(z)), 1e-10) << z;
}

// The default truncation keeps the basis orthonormal to the truncation level, and the first
// levels agree with the plain recursion.
TEST(LanczosKrylov, TruncatedBasisAgreesWithThePlainChain) {
  const FewThreads threads;
  // Eight levels are few against the 70 determinants with four particles on eight modes, so the
  // plain recursion can serve as a reference here.
  const unsigned L = 8, N = 8;
  const std::vector<std::pair<std::string, Cplx>> terms = {{"11110000", 1.0}, {"10101010", 0.5}};
  Op H(L);
  InteractingRing(H, L);
  TriDiagonalMatrixType plain = Chain(N), krylov = Chain(N);
  Basis basis(N);
  ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(L, terms), 0.0, &plain, 0.0), 0);
  ASSERT_EQ(LanczosTriDiagonalizeKrylovRR(H.O, Wave(L, terms), 1.4901161193847657e-10, &krylov, basis.data()), 0);
  for (unsigned k = 0; k <= N; ++k) EXPECT_NEAR(krylov.a[k], plain.a[k], 1e-8) << k;
  for (unsigned k = 0; k < N; ++k) EXPECT_NEAR(krylov.b[k], plain.b[k], 1e-8) << k;
  // The tolerance 1e-8 lies well above the truncation of about 1.5e-10, whose effect may add up
  // over the levels.
  ExpectTridiagonalBasis(H.O, basis.v, N, krylov, 1e-8);
}

TEST(LanczosKrylov, ShortZeroAndRefusedChains) {
  const FewThreads threads;
  const unsigned L = 6;
  Op H(L);
  InteractingRing(H, L);
  const std::vector<std::pair<std::string, Cplx>> terms = {{"111000", 0.7}, {"100110", -0.2}};
  {
    WaveFunctionType psi = Wave(L, terms);
    WaveFunctionType hpsi;
    ASSERT_EQ(OperatorPsiRR(H.O, psi, &hpsi), 0);
    // <H> in the start function, worked out before psi is moved into the chain; after the move psi
    // is neither read nor freed here.
    const double expect = RealWaveFunctionDotProduct(&psi, &hpsi) / RealWaveFunctionCalculateNormSqr(psi);
    WaveFunctionFree(&hpsi);
    // With a single level only b[0] and a[1] carry a result, and the one kept vector is the start
    // function.
    TriDiagonalMatrixType M = Chain(1);
    Basis basis(1);
    ASSERT_EQ(LanczosTriDiagonalizeKrylovRR(H.O, std::move(psi), 0.0, &M, basis.data()), 0);
    EXPECT_NEAR(M.b[0], std::sqrt(0.49 + 0.04), 1e-15);
    EXPECT_NEAR(M.a[1], expect, 1e-13);
    EXPECT_NEAR(std::abs(Dot(basis.v[0], basis.v[0])), 1.0, 1e-15);  // the start function, normalised
  }
  // A start function without determinants is not an error: the chain returns 0 with all
  // coefficients zero and all vectors empty, with no division by the zero norm.
  for (bool complex_psi : {false, true}) {
    TriDiagonalMatrixType M = Chain(4);
    Basis basis(4);
    ASSERT_EQ(LanczosTriDiagonalizeKrylov(H.O, Wave(L, {}, complex_psi), 1e-10, &M, basis.data()), 0);
    for (double x : M.a) EXPECT_EQ(x, 0.0);
    for (double x : M.b) EXPECT_EQ(x, 0.0);
    for (const WaveFunctionType& w : basis.v) EXPECT_EQ(w.N, 0u);
  }
  // A chain of length zero and a missing array for the vectors are both refused with return value
  // 1.
  TriDiagonalMatrixType empty = Chain(0);
  Basis basis(1);
  EXPECT_EQ(LanczosTriDiagonalizeKrylovRR(H.O, Wave(L, terms), 0.0, &empty, basis.data()), 1);
  TriDiagonalMatrixType M = Chain(3);
  EXPECT_EQ(LanczosTriDiagonalizeKrylovRR(H.O, Wave(L, terms), 0.0, &M, nullptr), 1);
}

// ---- restricted Krylov --------------------------------------------------------------------------

std::set<std::vector<uint8_t>> Forbidden(const WaveFunctionType& w, const DeterminantRestrictionType& R) {
  // Collects by presence: no threshold on the coefficient is applied here, so a forbidden
  // determinant with a tiny weight is still reported.
  std::set<std::vector<uint8_t>> out;
  for (const auto& [d, c] : Coefficients(w))
    if (!Allowed(d, R)) out.insert(d);
  return out;
}

TEST(LanczosKrylovRestricted, ProjectedOperatorAndAllowedVectors) {
  const FewThreads threads;
  const unsigned L = 6;
  const DeterminantRestrictionType R = FirstThreeModes(L);
  const std::vector<std::pair<std::string, Cplx>> inside = {{"110100", 0.9}, {"011010", -0.5}, {"100011", 0.25}};
  Op Hr(L);
  InteractingRing(Hr, L);
  // The same Allowed test filters the dense basis, so the reference is the resolvent of H
  // projected on the permitted determinants. One level more than its dimension lets the test see
  // the chain end at b[dim].
  DenseReference ref(Hr.O, Wave(L, inside), [&R](const std::vector<uint8_t>& d) { return Allowed(d, R); });
  const unsigned dim = unsigned(ref.basis.size()), N = dim + 1;
  TriDiagonalMatrixType RR = Chain(N);
  Basis rr(N);
  ASSERT_EQ(LanczosTriDiagonalizeKrylovRestrictedRR(Hr.O, Wave(L, inside), R, 0.0, &RR, rr.data()), 0);
  EXPECT_EQ(RR.b[dim], 0.0);
  for (Cplx z : ProbeEnergies()) EXPECT_LT(std::abs(ChainGreen(RR, z) - ref.Green(z)), 1e-10) << z;
  for (const WaveFunctionType& w : rr.v) EXPECT_TRUE(Forbidden(w, R).empty());

  struct Case {
    const char* name;
    std::vector<unsigned> complex_lengths;
    bool complex_psi;
    // The restriction sits before the truncation in these signatures, so KrylovMember does not
    // fit.
    int (*member)(const OperatorType&, WaveFunctionType, const DeterminantRestrictionType&, double,
                  TriDiagonalMatrixType*, WaveFunctionType*);
  };
  const Case cases[] = {
      {"RC", {}, true, LanczosTriDiagonalizeKrylovRestrictedRC},
      {"CC", {2, 4}, true, LanczosTriDiagonalizeKrylovRestrictedCC},
      {"MC", {2}, true, LanczosTriDiagonalizeKrylovRestrictedMC},
      {"dispatch CR", {2, 4}, false, LanczosTriDiagonalizeKrylovRestricted},
      {"dispatch RR", {}, false, LanczosTriDiagonalizeKrylovRestricted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(L);
    InteractingRing(H, L);
    H.MakeComplex(c.complex_lengths);
    TriDiagonalMatrixType M = Chain(N);
    Basis basis(N);
    ASSERT_EQ(c.member(H.O, Wave(L, inside, c.complex_psi), R, 0.0, &M, basis.data()), 0);
    for (unsigned k = 0; k <= N; ++k) EXPECT_NEAR(M.a[k], RR.a[k], 1e-11) << "a[" << k << "]";
    for (unsigned k = 0; k < N; ++k) EXPECT_NEAR(M.b[k], RR.b[k], 1e-11) << "b[" << k << "]";
    for (const WaveFunctionType& w : basis.v) EXPECT_TRUE(Forbidden(w, R).empty());
  }
}

// A forbidden determinant of the start function stays in v_0 and spreads only through the
// orthogonalisation; H never creates another forbidden determinant.
TEST(LanczosKrylovRestricted, ForbiddenStartDeterminantIsTheOnlyOne) {
  const FewThreads threads;
  const unsigned L = 6, N = 6;
  const DeterminantRestrictionType R = FirstThreeModes(L);
  Op H(L);
  InteractingRing(H, L);
  // The first determinant is allowed, the second is not. After normalisation by sqrt(0.81 + 0.49)
  // = 1.14 the forbidden one has weight 0.614 in v_0. The product H v_0 lacks it, but subtracting
  // a[1] v_0 brings it back into v_1.
  const std::vector<std::pair<std::string, Cplx>> terms = {{"110100", 0.9}, {"111000", 0.7}};
  TriDiagonalMatrixType M = Chain(N);
  Basis basis(N);
  ASSERT_EQ(LanczosTriDiagonalizeKrylovRestricted(H.O, Wave(L, terms), R, 0.0, &M, basis.data()), 0);
  const std::set<std::vector<uint8_t>> start = {Det("111000")};
  EXPECT_EQ(Forbidden(basis.v[0], R), start);
  // Gathered over the whole basis, so a second forbidden determinant in just one vector would make
  // the sets differ.
  std::set<std::vector<uint8_t>> seen;
  for (const WaveFunctionType& w : basis.v)
    for (const auto& d : Forbidden(w, R)) seen.insert(d);
  EXPECT_EQ(seen, start);
  EXPECT_GT(Forbidden(basis.v[1], R).size(), 0u);  // reached v_1 through its orthogonalisation
  // The operator's own restriction plays no part in the Krylov family.
  H.O.Restrictions = R;
  TriDiagonalMatrixType plain = Chain(N);
  Basis unrestricted(N);
  // This start function is allowed, so a forbidden determinant in the basis can only come from H.
  // Finding some shows that the chain ignored H.O.Restrictions.
  ASSERT_EQ(LanczosTriDiagonalizeKrylov(H.O, Wave(L, {{"110100", 1.0}}), 0.0, &plain, unrestricted.data()), 0);
  H.O.Restrictions = DeterminantRestrictionType{};
  std::set<std::vector<uint8_t>> outside;
  for (const WaveFunctionType& w : unrestricted.v)
    for (const auto& d : Forbidden(w, R)) outside.insert(d);
  EXPECT_FALSE(outside.empty());
}

}  // namespace
