// The list converter that hands computed wave functions to scripts: empty functions are released
// and left out, the others become values at consecutive indices that own their storage.
#include <gtest/gtest.h>

#include <vector>

#include "../../host/script_fixture.h"
#include "../../manybody/wavefunction_test_util.h"
#include "script/wavefunctions/determinant_strings_script.h"

namespace {

using wftest::Det;

TEST_F(ScriptTest, PushTableWithoutEmptyFunctions) {
  std::vector<WaveFunctionType> psi = {
      wftest::MakeWith(3, false, {{Det(3, {0}), 0.5, 0}}), wftest::Make(3, false),
      wftest::MakeWith(3, true, {{Det(3, {1}), 0.0, 2.0}, {Det(3, {2}), 1.0, 0}}), wftest::Make(3, true)};
  LuaPushTable_WaveFunctionType_RemoveEmpty(L, psi.data(), unsigned(psi.size()));
  // The empty ones are released here; the others now belong to the script values.
  EXPECT_FALSE(psi[1].KeyList);
  EXPECT_FALSE(psi[3].KeyList);
  psi.clear();
  lua_setglobal(L, "list");
  EXPECT_EQ(Run(R"lua(
    assert(#list == 2 and list[3] == nil)
    assert(list[1].N == 1 and not list[1].Complex and list[1].PrefactorDet(1) == 0.5)
    assert(list[2].N == 2 and list[2].Complex)
    assert(math.abs(Braket(list[2], list[2]) - 5) < 1e-15)
  )lua"),
            "");
  lua_pushnil(L);
  lua_setglobal(L, "list");
  lua_gc(L, LUA_GCCOLLECT, 0);
}

}  // namespace
