// Tight-binding models: reciprocal cells, H(k) in both phase conventions, consistency checks,
// copies, chops, the change of orbital basis, the sorting of atoms and the report.
#include "lattice/tight_binding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "../host/comma_locale.h"
#include "lattice_fixtures.h"

using namespace lattice_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// An infinite entry in a cell vector marks a direction in which the model does not repeat.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bounds are taken from A, so B must be at least as large; two empty matrices give 0.
double MaxDifference(const MatrixType& A, const MatrixType& B) {
  double d = 0.0;
  for (int i = 0; i < A.Ni; ++i)
    for (int j = 0; j < A.Nj; ++j) d = std::max(d, std::abs(At(A, i, j) - At(B, i, j)));
  return d;
}

// conj(U) A U^T for complex matrices held as nested vectors.
std::vector<std::vector<Z>> Transformed(const CompactMatrixType& U, const MatrixType& A) {
  // U has one row for each new orbital and one column for each old one, so A must be m x m and the
  // result is n x n, also when U is not square. The conjugate belongs to the row index: R(i, j) is
  // the sum over a, b of conj(U(i, a)) A(a, b) U(j, b).
  const size_t n = U.Ni, m = U.Nj;
  std::vector<std::vector<Z>> R(n, std::vector<Z>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      Z s = 0.0;
      for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b)
          s += std::conj(At(U, i, a)) * At(A, static_cast<int>(a), static_cast<int>(b)) * At(U, j, b);
      R[i][j] = s;
    }
  return R;
}

// A complex unitary n x n matrix: a Householder reflection times a diagonal of phases.
CompactMatrixType UnitaryMatrix(size_t n) {
  // v cannot be zero, since its first entry is 0.3 + 0.1i, so the division by its squared norm is
  // defined for n of 1 or more. 1 - 2 v v^+ / |v|^2 is unitary for such a v, and a phase on a
  // whole column keeps it so.
  std::vector<Z> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = Z(0.3 + 0.2 * i, 0.1 - 0.25 * i);
  double norm = 0.0;
  for (const Z& z : v) norm += std::norm(z);
  CompactMatrixType U;
  // Size and QComplex are filled in before InitCompactMatrix, which is given nothing but the
  // record to work from.
  U.Ni = U.Nj = static_cast<uint32_t>(n);
  U.QComplex = 1;
  InitCompactMatrix(&U);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const Z h = (i == j ? 1.0 : 0.0) - 2.0 * v[i] * std::conj(v[j]) / norm;
      const Z p = std::polar(1.0, 0.7 * j + 0.1);
      U.C(i, j) = Complex16{(h * p).real(), (h * p).imag()};
    }
  return U;
}

// For a unitary matrix this is the inverse, which the rotation test uses to get back to the
// original model.
CompactMatrixType Adjoint(const CompactMatrixType& U) {
  CompactMatrixType A;
  A.Ni = U.Nj;
  A.Nj = U.Ni;
  A.QComplex = 1;
  InitCompactMatrix(&A);
  for (size_t i = 0; i < A.Ni; ++i)
    for (size_t j = 0; j < A.Nj; ++j) {
      const Z z = std::conj(At(U, j, i));
      A.C(i, j) = Complex16{z.real(), z.imag()};
    }
  return A;
}

// The target of a rotation: T's name and cell, the given atoms, the index table rebuilt.
TightBindingDef RotationTarget(const TightBindingDef& T, AtomList atoms) {
  TightBindingDef R;
  std::memcpy(R.Name, T.Name, sizeof R.Name);
  std::memcpy(R.Crystal.Cell, T.Crystal.Cell, sizeof R.Crystal.Cell);
  std::memcpy(R.Crystal.ReciprocalCell, T.Crystal.ReciprocalCell, sizeof R.Crystal.ReciprocalCell);
  R.Crystal.Units = T.Crystal.Units;
  R.Crystal.Atom = std::move(atoms);
  // The index table is derived from the atoms, so it can be rebuilt only after they have been
  // moved in. Hopping is left empty: RotateTightBinding fills it, and the refusal tests check that
  // it is still empty afterwards.
  RebuildTightBindingOrbitalIndex(&R);
  return R;
}

}  // namespace

TEST(ReciprocalLattice, DualBasisOfFinitePartOfTheCell) {
  struct Case {
    const char* what;
    double cell[3][3];
    unsigned units;
  };
  const Case cases[] = {
      {"cubic 2pi", {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, kCrystalUnits2Pi},
      {"triclinic", {{1, 0.2, 0}, {0.3, 1.5, 0.1}, {-0.2, 0.4, 0.9}}, 0},
      {"triclinic 2pi", {{1, 0.2, 0}, {0.3, 1.5, 0.1}, {-0.2, 0.4, 0.9}}, kCrystalUnits2Pi},
      {"chain along x", {{1.5, 0, 0}, {0, kInf, 0}, {0, 0, kInf}}, kCrystalUnits2Pi},
      {"slab", {{1, 0.5, 0}, {0, 2, 0}, {0, 0, kInf}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double b[3][3];
    ReciprocalLatticeVector(c.cell, b, c.units);
    // The rule checked is b_i . a_j = scale for i = j and 0 otherwise. In the cubic case a has
    // length 2, so b has length pi and the product is 2 pi.
    const double scale = (c.units & kCrystalUnits2Pi) ? 2 * M_PI : 1.0;
    for (int i = 0; i < 3; ++i) {
      if (CellVectorInfinite(c.cell, i)) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b[i][x], 0.0);
        continue;
      }
      for (int j = 0; j < 3; ++j) {
        // b_i is 0 along an infinite direction, and 0 times infinity is NaN, so such vectors take
        // no part in the products. Their own reciprocal vectors have been checked to be exactly
        // zero above.
        if (CellVectorInfinite(c.cell, j)) continue;
        const double dot = b[i][0] * c.cell[j][0] + b[i][1] * c.cell[j][1] + b[i][2] * c.cell[j][2];
        EXPECT_NEAR(dot, i == j ? scale : 0.0, 1e-14 * scale);
      }
    }
  }
  // With no finite vector there is no volume to divide by; the result has to be plain zeros and
  // not NaN.
  const double cluster[3][3] = {{kInf, 0, 0}, {0, kInf, 0}, {0, 0, kInf}};
  double b[3][3];
  ReciprocalLatticeVector(cluster, b, kCrystalUnits2Pi);
  for (int i = 0; i < 3; ++i)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b[i][x], 0.0);
}

TEST(TightBindingHamiltonian, ClusterAtTheOriginIsFiniteHermitianAndTheSumOfItsBlocks) {
  const TightBindingDef T = ThreeSiteCluster();
  const double k0[3] = {0, 0, 0};
  // At k = 0 the phases of both conventions are exactly 1, so one set of expected numbers serves
  // both and the elements can be compared without a tolerance.
  for (bool constantPhase : {false, true}) {
    SCOPED_TRACE(constantPhase);
    MatrixType H;
    ASSERT_EQ(constantPhase ? CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k0, &H)
                            : CreateHamiltonianFromTightBindingDef(T, k0, &H),
              0);
    ASSERT_EQ(H.Ni, 4);
    ASSERT_EQ(H.Nj, 4);
    EXPECT_STREQ(H.name, "cluster");
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        EXPECT_TRUE(std::isfinite(H.re[i][j]) && std::isfinite(H.im[i][j]));
        EXPECT_EQ(At(H, i, j), std::conj(At(H, j, i))) << i << " " << j;
      }
    // Orbitals: A.s = 0, B.px = 1, B.py = 2, C.s = 3.
    EXPECT_EQ(At(H, 0, 0), Z(-1.0));
    EXPECT_EQ(At(H, 1, 2), Z(0.1, 0.2));
    EXPECT_EQ(At(H, 0, 1), Z(0.3, 0.4));
    EXPECT_EQ(At(H, 0, 2), Z(-0.2, 0.1));
    EXPECT_EQ(At(H, 2, 3), Z(0.05, 0.7));
    EXPECT_EQ(At(H, 3, 0), Z(-0.15, -0.35));
    EXPECT_EQ(At(H, 3, 3), Z(0.75));
  }
  // Real blocks and phases of exactly 1 give a real matrix, also at a k with non-zero components.
  TightBindingDef R = TwoAtomChain(0.5, 0.1, -0.2, 1.0, 0.5);
  // The last two hoppings are the bonds s to the neighbouring cells. With them gone, element (0,
  // 1) is t = 1.0; with them it would be 1.5. k points along y while the bonds run along x, so k .
  // r is 0 and the matrix stays real for a k that is not zero.
  R.Hopping.pop_back();
  R.Hopping.pop_back();
  const double k[3] = {0.0, 0.3, 0.0};
  MatrixType H;
  ASSERT_EQ(CreateHamiltonianFromTightBindingDef(R, k, &H), 0);
  EXPECT_EQ(H.complex, 0);
  EXPECT_EQ(H.re[0][1], 1.0);
}

TEST(TightBindingHamiltonian, PhaseConventionsDifferByThePositionsOfTheOrbitals) {
  // Full convention: exp(i k.(T + r2 - r1)); constant phase in the cell: exp(i k.T). So
  // H_full(i, j) = H_const(i, j) exp(i k (x_j - x_i)) and both have the chain's bands.
  const double x2 = 0.3, e1 = 0.1, e2 = -0.2, t = 1.0, s = 0.5;
  const TightBindingDef T = TwoAtomChain(x2, e1, e2, t, s);
  for (double kx : {0.0, 0.7, -2.1, M_PI}) {
    SCOPED_TRACE(kx);
    const double k[3] = {kx, 0.0, 0.0};
    MatrixType full, constant;
    ASSERT_EQ(CreateHamiltonianFromTightBindingDef(T, k, &full), 0);
    ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k, &constant), 0);
    // Only the x components enter, as k has no other. Where i = j the factor is 1 and the two
    // conventions must agree.
    const double x[2] = {0.0, x2};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_NEAR(std::abs(At(full, i, j) - At(constant, i, j) * std::polar(1.0, kx * (x[j] - x[i]))), 0.0, 1e-15);
    // Off-diagonal element of the cell gauge: t + s exp(-ik) (bond to the previous cell).
    EXPECT_NEAR(std::abs(At(constant, 0, 1) - (t + s * std::polar(1.0, -kx))), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(At(full, 0, 1) - (t * std::polar(1.0, kx * x2) + s * std::polar(1.0, kx * (x2 - 1)))), 0.0,
                1e-15);
    for (const MatrixType* H : {&full, &constant})
      EXPECT_EQ(At(*H, 1, 0), std::conj(At(*H, 0, 1)));
  }
}

TEST(TightBindingHamiltonian, OneAtomCellHasTheCosineBand) {
  const TightBindingDef T = CubicNi();
  for (double kx : {0.0, 0.4, 2.5}) {
    const double k[3] = {kx, 1.1, -0.3};
    MatrixType a, b;
    ASSERT_EQ(CreateHamiltonianFromTightBindingDef(T, k, &a), 0);
    ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k, &b), 0);
    // The on-site 2 and the two neighbour bonds of -0.5 along x add up to 2 - 0.5 (exp(i kx) +
    // exp(-i kx)) = 2 - cos(kx); the y and z components of k have nothing to act on. Orbital 5 is
    // the one of the second shell, after the five of the first.
    EXPECT_NEAR(std::abs(At(a, 5, 5) - Z(2.0 - std::cos(kx))), 0.0, 1e-15);
    // With a single atom r2 - r1 is zero, so the conventions coincide and the difference is
    // exactly 0.
    EXPECT_EQ(MaxDifference(a, b), 0.0);
    EXPECT_EQ(At(a, 0, 0), Z(0.0));
  }
}

TEST(TightBindingHamiltonian, TranslationAlongAnInfiniteVectorIsRefused) {
  TightBindingDef T = ThreeSiteCluster();
  AddHopping(T, 0, 0, 2, 0, {0, 0, 0}, {{Z(1.0)}});
  // The cluster repeats in no direction, so a step of one cell along its second vector has
  // infinite length. Even at k = 0 the phase would be 0 times infinity, that is NaN, which is why
  // the functions refuse before building H and leave its size at 0.
  T.Hopping.back().Translation[1] = 1;
  const double k[3] = {0, 0, 0};
  MatrixType H;
  CaptureStdout();
  EXPECT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k, &H), 1);
  EXPECT_EQ(CreateHamiltonianFromTightBindingDef(T, k, &H), 1);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("along an infinite cell vector"), std::string::npos) << out;
  EXPECT_EQ(H.Ni, 0);
}

TEST(TightBindingChecks, IndicesAndSizesAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    void (*spoil)(TightBindingDef&);
    const char* message;
  };
  // Each entry damages one thing in a cluster whose atoms are 0 to 2 and whose orbitals are 0 to
  // 3. Atom 3 is thus the first index out of range, and with NOrbitals lowered to 3 the shell of
  // C, which starts at orbital 3, no longer fits.
  const Case cases[] = {
      {"atom beyond the crystal", [](TightBindingDef& T) { T.Hopping[3].Atom2 = 3; }, "joins atoms 0 and 3"},
      {"negative atom", [](TightBindingDef& T) { T.Hopping[0].Atom1 = -1; }, "joins atoms -1 and 0"},
      {"shell beyond the atom", [](TightBindingDef& T) { T.Hopping[1].Shell2 = 1; }, "joins shell 0 of atom 1"},
      {"matrix of the wrong size", [](TightBindingDef& T) { T.Hopping[3].H = zeroMatrix(2, 2); },
       "is 2 x 2, its shells have 1 and 2 orbitals"},
      {"index table too short", [](TightBindingDef& T) { T.OrbitalIndex.pop_back(); }, "holds 2 atoms, the crystal 3"},
      {"shell past the orbitals", [](TightBindingDef& T) { T.NOrbitals = 3; }, "outside the 3 orbitals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case, so that damages do not add up and the message found belongs to
    // the one made here.
    TightBindingDef T = ThreeSiteCluster();
    c.spoil(T);
    const double k[3] = {0, 0, 0};
    MatrixType H;
    TightBindingDef copy;
    // The target's atoms come from an undamaged cluster and U has the matching 4 x 4 shape, so
    // that a refused rotation points to the source model.
    TightBindingDef target = RotationTarget(T, ThreeSiteCluster().Crystal.Atom);
    const CompactMatrixType U = UnitaryMatrix(4);
    CaptureStdout();
    EXPECT_EQ(CreateHamiltonianFromTightBindingDef(T, k, &H), 1);
    EXPECT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k, &H), 1);
    EXPECT_EQ(CopyTightBindingDef(T, &copy), 1);
    EXPECT_EQ(RotateTightBinding(T, U, &target), 1);
    // The output of all four calls is collected in one string; the return codes show that each
    // call refused, and the text shows the reason.
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // A refusal must leave the outputs as they were: an empty copy and a target without hoppings.
    EXPECT_EQ(copy.NAtoms(), 0);
    EXPECT_TRUE(target.Hopping.empty());
  }
}

TEST(TightBindingCopies, CopiesShareNoStorage) {
  const TightBindingDef T = ThreeSiteCluster();
  TightBindingDef C;
  ASSERT_EQ(CopyTightBindingDef(T, &C), 0);
  ASSERT_EQ(TightBindingCopy(T, &C), 0);  // a second copy releases the first
  EXPECT_STREQ(C.Name, "cluster");
  ASSERT_EQ(C.NAtoms(), 3);
  // Names are reached through nested pointers, so a shallow copy would pass the text checks. The
  // addresses are compared at two levels, and then a write to the copy is shown not to reach T.
  EXPECT_NE(C.Crystal.Atom[1].ShellNames, T.Crystal.Atom[1].ShellNames);
  EXPECT_NE(C.Crystal.Atom[1].OrbitalNames[0][1], T.Crystal.Atom[1].OrbitalNames[0][1]);
  EXPECT_STREQ(C.Crystal.Atom[1].OrbitalNames[0][1], "py");
  C.Crystal.Atom[1].OrbitalNames[0][1][0] = 'q';
  C.Hopping[0].H.re[0][0] = 9.0;
  EXPECT_STREQ(T.Crystal.Atom[1].OrbitalNames[0][1], "py");
  EXPECT_EQ(T.Hopping[0].H.re[0][0], -1.0);
  // Two values of C have been changed, so the texts differ and only their lengths can agree: 'qy'
  // is as long as 'py', and 9.0 takes the same width in the report as -1.0.
  EXPECT_EQ(TightBindingDefText(C).size(), TightBindingDefText(T).size());

  CrystalStructureType S;
  ASSERT_EQ(CopyCrystalStructure(T.Crystal, &S), 0);
  ASSERT_EQ(CrystalStructureCopy(T.Crystal, &S), 0);
  EXPECT_EQ(CrystalStructureText(S), CrystalStructureText(T.Crystal));
  EXPECT_EQ(S.Atom[2].Z, 6);  // "C" is carbon
  FreeCrystalStructure(&S);
  EXPECT_EQ(S.NAtoms(), 0);
  FreeTightBindingDef(&C);
  EXPECT_EQ(C.NOrbitals, 0);
  EXPECT_TRUE(C.Hopping.empty());
}

TEST(TightBindingChop, SmallElementsAndLongBonds) {
  struct SizeCase {
    Z element;
    double t;
    bool stays;
  };
  // An element stays if its size is at least t. The values are exact in binary: 0.375^2 + 0.5^2 =
  // 0.140625 + 0.25 = 0.390625 = 0.625^2, so the limiting case is a true equality and no rounding
  // decides it.
  const SizeCase sizes[] = {
      {Z(0.625), 0.625, true},
      {Z(-0.625), 0.6251, false},
      {Z(0.375, 0.5), 0.625, true},  // |z|^2 = t^2 exactly
      {Z(0.375, 0.5), 0.6251, false},
      {Z(0.0, 1e-3), 1e-3, true},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.t);
    TightBindingDef T = CubicNi();
    T.Hopping.resize(1);  // the on-site 2
    // This block also holds a 1.0, above all limits tried, so the hopping survives and at most its
    // first element is set to zero. The hopping added next has that element alone and disappears
    // with it, which takes the count from 3 to 2.
    AddHopping(T, 0, 0, 0, 1, {0, 1, 0}, {{c.element}, {Z(1.0)}, {Z(0.0)}, {Z(0.0)}, {Z(0.0)}});
    AddHopping(T, 0, 1, 0, 1, {0, 0, 1}, {{c.element}});  // emptied by the chop when the element goes
    ChopTightBindingDefSize(&T, c.t);
    ASSERT_EQ(T.NHopping(), c.stays ? 3 : 2);
    EXPECT_EQ(At(T.Hopping[1].H, 0, 0), c.stays ? c.element : Z(0.0));
    EXPECT_EQ(At(T.Hopping[1].H, 1, 0), Z(1.0));
    EXPECT_EQ(At(T.Hopping[0].H, 0, 0), Z(2.0));
  }
  struct DistanceCase {
    double t;
    int kept;
  };
  // The bonds have lengths 0, 1, 1 and, for the one added, sqrt(2) = 1.414. Hence 1.4 keeps three,
  // 1.5 keeps four and 0.5 keeps the on-site one. The 0.01 element survives at 1.5, because size
  // plays no part in this chop.
  for (const DistanceCase c : {DistanceCase{1.4, 3}, DistanceCase{1.5, 4}, DistanceCase{0.5, 1}}) {
    TightBindingDef T = CubicNi();
    AddHopping(T, 0, 1, 0, 1, {1, 1, 0}, {{Z(0.01)}});  // vector (1, 1, 0)
    ChopTightBindingDefDistance(&T, c.t);
    EXPECT_EQ(T.NHopping(), c.kept) << c.t;
    EXPECT_EQ(T.Hopping[0].H.re[0][0], 2.0);
    if (c.kept == 4) {
      EXPECT_EQ(T.Hopping[3].H.re[0][0], 0.01);
    }
  }
}

TEST(TightBindingRotation, HoppingsFollowTheBlockChainsTransform) {
  const TightBindingDef T = ThreeSiteCluster();
  const CompactMatrixType U = UnitaryMatrix(4);
  const double k0[3] = {0, 0, 0};
  MatrixType H;
  ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k0, &H), 0);
  // New atoms: two sites of two orbitals each.
  AtomList atoms;
  atoms.push_back(MakeAtom("X", 0, 0, 0, {{"a", {"1", "2"}}}));
  atoms.push_back(MakeAtom("Y", 0, 2, 0, {{"b", {"1", "2"}}}));
  TightBindingDef R = RotationTarget(T, atoms);
  ASSERT_EQ(RotateTightBinding(T, U, &R), 0);
  // Two atoms and the zero translation give 2 * 2 = 4 blocks, in the order (0,0), (0,1), (1,0),
  // (1,1). Block 1 therefore runs from X to Y with y = +2, and block 2 runs back with y = -2.
  EXPECT_EQ(R.NHopping(), 4);
  EXPECT_EQ(R.Hopping[1].Atom2, 1);
  EXPECT_EQ(R.Hopping[1].Vector[1], 2.0);
  EXPECT_EQ(R.Hopping[2].Vector[1], -2.0);
  MatrixType HR;
  ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(R, k0, &HR), 0);
  const auto expected = Transformed(U, H);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(std::abs(At(HR, i, j) - expected[i][j]), 0.0, 1e-14);
  // Back with U^+: the original Hamiltonian on the original atoms.
  TightBindingDef B = RotationTarget(R, T.Crystal.Atom);
  // Applying conj(V) H V^T with V = U^+ to the rotated matrix puts U^T conj(U) = 1 on both sides
  // of H, so the original comes back up to rounding.
  ASSERT_EQ(RotateTightBinding(R, Adjoint(U), &B), 0);
  MatrixType HB;
  ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(B, k0, &HB), 0);
  EXPECT_LT(MaxDifference(HB, H), 1e-14);

  // A rotation onto fewer orbitals keeps only the blocks it reaches; a matrix of the wrong shape
  // is refused with both counts.
  AtomList one;
  one.push_back(MakeAtom("X", 0, 0, 0, {{"a", {"1", "2", "3"}}}));
  TightBindingDef small = RotationTarget(T, one);
  CaptureStdout();
  // U has 4 rows while the one new atom has 3 orbitals, so the shape is refused even though the
  // column count fits.
  EXPECT_EQ(RotateTightBinding(T, U, &small), 1);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("it needs 3 rows (new orbitals) and 4 columns"), std::string::npos) << out;
}

TEST(TightBindingRotation, TranslationsKeepTheirBlocksAndExactZerosAreLeftOut) {
  // A real permutation of the chain's two atoms: the blocks move and nothing else appears.
  const TightBindingDef T = TwoAtomChain(0.25, 0.1, -0.2, 1.0, 0.5);
  CompactMatrixType P;
  P.Ni = P.Nj = 2;
  InitCompactMatrix(&P);
  // The permutation swaps the two atoms, so row 0 (the new B) takes the old orbital 1 and row 1
  // (the new A) takes the old orbital 0.
  P.Re(0, 1) = P.Re(1, 0) = 1.0;
  AtomList swapped;
  swapped.push_back(MakeAtom("B", 0.25, 0, 0, {{"s", {"s"}}}));
  swapped.push_back(MakeAtom("A", 0, 0, 0, {{"s", {"s"}}}));
  TightBindingDef R = RotationTarget(T, swapped);
  ASSERT_EQ(RotateTightBinding(T, P, &R), 0);
  // The chain has two on-site terms, t in both directions and s in both directions, 6 in all.
  // Three translations with 2 * 2 atom pairs would allow 12 blocks; the other six are products
  // with exact zeros and must not be stored.
  ASSERT_EQ(R.NHopping(), 6);
  for (double kx : {0.3, 1.9}) {
    const double k[3] = {kx, 0, 0};
    MatrixType a, b;
    ASSERT_EQ(CreateHamiltonianFromTightBindingDef(T, k, &a), 0);
    ASSERT_EQ(CreateHamiltonianFromTightBindingDef(R, k, &b), 0);
    // Orbital indices are swapped between the models: the bond from A to B is (0, 1) in T and (1,
    // 0) in R.
    EXPECT_NEAR(std::abs(At(a, 0, 1) - At(b, 1, 0)), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(At(a, 0, 0) - At(b, 1, 1)), 0.0, 1e-15);
  }
  // The vector of each new hopping runs from atom 1 to the image of atom 2.
  for (const TightBindingDefHopping& h : R.Hopping) {
    const double x1 = R.Crystal.Atom[h.Atom1].Position[0], x2 = R.Crystal.Atom[h.Atom2].Position[0];
    // For the bond s from A at 0 to B at 0.25 in the previous cell this is -1 + 0.25 - 0 = -0.75.
    // The cell has length 1, so the translation counts directly as a distance, and these numbers
    // are exact in binary, which permits an exact comparison.
    EXPECT_EQ(h.Vector[0], h.Translation[0] + x2 - x1);
  }
}

TEST(TightBindingSort, PermutationTakesTheHamiltonianToTheSortedOne) {
  const TightBindingDef T = ThreeSiteCluster();
  // Looked up by name and position alone: the atom has no shells, and its offset of 0.00005 from
  // the B at x = 1 lies within the tolerance.
  AtomType wanted = MakeAtom("B", 1.00005, 0, 0, {});
  TightBindingDef S;
  CompactMatrixType P;
  ASSERT_EQ(sortTbAtomToFirstPosition(&S, T, wanted, &P), 0);
  // Released before S is examined, so S cannot lean on the storage of the atom it was sorted by.
  FreeAtomType(&wanted);
  ASSERT_EQ(S.NAtoms(), 3);
  EXPECT_STREQ(S.Crystal.Atom[0].Name, "B");
  EXPECT_STREQ(S.Crystal.Atom[1].Name, "A");
  EXPECT_STREQ(S.Crystal.Atom[2].Name, "C");
  EXPECT_EQ(P.QComplex, 0);
  // Rows are new orbitals and columns old ones. The old order A.s, B.px, B.py, C.s becomes B.px,
  // B.py, A.s, C.s, so new 0 is old 1 and new 2 is old 0.
  EXPECT_EQ(P.Re(0, 1), 1.0);
  EXPECT_EQ(P.Re(2, 0), 1.0);
  const double k0[3] = {0, 0, 0};
  MatrixType H, HS;
  ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k0, &H), 0);
  ASSERT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(S, k0, &HS), 0);
  // P H P^T, P real: the transform conj(P) H P^T.
  const auto expected = Transformed(P, H);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(At(HS, i, j), expected[i][j]) << i << " " << j;

  AtomType absent = MakeAtom("B", 1.0002, 0, 0, {});
  CaptureStdout();
  EXPECT_EQ(sortTbAtomToFirstPosition(&S, T, absent, &P), 1);
  EXPECT_NE(GetCapturedStdout().find("holds no atom B"), std::string::npos);
  FreeAtomType(&absent);
  // The failed sort must leave the earlier result in S untouched.
  EXPECT_STREQ(S.Crystal.Atom[0].Name, "B");
}

TEST(TightBindingGeometry, SamePositionModuloTheFiniteCellVectors) {
  struct Case {
    const char* what;
    double p[3];
    bool same;
  };
  const TightBindingDef cubic = CubicNi();
  // A difference is reduced by whole cell vectors before it is judged: 1.00005 leaves 0.00005 and
  // -0.99995 leaves 0.00005, both accepted, while 0.0002 is too much. Whole steps in several
  // directions at once, as (-1, 0, 2), are removed as well.
  const Case cubicCases[] = {
      {"image in the next cell", {1.00005, 1, 0}, true},
      {"just below the origin", {-0.99995, 0, 2}, true},
      {"beyond the tolerance", {0.0002, 0, 0}, false},
      {"half a cell away", {0.5, 0, 0}, false},
  };
  const double origin[3] = {0, 0, 0};
  for (const Case& c : cubicCases) EXPECT_EQ(SamePositionModuloCell(cubic.Crystal, c.p, origin), c.same) << c.what;
  const TightBindingDef cluster = ThreeSiteCluster();
  const double one[3] = {1, 0, 0};
  // The cluster has no finite cell vector to reduce by, so a distance of 1 remains 1.
  EXPECT_FALSE(SamePositionModuloCell(cluster.Crystal, one, origin));
  EXPECT_TRUE(SamePositionModuloCell(cluster.Crystal, origin, origin));
  // A chain repeats along x only.
  const TightBindingDef chain = TwoAtomChain(0.5, 0, 0, 1, 1);
  const double along[3] = {3.00001, 0, 0}, across[3] = {0, 1, 0};
  EXPECT_TRUE(SamePositionModuloCell(chain.Crystal, along, origin));
  EXPECT_FALSE(SamePositionModuloCell(chain.Crystal, across, origin));
}

TEST(TightBindingReport, HeaderHoppingsAndAtomsAsDocumented) {
  const TightBindingDef T = TwoAtomChain(0.5, 0.1, -0.2, 1.0, 0.5);
  const std::string text = TightBindingDefText(T);
  // Excerpts that pin the wording and the column widths. The bond to the previous cell has the
  // vector -1 + 0.5 = -0.5, and hoppings are listed in both directions, which gives the count of
  // 6.
  const char* lines[] = {
      "\nSettings of a tight binding model: chain\n",
      "Containing a total number of 2 orbitals\n",
      "Hopping definitions ( 6 )\n",
      "Hopping from 0 : A - s to 1 : B - s with translation vector in unit cells: { 0 , 0 , 0 } "
      "({     0.50000000      0.00000000      0.00000000 })\n",
      "Hopping from 0 : A - s to 1 : B - s with translation vector in unit cells: { -1 , 0 , 0 } "
      "({    -0.50000000      0.00000000      0.00000000 })\n",
      "Crystal structure\n  Cell vectors (one per row)\n         1.00000000      0.00000000      0.00000000\n",
      "  Units: 1 (reciprocal vectors with 2 pi, positions absolute)\n  Number of atoms: 2\n",
      "  Atom 1 : B (Z = 5) at {     0.50000000      0.00000000      0.00000000 } with 1 shells\n"
      "    Shell 0 : s with 1 orbitals: s\n",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  EXPECT_EQ(text.find("\nSettings"), 0u);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(StreamPrintTightBindingDef(T, f), 0);
  std::rewind(f);
  // The buffer is one byte longer than the expected text, so a stream that carries extra output
  // yields a longer string and fails the comparison.
  std::string read(text.size() + 1, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), f));
  std::fclose(f);
  EXPECT_EQ(read, text);
}

// The report is a listing for people: in a locale of a decimal comma every number in it carries the
// comma, the hopping matrices as well as the vectors (the matrices came out with '.' in between
// vectors with ',').
TEST(TightBindingReport, OnePointThroughoutInALocaleOfAComma) {
  const TightBindingDef T = TwoAtomChain(0.5, 0.1, -0.2, 1.0, 0.5);
  // Taken before the locale changes, as the version with points from which the expected text is
  // made.
  const std::string cText = TightBindingDefText(T);
  // Matrix elements are printed with an exponent. Without one in the text, the comparison below
  // would cover the vectors alone and miss the matrices.
  ASSERT_NE(cText.find("E-01"), std::string::npos) << "no hopping matrix in the report:\n" << cText;
  // This object must stay alive until the last comparison, since the report is printed again there
  // under its locale.
  const CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale of a decimal comma, and localedef built none";
  std::string expected = cText;
  // Only a point between two digits is a decimal point; others in the text stay. The bounds keep k
  // - 1 and k + 1 inside the string, and the cast is needed because isdigit is undefined for
  // negative char values.
  for (size_t k = 1; k + 1 < expected.size(); ++k)
    if (expected[k] == '.' && std::isdigit((unsigned char)expected[k - 1]) && std::isdigit((unsigned char)expected[k + 1]))
      expected[k] = ',';
  EXPECT_EQ(TightBindingDefText(T), expected);
}
