// Models and atoms in scripts: TightBinding_Type values (report, release, refused assignment),
// Copy, Chop and Rotate of models, the atom readers, and the named-only entries.
#include "lattice/tight_binding_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../host/script_fixture.h"
#include "host/script_error.h"
#include "lattice/atom_script.h"
#include "lattice_fixtures.h"
#include "script/matrices/matrix_script.h"

using namespace lattice_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Fixture for script tests on models: a test places a model in a Lua global, runs script text with
// Run, which gives an empty string when the script raised nothing, and then looks at the resulting
// globals from C++.
class TightBindingScript : public ScriptTest {
 protected:
  // The model is taken by value and moved into the Lua value, so a test that still needs the
  // numbers has to read them back through GlobalModel.
  void SetGlobalModel(const char* name, TightBindingDef model) {
    korvan::PushTightBindingValue(L, std::move(model));
    lua_setglobal(L, name);
  }
  // The pointer leads into the Lua value itself. It outlives the lua_pop because the global still
  // refers to the value; once the global is reassigned and a collection runs, the pointer must not
  // be used.
  const TightBindingDef* GlobalModel(const char* name) {
    lua_getglobal(L, name);
    const TightBindingDef* T = korvan::TestTightBinding(L, -1);
    lua_pop(L, 1);
    return T;
  }
  // H(0) of a global model, in the cell-phase convention.
  MatrixType H0(const char* name) {
    const TightBindingDef* T = GlobalModel(name);
    EXPECT_NE(T, nullptr) << name;
    MatrixType H;
    const double k[3] = {0, 0, 0};
    // ASSERT_* cannot be used in a function that returns a value, so the failed expectation above
    // does not stop it. The check avoids the dereference, and the caller gets an empty matrix.
    if (T != nullptr) {
      EXPECT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(*T, k, &H), 0);
    }
    return H;
  }
  // The text of a script expression.
  std::string Text(const std::string& expression) {
    Push("tostring(" + expression + ")");
    // The text is copied before the pop: Lua owns the characters and may collect them once the
    // string has left the stack.
    std::string s = lua_tostring(L, -1);
    lua_pop(L, 1);
    return s;
  }
};

// Native test helpers: read an atom (argument 1) and push it back; read it with the crystal of the
// model in argument 2 as the default and return it with the index found.
int EchoAtom(lua_State* L) {
  AtomType atom;
  LuaReadAtom(L, 1, &atom);
  LuaPushAtom(L, &atom);
  lua_pushinteger(L, atom.Z);
  // Released last, since both results above are still read from the atom. The Lua table and the
  // number left on the stack do not depend on its storage.
  FreeAtomType(&atom);
  return 2;
}

int EchoAtomWithDefault(lua_State* L) {
  const TightBindingDef* T = korvan::TestTightBinding(L, 2);
  // The crystal's address is formed from T further down, so an argument that is no model has to be
  // turned away before that.
  if (T == nullptr) korvan::ThrowTypeError(L, 2, kTightBindingTypeName);
  AtomType atom;
  // A start value that is neither an atom index nor the -1 reported for an atom with its own
  // shells, so an index that was left unset shows up in the script's assertion.
  int found = -7;
  LuaReadAtomWithDefault(L, 1, &atom, &T->Crystal, &found);
  LuaPushAtom(L, &atom);
  lua_pushinteger(L, found);
  FreeAtomType(&atom);
  return 2;
}

int EchoAtomList(lua_State* L) {
  std::vector<AtomType> atoms;
  lua_check(L, 1, atoms);
  lua_push(L, atoms);
  // The vector's destructor is not relied on for the names inside the atoms: they are released one
  // by one, after lua_push has built the Lua list from them.
  for (AtomType& a : atoms) FreeAtomType(&a);
  return 1;
}

// The converter forms: the record inside the value, a copy of it, and the type test.
int ModelOrbitals(lua_State* L) {
  TightBindingDef* inside = nullptr;
  lua_check(L, 1, inside);
  TightBindingDef copy;
  lua_check(L, 1, copy);
  copy.Crystal.Atom[0].ShellNames[0][0] = 'Q';  // a deep copy: the value keeps its names
  lua_pushinteger(L, inside->NOrbitals);
  // The script passes a model and the number 1, so this is true only if the type test accepts the
  // former and turns down the latter. The record given as third argument selects the type to test
  // for.
  lua_pushboolean(L, luaL_isType(L, 1, copy) && !luaL_isType(L, 2, copy));
  lua_pushstring(L, inside->Crystal.Atom[0].ShellNames[0]);
  return 3;
}

}  // namespace

TEST_F(TightBindingScript, ConvertersFindTheModelByItsMetatable) {
  SetGlobalModel("T", CubicNi());
  lua_pushcfunction(L, korvan::LuaProtected<ModelOrbitals>);
  lua_setglobal(L, "orbitals");
  // The 6 orbitals are the five of shell 3d and the one of shell 4s. The shell name must still
  // read '3d' after the helper has turned its copy's name into 'Qd'.
  EXPECT_EQ(Run("local n, is, shell = orbitals(T, 1) assert(n == 6 and is and shell == '3d', shell)"), "");
  const std::string error = Run("orbitals({})");
  EXPECT_NE(error.find("bad argument #1 to 'orbitals' (TightBinding_Type expected, got table)"), std::string::npos)
      << error;
}

TEST_F(TightBindingScript, ValueReportsReleasesAndRefusesAssignments) {
  SetGlobalModel("T", TwoAtomChain(0.5, 0.1, -0.2, 1.0, 0.5));
  EXPECT_EQ(Text("T"), TightBindingDefText(*GlobalModel("T")));
  // rfind with start position 0 can match at the very beginning only, which makes it a test for a
  // prefix.
  EXPECT_EQ(Text("T").rfind("\nSettings of a tight binding model: chain\n", 0), 0u);
  CaptureStdout();
  // The assignment raises no error, so the script runs on. What tells the user is a warning on
  // stdout with the script position, and the name stays 'chain'.
  EXPECT_EQ(Run("T.Name = 'other'"), "");
  const std::string notice = GetCapturedStdout();
  EXPECT_EQ(notice.rfind("warning: test:1: ", 0), 0u) << notice;
  EXPECT_NE(notice.find("Name"), std::string::npos) << notice;
  EXPECT_STREQ(GlobalModel("T")->Name, "chain");
  EXPECT_EQ(Run("assert(type(T) == 'userdata' and getmetatable(T) == debug.getregistry().TightBinding_Type)"), "");
  // __gc released by hand, then by the collector: nothing is released twice, and the released
  // model is refused wherever it is passed.
  EXPECT_EQ(Run("getmetatable(T).__gc(T)"), "");
  lua_getglobal(L, "T");
  // luaL_testudata goes by the metatable alone, so it still yields the record of a released model.
  // The userdata block exists as long as T refers to it, but the model inside is empty.
  EXPECT_EQ(static_cast<TightBindingDef*>(luaL_testudata(L, -1, kTightBindingTypeName))->NAtoms(), 0);
  lua_pop(L, 1);
  EXPECT_NE(Run("local C = Copy(T)").find("Error: the tight-binding model has been released"), std::string::npos);
  // After the second release by hand, T is dropped and the collector calls __gc once more. Lua
  // runs a finaliser in one cycle and frees the memory in a later one, hence two collections.
  EXPECT_EQ(Run("getmetatable(T).__gc(T) T = nil collectgarbage() collectgarbage()"), "");
}

TEST_F(TightBindingScript, CopyAndChopMakeIndependentModels) {
  SetGlobalModel("T", CubicNi());
  ASSERT_EQ(Run("C = Copy(T) D = TightBinding.Copy(T) K = Clone(T)"), "");
  for (const char* name : {"C", "D", "K"}) EXPECT_EQ(Text(name), Text("T")) << name;
  // Equal texts would also come from two names for one value or from shared name arrays, so the
  // addresses are compared as well: first the records, then the shell names inside them.
  EXPECT_NE(GlobalModel("C"), GlobalModel("T"));
  EXPECT_NE(GlobalModel("C")->Crystal.Atom[0].ShellNames, GlobalModel("T")->Crystal.Atom[0].ShellNames);

  // Without options the number is a limit on the size of the elements; with Distance it is a limit
  // on the bond length. The model has the on-site 2 and two neighbour bonds of size 0.5 and length
  // 1, so a limit of 1 on size and one of 0.1 on length both leave a single hopping, for different
  // reasons.
  ASSERT_EQ(Run("S = Chop(T, 1) M = TightBinding.Chop(T, 0.1, {{'Distance', true}})\n"
                "t = Chop({T, x = {T}}, 1)"),
            "");
  EXPECT_EQ(GlobalModel("T")->NHopping(), 3);   // the original is untouched
  EXPECT_EQ(GlobalModel("S")->NHopping(), 1);   // only the on-site 2 is at least 1
  EXPECT_EQ(GlobalModel("M")->NHopping(), 1);   // only the on-site bond is short
  EXPECT_EQ(GlobalModel("M")->Hopping[0].H.re[0][0], 2.0);
  Push("t[1]");
  EXPECT_EQ(korvan::TestTightBinding(L, -1)->NHopping(), 1);
  lua_pop(L, 1);
  Push("t.x[1]");
  EXPECT_EQ(korvan::TestTightBinding(L, -1)->NHopping(), 1);
  lua_pop(L, 1);
  // In a table the options do not reach the models: Distance applies to the outer call only.
  ASSERT_EQ(Run("u = Chop({T}, 0.1, {{'Distance', true}})"), "");
  Push("u[1]");
  // Taken as a size, 0.1 lies below the 0.5 of the neighbour bonds and all three hoppings stay.
  // Taken as a length it would have left the on-site one alone.
  EXPECT_EQ(korvan::TestTightBinding(L, -1)->NHopping(), 3);
  lua_pop(L, 1);
}

TEST_F(TightBindingScript, RotateMatchesMatrixRotateAndRotatesBack) {
  SetGlobalModel("T", ThreeSiteCluster());
  {
    // The same H(0) is handed to the script as a plain matrix, so that Matrix.Rotate gives an
    // independent result to hold the rotated model against.
    MatrixType H = H0("T");
    CompactMatrixType C = ToCompact(H);
    LuaPushTable_CompactMatrixType(L, &C);
    lua_setglobal(L, "H");
  }
  ASSERT_EQ(Run("local s, c = math.sin(0.4), math.cos(0.4)\n"
                "U = {{c, I * s, 0, 0}, {I * s, c, 0, 0}, {0, 0, c * I, s}, {0, 0, -s, -c * I}}\n"
                "atoms = {{'X', {0, 0, 0}, {{'a', {'1', '2'}}}}, {'Y', {0, 0, 1}, {{'b', {'1', '2'}}}}}\n"
                "R = Rotate(T, U, atoms)\n"
                "HR = Matrix.Rotate(H, U)\n"
                "back = Rotate(R, Matrix.ConjugateTranspose(U), {{'A', {0, 0, 0}, {{'s', {'s'}}}}, "
                "{'B', {1, 0, 0}, {{'p', {'px', 'py'}}}}, {'C', {1, 1, 0}, {{'s', {'s'}}}}})\n"
                "same = Rotate(T, U, {{'A', {0, 0, 0}}, {'B', {1, 0, 0}}, {'C', {1, 1, 0}}})"),
            "");
  const MatrixType HRot = H0("R");
  const MatrixType HBack = H0("back");
  const MatrixType H = H0("T");
  Push("HR");
  CompactMatrixType* expected = luaL_checkCompactMatrix(L, -1);
  // The loops below read four rows and columns of the matrix, so its size is settled first.
  ASSERT_EQ(expected->Ni, 4u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(std::abs(At(HRot, i, j) - At(*expected, i, j)), 0.0, 1e-14) << i << " " << j;
      EXPECT_NEAR(std::abs(At(HBack, i, j) - At(H, i, j)), 0.0, 1e-14) << i << " " << j;
    }
  // The record obtained from luaL_checkCompactMatrix is given back together with its pointer,
  // after the last element has been read and before the Lua value is popped.
  FreeCompactMatrixIncludingPointer(expected);
  lua_pop(L, 1);
  EXPECT_STREQ(GlobalModel("R")->Crystal.Atom[1].Name, "Y");
  EXPECT_STREQ(GlobalModel("same")->Crystal.Atom[1].OrbitalNames[0][1], "py");  // taken from T
  EXPECT_EQ(GlobalModel("same")->NOrbitals, 4);
  EXPECT_STREQ(GlobalModel("R")->Name, "cluster");

  struct Case {
    const char* call;
    const char* message;
  };
  // These calls use the globals T, U and atoms of the script above. The needed row count comes
  // from the new atoms: 'atoms' has 2 + 2 orbitals and asks for 4 rows, while the single A takes
  // its one orbital from T and asks for 1, so a 2 x 4 matrix is refused. The A at 0.5 matches no
  // atom of T and has no shells to take.
  const Case refused[] = {
      {"Rotate(T, U)", "Rotate for a tight binding object called with 2 arguments, 3 expected"},
      {"Rotate(T, U, 5)", "Error: Rotate for Tightbinding objects expects on position 3 a list of new atom names"},
      {"Rotate(T, {{1, 0, 0}, {0, 1, 0}}, atoms)",
       "expects a rotation matrix with 4 rows (the orbitals of the new atoms) and 4 columns (the orbitals of the "
       "tight binding object), got 2 rows and 3 columns"},
      {"Rotate(T, {{1, 0, 0, 0}, {0, 1, 0, 0}}, {{'A', {0, 0, 0}}})",
       "expects a rotation matrix with 1 rows (the orbitals of the new atoms) and 4 columns"},
      {"Rotate(T, U, {{'A', {0.5, 0, 0}}, {'B', {1, 0, 0}}})", "Error ReadAtom the atom A at {0.5, 0, 0} is given"},
  };
  for (const Case& c : refused) {
    const std::string error = Run(c.call);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.call << "\n" << error;
  }
  // The refused calls may have left values behind; collecting now runs their finalisers while a
  // failure can still be tied to this test.
  EXPECT_EQ(Run("collectgarbage() collectgarbage()"), "");
}

TEST_F(TightBindingScript, AtomsReadAndPushBack) {
  lua_pushcfunction(L, korvan::LuaProtected<EchoAtom>);
  lua_setglobal(L, "echo");
  lua_pushcfunction(L, korvan::LuaProtected<EchoAtomList>);
  lua_setglobal(L, "echolist");
  // a is a global on purpose: it goes back in through echolist, which shows that a pushed atom has
  // the form the reader accepts. Z comes out as 28 for 'Ni' and as 0 for 'Lig', a name that is
  // accepted all the same.
  ASSERT_EQ(Run("a, z = echo({'Ni', {0.5, 0, 0}, {{'3d', {'dxy', 'dyz', 'dz2', 'dxz', 'dx2y2'}}, {'4s', {'s'}}}})\n"
                "assert(z == 28, z)\n"
                "assert(a[1] == 'Ni' and a[2][1] == 0.5 and a[2][2] == 0 and a[2][3] == 0)\n"
                "assert(#a[3] == 2 and a[3][1][1] == '3d' and #a[3][1][2] == 5 and a[3][1][2][5] == 'dx2y2')\n"
                "assert(a[3][2][1] == '4s' and a[3][2][2][1] == 's' and #a[3][2][2] == 1)\n"
                "local b, y = echo({'Lig', {1, 2, 3}, {}}) assert(y == 0 and #b[3] == 0)\n"
                "local l = echolist({a, {'O', {0, 0, 1}, {{'2p', {'x', 'y', 'z'}}}}})\n"
                "assert(#l == 2 and l[2][1] == 'O' and l[1][3][1][2][3] == 'dz2')"),
            "");
  struct Case {
    const char* atom;
    const char* message;
  };
  const std::string longName(256, 'x');
  const std::string name255(255, 'x');
  // The cases go inwards from the whole atom to its position, name, shells and orbitals, and the
  // message names the level that failed. Places are counted from 1 as in Lua: in the last case
  // shell 4s passes and the second orbital of 3d is reported. Without a default crystal, an atom
  // of two entries is refused.
  const Case malformed[] = {
      {"5", "Error ReadAtom expects a list of the form {Name, Position, {Shell1, Shell2, ...}}\n"},
      {"{'Ni', {0, 0, 0}}", "Error ReadAtom expects a list of the form {Name, Position, {Shell1, Shell2, ...}}\n"},
      {"{'Ni', {0, 0}, {}}", "Error ReadAtom position of atom Ni should be a list of 3 numbers\n"},
      {"{'Ni', {0, 'a', 0}, {}}", "Error ReadAtom position of atom Ni should be a list of 3 numbers\n"},
      {"{{}, {0, 0, 0}, {}}", "Error ReadAtom the name of an atom should be a string\n"},
      {"{'Ni', {0, 0, 0}, 'd'}", "Error ReadAtom shells of atom Ni should be a list of the form"},
      {"{'Ni', {0, 0, 0}, {{'3d'}}}", "Error ReadAtom shell 1 of atom Ni should be a list of the form {Name, "},
      {"{'Ni', {0, 0, 0}, {{'3d', 'x'}}}", "Error ReadAtom orbitals of shell 3d of atom Ni should be a list"},
      {"{'Ni', {0, 0, 0}, {{'4s', {'s'}}, {'3d', {'a', {}}}}}",
       "Error ReadAtom orbital 2 of shell 3d of atom Ni should be a string\n"},
  };
  for (const Case& c : malformed) {
    const std::string error = Run(std::string("echo(") + c.atom + ")");
    EXPECT_NE(error.find(c.message), std::string::npos) << c.atom << "\n" << error;
  }
  // One overlong name at each level: atom, shell and orbital. 256 characters is the first length
  // refused; the 255 tried below is the longest that passes.
  const std::string tooLong[] = {"{'" + longName + "', {0, 0, 0}, {}}",
                                 "{'Ni', {0, 0, 0}, {{'" + longName + "', {}}}}",
                                 "{'Ni', {0, 0, 0}, {{'3d', {'" + longName + "'}}}}"};
  for (const std::string& atom : tooLong) {
    const std::string error = Run("echo(" + atom + ")");
    EXPECT_NE(error.find("has 256 characters, names of atoms, shells and orbitals should have less than 256"),
              std::string::npos)
        << error;
  }
  EXPECT_EQ(Run("local a = echo({'" + name255 + "', {0, 0, 0}, {}}) assert(#a[1] == 255)"), "");
  // A list whose second atom is bad: the error passes on, the first atom's storage is released.
  EXPECT_NE(Run("echolist({{'Ni', {0, 0, 0}, {{'3d', {'a'}}}}, {'Ni', {0, 0}, {}}})").find("position of atom Ni"),
            std::string::npos);
  EXPECT_NE(Run("echolist(3)").find("Error ReadAtom expects a list"), std::string::npos);
}

TEST_F(TightBindingScript, AtomsWithoutShellsTakeThemFromTheCrystal) {
  SetGlobalModel("cubic", CubicNi());
  SetGlobalModel("cluster", ThreeSiteCluster());
  lua_pushcfunction(L, korvan::LuaProtected<EchoAtomWithDefault>);
  lua_setglobal(L, "read");
  // The Ni at (1.00005, 1, 0) is matched to the atom at the origin modulo the cell, yet keeps the
  // position it was given with. The index counts from 0, so the C of the cluster is 2. An atom
  // that brings its own shells is not looked up and reports -1.
  ASSERT_EQ(Run("local a, i = read({'Ni', {1.00005, 1, 0}}, cubic)\n"
                "assert(i == 0 and a[2][1] == 1.00005 and #a[3] == 2 and a[3][1][2][3] == 'dz2')\n"
                "local b, j = read({'C', {1, 1, 0}}, cluster) assert(j == 2 and b[3][1][1] == 's')\n"
                "local c, k = read({'Ni', {0, 0, 0}, {{'x', {'1'}}}}, cubic) assert(k == -1 and c[3][1][1] == 'x')"),
            "");
  struct Case {
    const char* call;
    const char* message;
  };
  // Name and position both have to match: 0.0002 is too far off although 0.00005 passed above, and
  // Fe fails at the right position. An atom without a position is refused for its form, before a
  // lookup could take place.
  const Case refused[] = {
      {"read({'Ni', {0.0002, 0, 0}}, cubic)", "Error ReadAtom the atom Ni at {0.0002, 0, 0} is given without shells"},
      {"read({'Fe', {0, 0, 0}}, cubic)", "Error ReadAtom the atom Fe at {0, 0, 0}"},
      {"read({'A', {1, 0, 0}}, cluster)", "Error ReadAtom the atom A at {1, 0, 0}"},  // no cell to reduce by
      {"read({'A'}, cluster)", "Error ReadAtom expects a list of the form"},
  };
  for (const Case& c : refused) {
    const std::string error = Run(c.call);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.call << "\n" << error;
  }
}

TEST_F(TightBindingScript, NamedOnlyEntriesArePresentCountedAndRaise) {
  struct Table {
    const char* expression;  // a table of the registry or a global
    int count;
    const char* names;       // its entries that raise, with the name shown in the message
    const char* shown;
  };
  // A count covers the whole table, including entries that do not raise: Graphics_Type has the
  // five named here and __gc, which makes 6, and TightBinding has its five plus Copy and Chop,
  // which makes 7. A count of -1 skips the check for tables that hold much else. The shown prefix
  // brings its own separator, a space or a dot.
  const Table tables[] = {
      {"debug.getregistry().Graphics_Type", 6, "__add __len __tostring __index __newindex", "Graphics_Type "},
      {"Graphics", 10, "New Add Plot ToPS ToSVG PlotDOS PlotBands PlotBandsAndDOS PlotFermi SVGHTMLViewer",
       "Graphics."},
      {"debug.getregistry().BitMap_Type", 4, "__add __len __tostring", "BitMap_Type "},
      {"BitMap", 5, "New Overlay FromMatrix Save Pixel", "BitMap."},
      {"debug.getregistry().TightBinding_Type", 5, "__index __call", "TightBinding_Type "},
      {"TightBinding", 7, "New AddSpin Derivative CalculateG CalculateBands", "TightBinding."},
      {"debug.getregistry().DresdenFPLO_Type", 2, "__tostring", "DresdenFPLO_Type "},
      {"_G", -1,
       "PlotBands PlotBandsAndDOS PlotDOS PlotFermi CalculateDOS CalculateG CalculateRho CreateClusterHamiltonian "
       "FindAllAtomsInsideSphere NewTightBinding FileReadStuttgartCTRL FileReadStuttgartHAMR FileReadDresdenFPLO "
       "HybridizationFunctionFromFPLO ReadFPLO ReadFPLOBasisFunctions ReadPiraBasisFunctions "
       "TightBindingDefFromStuttgartCTRLHAMR TightBindingDefFromDresdenFPLO",
       ""},
      {"Tobrek", -1, "ReadFPLOBasis RB ReadFPLOEnergies", "Tobrek."},
      {"Dovan", -1, "AtomicToWannierMatrix", "Dovan."},
  };
  int globals = 0;
  for (const Table& t : tables) {
    SCOPED_TRACE(t.expression);
    if (t.count >= 0) {
      EXPECT_EQ(Run(std::string("local n = 0 for _ in pairs(") + t.expression + ") do n = n + 1 end assert(n == " +
                    std::to_string(t.count) + ", n)"),
                "");
    }
    std::string names = t.names;
    size_t start = 0;
    while (start < names.size()) {
      size_t end = names.find(' ', start);
      // For the last name there is no space to find; end becomes the string's length, start moves
      // one past it, and the loop stops.
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      start = end + 1;
      if (t.count < 0 && std::string(t.expression) == "_G") ++globals;
      // The entry is fetched by key and called directly, so metamethods are reached without an
      // operation that triggers them. A missing entry would give Lua's own message about calling
      // nil, and the exact comparison below would fail.
      const std::string error = Run(std::string("local f = ") + t.expression + "['" + name + "'] f()");
      EXPECT_EQ(error, "test:1: Error " + std::string(t.shown) + name + " is not implemented in this program\n") << name;
    }
  }
  // The list for _G is glued together from several literals; a space lost between two of them
  // would merge two names and lower this count.
  EXPECT_EQ(globals, 19);
  // The finalisers of the types no value can have do nothing; Copy and Chop of the library are the
  // generic ones.
  EXPECT_EQ(Run("debug.getregistry().Graphics_Type.__gc() debug.getregistry().BitMap_Type.__gc()\n"
                "debug.getregistry().DresdenFPLO_Type.__gc()\n"
                "assert(TightBinding.Copy == Copy and TightBinding.Chop == Chop)"),
            "");
}
