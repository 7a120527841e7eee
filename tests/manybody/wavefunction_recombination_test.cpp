// Recombination of lists and blocks of wave functions: identity and rotations (normalised copies,
// orthonormality kept), kinds of the new functions, the column numbering of blocks, dimension
// checks, and failures that release every new function; rotatePsiList of real and complex rows,
// short lists and mixed kinds, independent of the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_recombination.h"
#include "../host/allocation_failures.h"
#include "wavefunction_test_util.h"

namespace {

using wftest::Det;

// Three functions on 4 modes: psi0 = 3|1100> + 4|0011>, psi1 = |1010> - i|0101> (or -|0101>
// when real), psi2 = 2|1001>.
std::vector<WaveFunctionType> Inputs(bool complexSecond = true) {
  std::vector<WaveFunctionType> psi;
  psi.push_back(wftest::MakeWith(4, false, {{Det(4, {0, 1}), 3, 0}, {Det(4, {2, 3}), 4, 0}}));
  psi.push_back(wftest::MakeWith(4, complexSecond, {{Det(4, {0, 2}), 1, 0}, {Det(4, {1, 3}), complexSecond ? 0.0 : -1.0, complexSecond ? -1.0 : 0.0}}));
  psi.push_back(wftest::MakeWith(4, false, {{Det(4, {0, 3}), 2, 0}}));
  return psi;
}

void FreeAll(std::vector<WaveFunctionType>& v) {
  for (WaveFunctionType& f : v) WaveFunctionFree(&f);
}

// <a|b>
Complex16 Dot(const WaveFunctionType& a, const WaveFunctionType& b) {
  Complex16 z;
  WaveFunctionDotProduct(a, b, &z.re, &z.im);
  return z;
}

// |a - x b|^2 for the expected combination x b.
double Distance(const WaveFunctionType& a, const WaveFunctionType& b, Complex16 x) {
  WaveFunctionType d;
  EXPECT_EQ(WaveFunctionCopy(a, &d), 0);
  EXPECT_EQ(WaveFunctionAddComplexMultipliedUnionBasis(&d, b, -x.re, -x.im), 0);
  double n;
  WaveFunctionCalculateNormSqr(d, &n);
  WaveFunctionFree(&d);
  return n;
}

MatrixType Matrix(const std::vector<std::vector<Complex16>>& rows) {
  MatrixType M;
  M.Ni = int(rows.size());
  M.Nj = int(rows[0].size());
  M.complex = 0;
  for (const auto& r : rows)
    for (Complex16 z : r)
      if (z.im != 0) M.complex = 1;
  EXPECT_EQ(InitMatrix(&M), 0);
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Nj; ++j) {
      M.re[i][j] = rows[i][j].re;
      if (M.complex) M.im[i][j] = rows[i][j].im;
    }
  return M;
}

CompactMatrixType Compact(const std::vector<std::vector<Complex16>>& rows, bool complex) {
  CompactMatrixType U;
  U.Ni = unsigned(rows.size());
  U.Nj = unsigned(rows[0].size());
  U.QComplex = complex ? 1 : 0;
  EXPECT_EQ(InitCompactMatrix(&U), 0);
  for (unsigned i = 0; i < U.Ni; ++i)
    for (unsigned j = 0; j < U.Nj; ++j) {
      if (complex)
        U.C(i, j) = rows[i][j];
      else
        U.Re(i, j) = rows[i][j].re;
    }
  return U;
}

TEST(RotateWaveFunctions, IdentityGivesNormalisedCopiesOfEachKind) {
  std::vector<WaveFunctionType> psi = Inputs();
  const Complex16 o{1, 0}, z{0, 0};
  MatrixType U = Matrix({{o, z, z}, {z, o, z}, {z, z, o}});
  std::vector<WaveFunctionType> out;
  ASSERT_EQ(RotateWaveFunctions(psi.data(), 3, U, out), 0);
  ASSERT_EQ(out.size(), 3u);
  const double norms[] = {5, std::sqrt(2.0), 2};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].QComplex, psi[i].QComplex) << i;
    EXPECT_NEAR(Distance(out[i], psi[i], Complex16{1 / norms[i], 0}), 0.0, 1e-30) << i;
    EXPECT_FALSE(QWaveFunctionSame(&out[i], &psi[i]));
  }
  FreeAll(out);

  // The allocating form, with a complex unitary: new functions complex and orthonormal.
  const double r = 1 / std::sqrt(2.0);
  MatrixType V = Matrix({{{r, 0}, {0, r}, z}, {{0, r}, {r, 0}, z}, {z, z, {0, 1}}});
  std::vector<WaveFunctionType> unit = Inputs();
  for (WaveFunctionType& f : unit) WaveFunctionNormalize(&f);
  std::unique_ptr<WaveFunctionType[]> array;
  ASSERT_EQ(RotateWaveFunctions(unit.data(), 3, V, array), 0);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(array[i].QComplex, 1u);
    for (unsigned j = 0; j < 3; ++j) {
      const Complex16 d = Dot(array[i], array[j]);
      EXPECT_NEAR(d.re, i == j ? 1.0 : 0.0, 1e-15);
      EXPECT_NEAR(d.im, 0.0, 1e-15);
    }
  }
  // new 0 = (psi0 + i psi1)/sqrt 2 of the normalised inputs.
  EXPECT_NEAR(Dot(unit[1], array[0]).im, r, 1e-15);
  for (unsigned i = 0; i < 3; ++i) WaveFunctionFree(&array[i]);
  FreeAll(unit);
  FreeAll(psi);
}

TEST(RotateWaveFunctions, MismatchesAndFailuresLeaveNoFunctionBehind) {
  std::vector<WaveFunctionType> psi = Inputs();
  const Complex16 o{1, 0}, z{0, 0};
  MatrixType U2 = Matrix({{o, z}, {z, o}});
  std::vector<WaveFunctionType> out(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RotateWaveFunctions(psi.data(), 3, U2, out), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in RotateWaveFunctions: Dimensions of U and psi do not match\n");
  EXPECT_EQ(out.size(), 1u);  // left as it was

  // The third new function cannot be initialised: every earlier one is released too.
  MatrixType U = Matrix({{o, o, o}, {o, z, z}, {z, z, o}});
  std::vector<WaveFunctionType> made;
  {
    wftest::AllocationFailureGuard guard(8);  // two new functions of four pages each
    testing::internal::CaptureStdout();
    EXPECT_EQ(RotateWaveFunctions(psi.data(), 3, U, made), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WaveFunctionInit failed in ResonantSpectra 00\n"),
              std::string::npos);
  }
  EXPECT_TRUE(made.empty());
  std::unique_ptr<WaveFunctionType[]> array;
  CompactMatrixType C = Compact({{o, o, o}, {o, z, z}, {z, z, o}}, false);
  std::vector<WaveFunctionType> handles(3);
  {
    wftest::AllocationFailureGuard guard(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RotateWaveFunctions(psi.data(), 3, U, array), 1);
    WaveFunctionFailPageAllocationsAfter(4);
    EXPECT_EQ(RotateWaveFunctions(psi.data(), 3, C, handles.data()), 1);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_FALSE(array);
  for (const WaveFunctionType& h : handles) EXPECT_FALSE(h.KeyList);
  // Functions of other modes cannot be combined: a failure, not a mixed function.
  WaveFunctionType wide = wftest::MakeWith(12, false, {{Det(12, {9}), 1, 0}});
  std::vector<WaveFunctionType> mixed = {psi[0], wide};
  testing::internal::CaptureStdout();
  EXPECT_EQ(RotateWaveFunctions(mixed.data(), 2, U2, made), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failed in RotateWaveFunctions"), std::string::npos);
  EXPECT_TRUE(made.empty());
  WaveFunctionFree(&wide);
  FreeAll(psi);
}

TEST(RotateWaveFunctions, CompactMatrixNormalisesOnlyForARealMatrix) {
  std::vector<WaveFunctionType> psi = Inputs(false);
  const Complex16 o{1, 0}, z{0, 0};
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex U" : "real U");
    CompactMatrixType U = Compact({{o, z, z}, {z, {2, complex ? 1.0 : 0.0}, z}, {o, z, o}}, complex);
    std::vector<WaveFunctionType> out(3);
    ASSERT_EQ(RotateWaveFunctions(psi.data(), 3, U, out.data()), 0);
    double n;
    WaveFunctionCalculateNormSqr(out[1], &n);
    EXPECT_NEAR(n, complex ? 10.0 : 1.0, 1e-14);
    WaveFunctionCalculateNormSqr(out[2], &n);
    EXPECT_NEAR(n, complex ? 29.0 : 1.0, 1e-14);
    // Functions left with zero imaginary parts turn real in the truncation.
    EXPECT_EQ(out[0].QComplex, 0u);
    EXPECT_EQ(out[1].QComplex, complex ? 1u : 0u);
    FreeAll(out);
  }
  FreeAll(psi);
}

TEST(RotateWaveFunctions, BlockMembersAreNumberedThroughTheBlocks) {
  // Block 0: two members, block 1: three; member k of block b is column 2 b + k ... as counted.
  std::vector<WaveFunctionType> b0, b1;
  for (unsigned k = 0; k < 2; ++k) b0.push_back(wftest::MakeWith(6, false, {{Det(6, {k}), 1, 0}}));
  for (unsigned k = 0; k < 3; ++k) b1.push_back(wftest::MakeWith(6, false, {{Det(6, {2 + k}), 1, 0}}));
  WaveFunctionType* blocks[] = {b0.data(), b1.data()};
  const std::vector<unsigned> counts = {2, 3};
  const Complex16 z{0, 0};
  // Row h has its only entry at column (h + 2) mod 5.
  std::vector<std::vector<Complex16>> rows(5, std::vector<Complex16>(5, z));
  for (unsigned h = 0; h < 5; ++h) rows[h][(h + 2) % 5] = Complex16{-2, 0};
  const WaveFunctionType* member[] = {&b0[0], &b0[1], &b1[0], &b1[1], &b1[2]};
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "with block size" : "without");
    CompactMatrixType U = Compact(rows, false);
    std::vector<WaveFunctionType> out;
    testing::internal::CaptureStdout();
    ASSERT_EQ(form == 0 ? RotateWaveFunctions(blocks, 2, 3, counts, U, out)
                        : RotateWaveFunctions(blocks, 2, counts, U, out),
              0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, form == 0 ? "dim = 6\nN=2\nWarning in RotateWaveFunctions: Dimensions of U and BlockMatrox do "
                                   "not match, probably because of reduction\n"
                                 : "BlockSize = 2\nBlockSize = 3\ndim = 5\nN=2\n");
    ASSERT_EQ(out.size(), 5u);
    for (unsigned h = 0; h < 5; ++h) EXPECT_NEAR(Distance(out[h], *member[(h + 2) % 5], {-1, 0}), 0.0, 1e-30) << h;
    EXPECT_NEAR(Distance(out[0], b1[0], {-1, 0}), 0.0, 1e-30);  // member 0 of block 1: column 2
    FreeAll(out);
  }
  // Fewer columns than members: refused by both forms (the warning alone would read past rows).
  CompactMatrixType narrow = Compact(std::vector<std::vector<Complex16>>(5, std::vector<Complex16>(4, z)), false);
  std::vector<WaveFunctionType> out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RotateWaveFunctions(blocks, 2, 3, counts, narrow, out), 1);
  EXPECT_EQ(RotateWaveFunctions(blocks, 2, counts, narrow, out), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("N=2\nWarning in RotateWaveFunctions: Dimensions of U and BlockMatrox do not match, probably "
                         "because of reduction\nerror in RotateWaveFunctions: Dimensions of U and psi do not match\n"),
            std::string::npos);
  EXPECT_NE(printed.find("dim = 5\nN=2\nerror in RotateWaveFunctions: Dimensions of U and psi do not match\n"),
            std::string::npos);
  EXPECT_TRUE(out.empty());
  // No blocks, or fewer counts than blocks: nothing to take the settings from.
  CompactMatrixType U = Compact(rows, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RotateWaveFunctions(blocks, 0, 3, {}, U, out), 1);
  EXPECT_EQ(RotateWaveFunctions(blocks, 2, std::vector<unsigned>{2}, U, out), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.empty());
  FreeAll(b0);
  FreeAll(b1);
}

TEST(RotatePsiList, RowsOfRealAndComplexCoefficients) {
  std::vector<WaveFunctionType> psi = Inputs(false);
  int status = 7;
  std::vector<WaveFunctionType> two = rotatePsiList<double>(psi, {{1, 0, 0}, {0, 1, 1}}, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(Distance(two[0], psi[0], {0.2, 0}), 0.0, 1e-30);
  double n;
  WaveFunctionCalculateNormSqr(two[1], &n);
  EXPECT_NEAR(n, 1.0, 1e-15);
  EXPECT_EQ(two[1].N, 3u);
  FreeAll(two);

  // A list shorter than the rows: one line per row, the functions it has are used.
  std::vector<WaveFunctionType> first2 = {psi[0], psi[1]};
  testing::internal::CaptureStdout();
  two = rotatePsiList<double>(first2, {{1, 0, 5}, {0, 1, 5}}, &status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error in LuaBasisChange, not enough wave-functions in list\n"
            "error in LuaBasisChange, not enough wave-functions in list\n");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(Distance(two[1], psi[1], {1 / std::sqrt(2.0), 0}), 0.0, 1e-30);
  FreeAll(two);

  // Complex rows: a real first function turns complex by its first complex coefficient.
  std::vector<WaveFunctionType> c = rotatePsiList<Complex16>(psi, {{{0, 1}}, {{1, 0}, {0, 0}, {0, 0}}}, &status);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].QComplex, 1u);
  EXPECT_NEAR(Distance(c[0], psi[0], {0, 0.2}), 0.0, 1e-30);
  EXPECT_EQ(c[1].QComplex, 0u);
  FreeAll(c);

  // An empty list is refused.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rotatePsiList<double>({}, {{1}}, &status).empty());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in rotatePsiList: empty list of wave functions\n");
  FreeAll(psi);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The rows are made by a team. When its threads other than the first run out of memory, the call
// fails with a message and status 1 and frees what it made (or, with enough left, succeeds); the
// program goes on, and with memory back gives the same rows.
TEST(RotatePsiList, ShortOfMemoryInTheTeamFailsTheCall) {
  std::vector<WaveFunctionType> psi = Inputs(false);
  const std::vector<std::vector<double>> rows(8, std::vector<double>{0.5, -1, 2});
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  // The threads run short at each of their first allocations in turn: in the making of a function
  // (its own refusal) and in the sums after it (a bad_alloc inside the team).
  for (const long left : {0L, 1L, 2L, 3L, 4L, 6L, 8L, 12L, 16L, 24L, 32L}) {
    SCOPED_TRACE(testing::Message() << left << " allocations left");
    int status = 7;
    korvan_test::SetTeamAllocations(4, left);
    testing::internal::CaptureStdout();
    std::vector<WaveFunctionType> starved = rotatePsiList<double>(psi, rows, &status);
    const std::string said = testing::internal::GetCapturedStdout();
    korvan_test::SetTeamAllocations(4, -1);
    if (status == 0) {
      EXPECT_EQ(starved.size(), rows.size());
      FreeAll(starved);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(starved.empty());
      EXPECT_FALSE(said.empty());
    }
  }
  int status = 7;
  std::vector<WaveFunctionType> fed = rotatePsiList<double>(psi, rows, &status);
  omp_set_num_threads(saved);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(fed.size(), rows.size());
  for (const WaveFunctionType& f : fed) EXPECT_NEAR(Distance(f, fed[0], {1, 0}), 0.0, 1e-30);
  FreeAll(fed);
  FreeAll(psi);
}
#endif

TEST(RotatePsiList, MixedKindsWorkOnCopiesAndRowsRunInParallel) {
  std::vector<WaveFunctionType> psi = Inputs(true);  // real, complex, real
  const double before = WaveFunctionRe(psi[0], 1);
  int status = 1;
  std::vector<WaveFunctionType> out = rotatePsiList<double>(psi, {{1, 1, 0}, {0, 0, 1}}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(out[0].QComplex, 1u);
  EXPECT_EQ(out[1].QComplex, 0u);  // the complex copy of a real function turns real again
  EXPECT_EQ(psi[0].QComplex, 0u);
  EXPECT_EQ(psi[2].QComplex, 0u);
  EXPECT_FALSE(psi[0].ValueIm);
  EXPECT_EQ(WaveFunctionRe(psi[0], 1), before);
  FreeAll(out);

  // 24 rows of a larger list: equal results for 1 and 6 threads.
  std::vector<WaveFunctionType> many;
  for (unsigned k = 0; k < 12; ++k) {
    WaveFunctionType f = wftest::Make(10, false);
    for (unsigned i = 0; i < 300; ++i)
      RealWaveFunctionAddElement(&f, wftest::DetFromIndex(10, (i * 7 + k * 31) % 1024).data(), std::sin(i + k));
    many.push_back(f);
  }
  std::vector<std::vector<double>> rows(24, std::vector<double>(12));
  for (unsigned i = 0; i < 24; ++i)
    for (unsigned j = 0; j < 12; ++j) rows[i][j] = std::cos(double(i * 12 + j));
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  std::vector<WaveFunctionType> serial = rotatePsiList(many, rows, &status);
  omp_set_num_threads(6);
  std::vector<WaveFunctionType> parallel = rotatePsiList(many, rows, &status);
  omp_set_num_threads(saved);
  ASSERT_EQ(parallel.size(), 24u);
  for (unsigned i = 0; i < 24; ++i) {
    EXPECT_EQ(parallel[i].N, serial[i].N);
    EXPECT_NEAR(Distance(parallel[i], serial[i], {1, 0}), 0.0, 1e-28);
  }
  FreeAll(serial);
  FreeAll(parallel);
  FreeAll(many);
  FreeAll(psi);
}

}  // namespace
