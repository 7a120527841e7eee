// The Hubbard ring of the matrix benchmarks: modes 2i (site i up) and 2i + 1 (down), hopping -1
// between neighbours, on-site U.
#pragma once

#include <cstdint>
#include <vector>

#include "manybody/operator/operator.h"

namespace bench_models {

inline uint16_t CrMode(unsigned m) { return uint16_t(0x8000u | m); }
inline uint16_t AnMode(unsigned m) { return uint16_t(m); }

inline void AddTerm(OperatorType* H, std::vector<uint16_t> codes, double value) {
  OperatorAddLader(H, codes.data(), unsigned(codes.size()), value, 0.0);
}

// Mode 2i site i up, 2i + 1 down.
inline OperatorType HubbardRing(unsigned L, double U) {
  OperatorType H;
  InitOperator(&H);
  H.NFermion = 2 * L;
  H.NBoson = 0;
  H.NWord = (2 * L + 7) / 8;
  InitOperatorFixedLength(&H, 2, 12);
  InitOperatorFixedLength(&H, 4, 12);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      AddTerm(&H, {AnMode(2 * j + s), CrMode(2 * i + s)}, -1.0);
      AddTerm(&H, {AnMode(2 * i + s), CrMode(2 * j + s)}, -1.0);
    }
    AddTerm(&H, {AnMode(2 * i + 1), CrMode(2 * i + 1), AnMode(2 * i), CrMode(2 * i)}, U);
  }
  return H;
}

}  // namespace bench_models
