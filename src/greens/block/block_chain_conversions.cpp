// Conversions between block pole lists, block chains and block stars, and star copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "greens/block/block_chain_internals.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"

using namespace blockchain;

namespace {

// Machine epsilon of a double (2^-52), the relative unit behind the merge tolerance, the Lanczos
// threshold and the chop of the conversions below.
constexpr double kEps = 2.220446049250313e-16;

// Merges poles whose energies differ by rounding alone. The tolerance grows with the energies at
// both ends of the list and with the matrix dimension B N: for B = 2, N = 3 and end energies -1
// and 1 it is 2.2e-16 * 2 * 6, about 2.7e-15. The end energies give the scale of the spectrum only
// if the list is ordered by energy.
void MergeDegenerate(BlockListOfPoles* P) {
  if (P->N == 0) return;
  // The inner kEps keeps the tolerance above zero when both end energies are 0. The empty list has
  // to return earlier, since N - 1 would wrap around.
  double tol = kEps * (kEps + std::fabs(P->Energy(0)) + std::fabs(P->Energy(P->N - 1))) *
               (double(P->BlockSize) * P->N);
  if (P->QComplex)
    ComplexBlockListOfPolesMergeDegeneratePoles(P, tol);
  else
    RealBlockListOfPolesMergeDegeneratePoles(P, tol);
}

// bb counts matrix elements, not doubles: a complex element takes two. Source and destination must
// be of the same kind, as nothing is converted here.
void CopyBlockElements(const double* src, bool complex, size_t bb, double* dst) {
  std::memcpy(dst, src, bb * (complex ? 2 : 1) * sizeof(double));
}

// Copies B x B block `from` of the source arrays into A0 of a pole list of the same kind.
void SetListA0(BlockListOfPoles* P, const double* block) {
  double* a0 = P->QComplex ? reinterpret_cast<double*>(P->ComplexA0()) : P->RealA0();
  CopyBlockElements(block, P->QComplex != 0, P->BlockElements(), a0);
}

// Block k as plain doubles, for either kind of chain. Diagonal block 0 is the constant A0 and 1 to
// N are the levels; off-diagonal block 0 couples the outside to level 1, and block k couples level
// k to k + 1. The pointer lasts only as long as the chain's arrays stay unchanged.
const double* ChainBlockData(const BlockTriDiagonalMatrixType& c, bool diag, size_t k) {
  size_t bb = size_t(c.BlockSize) * c.BlockSize;
  if (c.QComplex) return reinterpret_cast<const double*>((diag ? c.A.data() : c.B.data()) + k * bb);
  return (diag ? c.ARe.data() : c.BRe.data()) + k * bb;
}

}  // namespace

// Writes the list as a diagonal matrix in which each pole energy stands B times, with B start
// vectors made from the roots of the weights, and runs the block Lanczos on it. For B = 2 and N =
// 3 the diagonal is E0, E0, E1, E1, E2, E2 and V is 2 x 6.
int BlockListOfPolesToBlockTridiagonalMatrix(const BlockListOfPoles& poles, BlockTriDiagonalMatrixType* chain,
                                             int NBlocks, double threshold) {
  const uint32_t B = poles.BlockSize, N = poles.N;
  const size_t bb = size_t(B) * B;
  // Start vector k has the component S_i(b, k) on bath level (i, b): G(k, l) = <s_k|R|s_l> is then
  // sum_i (S_i S_i)(k, l)/(z - E_i) for complex weights as well.
  CompactMatrixType V;
  V.Ni = B;
  V.Nj = N * B;
  V.QComplex = poles.QComplex ? 1 : 0;
  std::vector<double> diagonal(size_t(N) * B);
  if (InitCompactMatrix(&V)) {
    Line("InitCompactMatrix failed in BlockListOfPolesToBlockTridiagonalMatrix");
    *chain = BlockTriDiagonalMatrixType();
    return 1;
  }
  for (uint32_t i = 0; i < N; ++i) {
    CompactMatrixType W;
    W.Ni = W.Nj = B;
    W.QComplex = V.QComplex;
    // The weight block begins one element into the record: one Cx for a complex list, one double
    // for a real one.
    const double* src =
        poles.QComplex ? reinterpret_cast<const double*>(poles.ComplexRecord(i) + 1) : poles.RealRecord(i) + 1;
    W.data.assign(src, src + bb * (poles.QComplex ? 2 : 1));
    CompactMatrixType S;
    for (uint32_t b = 0; b < B; ++b) diagonal[size_t(i) * B + b] = poles.Energy(i);
    if (WeightMatrixSqrt(&W, &S) < 0) continue;
    for (uint32_t b = 0; b < B; ++b)
      for (uint32_t k = 0; k < B; ++k) {
        // The root is stored transposed, S(b, k) in row k. The overlap conjugates its left vector,
        // so the sum over b of conj(S(b, k)) S(b, l) is (S S)(k, l) for Hermitian S; S(k, b) would
        // give the transposed weight of a complex list. The root may be real even when the list is
        // complex, hence the test on S.
        size_t col = size_t(i) * B + b;
        if (V.QComplex)
          V.C(k, col) = S.QComplex ? S.C(b, k) : Cx{S.data[b * B + k], 0.0};
        else
          V.data[size_t(k) * V.Nj + col] = S.data[b * B + k];
      }
  }
  CompactMatrixType U;
  DiagonalMatrixBlockTridiagonalize(diagonal.data(), &V, &U, chain, double(NBlocks), threshold);
  // A list without poles gives an empty real chain; a complex list's constant needs complex storage.
  if (poles.QComplex && RealBlockTridiagonalMatrixToComplex(chain)) return 1;
  chain->mu = poles.mu;
  // The band reduction knows only the poles, so the constant is put into block 0 here, after the
  // chain has got its final storage kind.
  double* a0 = chain->QComplex ? reinterpret_cast<double*>(chain->A.data()) : chain->ARe.data();
  const double* la0 = poles.QComplex ? reinterpret_cast<const double*>(poles.ComplexA0()) : poles.RealA0();
  if (chain->QComplex && !poles.QComplex)
    for (size_t e = 0; e < bb; ++e) chain->A[e] = {la0[e], 0.0};
  else
    CopyBlockElements(la0, chain->QComplex != 0, bb, a0);
  return 0;
}

// Diagonalises the chain as one dense matrix; the eigenvalues become pole energies, and the
// weights follow from the eigenvectors' overlap with the start matrix P. A chain without levels
// gives a list that holds just the constant.
int BlockTriDiagonalMatrixToBlockListOfPoles(const BlockTriDiagonalMatrixType* chain, BlockListOfPoles* poles) {
  const uint32_t B = chain->BlockSize, N = chain->N;
  if (N == 0) {
    *poles = BlockListOfPoles();
    poles->BlockSize = B;
    poles->QComplex = chain->QComplex;
    if (InitBlockListOfPoles(poles)) return 1;
    poles->mu = chain->mu;
    SetListA0(poles, ChainBlockData(*chain, true, 0));
    return 0;
  }
  // A level that a deflation made smaller than the block holds rows and columns of zeros past its
  // size: in the dense matrix each gave an eigenvalue 0, a pole of weight 0 that the function does
  // not have. The matrix of the kept rows leaves them out (for levels of full size it is the same).
  const bool sized = chain->BlockSizes.size() > size_t(N);
  CompactMatrixType D;
  if (sized ? BlockTriDiagonalMatrixToCompactMatrixWithDeflation(chain, &D)
            : BlockTriDiagonalMatrixToCompactMatrix(chain, &D)) {
    Line("BlockTriDiagonalMatrixToCompactMatrix failed in BlockTriDiagonalMatrixToBlockListOfPoles");
    return 1;
  }
  // Columns of D that belong to level 1. They are fewer than B when the start vectors were
  // linearly dependent, and the columns after them already belong to level 2.
  const uint32_t first = sized ? std::min(chain->BlockSizes[1], B) : B;
  CompactMatrixType P;
  P.Ni = B;
  P.Nj = D.Ni;
  P.QComplex = chain->QComplex ? 1 : 0;
  if (InitCompactMatrix(&P)) {
    Line("InitCompactMatrix failed in BlockTriDiagonalMatrixToBlockListOfPoles");
    return 1;
  }
  // Only level 1 couples to the outside, through B[0], so just the first columns of P are filled.
  std::vector<Cx> b0(size_t(B) * B);
  ChainB(*chain, 0, b0.data());
  for (uint32_t a = 0; a < B; ++a)
    for (uint32_t b = 0; b < first; ++b) {
      if (P.QComplex)
        P.C(a, b) = b0[a * B + b];
      else
        P.data[size_t(a) * P.Nj + b] = b0[a * B + b].re;
    }
  if (HermitianCompactMatrixToBlockListOfPoles(&D, poles, &P)) return 1;
  if (poles->QComplex && !chain->QComplex) MakeComplexBlockListOfPolesReal(poles);
  // The block is copied as raw doubles, so this needs list and chain of the same kind; the step
  // before turns the list of a real chain back to real.
  if (poles->QComplex == chain->QComplex) SetListA0(poles, ChainBlockData(*chain, true, 0));
  poles->mu = chain->mu;
  MergeDegenerate(poles);
  return 0;
}

// Keeps level 1 with its coupling B[0] and diagonalises levels 2 to N together; their eigenvectors
// become the bath. The star has N blocks as well: the first site and N - 1 bath blocks with
// diagonal energies.
int BlockTriDiagonalMatrixToBlockAndersonMatrix(const BlockTriDiagonalMatrixType& chain,
                                                BlockAndersonMatrixType* star) {
  const uint32_t B = chain.BlockSize, N = chain.N;
  const size_t bb = size_t(B) * B, w = chain.QComplex ? 2 : 1;
  // Built in a local star and moved out at the end, so a failure leaves the caller's star as it
  // was.
  BlockAndersonMatrixType s;
  s.N = N;
  s.BlockSize = B;
  s.QComplex = chain.QComplex;
  CompactMatrixType P, U;
  std::vector<double> lambda;
  if (N >= 2) {
    if (BlockTriDiagonalMatrixPartToCompactMatrix(&chain, &P, 1, N - 1)) {
      Line("BlockTriDiagonalMatrixPartToCompactMatrix failed in BlockTriDiagonalMatrixToBlockAndersonMatrix");
      return 1;
    }
    lambda.resize(size_t(N - 1) * B);
    if (CompactMatrixEigensystem(&P, &U, lambda.data())) {
      Line("CompactMatrixEigensystem failed in BlockTriDiagonalMatrixToBlockAndersonMatrix");
      return 1;
    }
  }
  if (InitBlockAndersonMatrix(&s)) return 1;
  s.mu = chain.mu;
  // The star's arrays are doubles for both kinds, so offsets into them are scaled by w, the
  // doubles per element.
  CopyBlockElements(ChainBlockData(chain, true, 0), chain.QComplex, bb, s.A.data());
  if (N >= 1) {
    CopyBlockElements(ChainBlockData(chain, true, 1), chain.QComplex, bb, s.A.data() + bb * w);
    CopyBlockElements(ChainBlockData(chain, false, 0), chain.QComplex, bb, s.B.data());
  }
  if (N >= 2) {
    std::vector<Cx> b1(bb);
    ChainB(chain, 1, b1.data());
    const size_t D = size_t(N - 1) * B;
    for (uint32_t k = 1; k < N; ++k) {
      for (uint32_t b = 0; b < B; ++b) {
        // Diagonal element b of star block k + 1, since blocks 0 and 1 hold the constant and the
        // first site. With B = 2, k = 2, b = 1 this is 3 * 4 + 2 + 1 = 15, the last element of
        // block 3, which gets lambda[3].
        size_t e = (size_t(k) + 1) * bb + size_t(b) * B + b;
        if (s.QComplex)
          s.ComplexA()[e] = {lambda[size_t(k - 1) * B + b], 0.0};
        else
          s.A[e] = lambda[size_t(k - 1) * B + b];
      }
      // B[k](a, c) = sum_b B1(a, b) U(m, b), m = (k-1)B + c: bath level m seen from site 2.
      for (uint32_t a = 0; a < B; ++a)
        for (uint32_t c = 0; c < B; ++c) {
          size_t m = size_t(k - 1) * B + c;
          Cx sum{0.0, 0.0};
          // Level 1 touches only level 2, whose B components come first in each eigenvector (row m
          // of U, of length D), so the sum stops at B.
          for (uint32_t b = 0; b < B; ++b)
            sum += b1[a * B + b] * (U.QComplex ? U.ComplexData()[m * D + b] : Cx{U.data[m * D + b], 0.0});
          size_t e = size_t(k) * bb + size_t(a) * B + c;
          if (s.QComplex)
            s.ComplexB()[e] = sum;
          else
            s.B[e] = sum.re;
        }
    }
  }
  *star = std::move(s);
  return 0;
}

// Goes by way of the chain: Lanczos on the poles, a chop of the chain, then the diagonalisation of
// all levels after the first. A list without poles is answered directly with a star of the
// constant alone.
int BlockListOfPolesToBlockAndersonMatrix(const BlockListOfPoles& poles, BlockAndersonMatrixType* star,
                                          int NBlocks) {
  if (poles.N == 0) {
    BlockAndersonMatrixType s;
    s.BlockSize = poles.BlockSize;
    s.QComplex = poles.QComplex;
    if (InitBlockAndersonMatrix(&s)) return 1;
    s.mu = poles.mu;
    const double* la0 = poles.QComplex ? reinterpret_cast<const double*>(poles.ComplexA0()) : poles.RealA0();
    CopyBlockElements(la0, poles.QComplex, poles.BlockElements(), s.A.data());
    *star = std::move(s);
    return 0;
  }
  BlockTriDiagonalMatrixType chain;
  // kEps is only a lower bound for the cut; the band reduction raises it to the rounding scale of
  // its vectors where that is larger.
  BlockListOfPolesToBlockTridiagonalMatrix(poles, &chain, NBlocks, kEps);
  BlockTridiagonalMatrixChop(&chain, 10 * kEps);
  if (BlockTriDiagonalMatrixToBlockAndersonMatrix(chain, star)) {
    Line("BlockTriDiagonalMatrixToBlockAndersonMatrix failed in BlockListOfPolesToBlockAndersonMatrix");
    return 1;
  }
  return 0;
}

// The way back from a star: the dense matrix of first site and bath is diagonalised, and the start
// matrix T is nonzero only in its first B columns, because the bath reaches the outside only
// through the first site.
int BlockAndersonMatrixToBlockListOfPoles(const BlockAndersonMatrixType* star, BlockListOfPoles* poles) {
  const uint32_t B = star->BlockSize, N = star->N;
  const double* a0 = star->A.data();
  if (N == 0) {
    *poles = BlockListOfPoles();
    poles->BlockSize = B;
    poles->QComplex = star->QComplex;
    if (InitBlockListOfPoles(poles)) return 1;
    poles->mu = star->mu;
    SetListA0(poles, a0);
    return 0;
  }
  CompactMatrixType D;
  if (BlockAndersonMatrixToCompactMatrix(star, &D)) return 1;
  CompactMatrixType T;
  T.Ni = B;
  T.Nj = D.Nj;
  T.QComplex = star->QComplex ? 1 : 0;
  if (InitCompactMatrix(&T)) {
    Line("InitCompactMatrix failed in BlockAndersonMatrixToBlockListOfPoles");
    return 1;
  }
  std::vector<Cx> b0(size_t(B) * B);
  StarB(*star, 0, b0.data());
  for (uint32_t a = 0; a < B; ++a)
    for (uint32_t b = 0; b < B; ++b) {
      if (T.QComplex)
        T.C(a, b) = b0[a * B + b];
      else
        T.data[size_t(a) * T.Nj + b] = b0[a * B + b].re;
    }
  if (HermitianCompactMatrixToBlockListOfPoles(&D, poles, &T)) return 1;
  if (poles->QComplex && !star->QComplex) MakeComplexBlockListOfPolesReal(poles);
  if (poles->QComplex == star->QComplex) SetListA0(poles, a0);
  poles->mu = star->mu;
  MergeDegenerate(poles);
  return 0;
}

int BlockListOfPolesToCompactMatrix(const BlockListOfPoles* P, CompactMatrixType* M, double threshold) {
  BlockTriDiagonalMatrixType chain;
  BlockListOfPolesToBlockTridiagonalMatrix(*P, &chain, int(P->N), threshold);
  BlockTriDiagonalMatrixToCompactMatrix(&chain, M);
  return 0;
}

// Differs from the plain version for chains with deflated levels: with B = 2 and levels of size 2
// and 1, the matrix has 3 rows instead of 4.
int BlockListOfPolesToCompactMatrixWithDeflation(const BlockListOfPoles* P, CompactMatrixType* M, double threshold) {
  BlockTriDiagonalMatrixType chain;
  BlockListOfPolesToBlockTridiagonalMatrix(*P, &chain, int(P->N), threshold);
  BlockTriDiagonalMatrixToCompactMatrixWithDeflation(&chain, M);
  return 0;
}

// Turns an exception from a failed allocation into the status 1 that the callers of these
// conversions test for.
int CopyBlockAndersonMatrix(const BlockAndersonMatrixType& source, BlockAndersonMatrixType* copy) {
  try {
    *copy = source;
  } catch (const std::bad_alloc&) {
    Line("malloc failed in CopyBlockAndersonMatrix");
    return 1;
  }
  return 0;
}
