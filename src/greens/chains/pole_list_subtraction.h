// Differences of pole lists that keep the spectral weight physical: every pole of B is taken
// from the two poles of A around it so that the zeroth and first moments of A - B are exact,
// and a repair that spreads negative weights onto neighbours on the same side of mu.
#pragma once

#include "greens/chains/green_records.h"

// A := A - B (A0 included); A ends sorted by energy with fewer poles, all of them of positive
// weight unless A is down to one pole (then a warning). B may be A itself. 0.
int SubtractListOfPoles(ListOfPoles* A, const ListOfPoles& B);
// For a list sorted by energy: each negative weight is written as a combination of two poles
// on either side of it, on the same side of A->mu, with the same weight and first moment.
void MergeNegativeToNeighbourListOfPolesSorted(ListOfPoles* A);
