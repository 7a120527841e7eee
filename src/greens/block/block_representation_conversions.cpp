// Block conversions through pole lists: fixed-grid poles of a chain, the composed conversions of
// stars, chains and natural-impurity-orbital forms, and the block-size reducing conversions.
#include "greens/block/block_representation_conversions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "greens/block/block_chain_internals.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/block/block_pole_lists.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/green_records.h"

namespace blockconv {

using blockchain::Cx;
using greens::Say;

// Converts between chains, stars, natural-orbital forms and pole lists, mostly by building a pole
// list and handing it to the next conversion. The fixed-grid conversion diagonalises the chain and
// spreads its eigenvalues over equidistant poles. The reducing conversions turn the weights into
// start vectors with the rows of T folded in and block-tridiagonalise the diagonal matrix of pole
// energies from them. The star and natural-orbital reductions both build on that chain routine.
constexpr double kEps = 2.220446049250313e-16;
// Lower bound for the trace in PlaceOnFixedGrid, which keeps its mean energy from dividing by
// zero.
constexpr double kTiny = 2.2250738585072014e-307;

// These overloads let one template body serve real and complex elements.
inline double RealPart(double x) { return x; }
inline double RealPart(const Cx& z) { return z.re; }
inline double ConjOf(double x) { return x; }
inline Cx ConjOf(const Cx& z) { return {z.re, -z.im}; }

// Element 0 of a record is the energy and the weight follows from element 1, hence the + 1 at the
// callers. Only the double and Cx specialisations exist.
template <class T>
T* PoleRecord(BlockListOfPoles& L, size_t i);
template <>
double* PoleRecord<double>(BlockListOfPoles& L, size_t i) {
  return L.RealRecord(i);
}
template <>
Cx* PoleRecord<Cx>(BlockListOfPoles& L, size_t i) {
  return L.ComplexRecord(i);
}

inline void SetPoleEnergy(double* r, double e) { *r = e; }
inline void SetPoleEnergy(Cx* r, double e) { r->re = e; }

// Adds the part of eigenvector i in the first block of B components to the grid poles of its
// eigenvalue: linearly between the two neighbours on the grid, below and above it into the end
// poles at their trace-weighted mean energies.
template <class T>
void PlaceOnFixedGrid(const CompactMatrixType& V, const std::vector<double>& e, BlockListOfPoles* grid, double Emin,
                      double dE, unsigned NE) {
  // T must be the element type of both V and the grid. The eigenvectors are the rows of V, with at
  // least B components each.
  const uint32_t B = grid->BlockSize;
  const size_t bb = size_t(B) * B, D = V.Nj;
  const T* v0 = reinterpret_cast<const T*>(V.data.data());
  std::vector<T> w(bb);
  double collected[2] = {0.0, 0.0};  // trace gathered by pole 0 and by pole NE + 2
  for (size_t i = 0; i < e.size(); ++i) {
    const T* v = v0 + i * D;
    double t = 0.0;
    for (uint32_t k = 0; k < B; ++k) {
      // The weight is the outer product of the first B components, so its trace t is their squared
      // norm and not negative.
      for (uint32_t l = 0; l < B; ++l) w[size_t(k) * B + l] = v[k] * ConjOf(v[l]);
      t += RealPart(w[size_t(k) * B + k]);
    }
    // Position in steps from Emin, also for a descending grid, where dE is negative and "below"
    // means before Emin.
    const double x = (e[i] - Emin) / dE;
    if (x >= 0.0 && x < double(NE)) {
      // Pole 0 is the lower collector, so step m lies between poles m + 1 and m + 2. With Emin =
      // 0, dE = 0.5 and an eigenvalue of 0.8, x = 1.6 and m = 1: pole 2 at 0.5 gets 0.4 of w and
      // pole 3 at 1.0 gets 0.6, which keeps the mean at 0.8.
      const size_t m = size_t(x);
      const double f = x - double(m);
      T* lower = PoleRecord<T>(*grid, m + 1) + 1;
      T* upper = PoleRecord<T>(*grid, m + 2) + 1;
      for (size_t q = 0; q < bb; ++q) {
        lower[q] += (1.0 - f) * w[q];
        upper[q] += f * w[q];
      }
      continue;
    }
    // Written as a negation so that a NaN also lands in pole 0 instead of being turned into an
    // index. An eigenvalue at Emax has x = NE and goes to the upper collector.
    const bool below = !(x >= 0.0);
    T* rec = PoleRecord<T>(*grid, below ? 0 : size_t(NE) + 2);
    double& a = collected[below ? 0 : 1];
    // With no trace on either side the mean would be 0/0; adding the same small amount to both
    // gives the midpoint of the old energy and e[i].
    if (a + t < kTiny) {
      a += kTiny;
      t += kTiny;
    }
    // With nothing collected yet a is 0 and the end pole jumps to e[i]. After that the mean
    // shifts: trace 1 at -1 joined by trace 3 at -2 gives -7/4.
    SetPoleEnergy(rec, (a * RealPart(rec[0]) + t * e[i]) / (a + t));
    a += t;
    for (size_t q = 0; q < bb; ++q) rec[1 + q] += w[q];
  }
}

// The B x B block k of a chain's diagonal (diag) or coupling array as a matrix of the chain's kind.
CompactMatrixType ChainBlockMatrix(const BlockTriDiagonalMatrixType& c, bool diag, size_t k) {
  // Diagonal blocks run from 0 to N and couplings from 0 to N - 1; k must respect this, as nothing
  // is checked here.
  CompactMatrixType X;
  X.Ni = X.Nj = c.BlockSize;
  X.QComplex = c.QComplex ? 1 : 0;
  const size_t bb = size_t(c.BlockSize) * c.BlockSize;
  if (c.QComplex) {
    const Cx* src = (diag ? c.A.data() : c.B.data()) + k * bb;
    X.data.assign(reinterpret_cast<const double*>(src), reinterpret_cast<const double*>(src + bb));
  } else {
    const double* src = (diag ? c.ARe.data() : c.BRe.data()) + k * bb;
    X.data.assign(src, src + bb);
  }
  return X;
}

// Writes the B x B matrix X into the constant block of L (a complex X into a real list: real parts).
void SetConstantBlock(BlockListOfPoles* L, const CompactMatrixType& X) {
  const size_t bb = L->BlockElements();
  for (size_t e = 0; e < bb; ++e) {
    const Cx v = X.QComplex ? X.ComplexData()[e] : Cx{X.data[e], 0.0};
    if (L->QComplex)
      L->ComplexA0()[e] = v;
    else
      L->RealA0()[e] = v.re;
  }
}

// The constant block of a pole list as a B x B matrix of the list's kind.
CompactMatrixType ConstantBlockMatrix(const BlockListOfPoles& L) {
  CompactMatrixType X;
  X.Ni = X.Nj = L.BlockSize;
  X.QComplex = L.QComplex ? 1 : 0;
  const size_t bb = L.BlockElements();
  const double* src = L.QComplex ? reinterpret_cast<const double*>(L.ComplexA0()) : L.RealA0();
  X.data.assign(src, src + bb * (L.QComplex ? 2 : 1));
  return X;
}

// A chain of N levels has N + 1 diagonal blocks and N couplings, so N = 0 still needs one diagonal
// block. Only the arrays of the chain's own kind are looked at.
bool ChainArraysHold(const BlockTriDiagonalMatrixType& c) {
  const size_t bb = size_t(c.BlockSize) * c.BlockSize, nd = (size_t(c.N) + 1) * bb, nc = size_t(c.N) * bb;
  if (c.QComplex) return c.A.size() >= nd && c.B.size() >= nc;
  return c.ARe.size() >= nd && c.BRe.size() >= nc;
}

// T has one column per component of the old block and one row per component of the new one, so
// T->Ni becomes the new block size.
bool ReductionFits(const BlockListOfPoles& poles, const CompactMatrixType* T, const char* caller) {
  if (T->Nj == poles.BlockSize && T->Ni > 0 && T->data.size() >= T->ElementCount() * (T->QComplex ? 2 : 1)) return true;
  std::printf("Error in %s: T must have %u columns and at least one row, it is %u x %u\n", caller,
              unsigned(poles.BlockSize), unsigned(T->Ni), unsigned(T->Nj));
  std::fflush(stdout);
  return false;
}

}  // namespace blockconv

using blockconv::Cx;

// ---------------------------------------------------------------- fixed grid

int BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(const BlockTriDiagonalMatrixType* chain, BlockListOfPoles* out,
                                                      double Emin, double Emax, unsigned NE) {
  static const char* kName = "BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid";
  // Set to 0 for NE = 0 to avoid the division; the check below refuses both.
  const double dE = NE > 0 ? (Emax - Emin) / NE : 0.0;
  // The list needs NE + 3 poles in a 32-bit count, hence the upper limit. Emin > Emax is accepted,
  // and dE is tested on its own because the difference of two finite energies can overflow.
  if (NE == 0 || NE > std::numeric_limits<uint32_t>::max() - 3 || !std::isfinite(Emin) || !std::isfinite(Emax) ||
      !std::isfinite(dE) || dE == 0.0) {
    std::printf(
        "Error in %s: the grid needs NE > 0 steps between two different finite energies (NE = %u, Emin = "
        "%.15g, Emax = %.15g)\n",
        kName, NE, Emin, Emax);
    std::fflush(stdout);
    return 1;
  }
  if (!blockconv::ChainArraysHold(*chain)) {
    std::printf("Error in %s: the chain's arrays do not hold its %u levels\n", kName, unsigned(chain->N));
    std::fflush(stdout);
    return 1;
  }
  const uint32_t B = chain->BlockSize;
  CompactMatrixType V;
  std::vector<double> e;
  // Without levels the weights stay as initialised, and only the constant block is carried over.
  if (chain->N > 0) {
    CompactMatrixType D;
    if (BlockTriDiagonalMatrixToCompactMatrix(chain, &D)) {
      blockconv::Say(
          "BlockTriDiagonalMatrixToCompactMatrix failed in BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid");
      return 1;
    }
    e.resize(D.Ni);
    if (CompactMatrixEigensystem(&D, &V, e.data())) {
      blockconv::Say("CompactMatrixEigensystem failed in BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid");
      return 1;
    }
  }
  BlockListOfPoles grid;
  grid.N = NE + 3;
  grid.BlockSize = B;
  grid.QComplex = chain->QComplex ? 1 : 0;
  if (InitBlockListOfPoles(&grid)) {
    blockconv::Say("InitBlockListOfPoles failed in BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid");
    return 1;
  }
  // Pole p sits at Emin + (p - 1) dE. For Emin = 0, Emax = 2 and NE = 4 the seven poles run from
  // -0.5 to 2.5, the first and last being the collectors whose energies PlaceOnFixedGrid may move.
  double energy = Emin - dE;
  for (uint32_t p = 0; p < grid.N; ++p, energy += dE) {
    if (grid.QComplex)
      grid.ComplexRecord(p)->re = energy;
    else
      *grid.RealRecord(p) = energy;
  }
  if (!e.empty()) {
    // PlaceOnFixedGrid reads the eigenvectors and the grid through one element type, so the grid
    // has to follow V.
    if (V.QComplex && !grid.QComplex) MakeRealBlockListOfPolesComplex(&grid);
    if (grid.QComplex)
      blockconv::PlaceOnFixedGrid<Cx>(V, e, &grid, Emin, dE, NE);
    else
      blockconv::PlaceOnFixedGrid<double>(V, e, &grid, Emin, dE, NE);
  }
  // The chain's weights are conj(B0) w B0^T.
  if (chain->N > 0) {
    // The grid holds the weights of the bare first block so far; the coupling comes in as one
    // transform of the whole list.
    const CompactMatrixType B0 = blockconv::ChainBlockMatrix(*chain, false, 0);
    BlockListOfPoles transformed;
    if (BlockListOfPolesReduceDimcT(&grid, &transformed, &B0) == 0) grid = std::move(transformed);
  }
  // Must follow the transform, which returns a list with a zero constant block and mu 0; for the
  // same reason mu is set afterwards.
  blockconv::SetConstantBlock(&grid, blockconv::ChainBlockMatrix(*chain, true, 0));
  ChopBlockListOfPoles(&grid, blockconv::kEps);
  grid.mu = chain->mu;
  *out = std::move(grid);
  return 0;
}

int BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid(const BlockTriDiagonalMatrixType*, BlockListOfPoles*,
                                                         const double*, unsigned) {
  blockconv::Say("not yet implemented BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid");
  return 1;
}

int BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid(const BlockNaturalImpurityOrbitalMatrixType&,
                                                                    BlockListOfPoles*, const double*, unsigned) {
  blockconv::Say("Not implemented BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid");
  return 1;
}

int BlockAndersonMatrixToBlockListOfPolesVariableGrid(const BlockAndersonMatrixType&, BlockListOfPoles*, const double*,
                                                      unsigned) {
  blockconv::Say("Not implemented BlockAndersonMatrixToBlockListOfPolesVariableGrid");
  return 1;
}

// ---------------------------------------------------------------- composed conversions

int BlockAndersonMatrixToBlockTridiagonalMatrix(const BlockAndersonMatrixType* star, BlockTriDiagonalMatrixType* chain,
                                                double threshold) {
  BlockListOfPoles poles;
  if (BlockAndersonMatrixToBlockListOfPoles(star, &poles)) {
    blockconv::Say("BlockAndersonMatrixToBlockListOfPoles failed in BlockAndersonMatrixToBlockTridiagonalMatrix");
    return 1;
  }
  // The star's level count plus one bounds the number of blocks.
  return BlockListOfPolesToBlockTridiagonalMatrix(poles, chain, int(star->N) + 1, threshold);
}

// Both sides get the full count star->N + 1, since the levels need not be shared evenly between
// them.
int BlockAndersonMatrixToBlockNaturalImpurityOrbitalMatrix(const BlockAndersonMatrixType* star,
                                                           BlockNaturalImpurityOrbitalMatrixType* out, double kT) {
  BlockListOfPoles poles;
  if (BlockAndersonMatrixToBlockListOfPoles(star, &poles)) {
    blockconv::Say(
        "BlockAndersonMatrixToBlockListOfPoles failed in BlockAndersonMatrixToBlockNaturalImpurityOrbitalMatrix");
    return 1;
  }
  return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&poles, out, kT, star->N + 1, star->N + 1);
}

int BlockTriDiagonalMatrixToBlockNaturalImpurityMatrix(const BlockTriDiagonalMatrixType& chain,
                                                       BlockNaturalImpurityOrbitalMatrixType* out, double kT) {
  BlockListOfPoles poles;
  if (BlockTriDiagonalMatrixToBlockListOfPoles(&chain, &poles)) {
    blockconv::Say(
        "BlockTriDiagonalMatrixToBlockListOfPoles failed in BlockTriDiagonalMatrixToBlockNaturalImpurityMatrix");
    return 1;
  }
  return BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(&poles, out, kT, chain.N, chain.N);
}

int BlockNaturalImpurityOrbitalMatrixToBlockTridiagonalMatrix(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                              BlockTriDiagonalMatrixType* chain, double threshold) {
  BlockListOfPoles poles;
  if (BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(m, &poles)) {
    blockconv::Say(
        "BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles failed in "
        "BlockNaturalImpurityOrbitalMatrixToBlockTridiagonalMatrix");
    return 1;
  }
  // The limit comes from the pole list, because the number of levels is known only once both parts
  // of the form have been turned into poles.
  return BlockListOfPolesToBlockTridiagonalMatrix(poles, chain, int(poles.N) + 1, threshold);
}

int BlockNaturalImpurityOrbitalMatrixToBlockAndersonMatrix(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                           BlockAndersonMatrixType* star) {
  BlockListOfPoles poles;
  if (BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(m, &poles)) {
    blockconv::Say(
        "BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles failed in "
        "BlockNaturalImpurityOrbitalMatrixToBlockAndersonMatrix");
    return 1;
  }
  return BlockListOfPolesToBlockAndersonMatrix(poles, star, int(poles.N) + 1);
}

// ---------------------------------------------------------------- reduced block size

int BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(const BlockListOfPoles& poles,
                                                            BlockTriDiagonalMatrixType* chain,
                                                            const CompactMatrixType* T, int NBlocks, double threshold) {
  static const char* kName = "BlockListOfPolesToBlockTridiagonalMatrixReduceDimension";
  if (!blockconv::ReductionFits(poles, T, kName)) return 1;
  const uint32_t B = poles.BlockSize, N = poles.N;
  const size_t bb = size_t(B) * B;
  // Rows i*B .. i*B + B - 1 of S hold S_i = W_i^(1/2).
  CompactMatrixType S;
  S.Ni = N * B;
  S.Nj = B;
  S.QComplex = poles.QComplex ? 1 : 0;
  // The product is tested in 64 bits, since S.Ni above would wrap: N = B = 70000 gives 4.9e9,
  // beyond the 32-bit range. The test stands first, so a wrapped size never reaches the
  // allocation.
  if (uint64_t(N) * B > std::numeric_limits<uint32_t>::max() || InitCompactMatrix(&S)) {
    blockconv::Say("InitCompactMatrix failed in BlockListOfPolesToBlockTridiagonalMatrixReduceDimension");
    return 1;
  }
  std::vector<double> diagonal(size_t(N) * B);
  const size_t width = poles.QComplex ? 2 : 1;
  for (uint32_t i = 0; i < N; ++i) {
    // Each pole contributes B bath levels of the same energy, in the row order of S. For B = 2 and
    // energies -1 and 3 the diagonal is -1, -1, 3, 3.
    for (uint32_t b = 0; b < B; ++b) diagonal[size_t(i) * B + b] = poles.Energy(i);
    CompactMatrixType W, root;
    W.Ni = W.Nj = B;
    W.QComplex = S.QComplex;
    const double* src =
        poles.QComplex ? reinterpret_cast<const double*>(poles.ComplexRecord(i) + 1) : poles.RealRecord(i) + 1;
    W.data.assign(src, src + bb * width);
    if (WeightMatrixSqrt(&W, &root) < 0) continue;
    // The copy below moves bb * width raw doubles, so the root must have exactly the kind of S.
    if (root.QComplex && !S.QComplex) MakeCompactComplexMatrixReal(&root);
    if (!root.QComplex && S.QComplex) MakeCompactRealMatrixComplex(&root);
    std::memcpy(S.data.data() + size_t(i) * bb * width, root.data.data(), bb * width * sizeof(double));
  }
  // Start vector k has the component conj(T S_i)(k, b) on bath level (i, b), so that the chain
  // evaluates to T G T^+: U = conj(T) S^T.
  CompactMatrixType Tc = *T;
  // Conjugated on a copy, because T belongs to the caller and is needed unchanged for the constant
  // block.
  CompactMatrixConjugate(&Tc);
  CompactMatrixType U;
  U.Ni = T->Ni;
  U.Nj = S.Ni;
  U.QComplex = (T->QComplex || S.QComplex) ? 1 : 0;
  if (InitCompactMatrix(&U)) {
    blockconv::Say("Could not initialize matrix in CompactMatrixMultiply");
    return 1;
  }
  // The roots are Hermitian, so S_i(b, l) = conj(S_i(l, b)) and the product gives conj(T S_i).
  // Summing conj(U(k, ib)) U(l, ib) over b then yields (T S_i S_i^+ T^+)(k, l), the reduced weight
  // of pole i.
  if (CompactMatrixAddMultiply('N', 'T', Tc, S, &U, 1.0, 0.0, 0.0, 0.0)) return 1;
  CompactMatrixType basis;
  // Built aside and moved to the caller's chain at the very end, so an early return leaves that
  // one as it was.
  BlockTriDiagonalMatrixType c;
  DiagonalMatrixBlockTridiagonalize(diagonal.data(), &U, &basis, &c, double(NBlocks), threshold);
  c.mu = poles.mu;
  // The constant block T A0 T^+.
  CompactMatrixType A0 = blockconv::ConstantBlockMatrix(poles), A0r;
  if (TransformCompactMatrixNC(A0, *T, &A0r)) return 1;
  // Without this a complex constant block would lose its imaginary parts in a real chain; the real
  // branch below therefore only meets a real A0r.
  if (A0r.QComplex && !c.QComplex && RealBlockTridiagonalMatrixToComplex(&c)) return 1;
  const size_t rr = size_t(T->Ni) * T->Ni;
  // The first rr elements of the diagonal array are block 0, which holds the constant part of G.
  for (size_t q = 0; q < rr; ++q) {
    const Cx v = A0r.QComplex ? A0r.ComplexData()[q] : Cx{A0r.data[q], 0.0};
    if (c.QComplex)
      c.A[q] = v;
    else
      c.ARe[q] = v.re;
  }
  *chain = std::move(c);
  return 0;
}

// Goes through the reduced chain, so T and NBlocks are checked and applied there; star is handed
// only to the last step.
int BlockListOfPolesToBlockAndersonMatrixReduceDimension(const BlockListOfPoles& poles, BlockAndersonMatrixType* star,
                                                         const CompactMatrixType* T, int NBlocks) {
  BlockTriDiagonalMatrixType chain;
  if (BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(poles, &chain, T, NBlocks, blockconv::kEps)) return 1;
  // The chain is chopped before it is turned into a star, at a hundred times the threshold it was
  // built with.
  BlockTridiagonalMatrixChop(&chain, 2.220446049250313e-14);
  if (BlockTriDiagonalMatrixToBlockAndersonMatrix(chain, star)) {
    blockconv::Say(
        "BlockTriDiagonalMatrixToBlockAndersonMatrix failed in BlockListOfPolesToBlockAndersonMatrixReduceDimension");
    return 1;
  }
  return 0;
}

// Transforms the constant block once, splits the poles at mu and reduces each part to its own
// chain with the same T.
int BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension(const BlockListOfPoles* poles,
                                                                       BlockNaturalImpurityOrbitalMatrixType* out,
                                                                       const CompactMatrixType* T, double kT,
                                                                       unsigned nVal, unsigned nCon) {
  static const char* kName = "BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension";
  if (!blockconv::ReductionFits(*poles, T, kName)) return 1;
  BlockNaturalImpurityOrbitalMatrixType form;
  form.BlockSize = T->Ni;
  // The chains are complex when the list or T is, and the form with them.
  form.QComplex = (poles->QComplex || T->QComplex) ? 1 : 0;
  form.mu = poles->mu;
  form.epsilon = 0.0;
  SetGreensName(form.name, poles->name);
  if (TransformCompactMatrixNC(blockconv::ConstantBlockMatrix(*poles), *T, &form.A0)) return 1;
  // The blocks of one form share one kind, so a real constant block is widened when the form is
  // complex.
  if (form.QComplex && !form.A0.QComplex && MakeCompactRealMatrixComplex(&form.A0)) return 1;
  BlockListOfPoles valence, conduction;
  // The split acts on the unreduced list, so both parts still have the block size that T expects.
  if (SplitBlockListOfPolesAtChemicalPotential(*poles, kT, &valence, &conduction)) return 1;
  constexpr double kThreshold = 2.220446049250313e-13;
  // From here on a failure is only recorded: the remaining steps still run and the form is still
  // moved to out, so the caller must look at the status before using it. The earlier returns leave
  // out untouched.
  int status = 0;
  // The block count includes block 0, hence nCon + 1 for nCon levels, and likewise for the valence
  // chain.
  if (BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(conduction, &form.con, T, int(nCon) + 1, kThreshold))
    status = 1;
  if (BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(valence, &form.val, T, int(nVal) + 1, kThreshold))
    status = 1;
  if (form.QComplex) {
    if (RealBlockTridiagonalMatrixToComplex(&form.con)) status = 1;
    if (RealBlockTridiagonalMatrixToComplex(&form.val)) status = 1;
  }
  // Takes the whole form, so both chains must be in place and in the form's kind before this call.
  if (SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(&form)) status = 1;
  *out = std::move(form);
  return status;
}
