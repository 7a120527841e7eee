// TensorProduct of a function with a boson mode: no script function makes one (a refused NB
// assignment changes nothing), so the refusal is tested on a function built natively.
#include <gtest/gtest.h>

#include <string>

#include "../../host/script_fixture.h"
#include "../../manybody/wavefunction_test_util.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "script/values/script_values.h"

namespace {

using wftest::Det;

class HostileTensorBoson : public ScriptTest {};

TEST_F(HostileTensorBoson, FactorsWithBosonModesAreRefused) {
  WaveFunctionType plain = wftest::MakeWith(1, false, {{Det(1, {0}), 1.0, 0}}, 8);
  WaveFunctionType boson = wftest::MakeWith(1, false, {{Det(1, {0}), 1.0, 0}}, 8);
  ASSERT_EQ(WaveFunctionChangeNFandNB(&boson, 1, 1), 0);
  ASSERT_EQ(boson.NBoson, 1u);
  lua_push(L, plain);
  lua_setglobal(L, "p");
  lua_push(L, boson);
  lua_setglobal(L, "b");
  const char* text = "One of the Wavefunctions contains bosonic states, this is not yet implemented.";
  for (const char* code : {"TensorProduct(p, b)", "TensorProduct({p}, {p, b})", "TensorProduct(b, p)"})
    EXPECT_NE(Run(code).find(text), std::string::npos) << code;
  EXPECT_EQ(Run("assert(TensorProduct(p, p).NF == 2)"), "");
}

}  // namespace
