// A random Hermitian one-particle operator on n fermion modes, for trying out solvers on operators
// without structure.
#pragma once

#include "manybody/operator/operator.h"

// Initialises `out` (whatever it held is not released) with n fermion modes and fills it with
// r a+_i a_j + r a+_j a_i for every ordered pair (i, j) (complex: (r, s) on a+_i a_j and (r, -s)
// on a+_j a_i), each r and s a new draw 0.5 - rand()/2147483647 of the platform generator, and the
// constant -n. In spite of its name the operator is a one-particle operator. Returns 0; 1 after a
// message when n exceeds the modes of a ladder code or storage runs out.
int CreateRandomTwoParticleOperator(unsigned n, unsigned complex, OperatorType* out);
