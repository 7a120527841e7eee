// Operators as matrices over the determinant basis of a wave function (element r + 1 is row or
// column r): dense <det_row|O|det_col>, the compressed-sparse-row transpose, and the layout of
// a function's coefficients as a vector in the element order of such a basis.
#pragma once

#include <vector>

#include "manybody/apply/records.h"
#include "numeric/compact_matrix.h"
#include "numeric/linalg.h"

// N x N, M(t-1, j-1) = <det_t|O|det_j>; complex when O's QComplex is not 0. Status 0 or 1.
int OperatorToDeterminantMatrix(const OperatorType* O, const WaveFunctionType* psi, CompactMatrixType* M);
// N_rows x N_cols, M(t-1, j-1) = <det_t of rows|O|det_j of cols>.
int OperatorToDeterminantMatrix2(const OperatorType* O, const WaveFunctionType* rows, const WaveFunctionType* cols,
                                 CompactMatrixType* M);
// M(t-1, j-1) = conj(psi_t) <det_t|O|det_j> psi_j; its elements add up to <psi|O|psi>.
int OperatorToDeterminantMatrixWithPrefactorsInPsi(const OperatorType* O, const WaveFunctionType* psi,
                                                   CompactMatrixType* M);
// Appends N rows: row j-1 holds <det_t|O|det_j> at column t-1. Real operators only.
int OperatorToSparseMatrix(OperatorType* O, const WaveFunctionType* psi, LinAlg::CSRMatrix<double>& A);
// v = basis.N values: v[t-1] = real part of psi's coefficient of basis element t (0 if absent).
void WaveFunctionToVector(const WaveFunctionType* psi, std::vector<double>& v, const WaveFunctionType* basis);
