// Products and transforms of compact matrices against naive loops.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "numeric/compact_matrix.h"
#include "test_matrices.h"

using namespace testmat;

namespace {

// '*' conjugates without transposing, so only 'T' and 'C' swap rows and columns.
bool Trans(char op) { return op == 'T' || op == 'C'; }

// alpha op(A) op(B) + beta P0, element by element.
CompactMatrixType Naive(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                        const CompactMatrixType& P0, Complex16 alpha, Complex16 beta) {
  // The reference is complex whatever the operands are, so one loop serves real, complex and mixed
  // input.
  CompactMatrixType R = Make(P0.Ni, P0.Nj, true);
  // The summed index runs over the columns of op(A), which are the rows of A when the letter
  // transposes.
  const size_t K = Trans(opA) ? A.Ni : A.Nj;
  for (size_t i = 0; i < R.Ni; i++)
    for (size_t j = 0; j < R.Nj; j++) {
      Complex16 s{0, 0};
      for (size_t k = 0; k < K; k++) s += OpAt(opA, A, i, k) * OpAt(opB, B, k, j);
      // P0 must be a copy taken before the call under test, because that call overwrites its
      // result matrix.
      R.C(i, j) = alpha * s + beta * At(P0, i, j);
    }
  return R;
}

}  // namespace

TEST(CompactProducts, AllLetterPairsAndKindsMatchNaiveLoops) {
  std::mt19937_64 rng(7);
  const char letters[] = {'N', '*', 'T', 'C'};
  // Three different sizes, so that a mixed-up dimension shows as a shape error instead of passing
  // on square matrices.
  const uint32_t m = 3, k = 4, n = 5;
  for (char opA : letters)
    for (char opB : letters)
      for (int kinds = 0; kinds < 8; kinds++) {
        // Each bit of kinds makes one matrix complex: 5 is binary 101, so A and P are complex and
        // B is real.
        const bool cA = kinds & 1, cB = kinds & 2, cP = kinds & 4;
        // A transposing letter needs the stored shape swapped, so that op(A) is 3 by 4 in both
        // cases: for 'T' or 'C' the stored A is 4 by 3. B follows the same rule for 4 by 5.
        CompactMatrixType A = Trans(opA) ? Random(k, m, cA, rng) : Random(m, k, cA, rng);
        CompactMatrixType B = Trans(opB) ? Random(n, k, cB, rng) : Random(k, n, cB, rng);
        CompactMatrixType P = Random(m, n, cP, rng);
        CompactMatrixType A0 = A, B0 = B, P0 = P;
        // Alpha gets an imaginary part only when P is complex anyway, so the check on the result's
        // kind below depends on the three matrices alone.
        const Complex16 alpha{0.5, cP ? 0.25 : 0.0}, beta{2.0, 0.0};
        std::string trace = "letters ";
        trace.append(1, opA).append(1, opB).append(" kinds ").append(std::to_string(kinds));
        SCOPED_TRACE(trace);
        ASSERT_EQ(CompactMatrixAddMultiply(opA, opB, A, B, &P, alpha.re, alpha.im, beta.re, beta.im), 0);
        EXPECT_LT(MaxDiff(P, Naive(opA, opB, A0, B0, P0, alpha, beta)), 1e-13);
        // One complex matrix among the three is enough to make the result complex, and three real
        // ones must leave it real.
        EXPECT_EQ(P.QComplex != 0, cA || cB || cP);
        // Operands are bit-for-bit unchanged, also after an in-place conjugation.
        EXPECT_EQ(A.data, A0.data);
        EXPECT_EQ(B.data, B0.data);

        // Q has no shape yet; the plain product has to give it one. Its reference is the same
        // naive loop with alpha 1, beta 0 and a zero m by n start matrix.
        CompactMatrixType Q;
        ASSERT_EQ(CompactMatrixMultiply(opA, opB, A, B, &Q), 0);
        EXPECT_LT(MaxDiff(Q, Naive(opA, opB, A0, B0, Make(m, n, false), {1, 0}, {0, 0})), 1e-13);
      }
}

TEST(CompactProducts, SameComplexMatrixAsBothOperandsWithConjugation) {
  std::mt19937_64 rng(11);
  CompactMatrixType A = Random(4, 4, true, rng);
  const CompactMatrixType A0 = A;
  // Both operands are one object here, so conjugating it for one side must not change what the
  // other side reads. In '*', 'N' only the left factor is conjugated, and in '*', '*' each factor
  // exactly once.
  for (auto [opA, opB] : {std::pair{'*', 'N'}, {'N', '*'}, {'*', '*'}, {'*', 'C'}, {'T', '*'}}) {
    SCOPED_TRACE(std::string("letters ") + opA + opB);
    CompactMatrixType P;
    ASSERT_EQ(CompactMatrixMultiply(opA, opB, A, A, &P), 0);
    EXPECT_LT(MaxDiff(P, Naive(opA, opB, A0, A0, Make(4, 4, false), {1, 0}, {0, 0})), 1e-13);
    EXPECT_EQ(A.data, A0.data);
  }
}

TEST(CompactProducts, KindOfTheResultFollowsScalarsAndOperands) {
  std::mt19937_64 rng(3);
  CompactMatrixType A = Random(2, 2, false, rng), B = Random(2, 2, false, rng);
  CompactMatrixType P = Random(2, 2, false, rng);
  ASSERT_EQ(CompactMatrixAddMultiply('N', 'N', A, B, &P, 2, 0, 1, 0), 0);
  EXPECT_EQ(P.QComplex, 0);
  // The imaginary part of beta is compared with zero exactly: even 1e-300 makes P complex.
  ASSERT_EQ(CompactMatrixAddMultiply('N', 'N', A, B, &P, 1, 0, 0, 1e-300), 0);
  EXPECT_EQ(P.QComplex, 1);
  // With beta zero the old complex P adds nothing, and since A, B and alpha are real, P goes back
  // to real.
  ASSERT_EQ(CompactMatrixAddMultiply('N', 'N', A, B, &P, 1, 0, 0, 0), 0);
  EXPECT_EQ(P.QComplex, 0);

  // An empty result checks nothing.
  CompactMatrixType E = Make(0, 3, false);
  // The shapes 2 by 2 and 5 by 7 do not fit, yet the call returns 0 because the result has no
  // rows.
  EXPECT_EQ(CompactMatrixAddMultiply('N', 'N', A, Random(5, 7, false, rng), &E, 1, 0, 0, 0), 0);
}

TEST(CompactProducts, ShapeMismatchPrintsLettersAsPassed) {
  // op(A) keeps A's 2 by 3 shape under '*', so its 3 columns meet the 2 rows of B.
  CompactMatrixType A = Make(2, 3, true), B = Make(2, 3, false), P = Make(2, 3, false);
  SetCompactMatrixName(&A, "A");
  SetCompactMatrixName(&B, "B");
  SetCompactMatrixName(&P, "P");
  testing::internal::CaptureStdout();
  EXPECT_EQ(CompactMatrixAddMultiply('*', 'N', A, B, &P, 1, 0, 0, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Trying to multiply matrix (A)^* with dimension 2 3 with matrix (B)^N with dimension 2 3 and add it to "
            "matrix (P) with dimension 2 3\nError in dimensions\n");
  // A is complex, yet P is still real: the shapes are checked before the result changes its kind.
  EXPECT_EQ(P.QComplex, 0);

  // T^H S T would be 3 by 3, which is not the shape of S, and the in-place form returns 1.
  CompactMatrixType T = Make(2, 3, false), S = Make(2, 2, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(TransformCompactMatrixInlineCN(&S, T), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in TransformCompactMatrixInline\n"), std::string::npos);
}

TEST(CompactProducts, TransformsOfHermitianByUnitary) {
  std::mt19937_64 rng(5);
  // A unitary T from the eigenvectors would need the solver; use a Cayley-free rotation instead:
  // T = product of a real rotation and a diagonal phase, unitary by construction.
  const double c = std::cos(0.3), s = std::sin(0.3);
  CompactMatrixType T = Make(2, 2, true);
  // Each row has norm c^2 + s^2 = 1, and row 0 times the conjugate of row 1 gives -ics + ics = 0.
  T.C(0, 0) = {c, 0};
  T.C(0, 1) = {0, s};
  T.C(1, 0) = {0, s};
  T.C(1, 1) = {c, 0};
  CompactMatrixType A = RandomHermitian(2, true, rng);

  // The index picks the same variant from the three function tables and from the two letter
  // tables, so all five must keep one order: cT, Tc, NC, CN.
  for (int kind = 0; kind < 4; kind++) {
    // The three forms differ in what they expect: Out is shaped by the call, Pre must already be 2
    // by 2, and In holds A and is overwritten, so it is copied afresh for each variant.
    CompactMatrixType Out, Pre = Make(2, 2, true), In = A;
    int (*plain[])(const CompactMatrixType&, const CompactMatrixType&, CompactMatrixType*) = {
        TransformCompactMatrixcT, TransformCompactMatrixTc, TransformCompactMatrixNC, TransformCompactMatrixCN};
    int (*pre[])(const CompactMatrixType&, const CompactMatrixType&, CompactMatrixType*) = {
        TransformCompactMatrixPreAllocatedcT, TransformCompactMatrixPreAllocatedTc,
        TransformCompactMatrixPreAllocatedNC, TransformCompactMatrixPreAllocatedCN};
    int (*inl[])(CompactMatrixType*, const CompactMatrixType&) = {
        TransformCompactMatrixInlinecT, TransformCompactMatrixInlineTc, TransformCompactMatrixInlineNC,
        TransformCompactMatrixInlineCN};
    // The letters apply to T on the left and on the right of A: the first variant is T^* A T^T,
    // the last T^H A T.
    const char left[] = {'*', 'T', 'N', 'C'}, right[] = {'T', '*', 'C', 'N'};
    ASSERT_EQ(plain[kind](A, T, &Out), 0);
    ASSERT_EQ(pre[kind](A, T, &Pre), 0);
    ASSERT_EQ(inl[kind](&In, T), 0);
    // The reference goes in two steps, first A op(T), then op(T) times that.
    CompactMatrixType tmp = Naive('N', right[kind], A, T, Make(2, 2, true), {1, 0}, {0, 0});
    CompactMatrixType ref = Naive(left[kind], 'N', T, tmp, Make(2, 2, true), {1, 0}, {0, 0});
    EXPECT_LT(MaxDiff(Out, ref), 1e-14);
    EXPECT_LT(MaxDiff(Pre, ref), 1e-14);
    EXPECT_LT(MaxDiff(In, ref), 1e-14);
    // In each variant the right factor is the conjugate transpose of the left one, so a Hermitian
    // A must give a Hermitian result.
    EXPECT_TRUE(QCompactMatrixHermitian(Out, 1e-12));
  }
}

TEST(CompactProducts, DiagonalTransformsAndOuterProducts) {
  // T rows orthonormal: T^H diag(1) T = I and the sum of row outer products is I.
  const double r = 1.0 / std::sqrt(2.0);
  // The rows are (r, ir) and (r, -ir) with r^2 = 0.5: the diagonal of T^H T is 0.5 + 0.5 = 1, and
  // off the diagonal 0.5i and -0.5i cancel.
  CompactMatrixType T = Make(2, 2, true);
  T.C(0, 0) = {r, 0};
  T.C(0, 1) = {0, r};
  T.C(1, 0) = {r, 0};
  T.C(1, 1) = {0, -r};
  const double ones[] = {1, 1};
  CompactMatrixType Out;
  TransformDiagonalMatrixByCompactMatrixTdagAT(ones, T, &Out);
  EXPECT_LT(MaxDiff(Out, Identity(2, true)), 1e-15);

  // Acc must start at zero because each call adds the outer product of one row to it. Row 0 alone
  // leaves off-diagonal elements of size 0.5, which row 1 cancels.
  CompactMatrixType Acc = Make(2, 2, true);
  FunTrDotFunCCPreAllocated(T, 0, &Acc);
  FunTrDotFunCCPreAllocated(T, 1, &Acc);
  EXPECT_LT(MaxDiff(Acc, Identity(2, true)), 1e-15);

  // General d against the defining sums.
  std::mt19937_64 rng(9);
  // G is 3 by 2, so the diagonal has one entry per row and the results are 2 by 2.
  CompactMatrixType G = Random(3, 2, true, rng);
  const double d[] = {0.5, -2.0, 3.0};
  const Complex16 dc[] = {{0.5, 1}, {-2.0, 0.5}, {3.0, -1}};
  CompactMatrixType X;
  TransformDiagonalMatrixByCompactMatrixTtranATcon(d, G, &X);
  ASSERT_EQ(X.Ni, 2u);
  CompactMatrixType Y;
  // A second matrix on the left makes a mix-up of the plain and the conjugated factor visible.
  CompactMatrixType TR = Random(3, 2, true, rng);
  ASSERT_EQ(TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon(dc, G, TR, &Y), 0);
  ASSERT_EQ(Y.Ni, 2u);
  for (size_t j = 0; j < 2; j++)
    for (size_t k = 0; k < 2; k++) {
      Complex16 sx{0, 0}, sy{0, 0};
      for (size_t l = 0; l < 3; l++) {
        sx += d[l] * At(G, l, j) * Conjugate(At(G, l, k));
        sy += At(TR, l, j) * dc[l] * Conjugate(At(G, l, k));
      }
      EXPECT_LT(Cabs(At(X, j, k) - sx), 1e-14);
      EXPECT_LT(Cabs(At(Y, j, k) - sy), 1e-14);
    }
  CompactMatrixType Z;
  // W has 2 rows where G has 3, so the two cannot share one diagonal, and the call must refuse
  // them.
  CompactMatrixType W = Random(2, 2, true, rng);
  EXPECT_EQ(TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon(dc, G, W, &Z), 1);
}

TEST(CompactProducts, MatrixVector) {
  CompactMatrixType M = Make(2, 3, false);
  for (size_t k = 0; k < 6; k++) M.data[k] = k + 1.0;  // [[1,2,3],[4,5,6]]
  CompactVectorType x;
  x.N = 3;
  x.QComplex = 1;
  // Real and imaginary parts alternate, two doubles per element.
  x.data = {1, 1, 0, 0, 0, -1};  // (1+i, 0, -i)
  CompactVectorType y;
  ASSERT_EQ(CompactMatrixVector(M, &x, &y), 0);
  ASSERT_EQ(y.N, 2u);
  ASSERT_EQ(y.QComplex, 1);
  // The matrix is real, but the complex vector makes the result complex. Row 0 gives 1 * (1 + i) +
  // 3 * (-i) = 1 - 2i, row 1 gives 4 * (1 + i) + 6 * (-i) = 4 - 2i.
  EXPECT_EQ(y.ComplexData()[0].re, 1);
  EXPECT_EQ(y.ComplexData()[0].im, 1 - 3);
  EXPECT_EQ(y.ComplexData()[1].re, 4);
  EXPECT_EQ(y.ComplexData()[1].im, 4 - 6);

  // Two elements against three columns.
  CompactVectorType bad;
  bad.N = 2;
  bad.data = {1, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CompactMatrixVector(M, &bad, &y), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CompactMatrixVector incompatible matrix (2 by 3) vector (2) dimensions");
}

TEST(CompactProducts, ConjugatedSharedOperandInsideAParallelRegion) {
  std::mt19937_64 rng(13);
  // All threads share A and B. If a product flipped the signs in A's own buffer, even for a
  // moment, another thread could read elements in the wrong state.
  const CompactMatrixType A = Random(20, 20, true, rng);
  const CompactMatrixType B = Random(20, 20, true, rng);
  CompactMatrixType ref;
  // The reference is computed before the threads start, so nothing else touches A while it is
  // formed.
  ASSERT_EQ(CompactMatrixMultiply('*', 'N', A, B, &ref), 0);
  int failures = 0;
#pragma omp parallel num_threads(4) reduction(+ : failures)
  for (int r = 0; r < 20; r++) {
    // P is local to the round, so threads never write to the same result. Failures are counted per
    // thread and summed by the reduction, which leaves the one gtest check to the code after the
    // region.
    CompactMatrixType P;
    if (CompactMatrixMultiply('*', 'N', A, B, &P) || MaxDiff(P, ref) > 1e-13) failures++;
  }
  EXPECT_EQ(failures, 0);
}
