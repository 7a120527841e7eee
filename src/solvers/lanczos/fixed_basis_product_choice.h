// The product form the fixed-basis eigen-solver chose for the Krylov solve it runs: a matrix-free
// product on a ranked basis (manybody/matrices/ranked_basis_product.h) in place of a stored matrix,
// when the stored matrix and the Krylov space together would not fit the solver's memory budget.
// Set for the duration of one solve (FixedBasisProductScope); the Krylov solver asks for it.
#pragma once

#include "manybody/matrices/ranked_basis_product.h"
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
