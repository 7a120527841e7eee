// The non-orthogonal Krylov Lanczos: the plain three-term recursion over a kept array of vectors,
// each failed step retried after shrinking the one vector it names.
#include "programs/tridiagonalisation/krylov_nonortho.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "manybody/apply/operator_apply.h"
#include "solvers/lanczos/lanczos_steps.h"

namespace {

using korvan::lanczos::RealKind;
using korvan::lanczos::ReportDoubling;
using korvan::lanczos::Threshold;

// target = O source; on exhausted memory the source is truncated at eps / err (recoveries 1, 3).
void NonOrthoApply(const OperatorType& O, WaveFunctionType* source, WaveFunctionType* target, const char* text,
                   double* eps, double err) {
  // Shrinking the source shrinks the product too. eps comes by pointer, so a threshold raised here
  // stays in force for every later step of the recursion.
  while (OperatorPsiRR(O, *source, target) != 0) {
    std::printf("%s\n", text);
    ReportDoubling(eps);
    // A single block leaves nothing to cut, so the retries end here.
    if (source->NBlok == 1) AllocFailed();
    RealKind::Truncate(source, Threshold(*eps, err));
  }
}

// target += x source; on exhausted memory the target is truncated at its norm times eps / err
// (recoveries 2, 4).
void NonOrthoSubtract(WaveFunctionType* target, const WaveFunctionType& source, double x, const char* text,
                      double* eps, double err) {
  while (RealKind::AddUnion(target, source, x, 0.0) != 0) {
    std::printf("%s\n", text);
    ReportDoubling(eps);
    // The target is not normalised at this point, so the cut is scaled by its norm; NonOrthoApply
    // works on a normalised source and uses eps directly. The source is const here, which leaves
    // the target as the vector to shrink.
    const double n = RealKind::Norm(*target);
    if (target->NBlok == 1) AllocFailed();
    RealKind::Truncate(target, Threshold(n * *eps, err));
  }
}

// With X = 4 Gamma^2, b = 2 and Gamma = 1 give 4 / (4 + 4) = 0.5. Gamma = 0 gives 1 for any
// ordinary nonzero b, so err stays as it is. The test avoids 0 / 0 when both terms vanish.
inline double NonOrthoErrorFactor(double b, double X) {
  const double b2 = b * b;
  return b2 + X > 0.0 ? b2 / (b2 + X) : 0.0;
}

}  // namespace

// Fills b[0] with the norm of psi, b[1] .. b[N-1] with the later norms and a[1] .. a[N] with the
// diagonal elements; a[0] is set to 0. The function owns psi and frees it on the early returns.
int LanczosTriDiagonalizeKrylovRRNonOrtho(const OperatorType& O, WaveFunctionType psi, double Epsilon,
                                          TriDiagonalMatrixType* M, WaveFunctionType* PsiBasis, double Gamma) {
  if (!korvan::lanczos::ChainUsable(M, "LanczosTriDiagonalizeKrylovRRNonOrtho")) {
    WaveFunctionFree(&psi);
    return 1;
  }
  VerbosityPrintf(0x1, "Start of LanczosTriDiagonalizeKrylovNonOrthoRR\n");
  std::fflush(stdout);
  const uint32_t N = M->N;
  std::vector<WaveFunctionType> v;
  try {
    // One vector more than the chain has sites: the last, v[N], is needed to obtain a[N].
    v.resize(size_t(N) + 1);
  } catch (const std::bad_alloc&) {
    std::printf("calloc failed in LanczosTriDiagonalizeKrylovRR 00\n");
    std::fflush(stdout);
    WaveFunctionFree(&psi);
    return 1;
  }
  double* a = M->a.data();
  double* b = M->b.data();
  double eps = Epsilon;
  double err = 1.0;
  v[0] = std::move(psi);
  a[0] = 0.0;
  b[0] = RealKind::Norm(v[0]);
  // A vector of zero norm is scaled by 0 instead of dividing by zero.
  RealKind::Scale(v[0], b[0] == 0.0 ? 0.0 : 1.0 / b[0]);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[0].N));
  // Cutting after the scaling makes eps relative to a vector of unit norm.
  RealKind::Truncate(&v[0], eps);
  VerbosityPrintf(0x100, "%12i\n", int(v[0].N));
  NonOrthoApply(O, &v[0], &v[1],
                "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRR for the function OperatorPsi", &eps,
                1.0);
  double re, im;
  RealKind::Overlap(v[0], v[1], &re, &im);
  a[1] = re;
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[1].N));
  const double X = 4.0 * Gamma * Gamma;
  // On entry v[i] holds O v[i-1], already reduced by b[i-1] v[i-2] when i > 1. Each pass finishes
  // v[i] by removing the a[i] term, then starts v[i+1].
  for (uint32_t i = 1; i < N; ++i) {
    NonOrthoSubtract(&v[i], v[i - 1], -a[i],
                     "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRR for the function "
                     "RealWaveFunctionAddMultipliedUnionBasis(&(v[vi]),v[vim],-M->a[i])",
                     &eps, err);
    b[i] = RealKind::Norm(v[i]);
    RealKind::Scale(v[i], b[i] == 0.0 ? 0.0 : 1.0 / b[i]);
    RealKind::Truncate(&v[i], eps);
    VerbosityPrintf(0x100, "%12i ", int(v[i].N));
    VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                    err);
    // Updated once b[i] is known and before the next application, so that v[i+1] is built with the
    // new factor.
    err *= NonOrthoErrorFactor(b[i], X);
    NonOrthoApply(O, &v[i], &v[i + 1],
                  "Allocation of new memory failed in LanczosTriDiagonalize for the function OperatorPsi", &eps, err);
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[i + 1].N));
    RealKind::Overlap(v[i], v[i + 1], &re, &im);
    a[i + 1] = re;
    // Comes after the overlap: a[i+1] is taken from O v[i] before the v[i-1] part is removed. The
    // order matters once truncation has spoiled the orthogonality of v[i] and v[i-1].
    NonOrthoSubtract(&v[i + 1], v[i - 1], -b[i],
                     "Allocation of new memory failed in LanczosTriDiagonalizeKrylovRR for the function "
                     "RealWaveFunctionAddMultipliedUnionBasis(&(v[vip]),v[vim],-M->b[i])",
                     &eps, err);
  }
  VerbosityPrintf(0x100, "             | M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n\n", int(N), int(N - 1),
                  a[N], b[N - 1], err);
  // v[N] served for a[N] and is not part of the basis.
  WaveFunctionFree(&v[N]);
  for (uint32_t k = 0; k < N; ++k) {
    // With PsiBasis given, the N vectors pass to the caller, who must provide N slots; with null
    // they are freed and the chain alone remains.
    if (PsiBasis != nullptr) {
      PsiBasis[k] = std::move(v[k]);
    } else {
      WaveFunctionFree(&v[k]);
    }
  }
  std::fflush(stdout);
  return 0;
}
