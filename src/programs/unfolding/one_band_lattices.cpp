// One-band lattice models and their super cells.
#include "programs/unfolding/one_band_lattices.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "atomic/orbitals/atoms_from_names.h"

namespace {

// Shared builder of the three lattice models: nHop hoppings (on-site term, then the neighbours in
// the order -x, +x, -y, +y, -z, +z) of value t.
int OneBandLatticeModel(TightBindingDef* model, const char* name, const double cell[3][3], int nHop, double t) {
  *model = TightBindingDef{};
  SetTightBindingDefName(model, name);
  // The size comes from the destination because the array parameter cell is really a pointer,
  // whose sizeof would be that of a pointer.
  std::memcpy(model->Crystal.Cell, cell, sizeof model->Crystal.Cell);
  model->Crystal.Units = 1;
  // Derived from Crystal.Cell, so the cell must be copied in first.
  ReciprocalLatticeVector(model->Crystal.Cell, model->Crystal.ReciprocalCell, 1);
  // A failed allocation here or in the hopping loop resets the model to an empty one, so the
  // caller gets no half-built lattice with the return value 1.
  try {
    AtomType atom;
    std::snprintf(atom.Name, sizeof atom.Name, "s");
    initAtom(atom, {"s"}, {{"s"}});
    model->Crystal.Atom.push_back(std::move(atom));
    model->Hopping.resize(static_cast<size_t>(nHop));
  } catch (const std::bad_alloc&) {
    *model = TightBindingDef{};
    std::printf("Error: no memory for the lattice model %s\n", name);
    return 1;
  }
  for (int i = 0; i < nHop; ++i) {
    TightBindingDefHopping& h = model->Hopping[static_cast<size_t>(i)];
    // Pairs of i share an axis, odd i going backward: i = 3 gives axis (3 - 1) / 2 = 1 and -1, i =
    // 4 gives axis 3 / 2 = 1 and +1. The on-site term i = 0 keeps its default translation.
    if (i >= 1) h.Translation[(i - 1) / 2] = (i % 2 == 1) ? -1 : 1;
    h.H.Ni = h.H.Nj = 1;
    if (InitMatrix(&h.H)) {
      *model = TightBindingDef{};
      return 1;
    }
    // The on-site element gets no value here, so the band is centred on zero energy.
    if (i >= 1) h.H.re[0][0] = t;
  }
  RebuildTightBindingOrbitalIndex(model);
  return 0;
}

// floor(s / m) for m >= 1, also for negative s.
inline int SuperCellFloorDiv(int s, int m) { return (s >= 0) ? s / m : -((-s + m - 1) / m); }

}  // namespace

// With z neighbours the hopping is -1 / (2 z), here z = 2. The band -0.5 cos(kx) then runs from
// -0.5 to 0.5, and the square and cubic models cover the same range. The two cell vectors of
// length 4 carry no hopping, so the band is flat along them.
int CreateOneBandChainLaticeTightBindingDef(TightBindingDef* model) {
  const double cell[3][3] = {{1, 0, 0}, {0, 4, 0}, {0, 0, 4}};
  return OneBandLatticeModel(model, "chain Nearest Neighbour tb", cell, 3, -0.25);
}

// Four neighbours of -0.125 sum to -0.5 at k = 0, the bottom of the band. The third direction has
// no hopping.
int CreateOneBandSquareLaticeTightBindingDef(TightBindingDef* model) {
  const double cell[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 4}};
  return OneBandLatticeModel(model, "Square Nearest Neighbour tb", cell, 5, -0.125);
}

// Six neighbours of -1/12 again sum to -0.5 at k = 0.
int CreateOneBandCubicLaticeTightBindingDef(TightBindingDef* model) {
  const double cell[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return OneBandLatticeModel(model, "Cubic Nearest Neighbour tb", cell, 7, -1.0 / 12.0);
}

// Repeats the unit cell M[0] x M[1] x M[2] times and redirects every hopping to the copy it ends
// in. The result is built in a local object and moved out last, so super is untouched on failure
// and may even be the same object as unit.
int CreateTightBindingSquareSuperCell(const TightBindingDef& unit, TightBindingDef* super, const int* n) {
  const int M[3] = {n[0], n[1], n[2]};
  for (int d = 0; d < 3; ++d) {
    if (M[d] < 1) {
      std::printf("Error in CreateTightBindingSquareSuperCell: the multiples must be at least 1 (%i %i %i)\n", M[0],
                  M[1], M[2]);
      return 1;
    }
    // An infinite direction has no next cell to repeat into, so only the multiple 1 is accepted.
    if (M[d] > 1 && CellVectorInfinite(unit.Crystal.Cell, d)) {
      std::printf("Error in CreateTightBindingSquareSuperCell: multiple %i along the infinite cell vector %i\n", M[d],
                  d);
      return 1;
    }
  }
  if (CheckTightBindingDef(unit, "CreateTightBindingSquareSuperCell")) return 1;
  const int64_t nCells = int64_t{M[0]} * M[1] * M[2];
  const int64_t nAtoms = unit.Crystal.NAtoms();
  const int64_t nHop = unit.NHopping();
  // Atom numbers in the hoppings are stored as int, hence the limit on the totals.
  if (nCells * nAtoms > INT_MAX || nCells * nHop > INT_MAX ||
      nCells * static_cast<int64_t>(unit.NOrbitals) > INT_MAX) {
    std::printf("Error in CreateTightBindingSquareSuperCell: %i x %i x %i cells of %i atoms and %i hoppings are too "
                "many\n",
                M[0], M[1], M[2], static_cast<int>(nAtoms), static_cast<int>(nHop));
    return 1;
  }
  const bool relative = (unit.Crystal.Units & kCrystalUnitsRelativePositions) != 0;
  TightBindingDef S;
  char name[256];
  // The prefix takes 14 characters, so 14 + 241 plus the terminator fill the 256 bytes exactly.
  std::snprintf(name, sizeof name, "Super cell of %.241s", unit.Name);
  SetTightBindingDefName(&S, name);
  S.Crystal.Units = unit.Crystal.Units;
  for (int d = 0; d < 3; ++d)
    for (int c = 0; c < 3; ++c)
      S.Crystal.Cell[d][c] = (M[d] == 1) ? unit.Crystal.Cell[d][c] : M[d] * unit.Crystal.Cell[d][c];
  ReciprocalLatticeVector(S.Crystal.Cell, S.Crystal.ReciprocalCell, S.Crystal.Units);
  try {
    S.Hopping.resize(static_cast<size_t>(nCells * nHop));
    for (int j = 0; j < M[0]; ++j)
      for (int k = 0; k < M[1]; ++k)
        for (int l = 0; l < M[2]; ++l) {
          const int x[3] = {j, k, l};
          // Running number of the cell, with l fastest. It must follow the loop order, because
          // atoms are appended while hoppings refer to them as q * nAtoms + m. For M = (2, 3, 1),
          // cell (1, 2, 0) is q = (1 * 3 + 2) * 1 + 0 = 5.
          const int64_t q = (int64_t{j} * M[1] + k) * M[2] + l;
          for (int m = 0; m < nAtoms; ++m) {
            const AtomType& from = unit.Crystal.Atom[static_cast<size_t>(m)];
            AtomType atom;
            // Failures reported by return value are thrown as well, so that one handler covers
            // them all.
            if (CopyAtomType(from, &atom)) throw std::bad_alloc();
            atom.Name[32] = '\0';  // names are cut to their first 32 characters
            // Relative example: 0.5 in cell 1 of 2 becomes (0.5 + 1) / 2 = 0.75. Absolute
            // positions are shifted by whole unit-cell vectors instead.
            for (int c = 0; c < 3; ++c) {
              if (relative) {
                // Positions in cell units of the new, larger cell.
                atom.Position[c] = (from.Position[c] + x[c]) / M[c];
              } else {
                double p = from.Position[c];
                // Zero multiples are skipped. An infinite vector has x[d] = 0, and 0 times an
                // infinite entry would make the position NaN.
                for (int d = 0; d < 3; ++d)
                  if (x[d] != 0) p += x[d] * unit.Crystal.Cell[d][c];
                atom.Position[c] = p;
              }
            }
            S.Crystal.Atom.push_back(std::move(atom));
          }
          for (int h = 0; h < nHop; ++h) {
            const TightBindingDefHopping& from = unit.Hopping[static_cast<size_t>(h)];
            TightBindingDefHopping& to = S.Hopping[static_cast<size_t>(q * nHop + h)];
            int y[3];
            // Splits the end cell s into a super-cell translation and a cell y within 0 ... M - 1.
            // With M = 2, x = 0 and translation -1, s = -1 gives translation -1 and y = 1. Plain
            // integer division would give 0 and y = -1, a negative cell number.
            for (int d = 0; d < 3; ++d) {
              const int s = x[d] + from.Translation[d];
              to.Translation[d] = SuperCellFloorDiv(s, M[d]);
              y[d] = s - to.Translation[d] * M[d];
            }
            const int64_t target = (int64_t{y[0]} * M[1] + y[1]) * M[2] + y[2];
            // The first atom stays in the current cell q; the second takes the whole translation
            // and so lies in the target cell.
            to.Atom1 = static_cast<int>(q * nAtoms + from.Atom1);
            to.Shell1 = from.Shell1;
            to.Atom2 = static_cast<int>(target * nAtoms + from.Atom2);
            to.Shell2 = from.Shell2;
            // Only the end points are relabelled; the hopping matrix is the same in every copy.
            if (MatrixCopy(&to.H, from.H)) throw std::bad_alloc();
          }
        }
  } catch (const std::bad_alloc&) {
    std::printf("Error in CreateTightBindingSquareSuperCell: no memory for the super cell of %i x %i x %i cells\n",
                M[0], M[1], M[2]);
    return 1;  // S releases what was built
  }
  // Needs the complete lists of atoms and hoppings, so it comes after the loops.
  RebuildTightBindingOrbitalIndex(&S);
  *super = std::move(S);
  return 0;
}

// Linear search for an exact match; vector is not folded back into the super cell, and the first
// of equal entries wins. Without a match position holds NCell, so check the return value before
// using it as an index.
int FindCellPosInCrystalStructureSuperCellType(const CrystalStructureSuperCellType& superCell, const int* vector,
                                               int* position) {
  // Keeps the search within the kSuperCellMaxCells limit even if NCell is larger.
  const unsigned n = superCell.NCell < kSuperCellMaxCells ? superCell.NCell : kSuperCellMaxCells;
  *position = static_cast<int>(superCell.NCell);
  for (unsigned i = 0; i < n; ++i) {
    const int* p = superCell.CellPos[i];
    if (p[0] == vector[0] && p[1] == vector[1] && p[2] == vector[2]) {
      *position = static_cast<int>(i);
      return 0;
    }
  }
  std::printf("vector %i %i %i not found in super cell positions\n", vector[0], vector[1], vector[2]);
  return 1;
}

// Tries a - b plus small integer combinations of the super-cell vectors and keeps the shortest.
// For a cubic super cell of edge 4, a - b = (3, 0, 0) becomes (-1, 0, 0). If the vectors span no
// volume, result is the plain difference and 1 is returned.
int ShortesConnectingVectorPeriodicSuperCell(const int* a, const int* b, const CrystalStructureSuperCellType& superCell,
                                             int* result) {
  int64_t d[3];
  for (int c = 0; c < 3; ++c) {
    // Widened before subtracting, since the difference of two ints may not fit in an int.
    d[c] = int64_t{a[c]} - b[c];
    result[c] = static_cast<int>(d[c]);
  }
  double S[3][3];
  for (int v = 0; v < 3; ++v)
    for (int c = 0; c < 3; ++c) S[v][c] = superCell.SuperCell[v][c];
  auto cross = [](const double* x, const double* y, double* z) {
    z[0] = x[1] * y[2] - x[2] * y[1];
    z[1] = x[2] * y[0] - x[0] * y[2];
    z[2] = x[0] * y[1] - x[1] * y[0];
  };
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  double c01[3], c12[3], c02[3];
  cross(S[0], S[1], c01);
  cross(S[1], S[2], c12);
  cross(S[0], S[2], c02);
  // The triple product is negative for left-handed vectors; only its size matters.
  const double V = std::fabs(dot(S[2], c01));
  if (!(V > 0.0)) {
    std::printf("Error in ShortesConnectingVectorPeriodicSuperCell: the super-cell vectors span no volume\n");
    return 1;
  }
  // Each ratio is the sine of the angle between one vector and the plane of the other two, thus at
  // most 1. It truncates to 1 for a perpendicular vector and to 0 for a tilted one.
  const int m[3] = {static_cast<int>(V / std::sqrt(dot(S[0], S[0]) * dot(c12, c12))),
                    static_cast<int>(V / std::sqrt(dot(S[1], S[1]) * dot(c02, c02))),
                    static_cast<int>(V / std::sqrt(dot(c01, c01) * dot(S[2], S[2])))};
  // Squared lengths in integers compare exactly. They count cell steps as if the axes were
  // orthogonal and equally long.
  auto length2 = [](const int64_t* x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
  int64_t best[3] = {d[0], d[1], d[2]};
  int64_t bestLength = length2(best);
  // One step beyond m on each side, so a cubic super cell tries -2 ... 2. The reach depends on the
  // shape of the super cell, not on the size of a - b.
  for (int c0 = -(m[0] + 1); c0 <= m[0] + 1; ++c0)
    for (int c1 = -(m[1] + 1); c1 <= m[1] + 1; ++c1)
      for (int c2 = -(m[2] + 1); c2 <= m[2] + 1; ++c2) {
        int64_t v[3];
        for (int c = 0; c < 3; ++c)
          v[c] = d[c] + int64_t{c0} * superCell.SuperCell[0][c] + int64_t{c1} * superCell.SuperCell[1][c] +
                 int64_t{c2} * superCell.SuperCell[2][c];
        const int64_t l = length2(v);
        // Strictly shorter only: on a tie the plain difference, or else the earlier combination,
        // stays.
        if (l < bestLength) {
          bestLength = l;
          for (int c = 0; c < 3; ++c) best[c] = v[c];
        }
      }
  for (int c = 0; c < 3; ++c) result[c] = static_cast<int>(best[c]);
  return 0;
}
