// CreateSpectra with the option Tensor: one matrix-valued Green's function
// G_ij(w) = <phi_i|1/(w + E0 - H + i Gamma/2)|phi_j> of all start vectors phi_k = T_i|psi_j>, from a
// dense block pole list on the H-invariant determinant space or from block Lanczos.
#include "spectra/create/create_spectra_tensor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/operator_matrix.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "numeric/compact_matrix.h"
#include "script/values/script_values.h"
#include "solvers/block_lanczos/block_lanczos.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "spectra/create/block_response_table_writers.h"
#include "spectra/create/spectra_warnings.h"
#include "spectra/resonant/resonant_arguments.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace tensor_spectra {

constexpr const char* kTensorOutOfMemoryTail =
    " Out of memory?\nTry to split the call to several calls for different wave-functions or transition operators\n";

// The start vectors on one basis that holds every vector's determinants; all complex when one is.
// 0, or 1 when memory runs out.
int SharedStartBlock(const std::vector<WaveFunctionType>& phi, std::vector<WaveFunctionType>* block) {
  const size_t n = phi.size();
  block->assign(n, WaveFunctionType());
  if (n == 0) return 0;
  const bool anyComplex = std::any_of(phi.begin(), phi.end(), [](const WaveFunctionType& p) { return p.QComplex != 0; });
  WaveFunctionType& first = (*block)[0];
  if (WaveFunctionCopy(phi[0], &first) != 0) return 1;
  if (anyComplex && !first.QComplex && MakeComplexWaveFunctionFromReal(&first, first) != 0) return 1;
  for (size_t k = 1; k < n; ++k)
    if (WaveFunctionAddMultipliedUnionBasis(&first, phi[k], 0.0) != 0) return 1;
  for (size_t k = 1; k < n; ++k) {
    if (WaveFunctionInitCopyBasis(&(*block)[k], first) != 0) return 1;
    if (WaveFunctionAddConserveBasis(&(*block)[k], phi[k]) != 0) return 1;
  }
  return 0;
}

// The start functions without the classes of H's kept numbers whose weights, each start's
// relative to its own norm and summed over the starts, are together at most `relative`: every
// start loses at most that share of its weight, and every element <phi_k|G|phi_l> at most that
// share of |phi_k| |phi_l|, since H never carries weight from one class into another. The
// classes are judged on one function over all the starts' determinants whose squared
// coefficients are the starts' normalised weights summed. 1 when classes went, 0 when none did
// (or the classes cannot be counted, or the starts are below the size from which the single
// chains drop classes), -1 when memory runs out.
int DropClassesNegligibleInEveryStart(const OperatorType& H, std::vector<WaveFunctionType>& phi, double relative) {
  const WaveFunctionType& first = phi[0];
  WaveFunctionType weights;
  weights.NFermion = first.NFermion;
  weights.NBoson = first.NBoson;
  weights.NWord = first.NWord;
  weights.NBitsKey = first.NBitsKey;
  weights.QComplex = 0;
  if (WaveFunctionInit(&weights) != 0) return -1;
  unsigned starts = 0;
  std::vector<bool> weighted(phi.size(), false);
  for (size_t k = 0; k < phi.size(); ++k) {
    const WaveFunctionType& p = phi[k];
    if (p.NFermion != first.NFermion || p.NBoson != first.NBoson || p.NWord != first.NWord) {
      WaveFunctionFree(&weights);
      return 0;
    }
    // The coefficients scaled by a power of two to a largest one in [0.5, 1): a start near 1e-170
    // or 1e200 keeps its weights (its squares would underflow or overflow).
    double largest = 0.0;
    for (uint32_t e = 1; e <= p.N; ++e) {
      largest = std::max(largest, std::fabs(WaveFunctionRe(p, e)));
      if (p.QComplex) largest = std::max(largest, std::fabs(WaveFunctionIm(p, e)));
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) continue;
    int exponent = 0;
    std::frexp(largest, &exponent);
    exponent = -exponent;
    double norm = 0.0;
    for (uint32_t e = 1; e <= p.N; ++e) {
      const double re = std::ldexp(WaveFunctionRe(p, e), exponent);
      const double im = p.QComplex ? std::ldexp(WaveFunctionIm(p, e), exponent) : 0.0;
      norm += re * re + im * im;
    }
    weighted[k] = true;
    ++starts;
    for (uint32_t e = 1; e <= p.N; ++e) {
      const double re = std::ldexp(WaveFunctionRe(p, e), exponent);
      const double im = p.QComplex ? std::ldexp(WaveFunctionIm(p, e), exponent) : 0.0;
      if (RealWaveFunctionAddElement(&weights, WaveFunctionDet(p, e), (re * re + im * im) / norm) != 0) {
        WaveFunctionFree(&weights);
        return -1;
      }
    }
  }
  if (starts == 0 || weights.N < korvan::lanczos::PlainNegligibleClassesFrom()) {
    WaveFunctionFree(&weights);
    return 0;
  }
  for (uint32_t e = 1; e <= weights.N; ++e) WaveFunctionRe(weights, e) = std::sqrt(WaveFunctionRe(weights, e));
  WaveFunctionType kept;
  const int dropped = korvan::lanczos::DropNegligibleClasses(H, weights, relative / double(starts), &kept);
  WaveFunctionFree(&weights);
  if (dropped != 1) return dropped;
  std::vector<WaveFunctionType> rests(phi.size());
  const auto release = [&]() {
    for (WaveFunctionType& x : rests) WaveFunctionFree(&x);
    WaveFunctionFree(&kept);
  };
  for (size_t k = 0; k < phi.size(); ++k) {
    const WaveFunctionType& p = phi[k];
    WaveFunctionType& rest = rests[k];
    rest.NFermion = p.NFermion;
    rest.NBoson = p.NBoson;
    rest.NWord = p.NWord;
    rest.NBitsKey = p.NBitsKey;
    rest.QComplex = p.QComplex;
    if (WaveFunctionInit(&rest) != 0) {
      release();
      return -1;
    }
    for (uint32_t e = 1; e <= p.N; ++e) {
      const uint8_t* det = WaveFunctionDet(p, e);
      if (WaveFunctionIndexDet(&kept, det) == 0) continue;
      if (WaveFunctionAddElement(&rest, det, WaveFunctionRe(p, e), p.QComplex ? WaveFunctionIm(p, e) : 0.0) != 0) {
        release();
        return -1;
      }
    }
    // An Epsilon of 1 or more could take a whole start: the starts stay as they are.
    if (rest.N == 0 && weighted[k]) {
      release();
      return 0;
    }
  }
  // A start of no weight (zero coefficients) took no part in the judgement and stays as it is.
  for (size_t k = 0; k < phi.size(); ++k) {
    if (!weighted[k]) continue;
    WaveFunctionFree(&phi[k]);
    phi[k] = std::move(rests[k]);
  }
  WaveFunctionFree(&kept);
  return 1;
}

struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void Add(double e) {
    lo = std::min(lo, e);
    hi = std::max(hi, e);
  }
  void Settle() {
    if (lo > hi) lo = hi = 0.0;
  }
};

SpectraTypeArray UnfilledSpectra(unsigned n) {
  SpectraTypeArray S;
  S.Name = std::string();
  S.Spectrum.resize(size_t(n) * n);
  S.N = int32_t(S.Spectrum.size());
  return S;
}

void SetPoleRange(SpectraTypeArray& S, const Range& range) {
  for (SpectraType& s : S.Spectrum) {
    s.EminPole = range.lo;
    s.EmaxPole = range.hi;
  }
}

// The window warning for the diagonal spectra G_kk, numbered in the list of all n^2 spectra.
void WarnDiagonalWeightOutsideWindow(lua_State* L, const std::vector<spectra_warnings::WeightedPoles>& poles,
                                     const TensorSpectraGrid& g) {
  const unsigned n = unsigned(poles.size());
  std::vector<unsigned> numbers(n);
  for (unsigned k = 0; k < n; ++k) numbers[k] = k * n + k + 1;
  spectra_warnings::WarnWeightOutsideWindow(L, "CreateSpectra", poles, g.Emin, g.Emax, g.Gamma, numbers, n * n);
}

int DenseTensor(lua_State* L, const OperatorType& H, std::vector<WaveFunctionType>& phi, WaveFunctionType& basis,
                const std::vector<double>& E0, const TensorSpectraRequest& r) {
  const unsigned n = unsigned(phi.size());
  BlockListOfPoles P;
  CompactMatrixType U;
  if (basis.N == 0) {
    P.N = 0;
    P.BlockSize = n;
    if (InitBlockListOfPoles(&P) != 0)
      throw ScriptError(std::string("Error CreateSpectra with option Tensor: InitBlockListOfPoles failed\n") +
                        kTensorOutOfMemoryTail);
  } else {
    SpectraRequireDenseMemory("CreateSpectra", basis.N, H.QComplex != 0 || basis.QComplex != 0);
    CompactMatrixType M;
    if (OperatorToDeterminantMatrix(&H, &basis, &M) != 0)
      throw ScriptError(std::string("OperatorToDeterminantMatrix failed in calculation of spectra\n") +
                        kTensorOutOfMemoryTail);
    CompactMatrixType V;
    V.Ni = n;
    V.Nj = basis.N;
    V.QComplex = basis.QComplex != 0 || std::any_of(phi.begin(), phi.end(), [](const WaveFunctionType& p) {
                   return p.QComplex != 0;
                 });
    if (InitCompactMatrix(&V) != 0)
      throw ScriptError(
          "InitCompactMatrix failed in calculation of spectra\n Out of memory?\nTry to split the call to several "
          "calls for different wave-functions or transition operators or use sparse methods ({\"DenseBorder\",0} in "
          "options)\n");
    for (unsigned k = 0; k < n; ++k) {
      for (uint32_t e = 1; e <= basis.N; ++e) {
        double re = 0.0, im = 0.0;
        WaveFunctionPrefactorDet(phi[k], WaveFunctionDet(basis, e), &re, &im);
        if (V.QComplex)
          V.C(k, e - 1) = Complex16{re, im};
        else
          V.Re(k, e - 1) = re;
      }
      WaveFunctionFree(&phi[k]);
    }
    const int status = r.KrylovBasis ? HermitianCompactMatrixToBlockListOfPolesWithEigenstates(&M, &P, &V, &U)
                                     : HermitianCompactMatrixToBlockListOfPoles(&M, &P, &V);
    if (status != 0)
      throw ScriptError("Error CreateSpectra with option Tensor: HermitianCompactMatrixToBlockListOfPoles failed\n");
  }
  // Only poles that carry weight (the trace of their block, which is positive semi-definite) set the
  // window, as on the plain paths: the levels of H the start block does not reach do not widen it.
  Range range;
  {
    std::vector<double> trace(P.N, 0.0);
    double largest = 0.0;
    for (uint32_t i = 0; i < P.N; ++i) {
      for (unsigned k = 0; k < n; ++k) {
        const size_t e = 1 + size_t(k) * n + k;
        trace[i] += std::fabs(P.QComplex ? P.ComplexRecord(i)[e].re : P.RealRecord(i)[e]);
      }
      largest = std::max(largest, trace[i]);
    }
    // Degenerate levels count with their whole weight, as a block chain has them.
    std::vector<double> energy(P.N);
    for (uint32_t i = 0; i < P.N; ++i) energy[i] = P.Energy(i);
    // Eigenvalues of one level differ by rounding of the model's energies (a level at 0 as well).
    const double scale = std::max(OperatorLargestTerm(H), std::fabs(E0[0]));
    const std::vector<double> level = spectra_warnings::LevelWeights(energy.data(), trace.data(), P.N, scale);
    largest = 0.0;
    for (uint32_t i = 0; i < P.N; ++i) largest = std::max(largest, level[i]);
    const double relative = spectra_warnings::WindowPoleWeight(r.Epsilon);
    for (uint32_t i = 0; i < P.N; ++i)
      if (level[i] > relative * largest) range.Add(P.Energy(i) - E0[0]);
  }
  range.Settle();
  const TensorSpectraGrid g = r.grid(range.lo, range.hi, E0[0]);
  ShiftBlockListOfPoles(&P, -E0[0]);
  SpectraTypeArray S = UnfilledSpectra(n);
  if (BlockListOfPolesToSpectraWithBroadening(0.0, &P, S.Spectrum.data(), g.Emin, g.Emax, g.NE, g.Gamma) != 0)
    throw ScriptError("Error CreateSpectra with option Tensor: the spectra of the block pole list could not be made\n");
  SetPoleRange(S, range);
  {
    // The spectra with a weight of their own are the diagonal ones, G_kk.
    std::vector<spectra_warnings::WeightedPoles> poles(n);
    for (uint32_t j = 0; j < P.N; ++j)
      for (unsigned k = 0; k < n; ++k) {
        const size_t e = 1 + size_t(k) * n + k;
        poles[k].energy.push_back(P.Energy(j));
        poles[k].weight.push_back(std::fabs(P.QComplex ? P.ComplexRecord(j)[e].re : P.RealRecord(j)[e]));
      }
    WarnDiagonalWeightOutsideWindow(L, poles, g);
  }
  LuaPushSpectra(L, std::move(S));
  LuaPushTable_BlockListOfPoles(L, &P);
  if (!r.KrylovBasis) return 2;
  PushSpectraEigenstates(L, basis, U);
  return 3;
}

int LanczosTensor(lua_State* L, const OperatorType& H, std::vector<WaveFunctionType>& phi,
                  const std::vector<double>& E0, const TensorSpectraRequest& r) {
  const unsigned n = unsigned(phi.size());
  // Every start function goes without its classes of H's kept numbers of negligible weight, as
  // the single chains' starts do: a ground state's solver noise in the classes of other states
  // (some 1e-15 of T psi) put a few determinants of a class the block never reaches into its
  // union, from which H led out of every fixed basis the chain settled on, and the block chain
  // went term by term (X1's x, y, z block: 20 levels in 150 s against 3 x 500 single levels in
  // 4 s).
  // A class goes only where it is negligible in every start function: one light in one start
  // and heavy in another carries their off-diagonal elements (1e-6 of a class in the first start
  // is all of an element between them), which dropping it from the first alone set to 0.
  if (!r.KrylovBasis && r.NTri >= 3 && r.Epsilon > 0.0 && !phi.empty())
    if (DropClassesNegligibleInEveryStart(H, phi, r.Epsilon) < 0)
      throw ScriptError("malloc failed. Out of memory during initialization in CalculateSpectra\n");
  std::vector<WaveFunctionType> block;
  if (SharedStartBlock(phi, &block) != 0)
    throw ScriptError("malloc failed. Out of memory during initialization in CalculateSpectra\n");
  for (WaveFunctionType& p : phi) WaveFunctionFree(&p);
  BlockTriDiagonalMatrixType chain;
  chain.N = std::max<uint32_t>(r.NTri, 1);
  chain.BlockSize = n;
  chain.QComplex = H.QComplex != 0 || std::any_of(block.begin(), block.end(), [](const WaveFunctionType& v) {
                     return v.QComplex != 0;
                   });
  if (InitBlockTridiagonalMatrix(&chain) != 0)
    throw ScriptError(Format("Error CreateSpectra with option Tensor: no storage for a block chain of %u levels of "
                             "block size %u\n",
                             chain.N, n) +
                      kTensorOutOfMemoryTail);
  chain.mu = 0.0;
  const double w = std::max(r.Epsilon, r.Gamma);
  const bool restricted = r.Restrictions.N > 0;
  // A block chain whose basis stops growing goes on with H as a sparse matrix within this budget.
  const LanczosSparseMatrixBudgetScope budget(r.SparseMatrixMemory);
  BlockKrylovBasis basis;
  int status = 0;
  if (r.KrylovBasis) {
    status = restricted ? LanczosBlockTriDiagonalizeKrylovRestricted(H, block.data(), r.Restrictions, r.Epsilon, &chain,
                                                                     &basis)
                        : LanczosBlockTriDiagonalizeKrylov(H, block.data(), r.Epsilon, &chain, &basis);
  } else {
    status = restricted ? LanczosBlockTriDiagonalizeRestricted(H, block.data(), r.Restrictions, r.Epsilon, &chain, w)
                        : LanczosBlockTriDiagonalize(H, block.data(), r.Epsilon, &chain, w);
  }
  if (status != 0)
    throw ScriptError(
        "Error CreateSpectra with option Tensor: the block Lanczos tridiagonalisation failed (see the lines above)\n");
  // A norm that overflowed leaves inf or NaN in the chain (the Hamiltonian's terms are bounded
  // before, but a sum of many of them can still leave the range): no spectrum is made of it.
  {
    bool finite = true;
    for (const double x : chain.ARe) finite = finite && std::isfinite(x);
    for (const double x : chain.BRe) finite = finite && std::isfinite(x);
    for (const Complex16& z : chain.A) finite = finite && std::isfinite(z.re) && std::isfinite(z.im);
    for (const Complex16& z : chain.B) finite = finite && std::isfinite(z.re) && std::isfinite(z.im);
    if (!finite)
      throw ScriptError(
          "Error CreateSpectra with option Tensor: the block Lanczos chain holds a number beyond the range of double "
          "numbers (its norms overflow); write the Hamiltonian in a larger unit of energy\n");
  }

  // The pole range from the chain at its used level sizes: deflated or empty levels hold no poles.
  Range range;
  std::vector<spectra_warnings::WeightedPoles> poles(n);
  CompactMatrixType D;
  if (BlockTriDiagonalMatrixToCompactMatrixWithDeflation(&chain, &D) != 0)
    throw ScriptError(std::string("Error CreateSpectra with option Tensor: no storage for the dense block chain\n") +
                      kTensorOutOfMemoryTail);
  if (D.Ni > 0) {
    std::vector<double> values(D.Ni);
    CompactMatrixType vectors;
    if (CompactMatrixEigensystem(&D, &vectors, values.data()) != 0)
      throw ScriptError("Error CreateSpectra with option Tensor: the eigenvalues of the block chain failed\n");
    // The weight of pole j in G_kk = conj(B0) M B0^T (M on the first level): |sum_l conj(B0_kl) v_j(l)|^2.
    const uint32_t first = std::min(chain.BlockSizes[1], uint32_t(n));
    for (uint32_t j = 0; j < D.Ni; ++j)
      for (unsigned k = 0; k < n; ++k) {
        double re = 0.0, im = 0.0;
        for (uint32_t l = 0; l < first; ++l) {
          const size_t e = size_t(k) * n + l;
          const Complex16 b = chain.QComplex ? chain.B[e] : Complex16{chain.BRe[e], 0.0};
          const Complex16 v = vectors.QComplex ? vectors.C(j, l) : Complex16{vectors.data[size_t(j) * vectors.Nj + l], 0.0};
          re += b.re * v.re + b.im * v.im;
          im += b.re * v.im - b.im * v.re;
        }
        poles[k].energy.push_back(values[j] - E0[0]);
        poles[k].weight.push_back(re * re + im * im);
      }
    // As on the dense path, the trace of a pole's weight block decides whether it sets the window: a
    // block chain run past its space holds levels of rounding weight far out in the band's tails,
    // which widened the grid (and the default width with it) beyond that of every other method.
    std::vector<double> trace(D.Ni, 0.0);
    for (unsigned k = 0; k < n; ++k)
      for (uint32_t j = 0; j < D.Ni; ++j) trace[j] += poles[k].weight[j];
    const double largest = *std::max_element(trace.begin(), trace.end());
    const double relative = spectra_warnings::WindowPoleWeight(r.Epsilon);
    for (uint32_t j = 0; j < D.Ni; ++j)
      if (trace[j] > relative * largest) range.Add(values[j] - E0[0]);
  }
  range.Settle();
  const TensorSpectraGrid g = r.grid(range.lo, range.hi, E0[0]);
  SpectraTypeArray S = UnfilledSpectra(n);
  if (BlockTriDiagonalMatrixToSpectraWithBroadening(E0[0], &chain, S.Spectrum.data(), g.Emin, g.Emax, g.NE, g.Gamma) !=
      0)
    throw ScriptError("Error CreateSpectra with option Tensor: the spectra of the block chain could not be made\n");
  SetPoleRange(S, range);
  WarnDiagonalWeightOutsideWindow(L, poles, g);
  // A chain whose last level is empty ended with its space exhausted: exact, whatever its length.
  if (chain.N >= 2 && chain.BlockSizes.size() > chain.N && chain.BlockSizes[chain.N] > 0) {
    BlockTriDiagonalMatrixType shorter = chain;
    shorter.N = chain.N - 1;
    std::vector<SpectraType> before(size_t(n) * n);
    if (BlockTriDiagonalMatrixToSpectraWithBroadening(E0[0], &shorter, before.data(), g.Emin, g.Emax, g.NE,
                                                      g.Gamma) == 0) {
      double change = 0.0;
      for (unsigned k = 0; k < n; ++k) {
        const SpectraType& a = S.Spectrum[size_t(k) * n + k];
        const SpectraType& b = before[size_t(k) * n + k];
        change = std::max(change, spectra_warnings::RelativeChange(a.Im, b.Im));
      }
      // Levels that together hold as many vectors as the space reached from the start block has
      // determinants span it: the chain is complete.
      uint64_t spanned = 0;
      for (uint32_t l = 1; l <= chain.N && l < chain.BlockSizes.size(); ++l) spanned += chain.BlockSizes[l];
      if (change > spectra_warnings::kChainChange && !block.empty() && block[0].N > 0 &&
          spectra_warnings::ReachedSpaceWithin(H, block[0], &r.Restrictions, spanned))
        change = 0.0;
      spectra_warnings::WarnChainsAtNTri(L, "CreateSpectra", {change}, std::max<uint32_t>(r.NTri, 1));
    }
  }
  ShiftBlockTridiagonalMatrix(&chain, -E0[0]);
  LuaPushSpectra(L, std::move(S));
  LuaPushTable_BlockTriDiagonalMatrixType(L, &chain);
  if (!r.KrylovBasis) return 2;
  lua_createtable(L, int(basis.size()), 0);
  for (size_t l = 0; l < basis.size() && !basis[l].empty(); ++l) {
    std::vector<WaveFunctionType>& level = basis[l];
    if (WaveFunctionArraySeperateBasis(level.data(), unsigned(level.size())) != 0)
      throw ScriptError(std::string("WaveFunctionArraySeperateBasis failed in calculation of spectra\n") +
                        kTensorOutOfMemoryTail);
    lua_createtable(L, int(level.size()), 0);
    for (size_t k = 0; k < level.size(); ++k) {
      lua_push(L, level[k]);
      lua_rawseti(L, -2, int(k + 1));
    }
    lua_rawseti(L, -2, int(l + 1));
  }
  return 3;
}

}  // namespace tensor_spectra

int CreateSpectraTensor(lua_State* L, const OperatorType& H, std::vector<WaveFunctionType>& phi,
                        WaveFunctionType* dense, const std::vector<double>& E0, const TensorSpectraRequest& r) {
  // Whichever method the basis size chose, the block has one shift.
  if (r.nPsi > 1 && !r.E0Set)
    luaL_warning(L, "%s",
                 Format("CreateSpectra called with option Tensor->true and %d wave-functions but no energy-shift set.\n"
                        "Tensors can have only one shift and no different shift for each eigen-state.\n"
                        "Consider using E0->0.0 in order to define a fixed shift.\n"
                        "Used the energy of the first wave-function (%f) in this case.\n"
                        "(Probably does not make physical sence!)",
                        int(r.nPsi), E0[0] + r.constant)
                     .c_str());
  if (r.file != nullptr)
    VerbosityPrintf(0x2,
                    "CreateSpectra with option Tensor gives a block chain or a block pole list: no chain is written "
                    "to %s\n",
                    r.file->c_str());
  if (dense != nullptr) return tensor_spectra::DenseTensor(L, H, phi, *dense, E0, r);
  return tensor_spectra::LanczosTensor(L, H, phi, E0, r);
}

int CreateSpectrum(const OperatorType& H, const OperatorType& T, WaveFunctionType* psi, unsigned count, double epsilon,
                   BlockTriDiagonalMatrixType& out, unsigned NTri) {
  if (count == 0 || psi == nullptr) {
    std::printf("Error in CreateSpectrum: no states given\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<WaveFunctionType> phi(count);
  for (unsigned i = 0; i < count; ++i) {
    const int status = T.Restrictions.N > 0 ? OperatorPsiRestricted(T, psi[i], &phi[i], T.Restrictions)
                                            : OperatorPsi(T, psi[i], &phi[i]);
    if (status != 0) {
      std::printf("OperatorPsi failed in CreateSpectrum\n");
      std::fflush(stdout);
      return 1;
    }
  }
  std::vector<WaveFunctionType> block;
  if (tensor_spectra::SharedStartBlock(phi, &block) != 0) {
    std::printf("malloc failed in CreateSpectrum\n");
    std::fflush(stdout);
    return 1;
  }
  phi.clear();
  out = BlockTriDiagonalMatrixType();
  out.N = NTri;
  out.BlockSize = count;
  out.QComplex =
      H.QComplex != 0 || std::any_of(block.begin(), block.end(), [](const WaveFunctionType& v) { return v.QComplex != 0; });
  if (InitBlockTridiagonalMatrix(&out) != 0) return 1;
  out.mu = 0.0;
  return LanczosBlockTriDiagonalize(H, block.data(), epsilon, &out, std::numeric_limits<double>::quiet_NaN());
}
