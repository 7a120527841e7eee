// Pole sums on explicit energy grids: residues, dominant poles and the broadened sums.
#include "spectra/create/pole_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/parallel_work.h"

namespace {

// One term of a pole sum, r / (x + i y), in the order every pole sum of this file uses.
inline void PoleGridAddTerm(double r, double x, double y, double& re, double& im) {
  // Multiplying by the conjugate gives r (x - i y) / (x^2 + y^2), so a positive r and y yield a
  // negative imaginary part. For r = 2, x = 3, y = 4 the term is 0.24 - 0.32i. With x and y both
  // zero the division has no finite result.
  const double d = x * x + y * y;
  re += r * x / d;
  im -= (r * y) / d;
}

// The pole sum of (P, R) at (E_t - shift) + i g for the points of one tile, poles outermost so
// that the points of the tile are summed side by side; every point still sums its poles in index
// order, so the values do not depend on the tile.
constexpr size_t kPoleGridTile = 64;

void PoleGridTileSums(const std::vector<double>& P, const std::vector<double>& R, const mypoint* points, size_t count,
                      double shift, double g, double* re, double* im) {
  // The buffer has a fixed size, so count must not exceed kPoleGridTile; re and im need room for
  // count values too.
  double x0[kPoleGridTile];
  for (size_t t = 0; t < count; ++t) {
    x0[t] = points[t].Energy - shift;
    re[t] = 0.0;
    im[t] = 0.0;
  }
  // The residues set the number of terms, so P must be at least as long as R.
  const size_t np = R.size();
  for (size_t k = 0; k < np; ++k) {
    const double p = P[k], r = R[k];
#pragma omp simd
    // Points do not depend on one another, which allows the vector loop. The arithmetic repeats
    // PoleGridAddTerm and has to change together with it.
    for (size_t t = 0; t < count; ++t) {
      const double x = x0[t] - p;
      const double d = x * x + g * g;
      re[t] += r * x / d;
      im[t] -= (r * g) / d;
    }
  }
}

// Residues of the poles below the last grid energy, and the dominant ones among them.
void PoleGridDominantPoles(double threshold, const std::vector<double>& poles, const std::vector<double>& v,
                           const CompactMatrixType* U, double Elast, std::vector<double>& P, std::vector<double>& R) {
  const unsigned n = GetNumberOfPolesBelowCutoff(poles, Elast);
  std::vector<double> residues;
  // If the dimensions do not fit, residues stays empty and no pole is selected. The grid is then
  // filled with zeros in set mode and left as it was in add mode.
  CalculateResidues(v, U, n, residues);
  SelectDominantResiduesAndPoles(poles, residues, threshold, P, R);
}

// Sets (add = false) or increases (add = true) every grid value by the pole sum of (P, R).
void PoleGridApply(double Gamma, double shift, const std::vector<double>& P, const std::vector<double>& R,
                   std::vector<mypoint>& grid, bool add) {
  const size_t points = grid.size();
  // Rounded up so that a partial tile is kept: 130 points give tiles of 64, 64 and 2.
  const size_t tiles = (points + kPoleGridTile - 1) / kPoleGridTile;
  const double g = Gamma / 2.0;
  mypoint* data = grid.data();
  // The added 1 keeps the work estimate above zero when no pole was selected, since the points
  // must still be written.
  const bool parallel = korvan::WorthParallel(double(points) * double(R.size() + 1));
#pragma omp parallel for schedule(static) if (parallel)
  for (size_t b = 0; b < tiles; ++b) {
    const size_t first = b * kPoleGridTile;
    const size_t count = std::min(kPoleGridTile, points - first);
    // The buffers live inside the loop body, so each thread has its own, and each tile writes only
    // its own range of the grid. No locking is needed.
    double re[kPoleGridTile], im[kPoleGridTile];
    PoleGridTileSums(P, R, data + first, count, shift, g, re, im);
    for (size_t t = 0; t < count; ++t) {
      Complex16& value = data[first + t].Value;
      if (add) {
        value.re += re[t];
        value.im += im[t];
      } else {
        value = {re[t], im[t]};
      }
    }
  }
}

}  // namespace

Complex16 Resolvent(Complex16 z, const std::vector<double>& poles, const std::vector<double>& residues) {
  // More poles than residues is allowed, and the surplus is ignored: residues may cover only the
  // leading poles below a cutoff. The zero returned on an error equals that of an empty sum, so
  // only the message tells them apart.
  if (poles.size() < residues.size()) {
    std::printf("error in Resolvent: poles.size() = %u < %u = residues.size()\n", unsigned(poles.size()),
                unsigned(residues.size()));
    std::fflush(stdout);
    return {0.0, 0.0};
  }
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < residues.size(); ++i) PoleGridAddTerm(residues[i], z.re - poles[i], z.im, re, im);
  return {re, im};
}

Complex16 Resolvent(Complex16 z, const std::vector<double>& poles, const std::vector<double>& residues,
                    const std::vector<Complex16>& selfenergy) {
  if (poles.size() < residues.size() || selfenergy.size() < residues.size()) {
    std::printf("error in Resolvent: poles.size() = %u < %u = residues.size() !+ %u > selfenergy.size()\n",
                unsigned(poles.size()), unsigned(residues.size()), unsigned(selfenergy.size()));
    std::fflush(stdout);
    return {0.0, 0.0};
  }
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < residues.size(); ++i)
    PoleGridAddTerm(residues[i], z.re - poles[i] - selfenergy[i].re, z.im - selfenergy[i].im, re, im);
  return {re, im};
}

Complex16 Resolvent(Complex16 z, const std::vector<double>& poles, const std::vector<double>& residues,
                    std::vector<std::vector<mypoint>>& selfenergy, unsigned col) {
  // Here the outer index of selfenergy is the pole and the inner one the grid point, the reverse
  // of the per-point lists in PlotSpectrumFromPoles. There must be exactly one list per pole, even
  // for poles without a residue.
  if (poles.size() < residues.size() || selfenergy.size() != poles.size()) {
    std::printf("error in Resolvent: poles.size() = %u < %u = residues.size() !+ %u = selfenergy.size()\n",
                unsigned(poles.size()), unsigned(residues.size()), unsigned(selfenergy.size()));
    std::fflush(stdout);
    return {0.0, 0.0};
  }
  // Every list that will be used is checked before the sum starts, so a col out of range is
  // refused before any entry is changed.
  for (size_t i = 0; i < residues.size(); ++i) {
    if (selfenergy[i].size() <= col) {
      std::printf("error in Resolvent: col = %u but the self-energy of pole %u holds %u points\n", col, unsigned(i),
                  unsigned(selfenergy[i].size()));
      std::fflush(stdout);
      return {0.0, 0.0};
    }
  }
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < residues.size(); ++i) {
    Complex16& s = selfenergy[i][col].Value;
    s.re = 0.0;
    PoleGridAddTerm(residues[i], z.re - poles[i], z.im - s.im, re, im);
  }
  return {re, im};
}

// Counting stops at the first pole that is not below the cutoff, so poles must be in ascending
// order. A pole equal to the cutoff is left out: {-1, 0.5, 1.5} with cutoff 1.5 gives 2.
unsigned GetNumberOfPolesBelowCutoff(const std::vector<double>& poles, double cutoff) {
  unsigned n = 0;
  while (n < poles.size() && poles[n] < cutoff) ++n;
  return n;
}

void CalculateResidues(const std::vector<double>& v, const CompactMatrixType* U, unsigned nresidues,
                       std::vector<double>& residues) {
  const unsigned Ni = U != nullptr ? U->Ni : 0, Nj = U != nullptr ? U->Nj : 0;
  // Rows of U are eigenvectors, and v may be shorter than a row, in which case its missing
  // components count as zero. A null U is treated as a 0 x 0 matrix. On a mismatch residues keeps
  // its previous contents.
  if (Ni < nresidues || Nj < v.size()) {
    std::printf("error in CalculateResidues: CompactMatrix has wrong dimensions: Ni = %u Nj = %u\n v.size = %u\t "
                "Nresidues = %u\n",
                Ni, Nj, unsigned(v.size()), nresidues);
    std::fflush(stdout);
    return;
  }
  residues.assign(nresidues, 0.0);
  for (unsigned j = 0; j < nresidues; ++j) {
    // The weight of eigenvector j is the squared modulus of its overlap with v; for a complex U
    // the components interfere as they do for a real one.
    if (U->QComplex == 0) {
      const double* row = U->RealData() + size_t(j) * Nj;
      double s = 0.0;
      for (size_t i = 0; i < v.size(); ++i) s += row[i] * v[i];
      // The sum is squared, not its terms: row (0.6, 0.8) with v = (1, -1) gives (-0.2)^2 = 0.04,
      // whereas squaring each term first would give 1.
      residues[j] = s * s;
    } else {
      const Complex16* row = U->ComplexData() + size_t(j) * Nj;
      double sr = 0.0, si = 0.0;
      for (size_t i = 0; i < v.size(); ++i) {
        sr += row[i].re * v[i];
        si += row[i].im * v[i];
      }
      // Since v is real, conjugating the row would only flip the sign of si, so the weight is the
      // same for either convention.
      residues[j] = sr * sr + si * si;
    }
  }
}

void SelectDominantResiduesAndPoles(const std::vector<double>& poles, const std::vector<double>& residues,
                                    double threshold, std::vector<double>& selectedpoles,
                                    std::vector<double>& selectedresidues) {
  if (poles.size() < residues.size()) {
    std::printf("error in SelectDominantResiduesAndPoles: poles.size() = %u < %u = residues.size()\n",
                unsigned(poles.size()), unsigned(residues.size()));
    std::fflush(stdout);
    return;
  }
  for (size_t i = 0; i < residues.size(); ++i) {
    // The comparison is strict, so a threshold of 0 still drops poles of zero weight. Results are
    // appended without clearing the output vectors, and the two pushes keep pole and residue at
    // the same index.
    if (residues[i] > threshold) {
      selectedpoles.push_back(poles[i]);
      selectedresidues.push_back(residues[i]);
    }
  }
}

// Adds to the values already in the grid, so repeated calls can accumulate several spectra; the
// caller must have initialised them before the first call.
void CalcSpectrumFromPolesAdd(double threshold, double Gamma, double shift, const std::vector<double>& poles,
                              const std::vector<double>& v, const CompactMatrixType* U, std::vector<mypoint>& grid) {
  if (grid.empty()) {
    std::printf("error in CalcSpectrumFromPolesAdd: the energy grid holds no point\n");
    std::fflush(stdout);
    return;
  }
  std::vector<double> P, R;
  PoleGridDominantPoles(threshold, poles, v, U, grid.back().Energy, P, R);
  PoleGridApply(Gamma, shift, P, R, grid, true);
}

void PlotSpectrumFromPoles(double threshold, double Gamma, double shift, const std::vector<double>& poles,
                           const std::vector<double>& v, const CompactMatrixType* U, std::vector<mypoint>& grid) {
  if (grid.empty()) {
    std::printf("error in PlotSpectrumFromPoles: the energy grid holds no point\n");
    std::fflush(stdout);
    return;
  }
  std::vector<double> P, R;
  // The last grid entry serves as the cutoff, so the grid should end at its highest energy. It is
  // read only after the check for an empty grid.
  PoleGridDominantPoles(threshold, poles, v, U, grid.back().Energy, P, R);
  PoleGridApply(Gamma, shift, P, R, grid, false);
}

void PlotSpectrumFromPoles(double threshold, double Gamma, double shift, const std::vector<double>& poles,
                           const std::vector<double>& v, const CompactMatrixType* U, std::vector<mypoint>& grid,
                           const std::vector<std::vector<Complex16>>& selfenergy) {
  if (grid.empty()) {
    std::printf("error in PlotSpectrumFromPoles: the energy grid holds no point\n");
    std::fflush(stdout);
    return;
  }
  // The outer index of selfenergy is the grid point, so one list per point is required; surplus
  // lists are ignored.
  if (selfenergy.size() < grid.size()) {
    std::printf("error in PlotSpectrumFromPoles: %u self-energy lists for %u grid points\n",
                unsigned(selfenergy.size()), unsigned(grid.size()));
    std::fflush(stdout);
    return;
  }
  std::vector<double> P, R;
  PoleGridDominantPoles(threshold, poles, v, U, grid.back().Energy, P, R);
  const size_t points = grid.size();
  const double g = Gamma / 2.0;
  mypoint* data = grid.data();
  const bool parallel = korvan::WorthParallel(double(points) * double(R.size() + 1));
#pragma omp parallel for schedule(static) if (parallel)
  for (size_t u = 0; u < points; ++u) {
    const Complex16 z = {data[u].Energy - shift, g};
    // Entry i of a list belongs to the i-th pole that survived the threshold, not to the i-th
    // input pole: if the middle one of three is dropped, entry 1 applies to the third. A list
    // shorter than the selection makes Resolvent return zero for that point.
    data[u].Value = Resolvent(z, P, R, selfenergy[u]);
  }
}

void ConvertSpectrum(SpectraType* spectrum, const std::vector<mypoint>& grid) {
  if (spectrum == nullptr || spectrum->NE < 0) return;
  const size_t n = size_t(spectrum->NE) + 1;
  // Values are copied by index without comparing energies, so the grid must start at the
  // spectrum's first energy and use its step. Extra grid points at the end are ignored.
  if (grid.size() < n || spectrum->Re.size() < n || spectrum->Im.size() < n) {
    std::printf("error in ConvertSpectrum: the grid holds %u points, the spectrum needs %u\n", unsigned(grid.size()),
                unsigned(n));
    std::fflush(stdout);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    spectrum->Re[i] = grid[i].Value.re;
    spectrum->Im[i] = grid[i].Value.im;
  }
  // Moments and chain coefficients are not computed from the grid; NaN marks them as unknown, so
  // values left from an earlier use of the record cannot be mistaken for results.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  spectrum->ZerothMoment = nan;
  spectrum->FirstMoment = nan;
  for (int k = 0; k < 5; ++k) {
    spectrum->ChainA[k] = nan;
    spectrum->ChainB[k] = nan;
  }
}

void PrintMySpectrum(const std::vector<mypoint>& grid) {
  std::printf("Spectrum : \n");
  // Twelve decimals give 13 significant digits, which is fewer than a double needs to be read back
  // exactly.
  for (const mypoint& p : grid) std::printf("%.12E\t%.12E\t%.12E\n", p.Energy, p.Value.re, p.Value.im);
  std::fflush(stdout);
}
