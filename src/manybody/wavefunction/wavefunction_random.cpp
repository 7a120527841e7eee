// Random wave functions. Draws are serial and under one lock: a shared generator must never be
// called from several threads at once, and serial draws make the result reproducible.
#include "manybody/wavefunction/wavefunction_random.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "manybody/wavefunction/wavefunction_algebra.h"

namespace {

std::mutex& RandomLock() {
  static std::mutex lock;
  return lock;
}

WaveFunctionTwister& DefaultTwister() {
  static WaveFunctionTwister twister;
  return twister;
}

// Whether the draws come from DefaultTwister (until a source is installed), which the fill then
// calls itself.
bool defaultSource = true;

WaveFunctionRandomSource& Source() {
  static WaveFunctionRandomSource source([] { return uint32_t(DefaultTwister()() >> 1); });
  return source;
}

// One coefficient: a draw minus 2^30 - 1, exactly representable.
template <class Draw>
inline double Coefficient(Draw& draw) { return double(int64_t(draw()) - 1073741823); }

// Slots 0 .. L of the last page, then every slot of the earlier pages; element 0 back to zero.
// Caller holds the lock.
template <bool Complex, class Draw>
void DrawCoefficients(WaveFunctionType* psi, Draw& draw) {
  const long pages = long(psi->NBlok);
  const long last = long(psi->N) - (pages - 1) * long(kWaveFunctionPageSize);
  auto fill = [&](long p, long slots) {
    double* re = psi->ValueRe[size_t(p)];
    double* im = Complex ? psi->ValueIm[size_t(p)] : nullptr;
    for (long s = 0; s < slots; ++s) {
      re[s] = Coefficient(draw);
      if constexpr (Complex) im[s] = Coefficient(draw);
    }
  };
  if (last >= 0 && pages >= 1) fill(pages - 1, last + 1);
  for (long p = 0; p + 1 < pages; ++p) fill(p, kWaveFunctionPageSize);
  psi->ValueRe[0][0] = 0.0;
  if constexpr (Complex) psi->ValueIm[0][0] = 0.0;
}

template <bool Complex>
void DrawCoefficients(WaveFunctionType* psi) {
  if (defaultSource) {
    WaveFunctionTwister& twister = DefaultTwister();
    auto draw = [&twister] { return uint32_t(twister() >> 1); };
    DrawCoefficients<Complex>(psi, draw);
  } else {
    DrawCoefficients<Complex>(psi, Source());
  }
}

}  // namespace

WaveFunctionTwister::WaveFunctionTwister() {
  mt_[0] = 5489u;
  for (unsigned i = 1; i < kN; ++i) mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + i;
}

void WaveFunctionTwister::Regenerate() {
  // From a copy of the state: each word is made of its old self, its old successor and the word kM
  // on (old, for the first kN - kM words) or kN - kM back (already made again, at least 227 words
  // back: further than any vector reaches).
  uint32_t old[kN];
  std::copy(mt_, mt_ + kN, old);
#pragma omp simd
  for (unsigned i = 0; i < kN - kM; ++i) mt_[i] = Twist(old[i], old[i + 1], old[i + kM]);
#pragma omp simd safelen(64)
  for (unsigned i = kN - kM; i < kN - 1; ++i) mt_[i] = Twist(old[i], old[i + 1], mt_[i + kM - kN]);
  mt_[kN - 1] = Twist(old[kN - 1], mt_[0], mt_[kM - 1]);
  next_ = 0;
}

void SetWaveFunctionRandomSource(WaveFunctionRandomSource source) {
  std::lock_guard<std::mutex> guard(RandomLock());
  Source() = std::move(source);
  defaultSource = false;
}

void RealWaveFunctionRandomize(WaveFunctionType* psi) {
  {
    std::lock_guard<std::mutex> guard(RandomLock());
    DrawCoefficients<false>(psi);
  }
  RealWaveFunctionNormalize(psi);
}

void ComplexWaveFunctionRandomize(WaveFunctionType* psi) {
  {
    std::lock_guard<std::mutex> guard(RandomLock());
    DrawCoefficients<true>(psi);
  }
  ComplexWaveFunctionNormalize(psi);
}

void WaveFunctionRandomize(WaveFunctionType* psi) {
  if (psi->QComplex) {
    ComplexWaveFunctionRandomize(psi);
  } else {
    RealWaveFunctionRandomize(psi);
  }
}

int CreateRealRandomWaveFunction(WaveFunctionType* psi, unsigned places, unsigned electrons) {
  if (electrons > places) {
    std::printf("Error in CreateRealRandomWaveFunction\n");
    std::printf("You tried to make a funciton with %i electrons in %i places\n", int(electrons), int(places));
    return 1;
  }
  psi->NBitsKey = 16;
  psi->QComplex = 0;
  psi->NBoson = 0;
  psi->NFermion = places;
  if (WaveFunctionInit(psi) != 0) {
    std::printf("WaveFunctionInit failed in CreateRealRandomWaveFunction\n");
    std::fflush(stdout);
    return 1;
  }
  WavefunctionSetName(psi, "WaveFunction");
  std::vector<uint8_t> det(psi->NWord + 1);
  {
    std::lock_guard<std::mutex> guard(RandomLock());
    WaveFunctionRandomSource& draw = Source();
    for (int k = 0; k < 50; ++k) {
      std::fill(det.begin(), det.end(), 0);
      unsigned shift = 0;
      for (unsigned j = 0; j < electrons; ++j) {
        for (int t = 0; t < 6; ++t) {
          if ((draw() & 1u) == 0) break;
          if (shift < places - electrons) ++shift;
        }
        const unsigned mode = j + shift;
        det[mode / 8] |= uint8_t(0x80u >> (mode % 8));
      }
      if (RealWaveFunctionAddElement(psi, det.data(), 1.0) != 0) {
        std::printf("RealWaveFunctionAddElement failed in CreateRealRandomWaveFunction\n");
        WaveFunctionFree(psi);
        return 1;
      }
    }
    DrawCoefficients<false>(psi);
  }
  RealWaveFunctionNormalize(psi);
  return 0;
}
