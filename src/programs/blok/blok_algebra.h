// Algebra of the Blok records, block by block through the dense-matrix operations: conjugate
// transpose, complex conjugate, transpose, copy, contiguous part, real scaling, addition of a
// multiple of a second record and chopping of small elements. Blocks are visited in the order
// a[0], b[0], a[1], b[1], ..., a[N-1]. The pair forms apply the chain form to val, then to con,
// and never touch a0 or b0. Statuses: 0, or 1 when any block (or either chain) failed.
#pragma once

#include "programs/blok/blok_records.h"

// Diagonal blocks replaced by their conjugate transposes ("^+"); the couplings stay, since the
// coupling above the diagonal of H^+ is that of H.
int BlokTriDiagonalMatrixConjugateTranspose(BlokTriDiagonalMatrixType* M);
int BlokAndersonMatrixConjugateTranspose(BlokAndersonMatrixType* M);
int BlokDoubleTriDiagonalMatrixConjugateTranspose(BlokDoubleTriDiagonalMatrixType* M);

// Every block gains "^*" (where its name has room) and its imaginary parts change sign.
void BlokTriDiagonalMatrixComplexConjugate(BlokTriDiagonalMatrixType* M);
void BlokAndersonMatrixComplexConjugate(BlokAndersonMatrixType* M);
int BlokDoubleTriDiagonalMatrixComplexConjugate(BlokDoubleTriDiagonalMatrixType* M);

// Diagonal blocks transposed ("^T"), couplings complex-conjugated ("^*").
int BlokTriDiagonalMatrixTranspose(BlokTriDiagonalMatrixType* M);
int BlokAndersonMatrixTranspose(BlokAndersonMatrixType* M);
int BlokDoubleTriDiagonalMatrixTranspose(BlokDoubleTriDiagonalMatrixType* M);

// Out (not read, not released) becomes a deep copy of In, record name "Matrix" (the pair copies
// name, Ef and Epsilon). 1 when In has no blocks or memory runs out (Out then holds no blocks).
int BlokTriDiagonalMatrixCopy(BlokTriDiagonalMatrixType* Out, const BlokTriDiagonalMatrixType& In);
int BlokAndersonMatrixCopy(BlokAndersonMatrixType* Out, const BlokAndersonMatrixType& In);
int BlokDoubleTriDiagonalMatrixCopy(BlokDoubleTriDiagonalMatrixType* Out, const BlokDoubleTriDiagonalMatrixType& In);

// Chain: diagonal blocks first .. last with the couplings between them. Star: the impurity block
// plus bath blocks first .. last (first >= 1) with their couplings, In's name kept. Pair: val cut
// to its blocks 0 .. lastval and con to 0 .. lastcon (name, Ef, Epsilon copied first). 1 for a
// range outside In (Out untouched) or when memory runs out.
int BlokTriDiagonalMatrixPart(BlokTriDiagonalMatrixType* Out, const BlokTriDiagonalMatrixType& In, unsigned first,
                              unsigned last);
int BlokAndersonMatrixPart(BlokAndersonMatrixType* Out, const BlokAndersonMatrixType& In, unsigned first,
                           unsigned last);
int BlokDoubleTriDiagonalMatrixPart(BlokDoubleTriDiagonalMatrixType* Out, const BlokDoubleTriDiagonalMatrixType& In,
                                    unsigned lastval, unsigned lastcon);

void BlokTriDiagonalMatrixScalarMultiply(BlokTriDiagonalMatrixType* M, double x);
void BlokAndersonMatrixScalarMultiply(BlokAndersonMatrixType* M, double x);
int BlokDoubleTriDiagonalMatrixScalarMultiply(BlokDoubleTriDiagonalMatrixType* M, double x);

// M += x B block by block (a real block of M turns complex for a complex block of B). B must
// hold at least M's blocks: otherwise 1 after a message, M unchanged. A block of another shape
// is left as it is (MatrixAdd's message) and the walk goes on; the result is then 1.
int BlokTriDiagonalMatrixAdd(BlokTriDiagonalMatrixType* M, const BlokTriDiagonalMatrixType& B, double x);
int BlokAndersonMatrixAdd(BlokAndersonMatrixType* M, const BlokAndersonMatrixType& B, double x);
int BlokDoubleTriDiagonalMatrixAdd(BlokDoubleTriDiagonalMatrixType* M, const BlokDoubleTriDiagonalMatrixType& B,
                                   double x);

// Elements (real and imaginary parts apart) of modulus below x become 0; a complex block left
// without an imaginary part of at least x becomes real.
void BlokTriDiagonalMatrixChop(BlokTriDiagonalMatrixType* M, double x);
void BlokAndersonMatrixChop(BlokAndersonMatrixType* M, double x);
int BlokDoubleTriDiagonalMatrixChop(BlokDoubleTriDiagonalMatrixType* M, double x);
