// The records the kernels work on, and the few accessors through which they read them, so that
// the kernels depend on one place for the storage layout of operators and wave functions.
#pragma once

#include <cstdint>

#include "host/complex16.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"

namespace korvan::apply {

inline const OperatorFixedLengthType& OperatorBlock(const OperatorType& O, unsigned length) { return O.l[length]; }
inline const uint16_t* BlockCodes(const OperatorFixedLengthType& b) { return b.o; }
inline double BlockRealValue(const OperatorFixedLengthType& b, unsigned w) { return b.VRe[w]; }
inline Complex16 BlockComplexValue(const OperatorFixedLengthType& b, unsigned w) { return b.V[w]; }

inline const uint8_t* RestrictionMask(const DeterminantRestrictionType& R, unsigned g) { return R.Mask[g].data(); }

inline uint8_t* WfDeterminantPage(const WaveFunctionType& psi, unsigned p) { return psi.Determinant[p]; }
inline double* WfValueRePage(const WaveFunctionType& psi, unsigned p) { return psi.ValueRe[p]; }
inline double* WfValueImPage(const WaveFunctionType& psi, unsigned p) { return psi.ValueIm[p]; }
inline uint32_t* WfNextPage(const WaveFunctionType& psi, unsigned p) { return psi.Next[p]; }
inline const uint32_t* WfKeyListData(const WaveFunctionType& psi) { return psi.KeyList.get()->data(); }

}  // namespace korvan::apply
