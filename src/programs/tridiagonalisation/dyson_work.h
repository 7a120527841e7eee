// Working storage shared by the Dyson tridiagonalisations: every record is released with the
// scope, so that each return path leaves nothing behind.
#pragma once

#include <utility>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/verbosity.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/matrix.h"

namespace dyson_detail {

// A product operator owned by the scope.
struct DysonOperator {
  OperatorType O{};
  // True once O has to be freed. Code that fills O directly must set it on its failure paths as
  // well, before returning.
  bool live = false;
  DysonOperator() = default;
  ~DysonOperator() {
    if (live) FreeOperator(&O);
  }
  // A copy would share the flag and lead to a second FreeOperator; results are passed on by
  // swapping O between two live records.
  DysonOperator(const DysonOperator&) = delete;
  DysonOperator& operator=(const DysonOperator&) = delete;
};

struct DysonTimers {
  TimeType t;
  DysonTimers() { InitializeTiming(&t); }
  ~DysonTimers() { FreeTiming(&t); }
  DysonTimers(const DysonTimers&) = delete;
  DysonTimers& operator=(const DysonTimers&) = delete;
};

struct DysonWork {
  TriDiagonalMatrixType T;
  std::vector<WaveFunctionType> K;  // the Krylov vectors; the first holds the start function
  // M1 holds the Hamiltonian moments and M2 the overlaps of the current perturbation; row i of E
  // holds the energies of perturbation i.
  MatrixType M1, M2, E;
  // C[i] has one row per intermediate state and one column per Krylov vector.
  std::vector<MatrixType> C;
  // Keeps T, E and C for the final step. Swapping with an empty vector gives the storage back,
  // which clear() need not do.
  void ReleaseKrylov() {
    for (WaveFunctionType& k : K) WaveFunctionFree(&k);
    std::vector<WaveFunctionType>().swap(K);
    FreeMatrix(&M1);
    FreeMatrix(&M2);
  }
  // May run more than once, since the destructor repeats an explicit call. The loops then find K
  // and C empty, but the Free functions must accept records already freed.
  void Release() {
    ReleaseKrylov();
    FreeTriDiagonalMatrix(&T);
    FreeMatrix(&E);
    for (MatrixType& c : C) FreeMatrix(&c);
    std::vector<MatrixType>().swap(C);
  }
  DysonWork() = default;
  ~DysonWork() { Release(); }
  DysonWork(const DysonWork&) = delete;
  DysonWork& operator=(const DysonWork&) = delete;
};

bool DysonAnyComplex(const OperatorType& H, const WaveFunctionType& psi, const OperatorType* V, unsigned n);
bool DysonCheckArguments(unsigned NTri, const OperatorType* V, const TriDiagonalMatrixType* B, unsigned n,
                         const TriDiagonalMatrixType* result, const char* function);
// Returns 0 on success, as DysonFinal does, whereas the bool helpers return true on success.
int DysonInitMatrix(MatrixType* M, unsigned rows, unsigned cols, bool complex);
bool DysonKrylov(const OperatorType& H, WaveFunctionType psi, double Epsilon, unsigned NTri, DysonWork* w);
bool DysonSandwich(DysonOperator* P, const OperatorType& A, const OperatorType* X);
void DysonMoment(const OperatorType& P, const std::vector<WaveFunctionType>& K, MatrixType* M);
bool DysonCouplings(const MatrixType& Hm, const MatrixType& Sm, const MatrixType& Cols, double* e, MatrixType* C,
                    MatrixType* Ukeep);
int DysonFinal(DysonWork* w, const TriDiagonalMatrixType* B, unsigned n, TriDiagonalMatrixType* result);

}  // namespace dyson_detail
