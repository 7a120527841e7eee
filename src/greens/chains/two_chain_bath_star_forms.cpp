// Three older ways from a star to the two-chain bath record: the simple form (first chain site
// as orbital B, second as A, the rest split at mu behind A), the mapping of the nested two-chain
// record, and the split of the star's own eigenstates at mu.
#include <cmath>
#include <cstdio>
#include <vector>

#include "greens/chains/green_dense_forms.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/star_lanczos.h"
#include "greens/chains/two_chain_bath.h"
#include "greens/chains/two_chain_split.h"

using greens::Say;

namespace {

// A chain of two sites far below (above) everything: the side without weight of the old split.
int TwoChainParkedChain(const TriDiagonalMatrixType& other, TriDiagonalMatrixType* parked) {
  parked->N = 2;
  if (InitTriDiagonalMatrix(parked) != 0) return 1;
  const double level =
      -std::fabs(TwoChainSiteEnergy(other, 1)) - 2.220446049250313e-14 - 2.0 * std::fabs(TwoChainHopping(other, 1));
  parked->b[0] = parked->b[1] = 0.0;
  parked->a[1] = parked->a[2] = level;
  return 0;
}

}  // namespace

int MapSecondoubleTridiagonalMatrixToBA(const SecondDoubleTriDiagonalMatrixType& S, BADoubleTriDiagonalMatrixType* M) {
  M->mu = S.Ef;
  M->a0 = S.a0;
  M->b0 = S.b0;
  M->acvB = S.Dt.a0;
  M->acvA = (TwoChainSiteEnergy(S.Dt.val, 0) + TwoChainSiteEnergy(S.Dt.con, 0)) * 0.5;
  M->acvBA = S.Dt.b0;
  M->bvB0 = M->bcB0 = 0.0;
  M->bvA0 = TwoChainHopping(S.Dt.val, 0);
  M->bcA0 = TwoChainHopping(S.Dt.con, 0);
  for (int side = 0; side < 2; ++side) {
    const TriDiagonalMatrixType& from = side == 0 ? S.Dt.val : S.Dt.con;
    TriDiagonalMatrixType& to = side == 0 ? M->val : M->con;
    to.N = from.N + 1;
    if (InitTriDiagonalMatrix(&to) != 0) return 1;
    for (unsigned k = 1; k <= to.N; ++k) to.a[k] = TwoChainSiteEnergy(from, k - 1);
    for (unsigned k = 1; k + 1 <= to.N; ++k) to.b[k] = TwoChainHopping(from, k - 1);
  }
  return 0;
}

int AndersonMatrixToBADoubleTriDiagonalMatrixSimple(const AndersonMatrixType& star, BADoubleTriDiagonalMatrixType* M) {
  TriDiagonalMatrixType chain;
  if (AndersonMatrixToTriDiagonalMatrix(star, &chain, star.N) != 0) return 1;
  if (chain.N < 2) {
    // Orbital A needs a second site: nothing to build.
    Say("Help error in TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix catch not programmed yet");
    return 1;
  }
  SecondDoubleTriDiagonalMatrixType S;
  if (TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix(chain, &S, star.mu, 1e-7) != 0) return 1;
  return MapSecondoubleTridiagonalMatrixToBA(S, M);
}

int AndersonMatrixToBADoubleTriDiagonalMatrixOld(const AndersonMatrixType& star, double shift,
                                                 BADoubleTriDiagonalMatrixType* M, double* occupation) {
  if (star.N == 0) {
    Say("AndersonMatrixToBADoubleTriDiagonalMatrix called with a matrix of size 0");
    *occupation = 0.0;
    M->val.N = M->con.N = 0;
    InitBADoubleTriDiagonalMatrix(M);
    SetGreensName(M->name, star.name);
    M->a0 = star.a[0];
    M->b0 = 0.0;
    return 0;
  }
  MatrixType V;
  std::vector<double> E(star.N);
  if (AndersonMatrixToEigensystemOnsiteShift(star, shift, &V, E.data()) != 0) return 1;
  const unsigned states = unsigned(V.Ni);
  std::vector<double> v0(states);
  for (unsigned j = 0; j < states; ++j) v0[j] = std::fabs(V.re[j][0]);
  double n = 0.0;
  unsigned k = 0;
  while (k < states && E[k] <= star.mu) {
    n += v0[k] * v0[k];
    ++k;
  }
  *occupation = n;
  bool split = false;
  if (n <= 2.220446049250313e-16) {
    if (AndersonMatrixToTriDiagonalMatrix(star, &M->con, star.N) != 0 || TwoChainParkedChain(M->con, &M->val) != 0)
      return 1;
  } else if (n >= 0.9999999999999998) {
    if (AndersonMatrixToTriDiagonalMatrix(star, &M->val, star.N) != 0 || TwoChainParkedChain(M->val, &M->con) != 0)
      return 1;
  } else {
    split = true;
    std::printf("In AndersonMatrixToBADoubleTriDiagonalMatrix:\n Impurity occupation is %22.15E for shift %22.15E at "
                "chemical potential %22.15E\n",
                n, shift, star.mu);
    if (k == 0) std::printf("no states found in valence band; lowest eigen-state has energy %22.15E\n", E[0]);
    if (k == states)
      std::printf("no states found in conduction band; highest eigen-state has energy %22.15E\n", E[states - 1]);
    std::vector<double> x(states, 0.0), y(states, 0.0);
    for (unsigned j = 0; j < states; ++j) (j < k ? x[j] : y[j]) = v0[j] / std::sqrt(j < k ? n : 1.0 - n);
    if (EigenstateToTridiagonalMatrix(x.data(), E.data(), states, &M->val) != 0 ||
        EigenstateToTridiagonalMatrix(y.data(), E.data(), states, &M->con) != 0)
      return 1;
    // The star's prefactor stays in b0: the two weights carry it.
    M->val.b[0] = std::sqrt(n) * std::fabs(star.b[0]);
    M->con.b[0] = std::sqrt(1.0 - n) * std::fabs(star.b[0]);
  }
  // The constant sits in a0 alone, not once more in a chain taken over from the star.
  M->val.a[0] = M->con.a[0] = 0.0;
  M->a0 = star.a[0];
  M->b0 = star.b[0];
  M->mu = star.mu;
  SetGreensName(M->name, star.name);
  SetBADoubleTriDiagonalMatrixConVal(M);
  if (split) M->acvB -= shift;
  return 0;
}
