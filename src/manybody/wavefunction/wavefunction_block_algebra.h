// Linear algebra between blocks of wave functions: member-wise sums over the union of the bases,
// recombinations a_k += / -= sum_l M[k][l] b_l, block scalar-product matrices and the overlap
// matrix of one block; and the overlap matrix of a list of functions on one basis.
#pragma once

#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"

int RealBlockWaveFunctionAddUnionBasis(WaveFunctionType* a, const WaveFunctionType* b, unsigned n);
int ComplexBlockWaveFunctionAddUnionBasis(WaveFunctionType* a, const WaveFunctionType* b, unsigned n);
// M: at least na rows and nb columns of the block's kind; the complex forms use conj(M[k][l]).
int RealBlockWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                                 unsigned nb, const CompactMatrixType& M);
int ComplexBlockWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                                    unsigned nb, const CompactMatrixType& M);
int RealBlockWaveFunctionSubtractMultipliedUnionBasis(WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                                      unsigned nb, const CompactMatrixType& M);
int ComplexBlockWaveFunctionSubtractMultipliedUnionBasis(WaveFunctionType* a, unsigned na,
                                                         const WaveFunctionType* b, unsigned nb,
                                                         const CompactMatrixType& M);
// M[k][l] = <a_k|b_l> for k < na, l < nb; every other element of M is set to 0.
int RealBlockWaveFunctionDotProduct(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                                    CompactMatrixType* M);
int ComplexBlockWaveFunctionDotProduct(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                       unsigned nb, CompactMatrixType* M);
int BlockWaveFunctionDotProduct(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                                CompactMatrixType* M);
// M (uninitialised) becomes the n x n matrix <psi_i|psi_j> of one block.
int BlockWaveFunctionCalculatOverlapMatrixSerial(WaveFunctionType* psi, unsigned n, CompactMatrixType* M);
// S (uninitialised) becomes the real symmetric matrix of the real parts' products of functions
// sharing one basis.
void CalculateOverlapMatrix(const std::vector<WaveFunctionType>& list, CompactMatrixType& S);
