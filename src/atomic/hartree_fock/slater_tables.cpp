// B-spline Slater-integral tables and their assembly.
#include "atomic/hartree_fock/slater_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/radial/quadrature.h"
#include "host/parallel_work.h"

namespace HartreeFock {

namespace {

// Sizes shared by the table builders. Each table holds one block per knot interval, empty
// intervals included, so that a block is found by multiplication alone: (d+1)^2 entries for a
// moment of a spline pair, (d+1)^4 for the double integral within one interval. Inside a block
// splines are numbered locally from 0 to d, local 0 being spline m-d on interval m.
struct SlaterTableShape {
  size_t width;     // d + 1
  size_t width2;    // (d+1)^2
  size_t width4;    // (d+1)^4
  long intervals;   // nint = M - 1
  long splines;     // nb = M - d - 1
};

// With 12 knots and d = 3 this gives 11 intervals and 8 splines. The spline count is signed
// because fewer than d+2 knots make it zero or negative; the builders test it and then return
// tables of zeros.
SlaterTableShape SlaterShapeOf(const std::vector<double>& knots, unsigned d) {
  SlaterTableShape s;
  s.width = static_cast<size_t>(d) + 1;
  s.width2 = s.width * s.width;
  s.width4 = s.width2 * s.width2;
  s.intervals = knots.size() > 1 ? static_cast<long>(knots.size() - 1) : 0;
  s.splines = static_cast<long>(knots.size()) - static_cast<long>(d) - 1;
  return s;
}

// Position of the local quadruple in the block of interval m. The first and third indices a, u
// belong to the outer radius, the second and fourth b, v to the inner one. For d = 1, m = 2 and
// (1, 0, 1, 1) the block starts at 32 and the offset is 11, giving 43.
inline size_t SlaterDiagIndex(const SlaterTableShape& s, long m, size_t a, size_t b, size_t u, size_t v) {
  return static_cast<size_t>(m) * s.width4 + ((a * s.width + b) * s.width + u) * s.width + v;
}

// Adds value at the up to four positions of one ordered quadruple (u >= a, v >= b).
inline void SlaterDiagScatter(std::vector<double>& T, const SlaterTableShape& s, long m, size_t a, size_t b, size_t u,
                              size_t v, double value, bool store) {
  // With `store` the value overwrites, otherwise it accumulates. The inequality tests below keep
  // coinciding positions from being visited twice, which would count a value double when
  // accumulating.
  auto put = [&](size_t i) {
    if (store)
      T[i] = value;
    else
      T[i] += value;
  };
  put(SlaterDiagIndex(s, m, a, b, u, v));
  // Exchanging a with u, or b with v, leaves the integral unchanged because each pair enters as a
  // product at one radius. Exchanging the pair (a, u) with (b, v) does change it, since outer and
  // inner radius are then swapped, so that position is not filled here.
  if (a != u) put(SlaterDiagIndex(s, m, u, b, a, v));
  if (b != v) put(SlaterDiagIndex(s, m, a, v, u, b));
  if (a != u && b != v) put(SlaterDiagIndex(s, m, u, v, a, b));
}

// Values of the d+1 B-splines m-d .. m at x inside the non-empty interval m (needs m + d < number
// of knots), by the triangular recurrence: O(d^2) for all of them.
void SlaterLocalBSplines(const std::vector<double>& t, long m, unsigned d, double x, double* values, double* left,
                         double* right) {
  // Starts from degree 0, where the one spline living on the interval is 1, and raises the degree
  // in place. For d = 1 on the interval [0, 2] at x = 0.5 the result is 0.75 and 0.25. `left` and
  // `right` are used from index 1 to d, so they need d+1 elements.
  values[0] = 1.0;
  for (unsigned j = 1; j <= d; ++j) {
    left[j] = x - t[m + 1 - j];
    right[j] = t[m + j] - x;
    double saved = 0.0;
    for (unsigned r = 0; r < j; ++r) {
      // The x cancels in the denominator, leaving t[m+r+1] - t[m+1-j+r]. This span contains
      // interval m, so it is positive whenever that interval is not empty, even among repeated
      // knots.
      const double temp = values[r] / (right[r + 1] + left[j - r]);
      values[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    values[j] = saved;
  }
}

// Reads indices outside the list as 0, so coefficient vectors shorter than the basis behave as if
// padded with zeros.
inline double SlaterCoefficient(const std::vector<double>& c, long i) {
  return i >= 0 && static_cast<size_t>(i) < c.size() ? c[static_cast<size_t>(i)] : 0.0;
}

}  // namespace

// Fills, per interval and spline pair, outA with the integral of r^k B_a B_b and outB with that of
// r^(-k-1) B_a B_b. Q must hold the spline values at the same n Gauss nodes, ordered by interval,
// local spline and node. If Q is too short both tables come back full size but zero.
void CalcOffDiagSlaterInts(const std::vector<double>& knots, const std::vector<double>& Q, unsigned n,
                           std::vector<double>& outA, std::vector<double>& outB, int k, unsigned d) {
  const SlaterTableShape s = SlaterShapeOf(knots, d);
  std::vector<double> A(static_cast<size_t>(s.intervals) * s.width2, 0.0), B(A.size(), 0.0);
  const bool tableFits = Q.size() >= static_cast<size_t>(s.intervals) * s.width * n;
  if (s.splines > 0 && n > 0 && tableFits) {
    // The kernel r<^k / r>^(k+1) splits into these two powers once it is known which radius is
    // smaller; k = 2 gives the exponents 2 and -3.
    const double up = static_cast<double>(k), down = static_cast<double>(-k - 1);
    korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
    // Intervals before d are skipped and keep zero blocks. Each pass writes the block of its own
    // m, so the threads need no locking.
    for (long m = d; m < s.intervals; ++m) {
      // An exception may not leave the body of an OpenMP loop, so the work runs inside the team
      // object and errors surface after the loop.
      team.Run([&] {
        // Repeated knots give intervals of zero length. The return leaves just this lambda, so the
        // loop goes on and the block stays zero.
        if (knots[m] == knots[m + 1]) return;
        std::vector<double> x, w;
        Quad::GaussianQuadratureWeights(n, x, w, knots[m], knots[m + 1]);
        // Splines m-d to m are nonzero here, but near the end of the knots the last of them may
        // not exist, hence the upper bound on i1.
        const long i0 = m - static_cast<long>(d), i1 = std::min(m, s.splines - 1);
        const double* q = Q.data() + static_cast<size_t>(m) * s.width * n;
        for (long a = i0; a <= i1; ++a)
          for (long b = a; b <= i1; ++b) {
            const size_t la = static_cast<size_t>(a - i0), lb = static_cast<size_t>(b - i0);
            double inner = 0.0, outer = 0.0;
            for (unsigned p = 0; p < n; ++p) {
              const double product = w[p] * q[la * n + p] * q[lb * n + p];
              inner += std::pow(x[p], up) * product;
              outer += std::pow(x[p], down) * product;
            }
            const size_t base = static_cast<size_t>(m) * s.width2;
            // Both triangles are stored because the assembly routines index pairs in either order.
            A[base + la * s.width + lb] = A[base + lb * s.width + la] = inner;
            B[base + la * s.width + lb] = B[base + lb * s.width + la] = outer;
          }
      });
    }
    team.Rethrow();
  }
  // The results are handed over after the rethrow, so a failure in the loop leaves the caller's
  // tables as they were.
  outA = std::move(A);
  outB = std::move(B);
}

// Fills, per interval, the part of the double integral where both radii lie in it and the inner
// one is smaller: r^(-k-1) B_a B_u at the outer radius times the integral of s^k B_b B_v from t_m
// to r. The opposite ordering is obtained on assembly by swapping the pairs. Q is laid out as for
// the off-diagonal tables and serves the outer nodes; too short a Q gives zeros.
void CalcDiagSlaterInts(const std::vector<double>& knots, const std::vector<double>& Q, unsigned n,
                        std::vector<double>& out, int k, unsigned d) {
  const SlaterTableShape s = SlaterShapeOf(knots, d);
  std::vector<double> T(static_cast<size_t>(s.intervals) * s.width4, 0.0);
  const bool tableFits = Q.size() >= static_cast<size_t>(s.intervals) * s.width * n;
  if (s.splines > 0 && n > 0 && tableFits) {
    const double up = static_cast<double>(k), down = static_cast<double>(-k - 1);
    korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
    for (long m = d; m < s.intervals; ++m) {
      team.Run([&] {
        if (knots[m] == knots[m + 1]) return;
        std::vector<double> x, w, y, z;
        std::vector<double> scratch(s.width * n, 0.0), innerWeight(n), outerPair(s.width2), innerPair(s.width2);
        std::vector<double> localValues(s.width), left(s.width), right(s.width);
        Quad::GaussianQuadratureWeights(n, x, w, knots[m], knots[m + 1]);
        const long i0 = m - static_cast<long>(d), i1 = std::min(m, s.splines - 1);
        const size_t local = static_cast<size_t>(i1 - i0) + 1;
        const double* q = Q.data() + static_cast<size_t>(m) * s.width * n;
        double* Tm = T.data() + static_cast<size_t>(m) * s.width4;
        for (unsigned p = 0; p < n; ++p) {
          // The inner rule ends at the outer node, so its nodes differ for every p and the spline
          // values there cannot be taken from Q. Gauss nodes lie strictly inside the interval, so
          // this inner range is never empty.
          Quad::GaussianQuadratureWeights(n, y, z, knots[m], x[p]);
          for (unsigned r = 0; r < n; ++r) innerWeight[r] = std::pow(y[r], up) * z[r];
          // The recurrence reads knots up to t[m+d]; when that index would pass the end of the
          // list, the splines are evaluated one by one instead.
          if (m + static_cast<long>(d) < static_cast<long>(knots.size())) {
            for (unsigned r = 0; r < n; ++r) {
              SlaterLocalBSplines(knots, m, d, y[r], localValues.data(), left.data(), right.data());
              for (size_t i = 0; i < local; ++i) scratch[i * n + r] = localValues[i];
            }
          } else {
            for (size_t i = 0; i < local; ++i)
              for (unsigned r = 0; r < n; ++r)
                scratch[i * n + r] = BSplineOneStep(static_cast<unsigned>(i0 + static_cast<long>(i)), d, knots, y[r]);
          }
          const double radial = w[p] * std::pow(x[p], down);
          // The node's term factorises: (outer pair a, u) times (inner pair b, v), both symmetric.
          for (size_t b = 0; b < local; ++b)
            for (size_t v = b; v < local; ++v) {
              double inner = 0.0;
              for (unsigned r = 0; r < n; ++r) inner += innerWeight[r] * scratch[b * n + r] * scratch[v * n + r];
              innerPair[b * s.width + v] = innerPair[v * s.width + b] = inner;
            }
          for (size_t a = 0; a < local; ++a)
            for (size_t u = a; u < local; ++u)
              outerPair[a * s.width + u] = outerPair[u * s.width + a] = radial * q[a * n + p] * q[u * n + p];
          for (size_t a = 0; a < local; ++a)
            for (size_t b = 0; b < local; ++b)
              for (size_t u = 0; u < local; ++u) {
                const double o = outerPair[a * s.width + u];
                double* row = Tm + ((a * s.width + b) * s.width + u) * s.width;
                const double* in = &innerPair[b * s.width];
                // Adds up over the outer nodes p, which relies on T starting at zero. Integrating
                // the inner pairs beforehand leaves one multiplication and addition per quadruple
                // and node here.
                for (size_t v = 0; v < local; ++v) row[v] += o * in[v];
              }
        }
      });
    }
    team.Rethrow();
  }
  out = std::move(T);
}

// Same tables as the overload taking Q, but the splines are evaluated on the spot.
void CalcOffDiagSlaterInts(const std::vector<double>& knots, std::vector<double>& outA, std::vector<double>& outB,
                           int k, unsigned d) {
  const SlaterTableShape s = SlaterShapeOf(knots, d);
  // An n-point Gauss rule is exact up to degree 2n-1 = 2d+7. The r^k moment of two splines has
  // degree 2d+k, so it is integrated exactly for k from 0 to 7; the negative power is not a
  // polynomial and is approximated.
  const unsigned n = d + 4;
  std::vector<double> A(static_cast<size_t>(s.intervals) * s.width2, 0.0), B(A.size(), 0.0);
  if (s.splines > 0) {
    const double up = static_cast<double>(k), down = static_cast<double>(-k - 1);
    korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
    for (long m = d; m < s.intervals; ++m) {
      team.Run([&] {
        if (knots[m] == knots[m + 1]) return;
        std::vector<double> x, w;
        Quad::GaussianQuadratureWeights(n, x, w, knots[m], knots[m + 1]);
        const long i0 = m - static_cast<long>(d), i1 = std::min(m, s.splines - 1);
        for (long a = i0; a <= i1; ++a)
          for (long b = a; b <= i1; ++b) {
            double inner = 0.0, outer = 0.0;
            for (unsigned p = 0; p < n; ++p)
              inner += std::pow(x[p], up) * w[p] * BSplineOneStep(static_cast<unsigned>(a), d, knots, x[p]) *
                       BSplineOneStep(static_cast<unsigned>(b), d, knots, x[p]);
            for (unsigned p = 0; p < n; ++p)
              outer += std::pow(x[p], down) * w[p] * BSplineOneStep(static_cast<unsigned>(a), d, knots, x[p]) *
                       BSplineOneStep(static_cast<unsigned>(b), d, knots, x[p]);
            const size_t la = static_cast<size_t>(a - i0), lb = static_cast<size_t>(b - i0);
            const size_t base = static_cast<size_t>(m) * s.width2;
            A[base + la * s.width + lb] = A[base + lb * s.width + la] = inner;
            B[base + la * s.width + lb] = B[base + lb * s.width + la] = outer;
          }
      });
    }
    team.Rethrow();
  }
  outA = std::move(A);
  outB = std::move(B);
}

// Same table as the overload taking Q, with d+4 nodes for both radii. Each quadruple is integrated
// on its own over all node pairs, for u >= a and v >= b, and the scatter step fills in the
// symmetric positions.
void CalcDiagSlaterInts(const std::vector<double>& knots, std::vector<double>& out, int k, unsigned d) {
  const SlaterTableShape s = SlaterShapeOf(knots, d);
  const unsigned n = d + 4;
  std::vector<double> T(static_cast<size_t>(s.intervals) * s.width4, 0.0);
  if (s.splines > 0) {
    const double up = static_cast<double>(k), down = static_cast<double>(-k - 1);
    korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
    for (long m = d; m < s.intervals; ++m) {
      team.Run([&] {
        if (knots[m] == knots[m + 1]) return;
        std::vector<double> x, w, y, z;
        Quad::GaussianQuadratureWeights(n, x, w, knots[m], knots[m + 1]);
        const long i0 = m - static_cast<long>(d), i1 = std::min(m, s.splines - 1);
        const size_t local = static_cast<size_t>(i1 - i0) + 1;
        // Per outer node p: the radial factor, the inner rule on [t_m, x_p] and the B-spline values
        // at the outer node and at the inner nodes.
        std::vector<double> radial(n), outerValues(local * n), innerWeights(n * n), innerValues(n * local * n);
        for (unsigned p = 0; p < n; ++p) {
          radial[p] = w[p] * std::pow(x[p], down);
          Quad::GaussianQuadratureWeights(n, y, z, knots[m], x[p]);
          for (unsigned r = 0; r < n; ++r) innerWeights[p * n + r] = z[r] * std::pow(y[r], up);
          for (size_t i = 0; i < local; ++i) {
            const unsigned spline = static_cast<unsigned>(i0 + static_cast<long>(i));
            outerValues[i * n + p] = BSplineOneStep(spline, d, knots, x[p]);
            for (unsigned r = 0; r < n; ++r) innerValues[(p * local + i) * n + r] = BSplineOneStep(spline, d, knots, y[r]);
          }
        }
        for (size_t a = 0; a < local; ++a)
          for (size_t b = 0; b < local; ++b)
            for (size_t u = a; u < local; ++u)
              for (size_t v = b; v < local; ++v) {
                double sum = 0.0;
                for (unsigned p = 0; p < n; ++p) {
                  const double* vb = &innerValues[(p * local + b) * n];
                  const double* vv = &innerValues[(p * local + v) * n];
                  double inner = 0.0;
                  for (unsigned r = 0; r < n; ++r) inner += innerWeights[p * n + r] * vb[r] * vv[r];
                  sum += radial[p] * outerValues[a * n + p] * outerValues[u * n + p] * inner;
                }
                // Each position gets one finished sum, hence storing rather than adding.
                SlaterDiagScatter(T, s, m, a, b, u, v, sum, true);
              }
      });
    }
    team.Rethrow();
  }
  out = std::move(T);
}

// Slater integral of four single splines, a and u at the first radius, b and v at the second. The
// interval count is derived from the size of A; B and T are not checked here and must come from
// the same knots and degree. Indices beyond the basis give 0.
double AssembleSlaterInts(unsigned a, unsigned b, unsigned u, unsigned v, const std::vector<double>& A,
                          const std::vector<double>& B, const std::vector<double>& T, unsigned d) {
  const size_t width = static_cast<size_t>(d) + 1, width2 = width * width, width4 = width2 * width2;
  const long nint = static_cast<long>(A.size() / width2);
  const long nb = nint - static_cast<long>(d);
  if (nb <= 0 || static_cast<long>(std::max(std::max(a, b), std::max(u, v))) >= nb) return 0.0;
  // Spline i covers intervals i to i+d, so a pair overlaps from the larger index to the smaller
  // one plus d. For d = 3, a = 2, u = 4 these are intervals 4 and 5. If the indices differ by more
  // than d the range is empty and the result 0.
  const long first1 = std::max(a, u), last1 = std::min<long>(std::min(a, u) + static_cast<long>(d), nint - 1);
  const long first2 = std::max(b, v), last2 = std::min<long>(std::min(b, v) + static_cast<long>(d), nint - 1);
  double sum = 0.0;
  for (long m1 = first1; m1 <= last1; ++m1) {
    // Turns global spline numbers into the local ones of the tables. The clamp to 0 acts for
    // intervals before d, whose blocks are zero anyway.
    const long o1 = std::max(0L, m1 - static_cast<long>(d));
    const size_t la = static_cast<size_t>(a - o1), lu = static_cast<size_t>(u - o1);
    for (long m2 = first2; m2 <= last2; ++m2) {
      const long o2 = std::max(0L, m2 - static_cast<long>(d));
      const size_t lb = static_cast<size_t>(b - o2), lv = static_cast<size_t>(v - o2);
      if (m1 == m2) {
        const size_t base = static_cast<size_t>(m1) * width4;
        // The first term has the second radius as the smaller one, the second term, with the pairs
        // swapped, has the first.
        sum += T[base + ((la * width + lb) * width + lu) * width + lv] +
               T[base + ((lb * width + la) * width + lv) * width + lu];
      } else if (m1 < m2) {
        // The radii lie in different intervals, so their order is fixed and the integral is a
        // product: the r^k moment of the nearer pair times the r^(-k-1) moment of the farther one.
        sum += A[static_cast<size_t>(m1) * width2 + la * width + lu] * B[static_cast<size_t>(m2) * width2 + lb * width + lv];
      } else {
        sum += B[static_cast<size_t>(m1) * width2 + la * width + lu] * A[static_cast<size_t>(m2) * width2 + lb * width + lv];
      }
    }
  }
  return sum;
}

namespace {
// Takes the interval count from A and asks whether B and T hold at least as many blocks, so that
// the assembly cannot read past their ends.
bool SlaterTablesConsistent(const std::vector<double>& A, const std::vector<double>& B, const std::vector<double>& T,
                            unsigned d) {
  const size_t width = static_cast<size_t>(d) + 1, width2 = width * width;
  const size_t nint = A.size() / width2;
  return B.size() >= nint * width2 && T.size() >= nint * width2 * width2;
}
}  // namespace

// Slater integral of four expanded orbitals, c1 and c3 at the first radius, c2 and c4 at the
// second, summed spline by spline. An empty c1 gives 0; tables of unequal length give NaN rather
// than a plausible number.
double AssembleSlaterInts(const std::vector<double>& c1, const std::vector<double>& c2, const std::vector<double>& c3,
                          const std::vector<double>& c4, const std::vector<double>& A, const std::vector<double>& B,
                          const std::vector<double>& T, unsigned d) {
  const long count = static_cast<long>(c1.size());
  if (count == 0) return 0.0;
  if (!SlaterTablesConsistent(A, B, T, d)) return std::numeric_limits<double>::quiet_NaN();
  const long reach = static_cast<long>(d);
  double sum = 0.0;
  for (long a = 0; a < count; ++a)
    for (long b = 0; b < count; ++b) {
      const double ab = c1[a] * SlaterCoefficient(c2, b);
      // Limits u to the neighbourhood of a, since more distant splines do not overlap. The extra
      // index at the lower end adds zero.
      for (long u = std::max(0L, a - reach - 1); u <= std::min(a + reach, count - 1); ++u)
        for (long v = std::max(0L, b - reach - 1); v <= std::min(b + reach, count - 1); ++v)
          sum += ab * SlaterCoefficient(c3, u) * SlaterCoefficient(c4, v) *
                 AssembleSlaterInts(static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(u),
                                    static_cast<unsigned>(v), A, B, T, d);
    }
  return sum;
}

// Same integral as the orbital version above, but summed by interval: the coefficients are
// contracted with each block once, and different intervals are then coupled through four moments
// each. This avoids looping over intervals again for every spline quadruple.
double AssembleSlaterInts2(const std::vector<double>& c1, const std::vector<double>& c2, const std::vector<double>& c3,
                           const std::vector<double>& c4, const std::vector<double>& A, const std::vector<double>& B,
                           const std::vector<double>& T, unsigned d) {
  const size_t width = static_cast<size_t>(d) + 1, width2 = width * width, width4 = width2 * width2;
  const long nint = static_cast<long>(A.size() / width2);
  if (nint == 0) return 0.0;
  if (!SlaterTablesConsistent(A, B, T, d)) return std::numeric_limits<double>::quiet_NaN();
  const long nb = nint - static_cast<long>(d);
  if (nb <= 0) return 0.0;
  // Interval sums of the moments of the two pair densities.
  std::vector<double> inner13(static_cast<size_t>(nint), 0.0), inner24(inner13.size(), 0.0);
  std::vector<double> outer13(inner13.size(), 0.0), outer24(inner13.size(), 0.0);
  // Stack buffers cover up to 64 splines per interval, that is degree 63; larger degrees switch to
  // the heap.
  double local1[64], local2[64], local3[64], local4[64];
  std::vector<double> big1, big2, big3, big4;
  double *e1 = local1, *e2 = local2, *e3 = local3, *e4 = local4;
  if (width > 64) {
    big1.resize(width), big2.resize(width), big3.resize(width), big4.resize(width);
    e1 = big1.data(), e2 = big2.data(), e3 = big3.data(), e4 = big4.data();
  }
  double same = 0.0;
  for (long m = 0; m < nint; ++m) {
    const long i0 = std::max(0L, m - static_cast<long>(d));
    // Number of existing splines on this interval. With d = 3 and nb = 10, interval 11 starts at
    // spline 8 and has 2 left; the block stride remains `width`.
    const long S = std::min<long>(static_cast<long>(width), nb - i0);
    if (S <= 0) continue;
    for (long s = 0; s < S; ++s) {
      e1[s] = SlaterCoefficient(c1, i0 + s);
      e2[s] = SlaterCoefficient(c2, i0 + s);
      e3[s] = SlaterCoefficient(c3, i0 + s);
      e4[s] = SlaterCoefficient(c4, i0 + s);
    }
    const double* Tm = T.data() + static_cast<size_t>(m) * width4;
    for (long a = 0; a < S; ++a)
      for (long b = 0; b < S; ++b) {
        // T is read in both pair orders so that either radius may be the smaller one within the
        // interval.
        const double ab = e1[a] * e2[b];
        if (ab == 0.0) continue;
        for (long u = 0; u < S; ++u)
          for (long v = 0; v < S; ++v)
            same += ab * e3[u] * e4[v] *
                    (Tm[((a * width + b) * width + u) * width + v] + Tm[((b * width + a) * width + v) * width + u]);
      }
    const double* Am = A.data() + static_cast<size_t>(m) * width2;
    const double* Bm = B.data() + static_cast<size_t>(m) * width2;
    double g = 0.0, h = 0.0, o = 0.0, t = 0.0;
    for (long a = 0; a < S; ++a)
      for (long u = 0; u < S; ++u) {
        // g and h collect the r^k moments of the pairs (c1, c3) and (c2, c4), t and o their
        // r^(-k-1) moments in the same order.
        g += e1[a] * e3[u] * Am[a * width + u];
        h += e2[a] * e4[u] * Am[a * width + u];
        t += e1[a] * e3[u] * Bm[a * width + u];
        o += e2[a] * e4[u] * Bm[a * width + u];
      }
    inner13[m] = g, inner24[m] = h, outer13[m] = t, outer24[m] = o;
  }
  double separated = 0.0;
  for (long m = 0; m < nint; ++m) {
    double o = 0.0, t = 0.0;
    // Starts at m + 1 because the case of equal intervals is already in `same`. Of three
    // intervals, m = 0 sums the outer moments of 1 and 2, m = 1 that of 2, and m = 2 adds nothing.
    for (long later = m + 1; later < nint; ++later) {
      o += outer24[later];
      t += outer13[later];
    }
    // The first product has the pair (c1, c3) at the smaller radius, the second the pair (c2, c4),
    // so each pair of different intervals is counted once in either order.
    separated += inner13[m] * o + inner24[m] * t;
  }
  return same + separated;
}

}  // namespace HartreeFock
