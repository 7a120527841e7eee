// Sparse matrix in coordinate form: (row, column, value) entries with a hash index on the
// position, so that adding at a position already held accumulates in constant expected time; its
// conversions with the dense records, text forms, arithmetic, products and matrix-vector kernels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// Entries occupy indices 0 .. nnz-1 of the entry arrays, which hold `capacity` slots. The index:
// the key of a position is row XOR (col rotated left by 16 bits); its bucket is the lookup3 hash
// of the key's 4 little-endian bytes kept to `bits` bits. buckets[b] is the 1-based index of the
// newest entry of the bucket (0 when empty) and next[e] the 1-based index of the entry after e in
// its chain (0 at the end). The bucket table never grows: chains lengthen as nnz grows. The
// arrays live in standard containers, so a copy of the record is a deep copy; read-only
// operations take it by const reference.
struct SparseMatrixType {
  char name[256] = "Matrix";
  uint32_t Ni = 0;
  uint32_t Nj = 0;
  uint32_t nnz = 0;
  uint32_t capacity = 0;
  int complex = 0;
  std::vector<double> re;
  std::vector<double> im;  // only while complex is set
  std::vector<int32_t> row;
  std::vector<int32_t> col;
  std::vector<int32_t> next;
  std::vector<int32_t> buckets;  // 2^bits chain heads
  uint32_t bits = 0;             // set by the creator before InitSparseMatrix; at most 30
  double a0 = 0.0;               // the three scalars of CompactMatrixType, carried by the conversions
  double b0 = 1.0;
  double mu = 0.0;
};

inline constexpr uint32_t SparseMatrixMaxBits = 30;

// ---- storage and elements (status 0 ok, 1 failure)
// Init and the identity take Ni, Nj, complex and bits from S; 1 (with a message) for bits above
// 30 or storage that cannot be allocated.
int InitSparseMatrix(SparseMatrixType* S);
int InitSparseIdentityMatrix(SparseMatrixType* S);
int FreeSparseMatrix(SparseMatrixType* S);
int MakeRealSparseMatrixComplex(SparseMatrixType* S);
void MinimalAlocSpareseMatrix(SparseMatrixType* S);
int RealSparseMatrixAddElement(SparseMatrixType* S, unsigned row, unsigned col, double value);
int ComplexSparseMatrixAddElement(SparseMatrixType* S, unsigned row, unsigned col, double re, double im);
int SparseMatrixAddElement(SparseMatrixType* S, unsigned row, unsigned col, double re, double im);
void SparseMatrixExtractElement(const SparseMatrixType& S, unsigned row, unsigned col, double* re, double* im);
// Drops the entries whose modulus is not above the threshold, keeping the order of the others.
void SparseMatrixChop(SparseMatrixType* S, double threshold);
void RemoveZeroSpareseMatrix(SparseMatrixType* S, double threshold);

// ---- copies and conversions (S fresh: uninitialised or freed)
int SparseMatrixCopy(SparseMatrixType* S, const SparseMatrixType& A);
int SparseMatrixPart(SparseMatrixType* S, const SparseMatrixType& A, unsigned rowFirst, unsigned rowLast,
                     unsigned colFirst, unsigned colLast);
int MatrixToSparseMatrix(const MatrixType& A, SparseMatrixType* S, double threshold);
SparseMatrixType CompactMatrixToSparseMatrix(const CompactMatrixType& K);
CompactMatrixType SparseMatrixToCompactMatrix(const SparseMatrixType& S);

// ---- text forms
int PrintSparseMatrix(const SparseMatrixType& S);
int StreamPrintSparseMatrix(const SparseMatrixType& S, FILE* stream);
int FilePrintSparseMatrix(const SparseMatrixType& S, const char* path, const char* mode);
int PrintSparseMatrixMathematica(const SparseMatrixType& S);
int StreamPrintSparseMatrixMathematica(const SparseMatrixType& S, FILE* stream);
int FilePrintSparseMatrixMathematica(const SparseMatrixType& S, const char* path, const char* mode);

// ---- arithmetic and products (S changed in place, or fresh where noted)
int SparseMatrixAdd(SparseMatrixType* S, const SparseMatrixType& B, double re, double im);
int SparseMatrixScalarMultiply(SparseMatrixType* S, double re, double im);
int SparseMatrixMultiply(SparseMatrixType* S, const SparseMatrixType& A, const SparseMatrixType& B);  // fresh S
// Fresh S = conj(T) A T^T with the bits the caller set in S; each contribution below the
// threshold is dropped before it is summed.
int SparseMatrixTransform(SparseMatrixType* S, const SparseMatrixType& A, const SparseMatrixType& T,
                          double threshold);
// S = S^-1 through a dense copy; the smallest squared pivot modulus (at most 1), or negative.
double SparseMatrixInverse(SparseMatrixType* S, double threshold);
void SparseMatrixTranspose(SparseMatrixType* S);
void SparseMatrixConjugateTranspose(SparseMatrixType* S);
void SparseMatrixComplexConjugate(SparseMatrixType* S);
double RealSparseMatrixTrace(const SparseMatrixType* S);
Complex16 ComplexSparseMatrixTrace(const SparseMatrixType* S);
int SparseMatrixAddMatrix(SparseMatrixType* S, unsigned rowOffset, unsigned colOffset, const MatrixType& A,
                          double threshold);
int SparseMatrixAddMatrixTransposed(SparseMatrixType* S, unsigned rowOffset, unsigned colOffset, const MatrixType& A,
                                    double threshold);

// ---- matrix-vector kernels (outputs set to 0, then accumulated; the real ones refuse a complex S)
int RealSparseMatrixVector(const SparseMatrixType& S, const double* x, double* y);
int RealTransposeSparseMatrixVector(const SparseMatrixType& S, const double* x, double* y);
int ComplexSparseMatrixVector(const SparseMatrixType& S, const double* xre, const double* xim, double* yre,
                              double* yim);
int ComplexConjugateTransposeSparseMatrixVector(const SparseMatrixType& S, const double* xre, const double* xim,
                                                double* yre, double* yim);
// *r = x^T S x by compensated summation.
int RealVectorSparseMatrixVector(const SparseMatrixType& S, const double* x, double* r);
int ComplexVectorSparseMatrixVector(const SparseMatrixType& S, const double* xre, const double* xim, double* rre,
                                    double* rim);

// ---- mixed dense and sparse products and transforms: not provided; each returns 0 and leaves
// its output untouched.
int DenseMatrixSparseMultiply(SparseMatrixType* S, const MatrixType& A, const SparseMatrixType& B);
int SparseMatrixDenseMultiply(SparseMatrixType* S, const SparseMatrixType& A, const MatrixType& B);
int DenseMatrixSparseTransform(SparseMatrixType* S, const MatrixType& A, const SparseMatrixType& T, double threshold);
int SparseMatrixDenseTransform(SparseMatrixType* S, const SparseMatrixType& A, const MatrixType& T, double threshold);
int DenseMatrixSparseTransformPart(SparseMatrixType* S, const MatrixType& A, const SparseMatrixType& T,
                                   double threshold, unsigned iMin, unsigned iMax, unsigned jMin, unsigned jMax);
int SparseMatrixDenseTransformPart(SparseMatrixType* S, const SparseMatrixType& A, const MatrixType& T,
                                   double threshold, unsigned iMin, unsigned iMax, unsigned jMin, unsigned jMax);
int SparseMatrixTransformPart(SparseMatrixType* S, const SparseMatrixType& A, const SparseMatrixType& T,
                              double threshold, unsigned iMin, unsigned iMax, unsigned jMin, unsigned jMax);
