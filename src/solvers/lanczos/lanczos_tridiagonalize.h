// Single-vector Lanczos tridiagonalisation of a Hermitian operator from a start function into a
// chain G(z) = b[0]^2 / (z - a[1] - b[1]^2 / (z - a[2] - ...)), in four families: plain (three
// vectors, no re-orthogonalisation), restricted (every product kept inside a determinant
// restriction), Krylov (every vector kept, orthogonalised and returned) and restricted Krylov.
//
// Member letters: operator kind first (R real, C complex, M mixed), start function second.
// The caller sets M->N (at least 1) and calls InitTriDiagonalMatrix; a[0..N] and b[0..N-1] are
// filled, the name and mu are left alone.
//
// The start function is taken over: pass it with std::move. It is normalised and truncated in
// place (its pages are shared with every copy of the handle, which is stale afterwards); the plain
// and restricted families release it during the call, the Krylov families return it as
// PsiBasis[0].
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"

// The least width a spectrum's chains hand to their error estimate (Broadening below): `floor`,
// an energy, for a model H. Each level's b shrinks the estimate by b^2 / (b^2 + 4 w^2), and the
// vectors are truncated at Epsilon over it, so a floor meant for models of order 1 is wider than
// the whole spectrum of one in units far below 1: its chains were cut to nothing within a few
// levels. Below a largest term of 1e-3 the floor therefore scales with H, which then has the chains
// it would have in units 1e-3 of its own; models of 1e-3 and more keep the floor as it stands.
// The constant term is no measure of that: it shifts every level alike (a model in units of 1e-12
// with a constant of 1 had its spectrum seven times its maximum off).
inline double LanczosWidthFloor(double floor, const OperatorType& H) {
  constexpr double kSmallestUnscaledTerm = 1e-3;
  double largest = 0.0;
  for (uint32_t length = 1; length <= H.MaxLength; ++length) {
    const OperatorFixedLengthType& block = H.l[length];
    for (uint32_t t = 0; t < block.N; ++t)
      largest = std::max(largest, block.QComplex ? std::hypot(block.V[t].re, block.V[t].im) : std::fabs(block.VRe[t]));
  }
  return largest < kSmallestUnscaledTerm ? floor * (largest / kSmallestUnscaledTerm) : floor;
}

// ---- plain family ------------------------------------------------------------------------------
// Status 0; 1 when the chain is unusable (N = 0 or arrays shorter than N) or a needed complex copy
// of psi cannot be made. Out of memory is answered by doubling the truncation threshold.
int LanczosTriDiagonalize(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                          double Broadening);
int LanczosTriDiagonalizeRR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening);
int LanczosTriDiagonalizeRC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening);
int LanczosTriDiagonalizeCC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening);
int LanczosTriDiagonalizeMC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening);
int LanczosTriDiagonalizeCR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening);
int LanczosTriDiagonalizeMR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening);

// ---- restricted family: every application of H keeps only the determinants R allows ---------
int LanczosTriDiagonalizeRestricted(const OperatorType& H, WaveFunctionType psi, const DeterminantRestrictionType& R,
                                    double Epsilon, TriDiagonalMatrixType* M, double Broadening);
int LanczosTriDiagonalizeRestrictedRR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening);
int LanczosTriDiagonalizeRestrictedRC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening);
int LanczosTriDiagonalizeRestrictedCC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening);
int LanczosTriDiagonalizeRestrictedMC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening);
int LanczosTriDiagonalizeRestrictedCR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening);
int LanczosTriDiagonalizeRestrictedMR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening);

// ---- Krylov family: PsiBasis (at least M->N handles) receives the orthonormal vectors --------
// v_0 .. v_(N-1), which then belong to the caller. A vector found linearly dependent on the
// earlier ones is set to zero and its b to 0, which ends the chain there. The vectors behind an
// ended chain are empty handles that share one set of pages: read or free them, never grow one.
int LanczosTriDiagonalizeKrylov(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                                WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovRR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                  TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovRC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                  TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovCC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                  TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovMC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                  TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);

int LanczosTriDiagonalizeKrylovRestricted(const OperatorType& H, WaveFunctionType psi,
                                          const DeterminantRestrictionType& R, double Epsilon,
                                          TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovRestrictedRR(const OperatorType& H, WaveFunctionType psi,
                                            const DeterminantRestrictionType& R, double Epsilon,
                                            TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovRestrictedRC(const OperatorType& H, WaveFunctionType psi,
                                            const DeterminantRestrictionType& R, double Epsilon,
                                            TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovRestrictedCC(const OperatorType& H, WaveFunctionType psi,
                                            const DeterminantRestrictionType& R, double Epsilon,
                                            TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);
int LanczosTriDiagonalizeKrylovRestrictedMC(const OperatorType& H, WaveFunctionType psi,
                                            const DeterminantRestrictionType& R, double Epsilon,
                                            TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis);

// ---- the sparse matrix of H in the plain chains ---------------------------------------------
// Once the basis of a chain (plain, Krylov, or either within a restriction) stops growing and H
// maps it into itself, the remaining steps apply H as a sparse matrix on that basis when the
// matrix and the chain's coefficient arrays take at most this many bytes. The
// budget is the calling thread's: negative (the start value) half of the available memory, 0 never.
double LanczosSparseMatrixBudget();

// Sets the budget of the calling thread for the life of the scope.
class LanczosSparseMatrixBudgetScope {
 public:
  explicit LanczosSparseMatrixBudgetScope(double bytes);
  ~LanczosSparseMatrixBudgetScope();
  LanczosSparseMatrixBudgetScope(const LanczosSparseMatrixBudgetScope&) = delete;
  LanczosSparseMatrixBudgetScope& operator=(const LanczosSparseMatrixBudgetScope&) = delete;

 private:
  double saved_;
};

// While a scope of this kind is alive on the calling thread, a plain chain (or a restricted one)
// that ends on a fixed basis keeps that basis, with the sparse matrix of H on it and its open
// elements, for the thread's next chain instead of freeing it. The next chain with the same
// operator (the same object with the same terms), the same kind of vectors, the same restriction
// and budget, whose truncated start function lies in the kept union and has no weight on its open
// elements, runs on that basis from its first step (the term-by-term chain up to rounding): the
// many final chains of a resonant spectrum run on one small basis with one Hamiltonian. One basis
// is kept per thread; it is freed when the outermost scope ends. Scopes nest.
class LanczosChainBasisScope {
 public:
  LanczosChainBasisScope();
  ~LanczosChainBasisScope();
  LanczosChainBasisScope(const LanczosChainBasisScope&) = delete;
  LanczosChainBasisScope& operator=(const LanczosChainBasisScope&) = delete;
};

// While one of these is open on the calling thread, its next plain real chain of H (no
// restriction) that settles on a fixed basis holding the truncated start `psi` of the following
// chain (as the x and y chains of a spectrum share their sector) makes that chain too, beside its
// own steps: both read each row of the sparse matrix in one pass. The companion's numbers are
// those of its own run on the kept basis; where that cannot be shown step by step (either chain
// touches an open element, or the first one leaves the basis) it is not made and runs as before.
// Close ends the offer (call it when that chain returned); Take, before the following chain, tells
// whether *M holds its chain, and then prints the lines its own run prints.
class LanczosChainCompanion {
 public:
  LanczosChainCompanion(const OperatorType& H, const WaveFunctionType& psi, double Epsilon, TriDiagonalMatrixType* M,
                        double Broadening);
  ~LanczosChainCompanion();
  LanczosChainCompanion(const LanczosChainCompanion&) = delete;
  LanczosChainCompanion& operator=(const LanczosChainCompanion&) = delete;
  void Close();
  bool Take();
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// While one of these is open on the calling thread, a plain chain (or a restricted one) that
// settles on a fixed basis which H does not leave (no open elements) returns with its remaining
// steps handed over; Flush makes the steps of every chain handed over, all of them in one pass
// over their pieces per loop (one meeting of the threads for all, where each chain alone meets
// them three times a step), each chain's numbers those of its own run. Until then its a and b
// from that level on are not set: the caller reads them after Flush. So that each chain runs as
// it would have alone, a chain that the basis of one handed over would serve in a
// LanczosChainBasisScope (as the basis it kept) makes Flush run first; the chains handed over
// are held in the order they came, at most a few at once (Flush runs when the next would pass
// that). The report lines of a chain (0x200) come with its end; runs that print the steps
// (0x100) or both start lines (0x1) and reports keep every chain whole. Chains of a thread's
// default budget only (no LanczosSparseMatrixBudgetScope). The destructor drops the chains not
// made: call Flush.
class LanczosChainGang {
 public:
  LanczosChainGang();
  ~LanczosChainGang();
  LanczosChainGang(const LanczosChainGang&) = delete;
  LanczosChainGang& operator=(const LanczosChainGang&) = delete;
  // 0, or 1 after the error line of a chain that could not be made.
  int Flush();
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Sum of squared overlaps of a new, normalised Krylov vector with the earlier ones above which the
// vector counts as linearly dependent. Independent of the truncation threshold on purpose: with
// Epsilon = 0 the rounding of the orthogonalisation must not reject every vector.
inline constexpr double kKrylovDependenceTolerance = 1.4901161193847657e-10;
