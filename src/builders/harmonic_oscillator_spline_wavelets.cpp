// Oscillator operators on a spline-wavelet basis: one scaling function and one wavelet per site,
// functions of neighbouring sites overlapping. The closed forms below are the matrix elements of
// -1/2 d^2/dx^2 + 1/2 x^2 between these functions; with d the offset of a site (or of the left site
// of a pair) from the centre, a pair at d is the mirror image of the pair at -d - 1.
#include <cmath>
#include <cstdio>

#include "builders/harmonic_oscillator.h"
#include "manybody/operator/ladder.h"

using namespace oscillator_detail;

namespace {

constexpr const char* kWaveletBuilder = "CreateOperatorHarmonicOscillatorOnSplineWaveletA";
constexpr const char* kWaveletInteractionBuilder = "CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction";

constexpr double kSqrt624 = 24.979991993593593;
constexpr double k24Sqrt624 = 599.5198078462463;
constexpr double kSqrt147Over13 = 3.36269122990683;
constexpr double k19Over468 = 0.0405982905982906;

// On-site integrals of four functions of width proportional to the spacing, for unit spacing;
// index 0 the scaling function, 1 the wavelet (strides 8, 4, 2, 1 over the four indices).
constexpr double kScalingFour = 0.9681590598750363;
constexpr double kWaveletFour = 0.8566433566433567;
constexpr double kMixedFour = 0.6589564281871975;
constexpr double Uijkl[2][2][2][2] = {
    {{{kScalingFour, 0.0}, {0.0, kMixedFour}}, {{0.0, kMixedFour}, {kMixedFour, 0.0}}},
    {{{0.0, kMixedFour}, {kMixedFour, 0.0}}, {{kMixedFour, 0.0}, {0.0, kWaveletFour}}},
};

uint16_t Cr(uint32_t m) { return static_cast<uint16_t>(m | kCreationBit); }
uint16_t An(uint32_t m) { return static_cast<uint16_t>(m); }

void AddOneParticle(OperatorType* out, uint32_t p, uint32_t q, double value) {
  const uint16_t s[2] = {An(q), Cr(p)};
  RealOperatorAddLaderNormalOrder(out, s, 2, value, QDetNotOrderedFcFaBcBa);
}

// f and g are spin-up modes; their spin-down partners are one higher.
void AddPair(OperatorType* out, uint32_t f, uint32_t g, double value) {
  AddOneParticle(out, f, g, value);
  AddOneParticle(out, f + 1, g + 1, value);
  AddOneParticle(out, g, f, value);
  AddOneParticle(out, g + 1, f + 1, value);
}

int CheckWavelets(double h, unsigned nmax, const char* builder) {
  if (CheckLength(h, builder, "h") != 0) return 1;
  return CheckModes(8 * uint64_t(nmax) + 4, builder);
}

}  // namespace

int CreateOperatorHarmonicOscillatorOnSplineWaveletA(double h, unsigned int nmax, OperatorType* out) {
  if (CheckWavelets(h, nmax, kWaveletBuilder) != 0) return Refused(out, kOscillatorKinPotName);
  if (InitOscillatorOperator(out, kOscillatorKinPotName, 8 * nmax + 4, 2, nmax, kWaveletBuilder)) return 1;
  const double h2 = h * h;
  const uint32_t sites = 2 * nmax + 1;
  for (uint32_t i = 0; i < sites; ++i) {
    const double d = double(i) - nmax;
    const double scaling = (0.5 * d * d + k19Over468) * h2 + 21.0 / (13.0 * h2);
    const double wavelet = (6 * d * d + 1) * h2 / 12 + 7.0 / h2;
    const double cross = 7 * h2 * d / kSqrt624;
    AddOneParticle(out, 4 * i, 4 * i, scaling);
    AddOneParticle(out, 4 * i + 1, 4 * i + 1, scaling);
    AddOneParticle(out, 4 * i + 2, 4 * i + 2, wavelet);
    AddOneParticle(out, 4 * i + 3, 4 * i + 3, wavelet);
    AddOneParticle(out, 4 * i, 4 * i + 2, cross);
    AddOneParticle(out, 4 * i + 1, 4 * i + 3, cross);
    AddOneParticle(out, 4 * i + 2, 4 * i, cross);
    AddOneParticle(out, 4 * i + 3, 4 * i + 1, cross);
  }
  const double hop = kSqrt147Over13 / (8 * h2);
  for (uint32_t j = 0; j + 1 < sites; ++j) {
    const double d = double(j) - nmax;
    const double dd = d * (d + 1);
    AddPair(out, 4 * j, 4 * j + 4, (81 * dd + 23) * h2 / 936 - 21.0 / (26 * h2));
    AddPair(out, 4 * j + 2, 4 * j + 6, -(18 * dd + 5) * h2 / 96 - 7.0 / (8 * h2));
    // Both divisors 24 sqrt(624): the two mixed elements are then mirror images of each other.
    AddPair(out, 4 * j, 4 * j + 6, hop - (78 * d * d + 72 * d + 19) * h2 / k24Sqrt624);
    AddPair(out, 4 * j + 2, 4 * j + 4, (78 * d * d + 84 * d + 25) * h2 / k24Sqrt624 - hop);
  }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction(double h, unsigned int nmax, OperatorType* out) {
  if (CheckWavelets(h, nmax, kWaveletInteractionBuilder) != 0) return Refused(out, kOscillatorContactName);
  if (InitOscillatorOperator(out, kOscillatorContactName, 8 * nmax + 4, 4, nmax, kWaveletInteractionBuilder))
    return 1;
  // The functions have widths proportional to h, so their four-function integrals go as 1/h.
  const double scale = 1.0 / h;
  const uint32_t sites = 2 * nmax + 1;
  for (uint32_t i = 0; i < sites; ++i)
    for (uint32_t g = 0; g < 2; ++g)
      for (uint32_t hp = 0; hp < 2; ++hp)
        for (uint32_t l = 0; l < 2; ++l)
          for (uint32_t j = 0; j < 2; ++j) {
            const uint16_t s[4] = {An(4 * i + 2 * j + 1), Cr(4 * i + 2 * l + 1), An(4 * i + 2 * hp),
                                   Cr(4 * i + 2 * g)};
            RealOperatorAddLaderNormalOrder(out, s, 4, Uijkl[g][hp][l][j] * scale, QDetNotOrderedFcFaBcBa);
          }
  return 0;
}
