// Self-consistent Hartree-Fock loop: matrix, eigensystem, Fermi filling, mixing.
#include "manybody/meanfield/mean_field_ground_state.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/verbosity.h"
#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/meanfield/fermi_occupation.h"

namespace {

constexpr int kMaximumSteps = 1000;

// Returns 1 so that a caller can report and leave in a single return statement; a null `failed` is
// allowed and only drops the flag.
int Fail(bool* failed, const char* line) {
  std::puts(line);
  std::fflush(stdout);
  if (failed != nullptr) *failed = true;
  return 1;
}

}  // namespace

// Row i of V holds the eigenvector of level i, and rho[a][b] becomes the sum over i of f_i
// conj(V[i][a]) V[i][b]. The result is built in R and moved into rho at the end, so a return of 1
// leaves rho as it was, though *E is already written.
int CalculateDensityMatrixFromOneElectronEigensystem(const CompactMatrixType* V, const double* eps,
                                                     CompactMatrixType* rho, double T, double N, double* E) {
  double mu = 0.0;
  // A search that did not converge leaves occupations that do not hold N electrons: the levels at
  // the Fermi energy then share what is missing (FermiOccupations), and the band energy is theirs.
  const bool missed = CalculateChemicalPotentialFromListOfEigenvalues(eps, V->Ni, T, N, &mu, E) != 0;
  const std::vector<double> occupation = FermiOccupations(eps, V->Ni, T, N, mu);
  if (missed) {
    double band = 0.0;
    for (uint32_t i = 0; i < V->Ni; ++i) band += eps[i] * occupation[i];
    *E = band;
  }
  CompactMatrixType R;
  R.Ni = V->Ni;
  R.Nj = V->Nj;
  R.QComplex = V->QComplex;
  if (InitCompactMatrix(&R) != 0) return 1;
  const size_t n = V->Nj;
  for (uint32_t i = 0; i < V->Ni; ++i) {
    const double f = occupation[i];
    if (f < 2.220446049250313e-16) continue;
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) {
        if (V->QComplex) {
          const Complex16 x = V->C(i, a), y = V->C(i, b);
          Complex16& r = R.C(a, b);
          // This is conj(x) y times f; swapping the signs in the imaginary part would give the
          // transposed matrix.
          r.re += f * (x.re * y.re + x.im * y.im);
          r.im += f * (x.re * y.im - x.im * y.re);
        } else {
          const double* v = V->RealData() + size_t(i) * n;
          R.Re(a, b) += f * v[a] * v[b];
        }
      }
  }
  *rho = std::move(R);
  return 0;
}

// rho is both the starting guess and the result, and its trace fixes the electron number N for the
// whole run. Running out of steps also returns 1 but leaves *failed false, which is how a caller
// tells it from an error.
int MeanFieldGroundstate(const OperatorType* O, CompactMatrixType* rho, double T, double* E, bool* failed) {
  if (failed != nullptr) *failed = false;
  const unsigned NF = O->NFermion;
  if (rho->Ni != NF || rho->Nj != NF) {
    std::printf("Error in MeanFieldGroundstate: the density matrix is %u by %u, the operator has %u fermion modes\n",
                rho->Ni, rho->Nj, NF);
    return Fail(failed, "The density matrix must be NFermion by NFermion");
  }
  if (!(std::isfinite(T) && T >= 0.0))
    return Fail(failed, "Error in MeanFieldGroundstate: the temperature must be finite and not negative");
  double N = 0.0;
  for (unsigned a = 0; a < NF; ++a) N += rho->QComplex ? rho->C(a, a).re : rho->Re(a, a);
  const double slack = 1e-12 * (NF > 0 ? double(NF) : 1.0);  // rounding of a computed trace
  // The negated test also rejects a NaN trace, for which both comparisons are false.
  if (!(N >= -slack && N <= double(NF) + slack))
    return Fail(failed, "Error in MeanFieldGroundstate: the trace of the density matrix must lie in [0, NFermion]");

  double alpha = 0.8;
  int counter = 0;
  bool converged = false;
  std::vector<double> energies;
  energies.reserve(kMaximumSteps);
  std::vector<double> eps(NF, 0.0);
  for (int k = 0;;) {
    CompactMatrixType M, V, next;
    if (MeanFieldOperatorOneElectronMatrix(O, &M, *rho) != 0)
      return Fail(failed, "MeanFieldOperatorOneElectronMatrix failed in MeanFieldGroundstate");
    if (CompactMatrixEigensystem(&M, &V, eps.data()) != 0)
      return Fail(failed, "CompactMatrixEigensystem failed in MeanFieldGroundstate");
    if (CalculateDensityMatrixFromOneElectronEigensystem(&V, eps.data(), &next, T, N, E) != 0)
      return Fail(failed, "CalculateDensityMatrixFromOneElectronEigensystem failed in MeanFieldGroundstate");
    // Both matrices must be of the same kind, real or complex, before they are added, so the real
    // one is converted.
    if (next.QComplex && !rho->QComplex && MakeCompactRealMatrixComplex(rho) != 0)
      return Fail(failed, "MakeCompactRealMatrixComplex failed in MeanFieldGroundstate");
    if (rho->QComplex && !next.QComplex && MakeCompactRealMatrixComplex(&next) != 0)
      return Fail(failed, "MakeCompactRealMatrixComplex failed in MeanFieldGroundstate");
    // The weights sum to 1, so mixing two matrices of trace N keeps the trace at N.
    CompactMatrixScale(rho, 1.0 - alpha);
    CompactMatrixScale(&next, alpha);
    CompactMatrixAdd(rho, &next);
    energies.push_back(*E);
    const double dE = k == 0 ? 0.0 : energies[k] - energies[k - 1];
    // The bound is relative: energies near -10 give about 20 * 2.2e-16 * 100 = 4.4e-13. The tiny
    // constant keeps it above zero when both energies are 0, where the strict comparison would
    // otherwise fail. The first pass has no predecessor, so its dE of 0 must not count.
    if (k >= 1 && std::fabs(dE) < (std::fabs(energies[k] + energies[k - 1]) * 2.220446049250313e-16 +
                                   1.4916681462400413e-154) * 100.0) {
      // Three small changes raise the counter and switch to unmixed updates, and the fourth ends
      // the loop. They need not be consecutive, as the counter is not reset.
      if (counter == 3)
        converged = true;
      else {
        alpha = 1.0;
        ++counter;
      }
    }
    VerbosityPrintf(0x100, "In MeanFieldGroundstate loop %4i total energy is %22.15E dE is %22.15E\n", k,
                    energies[k], dE);
    // From here k is the number of finished passes, so convergence on the last allowed pass still
    // returns 0.
    ++k;
    if (converged) return 0;
    if (k == kMaximumSteps) {
      std::printf("Max number of loops reached in MeanFieldGroundstate, but energy not converged\n");
      for (int s = 0; s < kMaximumSteps; ++s) std::printf("Energy at step %4i is %22.15E\n", s, energies[s]);
      std::fflush(stdout);
      return 1;
    }
    // A new weight applies from the next pass and replaces a 1.0 set by a small energy change.
    switch (k) {
      case 100: alpha = 0.5; break;
      case 200: alpha = 1.0; break;
      case 300: alpha = 0.2; break;
      case 400: alpha = 0.8; break;
      case 500: alpha = 0.1; break;
      case 600: alpha = 0.8; break;
      default: break;
    }
  }
}
