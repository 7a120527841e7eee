// Resonant spectra whose final poles decay through channel self-energies: closed forms on a single
// path (intermediate level 2, final level 0.5, one decay level), and the refusals before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "resonant_script_fixture.h"
#include "spectra/resonant/resonant_selfenergy.h"
#include "spectra/resonant/resonant_spectra.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// One electron moves over four modes: T1 takes it from mode 0 to mode 1 (energy 2), T2 on to mode
// 2 (0.5), and D couples that final state to mode 3 (0.3). Each step has a single path, so the
// tests can compare with closed forms.
class ResonantFinalSelfEnergy : public ResonantScriptTest {
 protected:
  void SetUp() override {
    const char* chunk = R"(
      Verbosity(0)
      local function n(k) return NewOperator("n", 4, k, k) end
      local function hop(i, j) return NewOperator(4, 0, {{i, -j, 1}}) end
      H = 2 * n(1) + 0.5 * n(2) + 0.3 * n(3)
      Hfar = 2 * n(1) + 0.5 * n(2) + 5 * n(3)
      psi = NewWavefunction(4, 0, {{"1000", 1}})
      T1, T2, D = hop(1, 0), hop(2, 1), hop(3, 2)
      Dint, Dweak = hop(3, 1), 1e-6 * hop(3, 1)
      -- Two coupled intermediate levels reached from mode 0, both emitting back into mode 0.
      Htwo = n(1) + 3 * n(2) + 0.3 * n(3) + 0.4 * (hop(1, 2) + hop(2, 1))
      T1two, T2two = hop(1, 0) + 0.5 * hop(2, 0), hop(0, 1) - hop(0, 2)
      Dtwo = 1e-6 * (hop(3, 1) + 2 * hop(3, 2))
    )";
    OpenModel(chunk);
    cs = InitConvergenceSettings();
    // Eight levels exceed the four one-electron states, so the chain length truncates nothing
    // here.
    cs.NTri1 = cs.NTri2 = 8;
    // Three incoming points, w = 1, 2, 3; the middle one sits on the intermediate level.
    cs.Emin1 = 1, cs.Emax1 = 3, cs.NE1 = 2, cs.Gamma1 = 0.4;
    // The final grid has steps of 0.05, so point 10 is E = 0.5, exactly the final level.
    cs.Emin2 = 0, cs.Emax2 = 1, cs.NE2 = 20, cs.Gamma2 = 0.2;
  }
  // Uses H for both steps and the shared cs, so settings changed by a test carry over to its next
  // call. Pass `out` when a refusal is expected: without it, status 1 is itself recorded as a
  // failure together with the printed text.
  int Run(const char* H, const std::vector<std::vector<OperatorType>>& decay,
          const std::vector<std::vector<std::vector<double>>>& X, const std::vector<std::vector<double>>& Y, double Z,
          std::string* out = nullptr) {
    chains.clear();
    spectra.clear();
    CaptureStdout();
    const int status = ResonantSpectrumWithSelfEnergy(Op(H), Op(H), Op("T1"), &Op("T2"), decay, X, 1, Psi(), &chains,
                                                      &spectra, 0.0, 0.0, &cs, Y, Z);
    const std::string text = GetCapturedStdout();
    if (out) *out = text;
    if (status == 1 && !out) ADD_FAILURE() << text;
    return status;
  }
  // The weight of the path at resonance point k: |1/(w - 2 + i Gamma1/2)|^2.
  double Weight(unsigned k) const {
    const double w = 1.0 + k;
    // 0.04 is (Gamma1/2)^2 = 0.2^2. The weight is 25 on resonance (k = 1) and 1/1.04, about 0.96,
    // at k = 0 and 2.
    return 1.0 / ((w - 2.0) * (w - 2.0) + 0.04);
  }
  ConvergenceSettingsType cs;
  std::vector<TriDiagonalMatrixType> chains;
  std::vector<SpectraType> spectra;
};

std::complex<double> Point(const SpectraType& S, unsigned j) { return {S.Re[j], S.Im[j]}; }

TEST_F(ResonantFinalSelfEnergy, PoleSumWithTheImaginaryPartOfTheChannelSelfEnergy) {
  const std::vector<std::vector<OperatorType>> one = {{Op("D")}};
  // The channel energy moves the decay pole: 0.3 + 0.15 = 0.45 lies inside the final grid 0..1,
  // while Hfar puts it at 5.15, beyond the last point.
  const double Z = 0.1, shift = 0.15;
  struct Case {
    const char* what;
    const char* H;
    std::vector<std::vector<OperatorType>> decay;
    bool decays;  // the decay pole lies below the last grid energy
  } cases[] = {{"no decay group", "H", {}, false},
               {"one channel at 0.3 + 0.15", "H", one, true},
               {"a decay pole above the grid adds nothing", "Hfar", one, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Run(c.H, c.decay, {{{1.0}}}, {{shift}}, Z), 0);
    ASSERT_EQ(spectra.size(), 3u);
    for (unsigned k = 0; k < 3; ++k) {
      const SpectraType& S = spectra[k];
      EXPECT_EQ(std::string(S.Name), "Spectrum wres " + std::to_string(k) + "/2 T2 0/1");
      EXPECT_NEAR(S.ResonantEnergy, 1.0 + k, 1e-14);
      const double r = Weight(k);
      for (unsigned j = 0; j <= 20; ++j) {
        const double E = 0.05 * j;
        // Sigma(E) = 1/(E - shift + i Z/2 - 0.3); only its imaginary part enters.
        const std::complex<double> sigma =
            c.decays ? 1.0 / std::complex<double>(E - shift - 0.3, Z / 2) : std::complex<double>(0.0, 0.0);
        // Im Sigma is negative, so subtracting it widens the final pole. At E = 0.45, Sigma =
        // 1/(0.05i) = -20i and the denominator becomes -0.05 + 20.1i.
        const std::complex<double> want = r / (std::complex<double>(E - 0.5, 0.1) - std::complex<double>(0, sigma.imag()));
        // The tolerance scales with r because the weights differ by a factor of 26 between
        // resonance points.
        EXPECT_NEAR(std::abs(Point(S, j) - want), 0.0, 1e-9 * r) << "k " << k << " E " << E;
      }
    }
  }
}

TEST_F(ResonantFinalSelfEnergy, ZeroWidthIsSixChannelSpacings) {
  const std::vector<std::vector<OperatorType>> one = {{Op("D")}};
  // The second channel has amplitude 0, so it adds nothing to Sigma; it only supplies the spacing
  // 0.2 - 0.15 = 0.05 from which the width is taken.
  ASSERT_EQ(Run("H", one, {{{1.0}, {0.0}}}, {{0.15, 0.2}}, 0.0), 0);
  const double Z = 6 * 0.05, r = Weight(1);
  const double E = 0.5;
  // With Z = 0.3 this is 1/(0.05 + 0.15i) = 2 - 6i, which makes the denominator below 6.1i.
  const std::complex<double> sigma = 1.0 / std::complex<double>(E - 0.15 - 0.3, Z / 2);
  const std::complex<double> want = r / (std::complex<double>(E - 0.5, 0.1) - std::complex<double>(0, sigma.imag()));
  EXPECT_NEAR(std::abs(Point(spectra[1], 10) - want), 0.0, 1e-9 * r);
}

TEST_F(ResonantFinalSelfEnergy, RefusesBeforeAnyWork) {
  const std::vector<std::vector<OperatorType>> one = {{Op("D")}};
  std::string text;
  EXPECT_EQ(Run("H", one, {}, {{0.1}}, 0.1, &text), 1);
  EXPECT_NE(text.find("1 decay groups, but 0 channel lists and 1 energy lists"), std::string::npos) << text;
  EXPECT_EQ(Run("H", one, {{{1.0}, {1.0}}}, {{0.1}}, 0.1, &text), 1);
  EXPECT_NE(text.find("group 0 has 2 channels but 1 channel energies"), std::string::npos) << text;
  // A zero Z asks for a width from the channel spacing, and a single channel has none.
  EXPECT_EQ(Run("H", one, {{{1.0}}}, {{0.1}}, 0.0, &text), 1);
  EXPECT_NE(text.find("needs two channels"), std::string::npos) << text;
  EXPECT_EQ(Run("H", {}, {}, {}, 0.0, &text), 1);
  // Restrictions on the final step give -1 rather than 1, and the setting stays in cs until it is
  // reset below.
  cs.Restrictions2.N = 1;
  EXPECT_EQ(Run("H", one, {{{1.0}}}, {{0.1}}, 0.1, &text), -1);
  EXPECT_NE(text.find("error: Restrictions for ResonantSpectrumWithSelfenergy not yet implementd "), std::string::npos);
  // Run clears the chains before each call, so this speaks for the last refusal only.
  EXPECT_TRUE(chains.empty());
  // An automatic step count from a width wider than the window still gives one step.
  cs.Restrictions2 = DeterminantRestrictionType();
  // NE2 = 0 requests the automatic count, which is written back to cs; the window is 1 wide
  // against a width of 50.
  cs.NE2 = 0, cs.Gamma2 = 50;
  ASSERT_EQ(Run("H", one, {{{1.0}}}, {{0.1}}, 0.1), 0);
  EXPECT_GE(cs.NE2, 1u);
}

// The intermediate level 2 decays into level 0.3 through Dint: Sigma(w) = c^2/(w - s + i Gamma1/2 - 0.3)
// and G(w) = 1/(w + i Gamma1/2 - 2 - Sigma(w)); the final spectrum at e = 0.5 is -10 i |G|^2.
TEST_F(ResonantFinalSelfEnergy, BlockSelfEnergyOfTheIntermediateState) {
  struct Case {
    const char* what;
    const char* op;
    // c is the amplitude of the decay operator and enters Sigma squared, so 1e-6 leaves a
    // self-energy of order 1e-12.
    double c, shift;
  } cases[] = {{"one decay operator", "Dint", 1.0, 0.0},
               {"shifted by 0.4", "Dint", 1.0, 0.4},
               {"scaled by 1e-6: the plain resonant spectrum", "Dweak", 1e-6, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Five incoming points, 0.5 apart from 1 to 3.
    cs.NE1 = 4;
    chains.clear();
    spectra.clear();
    CaptureStdout();
    const int status = ResonantSpectraSelfEnergy(Op("H"), Op("H"), Op("T1"), &Op("T2"), {&Op(c.op)}, 1, Psi(), &chains,
                                                 &spectra, 0.0, 0.0, &cs, {c.shift}, 3);
    const std::string text = GetCapturedStdout();
    ASSERT_EQ(status, 0) << text;
    // T1 reaches one intermediate state only, so the report must show one level, at energy 2.
    EXPECT_NE(text.find("NumberOf stuff : 1\nEV[0] = 2.000000"), std::string::npos) << text;
    ASSERT_EQ(spectra.size(), 5u);
    for (unsigned k = 0; k <= 4; ++k) {
      const double w = 1.0 + 0.5 * k;
      const std::complex<double> sigma = c.c * c.c / std::complex<double>(w - c.shift - 0.3, 0.2);
      // At w = 2 without shift, Sigma = 1/(1.7 + 0.2i), about 0.580 - 0.068i, and |G|^2 falls from
      // 25 to about 2.45.
      const std::complex<double> G = 1.0 / (std::complex<double>(w - 2.0, 0.2) - sigma);
      const double weight = std::norm(G);
      // Point 10 is on the final level, where the final propagator is 1/(i Gamma2/2) = 1/(0.1i) =
      // -10i.
      EXPECT_NEAR(std::abs(Point(spectra[k], 10) - std::complex<double>(0, -10 * weight)), 0.0, 1e-9 * weight)
          << "w " << w;
      if (c.c < 1e-3) {
        EXPECT_NEAR(weight, 1.0 / ((w - 2) * (w - 2) + 0.04), 1e-9 * weight);
      }
    }
  }
  // Refusals before any work.
  CaptureStdout();
  EXPECT_EQ(ResonantSpectraSelfEnergy(Op("H"), Op("H"), Op("T1"), &Op("T2"), {}, 1, Psi(), &chains, &spectra, 0.0,
                                      0.0, &cs, {}, 3),
            1);
  // Each decay operator needs its own shift; one operator with an empty shift list is refused.
  EXPECT_EQ(ResonantSpectraSelfEnergy(Op("H"), Op("H"), Op("T1"), &Op("T2"), {&Op("Dint")}, 1, Psi(), &chains,
                                      &spectra, 0.0, 0.0, &cs, {}, 3),
            1);
  EXPECT_NE(GetCapturedStdout().find("1 decay operators, 0 shifts"), std::string::npos);
}

// A weak decay of two coupled levels leaves the plain resonant spectra: the full Sigma matrix and
// its inversion reduce to the diagonal propagator of ResonantSpectra.
TEST_F(ResonantFinalSelfEnergy, WeakBlockSelfEnergyIsThePlainResonantSpectrum) {
  // The coupled levels lie at 2 -+ sqrt(1.16), about 0.92 and 3.08, both inside this window.
  // Emission returns the electron to mode 0 at energy 0, the middle of the final window.
  cs.Emin1 = -1, cs.Emax1 = 5, cs.NE1 = 6;
  cs.Emin2 = -1, cs.Emax2 = 1;
  // The reference run gets its own copy, so nothing it writes to the settings can reach the run
  // under test.
  ConvergenceSettingsType plain = cs;
  std::vector<TriDiagonalMatrixType> c0;
  std::vector<SpectraType> s0;
  CaptureStdout();
  ASSERT_EQ(ResonantSpectra(Op("Htwo"), Op("Htwo"), Op("T1two"), &Op("T2two"), 1, Psi(), &c0, &s0, 0.0, 0.0, &plain), 0);
  const int status = ResonantSpectraSelfEnergy(Op("Htwo"), Op("Htwo"), Op("T1two"), &Op("T2two"), {&Op("Dtwo")}, 1,
                                               Psi(), &chains, &spectra, 0.0, 0.0, &cs, {0.0}, 2);
  const std::string text = GetCapturedStdout();
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("NumberOf stuff : 2"), std::string::npos) << text;
  ASSERT_EQ(spectra.size(), s0.size());
  // The tolerance is taken from the largest value because the two emission paths interfere: the
  // amplitude goes as 0.5 z - 2.7 with z = w + 0.2i, which nearly cancels at w = 5, where a
  // relative test would be too strict.
  double largest = 0.0;
  for (const SpectraType& S : s0)
    for (int j = 0; j <= S.NE; ++j) largest = std::max(largest, std::abs(Point(S, unsigned(j))));
  // Guards against two vanishing sets of spectra agreeing trivially.
  ASSERT_GT(largest, 0.1);
  for (size_t k = 0; k < s0.size(); ++k) {
    EXPECT_STREQ(spectra[k].Name, s0[k].Name);
    for (int j = 0; j <= s0[k].NE; ++j)
      EXPECT_NEAR(std::abs(Point(spectra[k], unsigned(j)) - Point(s0[k], unsigned(j))), 0.0, 1e-9 * largest)
          << "spectrum " << k << " point " << j;
  }
}

}  // namespace
