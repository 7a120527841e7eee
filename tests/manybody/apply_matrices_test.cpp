// Operator matrices on determinant bases: products of operators against products of matrices,
// the spectrum of L^2 on two p electrons, the Hubbard dimer, the sparse transpose and the
// coefficient vector.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "../host/allocation_failures.h"
#include "apply_test_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/operator_matrix.h"

using namespace apply_test;

namespace {

// Every determinant of nf fermion modes (optionally only those with `particles` electrons).
WaveFunctionType CompleteBasis(unsigned nf, int particles = -1) {
  // Bit k of m becomes character k of the string, so with nf = 4 the count m = 3 gives "1100",
  // modes 0 and 1 filled. The default of -1 particles switches the popcount filter off and leaves
  // all 2^nf patterns.
  WaveFunctionType psi = NewWave(nf, 0, false, 8);
  for (unsigned m = 0; m < (1u << nf); ++m) {
    if (particles >= 0 && __builtin_popcount(m) != particles) continue;
    std::string bits;
    for (unsigned k = 0; k < nf; ++k) bits += char('0' + ((m >> k) & 1));
    AddDet(psi, MakeDet(bits), 1.0);
  }
  return psi;
}

// Reads one element whichever kind the matrix has: a complex one through C(r, c), a real one from
// row-major data with rows of Nj, where the imaginary part is zero.
Cplx Element(const CompactMatrixType& M, unsigned r, unsigned c) {
  if (M.QComplex) return {M.C(r, c).re, M.C(r, c).im};
  return {M.data[size_t(r) * M.Nj + c], 0.0};
}

// Checks that <r|P|col> equals the sum over k of <r|A|k><k|B|col>. This needs the complete basis:
// dropping an intermediate determinant k would lose part of the sum although P itself is correct.
TEST(OperatorToDeterminantMatrix, ProductOfOperatorsIsProductOfMatrices) {
  const unsigned nf = 5;
  WaveFunctionType basis = CompleteBasis(nf);  // complete: no product term leaves the space
  struct Case {
    bool complexA, complexB;
    char opA;
  };
  // 'N' multiplies A as it stands and 'D' its adjoint. The real and complex choices reach the
  // kernels for mixed kinds as well as for equal ones.
  for (const Case& c : {Case{false, false, 'N'}, Case{true, false, 'N'}, Case{true, true, 'N'},
                        Case{false, false, 'D'}, Case{true, true, 'D'}, Case{false, true, 'D'}}) {
    SCOPED_TRACE(std::string(1, c.opA) + (c.complexA ? " A complex" : " A real") + (c.complexB ? " B complex" : ""));
    // The six cases get the distinct seeds 0, 2, 3, 7, 10 and 8, so each runs on its own
    // operators.
    std::mt19937 rng(c.complexA * 2 + c.complexB + 7 * (c.opA == 'D'));
    // Complex values go into the length-2 terms of A but into the length-4 terms of B, so a
    // complex operator still holds a real block beside the complex one.
    OperatorType A = RandomOperator(rng, nf, c.complexA, false, 8, 3);
    OperatorType B = RandomOperator(rng, nf, false, c.complexB, 6, 4);
    OperatorType P;
    InitOperatorForMult(&P, 2, &A, &B);
    ASSERT_EQ(OperatorMultiply2NormalOrder(&P, A, B, c.opA, 'N', QDetNotOrderedFcFaBcBa), 0);
    CompactMatrixType MA, MB, MP;
    ASSERT_EQ(OperatorToDeterminantMatrix(&A, &basis, &MA), 0);
    ASSERT_EQ(OperatorToDeterminantMatrix(&B, &basis, &MB), 0);
    ASSERT_EQ(OperatorToDeterminantMatrix(&P, &basis, &MP), 0);
    const unsigned n = basis.N;
    double worst = 0.0;
    for (unsigned r = 0; r < n; ++r)
      for (unsigned col = 0; col < n; ++col) {
        // For 'D' the left factor is the conjugate of MA with its indices exchanged, which is the
        // matrix of the adjoint, so MA never has to be built a second time.
        Cplx s = 0.0;
        for (unsigned k = 0; k < n; ++k)
          s += (c.opA == 'D' ? std::conj(Element(MA, k, r)) : Element(MA, r, k)) * Element(MB, k, col);
        worst = std::max(worst, std::abs(s - Element(MP, r, col)));
      }
    EXPECT_LT(worst, 1e-12);
    FreeOperator(&A);
    FreeOperator(&B);
    FreeOperator(&P);
  }
  WaveFunctionFree(&basis);
}

// Two electrons in a p shell: modes 2(m+1)+s for m = -1, 0, 1 and spin s.
TEST(OperatorToDeterminantMatrix, LSquaredOfTwoPElectrons) {
  // Builds L^2 = Lz^2 + (L+L- + L-L+)/2 from one-electron operators. The products bring in the
  // two-electron terms, so the spectrum tests multiplication and addition along with the matrix.
  const unsigned nf = 6;
  auto mode = [](int m, int s) { return unsigned(2 * (m + 1) + s); };
  OperatorType Lz = NewOperator(nf, 0, 2), Lp = NewOperator(nf, 0, 2), Lm = NewOperator(nf, 0, 2);
  for (int s = 0; s < 2; ++s)
    for (int m = -1; m <= 1; ++m) {
      // The annihilator stands first in the list and acts first, so this term is m times the
      // number operator; m = 0 would only add a zero.
      if (m != 0) AddTerm(Lz, {An(mode(m, s)), Cr(mode(m, s))}, double(m));
      // The factor is sqrt(l(l+1) - m(m+1)) with l = 1, which is sqrt(2) for both m = -1 and m =
      // 0. The top state m = 1 is left out because no mode lies above it.
      if (m < 1) AddTerm(Lp, {An(mode(m, s)), Cr(mode(m + 1, s))}, std::sqrt(2.0 - m * (m + 1)));
      if (m > -1) AddTerm(Lm, {An(mode(m, s)), Cr(mode(m - 1, s))}, std::sqrt(2.0 - m * (m - 1)));
    }
  OperatorType zz, pm, mp;
  InitOperatorForMult(&zz, 2, &Lz, &Lz);
  InitOperatorForMult(&pm, 2, &Lp, &Lm);
  InitOperatorForMult(&mp, 2, &Lm, &Lp);
  OperatorMultiply2NormalOrder(&zz, Lz, Lz, 'N', 'N', QDetNotOrderedFcFaBcBa);
  OperatorMultiply2NormalOrder(&pm, Lp, Lm, 'N', 'N', QDetNotOrderedFcFaBcBa);
  OperatorMultiply2NormalOrder(&mp, Lm, Lp, 'N', 'N', QDetNotOrderedFcFaBcBa);
  OperatorAdd(&zz, pm, 0.5, 0.0);
  OperatorAdd(&zz, mp, 0.5, 0.0);
  WaveFunctionType basis = CompleteBasis(nf, 2);
  // Two electrons on six modes give 6 * 5 / 2 = 15 determinants.
  ASSERT_EQ(basis.N, 15u);
  CompactMatrixType M, V;
  ASSERT_EQ(OperatorToDeterminantMatrix(&zz, &basis, &M), 0);
  std::vector<double> w(basis.N);
  ASSERT_EQ(CompactMatrixEigensystem(&M, &V, w.data()), 0);
  // L(L+1) in ascending order: one state with L = 0, nine with L = 1 (three orbital times three
  // spin states) and five with L = 2, together 15.
  for (unsigned i = 0; i < 15; ++i) EXPECT_NEAR(w[i], i < 1 ? 0.0 : (i < 10 ? 2.0 : 6.0), 1e-12) << i;
  // The sparse form of the symmetric operator holds the same numbers.
  LinAlg::CSRMatrix<double> A;
  ASSERT_EQ(OperatorToSparseMatrix(&zz, &basis, A), 0);
  ASSERT_EQ(A.Rows(), 15u);
  // M is read again here, after the eigensolver, so that call has to leave its elements intact.
  // Column and row are exchanged in the lookup, which a symmetric operator cannot reveal; the
  // transpose test below uses one that is not symmetric.
  for (unsigned r = 0; r < 15; ++r)
    for (unsigned k = A.rowStart[r]; k < A.rowStart[r + 1]; ++k)
      EXPECT_NEAR(A.values[k], M.data[size_t(A.colIndex[k]) * 15 + r], 1e-14);
  for (OperatorType* O : {&Lz, &Lp, &Lm, &zz, &pm, &mp}) FreeOperator(O);
  WaveFunctionFree(&basis);
}

// Every term of H pairs annihilators with as many creators, so the six two-electron determinants
// form a closed space and the lowest eigenvalue is the exact one.
TEST(OperatorToDeterminantMatrix, HubbardDimerGroundState) {
  const double t = 1.0, U = 4.0;
  // modes: site i spin s -> 2i + s
  OperatorType H = NewOperator(4, 0, 4);
  for (unsigned s = 0; s < 2; ++s) {
    AddTerm(H, {An(s), Cr(2 + s)}, -t);
    AddTerm(H, {An(2 + s), Cr(s)}, -t);
  }
  for (unsigned i = 0; i < 2; ++i) AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * i)}, U);
  WaveFunctionType basis = CompleteBasis(4, 2);
  CompactMatrixType M, V;
  ASSERT_EQ(OperatorToDeterminantMatrix(&H, &basis, &M), 0);
  std::vector<double> w(basis.N);
  ASSERT_EQ(CompactMatrixEigensystem(&M, &V, w.data()), 0);
  // With t = 1 and U = 4 this is (4 - sqrt(32)) / 2, about -0.828.
  EXPECT_NEAR(w[0], (U - std::sqrt(U * U + 16 * t * t)) / 2, 1e-12);
  // The elements of the matrix weighted by psi add up to <psi|H|psi>.
  std::mt19937 rng(2);
  WaveFunctionType psi = NewWave(4, 0, true, 8);
  std::uniform_real_distribution<double> u(-1, 1);
  // Determinants are numbered from 1 to N inclusive, and the bytes of one span NWord.
  for (unsigned e = 1; e <= basis.N; ++e)
    AddDet(psi, Det(WaveFunctionDet(basis, e), WaveFunctionDet(basis, e) + basis.NWord), Cplx(u(rng), u(rng)));
  CompactMatrixType W;
  ASSERT_EQ(OperatorToDeterminantMatrixWithPrefactorsInPsi(&H, &psi, &W), 0);
  Cplx sum = 0.0;
  for (unsigned r = 0; r < W.Ni; ++r)
    for (unsigned c = 0; c < W.Nj; ++c) sum += Element(W, r, c);
  double re, im;
  PsiOperatorPsi(H, psi, &re, &im);
  EXPECT_NEAR(sum.real(), re, 1e-12);
  EXPECT_NEAR(sum.imag(), im, 1e-12);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&basis);
  FreeOperator(&H);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The rows are filled by a team. When its threads other than the first cannot grow a row, the call
// raises bad_alloc on the caller's thread (reported as an error) and leaves the matrix empty,
// where the program ended before; with memory back, the same matrix.
TEST(OperatorToSparseMatrix, ShortOfMemoryInTheTeamRaisesOnTheCaller) {
  // The operator is real because the sparse matrix stores doubles.
  std::mt19937 rng(4);
  OperatorType O = RandomOperator(rng, 8, false, false);
  WaveFunctionType basis = CompleteBasis(8, 4);
  omp_set_num_threads(4);
  LinAlg::CSRMatrix<double> fed, starved, again;
  ASSERT_EQ(OperatorToSparseMatrix(&O, &basis, fed), 0);
  // Zero leaves the team no allocations and -1 lifts the limit again. The count of 4 matches the
  // thread number set above.
  korvan_test::SetTeamAllocations(4, 0);
  bool threw = false;
  try {
    OperatorToSparseMatrix(&O, &basis, starved);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  // Placed after the catch so that it runs whether or not the call threw; otherwise the rebuild
  // below would starve too.
  korvan_test::SetTeamAllocations(4, -1);
  EXPECT_TRUE(threw);
  EXPECT_EQ(starved.Rows(), 0u);
  ASSERT_EQ(OperatorToSparseMatrix(&O, &basis, again), 0);
  omp_set_num_threads(kDefaultThreads);
  EXPECT_EQ(again.rowStart, fed.rowStart);
  EXPECT_EQ(again.colIndex, fed.colIndex);
  EXPECT_EQ(again.values, fed.values);
  // The basis has 8 choose 4 = 70 determinants, so more than 70 values means some row holds
  // several, and the comparison does not rest on a trivial matrix.
  EXPECT_GT(fed.values.size(), 70u);
  WaveFunctionFree(&basis);
  FreeOperator(&O);
}
#endif

TEST(OperatorToSparseMatrix, TransposeOfDenseAndRefusals) {
  std::mt19937 rng(4);
  OperatorType O = RandomOperator(rng, 5, false, false);
  WaveFunctionType basis = CompleteBasis(5, 2);
  CompactMatrixType M;
  ASSERT_EQ(OperatorToDeterminantMatrix(&O, &basis, &M), 0);
  LinAlg::CSRMatrix<double> A;
  ASSERT_EQ(OperatorToSparseMatrix(&O, &basis, A), 0);
  // Row r of A holds column r of M: with N = 10, a value in row 2 with column index 7 lands at 7 *
  // 10 + 2 = 72. Entries that A does not store stay zero here, so the comparison also shows that M
  // is zero there.
  std::vector<double> dense(size_t(basis.N) * basis.N, 0.0);
  for (unsigned r = 0; r < A.Rows(); ++r)
    for (unsigned k = A.rowStart[r]; k < A.rowStart[r + 1]; ++k) dense[size_t(A.colIndex[k]) * basis.N + r] = A.values[k];
  for (size_t i = 0; i < dense.size(); ++i) EXPECT_NEAR(dense[i], M.data[i], 1e-14);
  OperatorType C = RandomOperator(rng, 5, true, false);
  LinAlg::CSRMatrix<double> B;
  // The capture has to start before the refused call, and the message is compared whole, newline
  // included.
  testing::internal::CaptureStdout();
  EXPECT_EQ(OperatorToSparseMatrix(&C, &basis, B), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in OperatorToDeterminatMatrix: Sparse Matrix is real but Operator is complex\n");
  EXPECT_EQ(B.Rows(), 0u);
  // Coefficients onto a larger basis: zeros where psi lacks the determinant.
  WaveFunctionType psi = NewWave(5, 0, true, 6);
  // The vector is real and takes only the real part, so 0.5 + 2i arrives as 0.5.
  AddDet(psi, MakeDet("11000"), Cplx(0.5, 2.0));
  AddDet(psi, MakeDet("11111"), 3.0);  // not in the basis: ignored
  std::vector<double> v;
  WaveFunctionToVector(&psi, v, &basis);
  ASSERT_EQ(v.size(), basis.N);
  // The index counts from 1, hence v[t - 1] in the loop below.
  const unsigned e = GetDeterminantIndex(basis, MakeDet("11000").data());
  for (unsigned t = 1; t <= basis.N; ++t) EXPECT_EQ(v[t - 1], t == e ? 0.5 : 0.0);
  WaveFunctionFree(&psi);
  FreeOperator(&C);
  FreeOperator(&O);
  WaveFunctionFree(&basis);
}

}  // namespace
