// Low-memory Dyson tridiagonalisations: the intermediate states of every perturbation come from
// moments <K_k|V^dagger H^l V|K_j> between Krylov vectors, solved as a generalised eigenproblem
// in the non-orthogonal basis H^p V K_j; the functions V K_j are never stored.
#include <cstdio>
#include <memory>
#include <vector>

#include "host/verbosity.h"
#include "manybody/expectation/operator_matrix_elements.h"
#include "manybody/operator/ladder.h"
#include "numeric/matrix_generalized_eigen.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"
#include "programs/tridiagonalisation/dyson_work.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

using namespace dyson_detail;

namespace dyson_detail {

// One flag serves the whole run: a single complex operand makes the moment matrices complex, since
// real and complex factors meet in the same products. With n = 0 the loop reads nothing, so V may
// be null.
bool DysonAnyComplex(const OperatorType& H, const WaveFunctionType& psi, const OperatorType* V, unsigned n) {
  bool c = H.QComplex != 0 || psi.QComplex != 0;
  for (unsigned i = 0; i < n; ++i) c = c || V[i].QComplex != 0;
  return c;
}

// Runs before any matrix is built. Null V and B pass when n = 0. Refusing NTri = 0 also protects
// the division by NTri in the full low-memory routine.
bool DysonCheckArguments(unsigned NTri, const OperatorType* V, const TriDiagonalMatrixType* B, unsigned n,
                         const TriDiagonalMatrixType* result, const char* function) {
  if (NTri == 0) {
    std::printf("Error in %s: NTri must be at least 1\n", function);
    return false;
  }
  if (n > 0 && (V == nullptr || B == nullptr)) {
    std::printf("Error in %s: %u perturbations without operators or bath chains\n", function, n);
    return false;
  }
  if (result == nullptr) {
    std::printf("Error in %s: no result chain\n", function);
    return false;
  }
  return true;
}

// Returns nonzero on failure, so callers can chain several calls with || and stop at the first one
// that fails.
int DysonInitMatrix(MatrixType* M, unsigned rows, unsigned cols, bool complex) {
  M->Ni = int(rows);
  M->Nj = int(cols);
  M->complex = complex ? 1 : 0;
  return InitMatrix(M);
}

// T.N must be set before InitTriDiagonalMatrix, and K needs one slot per chain site before its
// data pointer is handed on. After a failure the parts already stored stay in w, whose destructor
// releases them.
bool DysonKrylov(const OperatorType& H, WaveFunctionType psi, double Epsilon, unsigned NTri, DysonWork* w) {
  w->T.N = NTri;
  if (InitTriDiagonalMatrix(&w->T) != 0) {
    std::printf("calloc failed in LanczosTriDiagonalizeDyson\n");
    return false;
  }
  w->K.assign(NTri, WaveFunctionType{});
  if (LanczosTriDiagonalizeKrylov(H, std::move(psi), Epsilon, &w->T, w->K.data()) != 0) {
    std::printf("LanczosTriDiagonalizeKrylov failed in LanczosTriDiagonalizeDyson\n");
    return false;
  }
  return true;
}

// P = A^dagger X A (X null: A^dagger A) in the standard normal order.
bool DysonSandwich(DysonOperator* P, const OperatorType& A, const OperatorType* X) {
  // Without X the product yields the overlaps of the states A K_j, with X the matrix elements of X
  // between them. The || keeps the multiplication from running after a failed preparation.
  if (X == nullptr) {
    if (InitOperatorForMult(&P->O, 2, &A, &A) != 0 ||
        OperatorMultiply2NormalOrder(&P->O, A, A, 'D', 'N', QDetNotOrderedFcFaBcBa) != 0) {
      std::printf("OperatorMultiply2NormalOrder failed in LanczosTriDiagonalizeDyson\n");
      return false;
    }
  } else if (InitOperatorForMult(&P->O, 3, &A, X, &A) != 0 ||
             OperatorMultiply3NormalOrder(&P->O, A, *X, A, 'D', 'N', 'N', QDetNotOrderedFcFaBcBa) != 0) {
    std::printf("OperatorMultiply3NormalOrder failed in LanczosTriDiagonalizeDyson\n");
    return false;
  }
  P->live = true;
  return true;
}

// M[k][j] = <K_k|P|K_j>.
void DysonMoment(const OperatorType& P, const std::vector<WaveFunctionType>& K, MatrixType* M) {
  // The same vectors stand on both sides, so M is n x n and its row index belongs to the bra.
  // Putting the whole product between Krylov vectors is what avoids forming V K_j.
  const unsigned n = unsigned(K.size());
  PsiPrimeOperatorPsiMatrix(P, K.data(), n, K.data(), n, M);
}

// Eigenstates of Hm x = e Sm x into U (rows) and e; couplings C = conj(U) Cols, the rows of U
// holding the components (not their conjugates).
bool DysonCouplings(const MatrixType& Hm, const MatrixType& Sm, const MatrixType& Cols, double* e, MatrixType* C,
                    MatrixType* Ukeep) {
  MatrixType U, X;
  // Row k of U gives the state e_k = sum_l U[k][l] g_l in the non-orthogonal basis g. Its coupling
  // to a vector v_j is sum_l conj(U[k][l]) <g_l|v_j>, so Cols must hold the overlaps <g_l|v_j>.
  // For one basis vector with Sm = 4, Hm = 8 and U normalised to U Sm U^dagger = 1: e = 2, U = 1/2
  // and C = 1/2 * 4 = 2, the norm of that vector.
  if (GeneralizedEigensystemSingular(Hm, Sm, &U, &X, e) != 0) {
    std::printf("GeneralizedEigensystemSingular failed in LanczosTriDiagonalizeDyson\n");
    return false;
  }
  FreeMatrix(&X);
  MatrixType Uc;
  if (MatrixCopy(&Uc, U) != 0) {
    std::printf("MatrixCopy failed in LanczosTriDiagonalizeDyson\n");
    return false;
  }
  // Conjugates in place, hence the copy: Ukeep must receive the plain components.
  MatrixComplexConjugate(&Uc);
  if (MatrixMultiply(C, Uc, Cols) != 0) {
    std::printf("MatrixMultiply failed in LanczosTriDiagonalizeDyson\n");
    return false;
  }
  if (Ukeep != nullptr) *Ukeep = std::move(U);
  return true;
}

int DysonFinal(DysonWork* w, const TriDiagonalMatrixType* B, unsigned n, TriDiagonalMatrixType* result) {
  if (TridiagonalizeImpurityCoupledToBathDyson(w->T, w->C.data(), w->E, B, n, result) != 0) {
    std::printf("TridiagonalizeImpurityCoupledToBathDyson failed in LanczosTriDiagonalizeDyson\n");
    return 1;
  }
  return 0;
}

}  // namespace dyson_detail

int LanczosTriDiagonalizeDysonLowMem(const OperatorType& H, WaveFunctionType psi, double Epsilon, unsigned NTri,
                                     const OperatorType* V, const TriDiagonalMatrixType* B, unsigned n,
                                     TriDiagonalMatrixType* result) {
  DysonTimers timers;
  BeginTiming("Total", &timers.t);
  std::printf("\nStart of LanczosTriDiagonalizeDysonLowMem\n\n");
  if (!DysonCheckArguments(NTri, V, B, n, result, "LanczosTriDiagonalizeDysonLowMem")) return 1;
  DysonWork w;
  // Must be read before psi is moved into DysonKrylov.
  const bool complex = DysonAnyComplex(H, psi, V, n);
  // M1 and M2 are reused by each perturbation, while E keeps one row of NTri energies per
  // perturbation.
  if (DysonInitMatrix(&w.M1, NTri, NTri, complex) || DysonInitMatrix(&w.M2, NTri, NTri, complex) ||
      DysonInitMatrix(&w.E, n, NTri, false)) {
    std::printf("InitMatrix failed in LanczosTriDiagonalizeDyson\n");
    return 1;
  }
  w.C.resize(n);
  BeginTiming("Krylov", &timers.t);
  if (!DysonKrylov(H, std::move(psi), Epsilon, NTri, &w)) return 1;
  EndTiming("Krylov", &timers.t);

  BeginTiming("Creation of matrix elements", &timers.t);
  for (unsigned i = 0; i < n; ++i) {
    std::printf("Create perturbation %i from %i\n", int(i + 1), int(n));
    {
      // The inner scopes free each product before the next is built, so the overlap product and
      // the H product are not held together.
      DysonOperator P;
      if (!DysonSandwich(&P, V[i], nullptr)) return 1;
      DysonMoment(P.O, w.K, &w.M2);
    }
    {
      DysonOperator P;
      if (!DysonSandwich(&P, V[i], &H)) return 1;
      DysonMoment(P.O, w.K, &w.M1);
    }
    // M2 serves twice: as the metric of the basis V K_j, and as the overlaps of that basis with
    // the vectors V K_j that couple to the chain.
    if (!DysonCouplings(w.M1, w.M2, w.M2, w.E.re[i], &w.C[i], nullptr)) return 1;
  }
  // The final step reads T, C and E alone, so the Krylov vectors and moments can go before the
  // sparse matrix is built.
  w.ReleaseKrylov();
  EndTiming("Creation of matrix elements", &timers.t);

  BeginTiming("Final Tridiagonalize", &timers.t);
  if (DysonFinal(&w, B, n, result) != 0) return 1;
  EndTiming("Final Tridiagonalize", &timers.t);
  w.Release();
  EndTiming("Total", &timers.t);
  PrintTiming(timers.t);
  return 0;
}

// Since H is Hermitian, <H^p V K_k|H^q V K_j> depends on p + q alone, so 2L + 2 moments A_l =
// <K|V^dagger H^l V|K> fill both block matrices. For L = 1 the overlap is [A0 A1; A1 A2] and the
// Hamiltonian [A1 A2; A2 A3], each 2 NTri wide.
int LanczosTriDiagonalizeDysonFullLowMem(const OperatorType& H, unsigned L, WaveFunctionType psi, double Epsilon,
                                         unsigned NTri, const OperatorType* V, const TriDiagonalMatrixType* B,
                                         unsigned n, TriDiagonalMatrixType* result) {
  std::printf("\nStart of LanczosTriDiagonalizeDysonLowMem\n\n");
  if (!DysonCheckArguments(NTri, V, B, n, result, "LanczosTriDiagonalizeDysonFullLowMem")) return 1;
  // Keeps dim = (L + 1) NTri within a signed 32-bit index. The sum is taken in 64 bits so that L +
  // 1 cannot wrap. With NTri = 100 the quotient is 21474836, so L = 21474835 is the largest value
  // accepted.
  if (uint64_t(L) + 1 > uint64_t(INT32_MAX) / NTri) {
    std::printf("Error in LanczosTriDiagonalizeDysonFullLowMem: L = %u gives too large a block basis\n", L);
    return 1;
  }
  const unsigned blocks = L + 1, dim = blocks * NTri, moments = 2 * L + 2;
  DysonWork w;
  const bool complex = DysonAnyComplex(H, psi, V, n);
  std::vector<MatrixType> A(moments);
  MatrixType HB, SB, first;
  for (MatrixType& m : A)
    if (DysonInitMatrix(&m, NTri, NTri, complex)) {
      std::printf("InitMatrix failed in LanczosTriDiagonalizeDyson\n");
      return 1;
    }
  if (DysonInitMatrix(&w.E, n, dim, false) || DysonInitMatrix(&first, dim, NTri, complex)) {
    std::printf("InitMatrix failed in LanczosTriDiagonalizeDyson\n");
    return 1;
  }
  w.C.resize(n);
  if (!DysonKrylov(H, std::move(psi), Epsilon, NTri, &w)) return 1;

  for (unsigned i = 0; i < n; ++i) {
    std::printf("Create perturbation %i from %i\n", int(i + 1), int(n));
    {
      DysonOperator P;
      if (!DysonSandwich(&P, V[i], nullptr)) return 1;
      DysonMoment(P.O, w.K, &A[0]);
    }
    // Holds H^l, starting from a copy because H itself is const and is still needed as the right
    // factor of each later power.
    DysonOperator Hp;
    if (OperatorCopy(&Hp.O, H) != 0) {
      // Set on the failure path too, so that the destructor passes O to FreeOperator.
      Hp.live = true;
      std::printf("OperatorCopy failed in LanczosTriDiagonalizeDyson\n");
      return 1;
    }
    Hp.live = true;
    for (unsigned l = 1; l < moments; ++l) {
      // l = 1 uses the copy of H as it stands; from l = 2 on, one more factor H turns H^(l-1) into
      // H^l.
      if (l >= 2) {
        DysonOperator next;
        if (InitOperatorForMult(&next.O, 2, &Hp.O, &H) != 0 ||
            OperatorMultiply2NormalOrder(&next.O, Hp.O, H, 'N', 'N', QDetNotOrderedFcFaBcBa) != 0) {
          next.live = true;
          std::printf("OperatorMultiply2NormalOrder failed in LanczosTriDiagonalizeDyson\n");
          return 1;
        }
        next.live = true;
        // Hp takes the new power and next the old one, which is freed at the end of this block.
        // Both are live, so the flags need no swap.
        std::swap(Hp.O, next.O);
      }
      DysonOperator P;
      if (!DysonSandwich(&P, V[i], &Hp.O)) return 1;
      DysonMoment(P.O, w.K, &A[l]);
    }
    // SB(p, q) = A_(p+q), HB(p, q) = A_(p+q+1), from zero for every perturbation.
    FreeMatrix(&HB);
    FreeMatrix(&SB);
    if (DysonInitMatrix(&HB, dim, dim, complex) || DysonInitMatrix(&SB, dim, dim, complex)) {
      std::printf("InitMatrix failed in LanczosTriDiagonalizeDyson\n");
      return 1;
    }
    for (unsigned p = 0; p < blocks; ++p)
      for (unsigned q = p; q < blocks; ++q) {
        // Block offsets: with NTri = 3, the block p = 1, q = 2 starts at row 3, column 6.
        const int ip = int(p * NTri), iq = int(q * NTri);
        int status = MatrixAddShifted(&SB, A[p + q], 1.0, 0.0, ip, iq) |
                     MatrixAddShifted(&HB, A[p + q + 1], 1.0, 0.0, ip, iq);
        // The lower blocks are filled by conjugate transposition. Diagonal blocks are left out
        // here, since they would otherwise be added twice.
        if (q != p)
          status |= MatrixAddShiftedConjugateTranspose(&SB, A[p + q], 1.0, 0.0, iq, ip) |
                    MatrixAddShiftedConjugateTranspose(&HB, A[p + q + 1], 1.0, 0.0, iq, ip);
        if (status != 0) {
          std::printf("MatrixAddShifted failed in LanczosTriDiagonalizeDyson\n");
          return 1;
        }
      }
    // <e_k|V|K_j> needs the first block column of SB: the moments A_p.
    for (unsigned p = 0; p < blocks; ++p)
      for (unsigned l = 0; l < NTri; ++l)
        for (unsigned j = 0; j < NTri; ++j) {
          first.re[p * NTri + l][j] = A[p].re[l][j];
          if (complex) first.im[p * NTri + l][j] = A[p].im[l][j];
        }
    // The chain couples to V K_j, the p = 0 part of the basis, so Cols is dim x NTri and not the
    // whole of SB.
    if (!DysonCouplings(HB, SB, first, w.E.re[i], &w.C[i], nullptr)) return 1;
  }
  w.ReleaseKrylov();
  if (DysonFinal(&w, B, n, result) != 0) return 1;
  return 0;
}
