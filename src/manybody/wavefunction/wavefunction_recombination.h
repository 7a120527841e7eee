// New wave functions as linear combinations of a list: new function i = sum_j U[i][j] psi_j, row
// i of the coefficient matrix belonging to new function i. Every new function is built from empty
// storage by union-basis additions, truncated at 2.220446049250313e-16 and normalised (see each
// form for the order and the exceptions). Results 0, or 1 after a printed message; after a failure
// every new function made so far is released and the output holds none.
#pragma once

#include <memory>
#include <vector>

#include "host/complex16.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// U must be n x n. out becomes n new functions with the settings of psi[i], complex when psi[i]
// or U is; truncated, then normalised. On a dimension mismatch out is left as it was.
int RotateWaveFunctions(const WaveFunctionType* psi, unsigned n, const MatrixType& U, std::vector<WaveFunctionType>& out);
int RotateWaveFunctions(const WaveFunctionType* psi, unsigned n, const MatrixType& U,
                        std::unique_ptr<WaveFunctionType[]>& out);
// The caller's array of n handles is filled; complex when U is, else the kind of psi[i]. With a
// real U the functions are truncated and normalised, with a complex U only truncated.
int RotateWaveFunctions(const WaveFunctionType* psi, unsigned n, const CompactMatrixType& U, WaveFunctionType* out);
// Blocks: blocks[b] holds counts[b] functions; member k of block b is column
// counts[0] + ... + counts[b-1] + k of U. out becomes U.Ni new functions with the settings of
// blocks[0][0], complex when U is, else its kind. The form with blockSize only warns when U is
// smaller than n blockSize, but refuses a U with fewer columns than members.
int RotateWaveFunctions(WaveFunctionType** blocks, unsigned n, unsigned blockSize, const std::vector<unsigned>& counts,
                        const CompactMatrixType& U, std::vector<WaveFunctionType>& out);
int RotateWaveFunctions(WaveFunctionType** blocks, unsigned n, const std::vector<unsigned>& counts,
                        const CompactMatrixType& U, std::vector<WaveFunctionType>& out);

// One new function per row of M (rows in parallel), with the settings and kind of psi[0]; row i
// uses the first min(|M[i]|, |psi|) functions (a row longer than the list prints "error in
// LuaBasisChange, not enough wave-functions in list"). Each is normalised, then truncated. A list
// of mixed kinds is recombined on complex copies; psi is never changed. *status (when given) is
// 0, or 1 after a failure, with an empty result.
template <class T>
std::vector<WaveFunctionType> rotatePsiList(const std::vector<WaveFunctionType>& psi,
                                            const std::vector<std::vector<T>>& M, int* status = nullptr);
extern template std::vector<WaveFunctionType> rotatePsiList<double>(const std::vector<WaveFunctionType>&,
                                                                    const std::vector<std::vector<double>>&, int*);
extern template std::vector<WaveFunctionType> rotatePsiList<Complex16>(const std::vector<WaveFunctionType>&,
                                                                       const std::vector<std::vector<Complex16>>&,
                                                                       int*);
