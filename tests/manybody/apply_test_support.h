// Fixtures of the operator-application tests: small operators and wave functions built through
// the records' own inserts, and a plain reference application on a map of determinants.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "manybody/apply/records.h"
#include "operator_test_support.h"

namespace apply_test {

// The thread count the run started with; tests that set their own restore it.
inline const int kDefaultThreads = omp_get_max_threads();

using Cplx = std::complex<double>;
using Det = std::vector<uint8_t>;
using Amplitudes = std::map<Det, Cplx>;

inline unsigned NWordOf(unsigned nf, unsigned nb) { return (nf == 0 ? 0 : (nf - 1) / 8 + 1) + nb; }

// Determinant from a string of '0'/'1' per fermion mode (mode 0 first).
inline Det MakeDet(const std::string& bits, unsigned nb = 0, const std::vector<uint8_t>& bosons = {}) {
  const unsigned nf = unsigned(bits.size());
  Det d(NWordOf(nf, nb), 0);
  for (unsigned k = 0; k < nf; ++k)
    if (bits[k] == '1') d[k / 8] |= uint8_t(0x80u >> (k % 8));
  for (unsigned m = 0; m < nb && m < bosons.size(); ++m) d[(nf + 7) / 8 + m] = bosons[m];
  return d;
}

// The ladder codes of the operator tests (creator with the high bit).
using optest::An;
using optest::Cr;

// An empty operator on nf fermion and nb boson modes with blocks up to maxLength.
inline OperatorType NewOperator(unsigned nf, unsigned nb, unsigned maxLength) {
  OperatorType O;
  InitOperator(&O);
  O.NFermion = nf;
  O.NBoson = nb;
  O.NWord = NWordOf(nf, nb);
  for (unsigned k = 1; k <= maxLength; ++k) InitOperatorFixedLength(&O, k, 8);
  return O;
}

inline void AddTerm(OperatorType& O, std::vector<uint16_t> codes, Cplx value) {
  OperatorAddLader(&O, codes.empty() ? nullptr : codes.data(), unsigned(codes.size()), value.real(), value.imag());
}

// Hubbard ring of L sites on modes 2i (up) and 2i + 1 (down) of nf >= 2L modes (0: 2L): hopping
// -t e^{i phi / L}, U n_up n_dn and a constant term.
inline OperatorType HubbardRingOperator(unsigned L, double U, double phi, double constant, unsigned nf = 0) {
  OperatorType H = NewOperator(nf == 0 ? 2 * L : nf, 0, 4);
  const Cplx hop = -std::polar(1.0, phi / L);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      AddTerm(H, {An(2 * j + s), Cr(2 * i + s)}, hop);
      AddTerm(H, {An(2 * i + s), Cr(2 * j + s)}, std::conj(hop));
    }
    AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * i)}, U);
  }
  AddTerm(H, {}, constant);
  SetQComplexOperator(&H);
  return H;
}

// A shell of nd modes (first .. first + nd - 1) with a bath of nb modes after it, of nf modes in
// all (0: nd + nb): random two-electron terms within the shell in adjoint pairs (complex values
// when asked), random levels, and a hybridisation of every shell mode with one bath mode and back.
// Every term keeps the number of electrons, and the shell and bath form one group.
inline OperatorType ShellWithBathOperator(std::mt19937& rng, unsigned nd, unsigned nb, bool complexValues,
                                          unsigned first = 0, unsigned nf = 0) {
  OperatorType H = NewOperator(nf == 0 ? first + nd + nb : nf, 0, 4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<unsigned> shell(first, first + nd - 1);
  for (unsigned k = 0; k < 3 * nd; ++k) {
    const unsigned a = shell(rng), b = shell(rng), c = shell(rng), d = shell(rng);
    const Cplx v(u(rng), complexValues ? u(rng) : 0.0);
    AddTerm(H, {An(a), An(b), Cr(c), Cr(d)}, v);
    AddTerm(H, {An(d), An(c), Cr(b), Cr(a)}, std::conj(v));
  }
  for (unsigned m = first; m < first + nd + nb; ++m) AddTerm(H, {An(m), Cr(m)}, u(rng));
  for (unsigned m = first; m < first + nd; ++m) {
    const unsigned bath = first + nd + (m - first) % nb;
    const double v = u(rng);
    AddTerm(H, {An(bath), Cr(m)}, v);
    AddTerm(H, {An(m), Cr(bath)}, v);
  }
  AddTerm(H, {}, 0.4);
  SetQComplexOperator(&H);
  return H;
}

inline WaveFunctionType NewWave(unsigned nf, unsigned nb, bool complexKind, unsigned nbits = 8) {
  WaveFunctionType psi;
  psi.QComplex = complexKind ? 1 : 0;
  psi.NFermion = nf;
  psi.NBoson = nb;
  psi.NBitsKey = nbits;
  WaveFunctionInit(&psi);
  return psi;
}

inline void AddDet(WaveFunctionType& psi, const Det& d, Cplx value) {
  if (psi.QComplex) ComplexWaveFunctionAddElement(&psi, d.data(), value.real(), value.imag());
  else RealWaveFunctionAddElement(&psi, d.data(), value.real());
}

// Every determinant of nf modes that `keep` accepts (its string, mode 0 first), but the one of
// number `skip`, in the order of a reversed count (so that the elements lie neither in the sorted
// nor in a ranked order), random coefficients.
inline WaveFunctionType EveryDeterminant(unsigned nf, const std::function<bool(const std::string&)>& keep,
                                         bool complexKind, std::mt19937& rng, unsigned skip = ~0u) {
  WaveFunctionType psi = NewWave(nf, 0, complexKind, 10);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  unsigned found = 0;
  for (unsigned m = (1u << nf); m-- > 0;) {
    std::string bits(nf, '0');
    for (unsigned k = 0; k < nf; ++k)
      if ((m >> k) & 1) bits[k] = '1';
    if (!keep(bits)) continue;
    if (found++ == skip) continue;
    AddDet(psi, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
  }
  return psi;
}

// Every determinant of nf modes with k electrons in the modes [first, nf) and the modes of
// `filled` occupied (the others empty), in a scattered order, random coefficients: spaces of
// determinants too long to enumerate whole.
inline WaveFunctionType TailDeterminants(unsigned nf, unsigned first, unsigned k, const std::vector<unsigned>& filled,
                                         bool complexKind, std::mt19937& rng) {
  WaveFunctionType psi = NewWave(nf, 0, complexKind, 10);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const unsigned n = nf - first;
  for (unsigned i = 0; i < (1u << n); ++i) {
    const unsigned m = (i * 1597u) & ((1u << n) - 1);  // odd factor: a permutation of the patterns
    if (unsigned(__builtin_popcount(m)) != k) continue;
    std::string bits(nf, '0');
    for (unsigned f : filled) bits[f] = '1';
    for (unsigned b = 0; b < n; ++b)
      if ((m >> b) & 1) bits[first + b] = '1';
    AddDet(psi, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
  }
  return psi;
}

// Electrons of the modes [first, last) of a string with the given step.
inline unsigned ElectronsOf(const std::string& bits, unsigned first, unsigned last, unsigned step = 1) {
  unsigned n = 0;
  for (unsigned k = first; k < last; k += step) n += bits[k] == '1';
  return n;
}

inline Cplx Coefficient(const WaveFunctionType& psi, unsigned e) {
  return {WaveFunctionRe(psi, e), psi.QComplex ? WaveFunctionIm(psi, e) : 0.0};
}

inline Amplitudes ToState(const WaveFunctionType& psi) {
  Amplitudes s;
  for (unsigned e = 1; e <= psi.N; ++e) {
    const uint8_t* d = WaveFunctionDet(psi, e);
    s[Det(d, d + psi.NWord)] += Coefficient(psi, e);
  }
  return s;
}

inline Amplitudes FromWave(const WaveFunctionType& psi) { return ToState(psi); }

// Terms of an operator as (codes, prefactor) in storage order.
struct RefTerm {
  std::vector<uint16_t> codes;
  Cplx value;
};
inline std::vector<RefTerm> Terms(const OperatorType& O) {
  std::vector<RefTerm> out;
  for (unsigned L = 0; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& b = O.l[L];
    for (unsigned w = 0; w < b.N; ++w) {
      RefTerm t;
      if (L > 0) t.codes.assign(b.o + size_t(w) * L, b.o + size_t(w + 1) * L);
      t.value = b.QComplex ? Cplx(b.V[w].re, b.V[w].im) : Cplx(b.VRe[w], 0.0);
      out.push_back(t);
    }
  }
  return out;
}

// Reference O|s> through the operator record's own ladder routine; `keepZero` keeps images with
// zero amplitude (the growing kernels keep them).
inline Amplitudes Apply(const OperatorType& O, const Amplitudes& s) {
  Amplitudes out;
  for (const auto& [det, c] : s)
    for (const RefTerm& t : Terms(O)) {
      Det d = det;
      const double f = OperatorLader(d.data(), t.codes.data(), unsigned(t.codes.size()), O.NFermion);
      if (f == 0.0) continue;
      out[d] += f * t.value * c;
    }
  return out;
}

inline Cplx Dot(const Amplitudes& a, const Amplitudes& b) {
  Cplx s = 0.0;
  for (const auto& [d, c] : b) {
    auto it = a.find(d);
    if (it != a.end()) s += std::conj(it->second) * c;
  }
  return s;
}

inline double MaxDiff(const Amplitudes& a, const Amplitudes& b) {
  double m = 0.0;
  for (const auto& [d, c] : a) {
    auto it = b.find(d);
    m = std::max(m, std::abs(c - (it == b.end() ? Cplx(0.0) : it->second)));
  }
  for (const auto& [d, c] : b)
    if (a.find(d) == a.end()) m = std::max(m, std::abs(c));
  return m;
}

// Random fermion operator of terms of length 0, 2 and 4 (creators and annihilators mixed), with
// real prefactors and, when asked, complex ones in the chosen lengths.
inline OperatorType RandomOperator(std::mt19937& rng, unsigned nf, bool complexPair, bool complexQuad,
                                   unsigned pairs = 10, unsigned quads = 6) {
  OperatorType O = NewOperator(nf, 0, 4);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<unsigned> mode(0, nf - 1);
  AddTerm(O, {}, u(rng));
  for (unsigned i = 0; i < pairs; ++i)
    AddTerm(O, {An(mode(rng)), Cr(mode(rng))}, complexPair ? Cplx(u(rng), u(rng)) : Cplx(u(rng), 0.0));
  for (unsigned i = 0; i < quads; ++i)
    AddTerm(O, {An(mode(rng)), An(mode(rng)), Cr(mode(rng)), Cr(mode(rng))},
            complexQuad ? Cplx(u(rng), u(rng)) : Cplx(u(rng), 0.0));
  return O;
}

// Random function over random determinants of nf modes.
inline WaveFunctionType RandomWave(std::mt19937& rng, unsigned nf, bool complexKind, unsigned count) {
  WaveFunctionType psi = NewWave(nf, 0, complexKind, 6);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<unsigned> bit(0, 1);
  for (unsigned i = 0; i < count; ++i) {
    std::string bits;
    for (unsigned k = 0; k < nf; ++k) bits += char('0' + bit(rng));
    AddDet(psi, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
  }
  return psi;
}

// The kinds of operator and wave function: operator letter from the blocks, none complex R, all
// complex (constant term real!) M, so the C cases make every block complex through a complex
// constant.
struct KindCase {
  const char* name;
  bool complexPair;  // length-2 block complex
  bool complexQuad;  // length-4 block complex
  bool complexPsi;
};
inline constexpr KindCase kKinds[] = {
    {"RR", false, false, false}, {"RC", false, false, true}, {"MR", true, false, false},
    {"MC", false, true, true},   {"CR", true, true, false},  {"CC", true, true, true},
};

}  // namespace apply_test
