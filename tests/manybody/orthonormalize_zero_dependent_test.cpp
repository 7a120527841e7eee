// Loewdin orthonormalisation that keeps every member in its place: the members that add no
// direction to those before them come back as zero vectors, the others as the Loewdin orthonormal
// set of their own span. Matrix rows (real and complex), functions on one basis and on different
// bases, and the in-order choice of the independent members itself.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "manybody/ortho/dependent_members.h"
#include "manybody/ortho/loewdin_different_basis.h"
#include "manybody/ortho/matrix_orthonormalize.h"
#include "manybody/ortho/orthonormalize.h"
#include "orthonormalize_test_support.h"

namespace {

using orthotest::cplx;
using ZeroRows = orthotest::MatrixRows;

// ---- the in-order choice ------------------------------------------------------------------------

// Exact rank of integer vectors by fraction-free elimination.
unsigned IntegerRank(std::vector<std::vector<long>> v) {
  unsigned rank = 0;
  // An empty set has rank 0 and must not be asked for v[0]; the vectors are taken to have equal
  // length, that of the first.
  const size_t cols = v.empty() ? 0 : v[0].size();
  for (size_t c = 0; c < cols && rank < v.size(); ++c) {
    size_t p = rank;
    while (p < v.size() && v[p][c] == 0) ++p;
    // No vector from rank on has an entry in this column, so the column gives no pivot and rank
    // stays where it is for the next one.
    if (p == v.size()) continue;
    std::swap(v[p], v[rank]);
    for (size_t r = rank + 1; r < v.size(); ++r) {
      // Both factors are copied first because the loop below overwrites v[r][c] when k reaches c.
      // Cross-multiplying keeps everything integer, so zero tests are exact: {1,2} and {2,4} give
      // f = 2, g = 1 and the second row becomes {2-2, 4-4}, hence rank 1.
      const long f = v[r][c], g = v[rank][c];
      for (size_t k = 0; k < cols; ++k) v[r][k] = v[r][k] * g - v[rank][k] * f;
    }
    ++rank;
  }
  return rank;
}

// The reference is a plain greedy pass with exact integer ranks, so the expected flags depend on
// no threshold. The chooser under test sees the vectors only through its callback, which lets the
// test count how often it asks.
TEST(IndependentMembersInOrder, AgreesWithOneByOneChoice) {
  std::mt19937 rng(88);
  std::uniform_int_distribution<int> entry(-2, 2), pick(0, 3);
  for (int trial = 0; trial < 200; ++trial) {
    // 1 .. 12 vectors of length 4, many of them combinations of earlier ones.
    const unsigned n = 1 + unsigned(trial % 12);
    std::vector<std::vector<long>> v;
    for (unsigned k = 0; k < n; ++k) {
      std::vector<long> x(4, 0);
      // From the third vector on, about three in four are sums of two multiples of earlier ones.
      // The same earlier vector may be drawn twice and a factor may be 0, so repeated and zero
      // vectors occur too.
      if (k >= 2 && pick(rng) != 0) {
        for (int t = 0; t < 2; ++t) {
          const std::vector<long>& y = v[std::uniform_int_distribution<unsigned>(0, k - 1)(rng)];
          const long f = entry(rng);
          for (int i = 0; i < 4; ++i) x[i] += f * y[i];
        }
      } else {
        for (int i = 0; i < 4; ++i) x[i] = entry(rng);
      }
      v.push_back(x);
    }
    std::vector<char> expected(n, 0);
    std::vector<std::vector<long>> kept;
    for (unsigned k = 0; k < n; ++k) {
      kept.push_back(v[k]);
      // Full rank means that the newest vector added a direction. A zero vector fails even in
      // first place (rank 0 against size 1), and a vector that fails is taken out again so that
      // later ones are judged against the independent ones only.
      if (IntegerRank(kept) == kept.size()) {
        expected[k] = 1;
      } else {
        kept.pop_back();
      }
    }
    unsigned tests = 0;
    std::vector<char> independent;
    ASSERT_EQ(IndependentMembersInOrder(
                  n,
                  [&](const std::vector<unsigned>& members, bool* passes) {
                    // The verdict travels through passes, while the return value is a status: 0
                    // says that the test itself worked, whichever way it came out.
                    ++tests;
                    std::vector<std::vector<long>> set;
                    for (unsigned m : members) set.push_back(v[m]);
                    *passes = IntegerRank(set) == set.size();
                    return 0;
                  },
                  &independent),
              0);
    EXPECT_EQ(independent, expected) << "trial " << trial;
    unsigned dependent = 0;
    for (char f : expected) dependent += f ? 0 : 1;
    // The allowance is one search by halves for each dependent member and one more for the end of
    // the list. With n = 12 and 8 dependent members it is 9 * (1 + 4) = 45 calls.
    EXPECT_LE(tests, (dependent + 1) * (1 + unsigned(std::ceil(std::log2(n + 1))))) << "trial " << trial;
  }
  // A failing test ends the choice with its status.
  std::vector<char> independent;
  EXPECT_EQ(IndependentMembersInOrder(3, [](const std::vector<unsigned>&, bool*) { return 7; }, &independent), 7);
  // With no members the callback must not be called at all: its 7 would otherwise come back as the
  // status.
  EXPECT_EQ(IndependentMembersInOrder(0, [](const std::vector<unsigned>&, bool*) { return 7; }, &independent), 0);
  EXPECT_TRUE(independent.empty());
}

// ---- matrix rows --------------------------------------------------------------------------------

CompactMatrixType ZeroDependentMatrix(const ZeroRows& rows, bool complex) {
  return orthotest::MatrixFromRows(rows, complex);
}

cplx ZeroDependentAt(const CompactMatrixType& M, size_t i, size_t j) { return orthotest::MatrixElement(M, i, j); }

cplx RowDot(const CompactMatrixType& A, size_t i, const ZeroRows& B, size_t j) {
  cplx s = 0.0;
  // The conjugate falls on A's row, which makes this <A_i|B_j>. The length comes from A, so B's
  // row needs at least A.Nj elements.
  for (size_t k = 0; k < A.Nj; ++k) s += std::conj(ZeroDependentAt(A, i, k)) * B[j][k];
  return s;
}

struct RowCase {
  const char* name;
  ZeroRows rows;
  // One flag per input row, non-zero where the row must come back as zeros.
  std::vector<char> zero;
  bool complex;
};

const cplx kZeroDependentI(0.0, 1.0);

class LoewdinZeroDependentRows : public ::testing::TestWithParam<RowCase> {};

// Checks the result by its properties first (zeros in place, orthonormal, same span) and then
// against the plain form, since many orthonormal sets share a span and only one of them is the
// Loewdin set.
TEST_P(LoewdinZeroDependentRows, ZeroRowsInPlaceOthersLoewdinOfTheirSpan) {
  const RowCase& c = GetParam();
  CompactMatrixType A = ZeroDependentMatrix(c.rows, c.complex);
  ASSERT_EQ(CompactMatrixSVDOrthogonalizeRowZeroDependent(&A, 1e-12), 0);
  ASSERT_EQ(A.Ni, c.rows.size());
  ASSERT_EQ(A.Nj, c.rows[0].size());
  EXPECT_EQ(A.QComplex, c.complex ? 1u : 0u);
  ZeroRows keptRows;
  std::vector<size_t> kept;
  for (size_t r = 0; r < c.rows.size(); ++r) {
    if (c.zero[r]) {
      // Compared exactly, without a tolerance: a dependent row has to be zero, not merely small.
      for (size_t k = 0; k < A.Nj; ++k) EXPECT_EQ(ZeroDependentAt(A, r, k), cplx(0.0)) << r;
    } else {
      kept.push_back(r);
      keptRows.push_back(c.rows[r]);
    }
  }
  // Orthonormal, spanning every input row.
  const ZeroRows result = [&] {
    ZeroRows q;
    for (size_t r : kept) {
      q.emplace_back();
      for (size_t k = 0; k < A.Nj; ++k) q.back().push_back(ZeroDependentAt(A, r, k));
    }
    return q;
  }();
  CompactMatrixType Q = ZeroDependentMatrix(result, true);
  for (size_t x = 0; x < kept.size(); ++x)
    for (size_t y = 0; y < kept.size(); ++y)
      EXPECT_NEAR(std::abs(RowDot(Q, x, result, y) - cplx(x == y ? 1.0 : 0.0)), 0.0, 1e-14) << x << " " << y;
  for (size_t r = 0; r < c.rows.size(); ++r) {
    double captured = 0.0, norm = 0.0;
    // The squared projections on an orthonormal set add up to the row's squared norm only if the
    // row lies in its span. For DoubledRow the kept row is {1,0}, and {2,0} gives 4 on both sides.
    for (size_t x = 0; x < kept.size(); ++x) captured += std::norm(RowDot(Q, x, c.rows, r));
    for (const cplx& e : c.rows[r]) norm += std::norm(e);
    EXPECT_NEAR(captured, norm, 1e-13) << r;
  }
  // The kept rows are those of the plain form applied to the kept input rows alone.
  CompactMatrixType B = ZeroDependentMatrix(keptRows, c.complex);
  ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&B, 1e-12, false), 0);
  // B holds the kept rows without gaps, while A still has its zero rows, hence kept[x] against x:
  // in RepeatedFirstRow, row 2 of A is compared with row 1 of B.
  for (size_t x = 0; x < kept.size(); ++x)
    for (size_t k = 0; k < A.Nj; ++k)
      EXPECT_NEAR(std::abs(ZeroDependentAt(A, kept[x], k) - ZeroDependentAt(B, x, k)), 0.0, 1e-14) << x << " " << k;
}

// The dependent rows are exact combinations of earlier ones: in MoreRowsThanColumns {0,1} = {1,1}
// - {1,0} and {3,2} = {1,0} + 2 {1,1}, and in ComplexMultiple the second row is i times the first.
// ZeroFirstRow checks that a zero row in front costs the later ones nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoewdinZeroDependentRows,
    ::testing::Values(
        RowCase{"DoubledRow", {{1, 0}, {2, 0}}, {0, 1}, false},
        RowCase{"RankTwoOfThree", {{1, 2, 0}, {0, 1, 1}, {1, 3, 1}}, {0, 0, 1}, false},
        RowCase{"RepeatedFirstRow", {{1, 2, 0}, {1, 2, 0}, {0, 1, 1}}, {0, 1, 0}, false},
        RowCase{"ZeroFirstRow", {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {1, 0, 0}, false},
        RowCase{"MoreRowsThanColumns", {{1, 0}, {1, 1}, {0, 1}, {3, 2}}, {0, 0, 1, 1}, false},
        RowCase{"FullRank", {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}}, {0, 0, 0}, false},
        RowCase{"ComplexMultiple", {{1, kZeroDependentI, 0}, {kZeroDependentI, -1.0, 0}, {1, 0, 2}}, {0, 1, 0}, true},
        RowCase{"ComplexRankTwoOfThree", {{1, kZeroDependentI, 0}, {0, 1, kZeroDependentI}, {1, 1.0 + kZeroDependentI, kZeroDependentI}}, {0, 0, 1}, true}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(LoewdinZeroDependentRowsEdges, FullRankAsPlainFormAndEmptyShapes) {
  const ZeroRows rows = {{1, 1, 0}, {1, 0, 1}};
  CompactMatrixType A = ZeroDependentMatrix(rows, false), B = ZeroDependentMatrix(rows, false);
  ASSERT_EQ(CompactMatrixSVDOrthogonalizeRowZeroDependent(&A, 1e-12), 0);
  ASSERT_EQ(CompactMatrixSVDOrthogonalizeRow(&B, 1e-12, true), 0);
  ASSERT_EQ(B.Ni, 2u);
  for (size_t k = 0; k < A.data.size(); ++k) EXPECT_NEAR(A.data[k], B.data[k], 1e-15) << k;
  // A nearly parallel row: dependent only when its singular value lies below the threshold.
  const ZeroRows close = {{1, 0}, {1, 1e-8}};
  // The singular values of the two rows are about 1.4 and 7e-9. The smaller lies above 1e-12, so
  // the second row is kept with norm 1, and below 1e-6, so there it becomes zero.
  for (double threshold : {1e-12, 1e-6}) {
    CompactMatrixType C = ZeroDependentMatrix(close, false);
    ASSERT_EQ(CompactMatrixSVDOrthogonalizeRowZeroDependent(&C, threshold), 0);
    const double second = std::hypot(C.Re(1, 0), C.Re(1, 1));
    EXPECT_NEAR(second, threshold < 1e-8 ? 1.0 : 0.0, 1e-8) << threshold;
  }
  // No rows, or rows of no elements: nothing changes.
  CompactMatrixType E = ZeroDependentMatrix({}, false);
  EXPECT_EQ(CompactMatrixSVDOrthogonalizeRowZeroDependent(&E, 1e-12), 0);
  EXPECT_EQ(E.Ni, 0u);
  CompactMatrixType F = ZeroDependentMatrix({{}, {}}, false);
  EXPECT_EQ(CompactMatrixSVDOrthogonalizeRowZeroDependent(&F, 1e-12), 0);
  EXPECT_EQ(F.Ni, 2u);
}

// ---- wave functions -----------------------------------------------------------------------------

struct ListCase {
  const char* name;
  // coefficient of element e (1 .. 4) in member k
  std::vector<std::vector<cplx>> members;
  std::vector<char> zero;
};

class LoewdinZeroDependentFunctions : public ::testing::TestWithParam<ListCase> {};

// Runs each list twice, on one basis and on bases of their own, and asks the same properties of
// both results.
TEST_P(LoewdinZeroDependentFunctions, SharedAndDifferentBases) {
  const ListCase& c = GetParam();
  const unsigned n = unsigned(c.members.size());
  bool complex = false;
  for (const auto& m : c.members)
    for (const cplx& v : m) complex = complex || v.imag() != 0.0;
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "one basis" : "bases of their own");
    std::vector<WaveFunctionType> in;
    if (shared) {
      in = orthotest::SharedBasis(n, 4, complex, [&](unsigned k, unsigned e) { return c.members[k][e - 1]; });
    } else {
      // Each member on its own basis: only its non-zero coefficients.
      for (const auto& m : c.members) {
        std::vector<orthotest::Coefficient> t;
        // Leaving out zero coefficients makes the bases differ; the zero member of ZeroFirst ends
        // up with no elements at all.
        for (unsigned e = 1; e <= 4; ++e)
          if (m[e - 1] != 0.0) t.push_back({e, m[e - 1]});
        in.push_back(orthotest::Function(t, complex));
      }
    }
    std::vector<WaveFunctionType> out(n);
    std::vector<char> independent;
    if (shared) {
      ASSERT_EQ(WaveFunctionListSVDOrthogonalizeSameBasisZeroDependent(in.data(), out.data(), n, 1e-12,
                                                                       &independent),
                0);
      // The flags have opposite senses: independent is non-zero for a kept member, c.zero for a
      // dropped one.
      for (unsigned k = 0; k < n; ++k) EXPECT_EQ(independent[k] == 0, c.zero[k] != 0) << k;
    } else {
      ASSERT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasisZeroDependent(in.data(), out.data(), n, 1e-12), 0);
    }
    std::vector<WaveFunctionType> kept, keptInputs;
    for (unsigned k = 0; k < n; ++k) {
      if (c.zero[k]) {
        EXPECT_NEAR(orthotest::Overlap(out[k], out[k]).real(), 0.0, 1e-30) << k;
        // On bases of their own a zero member holds nothing and is real.
        if (!shared) {
          EXPECT_EQ(out[k].N, 0u);
          EXPECT_EQ(out[k].QComplex, 0u);
          EXPECT_EQ(out[k].NFermion, in[k].NFermion);
        }
      } else {
        kept.push_back(out[k]);
        keptInputs.push_back(in[k]);
      }
    }
    orthotest::ExpectOrthonormal(kept.data(), unsigned(kept.size()), 1e-13);
    for (const WaveFunctionType& psi : in) orthotest::ExpectInSpan(kept.data(), unsigned(kept.size()), psi, 1e-13);
    // Symmetric among themselves: <phi_a|psi_b> of the kept ones is Hermitian (S^1/2).
    for (size_t a = 0; a < kept.size(); ++a)
      for (size_t b = 0; b < kept.size(); ++b) {
        // This is what tells Loewdin from a one-by-one scheme. For {1,0} and {1,1}, Gram-Schmidt
        // gives {1,0} and {0,1}, whose overlaps with the inputs are 1 one way and 0 the other, so
        // the check would fail.
        const cplx x = orthotest::Overlap(kept[a], keptInputs[b]);
        const cplx y = std::conj(orthotest::Overlap(kept[b], keptInputs[a]));
        EXPECT_NEAR(std::abs(x - y), 0.0, 1e-13) << a << " " << b;
      }
    // A full-rank list: the plain form's results.
    if (kept.size() == n) {
      std::vector<WaveFunctionType> plain(n);
      unsigned count = n;
      ASSERT_EQ(WaveFunctionListSVDOrthogonalizeDifferentBasis(in.data(), plain.data(), &count, 1e-12, true), 0);
      // Between normalised functions an overlap of modulus 1 means equality up to a phase.
      for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(std::abs(orthotest::Overlap(plain[k], out[k])), 1.0, 1e-13);
      for (WaveFunctionType& f : plain) WaveFunctionFree(&f);
    }
    if (shared) {
      // The release follows how the outputs were made, so the two branches must not be swapped.
      // The entries of kept and keptInputs are copies of members of out and in and get no release
      // call of their own.
      for (WaveFunctionType& f : out) WaveFunctionFreeValues(&f);
    } else {
      for (WaveFunctionType& f : out) WaveFunctionFree(&f);
    }
    for (WaveFunctionType& f : in) WaveFunctionFree(&f);
  }
}

// In TwoDependent the third member is the sum of the first two and the fifth the sum of the first
// and fourth, so an independent member follows a dependent one and must still be kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoewdinZeroDependentFunctions,
    ::testing::Values(ListCase{"AAndTwiceA", {{1, 0.5, 0, 0}, {2, 1, 0, 0}}, {0, 1}},
                      ListCase{"SumOfTheFirstTwo", {{1, 0.5, 0, 0}, {0, 1, 2, 0}, {1, 1.5, 2, 0}}, {0, 0, 1}},
                      ListCase{"ZeroFirst", {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}}, {1, 0, 0}},
                      ListCase{"TwoDependent", {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 1}, {1, 0, 1, 1}},
                               {0, 0, 1, 0, 1}},
                      ListCase{"FullRank", {{1, 0.5, 0, 0}, {0, 1, 2, 0}, {0, 0, 1, 1}}, {0, 0, 0}},
                      ListCase{"ComplexMultiple", {{1, kZeroDependentI, 0, 0}, {kZeroDependentI, -1.0, 0, 0}, {0, 1, kZeroDependentI, 0}}, {0, 1, 0}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

}  // namespace
