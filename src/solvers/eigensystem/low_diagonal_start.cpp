/*
 * Splits the occupation-conserving part of an operator into small lookup tables over fermion
 * modes, then uses them to search for determinants of low diagonal energy. Build must come first:
 * it fills the tables and a per-mode index of them, so that Of sums one entry per table while
 * Change reads only the tables that the flipped modes touch. The search lowers each seed by its
 * best single move until none helps, then expands the ends through a priority queue ordered by
 * energy. Both phases draw their moves from one generator, which tests the group limits on shared
 * electron counts.
 */
#include "solvers/eigensystem/low_diagonal_start.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <string>
#include <unordered_set>

#include "manybody/operator/ladder.h"

namespace {

// Mode 0 is the highest bit of byte 0: mode 10 lies in byte 1 under the mask 0x80 >> 2 = 0x20.
bool LowDiagonalBit(const uint8_t* det, unsigned k) { return (det[k >> 3] >> (7 - (k & 7))) & 1; }
void LowDiagonalFlip(uint8_t* det, unsigned k) { det[k >> 3] ^= uint8_t(0x80u >> (k & 7)); }

}  // namespace

bool DiagonalEnergies::Build(const OperatorType& H, unsigned NF) {
  // Cleared before any refusal below, so a Build that returns false leaves no old terms behind.
  terms_.clear();
  termsOf_.assign(NF, {});
  nf_ = NF;
  if (H.NBoson != 0 || H.NFermion != NF || NF == 0 || H.l == nullptr) return false;
  const unsigned bytes = (NF + 7) / 8;
  std::vector<uint8_t> det(bytes), work(bytes);
  // Equal creations and annihilations on each mode make the length even, so odd lengths can hold
  // no diagonal term; starting at 2 leaves the constant out.
  for (unsigned length = 2; length <= H.MaxLength; length += 2) {
    const OperatorFixedLengthType& block = H.l[length];
    for (uint32_t t = 0; t < block.N; ++t) {
      const uint16_t* s = block.o + size_t(t) * length;
      const double value = block.QComplex ? block.V[t].re : block.VRe[t];
      if (value == 0.0) continue;
      // Every mode created as often as annihilated, fermions only: the string changes no occupation.
      std::vector<unsigned> modes;
      bool diagonal = true;
      for (unsigned i = 0; i < length && diagonal; ++i) {
        const unsigned m = s[i] & kModeMask;
        if (m >= NF) diagonal = false;
        else if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
      }
      if (!diagonal || modes.size() > kMostTermModes) continue;
      for (const unsigned m : modes) {
        int net = 0;
        for (unsigned i = 0; i < length; ++i)
          if ((s[i] & kModeMask) == m) net += (s[i] & kCreationBit) ? 1 : -1;
        diagonal = diagonal && net == 0;
      }
      if (!diagonal) continue;
      Term term;
      term.modes = modes;
      // One entry per occupation pattern, at most 2^8 = 256. With modes {3, 5} and only mode 5
      // occupied, the entry is p = 2.
      term.table.assign(size_t(1) << modes.size(), 0.0);
      bool any = false;
      // The sign of a string that changes no occupation depends on its own modes only: every other
      // occupied mode below one of them is passed an even number of times.
      for (size_t p = 0; p < term.table.size(); ++p) {
        std::fill(det.begin(), det.end(), 0);
        for (size_t r = 0; r < modes.size(); ++r)
          if ((p >> r) & 1) LowDiagonalFlip(det.data(), modes[r]);
        work = det;
        const double factor = OperatorLader(work.data(), s, length, NF);
        // The balance count ignores the order of the operators, so the string is applied to each
        // pattern to get its sign and to find where it vanishes. Patterns that give zero keep the
        // entry 0.
        if (factor != 0.0 && work == det) {
          term.table[p] = value * factor;
          any = true;
        }
      }
      if (!any) continue;
      // Terms on the same modes are summed into one table.
      bool merged = false;
      if (!modes.empty()) {
        for (const uint32_t other : termsOf_[modes[0]]) {
          Term& o = terms_[other];
          if (o.modes != term.modes) continue;
          for (size_t p = 0; p < o.table.size(); ++p) o.table[p] += term.table[p];
          merged = true;
          break;
        }
      }
      if (merged) continue;
      // The index is taken before the push below, while size() is still the position the new term
      // will get.
      for (const unsigned m : modes) termsOf_[m].push_back(uint32_t(terms_.size()));
      terms_.push_back(std::move(term));
    }
  }
  // Stamps start at 0 and Change raises stamp_ before comparing, so no term looks already taken on
  // the first call.
  seen_.assign(terms_.size(), 0);
  stamp_ = 0;
  return !terms_.empty();
}

unsigned DiagonalEnergies::Pattern(const Term& t, const uint8_t* det, const unsigned* flips, unsigned count) const {
  unsigned p = 0;
  for (size_t r = 0; r < t.modes.size(); ++r) {
    bool on = LowDiagonalBit(det, t.modes[r]);
    // Flips are applied to the bit read, not to det. With modes {3, 5}, mode 5 occupied and flips
    // {5, 3}, the pattern goes from 2 to 1.
    for (unsigned f = 0; f < count; ++f) on = on != (flips[f] == t.modes[r]);
    p |= unsigned(on) << r;
  }
  return p;
}

double DiagonalEnergies::Of(const uint8_t* det) const {
  double sum = 0.0;
  for (const Term& t : terms_) sum += t.table[Pattern(t, det, nullptr, 0)];
  return sum;
}

double DiagonalEnergies::Change(const uint8_t* det, const unsigned* flips, unsigned count) const {
  // A new stamp unmarks all terms without clearing seen_; only when the counter wraps to 0 must
  // old marks be erased, or they could match again. As this writes members in a const method,
  // calls on one object must not overlap.
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  double change = 0.0;
  for (unsigned f = 0; f < count; ++f) {
    for (const uint32_t i : termsOf_[flips[f]]) {
      // A term holding both flipped modes is listed under each; its difference already covers all
      // flips, so it counts once.
      if (seen_[i] == stamp_) continue;
      seen_[i] = stamp_;
      const Term& t = terms_[i];
      change += t.table[Pattern(t, det, flips, count)] - t.table[Pattern(t, det, nullptr, 0)];
    }
  }
  return change;
}

std::vector<std::vector<uint8_t>> LowDiagonalDeterminants(
    const DiagonalEnergies& E, const DeterminantRestrictionType& R, unsigned NF,
    const std::vector<const uint8_t*>& seeds, size_t most, size_t perClass, size_t mostVisits,
    const std::function<std::vector<int64_t>(const uint8_t*)>& classOf) {
  std::vector<std::vector<uint8_t>> out;
  if (most == 0 || seeds.empty() || NF == 0) return out;
  const unsigned bytes = (NF + 7) / 8;
  std::vector<std::vector<uint32_t>> groupsOf(NF);
  for (uint32_t g = 0; g < R.N; ++g) {
    if (R.Mask[g].size() < bytes) return out;
    for (unsigned k = 0; k < NF; ++k)
      if (LowDiagonalBit(R.Mask[g].data(), k)) groupsOf[k].push_back(g);
  }
  // Electrons per group, valid for the determinant last given to count, which must run before
  // allowed.
  std::vector<int64_t> have(R.N, 0);
  const auto count = [&](const uint8_t* det) {
    std::fill(have.begin(), have.end(), 0);
    for (unsigned k = 0; k < NF; ++k)
      if (LowDiagonalBit(det, k))
        for (const uint32_t g : groupsOf[k]) ++have[g];
  };
  // Whether the determinant with the modes of flips changed stays within the groups (have: its
  // counts before).
  const auto allowed = [&](const uint8_t* det, const unsigned* flips, unsigned n) {
    // The flips are entered in have, tested, then taken back with the same signs, since det itself
    // stays unchanged. A move inside one group nets -1 + 1 = 0, so it passes even where least and
    // most are equal, while a single flip there fails. Groups without a flipped mode are not
    // tested.
    for (unsigned f = 0; f < n; ++f)
      for (const uint32_t g : groupsOf[flips[f]]) have[g] += LowDiagonalBit(det, flips[f]) ? -1 : 1;
    bool ok = true;
    for (unsigned f = 0; f < n && ok; ++f)
      for (const uint32_t g : groupsOf[flips[f]])
        ok = ok && have[g] >= int64_t(R.MinOcc[g]) && have[g] <= int64_t(R.MaxOcc[g]);
    for (unsigned f = 0; f < n; ++f)
      for (const uint32_t g : groupsOf[flips[f]]) have[g] -= LowDiagonalBit(det, flips[f]) ? -1 : 1;
    return ok;
  };
  // Every move of det (one mode in or out, or one electron to an empty mode) within the groups.
  std::vector<unsigned> occupied, empty;
  // The callback must leave det alone, because the remaining moves are still tested against it and
  // its counts.
  const auto moves = [&](const uint8_t* det, const auto& take) {
    count(det);
    occupied.clear();
    empty.clear();
    for (unsigned k = 0; k < NF; ++k) (LowDiagonalBit(det, k) ? occupied : empty).push_back(k);
    unsigned flips[2];
    for (unsigned k = 0; k < NF; ++k) {
      flips[0] = k;
      if (allowed(det, flips, 1)) take(flips, 1u);
    }
    for (const unsigned i : occupied)
      for (const unsigned j : empty) {
        flips[0] = i;
        flips[1] = j;
        if (allowed(det, flips, 2)) take(flips, 2u);
      }
  };

  struct Node {
    double energy;
    uint64_t order;
    std::string det;
    // Equal energies leave the queue in order of insertion, which keeps the result repeatable.
    bool operator>(const Node& o) const { return energy != o.energy ? energy > o.energy : order > o.order; }
  };
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
  std::unordered_set<std::string> visited;
  uint64_t order = 0;
  const auto push = [&](const std::string& det, double e) {
    // At the limit nothing more is queued, not even a descent's end.
    if (visited.size() >= mostVisits || !visited.insert(det).second) return;
    queue.push(Node{e, order++, det});
  };

  // Descent from each seed: the best move while it lowers the diagonal. The moves looked at over
  // all descents are bounded (half-filled 320 modes have 25600 moves a step): past the bound, each
  // later seed is taken as it is.
  constexpr size_t kMostDescentMoves = size_t(1) << 25;
  size_t looked = 0;
  std::vector<uint8_t> det(bytes);
  for (const uint8_t* seed : seeds) {
    std::copy(seed, seed + bytes, det.begin());
    for (unsigned step = 0; step < 4 * NF + 16 && looked < kMostDescentMoves; ++step) {
      double best = 0.0;
      unsigned bestFlips[2] = {0, 0}, bestCount = 0;
      moves(det.data(), [&](const unsigned* flips, unsigned n) {
        ++looked;
        const double change = E.Change(det.data(), flips, n);
        if (change < best) {
          best = change;
          bestCount = n;
          std::copy(flips, flips + n, bestFlips);
        }
      });
      // A lowering within the rounding of the sum is no step (it could cycle).
      if (bestCount == 0 || best > -1e-12 * (1.0 + std::fabs(E.Of(det.data())))) break;
      for (unsigned f = 0; f < bestCount; ++f) LowDiagonalFlip(det.data(), bestFlips[f]);
    }
    // The energy is summed afresh, so the walk does not inherit rounding from the descent's steps.
    // Seeds that end on the same determinant are queued once.
    push(std::string(det.begin(), det.end()), E.Of(det.data()));
  }

  // Best first from the descents' ends.
  std::map<std::vector<int64_t>, size_t> taken;
  while (!queue.empty() && out.size() < most) {
    Node node = queue.top();
    queue.pop();
    const uint8_t* d = reinterpret_cast<const uint8_t*>(node.det.data());
    if (classOf) {
      size_t& n = taken[classOf(d)];
      // Skipped before output and before expansion, so a full class uses up neither results nor
      // visits.
      if (n >= perClass) continue;
      ++n;
    }
    out.emplace_back(d, d + bytes);
    // With the visit limit reached no move could be queued, but the loop goes on emptying the
    // queue into the result.
    if (visited.size() >= mostVisits) continue;
    std::copy(d, d + bytes, det.begin());
    std::string next(node.det);
    moves(det.data(), [&](const unsigned* flips, unsigned n) {
      const double e = node.energy + E.Change(det.data(), flips, n);
      // Flipping the same bits again after the push restores next to node.det for the following
      // move, sparing a copy per move.
      for (unsigned f = 0; f < n; ++f) next[flips[f] >> 3] ^= char(0x80u >> (flips[f] & 7));
      push(next, e);
      for (unsigned f = 0; f < n; ++f) next[flips[f] >> 3] ^= char(0x80u >> (flips[f] & 7));
    });
  }
  return out;
}
