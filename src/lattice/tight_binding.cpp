// Tight-binding models and crystal structures: life cycle, geometry, Hamiltonians, report.
#include "lattice/tight_binding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

#include "atomic/orbitals/atoms_from_names.h"
#include "lattice/lattice_faults.h"
#include "numeric/matrix_text_files.h"

// ---- atoms -------------------------------------------------------------------------------------

int CopyAtomType(const AtomType& from, AtomType* to) {
  // The names are first gathered in string vectors, the form in which initAtom takes them. A
  // missing name table or entry becomes an empty string, and a missing ShellDegeneracy gives every
  // shell zero orbitals, so a half-filled source atom can still be copied.
  std::vector<std::string> shells;
  std::vector<std::vector<std::string>> orbitals;
  try {
    for (int s = 0; s < from.NumberOfShells; ++s) {
      shells.emplace_back(from.ShellNames != nullptr && from.ShellNames[s] != nullptr ? from.ShellNames[s] : "");
      orbitals.emplace_back();
      const int d = from.ShellDegeneracy != nullptr ? from.ShellDegeneracy[s] : 0;
      for (int i = 0; i < d; ++i) {
        const char* name = from.OrbitalNames != nullptr && from.OrbitalNames[s] != nullptr ? from.OrbitalNames[s][i]
                                                                                           : nullptr;
        orbitals.back().emplace_back(name != nullptr ? name : "");
      }
    }
    // The name is copied as a block of fixed size, so its last byte is set to zero in case the
    // source fills the whole field without a terminator.
    std::memcpy(to->Name, from.Name, kAtomNameLength);
    to->Name[kAtomNameLength - 1] = '\0';
    initAtom(*to, shells, orbitals);
  } catch (const std::bad_alloc&) {
    // After a failed allocation the atom is left without shells and without table pointers, so
    // loops over its shells do nothing.
    to->NumberOfShells = 0;
    to->ShellNames = nullptr;
    to->ShellDegeneracy = nullptr;
    to->OrbitalNames = nullptr;
    std::printf("malloc failed in CopyAtomType for atom %s\n", from.Name);
    std::fflush(stdout);
    return 1;
  }
  // Reached only when the tables were built; after a failure neither Z nor the position is taken
  // over.
  to->Z = from.Z;
  for (int c = 0; c < 3; ++c) to->Position[c] = from.Position[c];
  return 0;
}

// Sums the positive shell degeneracies, the same rule by which RebuildTightBindingOrbitalIndex
// counts, so that both agree. Shells of 1 and 3 orbitals give 4; a missing degeneracy table gives
// 0.
int AtomOrbitalCount(const AtomType& atom) {
  int n = 0;
  for (int s = 0; s < atom.NumberOfShells; ++s)
    if (atom.ShellDegeneracy != nullptr && atom.ShellDegeneracy[s] > 0) n += atom.ShellDegeneracy[s];
  return n;
}

// Deep copy: every atom gets name tables of its own. No destructor runs for a list whose
// constructor throws, so the atoms copied so far are released by clear() before the failure is
// passed on as bad_alloc, which the model copy functions catch.
AtomList::AtomList(const AtomList& other) {
  atoms_.reserve(other.atoms_.size());
  for (const AtomType& a : other.atoms_) {
    AtomType copy;
    if (CopyAtomType(a, &copy) != 0) {
      clear();
      throw std::bad_alloc();
    }
    // The reserve above keeps this push_back from reallocating; a throw here would leave the
    // tables of copy without an owner.
    atoms_.push_back(copy);
  }
}

// The copy is completed before this list is touched, so a failed allocation leaves the old atoms
// in place.
AtomList& AtomList::operator=(const AtomList& other) {
  if (this == &other) return *this;
  AtomList copy(other);
  *this = std::move(copy);
  return *this;
}

// The old atoms go through clear(), because the vector's own assignment would drop the table
// pointers without releasing them. The self-assignment test has to come first, or clear() would
// destroy the very atoms to be moved.
AtomList& AtomList::operator=(AtomList&& other) noexcept {
  if (this == &other) return *this;
  clear();
  atoms_ = std::move(other.atoms_);
  other.atoms_.clear();
  return *this;
}

// Takes over the tables of atom: the pointers are copied into the list and then wiped in the
// source, so that only the list releases them. The wiping comes second, so that the caller still
// holds the tables if push_back throws.
void AtomList::push_back(AtomType&& atom) {
  atoms_.push_back(atom);
  atom.NumberOfShells = 0;
  atom.ShellNames = nullptr;
  atom.ShellDegeneracy = nullptr;
  atom.OrbitalNames = nullptr;
}

void AtomList::clear() {
  // The tables must be released while the vector still holds the pointers to them. An empty list
  // passes through unchanged, so repeated calls do no harm.
  for (AtomType& a : atoms_) FreeAtomType(&a);
  // The storage itself goes too: a model held by a script value is released by its finaliser,
  // and no destructor runs after that.
  std::vector<AtomType>().swap(atoms_);
}

// ---- life cycle --------------------------------------------------------------------------------

void FreeCrystalStructure(CrystalStructureType* crystal) {
  // Only the atoms go; the cell vectors, the reciprocal vectors and the units keep their values.
  crystal->Atom.clear();
}

// Leaves a model without atoms, hoppings or orbitals, which still passes CheckTightBindingDef: an
// empty index table matches an empty atom list. The name and the cell vectors stay.
void FreeTightBindingDef(TightBindingDef* model) {
  FreeCrystalStructure(&model->Crystal);
  std::vector<TightBindingDefHopping>().swap(model->Hopping);
  std::vector<std::vector<int>>().swap(model->OrbitalIndex);
  model->NOrbitals = 0;
}

// The copy is built in a local and moved over at the end. When memory runs out the target does not
// keep its old atoms but is emptied, so a caller that gets 1 must not go on using them.
int CopyCrystalStructure(const CrystalStructureType& from, CrystalStructureType* to) {
  if (&from == to) return 0;
  try {
    CrystalStructureType copy;
    std::memcpy(copy.Cell, from.Cell, sizeof copy.Cell);
    std::memcpy(copy.ReciprocalCell, from.ReciprocalCell, sizeof copy.ReciprocalCell);
    copy.Units = from.Units;
    // This assignment copies every atom's tables and throws bad_alloc when one fails; the handler
    // below turns that into the return value 1.
    copy.Atom = from.Atom;
    *to = std::move(copy);
  } catch (const std::bad_alloc&) {
    std::puts("malloc failed for B->Atom in CopyCrystalStructure");
    std::fflush(stdout);
    FreeCrystalStructure(to);
    return 1;
  }
  return 0;
}

// An inconsistent source is refused before anything is copied. On that refusal, as on lack of
// memory, the target is emptied rather than left with its former model.
int CopyTightBindingDef(const TightBindingDef& from, TightBindingDef* to) {
  if (&from == to) return 0;
  if (CheckTightBindingDef(from, "CopyTightBindingDef") != 0) {
    FreeTightBindingDef(to);
    return 1;
  }
  try {
    TightBindingDef copy;
    std::memcpy(copy.Name, from.Name, sizeof copy.Name);
    copy.Crystal = from.Crystal;
    copy.Hopping = from.Hopping;
    copy.NOrbitals = from.NOrbitals;
    copy.OrbitalIndex = from.OrbitalIndex;
    *to = std::move(copy);
  } catch (const std::bad_alloc&) {
    std::puts("malloc failed in CopyTightBindingDef");
    std::fflush(stdout);
    FreeTightBindingDef(to);
    return 1;
  }
  return 0;
}

// A name too long for the field is cut to its size less one and always terminated.
void SetTightBindingDefName(TightBindingDef* model, const char* name) {
  std::snprintf(model->Name, sizeof model->Name, "%s", name);
}

// Numbers the orbitals consecutively, atom by atom and shell by shell; each entry is the first
// orbital of its shell. With shells of 1 and 3 orbitals on atom 0 and one of 5 on atom 1 the table
// is {0, 1}, {4} and NOrbitals is 9. It has to be called again after each change of the atoms or
// their shells, since CheckTightBindingDef compares the table with them.
void RebuildTightBindingOrbitalIndex(TightBindingDef* model) {
  const CrystalStructureType& c = model->Crystal;
  model->OrbitalIndex.assign(c.Atom.size(), {});
  int total = 0;
  for (size_t a = 0; a < c.Atom.size(); ++a) {
    const AtomType& atom = c.Atom[a];
    // A negative shell count is raised to 0 first; converted to size_t it would ask for a huge
    // table.
    model->OrbitalIndex[a].assign(static_cast<size_t>(std::max(atom.NumberOfShells, 0)), 0);
    for (int s = 0; s < atom.NumberOfShells; ++s) {
      // A shell without orbitals gets the number at which the next shell starts and takes up no
      // room.
      model->OrbitalIndex[a][s] = total;
      if (atom.ShellDegeneracy != nullptr && atom.ShellDegeneracy[s] > 0) total += atom.ShellDegeneracy[s];
    }
  }
  model->NOrbitals = total;
}

namespace {

// A missing table or a negative entry counts as no orbitals. The shell number is not checked here;
// the caller has to keep it within the atom's shells.
int TbShellDegeneracyOf(const AtomType& atom, int s) {
  return atom.ShellDegeneracy != nullptr && atom.ShellDegeneracy[s] > 0 ? atom.ShellDegeneracy[s] : 0;
}

// Tells whether the element blocks are large enough for the stated rows and columns, and so
// whether elements may be read by index. The imaginary block counts only for a complex matrix;
// larger blocks are accepted.
bool TbMatrixStorageFits(const MatrixType& M) {
  const size_t n = M.ElementCount();
  if (M.Ni < 0 || M.Nj < 0) return false;
  if (M.re.block.size() < n) return false;
  return !M.complex || M.im.block.size() >= n;
}

// The orbital index table of a model against its atoms (shapes, ranges, the total).
int CheckOrbitalIndexTable(const TightBindingDef& model, const char* function) {
  const AtomList& atoms = model.Crystal.Atom;
  if (model.NOrbitals < 0) return LatticeFault("Error in %s: negative number of orbitals %d\n", function, model.NOrbitals);
  // The sizes have to agree before the loop below uses the atom number as an index into the table.
  if (model.OrbitalIndex.size() != atoms.size())
    return LatticeFault("Error in %s: the orbital index table holds %d atoms, the crystal %d\n", function,
                        static_cast<int>(model.OrbitalIndex.size()), static_cast<int>(atoms.size()));
  for (size_t a = 0; a < atoms.size(); ++a) {
    // Compared as signed 64-bit numbers, so that a negative shell count equals no table size and
    // is refused.
    if (static_cast<long long>(model.OrbitalIndex[a].size()) != static_cast<long long>(atoms[a].NumberOfShells))
      return LatticeFault("Error in %s: the orbital index table holds %d shells of atom %d, the atom %d\n", function,
                          static_cast<int>(model.OrbitalIndex[a].size()), static_cast<int>(a),
                          atoms[a].NumberOfShells);
    for (int s = 0; s < atoms[a].NumberOfShells; ++s) {
      const long long first = model.OrbitalIndex[a][s];
      // The sum is formed in 64 bits and cannot overflow. A shell of 3 orbitals starting at 4
      // needs NOrbitals to be at least 7.
      if (first < 0 || first + TbShellDegeneracyOf(atoms[a], s) > model.NOrbitals)
        return LatticeFault("Error in %s: shell %d of atom %d starts at orbital %lld, outside the %d orbitals\n",
                            function, s, static_cast<int>(a), first, model.NOrbitals);
    }
  }
  return 0;
}

}  // namespace

// The gate for the functions that index without further tests. Once it returns 0,
// OrbitalIndex[atom][shell] plus a row or column of a hopping matrix lies below NOrbitals, and the
// matrix holds all its elements. Translations and bond vectors are not examined; translations
// along infinite vectors are caught by CartesianTranslation where they are used.
int CheckTightBindingDef(const TightBindingDef& model, const char* function) {
  if (CheckOrbitalIndexTable(model, function) != 0) return 1;
  const AtomList& atoms = model.Crystal.Atom;
  const int n = static_cast<int>(atoms.size());
  for (size_t h = 0; h < model.Hopping.size(); ++h) {
    const TightBindingDefHopping& hop = model.Hopping[h];
    // The atom numbers come first, because the shell test below already reads the two atoms.
    if (hop.Atom1 < 0 || hop.Atom1 >= n || hop.Atom2 < 0 || hop.Atom2 >= n)
      return LatticeFault("Error in %s: hopping %d joins atoms %d and %d of a crystal of %d atoms\n", function,
                          static_cast<int>(h), hop.Atom1, hop.Atom2, n);
    const AtomType& a1 = atoms[hop.Atom1];
    const AtomType& a2 = atoms[hop.Atom2];
    if (hop.Shell1 < 0 || hop.Shell1 >= a1.NumberOfShells || hop.Shell2 < 0 || hop.Shell2 >= a2.NumberOfShells)
      return LatticeFault("Error in %s: hopping %d joins shell %d of atom %d (%d shells) and shell %d of atom %d "
                          "(%d shells)\n",
                          function, static_cast<int>(h), hop.Shell1, hop.Atom1, a1.NumberOfShells, hop.Shell2,
                          hop.Atom2, a2.NumberOfShells);
    const int d1 = TbShellDegeneracyOf(a1, hop.Shell1);
    const int d2 = TbShellDegeneracyOf(a2, hop.Shell2);
    // Rows belong to the orbitals of shell 1 and columns to those of shell 2; a transposed matrix
    // is refused unless both shells have the same size.
    if (hop.H.Ni != d1 || hop.H.Nj != d2 || !TbMatrixStorageFits(hop.H))
      return LatticeFault("Error in %s: the matrix of hopping %d is %d x %d, its shells have %d and %d orbitals\n",
                          function, static_cast<int>(h), hop.H.Ni, hop.H.Nj, d1, d2);
  }
  return 0;
}

// ---- geometry ----------------------------------------------------------------------------------

bool CellVectorInfinite(const double cell[3][3], int a) {
  // One component that is infinite or NaN is enough, so {inf, 0, 0} counts as infinite.
  return !std::isfinite(cell[a][0]) || !std::isfinite(cell[a][1]) || !std::isfinite(cell[a][2]);
}

namespace {

void LatticeCross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double LatticeDot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Solves the symmetric system G x = y of size n <= 3 by Gaussian elimination with pivoting; false
// when G is singular.
bool LatticeSolveSmallSystem(int n, double G[3][3], double y[3], double x[3]) {
  // Forward elimination. G and y are overwritten, so callers must set them up afresh for each
  // solution. For G = {{2, 1}, {1, 2}} and y = {1, 0} the factor is 0.5, the second row becomes
  // {0, 1.5} with y = -0.5, and the back substitution gives x = {2/3, -1/3}.
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(G[r][c]) > std::fabs(G[p][c])) p = r;
    // The pivot is the largest entry left in the column, so zero here means that the whole rest of
    // the column is zero.
    if (G[p][c] == 0.0) return false;
    if (p != c) {
      for (int j = 0; j < n; ++j) std::swap(G[p][j], G[c][j]);
      std::swap(y[p], y[c]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = G[r][c] / G[c][c];
      for (int j = c; j < n; ++j) G[r][j] -= f * G[c][j];
      y[r] -= f * y[c];
    }
  }
  // Runs from the last row upwards, since row r needs the unknowns behind it.
  for (int r = n - 1; r >= 0; --r) {
    double s = y[r];
    for (int j = r + 1; j < n; ++j) s -= G[r][j] * x[j];
    x[r] = s / G[r][r];
  }
  return true;
}

// The finite cell vectors (their row numbers) of a cell.
int LatticeFiniteCellVectors(const double cell[3][3], int rows[3]) {
  // Only the first n entries of rows are set. For a slab with an infinite third vector they are 0
  // and 1, and n is 2.
  int n = 0;
  for (int a = 0; a < 3; ++a)
    if (!CellVectorInfinite(cell, a)) rows[n++] = a;
  return n;
}

}  // namespace

void ReciprocalLatticeVector(const double cell[3][3], double reciprocal[3][3], unsigned units) {
  // Zeros are written first, so that infinite vectors, clusters and cells without volume end with
  // zero rows. The output must therefore be another array than cell, which is read afterwards.
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) reciprocal[a][c] = 0.0;
  const double scale = (units & kCrystalUnits2Pi) != 0 ? 2.0 * M_PI : 1.0;
  int rows[3];
  const int n = LatticeFiniteCellVectors(cell, rows);
  if (n == 0) return;
  if (n == 3) {
    double c12[3], c23[3], c31[3];
    LatticeCross(cell[1], cell[2], c23);
    LatticeCross(cell[2], cell[0], c31);
    LatticeCross(cell[0], cell[1], c12);
    // The volume keeps its sign. A left-handed cell thus still gives b_i . a_j = scale for i = j
    // and 0 otherwise. A cube of edge 2 with the 2 pi flag set yields vectors of length pi.
    const double volume = LatticeDot(cell[0], c23);
    if (volume == 0.0) return;
    for (int c = 0; c < 3; ++c) {
      reciprocal[0][c] = scale * c23[c] / volume;
      reciprocal[1][c] = scale * c31[c] / volume;
      reciprocal[2][c] = scale * c12[c] / volume;
    }
    return;
  }
  // Some vectors infinite (a slab or a chain): their reciprocal vectors are 0, the others are the
  // dual basis of the finite vectors within their span, b_i . a_j = delta_ij.
  for (int i = 0; i < n; ++i) {
    // Row i of the dual basis is the combination x of the finite vectors with G x = e_i, where G
    // holds their scalar products. For the vectors {2, 0, 0} and {0, 4, 0} G is diag(4, 16); the
    // first solution is x = {1/4, 0} and the vector {0.5, 0, 0} before scaling. G is rebuilt in
    // each pass because the solver destroys it.
    double G[3][3], y[3] = {0.0, 0.0, 0.0}, x[3] = {0.0, 0.0, 0.0};
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) G[r][c] = LatticeDot(cell[rows[r]], cell[rows[c]]);
    y[i] = 1.0;
    // G is the same in each pass, so dependent vectors are found at i = 0 and all rows stay zero.
    if (!LatticeSolveSmallSystem(n, G, y, x)) return;
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < 3; ++c) reciprocal[rows[i]][c] += scale * x[j] * cell[rows[j]][c];
  }
}

namespace {

// Cartesian form of a position given in the crystal's units (the terms of zero coefficients left
// out, so that a cluster's infinite vectors never meet a zero).
void TbCartesianOf(const CrystalStructureType& crystal, const double p[3], double r[3]) {
  // Absolute positions are already Cartesian and are passed on as they are.
  if ((crystal.Units & kCrystalUnitsRelativePositions) == 0) {
    for (int c = 0; c < 3; ++c) r[c] = p[c];
    return;
  }
  for (int c = 0; c < 3; ++c) r[c] = 0.0;
  for (int a = 0; a < 3; ++a)
    if (p[a] != 0.0)
      for (int c = 0; c < 3; ++c) r[c] += p[a] * crystal.Cell[a][c];
}

}  // namespace

void AtomCartesianPosition(const CrystalStructureType& crystal, const AtomType& atom, double r[3]) {
  TbCartesianOf(crystal, atom.Position, r);
}

// Turns a translation in cell units into a Cartesian vector; {1, 0, -2} with a = {2, 0, 0} and c =
// {0, 0, 3} gives {2, 0, -6}. On a return of 1 T may hold a partial sum and must not be used.
int CartesianTranslation(const CrystalStructureType& crystal, const int n[3], double T[3]) {
  for (int c = 0; c < 3; ++c) T[c] = 0.0;
  for (int a = 0; a < 3; ++a) {
    // Zero components are skipped before the test, so that a slab or chain accepts translations
    // within its finite directions and no 0 times infinity arises.
    if (n[a] == 0) continue;
    if (CellVectorInfinite(crystal.Cell, a)) return 1;
    for (int c = 0; c < 3; ++c) T[c] += n[a] * crystal.Cell[a][c];
  }
  return 0;
}

// Both positions are given in the crystal's units. Their Cartesian difference is reduced by whole
// finite cell vectors and has to vanish within the tolerance; along infinite vectors nothing is
// reduced.
bool SamePositionModuloCell(const CrystalStructureType& crystal, const double p[3], const double q[3]) {
  double rp[3], rq[3], d[3];
  TbCartesianOf(crystal, p, rp);
  TbCartesianOf(crystal, q, rq);
  for (int c = 0; c < 3; ++c) d[c] = rp[c] - rq[c];
  int rows[3];
  const int n = LatticeFiniteCellVectors(crystal.Cell, rows);
  if (n > 0) {
    // d in the finite cell vectors (least squares within their span), reduced by whole vectors.
    double G[3][3], y[3], f[3] = {0.0, 0.0, 0.0};
    for (int r = 0; r < n; ++r) {
      y[r] = LatticeDot(crystal.Cell[rows[r]], d);
      for (int c = 0; c < n; ++c) G[r][c] = LatticeDot(crystal.Cell[rows[r]], crystal.Cell[rows[c]]);
    }
    if (LatticeSolveSmallSystem(n, G, y, f))
      for (int r = 0; r < n; ++r) {
        // The nearest whole number is taken, so that rounding just below or above a lattice vector
        // does not matter. For a cell of length 4 and d = 4 along it, y = 16 and G = 16 give m = 1
        // and d = 0. When G is singular, d stays as it is and only positions that coincide
        // directly are accepted.
        const double m = std::nearbyint(f[r]);
        if (m != 0.0)
          for (int c = 0; c < 3; ++c) d[c] -= m * crystal.Cell[rows[r]][c];
      }
  }
  // Written as a negated "less than" so that a NaN difference, for which every comparison fails,
  // counts as a different position.
  for (int c = 0; c < 3; ++c)
    if (!(std::fabs(d[c]) < kAtomPositionTolerance)) return false;
  return true;
}

// ---- Hamiltonians ------------------------------------------------------------------------------

namespace {

// Works in two passes. The first computes the phase of each hopping, refuses unusable ones and
// finds out whether the result is complex, which has to be known before the matrix is created; the
// second adds the matrices times their phases. H is emptied at the start and filled only at the
// end, so a refusal leaves it empty.
int TbBuildHamiltonian(const TightBindingDef& model, const double* k, MatrixType* H, bool withPositions,
                     const char* function) {
  *H = MatrixType{};
  if (CheckTightBindingDef(model, function) != 0) return 1;
  const CrystalStructureType& crystal = model.Crystal;
  struct Phase {
    double re = 1.0, im = 0.0;
  };
  std::vector<Phase> phases(model.Hopping.size());
  bool complex = false;
  for (size_t h = 0; h < model.Hopping.size(); ++h) {
    const TightBindingDefHopping& hop = model.Hopping[h];
    double d[3];
    if (CartesianTranslation(crystal, hop.Translation, d) != 0)
      return LatticeFault("Error in %s: hopping %d has the translation { %d , %d , %d } along an infinite cell "
                          "vector\n",
                          function, static_cast<int>(h), hop.Translation[0], hop.Translation[1], hop.Translation[2]);
    // With positions the phase follows the whole bond T + r2 - r1, computed here from the atoms
    // and not taken from the hopping's stored vector. For a cell of length 2, atoms at 0 and 0.5
    // and translation 1 the distance is 2.5; without positions it is 2.
    if (withPositions) {
      double r1[3], r2[3];
      AtomCartesianPosition(crystal, crystal.Atom[hop.Atom1], r1);
      AtomCartesianPosition(crystal, crystal.Atom[hop.Atom2], r2);
      for (int c = 0; c < 3; ++c) d[c] += r2[c] - r1[c];
    }
    // Components of k that are 0 leave their terms out; k.d = 0 gives the phase exactly 1.
    double kd = 0.0;
    for (int c = 0; c < 3; ++c)
      if (k[c] != 0.0) kd += k[c] * d[c];
    // Catches infinite or NaN components of k or of the positions before they spread through the
    // matrix.
    if (!std::isfinite(kd))
      return LatticeFault("Error in %s: the phase of hopping %d is not finite\n", function, static_cast<int>(h));
    if (kd != 0.0) phases[h] = Phase{std::cos(kd), std::sin(kd)};
    // The test is for an exact zero: at k = 0 real hoppings give a real matrix, while at kd close
    // to pi the rounded sine is tiny but not 0, and the matrix becomes complex.
    if (hop.H.complex || phases[h].im != 0.0) complex = true;
  }
  const int n = model.NOrbitals;
  // Starts from zeros because several hoppings may add to the same elements.
  MatrixType R = zeroMatrix(static_cast<unsigned>(n), static_cast<unsigned>(n), complex);
  std::snprintf(R.name, sizeof R.name, "%s", model.Name);
  for (size_t h = 0; h < model.Hopping.size(); ++h) {
    const TightBindingDefHopping& hop = model.Hopping[h];
    const int i0 = model.OrbitalIndex[hop.Atom1][hop.Shell1];
    const int j0 = model.OrbitalIndex[hop.Atom2][hop.Shell2];
    const Phase p = phases[h];
    for (int i = 0; i < hop.H.Ni; ++i)
      for (int j = 0; j < hop.H.Nj; ++j) {
        const double a = hop.H.re[i][j];
        const double b = hop.H.complex ? hop.H.im[i][j] : 0.0;
        // Real part of (a + ib) times the phase. In a real result b and p.im are 0 for all
        // hoppings, so leaving out the imaginary part loses nothing. Only the block from atom 1 to
        // atom 2 is written; the conjugate block must come from a hopping of its own in the model.
        R.re[i0 + i][j0 + j] += a * p.re - b * p.im;
        if (complex) R.im[i0 + i][j0 + j] += a * p.im + b * p.re;
      }
  }
  *H = std::move(R);
  return 0;
}

}  // namespace

// k is Cartesian with three components. Bonds between different atoms of one cell get a phase too,
// since the atom positions enter.
int CreateHamiltonianFromTightBindingDef(const TightBindingDef& model, const double* k, MatrixType* H) {
  return TbBuildHamiltonian(model, k, H, true, "CreateHamiltonianFromTightBindingDef");
}

// Only the translation enters the phase, so hoppings within the unit cell keep their plain
// matrices. For the same k this matrix differs from that of CreateHamiltonianFromTightBindingDef
// by phases attached to the orbitals of each atom, and the eigenvalues agree.
int CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(const TightBindingDef& model, const double* k,
                                                                MatrixType* H) {
  return TbBuildHamiltonian(model, k, H, false, "CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell");
}

// ---- text report -------------------------------------------------------------------------------

namespace {

// Formats twice: once to measure the length, once into the string. The measuring call uses up its
// argument list, so it gets a copy.
void TbAppendText(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    const size_t old = out.size();
    // One byte more than the text, because vsnprintf also writes a terminator; it is cut off again
    // afterwards. For "12" the string grows by 3 and then shrinks to 2 new characters.
    out.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, format, args);
    out.resize(old + static_cast<size_t>(n));
  }
  va_end(args);
}

// Gives "?" for shell numbers out of range and missing names, so that the report can also show
// models that CheckTightBindingDef would refuse.
const char* TbShellNameOf(const AtomType& atom, int s) {
  if (s < 0 || s >= atom.NumberOfShells || atom.ShellNames == nullptr || atom.ShellNames[s] == nullptr) return "?";
  return atom.ShellNames[s];
}

void TbAppendVectorRows(std::string& out, const double v[3][3]) {
  for (int a = 0; a < 3; ++a) TbAppendText(out, "    %15.8f %15.8f %15.8f\n", v[a][0], v[a][1], v[a][2]);
}

}  // namespace

std::string CrystalStructureText(const CrystalStructureType& crystal) {
  std::string out;
  out += "Crystal structure\n";
  out += "  Cell vectors (one per row)\n";
  TbAppendVectorRows(out, crystal.Cell);
  out += "  Reciprocal vectors (one per row)\n";
  TbAppendVectorRows(out, crystal.ReciprocalCell);
  // With the 2 pi bit clear the inserted "out" completes the word to "without".
  TbAppendText(out, "  Units: %u (reciprocal vectors with%s 2 pi, positions %s)\n", crystal.Units,
             (crystal.Units & kCrystalUnits2Pi) != 0 ? "" : "out",
             (crystal.Units & kCrystalUnitsRelativePositions) != 0 ? "relative to the cell" : "absolute");
  TbAppendText(out, "  Number of atoms: %i\n", crystal.NAtoms());
  for (size_t a = 0; a < crystal.Atom.size(); ++a) {
    const AtomType& atom = crystal.Atom[a];
    TbAppendText(out, "  Atom %i : %s (Z = %i) at {%15.8f %15.8f %15.8f } with %i shells\n", static_cast<int>(a),
               atom.Name, atom.Z, atom.Position[0], atom.Position[1], atom.Position[2], atom.NumberOfShells);
    for (int s = 0; s < atom.NumberOfShells; ++s) {
      const int d = TbShellDegeneracyOf(atom, s);
      TbAppendText(out, "    Shell %i : %s with %i orbitals:", s, TbShellNameOf(atom, s), d);
      for (int i = 0; i < d; ++i) {
        const char* name = atom.OrbitalNames != nullptr && atom.OrbitalNames[s] != nullptr ? atom.OrbitalNames[s][i]
                                                                                           : nullptr;
        TbAppendText(out, " %s", name != nullptr ? name : "?");
      }
      out += "\n";
    }
  }
  return out;
}

std::string TightBindingDefText(const TightBindingDef& model) {
  std::string out;
  // The name is copied and terminated here, so that a field without a zero byte cannot run on. The
  // copy reads 256 bytes, so the model's name field must not be shorter than that.
  char name[256];
  std::memcpy(name, model.Name, sizeof name);
  name[255] = '\0';
  TbAppendText(out, "\nSettings of a tight binding model: %s\n", name);
  out += CrystalStructureText(model.Crystal);
  TbAppendText(out, "Containing a total number of %i orbitals\n", model.NOrbitals);
  TbAppendText(out, "Hopping definitions ( %i )\n", model.NHopping());
  const int n = model.Crystal.NAtoms();
  for (const TightBindingDefHopping& hop : model.Hopping) {
    // A hopping naming atoms outside the crystal is reported with "?" instead of being read.
    const bool ok1 = hop.Atom1 >= 0 && hop.Atom1 < n;
    const bool ok2 = hop.Atom2 >= 0 && hop.Atom2 < n;
    TbAppendText(out,
               "Hopping from %i : %s - %s to %i : %s - %s with translation vector in unit cells: { %i , %i , %i } "
               "({%15.8f %15.8f %15.8f })\n",
               hop.Atom1, ok1 ? model.Crystal.Atom[hop.Atom1].Name : "?",
               ok1 ? TbShellNameOf(model.Crystal.Atom[hop.Atom1], hop.Shell1) : "?", hop.Atom2,
               ok2 ? model.Crystal.Atom[hop.Atom2].Name : "?",
               ok2 ? TbShellNameOf(model.Crystal.Atom[hop.Atom2], hop.Shell2) : "?", hop.Translation[0],
               hop.Translation[1], hop.Translation[2], hop.Vector[0], hop.Vector[1], hop.Vector[2]);
    // A matrix whose blocks are too small for its stated size is left out; the line naming the
    // hopping still appears.
    if (TbMatrixStorageFits(hop.H)) StringPrintAddMatrix(hop.H, &out);
  }
  return out;
}

// The text is complete before anything is written. On a return of 1 part of it may already be in
// the stream; 0 does not mean that the stream was flushed.
int StreamPrintCrystalStructure(const CrystalStructureType& crystal, FILE* stream) {
  const std::string text = CrystalStructureText(crystal);
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? 0 : 1;
}

int StreamPrintTightBindingDef(const TightBindingDef& model, FILE* stream) {
  const std::string text = TightBindingDefText(model);
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? 0 : 1;
}

// ---- changes of a model ------------------------------------------------------------------------

namespace {

// Expects blocks that have passed TbMatrixStorageFits. An empty matrix counts as zero, a NaN
// element does not.
bool TbMatrixAllZero(const MatrixType& M) {
  const size_t n = M.ElementCount();
  for (size_t e = 0; e < n; ++e)
    if (M.re.block[e] != 0.0 || (M.complex && M.im.block[e] != 0.0)) return false;
  return true;
}

}  // namespace

// Sets elements with a modulus below t to zero and drops the hoppings that are then entirely zero.
// With t = 0 nothing is altered, but hoppings that were already zero still go. The atoms and the
// orbital index stay, even when an orbital loses all its hoppings.
void ChopTightBindingDefSize(TightBindingDef* model, double t) {
  std::vector<TightBindingDefHopping> kept;
  kept.reserve(model->Hopping.size());
  for (TightBindingDefHopping& hop : model->Hopping) {
    MatrixType& M = hop.H;
    // A hopping with inconsistent storage is not read at all and is kept unchanged.
    if (TbMatrixStorageFits(M)) {
      const size_t n = M.ElementCount();
      for (size_t e = 0; e < n; ++e) {
        if (M.complex) {
          const double re = M.re.block[e], im = M.im.block[e];
          // Real and imaginary part are judged together: for t = 0.1 the element 0.06 + 0.09i
          // stays, as 0.0117 is above 0.01, though each part alone is below t.
          if (re * re + im * im < t * t) M.re.block[e] = M.im.block[e] = 0.0;
        } else if (std::fabs(M.re.block[e]) < t) {
          M.re.block[e] = 0.0;
        }
      }
      if (TbMatrixAllZero(M)) continue;
    }
    // The hopping is moved out, so the old list holds emptied entries until it is replaced after
    // the loop.
    kept.push_back(std::move(hop));
  }
  model->Hopping = std::move(kept);
}

// Drops hoppings whose stored bond vector is longer than t; it relies on Vector being up to date,
// as it is not recomputed here.
void ChopTightBindingDefDistance(TightBindingDef* model, double t) {
  std::vector<TightBindingDefHopping> kept;
  kept.reserve(model->Hopping.size());
  for (TightBindingDefHopping& hop : model->Hopping) {
    const double* v = hop.Vector;
    // Equal length stays: the bond {1, 2, 2} has 9 against 9 for t = 3 and is kept. On-site terms
    // have length 0 and pass for every t.
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > t * t) continue;
    kept.push_back(std::move(hop));
  }
  model->Hopping = std::move(kept);
}

// Before the call, out must already hold the new crystal and its orbital index; only its hoppings
// are replaced, and only after everything has succeeded. For each translation the hoppings are
// gathered into one block over the old orbitals, transformed with U, and cut into shell pairs of
// the new atoms.
int RotateTightBinding(const TightBindingDef& in, const CompactMatrixType& U, TightBindingDef* out) {
  const char* function = "RotateTightBinding";
  if (CheckTightBindingDef(in, function) != 0) return 1;
  if (CheckOrbitalIndexTable(*out, function) != 0) return 1;
  // Compared in signed 64 bits, since the matrix sizes are unsigned and NOrbitals is an int.
  if (static_cast<long long>(U.Nj) != in.NOrbitals || static_cast<long long>(U.Ni) != out->NOrbitals)
    return LatticeFault("Error in %s: the rotation matrix is %u x %u, it needs %d rows (new orbitals) and %d columns "
                        "(orbitals of the model)\n",
                        function, U.Ni, U.Nj, out->NOrbitals, in.NOrbitals);
  // A complex element takes two numbers in data.
  const size_t need = static_cast<size_t>(U.Ni) * U.Nj * (U.QComplex ? 2 : 1);
  if (U.data.size() < need) return LatticeFault("Error in %s: the rotation matrix holds too few elements\n", function);
  try {
    // The translations in the order in which they first appear.
    std::vector<std::array<int, 3>> translations;
    for (const TightBindingDefHopping& hop : in.Hopping) {
      const std::array<int, 3> t{hop.Translation[0], hop.Translation[1], hop.Translation[2]};
      bool seen = false;
      for (const auto& u : translations) seen = seen || u == t;
      if (!seen) translations.push_back(t);
    }
    std::vector<TightBindingDefHopping> result;
    const CrystalStructureType& crystal = out->Crystal;
    const AtomList& atoms = crystal.Atom;
    for (const auto& t : translations) {
      // Real or complex storage must be settled before the block is allocated, so the hoppings of
      // this translation are looked through once for a complex matrix.
      CompactMatrixType h;
      h.Ni = h.Nj = static_cast<uint32_t>(in.NOrbitals);
      h.QComplex = 0;
      for (const TightBindingDefHopping& hop : in.Hopping)
        if (hop.H.complex && hop.Translation[0] == t[0] && hop.Translation[1] == t[1] && hop.Translation[2] == t[2])
          h.QComplex = 1;
      if (InitCompactMatrix(&h) != 0) return LatticeFault("Error in %s: no memory for the blocks\n", function);
      // Hoppings between the same shells with the same translation are added up here and come out
      // as a single hopping. The sums rely on the block starting at zero.
      for (const TightBindingDefHopping& hop : in.Hopping) {
        if (hop.Translation[0] != t[0] || hop.Translation[1] != t[1] || hop.Translation[2] != t[2]) continue;
        const size_t i0 = in.OrbitalIndex[hop.Atom1][hop.Shell1];
        const size_t j0 = in.OrbitalIndex[hop.Atom2][hop.Shell2];
        for (int i = 0; i < hop.H.Ni; ++i)
          for (int j = 0; j < hop.H.Nj; ++j) {
            if (h.QComplex) {
              Complex16& z = h.C(i0 + i, j0 + j);
              z.re += hop.H.re[i][j];
              if (hop.H.complex) z.im += hop.H.im[i][j];
            } else {
              h.Re(i0 + i, j0 + j) += hop.H.re[i][j];
            }
          }
      }
      CompactMatrixType R;
      if (TransformCompactMatrixcT(h, U, &R) != 0)
        return LatticeFault("Error in %s: the blocks could not be transformed\n", function);
      // The same integer translation is measured with the cell vectors of the new crystal, because
      // the new bond vectors belong to it.
      double T[3];
      const int n3[3] = {t[0], t[1], t[2]};
      if (CartesianTranslation(crystal, n3, T) != 0)
        return LatticeFault("Error in %s: the translation { %d , %d , %d } lies along an infinite cell vector\n",
                            function, t[0], t[1], t[2]);
      for (size_t a1 = 0; a1 < atoms.size(); ++a1)
        for (int s1 = 0; s1 < atoms[a1].NumberOfShells; ++s1)
          for (size_t a2 = 0; a2 < atoms.size(); ++a2)
            for (int s2 = 0; s2 < atoms[a2].NumberOfShells; ++s2) {
              const int d1 = TbShellDegeneracyOf(atoms[a1], s1);
              const int d2 = TbShellDegeneracyOf(atoms[a2], s2);
              // Shells without orbitals have no block and yield no hopping.
              if (d1 == 0 || d2 == 0) continue;
              const size_t i0 = out->OrbitalIndex[a1][s1];
              const size_t j0 = out->OrbitalIndex[a2][s2];
              // Both tests are for exact zeros. A block with only rounding residue is kept;
              // ChopTightBindingDefSize can remove it afterwards. A block without imaginary parts
              // is stored as real even when R is complex.
              bool zero = true, imaginary = false;
              for (int i = 0; i < d1; ++i)
                for (int j = 0; j < d2; ++j) {
                  if (R.QComplex) {
                    const Complex16 z = R.C(i0 + i, j0 + j);
                    if (z.re != 0.0 || z.im != 0.0) zero = false;
                    if (z.im != 0.0) imaginary = true;
                  } else if (R.Re(i0 + i, j0 + j) != 0.0) {
                    zero = false;
                  }
                }
              if (zero) continue;
              TightBindingDefHopping hop;
              hop.Atom1 = static_cast<int>(a1);
              hop.Shell1 = s1;
              hop.Atom2 = static_cast<int>(a2);
              hop.Shell2 = s2;
              for (int c = 0; c < 3; ++c) hop.Translation[c] = t[c];
              double r1[3], r2[3];
              AtomCartesianPosition(crystal, atoms[a1], r1);
              AtomCartesianPosition(crystal, atoms[a2], r2);
              for (int c = 0; c < 3; ++c) hop.Vector[c] = T[c] + r2[c] - r1[c];
              hop.H = zeroMatrix(static_cast<unsigned>(d1), static_cast<unsigned>(d2), imaginary);
              for (int i = 0; i < d1; ++i)
                for (int j = 0; j < d2; ++j) {
                  if (R.QComplex) {
                    const Complex16 z = R.C(i0 + i, j0 + j);
                    hop.H.re[i][j] = z.re;
                    if (imaginary) hop.H.im[i][j] = z.im;
                  } else {
                    hop.H.re[i][j] = R.Re(i0 + i, j0 + j);
                  }
                }
              result.push_back(std::move(hop));
            }
    }
    out->Hopping = std::move(result);
  } catch (const std::bad_alloc&) {
    return LatticeFault("Error in %s: no memory for the hoppings\n", function);
  }
  return 0;
}

// Moves the given atom to the front and keeps the order of the others. P is the matching
// permutation, with new orbitals as rows and old ones as columns, the shape RotateTightBinding
// expects of its U. Both outputs are written only at the end, so a refusal leaves them untouched.
int sortTbAtomToFirstPosition(TightBindingDef* sorted, const TightBindingDef& model, const AtomType& atom,
                              CompactMatrixType* P) {
  const char* function = "sortTbAtomToFirstPosition";
  if (CheckTightBindingDef(model, function) != 0) return 1;
  const AtomList& atoms = model.Crystal.Atom;
  int found = -1;
  for (size_t a = 0; a < atoms.size() && found < 0; ++a) {
    if (std::strcmp(atoms[a].Name, atom.Name) != 0) continue;
    bool same = true;
    // Positions are compared as stored, in the crystal's own units and without reduction by cell
    // vectors; an image of the atom in another cell is not found. The first match wins.
    for (int c = 0; c < 3; ++c) same = same && std::fabs(atoms[a].Position[c] - atom.Position[c]) < kAtomPositionTolerance;
    if (same) found = static_cast<int>(a);
  }
  if (found < 0)
    return LatticeFault("Error in %s: the model %s holds no atom %s at {%g %g %g}\n", function, model.Name, atom.Name,
                        atom.Position[0], atom.Position[1], atom.Position[2]);
  try {
    const int n = static_cast<int>(atoms.size());
    std::vector<int> newOf(static_cast<size_t>(n));  // old atom -> new atom
    std::vector<int> oldOf;                            // new atom -> old atom
    // With three atoms and found = 2, oldOf is {2, 0, 1} and newOf is {1, 2, 0}.
    oldOf.push_back(found);
    for (int a = 0; a < n; ++a)
      if (a != found) oldOf.push_back(a);
    for (int a = 0; a < n; ++a) newOf[oldOf[a]] = a;

    TightBindingDef result;
    std::memcpy(result.Name, model.Name, sizeof result.Name);
    std::memcpy(result.Crystal.Cell, model.Crystal.Cell, sizeof result.Crystal.Cell);
    std::memcpy(result.Crystal.ReciprocalCell, model.Crystal.ReciprocalCell, sizeof result.Crystal.ReciprocalCell);
    result.Crystal.Units = model.Crystal.Units;
    for (int a = 0; a < n; ++a) {
      AtomType copy;
      if (CopyAtomType(atoms[oldOf[a]], &copy) != 0) return 1;
      result.Crystal.Atom.push_back(std::move(copy));
    }
    // Has to follow the last atom, because the permutation below reads the new numbering from this
    // table.
    RebuildTightBindingOrbitalIndex(&result);
    // Only the atom numbers change. The atoms keep their places in space, so translations, bond
    // vectors and matrices remain valid as copied.
    result.Hopping = model.Hopping;
    for (TightBindingDefHopping& hop : result.Hopping) {
      hop.Atom1 = newOf[hop.Atom1];
      hop.Atom2 = newOf[hop.Atom2];
    }
    CompactMatrixType perm;
    perm.Ni = perm.Nj = static_cast<uint32_t>(model.NOrbitals);
    perm.QComplex = 0;
    if (InitCompactMatrix(&perm) != 0) return LatticeFault("Error in %s: no memory for the permutation\n", function);
    // Each old orbital gets its single 1 in the row of its new number. With atoms of 1 and 3
    // orbitals and the second moved to the front, old orbital 0 goes to row 3 and old orbitals 1
    // to 3 go to rows 0 to 2.
    for (int a = 0; a < n; ++a)
      for (int s = 0; s < atoms[a].NumberOfShells; ++s)
        for (int i = 0; i < TbShellDegeneracyOf(atoms[a], s); ++i)
          perm.Re(static_cast<size_t>(result.OrbitalIndex[newOf[a]][s] + i),
                  static_cast<size_t>(model.OrbitalIndex[a][s] + i)) = 1.0;
    *sorted = std::move(result);
    *P = std::move(perm);
  } catch (const std::bad_alloc&) {
    return LatticeFault("Error in %s: no memory for the sorted model\n", function);
  }
  return 0;
}
