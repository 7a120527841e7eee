/*
 * Spreads the poles of one list over the fixed energies of another by linear weights, so that
 * total weight and first moment survive. A single cursor moves up the grid and never back, which
 * is why the incoming poles must ascend. Poles at or beyond the ends are merged into the end
 * points, whose energies may move.
 */
#include "greens/chains/pole_grid_placement.h"

#include <cmath>

#include "greens/chains/green_messages.h"

namespace {

// End point p takes weight v at energy u; nominal is its energy when it is left without weight.
void PoleGridEndPoint(ListOfPoles* Q, uint32_t p, double v, double u, double nominal) {
  const double W = Q->b[p] + v;
  if (W <= 2.220446049250313e-16) {
    Q->a[p] = nominal;
    Q->b[p] = 0.0;
    return;
  }
  Q->a[p] = (Q->b[p] * Q->a[p] + v * u) / W;
  Q->b[p] = W;
}

}  // namespace

int AddToListOfPolesOnGridOrdered(ListOfPoles* Q, const ListOfPoles* P, double Emin, double Emax) {
  Q->A0 += P->A0;
  const uint32_t N = Q->N;
  if (N == 0) {
    if (P->N == 0) return 0;
    greens::Say(
        "ERROR: Adding a list of poles to a list of poles with length zero and forcing to keep the grid\nNot an option");
    return 1;
  }
  if (N == 1) {
    // With a single grid point everything merges into it at the weighted mean energy.
    double W = Q->b[0], moment = Q->b[0] * Q->a[0];
    for (uint32_t k = 0; k < P->N; ++k) {
      W += P->b[k];
      moment += P->b[k] * P->a[k];
    }
    Q->a[0] = W == 0.0 ? 0.0 : moment / W;
    Q->b[0] = W;
    return 0;
  }
  std::vector<double>& q = Q->a;
  uint32_t i = 0;
  for (uint32_t k = 0; k < P->N; ++k) {
    const double e = P->a[k], w = P->b[k];
    while (i < N && e > q[i]) ++i;
    if (i == 0 || (i == 1 && Emin >= e)) {
      PoleGridEndPoint(Q, 0, w, e, Emin);
    } else if (i == 1) {
      // With Emin = -1, q[1] = 0 and e = -0.25, x is 0.25: a quarter goes to Emin and the rest to
      // q[1], and the moment stays -0.25 w.
      const double x = (q[1] - e) / (q[1] - Emin);
      Q->b[1] += (1.0 - x) * w;
      PoleGridEndPoint(Q, 0, x * w, Emin, Emin);
    } else if (i == N || (i == N - 1 && e >= Emax)) {
      PoleGridEndPoint(Q, N - 1, w, e, Emax);
    } else if (i == N - 1) {
      const double x = (e - q[N - 2]) / (Emax - q[N - 2]);
      Q->b[N - 2] += (1.0 - x) * w;
      PoleGridEndPoint(Q, N - 1, x * w, Emax, Emax);
    } else {
      const double d = q[i] - q[i - 1];
      // Grid points that coincide to rounding share the weight equally, which avoids dividing by a
      // vanishing distance.
      const double x = d <= 2.2250738585072014e-308 + 2.220446049250313e-16 * (std::fabs(q[i]) + std::fabs(q[i - 1]))
                           ? 0.5
                           : (e - q[i - 1]) / d;
      Q->b[i] += x * w;
      Q->b[i - 1] += (1.0 - x) * w;
    }
  }
  return 0;
}
