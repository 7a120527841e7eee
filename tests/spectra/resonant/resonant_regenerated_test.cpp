// Resonant spectra and fluorescence yields whose intermediate Krylov vectors are not kept but made
// again from the chain: the same spectra as the dense method and as the kept vectors, the yield
// equal to the integrated map at every incident energy, and the refusal of kept vectors that
// cannot fit the memory.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdio>
#include <regex>
#include <string>

#include "resonant_script_fixture.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "solvers/lanczos/lanczos_two_pass.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_spectra.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The L2,3 edge of a d8 ion with a 2p core: 45 initial and final, 60 intermediate determinants.
constexpr const char* kRegeneratedModel = R"(
  T2 = {ConjugateTranspose(Ty), ConjugateTranspose(Tz)}
  psi = Eigensystem(Hi, {NF, 0, {"1111111111000000", 8, 8}, {"0000000000111111", 6, 6}}, 1)
  E01 = psi * (Hf * psi)
  function Rixs(T1, extra)
    local options = {{"E0_1", E01}, {"NTri1", 80}, {"NTri2", 80}, {"Emin1", -6}, {"Emax1", 20}, {"NE1", 12},
      {"Gamma1", 0.6}, {"Emin2", -1}, {"Emax2", 8}, {"NE2", 300}, {"Gamma2", 0.2}}
    for _, o in ipairs(extra) do options[#options + 1] = o end
    return CreateResonantSpectra(Hf, Hi, T1, T2, psi, options)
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
)";

class ResonantRegenerated : public ResonantScriptTest {
 protected:
  void SetUp() override { OpenModel((std::string(kD8L23Edge) + kRegeneratedModel).c_str()); }
  // Runs a chunk that returns one number.
  double Number(const std::string& chunk) {
    EXPECT_TRUE(luaL_loadstring(L, chunk.c_str()) == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK)
        << lua_tostring(L, -1);
    const double x = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return x;
  }
};

// Chains longer than the intermediate space lose their orthogonality at once: the states must not.
// The chain that keeps compact copies re-orthogonalises against them and reads its states from them
// (single-precision copies: the states to their rounding); without copies the second pass makes the
// plain chain's vectors again.
TEST_F(ResonantRegenerated, SameSpectraAsTheDenseMethodAndTheKeptVectors) {
  struct Case {
    const char* name;
    KrylovResolventCopies copies;
    double tolerance;
  };
  const Case cases[] = {{"single-precision copies", KrylovResolventCopies::kSingle, 1e-6},
                        {"double-precision copies", KrylovResolventCopies::kDouble, 1e-8},
                        {"second pass", KrylovResolventCopies::kNone, 1e-8}};
  for (const char* T1 : {"Tx", "Ty"}) {
    SCOPED_TRACE(T1);
    const std::string setup = std::string("T1 = ") + T1 + "\n";
    Number(setup + "Dense = Rixs(T1, {{'ForceDenseMethod', 1}}) return 0");
    {
      const KrylovResolventRegenerateScope kept(1e300);
      Number("Kept = Rixs(T1, {{'DenseBorder', 0}}) return 0");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const KrylovResolventCopiesScope copies(c.copies);
      {
        const KrylovResolventRegenerateScope again(0.0);
        Number("Again = Rixs(T1, {{'DenseBorder', 0}}) return 0");
      }
      {
        // Grid points in batches of three, a pass over the vectors each: the same states.
        const KrylovResolventRegenerateScope batches(0.0, 3);
        Number("Batches = Rixs(T1, {{'DenseBorder', 0}}) return 0");
      }
      EXPECT_LT(Number("return Difference(Dense, Again)"), c.tolerance);
      EXPECT_LT(Number("return Difference(Kept, Again)"), c.tolerance);
      EXPECT_LT(Number("return Difference(Again, Batches)"), 1e-12);
    }
  }
}

// With a real H an excitation whose start T1 psi has one phase (i Tx, e^(i pi/3) Tx, Ty = i times a
// real operator) runs the real intermediate chain, on either path, and gives the spectra of the
// start without its phase: those of Tx for p Tx, those of the real -i Ty for Ty, and the dense
// method's. A start of two phases (Tx + i Tz) keeps the complex chain. The phase found, printed to
// the last bit, is the same at 1 and 3 threads.
TEST_F(ResonantRegenerated, StartOfOnePhaseRunsTheRealChain) {
  static const std::regex phase("the start has the one phase ([^;]+);");
  Number("Ry = -I * Ty Txz = Tx + I * Tz Tp = (0.5 + math.sqrt(3) / 2 * I) * Tx return 0");
  struct Case {
    const char* T1;
    const char* without;  // the same spectra without the phase
    bool real;
    // A phase on an axis leaves the very start; e^(i pi/3) moves it by rounding, which the chain,
    // longer than the 60 intermediate determinants, takes to 1e-10.
    double tolerance;
  };
  const Case cases[] = {
      {"I * Tx", "Tx", true, 1e-12}, {"Tp", "Tx", true, 1e-8}, {"Ty", "Ry", true, 1e-12}, {"Txz", nullptr, false, 0}};
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.T1);
    Number(std::string("T1 = ") + c.T1 + " Dense = Rixs(T1, {{'ForceDenseMethod', 1}}) return 0");
    std::string found[2];
    for (const int threads : {1, 3}) {
      omp_set_num_threads(threads);
      for (const bool again : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + (again ? " threads, vectors made again" : " threads, kept vectors"));
        const KrylovResolventCopiesScope copies(KrylovResolventCopies::kDouble);
        const KrylovResolventRegenerateScope scope(again ? 0.0 : 1e300);
        if (c.without != nullptr) Number(std::string("Without = Rixs(") + c.without + ", {{'DenseBorder', 0}}) return 0");
        CaptureStdout();
        Number("Verbosity(0x200) S = Rixs(T1, {{'DenseBorder', 0}}) Verbosity(0) return 0");
        const std::string out = GetCapturedStdout();
        std::smatch m;
        EXPECT_EQ(std::regex_search(out, m, phase), c.real) << out;
        if (c.real && !m.empty()) {
          if (found[again].empty()) found[again] = m[1].str();
          EXPECT_EQ(m[1].str(), found[again]);
        }
        if (again) {
          EXPECT_NE(out.find(c.real ? "double-precision real copies" : "double-precision complex copies"),
                    std::string::npos)
              << out;
        }
        EXPECT_LT(Number("return Difference(Dense, S)"), 1e-8);
        if (c.without != nullptr) {
          EXPECT_LT(Number("return Difference(Without, S)"), c.tolerance);
        }
        EXPECT_GT(Number("return Spectra.ToTable(S)[1][100][2].Im ~= 0 and 1 or 0"), 0.0);
      }
    }
    if (c.real) {
      EXPECT_EQ(found[0], found[1]);
    }
  }
  omp_set_num_threads(saved);
}

// The final chains handed to a gang on the interpreter's thread give the spectra of the chains
// made one after the other, bit for bit, with the same report lines in the same order: at 1 thread
// and at 3 (where the reports keep every chain on that thread), two emission channels and one.
TEST_F(ResonantRegenerated, FinalChainsMadeTogetherAreTheirOwnRuns) {
  static const std::regex seconds("[0-9.]+(e[-+][0-9]+)? s");
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 3}) {
    omp_set_num_threads(threads);
    for (const char* channels : {"T2", "{T2[2]}"}) {
      const std::string what = std::to_string(threads) + " threads, " + channels;
      std::string text[2];
      uint64_t taken = 0;
      for (const bool gang : {false, true}) {
        const bool was = korvan::lanczos::SetChainGangs(gang);
        const uint64_t before = korvan::lanczos::ChainGangTallies().chains;
        CaptureStdout();
        Number(std::string("Verbosity(0x200) local all = T2 T2 = ") + channels + " " + (gang ? "Gang" : "Alone") +
               " = Rixs(Tx, {{'DenseBorder', 0}}) T2 = all Verbosity(0) return 0");
        text[gang] = std::regex_replace(GetCapturedStdout(), seconds, "_ s");
        taken = korvan::lanczos::ChainGangTallies().chains - before;
        korvan::lanczos::SetChainGangs(was);
      }
      EXPECT_GT(taken, 0u) << what;
      EXPECT_EQ(text[1], text[0]) << what;
      EXPECT_NE(text[0].find("products with the sparse matrix"), std::string::npos) << what;
      EXPECT_EQ(Number("return Difference(Alone, Gang)"), 0.0) << what;
      EXPECT_EQ(Number("return #Spectra.ToTable(Gang)"), std::string(channels) == "T2" ? 26.0 : 13.0) << what;
    }
  }
  omp_set_num_threads(saved);
}

// The states summed from the copies where they lie are those summed from each level read back into
// a function, bit for bit: real and complex copies, single and double, all grid points at once and
// in batches.
TEST_F(ResonantRegenerated, StatesFromTheCopiesAsFromTheLevelsReadBack) {
  for (const char* T1 : {"Tx", "Ty"}) {
    SCOPED_TRACE(T1);
    const std::string setup = std::string("T1 = ") + T1 + "\n";
    for (const KrylovResolventCopies copies : {KrylovResolventCopies::kSingle, KrylovResolventCopies::kDouble}) {
      SCOPED_TRACE(int(copies));
      const KrylovResolventCopiesScope kind(copies);
      for (const uint32_t batch : {0u, 3u}) {
        const KrylovResolventRegenerateScope again(0.0, batch);
        const bool saved = SetKrylovResolventStatesFromCopies(false);
        Number(setup + "Read = Rixs(T1, {{'DenseBorder', 0}}) return 0");
        SetKrylovResolventStatesFromCopies(true);
        Number(setup + "Direct = Rixs(T1, {{'DenseBorder', 0}}) return 0");
        SetKrylovResolventStatesFromCopies(saved);
        EXPECT_EQ(Number("return Difference(Read, Direct)"), 0.0) << "batch " << batch;
        EXPECT_GT(Number("return Spectra.ToTable(Direct)[1][100][2].Im ~= 0 and 1 or 0"), 0.0);
      }
    }
  }
}

// The intermediate chain starts without the classes of Hf's kept numbers whose weight in T1 psi is
// rounding. A state of the model's nearly degenerate ground level spread over the classes: every
// one stays. A determinant D with an admixture of D2 (an up electron moved from m = -2 to m = -1, Jz one
// higher, so that T1 D2 lies in the classes T1 D misses): noise of weight 1e-20 gives the spectra
// of the dense method on half the basis; an admixture of real weight (1e-8, or equal weight) keeps
// every class and the very chain of the start with all its classes.
TEST_F(ResonantRegenerated, StartWithoutTheClassesOfRoundingSizedWeight) {
  static const std::regex basis("a chain of [0-9]+ levels on a fixed basis of ([0-9]+) determinants");
  Number(R"(
    D = NewWavefunction(16, 0, {{"1110111110111111", 1}})
    D2 = NewWavefunction(16, 0, {{"1011111110111111", 1}})
    assert(math.abs(math.abs((NewOperator(16, 0, {{3, -1, 1}}) * D) * D2) - 1) < 1e-15)
    -- A state of the ground level spread over the classes. The level is a singlet with a doublet
    -- 3.7e-8 above it (within Zero), and the singlet lies in half the classes: a solve from a start
    -- returns the singlet with an admixture of the doublet that depends on the rounding of the
    -- machine's kernels (8e-8 on some, a weight of 6e-15 in the other classes, rightly dropped).
    -- So the three states are mixed here with weights of real size.
    local level = Eigensystem(Hi, {16, 0, {"1111111111000000", 8, 8}, {"0000000000111111", 6, 6}}, 3)
    Spread = level[1] + 0.8 * level[2] + 0.6 * level[3]
    Spread.Normalize()
    return 0)");
  struct Case {
    const char* name;
    const char* state;
    bool dropped;
  };
  const Case cases[] = {{"the degenerate ground state", "Spread", false},
                        {"noise of weight 1e-20", "D + 1e-10 * D2", true},
                        {"a real admixture of weight 1e-8", "D + 1e-4 * D2", false},
                        {"two classes of equal weight", "D + D2", false}};
  const KrylovResolventRegenerateScope again(0.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Number(std::string("Mixed = ") + c.state + " return 0");
    Number("local keep = psi psi = Mixed Dense = Rixs(Tx, {{'ForceDenseMethod', 1}}) psi = keep return 0");
    unsigned size[2] = {0, 0};
    for (const bool prune : {false, true}) {
      const bool saved = korvan::lanczos::SetTwoPassNegligibleClasses(prune);
      CaptureStdout();
      Number(std::string("Verbosity(0x200) local keep = psi psi = Mixed ") + (prune ? "On" : "Off") +
             " = Rixs(Tx, {{'DenseBorder', 0}}) psi = keep Verbosity(0) return 0");
      const std::string text = GetCapturedStdout();
      korvan::lanczos::SetTwoPassNegligibleClasses(saved);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(text, m, basis)) << text;
      size[prune] = unsigned(std::stoul(m[1].str()));
    }
    EXPECT_LT(Number("return Difference(Dense, On)"), 1e-6);
    EXPECT_LT(Number("return Difference(Dense, Off)"), 1e-6);
    EXPECT_EQ(size[0], 60u);  // every intermediate determinant without the dropping
    if (c.dropped) {
      EXPECT_EQ(2 * size[1], size[0]);
    } else {
      EXPECT_EQ(size[1], size[0]);
      EXPECT_EQ(Number("return Difference(On, Off)"), 0.0);
    }
  }
}

// |T2 chi(w)|^2 is the weight of the final chain started from T2 chi(w): the map integrated over all
// loss energies.
TEST_F(ResonantRegenerated, FluorescenceYieldIsTheIntegratedMap) {
  for (const KrylovResolventCopies copies : {KrylovResolventCopies::kSingle, KrylovResolventCopies::kNone}) {
    SCOPED_TRACE(int(copies));
    const KrylovResolventCopiesScope kind(copies);
    const KrylovResolventRegenerateScope again(0.0);
    const double worst = Number(R"(
      local S = Rixs(Tx, {{"DenseBorder", 0}})
      local Y = CreateFluorescenceYield(Hf, Tx, T2, psi, {{"NTri", 80}, {"Emin", -6}, {"Emax", 20}, {"NE", 12},
        {"Gamma", 0.6}})
      local y, weights = Spectra.ToTable(Y), S.Integral
      local worst, largest = 0, 0
      for k = 0, 1 do
        for i = 0, 12 do
          local fy = y[k + 1][i + 1][2].Re
          largest = math.max(largest, fy)
          worst = math.max(worst, math.abs(weights[k * 13 + i + 1] - fy))
        end
      end
      assert(largest > 0)
      return worst / largest
    )");
    EXPECT_LT(worst, 1e-10);
  }
}

// The restriction of the intermediate states holds on either path: T1 psi is projected onto it, so
// that a restriction that keeps a part of the space gives the yield of the kept vectors, and one that
// no determinant meets gives none.
TEST_F(ResonantRegenerated, RestrictedYieldOnEitherPath) {
  Number(R"(
    function Yield(R)
      return CreateFluorescenceYield(Hf, Tx, T2, psi, {{"NTri", 80}, {"Emin", -6}, {"Emax", 20}, {"NE", 12},
        {"Gamma", 0.6}, {"Restrictions", R}})
    end
    -- The largest yield of A, and the largest difference of B from it relative to that.
    function Largest(A)
      local a, largest = Spectra.ToTable(A), 0
      for k = 1, #a do for i = 1, #a[k] do largest = math.max(largest, math.abs(a[k][i][2].Re)) end end
      return largest
    end
    function YieldDifference(A, B)
      local a, b, diff = Spectra.ToTable(A), Spectra.ToTable(B), 0
      for k = 1, #a do for i = 1, #a[k] do diff = math.max(diff, math.abs(a[k][i][2].Re - b[k][i][2].Re)) end end
      return diff / Largest(A)
    end
    -- Two of the ten d modes both occupied: a part of the intermediate space; six p electrons: none.
    Some = {16, 0, {"1100000000000000", 2, 2}}
    None = {16, 0, {"0000000000111111", 6, 6}}
    return 0)");
  {
    const KrylovResolventRegenerateScope kept(1e300);
    Number("KeptSome, KeptAll = Yield(Some), Yield({16, 0, {'0000000000111111', 5, 5}}) return 0");
    EXPECT_EQ(Number("return Largest(Yield(None))"), 0.0);
  }
  EXPECT_GT(Number("return Largest(KeptSome)"), 1e-3);
  EXPECT_GT(Number("return YieldDifference(KeptAll, KeptSome)"), 1e-2);
  // Single-precision copies give the states to their rounding.
  for (const KrylovResolventCopies copies : {KrylovResolventCopies::kSingle, KrylovResolventCopies::kNone}) {
    SCOPED_TRACE(int(copies));
    const KrylovResolventCopiesScope kind(copies);
    const KrylovResolventRegenerateScope again(0.0);
    EXPECT_LT(Number("return YieldDifference(KeptSome, Yield(Some))"),
              copies == KrylovResolventCopies::kSingle ? 1e-6 : 1e-8);
    EXPECT_EQ(Number("return Largest(Yield(None))"), 0.0);
  }
}

// Compact copies that do not fit the budget beside the basis and its matrix: the chain goes on
// without them, says so at any verbosity (naming NTri1, the size and the budget), and the spectra
// are still those of the kept vectors (a chain longer than this space converges either way).
TEST_F(ResonantRegenerated, CopiesOverTheBudgetAreSaidAndTheChainGoesOn) {
  Number("Kept = nil; do local k = Rixs(Tx, {{'ForceDenseMethod', 1}}) Kept = k end return 0");
  const KrylovResolventCopiesScope copies(KrylovResolventCopies::kSingle);
  const KrylovResolventRegenerateScope again(0.0);
  bool warned = false;
  // Budgets from a few kB up: the smallest fail the matrix (the kept vectors then), the largest hold
  // the copies; between them the matrix fits and the copies do not.
  for (double budget = 4096.0; budget < 4e6 && !warned; budget *= 1.5) {
    const LanczosSparseMatrixBudgetScope scope(budget);
    CaptureStdout();
    Number("Again = Rixs(Tx, {{'DenseBorder', 0}}) return 0");
    const std::string out = GetCapturedStdout();
    if (out.find("compact Krylov functions") == std::string::npos) continue;
    warned = true;
    EXPECT_NE(out.find("Warning in "), std::string::npos) << out;
    // The chain stops at the size of the space: the 60 determinants of its classes, or fewer where
    // the ground state's rounding noise in another class is left out of the start (the build's
    // rounding decides whether there is any).
    unsigned levels = 0, determinants = 0;
    const size_t at = out.find("NTri1 = ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "NTri1 = %u compact Krylov functions on %u determinants", &levels,
                          &determinants),
              2)
        << out;
    EXPECT_EQ(levels, determinants) << out;
    EXPECT_LE(determinants, 60u) << out;
    EXPECT_GT(determinants, 0u) << out;
    EXPECT_LT(Number("return Difference(Kept, Again)"), 1e-8);
  }
  EXPECT_TRUE(warned) << "no budget between the matrix and the copies";
}

// Kept vectors that cannot fit the memory are refused before the chain starts, naming the option,
// the size and the memory; a chain whose vectors are made again needs no more than its basis.
TEST_F(ResonantRegenerated, KeptVectorsThatCannotFitAreRefused) {
  const OperatorType& H = Op("Hf");
  const OperatorType& T1 = Op("Tx");
  lua_getglobal(L, "T2");
  lua_rawgeti(L, -1, 1);
  const OperatorType* T2 = korvan::CheckRecord<OperatorType>(L, -1);
  lua_pop(L, 2);
  const uint32_t huge = 4000000000u;
  for (const bool regenerate : {false, true}) {
    SCOPED_TRACE(regenerate);
    const KrylovResolventRegenerateScope scope(regenerate ? 0.0 : 1e300);
    SpectraType S;
    S.NE = 10;
    S.Emin = -6;
    S.Emax = 20;
    S.Gamma = 0.6;
    CaptureStdout();
    const int status = FluorescenceYield(H, T1, T2, 1, Psi(), 0.0, 1.4901161193847657e-10, huge, &S);
    const std::string out = GetCapturedStdout();
    if (regenerate) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(S.Re.size(), 11u);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("NTri = 4000000000 Krylov functions"), std::string::npos) << out;
      EXPECT_NE(out.find("GB of memory available"), std::string::npos) << out;
    }
  }
}

}  // namespace
