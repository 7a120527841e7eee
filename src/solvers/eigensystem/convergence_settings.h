// The tuning values of the eigen-solver and of the spectrum functions in one record: the border
// between dense and iterative diagonalisation, Krylov sizes, tridiagonalisation lengths, the
// thresholds Zero and Epsilon, occupation restrictions, energy windows and the shift scheme.
#pragma once

#include <cstdint>

#include "manybody/wavefunction/determinant_restriction.h"

struct ConvergenceSettingsType {
  uint32_t DenseBorder;   // a fixed basis of at most this many determinants is solved densely
  uint32_t NKrylovStart;  // Krylov vectors prepared (besides 2n) before the block Lanczos starts
  uint32_t NKrylovMax;    // bound of the Krylov space and of the storage of the block Lanczos
  uint32_t NKrylovStep;   // growth of the Krylov space per restart (plus the number of states)
  uint32_t NKrylovMin;
  uint32_t NTri;   // tridiagonalisation steps of spectra
  uint32_t NTri1;  // ... of the first and second step of resonant spectra
  uint32_t NTri2;
  double Zero;     // relative variance / deflation threshold, Hermiticity tolerance
  double Epsilon;  // coefficient level below which determinants leave a basis
  double Reserved;
  uint32_t NBitsKey;  // log2 of the hash-index size of start functions; 0: start functions given
  DeterminantRestrictionType Restrictions;
  DeterminantRestrictionType Restrictions1;
  DeterminantRestrictionType Restrictions2;
  double Emin;
  double Emax;
  uint32_t NE;
  double Gamma;
  double Emin1;
  double Emax1;
  uint32_t NE1;
  double Gamma1;
  double Emin2;
  double Emax2;
  uint32_t NE2;
  double Gamma2;
  // "None" switches the energy shift of the ground-state search off, "Automatic" adds the block
  // Lanczos' own shift; the text is borrowed (from the script during one call), never owned.
  const char* ShiftScheme;
  // Bytes the sparse matrix of H on a fixed basis may take: within it the Krylov solvers build the
  // matrix once and apply it as a product, beyond it they apply H term by term. Negative: half of
  // the memory the system reports available; 0: never build it.
  double SparseMatrixMemory;
};

// The defaults of every field.
ConvergenceSettingsType InitConvergenceSettings();
