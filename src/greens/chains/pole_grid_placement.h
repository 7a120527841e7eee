// Placing an energy-ordered list of poles onto a list of poles whose energies form a fixed grid.
#pragma once

#include "greens/chains/green_records.h"

// Q.A0 += P.A0; every pole of P (ascending energies) is shared between the grid points of Q
// around it so that weight and first moment are kept. Interior points keep their energies; the
// two end points (nominal energies Emin and Emax) take a weight-averaged energy, and an end point
// whose weight drops to 2.2e-16 or below returns to its nominal energy with weight 0.
// 0; 1 when P has poles and Q none.
int AddToListOfPolesOnGridOrdered(ListOfPoles* Q, const ListOfPoles* P, double Emin, double Emax);
