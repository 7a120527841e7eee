// The sparse matrix of an operator on a fixed determinant basis: rows built in parallel from the
// adjoint's action on each determinant (row i of O is the conjugate of O^+ |det_i>, so no
// transpose and no Hermiticity is assumed), and the parallel row-wise product.
#include "manybody/matrices/fixed_basis_matrix.h"

#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <parallel/algorithm>
#include <type_traits>
#include <utility>

#include "host/fresh_pages.h"
#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/determinant_lookup.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/matrices/term_walk.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

namespace {

using korvan::apply::BasisView;
using korvan::apply::DeterminantLookup;
using korvan::apply::OpKind;
using korvan::apply::Term;
using korvan::apply::TermTable;

// The sort key of a determinant of nw bytes: its first eight bytes, most significant first.
inline uint64_t SortKey(const uint8_t* d, unsigned nw) {
  uint64_t k = 0;
  for (unsigned b = 0; b < 8; ++b) k = (k << 8) | (b < nw ? d[b] : 0u);
  return k;
}

// The sort key of a determinant of nw <= 8 bytes in nf modes in a numbering of the mode-reversed
// form: that form's bytes, most significant first.
inline uint64_t ReversedSortKey(const uint8_t* d, unsigned nw, unsigned nf) {
  return __builtin_bswap64(SortedBasisReversedWord(korvan::terms::DeterminantWord(d, nw), nf));
}

// The sort key of a determinant of nw <= 8 bytes in a numbering of its placed form.
inline uint64_t PlacedSortKey(const uint8_t* d, unsigned nw, const std::vector<uint64_t>& places) {
  return __builtin_bswap64(
      SortedBasisPlacedWord(places.data(), unsigned(places.size() / 256), korvan::terms::DeterminantWord(d, nw)));
}

// Sorts [first, last), in parallel (the library's multiway merge sort) when `parallel` and there
// are threads. The keys sorted here are unique, so every thread count gives the same order.
template <class T, class Less>
void FixedBasisSort(T* first, T* last, Less less, bool parallel) {
  const int threads = parallel ? omp_get_max_threads() : 1;
  if (threads <= 1 || last - first < 4096) {
    std::sort(first, last, less);
    return;
  }
  __gnu_parallel::sort(first, last, less, __gnu_parallel::multiway_mergesort_tag(threads));
}

// The terms of an operator without bosons on determinants of at most eight bytes, as operations on
// the determinant's word (term_walk.h), in the order TermTable walks them.
using korvan::terms::WordStep;
struct WordTerm {
  uint64_t occupied, empty;  // TermTable's test: the modes its first operators need filled, empty
  uint32_t first, length;    // its steps
  double re, im;             // its value as a contribution of factor 1 (im 0 for a real value)
};
struct WordTerms {
  std::vector<WordTerm> terms;
  std::vector<WordStep> steps;
  // The terms that pass on a row's word, from its bytes (when usable).
  korvan::terms::WordMaskIndex index;
};

// determinants: the rows the terms will be walked on.
template <OpKind K>
WordTerms MakeWordTerms(const OperatorType& O, uint64_t determinants) {
  WordTerms w;
  std::vector<korvan::terms::WordMasks> masks;
  korvan::apply::ForEachTerm<K>(O, [&](const Term& t) {
    if (t.length == 0) return true;
    const uint32_t first = uint32_t(w.steps.size());
    const korvan::terms::WordMasks m = korvan::terms::AppendWordSteps(t, w.steps);
    w.terms.push_back({m.occupied, m.empty, first, t.length, t.re, t.complexPrefactor ? t.im : 0.0});
    masks.push_back(m);
    return true;
  });
  w.index.Build(masks, (O.NFermion + 7) / 8, determinants);
  return w;
}

// One thread's row maker: the entries of one row, sorted by column, duplicates summed, exact
// zeros dropped. The buffers are reused from row to row. With Exits it also notes whether a term
// of non-zero ladder factor leads from the row's determinant out of the basis (LeftBasis), to a
// determinant that passes the restriction of ExitsWithin when one is set.
template <OpKind K, bool Cx, bool Exits = false>
class RowMaker {
 public:
  using Value = std::conditional_t<Cx, Complex16, double>;

  // position: the slot of each element when the matrix is numbered in another order (else null).
  // lookup: when usable, the index of the basis that returns the column (the slot) directly.
  // rank: the sorted numbering of a whole space, which computes the column (the slot) of every
  // determinant reached, when the matrix is numbered by it; no look-up then (RowOfWord).
  // slots: the slots of the basis's elements computed from their words, for RowOfWord instead of
  // rank (reached determinants outside the basis then have none).
  RowMaker(const TermTable<K>& terms, const BasisView& basis, unsigned nf, const uint32_t* position = nullptr,
           const DeterminantLookup* lookup = nullptr, const SortedBasisRankType* rank = nullptr,
           const FixedBasisSlotsType* slots = nullptr)
      : terms_(terms),
        basis_(basis),
        nf_(nf),
        position_(position),
        lookup_(rank == nullptr && slots == nullptr && lookup != nullptr && lookup->Usable() ? lookup : nullptr),
        rank_(rank),
        ranker_(rank != nullptr ? *rank : NoRank()),
        slots_(slots),
        scratch_(std::max(basis.nword, 8u), 0) {
    entries_.reserve(256);
  }

  // The entries of row e; valid until the next call.
  const std::vector<std::pair<uint32_t, Value>>& Row(uint32_t e) {
    entries_.clear();
    if constexpr (Exits) left_ = false;
    const uint8_t* src = basis_.Det(e);
    const unsigned nw = basis_.nword;
    uint8_t* scratch = scratch_.data();
    terms_.ForEachApplied(src, scratch, nw, [&](const Term& t, double f) {
      if (t.length == 0) return true;
      unsigned j;
      if (lookup_ != nullptr) {
        j = lookup_->Find(scratch);
      } else {
        j = basis_.Find(scratch);
        if (j != 0 && position_ != nullptr) j = position_[j];
      }
      if (j == 0) {
        if constexpr (Exits) {
          if (Reaches(scratch)) left_ = true;
        }
        return true;
      }
      double re, im;
      korvan::apply::ContributionValue<false>(t, f, 1.0, 0.0, re, im);
      // O^+ |det_e> holds conj(O_ej) at det_j.
      if constexpr (Cx) entries_.emplace_back(j, Complex16{re, -im});
      else entries_.emplace_back(j, re);
      return true;
    });
    Finish();
    return entries_;
  }

  // Rows of a group of elements at once (only with a usable lookup): every reached determinant of
  // the group is collected and its slot prefetched before the first is looked up, so that the
  // cache misses of the look-ups overlap instead of following one another. emit(r, entries) for
  // r = 0 .. count-1 gets the entries of the row of the determinant sourceOf(r) (the bytes of an
  // element), as Row gives them.
  template <class SourceOf, class Emit>
  void RowGroup(unsigned count, SourceOf sourceOf, Emit emit) {
    reached_.clear();
    groupStart_.clear();
    const unsigned nw = basis_.nword;
    uint8_t* scratch = scratch_.data();
    for (unsigned r = 0; r < count; ++r) {
      groupStart_.push_back(uint32_t(reached_.size()));
      const uint8_t* src = sourceOf(r);
      terms_.ForEachApplied(src, scratch, nw, [&](const Term& t, double f) {
        if (t.length == 0) return true;
        // The index keys determinants of at most eight bytes, and the scratch's bytes past the
        // determinant stay zero: its key is its word.
        const uint64_t key = korvan::apply::Load64(scratch);
        lookup_->Prefetch(key);
        double re, im;
        korvan::apply::ContributionValue<false>(t, f, 1.0, 0.0, re, im);
        if constexpr (Cx) reached_.push_back(Reached{key, Complex16{re, -im}});
        else reached_.push_back(Reached{key, re});
        return true;
      });
    }
    groupStart_.push_back(uint32_t(reached_.size()));
    for (unsigned r = 0; r < count; ++r) {
      entries_.clear();
      if constexpr (Exits) left_ = false;
      for (uint32_t k = groupStart_[r]; k < groupStart_[r + 1]; ++k) {
        const uint32_t j = lookup_->FindKey(reached_[k].key);
        if (j != 0) {
          entries_.emplace_back(j, reached_[k].value);
        } else if constexpr (Exits) {
          // The key holds the determinant's bytes.
          if (!left_ && within_ != nullptr) {
            uint8_t det[8] = {};
            std::memcpy(det, &reached_[k].key, basis_.nword);
            left_ = Reaches(det);
          } else {
            left_ = true;
          }
        }
      }
      Finish();
      emit(r, entries_);
    }
  }

  bool Grouped() const { return lookup_ != nullptr; }

  // With the rank and the word terms of the operator (no bosons, at most eight bytes): the row of
  // the determinant w (a word) at slot self, as Row gives it: the same contributions, formed and
  // summed in the same order. A term that leads back to w (every term that changes no
  // occupation) needs no rank, and the terms that lead there are summed as they come, in the
  // order the sort would keep them, into one entry to sort.
  const std::vector<std::pair<uint32_t, Value>>& RowOfWord(const WordTerms& words, uint64_t w, uint32_t self) {
    entries_.clear();
    if constexpr (Exits) left_ = false;
    bool diagonal = false;
    Value d{};
    const WordStep* steps = words.steps.data();
    const auto visit = [&](const WordTerm& m) __attribute__((always_inline)) {
      uint64_t x = w;
      unsigned neg = 0;
      if (!korvan::terms::ApplyWordSteps(steps + m.first, m.length, x, neg)) return;
      const double re = neg ? -m.re : m.re, im = neg ? -m.im : m.im;
      uint32_t j = self;
      if (x != w) {
        if (slots_ == nullptr) {
          j = ranker_(x) + 1;
        } else if ((j = FixedBasisSlotOf(*slots_, x)) == 0) {
          if constexpr (Exits) {
            if (!left_) {
              uint8_t det[8] = {};
              std::memcpy(det, &x, basis_.nword);
              left_ = Reaches(det);
            }
          }
          return;
        }
      }
      // O^+ |det_e> holds conj(O_ej) at det_j.
      if (j == self) {
        if constexpr (Cx) {
          d = diagonal ? Complex16{d.re + re, d.im - im} : Complex16{re, -im};
        } else {
          d = diagonal ? d + re : re;
        }
        diagonal = true;
        return;
      }
      if constexpr (Cx) entries_.emplace_back(j, Complex16{re, -im});
      else entries_.emplace_back(j, re);
    };
    if (words.index.Usable()) {
      words.index.ForEach(w, [&](unsigned k) __attribute__((always_inline)) { visit(words.terms[k]); });
    } else {
      for (const WordTerm& m : words.terms) {
        if ((w & m.occupied) != m.occupied || (w & m.empty) != 0) continue;
        visit(m);
      }
    }
    if (diagonal) entries_.emplace_back(self, d);
    Finish();
    return entries_;
  }

  // Ways out count only into determinants that pass R (null: every determinant); nboson and nword
  // are the operator's.
  void ExitsWithin(const DeterminantRestrictionType* R, unsigned nboson, unsigned nword) {
    within_ = R;
    nboson_ = nboson;
    nword_ = nword;
  }

  // Whether the last row's determinant has a way out of the basis (Exits only).
  bool LeftBasis() const { return left_; }

 private:
  // Sorted by column, duplicates summed, exact zeros dropped.
  void Finish() {
    if (entries_.size() > 1) {
      // Rows are short: an inline insertion sort (the library's moves each insertion through a
      // call), the library sort for long rows.
      if (entries_.size() <= 64) {
        for (size_t r = 1; r < entries_.size(); ++r) {
          const auto x = entries_[r];
          size_t w = r;
          for (; w > 0 && entries_[w - 1].first > x.first; --w) entries_[w] = entries_[w - 1];
          entries_[w] = x;
        }
      } else {
        std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      }
      size_t w = 0;
      for (size_t r = 1; r < entries_.size(); ++r) {
        if (entries_[r].first == entries_[w].first) {
          if constexpr (Cx) {
            entries_[w].second.re += entries_[r].second.re;
            entries_[w].second.im += entries_[r].second.im;
          } else {
            entries_[w].second += entries_[r].second;
          }
        } else {
          entries_[++w] = entries_[r];
        }
      }
      entries_.resize(w + 1);
    }
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const auto& x) {
                                    if constexpr (Cx) return x.second.re == 0.0 && x.second.im == 0.0;
                                    else return x.second == 0.0;
                                  }),
                   entries_.end());
  }

  bool Reaches(const uint8_t* det) const {
    return within_ == nullptr || korvan::apply::PassesRestriction(det, *within_, nboson_, nword_);
  }

  struct Reached {
    uint64_t key;
    Value value;
  };
  bool left_ = false;
  const DeterminantRestrictionType* within_ = nullptr;
  unsigned nboson_ = 0, nword_ = 0;
  const TermTable<K>& terms_;
  const BasisView& basis_;
  unsigned nf_;
  const uint32_t* position_;
  const DeterminantLookup* lookup_;
  static const SortedBasisRankType& NoRank() {
    static const SortedBasisRankType none;
    return none;
  }
  const SortedBasisRankType* rank_;
  SortedBasisRankReader ranker_;
  const FixedBasisSlotsType* slots_;
  std::vector<uint8_t> scratch_;
  std::vector<std::pair<uint32_t, Value>> entries_;
  std::vector<Reached> reached_;
  std::vector<uint32_t> groupStart_;
};

// Rows per block, the unit of the build's threads: small enough that they share the rows evenly
// (a basis of 46,000 determinants is 46 blocks, not 12 for 8 threads, and beside other busy
// processes a thread the system stops holds the build up for one block's rows), large enough that
// a block's arrays are few and long. The products take a block per piece.
constexpr uint32_t kBlockRows = 1024;
// Rows whose look-ups are collected and prefetched together.
constexpr uint32_t kGroupRows = 16;

// order: rows and columns numbered by it (null: by the basis's own numbering). With exits (Exits
// only, basis numbering), the rows whose determinant has a way out under the adjoint, ascending;
// with within, only ways into determinants that pass it count. rank: order is the sorted
// numbering of a whole space that rank computes, and the columns come from it (no index).
// A block's values numbered in the order they first come, by their bits (so that every value
// comes back exactly): Number gives kNone once more than `most` distinct values came (at most
// kMost, what two bytes number).
class BlockValueNumbers {
 public:
  static constexpr size_t kMost = 0xFFFF;
  static constexpr uint32_t kNone = ~uint32_t(0);
  BlockValueNumbers(std::vector<double>* distinct, size_t most)
      : distinct_(distinct), most_(std::min(most, kMost)) {
    Resize(10);
  }
  uint32_t Number(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    size_t s = Slot(bits);
    while (number_[s] != 0) {
      if (key_[s] == bits) return number_[s] - 1;
      s = (s + 1) & mask_;
    }
    if (distinct_->size() >= most_) return kNone;
    distinct_->push_back(v);
    key_[s] = bits;
    number_[s] = uint32_t(distinct_->size());
    if (2 * distinct_->size() > key_.size()) Resize(bits_ + 1);
    return uint32_t(distinct_->size() - 1);
  }

 private:
  size_t Slot(uint64_t bits) const { return size_t((bits * 0x9E3779B97F4A7C15ull) >> (64 - bits_)); }
  void Resize(unsigned bits) {
    bits_ = bits;
    mask_ = (size_t(1) << bits) - 1;
    key_.assign(size_t(1) << bits, 0);
    number_.assign(size_t(1) << bits, 0);
    for (size_t k = 0; k < distinct_->size(); ++k) {
      uint64_t b;
      std::memcpy(&b, &(*distinct_)[k], sizeof b);
      size_t s = Slot(b);
      while (number_[s] != 0) s = (s + 1) & mask_;
      key_[s] = b;
      number_[s] = uint32_t(k + 1);
    }
  }
  std::vector<double>* distinct_;
  size_t most_;
  std::vector<uint64_t> key_;
  std::vector<uint32_t> number_;  // 0: empty slot, else 1 + the value's number
  unsigned bits_ = 0;
  size_t mask_ = 0;
};

// A block of a real matrix built packed (Distinct and Index) back to its values.
void UnpackBlockValues(FixedBasisMatrixBlockType* B) {
  if (B->Distinct.empty() && B->Index.empty()) return;
  B->ValueRe.resize(B->Index.size());
  for (size_t k = 0; k < B->Index.size(); ++k) B->ValueRe[k] = B->Distinct[B->Index[k]];
  std::vector<uint16_t>().swap(B->Index);
  std::vector<double>().swap(B->Distinct);
}

// A real matrix built with its blocks numbered, as PackFixedBasisMatrixValues(order) packs the
// unpacked build; where no packed form numbers its values, back to the values, within the budget
// that unpacked build would have had to fit (the numbered blocks took half as much). 0; 1 over the
// budget (M then as it was).
int FinishBuiltPacked(FixedBasisMatrixType* M, double budget, FixedBasisPackOrder order) {
  if (PackFixedBasisMatrixValues(M, order) != 0) {
    double bytes = 0.0;
    for (const FixedBasisMatrixBlockType& B : M->Blocks)
      bytes += double(B.RowStart.size()) * sizeof(uint32_t) +
               double(B.Column.size()) * (sizeof(uint32_t) + sizeof(double));
    if (bytes > budget) return 1;
    for (FixedBasisMatrixBlockType& B : M->Blocks) UnpackBlockValues(&B);
    return 0;
  }
  // A diagonal stood apart by the packing takes a value a row that the numbered blocks did not
  // hold: the budget bounds the matrix that comes out.
  return double(FixedBasisMatrixBytes(*M)) > budget ? 1 : 0;
}

template <OpKind K, bool Cx, bool Exits = false>
int BuildRows(const OperatorType& adjoint, const WaveFunctionType& psi, double budget, FixedBasisMatrixType* M,
              const FixedBasisOrderType* order = nullptr, std::vector<uint32_t>* exits = nullptr,
              const DeterminantRestrictionType* within = nullptr, const SortedBasisRankType* rank = nullptr,
              const FixedBasisSlotsType* slots = nullptr, bool compact = false) {
  const BasisView basis(psi);
  const TermTable<K> terms(adjoint, psi.N);
  const uint32_t N = psi.N;
  const unsigned nf = adjoint.NFermion;
  const long blocks = long((uint64_t(N) + kBlockRows - 1) / kBlockRows);
  const bool parallel = korvan::WorthParallel(double(N) * double(terms.Size()));
  const double valueBytes = Cx ? sizeof(Complex16) : sizeof(double);
  try {
    M->Blocks.resize(size_t(blocks));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // The columns come from the flat index when it fits in the budget. It lives only during the
  // build and is not part of what the budget bounds (the matrix once built), so that whether a
  // matrix is built does not depend on it.
  const uint32_t* position = order != nullptr ? order->Position.data() : nullptr;
  if (order == nullptr) rank = nullptr;
  if (order != nullptr) slots = nullptr;
  std::unique_ptr<DeterminantLookup> lookup;
  if (rank == nullptr && slots == nullptr && basis.nword <= 8 && 32.0 * double(N) <= budget) {
    lookup.reset(new (std::nothrow) DeterminantLookup(basis, [position](uint32_t e) {
      return position != nullptr ? position[e] : e;
    }));
    if (lookup != nullptr && !lookup->Usable()) lookup.reset();
  }
  // In another numbering the rows' determinants lie scattered over the basis: with the index they
  // are first gathered in row order (independent reads that overlap), each as its key's bytes.
  std::vector<uint64_t, FixedBasisUninitializedAllocator<uint64_t>> rowKeys;
  WordTerms words;
  if (rank != nullptr || slots != nullptr) {
    try {
      words = MakeWordTerms<K>(adjoint, N);
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
  if ((lookup != nullptr || rank != nullptr) && order != nullptr) {
    try {
      rowKeys.resize(size_t(N) + 1);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    const unsigned nw = basis.nword;
#pragma omp parallel for if (parallel) schedule(static)
    for (long s = 1; s <= long(N); ++s) {
      uint64_t k = 0;
      std::memcpy(&k, basis.Det(order->Element[size_t(s)]), nw);
      rowKeys[size_t(s)] = k;
    }
  }
  // Bytes taken so far by all blocks; past the budget every piece stops before its block. The
  // blocks are pieces on the pool: beside other busy processes a thread that the system has not
  // run yet finds them taken, where a team's meeting would wait for it.
  std::atomic<double> taken{0.0};
  std::atomic<int> failed{0};
  // With exits: each block's rows that have a way out, gathered in block order after the build.
  std::vector<std::vector<uint32_t>> exitsOf;
  if constexpr (Exits) {
    try {
      exitsOf.resize(size_t(blocks));
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
  const auto buildBlock = [&](long b) {
    if (failed.load(std::memory_order_relaxed) != 0 || taken.load(std::memory_order_relaxed) > budget) {
      failed.store(1, std::memory_order_relaxed);
      return;
    }
    try {
      RowMaker<K, Cx, Exits> maker(terms, basis, nf, position, lookup.get(), rank, slots);
      if constexpr (Exits) maker.ExitsWithin(within, adjoint.NBoson, adjoint.NWord);
      // The block's entries, then one exact copy into the block.
      std::vector<uint32_t> columns;
      std::vector<double> valuesRe;
      std::vector<Complex16> values;
      FixedBasisMatrixBlockType& B = M->Blocks[size_t(b)];
      B.First = uint32_t(b) * kBlockRows + 1;
      const uint32_t last = std::min<uint64_t>(uint64_t(B.First) + kBlockRows - 1, N);
      B.RowStart.reserve(last - B.First + 2);
      B.RowStart.push_back(0);
      auto append = [&](uint32_t e, const auto& entries) {
        for (const auto& x : entries) {
          columns.push_back(x.first);
          if constexpr (Cx) values.push_back(x.second);
          else valuesRe.push_back(x.second);
        }
        if constexpr (Exits) {
          if (maker.LeftBasis()) exitsOf[size_t(b)].push_back(e);
        }
        if (columns.size() > 0xFFFFFFFFull) throw std::bad_alloc();
        B.RowStart.push_back(uint32_t(columns.size()));
      };
      if (maker.Grouped()) {
        for (uint32_t e = B.First; e <= last; e += kGroupRows) {
          const unsigned count = unsigned(std::min<uint64_t>(kGroupRows, uint64_t(last) - e + 1));
          maker.RowGroup(
              count,
              [&](unsigned r) -> const uint8_t* {
                if (!rowKeys.empty()) return reinterpret_cast<const uint8_t*>(&rowKeys[size_t(e + r)]);
                return basis.Det(e + r);
              },
              [&](unsigned r, const auto& entries) { append(e + r, entries); });
        }
      } else if (rank != nullptr) {
        for (uint32_t e = B.First; e <= last; ++e)
          append(e, maker.RowOfWord(words, rowKeys[size_t(e)], e));
      } else if (slots != nullptr) {
        for (uint32_t e = B.First; e <= last; ++e) {
          uint64_t w = 0;
          std::memcpy(&w, basis.Det(e), basis.nword);
          append(e, maker.RowOfWord(words, w, e));
        }
      } else {
        for (uint32_t e = B.First; e <= last; ++e) append(e, maker.Row(order != nullptr ? order->Element[e] : e));
      }
      B.Column.assign(columns.begin(), columns.end());
      std::vector<uint32_t>().swap(columns);
      bool numbered = false;
      if constexpr (!Cx) {
        if (compact && !valuesRe.empty()) {
          // Numbered into the block's distinct values; a block of more than a quarter of its
          // entries (where the numbers and the values would outweigh the values) keeps its values.
          BlockValueNumbers numbers(&B.Distinct, valuesRe.size() / 4);
          B.Index.resize(valuesRe.size());
          numbered = true;
          for (size_t k = 0; k < valuesRe.size() && numbered; ++k) {
            const uint32_t i = numbers.Number(valuesRe[k]);
            if (i == BlockValueNumbers::kNone) numbered = false;
            else B.Index[k] = uint16_t(i);
          }
          if (!numbered) {
            std::vector<uint16_t>().swap(B.Index);
            std::vector<double>().swap(B.Distinct);
          } else {
            B.Distinct.shrink_to_fit();
          }
        }
      }
      if constexpr (Cx) B.Value.assign(values.begin(), values.end());
      else if (!numbered) B.ValueRe.assign(valuesRe.begin(), valuesRe.end());
      const double bytes = double(B.RowStart.size()) * sizeof(uint32_t) +
                           double(B.Column.size()) * (sizeof(uint32_t) + (numbered ? sizeof(uint16_t) : valueBytes)) +
                           double(B.Distinct.size()) * sizeof(double);
      taken.fetch_add(bytes, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
      failed.store(1, std::memory_order_relaxed);
    }
  };
  if (parallel) {
    korvan::RunPieces(blocks, buildBlock);
  } else {
    for (long b = 0; b < blocks; ++b) buildBlock(b);
  }
  if constexpr (Exits) {
    if (failed.load() == 0) {
      try {
        for (const std::vector<uint32_t>& mine : exitsOf) exits->insert(exits->end(), mine.begin(), mine.end());
      } catch (const std::bad_alloc&) {
        failed.store(1);
      }
    }
  }
  lookup.reset();
  if (failed.load() != 0 || taken.load() > budget) return 1;
  if constexpr (Exits) std::sort(exits->begin(), exits->end());
  M->N = N;
  M->QComplex = Cx ? 1 : 0;
  M->NNonZero = 0;
  for (const FixedBasisMatrixBlockType& B : M->Blocks) M->NNonZero += B.Column.size();
  return 0;
}

// Page pointers of a function's coefficients.
struct Pages {
  std::vector<double*> re, im;
  explicit Pages(const WaveFunctionType& psi) {
    re.resize(psi.NBlok);
    for (unsigned p = 0; p < psi.NBlok; ++p) re[p] = psi.ValueRe[p];
    if (psi.QComplex) {
      im.resize(psi.NBlok);
      for (unsigned p = 0; p < psi.NBlok; ++p) im[p] = psi.ValueIm[p];
    }
  }
};

inline double& At(double* const* pages, uint32_t e) {
  return pages[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
}

// out = M in + c in. Cx: complex matrix (in and out complex); InC / OutC: kinds of a real matrix's
// functions.
template <bool Cx, bool InC, bool OutC, FixedBasisForm F = FixedBasisForm::Values>
void Product(const FixedBasisMatrixType& M, Complex16 c, const Pages& in, const Pages& out) {
  double* const* xr = in.re.data();
  double* const* xi = InC ? in.im.data() : nullptr;
  double* const* yr = out.re.data();
  double* const* yi = OutC ? out.im.data() : nullptr;
  const long blocks = long(M.Blocks.size());
  const bool parallel = korvan::WorthParallel(double(M.NNonZero) + double(M.N));
  // Rows [r0, r1) of block b.
  auto rowsOf = [&](long b, uint32_t r0, uint32_t r1) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(b)];
    const uint32_t* start = B.RowStart.data();
    const FixedBasisEntries<F> entries(M, B);
    for (uint32_t r = r0; r < r1; ++r) {
      double sr = 0.0, si = 0.0;
      if constexpr (FixedBasisFormFirst(F) && Cx) {
        const uint32_t self = B.First + r;
        const Complex16 d = entries.ComplexFirst(r);
        const double a = At(xr, self), bb = At(xi, self);
        sr += d.re * a - d.im * bb;
        si += d.re * bb + d.im * a;
      } else if constexpr (FixedBasisFormFirst(F)) {
        const uint32_t self = B.First + r;
        const double d = entries.First(r);
        sr += d * At(xr, self);
        if constexpr (InC) si += d * At(xi, self);
      }
      for (uint32_t k = start[r], end = start[r + 1]; k < end; ++k) {
        const uint32_t j = entries.Column(k);
        const double a = At(xr, j);
        if constexpr (Cx) {
          const double bb = At(xi, j);
          const Complex16 v = entries.ComplexValue(k, r);
          sr += v.re * a - v.im * bb;
          si += v.re * bb + v.im * a;
        } else {
          const double v = entries.Value(k, r);
          sr += v * a;
          if constexpr (InC) si += v * At(xi, j);
        }
      }
      const uint32_t self = B.First + r;
      const double a = At(xr, self);
      const double bb = InC ? At(xi, self) : 0.0;
      At(yr, self) = sr + (c.re * a - c.im * bb);
      if constexpr (OutC) At(yi, self) = si + (c.re * bb + c.im * a);
    }
  };
  // A small matrix stays on the calling thread without entering the threading runtime.
  if (!parallel) {
    for (long b = 0; b < blocks; ++b) rowsOf(b, 0, uint32_t(M.Blocks[size_t(b)].RowStart.size() - 1));
    return;
  }
  korvan::RunBlockPieces(
      blocks, 1, [&](long b) { return uint32_t(M.Blocks[size_t(b)].RowStart.size() - 1); }, rowsOf);
}

// Whether O keeps every element of the basis inside it (all = false: the threads stop at the first
// way out), and with `open` the elements that have a way out. 1 when there is one, 0 when none,
// -1 when memory ran out.
// within: only the determinants that pass it count as reached (null: every determinant).
template <OpKind K>
int BasisExits(const OperatorType& O, const WaveFunctionType& psi, bool all, std::vector<uint32_t>* open,
               const DeterminantRestrictionType* within = nullptr) {
  const BasisView basis(psi);
  const TermTable<K> terms(O, psi.N);
  const long N = long(psi.N);
  const unsigned nw = basis.nword;
  const bool parallel = korvan::WorthParallel(double(N) * double(terms.Size()));
  int found = 0, failed = 0;
  // Every thread's determinant is made here, and each element's push is caught where it happens:
  // an exception may not leave the work-sharing loop (the runtime ends the program) nor the
  // critical section (its lock would stay taken).
  const size_t perScratch = korvan::ThreadSliceStride<uint8_t>(nw == 0 ? 1 : nw);
  std::vector<uint8_t> scratches;
  try {
    scratches.resize(size_t(std::max(1, omp_get_max_threads())) * perScratch);
  } catch (const std::bad_alloc&) {
    return -1;
  }
#pragma omp parallel if (parallel) reduction(| : failed)
  {
    uint8_t* const scratch = scratches.data() + size_t(omp_get_thread_num()) * perScratch;
    std::vector<uint32_t> mine;
#pragma omp for schedule(dynamic, 1024) nowait
    for (long e = 1; e <= N; ++e) {
      if (!all) {
        int seen;
#pragma omp atomic read
        seen = found;
        if (seen != 0) continue;
      }
      if (failed != 0) continue;
      const uint8_t* src = basis.Det(unsigned(e));
      const bool inside = terms.ForEachApplied(src, scratch, nw, [&](const Term& t, double) {
        if (t.length == 0) return true;
        if (within != nullptr && !korvan::apply::PassesRestriction(scratch, *within, O.NBoson, O.NWord))
          return true;
        return basis.Find(scratch) != 0;
      });
      if (!inside) {
#pragma omp atomic write
        found = 1;
        if (all) {
          try {
            mine.push_back(uint32_t(e));
          } catch (const std::bad_alloc&) {
            failed = 1;
          }
        }
      }
    }
    if (all && failed == 0) {
#pragma omp critical(FixedBasisOpenElements)
      try {
        open->insert(open->end(), mine.begin(), mine.end());
      } catch (const std::bad_alloc&) {
        failed = 1;
      }
    }
  }
  if (failed) return -1;
  if (all) std::sort(open->begin(), open->end());
  return found;
}

int BasisExitsOf(const OperatorType& O, const WaveFunctionType& basis, bool all, std::vector<uint32_t>* open,
                 const DeterminantRestrictionType* within = nullptr) {
  switch (korvan::apply::OperatorLetter(O.QComplex)) {
    case OpKind::R: return BasisExits<OpKind::R>(O, basis, all, open, within);
    case OpKind::C: return BasisExits<OpKind::C>(O, basis, all, open, within);
    default: return BasisExits<OpKind::M>(O, basis, all, open, within);
  }
}

}  // namespace

bool FixedBasisIsClosed(const OperatorType& O, const WaveFunctionType& basis) {
  if (!basis.KeyList || !basis.Determinant) return basis.N == 0;
  return BasisExitsOf(O, basis, false, nullptr) == 0;
}

int FixedBasisOpenElements(const OperatorType& O, const WaveFunctionType& basis, std::vector<uint32_t>* open) {
  open->clear();
  if (!basis.KeyList || !basis.Determinant) return 0;
  if (BasisExitsOf(O, basis, true, open) < 0) {
    open->clear();
    return 1;
  }
  return 0;
}

int FixedBasisOpenElementsWithin(const OperatorType& O, const WaveFunctionType& basis,
                                 const DeterminantRestrictionType& R, std::vector<uint32_t>* open) {
  open->clear();
  if (!basis.KeyList || !basis.Determinant) return 0;
  if (R.N > 0 && !korvan::apply::RestrictionFits(R, O.NWord)) return 1;
  if (BasisExitsOf(O, basis, true, open, R.N > 0 ? &R : nullptr) < 0) {
    open->clear();
    return 1;
  }
  return 0;
}

int FixedBasisOutsideRestriction(const WaveFunctionType& basis, const DeterminantRestrictionType& R,
                                 std::vector<uint32_t>* outside) {
  outside->clear();
  if (R.N == 0 || basis.N == 0 || !basis.Determinant) return 0;
  if (!korvan::apply::RestrictionFits(R, basis.NWord)) return 1;
  try {
    const BasisView view(basis);
    for (uint32_t e = 1; e <= basis.N; ++e)
      if (!korvan::apply::PassesRestriction(view.Det(e), R, basis.NBoson, basis.NWord)) outside->push_back(e);
  } catch (const std::bad_alloc&) {
    outside->clear();
    return 1;
  }
  return 0;
}

size_t FixedBasisMatrixBytes(const FixedBasisMatrixType& M) {
  const size_t valueBytes = FixedBasisMatrixNarrow(M) ? 0
                            : FixedBasisMatrixPacked(M) ? sizeof(uint16_t)
                            : M.QComplex                ? sizeof(Complex16)
                                                        : sizeof(double);
  size_t bytes = M.Table.size() * sizeof(double) + M.ComplexTable.size() * sizeof(Complex16);
  for (const FixedBasisMatrixBlockType& B : M.Blocks)
    bytes += B.RowStart.size() * sizeof(uint32_t) + B.Column.size() * (sizeof(uint32_t) + valueBytes) +
             B.Diagonal.size() * sizeof(double) + B.ComplexDiagonal.size() * sizeof(Complex16);
  return bytes;
}

void ReturnFreedMemory() { malloc_trim(0); }

double DefaultFixedBasisMatrixBudget() { return AvailableMemoryBytes() / 2.0; }

void FreeFixedBasisMatrix(FixedBasisMatrixType* M) { *M = FixedBasisMatrixType(); }

namespace {

// BuildRows for the kind of the adjoint: real rows only for a real adjoint without `complex`.
template <bool Exits>
int BuildRowsOfKind(const OperatorType& adjoint, const WaveFunctionType& basis, bool complex, double budget,
                    FixedBasisMatrixType* M, const FixedBasisOrderType* order, std::vector<uint32_t>* exits,
                    const DeterminantRestrictionType* within, const SortedBasisRankType* rank = nullptr,
                    const FixedBasisSlotsType* slots = nullptr, bool compact = false) {
  switch (korvan::apply::OperatorLetter(adjoint.QComplex)) {
    case OpKind::R:
      return complex ? BuildRows<OpKind::R, true, Exits>(adjoint, basis, budget, M, order, exits, within, rank, slots)
                     : BuildRows<OpKind::R, false, Exits>(adjoint, basis, budget, M, order, exits, within, rank, slots,
                                                          compact);
    case OpKind::C:
      return BuildRows<OpKind::C, true, Exits>(adjoint, basis, budget, M, order, exits, within, rank, slots);
    default: return BuildRows<OpKind::M, true, Exits>(adjoint, basis, budget, M, order, exits, within, rank, slots);
  }
}

int BuildFixedBasisMatrixNumbered(const OperatorType& O, const WaveFunctionType& basis, bool complex, double budget,
                                  const FixedBasisOrderType* order, FixedBasisMatrixType* M, bool packed = false) {
  FreeFixedBasisMatrix(M);
  if (budget < 0.0) budget = DefaultFixedBasisMatrixBudget();
  if (basis.N == 0 || !basis.KeyList || !basis.Determinant || budget <= 0.0) return 1;
  if (!complex && O.QComplex != 0) return 1;
  // The rows need at least their offsets: refuse a budget below them before any work.
  if (double(basis.N) * sizeof(uint32_t) > budget) return 1;
  OperatorType adjoint;
  if (OperatorConjugateTranspose(O, &adjoint) != 0) {
    FreeOperator(&adjoint);
    return 1;
  }
  int status = 1;
  try {
    // In the sorted numbering of a whole space of kept occupations the column of every determinant
    // reached is computed (a few table reads) instead of looked up (a cache miss each).
    const SortedBasisRankType* rank = order != nullptr && order->Rank.N != 0 && order->Rank.N == basis.N &&
                                              order->Rank.NWord == basis.NWord
                                          ? &order->Rank
                                          : nullptr;
    const bool compact = packed && !complex && O.QComplex == 0;
    status = BuildRowsOfKind<false>(adjoint, basis, complex, budget, M, order, nullptr, nullptr, rank, nullptr,
                                    compact);
    if (status == 0 && compact) status = FinishBuiltPacked(M, budget, FixedBasisPackOrder::DiagonalFirst);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  FreeOperator(&adjoint);
  if (status != 0) FreeFixedBasisMatrix(M);
  return status;
}

}  // namespace

int BuildFixedBasisMatrix(const OperatorType& O, const WaveFunctionType& basis, bool complex, double budget,
                          FixedBasisMatrixType* M) {
  return BuildFixedBasisMatrixNumbered(O, basis, complex, budget, nullptr, M);
}

int BuildFixedBasisMatrixInOrder(const OperatorType& O, const WaveFunctionType& basis, bool complex, double budget,
                                 const FixedBasisOrderType& order, FixedBasisMatrixType* M, bool packed) {
  if (order.Element.size() != size_t(basis.N) + 1 || order.Position.size() != size_t(basis.N) + 1) {
    FreeFixedBasisMatrix(M);
    return 1;
  }
  return BuildFixedBasisMatrixNumbered(O, basis, complex, budget, &order, M, packed);
}

double FixedBasisMatrixUnpackedBytes(const FixedBasisMatrixType& M) {
  const double valueBytes = M.QComplex ? sizeof(Complex16) : sizeof(double);
  double rows = 0.0;
  for (const FixedBasisMatrixBlockType& B : M.Blocks) rows += double(B.RowStart.size());
  return rows * sizeof(uint32_t) + double(M.NNonZero) * (sizeof(uint32_t) + valueBytes);
}

bool FixedBasisLastModesFirstNearer(const OperatorType& O) {
  const unsigned nf = O.NFermion;
  if (nf == 0 || nf > 64 || O.NBoson != 0) return false;
  double forwards = 0.0, backwards = 0.0;
  std::vector<int> balance(nf, 0);
  korvan::apply::ForEachTerm<OpKind::M>(O, [&](const Term& t) {
    unsigned low = nf, high = 0;
    for (unsigned i = 0; i < t.length; ++i)
      if ((t.codes[i] & 0x7FFFu) >= nf) return false;  // a boson or a mode beyond the count
    for (unsigned i = 0; i < t.length; ++i) balance[t.codes[i] & 0x7FFFu] += (t.codes[i] & 0x8000u) ? 1 : -1;
    // The modes whose occupation the term changes (a number operator changes none).
    for (unsigned i = 0; i < t.length; ++i) {
      const unsigned m = t.codes[i] & 0x7FFFu;
      if (balance[m] != 0) {
        low = std::min(low, m);
        high = std::max(high, m);
      }
    }
    for (unsigned i = 0; i < t.length; ++i) balance[t.codes[i] & 0x7FFFu] = 0;
    if (low <= high) {
      forwards += double(nf - 1 - low);
      backwards += double(high);
    }
    return true;
  });
  return backwards < forwards;
}

namespace {

int SortedOrderOfForm(const WaveFunctionType& basis, FixedBasisOrderType* order, bool lastModesFirst,
                      const std::vector<uint64_t>* placesIn) {
  *order = FixedBasisOrderType();
  const uint32_t N = basis.N;
  if (N == 0 || !basis.Determinant) return 1;
  try {
    const BasisView view(basis);
    const unsigned nw = view.nword;
    // Only a determinant of fermions alone, its bytes just those of its modes, has a reversed form.
    const unsigned nf = basis.NFermion;
    const bool mirrored = lastModesFirst && basis.NBoson == 0 && nf >= 1 && nf <= 64 && nw == (nf + 7) / 8;
    const unsigned reversed = mirrored ? nf : 0;
    // A placed form for a table of the determinant's bytes.
    const bool placed = !mirrored && placesIn != nullptr && !placesIn->empty() && nw <= 8 &&
                        placesIn->size() == size_t(256) * nw;
    static const std::vector<uint64_t> none;
    const std::vector<uint64_t>& places = placed ? *placesIn : none;
    // Sort key: the first eight bytes, most significant first; longer determinants compare the
    // rest byte by byte.
    struct Keyed {
      uint64_t key;
      uint32_t element;
    };
    // Scratch straight from the system on large pages, filled in parallel: a zero-initialised
    // vector would clear it, and fault it in page by page, on one thread.
    WaveFunctionSlab slab;
    if (!slab.Map(size_t(N) * sizeof(Keyed))) throw std::bad_alloc();
    Keyed* keyed = static_cast<Keyed*>(slab.data());
    const bool parallel = korvan::WorthParallel(double(N));
#pragma omp parallel for if (parallel) schedule(static)
    for (long e = 1; e <= long(N); ++e) {
      const uint8_t* d = view.Det(uint32_t(e));
      const uint64_t key = reversed != 0 ? ReversedSortKey(d, nw, reversed)
                           : placed      ? PlacedSortKey(d, nw, places)
                                         : SortKey(d, nw);
      keyed[size_t(e - 1)] = Keyed{key, uint32_t(e)};
    }
    auto less = [&](const Keyed& a, const Keyed& b) {
      if (a.key != b.key) return a.key < b.key;
      if (nw <= 8) return false;
      return std::memcmp(view.Det(a.element) + 8, view.Det(b.element) + 8, nw - 8) < 0;
    };
    FixedBasisSort(keyed, keyed + N, less, parallel);
    order->Element.resize(size_t(N) + 1);
    order->Position.resize(size_t(N) + 1);
    order->Element[0] = 0;
    order->Position[0] = 0;
#pragma omp parallel for if (parallel) schedule(static)
    for (long s = 1; s <= long(N); ++s) {
      const uint32_t e = keyed[size_t(s - 1)].element;
      order->Element[size_t(s)] = e;
      order->Position[e] = uint32_t(s);
    }
    order->Reversed = reversed;
    if (placed) order->Places = places;
  } catch (const std::bad_alloc&) {
    *order = FixedBasisOrderType();
    return 1;
  }
  return 0;
}

}  // namespace

int FixedBasisSortedOrder(const WaveFunctionType& basis, FixedBasisOrderType* order, bool lastModesFirst) {
  return SortedOrderOfForm(basis, order, lastModesFirst, nullptr);
}

int FixedBasisSortedOrderOfPlaces(const WaveFunctionType& basis, const std::vector<uint64_t>& places,
                                  FixedBasisOrderType* order) {
  return SortedOrderOfForm(basis, order, false, &places);
}

int FixedBasisSortKeys(const WaveFunctionType& basis, const FixedBasisOrderType& order, std::vector<uint64_t>* keys) {
  keys->clear();
  const uint32_t N = basis.N;
  if (!basis.Determinant || order.Element.size() != size_t(N) + 1) return 1;
  try {
    korvan::ReserveFaultedIn(*keys, size_t(N) + 1);
    keys->resize(size_t(N) + 1);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  const BasisView view(basis);
  const unsigned nw = view.nword;
  (*keys)[0] = 0;
#pragma omp parallel for if (korvan::WorthParallel(double(N))) schedule(static)
  for (long s = 1; s <= long(N); ++s) {
    const uint8_t* d = view.Det(order.Element[size_t(s)]);
    (*keys)[size_t(s)] = order.Reversed != 0 ? ReversedSortKey(d, nw, order.Reversed)
                         : !order.Places.empty() && nw <= 8 ? PlacedSortKey(d, nw, order.Places)
                                                             : SortKey(d, nw);
  }
  return 0;
}

int FixedBasisMatrixRowsInOrder(const OperatorType& O, const WaveFunctionType& basis,
                                const FixedBasisOrderType& order, const std::vector<uint32_t>& slots,
                                std::vector<std::vector<std::pair<uint32_t, double>>>* rows) {
  rows->clear();
  if (O.QComplex != 0 || !basis.KeyList || !basis.Determinant || order.Element.size() != size_t(basis.N) + 1 ||
      order.Position.size() != size_t(basis.N) + 1)
    return 1;
  OperatorType adjoint;
  if (OperatorConjugateTranspose(O, &adjoint) != 0) {
    FreeOperator(&adjoint);
    return 1;
  }
  int failed = 0;
  try {
    rows->resize(slots.size());
    const BasisView view(basis);
    const TermTable<OpKind::R> terms(adjoint, slots.size());
    const long n = long(slots.size());
#pragma omp parallel if (korvan::WorthParallel(double(n) * double(terms.Size()))) reduction(| : failed)
    {
      // Every thread reaches the loop and its barrier, also one that could not make its row maker
      // (it would leave the others waiting there for ever), and no bad_alloc leaves an iteration.
      std::optional<RowMaker<OpKind::R, false>> maker;
      try {
        maker.emplace(terms, view, adjoint.NFermion, order.Position.data());
      } catch (const std::bad_alloc&) {
        failed = 1;
      }
#pragma omp for schedule(dynamic, 64)
      for (long r = 0; r < n; ++r) {
        if (!maker) continue;
        const uint32_t s = slots[size_t(r)];
        if (s == 0 || s > basis.N) continue;
        try {
          const auto& entries = maker->Row(order.Element[s]);
          (*rows)[size_t(r)].assign(entries.begin(), entries.end());
        } catch (const std::bad_alloc&) {
          failed = 1;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    failed = 1;
  }
  FreeOperator(&adjoint);
  if (failed != 0) rows->clear();
  return failed != 0 ? 1 : 0;
}

int FixedBasisReachedSlots(const OperatorType& O, const WaveFunctionType& basis, const FixedBasisOrderType& order,
                           const std::vector<uint32_t>& from,
                           std::vector<uint8_t, FixedBasisUninitializedAllocator<uint8_t>>* reached) {
  if (!basis.KeyList || !basis.Determinant || reached->size() != size_t(basis.N) + 1 ||
      order.Position.size() != size_t(basis.N) + 1)
    return 1;
  const BasisView view(basis);
  const unsigned nw = view.nword;
  auto mark = [&](const auto& terms) {
    const long n = long(from.size());
    // Every thread's determinant scratch made here: memory that runs out inside the team would end
    // the program after the other threads had marked their part.
    const size_t width = nw == 0 ? 1 : nw;
    std::vector<uint8_t> scratchStore(size_t(std::max(omp_get_max_threads(), 1)) * width);
#pragma omp parallel if (korvan::WorthParallel(double(n) * double(terms.Size())))
    {
      uint8_t* scratch = scratchStore.data() + size_t(omp_get_thread_num()) * width;
#pragma omp for schedule(dynamic, 64)
      for (long r = 0; r < n; ++r) {
        const uint32_t s = from[size_t(r)];
        if (s == 0 || s > basis.N) continue;
        const uint8_t* src = view.Det(order.Element[s]);
        terms.ForEachApplied(src, scratch, nw, [&](const Term& t, double) {
          if (t.length == 0) return true;
          const unsigned e = view.Find(scratch);
          if (e != 0) {
            // Every writer stores the same byte.
#pragma omp atomic write
            (*reached)[order.Position[e]] = 1;
          }
          return true;
        });
      }
    }
  };
  switch (korvan::apply::OperatorLetter(O.QComplex)) {
    case OpKind::R: mark(TermTable<OpKind::R>(O)); break;
    case OpKind::C: mark(TermTable<OpKind::C>(O)); break;
    default: mark(TermTable<OpKind::M>(O)); break;
  }
  return 0;
}

int FixedBasisReorder(WaveFunctionType* f, const FixedBasisOrderType& order, bool toOrder,
                      std::vector<double>& moved) {
  const uint32_t N = f->N;
  if (order.Element.size() != size_t(N) + 1 || order.Position.size() != size_t(N) + 1 || !f->ValueRe ||
      (f->QComplex && !f->ValueIm) || size_t(f->NBlok) * kWaveFunctionPageSize <= N)
    return 1;
  try {
    if (moved.size() < N) {
      korvan::ReserveFaultedIn(moved, N);
      moved.resize(N);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  const uint32_t* from = toOrder ? order.Element.data() : order.Position.data();
  const bool parallel = korvan::WorthParallel(double(N));
  for (int part = 0; part < (f->QComplex ? 2 : 1); ++part) {
    const WaveFunctionPages<double>& pages = part == 0 ? f->ValueRe : f->ValueIm;
    // Slot s of the result takes slot from[s] of the source: a gather, then a plain copy back.
#pragma omp parallel for if (parallel) schedule(static)
    for (long s = 1; s <= long(N); ++s) {
      const uint32_t e = from[s];
      moved[size_t(s - 1)] = pages[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
    }
#pragma omp parallel for if (parallel) schedule(static)
    for (long s = 1; s <= long(N); ++s)
      pages[size_t(s) >> kWaveFunctionPageBits][size_t(s) & kWaveFunctionSlotMask] = moved[size_t(s - 1)];
  }
  return 0;
}

namespace {

// The coefficients of f as one array (slot e at [e]) when its pages lie one after the other (a
// function made on its whole basis at once holds them in one mapping); nullptr otherwise.
double* ContiguousCoefficients(const WaveFunctionType& f) {
  if (!f.ValueRe || f.NBlok == 0) return nullptr;
  double* base = f.ValueRe[0];
  for (uint32_t p = 1; p < f.NBlok; ++p)
    if (f.ValueRe[p] != base + size_t(p) * kWaveFunctionPageSize) return nullptr;
  return base;
}

// rowsOf(k, r0, r1) over the rows of every block of M, in pieces on the pool's threads; a small
// matrix stays on the calling thread without entering the threading runtime.
template <class RowsOf>
void EachBlockRows(const FixedBasisMatrixType& M, RowsOf&& rowsOf) {
  const long blocks = long(M.Blocks.size());
  const auto rows = [&](long k) { return uint32_t(M.Blocks[size_t(k)].RowStart.size() - 1); };
  if (korvan::WorthParallel(double(M.NNonZero) + double(M.N))) {
    korvan::RunBlockPieces(blocks, 1, rows, rowsOf);
  } else {
    for (long k = 0; k < blocks; ++k) rowsOf(k, 0, rows(k));
  }
}

// out = M in + c in for a real M and real functions, four rows side by side
// (FixedBasisMatrixRows); with `dot`, <in|out> too.
template <FixedBasisForm F>
void RealProduct(const FixedBasisMatrixType& M, double c, const WaveFunctionType& in, WaveFunctionType* out,
                 double* dot) {
  const long blocks = long(M.Blocks.size());
  // <in|out> block by block (a piece is one block), added in block order below.
  std::vector<double> blockDots(dot != nullptr ? size_t(blocks) : 0);
  const bool touch = double(M.N) * sizeof(double) > kFixedBasisTouchBytes;
  // The rows of block k through xAt(e) and yAt(e), the addresses of slot e of in and of out.
  const auto rowsWith = [&](long k, uint32_t r0, uint32_t r1, auto xAt, auto yAt) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(k)];
    double d = 0.0;
    const auto load = [&](uint32_t col) { return *xAt(col); };
    const auto zero = [](uint32_t) { return 0.0; };
    const auto emit = [&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      const double xe = *xAt(e);
      const double ye = sum + c * xe;
      *yAt(e) = ye;
      d += xe * ye;
    };
    if (touch)
      FixedBasisMatrixRowsOfForm<F>(M, B, r0, r1, load, zero, emit,
                                    [&](uint32_t col) { __builtin_prefetch(xAt(col)); });
    else
      FixedBasisMatrixRowsOfForm<F>(M, B, r0, r1, load, zero, emit);
    if (dot != nullptr) blockDots[size_t(k)] = d;
  };
  // Functions made on the basis at once hold their pages in one run: their slots are then read
  // without the page table.
  const double* xFlat = ContiguousCoefficients(in);
  double* yFlat = ContiguousCoefficients(*out);
  const Pages x(in), y(*out);
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    if (xFlat != nullptr && yFlat != nullptr) {
      rowsWith(k, r0, r1, [xFlat](uint32_t e) { return xFlat + e; }, [yFlat](uint32_t e) { return yFlat + e; });
    } else {
      double* const* xr = x.re.data();
      double* const* yr = y.re.data();
      rowsWith(k, r0, r1, [xr](uint32_t e) -> const double* { return &At(xr, e); },
               [yr](uint32_t e) { return &At(yr, e); });
    }
  };
  EachBlockRows(M, rowsOf);
  if (dot != nullptr) {
    wavefunction_detail::KahanAccumulator total;
    for (const double d : blockDots) total.Add(d);
    *dot = total.s;
  }
}

// out = M in + c in for a real M and complex functions, four rows side by side, both parts of a
// row together (each summed as alone).
template <FixedBasisForm F>
void RealMatrixComplexProduct(const FixedBasisMatrixType& M, Complex16 c, const Pages& in, const Pages& out) {
  double* const* xr = in.re.data();
  double* const* xi = in.im.data();
  double* const* yr = out.re.data();
  double* const* yi = out.im.data();
  const bool touch = double(M.N) * sizeof(double) > kFixedBasisTouchBytes;
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(k)];
    const auto load = [&](uint32_t j) { return FixedBasisPair{At(xr, j), At(xi, j)}; };
    const auto zero = [](uint32_t) { return FixedBasisPair{}; };
    const auto emit = [&](uint32_t r, FixedBasisPair sum) {
      const uint32_t self = B.First + r;
      const double a = At(xr, self), bb = At(xi, self);
      At(yr, self) = sum.re + (c.re * a - c.im * bb);
      At(yi, self) = sum.im + (c.re * bb + c.im * a);
    };
    if (touch)
      FixedBasisMatrixRowsOfForm<F>(M, B, r0, r1, load, zero, emit, [&](uint32_t j) {
        __builtin_prefetch(&At(xr, j));
        __builtin_prefetch(&At(xi, j));
      });
    else
      FixedBasisMatrixRowsOfForm<F>(M, B, r0, r1, load, zero, emit);
  };
  EachBlockRows(M, rowsOf);
}

// out = M in + c in for a complex M (complex functions), four rows side by side, each row's
// terms in the order and arithmetic of one row alone; with a function larger than the caches, the
// coefficients of the rows ahead asked for while a group is summed.
template <FixedBasisForm F>
void ComplexProduct(const FixedBasisMatrixType& M, Complex16 c, const WaveFunctionType& in, WaveFunctionType* out) {
  const bool touch = double(M.N) * sizeof(double) > kFixedBasisTouchBytes;
  // The rows of block k through the addresses of slot e's real and imaginary parts of in and out.
  const auto rowsWith = [&](long k, uint32_t r0, uint32_t r1, auto xr, auto xi, auto yr, auto yi) {
    const FixedBasisMatrixBlockType& B = M.Blocks[size_t(k)];
    const auto load = [&](uint32_t j) { return FixedBasisComplexPair{*xr(j), *xi(j)}; };
    const auto zero = [](uint32_t) { return FixedBasisComplexPair{}; };
    const auto emit = [&](uint32_t r, FixedBasisComplexPair sum) {
      const uint32_t self = B.First + r;
      const double a = *xr(self), bb = *xi(self);
      *yr(self) = sum.re + (c.re * a - c.im * bb);
      *yi(self) = sum.im + (c.re * bb + c.im * a);
    };
    if (touch)
      FixedBasisMatrixRowsOfForm<F>(M, B, r0, r1, load, zero, emit, [&](uint32_t j) {
        __builtin_prefetch(xr(j));
        __builtin_prefetch(xi(j));
      });
    else
      FixedBasisMatrixRowsOfForm<F>(M, B, r0, r1, load, zero, emit);
  };
  // Functions made on the basis at once hold their pages in one run: their slots are then read
  // without the page table.
  const auto flat = [](double* const* pages, uint32_t n) -> double* {
    if (pages == nullptr || n == 0) return nullptr;
    for (uint32_t p = 1; p < n; ++p)
      if (pages[p] != pages[0] + size_t(p) * kWaveFunctionPageSize) return nullptr;
    return pages[0];
  };
  const Pages x(in), y(*out);
  const double* xrFlat = flat(x.re.data(), in.NBlok);
  const double* xiFlat = flat(x.im.data(), in.NBlok);
  double* yrFlat = flat(y.re.data(), out->NBlok);
  double* yiFlat = flat(y.im.data(), out->NBlok);
  const auto rowsOf = [&](long k, uint32_t r0, uint32_t r1) {
    if (xrFlat != nullptr && xiFlat != nullptr && yrFlat != nullptr && yiFlat != nullptr) {
      rowsWith(
          k, r0, r1, [xrFlat](uint32_t e) { return xrFlat + e; }, [xiFlat](uint32_t e) { return xiFlat + e; },
          [yrFlat](uint32_t e) { return yrFlat + e; }, [yiFlat](uint32_t e) { return yiFlat + e; });
    } else {
      double* const* xr = x.re.data();
      double* const* xi = x.im.data();
      double* const* yr = y.re.data();
      double* const* yi = y.im.data();
      rowsWith(
          k, r0, r1, [xr](uint32_t e) -> const double* { return &At(xr, e); },
          [xi](uint32_t e) -> const double* { return &At(xi, e); }, [yr](uint32_t e) { return &At(yr, e); },
          [yi](uint32_t e) { return &At(yi, e); });
    }
  };
  EachBlockRows(M, rowsOf);
}

int ApplyRowsOf(const FixedBasisMatrixType& M, const OperatorType& O, const WaveFunctionType& in,
                WaveFunctionType* out, double* dot) {
  if (in.N != M.N || out->N != M.N || in.NBlok != out->NBlok || !in.ValueRe || !out->ValueRe) return 1;
  if (M.QComplex && (!in.QComplex || !out->QComplex)) return 1;
  if (in.QComplex && !out->QComplex) return 1;
  if (dot != nullptr && (M.QComplex || in.QComplex || out->QComplex)) return 1;
  const Complex16 c = korvan::apply::ConstantTermSum(O);
  if (M.QComplex) {
    VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
      ComplexProduct<decltype(form)::value>(M, c, in, out);
    });
    return 0;
  }
  VisitFixedBasisForm(FixedBasisFormOf(M), [&](auto form) {
    constexpr FixedBasisForm F = decltype(form)::value;
    if (!in.QComplex && !out->QComplex) {
      RealProduct<F>(M, c.re, in, out, dot);
      return;
    }
    const Pages x(in), y(*out);
    if (in.QComplex) RealMatrixComplexProduct<F>(M, c, x, y);
    else Product<false, false, true, F>(M, c, x, y);
  });
  return 0;
}

}  // namespace

int FixedBasisMatrixApplyRows(const FixedBasisMatrixType& M, const OperatorType& O, const WaveFunctionType& in,
                              WaveFunctionType* out) {
  return ApplyRowsOf(M, O, in, out, nullptr);
}

int FixedBasisMatrixApply(const FixedBasisMatrixType& M, const OperatorType& O, const WaveFunctionType& in,
                          WaveFunctionType* out, double* dot) {
  if (ApplyRowsOf(M, O, in, out, dot) != 0) return 1;
  // Element 0 and the slots behind N stay zero, as after the term-wise product.
  if (out->NBlok > 0) {
    WaveFunctionRe(*out, 0) = 0.0;
    if (out->QComplex) WaveFunctionIm(*out, 0) = 0.0;
    const uint32_t used = (M.N & kWaveFunctionSlotMask) + 1;
    const uint32_t last = out->NBlok - 1;
    if ((M.N >> kWaveFunctionPageBits) == last && used < kWaveFunctionPageSize) {
      std::memset(out->ValueRe[last] + used, 0, (kWaveFunctionPageSize - used) * sizeof(double));
      if (out->QComplex) std::memset(out->ValueIm[last] + used, 0, (kWaveFunctionPageSize - used) * sizeof(double));
    }
  }
  return 0;
}

namespace {

// True when a string changes no occupation: every mode it creates it also annihilates, as often.
bool FixedBasisDiagonalString(const uint16_t* s, unsigned L) {
  for (unsigned i = 0; i < L; ++i) {
    const unsigned m = s[i] & 0x7FFFu;
    int balance = 0;
    for (unsigned j = 0; j < L; ++j)
      if ((s[j] & 0x7FFFu) == m) balance += (s[j] & 0x8000u) ? 1 : -1;
    if (balance != 0) return false;
  }
  return true;
}

// The strings of O that change occupations, sorted (one vector of codes per string). A string of
// distinct modes is kept with its codes sorted: in any order its operators lead from the same
// determinants to the same ones (a reordering changes only the sign), so that a Hermitian operator
// whose terms are stored in another order than their adjoints' still has its adjoint's strings.
// A string that repeats a mode stays as it is.
std::vector<std::vector<uint16_t>> FixedBasisMovingStrings(const OperatorType& O) {
  std::vector<std::vector<uint16_t>> out;
  for (unsigned L = 1; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* s = B.o + size_t(t) * L;
      if (FixedBasisDiagonalString(s, L)) continue;
      std::vector<uint16_t> codes(s, s + L);
      bool distinct = true;
      for (unsigned i = 0; i < L && distinct; ++i)
        for (unsigned j = i + 1; j < L; ++j)
          if ((s[i] & 0x7FFFu) == (s[j] & 0x7FFFu)) {
            distinct = false;
            break;
          }
      if (distinct) std::sort(codes.begin(), codes.end());
      out.push_back(std::move(codes));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

int BuildFixedBasisMatrixWithOpenElements(const OperatorType& O, const WaveFunctionType& basis, double budget,
                                          FixedBasisMatrixType* M, std::vector<uint32_t>* open, int* openStatus,
                                          bool complex, const DeterminantRestrictionType* within,
                                          const FixedBasisSlotsType* slots, bool packed) {
  FreeFixedBasisMatrix(M);
  open->clear();
  *openStatus = 1;
  if (budget < 0.0) budget = DefaultFixedBasisMatrixBudget();
  if (basis.N == 0 || !basis.KeyList || !basis.Determinant || budget <= 0.0) return 1;
  if (!complex && O.QComplex != 0) return 1;
  if (double(basis.N) * sizeof(uint32_t) > budget) return 1;
  if (within != nullptr && within->N == 0) within = nullptr;
  // The slots serve when they number exactly the elements of basis, each at its own element (a
  // larger space would give its other members slots past the basis).
  if (slots != nullptr && (O.NBoson != 0 || basis.NBoson != 0 || basis.NWord == 0 || basis.NWord > 8 ||
                           slots->Bytes != basis.NWord || slots->Count != basis.N || O.NFermion > 64))
    slots = nullptr;
  if (slots != nullptr) {
    const BasisView view(basis);
    const unsigned nw = view.nword;
    long wrong = 0;
#pragma omp parallel for if (korvan::WorthParallel(double(basis.N))) schedule(static) reduction(+ : wrong)
    for (long e = 1; e <= long(basis.N); ++e) {
      uint64_t w = 0;
      std::memcpy(&w, view.Det(uint32_t(e)), nw);
      if (FixedBasisSlotOf(*slots, w) != uint32_t(e)) ++wrong;
    }
    if (wrong != 0) slots = nullptr;
  }
  OperatorType adjoint;
  if (OperatorConjugateTranspose(O, &adjoint) != 0) {
    FreeOperator(&adjoint);
    return 1;
  }
  int status = 1;
  bool walked = false;
  try {
    // The strings that move occupations decide where a determinant leads; when the adjoint has
    // exactly O's, its ways out of the basis are O's, and the rows' walk finds them.
    walked = (within == nullptr || korvan::apply::RestrictionFits(*within, O.NWord)) &&
             FixedBasisMovingStrings(O) == FixedBasisMovingStrings(adjoint);
    const bool compact = packed && !complex && O.QComplex == 0;
    status = walked ? BuildRowsOfKind<true>(adjoint, basis, complex, budget, M, nullptr, open, within, nullptr, slots,
                                            compact)
                    : BuildRowsOfKind<false>(adjoint, basis, complex, budget, M, nullptr, nullptr, nullptr, nullptr,
                                             slots, compact);
    if (status == 0 && compact) status = FinishBuiltPacked(M, budget, FixedBasisPackOrder::InPlace);
  } catch (const std::bad_alloc&) {
    status = 1;
  }
  FreeOperator(&adjoint);
  if (status != 0) {
    FreeFixedBasisMatrix(M);
    open->clear();
    return 1;
  }
  if (walked) *openStatus = 0;
  else if (within != nullptr) *openStatus = FixedBasisOpenElementsWithin(O, basis, *within, open);
  else *openStatus = FixedBasisOpenElements(O, basis, open);
  return 0;
}
