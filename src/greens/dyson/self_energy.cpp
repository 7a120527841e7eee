// Self-energies from G0 and G through the inverse lists of their stars.
#include "greens/dyson/self_energy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "greens/block/block_pole_lists.h"
#include "greens/chains/chain_algebra.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_list_subtraction.h"

using greens::Say;

// Builds self-energies by turning each Green's function into z - G(z)^-1 and subtracting the G0
// part from the G part, in which z cancels. A scalar star already has a diagonal bath, so its
// poles are copied over, while each bath block of a block star is diagonalised first. Chains
// either become stars and take the scalar route, or stay chains and lose their first site before a
// chain subtraction. CalculateSelfenergy stands above the star routes: it converts handles that
// are not stars, then picks the block or the scalar route and writes into the record held by the
// result.
int AndersonMatrixInverseToListOfPoles(const AndersonMatrixType& star, ListOfPoles* result) {
  // A star without sites has no impurity level and so no inverse list (N - 1 would wrap).
  if (star.N == 0 || star.a.size() < size_t(star.N) + 1 || star.b.size() < star.N) {
    Say("AndersonMatrixInverseToListOfPoles failed on a star without sites");
    return 1;
  }
  // InitListOfPoles is given the record alone, so the count has to be in place first. A star with
  // one site gives no poles, only the constant.
  result->N = star.N - 1;
  if (InitListOfPoles(result) != 0) {
    Say("InitListOfPoles failed in AndersonMatrixInverseToListOfPoles");
    return 1;
  }
  // a[0] and b[0] are not read, so the star must have constant 0 and prefactor 1. For N = 3 the
  // constant is a[1] and the poles are a[2] and a[3] with weights b[1]^2 and b[2]^2.
  result->A0 = star.a[1];
  for (uint32_t k = 0; k + 1 < star.N; ++k) {
    result->a[k] = star.a[k + 2];
    result->b[k] = star.b[k + 1] * star.b[k + 1];
  }
  return 0;
}

// Each bath block gives at most BlockSize poles. Records are written one after another as the
// groups of eigenvalues are found, and the count is corrected at the end.
int BlockAndersonMatrixInverseToListOfPoles(const BlockAndersonMatrixType* star, BlockListOfPoles* result,
                                            double epsilon) {
  const uint32_t B = star->BlockSize;
  const bool complex = star->QComplex != 0;
  *result = BlockListOfPoles{};
  // Room for the case in which no eigenvalues merge: N = 4 with blocks of 2 gives (4 - 1) * 2 = 6
  // records.
  result->N = (star->N > 0 ? star->N - 1 : 0) * B;
  result->BlockSize = B;
  result->QComplex = complex ? 1 : 0;
  // The product above is taken in 32 bits and can wrap, so it is tested again in 64 bits, and
  // before the allocation, which the || then skips.
  if ((star->N > 1 && B != 0 && uint64_t(star->N - 1) * B > 0xffffffffull) || InitBlockListOfPoles(result) != 0) {
    Say("InitBlockListOfPoles failed in BlockAndersonMatrixInverseToListOfPoles");
    return 1;
  }
  SetGreensName(result->name, star->name);
  result->mu = star->mu;
  if (star->N == 0) {
    result->N = 0;
    Say("BlockAndersonMatrixInverseToListOfPoles failed on inverting a matrix with zero poles");
    return 1;
  }
  // w is the number of doubles per matrix element, with re and im side by side in the complex
  // case; bb is the number of elements in a block.
  const size_t w = complex ? 2 : 1, bb = size_t(B) * B;
  if (star->A.size() < (size_t(star->N) + 1) * bb * w || star->B.size() < size_t(star->N) * bb * w) {
    // With the count back at 0, the records allocated above are not taken for poles.
    result->N = 0;
    Say("BlockAndersonMatrixInverseToListOfPoles failed: the star's blocks are incomplete");
    return 1;
  }
  std::vector<double> e(B);
  CompactMatrixType P;
  P.Ni = P.Nj = B;
  P.QComplex = complex ? 1 : 0;
  InitCompactMatrix(&P);
  uint32_t written = 0;
  for (uint32_t i = 1; i < star->N; ++i) {
    // Bath site i pairs the level A[i + 1] with the coupling B[i], because A starts with the
    // constant and the impurity level and B with the prefactor.
    const CompactMatrixType bath = BlockAndersonMatrixBlock(star->A, i + 1, B, complex);
    const CompactMatrixType Bi = BlockAndersonMatrixBlock(star->B, i, B, complex);
    CompactMatrixType V;
    CompactMatrixEigensystem(&bath, &V, e.data());
    // Each eigenvalue is compared with its neighbour and not with the first of the group, so a
    // group can be wider than epsilon: with epsilon 0.1 the values 0, 0.08 and 0.16 become one
    // pole at 0.08. The comparison is strict, so epsilon 0 merges nothing.
    for (uint32_t k = 0; k < B;) {
      uint32_t end = k + 1;
      while (end < B && std::fabs(e[end - 1] - e[end]) < epsilon) ++end;
      double sum = 0.0;
      // P is reused for each group and summed into below, so it must start from zero.
      SetCompactMatrixToZero(&P);
      for (uint32_t g = k; g < end; ++g) {
        sum += e[g];
        if (V.data.size() < bb * w) continue;
        for (uint32_t d = 0; d < B; ++d)
          for (uint32_t j = 0; j < B; ++j) {
            if (complex) {
              // Row g of V is read as eigenvector u, and the term added is u_d conj(u_j). The
              // arbitrary phase of an eigenvector cancels in this product.
              const Complex16 ud = V.C(g, d), uj = V.C(g, j);
              P.C(d, j).re += ud.re * uj.re + ud.im * uj.im;
              P.C(d, j).im += ud.im * uj.re - ud.re * uj.im;
            } else {
              P.Re(d, j) += V.Re(g, d) * V.Re(g, j);
            }
          }
      }
      const double energy = sum / double(end - k);
      // A record is one element for the energy followed by the bb elements of the weight; the
      // factor w turns the element offset into doubles.
      double* record = result->Poles.data() + size_t(written) * result->RecordLength() * w;
      record[0] = energy;
      if (complex) record[1] = 0.0;
      CompactMatrixType T, W;
      // The weight is built from the right: T = P B_i^+ first, then W = B_i T.
      if (CompactMatrixMultiply('N', 'C', P, Bi, &T) != 0 ||
          CompactMatrixMultiply('N', 'N', Bi, T, &W) != 0 || W.data.size() < bb * w) {
        Say("Error in CompactMatrixMultiply3");
        std::fill(record + w, record + w + bb * w, 0.0);
      } else {
        std::copy(W.data.begin(), W.data.begin() + bb * w, record + w);
      }
      ++written;
      k = end;
    }
  }
  // Merged eigenvalues leave records unused at the end, so the count drops to those written.
  result->N = written;
  const double* A1 = star->A.data() + bb * w;
  std::copy(A1, A1 + bb * w, complex ? &result->ComplexA0()->re : result->RealA0());
  return 0;
}

// G is inverted straight into the result and G0 into a local list, so the subtraction leaves Sigma
// in place. If only the second inversion fails, the result holds the list of G.
int SelfEnergyListOfPolesFromAndersonRepresentation(const AndersonMatrixType& G0, const AndersonMatrixType& G,
                                                    ListOfPoles* result) {
  ListOfPoles local;
  if (AndersonMatrixInverseToListOfPoles(G, result) != 0 || AndersonMatrixInverseToListOfPoles(G0, &local) != 0) {
    Say("AndersonMatrixInverseToListOfPoles failed in SelfEnergyListOfPolesFromAndersonRepresentation");
    return 1;
  }
  SubtractListOfPoles(result, local);
  result->mu = G.mu;
  SetGreensName(result->name, "Self energy");
  return 0;
}

// Epsilon merges eigenvalues within one bath block of one star; equal energies from different
// blocks enter the subtraction as separate records.
int BlockSelfEnergyListOfPolesFromAndersonRepresentation(const BlockAndersonMatrixType& G0,
                                                         const BlockAndersonMatrixType& G, BlockListOfPoles* result,
                                                         double epsilon) {
  BlockListOfPoles local;
  if (BlockAndersonMatrixInverseToListOfPoles(&G, result, epsilon) != 0 ||
      BlockAndersonMatrixInverseToListOfPoles(&G0, &local, epsilon) != 0) {
    Say("BlockAndersonMatrixInverseToBlockListOfPoles failed in BlockSelfEnergyListOfPolesFromAndersonRepresentation");
    return 1;
  }
  if (SubtractBlockListOfPoles(result, &local) != 0) {
    Say("SubtractBlockListOfPoles failed in BlockSelfEnergyListOfPolesFromAndersonRepresentation");
    return 1;
  }
  result->mu = G.mu;
  SetGreensName(result->name, "Self energy");
  return 0;
}

// Both conversions come before the first write to the result, so a chain that cannot be converted
// leaves it as it was.
int SelfEnergyListOfPolesFromTriDiagonalRepresentation(const TriDiagonalMatrixType& G0,
                                                       const TriDiagonalMatrixType& G, ListOfPoles* result) {
  AndersonMatrixType S0, S;
  if (TriDiagonalMatrixToAndersonMatrix(G0, &S0) != 0 || TriDiagonalMatrixToAndersonMatrix(G, &S) != 0) return 1;
  ListOfPoles local;
  if (AndersonMatrixInverseToListOfPoles(S, result) != 0 || AndersonMatrixInverseToListOfPoles(S0, &local) != 0) {
    Say("AndersonMatrixInverseToListOfPoles failed in SelfEnergyListOfPolesFromAndersonRepresentation");
    return 1;
  }
  SubtractListOfPoles(result, local);
  return 0;
}

namespace {

// The chain from site 1 on: z - G(z)^-1 for a chain with constant 0 and prefactor 1.
TriDiagonalMatrixType SelfEnergyTailChain(const TriDiagonalMatrixType& c) {
  // Needs c.N >= 1, which the caller checks. For N = 3 the new constant is a[1], the new prefactor
  // b[1], and the two sites left are a[2] and a[3], coupled by b[2].
  TriDiagonalMatrixType t;
  t.N = c.N > 0 ? c.N - 1 : 0;
  t.a.assign(c.a.begin() + std::min<size_t>(1, c.a.size()), c.a.begin() + std::min<size_t>(c.N + 1, c.a.size()));
  t.b.assign(c.b.begin() + std::min<size_t>(1, c.b.size()), c.b.begin() + std::min<size_t>(c.N, c.b.size()));
  t.a.resize(size_t(t.N) + 1, 0.0);
  t.b.resize(t.N, 0.0);
  // The suffix has 8 characters, so the name is cut to 247 and the whole stays within 255.
  std::string name = std::string(c.name).substr(0, 255 - 8) + "^-1 (-1)";
  SetGreensName(t.name, name.c_str());
  t.mu = c.mu;
  return t;
}

}  // namespace

int SelfEnergyTriDiagonalRepresentation(const TriDiagonalMatrixType& G0, const TriDiagonalMatrixType& G,
                                        TriDiagonalMatrixType* result) {
  if (G0.N == 0 || G.N == 0) {
    Say("SelfEnergyTriDiagonalRepresentation failed on a chain without sites");
    return 1;
  }
  // The tail of G comes first: (z - G^-1) - (z - G0^-1) = G0^-1 - G^-1. Swapping the two would
  // flip the sign of Sigma.
  return DifferenceGreensFunctionTriDiagonalRepresentation(SelfEnergyTailChain(G), SelfEnergyTailChain(G0), result);
}

int CalculateSelfenergy(const ResponsefunctionType* G0, const ResponsefunctionType* G, ResponsefunctionType* result,
                        double epsilon) {
  const bool block = G0->QBlock == 1;
  ResponsefunctionType T0, T;
  const ResponsefunctionType* S0 = G0;
  const ResponsefunctionType* S = G;
  // A star is used where it lies; otherwise S0 points into the local T0, which has to live until
  // the subtraction is done.
  if (ResponseKind(G0->type) != 'A') {
    if (ConvertResponsefunction(G0, &T0, 'A', 0.0, 0.0) != 0) {
      Say("ConvertResponsefunction of G0 to a star failed in CalculateSelfenergy");
      return 1;
    }
    S0 = &T0;
  }
  if (ResponseKind(G->type) != 'A') {
    if (ConvertResponsefunction(G, &T, 'A', 0.0, 0.0) != 0) {
      Say("ConvertResponsefunction of G to a star failed in CalculateSelfenergy");
      return 1;
    }
    S = &T;
  }
  if (block) {
    const BlockAndersonMatrixType* a0 = S0->Record<BlockAndersonMatrixType>();
    const BlockAndersonMatrixType* a = S->Record<BlockAndersonMatrixType>();
    if (a0 == nullptr || a == nullptr) {
      Say("CalculateSelfenergy: G0 and G are not both block response functions");
      return 1;
    }
    // The result is taken over only after both records are found, so the refusals above leave it
    // untouched.
    BlockListOfPoles* out = ResponsefunctionHold<BlockListOfPoles>(result, 'l');
    return BlockSelfEnergyListOfPolesFromAndersonRepresentation(*a0, *a, out, epsilon);
  }
  const AndersonMatrixType* a0 = S0->Record<AndersonMatrixType>();
  const AndersonMatrixType* a = S->Record<AndersonMatrixType>();
  if (a0 == nullptr || a == nullptr) {
    Say("CalculateSelfenergy: G0 and G are not both single valued response functions");
    return 1;
  }
  ListOfPoles* out = ResponsefunctionHold<ListOfPoles>(result, 'l');
  return SelfEnergyListOfPolesFromAndersonRepresentation(*a0, *a, out);
}
