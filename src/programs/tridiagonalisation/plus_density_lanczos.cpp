// The plus-density Lanczos family: the ring-of-three recursion of the plain single-vector Lanczos
// with one hook, called with each Lanczos vector right after its normalisation and before its
// truncation, that writes the vector's mode occupations into its row of the density matrix.
#include "programs/tridiagonalisation/plus_density_lanczos.h"

#include <cstdio>
#include <utility>

#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_density.h"
#include "solvers/lanczos/lanczos_steps.h"

namespace {

using korvan::lanczos::ComplexKind;
using korvan::lanczos::RealKind;
using korvan::lanczos::ReportDoubling;
using korvan::lanczos::Threshold;

// Computes out = H in and, on a failed allocation, cuts the input so that the next attempt needs
// less room. The raised threshold goes back through eps, so all later truncations of the run
// become coarser too.
template <class Kind, class Apply>
void PlusDensityApply(const Apply& apply, WaveFunctionType* in, WaveFunctionType* out, double* eps, double err) {
  while (apply(*in, out) != 0) {
    std::printf("Allocation of new memory failed in LanczosTriDiagonalize for the function OperatorPsi\n");
    ReportDoubling(eps);
    // An input down to a single block can't be made smaller, so another attempt would fail in the
    // same way. The program ends here instead of looping forever.
    if (in->NBlok == 1) AllocFailed();
    Kind::Truncate(in, Threshold(*eps, err));
  }
}

// Adds x times source to target and, when memory runs out, truncates only the target and tries
// again. This relies on a failed addition leaving the target as it was, since otherwise a retry
// would subtract twice.
template <class Kind>
void PlusDensityAdd(WaveFunctionType* target, const WaveFunctionType& source, double x, const char* text, double* eps,
                    double err) {
  while (Kind::AddUnion(target, source, x, 0.0) != 0) {
    std::printf("%s\n", text);
    ReportDoubling(eps);
    // The target is an unnormalised residual, so the cut is made relative to its size: norm 50
    // with eps 1e-6 gives 5e-5 as the base threshold. The norm is taken anew on each pass because
    // the truncation before it changed the target.
    const double n = Kind::Norm(*target);
    if (target->NBlok == 1) AllocFailed();
    Kind::Truncate(target, Threshold(n * *eps, err));
  }
}

// Factor by which one step lowers the error estimate, between 0 and 1. With b = 1 and X = 1 it is
// 0.5, and a larger X makes the estimate fall faster. The test avoids 0/0 when b and X are both 0
// and gives 0, which fits a chain that has ended.
inline double PlusDensityErrorFactor(double b, double X) {
  const double b2 = b * b;
  return b2 + X > 0.0 ? b2 / (b2 + X) : 0.0;
}

// Density must take N rows of NFermion + NBoson columns; refused before anything is written.
bool PlusDensityFits(const TriDiagonalMatrixType* M, const MatrixType* Density, const WaveFunctionType& psi,
                     const char* who) {
  // Has to come first, because the tests below already read M->N.
  if (!korvan::lanczos::ChainUsable(M, who)) return false;
  const size_t columns = size_t(psi.NFermion) + size_t(psi.NBoson);
  // The order of the tests matters: null is excluded before any member is read, and negative sizes
  // before the casts, where -1 would become a huge size_t and pass. The block size and the stride
  // are tested as well as Ni and Nj, because rows are written straight into that storage.
  if (Density == nullptr || Density->Ni < 0 || Density->Nj < 0 || size_t(Density->Ni) < M->N ||
      size_t(Density->Nj) < columns || Density->re.block.size() < size_t(M->N) * columns ||
      (columns > 0 && Density->re.stride < columns)) {
    std::printf("Error in %s: the density matrix needs %u rows of %zu columns\n", who, unsigned(M->N), columns);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Indexing of the chain: b[0] is the norm of the start function, a[i + 1] is the diagonal element
// of v_i, and b[i] for i > 0 couples v_(i-1) to v_i. The diagonal is thus shifted by one and a is
// written up to index N. Kind supplies real or complex arithmetic, and apply supplies the operator
// product.
template <class Kind, class Apply>
int PlusDensityLanczos(const char* start_line, const char* who, const Apply& apply, WaveFunctionType psi,
                       double Epsilon, TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  // psi is held by value here, so a refusal has to release it; nobody else will.
  if (!PlusDensityFits(M, Density, psi, who)) {
    WaveFunctionFree(&psi);
    return 1;
  }
  VerbosityPrintf(0x1, "%s", start_line);
  std::fflush(stdout);
  auto density_row = [Density](const WaveFunctionType& v, uint32_t k) { CalculateDensity((*Density).re[k], v); };
  const uint32_t N = M->N;
  double* a = M->a.data();
  double* b = M->b.data();
  double eps = Epsilon;
  double err = 1.0;
  WaveFunctionType v[3];
  // From here the ring owns the start function, and the release of the ring at the end covers it.
  v[0] = std::move(psi);
  a[0] = 0.0;
  b[0] = Kind::Norm(v[0]);
  // A zero start function is scaled by 0, so its density row and all later chain entries come from
  // a zero vector instead of NaN.
  Kind::Scale(v[0], b[0] == 0.0 ? 0.0 : 1.0 / b[0]);
  density_row(v[0], 0);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[0].N));
  Kind::Truncate(&v[0], eps);
  VerbosityPrintf(0x100, "%12i\n", int(v[0].N));
  // The recovery inside may truncate v[0] once more. The overlap below therefore uses v[0] as it
  // stands after the call, which is the vector H was really applied to.
  PlusDensityApply<Kind>(apply, &v[0], &v[1], &eps, err);
  double re, im;
  Kind::Overlap(v[1], v[0], &re, &im);
  // Only the real part is kept: the diagonal element of a Hermitian operator is real, so im holds
  // no more than rounding.
  a[1] = re;
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[1].N));
  // Equals 4 Gamma squared: Gamma = 0.5 gives 1, and a step with b = 1 then halves err. With Gamma
  // = 0 each nonzero b leaves err unchanged.
  const double X = Gamma * (Gamma * 4.0);
  // On entry vi holds H v_(i-1), from which b[i-1] v_(i-2) is already subtracted when i > 1. The
  // three slots rotate: i = 1 uses v[1], v[0], v[2] as current, previous and next, and i = 2 uses
  // v[2], v[1], v[0].
  for (uint32_t i = 1; i < N; ++i) {
    WaveFunctionType& vi = v[i % 3];
    WaveFunctionType& vim = v[(i - 1) % 3];
    WaveFunctionType& vip = v[(i + 1) % 3];
    // Removes the component along the previous vector, which completes the residual. Its norm,
    // taken next, is only then the coupling b[i].
    PlusDensityAdd<Kind>(&vi, vim, -a[i],
                         "Allocation of new memory failed in LanczosTriDiagonalize for the function "
                         "RealWaveFunctionAddMultipliedUnionBasis(&(v[vi]),v[vim],-M->a[i])",
                         &eps, err);
    // A zero residual means the Krylov space is exhausted. Scaling by 0 keeps the vector zero, so
    // the loop still runs to N and fills the remaining chain entries and density rows without
    // dividing by zero.
    b[i] = Kind::Norm(vi);
    Kind::Scale(vi, b[i] == 0.0 ? 0.0 : 1.0 / b[i]);
    // Must stay between the scaling and the truncation: earlier the occupations would carry the
    // factor b[i] squared, later they would lack the weight cut away.
    density_row(vi, i);
    Kind::Truncate(&vi, Threshold(eps, err));
    VerbosityPrintf(0x100, "%12i ", int(vi.N));
    VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i - 1), a[i], b[i - 1],
                    err);
    // Updated after vi was truncated and before the next product, so the recoveries of this
    // product and of the subtraction after it already use the estimate that includes b[i].
    err *= PlusDensityErrorFactor(b[i], X);
    PlusDensityApply<Kind>(apply, &vi, &vip, &eps, err);
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(vip.N));
    Kind::Overlap(vip, vi, &re, &im);
    a[i + 1] = re;
    // Needs both vi's coupling and the previous vector, so it has to run before vim is released.
    // Taking a[i + 1] before this subtraction is harmless, since v_(i-1) and v_i are orthogonal
    // apart from truncation and rounding.
    PlusDensityAdd<Kind>(&vip, vim, -b[i],
                         "Allocation of new memory failed in LanczosTriDiagonalize for the function "
                         "RealWaveFunctionAddMultipliedUnionBasis(&(v[vip]),v[vim],-M->b[i])",
                         &eps, err);
    // This slot is the output slot of the next pass, because (i - 1) % 3 equals (i + 2) % 3.
    // Releasing it here keeps at most two vectors alive between passes.
    WaveFunctionFree(&vim);
  }
  VerbosityPrintf(0x100, "             | M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n\n", int(N), int(N - 1),
                  a[N], b[N - 1], err);
  // Drops the last Lanczos vector and the unfinished residual after it, which no chain entry
  // needs. With N = 1 the loop never ran and v[2] was never filled.
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  std::fflush(stdout);
  return 0;
}

// The complex copy of a real start function; false (psi untouched) when it cannot be made.
bool PlusDensityComplexCopy(WaveFunctionType* copy, WaveFunctionType* psi) {
  if (MakeComplexWaveFunctionFromReal(copy, *psi) != 0) return false;
  // The real original goes only once the copy exists, so a failed copy leaves the caller's
  // function intact and a successful one does not keep both in memory.
  WaveFunctionFree(psi);
  return true;
}

int PlusDensityCopyFailure(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int LanczosTriDiagonalizePlusDensityRR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRR(H, in, out); };
  return PlusDensityLanczos<RealKind>("Start of LanczosTriDiagonalizePlusDensityRR\n",
                                      "LanczosTriDiagonalizePlusDensityRR", apply, std::move(psi), Epsilon, M,
                                      Density, Gamma);
}
// The first letter of the suffix stands for the operator and the second for the function: here a
// real operator acts on a complex function, so the vectors need ComplexKind although H is real.
int LanczosTriDiagonalizePlusDensityRC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRC(H, in, out); };
  return PlusDensityLanczos<ComplexKind>("Start of LanczosTriDiagonalizePlusDensityRC\n",
                                         "LanczosTriDiagonalizePlusDensityRC", apply, std::move(psi), Epsilon, M,
                                         Density, Gamma);
}
int LanczosTriDiagonalizePlusDensityCC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiCC(H, in, out); };
  return PlusDensityLanczos<ComplexKind>("Start of LanczosTriDiagonalizePlusDensityCC\n",
                                         "LanczosTriDiagonalizePlusDensityCC", apply, std::move(psi), Epsilon, M,
                                         Density, Gamma);
}
int LanczosTriDiagonalizePlusDensityMC(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  auto apply = [&H](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiMC(H, in, out); };
  return PlusDensityLanczos<ComplexKind>("Start of LanczosTriDiagonalizePlusDensityMC\n",
                                         "LanczosTriDiagonalizePlusDensityMC", apply, std::move(psi), Epsilon, M,
                                         Density, Gamma);
}

int LanczosTriDiagonalizePlusDensityCR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  // The complex copy is moved into the CC run, which releases it. The real psi is already gone by
  // then.
  WaveFunctionType copy;
  if (!PlusDensityComplexCopy(&copy, &psi))
    return PlusDensityCopyFailure(
        "LanczosTriDiagonalizePlusDensityCR called with a real wave-function and a complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizePlusDensityCC(H, std::move(copy), Epsilon, M, Density, Gamma);
  return 0;
}
int LanczosTriDiagonalizePlusDensityMR(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                       TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  WaveFunctionType copy;
  if (!PlusDensityComplexCopy(&copy, &psi))
    return PlusDensityCopyFailure(
        "LanczosTriDiagonalizePlusDensityMR called with a real wave-function and a mixed complex Hamiltonian.\n"
        "Turned the wave-function complex in step 1.\nBut failed.");
  LanczosTriDiagonalizePlusDensityMC(H, std::move(copy), Epsilon, M, Density, Gamma);
  return 0;
}

int LanczosTriDiagonalizePlusDensity(const OperatorType& H, WaveFunctionType psi, double Epsilon,
                                     TriDiagonalMatrixType* M, MatrixType* Density, double Gamma) {
  // Picks the member by the function first and then by H.QComplex: 0 goes to the real operator
  // product, 1 to the complex one, and any other value to the mixed one. Each branch hands psi on,
  // so it must not be used afterwards.
  if (psi.QComplex != 0) {
    if (H.QComplex == 0) return LanczosTriDiagonalizePlusDensityRC(H, std::move(psi), Epsilon, M, Density, Gamma);
    if (H.QComplex == 1) return LanczosTriDiagonalizePlusDensityCC(H, std::move(psi), Epsilon, M, Density, Gamma);
    return LanczosTriDiagonalizePlusDensityMC(H, std::move(psi), Epsilon, M, Density, Gamma);
  }
  if (H.QComplex == 0) return LanczosTriDiagonalizePlusDensityRR(H, std::move(psi), Epsilon, M, Density, Gamma);
  // A real function meets a complex operator here. The first product would already be complex, so
  // the start vector is converted before the run, since all vectors of one run share a single
  // Kind.
  WaveFunctionType copy;
  if (!PlusDensityComplexCopy(&copy, &psi)) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n");
    std::fflush(stdout);
    return 1;
  }
  if (H.QComplex == 1) return LanczosTriDiagonalizePlusDensityCC(H, std::move(copy), Epsilon, M, Density, Gamma);
  return LanczosTriDiagonalizePlusDensityMC(H, std::move(copy), Epsilon, M, Density, Gamma);
}
