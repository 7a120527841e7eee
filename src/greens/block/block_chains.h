// Block chains and block stars: evaluation of every block form, dense forms, block band reduction
// of dense Hermitian matrices, eigen-decomposition of chains, conversions between chain, star and
// pole list, chops and spectra.
//
// Chain convention (as block Lanczos makes chains): level l holds n_l = BlockSizes[l] orthonormal
// vectors q_{l,a}; A[l](a, b) = <q_{l,a}|H|q_{l,b}>, B[l](a, b) = <q_{l,a}|H|q_{l+1,b}> and
// B[0](i, j) = <q_{1,j}|s_i> for the start vectors s_i; the rest of each B x B slot is 0. Then
// G(z)(i, k) = <s_i|(z - H)^-1|s_k> + A[0] = A[0] + conj(B[0]) X_1 B[0]^T.
// Every form is evaluated at z = omega + i gamma/2. Statuses: 0 success, 1 failure after a line
// on standard output.
#pragma once

#include <cstdint>

#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"
#include "numeric/spectrum_record.h"

// ---- evaluation: G (treated as uninitialised) becomes the complex B x B matrix G(omega + i gamma/2)
// The chain and the star return 1 when a level cannot be inverted (gamma 0 and omega on one of
// its eigenvalues): G then holds no value, only what the failed inversion left.
int EvaluateBlockListOfPoles(const BlockListOfPoles* P, CompactMatrixType* G, double omega, double gamma);
int EvaluateBlockTriDiagonalMatrix(const BlockTriDiagonalMatrixType* chain, CompactMatrixType* G, double omega,
                                   double gamma);
int EvaluateBlockAndersonMatrix(const BlockAndersonMatrixType* star, CompactMatrixType* G, double omega,
                                double gamma);
// Untyped adapters of the three evaluators.
int EvaluateBlockListOfPoles(const void* P, CompactMatrixType* G, double omega, double gamma);
int EvaluateBlockTriDiagonalMatrix(const void* chain, CompactMatrixType* G, double omega, double gamma);
int EvaluateBlockAndersonMatrix(const void* star, CompactMatrixType* G, double omega, double gamma);

// ---- dense forms (M treated as uninitialised)
// N*B x N*B at full block size, name and mu of the chain.
int BlockTriDiagonalMatrixToCompactMatrix(const BlockTriDiagonalMatrixType* chain, CompactMatrixType* M);
// Levels first+1 .. last+1 at full block size (first <= last <= N - 1), label "Matrix", mu word 0.
int BlockTriDiagonalMatrixPartToCompactMatrix(const BlockTriDiagonalMatrixType* chain, CompactMatrixType* M,
                                              unsigned first, unsigned last);
// Levels at their used sizes BlockSizes[1..N], label "Matrix", mu word = chain mu.
int BlockTriDiagonalMatrixToCompactMatrixWithDeflation(const BlockTriDiagonalMatrixType* chain,
                                                       CompactMatrixType* M);
// Impurity block A[1] then the bath blocks, name and mu of the star.
int BlockAndersonMatrixToCompactMatrix(const BlockAndersonMatrixType* star, CompactMatrixType* M);
// A0, the pole energies and the square roots of the weights as an (N+1)B star matrix.
int BlockListOfPolesInversedToCompactMatrix(const BlockListOfPoles* P, CompactMatrixType* M);
// The dense matrix of a pole list's chain (full block size, respectively used sizes).
int BlockListOfPolesToCompactMatrix(const BlockListOfPoles* P, CompactMatrixType* M, double threshold);
int BlockListOfPolesToCompactMatrixWithDeflation(const BlockListOfPoles* P, CompactMatrixType* M, double threshold);

// ---- eigen-decomposition of chains (band reduction dsbtrd/zhbtrd, then the tridiagonal solver).
// Eigenvalues ascending; row m of vectors is the eigenvector of eigenvalue m. N = 0: status 0,
// nothing written.
int BlockTriDiagonalMatrixEigenValues(const BlockTriDiagonalMatrixType* chain, double* values);
int BlockTriDiagonalMatrixEigenSystem(const BlockTriDiagonalMatrixType* chain, double* values,
                                      CompactMatrixType* vectors);
// sizes[k] (k = 1..N) the used size of level k.
int BlockTriDiagonalMatrixEigenSystemWithDeflation(const BlockTriDiagonalMatrixType* chain, double* values,
                                                   CompactMatrixType* vectors, const uint32_t* sizes);
// Adds x to the first BlockSizes[k] diagonal elements of A[1..N].
void ShiftBlockTridiagonalMatrix(BlockTriDiagonalMatrixType* chain, double x);
// Block Lanczos on a dense Hermitian M from its first B unit vectors, no re-orthogonalisation,
// N >= 2 levels; singular couplings are reported, not deflated.
int CompactMatrixBlockBandTridiagonalizeHermitianNoReorthogonalization(const CompactMatrixType* M,
                                                                       BlockTriDiagonalMatrixType* T,
                                                                       double tolerance, uint32_t N, uint32_t B);
// Entry points without a computation.
int BlockAndersonMatrixEigenSystem(const BlockAndersonMatrixType* star, double* values, CompactMatrixType* vectors);
int BlockAndersonMatrixEigenValues(const BlockAndersonMatrixType* star, double* values);

// ---- block band reduction of a dense Hermitian H from the rows of S (block Lanczos with
// deflation). With ReturnU, S receives the orthonormal Lanczos basis (rows), and the chain matrix
// is conj(S) H S^T. The chain is treated as uninitialised. Status 1 (S as given, chain empty)
// when the kinds or sizes do not fit or storage cannot be had.
int CompactMatrixBlockBandDiagonalize(const CompactMatrixType* H, CompactMatrixType* S,
                                      BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri,
                                      unsigned NOrtho, bool ReOrthogonalize, bool ReturnU);
int CompactMatrixBlockBandDiagonalizeReal(const CompactMatrixType* H, CompactMatrixType* S,
                                          BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri,
                                          unsigned NOrtho, bool ReOrthogonalize, bool ReturnU);
int CompactMatrixBlockBandDiagonalizeComplex(const CompactMatrixType* H, CompactMatrixType* S,
                                             BlockTriDiagonalMatrixType* chain, double threshold, unsigned NTri,
                                             unsigned NOrtho, bool ReOrthogonalize, bool ReturnU);
// The same on diag(diagonal) of size columns(start); U receives the Lanczos basis.
int DiagonalMatrixBlockTridiagonalize(const double* diagonal, const CompactMatrixType* start, CompactMatrixType* U,
                                      BlockTriDiagonalMatrixType* chain, double unused, double threshold);

// ---- conversions (results treated as uninitialised; sources unchanged)
int BlockListOfPolesToBlockTridiagonalMatrix(const BlockListOfPoles& poles, BlockTriDiagonalMatrixType* chain,
                                             int NBlocks, double threshold);
int BlockTriDiagonalMatrixToBlockListOfPoles(const BlockTriDiagonalMatrixType* chain, BlockListOfPoles* poles);
int BlockTriDiagonalMatrixToBlockAndersonMatrix(const BlockTriDiagonalMatrixType& chain,
                                                BlockAndersonMatrixType* star);
int BlockListOfPolesToBlockAndersonMatrix(const BlockListOfPoles& poles, BlockAndersonMatrixType* star, int NBlocks);
int BlockAndersonMatrixToBlockListOfPoles(const BlockAndersonMatrixType* star, BlockListOfPoles* poles);
int CopyBlockAndersonMatrix(const BlockAndersonMatrixType& source, BlockAndersonMatrixType* copy);

// ---- chops: values with threshold > |x| become 0 (real and imaginary parts apart)
int ChopBlockListOfPoles(BlockListOfPoles* P, double threshold);
int ChopBlockListOfPolesReduceDimension(BlockListOfPoles* P, double threshold);
int BlockTridiagonalMatrixChop(BlockTriDiagonalMatrixType* chain, double threshold);
int BlockTridiagonalMatrixChopReduceDimension(BlockTriDiagonalMatrixType* chain, double threshold);
int BlockAndersonMatrixChop(BlockAndersonMatrixType* star, double threshold);
int BlockAndersonMatrixChopReduceDimension(BlockAndersonMatrixType* star, double threshold);

// ---- spectra: spectra[i*B + j] holds G(i, j) on Emin + n dE, n = 0..NE, evaluated at grid
// energy + shift; the header keeps the unshifted grid.
int BlockListOfPolesToSpectraWithBroadening(double shift, const BlockListOfPoles* P, SpectraType* spectra,
                                            double Emin, double Emax, unsigned NE, double Gamma);
int BlockListOfPolesToSpectra(double shift, const BlockListOfPoles* P, SpectraType* spectra, double Emin,
                              double Emax, unsigned NE);
int BlockTriDiagonalMatrixToSpectraWithBroadening(double shift, const BlockTriDiagonalMatrixType* chain,
                                                  SpectraType* spectra, double Emin, double Emax, unsigned NE,
                                                  double Gamma);
int BlockTriDiagonalMatrixToSpectra(double shift, const BlockTriDiagonalMatrixType* chain, SpectraType* spectra,
                                    double Emin, double Emax, unsigned NE);
int BlockAndersonMatrixToSpectraWithBroadening(double shift, const BlockAndersonMatrixType* star,
                                               SpectraType* spectra, double Emin, double Emax, unsigned NE,
                                               double Gamma);
int BlockAndersonMatrixToSpectra(double shift, const BlockAndersonMatrixType* star, SpectraType* spectra,
                                 double Emin, double Emax, unsigned NE);
// The weight of every element of G (row-major B x B), the coefficient of 1/z as z grows: the sum
// of the pole weights, or conj(B0) B0^T from the first coupling block of a chain or star. Every
// spectrum filler above sets spectrum k's Integral to |weight k| (a record keeps an integral as
// the square of its norm word, so an off-diagonal element reads the modulus of its weight).
std::vector<Complex16> BlockListOfPolesWeights(const BlockListOfPoles* P);
std::vector<Complex16> BlockTriDiagonalMatrixWeights(const BlockTriDiagonalMatrixType* chain);
std::vector<Complex16> BlockAndersonMatrixWeights(const BlockAndersonMatrixType* star);
void SetBlockSpectraIntegrals(SpectraType* spectra, const std::vector<Complex16>& weights);
