// Resonant spectra whose intermediate states decay into a continuum that the computation builds
// itself: per channel group the decay operators acting on the intermediate eigenstates start a
// block Lanczos chain of H1, the eigenstates of that chain are the continuum, CalcCNSE gives the
// self-energy of every intermediate eigenstate on the intermediate grid, and the imaginary part
// of the summed self-energy widens the intermediate propagator.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "atomic/relativistic/transition_self_energy.h"
#include "greens/block/block_chains.h"
#include "host/script_error.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_recombination.h"
#include "numeric/vector_kernels.h"
#include "solvers/block_lanczos/block_lanczos.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_lanczos_halves.h"
#include "spectra/resonant/resonant_selfenergy.h"

using korvan::Format;

namespace {

// The sum of the operators of one channel group, released at the end of its scope.
struct ContinuumGroupOperator {
  OperatorType O{};
  bool live = false;
  ~ContinuumGroupOperator() {
    if (live) FreeOperator(&O);
  }
};

bool ContinuumGroupSum(const std::vector<OperatorType>& group, ContinuumGroupOperator* U) {
  U->live = true;
  if (OperatorCopy(&U->O, group[0]) != 0) return false;
  for (size_t l = 1; l < group.size(); ++l)
    if (OperatorAdd(&U->O, group[l], 1.0, 0.0) != 0) return false;
  return true;
}

// The self-energy rows of one channel group (eigenstate n, grid point j), or nothing when the
// group's operators take no intermediate eigenstate anywhere. 0, or 1 with the reason in *why.
int ContinuumGroupSelfEnergy(const OperatorType& H1, const std::vector<WaveFunctionType>& eigen, size_t g,
                             const std::vector<OperatorType>& group, const std::vector<std::vector<double>>& channels,
                             const std::vector<double>& channelEnergies, const ConvergenceSettingsType& cs,
                             double wMin, double wMax, double dw, double gammaSE,
                             std::vector<std::vector<Complex16>>* rows, std::string* why) {
  rows->clear();
  const uint32_t nI = uint32_t(eigen.size());
  ContinuumGroupOperator U;
  if (!ContinuumGroupSum(group, &U)) {
    *why = Format("the operators of channel group %zu could not be summed", g + 1);
    return 1;
  }
  // The start block s_n = U|n>, on one determinant basis (their union).
  std::vector<WaveFunctionType> images(nI), start(nI);
  bool complex = H1.QComplex != 0, any = false;
  for (uint32_t n = 0; n < nI; ++n) {
    if (ResonantApply(U.O, eigen[n], &images[n], DeterminantRestrictionType()) != 0) {
      *why = Format("OperatorPsi failed for channel group %zu", g + 1);
      return 1;
    }
    WaveFunctionTruncateBasis(&images[n], 1e-14);
    complex = complex || images[n].QComplex != 0;
    any = any || ResonantNormSquared(images[n]) > 0.0;
  }
  if (!any) return 0;  // a closed channel: no continuum, no width
  bool assembled = WaveFunctionCopy(images[0], &start[0]) == 0;
  for (uint32_t n = 1; n < nI && assembled; ++n)
    assembled = WaveFunctionAddMultipliedUnionBasis(&start[0], images[n], 0.0) == 0;
  for (uint32_t n = 1; n < nI && assembled; ++n)
    assembled = WaveFunctionInitCopyBasis(&start[n], start[0]) == 0 &&
                WaveFunctionAddConserveBasis(&start[n], images[n]) == 0;
  if (!assembled) {
    *why = Format("the start block of channel group %zu could not be assembled", g + 1);
    return 1;
  }
  images.clear();

  // NTri + 1 levels, of which the last is dropped.
  const uint32_t NTri = cs.NTri;
  BlockTriDiagonalMatrixType chain;
  chain.N = NTri + 1;
  chain.BlockSize = nI;
  chain.QComplex = complex ? 1 : 0;
  if (InitBlockTridiagonalMatrix(&chain) != 0) {
    *why = Format("InitBlockTridiagonalMatrix failed for channel group %zu", g + 1);
    return 1;
  }
  chain.mu = 0.0;
  BlockKrylovBasis basis;
  if (LanczosBlockTriDiagonalizeKrylov(H1, start.data(), cs.Epsilon, &chain, &basis) != 0) {
    *why = Format("LanczosBlockTriDiagonalizeKrylov failed for channel group %zu", g + 1);
    return 1;
  }
  start.clear();
  chain.N = NTri;
  chain.BlockSizes.resize(size_t(NTri) + 1);
  std::vector<unsigned> counts(NTri);
  std::vector<WaveFunctionType*> blocks(NTri);
  uint32_t D = 0;
  for (uint32_t k = 1; k <= NTri; ++k) {
    const uint32_t nk = std::min(chain.BlockSizes[k], nI);
    if (nk > 0 && (k - 1 >= basis.size() || basis[k - 1].size() < nk)) {
      *why = Format("level %u of the continuum chain of channel group %zu has no Krylov functions", unsigned(k), g + 1);
      return 1;
    }
    counts[k - 1] = nk;
    blocks[k - 1] = nk > 0 ? basis[k - 1].data() : nullptr;
    D += nk;
  }
  std::printf("\n\n\njxw test if the chagne I made is ok\n\n");
  if (D == 0) return 0;

  CompactMatrixType M;
  if (BlockTriDiagonalMatrixToCompactMatrixWithDeflation(&chain, &M) != 0 || M.Ni != D) {
    *why = Format("the dense continuum matrix of channel group %zu could not be made", g + 1);
    return 1;
  }
  // The whole chain's eigenvalues (its deflated levels give zeros), then those of the kept
  // functions, which are the continuum energies.
  {
    std::vector<double> all(size_t(NTri) * nI, 0.0);
    CompactMatrixType Zall;
    if (BlockTriDiagonalMatrixEigenSystem(&chain, all.data(), &Zall) != 0) {
      *why = Format("BlockTriDiagonalMatrixEigenSystem failed for channel group %zu", g + 1);
      return 1;
    }
    for (double e : all) std::printf("%E\t", e);
    std::printf("\n#Eauger = %u\n", unsigned(all.size()));
  }
  std::vector<double> energies(D, 0.0);
  CompactMatrixType Z;
  if (CompactMatrixEigensystem(&M, &Z, energies.data()) != 0 || Z.Ni != D || Z.Nj != D) {
    *why = Format("CompactMatrixEigensystem failed for the continuum of channel group %zu", g + 1);
    return 1;
  }
  for (double e : energies) std::printf("%E\t", e);
  std::printf("\n#Eauger = %u\n", unsigned(D));
  M = CompactMatrixType();

  std::vector<WaveFunctionType> continuum;
  if (RotateWaveFunctions(blocks.data(), NTri, counts, Z, continuum) != 0 || continuum.size() != D) {
    *why = Format("the continuum states of channel group %zu could not be made", g + 1);
    return 1;
  }
  basis.clear();
  chain = BlockTriDiagonalMatrixType();

  std::printf("wMin = %E\twMax = %E\tdw = %E\t gamma = %E\n", wMin, wMax, dw, gammaSE);
  std::vector<const WaveFunctionType*> A(D), B(nI);
  std::vector<const OperatorType*> O(group.size());
  for (uint32_t k = 0; k < D; ++k) A[k] = &continuum[k];
  for (uint32_t n = 0; n < nI; ++n) B[n] = &eigen[n];
  for (size_t l = 0; l < group.size(); ++l) O[l] = &group[l];
  // Half a step beyond the last grid energy: the grid then holds exactly NE1 + 1 points, whatever
  // the rounding of (wMax - wMin)/dw.
  std::string text;
  if (CalcCNSE(A, B, O, wMin, wMax + 0.5 * dw, dw, gammaSE, channels, channelEnergies, energies, rows, &text) != 0) {
    *why = Format("CalcCNSE failed for channel group %zu (%s)", g + 1, text.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int ResonantSpectrumCNSED(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                          const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi,
                          std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra, double E0_1,
                          double E0_2, ConvergenceSettingsType* settings,
                          const std::vector<std::vector<OperatorType>>& Uk,
                          const std::vector<std::vector<std::vector<double>>>& Fk,
                          const std::vector<std::vector<double>>& EnergyContinuum, double GammaSE,
                          std::string* failure, std::vector<std::vector<Complex16>>* selfEnergy) {
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  if (failure) failure->clear();
  if (selfEnergy) selfEnergy->clear();
  const size_t groups = Uk.size();
  if (Fk.size() != groups || EnergyContinuum.size() != groups)
    return ResonantSelfEnergyRefuse(
        failure, Format("%zu channel groups in Uk, %zu channel tables in Fk and %zu lists in EnergyContinuum (one "
                        "of each per group)",
                        groups, Fk.size(), EnergyContinuum.size()));
  for (size_t g = 0; g < groups; ++g)
    if (Uk[g].empty())
      return ResonantSelfEnergyRefuse(failure, Format("channel group %zu of Uk holds no decay operator", g + 1));
  if (groups > 0 && cs.NTri == 0)
    return ResonantSelfEnergyRefuse(failure, "NTri = 0 leaves no continuum for the channel groups");

  KrylovResolventType K;
  if (ResonantLanczosIntermediate(H1, H2, T1, psi, &E0_1, &E0_2, cs, &K, "ResonantSpectrumCNSED") != 0) {
    if (failure) *failure = "the intermediate chain or its energy window could not be made";
    return 1;
  }
  const uint32_t nI = K.n, NE1 = cs.NE1;
  const size_t points = size_t(NE1) + 1;

  // The intermediate eigenstates as wave functions.
  std::vector<WaveFunctionType> eigen;
  std::vector<std::vector<Complex16>> sigma;
  try {
    eigen.resize(nI);
    sigma.assign(nI, std::vector<Complex16>(points, Complex16{0.0, 0.0}));
  } catch (const std::bad_alloc&) {
    return ResonantSelfEnergyRefuse(failure, "no memory for the intermediate eigenstates and their self-energy");
  }
  {
    std::vector<Complex16> u(nI);
    for (uint32_t n = 0; n < nI; ++n) {
      for (uint32_t t = 0; t < nI; ++t) u[t] = Complex16{K.vectors[size_t(n) * nI + t], 0.0};
      if (KrylovResolventState(K, u.data(), psi, &eigen[n], "ResonantSpectrumCNSED") != 0) {
        if (failure) *failure = "the intermediate eigenstates could not be made";
        return 1;
      }
      WaveFunctionTruncateBasis(&eigen[n], 2.220446049250313e-16);
      if (ResonantNormSquared(eigen[n]) > 0.0) WaveFunctionNormalize(&eigen[n]);
    }
  }

  std::printf("energy1 = %E\n", E0_1);
  // The self-energy belongs to the energies at which the propagator is evaluated.
  const double dw = (cs.Emax1 - cs.Emin1) / double(NE1);
  const double wMin = E0_1 + cs.Emin1, wMax = E0_1 + cs.Emax1;
  double gammaSE = GammaSE;
  if (gammaSE < 0.0)
    gammaSE = groups > 0 && EnergyContinuum[0].size() >= 2 ? 3.0 * (EnergyContinuum[0][1] - EnergyContinuum[0][0])
                                                           : cs.Gamma2;
  for (size_t g = 0; g < groups && nI > 0; ++g) {
    std::vector<std::vector<Complex16>> rows;
    std::string why;
    if (ContinuumGroupSelfEnergy(H1, eigen, g, Uk[g], Fk[g], EnergyContinuum[g], cs, wMin, wMax, dw, gammaSE, &rows,
                                 &why) != 0)
      return ResonantSelfEnergyRefuse(failure, why);
    for (size_t n = 0; n < rows.size() && n < nI; ++n) AddVectors(sigma[n], rows[n]);
  }
  if (nI > 0) std::printf("%E\t%E\n", sigma[0][0].re, sigma[0][0].im);
  eigen.clear();

  // Only the imaginary part of the self-energy enters: g_n = 1/(w - E_n - i Im Sigma_n(w)).
  std::vector<Complex16> g(nI);
  const auto coefficients = [&](uint32_t w, double energy, Complex16* c) {
    const double omega = E0_1 + energy;
    for (uint32_t n = 0; n < nI; ++n) {
      const double x = omega - K.values[n], y = sigma[n][w].im;
      const double D = x * x + y * y;
      g[n] = Complex16{x / D, y / D};
    }
    KrylovResolventCoefficients(K, g.data(), c);
    return 0;
  };
  if (ResonantLanczosFinal(H2, T2, nT2, psi, K, E0_2, cs, chains, spectra, coefficients, "ResonantSpectrumCNSED") !=
      0) {
    if (failure) *failure = "the final-state chains or spectra could not be made";
    return 1;
  }
  if (selfEnergy) selfEnergy->swap(sigma);
  return 0;
}
