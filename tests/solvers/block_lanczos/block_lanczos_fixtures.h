// Blocks of start functions on one shared basis, block chains of the right shape and a dense
// reference G_ik(z) = <s_i|(z - H)^-1|s_k> on the determinants the block reaches, for the block
// Lanczos tests.
#pragma once

#include <complex>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "greens/block/block_chains.h"
#include "../lanczos/lanczos_fixtures.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/block_lanczos/block_lanczos.h"

namespace block_lanczos_test {

using lanczos_test::Cplx;
using StartTerms = std::vector<std::pair<std::string, Cplx>>;

// The members on one basis holding every member's determinants; a member is complex when its
// terms are (or when all_complex is set).
inline std::vector<WaveFunctionType> SharedBlock(unsigned nf, const std::vector<StartTerms>& members,
                                                 bool all_complex = false) {
  const size_t n = members.size();
  std::vector<WaveFunctionType> raw, block(n);
  for (const StartTerms& t : members) raw.push_back(lanczos_test::Wave(nf, t, all_complex));
  WaveFunctionCopy(raw[0], &block[0]);
  for (size_t k = 1; k < n; ++k) WaveFunctionAddMultipliedUnionBasis(&block[0], raw[k], 0.0);
  for (size_t k = 1; k < n; ++k) {
    WaveFunctionInitCopyBasis(&block[k], block[0]);
    if (raw[k].QComplex && !block[k].QComplex) MakeComplexWaveFunctionFromReal(&block[k], block[k]);
    if (!raw[k].QComplex && block[k].QComplex) {
      block[k].ValueIm.reset();
      block[k].QComplex = 0;
    }
    WaveFunctionAddConserveBasis(&block[k], raw[k]);
  }
  if (!raw[0].QComplex && block[0].QComplex) {
    block[0].ValueIm.reset();
    block[0].QComplex = 0;
  }
  return block;
}

inline BlockTriDiagonalMatrixType BlockChain(unsigned N, unsigned B, bool complex_kind) {
  BlockTriDiagonalMatrixType chain;
  chain.N = N;
  chain.BlockSize = B;
  chain.QComplex = complex_kind ? 1 : 0;
  InitBlockTridiagonalMatrix(&chain);
  return chain;
}

// G(z) of the chain, element (i, k).
inline std::vector<Cplx> ChainGreen(const BlockTriDiagonalMatrixType& chain, Cplx z) {
  CompactMatrixType G;
  EvaluateBlockTriDiagonalMatrix(&chain, &G, z.real(), 2.0 * z.imag());
  std::vector<Cplx> out;
  for (size_t e = 0; e < size_t(chain.BlockSize) * chain.BlockSize; ++e)
    out.push_back({G.ComplexData()[e].re, G.ComplexData()[e].im});
  return out;
}

// Dense reference on the determinants reachable from the block (within `keep`).
struct BlockDenseReference {
  lanczos_test::DenseReference space;
  std::vector<std::vector<Cplx>> start;  // start function i on the reference basis

  template <class Keep>
  BlockDenseReference(const OperatorType& H, const std::vector<WaveFunctionType>& block, Keep keep)
      : space(H, block[0], keep) {
    std::map<std::vector<uint8_t>, size_t> index;
    for (size_t k = 0; k < space.basis.size(); ++k) index[space.basis[k]] = k;
    for (const WaveFunctionType& s : block) {
      std::vector<Cplx> v(space.basis.size(), 0.0);
      for (const auto& [d, c] : lanczos_test::Coefficients(s)) {
        auto it = index.find(d);
        if (it != index.end()) v[it->second] = c;
      }
      start.push_back(v);
    }
  }

  std::vector<Cplx> Solve(Cplx z, const std::vector<Cplx>& rhs) const {
    const size_t n = rhs.size();
    std::vector<std::vector<Cplx>> A(n, std::vector<Cplx>(n + 1));
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) A[i][j] = (i == j ? z : 0.0) - space.H[i][j];
      A[i][n] = rhs[i];
    }
    for (size_t c = 0; c < n; ++c) {
      size_t p = c;
      for (size_t r = c + 1; r < n; ++r)
        if (std::abs(A[r][c]) > std::abs(A[p][c])) p = r;
      std::swap(A[c], A[p]);
      for (size_t r = c + 1; r < n; ++r) {
        const Cplx f = A[r][c] / A[c][c];
        for (size_t k = c; k <= n; ++k) A[r][k] -= f * A[c][k];
      }
    }
    std::vector<Cplx> x(n);
    for (size_t i = n; i-- > 0;) {
      Cplx s = A[i][n];
      for (size_t k = i + 1; k < n; ++k) s -= A[i][k] * x[k];
      x[i] = s / A[i][i];
    }
    return x;
  }

  std::vector<Cplx> Green(Cplx z) const {
    const size_t B = start.size();
    std::vector<Cplx> out(B * B, 0.0);
    for (size_t k = 0; k < B; ++k) {
      const std::vector<Cplx> x = Solve(z, start[k]);
      for (size_t i = 0; i < B; ++i)
        for (size_t e = 0; e < x.size(); ++e) out[i * B + k] += std::conj(start[i][e]) * x[e];
    }
    return out;
  }
};

// A restriction of one group over all nf modes allowing every occupation.
inline DeterminantRestrictionType AllowEverything(unsigned nf) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = nf;
  R.NWord = DeterminantBytes(nf, 0);
  R.MinOcc = {0};
  R.MaxOcc = {nf};
  R.Mask = {std::vector<uint8_t>(R.NWord, 0)};
  for (unsigned m = 0; m < nf; ++m) R.Mask[0][m / 8] |= uint8_t(0x80u >> (m % 8));
  return R;
}

}  // namespace block_lanczos_test
