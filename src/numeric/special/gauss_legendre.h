// Precomputed Gauss-Legendre rules with 1 to 127 points on [-1, 1], so that no roots are searched
// at run time. Rule n occupies the 2n elements from n(n-1) on as (node, weight) pairs, nodes in
// increasing order; the rules follow each other without gaps.
#pragma once

inline constexpr int GaussLegendreMaxPoints = 127;

extern const double GaussLegendreQuadratureCompact[GaussLegendreMaxPoints * (GaussLegendreMaxPoints + 1)];

// The accessors do not check their arguments: 1 <= n <= 127 and 0 <= i < n are the caller's.
inline const double* GaussLegendreQuadrature(int n) { return GaussLegendreQuadratureCompact + n * (n - 1); }
inline const double* GaussLegendreQuadratureNode(int n, int i) {
  return GaussLegendreQuadratureCompact + n * (n - 1) + 2 * i;
}
inline const double* GaussLegendreQuadratureWeight(int n, int i) {
  return GaussLegendreQuadratureCompact + n * (n - 1) + 2 * i + 1;
}
