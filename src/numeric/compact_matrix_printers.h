// Plain row-by-row text of a dense matrix, as the block Green's-function printers write it.
#pragma once

#include <cstdio>

#include "numeric/compact_matrix.h"

// Writes M row by row: real elements "%17.10E ", complex "( %17.10E " with the real part, '+' or
// '-' by the sign of the imaginary part (-0.0 gives '+'), then "%17.10E I) " with its magnitude;
// every row ends with a newline and a blank line follows the last row.
int StreamPrintCompactMatrixMinimal(const CompactMatrixType& M, FILE* stream);
int PrintCompactMatrixMinimal(const CompactMatrixType& M);

// One element in that form.
void StreamPrintMinimalElement(double x, FILE* stream);
void StreamPrintMinimalElement(const Complex16& z, FILE* stream);
