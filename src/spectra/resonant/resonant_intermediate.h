// The two pieces every resonant and fluorescence computation shares: the intermediate state
// chi = (z - H + i Gamma/2)^-1 phi assembled from a Krylov basis of H and its chain's eigenvectors
// (or from any coefficients on that basis), and the completion of an energy window from a pole
// range with its automatic-value messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/complex16.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"
#include "numeric/spectrum_record.h"
#include "solvers/eigensystem/convergence_settings.h"

namespace korvan::lanczos {
class TwoPassChain;
}

// The resolvent of H on the Krylov space of a start function phi. Only the levels before a
// breakdown of the recursion are kept: a Krylov space exhausted early leaves zero vectors and
// b = 0 behind, whose eigenvalues are no poles of anything.
struct KrylovResolventType {
  TriDiagonalMatrixType chain;  // cut to the kept levels; b[0] = |phi|
  uint32_t n = 0;               // kept levels (0: phi had no weight)
  std::vector<double> values;   // eigenvalues of the kept chain, ascending
  std::vector<double> start;    // b[0] * V_j[0]: amplitude of phi on eigenvector j
  std::vector<double> vectors;  // n x n row-major, row j eigenvector j on the Krylov vectors
  // The Krylov vectors as the rows of a dense n x basis.N matrix over one union basis; the
  // vectors themselves are released once copied.
  WaveFunctionType basis;       // the union basis, coefficients unused
  bool complex = false;         // the Krylov vectors have complex coefficients
  std::vector<double> rows;     // n x basis.N (real) or n x 2 basis.N (complex, re then im)
  // On a large basis that H keeps closed the Krylov vectors are not kept (basis and rows stay
  // empty): a plain chain on its sparse matrix gives the levels, and the vectors are made again
  // from them when the states are assembled (KrylovResolventPoints).
  std::shared_ptr<korvan::lanczos::TwoPassChain> regenerated;
  double truncate = 0.0;  // the truncation of the chain's vectors, relative to their norm
  // The one phase of a start whose coefficients all share it, with a real H: the chain runs on the
  // real function phi / phase, whose Krylov vectors times the phase are those of phi. The vectors
  // kept or made again are the real ones; the states put the phase back (1 otherwise).
  Complex16 phase{1.0, 0.0};
};

// Kept Krylov vectors of at least this many bytes (levels times the determinants of phi) make way
// for the chain whose vectors are made again; the calling thread's value, for tests. The scope
// sets it, and with `batch` non-zero at most that many grid points per second pass.
double KrylovResolventRegenerateBytes();
class KrylovResolventRegenerateScope {
 public:
  explicit KrylovResolventRegenerateScope(double bytes, uint32_t batch = 0);
  ~KrylovResolventRegenerateScope();
  KrylovResolventRegenerateScope(const KrylovResolventRegenerateScope&) = delete;
  KrylovResolventRegenerateScope& operator=(const KrylovResolventRegenerateScope&) = delete;

 private:
  double saved_;
  uint32_t savedBatch_;
};

// How the chain whose vectors are made again keeps them: compact copies in single precision (the
// default), in double precision, or none (the plain chain, its vectors made again by a second
// pass; it needs about twice the levels for the same states). The calling thread's value, for
// tests and measurements; copies that do not fit the memory fall back to none.
enum class KrylovResolventCopies { kSingle, kDouble, kNone };
KrylovResolventCopies KrylovResolventCopiesKind();
// For tests: whether the intermediate states are summed from the copies where they lie (true, the
// default) or from each level read back into a function first; the same sums either way. Returns
// the setting before.
bool SetKrylovResolventStatesFromCopies(bool direct);
class KrylovResolventCopiesScope {
 public:
  explicit KrylovResolventCopiesScope(KrylovResolventCopies kind);
  ~KrylovResolventCopiesScope();
  KrylovResolventCopiesScope(const KrylovResolventCopiesScope&) = delete;
  KrylovResolventCopiesScope& operator=(const KrylovResolventCopiesScope&) = delete;

 private:
  KrylovResolventCopies saved_;
};

// When every coefficient of a complex phi is p times a real number (|p| = 1, p that of the largest
// coefficient; the other part within 32 ulps of the largest coefficient's size), phi becomes the
// real function phi / p, *phase = p and *divided = true. Otherwise (a real phi, a zero one, one of
// two phases) phi is untouched, *phase = 1 and *divided = false. 0, or 1 after a message naming
// caller (memory).
int DivideCommonPhase(WaveFunctionType* phi, Complex16* phase, bool* divided, const char* caller);

// Whether a term of H (the constant one too) has a value with an imaginary part: without one, the
// chain of a start of one phase p is that of the real start phi / p.
bool OperatorHasImaginaryValue(const OperatorType& H);

// Tridiagonalises H from phi (taken over) with NTri Krylov steps, every product restricted to R
// when R has a group, and prepares the resolvent. NTri must be at least 1. 0, or 1 after a message
// naming caller.
// With `regenerate`, for callers that assemble many states through KrylovResolventPoints, a large
// basis that H keeps closed gets the chain whose vectors are made again. `option` names the chain
// length in messages (a chain whose kept vectors would not fit the
// memory is refused before it starts, with a message naming it).
int KrylovResolventBuild(const OperatorType& H, WaveFunctionType phi, const DeterminantRestrictionType& R,
                         double Epsilon, uint32_t NTri, KrylovResolventType* K, const char* caller,
                         const char* option = "NTri", bool regenerate = false);

// c_m = sum_j start_j V_j[m] g_j for propagator values g_j at the eigenvalues; c has n entries.
void KrylovResolventCoefficients(const KrylovResolventType& K, const Complex16* g, Complex16* c);
// g_j = 1/(z - eps_j + i Gamma/2) for every kept level.
void KrylovResolventPropagator(const KrylovResolventType& K, double z, double Gamma, Complex16* g);

// chi = sum_m c_m q_m as a new function on the union basis (complex unless every c_m and every
// Krylov vector is real); an empty function of the shape of `like` when there are no levels.
// 0, or 1 after a message naming caller.
int KrylovResolventState(const KrylovResolventType& K, const Complex16* c, const WaveFunctionType& like,
                         WaveFunctionType* chi, const char* caller);

// The intermediate states of a grid of points, from their coefficients c (points x n, point i's at
// c + i n, n the kept levels): with kept vectors each state is assembled on its own; with vectors
// made again one second pass of the chain assembles a batch of points together, as many as fit a
// share of the memory (all of them unless the basis is large and the grid long). Ask for the points
// in ascending order; when AllAtOnce(), after Ready(), in any order and from several threads.
class KrylovResolventPoints {
 public:
  KrylovResolventPoints(const KrylovResolventType& K, const Complex16* c, uint32_t points,
                        const WaveFunctionType& like, const char* caller);
  KrylovResolventPoints(const KrylovResolventPoints&) = delete;
  KrylovResolventPoints& operator=(const KrylovResolventPoints&) = delete;
  bool AllAtOnce() const { return batch_ >= points_; }
  // Makes the batch of point 0 (all points when AllAtOnce()). 0, or 1 after a message.
  int Ready() { return K_.regenerated ? Make(0) : 0; }
  // The state of point i as a new function. 0, or 1 after a message naming the caller.
  int State(uint32_t i, WaveFunctionType* chi);
  // Second passes made so far.
  unsigned Passes() const { return passes_; }

 private:
  int Make(uint32_t first);

  const KrylovResolventType& K_;
  const Complex16* c_;
  std::vector<Complex16> phased_;  // c times the chain's phase, when it has one
  uint32_t points_;
  const WaveFunctionType& like_;
  const char* caller_;
  uint32_t batch_ = 1;           // points per second pass
  uint32_t first_ = 0, count_ = 0;  // the points held in states_
  std::vector<double> states_;   // basis x count_ complex (re, im), point innermost
  unsigned passes_ = 0;
};

// Lowest and highest eigenvalue that carries weight (relative to the largest weight); false when
// there is none.
bool KrylovResolventRange(const KrylovResolventType& K, double relative, double* lo, double* hi);

// The kept length of a chain from a Lanczos run: up to the first level with b = 0 within rounding.
// The chain is cut there.
void CutResonantChain(TriDiagonalMatrixType* chain);

// Every eigenvalue of a chain's matrix (a[1 .. N] on the diagonal, b[1 .. N-1] beside it), ascending,
// and the weight |V_j[0]|^2 of the start vector on each: the implicit QL iteration carrying only the
// first row of the eigenvector matrix, in N^2 steps where the whole matrix of vectors costs N^3.
// False (nothing filled) when a value is not finite, an eigenvalue does not converge within 30
// iterations or memory runs out.
bool ChainValuesAndWeights(const TriDiagonalMatrixType& chain, std::vector<double>* values,
                           std::vector<double>* weights);

// Lowest and highest eigenvalue of a chain that carries weight; false when none does (b[0] = 0).
// Status of the eigen-solver in *status. values, weights (optional): every eigenvalue and the
// weight |V_j[0]|^2 of the start vector on it.
// With `firstRowOnly`, a chain the first-row iteration refuses is left unsolved (*status 2, false)
// instead of taking the whole eigensystem's path.
bool ChainWeightedRange(const TriDiagonalMatrixType& chain, double relative, double* lo, double* hi, int* status,
                        const char* caller,
                        std::vector<double>* values = nullptr, std::vector<double>* weights = nullptr,
                        bool firstRowOnly = false);

// A lower end above this and an upper end below its negative count as not set.
inline constexpr double kResonantUnsetBound = 1.7976931348623156e305;
inline constexpr double kResonantUnsetLow = 1.7976931348623157e308;
inline constexpr double kResonantUnsetHigh = -1.7976931348623157e308;

// Completes the window Emin..Emax, NE, Gamma of the intermediate (final = false) or final states
// from the pole range lo..hi (relative to the shift): unset ends a tenth of the span beyond the
// poles (or beyond the given other end), a missing width five steps, a missing step count five
// steps per width (at least one). Without poles (havePoles false) or with a single pole the window
// is placed as CreateSpectra places it; poles closer than rounding of energies of the size `scale`
// (the largest absolute energy behind them) count as one. Every automatic value is reported with mask 0x2. 0, or 1
// after a message naming caller when the window comes out empty or reversed.
int CompleteResonantWindow(bool havePoles, double lo, double hi, double scale, bool final, double* Emin, double* Emax,
                           uint32_t* NE, double* Gamma, const char* caller);

// Why the last window of this thread could not be completed ("the energy window of the
// intermediate states from Emin = 100 to Emax = -7.5 is empty or reversed; ..."), for the script
// error of the call, which otherwise names only the method that failed. Cleared by the caller
// before the computation; empty when no window was refused.
std::string& ResonantWindowFault();
// ": <fault>" when a window was refused, else nothing: the tail of a method's failure message.
inline std::string ResonantWindowFaultText() {
  return ResonantWindowFault().empty() ? std::string() : ": " + ResonantWindowFault();
}

// The final grid of the settings and the resonance energy of grid point i of NE1 on a spectrum
// record (the rest of the record untouched).
inline void SetResonantGrid(SpectraType* S, const ConvergenceSettingsType& cs, uint32_t i, uint32_t NE1) {
  S->NE = int32_t(cs.NE2);
  S->Emin = cs.Emin2;
  S->Emax = cs.Emax2;
  S->dE = (cs.Emax2 - cs.Emin2) / double(cs.NE2);
  S->Gamma = cs.Gamma2;
  S->ResonantEnergy = cs.Emin1 + (double(i) / double(NE1)) * (cs.Emax1 - cs.Emin1);
}

// True when hi - lo is no more than the rounding of energies of the size scale (and of lo and
// hi): poles that close are one pole of the default window.
bool ResonantSinglePole(double lo, double hi, double scale);

// True when hi - lo is within rounding of energies of the size scale (and of lo and hi) with no
// floor of 1: a model in small units (energies of 1e-12) keeps its splittings and its poles near
// zero, which an absolute tolerance of 1e-10 would merge or put at zero.
bool ResonantWithinRounding(double lo, double hi, double scale);

// <psi|H|psi> / <psi|psi>, the division done only when the squared norm exceeds 2.22e-16.
double ResonantStateEnergy(const OperatorType& H, const WaveFunctionType& psi);
// O|x> restricted to R when R has a group, else with O's own restriction, else plainly.
int ResonantApply(const OperatorType& O, const WaveFunctionType& x, WaveFunctionType* out,
                  const DeterminantRestrictionType& R);
// The squared norm of a function (0 for an empty one).
double ResonantNormSquared(const WaveFunctionType& x);
