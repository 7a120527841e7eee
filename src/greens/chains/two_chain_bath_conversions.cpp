// Conversions of pole lists, chains and stars into the two-chain bath record and back: the poles
// are split at mu (or by an occupation) into a valence and a conduction list, each list is written
// as a chain, and the two chains are joined by normalising their prefactors.
#include <cmath>
#include <cstdio>

#include "greens/chains/dense_chain_reductions.h"
#include "greens/chains/chain_listings.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/pole_list_occupation.h"
#include "greens/chains/pole_list_reduction.h"
#include "greens/chains/two_chain_bath.h"

using greens::Say;

namespace {

// One side's chain of at most n sites from its list; the chain of a list without poles is empty
// (N = 0, a[0] only). A chain longer than its list (when dropLong) loses its last site.
int TwoChainSideFromList(const ListOfPoles& side, unsigned n, bool dropLong, TriDiagonalMatrixType* chain) {
  if (side.N == 0 || n == 0) {
    chain->N = 0;
    if (InitTriDiagonalMatrix(chain) != 0) return 1;
    return 0;
  }
  if (ListOfPolesToTridiagonalMatrix(side, chain, n) != 0) return 1;
  if (dropLong && chain->N > side.N && chain->N > 1) chain->N -= 1;
  return 0;
}

// Steps shared by the two splits: reduce each side, build the chains (conduction first), put the
// constant into a0 alone.
int TwoChainJoin(ListOfPoles& val, ListOfPoles& con, const ListOfPoles& poles, BADoubleTriDiagonalMatrixType* M,
                 unsigned Nval, unsigned Ncon, bool dropLong) {
  if (Ncon <= con.N) ReduceListOfPolesNumber(&con, Ncon);
  if (Nval <= val.N) ReduceListOfPolesNumber(&val, Nval);
  if (TwoChainSideFromList(con, Ncon, dropLong, &M->con) != 0) return 1;
  if (TwoChainSideFromList(val, Nval, dropLong, &M->val) != 0) {
    FreeTriDiagonalMatrix(&M->con);
    return 1;
  }
  M->val.a[0] = 0.0;
  M->con.a[0] = 0.0;
  M->val.mu = M->con.mu = 0.0;
  M->a0 = poles.A0;
  return 0;
}

int PolesOfChainToTwoChains(const ListOfPoles* list, int status, const char* failure,
                            BADoubleTriDiagonalMatrixType* M, unsigned Nval, unsigned Ncon, double mu, double width,
                            const char* name) {
  if (status != 0) {
    Say(failure);
    return 1;
  }
  const int result = ListOfPolesToBADoubleTridiagonalMatrix(*list, M, Nval, Ncon, mu, width);
  if (result == 0) SetGreensName(M->name, name);
  return result;
}

}  // namespace

int ListOfPolesToBADoubleTridiagonalMatrix(const ListOfPoles& poles, BADoubleTriDiagonalMatrixType* M, unsigned Nval,
                                           unsigned Ncon, double mu, double EffectivekBT) {
  ListOfPoles con, val;
  // A pole exactly at mu is shared half and half by the two copies also for a zero width.
  if (ListOfPolesCopyCon(&con, poles, mu, EffectivekBT) != 0) return 1;
  if (ListOfPolesCopyVal(&val, poles, mu, EffectivekBT) != 0) return 1;
  if (TwoChainJoin(val, con, poles, M, Nval, Ncon, true) != 0) return 1;
  M->mu = mu;
  M->Epsilon = EffectivekBT;
  SetGreensName(M->name, poles.name);
  SetBADoubleTriDiagonalMatrixConVal(M);
  return 0;
}

int TriDiagonalMatrixToBADoubleTriDiagonalMatrix(const TriDiagonalMatrixType& chain, BADoubleTriDiagonalMatrixType* M,
                                                 unsigned Nval, unsigned Ncon, double mu, double EffectivekBT) {
  ListOfPoles list;
  const int status = TriDiagonalMatrixToListOfPoles(chain, &list);
  return PolesOfChainToTwoChains(&list, status,
                                 "TriDiagonalMatrixToListOfPoles failed in TriDiagonalMatrixToBADoubleTriDiagonalMatrix",
                                 M, Nval, Ncon, mu, EffectivekBT, chain.name);
}

int AndersonMatrixToBADoubleTriDiagonalMatrix(const AndersonMatrixType& star, BADoubleTriDiagonalMatrixType* M,
                                              unsigned Nval, unsigned Ncon, double mu, double EffectivekBT) {
  ListOfPoles list;
  const int status = AndersonMatrixToListOfPoles(star, &list);
  return PolesOfChainToTwoChains(&list, status,
                                 "AndersonMatrixToListOfPoles failed in AndersonMatrixToBADoubleTriDiagonalMatrix", M,
                                 Nval, Ncon, mu, EffectivekBT, star.name);
}

int AndersonMatrixToBADoubleTriDiagonalMatrixWrong(const AndersonMatrixType& star, BADoubleTriDiagonalMatrixType* M,
                                                   unsigned Nval, unsigned Ncon, double mu, double EffectivekBT) {
  const int status = AndersonMatrixToBADoubleTriDiagonalMatrix(star, M, Nval, Ncon, mu, EffectivekBT);
  if (status == 0) SetGreensName(M->name, "GBath");
  return status;
}

int ListOfPolesToBADoubleTridiagonalMatrixOccupation(const ListOfPoles& poles, BADoubleTriDiagonalMatrixType* M,
                                                     unsigned Nval, unsigned Ncon, double mu, double occupation) {
  ListOfPoles con, val;
  double Emu = 0.0;
  if (ListOfPolesCopyConOccupation(&con, poles, &Emu, occupation) != 0) return 1;
  if (ListOfPolesCopyValOccupation(&val, poles, &Emu, occupation) != 0) return 1;
  std::printf("\nIn ListOfPolesToBADoubleTridiagonalMatrixOccupation mu input is: %22.15E,\n", mu);
  std::printf("for an occupation of %22.15E      mu needs to be: %22.15E\n", occupation, Emu);
  double found = 0.0;
  ListOfPolesDetermineOccupation(poles, mu, &found);
  std::printf("An occupation of     %22.15E is found at mu=      %22.15E\n\n", found, mu);
  ListOfPoles shown;
  if (ListOfPolesCopy(&shown, poles) == 0) {
    if (std::fabs(shown.A0) < 0.01) shown.A0 = 0.0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < shown.N; ++i) {
      if (shown.b[i] < 0.01) continue;
      shown.a[kept] = shown.a[i];
      shown.b[kept] = shown.b[i];
      ++kept;
    }
    shown.N = kept;
    PrintListOfPoles(shown);
  }
  if (TwoChainJoin(val, con, poles, M, Nval, Ncon, false) != 0) return 1;
  M->mu = mu;
  M->Epsilon = std::fabs(mu - found);
  SetBADoubleTriDiagonalMatrixConVal(M);
  return 0;
}

int TriDiagonalMatrixToBADoubleTriDiagonalMatrixOccupation(const TriDiagonalMatrixType& chain,
                                                           BADoubleTriDiagonalMatrixType* M, unsigned Nval,
                                                           unsigned Ncon, double mu, double occupation) {
  ListOfPoles list;
  if (TriDiagonalMatrixToListOfPoles(chain, &list) != 0) {
    Say("TriDiagonalMatrixToListOfPoles failed in TriDiagonalMatrixToBADoubleTriDiagonalMatrix");
    return 1;
  }
  const int status = ListOfPolesToBADoubleTridiagonalMatrixOccupation(list, M, Nval, Ncon, mu, occupation);
  if (status == 0) SetGreensName(M->name, chain.name);
  return status;
}

int BADoubleTriDiagonalMatrixToListOfPoles(const BADoubleTriDiagonalMatrixType* M, ListOfPoles* out) {
  // An empty chain has no poles; its list is empty.
  auto polesOf = [](const TriDiagonalMatrixType& c, ListOfPoles* L) {
    if (c.N > 0) return TriDiagonalMatrixToListOfPoles(c, L);
    L->N = 0;
    return InitListOfPoles(L);
  };
  if (polesOf(M->val, out) != 0) return 1;
  ListOfPoles con;
  if (polesOf(M->con, &con) == 0) AddListOfPoles(out, con);
  const double b02 = M->b0 * M->b0;
  for (uint32_t i = 0; i < out->N; ++i) out->b[i] *= b02;
  // The record's own constant, name and mu, not the valence chain's.
  out->A0 = M->a0;
  out->mu = M->mu;
  SetGreensName(out->name, M->name);
  return 0;
}

int BADoubleTriDiagonalMatrixToAndersonMatrix(const BADoubleTriDiagonalMatrixType* M, AndersonMatrixType* out) {
  CompactMatrixType dense, T;
  if (BADoubleTriDiagonalMatrixTypeToCompactMatrix(M, &dense) != 0) return 1;
  const int status = CompactMatrixToAndersonMatrix(&dense, &T, out);
  if (status == 0) SetGreensName(out->name, M->name);
  FreeCompactMatrix(&T);
  FreeCompactMatrix(&dense);
  return status;
}
