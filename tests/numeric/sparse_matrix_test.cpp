// Sparse coordinate matrices: the hash index, growth, chopping, copies, conversions, text forms,
// and the arithmetic checked against dense results on one small random fixture.
#include "numeric/sparse_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "host/hash.h"

namespace {

using cd = std::complex<double>;
using Dense = std::vector<std::vector<cd>>;

// Checks a sparse matrix that keeps its elements as parallel row, column and value arrays plus a
// hash index of chained buckets. Tests build a matrix with a bit count fixed up front, add
// elements to it, run one operation and compare the outcome with a dense reference computed by
// plain loops. The random fixture fills the sparse and the dense form from the same draws, so the
// two agree before the operation under test runs. Operations that rebuild storage are often
// followed by a walk of the whole index, since right values alone would not show a broken chain.
SparseMatrixType Empty(uint32_t Ni, uint32_t Nj, bool complex, uint32_t bits) {
  SparseMatrixType S;
  S.Ni = Ni;
  S.Nj = Nj;
  S.complex = complex ? 1 : 0;
  S.bits = bits;
  // A fatal assertion needs a void function, so a failed initialisation is only recorded here and
  // the caller still gets the record back.
  EXPECT_EQ(InitSparseMatrix(&S), 0);
  return S;
}

// Relies on the extract call writing both outputs even for a position that is not stored, because
// re and im start uninitialised. An absent position must come back as 0 + 0i.
cd At(const SparseMatrixType& S, unsigned i, unsigned j) {
  double re, im;
  SparseMatrixExtractElement(S, i, j, &re, &im);
  return {re, im};
}

Dense ToDense(const SparseMatrixType& S) {
  Dense D(S.Ni, std::vector<cd>(S.Nj));
  // Adding instead of assigning makes a position stored twice show up as a wrong sum rather than
  // vanish. The imaginary array is read only when the complex flag is set, so an operation that
  // yields complex values but leaves the flag clear fails its comparison.
  for (uint32_t e = 0; e < S.nnz; ++e) D[S.row[e]][S.col[e]] += cd(S.re[e], S.complex ? S.im[e] : 0.0);
  return D;
}

double MaxDiff(const Dense& A, const Dense& B) {
  // Different shapes count as infinitely far apart, so they fail every tolerance. Comparing the
  // first rows is enough because the dense matrices are rectangular.
  if (A.size() != B.size() || (!A.empty() && A[0].size() != B[0].size())) return INFINITY;
  double m = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A[i].size(); ++j) m = std::max(m, std::abs(A[i][j] - B[i][j]));
  return m;
}

// Every entry reachable from its bucket, and no position held twice.
void ExpectIndexValid(const SparseMatrixType& S) {
  // Counts how often the chains visit each entry.
  std::vector<int> seen(S.nnz, 0);
  for (size_t b = 0; b < S.buckets.size(); ++b)
    for (int32_t e = S.buckets[b]; e != 0; e = S.next[e - 1]) {
      // Links count from one and zero ends a chain, so entry e lives in slot e - 1. This check
      // must come before the slot is used: a negative link turns into a huge unsigned number and
      // stops the walk here.
      ASSERT_LE(uint32_t(e), S.nnz);
      seen[e - 1]++;
      // Recomputes the key independently: the row, xor the column with its two 16-bit halves
      // swapped. Row 2, column 3 gives 0x00030000 ^ 2 = 0x00030002.
      const uint32_t k = uint32_t(S.row[e - 1]) ^ ((uint32_t(S.col[e - 1]) << 16) | (uint32_t(S.col[e - 1]) >> 16));
      // The key is split low byte first by shifts, so the hash input does not depend on the byte
      // order of the machine: 0x00030002 becomes 2, 0, 3, 0.
      const uint8_t bytes[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
      EXPECT_EQ(hash(bytes, 4, S.bits), b);
    }
  // Zero visits mean an entry that lookups cannot reach, two mean it is linked twice.
  for (uint32_t e = 0; e < S.nnz; ++e) EXPECT_EQ(seen[e], 1) << "entry " << e;
  for (uint32_t e = 0; e < S.nnz; ++e)
    for (uint32_t f = e + 1; f < S.nnz; ++f) EXPECT_FALSE(S.row[e] == S.row[f] && S.col[e] == S.col[f]);
}

// The fixture: a 7 x 7 matrix with about a third of its elements non-zero.
SparseMatrixType Fixture(bool complex, unsigned seed, Dense* D) {
  // The fixed seed makes a fixture repeatable. Real and complex fixtures of one seed still differ
  // in pattern, because a complex element consumes one more draw and shifts all later ones.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  SparseMatrixType S = Empty(7, 7, complex, 3);
  *D = Dense(7, std::vector<cd>(7));
  for (unsigned i = 0; i < 7; ++i)
    for (unsigned j = 0; j < 7; ++j) {
      // The threshold works out to -1/3. A draw below it, one in three on [-1, 1), skips the
      // position, and the dense element stays zero.
      if (u(rng) < 1.0 / 3.0 * 2 - 1) continue;  // about 1/3 kept
      // Both forms take their value from this one z, so they agree whichever of the two draws is
      // evaluated first.
      const cd z(u(rng), complex ? u(rng) : 0.0);
      EXPECT_EQ(SparseMatrixAddElement(&S, i, j, z.real(), z.imag()), 0);
      (*D)[i][j] = z;
    }
  return S;
}

MatrixType DenseMatrix(const Dense& D, bool complex) {
  MatrixType M;
  // Shape and kind have to be set before InitMatrix, after which the element arrays can be
  // written.
  M.Ni = int(D.size());
  M.Nj = D.empty() ? 0 : int(D[0].size());
  M.complex = complex;
  InitMatrix(&M);
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Nj; ++j) {
      M.re[i][j] = D[i][j].real();
      // The imaginary part is written only for a complex record.
      if (complex) M.im[i][j] = D[i][j].imag();
    }
  return M;
}

TEST(SparseMatrix, AddAccumulatesAtOnePosition) {
  SparseMatrixType S = Empty(4, 5, false, 3);
  EXPECT_EQ(RealSparseMatrixAddElement(&S, 2, 3, 1.0), 0);
  // The second add finds the stored entry and sums into it: 1 + 1 = 2 with the count still at one.
  EXPECT_EQ(RealSparseMatrixAddElement(&S, 2, 3, 1.0), 0);
  EXPECT_EQ(S.nnz, 1u);
  EXPECT_EQ(At(S, 2, 3), cd(2.0, 0));
  RealSparseMatrixAddElement(&S, 1, 1, 1.0);
  RealSparseMatrixAddElement(&S, 1, 1, -1.0);
  EXPECT_EQ(S.nnz, 2u);  // a zero stays until chopped
  EXPECT_EQ(At(S, 0, 0), cd(0, 0));
  // Threshold zero removes the exact zero left by 1 - 1 at (1, 1). It also trims the capacity to
  // the surviving count, and the index must match the compacted arrays afterwards.
  SparseMatrixChop(&S, 0.0);
  EXPECT_EQ(S.nnz, 1u);
  EXPECT_EQ(S.capacity, 1u);
  ExpectIndexValid(S);
}

TEST(SparseMatrix, CollidingPositionsAreAllFound) {
  // With one bit, every position lands in one of two buckets.
  SparseMatrixType S = Empty(10, 10, false, 1);
  // The position depends only on k mod 10, since 3(k + 10) and 3k end in the same digit. Thirty
  // adds therefore hit ten positions three times each.
  for (unsigned k = 0; k < 30; ++k) RealSparseMatrixAddElement(&S, k % 10, (3 * k) % 10, k + 1.0);
  for (unsigned k = 0; k < 30; ++k) RealSparseMatrixAddElement(&S, k % 10, (3 * k) % 10, 0.5);
  ExpectIndexValid(S);
  EXPECT_EQ(S.nnz, 10u);
  // For k = 0 the adds were 1, 11 and 21, then three times 0.5, which makes 34.5.
  for (unsigned k = 0; k < 10; ++k)
    EXPECT_EQ(At(S, k, (3 * k) % 10).real(), (k + 1.0) + (k + 11.0) + (k + 21.0) + 1.5);
  // The newest entry heads its chain.
  const int32_t head = S.buckets[0] != 0 ? S.buckets[0] : S.buckets[1];
  // Ten entries cannot leave both buckets empty, and a used link is at least one.
  EXPECT_GT(head, 0);
}

TEST(SparseMatrix, GrowthByRowsPlusColumns) {
  SparseMatrixType S = Empty(3, 7, false, 2);
  std::vector<uint32_t> caps;
  // Visits each of the 21 positions once, going down the columns, so every add needs a new slot.
  for (unsigned k = 0; k < 21; ++k) {
    RealSparseMatrixAddElement(&S, k % 3, k / 3, 1.0);
    caps.push_back(S.capacity);
  }
  // caps[k] is the capacity after k + 1 adds. The first add makes room for one, the second grows
  // it by 3 + 7 to 11, and the twelfth grows it to 21, which holds the full matrix without another
  // step.
  EXPECT_EQ(caps[0], 1u);
  EXPECT_EQ(caps[1], 11u);
  EXPECT_EQ(caps[11], 21u);
  EXPECT_EQ(caps[20], 21u);
  ExpectIndexValid(S);
}

// The matrix-vector kernels write y[row] and read x[col] unchecked: an element outside the shape
// is refused when it is added, the matrix unchanged, so no kernel ever writes out of bounds.
TEST(SparseMatrix, ElementsOutsideTheShapeAreRefused) {
  testing::internal::CaptureStdout();
  SparseMatrixType S = Empty(2, 3, false, 2);
  EXPECT_EQ(RealSparseMatrixAddElement(&S, 1, 2, 1.0), 0);
  // Indices count from zero, so row 2 of two rows and, on the next line, column 3 of three columns
  // are the first ones outside.
  EXPECT_EQ(RealSparseMatrixAddElement(&S, 2, 0, 5.0), 1);
  EXPECT_EQ(RealSparseMatrixAddElement(&S, 0, 3, 5.0), 1);
  EXPECT_EQ(ComplexSparseMatrixAddElement(&S, 7, 7, 1.0, 1.0), 1);
  // The low 16 bits of 1 << 20 are all zero. A bounds check made after narrowing the row to 16
  // bits would see row 0 and accept it.
  EXPECT_EQ(SparseMatrixAddElement(&S, 1u << 20, 0, 1.0, 0.0), 1);
  // An initialised 0 x 0 matrix has no valid position, so even (0, 0) is refused.
  SparseMatrixType Z = Empty(0, 0, true, 1);
  EXPECT_EQ(ComplexSparseMatrixAddElement(&Z, 0, 0, 1.0, 2.0), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Error in SparseMatrixAddElement: element (2, 0) lies outside the 2 x 3 matrix"),
            std::string::npos);
  EXPECT_EQ(S.nnz, 1u);
  EXPECT_EQ(Z.nnz, 0u);
  ExpectIndexValid(S);
  // y = S x touches y[0..1] only.
  const double x[3] = {1.0, 1.0, 1.0};
  // The 99 marks a slot past the two rows. It would change if the refused element at row 2 had
  // been stored.
  double y[3] = {0.0, 0.0, 99.0};
  EXPECT_EQ(RealSparseMatrixVector(S, x, y), 0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_EQ(y[2], 99.0);
}

TEST(SparseMatrix, KindSwitchAndExtract) {
  SparseMatrixType S = Empty(3, 3, false, 2);
  SparseMatrixAddElement(&S, 0, 1, 3.0, 0.0);
  EXPECT_EQ(S.complex, 0);
  // A non-zero imaginary part turns the real matrix complex. Entries stored earlier must then read
  // back with imaginary part zero, as (0, 1) does below.
  SparseMatrixAddElement(&S, 1, 2, 1.0, 0.5);
  EXPECT_EQ(S.complex, 1);
  EXPECT_EQ(At(S, 0, 1), cd(3.0, 0.0));
  EXPECT_EQ(At(S, 1, 2), cd(1.0, 0.5));
  EXPECT_EQ(At(S, 2, 2), cd(0, 0));
  // NaN must not be taken for "no imaginary part": 0.5 + NaN has to be stored as NaN.
  SparseMatrixAddElement(&S, 1, 2, 0.0, NAN);
  EXPECT_TRUE(std::isnan(At(S, 1, 2).imag()));
}

TEST(SparseMatrix, ChopKeepsOrderAndThreshold) {
  SparseMatrixType S = Empty(3, 3, false, 2);
  // Only a modulus strictly above the threshold survives. The value equal to 1e-8 goes, and so
  // does NaN, for which no comparison holds, leaving 1.1e-8, -2 and 3 in their original order.
  const double v[] = {1.1e-8, 1e-8, -2.0, 1e-9, NAN, 3.0};
  for (unsigned k = 0; k < 6; ++k) RealSparseMatrixAddElement(&S, k / 3, k % 3, v[k]);
  SparseMatrixChop(&S, 1e-8);
  // Fatal, because the lines below read three slots directly.
  ASSERT_EQ(S.nnz, 3u);
  EXPECT_EQ(S.re[0], 1.1e-8);
  EXPECT_EQ(S.re[1], -2.0);
  EXPECT_EQ(S.re[2], 3.0);
  EXPECT_EQ(S.capacity, 3u);
  ExpectIndexValid(S);
  SparseMatrixType C = Empty(2, 2, true, 1);
  ComplexSparseMatrixAddElement(&C, 0, 0, 0.6e-8, 0.8e-8);  // modulus exactly 1e-8
  // The real part is zero here, so keeping this entry shows that the modulus decides and not the
  // real part alone.
  ComplexSparseMatrixAddElement(&C, 1, 1, 0.0, 2e-8);
  SparseMatrixChop(&C, 1e-8);
  ASSERT_EQ(C.nnz, 1u);
  EXPECT_EQ(At(C, 1, 1), cd(0.0, 2e-8));
}

TEST(SparseMatrix, IdentityCopyAndPart) {
  SparseMatrixType I;
  // The caller sets shape and bits before the call. A 3 x 4 identity gets min(3, 4) = 3 entries.
  I.Ni = 3;
  I.Nj = 4;
  I.bits = 2;
  EXPECT_EQ(InitSparseIdentityMatrix(&I), 0);
  EXPECT_STREQ(I.name, "I_Matrix");
  EXPECT_EQ(I.nnz, 3u);
  ExpectIndexValid(I);

  Dense D;
  SparseMatrixType A = Fixture(true, 7, &D);
  std::snprintf(A.name, sizeof A.name, "A");
  SparseMatrixType C;
  ASSERT_EQ(SparseMatrixCopy(&C, A), 0);
  // The copy has no spare slots, so a new position added to it forces growth straight away.
  EXPECT_EQ(C.capacity, A.nnz);
  EXPECT_EQ(MaxDiff(ToDense(C), D), 0.0);
  RealSparseMatrixAddElement(&C, 6, 6, 10.0);  // the copy's index works at once
  EXPECT_EQ(At(C, 6, 6), D[6][6] + 10.0);
  ExpectIndexValid(C);

  SparseMatrixType P;
  P.bits = 2;
  // Both ranges include their ends: rows 2 to 4 and columns 1 to 5 give a 3 x 5 part, in which (i,
  // j) is (i + 2, j + 1) of A.
  ASSERT_EQ(SparseMatrixPart(&P, A, 2, 4, 1, 5), 0);
  EXPECT_STREQ(P.name, "Part of A");
  EXPECT_EQ(P.Ni, 3u);
  EXPECT_EQ(P.Nj, 5u);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 5; ++j) EXPECT_EQ(At(P, i, j), D[i + 2][j + 1]);
  SparseMatrixType Q;
  // A range whose first index exceeds its last is refused, and so is last row 7 on the next line,
  // as rows end at 6.
  EXPECT_EQ(SparseMatrixPart(&Q, A, 3, 2, 0, 0), 1);
  EXPECT_EQ(SparseMatrixPart(&Q, A, 0, 7, 0, 0), 1);

  FreeSparseMatrix(&A);
  EXPECT_EQ(A.nnz + A.capacity + A.Ni + A.Nj + A.bits, 0u);
  // Freeing an already freed record must be harmless and leave it empty.
  FreeSparseMatrix(&A);
  // A freed record has no index: adds are refused instead of writing nowhere.
  testing::internal::CaptureStdout();
  // With Ni and Nj zeroed, (0, 0) also lies outside the shape. The storage check has to come first
  // for this message to appear.
  EXPECT_EQ(SparseMatrixAddElement(&A, 0, 0, 1.0, 0.0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in SparseMatrixAddElement: the matrix has no storage (not initialised or freed)\n");
  EXPECT_EQ(A.nnz, 0u);
}

TEST(SparseMatrix, ConversionsWithDenseRecords) {
  // The converter picks the bit count from the dimension and must give at least one bit, even for
  // an empty matrix.
  struct Case {
    uint32_t n, bits;
  } cases[] = {{1, 1}, {10, 5}, {1000, 18}, {0, 1}};
  for (const Case& c : cases) {
    CompactMatrixType K;
    K.Ni = K.Nj = c.n;
    InitCompactMatrix(&K);
    SparseMatrixType S = CompactMatrixToSparseMatrix(K);
    EXPECT_EQ(S.bits, c.bits) << c.n;
    EXPECT_EQ(S.nnz, 0u);
  }
  CompactMatrixType K;
  K.Ni = 2;
  K.Nj = 3;
  K.QComplex = 1;
  InitCompactMatrix(&K);
  // Both parts are about 1e-16 and the entry is dropped, while 3e-15 on the next line is kept. The
  // converter's cutoff lies between them, and the dropped element comes back as exactly zero.
  K.C(0, 0) = {1e-16, -1e-16};
  K.C(0, 2) = {0.0, 3e-15};
  K.C(1, 1) = {-2.0, 1.0};
  // These three scalars must survive the round trip through the sparse form.
  K.a0 = 0.25;
  K.b0 = 2.0;
  K.mu = -1.0;
  SparseMatrixType S = CompactMatrixToSparseMatrix(K);
  EXPECT_EQ(S.nnz, 2u);
  EXPECT_EQ(At(S, 0, 2), cd(0.0, 3e-15));
  CompactMatrixType B = SparseMatrixToCompactMatrix(S);
  EXPECT_EQ(B.QComplex, 1);
  EXPECT_EQ(B.C(1, 1).re, -2.0);
  EXPECT_EQ(B.C(0, 0).re, 0.0);
  EXPECT_EQ(B.a0, 0.25);
  EXPECT_EQ(B.b0, 2.0);
  EXPECT_EQ(B.mu, -1.0);
  // An entry outside the shape has no place in the dense block and is left out.
  RealSparseMatrixAddElement(&S, 5, 9, 1.0);
  // The add at (5, 9) is already refused for a 2 x 3 matrix, so the second conversion must
  // reproduce the first one's data.
  CompactMatrixType B2 = SparseMatrixToCompactMatrix(S);
  EXPECT_EQ(B2.data, B.data);

  Dense D;
  // F itself is not used further; the call is needed to fill D.
  SparseMatrixType F = Fixture(true, 3, &D);
  D[0][2] = cd(0.0, 1e-3);  // the third column, below and above a threshold
  MatrixType M = DenseMatrix(D, true);
  SparseMatrixType T;
  T.bits = 3;
  ASSERT_EQ(MatrixToSparseMatrix(M, &T, 1e-4), 0);
  // Exact equality also requires that no non-zero fixture value has a modulus at or below 1e-4,
  // which is worth checking if the seed changes. The shape of T has to come from M, since only its
  // bits were set.
  EXPECT_EQ(MaxDiff(ToDense(T), D), 0.0);
  ExpectIndexValid(T);
}

TEST(SparseMatrix, TextForms) {
  SparseMatrixType R = Empty(2, 2, false, 1);
  RealSparseMatrixAddElement(&R, 0, 0, 1.0);
  testing::internal::CaptureStdout();
  // This form counts positions from one, so the stored (0, 0) prints as {1, 1}. The table printed
  // by PrintSparseMatrix counts from zero.
  PrintSparseMatrixMathematica(R);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SparseArray[{{1, 1} ->        1.000000000000000,{_,_}->0},{2,2}]\n");
  SparseMatrixType C = Empty(1, 1, true, 1);
  ComplexSparseMatrixAddElement(&C, 0, 0, 1.0, 2.0);
  testing::internal::CaptureStdout();
  PrintSparseMatrix(C);
  PrintSparseMatrixMathematica(C);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Matrix =\n   [i]    [j]          Re(M[i][j])          Im(M[i][j])\n"
            "     0      0  1.000000000000000E+00  2.000000000000000E+00\n\n"
            "SparseArray[{{1, 1} ->        1.000000000000000 + I        2.000000000000000,{_,_}->0},{1,1}]\n");
  testing::internal::CaptureStdout();
  PrintSparseMatrix(R);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Matrix =\n   [i]    [j]          Re(M[i][j])\n     0      0  1.000000000000000E+00\n\n");

  // The process id keeps test runs going on at the same time from sharing a file.
  const std::string path = testing::TempDir() + "sparse_text_" + std::to_string(getpid()) + ".txt";
  // A leftover file would spoil the later check that the refused mode "r" created nothing.
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintSparseMatrix(R, path.c_str(), "r"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR in FilePrintSparseMatrix.\nmode must be either \"w\" for overwrite or \"a\" for append\n r as input "
            "is not excepted\n");
  EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);
  EXPECT_EQ(FilePrintSparseMatrix(R, path.c_str(), "w"), 0);
  // Mode "a" must keep the table written just before, so the text read back holds both forms in
  // call order.
  EXPECT_EQ(FilePrintSparseMatrixMathematica(R, path.c_str(), "a"), 0);
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  EXPECT_EQ(text, "Matrix =\n   [i]    [j]          Re(M[i][j])\n     0      0  1.000000000000000E+00\n\n"
                  "SparseArray[{{1, 1} ->        1.000000000000000,{_,_}->0},{2,2}]\n");
  testing::internal::CaptureStdout();
  // The directory does not exist, so opening fails and the call must report it and return 1.
  EXPECT_EQ(FilePrintSparseMatrix(R, "/nonexistent/dir/x", "w"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR\nCan't open /nonexistent/dir/x for writing with mode w.\n");
}

// ---- arithmetic against dense results

Dense Mul(const Dense& A, const Dense& B) {
  // Reads the first row of B for the width, so B must have at least one row. The columns of A must
  // match the rows of B.
  Dense P(A.size(), std::vector<cd>(B[0].size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t k = 0; k < B.size(); ++k)
      for (size_t j = 0; j < B[0].size(); ++j) P[i][j] += A[i][k] * B[k][j];
  return P;
}

// Gives the plain transpose when conj is false. Applying it with true and then with false cancels
// the transposition and leaves the elementwise conjugate, which the tests below use. A needs at
// least one row.
Dense Adjoint(const Dense& A, bool conj) {
  Dense T(A[0].size(), std::vector<cd>(A.size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A[0].size(); ++j) T[j][i] = conj ? std::conj(A[i][j]) : A[i][j];
  return T;
}

TEST(SparseMatrixArithmetic, AgainstDense) {
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    Dense DA, DB;
    SparseMatrixType A = Fixture(complex, 11, &DA);
    SparseMatrixType B = Fixture(complex, 12, &DB);
    const double tol = 1e-14;

    // Sum with a complex factor.
    SparseMatrixType S;
    // The sum is formed in place, so it works on a copy and A stays intact for the later blocks.
    SparseMatrixCopy(&S, A);
    ASSERT_EQ(SparseMatrixAdd(&S, B, 0.5, -2.0), 0);
    Dense sum = DA;
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) sum[i][j] += cd(0.5, -2.0) * DB[i][j];
    EXPECT_LT(MaxDiff(ToDense(S), sum), tol);
    // Holds for the real pair too, as the factor's imaginary part of -2 forces the switch.
    EXPECT_EQ(S.complex, 1);
    ExpectIndexValid(S);

    // S += 2 S (the operand is the target itself).
    SparseMatrixType T2;
    SparseMatrixCopy(&T2, A);
    // Source and target are one object here. Each entry must be read before it is updated, and
    // only once, to give x + 2x = 3x.
    ASSERT_EQ(SparseMatrixAdd(&T2, T2, 2.0, 0.0), 0);
    Dense three = DA;
    for (auto& r : three)
      for (auto& x : r) x *= 3.0;
    EXPECT_LT(MaxDiff(ToDense(T2), three), tol);

    // Scaling.
    SparseMatrixType Z;
    SparseMatrixCopy(&Z, A);
    // Multiplies by i. A real matrix must become complex, otherwise ToDense would read no
    // imaginary parts and the comparison would fail.
    SparseMatrixScalarMultiply(&Z, 0.0, 1.0);
    Dense iA = DA;
    for (auto& r : iA)
      for (auto& x : r) x *= cd(0, 1);
    EXPECT_LT(MaxDiff(ToDense(Z), iA), tol);

    // Product, through B's index.
    SparseMatrixType P;
    ASSERT_EQ(SparseMatrixMultiply(&P, A, B), 0);
    EXPECT_LT(MaxDiff(ToDense(P), Mul(DA, DB)), tol);
    EXPECT_EQ(P.complex, complex ? 1 : 0);
    ExpectIndexValid(P);

    // Transform conj(T) A T^T with T = B.
    SparseMatrixType X;
    X.bits = 3;
    ASSERT_EQ(SparseMatrixTransform(&X, A, B, 0.0), 0);
    // For a real B conjugation changes nothing, so DB serves directly.
    Dense conjB = B.complex ? Adjoint(Adjoint(DB, true), false) : DB;
    EXPECT_LT(MaxDiff(ToDense(X), Mul(Mul(conjB, DA), Adjoint(DB, false))), 1e-13);
    ExpectIndexValid(X);

    // Inverse of a well-conditioned matrix: A + 4 I.
    SparseMatrixType W;
    SparseMatrixCopy(&W, A);
    Dense DW = DA;
    for (unsigned k = 0; k < 7; ++k) {
      SparseMatrixAddElement(&W, k, k, 4.0, 0.0);
      DW[k][k] += 4.0;
    }
    // The inverse replaces W. Success is reported as a value above 0 and up to 1, while a singular
    // matrix gives a negative one, as checked further down.
    const double r = SparseMatrixInverse(&W, 0.0);
    EXPECT_GT(r, 0.0);
    EXPECT_LE(r, 1.0);
    Dense I = Mul(ToDense(W), DW);
    // Subtracting one on the diagonal turns the comparison with the identity into a comparison
    // with zero.
    for (unsigned k = 0; k < 7; ++k) I[k][k] -= 1.0;
    EXPECT_LT(MaxDiff(I, Dense(7, std::vector<cd>(7))), 1e-13);
    ExpectIndexValid(W);

    // Transposes and conjugation.
    SparseMatrixType Tt, Tc, Cc;
    SparseMatrixCopy(&Tt, A);
    SparseMatrixCopy(&Tc, A);
    SparseMatrixCopy(&Cc, A);
    SparseMatrixTranspose(&Tt);
    SparseMatrixConjugateTranspose(&Tc);
    SparseMatrixComplexConjugate(&Cc);
    // These operations only move elements and flip signs, so nothing is rounded and the match must
    // be exact.
    EXPECT_EQ(MaxDiff(ToDense(Tt), Adjoint(DA, false)), 0.0);
    EXPECT_EQ(MaxDiff(ToDense(Tc), Adjoint(DA, true)), 0.0);
    EXPECT_EQ(MaxDiff(ToDense(Cc), Adjoint(Adjoint(DA, true), false)), 0.0);
    ExpectIndexValid(Tt);

    // Traces.
    cd trace = 0;
    for (unsigned k = 0; k < 7; ++k) trace += DA[k][k];
    // For a complex matrix this call must return the real part of the trace.
    EXPECT_NEAR(RealSparseMatrixTrace(&A), trace.real(), tol);
    if (complex) {
      const Complex16 t = ComplexSparseMatrixTrace(&A);
      EXPECT_NEAR(t.im, trace.imag(), tol);
    }

    // Matrix-vector kernels and quadratic forms.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> xre(7), xim(7), yre(7), yim(7);
    for (int k = 0; k < 7; ++k) xre[k] = u(rng), xim[k] = u(rng);
    std::vector<cd> x(7);
    for (int k = 0; k < 7; ++k) x[k] = cd(xre[k], xim[k]);
    auto apply = [&](const Dense& M) {
      std::vector<cd> y(7);
      for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) y[i] += M[i][j] * x[j];
      return y;
    };
    const std::vector<cd> Ax = apply(DA), Ahx = apply(Adjoint(DA, true));
    ComplexSparseMatrixVector(A, xre.data(), xim.data(), yre.data(), yim.data());
    for (int k = 0; k < 7; ++k) EXPECT_LT(std::abs(cd(yre[k], yim[k]) - Ax[k]), tol);
    // The y arrays still hold the previous product and are not cleared, so the kernel has to
    // overwrite them rather than add to them.
    ComplexConjugateTransposeSparseMatrixVector(A, xre.data(), xim.data(), yre.data(), yim.data());
    for (int k = 0; k < 7; ++k) EXPECT_LT(std::abs(cd(yre[k], yim[k]) - Ahx[k]), tol);
    cd form = 0;
    for (int k = 0; k < 7; ++k) form += std::conj(x[k]) * Ax[k];
    double rre, rim;
    ComplexVectorSparseMatrixVector(A, xre.data(), xim.data(), &rre, &rim);
    EXPECT_LT(std::abs(cd(rre, rim) - form), tol);
    // The real kernels refuse complex matrices, so they run only in the real pass.
    if (!complex) {
      RealSparseMatrixVector(A, xre.data(), yre.data());
      for (int k = 0; k < 7; ++k) {
        double s = 0;
        for (int j = 0; j < 7; ++j) s += DA[k][j].real() * xre[j];
        EXPECT_NEAR(yre[k], s, tol);
      }
      RealTransposeSparseMatrixVector(A, xre.data(), yre.data());
      for (int k = 0; k < 7; ++k) {
        double s = 0;
        for (int j = 0; j < 7; ++j) s += DA[j][k].real() * xre[j];
        EXPECT_NEAR(yre[k], s, tol);
      }
      double q, qs = 0;
      RealVectorSparseMatrixVector(A, xre.data(), &q);
      for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) qs += xre[i] * DA[i][j].real() * xre[j];
      EXPECT_NEAR(q, qs, tol);
    }
  }
}

TEST(SparseMatrixArithmetic, ClosedFormCases) {
  // Product bits: integer mean of the factors' bits; identity reproduces the factor.
  Dense D;
  SparseMatrixType A = Fixture(true, 21, &D);
  A.bits = 4;  // only the result's bucket count follows; A's own index is rebuilt below
  {
    SparseMatrixType B = Empty(7, 7, false, 4);
    // Copies through the entry arrays alone, because the chains of A were built for 3 bits and no
    // longer match its bit count. B starts real and turns complex at the first non-zero imaginary
    // part.
    for (uint32_t e = 0; e < A.nnz; ++e) SparseMatrixAddElement(&B, A.row[e], A.col[e], A.re[e], A.im[e]);
    SparseMatrixType I;
    I.Ni = I.Nj = 7;
    I.bits = 7;
    InitSparseIdentityMatrix(&I);
    SparseMatrixType P;
    ASSERT_EQ(SparseMatrixMultiply(&P, B, I), 0);
    // (4 + 7) / 2 in integers is 5.
    EXPECT_EQ(P.bits, 5u);
    EXPECT_EQ(MaxDiff(ToDense(P), D), 0.0);
  }
  // Dimension errors.
  SparseMatrixType R23 = Empty(2, 3, false, 1), P;
  testing::internal::CaptureStdout();
  EXPECT_EQ(SparseMatrixMultiply(&P, R23, R23), 1);
  EXPECT_EQ(SparseMatrixAdd(&R23, A, 1.0, 0.0), 1);
  EXPECT_EQ(SparseMatrixTransform(&P, R23, R23, 0.0), 1);
  // The three messages are compared character by character in call order, spelling included, so
  // rewording one means changing this text too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Invallid dimensions for matrix multiplication A.Nj should be B.Ni\nA.Ni=2 A.Nj=3 B.Ni=2 B.Nj=3 \n"
            "Can only add matrices of the same dimension M+B failed\nM.Ni= 2 M.Nj= 3 B.Ni= 7 B.Nj= 7\n"
            "Invallid dimensions for matrix transformation A.Ni should be T.Nj and A should be square\n"
            "A.Ni=2 A.Nj=3 T.Ni=2 T.Nj=3 \n");

  // Add of a real matrix as imaginary part.
  SparseMatrixType S = Empty(2, 2, false, 1), S2 = Empty(2, 2, false, 1);
  RealSparseMatrixAddElement(&S, 0, 0, 1.0);
  RealSparseMatrixAddElement(&S2, 0, 1, 3.0);
  SparseMatrixAdd(&S, S2, 1.0, 0.0);
  EXPECT_EQ(S.complex, 0);
  // The same matrix is added twice, first with factor 1, which keeps S real, then with factor i: 3
  // + 3i at (0, 1).
  SparseMatrixAdd(&S, S2, 0.0, 1.0);
  EXPECT_EQ(S.complex, 1);
  EXPECT_EQ(At(S, 0, 1), cd(3.0, 3.0));

  // Conjugate transpose of 1 + 2i at (0, 1); a 2 + 0i entry stays, a zero is dropped.
  SparseMatrixType C = Empty(2, 3, true, 2);
  ComplexSparseMatrixAddElement(&C, 0, 1, 1.0, 2.0);
  ComplexSparseMatrixAddElement(&C, 1, 2, 2.0, 0.0);
  ComplexSparseMatrixAddElement(&C, 1, 0, 0.0, 0.0);
  SparseMatrixConjugateTranspose(&C);
  EXPECT_EQ(C.Ni, 3u);
  EXPECT_EQ(C.Nj, 2u);
  EXPECT_EQ(C.nnz, 2u);
  EXPECT_EQ(At(C, 1, 0), cd(1.0, -2.0));
  EXPECT_EQ(At(C, 2, 1), cd(2.0, 0.0));
  EXPECT_EQ(C.capacity, 2u);

  // Complex trace.
  SparseMatrixType T = Empty(2, 2, true, 1);
  ComplexSparseMatrixAddElement(&T, 0, 0, 1.0, 1.0);
  // An off-diagonal entry that the trace must leave out.
  ComplexSparseMatrixAddElement(&T, 0, 1, 5.0, 0.0);
  const Complex16 tr = ComplexSparseMatrixTrace(&T);
  EXPECT_EQ(tr.re, 1.0);
  EXPECT_EQ(tr.im, 1.0);

  // Transform with the identity: A without its zero entries; above every contribution: empty.
  SparseMatrixType A2 = Empty(3, 3, false, 2), I3, X, Y;
  RealSparseMatrixAddElement(&A2, 0, 1, 2.0);
  RealSparseMatrixAddElement(&A2, 2, 2, 0.0);
  I3.Ni = I3.Nj = 3;
  I3.bits = 2;
  InitSparseIdentityMatrix(&I3);
  X.bits = Y.bits = 2;
  SparseMatrixTransform(&X, A2, I3, 0.0);
  EXPECT_EQ(X.nnz, 1u);
  EXPECT_EQ(At(X, 0, 1), cd(2.0, 0));
  EXPECT_EQ(std::string(X.name), "U^* A U^T U=(I_Matrix) A=(Matrix)");
  // The only non-zero contribution is 2, below the threshold of 5.
  SparseMatrixTransform(&Y, A2, I3, 5.0);
  EXPECT_EQ(Y.nnz, 0u);

  // A singular matrix: the inverse is refused and S is unchanged.
  SparseMatrixType Sg = Empty(2, 2, false, 1);
  // The second row and column stay empty, so the determinant is zero.
  RealSparseMatrixAddElement(&Sg, 0, 0, 1.0);
  EXPECT_LT(SparseMatrixInverse(&Sg, 0.0), 0.0);
  EXPECT_EQ(Sg.nnz, 1u);
}

TEST(SparseMatrixArithmetic, DenseBlockInsertion) {
  MatrixType B;
  B.Ni = 2;
  B.Nj = 3;
  B.complex = 1;
  InitMatrix(&B);
  B.re[0][0] = 1;
  B.re[0][2] = 2;
  B.im[1][1] = 3;
  SparseMatrixType S = Empty(4, 5, false, 2);
  // The 2 x 3 block covers rows 2 to 3 and columns 2 to 4, the last ones of a 4 x 5 matrix.
  ASSERT_EQ(SparseMatrixAddMatrix(&S, 2, 2, B, 0.0), 0);  // exactly into the corner
  EXPECT_EQ(S.complex, 1);
  EXPECT_EQ(S.nnz, 3u);  // zero elements are skipped
  EXPECT_EQ(At(S, 2, 4), cd(2, 0));
  EXPECT_EQ(At(S, 3, 3), cd(0, 3));
  // Transposed, the block takes three rows and two columns, so its element (0, 2) lands at (2, 0).
  ASSERT_EQ(SparseMatrixAddMatrixTransposed(&S, 0, 0, B, 0.0), 0);
  EXPECT_EQ(At(S, 2, 0), cd(2, 0));
  EXPECT_EQ(At(S, 1, 1), cd(0, 3));

  // The first four offsets push the block one row or column past the edge. The huge ones target
  // wrap-around: 4294967295 + 2 is 1 in 32 bits, so a check that adds offset and size there would
  // let them through.
  struct Refused {
    unsigned r, c;
    bool transposed;
  } refused[] = {{3, 2, false}, {2, 3, false}, {2, 0, true}, {0, 4, true}, {4294967295u, 0, false},
                 {0, 4294967294u, false}, {4294967294u, 0, true}};
  for (const Refused& x : refused) {
    testing::internal::CaptureStdout();
    const int status = x.transposed ? SparseMatrixAddMatrixTransposed(&S, x.r, x.c, B, 0.0)
                                    : SparseMatrixAddMatrix(&S, x.r, x.c, B, 0.0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << x.r << "," << x.c;
    EXPECT_EQ(out, std::string("Trid to add elements outside boundary of SparseMatrix in ") +
                       (x.transposed ? "SparseMatrixAddMatrixTransposed\n" : "SparseMatrixAddMatrix\n"));
  }
  // Three entries from each accepted insertion, at six distinct positions; the refused calls added
  // none.
  EXPECT_EQ(S.nnz, 6u);
}

TEST(SparseMatrixArithmetic, KernelsRefuseComplexAndSumCompensated) {
  SparseMatrixType C = Empty(2, 2, true, 1);
  std::snprintf(C.name, sizeof C.name, "H");
  // The sevens show whether a refused kernel touched its output.
  double x[2] = {1, 1}, y[2] = {7, 7}, r = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RealSparseMatrixVector(C, x, y), 1);
  EXPECT_EQ(RealTransposeSparseMatrixVector(C, x, y), 1);
  EXPECT_EQ(RealVectorSparseMatrixVector(C, x, &r), 1);
  const std::string line = "tried to use the function RealMatrixVector on a complex Matrix\nName of the matrix H\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line + line);
  EXPECT_EQ(y[0], 7.0);
  EXPECT_EQ(r, 7.0);

  // Terms 1, 2^-53, 2^-53 in storage order: a plain running sum gives 1.
  SparseMatrixType S = Empty(3, 3, false, 2);
  RealSparseMatrixAddElement(&S, 0, 0, 1.0);
  // 1 + 2^-53 lies halfway between two doubles and rounds back to 1, so both small terms would be
  // lost. Together they are 2^-52, which makes the exact sum the next double above 1, and a
  // compensated sum must return that.
  RealSparseMatrixAddElement(&S, 1, 1, std::ldexp(1.0, -53));
  RealSparseMatrixAddElement(&S, 2, 2, std::ldexp(1.0, -53));
  double ones[3] = {1, 1, 1}, q = 0;
  ASSERT_EQ(RealVectorSparseMatrixVector(S, ones, &q), 0);
  EXPECT_EQ(q, 1.0000000000000002);

  SparseMatrixType Out;
  MatrixType M;
  EXPECT_EQ(DenseMatrixSparseMultiply(&Out, M, S), 0);
  EXPECT_EQ(SparseMatrixDenseMultiply(&Out, S, M), 0);
  EXPECT_EQ(DenseMatrixSparseTransform(&Out, M, S, 0), 0);
  EXPECT_EQ(SparseMatrixDenseTransform(&Out, S, M, 0), 0);
  EXPECT_EQ(DenseMatrixSparseTransformPart(&Out, M, S, 0, 0, 1, 0, 1), 0);
  EXPECT_EQ(SparseMatrixDenseTransformPart(&Out, S, M, 0, 0, 1, 0, 1), 0);
  EXPECT_EQ(SparseMatrixTransformPart(&Out, S, S, 0, 0, 1, 0, 1), 0);
  EXPECT_EQ(Out.nnz + Out.capacity + Out.Ni, 0u);
}

}  // namespace
