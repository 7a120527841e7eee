// The row-pointer dense matrix: real and imaginary parts in two separate row-major blocks, read as
// re[i][j] and im[i][j], with its arithmetic, conversions, transforms, eigensystem and inverse.
#pragma once

#include <cstddef>
#include <vector>

#include "numeric/compact_matrix.h"

// One part (real or imaginary) of a row-pointer matrix: a contiguous row-major block of Ni*Nj
// doubles; part[i] is the start of row i, part[0] the start of the block. An empty part (no
// elements, or the imaginary part of a real matrix) stands for the null row table.
class MatrixPartBlock {
 public:
  std::vector<double> block;
  size_t stride = 0;  // Nj

  double* operator[](size_t i) { return block.data() + i * stride; }
  const double* operator[](size_t i) const { return block.data() + i * stride; }
  double* data() { return block.data(); }
  const double* data() const { return block.data(); }
  bool empty() const { return block.empty(); }
  explicit operator bool() const { return !block.empty(); }
  void release() {
    std::vector<double>().swap(block);
    stride = 0;
  }
};

// Row-pointer dense matrix. A copy of the record is a deep copy; read-only operations take it by
// const reference.
struct MatrixType {
  char name[256] = "Matrix";
  int Ni = 0;
  int Nj = 0;
  int complex = 0;
  MatrixPartBlock re;
  MatrixPartBlock im;  // meaningful only while complex is set
  double a0 = 0.0;
  double b0 = 1.0;
  double mu = 0.0;

  size_t ElementCount() const {
    return (Ni > 0 && Nj > 0) ? static_cast<size_t>(Ni) * static_cast<size_t>(Nj) : 0;
  }
};

// ---- storage and constructors
int InitMatrix(MatrixType* M);
int InitIdentityMatrix(MatrixType* M);
void FreeMatrix(MatrixType* M);
MatrixType identityMatrix(int n);
MatrixType identityMatrix(int rows, int cols);
MatrixType zeroMatrix(unsigned rows, unsigned cols);
MatrixType zeroMatrix(unsigned rows, unsigned cols, bool complex);
MatrixType nullMatrix();
bool isNullMatrix(const MatrixType& A);
std::vector<std::vector<MatrixType>> nullMatrixMatrix(unsigned rows, unsigned cols);
void FreeMatrixMatrix(std::vector<std::vector<MatrixType>>& grid);
int MakeRealMatrixComplex(MatrixType* M);
int MakeComplexMatrixReal(MatrixType* M);

// ---- copies and parts (fresh M)
int MatrixCopy(MatrixType* M, const MatrixType& A);
int MatrixPart(MatrixType* M, const MatrixType& A, unsigned rowFirst, unsigned rowLast, unsigned colFirst,
               unsigned colLast);
int MatrixCopyAddSpin(MatrixType* M, const MatrixType& A);

// ---- arithmetic
int MatrixAdd(MatrixType* M, const MatrixType& B, double re, double im);
int MatrixAddShifted(MatrixType* M, const MatrixType& B, double re, double im, int ishift, int jshift);
int MatrixAddShiftedConjugateTranspose(MatrixType* M, const MatrixType& B, double re, double im, int ishift,
                                       int jshift);
int MatrixScalarMultiply(MatrixType* M, double re, double im);
int MatrixMultiply(MatrixType* M, const MatrixType& A, const MatrixType& B);
int MatrixTranspose(MatrixType* M);
int MatrixConjugateTranspose(MatrixType* M);
void MatrixComplexConjugate(MatrixType* M);
void MatrixChop(MatrixType* M, double threshold);

// ---- conversions with CompactMatrixType
int MatrixToCompactMatrix(MatrixType* M, CompactMatrixType* K);  // consumes M
CompactMatrixType MatrixTypeToCompactMatrixType(const MatrixType& M);
int MatrixCopyToCompact(CompactMatrixType* K, const MatrixType& M);
int CompactMatrixCopyToMatrix(MatrixType* M, const CompactMatrixType& K);

// ---- matrix-vector kernels (outputs overwritten; 1 when a real-only kernel meets a complex matrix)
int RealMatrixVector(const MatrixType& A, const double* x, double* y);
int RealTransposeMatrixVector(const MatrixType& A, const double* x, double* y);
int ComplexMatrixVector(const MatrixType& A, const double* xre, const double* xim, double* yre, double* yim);
int ComplexConjugateTransposeMatrixVector(const MatrixType& A, const double* xre, const double* xim, double* yre,
                                          double* yim);
int RealVectorMatrixVector(const MatrixType& A, const double* x, double* r);
int ComplexVectorMatrixVector(const MatrixType& A, const double* xre, const double* xim, double* rre, double* rim);

// ---- transforms into the basis given by the rows of T: Out = T^* A T^T (Out created here)
int MatrixTransform(MatrixType* Out, const MatrixType& A, const MatrixType& T);
int MatrixTransformByCompactMatrix(MatrixType* Out, const MatrixType& A, const CompactMatrixType* T);
int MatrixTransformLeftRight(MatrixType* Out, const MatrixType& A, const MatrixType& L, const MatrixType& R);
int MatrixTransformPart(MatrixType* Out, const MatrixType& A, const MatrixType& T, unsigned MNiMin, unsigned MNiMax,
                        unsigned MNjMin, unsigned MNjMax);

// ---- eigensystem (lower triangle read; rows of V are eigenvectors, eigenvalues ascending)
int Eigensystem(const MatrixType& M, MatrixType* V, double* w);
int MatrixToEigensystem(const MatrixType& M, MatrixType* V, double* w);
int EigensystemToCompact(const MatrixType& A, CompactMatrixType* V, double* w);
// In-place inverse by Gauss-Jordan elimination with partial pivoting. Returns the smallest squared
// pivot modulus (at most 1.0); -1.0 when A is not square or singular, with A left unchanged.
double MatrixInverse(MatrixType* A);
