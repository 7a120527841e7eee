// Hostile files for the dense and sparse matrix readers and writers: a device without end read as
// a matrix, a full device written to.
#include <gtest/gtest.h>

#include <string>

#include "numeric/matrix.h"
#include "numeric/matrix_text_files.h"
#include "numeric/sparse_matrix.h"

TEST(HostileNumericFiles, SparseMatrixPrintedToAFullDeviceFails) {
  SparseMatrixType S;
  S.Ni = S.Nj = 2;
  S.bits = 2;
  ASSERT_EQ(InitSparseMatrix(&S), 0);
  ASSERT_EQ(RealSparseMatrixAddElement(&S, 0, 1, 2.5), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintSparseMatrix(S, "/dev/full", "w"), 1);
  EXPECT_EQ(FilePrintSparseMatrixMathematica(S, "/dev/full", "w"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Writing to /dev/full failed."), std::string::npos);
}

TEST(HostileNumericFiles, AMatrixIsNotReadFromADevice) {
  MatrixType M;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadMatrixType(&M, "/dev/zero"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR\n/dev/zero is not a regular file.\n"), std::string::npos);
}
