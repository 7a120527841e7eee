// Printouts of wave functions for reading by eye: only the determinants whose coefficient exceeds
// a threshold in modulus, and the occupation of every mode. Each comes as a stream writer, a file
// writer (mode "w" or "a") and a standard-output writer; results 0, or 1 after a message.
#pragma once

#include <cstdio>

#include "manybody/wavefunction/wavefunction.h"

int StreamPrintWaveFunctionReadableTruncated(WaveFunctionType psi, double threshold, std::FILE* stream);
int FilePrintWaveFunctionReadableTruncated(WaveFunctionType psi, double threshold, const char* file, const char* mode);
int PrintWaveFunctionReadableTruncated(WaveFunctionType psi, double threshold);

int StreamPrintWaveFunctionDensity(WaveFunctionType psi, std::FILE* stream);
int FilePrintWaveFunctionDensity(WaveFunctionType psi, const char* file, const char* mode);
int PrintWaveFunctionDensity(WaveFunctionType psi);
