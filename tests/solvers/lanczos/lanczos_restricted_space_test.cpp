// Restricted chains on the whole space their restriction allows: the space counted from the parts
// of the modes whose numbers of electrons H keeps (against every determinant of the modes), and
// the chains on it (plain and Krylov, real and complex, restrictions that cut and that do not)
// against the growing restricted chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// A shell of five modes (0-4) with a bath of five (5-9) and a core of two (10, 11): hopping
// between each shell mode and a bath mode, levels, a shell interaction, and an exchange between the
// shell and the core that moves one electron each way (from either core mode to either other).
// Its terms keep the electrons of the shell and bath together and those of the core.
constexpr unsigned kModes = 12;

void ShellBathCore(Op& H, bool complex) {
  for (unsigned m = 0; m < 5; ++m) {
    const Cplx v(0.7 + 0.05 * m, complex ? 0.2 - 0.03 * m : 0.0);
    H.Hop(m, m + 5, v);
    H.Hop(m + 5, m, std::conj(v));
    if (m + 1 < 5) {
      H.Hop(m, m + 1, -0.3);
      H.Hop(m + 1, m, -0.3);
    }
    H.Hop(m, m, -2.0 + 0.1 * m);
    H.Hop(m + 5, m + 5, 0.8 + 0.2 * m);
  }
  for (unsigned m = 0; m + 1 < 5; ++m) H.Density(m, m + 1, 1.1);
  H.Density(0, 10, 0.9);
  H.Density(3, 11, 0.6);
  // c+_a c_m c+_n c_b and its adjoint: one electron from core mode b to the shell, one back to a.
  const struct {
    unsigned a, m, n, b;
    double value;
  } exchange[] = {{10, 1, 2, 11, 0.35}, {11, 0, 3, 10, -0.25}, {10, 4, 4, 10, 0.15}};
  for (const auto& x : exchange) {
    const uint16_t codes[4] = {An(x.b), Cr(x.n), An(x.m), Cr(x.a)};
    OperatorAddLader(&H.O, codes, 4, x.value, 0.0);
    const uint16_t adjoint[4] = {An(x.a), Cr(x.m), An(x.n), Cr(x.b)};
    OperatorAddLader(&H.O, adjoint, 4, x.value, 0.0);
  }
  SetQComplexOperator(&H.O);
}

// At most `most` electrons in the bath.
DeterminantRestrictionType BathAtMost(unsigned most) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = kModes;
  R.NWord = DeterminantBytes(kModes, 0);
  R.MinOcc = {0};
  R.MaxOcc = {most};
  std::vector<uint8_t> mask(R.NWord, 0);
  for (unsigned m = 5; m < 10; ++m) mask[m / 8] |= uint8_t(0x80u >> (m % 8));
  R.Mask = {mask};
  return R;
}

// Four electrons in the shell and bath, one in the core, within bath <= 1.
WaveFunctionType Start(bool complex) {
  return Wave(kModes,
              {{"111100000010", Cplx(0.8, complex ? 0.3 : 0.0)},
               {"110110000001", Cplx(-0.5, 0.0)},
               {"011100001001", Cplx(0.2, complex ? -0.1 : 0.0)}},
              complex);
}

std::string Bits(uint64_t word) {
  std::string s(kModes, '0');
  for (unsigned m = 0; m < kModes; ++m)
    if (word >> (8 * (m / 8)) & (0x80u >> (m % 8))) s[m] = '1';
  return s;
}

// The words of every determinant with four electrons among modes 0-9, one among 10-11, within R,
// in ascending order of their bytes.
std::vector<uint64_t> Counted(const DeterminantRestrictionType& R) {
  std::vector<std::pair<std::vector<uint8_t>, uint64_t>> found;
  for (uint32_t x = 0; x < (1u << kModes); ++x) {
    std::string bits(kModes, '0');
    for (unsigned m = 0; m < kModes; ++m) bits[m] = (x >> m & 1) ? '1' : '0';
    if (std::count(bits.begin(), bits.begin() + 10, '1') != 4 || std::count(bits.begin() + 10, bits.end(), '1') != 1)
      continue;
    const std::vector<uint8_t> d = Det(bits);
    if (!Allowed(d, R)) continue;
    uint64_t w = 0;
    for (size_t b = 0; b < d.size(); ++b) w |= uint64_t(d[b]) << (8 * b);
    found.emplace_back(d, w);
  }
  std::sort(found.begin(), found.end());
  std::vector<uint64_t> words;
  for (const auto& f : found) words.push_back(f.second);
  return words;
}

TEST(RestrictedSpace, CountedFromThePartsTheOperatorKeeps) {
  Op H(kModes);
  ShellBathCore(H, false);
  for (const unsigned most : {1u, 2u, 5u}) {
    const DeterminantRestrictionType R = BathAtMost(most);
    WaveFunctionType v = Start(false);
    std::vector<uint64_t> words;
    uint64_t count = 0;
    ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, R, 1u << 20, &words, &count), 0) << most;
    EXPECT_EQ(count, words.size());
    const std::vector<uint64_t> expected = Counted(R);
    // 110 determinants with at most one bath electron; 420 with all five allowed (C(10,4) * 2).
    EXPECT_EQ(words.size(), most == 1 ? 110u : most == 5 ? 420u : expected.size());
    ASSERT_EQ(words.size(), expected.size());
    for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(Bits(words[k]), Bits(expected[k])) << k;
    // A limit below the count, a start outside the restriction, one of other numbers of electrons.
    EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, R, words.size() - 1, &words), 2);
    WaveFunctionFree(&v);
  }
  WaveFunctionType outside = Wave(kModes, {{"111100000010", 0.8}, {"110001100001", 0.6}});
  std::vector<uint64_t> words;
  EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, outside, BathAtMost(1), 1u << 20, &words), 1);
  WaveFunctionFree(&outside);
  WaveFunctionType mixed = Wave(kModes, {{"111100000010", 0.8}, {"111000000011", 0.6}});
  EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, mixed, BathAtMost(1), 1u << 20, &words), 1);
  WaveFunctionFree(&mixed);
  // A term that changes the number of electrons: nothing is counted.
  const uint16_t add[1] = {Cr(7)};
  OperatorAddLader(&H.O, add, 1, 0.1, 0.0);
  WaveFunctionType v = Start(false);
  EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(1), 1u << 20, &words), 1);
  WaveFunctionFree(&v);
}

// The report line of a chain on the space (mask 0x200), up to its size.
const std::string kSpaceLine = "on the space its restriction allows, where its start reaches: ";

struct ChainRun {
  TriDiagonalMatrixType M;
  std::string text;
};

ChainRun RunChainOf(unsigned N, double budget, const std::function<int(TriDiagonalMatrixType*)>& run) {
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
  return out;
}

// The plain chain loses orthogonality after some dozen levels, from where the two paths round
// apart: the levels before, and the resolvent, which does not depend on it.
TEST(RestrictedSpace, ChainsOnTheSpaceAreTheGrowingChains) {
  const FewThreads threads(3);
  Op real(kModes), complexH(kModes);
  ShellBathCore(real, false);
  ShellBathCore(complexH, true);
  ASSERT_EQ(real.O.QComplex, 0u);
  ASSERT_NE(complexH.O.QComplex, 0u);
  struct Case {
    const char* name;
    const OperatorType* H;
    bool complexStart;
    bool krylov;
    unsigned most;  // bath electrons allowed
    double epsilon;
  };
  const Case cases[] = {
      {"RR cut", &real.O, false, false, 1, 0.0},
      {"RR not cut", &real.O, false, false, 5, 0.0},
      {"RR cut, truncated", &real.O, false, false, 2, 2e-3},
      {"RC cut", &real.O, true, false, 1, 0.0},
      {"CC cut", &complexH.O, true, false, 2, 0.0},
      {"CR not cut (made complex)", &complexH.O, false, false, 5, 0.0},
      {"Krylov RR cut", &real.O, false, true, 1, 0.0},
      {"Krylov RR not cut", &real.O, false, true, 5, 0.0},
      {"Krylov RC cut", &real.O, true, true, 2, 0.0},
      {"Krylov CC cut", &complexH.O, true, true, 1, 0.0},
  };
  for (const Case& c : cases) {
    const DeterminantRestrictionType R = BathAtMost(c.most);
    const unsigned N = c.krylov ? 24 : 14;
    std::vector<WaveFunctionType> basis(N);
    const auto run = [&](TriDiagonalMatrixType* M) {
      if (!c.krylov) return LanczosTriDiagonalizeRestricted(*c.H, Start(c.complexStart), R, c.epsilon, M, 0.1);
      const int status = LanczosTriDiagonalizeKrylovRestricted(*c.H, Start(c.complexStart), R, c.epsilon, M,
                                                               basis.data());
      for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
      return status;
    };
    const ChainRun space = RunChainOf(N, -1.0, run), growing = RunChainOf(N, 0.0, run);
    const std::string size = std::to_string(Counted(R).size()) + " determinants";
    EXPECT_NE(space.text.find(kSpaceLine + size), std::string::npos) << c.name << "\n" << space.text;
    EXPECT_EQ(growing.text.find("on a fixed basis"), std::string::npos) << c.name;
    double scale = 0.0;
    for (uint32_t k = 0; k <= N; ++k) scale = std::max(scale, std::fabs(growing.M.a[k]));
    const unsigned levels = c.krylov ? N : 10;
    for (uint32_t k = 0; k < levels; ++k) {
      EXPECT_NEAR(space.M.a[k], growing.M.a[k], 1e-12 * scale) << c.name << " a[" << k << "]";
      EXPECT_NEAR(space.M.b[k], growing.M.b[k], 1e-12 * scale) << c.name << " b[" << k << "]";
    }
    for (Cplx z : {Cplx(-4.0, 1.0), Cplx(0.5, 2.0), Cplx(3.0, 1.5)}) {
      const Cplx g = ChainGreen(growing.M, z);
      EXPECT_LT(std::abs(ChainGreen(space.M, z) - g), 1e-10 * std::abs(g)) << c.name << " " << z;
    }
  }
}

// The chain is the resolvent of H projected onto the determinants the restriction allows.
TEST(RestrictedSpace, ChainOnTheSpaceIsTheProjectedResolvent) {
  const FewThreads threads(2);
  Op H(kModes);
  ShellBathCore(H, true);
  const DeterminantRestrictionType R = BathAtMost(1);
  WaveFunctionType start = Start(true);
  const DenseReference ref(H.O, start, [&](const std::vector<uint8_t>& d) { return Allowed(d, R); });
  WaveFunctionFree(&start);
  const unsigned N = unsigned(ref.basis.size()) + 2;
  const ChainRun space = RunChainOf(N, -1.0, [&](TriDiagonalMatrixType* M) {
    return LanczosTriDiagonalizeRestricted(H.O, Start(true), R, 0.0, M, 0.1);
  });
  EXPECT_NE(space.text.find(kSpaceLine + std::to_string(ref.basis.size()) + " determinants"), std::string::npos)
      << space.text;
  for (Cplx z : ProbeEnergies()) {
    const Cplx g = ref.Green(z);
    EXPECT_LT(std::abs(ChainGreen(space.M, z) - g), 1e-9 * std::abs(g)) << z;
  }
}


// Terms that cancel exactly (a hopping between the shell and a core mode, added once with each
// sign) join the core to the shell, so that the counted space holds determinants of every number
// of core electrons, which the chain never reaches: the space is cut down to the part the start
// function reaches through entries of non-zero value (its 110 determinants), and the chain is the
// growing one. Small spaces are cut only when they are renumbered, as large ones are.
TEST(RestrictedSpace, SpaceCutDownToThePartTheStartReaches) {
  const FewThreads threads(3);
  const uint32_t saved = korvan::lanczos::SetChainBasisSortFrom(1);
  Op H(kModes);
  ShellBathCore(H, false);
  for (const double t : {0.4, -0.4}) {
    H.Hop(0, 11, t);
    H.Hop(11, 0, t);
  }
  const DeterminantRestrictionType R = BathAtMost(1);
  WaveFunctionType v = Start(false);
  uint64_t count = 0;
  ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, R, 1u << 20, nullptr, &count), 0);
  WaveFunctionFree(&v);
  EXPECT_GT(count, 110u);
  const unsigned N = 10;
  const auto run = [&](TriDiagonalMatrixType* M) {
    return LanczosTriDiagonalizeRestricted(H.O, Start(false), R, 0.0, M, 0.1);
  };
  const ChainRun space = RunChainOf(N, -1.0, run), growing = RunChainOf(N, 0.0, run);
  EXPECT_NE(space.text.find(kSpaceLine + "110 determinants"), std::string::npos) << space.text;
  double scale = 0.0;
  for (uint32_t k = 0; k <= N; ++k) scale = std::max(scale, std::fabs(growing.M.a[k]));
  for (uint32_t k = 0; k < N; ++k) {
    EXPECT_NEAR(space.M.a[k], growing.M.a[k], 1e-12 * scale) << k;
    EXPECT_NEAR(space.M.b[k], growing.M.b[k], 1e-12 * scale) << k;
  }
  korvan::lanczos::SetChainBasisSortFrom(saved);
}

}  // namespace
