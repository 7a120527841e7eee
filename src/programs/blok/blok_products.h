// Matrix-vector products and quadratic forms of the Blok chain and star. The record stands for H
// with the diagonal blocks a[k], the couplings b[k-1] above the diagonal (chain: block row k-1,
// column k; star: row 0, column k) and their transposes (real routines) or conjugate transposes
// (complex routines) below. Vectors hold their blocks one after another in the order of the
// diagonal blocks; a complex vector is two arrays, real and imaginary parts. Input and output
// arrays are distinct; the input and the record are never changed.
//
// Real routines fail (1, after the block routine's lines and a report naming the record and the
// block) on a complex block when they reach it; what was added before stays. Every routine
// refuses (1, after a message, nothing written) a record that does not hold its N blocks or whose
// blocks do not fit together. N = 0: nothing is written, the forms give 0, status 0.
#pragma once

#include "programs/blok/blok_records.h"

int RealBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* x, double* y);
int ComplexBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* xRe, const double* xIm,
                                       double* yRe, double* yIm);
// x^T H x and x^+ H x.
int RealVectorBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* x, double* result);
int ComplexVectorBlokTriDiagonalMatrixVector(const BlokTriDiagonalMatrixType& M, const double* xRe,
                                             const double* xIm, double* resultRe, double* resultIm);

int RealBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* x, double* y);
int ComplexBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* xRe, const double* xIm,
                                    double* yRe, double* yIm);
int RealVectorBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* x, double* result);
int ComplexVectorBlokAndersonMatrixVector(const BlokAndersonMatrixType& M, const double* xRe, const double* xIm,
                                          double* resultRe, double* resultIm);
