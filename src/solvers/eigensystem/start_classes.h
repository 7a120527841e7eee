// The classes of the numbers H keeps (electrons of a spin, of an uncoupled part, a momentum) among
// the determinants a restriction allows, with draws of a determinant of a given class, each of the
// class's determinants with the same chance. The random start draws from every class in turn:
// drawn by their sizes, classes of a small share of the restriction (the electrons of a short
// chain beside a long one) are missed, and a search never reaches a class its start lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction_random.h"

class StartClasses {
 public:
  // The classes of H's kept numbers (korvan::lanczos::OperatorInvariants) and of R's groups'
  // particle numbers among the determinants of NF fermion modes that R allows; held[k] >= 0 marks
  // a mode R holds empty or occupied (may be empty). False where they cannot be told: bosons, more
  // than kMostModes modes, no group, no allowed determinant, kept numbers beyond 64-bit sums, or
  // an automaton over the modes of more than mostEntries words (its states are the partial values
  // of those numbers after each mode, each some 8 words beside its values). Throws std::bad_alloc.
  bool Build(const OperatorType& H, const DeterminantRestrictionType& R, unsigned NF,
             const std::vector<int8_t>& held, size_t mostEntries);

  // Classes, in a fixed order (by their values).
  size_t Count() const { return classes_.size(); }
  // The number of R's determinants in class c (a double: it may pass 2^64).
  double Size(size_t c) const;
  // A determinant of class c into det (at least (NF + 7) / 8 bytes, cleared here), each of the
  // class's determinants with the same chance; the draws come from `draw`.
  void Draw(size_t c, WaveFunctionTwister& draw, uint8_t* det) const;
  // Every determinant of class c, each once, handed to `take` (bytes as for Draw, valid during
  // the call); stops early when take returns false.
  void List(size_t c, const std::function<bool(const uint8_t*)>& take) const;
  // The values of det's class (the key of Draw's classes). Also where Build gave up on the classes
  // after it found H's kept numbers (the classes too many to list): then Keyed().
  std::vector<int64_t> ValuesOf(const uint8_t* det) const;
  bool Keyed() const { return keyed_; }
  // How many numbers H keeps beyond what R holds fixed (with Keyed()).
  size_t KeptNumbers() const { return weights_.size(); }
  const std::vector<int64_t>& Values(size_t c) const { return classes_[c]; }

  // The search for H's kept numbers takes time cubic in the modes.
  static constexpr unsigned kMostModes = 320;

 private:
  struct KeyHash {
    size_t operator()(const std::vector<int64_t>& k) const {
      uint64_t h = 0x9E3779B97F4A7C15ull;
      for (const int64_t v : k) h = (h ^ uint64_t(v)) * 0x100000001B3ull + (h >> 29);
      return size_t(h);
    }
  };
  using Layer = std::unordered_map<std::vector<int64_t>, double, KeyHash>;

  // The key after mode k is occupied (+1) or emptied again (-1).
  void Step(std::vector<int64_t>* key, unsigned k, int sign) const;

  unsigned nf_ = 0;
  bool keyed_ = false;
  size_t groups_ = 0;
  std::vector<std::vector<uint32_t>> groupsOf_;   // per mode
  std::vector<std::vector<int64_t>> weights_;      // per kept number, per mode
  std::vector<int64_t> moduli_;
  std::vector<Layer> layers_;                      // [k]: the keys after modes 0 .. k-1, and their ways
  std::vector<std::vector<int64_t>> classes_;
};
