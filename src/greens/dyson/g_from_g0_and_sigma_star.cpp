// G from G0 and Sigma as a star: Sigma's poles become bath levels of G0's impurity, and every bath
// level of G0 becomes the poles of its dressing star (the level plus Sigma's poles), each a bath
// level of the result; with a grid the new bath levels are collected on the grid points.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"
#include "greens/dyson/g_from_g0_and_sigma_internals.h"
#include "greens/dyson/g_from_g0_and_sigma.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_grid_placement.h"
#include "greens/chains/pole_list_algebra.h"

using greens::Say;

namespace {

// Solves G = 1 / (G0^-1 - Sigma) in star form, where a bath term b^2 / (z - e) of G0 turns into
// b^2 / (z - e - Sigma(z)) and is expanded into poles again. ResponseFunctionAddSelfEnergyViaAndLP
// brings G0 to a star and Sigma to a pole list, then calls one of four bodies: scalar or block,
// with or without a grid. Each body builds the Sigma part of a small auxiliary problem once and
// rewrites just its impurity entry for each bath level. Weights are squared couplings, so a root
// is taken when a pole becomes a bath level; scalar weights below 0 give a coupling of 0.
inline double StarRouteRoot(double w) { return std::sqrt(std::max(w, 0.0)); }

// The dressing star of one bath level; the impurity (a[1], b[0]) is set per level.
bool StarRouteDressingStar(const ListOfPoles& Sigma, AndersonMatrixType* X, const char* who) {
  // One site for the bath level and one for each pole of Sigma. For two poles s0, s1 with weights
  // w0, w1 the record becomes a = {0, level, s0, s1} and b = {coupling, sqrt w0, sqrt w1};
  // StarRouteDress fills in level and coupling.
  X->N = Sigma.N + 1;
  if (InitAndersonMatrix(X) != 0) {
    std::printf("InitAndersonMatrix failed in %s\n", who);
    std::fflush(stdout);
    return false;
  }
  X->a[0] = 0.0;
  for (uint32_t j = 0; j < Sigma.N; ++j) {
    X->a[j + 2] = Sigma.a[j];
    X->b[j + 1] = StarRouteRoot(Sigma.b[j]);
  }
  return true;
}

// The poles of b_k^2 / (z - a_(k+1) - Sigma(z)), ascending, constant 0.
bool StarRouteDress(const AndersonMatrixType& G0, const ListOfPoles& Sigma, uint32_t k, AndersonMatrixType* X,
                    ListOfPoles* P, const char* who) {
  // In a star, coupling b[k] belongs to the level a[k + 1], hence the shifted index. Both entries
  // are overwritten on each call, so one X can serve all levels in turn, but not two at the same
  // time.
  X->b[0] = G0.b[k];
  // Sigma's constant has no pole of its own in X, so it enters as a shift of the level.
  X->a[1] = Sigma.A0 + G0.a[k + 1];
  if (AndersonMatrixToListOfPoles(*X, P) != 0) {
    std::fflush(stdout);
    std::printf("AndersonMatrixToListOfPoles failed in %s\n", who);
    std::fflush(stdout);
    return false;
  }
  P->A0 = 0.0;
  return true;
}

void StarRouteSortBath(AndersonMatrixType* S) {
  // With fewer than two sites there is no bath to sort.
  if (S->N < 2) return;
  // Takes out the N - 1 bath levels with their couplings; the constant, the prefactor and the
  // impurity energy at the front stay in place. For N = 3 these are a[2..3] and b[1..2].
  std::vector<double> a(S->a.begin() + 2, S->a.begin() + S->N + 1), b(S->b.begin() + 1, S->b.begin() + S->N);
  OrderPoleArrays(a.data(), b.data(), S->N - 1);
  std::copy(a.begin(), a.end(), S->a.begin() + 2);
  std::copy(b.begin(), b.end(), S->b.begin() + 1);
}

// A G0 without sites is a bare constant with no level for Sigma to act on, so the result is that
// constant, or 0 if G0 has no entries, together with G0's mu.
int StarRouteEmpty(const AndersonMatrixType& G0, AndersonMatrixType* result) {
  result->N = 0;
  if (InitAndersonMatrix(result) != 0) return 1;
  result->a.assign(1, G0.a.empty() ? 0.0 : G0.a[0]);
  result->mu = G0.mu;
  return 0;
}

// Sets the site that carries G. The impurity gets the same shift by Sigma's constant as the bath
// levels get in StarRouteDress. The result has to be initialised already, and G0 needs at least
// one site.
void StarRouteImpurity(const AndersonMatrixType& G0, const ListOfPoles& Sigma, AndersonMatrixType* result) {
  result->a[0] = G0.a[0];
  result->b[0] = G0.b[0];
  result->a[1] = G0.a[1] + Sigma.A0;
  result->mu = G0.mu;
}

// ---- block bodies

struct StarRouteBlockWork {
  CompactMatrixType M;      // Sigma's star matrix; block (0, 0) is rewritten per bath block
  CompactMatrixType T0;     // [identity | 0]
  CompactMatrixType S0;     // Sigma's constant block
};

bool StarRouteBlockPrepare(const BlockAndersonMatrixType& G0, const BlockListOfPoles& Sigma, StarRouteBlockWork* w) {
  if (BlockListOfPolesInversedToCompactMatrix(&Sigma, &w->M) != 0) return false;
  // A real Sigma with a complex G0 would leave M without room for the imaginary parts of G0's
  // blocks, so M is widened first. From here on M.QComplex decides the element kind of S0, of the
  // impurity blocks and of the result.
  if (G0.QComplex && !w->M.QComplex && MakeCompactRealMatrixComplex(&w->M) != 0) {
    Say("calloc failed in MakeCompactRealMatrixComplex");
    return false;
  }
  w->T0 = gsigma::LeadingProjector(G0.BlockSize, w->M.Ni);
  // Offsets count doubles, and a complex element takes two of them.
  const size_t wd = Sigma.QComplex ? 2 : 1;
  // The constant block follows the last pole record. With records of 5 elements and N = 3 it
  // starts at double 15 in a real list and at double 30 in a complex one.
  w->S0 = gsigma::GetBlock(Sigma.Poles.data() + Sigma.RecordLength() * Sigma.N * wd, 0, Sigma.BlockSize,
                          Sigma.QComplex != 0, w->M.QComplex != 0);
  return true;
}

// The poles of bath block k of G0 dressed with Sigma, weights B[k] W B[k]^+.
bool StarRouteBlockDress(const BlockAndersonMatrixType& G0, uint32_t k, StarRouteBlockWork* w, double epsilon,
                         bool merge, BlockListOfPoles* P) {
  const uint32_t B = G0.BlockSize;
  const bool c = G0.QComplex != 0;
  // Bath block k has its energy in A[k + 1] and its coupling in B[k]. Adding S0 makes the diagonal
  // block carry Sigma's constant, as in the scalar route; the Sigma part of M is left as it was
  // prepared, which is what allows M to be reused for the next k.
  CompactMatrixType Ak = gsigma::GetBlock(G0.A.data(), k + 1, B, c, w->M.QComplex != 0);
  CompactMatrixAdd(&Ak, &w->S0);
  gsigma::PutIntoDense(&w->M, 0, 0, Ak, false);
  BlockListOfPoles raw;
  if (HermitianCompactMatrixToBlockListOfPoles(&w->M, &raw, &w->T0) != 0) return false;
  // Merging poles that lie within epsilon keeps the star without a grid small. The grid route
  // passes false, because there the weights are summed on the mesh points anyway.
  if (merge) BlockListOfPolesMergeDegeneratePoles(&raw, epsilon);
  const CompactMatrixType Bk = gsigma::GetBlock(G0.B.data(), k, B, c, false);
  if (BlockListOfPolesReduceDimNC(&raw, P, &Bk) != 0) *P = std::move(raw);
  return true;
}

// Appends the bath level (E, sqrt W) behind the result's last site.
bool StarRouteAppend(BlockAndersonMatrixType* R, double E, const CompactMatrixType& W) {
  CompactMatrixType root;
  // Only a negative return of the root counts as a failure.
  if (CompactMatrixSqrt(&W, &root) < 0) return false;
  // The order around the increment matters: the coupling goes to B[N] and the energy to A[N + 1]
  // of the old N. Starting from the impurity alone, N = 1, the first call writes B[1] and A[2] and
  // leaves N = 2. There is no bounds check here, so the caller must have sized the result for the
  // number of calls.
  gsigma::SetBlock(R->B.data(), R->N, R->BlockSize, R->QComplex != 0, root);
  ++R->N;
  gsigma::SetDiagonalBlock(R->A.data(), R->N, R->BlockSize, R->QComplex != 0, E);
  return true;
}

CompactMatrixType StarRouteWeight(const BlockListOfPoles& L, size_t i) {
  // The 1 in the offset below skips the energy at the head of the record, and w again turns
  // elements into doubles.
  const size_t w = L.QComplex ? 2 : 1;
  return gsigma::GetBlock(L.Poles.data() + (i * L.RecordLength() + 1) * w, 0, L.BlockSize, L.QComplex != 0, false);
}

// The result star with G0's constant, prefactor and impurity (plus Sigma's constant), N = 1.
bool StarRouteBlockStart(const BlockAndersonMatrixType& G0, const StarRouteBlockWork& w, uint64_t sites,
                         BlockAndersonMatrixType* R) {
  *R = BlockAndersonMatrixType{};
  R->BlockSize = G0.BlockSize;
  R->QComplex = w.M.QComplex ? 1 : 0;
  // The record is initialised for the largest number of sites needed, not for the final one. A
  // count beyond 32 bits is refused below rather than wrapped to a small allocation.
  R->N = sites > 0xffffffffull ? 0xffffffffu : uint32_t(sites);
  if (sites > 0xffffffffull || InitBlockAndersonMatrix(R) != 0) {
    Say("InitBlockAndersonMatrix failed in ResponseFunctionAddSelfEnergyBlockAndLPAnd");
    return false;
  }
  const uint32_t B = G0.BlockSize;
  const bool gc = G0.QComplex != 0, rc = R->QComplex != 0;
  gsigma::SetBlock(R->B.data(), 0, B, rc, gsigma::GetBlock(G0.B.data(), 0, B, gc, rc));
  gsigma::SetBlock(R->A.data(), 0, B, rc, gsigma::GetBlock(G0.A.data(), 0, B, gc, rc));
  // Sigma's constant is added to the impurity energy alone; the constant block A[0] and the
  // prefactor B[0] of G0 are taken over as they are.
  CompactMatrixType A1 = gsigma::GetBlock(G0.A.data(), 1, B, gc, rc);
  CompactMatrixAdd(&A1, &w.S0);
  gsigma::SetBlock(R->A.data(), 1, B, rc, A1);
  R->mu = G0.mu;
  // Falls back to the impurity while the storage stays sized for all sites; StarRouteAppend then
  // counts up from here.
  R->N = 1;
  return true;
}

}  // namespace

int ResponseFunctionAddSelfEnergyAndLPAnd(const AndersonMatrixType* G0, const ListOfPoles* Sigma,
                                          AndersonMatrixType* result, double /*epsilon*/) {
  // Returns early because the code below reads the impurity entries and would compute a size of
  // zero sites.
  if (G0->N == 0) return StarRouteEmpty(*G0, result);
  // One impurity, Sigma's poles and Sigma->N + 1 poles for each of the G0->N - 1 bath levels add
  // up to this product: G0 with 3 sites and Sigma with 2 poles give 1 + 2 + 2 * 3 = 9. The product
  // is formed in 64 bits so that the limit can be tested.
  const uint64_t N = uint64_t(G0->N) * (uint64_t(Sigma->N) + 1);
  result->N = N > 0xffffffffull ? 0 : uint32_t(N);
  if (N > 0xffffffffull || InitAndersonMatrix(result) != 0) {
    Say("InitAndersonMatrix failed in ResponseFunctionAddSelfEnergyAndLPAnd");
    return 1;
  }
  SetGreensName(result->name, "GBath");
  AndersonMatrixType X;
  if (!StarRouteDressingStar(*Sigma, &X, "ResponseFunctionAddSelfEnergyAndLPAnd")) return 1;
  const uint32_t per = Sigma->N + 1;
  // Sigma acts on the impurity too, so its poles are bath levels in their own right, in the first
  // slots after the impurity.
  for (uint32_t j = 0; j < Sigma->N; ++j) {
    result->a[j + 2] = Sigma->a[j];
    result->b[j + 1] = StarRouteRoot(Sigma->b[j]);
  }
  for (uint32_t k = 1; k < G0->N; ++k) {
    ListOfPoles P;
    if (!StarRouteDress(*G0, *Sigma, k, &X, &P, "ResponseFunctionAddSelfEnergyAndLPAnd")) return 1;
    // Each level owns a fixed range of slots behind those of Sigma. With per = 3 and k = 1 these
    // are a[4..6] and b[3..5], directly after Sigma's a[2..3] and b[1..2].
    const size_t base = size_t(k) * per;
    for (uint32_t i = 0; i < per; ++i) {
      // If the expansion gives fewer poles than slots, the rest become levels at 0 with zero
      // coupling, which add nothing to G.
      result->a[base + 1 + i] = i < P.N ? P.a[i] : 0.0;
      result->b[base + i] = i < P.N ? StarRouteRoot(P.b[i]) : 0.0;
    }
  }
  StarRouteImpurity(*G0, *Sigma, result);
  // Sorting waits until all slots are filled, since the loop above addresses them by position.
  StarRouteSortBath(result);
  return 0;
}

int ResponseFunctionAddSelfEnergyOnGridAndLPAnd(const AndersonMatrixType* G0, const ListOfPoles* Sigma,
                                                AndersonMatrixType* result, double /*epsilon*/,
                                                const CompactVectorType* grid) {
  if (G0->N == 0) return StarRouteEmpty(*G0, result);
  const unsigned n = grid->N;
  if (n == 0) {
    Say("Zero gridpoints in ResponseFunctionAddSelfEnergyOnGridAndLPAnd. That does not make sence.");
    return 1;
  }
  const double* g = grid->data.data();
  // Q gathers weight on the grid energies from Sigma and from each dressed level; its size does
  // not depend on the number of bath levels of G0.
  ListOfPoles Q;
  Q.N = n;
  if (InitListOfPoles(&Q) != 0) return 1;
  std::copy(g, g + n, Q.a.begin());
  // The placement needs its poles in ascending energy.
  ListOfPoles ordered;
  // Sigma belongs to the caller and may be unsorted, so a copy is ordered. The dressing star below
  // can take the unsorted list, as the order of bath levels does not change a star.
  if (ListOfPolesCopy(&ordered, *Sigma) != 0) return 1;
  OrderListOfPoles(&ordered);
  AddToListOfPolesOnGridOrdered(&Q, &ordered, g[0], g[n - 1]);
  AndersonMatrixType X;
  if (!StarRouteDressingStar(*Sigma, &X, "ResponseFunctionAddSelfEnergyOnGridAndLPAnd")) return 1;
  for (uint32_t k = 1; k < G0->N; ++k) {
    ListOfPoles P;
    if (!StarRouteDress(*G0, *Sigma, k, &X, &P, "ResponseFunctionAddSelfEnergyOnGridAndLPAnd")) return 1;
    AddToListOfPolesOnGridOrdered(&Q, &P, g[0], g[n - 1]);
  }
  // One bath level per grid point plus the impurity, including points that received no weight.
  result->N = n + 1;
  if (InitAndersonMatrix(result) != 0) {
    Say("InitAndersonMatrix of the result failed in ResponseFunctionAddSelfEnergyOnGridAndLPAnd");
    return 1;
  }
  for (unsigned i = 0; i < n; ++i) {
    result->a[i + 2] = Q.a[i];
    // The root is taken after all weights are summed, because squared couplings add and couplings
    // do not: 0.09 and 0.16 on one point give 0.5, whereas adding the roots would give 0.7.
    result->b[i + 1] = StarRouteRoot(Q.b[i]);
  }
  StarRouteImpurity(*G0, *Sigma, result);
  SetGreensName(result->name, "G");
  StarRouteSortBath(result);
  return 0;
}

int ResponseFunctionAddSelfEnergyBlockAndLPAnd(const BlockAndersonMatrixType* G0, const BlockListOfPoles* Sigma,
                                               BlockAndersonMatrixType* result, double epsilon) {
  if (G0->N == 0) return CopyBlockAndersonMatrix(*G0, result);
  StarRouteBlockWork w;
  if (!StarRouteBlockPrepare(*G0, *Sigma, &w)) return 1;
  const uint32_t B = G0->BlockSize;
  // An upper bound for the storage. A matrix of B * (Sigma->N + 1) rows has at most that many
  // poles per bath block; with B = 2, three poles in Sigma and three sites in G0 it is 3 + 2 * 2 *
  // 4 + 1 = 20. Merging can leave the final N below it.
  const uint64_t sites = uint64_t(Sigma->N) + uint64_t(G0->N - 1) * B * (uint64_t(Sigma->N) + 1) + 1;
  if (!StarRouteBlockStart(*G0, w, sites, result)) return 1;
  for (uint32_t i = 0; i < Sigma->N; ++i)
    if (!StarRouteAppend(result, Sigma->Energy(i), StarRouteWeight(*Sigma, i))) return 1;
  for (uint32_t k = 1; k < G0->N; ++k) {
    BlockListOfPoles P;
    if (!StarRouteBlockDress(*G0, k, &w, epsilon, true, &P)) return 1;
    // The second condition keeps StarRouteAppend inside the storage sized above.
    for (uint32_t i = 0; i < P.N && result->N < sites; ++i)
      if (!StarRouteAppend(result, P.Energy(i), StarRouteWeight(P, i))) return 1;
  }
  return 0;
}

int ResponseFunctionAddSelfEnergyOnGridBlockAndLPAnd(const BlockAndersonMatrixType* G0,
                                                     const BlockListOfPoles* Sigma, BlockAndersonMatrixType* result,
                                                     double /*epsilon*/, const CompactVectorType* grid) {
  if (G0->N == 0) return CopyBlockAndersonMatrix(*G0, result);
  const unsigned n = grid->N;
  if (n == 0) {
    Say("Zero gridpoints in ResponseFunctionAddSelfEnergyOnGridBlockAndLPAnd. That does not make sence.");
    return 1;
  }
  StarRouteBlockWork w;
  if (!StarRouteBlockPrepare(*G0, *Sigma, &w)) return 1;
  BlockListOfPoles Q;
  Q.N = n;
  Q.BlockSize = G0->BlockSize;
  // Q follows M, which is already complex when G0 is, so both Sigma's weights and the dressed ones
  // fit on it.
  Q.QComplex = w.M.QComplex ? 1 : 0;
  if (InitBlockListOfPoles(&Q) != 0) return 1;
  for (unsigned j = 0; j < n; ++j) {
    // The first element of a record is its energy; a complex record holds it with a zero imaginary
    // part.
    if (Q.QComplex)
      *Q.ComplexRecord(j) = {grid->data[j], 0.0};
    else
      *Q.RealRecord(j) = grid->data[j];
  }
  // Every pairing of element kinds is added (a real list onto a complex mesh into the real parts).
  if (AddBlockListOfPolesOnMeshOfA(&Q, Sigma) != 0) return 1;
  for (uint32_t k = 1; k < G0->N; ++k) {
    BlockListOfPoles P;
    // No merging and thus no epsilon here: poles that nearly coincide are summed by the mesh
    // placement below.
    if (!StarRouteBlockDress(*G0, k, &w, 0.0, false, &P)) return 1;
    if (AddBlockListOfPolesOnMeshOfA(&Q, &P) != 0) return 1;
  }
  // The impurity plus one level per mesh point, an exact count here because each point is appended
  // below, whatever its weight.
  if (!StarRouteBlockStart(*G0, w, uint64_t(n) + 1, result)) return 1;
  if (Q.QComplex && !result->QComplex && RealBlockAndersonMatrixToComplex(result) != 0) return 1;
  for (unsigned j = 0; j < n; ++j)
    if (!StarRouteAppend(result, Q.Energy(j), StarRouteWeight(Q, j))) return 1;
  return 0;
}

int ResponseFunctionAddSelfEnergyViaAndLP(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                          ResponsefunctionType* result, double epsilon,
                                          const CompactVectorType* grid) {
  if (G0->QBlock != Sigma->QBlock) {
    Say("Error in ResponseFunctionAddSelfEnergyViaAndLP\n G0 and Sigma must either be both of Block type, or both of "
        "single value type");
    return 1;
  }
  if (grid != nullptr && grid->QComplex) {
    Say("Error in ResponseFunctionAddSelfEnergyViaAndLP: the energy grid is complex");
    return 1;
  }
  // These own the converted records, if any. star and list point either at them or at the caller's
  // arguments, so they must live until the body has returned.
  ResponsefunctionType t0, ts;
  const ResponsefunctionType* star = G0;
  const ResponsefunctionType* list = Sigma;
  if (ResponseKind(G0->type) != 'A') {
    if (ConvertResponsefunction(G0, &t0, 'A', 0.0, 0.0) != 0) {
      std::printf("Error in ResponseFunctionAddSelfEnergyViaAndLP unrecognized type to convert to: %c\n", G0->type);
      std::fflush(stdout);
      return 1;
    }
    star = &t0;
  }
  if (ResponseKind(Sigma->type) != 'L') {
    if (ConvertResponsefunction(Sigma, &ts, 'L', 0.0, 0.0) != 0) {
      std::printf("Error in ResponseFunctionAddSelfEnergyViaAndLP unrecognized type to convert to: %c\n", Sigma->type);
      std::fflush(stdout);
      return 1;
    }
    list = &ts;
  }
  // A null grid and an empty grid both select the form without a grid, so the grid bodies are not
  // entered with zero points from here.
  const bool onGrid = grid != nullptr && grid->N > 0;
  // The result is built in a local handle and moved out at the end, so a failure leaves the
  // caller's result untouched.
  ResponsefunctionType out;
  if (G0->QBlock) {
    const auto* a = star->Record<BlockAndersonMatrixType>();
    const auto* s = list->Record<BlockListOfPoles>();
    // The block bodies take G0's block size for both records, so a mismatch has to stop here.
    if (a == nullptr || s == nullptr || a->BlockSize != s->BlockSize || a->BlockSize == 0) {
      Say("Error in ResponseFunctionAddSelfEnergyViaAndLP\n G0 and Sigma do not have the same BlockSize");
      return 1;
    }
    auto* r = ResponsefunctionHold<BlockAndersonMatrixType>(&out, 'a');
    const int status = onGrid ? ResponseFunctionAddSelfEnergyOnGridBlockAndLPAnd(a, s, r, epsilon, grid)
                              : ResponseFunctionAddSelfEnergyBlockAndLPAnd(a, s, r, epsilon);
    if (status != 0) {
      Say(onGrid ? "Error in ResponseFunctionAddSelfEnergyViaAndLP\n function "
                   "ResponseFunctionAddSelfEnergyOnGridBlockAndLPAnd failed"
                 : "Error in ResponseFunctionAddSelfEnergyViaAndLP\n function ResponseFunctionAddSelfEnergyBlockAndLPAnd "
                   "failed");
      return 1;
    }
  } else {
    const auto* a = star->Record<AndersonMatrixType>();
    const auto* s = list->Record<ListOfPoles>();
    if (a == nullptr || s == nullptr) return 1;
    auto* r = ResponsefunctionHold<AndersonMatrixType>(&out, 'a');
    const int status = onGrid ? ResponseFunctionAddSelfEnergyOnGridAndLPAnd(a, s, r, epsilon, grid)
                              : ResponseFunctionAddSelfEnergyAndLPAnd(a, s, r, epsilon);
    if (status != 0) {
      Say(onGrid ? "Error in ResponseFunctionAddSelfEnergyViaAndLP\n function ResponseFunctionAddSelfEnergyOnGridAndLPAnd "
                   "failed"
                 : "Error in ResponseFunctionAddSelfEnergyViaAndLP\n function ResponseFunctionAddSelfEnergyAndLPAnd "
                   "failed");
      return 1;
    }
  }
  *result = std::move(out);
  return 0;
}
