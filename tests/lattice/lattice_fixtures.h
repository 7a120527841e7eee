// Small tight-binding models for the lattice tests: a three-site cluster with complex hoppings,
// a two-atom chain and a Ni atom in a cubic cell.
#pragma once

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "atomic/orbitals/atoms_from_names.h"
#include "lattice/tight_binding.h"

namespace lattice_test {

using Z = std::complex<double>;
using Block = std::vector<std::vector<Z>>;

struct ShellSpec {
  std::string name;
  std::vector<std::string> orbitals;
};

inline AtomType MakeAtom(const std::string& name, double x, double y, double z, const std::vector<ShellSpec>& shells) {
  AtomType atom;
  std::snprintf(atom.Name, kAtomNameLength, "%s", name.c_str());
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> orbitals;
  for (const ShellSpec& s : shells) {
    names.push_back(s.name);
    orbitals.push_back(s.orbitals);
  }
  initAtom(atom, names, orbitals);
  atom.Position[0] = x;
  atom.Position[1] = y;
  atom.Position[2] = z;
  return atom;
}

inline MatrixType MakeBlock(const Block& b) {
  const int rows = static_cast<int>(b.size());
  const int cols = rows > 0 ? static_cast<int>(b[0].size()) : 0;
  bool complex = false;
  for (const auto& row : b)
    for (const Z& z : row) complex = complex || z.imag() != 0.0;
  MatrixType M = zeroMatrix(static_cast<unsigned>(rows), static_cast<unsigned>(cols), complex);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      M.re[i][j] = b[i][j].real();
      if (complex) M.im[i][j] = b[i][j].imag();
    }
  return M;
}

inline void AddHopping(TightBindingDef& T, int a1, int s1, int a2, int s2, std::vector<int> n, const Block& b) {
  TightBindingDefHopping h;
  h.Atom1 = a1;
  h.Shell1 = s1;
  h.Atom2 = a2;
  h.Shell2 = s2;
  for (int c = 0; c < 3; ++c) h.Translation[c] = n[c];
  double t[3], r1[3], r2[3];
  CartesianTranslation(T.Crystal, h.Translation, t);
  AtomCartesianPosition(T.Crystal, T.Crystal.Atom[a1], r1);
  AtomCartesianPosition(T.Crystal, T.Crystal.Atom[a2], r2);
  for (int c = 0; c < 3; ++c) h.Vector[c] = t[c] + r2[c] - r1[c];
  h.H = MakeBlock(b);
  T.Hopping.push_back(std::move(h));
}

// The conjugate transpose of a block.
inline Block Dagger(const Block& b) {
  Block d(b.empty() ? 0 : b[0].size(), std::vector<Z>(b.size()));
  for (size_t i = 0; i < b.size(); ++i)
    for (size_t j = 0; j < b[i].size(); ++j) d[j][i] = std::conj(b[i][j]);
  return d;
}

inline void SetClusterCell(CrystalStructureType& c) {
  const double inf = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) c.Cell[a][b] = a == b ? inf : 0.0;
  ReciprocalLatticeVector(c.Cell, c.ReciprocalCell, c.Units);
}

// Three sites of a cluster: A with one s orbital, B with a shell of two orbitals, C with one s
// orbital; on-site energies and complex bonds A-B, B-C and A-C, each bond given in both
// directions (so H is Hermitian).
inline TightBindingDef ThreeSiteCluster() {
  TightBindingDef T;
  SetTightBindingDefName(&T, "cluster");
  T.Crystal.Units = kCrystalUnits2Pi;
  SetClusterCell(T.Crystal);
  T.Crystal.Atom.push_back(MakeAtom("A", 0, 0, 0, {{"s", {"s"}}}));
  T.Crystal.Atom.push_back(MakeAtom("B", 1, 0, 0, {{"p", {"px", "py"}}}));
  T.Crystal.Atom.push_back(MakeAtom("C", 1, 1, 0, {{"s", {"s"}}}));
  RebuildTightBindingOrbitalIndex(&T);
  const std::vector<int> home = {0, 0, 0};
  AddHopping(T, 0, 0, 0, 0, home, {{Z(-1.0, 0)}});
  AddHopping(T, 1, 0, 1, 0, home, {{Z(0.5, 0), Z(0.1, 0.2)}, {Z(0.1, -0.2), Z(0.25, 0)}});
  AddHopping(T, 2, 0, 2, 0, home, {{Z(0.75, 0)}});
  const Block ab = {{Z(0.3, 0.4), Z(-0.2, 0.1)}};
  const Block bc = {{Z(0.6, -0.1)}, {Z(0.05, 0.7)}};
  const Block ac = {{Z(-0.15, 0.35)}};
  AddHopping(T, 0, 0, 1, 0, home, ab);
  AddHopping(T, 1, 0, 0, 0, home, Dagger(ab));
  AddHopping(T, 1, 0, 2, 0, home, bc);
  AddHopping(T, 2, 0, 1, 0, home, Dagger(bc));
  AddHopping(T, 0, 0, 2, 0, home, ac);
  AddHopping(T, 2, 0, 0, 0, home, Dagger(ac));
  return T;
}

// A chain along x with cell length 1 and two one-orbital atoms at 0 and `x2`: on-site energies
// e1, e2; bonds t inside the cell and s to the next cell, in both directions.
inline TightBindingDef TwoAtomChain(double x2, double e1, double e2, double t, double s) {
  TightBindingDef T;
  SetTightBindingDefName(&T, "chain");
  const double inf = std::numeric_limits<double>::infinity();
  double cell[3][3] = {{1, 0, 0}, {0, inf, 0}, {0, 0, inf}};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) T.Crystal.Cell[a][b] = cell[a][b];
  T.Crystal.Units = kCrystalUnits2Pi;
  ReciprocalLatticeVector(T.Crystal.Cell, T.Crystal.ReciprocalCell, T.Crystal.Units);
  T.Crystal.Atom.push_back(MakeAtom("A", 0, 0, 0, {{"s", {"s"}}}));
  T.Crystal.Atom.push_back(MakeAtom("B", x2, 0, 0, {{"s", {"s"}}}));
  RebuildTightBindingOrbitalIndex(&T);
  AddHopping(T, 0, 0, 0, 0, {0, 0, 0}, {{Z(e1)}});
  AddHopping(T, 1, 0, 1, 0, {0, 0, 0}, {{Z(e2)}});
  AddHopping(T, 0, 0, 1, 0, {0, 0, 0}, {{Z(t)}});
  AddHopping(T, 1, 0, 0, 0, {0, 0, 0}, {{Z(t)}});
  AddHopping(T, 1, 0, 0, 0, {1, 0, 0}, {{Z(s)}});
  AddHopping(T, 0, 0, 1, 0, {-1, 0, 0}, {{Z(s)}});
  return T;
}

// Ni (3d, 4s) at the origin of a cubic cell of length 1.
inline TightBindingDef CubicNi() {
  TightBindingDef T;
  SetTightBindingDefName(&T, "NiCubic");
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) T.Crystal.Cell[a][b] = a == b ? 1.0 : 0.0;
  T.Crystal.Units = kCrystalUnits2Pi;
  ReciprocalLatticeVector(T.Crystal.Cell, T.Crystal.ReciprocalCell, T.Crystal.Units);
  T.Crystal.Atom.push_back(MakeAtom("Ni", 0, 0, 0,
                                    {{"3d", {"dxy", "dyz", "dz2", "dxz", "dx2y2"}}, {"4s", {"s"}}}));
  RebuildTightBindingOrbitalIndex(&T);
  AddHopping(T, 0, 1, 0, 1, {0, 0, 0}, {{Z(2.0)}});
  AddHopping(T, 0, 1, 0, 1, {1, 0, 0}, {{Z(-0.5)}});
  AddHopping(T, 0, 1, 0, 1, {-1, 0, 0}, {{Z(-0.5)}});
  return T;
}

// Element (i, j) of a row-pointer matrix as a complex number.
inline Z At(const MatrixType& M, int i, int j) { return Z(M.re[i][j], M.complex ? M.im[i][j] : 0.0); }
inline Z At(const CompactMatrixType& M, size_t i, size_t j) {
  return M.QComplex ? Z(M.C(i, j).re, M.C(i, j).im) : Z(M.data[i * M.Nj + j], 0.0);
}

// A CompactMatrixType of a MatrixType.
inline CompactMatrixType ToCompact(const MatrixType& M) {
  CompactMatrixType C;
  C.Ni = static_cast<uint32_t>(M.Ni);
  C.Nj = static_cast<uint32_t>(M.Nj);
  C.QComplex = M.complex;
  InitCompactMatrix(&C);
  for (int i = 0; i < M.Ni; ++i)
    for (int j = 0; j < M.Nj; ++j) {
      if (M.complex)
        C.C(i, j) = Complex16{M.re[i][j], M.im[i][j]};
      else
        C.Re(i, j) = M.re[i][j];
    }
  return C;
}

}  // namespace lattice_test
