// The plain and restricted single-vector Lanczos tridiagonalisations: a ring of three vectors,
// no re-orthogonalisation, each new vector truncated at a threshold that grows as the running
// error estimate for the requested broadening falls.
#include <omp.h>

#include <cstdio>
#include <optional>
#include <type_traits>
#include <utility>

#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "solvers/lanczos_fixed_basis.h"
#include "solvers/lanczos_steps.h"
#include "solvers/lanczos_tridiagonalize.h"

namespace {

using korvan::lanczos::ComplexKind;
using korvan::lanczos::RealKind;
using korvan::lanczos::ReportDoubling;
using korvan::lanczos::Threshold;

// H applied to in, into the new function *out; on exhausted memory the threshold is doubled and
// the input truncated harder until the application fits.
template <class Kind, class Apply>
void ApplyWithRetry(const Apply& apply, WaveFunctionType* in, WaveFunctionType* out, double* eps, double err) {
  while (apply(*in, out) != 0) {
    std::printf("Allocation of new memory failed in LanczosTriDiagonalize for the function OperatorPsi\n");
    ReportDoubling(eps);
    if (in->NBlok == 1) AllocFailed();
    Kind::Truncate(in, Threshold(*eps, err));
  }
}

// *target += x source over the union of the bases; on exhausted memory the target (restored by
// the addition) is truncated relative to its own norm and the whole addition repeated.
template <class Kind>
void AddWithRetry(WaveFunctionType* target, const WaveFunctionType& source, double x, const char* text, double* eps,
                  double err) {
  while (Kind::AddUnion(target, source, x, 0.0) != 0) {
    std::printf("%s\n", text);
    ReportDoubling(eps);
    const double n = Kind::Norm(*target);
    if (target->NBlok == 1) AllocFailed();
    Kind::Truncate(target, Threshold(n * *eps, err));
  }
}

// The running error estimate for a width w: each b shrinks it by b^2 / (b^2 + 4 w^2). A zero b
// with zero width ends the chain; the estimate is then 0 rather than 0 / 0.
inline double ErrorFactor(double b, double X) {
  const double b2 = b * b;
  return b2 + X > 0.0 ? b2 / (b2 + X) : 0.0;
}

// The budget of the sparse matrix in the chains of this thread (negative: the default one).
thread_local double tPlainLanczosSparseBudget = -1.0;

// The chain's report lines of the sparse steps and of the time in the products with H.
constexpr uint32_t kPlainLanczosReportMask = 0x200;

// New watches of a chain after it left a fixed basis: a union that keeps failing is given up.
constexpr unsigned kPlainLanczosRewatches = 4;

// Iterations from .. N-1 of the chain on the watch's fixed basis: the steps of the term-by-term
// loop below, with H as the watch's sparse matrix and truncation as zeroing. f holds the ring on
// that basis: q_(from-1) at (from-1) mod 3, H q_(from-1) - b q_(from-2) at from mod 3.
// Returns N when the chain is complete, or the level i whose q_i H would take out of the basis:
// q_i (truncated) and q_(i-1) are then in the ring and the chain goes on term by term with the
// product H q_i. *status: 1 when a product does not fit the basis (it cannot, as the watch made
// both).
uint32_t PlainFixedIterations(const korvan::lanczos::ChainBasisWatch& watch, const OperatorType& H,
                              WaveFunctionType* f, uint32_t from, uint32_t N, double* a, double* b, double eps,
                              double* err, double X, unsigned* products, double* productTime, int* status) {
  using namespace korvan::lanczos;
  *status = 0;
  const bool sizes = (GlobalVerbosity & 0x100) != 0;
  for (uint32_t i = from; i < N; ++i) {
    WaveFunctionType& vi = f[i % 3];
    WaveFunctionType& vim = f[(i - 1) % 3];
    WaveFunctionType& vip = f[(i + 1) % 3];
    b[i] = FixedAddThenNorm(vi, vim, -a[i]);
    FixedScaleThenTruncate(vi, b[i] == 0.0 ? 0.0 : 1.0 / b[i], Threshold(eps, *err));
    if (sizes) VerbosityPrintf(0x100, "%12i ", int(FixedCount(vi)));
    VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                    *err);
    *err *= ErrorFactor(b[i], X);
    if (watch.Leaves(vi)) return i;
    const double begin = omp_get_wtime();
    if (watch.Product(vi, &vip) != 0) {
      *status = 1;
      return i;
    }
    *productTime += omp_get_wtime() - begin;
    ++*products;
    if (sizes) VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(FixedCount(vip)));
    a[i + 1] = FixedOverlapThenAdd(vip, vi, vim, -b[i]);
  }
  return N;
}

// `watched`: the operator whose growing basis may become fixed (null: always term by term);
// `within`: the restriction of the chain's application (null for the plain members).
template <class Kind, class Apply>
int PlainLanczos(const char* start_line, const char* who, const Apply& timedApply, const OperatorType* watched,
                 WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M, double Broadening,
                 const DeterminantRestrictionType* within = nullptr) {
  if (!korvan::lanczos::ChainUsable(M, who)) return 1;
  VerbosityPrintf(0x1, "%s", start_line);
  std::fflush(stdout);
  const uint32_t N = M->N;
  double* a = M->a.data();
  double* b = M->b.data();
  double eps = Epsilon;
  double err = 1.0;
  unsigned products = 0;
  double productTime = 0.0;
  auto apply = [&](const WaveFunctionType& in, WaveFunctionType* out) {
    const double begin = omp_get_wtime();
    const int status = timedApply(in, out);
    productTime += omp_get_wtime() - begin;
    ++products;
    return status;
  };
  constexpr bool kComplex = std::is_same_v<Kind, ComplexKind>;
  // Only chains of at least three levels can have steps left after the basis is known.
  std::optional<korvan::lanczos::ChainBasisWatch> watch;
  if (watched != nullptr && N >= 3) watch.emplace(*watched, kComplex, tPlainLanczosSparseBudget, 3, within);
  if (watch && !watch->Active()) watch.reset();
  WaveFunctionType v[3];
  v[0] = std::move(psi);
  a[0] = 0.0;
  b[0] = Kind::Norm(v[0]);
  Kind::Scale(v[0], b[0] == 0.0 ? 0.0 : 1.0 / b[0]);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[0].N));
  Kind::Truncate(&v[0], eps);
  VerbosityPrintf(0x100, "%12i\n", int(v[0].N));
  ApplyWithRetry<Kind>(apply, &v[0], &v[1], &eps, err);
  if (watch) {
    watch->Observe(v[0]);
    watch->Observe(v[1]);
  }
  double re, im;
  Kind::Overlap(v[1], v[0], &re, &im);
  a[1] = re;
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[1].N));
  const double X = Broadening * (Broadening * 4.0);
  unsigned fixedSteps = 0;
  unsigned rewatches = 0;
  // resume: the first half of iteration i (q_i) was done on the fixed basis.
  bool resume = false;
  for (uint32_t i = 1; i < N; ++i) {
    WaveFunctionType& vi = v[i % 3];
    WaveFunctionType& vim = v[(i - 1) % 3];
    WaveFunctionType& vip = v[(i + 1) % 3];
    if (!resume) {
      AddWithRetry<Kind>(&vi, vim, -a[i],
                         "Allocation of new memory failed in LanczosTriDiagonalize for the function "
                         "RealWaveFunctionAddMultipliedUnionBasis(&(v[vi]),v[vim],-M->a[i])",
                         &eps, err);
      b[i] = Kind::Norm(vi);
      Kind::Scale(vi, b[i] == 0.0 ? 0.0 : 1.0 / b[i]);
      Kind::Truncate(&vi, Threshold(eps, err));
      VerbosityPrintf(0x100, "%12i ", int(vi.N));
      VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i],
                      b[i - 1], err);
      err *= ErrorFactor(b[i], X);
    }
    resume = false;
    ApplyWithRetry<Kind>(apply, &vi, &vip, &eps, err);
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(vip.N));
    Kind::Overlap(vip, vi, &re, &im);
    a[i + 1] = re;
    AddWithRetry<Kind>(&vip, vim, -b[i],
                       "Allocation of new memory failed in LanczosTriDiagonalize for the function "
                       "RealWaveFunctionAddMultipliedUnionBasis(&(v[vip]),v[vim],-M->b[i])",
                       &eps, err);
    WaveFunctionFree(&vim);
    // Every vector of the chain lies in the union of the bases seen so far; once the union stops
    // growing and steps are left, they run on it.
    if (!watch || i + 1 >= N) continue;
    if (!watch->Observe(vip)) {
      if (!watch->Active()) watch.reset();
      continue;
    }
    WaveFunctionType& spare = v[(i + 2) % 3];
    WaveFunctionType qi, ri;
    if (!watch->Place(vi, &qi) || !watch->Place(vip, &ri) || !watch->Zero(&spare)) {
      WaveFunctionFree(&qi);
      WaveFunctionFree(&ri);
      WaveFunctionFree(&spare);
      watch.reset();
      continue;
    }
    VerbosityPrintf(kPlainLanczosReportMask,
                    "  Lanczos steps from %i on a fixed basis of %i determinants, sparse matrix of H with %.0f "
                    "elements (%.1f MB)\n",
                    int(i + 1), int(watch->Basis().N), double(watch->Matrix().NNonZero),
                    double(FixedBasisMatrixBytes(watch->Matrix())) / 1048576.0);
    vi = std::move(qi);
    vip = std::move(ri);
    int status = 0;
    const unsigned before = products;
    const uint32_t left = PlainFixedIterations(*watch, *watched, v, i + 1, N, a, b, eps, &err, X, &products,
                                               &productTime, &status);
    fixedSteps += products - before;
    if (status != 0) {
      std::printf("Error in %s: the sparse matrix of H does not fit the chain's basis\n", who);
      for (WaveFunctionType& w : v) WaveFunctionFree(&w);
      std::fflush(stdout);
      return 1;
    }
    if (left >= N) break;
    // q_left would leave the basis: back to the growing functions, from its product on.
    WaveFunctionType q, qm;
    const bool released = watch->Release(v[left % 3], &q) && watch->Release(v[(left - 1) % 3], &qm);
    for (WaveFunctionType& w : v) WaveFunctionFree(&w);
    if (!released) AllocFailed();
    v[left % 3] = std::move(q);
    v[(left - 1) % 3] = std::move(qm);
    VerbosityPrintf(kPlainLanczosReportMask, "  Lanczos step %i leaves the fixed basis: term by term from there\n",
                    int(left));
    // The union grows on with the chain (within a restriction often by a few determinants at its
    // border): a new watch may find it fixed again a few steps later.
    watch.reset();
    if (++rewatches <= kPlainLanczosRewatches) {
      watch.emplace(*watched, kComplex, tPlainLanczosSparseBudget, 3, within);
      if (!watch->Active()) watch.reset();
    }
    i = left - 1;
    resume = true;
  }
  VerbosityPrintf(0x100, "             | M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n\n", int(N), int(N - 1),
                  a[N], b[N - 1], err);
  if (products > 0)
    VerbosityPrintf(kPlainLanczosReportMask, "  %u products with H (%u with the sparse matrix) in %.6f s, %.3e s each\n",
                    products, fixedSteps, productTime, productTime / products);
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  std::fflush(stdout);
  return 0;
}

// A real start function made complex for a complex or mixed operator; false after the caller's
// line when the imaginary pages cannot be had.
bool ComplexCopy(WaveFunctionType* copy, WaveFunctionType&& psi) {
  if (MakeComplexWaveFunctionFromReal(copy, psi) != 0) return false;
  WaveFunctionFree(&psi);  // the copy now holds the only reference to the shared pages
  return true;
}

int CopyFailure(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  return 1;
}

}  // namespace

double LanczosSparseMatrixBudget() { return tPlainLanczosSparseBudget; }

LanczosSparseMatrixBudgetScope::LanczosSparseMatrixBudgetScope(double bytes) : saved_(tPlainLanczosSparseBudget) {
  tPlainLanczosSparseBudget = bytes;
}

LanczosSparseMatrixBudgetScope::~LanczosSparseMatrixBudgetScope() { tPlainLanczosSparseBudget = saved_; }

// ---- plain members --------------------------------------------------------------------------

int LanczosTriDiagonalizeRR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRR(H, in, out); };
  return PlainLanczos<RealKind>("Start of LanczosTriDiagonalizeRR\n", "LanczosTriDiagonalizeRR", apply, &H,
                                std::move(psi), Epsilon, M, Broadening);
}
int LanczosTriDiagonalizeRC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRC(H, in, out); };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRC\n", "LanczosTriDiagonalizeRC", apply, &H,
                                   std::move(psi), Epsilon, M, Broadening);
}
int LanczosTriDiagonalizeCC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiCC(H, in, out); };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeCC\n", "LanczosTriDiagonalizeCC", apply, &H,
                                   std::move(psi), Epsilon, M, Broadening);
}
int LanczosTriDiagonalizeMC(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiMC(H, in, out); };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeMC\n", "LanczosTriDiagonalizeMC", apply, &H,
                                   std::move(psi), Epsilon, M, Broadening);
}

int LanczosTriDiagonalizeCR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeCR called with a real wave-function and a complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeCC(H, std::move(copy), Epsilon, M, Broadening);
  return 0;
}
int LanczosTriDiagonalizeMR(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                            double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeMR called with a real wave-function and a mixed complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeMC(H, std::move(copy), Epsilon, M, Broadening);
  return 0;
}

// ---- restricted members ---------------------------------------------------------------------

int LanczosTriDiagonalizeRestrictedRR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedRR")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedRR(H, in, out, R);
  };
  return PlainLanczos<RealKind>("Start of LanczosTriDiagonalizeRestrictedRR\n", "LanczosTriDiagonalizeRestrictedRR",
                                apply, &H, std::move(psi), Epsilon, M, Broadening, &R);
}
int LanczosTriDiagonalizeRestrictedRC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedRC")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedRC(H, in, out, R);
  };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRestrictedRC\n",
                                   "LanczosTriDiagonalizeRestrictedRC", apply, &H, std::move(psi), Epsilon, M,
                                   Broadening, &R);
}
int LanczosTriDiagonalizeRestrictedCC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedCC")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedCC(H, in, out, R);
  };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRestrictedCC\n",
                                   "LanczosTriDiagonalizeRestrictedCC", apply, &H, std::move(psi), Epsilon, M,
                                   Broadening, &R);
}
int LanczosTriDiagonalizeRestrictedMC(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  if (!korvan::lanczos::RestrictionFits(H, R, "LanczosTriDiagonalizeRestrictedMC")) return 1;
  auto apply = [&H, &R](const WaveFunctionType& in, WaveFunctionType* out) {
    return OperatorPsiRestrictedMC(H, in, out, R);
  };
  return PlainLanczos<ComplexKind>("Start of LanczosTriDiagonalizeRestrictedMC\n",
                                   "LanczosTriDiagonalizeRestrictedMC", apply, &H, std::move(psi), Epsilon, M,
                                   Broadening, &R);
}

int LanczosTriDiagonalizeRestrictedCR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeRestrictedCR called with a real wave-function and a complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeRestrictedCC(H, std::move(copy), R, Epsilon, M, Broadening);
  return 0;
}
int LanczosTriDiagonalizeRestrictedMR(const OperatorType& H, WaveFunctionType psi,
                                      const DeterminantRestrictionType& R, double Epsilon, TriDiagonalMatrixType* M,
                                      double Broadening) {
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi)))
    return CopyFailure(
        "LanczosTriDiagonalizeRestrictedMR called with a real wave-function and a mixed complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizeRestrictedMC(H, std::move(copy), R, Epsilon, M, Broadening);
  return 0;
}

// ---- dispatchers ------------------------------------------------------------------------------

int LanczosTriDiagonalizeRestricted(const OperatorType& H, WaveFunctionType psi, const DeterminantRestrictionType& R,
                                    double Epsilon, TriDiagonalMatrixType* M, double Broadening) {
  if (psi.QComplex != 0) {
    if (H.QComplex == 0) return LanczosTriDiagonalizeRestrictedRC(H, std::move(psi), R, Epsilon, M, Broadening);
    if (H.QComplex == 1) return LanczosTriDiagonalizeRestrictedCC(H, std::move(psi), R, Epsilon, M, Broadening);
    return LanczosTriDiagonalizeRestrictedMC(H, std::move(psi), R, Epsilon, M, Broadening);
  }
  if (H.QComplex == 0) return LanczosTriDiagonalizeRestrictedRR(H, std::move(psi), R, Epsilon, M, Broadening);
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi))) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n");
    return 1;
  }
  if (H.QComplex == 1) return LanczosTriDiagonalizeRestrictedCC(H, std::move(copy), R, Epsilon, M, Broadening);
  return LanczosTriDiagonalizeRestrictedMC(H, std::move(copy), R, Epsilon, M, Broadening);
}

int LanczosTriDiagonalize(const OperatorType& H, WaveFunctionType psi, double Epsilon, TriDiagonalMatrixType* M,
                          double Broadening) {
  if (H.Restrictions.N > 0) {
    if (psi.QComplex != 0) {
      ComplexWaveFunctionRestrict(&psi, H.Restrictions);
    } else {
      RealWaveFunctionRestrict(&psi, H.Restrictions);
    }
    return LanczosTriDiagonalizeRestricted(H, std::move(psi), H.Restrictions, Epsilon, M, Broadening);
  }
  if (psi.QComplex != 0) {
    if (H.QComplex == 0) return LanczosTriDiagonalizeRC(H, std::move(psi), Epsilon, M, Broadening);
    if (H.QComplex == 1) return LanczosTriDiagonalizeCC(H, std::move(psi), Epsilon, M, Broadening);
    return LanczosTriDiagonalizeMC(H, std::move(psi), Epsilon, M, Broadening);
  }
  if (H.QComplex == 0) return LanczosTriDiagonalizeRR(H, std::move(psi), Epsilon, M, Broadening);
  WaveFunctionType copy;
  if (!ComplexCopy(&copy, std::move(psi))) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n");
    return 1;
  }
  if (H.QComplex == 1) return LanczosTriDiagonalizeCC(H, std::move(copy), Epsilon, M, Broadening);
  return LanczosTriDiagonalizeMC(H, std::move(copy), Epsilon, M, Broadening);
}
