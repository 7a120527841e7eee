// The kernels behind the resonant script functions: the intermediate state from a Krylov basis
// solves (z - H + i Gamma/2) chi = phi, the fixed-grid first form, kernel statuses, and the exact
// text of the resonant-spectrum tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../manybody/wavefunction_test_util.h"
#include "greens/chains/green_spectra.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "resonant_script_fixture.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_spectra.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class ResonantKernels : public ResonantScriptTest {
 protected:
  void SetUp() override {
    const char* chunk = R"(
      Verbosity(0)
      local function n(k) return NewOperator("n", 4, k, k) end
      local function hop(i, j) return NewOperator(4, 0, {{i, -j, 1}}) end
      -- One electron on four sites of a ring with site energies: every level is reached from site 0.
      Hring = 0.3 * n(1) + 1.2 * n(2) - 0.4 * n(3)
      for i = 0, 3 do
        local j = (i + 1) % 4
        Hring = Hring + 0.7 * (hop(i, j) + hop(j, i))
      end
      -- The same ring threaded by a flux: hoppings of a complex value.
      HringFlux = 0.3 * n(1) + 1.2 * n(2) - 0.4 * n(3)
      local t = 0.7 * (math.cos(0.4) + math.sin(0.4) * I)
      for i = 0, 3 do
        local j = (i + 1) % 4
        HringFlux = HringFlux + t * hop(i, j) + (0.7 * (math.cos(0.4) - math.sin(0.4) * I)) * hop(j, i)
      end
      psi0 = NewWavefunction(4, 0, {{"1000", 1}})
      -- The single path of the closed form: intermediate level 2, final level 0.5.
      Hpath = 2 * n(1) + 0.5 * n(2)
      T1 = hop(1, 0)
      T2a, T2b, T2c = hop(2, 1), 2 * hop(2, 1), hop(1, 2)
    )";
    OpenModel(chunk);
  }
};

// |(z + i gamma/2) chi - H chi - start| for the intermediate state chi of K at z, which solves
// the resolvent equation when K is right.
double ResolventResidual(const KrylovResolventType& K, const OperatorType& H, const WaveFunctionType& start, double z,
                         double gamma) {
  std::vector<Complex16> g(K.n), c(K.n);
  KrylovResolventPropagator(K, z, gamma, g.data());
  KrylovResolventCoefficients(K, g.data(), c.data());
  WaveFunctionType chi, Hchi, r;
  if (KrylovResolventState(K, c.data(), start, &chi, "test") != 0 || OperatorPsi(H, chi, &Hchi) != 0 ||
      WaveFunctionCopy(chi, &r) != 0 || WaveFunctionMultiply(&r, z, 0.5 * gamma) != 0 ||
      WaveFunctionAddMultipliedUnionBasis(&r, Hchi, -1.0) != 0 ||
      WaveFunctionAddMultipliedUnionBasis(&r, start, -1.0) != 0)
    return HUGE_VAL;
  double residual = 0.0;
  WaveFunctionCalculateNormSqr(r, &residual);
  return std::sqrt(residual);
}

TEST_F(ResonantKernels, IntermediateStateSolvesTheResolventEquation) {
  const OperatorType& H = Global<OperatorType>("Hring");
  const WaveFunctionType& psi = Global<WaveFunctionType>("psi0");
  // Long chains on a four-state space: the levels past the breakdown must not enter.
  for (uint32_t ntri : {1u, 4u, 100u}) {
    WaveFunctionType phi;
    ASSERT_EQ(WaveFunctionCopy(psi, &phi), 0);
    KrylovResolventType K;
    CaptureStdout();
    ASSERT_EQ(KrylovResolventBuild(H, std::move(phi), DeterminantRestrictionType(), 1e-14, ntri, &K, "test"), 0);
    GetCapturedStdout();
    EXPECT_EQ(K.n, std::min(ntri, 4u));
    double weight = 0.0;
    for (double s : K.start) weight += s * s;
    EXPECT_NEAR(weight, 1.0, 1e-13) << "the eigenvectors carry the whole start vector";
    if (ntri < 4) continue;
    for (const double z : {-1.3, 0.25, 2.0})
      EXPECT_LT(ResolventResidual(K, H, psi, z, 0.3), 1e-12) << "z = " << z << ", NTri = " << ntri;
  }
}

// A complex start whose coefficients all carry one phase p becomes the real start phi / p (the
// phase that of its largest coefficient, to rounding); a real start, a zero one and one of two
// phases (or off the phase by more than rounding) stay as they are.
TEST(ResonantCommonPhase, DividedOnlyWhenEveryCoefficientHasIt) {
  const double third = std::acos(-1.0) / 3.0;
  const Complex16 e3{std::cos(third), std::sin(third)};
  const std::vector<double> f = {0.5, -1.25, 0.0, 2.0, -3e-9};
  struct Case {
    const char* name;
    bool complex;
    Complex16 p;       // every coefficient p f[k] ...
    double offBy;      // ... with i offBy |f|max added to the last one
    bool divided;
    Complex16 phase;  // expected phase (sign from the largest coefficient, 2.0)
  };
  const Case cases[] = {
      {"phase i", true, {0.0, 1.0}, 0.0, true, {0.0, 1.0}},
      {"phase -i", true, {0.0, -1.0}, 0.0, true, {0.0, -1.0}},
      {"phase e^(i pi/3)", true, e3, 0.0, true, e3},
      {"phase e^(i pi/3) off by rounding", true, e3, 2e-16, true, e3},
      {"phase e^(i pi/3) off by 1e-12", true, e3, 1e-12, false, {1.0, 0.0}},
      {"complex storage, real values", true, {1.0, 0.0}, 0.0, false, {1.0, 0.0}},
      {"complex storage, negative real values", true, {-1.0, 0.0}, 0.0, false, {1.0, 0.0}},
      {"real function", false, {1.0, 0.0}, 0.0, false, {1.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<wftest::Term> terms;
    for (size_t k = 0; k < f.size(); ++k) {
      Complex16 v = c.p * f[k];
      if (k + 1 == f.size()) v.im += c.offBy * 2.0;
      terms.push_back({wftest::DetFromIndex(6, k + 1), v.re, v.im});
    }
    WaveFunctionType phi = wftest::MakeWith(6, c.complex, terms);
    Complex16 phase{0.0, 0.0};
    bool divided = true;
    ASSERT_EQ(DivideCommonPhase(&phi, &phase, &divided, "test"), 0);
    EXPECT_EQ(divided, c.divided);
    EXPECT_NEAR(phase.re, c.phase.re, 1e-16);
    EXPECT_NEAR(phase.im, c.phase.im, 1e-16);
    EXPECT_EQ(phi.QComplex != 0, c.complex && !c.divided);
    ASSERT_EQ(phi.N, f.size());
    for (size_t k = 0; k < f.size(); ++k) {
      const std::vector<uint8_t> det = wftest::DetFromIndex(6, k + 1);
      if (c.divided) {
        // Exact on an axis; the real function to rounding otherwise.
        const double tolerance = c.p.re == 0.0 ? 0.0 : 4e-16 * std::fabs(f[k]) + 1e-15;
        EXPECT_NEAR(wftest::Re(phi, det), f[k], tolerance) << k;
      } else {
        Complex16 v = c.p * f[k];
        if (k + 1 == f.size()) v.im += c.offBy * 2.0;
        EXPECT_EQ(wftest::Re(phi, det), v.re) << k;
        if (c.complex) {
          EXPECT_EQ(wftest::Im(phi, det), v.im) << k;
        }
      }
    }
  }
  // Two phases; a zero function.
  WaveFunctionType two = wftest::MakeWith(
      6, true, {{wftest::DetFromIndex(6, 1), 1.0, 0.0}, {wftest::DetFromIndex(6, 2), 0.0, 1.0}});
  WaveFunctionType none = wftest::Make(6, true);
  for (WaveFunctionType* phi : {&two, &none}) {
    Complex16 phase{0.0, 0.0};
    bool divided = true;
    ASSERT_EQ(DivideCommonPhase(phi, &phase, &divided, "test"), 0);
    EXPECT_FALSE(divided);
    EXPECT_EQ(phase.re, 1.0);
    EXPECT_EQ(phase.im, 0.0);
    EXPECT_EQ(phi->QComplex, 1u);
  }
}

// The resolvent of a start of one phase p: the chain runs on the real phi / p (real Krylov vectors,
// the chain of the real start to rounding), and the states put p back, solving
// (z - H + i gamma/2) chi = phi; the eigenstates carry p as well.
TEST_F(ResonantKernels, StartOfOnePhaseSolvesTheResolventEquation) {
  const OperatorType& H = Global<OperatorType>("Hring");
  const double third = std::acos(-1.0) / 3.0;
  const WaveFunctionType real = wftest::MakeWith(
      4, false, {{wftest::Det(4, {0}), 0.8, 0.0}, {wftest::Det(4, {2}), -0.6, 0.0}}, 4);
  struct Case {
    bool again;  // the chain's vectors made again (else kept)
    Complex16 p;
  };
  const Complex16 i{0.0, 1.0}, e3{std::cos(third), std::sin(third)};
  const Case cases[] = {{false, i}, {false, e3}, {true, i}, {true, e3}};
  for (const Case& c : cases) {
    const bool again = c.again;
    const Complex16 p = c.p;
    SCOPED_TRACE(std::to_string(p.im) + (again ? ", vectors made again" : ", kept vectors"));
    const KrylovResolventRegenerateScope scope(again ? 0.0 : 1e300);
    const KrylovResolventCopiesScope copies(KrylovResolventCopies::kDouble);
    KrylovResolventType R;
    {
      WaveFunctionType phi;
      ASSERT_EQ(WaveFunctionCopy(real, &phi), 0);
      ASSERT_EQ(KrylovResolventBuild(H, std::move(phi), DeterminantRestrictionType(), 1e-14, 10, &R, "test", "NTri",
                                     true),
                0);
    }
    EXPECT_EQ(R.regenerated != nullptr, again);
    WaveFunctionType phi = wftest::MakeWith(
        4, true, {{wftest::Det(4, {0}), 0.8 * p.re, 0.8 * p.im}, {wftest::Det(4, {2}), -0.6 * p.re, -0.6 * p.im}}, 4);
    WaveFunctionType start;
    ASSERT_EQ(WaveFunctionCopy(phi, &start), 0);
    KrylovResolventType K;
    ASSERT_EQ(KrylovResolventBuild(H, std::move(phi), DeterminantRestrictionType(), 1e-14, 10, &K, "test", "NTri",
                                   true),
              0);
    EXPECT_EQ(K.regenerated != nullptr, again);
    EXPECT_FALSE(K.complex);
    EXPECT_NEAR(K.phase.re, p.re, 1e-16);
    EXPECT_NEAR(K.phase.im, p.im, 1e-16);
    ASSERT_EQ(K.n, R.n);
    for (uint32_t m = 0; m <= K.n; ++m) {
      EXPECT_NEAR(K.chain.a[m], R.chain.a[m], 1e-14) << m;
      if (m < K.n) {
        EXPECT_NEAR(K.chain.b[m], R.chain.b[m], 1e-14) << m;
      }
    }
    for (const double z : {-1.3, 0.25, 2.0}) EXPECT_LT(ResolventResidual(K, H, start, z, 0.3), 1e-12) << "z = " << z;
    // Eigenstate 0 of the chain: p times that of the real start.
    std::vector<Complex16> u(K.n), ur(R.n);
    for (uint32_t t = 0; t < K.n; ++t) {
      u[t] = Complex16{K.vectors[t], 0.0};
      ur[t] = Complex16{R.vectors[t], 0.0};
    }
    WaveFunctionType e, er;
    ASSERT_EQ(KrylovResolventState(K, u.data(), start, &e, "test"), 0);
    ASSERT_EQ(KrylovResolventState(R, ur.data(), start, &er, "test"), 0);
    EXPECT_EQ(e.QComplex, 1u);
    for (unsigned site = 0; site < 4; ++site) {
      const std::vector<uint8_t> det = wftest::Det(4, {site});
      const Complex16 want = p * wftest::Re(er, det);
      EXPECT_NEAR(wftest::Re(e, det), want.re, 1e-14) << site;
      EXPECT_NEAR(wftest::Im(e, det), want.im, 1e-14) << site;
    }
  }
}

// Starts the chain keeps complex: a start of one phase with a complex H (a flux through the ring),
// a start of two phases with a real one (parts of i and of 1), and one whose small coefficient is a
// ten-billionth off the phase of the others. Each solves the resolvent equation, and its states
// carry no phase of their own.
TEST_F(ResonantKernels, StartsOfMoreThanOnePhaseOrWithComplexHStayComplex) {
  struct Case {
    const char* name;
    const char* H;
    Complex16 a, b;  // the coefficients of sites 0 and 2
  };
  const Case cases[] = {{"one phase, complex H", "HringFlux", {0.0, 0.8}, {0.0, -0.6}},
                        {"two phases, real H", "Hring", {0.0, 0.8}, {-0.6, 0.0}},
                        {"parts of i and of 1 on every coefficient", "Hring", {0.3, 0.8}, {0.6, -0.6}},
                        {"near one phase, real H", "Hring", {0.0, 0.8}, {1e-10, -0.6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OperatorType& H = Global<OperatorType>(c.H);
    for (const bool again : {false, true}) {
      SCOPED_TRACE(again ? "vectors made again" : "kept vectors");
      const KrylovResolventRegenerateScope scope(again ? 0.0 : 1e300);
      const KrylovResolventCopiesScope copies(KrylovResolventCopies::kDouble);
      WaveFunctionType phi = wftest::MakeWith(
          4, true, {{wftest::Det(4, {0}), c.a.re, c.a.im}, {wftest::Det(4, {2}), c.b.re, c.b.im}}, 4);
      WaveFunctionType start;
      ASSERT_EQ(WaveFunctionCopy(phi, &start), 0);
      KrylovResolventType K;
      ASSERT_EQ(KrylovResolventBuild(H, std::move(phi), DeterminantRestrictionType(), 1e-14, 10, &K, "test", "NTri",
                                     true),
                0);
      EXPECT_TRUE(K.complex);
      EXPECT_EQ(K.phase.re, 1.0);
      EXPECT_EQ(K.phase.im, 0.0);
      for (const double z : {-1.3, 0.25, 2.0}) EXPECT_LT(ResolventResidual(K, H, start, z, 0.3), 1e-12) << "z = " << z;
      WaveFunctionFree(&start);
    }
  }
}

TEST_F(ResonantKernels, KernelStatuses) {
  const OperatorType& H = Global<OperatorType>("Hpath");
  const OperatorType& T1 = Global<OperatorType>("T1");
  const OperatorType T2[] = {Global<OperatorType>("T2a")};
  const WaveFunctionType& psi = Global<WaveFunctionType>("psi0");
  CaptureStdout();
  SpectraType yield[1];
  yield[0].NE = 10;
  yield[0].Emin = 1.0;
  yield[0].Emax = 3.0;
  EXPECT_EQ(FluorescenceYield(H, T1, T2, 1, psi, 0.0, 1e-14, 0, yield), 1) << "NTri = 0 has no eigenvalue";
  ConvergenceSettingsType cs = InitConvergenceSettings();
  cs.NTri1 = 0;
  std::vector<TriDiagonalMatrixType> chains;
  std::vector<SpectraType> spectra;
  EXPECT_EQ(ResonantSpectra(H, H, T1, T2, 1, psi, &chains, &spectra, 0.0, 0.0, &cs), 1);
  // A window whose given end lies beyond the automatic other end is refused, not reversed.
  cs = InitConvergenceSettings();
  cs.Emin1 = 50.0;
  cs.NE1 = 2;
  EXPECT_EQ(ResonantSpectra(H, H, T1, T2, 1, psi, &chains, &spectra, 0.0, 0.0, &cs), 1);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Error in FluorescenceYieldRestricted: the chain needs at least one level"), std::string::npos);
  EXPECT_NE(out.find("is empty or reversed"), std::string::npos);
  // The yield at the pole: |T2 T1 psi|^2 / (Gamma/2)^2.
  yield[0] = SpectraType();
  yield[0].NE = 2;
  yield[0].Emin = 1.0;
  yield[0].Emax = 3.0;
  yield[0].Gamma = 0.4;
  CaptureStdout();
  ASSERT_EQ(FluorescenceYield(H, T1, T2, 1, psi, 0.0, 1e-14, 100, yield), 0);
  GetCapturedStdout();
  EXPECT_NEAR(yield[0].Re[1], 25.0, 1e-10);
  EXPECT_EQ(yield[0].Im[1], 0.0);
}

TEST_F(ResonantKernels, FirstFormOnItsFixedGrid) {
  const OperatorType& H = Global<OperatorType>("Hpath");
  const OperatorType& T1 = Global<OperatorType>("T1");
  const OperatorType T2[] = {Global<OperatorType>("T2a"), Global<OperatorType>("T2b"), Global<OperatorType>("T2c")};
  const WaveFunctionType& psi = Global<WaveFunctionType>("psi0");
  const double w[] = {2.0, 1.5};
  std::vector<std::vector<SpectraType>> records(3, std::vector<SpectraType>(2));
  SpectraType* rows[] = {records[0].data(), records[1].data(), records[2].data()};
  EXPECT_EQ(ResonantSpectraOrig(H, H, T1, T2, 3, psi, 0.0, 1e-14, 0, rows, w, 0.4, 0.2, 0.004, 10, 10), 0);
  EXPECT_EQ(records[0][0].NE, 0) << "no resonance energy: nothing written";
  CaptureStdout();
  ASSERT_EQ(ResonantSpectraOrig(H, H, T1, T2, 3, psi, 0.0, 1e-14, 2, rows, w, 0.4, 0.2, 0.004, 10, 10), 0);
  GetCapturedStdout();
  for (unsigned b = 0; b < 3; ++b) {
    EXPECT_EQ(std::string(records[b][0].Name), std::to_string(b));
    EXPECT_EQ(records[b][1].NE, 2000);
    EXPECT_EQ(records[b][1].Re.size(), 2001u);
    EXPECT_EQ(records[b][1].Emin, -5.0);
    EXPECT_EQ(records[b][1].Emax, 15.0);
  }
  // FWHM 0.004 is below half a step: the Lorentzian of the chain as it is.
  for (unsigned r = 0; r < 2; ++r) {
    const double weight = 1.0 / ((w[r] - 2.0) * (w[r] - 2.0) + 0.04);
    for (int i = 0; i <= 2000; i += 37) {
      const double e = -5.0 + 0.01 * i, d = e - 0.5;
      const double D = d * d + 0.01;
      EXPECT_NEAR(records[0][r].Re[size_t(i)], weight * d / D, 1e-9 * weight) << "point " << i;
      EXPECT_NEAR(records[0][r].Im[size_t(i)], -weight * 0.1 / D, 1e-9 * weight) << "point " << i;
      EXPECT_NEAR(records[1][r].Im[size_t(i)], 4.0 * records[0][r].Im[size_t(i)], 1e-9 * weight);
    }
    EXPECT_EQ(records[2][r].Im[1000], 0.0) << "T2 that annihilates chi gives zero";
  }
  // A Gaussian of FWHM 0.5 keeps the area of the peak well inside the grid and lowers its top.
  std::vector<SpectraType> broad(1);
  SpectraType* one[] = {broad.data()};
  CaptureStdout();
  ASSERT_EQ(ResonantSpectraOrig(H, H, T1, T2, 1, psi, 0.0, 1e-14, 1, one, w, 0.4, 0.2, 0.5, 10, 10), 0);
  GetCapturedStdout();
  double before = 0.0, after = 0.0;
  for (int i = 0; i <= 2000; ++i) {
    before += records[0][0].Im[size_t(i)];
    after += broad[0].Im[size_t(i)];
  }
  EXPECT_NEAR(after, before, 2e-3 * std::fabs(before));
  EXPECT_LT(std::fabs(broad[0].Im[550]), 0.5 * std::fabs(records[0][0].Im[550]));
}

// Out of storage at any page allocation of the dense method (forced, so that no Lanczos run, which
// ends the process when storage runs out, takes over): the exact result or an error naming the
// function; never partial spectra returned as success.
TEST_F(ResonantKernels, FailedAllocationsOfTheDenseMethodAreErrors) {
  const char* chunk = R"(
    local o = {{"Emin1", 1}, {"Emax1", 3}, {"NE1", 4}, {"Gamma1", 0.4},
               {"Emin2", 0}, {"Emax2", 1}, {"NE2", 10}, {"Gamma2", 0.2}, {"ForceDenseMethod", 1}}
    local ok, S = pcall(CreateResonantSpectra, Hpath, Hpath, T1, {T2a, T2b}, psi0, o)
    if ok then
      assert(S.N == 10)
      assert(math.abs(S.Integral[3] - 25) < 1e-9 and math.abs(S.Integral[8] - 100) < 1e-9)
    else
      assert(tostring(S):find("Error CreateResonantSpectra", 1, true), "unexpected failure: " .. tostring(S))
    end
    outcome = ok
  )";
  int successes = 0, failures = 0;
  for (long after = 0; after < 40; ++after) {
    wftest::AllocationFailureGuard guard(after);
    CaptureStdout();
    const bool ran = luaL_loadstring(L, chunk) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK;
    GetCapturedStdout();
    ASSERT_TRUE(ran) << "after " << after << ": " << lua_tostring(L, -1);
    lua_getglobal(L, "outcome");
    (lua_toboolean(L, -1) ? successes : failures) += 1;
    lua_pop(L, 1);
  }
  EXPECT_GT(failures, 0) << "the injected failures reach the computation";
  EXPECT_GT(successes, 0);
}

// ---- tables -----------------------------------------------------------------------------------------

std::string RixsReadStream(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

SpectraType RixsTableSpectrum(int NE, double offset) {
  SpectraType S;
  S.NE = NE;
  S.Emin = -1.0;
  S.Emax = 1.0;
  S.dE = 2.0 / NE;
  S.Re.resize(size_t(NE) + 1);
  S.Im.resize(size_t(NE) + 1);
  for (int i = 0; i <= NE; ++i) {
    S.Re[size_t(i)] = offset + i;
    S.Im[size_t(i)] = -(offset + 0.5 * i);
  }
  return S;
}

TEST(ResonantTables, GroupTableText) {
  std::vector<SpectraType> group = {RixsTableSpectrum(2, 1.0), RixsTableSpectrum(2, 10.0)};
  SpectraType* groups[] = {group.data()};
  const double w[] = {1.5, 2.25};
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(StreamPrintRIXSSpectra(2, groups, w, 1, f), 0);
  const std::string text = RixsReadStream(f);
  std::fclose(f);
  std::string expected = "Energy           1.500000          2.250000          1.500000          2.250000          \n";
  char row[512];
  for (int i = 0; i <= 2; ++i) {
    std::snprintf(row, sizeof row, "%19.12E %22.15E  %22.15E  %22.15E  %22.15E \n", -1.0 + i, 1.0 + i, 10.0 + i,
                  -(1.0 + 0.5 * i), -(10.0 + 0.5 * i));
    expected += row;
  }
  EXPECT_EQ(text, expected);
}

TEST(ResonantTables, ShorterSpectraAndPartsAndFiles) {
  // Group 0 has a short first spectrum: its missing rows are 0, also in the first group.
  std::vector<SpectraType> g0 = {RixsTableSpectrum(1, 1.0), RixsTableSpectrum(3, 2.0)};
  std::vector<SpectraType> g1 = {RixsTableSpectrum(3, 3.0), RixsTableSpectrum(3, 4.0)};
  SpectraType* groups[] = {g0.data(), g1.data()};
  const double w[] = {0.0, 1.0};
  std::FILE* f = std::tmpfile();
  ASSERT_EQ(StreamPrintRIXSSpectra(2, groups, w, 2, f), 0);
  const std::string text = RixsReadStream(f);
  std::fclose(f);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1u + 4u) << "head and the rows of the longest spectrum";
  const size_t last = text.rfind('\n', text.size() - 2);
  char expected[512];
  std::snprintf(expected, sizeof expected, " %22.15E  %22.15E  %22.15E  %22.15E ", 0.0, 5.0, 0.0, -3.5);
  EXPECT_NE(text.find(expected, last), std::string::npos) << text.substr(last);

  // Single group: part 1 the real parts, any other part the imaginary parts negated; rows of the
  // group's first spectrum; points of a shorter later spectrum are 0.
  std::vector<SpectraType> mixed = {RixsTableSpectrum(2, 1.0), RixsTableSpectrum(1, 2.0)};
  SpectraType* single[] = {mixed.data()};
  for (int part : {1, 0}) {
    f = std::tmpfile();
    ASSERT_EQ(StreamPrintRIXSSpectrum(2, single, w, part, 0, f), 0);
    const std::string t = RixsReadStream(f);
    std::fclose(f);
    char line[512];
    std::snprintf(line, sizeof line, "%19.12E %22.15E  %22.15E \n", 1.0, part == 1 ? 3.0 : 2.0, 0.0);
    EXPECT_NE(t.find(line), std::string::npos) << t;
    EXPECT_EQ(t.find("-"), t.find("-1.0")) << "only the first energy is negative";
  }

  // Files: a wrong mode creates nothing; an empty group writes nothing.
  char path[] = "/tmp/korvan_rixs_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::remove(path);
  CaptureStdout();
  EXPECT_EQ(FilePrintRIXSSpectra(2, groups, w, 1, path, "r"), 1);
  EXPECT_EQ(FilePrintRIXSSpectrum(2, groups, w, 1, 0, path, "r"), 1);
  EXPECT_EQ(FilePrintRIXSSpectra(2, groups, w, 0, path, "w"), 1);
  EXPECT_EQ(FilePrintRIXSSpectra(0, groups, w, 1, path, "w"), 1);
  const std::string messages = GetCapturedStdout();
  EXPECT_NE(messages.find("ERROR in FilePrintRIXSSpectra.\nmode must be either \"w\" for overwrite or \"a\" for "
                          "append\n r as input is not excepted\n"),
            std::string::npos);
  EXPECT_EQ(std::fopen(path, "r"), nullptr) << "no file created";
  ASSERT_EQ(FilePrintRIXSSpectrum(2, single, w, 1, 0, path, "w"), 0);
  ASSERT_EQ(FilePrintRIXSSpectrum(2, single, w, 1, 0, path, "a"), 0);
  f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  const std::string appended = RixsReadStream(f);
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(appended.find("Energy", 1), appended.size() / 2) << "the second table follows without separator";
}

}  // namespace
