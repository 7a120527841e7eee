// Exact completion counts of occupation restrictions, mode by mode.
#include "manybody/wavefunction/restriction_completions.h"

#include <algorithm>
#include <cstdint>
#include <new>

// Counts allowed fermion patterns by a memoised recursion that tries each mode empty, then filled.
// The constructor turns the masks into per-mode tables; From checks every group, loads the working
// counts have_ and starts CountFrom, which changes and restores them as it descends. Calls share
// have_ and the memo, so they must not run at the same time. Once given up, the object stays so.
RestrictionCompletions::RestrictionCompletions(const DeterminantRestrictionType& R, unsigned nFermion, uint64_t cap,
                                               size_t mostRemembered)
    : nf_(nFermion), cap_(std::clamp<uint64_t>(cap, 1, uint64_t(INT64_MAX))), most_(mostRemembered) {
  size_t g = R.N;
  g = std::min({g, R.Mask.size(), R.MinOcc.size(), R.MaxOcc.size()});
  groups_ = unsigned(g);
  min_.assign(R.MinOcc.begin(), R.MinOcc.begin() + long(groups_));
  max_.assign(R.MaxOcc.begin(), R.MaxOcc.begin() + long(groups_));
  groupsOf_.resize(nf_);
  open_.resize(size_t(nf_) + 1);
  left_.assign(size_t(nf_ + 1) * groups_, 0);
  have_.assign(groups_, 0);
  memo_.resize(size_t(nf_) + 1);
  for (unsigned q = 0; q < groups_; ++q) {
    const std::vector<uint8_t>& mask = R.Mask[q];
    int first = -1, last = -1;
    for (unsigned k = 0; k < nf_; ++k) {
      if (k / 8 < mask.size() && (mask[k / 8] & (0x80u >> (k % 8))) != 0) {
        groupsOf_[k].push_back(q);
        if (first < 0) first = int(k);
        last = int(k);
      }
    }
    for (unsigned k = nf_; k-- > 0;) {
      // Groups are entered in ascending order, so q is the last entry exactly when mode k belongs
      // to it.
      const bool in = !groupsOf_[k].empty() && groupsOf_[k].back() == q;
      left_[size_t(k) * groups_ + q] = left_[size_t(k + 1) * groups_ + q] + (in ? 1 : 0);
    }
    // A group on modes 1 and 3 is open at k = 2 and 3: before that its count is 0, afterwards its
    // bounds are already settled, so neither case needs a place in the key.
    for (int k = first + 1; first >= 0 && k <= last; ++k) open_[size_t(k)].push_back(q);
  }
}

void RestrictionCompletions::KeyOf(unsigned k, std::string* key) const {
  key->clear();
  for (uint32_t q : open_[k]) {
    const uint32_t c = have_[q];
    key->push_back(char(c & 0xFF));
    key->push_back(char((c >> 8) & 0xFF));
  }
}

// Every group is within reach of its bounds at k (checked by the caller); only the groups of mode
// k change with its choice.
uint64_t RestrictionCompletions::CountFrom(unsigned k) {
  if (k == nf_) return 1;
  std::string key;
  KeyOf(k, &key);
  std::unordered_map<std::string, uint64_t>& memo = memo_[k];
  const auto found = memo.find(key);
  if (found != memo.end()) return found->second;
  const std::vector<uint32_t>& mine = groupsOf_[k];
  const uint32_t* later = left_.data() + size_t(k + 1) * groups_;
  uint64_t total = 0;
  for (uint32_t x = 0; x <= 1 && !givenUp_; ++x) {
    bool fits = true;
    for (uint32_t q : mine) {
      const uint32_t c = have_[q] + x;
      // For modes 0 to 2 with both bounds 2, leaving modes 0 and 1 empty fails, as 0 + 1 < 2;
      // three patterns remain.
      if (c > max_[q] || c + later[q] < min_[q]) fits = false;
    }
    if (!fits) continue;
    for (uint32_t q : mine) have_[q] += x;
    // Both terms are at most cap_, itself at most INT64_MAX, so the sum cannot wrap.
    total = std::min(cap_, total + CountFrom(k + 1));
    for (uint32_t q : mine) have_[q] -= x;
  }
  // The total is incomplete here and must not enter the memo.
  if (givenUp_) return 0;
  if (++remembered_ > most_) {
    givenUp_ = true;
    return 0;
  }
  memo.emplace(std::move(key), total);
  return total;
}

int64_t RestrictionCompletions::From(unsigned k, const uint32_t* have) {
  if (givenUp_) return -1;
  if (k > nf_) return 0;
  const uint32_t* left = left_.data() + size_t(k) * groups_;
  // Establishes what CountFrom assumes for all groups, since it rechecks only those of the current
  // mode.
  for (unsigned q = 0; q < groups_; ++q)
    if (have[q] > max_[q] || uint64_t(have[q]) + left[q] < min_[q]) return 0;
  std::copy(have, have + groups_, have_.begin());
  uint64_t count = 0;
  try {
    count = CountFrom(k);
  } catch (const std::bad_alloc&) {
    givenUp_ = true;
  }
  return givenUp_ ? -1 : int64_t(count);
}

int64_t RestrictionCompletions::Total() {
  const std::vector<uint32_t> none(groups_, 0);
  return From(0, none.data());
}
