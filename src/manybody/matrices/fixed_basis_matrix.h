// The matrix of an operator on the fixed determinant basis of a wave function, in compressed
// sparse rows, for solvers that apply one operator many times to functions on one basis (the
// Krylov spaces of the eigen-solver and of the spectra). Built once, in parallel over rows; its
// product with a function replaces the term-by-term application and its hash look-ups.
//
// The constant term (length 0) is not stored: the product reads it from the operator at each call,
// so that a solver may shift the operator between products.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/complex16.h"
#include "host/request_size.h"
#include "manybody/matrices/sorted_basis_rank.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

// Rows in blocks of consecutive elements, each block built by one thread in one pass and owning
// its arrays (no second pass to count, no copy into one array). A packed real matrix
// (packed_matrix.h) keeps the blocks, numbers its values into the matrix's Table and frees ValueRe.
struct FixedBasisMatrixBlockType {
  uint32_t First = 0;               // element number of the block's first row
  std::vector<uint32_t> RowStart;   // rows + 1 offsets into the block's entries
  std::vector<uint32_t> Column;     // element numbers (narrow packed: the value's number above them)
  std::vector<double> ValueRe;
  std::vector<Complex16> Value;
  std::vector<uint16_t> Index;      // a wide packed matrix's value numbers, entry by entry
  std::vector<double> Diagonal;     // a packed real matrix's diagonal values, when they stand apart
  std::vector<Complex16> ComplexDiagonal;  // the same for a packed complex matrix
  // While a real matrix is built packed: the block's distinct values, which Index numbers entry
  // by entry (ValueRe then empty); the packing replaces them by the matrix's numbers.
  std::vector<double> Distinct;
};

// Where a packed matrix holds its diagonal (packed_matrix.h): among the entries like any value,
// marked in its place among them with its value in the block's Diagonal, or only in Diagonal,
// summed first.
enum class FixedBasisDiagonal : uint8_t { Among, Marked, First };

struct FixedBasisMatrixType {
  uint32_t N = 0;         // rows and columns: the elements 1 .. N of the basis
  uint32_t QComplex = 0;  // 1: values in Value, else in ValueRe
  uint64_t NNonZero = 0;  // the matrix's elements (a diagonal apart among them)
  std::vector<FixedBasisMatrixBlockType> Blocks;
  std::vector<double> Table;  // the distinct values of a packed real matrix (empty: not packed)
  std::vector<Complex16> ComplexTable;  // the same for a packed complex matrix
  // A narrow packed matrix (0: wide, or not packed): Column holds the column in its low
  // ColumnBits bits and the value's number above them.
  unsigned ColumnBits = 0;
  FixedBasisDiagonal DiagonalPlace = FixedBasisDiagonal::Among;
};

inline bool FixedBasisMatrixPacked(const FixedBasisMatrixType& M) {
  return !M.Table.empty() || !M.ComplexTable.empty();
}
inline bool FixedBasisMatrixNarrow(const FixedBasisMatrixType& M) { return M.ColumnBits != 0; }

// Bytes the matrix holds once built.
size_t FixedBasisMatrixBytes(const FixedBasisMatrixType& M);

using korvan::AvailableMemoryBytes;

// Hands the free pages the allocator keeps after large releases (a matrix's blocks, filled by
// several threads into their own arenas) back to the system, so that they count as available and
// the next large allocation does not come on top of them.
void ReturnFreedMemory();

// Half of the memory the system reports available (MemAvailable), 0 when it cannot be read.
double DefaultFixedBasisMatrixBudget();

// M = <det_i|O|det_j> on basis's elements (without O's constant term), complex when `complex`.
// Built only when the matrix needs at most `budget` bytes (a negative budget: the default one).
// 0 built; 1 not built (over the budget, out of memory, an empty basis), M then empty.
int BuildFixedBasisMatrix(const OperatorType& O, const WaveFunctionType& basis, bool complex, double budget,
                          FixedBasisMatrixType* M);

// out = M in + c in, c the sum of O's constant terms, on the basis M was built on (out holds
// coefficient pages of that basis, of out's kind), M in any form (packed_matrix.h). A complex
// matrix needs complex in and out. With `dot` (real M, in and out only), also <in|out> as the rows
// are made (summed per block, the blocks' sums compensated in their order: the same at every
// thread count). 0 ok; 1 when the kinds or sizes do not fit.
int FixedBasisMatrixApply(const FixedBasisMatrixType& M, const OperatorType& O, const WaveFunctionType& in,
                          WaveFunctionType* out, double* dot = nullptr);
// As FixedBasisMatrixApply, writing the elements 1..N of out only: for functions made on the
// basis (element 0 and the slots behind N zero from the start), whose other slots nothing writes.
// A small basis then costs its size, not the size of a page.
int FixedBasisMatrixApplyRows(const FixedBasisMatrixType& M, const OperatorType& O, const WaveFunctionType& in,
                              WaveFunctionType* out);

void FreeFixedBasisMatrix(FixedBasisMatrixType* M);

// A numbering of the basis for the products: slot s = 1 .. N holds element Element[s], the
// determinants in ascending order of their bytes, and Position[e] is the slot of element e (both
// with 0 for 0). The elements of a grown basis lie in the order of their hash; in this order the
// determinants one term apart lie close together, so that a product reads the coefficients of
// neighbouring rows from the same cache lines instead of one line per matrix element.
// Element and Position are filled in parallel right after they are sized, so their allocator
// leaves new entries uninitialised: a zero-filling resize would clear them, and fault their pages
// in, on one thread.
template <class T>
struct FixedBasisUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = FixedBasisUninitializedAllocator<U>;
  };
  FixedBasisUninitializedAllocator() = default;
  template <class U>
  FixedBasisUninitializedAllocator(const FixedBasisUninitializedAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) ::new (static_cast<void*>(p)) U;
    else ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Rank: where the numbering is the sorted one of a whole space of kept occupations and was computed
// (SortedBasisRankOrder), the rank that computed it (N 0 otherwise); the matrix build then computes
// its columns from it too, so that one rank serves the numbering and the build. Whoever changes
// Element or Position clears it.
// Reversed: 0, or the number of modes when the numbering sorts the determinants by the bytes of
// their mode-reversed form (SortedBasisReversedWord: the last mode most significant); their sort
// keys (FixedBasisSortKeys) are then those of that form.
// Places: empty, or the table of SortedBasisPlacedWord when the numbering sorts the determinants by
// the bytes of their placed form (the modes in the solver's order, SolverModePlaces); their sort
// keys are then those of that form.
struct FixedBasisOrderType {
  std::vector<uint32_t, FixedBasisUninitializedAllocator<uint32_t>> Element;
  std::vector<uint32_t, FixedBasisUninitializedAllocator<uint32_t>> Position;
  SortedBasisRankType Rank;
  unsigned Reversed = 0;
  std::vector<uint64_t> Places;
};

// The sorted numbering of basis; with lastModesFirst, of the determinants' mode-reversed form
// (for determinants of at most 64 fermion modes and no bosons; others keep their own order).
// 0 ok; 1 when memory ran out (order then empty).
int FixedBasisSortedOrder(const WaveFunctionType& basis, FixedBasisOrderType* order, bool lastModesFirst = false);
// The sorted numbering of the determinants' placed form (SortedBasisPlacedWord with the table
// `places`, for determinants of at most eight bytes; others, or an empty table: their own form).
// 0 ok; 1 when memory ran out (order then empty).
int FixedBasisSortedOrderOfPlaces(const WaveFunctionType& basis, const std::vector<uint64_t>& places,
                                  FixedBasisOrderType* order);

// Whether a sorted numbering of O's determinants lists those one term of O apart nearer each
// other with the last modes most significant than with the first: a term leads from a
// determinant to one whose slot lies about as far as the members that differ only in the modes
// less significant than the most significant mode it changes, and a product gathers from the whole
// coefficient array once that distance passes the caches. Summed over the terms, the modes below
// that one in either order. (An impurity model lists its shell first and its baths and core after
// it: the many terms within the shell then stay within a few cache lines, and the hops to the
// baths reach less far.) False for an operator on more than 64 modes or with bosons.
bool FixedBasisLastModesFirstNearer(const OperatorType& O);

// As BuildFixedBasisMatrix, with rows and columns numbered by `order` (a numbering of basis):
// M then acts on functions whose slot s holds the coefficient of element order.Element[s]
// (FixedBasisReorder), through FixedBasisMatrixApply. With order.Rank the columns are computed,
// without an index of the basis. `packed` (a real matrix): M comes as
// PackFixedBasisMatrixValues(DiagonalFirst) makes it of the unpacked build where its values allow,
// without ever holding its values unpacked (each block's entries numbered into the block's distinct
// values as it is made), and the budget counts the packed bytes; unpacked (within the budget)
// where no packed form numbers them.
int BuildFixedBasisMatrixInOrder(const OperatorType& O, const WaveFunctionType& basis, bool complex, double budget,
                                 const FixedBasisOrderType& order, FixedBasisMatrixType* M, bool packed = false);

// Bytes the matrix takes, or took, with its values unpacked (a packed one's entries counted as
// built: the diagonal among them).
double FixedBasisMatrixUnpackedBytes(const FixedBasisMatrixType& M);

// The sort key of every slot of `order` (keys[s] for s = 1 .. N, keys[0] = 0): the first eight
// bytes of its determinant (of its mode-reversed form in a Reversed order, of its placed form in an
// order with Places), most significant
// first, ascending along the slots; for determinants of at most eight bytes the whole determinant.
// 0; 1 when the sizes do not fit or memory ran out.
int FixedBasisSortKeys(const WaveFunctionType& basis, const FixedBasisOrderType& order, std::vector<uint64_t>* keys);

// Rows of the real matrix of a real operator O, as BuildFixedBasisMatrixInOrder makes them, at the
// given slots of `order` only: rows[r] receives the (column slot, value) entries of the row at
// slots[r], sorted by column. For the few rows that change when a basis is extended. 0; 1 when O is
// complex or memory ran out.
int FixedBasisMatrixRowsInOrder(const OperatorType& O, const WaveFunctionType& basis,
                                const FixedBasisOrderType& order, const std::vector<uint32_t>& slots,
                                std::vector<std::vector<std::pair<uint32_t, double>>>* rows);

// Marks (reached[s] = 1, reached of N + 1 entries) the slots of `order` whose determinants a term
// of O (of non-zero ladder factor) reaches from the determinants at the slots `from`: the rows of
// O's matrix that hold an entry in one of those columns. 0; 1 when the sizes do not fit.
int FixedBasisReachedSlots(const OperatorType& O, const WaveFunctionType& basis, const FixedBasisOrderType& order,
                           const std::vector<uint32_t>& from,
                           std::vector<uint8_t, FixedBasisUninitializedAllocator<uint8_t>>* reached);

// The coefficients of f (on the basis `order` numbers) moved into that numbering (toOrder) or
// back into the basis's own, through `scratch` (N doubles, kept for the next call). 0 ok; 1 when
// the sizes do not fit or memory ran out (f unchanged).
int FixedBasisReorder(WaveFunctionType* f, const FixedBasisOrderType& order, bool toOrder,
                      std::vector<double>& scratch);

// True when every determinant O reaches from an element of basis (a term of non-zero ladder
// factor, whatever its coefficient) is an element of basis too: O then maps the span of the basis
// into itself, and its matrix on the basis is the whole of O on every function held there.
bool FixedBasisIsClosed(const OperatorType& O, const WaveFunctionType& basis);

// The elements of basis from which O leads out of it, in ascending order: a function whose
// coefficients there are zero has its image under O inside the basis. 0, or 1 when memory ran out.
int FixedBasisOpenElements(const OperatorType& O, const WaveFunctionType& basis, std::vector<uint32_t>* open);

// As FixedBasisOpenElements for the application within the restriction R, which drops the
// determinants reached that do not pass R: only a way out to a determinant that passes R opens an
// element. 0, or 1 when memory ran out or R's masks do not cover the determinants.
int FixedBasisOpenElementsWithin(const OperatorType& O, const WaveFunctionType& basis,
                                 const DeterminantRestrictionType& R, std::vector<uint32_t>* open);

// The elements of basis that do not pass R, in ascending order (none for an empty R). 0, or 1
// when memory ran out or R's masks do not cover the determinants.
int FixedBasisOutsideRestriction(const WaveFunctionType& basis, const DeterminantRestrictionType& R,
                                 std::vector<uint32_t>* outside);

// The slots of a basis of fermion determinants of at most eight bytes listed in an order of their
// bytes, computed from a determinant's bytes by an automaton over them: at step i the byte at bit
// Shift[i] of the determinant's word, read in state s (state 0 at step 0), gives
// Steps[Offset[i] + 256 s + byte], whose `below` members of the basis lie before every determinant
// continuing that way, and the state at step i + 1 (kFixedBasisNoSlot: no member continues so). A
// slot is 1 plus the sum of the `below` on the way: a few reads of small tables instead of a
// look-up in an index of the whole basis.
struct FixedBasisSlotsType {
  struct Step {
    uint32_t next;
    uint32_t below;
  };
  unsigned Bytes = 0;
  uint64_t Count = 0;  // the members numbered (the largest slot)
  std::vector<uint32_t> Offset;
  std::vector<unsigned> Shift;
  std::vector<Step> Steps;
};
inline constexpr uint32_t kFixedBasisNoSlot = 0xFFFFFFFFu;

// The slot of the determinant whose bytes are the word w (byte b in bits 8b .. 8b + 7), 0 for one
// that is not in the basis.
inline uint32_t FixedBasisSlotOf(const FixedBasisSlotsType& S, uint64_t w) {
  const FixedBasisSlotsType::Step* steps = S.Steps.data();
  uint32_t state = 0, slot = 1;
  for (unsigned i = 0; i < S.Bytes; ++i) {
    const FixedBasisSlotsType::Step& st = steps[S.Offset[i] + state * 256u + unsigned((w >> S.Shift[i]) & 0xFFu)];
    if (st.next == kFixedBasisNoSlot) return 0;
    slot += st.below;
    state = st.next;
  }
  return slot;
}

// BuildFixedBasisMatrix (complex when `complex`) and, with it, FixedBasisOpenElements of O in *open
// (FixedBasisOpenElementsWithin with a restriction `within`): from the same walk over the rows when
// O's adjoint holds the same strings that change occupations as O (a Hermitian operator with its
// terms in adjoint pairs), else by the separate search. Returns the matrix's status; *openStatus
// is 0 when *open holds the open elements, 1 when they are unknown (memory ran out, the
// restriction does not fit, or the matrix was not built; open then empty). `slots` (optional): the
// slots of basis's elements (element e at slot e), from which the columns are computed instead of
// looked up; ignored when they do not number basis so. `packed` (a real matrix): the matrix comes
// as PackFixedBasisMatrixValues (diagonal in place) makes it where its values allow, without
// ever holding its values unpacked (each block's entries numbered into the block's distinct
// values as it is made: 6 bytes an entry instead of 12 at the peak, and the budget counts those);
// unpacked where they do not.
int BuildFixedBasisMatrixWithOpenElements(const OperatorType& O, const WaveFunctionType& basis, double budget,
                                          FixedBasisMatrixType* M, std::vector<uint32_t>* open, int* openStatus,
                                          bool complex = false, const DeterminantRestrictionType* within = nullptr,
                                          const FixedBasisSlotsType* slots = nullptr, bool packed = false);
