// Auger-Meitner self-energy from unit-integral operators and continuum Slater integrals.
#include "atomic/operators/auger_meitner_self_energy.h"

#include <cstdio>

#include "atomic/relativistic/atomic_failure.h"
#include "atomic/operators/auger_meitner_operators.h"
#include "atomic/radial/slater_kernels.h"
#include "atomic/relativistic/continuum_slater_integrals.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/operator_list_matrices.h"
#include "manybody/wavefunction/wavefunction_block.h"

namespace {

// Computes the self-energy in two stages. The first applies the operators to psi, brings the
// results onto one basis and diagonalises H on their span, which gives pole energies E and
// amplitudes M that do not depend on the continuum energy. The second adds one pole sum per
// continuum energy, weighting operator j with the radial integral v[j]. Operators and integrals
// come from the same records, and the code relies on index j meaning the same tuple and multipole
// in ops, M and v. Errors return 1 with a message, and the caller's spectrum is replaced only at
// the very end.
constexpr const char* kAugerMeitnerSelfEnergyFunction = "Tobrek.AMSel";

void AugerSelfEnergyLine(const char* line) {
  std::puts(line);
  // Flushing makes the progress line visible before the next long step, even when output is
  // buffered.
  std::fflush(stdout);
}

void AugerPrintBlockSizes(const WaveFunctionType& U0) {
  std::printf("Upsi[0].N = %u\n", U0.N);
  std::printf("Upsi[0].NBitsKey = %u\n", U0.NBitsKey);
  std::printf("Upsi[0].NBlok = %u\n", U0.NBlok);
  std::fflush(stdout);
}

}  // namespace

int BlockCalculateEnergyIndependentSelfEnergy(const OperatorType& H, const WaveFunctionType& psi,
                                              const std::vector<OperatorType>& O, CompactMatrixType& M,
                                              std::vector<double>& E, std::string* failure) {
  const char* fn = kAugerMeitnerSelfEnergyFunction;
  // U[0] is printed and serves as the starting basis below, so at least one operator is needed.
  if (O.empty()) return AtomicReportFailure(failure, "Error in %s: no operator, so no self-energy", fn);
  std::vector<WaveFunctionType> U(O.size());
  for (size_t j = 0; j < O.size(); ++j) {
    // An operator that carries restrictions is applied under them; Restrictions.N of 0 selects the
    // plain application.
    const int status = O[j].Restrictions.N > 0 ? OperatorPsiRestricted(O[j], psi, &U[j], O[j].Restrictions)
                                               : OperatorPsi(O[j], psi, &U[j]);
    // The message counts operators from 1, while j counts from 0.
    if (status != 0) return AtomicReportFailure(failure, "Error in %s: operator %zu could not be applied", fn, j + 1);
    if (j == 0) AugerPrintBlockSizes(U[0]);
  }
  // Every member on the basis of U_0 grown to the union (later determinants appended in order).
  if (WaveFunctionArrayToSameBasis(U.data(), static_cast<unsigned>(U.size())) != 0)
    return AtomicReportFailure(failure, "Error in %s: the functions O_j psi could not be brought onto one basis", fn);
  AugerPrintBlockSizes(U[0]);
  if (CalculateBlockEigensystemOnBasis(U, H, M, E) != 0)
    return AtomicReportFailure(failure,
                               "Error in %s: no eigensystem of H on the span of the O_j psi (H and psi must be real "
                               "and the O_j psi independent)",
                               fn);
  return 0;
}

int AugerMeitnerSelfEnergy(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                           const std::vector<Interpolation::InterpolatingFunction*>& S1,
                           const std::vector<Interpolation::InterpolatingFunction*>& L2,
                           const std::vector<Interpolation::InterpolatingFunction*>& S2, std::vector<int>& kappas,
                           unsigned short** lists, unsigned NF, const OperatorType& H, const WaveFunctionType& psi,
                           double threshold, double Gamma, const std::vector<double>& energies,
                           std::vector<mypoint>& spectrum, unsigned NI, std::string* failure) {
  const char* fn = kAugerMeitnerSelfEnergyFunction;
  // With two or more entries, the split below into bound kappas and a last continuum kappa leaves
  // at least one bound shell.
  if (kappas.size() < 2)
    return AtomicReportFailure(failure, "Error in %s: %zu shells, bound shells and a continuum shell needed", fn,
                               kappas.size());
  if (L2.empty()) return AtomicReportFailure(failure, "Error in %s: no continuum functions", fn);
  // Energy j is used with continuum function j, so the two lists must match in length.
  if (energies.size() != L2.size())
    return AtomicReportFailure(failure, "Error in %s: %zu energies for %zu continuum functions", fn, energies.size(),
                               L2.size());
  if (NI > 0 && L2.size() < 2)
    return AtomicReportFailure(failure, "Error in %s: interpolation needs at least two continuum functions", fn);
  // The continuum kappa is passed separately, so this copy leaves out the last entry.
  const std::vector<int> bound(kappas.begin(), kappas.end() - 1);
  ContinuumSlaterTables t;
  if (ContinuumRelativisticTables(fn, L1, S1, L2, S2, bound, kappas.back(), t, failure) != 0) return 1;

  unsigned count = 0, K = 0;
  SlaterIntegralArray records(InitializeIntegrals(kappas, count, &K, true), count);
  if (records.size() == 0)
    return AtomicReportFailure(failure,
                               "Error in %s: the kappas admit no continuum tuple, so there is no operator and no "
                               "self-energy",
                               fn);
  SlaterKernelTable kernels;
  // Multipole orders run from 0 to K, hence K + 1 kernels: K = 2 gives three.
  if (!kernels.Build(K, static_cast<unsigned>(t.grid.size()), t.grid.data(), true))
    return AtomicReportFailure(failure, "Error in %s: the %u kernels could not be allocated", fn, K + 1);
  AugerMeitnerOperatorList ops;
  // This leaves the record values at 0. The same records are evaluated again below, which ties the
  // order of the integrals to that of the operators.
  CreateAugerMeitnerOperators(records.get(), records.size(), NF, lists, ops);
  AugerSelfEnergyLine("Opp created");

  CompactMatrixType M;
  std::vector<double> E;
  if (BlockCalculateEnergyIndependentSelfEnergy(H, psi, ops.ops, M, E, failure) != 0) return 1;
  AugerSelfEnergyLine("SE calculated");

  const size_t m = ops.ops.size();
  // The sums go into a copy, so an early return part way leaves the caller's spectrum as it was.
  std::vector<mypoint> sum = spectrum;
  std::vector<double> v(m, 0.0);
  if (NI == 0) {
    // The bound-shell lists gain one slot at the end, the position the continuum shell has in
    // kappas. The first continuum function fills it, and each pass below hands in its own U[j] and
    // Ud[j].
    t.B.push_back(t.U[0]);
    t.Bd.push_back(t.Ud[0]);
    for (size_t j = 0; j < t.U.size(); ++j) {
      if (EvaluateContinuumSlot(count, records.get(), t.length(), kernels.rows(), K + 1, t.B, t.Bd, t.U[j], t.Ud[j], v,
                                failure) != 0)
        return 1;
      CalcSpectrumFromPolesAdd(threshold, Gamma, energies[j], E, v, &M, sum);
    }
  } else {
    std::vector<Interpolation::CubicSpline> splines;
    if (InterpolateSlaterIntegrals(count, records.get(), t.length(), kernels.rows(), K + 1, t.B, t.Bd, t.U, t.Ud,
                                   energies, splines, failure) != 0)
      return 1;
    const double e0 = energies.front(), e1 = energies.back();
    // NI inner points and the two ends make NI + 1 intervals: from 1 to 3 with NI = 3, h is 0.5
    // and the samples are 1, 1.5, 2, 2.5 and 3.
    const double h = (e1 - e0) / (NI + 1);
    for (unsigned i = 0; i < NI + 2; ++i) {
      // Both ends are taken as given instead of computed, so rounding in e0 + i * h cannot push
      // the last sample past the range the splines cover.
      const double energy = i == 0 ? e0 : i == NI + 1 ? e1 : e0 + i * h;
      for (size_t j = 0; j < m; ++j) v[j] = splines[j](energy);
      CalcSpectrumFromPolesAdd(threshold, Gamma, energy, E, v, &M, sum);
    }
    // The NI + 2 sampled energies carry the weight of the nc continuum functions.
    const double scale = static_cast<double>(t.U.size()) / (NI + 2);
    for (mypoint& p : sum) {
      p.Value.re *= scale;
      p.Value.im *= scale;
    }
  }
  spectrum = std::move(sum);
  return 0;
}
