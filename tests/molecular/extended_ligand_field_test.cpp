// Extended ligand field: the three-state example in closed form, random real and complex matrices
// (H' = R M R^+, orthonormal rows, kept block, complete chains keep the spectrum), block names, a
// chain whose blocks shrink inside, and the tight-binding form through the interpreter.
#include "molecular/extended_ligand_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../host/script_fixture.h"
#include "../lattice/lattice_fixtures.h"
#include "lattice/atom_script.h"
#include "lattice/tight_binding_script.h"
#include "script/matrices/matrix_script.h"

using lattice_test::Z;

namespace {

// Checks the change of basis that keeps the first u states and arranges the others, the ligand
// states, into chains of blocks coupled to them. The matrix tests call
// extendedLigandFieldForMatrix, which returns the new matrix H and fills R, whose rows are the new
// states in the old basis, and the block names. ExpectRotation then confirms the relation between
// M, H and R. The script tests run the same operation on a tight-binding model and compare it with
// the matrix form applied to H(k = 0), after sorting the chosen atom to the front.
Z LigandAt(const CompactMatrixType& M, size_t i, size_t j) {
  return M.QComplex ? Z(M.C(i, j).re, M.C(i, j).im) : Z(M.data[i * M.Nj + j], 0.0);
}

// Chooses complex storage only when some element has a nonzero imaginary part, so the same helper
// feeds both the real and the complex path. At least one row is needed, since the width comes from
// rows[0].
CompactMatrixType LigandMatrix(const std::vector<std::vector<Z>>& rows) {
  CompactMatrixType M;
  M.Ni = static_cast<uint32_t>(rows.size());
  M.Nj = static_cast<uint32_t>(rows[0].size());
  bool complex = false;
  for (const auto& r : rows)
    for (const Z& z : r) complex = complex || z.imag() != 0.0;
  // Sizes and kind are set before InitCompactMatrix, and the elements are written only after it.
  M.QComplex = complex ? 1 : 0;
  InitCompactMatrix(&M);
  for (size_t i = 0; i < M.Ni; ++i)
    for (size_t j = 0; j < M.Nj; ++j) {
      if (complex)
        M.C(i, j) = Complex16{rows[i][j].real(), rows[i][j].imag()};
      else
        M.Re(i, j) = rows[i][j].real();
    }
  return M;
}

// Draws the lower triangle and mirrors it with conjugation, which makes the matrix Hermitian; the
// diagonal is kept real for the same reason. The fixed seed repeats the same matrix on each run.
CompactMatrixType RandomHermitian(unsigned n, bool complex, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<std::vector<Z>> rows(n, std::vector<Z>(n));
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j <= i; ++j) {
      const Z z(d(gen), complex && i != j ? d(gen) : 0.0);
      rows[i][j] = z;
      rows[j][i] = std::conj(z);
    }
  return LigandMatrix(rows);
}

// (r_k^+ M r_l) over the rows of R.
Z Sandwich(const CompactMatrixType& R, const CompactMatrixType& M, size_t k, size_t l) {
  // The conjugate belongs to row k. For a Hermitian M, exchanging k and l therefore gives the
  // conjugate value, which distinguishes the two orders in the complex tests.
  Z s = 0;
  for (size_t i = 0; i < M.Ni; ++i)
    for (size_t j = 0; j < M.Nj; ++j) s += std::conj(LigandAt(R, k, i)) * LigandAt(M, i, j) * LigandAt(R, l, j);
  return s;
}

// The eigenvectors are dropped. Callers compare two such lists index by index and so rely on both
// coming back in the same order.
std::vector<double> Eigenvalues(const CompactMatrixType& M) {
  CompactMatrixType V;
  std::vector<double> w(M.Ni);
  EXPECT_EQ(CompactMatrixEigensystem(&M, &V, w.data()), 0);
  return w;
}

// Checks shapes, orthonormal rows of R and H against the sandwich with M, then the kept block.
// With u = 0 the last part is skipped. A failed ASSERT leaves only this helper, and the calling
// test goes on.
void ExpectRotation(const CompactMatrixType& M, const CompactMatrixType& H, const CompactMatrixType& R, unsigned u,
                    const char* what) {
  ASSERT_EQ(H.Ni, R.Ni) << what;
  ASSERT_EQ(R.Nj, M.Ni) << what;
  for (size_t k = 0; k < R.Ni; ++k)
    for (size_t l = 0; l < R.Ni; ++l) {
      Z overlap = 0;
      for (size_t c = 0; c < R.Nj; ++c) overlap += LigandAt(R, k, c) * std::conj(LigandAt(R, l, c));
      EXPECT_NEAR(std::abs(overlap - Z(k == l ? 1.0 : 0.0)), 0.0, 1e-12) << what << " R R^+ " << k << "," << l;
      EXPECT_NEAR(std::abs(LigandAt(H, k, l) - Sandwich(R, M, k, l)), 0.0, 1e-12) << what << " H' " << k << "," << l;
    }
  for (size_t k = 0; k < u; ++k) {
    // The kept states must be exact unit vectors, not merely close ones, so that they can still be
    // read as the original orbitals.
    for (size_t c = 0; c < R.Nj; ++c) EXPECT_EQ(LigandAt(R, k, c), Z(k == c ? 1.0 : 0.0)) << what;
    for (size_t l = 0; l < u; ++l)
      EXPECT_NEAR(std::abs(LigandAt(H, k, l) - LigandAt(M, k, l)), 0.0, 1e-14) << what;
  }
}

TEST(ExtendedLigandField, ThreeStatesInClosedForm) {
  // The kept state at 0.5 couples with 0.6 and 0.8 to ligands at -2 and -1. The coupled
  // combination (0.6, 0.8) has coupling 1 and energy 0.36*(-2) + 0.64*(-1) = -1.36. The orthogonal
  // one, (0.8, -0.6), has energy 0.64*(-2) + 0.36*(-1) = -1.64, and 0.48 in size couples the two.
  const CompactMatrixType M = LigandMatrix({{0.5, 0.6, 0.8}, {0.6, -2, 0}, {0.8, 0, -1}});
  CompactMatrixType R;
  std::vector<std::string> names;
  const CompactMatrixType H = extendedLigandFieldForMatrix(M, R, 1, 1, 0, names, true);
  ASSERT_EQ(H.Ni, 3u);
  EXPECT_NEAR(H.data[0], 0.5, 1e-14);
  EXPECT_NEAR(H.data[4], -1.36, 1e-14);
  EXPECT_NEAR(H.data[8], -1.64, 1e-14);
  // Couplings are compared by size because the sign of each new state is free.
  EXPECT_NEAR(std::fabs(H.data[1]), 1.0, 1e-14);
  EXPECT_NEAR(std::fabs(H.data[5]), 0.48, 1e-14);
  // The second ligand state reaches the kept one only through the first, hence the zero.
  EXPECT_EQ(H.data[2], 0.0);
  EXPECT_EQ(H.QUserdata, 1);
  EXPECT_EQ(R.QUserdata, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"unchanged_1a", "Lval1_1a", "Lval2_1a"}));
  ExpectRotation(M, H, R, 1, "three states");
  // Only the last argument changes, and with it the suffix: one state is a full s shell without
  // spin but just 1a with spin.
  extendedLigandFieldForMatrix(M, R, 1, 1, 0, names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"unchanged_s", "Lval1_s", "Lval2_s"}));
}

TEST(ExtendedLigandField, RandomRealAndComplexMatrices) {
  for (bool complex : {false, true}) {
    const CompactMatrixType M = RandomHermitian(12, complex, complex ? 7 : 3);
    const char* what = complex ? "complex" : "real";
    // With u = 2 of 12 states there are 10 ligand states. A count of 0 leaves the kept block
    // alone, while 1 and 2 ask for short chains, for which only the rotation is checked.
    for (unsigned n : {0u, 1u, 2u, 10u}) {
      CompactMatrixType R;
      std::vector<std::string> names;
      const CompactMatrixType H = extendedLigandFieldForMatrix(M, R, 2, n, n, names, true);
      ExpectRotation(M, H, R, 2, what);
      EXPECT_EQ(names[0], "unchanged_s");
      if (n == 0) {
        EXPECT_EQ(H.Ni, 2u);
      }
      // Here the chains use up the whole space. R is then a square unitary matrix and the
      // eigenvalues must agree with those of M, which a shortened chain cannot promise.
      if (n == 10) {
        ASSERT_EQ(H.Ni, 12u) << what;
        const std::vector<double> a = Eigenvalues(M), b = Eigenvalues(H);
        for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-10) << what;
      }
    }
  }
}

TEST(ExtendedLigandField, LimitsOfTheGroups) {
  const CompactMatrixType M = RandomHermitian(10, true, 11);
  CompactMatrixType R;
  std::vector<std::string> names;
  // All ten states are kept, so no ligands remain and H must equal M element by element, without
  // rounding.
  CompactMatrixType H = extendedLigandFieldForMatrix(M, R, 10, 1, 1, names, true);
  EXPECT_EQ(names, std::vector<std::string>{"unchanged_d"});
  ASSERT_EQ(H.Ni, 10u);
  for (size_t k = 0; k < 100; ++k) EXPECT_EQ(LigandAt(H, k / 10, k % 10), LigandAt(M, k / 10, k % 10));
  ExpectRotation(M, H, R, 10, "u = N");
  // A ligand eigenvalue of exactly 0 is filled; with only empty chains asked for, the kept block.
  const CompactMatrixType zero = LigandMatrix({{1, 0.5}, {0.5, 0}});
  H = extendedLigandFieldForMatrix(zero, R, 1, 1, 0, names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"unchanged_1a", "Lval1_1a"}));
  // The only ligand state sits at 0 and belongs to the filled group. Asking for empty chains alone
  // finds nothing, and R is left with the single kept row over two columns.
  H = extendedLigandFieldForMatrix(zero, R, 1, 0, 1, names, true);
  EXPECT_EQ(names, std::vector<std::string>{"unchanged_1a"});
  ASSERT_EQ(H.Ni, 1u);
  EXPECT_EQ(R.Ni, 1u);
  EXPECT_EQ(R.Nj, 2u);
  // The number of kept states must lie between 1 and the matrix size; 0 and 3 fall outside for
  // this 2 x 2 matrix.
  EXPECT_THROW(extendedLigandFieldForMatrix(zero, R, 0, 1, 0, names, true), std::invalid_argument);
  EXPECT_THROW(extendedLigandFieldForMatrix(zero, R, 3, 1, 0, names, true), std::invalid_argument);
  // A kept state that is zero and couples to nothing stays.
  for (const auto& [nF, nE] : {std::pair{1u, 0u}, std::pair{0u, 1u}, std::pair{1u, 1u}}) {
    // The two ligand states have one negative and one positive eigenvalue, so both groups are
    // occupied. Still no chain can start, because the first row has no coupling to them.
    const CompactMatrixType lone = LigandMatrix({{0, 0, 0}, {0, -1, 0.5}, {0, 0.5, 2}});
    H = extendedLigandFieldForMatrix(lone, R, 1, nF, nE, names, true);
    ASSERT_EQ(H.Ni, 1u) << nF << nE;
    ASSERT_EQ(H.Nj, 1u) << nF << nE;
    EXPECT_EQ(H.data[0], 0.0);
    ExpectRotation(lone, H, R, 1, "a kept state that couples to nothing");
  }
}

TEST(ExtendedLigandField, BlockNames) {
  std::vector<std::string> names;
  // Only the dimensions are set: the names follow from the matrix size and the block size, not
  // from elements.
  CompactMatrixType H30;
  H30.Ni = H30.Nj = 30;
  // 30 states less the kept 10 leave 20, which makes two blocks of 10, each a full d shell with
  // spin.
  addLigandNames(H30, "Lval", names, 10, true);
  EXPECT_EQ(names, (std::vector<std::string>{"Lval1_d", "Lval2_d"}));
  names.clear();
  CompactMatrixType H25;
  H25.Ni = H25.Nj = 25;
  // The 15 remaining states split into a block of 10 and a rest of 5, and the rest is named by its
  // count, 5a.
  addLigandNames(H25, "Lcon", names, 10, true);
  EXPECT_EQ(names, (std::vector<std::string>{"Lcon1_d", "Lcon2_5a"}));
  names.clear();
  // Without spin a d shell holds 5 states, so the remaining 20 give four full blocks.
  addLigandNames(H25, "Lval", names, 5, false);
  EXPECT_EQ(names, (std::vector<std::string>{"Lval1_d", "Lval2_d", "Lval3_d", "Lval4_d"}));
}

// Two kept states that couple to one ligand orbital only, which starts a chain of single orbitals:
// the second block shrinks to one state and the chain goes on. Every row of H' must still be the
// state of the same row of R.
TEST(ExtendedLigandField, BlocksThatShrinkInsideTheChain) {
  const double t = 0.7;
  // The kept states couple to the ligands through one column only, so the first block carries a
  // single combination. The ligand eigenvalues are -5 and -5 ± 0.7*sqrt(2), all negative, so the
  // filled chain alone reaches all three states; the count of 5 is more than it needs.
  const CompactMatrixType M = LigandMatrix({{0.3, 0.1, 0.5, 0, 0},
                                            {0.1, -0.2, 0.5, 0, 0},
                                            {0.5, 0.5, -5, t, 0},
                                            {0, 0, t, -5, t},
                                            {0, 0, 0, t, -5}});
  CompactMatrixType R;
  std::vector<std::string> names;
  const CompactMatrixType H = extendedLigandFieldForMatrix(M, R, 2, 5, 0, names, true);
  ASSERT_EQ(H.Ni, 5u);
  ExpectRotation(M, H, R, 2, "shrinking blocks");
  const std::vector<double> a = Eigenvalues(M), b = Eigenvalues(H);
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-10);
  // The names divide the three ligand states by the kept size, 2 + 1, and do not show where the
  // chain itself shrank.
  EXPECT_EQ(names, (std::vector<std::string>{"unchanged_s", "Lval1_s", "Lval2_1a"}));
}

class LigandFieldScript : public ScriptTest {
 protected:
  // Reads a global of the script as a matrix. The copy is made before the release and the pop,
  // since the pointer may not be used after them. The matrix is released here only when the global
  // is not itself a matrix value; otherwise it belongs to the interpreter.
  CompactMatrixType GlobalMatrix(const char* name) {
    lua_getglobal(L, name);
    CompactMatrixType* M = luaL_checkCompactMatrix(L, -1);
    CompactMatrixType copy = *M;
    if (!korvan::TestMatrixValue(L, -1)) FreeCompactMatrixIncludingPointer(M);
    lua_pop(L, 1);
    return copy;
  }
  // At k = 0 all phase factors are 1, so the result is the plain sum of the model's hoppings.
  CompactMatrixType H0(const TightBindingDef& T) {
    const double k[3] = {0, 0, 0};
    MatrixType Hk;
    EXPECT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(T, k, &Hk), 0);
    CompactMatrixType H;
    EXPECT_EQ(MatrixToCompactMatrix(&Hk, &H), 0);
    return H;
  }
};

TEST_F(LigandFieldScript, FiniteClusterAboutItsFirstAndAnotherAtom) {
  const TightBindingDef model = lattice_test::ThreeSiteCluster();
  // The interpreter gets its own copy, and the model stays available for the comparison below.
  korvan::PushTightBindingValue(L, TightBindingDef(model));
  lua_setglobal(L, "TB");
  const CompactMatrixType H = H0(model);
  // u is the number of orbitals named for the atom: one for s, two for px and py. It has to match
  // the atom text, because the matrix form receives it separately.
  struct Case {
    const char* atom;
    unsigned u;
  } cases[] = {{"{'A', {0, 0, 0}, {{'s', {'s'}}}}", 1}, {"{'C', {1, 1, 0}, {{'s', {'s'}}}}", 1},
               {"{'B', {1, 0, 0}, {{'p', {'px', 'py'}}}}", 2}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("New, R = Dovan.ExtendedLigandField(TB, ") + c.atom +
                  ", {{'filledLigands', 3}, {'emptyLigands', 3}, {'hasSpin', true}})"),
              "")
        << c.atom;
    const CompactMatrixType Rs = GlobalMatrix("R");
    lua_getglobal(L, "New");
    const TightBindingDef* out = korvan::TestTightBinding(L, -1);
    ASSERT_NE(out, nullptr);
    // Copied before the pop, after which the interpreter may collect the value.
    const TightBindingDef copy = *out;
    lua_pop(L, 1);
    // The expected rotation: the matrix form on H(0) of the model sorted with the atom first.
    TightBindingDef sorted;
    CompactMatrixType P;
    AtomType atom;
    Push(c.atom);
    LuaReadAtom(L, -1, &atom);
    lua_pop(L, 1);
    // Atom A already comes first in the model, so its order is used as it is with a unit matrix
    // for P. The other atoms have to be moved to the front.
    const bool firstAtom = std::string(c.atom).find("'A'") != std::string::npos;
    if (firstAtom) {
      sorted = model;
      P.Ni = P.Nj = 4;
      InitCompactIdentityMatrix(&P);
    } else {
      ASSERT_EQ(sortTbAtomToFirstPosition(&sorted, model, atom, &P), 0);
    }
    FreeAtomType(&atom);
    CompactMatrixType R0;
    std::vector<std::string> names;
    const CompactMatrixType Hp = extendedLigandFieldForMatrix(H0(sorted), R0, c.u, 3, 3, names, false);
    EXPECT_EQ(names[0], c.u == 1 ? "unchanged_s" : "unchanged_2a") << c.atom;
    CompactMatrixType expected;
    // R0 acts on the sorted orbitals and P leads from the original order to the sorted one. Their
    // product is the rotation in the original order, the form in which the script returns R.
    ASSERT_EQ(CompactMatrixMultiply('N', 'N', R0, P, &expected), 0);
    ASSERT_EQ(Rs.Ni, expected.Ni);
    ASSERT_EQ(Rs.Nj, 4u);
    for (size_t k = 0; k < Rs.Ni; ++k)
      for (size_t l = 0; l < 4; ++l)
        EXPECT_NEAR(std::abs(LigandAt(Rs, k, l) - LigandAt(expected, k, l)), 0.0, 1e-14) << c.atom;
    // u = 0 skips the check of the kept block: for B and C the kept orbitals are not the first
    // columns of the original order.
    ExpectRotation(H, Hp, Rs, 0, c.atom);
    // H(k = 0) of the new model is H'.
    ASSERT_EQ(copy.NOrbitals, static_cast<int>(Hp.Ni)) << c.atom;
    // The new model has one atom for each block name.
    EXPECT_EQ(copy.NAtoms(), static_cast<int>(names.size())) << c.atom;
    const CompactMatrixType Hn = H0(copy);
    for (size_t k = 0; k < Hp.Ni; ++k)
      for (size_t l = 0; l < Hp.Ni; ++l)
        EXPECT_NEAR(std::abs(LigandAt(Hn, k, l) - LigandAt(Hp, k, l)), 0.0, 1e-12) << c.atom;
  }
}

TEST_F(LigandFieldScript, RefusalsOfTheTightBindingForm) {
  korvan::PushTightBindingValue(L, lattice_test::ThreeSiteCluster());
  lua_setglobal(L, "TB");
  // The chain is periodic, which the script form must refuse before it looks at anything else in
  // the model.
  korvan::PushTightBindingValue(L, lattice_test::TwoAtomChain(0.5, 0, 1, 0.3, 0.2));
  lua_setglobal(L, "Chain");
  // Run returns the error text, and an empty string on success. The message is searched for inside
  // it, so text around it does not matter.
  EXPECT_NE(Run("Dovan.ExtendedLigandField(Chain, {'A', {0, 0, 0}, {{'s', {'s'}}}})")
                .find("Error: ExtendedLigandField only implemented for non periodic structures |a|=|b|=|c|=INFINITY\n"),
            std::string::npos);
  // Two shells on the chosen atom are refused, although the atom itself exists in the cluster.
  EXPECT_NE(Run("Dovan.ExtendedLigandField(TB, {'A', {0, 0, 0}, {{'s', {'s'}}, {'p', {'x'}}}})")
                .find("Error: ExtendedLigandField only implemented for unchanged atoms with only one shell."),
            std::string::npos);
  EXPECT_NE(Run("Dovan.ExtendedLigandField(TB, {'D', {5, 0, 0}, {{'s', {'s'}}}})")
                .find("Error: ExtendedLigandField could not find the atom D at {5, 0, 0} in the tight binding model."),
            std::string::npos);
  // Only filledLigands is given; the message reports emptyLigands as 0, its value when left out.
  EXPECT_NE(Run("Dovan.ExtendedLigandField(TB, {'A', {0, 0, 0}, {{'s', {'s'}}}}, {{'filledLigands', -1}})")
                .find("Error: ExtendedLigandField needs filledLigands (-1) and emptyLigands (0) not to be negative."),
            std::string::npos);
}

}  // namespace
