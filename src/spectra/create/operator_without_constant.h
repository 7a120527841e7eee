// A Hamiltonian as the spectra solve it: its constant term taken out. The constant shifts the
// initial state's energy and every level of the excited states alike, so the spectra, measured
// from the initial energy, are those of the rest. Kept in the products, its rounding (eps times
// the constant) swamps level spacings 1e8 times smaller than itself and cuts the chains short.
#pragma once

#include "manybody/operator/operator.h"

class OperatorWithoutConstant {
 public:
  // Throws a ScriptError "Out of memory in <who>" when the copy cannot be made.
  OperatorWithoutConstant(const OperatorType& H, const char* who);
  ~OperatorWithoutConstant();
  OperatorWithoutConstant(const OperatorWithoutConstant&) = delete;
  OperatorWithoutConstant& operator=(const OperatorWithoutConstant&) = delete;

  // H itself when it has no constant (or a zero one), else a copy without it.
  const OperatorType& get() const { return made_ ? copy_ : *source_; }
  // The constant taken out: the energies of get() plus this are those of H.
  double constant() const { return constant_; }

 private:
  const OperatorType* source_;
  OperatorType copy_{};
  bool made_ = false;
  double constant_ = 0.0;
};
