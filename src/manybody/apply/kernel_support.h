// Inline building blocks shared by every operator-on-determinant kernel: word-wise determinant
// copies and comparisons, the ladder string on a determinant, the hash look-up in a wave
// function, the restriction test and the value of one contribution for each kind.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/complex16.h"
#include "host/hash.h"
#include "manybody/apply/records.h"

namespace korvan::apply {

// Zero tests tied to the double format: ten and one hundred times the smallest normal double.
inline constexpr double kFactorZero = 2.2250738585072014e-307;
inline constexpr double kSquaredZero = 2.2250738585072014e-306;

// Operator letter of a kernel: R real, C complex, M each length block on its own.
enum class OpKind { R, C, M };

inline OpKind OperatorLetter(unsigned qcomplex) {
  return qcomplex == 0 ? OpKind::R : (qcomplex == 1 ? OpKind::C : OpKind::M);
}

// --- determinants -------------------------------------------------------------------------

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Copies n bytes with whole-word moves; the last word overlaps the previous one instead of
// running past the end, so no byte outside [src, src + n) is read or outside [dst, dst + n)
// written.
__attribute__((always_inline)) inline void DetCopy(uint8_t* dst, const uint8_t* src, unsigned n) {
  if (n >= 8) {
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(dst + i, src + i, 8);
    if (i < n) std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a = Load32(src), b = Load32(src + n - 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    for (unsigned i = 0; i < n; ++i) dst[i] = src[i];
  }
}

__attribute__((always_inline)) inline bool DetEqual(const uint8_t* a, const uint8_t* b, unsigned n) {
  if (n >= 8) {
    unsigned i = 0;
    for (; i + 8 <= n; i += 8)
      if (Load64(a + i) != Load64(b + i)) return false;
    return i == n || Load64(a + n - 8) == Load64(b + n - 8);
  }
  if (n >= 4) return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
  for (unsigned i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Set bits of a byte, by table.
inline constexpr uint8_t kBitCount[256] = {
#define KORVAN_B2(n) n, n + 1, n + 1, n + 2
#define KORVAN_B4(n) KORVAN_B2(n), KORVAN_B2(n + 1), KORVAN_B2(n + 1), KORVAN_B2(n + 2)
#define KORVAN_B6(n) KORVAN_B4(n), KORVAN_B4(n + 1), KORVAN_B4(n + 1), KORVAN_B4(n + 2)
    KORVAN_B6(0), KORVAN_B6(1), KORVAN_B6(1), KORVAN_B6(2)
#undef KORVAN_B6
#undef KORVAN_B4
#undef KORVAN_B2
};

// The kernels' names for the program's forced-inline lookup3 hash and ladder string.
__attribute__((always_inline)) inline unsigned HashDet(const uint8_t* k, unsigned length, unsigned bits) {
  return hash(k, length, bits);
}

// The ladder string (element 0 first) on the determinant in place; the product of the factors,
// 0 as soon as one operator annihilates the determinant (the bytes are then partly changed).
__attribute__((always_inline)) inline double Ladder(uint8_t* det, const uint16_t* codes, unsigned length,
                                                    unsigned nf) {
  return OperatorLader(det, codes, length, nf);
}

// --- wave-function storage -----------------------------------------------------------------

inline constexpr unsigned kPageBits = 14;
inline constexpr unsigned kPageMask = 0x3FFFu;
inline constexpr unsigned kPageSize = 16384;

// Raw page pointers of a wave function's basis, taken once per kernel call so that the inner
// loops index plain arrays.
struct BasisView {
  unsigned nword = 0;
  unsigned nbits = 0;
  unsigned n = 0;
  const uint32_t* heads = nullptr;
  std::vector<const uint8_t*> det;
  std::vector<const uint32_t*> next;

  explicit BasisView(const WaveFunctionType& psi) : nword(psi.NWord), nbits(psi.NBitsKey), n(psi.N) {
    heads = WfKeyListData(psi);
    det.resize(psi.NBlok);
    next.resize(psi.NBlok);
    for (unsigned p = 0; p < psi.NBlok; ++p) {
      det[p] = WfDeterminantPage(psi, p);
      next[p] = WfNextPage(psi, p);
    }
  }
  const uint8_t* Det(unsigned e) const { return det[e >> kPageBits] + size_t(e & kPageMask) * nword; }
  // Element number of the determinant, 0 when absent (walk of its hash chain).
  unsigned Find(const uint8_t* d) const { return FindFrom(heads[HashDet(d, nword, nbits)], d); }
  // The lookup in steps, for callers that overlap the cache misses of many lookups: the chain head
  // of d, then the walk from the head's first element.
  unsigned Slot(const uint8_t* d) const { return HashDet(d, nword, nbits); }
  unsigned FindFrom(unsigned e, const uint8_t* d) const {
    while (e != 0) {
      if (DetEqual(Det(e), d, nword)) return e;
      e = next[e >> kPageBits][e & kPageMask];
    }
    return 0;
  }
};

// Raw coefficient pages of a wave function (imaginary pages only for a complex one).
struct CoefView {
  std::vector<double*> re;
  std::vector<double*> im;
  explicit CoefView(const WaveFunctionType& psi) {
    re.resize(psi.NBlok);
    for (unsigned p = 0; p < psi.NBlok; ++p) re[p] = WfValueRePage(psi, p);
    if (psi.QComplex != 0) {
      im.resize(psi.NBlok);
      for (unsigned p = 0; p < psi.NBlok; ++p) im[p] = WfValueImPage(psi, p);
    }
  }
  double& Re(unsigned e) const { return re[e >> kPageBits][e & kPageMask]; }
  double& Im(unsigned e) const { return im[e >> kPageBits][e & kPageMask]; }
};

// --- restrictions ----------------------------------------------------------------------------

// True when every group of R holds the determinant within its bounds; the fermion bytes are the
// first nword - nboson bytes, the boson bytes count their (masked) occupations.
inline bool PassesRestriction(const uint8_t* det, const DeterminantRestrictionType& R, unsigned nboson,
                              unsigned nword) {
  const unsigned fermionBytes = nword - nboson;
  for (unsigned g = 0; g < R.N; ++g) {
    const uint8_t* mask = RestrictionMask(R, g);
    uint32_t count = 0;
    unsigned i = 0;
    for (; i < fermionBytes; ++i) count += kBitCount[mask[i] & det[i]];
    for (; i < nword; ++i) count += static_cast<uint32_t>(mask[i] & det[i]);
    if (count > R.MaxOcc[g] || count < R.MinOcc[g]) return false;
  }
  return true;
}

// Whether every group of R has its bounds and a mask of at least nword bytes: the kernels read
// nword bytes of every mask.
inline bool RestrictionFits(const DeterminantRestrictionType& R, unsigned nword) {
  if (R.MinOcc.size() < R.N || R.MaxOcc.size() < R.N || R.Mask.size() < R.N) return false;
  for (unsigned g = 0; g < R.N; ++g)
    if (R.Mask[g].size() < nword) return false;
  return true;
}

// --- operator walk ---------------------------------------------------------------------------

// One term as the kernels see it: its codes, length and prefactor (real or complex by block).
struct Term {
  const uint16_t* codes;
  unsigned length;
  bool complexPrefactor;
  double re;  // VRe, or the real part of V
  double im;  // 0, or the imaginary part of V
};

// Sum of the operator's constant (length 0) terms, which the sparse matrices leave out.
inline Complex16 ConstantTermSum(const OperatorType& O) {
  Complex16 c{0.0, 0.0};
  const OperatorFixedLengthType& b = O.l[0];
  for (uint32_t w = 0; w < b.N; ++w) {
    if (b.QComplex == 1) {
      c.re += b.V[w].re;
      c.im += b.V[w].im;
    } else {
      c.re += b.VRe[w];
    }
  }
  return c;
}

// Whether a block of the given kind reads V (complex) or VRe.
template <OpKind K>
inline bool BlockReadsComplex(const OperatorFixedLengthType& b) {
  if constexpr (K == OpKind::R) return false;
  else if constexpr (K == OpKind::C) return true;
  else return b.QComplex != 0;
}

// Visits the terms in storage order: lengths 0 ... MaxLength, empty blocks skipped. The body
// returns false to stop the walk (a failure inside a parallel loop).
template <OpKind K, class Body>
inline bool ForEachTerm(const OperatorType& O, Body&& body) {
  for (unsigned L = 0; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& b = OperatorBlock(O, L);
    if (b.N == 0) continue;
    const bool cplx = BlockReadsComplex<K>(b);
    const uint16_t* codes = L == 0 ? nullptr : BlockCodes(b);
    for (unsigned w = 0; w < b.N; ++w) {
      Term t;
      t.codes = codes ? codes + static_cast<size_t>(w) * L : nullptr;
      t.length = L;
      t.complexPrefactor = cplx;
      if (cplx) {
        const Complex16 v = BlockComplexValue(b, w);
        t.re = v.re;
        t.im = v.im;
      } else {
        t.re = BlockRealValue(b, w);
        t.im = 0.0;
      }
      if (!body(t)) return false;
    }
  }
  return true;
}

// The operator's terms flattened in storage order, each with the fermion occupations its string
// needs in the source determinant: the modes whose first operator is an annihilator must be
// occupied, those whose first operator is a creator empty. The test is a necessary condition of
// a non-zero factor, so skipping the terms that fail it changes nothing but the time: most terms
// of a Hamiltonian annihilate most determinants, and are dismissed by two word operations
// without copying the determinant.
//
// Where the fermion modes fit one 64-bit word, the two masks of every term lie side by side in
// one array (a Hamiltonian of a few hundred terms then sits in the first-level cache, where the
// general entries would not), and a term made of at most kWordOps fermion operators is applied
// to the word itself: each operator tests and flips its bit, and the exclusive-or of the
// occupied modes below each operator gives the sign by one parity at the end (a parity of an
// exclusive-or is the sum of the parities), the same sign the string gives byte by byte.
template <OpKind K>
class TermTable {
 public:
  static constexpr unsigned kMaxWords = 4;  // fermion modes up to 256 are pre-tested
  static constexpr unsigned kWordOps = 8;

  // `determinants`: how many determinants the table will be walked on; where that many pay for
  // it, the one-word terms get the index of candidates by byte (see ForEachCandidate).
  explicit TermTable(const OperatorType& O, uint64_t determinants = 0) {
    const unsigned nf = O.NFermion;
    nf_ = nf;
    fermionBytes_ = (nf + 7) / 8;
    words_ = (fermionBytes_ + 7) / 8;
    filter_ = words_ <= kMaxWords;
    ForEachTerm<K>(O, [&](const Term& t) {
      Entry e;
      e.term = t;
      for (unsigned w = 0; w < kMaxWords; ++w) e.occupied[w] = e.empty[w] = 0;
      if (filter_) {
        uint64_t seen[kMaxWords] = {0, 0, 0, 0};
        for (unsigned i = 0; i < t.length; ++i) {
          const unsigned m = t.codes[i] & 0x7FFFu;
          if (m >= nf) continue;
          const unsigned byte = m >> 3;
          const uint64_t bit = uint64_t(0x80u >> (m & 7)) << (8 * (byte & 7));
          uint64_t& s = seen[byte >> 3];
          if (s & bit) continue;
          s |= bit;
          if (t.codes[i] & 0x8000u) e.empty[byte >> 3] |= bit;
          else e.occupied[byte >> 3] |= bit;
        }
      }
      if (words_ <= 1) {
        masks_.push_back(e.occupied[0]);
        masks_.push_back(e.empty[0]);
        terms_.push_back(t);
        Word word;
        word.first = uint32_t(ops_.size());
        word.count = 0;
        bool fits = t.length <= kWordOps;
        for (unsigned i = 0; i < t.length && fits; ++i) fits = (t.codes[i] & 0x7FFFu) < nf;
        if (fits) {
          for (unsigned i = 0; i < t.length; ++i) {
            const unsigned m = t.codes[i] & 0x7FFFu;
            const unsigned byte = m >> 3;
            WordOp op;
            op.bit = uint64_t(0x80u >> (m & 7)) << (8 * byte);
            op.expect = (t.codes[i] & 0x8000u) ? 0 : op.bit;
            // The modes below m: every byte before m's, and the bits above m's bit in its own.
            op.below = ((byte == 0 ? 0 : (uint64_t(1) << (8 * byte)) - 1)) |
                       (uint64_t(0xFF00u >> (m & 7)) & 0xFFu) << (8 * byte);
            ops_.push_back(op);
          }
          word.count = t.length;
        } else {
          word.count = kNotWord;
        }
        words1_.push_back(word);
      } else {
        entries_.push_back(e);
      }
      return true;
    });
    if (words_ <= 1) BuildIndex(determinants);
  }

  // Whether the candidates come from the index (for tests).
  bool Indexed() const { return indexWords_ != 0; }

  size_t Size() const { return words_ <= 1 ? terms_.size() : entries_.size(); }

  // Calls body(term) for every term that may act on det, in storage order; body returns false
  // to stop (then false is returned).
  template <class Body>
  bool ForEach(const uint8_t* det, Body&& body) const {
    if (words_ <= 1) return ForEachCandidate(FermionWord(det), [&](size_t k) { return body(terms_[k]); });
    if (!filter_) {
      for (const Entry& e : entries_)
        if (!body(e.term)) return false;
      return true;
    }
    uint64_t words[kMaxWords] = {0, 0, 0, 0};
    for (unsigned w = 0; w < words_; ++w) {
      const unsigned first = 8 * w;
      const unsigned count = fermionBytes_ - first < 8 ? fermionBytes_ - first : 8;
      if (count == 8) words[w] = Load64(det + first);
      else for (unsigned b = 0; b < count; ++b) words[w] |= uint64_t(det[first + b]) << (8 * b);
    }
    for (const Entry& e : entries_) {
      bool possible = true;
      for (unsigned w = 0; w < words_ && possible; ++w)
        possible = (words[w] & e.occupied[w]) == e.occupied[w] && (words[w] & e.empty[w]) == 0;
      if (possible && !body(e.term)) return false;
    }
    return true;
  }

  // Calls body(term, factor) for every term that does not annihilate det (of nword bytes), in
  // storage order, with the determinant the term makes in `scratch` (nword bytes) and its ladder
  // factor: the same terms, determinants and factors as ForEach followed by the ladder string on
  // a copy. body returns false to stop (then false is returned).
  template <class Body>
  bool ForEachApplied(const uint8_t* det, uint8_t* scratch, unsigned nword, Body&& body) const {
    if (words_ > 1) {
      return ForEach(det, [&](const Term& t) {
        DetCopy(scratch, det, nword);
        const double f = Ladder(scratch, t.codes, t.length, nf_);
        if (!(std::fabs(f) > kFactorZero)) return true;
        return body(t, f);
      });
    }
    const uint64_t d = FermionWord(det);
    const WordOp* ops = ops_.data();
    // Bytes past the fermion word (bosons) are copied once: no word term changes them.
    const bool tail = nword > fermionBytes_;
    if (tail) DetCopy(scratch, det, nword);
    return ForEachCandidate(d, [&](size_t k) __attribute__((always_inline)) {
      const Term& t = terms_[k];
      const Word word = words1_[k];
      double f;
      if (word.count != kNotWord) {
        uint64_t w = d, fold = 0;
        for (uint32_t i = 0; i < word.count; ++i) {
          const WordOp& op = ops[word.first + i];
          if ((w & op.bit) != op.expect) return true;
          w ^= op.bit;
          fold ^= w & op.below;
        }
        f = __builtin_parityll(fold) ? -1.0 : 1.0;
        StoreFermionWord(scratch, w);
        return bool(body(t, f));
      }
      DetCopy(scratch, det, nword);
      f = Ladder(scratch, t.codes, t.length, nf_);
      if (!(std::fabs(f) > kFactorZero)) {
        if (tail) DetCopy(scratch, det, nword);
        return true;
      }
      if (!body(t, f)) return false;
      if (tail) DetCopy(scratch, det, nword);
      return true;
    });
  }

 private:
  // The one-word terms whose occupation test passes on the fermion word d, in storage order:
  // visit(k) for each (false stops; then false is returned). With the index, the test of every
  // term on every byte of the word is made once, when the table is built: row (c, v) holds a
  // bit for each term that byte value v passes in byte c (the occupied modes of the term within
  // that byte set in v, its empty ones clear), and the terms that pass on d are those whose bit
  // is set in the rows of all of d's bytes. The same terms as the test term by term, without its
  // branch on every term of the operator (which a Hamiltonian's few hundred terms, each passing
  // on a sixth of the determinants, mispredict about once a term that passes).
  template <class Visit>
  __attribute__((always_inline)) bool ForEachCandidate(uint64_t d, Visit&& visit) const {
    const unsigned nw = indexWords_;
    if (nw != 0) {
      const unsigned nb = fermionBytes_;
      const uint64_t* rows[8];
      for (unsigned c = 0; c < nb; ++c) rows[c] = index_.data() + (size_t(c) * 256 + ((d >> (8 * c)) & 0xFFu)) * nw;
      for (unsigned w = 0; w < nw; ++w) {
        uint64_t bits = rows[0][w];
        for (unsigned c = 1; c < nb; ++c) bits &= rows[c][w];
        while (bits != 0) {
          const size_t k = size_t(w) * 64 + size_t(__builtin_ctzll(bits));
          bits &= bits - 1;
          if (!visit(k)) return false;
        }
      }
      return true;
    }
    const size_t n = terms_.size();
    const uint64_t* m = masks_.data();
    for (size_t k = 0; k < n; ++k) {
      if ((d & m[2 * k]) != m[2 * k] || (d & m[2 * k + 1]) != 0) continue;
      if (!visit(k)) return false;
    }
    return true;
  }

  // The index pays for its 256 rows a byte when it is walked on about as many determinants a
  // byte, and stays within the second-level cache's reach.
  static constexpr size_t kIndexBytes = size_t(1) << 21;
  void BuildIndex(uint64_t determinants) {
    const size_t n = terms_.size();
    const unsigned nb = fermionBytes_;
    if (nb == 0 || n < 16 || determinants < 256 * uint64_t(nb)) return;
    const size_t words = (n + 63) / 64;
    if (size_t(nb) * 256 * words * sizeof(uint64_t) > kIndexBytes) return;
    index_.assign(size_t(nb) * 256 * words, 0);
    for (unsigned c = 0; c < nb; ++c)
      for (size_t k = 0; k < n; ++k) {
        const unsigned occupied = unsigned(masks_[2 * k] >> (8 * c)) & 0xFFu;
        const unsigned empty = unsigned(masks_[2 * k + 1] >> (8 * c)) & 0xFFu;
        for (unsigned v = 0; v < 256; ++v)
          if ((v & occupied) == occupied && (v & empty) == 0)
            index_[(size_t(c) * 256 + v) * words + k / 64] |= uint64_t(1) << (k % 64);
      }
    indexWords_ = unsigned(words);
  }

  struct Entry {
    uint64_t occupied[kMaxWords];
    uint64_t empty[kMaxWords];
    Term term;
  };
  // One fermion operator on the word: the determinant must hold `expect` at `bit`, which then
  // flips; `below` are the modes whose occupation sets its sign.
  struct WordOp {
    uint64_t bit;
    uint64_t expect;
    uint64_t below;
  };
  struct Word {
    uint32_t first;
    uint32_t count;  // kNotWord: applied byte by byte
  };
  static constexpr uint32_t kNotWord = 0xFFFFFFFFu;

  // The fermion bytes of det as one little-endian word (fermion modes of at most 64).
  // Whole-word moves, as DetCopy: the two 4-byte halves of 4-7 bytes overlap.
  uint64_t FermionWord(const uint8_t* det) const {
    const unsigned n = fermionBytes_;
    if (n == 8) return Load64(det);
    if (n >= 4) return uint64_t(Load32(det)) | uint64_t(Load32(det + n - 4)) << (8 * (n - 4));
    uint64_t d = 0;
    for (unsigned b = 0; b < n; ++b) d |= uint64_t(det[b]) << (8 * b);
    return d;
  }
  void StoreFermionWord(uint8_t* det, uint64_t w) const {
    const unsigned n = fermionBytes_;
    if (n == 8) {
      std::memcpy(det, &w, 8);
    } else if (n >= 4) {
      const uint32_t lo = uint32_t(w), hi = uint32_t(w >> (8 * (n - 4)));
      std::memcpy(det, &lo, 4);
      std::memcpy(det + n - 4, &hi, 4);
    } else {
      for (unsigned b = 0; b < n; ++b) det[b] = uint8_t(w >> (8 * b));
    }
  }

  std::vector<Entry> entries_;     // more than one word of fermion modes
  std::vector<uint64_t> masks_;    // one word: occupied and empty masks of each term
  std::vector<Term> terms_;        // one word: the terms
  std::vector<Word> words1_;       // one word: each term's operators on the word
  std::vector<WordOp> ops_;
  std::vector<uint64_t> index_;    // one word, indexed: [byte][value][indexWords_] bits of terms
  unsigned indexWords_ = 0;        // 0: no index
  unsigned nf_ = 0;
  unsigned fermionBytes_ = 0;
  unsigned words_ = 0;
  bool filter_ = false;
};

// Value of a contribution v = f * prefactor * (a + ib), no conjugation, grouped as the kernels
// of every family form it.
template <bool PsiComplex>
inline void ContributionValue(const Term& t, double f, double a, double b, double& re, double& im) {
  if (!t.complexPrefactor) {
    const double fv = f * t.re;
    re = fv * a;
    im = PsiComplex ? fv * b : 0.0;
  } else if constexpr (!PsiComplex) {
    re = f * t.re * a;
    im = f * t.im * a;
  } else {
    re = f * (a * t.re - b * t.im);
    im = f * (b * t.re + a * t.im);
  }
}

}  // namespace korvan::apply
