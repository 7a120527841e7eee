// The Hamiltonian of a spectrum without its constant term.
#include "spectra/create/operator_without_constant.h"

#include <string>

#include "host/script_error.h"

// Copies H only when the first coefficient of its zero-length block is nonzero; otherwise it keeps
// a pointer to the caller's H, which must outlive this object.
OperatorWithoutConstant::OperatorWithoutConstant(const OperatorType& H, const char* who) : source_(&H) {
  if (H.l == nullptr || H.l[0].N == 0) return;
  const OperatorFixedLengthType& b = H.l[0];
  const bool zero = b.QComplex == 1 ? b.V[0].re == 0.0 && b.V[0].im == 0.0 : b.VRe[0] == 0.0;
  if (zero) return;
  if (OperatorCopy(&copy_, H) != 0) {
    // A throwing constructor gets no destructor call, so the partial copy is released here.
    FreeOperator(&copy_);
    throw korvan::ScriptError(std::string("Out of memory in ") + who + "\n");
  }
  made_ = true;
  constant_ = OperatorTakeConstant(&copy_);
  OperatorDropZeroConstant(&copy_);
}

OperatorWithoutConstant::~OperatorWithoutConstant() {
  if (made_) FreeOperator(&copy_);
}
