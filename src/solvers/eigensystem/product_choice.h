// The product form the fixed-basis eigen-solver chose for the Krylov solve it runs: a matrix-free
// product on a ranked basis (manybody/matrices/ranked_basis_product.h) in place of a stored matrix,
// when the stored matrix and the Krylov space together would not fit the solver's memory budget.
// Set for the duration of one solve (FixedBasisProductScope); the Krylov solver asks for it.
#pragma once

#include <cstdint>

#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "solvers/eigensystem/convergence_settings.h"

// The bytes the default fixed-basis solve may take on a ranked basis for its Krylov functions and
// H's matrix together (1 GiB unless set); a solve whose stored matrix and Krylov space would take
// more goes without the matrix, with as many functions as the rest holds.
double& FixedBasisSolverBytes();

// Whether a solve with these settings leaves the product's form to the solver: the default first
// Krylov space and the default matrix budget. Only such a solve, and the variance test after it,
// may go without a stored matrix.
bool SettingsLeaveProductToSolver(const ConvergenceSettingsType& settings);

// Whether a solve of n states on R's basis (functions of `each` bytes, complex when complexKind)
// with a first Krylov space of `start` functions besides 2n goes without a stored matrix: the
// matrix-free product is cheap, and the stored matrix, the Krylov space and the numbering do not fit
// FixedBasisSolverBytes together. With settings that leave the product to the solver, the solve's
// choice and the variance test's.
bool GoesWithoutMatrix(const RankedBasisType& R, unsigned n, bool complexKind, double each, unsigned start);

// Whether the default solve of n states on v0's basis goes without a stored matrix (v0's basis a
// ranked basis, GoesWithoutMatrix); then *entriesPerRow receives the entries a row of the stored
// matrix would hold (sampled), else 0.
bool SolveGoesWithoutMatrix(const OperatorType& H, const WaveFunctionType& v0, unsigned n,
                            const ConvergenceSettingsType& settings, double* entriesPerRow);

// The ranked basis chosen for a solve on v0's basis, or null (then the Krylov solver chooses its
// matrix by its own budget).
const RankedBasisType* ChosenRankedProduct(const WaveFunctionType& v0);
// The sorted rank of v0's basis that the solve's analysis of its space gave, when the solve keeps a
// stored matrix; null when there is none (the Krylov solver then looks at H and the basis itself).
const SortedBasisRankType* ChosenSortedRank(const WaveFunctionType& v0);

// Makes R (the matrix-free product) or S (the rank of the stored matrix's numbering) the choice of
// this thread's solves until the scope ends.
class FixedBasisProductScope {
 public:
  explicit FixedBasisProductScope(const RankedBasisType* R, const SortedBasisRankType* S = nullptr);
  ~FixedBasisProductScope();
  FixedBasisProductScope(const FixedBasisProductScope&) = delete;
  FixedBasisProductScope& operator=(const FixedBasisProductScope&) = delete;

 private:
  const RankedBasisType* previous_;
  const SortedBasisRankType* previousRank_;
};

// Keeps, while it lives, the ranked basis of a whole space that this thread's fixed-basis solves
// and variance tests built for an operator (the ground-state search's closed space, solved and
// tested loop after loop): the next solve or test on that space, with the same operator up to its
// constant, takes it instead of analysing the space anew. Scopes nest; the innermost keeps.
class RankedSpaceKeepScope {
 public:
  RankedSpaceKeepScope();
  ~RankedSpaceKeepScope();
  RankedSpaceKeepScope(const RankedSpaceKeepScope&) = delete;
  RankedSpaceKeepScope& operator=(const RankedSpaceKeepScope&) = delete;

  RankedBasisType basis;
  uint64_t fingerprint = 0;  // of the operator (its terms but the constant)

 private:
  RankedSpaceKeepScope* previous_;
};

// Whether basis is the whole space of the occupations H keeps (BuildRankedBasis), so that the
// ranked-space variance test on it and on its parts forms H psi within it. Inside a keep scope the
// analysis is kept for the solves and tests that follow.
bool BasisIsRankedSpace(const OperatorType& H, const WaveFunctionType& basis);

// The variance test of the real states psi[0..n-1] of a search whose start basis held the whole
// space of `space` determinants that H keeps, psi on it or on a part of it: the images H psi_i formed
// on that space by the matrix-free product (two functions of its size, no growing application),
// E_i = <psi_i|H|psi_i>, HH_i = <H psi_i|H psi_i>, V_i = |H psi_i - E_i psi_i|^2, and the
// determinants the images reach (their non-zero coefficients) in *reached. Only where a solve with
// `settings` on that space goes without a stored matrix (SettingsLeaveProductToSolver and
// GoesWithoutMatrix), so that the test takes the product the solves take. When psi holds the whole
// space and `images` is not null, images[0..n-1] receive H psi_i on a copy of psi's basis (as
// CarriedMatrixVarianceTest gives them). 0 done; 1 not of this kind or memory ran out (the caller
// forms the images; nothing in images).
int RankedSpaceVarianceTest(const OperatorType& H, const WaveFunctionType* psi, unsigned n, uint32_t space,
                            const ConvergenceSettingsType& settings, double* E, double* HH, double* V,
                            uint32_t* reached, WaveFunctionType* images = nullptr);
