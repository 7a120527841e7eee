/*
 * Dresses each bath level of a star with a self-energy given as poles and returns the result as a
 * new star. One auxiliary star holds the self-energy poles as its bath and is reused: for each
 * level only its prefactor and impurity energy change, and its poles become new bath levels whose
 * couplings are the roots of the pole weights. The exact form gives every level its own run of
 * slots, while the grid form collects all weights on fixed energies.
 */
#include "greens/dyson/bath_green_function.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_grid_placement.h"

using greens::Say;

namespace {

// The dressing star of one bath level: impurity a_(k+1) + A0 with prefactor b_k, Sigma's poles as
// its bath. Weights below 0 count as 0 (a coupling is their square root).
bool BathDressingStar(const ListOfPoles& Sigma, AndersonMatrixType* X) {
  // One site per pole plus the impurity. b[0] and a[1] stay open until BathDress sets them for a
  // level.
  X->N = Sigma.N + 1;
  if (InitAndersonMatrix(X) != 0) {
    Say("InitAndersonMatrix failed in GBathAndListAndRepresentation");
    return false;
  }
  X->a[0] = 0.0;
  for (uint32_t j = 0; j < Sigma.N; ++j) {
    X->a[2 + j] = Sigma.a[j];
    X->b[1 + j] = std::sqrt(std::max(Sigma.b[j], 0.0));
  }
  return true;
}

void BathSortLevels(AndersonMatrixType* S) {
  // Energy and coupling are sorted as pairs so that each coupling stays with its level; a[0], a[1]
  // and b[0] do not move.
  std::vector<std::pair<double, double>> ab;
  for (uint32_t i = 0; i + 1 < S->N; ++i) ab.emplace_back(S->a[i + 2], S->b[i + 1]);
  std::stable_sort(ab.begin(), ab.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (uint32_t i = 0; i + 1 < S->N; ++i) {
    S->a[i + 2] = ab[i].first;
    S->b[i + 1] = ab[i].second;
  }
}

// With b[k] as prefactor, the pole weights in P already include b[k]^2.
bool BathDress(const AndersonMatrixType& G0, const ListOfPoles& Sigma, AndersonMatrixType* X, uint32_t k,
               ListOfPoles* P) {
  X->b[0] = G0.b[k];
  X->a[1] = Sigma.A0 + G0.a[k + 1];
  if (AndersonMatrixToListOfPoles(*X, P) != 0) {
    Say("AndersonMatrixToListOfPoles failed in GBathAndListAndRepresentation");
    return false;
  }
  return true;
}

// True means the result is complete. It must run before the callers form G0.N - 1 or read a[1].
bool BathEmpty(const AndersonMatrixType& G0, double mu, AndersonMatrixType* result) {
  if (G0.N != 0) return false;
  result->N = 0;
  InitAndersonMatrix(result);
  result->a.assign(1, G0.a.empty() ? 0.0 : G0.a[0]);
  result->mu = mu;
  return true;
}

}  // namespace

int GBathAndListAndRepresentation(const AndersonMatrixType& G0, double mu, const ListOfPoles& Sigma,
                                  AndersonMatrixType* result) {
  if (BathEmpty(G0, mu, result)) return 0;
  // G0.N = 3 and Sigma.N = 2 give 2 * 3 + 1 = 7 sites. The 64-bit product lets the range test see
  // a count too large for N.
  const uint64_t N = uint64_t(G0.N - 1) * (uint64_t(Sigma.N) + 1) + 1;
  if (N > 0xffffffffull) {
    Say("InitAndersonMatrix failed in GBathAndListAndRepresentation");
    return 1;
  }
  result->N = uint32_t(N);
  if (InitAndersonMatrix(result) != 0) {
    Say("InitAndersonMatrix failed in GBathAndListAndRepresentation");
    return 1;
  }
  SetGreensName(result->name, "GBath");
  AndersonMatrixType X;
  if (!BathDressingStar(Sigma, &X)) return 1;
  for (uint32_t k = 1; k < G0.N; ++k) {
    ListOfPoles P;
    if (!BathDress(G0, Sigma, &X, k, &P)) return 1;
    // For k = 2 and Sigma.N = 2, base is 3 and the level fills a[5..7] and b[4..6]. Slots without
    // a pole get coupling 0 and contribute nothing.
    const size_t base = size_t(k - 1) * (Sigma.N + 1);
    for (uint32_t i = 0; i <= Sigma.N; ++i) {
      result->a[base + 2 + i] = i < P.N ? P.a[i] : 0.0;
      result->b[base + 1 + i] = i < P.N ? std::sqrt(std::max(P.b[i], 0.0)) : 0.0;
    }
  }
  result->a[0] = G0.a[0];
  result->a[1] = G0.a[1];
  result->b[0] = G0.b[0];
  result->mu = mu;
  BathSortLevels(result);
  return 0;
}

int GBathAndListAndRepresentationOnGrid(const AndersonMatrixType& G0, double mu, const ListOfPoles& Sigma,
                                        const double* grid, unsigned n, AndersonMatrixType* result) {
  if (BathEmpty(G0, mu, result)) return 0;
  if (n == 0) {
    Say("Zero gridpoints in GBathAndListAndRepresentationOnGrid. That does not make sence.");
    return 1;
  }
  ListOfPoles Q;
  Q.N = n;
  Q.a.assign(grid, grid + n);
  Q.b.assign(n, 0.0);
  AndersonMatrixType X;
  if (!BathDressingStar(Sigma, &X)) return 1;
  for (uint32_t k = 1; k < G0.N; ++k) {
    ListOfPoles P;
    if (!BathDress(G0, Sigma, &X, k, &P)) return 1;
    AddToListOfPolesOnGridOrdered(&Q, &P, grid[0], grid[n - 1]);
  }
  // Set only after all levels are dressed, so a failed dressing leaves result as it was.
  result->N = n + 1;
  if (InitAndersonMatrix(result) != 0) {
    Say("InitAndersonMatrix failed in GBathAndListAndRepresentation");
    return 1;
  }
  for (unsigned i = 0; i < n; ++i) {
    result->a[2 + i] = Q.a[i];
    // The root comes last because weights add, not couplings: 0.09 and 0.16 on one point give 0.5,
    // not 0.7.
    result->b[1 + i] = std::sqrt(std::max(Q.b[i], 0.0));
  }
  result->a[0] = G0.a[0];
  result->a[1] = G0.a[1];
  result->b[0] = G0.b[0];
  result->mu = mu;
  SetGreensName(result->name, "GBath");
  BathSortLevels(result);
  return 0;
}
