// States made orthonormal again after a truncation dropped each one's small coefficients: on one
// basis across pages, real and complex, with a state whose determinants are apart from those before
// it (another class of what H keeps) and coefficients spread over twelve decades, as a search's
// states have them. Overlaps in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"
#include "solvers/eigensystem/truncated_states.h"
#include "../kernels/page_kernel_fixtures.h"

namespace truncated_states_test {
namespace {

using LCplx = std::complex<long double>;
using Column = std::vector<LCplx>;  // elements 1..N at 0..N-1
using korvan::eigensystem::OrthonormaliseTruncatedStates;
using page_kernel_test::KernelTestBasis;
using page_kernel_test::KernelTestValue;

constexpr uint32_t kN = 40000;  // two pages and part of a third
constexpr uint32_t kApart = 30000;  // state 3 lives on the elements from here on, states 0-2 below

LCplx Dot(const Column& x, const Column& y) {
  LCplx s = 0.0L;
  for (size_t e = 0; e < x.size(); ++e) s += std::conj(x[e]) * y[e];
  return s;
}

Column Read(const WaveFunctionType& f) {
  Column c(f.N);
  for (uint32_t e = 1; e <= f.N; ++e) c[e - 1] = LCplx(WaveFunctionRe(f, e), f.QComplex ? WaveFunctionIm(f, e) : 0.0);
  return c;
}

void Write(const WaveFunctionType& f, const Column& c) {
  for (uint32_t e = 1; e <= f.N; ++e) {
    WaveFunctionRe(f, e) = double(c[e - 1].real());
    if (f.QComplex) WaveFunctionIm(f, e) = double(c[e - 1].imag());
  }
}

// Five states on one basis, orthonormal in long double, then each coefficient below `cut` set to
// zero state by state (the search's truncation). Coefficients are log-uniform over 12 decades.
// States 0-2 and 4 hold elements below kApart, state 3 only those from kApart on; state 4 holds
// every element.
std::vector<WaveFunctionType> TruncatedStates(bool complex, double cut) {
  std::vector<WaveFunctionType> psi(5);
  psi[0] = KernelTestBasis(kN, complex);
  for (unsigned i = 1; i < 5; ++i) EXPECT_EQ(WaveFunctionInitCopyBasis(&psi[i], psi[0]), 0);
  uint64_t seed = complex ? 977 : 31;
  std::vector<Column> c(5, Column(kN));
  for (unsigned i = 0; i < 5; ++i) {
    for (uint32_t k = 0; k < kN; ++k) {
      const bool holds = i == 4 || (i == 3 ? k >= kApart : k < kApart);
      const double size = std::pow(10.0, -12.0 * (0.5 + 0.5 * KernelTestValue(seed)));
      const double re = KernelTestValue(seed), im = complex ? KernelTestValue(seed) : 0.0;
      c[i][k] = holds ? LCplx(re * size, im * size) : 0.0L;
    }
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned j = 0; j < i; ++j) {
        const LCplx o = Dot(c[j], c[i]);
        for (uint32_t k = 0; k < kN; ++k)
          if (c[i][k] != 0.0L) c[i][k] -= o * c[j][k];
      }
    const long double norm = std::sqrt(Dot(c[i], c[i]).real());
    for (LCplx& x : c[i]) {
      x /= norm;
      if (std::abs(x) < cut) x = 0.0L;
    }
    Write(psi[i], c[i]);
  }
  return psi;
}

long double WorstOverlap(const std::vector<Column>& c) {
  long double worst = 0.0L;
  for (size_t i = 0; i < c.size(); ++i)
    for (size_t j = 0; j <= i; ++j) worst = std::max(worst, std::abs(Dot(c[i], c[j]) - LCplx(i == j ? 1.0L : 0.0L)));
  return worst;
}

struct Case {
  const char* what;
  bool complex;
  double cut;
};

TEST(TruncatedStates, TruncatedStatesBecomeOrthonormalOnTheirTruncatedStates) {
  for (const Case& k : {Case{"real", false, 1e-8}, Case{"complex", true, 1e-8}, Case{"complex, a coarser cut", true, 1e-7}}) {
    SCOPED_TRACE(k.what);
    std::vector<WaveFunctionType> psi = TruncatedStates(k.complex, k.cut);
    std::vector<Column> before;
    for (const WaveFunctionType& f : psi) before.push_back(Read(f));
    const long double overlapBefore = WorstOverlap(before);
    // The fixture overlaps as a truncated search's states do, well above rounding.
    ASSERT_GT(overlapBefore, 1e-12L);
    const double reported = OrthonormaliseTruncatedStates(psi.data(), 5);
    EXPECT_GT(reported, 1e-12);
    std::vector<Column> after;
    for (const WaveFunctionType& f : psi) after.push_back(Read(f));
    EXPECT_LT(WorstOverlap(after), 1e-14L);
    for (unsigned i = 0; i < 5; ++i) {
      long double change = 0.0L;
      for (uint32_t e = 0; e < kN; ++e) {
        // Nothing of the class apart enters the states before it.
        if (i < 3 && e >= kApart) {
          ASSERT_EQ(after[i][e], 0.0L) << "state " << i << ", element " << e + 1;
        }
        change += std::norm(after[i][e] - before[i][e]);
      }
      // The mend is of the size of the overlaps it removes.
      EXPECT_LT(std::sqrt(change), 10.0L * overlapBefore) << "state " << i;
    }
    // The first state and the one apart from those before it are only scaled back to length 1.
    for (unsigned i : {0u, 3u}) {
      const long double length = std::sqrt(Dot(before[i], before[i]).real());
      for (uint32_t e = 0; e < kN; ++e)
        ASSERT_LE(std::abs(after[i][e] - before[i][e] / length), 4e-16L * std::abs(before[i][e]))
            << "state " << i << ", element " << e + 1;
    }
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
}

TEST(TruncatedStates, OrthonormalStatesAreLeftBitForBit) {
  for (const bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    std::vector<WaveFunctionType> psi = TruncatedStates(complex, 0.0);
    std::vector<Column> before;
    for (const WaveFunctionType& f : psi) before.push_back(Read(f));
    EXPECT_LE(OrthonormaliseTruncatedStates(psi.data(), 5), korvan::eigensystem::kTruncatedOverlapTolerance);
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(Read(psi[i]), before[i]) << "state " << i;
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
}

}  // namespace
}  // namespace truncated_states_test
