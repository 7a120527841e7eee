// Super cells and tight-binding models read from positional text, the super-cell report, and the
// model of a super cell.
#include "lattice/super_cell_files.h"
#include "host/progress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "atomic/orbitals/atoms_from_names.h"
#include "host/text_numbers.h"
#include "lattice/super_cell_geometry.h"
#include "lattice/lattice_faults.h"

// Reads a crystal with its super-cell vectors, or the hoppings of a model, from positional text,
// reports a super cell as text, and builds the model of a super cell from that of its unit cell.
// One scanner serves both readers; it prints the reason for a refusal, and the reader then returns
// 1. The crystal reader fills the unit cell and the integer vectors, has the cells derived from
// them, and repeats the atoms cell by cell. The hopping reader needs the crystal already in place,
// and the model builder needs a record whose cells are already derived. Reading and building share
// one atom numbering, cell first, then atom.
void FreeCrystalStructureSuperCell(CrystalStructureSuperCellType* S) {
  FreeCrystalStructure(&S->UnitCell);
  FreeCrystalStructure(&S->SuperCellStructure);
  // Cleared field by field: the two crystal structures hold containers of atoms, and a memset over
  // the whole record would overwrite their bookkeeping.
  std::memset(S->SuperCell, 0, sizeof S->SuperCell);
  std::memset(S->CellPos, 0, sizeof S->CellPos);
  std::memset(S->kVector, 0, sizeof S->kVector);
  std::memset(S->UnitCell.Cell, 0, sizeof S->UnitCell.Cell);
  std::memset(S->UnitCell.ReciprocalCell, 0, sizeof S->UnitCell.ReciprocalCell);
  std::memset(S->SuperCellStructure.Cell, 0, sizeof S->SuperCellStructure.Cell);
  std::memset(S->SuperCellStructure.ReciprocalCell, 0, sizeof S->SuperCellStructure.ReciprocalCell);
  std::memset(S->ReciprocalSuperCell, 0, sizeof S->ReciprocalSuperCell);
  S->UnitCell.Units = S->SuperCellStructure.Units = 0;
  S->NCell = 0;
}

namespace {

// Scanning of the positional text: values after blanks and line breaks, a comment after the last
// value of a line. Every failure prints "Error in <function>: ..." and makes the read fail.
class SuperCellTextScanner {
 public:
  // Keeps both pointers without copying, so the stream and the function name must outlive the
  // scanner. The readers test the stream for null before they construct it.
  SuperCellTextScanner(FILE* stream, const char* function) : stream_(stream), function_(function) {}

  // An integer with base detection; the whole token must be a number that fits an int.
  bool Int(int* value, const char* what) {
    SkipSpace();
    char token[72];
    size_t n = 0;
    int c = std::fgetc(stream_);
    if (c == '+' || c == '-') {
      token[n++] = char(c);
      c = std::fgetc(stream_);
    }
    // A point belongs to the token, and so does what outgrows the buffer: "1.5" was read as 1 with
    // ".5" left for the next value, and a long run of digits in two parts.
    bool tooLong = false;
    // Letters are taken too, so that "0x1F" arrives whole for the base detection and "12abc" is
    // refused rather than read as 12 with "abc" left over. An overlong token is still consumed to
    // its end.
    while (c != EOF && (std::isalnum(c) || c == '.')) {
      if (n + 1 < sizeof token)
        token[n++] = char(c);
      else
        tooLong = true;
      c = std::fgetc(stream_);
    }
    // The character that ends the token goes back to the stream. If it is the line break, a
    // following DropLine must still find it there, or it would drop the whole next line instead.
    if (c != EOF) std::ungetc(c, stream_);
    token[n] = '\0';
    char* end = nullptr;
    errno = 0;
    // Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8. With no characters read, end
    // stays null, which is why the test below asks for n == 0 before it looks at *end.
    const long long v = n > 0 ? std::strtoll(token, &end, 0) : 0;
    if (n == 0 || tooLong || end == token || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      Fail("could not read %s as an integer (\"%s\")", what, token);
      return false;
    }
    *value = int(v);
    return true;
  }

  // A floating-point number ("inf" allowed), taken whole (korvan::ReadTextNumber): a number cut in
  // its exponent ("1.5e-" of "1.5e-12"), as a file cut there ends, is refused, and columns that
  // fixed-width writers run together ("1.25-0.5") are two numbers. These files come from Fortran
  // codes too, whose double-precision output writes the exponent with "D" ("1.0D-03").
  bool Double(double* value, const char* what) {
    const korvan::TextNumber x = korvan::ReadTextNumber(stream_, true);
    if (x.status != korvan::TextNumberRead::Number) {
      // The line number is worked out only on failure, and it is left out of the message when none
      // is found.
      const long line = korvan::LineOfOffset(stream_, x.offset);
      Fail("could not read %s as a number (\"%.32s\")%s", what, x.token.c_str(),
           line > 0 ? (" at line " + std::to_string(line)).c_str() : "");
      return false;
    }
    *value = x.value;
    return true;
  }

  // One word of at most kAtomNameLength - 1 characters into a buffer of kAtomNameLength bytes.
  bool Word(char* buffer, const char* what) {
    // The width 255 in the format has to stay one below the size of the caller's buffer, for the
    // closing zero. Leading blanks and line breaks are skipped, so the word may come from a later
    // line.
    if (std::fscanf(stream_, "%255s", buffer) != 1) {
      Fail("could not read %s", what);
      return false;
    }
    // Tells a word of exactly 255 characters from a longer one: a blank or the end of the text
    // must follow. Without this look ahead, the tail of a long name would be read as the next
    // value.
    const int c = std::fgetc(stream_);
    if (c != EOF) {
      std::ungetc(c, stream_);
      if (!std::isspace(c)) {
        Fail("%s \"%.32s...\" is longer than 255 characters", what, buffer);
        return false;
      }
    }
    return true;
  }

  // Drops the rest of the current line, whatever its length.
  void DropLine() {
    // Takes the line break as well, so the next read starts on the following line. At the end of
    // the text it just stops; the value read after it is what fails.
    int c;
    while ((c = std::fgetc(stream_)) != EOF && c != '\n') {
    }
  }

  // Only prints: it neither throws nor remembers the failure, so the caller has to return or clear
  // its flag itself. It ends the line on its own, so formats passed here carry no line break,
  // unlike those for LatticeFault.
  void Fail(const char* format, ...) {
    korvan::progress::BeforeStandardOutput();
    std::printf("Error in %s: ", function_);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  void SkipSpace() {
    int c;
    while ((c = std::fgetc(stream_)) != EOF && std::isspace(c)) {
    }
    if (c != EOF) std::ungetc(c, stream_);
  }

  FILE* stream_;
  const char* function_;
};

// A cell vector is finite, or infinite in its own component only (a cluster, chain or slab).
bool SuperCellVectorFormOk(const double cell[3][3], int a) {
  // NaN is refused first, for finite and infinite vectors alike.
  for (int c = 0; c < 3; ++c)
    if (std::isnan(cell[a][c])) return false;
  // Past this line the vector counts as infinite: its own component must be plus infinity and the
  // other two exactly zero. As vector a, { inf , 0 , 0 } passes, while { -inf , 0 , 0 } and { inf
  // , 1 , 0 } do not.
  if (!CellVectorInfinite(cell, a)) return true;
  for (int c = 0; c < 3; ++c)
    if (c == a ? !(cell[a][c] > 0.0 && std::isinf(cell[a][c])) : cell[a][c] != 0.0) return false;
  return true;
}

// Reads the unit cell: vectors, units, atoms with their shells.
bool SuperCellReadCrystal(SuperCellTextScanner& in, CrystalStructureType* crystal) {
  // On failure the atoms read so far stay in the crystal; the caller releases them.
  static const char* const vectorNames[3] = {"cell vector a", "cell vector b", "cell vector c"};
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c < 3; ++c)
      if (!in.Double(&crystal->Cell[a][c], vectorNames[a])) return false;
    in.DropLine();
    if (!SuperCellVectorFormOk(crystal->Cell, a)) {
      in.Fail("%s { %g , %g , %g } must be finite or infinite in its own component only", vectorNames[a],
              crystal->Cell[a][0], crystal->Cell[a][1], crystal->Cell[a][2]);
      return false;
    }
  }
  int units = 0, nAtoms = 0;
  if (!in.Int(&units, "the units flags")) return false;
  in.DropLine();
  if (units < 0) {
    in.Fail("negative units flags %i", units);
    return false;
  }
  crystal->Units = unsigned(units);
  // Has to wait for the units flags, which are an argument of the conversion.
  ReciprocalLatticeVector(crystal->Cell, crystal->ReciprocalCell, crystal->Units);
  if (!in.Int(&nAtoms, "the number of atoms")) return false;
  in.DropLine();
  if (nAtoms < 0) {
    in.Fail("negative number of atoms %i", nAtoms);
    return false;
  }
  char word[kAtomNameLength];
  for (int m = 0; m < nAtoms; ++m) {
    AtomType atom;
    int nShells = 0;
    if (!in.Word(atom.Name, "the name of an atom")) return false;
    for (int c = 0; c < 3; ++c)
      if (!in.Double(&atom.Position[c], "an atom position")) return false;
    if (!in.Int(&nShells, "the number of shells of an atom")) return false;
    in.DropLine();
    // The number reader accepts "inf", which makes sense for a cell vector but not for a position,
    // so finiteness is tested separately here.
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(atom.Position[c])) {
        in.Fail("the position of atom %i (%s) is not finite", m, atom.Name);
        return false;
      }
    if (nShells < 0) {
      in.Fail("atom %i (%s) has a negative number of shells %i", m, atom.Name, nShells);
      return false;
    }
    // The names are gathered first and the atom built from them: storage grows only with what the
    // text holds, whatever the counts claim.
    std::vector<std::string> shells;
    std::vector<std::vector<std::string>> orbitals;
    for (int s = 0; s < nShells; ++s) {
      int d = 0;
      if (!in.Word(word, "the name of a shell")) return false;
      shells.emplace_back(word);
      if (!in.Int(&d, "the number of orbitals of a shell")) return false;
      if (d < 1) {
        in.Fail("shell %i (%s) of atom %i (%s) has %i orbitals, at least 1 is needed", s, word, m, atom.Name, d);
        return false;
      }
      orbitals.emplace_back();
      for (int i = 0; i < d; ++i) {
        if (!in.Word(word, "the name of an orbital")) return false;
        orbitals.back().emplace_back(word);
      }
      in.DropLine();
    }
    // Kept aside because atom.Position itself is the buffer the numbers were read into, and
    // building the atom overwrites it.
    double position[3];
    std::memcpy(position, atom.Position, sizeof position);
    initAtom(atom, shells, orbitals);  // which resets the position
    std::memcpy(atom.Position, position, sizeof position);
    crystal->Atom.push_back(std::move(atom));
  }
  return true;
}

// The adjugate and determinant of integer super-cell vectors (entries bounded by the caller).
struct SuperCellInverse {
  // Rows and columns are those of the inverse: S times adj is det times the unit matrix, so S^-1 =
  // adj / det, with the sign of det kept. Integers keep the cell arithmetic exact.
  long long adj[3][3];
  long long det;
};

// Takes the 2 x 2 minors with cyclic indices, which carry their signs already, so no (-1)^(i+j)
// appears. For S = {{2,1,0},{0,1,0},{0,0,1}} it gives adj = {{1,-1,0},{0,2,0},{0,0,2}} and det =
// 2*1 + 1*0 + 0*0 = 2.
SuperCellInverse SuperCellAdjugate(const int S[3][3]) {
  SuperCellInverse r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      r.adj[i][j] = (long long)S[r0][c0] * S[r1][c1] - (long long)S[r0][c1] * S[r1][c0];
    }
  r.det = S[0][0] * r.adj[0][0] + S[0][1] * r.adj[1][0] + S[0][2] * r.adj[2][0];
  return r;
}

// Keeps the adjugate far inside 64 bits: with entries up to 5000 in modulus a minor is at most 5e7
// and the determinant at most 7.5e11. Comparing with both signs of the limit avoids negating an
// entry, which would overflow for INT_MIN.
bool SuperCellEntriesBounded(const int S[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (S[i][j] > int(kSuperCellMaxCells) || S[i][j] < -int(kSuperCellMaxCells)) return false;
  return true;
}

// Infinite cell vectors are not repeated: row and column a of S are those of the unit matrix.
int SuperCellInfiniteVectorMixed(const double cell[3][3], const int S[3][3]) {
  // Returns the index of the first infinite vector that S repeats or mixes, or -1 if there is
  // none. With vector 2 infinite, S = diag(2,2,1) passes and diag(2,2,2) returns 2. The column is
  // tested as well, because S[0][2] = 1 would add the infinite vector to a finite one.
  for (int a = 0; a < 3; ++a) {
    if (!CellVectorInfinite(cell, a)) continue;
    for (int b = 0; b < 3; ++b)
      if (S[a][b] != (a == b ? 1 : 0) || S[b][a] != (a == b ? 1 : 0)) return a;
  }
  return -1;
}

// The super cell's vectors (rows): sum over b of S[a][b] times cell vector b, zero terms left out
// so that an infinite vector never meets a zero.
void SuperCellVectors(const double cell[3][3], const int S[3][3], double out[3][3]) {
  // The output must not be the input cell: each row is zeroed before the sums, which still read
  // all the cell vectors.
  for (int a = 0; a < 3; ++a) {
    for (int c = 0; c < 3; ++c) out[a][c] = 0.0;
    for (int b = 0; b < 3; ++b)
      if (S[a][b] != 0)
        for (int c = 0; c < 3; ++c) out[a][c] += S[a][b] * cell[b][c];
  }
}

// Position of unit atom `atom` in the cell at R: Cartesian r + R.cell, or in cell units of the
// super cell (r + R) S^-1 when positions are relative.
void SuperCellAtomPosition(const CrystalStructureType& unit, const SuperCellInverse& inv, const AtomType& atom, const int R[3], double out[3]) {
  // Relative case: with S = diag(2,1,1), adj = diag(1,2,2) and det = 2, an atom at 0.5 along the
  // first vector in the cell R = (1,0,0) has v = 1.5 and lands at 1.5 * 1 / 2 = 0.75 of the super
  // cell. A negative det needs no care, since adj carries the same sign.
  if ((unit.Units & kCrystalUnitsRelativePositions) != 0) {
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = atom.Position[c] + R[c];
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int i = 0; i < 3; ++i) s += v[i] * double(inv.adj[i][j]);
      out[j] = s / double(inv.det);
    }
    return;
  }
  // Cartesian case: a zero R[b] is skipped because 0 times an infinite component would give NaN.
  for (int c = 0; c < 3; ++c) out[c] = atom.Position[c];
  for (int b = 0; b < 3; ++b)
    if (R[b] != 0)
      for (int c = 0; c < 3; ++c) out[c] += R[b] * unit.Cell[b][c];
}

// The super cell's own structure from its unit cell and derived geometry. Atom names are cut to
// their first `nameLength` characters. Throws std::bad_alloc when storage runs out.
void SuperCellBuildStructure(const CrystalStructureType& unit, const CrystalStructureSuperCellType& S,
                             const SuperCellInverse& inv, size_t nameLength, CrystalStructureType* out) {
  // Assembled in a local and moved out at the end, so running out of memory leaves *out as it was.
  // It also lets *out be the SuperCellStructure of the same record S, as the crystal reader has
  // it.
  CrystalStructureType st;
  st.Units = unit.Units;
  SuperCellVectors(unit.Cell, S.SuperCell, st.Cell);
  ReciprocalLatticeVector(st.Cell, st.ReciprocalCell, st.Units);
  // The order of the loops fixes the numbering: cell outside, atom inside, so atom m of cell t
  // gets the index t * nAtoms + m. The hoppings of the super-cell model are numbered on this, so
  // both have to change together.
  for (unsigned t = 0; t < S.NCell; ++t)
    for (const AtomType& from : unit.Atom) {
      AtomType atom;
      if (CopyAtomType(from, &atom)) throw std::bad_alloc();
      // A name shorter than nameLength is unaffected, as the zero then falls behind its own end.
      if (nameLength < sizeof atom.Name) atom.Name[nameLength] = '\0';
      SuperCellAtomPosition(unit, inv, from, S.CellPos[t], atom.Position);
      st.Atom.push_back(std::move(atom));
    }
  *out = std::move(st);
}

// Rounds towards minus infinity, where plain integer division rounds towards zero; m must be
// positive. For m = 2, s = -1 gives -((1 + 1) / 2) = -1 and s = -3 gives -((3 + 1) / 2) = -2.
inline long long SuperCellFloorDiv(long long s, long long m) { return s >= 0 ? s / m : -((-s + m - 1) / m); }

}  // namespace

// The old content of S is gone even when the stream is null, and after any failure S is empty,
// never half read. On success the stream stands right behind the ninth super-cell entry.
int StreamReadCrystalStructureSuperCell(CrystalStructureSuperCellType* S, FILE* stream) {
  static const char* const fn = "StreamReadCrystalStructureSuperCell";
  FreeCrystalStructureSuperCell(S);
  if (stream == nullptr) return LatticeFault("Error in %s: no stream to read from\n", fn);
  SuperCellTextScanner in(stream, fn);
  bool ok = false;
  try {
    ok = SuperCellReadCrystal(in, &S->UnitCell);
    for (int a = 0; a < 3 && ok; ++a) {
      static const char* const rowNames[3] = {"super cell vector 1", "super cell vector 2", "super cell vector 3"};
      for (int b = 0; b < 3 && ok; ++b) ok = in.Int(&S->SuperCell[a][b], rowNames[a]);
      if (ok && a < 2) in.DropLine();  // the rest of the last line belongs to the caller
    }
    if (ok) {
      // Tested before the geometry is derived and the atoms are placed, so that no infinite vector
      // enters a sum with other vectors.
      const int mixed = SuperCellInfiniteVectorMixed(S->UnitCell.Cell, S->SuperCell);
      if (mixed >= 0) {
        in.Fail("the super cell vectors repeat or mix the infinite cell vector %i (its row and column must be those "
                "of the unit matrix)",
                mixed);
        ok = false;
      }
    }
    if (ok) ok = DeriveSuperCellGeometry(S, fn) == 0;
    if (ok) {
      // Widened before multiplying, so the product itself cannot overflow; atom indices are ints
      // elsewhere.
      const long long nAtoms = (long long)S->NCell * S->UnitCell.NAtoms();
      if (nAtoms > INT_MAX) {
        in.Fail("%u cells of %i atoms are too many atoms", S->NCell, S->UnitCell.NAtoms());
        ok = false;
      }
    }
    if (ok) {
      const SuperCellInverse inv = SuperCellAdjugate(S->SuperCell);
      SuperCellBuildStructure(S->UnitCell, *S, inv, kAtomNameLength - 1, &S->SuperCellStructure);
      ReciprocalLatticeVector(S->SuperCellStructure.Cell, S->ReciprocalSuperCell, S->UnitCell.Units);
    }
  } catch (const std::bad_alloc&) {
    in.Fail("no memory for the super cell");
    ok = false;
  }
  // The single exit for failures: whatever was read or built by then is released here.
  if (!ok) {
    FreeCrystalStructureSuperCell(S);
    return 1;
  }
  return 0;
}

std::string CrystalStructureSuperCellText(const CrystalStructureSuperCellType& S) {
  std::string out;
  char line[160];
  out += "\nprintout of Super Cell\n";
  out += CrystalStructureText(S.SuperCellStructure);
  out += "\nSuper cell created from\n";
  out += CrystalStructureText(S.UnitCell);
  // Keeps the two loops over cells inside the fixed lists even if NCell exceeds them; the count
  // line still prints NCell as it is.
  const unsigned n = std::min(S.NCell, kSuperCellMaxCells);
  std::snprintf(line, sizeof line, "Number of Unit Cells in super cell: %4i\n", int(S.NCell));
  out += line;
  out += "Super cell vectors in unit cells (one per row)\n";
  for (int a = 0; a < 3; ++a) {
    std::snprintf(line, sizeof line, "    %4i %4i %4i\n", S.SuperCell[a][0], S.SuperCell[a][1], S.SuperCell[a][2]);
    out += line;
  }
  out += "Unit cell positions in unit cells\n";
  for (unsigned t = 0; t < n; ++t) {
    std::snprintf(line, sizeof line, "  %4u : %4i %4i %4i\n", t, S.CellPos[t][0], S.CellPos[t][1], S.CellPos[t][2]);
    out += line;
  }
  out += "Reciprocal super cell vectors (one per row)\n";
  for (int a = 0; a < 3; ++a) {
    std::snprintf(line, sizeof line, "    %15.8f %15.8f %15.8f\n", S.ReciprocalSuperCell[a][0],
                  S.ReciprocalSuperCell[a][1], S.ReciprocalSuperCell[a][2]);
    out += line;
  }
  out += "k-vectors of the super cell (R.k in radians for R in unit cells)\n";
  for (unsigned t = 0; t < n; ++t) {
    std::snprintf(line, sizeof line, "  %4u : %15.8f %15.8f %15.8f\n", t, S.kVector[t][0], S.kVector[t][1],
                  S.kVector[t][2]);
    out += line;
  }
  return out;
}

// The whole report is composed first and written in one call; 0 means the stream took every byte.
// The stream is not flushed here.
int StreamPrintCrystalStructureSuperCell(const CrystalStructureSuperCellType& S, FILE* stream) {
  const std::string text = CrystalStructureSuperCellText(S);
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? 0 : 1;
}

// Expects T->Crystal to be filled, since atoms, shells and matrix sizes are checked against it.
// The old hoppings are dropped at once, whereas the new name and hoppings are stored only when
// everything has been read, so a failure leaves T with its old name and no hoppings.
int StreamReadTightBindingDefNoCrystalStructure(TightBindingDef* T, FILE* stream) {
  static const char* const fn = "StreamReadTightBindingDefNoCrystalStructure";
  // Swapping with an empty vector gives the storage back, which clear() need not do.
  std::vector<TightBindingDefHopping>().swap(T->Hopping);
  RebuildTightBindingOrbitalIndex(T);
  if (stream == nullptr) return LatticeFault("Error in %s: no stream to read from\n", fn);
  SuperCellTextScanner in(stream, fn);
  const CrystalStructureType& crystal = T->Crystal;
  const int nAtoms = crystal.NAtoms();
  char name[kAtomNameLength];
  int nHop = 0;
  if (!in.Word(name, "the name of the model")) return 1;
  in.DropLine();
  if (!in.Int(&nHop, "the number of hoppings")) return 1;
  if (nHop < 0) {
    in.Fail("negative number of hoppings %i", nHop);
    return 1;
  }
  std::vector<TightBindingDefHopping> hoppings;
  try {
    for (int h = 0; h < nHop; ++h) {
      // The line is dropped before each hopping, and before each matrix row below, rather than
      // after it. What follows the last value on the last line thus stays in the stream for the
      // caller.
      in.DropLine();
      TightBindingDefHopping hop;
      int complex = 0;
      // The && chain fixes the reading order from left to right and stops at the first value that
      // fails, so a single message is printed.
      const bool ok = in.Int(&hop.Atom1, "atom 1 of a hopping") && in.Int(&hop.Shell1, "shell 1 of a hopping") &&
                      in.Int(&hop.Atom2, "atom 2 of a hopping") && in.Int(&hop.Shell2, "shell 2 of a hopping") &&
                      in.Int(&hop.Translation[0], "the translation of a hopping") &&
                      in.Int(&hop.Translation[1], "the translation of a hopping") &&
                      in.Int(&hop.Translation[2], "the translation of a hopping") &&
                      in.Int(&complex, "the complex flag of a hopping");
      if (!ok) return 1;
      if (hop.Atom1 < 0 || hop.Atom1 >= nAtoms || hop.Atom2 < 0 || hop.Atom2 >= nAtoms) {
        in.Fail("hopping %i joins atoms %i and %i of a crystal of %i atoms", h, hop.Atom1, hop.Atom2, nAtoms);
        return 1;
      }
      const AtomType& a1 = crystal.Atom[size_t(hop.Atom1)];
      const AtomType& a2 = crystal.Atom[size_t(hop.Atom2)];
      if (hop.Shell1 < 0 || hop.Shell1 >= a1.NumberOfShells || hop.Shell2 < 0 || hop.Shell2 >= a2.NumberOfShells) {
        in.Fail("hopping %i joins shell %i of atom %i (%i shells) and shell %i of atom %i (%i shells)", h, hop.Shell1,
                hop.Atom1, a1.NumberOfShells, hop.Shell2, hop.Atom2, a2.NumberOfShells);
        return 1;
      }
      if (complex != 0 && complex != 1) {
        in.Fail("the complex flag of hopping %i is %i, not 0 or 1", h, complex);
        return 1;
      }
      double d[3], r1[3], r2[3];
      if (CartesianTranslation(crystal, hop.Translation, d) != 0) {
        in.Fail("hopping %i has the translation { %i , %i , %i } along an infinite cell vector", h,
                hop.Translation[0], hop.Translation[1], hop.Translation[2]);
        return 1;
      }
      AtomCartesianPosition(crystal, a1, r1);
      AtomCartesianPosition(crystal, a2, r2);
      // The Cartesian vector from atom 1 to atom 2 in the translated cell. Along one axis with d =
      // 3, r1 = 0 and r2 = 1 it is 3 + 1 - 0 = 4.
      for (int c = 0; c < 3; ++c) hop.Vector[c] = d[c] + r2[c] - r1[c];
      const int d1 = a1.ShellDegeneracy != nullptr ? a1.ShellDegeneracy[hop.Shell1] : 0;
      const int d2 = a2.ShellDegeneracy != nullptr ? a2.ShellDegeneracy[hop.Shell2] : 0;
      // Rows are the orbitals of shell 1, columns those of shell 2. A negative degeneracy is
      // raised to 0 first, as its conversion to unsigned would ask for a huge matrix.
      hop.H = zeroMatrix(unsigned(std::max(d1, 0)), unsigned(std::max(d2, 0)), complex == 1);
      for (int i = 0; i < hop.H.Ni; ++i) {
        in.DropLine();
        for (int j = 0; j < hop.H.Nj; ++j) {
          // In a complex matrix each element is a pair, real part first: the row "1 0.5 2 0" holds
          // 1 + 0.5i and 2. The imaginary part is touched only when the flag is 1.
          if (!in.Double(&hop.H.re[i][j], "a hopping matrix element")) return 1;
          if (complex == 1 && !in.Double(&hop.H.im[i][j], "a hopping matrix element")) return 1;
        }
      }
      // The list grows with the hoppings actually read; nothing is reserved from the count in the
      // text, which may be far too large.
      hoppings.push_back(std::move(hop));
    }
  } catch (const std::bad_alloc&) {
    in.Fail("no memory for the hoppings");
    return 1;
  }
  SetTightBindingDefName(T, name);
  T->Hopping = std::move(hoppings);
  return 0;
}

// Repeats unit over the cells of S. The crystal comes from unit, not from S.UnitCell; of S only
// the integer vectors, NCell and CellPos are used. *super is replaced at the very end, so a
// failure leaves it untouched.
int CreateTightBindingSuperCell(const TightBindingDef& unit, TightBindingDef* super,
                                const CrystalStructureSuperCellType& S) {
  static const char* const fn = "CreateTightBindingSuperCell";
  if (CheckTightBindingDef(unit, fn)) return 1;
  if (!SuperCellEntriesBounded(S.SuperCell))
    return LatticeFault("Error in %s: a super cell vector entry is above %u in modulus\n", fn, kSuperCellMaxCells);
  const SuperCellInverse inv = SuperCellAdjugate(S.SuperCell);
  // The modulus of the determinant is the number of unit cells in the super cell, so S.NCell has
  // to agree with it. The upper limit keeps the index t inside CellPos.
  const long long D = inv.det < 0 ? -inv.det : inv.det;
  if (D == 0 || D > kSuperCellMaxCells || (long long)S.NCell != D)
    return LatticeFault("Error in %s: the super cell holds %u cells, its vectors %lld\n", fn, S.NCell, D);
  const int mixed = SuperCellInfiniteVectorMixed(unit.Crystal.Cell, S.SuperCell);
  if (mixed >= 0)
    return LatticeFault("Error in %s: the super cell vectors repeat or mix the infinite cell vector %i\n", fn,
                          mixed);
  const long long nCells = D, nAtoms = unit.NAtoms(), nHop = unit.NHopping();
  // Atoms, hoppings and orbitals of the result are counted in ints, so the casts of the products
  // further down rely on this test.
  if (nCells * nAtoms > INT_MAX || nCells * nHop > INT_MAX || nCells * (long long)unit.NOrbitals > INT_MAX)
    return LatticeFault("Error in %s: %lld cells of %lld atoms and %lld hoppings are too many\n", fn, nCells, nAtoms,
                          nHop);
  // Cells by position, for the cell in which each hopping ends.
  std::vector<std::pair<std::array<int, 3>, int>> cells;
  TightBindingDef M;
  try {
    cells.reserve(size_t(nCells));
    for (int t = 0; t < nCells; ++t)
      cells.push_back({{S.CellPos[t][0], S.CellPos[t][1], S.CellPos[t][2]}, t});
    std::sort(cells.begin(), cells.end());
    char name[256];
    // "Super cell of " has 14 characters; with at most 241 of the old name and the closing zero
    // that makes exactly 256.
    std::snprintf(name, sizeof name, "Super cell of %.241s", unit.Name);
    SetTightBindingDefName(&M, name);
    SuperCellBuildStructure(unit.Crystal, S, inv, 32, &M.Crystal);
    M.Hopping.resize(size_t(nCells * nHop));
    // Moves the sign of the determinant into the numerator, because the floor division needs a
    // positive divisor.
    const long long sign = inv.det < 0 ? -1 : 1;
    for (int t = 0; t < nCells; ++t)
      for (int h = 0; h < nHop; ++h) {
        const TightBindingDefHopping& from = unit.Hopping[size_t(h)];
        TightBindingDefHopping& to = M.Hopping[size_t(t * nHop + h)];
        long long w[3], n[3];
        for (int c = 0; c < 3; ++c) w[c] = (long long)S.CellPos[t][c] + from.Translation[c];
        // n = floor(w S^-1), the super-cell translation; w - n S is the cell where the hopping ends.
        for (int j = 0; j < 3; ++j) {
          // Take S = diag(2,1,1) with cells at 0 and 1, so adj[0][0] = 1 and D = 2. A hopping by
          // -1 from cell 0 has w = -1, u = -1 and n = -1, and ends in cell -1 + 2 = 1 of the
          // previous super cell. One by +1 from cell 1 has w = 2 and n = 1, and ends in cell 0 of
          // the next.
          const long long u = sign * (w[0] * inv.adj[0][j] + w[1] * inv.adj[1][j] + w[2] * inv.adj[2][j]);
          n[j] = SuperCellFloorDiv(u, D);
        }
        std::array<int, 3> end{};
        for (int c = 0; c < 3; ++c) {
          // The remainder is the one representative of the cell whose super-cell coordinates lie
          // in [0, 1). CellPos must list the cells in this same form, or the search below finds no
          // match.
          const long long e = w[c] - (n[0] * S.SuperCell[0][c] + n[1] * S.SuperCell[1][c] + n[2] * S.SuperCell[2][c]);
          end[size_t(c)] = int(e);
          to.Translation[c] = int(n[c]);
        }
        // INT_MIN sorts before every cell index, so the search stops at the entry for this
        // position, if there is one.
        const auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(end, INT_MIN));
        if (it == cells.end() || it->first != end)
          return LatticeFault("Error in %s: the cell { %i , %i , %i } is not a cell position of the super cell\n",
                                fn, end[0], end[1], end[2]);
        // The hopping starts in cell t of the home super cell; Atom2 uses the index of the cell
        // found, and the translation set above says which super cell that one is in.
        to.Atom1 = int(t * nAtoms + from.Atom1);
        to.Shell1 = from.Shell1;
        to.Atom2 = int(it->second * nAtoms + from.Atom2);
        to.Shell2 = from.Shell2;
        // Unchanged, because regrouping the cells moves no atom: the displacement between the two
        // sites is the same as in the unit model.
        for (int c = 0; c < 3; ++c) to.Vector[c] = from.Vector[c];
        if (MatrixCopy(&to.H, from.H)) throw std::bad_alloc();
      }
  } catch (const std::bad_alloc&) {
    return LatticeFault("Error in %s: no memory for the super cell of %lld cells\n", fn, nCells);
  }
  // Comes after the crystal is complete, since the index has to describe the repeated atoms.
  RebuildTightBindingOrbitalIndex(&M);
  *super = std::move(M);
  return 0;
}
