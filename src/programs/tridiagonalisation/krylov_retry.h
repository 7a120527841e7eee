// Memory recoveries shared by the Krylov-basis tridiagonalisations of this directory (Arnoldi and
// the non-orthogonal Krylov Lanczos): when an operator application or a subtraction runs out of
// memory the threshold is doubled for the rest of the call and every kept vector larger than one
// page is truncated at it; when nothing could be truncated the program ends.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/verbosity.h"
#include "solvers/lanczos/lanczos_steps.h"

namespace korvan::krylov_retry {

template <class Kind>
bool TruncateKeptVectors(WaveFunctionType* basis, uint32_t count, double eps) {
  bool truncated = false;
  for (uint32_t k = 0; k < count; ++k) {
    if (basis[k].NBlok != 1) {
      Kind::Truncate(&basis[k], eps);
      truncated = true;
    }
  }
  return truncated;
}

// *out = O in, retried after the message `text` until it fits (recovery A).
template <class Kind, class Apply>
void ApplyKeeping(const Apply& apply, const char* text, const WaveFunctionType& in, WaveFunctionType* out,
                  WaveFunctionType* basis, uint32_t kept, double* eps) {
  while (apply(in, out) != 0) {
    std::printf("%s\n", text);
    korvan::lanczos::ReportDoubling(eps);
    if (!TruncateKeptVectors<Kind>(basis, kept, *eps)) AllocFailed();
  }
}

// *target += (re + i im) source, retried after the message `text` until it fits (recovery B): the
// target (restored by the failed addition) is truncated relative to its own norm.
template <class Kind>
void AddKeeping(WaveFunctionType* target, const WaveFunctionType& source, double re, double im, const char* text,
                WaveFunctionType* basis, uint32_t kept, double* eps) {
  while (Kind::AddUnion(target, source, re, im) != 0) {
    std::printf("%s\n", text);
    korvan::lanczos::ReportDoubling(eps);
    bool truncated = false;
    const double n = Kind::Norm(*target);
    if (target->NBlok != 1) {
      Kind::Truncate(target, n * *eps);
      truncated = true;
    }
    if (TruncateKeptVectors<Kind>(basis, kept, *eps)) truncated = true;
    if (!truncated) AllocFailed();
  }
}

}  // namespace korvan::krylov_retry
