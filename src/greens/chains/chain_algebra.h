// Green's-function algebra that stays in the chain form: sums of chains by a Lanczos recursion on
// the direct sum of their matrices, symmetrisation about E = 0 (chains) or about mu (stars), the
// difference through pole lists, the convolution of two chains on their product space and a
// scalar Dyson equation with bath chains on every site, both through a sparse Lanczos.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/matrix.h"

// R (constructed here) = G_A + G_B, re-orthogonalised against all earlier vectors. A chain of
// no sites counts with prefactor 0. 0, or 1 after a message.
int SumGreensfunctionsTriDiagonalRepresentation(const TriDiagonalMatrixType& A, const TriDiagonalMatrixType& B,
                                                TriDiagonalMatrixType* R);
// The same by the three-term recursion alone (orthogonality is lost on long chains).
int SumGreensfunctionsTriDiagonalRepresentationNonOrtho(const TriDiagonalMatrixType& A,
                                                        const TriDiagonalMatrixType& B, TriDiagonalMatrixType* R);
// T's spectrum averaged with its mirror image E -> -E; weight and constant kept, mu 0. T is
// replaced only when the sum has succeeded. 0, or 1 after a message (T unchanged).
int SymmetrizeTridiagonalMatrix(TriDiagonalMatrixType* T);
// Every bath level e gets a mirror at 2 mu - e, both with coupling b/sqrt 2. A star without
// sites stays as it is. 0, or 1 after a message.
int SymmetrizeAndersonMatrix(AndersonMatrixType* S);
// R = G_A - G_B through pole lists, negative weights repaired onto neighbours; R.a[0] =
// A.a[0] - B.a[0]. 0, or 1 after a message.
int DifferenceGreensFunctionTriDiagonalRepresentation(const TriDiagonalMatrixType& A,
                                                      const TriDiagonalMatrixType& B, TriDiagonalMatrixType* R);

// R (n sites at most) = [(z - H_A x 1 - 1 x H_B)^-1] at the pair of first sites: its spectral
// function is the convolution of those of A and B (their a[0] and b[0] do not enter).
// 0, or 1 after a message.
int GreenFunctionConvoluteTriDiagonalRepresentation(TriDiagonalMatrixType* R, const TriDiagonalMatrixType& A,
                                                    const TriDiagonalMatrixType& B, unsigned n);
// R = G.a[0] + G.b[0]^2 [(z - M)^-1](0,0), M the chain of G with a private copy of every bath
// chain k on every site u, coupled by sqrt|V(u,k)| baths[k].b[0]. V needs at least G.N rows and m
// columns (real parts read). R holds the whole Krylov space of site 0. 0, or 1 after a message.
int TriDiagonalMatrixDysonScalar(const TriDiagonalMatrixType& G, TriDiagonalMatrixType* R, const MatrixType& V,
                                 unsigned m, const TriDiagonalMatrixType* baths);
