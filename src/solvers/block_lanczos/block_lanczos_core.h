// The block Lanczos families as one core: a member (kernel or complex entry point) or a dispatcher
// of one family run on one call record. Internal to src/solvers; the public names are in
// solvers/block_lanczos/block_lanczos.h.
#pragma once

#include "solvers/block_lanczos/block_lanczos.h"

namespace korvan::block_lanczos {

enum class Family { Plain, Restricted, Krylov, KrylovRestricted };
// The kernels (operator kind, start-function kind) and the two entry points for a real start
// block with a complex or mixed operator.
enum class Member { RR, RC, CC, MC, CR, MR };

struct Call {
  const OperatorType& H;
  WaveFunctionType* psi;
  const DeterminantRestrictionType* R;  // the restricted families only
  double Epsilon;
  BlockTriDiagonalMatrixType* chain;
  BlockKrylovBasis* basis;  // the Krylov families only
};

int RunDispatcher(Family family, const Call& call);
int RunMember(Family family, Member member, const Call& call);
void SetBlockLanczosFailCountdown(long count);

}  // namespace korvan::block_lanczos
