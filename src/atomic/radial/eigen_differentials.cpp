// Eigen-differentials of free-particle radial waves.
#include "atomic/radial/eigen_differentials.h"

#include <cmath>
#include <cstdio>

#include "atomic/radial/atomic_solver_services.h"
#include "atomic/radial/quadrature.h"

// Integrates a free radial wave over a momentum bin and tabulates r times the result, as splines
// or plain vectors. EvaluateEigendifferential handles one radius, the GetEigenDiffOnGrid functions
// repeat it along the grid, and the ladder functions turn energy edges into momenta by k =
// sqrt(2E). The integer argument goes unchanged to the wave, so it means l for the
// non-relativistic wave and kappa for the Dirac components. k2 must exceed k1, which requires E0
// >= 0 and dE > 0.
double EvaluateEigendifferential(RadialWave wave, double r, int l, double k1, double k2, int npoints) {
  const Quadrature rule;
  const std::vector<double> nodes = rule.GetKnots(npoints, k1, k2);
  std::vector<double> values(nodes.size());
  for (size_t p = 0; p < nodes.size(); ++p) values[p] = wave(r, l, nodes[p]);
  // The values must come from nodes of this same interval, in the order GetKnots gave them.
  const double integral = rule.Integrate(values, k1, k2);
  return integral / std::sqrt(k2 - k1);
}

void GetEigenDiffOnGrid(const std::vector<double>& r, int l, double k1, double k2, RadialWave wave,
                        std::vector<double>& out) {
  // The output is never resized; on a mismatch it keeps its old contents and the caller gets only
  // the message.
  if (out.size() != r.size()) {
    std::printf("eigendiff not properly initialized");
    return;
  }
  for (size_t j = 0; j < r.size(); ++j) out[j] = r[j] * EvaluateEigendifferential(wave, r[j], l, k1, k2, 4);
}

void CreateEigenDiffs(const std::vector<double>& r, int l, double E0, double dE, unsigned n,
                      std::vector<Interpolation::CubicSpline*>& splines) {
  std::vector<double> y(r.size());
  // Bins beyond the supplied splines are skipped silently. The pointers must be valid, since each
  // is dereferenced.
  for (unsigned i = 0; i < n && i < splines.size(); ++i) {
    // E0 = 0.5 and dE = 1.5 give the first bin [1, 2]. Its upper edge is the lower edge of the
    // next, so the bins join without gaps.
    const double k1 = std::sqrt(2.0 * (E0 + dE * i));
    const double k2 = std::sqrt(2.0 * (E0 + dE * (i + 1)));
    GetEigenDiffOnGrid(r, l, k1, k2, WaveFunFreeParticleNonRelativistic, y);
    splines[i]->Create(r, y);
  }
}

void CreateEigenDiffs(const std::vector<double>& r, int kappa, double E0, double dE, unsigned n,
                      std::vector<Interpolation::CubicSpline*>& large, std::vector<Interpolation::CubicSpline*>& small) {
  std::vector<double> y(r.size());
  for (unsigned i = 0; i < n && i < large.size() && i < small.size(); ++i) {
    const double k1 = std::sqrt(2.0 * (E0 + dE * i));
    const double k2 = std::sqrt(2.0 * (E0 + dE * (i + 1)));
    GetEigenDiffOnGrid(r, kappa, k1, k2, WaveFunFreeParticleG, y);
    // The large spline must be created before y is refilled with the small component.
    large[i]->Create(r, y);
    GetEigenDiffOnGrid(r, kappa, k1, k2, WaveFunFreeParticleF, y);
    small[i]->Create(r, y);
  }
}

std::vector<double> GetEigenDiffOnGrid(const std::vector<double>& grid, int kappa, double k1, double k2) {
  const size_t N = grid.size();
  // This layout matches the two-component weights of CreateWeights, so a row can go to Dual with
  // them directly.
  std::vector<double> out(2 * N, 0.0);
  for (size_t i = 0; i < N; ++i) {
    out[i] = EvaluateEigendifferential(WaveFunFreeParticleG, grid[i], kappa, k1, k2, 4) * grid[i];
    out[N + i] = EvaluateEigendifferential(WaveFunFreeParticleF, grid[i], kappa, k1, k2, 4) * grid[i];
  }
  return out;
}

std::vector<std::vector<double>> CreateEigenDiffsOnGrid(const std::vector<double>& grid, int kappa, double E0,
                                                        double dE, int count) {
  std::vector<std::vector<double>> out;
  for (int i = 0; i < count; ++i)
    out.push_back(GetEigenDiffOnGrid(grid, kappa, std::sqrt(2.0 * (E0 + i * dE)), std::sqrt(2.0 * (E0 + (i + 1) * dE))));
  return out;
}

std::vector<std::vector<double>> CreateEigenDifferentialEnergies(unsigned count, double E0, double dE) {
  std::vector<std::vector<double>> out(count, std::vector<double>(count, 0.0));
  for (unsigned i = 0; i < count; ++i) {
    const double k1 = std::sqrt(2.0 * (E0 + i * dE)), k2 = std::sqrt(2.0 * (E0 + (i + 1) * dE));
    // This is the mean of k^2/2 over the bin, (k2^3 - k1^3) / (6 (k2 - k1)), with the difference
    // divided out so that narrow bins lose no digits to cancellation. The bin [1, 2] gives (3 * 1
    // + 4) / 6 = 7/6.
    out[i][i] = ((k1 + k2) * k1 + k2 * k2) / 6.0;
  }
  return out;
}
