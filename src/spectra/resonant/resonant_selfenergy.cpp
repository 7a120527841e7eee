// Resonant spectra with a self-energy of the intermediate states: the Krylov basis of H1 from
// T1|psi> carries the intermediate state at every resonance energy, now with a propagator per
// eigenstate that includes its self-energy; the final-state half is that of ResonantSpectra.
#include "spectra/resonant/resonant_selfenergy.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <new>

#include "greens/block/block_chains.h"
#include "greens/chains/green_spectra.h"
#include "host/script_error.h"
#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/block_lanczos/block_lanczos.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "spectra/create/pole_grid.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_lanczos_halves.h"

// Takes the self-energy as a table with a row for each eigenstate of the intermediate chain and a
// column for each resonance energy. The chain is built first, because the number of rows needed is
// known only from it. Returns 0 on success and 1 otherwise, with the reason in failure if the
// caller gave one; settings is used in place, so changes to it reach the caller.
int ResonantSpectrumCNSED(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                          const OperatorType* T2, unsigned nT2, const WaveFunctionType& psi,
                          std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra, double E0_1,
                          double E0_2, ConvergenceSettingsType* settings,
                          const std::vector<std::vector<Complex16>>& SelfEnergy, std::string* failure,
                          ResonantChainChecks* checks) {
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  if (failure) failure->clear();
  KrylovResolventType K;
  // The energy zeros go in by address because the call may settle them. What follows, including
  // the E0_2 stored in checks, has to use the values it leaves behind.
  if (ResonantLanczosIntermediate(H1, H2, T1, psi, &E0_1, &E0_2, cs, &K, "ResonantSpectrumCNSED") != 0) {
    if (failure) *failure = "the intermediate chain or its energy window could not be made";
    return 1;
  }
  // Every eigenstate needs its row, every row a value per grid point.
  const size_t points = size_t(cs.NE1) + 1;
  // Surplus rows are accepted and not read; only a shortage is refused. The same holds for surplus
  // values within a row.
  if (SelfEnergy.size() < K.n)
    return ResonantSelfEnergyRefuse(
        failure, korvan::Format("the self-energy table has %zu rows, the intermediate chain has %u eigenstates",
                                SelfEnergy.size(), unsigned(K.n)));
  for (uint32_t n = 0; n < K.n; ++n)
    if (SelfEnergy[n].size() < points)
      return ResonantSelfEnergyRefuse(
          failure, korvan::Format(
                       "row %u of the self-energy table has %zu values, the intermediate grid has %zu points (NE1+1)",
                       unsigned(n + 1), SelfEnergy[n].size(), points));
  // A NaN or infinite value would make the intermediate states NaN, which the assembly's cut of
  // small elements then turns into silent zero spectra.
  for (uint32_t n = 0; n < K.n; ++n)
    for (size_t w = 0; w < points; ++w)
      if (!std::isfinite(SelfEnergy[n][w].re) || !std::isfinite(SelfEnergy[n][w].im))
        return ResonantSelfEnergyRefuse(
            failure, korvan::Format("value %zu of row %u of the self-energy table is not a finite number (%g%+gi)",
                                    w + 1, unsigned(n + 1), SelfEnergy[n][w].re, SelfEnergy[n][w].im));
  // Scratch space captured by reference and overwritten at each call of the lambda below, so that
  // lambda must not run in several threads at once.
  std::vector<Complex16> g(K.n);
  const auto coefficients = [&](uint32_t w, double energy, Complex16* c) {
    const double omega = E0_1 + energy;
    for (uint32_t n = 0; n < K.n; ++n) {
      const Complex16 s = SelfEnergy[n][w];
      // With Sigma the table value, this is 1/(omega - E_n - Sigma) written as (x + iy)/(x^2 +
      // y^2). For omega - E_n = 3 and Sigma = 1 - i, x = 2, y = -1 and D = 5, so g = 0.4 - 0.2i.
      // Gamma1 does not enter: the width of a state comes from the imaginary part of its
      // self-energy.
      const double x = omega - K.values[n] - s.re, y = s.im;
      const double D = x * x + y * y;
      g[n] = Complex16{x / D, y / D};
    }
    // Turns the propagator values per eigenstate into coefficients on the Krylov vectors, the form
    // in which ResonantLanczosFinal takes the intermediate state.
    KrylovResolventCoefficients(K, g.data(), c);
    return 0;
  };
  // Only the final chains are judged: the intermediate states here are the self-energy's, not the
  // chain's own resolvent.
  if (checks != nullptr) checks->E0_2 = E0_2;
  if (ResonantLanczosFinal(H2, T2, nT2, psi, K, E0_2, cs, chains, spectra, coefficients, "ResonantSpectrumCNSED",
                           checks != nullptr ? &checks->poles : nullptr) != 0) {
    if (failure && failure->empty()) *failure = "the final-state chains or spectra could not be made";
    return 1;
  }
  return 0;
}

// Diagonalises H within the span of the functions O_a|phi>. Row q of U belongs to energies[q], and
// the columns of U follow the numbering of ops. If every operator gives zero on phi, the result is
// still 0 with U and energies empty, which callers have to test for. There can be fewer rows than
// operators, since vanishing and linearly dependent images add none.
int CalculateEnergyIndependentSelfEnergy(const OperatorType& H, const WaveFunctionType& phi,
                                         const std::vector<OperatorType>& ops, CompactMatrixType& U,
                                         std::vector<double>& energies) {
  U = CompactMatrixType();
  energies.clear();
  std::vector<WaveFunctionType> images;
  std::vector<unsigned> column;  // operator behind every kept image
  for (unsigned a = 0; a < ops.size(); ++a) {
    WaveFunctionType B;
    if (ResonantApply(ops[a], phi, &B, DeterminantRestrictionType()) != 0) {
      std::printf("OperatorPsi failed in CalculateEnergyIndependentSelfEnergy\n");
      return 1;
    }
    // Written as a negated comparison so that a NaN norm is skipped as well.
    if (!(ResonantNormSquared(B) > 0.0)) continue;  // a closed channel spans nothing
    images.push_back(std::move(B));
    // Needed to get back to the caller's numbering: if operator 1 of three gives nothing, column
    // holds {0, 2}, and the amplitudes of the second kept image go to column 2 of U.
    column.push_back(a);
  }
  if (images.empty()) return 0;
  // Overlaps S(i, j) = <B_i|B_j> and H(i, j) = <B_i|H|B_j> (the functions may be complex and sit on
  // different bases).
  const size_t m = images.size();
  using cplx = std::complex<double>;
  std::vector<cplx> S(m * m), Hm(m * m);
  for (size_t j = 0; j < m; ++j) {
    // H is applied once per column and the result is projected on every image, so m products with
    // H serve all m * m elements.
    WaveFunctionType HB;
    if (ResonantApply(H, images[j], &HB, DeterminantRestrictionType()) != 0) {
      std::printf("OperatorPsi failed in CalculateEnergyIndependentSelfEnergy\n");
      return 1;
    }
    for (size_t i = 0; i < m; ++i) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(images[i], images[j], &re, &im);
      S[i * m + j] = cplx(re, im);
      re = im = 0.0;
      // If H takes the image to nothing there is no function to project on, and the element stays
      // 0.
      if (HB.N > 0) WaveFunctionDotProduct(images[i], HB, &re, &im);
      Hm[i * m + j] = cplx(re, im);
    }
  }
  // Loewdin: S = W s W^dagger, X = W s^(-1/2) over the directions of non-negligible overlap, then
  // H on that orthonormal set.
  const auto eigen = [](const std::vector<cplx>& A, size_t n, std::vector<double>& w, std::vector<cplx>& rows) {
    CompactMatrixType M;
    M.Ni = M.Nj = uint32_t(n);
    M.QComplex = 1;
    if (InitCompactMatrix(&M) != 0) return 1;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) M.C(i, j) = Complex16{A[i * n + j].real(), A[i * n + j].imag()};
    CompactMatrixType V;
    w.assign(n, 0.0);
    if (CompactMatrixEigensystem(&M, &V, w.data()) != 0) return 1;
    rows.assign(n * n, cplx());
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        rows[i * n + j] = V.QComplex ? cplx(V.C(i, j).re, V.C(i, j).im) : cplx(V.Re(i, j), 0.0);
    return 0;
  };
  std::vector<double> s;
  std::vector<cplx> W;
  if (eigen(S, m, s, W) != 0) {
    std::printf("Error in CalculateEnergyIndependentSelfEnergy: no eigensystem of the overlap\n");
    return 1;
  }
  // Taking the last eigenvalue as the largest relies on ascending order from the solver.
  const double largest = s.empty() ? 0.0 : s.back();
  std::vector<size_t> kept;
  // Linearly dependent images give overlap eigenvalues near zero, and dividing by their square
  // root below would blow up rounding noise. Two identical images of norm 1 have S = [[1, 1], [1,
  // 1]] with eigenvalues 0 and 2: the 0 is not above 2e-12, so one direction remains.
  for (size_t k = 0; k < m; ++k)
    if (s[k] > 1e-12 * largest) kept.push_back(k);
  const size_t r = kept.size();
  // X(a, k) = W_k(a) / sqrt(s_k), W_k the row of eigenvector k.
  std::vector<cplx> X(m * r);
  // In that example the kept vector is (1, 1)/sqrt(2) and s = 2, so X = (1/2, 1/2). The
  // combination (B_0 + B_1)/2 equals the image itself and has norm 1.
  for (size_t k = 0; k < r; ++k)
    for (size_t a = 0; a < m; ++a) X[a * r + k] = W[kept[k] * m + a] / std::sqrt(s[kept[k]]);
  std::vector<cplx> Hon(r * r);
  // Forms X^dagger Hm X. The kept directions are orthonormal, so an ordinary eigenproblem is
  // enough from here on.
  for (size_t k = 0; k < r; ++k)
    for (size_t l = 0; l < r; ++l) {
      cplx sum = 0.0;
      for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b) sum += std::conj(X[a * r + k]) * Hm[a * m + b] * X[b * r + l];
      Hon[k * r + l] = sum;
    }
  std::vector<double> values;
  std::vector<cplx> Y;
  if (eigen(Hon, r, values, Y) != 0) {
    std::printf("Error in CalculateEnergyIndependentSelfEnergy: no eigensystem on the decay functions\n");
    return 1;
  }
  // Row q of U: the coefficients of eigenvector q on the functions O_a|phi>.
  bool complex = false;
  // Combines the two transformations, C(q, a) = sum_k X(a, k) Y_q(k), so that callers can work
  // with the original images and need not know the orthonormal set.
  std::vector<cplx> C(r * m);
  for (size_t q = 0; q < r; ++q)
    for (size_t a = 0; a < m; ++a) {
      cplx sum = 0.0;
      for (size_t k = 0; k < r; ++k) sum += X[a * r + k] * Y[q * r + k];
      C[q * m + a] = sum;
      // The threshold is relative to the coefficient's own modulus, so imaginary rounding noise
      // does not force complex storage. A single coefficient above it makes the whole matrix
      // complex.
      complex = complex || std::fabs(sum.imag()) > 1e-14 * std::abs(sum);
    }
  // The width is the full number of operators, not the m kept images, so that U lines up with the
  // caller's channel lists even when some operators gave nothing.
  U.Ni = uint32_t(r);
  U.Nj = unsigned(ops.size());
  U.QComplex = complex ? 1 : 0;
  if (InitCompactMatrix(&U) != 0) return 1;
  for (size_t q = 0; q < r; ++q)
    for (size_t a = 0; a < m; ++a) {
      if (complex)
        U.C(q, column[a]) = Complex16{C[q * m + a].real(), C[q * m + a].imag()};
      else
        U.Re(q, column[a]) = C[q * m + a].real();
    }
  energies = values;
  return 0;
}

// Here the self-energy belongs to the final states. A first pass builds a final chain for each
// resonance energy and emission operator and diagonalises H2 on the decay functions of its
// eigenstates; a second pass, once the common energy window is known, sums the resolvents. For
// group l, X[l] holds the channel weights and Y[l] the channel energies. The result is 0 on
// success, -1 if Restrictions2 are set and 1 for other failures.
int ResonantSpectrumWithSelfEnergy(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                                   const OperatorType* T2, const std::vector<std::vector<OperatorType>>& decay,
                                   const std::vector<std::vector<std::vector<double>>>& X, unsigned nT2,
                                   const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                                   std::vector<SpectraType>* spectra, double E0_1, double E0_2,
                                   ConvergenceSettingsType* settings, const std::vector<std::vector<double>>& Y,
                                   double Z) {
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  std::printf("Debug Mode: ResonantSpectrum\n");
  if (cs.Restrictions2.N > 0) {
    std::printf("error: Restrictions for ResonantSpectrumWithSelfenergy not yet implementd \n");
    return -1;
  }
  const size_t nLists = decay.size();
  if (X.size() < nLists || Y.size() < nLists) {
    std::printf("Error in ResonantSpectrumWithSelfEnergy: %zu decay groups, but %zu channel lists and %zu energy "
                "lists\n",
                nLists, X.size(), Y.size());
    return 1;
  }
  // Channel energies are looked up by the index of the weights in X, so Y may be longer than X but
  // not shorter.
  for (size_t l = 0; l < nLists; ++l)
    if (Y[l].size() < X[l].size()) {
      std::printf("Error in ResonantSpectrumWithSelfEnergy: group %zu has %zu channels but %zu channel energies\n", l,
                  X[l].size(), Y[l].size());
      return 1;
    }
  // Zero asks for an automatic value, six times the distance of the first two channel energies of
  // group 0: energies 1.0 and 1.5 give Z = 3.0. The length checks above guarantee that Y[0] then
  // has two entries.
  if (Z == 0.0) {
    if (nLists == 0 || X[0].size() < 2) {
      std::printf("Error in ResonantSpectrumWithSelfEnergy: Z = 0 asks for the channel spacing of group 0, which "
                  "needs two channels\n");
      return 1;
    }
    Z = 6.0 * std::fabs(Y[0][0] - Y[0][1]);
  }
  if (nT2 == 0) {
    std::printf("Error in ResonantSpectrumWithSelfEnergy: no emission operator\n");
    return 1;
  }
  KrylovResolventType K;
  if (ResonantLanczosIntermediate(H1, H2, T1, psi, &E0_1, &E0_2, cs, &K, "ResonantSpectrumWithSelfEnergy") != 0) return 1;
  const uint32_t NE1 = cs.NE1;
  const size_t count = size_t(NE1 + 1) * nT2;
  // What the second pass needs from each final chain. It has to be kept because the final window
  // depends on the poles of all chains, so no spectrum can be evaluated during the first pass.
  struct FinalPoles {
    std::vector<double> poles, residues;
    std::vector<std::vector<CompactMatrixType>> U;     // [f][l]
    std::vector<std::vector<std::vector<double>>> e;  // [f][l]
  };
  std::vector<FinalPoles> finals;
  try {
    chains->resize(count);
    finals.resize(count);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of SpecTri2 failed in ResonantSpectra\n");
    chains->clear();
    return 1;
  }
  std::vector<Complex16> g(K.n), c(K.n);
  for (uint32_t k = 0; k <= NE1; ++k) {
    const double w = cs.Emin1 + double(k) * (cs.Emax1 - cs.Emin1) / double(NE1);
    // The intermediate states get the plain propagator with the width Gamma1; the decay operators
    // play no part in this half.
    KrylovResolventPropagator(K, E0_1 + w, cs.Gamma1, g.data());
    KrylovResolventCoefficients(K, g.data(), c.data());
    WaveFunctionType chi;
    if (KrylovResolventState(K, c.data(), psi, &chi, "ResonantSpectra") != 0) return 1;
    for (unsigned m = 0; m < nT2; ++m) {
      // The resonance energies run fastest, then the emission operators: with NE1 = 10, operator 1
      // at energy 3 is entry 1 * 11 + 3 = 14. The second pass uses the same formula, and the two
      // must agree.
      const size_t s = size_t(m) * (NE1 + 1) + k;
      WaveFunctionType phi2;
      if (ResonantApply(T2[m], chi, &phi2, cs.Restrictions2) != 0) {
        std::printf("OperatorPsi failed in ResonantSpectrumWithSelfEnergy\n");
        return 1;
      }
      KrylovResolventType F;
      if (KrylovResolventBuild(H2, std::move(phi2), cs.Restrictions2, cs.Epsilon, cs.NTri2, &F,
                               "ResonantSpectrumWithSelfEnergy") != 0)
        return 1;
      TriDiagonalMatrixType& chain = (*chains)[s];
      // The emission operator gave nothing to build on. A chain of one zero step takes the slot
      // and finals[s] stays without poles, which the second pass turns into a spectrum of zeros.
      if (F.n == 0) {
        chain.N = 1;
        if (InitTriDiagonalMatrix(&chain) != 0) return 1;
        chain.a.assign(2, 0.0);
        chain.b.assign(1, 0.0);
        continue;
      }
      chain = F.chain;
      FinalPoles& P = finals[s];
      P.poles = F.values;
      P.residues.resize(F.n);
      // The residue of a pole is the squared component of the start vector on that eigenstate.
      for (uint32_t f = 0; f < F.n; ++f) P.residues[f] = F.start[f] * F.start[f];
      P.U.assign(F.n, std::vector<CompactMatrixType>(nLists));
      P.e.assign(F.n, std::vector<std::vector<double>>(nLists));
      std::vector<Complex16> u(F.n);
      for (uint32_t f = 0; f < F.n; ++f) {
        // |f> = sum_i U2(f, i) F_i
        for (uint32_t i = 0; i < F.n; ++i) u[i] = Complex16{F.vectors[size_t(f) * F.n + i], 0.0};
        WaveFunctionType state;
        if (KrylovResolventState(F, u.data(), psi, &state, "ResonantSpectrumWithSelfEnergy") != 0) return 1;
        // The coefficients in U refer to the images of this state and scale inversely with its
        // length, so it is brought to norm 1 first.
        if (ResonantNormSquared(state) > 0.0) WaveFunctionNormalize(&state);
        for (size_t l = 0; l < nLists; ++l)
          if (CalculateEnergyIndependentSelfEnergy(H2, state, decay[l], P.U[f][l], P.e[f][l]) != 0) return 1;
      }
    }
  }

  try {
    spectra->resize(count);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the spectra failed in ResonantSpectrumWithSelfEnergy\n");
    return 1;
  }
  bool finalPoles = false;
  double Qmin = 0.0, Qmax = 0.0;
  for (size_t s = 0; s < count; ++s) {
    SpectraType& S = (*spectra)[s];
    const FinalPoles& P = finals[s];
    // A chain without poles must not pull the common window towards its unset limits.
    if (P.poles.empty()) continue;
    // Limits are stored relative to E0_2. Taking the first and last pole relies on ascending
    // eigenvalues.
    S.EminPole = P.poles.front() - E0_2;
    S.EmaxPole = P.poles.back() - E0_2;
    Qmin = finalPoles ? std::min(Qmin, S.EminPole) : S.EminPole;
    Qmax = finalPoles ? std::max(Qmax, S.EmaxPole) : S.EmaxPole;
    finalPoles = true;
  }
  // One window is settled for all spectra so that they share a grid. The flag finalPoles tells
  // whether the limits Qmin and Qmax mean anything.
  if (CompleteResonantWindow(finalPoles, Qmin, Qmax, std::fabs(E0_2) + std::fabs(Qmin) + std::fabs(Qmax) + OperatorLargestTerm(H2), true,
                             &cs.Emin2, &cs.Emax2, &cs.NE2, &cs.Gamma2, "ResonantSpectrumWithSelfEnergy") != 0)
    return 1;
  const uint32_t NE2 = cs.NE2;
  const double dE2 = (cs.Emax2 - cs.Emin2) / double(NE2);
  std::vector<mypoint> grid(NE2 + 1);
  // The grid holds absolute energies, as the poles do, so E0_2 is added back: Emin2 = -2, dE2 =
  // 0.5 and E0_2 = 10 put point 4 at 10.
  for (uint32_t j = 0; j <= NE2; ++j) grid[j].Energy = cs.Emin2 + dE2 * double(j) + E0_2;
  for (uint32_t k = 0; k <= NE1; ++k)
    for (unsigned m = 0; m < nT2; ++m) {
      const size_t s = size_t(m) * (NE1 + 1) + k;
      const FinalPoles& P = finals[s];
      SpectraType& S = (*spectra)[s];
      // One self-energy table per final eigenstate. Copying the grid puts the energies in place;
      // the values are then zeroed and the channels of all groups added up.
      std::vector<std::vector<mypoint>> sigma(P.poles.size(), grid);
      for (size_t f = 0; f < P.poles.size(); ++f) {
        for (mypoint& p : sigma[f]) p.Value = Complex16{0.0, 0.0};
        for (size_t l = 0; l < nLists; ++l)
          for (size_t ch = 0; ch < X[l].size(); ++ch)
            if (!P.e[f][l].empty())
              CalcSpectrumFromPolesAdd(0.0, Z, Y[l][ch], P.e[f][l], X[l][ch], &P.U[f][l], sigma[f]);
      }
      // The pole limits are set aside because SpectrumAllocate gets S as both its input and its
      // output; they are written back afterwards.
      const double lo = S.EminPole, hi = S.EmaxPole;
      S.NE = int32_t(NE2);
      S.Emin = cs.Emin2;
      S.Emax = cs.Emax2;
      S.dE = dE2;
      S.Gamma = cs.Gamma2;
      S.ResonantEnergy = cs.Emin1 + (double(k) / double(NE1)) * (cs.Emax1 - cs.Emin1);
      std::snprintf(S.Name, sizeof S.Name, "Spectrum wres %i/%i T2 %i/%i", int(k), int(NE1), int(m), int(nT2));
      if (SpectrumAllocate(S, &S) != 0) return 1;
      S.EminPole = lo;
      S.EmaxPole = hi;
      std::vector<mypoint> values = grid;
      // Gamma2 is a full width, so half of it goes into the imaginary part of the energy: 0.4
      // gives 0.2.
      for (uint32_t j = 0; j <= NE2; ++j)
        values[j].Value = P.poles.empty() ? Complex16{0.0, 0.0}
                                          : Resolvent(Complex16{grid[j].Energy, 0.5 * cs.Gamma2}, P.poles,
                                                      P.residues, sigma, j);
      ConvertSpectrum(&S, values);
    }
  return 0;
}

// The self-energy is a matrix between the intermediate eigenstates, obtained from one block
// Lanczos chain per decay operator. It couples the eigenstates, so each resonance energy needs a
// matrix inverse and not just one denominator per state. The coefficients are tabulated in
// parallel first, and ResonantLanczosFinal then reads them from the table.
int ResonantSpectraSelfEnergy(const OperatorType& H1, const OperatorType& H2, const OperatorType& T1,
                              const OperatorType* T2, const std::vector<const OperatorType*>& decay, unsigned nT2,
                              const WaveFunctionType& psi, std::vector<TriDiagonalMatrixType>* chains,
                              std::vector<SpectraType>* spectra, double E0_1, double E0_2,
                              ConvergenceSettingsType* settings, const std::vector<double>& shifts, unsigned NBlocks) {
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  const char* caller = "ResonantSpectraSelfEnergy";
  if (decay.empty() || shifts.size() < decay.size() || NBlocks == 0 || nT2 == 0) {
    std::printf("Error in ResonantSpectraSelfEnergy: %zu decay operators, %zu shifts, NBlocks = %u, %u emission "
                "operators (at least one operator, a shift for each, one block and one emission operator)\n",
                decay.size(), shifts.size(), NBlocks, nT2);
    return 1;
  }
  KrylovResolventType K;
  if (ResonantLanczosIntermediate(H1, H2, T1, psi, &E0_1, &E0_2, cs, &K, caller) != 0) return 1;
  const uint32_t n = K.n;
  std::printf("NumberOf stuff : %d\nEV[0] = %f\n", int(n), n > 0 ? K.values[0] : 0.0);

  // Intermediate eigenstates |i> = sum_t M(i, t) K_t.
  std::vector<WaveFunctionType> eigen(n);
  {
    std::vector<Complex16> u(n);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t t = 0; t < n; ++t) u[t] = Complex16{K.vectors[size_t(i) * n + t], 0.0};
      if (KrylovResolventState(K, u.data(), psi, &eigen[i], caller) != 0) return 1;
      // The decay images take their weights from these states, so a length other than 1 would
      // scale the self-energy.
      if (ResonantNormSquared(eigen[i]) > 0.0) WaveFunctionNormalize(&eigen[i]);
    }
  }
  // One block chain per decay operator (none for a channel closed on every eigenstate).
  std::vector<BlockTriDiagonalMatrixType> blocks(decay.size());
  std::vector<bool> open(decay.size(), false);
  for (size_t j = 0; j < decay.size() && n > 0; ++j) {
    std::vector<WaveFunctionType> B(n);
    bool complex = H1.QComplex != 0, any = false;
    for (uint32_t i = 0; i < n; ++i) {
      if (ResonantApply(*decay[j], eigen[i], &B[i], DeterminantRestrictionType()) != 0) {
        std::printf("OperatorPsi failed in %s\n", caller);
        return 1;
      }
      complex = complex || B[i].QComplex != 0;
      any = any || ResonantNormSquared(B[i]) > 0.0;
    }
    // The entry in open stays false, and the evaluation below passes over this operator, for which
    // no chain was initialised.
    if (!any) continue;
    std::vector<WaveFunctionType> block(n);
    // The images can sit on different determinants, but the block needs one basis. The factor 0.0
    // first widens block[0] to the union of all of them; only then can the other vectors be laid
    // out on that basis and filled. Doing both in one loop would give the early vectors a basis
    // that is still too small.
    bool assembled = WaveFunctionCopy(B[0], &block[0]) == 0;
    for (uint32_t i = 1; i < n && assembled; ++i)
      assembled = WaveFunctionAddMultipliedUnionBasis(&block[0], B[i], 0.0) == 0;
    for (uint32_t i = 1; i < n && assembled; ++i)
      assembled = WaveFunctionInitCopyBasis(&block[i], block[0]) == 0 && WaveFunctionAddConserveBasis(&block[i], B[i]) == 0;
    if (!assembled) {
      std::printf("malloc failed in CreateSpectrum\n");
      std::fflush(stdout);
      return 1;
    }
    B.clear();
    BlockTriDiagonalMatrixType& chain = blocks[j];
    // The sizes and the complex flag have to be set before InitBlockTridiagonalMatrix, which gets
    // no other description of the chain. The block size is the number of intermediate eigenstates,
    // one start vector for each.
    chain.N = NBlocks;
    chain.BlockSize = n;
    chain.QComplex = complex ? 1 : 0;
    if (InitBlockTridiagonalMatrix(&chain) != 0) {
      std::printf("InitBlockTridiagonalMatrix failed in %s\n", caller);
      return 1;
    }
    chain.mu = 0.0;
    if (LanczosBlockTriDiagonalize(H1, block.data(), cs.Epsilon, &chain, std::nan("")) != 0) {
      std::printf("LanczosBlockTriDiagonalize failed in %s for decay operator %zu\n", caller, j);
      return 1;
    }
    open[j] = true;
  }
  eigen.clear();

  using cplx = std::complex<double>;
  // The propagator coefficients of every resonance energy, the points spread over the threads.
  const auto point = [&](double energy, Complex16* c) {
    const double omega = E0_1 + energy;
    // A = w + i Gamma1/2 - E - Sigma(w), inverted in place.
    CompactMatrixType A;
    A.Ni = A.Nj = n;
    A.QComplex = 1;
    if (n == 0) return 0;
    if (InitCompactMatrix(&A) != 0) return 1;
    // Only the diagonal is written here, and the self-energy is then subtracted from all elements,
    // so the matrix has to come zeroed from InitCompactMatrix.
    for (uint32_t i = 0; i < n; ++i) A.C(i, i) = Complex16{omega - K.values[i], 0.5 * cs.Gamma1};
    for (size_t j = 0; j < decay.size(); ++j) {
      if (!open[j]) continue;
      CompactMatrixType S;
      // The shift moves the energy at which the decay channel is evaluated: omega = 5 with a shift
      // of 2 looks up the chain at 3. The size test protects the loops below, which index S as n
      // by n.
      if (EvaluateBlockTriDiagonalMatrix(&blocks[j], &S, omega - shifts[j], cs.Gamma1) != 0 || S.Ni != n || S.Nj != n) {
        return 1;
      }
      for (uint32_t a = 0; a < n; ++a)
        for (uint32_t b = 0; b < n; ++b) {
          const Complex16 s = S.QComplex ? S.C(a, b) : Complex16{S.Re(a, b), 0.0};
          A.C(a, b).re -= s.re;
          A.C(a, b).im -= s.im;
        }
    }
    if (CompactMatrixInverse(&A) != 0.0) {
      return 2;
    }
    // c_t = sum_{a,b} M(a, t) G(a, b) b0 M(b, 0)
    std::vector<cplx> Gs(n, cplx());
    // Applying the inverse to the start vector first and rotating to the Krylov vectors afterwards
    // takes two sums of n * n terms instead of a double sum for each t.
    for (uint32_t a = 0; a < n; ++a)
      for (uint32_t b = 0; b < n; ++b) Gs[a] += cplx(A.C(a, b).re, A.C(a, b).im) * K.start[b];
    for (uint32_t t = 0; t < n; ++t) {
      cplx sum = 0.0;
      for (uint32_t a = 0; a < n; ++a) sum += K.vectors[size_t(a) * n + t] * Gs[a];
      c[t] = Complex16{sum.real(), sum.imag()};
    }
    return 0;
  };
  const uint32_t NE1 = cs.NE1;
  std::vector<Complex16> table;
  // Plain ints and not a vector of bool: bool elements are packed into shared words, and threads
  // writing neighbouring ones would collide.
  std::vector<int> failed;
  try {
    // The table is allocated before the parallel loop, so running out of memory for it is caught
    // here. Row k starts at k * n.
    table.resize(size_t(NE1 + 1) * n);
    failed.assign(size_t(NE1) + 1, 0);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the propagator coefficients failed in %s\n", caller);
    return 1;
  }
#pragma omp parallel for schedule(static)
  // Each pass writes only failed[k] and row k of the table, so the threads need no lock. A
  // parallel loop cannot be left by return, hence the collected codes.
  for (long k = 0; k <= long(NE1); ++k) {
    const double energy = cs.Emin1 + double(k) * (cs.Emax1 - cs.Emin1) / double(NE1);
    failed[size_t(k)] = point(energy, table.data() + size_t(k) * n);
  }
  // The serial scan reports the lowest failing resonance point, whichever thread met a failure
  // first.
  for (uint32_t k = 0; k <= NE1; ++k)
    if (failed[k] != 0) {
      std::printf("%s failed in %s at resonance point %u\n",
                  failed[k] == 2 ? "CompactMatrixInverse" : "EvaluateBlockTriDiagonalMatrix", caller, unsigned(k));
      return 1;
    }
  // The energy argument goes unused because the table was filled on the same grid; this holds as
  // long as the caller numbers the points from 0 to NE1 in the same way.
  const auto coefficients = [&](uint32_t k, double, Complex16* c) {
    std::copy(table.begin() + size_t(k) * n, table.begin() + size_t(k + 1) * n, c);
    return 0;
  };
  return ResonantLanczosFinal(H2, T2, nT2, psi, K, E0_2, cs, chains, spectra, coefficients, caller);
}
