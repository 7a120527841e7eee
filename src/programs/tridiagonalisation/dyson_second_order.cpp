// Second-order low-memory Dyson tridiagonalisation: besides the states V_a K_j of every
// perturbation, the pair states V_b V_a K_j of every pair a > b with their couplings to the
// first-order states of a and of b.
#include <cstdio>
#include <vector>

#include "manybody/operator/ladder.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"
#include "programs/tridiagonalisation/dyson_work.h"

using namespace dyson_detail;

// Solves the first-order problem of each perturbation and keeps its eigenvectors, then solves each
// pair problem in the basis V_b V_a K_j and projects the pair states onto those eigenvectors. The
// Krylov vectors must therefore outlive both loops.
int LanczosTriDiagonalizeDysonSecondOrderALowMem(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                                 unsigned NTri, const OperatorType* V,
                                                 const TriDiagonalMatrixType* B, unsigned n,
                                                 TriDiagonalMatrixType* result) {
  std::printf("\nStart of LanczosTriDiagonalizeDysonSecondOrderALowMem\n\n");
  if (!DysonCheckArguments(NTri, V, B, n, result, "LanczosTriDiagonalizeDysonSecondOrderALowMem")) return 1;
  // Number of pairs a > b: n = 3 gives 3 * 2 / 2 = 3, while n = 0 and n = 1 give none.
  const unsigned pairs = n * (n > 0 ? n - 1 : 0) / 2;
  DysonWork w;
  const bool complex = DysonAnyComplex(H, psi, V, n);
  MatrixType E2;
  // Each pair q owns two coupling matrices: C2[2q] towards perturbation a and C2[2q + 1] towards
  // b.
  std::vector<MatrixType> U1(n), C2(2 * size_t(pairs));
  if (DysonInitMatrix(&w.M1, NTri, NTri, complex) || DysonInitMatrix(&w.M2, NTri, NTri, complex) ||
      DysonInitMatrix(&w.E, n, NTri, false) || DysonInitMatrix(&E2, pairs, NTri, false)) {
    std::printf("InitMatrix failed in LanczosTriDiagonalizeDyson\n");
    return 1;
  }
  w.C.resize(n);
  if (!DysonKrylov(H, std::move(psi), Epsilon, NTri, &w)) return 1;

  for (unsigned a = 0; a < n; ++a) {
    std::printf("Create perturbation %i from %i\n", int(a + 1), int(n));
    {
      DysonOperator P;
      if (!DysonSandwich(&P, V[a], nullptr)) return 1;
      DysonMoment(P.O, w.K, &w.M2);
    }
    {
      DysonOperator P;
      if (!DysonSandwich(&P, V[a], &H)) return 1;
      DysonMoment(P.O, w.K, &w.M1);
    }
    if (!DysonCouplings(w.M1, w.M2, w.M2, w.E.re[a], &w.C[a], &U1[a])) return 1;
    // The couplings below sum over the Krylov index j, which is the column of U1. MatrixMultiply
    // sums over the rows of its right factor, so U1 is transposed once here. No conjugate is
    // taken, because the first-order state stands in the ket.
    if (MatrixTranspose(&U1[a]) != 0) {
      std::printf("MatrixTranspose failed in LanczosTriDiagonalizeDyson\n");
      return 1;
    }
  }
  // q runs as (1,0) = 0, (2,0) = 1, (2,1) = 2, that is q = a(a - 1)/2 + b. The assembly lays out
  // its pair blocks in this order, so the loops must keep it.
  unsigned q = 0;
  for (unsigned a = 1; a < n; ++a)
    for (unsigned b = 0; b < a; ++b, ++q) {
      std::printf("Create 2nd order perturbation %i %i from %i\n", int(a + 1), int(b + 1), int(pairs));
      // X = V_b V_a; the overlap X^dagger X and the Hamiltonian X^dagger H X of the pair states.
      DysonOperator X;
      if (InitOperatorForMult(&X.O, 2, &V[b], &V[a]) != 0 ||
          OperatorMultiply2NormalOrder(&X.O, V[b], V[a], 'N', 'N', QDetNotOrderedFcFaBcBa) != 0) {
        X.live = true;
        std::printf("OperatorMultiply2 failed in OperatorMultiply4\n");
        return 1;
      }
      // X stays alive across both sandwiches below, which take it as their outer factor, and is
      // freed at the end of each pair.
      X.live = true;
      {
        DysonOperator P;
        if (!DysonSandwich(&P, X.O, nullptr)) return 1;
        DysonMoment(P.O, w.K, &w.M2);
      }
      {
        DysonOperator P;
        if (!DysonSandwich(&P, X.O, &H)) return 1;
        DysonMoment(P.O, w.K, &w.M1);
      }
      // Y[m][j] = <f_m|V_b V_a K_j>; C2[2q][m][k] = sum_j Y[m][j] U1_a[k][j].
      MatrixType Y;
      // M1 and M2 are reused from the first-order loop, whose results already sit in E, C and U1.
      // The eigenvectors of the pair states are not needed later, hence the null Ukeep.
      if (!DysonCouplings(w.M1, w.M2, w.M2, E2.re[q], &Y, nullptr)) return 1;
      if (MatrixMultiply(&C2[2 * q], Y, U1[a]) != 0 || MatrixMultiply(&C2[2 * q + 1], Y, U1[b]) != 0) {
        std::printf("MatrixMultiply failed in LanczosTriDiagonalizeDyson\n");
        return 1;
      }
    }
  // The assembly works from T, the energies and the couplings, so the vectors are dropped before
  // it starts.
  w.ReleaseKrylov();
  if (TridiagonalizeImpurityCoupledToBathDysonSecondOrderA(w.T, w.C.data(), C2.data(), w.E, E2, B, n, result) != 0) {
    std::printf("TridiagonalizeImpurityCoupledToBathDyson failed in LanczosTriDiagonalizeDyson\n");
    return 1;
  }
  return 0;
}
