// Intermediate states from a Krylov basis and the completion of resonant energy windows.
#include "spectra/resonant/resonant_intermediate.h"

#include <emmintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "greens/chains/chain_eigensystem.h"
#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "host/progress.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "solvers/lanczos/lanczos_two_pass.h"

namespace {

// Kept vectors from this size on make way for the chain whose vectors are made again.
thread_local double tRegenerateBytes = 64.0 * 1048576.0;
// Grid points per second pass when not 0 (else as many as fit the memory share).
thread_local uint32_t tRegenerateBatch = 0;
thread_local KrylovResolventCopies tCopies = KrylovResolventCopies::kSingle;

// Products that may grow the basis of a chain whose vectors are made again before it is given up.
constexpr unsigned kRegenerateGrowth = 24;

// Levels of the second pass gathered before they are added into the states: the states are read
// and written once per this many levels.
constexpr uint32_t kRegenerateRing = 16;

// Elements per piece of the additions into the states.
constexpr uint32_t kRegenerateChunk = 2048;

// The share of the available memory the states of one second pass may take, and its bounds.
constexpr double kRegenerateStateShare = 0.25;
constexpr double kRegenerateStateLeast = 64.0 * 1048576.0;
constexpr double kRegenerateStateMost = 1024.0 * 1048576.0;

// Elements of an intermediate state below this fraction of its norm are dropped (at least the
// chain's truncation).
constexpr double kRegenerateStateCut = 1e-8;

// The eigensystem of the kept chain and the amplitudes of phi on its eigenvectors.
int ResolventEigensystem(KrylovResolventType* K, const char* caller) {
  const TriDiagonalMatrixType& chain = K->chain;
  const uint32_t n = chain.N;
  K->n = n;
  K->values.assign(n, 0.0);
  if (TriDiagonalMatrixToEigensystemVectors(chain, K->values.data(), K->vectors, caller) != 0) {
    std::printf("Problem with TridiagonalMatrixToEigenSystem in %s\n", caller);
    return 1;
  }
  K->start.assign(n, 0.0);
  for (uint32_t j = 0; j < n; ++j) K->start[j] = chain.b[0] * K->vectors[size_t(j) * n];
  return 0;
}

// phi without its determinants that R excludes (untouched when R has no group or excludes none).
// 0, or 1 after a message naming caller.
int ProjectOntoRestriction(WaveFunctionType* phi, const DeterminantRestrictionType& R, const char* caller) {
  if (R.N == 0) return 0;
  uint32_t kept = 0;
  for (uint32_t e = 1; e <= phi->N; ++e)
    kept += uint32_t(QDetNotRestricted(WaveFunctionDet(*phi, e), phi->NFermion, phi->NBoson, phi->NWord, R));
  if (kept == phi->N) return 0;
  WaveFunctionType inside;
  inside.NFermion = phi->NFermion;
  inside.NBoson = phi->NBoson;
  inside.NWord = phi->NWord;
  inside.NBitsKey = phi->NBitsKey;
  inside.QComplex = phi->QComplex;
  if (WaveFunctionInit(&inside) != 0) {
    std::printf("WaveFunctionInit failed in %s\n", caller);
    return 1;
  }
  for (uint32_t e = 1; e <= phi->N; ++e) {
    const uint8_t* det = WaveFunctionDet(*phi, e);
    if (!QDetNotRestricted(det, phi->NFermion, phi->NBoson, phi->NWord, R)) continue;
    if (WaveFunctionAddElement(&inside, det, WaveFunctionRe(*phi, e), phi->QComplex ? WaveFunctionIm(*phi, e) : 0.0) !=
        0) {
      std::printf("WaveFunctionAddElement failed in %s\n", caller);
      return 1;
    }
  }
  WaveFunctionFree(phi);
  *phi = std::move(inside);
  return 0;
}

}  // namespace

bool OperatorHasImaginaryValue(const OperatorType& H) {
  for (unsigned L = 0; L <= H.MaxLength; ++L) {
    const OperatorFixedLengthType& b = H.l[L];
    if (b.QComplex != 1 || b.N == 0) continue;
    for (uint32_t t = 0; t < b.N; ++t)
      if (b.V[t].im != 0.0) return true;
  }
  return false;
}

int DivideCommonPhase(WaveFunctionType* phi, Complex16* phase, bool* divided, const char* caller) {
  *phase = Complex16{1.0, 0.0};
  *divided = false;
  if (phi->QComplex == 0 || phi->N == 0) return 0;
  double largest = 0.0;
  uint32_t at = 0;
  for (uint32_t e = 1; e <= phi->N; ++e) {
    const double re = WaveFunctionRe(*phi, e), im = WaveFunctionIm(*phi, e);
    const double m = re * re + im * im;
    if (m > largest) {
      largest = m;
      at = e;
    }
  }
  if (at == 0 || !std::isfinite(largest)) return 0;
  // hypot(0, y) = |y|: a phase on an axis (i, -1, -i) comes out exact, and so does the real function.
  const double re0 = WaveFunctionRe(*phi, at), im0 = WaveFunctionIm(*phi, at);
  const double size = std::hypot(re0, im0);
  const Complex16 p{re0 / size, im0 / size};
  const double tolerance = 32.0 * std::numeric_limits<double>::epsilon() * size;
  bool imaginary = false;
  for (uint32_t e = 1; e <= phi->N; ++e) {
    const double re = WaveFunctionRe(*phi, e), im = WaveFunctionIm(*phi, e);
    imaginary = imaginary || im != 0.0;
    // The part of conj(p) c off the real axis.
    if (!(std::fabs(p.re * im - p.im * re) <= tolerance)) return 0;
  }
  if (!imaginary) return 0;
  WaveFunctionType shape = *phi;
  shape.QComplex = 0;
  WaveFunctionType real;
  if (WaveFunctionInitCopyBasis(&real, shape) != 0) {
    std::printf("WaveFunctionInit failed in %s\n", caller);
    return 1;
  }
  for (uint32_t e = 1; e <= phi->N; ++e)
    WaveFunctionRe(real, e) = p.re * WaveFunctionRe(*phi, e) + p.im * WaveFunctionIm(*phi, e);
  WaveFunctionFree(phi);
  *phi = std::move(real);
  *phase = p;
  *divided = true;
  return 0;
}

double KrylovResolventRegenerateBytes() { return tRegenerateBytes; }

KrylovResolventRegenerateScope::KrylovResolventRegenerateScope(double bytes, uint32_t batch)
    : saved_(tRegenerateBytes), savedBatch_(tRegenerateBatch) {
  tRegenerateBytes = bytes;
  tRegenerateBatch = batch;
}

KrylovResolventRegenerateScope::~KrylovResolventRegenerateScope() {
  tRegenerateBytes = saved_;
  tRegenerateBatch = savedBatch_;
}

KrylovResolventCopies KrylovResolventCopiesKind() { return tCopies; }

namespace {
std::atomic<bool> gStatesFromCopies{true};
}  // namespace

bool SetKrylovResolventStatesFromCopies(bool direct) { return gStatesFromCopies.exchange(direct); }

KrylovResolventCopiesScope::KrylovResolventCopiesScope(KrylovResolventCopies kind) : saved_(tCopies) {
  tCopies = kind;
}

KrylovResolventCopiesScope::~KrylovResolventCopiesScope() { tCopies = saved_; }

void CutResonantChain(TriDiagonalMatrixType* chain) {
  double scale = 0.0;
  for (uint32_t i = 1; i < chain->N; ++i) {
    scale = std::max({scale, std::fabs(chain->a[i]), i > 1 ? std::fabs(chain->b[i - 1]) : 0.0});
    if (!(chain->b[i] > 64.0 * DBL_EPSILON * scale)) {
      chain->N = i;
      chain->a.resize(i + 1);
      chain->b.resize(i);
      return;
    }
  }
}

namespace {

// sqrt(f^2 + g^2) without std::hypot's cost where the squares neither overflow nor underflow to
// matter (std::hypot otherwise).
inline double RotationLength(double f, double g) {
  const double m = std::max(std::fabs(f), std::fabs(g));
  if (m > 1e-150 && m < 1e150) return std::sqrt(f * f + g * g);
  return std::hypot(f, g);
}

}  // namespace

bool ChainValuesAndWeights(const TriDiagonalMatrixType& chain, std::vector<double>* values,
                           std::vector<double>* weights) {
  const uint32_t n = chain.N;
  std::vector<double> d, e, z;
  try {
    d.resize(n);
    e.assign(n, 0.0);
    z.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (n == 0) {
    values->clear();
    weights->clear();
    return true;
  }
  for (uint32_t i = 0; i < n; ++i) d[i] = chain.a[i + 1];
  for (uint32_t i = 0; i + 1 < n; ++i) e[i] = chain.b[i + 1];
  // A value that is not finite would split off as an "eigenvalue" of its own.
  for (uint32_t i = 0; i < n; ++i)
    if (!std::isfinite(d[i]) || !std::isfinite(e[i])) return false;
  z[0] = 1.0;
  for (uint32_t l = 0; l < n; ++l) {
    for (unsigned iterations = 0;; ++iterations) {
      // A negligible e[m] splits the matrix: d[l] has converged when m is l.
      uint32_t m = l;
      for (; m + 1 < n; ++m) {
        // Each diagonal scaled before the sum, which may overflow near the end of the range (and
        // then would call every e[m] negligible); scaling by a power of two is exact.
        if (std::fabs(e[m]) <= DBL_EPSILON * std::fabs(d[m]) + DBL_EPSILON * std::fabs(d[m + 1])) break;
      }
      if (m == l) break;
      if (iterations >= 30) return false;
      // The shift: the eigenvalue of the leading 2 x 2 block nearer d[l].
      double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
      double r = RotationLength(g, 1.0);
      g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
      double s = 1.0, c = 1.0, p = 0.0;
      bool underflow = false;
      for (uint32_t i = m; i-- > l;) {
        const double f = s * e[i], b = c * e[i];
        r = RotationLength(f, g);
        e[i + 1] = r;
        if (r == 0.0) {
          // The rotation underflowed: the part below i splits off as it is.
          d[i + 1] -= p;
          e[m] = 0.0;
          underflow = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2.0 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        // The rotation on the first row of the eigenvectors only.
        const double t = z[i + 1];
        z[i + 1] = s * z[i] + c * t;
        z[i] = c * z[i] - s * t;
      }
      if (underflow) continue;
      d[l] -= p;
      e[l] = g;
      e[m] = 0.0;
    }
  }
  // A rotation that overflowed leaves a value that is not finite, which converges as any other.
  for (uint32_t j = 0; j < n; ++j)
    if (!std::isfinite(d[j]) || !std::isfinite(z[j])) return false;
  std::vector<uint32_t> order(n);
  for (uint32_t j = 0; j < n; ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(), [&d](uint32_t x, uint32_t y) { return d[x] < d[y]; });
  values->resize(n);
  weights->resize(n);
  for (uint32_t j = 0; j < n; ++j) {
    (*values)[j] = d[order[j]];
    (*weights)[j] = z[order[j]] * z[order[j]];
  }
  return true;
}

bool ChainWeightedRange(const TriDiagonalMatrixType& chain, double relative, double* lo, double* hi, int* status,
                        const char* caller, std::vector<double>* allValues, std::vector<double>* allWeights,
                        bool firstRowOnly) {
  *status = 0;
  if (allValues != nullptr) allValues->clear();
  if (allWeights != nullptr) allWeights->clear();
  if (chain.N == 0 || !(chain.b[0] != 0.0)) return false;
  // The window and the weights outside it need the first components of the eigenvectors only.
  std::vector<double> values, weights;
  bool solved = false;
  try {
    solved = ChainValuesAndWeights(chain, &values, &weights);
  } catch (const std::bad_alloc&) {
    solved = false;
  }
  if (solved) {
    double largest = 0.0;
    for (const double w : weights) largest = std::max(largest, w);
    bool found = false;
    for (size_t j = 0; j < values.size(); ++j) {
      if (!(weights[j] > relative * largest)) continue;
      if (!found) *lo = *hi = values[j];
      *lo = std::min(*lo, values[j]);
      *hi = std::max(*hi, values[j]);
      found = true;
    }
    if (allValues != nullptr) *allValues = std::move(values);
    if (allWeights != nullptr) *allWeights = std::move(weights);
    return found;
  }
  if (firstRowOnly) {
    *status = 2;
    return false;
  }
  // Else the whole eigensystem, as the solver for every chain gives it.
  values.assign(chain.N, 0.0);
  std::vector<double> vectors;
  if (TriDiagonalMatrixToEigensystemVectors(chain, values.data(), vectors, caller) != 0) {
    *status = 1;
    return false;
  }
  const uint32_t n = chain.N;
  double largest = 0.0;
  for (uint32_t j = 0; j < n; ++j) largest = std::max(largest, vectors[size_t(j) * n] * vectors[size_t(j) * n]);
  if (allValues != nullptr) *allValues = values;
  if (allWeights != nullptr) {
    allWeights->resize(n);
    for (uint32_t j = 0; j < n; ++j) (*allWeights)[j] = vectors[size_t(j) * n] * vectors[size_t(j) * n];
  }
  bool found = false;
  for (uint32_t j = 0; j < n; ++j) {
    const double weight = vectors[size_t(j) * n] * vectors[size_t(j) * n];
    if (!(weight > relative * largest)) continue;
    if (!found) *lo = *hi = values[j];
    *lo = std::min(*lo, values[j]);
    *hi = std::max(*hi, values[j]);
    found = true;
  }
  return found;
}

int KrylovResolventBuild(const OperatorType& H, WaveFunctionType phi, const DeterminantRestrictionType& R,
                         double Epsilon, uint32_t NTri, KrylovResolventType* K, const char* caller,
                         const char* option, bool regenerate) {
  *K = KrylovResolventType();
  if (NTri == 0) {
    std::printf("Error in %s: the chain needs at least one level (NTri = 0)\n", caller);
    return 1;
  }
  // Shown while the intermediate chain grows and runs: its levels are the steps of this task (or of
  // the chain's own "Lanczos" task inside it).
  const korvan::progress::Scope task("intermediate");
  // The final chains come after it within the same pair, and what they take is not known yet: its
  // own levels done say nothing of the time left of the pair (they read "0:00" where the finals
  // had 13 s to go).
  korvan::progress::Apart();
  // The chain lives within R, and so does its start: the part of phi outside R has no weight.
  if (ProjectOntoRestriction(&phi, R, caller) != 0) return 1;
  // With a real H a start of one phase runs the real chain of phi / phase, its a and b the same.
  if (!OperatorHasImaginaryValue(H)) {
    bool divided = false;
    if (DivideCommonPhase(&phi, &K->phase, &divided, caller) != 0) return 1;
    if (divided)
      VerbosityPrintf(0x200, "  %s: the start has the one phase %.17g%+.17gi; the chain runs real\n", caller,
                      K->phase.re, K->phase.im);
  }
  double norm2 = 0.0;
  if (phi.N > 0) WaveFunctionCalculateNormSqr(phi, &norm2);
  K->basis = WaveFunctionType();
  K->basis.NFermion = phi.NFermion;
  K->basis.NBoson = phi.NBoson;
  K->basis.NBitsKey = phi.NBitsKey;
  K->basis.QComplex = phi.QComplex;
  K->complex = phi.QComplex != 0;
  if (!(norm2 > 0.0)) {
    // No weight: the resolvent applied to phi is zero.
    WaveFunctionFree(&phi);
    return 0;
  }
  TriDiagonalMatrixType& chain = K->chain;
  const bool complexChain = phi.QComplex != 0 || H.QComplex != 0;
  const double valueBytes = complexChain ? 16.0 : 8.0;
  if (regenerate && double(NTri) * double(phi.N) * valueBytes >= KrylovResolventRegenerateBytes()) {
    // The ring of the second pass and the start function beside the chain's three functions.
    auto two = std::make_shared<korvan::lanczos::TwoPassChain>();
    int status = 1;
    if (two->Prepare(H, phi, R, LanczosSparseMatrixBudget(), 4 + kRegenerateRing, kRegenerateGrowth,
                     Epsilon) == 0) {
      // The Krylov space holds at most as many levels as the basis has determinants.
      chain.N = std::min<uint32_t>(NTri, std::max<uint32_t>(two->Size(), 1));
      if (InitTriDiagonalMatrix(&chain) != 0) {
        std::printf("InitTriDiagonalMatrix failed in %s\n", caller);
        return 1;
      }
      if (tCopies != KrylovResolventCopies::kNone) {
        // The compact copies with the basis and its matrix in the budget of the sparse matrices
        // (by default half the memory available).
        const bool single = tCopies == KrylovResolventCopies::kSingle;
        double budget = LanczosSparseMatrixBudget();
        if (budget < 0.0) budget = 0.5 * AvailableMemoryBytes();
        // Said whatever the verbosity: the chain without re-orthogonalisation needs more levels for
        // the spectra the same NTri gives with the copies.
        if (two->Keep(chain.N, single, budget) != 0)
          std::printf("Warning in %s: %s = %u compact Krylov functions on %u determinants need %.2f GB, more than "
                      "the %.2f GB budget beside the basis: the chain goes without re-orthogonalisation and may "
                      "need more levels for the same spectra\n",
                      caller, option, unsigned(chain.N), unsigned(two->Size()),
                      korvan::lanczos::TwoPassChain::KeptBytes(chain.N, two->Size(), two->Complex(), single) / 1e9,
                      budget / 1e9);
      }
      status = two->Chain(&chain);
      if (status == 1) {
        std::printf("Error in %s: memory ran out in the chain on the fixed basis\n", caller);
        return 1;
      }
    }
    if (status == 2)
      VerbosityPrintf(0x200, "  %s: the chain reaches out of its fixed basis; its Krylov vectors are kept\n", caller);
    if (status == 0) {
      WaveFunctionFree(&phi);
      CutResonantChain(&chain);
      if (ResolventEigensystem(K, caller) != 0) return 1;
      const uint32_t n = K->n;
      K->complex = two->Complex();
      if (two->Keeps()) {
        VerbosityPrintf(0x200,
                        "  %s: a chain of %u levels on a fixed basis of %u determinants (%.1f MB with the sparse "
                        "matrix of H) in %.3f s: %u products in %.3f s, functions re-orthogonalised against "
                        "%s %s copies (%.1f MB) in %.3f s, %u levels swept (%u twice); the last function's "
                        "largest overlap with the others %.1e\n",
                        caller, unsigned(n), unsigned(two->Size()), two->Bytes() / 1048576.0, two->ChainSeconds(),
                        two->Products(), two->ProductSeconds(),
                        two->KeepsSingle() ? "single-precision" : "double-precision",
                        two->KeepsComplex() ? "complex" : "real", two->CopiesBytes() / 1048576.0,
                        two->SweepSeconds(), two->SweptLevels(), two->SecondSweeps(), two->LastOverlap());
      } else {
        VerbosityPrintf(0x200,
                        "  %s: a chain of %u levels on a fixed basis of %u determinants (%.1f MB with the sparse "
                        "matrix of H), %u products in %.3f s; its vectors are made again when the states are "
                        "assembled\n",
                        caller, unsigned(n), unsigned(two->Size()), two->Bytes() / 1048576.0, two->Products(),
                        two->ProductSeconds());
      }
      K->regenerated = std::move(two);
      K->truncate = Epsilon;
      return 0;
    }
  }
  {
    // Every Krylov vector holds at least phi's determinants, and the rows copy them once more.
    const double perVector = double(phi.N) * (double(phi.NWord) + 4.0 + 2.0 * valueBytes);
    const double available = AvailableMemoryBytes();
    if (available > 0.0 && double(NTri) * perVector > available) {
      std::printf("Error in %s: %s = %u Krylov functions of %u determinants or more need at least %.2f GB, more "
                  "than the %.2f GB of memory available\n",
                  caller, option, unsigned(NTri), unsigned(phi.N), double(NTri) * perVector / 1e9, available / 1e9);
      WaveFunctionFree(&phi);
      return 1;
    }
  }
  chain.N = NTri;
  if (InitTriDiagonalMatrix(&chain) != 0) {
    std::printf("InitTriDiagonalMatrix failed in %s\n", caller);
    return 1;
  }
  std::vector<WaveFunctionType> q;
  try {
    q.resize(NTri);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the Krylov vectors failed in %s\n", caller);
    return 1;
  }
  const int status = R.N > 0 ? LanczosTriDiagonalizeKrylovRestricted(H, std::move(phi), R, Epsilon, &chain, q.data())
                             : LanczosTriDiagonalizeKrylov(H, std::move(phi), Epsilon, &chain, q.data());
  if (status != 0) {
    std::printf("LanczosTriDiagonalizeKrylov failed in %s\n", caller);
    return 1;
  }
  CutResonantChain(&chain);
  // A zero vector ends the space as well (the Krylov form sets dependent vectors to zero).
  for (uint32_t m = 1; m < chain.N; ++m)
    if (q[m].N == 0) {
      chain.N = m;
      chain.a.resize(m + 1);
      chain.b.resize(m);
      break;
    }
  if (ResolventEigensystem(K, caller) != 0) return 1;
  const uint32_t n = K->n;

  // The union basis of the kept vectors, then their coefficients as dense rows over it.
  bool complex = false;
  for (uint32_t m = 0; m < n; ++m) complex = complex || q[m].QComplex != 0;
  K->complex = complex;
  WaveFunctionType& B = K->basis;
  B.QComplex = complex ? 1 : 0;
  B.NWord = q[0].NWord;
  B.NBitsKey = q[0].NBitsKey;
  if (WaveFunctionInit(&B) != 0) {
    std::printf("WaveFunctionInit failed in %s\n", caller);
    return 1;
  }
  for (uint32_t m = 0; m < n; ++m) {
    const WaveFunctionType& v = q[m];
    for (uint32_t e = 1; e <= v.N; ++e)
      if (WaveFunctionAddElement(&B, WaveFunctionDet(v, e), 0.0, 0.0) != 0) {
        std::printf("WaveFunctionAddElement failed in %s\n", caller);
        return 1;
      }
  }
  const size_t width = size_t(B.N) * (complex ? 2 : 1);
  try {
    K->rows.assign(size_t(n) * width, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the Krylov rows failed in %s\n", caller);
    return 1;
  }
  for (uint32_t m = 0; m < n; ++m) {
    const WaveFunctionType& v = q[m];
    double* row = K->rows.data() + size_t(m) * width;
    for (uint32_t e = 1; e <= v.N; ++e) {
      const uint32_t u = WaveFunctionIndexDet(&B, WaveFunctionDet(v, e)) - 1;
      if (complex) {
        row[2 * size_t(u)] = WaveFunctionRe(v, e);
        row[2 * size_t(u) + 1] = v.QComplex ? WaveFunctionIm(v, e) : 0.0;
      } else {
        row[u] = WaveFunctionRe(v, e);
      }
    }
  }
  for (WaveFunctionType& v : q) WaveFunctionFree(&v);
  return 0;
}

void KrylovResolventPropagator(const KrylovResolventType& K, double z, double Gamma, Complex16* g) {
  const double h = 0.5 * Gamma;
  for (uint32_t j = 0; j < K.n; ++j) {
    const double d = z - K.values[j];
    const double D = d * d + h * h;
    g[j] = Complex16{d / D, -h / D};
  }
}

void KrylovResolventCoefficients(const KrylovResolventType& K, const Complex16* g, Complex16* c) {
  const uint32_t n = K.n;
  for (uint32_t m = 0; m < n; ++m) c[m] = Complex16{0.0, 0.0};
  for (uint32_t j = 0; j < n; ++j) {
    const double sr = K.start[j] * g[j].re, si = K.start[j] * g[j].im;
    const double* v = K.vectors.data() + size_t(j) * n;
    for (uint32_t m = 0; m < n; ++m) {
      c[m].re += sr * v[m];
      c[m].im += si * v[m];
    }
  }
}

int KrylovResolventState(const KrylovResolventType& K, const Complex16* c, const WaveFunctionType& like,
                         WaveFunctionType* chi, const char* caller) {
  if (K.regenerated) {
    // One point: a second pass of its own.
    KrylovResolventPoints point(K, c, 1, like, caller);
    return point.State(0, chi);
  }
  WaveFunctionType out;
  const uint32_t n = K.n;
  // The kept vectors are those of phi / phase: the phase goes into the coefficients.
  std::vector<Complex16> phased;
  if (K.phase.re != 1.0 || K.phase.im != 0.0) {
    phased.resize(n);
    for (uint32_t m = 0; m < n; ++m) phased[m] = K.phase * c[m];
    c = phased.data();
  }
  bool imaginary = K.complex;
  for (uint32_t m = 0; m < n && !imaginary; ++m) imaginary = c[m].im != 0.0;
  if (n == 0) {
    out.NFermion = like.NFermion;
    out.NBoson = like.NBoson;
    out.NWord = like.NWord;
    out.NBitsKey = like.NBitsKey;
    out.QComplex = like.QComplex;
    if (WaveFunctionInit(&out) != 0) {
      std::printf("WaveFunctionInit failed in %s 00", caller);
      return 1;
    }
    *chi = std::move(out);
    return 0;
  }
  const WaveFunctionType& B = K.basis;
  WaveFunctionType shape = B;
  shape.QComplex = imaginary ? 1 : 0;
  if (WaveFunctionInitCopyBasis(&out, shape) != 0) {
    std::printf("WaveFunctionInit failed in %s 00", caller);
    return 1;
  }
  const uint32_t N = B.N;
  if (!K.complex) {
    for (uint32_t m = 0; m < n; ++m) {
      const double* row = K.rows.data() + size_t(m) * N;
      const double cr = c[m].re, ci = c[m].im;
      if (imaginary) {
        for (uint32_t u = 0; u < N; ++u) {
          WaveFunctionRe(out, u + 1) += cr * row[u];
          WaveFunctionIm(out, u + 1) += ci * row[u];
        }
      } else {
        for (uint32_t u = 0; u < N; ++u) WaveFunctionRe(out, u + 1) += cr * row[u];
      }
    }
  } else {
    for (uint32_t m = 0; m < n; ++m) {
      const double* row = K.rows.data() + size_t(m) * 2 * N;
      const double cr = c[m].re, ci = c[m].im;
      for (uint32_t u = 0; u < N; ++u) {
        const double xr = row[2 * size_t(u)], xi = row[2 * size_t(u) + 1];
        WaveFunctionRe(out, u + 1) += cr * xr - ci * xi;
        WaveFunctionIm(out, u + 1) += cr * xi + ci * xr;
      }
    }
  }
  *chi = std::move(out);
  return 0;
}

bool KrylovResolventRange(const KrylovResolventType& K, double relative, double* lo, double* hi) {
  double largest = 0.0;
  for (uint32_t j = 0; j < K.n; ++j) largest = std::max(largest, K.start[j] * K.start[j]);
  bool found = false;
  for (uint32_t j = 0; j < K.n; ++j) {
    if (!(K.start[j] * K.start[j] > relative * largest)) continue;
    if (!found) *lo = *hi = K.values[j];
    *lo = std::min(*lo, K.values[j]);
    *hi = std::max(*hi, K.values[j]);
    found = true;
  }
  return found;
}

bool ResonantSinglePole(double lo, double hi, double scale) {
  // The rounding follows the model's own energies: a floor of 1 took poles at 0.3 and 1 of a
  // model in units of 1e-12 for one pole.
  return ResonantWithinRounding(lo, hi, scale);
}

bool ResonantWithinRounding(double lo, double hi, double scale) {
  const double size = std::max({std::fabs(lo), std::fabs(hi), std::fabs(scale)});
  return !(hi - lo > 1e-10 * size);
}

std::string& ResonantWindowFault() {
  thread_local std::string fault;
  return fault;
}

int CompleteResonantWindow(bool havePoles, double lo, double hi, double scale, bool final, double* Emin, double* Emax,
                           uint32_t* NE, double* Gamma, const char* caller) {
  const char* states = final ? "final states" : "intermediate states";
  const char* state = final ? "final state" : "intermediate state";
  const bool lowUnset = *Emin > kResonantUnsetBound, highUnset = *Emax < -kResonantUnsetBound;
  if (lowUnset || highUnset) {
    const bool span = havePoles && !ResonantSinglePole(lo, hi, scale);
    if (havePoles && lowUnset && highUnset && span) {
      *Emin = 1.1 * lo - 0.1 * hi;
      *Emax = 1.1 * hi - 0.1 * lo;
    } else if (havePoles && lowUnset && !highUnset) {
      *Emin = 1.1 * lo - 0.1 * *Emax;
    } else if (havePoles && highUnset && !lowUnset) {
      *Emax = 1.1 * hi - 0.1 * *Emin;
    } else {
      // No span to scale: around a single pole (or zero) as CreateSpectra does.
      // A pole within rounding of the energy zero (the elastic line, T psi = psi) is at zero: a
      // window of its rounding, 1e-15 wide with a width of 1e-17, would show nothing.
      double p = havePoles ? 0.5 * (lo + hi) : 0.0;
      if (ResonantWithinRounding(std::min(p, 0.0), std::max(p, 0.0), scale)) p = 0.0;
      double low = -1.0, high = 1.0;
      if (p < 0.0) {
        low = 2.125 * p;
        high = -0.125 * p;
      } else if (p > 0.0) {
        low = -0.125 * p;
        high = 2.125 * p;
      }
      if (lowUnset) *Emin = low;
      if (highUnset) *Emax = high;
    }
    VerbosityPrintf(0x2, "Automatically set energy range for %s Emin=%22.15E Emax=%22.15E\n", states, *Emin, *Emax);
  }
  const double width = *Emax - *Emin;
  if (!(width > 0.0) || !std::isfinite(width)) {
    std::printf("Error in %s: the energy window of the %s from Emin = %.15g to Emax = %.15g is empty or reversed\n",
                caller, states, *Emin, *Emax);
    const char* ends = final ? "Emin2 below Emax2" : "Emin1 below Emax1";
    ResonantWindowFault() = korvan::Format(
        "the energy window of the %s from Emin = %.15g to Emax = %.15g (the unset end from the poles) is empty or "
        "reversed; give %s",
        states, *Emin, *Emax, ends);
    return 1;
  }
  if (*Gamma == 0.0 && *NE == 0) {
    *NE = 1000;
    *Gamma = 5.0 * width / 1000.0;
    VerbosityPrintf(0x2, "Automatically set number of energy points (NE=%d) and lifetime (Gamma=%22.15E) for %s\n",
                    int(*NE), *Gamma, state);
  } else if (*NE == 0) {
    // Keep at least one step: a width above five windows would truncate to none.
    const double steps = std::floor(5.0 * width / *Gamma);
    *NE = steps < 1.0 ? 1u : steps > 2147483647.0 ? 2147483647u : uint32_t(steps);
    VerbosityPrintf(0x2, "Automatically set number of energy points (NE=%d) for %s\n", int(*NE), state);
  } else if (*Gamma == 0.0) {
    *Gamma = 5.0 * width / double(*NE);
    VerbosityPrintf(0x2, "Automatically set lifetime (Gamma=%22.15E) for %s\n", *Gamma, state);
  }
  // A finite window near the largest number still gives an infinite lifetime, and every point of
  // the spectra would come out NaN.
  if (!std::isfinite(*Gamma)) {
    std::printf("Error in %s: the energy window of the %s from Emin = %.15g to Emax = %.15g in %u steps gives the "
                "lifetime Gamma = 5 (Emax - Emin) / NE beyond the largest number\n",
                caller, states, *Emin, *Emax, unsigned(*NE));
    ResonantWindowFault() = korvan::Format(
        "the energy window of the %s from Emin = %.15g to Emax = %.15g in %u steps gives the lifetime Gamma = 5 (Emax - "
        "Emin) / NE beyond the largest number; give %s or a narrower window",
        states, *Emin, *Emax, unsigned(*NE), final ? "Gamma2" : "Gamma1");
    return 1;
  }
  return 0;
}

double ResonantNormSquared(const WaveFunctionType& x) {
  if (x.N == 0) return 0.0;
  double n2 = 0.0;
  WaveFunctionCalculateNormSqr(x, &n2);
  return n2;
}

double ResonantStateEnergy(const OperatorType& H, const WaveFunctionType& psi) {
  const double e = PsiHermitianOperatorPsi(H, psi);
  const double n2 = ResonantNormSquared(psi);
  return n2 > 2.220446049250313e-16 ? e / n2 : e;
}

int ResonantApply(const OperatorType& O, const WaveFunctionType& x, WaveFunctionType* out,
                  const DeterminantRestrictionType& R) {
  if (R.N > 0) return OperatorPsiRestricted(O, x, out, R);
  if (O.Restrictions.N > 0) return OperatorPsiRestricted(O, x, out, O.Restrictions);
  return OperatorPsi(O, x, out);
}

KrylovResolventPoints::KrylovResolventPoints(const KrylovResolventType& K, const Complex16* c, uint32_t points,
                                             const WaveFunctionType& like, const char* caller)
    : K_(K), c_(c), points_(points), like_(like), caller_(caller) {
  batch_ = std::max<uint32_t>(points, 1);
  if (!K.regenerated) return;  // KrylovResolventState puts the phase in
  // The vectors made again are those of phi / phase: the phase goes into the coefficients.
  if (K.phase.re != 1.0 || K.phase.im != 0.0) {
    const size_t count = size_t(points) * K.n;
    phased_.resize(count);
    for (size_t k = 0; k < count; ++k) phased_[k] = K.phase * c[k];
    c_ = phased_.data();
  }
  const double share = std::clamp(kRegenerateStateShare * AvailableMemoryBytes(), kRegenerateStateLeast,
                                  kRegenerateStateMost);
  const double perPoint = 16.0 * std::max(1.0, double(K.regenerated->Size()));
  batch_ = uint32_t(std::clamp(std::floor(share / perPoint), 1.0, double(batch_)));
  if (tRegenerateBatch != 0) batch_ = std::min(batch_, tRegenerateBatch);
}

int KrylovResolventPoints::Make(uint32_t first) {
  korvan::lanczos::TwoPassChain& two = *K_.regenerated;
  const uint32_t n = K_.n, N = two.Size();
  const uint32_t count = std::min(batch_, points_ - first);
  const bool complex = two.Complex();
  const size_t parts = complex ? 2 : 1;
  // The states summed from the copies where they lie (see addCopies below), or from every level
  // read back or made again into a ring of functions.
  const bool direct = two.Keeps() && n <= two.KeptCount() && gStatesFromCopies.load(std::memory_order_relaxed);
  std::vector<double> ring;
  std::vector<Complex16> block;
  try {
    states_.assign(size_t(N) * count * 2, 0.0);
    if (!direct) ring.assign(size_t(kRegenerateRing) * N * parts, 0.0);
    block.assign(size_t(kRegenerateRing) * count, Complex16{0.0, 0.0});
  } catch (const std::bad_alloc&) {
    states_.clear();
    count_ = 0;
    std::printf("Error in %s: no memory for the intermediate states of %u grid points on %u determinants\n", caller_,
                unsigned(count), unsigned(N));
    return 1;
  }
  first_ = first;
  count_ = count;
  uint32_t held = 0, from = 0;  // levels in the ring, the first of them
  const size_t plane = size_t(kRegenerateRing) * N;  // the imaginary parts follow the real ones
  // states[u][j] += sum_l block[l][j] level_l[u] for the held levels, where level(l, u, &re, &im)
  // reads held level l's value at element u (from the ring, or from the copies where they lie).
  // With `realLevels` (levels without imaginary parts) each term is block[l][j] times the real
  // level_l[u], both parts at once in one SSE2 register: the general form's products and sums
  // with the zero imaginary part's terms left out, which add nothing (at most a zero's sign).
  const auto addHeld = [&](const auto& level, bool realLevels = false) {
    for (uint32_t l = 0; l < held; ++l)
      for (uint32_t j = 0; j < count; ++j) block[size_t(l) * count + j] = c_[size_t(first + j) * n + from + l];
    const auto chunk = [&](long k) {
      const uint32_t u0 = uint32_t(k) * kRegenerateChunk, u1 = std::min(N, u0 + kRegenerateChunk);
      double qr[kRegenerateRing], qi[kRegenerateRing];
      for (uint32_t u = u0; u < u1; ++u) {
        for (uint32_t l = 0; l < held; ++l) level(l, u, qr + l, qi + l);
        double* out = states_.data() + size_t(u) * count * 2;
        if (realLevels) {
          for (uint32_t j = 0; j < count; ++j) {
            __m128d sum = _mm_loadu_pd(out + 2 * j);
            const Complex16* b = block.data() + j;
            for (uint32_t l = 0; l < held; ++l)
              sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(&b[size_t(l) * count].re), _mm_set1_pd(qr[l])));
            _mm_storeu_pd(out + 2 * j, sum);
          }
          continue;
        }
        for (uint32_t j = 0; j < count; ++j) {
          double sr = out[2 * j], si = out[2 * j + 1];
          const Complex16* b = block.data() + j;
          for (uint32_t l = 0; l < held; ++l) {
            const Complex16 x = b[size_t(l) * count];
            sr += x.re * qr[l] - x.im * qi[l];
            si += x.re * qi[l] + x.im * qr[l];
          }
          out[2 * j] = sr;
          out[2 * j + 1] = si;
        }
      }
    };
    const long chunks = long((N + kRegenerateChunk - 1) / kRegenerateChunk);
    if (!korvan::WorthParallel(double(N) * double(count) * double(held))) {
      for (long k = 0; k < chunks; ++k) chunk(k);
    } else {
      korvan::RunPieces(chunks, chunk);
    }
    from += held;
    held = 0;
  };
  const auto add = [&]() {
    addHeld([&](uint32_t l, uint32_t u, double* re, double* im) {
      *re = ring[size_t(l) * N + u];
      *im = complex ? ring[plane + size_t(l) * N + u] : 0.0;
    });
  };
  const auto visit = [&](uint32_t, const WaveFunctionType& q) -> int {
    const auto page = [&](long p) {
      const uint32_t e0 = std::max<uint32_t>(1, uint32_t(p) * kWaveFunctionPageSize);
      const uint32_t e1 = uint32_t(std::min<uint64_t>(uint64_t(N) + 1, uint64_t(p + 1) * kWaveFunctionPageSize));
      const double* re = q.ValueRe[size_t(p)];
      const double* im = complex ? q.ValueIm[size_t(p)] : nullptr;
      double* dr = ring.data() + size_t(held) * N;
      double* di = complex ? ring.data() + plane + size_t(held) * N : nullptr;
      for (uint32_t e = e0; e < e1; ++e) {
        dr[e - 1] = re[e & kWaveFunctionSlotMask];
        if (complex) di[e - 1] = im[e & kWaveFunctionSlotMask];
      }
    };
    const long pages = long((uint64_t(N) >> kWaveFunctionPageBits) + 1);
    if (!korvan::WorthParallel(double(N))) {
      for (long p = 0; p < pages; ++p) page(p);
    } else {
      korvan::RunPieces(pages, page);
    }
    if (++held == kRegenerateRing) add();
    return 0;
  };
  // From the copies where they lie: the levels in the same groups and each one's values as read
  // back (a real copy's imaginary parts zero), so the same sums in the same order, without the
  // functions and the ring made of every copy on the way.
  const auto addCopies = [&](const auto* store, size_t stride, size_t copyPlane, unsigned planes) {
    const bool imaginary = complex && planes == 2;
    addHeld(
        [&](uint32_t l, uint32_t u, double* re, double* im) {
          const auto* level = store + size_t(from + l) * stride;
          *re = double(level[u + 1]);
          *im = imaginary ? double(level[copyPlane + u + 1]) : 0.0;
        },
        !imaginary);
  };
  const double begin = omp_get_wtime();
  const unsigned before = two.Products();
  if (direct) {
    two.ReadCopies([&](const auto* store, size_t stride, size_t copyPlane, unsigned planes) {
      for (uint32_t l = 0; l < n; ++l)
        if (++held == kRegenerateRing || l + 1 == n) addCopies(store, stride, copyPlane, planes);
    });
  } else {
    if (two.Regenerate(K_.chain, n, visit) != 0) {
      states_.clear();
      count_ = 0;
      std::printf("Error in %s: memory ran out while the Krylov vectors were made again\n", caller_);
      return 1;
    }
    if (held > 0) add();
  }
  ++passes_;
  // The residual of the states, |(z - H) chi - phi| = b |c_(n-1)| with the chain's next b (its
  // last one stands in), relative to |phi|.
  double residual = 0.0;
  for (uint32_t j = 0; j < count && n > 1; ++j) {
    const Complex16 x = c_[size_t(first + j) * n + n - 1];
    residual = std::max(residual, K_.chain.b[n - 1] * std::hypot(x.re, x.im) / K_.chain.b[0]);
  }
  VerbosityPrintf(0x200,
                  "  %s: Krylov vectors %s for grid points %u to %u, %u products, %.3f s; residual of the "
                  "states about %.1e\n",
                  caller_, two.Keeps() ? "read from their copies" : "made again", unsigned(first),
                  unsigned(first + count - 1), two.Products() - before,
                  omp_get_wtime() - begin, residual);
  return 0;
}

int KrylovResolventPoints::State(uint32_t i, WaveFunctionType* chi) {
  const uint32_t n = K_.n;
  if (!K_.regenerated) return KrylovResolventState(K_, c_ + size_t(i) * n, like_, chi, caller_);
  if (i < first_ || i >= first_ + count_) {
    if (Make(i - i % batch_) != 0) return 1;
  }
  const Complex16* c = c_ + size_t(i) * n;
  bool imaginary = K_.complex;
  for (uint32_t m = 0; m < n && !imaginary; ++m) imaginary = c[m].im != 0.0;
  WaveFunctionType shape = K_.regenerated->Basis();
  shape.QComplex = imaginary ? 1 : 0;
  WaveFunctionType out;
  if (WaveFunctionInitCopyBasis(&out, shape) != 0) {
    std::printf("WaveFunctionInit failed in %s 00", caller_);
    return 1;
  }
  const uint32_t N = K_.regenerated->Size(), j = i - first_;
  const double* s = states_.data() + size_t(j) * 2;
  const size_t stride = size_t(count_) * 2;
  // Truncated relative to the state's norm. The basis H keeps closed holds the determinants of
  // other symmetry too, which the initial state (an eigenvector to the accuracy of its solver,
  // 1e-9 to 1e-8 of its norm) and so the state reach with that error only; the final chains the
  // state starts should not follow it (their fixed bases would keep leaving). Intensities change at
  // the square of the cut.
  double norm2 = 0.0;
  for (uint32_t u = 0; u < N; ++u) norm2 += s[u * stride] * s[u * stride] + s[u * stride + 1] * s[u * stride + 1];
  const double cut = std::max(K_.truncate, kRegenerateStateCut);
  const double t = cut * cut * norm2;
  for (uint32_t u = 0; u < N; ++u) {
    const double re = s[u * stride], im = s[u * stride + 1];
    if (!(re * re + im * im > t)) continue;
    WaveFunctionRe(out, u + 1) = re;
    if (imaginary) WaveFunctionIm(out, u + 1) = im;
  }
  *chi = std::move(out);
  return 0;
}
