// Per-shell basis changes and the rotation matrices between lists of shells.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "atomic/orbitals/orbital_rotation.h"
#include "atomic/orbitals/shell_rotations.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Cx = std::complex<double>;

// The imaginary table of a MatrixType is read only when its complex flag is set; a real matrix
// counts as having imaginary part 0. Together with the CompactMatrixType overload this lets one
// template check both storage forms.
Cx RotElement(const MatrixType& M, int i, int j) {
  return Cx(M.re[i][j], M.complex ? M.im[i][j] : 0.0);
}

Cx RotElement(const CompactMatrixType& M, int i, int j) { return Cx(M.C(i, j).re, M.C(i, j).im); }

// max |M M^dagger - 1|.
template <class Mat>
double RotUnitarityError(const Mat& M, int n) {
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // s is element (i, j) of M M^dagger: row i times the conjugate of row j. M must be square
      // with size n, since k runs over n columns as well.
      Cx s = 0.0;
      for (int k = 0; k < n; ++k) s += RotElement(M, i, k) * std::conj(RotElement(M, j, k));
      worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

// This is 2^-52, the spacing of doubles just above 1. Entries between 0.5 and 1 are spaced half as
// far apart, so a tolerance of kUlp allows them two steps.
constexpr double kUlp = 2.220446049250313e-16;

}  // namespace

TEST(ShellRotations, BuildersAreUnitaryWithSpinStructure) {
  using Builder = MatrixType (*)(int, bool);
  // largestN is the highest multiplicity the builder supports. jj marks the builder that keeps the
  // full size N even when called without spin.
  struct Case {
    const char* name;
    Builder builder;
    int largestN;
    bool jj;
    bool complex;
  };
  const Case builders[] = {{"YToZ", YToZMatrix, 22, false, true},
                           {"ZToK", ZToKMatrix, 14, false, false},
                           {"YToK", YToKMatrix, 14, false, true},
                           {"YToJJz", static_cast<Builder>(YToJJzMatrix), 22, true, false}};
  // The values are 2(2l+1) for l = 0 to 5, counting both spins; a limit of 14 therefore stops at l
  // = 3.
  for (const Case& c : builders)
    for (int N : {2, 6, 10, 14, 18, 22}) {
      if (N > c.largestN) continue;
      // The jj builder prints a notice when called with false, so the output is captured and
      // dropped here. ClosedFormsAndProducts checks its text.
      CaptureStdout();
      MatrixType plain = c.builder(N, false);
      MatrixType spin = c.builder(N, true);
      GetCapturedStdout();
      const bool jj = c.jj;
      // Without spin a builder returns the N/2 spatial orbitals. These are ASSERTs because the
      // loops below index up to these sizes.
      ASSERT_EQ(plain.Ni, jj ? N : N / 2) << c.name << N;
      ASSERT_EQ(spin.Ni, N) << c.name << N;
      EXPECT_LT(RotUnitarityError(plain, plain.Ni), 4 * kUlp) << c.name << N;
      EXPECT_LT(RotUnitarityError(spin, N), 4 * kUlp) << c.name << N;
      EXPECT_EQ(spin.complex, c.complex ? 1 : 0) << c.name;
      if (!jj)
        for (int i = 0; i < N; ++i)
          for (int j = 0; j < N; ++j) {
            // Spin is the fastest index: i / 2 picks the spatial orbital and i % 2 the spin.
            // Element (3, 5) must equal plain (1, 2), while (3, 4) joins different spins and must
            // be 0. Equality is exact because the spin form only repeats the plain values.
            const Cx expected = (i % 2 == j % 2) ? RotElement(plain, i / 2, j / 2) : Cx(0.0);
            EXPECT_EQ(RotElement(spin, i, j), expected) << c.name << N;
          }
    }
}

TEST(ShellRotations, ClosedFormsAndProducts) {
  const double h = std::sqrt(0.5);
  // Multiplicity 6 without spin gives the 3 by 3 matrix of the p shell. Row 0 mixes columns 0 and
  // 2 with equal weights i/sqrt(2), and the middle orbital carries over with weight 1.
  MatrixType p = YToZMatrix(6, false);
  EXPECT_EQ(RotElement(p, 0, 0), Cx(0, 0.7071067811865476));
  EXPECT_EQ(RotElement(p, 0, 2), Cx(0, 0.7071067811865476));
  EXPECT_EQ(RotElement(p, 2, 2), Cx(-0.7071067811865476));
  EXPECT_EQ(RotElement(p, 1, 1), Cx(1.0));
  MatrixType jj = YToJJzMatrix(6, true);
  // The squares 2/3 and 1/3 add to 1, which gives each mixed row unit length. Rows 0 and 1 are j =
  // 1/2, rows 2 to 5 are j = 3/2. Rows 0 and 3 share columns 1 and 2 and are orthogonal: -a*b +
  // b*a = 0.
  const double a = std::sqrt(2.0 / 3), b = std::sqrt(1.0 / 3);
  const double rows[6][6] = {{0, -a, b, 0, 0, 0}, {0, 0, 0, -b, a, 0}, {1, 0, 0, 0, 0, 0},
                             {0, b, a, 0, 0, 0},  {0, 0, 0, a, b, 0},  {0, 0, 0, 0, 0, 1}};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(jj.re[i][j], rows[i][j], kUlp) << i << j;
  MatrixType s = YToJJzMatrix(2, true);
  // A determinant of exactly +1 rules out a lone sign flip or a lone swap of the two spin states,
  // which a unitarity check would let through.
  EXPECT_EQ(s.re[0][0] * s.re[1][1] - s.re[0][1] * s.re[1][0], 1.0);
  // Y to K is Z to K times Y to Z within one unit in the last place; its h is one ulp low.
  for (int N : {2, 6, 10, 14}) {
    MatrixType yk = YToKMatrix(N, false), zk = ZToKMatrix(N, false), yz = YToZMatrix(N, false), prod;
    // The right factor acts first: yz takes Y to Z, then zk takes Z to K. A return of 0 means the
    // dimensions fitted and prod was filled.
    ASSERT_EQ(MatrixMultiply(&prod, zk, yz), 0);
    for (int i = 0; i < yk.Ni; ++i)
      for (int j = 0; j < yk.Nj; ++j) EXPECT_LE(std::abs(RotElement(yk, i, j) - RotElement(prod, i, j)), kUlp);
  }
  MatrixType d = YToKMatrix(10, false);
  // This literal is the double just below the 0.7071067811865476 expected from YToZMatrix above,
  // so the exact comparison tells the two constants apart.
  EXPECT_EQ(d.re[0][0], 0.7071067811865475);
  EXPECT_NEAR(d.im[2][1], h, kUlp);
  // The magnitude is sqrt(3)/4. The sign is taken from the element itself, so only the magnitude
  // is pinned.
  EXPECT_EQ(YToKMatrix(14, false).re[1][4], 0.4330127018922193 * (YToKMatrix(14, false).re[1][4] < 0 ? -1 : 1));

  struct Rejected {
    int N;
    std::string message;
  };
  const std::string yz = "YToZMatrix only defined for multiplicity (2*l+1), with integer l, not for multiplicity ";
  // A valid multiplicity is twice a positive odd number. 0 and 4 have even halves, 5 and -1 are
  // odd, and -2 has the odd half -1, which would need l = -1.
  for (int N : {0, 4, 5, -1, -2}) {
    CaptureStdout();
    EXPECT_TRUE(isNullMatrix(YToZMatrix(N, true)));
    EXPECT_TRUE(isNullMatrix(YToJJzMatrix(N, true)));
    EXPECT_EQ(GetCapturedStdout(), yz + std::to_string(N) + "!\n" +
                                       "YToJJzMatrix only defined for multiplicity 2*(2*l+1), with integer l, not "
                                       "for multiplicity " +
                                       std::to_string(N) + "!\n");
  }
  // 22 and 18 are proper shells (l = 5 and 4) beyond the K builders' limit, so they get a
  // different message from a malformed multiplicity, and still a null matrix. The jj call only
  // warns and returns its full 10 by 10 matrix. The three texts appear in call order.
  CaptureStdout();
  EXPECT_TRUE(isNullMatrix(YToKMatrix(22, true)));
  EXPECT_TRUE(isNullMatrix(ZToKMatrix(18, false)));
  EXPECT_EQ(YToJJzMatrix(10, false).Ni, 10);
  EXPECT_EQ(GetCapturedStdout(),
            "YToKMatrix not yet implemented for an atomic shell of multiplicity 22, sorry!\n"
            "ZToKMatrix not yet implemented for an atomic shell of multiplicity 18, sorry!\n"
            "YToJJzMatrix called with addSpin = false. Since spin is obligatory this request will be ignored.\n");
}

TEST(ShellRotations, FixedTransforms) {
  using Transform = int (*)(unsigned, CompactMatrixType*);
  struct Family {
    const char* name;
    Transform forward, backward;
    unsigned lmax;
    bool jj;
  };
  // lmax is the last l each pair supports. The jj families stop at 3, and those involving K
  // without jj at 6.
  const Family families[] = {
      {"YZ", SphericalHarmonicYToZ, SphericalHarmonicZToY, 8, false},
      {"ZK", SphericalHarmonicZToK, SphericalHarmonicKToZ, 6, false},
      {"YK", SphericalHarmonicYToK, SphericalHarmonicKToY, 6, false},
      {"Yjj", SphericalHarmonicYTojjz, SphericalHarmonicjjzToY, 3, true},
      {"Zjj", SphericalHarmonicZTojjz, SphericalHarmonicjjzToZ, 3, true},
      {"Kjj", SphericalHarmonicKTojjz, SphericalHarmonicjjzToK, 3, true},
  };
  for (const Family& f : families)
    for (unsigned l = 0; l <= f.lmax; ++l) {
      CompactMatrixType U, V;
      ASSERT_EQ(f.forward(l, &U), 0) << f.name << l;
      ASSERT_EQ(f.backward(l, &V), 0) << f.name << l;
      // The jj matrices include spin and so have twice the size: for l = 3, 14 against 7.
      const int n = static_cast<int>(f.jj ? 4 * l + 2 : 2 * l + 1);
      ASSERT_EQ(static_cast<int>(U.Ni), n);
      // The flag is set even for Z to K, whose values are real, so that family is checked below
      // through its imaginary parts instead.
      EXPECT_EQ(U.QComplex, 1);
      EXPECT_LT(RotUnitarityError(U, n), 8 * kUlp) << f.name << l;
      // The backward matrix must be the conjugate transpose of the forward one bit for bit, not
      // merely to rounding. With U unitary, this makes V its inverse.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(RotElement(V, j, i), std::conj(RotElement(U, i, j))) << f.name << l;
      // Z to K is real: orthogonal.
      if (f.forward == SphericalHarmonicZToK) {
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) EXPECT_EQ(RotElement(U, i, j).imag(), 0.0);
      }
      FreeCompactMatrix(&U);
      FreeCompactMatrix(&V);
    }
  // The j = l - 1/2 rows are negated against the builder, the others agree.
  for (unsigned l = 0; l <= 3; ++l) {
    CompactMatrixType U;
    ASSERT_EQ(SphericalHarmonicYTojjz(l, &U), 0);
    MatrixType B = YToJJzMatrix(static_cast<int>(4 * l + 2), true);
    // j = l - 1/2 has 2j + 1 = 2l states and these come first: rows 0 and 1 of 6 for l = 1, none
    // for l = 0. Flipping the sign of whole rows leaves the matrix unitary. Cx of a real number
    // also demands a zero imaginary part.
    for (int i = 0; i < B.Ni; ++i)
      for (int j = 0; j < B.Nj; ++j)
        EXPECT_EQ(RotElement(U, i, j), Cx(i < static_cast<int>(2 * l) ? -B.re[i][j] : B.re[i][j])) << l;
    FreeCompactMatrix(&U);
  }
  struct Refused {
    Transform t;
    unsigned l;
    std::string message;
  };
  // Messages are compared verbatim and have no trailing newline. The value 4000000000 does not fit
  // a signed 32-bit int, so l has to be tested and printed as unsigned.
  const Refused refused[] = {
      {SphericalHarmonicYToK, 7, "Called Transform basis with l=7 only l=0 to l=6 are implemented."},
      {SphericalHarmonicZToK, 9, "Called Transform basis with l=9 only l=0 to l=6 are implemented."},
      {SphericalHarmonicYTojjz, 4, "Called Transform basis with l=4 only l=0 to l=3 are implemented."},
      {SphericalHarmonicKTojjz, 5, "Called Transform basis with l=1 only l=0 to l=3 are implemented."},
      {SphericalHarmonicKToY, 4000000000u, "Called Transform basis with l=4000000000 only l=0 to l=6 are implemented."},
  };
  for (const Refused& r : refused) {
    CompactMatrixType U;
    CaptureStdout();
    EXPECT_EQ(r.t(r.l, &U), 1);
    EXPECT_EQ(GetCapturedStdout(), r.message);
    // U is released after a refused call as well, just as after a successful one.
    FreeCompactMatrix(&U);
  }
}

TEST(OrbitalRotation, PermutationsCouplingsAndFailures) {
  using Names = std::vector<std::string>;
  // Old and new lists of one basis: U(new <- old) U(old <- new) = 1.
  const Names a = {"3d", "4s", "2p"}, b = {"4s1/2", "2p1/2", "2p3/2", "3d3/2", "3d5/2"};
  MatrixType forward = OrbitalRotationMatrix(a, b), back = OrbitalRotationMatrix(b, a), prod;
  ASSERT_EQ(forward.Ni, 18);
  // Rows follow the new list and columns the old one, so the inner index of this product runs over
  // a and the result is indexed by b on both sides.
  ASSERT_EQ(MatrixMultiply(&prod, forward, back), 0);
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j < 18; ++j) EXPECT_NEAR(prod.re[i][j], i == j ? 1.0 : 0.0, 4 * kUlp);
  // With one shell and its subshells in ascending j nothing has to be reordered, and the result
  // reduces to the jj builder.
  MatrixType jj = OrbitalRotationMatrix({"3d"}, {"3d3/2", "3d5/2"}), built = YToJJzMatrix(10);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(jj.re[i][j], built.re[i][j], kUlp);
  // The value is -sqrt(4/5), the larger coupling coefficient of the first 3d3/2 row.
  EXPECT_DOUBLE_EQ(jj.re[0][1], -0.8944271909999159);

  // Shells only one side names are lent: their rows or columns are zero.
  MatrixType lent = OrbitalRotationMatrix({"3d"}, {"3d3/2", "3d5/2", "4s"});
  ASSERT_EQ(lent.Ni, 12);
  ASSERT_EQ(lent.Nj, 10);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(lent.re[10][j] + lent.re[11][j], 0.0);
  lent = OrbitalRotationMatrix({"3d", "4s"}, {"3d3/2", "3d5/2"});
  ASSERT_EQ(lent.Nj, 12);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lent.re[i][10] + lent.re[i][11], 0.0);

  // The flag-clear permutation moves blocks of spatial orbitals.
  MatrixType P = orbitalPermutationMatrix({"3d", "4s"}, {"4s", "3d"}, false);
  ASSERT_EQ(P.Ni, 6);
  EXPECT_EQ(P.re[0][5], 1.0);
  EXPECT_EQ(P.re[1][0], 1.0);
  EXPECT_EQ(orbitalPermutationMatrix({"3d", "4s"}, {"4s", "3d"}).Ni, 12);

  struct Failure {
    Names old, fresh;
    std::string output;
  };
  const std::string noConnection = "Error: RotationMatrix failed to make a connection between old and new orbitals.\n";
  // Each entry must give a null matrix and exactly this text, the inner routine's message before
  // the caller's. The lone 3d5/2 holds 6 of the 10 states of 3d and finds no connection.
  // Duplicates are reported separately for the old and the new list.
  const Failure failures[] = {
      {{"3d"}, {"4d"},
       "Error in orbitalPermutationMatrix: Orbital \"4d\" of the new list is missing in the list of old orbitals.\n"
       "Error in RotationMatrix: Permutation of orbitals failed.\n"},
      {{}, {}, "Error in RotationMatrix: Grouping of orbitals failed.\n"},
      {{"3d5/2"}, {"3d"}, noConnection},
      {{"3d", "3d"}, {"3d"}, "Error: RotationMatrix called with identical entries in the list of old orbitals.\n"},
      {{"3d"}, {"4s", "4s"}, "Error: RotationMatrix called with identical entries in the list of new orbitals.\n"},
      {{"3x"}, {"3d"},
       "\nCould not interpret orbital \"3x\" as either relativistic or non-relativistic atomic orbital, returning "
       "-1\nError during calculation of NF: Orbital 3x could not be interpreted as an atomic orbital.\n" +
           noConnection},
  };
  for (const Failure& f : failures) {
    CaptureStdout();
    EXPECT_TRUE(isNullMatrix(OrbitalRotationMatrix(f.old, f.fresh)));
    EXPECT_EQ(GetCapturedStdout(), f.output);
  }
  // A mismatched product (an artificial shell paired with subshells) is refused, not returned stale.
  CaptureStdout();
  EXPECT_TRUE(isNullMatrix(OrbitalRotationMatrix({"Lig_8a", "3d"}, {"Lig_8a1/2", "Lig_8a5/2", "3d3/2", "3d5/2"})));
  const std::string out = GetCapturedStdout();
  // Only fragments are searched for here, so other output may surround them. They must match the
  // printed spelling exactly.
  EXPECT_NE(out.find("Invallid dimensions for matrix multiplication"), std::string::npos) << out;
  EXPECT_NE(out.find("Error in RotationMatrix: The matrices of the change of basis do not fit together.\n"),
            std::string::npos)
      << out;

  // Block-diagonal joins.
  MatrixType big = LargeRotationMatrix(std::vector<int>{6, 10}, YToZMatrix, true);
  EXPECT_EQ(big.Ni, 16);
  EXPECT_EQ(big.complex, 1);
  EXPECT_EQ(RotElement(big, 0, 0), RotElement(YToZMatrix(6, true), 0, 0));
  EXPECT_EQ(RotElement(big, 6, 6), RotElement(YToZMatrix(10, true), 0, 0));
  EXPECT_EQ(RotElement(big, 0, 6), Cx(0.0));
  MatrixType none = LargeRotationMatrix(std::vector<int>{}, YToZMatrix, true);
  EXPECT_EQ(none.Ni, 0);
  CaptureStdout();
  // The number in each name fixes its block size. 12 is not twice an odd number, so that shell is
  // reported and dropped, and the remaining 10 + 10 give 20.
  MatrixType some = LargeRotationMatrix(std::vector<std::string>{"Ni_3d", "Fe_12a", "Fe_10a"}, ZToKMatrix, true);
  EXPECT_EQ(GetCapturedStdout(),
            "ZToKMatrix only defined for multiplicity (2*l+1), with integer l, not for multiplicity 12!\n");
  EXPECT_EQ(some.Ni, 20);
}
