// Fermi-surface maps: for every point of an energy grid a map over a plane of k-points, into which
// every eigenstate of H(k) adds its weight at the energies next to its eigenvalue; with characters,
// and unfolded from a super cell onto several of its zones.
#pragma once

#include "lattice/tight_binding_characters.h"
#include "numeric/matrix.h"

// Energy grid: NE + 1 points Emin + m dE, dE = (Emax - Emin) / NE. k-plane: k0 + (i/(R-1)) b1 +
// (t/(C-1)) b2 at map element [i][t], both ends included. maps: NE + 1 real R x C records (R, C
// from the first); record m gains 1 per state, split linearly between the two energy points
// around it (all to 0 below the grid, all to NE above it). Nothing is cleared. 0; 1 after a message
// (maps untouched) when R or C is below 2, NE is below 1 or a record has another shape.
int TightBindingFermi(const TightBindingDef& model, double Emin, double Emax, int NE, const double* k0,
                      const double* b1, const double* b2, MatrixType* maps);
// nCharacter (NE + 1) records, record c + nCharacter m the map of character c at energy point m;
// every state spreads its character weight w over the energy points X-1 ... X+2 (the linear split
// smoothed by the kernel 0.25, 0.5, 0.25), or 2w to the end points when X <= 0 or X >= NE - 1.
// 1 also when nCharacter is not 0 ... 3.
int TightBindingFermiCharacter(const TightBindingDef& model, double Emin, double Emax, int NE, const double* k0,
                               const double* b1, const double* b2, MatrixType* maps, int nCharacter,
                               TightBindingCharacterCallback callback);
// Unfolding of a super-cell model onto nz1 x nz2 super-cell zones: the eigenstates on the coarse
// grid k = k0 + (i/f1) b1 + (t/f2) b2 (f1 = R / nz1, f2 = C / nz2, i < f1, t < f2) are given to the
// callback with every shift g = s1 b1 + s2 b2 and spread at element [s1 f1 + i][s2 f2 + t], the
// unfolded wave vector k + g. 1 also when nz1 or nz2 is below 1.
int TightBindingFermiCharacterUnfolding(const TightBindingDef& model, double Emin, double Emax, int NE,
                                        const double* k0, const double* b1, const double* b2, int nz1, int nz2,
                                        MatrixType* maps, int nCharacter, TightBindingCharacterCallback callback);
