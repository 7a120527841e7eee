/*
 * Builds the direct and exchange matrices of a Hartree-Fock calculation in a B-spline basis from
 * precomputed Slater tables. CreateSuperDensity turns orbital coefficients into D1 and D2,
 * CreatePQSuperMatrix contracts these with the tables into P_l and Q_l, and CreateRSuperMatrix
 * then needs Q_l and the same densities. CreateSuperMatrix with CreateQSuperMatrix reaches the
 * same contraction through a stored matrix, while CreateHartreeMatrix and CreateFockMatrix work
 * straight from the coefficients. Nothing is kept between calls, and outputs are reset before the
 * inputs are read, so an output must not be the same vector as an input.
 */
#include "atomic/hartree_fock/super_matrices.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "atomic/hartree_fock/slater_tables.h"
#include "numeric/special/wigner.h"

namespace HartreeFock {

// Squaring drops the sign of the 3j symbol. The result is 0 when l + l' + k is odd; (1, 1, 0)
// gives 1/3 and (1, 1, 2) gives 2/15.
double HfThreeJSquared(unsigned l, unsigned lp, unsigned k) {
  const double w = ThreeJSymbol(static_cast<int>(l), 0, static_cast<int>(lp), 0, static_cast<int>(k), 0);
  return w * w;
}

namespace {

// R^k[p q | r s] of basis functions: p, q on the first radius.
inline double HfPairIntegral(unsigned p, unsigned q, unsigned r, unsigned s, const SlaterTableSet& A,
                             const SlaterTableSet& B, const SlaterTableSet& T, unsigned k, unsigned d) {
  // AssembleSlaterInts wants the first radius in its first and third index, so q and r change
  // places. The +1 turns a basis number into a B-spline number.
  return AssembleSlaterInts(p + 1, r + 1, q + 1, s + 1, A[k], B[k], T[k], d);
}

// The tables must reach order l + l', which is not checked here. Subtracting the smaller from the
// larger keeps kmin from wrapping, and the step of 2 passes over orders that vanish by parity: l =
// 1, l' = 2 sums k = 1 and 3.
inline double HfExchangeSum(unsigned l, unsigned lp, unsigned p, unsigned q, unsigned r, unsigned s,
                            const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T, unsigned d) {
  double sum = 0.0;
  const unsigned kmin = l > lp ? l - lp : lp - l;
  for (unsigned k = kmin; k <= l + lp; k += 2) sum += HfThreeJSquared(l, lp, k) * HfPairIntegral(p, q, r, s, A, B, T, k, d);
  return sum;
}

// Orders count from 0, so kmax needs kmax + 1 tables in each set. Only the number of orders is
// compared, not the length of each table.
void HfRequireOrders(const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T, unsigned kmax) {
  if (A.size() <= kmax || B.size() <= kmax || T.size() <= kmax)
    throw std::invalid_argument("Slater tables lack multipole order " + std::to_string(kmax));
}

// Geometry of the interval tables of one knot vector.
struct HfIntervalLayout {
  unsigned d = 0, N = 0;
  size_t width = 1, width2 = 1, width4 = 1;
  long nint = 0;
  long First(long m) const { return std::max(0L, m - static_cast<long>(d)); }
  // Basis number of local B-spline `loc` of interval m, or -1 when it is not a basis function.
  long Basis(long m, size_t loc) const {
    // With d = 3, interval 5 holds B-splines 2 .. 5, that is basis functions 1 .. 4, while in
    // interval 3 local number 0 is B-spline 0 and gives -1. Callers must test for a negative
    // result before indexing with it.
    const long b = First(m) + static_cast<long>(loc);
    return (b >= 1 && b <= static_cast<long>(N)) ? b - 1 : -1;
  }
};

// Band part sum_{m,n} W[m][n] R^0[i j | m n] for |i - j| <= d, written into `out` (N x N, only
// the band touched) with factor `sign`.
void HfAddDirect(const HfIntervalLayout& g, const std::vector<double>& A0, const std::vector<double>& B0,
                 const std::vector<double>& T0, const std::vector<double>& W, double sign, std::vector<double>& out) {
  const size_t w = g.width, w2 = g.width2, w4 = g.width4;
  const long nint = g.nint;
  // inner and outer hold the density-weighted moments of r^0 and r^(-1) per interval, tc the
  // same-interval part per local pair. Contracting the density first keeps the sum over m and n
  // out of the element loop.
  std::vector<double> inner(nint, 0.0), outer(nint, 0.0), tc(static_cast<size_t>(nint) * w2, 0.0);
#pragma omp parallel for schedule(static)
  for (long m = 0; m < nint; ++m) {
    double a = 0.0, b = 0.0;
    double* tcm = &tc[static_cast<size_t>(m) * w2];
    for (size_t bl = 0; bl < w; ++bl) {
      const long bb = g.Basis(m, bl);
      if (bb < 0) continue;
      for (size_t vl = 0; vl < w; ++vl) {
        const long vv = g.Basis(m, vl);
        if (vv < 0) continue;
        const double dens = W[static_cast<size_t>(bb) * g.N + vv];
        if (dens == 0.0) continue;
        a += dens * A0[m * w2 + bl * w + vl];
        b += dens * B0[m * w2 + bl * w + vl];
        const double* Tm = &T0[m * w4];
        // T covers only the half of the square where the radius of a and u is the larger; the
        // second term, with the pairs swapped, adds the other half.
        for (size_t al = 0; al < w; ++al)
          for (size_t ul = 0; ul < w; ++ul)
            tcm[al * w + ul] += dens * (Tm[((al * w + bl) * w + ul) * w + vl] + Tm[((bl * w + al) * w + vl) * w + ul]);
      }
    }
    inner[m] = a;
    outer[m] = b;
  }
  // Running sums: the part of the second radius below / above interval m.
  std::vector<double> below(nint, 0.0), above(nint, 0.0);
  // Interval m itself is left out, since tc covers it. For three intervals, inner = 2, 3, 5 gives
  // below = 0, 2, 5, and outer = 4, 1, 6 gives above = 7, 6, 0.
  for (long m = 1; m < nint; ++m) below[m] = below[m - 1] + inner[m - 1];
  for (long m = nint - 2; m >= 0; --m) above[m] = above[m + 1] + outer[m + 1];
  const unsigned N = g.N;
#pragma omp parallel for schedule(static)
  // Each unordered pair (i, j) belongs to the iteration of its smaller index, so the mirrored
  // write does not collide with another thread.
  for (long i = 0; i < static_cast<long>(N); ++i) {
    for (long j = i; j <= std::min<long>(i + g.d, N - 1); ++j) {
      const long a = i + 1, u = j + 1;
      double sum = 0.0;
      // B-spline a lives on intervals a .. a + d, so a pair shares max(a, u) .. min(a, u) + d.
      // With d = 3, a = 2 and u = 4 that is 4 .. 5.
      for (long m = std::max(a, u); m <= std::min<long>(std::min(a, u) + g.d, nint - 1); ++m) {
        const size_t al = static_cast<size_t>(a - g.First(m)), ul = static_cast<size_t>(u - g.First(m));
        const size_t pos = m * w2 + al * w + ul;
        // Where the second radius lies below interval m, the first is the larger and takes r^(-1)
        // from B0; where it lies above, the first takes r^0 from A0.
        sum += B0[pos] * below[m] + A0[pos] * above[m] + tc[pos];
      }
      out[i * N + j] += sign * sum;
      if (j != i) out[j * N + i] += sign * sum;
    }
  }
}

// Full matrix sum_{m,n} E[m][n] R^k[i m | j n] added into `out` with factor `sign`.
//
// When the intervals of basis function j all lie above those of i (j > i + d) every pair of
// intervals is separated, and the element factorises: alpha(i, m) E(m, n) beta(j, n) with the
// band matrices alpha, beta of the moments summed over the common intervals of a pair. Those
// rows cost O(N d); only the band |i - j| <= d needs the interval-by-interval sum.
void HfAddExchange(const HfIntervalLayout& g, const std::vector<double>& Ak, const std::vector<double>& Bk,
                   const std::vector<double>& Tk, const std::vector<double>& E, double sign, std::vector<double>& out) {
  const size_t w = g.width, w2 = g.width2, w4 = g.width4;
  const long nint = g.nint, d = g.d;
  const long N = g.N;
  const size_t bw = 2 * static_cast<size_t>(d) + 1;
  // alpha(i, m) at i bw + (m - i + d): sum over the common intervals of A[m1][i][m]; beta with B.
  std::vector<double> alpha(static_cast<size_t>(N) * bw, 0.0), beta(alpha.size(), 0.0);
  for (long i = 0; i < N; ++i)
    for (long m = std::max(0L, i - d); m <= std::min(N - 1, i + d); ++m) {
      const long a = i + 1, u = m + 1;
      double sa = 0.0, sb = 0.0;
      for (long m1 = std::max(a, u); m1 <= std::min(std::min(a, u) + d, nint - 1); ++m1) {
        const size_t pos = m1 * w2 + (a - g.First(m1)) * w + (u - g.First(m1));
        sa += Ak[pos];
        sb += Bk[pos];
      }
      // These sums no longer tell the intervals apart, so they serve only pairs (i, j) whose
      // intervals are all separated; the band part has to go back to the interval tables.
      alpha[i * bw + (m - i + d)] = sa;
      beta[i * bw + (m - i + d)] = sb;
    }
  // TE[m][al][bl]: the same-interval part, sum over the local pairs of E times the diagonal table.
  std::vector<double> TE(static_cast<size_t>(nint) * w2, 0.0);
#pragma omp parallel for schedule(static)
  for (long m = 0; m < nint; ++m) {
    const double* Tm = &Tk[m * w4];
    for (size_t ul = 0; ul < w; ++ul) {
      const long uu = g.Basis(m, ul);
      if (uu < 0) continue;
      for (size_t vl = 0; vl < w; ++vl) {
        const long vv = g.Basis(m, vl);
        if (vv < 0) continue;
        const double dens = E[static_cast<size_t>(uu) * N + vv];
        if (dens == 0.0) continue;
        for (size_t al = 0; al < w; ++al)
          for (size_t bl = 0; bl < w; ++bl)
            TE[m * w2 + al * w + bl] +=
                dens * (Tm[((al * w + bl) * w + ul) * w + vl] + Tm[((bl * w + al) * w + vl) * w + ul]);
      }
    }
  }
  // Every thread's row is made here: a bad_alloc inside the region would end the program.
  std::vector<double> rows(static_cast<size_t>(std::max(1, omp_get_max_threads())) * static_cast<size_t>(N));
#pragma omp parallel
  {
    double* const row = rows.data() + static_cast<size_t>(omp_get_thread_num()) * static_cast<size_t>(N);
#pragma omp for schedule(static)
    // Iteration i fills (i, j) and (j, i) for j >= i, so threads write disjoint elements. The
    // mirrored value is right only for a symmetric E, because exchanging i and j amounts to
    // exchanging m and n in E.
    for (long i = 0; i < N; ++i) {
      const long a = i + 1;
      // Band part: interval by interval.
      for (long j = i; j <= std::min(N - 1, i + d); ++j) {
        const long b = j + 1;
        double sum = 0.0;
        for (long m1 = a; m1 <= std::min(a + d, nint - 1); ++m1) {
          const size_t al = static_cast<size_t>(a - g.First(m1));
          for (long m2 = b; m2 <= std::min(b + d, nint - 1); ++m2) {
            const size_t bl = static_cast<size_t>(b - g.First(m2));
            if (m1 == m2) {
              sum += TE[m1 * w2 + al * w + bl];
              continue;
            }
            // The factor from the lower interval carries r^k (A), the one from the higher interval
            // r^(-k-1) (B).
            const double* X = m1 < m2 ? &Ak[m1 * w2 + al * w] : &Bk[m1 * w2 + al * w];
            const double* Y = m1 < m2 ? &Bk[m2 * w2 + bl * w] : &Ak[m2 * w2 + bl * w];
            for (size_t ul = 0; ul < w; ++ul) {
              const long uu = g.Basis(m1, ul);
              if (uu < 0 || X[ul] == 0.0) continue;
              const double* Erow = &E[static_cast<size_t>(uu) * N];
              double t = 0.0;
              for (size_t vl = 0; vl < w; ++vl) {
                const long vv = g.Basis(m2, vl);
                if (vv >= 0) t += Erow[vv] * Y[vl];
              }
              sum += X[ul] * t;
            }
          }
        }
        out[i * N + j] += sign * sum;
        if (j != i) out[j * N + i] += sign * sum;
      }
      // With d = 3 and i = 0, B-spline 1 occupies intervals 1 .. 4. Column j = 3 is B-spline 4 and
      // still shares interval 4; j = 4 is B-spline 5, starts at interval 5 and is the first
      // separated column.
      if (i + d + 1 >= N) continue;
      // Separated part: row = alpha(i, .) E, then out(i, j) = row . beta(j, .).
      std::fill(row, row + N, 0.0);
      // This product does not depend on j, so it is formed once per i, and each j then needs at
      // most 2d + 1 entries of beta.
      for (long m = std::max(0L, i - d); m <= std::min(N - 1, i + d); ++m) {
        const double c = alpha[i * bw + (m - i + d)];
        if (c == 0.0) continue;
        const double* Erow = &E[static_cast<size_t>(m) * N];
        for (long n = 0; n < N; ++n) row[n] += c * Erow[n];
      }
      for (long j = i + d + 1; j < N; ++j) {
        const double* bj = &beta[j * bw];
        double sum = 0.0;
        for (long n = j - d; n <= std::min(N - 1, j + d); ++n) sum += row[n] * bj[n - j + d];
        out[i * N + j] += sign * sum;
        out[j * N + i] += sign * sum;
      }
    }
  }
}

}  // namespace

// Sums c[p] c[q] over the listed orbitals, which makes every l block symmetric, as HfAddExchange
// requires. Shell degeneracy is not included; it enters as 4l'+2 and 2l'+1 when the densities are
// contracted. An orbital listed twice counts twice.
void CreateSuperDensity(const std::vector<std::vector<double>>& coefs, const std::vector<std::vector<unsigned>>& closed,
                        const std::vector<std::vector<unsigned>>& open, unsigned L, unsigned N,
                        std::vector<double>& D1, std::vector<double>& D2, double w) {
  const size_t nl = static_cast<size_t>(L) + 1;
  D1.assign(static_cast<size_t>(N) * N * nl, 0.0);
  D2.assign(D1.size(), 0.0);
  auto add = [&](const std::vector<std::vector<unsigned>>& list, std::vector<double>& D, double factor) {
    for (const auto& entry : list) {
      if (entry.size() < 2 || entry[0] > L || entry[0] >= coefs.size())
        throw std::invalid_argument("CreateSuperDensity: bad shell entry");
      const unsigned l = entry[0], v = entry[1];
      if ((static_cast<size_t>(v) + 1) * N > coefs[l].size()) throw std::invalid_argument("CreateSuperDensity: orbital out of range");
      const double* c = &coefs[l][static_cast<size_t>(v) * N];
      for (unsigned p = 0; p < N; ++p)
        for (unsigned q = 0; q < N; ++q) D[(static_cast<size_t>(p) * N + q) * nl + l] += factor * c[p] * c[q];
    }
  };
  add(closed, D1, 1.0);
  add(open, D2, w);
}

// R^0 does not depend on l', so the direct part needs a single weighted density; exchange needs
// one per order k, as its weight depends on l, l' and k. The helpers add into P and Q, hence the
// zeroing first.
void CreatePQSuperMatrix(unsigned l, const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T,
                         unsigned d, double alpha, double beta, const std::vector<double>& D1,
                         const std::vector<double>& D2, unsigned N, unsigned L, std::vector<double>& P,
                         std::vector<double>& Q) {
  const size_t NN = static_cast<size_t>(N) * N, nl = static_cast<size_t>(L) + 1;
  P.assign(NN, 0.0);
  Q.assign(NN, 0.0);
  if (N == 0) return;
  HfRequireOrders(A, B, T, l + L);
  if (D1.size() < NN * nl || D2.size() < NN * nl) throw std::invalid_argument("CreatePQSuperMatrix: density size");
  HfIntervalLayout g;
  g.d = d;
  g.N = N;
  g.width = d + 1;
  g.width2 = g.width * g.width;
  g.width4 = g.width2 * g.width2;
  // The interval count comes from A[0] alone; B, T and the higher orders must cover the same
  // intervals.
  g.nint = static_cast<long>(A[0].size() / g.width2);
  // Direct parts: one weighted density for every l'.
  std::vector<double> WP(NN, 0.0), WQ(NN, 0.0);
  for (size_t pq = 0; pq < NN; ++pq)
    for (unsigned lp = 0; lp <= L; ++lp) {
      const double tot = D1[pq * nl + lp] + D2[pq * nl + lp];
      // 4l'+2 is the number of electrons in a full shell, 6 for l' = 1. The exchange weight is
      // half of it, as exchange acts only between equal spins.
      WP[pq] += (4.0 * lp + 2.0) * tot;
      WQ[pq] += (4.0 * lp + 2.0) * alpha * D2[pq * nl + lp];
    }
  // Without open shells Q is zero: its passes are skipped.
  bool open = false;
  for (size_t x = 0; x < NN * nl && !open; ++x) open = D2[x] != 0.0;
  HfAddDirect(g, A[0], B[0], T[0], WP, 1.0, P);
  if (open) HfAddDirect(g, A[0], B[0], T[0], WQ, 1.0, Q);
  // Exchange parts: one weighted density per multipole order.
  for (unsigned k = 0; k <= l + L; ++k) {
    std::vector<double> EP(NN, 0.0), EQ(NN, 0.0);
    bool any = false;
    for (unsigned lp = 0; lp <= L; ++lp) {
      const unsigned kmin = l > lp ? l - lp : lp - l;
      // For l = 1 and L = 1, order 0 takes l' = 1 with c = 3 * 1/3 = 1, order 1 takes l' = 0 with
      // c = 1/3, and order 2 takes l' = 1 with c = 3 * 2/15 = 0.4.
      if (k < kmin || k > l + lp || (l + lp + k) % 2 != 0) continue;
      const double c = (2.0 * lp + 1.0) * HfThreeJSquared(l, lp, k);
      if (c == 0.0) continue;
      any = true;
      for (size_t pq = 0; pq < NN; ++pq) {
        EP[pq] += c * (D1[pq * nl + lp] + D2[pq * nl + lp]);
        EQ[pq] += c * beta * D2[pq * nl + lp];
      }
    }
    if (!any) continue;
    HfAddExchange(g, A[k], B[k], T[k], EP, -1.0, P);
    if (open) HfAddExchange(g, A[k], B[k], T[k], EQ, -1.0, Q);
  }
}

// Forms X = S D_l Q_l in two products; its transpose supplies the second term. Sizes are not
// checked, and l must not exceed L.
void CreateRSuperMatrix(unsigned l, const std::vector<double>& Ql, const std::vector<double>& S,
                        const std::vector<double>& D1, const std::vector<double>& D2, unsigned N, unsigned L,
                        std::vector<double>& R) {
  const size_t NN = static_cast<size_t>(N) * N, nl = static_cast<size_t>(L) + 1;
  R.assign(NN, 0.0);
  std::vector<double> Dl(NN), SD(NN, 0.0);
  for (size_t pq = 0; pq < NN; ++pq) Dl[pq] = D1[pq * nl + l] + D2[pq * nl + l];
  // SD = S D_l; R = SD Q + (SD Q)^T since S, D_l, Q are symmetric.
  for (unsigned i = 0; i < N; ++i)
    for (unsigned m = 0; m < N; ++m) {
      const double s = S[static_cast<size_t>(i) * N + m];
      if (s == 0.0) continue;
      for (unsigned n = 0; n < N; ++n) SD[static_cast<size_t>(i) * N + n] += s * Dl[static_cast<size_t>(m) * N + n];
    }
  std::vector<double> X(NN, 0.0);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned n = 0; n < N; ++n) {
      const double s = SD[static_cast<size_t>(i) * N + n];
      if (s == 0.0) continue;
      for (unsigned j = 0; j < N; ++j) X[static_cast<size_t>(i) * N + j] += s * Ql[static_cast<size_t>(n) * N + j];
    }
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j)
      R[static_cast<size_t>(i) * N + j] = X[static_cast<size_t>(i) * N + j] + X[static_cast<size_t>(j) * N + i];
}

// Contracting S1 with D1 + D2, or S2 with D2, through CreateQSuperMatrix gives the P_l and Q_l of
// CreatePQSuperMatrix. The exchange block must run first, because it assigns its elements and the
// direct block adds to them.
bool CreateSuperMatrix(const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T, unsigned d,
                       unsigned N, unsigned L, double alpha, double beta, std::vector<double>& S1,
                       std::vector<double>& S2) {
  S1.clear();
  S2.clear();
  const size_t nl = static_cast<size_t>(L) + 1;
  const size_t side = nl * N * N;
  // Dividing back detects a wrapped nl N N, and dividing the limit by side tests side^2 without
  // forming it. A limit of 2^28 allows side up to 16384: N = 40, L = 2 gives 4800 and passes, N =
  // 80, L = 2 gives 19200 and is refused.
  if (N != 0 && (side / N / N != nl || side > kMaxSuperMatrixElements / side)) {
    const double want = static_cast<double>(side) * static_cast<double>(side);
    std::printf("malloc fail at S1 in CreateSuperMatrix. size = %.0f\n", want);
    std::fflush(stdout);
    return false;
  }
  HfRequireOrders(A, B, T, 2 * L);
  S1.assign(side * side, 0.0);
  S2.assign(side * side, 0.0);
  auto at = [&](unsigned i, unsigned j, unsigned l, unsigned m, unsigned n, unsigned lp) {
    return ((static_cast<size_t>(i) * N + j) * nl + l) * side + (static_cast<size_t>(m) * N + n) * nl + lp;
  };
  const long D = d;
  // Exchange terms.
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j < N; ++j)
      for (unsigned m = 0; m < N; ++m) {
        if (std::labs(static_cast<long>(m) - static_cast<long>(j)) > D) continue;
        for (unsigned n = 0; n < N; ++n) {
          if (std::labs(static_cast<long>(n) - static_cast<long>(i)) > D) continue;
          for (unsigned l = 0; l <= L; ++l)
            for (unsigned lp = 0; lp <= L; ++lp) {
              const double X = (2.0 * lp + 1.0) * HfExchangeSum(l, lp, i, n, j, m, A, B, T, d);
              // Exchanging the radii leaves the integral unchanged, so one value fills row (i, j)
              // and, with m and n swapped, row (j, i). For i = j some elements are written twice
              // with the same value, which assignment tolerates.
              S1[at(i, j, l, m, n, lp)] = -X;
              S1[at(j, i, l, n, m, lp)] = -X;
              S2[at(i, j, l, m, n, lp)] = -beta * X;
              S2[at(j, i, l, n, m, lp)] = -beta * X;
            }
        }
      }
  // Direct terms.
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j <= std::min(i + d, N - 1); ++j)
      for (unsigned m = 0; m < N; ++m)
        for (unsigned n = 0; n < N; ++n) {
          if (std::labs(static_cast<long>(m) - static_cast<long>(n)) > D) continue;
          const double J0 = HfPairIntegral(i, j, m, n, A, B, T, 0, d);
          for (unsigned l = 0; l <= L; ++l)
            for (unsigned lp = 0; lp <= L; ++lp) {
              const double v = (4.0 * lp + 2.0) * J0;
              S1[at(i, j, l, m, n, lp)] += v;
              S2[at(i, j, l, m, n, lp)] += alpha * v;
              // On the diagonal (i, j) and (j, i) are the same row, and adding again would double
              // the direct term.
              if (i != j) {
                S1[at(j, i, l, m, n, lp)] += v;
                S2[at(j, i, l, m, n, lp)] += alpha * v;
              }
            }
        }
  return true;
}

void CreateQSuperMatrix(unsigned l, const std::vector<double>& SM, const std::vector<double>& D, unsigned N,
                        unsigned L, std::vector<double>& out) {
  const size_t nl = static_cast<size_t>(L) + 1, side = nl * N * N;
  out.assign(static_cast<size_t>(N) * N, 0.0);
  if (SM.size() < side * side || D.size() < side) throw std::invalid_argument("CreateQSuperMatrix: sizes do not match");
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j < N; ++j) {
      // Row (j, i) holds X[i m | j n] in column (m, n), the index order of P_l. The columns are
      // laid out like D, so the contraction is a plain dot product.
      const size_t row = ((static_cast<size_t>(j) * N + i) * nl + l) * side;
      double sum = 0.0;
      for (size_t c = 0; c < side; ++c) sum += SM[row + c] * D[c];
      out[static_cast<size_t>(i) * N + j] = sum;
      out[static_cast<size_t>(j) * N + i] = sum;
    }
}

// Only the length of each occ[l'] counts; the numbers in it are not read. The weight 2l'+1 is half
// the direct weight of CreatePQSuperMatrix, so for the same closed shells P_l equals 2 J - K with
// K from CreateFockMatrix.
void CreateHartreeMatrix(unsigned, const std::vector<double>& A0, const std::vector<double>& B0,
                         const std::vector<double>& T0, unsigned d, const std::vector<std::vector<double>>& coefs,
                         unsigned N, const std::vector<std::vector<unsigned>>& occ, std::vector<double>& J,
                         std::vector<double>& second) {
  J.assign(static_cast<size_t>(N) * N, 0.0);
  second.assign(J.size(), 0.0);
  // HfPairIntegral indexes its tables by order, so each one is copied into a set whose only valid
  // order is 0.
  const SlaterTableSet A{A0}, B{B0}, T{T0};
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j <= std::min(i + d, N - 1); ++j) {
      double sum = 0.0;
      for (unsigned lp = 0; lp < occ.size() && lp < coefs.size(); ++lp)
        for (unsigned v = 0; v < occ[lp].size(); ++v) {
          const double* c = &coefs[lp][static_cast<size_t>(v) * N];
          for (unsigned m = 0; m < N; ++m)
            for (unsigned n = m > d ? m - d : 0; n <= std::min(m + d, N - 1); ++n)
              sum += (2.0 * lp + 1.0) * c[m] * c[n] * HfPairIntegral(i, j, m, n, A, B, T, 0, d);
        }
      J[static_cast<size_t>(i) * N + j] = sum;
      J[static_cast<size_t>(j) * N + i] = sum;
    }
}

// K has a positive sign, whereas CreatePQSuperMatrix subtracts its exchange part. It is not
// banded, since i and j sit on different radii, so every j >= i is computed.
void CreateFockMatrix(unsigned l, const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T,
                      unsigned d, const std::vector<std::vector<double>>& coefs, unsigned N,
                      const std::vector<std::vector<unsigned>>& occ, std::vector<double>& K,
                      std::vector<double>& second) {
  K.assign(static_cast<size_t>(N) * N, 0.0);
  second.assign(K.size(), 0.0);
  // The highest l' is occ.size() - 1. An empty list is excluded because the subtraction would wrap
  // for l = 0.
  if (!occ.empty()) HfRequireOrders(A, B, T, l + static_cast<unsigned>(occ.size()) - 1);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j < N; ++j) {
      double sum = 0.0;
      for (unsigned lp = 0; lp < occ.size() && lp < coefs.size(); ++lp)
        for (unsigned v = 0; v < occ[lp].size(); ++v) {
          const double* c = &coefs[lp][static_cast<size_t>(v) * N];
          // m must overlap j and n must overlap i for a nonzero integral. Comparing with d before
          // subtracting keeps the unsigned lower bounds from wrapping.
          for (unsigned m = j > d ? j - d : 0; m <= std::min(j + d, N - 1); ++m)
            for (unsigned n = i > d ? i - d : 0; n <= std::min(i + d, N - 1); ++n)
              sum += (2.0 * lp + 1.0) * c[m] * c[n] * HfExchangeSum(l, lp, i, n, j, m, A, B, T, d);
        }
      K[static_cast<size_t>(i) * N + j] = sum;
      K[static_cast<size_t>(j) * N + i] = sum;
    }
}

}  // namespace HartreeFock
