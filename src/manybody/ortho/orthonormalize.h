// Orthonormalisation of sets of wave functions: Gram-Schmidt and Loewdin on lists, projection of
// one function out of a set, and Gram-Schmidt on blocks that share one determinant basis.
//
// One cut-off rule per family, the same for real and complex functions:
//  - Gram-Schmidt lists: a member is dependent when its remaining norm is at most the threshold;
//  - Loewdin lists: an eigen-direction of the overlap matrix is dropped when its eigenvalue (the
//    squared singular value of the set) is at most the threshold;
//  - blocks: a member whose remaining norm is below 2^-26 becomes the zero function.
// Statuses: 0 success, 1 failure (after a message on standard output).
#pragma once

#include <vector>

#include "manybody/ortho/matrix_orthonormalize.h"
#include "manybody/wavefunction/wavefunction.h"

// ---- Gram-Schmidt on lists ------------------------------------------------------------------------
// psi: n = *count records, changed in place. With `reduce` a dependent member leaves the list (the
// later records move down, *count drops, the records past the new count are stale and neither to
// be used nor freed); without it the member stays as the zero function and *count is unchanged.

int RealWaveFunctionListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce);
int ComplexWaveFunctionListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce);
int RealWaveFunctionListOrthogonalizeSameBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                               bool reduce);
int ComplexWaveFunctionListOrthogonalizeSameBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                                  bool reduce);
// Any kinds, each member on its own basis; members whose imaginary parts vanish come back real.
int WaveFunctionListOrthogonalizeDifferentBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                                bool reduce);
// Any kinds, one shared basis; with a complex member all members come back complex.
int WaveFunctionListOrthogonalizeSameBasis(WaveFunctionType* psi, unsigned int* count, double threshold,
                                           bool reduce);
// Any kinds; finds out whether the members share one basis or each has its own (a mixture fails).
int WaveFunctionListOrthogonalize(WaveFunctionType* psi, unsigned int* count, double threshold, bool reduce);

// ---- Loewdin on lists sharing one basis -----------------------------------------------------------
// in: *count functions on one basis, only read (out may be the same array). out: records whose
// content is ignored; on success out[0 .. *count-1] are new functions on the input's basis owning
// only their coefficient pages (release them with WaveFunctionFreeValues while the basis lives).
// With `reduce` and dropped directions, *count becomes the number K of kept directions, the kept
// functions come in descending order of their norms after the first transformation, and are
// orthonormalised once more; records from K on have had their pages released. A positive
// `noiseFraction` also drops the first pass's directions whose eigenvalue is not above that
// fraction of the largest one (the overlap matrix's own rounding: see the block Lanczos kernel).

int RealWaveFunctionListSVDOrthogonalizeSameBasis(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                                  double threshold, bool reduce, double noiseFraction = 0.0);
int ComplexWaveFunctionListSVDOrthogonalizeSameBasis(WaveFunctionType* in, WaveFunctionType* out,
                                                     unsigned int* count, double threshold, bool reduce,
                                                     double noiseFraction = 0.0);
// With a complex member, the real members of `in` are made complex in place first.
int WaveFunctionListSVDOrthogonalizeSameBasis(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                              double threshold, bool reduce);

// Loewdin with every member kept in its place: member k is dependent when the overlap matrix of
// the independent members before it together with k has an eigenvalue at most the threshold (the
// first member is tested alone). out[k] of a dependent member is the zero function on the basis;
// the independent members become the Loewdin orthonormal functions of their own span (symmetric
// among themselves). The count stays n. A full-rank list gets the results of the plain form. With
// a complex member, the real members of `in` are made complex in place first. independent, when
// given, receives n flags (1 independent, 0 dependent).
int WaveFunctionListSVDOrthogonalizeSameBasisZeroDependent(WaveFunctionType* in, WaveFunctionType* out,
                                                           unsigned int n, double threshold,
                                                           std::vector<char>* independent = nullptr);

// ---- projection of psi out of n given functions ---------------------------------------------------
// psi -= <phi_i|psi> phi_i for i = 0 .. n-1 in order (modified Gram-Schmidt; phi taken as
// normalised, never divided by its norm; psi not normalised afterwards).
// Same basis: psi and every phi_i share one basis. Conserve basis: psi keeps its determinants,
// contributions elsewhere are dropped. New basis: psi's basis grows to take in every phi_i.
// The real forms read only the real parts of the phi_i; the complex forms accept real phi_i too.
// Same- and conserve-basis forms cannot fail and return 0; new-basis forms return 1 when a new
// determinant cannot be stored.

int RealWaveFunctionOrthogonalizeSameBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int ComplexWaveFunctionOrthogonalizeSameBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int WaveFunctionOrthogonalizeSameBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int RealWaveFunctionOrthogonalizeConserveBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int ComplexWaveFunctionOrthogonalizeConserveBasis(WaveFunctionType* psi, const WaveFunctionType* phi,
                                                  unsigned int n);
int WaveFunctionOrthogonalizeConserveBasis(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int RealWaveFunctionOrthogonalize(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int ComplexWaveFunctionOrthogonalize(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);
int WaveFunctionOrthogonalize(WaveFunctionType* psi, const WaveFunctionType* phi, unsigned int n);

// ---- Gram-Schmidt on blocks sharing one basis -----------------------------------------------------
// A dependent member (remaining norm below 2^-26) becomes the zero function and keeps its place.
// Status 1 only when a real member that had to turn complex could not get imaginary pages.

int BlockWaveFunctionOrthonormalizeSameBasis(WaveFunctionType* block, unsigned int n);
// list[0 .. nBlocks-2] are orthonormal already and stay unchanged; list[nBlocks-1] is made
// orthogonal to them and orthonormal within itself.
int ListOfBlockWaveFunctionsOrthonormalizeLastBlockSameBasis(WaveFunctionType** list, unsigned int blockSize,
                                                             unsigned int nBlocks);
// Every block in turn against the blocks before it and within itself.
int ListOfBlockWaveFunctionsOrthonormalizeSameBasis(WaveFunctionType** list, unsigned int blockSize,
                                                    unsigned int nBlocks);
