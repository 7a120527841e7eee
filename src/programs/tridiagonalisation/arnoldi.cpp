// Arnoldi reduction: modified Gram-Schmidt against every kept vector, newest first, and the last
// column of the Hessenberg matrix from direct matrix elements instead of a further application.
#include "programs/tridiagonalisation/arnoldi.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <string>
#include <utility>

#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "programs/tridiagonalisation/krylov_retry.h"
#include "solvers/lanczos/lanczos_steps.h"

namespace {

using korvan::lanczos::ComplexKind;
using korvan::lanczos::RealKind;

// Shared body of the four variants: Kind supplies the real or complex vector operations, apply the
// matching product O|in>, and letters only completes the names in messages. psi is owned here: an
// early refusal frees it, otherwise it moves into PsiBasis[0]. Pass i builds v[i] and fills column
// i-1 of M; the last column follows from expectation values once the whole basis stands.
template <class Kind, class Apply>
int ArnoldiRun(const char* letters, const Apply& apply, const OperatorType& O, WaveFunctionType psi, double Epsilon,
               MatrixType* M, WaveFunctionType* PsiBasis) {
  constexpr bool complex_kind = std::is_same_v<Kind, ComplexKind>;
  std::string who = "ArnoldiTriDiagonalizeKrylov";
  who += letters;
  // M is tested for null before its members are read. The comparison with ElementCount catches a
  // matrix whose sizes are set but whose storage was not allocated to match.
  if (M == nullptr || M->Ni < 1 || M->Nj != M->Ni || M->re.block.size() < M->ElementCount() ||
      PsiBasis == nullptr) {
    std::printf("Error in %s: the result matrix must be square with at least one row\n", who.c_str());
    std::fflush(stdout);
    WaveFunctionFree(&psi);
    return 1;
  }
  std::printf("Start of %s\n", who.c_str());
  std::fflush(stdout);
  // A complex run writes M->im below, so the imaginary block must exist before the first column is
  // stored.
  if (complex_kind && M->complex == 0) {
    std::printf(
        "%s entered with real matrix for results/n Although this might be intentional the alghoritms assumes a "
        "complex matrix to store the results\n Matrix turned into complex matrix",
        who.c_str());
    if (MakeRealMatrixComplex(M) != 0 || M->complex == 0) {
      std::printf("\nError in %s: the result matrix could not be made complex\n", who.c_str());
      std::fflush(stdout);
      WaveFunctionFree(&psi);
      return 1;
    }
  }
  const std::string apply_text =
      "Allocation of new memory failed in LanczosTriDiagonalizeKrylov" + std::string(letters) +
      " for the function OperatorPsi";
  const std::string add_text = "Allocation of new memory failed in LanczosTriDiagonalizeKrylov" +
                               std::string(letters) +
                               " for the function RealWaveFunctionAddMultipliedUnionBasis(&(PsiBasis[i]),PsiBasis[j],"
                               "-dot)";
  const uint32_t N = uint32_t(M->Ni);
  const uint32_t last = uint32_t(M->Nj) - 1;
  // A working copy, handed by address to the retry helpers: a value changed there also governs the
  // later truncations, while the caller's Epsilon stays as it was.
  double eps = Epsilon;
  WaveFunctionType* v = PsiBasis;
  // The move assignment below replaces the whole record, so the name already in the slot is saved
  // first.
  char kept_name[sizeof v[0].name];
  std::memcpy(kept_name, v[0].name, sizeof kept_name);
  v[0] = std::move(psi);
  std::memcpy(v[0].name, kept_name, sizeof kept_name);  // the handle is taken over, not its name
  M->a0 = 0.0;
  M->b0 = Kind::Norm(v[0]);
  // b0 keeps the norm from before scaling: a norm of 2 gives the factor 0.5. A zero start function
  // is scaled by 0 instead of dividing by zero.
  Kind::Scale(v[0], M->b0 == 0.0 ? 0.0 : 1.0 / M->b0);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[0].N));
  // Truncation comes after normalisation, so eps is measured against a vector of norm 1, whatever
  // the size of psi.
  Kind::Truncate(&v[0], eps);
  VerbosityPrintf(0x100, "%12i ", int(v[0].N));
  VerbosityPrintf(0x100, "| M.a[  0] M.b[  0]: %12.5E %12.5E | Err: %12.5E\n", M->a0, M->b0, 1.0);
  // For N = 3, pass 1 fills rows 0 and 1 of column 0 and pass 2 fills rows 0 to 2 of column 1;
  // column 2 is left to the matrix elements below. For N = 1 the loop does not run.
  for (uint32_t i = 1; i < N; ++i) {
    korvan::krylov_retry::ApplyKeeping<Kind>(apply, apply_text.c_str(), v[i - 1], &v[i], v, i, &eps);
    // The test precedes the decrement, so the unsigned j runs from i-1 down to 0 and ends without
    // wrapping: 1, 0 for i = 2.
    for (uint32_t j = i; j-- > 0;) {
      double re, im;
      // The overlap is taken with v[i] as already reduced by the newer vectors, so each
      // subtraction must stay in the same pass as its overlap. Computing all overlaps first would
      // turn this into classical Gram-Schmidt, which loses orthogonality sooner.
      Kind::Overlap(v[j], v[i], &re, &im);
      M->re[j][i - 1] = re;
      if (complex_kind) M->im[j][i - 1] = im;
      korvan::krylov_retry::AddKeeping<Kind>(&v[i], v[j], -re, complex_kind ? -im : 0.0, add_text.c_str(), v, i,
                                             &eps);
    }
    const double n = Kind::Norm(v[i]);
    // The subdiagonal is a norm and hence real; the explicit zero clears whatever M held there.
    if (complex_kind) M->im[i][i - 1] = 0.0;
    M->re[i][i - 1] = n;
    // A zero norm means that O|v[i-1]> lies in the span of the kept vectors. v[i] is then a zero
    // vector, and the passes after it yield zero columns instead of NaN.
    Kind::Scale(v[i], n == 0.0 ? 0.0 : 1.0 / n);
    VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(v[i].N));
    Kind::Truncate(&v[i], eps);
    VerbosityPrintf(0x100, "%12i ", int(v[i].N));
    // Printed in the numbering of a chain: a[i] is the diagonal element H[i-1][i-1] and b[i] the
    // subdiagonal H[i][i-1]. The error shown is a constant, as none is estimated here.
    VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(i), int(i), M->re[i - 1][i - 1],
                    M->re[i][i - 1], 1.0);
  }
  MatrixType work;
  work.Ni = int(N);
  work.Nj = 1;
  work.complex = complex_kind ? 1 : 0;
  // A failure here leaves the finished basis in PsiBasis and columns 0 to N-2 in M, unlike the
  // refusals at the top, which come before anything is stored.
  if (InitMatrix(&work) != 0 || work.re.block.size() < N || (complex_kind && work.im.block.size() < N)) {
    std::printf("Error in %s: no memory for the last column\n", who.c_str());
    std::fflush(stdout);
    return 1;
  }
  // Every row is needed, because O need not be Hermitian and the elements above the diagonal
  // cannot be inferred from the subdiagonal. The values wait in work, so M's last column is
  // written only when all are computed.
  for (uint32_t r = 0; r < N; ++r) {
    double re = 0.0, im = 0.0;
    PsiPrimeOperatorPsi(O, v[r], v[N - 1], &re, &im);
    work.re[r][0] = re;
    if (complex_kind) work.im[r][0] = im;
  }
  for (uint32_t r = 0; r < N; ++r) {
    M->re[r][last] = work.re[r][0];
    if (complex_kind) M->im[r][last] = work.im[r][0];
  }
  FreeMatrix(&work);
  std::fflush(stdout);
  return 0;
}

}  // namespace

// As the dispatcher below pairs them, the first letter stands for the operator and the second for
// the function. The lambda holds O by reference, which suffices because it is used only during
// this call.
int ArnoldiTriDiagonalizeKrylovRR(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis) {
  auto apply = [&O](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRR(O, in, out); };
  return ArnoldiRun<RealKind>("RR", apply, O, std::move(psi), Epsilon, M, PsiBasis);
}
// A real operator on a complex function still gives complex overlaps, hence ComplexKind.
int ArnoldiTriDiagonalizeKrylovRC(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis) {
  auto apply = [&O](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiRC(O, in, out); };
  return ArnoldiRun<ComplexKind>("RC", apply, O, std::move(psi), Epsilon, M, PsiBasis);
}
int ArnoldiTriDiagonalizeKrylovCC(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis) {
  auto apply = [&O](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiCC(O, in, out); };
  return ArnoldiRun<ComplexKind>("CC", apply, O, std::move(psi), Epsilon, M, PsiBasis);
}
int ArnoldiTriDiagonalizeKrylovMC(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                  WaveFunctionType* PsiBasis) {
  auto apply = [&O](const WaveFunctionType& in, WaveFunctionType* out) { return OperatorPsiMC(O, in, out); };
  return ArnoldiRun<ComplexKind>("MC", apply, O, std::move(psi), Epsilon, M, PsiBasis);
}

// Chooses the variant from the QComplex flags of psi and O; an operator value other than 0 or 1
// goes to the MC variant.
int ArnoldiTriDiagonalizeKrylov(const OperatorType& O, WaveFunctionType psi, double Epsilon, MatrixType* M,
                                WaveFunctionType* PsiBasis) {
  if (psi.QComplex != 0) {
    if (O.QComplex == 0) return ArnoldiTriDiagonalizeKrylovRC(O, std::move(psi), Epsilon, M, PsiBasis);
    if (O.QComplex == 1) return ArnoldiTriDiagonalizeKrylovCC(O, std::move(psi), Epsilon, M, PsiBasis);
    return ArnoldiTriDiagonalizeKrylovMC(O, std::move(psi), Epsilon, M, PsiBasis);
  }
  if (O.QComplex == 0) return ArnoldiTriDiagonalizeKrylovRR(O, std::move(psi), Epsilon, M, PsiBasis);
  // An operator that is not real takes a real function out of the real space, so the start
  // function is made complex before the basis is built from it.
  WaveFunctionType copy;
  if (MakeComplexWaveFunctionFromReal(&copy, psi) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalizeKrylov\n");
    std::fflush(stdout);
    return 1;
  }
  // The real original is released before the run, so that it does not take up memory beside the
  // growing basis.
  WaveFunctionFree(&psi);
  if (O.QComplex == 1) return ArnoldiTriDiagonalizeKrylovCC(O, std::move(copy), Epsilon, M, PsiBasis);
  return ArnoldiTriDiagonalizeKrylovMC(O, std::move(copy), Epsilon, M, PsiBasis);
}
