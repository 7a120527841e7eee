// Random one-particle operators.
#include "builders/random_operator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds a random Hermitian operator by adding, for each pair of modes, a term and its conjugate
// with the same random draw; storage errors go through Fail, whose 1 becomes the return value. The
// draws use the global state of rand, so srand decides the sequence.
double Draw() { return 0.5 - std::rand() / 2147483647.0; }

int Fail(const char* what) {
  std::printf("Error in CreateRandomTwoParticleOperator, %s\n", what);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int CreateRandomTwoParticleOperator(unsigned n, unsigned complex, OperatorType* out) {
  InitOperator(out);
  if (n > kMaxOperatorModes) return Fail("more modes than an operator can address");
  out->NFermion = n;
  // Eight modes per word, rounded up: n = 9 gives (8 >> 3) + 1 = 2. Zero is handled apart because
  // n - 1 would wrap.
  out->NWord = n == 0 ? 0 : std::min(((n - 1) >> 3) + 1, n);
  if (InitOperatorFixedLength(out, 2, 8) != 0) return Fail("could not allocate the terms of length 2");
  if (complex != 0 && MakeRealOperatorFixedLengthComplex(out, 2) != 0)
    return Fail("could not make the terms of length 2 complex");
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) {
      // The annihilator comes first in the array, so {j, i | kCreationBit} is a+_i a_j.
      const uint16_t ij[2] = {static_cast<uint16_t>(j), static_cast<uint16_t>(i | kCreationBit)};
      const uint16_t ji[2] = {static_cast<uint16_t>(i), static_cast<uint16_t>(j | kCreationBit)};
      const double r = Draw();
      int status;
      if (complex == 0) {
        status = RealOperatorAddLader(out, ij, 2, r) | RealOperatorAddLader(out, ji, 2, r);
      } else {
        const double s = Draw();
        // The opposite sign of s makes the second term the conjugate of the first.
        status = ComplexOperatorAddLader(out, ij, 2, r, s) | ComplexOperatorAddLader(out, ji, 2, r, -s);
      }
      if (status != 0) return Fail("could not store a term");
    }
  if (RealOperatorAddLader(out, nullptr, 0, -double(n)) != 0) return Fail("could not store the constant");
  return 0;
}
