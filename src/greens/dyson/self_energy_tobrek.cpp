// Summed, shifted self-energies of block response functions, the spectra of levels dressed with
// them, and the model densities of states.
#include "greens/dyson/self_energy_tobrek.h"

#include <algorithm>
#include <cmath>

#include "greens/chains/green_messages.h"

// Sums block response functions into one matrix at a given energy, adds level energies to its
// diagonal, inverts it and projects the imaginary part on a real vector. Both forms of
// EvaluateResponseFunction end in the same helper and differ in where the matrix comes from and in
// the width they pass. The model densities of states stand apart from this path.
std::unique_ptr<CompactMatrixType> EvaluateSelfEnergy(double omega, double gamma,
                                                      const std::vector<const ResponsefunctionType*>& sigma,
                                                      const std::vector<double>& shifts) {
  auto M = std::make_unique<CompactMatrixType>();
  for (size_t k = 0; k < sigma.size(); ++k) {
    // A term without an entry in shifts is not shifted, which is how the form without shifts can
    // pass an empty list.
    const double w = omega - (k < shifts.size() ? shifts[k] : 0.0);
    if (k == 0) {
      EvaluateBlockResponsefunctionType(sigma[0], M.get(), w, gamma);
      continue;
    }
    CompactMatrixType term;
    if (EvaluateBlockResponsefunctionType(sigma[k], &term, w, gamma) == 0) CompactMatrixAdd(M.get(), &term);
  }
  return M;
}

std::unique_ptr<CompactMatrixType> EvaluateSelfEnergy(double omega, double gamma,
                                                      const std::vector<const ResponsefunctionType*>& sigma) {
  return EvaluateSelfEnergy(omega, gamma, sigma, {});
}

namespace {

// M := (M + diag(H) - (omega + i eta))^-1 (M complex), then sum_ij psi_i psi_j Im M_ij.
double TobrekDressedSpectrum(CompactMatrixType* M, double omega, double eta, const std::vector<double>& H,
                             const std::vector<double>& psi, bool* ok) {
  if (ok != nullptr) *ok = false;
  if (!M->QComplex && MakeCompactRealMatrixComplex(M) != 0) return 0.0;
  if (M->Ni != M->Nj || M->Ni < H.size()) return 0.0;
  for (size_t j = 0; j < H.size(); ++j) {
    // The matrix is Sigma + H - z and not z - H - Sigma, which makes the spectrum positive: with
    // Sigma = 0, H = omega and eta = 0.1 the element is -0.1i and its inverse 10i.
    M->C(j, j).re += H[j] - omega;
    M->C(j, j).im -= eta;
  }
  if (CompactMatrixInverse(M) != 0.0) return 0.0;
  if (ok != nullptr) *ok = true;
  return ImExpectationValue(*M, psi);
}

}  // namespace

double EvaluateResponseFunction(double omega, double eta, double gamma, const std::vector<double>& H,
                                const std::vector<const ResponsefunctionType*>& sigma, const std::vector<double>& psi,
                                bool* ok) {
  std::unique_ptr<CompactMatrixType> M = EvaluateSelfEnergy(omega, gamma, sigma);
  return TobrekDressedSpectrum(M.get(), omega, eta, H, psi, ok);
}

double EvaluateResponseFunction(double omega, double eta, const std::vector<double>& H, const CompactMatrixType* sigma,
                                const std::vector<double>& psi, bool* ok) {
  // Dressing and inversion work in place, so they run on a copy.
  CompactMatrixType M = *sigma;
  M.QUserdata = 0;
  return TobrekDressedSpectrum(&M, omega, 0.5 * eta, H, psi, ok);
}

double DOSFunctionChain(double x) {
  // The root diverges towards x = 1/2, so the edges are left out here and get a finite value of
  // their own.
  if (x > -0.5 && x < 0.5) return 0.6366197723675814 * std::sqrt(1.0 / (1.0 - 4.0 * x * x));
  if (x == -0.5 || x == 0.5) return 0.5;
  return 0.0;
}

double DOSFunctionBlock(double x) {
  if (x > -0.5 && x < 0.5) return 1.0;
  if (x == -0.5 || x == 0.5) return 0.5;
  return 0.0;
}

// The clamp gives 0 outside the band, where the root of a negative number would be NaN.
double DOSFunctionBethe(double x) { return 1.2732395447351628 * std::sqrt(std::max(0.0, 1.0 - 4.0 * x * x)); }
