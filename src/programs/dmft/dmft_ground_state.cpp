/*
 * Finds the ground state of an impurity coupled to a two-chain bath and tunes an unknown until an
 * occupation fits. Each trial builds a Hamiltonian, runs Lanczos on it, and takes the densities of
 * the lowest modes to choose the next trial. FindGroundStateandMu varies mu,
 * FindGroundStateFromG0andSigma varies the level shift and, unless it is fixed, mu, and the double
 * loop seeks an impurity occupation that reproduces itself. One psi is handed from trial to trial,
 * while H is released before the next one is built.
 */
#include "programs/dmft/dmft_ground_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "builders/one_shell_operators.h"
#include "greens/dyson/bath_green_function.h"
#include "greens/chains/impurity_occupation.h"
#include "greens/chains/pole_list_reduction.h"
#include "host/interpolation.h"
#include "manybody/density/density_matrix.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/wavefunction/wavefunction_density.h"
#include "manybody/wavefunction/wavefunction_printouts.h"
#include "manybody/wavefunction/wavefunction_statistics.h"
#include "programs/dmft/dmft_bath.h"
#include "solvers/lanczos/lanczos_ground_state.h"

namespace {

// These are 1000 and 100 times the double precision epsilon of 2.22e-16, so occupations of order
// one must agree almost to rounding.
constexpr double kDmftGsOccupationTolerance = 2.220446049250313e-13;
constexpr double kDmftG0OccupationTolerance = 2.220446049250313e-14;

// A copy of H whose block of two-operator terms keeps only its first `keep` terms.
int DmftGsCutCopy(const OperatorType& H, OperatorType* O, uint32_t keep) {
  if (InitOperatorCopySettings(O, H) != 0) {
    std::printf("InitOperatorCopySettings failed in OperatorCopy\n");
    std::fflush(stdout);
    return 1;
  }
  for (uint32_t L = 0; L <= H.MaxLength; ++L) {
    const OperatorFixedLengthType& B = H.l[L];
    // Blocks are indexed by the number of ladder operators, so just the one-particle part is
    // shortened, and longer products such as the interaction are copied whole. Which terms survive
    // depends on their order in the block: of 20 terms with keep = 8, terms 0 to 7 remain.
    const uint32_t n = L == 2 ? std::min(B.N, keep) : B.N;
    for (uint32_t t = 0; t < n; ++t) {
      // The ladder indices of a block lie flat, L for each term, so term t starts at t * L. The
      // constant term has none.
      const uint16_t* s = L == 0 ? nullptr : B.o + size_t(t) * L;
      const int status = B.QComplex == 1 ? ComplexOperatorAddLader(O, s, L, B.V[t].re, B.V[t].im)
                                         : RealOperatorAddLader(O, s, L, B.VRe[t]);
      if (status != 0) return 1;
    }
  }
  return 0;
}

// Adds (|U| + 1) S^2, whose value is (|U| + 1) S(S + 1). With U = 4 a singlet is not moved and a
// triplet rises by 10, so a singlet ground state of a spin-conserving H stays the same vector with
// a larger gap above it.
int DmftGsAddSpinSquare(const DMFTSettings& settings, OperatorType* O) {
  std::printf("Add %22.15E * S^2 to HAnd for the calculation of the ground-state wave-function\n", settings.U + 1.0);
  std::printf("This stabilizes the ground-state by enlarging the singlet triplet energy\n");
  const uint32_t M = O->NFermion;
  if (M < 4 || M % 2 != 0) {
    std::printf("Error in DMFTGroundStateSearchOperator: S^2 needs the impurity layout, not %u fermion modes\n", M);
    std::fflush(stdout);
    return 1;
  }
  // Modes 0 to 3 alternate up and down, the rest come as one block of up and one of down. For M =
  // 12 up is 0, 2, 4 to 7 and down is 1, 3, 8 to 11, six each; for M = 4 both loops are empty. A
  // different mode order in the Hamiltonian builder would make S^2 wrong without an error.
  std::vector<uint16_t> up = {0, 2}, dn = {1, 3};
  for (uint32_t m = 4; m <= M / 2 + 1; ++m) up.push_back(uint16_t(m));
  for (uint32_t m = M / 2 + 2; m < M; ++m) dn.push_back(uint16_t(m));
  OperatorType Sx, Sy, Sz, S2;
  if (CreateSpinOperators(M, M / 2, up.data(), dn.data(), &Sx, &Sy, &Sz, &S2) != 0) return 1;
  // The result is kept until the four spin operators are released, so they are freed on failure as
  // well.
  const int status = OperatorAddNormalOrder(O, S2, std::fabs(settings.U) + 1.0, 0.0, QDetNotOrderedFcFaBcBa);
  FreeOperator(&Sx);
  FreeOperator(&Sy);
  FreeOperator(&Sz);
  FreeOperator(&S2);
  return status;
}

// A null timing turns the measurement off. Both calls use the same label, which ties the end to
// its beginning.
void DmftGsTimer(bool begin, TimeType* timing) {
  if (timing == nullptr) return;
  if (begin)
    BeginTiming("Lanczos GroundState", timing);
  else
    EndTiming("Lanczos GroundState", timing);
}

// The search with the member that fits the kinds (the dispatch of LanczosGroundState).
void DmftGsSearch(const OperatorType& O, WaveFunctionType* psi, double* epsilon, double tolerance, double margin,
                  TimeType* timing) {
  DmftGsTimer(true, timing);
  // A failed search is reported and not returned: the callers go on with psi as the solver left it
  // and take their occupations from it.
  if (LanczosGroundState(O, psi, epsilon, tolerance, margin, psi, 0) != 0) {
    std::printf("Warning: the Lanczos ground-state search of the impurity problem failed\n");
    std::fflush(stdout);
  }
  DmftGsTimer(false, timing);
}

void DmftGsEnergyLines(const OperatorType& H, const WaveFunctionType& psi, double* E) {
  *E = PsiHermitianOperatorPsi(H, psi);
  // The ratio is 1 for an exact eigenstate, where the variance of H vanishes. E = -2 with <H^2> =
  // 4.04 gives 1.01. It divides by E squared, so it says little once the energy has been shifted
  // to zero.
  const double R = PsiHermitianOperatorSqrPsi(H, psi) / (*E * *E);
  std::printf("Energy                  <psi|H^2|psi>/(<psi|H|psi>^2)\n");
  std::printf("%22.15E  %22.15E\n", *E, R);
}

// Densities of all modes; empty after the message when they cannot be allocated.
std::unique_ptr<double[]> DmftGsDensities(const WaveFunctionType& psi) {
  // The parentheses at the end zero the array, and the extra element keeps its length above zero.
  // With nothrow a failed allocation gives a null pointer, which the callers test for.
  std::unique_ptr<double[]> occ(new (std::nothrow) double[size_t(psi.NFermion) + psi.NBoson + 1]());
  if (!occ) {
    std::printf("calloc failed in main for PsiRho\n Fatal Error\n");
    std::fflush(stdout);
    return occ;
  }
  CalculateDensity(occ.get(), psi);
  return occ;
}

// An empty ladder list denotes the constant term, so the whole spectrum moves by -E and the
// eigenvectors stay as they are.
void DmftGsSubtractEnergy(OperatorType* H, double E) { RealOperatorAddLader(H, nullptr, 0, -E); }

// A copy of the record with both chains cut to at most n sites.
BADoubleTriDiagonalMatrixType DmftGsShortened(const BADoubleTriDiagonalMatrixType& b, uint32_t n) {
  // Only the two site counts are lowered. With n = 6, chains of 40 and 3 sites become 6 and 3; the
  // couplings of the orbitals are left as they were.
  BADoubleTriDiagonalMatrixType c = b;
  c.val.N = std::min(c.val.N, n);
  c.con.N = std::min(c.con.N, n);
  return c;
}

// Bin k covers magnitudes from 2^-k down to 2^-(k+1), so bin 3 runs from 0.125 to 0.0625, and the
// last bin takes what is left down to zero. Base 2 resolves the large prefactors more finely than
// the base 10 histogram of FindGroundStateandMu, which reaches much further down.
void DmftGsHistogramBase2(const WaveFunctionType& psi) {
  double hist[20] = {0};
  CalculatePrefactorHistogram(hist, psi, 2.0, 20);
  std::printf("\nHistogram of prefactors in Wave-function\n");
  for (int k = 0; k < 19; ++k) std::printf("(%f)^(-%2i) to (%f)^(-%2i) | %22.15E\n", 2.0, k, 2.0, k + 1, hist[k]);
  std::printf("(%f)^(-%2i) to ( %f)       | %22.15E\n", 2.0, 19, 0.0, hist[19]);
  std::printf("\n");
}

// Two modes and four indices make 16 elements. A failure here loses just this printout, since
// nothing is returned to the caller.
void DmftGsCorrelations(const WaveFunctionType& psi) {
  std::unique_ptr<Complex16[]> rho(new (std::nothrow) Complex16[16]());
  if (!rho) {
    std::printf("Faild to allocate memory for Rho in StreamPrintWaveFunctionPartialCorrelationTensor\n");
    std::fflush(stdout);
    return;
  }
  const unsigned short modes[2] = {0, 1};
  if (CalculatePartialDensityCorrelationTensor(rho.get(), psi, 2, modes) != 0) {
    std::printf("CalculatePartialDensityCorrelationTensor failed in StreamPrintWaveFunctionPartialCorrelationTensor\n");
    return;
  }
  // Element ((l n + k) n + j) n + i holds <C_i C_j A_k A_l>: storage order runs i fastest.
  std::printf("Correlation function for %i Fermions\n", 2);
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          // For i = 1, j = 0, k = 0, l = 1 the index is ((1 * 2 + 0) * 2 + 0) * 2 + 1 = 9.
          const Complex16 v = rho[((l * 2 + k) * 2 + j) * 2 + i];
          std::printf("< C%3i C%3i A%3i A%3i > = %22.15E + I %22.15E\n", i, j, k, l, v.re, v.im);
        }
  std::printf("\n");
}

// Prints G0 and the bath side by side. Rows made with row have four columns, one for each chain;
// those made with pair have two, as their values belong to the whole record.
void DmftGsInfoTable(const BADoubleTriDiagonalMatrixType& G0, const BADoubleTriDiagonalMatrixType& bath, bool showN) {
  const TriDiagonalMatrixType* c[4] = {&G0.val, &G0.con, &bath.val, &bath.con};
  std::printf("                               G0v                    G0c                    GBathv                 "
              "GBathc\n");
  if (showN)
    std::printf("N           %22i %22i %22i %22i\n", int(c[0]->N), int(c[1]->N), int(c[2]->N), int(c[3]->N));
  auto row = [&](const char* label, auto value) {
    std::printf("%-28s%22.15E %22.15E %22.15E %22.15E\n", label, value(*c[0]), value(*c[1]), value(*c[2]),
                value(*c[3]));
  };
  row("b0^2", [](const TriDiagonalMatrixType& t) { return TwoChainHopping(t, 0) * TwoChainHopping(t, 0); });
  row("b0", [](const TriDiagonalMatrixType& t) { return TwoChainHopping(t, 0); });
  row("b1", [](const TriDiagonalMatrixType& t) { return TwoChainHopping(t, 1); });
  // A row fills all four columns at once, so the second-site rows are printed just when each of
  // the four chains is longer than two sites.
  const bool longChains = c[0]->N > 2 && c[1]->N > 2 && c[2]->N > 2 && c[3]->N > 2;
  if (longChains) row("b2", [](const TriDiagonalMatrixType& t) { return TwoChainHopping(t, 2); });
  row("a1", [](const TriDiagonalMatrixType& t) { return TwoChainSiteEnergy(t, 1); });
  if (longChains) row("a2", [](const TriDiagonalMatrixType& t) { return TwoChainSiteEnergy(t, 2); });
  auto pair = [](const char* label, double x, double y) {
    std::printf("%-28s%22.15E                        %22.15E\n", label, x, y);
  };
  const BADoubleTriDiagonalMatrixType* r[2] = {&G0, &bath};
  pair("e_i", r[0]->acvB, r[1]->acvB);
  pair("e_i^p", r[0]->acvA, r[1]->acvA);
  pair("t_b", r[0]->acvBA, r[1]->acvBA);
  pair("t_c", r[0]->bcB0, r[1]->bcB0);
  pair("t_c^p", r[0]->bcA0, r[1]->bcA0);
  pair("t_v", r[0]->bvB0, r[1]->bvB0);
  pair("t_v^p", r[0]->bvA0, r[1]->bvA0);
  auto sq = [](double x) { return x * x; };
  pair("(t_c)^2+(t_c^p)^2", sq(G0.bcB0) + sq(G0.bcA0), sq(bath.bcB0) + sq(bath.bcA0));
  pair("(t_v)^2+(t_v^p)^2", sq(G0.bvB0) + sq(G0.bvA0), sq(bath.bvB0) + sq(bath.bvA0));
  // Sums the squared hoppings that leave B, to the two chains and to A. The next row does the same
  // for A, with the hopping between the two orbitals counted in both.
  pair("(t_c)^2+(t_v)^2+(t_b)^2", sq(G0.bcB0) + sq(G0.bvB0) + sq(G0.acvBA),
       sq(bath.bcB0) + sq(bath.bvB0) + sq(bath.acvBA));
  pair("(t_c^p)^2+(t_v^p)^2+(t_b)^2", sq(G0.bcA0) + sq(G0.bvA0) + sq(G0.acvBA),
       sq(bath.bcA0) + sq(bath.bvA0) + sq(bath.acvBA));
}

// The table of the search that did not converge.
void DmftGsNotConverged(int count, const double* s, const double* t, const double* m, const double* n) {
  std::printf("occupation of bath and impurity green function did not converge in %i itterations\n", count);
  std::printf("loop   onsiteshift            total occupation       mu                     impurity occupation\n");
  for (int k = 0; k < count; ++k) std::printf("%3i %22.15E %22.15E %22.15E %22.15E\n", k, s[k], t[k], m[k], n[k]);
}

}  // namespace

int DMFTGroundStateSearchOperator(const DMFTSettings& settings, const OperatorType& H, OperatorType* O) {
  if (settings.SymmetrizationOptions & 4) {
    std::printf("Restricted HAnd for the ground-state to the first bath site\n");
    // The cut has to come before S^2 is added: S^2 brings two-operator terms of its own, which a
    // later cut would count among the eight or drop.
    if (DmftGsCutCopy(H, O, 8) != 0) return 1;
  } else if (OperatorCopy(O, H) != 0) {
    return 1;
  }
  if ((settings.SymmetrizationOptions & 1) && DmftGsAddSpinSquare(settings, O) != 0) {
    // After a failure the caller gets no operator that it would have to release.
    FreeOperator(O);
    return 1;
  }
  return 0;
}

// Runs up to 20 trials of mu, a secant iteration on the occupation of modes 0 and 1. The loop has
// no condition of its own; it ends by a break, with H and psi of the accepted trial in place, or
// by an error return.
int FindGroundStateandMu(DMFTSettings settings, BADoubleTriDiagonalMatrixType bath, double* mu, WaveFunctionType* psi,
                         OperatorType* H, TimeType* timing) {
  double muI[20] = {0}, nI[20] = {0};
  double epsilon = settings.zeroLancWaveFunction;
  const bool halfFilling = (settings.SymmetrizationOptions & 8) != 0;
  // At half filling mu is known beforehand: U = 8 and one electron give 4. Otherwise the search
  // starts from the caller's value.
  muI[0] = halfFilling ? 0.5 * settings.U * settings.Nelectron * settings.Nelectron : *mu;
  double E = 0.0;
  for (int i = 0;; ++i) {
    if (BADoubleTriDiagonalMatrixToAndersonImpurityOperator(H, bath, bath, settings.U, muI[i]) != 0) {
      FreeOperator(H);
      return 1;
    }
    OperatorType search;
    if (DMFTGroundStateSearchOperator(settings, *H, &search) != 0) return 1;
    // Lanczos works on the modified operator, while the energy below is measured with H itself. A
    // cut or an added S^2 thus steers which state is found without entering E.
    DmftGsSearch(search, psi, &epsilon, settings.zeroLancEnergy, settings.U, timing);
    FreeOperator(&search);
    DmftGsEnergyLines(*H, *psi, &E);
    // mu is fixed by symmetry here, so one search is enough and no occupation has to be matched.
    if (halfFilling) break;
    {
      std::unique_ptr<double[]> occ = DmftGsDensities(*psi);
      if (!occ) return 1;
      nI[i] = occ[0] + occ[1];
    }
    const double miss = nI[i] - settings.Nelectron;
    // Stops on the last trial, on reaching the wanted occupation, or when the occupation no longer
    // moves. In the last case the secant step would divide by a difference close to zero.
    if (i == 19 || std::fabs(miss) < kDmftGsOccupationTolerance ||
        (i > 0 && std::fabs(nI[i] - nI[i - 1]) < kDmftGsOccupationTolerance)) {
      if (std::fabs(miss) > kDmftGsOccupationTolerance) std::printf("WARNING! stop changing imu without converging\n");
      std::printf("occupation v.s. mu\n");
      std::printf("  i    mu[i]                  Occupation             Difference\n");
      for (int k = 0; k <= i; ++k)
        std::printf("%3i %22.15E %22.15E %22.15E\n", k, muI[k], nI[k], nI[k] - settings.Nelectron);
      *mu = muI[i];
      break;
    }
    // Released just when another trial follows; after a break H belongs to the caller.
    FreeOperator(H);
    // The first step assumes that the occupation changes by one when mu changes by U: with U = 8,
    // mu = 4 and n = 1.1 for a wanted 1, mu becomes 3.2. Later steps use the slope of the last two
    // trials: if 3.2 gives 1.04, the step is 0.04 * (-0.8) / (-0.06) = 0.533 and mu becomes 2.667.
    if (i == 0)
      muI[1] = muI[0] - miss * settings.U;
    else
      muI[i + 1] = muI[i] - miss * (muI[i] - muI[i - 1]) / (nI[i] - nI[i - 1]);
    std::printf("\nFilling should be        : %22.15E.\nThe current occupation is: %22.15E.\n", settings.Nelectron,
                nI[i]);
    std::printf("mu adjusted from %22.15E to %22.15E\n", muI[i], muI[i + 1]);
    std::printf("Restarting Lanczos Loop for the %i-th time\n", i + 1);
    std::fflush(stdout);
  }
  DmftGsEnergyLines(*H, *psi, &E);
  StreamPrintWaveFunctionReadableTruncated(*psi, 0.1, stdout);
  double hist[20] = {0};
  CalculatePrefactorHistogram(hist, *psi, 10.0, 20);
  std::printf("\nHistogram of prefactors in Wave-function\n");
  for (int k = 0; k < 19; ++k) std::printf("10^(-%2i) to 10^(-%2i) | %22.15E\n", k, k + 1, hist[k]);
  std::printf("10^(-%2i) to 0        | %22.15E\n", 19, hist[19]);
  std::printf("\n");
  DmftGsEnergyLines(*H, *psi, &E);
  {
    std::unique_ptr<double[]> occ = DmftGsDensities(*psi);
    if (!occ) return 1;
    std::printf("Occupation \n");
    for (uint32_t m = 0; m < psi->NFermion; ++m) std::printf("%5i %22.15E\n", int(m), occ[m]);
  }
  // Comes last because the energy lines above need the unshifted H.
  DmftGsSubtractEnergy(H, E);
  return 0;
}

int PrintInfoOnGBathAndG0InDMFTFindGroundstate(AndersonMatrixType G0, BADoubleTriDiagonalMatrixType bath) {
  BADoubleTriDiagonalMatrixType g0;
  double occupation = 0.0;
  // Brings the star G0 into the same two-chain form as the bath, with no level shift, so that the
  // columns can be compared. g0 lives just for the table.
  if (AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(G0, 0.0, &g0, &occupation) != 0) return 1;
  DmftGsInfoTable(g0, bath, true);
  FreeBADoubleTriDiagonalMatrix(&g0);
  return 0;
}

int PrintInfoOnGBathAndG0InDMFTLoop(ListOfPoles G0, BADoubleTriDiagonalMatrixType bath) {
  BADoubleTriDiagonalMatrixType g0;
  // G0 arrives as poles here and needs another conversion than in the sibling above; the table is
  // printed without the row of chain lengths.
  if (ListOfPolesToBADoubleTridiagonalMatrix(G0, &g0, G0.N, G0.N, 0.0, 0.0) != 0) return 1;
  DmftGsInfoTable(g0, bath, false);
  FreeBADoubleTriDiagonalMatrix(&g0);
  return 0;
}

namespace {

// One search of FindGroundStateFromG0andSigma and its double-loop sibling on the two-chain form
// `full`: psi fitted to the chains cut after NBath + 1 sites, the Hamiltonian built on them (with
// the options applied to it), the ground state and the occupations of B (n) and of B and A (t).
int DmftGsSearchOnBath(const DMFTSettings& settings, const BADoubleTriDiagonalMatrixType& full, WaveFunctionType* psi,
                       OperatorType* H, double* epsilon, double margin, TimeType* timing, double* t, double* n) {
  // The max keeps a negative NBath from wrapping: -2 would turn into a huge unsigned length and
  // cut nothing. NBath = 5 leaves at most 6 sites in each chain.
  const BADoubleTriDiagonalMatrixType cut = DmftGsShortened(full, uint32_t(std::max(settings.NBath, 0)) + 1);
  if (TestIfPsiHasCorrectDimensions(cut, psi) != 0) return 1;
  // mu is passed as zero because the caller has already worked its trial shift into the two-chain
  // form.
  if (BADoubleTriDiagonalMatrixToAndersonImpurityOperator(H, cut, cut, settings.U, 0.0) != 0) {
    FreeOperator(H);
    return 1;
  }
  // The mask 5 selects options 1 and 4, the two that change the search operator. The changed
  // operator replaces H here, so energies printed later include an added S^2, unlike in
  // FindGroundStateandMu.
  if (settings.SymmetrizationOptions & 5) {
    OperatorType changed;
    if (DMFTGroundStateSearchOperator(settings, *H, &changed) != 0) {
      FreeOperator(H);
      return 1;
    }
    FreeOperator(H);
    *H = changed;
  }
  DmftGsSearch(*H, psi, epsilon, settings.zeroLancEnergy, margin, timing);
  std::unique_ptr<double[]> occ = DmftGsDensities(*psi);
  if (!occ) {
    // H is released on the failure paths in here, so the callers clean up just their bath records.
    FreeOperator(H);
    return 1;
  }
  *n = occ[0] + occ[1];
  *t = *n + occ[2] + occ[3];
  return 0;
}

void DmftGsFinalReport(const AndersonMatrixType& G0, const BADoubleTriDiagonalMatrixType& bath, const OperatorType& H,
                       const WaveFunctionType& psi, bool correlations) {
  // The table is part of the printout; if its conversion fails, the report continues with the
  // energy.
  PrintInfoOnGBathAndG0InDMFTFindGroundstate(G0, bath);
  double E = 0.0;
  DmftGsEnergyLines(H, psi, &E);
  PrintWaveFunctionDensity(psi);
  DmftGsHistogramBase2(psi);
  if (correlations) DmftGsCorrelations(psi);
}

// Forms the bath star from G0 and Sigma and thins it out to NGBath poles before any chain is made
// from it. The caller owns GB after a return of 0.
int DmftGsFormGBath(const DMFTSettings& settings, const AndersonMatrixType& G0, const ListOfPoles& Sigma, double mu,
                    AndersonMatrixType* GB) {
  if (GBathAndListAndRepresentation(G0, mu, Sigma, GB) != 0) {
    std::printf("Error in FindGroundStateFromG0andSigma: GBath could not be formed from G0 and Sigma\n");
    std::fflush(stdout);
    return 1;
  }
  ReducePolesAndersonMatrixNumberFermi(GB, uint32_t(std::max(settings.NGBath, 0)), mu);
  return 0;
}

}  // namespace

// Two conditions steer the trials: modes 0 to 3 together should hold NSpinOrbitalSites electrons,
// and modes 0 and 1 the wanted impurity occupation. With ChemPotOptions bit 2 the second is
// dropped and mu stays put. Otherwise the trials run in blocks of ten: mu is constant within a
// block while the shift is refined, and changes between blocks.
int FindGroundStateFromG0andSigma(DMFTSettings settings, AndersonMatrixType G0, ListOfPoles Sigma, double* mu,
                                  double* impurityOccupation, WaveFunctionType* psi,
                                  BADoubleTriDiagonalMatrixType* bath, AndersonMatrixType* GBath, TimeType* timing,
                                  double* onsiteShift) {
  constexpr int kMax = 51;
  // The history by trial: shift, mu, occupation of the four modes, occupation of the impurity. The
  // root steps interpolate on it.
  double s[kMax] = {0}, m[kMax] = {0}, t[kMax] = {0}, n[kMax] = {0};
  s[0] = *onsiteShift;
  m[0] = *mu;
  const double muIn = *mu, nWant = *impurityOccupation, NSO = settings.NSpinOrbitalSites;
  const bool fixedMu = (settings.ChemPotOptions & 2) != 0;
  double epsilon = settings.zeroLancWaveFunction;
  AndersonMatrixType GB;
  if (DmftGsFormGBath(settings, G0, Sigma, muIn, &GB) != 0) return 1;
  // Estimates how far the shift must move for each electron too many, from a coupling of G0 and
  // the interaction. With b[1] = 0.5 and U = 4 it is 2.5, so an excess of 0.2 lowers the shift by
  // 0.5.
  const double slope = std::fabs(G0.N > 1 ? G0.b[1] : 0.0) + std::fabs(settings.U / 2.0);
  BADoubleTriDiagonalMatrixType two;
  OperatorType H;
  bool haveTwo = false;
  // Releases the local records alone; the caller's bath and GBath are not touched before the
  // search has ended.
  auto fail = [&]() {
    if (haveTwo) FreeBADoubleTriDiagonalMatrix(&two);
    FreeAndersonMatrix(&GB);
    return 1;
  };
  for (int i = 0;; ++i) {
    if (haveTwo) FreeBADoubleTriDiagonalMatrix(&two);
    // Cleared before the conversion, so that a failure there does not release the old chains a
    // second time.
    haveTwo = false;
    GB.mu = m[i];
    double occupation = 0.0;
    if (AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(GB, s[i], settings.Teff, &two, &occupation) != 0)
      return fail();
    haveTwo = true;
    if (DmftGsSearchOnBath(settings, two, psi, &H, &epsilon, settings.U + muIn, timing, &t[i], &n[i]) != 0)
      return fail();
    if (!fixedMu) {
      if (std::fabs(t[i] - NSO) <= kDmftG0OccupationTolerance && std::fabs(n[i] - nWant) <= kDmftG0OccupationTolerance) {
        *mu = m[i];
        break;
      }
      // The last trial is accepted even though it missed the limits: the table is printed and the
      // function still returns 0.
      if (i == kMax - 1) {
        DmftGsNotConverged(kMax - 1, s, t, m, n);
        *mu = m[i];
        break;
      }
      const int w = i + 1;
      if (i == 0) {
        s[1] = s[0] - slope * (t[0] - NSO);
        m[1] = m[0];
      } else if (w % 10 == 0) {
        std::printf("\n\n\nNew loop\n\n");
        std::vector<double> x, y;
        // Takes the last trial of each finished block, 9, 19 and so on, where the shift is best
        // adapted to its mu. At i = 29 the points are 9, 19 and 29, and the root of their
        // occupation error is the mu of trials 30 to 39.
        for (int k = 9; k < w; k += 10) {
          std::printf("%22.15E %22.15E %i\n", m[k], n[k] - nWant, k / 10);
          x.push_back(m[k]);
          y.push_back(n[k] - nWant);
        }
        m[i + 1] = InterpolateRoot(x.data(), y.data(), unsigned(x.size()));
        std::printf("%22.15E \n\n\n\n", m[i + 1]);
        s[i + 1] = s[i];
      } else {
        m[i + 1] = m[i];
        // Uses just the trials of the current block, since earlier ones belong to another mu: i =
        // 24 gives w = 25 and from = 20, so trials 20 to 24 set shift 25.
        const int from = w - w % 10;
        std::vector<double> y;
        for (int k = from; k <= i; ++k) y.push_back(t[k] - NSO);
        s[i + 1] = InterpolateRoot(s + from, y.data(), unsigned(y.size()));
      }
    } else {
      if (std::fabs(t[i] - NSO) <= kDmftG0OccupationTolerance) {
        *onsiteShift = s[i];
        break;
      }
      if (i == kMax - 1) {
        DmftGsNotConverged(kMax - 1, s, t, m, n);
        *onsiteShift = s[i];
        break;
      }
      m[i + 1] = muIn;
      if (i == 0) {
        s[1] = s[0] - slope * (t[0] - NSO);
      } else {
        // mu is the same in all trials here, so the whole history can serve the interpolation.
        std::vector<double> y;
        for (int k = 0; k <= i; ++k) y.push_back(t[k] - NSO);
        s[i + 1] = InterpolateRoot(s, y.data(), unsigned(i + 1));
      }
    }
    FreeOperator(&H);
  }
  // The report needs H and the chains of the accepted trial, so it runs before they are released
  // or handed over.
  DmftGsFinalReport(G0, two, H, *psi, true);
  // The old contents are freed before being overwritten. two and GB are not freed afterwards,
  // because bath and GBath take them over; H goes no further than this function.
  FreeBADoubleTriDiagonalMatrix(bath);
  *bath = two;
  FreeAndersonMatrix(GBath);
  *GBath = GB;
  FreeOperator(&H);
  return 0;
}

int FindGroundStateFromG0andSigmaDoubleLoop(DMFTSettings settings, AndersonMatrixType G0, ListOfPoles Sigma,
                                            double* mu, double* impurityOccupation, WaveFunctionType* psi,
                                            BADoubleTriDiagonalMatrixType* bath, AndersonMatrixType* GBath,
                                            TimeType* timing) {
  const double muIn = *mu;
  double x = *impurityOccupation;
  std::vector<double> table = {x};
  double epsilon = settings.zeroLancWaveFunction;
  AndersonMatrixType GB;
  BADoubleTriDiagonalMatrixType two;
  OperatorType H;
  bool haveGB = false, haveTwo = false;
  // Serves both the start of a pass and the error returns; clearing the flags makes a repeated
  // call harmless.
  auto release = [&]() {
    if (haveTwo) FreeBADoubleTriDiagonalMatrix(&two);
    if (haveGB) FreeAndersonMatrix(&GB);
    haveTwo = haveGB = false;
  };
  for (int i = 0;; ++i) {
    release();
    if (DmftGsFormGBath(settings, G0, Sigma, muIn, &GB) != 0) return 1;
    haveGB = true;
    double shift = 0.0, occupation = 0.0;
    // x counts both spins and the bath star describes one, so x = 1.1 asks for a shift that gives
    // 0.55.
    AndersonMatrixFindOnsiteEnergyShift(GB, x / 2.0, &shift);
    if (AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(GB, shift, &two, &occupation) != 0) {
      release();
      return 1;
    }
    haveTwo = true;
    double t = 0.0, n = 0.0;
    if (DmftGsSearchOnBath(settings, two, psi, &H, &epsilon, settings.U, timing, &t, &n) != 0) {
      release();
      return 1;
    }
    if (!(settings.ChemPotOptions & 2)) {
      std::printf("Not jet implemented\n");
      FreeOperator(&H);
      release();
      return 1;
    }
    // Converged when the state gives back the occupation that was put in. The caller's variable
    // already holds x, either from the start or from the end of the previous pass.
    if (std::fabs(n - x) <= kDmftG0OccupationTolerance) break;
    table.push_back(n);
    // The first result becomes the next input as it is; later inputs come from a root
    // interpolation, and after 30 results the loop accepts what it has.
    if (i == 0) {
      x = n;
    } else if (table.size() - 1 >= 30) {
      std::printf("occupation of bath and impurity green function did not converge in %i itterations\n", 30);
      std::printf("Nbath = %22.15E and Nimp = %22.15E\n", x, n);
      break;
    } else {
      const size_t count = table.size() - 1;
      std::vector<double> d(count);
      for (size_t k = 0; k < count; ++k) d[k] = table[k] - table[k + 1];
      x = InterpolateRoot(table.data(), d.data(), unsigned(count));
    }
    *impurityOccupation = x;
    FreeOperator(&H);
  }
  DmftGsFinalReport(G0, two, H, *psi, false);
  FreeBADoubleTriDiagonalMatrix(bath);
  *bath = two;
  FreeAndersonMatrix(GBath);
  *GBath = GB;
  FreeOperator(&H);
  return 0;
}
