// Occupation of pole lists: weight below the chemical potential, the chemical potential of a
// filling, valence and conduction parts at a filling, shifts that put the chemical potential at
// zero, and the clean-up of weight on the wrong side of mu.
#pragma once

#include "greens/chains/green_records.h"

// Sum of the weights strictly below mu (no sorting). 0.
int ListOfPolesDetermineOccupation(const ListOfPoles& P, double mu, double* occupation);
// The energy of the first pole (in stored order) at which the running weight reaches n.
// 1 after a message when the total stays below n (mu = the last energy) or the list is empty
// (mu unchanged).
int ListOfPolesCalculateChemicalPotential(const ListOfPoles& P, double n, double* mu);
// The lowest poles carrying exactly n (valence), or what lies above (conduction), sorted;
// energy = where the filling is reached. 1 after a message for an empty list (outputs
// unchanged) or a failed copy.
int ListOfPolesCopyValOccupation(ListOfPoles* out, const ListOfPoles& in, double* energy, double n);
int ListOfPolesCopyConOccupation(ListOfPoles* out, const ListOfPoles& in, double* energy, double n);

// Zero midway between the highest filled and the lowest partly empty pole at filling n.
// 1 after a message, the list sorted but otherwise unchanged, when no gap exists at n.
int ShiftListOfPolesToMakeChemPotZeroInsulator(ListOfPoles* L, double n);
// The pole in which filling n is reached is split just below and just above zero.
int ShiftListOfPolesToMakeChemPotZeroMetal(ListOfPoles* L, double n);
// Metal split, removal of weights below wmin, insulator shift. 0.
int ShiftListOfPolesToMakeChemPotZero(ListOfPoles* L, double n, double wmin);

// Weight above (below) mu removed, the rest scaled to the old total. 0.
int ListOfPolesRemovePositiveEnergy(ListOfPoles* L, double mu);
int ListOfPolesRemoveNegativeEnergy(ListOfPoles* L, double mu);
// Poles above (below) mu moved to just below (above) mu. 0.
int ListOfPolesMovePositiveEnergyToMu(ListOfPoles* L, double mu);
int ListOfPolesMoveNegativeEnergyToMu(ListOfPoles* L, double mu);
