// Splitting a wave function into parts: by the occupations of chosen fermion modes, and into one
// function per determinant.
#pragma once

#include <cstdint>

#include "manybody/wavefunction/wavefunction.h"

// parts[j] (j = 0 .. 2^n - 1) receives every element of psi whose occupation of mode indices[k]
// equals bit k of j for every k, with psi's kind, modes and NBitsKey, named "<psi name> <bits of
// j, bit 0 first>". Every index must be a fermion mode of psi. Returns 0, or 1 after a printed
// message with every part released (parts then hold empty records).
int WaveFunctionExpand(const WaveFunctionType& psi, const uint16_t* indices, unsigned n, WaveFunctionType* parts);

// parts[e - 1] (e = 1 .. psi.N) becomes a real function with psi's modes, NBitsKey 2 and the single
// element (determinant e, 1.0), named "<psi name> <determinant text>". Returns 0, or 1 after a
// printed message with every part released.
int WaveFunctionExpandToDeterminantBasis(const WaveFunctionType& psi, WaveFunctionType* parts);

// Bytes an empty function of psi's layout takes (hash heads and one page of every table), the unit
// the callers measure a split against the machine's memory with.
double WaveFunctionEmptyBytes(uint32_t NFermion, uint32_t NBoson, uint32_t NBitsKey, bool complex);
