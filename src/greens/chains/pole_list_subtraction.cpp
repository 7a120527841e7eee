// Subtraction of pole lists and repair of negative weights.
#include "greens/chains/pole_list_subtraction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "greens/chains/pole_list_algebra.h"

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kWeightMin = 2.2250738585072014e-308;

struct Entry {
  double E, W;
};

}  // namespace

int SubtractListOfPoles(ListOfPoles* A, const ListOfPoles& B) {
  // A list subtracted from itself is read from a copy: A changes under the walk.
  ListOfPoles copy;
  const ListOfPoles* from = &B;
  if (&B == A) {
    if (ListOfPolesCopy(&copy, B) != 0) {
      std::printf("ListOfPolesCopy failed in SubtractListOfPoles\n");
      std::fflush(stdout);
      return 1;
    }
    from = &copy;
  }
  const ListOfPoles& Bv = *from;
  if (A->N == 0) {
    if (Bv.N == 0) {
      A->A0 -= Bv.A0;
      return 0;
    }
    if (!GrowListOfPoles(A, 1, "realloc of A->a failed in SubtractListOfPoles",
                         "realloc of A->b failed in SubtractListOfPoles"))
      return 1;
    A->a[0] = 0.0;
    A->b[0] = 0.0;
    A->N = 1;
  }
  OrderListOfPoles(A);
  A->A0 -= Bv.A0;

  std::vector<Entry> stack;
  try {
    stack.reserve(size_t(A->N) + Bv.N);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the stacks failed in SubtractListOfPoles\n");
    std::fflush(stdout);
    return 1;
  }
  for (uint32_t i = 0; i < Bv.N; ++i) stack.push_back({Bv.a[i], Bv.b[i]});

  double* a = A->a.data();
  double* b = A->b.data();
  while (!stack.empty()) {
    const Entry top = stack.back();
    stack.pop_back();
    const double E = top.E, W = top.W;
    if (A->N == 1) {
      // The first moment b a - W E is kept; the weight may turn negative.
      if (std::fabs(b[0] - W) > std::fabs(b[0] + W) * kEps + kWeightMin) a[0] += W * (a[0] - E) / (b[0] - W);
      b[0] -= W;
      continue;
    }
    const uint32_t N = A->N;
    // The first n with E < a[n+1], n = N-2 at most (a is sorted and stays so).
    const uint32_t m = uint32_t(std::upper_bound(a + 1, a + N, E) - a);
    const uint32_t n = std::min(m - 1, N - 2);
    const double E0 = a[n], E1 = a[n + 1];
    if (std::fabs(E1 - E0) < kEps * std::fabs(E1 - E) + kWeightMin) {
      b[n] -= W / 2;
      b[n + 1] -= W / 2;
    } else {
      // The fractions first: a pole of B on a pole of A then takes exactly its weight W.
      b[n + 1] -= W * ((E - E0) / (E1 - E0));
      b[n] -= W * ((E1 - E) / (E1 - E0));
    }
    if (b[n + 1] <= 0) {
      stack.push_back({a[n + 1], -b[n + 1]});
      RemovePoleFromList(A, n + 1);
      // With one pole left, the entry just pushed is taken by the single-pole rule.
      if (b[n] <= 0 && A->N > 1) {
        stack.push_back({a[n], -b[n]});
        RemovePoleFromList(A, n);
      }
    } else if (b[n] <= 0) {
      stack.push_back({a[n], -b[n]});
      RemovePoleFromList(A, n);
    }
  }
  if (A->N > 0 && A->b[0] < 0) {
    std::printf("WARNING: SubtractListOfPoles returned with A->b[0]=%24.17E and A->N=%i\n", A->b[0], int(A->N));
    std::printf("You thus have one pole with negative spectral weight. That is unphysical. If the weight is small "
                "this might be numerical inacuracies. If the negative spectral weight is larger you probably have "
                "an error in your input script or in your model.\n");
    std::fflush(stdout);
  }
  return 0;
}

void MergeNegativeToNeighbourListOfPolesSorted(ListOfPoles* A) {
  const uint32_t N = A->N;
  double* a = A->a.data();
  double* b = A->b.data();
  const double mu = A->mu;
  uint32_t c = 0;
  while (c < N && !(a[c] >= mu)) ++c;
  const uint32_t s = (c < N && a[c] == mu) ? c + 1 : c;

  // Valence side: pole i against its outer neighbour i-1 and inner poles j towards mu.
  for (uint32_t i = c >= 3 ? c - 2 : 0; i >= 1; --i) {
    if (!(b[i] < 0)) continue;
    double f = b[i];
    for (uint32_t j = i + 1; j < c; ++j) {
      if (b[j] == 0) continue;
      if (a[i] == a[i - 1]) {
        // The outer neighbour sits at the same energy: it takes the weight as it is.
        b[i - 1] += f;
        b[i] = 0;
        break;
      }
      const double g = (a[i] - a[i - 1]) / (a[j] - a[i - 1]);
      const double h = (a[j] - a[i]) / (a[j] - a[i - 1]);
      if (b[j] + g * f >= 0) {
        b[j] += g * f;
        b[i - 1] += h * f;
        b[i] = 0;
        break;
      }
      b[i] = f + b[j] / g;
      b[i - 1] -= h * b[j] / g;
      b[j] = 0;
      f = b[i];
    }
  }
  // Conduction side, the mirror image with the outer neighbour i+1.
  for (uint32_t i = s + 1; i + 2 <= N; ++i) {
    if (!(b[i] < 0)) continue;
    double f = b[i];
    for (uint32_t j = i; j-- > s;) {
      if (b[j] == 0) continue;
      if (a[i + 1] == a[i]) {
        b[i + 1] += f;
        b[i] = 0;
        break;
      }
      const double g = (a[i + 1] - a[i]) / (a[i + 1] - a[j]);
      const double h = (a[i] - a[j]) / (a[i + 1] - a[j]);
      if (b[j] + g * f >= 0) {
        b[j] += g * f;
        b[i + 1] += h * f;
        b[i] = 0;
        break;
      }
      b[i] = f + b[j] / g;
      b[i + 1] -= h * b[j] / g;
      b[j] = 0;
      f = b[i];
    }
  }
}
