// The valence/conduction split of stars and chains and the way back from the nested form.
#include "greens/chains/two_chain_split.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "greens/chains/green_conversions.h"
#include "greens/chains/green_dense_forms.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/star_lanczos.h"

namespace {

using greens::Say;

constexpr double kSplitTinyCoupling = 2.2250738585072014e-306;
constexpr double kSplitWindowGuard = 2.2250738585072014e-308;
constexpr double kSplitDummyOffset = 2.220446049250313e-15;

// One side of the split: a star on the impurity of S with the levels given to it, and the map
// from its dense indices to those of S.
struct TwoChainSplitSide {
  AndersonMatrixType star;
  std::vector<unsigned> map;
  unsigned levels = 0;

  void Add(double E, double V, unsigned source) {
    star.a[2 + levels] = E;
    star.b[1 + levels] = V;
    map.push_back(source);
    ++levels;
  }
};

// Builds the side's star with room for n sites; false after the message.
bool StartTwoChainSide(TwoChainSplitSide* side, const AndersonMatrixType& S) {
  side->star.N = S.N;
  if (InitAndersonMatrix(&side->star) != 0) return false;
  side->star.a[1] = S.a[1];
  side->map.assign(1, 0u);
  return true;
}

// Chain sites u >= 1 of the side (its impurity row dropped) become the sub-chain of D.
void SubChainFromSideChain(TriDiagonalMatrixType* sub, const TriDiagonalMatrixType& C) {
  for (unsigned k = 0; k <= sub->N; ++k) sub->a[k] = C.a[k + 1];
  for (unsigned k = 0; k < sub->N; ++k) sub->b[k] = C.b[k + 1];
}

}  // namespace

int AndersonMatrixToDoubleTriDiagonalMatrixPlusT(const AndersonMatrixType& S, MatrixType* T,
                                                 DoubleTriDiagonalMatrixType* D, double mu, double Epsilon) {
  if (S.N < 2) {
    Say("Can't create a double tri diagonal matrix of a constant");
    return 2;
  }
  TwoChainSplitSide v, c;
  if (!StartTwoChainSide(&v, S) || !StartTwoChainSide(&c, S)) {
    Say("InitAndersonMatrix failed in AndersonMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  for (unsigned i = 2; i <= S.N; ++i) {
    const double E = S.a[i], V = S.b[i - 1];
    if (std::fabs(V) <= kSplitTinyCoupling) continue;  // coupled to nothing
    if (E < mu - Epsilon) {
      v.Add(E, V, i - 1);
    } else if (E > mu + Epsilon) {
      c.Add(E, V, i - 1);
    } else {
      // Inside the window the weight V^2 goes linearly from the valence to the conduction side.
      const double x = (E - mu) / (2.0 * Epsilon + kSplitWindowGuard);
      v.Add(E, std::sqrt(std::max(0.0, 0.5 - x)) * V, i - 1);
      c.Add(E, std::sqrt(std::max(0.0, 0.5 + x)) * V, i - 1);
    }
  }
  // A side without levels keeps one uncoupled level at the edge of the window.
  if (v.levels == 0) v.Add(mu - std::fabs(mu) * kSplitDummyOffset - Epsilon, 0.0, 0);
  if (c.levels == 0) c.Add(mu + std::fabs(mu) * kSplitDummyOffset + Epsilon, 0.0, 0);
  v.star.N = 1 + v.levels;
  c.star.N = 1 + c.levels;

  TriDiagonalMatrixType Cv, Cc;
  std::vector<double> Tv, Tc;
  unsigned rv = 0, rc = 0;
  if (AndersonMatrixToTriDiagonalMatrixVectors(v.star, Tv, rv, &Cv, v.star.N) != 0 ||
      AndersonMatrixToTriDiagonalMatrixVectors(c.star, Tc, rc, &Cc, c.star.N) != 0) {
    Say("AndersonMatrixToTriDiagonalMatrixPlusT failed in AndersonMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  // Each side's chain keeps its impurity as site 1: at least two sites, so both sub-chains exist.
  D->val.N = Cv.N - 1;
  D->con.N = Cc.N - 1;
  if (InitDoubleTriDiagonalMatrix(D) != 0) return 1;
  D->mu = mu;
  D->Epsilon = Epsilon;
  D->a0 = S.a[0];
  D->b0 = S.b[0];
  SubChainFromSideChain(&D->val, Cv);
  SubChainFromSideChain(&D->con, Cc);

  // One row per site of D's dense form; the rows of the side chains behind their impurity.
  T->Ni = int(1 + D->val.N + D->con.N);
  T->Nj = int(S.N);
  T->complex = 0;
  if (InitMatrix(T) != 0) {
    FreeDoubleTriDiagonalMatrix(D);
    Say("InitMatrix failed in AndersonMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  T->re[0][0] = 1.0;
  const unsigned nvs = v.star.N, ncs = c.star.N;
  for (unsigned k = 1; k < rv; ++k)
    for (unsigned j = 1; j < nvs; ++j) T->re[k][v.map[j]] = Tv[size_t(k) * nvs + j];
  for (unsigned k = 1; k < rc; ++k)
    for (unsigned j = 1; j < ncs; ++j) T->re[rv + k - 1][c.map[j]] = Tc[size_t(k) * ncs + j];
  return 0;
}

int AndersonMatrixToDoubleTriDiagonalMatrix(const AndersonMatrixType& S, DoubleTriDiagonalMatrixType* D, double mu,
                                            double Epsilon) {
  MatrixType T;
  if (AndersonMatrixToDoubleTriDiagonalMatrixPlusT(S, &T, D, mu, Epsilon) != 0) {
    Say("AndersonMatrixToDoubleTriDiagonalMatrixPlusT failed in AndersonMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  return 0;
}

int TriDiagonalMatrixToDoubleTriDiagonalMatrix(const TriDiagonalMatrixType& chain, DoubleTriDiagonalMatrixType* D,
                                               double mu, double Epsilon) {
  AndersonMatrixType S;
  TriDiagonalMatrixToAndersonMatrix(chain, &S);
  if (AndersonMatrixToDoubleTriDiagonalMatrix(S, D, mu, Epsilon) != 0) {
    Say("AndersonMatrixToDoubleTriDiagonalMatrix failed in TriDiagonalMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  return 0;
}

int TriDiagonalMatrixToDoubleTriDiagonalMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T,
                                                    DoubleTriDiagonalMatrixType* D, double mu, double Epsilon) {
  AndersonMatrixType S;
  MatrixType T1, T2;
  if (TriDiagonalMatrixToAndersonMatrixPlusT(chain, &T1, &S) != 0) {
    Say("TriDiagonalMatrixToAndersonMatrixPlusT failed in TriDiagonalMatrixToDoubleTriDiagonalMatrixPlusT");
    return 1;
  }
  if (AndersonMatrixToDoubleTriDiagonalMatrixPlusT(S, &T2, D, mu, Epsilon) != 0) {
    Say("AndersonMatrixToDoubleTriDiagonalMatrix failed in TriDiagonalMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  FreeAndersonMatrix(&S);
  if (MatrixMultiply(T, T2, T1) != 0) {
    FreeDoubleTriDiagonalMatrix(D);
    Say("MatrixMultiply failed in TriDiagonalMatrixToDoubleTriDiagonalMatrix");
    return 1;
  }
  return 0;
}

namespace {

// The chain behind the first site: a'[k] = a[k+1], b'[k] = b[k+1].
TriDiagonalMatrixType ChainBehindFirstSite(const TriDiagonalMatrixType& chain) {
  TriDiagonalMatrixType s;
  s.N = chain.N - 1;
  InitTriDiagonalMatrix(&s);
  for (unsigned k = 0; k <= s.N; ++k) s.a[k] = chain.a[k + 1];
  for (unsigned k = 0; k < s.N; ++k) s.b[k] = chain.b[k + 1];
  s.mu = chain.mu;
  return s;
}

}  // namespace

int TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix(const TriDiagonalMatrixType& chain,
                                                     SecondDoubleTriDiagonalMatrixType* SD, double mu,
                                                     double Epsilon) {
  if (chain.N < 2) Say("Help error in TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix catch not programmed yet");
  if (chain.N == 0) return 1;
  SD->a0 = chain.a[0];
  SD->b0 = chain.b[0];
  SD->Ef = chain.mu;
  return TriDiagonalMatrixToDoubleTriDiagonalMatrix(ChainBehindFirstSite(chain), &SD->Dt, mu, Epsilon);
}

int TriDiagonalMatrixToSecondDoubleTriDiagonalMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T,
                                                          SecondDoubleTriDiagonalMatrixType* SD, double mu,
                                                          double Epsilon) {
  if (chain.N < 2) Say("Help error in TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix catch not programmed yet");
  if (chain.N == 0) return 1;
  SD->a0 = chain.a[0];
  SD->b0 = chain.b[0];
  return TriDiagonalMatrixToDoubleTriDiagonalMatrixPlusT(ChainBehindFirstSite(chain), T, &SD->Dt, mu, Epsilon);
}

int SecondDoubleTriDiagonalMatrixToTriDiagonalMatrix(const SecondDoubleTriDiagonalMatrixType& SD,
                                                     TriDiagonalMatrixType* out, unsigned n) {
  // One site or none: the first site and the constant need no tridiagonalisation.
  if (n <= 1) {
    out->N = n;
    if (InitTriDiagonalMatrix(out) != 0) return 1;
    out->a[0] = SD.a0;
    if (n == 1) {
      out->b[0] = SD.b0;
      out->a[1] = SD.Dt.a0;
    }
    return 0;
  }
  TriDiagonalMatrixType Q;
  if (DoubleTriDiagonalMatrixToTriDiagonalMatrix(SD.Dt, &Q, n - 1) != 0) {
    Say("DoubleTriDiagonalMatrixToTriDiagonalMatrix failed in SecondDoubleTriDiagonalMatrixToTriDiagonalMatrix");
    return 1;
  }
  out->N = n;
  if (InitTriDiagonalMatrix(out) != 0) return 1;
  out->a[0] = SD.a0;
  out->b[0] = SD.b0;
  out->a[1] = Q.a[0];
  for (unsigned k = 0; k + 2 <= n; ++k) {
    out->b[k + 1] = Q.b[k];
    out->a[k + 2] = Q.a[k + 1];
  }
  return 0;
}
