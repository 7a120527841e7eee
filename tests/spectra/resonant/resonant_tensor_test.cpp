// The block forms of the resonant spectra: one block chain of H1 from every first-step state. By
// linearity of the resolvent, the intermediate state of a block of start vectors is that of their
// sum, so the block form must reproduce the single-chain form run from the summed excitation.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "resonant_script_fixture.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_lanczos_halves.h"
#include "spectra/resonant/resonant_spectra.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class ResonantTensor : public ResonantScriptTest {
 protected:
  void SetUp() override {
    const char* chunk = R"(
      Verbosity(0)
      local function n(k) return NewOperator("n", 4, k, k) end
      local function hop(i, j) return NewOperator(4, 0, {{i, -j, 1}}) end
      -- One electron on a ring of four sites with site energies (no degenerate levels).
      H1 = 0.3 * n(1) + 1.2 * n(2) - 0.4 * n(3)
      for i = 0, 3 do
        local j = (i + 1) % 4
        H1 = H1 + 0.7 * (hop(i, j) + hop(j, i))
      end
      H2 = 0.5 * H1 + 0.8 * n(0) - 0.2 * n(2)
      psi0 = NewWavefunction(4, 0, {{"1000", 1}})
      psi1 = NewWavefunction(4, 0, {{"0100", 1}})
      T1a, T1b = hop(1, 0), hop(2, 0)
      T1ab = T1a + T1b
      T1ai = (0.6 + 0.8 * I) * T1a      -- complex start vector
      T1aib = T1ai + T1b
      T1c = hop(2, 0) + hop(3, 1)   -- psi0 -> site 2, psi1 -> site 3
      T1s = hop(2, 0) + hop(3, 0)   -- psi0 -> sites 2 and 3
      T2a, T2b = hop(0, 1) + 0.5 * hop(3, 2), hop(2, 3) + hop(1, 1)
      basis = NewWavefunction(4, 0, {{"1000", 1}, {"0100", 1}, {"0010", 1}, {"0001", 1}})
    )";
    OpenModel(chunk);
  }
  static ConvergenceSettingsType Settings(uint32_t ntri1) {
    ConvergenceSettingsType cs = InitConvergenceSettings();
    cs.NTri1 = ntri1;
    cs.NTri2 = 10;
    cs.NE1 = 6;
    cs.NE2 = 40;
    cs.Gamma1 = 0.3;
    cs.Gamma2 = 0.2;
    return cs;
  }
};

double LargestValue(const std::vector<SpectraType>& S) {
  double m = 0.0;
  for (const SpectraType& s : S)
    for (int j = 0; j <= s.NE; ++j) m = std::max({m, std::fabs(s.Re[j]), std::fabs(s.Im[j])});
  return m;
}

void ExpectSameSpectra(const std::vector<SpectraType>& A, const std::vector<SpectraType>& B, const std::string& what) {
  ASSERT_EQ(A.size(), B.size()) << what;
  const double tol = 1e-10 * std::max(1.0, LargestValue(B));
  for (size_t k = 0; k < A.size(); ++k) {
    ASSERT_EQ(A[k].NE, B[k].NE) << what;
    EXPECT_NEAR(A[k].Emin, B[k].Emin, 1e-12) << what;
    EXPECT_NEAR(A[k].Emax, B[k].Emax, 1e-12) << what;
    EXPECT_NEAR(A[k].ResonantEnergy, B[k].ResonantEnergy, 1e-12) << what << " record " << k;
    for (int j = 0; j <= A[k].NE; ++j) {
      EXPECT_NEAR(A[k].Re[j], B[k].Re[j], tol) << what << " record " << k << " point " << j;
      EXPECT_NEAR(A[k].Im[j], B[k].Im[j], tol) << what << " record " << k << " point " << j;
    }
  }
}

// Block of start vectors against the single chain from their sum (both spanning the whole space
// of the fixture, so that both resolvents are exact); automatic windows on both
// steps, so that the intermediate window of the block form must also sit where the single-chain
// form puts it (measured from E1, also for a large E1).
TEST_F(ResonantTensor, BlockFormEqualsTheSingleChainOfTheSummedExcitation) {
  const OperatorType& H1 = Global<OperatorType>("H1");
  const OperatorType& H2 = Global<OperatorType>("H2");
  const OperatorType T2[] = {Global<OperatorType>("T2a"), Global<OperatorType>("T2b")};
  const WaveFunctionType psiBoth[] = {Global<WaveFunctionType>("psi0"), Global<WaveFunctionType>("psi1")};
  struct Case {
    const char* what;
    std::vector<const char*> T1;
    unsigned npsi;
    const char* summed;  // the single operator with the same summed start vector on psi0
    uint32_t ntri1;  // levels of the block chain
    double E0_1, E0_2;
  };
  const Case cases[] = {
      {"one start vector", {"T1a"}, 1, "T1a", 4, 0.0, 0.0},
      {"one start vector, truncated chain", {"T1a"}, 1, "T1a", 2, 0.3, 0.0},
      {"one start vector, long chain past the breakdown", {"T1a"}, 1, "T1a", 9, 0.0, 0.0},
      {"one start vector, shifted energies", {"T1a"}, 1, "T1a", 4, 6.5, -3.0},
      {"one start vector, automatic shifts", {"T1a"}, 1, "T1a", 4, kResonantUnsetLow, kResonantUnsetLow},
      {"two excitation operators", {"T1a", "T1b"}, 1, "T1ab", 2, 0.0, 0.0},
      {"two excitation operators, deflated chain", {"T1a", "T1b"}, 1, "T1ab", 6, 2.0, 1.0},
      {"complex start vector", {"T1ai"}, 1, "T1ai", 3, 0.0, 0.0},
      {"complex and real start vectors", {"T1ai", "T1b"}, 1, "T1aib", 2, 0.0, 0.0},
      {"two initial states", {"T1c"}, 2, "T1s", 2, 0.0, 0.0},
      {"two initial states, deflated chain", {"T1c"}, 2, "T1s", 5, -1.0, 0.5},
  };
  for (const Case& c : cases) {
    std::vector<OperatorType> T1;
    for (const char* name : c.T1) T1.push_back(Global<OperatorType>(name));
    // One start vector: the same Krylov space, also when it is truncated. Several: the single
    // chain spans the whole four-state space, where both resolvents are exact.
    const bool single = c.T1.size() == 1 && c.npsi == 1;
    ConvergenceSettingsType a = Settings(c.ntri1), b = Settings(single ? c.ntri1 : 4);
    std::vector<TriDiagonalMatrixType> chainsA, chainsB;
    std::vector<SpectraType> A, B;
    CaptureStdout();
    const int statusA = ResonantSpectraTensor(H1, H2, T1.data(), unsigned(T1.size()), T2, 2, psiBoth, c.npsi,
                                              &chainsA, &A, c.E0_1, c.E0_2, &a);
    const int statusB = ResonantSpectra(H1, H2, Global<OperatorType>(c.summed), T2, 2, psiBoth[0], &chainsB, &B,
                                        c.E0_1, c.E0_2, &b);
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(statusA, 0) << c.what << "\n" << out;
    ASSERT_EQ(statusB, 0) << c.what << "\n" << out;
    EXPECT_NEAR(a.Emin1, b.Emin1, 1e-12) << c.what;
    EXPECT_NEAR(a.Emax1, b.Emax1, 1e-12) << c.what;
    EXPECT_NEAR(a.Emin2, b.Emin2, 1e-12) << c.what;
    EXPECT_NEAR(a.Emax2, b.Emax2, 1e-12) << c.what;
    EXPECT_EQ(A.size(), size_t(a.NE1 + 1) * 2) << c.what << ": (NE1+1) nT2 spectra whatever nT1 and npsi";
    ExpectSameSpectra(A, B, c.what);
    for (size_t k = 0; k < A.size(); ++k)
      EXPECT_EQ(std::string(A[k].Name), "Spectrum " + std::to_string(k) + "/2") << c.what;
    EXPECT_GT(LargestValue(A), 1e-3) << c.what << ": the case has weight";
  }
}

// Small final chains of the Lanczos form run whole, one per thread, and the final spectra of both
// forms are spread over the threads whole when there are many of them: at any thread count, below
// and above that size, the records must be those of one thread.
TEST_F(ResonantTensor, FinalSpectraIndependentOfTheThreadCount) {
  const OperatorType& H1 = Global<OperatorType>("H1");
  const OperatorType& H2 = Global<OperatorType>("H2");
  const OperatorType& T1 = Global<OperatorType>("T1ab");
  const OperatorType T2[] = {Global<OperatorType>("T2a"), Global<OperatorType>("T2b")};
  const WaveFunctionType& psi = Global<WaveFunctionType>("psi0");
  const WaveFunctionType& basis = Global<WaveFunctionType>("basis");
  const int all = omp_get_max_threads();
  struct Size {
    const char* what;
    uint32_t NE1, NE2;
  };
  // (NE1 + 1) x 2 spectra of NE2 + 1 points on chains or bases of four levels.
  const Size sizes[] = {{"few spectra (one thread)", 6, 40}, {"many spectra (a team)", 60, 2000}};
  for (const Size& z : sizes)
    for (const bool dense : {false, true}) {
      std::vector<SpectraType> reference;
      for (const int threads : {1, 2, 3, 8}) {
        ConvergenceSettingsType cs = Settings(4);
        cs.NTri2 = 4;
        cs.NE1 = z.NE1;
        cs.NE2 = z.NE2;
        std::vector<TriDiagonalMatrixType> chains;
        std::vector<SpectraType> S;
        omp_set_num_threads(threads);
        CaptureStdout();
        const int status = dense ? ResonantSpectraDense(&basis, &basis, H1, H2, &T1, 1, T2, 2, &psi, 1, &S, 0.0, 0.0, &cs)
                                 : ResonantSpectra(H1, H2, T1, T2, 2, psi, &chains, &S, 0.0, 0.0, &cs);
        const std::string out = GetCapturedStdout();
        omp_set_num_threads(all);
        const std::string what = std::string(z.what) + (dense ? ", dense" : ", Lanczos") + ", " +
                                 std::to_string(threads) + " threads";
        ASSERT_EQ(status, 0) << what << "\n" << out;
        ASSERT_EQ(S.size(), size_t(z.NE1 + 1) * 2) << what;
        EXPECT_GT(LargestValue(S), 1e-3) << what << ": the case has weight";
        if (threads == 1) {
          reference = std::move(S);
          continue;
        }
        ExpectSameSpectra(S, reference, what);
        for (size_t k = 0; k < S.size(); ++k) {
          EXPECT_EQ(std::string(S[k].Name), std::string(reference[k].Name)) << what;
          EXPECT_NEAR(S[k].ChainB[0], reference[k].ChainB[0], 1e-12) << what;
        }
      }
    }
}

// The final chains of a run of grid points share one H2: after the first chain of the run, the
// chains whose start lies in the basis the chain before them ended on run on it from their first
// step (the report lines of mask 0x200), and the spectra are those of the quiet run, where the
// runs spread over the threads.
TEST_F(ResonantTensor, FinalChainsStartOnTheBasisTheChainBeforeEndedOn) {
  const OperatorType& H1 = Global<OperatorType>("H1");
  const OperatorType& H2 = Global<OperatorType>("H2");
  const OperatorType& T1 = Global<OperatorType>("T1ab");
  const OperatorType T2[] = {Global<OperatorType>("T2a"), Global<OperatorType>("T2b")};
  const WaveFunctionType& psi = Global<WaveFunctionType>("psi0");
  std::vector<SpectraType> spectra[2];
  std::string out;
  for (const uint32_t verbosity : {0x200u, 0u}) {
    ConvergenceSettingsType cs = Settings(4);
    cs.NTri2 = 8;
    cs.NE1 = 12;
    std::vector<TriDiagonalMatrixType> chains;
    const uint32_t saved = GlobalVerbosity;
    GlobalVerbosity = verbosity;
    CaptureStdout();
    const int status = ResonantSpectra(H1, H2, T1, T2, 2, psi, &chains, &spectra[verbosity ? 0 : 1], 0.0, 0.0, &cs);
    const std::string text = GetCapturedStdout();
    GlobalVerbosity = saved;
    ASSERT_EQ(status, 0) << text;
    if (verbosity) out = text;
  }
  size_t fromFirst = 0;
  for (size_t at = out.find("Lanczos steps from 1 on a fixed basis"); at != std::string::npos;
       at = out.find("Lanczos steps from 1 on a fixed basis", at + 1))
    ++fromFirst;
  // 13 grid points of 2 chains, in runs of 4 points: at least the chains after the first of a run.
  EXPECT_GE(fromFirst, size_t(13 * 2 - 5)) << out;
  ExpectSameSpectra(spectra[1], spectra[0], "quiet run");
}

TEST_F(ResonantTensor, WarningsForUnsetShiftsWithSeveralInitialStates) {
  const OperatorType& H1 = Global<OperatorType>("H1");
  const OperatorType T1[] = {Global<OperatorType>("T1c")};
  const OperatorType T2[] = {Global<OperatorType>("T2a")};
  const WaveFunctionType psi[] = {Global<WaveFunctionType>("psi0"), Global<WaveFunctionType>("psi1")};
  struct Case {
    unsigned npsi;
    double E0_1, E0_2;
    int warnings, g1, g2;
  };
  const Case cases[] = {
      {1, kResonantUnsetLow, kResonantUnsetLow, 0, 0, 0},
      {2, kResonantUnsetLow, kResonantUnsetLow, 2, 1, 1},
      {2, 0.0, kResonantUnsetLow, 1, 0, 1},
      {2, kResonantUnsetLow, 0.0, 1, 1, 0},
      {2, 0.0, 0.0, 0, 0, 0},
  };
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    ConvergenceSettingsType cs = Settings(3);
    std::vector<TriDiagonalMatrixType> chains;
    std::vector<SpectraType> spectra;
    CaptureStdout();
    EXPECT_EQ(ResonantSpectraTensor(H1, H1, T1, 1, T2, 1, psi, c.npsi, &chains, &spectra, c.E0_1, c.E0_2, &cs), 0);
    const std::string out = GetCapturedStdout();
    const std::string head =
        "Warning in function ResonantSpectraTensor\nFunction called with 2 wavefunctions but no fixed energy shift "
        "set.\n";
    EXPECT_EQ(count(out, head), c.warnings) << out;
    EXPECT_EQ(count(out, "For the calculation of G1 we assume G1 = 1/(w-H1+energy1 + i Gamma/2) with energy1 = "
                         "<psi[0] | H1 | psi[0]> for all psi[i].\n"),
              c.g1);
    EXPECT_EQ(count(out, "For the calculation of G2 we assume G2 = 1/(w-H2+energy2 + i Gamma/2) with energy2 = "
                         "<psi[0] | H2 | psi[0]> for all psi[i].\n"),
              c.g2);
    EXPECT_EQ(count(out, "This does not seem to make physical sence to me.\nIf you are convinced that what you do is "
                         "ok, please contact me to discuss and I will change this warning.\n"),
              c.warnings);
  }
}

TEST_F(ResonantTensor, StatusesAndThePartiallyDenseForm) {
  const OperatorType& H1 = Global<OperatorType>("H1");
  const OperatorType T1[] = {Global<OperatorType>("T1a"), Global<OperatorType>("T1b")};
  const OperatorType T2[] = {Global<OperatorType>("T2a")};
  const WaveFunctionType psi[] = {Global<WaveFunctionType>("psi0")};
  std::vector<TriDiagonalMatrixType> chains(3);
  std::vector<SpectraType> spectra(2);
  ConvergenceSettingsType cs = Settings(4);
  CaptureStdout();
  EXPECT_EQ(ResonantSpectraPartialDense(H1, H1, T1, 2, T2, 1, psi, 1, &chains, &spectra, 0.0, 0.0, &cs), 0);
  EXPECT_EQ(chains.size(), 3u);
  EXPECT_EQ(spectra.size(), 2u);
  // Counts of zero are refused before any work.
  EXPECT_EQ(ResonantSpectraTensor(H1, H1, T1, 0, T2, 1, psi, 1, &chains, &spectra, 0.0, 0.0, &cs), 1);
  EXPECT_EQ(ResonantSpectraTensor(H1, H1, T1, 2, T2, 0, psi, 1, &chains, &spectra, 0.0, 0.0, &cs), 1);
  EXPECT_EQ(ResonantSpectraTensor(H1, H1, T1, 2, T2, 1, psi, 0, &chains, &spectra, 0.0, 0.0, &cs), 1);
  cs.NTri1 = 0;
  EXPECT_EQ(ResonantSpectraTensor(H1, H1, T1, 2, T2, 1, psi, 1, &chains, &spectra, 0.0, 0.0, &cs), 1);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Error in ResonantSpectraTensor: 0 excitation operators"), std::string::npos) << out;
  EXPECT_NE(out.find("Error in ResonantSpectraTensor: 0 emission operators"), std::string::npos) << out;
}

// Final chains long enough that their eigensystems (the weighted ends of the automatic final
// window) are solved on threads of their own: the window, every spectrum's weighted ends and the
// spectra are those of one thread, bit for bit, at every thread count.
class ResonantLongChains : public ResonantScriptTest {
 protected:
  void SetUp() override {
    OpenModel(R"(
      Verbosity(0)
      -- Four spinless electrons on a ring of ten sites with site energies and a nearest-neighbour
      -- repulsion: 210 determinants, chains of 60 levels that do not end early.
      local L = 10
      local function n(k) return NewOperator("n", L, k, k) end
      local function hop(i, j) return NewOperator(L, 0, {{i, -j, 1}}) end
      H1 = 0 * n(0)
      for i = 0, L - 1 do
        local j = (i + 1) % L
        H1 = H1 + 0.13 * (i % 3) * n(i) - (hop(i, j) + hop(j, i)) + 0.9 * n(i) * n(j)
      end
      H2 = H1 + 1.1 * n(0)
      psi = NewWavefunction(L, 0, {{"1101000100", 1}})
      T1 = hop(0, 1) + 0.4 * hop(4, 3)
      T2a, T2b = hop(1, 0) + 0.3 * hop(2, 7), hop(6, 5) + hop(9, 8)
    )");
  }
};

TEST_F(ResonantLongChains, WindowAndSpectraIndependentOfTheThreadCount) {
  const OperatorType T2[] = {Op("T2a"), Op("T2b")};
  const int all = omp_get_max_threads();
  std::vector<SpectraType> reference;
  ConvergenceSettingsType first;
  for (const int threads : {1, 2, 3, 8}) {
    ConvergenceSettingsType cs = InitConvergenceSettings();
    cs.NTri1 = 30;
    cs.NTri2 = 60;
    cs.NE1 = 3;
    cs.NE2 = 200;
    cs.Gamma1 = 0.3;
    cs.Gamma2 = 0.2;
    std::vector<TriDiagonalMatrixType> chains;
    std::vector<SpectraType> S;
    omp_set_num_threads(threads);
    CaptureStdout();
    const int status = ResonantSpectra(Op("H1"), Op("H2"), Op("T1"), T2, 2, Psi(), &chains, &S, 0.0, 0.0, &cs);
    const std::string out = GetCapturedStdout();
    omp_set_num_threads(all);
    const std::string what = std::to_string(threads) + " threads";
    ASSERT_EQ(status, 0) << what << "\n" << out;
    ASSERT_EQ(S.size(), size_t(4 * 2)) << what;
    for (const TriDiagonalMatrixType& c : chains) EXPECT_EQ(c.N, 60u) << what << ": the chains run to the end";
    if (threads == 1) {
      EXPECT_GT(LargestValue(S), 1e-3) << "the case has weight";
      EXPECT_LT(cs.Emin2, cs.Emax2);
      reference = std::move(S);
      first = cs;
      continue;
    }
    EXPECT_EQ(cs.Emin2, first.Emin2) << what;
    EXPECT_EQ(cs.Emax2, first.Emax2) << what;
    EXPECT_EQ(cs.NE2, first.NE2) << what;
    ASSERT_EQ(S.size(), reference.size()) << what;
    for (size_t k = 0; k < S.size(); ++k) {
      EXPECT_EQ(S[k].EminPole, reference[k].EminPole) << what << " record " << k;
      EXPECT_EQ(S[k].EmaxPole, reference[k].EmaxPole) << what << " record " << k;
      ASSERT_EQ(S[k].NE, reference[k].NE) << what;
      for (int j = 0; j <= S[k].NE; ++j) {
        EXPECT_EQ(S[k].Re[j], reference[k].Re[j]) << what << " record " << k << " point " << j;
        EXPECT_EQ(S[k].Im[j], reference[k].Im[j]) << what << " record " << k << " point " << j;
      }
    }
  }
}

TEST_F(ResonantLongChains, WindowFromTheFirstRowsAsFromTheWholeEigensystems) {
  // The final window and the weights outside it from the first rows of the chains' eigenvectors
  // against those from the whole eigensystems: the same poles and weights to rounding, so the same
  // window and grid and the same spectra (their continued fractions do not use the eigensystems).
  const OperatorType T2[] = {Op("T2a"), Op("T2b")};
  struct Run {
    ConvergenceSettingsType cs;
    std::vector<SpectraType> S;
    ResonantChainChecks checks;
  };
  Run runs[2];
  for (int whole = 0; whole < 2; ++whole) {
    Run& r = runs[whole];
    r.cs = InitConvergenceSettings();
    r.cs.NTri1 = 30;
    r.cs.NTri2 = 60;
    r.cs.NE1 = 3;
    r.cs.NE2 = 200;
    r.cs.Gamma1 = 0.3;
    r.cs.Gamma2 = 0.2;
    std::vector<TriDiagonalMatrixType> chains;
    gResonantWindowFirstRow = whole == 0;
    CaptureStdout();
    const int status =
        ResonantSpectra(Op("H1"), Op("H2"), Op("T1"), T2, 2, Psi(), &chains, &r.S, 0.0, 0.0, &r.cs, &r.checks);
    const std::string out = GetCapturedStdout();
    gResonantWindowFirstRow = true;
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(r.S.size(), size_t(8));
  }
  const Run &a = runs[0], &b = runs[1];
  EXPECT_NEAR(a.cs.Emin2, b.cs.Emin2, 1e-12);
  EXPECT_NEAR(a.cs.Emax2, b.cs.Emax2, 1e-12);
  EXPECT_EQ(a.cs.NE2, b.cs.NE2);
  ASSERT_EQ(a.checks.poles.size(), b.checks.poles.size());
  for (size_t k = 0; k < a.S.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_NEAR(a.S[k].EminPole, b.S[k].EminPole, 1e-12);
    EXPECT_NEAR(a.S[k].EmaxPole, b.S[k].EmaxPole, 1e-12);
    const auto& pa = a.checks.poles[k];
    const auto& pb = b.checks.poles[k];
    ASSERT_EQ(pa.energy.size(), pb.energy.size());
    ASSERT_EQ(pa.weight.size(), pb.weight.size());
    double total = 0.0;
    for (size_t j = 0; j < pa.energy.size(); ++j) {
      EXPECT_NEAR(pa.energy[j], pb.energy[j], 1e-12) << j;
      EXPECT_NEAR(pa.weight[j], pb.weight[j], 1e-13) << j;
      total += pa.weight[j];
    }
    if (!pa.weight.empty()) {
      EXPECT_NEAR(total, 1.0, 1e-12);
    }
    ASSERT_EQ(a.S[k].NE, b.S[k].NE);
    const double largest = LargestValue(a.S);
    for (int j = 0; j <= a.S[k].NE; ++j) EXPECT_NEAR(a.S[k].Im[j], b.S[k].Im[j], 1e-9 * largest) << j;
  }
}

}  // namespace
