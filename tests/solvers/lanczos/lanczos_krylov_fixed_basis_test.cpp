// Krylov chains and restricted chains whose basis stops growing: the steps on the fixed basis with
// the sparse matrix of H give the term-by-term chain and the same Krylov vectors, on a Hubbard ring
// and on a ring threaded by a flux, at one and at three threads; on a larger ring across pages
// the kept vectors are orthonormal and tridiagonalise H; a budget too small for the matrix
// keeps the term-by-term steps; within a restriction the products keep dropping the determinants
// the restriction forbids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// Hubbard ring of 8 sites, U = 4, hopping -e^(i phi) (phi = 0: real). Mode 2i site i up, 2i + 1
// down; 4 + 4 electrons give 4900 determinants, enough for the parallel kernels to run parallel.
constexpr unsigned kSites = 8;
constexpr unsigned kModes = 2 * kSites;

void HubbardRing(Op& H, double phi, unsigned sites = kSites) {
  const Cplx t = -std::polar(1.0, phi);
  for (unsigned i = 0; i < sites; ++i) {
    const unsigned j = (i + 1) % sites;
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * j + s, 2 * i + s, t);
      H.Hop(2 * i + s, 2 * j + s, std::conj(t));
    }
    H.Hop(2 * i, 2 * i, 0.05 * i);  // a site potential: no degenerate chain coefficients
    H.Density(2 * i, 2 * i + 1, 4.0);
  }
  SetQComplexOperator(&H.O);
}

// Two determinants of the 4 + 4 sector (a complex coefficient for complex starts).
WaveFunctionType HubbardStart(bool complex) {
  return Wave(kModes,
              {{"1001100110011001", Cplx(0.8, complex ? 0.35 : 0.0)}, {"0110011001100110", Cplx(-0.45, 0.0)}},
              complex);
}

// Site 0 holds at most one electron and sites 0 .. 3 hold 3 to 5: H leads out of the restriction
// from many determinants the chain reaches.
DeterminantRestrictionType HubbardRestriction() {
  DeterminantRestrictionType R;
  R.N = 2;
  R.NFermion = kModes;
  R.NWord = DeterminantBytes(kModes, 0);
  R.MinOcc = {0, 3};
  R.MaxOcc = {1, 5};
  R.Mask = {std::vector<uint8_t>(R.NWord, 0), std::vector<uint8_t>(R.NWord, 0)};
  R.Mask[0][0] = 0xC0;
  R.Mask[1][0] = 0xFF;
  return R;
}

struct Kept {
  std::vector<WaveFunctionType> v;
  explicit Kept(unsigned n) : v(n) {}
  ~Kept() {
    for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
};

// One chain: its coefficients, the Krylov vectors (Krylov members) and whether its steps went on
// on a fixed basis (the report line of mask 0x200).
struct KrylovRun {
  TriDiagonalMatrixType M;
  Kept basis;
  bool fixed = false;
  std::string text;
  explicit KrylovRun(unsigned N) : M(Chain(N)), basis(N) {}
};

template <class Run>
void RunInto(KrylovRun* out, double budget, Run run) {
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x200;
  testing::internal::CaptureStdout();
  {
    const LanczosSparseMatrixBudgetScope scope(budget);
    EXPECT_EQ(run(&out->M, out->basis.v.data()), 0);
  }
  out->text = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  out->fixed = out->text.find("on a fixed basis") != std::string::npos;
}

void ExpectSameChain(const TriDiagonalMatrixType& x, const TriDiagonalMatrixType& y, const std::string& what) {
  ASSERT_EQ(x.N, y.N) << what;
  double scale = 0.0;
  for (uint32_t k = 0; k <= x.N; ++k) scale = std::max(scale, std::fabs(x.a[k]));
  for (uint32_t k = 0; k < x.N; ++k) scale = std::max(scale, std::fabs(x.b[k]));
  for (uint32_t k = 0; k <= x.N; ++k) EXPECT_NEAR(x.a[k], y.a[k], 1e-12 * scale) << what << " a[" << k << "]";
  for (uint32_t k = 0; k < x.N; ++k) EXPECT_NEAR(x.b[k], y.b[k], 1e-12 * scale) << what << " b[" << k << "]";
}

// The same vectors determinant by determinant (a determinant missing from one counts as zero).
void ExpectSameVectors(const std::vector<WaveFunctionType>& x, const std::vector<WaveFunctionType>& y,
                       const std::string& what) {
  ASSERT_EQ(x.size(), y.size());
  for (size_t k = 0; k < x.size(); ++k) {
    auto cx = Coefficients(x[k]);
    const auto cy = Coefficients(y[k]);
    for (const auto& [d, c] : cy) cx[d] -= c;
    double worst = 0.0;
    for (const auto& [d, c] : cx) worst = std::max(worst, std::abs(c));
    EXPECT_LT(worst, 1e-11) << what << " vector " << k;
  }
}

// <v_i|v_j> = delta_ij over the vectors that are not empty.
void ExpectOrthonormal(const std::vector<WaveFunctionType>& v, const std::string& what) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].N == 0) continue;
    for (size_t j = 0; j <= i; ++j) {
      if (v[j].N == 0) continue;
      double re, im;
      WaveFunctionDotProduct(v[i], v[j], &re, &im);
      EXPECT_LT(std::abs(Cplx(re, im) - (i == j ? 1.0 : 0.0)), 1e-12) << what << " <" << i << "|" << j << ">";
    }
  }
}

void ExpectWithin(const std::vector<WaveFunctionType>& v, const DeterminantRestrictionType& R,
                  const std::string& what) {
  for (size_t k = 0; k < v.size(); ++k)
    for (const auto& [d, c] : Coefficients(v[k]))
      if (std::abs(c) > 0.0) {
        EXPECT_TRUE(Allowed(d, R)) << what << " vector " << k;
      }
}

// The chain of length N through the sparse path (default budget), term by term (budget 0) and,
// with `tiny`, with a budget too small for the union's matrix: one chain and one set of vectors.
// orthonormal: whether the Krylov vectors must be orthonormal to rounding (not after truncation).
template <class Run>
void ExpectPathsAgree(unsigned N, Run run, const std::string& what, bool krylov,
                      const DeterminantRestrictionType* R = nullptr, bool orthonormal = true, bool tiny = true) {
  KrylovRun sparse(N), term(N);
  RunInto(&sparse, -1.0, run);
  RunInto(&term, 0.0, run);
  EXPECT_TRUE(sparse.fixed) << what << "\n" << sparse.text;
  EXPECT_FALSE(term.fixed) << what;
  ExpectSameChain(sparse.M, term.M, what);
  if (tiny) {
    KrylovRun small(N);
    RunInto(&small, 4096.0, run);
    EXPECT_FALSE(small.fixed) << what;
    ExpectSameChain(small.M, term.M, what + " (tiny budget)");
    if (krylov) ExpectSameVectors(small.basis.v, term.basis.v, what + " (tiny budget)");
  }
  if (!krylov) return;
  ExpectSameVectors(sparse.basis.v, term.basis.v, what);
  if (orthonormal) ExpectOrthonormal(sparse.basis.v, what);
  if (R != nullptr) ExpectWithin(sparse.basis.v, *R, what);
}

class ChainsOnAFixedBasis : public testing::TestWithParam<int> {};

TEST_P(ChainsOnAFixedBasis, KrylovChainsOfTheHubbardRings) {
  const FewThreads threads(GetParam());
  const unsigned N = 24;
  for (const double phi : {0.0, 0.4}) {
    Op H(kModes);
    HubbardRing(H, phi);
    ASSERT_EQ(H.O.QComplex != 0, phi != 0.0);
    for (const bool complexStart : {false, true}) {
      const std::string what = "phi " + std::to_string(phi) + (complexStart ? " complex start" : " real start");
      ExpectPathsAgree(
          N,
          [&](TriDiagonalMatrixType* M, WaveFunctionType* v) {
            return LanczosTriDiagonalizeKrylov(H.O, HubbardStart(complexStart), 0.0, M, v);
          },
          what, true, nullptr, true, complexStart == (phi != 0.0));
    }
  }
}

TEST_P(ChainsOnAFixedBasis, RestrictedChainsOfTheHubbardRings) {
  const FewThreads threads(GetParam());
  const DeterminantRestrictionType R = HubbardRestriction();
  for (const double phi : {0.0, 0.4}) {
    Op H(kModes);
    HubbardRing(H, phi);
    const std::string what = "phi " + std::to_string(phi);
    ExpectPathsAgree(
        24,
        [&](TriDiagonalMatrixType* M, WaveFunctionType* v) {
          return LanczosTriDiagonalizeKrylovRestricted(H.O, HubbardStart(phi != 0.0), R, 0.0, M, v);
        },
        what + " Krylov", true, &R);
    // The plain chain before it loses orthogonality (the two paths round differently beyond).
    ExpectPathsAgree(
        16,
        [&](TriDiagonalMatrixType* M, WaveFunctionType*) {
          return LanczosTriDiagonalizeRestricted(H.O, HubbardStart(phi != 0.0), R, 0.0, M, 0.1);
        },
        what + " plain", false, nullptr, true, phi == 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ChainsOnAFixedBasis, testing::Values(1, 3));

// A ring of 10 sites with 4 + 4 electrons from a start function on the whole sector: 44100
// determinants on three pages, the basis fixed from the first product on, enough for the
// orthogonalisation sweeps of the steps on the fixed basis to run in teams. The kept vectors are
// orthonormal and tridiagonalise H (the term-by-term chain on this sector would take too long).
TEST(ChainsOnAFixedBasisAcrossPages, KrylovChainOfALargerRing) {
  const FewThreads threads(3);
  const GrowingChains growing;  // the union grown term by term, taken at its second step
  const unsigned sites = 10, N = 16;
  for (const double phi : {0.0, 0.4}) {
    SCOPED_TRACE(testing::Message() << "phi " << phi);
    Op H(2 * sites);
    HubbardRing(H, phi, sites);
    std::vector<std::pair<std::string, Cplx>> terms;
    for (unsigned up = 0; up < 1024; ++up) {
      if (__builtin_popcount(up) != 4) continue;
      for (unsigned dn = 0; dn < 1024; ++dn) {
        if (__builtin_popcount(dn) != 4) continue;
        std::string bits(2 * sites, '0');
        for (unsigned i = 0; i < sites; ++i) {
          if (up >> i & 1u) bits[2 * i] = '1';
          if (dn >> i & 1u) bits[2 * i + 1] = '1';
        }
        const double k = double(terms.size());
        terms.push_back({bits, Cplx(std::cos(0.37 * k) + 0.2, phi != 0.0 ? std::sin(0.11 * k) : 0.0)});
      }
    }
    ASSERT_EQ(terms.size(), 44100u);
    KrylovRun run(N);
    RunInto(&run, -1.0, [&](TriDiagonalMatrixType* M, WaveFunctionType* v) {
      return LanczosTriDiagonalizeKrylov(H.O, Wave(2 * sites, terms, phi != 0.0), 0.0, M, v);
    });
    EXPECT_NE(run.text.find("steps from 2 on a fixed basis of 44100 determinants"), std::string::npos) << run.text;
    const std::vector<WaveFunctionType>& v = run.basis.v;
    for (unsigned j = 0; j < N; ++j) {
      ASSERT_EQ(v[j].N, 44100u) << j;
      WaveFunctionType hv;
      ASSERT_EQ(OperatorPsi(H.O, v[j], &hv), 0);
      for (unsigned i = 0; i <= j; ++i) {
        double re, im;
        WaveFunctionDotProduct(v[i], v[j], &re, &im);
        EXPECT_LT(std::abs(Cplx(re, im) - (i == j ? 1.0 : 0.0)), 1e-12) << "<" << i << "|" << j << ">";
        WaveFunctionDotProduct(v[i], hv, &re, &im);
        const double want = i == j ? run.M.a[i + 1] : i + 1 == j ? run.M.b[j] : 0.0;
        EXPECT_LT(std::abs(Cplx(re, im) - want), 1e-11) << "<" << i << "|H|" << j << ">";
      }
      WaveFunctionFree(&hv);
    }
  }
}

// A start function with a determinant the restriction forbids: the products drop it (the
// determinant stays in the union through the start vector), on both paths alike.
TEST(ChainsOnAFixedBasisRestricted, StartOutsideTheRestriction) {
  const FewThreads threads(2);
  Op H(kModes);
  HubbardRing(H, 0.0);
  const DeterminantRestrictionType R = HubbardRestriction();
  auto start = [] {
    // 1110... puts two electrons on site 0: forbidden.
    return Wave(kModes, {{"1001100110011001", 0.8}, {"1110000110011001", 0.3}});
  };
  ASSERT_FALSE(Allowed(Det("1110000110011001"), R));
  ExpectPathsAgree(
      24, [&](TriDiagonalMatrixType* M, WaveFunctionType* v) {
        return LanczosTriDiagonalizeKrylovRestrictedRR(H.O, start(), R, 0.0, M, v);
      },
      "Krylov", true, nullptr, true, false);
  ExpectPathsAgree(
      12, [&](TriDiagonalMatrixType* M, WaveFunctionType*) {
        return LanczosTriDiagonalizeRestrictedRR(H.O, start(), R, 0.0, M, 0.1);
      },
      "plain", false, nullptr, true, false);
}

// Truncation on the fixed basis zeroes what the term-by-term truncation removes (on a union grown
// term by term).
TEST(ChainsOnAFixedBasisRestricted, TruncatedKrylovChain) {
  const FewThreads threads(2);
  const GrowingChains growing;
  Op H(kModes);
  HubbardRing(H, 0.4);
  ExpectPathsAgree(
      20, [&](TriDiagonalMatrixType* M, WaveFunctionType* v) {
        return LanczosTriDiagonalizeKrylov(H.O, HubbardStart(true), 1e-5, M, v);
      },
      "truncated", true, nullptr, false, false);
}

// One particle on a graph where two paths from site 0 meet at site 3 with opposite signs: the
// union stops growing at sites 0 .. 3 with site 3 open, the next vector has weight there and the
// Krylov chain goes back to the term-by-term steps: one chain and one basis either way, the
// resolvent of the whole graph.
TEST(ChainsOnAFixedBasisRestricted, KrylovVectorLeavingTheBasis) {
  const FewThreads threads(1);
  const GrowingChains growing;
  Op H(6);
  CancellingPathsGraph(H);
  auto run = [&](TriDiagonalMatrixType* M, WaveFunctionType* v) {
    return LanczosTriDiagonalizeKrylovRR(H.O, Wave(6, {{"100000", 1.0}}), 0.0, M, v);
  };
  KrylovRun sparse(6), term(6);
  RunInto(&sparse, -1.0, run);
  RunInto(&term, 0.0, run);
  EXPECT_NE(sparse.text.find("on a fixed basis of 4 determinants"), std::string::npos) << sparse.text;
  EXPECT_NE(sparse.text.find("leaves the fixed basis"), std::string::npos) << sparse.text;
  ExpectSameChain(sparse.M, term.M, "left the basis");
  ExpectSameVectors(sparse.basis.v, term.basis.v, "left the basis");
  const WaveFunctionType start = Wave(6, {{"100000", 1.0}});
  const DenseReference ref(H.O, start, [](const std::vector<uint8_t>&) { return true; });
  for (Cplx z : {Cplx(-4.0, 3.0), Cplx(1.0, 4.0), Cplx(6.0, 3.5)})
    EXPECT_LT(std::abs(ChainGreen(sparse.M, z) - ref.Green(z)), 1e-10) << z;
}

// The matrix within a restriction: only ways out to allowed determinants open an element, and the
// elements outside the restriction are listed.
TEST(ChainsOnAFixedBasisRestricted, OpenElementsWithinARestriction) {
  Op H(4);
  OpenChain(H, 4, 1.0);
  // At most one particle on modes 0 .. 1 and none on mode 3: one particle may sit on 0, 1 or 2.
  DeterminantRestrictionType R;
  R.N = 2;
  R.NFermion = 4;
  R.NWord = DeterminantBytes(4, 0);
  R.MinOcc = {0, 0};
  R.MaxOcc = {1, 0};
  R.Mask = {std::vector<uint8_t>(R.NWord, 0), std::vector<uint8_t>(R.NWord, 0)};
  R.Mask[0][0] = 0xC0;
  R.Mask[1][0] = 0x10;
  WaveFunctionType four = Wave(4, {{"1000", 1.0}, {"0100", 1.0}, {"0010", 1.0}, {"0001", 1.0}});
  WaveFunctionType three = Wave(4, {{"1000", 1.0}, {"0100", 1.0}, {"0010", 1.0}});
  WaveFunctionType two = Wave(4, {{"1000", 1.0}, {"0100", 1.0}});
  std::vector<uint32_t> open, outside;
  // Without the restriction "0010" leads to "0001"; within it, nothing leads out of the three.
  ASSERT_EQ(FixedBasisOpenElementsWithin(H.O, three, R, &open), 0);
  EXPECT_TRUE(open.empty());
  ASSERT_EQ(FixedBasisOpenElements(H.O, three, &open), 0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(Det("0010"), std::vector<uint8_t>(WaveFunctionDet(three, open[0]), WaveFunctionDet(three, open[0]) + 1));
  ASSERT_EQ(FixedBasisOpenElementsWithin(H.O, two, R, &open), 0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(Det("0100"), std::vector<uint8_t>(WaveFunctionDet(two, open[0]), WaveFunctionDet(two, open[0]) + 1));
  ASSERT_EQ(FixedBasisOutsideRestriction(four, R, &outside), 0);
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(Det("0001"), std::vector<uint8_t>(WaveFunctionDet(four, outside[0]), WaveFunctionDet(four, outside[0]) + 1));
  // An empty restriction forbids nothing.
  ASSERT_EQ(FixedBasisOutsideRestriction(four, DeterminantRestrictionType(), &outside), 0);
  EXPECT_TRUE(outside.empty());
  // Masks shorter than the determinants are refused.
  DeterminantRestrictionType shortMask = R;
  shortMask.Mask[1].clear();
  EXPECT_EQ(FixedBasisOpenElementsWithin(H.O, three, shortMask, &open), 1);
  EXPECT_EQ(FixedBasisOutsideRestriction(four, shortMask, &outside), 1);
  for (WaveFunctionType* w : {&four, &three, &two}) WaveFunctionFree(w);
}

// The watch of a chain's union: a matrix is built once the union stops growing, and dropped when
// the union grows past it (a matrix of the old union would not fit the functions on the new one).
TEST(ChainsOnAFixedBasisRestricted, WatchDropsAMatrixTheUnionOutgrew) {
  Op H(8);
  OpenChain(H, 8, 1.0);
  std::vector<std::pair<std::string, Cplx>> seven, eight;
  for (unsigned k = 0; k < 8; ++k) {
    std::string bits(8, '0');
    bits[k] = '1';
    if (k < 7) seven.push_back({bits, 1.0});
    eight.push_back({bits, 1.0});
  }
  WaveFunctionType a = Wave(8, seven), b = Wave(8, eight);
  korvan::lanczos::ChainBasisWatch watch(H.O, false, -1.0);
  EXPECT_FALSE(watch.Observe(a));  // the union grows
  EXPECT_TRUE(watch.Observe(a));   // one open element of seven: the matrix is built
  EXPECT_EQ(watch.Matrix().N, 7u);
  EXPECT_FALSE(watch.Observe(b));  // the union grows past it
  EXPECT_EQ(watch.Matrix().N, 0u);
  EXPECT_TRUE(watch.Observe(b));
  EXPECT_EQ(watch.Matrix().N, 8u);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
}

// A watch reopened after its chain left the union drops the matrix and the element lists and keeps
// the union: a vector that reaches one determinant more is the only growth before the matrix of
// the grown union, which has no open element left.
TEST(ChainsOnAFixedBasisRestricted, ReopenedWatchKeepsItsUnion) {
  Op H(8);
  OpenChain(H, 8, 1.0);
  std::vector<std::pair<std::string, Cplx>> seven;
  for (unsigned k = 0; k < 7; ++k) {
    std::string bits(8, '0');
    bits[k] = '1';
    seven.push_back({bits, 1.0});
  }
  WaveFunctionType a = Wave(8, seven), last = Wave(8, {{"00000001", 1.0}});
  korvan::lanczos::ChainBasisWatch watch(H.O, false, -1.0);
  EXPECT_FALSE(watch.Observe(a));
  ASSERT_TRUE(watch.Observe(a));
  EXPECT_EQ(watch.Open().size(), 1u);
  watch.Reopen();
  EXPECT_TRUE(watch.Active());
  EXPECT_EQ(watch.Matrix().N, 0u);
  EXPECT_TRUE(watch.Open().empty());
  EXPECT_EQ(watch.Basis().N, 7u);
  EXPECT_FALSE(watch.Observe(last));  // one determinant more
  EXPECT_EQ(watch.Basis().N, 8u);
  ASSERT_TRUE(watch.Observe(last));
  EXPECT_EQ(watch.Matrix().N, 8u);
  EXPECT_TRUE(watch.Open().empty());
  WaveFunctionFree(&a);
  WaveFunctionFree(&last);
}

}  // namespace
