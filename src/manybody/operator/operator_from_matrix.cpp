// One-particle operators from dense matrices.
#include "manybody/operator/operator_from_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "manybody/operator/operator_partial.h"

namespace {

// Compared with squared sizes, so it drops entries smaller than about 4.7e-154 in modulus.
constexpr double kZero = 2.2250738585072014e-307;

// Square and within the modes a ladder code can name; otherwise a message naming the caller.
bool MatrixFits(const CompactMatrixType& M, const char* caller) {
  if (M.Ni != M.Nj) {
    std::printf("Error in %s, expected a square matrix got dimensions %i %i\n", caller, int(M.Ni), int(M.Nj));
    std::fflush(stdout);
    return false;
  }
  if (M.Ni > kMaxOperatorModes) {
    std::printf("Error in %s, a matrix of dimension %u exceeds the %u modes a ladder code can name\n", caller,
                unsigned(M.Ni), kMaxOperatorModes);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Matrix element (i, j) becomes a+_i a_j: the annihilator of j is stored first because the
// rightmost factor leads the string.
inline void Codes(uint16_t* s, uint32_t i, uint32_t j) {
  s[0] = static_cast<uint16_t>(j);
  s[1] = static_cast<uint16_t>(i | kCreationBit);
}

}  // namespace

// An unfit matrix gives back the operator just as InitOperator left it, with a printed message as
// the only sign of failure.
OperatorType CompactMatrixToOperator(const CompactMatrixType& M) {
  OperatorType O;
  InitOperator(&O);
  if (!MatrixFits(M, "CompactMatrixToOperator")) return O;
  InitOperatorFixedLength(&O, 2, 8);
  OperatorChangeNFandNB(&O, M.Ni, 0);
  uint16_t s[2];
  for (uint32_t i = 0; i < M.Ni; ++i)
    for (uint32_t j = 0; j < M.Nj; ++j) {
      Codes(s, i, j);
      if (M.QComplex) {
        const Complex16 z = M.ComplexData()[size_t(i) * M.Nj + j];
        // Only exact zeros are skipped here, whereas CompactMatrixToOneParticleOperator also drops
        // entries below its kZero threshold.
        if (z.re == 0.0 && z.im == 0.0) continue;
        OperatorAddLader(&O, s, 2, z.re, z.im);
      } else {
        const double x = M.RealData()[size_t(i) * M.Nj + j];
        if (x == 0.0) continue;
        RealOperatorAddLader(&O, s, 2, x);
      }
    }
  SetQComplexOperator(&O);
  return O;
}

// Returns 1 before O is touched when the matrix does not fit, so O is then not initialised.
int CompactMatrixToOneParticleOperator(const CompactMatrixType* M, OperatorType* O) {
  if (!MatrixFits(*M, "CompactMatrixToOneParticleOperator")) return 1;
  InitOperator(O);
  O->NFermion = M->Ni;
  O->NBoson = 0;
  O->QComplex = 0;
  // One byte per eight modes, rounded up: 9 modes give 2. For an empty matrix the unsigned
  // subtraction wraps to a huge value, and the minimum with Ni brings the result back to 0.
  O->NWord = std::min(((M->Ni - 1) >> 3) + 1, M->Ni);
  InitOperatorFixedLength(O, 2, 8);
  uint16_t s[2];
  if (M->QComplex) {
    // The block is made complex before any insertion, so it stays complex even if every entry is
    // skipped or real.
    MakeRealOperatorFixedLengthComplex(O, 2);
    for (uint32_t i = 0; i < M->Ni; ++i)
      for (uint32_t j = 0; j < M->Nj; ++j) {
        const Complex16 z = M->ComplexData()[size_t(i) * M->Nj + j];
        if (!(z.re * z.re + z.im * z.im > kZero)) continue;
        Codes(s, i, j);
        ComplexOperatorAddLader(O, s, 2, z.re, z.im);
      }
  } else {
    for (uint32_t i = 0; i < M->Ni; ++i)
      for (uint32_t j = 0; j < M->Nj; ++j) {
        const double x = M->RealData()[size_t(i) * M->Nj + j];
        if (!(x * x > kZero)) continue;
        Codes(s, i, j);
        RealOperatorAddLader(O, s, 2, x);
      }
  }
  return 0;
}
