// CreateSpectra on small models with closed forms: a hopping pair of modes (poles at +-1), the
// dense and the Lanczos paths against each other, sum rules of the spectra and argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../manybody/wavefunction_test_util.h"
#include "host/interpreter.h"
#include "script/values/script_values.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own interpreter and
// the same script globals, and nothing a chunk assigns reaches another test. SetUp fills the
// globals, and the tests then drive CreateSpectra through Must, which expects success, or ErrorOf,
// which returns the message. Run is called directly where both the error and the printed text
// matter.
class CreateSpectraTest : public testing::Test {
 protected:
  void SetUp() override {
    L = korvan::OpenInterpreter();
    // A fatal failure in SetUp keeps the test body from running, so no chunk is ever loaded into a
    // null state.
    ASSERT_NE(L, nullptr);
    // psi = |10>: mode 0 occupied; a second state |01> and their sum for the multi-state cases.
    PushState({{wftest::Det(2, {0}), 1.0, 0.0}}, "psi");
    PushState({{wftest::Det(2, {1}), 1.0, 0.0}}, "psi01");
    // T psi2 = 2 |01>, so every weight is 4 times that of psi. A result that forgets or wrongly
    // applies the norm shows up at once.
    PushState({{wftest::Det(2, {0}), 2.0, 0.0}}, "psi2");  // not normalised: |psi2|^2 = 4
    // A state without terms: any operator on it gives a start vector of norm zero.
    PushState({}, "empty");
    // In near, only nil falls back to 1e-12. Zero is true in Lua, so a tolerance of 0 demands
    // exact equality. Error level 2 puts the caller's line in the message instead of the line in
    // near. In moments the two end points count half and the minus sign turns the negative Im into
    // a positive weight.
    Must(R"(
      H = NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}})
      T = NewOperator(2, 0, {{1, -0, 1}})
      N0 = NewOperator(2, 0, {{0, -0, 1}})
      function near(a, b, tol, what)
        if math.abs(a - b) > (tol or 1e-12) then error(string.format("%s: %.17g ~= %.17g", what or "", a, b), 2) end
      end
      -- The integral of -Im/pi over the grid and the first moment, by the trapezoid sum.
      function moments(S, i)
        local t = Spectra.ToTable(S)[i]
        local m0, m1 = 0, 0
        for k = 1, #t do
          local E, v = t[k][1], t[k][2]
          local w = (k == 1 or k == #t) and 0.5 or 1
          m0 = m0 - w * v.Im / math.pi
          m1 = m1 - w * E * v.Im / math.pi
        end
        local dE = S.dE[i]
        return m0 * dE, m1 * dE
      end
    )");
  }
  void TearDown() override { lua_close(L); }

  // The states live in a space of 2 modes, the same size as the operators made in SetUp.
  // lua_setglobal pops the value that lua_push left, so the stack is balanced again on return.
  void PushState(const std::vector<wftest::Term>& terms, const char* name) {
    WaveFunctionType psi = wftest::MakeWith(2, false, terms);
    lua_push(L, psi);
    lua_setglobal(L, name);
  }
  // Runs the chunk; empty text on success, else the error message.
  std::string Run(const std::string& chunk) {
    // Locals of a chunk end with it while globals stay, so successive calls within a test share
    // only globals. The saved height lets the stack be restored whether loading, running or
    // nothing failed.
    const int top = lua_gettop(L);
    std::string result;
    // A chunk that does not load is not called, because of the short circuit. Either failure
    // leaves its error value on top of the stack, and a value that is not text gives "?", so a
    // failure never looks like the empty string of success.
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    // The message has been copied into result by now. The pointer from lua_tostring is only good
    // while the value is on the stack, so this must come after the copy.
    lua_settop(L, top);
    return result;
  }
  // The captured output is shown only if the chunk fails. A failing assert in the script ends that
  // chunk, so its later checks do not run, but the C++ test goes on.
  void Must(const std::string& chunk) {
    CaptureStdout();
    const std::string error = Run(chunk);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(error, "") << out;
  }
  // The output is fetched only to end the capture. GoogleTest allows one stdout capture at a time,
  // so each must be closed before the next call opens another.
  std::string ErrorOf(const std::string& chunk) {
    CaptureStdout();
    const std::string error = Run(chunk);
    GetCapturedStdout();
    return error;
  }

  lua_State* L = nullptr;
};

TEST_F(CreateSpectraTest, HoppingPairDensePolesAndGridDefaults) {
  // H has the eigenvectors (|10> +- |01>)/sqrt 2, hence the weight 1/2 on each pole. The energies
  // in p[1] start at index 2, which is why two poles make a list of length 3. The default grid
  // reaches 0.25 past the poles, so dE = 2.5 / 1000 = 0.0025 and Gamma = 10 * 2.5 / 1000 = 0.025.
  Must(R"(
    local S, P = CreateSpectra(H, T, psi)
    assert(S.N == 1 and #P == 1)
    assert(S.Name == "")
    local names = select(2, getmetatable(S).__index(S, "Name"))
    assert(names[1] == "Spectrum 0")
    -- E0 = <psi|H|psi> = 0; T psi = |01>, which H mixes with |10>: poles at -1 and +1, weight 1/2.
    local p = P[1]
    assert(p.type == "ListOfPoles" and #p[1] == 3 and #p[2] == 2, "pole list form")
    near(p[1][2], -1, 1e-12, "pole 1"); near(p[1][3], 1, 1e-12, "pole 2")
    near(p[2][1], 0.5, 1e-12, "weight 1"); near(p[2][2], 0.5, 1e-12, "weight 2")
    near(S.Emin[1], -1.25, 1e-15, "Emin"); near(S.Emax[1], 1.25, 1e-15, "Emax")
    near(S.dE[1], 0.0025, 1e-15, "dE"); near(S.Gamma[1], 0.025, 1e-15, "Gamma")
    assert(S.NE[1] == 1000)
    near(S.EminPole[1], -1, 1e-12, "EminPole"); near(S.EmaxPole[1], 1, 1e-12, "EmaxPole")
    near(S.Integral[1], 1, 1e-12, "Integral = <psi|T^+T|psi>")
  )");
}

TEST_F(CreateSpectraTest, DenseAndLanczosAgree) {
  // DenseBorder 0 selects the Lanczos path, as the "Tri" form of the second result shows. H takes
  // |01> to |10> and back, so nothing new is left after two vectors, although NTri allows 8. The
  // curves get the wider tolerance 1e-9 because a rounding shift of a pole is strongly amplified
  // near its peak.
  Must(R"(
    local D = CreateSpectra(H, T, psi)
    local S, C = CreateSpectra(H, T, psi, {{"DenseBorder", 0}, {"NTri", 8}})
    local c = C[1]
    assert(c.type == "Tri", "chain form")
    -- The Krylov space of |01> has two vectors: the chain stops there (no spurious levels).
    assert(#c[1] == 3 and #c[2] == 2, "chain length " .. #c[1])
    near(c[2][1], 1, 1e-12, "b0 = norm of T psi")
    near(S.EminPole[1], -1, 1e-12); near(S.EmaxPole[1], 1, 1e-12)
    near(S.Emin[1], -1.25, 1e-12); near(S.Emax[1], 1.25, 1e-12); near(S.Gamma[1], 0.025, 1e-12)
    local a, b = Spectra.ToTable(D)[1], Spectra.ToTable(S)[1]
    for k = 1, #a do
      near(a[k][2].Re, b[k][2].Re, 1e-9, "Re at " .. k)
      near(a[k][2].Im, b[k][2].Im, 1e-9, "Im at " .. k)
    end
  )");
}

// The step is 400 / 40000 = 0.01, a tenth of Gamma, so the sum resolves the peaks. The lost tails
// are a fraction of order Gamma / 200 = 5e-4 of the weight 4, about 2e-3, inside the 4e-3 allowed.
// The first moment can be held to 1e-6 since equal poles at +-1 on a symmetric grid cancel. In the
// shifted case the poles lie at (-3 +- sqrt 13) / 2, about 0.303 and -3.303, with most of the
// weight on the lower one.
TEST_F(CreateSpectraTest, SumRulesOfZerothAndFirstMoment) {
  // With the Lorentzian tails cut by the window the trapezoid sums approach the sum rules only
  // slowly; a wide window and a narrow width make the test sharp.
  Must(R"(
    for _, opts in ipairs({{}, {{"DenseBorder", 0}, {"NTri", 8}}}) do
      opts[#opts + 1] = {"Emin", -200}; opts[#opts + 1] = {"Emax", 200}
      opts[#opts + 1] = {"NE", 40000}; opts[#opts + 1] = {"Gamma", 0.1}
      local S = CreateSpectra(H, T, psi2, opts)
      -- <psi2|T^+T|psi2> = 4, and <T^+ H T> - E0 <T^+T> = 0 for this symmetric pair.
      local m0, m1 = moments(S, 1)
      near(m0, 4, 4e-3, "zeroth moment")
      near(m1, 0, 1e-6, "first moment")
      near(S.Integral[1], 4, 1e-12, "Integral")
    end
    -- A shifted pair: H + 3 n0 moves the energies; E0 = <psi|H|psi>/<psi|psi> = 3 for psi2.
    local H3 = H + 3 * N0
    local S = CreateSpectra(H3, T, psi2, {{"Emin", -300}, {"Emax", 300}, {"NE", 60000}, {"Gamma", 0.1}})
    local m0, m1 = moments(S, 1)
    -- First moment: <psi|T^+ H T|psi> - E0 <psi|T^+T|psi> = 0 - 3*4.
    near(m0, 4, 4e-3, "zeroth moment shifted")
    near(m1 / m0, -3, 3e-3, "mean excitation energy")
  )");
}

TEST_F(CreateSpectraTest, OrderOfPairsAndEmptyStartVector) {
  // The wave function runs fastest: with three states (N0, psi) is spectrum 4, with two it is
  // spectrum 3. T and N0 both need mode 0 occupied, so they give zero on |01> just as on the empty
  // state. On the Lanczos path such a start vector cannot be normalised, and the exact comparison
  // with 0 makes sure no NaN comes out. The local L in the script is a spectrum, not the
  // interpreter.
  Must(R"(
    local S, P = CreateSpectra(H, {T, N0}, {psi, psi01, empty})
    assert(S.N == 6 and #P == 6)
    local I = S.Integral
    -- (T,psi) (T,psi01) (T,empty) (N0,psi) (N0,psi01) (N0,empty)
    local expect = {1, 0, 0, 1, 0, 0}
    for k = 1, 6 do near(I[k], expect[k], 1e-12, "Integral " .. k) end
    local L, C = CreateSpectra(H, {T, N0}, {psi, psi01}, {{"DenseBorder", 0}, {"NTri", 8}})
    for k, v in ipairs(Spectra.ToTable(L)[2]) do
      assert(v[2].Re == 0 and v[2].Im == 0, "empty start vector gives the zero spectrum")
    end
    near(L.Integral[3], 1, 1e-12)
  )");
}

TEST_F(CreateSpectraTest, KrylovBasisAndEigenstates) {
  // For a normalised vector, V * (H * V) is its energy, which ties the order of the vectors to the
  // order of the poles. One pair returns a flat list of vectors, while several pairs return one
  // list for each, as K2 shows. T psi already has norm 1, so its overlap with the first Krylov
  // vector is 1.
  Must(R"(
    -- Dense: the eigenstates of H on the space of T psi, in pole order, orthonormal.
    local S, P, V = CreateSpectra(H, T, psi, {{"KrylovBasis", true}})
    assert(#V == 2, "two eigenstates")
    near(V[1] * (H * V[1]), -1, 1e-12, "first eigenstate"); near(V[2] * (H * V[2]), 1, 1e-12, "second")
    near(V[1] * V[1], 1, 1e-12); near(V[1] * V[2], 0, 1e-12)
    -- Lanczos: the Krylov vectors of the chain, T psi normalised first; empty slots left out.
    local L, C, K = CreateSpectra(H, T, psi, {{"KrylovBasis", true}, {"DenseBorder", 0}, {"NTri", 8}})
    assert(#K == 2, "Krylov vectors " .. #K)
    local Tpsi = T * psi
    near(K[1] * Tpsi, 1, 1e-12, "first Krylov vector"); near(K[1] * K[2], 0, 1e-12); near(K[2] * K[2], 1, 1e-12)
    local _, _, K2 = CreateSpectra(H, {T, T}, psi, {{"KrylovBasis", true}, {"DenseBorder", 0}, {"NTri", 4}})
    assert(#K2 == 2 and #K2[1] == 2 and #K2[2] == 2, "one table per pair")
  )");
}

TEST_F(CreateSpectraTest, RestrictionsAndAlmostHermitian) {
  // The string "10" selects mode 0, and the two zeros are its least and greatest occupation. psi
  // itself has mode 0 filled, so the limit bears on the space reached from T psi and not on psi.
  // With |10> excluded, H on |01> alone is 0. A lone pole at 0 gives no scale for the margin, and
  // the window becomes exactly -1 to 1.
  Must(R"(
    -- Mode 0 may not be occupied: T psi = |01> cannot hop back, a single pole at E = 0.
    local S, P = CreateSpectra(H, T, psi, {{"Restrictions", {2, 0, {"10", 0, 0}}}})
    assert(#P[1][1] == 2, "one pole")
    near(P[1][1][2], 0, 1e-12, "pole at 0"); near(P[1][2][1], 1, 1e-12, "weight 1")
    local R = CreateSpectra(H, T, psi, {{"Restrictions", {2, 0, {"10", 0, 0}}}, {"DenseBorder", 0}, {"NTri", 4}})
    near(R.EminPole[1], 0, 1e-12); near(R.EmaxPole[1], 0, 1e-12)
    near(R.Emin[1], -1, 0, "Emin for poles at 0"); near(R.Emax[1], 1, 0, "Emax for poles at 0")
  )");
  // The output is captured by hand because both the error and the printed text are checked. Adding
  // 1e-9 T makes the two hopping elements 1 and 1 + 1e-9, close enough to be accepted with a
  // notice, whereas T alone is refused in ArgumentErrors.
  CaptureStdout();
  // The notice belongs to verbosity bit 0x10, off by default.
  const std::string error = Run("Verbosity(0x1F); CreateSpectra(H + 1e-9 * T, T, psi); Verbosity(0xF)");
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("CreateSpectra called with an operator that is not fully Hermitian"), std::string::npos);
}

TEST_F(CreateSpectraTest, ArgumentErrors) {
  EXPECT_NE(ErrorOf("CreateSpectra(H, {}, psi)").find("Errof CreateSpectra called with a table of transition "
                                                      "operators of length 0"),
            std::string::npos);
  EXPECT_NE(ErrorOf("CreateSpectra(H, T, {})").find("Errof CreateSpectra called with a table of wave functions of "
                                                    "length 0"),
            std::string::npos);
  // Without a third argument the state is nil, and the type check of the argument reports it.
  EXPECT_NE(ErrorOf("CreateSpectra(H, T)").find("Wavefunction_Type expected"), std::string::npos);
  // T moves the particle one way only and has no conjugate partner.
  EXPECT_NE(ErrorOf("CreateSpectra(T, T, psi)").find("CreateSpectra called with an operator that is not Hermitian"),
            std::string::npos);
  EXPECT_EQ(ErrorOf("CreateSpectra(H, T, psi, {{\"Tensor\", true}})"), "");  // the block form of one pair
  // An unknown name is an error and is not skipped, so a misspelt option cannot go unnoticed.
  EXPECT_NE(ErrorOf("CreateSpectra(H, T, psi, {{\"Foo\", 1}})").find("Unrecognized option"), std::string::npos);
  EXPECT_NE(ErrorOf("CreateSpectra(H, T, psi, {{\"NE\", 0}})").find("NE = 0"),
            std::string::npos);
  // A fourth argument that is not an options list is read as the self-energy, hence the wording of
  // this message.
  EXPECT_NE(ErrorOf("CreateSpectra(H, T, psi, 5)").find("Error reading self energy"), std::string::npos);
}

TEST_F(CreateSpectraTest, GridOptionsOutsideTheirRangeAreRefusedBeforeAnythingRuns) {
  // T is not Hermitian: a refused option must be reported before the Hermiticity test, that is
  // before anything is computed.
  struct Case {
    // Lua source of the options table, pasted into the call as it stands.
    const char* options;
    // A fragment that must occur in the error; the shorter ones pin only the name and the printed
    // value.
    const char* message;
  };
  // 2^31 is one more than the largest int, and 2^32 + 5 would become a plausible 5 if cut to 32
  // bits, so the range has to be tested on the number as given. The lower-case 'ne' shows that
  // case does not matter in names, and the repeated NE that a valid entry does not hide a bad one
  // after it.
  const Case cases[] = {
      {"{{'NE', -5}}", "NE = -5, the number of energy steps should be an integer from 1 to 2147483647"},
      {"{{'NE', -1}}", "NE = -1,"},
      {"{{'NE', 2^31}}", "NE = 2147483648,"},
      {"{{'NE', 2^32 + 5}}", "NE = 4294967301,"},
      {"{{'ne', 10.5}}", "NE = 10.5,"},
      {"{{'NE', 0}}", "NE = 0,"},
      {"{{'NE', 0/0}}", "NE = nan,"},
      {"{{'NE', 10}, {'NE', -3}}", "NE = -3,"},
      {"{{'Gamma', -0.1}}", "Gamma = -0.1,"},
      {"{{'Emin', 2}, {'Emax', 1}}", "Emin = 2 and Emax = 1, Emin should be below Emax"},
      {"{{'Emin', 1}, {'Emax', 1}}", "Emin should be below Emax"},
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(std::string("CreateSpectra(T, T, psi, ") + c.options + ")");
    EXPECT_NE(error.find("Error CreateSpectra called with"), std::string::npos) << c.options << ": " << error;
    // This search is what proves the order of the checks, since the Hermiticity error also
    // contains "CreateSpectra called with".
    EXPECT_NE(error.find(c.message), std::string::npos) << c.options << ": " << error;
  }
  // NaN and infinities are refused by the options reader, naming the option.
  const Case nonFinite[] = {
      {"{{'Gamma', 0/0}}", "Error in CreateSpectra: option Gamma should be a finite number, got nan"},
      {"{{'Gamma', math.huge}}", "Error in CreateSpectra: option Gamma should be a finite number, got inf"},
      {"{{'Emin', 0/0}}", "Error in CreateSpectra: option Emin should be a finite number, got nan"},
      {"{{'Emax', 0/0}}", "Error in CreateSpectra: option Emax should be a finite number, got nan"},
      {"{{'Emin', -math.huge}}", "Error in CreateSpectra: option Emin should be a finite number, got -inf"},
      {"{{'E0', 0/0}}", "Error in CreateSpectra: option E0 should be a finite number, got nan"},
  };
  // These messages begin with "Error in CreateSpectra:", unlike those of the range checks, so they
  // need a loop of their own.
  for (const Case& c : nonFinite) {
    const std::string error = ErrorOf(std::string("CreateSpectra(T, T, psi, ") + c.options + ")");
    EXPECT_NE(error.find(c.message), std::string::npos) << c.options << ": " << error;
  }
  // The same with a self-energy before the options.
  EXPECT_NE(ErrorOf("CreateSpectra(T, T, psi, Spectra.FromTable({{{0, 0}, {1, 0}}}), {{'NE', -5}})").find("NE = -5"),
            std::string::npos);
  // One end given, the other taken from the poles at -1 and 1 (Emax 1.25): the grid would run
  // backwards and the default width come out negative, turning the spectrum upside down.
  for (const char* method : {"", ", {'DenseBorder', 0}, {'NTri', 8}"}) {
    // H is used here and not T, because the end 1.25 is known only after the poles have been
    // computed. The default width would be 10 * (1.25 - 5) / 1000 = -0.0375. S is a global on
    // purpose: a later chunk checks that it is still nil after the refused calls.
    const std::string error = ErrorOf(std::string("S = CreateSpectra(H, T, psi, {{'Emin', 5}") + method + "})");
    EXPECT_NE(error.find("Error CreateSpectra the energy grid from Emin = 5 to Emax = 1.25 is empty or reversed"),
              std::string::npos)
        << error;
  }
  // A finite grid whose default width 10 (Emax - Emin) / NE overflows: the spectrum was NaN at every
  // point. A given width on the same grid, and a grid a little narrower, still work.
  const std::string wide = ErrorOf("S = CreateSpectra(H, T, psi, {{'Emin', -1}, {'Emax', 1e308}, {'NE', 4}})");
  // 10 * 1e308 / 4 = 2.5e308 exceeds the largest double, about 1.8e308, although both ends of the
  // grid are finite.
  EXPECT_NE(wide.find("Error CreateSpectra the energy grid from Emin = -1 to Emax = 1e+308 in 4 steps gives the "
                      "default width Gamma = 10 (Emax - Emin) / NE beyond the largest number"),
            std::string::npos)
      << wide;
  // With Emax = 1e300 the default width is 2.5e300 and still finite. NaN is the only value that
  // differs from itself, so x == x detects it. The extra parentheses around CreateSpectra keep
  // only its first result.
  Must(R"(
    for _, opts in ipairs({{{"Emin", -1}, {"Emax", 1e308}, {"NE", 4}, {"Gamma", 0.5}},
                           {{"Emin", -1}, {"Emax", 1e300}, {"NE", 4}}}) do
      local t = Spectra.ToTable((CreateSpectra(H, T, psi, opts)))[1]
      for k = 1, #t do
        assert(t[k][2].Im == t[k][2].Im and t[k][2].Re == t[k][2].Re, "NaN at " .. k)
        assert(t[k][2].Im <= 0, "Im at " .. k)
      end
    end
  )");
  // The smallest and other valid grids still work; Im is never positive.
  Must(R"(
    assert(S == nil, "a refused call returns nothing")
    for _, opts in ipairs({{{"NE", 1}}, {{"NE", 7}, {"Gamma", 0.5}, {"Emin", -3}}, {{"NE", "12"}, {"Emax", 2}}}) do
      local S = CreateSpectra(H, T, psi, opts)
      local t = Spectra.ToTable(S)[1]
      assert(#t == S.NE[1] + 1, "points")
      for k = 1, #t do assert(t[k][2].Im <= 0, "Im at " .. k) end
    end
  )");
}

// A script function that runs while the arguments are read may drop the script's last reference
// to an argument or replace it; the call must go on with the values it was given.
TEST_F(CreateSpectraTest, ScriptCodeInTheSelfEnergyCannotReleaseTheArguments) {
  // T + 0 * N0 and psi * 1 make new objects that only the tables Ts and ps refer to, so clearing
  // the slots drops the script's last reference while the call is reading sigma. An object with a
  // finalizer needs a second collection before its memory is released, and the junk operators then
  // try to reuse that memory. A stale pointer would show as a difference from R, computed
  // beforehand.
  Must(R"(
    local opts = {{"NE", 100}, {"Gamma", 0.1}}
    local R = Spectra.ToTable((CreateSpectra(H, T, psi, opts)))[1]
    for _, method in ipairs({{}, {{"DenseBorder", 0}, {"NTri", 8}}}) do
      local Ts, ps = {T + 0 * N0}, {psi * 1}
      local o = {{"NE", 100}, {"Gamma", 0.1}}
      for _, m in ipairs(method) do o[#o + 1] = m end
      -- A self-energy table whose every field read drops the arguments and collects them.
      local sigma = setmetatable({}, {__index = function(_, key)
        Ts[1], ps[1] = nil, nil
        collectgarbage(); collectgarbage()
        for i = 1, 100 do local junk = NewOperator(2, 0, {{0, -1, i}, {1, -0, i}}) * psi01 end
        return nil
      end})
      local S = CreateSpectra(H, Ts, ps, sigma, o)
      local t = Spectra.ToTable(S)[1]
      assert(#t == #R, "points")
      for k = 1, #t do
        near(t[k][2].Re, R[k][2].Re, 1e-9, "Re at " .. k)
        near(t[k][2].Im, R[k][2].Im, 1e-9, "Im at " .. k)
      end
      near(S.Integral[1], 1, 1e-12, "Integral")
    end
  )");
}

TEST_F(CreateSpectraTest, SelfEnergyArgumentWarns) {
  CaptureStdout();
  // With the self-energy as argument 4 the options move to argument 5, and NE = 10 shows that they
  // are still read.
  const std::string error = Run(R"(
    local Sig = Spectra.FromTable({{{0, 0}, {1, 0}}})
    local S = CreateSpectra(H, T, psi, Sig, {{"NE", 10}})
    assert(S.NE[1] == 10)
  )");
  const std::string out = GetCapturedStdout();
  // The warning does not stop the call.
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("warning: "), std::string::npos) << out;
  EXPECT_NE(out.find("self-energy argument has no effect"), std::string::npos) << out;
  // Sigma in the only options list: there is no self-energy, and the call says what it expected.
  for (const char* options : {"{{'Sigma', true}}", "{{'NE', 10}, {'sigma', true}}"}) {
    const std::string refused = ErrorOf(std::string("CreateSpectra(H, T, psi, ") + options + ")");
    EXPECT_NE(refused.find("Error CreateSpectra: the option Sigma is true but argument 4 is the options list, not a "
                           "self-energy; give the self-energy as argument 4 and the options as argument 5"),
              std::string::npos)
        << options << ": " << refused;
  }
  // Sigma set to false asks for nothing, so it is accepted without a self-energy.
  EXPECT_EQ(ErrorOf("CreateSpectra(H, T, psi, {{'Sigma', false}, {'NE', 10}})"), "");
  // The table holds two spectra, while the self-energy must be a single one.
  EXPECT_NE(ErrorOf("CreateSpectra(H, T, psi, Spectra.FromTable({{{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}}))")
                .find("A spectrum object with more than one spectrum is given"),
            std::string::npos);
}

}  // namespace
