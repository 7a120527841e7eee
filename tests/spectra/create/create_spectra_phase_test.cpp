// CreateSpectra's Lanczos chains from a start T psi whose coefficients share one phase (Ty = i times
// a real operator on a real H and a real ground state): the chain runs on the real start, with the
// spectra, the chain and (phase put back) the Krylov vectors of the start itself. A start of two
// phases keeps the complex chain.
#include <gtest/gtest.h>

#include <omp.h>

#include <regex>
#include <string>

#include "../resonant/resonant_script_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The L2,3 edge of a d8 ion with a 2p core: 45 initial, 60 excited determinants.
constexpr const char* kModel = R"(
  Ry = -I * Ty
  Txz = Tx + I * Tz
  Tp = (0.5 + math.sqrt(3) / 2 * I) * Tx
  psi = Eigensystem(Hi, {NF, 0, {"1111111111000000", 8, 8}, {"0000000000111111", 6, 6}}, 1)
  E0 = psi * (Hf * psi)
  Options = {{"E0", E0}, {"Emin", -10}, {"Emax", 20}, {"NE", 400}, {"Gamma", 0.6}}
  function Xas(T, extra)
    local o = {}
    for _, v in ipairs(Options) do o[#o + 1] = v end
    for _, v in ipairs(extra) do o[#o + 1] = v end
    return CreateSpectra(Hf, T, psi, o)
  end
  -- Largest difference of the intensities of two results, relative to the largest intensity.
  function Difference(A, B)
    local a, b = Spectra.ToTable(A), Spectra.ToTable(B)
    assert(#a == #b)
    local largest, diff = 0, 0
    for k = 1, #a do
      for j = 1, #a[k] do
        largest = math.max(largest, math.abs(a[k][j][2].Im))
        diff = math.max(diff, math.abs(a[k][j][2].Im - b[k][j][2].Im))
      end
    end
    return diff / largest
  end
  -- Largest difference of the a and b ({a, b}) of two chains of one length, relative to the largest.
  function ChainDifference(P, Q)
    assert(#P[1] == #Q[1] and #P[2] == #Q[2], "chain lengths")
    local largest, diff = 0, 0
    for part = 1, 2 do
      for i = 1, #P[part] do
        largest = math.max(largest, math.abs(P[part][i]))
        diff = math.max(diff, math.abs(P[part][i] - Q[part][i]))
      end
    end
    return diff / largest
  end
  function Parts(z)
    if type(z) == "number" then return z, 0 end
    return Complex.Re(z), Complex.Im(z)
  end
)";

class CreateSpectraPhase : public ResonantScriptTest {
 protected:
  void SetUp() override { OpenModel((std::string(kD8L23Edge) + kModel).c_str()); }
  double Number(const std::string& chunk) {
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_settop(L, top);
      return 1e300;
    }
    const double x = lua_tonumber(L, -1);
    lua_settop(L, top);
    return x;
  }
};

// Ty, i Tx and e^(i pi/3) Tx run the real chain and give the spectra and the chain of the start
// without its phase (-i Ty, Tx); the phase on an axis leaves the start exact, e^(i pi/3) moves it by
// rounding, which the 40-level chain on 60 determinants takes to about 1e-10 in the spectra (and to
// 2e-5 in its last levels, past the levels that carry weight). Tx (real) and Tx + i Tz
// (two phases) print no such line; every case matches the dense method. The phase found is the
// same at 1 and 3 threads.
TEST_F(CreateSpectraPhase, StartOfOnePhaseRunsTheRealChain) {
  static const std::regex phase("the start of pair 1 has the one phase ([^;]+); the chain runs real");
  struct Case {
    const char* T;
    const char* without;  // the same spectra without the phase
    bool real;            // the phase is divided out
    double tolerance;
    bool sameChain;  // the a and b of the start without its phase, to rounding
  };
  const Case cases[] = {{"Ty", "Ry", true, 1e-12, true},
                        {"I * Tx", "Tx", true, 1e-12, true},
                        {"Tp", "Tx", true, 1e-8, false},
                        {"Tx", nullptr, false, 0, false},
                        {"Txz", nullptr, false, 0, false}};
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.T);
    Number(std::string("T = ") + c.T + " Dense = Xas(T, {{'ForceDenseMethod', 1}}) return 0");
    std::string found;
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      omp_set_num_threads(threads);
      if (c.without != nullptr)
        Number(std::string("Without, WithoutChains = Xas(") + c.without + ", {{'DenseBorder', 0}, {'NTri', 40}}) return 0");
      CaptureStdout();
      Number("Verbosity(0x200) S, Chains = Xas(T, {{'DenseBorder', 0}, {'NTri', 40}}) Verbosity(0) return 0");
      const std::string out = GetCapturedStdout();
      std::smatch m;
      EXPECT_EQ(std::regex_search(out, m, phase), c.real) << out;
      if (c.real && !m.empty()) {
        if (found.empty()) found = m[1].str();
        EXPECT_EQ(m[1].str(), found);
      }
      EXPECT_LT(Number("return Difference(Dense, S)"), 1e-8);
      if (c.without != nullptr) {
        EXPECT_LT(Number("return Difference(Without, S)"), c.tolerance);
        if (c.sameChain) {
          EXPECT_LT(Number("return ChainDifference(WithoutChains[1], Chains[1])"), 1e-12);
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

// Several operators: each pair is judged alone (only the Ty pair of {Tx, Ty, Tz} is divided), and
// the spectra are those of the real operators. The Krylov vectors of the Ty chain are i times those
// of the -i Ty chain: orthonormal, <K_Ty(j)|K_Ry(j)> = -i.
TEST_F(CreateSpectraPhase, PairsJudgedAloneAndKrylovVectorsGetThePhaseBack) {
  CaptureStdout();
  Number("Verbosity(0x200) S = Xas({Tx, Ty, Tz}, {{'DenseBorder', 0}, {'NTri', 40}}) Verbosity(0) return 0");
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(out.find("pair 1 has the one phase"), std::string::npos) << out;
  EXPECT_NE(out.find("the start of pair 2 has the one phase 0+1i; the chain runs real"), std::string::npos) << out;
  EXPECT_EQ(out.find("pair 3 has the one phase"), std::string::npos) << out;
  EXPECT_LT(Number("R = Xas({Tx, Ry, Tz}, {{'DenseBorder', 0}, {'NTri', 40}}) return Difference(R, S)"), 1e-12);

  Number(R"(
    _, C, K = Xas(Ty, {{'DenseBorder', 0}, {'NTri', 12}, {'KrylovBasis', true}})
    _, D, W = Xas(Ry, {{'DenseBorder', 0}, {'NTri', 12}, {'KrylovBasis', true}})
    return 0)");
  EXPECT_EQ(Number("return #K"), 12.0);
  EXPECT_EQ(Number("return #W"), 12.0);
  EXPECT_LT(Number("return ChainDifference(C[1], D[1])"), 1e-12);
  // Largest deviation of <K(i)|W(j)> from -i delta_ij and of <K(i)|K(j)> from delta_ij.
  EXPECT_LT(Number(R"(
    local worst = 0
    for i = 1, #K do
      for j = 1, #K do
        local re, im = Parts(Braket(K[i], W[j]))
        worst = math.max(worst, math.abs(re), math.abs(im + (i == j and 1 or 0)))
        re, im = Parts(Braket(K[i], K[j]))
        worst = math.max(worst, math.abs(re - (i == j and 1 or 0)), math.abs(im))
      end
    end
    return worst)"),
            1e-10);
  // The first vector is T psi normalised, phase included.
  EXPECT_LT(Number(R"(
    local Tpsi = Ty * psi
    local re, im = Parts(Braket(Tpsi, K[1]))
    local n = math.sqrt(Parts(Braket(Tpsi, Tpsi)))
    return math.abs(re - n) + math.abs(im))"),
            1e-12);
}

}  // namespace
