// Ordering, copies, chopping and arithmetic of pole lists.
#include "greens/chains/pole_list_algebra.h"

#include "greens/chains/green_messages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/verbosity.h"

namespace {

// Each element is an energy followed by its weight, so the pointer to an element is also the
// pointer to its energy; the weight takes no part in the order.
int PairCompare(const void* x, const void* y) {
  return OrderListOfPolesCompare(static_cast<const double*>(x), static_cast<const double*>(y));
}

using greens::Say;

}  // namespace

// Needs k < N, otherwise the unsigned tail length wraps around. The arrays keep their size and
// only N drops, so N and not a.size() tells how many poles are valid.
void RemovePoleFromList(ListOfPoles* L, uint32_t k) {
  const size_t tail = size_t(L->N) - k - 1;
  std::memmove(L->a.data() + k, L->a.data() + k + 1, tail * sizeof(double));
  std::memmove(L->b.data() + k, L->b.data() + k + 1, tail * sizeof(double));
  --L->N;
}

int OrderListOfPolesCompare(const double* x, const double* y) {
  if (*x < *y) return -1;
  if (*x > *y) return 1;
  return 0;
}

// Energy and weight are interleaved so that qsort moves them as one element. The order among poles
// of equal energy is unspecified.
void OrderPoleArrays(double* a, double* b, uint32_t N) {
  if (N < 2) return;
  std::vector<double> Mab;
  try {
    Mab.resize(2 * size_t(N));
  } catch (const std::bad_alloc&) {
    Say("malloc for Mab failed in ListOfPoles");
    AllocFailed();
  }
  for (uint32_t i = 0; i < N; ++i) {
    Mab[2 * size_t(i)] = a[i];
    Mab[2 * size_t(i) + 1] = b[i];
  }
  std::qsort(Mab.data(), N, 2 * sizeof(double), PairCompare);
  for (uint32_t i = 0; i < N; ++i) {
    a[i] = Mab[2 * size_t(i)];
    b[i] = Mab[2 * size_t(i) + 1];
  }
}

void OrderListOfPoles(ListOfPoles* L) { OrderPoleArrays(L->a.data(), L->b.data(), L->N); }

// An insertion sort in place, needing no extra memory. The strict comparison keeps poles of equal
// energy in their old order; the cost grows with the square of N unless the list is nearly
// ordered.
void OrderListOfPolesOld(ListOfPoles* L) {
  for (uint32_t k = 1; k < L->N; ++k) {
    const double e = L->a[k], w = L->b[k];
    uint32_t j = k;
    for (; j > 0 && L->a[j - 1] > e; --j) {
      L->a[j] = L->a[j - 1];
      L->b[j] = L->b[j - 1];
    }
    L->a[j] = e;
    L->b[j] = w;
  }
}

// N has to be set before InitListOfPoles, which sizes the arrays by it. Copying a list onto itself
// returns at once, before anything is reinitialised.
int ListOfPolesCopy(ListOfPoles* out, const ListOfPoles& in) {
  if (out == &in) return 0;
  out->N = in.N;
  if (InitListOfPoles(out) != 0) {
    Say("InitListOfPoles failed in ListOfPolesCopy");
    return 1;
  }
  out->A0 = in.A0;
  out->mu = in.mu;
  std::memcpy(out->name, in.name, sizeof(out->name));
  if (in.N > 0) {
    std::memcpy(out->a.data(), in.a.data(), in.N * sizeof(double));
    std::memcpy(out->b.data(), in.b.data(), in.N * sizeof(double));
  }
  return 0;
}

// A0 is judged by its magnitude but the weights by their signed value, so with a positive eps a
// negative weight is cleared too.
int ListOfPoleChop(ListOfPoles* L, double eps) {
  if (std::fabs(L->A0) < eps) L->A0 = 0.0;
  for (uint32_t i = 0; i < L->N; ++i)
    if (L->b[i] < eps) L->b[i] = 0.0;
  return 0;
}

// Compacts in place: kept never exceeds i, so no pole is overwritten before it has been read, and
// the order of the survivors stays.
int ListOfPoleChopReduceDimension(ListOfPoles* L, double eps) {
  if (std::fabs(L->A0) < eps) L->A0 = 0.0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < L->N; ++i) {
    if (L->b[i] < eps) continue;
    L->a[kept] = L->a[i];
    L->b[kept] = L->b[i];
    ++kept;
  }
  L->N = kept;
  return 0;
}

int ListOfPoleCopyChopReduceDimension(const ListOfPoles& in, ListOfPoles* out, double eps) {
  if (ListOfPolesCopy(out, in) != 0) return 1;
  return ListOfPoleChopReduceDimension(out, eps);
}

int ShiftListOfPoles(ListOfPoles* L, double x) {
  for (uint32_t i = 0; i < L->N; ++i) L->a[i] += x;
  return 0;
}

// Meant for a list of total weight 1, since m is not divided by the weight: for total weight W the
// moment left over is m (1 - W). Weights 0.5 at 1 and 3 give m = 2 and end at -1 and 1.
int ShiftListOfPolesToMakeFirstMomentZero(ListOfPoles* L) {
  double m = 0.0;
  for (uint32_t i = 0; i < L->N; ++i) m += L->b[i] * L->a[i];
  for (uint32_t i = 0; i < L->N; ++i) L->a[i] -= m;
  std::printf("List of poles %s shifted by the first moment %22.15E\n", L->name, m);
  std::fflush(stdout);
  return 0;
}

void ScaleListOfPoles(ListOfPoles* L, double x) {
  for (uint32_t i = 0; i < L->N; ++i) L->b[i] *= x;
}

double CalcNormListOfPoles(const ListOfPoles* L) {
  double s = 0.0;
  for (uint32_t i = 0; i < L->N; ++i) s += L->b[i];
  return s;
}

void NormalizeListOfPoles(ListOfPoles* L) {
  const double s = CalcNormListOfPoles(L);
  // A weight sum of zero has no inverse; the factor 0 then clears all weights instead of making
  // them infinite.
  ScaleListOfPoles(L, s == 0.0 ? 0.0 : 1.0 / s);
}

void SetNegativeToZeroListOfPoles(ListOfPoles* L) {
  for (uint32_t i = 0; i < L->N; ++i)
    if (L->b[i] < 0.0) L->b[i] = 0.0;
}

// Enlarges the arrays without touching N or ever shrinking them. If the second array fails, the
// first may already be longer, which does no harm because N still marks the valid poles.
bool GrowListOfPoles(ListOfPoles* L, size_t n, const char* failA, const char* failB) {
  try {
    if (L->a.size() < n) L->a.resize(n);
  } catch (const std::bad_alloc&) {
    Say(failA);
    return false;
  }
  try {
    if (L->b.size() < n) L->b.resize(n);
  } catch (const std::bad_alloc&) {
    Say(failB);
    return false;
  }
  return true;
}

namespace {

// Appends B's poles with their weights times x. B may alias A.
int AppendPoles(ListOfPoles* A, const ListOfPoles& B, double x) {
  // Both counts are taken before anything changes, and N is raised last, so a failure leaves the
  // list with its old poles.
  const uint32_t nA = A->N, nB = B.N;
  if (uint64_t(nA) + nB > UINT32_MAX) {
    Say("realloc of A->a failed in AddListOfPoles");
    return 1;
  }
  if (!GrowListOfPoles(A, size_t(nA) + nB, "realloc of A->a failed in AddListOfPoles",
                       "realloc of A->b failed in AddListOfPoles"))
    return 1;
  // After the growth B's arrays are A's when the two are one list; its first nB entries are
  // still the original poles.
  for (uint32_t i = 0; i < nB; ++i) {
    A->a[nA + i] = B.a[i];
    A->b[nA + i] = x * B.b[i];
  }
  A->N = nA + nB;
  return 0;
}

}  // namespace

// A0 is added only after the poles are in, so a failed call leaves it as it was.
int AddListOfPoles(ListOfPoles* A, const ListOfPoles& B) {
  const double A0 = B.A0;
  if (AppendPoles(A, B, 1.0) != 0) return 1;
  A->A0 += A0;
  return 0;
}

int MixListOfPoles(ListOfPoles* A, const ListOfPoles& B, double x) {
  const uint32_t nA = A->N;
  const double A0 = B.A0, mu = B.mu;
  if (AppendPoles(A, B, 1.0 - x) != 0) return 1;
  // A's own poles are scaled only now, so that a list mixed with itself takes its weights
  // unscaled as the second part.
  for (uint32_t i = 0; i < nA; ++i) A->b[i] *= x;
  A->A0 = x * A->A0 + (1.0 - x) * A0;
  A->mu = x * A->mu + (1.0 - x) * mu;
  return 0;
}

int SymmetrizeListOfPoles(ListOfPoles* L) {
  const uint32_t N = L->N;
  if (AppendPoles(L, *L, 1.0) != 0) return 1;
  for (uint32_t i = 0; i < N; ++i) L->a[N + i] = 2.0 * L->mu - L->a[i];
  ScaleListOfPoles(L, 0.5);
  return 0;
}

// Replaces each pole by 2n + 1 poles under a Gaussian envelope. The new poles stand behind the
// original ones, so the list is no longer ordered by energy.
int GaussianBroadenListOfPoles(ListOfPoles* L, double fwhm, unsigned int n) {
  if (n == 0 || !(fwhm > 0.0)) {
    std::printf("Error in GaussianBroadenListOfPoles: needs n >= 1 and fwhm > 0 (n=%u, fwhm=%22.15E)\n", n, fwhm);
    std::fflush(stdout);
    return 1;
  }
  const uint32_t N = L->N;
  const uint64_t total = (2 * uint64_t(n) + 1) * N;
  if (total > UINT32_MAX) {
    Say("realloc failed in GaussianBroadenListOfPoles");
    return 1;
  }
  // The outermost poles lie at n * delta = 1.5 fwhm: fwhm = 0.2 and n = 3 give steps of 0.1 out to
  // 0.3 on either side.
  const double delta = 3.0 * fwhm / (2.0 * n);
  std::vector<double> w;
  try {
    w.resize(size_t(n) + 1);
  } catch (const std::bad_alloc&) {
    Say("realloc failed in GaussianBroadenListOfPoles");
    return 1;
  }
  double S = 0.0;
  for (unsigned j = 0; j <= n; ++j) {
    const double x = j * delta / fwhm;
    // At x = 0.5 the exponent is -0.693, half the peak height, which makes fwhm the full width at
    // half maximum.
    w[j] = (0.9394372786996513 / fwhm) * std::exp(-2.772588722239781 * x * x);
    S += j == 0 ? w[j] : 2.0 * w[j];
  }
  // Dividing by the sum over all 2n + 1 points makes them add up to 1, so the cut-off tails cost
  // no weight; the symmetric offsets keep the mean energy.
  for (double& v : w) v /= S;
  if (!GrowListOfPoles(L, total, "realloc failed in GaussianBroadenListOfPoles",
                       "realloc failed in GaussianBroadenListOfPoles"))
    return 1;
  size_t k = N;
  for (uint32_t i = 0; i < N; ++i) {
    for (unsigned j = 1; j <= n; ++j) {
      L->a[k] = L->a[i] - j * delta;
      L->b[k++] = w[j] * L->b[i];
      L->a[k] = L->a[i] + j * delta;
      L->b[k++] = w[j] * L->b[i];
    }
    // The central pole is scaled last because its side poles are built from the original weight.
    L->b[i] *= w[0];
  }
  L->N = uint32_t(total);
  return 0;
}

// Sorting first makes the poles of the interval, both bounds included, one contiguous run. The
// list therefore comes back sorted even when fewer than two poles fall inside and nothing is
// merged.
void MergeListOfPolesInInterval(ListOfPoles* L, double Emin, double Emax) {
  OrderListOfPoles(L);
  uint32_t first = 0;
  while (first < L->N && !(L->a[first] >= Emin)) ++first;
  uint32_t end = first;
  while (end < L->N && L->a[end] >= Emin && L->a[end] <= Emax) ++end;
  if (end - first < 2) return;
  double W = L->b[first], E = L->a[first];
  for (uint32_t i = first + 1; i < end; ++i) {
    const double w = L->b[i];
    // The running mean of energies 0 and 4 with weights 1 and 3 is 3, with weight 4. When the
    // weights cancel there is no mean: the energy stays, the weight becomes 0, and the next pole
    // of nonzero weight sets the energy afresh.
    if (W + w != 0.0) {
      E = (W * E + w * L->a[i]) / (W + w);
      W += w;
    } else {
      W = 0.0;
    }
  }
  L->a[first] = E;
  L->b[first] = W;
  const uint32_t gone = end - first - 1;
  // The length is taken from the old N, so N may drop only after both moves.
  const size_t tail = size_t(L->N) - end;
  std::memmove(L->a.data() + first + 1, L->a.data() + end, tail * sizeof(double));
  std::memmove(L->b.data() + first + 1, L->b.data() + end, tail * sizeof(double));
  L->N -= gone;
}
