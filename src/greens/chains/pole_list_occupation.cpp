// Occupations, chemical potentials and valence/conduction parts of pole lists.
#include "greens/chains/pole_list_occupation.h"

#include "greens/chains/green_messages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/pole_list_reduction.h"

namespace {

// Ten times the double epsilon, used as an absolute bound: it does not scale with the list, so a
// list of total weight 1e-16 counts as having none.
constexpr double kNegligibleWeight = 2.220446049250313e-15;

using greens::Say;

// True tells the caller to stop before it writes any output. The callers rely on it because P.N is
// unsigned, so P.N - 1 would wrap for an empty list.
bool RefuseEmpty(const ListOfPoles& P, const char* function) {
  if (P.N > 0) return false;
  std::printf("Error in %s: list of poles %s has no poles\n", function, P.name);
  std::fflush(stdout);
  return true;
}

// Index of the first pole (sorted list) at which the running weight exceeds n, or N; sum is the
// running weight there (the total when none).
uint32_t FirstAbove(const ListOfPoles& L, double n, double* sum) {
  // The comparison is strict, so a pole that n fills exactly is passed over and p is the first
  // pole with room left. Weights 0.5 and 0.5 with n = 0.5 give p = 1 and sum = 1.0; FillingPole
  // would stop at pole 0.
  double s = 0.0;
  uint32_t p = 0;
  for (; p < L.N; ++p) {
    s += L.b[p];
    if (s > n) break;
  }
  *sum = s;
  return p;
}

// The walk of the two shifts; false after the message of a refused filling.
bool FindFillingPole(ListOfPoles* L, double n, const char* function, uint32_t* p, double* sum) {
  // The running weight means a filling only in energy order, so the sort comes first and stays
  // even when the filling is refused. On success p < N and sum > n, so the callers can index pole
  // p and find sum - n strictly positive.
  OrderListOfPoles(L);
  if (n < 0) {
    std::printf("occupation negative in ShiftListOfPolesToMakeEfZero (%22.15E)\n", n);
    std::fflush(stdout);
    return false;
  }
  *p = FirstAbove(*L, n, sum);
  if (n > *sum) {
    std::printf("occupation larger than available in %s (occupation %22.15E, sum %22.15E)\n", function, n, *sum);
    std::fflush(stdout);
    return false;
  }
  // This also catches an empty list at n = 0, where p and N are both 0, before a caller reads pole
  // p.
  if (*p == L->N) {
    std::printf("occupation equals the total weight in %s (occupation %22.15E, sum %22.15E): no pole is left "
                "partly empty\n",
                function, n, *sum);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// The weight on the wrong side of mu (above for Positive) removed and the rest rescaled.
template <bool Positive>
int RemoveWrongSide(ListOfPoles* L, double mu) {
  uint32_t nWrong = 0, nRight = 0;
  double wWrong = 0.0, wRight = 0.0;
  for (uint32_t i = 0; i < L->N; ++i) {
    // A pole exactly at mu counts as right in both variants. Wrong poles lose their weight but
    // stay in the list, so N does not change.
    const bool wrong = Positive ? L->a[i] > mu : L->a[i] < mu;
    if (wrong) {
      ++nWrong;
      wWrong += L->b[i];
      L->b[i] = 0.0;
    } else {
      ++nRight;
      wRight += L->b[i];
    }
  }
  const double W = wWrong + wRight;
  if (W < kNegligibleWeight) return 0;
  // This has to precede the rescaling, which divides by wRight.
  if (wRight < kNegligibleWeight) {
    // All weight was on the wrong side: it goes to one pole well inside the right side, 3|mu|
    // from mu (and a hair further, so that mu = 0 too leaves it off mu).
    const double far = 3.0 * std::fabs(mu) + 2.2250738585072014e-307;
    // With mu = -0.5 the Positive variant uses far = 1.5 and puts the pole at -2.0. Nothing is
    // sorted afterwards, so pole 0 need not be the lowest any more.
    L->a[0] = Positive ? mu - far : mu + far;
    // Added rather than assigned, since pole 0 may itself be a right-side pole with a tiny weight
    // of its own.
    L->b[0] += wWrong;
    std::printf("List of poles %s, has %i poles of which %i are at negative energies.\n", L->name, int(L->N),
                int(Positive ? nRight : nWrong));
    std::printf("Total weight %22.15E, Weight at negative energy %22.15E Weigth at positive energy %22.15E\n", W,
                Positive ? wRight : wWrong, Positive ? wWrong : wRight);
    Say("Based on this there is most probably no meaning other than numerical noice in this spectrum");
    return 0;
  }
  // Restores the total: with 0.9 on the right side and 0.1 removed, the factor is 1/0.9 and the
  // weights sum to 1 again.
  ScaleListOfPoles(L, W / wRight);
  if (Positive) {
    std::printf("List of poles %s, has %i poles of which %i are incorrectly at positive energies.\n", L->name,
                int(L->N), int(nWrong));
    std::printf("Total weight %22.15E, Weigth at positive energy %22.15E\n", W, wWrong);
  } else {
    std::printf("List of poles %s, has %i poles of which %i are incorrectly at negative energies.\n", L->name,
                int(L->N), int(nWrong));
    std::printf("Total weight %22.15E, Weight at negative energy %22.15E\n", W, wWrong);
  }
  std::fflush(stdout);
  return 0;
}

// Poles on the wrong side moved just across mu, to the side they belong.
template <bool Positive>
int MoveWrongSide(ListOfPoles* L, double mu) {
  // The relative part is about ten rounding units of mu, enough for mu - step and mu + step to
  // differ from mu; the tiny constant does the same when mu is 0.
  const double step = std::fabs(mu) * 2.220446049250313e-15 + 2.2250738585072014e-307;
  const double target = Positive ? mu - step : mu + step;
  uint32_t k = 0;
  double Wk = 0.0, M = 0.0, W = 0.0;
  for (uint32_t i = 0; i < L->N; ++i) {
    W += L->b[i];
    const double E = L->a[i];
    if (Positive ? E > mu : E < mu) {
      ++k;
      Wk += L->b[i];
      // Uses the energy saved in E, before it is overwritten. A weight of 0.1 lying 0.3 beyond mu
      // adds 0.03. Weights are untouched, so the total is kept while the first moment changes.
      M += std::fabs(E - mu) * L->b[i];
      L->a[i] = target;
    }
  }
  if (k > 0) {
    Say("******************** WARNING - NOT CONVERGED ********************");
    if (Positive) {
      std::printf("List of poles %s, has %i poles of which %i are incorrectly at positive energies.\n", L->name,
                  int(L->N), int(k));
      std::printf("These have a total weight of %22.15E, (outof %22.15E)\n with moment %22.15E which has been "
                  "shifted to mu=%22.15E\n",
                  Wk, W, M, mu);
    } else {
      std::printf("List of poles %s, has %i poles of which %i are incorrectly at negative energies.\n", L->name,
                  int(L->N), int(k));
      std::printf("These have a total weight of %22.15E, (outof %22.15E)\nwith moment %22.15E which has been "
                  "shifted to mu=%22.15E\n",
                  Wk, W, M, mu);
    }
  } else if (Positive) {
    std::printf("List of poles %s, has all poles at negative energy with weight %22.15E.\n", L->name, W);
  } else {
    std::printf("List of poles %s, has all poles at positive energy with weight %22.15E.\n", L->name, W);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

// The energy from ListOfPolesCalculateChemicalPotential does not give n back here: for sorted
// weights 0.5 and 0.5 with n = 0.5 it returns the first energy, and the strict comparison then
// counts 0.
int ListOfPolesDetermineOccupation(const ListOfPoles& P, double mu, double* occupation) {
  double s = 0.0;
  for (uint32_t i = 0; i < P.N; ++i)
    if (P.a[i] < mu) s += P.b[i];
  *occupation = s;
  return 0;
}

int ListOfPolesCalculateChemicalPotential(const ListOfPoles& P, double n, double* mu) {
  if (RefuseEmpty(P, "ListOfPolesCalculateChemicalPotential")) return 1;
  double s = 0.0;
  for (uint32_t i = 0; i < P.N; ++i) {
    s += P.b[i];
    // Reaching n is enough, so a pole filled exactly is the one returned. The list is const and is
    // not sorted here; the result is a filling energy only if the caller passes it in ascending
    // order.
    if (s >= n) {
      *mu = P.a[i];
      return 0;
    }
  }
  *mu = P.a[P.N - 1];
  std::printf("Total occupation of %s is %22.15E\n", P.name, s);
  std::printf("Searched for chemical potential of filling of %22.15E\n", n);
  std::printf("that aint working. Returned %22.15E as chemical potential\n", *mu);
  std::fflush(stdout);
  return 1;
}

namespace {

// The first pole (in energy order) at which the summed weight c reaches n; N when it never does.
uint32_t FillingPole(const ListOfPoles& L, double n, double* c) {
  // The sum is added to what c already holds, so callers must start it at zero. On a hit c
  // includes the whole weight of pole j.
  uint32_t j = 0;
  for (; j < L.N; ++j) {
    *c += L.b[j];
    if (*c >= n) break;
  }
  return j;
}

}  // namespace

int ListOfPolesCopyValOccupation(ListOfPoles* out, const ListOfPoles& in, double* energy, double n) {
  if (RefuseEmpty(in, "ListOfPolesCopyValOccupation")) return 1;
  if (ListOfPolesCopy(out, in) != 0) {
    Say("ListOfPolesCopy failed in ListOfPolesCopyValOccupation");
    return 1;
  }
  OrderListOfPoles(out);
  double c = 0.0;
  const uint32_t j = FillingPole(*out, n, &c);
  // On this path energy is not written, so the caller's old value remains.
  if (j == out->N) {
    std::printf("In ListOfPolesCopyValOccupation occupation (%22.15E) is larger than the total integral of the "
                "list of poles (%22.15E)\n",
                n, c);
    Say("The entire list is returned");
    return 0;
  }
  *energy = out->a[j];
  // c - b[j] is the weight below pole j, so the pole keeps just what is missing to n. Weights 0.4
  // and 0.6 with n = 0.5 leave 0.4 and 0.1.
  out->b[j] = n - (c - out->b[j]);
  out->N = j + 1;
  return 0;
}

int ListOfPolesCopyConOccupation(ListOfPoles* out, const ListOfPoles& in, double* energy, double n) {
  if (RefuseEmpty(in, "ListOfPolesCopyConOccupation")) return 1;
  if (ListOfPolesCopy(out, in) != 0) {
    Say("ListOfPolesCopy failed in ListOfPolesCopyConOccupation");
    return 1;
  }
  OrderListOfPoles(out);
  double c = 0.0;
  const uint32_t j = FillingPole(*out, n, &c);
  if (j == out->N) {
    std::printf("In ListOfPolesCopyConOccupation occupation (%22.15E) is larger than the total integral of the "
                "list of poles (%22.15E)\n",
                n, c);
    Say("A zero list is returned");
    out->N = 0;
    return 0;
  }
  *energy = out->a[j];
  const uint32_t N = out->N;
  // The unfilled rest of pole j becomes the first pole: weights 0.4 and 0.6 with n = 0.5 leave one
  // pole of 0.5. If n is met exactly, this pole stays with weight 0.
  out->b[0] = c - n;
  out->a[0] = out->a[j];
  // Each entry moves down by j places in ascending order, so it is read before anything overwrites
  // it.
  for (uint32_t i = j + 1; i < N; ++i) {
    out->a[i - j] = out->a[i];
    out->b[i - j] = out->b[i];
  }
  out->N = N - j;
  return 0;
}

int ShiftListOfPolesToMakeChemPotZeroInsulator(ListOfPoles* L, double n) {
  const char* function = "ShiftListOfPolesToMakeChemPotZeroInsulator";
  uint32_t p = 0;
  double sum = 0.0;
  if (!FindFillingPole(L, n, function, &p, &sum)) return 1;
  // The code below reads and changes pole p - 1, which does not exist for p = 0.
  if (p == 0) {
    std::printf("occupation reached inside the lowest pole in %s (occupation %22.15E, weight %22.15E): no filled "
                "pole lies below a gap\n",
                function, n, L->b[0]);
    std::fflush(stdout);
    return 1;
  }
  double* a = L->a.data();
  double* b = L->b.data();
  // x is the empty part of pole p and d its filled part, which is merged into pole p - 1. Energies
  // -1 and 1 with weights 0.4 and 0.6 at n = 0.5 give d = 0.1, a lower pole at -0.6 and weights
  // 0.5 and 0.5; the midpoint 0.2 then becomes zero.
  const double x = sum - n;
  const double d = b[p] - x;
  const double den = d + 2.2250738585072014e-305 + b[p - 1];
  if (den != 0.0) a[p - 1] = (b[p - 1] * a[p - 1] + d * a[p]) / den;
  // Must follow the energy update, which needs the old weight as its share of the mean.
  b[p - 1] += d;
  b[p] = x;
  const double s = (a[p] + a[p - 1]) / 2.0;
  ShiftListOfPoles(L, -s);
  return 0;
}

int ShiftListOfPolesToMakeChemPotZeroMetal(ListOfPoles* L, double n) {
  const char* function = "ShiftListOfPolesToMakeChemPotZeroMetal";
  uint32_t p = 0;
  double sum = 0.0;
  if (!FindFillingPole(L, n, function, &p, &sum)) return 1;
  const uint32_t N = L->N;
  if (!GrowListOfPoles(L, size_t(N) + 1, "realloc failed in ShiftListOfPolesToMakeChemPotZeroMetal",
                       "realloc failed in ShiftListOfPolesToMakeChemPotZeroMetal"))
    return 1;
  const double t = 2.2250738585072014e-308;
  const double Ep = L->a[p], c = L->b[p], x = sum - n;
  // The empty part x goes up in proportion to the filled part, and the filled part down in
  // proportion to x, so the first moment is kept. For c = 0.6 and x = 0.5 the offsets are 1/6 and
  // 5/6 of the tiny splitting.
  L->a[N] = Ep + 2.220446049250313e-13 * (c - x) / (c + t);
  L->b[N] = x;
  L->a[p] = Ep - 2.220446049250313e-13 * x / (c + t);
  L->b[p] = c - x;
  L->N = N + 1;
  // The new pole was appended at the end, so the order has to be restored.
  OrderListOfPoles(L);
  ShiftListOfPoles(L, -Ep);
  return 0;
}

int ShiftListOfPolesToMakeChemPotZero(ListOfPoles* L, double n, double wmin) {
  ShiftListOfPolesToMakeChemPotZeroMetal(L, n);
  // The Metal step put the filling at zero, hence mu = 0 here. The merging moves weights and
  // energies, so the Insulator step then looks for the filling afresh and centres the gap.
  ReduceListOfPolesWeigth(L, wmin, 0.0);
  ShiftListOfPolesToMakeChemPotZeroInsulator(L, n);
  return 0;
}

// The template argument only picks the side. The Remove pair changes weights and normally leaves
// energies alone; the Move pair does the reverse.
int ListOfPolesRemovePositiveEnergy(ListOfPoles* L, double mu) { return RemoveWrongSide<true>(L, mu); }
int ListOfPolesRemoveNegativeEnergy(ListOfPoles* L, double mu) { return RemoveWrongSide<false>(L, mu); }
int ListOfPolesMovePositiveEnergyToMu(ListOfPoles* L, double mu) { return MoveWrongSide<true>(L, mu); }
int ListOfPolesMoveNegativeEnergyToMu(ListOfPoles* L, double mu) { return MoveWrongSide<false>(L, mu); }
