// Electron densities on cubic grids and spin densities at given points, from a density matrix in
// a basis of atomic shells.
#include "molecular/realspace_density.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "atomic/orbitals/orbital_names.h"
#include "host/parallel_work.h"
#include "numeric/special/harmonics.h"

int RealspaceOrbitalCount(const std::string& name) {
  int count = -1;
  bool tried = false;
  if (!name.empty() && name.back() == 'a') {
    const int artificial = artificialOrbitalMultiplicity(name);
    if (artificial > 0) return artificial;
    // 0 (no digits, or the number 0) names no count; a negative number goes on to the shell rules.
    tried = artificial == 0;
  }
  if (!tried) {
    count = nonRelAngularMomentumZNumbersWithSpin(name);
    if (count > 0) return count;
    count = relAngularMomentumZNumbers(name);
    if (count > 0) return count;
    std::cout << "\nCould not interpret orbital \"" << name
              << "\" as either relativistic or non-relativistic atomic orbital, returning " << count << std::endl;
  }
  std::cout << "Error during calculation of NF: Orbital " << name << " could not be interpreted as an atomic orbital.\n";
  return -1;
}

namespace {

// The NF/2 x NF/2 complex matrix of f(rho(2a + s, 2b + t)) for the four spin blocks.
template <class F>
CompactMatrixType RealspaceSpinBlockMatrix(const CompactMatrixType& rho, F combine) {
  CompactMatrixType M;
  M.Ni = rho.Ni / 2;
  M.Nj = rho.Nj / 2;
  M.QComplex = 1;
  InitCompactMatrix(&M);
  auto at = [&rho](size_t i, size_t j) -> Complex16 {
    if (rho.QComplex) return rho.C(i, j);
    return Complex16{rho.data[i * rho.Nj + j], 0.0};
  };
  for (size_t a = 0; a < M.Ni; ++a)
    for (size_t b = 0; b < M.Nj; ++b)
      M.C(a, b) = combine(at(2 * a, 2 * b), at(2 * a, 2 * b + 1), at(2 * a + 1, 2 * b), at(2 * a + 1, 2 * b + 1));
  return M;
}

// The non-zero elements of a spin-free or spin matrix in row-major order, for the double sums.
struct RealspaceMatrixTerm {
  unsigned a;
  unsigned b;
  Complex16 value;
};

std::vector<RealspaceMatrixTerm> RealspaceNonZeroTerms(const CompactMatrixType& M) {
  std::vector<RealspaceMatrixTerm> terms;
  for (unsigned a = 0; a < M.Ni; ++a)
    for (unsigned b = 0; b < M.Nj; ++b) {
      const Complex16 z = M.C(a, b);
      if (z.re != 0.0 || z.im != 0.0) terms.push_back({a, b, z});
    }
  return terms;
}

// sum over the terms of Re(M(a, b) conj(chi_a) chi_b).
inline double RealspaceDoubleSum(const std::vector<RealspaceMatrixTerm>& terms, const Complex16* chi) {
  double sum = 0.0;
  for (const RealspaceMatrixTerm& t : terms) {
    const Complex16 ca = chi[t.a], cb = chi[t.b];
    // conj(ca) cb
    const double pr = ca.re * cb.re + ca.im * cb.im;
    const double pi = ca.re * cb.im - ca.im * cb.re;
    sum += t.value.re * pr - t.value.im * pi;
  }
  return sum;
}

std::vector<int> RealspaceCounts(const std::vector<std::string>& orbitals) {
  std::vector<int> counts(orbitals.size());
  for (size_t i = 0; i < orbitals.size(); ++i) counts[i] = std::max(0, RealspaceOrbitalCount(orbitals[i]));
  return counts;
}

size_t RealspaceSpatialCount(const std::vector<int>& counts) {
  size_t s = 0;
  for (int c : counts) s += static_cast<size_t>(c / 2);
  return s;
}

// Near its centre a radial function is taken from its values at the grid points, not from its
// spline: within the first kCentreIntervals grid steps, and through kCentreWindow points.
constexpr size_t kCentreIntervals = 10;
constexpr size_t kCentreWindow = 6;

// Not regular at its centre: RadialCentreStart of a u whose R(r) is its spline's u(r) / r.
constexpr size_t kNotRegularAtCentre = ~size_t(0);

// A radial function regular at its centre (u = r R with a finite R(0)) whose R about the centre
// comes from its grid points: the first grid point at which u/r is known, 1 on a grid from r = 0
// where u vanishes, 0 on a grid that starts above 0 (an atomic code's grid, often logarithmic:
// its spline below the first point extrapolates u to some u(0) != 0, and u(r) / r grew without
// bound towards the centre, 7e9 for hydrogen's 1s 1e-12 from it); kNotRegularAtCentre for any
// other (a grid from below 0, a u that does not vanish at 0, a grid not rising over the points used
// near the centre).
size_t RadialCentreStart(const Interpolation::InterpolatingFunction& u) {
  const size_t n = std::min<size_t>(kCentreIntervals + kCentreWindow, u.x.size());
  if (n < 2 || !(u.x.front() >= 0.0)) return kNotRegularAtCentre;
  for (size_t k = 1; k < n; ++k)
    if (!(u.x[k] > u.x[k - 1])) return kNotRegularAtCentre;
  if (u.x.front() > 0.0) return 0;
  return u(0.0) == 0.0 ? 1 : kNotRegularAtCentre;
}

// The end of the region about the centre where RadialNearCentre gives R.
double RadialCentreRegion(const Interpolation::InterpolatingFunction& u) {
  return u.x[std::min<size_t>(kCentreIntervals, u.x.size() - 1)];
}

// R(r) = u(r) / r near the centre of a u regular there (start from RadialCentreStart): the
// polynomial through u/r at the grid points from `start` about r (the first ones for r below the
// first). The spline's own u/r there carries the error of its end condition, which fades only over
// some ten steps (a natural spline on a hydrogen grid of step 0.02: 1% at the centre, 1e-5 three
// steps out); the polynomial's error is that of the grid (1e-10 on that grid).
double RadialNearCentre(const Interpolation::InterpolatingFunction& u, size_t start, double r) {
  const size_t points = u.x.size() - start;
  const size_t window = std::min(kCentreWindow, points);
  size_t interval = 0;  // r lies in [x[interval], x[interval + 1]) (or below x[0])
  while (interval + 1 < u.x.size() - 1 && u.x[interval + 1] <= r) ++interval;
  size_t first = interval + 1 > start + window / 2 ? interval + 1 - window / 2 : start;
  first = std::min(first, u.x.size() - window);
  double value = 0.0;
  for (size_t k = first; k < first + window; ++k) {
    double weight = 1.0;
    for (size_t j = first; j < first + window; ++j)
      if (j != k) weight *= (r - u.x[j]) / (u.x[k] - u.x[j]);
    value += weight * u(u.x[k]) / u.x[k];
  }
  return value;
}

// R(r) = u(r) / r at r > 0.
double RadialAt(const Interpolation::InterpolatingFunction& u, double r) {
  if (u.x.size() >= 2 && r < RadialCentreRegion(u)) {
    const size_t start = RadialCentreStart(u);
    if (start != kNotRegularAtCentre) return RadialNearCentre(u, start, r);
  }
  return u(r) / r;
}

}  // namespace

CompactMatrixType densityMatrixNoSpin(const CompactMatrixType& rho) {
  return RealspaceSpinBlockMatrix(rho, [](Complex16 dd, Complex16, Complex16, Complex16 uu) { return dd + uu; });
}

CompactMatrixType densityMatrixSx(const CompactMatrixType& rho) {
  return RealspaceSpinBlockMatrix(rho,
                                  [](Complex16, Complex16 du, Complex16 ud, Complex16) { return 0.5 * (du + ud); });
}

CompactMatrixType densityMatrixSy(const CompactMatrixType& rho) {
  return RealspaceSpinBlockMatrix(rho, [](Complex16, Complex16 du, Complex16 ud, Complex16) {
    const Complex16 d = du - ud;
    return Complex16{-0.5 * d.im, 0.5 * d.re};  // (i/2) d
  });
}

CompactMatrixType densityMatrixSz(const CompactMatrixType& rho) {
  return RealspaceSpinBlockMatrix(rho,
                                  [](Complex16 dd, Complex16, Complex16, Complex16 uu) { return 0.5 * (uu - dd); });
}

std::vector<double> interpolationRanges(const RealspaceFunctions& functions) {
  std::vector<double> extents;
  extents.reserve(functions.size());
  for (const Interpolation::InterpolatingFunction* f : functions) extents.push_back(f->x.empty() ? 0.0 : f->x.back());
  return extents;
}

void realspaceBasisValuesNoSpin(const double p[3], const RealspacePositions& positions,
                                const std::vector<double>& extents, const RealspaceFunctions& functions,
                                const std::vector<int>& counts, double h, std::vector<Complex16>& values) {
  values.clear();
  for (size_t i = 0; i < counts.size(); ++i) {
    const int s = counts[i] / 2;
    const int l = (s - 1) / 2;
    const double d[3] = {p[0] - positions[i][0], p[1] - positions[i][1], p[2] - positions[i][2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (r > extents[i]) {
      values.insert(values.end(), static_cast<size_t>(s), Complex16{0.0, 0.0});
    } else if (r > 0) {
      // Also within half a grid step of the centre: the shell's own value there, which the
      // density about a nucleus needs (hydrogen's e^(-2r) / pi at r = 1e-4 as at r = 1).
      // A square that rounds below the smallest normal number leaves r a little off |d|.
      const double theta = std::acos(std::clamp(d[2] / r, -1.0, 1.0));
      const double phi = std::atan2(d[1], d[0]);
      const double radial = RadialAt(*functions[i], r);
      for (int m = -l; m <= l; ++m)
        values.push_back(Complex16{ReSphericalHarmonicY(l, m, theta, phi) * radial,
                                   ImSphericalHarmonicY(l, m, theta, phi) * radial});
    } else if (const size_t start = RadialCentreStart(*functions[i]); start != kNotRegularAtCentre) {
      // At the nucleus itself an s shell has Y00 R(0), the limit of the values about it; a shell
      // of l > 0 has 0 there (R of order r^l).
      if (s == 1)
        values.push_back(
            Complex16{ReSphericalHarmonicY(0, 0, 0.0, 0.0) * RadialNearCentre(*functions[i], start, 0.0), 0.0});
      else
        values.insert(values.end(), static_cast<size_t>(s), Complex16{0.0, 0.0});
    } else {
      // At the centre of a u that does not vanish there (R infinite): u(0) / h, the value of the
      // grid cell.
      values.insert(values.end(), static_cast<size_t>(s), Complex16{(*functions[i])(0.0) / h, 0.0});
    }
  }
}

std::vector<Complex16> realspaceBasisValuesNoSpin(const std::vector<double>& point,
                                                  const std::vector<std::string>& orbitals,
                                                  const RealspacePositions& positions,
                                                  const std::vector<double>& extents,
                                                  const RealspaceFunctions& functions,
                                                  const std::vector<std::vector<unsigned short>>& indexLists, double h) {
  std::vector<int> counts(orbitals.size());
  for (size_t i = 0; i < orbitals.size(); ++i)
    counts[i] = i < indexLists.size() ? static_cast<int>(indexLists[i].size()) : 0;
  const double p[3] = {point.size() > 0 ? point[0] : 0.0, point.size() > 1 ? point[1] : 0.0,
                       point.size() > 2 ? point[2] : 0.0};
  std::vector<Complex16> values;
  realspaceBasisValuesNoSpin(p, positions, extents, functions, counts, h, values);
  return values;
}

double realspaceAutomaticDomain(const RealspaceFunctions& functions, const RealspacePositions& positions) {
  double distance = 0.0, extent = 0.0;
  for (const std::vector<double>& q : positions) {
    double s = 0.0;
    for (double x : q) s += x * x;
    distance = std::max(distance, std::sqrt(s));
  }
  for (double e : interpolationRanges(functions)) extent = std::max(extent, e);
  return 2.0 * (distance + extent);
}

std::vector<doubleVecValPair> realspaceElectronDensity(const CompactMatrixType& rho, const RealspaceFunctions& functions,
                                                       const std::vector<std::string>& orbitals,
                                                       const RealspacePositions& positions, int n) {
  return realspaceElectronDensity(rho, functions, orbitals, positions, n, realspaceAutomaticDomain(functions, positions));
}

std::vector<doubleVecValPair> realspaceElectronDensity(const CompactMatrixType& rho, const RealspaceFunctions& functions,
                                                       const std::vector<std::string>& orbitals,
                                                       const RealspacePositions& positions, int n, double D) {
  const CompactMatrixType N = densityMatrixNoSpin(rho);
  const std::vector<RealspaceMatrixTerm> terms = RealspaceNonZeroTerms(N);
  const std::vector<int> counts = RealspaceCounts(orbitals);
  const std::vector<double> extents = interpolationRanges(functions);
  const size_t spatial = RealspaceSpatialCount(counts);
  const size_t needed = std::max<size_t>(N.Ni, N.Nj);
  const size_t nn = static_cast<size_t>(n);
  const double h = D / (n - 1);
  const double half = D / 2;
  std::vector<doubleVecValPair> result(nn * nn * nn);
  // Every x slab is one iteration; every point writes only its own entry. A bad_alloc of a thread
  // (its values, a point's position) is kept and raised after the team.
  korvan::TeamExceptions team;
#pragma omp parallel
  {
    std::vector<Complex16> chi;
    team.Run([&] { chi.reserve(spatial); });
#pragma omp for schedule(static)
    for (long long i = 0; i < static_cast<long long>(nn); ++i) {
      team.Run([&] {
        for (size_t j = 0; j < nn; ++j)
          for (size_t k = 0; k < nn; ++k) {
            const double p[3] = {static_cast<double>(i) * h - half, static_cast<double>(j) * h - half,
                                 static_cast<double>(k) * h - half};
            realspaceBasisValuesNoSpin(p, positions, extents, functions, counts, h, chi);
            doubleVecValPair& entry = result[(static_cast<size_t>(i) * nn + j) * nn + k];
            entry.vec.assign(p, p + 3);
            entry.val = chi.size() >= needed ? RealspaceDoubleSum(terms, chi.data()) : 0.0;
          }
      });
    }
  }
  team.Rethrow();
  return result;
}

std::vector<std::vector<double>> realspaceSpinDensityValues(const CompactMatrixType& rho,
                                                            const RealspaceFunctions& functions,
                                                            const std::vector<std::string>& orbitals,
                                                            const RealspacePositions& positions,
                                                            const std::vector<std::vector<double>>& points) {
  const std::vector<RealspaceMatrixTerm> sx = RealspaceNonZeroTerms(densityMatrixSx(rho));
  const std::vector<RealspaceMatrixTerm> sy = RealspaceNonZeroTerms(densityMatrixSy(rho));
  const std::vector<RealspaceMatrixTerm> sz = RealspaceNonZeroTerms(densityMatrixSz(rho));
  const std::vector<int> counts = RealspaceCounts(orbitals);
  const std::vector<double> extents = interpolationRanges(functions);
  const size_t spatial = RealspaceSpatialCount(counts);
  const size_t needed = std::max<size_t>(rho.Ni / 2, rho.Nj / 2);
  const double h = 1000 * DBL_EPSILON;
  std::vector<std::vector<double>> result(points.size());
  // Each thread's values and each point's triple are made inside the team: a bad_alloc there is
  // kept and raised after it (every thread still reaches the loop; after a failure it skips).
  korvan::TeamExceptions team;
#pragma omp parallel
  {
    std::vector<Complex16> chi;
    team.Run([&] { chi.reserve(spatial); });
#pragma omp for schedule(static)
    for (long long q = 0; q < static_cast<long long>(points.size()); ++q) {
      team.Run([&] {
        const std::vector<double>& point = points[static_cast<size_t>(q)];
        const double p[3] = {point.size() > 0 ? point[0] : 0.0, point.size() > 1 ? point[1] : 0.0,
                             point.size() > 2 ? point[2] : 0.0};
        realspaceBasisValuesNoSpin(p, positions, extents, functions, counts, h, chi);
        std::vector<double>& out = result[static_cast<size_t>(q)];
        out.assign(3, 0.0);
        if (chi.size() >= needed) {
          out[0] = RealspaceDoubleSum(sx, chi.data());
          out[1] = RealspaceDoubleSum(sy, chi.data());
          out[2] = RealspaceDoubleSum(sz, chi.data());
        }
      });
    }
  }
  team.Rethrow();
  return result;
}
