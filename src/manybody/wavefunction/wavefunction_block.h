// Blocks: arrays of wave functions that keep their coefficients on one shared determinant basis
// (one hash table, one set of determinant and link pages, one element count). Member 0 carries
// the shared fields; every operation writes changed shared fields into every member.
#pragma once

#include "manybody/wavefunction/wavefunction.h"

int RealBlockWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, const double* values, unsigned n);
int ComplexBlockWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, const double* re, const double* im,
                                       unsigned n);
// im may be null; a real block turns complex only when the imaginary parts matter.
int BlockWaveFunctionAddElement(WaveFunctionType* psi, const uint8_t* det, const double* re, const double* im,
                                unsigned n);
// Buffers of *count entries (determinants NWord bytes apart, values entry-major: entry i member k
// at i * n + k), flushed under the lock "AddToPsi"; *count is set to 0.
int RealBlockWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                                const double* values, unsigned n);
int ComplexBlockWaveFunctionAddElementOMPMiniFlush(WaveFunctionType* psi, unsigned* count, const uint8_t* dets,
                                                   const double* re, const double* im, unsigned n);
void RealBlockWaveFunctionAddElementConserveBasis(const WaveFunctionType* psi, const uint8_t* det,
                                                  const double* values, unsigned n);
void ComplexBlockWaveFunctionAddElementConserveBasis(const WaveFunctionType* psi, const uint8_t* det,
                                                     const double* re, const double* im, unsigned n);
int MakeComplexBlockWaveFunctionFromReal(WaveFunctionType* psi, unsigned n);
// The hash chains of elements 1 .. N of psi rebuilt from empty heads by all threads, each chain
// in ascending element order (as appends in element order leave it).
void WaveFunctionRebuildChains(const WaveFunctionType& psi);
int BlockWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n);
int RealBlockWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n);
int ComplexBlockWaveFunctionResetKeylist(WaveFunctionType* psi, unsigned nbits, unsigned n);
void BlockWaveFunctionTruncateBasis(WaveFunctionType* psi, unsigned n, double t);
void RealBlockWaveFunctionTruncateBasis(WaveFunctionType* psi, unsigned n, double t);
void ComplexBlockWaveFunctionTruncateBasis(WaveFunctionType* psi, unsigned n, double t);
void BlockWaveFunctionFree(WaveFunctionType* psi, unsigned n);
// Gives members 1 .. n-1 bases of their own (deep copies).
int WaveFunctionArraySeperateBasis(WaveFunctionType* psi, unsigned n);
// Brings n independent functions onto member 0's basis grown to the union of all.
int WaveFunctionArrayToSameBasis(WaveFunctionType* psi, unsigned n);
