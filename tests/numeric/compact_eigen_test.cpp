// Eigen-solvers and matrix functions of compact matrices: closed forms, eigen-equations,
// orthonormality, lower-triangle reading, failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include <omp.h>

#include "numeric/compact_matrix.h"
#include "test_matrices.h"

using namespace testmat;

namespace {

// Exercises the eigen-solvers, matrix functions, inverses and factorisations of compact matrices
// against hand-worked results and defining equations. RealOf and ComplexOf fill small matrices row
// by row, while seeded generators supply larger ones so that runs repeat. Eigenvectors come back
// as rows, and CheckEigensystem tests them by residual and orthonormality rather than by value,
// since their phase is arbitrary. Failure cases compare return codes and, where a message matters,
// the captured standard output. Callers of the two fill helpers must not pass more values than Ni
// times Nj, as no bound is checked.
CompactMatrixType RealOf(uint32_t Ni, uint32_t Nj, std::initializer_list<double> v) {
  CompactMatrixType M = Make(Ni, Nj, false);
  size_t k = 0;
  for (double x : v) M.data[k++] = x;
  return M;
}

// Values go in through ComplexData, so k counts whole complex elements rather than the doubles
// beneath them.
CompactMatrixType ComplexOf(uint32_t Ni, uint32_t Nj, std::initializer_list<Complex16> v) {
  CompactMatrixType M = Make(Ni, Nj, true);
  size_t k = 0;
  for (Complex16 x : v) M.ComplexData()[k++] = x;
  return M;
}

// max |A v_k - w_k v_k| over the rows v_k of V, and max |V V^H - I|.
void CheckEigensystem(const CompactMatrixType& A, const CompactMatrixType& V, const double* w, double tol) {
  const size_t N = A.Ni;
  for (size_t k = 0; k < N; k++) {
    // The eigenvalues must ascend; the guard keeps w[k - 1] inside the array for the first row.
    if (k > 0) {
      EXPECT_LE(w[k - 1], w[k]);
    }
    for (size_t i = 0; i < N; i++) {
      Complex16 s{0, 0};
      // V is indexed as (k, j) because vector k is a row; reading it as a column would test the
      // transposed matrix.
      for (size_t j = 0; j < N; j++) s += At(A, i, j) * At(V, k, j);
      EXPECT_LT(Cabs(s - w[k] * At(V, k, i)), tol) << "row " << k << " component " << i;
    }
    for (size_t l = 0; l < N; l++) {
      Complex16 s{0, 0};
      // The second factor is conjugated, which makes this element (k, l) of V V^H.
      for (size_t j = 0; j < N; j++) s += At(V, k, j) * Conjugate(At(V, l, j));
      EXPECT_LT(Cabs(s - Complex16{k == l ? 1.0 : 0.0, 0.0}), tol);
    }
  }
}

}  // namespace

TEST(CompactEigensystem, TwoByTwoClosedForm) {
  CompactMatrixType A = RealOf(2, 2, {2, 1, 1, 2});
  SetCompactMatrixName(&A, "H");
  CompactMatrixType V;
  double w[2];
  ASSERT_EQ(CompactMatrixEigensystem(&A, &V, w), 0);
  // The matrix is 2 on the diagonal with coupling 1, so the eigenvalues are 2 - 1 and 2 + 1.
  EXPECT_NEAR(w[0], 1.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
  EXPECT_STREQ(V.name, "Eigenvectors of H");
  const double r = 1 / std::sqrt(2.0);
  EXPECT_NEAR(std::fabs(V.Re(0, 0)), r, 1e-14);
  // The overall sign of a vector is free, so just the relation between its components is tested:
  // opposite for eigenvalue 1, equal for eigenvalue 3.
  EXPECT_NEAR(V.Re(0, 0), -V.Re(0, 1), 1e-14);
  EXPECT_NEAR(V.Re(1, 0), V.Re(1, 1), 1e-14);
}

TEST(CompactEigensystem, RandomHermitianRealAndComplex) {
  std::mt19937_64 rng(42);
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    CompactMatrixType A = RandomHermitian(50, complex, rng);
    CompactMatrixType V;
    std::vector<double> w(50);
    ASSERT_EQ(CompactMatrixEigensystem(&A, &V, w.data()), 0);
    EXPECT_EQ(V.QComplex != 0, complex);
    CheckEigensystem(A, V, w.data(), 1e-12);

    // Garbage above the diagonal (and in the imaginary diagonal) changes nothing.
    CompactMatrixType G = A;
    // The loop starts at j = i to reach the imaginary diagonal, but the real diagonal is left
    // alone because it belongs to the matrix being solved.
    for (size_t i = 0; i < 50; i++)
      for (size_t j = i; j < 50; j++) {
        if (complex) {
          G.C(i, j).im = 1e3 * (i + 1.0);
          if (j > i) G.C(i, j).re = -7.0;
        } else if (j > i) {
          G.Re(i, j) = 99.0;
        }
      }
    CompactMatrixType VG;
    std::vector<double> wg(50);
    ASSERT_EQ(CompactMatrixEigensystem(&G, &VG, wg.data()), 0);
    for (size_t k = 0; k < 50; k++) EXPECT_NEAR(wg[k], w[k], 1e-12);
    // The residual is taken with A and not G: the vectors belong to the Hermitian matrix that the
    // lower triangle defines, and G no longer equals it.
    CheckEigensystem(A, VG, wg.data(), 1e-12);
  }
}

TEST(CompactEigensystem, ComplexInputReadsTheLowerTriangleOnly) {
  // [[1, 7], [-2i, 1]] is diagonalised as [[1, 2i], [-2i, 1]]: eigenvalues -1 and 3.
  CompactMatrixType A = ComplexOf(2, 2, {{1, 0}, {7, 0}, {0, -2}, {1, 0}});
  CompactMatrixType V;
  double w[2];
  ASSERT_EQ(CompactMatrixEigensystem(&A, &V, w), 0);
  EXPECT_NEAR(w[0], -1.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
  // Row 0 is (1, i)/sqrt(2) up to a phase: its second component is i times its first.
  Complex16 ratio = V.C(0, 1) / V.C(0, 0);
  EXPECT_NEAR(ratio.re, 0.0, 1e-14);
  EXPECT_NEAR(ratio.im, 1.0, 1e-14);
}

TEST(CompactEigensystem, EdgeShapes) {
  CompactMatrixType E = Make(0, 0, false), V;
  // At order 0 there is no eigenvalue to store, so a null array is accepted and the call succeeds.
  EXPECT_EQ(CompactMatrixEigensystem(&E, &V, nullptr), 0);
  CompactMatrixType One = RealOf(1, 1, {-4.5});
  double w;
  ASSERT_EQ(CompactMatrixEigensystem(&One, &V, &w), 0);
  EXPECT_EQ(w, -4.5);
  // A vector with one component has modulus 1 but may have either sign.
  EXPECT_EQ(std::fabs(V.data[0]), 1.0);
  CompactMatrixType R = Make(2, 3, false);
  double w2[2];
  testing::internal::CaptureStdout();
  // A 2 x 3 input is refused with code 1 and the exact text below.
  EXPECT_EQ(CompactMatrixEigensystem(&R, &V, w2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CompactMatrixEigensystem called with non-square matrix\nERORR!!!!!!\n");
  // Diagonalising a record into itself works from a copy of the input.
  CompactMatrixType S = RealOf(2, 2, {2, 1, 1, 2});
  ASSERT_EQ(CompactMatrixEigensystem(&S, &S, w2), 0);
  EXPECT_NEAR(w2[1], 3.0, 1e-14);
}

TEST(CompactMatrixFunctions, ExponentialIsCoshSinh) {
  const double theta = 0.7;
  CompactMatrixType A = RealOf(2, 2, {0, theta, theta, 0});
  CompactMatrixType E, F;
  ASSERT_EQ(HermitianCompactMatrixExp(&A, &E), 0);
  ASSERT_EQ(NonHermitianCompactMatrixExp(&A, &F), 0);
  // The square of A is theta^2 times the identity, so even powers of the series sum to cosh on the
  // diagonal and odd powers to sinh off it.
  CompactMatrixType ref = RealOf(2, 2, {std::cosh(theta), std::sinh(theta), std::sinh(theta), std::cosh(theta)});
  EXPECT_LT(MaxDiff(E, ref), 1e-14);
  EXPECT_LT(MaxDiff(F, ref), 1e-14);
  // The non-Hermitian route gives complex storage even for a real input with a real result.
  EXPECT_EQ(F.QComplex, 1);

  CompactMatrixType Z = Make(3, 3, false), Ez;
  ASSERT_EQ(NonHermitianCompactMatrixExp(&Z, &Ez), 0);
  EXPECT_LT(MaxDiff(Ez, Identity(3, false)), 1e-15);
  // The same zero matrix that the exponential accepts makes the non-Hermitian square root return
  // 1.
  EXPECT_EQ(NonHermitianCompactMatrixSqrt(&Z, &Ez), 1);
}

TEST(CompactMatrixFunctions, SquareRootAndSplit) {
  CompactMatrixType A = RealOf(2, 2, {4, 0, 0, -1}), R;
  testing::internal::CaptureStdout();
  // Eigenvalues ascend, so -1 is at position 0, and the trace of magnitudes in the message is 1 +
  // 4 = 5. R is still filled: the negative eigenvalue contributes 0 and 4 contributes 2, so a
  // caller has to look at the return code.
  EXPECT_EQ(CompactMatrixSqrt(&A, &R), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Negative value in CompactMatrixSqrt, eigen value is"), std::string::npos);
  EXPECT_NE(out.find("at pos 0 (trace |val| =  5.000000000000000E+00)"), std::string::npos);
  EXPECT_LT(MaxDiff(R, RealOf(2, 2, {2, 0, 0, 0})), 1e-15);

  CompactMatrixType B = RealOf(2, 2, {4, 0, 0, -1e-14});
  testing::internal::CaptureStdout();
  // An eigenvalue of -1e-14 beside 4 passes as rounding noise, with neither a message nor an error
  // code.
  EXPECT_EQ(CompactMatrixSqrt(&B, &R), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  std::mt19937_64 rng(1);
  CompactMatrixType X = Random(6, 6, true, rng), H;
  CompactMatrixMultiply('C', 'N', X, X, &H);  // positive definite
  ASSERT_EQ(CompactMatrixSqrt(&H, &R), 0);
  CompactMatrixType RR;
  // Squaring the root checks it without needing a second way to compute the root.
  CompactMatrixSqr(R, &RR);
  EXPECT_LT(MaxDiff(RR, H), 1e-12);

  CompactMatrixType P, M;
  // The starting values differ from the expected pos and weight, so the checks show that the call
  // writes them.
  bool pos = true, neg = true;
  double weight = 1;
  CompactMatrixType Zero = Make(2, 2, false);
  ASSERT_EQ(HermitianCompactMatrixToPosAndNeg(&Zero, &P, &M, &pos, &neg, &weight), 0);
  EXPECT_FALSE(pos);
  // A matrix of zeros counts as negative and not as positive, with weight 0.
  EXPECT_TRUE(neg);
  EXPECT_EQ(weight, 0.0);
  CompactMatrixType D = RealOf(2, 2, {1, 0, 0, -2});
  // Eigenvalues 1 and -2 have mixed signs, so neither flag is set; the positive and negative parts
  // add up to D again.
  ASSERT_EQ(HermitianCompactMatrixToPosAndNeg(&D, &P, &M, &pos, &neg, &weight), 0);
  EXPECT_FALSE(pos);
  EXPECT_FALSE(neg);
  EXPECT_EQ(weight, -2.0);
  EXPECT_LT(MaxDiff(P, RealOf(2, 2, {1, 0, 0, 0})), 1e-15);
  EXPECT_LT(MaxDiff(M, RealOf(2, 2, {0, 0, 0, -2})), 1e-15);
  CompactMatrixType D1 = RealOf(2, 2, {1, 0, 0, 0});
  ASSERT_EQ(HermitianCompactMatrixToPosAndNeg(&D1, &P, &M, &pos, &neg, &weight), 0);
  // A zero eigenvalue beside a positive one does not clear the positive flag, unlike the matrix of
  // zeros above.
  EXPECT_TRUE(pos);
  EXPECT_FALSE(neg);
}

TEST(CompactMatrixFunctions, FailedDecompositionIsPassedOn) {
  // The square root must report a failed eigen-decomposition instead of building on garbage.
  CompactMatrixType A = RealOf(2, 3, {1, 0, 0, 0, 1, 0}), R, P, M;
  testing::internal::CaptureStdout();
  // The code -1 for a failed decomposition differs from the 1 that reports a negative eigenvalue,
  // so callers can tell the two apart.
  EXPECT_EQ(CompactMatrixSqrt(&A, &R), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CompactMatrixEigensystem called with non-square matrix\nERORR!!!!!!\n"
            "CompactMatrixEigensystem failed in CompactMatrixSqrt\n");
  EXPECT_TRUE(R.data.empty());
  bool pos = false, neg = false;
  double weight = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(HermitianCompactMatrixToPosAndNeg(&A, &P, &M, &pos, &neg, &weight), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in HermitianCompactMatrixToPosAndNeg. A not a square matrix\n");
  // The shape is refused before the weight is written, so the caller's 5 is still there.
  EXPECT_EQ(weight, 5);
}

TEST(CompactMatrixFunctions, InverseAndPowers) {
  CompactMatrixType A = RealOf(2, 2, {4, 7, 2, 6});
  // The inverse overwrites its argument, so a copy is inverted and A stays available for the
  // product. With determinant 4 * 6 - 7 * 2 = 10 the inverse exists.
  CompactMatrixType Ai = A;
  ASSERT_EQ(CompactMatrixInverse(&Ai), 0.0);
  CompactMatrixType I;
  CompactMatrixMultiply('N', 'N', A, Ai, &I);
  EXPECT_LT(MaxDiff(I, Identity(2, false)), 1e-14);

  CompactMatrixType C = ComplexOf(2, 2, {{1, 1}, {2, 0}, {0, -1}, {3, 2}}), Ci = C;
  ASSERT_EQ(CompactMatrixInverse(&Ci), 0.0);
  // The factors are in the opposite order to the real case, so this one tests the left inverse.
  CompactMatrixMultiply('N', 'N', Ci, C, &I);
  EXPECT_LT(MaxDiff(I, Identity(2, true)), 1e-14);

  CompactMatrixType S = RealOf(2, 2, {1, 2, 2, 4});
  testing::internal::CaptureStdout();
  // The second row is twice the first. After pivoting on 2, the remaining pivot is 2 - 0.5 * 4 =
  // 0, the second one, hence INFO 2.
  EXPECT_EQ(CompactMatrixInverse(&S), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "dgetrf failed in CompactMatrixInverse with INFO 2\n");
  CompactMatrixType Rect = RealOf(2, 3, {1, 2, 3, 4, 5, 6});
  testing::internal::CaptureStdout();
  EXPECT_EQ(CompactMatrixInverse(&Rect), -1.0);
  testing::internal::GetCapturedStdout();
  // A refused rectangular matrix keeps its contents even though the routine works in place.
  EXPECT_EQ(Rect.data[5], 6);
  CompactMatrixType Empty = Make(0, 0, true);
  EXPECT_EQ(CompactMatrixInverse(&Empty), 0.0);

  CompactMatrixType P0, Pm1, P5, P6;
  ASSERT_EQ(CompactMatrixPow(&C, &P0, 0), 0);
  // Power 0 gives a real identity although C is complex.
  EXPECT_EQ(P0.QComplex, 0);
  // The comparison is strict, so a bound just above zero is needed to demand an exact identity.
  EXPECT_LT(MaxDiff(P0, Identity(2, false)), 0.0 + 1e-300);
  ASSERT_EQ(CompactMatrixPow(&A, &Pm1, -1), 0);
  EXPECT_LT(MaxDiff(Pm1, Ai), 1e-14);
  // One odd and one even exponent are tested against plain repeated multiplication.
  ASSERT_EQ(CompactMatrixPow(&C, &P5, 5), 0);
  ASSERT_EQ(CompactMatrixPow(&C, &P6, 6), 0);
  CompactMatrixType Ref = C, tmp;
  for (int k = 1; k < 6; k++) {
    CompactMatrixMultiply('N', 'N', Ref, C, &tmp);
    // After step k, Ref holds C^(k + 1): k = 4 gives the fifth power, and the end of the loop
    // leaves the sixth.
    Ref = tmp;
    if (k == 4) {
      EXPECT_LT(MaxDiff(P5, Ref), 1e-10);
    }
  }
  EXPECT_LT(MaxDiff(P6, Ref), 1e-10);
}

TEST(CompactMatrixFunctions, DegenerateRuns) {
  CompactMatrixType V = Make(5, 5, false);
  // Within the tolerance these values form two degenerate runs, one of two states and one of
  // three.
  double w[] = {0, 0, 1, 1, 1};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RotateDegenerateStates(&V, w, 1e-10, "QRDecomposition"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  // The unknown method is reported once for each of the two runs, without a line break between
  // them, and the return code stays 0.
  EXPECT_EQ(RotateDegenerateStates(&V, w, 1e-10, "Other"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: Unknown method in Rotate: OtherERROR: Unknown method in Rotate: Other");
}

TEST(CompactMatrixFunctions, PolarFactorsReproduceTheMatrix) {
  std::mt19937_64 rng(17);
  for (bool complex : {false, true}) {
    CompactMatrixType A = Random(5, 5, complex, rng), Q, R;
    ASSERT_EQ(CompactMatrixQRDecompositionEigenHermitian(&A, 1e-12, &Q, &R), 0);
    CompactMatrixType B;
    // The first factor enters conjugate transposed, so the convention is A = Q^H R; using Q itself
    // would not restore A.
    CompactMatrixMultiply('C', 'N', Q, R, &B);
    EXPECT_LT(MaxDiff(B, A), 1e-11);
    CompactMatrixType QQ;
    CompactMatrixMultiply('N', 'C', Q, Q, &QQ);
    EXPECT_LT(MaxDiff(QQ, Identity(5, complex)), 1e-11);
  }
}

TEST(GeneralEigensystem, DiagonalClosedForm) {
  CompactMatrixType M = RealOf(2, 2, {2, 0, 0, 6}), S = RealOf(2, 2, {1, 0, 0, 2});
  SetCompactMatrixName(&M, "M");
  SetCompactMatrixName(&S, "S");
  CompactMatrixType V, Sroot;
  double w[2];
  ASSERT_EQ(CompactMatrixGeneralEigensystem(&M, &S, &V, &Sroot, w), 0);
  // For diagonal matrices the eigenvalues are the ratios 2 / 1 and 6 / 2.
  EXPECT_NEAR(w[0], 2.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
  EXPECT_NEAR(std::fabs(V.Re(0, 0)), 1.0, 1e-14);
  // Vectors are normalised with S and not with the identity: v^2 * 2 = 1 gives 1 / sqrt(2).
  EXPECT_NEAR(std::fabs(V.Re(1, 1)), 1.0 / std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(Sroot.Re(1, 1), std::sqrt(2.0), 1e-14);
  EXPECT_STREQ(V.name, "Eigenvectors of M");
  EXPECT_STREQ(Sroot.name, "Sqrt of S");
}

TEST(GeneralEigensystem, ComplexMatrixWithRealOverlap) {
  std::mt19937_64 rng(23);
  CompactMatrixType M = RandomHermitian(8, true, rng);
  CompactMatrixType X = Random(8, 8, false, rng), S;
  CompactMatrixMultiply('T', 'N', X, X, &S);
  // X^T X has no negative eigenvalue, and adding 1 to the diagonal lifts them all to at least
  // about 1, so the factorisation cannot fail on a nearly singular overlap.
  for (size_t i = 0; i < 8; i++) S.Re(i, i) += 1.0;
  CompactMatrixType V, Sroot;
  std::vector<double> w(8);
  ASSERT_EQ(CompactMatrixGeneralEigensystem(&M, &S, &V, &Sroot, w.data()), 0);
  // The root of the real overlap comes back complex, matching M.
  EXPECT_EQ(Sroot.QComplex, 1);
  // Sroot is lower triangular and S = Sroot Sroot^dagger.
  for (size_t i = 0; i < 8; i++)
    for (size_t j = i + 1; j < 8; j++) EXPECT_EQ(Cabs(At(Sroot, i, j)), 0.0);
  CompactMatrixType SS;
  CompactMatrixMultiply('N', 'C', Sroot, Sroot, &SS);
  EXPECT_LT(MaxDiff(SS, S), 1e-12);
  for (size_t k = 0; k < 8; k++) {
    if (k) {
      EXPECT_LE(w[k - 1], w[k]);
    }
    for (size_t i = 0; i < 8; i++) {
      Complex16 mv{0, 0}, sv{0, 0};
      for (size_t j = 0; j < 8; j++) {
        mv += At(M, i, j) * At(V, k, j);
        sv += At(S, i, j) * At(V, k, j);
      }
      // This is the generalised equation M v = w S v, tested component by component with v in row
      // k.
      EXPECT_LT(Cabs(mv - w[k] * sv), 1e-11);
    }
    // v^dagger S v = 1
    Complex16 n{0, 0};
    for (size_t i = 0; i < 8; i++)
      for (size_t j = 0; j < 8; j++) n += Conjugate(At(V, k, i)) * At(S, i, j) * At(V, k, j);
    EXPECT_NEAR(n.re, 1.0, 1e-12);
  }
}

TEST(GeneralEigensystem, IndefiniteOverlapFailsAfterBothRoutines) {
  CompactMatrixType M = RealOf(2, 2, {1, 0, 0, 1}), S = RealOf(2, 2, {1, 0, 0, -1}), V, Sroot;
  double w[2];
  testing::internal::CaptureStdout();
  // LAPACK reports N + i when the leading minor of order i of the overlap is not positive
  // definite. Here N = 2 and the second minor is -1, so both drivers return 4.
  EXPECT_EQ(CompactMatrixGeneralEigensystem(&M, &S, &V, &Sroot, w), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("dsygv failed in Generalized Eigensystem with info value 4\n"), std::string::npos);
  EXPECT_NE(out.find("ERORR also dsygvd failed in Eigensystem with info value 4\n"), std::string::npos);
}

TEST(TransformToOrthonormalBasis, RealAndComplexOverlaps) {
  std::mt19937_64 rng(31);
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    CompactMatrixType B = Random(6, 6, complex, rng), S, X, Y;
    // B^H B gives a positive definite overlap, which the inverse square root needs.
    CompactMatrixMultiply('C', 'N', B, B, &S);
    CompactMatrixType H = RandomHermitian(6, complex, rng);
    ASSERT_EQ(TransformMatrixToONB(S, H, X, Y), 0);
    CompactMatrixType XX;
    CompactMatrixSqr(X, &XX);
    EXPECT_LT(MaxDiff(XX, S), 1e-11);  // X = S^(1/2)
    CompactMatrixType XYX;
    // Multiplying Y by X on both sides must restore H, which tests Y without forming S^(-1/2)
    // here.
    CompactMatrixMultiply3('N', 'N', 'N', X, Y, X, &XYX);
    EXPECT_LT(MaxDiff(XYX, H), 1e-10);  // Y = S^(-1/2) H S^(-1/2)
    CompactMatrixType Yh = Y;
    CompactMatrixConjugateTranspose(&Yh);
    EXPECT_LT(MaxDiff(Y, Yh), 1e-10);
  }
  CompactMatrixType S = RealOf(2, 2, {1, 1, 1, 1}), H = Identity(2, false), X, Y;
  testing::internal::CaptureStdout();
  // This overlap has eigenvalues 0 and 2, and 0 has no inverse square root, so the transformation
  // is refused.
  EXPECT_EQ(TransformMatrixToONB(S, H, X, Y), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("too small"), std::string::npos);
}

TEST(NonHermitianEigensystem, UpperTriangularLeftAndRightVectors) {
  CompactMatrixType A = RealOf(2, 2, {1, 2, 0, 3}), L, R;
  // Eigenvalues are complex even for a real matrix, since a real non-symmetric matrix can have
  // complex pairs.
  Complex16 w[2];
  ASSERT_EQ(NonHermitianCompactMatrixEigensystem(&A, &L, &R, w), 0);
  EXPECT_NEAR(w[0].re, 1.0, 1e-14);
  EXPECT_NEAR(w[1].re, 3.0, 1e-14);
  EXPECT_STREQ(L.name, "Left Eigen vectors");
  EXPECT_STREQ(R.name, "Right Eigen vectors");
  for (size_t k = 0; k < 2; k++) {
    Complex16 lr{0, 0};
    // Left and right vectors are normalised against one another: their product is 1, with the left
    // one conjugated.
    for (size_t j = 0; j < 2; j++) lr += Conjugate(L.C(k, j)) * R.C(k, j);
    EXPECT_NEAR(lr.re, 1.0, 1e-14);
    EXPECT_NEAR(lr.im, 0.0, 1e-14);
    for (size_t i = 0; i < 2; i++) {
      Complex16 ar{0, 0}, la{0, 0};
      for (size_t j = 0; j < 2; j++) {
        ar += At(A, i, j) * R.C(k, j);
        // A is read as (j, i) because the left vector multiplies from the left, giving L^H A = w
        // L^H.
        la += Conjugate(L.C(k, j)) * At(A, j, i);
      }
      EXPECT_LT(Cabs(ar - w[k] * R.C(k, i)), 1e-14);
      EXPECT_LT(Cabs(la - w[k] * Conjugate(L.C(k, i))), 1e-14);
    }
  }
  // R rows proportional to (1, 0) and (1, 1); L rows to (1, -1) and (0, 1).
  EXPECT_NEAR(Cabs(R.C(0, 1)), 0.0, 1e-14);
  EXPECT_NEAR(Cabs(R.C(1, 0) - R.C(1, 1)), 0.0, 1e-14);
  EXPECT_NEAR(Cabs(L.C(0, 0) + L.C(0, 1)), 0.0, 1e-14);
  EXPECT_NEAR(Cabs(L.C(1, 0)), 0.0, 1e-14);
}

TEST(NonHermitianEigensystem, RotationAndRandomComplex) {
  CompactMatrixType A = RealOf(2, 2, {0, 1, -1, 0}), L, R;
  Complex16 w[2];
  ASSERT_EQ(NonHermitianCompactMatrixEigensystem(&A, &L, &R, w), 0);
  for (size_t k = 0; k < 2; k++) {
    // Both eigenvalues, i and -i, have real part 0, so their order is left open and the magnitude
    // is tested; the ratio below is then compared with the eigenvalue of its own row.
    EXPECT_NEAR(std::fabs(w[k].im), 1.0, 1e-14);
    // r proportional to (1, i) for i and to (1, -i) for -i.
    Complex16 ratio = R.C(k, 1) / R.C(k, 0);
    EXPECT_NEAR(ratio.im, w[k].im, 1e-14);
  }
  std::mt19937_64 rng(3);
  CompactMatrixType C = Random(7, 7, true, rng);
  Complex16 wc[7];
  ASSERT_EQ(NonHermitianCompactMatrixEigensystem(&C, &L, &R, wc), 0);
  for (size_t k = 0; k < 7; k++) {
    if (k) {
      // The order follows the real parts.
      EXPECT_LE(wc[k - 1].re, wc[k].re);
    }
    for (size_t i = 0; i < 7; i++) {
      Complex16 ar{0, 0};
      for (size_t j = 0; j < 7; j++) ar += At(C, i, j) * R.C(k, j);
      EXPECT_LT(Cabs(ar - wc[k] * R.C(k, i)), 1e-12);
    }
    for (size_t l = 0; l < 7; l++) {  // biorthonormal
      Complex16 lr{0, 0};
      for (size_t j = 0; j < 7; j++) lr += Conjugate(L.C(l, j)) * R.C(k, j);
      // Vectors of different eigenvalues need not be orthogonal within L or within R; the zero
      // products hold between the two sets.
      EXPECT_LT(Cabs(lr - Complex16{k == l ? 1.0 : 0.0, 0}), 1e-11);
    }
  }
  // A pair with zero product is set to zero.
  CompactMatrixType Lz = ComplexOf(1, 2, {{1, 0}, {0, 0}}), Rz = ComplexOf(1, 2, {{0, 0}, {1, 0}});
  // The vectors (1, 0) and (0, 1) have product 0, which no scaling can turn into 1; the call still
  // returns 0.
  ASSERT_EQ(CompactMatrixLeftRightNormalize(&Lz, &Rz), 0);
  EXPECT_EQ(Cabs(Lz.C(0, 0)), 0.0);
  double a[] = {1.0, 5.0}, b[] = {1.0, -3.0};
  // Equal first values compare as equal although the second values 5 and -3 differ, so the second
  // value does not break a tie.
  EXPECT_EQ(SortNonHermitianEigensystemOrder(a, b), 0);
}

TEST(GeneralEigensystem, RealMatrixWithComplexOverlap) {
  std::mt19937_64 rng(29);
  CompactMatrixType M = RandomHermitian(5, false, rng);
  CompactMatrixType X = Random(5, 5, true, rng), S;
  CompactMatrixMultiply('C', 'N', X, X, &S);
  // Raising just the real part of the diagonal keeps S Hermitian.
  for (size_t i = 0; i < 5; i++) S.C(i, i).re += 1.0;
  CompactMatrixType V, Sroot;
  std::vector<double> w(5);
  ASSERT_EQ(CompactMatrixGeneralEigensystem(&M, &S, &V, &Sroot, w.data()), 0);
  for (size_t k = 0; k < 5; k++)
    for (size_t i = 0; i < 5; i++) {
      Complex16 mv{0, 0}, sv{0, 0};
      for (size_t j = 0; j < 5; j++) {
        mv += At(M, i, j) * At(V, k, j);
        sv += At(S, i, j) * At(V, k, j);
      }
      // The mirror of the complex M with real S above: here M is the real one, and the vectors
      // must satisfy the equation with the complex overlap.
      EXPECT_LT(Cabs(mv - w[k] * sv), 1e-11);
    }
}

// A run of complex Hermitian solves whose blocks grow past the size the allocator maps on its
// own: the platform's complex kernels load one element past the end of the matrix, which crashed
// on the first block that ended a mapping (N of about 90, with 4 to 8 threads). Thread counts of
// the caller are the same afterwards.
TEST(CompactEigensystem, SequenceOfSmallComplexSolvesWithThreads) {
  const int saved = omp_get_max_threads();
  std::mt19937_64 rng(7);
  for (int threads : {4, 6, 8}) {
    omp_set_num_threads(threads);
    for (uint32_t N = 20; N <= 100; ++N) {
      CompactMatrixType A = RandomHermitian(N, true, rng);
      CompactMatrixType V;
      std::vector<double> w(N);
      ASSERT_EQ(CompactMatrixEigensystem(&A, &V, w.data()), 0) << N;
      // The full check costs on the order of N^3 operations, so it runs at N = 22, 42, 62 and 82;
      // the other orders just have to return success.
      if (N % 20 == 2) CheckEigensystem(A, V, w.data(), 1e-11);
    }
    EXPECT_EQ(omp_get_max_threads(), threads);
  }
  omp_set_num_threads(saved);
}

// The chain of N sites with hoppings e^{i theta_j}: a gauge transform of the real chain, so both
// have the eigenvalues -2 cos(k pi / (N + 1)), at an order where divide and conquer splits.
TEST(CompactEigensystem, ChainSpectrumAtLargeOrder) {
  const uint32_t N = 120;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    CompactMatrixType A = Make(N, N, complex);
    for (uint32_t i = 0; i + 1 < N; ++i) {
      if (complex) {
        const double t = 0.37 * i;
        A.C(i, i + 1) = Complex16{-std::cos(t), -std::sin(t)};
        // The lower element is the conjugate of the upper one, which keeps the matrix Hermitian.
        A.C(i + 1, i) = Complex16{-std::cos(t), std::sin(t)};
      } else {
        A.Re(i, i + 1) = A.Re(i + 1, i) = -1.0;
      }
    }
    CompactMatrixType V;
    std::vector<double> w(N);
    ASSERT_EQ(CompactMatrixEigensystem(&A, &V, w.data()), 0);
    // Counting k from 0 already gives ascending values: k = 0 gives -2 cos(pi / 121), about
    // -1.9993, the lowest.
    for (uint32_t k = 0; k < N; ++k)
      EXPECT_NEAR(w[k], -2.0 * std::cos((k + 1) * M_PI / (N + 1)), 1e-12) << "eigenvalue " << k;
    CheckEigensystem(A, V, w.data(), 1e-12);
  }
}
