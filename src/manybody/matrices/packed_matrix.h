// The packed form of a fixed-basis matrix, shared by every solver that applies one matrix
// many times (the eigen-solver's Krylov and Lanczos steps, the spectra chains): the values as
// numbers into one table of their distinct values, the narrowest entries that hold them, the
// readers of every form, the row kernel of the products, and the carrying over of a packed matrix
// to a basis that changed a little.
//
// The products stream the matrix again and again, so its bytes are their time. The Hamiltonians
// of impurity models have a few hundred to a few thousand distinct values off the diagonal, while
// the diagonal, which sums the interactions of each determinant, has many more. The forms, from
// the fewest bytes an entry:
// - narrow (4 bytes): the value's number in the bits of the column word above the columns;
// - wide (6 bytes): the column alone, and the number in 16 bits beside it (at most
//   kFixedBasisWideValues values);
// each with the diagonal among the entries (numbered like the others), or, when the diagonal's
// values are too many for that, one double a row apart from them, either
// - marked: its entry stays in its place among the row's entries and reads the row's double
//   (the row's sum in the order of the unpacked matrix), or
// - first: its entry is dropped and the row's sum starts with it (4 bytes a row fewer, and the
//   diagonal's coefficient is read in the row's own slot, not gathered).
// A complex matrix packs alike, into a table of complex values (16 bytes a value, still 4 or 6 an
// entry instead of 20). The table is in ascending order of the values' bits, whichever thread met
// which value first.
// Every form's products equal those of the unpacked matrix exactly, except that a diagonal
// first is added first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "manybody/matrices/fixed_basis_matrix.h"

// How a product reads a block's entries (see above); Values: the unpacked values.
enum class FixedBasisForm { Values, Narrow, Wide, NarrowMarked, WideMarked, NarrowFirst, WideFirst };

constexpr bool FixedBasisFormWide(FixedBasisForm F) {
  return F == FixedBasisForm::Wide || F == FixedBasisForm::WideMarked || F == FixedBasisForm::WideFirst;
}
constexpr bool FixedBasisFormNarrow(FixedBasisForm F) {
  return F == FixedBasisForm::Narrow || F == FixedBasisForm::NarrowMarked || F == FixedBasisForm::NarrowFirst;
}
constexpr bool FixedBasisFormMarked(FixedBasisForm F) {
  return F == FixedBasisForm::NarrowMarked || F == FixedBasisForm::WideMarked;
}
constexpr bool FixedBasisFormFirst(FixedBasisForm F) {
  return F == FixedBasisForm::NarrowFirst || F == FixedBasisForm::WideFirst;
}

// The form of a matrix (Values when it is not packed).
inline FixedBasisForm FixedBasisFormOf(const FixedBasisMatrixType& M) {
  if (!FixedBasisMatrixPacked(M)) return FixedBasisForm::Values;
  const bool narrow = FixedBasisMatrixNarrow(M);
  switch (M.DiagonalPlace) {
    case FixedBasisDiagonal::Marked: return narrow ? FixedBasisForm::NarrowMarked : FixedBasisForm::WideMarked;
    case FixedBasisDiagonal::First: return narrow ? FixedBasisForm::NarrowFirst : FixedBasisForm::WideFirst;
    default: return narrow ? FixedBasisForm::Narrow : FixedBasisForm::Wide;
  }
}

// visit(std::integral_constant<FixedBasisForm, F>()) for the form f: a kernel is compiled once a
// form and chosen once a call, not once an entry.
template <class Visit>
decltype(auto) VisitFixedBasisForm(FixedBasisForm f, Visit&& visit) {
  using F = FixedBasisForm;
  switch (f) {
    case F::Narrow: return visit(std::integral_constant<F, F::Narrow>());
    case F::Wide: return visit(std::integral_constant<F, F::Wide>());
    case F::NarrowMarked: return visit(std::integral_constant<F, F::NarrowMarked>());
    case F::WideMarked: return visit(std::integral_constant<F, F::WideMarked>());
    case F::NarrowFirst: return visit(std::integral_constant<F, F::NarrowFirst>());
    case F::WideFirst: return visit(std::integral_constant<F, F::WideFirst>());
    default: return visit(std::integral_constant<F, F::Values>());
  }
}

// The most distinct values a wide matrix numbers (0xFFFF marks a diagonal entry).
inline constexpr size_t kFixedBasisWideValues = 0xFFFF;
inline constexpr uint16_t kFixedBasisDiagonalIndex = 0xFFFF;

// The bits of a column word that hold the column.
inline uint32_t FixedBasisColumnMask(const FixedBasisMatrixType& M) {
  return M.ColumnBits == 0 ? ~uint32_t(0) : uint32_t((uint64_t(1) << M.ColumnBits) - 1u);
}

// How a product reads block B of a matrix of form F, entry by entry.
template <FixedBasisForm F>
struct FixedBasisEntries {
  const uint32_t* column;
  const double* value;
  const uint16_t* index;
  const double* table;
  const double* diagonal;
  const Complex16* complexValue;
  const Complex16* complexTable;
  const Complex16* complexDiagonal;
  uint32_t mask;
  unsigned shift;
  uint32_t mark;  // the number of a narrow matrix's diagonal entry
  FixedBasisEntries(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B)
      : column(B.Column.data()),
        value(B.ValueRe.data()),
        index(B.Index.data()),
        table(M.Table.data()),
        diagonal(B.Diagonal.data()),
        complexValue(B.Value.data()),
        complexTable(M.ComplexTable.data()),
        complexDiagonal(B.ComplexDiagonal.data()),
        mask(FixedBasisColumnMask(M)),
        shift(M.ColumnBits),
        mark(uint32_t(M.QComplex ? M.ComplexTable.size() : M.Table.size())) {}
  uint32_t Column(size_t n) const {
    if constexpr (FixedBasisFormNarrow(F)) return column[n] & mask;
    else return column[n];
  }
  // The value of entry n, of the block's row r.
  double Value(size_t n, [[maybe_unused]] uint32_t r) const {
    if constexpr (F == FixedBasisForm::NarrowMarked) {
      const uint32_t i = column[n] >> shift;
      return i == mark ? diagonal[r] : table[i];
    } else if constexpr (FixedBasisFormNarrow(F)) {
      return table[column[n] >> shift];
    } else if constexpr (F == FixedBasisForm::WideMarked) {
      return index[n] == kFixedBasisDiagonalIndex ? diagonal[r] : table[index[n]];
    } else if constexpr (FixedBasisFormWide(F)) {
      return table[index[n]];
    } else {
      return value[n];
    }
  }
  // The diagonal value of row r where the form sums it first (else 0).
  double First([[maybe_unused]] uint32_t r) const {
    if constexpr (FixedBasisFormFirst(F)) return diagonal[r];
    else return 0.0;
  }
  // The same for a complex matrix.
  Complex16 ComplexValue(size_t n, [[maybe_unused]] uint32_t r) const {
    if constexpr (F == FixedBasisForm::NarrowMarked) {
      const uint32_t i = column[n] >> shift;
      return i == mark ? complexDiagonal[r] : complexTable[i];
    } else if constexpr (FixedBasisFormNarrow(F)) {
      return complexTable[column[n] >> shift];
    } else if constexpr (F == FixedBasisForm::WideMarked) {
      return index[n] == kFixedBasisDiagonalIndex ? complexDiagonal[r] : complexTable[index[n]];
    } else if constexpr (FixedBasisFormWide(F)) {
      return complexTable[index[n]];
    } else {
      return complexValue[n];
    }
  }
  Complex16 ComplexFirst([[maybe_unused]] uint32_t r) const {
    if constexpr (FixedBasisFormFirst(F)) return complexDiagonal[r];
    else return Complex16{0.0, 0.0};
  }
};

// Where a packing may put the diagonal when its values are too many to number: InPlace marks its
// entry (the products are those of the unpacked matrix, bit for bit); First drops it from the
// entries and sums it first (fewer bytes, sums in another order).
enum class FixedBasisPackOrder { InPlace, DiagonalFirst };

// The matrix M (real or complex) packed in its own storage, in the form of the fewest bytes its
// values fit: narrow with the diagonal among the entries, else narrow with the diagonal apart
// (marked or first as `order` says), else wide likewise. 0 packed; 1 not (already packed, empty,
// more distinct values than any form numbers, memory ran out): M unchanged. `wide`: a wide form even
// where a narrow one fits (to compare the two). The freed values of a large matrix go back to the
// system, so that what comes next (the solvers' functions) does not come on top of them.
int PackFixedBasisMatrixValues(FixedBasisMatrixType* M, FixedBasisPackOrder order = FixedBasisPackOrder::InPlace,
                               bool wide = false);

// Rows [r0, r1) of block B of a real matrix M of form F: emit(r, sum) with sum = start(r) + (the
// diagonal term where the form sums it first) + sum_k value_k x(column_k) over the row's entries
// in their order. x returns a double, or a FixedBasisPair for the two parts of a complex function
// (each part summed as it would be alone), or, for a complex M, a FixedBasisComplexPair. Four rows are summed side by side (each its own chain of additions, in the same
// order as one row alone): the additions of one row wait on each other, and four independent
// chains keep the core busy while the columns' coefficients arrive. With `touch` (touch(column)
// prefetches that column's coefficient), the coefficients of the four rows two groups ahead are
// asked for while four are summed: on a basis of millions of determinants most of them come from
// memory, and the core would otherwise wait for each.
struct FixedBasisNoTouch {
  void operator()(uint32_t) const {}
};
struct FixedBasisPair {
  double re = 0.0, im = 0.0;
  FixedBasisPair& operator+=(const FixedBasisPair& o) {
    re += o.re;
    im += o.im;
    return *this;
  }
};
inline FixedBasisPair operator*(double v, const FixedBasisPair& x) { return {v * x.re, v * x.im}; }
inline FixedBasisPair operator+(const FixedBasisPair& a, const FixedBasisPair& b) { return {a.re + b.re, a.im + b.im}; }
// A coefficient of a complex function read by the rows of a complex matrix: x returning this
// makes every term value times coefficient in complex arithmetic (the real part
// v.re a - v.im b, the imaginary part v.re b + v.im a, each added to its own sum).
struct FixedBasisComplexPair {
  double re = 0.0, im = 0.0;
  FixedBasisComplexPair& operator+=(const FixedBasisComplexPair& o) {
    re += o.re;
    im += o.im;
    return *this;
  }
};
inline FixedBasisComplexPair operator*(const Complex16& v, const FixedBasisComplexPair& x) {
  return {v.re * x.re - v.im * x.im, v.re * x.im + v.im * x.re};
}
inline FixedBasisComplexPair operator+(const FixedBasisComplexPair& a, const FixedBasisComplexPair& b) {
  return {a.re + b.re, a.im + b.im};
}
// Functions of more coefficient bytes than this (more than a last-level cache holds) are read
// with `touch`; smaller ones come from cache, where asking costs more than it gains.
inline constexpr double kFixedBasisTouchBytes = 32.0 * 1048576.0;
// A narrow marked matrix of at most this many values is read through a copy of its table for
// each of the four rows, the row's diagonal in the copy's slot of the mark: every entry then
// costs what an entry of the plain narrow form does (one table read), where the test for the mark
// on every entry made the product a quarter slower at one thread. The copies (8 KB) stay in the
// first-level cache; the values and their order are those of the mark's test.
inline constexpr size_t kFixedBasisRowTableValues = 256;
namespace fixed_basis_detail {
// Ahead: the columns of the four rows that many groups of four ahead are asked for (touch) while
// a group is summed, one among the terms of each of its four rows, the rest after them; 0 asks
// for those of the next group in a loop of their own before the group (the earlier kernel, which
// the benchmarks compare). Spread among the terms, the requests no longer come in one burst
// while no term is summed, and two groups ahead they have about twice the time to arrive: B2's
// product 3-10 % faster at 1 and 4 threads, timed in turn (bench/product_order_bench).
// Places64: the entries' places in 64 bits, so that each row's entries are read at its start plus
// the step without a 32-bit sum to widen first (an instruction an entry fewer: 3-8 % at 4 threads
// in turn; false gives the earlier 32-bit places, for the benchmarks).
template <FixedBasisForm F, bool RowTables, int Ahead = 2, bool Places64 = true, class X, class Start, class Emit, class Touch>
inline void RowsOfForm(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r0, uint32_t r1,
                       X x, Start start, Emit emit, Touch touch) {
  constexpr bool kTouch = !std::is_same_v<Touch, FixedBasisNoTouch>;
  // A complex matrix's rows (x gives FixedBasisComplexPair): its complex values.
  constexpr bool kComplex = std::is_same_v<std::invoke_result_t<X&, uint32_t>, FixedBasisComplexPair>;
  static_assert(!(kComplex && RowTables), "the row tables hold real values");
  const FixedBasisEntries<F> entries(M, B);
  const uint32_t* rowStart = B.RowStart.data();
  // The tables of the four rows (RowTables), each the matrix's table and the row's diagonal at
  // the mark's number.
  constexpr size_t kStride = RowTables ? (kFixedBasisRowTableValues + 8) & ~size_t(7) : 1;
  alignas(64) double rowTable[4 * kStride];
  if constexpr (RowTables)
    for (size_t c = 0; c < 4; ++c) std::copy(M.Table.begin(), M.Table.end(), rowTable + c * kStride);
  double* const t0 = rowTable;
  double* const t1 = rowTable + (RowTables ? kStride : 0);
  double* const t2 = rowTable + (RowTables ? 2 * kStride : 0);
  double* const t3 = rowTable + (RowTables ? 3 * kStride : 0);
  using Place = std::conditional_t<Places64, size_t, uint32_t>;
  const auto term = [&](Place k, uint32_t r, [[maybe_unused]] const double* table) {
    if constexpr (kComplex) {
      return entries.ComplexValue(k, r) * x(entries.Column(k));
    } else if constexpr (RowTables) {
      const uint32_t word = entries.column[k];
      return table[word >> entries.shift] * x(word & entries.mask);
    } else {
      return entries.Value(k, r) * x(entries.Column(k));
    }
  };
  // The row's start and, with the diagonal first, its diagonal term.
  const auto first = [&](uint32_t r) {
    if constexpr (FixedBasisFormFirst(F) && kComplex) return start(r) + entries.ComplexFirst(r) * x(B.First + r);
    else if constexpr (FixedBasisFormFirst(F)) return start(r) + entries.First(r) * x(B.First + r);
    else return start(r);
  };
  // Every entry of the rows from r0 + 4 on is asked for once, in order: the groups between the
  // first and the first one the loop reaches ahead are asked for here.
  if constexpr (kTouch && Ahead > 1)
    for (uint32_t k = rowStart[std::min(r0 + 4, r1)], end = rowStart[std::min(r0 + 4 * Ahead, r1)]; k < end; ++k)
      touch(entries.Column(k));
  uint32_t r = r0;
  for (; r + 4 <= r1; r += 4) {
    if constexpr (kTouch && Ahead == 0) {
      const uint32_t ahead = std::min(r + 8, r1);
      for (uint32_t k = rowStart[std::min(r + 4, r1)], end = rowStart[ahead]; k < end; ++k)
        touch(entries.Column(k));
    }
    const Place b0 = rowStart[r], b1 = rowStart[r + 1], b2 = rowStart[r + 2], b3 = rowStart[r + 3];
    const Place b4 = rowStart[r + 4];
    const Place n = std::min(std::min(b1 - b0, b2 - b1), std::min(b3 - b2, b4 - b3));
    if constexpr (RowTables) {
      const uint32_t mark = entries.mark;
      t0[mark] = entries.diagonal[r];
      t1[mark] = entries.diagonal[r + 1];
      t2[mark] = entries.diagonal[r + 2];
      t3[mark] = entries.diagonal[r + 3];
    }
    auto s0 = first(r), s1 = first(r + 1), s2 = first(r + 2), s3 = first(r + 3);
    Place t = 0;
    if constexpr (kTouch && Ahead > 0) {
      const Place a = rowStart[std::min(r + 4 * Ahead, r1)], aEnd = rowStart[std::min(r + 4 * Ahead + 4, r1)];
      const Place m = std::min(n, (aEnd - a) / 4);
      for (; t < m; ++t) {
        const Place k = a + 4 * t;
        touch(entries.Column(k));
        s0 += term(b0 + t, r, t0);
        touch(entries.Column(k + 1));
        s1 += term(b1 + t, r + 1, t1);
        touch(entries.Column(k + 2));
        s2 += term(b2 + t, r + 2, t2);
        touch(entries.Column(k + 3));
        s3 += term(b3 + t, r + 3, t3);
      }
      for (Place k = a + 4 * m; k < aEnd; ++k) touch(entries.Column(k));
    }
    for (; t < n; ++t) {
      s0 += term(b0 + t, r, t0);
      s1 += term(b1 + t, r + 1, t1);
      s2 += term(b2 + t, r + 2, t2);
      s3 += term(b3 + t, r + 3, t3);
    }
    for (Place k = b0 + n; k < b1; ++k) s0 += term(k, r, t0);
    for (Place k = b1 + n; k < b2; ++k) s1 += term(k, r + 1, t1);
    for (Place k = b2 + n; k < b3; ++k) s2 += term(k, r + 2, t2);
    for (Place k = b3 + n; k < b4; ++k) s3 += term(k, r + 3, t3);
    emit(r, s0);
    emit(r + 1, s1);
    emit(r + 2, s2);
    emit(r + 3, s3);
  }
  for (; r < r1; ++r) {
    if constexpr (RowTables) t0[entries.mark] = entries.diagonal[r];
    auto s = first(r);
    for (uint32_t k = rowStart[r], end = rowStart[r + 1]; k < end; ++k) s += term(k, r, t0);
    emit(r, s);
  }
}
}  // namespace fixed_basis_detail

template <FixedBasisForm F, class X, class Start, class Emit, class Touch = FixedBasisNoTouch>
inline void FixedBasisMatrixRowsOfForm(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B,
                                       uint32_t r0, uint32_t r1, X x, Start start, Emit emit,
                                       Touch touch = Touch()) {
  if constexpr (F == FixedBasisForm::NarrowMarked &&
                !std::is_same_v<std::invoke_result_t<X&, uint32_t>, FixedBasisComplexPair>) {
    if (M.QComplex == 0 && M.Table.size() <= kFixedBasisRowTableValues) {
      fixed_basis_detail::RowsOfForm<F, true>(M, B, r0, r1, x, start, emit, touch);
      return;
    }
  }
  fixed_basis_detail::RowsOfForm<F, false>(M, B, r0, r1, x, start, emit, touch);
}
// The same for M's form, chosen once for the rows.
template <class X, class Start, class Emit, class Touch = FixedBasisNoTouch>
inline void FixedBasisMatrixRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, uint32_t r0,
                                 uint32_t r1, X x, Start start, Emit emit, Touch touch = Touch()) {
  VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
    FixedBasisMatrixRowsOfForm<decltype(form)::value>(M, B, r0, r1, x, start, emit, touch);
  });
}

// The packed matrix of H on a new basis made from `old`, H's packed matrix (diagonal among the
// entries or first) on an earlier basis of the same modes: rows of determinants the two bases
// share, and that reach no determinant new to the basis, are the old rows with their columns
// renumbered (entries of determinants that left dropped); the rows of new determinants and of
// those that reach one are made afresh. Both bases are numbered in sorted order: oldKeys and
// newKeys are their sort keys (FixedBasisSortKeys), which must be whole determinants (at most
// eight bytes). The result holds the entries a fresh build and PackFixedBasisMatrixValues would
// give, in the old matrix's place of the diagonal, wide when the old values do not fit above the
// new columns. For a basis that changes a little from one solve to the next.
// 0; 1 when it cannot be done this way (more than maxNewFraction of the basis new, a value not in
// the old table, more values than the new column width leaves bits for and than a wide matrix
// numbers, a marked diagonal, memory ran out): out then empty.
int ExtendPackedFixedBasisMatrix(const FixedBasisMatrixType& old, const std::vector<uint64_t>& oldKeys,
                                 const OperatorType& H, const WaveFunctionType& basis,
                                 const FixedBasisOrderType& order, const std::vector<uint64_t>& newKeys,
                                 double maxNewFraction, FixedBasisMatrixType* out);
