// Printouts of the two-particle correlation tensor <C_i C_j A_k A_l> of a wave function over a list
// of modes: a stream writer, a file writer (mode "w" or "a") and a standard-output writer; results
// 0, or 1 after a message.
#pragma once

#include <cstdio>

#include "manybody/wavefunction/wavefunction.h"

int StreamPrintWaveFunctionPartialCorrelationTensor(WaveFunctionType psi, std::FILE* stream, unsigned n,
                                                    const unsigned short* modes);
int FilePrintWaveFunctionPartialCorrelationTensor(WaveFunctionType psi, const char* file, const char* mode,
                                                  unsigned n, const unsigned short* modes);
int PrintWaveFunctionPartialCorrelationTensor(WaveFunctionType psi, unsigned n, const unsigned short* modes);
