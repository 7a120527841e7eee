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

// Four electrons in the shell and bath, one in the core, within bath <= 1; with `twoSectors` also
// a determinant of three and two, which no term of H joins to the others.
WaveFunctionType Start(bool complex, bool twoSectors = false) {
  std::vector<std::pair<std::string, Cplx>> dets = {{"111100000010", Cplx(0.8, complex ? 0.3 : 0.0)},
                                                    {"110110000001", Cplx(-0.5, 0.0)},
                                                    {"011100001001", Cplx(0.2, complex ? -0.1 : 0.0)}};
  if (twoSectors) dets.push_back({"101000000111", Cplx(0.45, complex ? 0.15 : 0.0)});
  return Wave(kModes, dets, complex);
}

std::string Bits(uint64_t word) {
  std::string s(kModes, '0');
  for (unsigned m = 0; m < kModes; ++m)
    if (word >> (8 * (m / 8)) & (0x80u >> (m % 8))) s[m] = '1';
  return s;
}

// The words of every determinant with four electrons among modes 0-9 and one among 10-11 (or with
// any of the given sectors: electrons among 0-9, among 10-11), within R, in ascending order of
// their bytes.
std::vector<uint64_t> Counted(const DeterminantRestrictionType& R,
                              const std::vector<std::pair<int, int>>& sectors = {{4, 1}}) {
  std::vector<std::pair<std::vector<uint8_t>, uint64_t>> found;
  for (uint32_t x = 0; x < (1u << kModes); ++x) {
    std::string bits(kModes, '0');
    for (unsigned m = 0; m < kModes; ++m) bits[m] = (x >> m & 1) ? '1' : '0';
    const std::pair<int, int> sector(int(std::count(bits.begin(), bits.begin() + 10, '1')),
                                     int(std::count(bits.begin() + 10, bits.end(), '1')));
    if (std::find(sectors.begin(), sectors.end(), sector) == sectors.end()) continue;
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
  {
    // No restriction: the whole sector, as with all five bath electrons allowed.
    WaveFunctionType v = Start(false);
    std::vector<uint64_t> words, all;
    ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, DeterminantRestrictionType(), 1u << 20, &words), 0);
    ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(5), 1u << 20, &all), 0);
    EXPECT_EQ(words.size(), 420u);
    EXPECT_EQ(words, all);
    WaveFunctionFree(&v);
  }
  WaveFunctionType outside = Wave(kModes, {{"111100000010", 0.8}, {"110001100001", 0.6}});
  std::vector<uint64_t> words;
  EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, outside, BathAtMost(1), 1u << 20, &words), 1);
  WaveFunctionFree(&outside);
  // A start across two sectors: the union of both, in one order.
  WaveFunctionType mixed = Wave(kModes, {{"111100000010", 0.8}, {"111000000011", 0.6}});
  ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, mixed, BathAtMost(1), 1u << 20, &words), 0);
  const std::vector<uint64_t> both = Counted(BathAtMost(1), {{4, 1}, {3, 2}});
  ASSERT_EQ(words.size(), both.size());
  // 3 electrons in the shell and bath, at most one in the bath, the core full: C(5,3) + C(5,2) C(5,1).
  EXPECT_EQ(words.size(), 110u + 60u);
  for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(Bits(words[k]), Bits(both[k])) << k;
  WaveFunctionFree(&mixed);
  // A term that changes the number of electrons in the shell and bath: every number there, the
  // core's kept (one electron of two), at most one bath electron: 2^5 (6) 2.
  const uint16_t add[1] = {Cr(7)};
  OperatorAddLader(&H.O, add, 1, 0.1, 0.0);
  WaveFunctionType v = Start(false);
  EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(1), 1u << 20, &words), 0);
  EXPECT_EQ(words.size(), 32u * 6u * 2u);
  WaveFunctionFree(&v);
}

// The slots the counting gives number the space in its order (ascending bytes, or the modes taken
// backwards), and none is given outside it; the
// matrix whose columns come from them is the one whose columns are looked up, entry for entry,
// with the same open elements (also of a wider restriction, whose determinants have no slot), and
// slots of another space are not taken.
TEST(RestrictedSpace, SlotsOfTheCountedSpaceGiveTheLookedUpMatrix) {
  const FewThreads threads(3);
  for (const bool complex : {false, true})
  for (const bool backwards : {false, true}) {
    Op H(kModes);
    ShellBathCore(H, complex);
    WaveFunctionType v = Start(false, true);
    std::vector<uint64_t> words;
    FixedBasisSlotsType slots, narrower;
    ASSERT_EQ(
        korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(2), 1u << 20, &words, nullptr, &slots, backwards), 0);
    std::vector<uint64_t> other;
    ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(1), 1u << 20, &other, nullptr, &narrower,
                                               backwards),
              0);
    WaveFunctionFree(&v);
    // The same determinants as the brute force, in the order of the modes' significance.
    std::vector<uint64_t> sorted = words;
    std::sort(sorted.begin(), sorted.end(), [](uint64_t a, uint64_t b) { return Bits(a) < Bits(b); });
    const std::vector<uint64_t> expected = Counted(BathAtMost(2), {{4, 1}, {3, 2}});
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(Bits(sorted[k]), Bits(expected[k])) << k;
    const auto key = [&](uint64_t w) {
      std::string b = Bits(w);
      if (backwards) std::reverse(b.begin(), b.end());
      return b;
    };
    for (size_t k = 1; k < words.size(); ++k) EXPECT_LT(key(words[k - 1]), key(words[k])) << k;
    std::vector<uint32_t> slotOf(1u << 16, 0);
    for (size_t k = 0; k < words.size(); ++k) slotOf[size_t(words[k])] = uint32_t(k + 1);
    for (uint32_t x = 0; x < (1u << kModes); ++x) {
      std::string bits(kModes, '0');
      for (unsigned m = 0; m < kModes; ++m) bits[m] = (x >> m & 1) ? '1' : '0';
      const std::vector<uint8_t> d = Det(bits);
      const uint64_t w = uint64_t(d[0]) | uint64_t(d[1]) << 8;
      ASSERT_EQ(FixedBasisSlotOf(slots, w), slotOf[size_t(w)]) << bits;
    }
    std::vector<std::pair<std::string, Cplx>> dets;
    for (const uint64_t w : words) dets.push_back({Bits(w), Cplx(1.0, 0.0)});
    WaveFunctionType basis = Wave(kModes, dets);
    ASSERT_EQ(basis.N, words.size());
    const DeterminantRestrictionType same = BathAtMost(2), wider = BathAtMost(3);
    for (const DeterminantRestrictionType* within : {&same, &wider}) {
      FixedBasisMatrixType looked, computed, refused;
      std::vector<uint32_t> openLooked, openComputed, openRefused;
      int s1 = 1, s2 = 1, s3 = 1;
      ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H.O, basis, -1.0, &looked, &openLooked, &s1, complex, within),
                0);
      ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H.O, basis, -1.0, &computed, &openComputed, &s2, complex,
                                                      within, &slots),
                0);
      ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H.O, basis, -1.0, &refused, &openRefused, &s3, complex,
                                                      within, &narrower),
                0);
      EXPECT_EQ(s1, 0);
      EXPECT_EQ(s2, 0);
      EXPECT_EQ(openComputed, openLooked);
      EXPECT_EQ(openRefused, openLooked);
      EXPECT_EQ(openLooked.empty(), within == &same);
      for (const FixedBasisMatrixType* M : {&computed, &refused}) {
        ASSERT_EQ(M->NNonZero, looked.NNonZero);
        ASSERT_EQ(M->Blocks.size(), looked.Blocks.size());
        for (size_t b = 0; b < looked.Blocks.size(); ++b) {
          const FixedBasisMatrixBlockType &x = M->Blocks[b], &y = looked.Blocks[b];
          EXPECT_EQ(x.RowStart, y.RowStart);
          EXPECT_EQ(x.Column, y.Column);
          EXPECT_EQ(x.ValueRe, y.ValueRe);
          ASSERT_EQ(x.Value.size(), y.Value.size());
          for (size_t k = 0; k < x.Value.size(); ++k) {
            EXPECT_EQ(x.Value[k].re, y.Value[k].re);
            EXPECT_EQ(x.Value[k].im, y.Value[k].im);
          }
        }
      }
      FreeFixedBasisMatrix(&looked);
      FreeFixedBasisMatrix(&computed);
      FreeFixedBasisMatrix(&refused);
    }
    WaveFunctionFree(&basis);
  }
}

// A basis that holds only the first members of a counted space: their slots match, but those of
// the members left out lie past the basis and are no columns of its matrix. Those slots are not
// taken: the matrix and its open elements are the looked-up ones.
TEST(RestrictedSpace, SlotsOfALargerSpaceAreNotTaken) {
  const FewThreads threads(3);
  Op H(kModes);
  ShellBathCore(H, false);
  WaveFunctionType v = Start(false, true);
  std::vector<uint64_t> words;
  FixedBasisSlotsType slots;
  ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(2), 1u << 20, &words, nullptr, &slots), 0);
  WaveFunctionFree(&v);
  ASSERT_GT(words.size(), 20u);
  std::vector<std::pair<std::string, Cplx>> dets;
  for (size_t k = 0; k < words.size() / 2; ++k) dets.push_back({Bits(words[k]), Cplx(1.0, 0.0)});
  WaveFunctionType basis = Wave(kModes, dets);
  const DeterminantRestrictionType within = BathAtMost(2);
  FixedBasisMatrixType looked, computed;
  std::vector<uint32_t> openLooked, openComputed;
  int s1 = 1, s2 = 1;
  ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H.O, basis, -1.0, &looked, &openLooked, &s1, false, &within), 0);
  ASSERT_EQ(
      BuildFixedBasisMatrixWithOpenElements(H.O, basis, -1.0, &computed, &openComputed, &s2, false, &within, &slots),
      0);
  EXPECT_EQ(s2, s1);
  EXPECT_FALSE(openLooked.empty());
  EXPECT_EQ(openComputed, openLooked);
  ASSERT_EQ(computed.NNonZero, looked.NNonZero);
  ASSERT_EQ(computed.Blocks.size(), looked.Blocks.size());
  for (size_t b = 0; b < looked.Blocks.size(); ++b) {
    const FixedBasisMatrixBlockType &x = computed.Blocks[b], &y = looked.Blocks[b];
    for (const uint32_t c : x.Column) EXPECT_LE(c, basis.N);
    EXPECT_EQ(x.RowStart, y.RowStart);
    EXPECT_EQ(x.Column, y.Column);
    EXPECT_EQ(x.ValueRe, y.ValueRe);
  }
  FreeFixedBasisMatrix(&looked);
  FreeFixedBasisMatrix(&computed);
  WaveFunctionFree(&basis);
}

// The chain on the space against the growing one: a and b of the first `levels` levels (the plain
// chain rounds apart once it loses orthogonality), and the resolvent, which does not depend on it.
void ExpectSameChainAs(const TriDiagonalMatrixType& space, const TriDiagonalMatrixType& growing, unsigned levels,
                       const char* name) {
  double scale = 0.0;
  for (uint32_t k = 0; k <= growing.N; ++k) scale = std::max(scale, std::fabs(growing.a[k]));
  for (uint32_t k = 0; k < levels; ++k) {
    EXPECT_NEAR(space.a[k], growing.a[k], 1e-12 * scale) << name << " a[" << k << "]";
    EXPECT_NEAR(space.b[k], growing.b[k], 1e-12 * scale) << name << " b[" << k << "]";
  }
  for (Cplx z : {Cplx(-4.0, 1.0), Cplx(0.5, 2.0), Cplx(3.0, 1.5)}) {
    const Cplx g = ChainGreen(growing, z);
    EXPECT_LT(std::abs(ChainGreen(space, z) - g), 1e-10 * std::abs(g)) << name << " " << z;
  }
}

// The report line of a chain on the space (mask 0x200), up to its size.
const std::string kSpaceLine = "on the space its restriction allows, where its start reaches: ";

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
    bool twoSectors = false;  // a start across two sectors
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
      {"RR cut, two sectors", &real.O, false, false, 1, 0.0, true},
      {"CC cut, two sectors", &complexH.O, true, false, 2, 0.0, true},
      {"Krylov RC cut, two sectors", &real.O, true, true, 2, 0.0, true},
  };
  for (const Case& c : cases) {
    const DeterminantRestrictionType R = BathAtMost(c.most);
    const unsigned N = c.krylov ? 24 : 14;
    std::vector<WaveFunctionType> basis(N);
    const auto run = [&](TriDiagonalMatrixType* M) {
      WaveFunctionType start = Start(c.complexStart, c.twoSectors);
      if (!c.krylov) return LanczosTriDiagonalizeRestricted(*c.H, std::move(start), R, c.epsilon, M, 0.1);
      const int status =
          LanczosTriDiagonalizeKrylovRestricted(*c.H, std::move(start), R, c.epsilon, M, basis.data());
      for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
      return status;
    };
    const ChainRun space = RunChain(N, -1.0, run), growing = RunChain(N, 0.0, run);
    const std::vector<std::pair<int, int>> sectors =
        c.twoSectors ? std::vector<std::pair<int, int>>{{4, 1}, {3, 2}} : std::vector<std::pair<int, int>>{{4, 1}};
    const std::string size = std::to_string(Counted(R, sectors).size()) + " determinants";
    EXPECT_NE(space.text.find(kSpaceLine + size), std::string::npos) << c.name << "\n" << space.text;
    EXPECT_EQ(growing.text.find("on a fixed basis"), std::string::npos) << c.name;
    ExpectSameChainAs(space.M, growing.M, c.krylov ? N : 10, c.name);
  }
}

// The product without a stored matrix on a counted space (the slots for the columns, 0 outside)
// is the stored matrix's product, real and complex, with H's constant term, at every thread count.
TEST(RestrictedSpace, ProductWithoutAMatrixIsTheMatrixProduct) {
  for (const bool complex : {false, true})
  for (const int threads : {1, 3}) {
    const FewThreads few(threads);
    Op H(kModes);
    ShellBathCore(H, complex);
    const uint16_t none[1] = {0};
    OperatorAddLader(&H.O, none, 0, 0.75, 0.0);
    WaveFunctionType v = Start(false, true);
    std::vector<uint64_t> words;
    FixedBasisSlotsType slots;
    ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, BathAtMost(2), 1u << 20, &words, nullptr, &slots), 0);
    WaveFunctionFree(&v);
    std::vector<std::pair<std::string, Cplx>> dets;
    for (size_t k = 0; k < words.size(); ++k)
      dets.push_back({Bits(words[k]), Cplx(std::sin(1.0 + 0.37 * double(k)), complex ? std::cos(0.21 * double(k)) : 0.0)});
    WaveFunctionType x = Wave(kModes, dets, complex);
    ASSERT_EQ(x.N, words.size());
    FixedBasisMatrixType M;
    ASSERT_EQ(BuildFixedBasisMatrix(H.O, x, complex, -1.0, &M), 0);
    SlotProductType P;
    ASSERT_EQ(BuildSlotProduct(H.O, x, &slots, &P), 0);
    EXPECT_EQ(P.N, x.N);
    EXPECT_EQ(slots.Bytes, 0u);  // taken over
    WaveFunctionType byMatrix, byWalk;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&byMatrix, x), 0);
    ASSERT_EQ(WaveFunctionInitCopyBasis(&byWalk, x), 0);
    ASSERT_EQ(FixedBasisMatrixApply(M, H.O, x, &byMatrix), 0);
    ASSERT_EQ(SlotProductApply(P, H.O, x, x, &byWalk), 0);
    double scale = 0.0;
    for (uint32_t e = 1; e <= x.N; ++e) scale = std::max(scale, std::fabs(WaveFunctionRe(byMatrix, e)));
    ASSERT_GT(scale, 0.1);
    for (uint32_t e = 1; e <= x.N; ++e) {
      EXPECT_NEAR(WaveFunctionRe(byWalk, e), WaveFunctionRe(byMatrix, e), 1e-13 * scale) << e;
      if (complex) {
        EXPECT_NEAR(WaveFunctionIm(byWalk, e), WaveFunctionIm(byMatrix, e), 1e-13 * scale) << e;
      }
    }
    // A real function against a complex operator does not fit; nor do slots of another space.
    if (complex) {
      std::vector<std::pair<std::string, Cplx>> realDets;
      for (const auto& d : dets) realDets.push_back({d.first, Cplx(d.second.real(), 0.0)});
      WaveFunctionType realX = Wave(kModes, realDets, false), realY;
      ASSERT_EQ(realX.QComplex, 0u);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&realY, realX), 0);
      EXPECT_EQ(SlotProductApply(P, H.O, realX, realX, &realY), 1);
      WaveFunctionFree(&realX);
      WaveFunctionFree(&realY);
    }
    FixedBasisSlotsType narrower;
    WaveFunctionType w = Start(false, true);
    ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, w, BathAtMost(1), 1u << 20, &words, nullptr, &narrower), 0);
    WaveFunctionFree(&w);
    SlotProductType Q;
    EXPECT_EQ(BuildSlotProduct(H.O, x, &narrower, &Q), 1);
    EXPECT_EQ(Q.N, 0u);
    FreeFixedBasisMatrix(&M);
    WaveFunctionFree(&x);
    WaveFunctionFree(&byMatrix);
    WaveFunctionFree(&byWalk);
  }
}

// With a budget that admits the space, the chain's arrays and the slot tables but not the space's
// sparse matrix, the chain runs on the space with products that go without a stored matrix, and is
// the growing chain. On spaces this small the slot tables and the arrays outweigh the matrix, so
// the matrix is refused as a space's matrix beyond the budget is (SetChainSpaceMatrixFree); the
// budget is raised from below the arrays until the chain takes the space, which it never does
// with a matrix.
TEST(RestrictedSpace, ChainsOnTheSpaceWithoutAMatrixAreTheGrowingChains) {
  const FewThreads threads(3);
  Op real(kModes), complexH(kModes);
  ShellBathCore(real, false);
  ShellBathCore(complexH, true);
  struct Case {
    const char* name;
    const OperatorType* H;
    bool complexStart;
    bool krylov;
    unsigned most;
  };
  const Case cases[] = {
      {"RR not cut", &real.O, false, false, 5},     {"RC cut", &real.O, true, false, 2},
      {"CC not cut", &complexH.O, true, false, 5},  {"CR cut (made complex)", &complexH.O, false, false, 2},
      {"Krylov RR not cut", &real.O, false, true, 5}, {"Krylov CC not cut", &complexH.O, true, true, 5},
  };
  for (const Case& c : cases) {
    const DeterminantRestrictionType R = BathAtMost(c.most);
    const unsigned N = c.krylov ? 24 : 14;
    std::vector<WaveFunctionType> basis(N);
    const auto run = [&](TriDiagonalMatrixType* M) {
      WaveFunctionType start = Start(c.complexStart);
      if (!c.krylov) return LanczosTriDiagonalizeRestricted(*c.H, std::move(start), R, 0.0, M, 0.1);
      const int status = LanczosTriDiagonalizeKrylovRestricted(*c.H, std::move(start), R, 0.0, M, basis.data());
      for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
      return status;
    };
    const bool saved = korvan::lanczos::SetChainSpaceMatrixFree(true);
    ChainRun space;
    bool found = false;
    for (double budget = 4096.0; budget < 64.0e6 && !found; budget *= 1.4) {
      space = RunChain(N, budget, run);
      if (space.text.find(kSpaceLine) == std::string::npos) continue;
      found = true;
      EXPECT_NE(space.text.find("without a stored matrix"), std::string::npos) << c.name << "\n" << space.text;
    }
    korvan::lanczos::SetChainSpaceMatrixFree(saved);
    ASSERT_TRUE(found) << c.name;
    // Below the arrays, the slot tables and the space nothing is taken.
    EXPECT_EQ(RunChain(N, 4096.0, run).text.find("on a fixed basis"), std::string::npos) << c.name;
    const ChainRun growing = RunChain(N, 0.0, run);
    ExpectSameChainAs(space.M, growing.M, c.krylov ? N : 10, c.name);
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
  const ChainRun space = RunChain(N, -1.0, [&](TriDiagonalMatrixType* M) {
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
  const ChainRun space = RunChain(N, -1.0, run), growing = RunChain(N, 0.0, run);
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
