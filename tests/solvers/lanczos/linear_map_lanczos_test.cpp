// Lanczos and block Lanczos on CSR maps: chains against the eigenvalues of the map, orthonormal
// Krylov vectors, breakdown and deflation, the refused starts, the vector functions and the sort
// comparators.
#include "solvers/lanczos/linear_map_lanczos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "numeric/lapack_wrappers.h"
#include "numeric/vector_kernels.h"

namespace {

using Block = LinAlg::Matrix<double>;

// Converts a dense row list to CSR by handing AddRow one ordered column-to-value map per row.
// Exact zeros are dropped, so a diagonal input keeps a single entry per row.
LinAlg::CSRMatrix<double> CsrFromDense(const std::vector<std::vector<double>>& M) {
  LinAlg::CSRMatrix<double> A;
  for (const auto& row : M) {
    std::map<unsigned, double> r;
    for (unsigned j = 0; j < row.size(); ++j)
      if (row[j] != 0.0) r[j] = row[j];
    A.AddRow(r);
  }
  // The column count is taken from the number of rows, so M has to be square.
  A.nCols = unsigned(M.size());
  return A;
}

// A generic symmetric 4 x 4 map with elements of order 1.
const std::vector<std::vector<double>> kMap4 = {
    {1.0, 0.3, -0.7, 0.2}, {0.3, -0.5, 0.4, 0.9}, {-0.7, 0.4, 2.0, -0.1}, {0.2, 0.9, -0.1, 0.6}};

// Takes the matrix by value because Dsyev overwrites its input. 'N' asks for eigenvalues only,
// which come back in ascending order, and 'U' means that only the upper triangle is read. The
// workspace of 3n covers LAPACK's minimum of 3n - 1. A nonzero info fails the test but still
// returns w.
std::vector<double> SymmetricEigenvalues(std::vector<double> a, int n) {
  std::vector<double> w(n), work(std::max(1, 3 * n));
  EXPECT_EQ(lapack::Dsyev('N', 'U', n, a.data(), n, w.data(), work.data(), int(work.size())), 0);
  return w;
}

std::vector<double> DenseColumnMajor(const std::vector<std::vector<double>>& M) {
  const size_t n = M.size();
  std::vector<double> a(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) a[i + j * n] = M[i][j];
  return a;
}

// Reads element (r, c) of column-major storage; the column is widened to size_t before the
// multiplication, so the offset is not computed in 32 bits.
double BlockAt(const Block& X, unsigned r, unsigned c) { return X.data[r + size_t(c) * X.rows]; }

// Fixes the scalar type and the three vector functions for the tests here. a, b and T must arrive
// empty, otherwise the run is refused.
void RunLanczos(const LinAlg::CSRMatrix<double>& A, const std::vector<double>& s, unsigned n, std::vector<double>& a,
                std::vector<double>& b, std::vector<std::vector<double>>& T) {
  Lanczos<double, std::vector<double>>(A, SkalarProdukt, VectorAdd<double>, VectorMul<double>, s, n, a, b, T);
}

}  // namespace

TEST(LinearMapLanczos, FullRunReproducesTheSpectrumWithOrthonormalVectors) {
  const auto A = CsrFromDense(kMap4);
  std::vector<double> a, b;
  std::vector<std::vector<double>> T;
  RunLanczos(A, {1.0, 2.0, 0.5, -1.0}, 4, a, b, T);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  // One vector more than the steps: the last entry is the residual left after step four, which is
  // not normalised, so the orthonormality loop below stops at T[3].
  ASSERT_EQ(T.size(), 5u);
  // b[0] is the norm of the start vector, here sqrt(6.25) = 2.5, and not an element of the
  // tridiagonal matrix.
  EXPECT_NEAR(b[0], std::sqrt(1.0 + 4.0 + 0.25 + 1.0), 1e-14);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_NEAR(SkalarProdukt(T[i], T[j]), i == j ? 1.0 : 0.0, 1e-13);
  // The tridiagonal matrix (a, b[1..3]) has the map's eigenvalues.
  std::vector<double> tri(16, 0.0);
  for (int i = 0; i < 4; ++i) tri[i + 4 * i] = a[i];
  // b[i] couples Krylov vectors i - 1 and i, so it goes on both sides of the diagonal, starting
  // from b[1].
  for (int i = 1; i < 4; ++i) tri[i + 4 * (i - 1)] = tri[(i - 1) + 4 * i] = b[i];
  const auto expected = SymmetricEigenvalues(DenseColumnMajor(kMap4), 4);
  const auto got = SymmetricEigenvalues(tri, 4);
  // Both lists are ascending, so equal spectra can be compared index by index.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12);
}

TEST(LinearMapLanczos, OneStepAndBreakdownOfADiagonalMap) {
  const auto A = CsrFromDense(kMap4);
  std::vector<double> a, b;
  std::vector<std::vector<double>> T;
  // Starting from the first unit vector, a[0] is the map's element (0, 0) = 1.0, and the residual
  // is its first column minus 1.0 times the start: (1, 0.3, -0.7, 0.2) becomes (0, 0.3, -0.7,
  // 0.2).
  RunLanczos(A, {1.0, 0.0, 0.0, 0.0}, 1, a, b, T);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(b, std::vector<double>{1.0});
  ASSERT_EQ(T.size(), 2u);
  EXPECT_EQ(T[1], (std::vector<double>{0.0, 0.3, -0.7, 0.2}));  // the unnormalised residual

  const auto D = CsrFromDense({{2.0, 0, 0}, {0, 3.0, 0}, {0, 0, 5.0}});
  // The outputs still hold the first run's results, and a non-empty a, b or T would be refused.
  a.clear(), b.clear(), T.clear();
  // The start is an eigenvector with eigenvalue 2, so the residual 2 * e0 - 2 * e0 vanishes and
  // the run ends after one of three steps. The zero norm stays as the last entry of b, while no
  // residual is appended to T.
  RunLanczos(D, {1.0, 0.0, 0.0}, 3, a, b, T);
  EXPECT_EQ(a, std::vector<double>{2.0});
  EXPECT_EQ(b, (std::vector<double>{1.0, 0.0}));
  ASSERT_EQ(T.size(), 1u);
  EXPECT_EQ(T[0], (std::vector<double>{1.0, 0.0, 0.0}));
}

TEST(LinearMapLanczos, RefusedRunsChangeNothing) {
  const auto A = CsrFromDense(kMap4);
  struct Case {
    std::vector<double> start;
    unsigned n;
    bool filled;
    const char* line;
  };
  // Each case breaks one precondition: empty outputs, at least one step, a start vector of nonzero
  // norm.
  const Case cases[] = {
      {{1, 0, 0, 0}, 2, true, "Error in Lanczos: a, b or T non-empty\n"},
      {{1, 0, 0, 0}, 0, false, "Error in Lanczos: at least one step is needed, none done\n"},
      {{0, 0, 0, 0}, 3, false, "Error in Lanczos: the start vector has norm 0, no step done\n"},
  };
  for (const Case& c : cases) {
    std::vector<double> a, b;
    std::vector<std::vector<double>> T;
    // The value 7.0 is a marker: it must still be there after the refusal.
    if (c.filled) a = {7.0};
    testing::internal::CaptureStdout();
    RunLanczos(A, c.start, c.n, a, b, T);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(a, c.filled ? std::vector<double>{7.0} : std::vector<double>{});
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(T.empty());
  }
}

TEST(LinearMapBlockLanczos, CompleteDeflationOfATwoColumnBlock) {
  const auto A = CsrFromDense(kMap4);
  Block V0(4, 2);
  V0.data = {1.0, 0.5, -0.2, 0.3, 0.1, -1.0, 0.4, 0.8};
  std::vector<Block> Ab, Bb, Q;
  // n is both input and output: five steps are requested, and the call writes back the number
  // done. Two blocks of two columns already fill the four-dimensional space, so it returns 2.
  unsigned n = 5;
  testing::internal::CaptureStdout();
  BlockLanczos(A, V0, n, 2.220446049250313e-14, Ab, Bb, Q);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Complete deflation after 2 iterations\n"), std::string::npos) << out;
  ASSERT_EQ(n, 2u);
  ASSERT_EQ(Ab.size(), 2u);
  ASSERT_EQ(Bb.size(), 2u);
  // Q_0 and Q_1 together are an orthonormal basis of the whole space.
  std::vector<std::vector<double>> basis;
  // Columns lie one after another in data, so column c of a block is the four entries from c * 4
  // on.
  for (int l = 0; l < 2; ++l)
    for (unsigned c = 0; c < Q[l].cols; ++c)
      basis.emplace_back(Q[l].data.begin() + c * 4, Q[l].data.begin() + (c + 1) * 4);
  ASSERT_EQ(basis.size(), 4u);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_NEAR(SkalarProdukt(basis[i], basis[j]), i == j ? 1.0 : 0.0, 1e-13);
  // B_0 = Q_0^T V0.
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 2; ++c) {
      double s = 0.0;
      for (unsigned k = 0; k < 4; ++k) s += BlockAt(Q[0], k, r) * BlockAt(V0, k, c);
      EXPECT_NEAR(BlockAt(Bb[0], r, c), s, 1e-13);
    }
  // [[A_0, B_1], [B_1^T, A_1]] is the map in that basis: its eigenvalues are the map's.
  std::vector<double> dense(16, 0.0);
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 2; ++c) {
      dense[r + 4 * c] = BlockAt(Ab[0], r, c);
      dense[(r + 2) + 4 * (c + 2)] = BlockAt(Ab[1], r, c);
      dense[r + 4 * (c + 2)] = dense[(c + 2) + 4 * r] = BlockAt(Bb[1], r, c);
    }
  const auto expected = SymmetricEigenvalues(DenseColumnMajor(kMap4), 4);
  const auto got = SymmetricEigenvalues(dense, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12);
}

TEST(LinearMapBlockLanczos, DependentStartVectorsAndRefusedStarts) {
  const auto A = CsrFromDense(kMap4);
  Block V0(4, 2);
  // The second column is twice the first, so the start block has rank 1. Q_0 therefore keeps one
  // column, while B_0 is 1 x 2 because it still describes both start columns.
  V0.data = {1.0, 0.5, -0.2, 0.3, 2.0, 1.0, -0.4, 0.6};
  std::vector<Block> Ab, Bb, Q;
  unsigned n = 3;
  testing::internal::CaptureStdout();
  BlockLanczos(A, V0, n, 1e-10, Ab, Bb, Q);
  testing::internal::GetCapturedStdout();
  // An assertion rather than an expectation, since the lines below index the first blocks.
  ASSERT_GE(n, 1u);
  EXPECT_EQ(Q[0].cols, 1u);
  EXPECT_EQ(Bb[0].rows, 1u);
  EXPECT_EQ(Bb[0].cols, 2u);
  // The block width cannot grow again once a column has been deflated.
  for (unsigned i = 0; i < n; ++i) EXPECT_LE(Ab[i].cols, 1u);

  struct Case {
    Block start;
    unsigned n;
    const char* line;
  };
  const Case cases[] = {
      {Block(4, 2), 3, "Error in BlockLanczos: the start block has rank 0, no step done\n"},
      {V0, 0, "Error in BlockLanczos: at least one step is needed, none done\n"},
  };
  for (const Case& c : cases) {
    unsigned steps = c.n;
    testing::internal::CaptureStdout();
    // Ab, Bb and Q still hold the blocks of the run above in the first case. Unlike Lanczos, which
    // refuses filled outputs and leaves them alone, a refused block run must hand them back empty
    // and set the step count to 0.
    BlockLanczos(A, c.start, steps, 1e-10, Ab, Bb, Q);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(steps, 0u);
    EXPECT_TRUE(Ab.empty() && Bb.empty() && Q.empty());
  }
}

TEST(LinearMapLanczos, VectorFunctionsAndComparators) {
  testing::internal::CaptureStdout();
  // Unequal lengths give NaN along with the printed line, not a sum over the common part.
  const double d = SkalarProdukt({1, 2, 3}, {1, 2, 3, 4});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: SkalarProdukt of vectors of unequal lengths 3 and 4\n");
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(SkalarProdukt({}, {}), 0.0);
  EXPECT_EQ(SkalarProdukt({1, 2, 3}, {4, 5, 6}), 32.0);

  std::vector<double> y{1, 1};
  testing::internal::CaptureStdout();
  // The refused addition must leave y as it was, without a partial update of the first two
  // elements.
  VectorAdd<double>({1, 2, 3}, y, 2.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: VectorAdd of vectors of unequal lengths 3 and 2\n");
  EXPECT_EQ(y, (std::vector<double>{1, 1}));
  // Adds the factor times the first vector to y in place: 1 + 2 * 1 = 3 and 1 + 2 * 2 = 5.
  VectorAdd<double>({1, 2}, y, 2.0);
  EXPECT_EQ(y, (std::vector<double>{3, 5}));

  SortPair keys[] = {{0.5, 0}, {2.0, 1}, {1.0, 2}};
  // CompSortPair puts the largest key first, so qsort yields descending order; CompSortPairIdx
  // below does the same by index, and the equal keys there show that the key plays no part.
  std::qsort(keys, 3, sizeof(SortPair), CompSortPair);
  EXPECT_EQ(keys[0].key, 2.0);
  EXPECT_EQ(keys[1].key, 1.0);
  EXPECT_EQ(keys[2].key, 0.5);
  SortPair idx[] = {{0, 1}, {0, 3}, {0, 2}};
  std::qsort(idx, 3, sizeof(SortPair), CompSortPairIdx);
  EXPECT_EQ(idx[0].index, 3u);
  EXPECT_EQ(idx[1].index, 2u);
  EXPECT_EQ(idx[2].index, 1u);
  const SortPair same{1.0, 4};
  EXPECT_EQ(CompSortPair(&same, &same), 1);
  EXPECT_EQ(CompSortPairIdx(&same, &same), 1);
}
