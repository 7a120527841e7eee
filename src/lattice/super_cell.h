// A super cell of a crystal: its vectors in unit-cell units, the unit-cell positions it holds and
// the wave vectors of its reciprocal grid.
#pragma once

constexpr unsigned kSuperCellMaxCells = 5000;

struct CrystalStructureSuperCellType {
  int SuperCell[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // one row per vector, cell units
  unsigned NCell = 0;
  int CellPos[kSuperCellMaxCells][3] = {};  // first NCell valid
  double kVector[kSuperCellMaxCells][3] = {};  // first NCell valid
};
