// Algebra of block lists of poles G(z) = A0 + sum_i W_i / (z - E_i): sums, meshes, mixing,
// scaling, Fermi splits, symmetrising, basis transforms, merging, reduction of the number of
// poles, poles of Hermitian matrices, subtraction and the repair of negative spectral weight.
// Statuses: 0 success, 1 failure after a line on standard output; a refused call changes nothing.
// The trace of a weight is the real part of the sum of its diagonal.
#pragma once

#include <cstdint>

#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"

// ---- copy, add, merge in an interval
// A := A + B: B's poles are appended behind A's (no sorting), the constant blocks are added; A
// becomes complex when B is. A keeps its name and mu.
int AddBlockListOfPoles(BlockListOfPoles* A, BlockListOfPoles B);
// Sorts A, then replaces the poles with Emin <= E <= Emax by one pole at their trace-weighted mean.
void MergeBlockListOfPolesInInterval(BlockListOfPoles* A, double Emin, double Emax);

// ---- arithmetic
// Adds B onto the pole energies of A (A sorted, at least one pole, same block size as B).
int AddBlockListOfPolesOnMeshOfA(BlockListOfPoles* A, const BlockListOfPoles* B);
int AddBlockListOfPolesOnMeshOfAReal(BlockListOfPoles* A, const BlockListOfPoles* B);
int AddBlockListOfPolesOnMeshOfAComplex(BlockListOfPoles* A, const BlockListOfPoles* B);
// Complex A, real B: B adds to the real parts of A.
int AddRealBlockListOfPolesOnMeshOfAComplex(BlockListOfPoles* A, const BlockListOfPoles* B);
// A := alpha A + (1 - alpha) B as one list of poles (0 <= alpha <= 1, equal block sizes).
int MixBlockListOfPoles(BlockListOfPoles* A, BlockListOfPoles B, double alpha);
int ScaleBlockListOfPoles(BlockListOfPoles* A, double x);
int ScaleBlockListOfPoles(void* A, double x);
int ShiftBlockListOfPoles(BlockListOfPoles* A, double x);
// Copies with every weight times the Fermi function f(E - energy, temperature) (Val) or 1 - f (Con).
int CopyBlockListOfPolesVal(const BlockListOfPoles& source, BlockListOfPoles* destination, double energy,
                            double temperature);
int CopyBlockListOfPolesCon(const BlockListOfPoles& source, BlockListOfPoles* destination, double energy,
                            double temperature);
// G(z) -> (G(z) + G(-z)) / 2 for a real list; the mirrored poles lead.
int SymmetrizeBlockListOfPoles(BlockListOfPoles* A);
int BlockListOfPolesTransformNC(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T);
int BlockListOfPolesTransformcT(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T);
int BlockListOfPolesTransformInlineNC(BlockListOfPoles* A, const CompactMatrixType* T);
int BlockListOfPolesTransformInlinecT(BlockListOfPoles* A, const CompactMatrixType* T);
int BlockListOfPolesMergeDegeneratePoles(BlockListOfPoles* A, double tolerance);
int BlockListOfPolesEigenValues(const BlockListOfPoles* A, double* out);
// Not provided: a line and status 1.
int BlockListOfPolesEigenSystem(const BlockListOfPoles* A, double* values, CompactMatrixType* vectors);
double ListOfPolesNormFlatWeightReal(const double* w, uint32_t n, double d1, double d2, double d3);
double ListOfPolesNormFlatWeightComplex(const Complex16* w, uint32_t n, double d1, double d2, double d3);
double ListOfPolesNormFlatWeightDistanceReal(const double* w, uint32_t n, double d1, double d2, double d3);
double ListOfPolesNormFlatWeightDistanceComplex(const Complex16* w, uint32_t n, double d1, double d2, double d3);

// ---- reduction of the number of poles (sum of the weights conserved)
int ReduceBlockListOfPoles(BlockListOfPoles* A, unsigned int n);
// nval poles below and ncon above mu (zero-temperature split); the constant block is kept once.
int ReduceBlockListOfPoles(BlockListOfPoles* A, unsigned int nval, unsigned int ncon);

// ---- poles of Hermitian matrices, degenerate poles, dimension reduction, meshes
// One pole per eigenvalue of the n x n Hermitian H with W_i(k, l) = <t_k|v_i><v_i|t_l>, t_k row k
// of the B x n matrix T; A is treated as uninitialised; mu from H's chemical-potential word.
int HermitianCompactMatrixToBlockListOfPoles(const CompactMatrixType* H, BlockListOfPoles* A,
                                             const CompactMatrixType* T);
// The same projected on the first B basis vectors.
int HermitianCompactMatrixToBlockListOfPoles(const CompactMatrixType* H, BlockListOfPoles* A, unsigned B);
// The same with T, also handing out the eigenvectors of H (rows of V).
int HermitianCompactMatrixToBlockListOfPolesWithEigenstates(const CompactMatrixType* H, BlockListOfPoles* A,
                                                            const CompactMatrixType* T, CompactMatrixType* V);
int RealBlockListOfPolesMergeDegeneratePoles(BlockListOfPoles* A, double tolerance);
int ComplexBlockListOfPolesMergeDegeneratePoles(BlockListOfPoles* A, double tolerance);
// R (uninitialised) receives the weights T W T^dagger (NC) or conj(T) W T^T (cT); R is complex when
// A or T is; its constant block is zero and its mu 0.
int BlockListOfPolesReduceDimNC(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T);
int BlockListOfPolesReduceDimcT(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T);
// Replaces the poles by poles at the M (ascending) mesh points.
int BlockListOfPolesPlaceOnMesh(BlockListOfPoles* A, const double* mesh, int M);

// ---- repair of negative weight and subtraction
int MakeBlockListOfPolesPhysical(BlockListOfPoles* A);
int SubtractBlockListOfPoles(BlockListOfPoles* A, const BlockListOfPoles* B);
