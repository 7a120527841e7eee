// Small many-body problems for the Lanczos tests: fermion chains built term by term, start
// functions on determinants, and a dense reference G(z) = <psi|(z - H)^-1|psi> on the sector the
// start function reaches.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <omp.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/verbosity.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"

namespace lanczos_test {

using Cplx = std::complex<double>;

// The verbosity mask for one scope (report lines a test reads).
struct VerbosityMask {
  uint32_t saved = GlobalVerbosity;
  explicit VerbosityMask(uint32_t mask) { GlobalVerbosity = mask; }
  ~VerbosityMask() { GlobalVerbosity = saved; }
  VerbosityMask(const VerbosityMask&) = delete;
  VerbosityMask& operator=(const VerbosityMask&) = delete;
};

// These problems have a few dozen determinants: more threads only add barrier waits (which
// dominate on a loaded machine). The results do not depend on the count.
struct FewThreads {
  int saved = omp_get_max_threads();
  explicit FewThreads(int n = 2) { omp_set_num_threads(n); }
  ~FewThreads() { omp_set_num_threads(saved); }
  FewThreads(const FewThreads&) = delete;
  FewThreads& operator=(const FewThreads&) = delete;
};

// Chains without a restriction grow term by term while it lives (instead of starting on the space
// their operator keeps): for tests of the watch on a growing union.
struct GrowingChains {
  uint32_t saved = korvan::lanczos::SetUnrestrictedChainsSpaceFrom(UINT32_MAX);
  GrowingChains() = default;
  ~GrowingChains() { korvan::lanczos::SetUnrestrictedChainsSpaceFrom(saved); }
  GrowingChains(const GrowingChains&) = delete;
  GrowingChains& operator=(const GrowingChains&) = delete;
};

// Chains without a restriction start on every counted space, however small, while it lives.
struct ChainsOnAnySpace {
  uint32_t saved = korvan::lanczos::SetUnrestrictedChainsSpaceFrom(0);
  ChainsOnAnySpace() = default;
  ~ChainsOnAnySpace() { korvan::lanczos::SetUnrestrictedChainsSpaceFrom(saved); }
  ChainsOnAnySpace(const ChainsOnAnySpace&) = delete;
  ChainsOnAnySpace& operator=(const ChainsOnAnySpace&) = delete;
};

inline uint16_t Cr(unsigned m) { return uint16_t(m | 0x8000u); }
inline uint16_t An(unsigned m) { return uint16_t(m); }

// An operator on nf fermion modes, released with the scope.
struct Op {
  OperatorType O;
  explicit Op(unsigned nf) {
    InitOperator(&O);
    O.NFermion = nf;
    O.NBoson = 0;
    O.NWord = DeterminantBytes(nf, 0);
    for (unsigned k = 1; k <= 4; ++k) InitOperatorFixedLength(&O, k, 8);
  }
  ~Op() { FreeOperator(&O); }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;
  // value c+_i c_j (c_j acts first)
  void Hop(unsigned i, unsigned j, Cplx value) {
    const uint16_t codes[2] = {An(j), Cr(i)};
    OperatorAddLader(&O, codes, 2, value.real(), value.imag());
  }
  // value n_i n_j, i != j
  void Density(unsigned i, unsigned j, double value) {
    const uint16_t codes[4] = {An(j), Cr(j), An(i), Cr(i)};
    OperatorAddLader(&O, codes, 4, value, 0.0);
  }
  // Stores every block of the given lengths as complex (values unchanged), then fixes the kind.
  void MakeComplex(std::vector<unsigned> lengths) {
    for (unsigned k : lengths) MakeRealOperatorFixedLengthComplex(&O, k);
    SetQComplexOperator(&O);
  }
};

// c+_a c+_b c_d c_c and its adjoint with one real value (a Hermitian pair).
inline void PairHop(Op& H, unsigned a, unsigned b, unsigned c, unsigned d, double value) {
  const uint16_t codes[4] = {An(c), An(d), Cr(b), Cr(a)};
  OperatorAddLader(&H.O, codes, 4, value, 0.0);
  const uint16_t adjoint[4] = {An(a), An(b), Cr(d), Cr(c)};
  OperatorAddLader(&H.O, adjoint, 4, value, 0.0);
}

// The d shell: mode 2 (m + 2) + s for m = -2 .. 2 and s 0 (up) or 1 (down); twice the jz of a mode.
inline int TwiceJz(unsigned mode) { return 2 * (int(mode / 2) - 2) + (mode % 2 == 0 ? 1 : -1); }

// Levels, spin-orbit coupling ((m, up) with (m + 1, down), complex when asked), the cubic field's
// m <-> m + 4 and pair scatterings that keep Jz: Jz modulo 4 is kept, in four classes.
inline void DShellKeepingJzModulo4(Op& H, bool complex) {
  for (unsigned i = 0; i < 10; ++i) H.Hop(i, i, -1.0 + 0.13 * i);
  for (int m = -2; m < 2; ++m) {
    const unsigned up = 2 * unsigned(m + 2), down = 2 * unsigned(m + 3) + 1;
    const Cplx z(0.3 + 0.02 * m, complex ? 0.1 : 0.0);
    H.Hop(up, down, z);
    H.Hop(down, up, std::conj(z));
  }
  for (unsigned s = 0; s < 2; ++s) {
    H.Hop(s, 8 + s, 0.4);
    H.Hop(8 + s, s, 0.4);
  }
  for (unsigned a = 0; a < 10; ++a)
    for (unsigned b = a + 1; b < 10; ++b)
      for (unsigned c = 0; c < 10; ++c)
        for (unsigned d = c + 1; d < 10; ++d)
          if (a * 10 + b < c * 10 + d && TwiceJz(a) + TwiceJz(b) == TwiceJz(c) + TwiceJz(d))
            PairHop(H, a, b, c, d, 0.05 * (1 + (a + b + c + d) % 5));
  SetQComplexOperator(&H.O);
}

// Open chain of L sites with hopping t (a complex t is a gauge phase on every bond).
inline void OpenChain(Op& H, unsigned L, Cplx t) {
  for (unsigned i = 0; i + 1 < L; ++i) {
    H.Hop(i, i + 1, t);
    H.Hop(i + 1, i, std::conj(t));
  }
  SetQComplexOperator(&H.O);
}

// One particle on six sites where two paths from site 0 meet at site 3 with opposite signs (bonds
// 0-1-3 of +1, 0-2 of -1, 2-3 of +1), site 3 leading on to 4 and 5, a site energy on 1: the first
// image of site 3 is an exact zero, so a growing basis stops at sites 0 .. 3 with site 3 open.
inline void CancellingPathsGraph(Op& H) {
  const unsigned bonds[5][2] = {{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}};
  for (const auto& bond : bonds) {
    H.Hop(bond[0], bond[1], 1.0);
    H.Hop(bond[1], bond[0], 1.0);
  }
  H.Hop(0, 2, -1.0);
  H.Hop(2, 0, -1.0);
  H.Hop(1, 1, 0.7);
  SetQComplexOperator(&H.O);
}

// Free spinless fermions on a ring of L sites, hopping -1, plus a constant.
inline void FreeRing(Op& H, unsigned L, double constant = 0.0) {
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    H.Hop(i, j, -1.0);
    H.Hop(j, i, -1.0);
  }
  if (constant != 0.0) OperatorAddLader(&H.O, nullptr, 0, constant, 0.0);
  SetQComplexOperator(&H.O);
}

// The ground-state energy of FreeRing with the levels k = -kmax .. kmax filled (2 kmax + 1
// fermions, a closed shell).
inline double FreeRingClosedShell(unsigned L, int kmax) {
  double e = 0.0;
  for (int k = -kmax; k <= kmax; ++k) e += -2.0 * std::cos(2.0 * M_PI * k / L);
  return e;
}

// Spinless fermions on a ring of L sites: hopping, site energies and a neighbour repulsion.
inline void InteractingRing(Op& H, unsigned L) {
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    const double t = -1.0 + 0.15 * i;
    H.Hop(i, j, t);
    H.Hop(j, i, t);
    H.Hop(i, i, 0.3 * i - 0.4);
    H.Density(i, j, 1.25);
  }
  SetQComplexOperator(&H.O);
}

// Exactly `particles` fermions in the nf modes (one group over all of them).
inline DeterminantRestrictionType Occupation(unsigned nf, unsigned particles) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = nf;
  R.NBoson = 0;
  R.NWord = DeterminantBytes(nf, 0);
  R.MinOcc = {particles};
  R.MaxOcc = {particles};
  std::vector<uint8_t> mask(R.NWord, 0);
  for (unsigned m = 0; m < nf; ++m) mask[m / 8] |= uint8_t(0x80u >> (m % 8));
  R.Mask = {mask};
  return R;
}

// up electrons on the even modes and dn on the odd modes of 2 x sites modes: two groups.
inline DeterminantRestrictionType SpinGroups(unsigned sites, unsigned up, unsigned dn) {
  DeterminantRestrictionType R;
  R.N = 2;
  R.NFermion = 2 * sites;
  R.NBoson = 0;
  R.NWord = DeterminantBytes(2 * sites, 0);
  R.MinOcc = {up, dn};
  R.MaxOcc = {up, dn};
  std::vector<uint8_t> even(R.NWord, 0), odd(R.NWord, 0);
  for (unsigned m = 0; m < 2 * sites; ++m) (m % 2 ? odd : even)[m / 8] |= uint8_t(0x80u >> (m % 8));
  R.Mask = {even, odd};
  return R;
}

// Groups written as mask strings over the nf modes ('1' in the group), each with its least and
// largest occupation.
inline DeterminantRestrictionType RestrictionOfGroups(
    const std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>>& groups, unsigned nf) {
  DeterminantRestrictionType R;
  R.N = uint32_t(groups.size());
  R.NFermion = nf;
  R.NWord = DeterminantBytes(nf, 0);
  for (const auto& [mask, bounds] : groups) {
    std::vector<uint8_t> m(R.NWord, 0);
    for (unsigned k = 0; k < nf; ++k)
      if (mask[k] == '1') m[k / 8] |= uint8_t(0x80u >> (k % 8));
    R.Mask.push_back(m);
    R.MinOcc.push_back(bounds.first);
    R.MaxOcc.push_back(bounds.second);
  }
  return R;
}

inline std::vector<uint8_t> Det(const std::string& bits) {
  std::vector<uint8_t> d(DeterminantBytes(unsigned(bits.size()), 0), 0);
  for (size_t k = 0; k < bits.size(); ++k)
    if (bits[k] == '1') d[k / 8] |= uint8_t(0x80u >> (k % 8));
  return d;
}

// A function of nf modes holding the given determinants; complex when any value is.
inline WaveFunctionType Wave(unsigned nf, const std::vector<std::pair<std::string, Cplx>>& terms,
                             bool complex_kind = false) {
  WaveFunctionType psi;
  for (const auto& t : terms)
    if (t.second.imag() != 0.0) complex_kind = true;
  psi.QComplex = complex_kind ? 1 : 0;
  psi.NFermion = nf;
  psi.NBitsKey = 8;
  WaveFunctionInit(&psi);
  for (const auto& t : terms) {
    const std::vector<uint8_t> d = Det(t.first);
    if (complex_kind) {
      ComplexWaveFunctionAddElement(&psi, d.data(), t.second.real(), t.second.imag());
    } else {
      RealWaveFunctionAddElement(&psi, d.data(), t.second.real());
    }
  }
  return psi;
}

inline TriDiagonalMatrixType Chain(unsigned N) {
  TriDiagonalMatrixType M;
  M.N = N;
  InitTriDiagonalMatrix(&M);
  return M;
}

// A chain of N levels run under a sparse-matrix budget, with its report lines (mask 0x200) and
// whether its steps went on on a fixed basis.
struct ChainRun {
  TriDiagonalMatrixType M;
  bool fixed = false;
  std::string text;
};

inline ChainRun RunChain(unsigned N, double budget, const std::function<int(TriDiagonalMatrixType*)>& run) {
  ChainRun out;
  out.M = Chain(N);
  const uint32_t saved = GlobalVerbosity;
  GlobalVerbosity = 0x200;
  testing::internal::CaptureStdout();
  {
    const LanczosSparseMatrixBudgetScope scope(budget);
    EXPECT_EQ(run(&out.M), 0);
  }
  out.text = testing::internal::GetCapturedStdout();
  GlobalVerbosity = saved;
  out.fixed = out.text.find("on a fixed basis") != std::string::npos;
  return out;
}

// Coefficients of a function by determinant.
inline std::map<std::vector<uint8_t>, Cplx> Coefficients(const WaveFunctionType& psi) {
  std::map<std::vector<uint8_t>, Cplx> out;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* d = WaveFunctionDet(psi, e);
    const double im = psi.QComplex ? WaveFunctionIm(psi, e) : 0.0;
    out[std::vector<uint8_t>(d, d + psi.NWord)] += Cplx(WaveFunctionRe(psi, e), im);
  }
  return out;
}

// Dense reference on the determinants reachable from psi by repeated application of H (the
// kernel's own product, applied determinant by determinant; every kind through the complex
// kernel). keep filters the sector (a restriction projector when given).
struct DenseReference {
  std::vector<std::vector<uint8_t>> basis;
  std::vector<std::vector<Cplx>> H;  // H[i][j] = <i|H|j>
  std::vector<Cplx> psi;

  template <class Keep>
  DenseReference(const OperatorType& op, const WaveFunctionType& start, Keep keep) {
    std::map<std::vector<uint8_t>, size_t> index;
    for (const auto& [d, c] : Coefficients(start)) {
      if (!keep(d)) continue;
      index.emplace(d, basis.size());
      basis.push_back(d);
    }
    std::vector<std::map<size_t, Cplx>> columns;
    for (size_t j = 0; j < basis.size(); ++j) {
      WaveFunctionType one;
      one.QComplex = 1;
      one.NFermion = op.NFermion;
      one.NBitsKey = 4;
      WaveFunctionInit(&one);
      ComplexWaveFunctionAddElement(&one, basis[j].data(), 1.0, 0.0);
      WaveFunctionType image;
      OperatorPsi(op, one, &image);
      std::map<size_t, Cplx> column;
      for (const auto& [d, c] : Coefficients(image)) {
        if (!keep(d)) continue;
        auto it = index.find(d);
        if (it == index.end()) {
          it = index.emplace(d, basis.size()).first;
          basis.push_back(d);
        }
        column[it->second] += c;
      }
      columns.push_back(column);
      WaveFunctionFree(&one);
      WaveFunctionFree(&image);
    }
    const size_t n = basis.size();
    H.assign(n, std::vector<Cplx>(n, 0.0));
    for (size_t j = 0; j < n; ++j)
      for (const auto& [i, c] : columns[j]) H[i][j] = c;
    psi.assign(n, 0.0);
    for (const auto& [d, c] : Coefficients(start)) {
      auto it = index.find(d);
      if (it != index.end()) psi[it->second] = c;
    }
  }

  // <psi|(z - H)^-1|psi> by Gaussian elimination with partial pivoting.
  Cplx Green(Cplx z) const {
    const size_t n = basis.size();
    std::vector<std::vector<Cplx>> A(n, std::vector<Cplx>(n + 1));
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) A[i][j] = (i == j ? z : 0.0) - H[i][j];
      A[i][n] = psi[i];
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
    Cplx g = 0.0;
    for (size_t i = 0; i < n; ++i) g += std::conj(psi[i]) * x[i];
    return g;
  }
};

// G(z) of a chain as a continued fraction.
inline Cplx ChainGreen(const TriDiagonalMatrixType& M, Cplx z) {
  Cplx g = 0.0;
  for (uint32_t k = M.N; k >= 1; --k) {
    const double bk = k < M.N ? M.b[k] : 0.0;
    g = 1.0 / (z - M.a[k] - bk * bk * g);
  }
  return M.a[0] + M.b[0] * M.b[0] * g;
}

inline const std::vector<Cplx>& ProbeEnergies() {
  static const std::vector<Cplx> z = {{-3.1, 0.2}, {-0.7, 0.05}, {0.0, 1.0}, {0.45, 0.3}, {2.2, 0.1}, {5.0, 0.5}};
  return z;
}

// At least one and at most two particles on modes 0..2.
inline DeterminantRestrictionType FirstThreeModes(unsigned nf) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = nf;
  R.NWord = DeterminantBytes(nf, 0);
  R.MinOcc = {1};
  R.MaxOcc = {2};
  R.Mask = {std::vector<uint8_t>(R.NWord, 0)};
  R.Mask[0][0] = 0xE0;
  return R;
}

inline bool Allowed(const std::vector<uint8_t>& d, const DeterminantRestrictionType& R) {
  return QDetNotRestricted(d.data(), R.NFermion, 0, R.NWord, R) == 1;
}

}  // namespace lanczos_test
