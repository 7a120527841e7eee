// Conversions between pole lists, chains and stars. Pole lists become chains through an
// auxiliary star tridiagonalised from a dummy impurity; chains become stars and pole lists by
// diagonalising the chain behind its first site, or the whole chain.
#pragma once

#include <vector>

#include "greens/chains/green_records.h"

// At most n sites; negative weights enter with their absolute value. 0, or 1 after a message.
int ListOfPolesToTridiagonalMatrix(const ListOfPoles& L, TriDiagonalMatrixType* out, unsigned n);
// Three-vector recursion, no re-orthogonalisation; the constant A0 is not carried (a[0] = 0).
int ListOfPolesToTridiagonalMatrixNonOrthogonal(const ListOfPoles& L, TriDiagonalMatrixType* out, unsigned n);
int ListOfPolesToAndersonMatrix(const ListOfPoles& L, AndersonMatrixType* S);
int TriDiagonalMatrixToAndersonMatrix(const TriDiagonalMatrixType& chain, AndersonMatrixType* S);
// As above; T (N x N row-major) gets row 0 = the first chain site, row k = bath level a[k+1]
// over the chain sites. The star keeps the name "Matrix" and mu 0.
int TriDiagonalMatrixToAndersonMatrixVectors(const TriDiagonalMatrixType& chain, std::vector<double>& T,
                                             AndersonMatrixType* S);
int TriDiagonalMatrixToListOfPoles(const TriDiagonalMatrixType& chain, ListOfPoles* L);
int AndersonMatrixToListOfPoles(const AndersonMatrixType& S, ListOfPoles* L);
