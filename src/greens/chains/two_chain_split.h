// Splitting a Green's function into an impurity coupled to a valence chain (bath levels below
// mu) and a conduction chain (levels above), and joining the nested form back into one chain.
// Levels inside the window mu - Epsilon .. mu + Epsilon are shared by both chains with weights
// that vary linearly across it, so the split is smooth in the level energy.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/matrix.h"

// D (constructed here) holds G of S: a0 + b0^2/(z - S.a[1] - Delta_val - Delta_con). T gets one
// row per site of D's dense form (0 the impurity, then the valence, then the conduction sites)
// over the star's sites. 0; 1 when an auxiliary star cannot be built; 2 for a star of fewer
// than two sites (nothing constructed).
int AndersonMatrixToDoubleTriDiagonalMatrixPlusT(const AndersonMatrixType& S, MatrixType* T,
                                                 DoubleTriDiagonalMatrixType* D, double mu, double Epsilon);
int AndersonMatrixToDoubleTriDiagonalMatrix(const AndersonMatrixType& S, DoubleTriDiagonalMatrixType* D, double mu,
                                            double Epsilon);
// Through the star of the chain; T then holds D's sites over the chain's sites.
int TriDiagonalMatrixToDoubleTriDiagonalMatrix(const TriDiagonalMatrixType& chain, DoubleTriDiagonalMatrixType* D,
                                               double mu, double Epsilon);
int TriDiagonalMatrixToDoubleTriDiagonalMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T,
                                                    DoubleTriDiagonalMatrixType* D, double mu, double Epsilon);
// The first site kept apart: SD.a0, SD.b0 are the chain's, SD.Dt the split of the chain behind it.
int TriDiagonalMatrixToSecondDoubleTriDiagonalMatrix(const TriDiagonalMatrixType& chain,
                                                     SecondDoubleTriDiagonalMatrixType* SD, double mu, double Epsilon);
int TriDiagonalMatrixToSecondDoubleTriDiagonalMatrixPlusT(const TriDiagonalMatrixType& chain, MatrixType* T,
                                                          SecondDoubleTriDiagonalMatrixType* SD, double mu,
                                                          double Epsilon);
// The nested form back into a chain of n sites (constructed here). 0, or 1 after a message.
int SecondDoubleTriDiagonalMatrixToTriDiagonalMatrix(const SecondDoubleTriDiagonalMatrixType& SD,
                                                     TriDiagonalMatrixType* out, unsigned n);
