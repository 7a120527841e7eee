// Occupations and spin-spin correlations of wave functions.
#include "manybody/wavefunction/wavefunction_density.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

namespace {

constexpr unsigned kSpinTerms = 6;
constexpr unsigned kSpinLength = 4;

uint16_t Cr(unsigned m) { return uint16_t(0x8000u | m); }
uint16_t An(unsigned m) { return uint16_t(m); }

void FailLine(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// S_i . S_j = Sz_i Sz_j + (S+_i S-_j + S-_i S+_j) / 2 as six strings of four codes in application
// order (element 0 acts first); `reversed` stores each string back to front, the orientation the
// complex evaluation uses. Both give the same operator.
void SpinStrings(unsigned i, unsigned j, bool reversed, uint16_t codes[kSpinTerms][kSpinLength],
                 double values[kSpinTerms]) {
  const unsigned u = 2 * i, d = 2 * i + 1, up = 2 * j, dp = 2 * j + 1;
  const uint16_t table[kSpinTerms][kSpinLength] = {
      {Cr(u), An(u), Cr(up), An(up)}, {Cr(u), An(u), Cr(dp), An(dp)}, {Cr(d), An(d), Cr(up), An(up)},
      {Cr(d), An(d), Cr(dp), An(dp)}, {Cr(d), An(u), Cr(up), An(dp)}, {Cr(u), An(d), Cr(dp), An(up)}};
  const double v[kSpinTerms] = {0.25, -0.25, -0.25, 0.25, 0.5, 0.5};
  for (unsigned t = 0; t < kSpinTerms; ++t) {
    values[t] = v[t];
    for (unsigned c = 0; c < kSpinLength; ++c) codes[t][c] = reversed ? table[t][kSpinLength - 1 - c] : table[t][c];
  }
}

// The temporary operator of one site pair: empty blocks 0 to 3 and the six terms in block 4.
// 0, or 1 after the message naming the allocation that failed.
int BuildSpinOperator(OperatorType* O, const WaveFunctionType& psi, const uint16_t codes[kSpinTerms][kSpinLength],
                      const double values[kSpinTerms]) {
  if (InitOperator(O) != 0) {
    FailLine("alloc of O.l failed in CalculateSpinCorrelationMatrix");
    return 1;
  }
  O->NFermion = psi.NFermion;
  O->NBoson = psi.NBoson;
  O->NWord = psi.NWord;
  if (InitOperatorFixedLength(O, kSpinLength, 4) != 0) {
    FailLine("alloc of O.l failed in CalculateSpinCorrelationMatrix");
    FreeOperator(O);
    return 1;
  }
  for (unsigned t = 0; t < kSpinTerms; ++t) {
    if (RealOperatorAddLader(O, codes[t], kSpinLength, values[t]) != 0) {
      FailLine("alloc of O.l[4].VRe failed in CalculateSpinCorrelationMatrix");
      FreeOperator(O);
      return 1;
    }
  }
  return 0;
}

// Occupations a string needs of the determinant it acts on: the first operator of the string on
// each mode decides (a creator needs the mode empty, an annihilator occupied). A necessary
// condition only, tested on the fermion bytes read as one word, so most strings that vanish are
// passed over without copying the determinant.
struct StringFilter {
  bool usable = false;
  uint64_t occupied[kSpinTerms] = {};
  uint64_t empty[kSpinTerms] = {};
};

uint64_t FermionWord(const uint8_t* det, unsigned bytes) {
  uint64_t w = 0;
  std::memcpy(&w, det, bytes);
  return w;
}

StringFilter MakeFilter(const uint16_t codes[kSpinTerms][kSpinLength], unsigned nf) {
  StringFilter f;
  const unsigned bytes = WaveFunctionFermionBytes(nf);
  if (bytes > 8) return f;
  f.usable = true;
  for (unsigned t = 0; t < kSpinTerms; ++t) {
    uint8_t occ[8] = {}, emp[8] = {}, seen[8] = {};
    for (unsigned c = 0; c < kSpinLength; ++c) {
      const unsigned m = codes[t][c] & 0x7FFFu;
      if (m >= nf) continue;
      const uint8_t bit = uint8_t(0x80u >> (m & 7));
      if (seen[m >> 3] & bit) continue;
      seen[m >> 3] |= bit;
      if (codes[t][c] & 0x8000u)
        emp[m >> 3] |= bit;
      else
        occ[m >> 3] |= bit;
    }
    f.occupied[t] = FermionWord(occ, 8);
    f.empty[t] = FermionWord(emp, 8);
  }
  return f;
}

// <psi| sum_t v_t string_t |psi> for a real psi: the elements in fixed runs, compensated sums joined
// in run order. A string that returns the determinant unchanged (the number
// operator products) meets the element's own coefficient, so only the spin flips look up.
double RealSpinCorrelation(const WaveFunctionType& psi, const uint16_t codes[kSpinTerms][kSpinLength],
                           const double values[kSpinTerms]) {
  const long N = long(psi.N);
  const unsigned nw = psi.NWord;
  const unsigned nf = psi.NFermion;
  const unsigned fermionBytes = WaveFunctionFermionBytes(nf);
  const StringFilter filter = MakeFilter(codes, nf);
  // Every thread's scratch made here, the elements in fixed runs joined in order (the same bits at
  // every thread count).
  const size_t width = nw == 0 ? 1 : nw;
  std::vector<uint8_t> scratchStore;
  try {
    scratchStore.resize(size_t(std::max(omp_get_max_threads(), 1)) * width);
  } catch (const std::bad_alloc&) {
    AllocFailed();
  }
  return korvan::RunOrderedSum(N, korvan::WorthParallel(double(N) * kSpinTerms), [&](long e) {
    uint8_t* scratch = scratchStore.data() + size_t(omp_get_thread_num()) * width;
    const uint8_t* det = WaveFunctionDet(psi, uint32_t(e));
    const double c = WaveFunctionRe(psi, uint32_t(e));
    const uint64_t word = filter.usable ? FermionWord(det, fermionBytes) : 0;
    double sum = 0.0;
    for (unsigned t = 0; t < kSpinTerms; ++t) {
      if (filter.usable && ((word & filter.occupied[t]) != filter.occupied[t] || (word & filter.empty[t]) != 0))
        continue;
      WaveFunctionDetCopy(scratch, det, nw);
      const double s = OperatorLader(scratch, codes[t], kSpinLength, nf);
      if (s == 0.0) continue;
      const double cp = WaveFunctionDetEqual(scratch, det, nw) ? c : RealWaveFunctionPrefactorDet(psi, scratch);
      sum += c * values[t] * s * cp;
    }
    return sum;
  });
}

}  // namespace

int CalculateDensity(double* occ, WaveFunctionType psi) {
  const uint32_t nf = psi.NFermion;
  for (uint32_t k = 0; k < nf; ++k) occ[k] = 0.0;
  auto weight = [&psi](uint32_t e) {
    const double re = WaveFunctionRe(psi, e);
    if (!psi.QComplex) return re * re;
    const double im = WaveFunctionIm(psi, e);
    return re * re + im * im;
  };
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* det = WaveFunctionDet(psi, e);
    const double w = weight(e);
    for (uint32_t k = 0; k < nf; ++k)
      if (det[k >> 3] & (0x80u >> (k & 7))) occ[k] += w;
  }
  const uint32_t fermionBytes = WaveFunctionFermionBytes(nf);
  for (uint32_t b = 0; b < psi.NBoson; ++b) {
    double& entry = occ[nf + b];
    entry = 0.0;
    for (uint32_t e = 1; e <= psi.N; ++e) entry += weight(e) * double(WaveFunctionDet(psi, e)[fermionBytes + b]);
  }
  return 0;
}

int CalculateSpinCorrelationMatrix(MatrixType* M, WaveFunctionType psi) {
  const unsigned sites = psi.NFermion / 2;
  M->Ni = int(sites);
  M->Nj = int(sites);
  M->complex = psi.QComplex ? 1 : 0;
  if (InitMatrix(M) != 0) {
    FailLine("InitMatrix failed in CalculateSpinCorrelationMatrix");
    return 1;
  }
  std::snprintf(M->name, sizeof M->name, "%s", "Spin Correlation Matrix.");
  uint16_t codes[kSpinTerms][kSpinLength];
  double values[kSpinTerms];
  for (unsigned i = 0; i < sites; ++i) {
    for (unsigned j = 0; j < sites; ++j) {
      if (!psi.QComplex) {
        SpinStrings(i, j, false, codes, values);
        M->re[i][j] = RealSpinCorrelation(psi, codes, values);
        continue;
      }
      SpinStrings(i, j, true, codes, values);
      OperatorType O;
      if (BuildSpinOperator(&O, psi, codes, values) != 0) return 1;
      double re = 0.0, im = 0.0;
      PsiOperatorPsiRC(O, psi, &re, &im);
      FreeOperator(&O);
      M->re[i][j] = re;
      M->im[i][j] = im;
    }
  }
  return 0;
}
