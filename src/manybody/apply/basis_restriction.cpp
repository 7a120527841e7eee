// Filters and basis extensions under determinant restrictions. The filters rebuild in place:
// kept elements are re-inserted in order, each at a number not above the one being visited.
#include "manybody/apply/basis_restriction.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_block.h"

namespace korvan::apply {
namespace {

void ClearHeads(const WaveFunctionType& psi) {
  std::vector<uint32_t>* heads = psi.KeyList.get();
  std::fill(heads->begin(), heads->end(), 0u);
}

template <bool Complex>
void RestrictOne(WaveFunctionType* psi, const DeterminantRestrictionType& R) {
  const uint32_t oldN = psi->N;
  psi->N = 0;
  WaveFunctionRe(*psi, 0) = 0.0;
  if constexpr (Complex) WaveFunctionIm(*psi, 0) = 0.0;
  ClearHeads(*psi);
  for (uint32_t e = 1; e <= oldN; ++e) {
    WaveFunctionLink(*psi, e) = 0;
    const uint8_t* det = WaveFunctionDet(*psi, e);
    if (!PassesRestriction(det, R, psi->NBoson, psi->NWord)) continue;
    const double re = WaveFunctionRe(*psi, e);
    int status;
    if constexpr (Complex) status = ComplexWaveFunctionAddElement(psi, det, re, WaveFunctionIm(*psi, e));
    else status = RealWaveFunctionAddElement(psi, det, re);
    if (status != 0) AllocFailed();
  }
  WaveFunctionShrinkPages(psi);
}

template <bool Complex>
void RestrictBlock(WaveFunctionType* block, unsigned n, const DeterminantRestrictionType& R) {
  if (n == 0 || R.N == 0) return;
  const uint32_t oldN = block[0].N;
  for (unsigned k = 0; k < n; ++k) {
    block[k].N = 0;
    WaveFunctionRe(block[k], 0) = 0.0;
    if constexpr (Complex) WaveFunctionIm(block[k], 0) = 0.0;
  }
  ClearHeads(block[0]);
  std::vector<double> re(n), im(n);
  for (uint32_t e = 1; e <= oldN; ++e) {
    WaveFunctionLink(block[0], e) = 0;
    const uint8_t* det = WaveFunctionDet(block[0], e);
    if (!PassesRestriction(det, R, block[0].NBoson, block[0].NWord)) continue;
    for (unsigned k = 0; k < n; ++k) {
      re[k] = WaveFunctionRe(block[k], e);
      if constexpr (Complex) im[k] = WaveFunctionIm(block[k], e);
    }
    int status;
    if constexpr (Complex) status = ComplexBlockWaveFunctionAddElement(block, det, re.data(), im.data(), n);
    else status = RealBlockWaveFunctionAddElement(block, det, re.data(), n);
    if (status != 0) AllocFailed();
  }
  // Member 0 shrinks the shared tables with its own values; the others shrink their values.
  const uint32_t pages = block[0].N / kPageSize + 1;
  WaveFunctionShrinkPages(&block[0]);
  for (unsigned k = 1; k < n; ++k) {
    block[k].ValueRe->Shrink(pages);
    if (Complex && block[k].ValueIm) block[k].ValueIm->Shrink(pages);
    block[k].NBlok = pages;
    block[k].Next = block[0].Next;
    block[k].Determinant = block[0].Determinant;
  }
}

}  // namespace
}  // namespace korvan::apply

namespace ka = korvan::apply;

void RealWaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R) {
  ka::RestrictOne<false>(psi, R);
}
void ComplexWaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R) {
  ka::RestrictOne<true>(psi, R);
}
void WaveFunctionRestrict(WaveFunctionType* psi, DeterminantRestrictionType R) {
  if (psi->QComplex) ComplexWaveFunctionRestrict(psi, R);
  else RealWaveFunctionRestrict(psi, R);
}
void RealBlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R) {
  ka::RestrictBlock<false>(block, n, R);
}
void ComplexBlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R) {
  ka::RestrictBlock<true>(block, n, R);
}
void BlockWaveFunctionRestrict(WaveFunctionType* block, unsigned n, DeterminantRestrictionType R) {
  if (n == 0 || R.N == 0) return;
  if (block[0].QComplex) ComplexBlockWaveFunctionRestrict(block, n, R);
  else RealBlockWaveFunctionRestrict(block, n, R);
}

bool WaveFunctionMeetsRestriction(const WaveFunctionType& psi, const DeterminantRestrictionType& R) {
  if (R.N == 0) return true;
  for (uint32_t e = 1; e <= psi.N; ++e)
    if (!ka::PassesRestriction(WaveFunctionDet(psi, e), R, psi.NBoson, psi.NWord)) return false;
  return true;
}

int ExtendBasisUsingRestrictions(DeterminantRestrictionType R, WaveFunctionType* psi) {
  const WaveFunctionType old = *psi;
  OperatorType E;
  InitOperator(&E);
  E.NFermion = psi->NFermion;
  E.NBoson = psi->NBoson;
  E.NWord = psi->NWord;
  InitOperatorFixedLength(&E, 2, 8);
  const uint16_t none = 0;
  RealOperatorAddLader(&E, &none, 0, 1.0);
  for (unsigned g = 0; g < R.N; ++g) {
    const uint8_t* mask = R.Mask[g].data();
    auto inGroup = [&](unsigned m) { return (mask[m >> 3] & (0x80u >> (m & 7))) != 0; };
    for (unsigned f = 0; f < psi->NFermion; ++f) {
      if (!inGroup(f)) continue;
      for (unsigned j = f + 1; j < psi->NFermion; ++j) {
        if (!inGroup(j)) continue;
        const uint16_t fj[2] = {uint16_t(0x8000u | f), uint16_t(j)};
        const uint16_t jf[2] = {uint16_t(0x8000u | j), uint16_t(f)};
        RealOperatorAddLader(&E, fj, 2, 1.0);
        RealOperatorAddLader(&E, jf, 2, 1.0);
      }
    }
  }
  WaveFunctionType grown;
  if (OperatorPsiRestricted(E, old, &grown, R) != 0) {
    std::puts("Warning: OperatorPsiRestricted failed in ExtendBasisUsingRestrictions");
    *psi = old;
    FreeOperator(&E);
    return 1;
  }
  WaveFunctionType released = old;
  WaveFunctionFree(&released);
  *psi = grown;
  FreeOperator(&E);
  return 0;
}

namespace korvan::apply {
namespace {

// The fermion patterns R allows with every boson empty, as 64-bit words with mode k at bit 63 - k,
// walked depth first with the occupied branch first (so in descending order) and pruned as soon as
// a group can no longer end inside its bounds. The empty pattern is left out (the caller puts it
// first). False when more than `limit` patterns exist; out (null: count only) then holds only
// some of them.
class AllowedPatternWalk {
 public:
  AllowedPatternWalk(const DeterminantRestrictionType& R, unsigned nf, uint64_t limit, std::vector<uint64_t>* out)
      : nf_(nf), groups_(R.N), limit_(limit), out_(out), in_(size_t(nf) * R.N), left_(size_t(nf + 1) * R.N),
        have_(R.N, 0), min_(R.MinOcc.begin(), R.MinOcc.begin() + R.N), max_(R.MaxOcc.begin(), R.MaxOcc.begin() + R.N) {
    for (unsigned g = 0; g < groups_; ++g) {
      const std::vector<uint8_t>& mask = R.Mask[g];
      for (unsigned k = 0; k < nf; ++k) in_[size_t(k) * groups_ + g] = (mask[k >> 3] >> (7 - (k & 7))) & 1;
      // left_(k, g): modes of the group from k on.
      for (unsigned k = nf; k-- > 0;)
        left_[size_t(k) * groups_ + g] = left_[size_t(k + 1) * groups_ + g] + in_[size_t(k) * groups_ + g];
    }
  }
  bool Run() { return Walk(0, 0u); }
  // The same patterns in the same order, the subtrees below the first modes walked by all threads
  // (each into a list of its own, joined in the order of their prefixes). For out only.
  bool RunShared() {
    std::vector<Prefix> prefixes;
    unsigned depth = 0;
    // Deep enough for a few dozen subtrees a thread, shallow enough that the prefixes stay few.
    const size_t want = size_t(std::max(1, omp_get_max_threads())) * 32;
    while (depth < nf_ && depth < 20) {
      prefixes.clear();
      Prefixes(0, 0u, depth + 1, &prefixes);
      ++depth;
      if (prefixes.size() >= want) break;
    }
    if (prefixes.empty()) return true;
    const size_t P = prefixes.size();
    std::vector<std::vector<uint64_t>> lists(P);
    std::vector<uint8_t> full(P, 0);
    int failed = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(| : failed)
    for (long p = 0; p < long(P); ++p) {
      try {
        AllowedPatternWalk part(*this);
        part.out_ = &lists[size_t(p)];
        part.count_ = 0;
        part.memo_.clear();
        part.have_ = prefixes[size_t(p)].have;
        full[size_t(p)] = part.Walk(depth, prefixes[size_t(p)].word) ? 0 : 1;
      } catch (const std::bad_alloc&) {
        failed = 1;
      }
    }
    if (failed) throw std::bad_alloc();
    std::vector<size_t> start(P + 1, 0);
    for (size_t p = 0; p < P; ++p) start[p + 1] = start[p] + lists[p].size();
    const bool overLimit = start[P] > limit_ || std::find(full.begin(), full.end(), 1) != full.end();
    const size_t keep = size_t(std::min<uint64_t>(start[P], limit_));
    const size_t base = out_->size();
    out_->resize(base + keep);
    uint64_t* dst = out_->data() + base;
#pragma omp parallel for schedule(static)
    for (long p = 0; p < long(P); ++p) {
      const size_t from = start[size_t(p)];
      if (from >= keep) continue;
      const size_t n = std::min(lists[size_t(p)].size(), keep - from);
      std::copy(lists[size_t(p)].begin(), lists[size_t(p)].begin() + long(n), dst + from);
      std::vector<uint64_t>().swap(lists[size_t(p)]);
    }
    count_ = keep;
    return !overLimit;
  }
  // Up to 11 groups in the counts' key (five bits of count each beside the mode) for at most 31
  // modes, up to 8 beyond (seven bits each).
  unsigned MostCountedGroups() const { return nf_ <= 31 ? 11 : 8; }
  uint64_t Count() const { return count_; }

  // Every allowed pattern counted, the empty one included, without walking them: the count from a
  // mode on depends only on the particles each group holds so far, and is remembered per mode and
  // those counts. Saturates at `cap`. Up to MostCountedGroups() groups.
  uint64_t CountAll(uint64_t cap) {
    memo_.clear();
    return CountFrom(0, cap);
  }

 private:
  // Whether mode k may be occupied, or left empty, with every group still able to end inside its
  // bounds (modes below k decided, have_ their particles per group).
  bool MayOccupy(unsigned k) const {
    const uint8_t* in = in_.data() + size_t(k) * groups_;
    const uint32_t* later = left_.data() + size_t(k + 1) * groups_;
    for (unsigned g = 0; g < groups_; ++g) {
      const uint32_t have = have_[g] + in[g];
      if (have > max_[g] || have + later[g] < min_[g]) return false;
    }
    return true;
  }
  bool MayLeaveEmpty(unsigned k) const {
    const uint32_t* later = left_.data() + size_t(k + 1) * groups_;
    for (unsigned g = 0; g < groups_; ++g)
      if (have_[g] + later[g] < min_[g]) return false;
    return true;
  }
  // Mode k's particle added to (+1) or taken from (-1) its groups.
  void Occupy(unsigned k, int sign) {
    const uint8_t* in = in_.data() + size_t(k) * groups_;
    for (unsigned g = 0; g < groups_; ++g) have_[g] += uint32_t(sign * int(in[g]));
  }

  uint64_t CountFrom(unsigned k, uint64_t cap) {
    if (k == nf_) return 1;
    const unsigned bits = nf_ <= 31 ? 5 : 7;
    uint64_t key = k;
    for (unsigned g = 0; g < groups_; ++g) key = (key << bits) | have_[g];
    const auto found = memo_.find(key);
    if (found != memo_.end()) return found->second;
    uint64_t total = 0;
    if (MayOccupy(k)) {
      Occupy(k, 1);
      total = CountFrom(k + 1, cap);
      Occupy(k, -1);
    }
    if (MayLeaveEmpty(k)) total = std::min(cap, total + CountFrom(k + 1, cap));
    memo_.emplace(key, total);
    return total;
  }

  // The walk's state after the modes below `depth`: the pattern so far and the groups' particles.
  struct Prefix {
    uint64_t word;
    std::vector<uint32_t> have;
  };
  void Prefixes(unsigned k, uint64_t w, unsigned depth, std::vector<Prefix>* out) {
    if (k == depth) {
      out->push_back({w, have_});
      return;
    }
    if (MayOccupy(k)) {
      Occupy(k, 1);
      Prefixes(k + 1, w | (uint64_t(1) << (63 - k)), depth, out);
      Occupy(k, -1);
    }
    if (MayLeaveEmpty(k)) Prefixes(k + 1, w, depth, out);
  }

  bool Walk(unsigned k, uint64_t w) {
    if (k == nf_) {
      if (w == 0) return true;
      if (count_ >= limit_) return false;
      ++count_;
      if (out_) out_->push_back(w);
      return true;
    }
    if (MayOccupy(k)) {
      Occupy(k, 1);
      const bool going = Walk(k + 1, w | (uint64_t(1) << (63 - k)));
      Occupy(k, -1);
      if (!going) return false;
    }
    return !MayLeaveEmpty(k) || Walk(k + 1, w);
  }

  unsigned nf_, groups_;
  uint64_t limit_;
  uint64_t count_ = 0;
  std::vector<uint64_t>* out_;
  std::vector<uint8_t> in_;       // (mode, group): the mode lies in the group
  std::vector<uint32_t> left_;    // (mode, group): modes of the group from this mode on
  std::vector<uint32_t> have_, min_, max_;
  std::unordered_map<uint64_t, uint64_t> memo_;
};

}  // namespace
}  // namespace korvan::apply

int64_t CountAllowedFermionPatterns(const DeterminantRestrictionType& R, unsigned nf, unsigned nboson,
                                    uint64_t limit) {
  const unsigned nword = WaveFunctionNWord(nf, nboson);
  if (nf > kMostPatternModes || (R.N > 0 && !ka::RestrictionFits(R, nword))) return -1;
  ka::AllowedPatternWalk walk(R, nf, limit, nullptr);
  uint64_t total = 0;
  if (R.N <= walk.MostCountedGroups()) {
    total = walk.CountAll(limit + 1);
  } else {
    if (!walk.Run()) return -1;
    std::vector<uint8_t> empty(nword == 0 ? 1 : nword, 0);
    total = walk.Count() + (ka::PassesRestriction(empty.data(), R, nboson, nword) ? 1 : 0);
  }
  return total > limit ? -1 : int64_t(total);
}

namespace {
// Complete bases of more patterns than this are walked by all threads (below it the team's meeting
// costs more than the walk); fewer modes than kSharedWalkModes never have that many.
constexpr uint64_t kSharedWalkLeast = 65536;
constexpr unsigned kSharedWalkModes = 17;
}  // namespace

int ExtendBasisCompletenessSmallSystems(DeterminantRestrictionType R, WaveFunctionType* psi) {
  const unsigned nf = psi->NFermion;
  // Beyond 30 modes only the walk of an empty function within groups that allow fewer than 2^32
  // determinants (the count first, so that nothing is held for a space too large).
  const bool walkable = psi->N == 0 && R.N > 0 && nf <= kMostPatternModes && ka::RestrictionFits(R, psi->NWord) &&
                        CountAllowedFermionPatterns(R, nf, psi->NBoson, (uint64_t(1) << 32) - 2) >= 0;
  if (nf > 30 && !walkable) {
    std::puts("Error in ExtendBasisCompletenessSmallSystems max number of Fermions is 30");
    return 1;
  }
  std::vector<uint8_t> det(psi->NWord == 0 ? 1 : psi->NWord, 0);
  const unsigned fermionBytes = psi->NWord - psi->NBoson;
  // An empty function takes the allowed patterns in one pass: pages grown once, filled by all
  // threads and chained as the appends one by one would chain them.
  if (psi->N == 0 && nf > 0 && (R.N == 0 || ka::RestrictionFits(R, psi->NWord))) {
    std::vector<uint64_t> patterns;
    const bool emptyAllowed = ka::PassesRestriction(det.data(), R, psi->NBoson, psi->NWord);
    try {
      if (emptyAllowed) patterns.push_back(0u);
      ka::AllowedPatternWalk walk(R, nf, uint64_t(1) << 32, &patterns);
      // Large spaces by all threads (the same patterns in the same order).
      if (omp_get_max_threads() > 1 && nf >= kSharedWalkModes &&
          CountAllowedFermionPatterns(R, nf, psi->NBoson, kSharedWalkLeast) < 0)
        walk.RunShared();
      else
        walk.Run();
    } catch (const std::bad_alloc&) {
      std::puts("alloc failed in ExtendBasisCompletenessSmallSystems");
      return 1;
    }
    const uint32_t count = uint32_t(patterns.size());
    const bool complex = psi->QComplex != 0;
    if (WaveFunctionGrowPagesFor(psi, count, complex) != 0) return 1;
    const unsigned nword = psi->NWord;
#pragma omp parallel for schedule(static) if (count >= 65536)
    for (long i = 0; i < long(count); ++i) {
      const uint32_t e = uint32_t(i) + 1;
      uint8_t* d = WaveFunctionDet(*psi, e);
      const uint64_t w = patterns[size_t(i)];
      for (unsigned b = 0; b < fermionBytes; ++b) d[b] = uint8_t(w >> (56 - 8 * b));
      for (unsigned b = fermionBytes; b < nword; ++b) d[b] = 0;
      WaveFunctionRe(*psi, e) = 1.0;
      if (complex) WaveFunctionIm(*psi, e) = 1.0;
    }
    psi->N = count;
    WaveFunctionRebuildChains(*psi);
    return 0;
  }
  auto add = [&](uint32_t w) -> int {
    for (unsigned b = 0; b < fermionBytes; ++b) det[b] = uint8_t(w >> (24 - 8 * b));
    if (!ka::PassesRestriction(det.data(), R, psi->NBoson, psi->NWord)) return 0;
    return psi->QComplex ? ComplexWaveFunctionAddElement(psi, det.data(), 1.0, 1.0)
                         : RealWaveFunctionAddElement(psi, det.data(), 1.0);
  };
  if (add(0) != 0) return 1;
  if (nf == 0) return 0;
  const uint64_t step = uint64_t(1) << (32 - nf);
  for (uint64_t w = ((uint64_t(1) << nf) - 1) * step; w >= step; w -= step)
    if (add(uint32_t(w)) != 0) return 1;
  return 0;
}
