// Elementary operations on chains and stars: copies, sub-records, ordering of a bath, scaling,
// sums, shifts, chopping, products with vectors and the resolvent matrix of a chain.
#pragma once

#include <vector>

#include "greens/chains/green_records.h"
#include "host/complex16.h"

// Chains. Dense form T: T(i-1,i-1) = a[i], T(i-1,i) = T(i,i-1) = b[i].
int TriDiagonalMatrixCopy(TriDiagonalMatrixType* out, const TriDiagonalMatrixType& in);
// Sites iStart..iEnd (counted from 1) of in; a[0], b[0] and mu are kept.
int TriDiagonalMatrixPart(TriDiagonalMatrixType* out, const TriDiagonalMatrixType& in, unsigned iStart,
                          unsigned iEnd);
void TriDiagonalMatrixScalarMultiply(TriDiagonalMatrixType* M, double x);
void TriDiagonalMatrixAdd(TriDiagonalMatrixType* A, const TriDiagonalMatrixType& B, double x);
void ShiftTriDiagonalMatrix(TriDiagonalMatrixType* M, double x);
void TriDiagonalMatrixChop(TriDiagonalMatrixType* M, double eps);
void TriDiagonalMatrixChopReduceDimension(TriDiagonalMatrixType* M, double eps);
int TriDiagonalMatrixBProduct(TriDiagonalMatrixType* M, unsigned i, unsigned j, double* out);
void RealTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* x, double* y);
void ComplexTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* xRe, const double* xIm,
                                    double* yRe, double* yIm);
void RealVectorTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* x, double* r);
void ComplexVectorTriDiagonalMatrixVector(const TriDiagonalMatrixType& M, const double* xRe,
                                          const double* xIm, double* rRe, double* rIm);

// The resolvent (z - T)^-1 of the chain's matrix at z = (w + shift) + i eta, N x N row-major
// into G (resized). a[0] and b[0] do not enter.
void TriDiagonalMatrixResolvent(const TriDiagonalMatrixType& M, double w, double shift, double eta,
                                std::vector<Complex16>& G);

// Stars. Dense form S: S(0,0) = a[1], S(i,i) = a[i+1], S(0,i) = S(i,0) = b[i].
int AndersonMatrixCopy(AndersonMatrixType* out, const AndersonMatrixType& in);
int AndersonMatrixPart(AndersonMatrixType* out, const AndersonMatrixType& in, unsigned first, unsigned last);
int AndersonMatrixOrder(AndersonMatrixType* out, const AndersonMatrixType& in);
int AndersonMatrixOrderAndAbs(AndersonMatrixType* out, const AndersonMatrixType& in);
void OrderAndersonMatrix(AndersonMatrixType* M);
// qsort comparison of the first double of two (energy, coupling) pairs.
int OrderAndersonMatrixCompare(const void* x, const void* y);
void AndersonMatrixScalarMultiply(AndersonMatrixType* M, double x);
void AndersonMatrixAdd(AndersonMatrixType* A, const AndersonMatrixType& B, double x);
void AndersonMatrixChop(AndersonMatrixType* M, double eps);
void AndersonMatrixChopReduceDimension(AndersonMatrixType* M, double eps);
void RealAndersonMatrixVector(const AndersonMatrixType& M, const double* x, double* y);
void ComplexAndersonMatrixVector(const AndersonMatrixType& M, const double* xRe, const double* xIm,
                                 double* yRe, double* yIm);
void RealVectorAndersonMatrixVector(const AndersonMatrixType& M, const double* x, double* r);
void ComplexVectorAndersonMatrixVector(const AndersonMatrixType& M, const double* xRe, const double* xIm,
                                       double* rRe, double* rIm);
