// Small fixtures for the operator tests: owned operators, term building from code lists, and
// exact application of an operator to states on a determinant basis (the reference against
// which products, normal ordering and adjoints are checked).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <vector>

#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"

namespace optest {

inline uint16_t Cr(unsigned m) { return static_cast<uint16_t>(m | 0x8000u); }
inline uint16_t An(unsigned m) { return static_cast<uint16_t>(m); }

// An operator released at the end of the scope.
struct Op {
  OperatorType O;
  Op() { InitOperator(&O); }
  Op(unsigned nf, unsigned nb, unsigned maxLength, unsigned bits = 8) {
    InitOperator(&O);
    O.NFermion = nf;
    O.NBoson = nb;
    O.NWord = DeterminantBytes(nf, nb);
    for (unsigned k = 1; k <= maxLength; ++k) InitOperatorFixedLength(&O, k, bits);
  }
  ~Op() { FreeOperator(&O); }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;
  OperatorType* operator->() { return &O; }
  OperatorType* ptr() { return &O; }
};

// Adds re + i im times the string (element 0 acts first), as stored, no reordering.
inline void Add(OperatorType* O, std::initializer_list<uint16_t> codes, double re, double im = 0.0) {
  std::vector<uint16_t> s(codes);
  ASSERT_EQ(OperatorAddLader(O, s.data(), static_cast<unsigned>(s.size()), re, im), 0);
}

inline Complex16 Prefactor(const OperatorType* O, std::initializer_list<uint16_t> codes) {
  std::vector<uint16_t> s(codes);
  const unsigned k = static_cast<unsigned>(s.size());
  if (k > O->MaxLength) return {0.0, 0.0};
  return O->l[k].QComplex == 1 ? ComplexOperatorPrefactorLader(O, s.data(), k)
                               : Complex16{RealOperatorPrefactorLader(O, s.data(), k), 0.0};
}

inline size_t TermCount(const OperatorType& O) {
  size_t n = 0;
  for (unsigned k = 0; k <= O.MaxLength; ++k) n += O.l[k].N;
  return n;
}

using Det = std::vector<uint8_t>;
using State = std::map<Det, Complex16>;

// O applied to psi exactly: every term on every determinant through OperatorLader.
inline State Apply(const OperatorType& O, const State& psi) {
  State out;
  for (unsigned L = 0; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      const Complex16 v = B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
      for (const auto& [det, c] : psi) {
        Det d = det;
        const double f = L == 0 ? 1.0 : OperatorLader(d.data(), B.o + size_t(t) * L, L, O.NFermion);
        if (f != 0.0) out[d] += v * c * f;
      }
    }
  }
  return out;
}

// Every determinant with NF fermion modes and NB boson modes of occupation 0..nmax.
inline std::vector<Det> Basis(unsigned nf, unsigned nb, unsigned nmax) {
  const unsigned nw = DeterminantBytes(nf, nb);
  std::vector<Det> out;
  const unsigned long nfStates = 1ul << nf;
  unsigned long nbStates = 1;
  for (unsigned b = 0; b < nb; ++b) nbStates *= nmax + 1;
  for (unsigned long f = 0; f < nfStates; ++f) {
    for (unsigned long bs = 0; bs < nbStates; ++bs) {
      Det d(nw, 0);
      for (unsigned m = 0; m < nf; ++m)
        if (f >> m & 1) d[m / 8] |= static_cast<uint8_t>(0x80u >> (m % 8));
      unsigned long r = bs;
      for (unsigned b = 0; b < nb; ++b) {
        d[(nf + 7) / 8 + b] = static_cast<uint8_t>(r % (nmax + 1));
        r /= nmax + 1;
      }
      out.push_back(d);
    }
  }
  return out;
}

// Largest difference of two states, entry by entry.
inline double Distance(const State& a, const State& b) {
  double worst = 0.0;
  for (const auto& [d, c] : a) {
    auto it = b.find(d);
    const Complex16 e = it == b.end() ? Complex16{0.0, 0.0} : it->second;
    worst = std::fmax(worst, Cabs(c - e));
  }
  for (const auto& [d, c] : b)
    if (a.find(d) == a.end()) worst = std::fmax(worst, Cabs(c));
  return worst;
}

// A random operator: `terms` random strings of lengths 0..maxLength (codes over all modes and
// both kinds, not ordered), real or complex prefactors.
inline void FillRandom(OperatorType* O, std::mt19937& rng, unsigned terms, unsigned maxLength, bool complex) {
  const unsigned modes = O->NFermion + O->NBoson;
  std::uniform_int_distribution<unsigned> len(0, maxLength), mode(0, modes - 1), bit(0, 1);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  for (unsigned i = 0; i < terms; ++i) {
    const unsigned L = len(rng);
    std::vector<uint16_t> s(L);
    for (auto& c : s) c = static_cast<uint16_t>(mode(rng) | (bit(rng) ? 0x8000u : 0u));
    ASSERT_EQ(OperatorAddLader(O, s.data(), L, val(rng), complex ? val(rng) : 0.0), 0);
  }
}

}  // namespace optest
