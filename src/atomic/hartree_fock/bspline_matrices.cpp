// B-spline band matrices and the quadrature-grid table.
#include "atomic/hartree_fock/bspline_matrices.h"

#include <algorithm>

#include "atomic/radial/interpolating_function.h"
#include "atomic/radial/quadrature.h"
#include "host/parallel_work.h"

namespace HartreeFock {

// Reads knots[i] up to knots[i + d + 1] without a range check, so i may be at most knots.size() -
// d - 2. Only the top step is done here; the two values of degree d-1 come from BSpline::Evaluate.
double BSplineOneStep(unsigned i, unsigned d, const std::vector<double>& knots, double x) {
  if (d == 0) {
    const double a = knots[i], b = knots[i + 1];
    // Half-open, so a point on an inner knot counts once: with knots 0, 1, 2 the point x = 1
    // belongs to [1, 2) and not to [0, 1).
    if (a <= x && x < b) return 1.0;
    if (x == b && x == knots.back()) return 1.0;
    return 0.0;
  }
  double value = 0.0;
  const double left = knots[i + d] - knots[i];
  // Repeated knots make a difference zero, and the test avoids 0/0. For d = 1, i = 0 and knots 0,
  // 0, 1 only the falling part (1 - x) / 1 is left.
  if (left != 0.0) value += (x - knots[i]) / left * BSpline::Evaluate(i, d - 1, knots, x);
  const double right = knots[i + d + 1] - knots[i + 1];
  if (right != 0.0) value += (knots[i + d + 1] - x) / right * BSpline::Evaluate(i + 1, d - 1, knots, x);
  return value;
}

namespace {

// The sum over the common intervals of B_i and B_j of the npoints-point rule of
// weight(x) B_i(x) B_j(x); zero-length intervals are skipped.
template <class Weight>
double HartreeFockPairIntegral(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots, unsigned npoints,
                               Weight weight) {
  // With fewer than d+2 knots there is no B-spline at all; returning here also keeps the unsigned
  // size() - 2 below from wrapping.
  if (knots.size() < d + 2) return 0.0;
  const size_t lastInterval = knots.size() - 2;
  // B_i lives on the intervals i .. i+d, so the pair shares max(i,j) .. min(i,j)+d: for d = 3, i =
  // 2, j = 4 these are 4 and 5. If i and j differ by more than d, first exceeds last and the sum
  // stays 0.
  const size_t first = std::max(i, j), last = std::min<size_t>(std::min(i, j) + static_cast<size_t>(d), lastInterval);
  double sum = 0.0;
  std::vector<double> x, w;
  for (size_t m = first; m <= last; ++m) {
    if (knots[m] == knots[m + 1]) continue;
    Quad::GaussianQuadratureWeights(npoints, x, w, knots[m], knots[m + 1]);
    for (unsigned q = 0; q < npoints; ++q)
      sum += weight(x[q]) * BSplineOneStep(i, d, knots, x[q]) * w[q] * BSplineOneStep(j, d, knots, x[q]);
  }
  return sum;
}

// The size is compared before subtracting because the difference is unsigned and would wrap. 20
// knots of degree 7 give 10 functions; d+3 knots or fewer give 0.
unsigned HartreeFockBasisSize(const std::vector<double>& knots, unsigned d) {
  return knots.size() >= static_cast<size_t>(d) + 3 ? static_cast<unsigned>(knots.size() - d - 3) : 0u;
}

// The Gauss nodes, weights and B-spline values of every knot interval, computed once for a whole
// band matrix: each value is used by up to d+1 pairs. The sums below read them in the order of
// HartreeFockPairIntegral, so the elements are the same numbers.
struct HartreeFockNodeCache {
  unsigned d = 0, n = 0;
  std::vector<double> x, w, values;  // values[((m (d+1)) + i - i0(m)) n + q]

  // Too few knots leave the three tables empty; Pair returns early under the same condition and so
  // does not index them.
  HartreeFockNodeCache(const std::vector<double>& knots, unsigned degree, unsigned npoints) : d(degree), n(npoints) {
    if (knots.size() < static_cast<size_t>(d) + 2) return;
    const long nint = static_cast<long>(knots.size() - 1);
    const size_t width = static_cast<size_t>(d) + 1;
    x.assign(static_cast<size_t>(nint) * n, 0.0);
    w.assign(x.size(), 0.0);
    // Slots that the loop does not write must read as zero: those of zero-length intervals and
    // those of B-spline numbers cut off at either end.
    values.assign(x.size() * width, 0.0);
    // An exception may not leave an OpenMP loop body, so each iteration runs through team.Run and
    // Rethrow follows once the loop has ended.
    korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
    // Iteration m writes only its own n nodes and weights and its own block of (d+1) n values, so
    // the threads need no lock.
    for (long m = 0; m < nint; ++m) {
      team.Run([&] {
        if (knots[m] == knots[m + 1]) return;
        std::vector<double> xm, wm;
        Quad::GaussianQuadratureWeights(n, xm, wm, knots[m], knots[m + 1]);
        std::copy(xm.begin(), xm.end(), x.begin() + m * n);
        std::copy(wm.begin(), wm.end(), w.begin() + m * n);
        // On interval m only B_(m-d) .. B_m can differ from zero, clipped to the B-splines that
        // exist. For d = 3 and 12 knots, m = 1 gives i = 0 .. 1 and m = 10 gives i = 7 alone.
        const long i0 = std::max(0L, m - static_cast<long>(d));
        const long i1 = std::min(m, static_cast<long>(knots.size()) - static_cast<long>(d) - 2);
        for (long i = i0; i <= i1; ++i)
          for (unsigned q = 0; q < n; ++q)
            values[(static_cast<size_t>(m) * width + static_cast<size_t>(i - i0)) * n + q] =
                BSplineOneStep(static_cast<unsigned>(i), d, knots, xm[q]);
      });
    }
    team.Rethrow();
  }

  // The knots must be the ones given to the constructor, since the tables are addressed by
  // interval number alone.
  template <class Weight>
  double Pair(unsigned i, unsigned j, const std::vector<double>& knots, Weight weight) const {
    if (knots.size() < d + 2) return 0.0;
    const size_t lastInterval = knots.size() - 2, width = static_cast<size_t>(d) + 1;
    const size_t first = std::max(i, j), last = std::min<size_t>(std::min(i, j) + static_cast<size_t>(d), lastInterval);
    double sum = 0.0;
    for (size_t m = first; m <= last; ++m) {
      if (knots[m] == knots[m + 1]) continue;
      // Has to equal the i0 of the constructor, or the wrong B-spline is read. The range of m
      // ensures that i - i0 and j - i0 lie in 0 .. d.
      const size_t i0 = m > d ? m - d : 0;
      const double* vi = &values[(m * width + (i - i0)) * n];
      const double* vj = &values[(m * width + (j - i0)) * n];
      const double* xm = &x[m * n];
      const double* wm = &w[m * n];
      // Floating-point products depend on their order, so regrouping the factors here alone would
      // make the last digits differ from HartreeFockPairIntegral.
      for (unsigned q = 0; q < n; ++q) sum += weight(xm[q]) * vi[q] * wm[q] * vj[q];
    }
    return sum;
  }
};

template <class Element>
void HartreeFockFillBand(const std::vector<double>& knots, unsigned d, std::vector<double>& out, Element element) {
  // For N = 0 the outer loop does not run, so the unsigned N - 1 below is not evaluated. With N =
  // 5 and d = 2, row a = 3 fills slots 15 and 16 and leaves 17 .. 19 zero.
  const unsigned N = HartreeFockBasisSize(knots, d);
  std::vector<double> band(static_cast<size_t>(N) * N, 0.0);
  for (unsigned a = 0; a < N; ++a)
    for (unsigned b = a; b <= std::min(a + d, N - 1); ++b) band[static_cast<size_t>(a) * N + (b - a)] = element(b + 1, a + 1);
  // Assigned only when every element is done, so an exception from element leaves the caller's
  // matrix as it was.
  out = std::move(band);
}

double HartreeFockUnitWeight(double) { return 1.0; }

// LaplaceMatrix on the degree d-1 values of `lower`.
double HartreeFockLaplace(unsigned i, unsigned j, unsigned d, const std::vector<double>& t,
                          const HartreeFockNodeCache& lower) {
  // The derivative of B_i is d (B_i/di - B_(i+1)/di1) with the B-splines on the right of degree
  // d-1. Multiplying two of these gives the four signed terms below and the common factor d^2; a
  // term over a zero knot difference is dropped.
  const double di = t[i + d] - t[i], dj = t[j + d] - t[j];
  const double di1 = t[i + d + 1] - t[i + 1], dj1 = t[j + d + 1] - t[j + 1];
  double sum = 0.0;
  if (di != 0.0 && dj != 0.0) sum += lower.Pair(i, j, t, HartreeFockUnitWeight) / di / dj;
  if (di != 0.0 && dj1 != 0.0) sum -= lower.Pair(i, j + 1, t, HartreeFockUnitWeight) / di / dj1;
  if (di1 != 0.0 && dj1 != 0.0) sum += lower.Pair(i + 1, j + 1, t, HartreeFockUnitWeight) / di1 / dj1;
  if (di1 != 0.0 && dj != 0.0) sum -= lower.Pair(i + 1, j, t, HartreeFockUnitWeight) / di1 / dj;
  return static_cast<double>(d) * d * sum;
}

}  // namespace

// The product of two B-splines has degree 2d on an interval, and d+1 Gauss points are exact up to
// degree 2d+1.
double OverlapMatrix(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots) {
  return HartreeFockPairIntegral(i, j, d, knots, d + 1, [](double) { return 1.0; });
}

double LaplaceMatrix(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots) {
  // Must come first: d - 1 would wrap for degree 0. The rest repeats the four terms of
  // HartreeFockLaplace with uncached integrals, so both have to change together.
  if (d == 0) return 0.0;
  const std::vector<double>& t = knots;
  const double di = t[i + d] - t[i], dj = t[j + d] - t[j];
  const double di1 = t[i + d + 1] - t[i + 1], dj1 = t[j + d + 1] - t[j + 1];
  double sum = 0.0;
  if (di != 0.0 && dj != 0.0) sum += OverlapMatrix(i, j, d - 1, t) / di / dj;
  if (di != 0.0 && dj1 != 0.0) sum -= OverlapMatrix(i, j + 1, d - 1, t) / di / dj1;
  if (di1 != 0.0 && dj1 != 0.0) sum += OverlapMatrix(i + 1, j + 1, d - 1, t) / di1 / dj1;
  if (di1 != 0.0 && dj != 0.0) sum -= OverlapMatrix(i + 1, j, d - 1, t) / di1 / dj;
  return static_cast<double>(d) * d * sum;
}

double PotentialMatrix(unsigned i, unsigned j, unsigned d, const std::vector<double>& knots, double Z, int l) {
  const double centrifugal = 0.5 * l * (l + 1.0);
  // Gauss nodes lie strictly inside an interval, so a knot at 0 does not cause a division by zero.
  // The weight is no polynomial, hence two points more than for the overlap.
  return HartreeFockPairIntegral(i, j, d, knots, d + 3, [=](double x) { return centrifugal / (x * x) - Z / x; });
}

void CreateOverlapMatrix(const std::vector<double>& knots, unsigned d, std::vector<double>& out) {
  const HartreeFockNodeCache cache(knots, d, d + 1);
  HartreeFockFillBand(knots, d, out, [&](unsigned i, unsigned j) { return cache.Pair(i, j, knots, HartreeFockUnitWeight); });
}

void CreateLaplacian(const std::vector<double>& knots, unsigned d, std::vector<double>& out) {
  if (d == 0) {
    HartreeFockFillBand(knots, d, out, [](unsigned, unsigned) { return 0.0; });
    return;
  }
  // Degree d-1 with d points is the rule OverlapMatrix uses for that degree; the band itself is
  // still laid out for degree d.
  const HartreeFockNodeCache lower(knots, d - 1, d);
  HartreeFockFillBand(knots, d, out, [&](unsigned i, unsigned j) { return HartreeFockLaplace(i, j, d, knots, lower); });
}

void CreatePotentialMatrix(const std::vector<double>& knots, unsigned d, std::vector<double>& out, double Z, int l) {
  // The point count has to stay equal to that of PotentialMatrix for the elements to agree.
  const HartreeFockNodeCache cache(knots, d, d + 3);
  const double centrifugal = 0.5 * l * (l + 1.0);
  HartreeFockFillBand(knots, d, out, [&](unsigned i, unsigned j) {
    return cache.Pair(i, j, knots, [=](double x) { return centrifugal / (x * x) - Z / x; });
  });
}

void PutBSplinesOnQuadGrid(const std::vector<double>& knots, unsigned d, unsigned n, std::vector<double>& out) {
  const size_t M = knots.size();
  const size_t width = static_cast<size_t>(d) + 1;
  std::vector<double> table(M > 1 ? width * n * (M - 1) : 0, 0.0);
  // The caller still gets a table of the full size, filled with zeros, when no B-spline exists.
  if (M < static_cast<size_t>(d) + 2 || n == 0) {
    out = std::move(table);
    return;
  }
  const long nb = static_cast<long>(M - d - 1);
  // Starting at d makes m - d non-negative, so i0 needs no clipping as it does in
  // HartreeFockNodeCache; the blocks of intervals 0 .. d-1 stay zero.
  const long firstInterval = d, endInterval = static_cast<long>(M - 1);
  korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
  for (long m = firstInterval; m < endInterval; ++m) {
    team.Run([&] {
      std::vector<double> x, w;
      Quad::GaussianQuadratureWeights(n, x, w, knots[m], knots[m + 1]);
      const long i0 = m - static_cast<long>(d), i1 = std::min(m, nb - 1);
      for (long i = i0; i <= i1; ++i)
        for (unsigned q = 0; q < n; ++q)
          table[(static_cast<size_t>(m) * width + static_cast<size_t>(i - i0)) * n + q] =
              BSplineOneStep(static_cast<unsigned>(i), d, knots, x[q]);
    });
  }
  // Comes before the move, so a failed interval leaves out unchanged.
  team.Rethrow();
  out = std::move(table);
}

}  // namespace HartreeFock
