// Pole reduction by merging neighbours, by weight and by spacing, and weak bath levels.
#include "greens/chains/pole_list_reduction.h"

#include "greens/chains/green_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "greens/chains/green_conversions.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/star_lanczos.h"

namespace {

// A removed pole of no more weight than this hands nothing on.
constexpr double kWeightMin = 2.2250738585072014e-308;

// Distance below which two energies near E count as one.
inline double Coincidence(double E) {
  return std::fabs(10.0 * (2.2250738585072014e-308 + 2.220446049250313e-16 * E));
}

enum class Pick { kNumber, kMoment };

using greens::Say;

// Merging on two arrays a (energies) and b (weights, or amplitudes when Amplitude).
template <bool Amplitude>
struct Merger {
  double* a;
  double* b;

  double Weight(uint32_t k) const { return Amplitude ? b[k] * b[k] : b[k]; }

  // Pole k takes weight s from energy E; its energy moves to the weighted mean.
  void Take(uint32_t k, double s, double E) const {
    if (s == 0.0) return;
    const double w = Weight(k);
    const double sum = w + s;
    // Weights that cancel exactly leave no mean to move to: the energy stays.
    if (sum != 0.0) a[k] = (w * a[k] + s * E) / sum;
    b[k] = Amplitude ? std::sqrt(sum) : sum;
  }

  template <Pick pick>
  uint32_t Choose(uint32_t N) const {
    if constexpr (pick == Pick::kNumber) {
      uint32_t c = 0;
      double m = b[0];
      for (uint32_t k = 1; k < N; ++k)
        if (b[k] < m) {
          m = b[k];
          c = k;
        }
      return c;
    } else {
      const uint32_t L = N - 1;
      uint32_t c = 0;
      double m = (a[1] - a[0]) * Weight(0);
      const double last = (a[L] - a[L - 1]) * Weight(L);
      if (last < m) {
        m = last;
        c = L;
      }
      for (uint32_t k = 1; k < L; ++k) {
        const double cost = Weight(k) * std::min(a[k + 1] - a[k], a[k] - a[k - 1]);
        if (cost < m) {
          m = cost;
          c = k;
        }
      }
      return c;
    }
  }

  // Hands the weight of pole c on to its neighbours (the pole itself is not yet removed).
  template <bool Fermi>
  void HandOn(uint32_t N, uint32_t c, double mu) const {
    const double E = a[c];
    const double beta = b[c];
    const double w = Weight(c);
    if (!(w > kWeightMin)) return;
    const uint32_t L = N - 1;
    if (c == 0) return Take(1, w, E);
    if (c == L) return Take(L - 1, w, E);
    const double Em = a[c - 1], Ep = a[c + 1];
    double right = 0.0, left = 0.0;
    if (Fermi && Em < mu && mu < E) {
      right = w;
    } else if (Fermi && E < mu && mu < Ep) {
      left = w;
    } else {
      const double tau = Coincidence(E);
      bool both = std::fabs(Ep - Em) < tau;
      if (Fermi) both = both || (std::fabs(Ep - E) < tau && std::fabs(E - Em) < tau);
      if (both) {
        if (Amplitude) {
          const double h = beta * 0.7071067811865476;
          right = left = h * h;
        } else {
          right = left = w * 0.5;
        }
      } else if (std::fabs(Ep - E) < tau) {
        right = w;
      } else if (std::fabs(E - Em) < tau) {
        left = w;
      } else if (Amplitude) {
        const double r = beta * std::sqrt((E - Em) / (Ep - Em));
        const double l = beta * std::sqrt((Ep - E) / (Ep - Em));
        right = r * r;
        left = l * l;
      } else {
        right = w * (E - Em) / (Ep - Em);
        left = w * (Ep - E) / (Ep - Em);
      }
    }
    Take(c + 1, right, E);
    Take(c - 1, left, E);
  }

  void Swap(uint32_t i, uint32_t j) const {
    std::swap(a[i], a[j]);
    std::swap(b[i], b[j]);
  }

  // Moves pole q down while it lies below its left neighbour.
  void Settle(uint32_t q) const {
    while (q > 0 && a[q] < a[q - 1]) {
      Swap(q, q - 1);
      --q;
    }
  }
};

// The common frame: sort, then remove one pole at a time until n remain.
template <bool Amplitude, Pick pick, bool Fermi>
void MergeDown(double* a, double* b, uint32_t& N, unsigned int n, double mu) {
  if (N < n) return;
  if (n == 0) {
    N = 0;
    return;
  }
  OrderPoleArrays(a, b, N);
  const Merger<Amplitude> m{a, b};
  while (N > n) {
    const uint32_t c = m.template Choose<pick>(N);
    m.template HandOn<Fermi>(N, c, mu);
    const size_t tail = size_t(N) - c - 1;
    std::memmove(a + c, a + c + 1, tail * sizeof(double));
    std::memmove(b + c, b + c + 1, tail * sizeof(double));
    --N;
    // Rounding may leave a moved neighbour out of order.
    if (c >= 1 && c - 1 < N) m.Settle(c - 1);
    if (c < N) m.Settle(c);
  }
}

void Square(double* b, uint32_t N) {
  for (uint32_t i = 0; i < N; ++i) b[i] *= b[i];
}

void Root(double* b, uint32_t N) {
  for (uint32_t i = 0; i < N; ++i) b[i] = std::sqrt(b[i]);
}

// The bath of a star viewed as an amplitude list: energies a[2..N], amplitudes b[1..N-1].
template <Pick pick>
int ReduceStarBath(AndersonMatrixType* S, unsigned int N) {
  if (N >= S->N) {
    std::printf("warning in ReducePolesAndersonMatrixNumber, A->N=%i and N is %i\n", int(S->N), int(N));
    std::fflush(stdout);
    return 0;
  }
  if (N < 2) {
    std::printf("Error in ReducePolesAndersonMatrixNumber N=%i\n", int(N));
    std::fflush(stdout);
    return 1;
  }
  uint32_t count = S->N - 1;
  MergeDown<true, pick, false>(S->a.data() + 2, S->b.data() + 1, count, N - 1, 0.0);
  S->N = count + 1;
  return 0;
}

// Valence (Val) or conduction part with a linear edge; see the header.
template <bool Val>
int CopyPart(ListOfPoles* out, const ListOfPoles& in, double mu, double delta, const char* failure) {
  if (ListOfPolesCopy(out, in) != 0) {
    Say(failure);
    return 1;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < out->N; ++i) {
    const double E = out->a[i];
    double w = out->b[i];
    if (E == mu) {
      // Also when mu +- delta round to mu: the pole must not fall out of both parts.
      w *= 0.5;
    } else if (Val ? E >= mu + delta : E <= mu - delta) {
      continue;
    } else if (E > mu - delta && E < mu + delta) {
      w *= Val ? (mu + delta - E) / (2.0 * delta) : (E - mu + delta) / (2.0 * delta);
    }
    out->a[kept] = E;
    out->b[kept] = w;
    ++kept;
  }
  out->N = kept;
  OrderListOfPoles(out);
  return 0;
}

}  // namespace

void ReduceListOfPolesNumber(ListOfPoles* L, unsigned int n) {
  MergeDown<false, Pick::kNumber, false>(L->a.data(), L->b.data(), L->N, n, 0.0);
}

void ReduceListOfPolesMoment(ListOfPoles* L, unsigned int n) {
  if (n == 1 && L->N >= 1) {
    double W = 0.0, M = 0.0;
    for (uint32_t i = 0; i < L->N; ++i) {
      W += L->b[i];
      M += L->b[i] * L->a[i];
    }
    // No weight at all has no centre: the first energy stays.
    if (W != 0.0) L->a[0] = M / W;
    L->b[0] = W;
    L->N = 1;
    return;
  }
  MergeDown<false, Pick::kMoment, false>(L->a.data(), L->b.data(), L->N, n, 0.0);
}

void ReduceListOfPolesNumberFermi(ListOfPoles* L, unsigned int n, double mu) {
  MergeDown<false, Pick::kNumber, true>(L->a.data(), L->b.data(), L->N, n, mu);
}

int ReduceListOfPolesNumberFermi(ListOfPoles* L, unsigned int nval, unsigned int ncon, double mu) {
  const double edge = 2.2250738585072014e-308;
  ListOfPoles val, con;
  if (ListOfPolesCopyVal(&val, *L, mu, edge) != 0) return 1;
  if (ListOfPolesCopyCon(&con, *L, mu, edge) != 0) return 1;
  if (val.N >= nval) ReduceListOfPolesNumber(&val, nval);
  if (con.N >= ncon) ReduceListOfPolesNumber(&con, ncon);
  // The valence poles, then the conduction ones, go back into the list's own arrays (grown when
  // a pole at mu counts in both); the constant term is counted once.
  const size_t total = size_t(val.N) + con.N;
  if (!GrowListOfPoles(L, total, "realloc of A->a failed in AddListOfPoles", "realloc of A->b failed in AddListOfPoles"))
    return 1;
  std::copy(val.a.begin(), val.a.begin() + val.N, L->a.begin());
  std::copy(val.b.begin(), val.b.begin() + val.N, L->b.begin());
  std::copy(con.a.begin(), con.a.begin() + con.N, L->a.begin() + val.N);
  std::copy(con.b.begin(), con.b.begin() + con.N, L->b.begin() + val.N);
  L->N = uint32_t(total);
  return 0;
}

void ReduceSqrtListOfPolesNumber(ListOfPoles* L, unsigned int n) {
  MergeDown<true, Pick::kNumber, false>(L->a.data(), L->b.data(), L->N, n, 0.0);
}

void ReduceSqrtListOfPolesMoment(ListOfPoles* L, unsigned int n) {
  MergeDown<true, Pick::kMoment, false>(L->a.data(), L->b.data(), L->N, n, 0.0);
}

void ReduceSqrtListOfPolesNumberFermi(ListOfPoles* L, unsigned int n, double mu) {
  Square(L->b.data(), L->N);
  if (L->N >= n) ReduceListOfPolesNumberFermi(L, n, mu);
  Root(L->b.data(), L->N);
}

int ReducePolesAndersonMatrixNumber(AndersonMatrixType* S, unsigned int N) {
  return ReduceStarBath<Pick::kNumber>(S, N);
}

int ReducePolesAndersonMatrixMoment(AndersonMatrixType* S, unsigned int N) {
  return ReduceStarBath<Pick::kMoment>(S, N);
}

int ReducePolesAndersonMatrixNumberFermi(AndersonMatrixType* S, unsigned int N, double mu) {
  if (S->N <= N) {
    std::printf("warning in ReducePolesAndersonMatrixNumber, A->N=%i and N is %i\n", int(S->N), int(N));
    std::fflush(stdout);
    return 0;
  }
  if (N <= 1) {
    std::printf("Error in ReducePolesAndersonMatrixNumber N=%i\n", int(N));
    std::fflush(stdout);
    return 1;
  }
  uint32_t count = S->N - 1;
  double* b = S->b.data() + 1;
  Square(b, count);
  MergeDown<false, Pick::kNumber, true>(S->a.data() + 2, b, count, N - 1, mu);
  Root(b, count);
  S->N = count + 1;
  return 0;
}

int ListOfPolesCopyVal(ListOfPoles* out, const ListOfPoles& in, double mu, double delta) {
  return CopyPart<true>(out, in, mu, delta, "ListOfPolesCopy failed in ListOfPolesCopyVal");
}

int ListOfPolesCopyCon(ListOfPoles* out, const ListOfPoles& in, double mu, double delta) {
  return CopyPart<false>(out, in, mu, delta, "ListOfPolesCopy failed in ListOfPolesCopyCon");
}

void ReduceListOfPolesWeigth(ListOfPoles* L, double wmin, double mu) {
  const double t = 2.2250738585072014e-308;
  OrderListOfPoles(L);
  if (L->N == 0) return;
  double* a = L->a.data();
  double* b = L->b.data();
  auto small = [&](uint32_t k) { return b[k] < wmin; };
  // Pole k takes in pole i at the weighted mean (guarded against a zero weight).
  auto merge = [&](uint32_t i, uint32_t k) {
    const double sum = b[k] + t + b[i];
    if (sum != 0.0) a[k] = (a[i] * b[i] + a[k] * b[k]) / sum;
    b[k] += b[i];
  };
  if (L->N == 1) {
    if (small(0)) {
      a[0] = 0.0;
      b[0] = 0.0;
      L->N = 0;
    }
    return;
  }
  if (small(0)) {
    if (a[0] < mu && mu < a[1]) {
      std::printf("only one pole with weight %22.15E below Ef, removed pole and shifted weight true Ef\n", b[0]);
      std::fflush(stdout);
    }
    merge(0, 1);
    RemovePoleFromList(L, 0);
  }
  uint32_t i = 1;
  while (i < L->N) {
    if (!small(i)) {
      ++i;
      continue;
    }
    if (i == L->N - 1) {
      if (a[i - 1] < mu && mu < a[i]) {
        std::printf("only one pole with weight %22.15E above Ef, removed pole and shifted weight true Ef\n", b[i]);
        std::fflush(stdout);
      }
      merge(i, i - 1);
    } else {
      const uint32_t r = i + 1;
      if (a[i - 1] < mu && mu < a[i]) {
        merge(i, r);
      } else if (a[i] < mu && mu < a[r]) {
        merge(i, i - 1);
      } else {
        const double w = b[i];
        b[i - 1] += w * (t + a[r] - a[i]) / (a[r] + 2 * t - a[i - 1]);
        b[r] += w * (t + a[i] - a[i - 1]) / (2 * t + a[r] - a[i - 1]);
      }
    }
    RemovePoleFromList(L, i);
  }
}

void ReduceListOfPolesSpacing(ListOfPoles* L, double dE) {
  OrderListOfPoles(L);
  const uint32_t N = L->N;
  if (N == 0) return;
  double* a = L->a.data();
  double* b = L->b.data();
  uint32_t j = 0;
  double bound = a[0] + dE / 2.0;
  for (uint32_t i = 1; i < N; ++i) {
    if (a[i] < bound) {
      if (std::fabs(b[i] + b[j]) < 2.2250738585072014e-307) {
        b[j] = 0.0;
        a[j] = a[std::min(i + 1, N - 1)];
      } else {
        a[j] = (b[i] * a[i] + b[j] * a[j]) / (b[i] + b[j]);
        b[j] += b[i];
      }
    } else {
      ++j;
      a[j] = a[i];
      b[j] = b[i];
      bound += dE;
    }
  }
  L->N = j + 1;
}

int ReducePolesAndersonMatrix(AndersonMatrixType* S, double vmin, double E0) {
  const double tiny = 2.2250738585072014e-306;
  const uint32_t N = S->N;
  if (N <= 2) return 0;
  double* a = S->a.data();
  double* b = S->b.data();  // the coupling of level k is b[k-1]
  auto join = [&](uint32_t from, uint32_t to) {
    const double vf = b[from - 1] * b[from - 1], vt = b[to - 1] * b[to - 1];
    const double sum = vf + vt;
    if (sum != 0.0) a[to] = (vf * a[from] + vt * a[to]) / sum;
    b[to - 1] = std::sqrt(sum);
    a[from] = 0.0;
    b[from - 1] = 0.0;
  };
  for (uint32_t k = 2; k + 1 <= N; ++k) {
    if (b[k - 1] < tiny)
      b[k - 1] = 0.0;
    else if (a[k + 1] < E0 && b[k - 1] < vmin)
      join(k, k + 1);
  }
  for (uint32_t k = N; k >= 3; --k) {
    if (b[k - 1] < tiny)
      b[k - 1] = 0.0;
    else if (a[k - 1] > E0 && b[k - 1] < vmin)
      join(k, k - 1);
  }
  // The first bath level stays even when emptied.
  uint32_t j = 3;
  for (uint32_t k = 3; k <= N; ++k) {
    if (b[k - 1] == 0.0) continue;
    a[j] = a[k];
    b[j - 1] = b[k - 1];
    ++j;
  }
  S->N = j - 1;
  return 0;
}

int ReducePolesTriDiagonalMatrix(TriDiagonalMatrixType* M, unsigned int n, double E0) {
  // Fewer than two sites: no bath to reduce.
  if (M->N < 2) return 0;
  if (n == 0) {
    std::printf("Error in ReducePolesTriDiagonalMatrix: the number of levels n must be at least 1\n");
    std::fflush(stdout);
    return 1;
  }
  AndersonMatrixType star;
  TriDiagonalMatrixToAndersonMatrix(*M, &star);
  // The rebuilt chain keeps its name and chemical potential.
  std::memcpy(star.name, M->name, sizeof(star.name));
  star.mu = M->mu;
  const double vmin = M->b[1] / std::sqrt(double(n)) + 2.2250738585072014e-306;
  std::printf("For %s,\nReduce Poles around %lf, from %i ", M->name, E0, int(M->N));
  ReducePolesAndersonMatrix(&star, vmin, E0);
  TriDiagonalMatrixType rebuilt;
  if (AndersonMatrixToTriDiagonalMatrix(star, &rebuilt, M->N) != 0) {
    std::printf("\nAndersonMatrixToTriDiagonalMatrix failed in ReducePolesTriDiagonalMatrix\n");
    std::fflush(stdout);
    FreeAndersonMatrix(&star);
    return 1;
  }
  FreeAndersonMatrix(&star);
  *M = std::move(rebuilt);
  std::printf(" to %i by makeing all hybridizations larger than %lf\n", int(M->N), vmin);
  std::fflush(stdout);
  return 0;
}
