// Green's functions of a many-body state under H coupled, through perturbation operators V_i, to
// non-interacting baths given as chains. The ingredients (the chain of H from psi, intermediate
// states reached by V_i from its Krylov vectors, their energies and couplings) are assembled into
// one real symmetric sparse matrix, which is tridiagonalised from chain site 0.
#pragma once

#include <vector>

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"
#include "numeric/sparse_matrix.h"

// Couplings whose modulus is not above this are not entered.
inline constexpr double kDysonCouplingThreshold = 2.220446049250313e-16;

// Hash bits of the impurity-bath matrix of D rows.
inline uint32_t DysonSparseMatrixBits(uint64_t D) { return D < 16000 ? 16u : 24u; }

// The impurity-bath matrix itself (S fresh). First order when C2 is null: chain sites 0 .. N-1
// (N = T.N), then per perturbation i the block of m_i = C[i].Ni intermediate states times the
// B[i].N bath levels, state k on level s at O_i + s m_i + k. Second order (C2, E2 given, every
// coupling M x M): the pair blocks follow, pair q = (a, b) in the order (1,0), (2,0), (2,1), ...,
// bath-a level v and bath-b level u at P_q + u N_a M + v M + l. S.a0, S.b0 = T.a[0], T.b[0].
// 0, or 1 after a message: malformed input is refused before anything is built, a failed
// addition is reported and the building goes on.
int DysonImpurityBathMatrix(const TriDiagonalMatrixType& T, const MatrixType* C, const MatrixType* C2,
                            const MatrixType& E, const MatrixType* E2, const TriDiagonalMatrixType* B, unsigned n,
                            SparseMatrixType* S, const char* function);

// result (its N set by the caller) receives the chain of the impurity-bath matrix. 0, or 1 (also
// for complex couplings, which the real Lanczos of the sparse matrix refuses).
int TridiagonalizeImpurityCoupledToBathDyson(const TriDiagonalMatrixType& T, const MatrixType* C, const MatrixType& E,
                                             const TriDiagonalMatrixType* B, unsigned n,
                                             TriDiagonalMatrixType* result);
int TridiagonalizeImpurityCoupledToBathDysonSecondOrderA(const TriDiagonalMatrixType& T, const MatrixType* C1,
                                                         const MatrixType* C2, const MatrixType& E1,
                                                         const MatrixType& E2, const TriDiagonalMatrixType* B,
                                                         unsigned n, TriDiagonalMatrixType* result);

// Orthonormal W_0 .. W_(n-1) from O K_0 .. O K_(n-1) (Gram-Schmidt, up to three passes); a vector
// that vanishes or depends on the earlier ones is kept as zero. When memory runs out the
// threshold is doubled and K and the finished W are truncated; when nothing can be truncated the
// program ends through AllocFailed. Always 0.
int ExtendKrylovBasis(const OperatorType& O, WaveFunctionType* K, WaveFunctionType* W, unsigned n, double Epsilon);

// The dressed chain of psi under H coupled through V_0 .. V_(n-1) to the bath chains B (result->N
// set by the caller). psi is taken over (it becomes the first Krylov vector); every working
// function and matrix is released on return. 0, or 1 after a line naming the failed step.
int LanczosTriDiagonalizeDyson(const OperatorType& H, WaveFunctionType psi, double Epsilon, unsigned NTri,
                               const OperatorType* V, const TriDiagonalMatrixType* B, unsigned n,
                               TriDiagonalMatrixType* result);
// The same from the moments <K|V^dagger V|K> and <K|V^dagger H V|K>, without the functions V K.
int LanczosTriDiagonalizeDysonLowMem(const OperatorType& H, WaveFunctionType psi, double Epsilon, unsigned NTri,
                                     const OperatorType* V, const TriDiagonalMatrixType* B, unsigned n,
                                     TriDiagonalMatrixType* result);
// Intermediate space H^p V K_j, p = 0 .. L (L = 0 is the low-memory routine).
int LanczosTriDiagonalizeDysonFullLowMem(const OperatorType& H, unsigned L, WaveFunctionType psi, double Epsilon,
                                         unsigned NTri, const OperatorType* V, const TriDiagonalMatrixType* B,
                                         unsigned n, TriDiagonalMatrixType* result);
// First order plus the pair states V_b V_a K_j of every pair of perturbations.
int LanczosTriDiagonalizeDysonSecondOrderALowMem(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                                 unsigned NTri, const OperatorType* V,
                                                 const TriDiagonalMatrixType* B, unsigned n,
                                                 TriDiagonalMatrixType* result);

// The block form of the first half of the low-memory scheme: a Krylov block Lanczos of H from the
// start block psi (restricted by R when it has a group) into chain, its Krylov vectors joined in
// block order into basis (counts[k] of block k, block k starting behind those before it), and
// for every channel c the overlap S_c = <K|A_c^dagger A_c|K>, the Hamiltonian
// <K|A_c^dagger (H + B_c) A_c|K> (B null or B_c empty: H alone), their generalised eigenvalues as
// row c of HB (n x t, real) and the couplings HAB[c] = conj(U_c) S_c (t x t) of the eigenstates to
// the Krylov vectors. extra is not read. 0, or 1 after a line naming the failed step.
struct BlockTriDiagonalMatrixType;
struct CompactMatrixType;
int LanczosBlockTriDiagonalizeDysonHABandHBRestricted(const OperatorType& H, WaveFunctionType* psi,
                                                      const DeterminantRestrictionType& R, double Epsilon,
                                                      const OperatorType* A, const OperatorType* B, unsigned n,
                                                      BlockTriDiagonalMatrixType* chain,
                                                      std::vector<WaveFunctionType>* basis,
                                                      std::vector<unsigned>* counts, CompactMatrixType* extra,
                                                      std::vector<CompactMatrixType>* HAB, CompactMatrixType* HB);
