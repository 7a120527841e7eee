// The product form the fixed-basis eigen-solver chose for the Krylov solve it runs: a matrix-free
// product on a ranked basis (manybody/matrices/ranked_basis_product.h) in place of a stored matrix,
// when the stored matrix and the Krylov space together would not fit the solver's memory budget.
// Set for the duration of one solve (FixedBasisProductScope); the Krylov solver asks for it.
#pragma once

#include <cstdint>

#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

// The bytes the default fixed-basis solve may take on a ranked basis for its Krylov functions and
// H's matrix together (1 GiB unless set); a solve whose stored matrix and Krylov space would take
// more goes without the matrix, with as many functions as the rest holds.
double& FixedBasisSolverBytes();

// The ranked basis chosen for a solve on v0's basis, or null (then the Krylov solver chooses its
// matrix by its own budget).
const RankedBasisType* ChosenRankedProduct(const WaveFunctionType& v0);

// Makes R the choice of this thread's solves until the scope ends.
class FixedBasisProductScope {
 public:
  explicit FixedBasisProductScope(const RankedBasisType* R);
  ~FixedBasisProductScope();
  FixedBasisProductScope(const FixedBasisProductScope&) = delete;
  FixedBasisProductScope& operator=(const FixedBasisProductScope&) = delete;

 private:
  const RankedBasisType* previous_;
};

// The variance test of the real states psi[0..n-1] of a search whose start basis held the whole
// space of `space` determinants that H keeps, psi on it or on a part of it: the images H psi_i formed
// on that space by the matrix-free product (two functions of its size, no growing application),
// E_i = <psi_i|H|psi_i>, HH_i = <H psi_i|H psi_i>, V_i = |H psi_i - E_i psi_i|^2, and the
// determinants the images reach (their non-zero coefficients) in *reached. Only where the solver
// goes without a stored matrix on that space (FixedBasisSolverBytes). 0 done; 1 not of this kind
// (the caller forms the images).
int RankedSpaceVarianceTest(const OperatorType& H, const WaveFunctionType* psi, unsigned n, uint32_t space, double* E,
                            double* HH, double* V, uint32_t* reached);
