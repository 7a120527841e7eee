// Block bath Green's functions: every bath block B_k (z - A_(k+1))^-1 B_k^+ of a block star
// becomes B_k (z - A_(k+1) - Sigma(z))^-1 B_k^+, with Sigma a block list of poles. The dressing of
// one bath block is the dense star matrix of Sigma whose top-left block is replaced by
// A_(k+1) + Sigma.A0; its poles, seen from the first B basis vectors and transformed with B_k,
// become new bath blocks (exactly) or are gathered on a mesh of energies.
#include <cmath>
#include <cstdio>
#include <vector>

#include "greens/dyson/bath_green_function.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"
#include "greens/chains/green_messages.h"

using greens::Say;

namespace {

// Everything both block routes share: Sigma's dense star matrix M, a copy of G0 of M's element
// kind, the constant block of Sigma as it sits in M, and the projector T0 = [1 | 0].
struct BlockBathDressing {
  CompactMatrixType M;
  BlockAndersonMatrixType G0;
  std::vector<double> A0;  // top-left B x B block of M, in M's element kind
  CompactMatrixType T0;
  uint32_t B = 0;
  bool complex = false;
};

bool BlockBathPrepare(const BlockAndersonMatrixType* G0, const BlockListOfPoles* Sigma, BlockBathDressing* d,
                      const char* who) {
  d->B = Sigma->BlockSize;
  if (G0->BlockSize != d->B) {
    std::printf("Error in %s: the star has block size %u, the self-energy %u\n", who, G0->BlockSize, d->B);
    std::fflush(stdout);
    return false;
  }
  const size_t bb = size_t(d->B) * d->B;
  const size_t gw = G0->QComplex ? 2 : 1;
  if (G0->A.size() < (size_t(G0->N) + 1) * bb * gw || G0->B.size() < size_t(G0->N) * bb * gw) {
    std::printf("Error in %s: the blocks of the star are incomplete\n", who);
    std::fflush(stdout);
    return false;
  }
  if (BlockListOfPolesInversedToCompactMatrix(Sigma, &d->M) != 0) {
    std::printf("BlockListOfPolesInversedToCompactMatrix failed in %s\n", who);
    std::fflush(stdout);
    return false;
  }
  if (G0->QComplex && !d->M.QComplex && MakeCompactRealMatrixComplex(&d->M) != 0) return false;
  d->complex = d->M.QComplex != 0;
  d->G0 = *G0;
  if (d->complex && RealBlockAndersonMatrixToComplex(&d->G0) != 0) return false;
  const size_t w = d->complex ? 2 : 1, rowDoubles = size_t(d->M.Nj) * w;
  d->A0.resize(bb * w);
  for (uint32_t r = 0; r < d->B; ++r)
    for (size_t c = 0; c < d->B * w; ++c) d->A0[r * d->B * w + c] = d->M.data[r * rowDoubles + c];
  d->T0.Ni = d->B;
  d->T0.Nj = d->M.Nj;
  if (InitCompactMatrix(&d->T0) != 0) return false;
  for (uint32_t i = 0; i < d->B; ++i) d->T0.Re(i, i) = 1.0;
  return true;
}

// The result's shape and its blocks A[0], A[1], B[0] and mu from G0; N stays as allocated.
bool BlockBathStartResult(const BlockBathDressing& d, uint64_t N, BlockAndersonMatrixType* result, const char* who) {
  *result = BlockAndersonMatrixType{};
  result->BlockSize = d.B;
  result->QComplex = d.complex ? 1 : 0;
  if (N > 0xffffffffull) {
    std::printf("InitBlockAndersonMatrix failed in %s\n", who);
    std::fflush(stdout);
    return false;
  }
  result->N = uint32_t(N);
  if (InitBlockAndersonMatrix(result) != 0) {
    std::printf("InitBlockAndersonMatrix failed in %s\n", who);
    std::fflush(stdout);
    return false;
  }
  const size_t n = size_t(d.B) * d.B * (d.complex ? 2 : 1);
  std::copy(d.G0.A.begin(), d.G0.A.begin() + 2 * n, result->A.begin());
  std::copy(d.G0.B.begin(), d.G0.B.begin() + n, result->B.begin());
  result->mu = d.G0.mu;
  return true;
}

// The poles of bath block k dressed with Sigma, weights transformed with G0's B[k].
bool BlockBathDressLevel(BlockBathDressing* d, uint32_t k, BlockListOfPoles* P, const char* who) {
  const uint32_t B = d->B;
  const size_t w = d->complex ? 2 : 1, bb = size_t(B) * B, rowDoubles = size_t(d->M.Nj) * w;
  const double* level = d->G0.A.data() + size_t(k + 1) * bb * w;
  for (uint32_t r = 0; r < B; ++r)
    for (size_t c = 0; c < B * w; ++c) d->M.data[r * rowDoubles + c] = d->A0[r * B * w + c] + level[r * B * w + c];
  if (HermitianCompactMatrixToBlockListOfPoles(&d->M, P, &d->T0) != 0) {
    std::printf("HermitianCompactMatrixToBlockListOfPoles failed in %s\n", who);
    std::fflush(stdout);
    return false;
  }
  return true;
}

void BlockBathTransform(const BlockBathDressing& d, uint32_t k, BlockListOfPoles* P) {
  const CompactMatrixType Bk = BlockAndersonMatrixBlock(d.G0.B, k, d.B, d.complex);
  BlockListOfPolesTransformInlineNC(P, &Bk);
}

// Weight block i of P as a matrix.
CompactMatrixType BlockBathWeight(const BlockListOfPoles& P, size_t i) {
  CompactMatrixType W;
  W.Ni = W.Nj = P.BlockSize;
  W.QComplex = P.QComplex ? 1 : 0;
  const size_t n = P.BlockElements() * (P.QComplex ? 2 : 1);
  const double* src = P.QComplex ? reinterpret_cast<const double*>(P.ComplexRecord(i) + 1) : P.RealRecord(i) + 1;
  W.data.assign(src, src + n);
  return W;
}

// Bath slot s of the result (s >= 1): coupling B[s] = sqrt(W), level A[s+1] = E times 1.
void BlockBathWriteLevel(BlockAndersonMatrixType* R, uint32_t s, double E, const CompactMatrixType& W) {
  const uint32_t B = R->BlockSize;
  const bool complex = R->QComplex != 0;
  const size_t w = complex ? 2 : 1, bb = size_t(B) * B;
  double* coupling = R->B.data() + size_t(s) * bb * w;
  double* level = R->A.data() + size_t(s + 1) * bb * w;
  std::fill(coupling, coupling + bb * w, 0.0);
  std::fill(level, level + bb * w, 0.0);
  CompactMatrixType S;
  if (CompactMatrixSqrt(&W, &S) >= 0 && S.ElementCount() == bb) {
    for (size_t e = 0; e < bb; ++e) {
      if (complex) {
        coupling[2 * e] = S.QComplex ? S.data[2 * e] : S.data[e];
        coupling[2 * e + 1] = S.QComplex ? S.data[2 * e + 1] : 0.0;
      } else {
        coupling[e] = S.QComplex ? S.data[2 * e] : S.data[e];
      }
    }
  }
  for (uint32_t b = 0; b < B; ++b) level[(size_t(b) * B + b) * w] = E;
}

// The result's arrays cut to its final N.
void BlockBathTrim(BlockAndersonMatrixType* R) {
  const size_t n = size_t(R->BlockSize) * R->BlockSize * (R->QComplex ? 2 : 1);
  R->A.resize((size_t(R->N) + 1) * n);
  R->B.resize(size_t(R->N) * n);
}

}  // namespace

int BlockGBathAndListAndRepresentation(const BlockAndersonMatrixType* G0, double /*mu*/,
                                       const BlockListOfPoles* Sigma, BlockAndersonMatrixType* result,
                                       double epsilon) {
  static const char* who = "BlockGBathAndListAndRepresentation";
  if (G0->N == 0) return CopyBlockAndersonMatrix(*G0, result);
  BlockBathDressing d;
  if (!BlockBathPrepare(G0, Sigma, &d, who)) return 1;
  const uint64_t N = uint64_t(G0->N - 1) * d.B * (uint64_t(Sigma->N) + 1) + 1;
  if (!BlockBathStartResult(d, N, result, who)) return 1;
  result->N = 1;
  for (uint32_t k = 1; k < G0->N; ++k) {
    BlockListOfPoles P;
    if (!BlockBathDressLevel(&d, k, &P, who)) return 1;
    BlockListOfPolesMergeDegeneratePoles(&P, epsilon);
    BlockBathTransform(d, k, &P);
    for (uint32_t i = 0; i < P.N; ++i) {
      BlockBathWriteLevel(result, result->N, P.Energy(i), BlockBathWeight(P, i));
      ++result->N;
    }
  }
  BlockBathTrim(result);
  return 0;
}

int BlockGBathAndListAndRepresentationOnGrid(const BlockAndersonMatrixType* G0, double /*mu*/,
                                             const BlockListOfPoles* Sigma, const double* grid, unsigned n,
                                             BlockAndersonMatrixType* result) {
  static const char* who = "BlockGBathAndListAndRepresentationOnGrid";
  if (G0->N == 0) return CopyBlockAndersonMatrix(*G0, result);
  if (n == 0) {
    Say("Zero gridpoints in BlockGBathAndListAndRepresentationOnGrid. That does not make sence.");
    return 1;
  }
  BlockBathDressing d;
  if (!BlockBathPrepare(G0, Sigma, &d, who)) return 1;
  if (!BlockBathStartResult(d, uint64_t(n) + 1, result, who)) return 1;
  BlockListOfPoles Q;
  Q.N = n;
  Q.BlockSize = d.B;
  Q.QComplex = d.complex ? 1 : 0;
  if (InitBlockListOfPoles(&Q) != 0) {
    std::printf("InitBlockListOfPoles failed in %s\n", who);
    std::fflush(stdout);
    return 1;
  }
  for (unsigned i = 0; i < n; ++i) {
    if (d.complex)
      Q.ComplexRecord(i)[0] = {grid[i], 0.0};
    else
      Q.RealRecord(i)[0] = grid[i];
  }
  for (uint32_t k = 1; k < G0->N; ++k) {
    BlockListOfPoles P;
    if (!BlockBathDressLevel(&d, k, &P, who)) return 1;
    BlockBathTransform(d, k, &P);
    if (AddBlockListOfPolesOnMeshOfA(&Q, &P) != 0) {
      std::printf("AddBlockListOfPolesOnMeshOfA failed in %s\n", who);
      std::fflush(stdout);
      return 1;
    }
  }
  for (unsigned i = 0; i < n; ++i) BlockBathWriteLevel(result, i + 1, Q.Energy(i), BlockBathWeight(Q, i));
  return 0;
}
