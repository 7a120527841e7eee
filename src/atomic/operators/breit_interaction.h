// The Breit interaction of a set of relativistic shells from their radial functions: the radial
// Breit integrals of every shell quadruple by Gauss quadrature on the grid of the first large
// component, in the two families (even and odd l1 + l3 + k) that CreateOperatorBreitFourShells
// takes, and the four-shell pieces of every quadruple and its symmetry images summed into one
// operator. The quadruples are shared out over threads by their first shell.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "manybody/operator/operator.h"

// The weighted multipole kernel K_i of order i - 1 on the quadrature nodes: table becomes n x n
// (row-major) with K[a][b] = w_a w_b min(x_a, x_b)^(i-1) / max(x_a, x_b)^i for a != b and 0 on the
// diagonal; all zero for fewer than two nodes. This is the plain n^2 form; the builder sums the
// same kernels as running sums (BreitKernelSums).
void CreateKernel(const std::vector<double>& nodes, const std::vector<double>& weights, int i,
                  std::vector<double>& table);
// sum over a, b of f_a K[a][b] g_b, n the length of f (0 for an empty f).
double GeneralizedSlaterIntegral(const std::vector<double>& K, const std::vector<double>& f,
                                 const std::vector<double>& g);

// out = P1 Q3 + Q1 P3 (the order k is not used), sized as P1.
void CreateIntegrands(const std::vector<double>& P1, const std::vector<double>& P3, const std::vector<double>& Q1,
                      const std::vector<double>& Q3, int k, std::vector<double>& out);
// With u = P1 Q3 - Q1 P3, s = P1 Q3 + Q1 P3, v = P2 Q4 - Q2 P4, t = P2 Q4 + Q2 P4:
// O1 = -u + (kappa3 - kappa1)/(k+1) s, O2 = u + (kappa3 - kappa1)/k s, O3 = -v + (kappa4 - kappa2)/(k+1) t,
// O4 = v + (kappa4 - kappa2)/k t, each s or t part only for a non-zero kappa difference. For k = 0
// (where only O1 and O3 are used) O2 and O4 get no s or t part instead of a division by zero.
void CreateIntegrands(const std::vector<double>& P1, const std::vector<double>& P2, const std::vector<double>& P3,
                      const std::vector<double>& P4, const std::vector<double>& Q1, const std::vector<double>& Q2,
                      const std::vector<double>& Q3, const std::vector<double>& Q4, int kappa1, int kappa2, int kappa3,
                      int kappa4, int k, std::vector<double>& O1, std::vector<double>& O2, std::vector<double>& O3,
                      std::vector<double>& O4);

// The kernels K_1 .. K_L of ascending nodes as running sums: with rho_b = x_b / x_(b+1),
//   G(K_(m+1); f, g) = sum_b w_b / x_b (g_b S^f_b + f_b S^g_b),
//   S^h_0 = 0, S^h_(b+1) = (S^h_b + w_b h_b) rho_b^m,
// the same double sum as GeneralizedSlaterIntegral over CreateKernel, in O(n) per integral and
// L n + 2 n doubles instead of L n^2. Every ratio is at most 1, so no power of a node overflows.
class BreitKernelSums {
 public:
  // nodes ascending, weights > 0 (the builder drops nodes of weight 0, which add nothing).
  void Build(const std::vector<double>& nodes, const std::vector<double>& weights, int L);
  // G(K_i; f, g) for 1 <= i <= L; f and g hold values at the nodes in the order given to Build.
  double Integral(int i, const double* f, const double* g) const {
    const size_t n = weightOverNode_.size();
    const double* w = weight_.data();
    const double* wx = weightOverNode_.data();
    const double* rho = ratioPowers_.data() + static_cast<size_t>(i - 1) * n;
    double sf = 0.0, sg = 0.0, sum = 0.0;
    for (size_t b = 0; b < n; ++b) {
      sum += wx[b] * (g[b] * sf + f[b] * sg);
      sf = (sf + w[b] * f[b]) * rho[b];
      sg = (sg + w[b] * g[b]) * rho[b];
    }
    return sum;
  }
  double Integral(int i, const std::vector<double>& f, const std::vector<double>& g) const {
    return f.empty() ? 0.0 : Integral(i, f.data(), g.data());
  }

 private:
  std::vector<double> weight_;
  std::vector<double> weightOverNode_;
  std::vector<double> ratioPowers_;  // (i - 1) n + b: rho_b^(i-1); rho of the last node 0
};

// Values of the four shells of a quadruple at the nodes (shells 1, 3 carry electron 1).
struct BreitQuadrupleValues {
  int kappa[4];
  const std::vector<double>* P[4];
  const std::vector<double>* Q[4];
};

// Integrand vectors reused from quadruple to quadruple.
struct BreitIntegrandScratch {
  std::vector<double> O1, O2, O3, O4, I5, I6;
};

// The even and odd lists of one quadruple, as CreateOperatorBreitFourShells consumes them. G(i, f,
// g) is the generalized Slater integral with the kernel K_i (U^m = K_(m+1)).
template <class Integral>
void BreitQuadrupleLists(const BreitQuadrupleValues& q, Integral&& G, BreitIntegrandScratch& s,
                         std::vector<double>& even, std::vector<double>& odd) {
  const int k1 = q.kappa[0], k2 = q.kappa[1], k3 = q.kappa[2], k4 = q.kappa[3];
  auto lOf = [](int kappa) { return kappa > 0 ? kappa : -kappa - 1; };
  const int tj1 = 2 * std::abs(k1) - 1, tj2 = 2 * std::abs(k2) - 1, tj3 = 2 * std::abs(k3) - 1,
            tj4 = 2 * std::abs(k4) - 1;
  const int kmin = std::max(std::abs(tj1 - tj3), std::abs(tj2 - tj4)) / 2;
  const int kmax = std::min(tj1 + tj3, tj2 + tj4) / 2;
  const int l13 = lOf(k1) + lOf(k3);
  even.clear();
  odd.clear();
  for (int k = kmin + (l13 + kmin) % 2; k <= kmax; k += 2) {
    CreateIntegrands(*q.P[0], *q.P[1], *q.P[2], *q.P[3], *q.Q[0], *q.Q[1], *q.Q[2], *q.Q[3], k1, k2, k3, k4, k, s.O1,
                     s.O2, s.O3, s.O4);
    double V;
    if (k == 0) {
      V = -4.0 / 3.0 * G(2, s.O1, s.O3);
    } else {
      const double c1 = (k + 1.0) / (2.0 * k - 1.0) - (k + 1.0) * (k + 1.0) / ((2.0 * k + 1.0) * (2.0 * k + 3.0));
      const double c2 = k / (2.0 * k - 1.0) - k * static_cast<double>(k) / ((2.0 * k - 1.0) * (2.0 * k + 1.0));
      const double c3 = k * (k + 1.0) / (2.0 * (2.0 * k + 1.0));
      V = c1 * G(k + 2, s.O1, s.O3) + c2 * G(k, s.O2, s.O4) +
          c3 * (-G(k, s.O1, s.O4) + G(k + 2, s.O1, s.O4) - G(k, s.O2, s.O3) + G(k + 2, s.O2, s.O3));
    }
    even.push_back(k % 2 == 0 ? V : -V);
  }
  for (int k = kmin + (l13 + kmin + 1) % 2; k <= kmax; k += 2) {
    if (k == 0) {
      odd.push_back(0.0);
      continue;
    }
    CreateIntegrands(*q.P[0], *q.P[2], *q.Q[0], *q.Q[2], k, s.I5);
    CreateIntegrands(*q.P[1], *q.P[3], *q.Q[1], *q.Q[3], k, s.I6);
    const double sign = (k + 1) % 2 == 0 ? 1.0 : -1.0;
    odd.push_back(sign * (k1 + k3) * static_cast<double>(k2 + k4) / (k * (k + 1.0)) * G(k, s.I5, s.I6));
  }
}

// One shell order built from the lists of a representative quadruple. The odd values are the same
// for every image; the even ones change sign with a single swap 1 <-> 3 or 2 <-> 4 (O1 and O2 are
// odd in shells 1, 3, as O3 and O4 are in shells 2, 4), so such an image takes them negated.
struct BreitShellOrder {
  std::array<size_t, 4> shells;
  double evenSign;
};

// The shell orders built from the lists of the representative (a, X, Y, Z) of the loop (a <= X,
// a <= Y, X <= Z): the quadruple itself and its distinct images under 1 <-> 3, 2 <-> 4 and the
// exchange of the two pairs. Returns their count, 0 when (a, X, Y, Z) is not the representative of
// its class: with X = a both pairs hold a, and of (a, a, Y, Z) and (a, a, Z, Y), whose image lists
// hold one another, only the one with Y <= Z is.
size_t BreitShellOrders(size_t a, size_t X, size_t Y, size_t Z, BreitShellOrder orders[8]);

// The Breit operator of the shells (large[s], small[s], kappas[s], lists[s]), nq Gauss points in
// every interval of the grid of large[0]. O (storage that need not be initialised) becomes a
// "Coulomb Operator" on NF modes; without shells it has no terms. Shells past the end of any of
// the four lists are left out.
void CalcBreitInteraction(const std::vector<Interpolation::InterpolatingFunction*>& large,
                          const std::vector<Interpolation::InterpolatingFunction*>& small, unsigned nq,
                          const std::vector<std::vector<unsigned short>>& lists, unsigned NF,
                          const std::vector<int>& kappas, OperatorType* O);

// The quadrature of CalcBreitInteraction: the composite nq-point Gauss rule over the grid, nodes of
// weight 0 left out (they add nothing), sorted by node.
void BreitQuadratureNodes(const std::vector<double>& grid, unsigned nq, std::vector<double>& nodes,
                          std::vector<double>& weights);
