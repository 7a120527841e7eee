// Per-shell basis changes: the builders on spin-orbital counts and the fixed transforms on l.
#include "atomic/orbitals/shell_rotations.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "numeric/matrix_blocks.h"

namespace {

using ShellComplex = std::complex<double>;

// The double nearest to sqrt(1/2), and the value one unit in the last place below it that the
// Y to K builder writes.
constexpr double kShellH = 0.7071067811865476;
constexpr double kShellHLow = 0.7071067811865475;

// A square row-major matrix of one shell.
struct ShellSquare {
  int n = 0;
  // The elements start at zero, and the builders below rely on it by writing just the non-zero
  // entries.
  std::vector<ShellComplex> a;
  // The cast comes before the multiplication, so the element count is formed as size_t; 46341
  // squared would already exceed a 32-bit int.
  explicit ShellSquare(int size) : n(size), a(static_cast<size_t>(size) * size) {}
  ShellComplex& operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
  const ShellComplex& operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

// Returns A times B, so B acts first. Both must have the same n, since the loops take their bounds
// from A alone.
ShellSquare ShellProduct(const ShellSquare& A, const ShellSquare& B) {
  ShellSquare P(A.n);
  for (int i = 0; i < A.n; ++i)
    for (int k = 0; k < A.n; ++k) {
      const ShellComplex x = A(i, k);
      // Shell matrices are mostly zeros, and skipping a zero factor saves the complete inner loop
      // over a row of B.
      if (x == 0.0) continue;
      for (int j = 0; j < A.n; ++j) P(i, j) += x * B(k, j);
    }
  return P;
}

// The conjugate transpose. The shell transforms are unitary, so this is also their inverse, and
// the reversed transforms further down are made with it.
ShellSquare ShellAdjoint(const ShellSquare& A) {
  ShellSquare T(A.n);
  for (int i = 0; i < A.n; ++i)
    for (int j = 0; j < A.n; ++j) T(j, i) = std::conj(A(i, j));
  return T;
}

// Doubles a matrix for spin: orbital i becomes the states 2i and 2i + 1, and entries between
// different spins stay zero. ShellYToJJ numbers its columns the same way, so the two can be
// multiplied.
ShellSquare ShellWithSpin(const ShellSquare& A) {
  ShellSquare S(2 * A.n);
  for (int i = 0; i < A.n; ++i)
    for (int j = 0; j < A.n; ++j) {
      S(2 * i, 2 * j) = A(i, j);
      S(2 * i + 1, 2 * j + 1) = A(i, j);
    }
  return S;
}

// Y to Z of angular momentum l with the given value of sqrt(1/2).
ShellSquare ShellYToZ(int l, double h) {
  ShellSquare M(2 * l + 1);
  M(l, l) = 1.0;
  // Index l + m holds the value m. Row l + m becomes h (Y(-m) + (-1)^m Y(m)) and row l - m becomes
  // i h (Y(-m) - (-1)^m Y(m)). For l = 1 the last row is (h, 0, -h) and the first (ih, 0, ih).
  for (int m = 1; m <= l; ++m) {
    const double sign = (m % 2 == 0) ? 1.0 : -1.0;
    M(l + m, l - m) = h;
    M(l + m, l + m) = sign * h;
    M(l - m, l - m) = ShellComplex(0.0, h);
    M(l - m, l + m) = ShellComplex(0.0, -sign * h);
  }
  return M;
}

// One term of a cubic harmonic: the coefficient c of the tesseral function m, where negative m
// means row l - |m| of ShellYToZ.
struct ShellTerm {
  int m;
  double c;
};

double Sq(double x) { return std::sqrt(x); }

// The cubic harmonics as combinations of the tesseral ones, rows in order, for l = 0 to 6.
std::vector<std::vector<ShellTerm>> ShellKRows(int l) {
  const double a3 = 0.6123724356957945, b3 = 0.7905694150420949;  // sqrt(3/8), sqrt(5/8)
  switch (l) {
    case 0: return {{{0, 1}}};
    case 1: return {{{1, 1}}, {{-1, 1}}, {{0, 1}}};
    // The row order is part of the result: x2-y2, z2, yz, xz, xy. Reordering rows would silently
    // relabel the basis for every user of the matrix.
    case 2: return {{{2, 1}}, {{0, 1}}, {{-1, 1}}, {{1, 1}}, {{-2, 1}}};
    case 3:
      return {{{-2, 1}},
              {{1, -a3}, {3, b3}},
              {{-3, -b3}, {-1, -a3}},
              {{0, 1}},
              {{1, -b3}, {3, -a3}},
              {{-3, -a3}, {-1, b3}},
              {{2, 1}}};
    case 4:
      // The squared coefficients of a row add up to 1, here 7/12 + 5/12, and rows that share
      // values of m are orthogonal. Edits must keep both properties, because the inverse
      // transforms are taken as adjoints.
      return {{{0, Sq(7.0 / 12)}, {4, Sq(5.0 / 12)}},
              {{2, 1}},
              {{0, -Sq(5.0 / 12)}, {4, Sq(7.0 / 12)}},
              {{-3, -Sq(1.0 / 8)}, {-1, -Sq(7.0 / 8)}},
              {{1, Sq(7.0 / 8)}, {3, -Sq(1.0 / 8)}},
              {{-4, 1}},
              {{-3, Sq(7.0 / 8)}, {-1, -Sq(1.0 / 8)}},
              {{1, -Sq(1.0 / 8)}, {3, -Sq(7.0 / 8)}},
              {{-2, 1}}};
    case 5:
      return {{{-2, 1}},
              {{-4, 1}},
              {{1, Sq(15.0 / 64)}, {3, -Sq(35.0 / 128)}, {5, Sq(63.0 / 128)}},
              {{-5, Sq(63.0 / 128)}, {-3, Sq(35.0 / 128)}, {-1, Sq(15.0 / 64)}},
              {{0, 1}},
              {{1, Sq(21.0 / 64)}, {3, Sq(81.0 / 128)}, {5, Sq(5.0 / 128)}},
              {{-5, Sq(5.0 / 128)}, {-3, -Sq(81.0 / 128)}, {-1, Sq(21.0 / 64)}},
              {{4, 1}},
              {{1, Sq(7.0 / 16)}, {3, -Sq(3.0 / 32)}, {5, -Sq(15.0 / 32)}},
              {{-5, Sq(15.0 / 32)}, {-3, -Sq(3.0 / 32)}, {-1, -Sq(7.0 / 16)}},
              {{2, 1}}};
    case 6:
      return {{{0, Sq(1.0 / 8)}, {4, -Sq(7.0 / 8)}},
              {{2, -Sq(11.0 / 16)}, {6, Sq(5.0 / 16)}},
              {{2, Sq(5.0 / 16)}, {6, Sq(11.0 / 16)}},
              {{0, Sq(7.0 / 8)}, {4, Sq(1.0 / 8)}},
              {{-5, -Sq(11.0 / 32)}, {-3, -Sq(15.0 / 32)}, {-1, Sq(3.0 / 16)}},
              {{1, -Sq(3.0 / 16)}, {3, -Sq(15.0 / 32)}, {5, Sq(11.0 / 32)}},
              {{-4, 1}},
              {{-5, Sq(165.0 / 256)}, {-3, -Sq(81.0 / 256)}, {-1, Sq(5.0 / 128)}},
              {{1, Sq(5.0 / 128)}, {3, Sq(81.0 / 256)}, {5, Sq(165.0 / 256)}},
              {{-2, 1}},
              {{-5, Sq(3.0 / 256)}, {-3, Sq(55.0 / 256)}, {-1, Sq(99.0 / 128)}},
              {{1, Sq(99.0 / 128)}, {3, -Sq(55.0 / 256)}, {5, Sq(3.0 / 256)}},
              {{-6, 1}}};
    // An l beyond the table gives no rows, from which ShellZToK would make a zero matrix. The
    // public functions therefore limit l before they come here.
    default: return {};
  }
}

ShellSquare ShellZToK(int l) {
  ShellSquare M(2 * l + 1);
  const auto rows = ShellKRows(l);
  // Row r is the r-th cubic harmonic, and t.m + l is the column of its tesseral function, matching
  // the rows of ShellYToZ. For l = 2 the first term, m = 2, lands in M(0, 4).
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (const ShellTerm& t : rows[r]) M(r, t.m + l) = t.c;
  return M;
}

// Y to K of the builder: the product with the low value of sqrt(1/2), its entries snapped to the
// stored constants (h, sqrt(5/16), sqrt(3/16)) of which they are the products.
ShellSquare ShellYToKBuilder(int l) {
  ShellSquare M = ShellProduct(ShellZToK(l), ShellYToZ(l, kShellHLow));
  const double stored[] = {kShellHLow, 0.5590169943749475, 0.4330127018922193, 1.0};
  auto snap = [&](double x) {
    for (double c : stored) {
      // Magnitudes are compared and the sign is put back, so one stored constant serves both
      // signs. The tolerance covers the rounding of a single product: h times sqrt(3/8) comes out
      // as the stored 0.4330127018922193. Zeros match no constant and pass unchanged.
      if (std::fabs(std::fabs(x) - c) < 4e-16) return x < 0 ? -c : c;
    }
    return x;
  };
  for (ShellComplex& z : M.a) z = ShellComplex(snap(z.real()), snap(z.imag()));
  return M;
}

// Y to jj with the Condon-Shortley phase, (4l + 2) square, real.
ShellSquare ShellYToJJ(int l) {
  // Columns are 2(m + l) + s with s = 1 for spin up. The first 2l rows are j = l - 1/2 and the
  // remaining 2l + 2 are j = l + 1/2, each in rising mj. For l = 0 both loops are empty and the
  // result is the 2 x 2 identity.
  const int N = 4 * l + 2;
  ShellSquare M(N);
  const double t = l;
  for (int r = 0; r < 2 * l; ++r) {
    // u is mj / (l + 1/2) with mj = r - (l - 1/2). The two columns filled are those with m + spin
    // equal to mj. For l = 1 and r = 0, u = -1/3, and the entries are -sqrt(2/3) and sqrt(1/3).
    const double u = (r - (t - 0.5)) / (1 + (t - 0.5));
    M(r, 2 * r + 1) = -std::sqrt(0.5 * (1 - u));
    M(r, 2 * r + 2) = std::sqrt(0.5 * (1 + u));
  }
  // The states with the largest |mj| have a single component, m = -l with spin down and m = l with
  // spin up, so they are set directly and the loop below covers the rows in between.
  M(2 * l, 0) = 1.0;
  M(4 * l + 1, 4 * l + 1) = 1.0;
  for (int q = 1; q <= 2 * l; ++q) {
    // The same ratio for j = l + 1/2, with mj = q - (l + 1/2). For l = 1 and q = 1, w = -1/3 gives
    // sqrt(1/3) and sqrt(2/3), orthogonal to the row r = 0 above.
    const double w = (q - (t + 0.5)) / (t + 0.5);
    M(2 * l + q, 2 * q - 1) = std::sqrt(0.5 * (1 + w));
    M(2 * l + q, 2 * q) = std::sqrt(0.5 * (1 - w));
  }
  return M;
}

MatrixType ShellToMatrixType(const ShellSquare& S, bool complex) {
  MatrixType M;
  M.Ni = S.n;
  M.Nj = S.n;
  M.complex = complex ? 1 : 0;
  // Dimensions and the complex flag are set before this call because the allocation depends on
  // them. A failed allocation is passed on as a null matrix.
  if (InitMatrix(&M) != 0) return nullMatrix();
  for (int i = 0; i < S.n; ++i)
    for (int j = 0; j < S.n; ++j) {
      M.re[i][j] = S(i, j).real();
      if (complex) M.im[i][j] = S(i, j).imag();
    }
  return M;
}

// The spin-orbital count as l, or -1 with the builder's message.
int ShellLOfMultiplicity(int N, const char* message) {
  // 10 gives l = 2, while 4 is refused because (4 - 2) % 4 is 2. The test N >= 2 is needed as
  // well: -2 would pass the remainder test and give l = -1.
  if (N >= 2 && (N - 2) % 4 == 0) return (N - 2) / 4;
  std::cout << message << N << "!" << std::endl;
  return -1;
}

MatrixType ShellWithOptionalSpin(const ShellSquare& S, bool complex, bool addSpin) {
  MatrixType M = ShellToMatrixType(S, complex);
  if (!addSpin || isNullMatrix(M)) return M;
  // The matrix on the 2l + 1 orbitals grows to 4l + 2 spin-orbitals, from 5 x 5 to 10 x 10 for a d
  // shell.
  MatrixType E = MatrixEnlarge(M, 2);
  // A complex transform stays complex in storage even if the enlarged matrix comes back as real,
  // so the result type does not depend on the shell.
  if (complex && !isNullMatrix(E) && !E.complex) MakeRealMatrixComplex(&E);
  return E;
}

}  // namespace

// The multiplicity is the count with spin, 4l + 2, even when the result is without it: 10 gives a
// 5 x 5 matrix for addSpin = false. There is no upper limit on l here, since the formula holds for
// any l.
MatrixType YToZMatrix(int multiplicity, bool addSpin) {
  const int l = ShellLOfMultiplicity(
      multiplicity, "YToZMatrix only defined for multiplicity (2*l+1), with integer l, not for multiplicity ");
  if (l < 0) return nullMatrix();
  return ShellWithOptionalSpin(ShellYToZ(l, kShellH), true, addSpin);
}

MatrixType ZToKMatrix(int multiplicity, bool addSpin) {
  const int l = ShellLOfMultiplicity(
      multiplicity, "ZToKMatrix only defined for multiplicity (2*l+1), with integer l, not for multiplicity ");
  if (l < 0) return nullMatrix();
  // The limit belongs to this builder. The table of cubic harmonics reaches l = 6, and the fixed
  // transforms below use it that far.
  if (l > 3) {
    std::cout << "ZToKMatrix not yet implemented for an atomic shell of multiplicity " << multiplicity
              << ", sorry!" << std::endl;
    return nullMatrix();
  }
  return ShellWithOptionalSpin(ShellZToK(l), false, addSpin);
}

MatrixType YToKMatrix(int multiplicity, bool addSpin) {
  const int l = ShellLOfMultiplicity(
      multiplicity, "YToKMatrix only defined for multiplicity (2*l+1), with integer l, not for multiplicity ");
  if (l < 0) return nullMatrix();
  if (l > 3) {
    std::cout << "YToKMatrix not yet implemented for an atomic shell of multiplicity " << multiplicity
              << ", sorry!" << std::endl;
    return nullMatrix();
  }
  // This uses the snapped product, while FixedYToK multiplies with the nearest sqrt(1/2) and does
  // not snap. The two can differ in the last digits, so they should not be compared for exact
  // equality.
  return ShellWithOptionalSpin(ShellYToKBuilder(l), true, addSpin);
}

MatrixType YToJJzMatrix(int multiplicity, bool addSpin) {
  const int l = ShellLOfMultiplicity(
      multiplicity, "YToJJzMatrix only defined for multiplicity 2*(2*l+1), with integer l, not for multiplicity ");
  if (l < 0) return nullMatrix();
  // The parameter exists so that the function fits the builder signature. A false value prints a
  // notice and changes nothing else, because j cannot be formed without spin.
  if (!addSpin)
    std::cout << "YToJJzMatrix called with addSpin = false. Since spin is obligatory this request will be ignored."
              << std::endl;
  return ShellToMatrixType(ShellYToJJ(l), false);
}

MatrixType YToJJzMatrix(int multiplicity) {
  const int l = ShellLOfMultiplicity(
      multiplicity, "YToJJzMatrix only defined for multiplicity 2*(2*l+1), with integer l, not for multiplicity ");
  if (l < 0) return nullMatrix();
  return ShellToMatrixType(ShellYToJJ(l), false);
}

// ---- fixed transforms

namespace {

// The range of l a transform accepts. The last two accept the same values and differ in the text
// printed on refusal.
enum class ShellRange { Any, UpToSix, UpToThree, UpToThreeLiteral };

// Sizes and allocates out, checks the range of l and copies S into it.
int ShellFixedTransform(unsigned l, CompactMatrixType* out, bool jj, ShellRange range, const char* name,
                        ShellSquare (*build)(int)) {
  // jj transforms include spin, so l = 2 needs size 10 there and 5 otherwise. The 64-bit
  // arithmetic keeps a huge unsigned l from wrapping to a small size.
  const unsigned long long size = jj ? 4ULL * l + 2 : 2ULL * l + 1;
  // Beyond every accepted range a request of that size is refused before it is allocated.
  const bool inRange = range == ShellRange::Any ? size <= 46341ULL
                       : range == ShellRange::UpToSix ? l <= 6
                                                      : l <= 3;
  // An l outside the range but of moderate size still gets its matrix: l = 7 with UpToSix
  // initialises 15 x 15 and then returns 1 without filling it. A caller must therefore expect an
  // initialised output on this error.
  const unsigned long long allocated = inRange || size <= 46341ULL ? size : 0;
  out->Ni = static_cast<uint32_t>(allocated);
  out->Nj = static_cast<uint32_t>(allocated);
  out->QComplex = 1;
  if (InitCompactMatrix(out) != 0) {
    std::cout << "InitCompactMatrix failed in " << name << std::endl;
    return 1;
  }
  if (!inRange) {
    switch (range) {
      case ShellRange::UpToSix: std::printf("Called Transform basis with l=%u only l=0 to l=6 are implemented.", l); break;
      case ShellRange::UpToThree: std::printf("Called Transform basis with l=%u only l=0 to l=3 are implemented.", l); break;
      case ShellRange::UpToThreeLiteral: std::printf("Called Transform basis with l=1 only l=0 to l=3 are implemented."); break;
      case ShellRange::Any: std::printf("Called Transform basis with l=%u, too large for a matrix.", l); break;
    }
    // The message has no line end, so it could linger in the buffer without the flush.
    std::fflush(stdout);
    return 1;
  }
  // The range test has passed, so l is at most 23170 and fits an int.
  const ShellSquare S = build(static_cast<int>(l));
  for (int i = 0; i < S.n; ++i)
    for (int j = 0; j < S.n; ++j) out->C(i, j) = Complex16{S(i, j).real(), S(i, j).imag()};
  return 0;
}

ShellSquare FixedYToZ(int l) { return ShellYToZ(l, kShellH); }
ShellSquare FixedZToY(int l) { return ShellAdjoint(ShellYToZ(l, kShellH)); }
ShellSquare FixedZToK(int l) { return ShellZToK(l); }
ShellSquare FixedKToZ(int l) { return ShellAdjoint(ShellZToK(l)); }
// The right factor acts first: Y to tesseral, then tesseral to cubic.
ShellSquare FixedYToK(int l) { return ShellProduct(ShellZToK(l), ShellYToZ(l, kShellH)); }
ShellSquare FixedKToY(int l) { return ShellAdjoint(FixedYToK(l)); }
// Turns the sign of the 2l rows with j = l - 1/2, so these transforms differ in phase from
// YToJJzMatrix. For l = 1 the first row becomes sqrt(2/3), -sqrt(1/3). Results from the two
// families must not be mixed without undoing the sign.
ShellSquare FixedYTojjz(int l) {
  ShellSquare M = ShellYToJJ(l);
  for (int r = 0; r < 2 * l; ++r)
    for (int j = 0; j < M.n; ++j) M(r, j) = -M(r, j);
  return M;
}
ShellSquare FixedjjzToY(int l) { return ShellAdjoint(FixedYTojjz(l)); }
// The path leads back through Y, where the coupling is defined. The orbital matrix is doubled for
// spin first, so that both factors have size 4l + 2.
ShellSquare FixedZTojjz(int l) { return ShellProduct(FixedYTojjz(l), ShellWithSpin(FixedZToY(l))); }
ShellSquare FixedjjzToZ(int l) { return ShellAdjoint(FixedZTojjz(l)); }
ShellSquare FixedKTojjz(int l) { return ShellProduct(FixedYTojjz(l), ShellWithSpin(FixedKToY(l))); }
ShellSquare FixedjjzToK(int l) { return ShellAdjoint(FixedKTojjz(l)); }

}  // namespace

// The public transforms return 0 on success and 1 on failure, and differ in the size, the range of
// l and the build function they pass on.
int SphericalHarmonicYToZ(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, false, ShellRange::Any, "SphericalHarmonicYToZ", FixedYToZ);
}
int SphericalHarmonicZToY(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, false, ShellRange::Any, "SphericalHarmonicZToY", FixedZToY);
}
int SphericalHarmonicZToK(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, false, ShellRange::UpToSix, "SphericalHarmonicZToK", FixedZToK);
}
int SphericalHarmonicKToZ(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, false, ShellRange::UpToSix, "SphericalHarmonicKToZ", FixedKToZ);
}
int SphericalHarmonicYToK(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, false, ShellRange::UpToSix, "SphericalHarmonicYToK", FixedYToK);
}
int SphericalHarmonicKToY(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, false, ShellRange::UpToSix, "SphericalHarmonicKToY", FixedKToY);
}
// The flag true selects the size with spin. The same holds for the five transforms that follow.
int SphericalHarmonicYTojjz(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, true, ShellRange::UpToThree, "SphericalHarmonicYTojjz", FixedYTojjz);
}
int SphericalHarmonicjjzToY(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, true, ShellRange::UpToThree, "SphericalHarmonicjjzToY", FixedjjzToY);
}
int SphericalHarmonicZTojjz(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, true, ShellRange::UpToThreeLiteral, "SphericalHarmonicZTojjz", FixedZTojjz);
}
int SphericalHarmonicjjzToZ(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, true, ShellRange::UpToThreeLiteral, "SphericalHarmonicjjzToZ", FixedjjzToZ);
}
int SphericalHarmonicKTojjz(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, true, ShellRange::UpToThreeLiteral, "SphericalHarmonicKTojjz", FixedKTojjz);
}
int SphericalHarmonicjjzToK(unsigned l, CompactMatrixType* out) {
  return ShellFixedTransform(l, out, true, ShellRange::UpToThreeLiteral, "SphericalHarmonicjjzToK", FixedjjzToK);
}
