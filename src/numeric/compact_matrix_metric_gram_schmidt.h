// Gram-Schmidt orthonormalisation of coefficient vectors on a non-orthogonal basis, in the metric
// of the basis overlap matrix S: <x|y>_S = x^T S y.
#pragma once

#include <cstdint>

#include "numeric/compact_matrix.h"

// Q (any record, replaced) = the rows of V (n x d, real) made orthonormal in the metric S (d x d,
// real, row-major), row by row in order: each row loses its S-projections on the rows before it,
// then is scaled to S-norm 1. V and S are only read. Status 0; 1 with Q left empty when V or S is
// complex, S is not d x d, or a row's squared S-norm after projection is not positive (S singular
// or not positive definite); *failedRow (when not null) then holds that row counted from 0, or n
// for the other failures.
int GSOrthogonalizeWithNonOrthoBasis(const CompactMatrixType& V, const CompactMatrixType& S, CompactMatrixType* Q,
                                     uint32_t* failedRow);
