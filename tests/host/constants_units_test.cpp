// PhysicalConstants and EnergyUnits: exact texts, consistency relations and base-unit changes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/physical_constants.h"
#include "script_fixture.h"

namespace {

using ConstantsAndUnits = ScriptTest;

// Run returns error text, not values, so the result travels through the global text_result.
// lua_tostring gives null for nil, shown as (nil). The text is copied before the pop, since the
// pointer is only sure to hold while the string is on the stack.
std::string Text(ScriptTest& t, lua_State* L, const std::string& expression) {
  t.Run("text_result = tostring(" + expression + ")");
  lua_getglobal(L, "text_result");
  std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(nil)";
  lua_pop(L, 1);
  return s;
}

TEST(PhysicalConstantsTable, ConsistencyRelations) {
  const auto& c = korvan::kPhysicalConstants;
  // A name that is not in the table fails the test and yields 0.0, so the remaining relations are
  // still evaluated.
  auto value = [&](const std::string& name) {
    for (const auto& k : c)
      if (name == k.name) return k.value;
    ADD_FAILURE() << name;
    return 0.0;
  };
  const double pi = 3.141592653589793;
  // mu0 and epsilon0 must equal these expressions to the last bit. The other relations join
  // separately rounded table values, so they get a relative tolerance of 1e-8: about 4.8e6 for KJ
  // near 4.84e14.
  EXPECT_EQ(value("mu0"), 4 * pi * 1e-7);
  EXPECT_EQ(value("epsilon0"), 1 / (value("mu0") * value("c") * value("c")));
  EXPECT_NEAR(value("hbar"), value("h") / (2 * pi), 1e-8 * value("hbar"));
  EXPECT_NEAR(value("RK"), value("h") / (value("e") * value("e")), 1e-8 * value("RK"));
  EXPECT_NEAR(value("KJ"), 2 * value("e") / value("h"), 1e-8 * value("KJ"));
  EXPECT_NEAR(value("Phi0"), value("h") / (2 * value("e")), 1e-8 * value("Phi0"));
  EXPECT_NEAR(value("muB"), value("e") * value("hbar") / (2 * value("me")), 1e-8 * value("muB"));
  EXPECT_NEAR(value("R"), value("NA") * value("kB"), 1e-8 * value("R"));
  EXPECT_NEAR(value("alpha"),
              value("e") * value("e") / (4 * pi * value("epsilon0") * value("hbar") * value("c")),
              1e-8 * value("alpha"));
}

TEST_F(ConstantsAndUnits, PhysicalConstantsScriptTable) {
  // The count of 50 is taken before foo is added. The global e, Euler's number, stays separate
  // from PhysicalConstants.e.
  EXPECT_EQ(Run(R"lua(
    local n = 0
    for k, v in pairs(PhysicalConstants) do n = n + 1 end
    assert(n == 50)
    assert(PhysicalConstants.c.value == 299792458 and PhysicalConstants.c.units == "m s^-1")
    assert(PhysicalConstants.h.units == "J s" and PhysicalConstants.hbar.units == "J s")
    assert(PhysicalConstants.KJ.units == "Hz V^_1")
    assert(PhysicalConstants.e.value == 1.6021766208e-19 and e == math.exp(1))
    PhysicalConstants.foo = 1
    assert(PhysicalConstants.foo == 1)
  )lua"), "");
  // Numbers carry 15 decimals and a sign column that is blank for positive values, so c starts
  // with a space and ge with a minus. Empty units leave two blanks between the comment marks.
  EXPECT_EQ(Text(*this, L, "PhysicalConstants.c"),
            "-- speed of light in vacuum in meter per second\n 2.997924580000000E+08 --[[ m s^-1 ]]--");
  EXPECT_EQ(Text(*this, L, "PhysicalConstants.ge"),
            "-- Electron g factor\n-2.002319304361820E+00 --[[  ]]--");
  EXPECT_EQ(Text(*this, L, "PhysicalConstants.KJ"),
            "-- Josephson constant in Herz per Volt\n 4.835978525000000E+14 --[[ Hz V^_1 ]]--");
  Run("PhysicalConstants.c.value = 3e8");
  EXPECT_EQ(Text(*this, L, "PhysicalConstants.c"),
            "-- speed of light in vacuum in meter per second\n 3.000000000000000E+08 --[[ m s^-1 ]]--");
  // The listing does not follow changes made by scripts: c was just set to 3e8 but is listed with
  // its built-in value, and the added foo is absent.
  std::string all = Text(*this, L, "PhysicalConstants");
  EXPECT_EQ(all.rfind("PhysicalConstants:\n\n-- alpha particle mass in kilogram\nmalpha  =  6.644657230000000E-27  --[[ kg ]]--\n\n", 0), 0u);
  EXPECT_NE(all.find("c       =  2.997924580000000E+08"), std::string::npos);
  EXPECT_EQ(all.find("foo"), std::string::npos);
  EXPECT_EQ(Run("local x = PhysicalConstants.bar"),
            "test:1: PhysicalConstants does not have the element: bar");
}

TEST_F(ConstantsAndUnits, EnergyUnitsAndBaseChange) {
  // Setting a new base gives EnergyUnits other entries, so old still reads Ryd as 13.6057. In the
  // Ryd base 1 eV is 1 / 13.6057 = 0.0735. The last line returns to eV because the checks below
  // run in the same script state.
  EXPECT_EQ(Run(R"lua(
    assert(EnergyUnits.Ryd.value == 13.605693009454164 and EnergyUnits.Ryd.units == "eV")
    assert(EnergyUnits.eV.value == 1)
    assert(EnergyUnits.Kelvin.value == 8.617330337217215e-05)
    assert(EnergyUnits.Kelvin.description == "kB Boltzmann constant in units of electron Volt")
    -- Hartree is two Rydberg, a sum rule of the table
    assert(math.abs(EnergyUnits.Ha.value - 2 * EnergyUnits.Ryd.value) < 1e-14)
    EnergyUnits.eV.value = 5
    assert(EnergyUnits["electron Volt"].value == 1)
    local old = EnergyUnits
    EnergyUnits.Set = "Ryd"
    assert(EnergyUnits.eV.value == 0.07349864496465794 and EnergyUnits.eV.units == "Ryd")
    assert(old.Ryd.value == 13.605693009454164)
    EnergyUnits.Set = "Tesla"
    assert(EnergyUnits.T.value == 0.9999999999999999)
    EnergyUnits.Set = "eV"
  )lua"), "");
  EXPECT_EQ(Text(*this, L, "EnergyUnits.Kelvin"),
            "-- kB Boltzmann constant in units of electron Volt\n 8.617330337217215E-05 --[[ eV ]]--");
  std::string table = Text(*this, L, "EnergyUnits");
  int lines = 0;
  for (char ch : table) lines += ch == '\n';
  EXPECT_EQ(lines, 13);
  EXPECT_EQ(table.back(), '\n');
  EXPECT_NE(table.find("\neV    1.60217662080E-19 7.34986449647E-02 "), std::string::npos);
  // A row is the line break, the name padded to 6 characters, then cells of 17 characters in steps
  // of 18. Cell 4 therefore starts at row + 7 + 3 * 18.
  size_t row = table.find("\neV    ");
  ASSERT_NE(row, std::string::npos);
  // Fourth cell 1, fifth cell (Kelvin) 1.16045220604E+04.
  EXPECT_EQ(table.substr(row + 7 + 3 * 18, 17), "1.00000000000E+00");
  EXPECT_EQ(table.substr(row + 7 + 4 * 18, 17), "1.16045220604E+04");

  EXPECT_NE(Run("EnergyUnits.Set = 'ryd'").find(
                "EnergyUnits tried to set standard unit: ryd, but this unit does not excist"),
            std::string::npos);
  // The refused name, wrong only in its case, must leave the base at eV.
  EXPECT_EQ(Run("assert(EnergyUnits.Ryd.units == 'eV')"), "");
  EXPECT_EQ(Run("EnergyUnits.foo = 1"),
            "test:1: You can change the standard Units in EnergyUnits by EnergyUnits.Set, no other "
            "options are available: foo");
  // Set can only be written: reading it raises the same error as an unknown name.
  EXPECT_EQ(Run("local x = EnergyUnits.Set"), "test:1: EnergyUnits does not have the element: Set");
}

}  // namespace
