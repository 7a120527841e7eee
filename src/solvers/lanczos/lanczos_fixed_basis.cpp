// The basis watch of the Lanczos chains and the kernels of their fixed-basis steps.
#include "solvers/lanczos/lanczos_fixed_basis.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <set>
#include <vector>

#include "host/parallel_work.h"
#include "host/progress.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace korvan::lanczos {

namespace {

namespace ek = eigensystem_detail;

// Hash heads of the union: about one per determinant, as the function grows.
constexpr unsigned kWatchLargestKeyBits = 28;

unsigned WatchKeyBits(uint32_t n, unsigned bits) {
  while (bits < kWatchLargestKeyBits && (uint64_t(1) << bits) < n) ++bits;
  return bits;
}

// Unions of at least this many determinants are renumbered in determinant order before their
// matrix is built; smaller ones keep the order they grew in.
std::atomic<uint32_t> gWatchSortFrom{uint32_t(1) << 16};

}  // namespace

uint32_t SetChainBasisSortFrom(uint32_t n) { return gWatchSortFrom.exchange(n); }

namespace {

// Runs place(e) for the elements 1 .. n of a function, on all threads when the count is worth it;
// nonzero when some element found no place. Small vectors stay on the calling thread: a region there
// costs more than the lookups.
template <class Place>
int PlaceEach(long n, const Place& place) {
  int missing = 0;
  if (!korvan::WorthParallel(double(n))) {
    for (long e = 1; e <= n; ++e) missing |= place(e);
  } else {
#pragma omp parallel for schedule(static) reduction(| : missing)
    for (long e = 1; e <= n; ++e) missing |= place(e);
  }
  return missing;
}

}  // namespace

namespace {
std::atomic<bool> gSpaceMatrixFree{false};
}  // namespace

bool SetChainSpaceMatrixFree(bool on) { return gSpaceMatrixFree.exchange(on); }

namespace {
std::atomic<uint32_t> gUnrestrictedSpaceFrom{kUnrestrictedSpaceFrom};
}  // namespace

uint32_t SetUnrestrictedChainsSpaceFrom(uint32_t n) { return gUnrestrictedSpaceFrom.exchange(n); }

uint32_t UnrestrictedChainsSpaceFrom() { return gUnrestrictedSpaceFrom.load(); }

ChainBasisWatch::ChainBasisWatch(const OperatorType& H, bool complex, double budget, unsigned arrays,
                                 const DeterminantRestrictionType* within)
    : H_(H),
      complex_(complex),
      budget_(budget < 0.0 ? DefaultFixedBasisMatrixBudget() : budget),
      arrays_(arrays < 3 ? 3 : arrays),
      within_(within != nullptr && within->N > 0 ? within : nullptr) {
  active_ = budget_ > 0.0;
}

void ChainBasisWatch::Stop() {
  active_ = false;
  WaveFunctionFree(&union_);
  FreeFixedBasisMatrix(&matrix_);
  free_ = SlotProductType();
}

void ChainBasisWatch::Reopen() {
  FreeFixedBasisMatrix(&matrix_);
  free_ = SlotProductType();
  open_.clear();
  outside_.clear();
  checked_ = false;
}

double ChainBasisWatch::Bytes() const {
  const double perDeterminant = double(union_.NWord) + 4.0 + 8.0 * (complex_ ? 2.0 : 1.0);
  return double(union_.N) * perDeterminant + double(uint64_t(1) << union_.NBitsKey) * 4.0 +
         double(FixedBasisMatrixBytes(matrix_)) + double(SlotProductBytes(free_)) +
         double(open_.size() + outside_.size()) * 4.0;
}

bool ChainBasisWatch::Affords(unsigned more) const {
  const double arrays = double(arrays_) + double(more);
  return Bytes() + arrays * double(union_.N) * 8.0 * (complex_ ? 2.0 : 1.0) <= budget_;
}

namespace {

// Links the elements `first` .. w->N (their determinants in place) into w's chains under the
// current heads, each at the end of its chain: the heads and links that appending them one by one
// in that order makes (every chain in ascending element order), on all threads, each over its
// own range of heads. With `fresh` the heads are cleared first and every element is linked (a
// new number of heads); the chains then come out ascending by prepending in descending order,
// without walking them. `hashes` holds the hash of element e at e - first under w->NBitsKey.
void LinkElements(WaveFunctionType* w, uint32_t first, bool fresh, const std::vector<uint32_t>& hashes) {
  std::vector<uint32_t>& heads = *w->KeyList.get();
  const size_t slots = heads.size();
  const uint32_t last = w->N;
  const bool parallel = korvan::WorthParallel(double(last - first + 1));
#pragma omp parallel if (parallel)
  {
    const size_t team = size_t(omp_get_num_threads()), tid = size_t(omp_get_thread_num());
    const size_t s0 = slots * tid / team, s1 = slots * (tid + 1) / team;
    if (fresh) {
      std::fill(heads.begin() + long(s0), heads.begin() + long(s1), 0u);
      for (uint32_t e = last; e >= first && e != 0; --e) {
        const uint32_t h = hashes[e - first];
        if (h < s0 || h >= s1) continue;
        WaveFunctionLink(*w, e) = heads[h];
        heads[h] = e;
      }
    } else {
      for (uint32_t e = first; e <= last; ++e) {
        const uint32_t h = hashes[e - first];
        if (h < s0 || h >= s1) continue;
        WaveFunctionLink(*w, e) = 0;
        uint32_t at = heads[h];
        if (at == 0) {
          heads[h] = e;
          continue;
        }
        while (WaveFunctionLink(*w, at) != 0) at = WaveFunctionLink(*w, at);
        WaveFunctionLink(*w, at) = e;
      }
    }
  }
}

// Appends `count` determinants det(i), i = 0 .. count - 1, none of them in w and no two alike, as
// the elements w->N + 1 .. in that order with the coefficient 1, and w's heads made 2^bits: the
// function that adding them one by one (RealWaveFunctionAddElement or the complex one with 1, 0)
// and then resetting the heads to 2^bits make, element for element and link for link, built on
// all threads. False when memory runs out (w then holds its old elements, perhaps with more pages
// or heads, and must be dropped or rebuilt).
template <class Det>
bool AppendDistinct(WaveFunctionType* w, uint32_t count, unsigned bits, const Det& det) {
  const uint32_t first = w->N + 1;
  const bool complex = w->QComplex != 0;
  const unsigned nword = w->NWord;
  // New heads, or none linked yet: every element is linked afresh.
  const bool rehash = bits != w->NBitsKey, fresh = rehash || w->N == 0;
  std::vector<uint32_t> hashes;
  try {
    hashes.resize(size_t(fresh ? w->N + count : count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (WaveFunctionGrowPagesFor(w, w->N + count, complex) != 0) return false;
  if (rehash) {
    if (bits > kWaveFunctionMaxNBitsKey || !w->KeyList.Replace(size_t(1) << bits)) return false;
    w->NBitsKey = bits;
  }
  const long n = long(count), old = long(w->N);
  const bool parallel = korvan::WorthParallel(double(n + (fresh ? old : 0)));
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(static) nowait
    for (long i = 0; i < n; ++i) {
      const uint32_t e = uint32_t(first + i);
      const uint8_t* d = det(uint32_t(i));
      WaveFunctionDetCopy(WaveFunctionDet(*w, e), d, nword);
      WaveFunctionRe(*w, e) = 1.0;
      if (complex) WaveFunctionIm(*w, e) = 0.0;
      hashes[size_t(fresh ? old + i : i)] = hash(d, nword, bits);
    }
    if (fresh) {
#pragma omp for schedule(static)
      for (long e = 1; e <= old; ++e) hashes[size_t(e - 1)] = hash(WaveFunctionDet(*w, uint32_t(e)), nword, bits);
    }
  }
  w->N += count;
  LinkElements(w, fresh ? 1 : first, fresh, hashes);
  return true;
}

}  // namespace

bool ChainBasisWatch::Start(const WaveFunctionType& v) {
  union_ = WaveFunctionType();
  union_.QComplex = complex_ ? 1 : 0;
  union_.NFermion = v.NFermion;
  union_.NBoson = v.NBoson;
  union_.NBitsKey = WatchKeyBits(v.N, v.NBitsKey < 10 ? 10 : v.NBitsKey);
  if (WaveFunctionInit(&union_) != 0) return false;
  started_ = true;
  return true;
}

// Appends v's determinants that the union lacks; false when the union would pass the budget or
// memory runs out. The count comes first (read only, in parallel): once the chain's basis has
// stopped growing, that is all an observation costs.
bool ChainBasisWatch::Grow(const WaveFunctionType& v) {
  if (v.N == 0) return true;
  const korvan::apply::BasisView view(union_);
  const long n = long(v.N);
  long absent = 0;
  // Which of v's elements the union lacks, marked by the same read-only pass that counts them.
  std::vector<uint8_t> lacks;
  try {
    lacks.assign(size_t(n) + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto mark = [&](long e) {
    const bool missing = view.Find(WaveFunctionDet(v, uint32_t(e))) == 0;
    lacks[size_t(e)] = missing ? 1 : 0;
    return missing ? 1l : 0l;
  };
  if (!korvan::WorthParallel(double(n))) {
    for (long e = 1; e <= n; ++e) absent += mark(e);
  } else {
#pragma omp parallel for schedule(static) reduction(+ : absent)
    for (long e = 1; e <= n; ++e) absent += mark(e);
  }
  if (absent == 0) return true;
  checked_ = false;
  // The union, the chain's coefficient arrays on it (and one for the union's own) and the offsets
  // of the matrix's rows.
  const double perDeterminant =
      double(union_.NWord) + 4.0 + 4.0 + double(arrays_ + 1) * 8.0 * (complex_ ? 2.0 : 1.0);
  if ((double(union_.N) + double(absent)) * perDeterminant > budget_) return false;
  if (double(union_.N) + double(absent) >= double(UINT32_MAX)) return false;
  // The hash heads for the grown union at once: inserting millions into heads sized for the union
  // as it was walked chains of thousands for every insertion. The absent determinants in v's order
  // (v's elements are distinct), appended and linked on all threads as one by one.
  const unsigned grown = WatchKeyBits(union_.N + uint32_t(absent), union_.NBitsKey);
  std::vector<uint32_t> added;
  try {
    added.reserve(size_t(absent));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t e = 1; e <= v.N; ++e)
    if (lacks[e] != 0) added.push_back(e);
  return AppendDistinct(&union_, uint32_t(added.size()), grown,
                        [&](uint32_t i) { return WaveFunctionDet(v, added[i]); });
}

// The union renumbered in the order of its determinants' bytes, on pages of its own (functions
// made on the union as it was keep theirs). A grown union lies in the order its determinants were
// reached, which scatters the columns of a row of H over the whole of a coefficient array; in
// determinant order a term maps neighbouring rows to neighbouring columns, so that a product
// with the matrix reads the coefficients from a few cache lines that the next rows read again,
// instead of one line from memory for almost every matrix element of a union that passes the
// caches. False when memory runs out (the union then as it was).
bool ChainBasisWatch::Sort() {
  if (union_.N < gWatchSortFrom.load()) return true;
  FixedBasisOrderType order;
  if (FixedBasisSortedOrder(union_, &order) != 0) return false;
  WaveFunctionType sorted;
  sorted.QComplex = union_.QComplex;
  sorted.NFermion = union_.NFermion;
  sorted.NBoson = union_.NBoson;
  sorted.NBitsKey = union_.NBitsKey;
  if (WaveFunctionInit(&sorted) != 0) return false;
  // The sorted union made as adding its determinants one by one would, on all threads.
  if (!AppendDistinct(&sorted, union_.N, sorted.NBitsKey,
                      [&](uint32_t i) { return WaveFunctionDet(union_, order.Element[i + 1]); })) {
    WaveFunctionFree(&sorted);
    return false;
  }
  WaveFunctionFree(&union_);
  union_ = std::move(sorted);
  return true;
}

bool ChainBasisWatch::Observe(const WaveFunctionType& v) {
  if (!active_) return false;
  if (!started_ && !Start(v)) {
    Stop();
    return false;
  }
  const uint32_t before = union_.N;
  if (!Grow(v)) {
    Stop();
    return false;
  }
  if (union_.N != before && (matrix_.N != 0 || free_.N != 0)) {
    // The union grew past the matrix built on it: that matrix no longer fits.
    FreeFixedBasisMatrix(&matrix_);
    free_ = SlotProductType();
    open_.clear();
    outside_.clear();
  }
  if (matrix_.N != 0 || free_.N != 0) return true;
  if (union_.N != before || checked_ || union_.N == 0) return false;
  checked_ = true;
  return Settle(true, nullptr);
}

// The union's matrix and its lists of elements, after renumbering it (`sort`); true when the
// chain may go on on it. Stops the watch where Observe gives it up. A whole space (`space`, the
// start function on it) whose matrix does not fit is left at once: its open elements are none and
// tell nothing; one whose matrix fits is cut down to the part the start function reaches.
bool ChainBasisWatch::Settle(bool sort, const WaveFunctionType* space) {
  const double begin = omp_get_wtime();
  // Seconds on large spaces with the chain's level standing still: the line says what runs.
  const korvan::progress::Scope task("matrix of H");
  if (sort && !Sort()) {
    Stop();
    return false;
  }
  // The matrix and the open elements come from one walk over the union's rows where H allows it.
  // A union mostly open is no fixed basis yet: its matrix is dropped and the watch goes on.
  int openStatus = 1;
  // A chain that reads either form takes a real H's matrix real whatever its vectors: a complex
  // matrix of real values would stream 20 bytes an element for the same sums.
  const bool complexMatrix = complex_ && !((pack_ || real_) && H_.QComplex == 0);
  // A real matrix that the chain packs comes packed from its build: on tens of millions of rows
  // its unpacked values alone would take twice the packed matrix, on top of it while packing.
  const bool packedBuild = pack_ && !complexMatrix;
  const int built = space != nullptr && gSpaceMatrixFree.load()
                        ? 1
                        : BuildFixedBasisMatrixWithOpenElements(H_, union_, budget_, &matrix_, &open_, &openStatus,
                                                                complexMatrix, within_,
                                                                slots_.Bytes != 0 && slotColumns_ ? &slots_ : nullptr,
                                                                packedBuild);
  if (built != 0 && space) {
    // The space's matrix does not fit: its products may still go without one, each row walking
    // H's terms with the space's slots for the columns, when the space, the chain's arrays and the
    // slot tables fit the budget. The space is closed under the restricted application and lies
    // within the restriction: no open element, none outside.
    FreeFixedBasisMatrix(&matrix_);
    open_.clear();
    ReturnFreedMemory();
    if (slots_.Bytes == 0 || (!complex_ && H_.QComplex != 0) || !spaceFree_) return false;
    if (BuildSlotProduct(H_, union_, &slots_, &free_) != 0) return false;
    if (!Affords(0) || (!complex_ && free_.QComplex != 0)) {
      free_ = SlotProductType();
      return false;
    }
    buildSeconds_ = omp_get_wtime() - begin;
    return true;
  }
  if (built != 0) {
    // Over the budget or out of memory: a union mostly open goes on being watched, as it would
    // not have been built; any other stops the watch.
    const int status = within_ != nullptr ? FixedBasisOpenElementsWithin(H_, union_, *within_, &open_)
                                           : FixedBasisOpenElements(H_, union_, &open_);
    if (status == 0 && open_.size() > union_.N / 4) return false;
    Stop();
    return false;
  }
  if (openStatus != 0 || (within_ != nullptr && FixedBasisOutsideRestriction(union_, *within_, &outside_) != 0)) {
    Stop();
    return false;
  }
  if (space != nullptr && open_.empty() && outside_.empty() && !Narrow(*space)) {
    Stop();
    return false;
  }
  if (open_.size() > union_.N / 4) {
    FreeFixedBasisMatrix(&matrix_);
    outside_.clear();
    return false;
  }
  // Where the values fit no packed form, or memory runs out, the matrix stays as it was built.
  if (pack_) PackFixedBasisMatrixValues(&matrix_);
  buildSeconds_ = omp_get_wtime() - begin;
  return true;
}

// The union and its matrix (packed or not) cut down to the elements that the matrix's entries of non-zero
// value reach from v's: a whole space of kept numbers often falls into sectors of a symmetry (the
// dipole-allowed ones of a spectrum), whose couplings are sums of terms that cancel exactly, and
// the chain's functions stay zero outside the start function's sector, whose rows every product
// would stream for nothing. The elements keep their order. Nothing changes when the reached part is
// most of the union, or when an entry of non-zero value leads from outside into it (H not
// Hermitian); false when memory ran out on the way (the matrix then freed).
bool ChainBasisWatch::Narrow(const WaveFunctionType& v) {
  const uint32_t n = matrix_.N;
  if (n != union_.N || n < gWatchSortFrom.load()) return true;
  const bool complex = matrix_.QComplex != 0;
  // A packed matrix (built packed) holds each entry's value as a number into its table, or the
  // mark of a diagonal kept apart; its column words hold the number above the column when narrow.
  const bool packed = FixedBasisMatrixPacked(matrix_);
  const bool narrowPacked = FixedBasisMatrixNarrow(matrix_);
  const uint32_t mask = FixedBasisColumnMask(matrix_);
  const unsigned shift = matrix_.ColumnBits;
  const uint32_t mark = narrowPacked ? uint32_t(complex ? matrix_.ComplexTable.size() : matrix_.Table.size())
                                     : uint32_t(kFixedBasisDiagonalIndex);
  const bool apart = matrix_.DiagonalPlace != FixedBasisDiagonal::Among;
  const auto columnOf = [&](const FixedBasisMatrixBlockType& B, uint32_t k) { return B.Column[k] & mask; };
  const auto nonzero = [&](const FixedBasisMatrixBlockType& B, uint32_t k) {
    if (!packed) return complex ? (B.Value[k].re != 0.0 || B.Value[k].im != 0.0) : B.ValueRe[k] != 0.0;
    const uint32_t i = narrowPacked ? B.Column[k] >> shift : uint32_t(B.Index[k]);
    // A diagonal entry leads nowhere new: its row is reached already.
    if (apart && i == mark) return false;
    return complex ? (matrix_.ComplexTable[i].re != 0.0 || matrix_.ComplexTable[i].im != 0.0) : matrix_.Table[i] != 0.0;
  };
  std::vector<uint32_t> blockOf, queue;
  std::vector<uint8_t> kept;
  uint64_t reachedCount = 0;
  try {
    blockOf.resize(size_t(n) + 1, 0);
    kept.assign(size_t(n) + 1, 0);
    for (uint32_t k = 0; k < matrix_.Blocks.size(); ++k) {
      const FixedBasisMatrixBlockType& B = matrix_.Blocks[k];
      for (uint32_t r = 0; r + 1 < B.RowStart.size(); ++r) blockOf[B.First + r] = k;
    }
    const korvan::apply::BasisView view(union_);
    for (uint32_t e = 1; e <= v.N; ++e) {
      const uint32_t j = view.Find(WaveFunctionDet(v, e));
      if (j == 0) return true;
      if (kept[j] == 0) {
        kept[j] = 1;
        queue.push_back(j);
      }
    }
    // Breadth first, each front on all threads: an element is claimed by the thread that marks it.
    std::vector<uint32_t> front = queue, ahead;
    uint64_t reached = queue.size();
    int failed = 0;
    // Past 90 % nothing is cut: the search stops there.
    while (!front.empty() && failed == 0 && double(reached) <= 0.9 * double(n)) {
      ahead.clear();
      const long size = long(front.size());
#pragma omp parallel if (korvan::WorthParallel(double(size) * 16.0))
      {
        // An exception may not leave a worksharing loop or a critical section (the program would
        // stop, or the other threads wait on the lock for ever): each catches its own.
        std::vector<uint32_t> mine;
        bool shortOfMemory = false;
#pragma omp for schedule(dynamic, 256) nowait
        for (long q = 0; q < size; ++q) {
          if (shortOfMemory) continue;
          const uint32_t el = front[size_t(q)];
          const FixedBasisMatrixBlockType& B = matrix_.Blocks[blockOf[el]];
          const uint32_t r = el - B.First;
          try {
            for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
              const uint32_t c = columnOf(B, k);
              if (__atomic_load_n(&kept[c], __ATOMIC_RELAXED) == 0 && nonzero(B, k) &&
                  __atomic_exchange_n(&kept[c], uint8_t(1), __ATOMIC_RELAXED) == 0)
                mine.push_back(c);
            }
          } catch (const std::bad_alloc&) {
            shortOfMemory = true;
          }
        }
#pragma omp critical(ChainBasisWatchNarrow)
        {
          try {
            if (!shortOfMemory) ahead.insert(ahead.end(), mine.begin(), mine.end());
          } catch (const std::bad_alloc&) {
            shortOfMemory = true;
          }
        }
        if (shortOfMemory) {
#pragma omp atomic write
          failed = 1;
        }
      }
      reached += ahead.size();
      front.swap(ahead);
    }
    if (failed != 0) return true;
    std::vector<uint32_t>().swap(front);
    std::vector<uint32_t>().swap(ahead);
    reachedCount = reached;
  } catch (const std::bad_alloc&) {
    return true;
  }
  const uint32_t count = uint32_t(reachedCount);
  if (double(count) > 0.9 * double(n)) return true;
  std::vector<uint32_t>().swap(queue);
  // No entry of non-zero value from a reached column into a row left out.
  long into = 0;
  const long blocks = long(matrix_.Blocks.size());
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : into)
  for (long b = 0; b < blocks; ++b) {
    const FixedBasisMatrixBlockType& B = matrix_.Blocks[size_t(b)];
    for (uint32_t r = 0; r + 1 < B.RowStart.size(); ++r)
      for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k)
        if ((kept[B.First + r] != 0) != (kept[columnOf(B, k)] != 0) && nonzero(B, k)) ++into;
  }
  if (into != 0) return true;
  // The new numbers, the union of the reached elements, and each block's reached rows with their
  // entries into reached columns (those into the others are exact zeros), a block at a time so
  // that the old blocks go as the new ones come.
  WaveFunctionType part;
  std::vector<uint32_t>& number = blockOf;  // reused: element -> its number in the part
  try {
    uint32_t next = 0;
    for (uint32_t e = 1; e <= n; ++e) number[e] = kept[e] ? ++next : 0;
    part.QComplex = union_.QComplex;
    part.NFermion = union_.NFermion;
    part.NBoson = union_.NBoson;
    part.NBitsKey = WatchKeyBits(count, 10);
    if (WaveFunctionInit(&part) != 0 || WaveFunctionGrowPagesFor(&part, count, union_.QComplex != 0) != 0) {
      WaveFunctionFree(&part);
      return true;
    }
    for (uint32_t e = 1; e <= n; ++e) {
      if (kept[e] == 0) continue;
      const uint8_t* det = WaveFunctionDet(union_, e);
      const int status = union_.QComplex ? ComplexWaveFunctionAddElement(&part, det, 1.0, 0.0)
                                  : RealWaveFunctionAddElement(&part, det, 1.0);
      if (status != 0) {
        WaveFunctionFree(&part);
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    WaveFunctionFree(&part);
    return true;
  }
  FixedBasisMatrixType cut;
  cut.N = count;
  cut.QComplex = matrix_.QComplex;
  bool fits = true;
  try {
    // A packed matrix keeps its table, its form and its column width (the part needs no more).
    cut.Table = matrix_.Table;
    cut.ComplexTable = matrix_.ComplexTable;
    cut.ColumnBits = matrix_.ColumnBits;
    cut.DiagonalPlace = matrix_.DiagonalPlace;
    const bool diagonalApart = packed && apart;
    for (FixedBasisMatrixBlockType& B : matrix_.Blocks) {
      FixedBasisMatrixBlockType C;
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      for (uint32_t r = 0; r < rows; ++r) {
        if (kept[B.First + r] == 0) continue;
        if (C.RowStart.empty()) {
          C.First = number[B.First + r];
          C.RowStart.push_back(0);
        }
        if (diagonalApart) {
          if (complex) C.ComplexDiagonal.push_back(B.ComplexDiagonal[r]);
          else C.Diagonal.push_back(B.Diagonal[r]);
        }
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) {
          const uint32_t c = columnOf(B, k);
          if (kept[c] == 0) continue;
          C.Column.push_back((B.Column[k] & ~mask) | number[c]);
          if (packed) {
            if (!narrowPacked) C.Index.push_back(B.Index[k]);
          } else if (complex) {
            C.Value.push_back(B.Value[k]);
          } else {
            C.ValueRe.push_back(B.ValueRe[k]);
          }
        }
        C.RowStart.push_back(uint32_t(C.Column.size()));
      }
      B = FixedBasisMatrixBlockType();
      if (C.RowStart.empty()) continue;
      cut.NNonZero += C.Column.size();
      if (cut.DiagonalPlace == FixedBasisDiagonal::First) {
        for (const double d : C.Diagonal) cut.NNonZero += d != 0.0 ? 1 : 0;
        for (const Complex16& d : C.ComplexDiagonal) cut.NNonZero += d.re != 0.0 || d.im != 0.0 ? 1 : 0;
      }
      cut.Blocks.push_back(std::move(C));
    }
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  FreeFixedBasisMatrix(&matrix_);
  if (!fits) {
    FreeFixedBasisMatrix(&cut);
    WaveFunctionFree(&part);
    return false;
  }
  matrix_ = std::move(cut);
  WaveFunctionFree(&union_);
  union_ = std::move(part);
  ReturnFreedMemory();
  return true;
}

void ChainBasisWatch::Abandon() {
  slots_ = FixedBasisSlotsType();
  free_ = SlotProductType();
  WaveFunctionFree(&union_);
  FreeFixedBasisMatrix(&matrix_);
  open_.clear();
  outside_.clear();
  started_ = false;
  checked_ = false;
  active_ = budget_ > 0.0;
}

bool ChainBasisWatch::StartOnSpace(const WaveFunctionType& v, uint32_t levels, bool nearer, uint32_t fewest) {
  if (!active_ || started_ || v.N == 0 || (within_ == nullptr && fewest == UINT32_MAX)) return false;
  const DeterminantRestrictionType none;
  // The union, the chain's arrays on it (and one for the union's own) and the offsets of the
  // matrix's rows, as Grow counts them; the matrix itself is held to the budget by its build.
  const double perDeterminant =
      double(v.NWord) + 4.0 + 4.0 + double(arrays_ + 1) * 8.0 * (complex_ ? 2.0 : 1.0);
  const double byChain = kSpaceStartFactor * double(levels) * std::max(double(v.N), 4096.0);
  const double largest = std::min({budget_ / perDeterminant, byChain, double(UINT32_MAX - 1)});
  if (!(largest >= 1.0)) return false;
  const double begin = omp_get_wtime();
  std::vector<uint64_t> words;
  int status = 3;
  try {
    // A second on large spaces, before the chain's first level.
    const korvan::progress::Scope task("space of the chain");
    status = KeptSpaceWithin(H_, v, within_ != nullptr ? *within_ : none, uint64_t(largest), &words, nullptr, &slots_,
                             nearer && FixedBasisLastModesFirstNearer(H_));
  } catch (const std::bad_alloc&) {
    status = 3;
  }
  if (status != 0 || (within_ == nullptr && words.size() < fewest)) {
    slots_ = FixedBasisSlotsType();
    return false;
  }
  if (!Start(v)) {
    Abandon();
    return false;
  }
  const uint32_t n = uint32_t(words.size());
  spaceCount_ = n;
  // Heads for the space's size, not for the start function's (whose table may be far larger): the
  // budget counts them.
  const unsigned bits = WatchKeyBits(n, 10);
  if ((bits != union_.NBitsKey && WaveFunctionResetKeylist(&union_, bits) != 0) ||
      WaveFunctionGrowPagesFor(&union_, n, union_.QComplex != 0) != 0) {
    Abandon();
    return false;
  }
  // The union filled slot by slot on all threads (its determinants are distinct), then its chains.
  const unsigned nw = v.NWord;
  const bool complexUnion = union_.QComplex != 0;
#pragma omp parallel for if (korvan::WorthParallel(double(n))) schedule(static)
  for (long k = 0; k < long(n); ++k) {
    const uint32_t e = uint32_t(k) + 1;
    std::memcpy(WaveFunctionDet(union_, e), &words[size_t(k)], nw);
    WaveFunctionRe(union_, e) = 1.0;
    if (complexUnion) WaveFunctionIm(union_, e) = 0.0;
  }
  union_.N = n;
  WaveFunctionRebuildChains(union_);
  std::vector<uint64_t>().swap(words);
  const double made = omp_get_wtime() - begin;
  // The space is in determinant order already, and closed under the restricted application: no
  // open element, none outside the restriction. (A chain that grows into it mostly reaches all
  // of it: its determinants lie a few hoppings apart, those far from the start function with
  // small coefficients that the truncation removes level by level.)
  checked_ = true;
  // A space in the order of a grown union has its matrix built as a grown union's is: the rows'
  // terms then add up in the same order, and the chain's numbers are those of the grown union.
  slotColumns_ = nearer;
  // Without a restriction a point symmetry may keep the chain on a part of the space that its
  // growing union would find with a stored matrix: from the default size on, a space whose matrix
  // does not fit is left to that union instead of products without a matrix over all of it.
  spaceFree_ = within_ != nullptr || fewest < kUnrestrictedSpaceFrom;
  const bool settled = Settle(false, &v);
  slotColumns_ = true;
  spaceFree_ = true;
  slots_ = FixedBasisSlotsType();
  if (!settled || !open_.empty() || !outside_.empty()) {
    Abandon();
    return false;
  }
  buildSeconds_ += made;
  return true;
}

int ChainBasisWatch::Product(const WaveFunctionType& x, WaveFunctionType* y) const {
  // The chain's functions are made on the union (Zero, Place): only their elements 1..N change.
  if (free_.N != 0) {
    if (SlotProductApply(free_, H_, union_, x, y) != 0) return 1;
  } else if (FixedBasisMatrixApplyRows(matrix_, H_, x, y) != 0) {
    return 1;
  }
  for (const uint32_t e : outside_) {
    WaveFunctionRe(*y, e) = 0.0;
    if (y->QComplex) WaveFunctionIm(*y, e) = 0.0;
  }
  return 0;
}

bool ChainBasisWatch::Expectation(const WaveFunctionType& x, double* value) const {
  WaveFunctionType hx;
  if (!Zero(&hx)) return false;
  const bool fits = (free_.N != 0 ? SlotProductApply(free_, H_, union_, x, &hx)
                                    : FixedBasisMatrixApply(matrix_, H_, x, &hx)) == 0;
  if (fits) *value = FixedOverlap(x, hx);
  WaveFunctionFree(&hx);
  return fits;
}

bool ChainBasisWatch::Leaves(const WaveFunctionType& x) const {
  for (const uint32_t e : open_) {
    if (WaveFunctionRe(x, e) != 0.0) return true;
    if (x.QComplex && WaveFunctionIm(x, e) != 0.0) return true;
  }
  return false;
}

bool ChainBasisWatch::Exits(const WaveFunctionType& x, std::vector<double>* re, std::vector<double>* im) const {
  re->clear();
  im->clear();
  WaveFunctionType part;
  part.QComplex = x.QComplex;
  part.NFermion = union_.NFermion;
  part.NBoson = union_.NBoson;
  part.NBitsKey = 10;
  if (WaveFunctionInit(&part) != 0) return false;
  bool fits = true;
  for (const uint32_t o : open_) {
    const double r = WaveFunctionRe(x, o);
    const double i = x.QComplex ? WaveFunctionIm(x, o) : 0.0;
    if (r == 0.0 && i == 0.0) continue;
    const uint8_t* det = WaveFunctionDet(union_, o);
    const int status =
        x.QComplex ? ComplexWaveFunctionAddElement(&part, det, r, i) : RealWaveFunctionAddElement(&part, det, r);
    if (status != 0) fits = false;
  }
  WaveFunctionType y;
  if (fits && part.N > 0) {
    fits = (within_ != nullptr ? OperatorPsiRestricted(H_, part, &y, *within_) : OperatorPsi(H_, part, &y)) == 0;
    const korvan::apply::BasisView view(union_);
    try {
      for (uint32_t e = 1; fits && e <= y.N; ++e) {
        if (view.Find(WaveFunctionDet(y, e)) != 0) continue;
        re->push_back(WaveFunctionRe(y, e));
        im->push_back(y.QComplex ? WaveFunctionIm(y, e) : 0.0);
      }
    } catch (const std::bad_alloc&) {
      fits = false;
    }
  }
  WaveFunctionFree(&y);
  WaveFunctionFree(&part);
  return fits;
}

bool ChainBasisWatch::Release(const WaveFunctionType& x, WaveFunctionType* out) const {
  *out = WaveFunctionType();
  out->QComplex = x.QComplex;
  out->NFermion = union_.NFermion;
  out->NBoson = union_.NBoson;
  out->NBitsKey = union_.NBitsKey;
  if (WaveFunctionInit(out) != 0) return false;
  for (uint32_t e = 1; e <= x.N; ++e) {
    const double re = WaveFunctionRe(x, e);
    const double im = x.QComplex ? WaveFunctionIm(x, e) : 0.0;
    if (re == 0.0 && im == 0.0) continue;
    const uint8_t* det = WaveFunctionDet(union_, e);
    const int status = x.QComplex ? ComplexWaveFunctionAddElement(out, det, re, im)
                                  : RealWaveFunctionAddElement(out, det, re);
    if (status != 0) {
      WaveFunctionFree(out);
      return false;
    }
  }
  return true;
}

bool ChainBasisWatch::Zero(WaveFunctionType* out) const {
  // The union keeps the kind it was made with; the functions on it are of the chain's kind.
  WaveFunctionType shape = union_;
  shape.QComplex = complex_ ? 1 : 0;
  return WaveFunctionInitCopyBasis(out, shape) == 0;
}

bool ChainBasisWatch::ServeKind(bool complex) {
  if (complex == complex_) return true;
  if (!pack_ || H_.QComplex != 0 || matrix_.N == 0 || matrix_.QComplex != 0) return false;
  complex_ = complex;
  return true;
}

bool ChainBasisWatch::ZeroOver(WaveFunctionType* out) const {
  const bool fits = out->N == union_.N && out->NBlok == union_.NBlok && (out->QComplex != 0) == complex_ &&
                    out->ValueRe && (!complex_ || out->ValueIm) && out->Determinant && union_.Determinant &&
                    out->Determinant.get() == union_.Determinant.get();
  if (!fits) {
    WaveFunctionFree(out);
    return Zero(out);
  }
  // Only the elements 0 .. N are ever written on a function of the union (the slots behind N stay
  // zero from its making).
  for (uint32_t e = 0; e <= union_.N; ++e) {
    WaveFunctionRe(*out, e) = 0.0;
    if (complex_) WaveFunctionIm(*out, e) = 0.0;
  }
  return true;
}

bool ChainBasisWatch::Place(const WaveFunctionType& v, WaveFunctionType* out) const {
  if (!Zero(out)) return false;
  return Fill(v, out);
}

bool ChainBasisWatch::PlaceOver(const WaveFunctionType& v, WaveFunctionType* out) const {
  if (!ZeroOver(out)) return false;
  return Fill(v, out);
}

bool ChainBasisWatch::Fill(const WaveFunctionType& v, WaveFunctionType* out) const {
  const korvan::apply::BasisView view(union_);
  const long n = long(v.N);
  const bool complexIn = v.QComplex != 0;
  const auto place = [&](long e) -> int {
    const uint32_t j = view.Find(WaveFunctionDet(v, uint32_t(e)));
    if (j == 0) return 1;
    WaveFunctionRe(*out, j) = WaveFunctionRe(v, uint32_t(e));
    if (complex_) WaveFunctionIm(*out, j) = complexIn ? WaveFunctionIm(v, uint32_t(e)) : 0.0;
    return 0;
  };
  const int missing = PlaceEach(n, place);
  if (missing != 0 || (complexIn && !complex_)) {
    WaveFunctionFree(out);
    return false;
  }
  return true;
}

bool ChainBasisWatch::PlaceScaled(const WaveFunctionType& v, double x, double t, WaveFunctionType* out) const {
  if (complex_ || v.QComplex != 0 || !Zero(out)) return false;
  const korvan::apply::BasisView view(union_);
  const long n = long(v.N);
  const auto place = [&](long e) -> int {
    const double u = WaveFunctionRe(v, uint32_t(e)) * x;
    if (!(u > t || -u > t)) return 0;
    const uint32_t j = view.Find(WaveFunctionDet(v, uint32_t(e)));
    if (j == 0) return 1;
    WaveFunctionRe(*out, j) = u;
    return 0;
  };
  const int missing = PlaceEach(n, place);
  if (missing != 0) {
    WaveFunctionFree(out);
    return false;
  }
  return true;
}

namespace {

// The determinant's bytes as one word, byte b in bits 8b .. 8b + 7 (x86-64 is little-endian).
inline uint64_t SpaceWord(const uint8_t* d, unsigned nw) {
  uint64_t w = 0;
  std::memcpy(&w, d, nw);
  return w;
}

// The word bit of fermion mode m: bit 7 - m % 8 of byte m / 8.
inline uint64_t SpaceModeBit(unsigned m) { return uint64_t(0x80u >> (m & 7)) << (8 * (m >> 3)); }

// Entries of the lattice's reductions stay below this; beyond it the invariants are not sought
// (the changes of physical operators are small vectors whose reductions stay small).
constexpr int64_t kLatticeLargest = int64_t(1) << 40;

inline bool LatticeFits(__int128 x) { return x > -__int128(kLatticeLargest) && x < __int128(kLatticeLargest); }

// g = gcd(a, b) > 0 with a x + b y = g (a, b not both zero).
int64_t ExtendedGcd(int64_t a, int64_t b, int64_t* x, int64_t* y) {
  int64_t r0 = a, r1 = b, x0 = 1, x1 = 0, y0 = 0, y1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    r0 -= q * r1;
    std::swap(r0, r1);
    x0 -= q * x1;
    std::swap(x0, x1);
    y0 -= q * y1;
    std::swap(y0, y1);
  }
  if (r0 < 0) {
    r0 = -r0;
    x0 = -x0;
    y0 = -y0;
  }
  *x = x0;
  *y = y0;
  return r0;
}

// Adds r to the lattice spanned by the echelon rows (rows[p]: the row whose first entry not zero
// is at p, empty for none), by unimodular steps on pairs of rows, so that the rows span the old
// lattice and r. False when an entry passes the bound.
bool LatticeInsert(std::vector<std::vector<int64_t>>& rows, std::vector<int64_t> r) {
  const size_t n = r.size();
  for (size_t p = 0; p < n; ++p) {
    if (r[p] == 0) continue;
    std::vector<int64_t>& b = rows[p];
    if (b.empty()) {
      if (r[p] < 0)
        for (int64_t& x : r) x = -x;
      b = std::move(r);
      return true;
    }
    if (r[p] % b[p] == 0) {
      const int64_t q = r[p] / b[p];
      for (size_t k = p; k < n; ++k) {
        const __int128 x = __int128(r[k]) - __int128(q) * b[k];
        if (!LatticeFits(x)) return false;
        r[k] = int64_t(x);
      }
      continue;
    }
    int64_t x, y;
    const int64_t g = ExtendedGcd(b[p], r[p], &x, &y);
    const int64_t bp = b[p] / g, rp = r[p] / g;
    for (size_t k = p; k < n; ++k) {
      const __int128 nb = __int128(x) * b[k] + __int128(y) * r[k];
      const __int128 nr = __int128(bp) * r[k] - __int128(rp) * b[k];
      if (!LatticeFits(nb) || !LatticeFits(nr)) return false;
      b[k] = int64_t(nb);
      r[k] = int64_t(nr);
    }
  }
  return true;
}

// a -= q b on the entries from `from`; false past the bound.
bool LatticeSubtract(std::vector<int64_t>& a, int64_t q, const std::vector<int64_t>& b, size_t from = 0) {
  for (size_t k = from; k < a.size(); ++k) {
    const __int128 x = __int128(a[k]) - __int128(q) * b[k];
    if (!LatticeFits(x)) return false;
    a[k] = int64_t(x);
  }
  return true;
}

int64_t WeightSize(const std::vector<int64_t>& w) {
  int64_t s = 0;
  for (const int64_t x : w) s += x < 0 ? -x : x;
  return s;
}

}  // namespace

bool OperatorInvariants(const OperatorType& H, std::vector<std::vector<int64_t>>* weights,
                        std::vector<int64_t>* moduli) {
  weights->clear();
  moduli->clear();
  const unsigned nf = H.NFermion;
  if (H.NBoson != 0 || nf == 0) return false;
  // The distinct changes of the occupation vector, each added to the lattice once.
  std::vector<std::vector<int64_t>> rows(nf);
  std::set<std::vector<int8_t>> seen;
  std::vector<int8_t> d(nf, 0);
  std::vector<int64_t> change(nf);
  bool fits = true;
  korvan::apply::ForEachTerm<korvan::apply::OpKind::M>(H, [&](const korvan::apply::Term& t) {
    for (unsigned i = 0; i < t.length; ++i) {
      const unsigned mode = t.codes[i] & 0x7FFFu;
      if (mode >= nf) {
        fits = false;
        return false;
      }
    }
    bool moves = false;
    for (unsigned i = 0; i < t.length; ++i) d[t.codes[i] & 0x7FFFu] += (t.codes[i] & 0x8000u) ? 1 : -1;
    for (unsigned i = 0; i < t.length; ++i) moves = moves || d[t.codes[i] & 0x7FFFu] != 0;
    if (moves && seen.insert(d).second) {
      for (unsigned m = 0; m < nf; ++m) change[m] = d[m];
      fits = LatticeInsert(rows, change);
    }
    for (unsigned i = 0; i < t.length; ++i) d[t.codes[i] & 0x7FFFu] = 0;
    return fits;
  });
  if (!fits) return false;
  // A diagonal form P A Q = D of the lattice's rows A by row and column steps (P, Q unimodular,
  // Q kept): the lattice in the coordinates y = n Q is that of D's rows, so y_t is kept modulo
  // D_tt for the rows and exactly beyond them; Q's columns are the weights.
  std::vector<std::vector<int64_t>> A;
  for (std::vector<int64_t>& r : rows)
    if (!r.empty()) A.push_back(std::move(r));
  std::vector<std::vector<int64_t>> Q(nf, std::vector<int64_t>(nf, 0));
  for (unsigned m = 0; m < nf; ++m) Q[m][m] = 1;
  const auto swapColumns = [&](size_t a, size_t b) {
    if (a == b) return;
    for (auto& r : A) std::swap(r[a], r[b]);
    for (auto& r : Q) std::swap(r[a], r[b]);
  };
  // Column a -= q column b, in A and Q.
  const auto subtractColumn = [&](size_t a, int64_t q, size_t b) {
    for (auto* M : {&A, &Q})
      for (auto& r : *M) {
        const __int128 x = __int128(r[a]) - __int128(q) * r[b];
        if (!LatticeFits(x)) return false;
        r[a] = int64_t(x);
      }
    return true;
  };
  size_t rank = 0;
  for (size_t t = 0; t < A.size() && t < nf; ++t) {
    for (;;) {
      size_t pi = A.size(), pj = nf;
      int64_t least = 0;
      for (size_t i = t; i < A.size(); ++i)
        for (size_t j = t; j < nf; ++j) {
          const int64_t a = A[i][j] < 0 ? -A[i][j] : A[i][j];
          if (a != 0 && (least == 0 || a < least)) {
            least = a;
            pi = i;
            pj = j;
          }
        }
      if (least == 0) break;
      std::swap(A[t], A[pi]);
      swapColumns(t, pj);
      bool clear = true;
      for (size_t i = t + 1; i < A.size(); ++i) {
        const int64_t q = A[i][t] / A[t][t];
        if (q != 0 && !LatticeSubtract(A[i], q, A[t], t)) return false;
        clear = clear && A[i][t] == 0;
      }
      for (size_t j = t + 1; j < nf; ++j) {
        const int64_t q = A[t][j] / A[t][t];
        if (q != 0 && !subtractColumn(j, q, t)) return false;
        clear = clear && A[t][j] == 0;
      }
      if (clear) {
        rank = t + 1;
        break;
      }
    }
    if (rank != t + 1) break;
  }
  std::vector<std::vector<int64_t>> exact;
  for (size_t t = 0; t < nf; ++t) {
    std::vector<int64_t> w(nf);
    for (unsigned m = 0; m < nf; ++m) w[m] = Q[m][t];
    if (t >= rank) {
      exact.push_back(std::move(w));
      continue;
    }
    const int64_t modulus = A[t][t] < 0 ? -A[t][t] : A[t][t];
    if (modulus == 1) continue;
    for (int64_t& x : w) x = ((x % modulus) + modulus) % modulus;
    weights->push_back(std::move(w));
    moduli->push_back(modulus);
  }
  // The exact weights made short by adding and subtracting one another (steps that keep the
  // lattice they span): the counting automaton bounds each partial sum by the signs of the rest.
  for (bool shorter = true; shorter;) {
    shorter = false;
    for (size_t i = 0; i < exact.size(); ++i)
      for (size_t j = 0; j < exact.size(); ++j) {
        if (i == j) continue;
        for (const int64_t sign : {int64_t(1), int64_t(-1)}) {
          std::vector<int64_t> w = exact[i];
          if (!LatticeSubtract(w, sign, exact[j])) return false;
          if (WeightSize(w) < WeightSize(exact[i])) {
            exact[i] = std::move(w);
            shorter = true;
          }
        }
      }
  }
  for (std::vector<int64_t>& w : exact) {
    const auto first = std::find_if(w.begin(), w.end(), [](int64_t x) { return x != 0; });
    if (first != w.end() && *first < 0)
      for (int64_t& x : w) x = -x;
    weights->push_back(std::move(w));
    moduli->push_back(0);
  }
  return true;
}

namespace {

// The counts of a word in the restriction's groups, 7 bits a group.
inline uint64_t SpaceCounts(uint64_t w, const std::vector<uint64_t>& groups) {
  uint64_t key = 0;
  for (size_t g = 0; g < groups.size(); ++g) key |= uint64_t(__builtin_popcountll(w & groups[g])) << (7 * g);
  return key;
}

// Classes (values of the invariants) a start function may span.
constexpr size_t kSpaceLargestSectors = 64;
// Steps of the counting automaton beyond which the space is not counted (8 bytes each).
constexpr size_t kSpaceLargestSteps = size_t(1) << 22;

// The states of the automaton at one byte: the partial values of the invariants (the modular ones
// reduced), then the numbers of electrons so far in each of R's groups.
struct SpaceLayer {
  std::vector<std::vector<int64_t>> states;
  std::map<std::vector<int64_t>, uint32_t> ids;
  uint32_t Id(const std::vector<int64_t>& c) {
    const auto at = ids.find(c);
    if (at != ids.end()) return at->second;
    const uint32_t id = uint32_t(states.size());
    ids.emplace(c, id);
    states.push_back(c);
    return id;
  }
};

}  // namespace

int KeptSpaceWithin(const OperatorType& H, const WaveFunctionType& v, const DeterminantRestrictionType& R,
                    uint64_t limit, std::vector<uint64_t>* words, uint64_t* count, FixedBasisSlotsType* slots,
                    bool lastModeFirst) {
  if (words != nullptr) words->clear();
  if (count != nullptr) *count = 0;
  if (slots != nullptr) *slots = FixedBasisSlotsType();
  const unsigned nf = H.NFermion;
  if (nf == 0 || nf > 64 || H.NBoson != 0 || v.NBoson != 0 || v.NFermion != nf || v.N == 0 || !v.Determinant ||
      v.NWord != (nf + 7) / 8)
    return 1;
  const unsigned nw = v.NWord;
  if (R.N > 9 || R.NBoson != 0 || (R.N > 0 && !korvan::apply::RestrictionFits(R, nw))) return 1;
  // Slots are 32-bit numbers.
  limit = std::min<uint64_t>(limit, UINT32_MAX - 1);
  std::vector<uint64_t> groups(R.N, 0);
  for (uint32_t g = 0; g < R.N; ++g)
    for (unsigned b = 0; b < nw && b < R.Mask[g].size(); ++b) groups[g] |= uint64_t(R.Mask[g][b]) << (8 * b);
  std::vector<std::vector<int64_t>> weights;
  std::vector<int64_t> moduli;
  if (!OperatorInvariants(H, &weights, &moduli)) return 1;
  const size_t P = weights.size(), G = groups.size();
  // Partial sums stay far inside 64 bits: 64 modes of weights below 2^40.
  const auto reduce = [&](size_t q, int64_t x) {
    return moduli[q] == 0 ? x : ((x % moduli[q]) + moduli[q]) % moduli[q];
  };
  const auto within = [&](uint64_t key) {
    for (uint32_t g = 0; g < R.N; ++g) {
      const uint32_t c = uint32_t((key >> (7 * g)) & 0x7Fu);
      if (c < R.MinOcc[g] || c > R.MaxOcc[g]) return false;
    }
    return true;
  };
  // Every determinant of v within R, and the classes it spans (the values of the invariants),
  // which H keeps apart: the space is the union of each class's determinants within R.
  std::vector<std::vector<int64_t>> sectors;
  {
    // `last` empty stands for no determinant yet only while there are invariants: an operator
    // that keeps nothing still has its one class.
    std::vector<int64_t> numbers(P), last;
    bool any = false;
    for (uint32_t e = 1; e <= v.N; ++e) {
      const uint64_t d = SpaceWord(WaveFunctionDet(v, e), nw);
      if (!within(SpaceCounts(d, groups))) return 1;
      for (size_t q = 0; q < P; ++q) {
        int64_t x = 0;
        for (unsigned m = 0; m < nf; ++m)
          if (d & SpaceModeBit(m)) x += weights[q][m];
        numbers[q] = reduce(q, x);
      }
      if (any && numbers == last) continue;
      any = true;
      last = numbers;
      if (std::find(sectors.begin(), sectors.end(), numbers) != sectors.end()) continue;
      if (sectors.size() >= kSpaceLargestSectors) return 1;
      sectors.push_back(numbers);
    }
  }
  // Each mode's groups.
  std::vector<uint32_t> groupsOf(nf, 0);
  for (unsigned m = 0; m < nf; ++m)
    for (size_t g = 0; g < G; ++g)
      if (groups[g] & SpaceModeBit(m)) groupsOf[m] |= uint32_t(1) << g;
  // The automaton reads byte at[i] at its step i; the values of a byte in the order of `value`
  // (with lastModeFirst: its bits reversed, its last mode most significant).
  std::vector<unsigned> at(nw);
  for (unsigned i = 0; i < nw; ++i) at[i] = lastModeFirst ? nw - 1 - i : i;
  unsigned value[256];
  for (unsigned r = 0; r < 256; ++r) {
    unsigned b = r;
    if (lastModeFirst) {
      b = 0;
      for (unsigned k = 0; k < 8; ++k) b |= ((r >> k) & 1u) << (7 - k);
    }
    value[r] = b;
  }
  // Over the modes of byte at[i] or after: the least and the largest sum of each exact weight
  // (its negative and its positive entries), and how many modes of each group lie there.
  std::vector<std::vector<int64_t>> lowest(nw + 1, std::vector<int64_t>(P, 0)),
      highest(nw + 1, std::vector<int64_t>(P, 0));
  std::vector<std::vector<unsigned>> rest(nw + 1, std::vector<unsigned>(G, 0));
  for (unsigned i = nw; i-- > 0;) {
    lowest[i] = lowest[i + 1];
    highest[i] = highest[i + 1];
    rest[i] = rest[i + 1];
    for (unsigned m = 8 * at[i]; m < 8 * at[i] + 8 && m < nf; ++m) {
      for (size_t q = 0; q < P; ++q) {
        if (weights[q][m] < 0) lowest[i][q] += weights[q][m];
        else highest[i][q] += weights[q][m];
      }
      for (size_t g = 0; g < G; ++g)
        if (groupsOf[m] >> g & 1u) ++rest[i][g];
    }
  }
  // Whether the values c after the bytes before i can still end in the space: the groups' numbers
  // within R's bounds, and the invariants those of one of v's classes (the modular ones at the end).
  const auto alive = [&](unsigned i, const std::vector<int64_t>& c) {
    for (size_t g = 0; g < G; ++g)
      if (c[P + g] > int64_t(R.MaxOcc[g]) || c[P + g] + int64_t(rest[i][g]) < int64_t(R.MinOcc[g])) return false;
    for (const std::vector<int64_t>& s : sectors) {
      bool fits = true;
      for (size_t q = 0; q < P && fits; ++q) {
        if (moduli[q] == 0) fits = c[q] + lowest[i][q] <= s[q] && s[q] <= c[q] + highest[i][q];
        else if (i == nw) fits = c[q] == s[q];
      }
      if (fits) return true;
    }
    return false;
  };
  // The automaton forwards: the states reached at each byte, and where each byte value leads.
  std::vector<SpaceLayer> layers(nw + 1);
  std::vector<std::vector<uint32_t>> next(nw);
  layers[0].Id(std::vector<int64_t>(P + G, 0));
  std::vector<int64_t> c(P + G);
  std::vector<int64_t> step(256 * (P + G));
  for (unsigned i = 0; i < nw; ++i) {
    const size_t states = layers[i].states.size();
    if (states * 256 > kSpaceLargestSteps) return 1;
    next[i].assign(states * 256, kFixedBasisNoSlot);
    // Byte values that set bits past the last mode lead nowhere.
    const unsigned modes = std::min(8u, nf - 8 * at[i]);
    const unsigned padding = (0xFFu >> modes) & 0xFFu;
    // What each byte value adds to the state.
    std::fill(step.begin(), step.end(), 0);
    for (unsigned byte = 0; byte < 256; ++byte)
      for (unsigned k = 0; k < modes; ++k) {
        if (!(byte & (0x80u >> k))) continue;
        const unsigned m = 8 * at[i] + k;
        int64_t* add = step.data() + size_t(byte) * (P + G);
        for (size_t q = 0; q < P; ++q) add[q] += weights[q][m];
        for (size_t g = 0; g < G; ++g)
          if (groupsOf[m] >> g & 1u) ++add[P + g];
      }
    for (size_t s = 0; s < states; ++s) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        if (byte & padding) continue;
        const std::vector<int64_t>& from = layers[i].states[s];
        const int64_t* add = step.data() + size_t(byte) * (P + G);
        for (size_t q = 0; q < P; ++q) c[q] = reduce(q, from[q] + add[q]);
        for (size_t g = 0; g < G; ++g) c[P + g] = from[P + g] + add[P + g];
        if (!alive(i + 1, c)) continue;
        next[i][s * 256 + byte] = layers[i + 1].Id(c);
      }
    }
    layers[i].ids.clear();
  }
  // Backwards: the members of the space below each state, and before each byte value.
  std::vector<uint64_t> below(layers[nw].states.size(), 1);
  std::vector<std::vector<uint64_t>> before(nw);
  for (unsigned i = nw; i-- > 0;) {
    const size_t states = layers[i].states.size();
    std::vector<uint64_t> here(states, 0);
    before[i].assign(states * 256, 0);
    for (size_t s = 0; s < states; ++s) {
      uint64_t sum = 0;
      for (unsigned r = 0; r < 256; ++r) {
        const unsigned byte = value[r];
        before[i][s * 256 + byte] = sum;
        uint32_t& n = next[i][s * 256 + byte];
        if (n == kFixedBasisNoSlot) continue;
        if (below[n] == 0) {
          n = kFixedBasisNoSlot;
          continue;
        }
        sum += below[n];
        if (sum > limit) return 2;
      }
      here[s] = sum;
    }
    below = std::move(here);
  }
  const uint64_t total = below[0];
  if (total == 0) return 1;
  if (count != nullptr) *count = total;
  if (slots != nullptr) {
    slots->Bytes = nw;
    slots->Count = total;
    size_t steps = 0;
    for (unsigned i = 0; i < nw; ++i) {
      slots->Shift.push_back(8 * at[i]);
      slots->Offset.push_back(uint32_t(steps));
      steps += next[i].size();
    }
    slots->Steps.resize(steps);
    for (unsigned i = 0; i < nw; ++i)
      for (size_t k = 0; k < next[i].size(); ++k)
        slots->Steps[slots->Offset[i] + k] = {next[i][k], uint32_t(before[i][k])};
  }
  if (words == nullptr) return 0;
  // The members in ascending order of their bytes: the prefixes of the first two bytes (one for a
  // single byte) are independent walks, each writing from its own first slot.
  words->resize(size_t(total));
  struct Prefix {
    uint64_t word, first;
    uint32_t state;
  };
  const unsigned depth = std::min(nw, 2u);
  std::vector<Prefix> prefixes{{0, 0, 0}};
  for (unsigned i = 0; i < depth; ++i) {
    std::vector<Prefix> longer;
    for (const Prefix& p : prefixes)
      for (unsigned r = 0; r < 256; ++r) {
        const unsigned byte = value[r];
        const uint32_t n = next[i][size_t(p.state) * 256 + byte];
        if (n == kFixedBasisNoSlot) continue;
        longer.push_back(
            {p.word | uint64_t(byte) << (8 * at[i]), p.first + before[i][size_t(p.state) * 256 + byte], n});
      }
    prefixes = std::move(longer);
  }
  uint64_t* out = words->data();
  const long tasks = long(prefixes.size());
#pragma omp parallel for if (korvan::WorthParallel(double(total))) schedule(dynamic, 1)
  for (long t = 0; t < tasks; ++t) {
    const Prefix& p = prefixes[size_t(t)];
    if (depth == nw) {
      out[p.first] = p.word;
      continue;
    }
    // Depth-first through the remaining bytes in ascending order.
    uint64_t slot = p.first;
    const auto walk = [&](auto&& self, unsigned i, uint32_t state, uint64_t word) -> void {
      if (i == nw) {
        out[slot++] = word;
        return;
      }
      const uint32_t* row = next[i].data() + size_t(state) * 256;
      for (unsigned r = 0; r < 256; ++r) {
        const unsigned byte = value[r];
        if (row[byte] != kFixedBasisNoSlot) self(self, i + 1, row[byte], word | uint64_t(byte) << (8 * at[i]));
      }
    };
    walk(walk, depth, p.state, p.word);
  }
  return 0;
}

// FNV-1a over the mode counts, term counts, codes and value bits of the terms other than the
// constant one, eight bytes a step (a chain of a few dozen levels on a small basis costs about as
// much as the bytes of a large operator one at a time).
uint64_t OperatorFingerprint(const OperatorType& H) {
  uint64_t f = 1469598103934665603ull;
  auto mix = [&f](const void* p, size_t bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      f = (f ^ w) * 1099511628211ull;
      f ^= f >> 29;
    }
    for (; i < bytes; ++i) f = (f ^ b[i]) * 1099511628211ull;
  };
  mix(&H.NFermion, sizeof H.NFermion);
  mix(&H.NBoson, sizeof H.NBoson);
  mix(&H.MaxLength, sizeof H.MaxLength);
  mix(&H.QComplex, sizeof H.QComplex);
  for (unsigned L = 1; L <= H.MaxLength; ++L) {
    const OperatorFixedLengthType& b = H.l[L];
    mix(&b.N, sizeof b.N);
    mix(&b.QComplex, sizeof b.QComplex);
    if (b.N == 0) continue;
    mix(b.o, size_t(b.N) * L * sizeof(uint16_t));
    if (b.QComplex == 1) mix(b.V, size_t(b.N) * sizeof(Complex16));
    else mix(b.VRe, size_t(b.N) * sizeof(double));
  }
  return f;
}

// ---- kernels ----------------------------------------------------------------------------------

double FixedNorm(const WaveFunctionType& v) {
  if (!v.QComplex) {
    return std::sqrt(ek::CompensatedSum(v, [&](uint32_t p) {
      const double* x = v.ValueRe[p];
      return [x](uint32_t s) { return x[s] * x[s]; };
    }));
  }
  return std::sqrt(ek::CompensatedSum(v, [&](uint32_t p) {
    const double* x = v.ValueRe[p];
    const double* y = v.ValueIm[p];
    return [x, y](uint32_t s) { return x[s] * x[s] + y[s] * y[s]; };
  }));
}

double FixedOverlap(const WaveFunctionType& a, const WaveFunctionType& b) {
  if (!a.QComplex) {
    return ek::CompensatedSum(a, [&](uint32_t p) {
      const double* x = a.ValueRe[p];
      const double* y = b.ValueRe[p];
      return [x, y](uint32_t s) { return x[s] * y[s]; };
    });
  }
  return ek::CompensatedSum(a, [&](uint32_t p) {
    const double* ar = a.ValueRe[p];
    const double* ai = a.ValueIm[p];
    const double* br = b.ValueRe[p];
    const double* bi = b.ValueIm[p];
    return [=](uint32_t s) { return ar[s] * br[s] + ai[s] * bi[s]; };
  });
}

void FixedScale(const WaveFunctionType& v, double x) {
  ek::Update(v, [&](uint32_t p) {
    double* y = v.ValueRe[p];
    return [=](uint32_t s) { y[s] *= x; };
  });
  if (v.QComplex) {
    ek::Update(v, [&](uint32_t p) {
      double* y = v.ValueIm[p];
      return [=](uint32_t s) { y[s] *= x; };
    });
  }
}

void FixedTruncate(const WaveFunctionType& v, double t) {
  if (!v.QComplex) {
    ek::Update(v, [&](uint32_t p) {
      double* y = v.ValueRe[p];
      return [=](uint32_t s) {
        if (!(y[s] > t || -y[s] > t)) y[s] = 0.0;
      };
    });
    return;
  }
  const double t2 = t * t;
  ek::Update(v, [&](uint32_t p) {
    double* x = v.ValueRe[p];
    double* y = v.ValueIm[p];
    return [=](uint32_t s) {
      if (!(x[s] * x[s] + y[s] * y[s] > t2)) {
        x[s] = 0.0;
        y[s] = 0.0;
      }
    };
  });
}

namespace {

// The overlaps of the sweeps as accumulators 0 .. m-1 (real parts) and m .. 2m-1 (imaginary
// parts, complex functions only); their totals into re, im.
unsigned OverlapSums(const WaveFunctionType& x, uint32_t m) { return x.QComplex ? 2 * m : m; }

void SplitOverlaps(const WaveFunctionType& x, uint32_t m, const std::vector<double>& totals, double* re, double* im) {
  for (uint32_t k = 0; k < m; ++k) {
    re[k] = totals[k];
    im[k] = x.QComplex ? totals[m + k] : 0.0;
  }
}

// As FixedTruncate, over the slots [begin, end) of page p.
template <bool Complex>
void TruncateSlots(const WaveFunctionType& x, long p, uint32_t begin, uint32_t end, double t) {
  double* xr = x.ValueRe[p];
  if constexpr (Complex) {
    double* xi = x.ValueIm[p];
    const double t2 = t * t;
    for (uint32_t s = begin; s < end; ++s) {
      if (!(xr[s] * xr[s] + xi[s] * xi[s] > t2)) {
        xr[s] = 0.0;
        xi[s] = 0.0;
      }
    }
  } else {
    for (uint32_t s = begin; s < end; ++s)
      if (!(xr[s] > t || -xr[s] > t)) xr[s] = 0.0;
  }
}

template <bool Complex>
void OverlapsOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double* re, double* im) {
  std::vector<double> totals(OverlapSums(x, m));
  ek::ChunkedSweep(x, double(x.N) * double(m), OverlapSums(x, m), totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::AddSlotOverlaps<Complex>(x, v, m, p, begin, end, acc, acc + m);
               });
  SplitOverlaps(x, m, totals, re, im);
}

template <bool Complex>
void SubtractThenOverlapsOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                            const double* cim, double* re, double* im) {
  std::vector<double> totals(OverlapSums(x, m));
  ek::ChunkedSweep(x, 2.0 * double(x.N) * double(m), OverlapSums(x, m), totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::SubtractSlots<Complex>(x, v, m, p, begin, end, cre, cim);
                 ek::AddSlotOverlaps<Complex>(x, v, m, p, begin, end, acc, acc + m);
               });
  SplitOverlaps(x, m, totals, re, im);
}

template <bool Complex>
double SubtractThenNormOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                          const double* cim) {
  double total = 0.0;
  ek::ChunkedSweep(x, double(x.N) * double(m + 1), 1, &total,
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::SubtractSlots<Complex>(x, v, m, p, begin, end, cre, cim);
                 acc->Add(ek::SlotNormSquared<Complex>(x, p, begin, end));
               });
  return std::sqrt(total);
}

template <bool Complex>
void ScaleThenOverlapsOf(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double scale,
                         bool truncate, double t, double* re, double* im) {
  std::vector<double> totals(OverlapSums(x, m));
  ek::ChunkedSweep(x, double(x.N) * double(m + 1), OverlapSums(x, m), totals.data(),
               [&](long p, uint32_t begin, uint32_t end, wavefunction_detail::KahanAccumulator* acc) {
                 ek::ScaleSlots<Complex>(x, p, begin, end, scale);
                 ek::AddSlotOverlaps<Complex>(x, v, m, p, begin, end, acc, acc + m);
                 if (truncate) TruncateSlots<Complex>(x, p, begin, end, t);
               });
  SplitOverlaps(x, m, totals, re, im);
}

}  // namespace

void FixedOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double* re, double* im) {
  if (x.QComplex) OverlapsOf<true>(v, m, x, re, im);
  else OverlapsOf<false>(v, m, x, re, im);
}

void FixedSubtractThenOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                               const double* cim, double* re, double* im) {
  if (x.QComplex) SubtractThenOverlapsOf<true>(v, m, x, cre, cim, re, im);
  else SubtractThenOverlapsOf<false>(v, m, x, cre, cim, re, im);
}

double FixedSubtractThenNorm(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                             const double* cim) {
  return x.QComplex ? SubtractThenNormOf<true>(v, m, x, cre, cim) : SubtractThenNormOf<false>(v, m, x, cre, cim);
}

void FixedScaleThenOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double scale,
                            bool truncate, double t, double* re, double* im) {
  if (x.QComplex) ScaleThenOverlapsOf<true>(v, m, x, scale, truncate, t, re, im);
  else ScaleThenOverlapsOf<false>(v, m, x, scale, truncate, t, re, im);
}

uint32_t FixedCount(const WaveFunctionType& v) {
  uint32_t count = 0;
  for (uint32_t e = 1; e <= v.N; ++e) {
    const bool zero = WaveFunctionRe(v, e) == 0.0 && (!v.QComplex || WaveFunctionIm(v, e) == 0.0);
    if (!zero) ++count;
  }
  return count;
}

bool MakeInvariantClasses(const OperatorType& H, unsigned nw, InvariantClasses* classes) {
  std::vector<std::vector<int64_t>> weights;
  *classes = InvariantClasses();
  if (!OperatorInvariants(H, &weights, &classes->moduli)) return false;
  const unsigned nf = H.NFermion;
  const size_t P = weights.size();
  classes->nw = nw;
  classes->count = P;
  classes->share.assign(size_t(nw) * 256 * P, 0);
  for (unsigned i = 0; i < nw; ++i)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8 && 8 * i + k < nf; ++k)
        if (b & (0x80u >> k))
          for (size_t q = 0; q < P; ++q) classes->share[(size_t(i) * 256 + b) * P + q] += weights[q][8 * i + k];
  return true;
}

int DropNegligibleClasses(const OperatorType& H, const WaveFunctionType& v, double relative, WaveFunctionType* out) {
  const unsigned nf = H.NFermion;
  if (nf == 0 || nf > 64 || H.NBoson != 0 || v.NBoson != 0 || v.NFermion != nf || v.N == 0 || !v.Determinant ||
      v.NWord != (nf + 7) / 8 || !(relative > 0.0))
    return 0;
  InvariantClasses invariants;
  try {
    if (!MakeInvariantClasses(H, v.NWord, &invariants)) return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const size_t P = invariants.count;
  if (P == 0) return 0;  // one class
  std::vector<std::vector<int64_t>> classes;
  std::vector<double> weight;
  std::vector<uint8_t> of;
  try {
    of.resize(size_t(v.N) + 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The weights of v scaled by a power of two to a largest element in [0.5, 1): the same
  // comparisons where the squares are normal numbers, and none lost to underflow (a start near
  // 1e-160, whose squares are below the smallest number, would otherwise look like a class of no
  // weight beside one of some) or to overflow.
  double largest = 0.0;
  for (uint32_t e = 1; e <= v.N; ++e) {
    largest = std::max(largest, std::fabs(WaveFunctionRe(v, e)));
    if (v.QComplex) largest = std::max(largest, std::fabs(WaveFunctionIm(v, e)));
    if (!std::isfinite(largest)) return 0;
  }
  if (!(largest > 0.0)) return 0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  exponent = -exponent;  // ldexp on each value: 2^-exponent itself overflows for a subnormal largest
  std::vector<int64_t> numbers(P);
  size_t last = SIZE_MAX;
  double total = 0.0;
  for (uint32_t e = 1; e <= v.N; ++e) {
    invariants.Of(WaveFunctionDet(v, e), numbers.data());
    if (last == SIZE_MAX || classes[last] != numbers) {
      last = size_t(std::find(classes.begin(), classes.end(), numbers) - classes.begin());
      if (last == classes.size()) {
        if (classes.size() >= kSpaceLargestSectors) return 0;
        classes.push_back(numbers);
        weight.push_back(0.0);
      }
    }
    of[e] = uint8_t(last);
    const double re = std::ldexp(WaveFunctionRe(v, e), exponent);
    const double im = v.QComplex ? std::ldexp(WaveFunctionIm(v, e), exponent) : 0.0;
    weight[last] += re * re + im * im;
    total += re * re + im * im;
  }
  if (!(total > 0.0) || !std::isfinite(total)) return 0;
  // The lightest classes while their weights together stay within the bound: many classes of
  // rounding size each may add up to more.
  std::vector<size_t> order(classes.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] < weight[b]; });
  std::vector<bool> keep(classes.size(), true);
  bool dropped = false;
  double left = 0.0;
  for (const size_t c : order) {
    if (!(left + weight[c] <= relative * total)) break;
    left += weight[c];
    keep[c] = false;
    dropped = true;
  }
  if (!dropped) return 0;
  WaveFunctionType rest;
  rest.NFermion = v.NFermion;
  rest.NBoson = v.NBoson;
  rest.NWord = v.NWord;
  rest.NBitsKey = v.NBitsKey;
  rest.QComplex = v.QComplex;
  if (WaveFunctionInit(&rest) != 0) return -1;
  for (uint32_t e = 1; e <= v.N; ++e) {
    if (!keep[of[e]]) continue;
    if (WaveFunctionAddElement(&rest, WaveFunctionDet(v, e), WaveFunctionRe(v, e),
                               v.QComplex ? WaveFunctionIm(v, e) : 0.0) != 0) {
      WaveFunctionFree(&rest);
      return -1;
    }
  }
  *out = std::move(rest);
  return 1;
}

}  // namespace korvan::lanczos
