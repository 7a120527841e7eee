// Small operations on pole lists that the reductions, the occupation code and the response
// functions compose: ordering by energy, copies, chopping, shifts and scaling, sums, mixtures,
// mirror images, Gaussian clouds of poles and the merge of an energy window into one pole.
// Everything works in place; arrays only ever grow (N drops, the allocated length stays).
#pragma once

#include <cstddef>
#include <cstdint>

#include "greens/chains/green_records.h"

// qsort order of (energy, weight) pairs: -1, 1, or 0 for equal energies (and for NaN).
int OrderListOfPolesCompare(const double* x, const double* y);
// Sorts N poles given as two arrays by ascending energy through a pairs array of 2N doubles.
// When that array cannot be had the program ends (the one sanctioned exit).
void OrderPoleArrays(double* a, double* b, uint32_t N);
void OrderListOfPoles(ListOfPoles* L);
// Insertion sort in place; equal energies keep their order.
void OrderListOfPolesOld(ListOfPoles* L);

// out is constructed with in's size and gets all of in. 0, or 1 after a message.
int ListOfPolesCopy(ListOfPoles* out, const ListOfPoles& in);
// A0 below eps in size becomes 0; every weight below eps (signed) becomes 0.
int ListOfPoleChop(ListOfPoles* L, double eps);
// As ListOfPoleChop, but the small poles are removed (the others keep their order).
int ListOfPoleChopReduceDimension(ListOfPoles* L, double eps);
int ListOfPoleCopyChopReduceDimension(const ListOfPoles& in, ListOfPoles* out, double eps);

int ShiftListOfPoles(ListOfPoles* L, double x);
// Subtracts the first moment sum b*a (not divided by the weight) from every energy.
int ShiftListOfPolesToMakeFirstMomentZero(ListOfPoles* L);
void ScaleListOfPoles(ListOfPoles* L, double x);
double CalcNormListOfPoles(const ListOfPoles* L);
void NormalizeListOfPoles(ListOfPoles* L);
void SetNegativeToZeroListOfPoles(ListOfPoles* L);

// A gets B's poles appended (A0 added, mu kept). B may be A itself. 0, or 1 after a message.
int AddListOfPoles(ListOfPoles* A, const ListOfPoles& B);
// A := x A + (1 - x) B (weights, A0 and mu). 0, or 1 after a message.
int MixListOfPoles(ListOfPoles* A, const ListOfPoles& B, double x);
// Mirror image at mu added, every weight halved. 0, or 1 after a message.
int SymmetrizeListOfPoles(ListOfPoles* L);
// Every pole becomes 2n+1 poles on a Gaussian of full width fwhm reaching 1.5 fwhm either side;
// weight and first moment are kept. 0, or 1 after a message (n = 0 and fwhm <= 0 are refused).
int GaussianBroadenListOfPoles(ListOfPoles* L, double fwhm, unsigned int n);
// Sorts, then merges every pole with Emin <= a <= Emax into one at their weighted mean energy.
void MergeListOfPolesInInterval(ListOfPoles* L, double Emin, double Emax);

// Makes room for n poles in both arrays (never shrinks them). false after printing failA or
// failB, the energies first; a grown energy array is kept.
bool GrowListOfPoles(ListOfPoles* L, size_t n, const char* failA, const char* failB);
// Removes pole k < N, the poles above moving down; N drops by one.
void RemovePoleFromList(ListOfPoles* L, uint32_t k);
