// Reduction of pole lists, stars and chains to fewer poles or bath levels: merging a pole into
// its neighbours (by number, by moment, without crossing the chemical potential), removing
// small weights, binning on an energy grid, and joining weakly coupled bath levels. Merges keep
// the total weight and the first moment. Lists shrink by lowering N; arrays keep their length.
#pragma once

#include <cstdint>

#include "greens/chains/green_records.h"

// Merge down to n poles, removing the smallest weight first (ties: the lowest energy).
void ReduceListOfPolesNumber(ListOfPoles* L, unsigned int n);
// Merge down to n poles, removing the pole of least weight times distance to its neighbour.
void ReduceListOfPolesMoment(ListOfPoles* L, unsigned int n);
// As Number, but a pole next to mu gives its weight only to its neighbour on its own side.
void ReduceListOfPolesNumberFermi(ListOfPoles* L, unsigned int n, double mu);
// nval poles below mu and ncon above, reduced separately and joined (valence first). A pole
// exactly at mu is shared half and half. 0, or 1 after a message (the list is then unchanged).
int ReduceListOfPolesNumberFermi(ListOfPoles* L, unsigned int nval, unsigned int ncon, double mu);

// The same for lists of amplitudes (weight = b^2); results come back as non-negative amplitudes.
void ReduceSqrtListOfPolesNumber(ListOfPoles* L, unsigned int n);
void ReduceSqrtListOfPolesMoment(ListOfPoles* L, unsigned int n);
void ReduceSqrtListOfPolesNumberFermi(ListOfPoles* L, unsigned int n, double mu);

// The bath of a star reduced to N - 1 levels (the star to N sites). 0, or 1 for N < 2.
int ReducePolesAndersonMatrixNumber(AndersonMatrixType* S, unsigned int N);
int ReducePolesAndersonMatrixMoment(AndersonMatrixType* S, unsigned int N);
// As ReducePolesAndersonMatrixNumber, without mixing bath levels across mu.
int ReducePolesAndersonMatrixNumberFermi(AndersonMatrixType* S, unsigned int N, double mu);

// Valence (conduction) part of in with a linear edge of half-width delta around mu: poles below
// (above) keep their weight, poles inside keep a linear fraction, a pole at mu half. The poles
// that lose all weight are removed and out is sorted. 0, or 1 after a message.
int ListOfPolesCopyVal(ListOfPoles* out, const ListOfPoles& in, double mu, double delta);
int ListOfPolesCopyCon(ListOfPoles* out, const ListOfPoles& in, double mu, double delta);

// Removes the poles with weight below wmin, handing their weight to neighbours; only a lowest
// or highest pole moves weight across mu (with a notice).
void ReduceListOfPolesWeigth(ListOfPoles* L, double wmin, double mu);
// One pole per bin of width dE, the first bin centred on the lowest pole.
void ReduceListOfPolesSpacing(ListOfPoles* L, double dE);
// Bath levels coupled more weakly than vmin join their neighbour on the side of E0. 0.
int ReducePolesAndersonMatrix(AndersonMatrixType* S, double vmin, double E0);
// The same for the bath seen by the first site of a chain, with vmin = b[1]/sqrt(n); the chain
// is rebuilt from the reduced star. 0, or 1 after a message.
int ReducePolesTriDiagonalMatrix(TriDiagonalMatrixType* M, unsigned int n, double E0);
