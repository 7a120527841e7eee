// One- and two-particle density matrices of wave functions, their transition forms between the
// functions of a list, the two-particle correlation tensor and the density-density correlation
// matrix <n_i n_j>.
//
// Element [i][j] of a one-particle matrix is <a+_i a_j> (row the created mode); element
// [a][b][c][d] of a two-particle tensor is <a+_a a+_b a_c a_d>. A list of modes names the rows,
// columns and tensor indices in the caller's order (a repeated mode repeats its rows); every mode
// must lie below NF+NB of the functions, and a tensor list holds fewer than 256 modes (n^4
// elements are counted in 32 bits). Every function returns 0, or 1 after printing a line.
#pragma once

#include "host/complex16.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_tensor.h"
#include "numeric/matrix.h"

// rho (initialised here, n x n, complex when psi is) = <psi|a+_i a_j|psi> over the listed modes,
// or over all modes 0 ... NF+NB-1.
int CalculateDensityMatrix(MatrixType* rho, WaveFunctionType psi);
int CalculatePartialDensityMatrix(MatrixType* rho, WaveFunctionType psi, unsigned n, const unsigned short* modes);

// rho[r*k + s] (k*k records, initialised here) = <psi_r|a+_i a_j|psi_s>; the k functions must have
// equal NF and NB.
int CalculateDensityMatrixWithOffDiagonals(MatrixType* rho, unsigned k, const WaveFunctionType* psi);
int CalculatePartialDensityMatrixWithOffDiagonals(MatrixType* rho, unsigned k, const WaveFunctionType* psi, unsigned n,
                                                  const unsigned short* modes);

// rho2 (initialised here, rank 4, dims n, variance flags 1 1 0 0) = <psi|a+_a a+_b a_c a_d|psi>.
int CalculateTwoParticleDensityMatrix(CompactTensorType* rho2, const WaveFunctionType* psi);
int CalculateTwoParticleReducedDensityMatrix(CompactTensorType* rho2, const WaveFunctionType* psi, unsigned n,
                                             const unsigned short* modes);
int CalculateTwoParticleDensityMatrixWithOffDiagonals(CompactTensorType* rho2, unsigned k,
                                                      const WaveFunctionType* psi);
int CalculateTwoParticleReducedDensityMatrixWithOffDiagonals(CompactTensorType* rho2, unsigned k,
                                                             const WaveFunctionType* psi, unsigned n,
                                                             const unsigned short* modes);

// rho2[((a*n + b)*n + c)*n + d] (n^4 values the caller allocates and zeroes) =
// <psi|a+_d a+_c a_b a_a|psi>; for a real psi only the real parts are written.
int CalculatePartialDensityCorrelationTensor(Complex16* rho2, WaveFunctionType psi, unsigned n,
                                             const unsigned short* modes);

// rho (initialised here, (NF+NB) x (NF+NB)) = <psi|n_i n_j|psi>.
int CalculateDensityCorrelationMatrix(MatrixType* rho, WaveFunctionType psi);

// The element kernel of a real function: <psi|S|psi> for one ladder string S (element 0 acts
// first) with prefactor 1, summed with compensation over the elements of psi. The density
// matrices of real functions give the same values in one pass over psi for all elements; this
// form serves as their reference.
double RealDensityMatrixElement(const WaveFunctionType& psi, const uint16_t* string, unsigned length);
