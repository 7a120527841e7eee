// The derived fields of a super cell from its vectors S (rows, in unit-cell units), in integer
// arithmetic: NCell = |det S|; the cell positions, the integer vectors v with v S^-1 in [0, 1)^3
// in lexicographic order (first component slowest); the k-vectors 2 pi frac(S^-1 m) for integer
// m, in lexicographic order, so that R . k is a phase in radians for a cell position R.
#pragma once

#include "lattice/super_cell.h"

// Fills NCell, CellPos and kVector from SuperCell. 0, or 1 after a message naming `function` when
// det S is 0, |det S| or an entry of S exceeds kSuperCellMaxCells in modulus, or the vectors are so
// skewed that more than 2^26 lattice points would have to be searched (NCell then 0).
int DeriveSuperCellGeometry(CrystalStructureSuperCellType* S, const char* function);
