// The sparse matrix of an operator on a fixed basis against the term-by-term application onto the
// same basis: Hubbard rings with and without flux, a non-Hermitian operator, the constant term read
// at product time, every thread count, and the memory budget.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../host/allocation_failures.h"
#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/matrices/ranked_basis_product.h"

namespace {

using namespace apply_test;

OperatorType HubbardRing(unsigned L, double U, double phi, double constant) {
  return HubbardRingOperator(L, U, phi, constant);
}

// Every determinant with nUp and nDn electrons, random coefficients.
WaveFunctionType HalfFilledBasis(unsigned L, unsigned nUp, unsigned nDn, bool complexKind, std::mt19937& rng) {
  WaveFunctionType psi = NewWave(2 * L, 0, complexKind, 12);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (unsigned m = 0; m < (1u << (2 * L)); ++m) {
    unsigned up = 0, dn = 0;
    std::string bits(2 * L, '0');
    for (unsigned k = 0; k < 2 * L; ++k) {
      if (!((m >> k) & 1)) continue;
      bits[k] = '1';
      (k % 2 == 0 ? up : dn) += 1;
    }
    if (up == nUp && dn == nDn) AddDet(psi, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
  }
  return psi;
}

double MaxDifference(const WaveFunctionType& a, const WaveFunctionType& b, double* scale) {
  double m = 0.0, s = 0.0;
  for (unsigned e = 0; e <= a.N; ++e) {
    m = std::max(m, std::abs(Coefficient(a, e) - Coefficient(b, e)));
    s = std::max(s, std::abs(Coefficient(a, e)));
  }
  *scale = s;
  return m;
}

struct Case {
  const char* name;
  unsigned L;
  double U, phi;
  bool complexKind;
};

TEST(FixedBasisMatrix, ProductEqualsTermWiseApplication) {
  const Case cases[] = {
      {"Hubbard ring 6 sites", 6, 4.0, 0.0, false},
      {"Hubbard ring 6 sites with flux", 6, 4.0, 1.3, true},
      {"free ring 5 sites with flux", 5, 0.0, 0.4, true},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = HubbardRing(c.L, c.U, c.phi, 0.7);
    WaveFunctionType x = HalfFilledBasis(c.L, c.L / 2, (c.L + 1) / 2, c.complexKind, rng);
    ASSERT_GE(x.N, 100u);
    for (int threads : {1, 3, kDefaultThreads}) {
      omp_set_num_threads(threads);
      FixedBasisMatrixType M;
      ASSERT_EQ(BuildFixedBasisMatrix(H, x, c.complexKind, 1e9, &M), 0);
      WaveFunctionType termwise, sparse;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&sparse, x), 0);
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, H, x, &sparse), 0);
      double scale = 0.0;
      double diff = MaxDifference(termwise, sparse, &scale);
      EXPECT_LE(diff, 1e-12 * scale) << threads << " threads";
      // The rows-only product on a function made on the basis: the same values, element 0 and the
      // slots behind N still zero.
      WaveFunctionType rows;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&rows, x), 0);
      ASSERT_EQ(FixedBasisMatrixApplyRows(M, H, x, &rows), 0);
      for (unsigned e = 0; e < x.NBlok * kWaveFunctionPageSize; ++e) {
        ASSERT_EQ(Coefficient(rows, e), e <= x.N ? Coefficient(sparse, e) : Cplx(0.0)) << "slot " << e;
      }
      WaveFunctionFree(&rows);
      // Hermitian: <x|H x> is real.
      double re = 0.0, im = 0.0;
      WaveFunctionDotProductSameBasis(x, sparse, &re, &im);
      EXPECT_NEAR(im, 0.0, 1e-12 * std::fabs(re));
      // The constant term is read at product time: a shift moves the product by shift * x.
      H.l[0].QComplex ? (H.l[0].V[0].re += 2.0) : (H.l[0].VRe[0] += 2.0);
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, H, x, &sparse), 0);
      diff = MaxDifference(termwise, sparse, &scale);
      EXPECT_LE(diff, 1e-12 * scale);
      H.l[0].QComplex ? (H.l[0].V[0].re -= 2.0) : (H.l[0].VRe[0] -= 2.0);
      WaveFunctionFree(&termwise);
      WaveFunctionFree(&sparse);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

TEST(FixedBasisMatrix, NonHermitianOperatorNeedsNoTranspose) {
  std::mt19937 rng(11);
  OperatorType O = RandomOperator(rng, 10, true, true, 30, 20);
  SetQComplexOperator(&O);
  WaveFunctionType x = HalfFilledBasis(5, 2, 3, true, rng);
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(O, x, true, 1e9, &M), 0);
  WaveFunctionType termwise, sparse;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
  ASSERT_EQ(WaveFunctionInitCopyBasis(&sparse, x), 0);
  ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&O, &x, &termwise), 0);
  ASSERT_EQ(FixedBasisMatrixApply(M, O, x, &sparse), 0);
  double scale = 0.0;
  const double diff = MaxDifference(termwise, sparse, &scale);
  EXPECT_LE(diff, 1e-12 * scale);
  WaveFunctionFree(&termwise);
  WaveFunctionFree(&sparse);
  WaveFunctionFree(&x);
  FreeOperator(&O);
}

TEST(FixedBasisMatrix, BudgetAndRefusals) {
  std::mt19937 rng(3);
  OperatorType H = HubbardRing(4, 2.0, 0.0, 0.0);
  OperatorType Hc = HubbardRing(4, 2.0, 0.5, 0.0);
  WaveFunctionType x = HalfFilledBasis(4, 2, 2, false, rng);
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(H, x, false, 1e9, &M), 0);
  const size_t bytes = FixedBasisMatrixBytes(M);
  EXPECT_GT(M.NNonZero, 0u);
  // One byte short of the need: not built, nothing kept.
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, double(bytes) - 1.0, &M), 1);
  EXPECT_EQ(M.NNonZero, 0u);
  EXPECT_TRUE(M.Blocks.empty());
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, double(bytes), &M), 0);
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, 0.0, &M), 1);
  EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, 100.0, &M), 1);
  // A complex operator has no real matrix; a complex matrix needs complex functions.
  EXPECT_EQ(BuildFixedBasisMatrix(Hc, x, false, 1e9, &M), 1);
  ASSERT_EQ(BuildFixedBasisMatrix(Hc, x, true, 1e9, &M), 0);
  WaveFunctionType y;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&y, x), 0);
  EXPECT_EQ(FixedBasisMatrixApply(M, Hc, x, &y), 1);
  EXPECT_GT(DefaultFixedBasisMatrixBudget(), 0.0);
  WaveFunctionFree(&y);
  WaveFunctionFree(&x);
  FreeOperator(&H);
  FreeOperator(&Hc);
}

// A basis of several blocks (4,900 determinants), its blocks built by the threads: the same matrix
// at every thread count, and the budget decides as for one block, to the byte.
TEST(FixedBasisMatrix, BlocksBuiltByTheThreads) {
  std::mt19937 rng(5);
  OperatorType H = HubbardRing(8, 3.0, 0.0, 0.25);
  WaveFunctionType x = HalfFilledBasis(8, 4, 4, false, rng);
  ASSERT_EQ(x.N, 4900u);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  FixedBasisMatrixType one;
  ASSERT_EQ(BuildFixedBasisMatrix(H, x, false, 1e9, &one), 0);
  ASSERT_GT(one.Blocks.size(), 1u);
  const size_t bytes = FixedBasisMatrixBytes(one);
  for (const int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    FixedBasisMatrixType M;
    ASSERT_EQ(BuildFixedBasisMatrix(H, x, false, 1e9, &M), 0) << threads;
    ASSERT_EQ(M.Blocks.size(), one.Blocks.size());
    for (size_t b = 0; b < M.Blocks.size(); ++b) {
      EXPECT_EQ(M.Blocks[b].First, one.Blocks[b].First) << threads << " block " << b;
      EXPECT_EQ(M.Blocks[b].RowStart, one.Blocks[b].RowStart) << threads << " block " << b;
      EXPECT_EQ(M.Blocks[b].Column, one.Blocks[b].Column) << threads << " block " << b;
      EXPECT_EQ(M.Blocks[b].ValueRe, one.Blocks[b].ValueRe) << threads << " block " << b;
    }
    EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, double(bytes) - 1.0, &M), 1) << threads;
    EXPECT_TRUE(M.Blocks.empty());
    EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, double(bytes), &M), 0) << threads;
    EXPECT_EQ(M.NNonZero, one.NNonZero);
    EXPECT_EQ(BuildFixedBasisMatrix(H, x, false, 1000.0, &M), 1) << threads;
  }
  omp_set_num_threads(saved);
  WaveFunctionFree(&x);
  FreeOperator(&H);
}

// The modes of element e of x, mode 0 first ('1' occupied).
std::string ModeString(const WaveFunctionType& x, uint32_t e) {
  const uint8_t* d = WaveFunctionDet(x, e);
  std::string bits(x.NFermion, '0');
  for (unsigned m = 0; m < x.NFermion; ++m) bits[m] = ((d[m / 8] >> (7 - m % 8)) & 1u) ? '1' : '0';
  return bits;
}

// Whether slot s - 1 of `order` lists a determinant before slot s's: in ascending byte order, or
// with the last modes most significant (its modes read backwards) in a reversed order.
bool ListedBefore(const WaveFunctionType& x, const FixedBasisOrderType& order, uint32_t s) {
  const uint32_t a = order.Element[s - 1], b = order.Element[s];
  if (order.Reversed == 0) return std::memcmp(WaveFunctionDet(x, a), WaveFunctionDet(x, b), x.NWord) < 0;
  const std::string p = ModeString(x, a), q = ModeString(x, b);
  return std::string(p.rbegin(), p.rend()) < std::string(q.rbegin(), q.rend());
}

// The sorted numbering, in either order of the modes: a permutation that lists the determinants in
// ascending byte order (of their mode-reversed form: the last modes most significant), with sort
// keys ascending along it; the matrix built in it, applied to reordered coefficients, is the
// term-wise product reordered; and the coefficients come back unchanged from the round trip.
// Determinants of 2, 3, 5 and 9 bytes (the last compares past the first eight, and keeps its own
// order).
TEST(FixedBasisMatrix, SortedNumberingGivesTheSameProduct) {
  struct OrderCase {
    const char* name;
    unsigned L;
    double phi;
    bool complexKind;
  };
  const OrderCase cases[] = {
      {"Hubbard ring 6 sites", 6, 0.0, false},
      {"Hubbard ring 5 sites with flux", 5, 0.8, true},
  };
  std::mt19937 rng(19);
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = HubbardRing(c.L, 4.0, c.phi, -0.3);
    WaveFunctionType x = HalfFilledBasis(c.L, c.L / 2, (c.L + 1) / 2, c.complexKind, rng);
    for (int threads : {1, 3, kDefaultThreads})
    for (const bool lastModesFirst : {false, true}) {
      SCOPED_TRACE(lastModesFirst ? "last modes first" : "first modes first");
      omp_set_num_threads(threads);
      FixedBasisOrderType order;
      ASSERT_EQ(FixedBasisSortedOrder(x, &order, lastModesFirst), 0);
      ASSERT_EQ(order.Element.size(), size_t(x.N) + 1);
      EXPECT_EQ(order.Reversed, lastModesFirst ? x.NFermion : 0u);
      std::vector<uint64_t> keys;
      ASSERT_EQ(FixedBasisSortKeys(x, order, &keys), 0);
      std::vector<char> seen(x.N + 1, 0);
      for (uint32_t s = 1; s <= x.N; ++s) {
        const uint32_t e = order.Element[s];
        ASSERT_TRUE(e >= 1 && e <= x.N && !seen[e]);
        seen[e] = 1;
        EXPECT_EQ(order.Position[e], s);
        if (s > 1) {
          EXPECT_TRUE(ListedBefore(x, order, s)) << "slot " << s;
          EXPECT_LT(keys[s - 1], keys[s]) << "slot " << s;
        }
      }
      FixedBasisMatrixType M;
      ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, c.complexKind, 1e9, order, &M), 0);
      WaveFunctionType termwise, in, sparse;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&in, x), 0);
      for (uint32_t e = 1; e <= x.N; ++e) {
        WaveFunctionRe(in, e) = WaveFunctionRe(x, e);
        if (c.complexKind) WaveFunctionIm(in, e) = WaveFunctionIm(x, e);
      }
      ASSERT_EQ(WaveFunctionInitCopyBasis(&sparse, x), 0);
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
      std::vector<double> scratch;
      ASSERT_EQ(FixedBasisReorder(&in, order, true, scratch), 0);
      for (uint32_t s = 1; s <= x.N; ++s) EXPECT_EQ(Coefficient(in, s), Coefficient(x, order.Element[s]));
      ASSERT_EQ(FixedBasisMatrixApply(M, H, in, &sparse), 0);
      ASSERT_EQ(FixedBasisReorder(&sparse, order, false, scratch), 0);
      ASSERT_EQ(FixedBasisReorder(&in, order, false, scratch), 0);
      double scale = 0.0;
      EXPECT_EQ(MaxDifference(in, x, &scale), 0.0);
      EXPECT_LE(MaxDifference(termwise, sparse, &scale), 1e-12 * scale) << threads << " threads";
      WaveFunctionFree(&termwise);
      WaveFunctionFree(&in);
      WaveFunctionFree(&sparse);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
  // 36 modes: 5 bytes; 70 modes: 9 bytes, the order decided past the first eight bytes.
  for (unsigned nf : {36u, 70u}) {
    SCOPED_TRACE(nf);
    WaveFunctionType psi = NewWave(nf, 0, false, 8);
    for (unsigned k = 0; k < 40; ++k) {
      std::string bits(nf, '0');
      bits[0] = '1';
      bits[nf - 1 - (k % 7)] = '1';
      bits[nf - 9 - (k / 7)] = '1';
      AddDet(psi, MakeDet(bits), Cplx(double(k), 0.0));
    }
    for (const bool lastModesFirst : {false, true}) {
      FixedBasisOrderType order;
      ASSERT_EQ(FixedBasisSortedOrder(psi, &order, lastModesFirst), 0);
      EXPECT_EQ(order.Reversed, lastModesFirst && nf <= 64 ? nf : 0u);
      for (uint32_t s = 2; s <= psi.N; ++s) EXPECT_TRUE(ListedBefore(psi, order, s)) << "slot " << s;
    }
    WaveFunctionFree(&psi);
  }
  // Numberings of another basis are refused.
  WaveFunctionType a = HalfFilledBasis(4, 2, 2, false, rng), b = HalfFilledBasis(5, 2, 2, false, rng);
  FixedBasisOrderType order;
  ASSERT_EQ(FixedBasisSortedOrder(a, &order), 0);
  OperatorType H = HubbardRing(5, 1.0, 0.0, 0.0);
  FixedBasisMatrixType M;
  EXPECT_EQ(BuildFixedBasisMatrixInOrder(H, b, false, 1e9, order, &M), 1);
  std::vector<double> scratch;
  EXPECT_EQ(FixedBasisReorder(&b, order, true, scratch), 1);
  WaveFunctionFree(&a);
  WaveFunctionFree(&b);
  FreeOperator(&H);
}

// Row r (a slot) of M: its (column, value) entries in column order.
std::vector<std::pair<uint32_t, Cplx>> MatrixRow(const FixedBasisMatrixType& M, uint32_t r) {
  std::vector<std::pair<uint32_t, Cplx>> row;
  for (const FixedBasisMatrixBlockType& B : M.Blocks) {
    if (r < B.First || r - B.First + 1 >= B.RowStart.size()) continue;
    for (uint32_t k = B.RowStart[r - B.First]; k < B.RowStart[r - B.First + 1]; ++k)
      row.emplace_back(B.Column[k], M.QComplex ? Cplx(B.Value[k].re, B.Value[k].im) : Cplx(B.ValueRe[k], 0.0));
  }
  return row;
}

// In the sorted numbering (in either order of the modes) of a whole space of kept occupations (a
// shell with its bath: one group; a Hubbard ring: two) the columns are computed instead of looked
// up: the matrix is the one the look-up builds in the basis's own numbering, entry for entry once
// renumbered, at every thread count. A basis that is not a whole space (one determinant short, so that rows lead out of it)
// keeps the look-up, with the same result.
TEST(FixedBasisMatrix, ComputedColumnsGiveTheLookedUpMatrix) {
  struct SpaceCase {
    const char* name;
    std::function<OperatorType(std::mt19937&)> op;
    std::function<WaveFunctionType(std::mt19937&)> basis;
    bool complexKind;
    bool whole;  // the basis is the whole space
  };
  const auto shell = [](bool complexKind, unsigned skip) {
    return [=](std::mt19937& rng) {
      return EveryDeterminant(14, [](const std::string& b) { return ElectronsOf(b, 0, 14) == 5; }, complexKind, rng,
                              skip);
    };
  };
  const auto ring = [](bool complexKind) {
    return [=](std::mt19937& rng) {
      return EveryDeterminant(
          12, [](const std::string& b) { return ElectronsOf(b, 0, 12, 2) == 3 && ElectronsOf(b, 1, 12, 2) == 3; },
          complexKind, rng);
    };
  };
  const SpaceCase cases[] = {
      {"shell of 10 modes with a bath of 4", [](std::mt19937& rng) { return ShellWithBathOperator(rng, 10, 4, false); },
       shell(false, ~0u), false, true},
      {"complex shell with a bath", [](std::mt19937& rng) { return ShellWithBathOperator(rng, 10, 4, true); },
       shell(true, ~0u), true, true},
      {"Hubbard ring of 6 sites", [](std::mt19937&) { return HubbardRing(6, 4.0, 0.0, -0.3); }, ring(false), false,
       true},
      {"Hubbard ring of 6 sites with flux", [](std::mt19937&) { return HubbardRing(6, 4.0, 0.9, 0.2); }, ring(true),
       true, true},
      // 40 modes (five bytes): a shell of 6 and a bath of 6 in the modes 28 .. 39, modes 2 and 20 filled.
      {"shell with a bath in the last two of five bytes",
       [](std::mt19937& rng) { return ShellWithBathOperator(rng, 6, 6, false, 28, 40); },
       [](std::mt19937& rng) { return TailDeterminants(40, 28, 5, {2, 20}, false, rng); }, false, true},
      {"shell with a bath, one determinant short",
       [](std::mt19937& rng) { return ShellWithBathOperator(rng, 10, 4, false); }, shell(false, 100), false, false},
  };
  std::mt19937 rng(29);
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorType H = c.op(rng);
    WaveFunctionType x = c.basis(rng);
    FixedBasisMatrixType looked;
    ASSERT_EQ(BuildFixedBasisMatrix(H, x, c.complexKind, 1e9, &looked), 0);
    // In either order of the modes (the last most significant: the rank of the mirrored space).
    for (int threads : {1, 3, kDefaultThreads})
    for (const bool lastModesFirst : {false, true}) {
      SCOPED_TRACE(lastModesFirst ? "last modes first" : "first modes first");
      SortedBasisRankType rank;
      EXPECT_EQ(BuildSortedBasisRank(H, x, &rank, lastModesFirst), c.whole ? 0 : 1);
      omp_set_num_threads(threads);
      // The numbering for a solver of H carries the rank exactly on a whole space, and it is the
      // sorted one (of the determinants' form in the solver's order of the modes, which puts the
      // bath after the shell by its hops); the build then takes its columns from that rank.
      FixedBasisOrderType order, sorted;
      ASSERT_EQ(FixedBasisSortedOrder(H, x, &order, lastModesFirst), 0);
      ASSERT_EQ(lastModesFirst ? FixedBasisSortedOrder(x, &sorted, true)
                               : FixedBasisSortedOrderOfPlaces(x, order.Places, &sorted),
                0);
      EXPECT_EQ(order.Places, sorted.Places);
      EXPECT_EQ(order.Rank.N != 0, c.whole);
      EXPECT_EQ(order.Reversed, sorted.Reversed);
      EXPECT_EQ(SortedBasisRankNumbers(rank, x, sorted), c.whole);
      ASSERT_TRUE(std::equal(order.Position.begin(), order.Position.end(), sorted.Position.begin()));
      FixedBasisMatrixType M, viaLookUp;
      ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, c.complexKind, 1e9, order, &M), 0);
      EXPECT_EQ(M.NNonZero, looked.NNonZero) << threads << " threads";
      // The computed columns and the index's give the same matrix, value for value.
      ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, c.complexKind, 1e9, sorted, &viaLookUp), 0);
      for (uint32_t s = 1; s <= x.N; ++s) ASSERT_EQ(MatrixRow(M, s), MatrixRow(viaLookUp, s)) << "slot " << s;
      FreeFixedBasisMatrix(&viaLookUp);
      double worst = 0.0, scale = 0.0;
      for (uint32_t e = 1; e <= x.N; ++e) {
        std::vector<std::pair<uint32_t, Cplx>> want = MatrixRow(looked, e);
        for (auto& entry : want) entry.first = order.Position[entry.first];
        std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::vector<std::pair<uint32_t, Cplx>> got = MatrixRow(M, order.Position[e]);
        ASSERT_EQ(got.size(), want.size()) << "row " << e << ", " << threads << " threads";
        for (size_t k = 0; k < got.size(); ++k) {
          ASSERT_EQ(got[k].first, want[k].first) << "row " << e << ", " << threads << " threads";
          worst = std::max(worst, std::abs(got[k].second - want[k].second));
          scale = std::max(scale, std::abs(want[k].second));
        }
      }
      EXPECT_LE(worst, 1e-14 * scale) << threads << " threads";
      FreeFixedBasisMatrix(&M);
    }
    omp_set_num_threads(kDefaultThreads);
    FreeFixedBasisMatrix(&looked);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

// The matrix with its open elements from one walk: the same matrix as BuildFixedBasisMatrix (real
// or complex) and the same elements as FixedBasisOpenElements, or FixedBasisOpenElementsWithin a
// restriction that bites (site 0 at most singly occupied), on part of a sector (many ways out) and
// on the whole sector (none without the restriction). The ring's U term is stored in a string order
// its adjoint does not repeat (a string that changes no occupation never leads out); in the second
// ring a pair hop's adjoint is stored with its operators in another order (the same operator); a
// ring with hops in one direction only has no adjoint pairs and takes the separate search.
TEST(FixedBasisMatrix, OpenElementsFoundWithTheMatrix) {
  std::mt19937 rng(23);
  OperatorType ring = HubbardRing(5, 4.0, 0.0, 0.5);
  OperatorType pairHop = HubbardRing(5, 4.0, 0.0, 0.5);
  // 0.3 c+_2 c+_3 c_4 c_7 and its adjoint 0.3 c+_7 c+_4 c_3 c_2, written as c+_4 c+_7 c_2 c_3.
  AddTerm(pairHop, {An(7), An(4), Cr(3), Cr(2)}, 0.3);
  AddTerm(pairHop, {An(3), An(2), Cr(7), Cr(4)}, 0.3);
  SetQComplexOperator(&pairHop);
  OperatorType oneWay = NewOperator(10, 0, 2);
  for (unsigned i = 0; i < 5; ++i)
    for (unsigned s = 0; s < 2; ++s) AddTerm(oneWay, {An(2 * i + s), Cr(2 * ((i + 1) % 5) + s)}, -1.0 - 0.1 * i);
  SetQComplexOperator(&oneWay);
  DeterminantRestrictionType site0;
  site0.N = 1;
  site0.NFermion = 10;
  site0.NWord = NWordOf(10, 0);
  site0.MinOcc = {0};
  site0.MaxOcc = {1};
  site0.Mask = {MakeDet("1100000000")};
  WaveFunctionType sector = HalfFilledBasis(5, 2, 3, false, rng);
  WaveFunctionType part = NewWave(10, 0, false, 6);
  for (uint32_t e = 1; e <= sector.N; ++e)
    if (rng() % 3 != 0) RealWaveFunctionAddElement(&part, WaveFunctionDet(sector, e), WaveFunctionRe(sector, e));
  for (const OperatorType* O : {&ring, &pairHop, &oneWay}) {
    for (const WaveFunctionType* basis : {&part, &sector}) {
      for (const DeterminantRestrictionType* within : std::vector<const DeterminantRestrictionType*>{nullptr, &site0}) {
        for (bool complex : {false, true}) {
          SCOPED_TRACE(std::string(O == &ring ? "ring" : O == &pairHop ? "pair hop" : "one way") +
                       (basis == &part ? ", part" : ", sector") + (within ? ", within" : "") +
                       (complex ? ", complex" : ""));
          std::vector<uint32_t> expected;
          if (within) ASSERT_EQ(FixedBasisOpenElementsWithin(*O, *basis, *within, &expected), 0);
          else ASSERT_EQ(FixedBasisOpenElements(*O, *basis, &expected), 0);
          if (basis == &part) {
            EXPECT_FALSE(expected.empty());
          } else if (!within) {
            EXPECT_TRUE(expected.empty());
          }
          FixedBasisMatrixType reference;
          ASSERT_EQ(BuildFixedBasisMatrix(*O, *basis, complex, 1e9, &reference), 0);
          for (int threads : {1, 3, kDefaultThreads}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            FixedBasisMatrixType M;
            std::vector<uint32_t> open = {7};
            int openStatus = 1;
            ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(*O, *basis, 1e9, &M, &open, &openStatus, complex, within),
                      0);
            EXPECT_EQ(openStatus, 0);
            EXPECT_EQ(open, expected);
            ASSERT_EQ(M.N, reference.N);
            EXPECT_EQ(M.QComplex, reference.QComplex);
            ASSERT_EQ(M.Blocks.size(), reference.Blocks.size());
            for (size_t b = 0; b < M.Blocks.size(); ++b) {
              EXPECT_EQ(M.Blocks[b].RowStart, reference.Blocks[b].RowStart);
              EXPECT_EQ(M.Blocks[b].Column, reference.Blocks[b].Column);
              EXPECT_EQ(M.Blocks[b].ValueRe, reference.Blocks[b].ValueRe);
              ASSERT_EQ(M.Blocks[b].Value.size(), reference.Blocks[b].Value.size());
              for (size_t k = 0; k < M.Blocks[b].Value.size(); ++k) {
                EXPECT_EQ(M.Blocks[b].Value[k].re, reference.Blocks[b].Value[k].re);
                EXPECT_EQ(M.Blocks[b].Value[k].im, reference.Blocks[b].Value[k].im);
              }
            }
          }
          omp_set_num_threads(kDefaultThreads);
        }
      }
    }
  }
  // A matrix over the budget: nothing built, the open elements unknown.
  FixedBasisMatrixType M;
  std::vector<uint32_t> open = {1};
  int openStatus = 0;
  EXPECT_EQ(BuildFixedBasisMatrixWithOpenElements(ring, part, 16.0, &M, &open, &openStatus), 1);
  EXPECT_EQ(M.N, 0u);
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(openStatus, 1);
  WaveFunctionFree(&part);
  WaveFunctionFree(&sector);
  FreeOperator(&ring);
  FreeOperator(&pairHop);
  FreeOperator(&oneWay);
}

// A real matrix packed into a table of its distinct values: the hoppings, U and their sums on
// the diagonal are few, so the table is short, in ascending order of the values' bits, with no
// value twice; the product is the unpacked one (the same sums in the same order) at every thread
// count, real and complex functions, and the matrix holds fewer bytes; so does the complex matrix
// of the same operator. One packed already, and one of more distinct values than two bytes can
// number stay as they are.
TEST(FixedBasisMatrix, PackedValuesGiveTheSameProduct) {
  std::mt19937 rng(11);
  OperatorType H = HubbardRing(6, 4.0, 0.0, 0.7);
  for (const bool complexKind : {false, true}) {
    SCOPED_TRACE(complexKind ? "complex functions" : "real functions");
    WaveFunctionType x = HalfFilledBasis(6, 3, 3, complexKind, rng);
    for (int threads : {1, 3, kDefaultThreads})
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(wide ? "wide" : "narrow");
      omp_set_num_threads(threads);
      FixedBasisMatrixType M, P;
      ASSERT_EQ(BuildFixedBasisMatrix(H, x, false, 1e9, &M), 0);
      ASSERT_EQ(BuildFixedBasisMatrix(H, x, false, 1e9, &P), 0);
      ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::InPlace, wide), 0);
      ASSERT_TRUE(FixedBasisMatrixPacked(P));
      // 400 rows: 9 bits of column, the values (the diagonal's among them) above them.
      EXPECT_EQ(FixedBasisFormOf(P), wide ? FixedBasisForm::Wide : FixedBasisForm::Narrow);
      EXPECT_EQ(P.ColumnBits, wide ? 0u : 9u);
      EXPECT_EQ(FixedBasisMatrixBytes(P),
                FixedBasisMatrixBytes(M) - M.NNonZero * (wide ? 6 : 8) + P.Table.size() * 8);
      EXPECT_EQ(PackFixedBasisMatrixValues(&P), 1);  // packed already
      EXPECT_LE(P.Table.size(), 8u);
      for (size_t k = 1; k < P.Table.size(); ++k) {
        uint64_t a, b;
        std::memcpy(&a, &P.Table[k - 1], 8);
        std::memcpy(&b, &P.Table[k], 8);
        EXPECT_LT(a, b);
      }
      EXPECT_EQ(P.NNonZero, M.NNonZero);
      EXPECT_LT(FixedBasisMatrixBytes(P), FixedBasisMatrixBytes(M) * 2 / 3);
      WaveFunctionType plain, packed;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&plain, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&packed, x), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, H, x, &plain), 0);
      ASSERT_EQ(FixedBasisMatrixApply(P, H, x, &packed), 0);
      // The same sums in the same order.
      double scale = 0.0;
      EXPECT_EQ(MaxDifference(plain, packed, &scale), 0.0) << threads << " threads";
      EXPECT_GT(scale, 0.0);
      WaveFunctionFree(&plain);
      WaveFunctionFree(&packed);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&x);
  }
  {
    // The complex matrix of the same operator packs too, into a complex table.
    WaveFunctionType x = HalfFilledBasis(6, 3, 3, true, rng);
    FixedBasisMatrixType C, P;
    ASSERT_EQ(BuildFixedBasisMatrix(H, x, true, 1e9, &C), 0);
    P = C;
    ASSERT_EQ(PackFixedBasisMatrixValues(&P), 0);
    EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::Narrow);
    EXPECT_LE(P.ComplexTable.size(), 8u);
    EXPECT_LT(FixedBasisMatrixBytes(P), FixedBasisMatrixBytes(C) / 4);
    WaveFunctionType plain, packed;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&plain, x), 0);
    ASSERT_EQ(WaveFunctionInitCopyBasis(&packed, x), 0);
    ASSERT_EQ(FixedBasisMatrixApply(C, H, x, &plain), 0);
    ASSERT_EQ(FixedBasisMatrixApply(P, H, x, &packed), 0);
    double scale = 0.0;
    EXPECT_EQ(MaxDifference(plain, packed, &scale), 0.0);
    EXPECT_GT(scale, 0.0);
    WaveFunctionFree(&plain);
    WaveFunctionFree(&packed);
    WaveFunctionFree(&x);
  }
  FreeOperator(&H);
  // 20 modes with 10 particles (184,756 determinants), hoppings 0 <-> 1 and 2 <-> 3 assisted by
  // the density of every other mode with incommensurate strengths: each of the two hoppings takes
  // one value for each occupation of the other 18 modes, far beyond 65,535 values off the
  // diagonal.
  OperatorType E = NewOperator(20, 0, 4);
  for (unsigned i = 0; i < 20; ++i) AddTerm(E, {An(i), Cr(i)}, 0.1 + std::sqrt(double(i + 2)));
  for (unsigned p = 0; p < 2; ++p) {
    const unsigned i = 2 * p, j = 2 * p + 1;
    AddTerm(E, {An(i), Cr(j)}, 0.5);
    AddTerm(E, {An(j), Cr(i)}, 0.5);
    for (unsigned k = 0; k < 20; ++k) {
      if (k == i || k == j) continue;
      const double v = 0.01 * std::sqrt(double(k + 3 + 20 * p));
      AddTerm(E, {An(i), Cr(j), An(k), Cr(k)}, v);
      AddTerm(E, {An(j), Cr(i), An(k), Cr(k)}, v);
    }
  }
  SetQComplexOperator(&E);
  WaveFunctionType y = NewWave(20, 0, false, 18);
  for (unsigned m = 0; m < (1u << 20); ++m) {
    if (__builtin_popcount(m) != 10) continue;
    std::string bits(20, '0');
    for (unsigned k = 0; k < 20; ++k)
      if ((m >> k) & 1) bits[k] = '1';
    AddDet(y, MakeDet(bits), Cplx(1.0, 0.0));
  }
  FixedBasisMatrixType D;
  ASSERT_EQ(BuildFixedBasisMatrix(E, y, false, 1e9, &D), 0);
  const FixedBasisMatrixType before = D;
  EXPECT_EQ(PackFixedBasisMatrixValues(&D), 1);
  EXPECT_FALSE(FixedBasisMatrixPacked(D));
  ASSERT_EQ(D.Blocks.size(), before.Blocks.size());
  for (size_t b = 0; b < D.Blocks.size(); ++b) EXPECT_EQ(D.Blocks[b].ValueRe, before.Blocks[b].ValueRe);
  // Without the terms that assist the second hopping: its one value and the first hopping's value
  // for each of the C(18, 9) = 48,620 occupations of the other modes, more than the 14 bits
  // above 18 bits of column can number: the wide form, with the product of the unpacked matrix,
  // real and complex functions.
  OperatorType F = NewOperator(20, 0, 4);
  for (unsigned i = 0; i < 20; ++i) AddTerm(F, {An(i), Cr(i)}, 0.1 + std::sqrt(double(i + 2)));
  for (unsigned p = 0; p < 2; ++p) {
    const unsigned i = 2 * p, j = 2 * p + 1;
    AddTerm(F, {An(i), Cr(j)}, 0.5);
    AddTerm(F, {An(j), Cr(i)}, 0.5);
    for (unsigned k = 0; k < 20 && p == 0; ++k) {
      if (k == i || k == j) continue;
      const double v = 0.01 * std::sqrt(double(k + 3));
      AddTerm(F, {An(i), Cr(j), An(k), Cr(k)}, v);
      AddTerm(F, {An(j), Cr(i), An(k), Cr(k)}, v);
    }
  }
  SetQComplexOperator(&F);
  FixedBasisMatrixType G, W;
  ASSERT_EQ(BuildFixedBasisMatrix(F, y, false, 1e9, &G), 0);
  ASSERT_EQ(BuildFixedBasisMatrix(F, y, false, 1e9, &W), 0);
  ASSERT_EQ(PackFixedBasisMatrixValues(&W), 0);
  EXPECT_TRUE(FixedBasisMatrixPacked(W));
  EXPECT_FALSE(FixedBasisMatrixNarrow(W));
  EXPECT_GT(W.Table.size(), size_t(1) << 14);
  for (const bool complexKind : {false, true}) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    WaveFunctionType z = NewWave(20, 0, complexKind, 18);
    for (unsigned m = 0; m < (1u << 20); ++m) {
      if (__builtin_popcount(m) != 10) continue;
      std::string bits(20, '0');
      for (unsigned k = 0; k < 20; ++k)
        if ((m >> k) & 1) bits[k] = '1';
      AddDet(z, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
    }
    ASSERT_EQ(z.N, y.N);
    FixedBasisMatrixType Gz, Wz;
    ASSERT_EQ(BuildFixedBasisMatrix(F, z, false, 1e9, &Gz), 0);
    ASSERT_EQ(BuildFixedBasisMatrix(F, z, false, 1e9, &Wz), 0);
    ASSERT_EQ(PackFixedBasisMatrixValues(&Wz), 0);
    EXPECT_FALSE(FixedBasisMatrixNarrow(Wz));
    WaveFunctionType plain, packed;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&plain, z), 0);
    ASSERT_EQ(WaveFunctionInitCopyBasis(&packed, z), 0);
    ASSERT_EQ(FixedBasisMatrixApply(Gz, F, z, &plain), 0);
    ASSERT_EQ(FixedBasisMatrixApply(Wz, F, z, &packed), 0);
    double scale = 0.0;
    EXPECT_EQ(MaxDifference(plain, packed, &scale), 0.0) << (complexKind ? "complex" : "real");
    EXPECT_GT(scale, 0.0);
    WaveFunctionFree(&plain);
    WaveFunctionFree(&packed);
    WaveFunctionFree(&z);
  }
  WaveFunctionFree(&y);
  FreeOperator(&E);
  FreeOperator(&F);
}

// Every packed form, from matrices laid out by hand at the forms' edges: bases of 1,024, 2^16 - 1
// and 2^16 elements (11, 16 and 17 bits of column), every row reaching the first and the last
// column beside its diagonal, a different diagonal value in every row, tables of exactly the most
// values the bits above the columns number (beside the diagonal's mark where it keeps its place)
// and one more, values of both signs; both places of the diagonal, and the wide form forced. The
// product, at 1 and all threads, real and complex functions, with an imaginary constant term, is
// bit for bit the sum of each row's terms in the form's order (the unpacked matrix's order; a
// diagonal first added first) and, with the diagonal in place, the unpacked matrix's product.
// A complex matrix (each value v as v (1 - i/2)) packs into the same forms, 4 or 6 bytes an entry
// instead of 20.
TEST(FixedBasisMatrix, PackedFormsGiveTheRowSumsOfTheirOrder) {
  using Form = FixedBasisForm;
  using Order = FixedBasisPackOrder;
  struct Case {
    uint32_t n, values;
    Order order;
    bool wide;
    Form form;
    unsigned bits;
  };
  const Case cases[] = {
      {1024, 8, Order::InPlace, false, Form::Narrow, 11},          // the diagonal among the values
      {1024, 8, Order::DiagonalFirst, false, Form::Narrow, 11},
      {1024, 8, Order::InPlace, true, Form::Wide, 0},
      {65535, 65535, Order::InPlace, false, Form::NarrowMarked, 16},  // the mark is 0xFFFF
      {65536, 32767, Order::InPlace, false, Form::NarrowMarked, 17},
      // Few values: each row's diagonal read from a copy of the table, at the largest such
      // table, one value more, and with a last block of 1023 rows (a row past the groups of four).
      {65536, 256, Order::InPlace, false, Form::NarrowMarked, 17},
      {65536, 257, Order::InPlace, false, Form::NarrowMarked, 17},
      {65535, 5, Order::InPlace, false, Form::NarrowMarked, 16},
      {65536, 32768, Order::InPlace, false, Form::WideMarked, 0},
      {65536, 32767, Order::InPlace, true, Form::WideMarked, 0},
      {65536, 32768, Order::DiagonalFirst, false, Form::NarrowFirst, 17},
      {65536, 32769, Order::DiagonalFirst, false, Form::WideFirst, 0},
      {65536, 32768, Order::DiagonalFirst, true, Form::WideFirst, 0},
  };
  OperatorType C = NewOperator(17, 0, 2);
  AddTerm(C, {}, Cplx(0.3, 0.7));
  SetQComplexOperator(&C);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto value = [](uint32_t k) { return (k % 2 == 0 ? 1.0 : -1.0) * (1.0 + 1e-3 * double(k)); };
  for (const bool complexMatrix : {false, true})
  for (const Case& L : cases) {
    // The copies of the table for each row serve real matrices only.
    if (complexMatrix && L.form == Form::NarrowMarked && L.values <= kFixedBasisRowTableValues + 1) continue;
    SCOPED_TRACE(std::to_string(L.n) + " elements, " + std::to_string(L.values) + " values, form " +
                 std::to_string(int(L.form)) + (complexMatrix ? ", complex matrix" : ""));
    FixedBasisMatrixType M;
    M.N = L.n;
    M.QComplex = complexMatrix ? 1 : 0;
    for (uint32_t first = 1; first <= L.n; first += 1024) {
      FixedBasisMatrixBlockType B;
      B.First = first;
      B.RowStart.push_back(0);
      for (uint32_t e = first; e < first + 1024 && e <= L.n; ++e) {
        if (e != 1) {
          B.Column.push_back(1);
          B.ValueRe.push_back(value((e - 1) % L.values));
        }
        B.Column.push_back(e);
        B.ValueRe.push_back(-0.25 * double(e));
        if (e != L.n) {
          B.Column.push_back(L.n);
          B.ValueRe.push_back(value((e + 7) % L.values));
        }
        B.RowStart.push_back(uint32_t(B.Column.size()));
      }
      M.NNonZero += B.Column.size();
      if (complexMatrix) {
        for (const double v : B.ValueRe) B.Value.push_back(Complex16{v, -0.5 * v});
        B.ValueRe.clear();
      }
      M.Blocks.push_back(std::move(B));
    }
    // The value of entry k of block B, as a complex number.
    const auto entry = [&](const FixedBasisMatrixBlockType& B, uint32_t k) {
      return complexMatrix ? Cplx(B.Value[k].re, B.Value[k].im) : Cplx(B.ValueRe[k], 0.0);
    };
    FixedBasisMatrixType P = M;
    ASSERT_EQ(PackFixedBasisMatrixValues(&P, L.order, L.wide), 0);
    ASSERT_TRUE(FixedBasisMatrixPacked(P));
    EXPECT_EQ(FixedBasisFormOf(P), L.form);
    EXPECT_EQ(P.ColumnBits, L.bits);
    EXPECT_EQ(P.NNonZero, M.NNonZero);
    const bool among = !FixedBasisFormMarked(L.form) && !FixedBasisFormFirst(L.form);
    EXPECT_EQ(complexMatrix ? P.ComplexTable.size() : P.Table.size(), size_t(among ? L.values + L.n : L.values));
    EXPECT_TRUE(complexMatrix ? P.Table.empty() : P.ComplexTable.empty());
    EXPECT_EQ(PackFixedBasisMatrixValues(&P, L.order), 1);  // packed already
    // The bytes: 4 a row, 4 an entry (2 more when wide), 8 a value, 8 a row for a diagonal apart.
    const uint64_t entries = FixedBasisFormFirst(L.form) ? M.NNonZero - L.n : M.NNonZero;
    const uint64_t valueBytes = complexMatrix ? 16 : 8;
    EXPECT_EQ(FixedBasisMatrixBytes(P), (uint64_t(L.n) + P.Blocks.size()) * 4 +
                                            entries * (L.bits == 0 ? 6 : 4) +
                                            (P.Table.size() + P.ComplexTable.size()) * valueBytes +
                                            (among ? 0 : uint64_t(L.n) * valueBytes));
    for (const bool complexKind : {false, true}) {
      if (complexMatrix && !complexKind) continue;  // a complex matrix takes complex functions
      SCOPED_TRACE(complexKind ? "complex functions" : "real functions");
      WaveFunctionType x = NewWave(17, 0, complexKind, 17);
      for (uint32_t m = 0; m < L.n; ++m) {
        std::string bits(17, '0');
        for (unsigned k = 0; k < 17; ++k)
          if ((m >> k) & 1) bits[k] = '1';
        AddDet(x, MakeDet(bits), Cplx(u(rng), complexKind ? u(rng) : 0.0));
      }
      ASSERT_EQ(x.N, L.n);
      // Each row's sum by hand in the form's order.
      std::vector<double> re(size_t(L.n) + 1, 0.0), im(size_t(L.n) + 1, 0.0);
      for (const FixedBasisMatrixBlockType& B : M.Blocks) {
        for (uint32_t r = 0; r + 1 < B.RowStart.size(); ++r) {
          const uint32_t e = B.First + r;
          double sr = 0.0, si = 0.0;
          const auto add = [&](Cplx v, uint32_t j) {
            const double a = WaveFunctionRe(x, j), b = complexKind ? WaveFunctionIm(x, j) : 0.0;
            if (complexMatrix) {
              sr += v.real() * a - v.imag() * b;
              si += v.real() * b + v.imag() * a;
            } else {
              sr += v.real() * a;
              if (complexKind) si += v.real() * b;
            }
          };
          for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1] && FixedBasisFormFirst(L.form); ++k)
            if (B.Column[k] == e) add(entry(B, k), e);
          for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k)
            if (!FixedBasisFormFirst(L.form) || B.Column[k] != e) add(entry(B, k), B.Column[k]);
          const double a = WaveFunctionRe(x, e), b = complexKind ? WaveFunctionIm(x, e) : 0.0;
          re[e] = complexKind ? sr + (0.3 * a - 0.7 * b) : sr + 0.3 * a;
          im[e] = si + (0.3 * b + 0.7 * a);
        }
      }
      for (int threads : {1, kDefaultThreads}) {
        omp_set_num_threads(threads);
        WaveFunctionType plain, packed;
        ASSERT_EQ(WaveFunctionInitCopyBasis(&plain, x), 0);
        ASSERT_EQ(WaveFunctionInitCopyBasis(&packed, x), 0);
        ASSERT_EQ(FixedBasisMatrixApply(M, C, x, &plain), 0);
        double dot = 0.0;
        ASSERT_EQ(FixedBasisMatrixApply(P, C, x, &packed, complexKind ? nullptr : &dot), 0);
        uint32_t wrong = 0;
        for (uint32_t e = 1; e <= L.n; ++e) {
          wrong += WaveFunctionRe(packed, e) != re[e];
          if (complexKind) wrong += WaveFunctionIm(packed, e) != im[e];
        }
        EXPECT_EQ(wrong, 0u) << threads << " threads";
        if (!FixedBasisFormFirst(L.form)) {
          double scale = 0.0;
          EXPECT_EQ(MaxDifference(plain, packed, &scale), 0.0) << threads << " threads";
          EXPECT_GT(scale, 0.0);
        }
        if (!complexKind) {
          double expected = 0.0;
          for (uint32_t e = 1; e <= L.n; ++e) expected += WaveFunctionRe(x, e) * re[e];
          EXPECT_NEAR(dot, expected, 1e-12 * (1.0 + std::fabs(expected)));
        } else {
          // <in|out> as the rows are made is for real functions only.
          EXPECT_EQ(FixedBasisMatrixApply(P, C, x, &packed, &dot), 1);
        }
        WaveFunctionFree(&plain);
        WaveFunctionFree(&packed);
      }
      omp_set_num_threads(kDefaultThreads);
      WaveFunctionFree(&x);
    }
  }
  FreeOperator(&C);
}

// The row kernel with the coefficients asked for ahead (as on functions larger than a cache) on
// rows of 0 to 9 entries beside the diagonal, in random columns, packed in each form: for every
// range of rows (groups of four and the rows after them, ranges shorter than one, two and three
// groups, starts off the groups), it asks once for each entry of the rows from the range's fifth
// on, in their order, and no other, and gives the sums of the kernel that asks for nothing.
TEST(FixedBasisMatrix, RowsAskForTheEntriesAheadOnce) {
  using Order = FixedBasisPackOrder;
  const uint32_t n = 3000;
  std::mt19937 rng(5);
  FixedBasisMatrixType M;
  M.N = n;
  for (uint32_t first = 1; first <= n; first += 1024) {
    FixedBasisMatrixBlockType B;
    B.First = first;
    B.RowStart.push_back(0);
    for (uint32_t e = first; e < first + 1024 && e <= n; ++e) {
      std::set<uint32_t> columns = {e};
      // Long rows now and then, so that a group's rows ahead outnumber four times its shortest.
      const uint32_t length = rng() % 7 == 0 ? 9 + rng() % 40 : rng() % 10;
      while (columns.size() < length + 1) columns.insert(1 + rng() % n);
      for (const uint32_t c : columns) {
        B.Column.push_back(c);
        B.ValueRe.push_back(c == e ? -0.25 * double(e) : 0.5 * double(1 + rng() % 5));
      }
      B.RowStart.push_back(uint32_t(B.Column.size()));
    }
    M.NNonZero += B.Column.size();
    M.Blocks.push_back(std::move(B));
  }
  std::vector<double> x(size_t(n) + 1);
  for (double& v : x) v = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
  const auto load = [&](uint32_t c) { return x[c]; };
  const auto start = [](uint32_t r) { return 0.125 * r; };
  struct Pack {
    Order order;
    bool wide;
  };
  for (const Pack pack : {Pack{Order::InPlace, false}, Pack{Order::DiagonalFirst, false}, Pack{Order::InPlace, true},
                          Pack{Order::DiagonalFirst, true}}) {
    FixedBasisMatrixType P = M;
    ASSERT_EQ(PackFixedBasisMatrixValues(&P, pack.order, pack.wide), 0);
    SCOPED_TRACE("form " + std::to_string(int(FixedBasisFormOf(P))));
    const uint32_t mask = FixedBasisMatrixNarrow(P) ? FixedBasisColumnMask(P) : ~uint32_t(0);
    for (const FixedBasisMatrixBlockType& B : P.Blocks) {
      const uint32_t rows = uint32_t(B.RowStart.size() - 1);
      const uint32_t ranges[][2] = {{0, rows}, {1, rows}, {0, 3}, {0, 4}, {2, 9}, {3, 14}, {5, 17}, {0, 11},
                                    {4, 16}, {6, 30}, {rows - 5, rows}, {7, 7}};
      for (const auto& range : ranges) {
        const uint32_t r0 = range[0], r1 = range[1];
        SCOPED_TRACE("rows " + std::to_string(r0) + " to " + std::to_string(r1));
        std::vector<double> plain(rows, -1.0), touched(rows, -1.0);
        std::vector<uint32_t> asked, expected;
        FixedBasisMatrixRows(P, B, r0, r1, load, start, [&](uint32_t r, double v) { plain[r] = v; });
        FixedBasisMatrixRows(P, B, r0, r1, load, start, [&](uint32_t r, double v) { touched[r] = v; },
                             [&](uint32_t c) { asked.push_back(c); });
        for (uint32_t k = B.RowStart[std::min(r0 + 4, r1)]; k < B.RowStart[r1]; ++k)
          expected.push_back(B.Column[k] & mask);
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(touched, plain);
        for (uint32_t r = 0; r < rows; ++r) EXPECT_EQ(plain[r] == -1.0, r < r0 || r >= r1) << r;
      }
    }
  }
}

// A real matrix built packed is the matrix built and then packed, array for array (each block's
// entries numbered into its own distinct values while it is made, then into the matrix's table),
// with the same open elements, at 1 and 3 threads: a Hubbard ring (few values) and a hopping that
// depends on the occupations of the other modes (a different value for most entries: its blocks
// keep their values until the matrix is packed). A complex matrix is built as before. The ring's
// budget counts the packed bytes: a budget below the unpacked matrix still takes it.
// A hopping between every pair of 14 modes whose value depends on the occupation of every other
// mode (Hermitian, real): a value of its own for most entries of its matrix.
OperatorType OccupationDependentHopping(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  OperatorType assisted = NewOperator(14, 0, 4);
  for (unsigned i = 0; i < 14; ++i)
    for (unsigned j = i + 1; j < 14; ++j) {
      const double t = u(rng);
      AddTerm(assisted, {An(j), Cr(i)}, t);
      AddTerm(assisted, {An(i), Cr(j)}, t);
      for (unsigned k = 0; k < 14; ++k) {
        if (k == i || k == j) continue;
        const double v = u(rng);
        AddTerm(assisted, {An(j), An(k), Cr(k), Cr(i)}, v);
        AddTerm(assisted, {An(i), An(k), Cr(k), Cr(j)}, v);
      }
      AddTerm(assisted, {An(j), Cr(j), An(i), Cr(i)}, u(rng));
    }
  SetQComplexOperator(&assisted);
  return assisted;
}

// M holds, array for array, what `reference` holds (built packed: no block keeps the numbers of
// its own distinct values).
void ExpectSameArrays(const FixedBasisMatrixType& M, const FixedBasisMatrixType& reference) {
  EXPECT_EQ(M.N, reference.N);
  EXPECT_EQ(M.QComplex, reference.QComplex);
  EXPECT_EQ(M.NNonZero, reference.NNonZero);
  EXPECT_EQ(M.Table, reference.Table);
  EXPECT_EQ(M.ColumnBits, reference.ColumnBits);
  EXPECT_EQ(M.DiagonalPlace, reference.DiagonalPlace);
  ASSERT_EQ(M.Blocks.size(), reference.Blocks.size());
  for (size_t b = 0; b < M.Blocks.size(); ++b) {
    const FixedBasisMatrixBlockType &B = M.Blocks[b], &R = reference.Blocks[b];
    EXPECT_EQ(B.First, R.First);
    EXPECT_EQ(B.RowStart, R.RowStart);
    EXPECT_EQ(B.Column, R.Column);
    EXPECT_EQ(B.Index, R.Index);
    EXPECT_EQ(B.ValueRe, R.ValueRe);
    EXPECT_EQ(B.Diagonal, R.Diagonal);
    EXPECT_TRUE(B.Distinct.empty());
    ASSERT_EQ(B.Value.size(), R.Value.size());
    for (size_t k = 0; k < B.Value.size(); ++k) {
      EXPECT_EQ(B.Value[k].re, R.Value[k].re);
      EXPECT_EQ(B.Value[k].im, R.Value[k].im);
    }
  }
}

TEST(FixedBasisMatrix, BuiltPackedIsTheBuiltMatrixPacked) {
  std::mt19937 rng(5);
  OperatorType ring = HubbardRing(7, 4.0, 0.0, 0.5);
  OperatorType assisted = OccupationDependentHopping(rng);
  WaveFunctionType basis = HalfFilledBasis(7, 3, 4, false, rng);
  for (const OperatorType* O : {&ring, &assisted}) {
    for (const bool complex : {false, true}) {
      SCOPED_TRACE(std::string(O == &ring ? "ring" : "occupation-dependent hopping") + (complex ? ", complex" : ""));
      FixedBasisMatrixType reference;
      std::vector<uint32_t> expectedOpen;
      int status = 1;
      ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(*O, basis, 1e9, &reference, &expectedOpen, &status, complex), 0);
      ASSERT_GT(reference.Blocks.size(), 1u);
      const double unpackedBytes = double(FixedBasisMatrixBytes(reference));
      if (!complex) {
        ASSERT_EQ(PackFixedBasisMatrixValues(&reference), 0);
      }
      if (O == &assisted && !complex) {
        EXPECT_GT(2 * reference.Table.size(), reference.NNonZero);
      }
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        omp_set_num_threads(threads);
        FixedBasisMatrixType M;
        std::vector<uint32_t> open;
        int openStatus = 1;
        ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(*O, basis, O == &ring && !complex ? 0.75 * unpackedBytes : 1e9, &M, &open,
                                                        &openStatus, complex, nullptr, nullptr, true),
                  0);
        EXPECT_EQ(openStatus, 0);
        EXPECT_EQ(open, expectedOpen);
        ExpectSameArrays(M, reference);
      }
      omp_set_num_threads(kDefaultThreads);
    }
  }
  WaveFunctionFree(&basis);
  FreeOperator(&ring);
  FreeOperator(&assisted);
}

// A hopping among the low eight modes whose value depends on the occupations of the high ten (a
// different factor for each of their 1,024 fillings), on three low electrons and any high filling,
// listed high filling by high filling (in *fillings): each block of rows holds few distinct values,
// the whole matrix more than any packed form numbers.
OperatorType FillingDependentHopping(std::mt19937& rng, WaveFunctionType* fillings) {
  std::uniform_real_distribution<double> u(0.5, 1.5);
  const unsigned low = 8, modes = low + 10;
  OperatorType H = NewOperator(modes, 0, 4);
  std::vector<double> weight(10);
  for (double& w : weight) w = u(rng);
  for (unsigned i = 0; i < low; ++i)
    for (unsigned j = 0; j < low; ++j) {
      if (i == j) continue;
      const double t = u(rng);
      AddTerm(H, {An(j), Cr(i)}, t);
      for (unsigned k = 0; k < 10; ++k) AddTerm(H, {An(j), An(low + k), Cr(low + k), Cr(i)}, t * weight[k]);
    }
  *fillings = NewWave(modes, 0, false, 12);
  WaveFunctionType& basis = *fillings;
  for (unsigned high = 0; high < 1024; ++high)
    for (unsigned l = 0; l < (1u << low); ++l) {
      if (__builtin_popcount(l) != 3) continue;
      std::string bits(modes, '0');
      for (unsigned k = 0; k < low; ++k)
        if ((l >> k) & 1) bits[k] = '1';
      for (unsigned k = 0; k < 10; ++k)
        if ((high >> k) & 1) bits[low + k] = '1';
      AddDet(basis, MakeDet(bits), Cplx(1.0, 0.0));
    }
  return H;
}

// Built packed, the blocks of that hopping are numbered, then go back to their values: that matrix
// is the unpacked build, array for array, and the budget counts its values too (a budget that the
// numbered blocks fit but the values pass builds nothing).
TEST(FixedBasisMatrix, BuiltPackedFallsBackToTheUnpackedMatrixWithinTheBudget) {
  std::mt19937 rng(11);
  WaveFunctionType basis;
  OperatorType H = FillingDependentHopping(rng, &basis);
  FixedBasisMatrixType reference;
  std::vector<uint32_t> expectedOpen;
  int status = 1;
  ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H, basis, 1e9, &reference, &expectedOpen, &status), 0);
  const double unpackedBytes = double(FixedBasisMatrixBytes(reference));
  {
    FixedBasisMatrixType copy = reference;
    ASSERT_NE(PackFixedBasisMatrixValues(&copy), 0);
  }
  {
    omp_set_num_threads(3);
    FixedBasisMatrixType M;
    std::vector<uint32_t> open;
    int openStatus = 1;
    EXPECT_EQ(BuildFixedBasisMatrixWithOpenElements(H, basis, 0.75 * unpackedBytes, &M, &open, &openStatus, false,
                                                    nullptr, nullptr, true),
              1);
    EXPECT_TRUE(M.Blocks.empty());
    ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H, basis, unpackedBytes, &M, &open, &openStatus, false, nullptr,
                                                    nullptr, true),
              0);
    EXPECT_EQ(open, expectedOpen);
    EXPECT_FALSE(FixedBasisMatrixPacked(M));
    EXPECT_EQ(M.NNonZero, reference.NNonZero);
    ASSERT_EQ(M.Blocks.size(), reference.Blocks.size());
    for (size_t b = 0; b < M.Blocks.size(); ++b) {
      const FixedBasisMatrixBlockType &B = M.Blocks[b], &R = reference.Blocks[b];
      EXPECT_EQ(B.First, R.First);
      EXPECT_EQ(B.RowStart, R.RowStart);
      EXPECT_EQ(B.Column, R.Column);
      EXPECT_EQ(B.ValueRe, R.ValueRe);
      EXPECT_TRUE(B.Index.empty());
      EXPECT_TRUE(B.Distinct.empty());
    }
  }
  omp_set_num_threads(kDefaultThreads);
  WaveFunctionFree(&basis);
  FreeOperator(&H);
}

// The weighted fillings' matrix built packed: its diagonal stands apart (eight bytes a row that the
// numbered blocks did not hold). The budget bounds the matrix that comes out:
// it is built within a budget of its own bytes, and a budget below them builds nothing.
// One electron hopping between modes 0 and 1 beside any filling of 16 high modes, whose number
// operators (but mode 2's) weigh 1 + sqrt(k) 2^(k-3): the diagonal takes more values than the
// column words hold beside the columns, each block a few of them, and one off-diagonal value.
OperatorType WeightedFillings(WaveFunctionType* fillings) {
  const unsigned high = 16, modes = 2 + high;
  OperatorType H = NewOperator(modes, 0, 2);
  AddTerm(H, {An(1), Cr(0)}, 0.5);
  AddTerm(H, {An(0), Cr(1)}, 0.5);
  // Mode 2 left out: two fillings of the high modes share each diagonal value.
  for (unsigned k = 3; k < modes; ++k) AddTerm(H, {An(k), Cr(k)}, 1.0 + std::sqrt(double(k)) * double(1u << (k - 3)));
  *fillings = NewWave(modes, 0, false, 12);
  WaveFunctionType& basis = *fillings;
  for (unsigned h = 0; h < (1u << high); ++h)
    for (unsigned l = 0; l < 2; ++l) {
      std::string bits(modes, '0');
      bits[l] = '1';
      for (unsigned k = 0; k < high; ++k)
        if ((h >> k) & 1) bits[2 + k] = '1';
      AddDet(basis, MakeDet(bits), Cplx(1.0, 0.0));
    }
  return H;
}

TEST(FixedBasisMatrix, BuiltPackedMatrixWithItsDiagonalApartFitsTheBudget) {
  WaveFunctionType basis;
  OperatorType H = WeightedFillings(&basis);
  FixedBasisMatrixType reference;
  std::vector<uint32_t> open;
  int status = 1;
  ASSERT_EQ(BuildFixedBasisMatrixWithOpenElements(H, basis, 1e9, &reference, &open, &status), 0);
  ASSERT_EQ(PackFixedBasisMatrixValues(&reference), 0);
  ASSERT_EQ(reference.DiagonalPlace, FixedBasisDiagonal::Marked);
  const double bytes = double(FixedBasisMatrixBytes(reference));
  for (const double share : {0.93, 0.97, 1.0}) {
    SCOPED_TRACE(share);
    FixedBasisMatrixType M;
    const int built = BuildFixedBasisMatrixWithOpenElements(H, basis, share * bytes, &M, &open, &status, false,
                                                            nullptr, nullptr, true);
    if (share < 1.0) {
      EXPECT_EQ(built, 1);
      EXPECT_TRUE(M.Blocks.empty());
    } else {
      ASSERT_EQ(built, 0);
      EXPECT_EQ(double(FixedBasisMatrixBytes(M)), bytes);
      EXPECT_EQ(M.Table, reference.Table);
      ASSERT_EQ(M.Blocks.size(), reference.Blocks.size());
      for (size_t b = 0; b < M.Blocks.size(); ++b) {
        EXPECT_EQ(M.Blocks[b].Column, reference.Blocks[b].Column);
        EXPECT_EQ(M.Blocks[b].Diagonal, reference.Blocks[b].Diagonal);
      }
    }
  }
  WaveFunctionFree(&basis);
  FreeOperator(&H);
}

// The eigen-solver's matrix built packed in the sorted numbering (its columns computed from the
// rank of a whole space, or looked up) is the build in that numbering packed with its diagonal
// first, array for array: a ring's few values (every value numbered above the columns), a shell
// with a bath, the occupation-dependent hopping (blocks that keep their doubles while built), the
// weighted fillings (a diagonal of too many values, summed first), and the filling-dependent
// hopping that no packed form numbers (the unpacked build itself). The budget counts what is built: below the unpacked matrix
// the lean ones are built, below their own bytes nothing is.
TEST(FixedBasisMatrix, BuiltPackedInOrderIsTheOrderedBuildPackedDiagonalFirst) {
  struct PackCase {
    const char* name;
    std::function<OperatorType(std::mt19937&, WaveFunctionType*)> model;
    bool packs;
    double leanBudget;  // of the unpacked matrix's bytes (0: none tried)
  };
  const PackCase cases[] = {
      {"Hubbard ring of 7 sites",
       [](std::mt19937& rng, WaveFunctionType* x) {
         *x = HalfFilledBasis(7, 3, 4, false, rng);
         return HubbardRing(7, 4.0, 0.0, 0.5);
       },
       true, 0.75},
      {"shell of 10 modes with a bath of 4",
       [](std::mt19937& rng, WaveFunctionType* x) {
         OperatorType H = ShellWithBathOperator(rng, 10, 4, false);
         *x = EveryDeterminant(14, [](const std::string& b) { return ElectronsOf(b, 0, 14) == 6; }, false, rng);
         return H;
       },
       true, 0.75},
      {"occupation-dependent hopping",
       [](std::mt19937& rng, WaveFunctionType* x) {
         OperatorType H = OccupationDependentHopping(rng);
         *x = HalfFilledBasis(7, 3, 4, false, rng);
         return H;
       },
       true, 0.0},
      {"weighted fillings", [](std::mt19937&, WaveFunctionType* x) { return WeightedFillings(x); }, true, 0.0},
      {"filling-dependent hopping", FillingDependentHopping, false, 0.0},
  };
  std::mt19937 rng(17);
  bool computed = false, looked = false;
  std::set<FixedBasisDiagonal> places;
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFunctionType x;
    OperatorType H = c.model(rng, &x);
    FixedBasisOrderType order;
    ASSERT_EQ(FixedBasisSortedOrder(H, x, &order), 0);
    (order.Rank.N != 0 ? computed : looked) = true;
    FixedBasisMatrixType reference;
    ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, false, 1e9, order, &reference), 0);
    ASSERT_GT(reference.Blocks.size(), 1u);
    const double unpackedBytes = double(FixedBasisMatrixBytes(reference));
    ASSERT_EQ(PackFixedBasisMatrixValues(&reference, FixedBasisPackOrder::DiagonalFirst), c.packs ? 0 : 1);
    EXPECT_EQ(FixedBasisMatrixUnpackedBytes(reference), unpackedBytes);
    const double bytes = double(FixedBasisMatrixBytes(reference));
    if (c.packs) places.insert(reference.DiagonalPlace);
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      omp_set_num_threads(threads);
      for (const double budget : {1e9, c.leanBudget * unpackedBytes}) {
        if (budget == 0.0) continue;
        FixedBasisMatrixType M;
        ASSERT_EQ(BuildFixedBasisMatrixInOrder(H, x, false, budget, order, &M, true), 0) << budget;
        EXPECT_LE(double(FixedBasisMatrixBytes(M)), budget);
        EXPECT_EQ(M.QComplex, 0u);
        ExpectSameArrays(M, reference);
      }
      FixedBasisMatrixType M;
      EXPECT_EQ(BuildFixedBasisMatrixInOrder(H, x, false, 0.97 * bytes, order, &M, true), 1);
      EXPECT_TRUE(M.Blocks.empty());
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
  EXPECT_TRUE(computed);
  EXPECT_TRUE(looked);
  EXPECT_EQ(places, (std::set<FixedBasisDiagonal>{FixedBasisDiagonal::Among, FixedBasisDiagonal::First}));
}

// The packed products at the row kernel's edges, in every form, against the unpacked matrix: a
// last block of one row, rows without any entry (not even the diagonal), rows of the diagonal
// alone, groups of four whose shortest row is empty, long rows beside short ones. Exact where the
// form keeps the row's order; with the diagonal summed first, within the rounding of one term
// moved (the row's entries times the machine epsilon times the sum of their sizes). Each form's
// product the same bits at 1, 2 and 3 threads.
TEST(FixedBasisMatrix, PackedFormsAtTheRowKernelsEdges) {
  using Form = FixedBasisForm;
  using Order = FixedBasisPackOrder;
  // 64 blocks of 1024 rows and one of one row; 17 column bits leave 15 for the values, fewer than
  // the distinct diagonal of `distinctDiagonal`, which therefore stands apart.
  const uint32_t n = 65537;
  struct Case {
    bool distinctDiagonal;
    uint32_t offValues;
    Order order;
    bool wide;
    Form form;
  };
  const Case cases[] = {
      {false, 6, Order::InPlace, false, Form::Narrow},
      {false, 6, Order::InPlace, true, Form::Wide},
      {true, 6, Order::InPlace, false, Form::NarrowMarked},    // each row's copy of the table
      {true, 300, Order::InPlace, false, Form::NarrowMarked},  // the mark tested entry by entry
      // Wide: the values beside the diagonal's more than 16 bits number.
      {true, 10000, Order::InPlace, true, Form::WideMarked},
      {true, 6, Order::DiagonalFirst, false, Form::NarrowFirst},
      {true, 10000, Order::DiagonalFirst, true, Form::WideFirst},
  };
  OperatorType C = NewOperator(17, 0, 2);
  AddTerm(C, {}, Cplx(0.375, 0.0));
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  WaveFunctionType x = NewWave(17, 0, false, 17);
  for (uint32_t m = 0; m < n; ++m) {
    std::string bits(17, '0');
    for (unsigned k = 0; k < 17; ++k)
      if ((m >> k) & 1) bits[k] = '1';
    AddDet(x, MakeDet(bits), Cplx(u(rng), 0.0));
  }
  ASSERT_EQ(x.N, n);
  for (const Case& L : cases) {
    SCOPED_TRACE("form " + std::to_string(int(L.form)) + ", " + std::to_string(L.offValues) + " values");
    std::mt19937 shape(31);
    FixedBasisMatrixType M;
    M.N = n;
    for (uint32_t first = 1; first <= n; first += 1024) {
      FixedBasisMatrixBlockType B;
      B.First = first;
      B.RowStart.push_back(0);
      for (uint32_t e = first; e < first + 1024 && e <= n; ++e) {
        // Empty rows, the diagonal alone, and rows of up to 5 or (now and then) 40 more entries.
        const bool empty = e % 7 == 3 || (e >= 4097 && e < 4101);
        const uint32_t more = empty || e % 5 == 1 ? 0 : (shape() % 9 == 0 ? 20 + shape() % 21 : shape() % 6);
        std::set<uint32_t> columns;
        if (!empty) columns.insert(e);
        while (columns.size() < more + (empty ? 0 : 1)) columns.insert(1 + shape() % n);
        for (const uint32_t c : columns) {
          B.Column.push_back(c);
          const double off = (1.0 + double(shape() % L.offValues)) * (shape() % 2 == 0 ? 0.125 : -0.0625);
          B.ValueRe.push_back(c != e ? off : L.distinctDiagonal ? -0.25 * double(e) : 0.5 * double(e % 3));
        }
        B.RowStart.push_back(uint32_t(B.Column.size()));
      }
      M.NNonZero += B.Column.size();
      M.Blocks.push_back(std::move(B));
    }
    ASSERT_EQ(M.Blocks.back().RowStart.size(), 2u);
    FixedBasisMatrixType P = M;
    ASSERT_EQ(PackFixedBasisMatrixValues(&P, L.order, L.wide), 0);
    ASSERT_EQ(FixedBasisFormOf(P), L.form);
    if (L.form == Form::NarrowMarked) {
      EXPECT_EQ(P.Table.size() <= kFixedBasisRowTableValues, L.offValues <= kFixedBasisRowTableValues);
    }
    // Each row's scale: its entries' count and the sum of their sizes.
    std::vector<double> absSum(size_t(n) + 1, 0.0), terms(size_t(n) + 1, 1.0);
    for (const FixedBasisMatrixBlockType& B : M.Blocks)
      for (uint32_t r = 0; r + 1 < B.RowStart.size(); ++r) {
        const uint32_t e = B.First + r;
        absSum[e] = std::fabs(0.375 * WaveFunctionRe(x, e));
        for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k)
          absSum[e] += std::fabs(B.ValueRe[k] * WaveFunctionRe(x, B.Column[k]));
        terms[e] += double(B.RowStart[r + 1] - B.RowStart[r]);
      }
    std::vector<double> first;
    for (const int threads : {1, 2, 3}) {
      omp_set_num_threads(threads);
      WaveFunctionType plain, packed;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&plain, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&packed, x), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, C, x, &plain), 0);
      ASSERT_EQ(FixedBasisMatrixApply(P, C, x, &packed), 0);
      uint32_t wrong = 0;
      std::vector<double> mine(size_t(n) + 1);
      for (uint32_t e = 1; e <= n; ++e) {
        const double a = WaveFunctionRe(plain, e), b = WaveFunctionRe(packed, e);
        mine[e] = b;
        if (FixedBasisFormFirst(L.form)) {
          wrong += std::fabs(a - b) > terms[e] * 2.3e-16 * absSum[e];
        } else {
          wrong += a != b;
        }
      }
      EXPECT_EQ(wrong, 0u) << threads << " threads";
      if (first.empty()) {
        first = mine;
      } else {
        EXPECT_TRUE(mine == first) << threads << " threads give other bits than one";
      }
      WaveFunctionFree(&plain);
      WaveFunctionFree(&packed);
    }
    omp_set_num_threads(kDefaultThreads);
  }
  WaveFunctionFree(&x);
  FreeOperator(&C);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The slots an operator reaches when the team's threads other than the first cannot allocate: the
// same marks as with memory to spare, where a thread that failed inside the team would end the
// program after the others had marked their part.
TEST(FixedBasisReachedSlots, SameWhenTheTeamsThreadsCannotAllocate) {
  std::mt19937 rng(9);
  OperatorType H = HubbardRingOperator(8, 4.0, 0.0, 0.0);
  WaveFunctionType basis =
      EveryDeterminant(16, [](const std::string& b) { return ElectronsOf(b, 0, 16) == 8; }, false, rng);
  FixedBasisOrderType order;
  ASSERT_EQ(FixedBasisSortedOrder(basis, &order), 0);
  std::vector<uint32_t> from;
  for (uint32_t s = 1; s <= basis.N; s += 3) from.push_back(s);
  using Marks = std::vector<uint8_t, FixedBasisUninitializedAllocator<uint8_t>>;
  Marks fed(size_t(basis.N) + 1, 0), starved(size_t(basis.N) + 1, 0);
  omp_set_num_threads(4);
  const auto starve = [](long left) {
#pragma omp parallel num_threads(4)
    {
      if (omp_get_thread_num() != 0) korvan_test::gAllocationsLeft = left;
    }
  };
  ASSERT_EQ(FixedBasisReachedSlots(H, basis, order, from, &fed), 0);
  starve(0);
  const int status = FixedBasisReachedSlots(H, basis, order, from, &starved);
  starve(-1);
  omp_set_num_threads(kDefaultThreads);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::equal(fed.begin(), fed.end(), starved.begin()));
  EXPECT_GT(std::count(fed.begin(), fed.end(), uint8_t(1)), 0);
  WaveFunctionFree(&basis);
  FreeOperator(&H);
}

// Rows of the matrix and the open elements of a basis, made by a team whose threads other than the
// first run out of memory at each of their first allocations in turn: either the same result as
// with memory to spare or a refusal (1, the output emptied), never a hang or the end of the
// program (a thread that failed before the team's loop left the others at its barrier; one that
// failed inside the critical section kept its lock).
TEST(FixedBasisMatrixRowsInOrder, ATeamShortOfMemoryRefusesOrGivesTheSameRows) {
  std::mt19937 rng(9);
  OperatorType H = HubbardRingOperator(8, 4.0, 0.0, 0.0);
  WaveFunctionType basis =
      EveryDeterminant(16, [](const std::string& b) { return ElectronsOf(b, 0, 16) == 8; }, false, rng);
  FixedBasisOrderType order;
  ASSERT_EQ(FixedBasisSortedOrder(basis, &order), 0);
  // The basis less every fifth determinant: most elements have a way out.
  WaveFunctionType part = EveryDeterminant(
      16, [](const std::string& b) { return ElectronsOf(b, 0, 16) == 8 && b[3] != b[11]; }, false, rng);
  std::vector<uint32_t> slots;
  for (uint32_t s = 1; s <= basis.N; s += 2) slots.push_back(s);
  omp_set_num_threads(4);
  std::vector<std::vector<std::pair<uint32_t, double>>> fed;
  ASSERT_EQ(FixedBasisMatrixRowsInOrder(H, basis, order, slots, &fed), 0);
  std::vector<uint32_t> fedOpen;
  ASSERT_EQ(FixedBasisOpenElements(H, part, &fedOpen), 0);
  ASSERT_GT(fedOpen.size(), 100u);
  int refused = 0;
  for (long left = 0; left <= 24; ++left) {
    SCOPED_TRACE(testing::Message() << left << " allocations left");
    std::vector<std::vector<std::pair<uint32_t, double>>> rows;
    std::vector<uint32_t> open;
    korvan_test::SetTeamAllocations(4, left);
    const int rowStatus = FixedBasisMatrixRowsInOrder(H, basis, order, slots, &rows);
    const int openStatus = FixedBasisOpenElements(H, part, &open);
    korvan_test::SetTeamAllocations(4, -1);
    if (rowStatus == 0) EXPECT_EQ(rows, fed);
    else EXPECT_TRUE(rows.empty());
    if (openStatus == 0) EXPECT_EQ(open, fedOpen);
    else EXPECT_TRUE(open.empty());
    refused += (rowStatus != 0) + (openStatus != 0);
  }
  omp_set_num_threads(kDefaultThreads);
  EXPECT_GT(refused, 0);
  WaveFunctionFree(&part);
  WaveFunctionFree(&basis);
  FreeOperator(&H);
}
#endif

}  // namespace
