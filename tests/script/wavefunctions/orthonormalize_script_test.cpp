// Orthonormalize reached with values that scripts cannot build on their own here: a Matrix_Type
// userdata (refused: the function reads tables only) and wave functions on bases of their own.
#include <gtest/gtest.h>

#include <string>

#include "../../host/script_fixture.h"
#include "../../manybody/wavefunction_test_util.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"

namespace {

class OrthonormalizeScript : public ScriptTest {};

TEST_F(OrthonormalizeScript, MatrixUserdataIsRefusedAsNoTable) {
  CompactMatrixType M;
  M.Ni = 2;
  M.Nj = 2;
  ASSERT_EQ(InitCompactMatrix(&M), 0);
  M.Re(0, 0) = 1.0;
  M.Re(1, 1) = 1.0;
  LuaPushMatrixValue(L, std::move(M));
  lua_setglobal(L, "m");
  const std::string error = Run("Orthonormalize(m)");
  EXPECT_NE(error.find("table expected, got userdata"), std::string::npos) << error;
  // A userdata as first entry makes the argument a list of wave functions.
  EXPECT_NE(Run("Orthonormalize({m})").find("Wavefunction_Type expected"), std::string::npos);
}

TEST_F(OrthonormalizeScript, ResultsAreNewValuesAndInputsStay) {
  using wftest::Det;
  // a = |10> + |01>, b = |10> (real, each on its own basis); c = i |11> (complex).
  lua_push(L, wftest::MakeWith(2, false, {{Det(2, {0}), 1.0, 0.0}, {Det(2, {1}), 1.0, 0.0}}));
  lua_setglobal(L, "a");
  lua_push(L, wftest::MakeWith(2, false, {{Det(2, {0}), 1.0, 0.0}}));
  lua_setglobal(L, "b");
  lua_push(L, wftest::MakeWith(2, true, {{Det(2, {0, 1}), 0.0, 1.0}}));
  lua_setglobal(L, "c");
  EXPECT_EQ(Run(R"lua(
    for _, method in ipairs({"Lowdin", "GramSchmidt"}) do
      local r = Orthonormalize({a, b, c}, {{"Method", method}})
      assert(#r == 3)
      for i = 1, 3 do
        assert(not rawequal(r[i], a) and not rawequal(r[i], b) and not rawequal(r[i], c))
        for j = 1, 3 do
          local s = r[i] * r[j]
          local re = type(s) == "number" and s or Complex.Re(s)
          local im = type(s) == "number" and 0 or Complex.Im(s)
          assert(math.abs(re - (i == j and 1 or 0)) < 1e-14 and math.abs(im) < 1e-14, method)
        end
      end
      assert(a.N == 2 and b.N == 1 and a.Complex == false and b.Complex == false and a * a == 2 and a * b == 1)
    end
    -- Gram-Schmidt: the first result is a normalised, the second the part of b orthogonal to it.
    local r = Orthonormalize({a, b}, {{"Method", "GramSchmidt"}})
    assert(math.abs(r[1] * a - math.sqrt(2)) < 1e-15 and math.abs(r[2] * b - math.sqrt(0.5)) < 1e-15)
  )lua"),
            "");
}

}  // namespace
