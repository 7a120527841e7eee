// Super cells and tight-binding models in positional text files, the super-cell report, and the
// tight-binding model of a super cell.
//
// The text form is positional, one group of values per line, as in the settings files of the
// model programs: every value is scanned after blanks and line breaks; after the last value of a
// line the rest of that line is a comment and dropped. Integers are read with base detection
// (0x1A hexadecimal, 010 octal), doubles as decimal floating-point numbers ("inf" allowed), names
// as one word of at most 255 characters. A number is its whole token (letters, digits, points, a
// leading sign and the sign of an exponent): "1.5e-" or "2x" is refused, not read as 1.5 or 2,
// while "1.25-0.5" reads as two numbers, as formatted scanning reads it; the last line needs no
// line break. The rest of the last line of a block is NOT dropped, so that the value after the
// block may follow on the same line.
//
// A super cell (StreamReadCrystalStructureSuperCell):
//   ax ay az                      cell vector a (one line each; an infinite vector of a cluster,
//   bx by bz                        chain or slab is "inf" in its own component and 0 in the others)
//   cx cy cz
//   units                         units flags (bit 0: reciprocal vectors with 2 pi; bit 3: atom
//                                   positions in cell units)
//   nAtoms                        number of atoms
//   name x y z nShells            per atom, one line
//   name d orbital_1 ... orbital_d  per shell of that atom, one line (d >= 1 orbital names)
//   S11 S12 S13                   the super-cell vectors in cell units, one integer row each
//   S21 S22 S23
//   S31 S32 S33                   (the rest of this line is left in the stream)
//
// A tight-binding model on a crystal structure already in place
// (StreamReadTightBindingDefNoCrystalStructure):
//   name                          the model's name
//   nHoppings                     number of hoppings
//   atom1 shell1 atom2 shell2 Ta Tb Tc complex
//                                 per hopping, one line: atoms and shells counted from 0, the
//                                   translation of atom 2's cell in cell units, complex 0 or 1
//   h_11 ... h_1d2                then d1 lines of d2 numbers (complex: d2 pairs re im), the
//   ...                             orbitals of shell 1 as rows and those of shell 2 as columns
//                                 (the rest of the model's last line is left in the stream)
//
// Each function returns 0, or 1 after "Error in <function>: ..." on standard output.
#pragma once

#include <cstdio>
#include <string>

#include "lattice/super_cell.h"
#include "lattice/tight_binding.h"

// Reads a super cell: the unit cell into S->UnitCell (its reciprocal vectors computed), the
// super-cell vectors, then the derived fields: NCell, CellPos and kVector (DeriveSuperCellGeometry),
// ReciprocalSuperCell and the super cell's own structure S->SuperCellStructure (cell vectors S
// times the unit cell's, atom t nAtoms + m the unit atom m at its position plus CellPos[t]; in
// cell units of the super cell when the positions are relative). What S held is released first;
// a refused read leaves S empty (as FreeCrystalStructureSuperCell). Refused: unreadable values,
// negative counts, names of 256 or more characters, shells without orbitals, cell vectors that
// are NaN or infinite other than in their own component, super-cell vectors that mix an infinite
// cell vector with others, a determinant 0 or above 5000 in modulus, entries above 5000 in
// modulus.
int StreamReadCrystalStructureSuperCell(CrystalStructureSuperCellType* S, FILE* stream);

// The super-cell report:
//   "\nprintout of Super Cell\n", the crystal structure of the super cell (CrystalStructureText),
//   "\nSuper cell created from\n", the unit cell (CrystalStructureText),
//   "Number of Unit Cells in super cell: %4i\n",
//   "Super cell vectors in unit cells (one per row)\n" and three rows "    %4i %4i %4i\n",
//   "Unit cell positions in unit cells\n" and per cell "  %4i : %4i %4i %4i\n" (index from 0),
//   "Reciprocal super cell vectors (one per row)\n" and three rows "    %15.8f %15.8f %15.8f\n",
//   "k-vectors of the super cell (R.k in radians for R in unit cells)\n" and per vector
//   "  %4i : %15.8f %15.8f %15.8f\n".
std::string CrystalStructureSuperCellText(const CrystalStructureSuperCellType& S);
// Writes CrystalStructureSuperCellText; 0, or 1 when the stream refuses the text.
int StreamPrintCrystalStructureSuperCell(const CrystalStructureSuperCellType& S, FILE* stream);

// Reads the name and hoppings of a model whose crystal structure T->Crystal is in place; the
// orbital index table is rebuilt from the atoms and every hopping's vector is its Cartesian bond
// vector T + r2 - r1. Refused: unreadable values, a hopping count below 0, atoms or shells outside
// the crystal, a complex flag other than 0 or 1, a translation along an infinite cell vector, a
// name of 256 or more characters. On a refusal T keeps its crystal structure and holds no
// hoppings.
int StreamReadTightBindingDefNoCrystalStructure(TightBindingDef* T, FILE* stream);

// The model of the super cell S of the model unit, named "Super cell of " + unit's name: its
// crystal is the super cell's structure built from unit's crystal (atom names cut to their first
// 32 characters); unit atom m in cell t (CellPos[t]) is atom t nAtoms + m; hopping h leaving cell
// t is hopping t nHop + h, ending in the cell t' and super-cell translation n with
// CellPos[t] + T = CellPos[t'] + n S; its matrix and bond vector are unit's. What super held is
// replaced; 1 after a message (super untouched) when unit is inconsistent, S's cells do not match
// its vectors, or the counts do not fit.
int CreateTightBindingSuperCell(const TightBindingDef& unit, TightBindingDef* super,
                                const CrystalStructureSuperCellType& S);
