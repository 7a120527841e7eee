// Row-pointer matrices: storage, arithmetic, conversions, kernels, transforms, eigensystem, inverse.
#include "numeric/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

// Values are row-major, at most Ni * Nj of them. An empty list leaves the entries as InitMatrix
// set them, and tests below rely on those being 0. EXPECT is used because ASSERT cannot appear in
// a function that returns a value.
MatrixType Real(int Ni, int Nj, std::initializer_list<double> v) {
  MatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.complex = 0;
  EXPECT_EQ(InitMatrix(&M), 0);
  size_t k = 0;
  for (double x : v) M.re.block[k++] = x;
  return M;
}

MatrixType Cplx(int Ni, int Nj, std::initializer_list<Complex16> v) {
  MatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.complex = 1;
  EXPECT_EQ(InitMatrix(&M), 0);
  size_t k = 0;
  for (Complex16 x : v) {
    M.re.block[k] = x.re;
    // k advances only here, after both parts of the same element are stored.
    M.im.block[k++] = x.im;
  }
  return M;
}

// Draws the lower triangle and mirrors it with a conjugate, so both halves are filled and the
// matrix can be multiplied out directly. The generator is taken by reference, so successive calls
// continue one sequence and the draw order fixes the test data.
MatrixType RandomHermitian(int N, bool complex, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  MatrixType M;
  M.Ni = M.Nj = N;
  M.complex = complex;
  InitMatrix(&M);
  for (int i = 0; i < N; i++)
    for (int j = 0; j <= i; j++) {
      M.re[i][j] = M.re[j][i] = u(rng);
      if (complex) {
        // A Hermitian diagonal is real, so no random number is drawn for its imaginary part.
        M.im[i][j] = i == j ? 0.0 : u(rng);
        M.im[j][i] = -M.im[i][j];
      }
    }
  return M;
}

Complex16 At(const MatrixType& M, int i, int j) { return {M.re[i][j], M.complex ? M.im[i][j] : 0.0}; }

double MaxDiff(const MatrixType& A, const MatrixType& B) {
  // A shape mismatch gives infinity, which fails any upper bound and also keeps the loop from
  // indexing outside B.
  if (A.Ni != B.Ni || A.Nj != B.Nj) return INFINITY;
  double m = 0;
  for (int i = 0; i < A.Ni; i++)
    for (int j = 0; j < A.Nj; j++) m = std::fmax(m, Cabs(At(A, i, j) - At(B, i, j)));
  return m;
}

}  // namespace

TEST(RowPointerMatrix, StorageAndConstructors) {
  MatrixType M;
  M.Ni = 2;
  M.Nj = 3;
  M.complex = 1;
  // Values unlike the defaults, so that the reset of a0 to 0 and b0 to 1 by InitMatrix becomes
  // visible.
  M.a0 = 4;
  M.b0 = 5;
  ASSERT_EQ(InitMatrix(&M), 0);
  EXPECT_STREQ(M.name, "Matrix");
  EXPECT_EQ(M.a0, 0.0);
  EXPECT_EQ(M.b0, 1.0);
  // Rows lie back to back in one block: the pointers of neighbouring rows are Nj = 3 elements
  // apart. The helpers that fill block directly depend on this layout.
  EXPECT_EQ(M.re[1] - M.re[0], 3);
  EXPECT_EQ(M.im.block.size(), 6u);

  MatrixType E;
  E.Ni = 0;
  E.Nj = 3;
  E.complex = 1;
  // A shape with no elements is legal for InitMatrix, but building an identity in it is refused
  // with 1.
  EXPECT_EQ(InitMatrix(&E), 0);
  EXPECT_TRUE(E.re.empty());
  EXPECT_TRUE(isNullMatrix(E));
  EXPECT_EQ(InitIdentityMatrix(&E), 1);
  EXPECT_EQ(MakeRealMatrixComplex(&E), 0);  // already complex
  MatrixType Er;
  Er.Ni = 0;
  Er.Nj = 2;
  InitMatrix(&Er);
  // With nothing to convert the call fails and the complex flag stays 0, unlike the matrix above,
  // which already was complex and returns 0.
  EXPECT_EQ(MakeRealMatrixComplex(&Er), 1);
  EXPECT_EQ(Er.complex, 0);
  EXPECT_EQ(MatrixScalarMultiply(&Er, 1, 1), 1);

  MatrixType I = identityMatrix(2, 3);
  EXPECT_STREQ(I.name, "I_Matrix");
  EXPECT_EQ(I.re[0][0], 1);
  EXPECT_EQ(I.re[1][1], 1);
  EXPECT_EQ(I.re[1][2], 0);
  MatrixType N = nullMatrix();
  // The null matrix has one row, so isNullMatrix accepts more than shapes without elements.
  EXPECT_EQ(N.Ni, 1);
  EXPECT_TRUE(isNullMatrix(N));
  FreeMatrix(&I);
  // The second call meets an already released matrix and must leave it empty with its sizes at 0.
  FreeMatrix(&I);
  EXPECT_EQ(I.Ni, 0);

  // Counts that do not fit are refused instead of wrapping.
  MatrixType Huge;
  Huge.Ni = -1;
  Huge.Nj = 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitMatrix(&Huge), 1);
  // The message is swallowed to keep the test output quiet; only the return code is checked.
  testing::internal::GetCapturedStdout();
}

TEST(RowPointerMatrix, ArithmeticKinds) {
  MatrixType M = Real(1, 2, {1, 2}), B = Real(1, 2, {3, 4});
  ASSERT_EQ(MatrixAdd(&M, B, 2, 0), 0);
  EXPECT_EQ(M.complex, 0);
  // M + 2 B gives 2 + 2 * 4 = 10. The imaginary factor is 0 and both inputs are real, so M stays
  // real.
  EXPECT_EQ(M.re[0][1], 10);
  // NaN does not compare equal to 0, so this imaginary factor counts as present and M turns
  // complex. Only the kind is checked, as the values are no longer meaningful.
  ASSERT_EQ(MatrixAdd(&M, B, 0, NAN), 0);
  EXPECT_EQ(M.complex, 1);
  MatrixType W = Real(2, 1, {0, 0});
  testing::internal::CaptureStdout();
  EXPECT_EQ(MatrixAdd(&M, W, 1, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can only add matrices of the same dimension M+B failed\nM.Ni= 1 M.Nj= 2 B.Ni= 2 B.Nj= 1\n");

  MatrixType S = Real(3, 3, {});
  MatrixType C = Cplx(1, 2, {{1, 2}, {3, 4}});
  // C is 1x2, so its conjugate transpose is 2x1 and covers rows 1 to 2 of column 2: 1 + 2i arrives
  // as 1 - 2i at (1,2) and 3 + 4i as 3 - 4i at (2,2). The real target is made complex on the way.
  ASSERT_EQ(MatrixAddShiftedConjugateTranspose(&S, C, 1, 0, 1, 2), 0);
  EXPECT_EQ(S.complex, 1);
  EXPECT_EQ(S.re[1][2], 1);
  EXPECT_EQ(S.im[1][2], -2);
  EXPECT_EQ(S.re[2][2], 3);
  EXPECT_EQ(S.im[2][2], -4);
  testing::internal::CaptureStdout();
  // Without the transpose C needs columns 2 and 3 from this offset, and S ends at column 2, so the
  // addition is refused.
  EXPECT_EQ(MatrixAddShifted(&S, C, 1, 0, 2, 2), 1);
  testing::internal::GetCapturedStdout();

  MatrixType A = Real(2, 3, {1, 2, 3, 4, 5, 6});
  snprintf(A.name, sizeof A.name, "A");
  MatrixType Bc = Cplx(3, 1, {{1, 1}, {0, 1}, {1, 0}});
  snprintf(Bc.name, sizeof Bc.name, "B");
  MatrixType P;
  ASSERT_EQ(MatrixMultiply(&P, A, Bc), 0);
  EXPECT_STREQ(P.name, "A * B");
  EXPECT_EQ(P.complex, 1);
  // 1 * (1 + i) + 2 * i + 3 * 1 = 4 + 3i.
  EXPECT_EQ(P.re[0][0], 4);
  EXPECT_EQ(P.im[0][0], 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(MatrixMultiply(&P, A, A), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Invallid dimensions for matrix multiplication A.Nj should be B.Ni\nA.Ni=2 A.Nj=3 B.Ni=2 B.Nj=3 \n");
}

TEST(RowPointerMatrix, TransposeChopAndParts) {
  MatrixType X = Real(2, 3, {1, 2, 3, 4, 5, 6});
  snprintf(X.name, sizeof X.name, "X");
  MatrixType Y = X;
  ASSERT_EQ(MatrixTranspose(&Y), 0);
  EXPECT_EQ(Y.Ni, 3);
  EXPECT_EQ(Y.re[2][1], 6);
  EXPECT_STREQ(Y.name, "X^T");
  MatrixTranspose(&Y);
  // The name records each operation, so two transposes restore the values exactly but leave two
  // suffixes.
  EXPECT_STREQ(Y.name, "X^T^T");
  EXPECT_EQ(Y.re.block, X.re.block);

  MatrixType C = Cplx(1, 1, {{1, 2}});
  MatrixConjugateTranspose(&C);
  EXPECT_EQ(C.im[0][0], -2);
  MatrixType D = Cplx(2, 2, {{1, 1}, {2, 3}, {4, 5}, {6, 7}});
  MatrixConjugateTranspose(&D);
  // Element (0,1) receives conj(4 + 5i) from (1,0). Diagonal entries stay in place and are still
  // conjugated.
  EXPECT_EQ(D.re[0][1], 4);
  EXPECT_EQ(D.im[0][1], -5);
  EXPECT_EQ(D.im[1][1], -7);

  MatrixType Ch = Cplx(1, 2, {{1, 1e-12}, {2, -1e-12}});
  MatrixChop(&Ch, 1e-10);
  // Every imaginary part is below the limit in size, so the matrix drops to real storage.
  EXPECT_EQ(Ch.complex, 0);
  MatrixType Ck = Cplx(1, 1, {{1, 1e-10}});
  MatrixChop(&Ck, 1e-10);
  // An imaginary part equal to the limit is kept: only values strictly smaller are removed.
  EXPECT_EQ(Ck.complex, 1);

  MatrixType Part;
  // The row range 2 to 1 is reversed and therefore refused.
  EXPECT_EQ(MatrixPart(&Part, X, 2, 1, 0, 0), 1);
  ASSERT_EQ(MatrixPart(&Part, X, 0, 1, 1, 2), 0);
  EXPECT_STREQ(Part.name, "Part of X");
  // Both ends of the ranges are included, so rows 0 to 1 and columns 1 to 2 are copied and
  // Part(1,0) is X(1,1) = 5.
  EXPECT_EQ(Part.re[1][0], 5);

  MatrixType Spin;
  MatrixType a = Real(1, 1, {7});
  ASSERT_EQ(MatrixCopyAddSpin(&Spin, a), 0);
  // The matrix is repeated once per spin on the diagonal, with zeros coupling the two copies.
  EXPECT_EQ(Spin.re.block, (std::vector<double>{7, 0, 0, 7}));
}

TEST(RowPointerMatrix, CompactConversionsRoundTrip) {
  MatrixType M = Cplx(2, 2, {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
  // Set after Cplx has returned, because InitMatrix inside it would put a0 and b0 back to their
  // defaults.
  M.a0 = 1.5;
  M.b0 = 2.5;
  M.mu = 3.5;
  CompactMatrixType K = MatrixTypeToCompactMatrixType(M);
  EXPECT_EQ(K.QComplex, 1);
  EXPECT_EQ(K.C(1, 0).im, 6);
  EXPECT_EQ(K.b0, 2.5);
  MatrixType Back;
  ASSERT_EQ(CompactMatrixCopyToMatrix(&Back, K), 0);
  // Compares shape and elements only, with no tolerance since a round trip should merely copy.
  EXPECT_EQ(MaxDiff(Back, M), 0.0);

  MatrixType R = Real(2, 1, {9, 8});
  R.mu = 0.25;
  CompactMatrixType K2;
  ASSERT_EQ(MatrixToCompactMatrix(&R, &K2), 0);
  EXPECT_EQ(K2.data, (std::vector<double>{9, 8}));
  EXPECT_EQ(K2.mu, 0.25);
  // This conversion empties its source, which is why it takes a pointer; the one used above leaves
  // M intact.
  EXPECT_EQ(R.Ni, 0);
}

TEST(RowPointerMatrix, VectorKernels) {
  MatrixType A = Real(2, 2, {1, 2, 3, 4});
  double x[] = {1, -1}, y[2], r;
  RealMatrixVector(A, x, y);
  EXPECT_EQ(y[0], -1);
  EXPECT_EQ(y[1], -1);
  // Column sums weighted by x: 1 - 3 = -2 and 2 - 4 = -2, whereas the plain product above gives 1
  // - 2 and 3 - 4.
  RealTransposeMatrixVector(A, x, y);
  EXPECT_EQ(y[0], -2);
  EXPECT_EQ(y[1], -2);
  RealVectorMatrixVector(A, x, &r);
  EXPECT_EQ(r, 1 - 2 - 3 + 4);

  MatrixType I = Cplx(1, 1, {{1, 0}});
  double xr[] = {1}, xi[] = {1}, rr, ri;
  ComplexVectorMatrixVector(I, xr, xi, &rr, &ri);
  // The left vector is conjugated: |1 + i|^2 = 2. Without the conjugate the result would be (1 +
  // i)^2 = 2i.
  EXPECT_EQ(rr, 2);
  EXPECT_EQ(ri, 0);
  MatrixType C = Cplx(1, 2, {{1, 1}, {0, 2}});
  double ar[] = {1, 1}, ai[] = {0, 1}, yr[2], yi[2];
  ComplexMatrixVector(C, ar, ai, yr, yi);
  EXPECT_EQ(yr[0], 1 - 2);  // (1 + i) 1 + 2i (1 + i) = -1 + 3i
  EXPECT_EQ(yi[0], 3);
  double br[] = {1}, bi[] = {0};
  // C is 1x2, so the input has one element and the output two. The second is conj(2i) * 1 = -2i.
  ComplexConjugateTransposeMatrixVector(C, br, bi, yr, yi);
  EXPECT_EQ(yr[1], 0);
  EXPECT_EQ(yi[1], -2);

  snprintf(C.name, sizeof C.name, "Z");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealTransposeMatrixVector(C, x, y), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tried to use the function RealMatrixVector on a complex Matrix\nName of the matrix Z\n");
}

TEST(RowPointerTransforms, AgainstDefinitionAndEigenbasis) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> u(-1, 1);
  MatrixType A = RandomHermitian(4, true, rng);
  snprintf(A.name, sizeof A.name, "A");
  // T is rectangular on purpose: its 3 rows are the new basis vectors in the 4-dimensional space
  // of A, so the result is 3x3.
  MatrixType T = Cplx(3, 4, {});
  for (double& v : T.re.block) v = u(rng);
  for (double& v : T.im.block) v = u(rng);
  snprintf(T.name, sizeof T.name, "T");
  MatrixType Out;
  ASSERT_EQ(MatrixTransform(&Out, A, T), 0);
  EXPECT_STREQ(Out.name, "U^* A U^T U=(T) A=(A)");
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      Complex16 s{0, 0};
      for (int k = 0; k < 4; k++)
        for (int l = 0; l < 4; l++) s += Conjugate(At(T, i, l)) * At(A, l, k) * At(T, j, k);
      EXPECT_LT(Cabs(At(Out, i, j) - s), 1e-14);
    }
  MatrixType Part;
  // The limits are inclusive, rows 1 to 2 and columns 0 to 1. The part is stored from index 0,
  // hence the i + 1 when it is compared with the full result.
  ASSERT_EQ(MatrixTransformPart(&Part, A, T, 1, 2, 0, 1), 0);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) EXPECT_LT(Cabs(At(Part, i, j) - At(Out, i + 1, j)), 1e-15);
  MatrixType LR;
  // With T on both sides the left-right form must reduce to the ordinary transform.
  ASSERT_EQ(MatrixTransformLeftRight(&LR, A, T, T), 0);
  EXPECT_STREQ(LR.name, "L^* A R^T A=(A)");
  EXPECT_LT(MaxDiff(LR, Out), 1e-15);
  CompactMatrixType Tc = MatrixTypeToCompactMatrixType(T);
  MatrixType ByCompact;
  ASSERT_EQ(MatrixTransformByCompactMatrix(&ByCompact, A, &Tc), 0);
  EXPECT_LT(MaxDiff(ByCompact, Out), 1e-15);

  // The eigenvector rows diagonalise A: (V^* A V^T)_ij = v_i^dagger A v_j = w_j delta_ij.
  MatrixType V;
  double w[4];
  ASSERT_EQ(Eigensystem(A, &V, w), 0);
  MatrixType Dg;
  ASSERT_EQ(MatrixTransform(&Dg, A, V), 0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_LT(Cabs(At(Dg, i, j) - Complex16{i == j ? w[i] : 0.0, 0}), 1e-13);

  testing::internal::CaptureStdout();
  // The column range 0 to 9 is too large as well, but only the reversed row range is reported, so
  // that check comes first.
  EXPECT_EQ(MatrixTransformPart(&Part, A, T, 2, 1, 0, 9), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MNiMin should be smaller then MNiMax\n");
  MatrixType NotSquare = Real(2, 3, {});
  testing::internal::CaptureStdout();
  EXPECT_EQ(MatrixTransform(&Out, NotSquare, T), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Invallid dimensions for matrix transformation A.Ni should be T.Nj and A should be square\nA.Ni=2 "
            "A.Nj=3 T.Ni=3 T.Nj=4 \n");
}

TEST(RowPointerEigensystem, ClosedFormsAndRandom) {
  MatrixType A = Real(2, 2, {2, 1, 1, 2});
  snprintf(A.name, sizeof A.name, "M");
  MatrixType V;
  double w[2];
  ASSERT_EQ(Eigensystem(A, &V, w), 0);
  EXPECT_NEAR(w[0], 1, 1e-14);
  EXPECT_NEAR(w[1], 3, 1e-14);
  EXPECT_STREQ(V.name, "Eigenvectors of M");
  // Only the lower triangle is read, so the 9 has no effect and the matrix acts as the identity.
  // Taken as a symmetric entry it would give 1 - 9 = -8 and 1 + 9 = 10.
  MatrixType U = Real(2, 2, {1, 9, 0, 1});
  ASSERT_EQ(Eigensystem(U, &V, w), 0);
  EXPECT_NEAR(w[0], 1, 1e-15);
  EXPECT_NEAR(w[1], 1, 1e-15);

  std::mt19937_64 rng(12);
  for (bool complex : {false, true}) {
    MatrixType H = RandomHermitian(30, complex, rng);
    std::vector<double> ws(30);
    ASSERT_EQ(Eigensystem(H, &V, ws.data()), 0);
    EXPECT_EQ(V.complex, complex ? 1 : 0);
    CompactMatrixType VC;
    std::vector<double> wc(30);
    ASSERT_EQ(EigensystemToCompact(H, &VC, wc.data()), 0);
    for (int k = 0; k < 30; k++) {
      EXPECT_NEAR(wc[k], ws[k], 1e-12);
      for (int i = 0; i < 30; i++) {
        Complex16 s{0, 0};
        for (int j = 0; j < 30; j++) s += At(H, i, j) * At(V, k, j);
        // Row k of V is the eigenvector, so this is component i of H v - w v.
        EXPECT_LT(Cabs(s - ws[k] * At(V, k, i)), 1e-12);
        // A real compact matrix has no complex accessor in use here; its data is read as a flat
        // row-major array with 30 entries per row.
        Complex16 vc = VC.QComplex ? VC.C(k, i) : Complex16{VC.data[k * 30 + i], 0};
        // Entries are compared directly, not up to a factor, so both routines must return the same
        // sign or phase for each vector.
        EXPECT_LT(Cabs(vc - At(V, k, i)), 1e-12);
      }
    }
  }
  MatrixType R = Real(2, 3, {});
  testing::internal::CaptureStdout();
  EXPECT_EQ(Eigensystem(R, &V, w), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Eigensystem called with non-square matrix\nERORR!!!!!!\n");
  MatrixType E;
  snprintf(E.name, sizeof E.name, "E");
  // An empty matrix counts as solved, and V still receives its name.
  ASSERT_EQ(Eigensystem(E, &V, w), 0);
  EXPECT_STREQ(V.name, "Eigenvectors of E");
}

TEST(RowPointerInverse, ClosedFormsAndSingular) {
  MatrixType A = Real(1, 1, {2});
  // The return value is not the determinant: 2 gives 1.0 and 0.5 gives 0.25. Callers can tell
  // success from failure by its sign, since failure returns -1.
  EXPECT_EQ(MatrixInverse(&A), 1.0);
  EXPECT_EQ(A.re[0][0], 0.5);
  EXPECT_STREQ(A.name, "Matrix^-1");
  MatrixType B = Real(1, 1, {0.5});
  EXPECT_EQ(MatrixInverse(&B), 0.25);
  EXPECT_EQ(B.re[0][0], 2);
  MatrixType C = Cplx(1, 1, {{0, 1}});
  MatrixInverse(&C);
  EXPECT_EQ(C.re[0][0], 0);
  // 1 / i = -i.
  EXPECT_EQ(C.im[0][0], -1);
  // The leading element is 0, so elimination works only with row exchanges. This swap matrix is
  // its own inverse.
  MatrixType P = Real(2, 2, {0, 1, 1, 0});
  MatrixInverse(&P);
  EXPECT_EQ(P.re.block, (std::vector<double>{0, 1, 1, 0}));

  std::mt19937_64 rng(4);
  // The inverse overwrites its argument, so a copy is inverted and H is kept for the product
  // check.
  MatrixType H = RandomHermitian(6, true, rng), Hi = H, I;
  ASSERT_GT(MatrixInverse(&Hi), 0.0);
  MatrixMultiply(&I, H, Hi);
  EXPECT_LT(MaxDiff(I, identityMatrix(6)), 1e-12);

  // A singular matrix is a failure and is left as it was.
  MatrixType Z = Real(2, 2, {1, 2, 2, 4});
  testing::internal::CaptureStdout();
  EXPECT_EQ(MatrixInverse(&Z), -1.0);
  // The message already shows the name with the inverse suffix, yet the matrix must keep its old
  // name and elements afterwards.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Singular matrix inversion of matrix Matrix^-1\n");
  EXPECT_EQ(Z.re.block, (std::vector<double>{1, 2, 2, 4}));
  EXPECT_STREQ(Z.name, "Matrix");
  MatrixType R = Real(2, 3, {});
  testing::internal::CaptureStdout();
  EXPECT_EQ(MatrixInverse(&R), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tried to invert a non square matrix Ni=2 Nj=3\n");
  EXPECT_STREQ(R.name, "Matrix");
}

TEST(RowPointerTransforms, EmptyShapesAndLongNames) {
  MatrixType A = Real(2, 2, {1, 2, 2, 1});
  std::string longName(200, 'a');
  // snprintf cuts the 200 characters to the size of the name field and terminates the string.
  snprintf(A.name, sizeof A.name, "%s", longName.c_str());
  MatrixType T0;
  T0.Ni = 0;
  T0.Nj = 2;
  InitMatrix(&T0);
  MatrixType Out;
  ASSERT_EQ(MatrixTransform(&Out, A, T0), 0);
  EXPECT_EQ(Out.Ni, 0);
  // The long name is shortened to 116 characters before the text is assembled, so the closing
  // parenthesis survives instead of being cut off the end.
  EXPECT_EQ(std::string(Out.name), "U^* A U^T U=(Matrix) A=(" + std::string(116, 'a') + ")");

  MatrixType E;
  InitMatrix(&E);  // 0 x 0
  MatrixType T;
  T.Ni = 3;
  T.Nj = 0;
  InitMatrix(&T);
  // Each element is a sum over no terms, so the 3x3 result has to be written as zeros. Out was 0x0
  // from the call before and must be resized.
  ASSERT_EQ(MatrixTransform(&Out, E, T), 0);
  EXPECT_EQ(Out.Ni, 3);
  for (double v : Out.re.block) EXPECT_EQ(v, 0.0);

  // A complex T with zero imaginary parts still makes the result complex.
  MatrixType Tc = Cplx(2, 2, {{1, 0}, {0, 0}, {0, 0}, {1, 0}});
  ASSERT_EQ(MatrixTransform(&Out, A, Tc), 0);
  EXPECT_EQ(Out.complex, 1);
  // Tc is the identity, so the real parts must equal those of A exactly.
  EXPECT_EQ(Out.re.block, A.re.block);
}
