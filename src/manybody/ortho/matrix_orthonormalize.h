// Orthonormalisation of the rows (or columns) of dense matrices by modified Gram-Schmidt and by
// Loewdin's symmetric method through a singular-value decomposition, and the descending order of
// doubles used to sort (norm, position) records.
//
// Cut-offs, the same for real and complex matrices: a Gram-Schmidt row is dependent when its
// remaining norm is at most the threshold; a singular value at most the threshold counts as zero;
// the forms with a transformation zero a row whose remaining squared norm is at most the
// threshold. Statuses: 0 success, 1 failure (after a message on standard output).
#pragma once

#include "numeric/compact_matrix.h"

// Rows orthonormalised in order; accepted rows end packed at the front. With `reduce` the
// dependent rows leave the matrix, otherwise the last rows are set to zero. Cannot fail.
int CompactMatrixGramSchmidtOrthogonalizeRow(CompactMatrixType* A, double threshold, bool reduce);
// Rows replaced by the nearest orthonormal set U_k V_k^H. With `reduce`, one row (the one of
// smallest norm after the transformation) leaves per pass until no singular value is at most the
// threshold; without it the row count stays and the rows span the kept subspace.
int CompactMatrixSVDOrthogonalizeRow(CompactMatrixType* A, double threshold, bool reduce);
// Loewdin with the row count kept: a row that adds no direction to the independent rows before it
// (their smallest singular value together with it is at most the threshold) becomes a zero row;
// the independent rows are replaced by the Loewdin orthonormal set of their span, symmetric among
// themselves. A full-rank matrix gets the rows of the plain form.
int CompactMatrixSVDOrthogonalizeRowZeroDependent(CompactMatrixType* A, double threshold);
// The row forms applied to the plain transpose.
int CompactMatrixGramSchmidtOrthogonalizeCol(CompactMatrixType* A, double threshold, bool reduce);
int CompactMatrixSVDOrthogonalizeCol(CompactMatrixType* A, double threshold, bool reduce);

// B (rows orthonormalised, dependent rows zero), T (B = T A) and D = A B^H, built here from a copy
// of A; B, T and D hold no storage on entry and belong to the caller afterwards. `reduce` is
// accepted and not used: no row is dropped. 1 when one of the three cannot be built.
int CompactMatrixGramSchmidtOrthogonalizeRowplusT(const CompactMatrixType* A, CompactMatrixType* B,
                                                  CompactMatrixType* T, CompactMatrixType* D, double threshold,
                                                  bool reduce);
// The row form on the transpose of A; only B is transposed back.
int CompactMatrixGramSchmidtOrthogonalizeColplusT(const CompactMatrixType* A, CompactMatrixType* B,
                                                  CompactMatrixType* T, CompactMatrixType* D, double threshold,
                                                  bool reduce);
// The same steps as the Gram-Schmidt column form (Gram-Schmidt inside), with its own messages.
int CompactMatrixSVDOrthogonalizeColplusT(const CompactMatrixType* A, CompactMatrixType* B, CompactMatrixType* T,
                                          CompactMatrixType* D, double threshold, bool reduce);
// Not provided: returns 1 and leaves everything alone.
int CompactMatrixSVDOrthogonalizeRowplusT(CompactMatrixType* A, CompactMatrixType* B, CompactMatrixType* T,
                                          CompactMatrixType* D, double threshold, bool reduce);

// qsort comparison of doubles from largest to smallest: 1 when *b > *a, -1 when *a > *b, 0 when
// equal; NaN after every number. Records whose first member is a double sort by that member.
int cmpdouble(const void* a, const void* b);
