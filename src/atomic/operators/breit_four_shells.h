// One four-shell piece of the Breit interaction: the multipole orders whose parity l1 + l3 + k is
// even take their radial values from E, the others from D, both in ascending k.
#pragma once

#include <cstdint>

#include "manybody/operator/operator.h"

// Electrons go from shells 3 and 4 to shells 1 and 2 (shells 1, 3 carry electron 1). O is
// initialised afresh as "Breit Operator" on NF modes. E and D hold one value per order of their
// parity (the caller guarantees the lengths). Returns 0.
int CreateOperatorBreitFourShells(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4, const uint16_t* list1,
                                  const uint16_t* list2, const uint16_t* list3, const uint16_t* list4, const double* E,
                                  const double* D, OperatorType* O);

// The number of orders of each parity of the four kappas (what E and D must hold).
void BreitOrderCounts(int kappa1, int kappa2, int kappa3, int kappa4, unsigned& even, unsigned& odd);
