// The registry of NewOperator forms: every built form is reachable under each of its names, and
// only under those (names are compared exactly).
#include <gtest/gtest.h>

#include <string>

#include "builders/new_operator.h"

TEST(NewOperatorRegistry, NamesOfTheBuiltForms) {
  // Each row holds the names of one form, padded with nullptr to three columns.
  const char* groups[][3] = {
      {"Coulomb", "U", nullptr}, {"Sx", nullptr, nullptr}, {"Sy", nullptr, nullptr},   {"Sz", nullptr, nullptr},
      {"Splus", nullptr, nullptr}, {"Smin", nullptr, nullptr}, {"Ssqr", "S^2", "S2"},  {"Lx", nullptr, nullptr},
      {"Ly", nullptr, nullptr},  {"Lz", nullptr, nullptr}, {"Lplus", nullptr, nullptr}, {"Lmin", nullptr, nullptr},
      {"Lsqr", "L^2", "L2"},     {"Jx", nullptr, nullptr}, {"Jy", nullptr, nullptr},   {"Jz", nullptr, nullptr},
      {"Jplus", nullptr, nullptr}, {"Jmin", nullptr, nullptr}, {"Jsqr", "J^2", "J2"},  {"Tx", nullptr, nullptr},
      {"Ty", nullptr, nullptr},  {"Tz", nullptr, nullptr}, {"Tplus", nullptr, nullptr}, {"Tmin", nullptr, nullptr},
      {"Tsqr", nullptr, nullptr}, {"Qx", "Qxx", nullptr}, {"Qy", "Qyy", nullptr},      {"Qz", "Qzz", nullptr},
      {"Qxy", "Qyx", nullptr},   {"Qxz", "Qzx", nullptr}, {"Qyz", "Qzy", nullptr},     {"ldots", nullptr, nullptr},
      {"CF", nullptr, nullptr},  {"Create", "Cr", nullptr}, {"Annihilate", "An", nullptr}, {"Number", "CrAn", "n"},
      {"Identity", "I", "1"},
      {"HarmonicOscillatorOnGrid", "HOGrid", nullptr}, {"HarmonicOscillatorOnStandingWaves", "HOSW", nullptr},
  };
  // A form is compared only with the one from the row above, which catches neighbouring rows that
  // resolve to the same builder.
  korvan::OperatorForm previous = nullptr;
  for (const auto& group : groups) {
    const korvan::OperatorForm form = korvan::FindOperatorForm(group[0]);
    // Stops the test here, since a null form would make the alias checks below pass for names that
    // are not registered.
    ASSERT_NE(form, nullptr) << group[0];
    EXPECT_NE(form, previous) << group[0];
    for (const char* name : group)
      if (name != nullptr) {
        EXPECT_EQ(korvan::FindOperatorForm(name), form) << name;
      }
    previous = form;
  }
  // Near misses: wrong case, a trailing blank, the empty name, and T^2 and T2, which have no alias
  // although S^2, L^2 and J^2 do.
  for (const char* name : {"sx", "SX", "Sx ", "T^2", "T2", "", "coulomb", "identity", "hogrid", "HOsw"})
    EXPECT_EQ(korvan::FindOperatorForm(name), nullptr) << name;
}

TEST(NewOperatorRegistry, FirstRegistrationOfANameWins) {
  // The two lambdas capture nothing, so the unary plus below can turn them into plain function
  // pointers. They ignore the Lua state, which is why nullptr will do in the calls.
  auto a = [](lua_State*) { return 1; };
  auto b = [](lua_State*) { return 2; };
  korvan::RegisterOperatorForm({"RegistryTestForm"}, +a);
  // The rule works name by name: the taken name keeps a, while the new alias in the same call
  // still gets b.
  korvan::RegisterOperatorForm({"RegistryTestForm", "RegistryTestAlias"}, +b);
  EXPECT_EQ(korvan::FindOperatorForm("RegistryTestForm")(nullptr), 1);
  EXPECT_EQ(korvan::FindOperatorForm("RegistryTestAlias")(nullptr), 2);
}
