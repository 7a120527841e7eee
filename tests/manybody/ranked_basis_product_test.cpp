// The matrix-free product on a ranked basis against the term-by-term application onto the same
// basis: Hubbard rings (two groups, with and without flux), a non-Hermitian operator on one group,
// modes no term touches, every thread count; the numbering as a permutation; and the bases and
// operators that are not of the ranked kind.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/ranked_basis_product.h"

namespace ranked_basis_test {
namespace {

using namespace apply_test;

OperatorType Ring(unsigned L, unsigned nf, double U, double phi, double constant) {
  return HubbardRingOperator(L, U, phi, constant, nf);
}

// Every determinant of nf modes that `keep` accepts (its string, mode 0 first), in the order of a
// reversed count (so that the elements do not lie in the ranked order), random coefficients.
WaveFunctionType Basis(unsigned nf, const std::function<bool(const std::string&)>& keep, bool complexKind,
                       std::mt19937& rng, unsigned skip = ~0u) {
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

// Electrons of the modes [first, last) of a string with the given step.
unsigned Count(const std::string& bits, unsigned first, unsigned last, unsigned step) {
  unsigned n = 0;
  for (unsigned k = first; k < last; k += step) n += bits[k] == '1';
  return n;
}

struct Case {
  const char* name;
  std::function<OperatorType(std::mt19937&)> op;
  unsigned nf;
  std::function<bool(const std::string&)> keep;
  bool complexKind;
  size_t groups;  // groups of more than one pattern
};

TEST(RankedBasisProduct, EqualsTermWiseApplication) {
  const auto halfFilled = [](unsigned L) {
    return [L](const std::string& b) { return Count(b, 0, 2 * L, 2) == L / 2 && Count(b, 1, 2 * L, 2) == (L + 1) / 2; };
  };
  const Case cases[] = {
      {"Hubbard ring of 6 sites", [](std::mt19937&) { return Ring(6, 12, 4.0, 0.0, 0.7); }, 12, halfFilled(6), false, 2},
      {"Hubbard ring of 5 sites with flux", [](std::mt19937&) { return Ring(5, 10, 4.0, 1.3, 0.7); }, 10,
       halfFilled(5), true, 2},
      {"real ring on complex functions", [](std::mt19937&) { return Ring(5, 10, 2.0, 0.0, -0.3); }, 10, halfFilled(5),
       true, 2},
      {"ring with a filled and an empty mode no term touches",
       [](std::mt19937&) { return Ring(5, 12, 4.0, 0.0, 0.0); }, 12,
       [&](const std::string& b) { return halfFilled(5)(b) && b[10] == '1' && b[11] == '0'; }, false, 2},
      {"ring with its interaction in normal order and a term of 1 - n",
       [](std::mt19937&) {
         OperatorType H = Ring(5, 10, 0.0, 0.0, 0.2);
         for (unsigned i = 0; i < 5; ++i) AddTerm(H, {An(2 * i + 1), An(2 * i), Cr(2 * i + 1), Cr(2 * i)}, 3.0);
         AddTerm(H, {Cr(4), An(4)}, 0.6);
         AddTerm(H, {An(7), Cr(3), An(3), Cr(7)}, -0.8);
         return H;
       },
       10, halfFilled(5), false, 2},
      {"ring with hopping of up electrons next to a down electron",
       [](std::mt19937&) {
         OperatorType H = Ring(5, 10, 4.0, 0.0, 0.0);
         for (unsigned i = 0; i < 5; ++i) {
           const unsigned j = (i + 1) % 5;
           AddTerm(H, {An(2 * j), Cr(2 * i), An(2 * i + 1), Cr(2 * i + 1)}, 0.3);
           AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * j)}, 0.3);
         }
         return H;
       },
       10, halfFilled(5), false, 2},
      {"non-Hermitian operator on one group of 10 modes",
       [](std::mt19937& rng) {
         OperatorType O = RandomOperator(rng, 10, true, true, 30, 20);
         SetQComplexOperator(&O);
         return O;
       },
       10, [](const std::string& b) { return Count(b, 0, 10, 1) == 4; }, true, 1},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = c.op(rng);
    WaveFunctionType x = Basis(c.nf, c.keep, c.complexKind, rng);
    ASSERT_GE(x.N, 100u);
    RankedBasisType R;
    ASSERT_EQ(BuildRankedBasis(H, x, &R), 0);
    EXPECT_EQ(R.Groups.size(), c.groups);
    FixedBasisOrderType order;
    ASSERT_EQ(RankedBasisOrder(R, x, &order), 0);
    // The numbering is a permutation, and the index of each determinant its slot less one.
    for (uint32_t s = 1; s <= x.N; ++s) {
      ASSERT_EQ(order.Position[order.Element[s]], s);
      uint64_t w = 0;
      std::memcpy(&w, WaveFunctionDet(x, order.Element[s]), x.NWord);
      ASSERT_EQ(RankedBasisIndex(R, w), s - 1);
    }
    WaveFunctionType termwise;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
    std::vector<double> scratch;
    for (int threads : {1, 3, kDefaultThreads}) {
      omp_set_num_threads(threads);
      WaveFunctionType in, out;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&in, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&out, x), 0);
      ASSERT_EQ(WaveFunctionAddConserveBasis(&in, x), 0);
      ASSERT_EQ(FixedBasisReorder(&in, order, true, scratch), 0);
      ASSERT_EQ(RankedBasisApply(R, H, in, &out), 0);
      ASSERT_EQ(FixedBasisReorder(&out, order, false, scratch), 0);
      double diff = 0.0, scale = 0.0;
      for (unsigned e = 0; e <= x.N; ++e) {
        diff = std::max(diff, std::abs(Coefficient(out, e) - Coefficient(termwise, e)));
        scale = std::max(scale, std::abs(Coefficient(termwise, e)));
      }
      EXPECT_LE(diff, 1e-12 * scale) << threads << " threads";
      WaveFunctionFree(&in);
      WaveFunctionFree(&out);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&termwise);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

TEST(RankedBasisProduct, OnlyWholeSpacesOfKeptGroups) {
  std::mt19937 rng(9);
  const auto halfFilled = [](const std::string& b) { return Count(b, 0, 12, 2) == 3 && Count(b, 1, 12, 2) == 3; };
  OperatorType H = Ring(6, 12, 4.0, 0.0, 0.0);
  RankedBasisType R;
  {
    SCOPED_TRACE("one determinant missing");
    WaveFunctionType x = Basis(12, halfFilled, false, rng, 17);
    EXPECT_EQ(BuildRankedBasis(H, x, &R), 1);
    EXPECT_EQ(R.N, 0u);
    WaveFunctionFree(&x);
  }
  {
    SCOPED_TRACE("occupations of the groups mixed");
    // As many determinants as the half-filled space, one of them with other occupations.
    WaveFunctionType x = Basis(12, halfFilled, false, rng, 0);
    AddDet(x, MakeDet("101010100100"), 1.0);
    ASSERT_EQ(x.N, 400u);
    EXPECT_EQ(BuildRankedBasis(H, x, &R), 1);
    WaveFunctionFree(&x);
  }
  {
    SCOPED_TRACE("a term that changes the number of electrons");
    WaveFunctionType x = Basis(12, halfFilled, false, rng);
    AddTerm(H, {Cr(3)}, 0.5);
    EXPECT_EQ(BuildRankedBasis(H, x, &R), 1);
    WaveFunctionFree(&x);
  }
  FreeOperator(&H);
}

}  // namespace
}  // namespace ranked_basis_test
