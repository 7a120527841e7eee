// One orbital per site on the chain, the square and the simple cubic lattice (nearest-neighbour
// hopping, band from -0.5 to 0.5), super cells of Ma x Mb x Mc unit cells of a model, and two
// questions about a super cell: where a cell position is listed, and the shortest vector between
// two cells under its periodic boundary conditions.
#pragma once

#include "lattice/super_cell.h"
#include "lattice/tight_binding.h"

// The model is filled whole (what it held is replaced). 0; 1 when a hopping matrix cannot be
// allocated (the model is then left empty).
int CreateOneBandChainLaticeTightBindingDef(TightBindingDef* model);
int CreateOneBandSquareLaticeTightBindingDef(TightBindingDef* model);
int CreateOneBandCubicLaticeTightBindingDef(TightBindingDef* model);

// The model of the super cell of n[0] x n[1] x n[2] unit cells, named "Super cell of " + the unit
// model's name. Cell (j, k, l) is number q = (j n[1] + k) n[2] + l; super-cell atom q nAtoms + m is
// unit atom m in that cell and super-cell hopping q nHop + h is unit hopping h leaving it. 0; 1
// after a message when a multiple is below 1, a multiple above 1 runs along an infinite cell
// vector, the unit model is inconsistent or the counts do not fit, or storage runs out (super is
// then left empty).
int CreateTightBindingSquareSuperCell(const TightBindingDef& unit, TightBindingDef* super, const int* n);

// 0 with the index of the first cell position equal to vector in *position; 1 after
// "vector %i %i %i not found in super cell positions\n" with *position = NCell.
int FindCellPosInCrystalStructureSuperCellType(const CrystalStructureSuperCellType& superCell, const int* vector,
                                               int* position);
// The shortest vector a - b + c0 S0 + c1 S1 + c2 S2 (integer cell units, integer metric); ties keep
// the first found, a - b itself first. 0; 1 after a message (result = a - b) when the super-cell
// vectors span no volume.
int ShortesConnectingVectorPeriodicSuperCell(const int* a, const int* b, const CrystalStructureSuperCellType& superCell,
                                             int* result);
