// The block (Tensor) forms of CreateSpectra: the matrix-valued Green's function of all n start
// vectors T_i|psi_j> at once, by a dense block pole list or by block Lanczos; and CreateSpectrum,
// the block chain of one transition operator for a list of states.
#pragma once

#include <lua.hpp>

#include <functional>
#include <string>
#include <vector>

#include "greens/block/block_green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"

struct TensorSpectraGrid {
  double Emin, Emax, Gamma;
  uint32_t NE;
};

struct TensorSpectraRequest {
  bool KrylovBasis = false;
  uint32_t NTri = 200;  // 0 counts as 1
  double Epsilon = 0.0;
  double Gamma = 0.0;  // the option's value (0: unset), for the width handed to block Lanczos
  DeterminantRestrictionType Restrictions;
  double SparseMatrixMemory = -1.0;  // budget of H's sparse matrix once a chain's basis is fixed
  bool E0Set = false;
  unsigned nPsi = 1;
  double constant = 0.0;  // the constant term of the script's H, taken out of H and E0
  const std::string* file = nullptr;  // the option "file", when given
  // The grid of every path from the pole range (relative to E0) and E0 (the size against which a
  // pole's distance from zero is rounding or not): the unset ends and width filled in.
  std::function<TensorSpectraGrid(double, double, double)> grid;
};

// Pushes the n^2 spectra (element (i, j) in spectrum i*n + j), the block pole list (dense, with
// dense = the determinant space closed under H) or the block chain (dense = null), both shifted by
// -E0[0], and with KrylovBasis the eigenstates or the Krylov levels. phi: the n excited states,
// released on the way. Returns the number of results; failures raise script errors.
int CreateSpectraTensor(lua_State* L, const OperatorType& H, std::vector<WaveFunctionType>& phi,
                        WaveFunctionType* dense, const std::vector<double>& E0, const TensorSpectraRequest& r);

// out (treated as uninitialised) becomes the block chain of NTri levels of H from T|psi_i>,
// i < count. 0, or 1 after a line (count 0, a failed merge of the start block, or the status of
// the block Lanczos).
int CreateSpectrum(const OperatorType& H, const OperatorType& T, WaveFunctionType* psi, unsigned count, double epsilon,
                   BlockTriDiagonalMatrixType& out, unsigned NTri);

// Pushes a table of the eigenvectors (rows of U) as wave functions on the determinants of B (made
// complex when U is); the order of B's determinants in a copy is not assumed.
void PushSpectraEigenstates(lua_State* L, const WaveFunctionType& B, const CompactMatrixType& U);
