// Products and quadratic forms of the valence/conduction pair of Blok chains. The pair stands for
// one matrix whose chains start from a common shared block: the shared block carries
// (val.a[0] + con.a[0]) / 2, val.b[0] joins it to valence block 1 and con.b[0] to conduction
// block 1, the (conjugate) transposes below, and each chain continues on its own blocks. A
// vector holds the shared block, then valence blocks 1 .. Nv-1, then conduction blocks
// 1 .. Nc-1. Ef, Epsilon, a0 and b0 play no part.
#pragma once

#include "programs/blok/blok_records.h"

// y = H x. The input arrays are writable: the products mask part of them while they run and
// restore them before they return (also after a failure), so two calls must not share an input
// at the same time. 1 after the chain product's lines when a real product meets a complex block,
// or after a message when the chains' first blocks differ in shape or a chain holds no blocks.
int RealBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, double* x, double* y);
int ComplexBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, double* xRe, double* xIm,
                                             double* yRe, double* yIm);
// x^T H x and x^+ H x; the result is left as it was when the product fails.
int RealVectorBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, const double* x,
                                                double* result);
int ComplexVectorBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, const double* xRe,
                                                   const double* xIm, double* resultRe, double* resultIm);

// Number of entries of a vector of the pair (0 when the pair is not well formed).
size_t BlokDoubleTriDiagonalMatrixLength(const BlokDoubleTriDiagonalMatrixType& M);
