// One-particle basis change of wave functions: a determinant with occupied fermion modes
// o1 < ... < ok, which is c+_o1 ... c+_ok |vacuum>, maps to A_o1 ... A_ok |vacuum>, where
// A_o = sum_u conj(M[u][o]) c+_u is the creator of new mode o (column o of M). Only the fermion block of M is read; boson occupations are carried
// over unchanged.
#pragma once

#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"

// psi += image of phi under M. psi and phi must have the same modes and M at least NFermion rows
// and columns. Status 0, or 1 after a message (a failed step leaves psi with the part added so far).
int MappedWaveFunctionAdd(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M);
// The kernels, letters target, source, matrix (R real, C complex); psi has the kind of the first.
int MappedWaveFunctionAddRRR(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M);
int MappedWaveFunctionAddCRC(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M);
int MappedWaveFunctionAddCCR(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M);
int MappedWaveFunctionAddCCC(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M);
// psi (its former handle not released) = image of phi, with phi's modes, kind and key bits.
int RotateWaveFunction(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M);
// The image of one determinant, built in the empty real (complex) psi. Status 0; 1 when psi has
// boson modes (the notice is printed and the boson occupations are carried over) or a step failed.
int RealMappedDetToWaveFunction(WaveFunctionType* psi, unsigned char* det, const MatrixType& M);
int ComplexMappedDetToWaveFunction(WaveFunctionType* psi, unsigned char* det, const MatrixType& M);
