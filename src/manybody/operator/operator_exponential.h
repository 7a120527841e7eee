// Exact exponential of a Hermitian one-particle operator (a constant plus a+_i a_j terms on
// fermions): the one-particle matrix is diagonalised and exp is rebuilt as one factor per eigenmode.
#pragma once

#include "host/complex16.h"
#include "manybody/operator/operator.h"

// *out = exp(alpha O), terms inserted in the order of pred. alpha multiplies the whole exponent
// (the one-particle eigenvalues, the constant term and the constant left by reordering a_i a+_i),
// so that exp(O, t) is exp(t O). Returns 0, or 1 (reason printed) for an operator with bosons,
// terms longer than two, single ladder operators, two creators or two annihilators in a term, or
// a one-particle part that is not Hermitian; out is then not usable. out belongs to the caller.
int HermitianOperatorNormalOrderExponent(OperatorType O, Complex16 alpha, OperatorType* out, OrderingPredicate pred);
// The same with terms stored as built, without reordering.
int HermitianOperatorExponent(OperatorType O, Complex16 alpha, OperatorType* out);
