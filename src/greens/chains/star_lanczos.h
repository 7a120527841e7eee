// Lanczos tridiagonalisation of implicitly given real symmetric matrices (stars, two-chain forms,
// diagonal matrices) into chains: the chain holds <v0|(z - H)^-1|v0> as a continued fraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "greens/chains/green_records.h"

// The reference recursion on a star, started on the impurity, re-orthogonalised twice. T gets
// the Lanczos vectors row-major (Trows rows of S.N columns, row k = chain site k+1 over the
// star's basis). Stops early with a decoupled site of energy 0 when the Krylov space is
// exhausted. 0, or 1 after a message.
int AndersonMatrixToTriDiagonalMatrixVectors(const AndersonMatrixType& S, std::vector<double>& T,
                                             unsigned& Trows, TriDiagonalMatrixType* chain, unsigned n);
int AndersonMatrixToTriDiagonalMatrix(const AndersonMatrixType& S, TriDiagonalMatrixType* chain, unsigned n);
// Three-vector recursion without re-orthogonalisation.
int AndersonMatrixToTriDiagonalMatrixNonOrthogonal(const AndersonMatrixType& S, TriDiagonalMatrixType* chain,
                                                   unsigned n);
// The dense form of the two-chain record, started on its impurity; zero-padded when exhausted.
int DoubleTriDiagonalMatrixToTriDiagonalMatrix(const DoubleTriDiagonalMatrixType& D, TriDiagonalMatrixType* chain,
                                               unsigned n);
// H = diag(E) from the given (not normalised) vector v0 of length n; n chain sites.
int EigenstateToTridiagonalMatrix(const double* v0, const double* E, unsigned n, TriDiagonalMatrixType* chain);

// A real square coordinate-list matrix (entry k: value[k] at (row[k], col[k]), counted from 0;
// repeated positions add up) from basis vector 0. T gets n rows of cols Lanczos vectors (not
// reduced when the recursion stops early, at N = u). chain.a[0], b[0] = constant, prefactor.
// 0, or 1 after a message (also for entries outside the shape or a non-square matrix).
int SparseCoordinateToTriDiagonalMatrix(unsigned rows, unsigned cols, size_t count, const double* value,
                                        const uint32_t* row, const uint32_t* col, double constant, double prefactor,
                                        const char* name, std::vector<double>& T, TriDiagonalMatrixType* chain,
                                        unsigned n);
