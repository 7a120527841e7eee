// The flat index of a basis's determinants used by the matrix builders: every element is found
// with its value, determinants outside the basis are not, at every thread count and for
// determinants of one to eight bytes; longer determinants are not indexed. And the matrix built
// through it (short determinants) or through the basis's own table (long ones) is the term-wise
// product.
#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/matrices/determinant_lookup.h"
#include "manybody/matrices/fixed_basis_matrix.h"

namespace {

using namespace apply_test;
using korvan::apply::BasisView;
using korvan::apply::DeterminantLookup;

// count distinct random determinants of nf modes (the empty one among them) and, apart, count
// distinct ones that are not in the basis.
void RandomBasis(std::mt19937& rng, unsigned nf, unsigned count, WaveFunctionType* psi, std::vector<Det>* absent) {
  *psi = NewWave(nf, 0, false, 6);
  std::bernoulli_distribution bit(0.5);
  std::set<std::string> used;
  used.insert(std::string(nf, '0'));
  AddDet(*psi, MakeDet(std::string(nf, '0')), Cplx(1.0, 0.0));
  while (used.size() < 2 * size_t(count)) {
    std::string bits;
    for (unsigned k = 0; k < nf; ++k) bits += bit(rng) ? '1' : '0';
    if (!used.insert(bits).second) continue;
    if (used.size() % 2 == 0) AddDet(*psi, MakeDet(bits), Cplx(1.0, 0.0));
    else absent->push_back(MakeDet(bits));
  }
}

TEST(DeterminantLookup, FindsEveryElementAndNothingElse) {
  std::mt19937 rng(5);
  // Modes 5 (one byte), 20, 64 (eight bytes, every bit of the key used).
  for (unsigned nf : {5u, 20u, 64u}) {
    SCOPED_TRACE(nf);
    WaveFunctionType psi;
    std::vector<Det> absent;
    RandomBasis(rng, nf, nf == 5 ? 16 : 20000, &psi, &absent);
    const BasisView basis(psi);
    for (int threads : {1, 3, kDefaultThreads}) {
      omp_set_num_threads(threads);
      // Values in another numbering: element e stored as N + 1 - e.
      const DeterminantLookup lookup(basis, [&](uint32_t e) { return psi.N + 1 - e; });
      ASSERT_TRUE(lookup.Usable());
      for (uint32_t e = 1; e <= psi.N; ++e) ASSERT_EQ(lookup.Find(WaveFunctionDet(psi, e)), psi.N + 1 - e);
      for (const Det& d : absent) ASSERT_EQ(lookup.Find(d.data()), 0u);
    }
    omp_set_num_threads(kDefaultThreads);
    WaveFunctionFree(&psi);
  }
  // Nine bytes: not indexed; an empty basis neither.
  WaveFunctionType longer = NewWave(70, 0, false, 6), empty = NewWave(10, 0, false, 6);
  AddDet(longer, MakeDet(std::string(70, '1')), Cplx(1.0, 0.0));
  EXPECT_FALSE(DeterminantLookup(BasisView(longer), [](uint32_t e) { return e; }).Usable());
  EXPECT_FALSE(DeterminantLookup(BasisView(empty), [](uint32_t e) { return e; }).Usable());
  WaveFunctionFree(&longer);
  WaveFunctionFree(&empty);
}

// A hopping ring over nf modes with a density-density term, on the determinants with two
// electrons: 8 bytes at 64 modes (the index), 9 bytes at 66 modes (the basis's own table).
TEST(DeterminantLookup, MatrixOnShortAndLongDeterminants) {
  for (unsigned nf : {64u, 66u}) {
    SCOPED_TRACE(nf);
    OperatorType H = NewOperator(nf, 0, 4);
    for (unsigned i = 0; i < nf; ++i) {
      const unsigned j = (i + 1) % nf;
      AddTerm(H, {An(j), Cr(i)}, Cplx(-1.0, 0.0));
      AddTerm(H, {An(i), Cr(j)}, Cplx(-1.0, 0.0));
      AddTerm(H, {An(j), Cr(j), An(i), Cr(i)}, Cplx(0.5 + 0.01 * i, 0.0));
    }
    SetQComplexOperator(&H);
    WaveFunctionType x = NewWave(nf, 0, false, 10);
    for (unsigned a = 0; a < nf; ++a)
      for (unsigned b = a + 1; b < nf; ++b) {
        std::string bits(nf, '0');
        bits[a] = bits[b] = '1';
        AddDet(x, MakeDet(bits), Cplx(std::sin(1.0 + a + 0.3 * b), 0.0));
      }
    FixedBasisOrderType order;
    ASSERT_EQ(FixedBasisSortedOrder(x, &order), 0);
    for (bool sorted : {false, true}) {
      FixedBasisMatrixType M;
      ASSERT_EQ(sorted ? BuildFixedBasisMatrixInOrder(H, x, false, 1e9, order, &M)
                       : BuildFixedBasisMatrix(H, x, false, 1e9, &M),
                0);
      // Each row: the density diagonal of adjacent pairs and at most two hops per electron.
      EXPECT_LE(M.NNonZero, 5u * x.N);
      WaveFunctionType in, termwise, sparse;
      ASSERT_EQ(WaveFunctionInitCopyBasis(&in, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, x), 0);
      ASSERT_EQ(WaveFunctionInitCopyBasis(&sparse, x), 0);
      for (uint32_t e = 1; e <= x.N; ++e) WaveFunctionRe(in, e) = WaveFunctionRe(x, e);
      std::vector<double> scratch;
      if (sorted) {
        ASSERT_EQ(FixedBasisReorder(&in, order, true, scratch), 0);
      }
      ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H, &x, &termwise), 0);
      ASSERT_EQ(FixedBasisMatrixApply(M, H, in, &sparse), 0);
      if (sorted) {
        ASSERT_EQ(FixedBasisReorder(&sparse, order, false, scratch), 0);
      }
      for (uint32_t e = 1; e <= x.N; ++e)
        ASSERT_NEAR(WaveFunctionRe(sparse, e), WaveFunctionRe(termwise, e), 1e-13) << e;
      WaveFunctionFree(&in);
      WaveFunctionFree(&termwise);
      WaveFunctionFree(&sparse);
    }
    WaveFunctionFree(&x);
    FreeOperator(&H);
  }
}

}  // namespace
