// Histograms that summarise how a wave function spreads over its determinants: counts of
// coefficients by order of magnitude (logarithmic bins of a chosen base), and the weights |c|^2
// summed by how many of a chosen set of fermion modes a determinant occupies.
#pragma once

#include <cstdio>

#include "manybody/wavefunction/wavefunction.h"

// hist[0 .. n-1] counts the elements 1 .. N by bin: with x = -log_base |c| (complex: from
// re^2 + im^2), bin trunc(x), and n - 1 for everything outside 0 .. n-1 (zero coefficients,
// coefficients above 1 in modulus, not-a-number). Runs in parallel; the counts do not depend on
// the number of threads. 0, or 1 after a message when n is 0.
int CalculatePrefactorHistogram(double* hist, WaveFunctionType psi, double base, unsigned n);
int StreamPrintWaveFunctionPrefactorHistogram(WaveFunctionType psi, double base, unsigned n, std::FILE* stream);
// mode must be "w" or "a".
int FilePrintWaveFunctionPrefactorHistogram(WaveFunctionType psi, double base, unsigned n, const char* file,
                                            const char* mode);
int PrintWaveFunctionPrefactorHistogram(WaveFunctionType psi, double base, unsigned n);

// hist[k] (k = 0 .. n) sums |c_e|^2 over the elements occupying exactly k of the n listed
// fermion modes. 0, or 1 after a message when n is 0 or a mode is not below NFermion.
int CalculateOccupationHistogram(double* hist, WaveFunctionType psi, const unsigned short* modes, unsigned n);
