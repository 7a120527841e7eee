// Basis rotation of operators: every ladder operator of every term is replaced by its linear
// combination in a new one-particle basis, read from the columns of a dense matrix U (column k an
// old mode, row j a new one): an annihilator of k becomes sum_j U[j][k] a_j, a creator
// sum_j conj(U[j][k]) a+_j.
#pragma once

#include "manybody/operator/operator.h"
#include "numeric/matrix.h"

// out (uninitialised) = image of `in`, on U.Ni fermion modes (NBoson kept). Status 0, or 1 after a
// message: U has no column for a mode of `in`, more rows than a ladder code can name, or a step failed
// (out is then an operator without terms, to be freed as usual).
int RotateOperator(OperatorType* out, OperatorType in, const MatrixType& U);
// The same with every expanded product inserted normal-ordered by `pred`.
int RotateOperatorNormalOrder(OperatorType* out, OperatorType in, const MatrixType& U, OrderingPredicate pred);
// out += image of in; out must have a block for every length of in. Values at or below the
// numerical zero are removed at the end.
int MappedOperatorAdd(OperatorType* out, OperatorType in, const MatrixType& U);
int MappedOperatorAddNormalOrder(OperatorType* out, OperatorType in, const MatrixType& U, OrderingPredicate pred);
// out (a plain term list, its hash fields unused) = the terms of `in` with the code at `level`
// expanded through U. Release it with FreeOperatorFixedLengthList.
int MappedOperatorFixedLengthAtLevel(OperatorFixedLengthType* out, OperatorFixedLengthType in, const MatrixType& U,
                                     unsigned level, unsigned length);
void FreeOperatorFixedLengthList(OperatorFixedLengthType* list);
