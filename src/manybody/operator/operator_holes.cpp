// Particle-hole transformation: the exchanged strings of a copy are normal-ordered into the result.
#include "manybody/operator/operator_holes.h"

#include <cstdio>
#include <vector>

int OperatorToHolesNormalOrdered(const OperatorType* in, OperatorType* out, const unsigned short* modes,
                                 unsigned count, OrderingPredicate pred) {
  std::vector<bool> listed(kMaxOperatorModes, false);
  for (unsigned k = 0; k < count; ++k) listed[modes[k] & kModeMask] = true;
  OperatorType flipped{};
  if (OperatorCopy(&flipped, *in) != 0) {
    FreeOperator(&flipped);
    return 1;
  }
  // Only the code arrays change; the copy's hash chains go stale, but it is only read term by term.
  for (unsigned length = 1; length <= flipped.MaxLength; ++length) {
    OperatorFixedLengthType& B = flipped.l[length];
    for (size_t c = 0; c < size_t(B.N) * length; ++c)
      if (listed[B.o[c] & kModeMask]) B.o[c] ^= kCreationBit;
  }
  int status = InitOperatorCopySettings(out, *in);
  if (status == 0) {
    status = NormalOrderOperator(flipped, out, pred);
    if (status != 0) FreeOperator(out);
  }
  FreeOperator(&flipped);
  if (status != 0) {
    std::printf("NormalOrderOperator failed in OperatorToHolesNormalOrdered\n");
    std::fflush(stdout);
  }
  return status;
}
