// Random coefficients for a filled determinant basis, and small random real start functions.
#pragma once

#include <cstdint>
#include <functional>

#include "manybody/wavefunction/wavefunction.h"

// The source of random integers 0 .. 2147483647 used by the randomisers. Every draw is taken on
// the calling thread while the randomiser holds one process-wide lock, so a given seed gives the
// same function whatever the thread count. The default is a Mersenne twister (std::mt19937,
// default seed) of this file; the program installs its own generator at start-up.
using WaveFunctionRandomSource = std::function<uint32_t()>;
void SetWaveFunctionRandomSource(WaveFunctionRandomSource source);

void WaveFunctionRandomize(WaveFunctionType* psi);
void RealWaveFunctionRandomize(WaveFunctionType* psi);
void ComplexWaveFunctionRandomize(WaveFunctionType* psi);
// A normalised real function of at most 50 determinants, each with `electrons` of `places`
// fermion modes occupied; 0, or 1 after a message.
int CreateRealRandomWaveFunction(WaveFunctionType* psi, unsigned places, unsigned electrons);
