// Impurity occupations, chemical potentials and impurity-level shift searches.
#include "greens/chains/impurity_occupation.h"

#include "greens/chains/green_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "greens/chains/chain_eigensystem.h"
#include "greens/chains/chain_operations.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/pole_list_occupation.h"
#include "greens/chains/star_lanczos.h"
#include "host/interpolation.h"

namespace {

using greens::Say;

}  // namespace

// A pole exactly at A.mu counts half, so poles at -1, 0 and 1 with weights 0.25, 0.5 and 0.25 and
// mu = 0 give 0.25 + 0.25 = 0.5. The comparison is exact: a pole that rounding has moved off mu
// counts fully or not at all.
int CalculateImpurityOccupationAndersonMatrix(const AndersonMatrixType& A, double* occupation) {
  ListOfPoles L;
  if (AndersonMatrixToListOfPoles(A, &L) != 0) {
    Say("AndersonMatrixToListOfPoles failed in CalculateImpurityOccupationAndersonMatrix");
    return 1;
  }
  double o = 0.0;
  for (uint32_t i = 0; i < L.N; ++i) {
    if (L.a[i] < A.mu)
      o += L.b[i];
    else if (L.a[i] == A.mu)
      o += 0.5 * L.b[i];
  }
  FreeListOfPoles(&L);
  *occupation = o;
  return 0;
}

// Works on a temporary pole list, which is freed before the status is looked at, so that both
// outcomes release it. A.mu plays no part in the search.
int AndersonMatrixCalculateChemicalPotential(const AndersonMatrixType& A, double n, double* mu) {
  ListOfPoles L;
  if (AndersonMatrixToListOfPoles(A, &L) != 0) return 1;
  const int status = ListOfPolesCalculateChemicalPotential(L, n, mu);
  FreeListOfPoles(&L);
  if (status != 0) {
    Say("ListOfPolesCalculateChemicalPotential failed in AndersonMatrixCalculateChemicalPotential");
    return 1;
  }
  return 0;
}

// Each trial shift is turned into an occupation by CalculateImpurityOccupationAndersonMatrix, and
// the deviations from n feed InterpolateRoot for the next trial. If the points run out, the last
// one is still returned with status 0, so the printed deviations are what shows how close it came.
int DetermineImpurityShiftFromOccupationAndersonMatrix(const AndersonMatrixType& A, double n, double* shift) {
  constexpr int kPoints = 31;
  if (A.N == 0) {
    Say("Error in DetermineImpurityShiftFromOccupationAndersonMatrix: the star has no impurity level");
    return 1;
  }
  if (!std::isfinite(*shift) || !std::isfinite(n)) {
    Say("Error in DetermineImpurityShiftFromOccupationAndersonMatrix: start shift and occupation must be finite");
    return 1;
  }
  // The levels are shifted on a copy; the impurity level is set from its kept value each time,
  // so no rounding of add-and-subtract reaches the caller's star.
  AndersonMatrixType S;
  if (AndersonMatrixCopy(&S, A) != 0) {
    Say("AndersonMatrixCopy failed in DetermineImpurityShiftFromOccupationAndersonMatrix");
    return 1;
  }
  std::memcpy(S.name, A.name, sizeof(S.name));
  const double a1 = A.a[1];
  // Relative tolerance of 100 rounding units: n = 0.5 accepts a deviation of about 1.1e-14. The
  // tiny second term keeps tau positive at n = 0, where in effect only an exact zero passes.
  const double tau = 100.0 * (std::fabs(n) * 2.220446049250313e-16 + 2.2250738585072014e-308);
  double W = 0.0;
  for (uint32_t i = 0; i < A.N; ++i) W += A.b[i] * A.b[i];
  W = std::sqrt(W);
  double s[kPoints], o[kPoints], y[kPoints];
  auto evaluate = [&](int k) {
    // CalculateImpurityOccupationAndersonMatrix reads the whole star, so the trial level has to be
    // in S before the call.
    S.a[1] = a1 + s[k];
    const int status = CalculateImpurityOccupationAndersonMatrix(S, &o[k]);
    S.a[1] = a1;
    if (status != 0) Say("Occupation failed in DetermineImpurityShiftFromOccupationAndersonMatrix");
    return status == 0;
  };
  s[0] = *shift;
  if (!evaluate(0)) return 1;
  int k = 0;
  // The bound on k + 1 keeps the next point inside the arrays, whose last index is 30.
  while (k + 1 < kPoints && std::fabs(o[k] - n) > tau) {
    if (k == 0) {
      // Raising the level empties it, so a start that is too full steps up: o[0] = 0.7 for n = 0.5
      // tries s[0] + W next.
      s[1] = o[0] > n ? s[0] + W : s[0] - W;
    } else {
      // At most the latest 10 points enter the interpolation. With k = 12 these are points 3 to
      // 12, and with k = 1 just the first two.
      const int m = std::min(k + 1, 10);
      for (int j = k + 1 - m; j <= k; ++j) y[j] = o[j] - n;
      s[k + 1] = InterpolateRoot(&s[k + 1 - m], &y[k + 1 - m], unsigned(m));
    }
    ++k;
    if (!evaluate(k)) return 1;
  }
  *shift = s[k];
  for (int j = 0; j <= k; ++j)
    std::printf("shift %22.15E occupation %22.15E deviation %22.15E\n", s[j], o[j], o[j] - n);
  std::fflush(stdout);
  return 0;
}

// The eigenvectors lie one after another, N numbers each, so vectors[k * N] is the site 1
// amplitude of state k.
int TriDiagonalMatrixFindOnsiteOccupation(const TriDiagonalMatrixType& chain, double* occupation) {
  const uint32_t N = chain.N;
  std::vector<double> values, vectors;
  try {
    values.resize(N);
  } catch (const std::bad_alloc&) {
    Say("malloc failed in TriDiagonalMatrixFindOnsiteOccupation");
    return 1;
  }
  if (TriDiagonalMatrixToEigensystemVectors(chain, values.data(), vectors) != 0) {
    Say("TriDiagonalMatrixToEigensystem failed in TriDiagonalMatrixFindOnsiteOccupation");
    return 1;
  }
  double o = 0.0;
  for (uint32_t k = 0; k < N; ++k) {
    // A state exactly at chain.mu counts in full here, while the pole-list count above gives it
    // half. The negated test also skips a NaN eigenvalue.
    if (!(values[k] <= chain.mu)) continue;
    const double v = vectors[size_t(k) * N];
    o += v * v;
  }
  *occupation = o;
  return 0;
}

// The star is converted into a chain once, and each trial changes just the energy of the chain's
// first site. The search stops at the first point within the tolerance.
int AndersonMatrixFindOnsiteEnergyShift(const AndersonMatrixType& S, double target, double* shift) {
  constexpr int kPoints = 30;
  constexpr double kTolerance = 2.220446049250313e-14;
  if (S.N == 0) {
    Say("Error in AndersonMatrixFindOnsiteEnergyShift: the star has no impurity level");
    return 1;
  }
  if (!std::isfinite(*shift) || !std::isfinite(target)) {
    Say("Error in AndersonMatrixFindOnsiteEnergyShift: start shift and occupation must be finite");
    return 1;
  }
  TriDiagonalMatrixType Q;
  if (AndersonMatrixToTriDiagonalMatrix(S, &Q, S.N) != 0) {
    Say("AndersonMatrixToTriDiagonalMatrix failed in AndersonMatrixFindOnsiteEnergyShift");
    return 1;
  }
  // The occupation is counted up to the chain's own mu, so it has to equal the star's before the
  // first evaluation.
  Q.mu = S.mu;
  double x[kPoints], o[kPoints], d[kPoints];
  auto evaluate = [&](int k) {
    Q.a[1] = S.a[1] + x[k];
    if (TriDiagonalMatrixFindOnsiteOccupation(Q, &o[k]) != 0) {
      Say("TriDiagonalMatrixFindOnsiteOccupation failed in AndersonMatrixFindOnsiteEnergyShift");
      return false;
    }
    d[k] = o[k] - target;
    return true;
  };
  x[0] = *shift;
  if (!evaluate(0)) return 1;
  if (std::fabs(target - o[0]) <= kTolerance) {
    *shift = x[0];
    return 0;
  }
  // The square root of the total hybridisation sets the first step; a bath that is absent or
  // uncoupled has none, and a unit step is taken.
  const double step = (Q.N >= 2 && Q.b[1] != 0.0) ? std::fabs(Q.b[1]) : 1.0;
  // The step is proportional to the missing occupation: with step = 2, target 0.5 and o[0] = 0.3
  // the level goes down by 0.4, which fills it.
  x[1] = x[0] - step * (target - o[0]);
  for (int i = 1; i < kPoints; ++i) {
    // All earlier points, 0 to i - 1, enter the interpolation, and two are needed before it can
    // start.
    if (i >= 2) x[i] = InterpolateRoot(x, d, unsigned(i));
    if (!evaluate(i)) return 1;
    if (std::fabs(target - o[i]) <= kTolerance) {
      *shift = x[i];
      return 0;
    }
  }
  *shift = x[kPoints - 1];
  // Running out of points is reported but is no error: shift holds the last point tried and the
  // return value stays 0.
  std::printf("In AndersonMatrixFindOnsiteEnergyShift onsite shift did not converge in %i itterations\n", kPoints);
  std::printf("loop    shift                  occupation            difference\n");
  for (int k = kPoints - 1; k >= 0; --k) std::printf("%4i %22.15E %22.15E %22.15E\n", k, x[k], o[k], target - o[k]);
  std::fflush(stdout);
  return 0;
}
