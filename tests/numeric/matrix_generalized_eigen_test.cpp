// Generalised eigensystems of row-pointer matrices: closed forms, S-orthonormality, the Cholesky
// factor, the singular-overlap treatment and the rotation into the eigenbasis of S.
#include "numeric/matrix_generalized_eigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;

// Entries go straight into the contiguous block, so v is row-major: v[k] lands in row k / N,
// column k % N. Sizes and the complex flag must be set before InitMatrix, which allocates from
// them. v may hold at most N * N values, and its imaginary parts are dropped when complex is
// false.
MatrixType Make(int N, const std::vector<cd>& v, bool complex) {
  MatrixType M;
  M.Ni = M.Nj = N;
  M.complex = complex;
  InitMatrix(&M);
  for (size_t k = 0; k < v.size(); ++k) {
    M.re.block[k] = v[k].real();
    if (complex) M.im.block[k] = v[k].imag();
  }
  return M;
}

// The imaginary part reads as 0 for a real matrix, so im is not touched there and one check can
// mix a complex M with a real S.
cd El(const MatrixType& M, int i, int j) { return {M.re[i][j], M.complex ? M.im[i][j] : 0.0}; }

// max |conj(V) S V^T - 1| and max |M V_k - w_k S V_k| over all k.
void ExpectSolution(const MatrixType& M, const MatrixType& S, const MatrixType& V, const double* w, double tol) {
  const int N = M.Ni;
  for (int k = 0; k < N; ++k)
    for (int l = 0; l < N; ++l) {
      // The eigenvectors are the rows of V, so k and l pick rows. Only the left vector is
      // conjugated, which makes g the S inner product of vectors k and l: 1 when they are the
      // same, 0 otherwise.
      cd g = 0;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) g += std::conj(El(V, k, i)) * El(S, i, j) * El(V, l, j);
      EXPECT_LT(std::abs(g - (k == l ? 1.0 : 0.0)), tol) << k << "," << l;
    }
  for (int k = 0; k < N; ++k)
    for (int i = 0; i < N; ++i) {
      cd r = 0;
      // Component i of M v - w S v for row k of V. It uses both triangles of M and S, so callers
      // must pass full Hermitian matrices here even though the solver reads only the lower half.
      for (int j = 0; j < N; ++j) r += (El(M, i, j) - w[k] * El(S, i, j)) * El(V, k, j);
      EXPECT_LT(std::abs(r), tol) << k << "," << i;
    }
}

// GoogleTest allows one stdout capture at a time, so f must not start another one. Whatever f
// prints is returned and does not reach the console.
std::string Captured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(GeneralizedEigen, ClosedFormsRealAndComplex) {
  // With M = diag(1, 2) and S = {2, 1; 1, 2}, det(M - w S) = (1 - 2w)(2 - 2w) - w^2 = 3w^2 - 6w +
  // 2, whose roots are 1 -+ 1/sqrt(3). The complex S has off-diagonal entries i and -i with the
  // same product 1, so both cases share these eigenvalues.
  const double w0 = 1 - 1 / std::sqrt(3.0), w1 = 1 + 1 / std::sqrt(3.0);
  struct Case {
    bool complex;
    std::vector<cd> S;
    // Expected R(1,0). The Cholesky factor has L(1,0) = S(1,0) / sqrt(2), which is 1/sqrt(2) for
    // the real case and -i/sqrt(2) for the complex one. R holds conj(L) when complex, hence
    // +i/sqrt(2) there.
    cd root10;
  } cases[] = {{false, {2, 1, 1, 2}, 1 / std::sqrt(2.0)}, {true, {2, cd(0, 1), cd(0, -1), 2}, cd(0, 1 / std::sqrt(2.0))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complex ? "complex" : "real");
    MatrixType M = Make(2, {1, 0, 0, 2}, c.complex);
    MatrixType S = Make(2, c.S, c.complex);
    // The names must be in place before the solve, because V and R build their own names from
    // them.
    std::snprintf(M.name, sizeof M.name, "H");
    std::snprintf(S.name, sizeof S.name, "O");
    MatrixType V, R;
    double w[2];
    ASSERT_EQ(GeneralizedEigensystem(M, S, &V, &R, w), 0);
    EXPECT_NEAR(w[0], 0.4226497308103742, 1e-15);
    EXPECT_NEAR(w[1], 1.5773502691896257, 1e-15);
    EXPECT_NEAR(w[0], w0, 1e-15);
    EXPECT_NEAR(w[1], w1, 1e-15);
    ExpectSolution(M, S, V, w, 1e-14);
    EXPECT_STREQ(V.name, "Eigenvectors of H");
    EXPECT_STREQ(R.name, "Sqrt of O");
    EXPECT_NEAR(std::abs(El(R, 0, 0) - std::sqrt(2.0)), 0, 1e-15);
    // The strictly upper part of the factor has to be cleared to exactly 0, not left holding
    // entries of S.
    EXPECT_EQ(El(R, 0, 1), cd(0, 0));
    EXPECT_NEAR(std::abs(El(R, 1, 0) - c.root10), 0, 1e-15);
    // L(1,1) = sqrt(S(1,1) - |L(1,0)|^2) = sqrt(2 - 1/2) = sqrt(1.5), in both cases.
    EXPECT_NEAR(std::abs(El(R, 1, 1) - std::sqrt(1.5)), 0, 1e-15);
    double v[2];
    ASSERT_EQ(GeneralizedEigenvalues(M, S, v), 0);
    EXPECT_NEAR(v[0], w[0], 1e-15);
    EXPECT_NEAR(v[1], w[1], 1e-15);
  }
}

TEST(GeneralizedEigen, RandomProblemsAndUpperTriangleIgnored) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (bool complex : {false, true}) {
    const int N = 6;
    std::vector<cd> m(N * N), a(N * N), s(N * N);
    for (auto& x : m) x = cd(u(rng), complex ? u(rng) : 0.0);
    for (auto& x : a) x = cd(u(rng), complex ? u(rng) : 0.0);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        // The lower triangle is the source and is never overwritten here except for the diagonal,
        // so mirroring in place is order-independent. The diagonal must be real for m to be
        // Hermitian.
        if (j > i) m[i * N + j] = std::conj(m[j * N + i]);
        if (i == j) m[i * N + i] = m[i * N + i].real();
        // A A^H has no negative eigenvalue, so adding 2 on the diagonal keeps every eigenvalue of
        // S at 2 or more and the Cholesky factorisation cannot fail for lack of definiteness.
        cd t = i == j ? 2.0 : 0.0;  // S = A A^H + 2
        for (int k = 0; k < N; ++k) t += a[i * N + k] * std::conj(a[j * N + k]);
        s[i * N + j] = t;
      }
    MatrixType M = Make(N, m, complex), S = Make(N, s, complex), V, R;
    std::vector<double> w(N);
    ASSERT_EQ(MatrixToGeneralizedEigensystem(M, S, &V, &R, w.data()), 0);
    ExpectSolution(M, S, V, w.data(), 1e-12);
    // Eigenvalues come in ascending order; equal neighbours are allowed.
    for (int k = 1; k < N; ++k) EXPECT_LE(w[k - 1], w[k]);
    // S = conj(R) R^T ... that is L L^dagger with L = R (real) or conj(R) (complex).
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        cd t = 0;
        for (int k = 0; k < N; ++k) {
          const cd Lik = complex ? std::conj(El(R, i, k)) : El(R, i, k);
          const cd Ljk = complex ? std::conj(El(R, j, k)) : El(R, j, k);
          t += Lik * std::conj(Ljk);
        }
        EXPECT_LT(std::abs(t - s[i * N + j]), 1e-12);
      }
    // Garbage in the strictly upper triangles changes nothing.
    MatrixType M2 = M, S2 = S, V2, R2;
    // Only real parts are overwritten, and only on the copies, so M and S stay valid as the
    // reference.
    for (int i = 0; i < N; ++i)
      for (int j = i + 1; j < N; ++j) M2.re[i][j] = S2.re[i][j] = 99.0;
    std::vector<double> w2(N);
    ASSERT_EQ(GeneralizedEigensystem(M2, S2, &V2, &R2, w2.data()), 0);
    // Exact equality is intended: if the upper triangle is not read, both runs do the same
    // arithmetic on the same numbers. The first run used the other entry point, so the two must
    // agree to the bit as well.
    for (int k = 0; k < N; ++k) EXPECT_EQ(w2[k], w[k]);
  }
  // A complex M with a real S: the overlap's imaginary parts read as 0.
  MatrixType M = Make(2, {1, cd(0, 1), cd(0, -1), 1}, true), S = Make(2, {2, 0, 0, 2}, false), V, R;
  double w[2];
  ASSERT_EQ(GeneralizedEigensystem(M, S, &V, &R, w), 0);
  EXPECT_NEAR(w[0], 0.0, 1e-15);
  EXPECT_NEAR(w[1], 1.0, 1e-15);
  EXPECT_EQ(R.complex, 1);
}

TEST(GeneralizedEigen, Refusals) {
  MatrixType M = Make(2, {1, 0, 0, 2}, false), V, R;
  double w[3];
  MatrixType Rect;
  // Built by hand since Make only produces square matrices.
  Rect.Ni = 2;
  Rect.Nj = 3;
  InitMatrix(&Rect);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(GeneralizedEigensystem(Rect, M, &V, &R, w), 1); }),
            "Generalized Eigensystem called with non-square matrix\nERORR!!!!!!\n");
  EXPECT_EQ(Captured([&] { EXPECT_EQ(GeneralizedEigenvalues(Rect, M, w), 1); }),
            "Generalized Eigenvalues called with non-square matrix\nERORR!!!!!!\n");
  MatrixType S3 = Make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, false);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(GeneralizedEigensystem(M, S3, &V, &R, w), 1); }),
            "Error in GeneralizedEigensystem: the overlap of size 3x3 does not match the matrix of size 2x2\n");
  EXPECT_EQ(Captured([&] { EXPECT_EQ(GeneralizedEigensystemSingular(M, S3, &V, &R, w), 1); }),
            "Error in GeneralizedEigensystemSingular: the overlap of size 3x3 does not match the matrix of size "
            "2x2\n");
  // An indefinite S: the standard routine, its fallback, both fail.
  const std::string lines5 = std::string(5, ' ');
  for (bool complex : {false, true}) {
    // S = diag(1, -1) fails at its second leading minor. LAPACK reports that as info = N + i, here
    // 2 + 2 = 4, from the standard routine and the fallback alike.
    MatrixType Mc = Make(2, {1, 0, 0, 2}, complex), Sn = Make(2, {1, 0, 0, -1}, complex);
    std::snprintf(Mc.name, sizeof Mc.name, "H");
    const std::string out = Captured([&] { EXPECT_EQ(GeneralizedEigensystem(Mc, Sn, &V, &R, w), 1); });
    const std::string r = complex ? "zhegv" : "dsygv";
    // The order matters: failure of the first routine, the matrix being worked on, the switch to
    // the divide-and-conquer variant, then its failure. The real and complex branches differ in
    // wording and in the number of closing lines.
    std::string expect = r + " failed in Generalized Eigensystem with info value 4\nWhile working on matrix H\n" +
                         "continue diagonalization with " + r + "d\n" +
                         (complex ? "also zhegvd failed in Generalized Eigensystem with info value 4\n"
                                  : "also dsygvd failed in Eigensystem with info value 4\n");
    for (int k = 0; k < (complex ? 6 : 5); ++k) expect += "ERORR!!!!!!!!!!\n";
    EXPECT_EQ(out, expect);
  }
}

TEST(GeneralizedEigen, SingularOverlap) {
  MatrixType M = Make(2, {3, 0, 0, 5}, false), S = Make(2, {1, 0, 0, 0}, false), V, R;
  std::snprintf(S.name, sizeof S.name, "O");
  double w[2];
  // An ASSERT inside the lambda leaves only the lambda, not the test, so the checks below still
  // run after a failure.
  std::string out = Captured([&] { ASSERT_EQ(GeneralizedEigensystemSingular(M, S, &V, &R, w), 0); });
  // The sign of the zero overlap eigenvalue is LAPACK's.
  EXPECT_TRUE(out == "Singularity border = 2.220E-14 : Number of states kept = 1\n"
                     "Norm of basis ( 0...7):  1.000E+00 -0.000E+00 ..........\n" ||
              out == "Singularity border = 2.220E-14 : Number of states kept = 1\n"
                     "Norm of basis ( 0...7):  1.000E+00  0.000E+00 ..........\n")
      << out;
  // Only the first basis state has a norm, giving 3 / 1 = 3. The 5 belongs to the direction with
  // zero overlap and does not show up.
  EXPECT_EQ(w[0], 3.0);
  // The dropped state still gets a slot in w: 3 * (1 + 2.22E-14), just above the last kept value,
  // so the list remains ascending. Its row in V is all zero.
  EXPECT_EQ(w[1], 3.0000000000000666);
  EXPECT_NEAR(std::abs(El(V, 0, 0)), 1.0, 1e-15);
  EXPECT_EQ(El(V, 1, 0), cd(0, 0));
  EXPECT_EQ(El(V, 1, 1), cd(0, 0));
  EXPECT_EQ(El(R, 0, 0), cd(1, 0));
  // R has 1 here although S has 0, so the product of R with its transpose does not return S along
  // a dropped direction.
  EXPECT_EQ(El(R, 1, 1), cd(1, 0));
  EXPECT_STREQ(R.name, "Sqrt of O");

  // S the identity keeps every state and gives the eigenvalues of M.
  MatrixType H = Make(3, {2, 1, 0, 1, 2, 1, 0, 1, 2}, false), I = Make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, false);
  double e[3];
  out = Captured([&] { ASSERT_EQ(GeneralizedEigensystemSingular(H, I, &V, &R, e), 0); });
  EXPECT_NE(out.find("Number of states kept = 3"), std::string::npos);
  // A 3x3 chain with 2 on the diagonal and 1 beside it has eigenvalues 2 + 2 cos(k pi / 4), which
  // are 2 - sqrt(2), 2 and 2 + sqrt(2).
  EXPECT_NEAR(e[0], 2 - std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(e[1], 2.0, 1e-14);
  EXPECT_NEAR(e[2], 2 + std::sqrt(2.0), 1e-14);
  ExpectSolution(H, I, V, e, 1e-13);

  // S = 0: no state above the border; the count stays 1.
  MatrixType Z = Make(2, {0, 0, 0, 0}, false);
  out = Captured([&] { GeneralizedEigensystemSingular(M, Z, &V, &R, w); });
  EXPECT_NE(out.find("Number of states kept = 1"), std::string::npos);
}

TEST(GeneralizedEigen, RemoveStatesWithNegligibleNorm) {
  MatrixType M = Make(2, {1, 0.5, 0.5, 2}, false), S = Make(2, {1, 0, 0, 3}, false), U;
  ASSERT_EQ(RemoveStatesWithNegligibleNorm(&M, &S, &U), 0);
  // M and S are rewritten in place in the eigenbasis of S, largest norm first. The norms 1 and 3
  // swap places, and the diagonal of M swaps with them from (1, 2) to (2, 1).
  EXPECT_NEAR(S.re[0][0], 3.0, 1e-15);
  EXPECT_NEAR(S.re[1][1], 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(S.re[0][1]), 0.0, 1e-15);
  EXPECT_NEAR(M.re[0][0], 2.0, 1e-15);
  EXPECT_NEAR(M.re[1][1], 1.0, 1e-15);
  // The sign of an eigenvector is arbitrary, so the off-diagonal entry may come out as +0.5 or
  // -0.5.
  EXPECT_NEAR(std::fabs(M.re[0][1]), 0.5, 1e-15);
  // An overlap of another shape is refused; M and S stay.
  MatrixType M3 = Make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, false), Uo;
  // S is now the rotated 2x2 result, so the snapshot is taken here and compared exactly after the
  // refused call.
  const std::vector<double> before = S.re.block;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RemoveStatesWithNegligibleNorm(&M3, &S, &Uo), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in RemoveStatesWithNegligibleNorm: the overlap of size 2x2 does not match the matrix of size 3x3\n");
  EXPECT_EQ(S.re.block, before);
  EXPECT_EQ(M3.Ni, 3);
}

}  // namespace
