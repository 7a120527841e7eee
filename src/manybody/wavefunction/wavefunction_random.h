// Random coefficients for a filled determinant basis, and small random real start functions.
#pragma once

#include <cstdint>
#include <functional>

#include "manybody/wavefunction/wavefunction.h"

// The source of random integers 0 .. 2147483647 used by the randomisers. Every draw is taken on
// the calling thread while the randomiser holds one process-wide lock, so a given seed gives the
// same function whatever the thread count. The default is a Mersenne twister (std::mt19937,
// default seed: WaveFunctionTwister) of this file.
using WaveFunctionRandomSource = std::function<uint32_t()>;
void SetWaveFunctionRandomSource(WaveFunctionRandomSource source);

// The default source's generator: std::mt19937 with its default seed, word for word, its state
// made again 624 words at a time by loops the compiler vectorises. The randomisers call it
// directly until another source is installed (the library's scalar loop and a call through the
// source for every draw took the one drawing thread about 60 ms of the 5.9 million coefficients of
// a d shell with two bath shells, while the other threads waited).
class WaveFunctionTwister {
 public:
  static constexpr unsigned kN = 624, kM = 397;
  WaveFunctionTwister();
  uint32_t operator()() {
    if (next_ >= kN) Regenerate();
    uint32_t y = mt_[next_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  static uint32_t Twist(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t y = (a & 0x80000000u) | (b & 0x7fffffffu);
    return c ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
  }
  void Regenerate();
  uint32_t mt_[kN];
  unsigned next_ = kN;
};

void WaveFunctionRandomize(WaveFunctionType* psi);
void RealWaveFunctionRandomize(WaveFunctionType* psi);
void ComplexWaveFunctionRandomize(WaveFunctionType* psi);
// A normalised real function of at most 50 determinants, each with `electrons` of `places`
// fermion modes occupied; 0, or 1 after a message.
int CreateRealRandomWaveFunction(WaveFunctionType* psi, unsigned places, unsigned electrons);
