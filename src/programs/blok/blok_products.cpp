// Products and quadratic forms of Blok chains and stars, built on the dense block kernels.
#include "programs/blok/blok_products.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "numeric/lapack_wrappers.h"

namespace {

// Block offsets and scratch of one call.
struct BlokProductFrame {
  // Holds N + 1 entries: blocks of 2, 3 and 1 give 0, 2, 5, 6, the last being the length of the
  // whole vector.
  std::vector<size_t> off;  // off[k]: first entry of block k (rows = columns: the blocks are square)
  // As long as the largest diagonal block. That is enough for b x and for its transposed
  // counterpart, because both sides of a coupling have the size of some diagonal block.
  std::vector<double> s, t;  // scratch, real and imaginary parts
};

// Checks that the record holds its blocks and that they fit together (square diagonal blocks,
// couplings of the shapes of the blocks they join), and sizes the frame. 0; 1 after a message.
template <class Rec>
int BlokPrepare(const Rec& M, bool star, bool complex, const char* who, BlokProductFrame* f) {
  // Tested first and kept in the loop condition, so that no header beyond the arrays is read and
  // the loop stops at the first misfit.
  bool fits = BlokRecordHoldsBlocks(M);
  for (uint32_t k = 0; fits && k < M.N; ++k) {
    fits = M.a[k].Ni == M.a[k].Nj && M.a[k].Ni >= 0;
    if (fits && k > 0) {
      const MatrixType& b = M.b[k - 1];
      // With diagonal sizes 2, 3, 1 a chain needs b[0] as 2x3 and b[1] as 3x1, a star b[0] as 2x3
      // and b[1] as 2x1.
      fits = b.Ni == M.a[star ? 0 : k - 1].Ni && b.Nj == M.a[k].Ni;
    }
  }
  if (!fits) {
    std::printf("Error in %s: the blocks of %.255s do not fit together\n", who, M.name);
    return 1;
  }
  try {
    f->off.assign(M.N + 1, 0);
    size_t largest = 0;
    for (uint32_t k = 0; k < M.N; ++k) {
      f->off[k + 1] = f->off[k] + static_cast<size_t>(M.a[k].Ni);
      largest = std::max(largest, static_cast<size_t>(M.a[k].Ni));
    }
    f->s.assign(largest, 0.0);
    // Stays empty for the real routines, which must therefore not touch it.
    if (complex) f->t.assign(largest, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("Error in %s: no memory for the scratch vector\n", who);
    return 1;
  }
  return 0;
}

// blockFormat is used as a printf format and must contain exactly one %i, for k. The coupling
// loops pass k and not k - 1: "M.b[%i-1]" with k = 2 prints M.b[2-1], the block b[1].
void BlokReport(const char* line, const char* record, const char* blockFormat, uint32_t k) {
  std::puts(line);
  std::printf("Called with matrix name %.255s\n", record);
  std::printf(blockFormat, static_cast<int>(k));
}

void BlokAddTo(double* y, const double* s, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] += s[i];
}

// Texts for the failure reports of one public routine. Diagonal and coupling lines are separate
// because the quadratic forms use a different kernel for each.
struct BlokRealNames {
  const char* who;
  const char* diagonal;  // report line of a failing diagonal block
  const char* coupling;  // report line of a failing coupling block
};

// Works in two passes: the diagonal blocks set y, then each coupling adds to the two block rows it
// joins, once as stored and once transposed, so the lower half of H needs no storage. The star
// flag only changes which block row a coupling belongs to.
template <class Rec>
int BlokRealProduct(const Rec& M, bool star, const double* x, double* y, const BlokRealNames& names) {
  // Has to come before BlokPrepare, which would refuse an empty record because
  // BlokRecordHoldsBlocks asks for N > 0.
  if (M.N == 0) return 0;
  BlokProductFrame f;
  if (BlokPrepare(M, star, false, names.who, &f) != 0) return 1;
  // This pass must run first, since it sets y without regard to its old contents and would wipe
  // out coupling terms added earlier. The second pass still reads x, which is why x and y must not
  // overlap.
  for (uint32_t k = 0; k < M.N; ++k)
    if (RealMatrixVector(M.a[k], x + f.off[k], y + f.off[k]) != 0) {
      BlokReport(names.diagonal, M.name, "for blok M.a[%i]\n", k);
      return 1;
    }
  for (uint32_t k = 1; k < M.N; ++k) {
    const MatrixType& b = M.b[k - 1];
    // For k = 2 a chain joins blocks 1 and 2, a star blocks 0 and 2.
    const uint32_t r = star ? 0 : k - 1;
    if (RealMatrixVector(b, x + f.off[k], f.s.data()) != 0) {
      BlokReport(names.coupling, M.name, "for blok M.b[%i-1]\n", k);
      return 1;
    }
    // The product goes through scratch because the kernel sets its output, while row r already
    // holds its diagonal term and perhaps other couplings.
    BlokAddTo(y + f.off[r], f.s.data(), static_cast<size_t>(b.Ni));
    // The status is not looked at, as the same block has just passed RealMatrixVector.
    RealTransposeMatrixVector(b, x + f.off[r], f.s.data());
    BlokAddTo(y + f.off[k], f.s.data(), static_cast<size_t>(b.Nj));
  }
  return 0;
}

// Same two passes as BlokRealProduct, with a second scratch array for the imaginary parts. Complex
// kernels take real blocks too, so no kernel status is looked at, and after BlokPrepare the result
// is 0.
template <class Rec>
int BlokComplexProduct(const Rec& M, bool star, const double* xr, const double* xi, double* yr, double* yi,
                       const char* who) {
  if (M.N == 0) return 0;
  BlokProductFrame f;
  if (BlokPrepare(M, star, true, who, &f) != 0) return 1;
  for (uint32_t k = 0; k < M.N; ++k)
    ComplexMatrixVector(M.a[k], xr + f.off[k], xi + f.off[k], yr + f.off[k], yi + f.off[k]);
  for (uint32_t k = 1; k < M.N; ++k) {
    const MatrixType& b = M.b[k - 1];
    const uint32_t r = star ? 0 : k - 1;
    ComplexMatrixVector(b, xr + f.off[k], xi + f.off[k], f.s.data(), f.t.data());
    BlokAddTo(yr + f.off[r], f.s.data(), static_cast<size_t>(b.Ni));
    BlokAddTo(yi + f.off[r], f.t.data(), static_cast<size_t>(b.Ni));
    // Row k needs the conjugate transpose; with a plain transpose a complex coupling would make H
    // non-Hermitian.
    ComplexConjugateTransposeMatrixVector(b, xr + f.off[r], xi + f.off[r], f.s.data(), f.t.data());
    BlokAddTo(yr + f.off[k], f.s.data(), static_cast<size_t>(b.Nj));
    BlokAddTo(yi + f.off[k], f.t.data(), static_cast<size_t>(b.Nj));
  }
  return 0;
}

// Sums x^T H x block by block without storing H x. For a[0] = 1, a[1] = 2, b[0] = 3 and x = (1, 2)
// the diagonal gives 1 + 8 and the coupling 6 twice, together 21.
template <class Rec>
int BlokRealForm(const Rec& M, bool star, const double* x, double* result, const BlokRealNames& names) {
  *result = 0.0;
  if (M.N == 0) return 0;
  BlokProductFrame f;
  if (BlokPrepare(M, star, false, names.who, &f) != 0) return 1;
  for (uint32_t k = 0; k < M.N; ++k) {
    // Reset for each block, so the sum does not depend on whether the kernel sets or adds to its
    // result.
    double term = 0.0;
    if (RealVectorMatrixVector(M.a[k], x + f.off[k], &term) != 0) {
      BlokReport(names.diagonal, M.name, "for blok M.a[%i]\n", k);
      return 1;
    }
    *result += term;
  }
  for (uint32_t k = 1; k < M.N; ++k) {
    const MatrixType& b = M.b[k - 1];
    const uint32_t r = star ? 0 : k - 1;
    if (RealMatrixVector(b, x + f.off[k], f.s.data()) != 0) {
      BlokReport(names.coupling, M.name, "for blok M.b[%i-1]\n", k);
      return 1;
    }
    *result += lapack::Ddot(b.Ni, x + f.off[r], 1, f.s.data(), 1);
    // The lower half of H contributes the same number as the upper one, up to rounding; it is
    // computed with the transposed kernel and not by doubling.
    RealTransposeMatrixVector(b, x + f.off[r], f.s.data());
    *result += lapack::Ddot(b.Nj, x + f.off[k], 1, f.s.data(), 1);
  }
  return 0;
}

// Adds sum conj(v) s over n entries to (re, im).
void BlokAddConjugatedDot(const double* vr, const double* vi, const double* sr, const double* si, size_t n,
                          double* re, double* im) {
  double a = 0.0, c = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Conjugation flips the sign of vi: v = 1+i and s = 2+3i give a = 2 + 3 = 5 and c = 3 - 2 = 1.
    a += vr[i] * sr[i] + vi[i] * si[i];
    c += vr[i] * si[i] - vi[i] * sr[i];
  }
  *re += a;
  *im += c;
}

// Complex counterpart of BlokRealForm: diagonal forms first, then both halves of each coupling
// through BlokAddConjugatedDot.
template <class Rec>
int BlokComplexForm(const Rec& M, bool star, const double* xr, const double* xi, double* re, double* im,
                    const char* who) {
  *re = 0.0;
  *im = 0.0;
  if (M.N == 0) return 0;
  BlokProductFrame f;
  if (BlokPrepare(M, star, true, who, &f) != 0) return 1;
  for (uint32_t k = 0; k < M.N; ++k) {
    double tr = 0.0, ti = 0.0;
    ComplexVectorMatrixVector(M.a[k], xr + f.off[k], xi + f.off[k], &tr, &ti);
    *re += tr;
    *im += ti;
  }
  for (uint32_t k = 1; k < M.N; ++k) {
    const MatrixType& b = M.b[k - 1];
    const uint32_t r = star ? 0 : k - 1;
    ComplexMatrixVector(b, xr + f.off[k], xi + f.off[k], f.s.data(), f.t.data());
    BlokAddConjugatedDot(xr + f.off[r], xi + f.off[r], f.s.data(), f.t.data(), static_cast<size_t>(b.Ni), re, im);
    ComplexConjugateTransposeMatrixVector(b, xr + f.off[r], xi + f.off[r], f.s.data(), f.t.data());
    // This term is the complex conjugate of the one added for row r, so their imaginary parts
    // cancel up to rounding. For 1x1 blocks with b = i and x = (1, 1) they are i and -i. What
    // remains in im comes from the diagonal blocks.
    BlokAddConjugatedDot(xr + f.off[k], xi + f.off[k], f.s.data(), f.t.data(), static_cast<size_t>(b.Nj), re, im);
  }
  return 0;
}

}  // namespace

int RealBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* x, double* y) {
  static const BlokRealNames names{"RealBlokTriDiagonalMatrixVector",
                                   "Function RealMatrixVector nags in RealBlokTriDiagonalMatrixVector",
                                   "Function RealMatrixVector nags in RealBlokTriDiagonalMatrixVector"};
  return BlokRealProduct(M, false, x, y, names);
}

int ComplexBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* xRe, const double* xIm,
                                       double* yRe, double* yIm) {
  return BlokComplexProduct(M, false, xRe, xIm, yRe, yIm, "ComplexBlokTriDiagonalMatrixVector");
}

int RealVectorBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* x, double* result) {
  static const BlokRealNames names{"RealVectorBlokTriDiagonalMatrixVector",
                                   "Function RealVectorMatrixVector nags in RealVectorBlokTriDiagonalMatrixVector",
                                   "Function RealMatrixVector nags in RealVectorBlokTriDiagonalMatrixVector"};
  return BlokRealForm(M, false, x, result, names);
}

int ComplexVectorBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* xRe,
                                             const double* xIm, double* resultRe, double* resultIm) {
  return BlokComplexForm(M, false, xRe, xIm, resultRe, resultIm, "ComplexVectorBlokTriDiagonalMatrixVector");
}

// The star routines share the chain's templates; passing true moves every coupling to block row 0.
int RealBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* x, double* y) {
  static const BlokRealNames names{"RealBlokAndersonMatrixVector",
                                   "Function RealMatrixVector nags in RealBlokAndersonMatrixVector",
                                   "Function RealMatrixVector nags in RealBlokAndersonMatrixVector"};
  return BlokRealProduct(M, true, x, y, names);
}

int ComplexBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* xRe, const double* xIm,
                                    double* yRe, double* yIm) {
  return BlokComplexProduct(M, true, xRe, xIm, yRe, yIm, "ComplexBlokAndersonMatrixVector");
}

int RealVectorBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* x, double* result) {
  static const BlokRealNames names{"RealVectorBlokAndersonMatrixVector",
                                   "Function RealVectorMatrixVector nags in RealVectorBlokAndersonMatrixVector",
                                   "Function RealMatrixVector nags in RealVectorBlokAndersonMatrixVector"};
  return BlokRealForm(M, true, x, result, names);
}

int ComplexVectorBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* xRe, const double* xIm,
                                          double* resultRe, double* resultIm) {
  return BlokComplexForm(M, true, xRe, xIm, resultRe, resultIm, "ComplexVectorBlokAndersonMatrixVector");
}
