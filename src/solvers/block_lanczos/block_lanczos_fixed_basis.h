// Levels of a block Lanczos chain on a basis that stopped growing: the coefficients of a level's
// members as one dense array on the basis, with the block operations of a level step (the sparse
// matrix of H on all members at once, block dot products and projections, truncation as zeroing,
// Loewdin's orthonormalisation) working in place on arrays allocated once for the whole chain.
// Internal to src/solvers.
#pragma once

#include <cstdint>
#include <vector>

#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"

namespace korvan::block_lanczos {

// Up to `capacity` members on the D elements of the basis, element-major: member k at element
// e + 1 of the basis in slot e * capacity + k (imaginary parts in `im`, empty for a real level).
struct FixedBasisLevel {
  unsigned capacity = 0;
  uint32_t D = 0;
  std::vector<double> re, im;
};

// Storage for `capacity` members on D elements; false when memory runs out.
bool InitFixedBasisLevel(FixedBasisLevel* X, unsigned capacity, uint32_t D, bool complex);

// The n members of X (functions sharing one basis, every determinant an element of `basis`) into
// *Y, zero elsewhere. False when a determinant is not an element of `basis`.
bool PlaceFixedBasisLevel(const WaveFunctionType& basis, const WaveFunctionType* X, unsigned n, FixedBasisLevel* Y);

// The n members of X as functions on one growing basis of their own (the elements where one of
// them is not zero), of the level's kind. False (out records released) when memory runs out.
bool ReleaseFixedBasisLevel(const WaveFunctionType& basis, const FixedBasisLevel& X, unsigned n,
                            WaveFunctionType* out);

// Y = M X + c X for the n members, c the sum of the operator's constant terms.
void ApplyFixedBasisLevel(const FixedBasisMatrixType& M, const OperatorType& O, const FixedBasisLevel& X,
                          unsigned n, FixedBasisLevel* Y);

// The n members of X set to zero on the `elements` (numbers 1 .. D).
void ZeroFixedBasisLevelElements(FixedBasisLevel* X, unsigned n, const std::vector<uint32_t>& elements);

// S[a][b] = <X_a|Y_b> for a < nx, b < ny; every other element of S is set to 0 (S real for a real
// level, complex for a complex one).
void FixedBasisLevelDot(const FixedBasisLevel& X, unsigned nx, const FixedBasisLevel& Y, unsigned ny,
                        CompactMatrixType* S);

// W_k -= sum_l conj(S[k][l]) X_l for k < nw, l < nx.
void FixedBasisLevelSubtract(FixedBasisLevel* W, unsigned nw, const FixedBasisLevel& X, unsigned nx,
                             const CompactMatrixType& S);

// Coefficients of modulus below t set to zero: the truncation of a block on a growing basis.
void TruncateFixedBasisLevel(FixedBasisLevel* X, unsigned n, double t);

// Elements where one of the n members is not zero.
uint32_t FixedBasisLevelCount(const FixedBasisLevel& X, unsigned n);

// True when a member is not zero on one of the `open` elements (numbers 1 .. D).
bool FixedBasisLevelTouches(const FixedBasisLevel& X, unsigned n, const std::vector<uint32_t>& open);

// Loewdin's orthonormalisation of the *count members of W in place, the steps of the same-basis
// Loewdin of wave functions with reduction: directions of overlap eigenvalue not above `threshold`
// dropped, the survivors chosen by norm (descending) and orthonormalised once more. `scratch`
// holds a level of W's shape. 0, or 1 after a line when the eigen-solver fails. A positive
// `noiseFraction` drops as well the first pass's directions not above that fraction of the
// largest eigenvalue (as the same-basis Loewdin of wave functions).
int OrthonormalizeFixedBasisLevel(FixedBasisLevel* W, unsigned* count, double threshold, FixedBasisLevel* scratch,
                                  double noiseFraction = 0.0);

}  // namespace korvan::block_lanczos
