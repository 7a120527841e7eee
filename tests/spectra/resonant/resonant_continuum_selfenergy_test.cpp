// Resonant spectra with a self-energy built from decay channels: closed forms on one path
// (intermediate level 2 decaying into level 0.3 or into an eight-site ring, final level 0.5), two
// coupled intermediate levels against the table form, the printed width and chain lengths, and the
// refusals before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "resonant_script_fixture.h"
#include "spectra/resonant/resonant_selfenergy.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using cplx = std::complex<double>;
using Groups = std::vector<std::vector<OperatorType>>;
using Tables = std::vector<std::vector<std::vector<double>>>;
using Lists = std::vector<std::vector<double>>;
using SigmaTable = std::vector<std::vector<Complex16>>;

// The same 1.5 and 0.3 stand as literals in the ring loop of the Lua model in SetUp;
// ContinuumRingSigma matches the model only while both places agree.
constexpr double kContinuumRingLevel = 1.5, kContinuumRingHop = 0.3;

// Build runs the form that makes the self-energy from decay channels and keeps its results in the
// fields; RunTable runs the form that is handed a finished table. Both read the shared settings
// cs.
class ResonantContinuumSelfEnergy : public ResonantScriptTest {
 protected:
  // T1 lifts the electron from mode 0 to 1 and T2 moves it on to 2, so the path has a single state
  // at each stage. Dclosed empties mode 2, which is unoccupied in the intermediate state, and
  // therefore gives nothing. The index (j + 1) % 8 ties mode 11 back to mode 4 and closes the
  // ring.
  void SetUp() override {
    // Mode 0 initial, 1 intermediate (2), 2 final (0.5), 3 a decay level (0.3), 4..11 a ring.
    const char* chunk = R"(
      Verbosity(0)
      local function n(k) return NewOperator("n", 12, k, k) end
      local function hop(i, j) return NewOperator(12, 0, {{i, -j, 1}}) end
      local ring = 0 * n(4)
      for j = 0, 7 do
        local a, b = 4 + j, 4 + (j + 1) % 8
        ring = ring + 1.5 * n(a) + 0.3 * (hop(a, b) + hop(b, a))
      end
      H = 2 * n(1) + 0.5 * n(2) + 0.3 * n(3) + ring
      psi = NewWavefunction(12, 0, {{"100000000000", 1}})
      T1, T2 = hop(1, 0), hop(2, 1)
      D, Dhalf, Dring, Dclosed = hop(3, 1), 0.5 * hop(3, 1), hop(4, 1), hop(3, 2)
      -- Two coupled intermediate levels, both decaying into level 0.3.
      Htwo = n(1) + 3 * n(2) + 0.3 * n(3) + 0.4 * (hop(1, 2) + hop(2, 1))
      T1two, T2two = hop(1, 0) + 0.5 * hop(2, 0), hop(0, 1) - hop(0, 2)
      Dtwo = hop(3, 1) + 2 * hop(3, 2)
    )";
    OpenModel(chunk);
    Reset();
  }
  // The runs get cs by pointer and tests shift its window in place, so a case that needs the
  // default settings calls this first.
  void Reset() {
    cs = InitConvergenceSettings();
    cs.NTri1 = cs.NTri2 = 8;
    cs.NTri = 5;
    // Seven steps of 2.2/7: (Emax1 - Emin1)/dw rounds below 7 here.
    cs.Emin1 = 1, cs.Emax1 = 3.2, cs.NE1 = 7, cs.Gamma1 = 0.4;
    // Final energies step by 1/20 = 0.05, so point 10 falls on the final level 0.5, where 1/(0.5 -
    // 0.5 + i 0.2/2) = -10 i.
    cs.Emin2 = 0, cs.Emax2 = 1, cs.NE2 = 20, cs.Gamma2 = 0.2;
  }
  int Build(const char* H, const char* T1name, const char* T2name, const Groups& Uk, const Tables& Fk,
            const Lists& EC, double GammaSE, double E0_1 = 0.0) {
    chains.clear();
    spectra.clear();
    CaptureStdout();
    const int status = ResonantSpectrumCNSED(Op(H), Op(H), Op(T1name), &Op(T2name), 1, Psi(), &chains, &spectra, E0_1,
                                             0.0, &cs, Uk, Fk, EC, GammaSE, &failure, &sigma);
    text = GetCapturedStdout();
    return status;
  }
  int RunTable(const char* H, const char* T1name, const char* T2name, const SigmaTable& table,
            std::vector<SpectraType>* out) {
    std::vector<TriDiagonalMatrixType> c;
    CaptureStdout();
    const int status =
        ResonantSpectrumCNSED(Op(H), Op(H), Op(T1name), &Op(T2name), 1, Psi(), &c, out, 0.0, 0.0, &cs, table);
    GetCapturedStdout();
    return status;
  }
  // Both ends count: Omega(0) = 1 and Omega(7) = 3.2 with the default settings. The energy is
  // relative to E0_1, which the caller adds.
  double Omega(unsigned k) const { return cs.Emin1 + k * (cs.Emax1 - cs.Emin1) / cs.NE1; }

  ConvergenceSettingsType cs;
  std::vector<TriDiagonalMatrixType> chains;
  std::vector<SpectraType> spectra;
  // Indexed as sigma[n][k]: intermediate eigenstate n, grid point k.
  SigmaTable sigma;
  std::string failure, text;
};

cplx ContinuumPoint(const SpectraType& S, unsigned j) { return {S.Re[j], S.Im[j]}; }
cplx Cx16(const Complex16& z) { return {z.re, z.im}; }

// sum over the ring's eigenstates (weight 1/8 each on a site) of 1/(w - eps - E_k + i Gamma/2).
cplx ContinuumRingSigma(double w, double eps, double Gamma) {
  cplx s = 0.0;
  // The eigenenergies are 1.5 + 0.6 cos(2 pi k / 8). k and 8 - k coincide, which leaves five
  // distinct levels: 2.1, about 1.924, 1.5, about 1.076 and 0.9.
  for (int k = 0; k < 8; ++k)
    s += 0.125 / cplx(w - eps - kContinuumRingLevel - 2 * kContinuumRingHop * std::cos(2 * M_PI * k / 8), Gamma / 2);
  return s;
}

// The single path: the self-energy table against its closed form at every grid point, and the
// final spectrum at e = 0.5, -10 i |g|^2 with g = 1/(w - 2 - i Im Sigma(w)).
TEST_F(ResonantContinuumSelfEnergy, ClosedFormsOfTheContinuumSelfEnergyOnOnePath) {
  const double eps = 0.4, G = 0.1;
  // One decay level at 0.3, reached through a channel of energy e; c2 is the squared total
  // amplitude. Operators within a group add before squaring: D with weight 1 and Dhalf = 0.5 D
  // with weight 2 give (1 + 1)^2 = 4. Separate channels add after squaring: 1 and 0.5^2 = 0.25.
  const auto level = [](double w, double c2, double e, double Gamma) { return c2 / cplx(w - e - 0.3, Gamma / 2); };
  struct Case {
    const char* what;
    Groups Uk;
    Tables Fk;
    Lists EC;
    double GammaSE, E0_1;
    std::function<cplx(double)> want;  // Sigma at the absolute energy w
  } cases[] = {
      {"no channel group: no width", {}, {}, {}, G, 0.0, [](double) { return cplx(0.0); }},
      {"one operator, one channel", {{Op("D")}}, {{{1.0}}}, {{eps}}, G, 0.0,
       [&](double w) { return level(w, 1.0, eps, G); }},
      {"a group acts as the sum of its operators, each with its weight", {{Op("D"), Op("Dhalf")}}, {{{1.0, 2.0}}},
       {{eps}}, G, 0.0, [&](double w) { return level(w, 4.0, eps, G); }},
      {"two channels", {{Op("D")}}, {{{1.0}, {0.5}}}, {{eps, 0.9}}, G, 0.0,
       [&](double w) { return level(w, 1.0, eps, G) + level(w, 0.25, 0.9, G); }},
      {"a closed channel adds nothing", {{Op("Dclosed")}}, {{{1.0}}}, {{eps}}, G, 0.0,
       [](double) { return cplx(0.0); }},
      {"the continuum of a ring", {{Op("Dring")}}, {{{1.0}}}, {{eps}}, G, 0.0,
       [&](double w) { return ContinuumRingSigma(w, eps, G); }},
      {"two groups add", {{Op("D")}, {Op("Dring")}}, {{{1.0}}, {{1.0}}}, {{eps}, {0.2}}, G, 0.0,
       [&](double w) { return level(w, 1.0, eps, G) + ContinuumRingSigma(w, 0.2, G); }},
      {"GammaSE < 0: three spacings of the first continuum energies", {{Op("D")}}, {{{1.0}}}, {{eps, 0.5, 0.6}}, -1.0,
       0.0, [&](double w) { return level(w, 1.0, eps, 3 * (0.5 - eps)); }},
      {"GammaSE < 0 with one continuum energy: Gamma2", {{Op("D")}}, {{{1.0}}}, {{eps}}, -1.0, 0.0,
       [&](double w) { return level(w, 1.0, eps, 0.2); }},
      {"E0_1 = 0.7 and the window moved by -0.7: the same energies", {{Op("D")}, {Op("Dring")}},
       {{{1.0}}, {{1.0}}}, {{eps}, {0.2}}, G, 0.7,
       [&](double w) { return level(w, 1.0, eps, G) + ContinuumRingSigma(w, 0.2, G); }},
  };
  // Only the imaginary part may act on the spectra; unless some case has a sizeable real part,
  // that rule would go untested.
  bool realPart = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // The window moves down by E0_1 so that E0_1 + Omega(k) gives the same absolute energies as in
    // the unshifted cases.
    cs.Emin1 -= c.E0_1, cs.Emax1 -= c.E0_1;
    ASSERT_EQ(Build("H", "T1", "T2", c.Uk, c.Fk, c.EC, c.GammaSE, c.E0_1), 0) << text;
    // Seven steps need eight spectra; truncating a quotient just below 7 would lose the last one.
    ASSERT_EQ(spectra.size(), 8u);
    ASSERT_EQ(sigma.size(), 1u);
    ASSERT_EQ(sigma[0].size(), 8u) << "NE1 + 1 grid points";
    for (unsigned k = 0; k <= 7; ++k) {
      const double w = c.E0_1 + Omega(k);
      const cplx s = c.want(w);
      EXPECT_NEAR(std::abs(Cx16(sigma[0][k]) - s), 0.0, 1e-10 * (1 + std::abs(s))) << "w " << w;
      realPart = realPart || std::fabs(s.real()) > 0.1;
      // Gamma1 = 0.4 does not enter: the width comes from Im Sigma alone. The cases without width
      // stay finite because no grid point hits the level at 2; the nearest is Omega(3) = 1 + 3 *
      // 2.2/7, about 1.943.
      const double weight = std::norm(1.0 / cplx(w - 2.0, -s.imag()));
      const SpectraType& S = spectra[k];
      EXPECT_EQ(std::string(S.Name), "Spectrum wres " + std::to_string(k) + "/7 T2 0/1");
      EXPECT_NEAR(std::abs(ContinuumPoint(S, 10) - cplx(0, -10 * weight)), 0.0, 1e-9 * weight) << "w " << w;
    }
    EXPECT_NE(text.find("energy1 = " + std::string(c.E0_1 == 0.0 ? "0.000000E+00" : "7.000000E-01")),
              std::string::npos);
    // A negative GammaSE is replaced: by 3 * (0.5 - 0.4) = 0.3 from the first two continuum
    // energies, or by Gamma2 = 0.2 when there is only one and no spacing to take.
    if (c.GammaSE < 0) {
      EXPECT_NE(text.find(c.EC[0].size() > 1 ? " gamma = 3.000000E-01\n" : " gamma = 2.000000E-01\n"),
                std::string::npos)
          << text;
    }
  }
  EXPECT_TRUE(realPart) << "the cases must hold self-energies whose real part would shift the resonance";
}

// The continuum chain keeps NTri blocks: the block chain's eigenvalues (NTri per start function)
// and the kept continuum energies are counted in the printed lines. The ring's Krylov space from
// one site has five levels, so five blocks reach the closed form and more blocks deflate.
TEST_F(ResonantContinuumSelfEnergy, ContinuumChainsKeepNTriBlocks) {
  struct Case {
    unsigned NTri, chainValues, continuumValues;
    bool exact;
  } cases[] = {{2, 2, 2, false}, {5, 5, 5, true}, {8, 8, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("NTri " + std::to_string(c.NTri));
    cs.NTri = c.NTri;
    ASSERT_EQ(Build("H", "T1", "T2", {{Op("Dring")}}, {{{1.0}}}, {{0.4}}, 0.1), 0) << text;
    const std::string lines = "\n#Eauger = " + std::to_string(c.chainValues) + "\n";
    const size_t first = text.find(lines);
    ASSERT_NE(first, std::string::npos) << text;
    // The search restarts on the newline that ends the first match, because adjacent lines share
    // it. Starting later would miss an adjacent second line; starting at the first match would
    // find the same line again when both counts are equal.
    EXPECT_NE(text.find("\n#Eauger = " + std::to_string(c.continuumValues) + "\n", first + lines.size() - 1),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("jxw test if the chagne I made is ok"), std::string::npos);
    double worst = 0.0;
    for (unsigned k = 0; k <= 7; ++k)
      worst = std::max(worst, std::abs(Cx16(sigma[0][k]) - ContinuumRingSigma(Omega(k), 0.4, 0.1)));
    if (c.exact) {
      EXPECT_LT(worst, 1e-10);
    } else {
      // A lower bound on the error: a run that ignored NTri and kept all five levels would land
      // near rounding and fail here.
      EXPECT_GT(worst, 1e-3) << "two blocks cannot hold the ring's five levels";
    }
  }
}

// Two coupled intermediate levels, their decays into one level deflating the start block to one
// function: every eigenstate n gets |u_n1 + 2 u_n2|^2/(w - eps - 0.3 + i Gamma/2), and the spectra
// are those of the table form given only the imaginary part of that table; given the whole table,
// the table form shifts the resonances.
TEST_F(ResonantContinuumSelfEnergy, CoupledLevelsEqualTheTableFormWithTheImaginaryPart) {
  cs.Emin1 = -1, cs.Emax1 = 5, cs.NE1 = 6;
  // T2two returns the electron to mode 0, whose energy is 0, so the final window is centred there.
  cs.Emin2 = -1, cs.Emax2 = 1;
  const double eps = 0.4, G = 0.3;
  ASSERT_EQ(Build("Htwo", "T1two", "T2two", {{Op("Dtwo")}}, {{{1.0}}}, {{eps}}, G), 0) << text;
  EXPECT_NE(text.find("\n#Eauger = 10\n"), std::string::npos) << text;  // five blocks of two
  EXPECT_NE(text.find("\n#Eauger = 1\n"), std::string::npos) << text;   // one continuum state
  ASSERT_EQ(sigma.size(), 2u);
  SigmaTable imaginary(2), whole(2);
  // Htwo has 1 and 3 on the diagonal and 0.4 beside them, so its eigenvalues are 2 -+ sqrt(1.16),
  // about 0.923 and 3.077.
  const double root = std::sqrt(1.0 + 0.16);
  for (unsigned n = 0; n < 2; ++n) {
    const double lambda = 2.0 + (n == 0 ? -root : root);
    // The first row of (Htwo - lambda) u = 0 gives u2/u1 = (lambda - 1)/0.4, hence the
    // unnormalised vector (0.4, lambda - 1). The two c2 are about 0.365 and 4.635 and sum to 1^2 +
    // 2^2 = 5, the squared norm of the decay amplitudes.
    const double u1 = 0.4, u2 = lambda - 1.0, norm2 = u1 * u1 + u2 * u2;
    const double c2 = (u1 + 2 * u2) * (u1 + 2 * u2) / norm2;
    ASSERT_EQ(sigma[n].size(), 7u);
    for (unsigned k = 0; k <= 6; ++k) {
      const cplx s = c2 / cplx(Omega(k) - eps - 0.3, G / 2);
      EXPECT_NEAR(std::abs(Cx16(sigma[n][k]) - s), 0.0, 1e-10 * std::abs(s)) << "n " << n << " k " << k;
      imaginary[n].push_back(Complex16{0.0, s.imag()});
      whole[n].push_back(Complex16{s.real(), s.imag()});
    }
  }
  std::vector<SpectraType> same, shifted;
  // RunTable hands cs over by pointer; restoring this copy gives both table runs identical
  // settings.
  ConvergenceSettingsType settled = cs;
  ASSERT_EQ(RunTable("Htwo", "T1two", "T2two", imaginary, &same), 0);
  cs = settled;
  ASSERT_EQ(RunTable("Htwo", "T1two", "T2two", whole, &shifted), 0);
  ASSERT_EQ(same.size(), spectra.size());
  ASSERT_EQ(shifted.size(), spectra.size());
  double largest = 0.0, moved = 0.0;
  for (const SpectraType& S : same)
    for (int j = 0; j <= S.NE; ++j) largest = std::max(largest, std::abs(ContinuumPoint(S, unsigned(j))));
  // Spectra that are zero everywhere would pass the comparison below, whose tolerance scales with
  // this value.
  ASSERT_GT(largest, 0.1);
  for (size_t k = 0; k < spectra.size(); ++k)
    for (int j = 0; j <= spectra[k].NE; ++j) {
      const cplx built = ContinuumPoint(spectra[k], unsigned(j));
      EXPECT_NEAR(std::abs(built - ContinuumPoint(same[k], unsigned(j))), 0.0, 1e-9 * largest)
          << "spectrum " << k << " point " << j;
      moved = std::max(moved, std::abs(built - ContinuumPoint(shifted[k], unsigned(j))));
    }
  EXPECT_GT(moved, 1e-3 * largest) << "the real part enters the table form";
}

TEST_F(ResonantContinuumSelfEnergy, RefusesMismatchedChannelData) {
  const Groups one = {{Op("D")}};
  // The last two messages carry the nested error text of the channel routine. Group and row
  // numbers count from 1, so the empty second group is reported as group 2.
  struct Case {
    const char* what;
    Groups Uk;
    Tables Fk;
    Lists EC;
    unsigned NTri;
    const char* message;
  } cases[] = {
      {"Fk shorter than Uk", one, {}, {{0.4}}, 5,
       "1 channel groups in Uk, 0 channel tables in Fk and 1 lists in EnergyContinuum (one of each per group)"},
      {"EnergyContinuum longer than Uk", one, {{{1.0}}}, {{0.4}, {0.5}}, 5,
       "1 channel groups in Uk, 1 channel tables in Fk and 2 lists in EnergyContinuum"},
      {"an empty group", {{Op("D")}, {}}, {{{1.0}}, {{1.0}}}, {{0.4}, {0.4}}, 5,
       "channel group 2 of Uk holds no decay operator"},
      {"no continuum levels", one, {{{1.0}}}, {{0.4}}, 0, "NTri = 0 leaves no continuum for the channel groups"},
      {"a channel row shorter than the group", {{Op("D"), Op("Dhalf")}}, {{{1.0}}}, {{0.4}}, 5,
       "CalcCNSE failed for channel group 1 (Error in Tobrek.CNSEDiag: row 1 of the channel table W has 1 values"},
      {"fewer continuum energies than channels", one, {{{1.0}, {1.0}}}, {{0.4}}, 5,
       "CalcCNSE failed for channel group 1 (Error in Tobrek.CNSEDiag: 1 channel energies for 2 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // cs is not reset between cases, so each one sets its own NTri; the 0 of the fourth would
    // otherwise carry over to the two after it.
    cs.NTri = c.NTri;
    EXPECT_EQ(Build("H", "T1", "T2", c.Uk, c.Fk, c.EC, 0.1), 1);
    EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    EXPECT_NE(text.find(std::string("Error in ResonantSpectrumCNSED: ") + c.message), std::string::npos) << text;
    // A refusal leaves all three outputs empty, also when it arises within the calculation for a
    // channel group.
    EXPECT_TRUE(chains.empty());
    EXPECT_TRUE(spectra.empty());
    EXPECT_TRUE(sigma.empty());
  }
}

}  // namespace
