// Parallel loops of the single-vector Lanczos ground-state family: the energy and its second
// moment on a real function without storing H psi, additions and dot products on the shared
// basis of the Lanczos vectors, and the complex projection and copy loops.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "manybody/apply/records.h"
#include "manybody/matrices/fixed_basis_matrix.h"

namespace korvan::lanczos_gs {

// A real matrix on a fixed basis (as FixedBasisMatrixType, without the constant terms) with every
// value an index into the table of its distinct values: one word per entry, the column in the low
// ColumnBits bits and the value's index above them (a Hubbard ring's hoppings are two values). A
// third of the bytes of the column-and-value form, which the Lanczos products read again and
// again; its products form the same sums in the same order. When the values are more than the bits
// above the columns can number (a d shell's Coulomb terms on millions of determinants: thousands of
// values, 23 bits of column), but at most 65,536, the matrix is wide: the word holds the column
// alone and a second array the value's index in 16 bits (half the bytes of the column-and-value
// form).
// The many values often all lie on the diagonal, which sums the interactions of each determinant
// (the d shell's thousands), while the terms that move electrons have a few dozen. The diagonal
// then stands apart, one double a row, and the entries off it number their values above the
// columns: 4 bytes an entry instead of 6, and the diagonal's coefficient is read in the row's own
// slot, not gathered. A row's sum then starts with its diagonal term and goes on over the other
// entries in their order.
struct PackedRealMatrixBlockType {
  uint32_t First = 0;              // element number of the block's first row
  std::vector<uint32_t> RowStart;  // rows + 1 offsets into Entry
  std::vector<uint32_t> Entry;     // column | (value index << ColumnBits); a wide matrix's column
  std::vector<uint16_t> Index;     // a wide matrix's value indices, entry by entry (else empty)
  std::vector<double> Diagonal;    // the rows' diagonal values when the diagonal stands apart (else empty)
};
struct PackedRealMatrixType {
  uint32_t N = 0;
  uint64_t NNonZero = 0;  // the elements of the matrix, those of a diagonal apart among them
  unsigned ColumnBits = 32;
  bool Wide = false;
  bool DiagonalApart = false;  // the diagonal in the blocks' Diagonal, the entries off it only
  std::vector<double> Values;  // the distinct values of the entries
  std::vector<PackedRealMatrixBlockType> Blocks;
};
// The most distinct values a wide matrix numbers.
inline constexpr size_t kPackedWideValues = size_t(1) << 16;
// Bytes held by the packed matrix's arrays.
inline size_t PackedRealMatrixBytes(const PackedRealMatrixType& M) {
  size_t bytes = M.Values.size() * sizeof(double);
  for (const PackedRealMatrixBlockType& B : M.Blocks)
    bytes += (B.RowStart.size() + B.Entry.size()) * sizeof(uint32_t) + B.Index.size() * sizeof(uint16_t) +
             B.Diagonal.size() * sizeof(double);
  return bytes;
}
inline uint32_t PackedRealMatrixColumnMask(const PackedRealMatrixType& M) {
  return uint32_t((uint64_t(1) << M.ColumnBits) - 1u);
}
// Rows [r0, r1) of block B of M: emit(r, sum) with sum = start(r) + sum_k value_k x(column_k) over
// the row's entries in their order. Four rows are summed side by side (each its own chain of
// additions, in the same order as one row alone): the additions of one row wait on each other, and
// four independent chains keep the core busy while the columns' coefficients arrive. With
// `touch` (touch(column) prefetches that column's coefficient), the coefficients of the next four
// rows are asked for while four are summed: on a basis of millions of determinants most of them
// come from memory, and the core would otherwise wait for each.
struct NoTouch {
  void operator()(uint32_t) const {}
};
// Functions of more coefficient bytes than this (more than a last-level cache holds) are read
// with `touch`; smaller ones come from cache, where asking costs more than it gains.
inline constexpr double kPackedTouchBytes = 32.0 * 1048576.0;
template <bool Wide, bool Apart, class X, class Start, class Emit, class Touch = NoTouch>
inline void PackedRealMatrixRows(const PackedRealMatrixType& M, const PackedRealMatrixBlockType& B, uint32_t r0,
                                 uint32_t r1, X x, Start start, Emit emit, Touch touch = Touch()) {
  constexpr bool kTouch = !std::is_same_v<Touch, NoTouch>;
  const double* value = M.Values.data();
  const uint32_t* entry = B.Entry.data();
  const uint16_t* index = Wide ? B.Index.data() : nullptr;
  const double* diagonal = Apart ? B.Diagonal.data() : nullptr;
  const uint32_t* rowStart = B.RowStart.data();
  const unsigned shift = M.ColumnBits;
  const uint32_t mask = PackedRealMatrixColumnMask(M);
  const auto term = [&](uint32_t k) {
    const uint32_t p = entry[k];
    if constexpr (Wide) return value[index[k]] * x(p);
    else return value[uint64_t(p) >> shift] * x(p & mask);
  };
  // The row's start and, with the diagonal apart, its diagonal term.
  const auto first = [&](uint32_t r) {
    if constexpr (Apart) return start(r) + diagonal[r] * x(B.First + r);
    else return start(r);
  };
  uint32_t r = r0;
  for (; r + 4 <= r1; r += 4) {
    if constexpr (kTouch) {
      const uint32_t ahead = std::min(r + 8, r1);
      for (uint32_t k = rowStart[std::min(r + 4, r1)], end = rowStart[ahead]; k < end; ++k)
        touch(Wide ? entry[k] : entry[k] & mask);
    }
    const uint32_t b0 = rowStart[r], b1 = rowStart[r + 1], b2 = rowStart[r + 2], b3 = rowStart[r + 3];
    const uint32_t b4 = rowStart[r + 4];
    const uint32_t n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
    double s0 = first(r), s1 = first(r + 1), s2 = first(r + 2), s3 = first(r + 3);
    for (uint32_t t = 0; t < n; ++t) {
      s0 += term(b0 + t);
      s1 += term(b1 + t);
      s2 += term(b2 + t);
      s3 += term(b3 + t);
    }
    for (uint32_t k = b0 + n; k < b1; ++k) s0 += term(k);
    for (uint32_t k = b1 + n; k < b2; ++k) s1 += term(k);
    for (uint32_t k = b2 + n; k < b3; ++k) s2 += term(k);
    for (uint32_t k = b3 + n; k < b4; ++k) s3 += term(k);
    emit(r, s0);
    emit(r + 1, s1);
    emit(r + 2, s2);
    emit(r + 3, s3);
  }
  for (; r < r1; ++r) {
    double s = first(r);
    for (uint32_t k = rowStart[r], end = rowStart[r + 1]; k < end; ++k) s += term(k);
    emit(r, s);
  }
}
// The same for any form, chosen once for the rows.
template <class X, class Start, class Emit, class Touch = NoTouch>
inline void PackedRealMatrixRowsOf(const PackedRealMatrixType& M, const PackedRealMatrixBlockType& B, uint32_t r0,
                                   uint32_t r1, X x, Start start, Emit emit, Touch touch = Touch()) {
  if (M.DiagonalApart) {
    if (M.Wide) PackedRealMatrixRows<true, true>(M, B, r0, r1, x, start, emit, touch);
    else PackedRealMatrixRows<false, true>(M, B, r0, r1, x, start, emit, touch);
  } else {
    if (M.Wide) PackedRealMatrixRows<true, false>(M, B, r0, r1, x, start, emit, touch);
    else PackedRealMatrixRows<false, false>(M, B, r0, r1, x, start, emit, touch);
  }
}
// The packed form of the real matrix M, made in the storage of M's columns (M is left empty): the
// form of the fewest bytes the values fit (see PackedRealMatrixType). 0; 1 when M is not a built
// real matrix, or holds off its diagonal more distinct values than kPackedWideValues and than the
// bits above its columns can number, or memory ran out (M then as it was, P empty).
// `wide`: the wide form even where the values fit above the columns (to compare the two).
int PackRealMatrix(FixedBasisMatrixType* M, PackedRealMatrixType* P, bool wide = false);
// The packed matrix of H on a new basis made from `old`, H's packed matrix on an earlier basis of
// the same modes: rows of determinants the two bases share, and that reach no determinant new to
// the basis, are the old rows with their columns renumbered (entries of determinants that left
// dropped); the rows of new determinants and of those that reach one are made afresh. Both bases
// are numbered in sorted order: oldKeys and newKeys are their sort keys (FixedBasisSortKeys),
// which must be whole determinants (at most eight bytes). The result holds the entries a fresh
// build and PackRealMatrix would give, in the old matrix's form (its diagonal apart or not), wide
// when the old values do not fit above the new columns. For a basis that changes a little from
// one solve to the next.
// 0; 1 when it cannot be done this way (more than maxNewFraction of the basis new, a value not in
// the old table, more values than the new column width leaves bits for and than a wide matrix
// numbers, memory ran out): out then empty.
int ExtendPackedRealMatrix(const PackedRealMatrixType& old, const std::vector<uint64_t>& oldKeys,
                           const OperatorType& H, const WaveFunctionType& basis, const FixedBasisOrderType& order,
                           const std::vector<uint64_t>& newKeys, double maxNewFraction, PackedRealMatrixType* out);

// out = M in + c in, c the sum of H's constant terms, for real functions on M's basis (as
// FixedBasisMatrixApply); with `dot`, also <in|out> as the rows are made (summed per block, the
// blocks' sums compensated in their order: the same at every thread count). 0; 1 when the kinds
// or sizes do not fit.
int PackedRealMatrixApply(const PackedRealMatrixType& M, const OperatorType& H, const WaveFunctionType& in,
                          WaveFunctionType* out, double* dot = nullptr);

// <psi|H|psi> for a real operator and a real function (K1).
double RealEnergy(const OperatorType& H, const WaveFunctionType& psi);
// <psi|H H|psi> for a real operator and a real function; H psi is never stored (K2).
double RealEnergySquare(const OperatorType& H, const WaveFunctionType& psi);
// K1 and K2 with M, the sparse matrix of H on psi's basis (without H's constant terms), for a
// Hermitian H: <psi|H|psi> from M's rows; <psi|H H|psi> as the sum of |(H psi)_k|^2 over the basis,
// each element of H psi formed from its row and squared at once, plus, for the `open` elements
// (those from which H leads out of the basis, FixedBasisOpenElements), the terms that leave it as in
// K2. H psi is never stored.
// (Either form of the matrix.)
double RealEnergyOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, const WaveFunctionType& psi);
double RealEnergySquareOnMatrix(const FixedBasisMatrixType& M, const std::vector<uint32_t>& open,
                                const OperatorType& H, const WaveFunctionType& psi);
double RealEnergyOnMatrix(const PackedRealMatrixType& M, const OperatorType& H, const WaveFunctionType& psi);
double RealEnergySquareOnMatrix(const PackedRealMatrixType& M, const std::vector<uint32_t>& open,
                                const OperatorType& H, const WaveFunctionType& psi);
// Wall time spent in K2 (either form) and its calls since the last reset (for the benchmark).
struct EnergySquareClock {
  double seconds = 0.0;
  unsigned calls = 0;
};
EnergySquareClock& RealEnergySquareClock();
// Wall time of the body's phases since the last reset (for the benchmark): the growing
// application with psi's part added (8.1), the truncations, the build of H's matrix (with the
// search of the open elements), the three products onto A's basis (8.3, 8.4), the two passes of the cycles,
// and the energies with their second moments.
struct GroundStatePhaseClock {
  double growth = 0.0, truncation = 0.0, matrix = 0.0, products = 0.0, chain = 0.0, ritz = 0.0,
         moments = 0.0;
};
GroundStatePhaseClock& GroundStatePhases();
// y += s x for two real functions on one basis, page by page (K3).
void RealAddScaledSameBasis(const WaveFunctionType& y, const WaveFunctionType& x, double s);
// ||x|| and x *= f for a real function, each in one parallel region over the used slots (a team
// only when the function is large enough to pay for it).
double RealNormSlots(const WaveFunctionType& x);
void RealScaleSlots(const WaveFunctionType& x, double f);
// <x|y> of two real functions by hash look-up in the larger one, Kahan sums per thread (K4).
double RealDot(const WaveFunctionType& x, const WaveFunctionType& y);
// y += f x on y's basis; determinants of x absent from y are skipped (K5).
void RealAddScaledKeepBasis(const WaveFunctionType& y, const WaveFunctionType& x, double f);
// The two passes of one Lanczos cycle on M's basis (M real, without H's constant terms), for real
// functions psi and q[0..2] that all hold that basis; the three q rotate as r, p, w. One team runs
// the whole chain, meeting only where a sum is needed; the sums are formed per row block of M and
// added in block order, so they do not depend on the thread count.
// First pass: q0 = psi, q1 = (H + s) q0, a[1] = <q1|q0>; for i = 1 .. n-1: r += -a[i] p (values
// below the smallest normal skipped), b[i] = |r|, r *= 1/b[i] (0 when b[i] <= tiny), w = (H + s) r,
// a[i+1] = <w|r>, w += -b[i] p (skipping as before).
// (Either form of the matrix, for these and the two below.)
void RealLanczosChainOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, double s, double tiny,
                              const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, double* a,
                              double* b);
void RealLanczosChainOnMatrix(const PackedRealMatrixType& M, const OperatorType& H, double s, double tiny,
                              const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, double* a,
                              double* b);
// Second pass with the chain's a, b and the Ritz coefficients v: q0 = psi, psi *= v[0],
// q1 = (H + s) q0; for i = 1 .. n-1: r += -a[i] p, r *= 1/b[i], w = (H + s) r, w += -b[i] p,
// psi += v[i] r.
void RealLanczosRitzOnMatrix(const FixedBasisMatrixType& M, const OperatorType& H, double s, double tiny,
                             const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, const double* a,
                             const double* b, const double* v);
void RealLanczosRitzOnMatrix(const PackedRealMatrixType& M, const OperatorType& H, double s, double tiny,
                             const WaveFunctionType& psi, WaveFunctionType* const q[3], unsigned n, const double* a,
                             const double* b, const double* v);
// True when the chain kernels above may run: M real and built, psi and q[0..2] real on M's basis.
bool RealChainFitsMatrix(const FixedBasisMatrixType& M, const WaveFunctionType& psi, WaveFunctionType* const q[3]);
bool RealChainFitsMatrix(const PackedRealMatrixType& M, const WaveFunctionType& psi, WaveFunctionType* const q[3]);
// x truncated at t as the library's truncations do (determinants of modulus at most t dropped, the
// survivors renumbered in their order, hash chains rebuilt in element order, pages shrunk), with
// the copies, hashing and chain links shared out over the threads. 0, or 1 when the work space
// cannot be had (x then unchanged).
int RealTruncateInParallel(WaveFunctionType* x, double t);
int ComplexTruncateInParallel(WaveFunctionType* x, double t);
// x -= <f|x> f on x's basis for each f of the list in turn, complex functions (P1).
void ComplexProjectWithinBasis(WaveFunctionType* x, const WaveFunctionType* f, unsigned n);
// y += x for two complex functions on one basis, page by page (P2).
void ComplexAddSameBasisPages(const WaveFunctionType& y, const WaveFunctionType& x);

}  // namespace korvan::lanczos_gs
