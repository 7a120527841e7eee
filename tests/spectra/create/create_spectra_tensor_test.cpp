// CreateSpectra with the option Tensor: the block Green's function of all start vectors against
// closed forms and the scalar spectra, in the dense, Lanczos, restricted and Krylov paths; the
// grid, the shift warning, the result tables, a sum rule, and the restricted block chain on a
// fixed basis.
#include <gtest/gtest.h>

#include <string>

#include "../../solvers/block_lanczos/block_lanczos_fixtures.h"
#include "host/interpreter.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "spectra/create/create_spectra_tensor.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class TensorSpectraTest : public testing::Test {
 protected:
  void SetUp() override {
    L = korvan::OpenInterpreter();
    ASSERT_NE(L, nullptr);
    Must(R"(
      function near(a, b, tol, what)
        if not (math.abs(a - b) <= tol) then error(string.format("%s: %.17g ~= %.17g", what or "", a, b), 2) end
      end
      -- Point k of spectrum i as a complex number.
      function point(S, i, k) return Spectra.ToTable(S)[i][k] end
      -- Two modes: H = n0 + 2 n1 + 0.5 (c0^dag c1 + c1^dag c0); start vectors c0^dag|00>, c1^dag|00>.
      H2 = NewOperator(2, 0, {{0, -0, 1}, {1, -1, 2}, {0, -1, 0.5}, {1, -0, 0.5}})
      C0 = NewOperator(2, 0, {{0, 1}})
      C1 = NewOperator(2, 0, {{1, 1}})
      vac2 = NewWavefunction(2, 0, {{"00", 1}})
      -- G(z) = (z - h)^-1 with h = [[1, 0.5], [0.5, 2]], element (i, j).
      function resolvent(z, i, j)
        local d = (z - 1) * (z - 2) - 0.25
        if i == 1 and j == 1 then return (z - 2) / d end
        if i == 2 and j == 2 then return (z - 1) / d end
        return 0.5 / d
      end
      ways = {
        {"dense", {}},
        {"Lanczos", {{"DenseBorder", 0}}},
        {"restricted", {{"DenseBorder", 0}, {"Restrictions", {2, 0, {"11", 0, 2}}}}},
        {"Krylov", {{"DenseBorder", 0}, {"KrylovBasis", true}}},
        {"restricted Krylov", {{"DenseBorder", 0}, {"KrylovBasis", true}, {"Restrictions", {2, 0, {"11", 0, 2}}}}},
      }
      function with(options, more)
        local t = {{"Tensor", true}}
        for _, o in ipairs(options) do t[#t + 1] = o end
        for _, o in ipairs(more or {}) do t[#t + 1] = o end
        return t
      end
    )");
  }
  void TearDown() override { lua_close(L); }

  std::string Run(const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string result;
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, top);
    return result;
  }
  // Runs the chunk, which must succeed; its standard output.
  std::string Must(const std::string& chunk) {
    CaptureStdout();
    const std::string error = Run(chunk);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(error, "") << out;
    return out;
  }

  lua_State* L = nullptr;
};

TEST_F(TensorSpectraTest, TwoModesGiveTheResolventOnTheSameGridInEveryPath) {
  Must(R"(
    for _, way in ipairs(ways) do
      local name = way[1]
      local S, G, K = CreateSpectra(H2, {C0, C1}, vac2, with(way[2], {{"NE", 1000}}))
      assert(S.N == 4, name)
      for i = 1, 4 do
        near(S.Emin[i], 0.616116523516816, 1e-13, name .. " Emin")
        near(S.Emax[i], 2.38388347648318, 1e-13, name .. " Emax")
        near(S.Gamma[i], 0.0176776695296637, 1e-15, name .. " Gamma")
        near(S.EminPole[i], 1.5 - math.sqrt(0.5), 1e-13, name .. " EminPole")
        near(S.EmaxPole[i], 1.5 + math.sqrt(0.5), 1e-13, name .. " EmaxPole")
      end
      for _, k in ipairs({1, 300, 501, 777, 1001}) do
        for i = 1, 2 do
          for j = 1, 2 do
            local p = point(S, (i - 1) * 2 + j, k)
            local z = Complex.New(p[1], S.Gamma[1] / 2)
            local g = resolvent(z, i, j)
            near(p[2].Re, g.Re, 1e-10 * math.abs(g), name .. " Re G")
            near(p[2].Im, g.Im, 1e-10 * math.abs(g), name .. " Im G")
          end
        end
      end
      if name == "dense" then
        assert(G.type == "ListOfPoles" and #G[2] == 2, name)
      else
        assert(G.type == "Tri", name)
        assert(G.BlockSize[1] == 2 and G.BlockSize[2] == 2 and G.BlockSize[3] == 0 and #G.BlockSize == 201, name)
      end
      if way[2][2] and way[2][2][1] == "KrylovBasis" then
        assert(#K == 1 and #K[1] == 2, name .. ": one level of two vectors up to the first empty one")
        for a = 1, 2 do
          for b = 1, 2 do
            local d = K[1][a] * K[1][b]
            if type(d) ~= "number" then d = d.Re end
            near(d, a == b and 1 or 0, 1e-12, name .. " orthonormal")
          end
        end
      end
    end
  )");
}

TEST_F(TensorSpectraTest, DeflationLineAndChainTable) {
  const std::string out = Must(R"(
    local S, G = CreateSpectra(H2, {C0, C1}, vac2, {{"Tensor", true}, {"DenseBorder", 0}, {"NTri", 3}})
    assert(#G[1] == 4 and #G[2] == 3, "A0..A3, B0..B2")
    assert(G.mu == 0 and G.type == "Tri")
    near(G[1][2][1][1], 1, 1e-14, "A1 from the orthonormalised start block")
    near(G[1][2][2][2], 2, 1e-14)
    near(G[1][2][1][2], 0.5, 1e-14)
    assert(G[1][3][1][1] == 0 and G[2][2][1][1] == 0, "the empty levels stay zero")
  )");
  EXPECT_NE(out.find("Reduce dimension from 2 to 0 in block 1\n"), std::string::npos) << out;
}

// Start vectors in sectors H does not connect: the off-diagonal spectra vanish and the diagonal
// ones are the scalar spectra of the same pairs; and T2 = 2 T1.
TEST_F(TensorSpectraTest, DecoupledAndParallelStartVectors) {
  Must(R"(
    local H = NewOperator(4, 0, {{0, -0, 0.3}, {1, -1, -0.7}, {0, -1, 0.9}, {1, -0, 0.9},
                                 {2, -2, 1.1}, {3, -3, 0.2}, {2, -3, -0.4}, {3, -2, -0.4},
                                 {0, -0, 1, -1, 0.6}, {2, -2, 3, -3, -0.3}})
    local vac = NewWavefunction(4, 0, {{"1000", 1}})
    local A, B = NewOperator(4, 0, {{1, 1}}), NewOperator(4, 0, {{2, -0, 1}, {3, -0, 0.5}})
    local grid = {{"Emin", -3}, {"Emax", 4}, {"NE", 700}, {"Gamma", 0.2}, {"E0", 0}}
    for _, dense in ipairs({{}, {{"DenseBorder", 0}}}) do
      local T = CreateSpectra(H, {A, B}, vac, with(dense, grid))
      local s = CreateSpectra(H, {A, B}, vac, grid)
      local tt, ts = Spectra.ToTable(T), Spectra.ToTable(s)
      for k = 1, 701, 50 do
        for _, off in ipairs({2, 3}) do
          near(tt[off][k][2].Re, 0, 1e-14, "off-diagonal Re"); near(tt[off][k][2].Im, 0, 1e-14, "off-diagonal Im")
        end
        for i = 1, 2 do
          local d, e = tt[(i - 1) * 2 + i][k][2], ts[i][k][2]
          near(d.Re, e.Re, 1e-10, "diagonal Re"); near(d.Im, e.Im, 1e-10, "diagonal Im")
        end
      end
    end
    local T = CreateSpectra(H, {A, 2 * A}, vac, with({{"DenseBorder", 0}}, grid))
    local t = Spectra.ToTable(T)
    for k = 1, 701, 70 do
      local g = t[1][k][2]
      for i, f in ipairs({1, 2, 2, 4}) do
        near(t[i][k][2].Re, f * g.Re, 1e-12 * math.abs(g) + 1e-15, "multiple Re")
        near(t[i][k][2].Im, f * g.Im, 1e-12 * math.abs(g) + 1e-15, "multiple Im")
      end
    end
  )");
}

// The terms of a spinful ring of L sites with site energies on the spin-up modes (L and terms, in
// Lua).
std::string RingTerms(int L) {
  return "\n    local L = " + std::to_string(L) + R"(
    local terms = {}
    for i = 0, L - 1 do
      local j = (i + 1) % L
      for s = 0, 1 do
        terms[#terms + 1] = {2 * i + s, -(2 * j + s), -1.0}
        terms[#terms + 1] = {2 * j + s, -(2 * i + s), -1.0}
      end
      terms[#terms + 1] = {2 * i, -2 * i, 0.1 * i}
    end
)";
}

// A ground state with solver noise in a class of other states (a determinant of 4 up and 2 down
// electrons at 1e-7 beside the 3 + 3 ground state of a Hubbard ring of 8 sites): the block chain of
// two electron additions settles on the 3920 determinants of 4 up and 3 down electrons after its
// first levels, as the single chains do, and its diagonal is their spectra. With the noise in its
// start block the chain grew into the noise's class of 1568 determinants for 11 more levels (in
// X1's model the union held 47 determinants of that class, from which H led out of every fixed
// basis: its 3 x 200 levels went term by term, at 150 s for 20 of them).
TEST_F(TensorSpectraTest, StartNoiseInAnotherClassStaysOut) {
  const uint32_t from = korvan::lanczos::SetPlainNegligibleClassesFrom(0);
  const std::string out = Must(RingTerms(8) + R"(
    local H = NewOperator(2 * L, 0, terms)
    for i = 0, L - 1 do
      H = H + 4.0 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
    end
    local up, dn = string.rep("10", L), string.rep("01", L)
    Verbosity(0)
    psi = Eigensystem(H, {2 * L, 0, {up, 3, 3}, {dn, 3, 3}}, 1)
    psi = psi + 1e-7 * NewWavefunction(2 * L, 0, {{"0101101010100000", 1}})
    local T = {NewOperator("Cr", 2 * L, 0), NewOperator("Cr", 2 * L, 2)}
    local grid = {{"Emin", -12}, {"Emax", 12}, {"NE", 600}, {"Gamma", 0.5}, {"E0", 0}, {"DenseBorder", 0},
                  {"NTri", 800}}
    local single = Spectra.ToTable((CreateSpectra(H, T, psi, grid)))
    grid[#grid + 1] = {"Tensor", true}
    grid[7] = {"NTri", 400}  -- 800 single levels, 400 levels of two
    Verbosity(0x200)
    local block = Spectra.ToTable((CreateSpectra(H, T, psi, grid)))
    Verbosity(0)
    local largest, worst = 0, 0
    for i = 1, 2 do
      local d = block[(i - 1) * 2 + i]
      for k = 1, #d do
        largest = math.max(largest, math.abs(single[i][k][2].Im))
        worst = math.max(worst, math.abs(d[k][2].Im - single[i][k][2].Im), math.abs(d[k][2].Re - single[i][k][2].Re))
      end
    end
    assert(worst <= 1e-8 * largest, string.format("diagonal against the single chains: %.3g of the maximum",
                                                  worst / largest))
  )");
  korvan::lanczos::SetPlainNegligibleClassesFrom(from);
  EXPECT_NE(out.find("Block Lanczos levels from 4 on a fixed basis of 3920 determinants"), std::string::npos) << out;
  EXPECT_EQ(out.find("leaves the fixed basis"), std::string::npos) << out;
}

// A class light in one start function may be heavy in another: the 3 + 3 ground state of a ring of 6
// sites with 1e-6 of a determinant of 4 up and 2 down electrons, an up electron added (its light part,
// 1e-12 of its weight, lies in the class of 5 up and 2 down) beside c0^dag c2^dag c3, whose whole
// weight lies in that class. Their off-diagonal elements are that light part's alone; a start
// loses only the classes that are negligible in every start, so the block chain gives the dense
// tensor (before, the first start lost its light class and those elements came out 0).
TEST_F(TensorSpectraTest, ClassLightInOneStartAndHeavyInAnotherStays) {
  const uint32_t from = korvan::lanczos::SetPlainNegligibleClassesFrom(0);
  const std::string out = Run(RingTerms(6) + R"(
    local H = NewOperator(2 * L, 0, terms)
    for i = 0, L - 1 do
      H = H + 4.0 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
    end
    local up, dn = string.rep("10", L), string.rep("01", L)
    Verbosity(0)
    local psi = Eigensystem(H, {2 * L, 0, {up, 3, 3}, {dn, 3, 3}}, 1)
    psi = psi + 1e-6 * NewWavefunction(2 * L, 0, {{"010110101010", 1}})
    -- The second start also at 1e-3 (starts of other norms).
    for _, scale in ipairs({1, 1e-3}) do
      local T = {NewOperator("Cr", 2 * L, 0), NewOperator(2 * L, 0, {{0, 2, -3, scale}})}
      local function tensor(more)
        local o = {{"Emin", -15}, {"Emax", 15}, {"NE", 600}, {"Gamma", 0.5}, {"E0", 0}, {"Tensor", true}}
        for _, x in ipairs(more) do o[#o + 1] = x end
        return Spectra.ToTable((CreateSpectra(H, T, psi, o)))
      end
      local dense = tensor({{"DenseBorder", 100000}})
      local block = tensor({{"DenseBorder", 0}, {"NTri", 400}})
      local largest, offDiagonal = 0, 0
      for i = 1, 4 do
        for k = 1, #dense[i] do largest = math.max(largest, math.abs(dense[i][k][2].Im)) end
      end
      for _, i in ipairs({2, 3}) do
        local worst = 0
        for k = 1, #dense[i] do
          offDiagonal = math.max(offDiagonal, math.abs(dense[i][k][2].Im), math.abs(dense[i][k][2].Re))
          worst = math.max(worst, math.abs(block[i][k][2].Im - dense[i][k][2].Im),
                           math.abs(block[i][k][2].Re - dense[i][k][2].Re))
        end
        assert(worst <= 1e-3 * offDiagonal and worst <= 1e-10 * largest,
               string.format("scale %g, element %d against the dense tensor: %.3g of its largest value, %.3g of the "
                             .. "largest", scale, i, worst / offDiagonal, worst / largest))
      end
      assert(offDiagonal > 1e-8 * largest * scale and offDiagonal < 1e-4 * largest * scale,
             "off-diagonal " .. offDiagonal / largest)
    end
  )");
  korvan::lanczos::SetPlainNegligibleClassesFrom(from);
  EXPECT_EQ(out, "");
}

// Tensor spectra with Restrictions settle on a fixed basis as the plain ones do: two electron
// additions to the 3 + 3 ground state of a Hubbard ring of 8 sites, with a restriction that bites
// (site 0 never doubly occupied) and one that does not, on the fixed basis and term by term (a
// sparse-matrix memory of 0), at 1 and 3 threads: the same spectra, and their diagonal the single restricted
// chains'. Before, the restricted block chain went term by term at every level.
TEST_F(TensorSpectraTest, RestrictedBlockChainOnAFixedBasis) {
  Must(RingTerms(8) + R"(
    H8 = NewOperator(2 * L, 0, terms)
    for i = 0, L - 1 do
      H8 = H8 + 4.0 * NewOperator("n", 2 * L, 2 * i, 2 * i) * NewOperator("n", 2 * L, 2 * i + 1, 2 * i + 1)
    end
    local up, dn = string.rep("10", L), string.rep("01", L)
    Verbosity(0)
    psi8 = Eigensystem(H8, {2 * L, 0, {up, 3, 3}, {dn, 3, 3}}, 1)
    T8 = {NewOperator("Cr", 2 * L, 0), NewOperator("Cr", 2 * L, 2)}
    function restrictedSpectra(R, tensor, termByTerm)
      local o = {{"Emin", -12}, {"Emax", 12}, {"NE", 600}, {"Gamma", 0.5}, {"E0", 0}, {"DenseBorder", 0},
                 {"NTri", tensor and 400 or 800}, {"Restrictions", R}}
      if tensor then o[#o + 1] = {"Tensor", true} end
      if termByTerm then o[#o + 1] = {"SparseMatrixMemory", 0} end
      return Spectra.ToTable((CreateSpectra(H8, T8, psi8, o)))
    end
    restrictions = {biting = {16, 0, {"1100000000000000", 0, 1}}, ["not biting"] = {16, 0, {"1100000000000000", 0, 2}}}
    single = {}
    for name, R in pairs(restrictions) do single[name] = restrictedSpectra(R, false) end
    function against(x, y, what)
      local largest, worst = 0, 0
      for i = 1, #y do
        for k = 1, #y[i] do
          largest = math.max(largest, math.abs(y[i][k][2].Im))
          worst = math.max(worst, math.abs(x[i][k][2].Im - y[i][k][2].Im), math.abs(x[i][k][2].Re - y[i][k][2].Re))
        end
      end
      assert(largest > 0.01, what .. ": no spectrum")
      assert(worst <= 1e-8 * largest, string.format("%s: %.3g of the maximum", what, worst / largest))
    end
  )");
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const lanczos_test::FewThreads few(threads);
    const std::string termOut = Must(R"(
      term = {}
      Verbosity(0x200)
      for name, R in pairs(restrictions) do term[name] = restrictedSpectra(R, true, true) end
      Verbosity(0)
    )");
    EXPECT_EQ(termOut.find("on a fixed basis"), std::string::npos) << termOut;
    const std::string out = Must(R"(
      Verbosity(0x200)
      for _, name in ipairs({"biting", "not biting"}) do
        print("restriction " .. name)
        local block = restrictedSpectra(restrictions[name], true)
        against(block, term[name], name .. ", fixed basis against term by term")
        against({block[1], block[4]}, single[name], name .. ", diagonal against the single chains")
      end
      Verbosity(0)
    )");
    const size_t biting = out.find("restriction biting"), notBiting = out.find("restriction not biting");
    ASSERT_NE(biting, std::string::npos) << out;
    ASSERT_NE(notBiting, std::string::npos) << out;
    EXPECT_NE(out.find("on a fixed basis", biting), std::string::npos) << out;
    EXPECT_LT(out.find("on a fixed basis", biting), notBiting) << out;
    EXPECT_NE(out.find("on a fixed basis", notBiting), std::string::npos) << out;
  }
}

// The integral of -Im G_ii / pi is <phi_i|phi_i> up to the Lorentzian tails outside the grid.
TEST_F(TensorSpectraTest, SumRuleOfTheDiagonalSpectra) {
  Must(R"(
    local A, B = NewOperator(2, 0, {{0, 2}}), NewOperator(2, 0, {{0, 1}, {1, 1}})
    for _, dense in ipairs({{}, {{"DenseBorder", 0}}}) do
      local S = CreateSpectra(H2, {A, B}, vac2, with(dense, {{"Emin", -40}, {"Emax", 40}, {"NE", 40000}, {"Gamma", 0.02}}))
      local t = Spectra.ToTable(S)
      for i, norm in ipairs({4, 2}) do
        local sum = 0
        local s = t[(i - 1) * 2 + i]
        for k = 1, #s do sum = sum - ((k == 1 or k == #s) and 0.5 or 1) * s[k][2].Im / math.pi end
        near(sum * S.dE[1], norm, 2e-3 * norm, "sum rule")
      end
    end
  )");
}

// Several states without E0: the warning in both methods; the file option writes nothing.
TEST_F(TensorSpectraTest, ShiftWarningAndNoChainFile) {
  for (const char* method : {"{}", "{{\"DenseBorder\", 0}}"}) {
    SCOPED_TRACE(method);
    const std::string out = Must(std::string("local psi = {NewWavefunction(2, 0, {{\"10\", 1}}), "
                                             "NewWavefunction(2, 0, {{\"01\", 1}})}\n"
                                             "local N = NewOperator(2, 0, {{0, -0, 1}})\n"
                                             "CreateSpectra(H2, N, psi, with(") +
                                 method + ", {{\"file\", \"tensor_chain_never_written\"}}))\n");
    EXPECT_NE(out.find("CreateSpectra called with option Tensor->true and 2 wave-functions but no energy-shift set."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Used the energy of the first wave-function (1.000000) in this case."), std::string::npos)
        << out;
    EXPECT_NE(out.find("no chain is written to tensor_chain_never_written"), std::string::npos) << out;
    EXPECT_EQ(Run("assert(io.open('tensor_chain_never_written') == nil)"), "");
  }
}

TEST_F(TensorSpectraTest, DenseBlockPoleListAndShortChains) {
  Must(R"(
    local S, P = CreateSpectra(H2, {C0, C1}, vac2, {{"Tensor", true}, {"E0", 0.25}})
    assert(P.type == "ListOfPoles" and #P[1] == 3 and #P[2] == 2)
    near(P[1][2], 1.5 - math.sqrt(0.5) - 0.25, 1e-13, "first pole relative to E0")
    near(P[1][3], 1.5 + math.sqrt(0.5) - 0.25, 1e-13, "second pole")
    for i = 1, 2 do
      for j = 1, 2 do
        near(P[2][1][i][j] + P[2][2][i][j], i == j and 1 or 0, 1e-13, "the weights add up to the overlaps")
      end
    end
    near(P[1][1][1][1], 0, 0, "A0")
    -- NTri 0 counts as one level.
    local _, G = CreateSpectra(H2, {C0, C1}, vac2, {{"Tensor", true}, {"DenseBorder", 0}, {"NTri", 0}})
    assert(#G[1] == 2 and #G[2] == 1 and #G.BlockSize == 2)
  )");
}

// The eigenstates of the dense method (KrylovBasis) are eigenvectors of H, with and without Tensor.
TEST_F(TensorSpectraTest, DenseEigenstatesAreEigenvectors) {
  Must(R"(
    local H = NewOperator(3, 0, {{0, -0, 1}, {1, -1, 2}, {2, -2, 4}, {0, -1, 0.5}, {1, -0, 0.5}, {1, -2, 0.3},
                                 {2, -1, 0.3}})
    local T = NewOperator(3, 0, {{0, 1}, {2, 0.4}})
    local vac = NewWavefunction(3, 0, {{"000", 1}})
    for _, tensor in ipairs({false, true}) do
      local _, _, K = CreateSpectra(H, T, vac, {{"KrylovBasis", true}, {"Tensor", tensor}})
      assert(#K == 3)
      for k = 1, 3 do
        local v = K[k]
        local e = v * (H * v)
        local r = H * v - e * v
        near(r * r, 0, 1e-24, "residual of eigenstate " .. k)
        near(v * v, 1, 1e-13, "norm")
      end
    end
  )");
}

// CreateSpectrum: T|psi_i> for a list of states into one block chain; count 0 is refused.
TEST(CreateSpectrumBlock, ChainOfOneOperatorForSeveralStates) {
  using namespace lanczos_test;
  const FewThreads threads;
  Op H(2);
  H.Hop(0, 0, 1.0);
  H.Hop(1, 1, 2.0);
  H.Hop(0, 1, 0.5);
  H.Hop(1, 0, 0.5);
  SetQComplexOperator(&H.O);
  Op T(2);
  const uint16_t create0[1] = {Cr(0)};
  OperatorAddLader(&T.O, create0, 1, 1.0, 0.0);
  SetQComplexOperator(&T.O);
  std::vector<WaveFunctionType> psi = {Wave(2, {{"00", 1.0}}), Wave(2, {{"01", 1.0}})};
  BlockTriDiagonalMatrixType chain;
  ASSERT_EQ(CreateSpectrum(H.O, T.O, psi.data(), 2, 1e-12, chain, 4), 0);
  for (Cplx z : {Cplx(0.3, 0.2), Cplx(2.6, 0.5)}) {
    const std::vector<Cplx> g = block_lanczos_test::ChainGreen(chain, z);
    const Cplx d = (z - 1.0) * (z - 2.0) - 0.25;
    EXPECT_NEAR(std::abs(g[0] - (z - 2.0) / d), 0.0, 1e-13);
    EXPECT_NEAR(std::abs(g[1]), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(g[3] - 1.0 / (z - 3.0)), 0.0, 1e-13);  // |11>: n0 + 2 n1 = 3
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateSpectrum(H.O, T.O, psi.data(), 0, 1e-12, chain, 4), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in CreateSpectrum: no states given\n");
}

}  // namespace
