// Evaluation, dense forms, shift and chops of block chains, stars and pole lists.
#include <cmath>
#include <cstring>
#include <vector>

#include "greens/block/block_chain_internals.h"
#include "greens/block/block_chains.h"

using namespace blockchain;

namespace {

// Resets G and sizes it as a complex B x B matrix, so one G can be passed again for the next
// energy. The chain and star evaluators add onto its elements before writing them, so they count
// on InitCompactMatrix handing over zeros.
int InitComplexG(CompactMatrixType* G, uint32_t B) {
  *G = CompactMatrixType();
  G->Ni = G->Nj = B;
  G->QComplex = 1;
  return InitCompactMatrix(G);
}

void SetElement(CompactMatrixType* M, size_t i, size_t j, Cx v) {
  if (M->QComplex)
    M->C(i, j) = v;
  else
    M->data[i * M->Nj + j] = v.re;
}

// Writes the n_r x n_c leading part of the B x B block X at (r0, c0) of M, and its conjugate
// transpose at (c0, r0) when mirror is set.
void PutBlock(CompactMatrixType* M, const Cx* X, uint32_t B, size_t r0, size_t c0, uint32_t nr, uint32_t nc,
              bool mirror) {
  // The row stride stays B even when fewer rows or columns are taken, since X is a full block:
  // with B = 3 and nr = nc = 2 the elements read are 0, 1, 3 and 4.
  for (uint32_t a = 0; a < nr; ++a)
    for (uint32_t b = 0; b < nc; ++b) {
      SetElement(M, r0 + a, c0 + b, X[a * B + b]);
      if (mirror) SetElement(M, c0 + b, r0 + a, Conj(X[a * B + b]));
    }
}

void AddToDiagonal(Cx* M, int B, Cx z) {
  for (int i = 0; i < B; ++i) M[i * B + i] += z;
}

// A singular level (an energy on the real axis at one of its eigenvalues) leaves the value
// undefined; the evaluation goes on but reports the failure. Returns true.
bool ReportSingular(int info) {
  std::printf("zgetrf failed in CompactMatrixInverse with INFO %i\n", info);
  std::fflush(stdout);
  return true;
}

// Chops x in place; true when it was small (threshold strictly above |x|).
inline bool Chop(double& x, double eps) {
  // With the strict comparison a threshold of 0 changes nothing, and an exact 0 is not even
  // counted as small. A NaN compares false too, so it stays and counts as large.
  if (eps > std::fabs(x)) {
    x = 0.0;
    return true;
  }
  return false;
}

// Carried through several ChopValues calls on one object. While imaginaryLeft stays false, a
// complex object can be made real without losing anything.
struct ChopState {
  bool imaginaryLeft = false;
};

// Chops n elements of one kind; true when all values were small. Notes surviving imaginary parts.
bool ChopValues(double* d, size_t n, bool complex, double eps, ChopState* st) {
  // Starts true, so an empty range counts as small. The updates use &= and not &&, because a short
  // circuit would leave the elements after the first large one unchopped.
  bool zero = true;
  if (!complex) {
    for (size_t e = 0; e < n; ++e) zero &= Chop(d[e], eps);
    return zero;
  }
  for (size_t e = 0; e < n; ++e) {
    zero &= Chop(d[2 * e], eps);
    bool imSmall = Chop(d[2 * e + 1], eps);
    zero &= imSmall;
    // With a threshold of 0 or below even an exact 0 counts as left, so such a call keeps a
    // complex object complex.
    if (!imSmall || eps <= 0.0) st->imaginaryLeft = true;
  }
  return zero;
}

double* ChainAData(BlockTriDiagonalMatrixType* c) {
  return c->QComplex ? reinterpret_cast<double*>(c->A.data()) : c->ARe.data();
}
double* ChainBData(BlockTriDiagonalMatrixType* c) {
  return c->QComplex ? reinterpret_cast<double*>(c->B.data()) : c->BRe.data();
}

}  // namespace

// ---------------------------------------------------------------- evaluation

int EvaluateBlockListOfPoles(const BlockListOfPoles* P, CompactMatrixType* G, double omega, double gamma) {
  const uint32_t B = P->BlockSize;
  const size_t bb = size_t(B) * B;
  if (InitComplexG(G, B)) {
    Line("InitCompactMatrix failed in EvaluateBlockListOfPoles");
    return 1;
  }
  Cx* g = G->ComplexData();
  const double half = gamma / 2.0;
  if (P->QComplex) {
    const Cx* a0 = P->ComplexA0();
    for (size_t e = 0; e < bb; ++e) g[e] = a0[e];
    for (uint32_t i = 0; i < P->N; ++i) {
      const Cx* r = P->ComplexRecord(i);
      double x = omega - r[0].re, h = x * x + half * half;
      // L is 1 / (x + i half) with the denominator made real. For x = 3 and gamma = 8, half is 4,
      // h is 25 and L is 0.12 - 0.16i.
      Cx L{x / h, -half / h};
      // On the pole itself (real axis) an element without weight adds nothing, where 0/0 would
      // make it NaN; one with weight is infinite and reads NaN.
      if (h == 0.0) {
        for (size_t e = 0; e < bb; ++e)
          if (r[1 + e].re != 0.0 || r[1 + e].im != 0.0) g[e] += r[1 + e] * L;
        continue;
      }
      for (size_t e = 0; e < bb; ++e) g[e] += r[1 + e] * L;
    }
  } else {
    const double* a0 = P->RealA0();
    for (size_t e = 0; e < bb; ++e) g[e] = {a0[e], 0.0};
    for (uint32_t i = 0; i < P->N; ++i) {
      const double* r = P->RealRecord(i);
      double x = omega - r[0], h = x * x + half * half, lr = x / h, li = -half / h;
      if (h == 0.0) {
        for (size_t e = 0; e < bb; ++e)
          if (r[1 + e] != 0.0) g[e] += Cx{r[1 + e] * lr, r[1 + e] * li};
        continue;
      }
      for (size_t e = 0; e < bb; ++e) g[e] += Cx{r[1 + e] * lr, r[1 + e] * li};
    }
  }
  return 0;
}

int EvaluateBlockTriDiagonalMatrix(const BlockTriDiagonalMatrixType* chain, CompactMatrixType* G, double omega,
                                   double gamma) {
  const int B = int(chain->BlockSize);
  const size_t bb = size_t(B) * B;
  if (InitComplexG(G, B)) {
    Line("InitCompactMatrix failed in EvaluateBlockTriDiagonalMatrix");
    return 0;
  }
  Cx* g = G->ComplexData();
  std::vector<Cx> blk(bb), P(bb);
  std::vector<int> perm(B);
  const Cx z{omega, gamma / 2.0};
  bool singular = false;
  std::vector<Cx> copy;
  // Works from the innermost level outwards. A pass replaces g, the contribution of the levels
  // behind j, by B_(j-1) (z - A_j - g)^-1 B_(j-1)^+, with another form at j = 1. With 1 x 1
  // blocks, two levels, A = 0, B = 1 and z = 2, g runs 0, 1/2, 1 / (2 - 1/2) = 2/3.
  for (uint32_t j = uint32_t(FractionTop(*chain)); j >= 1; --j) {
    ChainA(*chain, j, blk.data());
    for (size_t e = 0; e < bb; ++e) g[e] = Neg(g[e] + blk[e]);
    AddToDiagonal(g, B, z);
    // A failed inversion is remembered in the flag while the loop goes on, so a later level that
    // succeeds cannot hide it.
    if (int info = InvertLevel(g, B, KeptAt(*chain, j), perm.data(), copy)) singular = ReportSingular(info);
    ChainB(*chain, j - 1, blk.data());
    if (j > 1) {
      // Mul writes its result while still reading its inputs, so the output may not be one of
      // them. P takes the first product, and g is overwritten in the second, where it is no longer
      // read.
      Mul(g, 'N', blk.data(), 'C', B, P.data());
      Mul(blk.data(), 'N', P.data(), 'N', B, g);
    } else {
      // The outermost coupling enters as conj(B_0) X B_0^T, not as B X B^+. The two agree for a
      // real B_0 but not in general for a complex one, so the branches cannot be merged.
      Mul(g, 'N', blk.data(), 'T', B, P.data());
      Mul(blk.data(), '*', P.data(), 'N', B, g);
    }
  }
  ChainA(*chain, 0, blk.data());
  for (size_t e = 0; e < bb; ++e) g[e] += blk[e];
  return singular ? 1 : 0;
}

int EvaluateBlockAndersonMatrix(const BlockAndersonMatrixType* star, CompactMatrixType* G, double omega,
                                double gamma) {
  const int B = int(star->BlockSize);
  const size_t bb = size_t(B) * B;
  if (InitComplexG(G, B)) {
    Line("InitCompactMatrix failed in EvaluateBlockAndersonMatrix");
    return 0;
  }
  Cx* g = G->ComplexData();
  std::vector<Cx> Y(bb), blk(bb), P(bb);
  std::vector<int> perm(B);
  const Cx z{omega, gamma / 2.0};
  bool singular = false;
  // Levels 2 to N couple straight to level 1 and not to one another, so their terms B_(k-1) (z -
  // A_k)^-1 B_(k-1)^+ are computed separately and summed in g. Level 1 has to come last because it
  // needs the full sum.
  for (uint32_t k = star->N; k >= 2; --k) {
    StarA(*star, k, blk.data());
    for (size_t e = 0; e < bb; ++e) Y[e] = Neg(blk[e]);
    AddToDiagonal(Y.data(), B, z);
    if (int info = Invert(Y.data(), B, perm.data())) singular = ReportSingular(info);
    StarB(*star, k - 1, blk.data());
    Mul(Y.data(), 'N', blk.data(), 'C', B, P.data());
    Mul(blk.data(), 'N', P.data(), 'N', B, Y.data());
    for (size_t e = 0; e < bb; ++e) g[e] += Y[e];
  }
  if (star->N > 0) {
    StarA(*star, 1, blk.data());
    for (size_t e = 0; e < bb; ++e) g[e] = Neg(g[e] + blk[e]);
    AddToDiagonal(g, B, z);
    if (int info = Invert(g, B, perm.data())) singular = ReportSingular(info);
    StarB(*star, 0, blk.data());
    Mul(g, 'N', blk.data(), 'T', B, P.data());
    Mul(blk.data(), '*', P.data(), 'N', B, g);
  }
  StarA(*star, 0, blk.data());
  for (size_t e = 0; e < bb; ++e) g[e] += blk[e];
  return singular ? 1 : 0;
}

int EvaluateBlockListOfPoles(const void* P, CompactMatrixType* G, double omega, double gamma) {
  EvaluateBlockListOfPoles(static_cast<const BlockListOfPoles*>(P), G, omega, gamma);
  return 0;
}
int EvaluateBlockTriDiagonalMatrix(const void* chain, CompactMatrixType* G, double omega, double gamma) {
  return EvaluateBlockTriDiagonalMatrix(static_cast<const BlockTriDiagonalMatrixType*>(chain), G, omega, gamma);
}
int EvaluateBlockAndersonMatrix(const void* star, CompactMatrixType* G, double omega, double gamma) {
  return EvaluateBlockAndersonMatrix(static_cast<const BlockAndersonMatrixType*>(star), G, omega, gamma);
}

// ---------------------------------------------------------------- dense forms

namespace {

int InitDense(CompactMatrixType* M, size_t D, uint32_t complex, const char* caller) {
  *M = CompactMatrixType();
  // Ni and Nj hold 32 bits, so the size is checked before it is narrowed: 70000 levels of block
  // size 70000 would give 4.9e9 and wrap to a smaller matrix.
  if (D > 0xFFFFFFFFu) {
    std::printf("InitCompactMatrix failed in %s\n", caller);
    return 1;
  }
  M->Ni = M->Nj = uint32_t(D);
  M->QComplex = complex ? 1 : 0;
  if (InitCompactMatrix(M)) {
    std::printf("InitCompactMatrix failed in %s\n", caller);
    return 1;
  }
  return 0;
}

}  // namespace

int BlockTriDiagonalMatrixToCompactMatrix(const BlockTriDiagonalMatrixType* chain, CompactMatrixType* M) {
  const uint32_t B = chain->BlockSize, N = chain->N;
  // The matrix covers levels 1 to N, with level s in block s - 1. A_0 and B_0 are not part of it:
  // they act outside the levels, as constant and prefactor.
  if (InitDense(M, size_t(N) * B, chain->QComplex, "BlockTriDiagonalMatrixToCompactMatrix")) return 1;
  SetCompactMatrixName(M, chain->name);
  M->mu = chain->mu;
  std::vector<Cx> blk(size_t(B) * B);
  for (uint32_t s = 1; s <= N; ++s) {
    ChainA(*chain, s, blk.data());
    PutBlock(M, blk.data(), B, size_t(s - 1) * B, size_t(s - 1) * B, B, B, false);
    if (s < N) {
      ChainB(*chain, s, blk.data());
      PutBlock(M, blk.data(), B, size_t(s - 1) * B, size_t(s) * B, B, B, true);
    }
  }
  return 0;
}

int BlockTriDiagonalMatrixPartToCompactMatrix(const BlockTriDiagonalMatrixType* chain, CompactMatrixType* M,
                                              unsigned first, unsigned last) {
  const uint32_t B = chain->BlockSize;
  if (first > last || last >= chain->N) {
    std::printf("Error in BlockTriDiagonalMatrixPartToCompactMatrix: levels %u to %u outside the chain of %u\n",
                first + 1, last + 1, chain->N);
    *M = CompactMatrixType();
    return 1;
  }
  // Both ends are 0-based and inclusive: first = 2 and last = 4 give n = 3 and take levels 3, 4
  // and 5. The couplings that lead out of this range are left out.
  const unsigned n = last - first + 1;
  if (InitDense(M, size_t(n) * B, chain->QComplex, "BlockTriDiagonalMatrixPartToCompactMatrix")) return 1;
  std::vector<Cx> blk(size_t(B) * B);
  for (unsigned i = 0; i < n; ++i) {
    ChainA(*chain, first + 1 + i, blk.data());
    PutBlock(M, blk.data(), B, size_t(i) * B, size_t(i) * B, B, B, false);
    if (i + 1 < n) {
      ChainB(*chain, first + 1 + i, blk.data());
      PutBlock(M, blk.data(), B, size_t(i) * B, size_t(i + 1) * B, B, B, true);
    }
  }
  return 0;
}

int BlockTriDiagonalMatrixToCompactMatrixWithDeflation(const BlockTriDiagonalMatrixType* chain,
                                                       CompactMatrixType* M) {
  const uint32_t B = chain->BlockSize, N = chain->N;
  size_t D = 0;
  // Deflated levels take just the directions they hold: sizes 3, 2, 1 with B = 3 give D = 6 where
  // the plain form has 9. BlockSizes must have entries up to index N.
  for (uint32_t k = 1; k <= N; ++k) D += std::min(chain->BlockSizes[k], B);
  if (InitDense(M, D, chain->QComplex, "BlockTriDiagonalMatrixToCompactMatrixWithDeflation")) return 1;
  M->mu = chain->mu;
  std::vector<Cx> blk(size_t(B) * B);
  size_t o = 0;
  for (uint32_t k = 1; k <= N; ++k) {
    uint32_t n = std::min(chain->BlockSizes[k], B);
    ChainA(*chain, k, blk.data());
    PutBlock(M, blk.data(), B, o, o, n, n, false);
    if (k < N) {
      ChainB(*chain, k, blk.data());
      // The coupling is rectangular here and starts at column o + n, where the next level's
      // diagonal block will go. For sizes 3 and 2 it is 3 x 2 at (0, 3).
      PutBlock(M, blk.data(), B, o, o + n, n, std::min(chain->BlockSizes[k + 1], B), true);
    }
    o += n;
  }
  return 0;
}

int BlockAndersonMatrixToCompactMatrix(const BlockAndersonMatrixType* star, CompactMatrixType* M) {
  const uint32_t B = star->BlockSize, N = star->N;
  if (InitDense(M, size_t(N) * B, star->QComplex, "BlockAndersonMatrixToCompactMatrix")) return 1;
  SetCompactMatrixName(M, star->name);
  M->mu = star->mu;
  std::vector<Cx> blk(size_t(B) * B);
  if (N == 0) return 0;
  StarA(*star, 1, blk.data());
  PutBlock(M, blk.data(), B, 0, 0, B, B, false);
  // Gives an arrow shape: level k + 1 sits at diagonal block k and is tied by B_k to block 0. With
  // N = 3 the filled blocks are the three diagonal ones, (0, 1), (0, 2) and their mirrors.
  for (uint32_t k = 1; k < N; ++k) {
    StarA(*star, k + 1, blk.data());
    PutBlock(M, blk.data(), B, size_t(k) * B, size_t(k) * B, B, B, false);
    StarB(*star, k, blk.data());
    PutBlock(M, blk.data(), B, 0, size_t(k) * B, B, B, true);
  }
  return 0;
}

int BlockListOfPolesInversedToCompactMatrix(const BlockListOfPoles* P, CompactMatrixType* M) {
  const uint32_t B = P->BlockSize, N = P->N;
  const size_t bb = size_t(B) * B;
  // Block 0 holds A_0 and block i + 1 the energy of pole i, tied to block 0 by S_i. If S_i^+ S_i
  // is the weight W_i, eliminating the pole blocks at z leaves z - A_0 - sum of W_i / (z - E_i),
  // that is z minus the value of the list. For 1 x 1 blocks with W = 4 the coupling is 2.
  if (InitDense(M, size_t(N + 1) * B, P->QComplex, "BlockListOfPolesInversedToCompactMatrix")) return 1;
  std::vector<Cx> blk(bb);
  if (P->QComplex)
    std::memcpy(static_cast<void*>(blk.data()), P->ComplexA0(), bb * sizeof(Cx));
  else
    for (size_t e = 0; e < bb; ++e) blk[e] = {P->RealA0()[e], 0.0};
  PutBlock(M, blk.data(), B, 0, 0, B, B, false);
  for (uint32_t i = 0; i < N; ++i) {
    for (uint32_t b = 0; b < B; ++b) SetElement(M, size_t(i + 1) * B + b, size_t(i + 1) * B + b, {P->Energy(i), 0});
    CompactMatrixType W;
    W.Ni = W.Nj = B;
    W.QComplex = P->QComplex ? 1 : 0;
    const double* src = P->QComplex ? reinterpret_cast<const double*>(P->ComplexRecord(i) + 1) : P->RealRecord(i) + 1;
    W.data.assign(src, src + bb * (P->QComplex ? 2 : 1));
    CompactMatrixType S;
    if (CompactMatrixSqrt(&W, &S) < 0) continue;
    std::vector<Cx> s(bb);
    for (size_t e = 0; e < bb; ++e) s[e] = S.QComplex ? S.ComplexData()[e] : Cx{S.data[e], 0.0};
    // S_i in block (i, 0), S_i^+ in block (0, i).
    PutBlock(M, s.data(), B, size_t(i + 1) * B, 0, B, B, true);
  }
  return 0;
}

// ---------------------------------------------------------------- shift

void ShiftBlockTridiagonalMatrix(BlockTriDiagonalMatrixType* chain, double x) {
  const uint32_t B = chain->BlockSize;
  // Starts at level 1, so the constant A_0 stays. With z - (A + x) in place of z - A, the part of
  // G that comes from the levels moves up by x in energy.
  for (uint32_t k = 1; k <= chain->N; ++k) {
    // In a deflated level the diagonal beyond the kept directions is left as it is, so padding
    // stays padding.
    uint32_t n = std::min(chain->BlockSizes[k], B);
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = size_t(k) * B * B + size_t(i) * B + i;
      if (chain->QComplex)
        chain->A[e].re += x;
      else
        chain->ARe[e] += x;
    }
  }
}

// ---------------------------------------------------------------- chops

int ChopBlockListOfPoles(BlockListOfPoles* P, double threshold) {
  ChopState st;
  ChopValues(P->Poles.data(), P->ElementCount(), P->QComplex != 0, threshold, &st);
  if (P->QComplex && !st.imaginaryLeft) return MakeComplexBlockListOfPolesReal(P);
  return 0;
}

int ChopBlockListOfPolesReduceDimension(BlockListOfPoles* P, double threshold) {
  const size_t bb = P->BlockElements(), rec = P->RecordLength(), w = P->QComplex ? 2 : 1;
  ChopState st;
  uint32_t i = 0;
  while (i < P->N) {
    ChopState local;
    double* weight = P->Poles.data() + (i * rec + 1) * w;
    if (ChopValues(weight, bb, P->QComplex != 0, threshold, &local)) {
      double* at = P->Poles.data() + i * rec * w;
      // The A_0 block lies behind the last record and has to move with the records. With N = 3, i
      // = 0, B = 2 and records of 5 elements, that is 2 * 5 + 4 = 14 elements, doubled in a
      // complex list. The ranges overlap, hence memmove. i then stays, because the next record
      // sits in its slot.
      size_t tail = ((size_t(P->N) - i - 1) * rec + bb) * w;
      std::memmove(at, at + rec * w, tail * sizeof(double));
      --P->N;
    } else {
      st.imaginaryLeft |= local.imaginaryLeft;
      ++i;
    }
  }
  ChopValues(P->Poles.data() + size_t(P->N) * rec * w, bb, P->QComplex != 0, threshold, &st);
  if (P->QComplex && !st.imaginaryLeft) return MakeComplexBlockListOfPolesReal(P);
  return 0;
}

int BlockTridiagonalMatrixChop(BlockTriDiagonalMatrixType* chain, double threshold) {
  const size_t bb = size_t(chain->BlockSize) * chain->BlockSize;
  ChopState st;
  ChopValues(ChainAData(chain), (size_t(chain->N) + 1) * bb, chain->QComplex != 0, threshold, &st);
  ChopValues(ChainBData(chain), size_t(chain->N) * bb, chain->QComplex != 0, threshold, &st);
  if (chain->QComplex && !st.imaginaryLeft) ComplexBlockTridiagonalMatrixToReal(chain);
  return 0;
}

int BlockTridiagonalMatrixChopReduceDimension(BlockTriDiagonalMatrixType* chain, double threshold) {
  const size_t bb = size_t(chain->BlockSize) * chain->BlockSize, w = chain->QComplex ? 2 : 1;
  const bool cx = chain->QComplex != 0;
  ChopState st;
  // A zero B_f cuts off the levels behind it, so the chain ends at level f: with N = 4 and B_2
  // small, levels 1 and 2 remain. Blocks behind the cut are not looked at, so imaginary parts
  // there do not keep the chain complex.
  for (uint32_t f = 0; f < chain->N; ++f) {
    bool zeroB = ChopValues(ChainBData(chain) + f * bb * w, bb, cx, threshold, &st);
    ChopValues(ChainAData(chain) + f * bb * w, bb, cx, threshold, &st);
    if (zeroB) {
      chain->N = f;
      break;
    }
  }
  ChopValues(ChainAData(chain) + size_t(chain->N) * bb * w, bb, cx, threshold, &st);
  if (cx && !st.imaginaryLeft) ComplexBlockTridiagonalMatrixToReal(chain);
  return 0;
}

int BlockAndersonMatrixChop(BlockAndersonMatrixType* star, double threshold) {
  const size_t bb = size_t(star->BlockSize) * star->BlockSize;
  ChopState st;
  ChopValues(star->A.data(), (size_t(star->N) + 1) * bb, star->QComplex != 0, threshold, &st);
  ChopValues(star->B.data(), size_t(star->N) * bb, star->QComplex != 0, threshold, &st);
  if (star->QComplex && !st.imaginaryLeft) ComplexBlockAndersonMatrixToReal(star);
  return 0;
}

// Real and complex stars alike: a complex star is chopped part by part and turns real when no
// imaginary part of the kept blocks is left.
int BlockAndersonMatrixChopReduceDimension(BlockAndersonMatrixType* star, double threshold) {
  const size_t bb = size_t(star->BlockSize) * star->BlockSize, w = star->QComplex ? 2 : 1;
  const bool cx = star->QComplex != 0;
  ChopState st;
  if (star->BlockSize == 0) star->N = 0;
  ChopValues(star->A.data(), bb, cx, threshold, &st);
  if (star->N > 0) {
    ChopValues(star->A.data() + bb * w, bb, cx, threshold, &st);
    if (ChopValues(star->B.data(), bb, cx, threshold, &st)) {
      star->N = 0;
    } else {
      uint32_t i = 1;
      // Coupling B_i belongs to level i + 1. A level with a small coupling is taken out alone; the
      // later ones hang on level 1 themselves and stay, unlike in a chain.
      while (i < star->N) {
        // Kept apart from st until the level is known to stay, because a dropped level may have a
        // large imaginary part in its A block.
        ChopState local;
        ChopValues(star->A.data() + (i + 1) * bb * w, bb, cx, threshold, &local);
        if (ChopValues(star->B.data() + i * bb * w, bb, cx, threshold, &local)) {
          double* a = star->A.data() + (i + 1) * bb * w;
          // Behind the dropped level lie N - i - 1 blocks in both arrays: N = 4 and i = 1 move
          // A_3, A_4 and B_2, B_3 down by one.
          std::memmove(a, a + bb * w, (size_t(star->N) - i - 1) * bb * w * sizeof(double));
          double* b = star->B.data() + i * bb * w;
          std::memmove(b, b + bb * w, (size_t(star->N) - i - 1) * bb * w * sizeof(double));
          --star->N;
        } else {
          st.imaginaryLeft |= local.imaginaryLeft;
          ++i;
        }
      }
    }
  }
  if (cx && !st.imaginaryLeft) ComplexBlockAndersonMatrixToReal(star);
  return 0;
}
