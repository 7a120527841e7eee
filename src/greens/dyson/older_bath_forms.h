// Older forms of the bath Green's function, with the self-energy S given as a chain
// (S(z) = S.a[0] + S.b[0]^2 / (z - S.a[1] - ...)) instead of a list of poles.
//
// Statuses: 0 success, 1 failure after a line on standard output; inputs too short for a route
// (a chain or star without the sites it reads) are refused so.
#pragma once

#include "greens/chains/green_records.h"

// 1 / (z - T(z) + S(z)) as a chain, T the chain G behind its first site (G.N >= 1); for G with
// constant 0 and prefactor 1 this is (G^-1 + S)^-1. The result is named "Matrix", mu 0.
int VeryOldGBathNewTriDiagonalRepresentation(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S,
                                             TriDiagonalMatrixType* result);
// 1 / (z - T(z) + 1 / (z - S(z))) as a chain.
int OldGBathNewTriDiagonalRepresentation(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S,
                                         TriDiagonalMatrixType* result);

// The star G0 (G0.N >= 1) with every bath level dressed with S: level k becomes the S.N + 1
// poles of b_k^2 / (z - a_(k+1) - S(z)) in slots (k-1)(S.N+1) + 2 .. k(S.N+1) + 1, ascending
// within a level and not sorted as a whole. The result keeps the name "Matrix" and mu 0.
int OldGBathAndTriAndRepresentation(const AndersonMatrixType& G0, const TriDiagonalMatrixType& S,
                                    AndersonMatrixType* result);
// The same; the double is not used.
int GBathAndTriAndRepresentation(const AndersonMatrixType& G0, double unused, const TriDiagonalMatrixType& S,
                                 AndersonMatrixType* result);
// The same with the bath levels shared among the threads of one OpenMP region; the result does not
// depend on the thread count. After a failure in any thread no further levels are written.
int GBathAndTriAndRepresentationParallel(const AndersonMatrixType& G0, const TriDiagonalMatrixType& S,
                                         AndersonMatrixType* result);

// The chain G (G.N >= 2) whose sites from the second on each carry S as a side chain, written as a
// sparse matrix of dimension (G.N - 1)(S.N + 1) + 1 and tridiagonalised by Lanczos from the first
// site into n sites; constant and prefactor those of G.
int GBathTriDiagonalRepresentation(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S,
                                   TriDiagonalMatrixType* result, unsigned n);
