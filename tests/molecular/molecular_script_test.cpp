// Dovan.FileReadOrca and Dovan.CorthogonalShells from scripts: the table form, its round trip,
// options and every argument refusal with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../host/script_fixture.h"
#include "molecular/orca_object.h"
#include "orca_output_writer.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Oxygen with an s and a p shell, then hydrogen; and the free oxygen atom in the same basis.
orca_test::Output Molecule() {
  orca_test::Output o;
  o.atoms = {{"O", 0.0, 0.0, 0.1}, {"H", 1.4, 0.0, 1.0}};
  o.basis = {{"O", {{'S', {{1.0, 1.0}}}, {'P', {{0.8, 1.0}}}}}, {"H", {{'S', {{0.5, 1.0}}}}}};
  // The file lists the p functions as pz, px, py, but the reader sorts them by m. The script
  // therefore finds py, named 0_O_1p-1, in second place, and the atomic indices 2 to 4 cover the
  // whole p shell.
  o.labels = {"0O   1s", "0O   1pz", "0O   1px", "0O   1py", "1H   1s"};
  o.S = {{1, 0, 0, 0, 0.3}, {0, 1, 0, 0, 0.2}, {0, 0, 1, 0, 0.1}, {0, 0, 0, 1, 0}, {0.3, 0.2, 0.1, 0, 1}};
  // Each row is one orbital over the functions in label order; the third is py alone. The rows are
  // not exactly normalised in S: the first gives 0.86 + 2 * (0.054 + 0.004) = 0.976.
  o.C = {{0.9, 0.1, 0, 0, 0.2},  {0.1, 0.8, 0.1, 0, -0.3}, {0, 0, 0, 1, 0},
         {0, 0.1, 0.9, 0, -0.1}, {-0.4, 0.3, 0.2, 0, 0.9}};
  // The reader puts zero midway between the last filled and the first empty orbital, here (-0.3 +
  // 0.05) / 2 = -0.125 hartree, and returns eV. The energies read back run from about -21.09 to
  // 11.56 eV, so a window of -100 to 100 takes in all five orbitals and one of -100 to -90 takes
  // in none.
  o.energies = {-0.9, -0.4, -0.3, 0.05, 0.3};
  o.occupations = {2, 2, 2, 0, 0};
  return o;
}

orca_test::Output FreeAtom() {
  orca_test::Output o = Molecule();
  o.atoms.resize(1);
  o.basis.resize(1);
  // Four labels give the atom NBasis 4, the source of the range [1,4] in the refusals of atomic
  // indices.
  o.labels.resize(4);
  o.S = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // With unit matrices for both, each atomic orbital is exactly one basis function.
  o.C = o.S;
  o.energies = {-0.8, -0.2, -0.2, -0.2};
  o.occupations = {2, 1.33, 1.33, 1.33};
  // Without an empty orbital after the filled ones the reader has no gap for its energy zero and
  // prints a warning instead.
  o.occupations.back() = 0;
  return o;
}

class MolecularScript : public ScriptTest {
 protected:
  // The base set-up must come first because the lines after it use L. lua_pushstring copies its
  // text, so the temporary path may go away, and lua_setglobal pops the value again.
  void SetUp() override {
    ScriptTest::SetUp();
    lua_pushstring(L, Molecule().Write("script_molecule").c_str());
    lua_setglobal(L, "moleculePath");
    lua_pushstring(L, FreeAtom().Write("script_atom").c_str());
    lua_setglobal(L, "atomPath");
  }
};

TEST_F(MolecularScript, TableFormAndRoundTrip) {
  CaptureStdout();
  // A failed Lua assert ends the script, and its message becomes the error compared below. The
  // trace check holds because all five orbitals lie in the window and a change of orthonormal
  // basis keeps the trace: both sums are -0.625 hartree, about -17.01 eV. Clearing the variables
  // before collectgarbage() lets the matrices be finalised while the test still runs.
  const std::string error = Run(R"(
    local m = Dovan.FileReadOrca(moleculePath)
    local keys = {"NBasis", "OverlapMatrix", "MolecularOrbitalMatrix", "EigenEnergies", "EigenOccupations",
                  "BasisOrbitalNames", "Atoms", "RadialFunctions"}
    for _, k in ipairs(keys) do assert(m[k] ~= nil, k) end
    assert(m.NBasis == 5)
    assert(getmetatable(m.OverlapMatrix) == getmetatable(m.MolecularOrbitalMatrix))
    assert(type(m.OverlapMatrix) == "userdata" and type(m.MolecularOrbitalMatrix) == "userdata")
    assert(#m.EigenEnergies == 5 and m.EigenOccupations[3] == 2)
    assert(m.BasisOrbitalNames[2] == "0_O_1p-1" and m.BasisOrbitalNames[5] == "1_H_1s0")
    assert(#m.Atoms == 2 and m.Atoms[1][1] == "O" and m.Atoms[2][1] == "H")
    assert(math.abs(m.Atoms[2][2][1] - 1.4) < 1e-12)
    assert(type(m.RadialFunctions.O_1p) == "userdata" and type(m.RadialFunctions.H_1s) == "userdata")
    -- A number as second argument is ignored; the option is matched without regard to case.
    local m2 = Dovan.FileReadOrca(moleculePath, 3)
    assert(m2.NBasis == 5)
    local m3 = Dovan.FileReadOrca(moleculePath, {{"DiagonalizeDegenerateStates", true}})
    assert(m3.NBasis == 5)
    -- The tables read back: the p shell of the free atom in the window of the molecule.
    local a = Dovan.FileReadOrca(atomPath)
    local H, T = Dovan.CorthogonalShells(m, a, -100, 100, 2, 4)
    assert(type(H) == "table" and type(T) == "userdata")
    assert(#H == 5 and #H[1] == 5)
    local H2 = Dovan.CorthogonalShells(m, a, -100, 100, {2, 3, 4})
    for i = 1, 5 do for j = 1, 5 do assert(math.abs(H[i][j] - H2[i][j]) < 1e-12) end end
    local trace = 0
    for i = 1, 5 do trace = trace + H[i][i] end
    local sum = 0
    for i = 1, 5 do sum = sum + m.EigenEnergies[i] end
    assert(math.abs(trace - sum) < 1e-11, trace .. " " .. sum)
    -- No atomic orbital: the window orbitals themselves, H diagonal.
    local H0 = Dovan.CorthogonalShells(m, a, -100, 100, {})
    for i = 1, 5 do assert(math.abs(H0[i][i] - m.EigenEnergies[i]) < 1e-12) end
    m, m2, m3, a, H, T, H2, H0 = nil
    collectgarbage()
  )");
  // GoogleTest allows one capture of standard output at a time, so each must be closed before the
  // next begins. Closing it before the check also keeps a failure report visible.
  GetCapturedStdout();
  EXPECT_EQ(error, "");
}

TEST_F(MolecularScript, FileReadOrcaRefusals) {
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"Dovan.FileReadOrca()",
       "test:1: ReadOrca called with 0 arguments, 1 or 2 expected, the path of the Orca output file and optional Options."},
      {"Dovan.FileReadOrca(moleculePath, {}, 3)",
       "test:1: ReadOrca called with 3 arguments, 1 or 2 expected, the path of the Orca output file and optional Options."},
      {"Dovan.FileReadOrca({})", "test:1: bad argument #1 to 'FileReadOrca' (string expected, got table)"},
      {"Dovan.FileReadOrca('/nonexistent/x.out')", "test:1: Could not open Orca output file with path /nonexistent/x.out."},
  };
  // Every call is a chunk of a single line, hence the prefix "test:1:" on each message. The texts
  // are compared whole, so any change of wording in the binding has to be repeated here.
  for (const auto& c : cases) EXPECT_EQ(Run(c.call), c.message) << c.call;
  // A malformed line: the exception's text on standard output and the fixed script error.
  std::string text = Molecule().Text();
  // The heading ends the coordinate table, so a line put just before it is still read as an atom.
  // With only a number and an element it is too short, and the reader throws std::out_of_range.
  text.insert(text.find("INTERNAL COORDINATES"), "   1 H\n");
  lua_pushstring(L, orca_test::Output::WriteText("script_bad", text).c_str());
  lua_setglobal(L, "badPath");
  CaptureStdout();
  EXPECT_EQ(Run("Dovan.FileReadOrca(badPath)"), "test:1: Something in FileReadOrca went unexpectedly wrong.");
  // rfind with start position 0 tests for a prefix; what follows "Exception of type " is left
  // open.
  EXPECT_EQ(GetCapturedStdout().rfind("Exception of type ", 0), 0u);
  // An unusable basis dimension names the file and the dimension.
  orca_test::Output o = Molecule();
  // Only the printed dimension changes; the labels and matrices still describe five functions.
  o.dimensionText = "-3";
  const std::string path = o.Write("script_dimension");
  lua_pushstring(L, path.c_str());
  lua_setglobal(L, "dimensionPath");
  // The path holds the process number, so the expected text has to be put together at run time.
  EXPECT_EQ(Run("Dovan.FileReadOrca(dimensionPath)"),
            "test:1: Error in FileReadOrca: the Orca output file " + path +
                " gives the basis dimension \"-3\", which is no number of basis functions whose overlap matrix it "
                "could hold.");
}

TEST_F(MolecularScript, CorthogonalShellsRefusals) {
  CaptureStdout();
  // These names are Lua globals so that the later chunks can use them, and ASSERT stops the test
  // if they could not be made. copy() is shallow: replacing a field leaves m and a intact, while
  // the other fields, matrices included, are shared with the original.
  ASSERT_EQ(Run(R"(
    m = Dovan.FileReadOrca(moleculePath)
    a = Dovan.FileReadOrca(atomPath)
    function copy(t) local c = {} for k, v in pairs(t) do c[k] = v end return c end
    noAtoms = copy(m) noAtoms.Atoms = {}
    other = copy(a) other.Atoms = {{"N", {0, 0, 0}, {}}}
    stringN = copy(m) stringN.NBasis = "x"
    bigAtom = copy(a) bigAtom.NBasis = 7
    fracAtom = copy(a) fracAtom.NBasis = 4.5
    negAtom = copy(a) negAtom.NBasis = -1
    shortE = copy(m) shortE.EigenEnergies = {-1, 0}
  )"),
            "");
  GetCapturedStdout();
  // Follows the number of arguments in the message, so the case itself supplies the "4".
  const std::string count =
      " elements, 5 or 6 expected: OrcaOutput of a molecule, OrcaOutput of the first atom, lower energy bound [eV], "
      "upper energy bound [eV], and either a list of atomic indices or lower and upper atomic index.";
  // Some cases also fix the order of the checks. With the atom "N" and 'x' as energy bound, the
  // complaint is about the atom, so atoms are compared before the bounds are read. In {1, 5} index
  // 1 is accepted and only 5 is named, as the atom has four functions.
  const struct {
    const char* call;
    std::string message;
  } cases[] = {
      {"Dovan.CorthogonalShells(m, a, -1, 1)", "test:1: CorthogonalShells called with 4" + count},
      {"Dovan.CorthogonalShells(noAtoms, a, -1, 1, 1)",
       "test:1: The molecular OrcaOutput contains no atoms, something has gone sincerely wrong."},
      {"Dovan.CorthogonalShells(m, noAtoms, -1, 1, 1)",
       "test:1: The atomic OrcaOutput contains no atoms, something has gone sincerely wrong."},
      {"Dovan.CorthogonalShells(m, m, -1, 1, 1)",
       "test:1: The atomic OrcaOutput is actually that of a molecule with 2 atoms. Did you the molecular and the atomic "
       "input?"},
      {"Dovan.CorthogonalShells(m, other, 'x', 1, 1)",
       "test:1: The atom in the atomic OrcaOutput must be the same as the first atom in the molecular OrcaOutput."},
      {"Dovan.CorthogonalShells(m, a, 2, 1, 1)",
       "test:1: Lower energy bound (2.000000) is above upper energy bound (1.000000)."},
      {"Dovan.CorthogonalShells(m, a, 'x', 1, 1)",
       "test:1: bad argument #3 to 'CorthogonalShells' (number expected, got string)"},
      {"Dovan.CorthogonalShells(m, a, -1, 1, {0})", "test:1: Atomic index 0 lies outside range [1,4]."},
      {"Dovan.CorthogonalShells(m, a, -1, 1, {1, 5})", "test:1: Atomic index 5 lies outside range [1,4]."},
      {"Dovan.CorthogonalShells(m, a, -1, 1, 0, 2)", "test:1: Lower atomic index 0 lies outside range [1,4]."},
      {"Dovan.CorthogonalShells(m, a, -1, 1, 1, 5)", "test:1: Upper atomic index 5 lies outside range [1,4]."},
      {"Dovan.CorthogonalShells(m, a, -1, 1, 4, 1)", "test:1: Lower atomic index (4) is above upper atomic index (1)."},
      {"Dovan.CorthogonalShells(m, a, -1, 1, 'x', 1)",
       "test:1: bad argument #5 to 'CorthogonalShells' (number expected, got string)"},
      {"Dovan.CorthogonalShells(stringN, a, -1, 1, 1)",
       "test:1: bad argument #1 to 'CorthogonalShells' (number expected, got string)"},
      {"Dovan.CorthogonalShells(m, bigAtom, -1, 1, 1)",
       "test:1: Error in CorthogonalShells: the atomic OrcaOutput (argument 2) does not fit: its OverlapMatrix is a 4 x "
       "4 matrix, not a real 7 x 7 one (NBasis 7)."},
      // A count of basis functions that is no whole number: 4.5 was taken as the atom's 4.
      {"Dovan.CorthogonalShells(m, fracAtom, -1, 1, 1)",
       "test:1: Error in CorthogonalShells: the field NBasis should be an integer from 0 to 4294967295, got 4.5"},
      {"Dovan.CorthogonalShells(m, negAtom, -1, 1, 1)",
       "test:1: Error in CorthogonalShells: the field NBasis should be an integer from 0 to 4294967295, got -1"},
      {"Dovan.CorthogonalShells(shortE, a, -1, 1, 1)",
       "test:1: Error in CorthogonalShells: the molecular OrcaOutput (argument 1) does not fit: its EigenEnergies holds 2 "
       "values, fewer than NBasis 5."},
  };
  for (const auto& c : cases) {
    CaptureStdout();
    EXPECT_EQ(Run(c.call), c.message) << c.call;
    GetCapturedStdout();
  }
  // A failure of the construction ends the call with its message.
  CaptureStdout();
  // Finding the text at position 8, the length of "test:1: ", shows that it follows the prefix
  // directly. The message is compared only up to -90, so its remainder may change freely.
  EXPECT_EQ(Run("Dovan.CorthogonalShells(m, a, -100, -90, 1)").find("Error in CorthogonalShells: Upper energy bound -90"),
            std::string("test:1: ").size());
  GetCapturedStdout();
}

}  // namespace
