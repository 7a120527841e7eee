// The packing of real fixed-basis matrices and the carrying over of a packed one to a new basis.
#include "manybody/matrices/packed_matrix.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/parallel_work.h"

namespace {

// Released values of at least this many bytes are handed back to the system.
constexpr double kPackReturnMemoryBytes = 64.0 * 1048576.0;

inline uint64_t ValueBits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The bits of a complex value, its real part's first.
struct ComplexBits {
  uint64_t re = 0, im = 0;
  bool operator==(const ComplexBits& o) const { return re == o.re && im == o.im; }
  bool operator<(const ComplexBits& o) const { return re != o.re ? re < o.re : im < o.im; }
};
inline ComplexBits ValueBits(Complex16 v) { return {ValueBits(v.re), ValueBits(v.im)}; }

inline uint64_t HashBits(uint64_t bits) { return bits * 0x9E3779B97F4A7C15ull; }
inline uint64_t HashBits(const ComplexBits& bits) { return HashBits(bits.re ^ HashBits(bits.im)); }

// A set of value bits by open addressing, kept at most half full; Insert reports false once it
// would hold more than `limit` values (it then holds limit + 1 and takes no more).
template <class Key>
class ValueSet {
 public:
  explicit ValueSet(size_t limit) : limit_(limit) { Resize(10); }
  bool Insert(const Key& bits) {
    if (count_ > limit_) return false;
    size_t s = Slot(bits);
    while (used_[s] != 0) {
      if (key_[s] == bits) return true;
      s = (s + 1) & mask_;
    }
    key_[s] = bits;
    used_[s] = 1;
    if (++count_ > limit_) return false;
    if (2 * count_ > key_.size()) Resize(bits_ + 1);
    return true;
  }
  template <class F>
  void ForEach(F f) const {
    for (size_t s = 0; s < key_.size(); ++s)
      if (used_[s] != 0) f(key_[s]);
  }

 private:
  size_t Slot(const Key& bits) const { return size_t(HashBits(bits) >> (64 - bits_)); }
  void Resize(unsigned bits) {
    std::vector<Key> key(size_t(1) << bits);
    std::vector<uint8_t> used(size_t(1) << bits, 0);
    std::swap(key, key_);
    std::swap(used, used_);
    bits_ = bits;
    mask_ = (size_t(1) << bits) - 1;
    for (size_t s = 0; s < key.size(); ++s) {
      if (used[s] == 0) continue;
      size_t t = Slot(key[s]);
      while (used_[t] != 0) t = (t + 1) & mask_;
      key_[t] = key[s];
      used_[t] = 1;
    }
  }
  std::vector<Key> key_;
  std::vector<uint8_t> used_;
  unsigned bits_ = 0;
  size_t mask_ = 0;
  size_t count_ = 0;
  size_t limit_;
};

// The numbers of the values of a sorted table, found by their bits.
template <class Key>
class ValueNumbers {
 public:
  explicit ValueNumbers(const std::vector<Key>& table) {
    while ((size_t(1) << bits_) < 2 * table.size() + 2) ++bits_;
    key_.assign(size_t(1) << bits_, Key());
    number_.assign(size_t(1) << bits_, 0);
    mask_ = (size_t(1) << bits_) - 1;
    for (size_t k = 0; k < table.size(); ++k) {
      size_t s = Slot(table[k]);
      while (number_[s] != 0) s = (s + 1) & mask_;
      key_[s] = table[k];
      number_[s] = uint32_t(k + 1);
    }
  }
  // The number of a value of the table (kAbsent for a value not in it).
  uint32_t Find(const Key& bits) const {
    size_t s = Slot(bits);
    while (number_[s] != 0) {
      if (key_[s] == bits) return number_[s] - 1;
      s = (s + 1) & mask_;
    }
    return kAbsent;
  }
  static constexpr uint32_t kAbsent = ~uint32_t(0);

 private:
  size_t Slot(const Key& bits) const { return size_t(HashBits(bits) >> (64 - bits_)); }
  std::vector<Key> key_;
  std::vector<uint32_t> number_;  // 0: empty slot, else 1 + the value's number
  unsigned bits_ = 4;
  size_t mask_ = 0;
};

// Bits that number the columns 1 .. n.
unsigned ColumnBitsFor(uint32_t n) {
  unsigned bits = 1;
  while (bits < 32 && (uint64_t(1) << bits) <= n) ++bits;
  return bits;
}

// The sorted distinct bits of the sets.
template <class Key>
std::vector<Key> SortedBits(const std::vector<ValueSet<Key>>& sets) {
  std::vector<Key> bits;
  for (const ValueSet<Key>& set : sets) set.ForEach([&](const Key& b) { bits.push_back(b); });
  std::sort(bits.begin(), bits.end());
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  return bits;
}

// The value type of a real (double) or complex (Complex16) matrix: its values, table and diagonal.
template <class V>
struct PackedValues;
template <>
struct PackedValues<double> {
  using Key = uint64_t;
  static std::vector<double>& Values(FixedBasisMatrixBlockType& B) { return B.ValueRe; }
  static const std::vector<double>& Values(const FixedBasisMatrixBlockType& B) { return B.ValueRe; }
  static std::vector<double>& Diagonal(FixedBasisMatrixBlockType& B) { return B.Diagonal; }
  static std::vector<double>& Table(FixedBasisMatrixType& M) { return M.Table; }
  static double Add(double a, double b) { return a + b; }
  // A block built packed: its values as numbers (Index) into its distinct ones.
  static bool Numbered(const FixedBasisMatrixBlockType& B) { return !B.Distinct.empty(); }
  static double At(const FixedBasisMatrixBlockType& B, uint32_t n) {
    return Numbered(B) ? B.Distinct[B.Index[n]] : B.ValueRe[n];
  }
};
template <>
struct PackedValues<Complex16> {
  using Key = ComplexBits;
  static std::vector<Complex16>& Values(FixedBasisMatrixBlockType& B) { return B.Value; }
  static const std::vector<Complex16>& Values(const FixedBasisMatrixBlockType& B) { return B.Value; }
  static std::vector<Complex16>& Diagonal(FixedBasisMatrixBlockType& B) { return B.ComplexDiagonal; }
  static std::vector<Complex16>& Table(FixedBasisMatrixType& M) { return M.ComplexTable; }
  static Complex16 Add(Complex16 a, Complex16 b) { return Complex16{a.re + b.re, a.im + b.im}; }
  static bool Numbered(const FixedBasisMatrixBlockType&) { return false; }
  static Complex16 At(const FixedBasisMatrixBlockType& B, uint32_t n) { return B.Value[n]; }
};

// The most distinct values any block built packed holds (0: none such).
size_t BlockDistinctMost(const FixedBasisMatrixType& M) {
  size_t most = 0;
  for (const FixedBasisMatrixBlockType& B : M.Blocks) most = std::max(most, B.Distinct.size());
  return most;
}

template <class V>
int PackValuesOf(FixedBasisMatrixType* M, FixedBasisPackOrder order, bool wide) {
  using PV = PackedValues<V>;
  using Key = typename PV::Key;
  const long blocks = long(M->Blocks.size());
  const bool parallel = korvan::WorthParallel(double(M->NNonZero));
  const unsigned columnBits = ColumnBitsFor(M->N);
  // What the bits above the columns number (none when the columns take all 32).
  const uint64_t narrowValues = columnBits < 32 ? uint64_t(1) << (32 - columnBits) : 0;
  const uint64_t limit = std::max<uint64_t>(narrowValues, kFixedBasisWideValues);
  const bool first = order == FixedBasisPackOrder::DiagonalFirst;
  for (const FixedBasisMatrixBlockType& B : M->Blocks)
    if ((PV::Numbered(B) ? B.Index.size() : PV::Values(B).size()) != B.Column.size()) return 1;
  try {
    // The distinct values (by their bits, so that every value comes back exactly) of all entries
    // and of those off the diagonal, each thread's apart, then joined and sorted by their bits. The
    // set of all entries stops taking values once they are more than any form numbers (the
    // diagonal then stands apart); that off the diagonal ends the packing.
    const int threads = parallel ? omp_get_max_threads() : 1;
    std::vector<ValueSet<Key>> all, off;
    all.reserve(size_t(threads));
    off.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
      all.emplace_back(limit);
      off.emplace_back(limit);
    }
    int allOver = 0, offOver = 0, failed = 0;
#pragma omp parallel if (parallel) num_threads(threads) reduction(| : allOver, failed)
    {
      ValueSet<Key>& mineAll = all[size_t(omp_get_thread_num())];
      ValueSet<Key>& mineOff = off[size_t(omp_get_thread_num())];
      bool allFull = false;
      // A numbered block's distinct values, marked where an entry off the diagonal takes them.
      std::vector<uint8_t> offUsed;
      // Caught in each iteration: a bad_alloc that left the loop would leave the other threads
      // waiting at its barrier for ever.
#pragma omp for schedule(dynamic, 16)
      for (long b = 0; b < blocks; ++b) {
        try {
          int stop;
#pragma omp atomic read
          stop = offOver;
          if (stop != 0) continue;
          const FixedBasisMatrixBlockType& B = M->Blocks[size_t(b)];
          const uint32_t rows = uint32_t(B.RowStart.size() - 1);
          if constexpr (std::is_same_v<V, double>) {
            if (PV::Numbered(B)) {
              // Each of its values once, not once an entry: the same sets.
              offUsed.assign(B.Distinct.size(), 0);
              for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t n = B.RowStart[r]; n < B.RowStart[r + 1]; ++n)
                  if (B.Column[n] != B.First + r) offUsed[B.Index[n]] = 1;
              for (size_t k = 0; k < B.Distinct.size(); ++k) {
                const Key bits = ValueBits(B.Distinct[k]);
                if (!allFull && !mineAll.Insert(bits)) allFull = true;
                if (offUsed[k] != 0 && !mineOff.Insert(bits)) {
#pragma omp atomic write
                  offOver = 1;
                  break;
                }
              }
              continue;
            }
          }
          for (uint32_t r = 0; r < rows && stop == 0; ++r) {
            for (uint32_t n = B.RowStart[r]; n < B.RowStart[r + 1]; ++n) {
              const Key bits = ValueBits(PV::At(B, n));
              if (!allFull && !mineAll.Insert(bits)) allFull = true;
              if (B.Column[n] != B.First + r && !mineOff.Insert(bits)) {
#pragma omp atomic write
                offOver = 1;
                stop = 1;
                break;
              }
            }
          }
        } catch (const std::bad_alloc&) {
          failed = 1;
        }
      }
      if (allFull) allOver = 1;
    }
    if (failed != 0 || offOver != 0) return 1;
    std::vector<Key> offBits = SortedBits(off);
    off.clear();
    std::vector<Key> allBits;
    if (allOver == 0) allBits = SortedBits(all);
    all.clear();
    const bool allFit = allOver == 0 && allBits.size() <= limit && !allBits.empty();
    // The form of the fewest bytes: every value above the columns; else the diagonal apart with
    // the values off it there (a marked diagonal's entry takes a number too); else wide, with the
    // diagonal among the entries or apart.
    const uint64_t mark = first ? 0 : 1;
    bool narrow, apart;
    if (!wide && allFit && allBits.size() <= narrowValues) {
      narrow = true;
      apart = false;
    } else if (!wide && offBits.size() + mark <= narrowValues && !offBits.empty()) {
      narrow = true;
      apart = true;
    } else if (allFit && allBits.size() <= kFixedBasisWideValues) {
      narrow = false;
      apart = false;
    } else if (offBits.size() <= kFixedBasisWideValues && !offBits.empty()) {
      narrow = false;
      apart = true;
    } else {
      return 1;
    }
    const std::vector<Key>& bits = apart ? offBits : allBits;
    const ValueNumbers<Key> numbers(bits);
    std::vector<V> table(bits.size());
    for (size_t k = 0; k < bits.size(); ++k) std::memcpy(&table[k], &bits[k], sizeof(V));
    // Every block's diagonal (and a wide block's index array) first: the pass below then changes
    // the blocks and cannot fail, so that M is packed whole or stays as it was.
#pragma omp parallel for if (parallel) schedule(dynamic, 16) reduction(| : failed)
    for (long b = 0; b < blocks; ++b) {
      FixedBasisMatrixBlockType& B = M->Blocks[size_t(b)];
      try {
        if (apart) PV::Diagonal(B).assign(B.RowStart.size() - 1, V());
        if (!narrow) B.Index.resize(B.Column.size());
      } catch (const std::bad_alloc&) {
        failed = 1;
      }
    }
    // Each thread's numbers of a numbered block's values in the table, made once a block.
    std::vector<std::vector<uint32_t>> tableNumbers;
    if (failed == 0) {
      try {
        tableNumbers.resize(size_t(parallel ? omp_get_max_threads() : 1));
      } catch (const std::bad_alloc&) {
        failed = 1;
      }
    }
    if (failed == 0) {
      const size_t most = BlockDistinctMost(*M);
      for (std::vector<uint32_t>& t : tableNumbers) {
        if (most == 0) break;
        try {
          t.resize(most);
        } catch (const std::bad_alloc&) {
          failed = 1;
          break;
        }
      }
    }
    if (failed != 0) {
      for (FixedBasisMatrixBlockType& B : M->Blocks) {
        if (!PV::Numbered(B)) std::vector<uint16_t>().swap(B.Index);
        std::vector<V>().swap(PV::Diagonal(B));
      }
      return 1;
    }
    const uint32_t diagonalNumber = narrow ? uint32_t(table.size()) : uint32_t(kFixedBasisDiagonalIndex);
    // Block by block: its value numbers made, its values freed (the blocks' values are never all
    // held twice). A diagonal first leaves the entries, which close up over its places.
#pragma omp parallel for if (parallel) schedule(dynamic, 16)
    for (long b = 0; b < blocks; ++b) {
      FixedBasisMatrixBlockType& B = M->Blocks[size_t(b)];
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      V* diagonalValues = PV::Diagonal(B).data();
      uint32_t* column = B.Column.data();
      uint32_t* rowStart = B.RowStart.data();
      const bool numbered = PV::Numbered(B);
      // A numbered block's values found in the table once each (a diagonal value apart that no
      // entry off the diagonal takes has no number, and none is asked for).
      uint32_t* tableNumber = numbered ? tableNumbers[size_t(parallel ? omp_get_thread_num() : 0)].data() : nullptr;
      if constexpr (std::is_same_v<V, double>) {
        if (numbered)
          for (size_t k = 0; k < B.Distinct.size(); ++k) tableNumber[k] = numbers.Find(ValueBits(B.Distinct[k]));
      }
      uint32_t kept = 0;
      for (uint32_t r = 0, n = 0; r < rows; ++r) {
        const uint32_t end = rowStart[r + 1];
        rowStart[r] = kept;
        for (; n < end; ++n) {
          // Read before entry `kept` (at most n) is written: a block built packed holds its
          // numbers in Index.
          const uint32_t local = numbered ? B.Index[n] : 0;
          const V value = numbered ? PV::At(B, n) : PV::Values(B)[n];
          const bool diagonal = apart && column[n] == B.First + r;
          uint32_t i;
          if (diagonal) {
            diagonalValues[r] = PV::Add(diagonalValues[r], value);
            if (first) continue;
            i = diagonalNumber;
          } else {
            i = numbered ? tableNumber[local] : numbers.Find(ValueBits(value));
          }
          if (narrow) {
            column[kept] = column[n] | uint32_t(uint64_t(i) << columnBits);
          } else {
            column[kept] = column[n];
            B.Index[kept] = uint16_t(i);
          }
          ++kept;
        }
      }
      rowStart[rows] = kept;
      if (kept != B.Column.size()) {
        B.Column.resize(kept);
        B.Column.shrink_to_fit();
        if (!narrow) {
          B.Index.resize(kept);
          B.Index.shrink_to_fit();
        }
      }
      if (PV::Numbered(B)) {
        std::vector<double>().swap(B.Distinct);
        if (narrow) std::vector<uint16_t>().swap(B.Index);
      }
      std::vector<V>().swap(PV::Values(B));
    }
    M->ColumnBits = narrow ? columnBits : 0;
    M->DiagonalPlace = !apart ? FixedBasisDiagonal::Among : first ? FixedBasisDiagonal::First : FixedBasisDiagonal::Marked;
    PV::Table(*M) = std::move(table);
  } catch (const std::bad_alloc&) {
    return 1;  // before any block changed
  }
  if (double(M->NNonZero) * sizeof(V) >= kPackReturnMemoryBytes) ReturnFreedMemory();
  return 0;
}

}  // namespace

int PackFixedBasisMatrixValues(FixedBasisMatrixType* M, FixedBasisPackOrder order, bool wide) {
  if (M->N == 0 || M->Blocks.empty() || FixedBasisMatrixPacked(*M)) return 1;
  return M->QComplex != 0 ? PackValuesOf<Complex16>(M, order, wide) : PackValuesOf<double>(M, order, wide);
}

int ExtendPackedFixedBasisMatrix(const FixedBasisMatrixType& old, const std::vector<uint64_t>& oldKeys,
                                 const OperatorType& H, const WaveFunctionType& basis,
                                 const FixedBasisOrderType& order, const std::vector<uint64_t>& newKeys,
                                 double maxNewFraction, FixedBasisMatrixType* out) {
  *out = FixedBasisMatrixType();
  const uint32_t N = basis.N;
  const uint32_t oldN = old.N;
  if (N == 0 || oldN == 0 || H.QComplex != 0 || basis.NWord > 8 || basis.NWord == 0 || old.Blocks.empty() ||
      !FixedBasisMatrixPacked(old) || old.QComplex != 0 || old.DiagonalPlace == FixedBasisDiagonal::Marked ||
      oldKeys.size() != size_t(oldN) + 1 || newKeys.size() != size_t(N) + 1 || order.Element.size() != size_t(N) + 1)
    return 1;
  const unsigned columnBits = ColumnBitsFor(N);
  // The value numbers move above the new column width, or into the index arrays of a wide matrix.
  const bool wide = columnBits >= 32 || old.Table.size() > (uint64_t(1) << (32 - columnBits));
  if (wide && old.Table.size() > kFixedBasisWideValues) return 1;
  const bool oldWide = !FixedBasisMatrixNarrow(old);
  const unsigned oldBits = old.ColumnBits;
  // The old rows lie in blocks of one size (the last one shorter).
  const uint32_t blockRows = uint32_t(old.Blocks[0].RowStart.size() - 1);
  if (blockRows == 0) return 1;
  for (size_t b = 0; b < old.Blocks.size(); ++b)
    if (old.Blocks[b].First != uint32_t(b) * blockRows + 1) return 1;
  const bool parallel = korvan::WorthParallel(double(N));
  try {
    // Slots of the determinants in both bases, by a merge of the two sorted key lists in chunks.
    // (Filled by the threads: sized without clearing.)
    using Slots = std::vector<uint32_t, FixedBasisUninitializedAllocator<uint32_t>>;
    Slots fromOld(size_t(N) + 1), toNew(size_t(oldN) + 1), remadeAt(size_t(N) + 1);
    std::vector<uint8_t, FixedBasisUninitializedAllocator<uint8_t>> reached(size_t(N) + 1);
#pragma omp parallel for if (parallel) schedule(static)
    for (long s = 0; s <= long(std::max(N, oldN)); ++s) {
      if (s <= long(oldN)) toNew[size_t(s)] = 0;
      if (s <= long(N)) {
        fromOld[size_t(s)] = 0;
        remadeAt[size_t(s)] = 0;
        reached[size_t(s)] = 0;
      }
    }
    const long chunks = korvan::LoopShares(N, parallel, 4);
#pragma omp parallel for if (parallel) schedule(dynamic, 1)
    for (long c = 0; c < chunks; ++c) {
      const uint32_t firstSlot = uint32_t(1 + uint64_t(N) * uint64_t(c) / uint64_t(chunks));
      const uint32_t lastSlot = uint32_t(uint64_t(N) * uint64_t(c + 1) / uint64_t(chunks));
      if (firstSlot > lastSlot) continue;
      uint32_t o =
          uint32_t(std::lower_bound(oldKeys.begin() + 1, oldKeys.end(), newKeys[firstSlot]) - oldKeys.begin());
      for (uint32_t s = firstSlot; s <= lastSlot; ++s) {
        while (o <= oldN && oldKeys[o] < newKeys[s]) ++o;
        if (o <= oldN && oldKeys[o] == newKeys[s]) {
          fromOld[s] = o;
          toNew[o] = s;
          ++o;
        }
      }
    }
    std::vector<uint32_t> fresh;
    for (uint32_t s = 1; s <= N; ++s)
      if (fromOld[s] == 0) fresh.push_back(s);
    if (double(fresh.size()) > maxNewFraction * double(N)) return 1;
    // Rows made afresh: the new determinants and every row that holds an entry in their columns.
    if (FixedBasisReachedSlots(H, basis, order, fresh, &reached) != 0) return 1;
    for (const uint32_t s : fresh) reached[s] = 1;
    std::vector<uint32_t> remade;
    for (uint32_t s = 1; s <= N; ++s)
      if (reached[s] != 0) remade.push_back(s);
    std::vector<std::vector<std::pair<uint32_t, double>>> rows;
    if (FixedBasisMatrixRowsInOrder(H, basis, order, remade, &rows) != 0) return 1;
    // Their values as numbers into the old table (sorted by bits); a value it lacks ends the attempt.
    std::vector<uint64_t> table(old.Table.size());
    for (size_t i = 0; i < table.size(); ++i) table[i] = ValueBits(old.Table[i]);
    if (!std::is_sorted(table.begin(), table.end())) return 1;
    const ValueNumbers<uint64_t> numbers(table);
    // Each entry as column | value number << 32 until the blocks are written; with the diagonal
    // first, the row's diagonal value beside them.
    const bool first = old.DiagonalPlace == FixedBasisDiagonal::First;
    std::vector<std::vector<uint64_t>> remadeEntries(remade.size());
    std::vector<double> remadeDiagonal(first ? remade.size() : 0, 0.0);
    for (size_t r = 0; r < remade.size(); ++r) {
      remadeAt[remade[r]] = uint32_t(r + 1);
      std::vector<uint64_t>& packed = remadeEntries[r];
      packed.reserve(rows[r].size());
      for (const auto& [column, value] : rows[r]) {
        if (first && column == remade[r]) {
          remadeDiagonal[r] += value;
          continue;
        }
        const uint32_t i = numbers.Find(ValueBits(value));
        if (i == ValueNumbers<uint64_t>::kAbsent) return 1;
        packed.push_back(uint64_t(column) | (uint64_t(i) << 32));
      }
    }
    rows = {};
    const uint32_t mask = FixedBasisColumnMask(old);
    const long blocks = long((uint64_t(N) + blockRows - 1) / blockRows);
    out->Blocks.resize(size_t(blocks));
    int failed = 0;
#pragma omp parallel if (parallel) reduction(| : failed)
    {
      std::vector<uint64_t> entries;
      // Caught in each iteration (see above).
#pragma omp for schedule(dynamic, 1)
      for (long b = 0; b < blocks; ++b) {
        try {
          FixedBasisMatrixBlockType& Q = out->Blocks[size_t(b)];
          Q.First = uint32_t(b) * blockRows + 1;
          const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(Q.First) + blockRows - 1, N));
          Q.RowStart.reserve(last - Q.First + 2);
          Q.RowStart.push_back(0);
          if (first) Q.Diagonal.assign(last - Q.First + 1, 0.0);
          entries.clear();
          for (uint32_t s = Q.First; s <= last; ++s) {
            if (remadeAt[s] != 0) {
              const std::vector<uint64_t>& row = remadeEntries[remadeAt[s] - 1];
              entries.insert(entries.end(), row.begin(), row.end());
              if (first) Q.Diagonal[s - Q.First] = remadeDiagonal[remadeAt[s] - 1];
            } else {
              const uint32_t o = fromOld[s];
              const FixedBasisMatrixBlockType& B = old.Blocks[(o - 1) / blockRows];
              const uint32_t r = o - B.First;
              if (first) Q.Diagonal[s - Q.First] = B.Diagonal[r];
              for (uint32_t k = B.RowStart[r], end = B.RowStart[r + 1]; k < end; ++k) {
                const uint32_t e = B.Column[k];
                const uint32_t c = toNew[e & mask];
                const uint64_t i = oldWide ? uint64_t(B.Index[k]) : uint64_t(e >> oldBits);
                if (c != 0) entries.push_back(uint64_t(c) | (i << 32));
              }
            }
            if (entries.size() > 0xFFFFFFFFull) throw std::bad_alloc();
            Q.RowStart.push_back(uint32_t(entries.size()));
          }
          Q.Column.resize(entries.size());
          if (wide) Q.Index.resize(entries.size());
          for (size_t q = 0; q < entries.size(); ++q) {
            const uint32_t c = uint32_t(entries[q]), i = uint32_t(entries[q] >> 32);
            if (wide) {
              Q.Column[q] = c;
              Q.Index[q] = uint16_t(i);
            } else {
              Q.Column[q] = c | uint32_t(uint64_t(i) << columnBits);
            }
          }
        } catch (const std::bad_alloc&) {
          failed = 1;
        }
      }
    }
    if (failed != 0) {
      *out = FixedBasisMatrixType();
      return 1;
    }
    out->Table = old.Table;
  } catch (const std::bad_alloc&) {
    *out = FixedBasisMatrixType();
    return 1;
  }
  out->N = N;
  out->ColumnBits = wide ? 0 : columnBits;
  out->DiagonalPlace = old.DiagonalPlace;
  out->NNonZero = 0;
  for (const FixedBasisMatrixBlockType& Q : out->Blocks) {
    out->NNonZero += Q.Column.size();
    for (const double d : Q.Diagonal) out->NNonZero += d != 0.0 ? 1 : 0;
  }
  return 0;
}
