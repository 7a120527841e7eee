/*
 * Turns a ground state into a one-particle function. Four operators in turn act on psi, each
 * result seeds a Lanczos chain, and the chains become pole lists that are merged into G and then
 * into Gcl. The four arrays share one index order, removal up, removal down, addition up, addition
 * down, and the sign and cut rules depend on it. A failure sets status, which skips the later
 * stages and leads to the common release at the end.
 */
#include "programs/dmft/dmft_cluster.h"

#include <algorithm>
#include <cstdio>

#include "greens/chains/chain_listings.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/pole_list_occupation.h"
#include "greens/chains/pole_list_reduction.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "programs/dmft/dmft_start.h"
#include "programs/tridiagonalisation/dyson_tridiagonalize.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

namespace {

// Returns 1 so that a caller can report and set its status, or leave, in one statement.
int DmftGclFailed(const char* what) {
  std::printf("Error in CreateGclDMFT: %s\n", what);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int CreateGclDMFT(DMFTSettings settings, OperatorType H, WaveFunctionType psi, const OperatorType* V,
                  const TriDiagonalMatrixType* bathTails, double mu, AndersonMatrixType* Gcl, TimeType* timing) {
  if (settings.NTriDiag < 1 || settings.NGCluster < 1) {
    std::printf("Error in CreateGclDMFT: NTriDiag = %i and NGCluster = %i must both be at least 1\n", settings.NTriDiag,
                settings.NGCluster);
    std::fflush(stdout);
    return 1;
  }
  if (H.NFermion < 2) return DmftGclFailed("the Hamiltonian has no impurity modes 0 and 1");
  const bool dyson = settings.DysonPerturbation == 1;
  if (dyson && (V == nullptr || bathTails == nullptr))
    return DmftGclFailed("the Dyson variant needs the four perturbation operators and bath tails");
  // H may still carry the energy of psi: FindGroundStateandMu subtracts it, the searches from G0
  // and Sigma do not. It is therefore measured here and taken out of the chains below.
  const double E0 = PsiHermitianOperatorPsi(H, psi);
  OperatorType O[4];
  CreatePESupOperatorDMFT(&O[0], H.NFermion);
  CreatePESdnOperatorDMFT(&O[1], H.NFermion);
  CreateIPESupOperatorDMFT(&O[2], H.NFermion);
  CreateIPESdnOperatorDMFT(&O[3], H.NFermion);
  static const char* const kNames[4] = {"Gcluster-Min-Up", "Gcluster-Min-Dn", "Gcluster-Plus-Up", "Gcluster-Plus-Dn"};
  TriDiagonalMatrixType chain[4];
  ListOfPoles list[4], G;
  int status = 0;
  for (int k = 0; k < 4 && status == 0; ++k) {
    if (timing != nullptr) BeginTiming("Lanczos Tri Diagonalization", timing);
    WaveFunctionType phi;
    // The Dyson variant gets room for the larger of the two sizes: with NTriDiag 100 and NGCluster
    // 300 its chain has 300 sites, the plain one 100.
    chain[k].N = uint32_t(dyson ? std::max(settings.NGCluster, settings.NTriDiag) : settings.NTriDiag);
    if (OperatorPsi(O[k], psi, &phi) != 0 || InitTriDiagonalMatrix(&chain[k]) != 0) {
      // phi is released here because the other two branches move it into the tridiagonalisation.
      WaveFunctionFree(&phi);
      status = DmftGclFailed("an excitation of the ground state could not be made");
    } else if (dyson) {
      if (LanczosTriDiagonalizeDysonLowMem(H, std::move(phi), settings.zeroLancWaveFunction,
                                           unsigned(settings.NTriDiag), V, bathTails, 4, &chain[k]) != 0)
        status = DmftGclFailed("a Dyson tridiagonalisation failed");
    } else if (LanczosTriDiagonalize(H, std::move(phi), settings.zeroLancWaveFunction, &chain[k], settings.Gamma) !=
               0) {
      status = DmftGclFailed("a tridiagonalisation failed");
    }
    if (timing != nullptr) EndTiming("Lanczos Tri Diagonalization", timing);
  }
  if (status == 0) {
    for (int k = 0; k < 4; ++k) {
      // Sites count from 1. Energies become relative to E0, and removal energies are mirrored to
      // the negative side: a site at -3 with E0 = -5 gives 2 in an addition chain and -2 in a
      // removal chain.
      for (uint32_t i = 1; i <= chain[k].N; ++i) {
        chain[k].a[i] -= E0;
        if (k < 2) chain[k].a[i] = -chain[k].a[i];
      }
      chain[k].mu = mu;
      SetGreensName(chain[k].name, kNames[k]);
    }
    std::printf("Start SumGreensfunctionsTriDiagonalRepresentation\n");
    std::fflush(stdout);
    for (int k = 0; k < 4 && status == 0; ++k)
      if (TriDiagonalMatrixToListOfPoles(chain[k], &list[k]) != 0) status = DmftGclFailed("a chain has no poles");
  }
  if (status == 0 && (settings.ChemPotOptions & 2)) {
    // With bit 2 set, each list is treated on the side opposite to the one the sign rule above
    // gives it: addition on the negative side, removal on the positive.
    ListOfPolesMoveNegativeEnergyToMu(&list[2], mu);
    ListOfPolesMoveNegativeEnergyToMu(&list[3], mu);
    ListOfPolesMovePositiveEnergyToMu(&list[0], mu);
    ListOfPolesMovePositiveEnergyToMu(&list[1], mu);
  }
  if (status == 0) {
    if (ListOfPolesCopy(&G, list[0]) != 0 || AddListOfPoles(&G, list[1]) != 0 || AddListOfPoles(&G, list[2]) != 0 ||
        AddListOfPoles(&G, list[3]) != 0)
      status = DmftGclFailed("the four lists could not be joined");
  }
  if (status == 0) {
    // Both spins are in the sum, so halving each weight gives their average.
    for (uint32_t i = 0; i < G.N; ++i) G.b[i] *= 0.5;
    SetGreensName(G.name, "Gcluster");
    G.mu = mu;
    if (settings.SymmetrizationOptions & 2) {
      std::printf("Symmetryze %s around mu = %22.15E\n", G.name, mu);
      if (SymmetrizeListOfPoles(&G) != 0) status = DmftGclFailed("the list could not be symmetrised");
    }
  }
  if (status == 0) {
    std::printf("Cluster Green function created of size %i ", int(G.N));
    // A list shorter than NGCluster is passed on whole: 120 poles with NGCluster 300 stay 120.
    if (G.N >= uint32_t(settings.NGCluster)) ReduceListOfPolesNumberFermi(&G, unsigned(settings.NGCluster), mu);
    std::printf("reduced to %i\n", int(G.N));
    G.mu = mu;
    if (ListOfPolesToAndersonMatrix(G, Gcl) != 0) {
      status = DmftGclFailed("the cluster Green's function has no star form");
    } else {
      SetGreensName(Gcl->name, "Gcluster");
      // Replaces the norm left by the chains, the joining and the reduction with exactly one.
      if (!Gcl->b.empty()) Gcl->b[0] = 1.0;
      PrintListOfPolesEssentials(list[1]);
      PrintListOfPolesEssentials(list[3]);
      PrintListOfPolesEssentials(list[0]);
      PrintListOfPolesEssentials(list[2]);
      PrintListOfPolesEssentials(G);
      PrintAndersonMatrixEssentials(*Gcl);
    }
  }
  // Reached after failures too, so the release functions also run on records that were not filled.
  FreeListOfPoles(&G);
  for (int k = 0; k < 4; ++k) {
    FreeListOfPoles(&list[k]);
    FreeTriDiagonalMatrix(&chain[k]);
    FreeOperator(&O[k]);
  }
  return status;
}
