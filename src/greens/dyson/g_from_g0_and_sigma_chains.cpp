// G from G0 and Sigma with both as chains: every chain site of G0 carries its own copy of Sigma's
// dense chain matrix. The dense route diagonalises the whole matrix once; the chain route treats
// the end of the chain exactly and walks towards its start, holding the tail as poles on a grid.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"
#include "greens/dyson/g_from_g0_and_sigma_internals.h"
#include "greens/dyson/g_from_g0_and_sigma.h"
#include "greens/chains/green_messages.h"

using greens::Say;

namespace {

// A block of the chain's arrays (A: diagonal, B: couplings).
CompactMatrixType ChainRouteA(const BlockTriDiagonalMatrixType& c, size_t i, bool complex) {
  // The first flag is the element kind the chain is stored in, the second the kind the caller asks
  // for.
  return gsigma::GetBlock(gsigma::ChainA(c), i, c.BlockSize, c.QComplex != 0, complex);
}
CompactMatrixType ChainRouteB(const BlockTriDiagonalMatrixType& c, size_t i, bool complex) {
  return gsigma::GetBlock(gsigma::ChainB(c), i, c.BlockSize, c.QComplex != 0, complex);
}

// The chain record (block or scalar) a handle stands for: its own chain, or a converted temporary.
template <class Chain>
const Chain* ChainRouteChain(const ResponsefunctionType* H, ResponsefunctionType* temporary, double epsilon,
                             const char* who) {
  // A handle that is already a chain is used in place without a copy. Otherwise the result points
  // into the caller's temporary, which must live as long as the pointer is used.
  if (ResponseKind(H->type) != 'T') {
    if (ConvertResponsefunction(H, temporary, 'T', 0.0, epsilon) != 0) {
      std::printf("Error in %s unrecognized type to convert to: %c\n", who, H->type);
      std::fflush(stdout);
      return nullptr;
    }
    H = temporary;
  }
  return H->Record<Chain>();
}

// A scalar chain as a block chain of block size 1.
BlockTriDiagonalMatrixType ChainRouteAsBlock(const TriDiagonalMatrixType& c) {
  // Gives scalar chains access to the block code. A chain of N levels has N + 1 diagonal entries,
  // with the constant at index 0, and N couplings, with the prefactor at index 0.
  BlockTriDiagonalMatrixType b;
  b.N = c.N;
  b.BlockSize = 1;
  b.BlockSizes.assign(size_t(c.N) + 1, 1);
  // Cut to the used length, then padded with zeros: for N = 2, five entries keep the first three,
  // and two entries gain a 0 as the third.
  b.ARe.assign(c.a.begin(), c.a.begin() + std::min(c.a.size(), size_t(c.N) + 1));
  b.ARe.resize(size_t(c.N) + 1, 0.0);
  b.BRe.assign(c.b.begin(), c.b.begin() + std::min(c.b.size(), size_t(c.N)));
  b.BRe.resize(c.N, 0.0);
  b.mu = c.mu;
  return b;
}

// G's normalisation: weights conj(B[0]) W B[0]^T and the constant block A[0] of the chain K.
bool ChainRouteNormalise(const BlockTriDiagonalMatrixType& K, BlockListOfPoles* L, BlockListOfPoles* R) {
  // L holds the poles seen from the first chain site, without prefactor or constant. Both routes
  // add these two here, as their last step.
  const bool c = L->QComplex || K.QComplex;
  // A chain without sites has no prefactor block (and its list no poles).
  const CompactMatrixType T = K.N > 0 ? ChainRouteB(K, 0, false) : gsigma::LeadingProjector(K.BlockSize, K.BlockSize);
  if (BlockListOfPolesReduceDimcT(L, R, &T) != 0) return false;
  // The reduction may come back real although one operand was complex. R is widened first, so that
  // the constant block is written in the right kind.
  if (R->QComplex != (c ? 1u : 0u) && c && MakeRealBlockListOfPolesComplex(R) != 0) return false;
  const size_t w = R->QComplex ? 2 : 1;
  // The constant block follows the N pole records: with N = 3 and records of 5 elements it starts
  // at double 15, or at 30 when R is complex.
  gsigma::SetBlock(R->Poles.data() + R->RecordLength() * R->N * w, 0, R->BlockSize, R->QComplex != 0,
                  ChainRouteA(K, 0, R->QComplex != 0));
  R->mu = K.mu;
  return true;
}

// Clears D outside its top-left m x m block.
void ChainRouteClearBeyond(CompactMatrixType* D, uint32_t m) {
  const size_t w = D->QComplex ? 2 : 1, d = D->Nj;
  for (size_t i = 0; i < D->Ni; ++i) {
    // Rows within the kept block lose only their tail, later rows everything. For m = 2 and d = 5,
    // rows 0 and 1 are cleared from column 2 on and rows 2 to 4 completely.
    const size_t from = i < m ? m : 0;
    std::fill(D->data.begin() + (i * d + from) * w, D->data.begin() + (i + 1) * d * w, 0.0);
  }
}

}  // namespace

int BlockTriDiagonalMatrixWithConstantToCompactMatrix(const BlockTriDiagonalMatrixType* S, bool complex,
                                               CompactMatrixType* M) {
  const uint32_t B = S->BlockSize;
  const bool c = complex || S->QComplex;
  *M = CompactMatrixType{};
  // One block row for the constant and one for each level: N = 2 with B = 3 gives a 9 x 9 matrix.
  M->Ni = M->Nj = (S->N + 1) * B;
  M->QComplex = c ? 1 : 0;
  if (InitCompactMatrix(M) != 0) return 1;
  for (uint32_t i = 0; i <= S->N; ++i) gsigma::PutIntoDense(M, size_t(i) * B, size_t(i) * B, ChainRouteA(*S, i, c), false);
  // Couplings link neighbours, so the last block row has none to its right and the loop stops one
  // short of the diagonal's.
  for (uint32_t i = 0; i < S->N; ++i) {
    // The prefactor enters as conj(B[0]) X B[0]^T, so block (0, 1) is conj(B[0]); the couplings
    // of the levels are the Hamiltonian's own blocks.
    CompactMatrixType b = ChainRouteB(*S, i, c);
    if (i == 0 && b.QComplex) CompactMatrixConjugate(&b);
    gsigma::PutIntoDense(M, size_t(i) * B, size_t(i + 1) * B, b, false);
    // The final flag stores the adjoint, which keeps M Hermitian as the diagonalisation needs.
    gsigma::PutIntoDense(M, size_t(i + 1) * B, size_t(i) * B, b, true);
  }
  return 0;
}

// ================================================================ chain route

int ResponseFunctionAddSelfEnergyOnGridViaG0Tri(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                                const CompactVectorType* grid, ResponsefunctionType* result,
                                                double epsilon) {
  const char* who = "ResponseFunctionAddSelfEnergyOnGridViaG0Tri";
  if (G0->QBlock != Sigma->QBlock) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridViaG0Tri\n Sigma and G0 not both Block or single valued");
    return 1;
  }
  if (!G0->QBlock) {
    Say("ERORR in ResponseFunctionAddSelfEnergyOnGridViaG0Tri\n Method only implemented for Block response functions");
    return 1;
  }
  // K and S may point into these temporaries, so they have to outlive the whole calculation.
  ResponsefunctionType t0, ts;
  const BlockTriDiagonalMatrixType* K = ChainRouteChain<BlockTriDiagonalMatrixType>(G0, &t0, epsilon, who);
  // Sigma is converted only after G0 succeeded, so the single null test on S covers both.
  const BlockTriDiagonalMatrixType* S = K ? ChainRouteChain<BlockTriDiagonalMatrixType>(Sigma, &ts, epsilon, who) : nullptr;
  if (S == nullptr) return 1;
  // A zero block size is refused as well, because the work matrix check later takes a remainder by
  // B.
  if (S->BlockSize != K->BlockSize || K->BlockSize == 0) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridViaG0Tri\n BlockSize of G0 and Sigma not equal");
    return 1;
  }
  CompactMatrixType Sd;
  if (BlockTriDiagonalMatrixWithConstantToCompactMatrix(S, K->QComplex != 0, &Sd) != 0) {
    Say("Error InitCompactMatrix failed in ResponseFunctionAddSelfEnergyOnGridViaG0Tri");
    return 1;
  }
  const uint32_t m = Sd.Ni;
  // Room for one site with its copy of Sigma and one tail level per grid point: m = 6, 100 points
  // and blocks of 2 give 206. The sum is formed in 64 bits so that an overflow shows.
  const uint64_t d = uint64_t(m) + uint64_t(grid->N) * K->BlockSize;
  CompactMatrixType D;
  // The cap only keeps the conversion in range. The test two lines on refuses such a size before
  // anything is allocated.
  D.Ni = D.Nj = uint32_t(std::min<uint64_t>(d, 0xffffffffull));
  D.QComplex = Sd.QComplex;
  if (d > 0xffffffffull || InitCompactMatrix(&D) != 0) {
    Say("Error InitCompactMatrix failed in ResponseFunctionAddSelfEnergyOnGridViaG0Tri");
    return 1;
  }
  const size_t w = D.QComplex ? 2 : 1;
  // Copied row by row because a row of D is longer than a row of Sd.
  for (uint32_t i = 0; i < m; ++i)
    std::copy(Sd.data.begin() + size_t(i) * m * w, Sd.data.begin() + size_t(i + 1) * m * w,
              D.data.begin() + size_t(i) * D.Nj * w);
  // Filled locally and moved to result at the end, so a failure leaves the caller's result as it
  // was.
  ResponsefunctionType out;
  BlockListOfPoles* R = ResponsefunctionHold<BlockListOfPoles>(&out, 'l');
  if (ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLP(K, &D, m, grid, R) != 0) return 1;
  *result = std::move(out);
  return 0;
}

int ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLP(const BlockTriDiagonalMatrixType* G0, CompactMatrixType* D,
                                                         unsigned m, const CompactVectorType* grid,
                                                         BlockListOfPoles* result) {
  if (grid->QComplex) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLP Grid is complex");
    return 1;
  }
  // The builder above makes D complex as soon as either chain is, so complex input from there
  // stops here.
  if (D->QComplex || G0->QComplex) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLP: complex chains are not implemented");
    return 1;
  }
  return ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal(G0, D, m, grid, result);
}

// Uses D as a work matrix and overwrites it. As many sites as fit are diagonalised together at the
// chain's end. The remaining sites are then added one at a time in front of a tail that is put on
// the grid after each step. Prefactor and constant of the chain come last.
int ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal(const BlockTriDiagonalMatrixType* K,
                                                                 CompactMatrixType* D, unsigned m,
                                                                 const CompactVectorType* grid,
                                                                 BlockListOfPoles* R) {
  const uint32_t B = K->BlockSize, N = K->N, d = D->Ni;
  // Without sites G is just its constant block, so the list has no poles and neither grid nor D is
  // looked at.
  if (N == 0) {
    *R = BlockListOfPoles{};
    R->BlockSize = B;
    R->QComplex = K->QComplex;
    if (InitBlockListOfPoles(R) != 0) return 1;
    gsigma::SetBlock(R->Poles.data(), 0, B, R->QComplex != 0, ChainRouteA(*K, 0, R->QComplex != 0));
    R->mu = K->mu;
    return 0;
  }
  // Sigma's matrix consists of whole B x B blocks, hence the remainder test. D must hold at least
  // one copy of it, which also makes v at least 1.
  if (m == 0 || m % B != 0 || d < m || grid->N < 2) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: the work matrix does not fit");
    return 1;
  }
  const double* g = grid->data.data();
  const int n = int(grid->N);
  // Both copies are taken before D is changed, since levels are soon added to its corner and each
  // later step needs Sigma's bare matrix again.
  const CompactMatrixType S00 = gsigma::TakeFromDense(*D, 0, 0, B);
  const CompactMatrixType Sfull = gsigma::TakeFromDense(*D, 0, 0, m);
  CompactMatrixType T0 = gsigma::LeadingProjector(B, d);
  // The exact end: the last v sites, each with its copy of Sigma's matrix.
  const uint32_t v = std::min<uint32_t>(d / m, N);
  // Starts at 1 because slot 0 already holds Sigma's matrix from the caller.
  for (uint32_t j = 1; j < v; ++j) gsigma::PutIntoDense(D, size_t(j) * m, size_t(j) * m, Sfull, false);
  for (uint32_t j = 0; j < v; ++j) {
    // Slots follow the chain's order: N = 10 and v = 4 put sites 7, 8, 9 and 10 in slots 0 to 3,
    // so the first B basis vectors belong to the site nearest the start.
    const uint32_t t = N - v + 1 + j;
    // The last flag adds to what is there, so the site's level comes on top of Sigma's constant
    // block.
    gsigma::PutIntoDense(D, size_t(j) * m, size_t(j) * m, ChainRouteA(*K, t, false), false, true);
    // Site t couples to t + 1 through B[t], between the leading blocks of the two slots. The
    // levels of Sigma's copies stay private to their site.
    if (j + 1 < v) {
      const CompactMatrixType b = ChainRouteB(*K, t, false);
      gsigma::PutIntoDense(D, size_t(j) * m, size_t(j + 1) * m, b, false);
      gsigma::PutIntoDense(D, size_t(j + 1) * m, size_t(j) * m, b, true);
    }
  }
  BlockListOfPoles L;
  // Placing the poles on the mesh is what bounds the work: without it the list would grow with
  // every site added.
  if (HermitianCompactMatrixToBlockListOfPoles(D, &L, &T0) != 0 || BlockListOfPolesPlaceOnMesh(&L, g, n) != 0) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: the poles of the chain's end failed");
    return 1;
  }
  // Towards the start: site s with its copy of Sigma, coupled to the tail (the chain from s + 1
  // on, re-expressed from its poles on the grid).
  for (uint32_t s = N - v; s >= 1; --s) {
    BlockTriDiagonalMatrixType Ct;
    // Turns the poles back into a chain, whose levels couple only to their neighbours and so fill
    // the work matrix sparsely.
    if (BlockListOfPolesToBlockTridiagonalMatrix(L, &Ct, int(L.N), 2.220446049250313e-16) != 0 || Ct.BlockSize != B) {
      Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: the tail chain failed");
      return 1;
    }
    // A tail chain with deflated levels may hold more than n levels: the work matrix then grows.
    const uint64_t need = uint64_t(m) + uint64_t(Ct.N) * B;
    // For m = 6 and B = 2 a tail of 103 levels needs 212 rows where 206 were allocated.
    if (need > D->Ni) {
      if (need > 0xffffffffull || ResizeCompactMatrix(D, uint32_t(need), uint32_t(need)) != 0) {
        Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: the work matrix cannot grow");
        return 1;
      }
      // The projector is as wide as D, so it has to be rebuilt whenever D grows.
      T0 = gsigma::LeadingProjector(B, D->Ni);
    }
    // D still carries the previous step. Clearing outside the corner and rewriting the corner with
    // Sfull leaves nothing of it behind.
    ChainRouteClearBeyond(D, m);
    gsigma::PutIntoDense(D, 0, 0, Sfull, false);
    // This block is written and not added, so Sigma's constant has to be included by hand: a level
    // of 0.5 and a constant of 0.2 store 0.7.
    CompactMatrixType site = ChainRouteA(*K, s, false);
    CompactMatrixAdd(&site, &S00);
    gsigma::PutIntoDense(D, 0, 0, site, false);
    // The tail's first level q_j holds the site orbitals e_i = sum_j B0(i, j) q_j, so the site
    // couples to it by K.B[s] B0 (B0 is the identity when the tail's start vectors come out
    // unrotated).
    CompactMatrixType coupling;
    // An empty tail has no block B[0] to read, so its length is tested first and the site then
    // stands alone.
    if (Ct.N > 0 && CompactMatrixMultiply('N', 'N', ChainRouteB(*K, s, false), ChainRouteB(Ct, 0, false), &coupling) != 0) {
      Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: CompactMatrixMultiply failed");
      return 1;
    }
    if (Ct.N > 0) {
      // Row 0 is the site and column m the first tail level, so the rest of Sigma's copy stays
      // uncoupled from the tail.
      gsigma::PutIntoDense(D, 0, m, coupling, false);
      gsigma::PutIntoDense(D, m, 0, coupling, true);
    }
    for (uint32_t p = 0; p < Ct.N; ++p) {
      // Tail levels follow the site's m rows: for m = 6 and B = 2 they start at rows 6, 8, 10 and
      // so on. Level p takes A[p + 1], because A[0] is the chain's constant block.
      const size_t o = m + size_t(p) * B;
      gsigma::PutIntoDense(D, o, o, ChainRouteA(Ct, p + 1, false), false);
      if (p + 1 < Ct.N) {
        const CompactMatrixType b = ChainRouteB(Ct, p + 1, false);
        gsigma::PutIntoDense(D, o, o + B, b, false);
        gsigma::PutIntoDense(D, o + B, o, b, true);
      }
    }
    // L now describes the chain from site s on and becomes the tail of the next round.
    if (HermitianCompactMatrixToBlockListOfPoles(D, &L, &T0) != 0 || BlockListOfPolesPlaceOnMesh(&L, g, n) != 0) {
      Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: the poles of a partial chain failed");
      return 1;
    }
    if (s == 1) break;
  }
  if (!ChainRouteNormalise(*K, &L, R)) {
    Say("Error in ResponseFunctionAddSelfEnergyOnGridBlockTriCompactLPRealReal: BlockListOfPolesReduceDimcT failed");
    return 1;
  }
  SetGreensName(R->name, "G");
  return 0;
}

// ================================================================ dense route

int ResponseFunctionAddSelfEnergyDenseBlockTriTriLP(const BlockTriDiagonalMatrixType* K,
                                                    const BlockTriDiagonalMatrixType* Sigma,
                                                    BlockListOfPoles* result) {
  // Builds one matrix with N copies of Sigma's chain, each shifted by its site's level and coupled
  // to the next site. No grid is involved, so the poles are kept as the diagonalisation gives
  // them.
  const uint32_t B = K->BlockSize, N = K->N;
  if (Sigma->BlockSize != B || B == 0) {
    Say("Error in ResponseFunctionAddSelfEnergyDenseBlockTriTriLP: G0 and Sigma have different block sizes");
    return 1;
  }
  // One complex operand makes the whole matrix complex, so each block is fetched in the common
  // kind.
  const bool c = K->QComplex || Sigma->QComplex;
  CompactMatrixType S;
  if (BlockTriDiagonalMatrixWithConstantToCompactMatrix(Sigma, c, &S) != 0) {
    Say("Error: InitCompactMatrix failed in ResponseFunctionAddSelfEnergyDenseBlockTriTriLP");
    return 1;
  }
  const uint32_t m = S.Ni;
  BlockListOfPoles L;
  // An empty list still passes through the normalisation below, which gives it the constant block
  // and mu.
  if (N == 0) {
    L.BlockSize = B;
    L.QComplex = c ? 1 : 0;
    if (InitBlockListOfPoles(&L) != 0) return 1;
  } else {
    // The dimension is the product of both chain lengths and the block size: 100 sites with m = 6
    // give 600. It is formed in 64 bits to catch an overflow.
    const uint64_t dim = uint64_t(N) * m;
    CompactMatrixType H;
    H.Ni = H.Nj = uint32_t(std::min<uint64_t>(dim, 0xffffffffull));
    H.QComplex = c ? 1 : 0;
    if (dim > 0xffffffffull || InitCompactMatrix(&H) != 0) {
      Say("Error: InitCompactMatrix failed in ResponseFunctionAddSelfEnergyDenseBlockTriTriLP");
      return 1;
    }
    for (uint32_t j = 0; j < N; ++j) {
      // The order matters: Sigma's matrix is stored first, then the next line adds the site's
      // level into its corner.
      gsigma::PutIntoDense(&H, size_t(j) * m, size_t(j) * m, S, false);
      gsigma::PutIntoDense(&H, size_t(j) * m, size_t(j) * m, ChainRouteA(*K, j + 1, c), false, true);
      if (j + 1 < N) {
        const CompactMatrixType b = ChainRouteB(*K, j + 1, c);
        gsigma::PutIntoDense(&H, size_t(j) * m, size_t(j + 1) * m, b, false);
        gsigma::PutIntoDense(&H, size_t(j + 1) * m, size_t(j) * m, b, true);
      }
    }
    // G is wanted on the first site only, whose orbitals are the first B basis vectors.
    const CompactMatrixType T0 = gsigma::LeadingProjector(B, H.Ni);
    if (HermitianCompactMatrixToBlockListOfPoles(&H, &L, &T0) != 0) return 1;
  }
  if (!ChainRouteNormalise(*K, &L, result)) return 1;
  SetGreensName(result->name, "G");
  return 0;
}

int ResponseFunctionAddSelfEnergyDenseTriTriLP(const TriDiagonalMatrixType* G0, const TriDiagonalMatrixType* Sigma,
                                               ListOfPoles* result) {
  // Scalar chains go through the block code with blocks of size 1, so both cases share one
  // implementation.
  const BlockTriDiagonalMatrixType K = ChainRouteAsBlock(*G0), S = ChainRouteAsBlock(*Sigma);
  BlockListOfPoles L;
  if (ResponseFunctionAddSelfEnergyDenseBlockTriTriLP(&K, &S, &L) != 0) return 1;
  result->N = L.N;
  if (InitListOfPoles(result) != 0) return 1;
  for (uint32_t i = 0; i < L.N; ++i) {
    // With block size 1 a record is just two numbers, the energy and then the weight.
    result->a[i] = L.RealRecord(i)[0];
    result->b[i] = L.RealRecord(i)[1];
  }
  result->A0 = L.RealA0()[0];
  result->mu = G0->mu;
  SetGreensName(result->name, "G");
  return 0;
}

int ResponseFunctionAddSelfEnergyDenseViaTri(const ResponsefunctionType* G0, const ResponsefunctionType* Sigma,
                                             ResponsefunctionType* result, double epsilon) {
  const char* who = "ResponseFunctionAddSelfEnergyDenseViaTri";
  if (G0->QBlock != Sigma->QBlock) {
    Say("Error in ResponseFunctionAddSelfEnergyDenseViaTri\n G0 and Sigma must either be both of Block type, or both "
        "of single value type");
    return 1;
  }
  // The two temporaries back K and S, while out keeps a half-built answer away from result until
  // the route has succeeded.
  ResponsefunctionType t0, ts, out;
  if (G0->QBlock) {
    const BlockTriDiagonalMatrixType* K = ChainRouteChain<BlockTriDiagonalMatrixType>(G0, &t0, epsilon, who);
    const BlockTriDiagonalMatrixType* S = K ? ChainRouteChain<BlockTriDiagonalMatrixType>(Sigma, &ts, epsilon, who) : nullptr;
    if (S == nullptr) return 1;
    BlockListOfPoles* R = ResponsefunctionHold<BlockListOfPoles>(&out, 'l');
    if (ResponseFunctionAddSelfEnergyDenseBlockTriTriLP(K, S, R) != 0) {
      Say("Error in ResponseFunctionAddSelfEnergyDenseViaTri\n function ResponseFunctionAddSelfEnergyDenseBlockTriTriLP "
          "failed");
      return 1;
    }
  } else {
    const TriDiagonalMatrixType* K = ChainRouteChain<TriDiagonalMatrixType>(G0, &t0, epsilon, who);
    // A failed conversion of G0 skips Sigma's and leaves S null, so the next line catches either
    // failure.
    const TriDiagonalMatrixType* S = K ? ChainRouteChain<TriDiagonalMatrixType>(Sigma, &ts, epsilon, who) : nullptr;
    if (S == nullptr) return 1;
    ListOfPoles* R = ResponsefunctionHold<ListOfPoles>(&out, 'l');
    if (ResponseFunctionAddSelfEnergyDenseTriTriLP(K, S, R) != 0) {
      Say("Error in ResponseFunctionAddSelfEnergyDenseViaTri\n function ResponseFunctionAddSelfEnergyDenseTriTriLP "
          "failed");
      return 1;
    }
  }
  *result = std::move(out);
  return 0;
}
