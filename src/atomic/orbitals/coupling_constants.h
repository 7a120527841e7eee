// Atomic spin-orbit coupling constants (eV) of the 2p and 3d shells of K to Zn, by the number of
// d electrons.
#pragma once

#include <string>

// 0 with a message for an element or occupation outside the tables.
double lspCouplingConstant(std::string symbol, int occupation);
double lsdCouplingConstant(std::string symbol, int occupation);
