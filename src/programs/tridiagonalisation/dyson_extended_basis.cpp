// The Dyson tridiagonalisation with the intermediate states built explicitly: an orthonormal
// basis of V_i K_j per perturbation, H diagonalised in it.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/operator_matrix_elements.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"
#include "programs/tridiagonalisation/dyson_work.h"

using namespace dyson_detail;

namespace {

// A vector without determinants has norm 0 and is not passed on to the library; the two helpers
// below skip it likewise.
double DysonNorm(const WaveFunctionType& w) {
  if (w.N == 0) return 0.0;
  return w.QComplex ? ComplexWaveFunctionCalculateNorm(w) : RealWaveFunctionCalculateNorm(w);
}

void DysonScale(WaveFunctionType* w, double x) {
  if (w->N == 0) return;
  if (w->QComplex)
    ComplexWaveFunctionMultiply(*w, x);
  else
    RealWaveFunctionMultiply(*w, x);
}

void DysonTruncate(WaveFunctionType* w, double eps) {
  if (w->N == 0) return;
  if (w->QComplex)
    ComplexWaveFunctionTruncateBasisAllowReal(w, eps);
  else
    RealWaveFunctionTruncateBasis(w, eps);
}

// Doubles Epsilon (a zero threshold starts from the double epsilon) and truncates the inputs and
// the finished vectors; ends the program when none of them can give up a page.
void DysonRecover(WaveFunctionType* K, unsigned n, WaveFunctionType* W, unsigned i, double* Epsilon) {
  // Starting from 0 the thresholds run 2.2e-16, 4.4e-16, 8.9e-16 and so on, so repeated failures
  // cut ever deeper.
  const double next = *Epsilon > 0.0 ? 2.0 * *Epsilon : DBL_EPSILON;
  std::printf("Reduce accuracy from %g to %g", *Epsilon, next);
  std::fflush(stdout);
  *Epsilon = next;
  bool truncated = false;
  for (unsigned k = 0; k < n; ++k)
    if (K[k].NBlok != 1 && K[k].N > 0) {
      DysonTruncate(&K[k], next);
      truncated = true;
    }
  // Only the finished vectors W[0..i-1] are cut; W[i] is still being built and is left to the
  // caller's retry.
  for (unsigned k = 0; k < i; ++k)
    if (W[k].NBlok != 1 && W[k].N > 0) {
      DysonTruncate(&W[k], next);
      truncated = true;
    }
  if (truncated) return;
  std::printf("OperatorPsi failed in ExtendKrylovBasis\n");
  std::printf("Reducing accuracy does not help as all functions have NBlok=1\n");
  std::printf("Stop at i=%i in ExtendKrylovBasis\n", int(i));
  AllocFailed();
}

// The first vector has nothing to be projected against and counts as success.
int DysonProject(WaveFunctionType* w, const WaveFunctionType* W, unsigned i) {
  if (i == 0) return 0;
  return w->QComplex ? ComplexWaveFunctionOrthogonalize(w, W, i) : RealWaveFunctionOrthogonalize(w, W, i);
}

// Repeats the projection of W[i] on its predecessors until it succeeds. Each failure raises the
// threshold through the pointer, so the larger value also holds for the vectors that follow.
void DysonGramSchmidtPass(WaveFunctionType* K, unsigned n, WaveFunctionType* W, unsigned i, double* Epsilon) {
  while (DysonProject(&W[i], W, i) != 0) {
    std::printf("WaveFunctionOrthogonalize failed in ExtendKrylovBasis\n");
    DysonRecover(K, n, W, i, Epsilon);
  }
}

}  // namespace

// Epsilon is a local copy: a threshold raised here lasts to the end of this call, and the next
// perturbation starts again from the caller's value.
int ExtendKrylovBasis(const OperatorType& O, WaveFunctionType* K, WaveFunctionType* W, unsigned n, double Epsilon) {
  for (unsigned i = 0; i < n; ++i) {
    for (;;) {
      // Drops the result of an earlier perturbation or of a failed attempt before W[i] is built
      // again, so W[i] must be a valid, possibly empty, vector on entry.
      WaveFunctionFree(&W[i]);
      const int status = O.Restrictions.N > 0 ? OperatorPsiRestricted(O, K[i], &W[i], O.Restrictions)
                                              : OperatorPsi(O, K[i], &W[i]);
      if (status == 0) break;
      std::printf("OperatorPsi failed in ExtendKrylovBasis\n");
      DysonRecover(K, n, W, i, &Epsilon);
    }
    const double norm = DysonNorm(W[i]);
    VerbosityPrintf(0x100, "In ExtendKrylov Norm%i=%lf\n", int(i), norm);
    DysonGramSchmidtPass(K, n, W, i, &Epsilon);
    // A vanishing V K (an annihilated or a zero Krylov vector) stays zero: no 0/0.
    const double norm1 = DysonNorm(W[i]);
    // The negated comparisons also catch a NaN norm. The zero vector keeps its place, so W[i]
    // still belongs to K[i] and the matrices keep their size.
    if (!(norm1 > 0.0) || !(norm > 0.0)) {
      DysonScale(&W[i], 0.0);
      DysonTruncate(&W[i], Epsilon);
      continue;
    }
    DysonScale(&W[i], 1.0 / norm1);
    // Second pass on the unit vector: norm2 now tells how much of it still lay in the span of its
    // predecessors.
    DysonGramSchmidtPass(K, n, W, i, &Epsilon);
    const double norm2 = DysonNorm(W[i]);
    if (norm2 > 0.0) DysonScale(&W[i], 1.0 / norm2);
    // A norm2 of 0.999 is accepted. With 0.3 the rescaled vector gets a third pass: norm3 = 0.995
    // is rescaled and kept, while 0.5 marks it as linearly dependent and sets it to zero.
    if (!(norm2 >= 0.99)) {
      DysonGramSchmidtPass(K, n, W, i, &Epsilon);
      const double norm3 = DysonNorm(W[i]);
      DysonScale(&W[i], norm3 < 0.99 ? 0.0 : 1.0 / norm3);
    }
    DysonTruncate(&W[i], Epsilon);
  }
  return 0;
}

int LanczosTriDiagonalizeDyson(const OperatorType& H, WaveFunctionType psi, double Epsilon, unsigned NTri,
                               const OperatorType* V, const TriDiagonalMatrixType* B, unsigned n,
                               TriDiagonalMatrixType* result) {
  if (!DysonCheckArguments(NTri, V, B, n, result, "LanczosTriDiagonalizeDyson")) return 1;
  DysonWork w;
  // Has to be read before psi is moved into the Krylov run on the next line.
  const bool complex = DysonAnyComplex(H, psi, V, n);
  if (!DysonKrylov(H, std::move(psi), Epsilon, NTri, &w)) return 1;
  std::vector<WaveFunctionType> W(NTri);
  if (DysonInitMatrix(&w.M1, NTri, NTri, complex) || DysonInitMatrix(&w.M2, NTri, NTri, complex) ||
      DysonInitMatrix(&w.E, n, NTri, false)) {
    std::printf("InitMatrix failed in LanczosTriDiagonalizeDyson\n");
    return 1;
  }
  w.C.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    // W is refilled for each perturbation with an orthonormal basis of V_i K_j.
    ExtendKrylovBasis(V[i], w.K.data(), W.data(), NTri, Epsilon);
    // M2 holds <W_k|V_i|K_j> and M1 holds <W_k|H|W_l>. Both must be formed before W is released; a
    // vector set to zero contributes zero rows and columns.
    PsiPrimeOperatorPsiMatrix(V[i], W.data(), NTri, w.K.data(), NTri, &w.M2);
    PsiOperatorPsiMatrix(H, W.data(), NTri, &w.M1);
    for (WaveFunctionType& x : W) WaveFunctionFree(&x);
    MatrixType U;
    if (Eigensystem(w.M1, &U, w.E.re[i]) != 0) {
      std::printf("Eigensystem failed in LanczosTriDiagonalizeDyson\n");
      return 1;
    }
    // The eigenstates are combinations of the W_l with the rows of U, and they stand on the bra
    // side of <phi_k|V_i|K_j>, hence the conjugate before multiplying M2.
    MatrixComplexConjugate(&U);
    if (MatrixMultiply(&w.C[i], U, w.M2) != 0) {
      std::printf("MatrixMultiply failed in LanczosTriDiagonalizeDyson\n");
      return 1;
    }
  }
  // The couplings C and energies E now carry all that the final step takes from the Krylov
  // vectors.
  w.ReleaseKrylov();
  return DysonFinal(&w, B, n, result);
}
