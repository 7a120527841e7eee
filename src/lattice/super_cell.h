// A super cell of a crystal: its vectors in unit-cell units, the unit-cell positions it holds, the
// wave vectors of its reciprocal grid, the unit cell it repeats, its own crystal structure and its
// reciprocal vectors.
//
// The record is large (the two fixed lists); keep it on the heap (std::make_unique). It owns the
// atoms of its two crystal structures; FreeCrystalStructureSuperCell leaves an empty record.
#pragma once

#include "lattice/tight_binding.h"

constexpr unsigned kSuperCellMaxCells = 5000;

struct CrystalStructureSuperCellType {
  int SuperCell[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // one row per vector, cell units
  unsigned NCell = 0;
  int CellPos[kSuperCellMaxCells][3] = {};  // first NCell valid
  double kVector[kSuperCellMaxCells][3] = {};  // first NCell valid; R . k in radians for R in cell units
  CrystalStructureType UnitCell;  // the cell that is repeated
  // The super cell's own structure: cell vectors S times the unit cell's (rows), atom t nAtoms + m
  // the unit cell's atom m in the cell at CellPos[t].
  CrystalStructureType SuperCellStructure;
  double ReciprocalSuperCell[3][3] = {};  // reciprocal vectors (rows) of the super cell's vectors
};

// Releases the atoms of both structures and clears every field (NCell 0).
void FreeCrystalStructureSuperCell(CrystalStructureSuperCellType* S);
