// The character table of one eigenfunction given by its coefficients on an orthonormal orbital
// basis: the projector onto it, element (i, j) = conj(c_i) c_j. The weights |c_i|^2 sit on the
// diagonal; no normalisation is applied. The table fills the caller's matrix over its rows and
// columns; its shape, kind and name stay. The coefficients hold at least max(rows, columns)
// values.
#pragma once

#include "host/complex16.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

void RealEigenFunctionToCharacter(const double* c, MatrixType* M);
void ComplexEigenFunctionToCharacter(const Complex16* c, MatrixType* M);
// Complex coefficients when M is complex, real ones otherwise.
void EigenFunctionToCharacter(const void* c, MatrixType* M);
// The multi-site callers pass their site count and list; the table does not depend on them.
void RealEigenFunctionToCharacterMultiSite(const double* c, MatrixType* M, unsigned nSites, const int* sites);
void ComplexEigenFunctionToCharacterMultiSite(const Complex16* c, MatrixType* M, unsigned nSites, const int* sites);
void EigenFunctionToCharacterMultiSite(const void* c, MatrixType* M, unsigned nSites, const int* sites);
void RealEigenFunctionToCompactCharacter(const double* c, CompactMatrixType* M);
void ComplexEigenFunctionToCompactCharacter(const Complex16* c, CompactMatrixType* M);
void EigenFunctionToCompactCharacter(const void* c, CompactMatrixType* M);
