// Matrices of operator elements between lists of wave functions: <psi_i|O|psi_j> over one list,
// and <bra_i|O|ket_j> between two.
#pragma once

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"

// M (initialised, n x n) receives <psi_i|O|psi_j> at (i, j); imaginary parts only when M is
// complex. Every function must have O's modes. Returns 0.
int PsiOperatorPsiMatrix(const OperatorType& O, const WaveFunctionType* psi, unsigned n, MatrixType* M);

// M (initialised, m x n) receives <bra_i|O|ket_j> at (i, j), as above.
int PsiPrimeOperatorPsiMatrix(const OperatorType& O, const WaveFunctionType* bra, unsigned m,
                              const WaveFunctionType* ket, unsigned n, MatrixType* M);
