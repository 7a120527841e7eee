// Text forms of wave functions as scripts see them: the readable string of tostring, and the
// readable and full dumps that the Print method writes.
#pragma once

#include <cstdio>
#include <string>

#include "manybody/wavefunction/wavefunction.h"

namespace korvan {

// The readable string form: header, then per element its index, coefficient and determinant as
// "0"/"1" per fermion mode and " %2.2X" per boson mode.
std::string WavefunctionReadableText(const WaveFunctionType& psi);
// The readable dump (determinants as hexadecimal bytes) and the full storage dump, to a stream.
void WriteWavefunctionReadable(std::FILE* f, const WaveFunctionType& psi);
void WriteWavefunctionFullReadable(std::FILE* f, const WaveFunctionType& psi);
// The dumps written to a file opened with mode "w" or "a"; 0, or 1 after a printed message (a
// file that cannot be opened, written or closed included).
int WriteWavefunctionReadableFile(const WaveFunctionType& psi, const char* path, const char* mode, bool full);

}  // namespace korvan
