// The plain chain in two passes on a fixed basis: its levels are those of the term-by-term plain
// chain, the second pass gives vectors that satisfy the chain's recurrence with its coefficients
// (whatever their orthogonality), and a basis that cannot be had is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "solvers/lanczos/lanczos_two_pass.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

using Coefficientwise = std::map<std::vector<uint8_t>, Cplx>;

double Distance(const Coefficientwise& x) {
  double s = 0.0;
  for (const auto& [d, c] : x) s += std::norm(c);
  return std::sqrt(s);
}

void AddTo(Coefficientwise* x, const Coefficientwise& y, Cplx f) {
  for (const auto& [d, c] : y) (*x)[d] += f * c;
}

// Two determinants of the half-filled ring of ten sites, the second with a phase when asked.
std::vector<std::pair<std::string, Cplx>> RingStart(bool complexStart) {
  return {{"1010101010", 1.0}, {"0110100110", complexStart ? Cplx(0.3, -0.4) : Cplx(0.5, 0.0)}};
}

// b0^2 / (z - a1 - b1^2 / (z - a2 - ...)) over the chain's levels.
Cplx Resolvent(const TriDiagonalMatrixType& M, Cplx z) {
  Cplx tail = 0.0;
  for (uint32_t i = M.N; i >= 1; --i) tail = (i > 1 ? M.b[i - 1] * M.b[i - 1] : M.b[0] * M.b[0]) / (z - M.a[i] - tail);
  return tail;
}

TEST(LanczosTwoPass, LevelsOfThePlainChainAndVectorsOfItsRecurrence) {
  const FewThreads few;
  struct Case {
    const char* name;
    bool complexStart;
    bool restricted;
  };
  for (const Case& c : {Case{"real", false, false}, Case{"complex", true, false}, Case{"restricted", false, true}}) {
    SCOPED_TRACE(c.name);
    const unsigned L = 10;
    Op H(L);
    InteractingRing(H, L);
    const DeterminantRestrictionType R = c.restricted ? FirstThreeModes(L) : DeterminantRestrictionType();
    const std::vector<std::pair<std::string, Cplx>> terms = RingStart(c.complexStart);
    WaveFunctionType phi = Wave(L, terms);
    korvan::lanczos::TwoPassChain two;
    ASSERT_EQ(two.Prepare(H.O, phi, R, -1.0, 3, 32, 0.0), 0);
    EXPECT_GT(two.Size(), 100u);
    const uint32_t N = 60;  // beyond the loss of orthogonality on this basis
    TriDiagonalMatrixType M = Chain(N);
    ASSERT_EQ(two.Chain(&M), 0);
    // The first levels are those of the term-by-term chain (still orthogonal there).
    TriDiagonalMatrixType P = Chain(8);
    WaveFunctionType start = Wave(L, terms);
    const int status = c.restricted ? LanczosTriDiagonalizeRestricted(H.O, std::move(start), R, 0.0, &P, 0.0)
                                    : LanczosTriDiagonalize(H.O, std::move(start), 0.0, &P, 0.0);
    ASSERT_EQ(status, 0);
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_NEAR(M.b[i], P.b[i], 1e-10 * (1.0 + P.b[i])) << i;
      EXPECT_NEAR(M.a[i + 1], P.a[i + 1], 1e-10 * (1.0 + std::fabs(P.a[i + 1]))) << i;
    }
    // H q_m = b_m q_(m-1) + a_(m+1) q_m + b_(m+1) q_(m+1) for every level the second pass makes.
    std::vector<Coefficientwise> q;
    double worst = 0.0;
    std::vector<WaveFunctionType> kept;
    ASSERT_EQ(two.Regenerate(M, N, [&](uint32_t, const WaveFunctionType& v) {
                q.push_back(Coefficients(v));
                WaveFunctionType image;
                const int applied = c.restricted ? OperatorPsiRestricted(H.O, v, &image, R) : OperatorPsi(H.O, v, &image);
                if (applied != 0) return 1;
                kept.push_back(std::move(image));
                return 0;
              }),
              0);
    ASSERT_EQ(q.size(), size_t(N));
    for (uint32_t m = 0; m + 1 < N; ++m) {
      Coefficientwise r = Coefficients(kept[m]);
      AddTo(&r, q[m], -M.a[m + 1]);
      AddTo(&r, q[m + 1], -M.b[m + 1]);
      if (m > 0) AddTo(&r, q[m - 1], -M.b[m]);
      worst = std::max(worst, Distance(r));
    }
    EXPECT_LT(worst, 1e-9);
    // Orthogonality is lost late in the chain, not at its start.
    double dot = 0.0;
    for (const auto& [d, x] : q[3]) {
      const auto it = q[0].find(d);
      if (it != q[0].end()) dot += std::real(std::conj(it->second) * x);
    }
    EXPECT_LT(std::fabs(dot), 1e-10);
    for (WaveFunctionType& w : kept) WaveFunctionFree(&w);
    WaveFunctionFree(&phi);
  }
}

// With compact copies every function is re-orthogonalised against the earlier ones: the levels
// are those of the chain that keeps every vector (to the copies' precision), the functions read
// back are orthonormal, and the copies are real exactly when H and the start function are.
TEST(LanczosTwoPass, CopiesGiveTheLevelsOfTheChainThatKeepsEveryVector) {
  const FewThreads few;
  struct Case {
    const char* name;
    bool complexStart;   // the start function has an imaginary part
    bool complexValues;  // H has a hopping with a phase
    bool complexKind;    // H stored as complex, its values real
    bool restricted;
    bool single;
    bool copiesComplex;
    bool everyLevel;  // every function swept, not only when the estimate asks
    bool complexConstant = false;  // H's only imaginary value its constant term
  };
  const Case cases[] = {
      {"real, single", false, false, false, false, true, false, false},
      {"real, single, every level", false, false, false, false, true, false, true},
      {"real, double", false, false, false, false, false, false, false},
      {"real, double, every level", false, false, false, false, false, false, true},
      {"complex kind, real values", false, false, true, false, true, false, false},
      {"complex start", true, false, false, false, true, true, false},
      {"complex H, double", false, true, false, false, false, true, true},
      {"complex H, single", false, true, false, false, true, true, false},
      {"restricted", false, false, false, true, true, false, false},
      {"imaginary constant term", false, false, false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned L = 10;
    Op H(L);
    InteractingRing(H, L);
    if (c.complexValues) {
      H.Hop(2, 3, Cplx(0.0, 0.35));
      H.Hop(3, 2, Cplx(0.0, -0.35));
      SetQComplexOperator(&H.O);
    }
    if (c.complexKind) H.MakeComplex({2, 4});
    if (c.complexConstant) {
      const uint16_t none[1] = {0};
      OperatorAddLader(&H.O, none, 0, 0.0, 0.25);
      SetQComplexOperator(&H.O);
    }
    const DeterminantRestrictionType R = c.restricted ? FirstThreeModes(L) : DeterminantRestrictionType();
    const std::vector<std::pair<std::string, Cplx>> terms = RingStart(c.complexStart);
    WaveFunctionType phi = Wave(L, terms);
    korvan::lanczos::TwoPassChain two;
    ASSERT_EQ(two.Prepare(H.O, phi, R, -1.0, 3, 32, 0.0), 0);
    const uint32_t N = 48;
    ASSERT_EQ(two.Keep(N, c.single, 1e12, c.everyLevel), 0);
    EXPECT_EQ(two.KeepsComplex(), c.copiesComplex);
    EXPECT_EQ(two.KeepsSingle(), c.single);
    TriDiagonalMatrixType M = Chain(N);
    ASSERT_EQ(two.Chain(&M), 0);
    std::vector<WaveFunctionType> basis(N);
    TriDiagonalMatrixType P = Chain(N);
    WaveFunctionType start = Wave(L, terms);
    const int status = c.restricted ? LanczosTriDiagonalizeKrylovRestricted(H.O, std::move(start), R, 0.0, &P,
                                                                            basis.data())
                                    : LanczosTriDiagonalizeKrylov(H.O, std::move(start), 0.0, &P, basis.data());
    ASSERT_EQ(status, 0);
    // The levels agree while the chain's coefficients are well determined by the start function
    // (before Ritz values converge, from where either chain's rounding moves the later levels);
    // the resolvent, which both chains give to rounding of their orthogonality, agrees throughout.
    const double tolerance = c.single ? 1e-6 : 1e-10;
    const uint32_t early = 12;
    for (uint32_t i = 0; i < early; ++i) {
      EXPECT_NEAR(M.b[i], P.b[i], tolerance * (1.0 + P.b[i])) << i;
      EXPECT_NEAR(M.a[i + 1], P.a[i + 1], tolerance * (1.0 + std::fabs(P.a[i + 1]))) << i;
    }
    double largest = 0.0, worst = 0.0;
    for (int k = 0; k <= 200; ++k) {
      const Cplx z(-12.0 + 0.12 * k, 0.3);
      const Cplx g = Resolvent(M, z), h = Resolvent(P, z);
      largest = std::max(largest, std::abs(h));
      worst = std::max(worst, std::abs(g - h));
    }
    EXPECT_LT(worst, (c.single ? 1e-9 : 1e-11) * largest);
    EXPECT_LT(two.LastOverlap(), c.everyLevel && !c.single ? 1e-12 : 1e-6);
    // The functions read back: orthonormal to the copies' precision, the kept vectors' own.
    std::vector<Coefficientwise> q;
    ASSERT_EQ(two.Regenerate(M, N, [&](uint32_t, const WaveFunctionType& v) {
                q.push_back(Coefficients(v));
                return 0;
              }),
              0);
    ASSERT_EQ(q.size(), size_t(N));
    double gram = 0.0, distance = 0.0;
    for (uint32_t i = 0; i < N; ++i) {
      for (uint32_t j = 0; j <= i; ++j) {
        Cplx dot = 0.0;
        for (const auto& [d, x] : q[i]) {
          const auto it = q[j].find(d);
          if (it != q[j].end()) dot += std::conj(it->second) * x;
        }
        gram = std::max(gram, std::abs(dot - (i == j ? 1.0 : 0.0)));
      }
      if (i >= early) continue;
      Coefficientwise r = q[i];
      AddTo(&r, Coefficients(basis[i]), -1.0);
      distance = std::max(distance, Distance(r));
    }
    // Orthonormal to the copies' rounding when every function is swept, to the square root of
    // the rounding (semi-orthogonality) otherwise.
    const double orthogonality = c.everyLevel && !c.single ? 1e-12 : 1e-6;
    EXPECT_LT(gram, orthogonality);
    EXPECT_LT(distance, c.single ? 1e-5 : 1e-9);
    for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
    WaveFunctionFree(&phi);
  }
}

// Copies of more than a few megabytes are faulted in by the team before the chain stores its first
// level into them: they still start as zeros and hold the chain that keeps every vector.
TEST(LanczosTwoPass, CopiesFaultedInAtOnceHoldTheChain) {
  const FewThreads few(3);
  const unsigned L = 16;
  Op H(L);
  InteractingRing(H, L);
  WaveFunctionType phi = Wave(L, {{"1010101010101010", 1.0}, {"0110100110011010", 0.5}});
  korvan::lanczos::TwoPassChain kept, plain;
  ASSERT_EQ(kept.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, 0.0), 0);
  ASSERT_EQ(plain.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, 0.0), 0);
  const uint32_t N = 90, n = kept.Size();
  ASSERT_EQ(kept.Keep(N, false, 1e12, true), 0);
  // Above the size from which tables are faulted in by the team (8 MB).
  ASSERT_GT(kept.CopiesBytes(), 8.5 * 1048576.0);
  TriDiagonalMatrixType M = Chain(N), P = Chain(N);
  ASSERT_EQ(kept.Chain(&M), 0);
  ASSERT_EQ(plain.Chain(&P), 0);
  // The early levels, before Ritz values converge, are those of the chain without copies.
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(M.b[i], P.b[i], 1e-10 * (1.0 + P.b[i])) << i;
    EXPECT_NEAR(M.a[i + 1], P.a[i + 1], 1e-10 * (1.0 + std::fabs(P.a[i + 1]))) << i;
  }
  // Every level read back: orthonormal to rounding.
  std::vector<std::vector<double>> q;
  ASSERT_EQ(kept.Regenerate(M, N, [&](uint32_t, const WaveFunctionType& v) {
              q.emplace_back(n);
              for (uint32_t e = 1; e <= n; ++e) q.back()[e - 1] = WaveFunctionRe(v, e);
              return 0;
            }),
            0);
  ASSERT_EQ(q.size(), size_t(N));
  double gram = 0.0;
  for (uint32_t i = 0; i < N; ++i)
    for (uint32_t j = 0; j <= i; ++j) {
      double dot = 0.0;
      for (uint32_t e = 0; e < n; ++e) dot += q[i][e] * q[j][e];
      gram = std::max(gram, std::fabs(dot - (i == j ? 1.0 : 0.0)));
    }
  EXPECT_LT(gram, 1e-12);
  WaveFunctionFree(&phi);
}

// With a truncation, the chain that keeps copies scales, truncates and keeps each new function in
// one pass: its levels up to a_2 = <q_1|H q_1> are those of the chain without copies (q_1 truncated
// alike; from b_2 on the two differ by the truncation, as one subtracts the measured overlaps and
// the other the recurrence's), and the copies read back hold no coefficient at or below the
// truncation.
TEST(LanczosTwoPass, TruncatedFunctionsAreKeptAsTheChainWithoutCopiesMakesThem) {
  const FewThreads few;
  struct Case {
    const char* name;
    bool complexStart, complexKind, single;
  };
  const Case cases[] = {{"real, single", false, false, true},
                        {"real, double", false, false, false},
                        {"complex start, single", true, false, true},
                        {"complex kind, real values, double", false, true, false}};
  const double t = 0.03;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned L = 10;
    Op H(L);
    InteractingRing(H, L);
    if (c.complexKind) H.MakeComplex({2, 4});
    const std::vector<std::pair<std::string, Cplx>> terms = RingStart(c.complexStart);
    WaveFunctionType phi = Wave(L, terms);
    const uint32_t N = 24;
    korvan::lanczos::TwoPassChain kept, plain;
    ASSERT_EQ(kept.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, t), 0);
    ASSERT_EQ(plain.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, t), 0);
    ASSERT_EQ(kept.Keep(N, c.single, 1e12), 0);
    TriDiagonalMatrixType M = Chain(N), P = Chain(N);
    ASSERT_EQ(kept.Chain(&M), 0);
    ASSERT_EQ(plain.Chain(&P), 0);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(M.b[i], P.b[i], 1e-12 * (1.0 + P.b[i])) << i;
      EXPECT_NEAR(M.a[i + 1], P.a[i + 1], 1e-12 * (1.0 + std::fabs(P.a[i + 1]))) << i;
    }
    uint32_t levels = 0, zeros = 0;
    double smallest = 1.0;
    ASSERT_EQ(kept.Regenerate(M, N, [&](uint32_t, const WaveFunctionType& v) {
                ++levels;
                for (const auto& [d, x] : Coefficients(v)) {
                  if (x == 0.0) ++zeros;
                  else smallest = std::min(smallest, std::abs(x));
                }
                return 0;
              }),
              0);
    EXPECT_EQ(levels, N);
    EXPECT_GT(zeros, 0u) << "the truncation removes coefficients";
    EXPECT_GT(smallest, t * (1.0 - 1e-6));
    WaveFunctionFree(&phi);
  }
}

// The fixed basis is the closure of the start function under H (within the restriction), listed
// in ascending order of the determinants' bytes, whether it is grown by applications of H or made
// at once from the counted space; a start whose space cannot be counted (a term that changes the
// number of electrons) grows into the same closure.
TEST(LanczosTwoPass, BasisIsTheClosureOfTheStartInDeterminantOrder) {
  const FewThreads few;
  const uint32_t savedSort = korvan::lanczos::SetChainBasisSortFrom(1);
  const unsigned L = 10;
  struct Case {
    const char* name;
    bool restricted, counted;
  };
  for (const Case& c : {Case{"counted", false, true}, Case{"counted within R", true, true},
                        Case{"grown", false, false}}) {
    SCOPED_TRACE(c.name);
    Op H(L);
    InteractingRing(H, L);
    if (!c.counted) {
      // A weak pair of terms that adds and removes an electron on the last site: the space of a
      // number of electrons no longer holds the chain.
      const uint16_t add[1] = {Cr(L - 1)}, remove[1] = {An(L - 1)};
      OperatorAddLader(&H.O, add, 1, 1e-3, 0.0);
      OperatorAddLader(&H.O, remove, 1, 1e-3, 0.0);
    }
    const DeterminantRestrictionType R = c.restricted ? FirstThreeModes(L) : DeterminantRestrictionType();
    WaveFunctionType phi = Wave(L, RingStart(false));
    korvan::lanczos::TwoPassChain two;
    ASSERT_EQ(two.Prepare(H.O, phi, R, -1.0, 3, 32, 0.0), 0);
    const auto within = [&](const std::vector<uint8_t>& d) {
      if (!c.restricted) return true;
      unsigned n = 0;
      for (unsigned m = 0; m < 3; ++m) n += (d[m / 8] >> (7 - m % 8)) & 1u;
      return n >= 1 && n <= 2;
    };
    DenseReference closure(H.O, phi, within);
    std::sort(closure.basis.begin(), closure.basis.end());
    ASSERT_EQ(two.Size(), closure.basis.size());
    const WaveFunctionType& basis = two.Basis();
    for (uint32_t e = 1; e <= basis.N; ++e) {
      const uint8_t* d = WaveFunctionDet(basis, e);
      EXPECT_EQ(std::vector<uint8_t>(d, d + basis.NWord), closure.basis[e - 1]) << e;
    }
    WaveFunctionFree(&phi);
  }
  korvan::lanczos::SetChainBasisSortFrom(savedSort);
}

// Spinless fermions in the momentum modes of a ring of L sites with a pair scattering that keeps
// the total momentum: the space of a number of electrons falls into L sectors that H never joins.
void MomentumPairs(Op& H, unsigned L, double U) {
  for (unsigned k = 0; k < L; ++k) H.Hop(k, k, -2.0 * std::cos(2.0 * M_PI * k / L) + 0.01 * k);
  for (unsigned a = 0; a < L; ++a)
    for (unsigned b = a + 1; b < L; ++b)
      for (unsigned c = 0; c < L; ++c)
        for (unsigned d = c + 1; d < L; ++d) {
          if ((a + b) % L != (c + d) % L) continue;
          // U c+_a c+_b c_d c_c; the pair (c, d) -> (a, b) runs through the loop as well.
          const uint16_t codes[4] = {An(c), An(d), Cr(b), Cr(a)};
          OperatorAddLader(&H.O, codes, 4, U, 0.0);
        }
  SetQComplexOperator(&H.O);
}

// A start whose counted space is taken without a stored matrix (a space whose matrix passes the
// budget; here the test's setting takes every space so) while the part it reaches grows closed
// with its matrix: the chain runs on that part with the stored matrix, as a grown basis would, not
// without one. A symmetry the count does not see often keeps that part a small share of the space.
TEST(LanczosTwoPass, SpaceWithoutMatrixLeavesTheReachedPartWithItsMatrix) {
  const FewThreads few;
  const unsigned L = 16;
  Op H(L);
  MomentumPairs(H, L, 0.35);
  WaveFunctionType phi = Wave(L, {{"1100110000000000", 1.0}});
  const DeterminantRestrictionType none;
  const uint32_t savedSort = korvan::lanczos::SetChainBasisSortFrom(1);
  korvan::lanczos::TwoPassChain part;
  ASSERT_EQ(part.Prepare(H.O, phi, none, -1.0, 3, 32, 0.0), 0);
  ASSERT_FALSE(part.MatrixFree());
  ASSERT_LT(part.Size(), 200u);
  TriDiagonalMatrixType expected = Chain(12);
  ASSERT_EQ(part.Chain(&expected), 0);
  const bool savedFree = korvan::lanczos::SetChainSpaceMatrixFree(true);
  // Where the growth cannot close the part (one application allowed), the space goes on without a
  // matrix: the same levels.
  for (const auto& [growth, free] : {std::pair<unsigned, bool>{32, false}, {1, true}}) {
    SCOPED_TRACE(growth);
    korvan::lanczos::TwoPassChain two;
    ASSERT_EQ(two.Prepare(H.O, phi, none, -1.0, 3, growth, 0.0), 0);
    EXPECT_EQ(two.MatrixFree(), free);
    EXPECT_GE(two.Size(), part.Size());
    TriDiagonalMatrixType M = Chain(12);
    ASSERT_EQ(two.Chain(&M), 0);
    for (uint32_t i = 0; i < 12; ++i) {
      EXPECT_NEAR(M.b[i], expected.b[i], 1e-12 * (1.0 + expected.b[i])) << i;
      EXPECT_NEAR(M.a[i + 1], expected.a[i + 1], 1e-12 * (1.0 + std::fabs(expected.a[i + 1]))) << i;
    }
  }
  korvan::lanczos::SetChainSpaceMatrixFree(savedFree);
  korvan::lanczos::SetChainBasisSortFrom(savedSort);
  WaveFunctionFree(&phi);
}

TEST(LanczosTwoPass, RefusedWithoutBudgetOrWeight) {
  const FewThreads few;
  Op H(6);
  InteractingRing(H, 6);
  WaveFunctionType phi = Wave(6, {{"101010", 1.0}});
  korvan::lanczos::TwoPassChain two;
  EXPECT_EQ(two.Prepare(H.O, phi, DeterminantRestrictionType(), 0.0, 3, 32, 0.0), 1);  // budget 0: never
  WaveFunctionType empty = Wave(6, {});
  EXPECT_EQ(two.Prepare(H.O, empty, DeterminantRestrictionType(), -1.0, 3, 32, 0.0), 1);
  EXPECT_EQ(two.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 0, 0.0), 1);  // no growth allowed
  EXPECT_EQ(two.Size(), 0u);
  EXPECT_EQ(two.Keep(8, true, 1e12), 1);  // no basis yet
  // Copies that do not fit the budget beside the basis: none kept, the plain chain runs.
  ASSERT_EQ(two.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, 0.0), 0);
  const double copies = korvan::lanczos::TwoPassChain::KeptBytes(8, two.Size(), false, true);
  EXPECT_EQ(two.Keep(8, true, two.Bytes() + copies - 1.0), 1);
  EXPECT_FALSE(two.Keeps());
  TriDiagonalMatrixType M = Chain(8);
  EXPECT_EQ(two.Chain(&M), 0);
  EXPECT_GT(M.b[7], 0.0);
  EXPECT_EQ(two.SweptLevels(), 0u);
  WaveFunctionFree(&phi);
  WaveFunctionFree(&empty);
}

// The start keeps every class of H's kept numbers whose weight is more than rounding of its squared
// norm, whatever the start's scale, and leaves out those of rounding-sized weight (a ground state's
// solver noise): the basis is then that of the start without them, and the chain's resolvent that
// of the whole start to far below the spectra's accuracy. The d shell keeps Jz modulo 4; its three-
// electron determinants A, B (Jz one above A's) and C (two above) lie in three classes.
TEST(LanczosTwoPass, StartWithoutTheClassesOfRoundingSizedWeight) {
  const FewThreads few;
  struct Case {
    const char* name;
    Cplx b, c;     // the amplitudes of B and C beside A's 1
    double scale;  // of the whole start
    bool dropped;  // B and C left out
  };
  const Case cases[] = {
      {"one class", 0.0, 0.0, 1.0, false},
      {"two classes of equal weight", 1.0, 0.0, 1.0, false},
      {"three classes spread", Cplx(0.7, 0.2), 0.5, 1.0, false},
      {"a real admixture of weight 1e-8", 1e-4, 0.0, 1.0, false},
      {"a real admixture of weight 1e-14", 0.0, Cplx(0.0, 1e-7), 1.0, false},
      {"noise of weight 1e-20", 1e-10, 0.0, 1.0, true},
      {"noise in two classes", 1e-10, Cplx(0.0, -1e-10), 1.0, true},
      {"noise of a start scaled by 1e-30", 1e-10, 0.0, 1e-30, true},
      {"an admixture of a start scaled by 1e30", 1e-4, 0.0, 1e30, false},
  };
  Op H(10);
  DShellKeepingJzModulo4(H, false);
  const std::string A = "1101000000", B = "1110000000", C = "1100100000";
  const auto sizeOf = [&](const std::vector<std::pair<std::string, Cplx>>& terms) {
    WaveFunctionType phi = Wave(10, terms);
    korvan::lanczos::TwoPassChain two;
    EXPECT_EQ(two.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, 0.0), 0);
    return two.Size();
  };
  const uint32_t alone = sizeOf({{A, 1.0}});
  ASSERT_LT(alone, 64u);
  ASSERT_LT(alone, sizeOf({{A, 1.0}, {B, 1.0}}));
  ASSERT_LT(sizeOf({{A, 1.0}, {B, 1.0}}), sizeOf({{A, 1.0}, {B, 1.0}, {C, 1.0}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, Cplx>> terms = {{A, c.scale}};
    if (c.b != 0.0) terms.push_back({B, c.b * c.scale});
    if (c.c != 0.0) terms.push_back({C, c.c * c.scale});
    WaveFunctionType phi = Wave(10, terms);
    // The function itself: the rest, or nothing when every class stays.
    WaveFunctionType rest;
    const int dropped = korvan::lanczos::DropNegligibleClasses(H.O, phi, DBL_EPSILON, &rest);
    ASSERT_EQ(dropped, c.dropped ? 1 : 0);
    if (c.dropped) {
      ASSERT_EQ(rest.N, 1u);
      EXPECT_EQ(Coefficients(rest), Coefficients(Wave(10, {{A, c.scale}})));
    }
    // The chains with and without the pruning, every function swept against double copies, long
    // enough to span the class of A.
    const uint32_t N = 64;
    TriDiagonalMatrixType M[2] = {Chain(N), Chain(N)};
    uint32_t size[2] = {0, 0};
    for (const bool prune : {false, true}) {
      const bool saved = korvan::lanczos::SetTwoPassNegligibleClasses(prune);
      korvan::lanczos::TwoPassChain two;
      ASSERT_EQ(two.Prepare(H.O, phi, DeterminantRestrictionType(), -1.0, 3, 32, 0.0), 0);
      size[prune] = two.Size();
      ASSERT_EQ(two.Keep(N, false, 1e12, true), 0);
      ASSERT_EQ(two.Chain(&M[prune]), 0);
      korvan::lanczos::SetTwoPassNegligibleClasses(saved);
    }
    if (!c.dropped) {
      // Nothing left out: the same chain, bit for bit.
      EXPECT_EQ(size[1], size[0]);
      for (uint32_t i = 0; i < N; ++i) {
        EXPECT_EQ(M[1].a[i + 1], M[0].a[i + 1]) << i;
        EXPECT_EQ(M[1].b[i], M[0].b[i]) << i;
      }
      continue;
    }
    EXPECT_EQ(size[1], alone);
    EXPECT_GT(size[0], alone);
    // Against the resolvent of the whole start on its whole space: the chain without the noise
    // spans its space and is exact; the chain with it is no closer (a start whose weight is nearly
    // all in one class makes its later levels ill-determined).
    const DenseReference dense(H.O, phi, [](const std::vector<uint8_t>&) { return true; });
    double largest = 0.0, pruned = 0.0, whole = 0.0;
    for (int k = 0; k <= 200; ++k) {
      const Cplx z(-4.0 + 0.05 * k, 0.3);
      const Cplx exact = dense.Green(z);
      largest = std::max(largest, std::abs(exact));
      pruned = std::max(pruned, std::abs(Resolvent(M[1], z) - exact));
      whole = std::max(whole, std::abs(Resolvent(M[0], z) - exact));
    }
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(pruned, 1e-12 * largest);
    EXPECT_LE(pruned, whole + 1e-13 * largest);
  }
}

// What is left out is rounding of the start as a whole, at any scale: the classes' weights are
// those of the start scaled to a largest element near 1 (its squares neither underflow nor
// overflow), and the classes left out weigh at most DBL_EPSILON of it together, not each. The d
// shell's determinants A, B, C and D lie in the classes of Jz, Jz + 1, Jz + 2 and Jz + 3 modulo 4.
TEST(LanczosTwoPass, NegligibleClassesAtAnyScaleAndTogether) {
  Op H(10);
  DShellKeepingJzModulo4(H, false);
  const std::string A = "1101000000", B = "1110000000", C = "1100100000", D = "1100001000";
  const double eps = DBL_EPSILON, nan = std::nan("");
  struct Case {
    const char* name;
    double a, b, c, d;   // the amplitudes
    const char* kept;    // the determinants left, or null when nothing is left out
  };
  const Case cases[] = {
      {"two classes of similar weight at 1e-162", 2.5e-162, 1.5e-162, 0.0, 0.0, nullptr},
      {"a real admixture of weight 1e-8 at 1e-158", 1e-158, 1e-162, 0.0, 0.0, nullptr},
      {"noise of weight 1e-20 at 1e-200", 1e-200, 1e-210, 0.0, 0.0, "A"},
      {"noise of weight 1e-20 at 1e200", 1e200, 1e190, 0.0, 0.0, "A"},
      {"noise of weight 1e-20 at 1", 1.0, 1e-10, 0.0, 0.0, "A"},
      {"three classes of rounding size, more than rounding together", 1.0, std::sqrt(0.5 * eps),
       std::sqrt(0.4 * eps), std::sqrt(0.3 * eps), "AB"},
      {"three classes of noise", 1.0, 1e-10, -1e-11, 3e-10, "A"},
      {"a start with a NaN", nan, 1e-10, 0.0, 0.0, nullptr},
      {"a start with an infinity", 1.0, 0.0, HUGE_VAL, 1e-10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, Cplx>> all, kept;
    const std::pair<const std::string*, double> parts[] = {{&A, c.a}, {&B, c.b}, {&C, c.c}, {&D, c.d}};
    for (size_t k = 0; k < 4; ++k) {
      if (parts[k].second == 0.0) continue;
      all.push_back({*parts[k].first, parts[k].second});
      if (c.kept != nullptr && std::strchr(c.kept, "ABCD"[k]) != nullptr) kept.push_back(all.back());
    }
    WaveFunctionType phi = Wave(10, all);
    WaveFunctionType rest;
    const int dropped = korvan::lanczos::DropNegligibleClasses(H.O, phi, DBL_EPSILON, &rest);
    EXPECT_EQ(dropped, c.kept != nullptr ? 1 : 0);
    if (dropped == 1 && c.kept != nullptr) {
      EXPECT_EQ(Coefficients(rest), Coefficients(Wave(10, kept)));
    }
  }
}

}  // namespace
