// Block Dyson couplings and energies: the channel eigenstates in the non-orthogonal bases A_c K_j
// over the joined Krylov vectors of a block Lanczos run.
#include <cstdio>
#include <vector>

#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"
#include "programs/tridiagonalisation/dyson_work.h"
#include "solvers/block_lanczos/block_lanczos.h"

using namespace dyson_detail;

namespace {

// Empty means no term list at all, or nothing but a length-zero list without entries. Such a B_c
// adds nothing and its product is skipped.
bool DysonOperatorEmpty(const OperatorType& O) {
  if (O.l == nullptr) return true;
  return O.MaxLength == 0 && O.l[0].N == 0;
}

}  // namespace

int LanczosBlockTriDiagonalizeDysonHABandHBRestricted(const OperatorType& H, WaveFunctionType* psi,
                                                      const DeterminantRestrictionType& R, double Epsilon,
                                                      const OperatorType* A, const OperatorType* B, unsigned n,
                                                      BlockTriDiagonalMatrixType* chain,
                                                      std::vector<WaveFunctionType>* basis,
                                                      std::vector<unsigned>* counts, CompactMatrixType* /*extra*/,
                                                      std::vector<CompactMatrixType>* HAB, CompactMatrixType* HB) {
  const char* fn = "LanczosBlockTriDiagonalizeDysonHABandHBRestricted";
  if (psi == nullptr || chain == nullptr || basis == nullptr || counts == nullptr || HAB == nullptr ||
      HB == nullptr || (n > 0 && A == nullptr)) {
    std::printf("Error in %s: missing argument\n", fn);
    return 1;
  }
  BlockKrylovBasis levels;
  if (R.N == 0) {
    if (LanczosBlockTriDiagonalizeKrylov(H, psi, Epsilon, chain, &levels) != 0) {
      std::printf("LanczosBlockTriDiagonalizeKrylov failed in %s", fn);
      return 1;
    }
  } else if (LanczosBlockTriDiagonalizeKrylovRestricted(H, psi, R, Epsilon, chain, &levels) != 0) {
    std::printf("LanczosBlockTriDiagonalizeKrylovRestricted failed in %s", fn);
    return 1;
  }
  // The joined basis, block 0 first.
  basis->clear();
  // One count for each chain block; a block without a stored level keeps the count 0, so the
  // counts add up to the size of the joined basis.
  counts->assign(chain->N, 0);
  for (size_t k = 0; k < levels.size() && k < chain->N; ++k) {
    (*counts)[k] = unsigned(levels[k].size());
    // The vectors are moved, not copied: from here on the caller's basis owns them, also when a
    // later step returns 1.
    for (WaveFunctionType& v : levels[k]) basis->push_back(std::move(v));
  }
  // Levels past the end of the chain do not enter the basis and are released here.
  for (size_t k = chain->N; k < levels.size(); ++k)
    for (WaveFunctionType& v : levels[k]) WaveFunctionFree(&v);
  const unsigned t = unsigned(basis->size());

  // The overlaps need complex storage as soon as a basis vector or a channel operator is complex;
  // the energy matrix also when H is.
  bool complexS = false;
  for (const WaveFunctionType& v : *basis) complexS = complexS || v.QComplex != 0;
  for (unsigned c = 0; c < n; ++c) complexS = complexS || A[c].QComplex != 0;
  const bool complexH = complexS || H.QComplex != 0;
  MatrixType Stemp, Htemp, Bpart;
  // The t x t work matrices are laid out once and filled anew for each channel.
  if (DysonInitMatrix(&Stemp, t, t, complexS)) {
    std::printf("InitCompactMatrix failed for Stemp in %s", fn);
    return 1;
  }
  if (DysonInitMatrix(&Htemp, t, t, complexH) || DysonInitMatrix(&Bpart, t, t, complexH)) {
    std::printf("InitCompactMatrix failed for Htemp in %s", fn);
    return 1;
  }
  *HB = CompactMatrixType{};
  // Row c of HB takes the t energies of channel c, which are real whatever the type of the
  // operators.
  HB->Ni = n;
  HB->Nj = t;
  HB->QComplex = 0;
  if (InitCompactMatrix(HB) != 0) {
    std::printf("InitCompactMatrix failed for HB in %s", fn);
    return 1;
  }
  HAB->assign(n, CompactMatrixType{});
  std::vector<double> e(t);
  for (unsigned c = 0; c < n; ++c) {
    {
      // Fills Stemp with <K_j|A_c^dagger A_c|K_k>, the overlaps of the states A_c K_j. The braces
      // end the life of each operator product before the next one is formed.
      DysonOperator P;
      if (!DysonSandwich(&P, A[c], nullptr)) return 1;
      DysonMoment(P.O, *basis, &Stemp);
    }
    {
      DysonOperator P;
      if (!DysonSandwich(&P, A[c], &H)) return 1;
      DysonMoment(P.O, *basis, &Htemp);
    }
    // A_c^dagger B_c A_c in its own product, whatever the lengths of B_c and H.
    if (B != nullptr && !DysonOperatorEmpty(B[c])) {
      DysonOperator P;
      if (!DysonSandwich(&P, A[c], &B[c])) return 1;
      DysonMoment(P.O, *basis, &Bpart);
      if (MatrixAdd(&Htemp, Bpart, 1.0, 0.0) != 0) {
        std::printf("MatrixAdd failed in %s\n", fn);
        return 1;
      }
    }
    MatrixType Y;
    // Stemp goes in twice because the overlap of A_c K_j with A_c K_k is also the matrix element
    // of A_c between A_c K_j and K_k: metric and coupling are the same matrix.
    if (!DysonCouplings(Htemp, Stemp, Stemp, e.data(), &Y, nullptr)) return 1;
    // HB is stored row by row: with t = 5, energy 3 of channel 2 lands at 2*5 + 3 = 13. The size_t
    // cast keeps the product out of 32-bit arithmetic.
    for (unsigned k = 0; k < t; ++k) HB->RealData()[size_t(c) * t + k] = e[k];
    if (MatrixToCompactMatrix(&Y, &(*HAB)[c]) != 0) {
      std::printf("MatrixToCompactMatrix failed in %s\n", fn);
      return 1;
    }
    (*HAB)[c].QUserdata = 0;
  }
  return 0;
}
