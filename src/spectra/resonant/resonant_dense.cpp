// Resonant two-step spectra by complete diagonalisation of H1 on the intermediate and H2 on the
// final determinant basis: the Kramers-Heisenberg amplitudes A_f(w) = sum_n <f|T2|n><n|T1|psi> /
// (w + E1 - lambda_n + i Gamma1/2), then S(e) = sum_f |A_f|^2 / (e + E2 - mu_f + i Gamma2/2).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/progress.h"
#include "host/verbosity.h"
#include "manybody/matrices/operator_matrix.h"
#include "numeric/compact_matrix.h"
#include "spectra/create/spectra_warnings.h"
#include "spectra/resonant/resonant_arguments.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_lanczos_halves.h"
#include "spectra/resonant/resonant_spectra.h"

namespace {

constexpr double kDenseLorentzianParallelWork = 4.0e6;

int DenseResonantFail(const char* what) {
  std::printf("%s failed in ResonantSpectraDense\n", what);
  return 1;
}

// Weights of the final states kept at once before their Lorentzians are summed, in doubles.
constexpr size_t kDenseWeightBlock = size_t(1) << 22;

// S(e) += sum_f weight_f / (e + shift - mu_f + i Gamma/2) on the grid of S. `team`: the grid split
// over a thread team when the final basis is large (thousands of records of tens of poles each
// are spread over the threads whole instead, by the caller).
void DenseResonantLorentzians(double shift, const double* mu, const double* weight, uint32_t NB, SpectraType* S,
                              bool team) {
  const double h = 0.5 * S->Gamma, h2 = h * h;
  const long NE = S->NE;
  const double Emin = S->Emin, step = S->Emax - S->Emin;
  double* re = S->Re.data();
  double* im = S->Im.data();
  const auto point = [&](long j) {
    const double e = Emin + (double(j) / double(NE)) * step + shift;
    double r = 0.0, m = 0.0;
    for (uint32_t f = 0; f < NB; ++f) {
      const double d = e - mu[f];
      const double den = d * d + h2;
      const double x = weight[f] / den;
      if (!(std::fabs(x) >= DBL_MIN && std::fabs(x) <= DBL_MAX) && weight[f] != 0.0) {
        // weight / den leaves the normal range (the weight goes as the inverse square of the unit,
        // den as its square: below it from energies of 1e77 on, beyond it from 1e-77 down) although
        // the terms, one unit larger or smaller, are numbers: divided in the other order. Every
        // other term keeps its bits.
        r += weight[f] * (d / den);
        m -= weight[f] * (h / den);
        continue;
      }
      r += d * x;
      m -= h * x;
    }
    re[j] += r;
    im[j] += m;
  };
  if (team && double(NE + 1) * double(NB) >= kDenseLorentzianParallelWork) {
#pragma omp parallel for schedule(static)
    for (long j = 0; j <= NE; ++j) point(j);
  } else {
    for (long j = 0; j <= NE; ++j) point(j);
  }
}

}  // namespace

int ResonantSpectraDense(const WaveFunctionType* intermediate, const WaveFunctionType* final, const OperatorType& H1,
                         const OperatorType& H2, const OperatorType* T1, unsigned nT1, const OperatorType* T2,
                         unsigned nT2, const WaveFunctionType* psi, unsigned npsi, std::vector<SpectraType>* spectra,
                         double E0_1, double E0_2, ConvergenceSettingsType* settings,
                         spectra_warnings::WindowWeight* window) {
  ConvergenceSettingsType& cs = *settings;
  spectra->clear();
  VerbosityPrintf(0x1, "Start of ResonantSpectra using Dense Methods\n");
  if (nT1 == 0 || nT2 == 0 || npsi == 0) {
    std::printf("Error in ResonantSpectraDense: no excitation operator, emission operator or initial state\n");
    return 1;
  }
  const unsigned nq = nT1 * npsi;
  std::vector<double> E1(npsi), E2(npsi);
  for (unsigned p = 0; p < npsi; ++p) {
    E1[p] = E0_1 == kResonantUnsetLow ? ResonantStateEnergy(H1, psi[p]) : E0_1;
    E2[p] = E0_2 == kResonantUnsetLow ? ResonantStateEnergy(H2, psi[p]) : E0_2;
  }
  const double E1min = *std::min_element(E1.begin(), E1.end()), E1max = *std::max_element(E1.begin(), E1.end());
  const double E2min = *std::min_element(E2.begin(), E2.end()), E2max = *std::max_element(E2.begin(), E2.end());
  const uint32_t NA = intermediate->N, NB = final->N;
  // ForceDenseMethod takes bases of any size: matrices beyond the machine are refused before any is
  // made, the larger basis first.
  SpectraRequireDenseMemory("CreateResonantSpectra", std::max(NA, NB),
                            H1.QComplex != 0 || H2.QComplex != 0 || intermediate->QComplex != 0 || final->QComplex != 0);

  // Rows q = p nT1 + a: T1_a|psi_p> on the intermediate determinants.
  CompactMatrixType X;
  X.Ni = nq;
  X.Nj = NA;
  X.QComplex = intermediate->QComplex ? 1 : 0;
  std::vector<WaveFunctionType> phi(nq);
  for (unsigned p = 0; p < npsi; ++p)
    for (unsigned a = 0; a < nT1; ++a) {
      if (ResonantApply(T1[a], psi[p], &phi[p * nT1 + a], cs.Restrictions1) != 0) return DenseResonantFail("OperatorPsi");
      if (phi[p * nT1 + a].QComplex) X.QComplex = 1;
    }
  if (NA > 0 && InitCompactMatrix(&X) != 0) return DenseResonantFail("InitCompactMatrix");
  for (unsigned q = 0; q < nq && NA > 0; ++q) {
    for (uint32_t e = 1; e <= NA; ++e) {
      double re = 0.0, im = 0.0;
      WaveFunctionPrefactorDet(phi[q], WaveFunctionDet(*intermediate, e), &re, &im);
      if (X.QComplex)
        X.C(q, e - 1) = Complex16{re, im};
      else
        X.Re(q, e - 1) = re;
    }
    WaveFunctionFree(&phi[q]);
  }

  std::vector<double> lambda(NA), mu(NB);
  CompactMatrixType Y;                 // NA x nq: <n|T1_a|psi_p>
  std::vector<CompactMatrixType> W(nT2);  // NB x NA: <f|T2_b|n>
  const bool amplitudes = NA > 0 && NB > 0;
  if (NA > 0) {
    CompactMatrixType M1, V1;
    if (OperatorToDeterminantMatrix(&H1, intermediate, &M1) != 0) return DenseResonantFail("OperatorToDeterminantMatrix");
    {
      // One call of seconds to minutes on a few thousand determinants: the line names it and its size.
      const korvan::progress::Scope task("dense intermediate states");
      korvan::progress::Basis(NA);
      if (CompactMatrixEigensystem(&M1, &V1, lambda.data()) != 0) return DenseResonantFail("CompactMatrixEigensystem");
    }
    if (CompactMatrixMultiply('*', 'T', V1, X, &Y) != 0) return DenseResonantFail("CompactMatrixMultiply");
    if (NB > 0) {
      CompactMatrixType M2, V2;
      if (OperatorToDeterminantMatrix(&H2, final, &M2) != 0) return DenseResonantFail("OperatorToDeterminantMatrix");
      {
        const korvan::progress::Scope task("dense final states");
        korvan::progress::Basis(NB);
        if (CompactMatrixEigensystem(&M2, &V2, mu.data()) != 0) return DenseResonantFail("CompactMatrixEigensystem");
      }
      for (unsigned b = 0; b < nT2; ++b) {
        CompactMatrixType Mb, P;
        if (OperatorToDeterminantMatrix2(&T2[b], final, intermediate, &Mb) != 0)
          return DenseResonantFail("OperatorToDeterminantMatrix2");
        if (CompactMatrixMultiply('N', 'T', V1, Mb, &P) != 0) return DenseResonantFail("CompactMatrixMultiply");
        if (CompactMatrixMultiply('*', 'T', V2, P, &W[b]) != 0) return DenseResonantFail("CompactMatrixMultiply");
      }
    }
  } else if (NB > 0) {
    CompactMatrixType M2, V2;
    if (OperatorToDeterminantMatrix(&H2, final, &M2) != 0) return DenseResonantFail("OperatorToDeterminantMatrix");
    const korvan::progress::Scope task("dense final states");
    korvan::progress::Basis(NB);
    if (CompactMatrixEigensystem(&M2, &V2, mu.data()) != 0) return DenseResonantFail("CompactMatrixEigensystem");
  }

  // Windows from the eigenvalues, measured from the shifts: the span of the poles over every
  // initial state, so that a common shift of all energies moves nothing.
  const double scale1 = std::max(std::fabs(E1min), std::fabs(E1max)) + (NA > 0 ? std::fabs(lambda[0]) + std::fabs(lambda[NA - 1]) : 0.0);
  const double scale2 = std::max(std::fabs(E2min), std::fabs(E2max)) + (NB > 0 ? std::fabs(mu[0]) + std::fabs(mu[NB - 1]) : 0.0);
  // The incident window from the intermediate levels that T1 psi reaches, as the chain of H1 has
  // them: levels of no weight (another symmetry on the same determinants, or rounding) do not
  // widen it.
  bool reached = false;
  double lo1 = 0.0, hi1 = 0.0;
  if (NA > 0) {
    // The weight of a level of H1 (degenerate states together, as the chain has them) for each
    // T1 psi, and of each level the largest of these.
    std::vector<double> weight(NA, 0.0), one(NA), level(NA);
    const spectra_warnings::LevelGroups levels(lambda.data(), NA, scale1);
    for (unsigned q = 0; q < nq; ++q) {
      for (uint32_t m = 0; m < NA; ++m) {
        if (Y.QComplex) {
          const Complex16& y = Y.C(m, q);
          one[m] = y.re * y.re + y.im * y.im;
        } else {
          const double y = Y.data[size_t(m) * Y.Nj + q];
          one[m] = y * y;
        }
      }
      levels.Weights(one.data(), level.data());
      for (uint32_t m = 0; m < NA; ++m) weight[m] = std::max(weight[m], level[m]);
    }
    double largest = 0.0;
    for (uint32_t m = 0; m < NA; ++m) largest = std::max(largest, weight[m]);
    for (uint32_t m = 0; m < NA; ++m) {
      if (!(weight[m] > spectra_warnings::WindowPoleWeight(cs.Epsilon) * largest)) continue;
      if (!reached) lo1 = hi1 = lambda[m];
      lo1 = std::min(lo1, lambda[m]);
      hi1 = std::max(hi1, lambda[m]);
      reached = true;
    }
  }
  if (CompleteResonantWindow(reached, reached ? lo1 - E1max : 0.0, reached ? hi1 - E1min : 0.0, scale1, false,
                             &cs.Emin1, &cs.Emax1, &cs.NE1, &cs.Gamma1, "ResonantSpectraDense") != 0)
    return 1;
  // The amplitudes A_f(w_i) of every grid energy go into G (NA x nq) as Y scaled by the propagator.
  const double h1 = 0.5 * cs.Gamma1;
  CompactMatrixType G;
  if (amplitudes) {
    G.Ni = NA;
    G.Nj = nq;
    G.QComplex = 1;
    if (InitCompactMatrix(&G) != 0) return DenseResonantFail("InitCompactMatrix");
  }
  // Columns column .. column + nq - 1 of `into` (NA rows) for grid energy i.
  const auto propagateInto = [&](uint32_t i, CompactMatrixType& into, size_t column) {
    const double w = cs.Emin1 + double(i) * (cs.Emax1 - cs.Emin1) / double(cs.NE1);
    for (uint32_t n = 0; n < NA; ++n)
      for (unsigned q = 0; q < nq; ++q) {
        const double d = w - lambda[n] + E1[q / nT1];
        const double D = d * d + h1 * h1;
        const Complex16 y = Y.QComplex ? Y.C(n, q) : Complex16{Y.Re(n, q), 0.0};
        // y (d - i h1) / D
        into.C(n, column + q) = Complex16{(y.re * d + y.im * h1) / D, (y.im * d - y.re * h1) / D};
      }
  };
  const auto propagate = [&](uint32_t i) { propagateInto(i, G, 0); };
  // The loss window from the final levels that carry weight in some spectrum of the call:
  // |A_f(w_i)|^2 above the share of that spectrum's largest at one of the grid's incident energies,
  // as the final chains of the Lanczos method have them. Final levels that no amplitude reaches
  // (another symmetry, rounding, cancelling terms of degenerate intermediate states) or that only
  // energies off the grid would reach do not widen it: counting every level some intermediate state
  // couples to made the window up to a tenth wider than the Lanczos method's. Only a window with an
  // unset end needs the pass.
  bool reachedFinal = false;
  double lo2 = 0.0, hi2 = 0.0;
  const bool lossWindow = cs.Emin2 > kResonantUnsetBound || cs.Emax2 < -kResonantUnsetBound;
  if (amplitudes && lossWindow) {
    // A count of incident energies chosen from a narrow Gamma1 faces the memory test before the
    // pass over them (with the points of the final grid as far as they are known).
    ResonantRequireSettledGrids("ResonantSpectraDense", cs, 0, uint64_t(nq) * nT2 * (uint64_t(cs.NE1) + 1));
    const double relative = spectra_warnings::WindowPoleWeight(cs.Epsilon);
    std::vector<char> weighted(NB, 0);
    std::vector<double> wf(NB), level(NB);
    const spectra_warnings::LevelGroups levels(mu.data(), NB, scale2);
    // The amplitudes of many grid energies in one product: one product per energy reads all of
    // W[b] each time and made the pass cost as much as the spectra's own products.
    const size_t per = size_t(cs.NE1) + 1;
    const size_t columns = std::max<size_t>(size_t(std::max(NA, NB)) * nq, 1);
    const size_t chunk = std::clamp<size_t>(kDenseWeightBlock / 2 / columns, 1, per);
    CompactMatrixType Gs;
    Gs.Ni = NA;
    Gs.Nj = uint32_t(chunk * nq);
    Gs.QComplex = 1;
    if (InitCompactMatrix(&Gs) != 0) return DenseResonantFail("InitCompactMatrix");
    for (size_t i0 = 0; i0 < per; i0 += chunk) {
      const size_t count = std::min(chunk, per - i0);
      if (count < chunk) {
        // The last, shorter chunk.
        Gs = CompactMatrixType();
        Gs.Ni = NA;
        Gs.Nj = uint32_t(count * nq);
        Gs.QComplex = 1;
        if (InitCompactMatrix(&Gs) != 0) return DenseResonantFail("InitCompactMatrix");
      }
      for (size_t i = 0; i < count; ++i) propagateInto(uint32_t(i0 + i), Gs, i * nq);
      for (unsigned b = 0; b < nT2; ++b) {
        CompactMatrixType Z;
        if (CompactMatrixMultiply('N', 'N', W[b], Gs, &Z) != 0) return DenseResonantFail("CompactMatrixMultiply");
        for (size_t c = 0; c < count * nq; ++c) {
          for (uint32_t f = 0; f < NB; ++f) {
            const Complex16 z = Z.C(f, c);
            wf[f] = z.re * z.re + z.im * z.im;
          }
          // Degenerate final levels with their whole weight, as a final chain has them.
          levels.Weights(wf.data(), level.data());
          const double largest = *std::max_element(level.begin(), level.end());
          for (uint32_t f = 0; f < NB; ++f)
            if (level[f] > relative * largest) weighted[f] = 1;
        }
      }
    }
    for (uint32_t f = 0; f < NB; ++f) {
      if (!weighted[f]) continue;
      if (!reachedFinal) lo2 = hi2 = mu[f];
      lo2 = std::min(lo2, mu[f]);
      hi2 = std::max(hi2, mu[f]);
      reachedFinal = true;
    }
  } else if (NB > 0) {
    reachedFinal = true;
    lo2 = mu[0];
    hi2 = mu[NB - 1];
  }
  if (CompleteResonantWindow(reachedFinal, reachedFinal ? lo2 - E2max : 0.0, reachedFinal ? hi2 - E2min : 0.0, scale2, true,
                             &cs.Emin2, &cs.Emax2, &cs.NE2, &cs.Gamma2, "ResonantSpectraDense") != 0)
    return 1;
  const uint32_t NE1 = cs.NE1;
  const size_t per = size_t(NE1) + 1;
  // Counts chosen from the widths only now face the memory test before the spectra are made.
  ResonantRequireSettledGrids("ResonantSpectraDense", cs, 0, uint64_t(nq) * nT2 * per);
  try {
    spectra->resize(size_t(nq) * nT2 * per);
  } catch (const std::bad_alloc&) {
    spectra->clear();
    return DenseResonantFail("malloc of the spectra");
  }

  // The amplitudes of a block of grid points first, then the Lorentzians of all its spectra, whole
  // spectra per thread: one team per block, which holds up on a loaded machine too.
  const size_t perPoint = size_t(nq) * nT2;
  const size_t pointWeights = std::max<size_t>(perPoint * NB, 1);
  const uint32_t block = uint32_t(std::clamp<size_t>(kDenseWeightBlock / pointWeights, 1, per));
  std::vector<double> weights;
  try {
    weights.resize(size_t(block) * perPoint * NB);
  } catch (const std::bad_alloc&) {
    return DenseResonantFail("malloc of the weights");
  }
  std::vector<SpectraType*> pending;
  std::vector<const double*> pendingWeights;
  std::vector<double> pendingShift;
  if (window != nullptr) window->SetWindow(cs.Emin2, cs.Emax2, cs.Gamma2);
  for (uint32_t i0 = 0; i0 <= NE1; i0 += block) {
    const uint32_t i1 = std::min<uint32_t>(NE1 + 1, i0 + block);
    pending.clear();
    pendingWeights.clear();
    pendingShift.clear();
    for (uint32_t i = i0; i < i1; ++i) {
      if (amplitudes) propagate(i);
      for (unsigned b = 0; b < nT2; ++b) {
        CompactMatrixType Z;
        if (amplitudes && CompactMatrixMultiply('N', 'N', W[b], G, &Z) != 0)
          return DenseResonantFail("CompactMatrixMultiply");
        for (unsigned q = 0; q < nq; ++q) {
          const unsigned p = q / nT1, a = q % nT1;
          SpectraType& S = (*spectra)[((size_t(p) * nT1 + a) * nT2 + b) * per + i];
          SetResonantGrid(&S, cs, i, NE1);
          S.EminPole = NB > 0 ? mu[0] - E2[p] : 0.0;
          S.EmaxPole = NB > 0 ? mu[NB - 1] - E2[p] : 0.0;
          std::snprintf(S.Name, sizeof S.Name, "Spectrum wres %i/%i T2 %i/%i T1 %i/%i psi %i/%i", int(i), int(NE1),
                        int(b), int(nT2), int(a), int(nT1), int(p), int(npsi));
          if (SpectrumAllocate(S, &S) != 0) return DenseResonantFail("SpectrumAllocate");
          if (!amplitudes) continue;
          double* wf = weights.data() + ((size_t(i - i0) * nT2 + b) * nq + q) * NB;
          double total = 0.0;
          for (uint32_t f = 0; f < NB; ++f) {
            const Complex16 z = Z.C(f, q);
            wf[f] = z.re * z.re + z.im * z.im;
            total += wf[f];
          }
          S.ChainB[0] = std::sqrt(total);
          if (window != nullptr)
            window->Add(unsigned(&S - spectra->data()) + 1, mu.data(), wf, NB, E2[p]);
          pending.push_back(&S);
          pendingWeights.push_back(wf);
          pendingShift.push_back(E2[p]);
        }
      }
    }
    const long count = long(pending.size());
    const bool spread = count > 1 && korvan::WorthParallel(double(count) * (double(cs.NE2) + 1.0) * double(NB));
    if (spread) {
#pragma omp parallel for schedule(dynamic, 1)
      for (long s = 0; s < count; ++s)
        DenseResonantLorentzians(pendingShift[s], mu.data(), pendingWeights[s], NB, pending[s], false);
    } else {
      for (long s = 0; s < count; ++s)
        DenseResonantLorentzians(pendingShift[s], mu.data(), pendingWeights[s], NB, pending[s], true);
    }
  }
  return 0;
}
