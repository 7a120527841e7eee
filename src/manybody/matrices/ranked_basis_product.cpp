// The ranked basis of an operator's kept mode groups and its matrix-free product: the groups by
// union over the modes each term moves, the combinatorial index (colex rank) of every group's
// pattern read from per-byte tables, the rows walked in index order with the patterns of each
// group taken from its table, and every term applied as word operations on the determinant.
#include "manybody/matrices/ranked_basis_product.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#include "host/fresh_pages.h"
#include "host/parallel_work.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/matrices/term_walk.h"

namespace {

using korvan::apply::ForEachTerm;
using korvan::apply::OpKind;
using korvan::apply::Term;

using korvan::terms::ApplyWordSteps;
using korvan::terms::ModeBit;
using korvan::terms::WordStep;
inline uint64_t RankedWord(const uint8_t* d, unsigned nw) { return korvan::terms::DeterminantWord(d, nw); }

// Binomial coefficients up to 64, saturated at 2^63 (never reached by a basis of 32-bit size).
struct RankedBinomials {
  uint64_t c[65][65] = {};
  RankedBinomials() {
    for (unsigned n = 0; n <= 64; ++n) {
      c[n][0] = 1;
      for (unsigned k = 1; k <= n; ++k) {
        const uint64_t s = c[n - 1][k - 1] + (k <= n - 1 ? c[n - 1][k] : 0);
        c[n][k] = std::min<uint64_t>(s, uint64_t(1) << 63);
      }
    }
  }
};
const RankedBinomials& Binomials() {
  static const RankedBinomials b;
  return b;
}

unsigned RankedFind(std::vector<unsigned>& parent, unsigned a) {
  while (parent[a] != a) a = parent[a] = parent[parent[a]];
  return a;
}

// The terms of the adjoint as masks and steps; false when a term holds a boson or does not keep
// the number of electrons it moves (every moved mode then lies in one group, so each group keeps
// its occupation). The groups' union is formed on `parent` (one entry per mode).
bool RankedTerms(const OperatorType& adjoint, std::vector<unsigned>& parent, RankedBasisType* R) {
  const unsigned nf = adjoint.NFermion;
  bool fits = true;
  ForEachTerm<OpKind::M>(adjoint, [&](const Term& t) {
    if (t.length == 0) return true;
    RankedBasisType::TermMasks m;
    m.first = uint32_t(R->Steps.size());
    m.length = t.length;
    // The row holds conj(f v) of the adjoint's term, f = +-1.
    m.re = t.re;
    m.im = -t.im;
    for (unsigned i = 0; i < t.length; ++i)
      if ((t.codes[i] & 0x7FFFu) >= nf) {
        fits = false;
        return false;
      }
    const korvan::terms::WordMasks masks = korvan::terms::AppendWordSteps(t, R->Steps);
    m.occupied = masks.occupied;
    m.empty = masks.empty;
    int balance = 0;
    unsigned moved = nf;
    for (unsigned i = 0; i < t.length; ++i) {
      const unsigned mode = t.codes[i] & 0x7FFFu;
      int own = 0;
      for (unsigned j = 0; j < t.length; ++j)
        if ((t.codes[j] & 0x7FFFu) == mode) own += (t.codes[j] & 0x8000u) ? 1 : -1;
      if (own == 0) continue;
      balance += (t.codes[i] & 0x8000u) ? 1 : -1;
      if (moved == nf) moved = mode;
      else parent[RankedFind(parent, mode)] = RankedFind(parent, moved);
    }
    if (balance != 0) {
      fits = false;
      return false;
    }
    m.diagonal = moved == nf;
    // Every mode of a diagonal term once created and once annihilated: the modes outside the
    // term pass each of its modes twice, so the sign depends only on the term's own modes, which
    // its first operators fix. The term is its value, with that sign, on the determinants with
    // those occupations.
    bool pairs = m.diagonal;
    for (unsigned i = 0; pairs && i < t.length; ++i) {
      unsigned times = 0;
      for (unsigned j = 0; j < t.length; ++j) times += (t.codes[j] & 0x7FFFu) == (t.codes[i] & 0x7FFFu) ? 1 : 0;
      pairs = times == 2;
    }
    if (pairs) {
      uint64_t x = m.occupied;
      unsigned neg = 0;
      const bool acts = ApplyWordSteps(R->Steps.data() + m.first, m.length, x, neg);
      R->Steps.resize(m.first);
      if (acts) R->Diagonal.push_back({m.occupied | m.empty, m.occupied, neg ? -m.re : m.re, neg ? -m.im : m.im});
      return true;
    }
    R->Terms.push_back(m);
    return true;
  });
  return fits;
}

// The index tables of one group of n modes (ascending) with k electrons.
void RankedPieces(const RankedBasisType::Group& g, const std::vector<unsigned>& modes, unsigned k, unsigned nw,
                  std::vector<RankedBasisType::Piece>* pieces) {
  const RankedBinomials& C = Binomials();
  for (unsigned b = 0; b < nw; ++b) {
    const uint64_t byteMask = uint64_t(0xFF) << (8 * b);
    if (!(g.mask & byteMask)) continue;
    RankedBasisType::Piece p;
    p.shift = 8 * b;
    p.below = g.mask & (b == 0 ? 0 : (uint64_t(1) << (8 * b)) - 1);
    p.table.assign(size_t(k + 1) * 256, 0);
    // The group's positions of this byte's modes, in mode order (high bit first).
    std::vector<std::pair<unsigned, unsigned>> here;  // (bit within the byte, position)
    for (unsigned q = 0; q < modes.size(); ++q)
      if ((modes[q] >> 3) == b) here.push_back({7 - (modes[q] & 7), q});
    for (unsigned c = 0; c <= k; ++c) {
      for (unsigned v = 0; v < 256; ++v) {
        uint64_t share = 0;
        unsigned taken = c;
        for (const auto& [bit, q] : here) {
          if (!((v >> bit) & 1)) continue;
          ++taken;
          share += taken <= q ? C.c[q][taken] : 0;
        }
        p.table[size_t(c) * 256 + v] = uint32_t(share * g.stride);
      }
    }
    pieces->push_back(std::move(p));
  }
}

inline uint32_t RankedIndex(const RankedBasisType::Piece* pieces, size_t count, uint64_t x) {
  uint32_t r = 0;
  for (size_t p = 0; p < count; ++p) {
    const RankedBasisType::Piece& q = pieces[p];
    r += q.table[size_t(__builtin_popcountll(x & q.below)) * 256 + ((x >> q.shift) & 0xFFu)];
  }
  return r;
}


// v, its sign flipped when `parity` is odd: the product by -1 or 1 (the same bits), without a branch.
inline double RankedSigned(double v, uint64_t parity) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ (parity << 63));
}
// v when `on`, else +0: the choice on?v:0.0 (the same bits), without a branch.
inline double RankedWhen(bool on, double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & -uint64_t(on)); }

// The rows of slots [first, last) (slot s the determinant of index s - 1), each handed to
// row(s, det, digits), digits[g] the index of group g's pattern.
template <class Row>
void RankedRows(const RankedBasisType& R, uint32_t first, uint32_t last, Row&& row) {
  if (first >= last) return;
  const size_t G = R.Groups.size();
  uint32_t digit[64];
  uint64_t part[64];
  uint64_t det = R.Fixed;
  const uint32_t r0 = first - 1;
  for (size_t g = 0; g < G; ++g) {
    const RankedBasisType::Group& q = R.Groups[g];
    digit[g] = (r0 / q.stride) % uint32_t(q.pattern.size());
    part[g] = q.pattern[digit[g]];
    det |= part[g];
  }
  for (uint32_t s = first; s < last; ++s) {
    row(s, det, static_cast<const uint32_t*>(digit));
    // Next index: the last group varies fastest.
    for (size_t g = G; g-- > 0;) {
      const RankedBasisType::Group& q = R.Groups[g];
      det ^= part[g];
      if (++digit[g] == q.pattern.size()) digit[g] = 0;
      part[g] = q.pattern[digit[g]];
      det |= part[g];
      if (digit[g] != 0) break;
    }
  }
}

// Moves the terms of `R->Terms` that act on the modes of one group alone into that group's
// matrix (when the matrices together stay below maxEntries entries; else all stay as they are).
void RankedGroupMatrices(RankedBasisType* R, uint64_t maxEntries) {
  const size_t G = R->Groups.size();
  std::vector<std::vector<size_t>> own(G);
  std::vector<uint8_t> moved(R->Terms.size(), 0);
  for (size_t t = 0; t < R->Terms.size(); ++t) {
    const RankedBasisType::TermMasks& m = R->Terms[t];
    uint64_t modes = 0, flips = 0;
    for (uint32_t i = 0; i < m.length; ++i) {
      modes |= R->Steps[m.first + i].bit;
      flips ^= R->Steps[m.first + i].bit;
    }
    if (flips == 0) continue;  // changes no occupation
    for (size_t g = 0; g < G; ++g)
      if ((modes & ~R->Groups[g].mask) == 0) {
        own[g].push_back(t);
        moved[t] = 1;
      }
  }
  // A group of more patterns than entries allowed cannot have a matrix that small.
  for (size_t g = 0; g < G; ++g)
    if (!own[g].empty() && R->Groups[g].pattern.size() > maxEntries) return;
  // Count first: the entries of every pattern.
  std::vector<std::vector<uint32_t>> counts(G);
  uint64_t total = 0;
  const auto walk = [&](size_t g, uint32_t p, auto&& emit) {
    const RankedBasisType::Group& q = R->Groups[g];
    const uint64_t d = q.pattern[p];
    for (size_t t : own[g]) {
      const RankedBasisType::TermMasks& m = R->Terms[t];
      if ((d & m.occupied) != m.occupied || (d & m.empty) != 0) continue;
      uint64_t x = d;
      unsigned neg;
      if (!ApplyWordSteps(R->Steps.data() + m.first, m.length, x, neg)) continue;
      uint64_t sign = 0;
      for (uint32_t i = 0; i < m.length; ++i) sign ^= R->Steps[m.first + i].lower;
      emit(x, neg, sign & ~q.mask, m);
    }
  };
  for (size_t g = 0; g < G; ++g) {
    const uint32_t P = uint32_t(R->Groups[g].pattern.size());
    counts[g].assign(size_t(P) + 1, 0);
    for (uint32_t p = 0; p < P; ++p) {
      uint32_t c = 0;
      walk(g, p, [&](uint64_t, unsigned, uint64_t, const RankedBasisType::TermMasks&) { ++c; });
      counts[g][p + 1] = c;
      total += c;
    }
    if (total > maxEntries) return;
  }
  for (size_t g = 0; g < G; ++g) {
    RankedBasisType::Group& q = R->Groups[g];
    const uint32_t P = uint32_t(q.pattern.size());
    q.Start.assign(size_t(P) + 1, 0);
    for (uint32_t p = 0; p < P; ++p) q.Start[p + 1] = q.Start[p] + counts[g][p + 1];
    const size_t entries = q.Start[P];
    q.Offset.resize(entries);
    q.SignMask.resize(entries);
    if (R->QComplex) q.Value.resize(entries);
    else q.ValueRe.resize(entries);
      for (uint32_t p = 0; p < P; ++p) {
      uint32_t k = q.Start[p];
      walk(g, p, [&](uint64_t x, unsigned neg, uint64_t sign, const RankedBasisType::TermMasks& m) {
        q.Offset[k] = RankedIndex(R->Pieces.data(), R->Pieces.size(), x);
        q.SignMask[k] = sign;
        if (R->QComplex) q.Value[k] = Complex16{neg ? -m.re : m.re, neg ? -m.im : m.im};
        else q.ValueRe[k] = neg ? -m.re : m.re;
        ++k;
      });
    }
  }
  std::vector<RankedBasisType::TermMasks> rest;
  for (size_t t = 0; t < R->Terms.size(); ++t)
    if (!moved[t]) rest.push_back(R->Terms[t]);
  R->Terms = std::move(rest);
}

// For two real groups with their own matrices and no term applied one by one: the signs of the
// first group's entries on each pattern of the second (Signs, a row of +-1 for each distinct
// mask of modes outside the first group, SignRow[k] that of entry k), when the masks are few.
void RankedTwoGroupSigns(RankedBasisType* R) {
  constexpr size_t kMostRows = 64;
  if (R->Groups.size() != 2 || R->Groups[0].Start.empty() || !R->Terms.empty() || R->QComplex) return;
  const RankedBasisType::Group& A = R->Groups[0];
  const RankedBasisType::Group& B = R->Groups[1];
  std::vector<uint64_t> masks;
  std::vector<uint32_t> rows(A.SignMask.size());
  for (size_t k = 0; k < A.SignMask.size(); ++k) {
    const auto it = std::find(masks.begin(), masks.end(), A.SignMask[k]);
    rows[k] = uint32_t(it - masks.begin());
    if (it == masks.end()) {
      if (masks.size() == kMostRows) return;
      masks.push_back(A.SignMask[k]);
    }
  }
  const size_t S = B.pattern.size();
  R->Signs.resize(masks.size() * S);
  for (size_t m = 0; m < masks.size(); ++m)
    for (size_t b = 0; b < S; ++b)
      R->Signs[m * S + b] = (__builtin_popcountll((R->Fixed | B.pattern[b]) & masks[m]) & 1) ? -1.0 : 1.0;
  R->SignRow = std::move(rows);
}

}  // namespace

namespace {

// The groups of more than one pattern of O's kept occupations, when basis holds exactly every
// determinant of the occupations its first determinant has (or, with space > 0, a part of the
// `space` of them): each group's modes ascending and its electrons, the modes of the groups of one
// pattern and their occupation. R receives the terms of O's adjoint (RankedTerms).
struct RankedSpaceType {
  std::vector<std::vector<unsigned>> modes;
  std::vector<unsigned> electrons;
  uint64_t fixedBits = 0, fixedValue = 0;
  uint32_t N = 0;
};

int FindRankedSpace(const OperatorType& O, const WaveFunctionType& basis, uint32_t space, RankedBasisType* R,
                    RankedSpaceType* S) {
  const unsigned nf = O.NFermion;
  if (basis.N == 0 || !basis.Determinant || O.NBoson != 0 || basis.NBoson != 0 || basis.NFermion != nf ||
      nf == 0 || nf > 64 || basis.NWord != (nf + 7) / 8)
    return 1;
  const unsigned nw = basis.NWord;
  OperatorType adjoint;
  if (OperatorConjugateTranspose(O, &adjoint) != 0) {
    FreeOperator(&adjoint);
    return 1;
  }
  std::vector<unsigned> parent(nf);
  bool fits = false;
  try {
    std::iota(parent.begin(), parent.end(), 0u);
    fits = RankedTerms(adjoint, parent, R);
  } catch (...) {
    FreeOperator(&adjoint);
    throw;
  }
  FreeOperator(&adjoint);
  if (!fits) return 1;
  // Groups by their lowest mode; each with its modes ascending.
  std::vector<std::vector<unsigned>> modes;
  std::vector<int> groupOf(nf, -1);
  for (unsigned m = 0; m < nf; ++m) {
    const unsigned root = RankedFind(parent, m);
    if (groupOf[root] < 0) {
      groupOf[root] = int(modes.size());
      modes.emplace_back();
    }
    modes[size_t(groupOf[root])].push_back(m);
  }
  const uint64_t first = RankedWord(WaveFunctionDet(basis, 1), nw);
  const RankedBinomials& C = Binomials();
  const uint64_t size = space > 0 ? uint64_t(space) : uint64_t(basis.N);
  uint64_t total = 1;
  std::vector<uint64_t> masks;
  for (size_t g = 0; g < modes.size(); ++g) {
    uint64_t mask = 0;
    for (unsigned m : modes[g]) mask |= ModeBit(m);
    const unsigned k = unsigned(__builtin_popcountll(first & mask));
    const uint64_t count = C.c[modes[g].size()][k];
    if (count == 1) {
      S->fixedBits |= mask;
      continue;
    }
    if (count > size / total) return 1;  // the product past the basis's size (and never wrapped)
    total *= count;
    S->modes.push_back(modes[g]);
    S->electrons.push_back(k);
    masks.push_back(mask);
  }
  if (total != size || basis.N > total) return 1;
  // Every determinant has the first one's occupations of every group (and its fixed modes):
  // then N distinct determinants among `total` of those occupations are all of them.
  S->fixedValue = first & S->fixedBits;
  std::atomic<int> other{0};
  const bool parallel = korvan::WorthParallel(double(basis.N));
#pragma omp parallel for if (parallel) schedule(static)
  for (long e = 1; e <= long(basis.N); ++e) {
    if (other.load(std::memory_order_relaxed)) continue;
    const uint64_t d = RankedWord(WaveFunctionDet(basis, uint32_t(e)), nw);
    bool same = (d & S->fixedBits) == S->fixedValue;
    for (size_t q = 0; q < masks.size() && same; ++q)
      same = unsigned(__builtin_popcountll(d & masks[q])) == S->electrons[q];
    if (!same) other.store(1, std::memory_order_relaxed);
  }
  if (other.load()) return 1;
  S->N = uint32_t(total);
  return 0;
}

// Rows scan the terms of their key's list (RankedBasisType::KeyTerms) once there are at least
// kKeyLeastTerms of them: with one group of modes (a shell and its baths, all terms moving electrons
// between them) every term is walked one by one, and a row of the d shell with three bath shells
// would test some thousand masks for a few dozen terms that act. The key is the occupation of the
// kKeyMostModes modes that most terms test; the lists together hold at most kKeyMostEntries.
constexpr size_t kKeyLeastTerms = 32;
constexpr unsigned kKeyMostModes = 12;
constexpr uint64_t kKeyMostEntries = uint64_t(1) << 24;

void RankedKeyTerms(RankedBasisType* R) {
  R->KeyBytes.clear();
  R->KeyStart.clear();
  R->KeyTerms.clear();
  R->KeyDiagonalStart.clear();
  R->KeyDiagonal.clear();
  const size_t nt = R->Terms.size();
  if (nt < kKeyLeastTerms) return;
  // How many terms test each bit of the word.
  std::vector<std::pair<uint64_t, unsigned>> tests;  // (count, bit)
  for (unsigned b = 0; b < 64; ++b) {
    const uint64_t bit = uint64_t(1) << b;
    uint64_t count = 0;
    for (const RankedBasisType::TermMasks& m : R->Terms) count += ((m.occupied | m.empty) & bit) ? 1 : 0;
    if (count > 0) tests.push_back({count, b});
  }
  std::stable_sort(tests.begin(), tests.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  unsigned K = unsigned(std::min<size_t>(kKeyMostModes, tests.size()));
  while (K > 0 && (uint64_t(1) << K) * nt > kKeyMostEntries) --K;
  if (K == 0) return;
  std::vector<uint64_t> keyBit(K);
  uint64_t keyMask = 0;
  for (unsigned i = 0; i < K; ++i) {
    keyBit[i] = uint64_t(1) << tests[i].second;
    keyMask |= keyBit[i];
  }
  for (unsigned byte = 0; byte < 8; ++byte) {
    if (!((keyMask >> (8 * byte)) & 0xFFu)) continue;
    RankedBasisType::KeyByte kb;
    kb.shift = 8 * byte;
    kb.table.assign(256, 0);
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned i = 0; i < K; ++i)
        if ((uint64_t(v) << kb.shift) & keyBit[i]) kb.table[v] = uint16_t(kb.table[v] | (1u << i));
    R->KeyBytes.push_back(std::move(kb));
  }
  const uint32_t keys = uint32_t(1) << K;
  R->KeyStart.assign(size_t(keys) + 1, 0);
  for (uint32_t key = 0; key < keys; ++key) {
    uint64_t word = 0;
    for (unsigned i = 0; i < K; ++i)
      if ((key >> i) & 1u) word |= keyBit[i];
    for (size_t t = 0; t < nt; ++t) {
      const RankedBasisType::TermMasks& m = R->Terms[t];
      if ((word & m.occupied & keyMask) == (m.occupied & keyMask) && (word & m.empty & keyMask) == 0)
        R->KeyTerms.push_back(uint32_t(t));
    }
    R->KeyStart[size_t(key) + 1] = uint32_t(R->KeyTerms.size());
  }
  R->KeyDiagonalStart.assign(size_t(keys) + 1, 0);
  for (uint32_t key = 0; key < keys; ++key) {
    uint64_t word = 0;
    for (unsigned i = 0; i < K; ++i)
      if ((key >> i) & 1u) word |= keyBit[i];
    for (size_t t = 0; t < R->Diagonal.size(); ++t) {
      const RankedBasisType::Occupations& d = R->Diagonal[t];
      if ((word & d.Mask & keyMask) == (d.Want & keyMask)) R->KeyDiagonal.push_back(uint32_t(t));
    }
    R->KeyDiagonalStart[size_t(key) + 1] = uint32_t(R->KeyDiagonal.size());
  }
}

inline uint32_t RankedKey(const RankedBasisType::KeyByte* bytes, size_t count, uint64_t det) {
  uint32_t key = 0;
  for (size_t b = 0; b < count; ++b) key += bytes[b].table[(det >> bytes[b].shift) & 0xFFu];
  return key;
}

}  // namespace

namespace {

// The k-subset of {0 .. n-1} of colex rank r, as an n-bit number: the largest member is the
// largest m with C(m, k) <= r, the rest the (k-1)-subset of rank r - C(m, k) below it.
uint64_t ColexSubset(const RankedBinomials& C, unsigned n, unsigned k, uint64_t r) {
  uint64_t v = 0;
  unsigned m = n;
  for (unsigned j = k; j > 0; --j) {
    while (m > 0 && C.c[m - 1][j] > r) --m;
    // m - 1 is the member: C(m - 1, j) <= r.
    --m;
    v |= uint64_t(1) << m;
    r -= C.c[m][j];
  }
  return v;
}

}  // namespace

int BuildRankedBasis(const OperatorType& O, const WaveFunctionType& basis, RankedBasisType* R, uint32_t space) {
  *R = RankedBasisType();
  try {
    RankedSpaceType S;
    if (FindRankedSpace(O, basis, space, R, &S) != 0) {
      *R = RankedBasisType();
      return 1;
    }
    bool anyComplex = false;
    for (const auto& t : R->Terms) anyComplex = anyComplex || t.im != 0.0;
    for (const auto& t : R->Diagonal) anyComplex = anyComplex || t.im != 0.0;
    R->QComplex = anyComplex ? 1 : 0;
    const unsigned nw = basis.NWord;
    const RankedBinomials& C = Binomials();
    const uint32_t N = S.N;
    R->Groups.resize(S.modes.size());
    // Place values: the last group varies fastest.
    uint64_t stride = 1;
    for (size_t q = R->Groups.size(); q-- > 0;) {
      for (unsigned m : S.modes[q]) R->Groups[q].mask |= ModeBit(m);
      R->Groups[q].stride = uint32_t(stride);
      stride *= C.c[S.modes[q].size()][S.electrons[q]];
    }
    for (size_t q = 0; q < R->Groups.size(); ++q) {
      RankedBasisType::Group& g = R->Groups[q];
      const std::vector<unsigned>& ms = S.modes[q];
      const unsigned n = unsigned(ms.size()), k = S.electrons[q];
      // The k-subsets of the group's positions in colex order: the n-bit numbers of k set bits,
      // ascending (the next by Gosper's step).
      const uint64_t count = C.c[n][k];
      // Faulted in by the team first: the resize clears it on this thread alone (5.9 million
      // patterns of a d shell with two bath shells: some 50 ms of fresh pages).
      korvan::ReserveFaultedIn(g.pattern, size_t(count));
      g.pattern.resize(size_t(count));
      // In shares by all threads, each from the subset of its first rank.
      const long shares = korvan::WorthParallel(double(count)) ? korvan::LoopShares(size_t(count), true, 8) : 1;
#pragma omp parallel for if (shares > 1) schedule(static)
      for (long c = 0; c < shares; ++c) {
        const uint64_t from = count * uint64_t(c) / uint64_t(shares), to = count * uint64_t(c + 1) / uint64_t(shares);
        if (from == to) continue;
        uint64_t v = ColexSubset(C, n, k, from);
        for (uint64_t r = from; r < to; ++r) {
          uint64_t word = 0;
          for (uint64_t b = v; b != 0; b &= b - 1) word |= ModeBit(ms[unsigned(__builtin_ctzll(b))]);
          g.pattern[size_t(r)] = word;
          if (r + 1 < to) {
            const uint64_t low = v & (~v + 1);
            const uint64_t ripple = v + low;
            v = ripple | (((v ^ ripple) >> 2) / low);
          }
        }
      }
      RankedPieces(g, ms, k, nw, &R->Pieces);
    }
    R->Fixed = S.fixedValue;
    // The groups' own matrices while they stay small against the basis (an eighth of its size in
    // entries): a group of few patterns, as each spin of a Hubbard ring.
    RankedGroupMatrices(R, uint64_t(N) / 8 + 4096);
    RankedTwoGroupSigns(R);
    RankedKeyTerms(R);
    R->N = N;
    R->NWord = nw;
    return 0;
  } catch (const std::bad_alloc&) {
    *R = RankedBasisType();
    return 1;
  }
}

bool RankedBasisHolds(const RankedBasisType& R, const WaveFunctionType& basis) {
  if (R.N == 0 || basis.N > R.N || !basis.Determinant || basis.NBoson != 0 || basis.NWord != R.NWord) return false;
  uint64_t grouped = 0;
  for (const RankedBasisType::Group& g : R.Groups) grouped |= g.mask;
  const size_t G = R.Groups.size();
  std::vector<unsigned> electrons(G);
  for (size_t g = 0; g < G; ++g) electrons[g] = unsigned(__builtin_popcountll(R.Groups[g].pattern.front()));
  const unsigned nw = R.NWord;
  int other = 0;
#pragma omp parallel for if (korvan::WorthParallel(double(basis.N))) schedule(static) reduction(| : other)
  for (long e = 1; e <= long(basis.N); ++e) {
    const uint64_t d = RankedWord(WaveFunctionDet(basis, uint32_t(e)), nw);
    bool same = (d & ~grouped) == R.Fixed;
    for (size_t g = 0; g < G && same; ++g) same = unsigned(__builtin_popcountll(d & R.Groups[g].mask)) == electrons[g];
    other |= same ? 0 : 1;
  }
  return other == 0;
}

uint32_t RankedBasisIndex(const RankedBasisType& R, uint64_t det) {
  return RankedIndex(R.Pieces.data(), R.Pieces.size(), det);
}

namespace {

// The numbering of basis (of N elements of nw bytes) in which element e lies at the slot
// index(its word) + 1. 0; 1 when memory ran out or an index lies beyond the basis (order empty):
// a rank of another space of the same size ranks words that are not its own anywhere, beyond N
// or onto a slot that a word of its own, or a second foreign one, also takes. Of two elements on
// one slot only the last written stays there, which the pass after the writes finds (N reads of
// the slots, beside the ranking of every word).
template <class Index>
int NumberingByIndex(uint32_t N, unsigned nw, const WaveFunctionType& basis, FixedBasisOrderType* order,
                     Index index) {
  *order = FixedBasisOrderType();
  try {
    order->Element.resize(size_t(N) + 1);
    order->Position.resize(size_t(N) + 1);
  } catch (const std::bad_alloc&) {
    *order = FixedBasisOrderType();
    return 1;
  }
  order->Element[0] = 0;
  order->Position[0] = 0;
  int outside = 0;
#pragma omp parallel for if (korvan::WorthParallel(double(N))) schedule(static) reduction(| : outside)
  for (long e = 1; e <= long(N); ++e) {
    const uint32_t i = index(RankedWord(WaveFunctionDet(basis, uint32_t(e)), nw));
    if (i >= N) {
      outside = 1;
      continue;
    }
    order->Position[size_t(e)] = i + 1;
    order->Element[size_t(i) + 1] = uint32_t(e);
  }
  if (outside == 0) {
#pragma omp parallel for if (korvan::WorthParallel(double(N))) schedule(static) reduction(| : outside)
    for (long e = 1; e <= long(N); ++e) outside |= order->Element[order->Position[size_t(e)]] != uint32_t(e);
  }
  if (outside != 0) {
    *order = FixedBasisOrderType();
    return 1;
  }
  return 0;
}

}  // namespace

int RankedBasisOrder(const RankedBasisType& R, const WaveFunctionType& basis, FixedBasisOrderType* order) {
  *order = FixedBasisOrderType();
  if (R.N == 0 || basis.N != R.N || basis.NWord != R.NWord) return 1;
  return NumberingByIndex(R.N, R.NWord, basis, order, [&R](uint64_t w) { return RankedBasisIndex(R, w); });
}

namespace {

// a * b and a + b, saturated at 2^63 (beyond every count of a 32-bit basis).
inline uint64_t SortedRankTimes(uint64_t a, uint64_t b) {
  constexpr uint64_t kMost = uint64_t(1) << 63;
  if (a == 0 || b == 0) return 0;
  return a > kMost / b ? kMost : a * b;
}
inline uint64_t SortedRankPlus(uint64_t a, uint64_t b) {
  constexpr uint64_t kMost = uint64_t(1) << 63;
  return a >= kMost - b ? kMost : a + b;
}

}  // namespace

namespace {

// The modes of every group of `space` moved to their places (ascending again).
void PlaceSpaceModes(const std::vector<unsigned>& place, RankedSpaceType* space) {
  for (std::vector<unsigned>& modes : space->modes) {
    for (unsigned& m : modes) m = place[m];
    std::sort(modes.begin(), modes.end());
  }
}

// The rank of the whole space of the groups `space` (nf modes, nw bytes). 0; 1 when its tables
// would be large (S empty); throws when memory runs out.
int SortedRankOfSpace(const RankedSpaceType& space, unsigned nf, unsigned nw, SortedBasisRankType* S) {
  {
    const size_t G = space.modes.size();
    const RankedBinomials& C = Binomials();
    // Per mode: its group (-1 for the modes of one pattern), and per group its modes after it.
    std::vector<int> groupOf(nf, -1);
    for (size_t g = 0; g < G; ++g)
      for (unsigned m : space.modes[g]) groupOf[m] = int(g);
    // from[g][m]: the modes of group g from mode m on.
    std::vector<std::vector<unsigned>> from(G, std::vector<unsigned>(nf + 1, 0));
    for (size_t g = 0; g < G; ++g)
      for (unsigned m : space.modes[g])
        for (unsigned x = 0; x <= m; ++x) ++from[g][x];
    const auto modesFrom = [&](size_t g, unsigned m) { return from[g][m]; };
    // The pieces: the bytes with modes of the groups, and for each the groups with modes both
    // before it and in it or after, whose counts so far select its row. A group wholly before has
    // all its electrons there, one wholly after none. A word of other counts (no determinant of
    // the space) has its rows held below `rows`, so that every word reads within the tables.
    struct Layout {
      unsigned byte;
      std::vector<size_t> groups;
      std::vector<unsigned> radix;
      uint64_t rows = 1;
    };
    constexpr uint64_t kMostEntries = uint64_t(1) << 20;
    std::vector<Layout> layout;
    uint64_t entries = 0;
    for (unsigned b = 0; b < nw; ++b) {
      const unsigned m0 = 8 * b, m1 = std::min(nf, 8 * b + 8);
      bool any = false;
      for (unsigned m = m0; m < m1; ++m) any = any || groupOf[m] >= 0;
      if (!any) continue;
      Layout l;
      l.byte = b;
      for (size_t g = 0; g < G; ++g) {
        const unsigned before = unsigned(space.modes[g].size()) - modesFrom(g, m0);
        if (before == 0 || modesFrom(g, m0) == 0) continue;
        l.groups.push_back(g);
        l.radix.push_back(std::min(before, space.electrons[g]) + 1);
        l.rows *= l.radix.back();
        if (l.rows > kMostEntries) return 1;
      }
      entries += 256 * (l.rows + l.byte);
      if (entries > kMostEntries) return 1;
      layout.push_back(std::move(l));
    }
    std::vector<unsigned> base(G), count(G);
    for (size_t q = 0; q < layout.size(); ++q) {
      const Layout& l = layout[q];
      const unsigned m0 = 8 * l.byte, m1 = std::min(nf, 8 * l.byte + 8);
      SortedBasisRankType::Piece p;
      p.share.shift = 8 * l.byte;
      p.share.offset = uint32_t(S->Table.size());
      p.rows = uint32_t(l.rows);
      S->Table.resize(S->Table.size() + size_t(l.rows) * 256, 0);
      uint32_t* share = S->Table.data() + p.share.offset;
      for (uint64_t row = 0; row < l.rows; ++row) {
        for (size_t g = 0; g < G; ++g) base[g] = modesFrom(g, m0) == 0 ? space.electrons[g] : 0;
        uint64_t rest = row;
        for (size_t i = 0; i < l.groups.size(); ++i) {
          base[l.groups[i]] = unsigned(rest % l.radix[i]);
          rest /= l.radix[i];
        }
        for (unsigned v = 0; v < 256; ++v) {
          count = base;
          uint64_t ways = 0;
          for (unsigned m = m0; m < m1; ++m) {
            const int g = groupOf[m];
            if (g < 0 || !((v >> (7 - (m - m0))) & 1u)) continue;
            // The determinants equal to this one before m, with m empty.
            uint64_t here = 1;
            for (size_t h = 0; h < G && here != 0; ++h) {
              const unsigned after = from[h][m + 1];
              const unsigned left = space.electrons[h] - std::min(count[h], space.electrons[h]);
              here = count[h] > space.electrons[h] || left > after ? 0 : SortedRankTimes(here, C.c[after][left]);
            }
            ways = SortedRankPlus(ways, here);
            ++count[size_t(g)];
          }
          share[size_t(row) * 256 + v] = uint32_t(std::min<uint64_t>(ways, 0xFFFFFFFFull));
        }
      }
      // The row: each row group's electrons in every earlier byte, times its place value.
      p.first = uint32_t(S->RowParts.size());
      for (unsigned b = 0; b < l.byte; ++b) {
        uint64_t place = 1;
        std::vector<std::pair<unsigned, uint64_t>> bits;  // (byte mask of a row group, its place)
        for (size_t i = 0; i < l.groups.size(); ++i) {
          unsigned mask = 0;
          for (unsigned m : space.modes[l.groups[i]])
            if (m / 8 == b) mask |= 0x80u >> (m % 8);
          if (mask != 0) bits.push_back({mask, place});
          place *= l.radix[i];
        }
        if (bits.empty()) continue;
        SortedBasisRankType::Part part;
        part.shift = 8 * b;
        part.offset = uint32_t(S->Table.size());
        S->Table.resize(S->Table.size() + 256, 0);
        for (unsigned v = 0; v < 256; ++v) {
          uint64_t row = 0;
          for (const auto& [mask, at] : bits) row += uint64_t(__builtin_popcount(v & mask)) * at;
          S->Table[part.offset + v] = uint32_t(std::min<uint64_t>(row, 0xFFFFFFFFull));
        }
        S->RowParts.push_back(part);
      }
      p.count = uint32_t(S->RowParts.size()) - p.first;
      S->Pieces.push_back(p);
    }
    S->N = space.N;
    S->NWord = nw;
    return 0;
  }
}

}  // namespace

int BuildSortedBasisRank(const OperatorType& O, const WaveFunctionType& basis, SortedBasisRankType* S,
                         bool lastModesFirst) {
  *S = SortedBasisRankType();
  try {
    RankedBasisType terms;
    RankedSpaceType space;
    if (FindRankedSpace(O, basis, 0, &terms, &space) != 0) return 1;
    const unsigned nf = O.NFermion;
    const bool reverse = lastModesFirst && nf >= 1 && nf <= 64 && basis.NWord <= 8;
    // The rank of the mode-reversed space, read at each determinant's reversed word.
    if (reverse) {
      for (std::vector<unsigned>& modes : space.modes) {
        for (unsigned& m : modes) m = nf - 1 - m;
        std::reverse(modes.begin(), modes.end());
      }
    }
    // Else the rank of the placed space, read at each determinant's placed word.
    const std::vector<unsigned> place = reverse ? std::vector<unsigned>() : SolverModePlaces(O);
    if (!place.empty()) PlaceSpaceModes(place, &space);
    if (SortedRankOfSpace(space, nf, basis.NWord, S) != 0) {
      *S = SortedBasisRankType();
      return 1;
    }
    S->Reverse = reverse ? nf : 0;
    if (!place.empty()) S->Places = SortedBasisPlaceTable(place, basis.NWord);
    return 0;
  } catch (const std::bad_alloc&) {
    *S = SortedBasisRankType();
    return 1;
  }
}

int BuildSortedBasisRank(const RankedBasisType& R, SortedBasisRankType* S, const std::vector<unsigned>& place) {
  *S = SortedBasisRankType();
  if (R.N == 0 || R.NWord == 0 || R.NWord > 8) return 1;
  if (!place.empty() && place.size() > size_t(8) * R.NWord) return 1;
  try {
    // The groups of one pattern are left out of both: their modes select no slot.
    RankedSpaceType space;
    const unsigned nf = 8 * R.NWord;
    for (const RankedBasisType::Group& g : R.Groups) {
      std::vector<unsigned> modes;
      for (unsigned m = 0; m < nf; ++m)
        if (g.mask & ModeBit(m)) modes.push_back(m);
      space.modes.push_back(std::move(modes));
      space.electrons.push_back(unsigned(__builtin_popcountll(g.pattern.front())));
    }
    space.N = R.N;
    std::vector<unsigned> placeAll;
    if (!place.empty()) {
      // Modes beyond those placed (the bits of the last byte past the modes) stay where they are.
      placeAll = place;
      for (unsigned m = unsigned(place.size()); m < nf; ++m) placeAll.push_back(m);
      PlaceSpaceModes(placeAll, &space);
    }
    if (SortedRankOfSpace(space, nf, R.NWord, S) != 0) {
      *S = SortedBasisRankType();
      return 1;
    }
    if (!place.empty()) S->Places = SortedBasisPlaceTable(placeAll, R.NWord);
    return 0;
  } catch (const std::bad_alloc&) {
    *S = SortedBasisRankType();
    return 1;
  }
}

int SortedBasisRankOrder(const SortedBasisRankType& S, const WaveFunctionType& basis, FixedBasisOrderType* order) {
  *order = FixedBasisOrderType();
  if (S.N == 0 || basis.N != S.N || basis.NWord != S.NWord) return 1;
  const SortedBasisRankReader rank(S);
  if (NumberingByIndex(S.N, S.NWord, basis, order, [&rank](uint64_t w) { return rank(w); }) != 0)
    return 1;
  try {
    order->Rank = S;
    order->Places = S.Places;
  } catch (const std::bad_alloc&) {
    *order = FixedBasisOrderType();
    return 1;
  }
  return 0;
}

int FixedBasisSortedOrder(const OperatorType& O, const WaveFunctionType& basis, FixedBasisOrderType* order,
                          bool lastModesFirst) {
  SortedBasisRankType rank;
  if (BuildSortedBasisRank(O, basis, &rank, lastModesFirst) == 0 && SortedBasisRankOrder(rank, basis, order) == 0) {
    order->Reversed = rank.Reverse;
    return 0;
  }
  // Sorted out in the same form as the rank would number it: the solver's order of the modes.
  if (!lastModesFirst && basis.NWord <= 8) {
    const std::vector<unsigned> place = SolverModePlaces(O);
    if (!place.empty() && place.size() <= size_t(8) * basis.NWord && basis.NFermion == place.size() &&
        basis.NBoson == 0) {
      std::vector<unsigned> placeAll = place;
      for (unsigned m = unsigned(place.size()); m < 8 * basis.NWord; ++m) placeAll.push_back(m);
      return FixedBasisSortedOrderOfPlaces(basis, SortedBasisPlaceTable(placeAll, basis.NWord), order);
    }
  }
  return FixedBasisSortedOrder(basis, order, lastModesFirst);
}

namespace {
bool solverModePlacesOn = true;
}  // namespace

bool& SolverModePlacesOn() { return solverModePlacesOn; }

std::vector<unsigned> SolverModePlaces(const OperatorType& O) {
  const unsigned nf = O.NFermion;
  if (!solverModePlacesOn || nf < 2 || nf > 64 || O.NBoson != 0) return {};
  // The modes of the two-particle terms (at least four operators on at least two modes): the
  // correlated shells.
  std::vector<uint8_t> correlated(nf, 0);
  bool fits = true;
  ForEachTerm<OpKind::M>(O, [&](const Term& t) {
    for (unsigned i = 0; i < t.length; ++i)
      if ((t.codes[i] & 0x7FFFu) >= nf) {
        fits = false;
        return false;
      }
    if (t.length < 4) return true;
    bool several = false;
    for (unsigned i = 1; i < t.length && !several; ++i) several = (t.codes[i] & 0x7FFFu) != (t.codes[0] & 0x7FFFu);
    if (!several) return true;
    for (unsigned i = 0; i < t.length; ++i) correlated[t.codes[i] & 0x7FFFu] = 1;
    return true;
  });
  if (!fits) return {};
  std::vector<unsigned> place(nf);
  unsigned next = 0;
  for (unsigned m = 0; m < nf; ++m)
    if (correlated[m]) place[m] = next++;
  // Each other mode (a bath orbital) after them by the place of the correlated mode it hops to
  // most strongly (the lower place of equal ones), so that the baths' orbitals of one orbital of the
  // shell lie together; those that hop to none last. In either part the modes' own order.
  constexpr unsigned kNone = ~0u;
  std::vector<unsigned> partner(nf, kNone);
  std::vector<double> strength(nf, 0.0);
  ForEachTerm<OpKind::M>(O, [&](const Term& t) {
    if (t.length != 2) return true;
    const unsigned a = t.codes[0] & 0x7FFFu, b = t.codes[1] & 0x7FFFu;
    if (a == b || correlated[a] == correlated[b]) return true;
    const unsigned u = correlated[a] ? b : a, c = correlated[a] ? a : b;
    const double v = std::hypot(t.re, t.im);
    if (v == 0.0) return true;
    if (partner[u] == kNone || v > strength[u] || (v == strength[u] && place[c] < partner[u])) {
      partner[u] = place[c];
      strength[u] = v;
    }
    return true;
  });
  std::vector<unsigned> rest;
  for (unsigned m = 0; m < nf; ++m)
    if (!correlated[m]) rest.push_back(m);
  std::stable_sort(rest.begin(), rest.end(), [&](unsigned x, unsigned y) { return partner[x] < partner[y]; });
  for (unsigned m : rest) place[m] = next++;
  for (unsigned m = 0; m < nf; ++m)
    if (place[m] != m) return place;
  return {};
}

bool SortedBasisRankNumbers(const SortedBasisRankType& S, const WaveFunctionType& basis,
                            const FixedBasisOrderType& order) {
  const uint32_t N = basis.N;
  if (S.N == 0 || N != S.N || basis.NWord != S.NWord || order.Position.size() != size_t(N) + 1 ||
      order.Element.size() != size_t(N) + 1)
    return false;
  const unsigned nw = S.NWord;
  const SortedBasisRankReader rank(S);
  int differ = 0;
#pragma omp parallel for if (korvan::WorthParallel(double(N))) schedule(static) reduction(| : differ)
  for (long e = 1; e <= long(N); ++e) {
    const uint32_t s = rank(RankedWord(WaveFunctionDet(basis, uint32_t(e)), nw)) + 1;
    differ |= order.Position[size_t(e)] != s ? 1 : 0;
  }
  return differ == 0;
}

namespace {

// What the rows of one page of the product read: R's tables, the constant and the pages of the
// functions.
struct RankedPageInput {
  const RankedBasisType* R;
  Complex16 c;
  double* const* inRe;
  double* const* inIm;
  double* const* outRe;
  double* const* outIm;
};

// out = M in + c in over the slots of page p; the sums of a row are formed in term order, so they
// do not depend on the thread count (nor on the instructions the page is compiled for).
template <bool Cx, bool Tc>
inline __attribute__((always_inline)) void RankedProductPage(const RankedPageInput& a, long p) {
  const RankedBasisType& R = *a.R;
  const Complex16 c = a.c;
  const uint32_t N = R.N;
  const RankedBasisType::TermMasks* terms = R.Terms.data();
  const size_t nt = R.Terms.size();
  const RankedBasisType::Step* steps = R.Steps.data();
  const RankedBasisType::Piece* pieces = R.Pieces.data();
  const size_t np = R.Pieces.size();
  const RankedBasisType::Group* groups = R.Groups.data();
  const RankedBasisType::Occupations* diagonal = R.Diagonal.data();
  const size_t nd = R.Diagonal.size();
  const size_t ng = R.Groups.empty() || R.Groups[0].Start.empty() ? 0 : R.Groups.size();
  const bool keyed = !R.KeyStart.empty();
  const RankedBasisType::KeyByte* keyBytes = R.KeyBytes.data();
  const size_t nkb = R.KeyBytes.size();
  const uint32_t* keyStart = R.KeyStart.data();
  const uint32_t* keyTerms = R.KeyTerms.data();
  const uint32_t* keyDiagonalStart = R.KeyDiagonalStart.data();
  const uint32_t* keyDiagonal = R.KeyDiagonal.data();
  double* const* inRe = a.inRe;
  double* const* inIm = a.inIm;
  double* const* outRe = a.outRe;
  double* const* outIm = a.outIm;
  {
    const uint32_t first = std::max<uint32_t>(1, uint32_t(p) << kWaveFunctionPageBits);
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(N) + 1, uint64_t(p + 1) << kWaveFunctionPageBits));
    RankedRows(R, first, last, [&](uint32_t s, uint64_t det, const uint32_t* digit) {
      double re = 0.0, im = 0.0;
      // re + i im += (vr + i vi) in_j (vi only for complex terms).
      const auto add = [&](uint32_t j, double vr, double vi) {
        const double xr = inRe[j >> kWaveFunctionPageBits][j & kWaveFunctionSlotMask];
        if constexpr (Cx) {
          const double xi = inIm[j >> kWaveFunctionPageBits][j & kWaveFunctionSlotMask];
          re += Tc ? vr * xr - vi * xi : vr * xr;
          im += Tc ? vr * xi + vi * xr : vr * xi;
        } else {
          re += vr * xr;
        }
      };
      for (size_t g = 0; g < ng; ++g) {
        const RankedBasisType::Group& q = groups[g];
        const uint32_t p = digit[g];
        const uint32_t base = s - p * q.stride;
        const uint32_t* offset = q.Offset.data();
        const uint64_t* signMask = q.SignMask.data();
        const Complex16* value = q.Value.data();
        const double* valueRe = q.ValueRe.data();
        const uint32_t k1 = q.Start[p + 1];
        for (uint32_t k = q.Start[p]; k < k1; ++k) {
          // The sign without a branch: it varies from row to row when the group's hops pass
          // modes of another group.
          const uint64_t odd = uint64_t(__builtin_popcountll(det & signMask[k]));
          if constexpr (Tc) add(base + offset[k], RankedSigned(value[k].re, odd), RankedSigned(value[k].im, odd));
          else add(base + offset[k], RankedSigned(valueRe[k], odd), 0.0);
        }
      }
      // The terms that change no occupation add to the row's diagonal (those of other occupations
      // of the key modes add nothing, and are left out where there are keys).
      double dr = c.re, di = c.im;
      const auto diagonalTerm = [&](const RankedBasisType::Occupations& d) {
        const bool on = (det & d.Mask) == d.Want;
        dr += RankedWhen(on, d.re);
        if constexpr (Tc) di += RankedWhen(on, d.im);
      };
      const uint32_t key = keyed ? RankedKey(keyBytes, nkb, det) : 0;
      if (keyed) {
        const uint32_t k1 = keyDiagonalStart[key + 1];
        for (uint32_t k = keyDiagonalStart[key]; k < k1; ++k) diagonalTerm(diagonal[keyDiagonal[k]]);
      } else {
        for (size_t t = 0; t < nd; ++t) diagonalTerm(diagonal[t]);
      }
      const auto walk = [&](const RankedBasisType::TermMasks& m) {
        if ((det & m.occupied) != m.occupied || (det & m.empty) != 0) return;
        uint64_t x = det;
        unsigned neg;
        if (!ApplyWordSteps(steps + m.first, m.length, x, neg)) return;
        if (m.diagonal) {
          dr += neg ? -m.re : m.re;
          if constexpr (Tc) di += neg ? -m.im : m.im;
          return;
        }
        add(RankedIndex(pieces, np, x) + 1, neg ? -m.re : m.re, neg ? -m.im : m.im);
      };
      if (keyed) {
        const uint32_t k1 = keyStart[key + 1];
        for (uint32_t k = keyStart[key]; k < k1; ++k) walk(terms[keyTerms[k]]);
      } else {
        for (size_t t = 0; t < nt; ++t) walk(terms[t]);
      }
      const double xr = inRe[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask];
      if constexpr (Cx) {
        const double xi = inIm[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask];
        outRe[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask] = re + dr * xr - di * xi;
        outIm[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask] = im + dr * xi + di * xr;
      } else {
        outRe[s >> kWaveFunctionPageBits][s & kWaveFunctionSlotMask] = re + dr * xr;
      }
    });
  }
}

// The page compiled for the processor's population count (the index tables and the signs count
// bits at every term), and for any x86-64; the same arithmetic in both.
template <bool Cx, bool Tc>
__attribute__((target("popcnt"), flatten)) void RankedProductPagePopcnt(const RankedPageInput& a, long p) {
  RankedProductPage<Cx, Tc>(a, p);
}
template <bool Cx, bool Tc>
__attribute__((flatten)) void RankedProductPagePlain(const RankedPageInput& a, long p) {
  RankedProductPage<Cx, Tc>(a, p);
}

// out = M in + c in over the slots 1 .. N, rows in parallel by pages.
template <bool Cx, bool Tc>
void RankedProduct(const RankedBasisType& R, Complex16 c, const WaveFunctionType& in, WaveFunctionType* out) {
  const uint32_t N = R.N;
  const korvan::apply::CoefView inPages(in), outPages(*out);
  const RankedPageInput input{&R, c, inPages.re.data(), Cx ? inPages.im.data() : nullptr, outPages.re.data(),
                              Cx ? outPages.im.data() : nullptr};
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  void (*const page)(const RankedPageInput&, long) =
      popcnt ? RankedProductPagePopcnt<Cx, Tc> : RankedProductPagePlain<Cx, Tc>;
  const uint32_t pages = (N >> kWaveFunctionPageBits) + 1;
  const bool keyed = !R.KeyStart.empty();
  const double scanned = keyed ? double(R.KeyTerms.size()) / double(R.KeyStart.size() - 1) : double(R.Terms.size());
  const bool parallel = korvan::WorthParallel(double(N) * (scanned + double(R.Diagonal.size()) + 8.0));
#pragma omp parallel for if (parallel) schedule(dynamic, 4)
  for (long p = 0; p < long(pages); ++p) page(input, p);
}

// What the blocks of the two-group product read: the two groups, the constant, the pages of the
// functions and the calling thread's rows.
struct TwoGroupBlockInput {
  const RankedBasisType* R;
  double c;
  double* const* inRe;
  double* const* outRe;
  double* acc;
  double* own;
  double* from;
  RankedBasisType::Occupations* active;
};

// The rows of pattern a of the first group (the second group's patterns in order): the second
// group's entries stay within the block, and each entry of the first group adds a whole block of
// `in`, scaled and signed row by row, to the block of `out`. Each row's sums in entry order.
template <int>
inline __attribute__((always_inline)) void TwoGroupBlock(const TwoGroupBlockInput& in, long a) {
  const RankedBasisType& R = *in.R;
  const RankedBasisType::Group& A = R.Groups[0];
  const RankedBasisType::Group& B = R.Groups[1];
  const uint32_t S = uint32_t(B.pattern.size());
  double* const acc = in.acc;
  RankedBasisType::Occupations* const active = in.active;
  // The S slots from `first` on as one array: in place when they lie on one page, else copied
  // page by page (a block may span several pages).
  const auto block = [&](uint32_t first, double* copy) -> const double* {
    const uint32_t p = first >> kWaveFunctionPageBits, o = first & kWaveFunctionSlotMask;
    if (o + S <= kWaveFunctionPageSize) return in.inRe[p] + o;
    for (uint32_t b = 0; b < S;) {
      const uint32_t j = first + b;
      const uint32_t run = std::min<uint32_t>(S - b, kWaveFunctionPageSize - (j & kWaveFunctionSlotMask));
      std::memcpy(copy + b, in.inRe[j >> kWaveFunctionPageBits] + (j & kWaveFunctionSlotMask), run * sizeof(double));
      b += run;
    }
    return copy;
  };
  const uint64_t high = A.pattern[size_t(a)] | R.Fixed;
  const uint32_t first = 1 + uint32_t(a) * S;
  // The diagonal terms whose occupations of the other modes this block meets.
  size_t na = 0;
  for (const RankedBasisType::Occupations& t : R.Diagonal)
    if ((high & t.Mask & ~B.mask) == (t.Want & ~B.mask)) active[na++] = {t.Mask & B.mask, t.Want & B.mask, t.re, 0.0};
  const double* x = block(first, in.own);
  // The diagonal and the entries of the second group, row by row within the block. The signs
  // and the terms that apply are taken without branches: they vary from row to row unpredictably
  // when the second group's hops pass modes of the first.
  const uint32_t* start = B.Start.data();
  const uint32_t* offset = B.Offset.data();
  const uint64_t* signMask = B.SignMask.data();
  const double* value = B.ValueRe.data();
  for (uint32_t b = 0; b < S; ++b) {
    const uint64_t low = B.pattern[b];
    double d = in.c;
    for (size_t t = 0; t < na; ++t) d += RankedWhen((low & active[t].Mask) == active[t].Want, active[t].re);
    double sum = 0.0;
    for (uint32_t k = start[b]; k < start[b + 1]; ++k)
      sum += RankedSigned(value[k], uint64_t(__builtin_popcountll((high | low) & signMask[k]))) * x[offset[k]];
    acc[b] = sum + d * x[b];
  }
  // The entries of the first group: the block of the pattern they lead to, each row signed by
  // the table of the entry's modes.
  for (uint32_t k = A.Start[uint32_t(a)]; k < A.Start[uint32_t(a) + 1]; ++k) {
    const double* y = block(1 + A.Offset[k], in.from);
    const double* sign = R.Signs.data() + size_t(R.SignRow[k]) * S;
    const double v = A.ValueRe[k];
    for (uint32_t b = 0; b < S; ++b) acc[b] += v * sign[b] * y[b];
  }
  for (uint32_t b = 0; b < S;) {
    const uint32_t j = first + b;
    const uint32_t run = std::min<uint32_t>(S - b, kWaveFunctionPageSize - (j & kWaveFunctionSlotMask));
    std::memcpy(in.outRe[j >> kWaveFunctionPageBits] + (j & kWaveFunctionSlotMask), acc + b, run * sizeof(double));
    b += run;
  }
}

// The block compiled for the processor's population count (the signs count bits at every entry),
// and for any x86-64; the same arithmetic in both.
__attribute__((target("popcnt"), flatten)) void TwoGroupBlockPopcnt(const TwoGroupBlockInput& in, long a) {
  TwoGroupBlock<0>(in, a);
}
__attribute__((flatten)) void TwoGroupBlockPlain(const TwoGroupBlockInput& in, long a) { TwoGroupBlock<0>(in, a); }

// The real product for two groups with their own matrices and nothing applied term by term, in
// blocks of the rows of one pattern of the first group (TwoGroupBlock): streams instead of
// scattered reads. The sums of a row do not depend on the thread count.
void RankedProductOfTwoGroups(const RankedBasisType& R, double c, const WaveFunctionType& in, WaveFunctionType* out) {
  const uint32_t S = uint32_t(R.Groups[1].pattern.size());
  const uint32_t PA = uint32_t(R.Groups[0].pattern.size());
  const size_t nd = R.Diagonal.size();
  const korvan::apply::CoefView inPages(in), outPages(*out);
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  void (*const rows)(const TwoGroupBlockInput&, long) = popcnt ? TwoGroupBlockPopcnt : TwoGroupBlockPlain;
  const bool parallel = korvan::WorthParallel(double(R.N) * double(nd + 8));
  // Every thread's rows and terms are made here: a thread that could not make its own inside the
  // region would end the program.
  const size_t threads = size_t(std::max(1, omp_get_max_threads()));
  std::vector<double> space(threads * 3 * size_t(S));
  std::vector<RankedBasisType::Occupations> actives(threads * nd);
#pragma omp parallel if (parallel)
  {
    const size_t me = size_t(omp_get_thread_num());
    double* const acc = space.data() + me * 3 * size_t(S);
    const TwoGroupBlockInput input{&R, c, inPages.re.data(), outPages.re.data(), acc, acc + S, acc + 2 * size_t(S),
                                   actives.data() + me * nd};
#pragma omp for schedule(dynamic, 1)
    for (long a = 0; a < long(PA); ++a) rows(input, a);
  }
}

}  // namespace

int RankedBasisApply(const RankedBasisType& R, const OperatorType& O, const WaveFunctionType& in,
                     WaveFunctionType* out) {
  if (R.N == 0 || in.N != R.N || out->N != R.N || in.QComplex != out->QComplex) return 1;
  const bool cx = in.QComplex != 0;
  if (in.NBlok < (R.N >> kWaveFunctionPageBits) + 1 || out->NBlok < (R.N >> kWaveFunctionPageBits) + 1) return 1;
  if (cx && (!in.ValueIm || !out->ValueIm)) return 1;
  const Complex16 c = korvan::apply::ConstantTermSum(O);
  if (!cx && (R.QComplex || c.im != 0.0)) return 1;
  if (cx) {
    if (R.QComplex) RankedProduct<true, true>(R, c, in, out);
    else RankedProduct<true, false>(R, c, in, out);
  } else if (!R.SignRow.empty()) {
    RankedProductOfTwoGroups(R, c.re, in, out);
  } else {
    RankedProduct<false, false>(R, c, in, out);
  }
  // Element 0 stays zero, as after the other products.
  WaveFunctionRe(*out, 0) = 0.0;
  if (cx) WaveFunctionIm(*out, 0) = 0.0;
  return 0;
}

RankedBasisRowCost RankedBasisSampleRows(const RankedBasisType& R, unsigned rows) {
  RankedBasisRowCost cost;
  if (R.N == 0 || rows == 0) return cost;
  const uint64_t step = std::max<uint64_t>(1, uint64_t(R.N) / rows);
  uint64_t tested = 0, reached = 0, grouped = 0, seen = 0, scanned = 0;
  for (uint64_t s = 1; s <= R.N && seen < rows; s += step, ++seen) {
    RankedRows(R, uint32_t(s), uint32_t(s + 1), [&](uint32_t, uint64_t det, const uint32_t* digit) {
      for (const RankedBasisType::Group& q : R.Groups)
        if (!q.Start.empty()) grouped += q.Start[digit[&q - R.Groups.data()] + 1] - q.Start[digit[&q - R.Groups.data()]];
      bool diagonal = false;
      for (const RankedBasisType::Occupations& d : R.Diagonal) diagonal = diagonal || (det & d.Mask) == d.Want;
      reached += diagonal ? 1 : 0;
      if (!R.KeyStart.empty()) {
        const uint32_t key = RankedKey(R.KeyBytes.data(), R.KeyBytes.size(), det);
        scanned += R.KeyStart[key + 1] - R.KeyStart[key] + R.KeyDiagonalStart[key + 1] - R.KeyDiagonalStart[key];
      } else {
        scanned += R.Terms.size() + R.Diagonal.size();
      }
      for (const RankedBasisType::TermMasks& m : R.Terms) {
        if ((det & m.occupied) != m.occupied || (det & m.empty) != 0) continue;
        ++tested;
        uint64_t x = det;
        unsigned neg;
        if (ApplyWordSteps(R.Steps.data() + m.first, m.length, x, neg)) ++reached;
      }
    });
  }
  if (seen == 0) return cost;
  cost.tested = double(tested) / double(seen);
  cost.grouped = double(grouped) / double(seen);
  cost.reached = double(reached + grouped) / double(seen);
  cost.scanned = double(scanned) / double(seen);
  return cost;
}

size_t RankedBasisBytes(const RankedBasisType& R) {
  size_t bytes = R.Terms.size() * sizeof(RankedBasisType::TermMasks) + R.Steps.size() * sizeof(RankedBasisType::Step) +
                 R.Diagonal.size() * sizeof(RankedBasisType::Occupations) + R.Signs.size() * sizeof(double) +
                 R.SignRow.size() * sizeof(uint32_t);
  for (const auto& g : R.Groups)
    bytes += g.pattern.size() * sizeof(uint64_t) + (g.Start.size() + g.Offset.size()) * sizeof(uint32_t) +
             g.SignMask.size() * sizeof(uint64_t) + g.Value.size() * sizeof(Complex16) + g.ValueRe.size() * sizeof(double);
  for (const auto& p : R.Pieces) bytes += p.table.size() * sizeof(uint32_t);
  for (const auto& k : R.KeyBytes) bytes += k.table.size() * sizeof(uint16_t);
  bytes += (R.KeyStart.size() + R.KeyTerms.size() + R.KeyDiagonalStart.size() + R.KeyDiagonal.size()) *
           sizeof(uint32_t);
  return bytes;
}
