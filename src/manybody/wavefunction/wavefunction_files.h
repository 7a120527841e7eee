// The storable file forms of a wave function: five text header lines (name, QComplex, N, NFermion,
// NBoson), then one record per element 1..N, as a text line ("%23.15E " per value, "%2.2X" per
// determinant byte, an empty line after the last record) or raw (the doubles, then the bytes).
#pragma once

#include <cstdio>
#include <string>

#include "manybody/wavefunction/wavefunction.h"

// Writers: the stream forms always give 0; the file forms take mode "w" or "a" and give 0, or 1
// after a message (bad mode, a file that cannot be opened or written).
int StreamPrintWaveFunctionPlain(WaveFunctionType psi, std::FILE* stream);
int FilePrintWaveFunctionPlain(WaveFunctionType psi, const char* path, const char* mode);
int PrintWaveFunctionPlain(WaveFunctionType psi);
int StreamPrintWaveFunctionPlainBinary(WaveFunctionType psi, std::FILE* stream);
int FilePrintWaveFunctionPlainBinary(WaveFunctionType psi, const char* path, const char* mode);
int PrintWaveFunctionPlainBinary(WaveFunctionType psi);

// Readers: the caller presets psi->NBitsKey; kWaveFunctionNBitsKeyFromData there sizes the index
// from the number of determinants the header announces (WaveFunctionNBitsKeyFor). 0 with psi holding the function read; 1 after a
// message naming the input for a short, empty or malformed input (a determinant with bits set beyond
// its fermion modes included), psi then untouched. Nothing is
// read beyond the records the header announces.
int StreamReadWaveFunctionPlain(WaveFunctionType* psi, std::FILE* stream);
int FileReadWaveFunctionPlain(WaveFunctionType* psi, const char* path);
int ReadWaveFunctionPlain(WaveFunctionType* psi);
int StreamReadWaveFunctionPlainBinary(WaveFunctionType* psi, std::FILE* stream);
int FileReadWaveFunctionPlainBinary(WaveFunctionType* psi, const char* path);
int ReadWaveFunctionPlainBinary(WaveFunctionType* psi);

// The file reader of either form without output: 0, or 1 with the reason (naming the file, and the
// record where one is at fault) in *failure.
int FileReadWaveFunction(WaveFunctionType* psi, const char* path, bool binary, std::string* failure);
