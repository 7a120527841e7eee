#include "solvers/eigensystem/start_classes.h"

#include <algorithm>
#include <cstring>

#include "solvers/lanczos/lanczos_fixed_basis.h"

namespace {

int64_t Reduced(int64_t v, int64_t modulus) { return modulus == 0 ? v : ((v % modulus) + modulus) % modulus; }

}  // namespace

void StartClasses::Step(std::vector<int64_t>* key, unsigned k, int sign) const {
  std::vector<int64_t>& x = *key;
  for (const uint32_t g : groupsOf_[k]) x[g] += sign;
  for (size_t q = 0; q < weights_.size(); ++q) {
    const int64_t w = weights_[q][k];
    if (w != 0) x[groups_ + q] = Reduced(x[groups_ + q] + sign * w, moduli_[q]);
  }
}

bool StartClasses::Build(const OperatorType& H, const DeterminantRestrictionType& R, unsigned NF,
                         const std::vector<int8_t>& held, size_t mostEntries) {
  layers_.clear();
  classes_.clear();
  weights_.clear();
  moduli_.clear();
  keyed_ = false;
  if (R.N == 0 || R.NBoson != 0 || H.NBoson != 0 || NF == 0 || NF > kMostModes || H.NFermion != NF) return false;
  for (const auto& mask : R.Mask)
    if (mask.size() < (NF + 7) / 8) return false;
  std::vector<std::vector<int64_t>> weights;
  std::vector<int64_t> moduli;
  if (!korvan::lanczos::OperatorInvariants(H, &weights, &moduli)) return false;
  nf_ = NF;
  groups_ = R.N;
  groupsOf_.assign(NF, {});
  for (unsigned k = 0; k < NF; ++k)
    for (uint32_t g = 0; g < R.N; ++g)
      if ((R.Mask[g][k >> 3] >> (7 - (k & 7))) & 1) groupsOf_[k].push_back(g);
  // A mode the restriction holds adds the same to every class: left out, so that the modes H never
  // touches (each a kept number of its own) do not lengthen every key. Numbers left with no mode,
  // and repeats, tell no classes apart.
  for (size_t q = 0; q < weights.size(); ++q) {
    std::vector<int64_t>& w = weights[q];
    for (unsigned k = 0; k < NF; ++k)
      if (k < held.size() && held[k] >= 0) w[k] = 0;
    bool any = false, fits = true;
    int64_t reach = 0;
    for (const int64_t x : w) {
      any = any || x != 0;
      reach += x < 0 ? -x : x;
      fits = fits && reach < (int64_t(1) << 60);
    }
    if (!fits) return false;
    if (!any) continue;
    bool repeat = false;
    for (size_t p = 0; p < weights_.size() && !repeat; ++p) repeat = moduli_[p] == moduli[q] && weights_[p] == w;
    if (repeat) continue;
    weights_.push_back(std::move(w));
    moduli_.push_back(moduli[q]);
  }
  keyed_ = true;
  const size_t width = groups_ + weights_.size();
  // Modes of each group from mode k on: a state that can no longer reach a group's minimum is
  // dropped, as is one past a maximum.
  std::vector<std::vector<uint32_t>> left(NF + 1, std::vector<uint32_t>(groups_, 0));
  for (unsigned k = NF; k-- > 0;) {
    left[k] = left[k + 1];
    for (const uint32_t g : groupsOf_[k]) ++left[k][g];
  }
  const auto possible = [&](const std::vector<int64_t>& key, unsigned k) {
    for (size_t g = 0; g < groups_; ++g)
      if (key[g] > int64_t(R.MaxOcc[g]) || key[g] + int64_t(left[k][g]) < int64_t(R.MinOcc[g])) return false;
    return true;
  };
  layers_.resize(NF + 1);
  std::vector<int64_t> start(width, 0);
  if (!possible(start, 0)) return false;
  layers_[0].emplace(start, 1.0);
  // A state costs its key and about eight words more (its node in the layer's table).
  const size_t cost = width + 8;
  size_t entries = cost;
  for (unsigned k = 0; k < NF; ++k) {
    Layer& next = layers_[k + 1];
    for (const auto& [key, ways] : layers_[k]) {
      for (int occupy = 0; occupy < 2; ++occupy) {
        std::vector<int64_t> to = key;
        if (occupy) Step(&to, k, 1);
        if (!possible(to, k + 1)) continue;
        auto [it, fresh] = next.emplace(std::move(to), 0.0);
        it->second += ways;
        if (fresh) entries += cost;
      }
    }
    if (entries > mostEntries || next.empty()) {
      layers_.clear();
      return false;
    }
  }
  for (const auto& entry : layers_[NF]) classes_.push_back(entry.first);
  std::sort(classes_.begin(), classes_.end());
  return !classes_.empty();
}

double StartClasses::Size(size_t c) const { return layers_[nf_].at(classes_[c]); }

void StartClasses::Draw(size_t c, WaveFunctionTwister& draw, uint8_t* det) const {
  std::memset(det, 0, (nf_ + 7) / 8);
  std::vector<int64_t> key = classes_[c];
  std::vector<int64_t> before;
  // Backwards from the class's values: mode k is occupied with the share of the ways to the
  // values before it that end occupied.
  for (unsigned k = nf_; k-- > 0;) {
    const Layer& layer = layers_[k];
    const auto empty = layer.find(key);
    before = key;
    Step(&before, k, -1);
    const auto occupied = layer.find(before);
    const double a = empty == layer.end() ? 0.0 : empty->second;
    const double b = occupied == layer.end() ? 0.0 : occupied->second;
    const double r = double(draw()) * 0x1p-32 * (a + b);
    if (b > 0.0 && (a == 0.0 || r >= a)) {
      det[k >> 3] |= uint8_t(0x80u >> (k & 7));
      key.swap(before);
    }
  }
}

void StartClasses::List(size_t c, const std::function<bool(const uint8_t*)>& take) const {
  std::vector<uint8_t> det((nf_ + 7) / 8, 0);
  // Backwards from the class's values through the values that lead to them, mode by mode.
  std::vector<std::vector<int64_t>> keys(nf_ + 1);
  keys[nf_] = classes_[c];
  bool going = true;
  const std::function<void(unsigned)> walk = [&](unsigned k) {
    if (k == 0) {
      going = take(det.data());
      return;
    }
    const unsigned mode = k - 1;
    const Layer& layer = layers_[mode];
    for (int occupy = 0; occupy < 2 && going; ++occupy) {
      keys[mode] = keys[k];
      if (occupy) Step(&keys[mode], mode, -1);
      if (layer.find(keys[mode]) == layer.end()) continue;
      if (occupy) det[mode >> 3] |= uint8_t(0x80u >> (mode & 7));
      walk(mode);
      det[mode >> 3] &= uint8_t(~(0x80u >> (mode & 7)));
    }
  };
  walk(nf_);
}

std::vector<int64_t> StartClasses::ValuesOf(const uint8_t* det) const {
  std::vector<int64_t> key(groups_ + weights_.size(), 0);
  for (unsigned k = 0; k < nf_; ++k)
    if ((det[k >> 3] >> (7 - (k & 7))) & 1) Step(&key, k, 1);
  return key;
}
