// Maintenance of single wave functions: truncation with in-place compaction, switches from complex
// to real storage, re-encoding for new mode counts, equality, and the text form of determinants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"

void RealWaveFunctionTruncateBasis(WaveFunctionType* psi, double t);
void ComplexWaveFunctionTruncateBasis(WaveFunctionType* psi, double t);
void ComplexWaveFunctionTruncateBasisAllowReal(WaveFunctionType* psi, double t);
void WaveFunctionTruncateBasis(WaveFunctionType* psi, double t);
void WaveFunctionTruncateBasisDisallowComplexToReal(WaveFunctionType* psi, double t);

int MakeRealWaveFunctionFromComplex(WaveFunctionType in, WaveFunctionType* out);
int MakeRealWaveFunctionFromComplexAccordingToNorm(WaveFunctionType in, WaveFunctionType* out);
void MakeComplexFunctionRealWhenNormSmall(WaveFunctionType* psi, double t);

// Re-encodes every determinant for NFnew fermion and NBnew boson modes (dropped modes merge
// determinants). On failure psi keeps its old contents.
int WaveFunctionChangeNFandNB(WaveFunctionType* psi, unsigned NFnew, unsigned NBnew);
// 1 when the squared norm of a - b is at most tol.
int QWaveFunctionEqual(const WaveFunctionType* a, const WaveFunctionType* b, double tol);

// Text form: one "1"/"0" per fermion mode, then (with bosons) a blank and "%02X" per boson mode.
std::string DetToString(unsigned NFermion, unsigned NBoson, const uint8_t* det);
std::vector<uint8_t> StringToDet(unsigned NFermion, unsigned NBoson, const char* text);
int CheckDetPhysical(uint8_t* det, unsigned NFermion, unsigned NBoson);
void PrintDeterminant(const WaveFunctionType& psi, unsigned element);

// A real function of one determinant: the creation operators of `string` (mode indices, element 0
// acting first) applied to the vacuum, with the sign and boson factors that yields.
int CreateWaveFunctionFromString(WaveFunctionType* psi, const unsigned short* string, unsigned length,
                                 unsigned NFermion, unsigned NBoson, unsigned NBitsKey);
// "0"/"1" masks to and from index lists.
int IndexToBitMask(int length, const int* indices, int count, std::string* mask);
int BitMaskToIndex(const char* mask, int* count, std::vector<int>* indices);
