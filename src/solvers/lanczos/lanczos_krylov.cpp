// The Krylov and restricted Krylov Lanczos tridiagonalisations: every Lanczos vector is kept,
// orthogonalised against all earlier ones in two full passes, tested for linear dependence and
// handed back to the caller as an orthonormal basis of the Krylov space.
//
// Once the union of the bases of the kept vectors stops growing (and steps are left), the chain
// goes on on that one basis: every kept vector becomes a coefficient array on it, H its sparse
// matrix (within the chain's restriction), the orthogonalisation plain sweeps over the arrays.
// A vector from which H would lead out of the union sends the chain back to the term-by-term
// steps; at the end the vectors are handed back on bases of their own, as the term-by-term steps
// leave them.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/parallel_work.h"
#include "host/progress.h"
#include "host/piece_pool.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_steps.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "solvers/lanczos/step_memory.h"

namespace {

using korvan::lanczos::ComplexKind;
using korvan::lanczos::kTinyNorm;
using korvan::lanczos::RealKind;
using korvan::lanczos::ReportDoubling;
using korvan::lanczos::Threshold;

// What distinguishes the members besides their kernels.
struct KrylovTexts {
  const char* start;         // start line, mask 0x1
  const char* apply_failed;  // after a failed operator application
  double start_norm_floor;   // a start norm below this counts as zero
};

// Coarser truncation of every kept vector larger than one page, after exhausted memory; false
// when none of them could give anything back.
template <class Kind>
bool TruncateKept(WaveFunctionType* basis, uint32_t count, double eps, double err) {
  bool truncated = false;
  for (uint32_t k = 0; k < count; ++k) {
    if (basis[k].NBlok > 1) {
      Kind::Truncate(&basis[k], Threshold(eps, err));
      truncated = true;
    }
  }
  return truncated;
}

template <class Kind, class Apply>
void ApplyWithRetry(const Apply& apply, const KrylovTexts& texts, WaveFunctionType* basis, uint32_t i, double* eps,
                    double err) {
  while (apply(basis[i - 1], &basis[i]) != 0) {
    std::printf("%s\n", texts.apply_failed);
    ReportDoubling(eps);
    if (!TruncateKept<Kind>(basis, i, *eps, err)) AllocFailed();
  }
}

// basis[i] += (re + i im) basis[j] over the union of the bases, truncating on exhausted memory.
template <class Kind>
void AddWithRetry(WaveFunctionType* basis, uint32_t i, uint32_t j, double re, double im, double* eps, double err) {
  while (Kind::AddUnion(&basis[i], basis[j], re, im) != 0) {
    std::printf(
        "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRR for the function "
        "RealWaveFunctionAddMultipliedUnionBasis(&(PsiBasis[i]),PsiBasis[j],-dot)\n");
    ReportDoubling(eps);
    bool truncated = false;
    if (basis[i].NBlok > 1) {
      const double n = Kind::Norm(basis[i]);
      Kind::Truncate(&basis[i], Threshold(n * *eps, err));
      truncated = true;
    }
    if (TruncateKept<Kind>(basis, i, *eps, err)) truncated = true;
    if (!truncated) AllocFailed();
  }
}

// The chain's report lines of the sparse steps and of the time in the products with H.
constexpr uint32_t kKrylovReportMask = 0x200;

// New watches of a chain after it left a fixed basis: a union that keeps failing is given up.
constexpr unsigned kKrylovRewatches = 4;

// The kept vectors v[0 .. count-1] moved onto the watch's basis; false (v unchanged) when memory
// runs out.
bool KrylovPlaceKept(const korvan::lanczos::ChainBasisWatch& watch, WaveFunctionType* v, uint32_t count) {
  std::vector<WaveFunctionType> placed(count);
  for (uint32_t k = 0; k < count; ++k) {
    if (!watch.Place(v[k], &placed[k])) {
      for (WaveFunctionType& w : placed) WaveFunctionFree(&w);
      return false;
    }
  }
  for (uint32_t k = 0; k < count; ++k) {
    WaveFunctionFree(&v[k]);
    v[k] = std::move(placed[k]);
  }
  return true;
}

// The kept vectors on the watch's basis back on bases of their own (their elements that are not
// zero), a vector per piece of the pool; false (v unchanged) when memory runs out.
bool KrylovReleaseKept(const korvan::lanczos::ChainBasisWatch& watch, WaveFunctionType* v, uint32_t count) {
  std::vector<WaveFunctionType> released(count);
  std::atomic<int> failed{0};
  const bool parallel = count > 1 && korvan::WorthParallel(double(count) * double(watch.Basis().N));
  const auto one = [&](long k) {
    if (!watch.Release(v[k], &released[size_t(k)])) failed.store(1, std::memory_order_relaxed);
  };
  if (parallel) {
    korvan::RunPieces(long(count), one);
  } else {
    for (long k = 0; k < long(count); ++k) one(k);
  }
  if (failed.load() != 0) {
    for (WaveFunctionType& w : released) WaveFunctionFree(&w);
    return false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    WaveFunctionFree(&v[k]);
    v[k] = std::move(released[k]);
  }
  return true;
}

// Step i of the chain on the watch's basis: the steps of the term-by-term loop with H as the
// sparse matrix and truncation as zeroing. The two passes of the orthogonalisation are classical
// Gram-Schmidt (twice is as good as modified Gram-Schmidt twice), so that a step costs a fixed
// handful of sweeps, each one parallel region, however many vectors are kept: every region is a
// meeting of the team, which on a loaded machine waits for the thread that is not running. False
// when memory runs out (v[i] then empty).
bool KrylovFixedStep(const korvan::lanczos::ChainBasisWatch& watch, WaveFunctionType* v, uint32_t i, double* a,
                     double* b, double eps, double* err, double* productTime) {
  using namespace korvan::lanczos;
  if (!watch.Zero(&v[i])) return false;
  const double begin = omp_get_wtime();
  if (watch.Product(v[i - 1], &v[i]) != 0) {
    WaveFunctionFree(&v[i]);
    return false;
  }
  *productTime += omp_get_wtime() - begin;
  const bool sizes = (GlobalVerbosity & 0x100) != 0;
  std::vector<double> cre(i), cim(i), dre(i), dim(i);
  FixedOverlaps(v, i, v[i], cre.data(), cim.data());
  a[i] = cre[i - 1];
  FixedSubtractThenOverlaps(v, i, v[i], cre.data(), cim.data(), dre.data(), dim.data());
  b[i] = FixedSubtractThenNorm(v, i, v[i], dre.data(), dim.data());
  const double errBefore = *err;
  const auto errAfter = [&](double bi) {
    return errBefore * bi * bi / (bi * bi + 2.220446049250313e-16 * a[i] * a[i] + 2.2250738585072014e-308);
  };
  *err = errAfter(b[i]);
  // The truncation goes with the scaling unless the size before it is reported.
  FixedScaleThenOverlaps(v, i, v[i], b[i] < kTinyNorm ? 0.0 : 1.0 / b[i], !sizes, Threshold(eps, *err), cre.data(),
                         cim.data());
  double W = 0.0;
  for (uint32_t j = i; j-- > 0;) W += cre[j] * cre[j] + cim[j] * cim[j];
  if (W > kKrylovDependenceTolerance) {
    FixedScale(v[i], 0.0);
    b[i] = 0.0;
    *err = errAfter(0.0);
  }
  if (sizes) {
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(FixedCount(v[i])));
    FixedTruncate(v[i], Threshold(eps, *err));
    VerbosityPrintf(0x100, "%12i ", int(FixedCount(v[i])));
  }
  VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                  *err);
  return true;
}

// watched: the operator whose matrix may replace the application once the basis is fixed (null:
// always term by term); within: the restriction of the application (null: none).
template <class Kind, class Apply, class Expectation>
int KrylovLanczos(const KrylovTexts& texts, const char* who, const Apply& apply, const Expectation& expectation,
                  const OperatorType* watched, const DeterminantRestrictionType* within, WaveFunctionType psi,
                  double Epsilon, TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis) {
  if (!korvan::lanczos::ChainUsable(M, who)) return 1;
  if (PsiBasis == nullptr) {
    std::printf("Error in %s: no array for the Krylov basis\n", who);
    return 1;
  }
  VerbosityPrintf(0x1, "%s", texts.start);
  std::fflush(stdout);
  const korvan::progress::Scope chainProgress("Lanczos");
  const uint32_t N = M->N;
  double* a = M->a.data();
  double* b = M->b.data();
  double eps = Epsilon;
  double err = 1.0;
  WaveFunctionType* v = PsiBasis;
  v[0] = std::move(psi);
  a[0] = 0.0;
  b[0] = Kind::Norm(v[0]);
  Kind::Scale(v[0], b[0] < texts.start_norm_floor ? 0.0 : 1.0 / b[0]);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[0].N));
  Kind::Truncate(&v[0], eps);
  VerbosityPrintf(0x100, "%12i ", int(v[0].N));
  VerbosityPrintf(0x100, "| M.a[  0]         : %12.5E\n", a[0]);
  unsigned products = 0, fixedProducts = 0;
  double productTime = 0.0;
  auto timedApply = [&](const WaveFunctionType& in, WaveFunctionType* out) {
    const double begin = omp_get_wtime();
    const int status = apply(in, out);
    productTime += omp_get_wtime() - begin;
    ++products;
    return status;
  };
  // Every kept vector is one coefficient array on the union, and one more for the last product.
  constexpr bool kComplex = std::is_same_v<Kind, ComplexKind>;
  std::optional<korvan::lanczos::ChainBasisWatch> watch;
  if (watched != nullptr && N >= 3) watch.emplace(*watched, kComplex, LanczosSparseMatrixBudget(), N + 1, within);
  if (watch && !watch->Active()) watch.reset();
  bool fixed = false;  // the kept vectors lie on the watch's basis
  // Where the space H keeps (within the restriction, if any) can be counted, the chain runs on that
  // space from its first step instead of growing into it level by level.
  if (watch && b[0] != 0.0 &&
      watch->StartOnSpace(v[0], N, true, korvan::lanczos::UnrestrictedChainsSpaceFrom())) {
    if (KrylovPlaceKept(*watch, v, 1)) {
      fixed = true;
      VerbosityPrintf(kKrylovReportMask,
                      "  Lanczos chain on the space %s, where its start reaches: %i "
                      "determinants of %i counted\n",
                      within != nullptr ? "its restriction allows" : "its operator keeps", int(watch->Basis().N),
                      int(watch->SpaceCount()));
      if (watch->MatrixFree())
        VerbosityPrintf(kKrylovReportMask,
                        "  Lanczos steps from 1 on a fixed basis of %i determinants, products with H without a "
                        "stored matrix (its terms and slot tables %.1f MB)\n",
                        int(watch->Basis().N), watch->MatrixFreeBytes() / 1048576.0);
      else
        VerbosityPrintf(kKrylovReportMask,
                        "  Lanczos steps from 1 on a fixed basis of %i determinants, sparse matrix of H with %.0f "
                        "elements (%.1f MB)\n",
                        int(watch->Basis().N), double(watch->Matrix().NNonZero),
                        double(FixedBasisMatrixBytes(watch->Matrix())) / 1048576.0);
    } else {
      watch.reset();
    }
  }
  if (watch && !fixed) watch->Observe(v[0]);
  unsigned rewatches = 0;
  double growth = 1.0;
  // A b exactly 0 (a zero or dropped vector) ends the Krylov space: every later vector is empty
  // and every later a and b 0, as the remaining steps would make them (products of an empty
  // function, overlaps of it with all kept vectors: NTri^2 / 2 of them). The chain writes them at
  // once, except where the steps are printed (0x100). The later vectors are handles of v[i]'s own
  // empty pages: a copy of each held its own table of chain heads and pages (270 KB), 0.8 GB for
  // an NTri of 3000 on a space of one determinant. Callers read them, or free them.
  bool ended = false;
  const auto end = [&](uint32_t i) {
    for (uint32_t k = i + 1; k <= N; ++k) a[k] = 0.0;
    for (uint32_t k = i + 1; k < N; ++k) b[k] = 0.0;
    for (uint32_t k = i + 1; k < N; ++k) v[k] = v[i];
    ended = true;
  };
  const bool printsSteps = (GlobalVerbosity & 0x100) != 0;
  for (uint32_t i = 1; i < N; ++i) {
    korvan::progress::Step(i, N);
    korvan::progress::Basis(v[i - 1].N);
    if (fixed && watch->Leaves(v[i - 1])) {
      VerbosityPrintf(kKrylovReportMask, "  Lanczos step %i leaves the fixed basis: term by term from there\n",
                      int(i - 1));
      if (!KrylovReleaseKept(*watch, v, i)) AllocFailed();
      fixed = false;
      // The union grows on with the chain: a new watch of the kept vectors may find it fixed
      // again a few steps later.
      watch.reset();
      if (++rewatches <= kKrylovRewatches) {
        watch.emplace(*watched, kComplex, LanczosSparseMatrixBudget(), N + 1, within);
        for (uint32_t k = 0; k < i && watch->Active(); ++k) watch->Observe(v[k]);
        if (!watch->Active()) watch.reset();
      }
    }
    if (fixed) {
      if (!KrylovFixedStep(*watch, v, i, a, b, eps, &err, &productTime)) {
        // Memory ran out on the fixed basis: back to the term-by-term steps, which truncate.
        if (!KrylovReleaseKept(*watch, v, i)) AllocFailed();
        watch.reset();
        fixed = false;
        --i;
        continue;
      }
      ++products;
      ++fixedProducts;
      if (b[i] == 0.0 && !printsSteps) {
        if (!KrylovReleaseKept(*watch, v, i + 1)) AllocFailed();
        watch.reset();
        fixed = false;
        end(i);
        break;
      }
      continue;
    }
    // A growing product that cannot fit is refused before it starts (the caller frees the kept
    // vectors); the size of the last one tells how much the next grows.
    if (!korvan::lanczos::StepFitsMemory(
            who, "the product with H of level", i - 1,
            korvan::lanczos::GrowingProductBytes(double(v[i - 1].N), growth, v[i - 1].NWord, v[i - 1].NBitsKey,
                                                  kComplex)))
      return 1;
    ApplyWithRetry<Kind>(timedApply, texts, v, i, &eps, err);
    growth = double(v[i].N) / double(std::max(1u, v[i - 1].N));
    // Every kept vector lies in the union of the bases seen so far (the product's before its
    // orthogonalisation and truncation); once the union stops growing and steps are left, they
    // run on it.
    bool settled = false;
    if (watch && i + 1 < N) {
      settled = watch->Observe(v[i]);
      if (!settled && !watch->Active()) watch.reset();
    }
    double re, im;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t j = i; j-- > 0;) {
        Kind::Overlap(v[j], v[i], &re, &im);
        if (pass == 0 && j == i - 1) a[i] = re;
        AddWithRetry<Kind>(v, i, j, -re, -im, &eps, err);
      }
    }
    b[i] = Kind::Norm(v[i]);
    Kind::Scale(v[i], b[i] < kTinyNorm ? 0.0 : 1.0 / b[i]);
    // A vector still pointing into the span of the earlier ones after two passes is rounding
    // noise of an exhausted Krylov space: dropped, and the chain ends at it.
    double W = 0.0;
    for (uint32_t j = i; j-- > 0;) {
      Kind::Overlap(v[j], v[i], &re, &im);
      W += re * re + im * im;
      if (W > kKrylovDependenceTolerance) {
        Kind::Scale(v[i], 0.0);
        b[i] = 0.0;
        break;
      }
    }
    err *= b[i] * b[i] / (b[i] * b[i] + 2.220446049250313e-16 * a[i] * a[i] + 2.2250738585072014e-308);
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[i].N));
    Kind::Truncate(&v[i], Threshold(eps, err));
    VerbosityPrintf(0x100, "%12i ", int(v[i].N));
    VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                    err);
    if (b[i] == 0.0 && !printsSteps && v[i].N == 0) {
      end(i);
      break;
    }
    if (!settled) continue;
    if (!KrylovPlaceKept(*watch, v, i + 1)) {
      watch.reset();
      continue;
    }
    fixed = true;
    VerbosityPrintf(kKrylovReportMask,
                    "  Lanczos steps from %i on a fixed basis of %i determinants, sparse matrix of H with %.0f "
                    "elements (%.1f MB)\n",
                    int(i + 1), int(watch->Basis().N), double(watch->Matrix().NNonZero),
                    double(FixedBasisMatrixBytes(watch->Matrix())) / 1048576.0);
  }
  bool last = ended;  // a[N] from the sparse matrix, or 0 of an ended chain
  if (fixed) {
    last = watch->Expectation(v[N - 1], &a[N]);
    if (!KrylovReleaseKept(*watch, v, N)) AllocFailed();
  }
  if (!last) a[N] = expectation(v[N - 1]);
  if (products > 0)
    VerbosityPrintf(kKrylovReportMask, "  %u products with H (%u with the sparse matrix) in %.6f s, %.3e s each\n",
                    products, fixedProducts, productTime, productTime / products);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[N - 1].N));
  VerbosityPrintf(0x100, "             | M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n\n", int(N), int(N - 1),
                  a[N], b[N - 1], err);
  std::fflush(stdout);
  return 0;
}

constexpr double kRealStartFloor = 2.2250738585072014e-305;

template <class Kind, class Apply, class Expectation>
int RunKrylov(const char* start, const char* apply_failed, double floor, const char* who, const Apply& apply,
              const Expectation& expectation, const OperatorType& H, const DeterminantRestrictionType* within,
              WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis) {
  const KrylovTexts texts{start, apply_failed, floor};
  return KrylovLanczos<Kind>(texts, who, apply, expectation, &H, within, std::move(psi), Epsilon, M, PsiBasis);
}

// Chooses the member by the start function's kind, then by the operator's; a real start function
// meets a complex or mixed operator as a complex copy.
template <class Members>
int Dispatch(const OperatorType& H, WaveFunctionType psi, const Members& run) {
  if (psi.QComplex != 0) {
    if (H.QComplex == 0) return run.RC(std::move(psi));
    if (H.QComplex == 1) return run.CC(std::move(psi));
    return run.MC(std::move(psi));
  }
  if (H.QComplex == 0) return run.RR(std::move(psi));
  WaveFunctionType copy;
  if (MakeComplexWaveFunctionFromReal(&copy, psi) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalizeKrylov\n");
    return 1;
  }
  WaveFunctionFree(&psi);
  if (H.QComplex == 1) return run.CC(std::move(copy));
  return run.MC(std::move(copy));
}

double ExpectationRHR(const OperatorType& H, const WaveFunctionType& v) {
  double e = 0.0;
  PsiOperatorPsiRHR(H, v, &e);
  return e;
}
double ExpectationRHC(const OperatorType& H, const WaveFunctionType& v) {
  double e = 0.0;
  PsiOperatorPsiRHC(H, v, &e);
  return e;
}
double ExpectationCHC(const OperatorType& H, const WaveFunctionType& v) {
  double e = 0.0;
  PsiOperatorPsiCHC(H, v, &e);
  return e;
}
double ExpectationMHC(const OperatorType& H, const WaveFunctionType& v) {
  double e = 0.0;
  PsiOperatorPsiMHC(H, v, &e);
  return e;
}

}  // namespace

// ---- Krylov members ---------------------------------------------------------------------------

#define KORVAN_KRYLOV_MEMBER(XY, KIND, APPLY, EXPECT, FLOOR, FAILED)                                          \
  int LanczosTriDiagonalizeKrylov##XY(const OperatorType& H, WaveFunctionType psi, double Epsilon,            \
                                      TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis) {                 \
    auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return APPLY(H, in, out); };       \
    auto expectation = [&H](const WaveFunctionType& w) { return EXPECT(H, w); };                              \
    return RunKrylov<KIND>("Start of LanczosTriDiagonalizeKrylov" #XY "\n", FAILED, FLOOR,                    \
                           "LanczosTriDiagonalizeKrylov" #XY, apply, expectation, H, nullptr, std::move(psi), \
                           Epsilon, M, PsiBasis);                                                             \
  }

KORVAN_KRYLOV_MEMBER(RR, RealKind, OperatorPsiRR, ExpectationRHR, kRealStartFloor,
                     "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRR for the function OperatorPsi")
KORVAN_KRYLOV_MEMBER(RC, ComplexKind, OperatorPsiRC, ExpectationRHC, kTinyNorm,
                     "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRC for the function OperatorPsi")
KORVAN_KRYLOV_MEMBER(CC, ComplexKind, OperatorPsiCC, ExpectationCHC, kTinyNorm,
                     "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRC for the function OperatorPsi")
KORVAN_KRYLOV_MEMBER(MC, ComplexKind, OperatorPsiMC, ExpectationMHC, kTinyNorm,
                     "Allocation of new memory failed in LanczosTriDiagonalizeKrylovMC for the function OperatorPsi")
#undef KORVAN_KRYLOV_MEMBER

// ---- restricted Krylov members ------------------------------------------------------------------

#define KORVAN_KRYLOV_RESTRICTED_MEMBER(XY, KIND, APPLY, EXPECT, FAILED)                                      \
  int LanczosTriDiagonalizeKrylovRestricted##XY(const OperatorType& H, WaveFunctionType psi,                  \
                                                const DeterminantRestrictionType& R, double Epsilon,          \
                                                TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis) {       \
    if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeKrylovRestricted" #XY)) return 1;       \
    auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) { return APPLY(H, in, out, R); }; \
    auto expectation = [&H](const WaveFunctionType& w) { return EXPECT(H, w); };                              \
    return RunKrylov<KIND>("Start of LanczosTriDiagonalizeKrylovRestricted" #XY "\n", FAILED, kTinyNorm,      \
                           "LanczosTriDiagonalizeKrylovRestricted" #XY, apply, expectation, H, &R,            \
                           std::move(psi), Epsilon, M, PsiBasis);                                             \
  }

KORVAN_KRYLOV_RESTRICTED_MEMBER(RR, RealKind, OperatorPsiRestrictedRR, ExpectationRHR,
                                "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRR for the function "
                                "OperatorPsi")
KORVAN_KRYLOV_RESTRICTED_MEMBER(RC, ComplexKind, OperatorPsiRestrictedRC, ExpectationRHC,
                                "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRC for the function "
                                "OperatorPsi")
KORVAN_KRYLOV_RESTRICTED_MEMBER(CC, ComplexKind, OperatorPsiRestrictedCC, ExpectationCHC,
                                "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRC for the function "
                                "OperatorPsi")
KORVAN_KRYLOV_RESTRICTED_MEMBER(MC, ComplexKind, OperatorPsiRestrictedMC, ExpectationMHC,
                                "Allocation of new memory failed in LanczosTriDiagonalizeKrylovMC for the function "
                                "OperatorPsi")
#undef KORVAN_KRYLOV_RESTRICTED_MEMBER

// ---- dispatchers ------------------------------------------------------------------------------

namespace {

struct KrylovMembers {
  const OperatorType& H;
  double Epsilon;
  TriDiagonalMatrixType* M;
  WaveFunctionType* PsiBasis;
  int RR(WaveFunctionType psi) const { return LanczosTriDiagonalizeKrylovRR(H, std::move(psi), Epsilon, M, PsiBasis); }
  int RC(WaveFunctionType psi) const { return LanczosTriDiagonalizeKrylovRC(H, std::move(psi), Epsilon, M, PsiBasis); }
  int CC(WaveFunctionType psi) const { return LanczosTriDiagonalizeKrylovCC(H, std::move(psi), Epsilon, M, PsiBasis); }
  int MC(WaveFunctionType psi) const { return LanczosTriDiagonalizeKrylovMC(H, std::move(psi), Epsilon, M, PsiBasis); }
};

struct KrylovRestrictedMembers {
  const OperatorType& H;
  const DeterminantRestrictionType& R;
  double Epsilon;
  TriDiagonalMatrixType* M;
  WaveFunctionType* PsiBasis;
  int RR(WaveFunctionType psi) const {
    return LanczosTriDiagonalizeKrylovRestrictedRR(H, std::move(psi), R, Epsilon, M, PsiBasis);
  }
  int RC(WaveFunctionType psi) const {
    return LanczosTriDiagonalizeKrylovRestrictedRC(H, std::move(psi), R, Epsilon, M, PsiBasis);
  }
  int CC(WaveFunctionType psi) const {
    return LanczosTriDiagonalizeKrylovRestrictedCC(H, std::move(psi), R, Epsilon, M, PsiBasis);
  }
  int MC(WaveFunctionType psi) const {
    return LanczosTriDiagonalizeKrylovRestrictedMC(H, std::move(psi), R, Epsilon, M, PsiBasis);
  }
};

}  // namespace

int LanczosTriDiagonalizeKrylov(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                                WaveFunctionType* PsiBasis) {
  return Dispatch(H, std::move(psi), KrylovMembers{H, Epsilon, M, PsiBasis});
}

int LanczosTriDiagonalizeKrylovRestricted(const OperatorType& H, WaveFunctionType psi,
                                          const DeterminantRestrictionType& R, double Epsilon,
                                          TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis) {
  return Dispatch(H, std::move(psi), KrylovRestrictedMembers{H, R, Epsilon, M, PsiBasis});
}
