// Tight-binding models and their crystal structures: the records, their copies and release, the
// reciprocal cell, the Hamiltonian H(k) in its two phase conventions, the text report, the removal
// of small or long hoppings, the change of orbital basis and the reordering of atoms.
//
// The records own their storage through standard containers: a copy of a record is a deep copy
// (atoms with their shell and orbital names included) and a record releases everything when it
// goes. CopyTightBindingDef and CopyCrystalStructure make such copies with a status instead of an
// exception. Numerical functions return 0 on success and 1 after a message on standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "atomic/orbitals/atom_type.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// Bits of CrystalStructureType::Units.
inline constexpr unsigned kCrystalUnits2Pi = 0x1;                // reciprocal vectors with g.r = 2 pi
inline constexpr unsigned kCrystalUnitsLengthMask = 0x6;         // length unit (0: Angstrom)
inline constexpr unsigned kCrystalUnitsRelativePositions = 0x8;  // atom positions in cell units

// Positions closer than this in every coordinate are the same place.
inline constexpr double kAtomPositionTolerance = 1e-4;

// The atoms of a crystal: a list of AtomType records that owns their shell and orbital names.
// Copying copies every atom into new storage; the list releases its atoms (FreeAtomType) when it
// goes. An atom handed to push_back belongs to the list from then on.
class AtomList {
 public:
  AtomList() = default;
  AtomList(const AtomList& other);
  AtomList(AtomList&& other) noexcept : atoms_(std::move(other.atoms_)) {}
  AtomList& operator=(const AtomList& other);
  AtomList& operator=(AtomList&& other) noexcept;
  ~AtomList() { clear(); }

  void push_back(AtomType&& atom);  // takes over the atom's storage; `atom` is left empty
  void clear();  // releases the atoms and the list's storage
  size_t size() const { return atoms_.size(); }
  bool empty() const { return atoms_.empty(); }
  AtomType& operator[](size_t i) { return atoms_[i]; }
  const AtomType& operator[](size_t i) const { return atoms_[i]; }
  AtomType* begin() { return atoms_.data(); }
  AtomType* end() { return atoms_.data() + atoms_.size(); }
  const AtomType* begin() const { return atoms_.data(); }
  const AtomType* end() const { return atoms_.data() + atoms_.size(); }

 private:
  std::vector<AtomType> atoms_;
};

// Deep copy of an atom (name, element, position, shells, degeneracies, orbital names) into `to`,
// whose previous storage is not released. 0, or 1 after a message with `to` left without shells.
int CopyAtomType(const AtomType& from, AtomType* to);
// The total number of orbitals of an atom (shells with a negative degeneracy count 0).
int AtomOrbitalCount(const AtomType& atom);

// A crystal structure. Cell holds the three cell vectors a, b, c as rows (Cartesian); a finite
// cluster has infinite vectors (INFINITY on the diagonal, 0 elsewhere). ReciprocalCell holds the
// reciprocal vectors as rows (ReciprocalLatticeVector). Positions are Cartesian unless the units
// flag kCrystalUnitsRelativePositions is set, then they are in cell units.
struct CrystalStructureType {
  double Cell[3][3] = {};
  double ReciprocalCell[3][3] = {};
  AtomList Atom;
  unsigned Units = 0;

  int NAtoms() const { return static_cast<int>(Atom.size()); }
};

// One hopping block: from the orbitals of shell Shell1 of atom Atom1 in the home cell to those of
// shell Shell2 of atom Atom2 in the cell at Translation (cell units). Vector holds the Cartesian
// vector from atom 1 to that image of atom 2 (the real-space vector of the bond, printed after the
// translation). H has the orbitals of shell 1 as rows and those of shell 2 as columns. Indices
// count from 0.
struct TightBindingDefHopping {
  int Atom1 = 0;
  int Shell1 = 0;
  int Atom2 = 0;
  int Shell2 = 0;
  int Translation[3] = {0, 0, 0};
  double Vector[3] = {0.0, 0.0, 0.0};
  MatrixType H;
};

// A tight-binding model. Orbitals are numbered atom by atom, shell by shell, orbital by orbital;
// OrbitalIndex[a][s] is the number of the first orbital of shell s of atom a, NOrbitals the total.
struct TightBindingDef {
  char Name[256] = "TightBinding";
  CrystalStructureType Crystal;
  std::vector<TightBindingDefHopping> Hopping;
  int NOrbitals = 0;
  std::vector<std::vector<int>> OrbitalIndex;

  int NHopping() const { return static_cast<int>(Hopping.size()); }
  int NAtoms() const { return Crystal.NAtoms(); }
};

// ---- life cycle
// Release everything; the record is left an empty model (no atoms, hoppings or orbitals).
void FreeCrystalStructure(CrystalStructureType* crystal);
void FreeTightBindingDef(TightBindingDef* model);
// Deep copies into `to`, whose previous content is released. 0, or 1 after a message, with `to`
// left empty (never half a copy). The model copy first checks the model (CheckTightBindingDef).
int CopyCrystalStructure(const CrystalStructureType& from, CrystalStructureType* to);
int CopyTightBindingDef(const TightBindingDef& from, TightBindingDef* to);
inline int CrystalStructureCopy(const CrystalStructureType& from, CrystalStructureType* to) {
  return CopyCrystalStructure(from, to);
}
inline int TightBindingCopy(const TightBindingDef& from, TightBindingDef* to) { return CopyTightBindingDef(from, to); }

// Sets the name, cut to 255 characters.
void SetTightBindingDefName(TightBindingDef* model, const char* name);
// Rebuilds OrbitalIndex and NOrbitals from the atoms: each shell's first orbital is the running
// total, which then grows by the shell's degeneracy.
void RebuildTightBindingOrbitalIndex(TightBindingDef* model);

// The model's consistency, tested before anything trusts its indices: the orbital index table
// matches the atoms and shells, every hopping names existing atoms and shells, and every hopping
// matrix has the degeneracies of its two shells as dimensions. 0, or 1 after a message that names
// `function` and the first fault.
int CheckTightBindingDef(const TightBindingDef& model, const char* function);

// ---- geometry
// True when the cell vector (row a of the cell) has a component that is not finite.
bool CellVectorInfinite(const double cell[3][3], int a);
// The reciprocal vectors (rows) of the cell: cross products over the cell volume, times 2 pi when
// bit 0 of the units is set; all nine values 0 when the three diagonal cell entries are infinite.
void ReciprocalLatticeVector(const double cell[3][3], double reciprocal[3][3], unsigned units);
// The Cartesian position of an atom (positions in cell units are converted).
void AtomCartesianPosition(const CrystalStructureType& crystal, const AtomType& atom, double r[3]);
// The Cartesian lattice translation n_a a_a, summed over the non-zero n_a only (so that a cluster's
// infinite vectors never meet a zero). 0, or 1 when some n_a is not 0 along an infinite vector.
int CartesianTranslation(const CrystalStructureType& crystal, const int n[3], double T[3]);
// True when the Cartesian position p lies at q within kAtomPositionTolerance in every coordinate,
// modulo the finite cell vectors (along infinite vectors positions are compared directly).
bool SamePositionModuloCell(const CrystalStructureType& crystal, const double p[3], const double q[3]);

// ---- Hamiltonians. H becomes the NOrbitals x NOrbitals matrix (named after the model) summing
// every hopping block at the first-orbital indices of its two shells; no conjugate block is added
// (both directions of a bond are hoppings of their own). H is real when every block is real and
// every phase is exactly 1. 0, or 1 after a message (H then empty).
// Phase exp(i k.(T + r2 - r1)): T the Cartesian translation, r1 and r2 the positions of the atoms.
int CreateHamiltonianFromTightBindingDef(const TightBindingDef& model, const double* k, MatrixType* H);
// Phase exp(i k.T) with the translation only (the orbitals' positions in the cell are not seen).
int CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(const TightBindingDef& model, const double* k,
                                                                MatrixType* H);

// ---- text report
// The report printed by StreamPrintTightBindingDef and shown by tostring of a model:
//   "\nSettings of a tight binding model: <name>\n"
//   the crystal structure (CrystalStructureText)
//   "Containing a total number of <n> orbitals\n"
//   "Hopping definitions ( <count> )\n"
//   per hopping "Hopping from %i : %s - %s to %i : %s - %s with translation vector in unit cells:
//   { %i , %i , %i } ({%15.8f %15.8f %15.8f })\n" (atom index, atom name and shell name of both
//   ends, translation, vector) followed by its matrix as a titled table.
// The crystal structure reads:
//   "Crystal structure\n"
//   "  Cell vectors (one per row)\n" and three rows "    %15.8f %15.8f %15.8f\n"
//   "  Reciprocal vectors (one per row)\n" and three rows of the same form
//   "  Units: %u (reciprocal vectors with%s 2 pi, positions %s)\n" ("" or "out", "absolute" or
//   "relative to the cell")
//   "  Number of atoms: %i\n", then per atom
//   "  Atom %i : %s (Z = %i) at {%15.8f %15.8f %15.8f } with %i shells\n" and per shell
//   "    Shell %i : %s with %i orbitals:" followed by " %s" per orbital name and "\n".
std::string CrystalStructureText(const CrystalStructureType& crystal);
std::string TightBindingDefText(const TightBindingDef& model);
int StreamPrintCrystalStructure(const CrystalStructureType& crystal, FILE* stream);
int StreamPrintTightBindingDef(const TightBindingDef& model, FILE* stream);

// ---- changes of a model
// Every hopping-matrix element below t in modulus becomes 0 (real: |x| < t; complex: |z|^2 < t^2),
// then every hopping whose matrix is entirely 0 is removed.
void ChopTightBindingDefSize(TightBindingDef* model, double t);
// Every hopping whose vector is longer than t (x^2 + y^2 + z^2 > t^2) is removed; matrices are not
// changed.
void ChopTightBindingDefDistance(TightBindingDef* model, double t);

// Fills out's hoppings with in's hoppings in the orbital basis given by the rows of U: U has one
// column per orbital of `in` and one row per orbital of `out`, whose name, crystal structure and
// orbital index table are set. Per translation, the block h(T) over all orbitals becomes
// conj(U) h(T) U^T, which is cut into one hopping per pair of shells of `out`; blocks that are
// exactly 0 are left out. The vectors of the new hoppings are those of their new atoms.
int RotateTightBinding(const TightBindingDef& in, const CompactMatrixType& U, TightBindingDef* out);

// sorted = model with the atom of atom's name at atom's position (within kAtomPositionTolerance in
// every coordinate) first and the other atoms in their order, hoppings re-indexed; P the real
// permutation of the orbitals, P[new][old] = 1, so that P H P^T is the sorted model's H. 1 after a
// message when no such atom exists (sorted and P untouched).
int sortTbAtomToFirstPosition(TightBindingDef* sorted, const TightBindingDef& model, const AtomType& atom,
                              CompactMatrixType* P);
