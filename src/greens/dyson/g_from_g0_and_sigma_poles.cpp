// G from G0 and Sigma in pole form: every pole of G0 is the impurity of a small star whose bath
// is Sigma's poles; the star's eigenpairs are the poles of G that the pole turns into.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// A weight used as a squared coupling; negative weights count as 0 (the script function warns).
inline double PoleRouteRoot(double w) { return std::sqrt(std::max(w, 0.0)); }

// The per-pole star: impurity (set per pole) and Sigma's poles as its bath.
bool PoleRouteStar(const ListOfPoles& Sigma, AndersonMatrixType* X) {
  // The star has one site for the impurity plus one per pole of Sigma. With two poles in Sigma, N
  // is 3: the impurity level sits in a[1], the bath levels in a[2] and a[3], their couplings in
  // b[1] and b[2].
  X->N = Sigma.N + 1;
  if (InitAndersonMatrix(X) != 0) {
    Say("InitAndersonMatrix failed in GBathAndListAndRepresentation");
    return false;
  }
  // These entries are placeholders or constants: a[1] and b[0] are overwritten for each pole of G0
  // by PoleRouteDress, while a[0] stays 0.
  X->a[0] = X->a[1] = X->b[0] = 0.0;
  for (uint32_t k = 0; k < Sigma.N; ++k) {
    X->a[k + 2] = Sigma.a[k];
    X->b[k + 1] = PoleRouteRoot(Sigma.b[k]);
  }
  return true;
}

// The poles that pole i of G0 turns into (ascending energies, constant 0).
bool PoleRouteDress(const ListOfPoles& G0, const ListOfPoles& Sigma, uint32_t i, AndersonMatrixType* X,
                    ListOfPoles* P) {
  // Only b[0] and a[1] depend on the pole of G0, so one star serves all poles in turn. With a G0
  // pole at 0 of weight 1, and Sigma with constant 0 and a single pole at 0 of weight 1, the
  // impurity couples with strength 1 to a level at 0, which gives poles at -1 and +1 of weight 1/2
  // each.
  X->b[0] = PoleRouteRoot(G0.b[i]);
  X->a[1] = Sigma.A0 + G0.a[i];
  if (AndersonMatrixToListOfPoles(*X, P) != 0) {
    Say("AndersonMatrixToListOfPoles failed in GListListListRepresentation");
    return false;
  }
  // The constant of G is taken from G0 once by the callers, so a single star must not contribute
  // one of its own.
  P->A0 = 0.0;
  return true;
}

int PoleRouteCopy(const ListOfPoles& G0, ListOfPoles* G) { return ListOfPolesCopy(G, G0); }

// Equal sizes are not enough: two lists that both have block size 0 are refused as well.
bool PoleRouteSameBlocks(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma, const char* who) {
  if (G0->BlockSize == Sigma->BlockSize && G0->BlockSize > 0) return true;
  std::printf("Error in %s: G0 and Sigma have block sizes %u and %u\n", who, unsigned(G0->BlockSize),
              unsigned(Sigma->BlockSize));
  std::fflush(stdout);
  return false;
}

// The constant block of a list as a matrix (complex when asked).
CompactMatrixType PoleRouteA0(const BlockListOfPoles& L, bool complex) {
  // The constant block lies directly behind the N records, so its place depends on the current N.
  // Offsets count elements and are doubled for complex lists, which store two doubles per element.
  return gsigma::GetBlock(L.Poles.data() + L.RecordLength() * L.N * (L.QComplex ? 2 : 1), 0, L.BlockSize,
                         L.QComplex != 0, complex);
}

// The weight block of pole i as a matrix of the list's kind.
CompactMatrixType PoleRouteWeight(const BlockListOfPoles& L, size_t i) {
  // Element 0 of a record is the energy and the weight block starts at element 1. The result is a
  // copy, so callers may hand it to routines that take a non-const matrix.
  const size_t w = L.QComplex ? 2 : 1;
  return gsigma::GetBlock(L.Poles.data() + (i * L.RecordLength() + 1) * w, 0, L.BlockSize, L.QComplex != 0, false);
}

// Overwrites the impurity of S for pole i of G0: A[1] = Sigma's constant + E_i, B[0] = conj(sqrt W_i).
bool PoleRouteSetImpurity(const BlockListOfPoles& G0, const BlockListOfPoles& Sigma, size_t i,
                          BlockAndersonMatrixType* S) {
  const uint32_t B = S->BlockSize;
  const bool c = S->QComplex != 0;
  // The root is taken of a fresh copy of the weight. S must already be complex if G0 is, because
  // SetBlock would otherwise keep only the real parts of the root; PoleRouteSigmaStar sees to
  // that.
  CompactMatrixType W = PoleRouteWeight(G0, i), R;
  if (CompactMatrixSqrt(&W, &R) < 0) {
    Say("CompactMatrixSqrt failed in GListListListRepresentation");
    return false;
  }
  if (R.QComplex) CompactMatrixConjugate(&R);
  gsigma::SetBlock(S->B.data(), 0, B, c, R);
  // The block is rebuilt from Sigma's constant for every pole, so the energy of the previous pole
  // does not accumulate in A[1]. It is fetched in the kind of S, which fixes the stride used
  // below.
  CompactMatrixType A1 = PoleRouteA0(Sigma, c);
  const double E = G0.Energy(i);
  // The energy goes onto the real part of each diagonal element. For B = 2 and a complex star, d =
  // 1 is element 3, which is double 6 of the array.
  for (uint32_t d = 0; d < B; ++d) A1.data[(size_t(d) * B + d) * (c ? 2 : 1)] += E;
  gsigma::SetBlock(S->A.data(), 1, B, c, A1);
  return true;
}

// Copies G0's constant block into G (promoted when G is complex).
void PoleRouteSetConstant(const BlockListOfPoles& G0, BlockListOfPoles* G) {
  // The target position is computed from G->N, so this must run after G->N has its final value. It
  // overwrites whatever the block held before.
  const CompactMatrixType A0 = PoleRouteA0(G0, G->QComplex != 0);
  const size_t w = G->QComplex ? 2 : 1;
  gsigma::SetBlock(G->Poles.data() + G->RecordLength() * G->N * w, 0, G->BlockSize, G->QComplex != 0, A0);
}

// The Sigma star for a G of the given kind.
bool PoleRouteSigmaStar(const BlockListOfPoles& Sigma, bool complex, BlockAndersonMatrixType* S) {
  // The star comes out in Sigma's kind. It has to be promoted when only G0 is complex, since the
  // impurity blocks written later may then have imaginary parts.
  if (BlockAndersonMatrixFromListOfPolesAsSelfEnergy(&Sigma, S) != 0) return false;
  if (complex && !S->QComplex && RealBlockAndersonMatrixToComplex(S) != 0) {
    Say("RealBlockAndersonMatrixToComplex failed in GListListListRepresentation");
    return false;
  }
  return true;
}

// The list of poles a handle stands for: its own list, or a converted temporary.
const void* PoleRouteList(const ResponsefunctionType* H, ResponsefunctionType* temporary, const char* who) {
  // The returned pointer belongs either to H or to the temporary, so the caller must keep both
  // alive as long as it uses the list.
  if (ResponseKind(H->type) == 'L') return H->M;
  if (ConvertResponsefunction(H, temporary, 'L', 0.0, 0.0) != 0) {
    std::printf("ConvertResponsefunction to a list of poles failed in %s\n", who);
    std::fflush(stdout);
    return nullptr;
  }
  return temporary->M;
}

// Shared body of both public entry points; a null grid selects the exact poles, any other grid the
// placement on its points. Both inputs are brought to pole lists first, and the block or scalar
// routine is then chosen from QBlock.
int PoleRouteEntry(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma, const CompactVectorType* grid,
                   ResponsefunctionType* result) {
  const char* who = grid ? "CalculateGfromG0andSigmaOnGrid" : "CalculateGfromG0andSigma";
  if (G0->QBlock != Sigma->QBlock) {
    std::printf("Error in %s: G0 and Sigma must either be both of Block type, or both of single value type\n", who);
    std::fflush(stdout);
    return 1;
  }
  // The grid values are passed on as one double per point, which does not fit a complex vector
  // with its two doubles per element.
  if (grid != nullptr && grid->QComplex) {
    std::printf("Error in %s: the energy grid is complex\n", who);
    std::fflush(stdout);
    return 1;
  }
  // These hold converted lists that g0 and s may point into, so they have to live until the
  // calculation is done.
  ResponsefunctionType t0, ts;
  const void* g0 = PoleRouteList(G0, &t0, who);
  // Sigma is converted only if G0 succeeded; a null s therefore covers a failure of either one.
  const void* s = g0 ? PoleRouteList(Sigma, &ts, who) : nullptr;
  if (s == nullptr) return 1;
  // G is built in a local handle and moved into the result at the very end, so a failed
  // calculation leaves the caller's result as it was.
  ResponsefunctionType out;
  int status;
  const double* values = grid ? grid->data.data() : nullptr;
  const unsigned n = grid ? grid->N : 0;
  if (G0->QBlock) {
    const auto* a = static_cast<const BlockListOfPoles*>(g0);
    const auto* b = static_cast<const BlockListOfPoles*>(s);
    if (!PoleRouteSameBlocks(a, b, who)) return 1;
    BlockListOfPoles* G = ResponsefunctionHold<BlockListOfPoles>(&out, 'l');
    status = grid ? BlockGListListListRepresentationOnGrid(a, b, values, n, G) : BlockGListListListRepresentation(a, b, G);
  } else {
    const auto* a = static_cast<const ListOfPoles*>(g0);
    const auto* b = static_cast<const ListOfPoles*>(s);
    ListOfPoles* G = ResponsefunctionHold<ListOfPoles>(&out, 'l');
    status = grid ? GListListListRepresentationOnGrid(a, b, values, n, G) : GListListListRepresentation(a, b, G);
  }
  if (status != 0) return 1;
  *result = std::move(out);
  return 0;
}

}  // namespace

// Gives the full set of poles, whose number grows with the product of the pole counts of G0 and
// Sigma.
int CalculateGfromG0andSigma(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                             ResponsefunctionType* result, double /*epsilon*/) {
  return PoleRouteEntry(G0, Sigma, nullptr, result);
}

// Gives a list with one pole per grid point, so its length does not depend on the inputs unless G0
// has no poles, in which case G0 is copied.
int CalculateGfromG0andSigmaOnGrid(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                   const CompactVectorType* grid, ResponsefunctionType* result, double /*epsilon*/) {
  return PoleRouteEntry(G0, Sigma, grid, result);
}

// Scalar route without a grid: each pole of G0 is dressed by itself and fills its own run of slots
// in G. G must be a different object from G0 and Sigma, as its size is overwritten while they are
// still being read.
int GListListListRepresentation(const ListOfPoles* G0, const ListOfPoles* Sigma, ListOfPoles* G) {
  if (G0->N == 0) return PoleRouteCopy(*G0, G);
  if (Sigma->N == 0) {
    // A constant self-energy moves every pole by itself.
    if (PoleRouteCopy(*G0, G) != 0) return 1;
    // Only the energies shift, so a pole at 1.5 with a Sigma constant of 0.5 moves to 2. Weights,
    // constant and mu stay those copied from G0.
    for (uint32_t k = 0; k < G->N; ++k) G->a[k] += Sigma->A0;
    return 0;
  }
  const uint32_t per = Sigma->N + 1;
  // The product is formed in 64 bits because the pole count must fit the 32-bit N; a wrapped count
  // would allocate too little for the loops below.
  if (uint64_t(per) * G0->N > 0xffffffffull) {
    Say("InitListOfPoles failed in GListListListRepresentation");
    return 1;
  }
  G->N = per * G0->N;
  if (InitListOfPoles(G) != 0) {
    Say("InitListOfPoles failed in GListListListRepresentation");
    return 1;
  }
  SetGreensName(G->name, "G");
  AndersonMatrixType X;
  if (!PoleRouteStar(*Sigma, &X)) return 1;
  for (uint32_t i = 0; i < G0->N; ++i) {
    ListOfPoles P;
    if (!PoleRouteDress(*G0, *Sigma, i, &X, &P)) return 1;
    // With 4 poles in G0 and 2 in Sigma, per is 3 and G has 12 slots; pole i = 2 fills slots 6 to
    // 8.
    const size_t base = size_t(i) * per;
    // A star may return fewer than per poles; the remaining slots get energy 0 and weight 0, so
    // they are defined and add nothing to G.
    for (uint32_t k = 0; k < per; ++k) {
      G->a[base + k] = k < P.N ? P.a[k] : 0.0;
      G->b[base + k] = k < P.N ? P.b[k] : 0.0;
    }
  }
  // Energies ascend only within the run of one star, and the runs of different stars can overlap,
  // so the whole list is sorted afterwards.
  OrderListOfPoles(G);
  // Sigma's constant has already entered through the impurity level; the constant of G is that of
  // G0 alone.
  G->A0 = G0->A0;
  G->mu = G0->mu;
  return 0;
}

int GListListListRepresentationOnGrid(const ListOfPoles* G0, const ListOfPoles* Sigma, const double* grid,
                                      unsigned n, ListOfPoles* G) {
  if (G0->N == 0) return PoleRouteCopy(*G0, G);
  if (n == 0) {
    Say("Zero gridpoints in GListListListRepresentationOnGrid. That does not make sence.");
    return 1;
  }
  G->N = n;
  if (InitListOfPoles(G) != 0) {
    Say("InitListOfPoles failed in GListListListRepresentationOnGrid");
    return 1;
  }
  SetGreensName(G->name, "G");
  G->A0 = G0->A0;
  G->mu = G0->mu;
  // The weights start at 0 because every star adds its share to them.
  for (unsigned j = 0; j < n; ++j) {
    G->a[j] = grid[j];
    G->b[j] = 0.0;
  }
  // A Sigma without poles needs no shortcut here: the star is then the impurity alone, and its
  // shifted pole still has to be placed on the grid.
  AndersonMatrixType X;
  if (!PoleRouteStar(*Sigma, &X)) return 1;
  for (uint32_t i = 0; i < G0->N; ++i) {
    ListOfPoles P;
    if (!PoleRouteDress(*G0, *Sigma, i, &X, &P)) return 1;
    // The first and last grid values are passed as the ends of the range, so the grid is expected
    // to be in ascending order.
    AddToListOfPolesOnGridOrdered(G, &P, grid[0], grid[n - 1]);
  }
  // The placement adds P's constants (all 0); G keeps G0's constant.
  G->A0 = G0->A0;
  return 0;
}

// Builds the bath once from Sigma: its constant in A[1], its poles from A[2] on, and the roots of
// their weights from B[1] on. B[0] is not set here; PoleRouteSetImpurity fills it and rewrites
// A[1] for each pole of G0.
int BlockAndersonMatrixFromListOfPolesAsSelfEnergy(const BlockListOfPoles* Sigma, BlockAndersonMatrixType* S) {
  *S = BlockAndersonMatrixType{};
  S->N = Sigma->N + 1;
  S->BlockSize = Sigma->BlockSize;
  S->QComplex = Sigma->QComplex ? 1 : 0;
  if (InitBlockAndersonMatrix(S) != 0) {
    Say("InitBlockAndersonMatrix failed in BlockAndersonMatrixFromListOfPolesAsSelfEnergy");
    return 1;
  }
  const uint32_t B = S->BlockSize;
  const bool c = S->QComplex != 0;
  S->mu = Sigma->mu;
  gsigma::SetBlock(S->A.data(), 1, B, c, PoleRouteA0(*Sigma, false));
  for (uint32_t k = 0; k < Sigma->N; ++k) {
    // A pole has one energy for all orbitals, hence a multiple of the identity; the matrix
    // structure sits in the coupling, the root of the weight block.
    gsigma::SetDiagonalBlock(S->A.data(), k + 2, B, c, Sigma->Energy(k));
    CompactMatrixType W = PoleRouteWeight(*Sigma, k), R;
    if (CompactMatrixSqrt(&W, &R) < 0) {
      Say("CompactMatrixSqrt failed in BlockAndersonMatrixFromListOfPolesAsSelfEnergy");
      return 1;
    }
    gsigma::SetBlock(S->B.data(), k + 1, B, c, R);
  }
  return 0;
}

// Block route without a grid: the poles of each star are appended to G, which is allocated for the
// largest possible number and then filled up. G must be distinct from both inputs because it is
// reset before they are read.
int BlockGListListListRepresentation(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma, BlockListOfPoles* G) {
  if (G0->N == 0) return CopyBlockListOfPoles(*G0, G);
  if (!PoleRouteSameBlocks(G0, Sigma, "BlockGListListListRepresentation")) return 1;
  const uint32_t B = G0->BlockSize;
  // Each star has (Sigma->N + 1) * B eigenvalues and there is one star per pole of G0. For 2 poles
  // in Sigma, 4 in G0 and B = 2 that is 3 * 4 * 2 = 24 records.
  const uint64_t capacity = (uint64_t(Sigma->N) + 1) * G0->N * B;
  *G = BlockListOfPoles{};
  G->BlockSize = B;
  G->QComplex = (G0->QComplex || Sigma->QComplex) ? 1 : 0;
  // A count beyond 32 bits is capped here instead of wrapping, and the next test refuses it before
  // anything is allocated.
  G->N = capacity > 0xffffffffull ? 0xffffffffu : uint32_t(capacity);
  if (capacity > 0xffffffffull || InitBlockListOfPoles(G) != 0) {
    Say("InitBlockListOfPoles failed in GListListListRepresentation");
    return 1;
  }
  SetGreensName(G->name, "G");
  // From here on N counts the records filled so far, while the storage keeps room for the full
  // capacity.
  G->N = 0;
  BlockAndersonMatrixType S;
  if (!PoleRouteSigmaStar(*Sigma, G->QComplex != 0, &S)) return 1;
  const size_t w = G->QComplex ? 2 : 1, rec = G->RecordLength();
  for (uint32_t i = 0; i < G0->N; ++i) {
    // Only the impurity blocks are renewed per pole, so the loop relies on the conversion below
    // leaving the bath blocks of S unchanged.
    if (!PoleRouteSetImpurity(*G0, *Sigma, i, &S)) return 1;
    BlockListOfPoles P;
    if (BlockAndersonMatrixToBlockListOfPoles(&S, &P) != 0) {
      Say("BlockAndersonMatrixToBlockListOfPoles failed in GListListListRepresentation");
      return 1;
    }
    // The records are copied as plain doubles, so P must have G's kind. A real P is promoted for a
    // complex G; a complex P for a real G is an error.
    if (P.QComplex != G->QComplex && (G->QComplex ? MakeRealBlockListOfPolesComplex(&P) : 1) != 0) {
      Say("BlockAndersonMatrixToBlockListOfPoles failed in GListListListRepresentation");
      return 1;
    }
    // Limits the copy to the room left in G, so a star with more poles than expected cannot write
    // past the allocated records.
    const uint32_t take = std::min<uint64_t>(P.N, capacity - G->N);
    std::copy(P.Poles.begin(), P.Poles.begin() + size_t(take) * rec * w, G->Poles.begin() + size_t(G->N) * rec * w);
    G->N += take;
  }
  // N is now final, so the constant lands directly behind the last filled record, which may lie
  // before the end of the storage. Sorting comes next because the stars were only appended one
  // after the other.
  PoleRouteSetConstant(*G0, G);
  OrderBlockListOfPoles(G);
  G->mu = G0->mu;
  return 0;
}

// Block route on a grid: the mesh energies are written first, and the poles of each star are then
// added to the weights of that mesh. An empty G0 is copied as it is, without the mesh.
int BlockGListListListRepresentationOnGrid(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma,
                                           const double* grid, unsigned n, BlockListOfPoles* G) {
  if (G0->N == 0) return CopyBlockListOfPoles(*G0, G);
  if (n == 0) {
    Say("Zero gridpoints in BlockGListListListRepresentationOnGrid. That does not make sence.");
    return 1;
  }
  if (!PoleRouteSameBlocks(G0, Sigma, "BlockGListListListRepresentationOnGrid")) return 1;
  *G = BlockListOfPoles{};
  G->N = n;
  G->BlockSize = G0->BlockSize;
  G->QComplex = (G0->QComplex || Sigma->QComplex) ? 1 : 0;
  if (InitBlockListOfPoles(G) != 0) {
    Say("InitBlockListOfPoles failed in GListListListRepresentation");
    return 1;
  }
  SetGreensName(G->name, "G");
  G->mu = G0->mu;
  for (unsigned j = 0; j < n; ++j) {
    if (G->QComplex)
      *G->ComplexRecord(j) = {grid[j], 0.0};
    else
      *G->RealRecord(j) = grid[j];
  }
  BlockAndersonMatrixType S;
  if (!PoleRouteSigmaStar(*Sigma, G->QComplex != 0, &S)) return 1;
  for (uint32_t i = 0; i < G0->N; ++i) {
    if (!PoleRouteSetImpurity(*G0, *Sigma, i, &S)) return 1;
    BlockListOfPoles P;
    if (BlockAndersonMatrixToBlockListOfPoles(&S, &P) != 0) {
      Say("BlockAndersonMatrixToBlockListOfPoles failed in GListListListRepresentation");
      return 1;
    }
    // AddBlockListOfPolesOnMeshOfA adds every pairing of element kinds (a real list onto a
    // complex mesh into the real parts).
    if (AddBlockListOfPolesOnMeshOfA(G, &P) != 0) {
      Say("AddBlockListOfPolesOnMeshOfA failed in BlockGListListListRepresentationOnGrid");
      return 1;
    }
  }
  // Done after all additions, so that the constant block holds G0's constant whatever the
  // additions left there.
  PoleRouteSetConstant(*G0, G);
  G->mu = G0->mu;
  return 0;
}

namespace {

// Adds f W (the list's kind) to the weight of record k of G.
void FixedGridAddWeight(BlockListOfPoles* G, size_t k, const CompactMatrixType& W, double f) {
  // The + 1 below skips the energy of the record. A real W changes only the real parts of a
  // complex G, and a complex W gives only its real parts to a real G.
  const size_t bb = G->BlockElements(), w = G->QComplex ? 2 : 1;
  double* dst = G->Poles.data() + (k * G->RecordLength() + 1) * w;
  const bool wc = W.QComplex != 0;
  for (size_t e = 0; e < bb; ++e) {
    dst[e * w] += f * (wc ? W.data[2 * e] : W.data[e]);
    if (w == 2 && wc) dst[e * w + 1] += f * W.data[2 * e + 1];
  }
}

// Sums the real parts of the diagonal; a Hermitian weight has no imaginary parts there.
double FixedGridTrace(const CompactMatrixType& W) {
  double t = 0.0;
  for (uint32_t d = 0; d < W.Ni; ++d) t += W.QComplex ? W.data[2 * (size_t(d) * W.Nj + d)] : W.data[size_t(d) * W.Nj + d];
  return t;
}

}  // namespace

// Puts the dressed poles on an even mesh of NE intervals, with one extra record at each end for
// what falls outside. Poles inside are shared between their two neighbours; the end records move
// to the mean energy of what they collect.
int BlockListOfPolesG0plusSigmaToGFixedEGrid(const BlockListOfPoles* G0, const BlockListOfPoles* Sigma,
                                             BlockListOfPoles* G, double Emin, double Emax, unsigned NE) {
  if (G0->BlockSize != Sigma->BlockSize) {
    std::printf("Trying to add a self energy of dimensions %i to a bare Green's function of dimensions %i\n",
                int(Sigma->BlockSize), int(G0->BlockSize));
    std::fflush(stdout);
    return 1;
  }
  // Written as !(Emax > Emin) so that a NaN limit is refused too. The 64-bit sum keeps NE + 3 from
  // wrapping.
  if (NE == 0 || !(Emax > Emin) || uint64_t(NE) + 3 > 0xffffffffull) {
    std::printf("Error in BlockListOfPolesG0plusSigmaToGFixedEGrid: the grid needs NE > 0 and Emax > Emin (NE = %u, "
                "Emin = %g, Emax = %g)\n",
                NE, Emin, Emax);
    std::fflush(stdout);
    return 1;
  }
  const double dE = (Emax - Emin) / NE;
  *G = BlockListOfPoles{};
  // NE intervals need NE + 1 points, and two collecting records are added. Emin = -1, Emax = 1 and
  // NE = 4 give dE = 0.5 and 7 records from -1.5 to 1.5, with the mesh proper in records 1 to 5.
  G->N = NE + 3;
  G->BlockSize = G0->BlockSize;
  G->QComplex = (G0->QComplex || Sigma->QComplex) ? 1 : 0;
  if (InitBlockListOfPoles(G) != 0) return 1;
  const bool c = G->QComplex != 0;
  double e = Emin - dE;
  for (uint32_t k = 0; k < G->N; ++k, e += dE) {
    if (c)
      *G->ComplexRecord(k) = {e, 0.0};
    else
      *G->RealRecord(k) = e;
  }
  double collected[2] = {0.0, 0.0};  // traces gathered by the first and the last record
  auto setEnergy = [&](size_t k, double energy) {
    if (c)
      G->ComplexRecord(k)->re = energy;
    else
      *G->RealRecord(k) = energy;
  };
  BlockAndersonMatrixType S;
  // Without poles in G0 no star is needed; the result is then the bare mesh with zero weights and
  // G0's constant.
  if (G0->N > 0 && !PoleRouteSigmaStar(*Sigma, c, &S)) return 1;
  for (uint32_t i = 0; i < G0->N; ++i) {
    if (!PoleRouteSetImpurity(*G0, *Sigma, i, &S)) return 1;
    BlockListOfPoles P;
    if (BlockAndersonMatrixToBlockListOfPoles(&S, &P) != 0) {
      Say("CompactMatrixEigensystem failed in BlockListOfPolesG0plusSigmaToGFixedEGrid");
      return 1;
    }
    for (uint32_t p = 0; p < P.N; ++p) {
      const double energy = P.Energy(p);
      const CompactMatrixType W = PoleRouteWeight(P, p);
      const double x = (energy - Emin) / dE;
      // Since x < NE, k + 2 is at most NE + 1, so the shared weights stay clear of the last
      // record. Linear sharing keeps both total weight and mean energy.
      if (x >= 0.0 && x < double(NE)) {
        const size_t k = size_t(std::floor(x));
        // On the mesh from -1 to 1 with NE = 4, a pole at 0.1 has x = 2.2: 0.8 of it goes to
        // record 3 at energy 0 and 0.2 to record 4 at 0.5, whose mean is again 0.1.
        const double f = x - double(k);
        FixedGridAddWeight(G, k + 1, W, 1.0 - f);
        FixedGridAddWeight(G, k + 2, W, f);
        continue;
      }
      // Below Emin (or NaN) into the first record, at or above Emax into the last, each at the
      // trace-weighted mean energy of what it collects.
      const bool low = !(x >= double(NE));
      const size_t k = low ? 0 : G->N - 1;
      double& T = collected[low ? 0 : 1];
      double t = FixedGridTrace(W);
      // Keeps the division below from becoming 0/0 when neither the record nor the new pole
      // carries weight; equal tiny weights then give the plain average of the two energies.
      if (T + t < 2.2250738585072014e-307) {
        T += 2.2250738585072014e-307;
        t += 2.2250738585072014e-307;
      }
      // T must still be the trace before this pole. If the record holds trace 1 at -2 and a pole
      // of trace 3 arrives at -4, it moves to (-12 - 2) / 4 = -3.5. For the first pole with
      // weight, T is 0 and the initial energy drops out.
      setEnergy(k, (t * energy + T * G->Energy(k)) / (T + t));
      T += t;
      FixedGridAddWeight(G, k, W, 1.0);
    }
  }
  PoleRouteSetConstant(*G0, G);
  G->mu = G0->mu;
  SetGreensName(G->name, "G");
  // Rounding-level numbers become 0; a complex result without imaginary parts becomes real.
  bool imaginary = false;
  const size_t count = G->ElementCount() * (c ? 2 : 1);
  for (size_t k = 0; k < count; ++k) {
    // The limit is absolute and applies to energies as well as weights, so a mesh point that
    // misses 0 by rounding becomes exactly 0. Imaginary parts are tested after this step, so
    // rounding noise does not keep the list complex.
    if (std::fabs(G->Poles[k]) < 2.220446049250313e-13) G->Poles[k] = 0.0;
    if (c && (k % 2) == 1 && G->Poles[k] != 0.0) imaginary = true;
  }
  // Callers must read QComplex from the result, as G can be real although G0 or Sigma is complex.
  if (c && !imaginary && MakeComplexBlockListOfPolesReal(G) != 0) Say("malloc failed in MakeComplexBlockListOfPolesReal");
  return 0;
}
