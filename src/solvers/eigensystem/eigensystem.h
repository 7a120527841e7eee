// The lowest eigenstates of second-quantised Hamiltonians: the block ground-state search that grows
// a determinant basis by applying H, its start functions, the solvers inside one fixed basis (dense
// for small bases, restarted block Lanczos with deflation for large ones) and Rayleigh-Ritz on a
// given set of functions. Statuses: 0 success, 1 failure (after a message on standard output).
#pragma once

#include <cmath>
#include <vector>

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/compact_matrix.h"
#include "solvers/eigensystem/convergence_settings.h"

// The n lowest eigenstates of H, grown from start functions. restriction1 (with groups and
// nBitsKey > 0) is the space the start functions are made in and first converged in; restriction2
// limits the basis growth of the main search. nBitsKey 0: psi[0 .. n-1] hold the start functions
// (one shared basis, normalised). On return psi holds the states on one shared basis, in ascending
// order of energy; 1 when the search stopped without convergence or for lack of memory. A failure
// that leaves no states worth the name (no start functions made, a fixed-basis solve that failed)
// leaves the records released.
int BlockGroundState(OperatorType* H, unsigned n, ConvergenceSettingsType* settings,
                     DeterminantRestrictionType restriction1, DeterminantRestrictionType restriction2,
                     WaveFunctionType* psi, unsigned nBitsKey);
// The loop count at which the search gives up (at most one less loop runs; 100 by default). Only
// tests lower it, to reach that end on problems small enough to run many times.
extern unsigned BlockGroundStateLoopLimit;
// The most determinants the search starts from all of (2^24 by default): up to that many, the start
// basis holds every determinant the restriction allows, beyond it a sample. Only tests lower it, to
// reach the sampled start on problems small enough to run many times.
extern uint64_t BlockGroundStateCompleteStartMost;
// The memory in bytes a growing search compares with what going onto its whole ranked space would
// take; 0 (the default) the memory the system reports available. Only tests set it, to reach the
// search that declines the space for lack of memory.
extern double BlockGroundStateWholeSpaceMemory;

// Rayleigh-Ritz of H on the parts of the start functions starts[0 .. k-1] outside the span of the
// orthonormal states[0 .. n-1], grown by `steps` products with H (within R when it has groups),
// each projected out of the states again, and no further once the functions of the layers made
// hold more than `most` determinants together. When the states are exact eigenstates their span and its
// complement are invariant, so a Ritz value below `below` proves that a state of the start
// functions' reach lower than that lies outside the states. Returns how many Ritz values lie below
// (at most n), with their normalised Ritz vectors in found (each on a basis of its own, the
// caller's to free), and the lowest Ritz value in lowest (`below` when there is none); 0 for
// complex operators or functions (not looked at), -1 when memory ran out.
int LowerStatesOutside(const OperatorType& H, const WaveFunctionType* starts, unsigned k,
                       const WaveFunctionType* states, unsigned n, const DeterminantRestrictionType& R,
                       unsigned steps, double below, double most, std::vector<WaveFunctionType>* found,
                       double* lowest);

// n orthonormal random functions on one basis of determinants allowed by R (every allowed
// determinant for at most 24 fermion modes, and for up to 64 without bosons when R allows at most
// 2^24 of them; else a random sample grown by one application of H, each draw kept inside R by
// exact completion counts, so that it fails only when no determinant satisfies R).
int CreateStartingFunctions(OperatorType H, unsigned n, DeterminantRestrictionType R, WaveFunctionType* psi,
                            unsigned nBitsKey);

// psi[0 .. n-1] (one shared basis) replaced by the n lowest eigenstates of H within that basis.
int BlockLanczosGroundStateConserveBasis(OperatorType* H, WaveFunctionType* psi, unsigned n,
                                         ConvergenceSettingsType* settings);
int BlockLanczosGroundStateConserveBasisDense(OperatorType H, WaveFunctionType* psi, unsigned n);

// What the latest fixed-basis solve on the calling thread learnt, at no cost of its own, of the
// level above its n states: the dense solve has every energy of its basis, the Krylov solver the
// Ritz values of its last space (an upper bound of the true one). last and next are the n-th and
// the (n+1)-th energies, scale the size of the energies their rounding goes with. known is false
// when the solve had no (n+1)-th energy at hand; every solve starts by clearing it.
struct NextLevelRecord {
  bool known = false;
  double last = 0.0, next = 0.0, scale = 0.0;
  // The spread of the solve's energies (highest minus lowest): the scale of a difference of levels
  // that does not grow with a constant in H, as scale does.
  double spread = 0.0;
  // The energies of the solve's states, of H with the constant term it had when called (empty
  // when the solve did not end with them at hand).
  std::vector<double> energies;
  // The Krylov solve stopped without converging, with the memory it wanted: its restarts ran out,
  // or its settings leave no room to grow past the states asked. More memory or a coarser
  // truncation of the basis does not mend that.
  bool unconverged = false;
};
NextLevelRecord& LatestNextLevel();
// Set (on the calling thread) by the random start of the restriction form when H keeps numbers of
// which there are too many classes to give each of them determinants of the start, and H's diagonal
// gives no guide to the lowest of them either: the search may then miss the lowest class. The
// caller clears it before a search and warns after it.
bool& StartMayMissLowestClass();
// The same, ended once the residual |H y - theta y|^2 of every Ritz vector y is at most
// residualTarget (tested after each restart of the Krylov solver; small bases are solved exactly).
// residualTarget <= 0: the target of the basis itself, EigenstateVarianceTest with the spread of H
// on a random function of the basis.
//
// The variance |H psi - E psi|^2 an eigenstate must reach: (Zero spread / 10)^2, spread being
// sqrt(<r|H^2|r> - <r|H|r>^2) of a random function r measured once per call (a fixed scale of the
// problem, independent of H's constant term: a test against E^2 or against sums of <H psi|H psi>
// loosens with the constant and with every loop), with a floor at the rounding of H psi (level: the
// size of the energies). An energy is then off by about the variance over the gap to the states
// not asked for: with the default Zero about 2e-14 spread^2 / gap.
inline double EigenstateVarianceTest(double zero, double spread, double level) {
  const double relative = 0.1 * std::fabs(zero) * spread;
  const double rounding = 0x1p-40 * (level + spread);
  return relative * relative + rounding * rounding + 2.2250738585072014e-308;
}
int BlockLanczosGroundStateConserveBasisTo(OperatorType* H, WaveFunctionType* psi, unsigned n,
                                           ConvergenceSettingsType* settings, double residualTarget);

// Restarted block Lanczos on v[0]'s basis. v: room for NKrylovMax + 2n records, slots
// 0 .. NKrylovStart + 2n - 1 set up on v[0]'s basis with the twin's kind. On return v[0 .. n-1]
// hold the orthonormal Ritz vectors; the other slots have been released.
int BlockLanczosGroundStateConserveBasisKrylovReal(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                   ConvergenceSettingsType* settings);
int BlockLanczosGroundStateConserveBasisKrylovComplex(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                      ConvergenceSettingsType* settings);
// The twin of H's kind (v already of that kind), ended early as BlockLanczosGroundStateConserveBasisTo.
int BlockLanczosGroundStateConserveBasisKrylovTo(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                 ConvergenceSettingsType* settings, double residualTarget);
// The twin chosen by the kinds of H and v (start functions converted first).
int BlockLanczosGroundStateConserveBasisKrylov(OperatorType* H, WaveFunctionType* v, unsigned n,
                                               ConvergenceSettingsType* settings);
// The same when only b records could be set up: NKrylovStart lowered to fit for the call.
int BlockLanczosGroundStateConserveBasisKrylovRecalculate(OperatorType* H, WaveFunctionType* v, unsigned n,
                                                          unsigned b, ConvergenceSettingsType* settings);

// While a scope of this kind is alive on the calling thread, the Krylov solver keeps the packed
// matrix of a real H after each solve and makes the matrix of the next solve with the same H from
// it (ExtendPackedFixedBasisMatrix) when the basis has changed little, instead of building it anew: the
// ground-state search solves again and again on bases that differ by a few determinants. Scopes
// nest; the kept matrix is released when the outermost one ends.
class KrylovMatrixCarryScope {
 public:
  KrylovMatrixCarryScope();
  ~KrylovMatrixCarryScope();
  KrylovMatrixCarryScope(const KrylovMatrixCarryScope&) = delete;
  KrylovMatrixCarryScope& operator=(const KrylovMatrixCarryScope&) = delete;
};

// The variance test of the search through the matrix a carry scope keeps, for a real block whose
// basis lies inside the complete basis of its restriction (closedCount determinants, closed under
// H within the restriction): E_i = <psi_i|H psi_i>, HH_i = <H psi_i|H psi_i> and the number of
// determinants the images would hold, without making them. The matrix is built here, and kept for
// the solves, when psi holds the whole basis and none is kept; `images` (may be null) then
// receives H psi_i on a copy of psi's basis; `variance` (may be null) |H psi_i - E_i psi_i|^2. 1 when there is no such matrix, psi's basis is not
// inside it, or memory ran out (nothing changed but the kept matrix).
int CarriedMatrixVarianceTest(OperatorType* H, const WaveFunctionType* psi, unsigned n, uint32_t closedCount,
                              const ConvergenceSettingsType* settings, double* E, double* HH, uint32_t* reached,
                              WaveFunctionType* images, double* variance = nullptr);

// The solve by classes (SolveClassByClass) keeps the matrix of the class that holds the states
// while it solves the others: the carried matrix is set aside (one held; an earlier one released),
// taken back as the matrix the variance test after the solve reads (a part of the closed basis that
// H maps into itself), or released.
void SetCarriedMatrixAside();
void TakeCarriedMatrixBack();
void ReleaseCarriedMatrixAside();
void ReleaseCarriedMatrix();
// Grows by one each time a solve leaves its matrix as the carried one.
uint64_t CarriedMatrixSerial();

// The n lowest eigenstates of H in psi's basis (n functions on it, as for the fixed-basis solve),
// solved class by class where H's invariants (OperatorInvariants) split the basis into more than
// one class: H has no element between determinants of different classes, so each class's block is
// solved on its own (its own Krylov space and matrix, fewer and faster products than on the whole
// basis, where states of other classes close to the lowest slow the convergence), and the n lowest
// over all classes are returned in ascending order of energy (within a level that spans classes, in
// the order the classes first appear in the basis). Each state lies in one class. 0 solved; 1 the
// solve failed (psi then as the failed solve leaves it, on its basis); -1 not split (one class, a
// small basis, bosons, more than 64 modes, too many classes, records of both kinds): nothing
// changed.
int SolveClassByClass(OperatorType* H, WaveFunctionType* psi, unsigned n, ConvergenceSettingsType* settings,
                      double residualTarget);
// The smallest basis split (smaller ones are solved whole); returns the number in force before. For
// tests.
uint32_t SetClassSplitFrom(uint32_t n);
// With true, a basis of several classes is split also where its solve keeps a stored matrix (by
// default only where the whole basis's products go without one and a class's matrix fits); returns
// the setting in force before. For tests on small models.
bool SetClassSplitWithMatrix(bool on);

// Deflation test of a candidate of norm Norm at vector index level: 1 drop, 0 keep. T is the
// projected matrix (leading dimension Ni), NAsked the current block size, loop the restart.
int TimeToDeflateInBlockLanczosKrylov(double Norm, double Zero, unsigned level, unsigned NAsked,
                                      CompactMatrixType* T, unsigned loop);

// Rayleigh-Ritz in the span of functions sharing one basis (not necessarily orthonormal): values
// ascending, row i of vectors the coefficients of eigenvector i over the given functions.
void CalculateEigensystemOnBasis(const std::vector<WaveFunctionType>& basis, const OperatorType& H,
                                 CompactMatrixType& vectors, std::vector<double>& values);
// qsort order of records that begin with a double: 1 when a's is greater, else -1.
int CompSortPair2(const void* a, const void* b);

// Upper bound on the restarts of one block Lanczos call; reaching it ends the call with status 1.
inline constexpr unsigned kBlockLanczosMaxRestarts = 2000;
