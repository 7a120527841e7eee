// Operations on the two-chain record (an impurity coupled to a valence and a conduction chain)
// through its dense form, and readable listings of it and of the nested two-chain record.
// Dense form M, dimension 1 + val.N + con.N: index 0 the impurity with energy
// (val.a[0] + con.a[0])/2, indices 1..val.N the valence chain (val.b[0] couples it to the
// impurity), then the conduction chain (con.b[0] couples its first site to the impurity).
#pragma once

#include <cstdio>

#include "greens/chains/green_records.h"
#include "numeric/matrix.h"

// out is constructed with the sizes of in and gets all its values (names are the constructor's).
// 0, or 1 when out cannot be constructed (an empty sub-chain included).
int DoubleTriDiagonalMatrixCopy(DoubleTriDiagonalMatrixType* out, const DoubleTriDiagonalMatrixType& in);
// The first nval valence and ncon conduction sites of in. 0; 1 when in holds fewer sites or
// out cannot be constructed (nval or ncon 0 included).
int DoubleTriDiagonalMatrixPart(DoubleTriDiagonalMatrixType* out, const DoubleTriDiagonalMatrixType& in,
                                unsigned nval, unsigned ncon);
// M becomes x M; a0 = 0 and b0 = 1 afterwards.
void DoubleTriDiagonalMatrixScalarMultiply(DoubleTriDiagonalMatrixType* M, double x);
// M_A becomes M_A + x M_B; the four scalars of A stay. 0, or 1 (A unchanged) when B has fewer
// valence or conduction sites than A.
int DoubleTriDiagonalMatrixAdd(DoubleTriDiagonalMatrixType* A, const DoubleTriDiagonalMatrixType& B, double x);
// Values of both sub-chains and a0, b0 below eps in magnitude become 0.
void DoubleTriDiagonalMatrixChop(DoubleTriDiagonalMatrixType* M, double eps);
// MI = M^-1 (real); the result of MatrixInverse, -1.0 when MI cannot be constructed.
double DoubleTriDiagonalMatrixInverse(const DoubleTriDiagonalMatrixType& M, MatrixType* MI);

// y = M x; the complex forms act on both parts; r = x^T M x, x^dagger M x (imaginary part 0).
void RealDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* x, double* y);
void ComplexDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* xRe,
                                          const double* xIm, double* yRe, double* yIm);
void RealVectorDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* x, double* r);
void ComplexVectorDoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& M, const double* xRe,
                                                const double* xIm, double* rRe, double* rIm);

// Listings; 0, or 1 when a sub-chain holds fewer values than its N says.
int PrintDoubleTriDiagonalMatrix(const DoubleTriDiagonalMatrixType& M);
int StreamPrintDoubleTriDiagonalMatrix(const DoubleTriDiagonalMatrixType& M, FILE* stream);
int PrintSecondDoubleTriDiagonalMatrix(const SecondDoubleTriDiagonalMatrixType& M);
int StreamPrintSecondDoubleTriDiagonalMatrix(const SecondDoubleTriDiagonalMatrixType& M, FILE* stream);
