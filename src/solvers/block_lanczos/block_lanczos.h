// Block Lanczos tridiagonalisation of a Hermitian operator from a block of B start functions on one
// shared determinant basis into a block chain (BlockTriDiagonalMatrixType): level l holds n_l <= B
// orthonormal functions q_{l,a}; A[l](a, b) = <q_{l,a}|H|q_{l,b}>, B[l](a, b) = <q_{l,a}|H|q_{l+1,b}>,
// B[0](i, j) = <q_{1,j}|start i>, BlockSizes[l] = n_l (0 from a complete deflation on), A[0] = 0.
// Every block fills the leading part of its B x B slot; the rest stays 0.
//
// Four families: plain (at most three levels held at any time), restricted (H applied within a
// determinant restriction), Krylov (every level kept and handed back) and restricted Krylov.
// Member letters: operator kind (R real, C complex, M mixed), then the kind of the start functions.
// The dispatchers turn start functions complex where the operator or the other start functions
// need it (in place; they stay complex) and choose the kernel.
//
// The caller sets N (at least 1), BlockSize = B and QComplex (0 exactly when H and every start
// function are real), calls InitBlockTridiagonalMatrix and sets mu. The start functions are
// only read, apart from an out-of-memory recovery, which may truncate them in place; the start
// array afterwards holds the (possibly truncated) start functions, never a level.
//
// Statuses: 0 when a chain was built (also after deflation); 1 after an "Error ..." line when the
// chain or the start block does not fit the call, when start functions cannot be turned complex
// (those turned by the call are turned back, the chain is untouched), or when an
// orthonormalisation or block dot product fails (the chain then ends at the last complete level).
// Memory that runs out is met by doubling the threshold and truncating; when the blocks involved
// already fit in one page, AllocFailed ends the program.
#pragma once

#include <vector>

#include "greens/block/block_green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"

// The Krylov basis of the Krylov families: entry k holds the n_(k+1) functions of level k+1
// (sharing one determinant basis, apart from the start block's), an empty entry from a complete
// deflation on. The functions belong to the caller.
using BlockKrylovBasis = std::vector<std::vector<WaveFunctionType>>;

// ---- plain family --------------------------------------------------------------------------------
// An operator with restrictions goes to the restricted family after its forbidden determinants
// are removed from the start block. Broadening is only handed on.
int LanczosBlockTriDiagonalize(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                               BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeCC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeMC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeCR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeMR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                 BlockTriDiagonalMatrixType* chain, double Broadening);

// ---- restricted family: the image of every level member is kept within R -------------------------
// The start functions must lie inside R. A restriction that forbids nothing gives the plain chain.
int LanczosBlockTriDiagonalizeRestricted(const OperatorType& H, WaveFunctionType* psi,
                                         const DeterminantRestrictionType& R, double Epsilon,
                                         BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRestrictedRR(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRestrictedRC(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRestrictedCC(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRestrictedMC(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRestrictedCR(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double Broadening);
int LanczosBlockTriDiagonalizeRestrictedMR(const OperatorType& H, WaveFunctionType* psi,
                                           const DeterminantRestrictionType& R, double Epsilon,
                                           BlockTriDiagonalMatrixType* chain, double Broadening);

// ---- Krylov family: *Basis receives N entries (see BlockKrylovBasis) -----------------------------
int LanczosBlockTriDiagonalizeKrylov(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                     BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovCC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovMC(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovCR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovMR(const OperatorType& H, WaveFunctionType* psi, double Epsilon,
                                       BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);

// ---- restricted Krylov family ----------------------------------------------------------------------
int LanczosBlockTriDiagonalizeKrylovRestricted(const OperatorType& H, WaveFunctionType* psi,
                                               const DeterminantRestrictionType& R, double Epsilon,
                                               BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRestrictedRR(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRestrictedRC(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRestrictedCC(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRestrictedMC(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRestrictedCR(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);
int LanczosBlockTriDiagonalizeKrylovRestrictedMR(const OperatorType& H, WaveFunctionType* psi,
                                                 const DeterminantRestrictionType& R, double Epsilon,
                                                 BlockTriDiagonalMatrixType* chain, BlockKrylovBasis* Basis);

// Test hook: the count-th application of H to a whole level from now on (counted over every block
// Lanczos call, from 1) reports running out of memory, once; 0 switches the hook off.
void BlockLanczosFailApplication(long count);
