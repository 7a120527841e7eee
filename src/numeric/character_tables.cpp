// Eigenfunction character tables: conj(c_i) c_j into a dense matrix.
#include "numeric/character_tables.h"

// Sizes come from M, so a rectangular table uses only the leading coefficients for its shorter
// side. c = {0.6, 0.8} gives {{0.36, 0.48}, {0.48, 0.64}}, whose trace is the squared norm 1.
void RealEigenFunctionToCharacter(const double* c, MatrixType* M) {
  for (int i = 0; i < M->Ni; ++i)
    for (int j = 0; j < M->Nj; ++j) M->re[i][j] = c[i] * c[j];
}

// A real target receives the real part only.
void ComplexEigenFunctionToCharacter(const Complex16* c, MatrixType* M) {
  for (int i = 0; i < M->Ni; ++i)
    for (int j = 0; j < M->Nj; ++j) {
      // With c = {1, i}, element (0, 1) is 0 + 1i and element (1, 0) is 0 - 1i, so a square
      // complex table is Hermitian.
      M->re[i][j] = c[i].re * c[j].re + c[i].im * c[j].im;
      if (M->complex) M->im[i][j] = c[i].re * c[j].im - c[i].im * c[j].re;
    }
}

// The untyped pointer is read according to M->complex alone, so the caller's array must be of the
// matching type.
void EigenFunctionToCharacter(const void* c, MatrixType* M) {
  if (M->complex)
    ComplexEigenFunctionToCharacter(static_cast<const Complex16*>(c), M);
  else
    RealEigenFunctionToCharacter(static_cast<const double*>(c), M);
}

void RealEigenFunctionToCharacterMultiSite(const double* c, MatrixType* M, unsigned, const int*) {
  RealEigenFunctionToCharacter(c, M);
}

void ComplexEigenFunctionToCharacterMultiSite(const Complex16* c, MatrixType* M, unsigned, const int*) {
  ComplexEigenFunctionToCharacter(c, M);
}

void EigenFunctionToCharacterMultiSite(const void* c, MatrixType* M, unsigned, const int*) {
  EigenFunctionToCharacter(c, M);
}

void RealEigenFunctionToCompactCharacter(const double* c, CompactMatrixType* M) {
  // Widening to size_t first keeps the index product out of 32-bit arithmetic: 70000 x 70000
  // elements already exceed 2^32.
  const size_t Ni = M->Ni, Nj = M->Nj;
  if (M->QComplex) {
    for (size_t i = 0; i < Ni; ++i)
      for (size_t j = 0; j < Nj; ++j) M->data[2 * (i * Nj + j)] = c[i] * c[j];
    return;
  }
  for (size_t i = 0; i < Ni; ++i)
    for (size_t j = 0; j < Nj; ++j) M->data[i * Nj + j] = c[i] * c[j];
}

void ComplexEigenFunctionToCompactCharacter(const Complex16* c, CompactMatrixType* M) {
  const size_t Ni = M->Ni, Nj = M->Nj;
  for (size_t i = 0; i < Ni; ++i)
    for (size_t j = 0; j < Nj; ++j) {
      const double re = c[i].re * c[j].re + c[i].im * c[j].im;
      // Complex elements lie as (re, im) pairs of doubles in row-major order: with Nj = 3, element
      // (1, 2) uses data[10] and data[11], while a real matrix keeps it in data[5].
      if (M->QComplex) {
        M->data[2 * (i * Nj + j)] = re;
        M->data[2 * (i * Nj + j) + 1] = c[i].re * c[j].im - c[i].im * c[j].re;
      } else {
        M->data[i * Nj + j] = re;
      }
    }
}

void EigenFunctionToCompactCharacter(const void* c, CompactMatrixType* M) {
  if (M->QComplex)
    ComplexEigenFunctionToCompactCharacter(static_cast<const Complex16*>(c), M);
  else
    RealEigenFunctionToCompactCharacter(static_cast<const double*>(c), M);
}
