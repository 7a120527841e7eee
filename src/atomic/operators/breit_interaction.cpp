// Radial Breit integrals on the Gauss nodes of the radial grid and the Breit operator of a set of
// relativistic shells, one accumulator per first shell.
#include "atomic/operators/breit_interaction.h"

#include <omp.h>

#include <numeric>

#include "atomic/operators/atomic_u.h"
#include "atomic/operators/breit_four_shells.h"
#include "atomic/radial/quadrature.h"
#include "host/parallel_work.h"

// Evaluates radial Breit integrals on Gauss nodes and assembles the Breit operator of a set of
// shells. CalcBreitInteraction prepares the nodes, the radial functions on them and the power
// tables once, then walks shell quadruples in parallel. For each class of quadruples related by
// symmetry it computes the integral lists once and reuses them for every image listed by
// BreitShellOrders, changing just the sign of the even-parity values. Each first shell has its own
// accumulator, and these are added up after the parallel region. The free functions at the start
// handle the same kind of integral through an explicit n by n table.
void CreateKernel(const std::vector<double>& nodes, const std::vector<double>& weights, int i,
                  std::vector<double>& table) {
  const size_t n = nodes.size();
  table.assign(n * n, 0.0);
  if (n < 2) return;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) {
      // Coinciding nodes keep the 0 set above, so the diagonal adds nothing to an integral.
      if (a == b) continue;
      const double lo = std::min(nodes[a], nodes[b]), hi = std::max(nodes[a], nodes[b]);
      // The kernel is symmetric in a and b: nodes 1 and 2 with unit weights and i = 2 give 1 / 4
      // both ways. Dividing by a power of hi needs positive nodes.
      table[a * n + b] = weights[a] * weights[b] * std::pow(lo, i - 1) / std::pow(hi, i);
    }
}

// Forms the double sum of f, K and g. The quadrature weights are expected inside K, where
// CreateKernel puts them, so f and g are plain values at the nodes. K must hold n * n entries row
// by row, with n = f.size().
double GeneralizedSlaterIntegral(const std::vector<double>& K, const std::vector<double>& f,
                                 const std::vector<double>& g) {
  const size_t n = f.size();
  double sum = 0.0;
  for (size_t a = 0; a < n; ++a) {
    double row = 0.0;
    for (size_t b = 0; b < n; ++b) row += K[a * n + b] * g[b];
    sum += f[a] * row;
  }
  return sum;
}

void CreateIntegrands(const std::vector<double>& P1, const std::vector<double>& P3, const std::vector<double>& Q1,
                      const std::vector<double>& Q3, int /*k*/, std::vector<double>& out) {
  const size_t n = P1.size();
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = P1[i] * Q3[i] + Q1[i] * P3[i];
}

void CreateIntegrands(const std::vector<double>& P1, const std::vector<double>& P2, const std::vector<double>& P3,
                      const std::vector<double>& P4, const std::vector<double>& Q1, const std::vector<double>& Q2,
                      const std::vector<double>& Q3, const std::vector<double>& Q4, int kappa1, int kappa2, int kappa3,
                      int kappa4, int k, std::vector<double>& O1, std::vector<double>& O2, std::vector<double>& O3,
                      std::vector<double>& O4) {
  const size_t n = P1.size();
  O1.resize(n);
  O2.resize(n);
  O3.resize(n);
  O4.resize(n);
  // Stored as double, so the divisions below keep their fractions.
  const double d13 = kappa3 - kappa1, d24 = kappa4 - kappa2;
  // Order 0 would divide by zero in a2 and a4, so both are set to 0 there. With kappa3 - kappa1 =
  // 2 and k = 1, a1 is 1 and a2 is 2.
  const double a1 = d13 / (k + 1.0), a2 = k == 0 ? 0.0 : d13 / k;
  const double a3 = d24 / (k + 1.0), a4 = k == 0 ? 0.0 : d24 / k;
  for (size_t i = 0; i < n; ++i) {
    const double u = P1[i] * Q3[i] - Q1[i] * P3[i], s = P1[i] * Q3[i] + Q1[i] * P3[i];
    const double v = P2[i] * Q4[i] - Q2[i] * P4[i], t = P2[i] * Q4[i] + Q2[i] * P4[i];
    // With equal kappas the sum term drops out and O1 and O2 are just -u and u; O3 and O4 follow
    // the same pattern for shells 2 and 4.
    O1[i] = d13 != 0.0 ? -u + a1 * s : -u;
    O2[i] = d13 != 0.0 ? u + a2 * s : u;
    O3[i] = d24 != 0.0 ? -v + a3 * t : -v;
    O4[i] = d24 != 0.0 ? v + a4 * t : v;
  }
}

void BreitKernelSums::Build(const std::vector<double>& nodes, const std::vector<double>& weights, int L) {
  const size_t n = nodes.size();
  weight_ = weights;
  weightOverNode_.resize(n);
  // Dividing by the node requires that no node is 0.
  for (size_t b = 0; b < n; ++b) weightOverNode_[b] = weights[b] / nodes[b];
  const size_t orders = L > 0 ? static_cast<size_t>(L) : 0;
  ratioPowers_.assign(orders * n, 0.0);
  // Entry (m, b) holds (r_b / r_(b+1))^m: nodes 1 and 2 give 1, 0.5, 0.25 for m = 0, 1, 2.
  // Ascending positive nodes keep the ratio at or below 1, so the powers cannot overflow. The last
  // node has no successor and its column stays 0.
  for (size_t b = 0; b + 1 < n; ++b) {
    const double rho = nodes[b] / nodes[b + 1];
    double p = 1.0;
    for (size_t m = 0; m < orders; ++m) {
      ratioPowers_[m * n + b] = p;
      p *= rho;
    }
  }
}

void BreitQuadratureNodes(const std::vector<double>& grid, unsigned nq, std::vector<double>& nodes,
                          std::vector<double>& weights) {
  std::vector<double> x, w;
  Quad::GaussianQuadratureWeights(nq, grid, x, w);
  std::vector<size_t> order(x.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Indices are sorted instead of the nodes so that each weight stays with its node.
  // BreitKernelSums takes ratios of neighbouring nodes and depends on this ascending order.
  std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return x[p] < x[q]; });
  nodes.clear();
  weights.clear();
  for (size_t p : order) {
    // A node of weight 0 adds nothing to any weighted sum, so it is dropped, which shortens each
    // later pass over the nodes.
    if (w[p] == 0.0) continue;
    nodes.push_back(x[p]);
    weights.push_back(w[p]);
  }
}

size_t BreitShellOrders(size_t a, size_t X, size_t Y, size_t Z, BreitShellOrder orders[8]) {
  // For a == X, exchanging the electrons turns (a, a, Y, Z) into (a, a, Z, Y). The caller visits
  // both, so just the one with Y <= Z is kept.
  if (a == X && Y > Z) return 0;
  size_t c = 0;
  auto add = [&](size_t s1, size_t s2, size_t s3, size_t s4, double evenSign) {
    orders[c].shells = {s1, s2, s3, s4};
    orders[c++].evenSign = evenSign;
  };
  add(a, X, Y, Z, 1.0);
  // Swapping shells 1 and 3, or 2 and 4, flips the sign of the even values, and doing both
  // restores it. The guards skip a swap of equal shells, which would count the same quadruple
  // twice.
  if (a != Y) add(Y, X, a, Z, -1.0);
  if (X != Z) {
    add(a, Z, Y, X, -1.0);
    if (a != Y) add(Y, Z, a, X, 1.0);
  }
  // These are the images above with the electrons exchanged. If a == X and Y == Z the exchange
  // gives nothing new. Four distinct shells yield 8 images, (0, 1, 0, 1) yields 2 and four equal
  // shells yield 1.
  if (!(a == X && Y == Z)) {
    add(X, a, Z, Y, 1.0);
    if (a != Y) add(X, Y, Z, a, -1.0);
    if (X != Z) {
      add(Z, a, X, Y, -1.0);
      if (a != Y) add(Z, Y, X, a, 1.0);
    }
  }
  return c;
}

namespace {

int BreitShellL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }

// An operator freed when its scope ends, also by an exception: memory running out in an addition
// (which throws) left the term being added and the accumulators behind.
struct ScopedBreitOperator {
  OperatorType O{};
  ScopedBreitOperator() = default;
  ScopedBreitOperator(const ScopedBreitOperator&) = delete;
  ScopedBreitOperator& operator=(const ScopedBreitOperator&) = delete;
  ~ScopedBreitOperator() { FreeOperator(&O); }
  // Emptying O after the copy means the destructor no longer holds the storage that the caller now
  // owns.
  OperatorType Release() {
    const OperatorType kept = O;
    O = OperatorType{};
    return kept;
  }
};

}  // namespace

void CalcBreitInteraction(const std::vector<Interpolation::InterpolatingFunction*>& large,
                          const std::vector<Interpolation::InterpolatingFunction*>& small, unsigned nq,
                          const std::vector<std::vector<unsigned short>>& lists, unsigned NF,
                          const std::vector<int>& kappas, OperatorType* O) {
  // Extra entries in a longer list are ignored; the shortest of the four lists sets the number of
  // shells.
  const size_t N = std::min({large.size(), small.size(), lists.size(), kappas.size()});
  if (N == 0) {
    CreateEmptyCoulombOperator(NF, O);
    return;
  }
  std::vector<double> nodes, weights;
  // The grid of the first large component supplies the nodes for all shells; the other functions
  // are evaluated at these same points.
  BreitQuadratureNodes(large[0]->GetX(), nq, nodes, weights);
  int K = 0;
  for (size_t s = 0; s < N; ++s) K = std::max(K, std::abs(kappas[s]));
  BreitKernelSums sums;
  // Orders reach at most 2K - 1, since 2j is at most 2K - 1. For K = 3 that is k = 5, while the
  // table holds powers 0 to 7.
  sums.Build(nodes, weights, K == 0 ? 0 : 2 * K + 2);
  std::vector<std::vector<double>> P(N), Q(N);
  for (size_t s = 0; s < N; ++s) {
    P[s] = (*large[s])(nodes);
    Q[s] = (*small[s])(nodes);
  }
  std::vector<ScopedBreitOperator> B(N);
  for (ScopedBreitOperator& b : B) CreateEmptyCoulombOperator(NF, &b.O);
  const long shells = static_cast<long>(N);
  korvan::TeamExceptions team;
#pragma omp parallel
  {
    // Declared inside the parallel region, so each thread has its own buffers and they are reused
    // between iterations.
    BreitIntegrandScratch scratch;
    std::vector<double> even, odd, evenSwapped;
    BreitShellOrder orders[8];
    auto G = [&sums](int i, const std::vector<double>& f, const std::vector<double>& g) {
      return sums.Integral(i, f, g);
    };
#pragma omp for schedule(static)
    for (long aa = 0; aa < shells; ++aa) {
      // An exception must not leave the body of an OpenMP loop, so the work runs through team and
      // is rethrown after the region.
      team.Run([&] {
        const size_t a = static_cast<size_t>(aa);
        // Here a is the smallest index of the quadruple and X <= Z; the quadruples left out come
        // back as images from BreitShellOrders.
        for (size_t X = a; X < N; ++X)
          for (size_t Y = a; Y < N; ++Y)
            for (size_t Z = X; Z < N; ++Z) {
              // Every angular coefficient needs l1 + l3 and l2 + l4 of one parity: a class of mixed
              // parities has no terms (and its pair-exchanged images would take the orders of the
              // other parity from these lists).
              if ((BreitShellL(kappas[a]) + BreitShellL(kappas[Y]) + BreitShellL(kappas[X]) +
                   BreitShellL(kappas[Z])) % 2 != 0)
                continue;
              // The images are listed before the integrals, so a class handled under another
              // quadruple costs no radial work.
              const size_t count = BreitShellOrders(a, X, Y, Z, orders);
              if (count == 0) continue;
              const BreitQuadrupleValues q{{kappas[a], kappas[X], kappas[Y], kappas[Z]},
                                           {&P[a], &P[X], &P[Y], &P[Z]},
                                           {&Q[a], &Q[X], &Q[Y], &Q[Z]}};
              BreitQuadrupleLists(q, G, scratch, even, odd);
              if (even.empty() && odd.empty()) continue;
              evenSwapped.resize(even.size());
              // The odd values are the same for all images, so a negated copy is needed for the
              // even ones alone.
              for (size_t i = 0; i < even.size(); ++i) evenSwapped[i] = -even[i];
              for (size_t o = 0; o < count; ++o) {
                const std::array<size_t, 4>& s = orders[o].shells;
                const double* E = orders[o].evenSign > 0.0 ? even.data() : evenSwapped.data();
                ScopedBreitOperator T;
                CreateOperatorBreitFourShells(NF, kappas[s[0]], kappas[s[1]], kappas[s[2]], kappas[s[3]],
                                              lists[s[0]].data(), lists[s[1]].data(), lists[s[2]].data(),
                                              lists[s[3]].data(), E, odd.data(), &T.O);
                // Iteration aa is the only one that writes B[a], so no lock is needed.
                OperatorAdd(&B[a].O, T.O, 1.0, 0.0);
              }
            }
      });
    }
  }
  team.Rethrow();
  // Adding in shell order after the region keeps the order of the sum independent of thread
  // timing. The scoped holder releases the partial sum if an addition throws, and *O is written
  // only when the sum is complete.
  ScopedBreitOperator sum;
  sum.O = B[0].Release();
  for (size_t s = 1; s < N; ++s) {
    OperatorAdd(&sum.O, B[s].O, 1.0, 0.0);
    FreeOperator(&B[s].O);
  }
  *O = sum.Release();
}
