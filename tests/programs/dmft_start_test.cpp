// The start of a DMFT run: loop file names, the readers of G0, GBath, Sigma and the start
// function with their fallbacks, the default start functions and the excitation operators.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dmft_fixtures.h"
#include "greens/chains/chain_files.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_files.h"
#include "programs/dmft/dmft_start.h"

namespace {

// Returns the filled modes of determinant e in ascending order. Determinants are counted from 1,
// and mode 0 sits in the highest bit of the first byte: mode 9 is found in byte 9 >> 3 = 1 under
// the mask 0x80 >> 1 = 0x40.
std::vector<unsigned> DmftStartOccupied(const WaveFunctionType& psi, uint32_t e) {
  std::vector<unsigned> modes;
  const uint8_t* det = WaveFunctionDet(psi, e);
  for (unsigned m = 0; m < psi.NFermion; ++m)
    if (det[m >> 3] & (0x80u >> (m & 7))) modes.push_back(m);
  return modes;
}

}  // namespace

class DmftStart : public DmftFiles {
 protected:
  // A settings file whose file names lie in the test directory.
  std::string Settings(int chemPot, int symmetrization, int iStart = 7, int NBath = 2) {
    // The settings are read by position, so the bare values below must keep the line order of a
    // settings file. The 0 on the Spectra line brings no Q list with it, and the closing 12 is
    // NBitsKey.
    char text[4096];
    std::snprintf(text, sizeof(text),
                  "%s\n%s\n%s\n%s\n1.0\n0.125\n0.5\n0.01\n%i\n2\n%i\n20\n0\n%i\n80\n30\n0.5\n4.0\n%i\n0\n"
                  "1000\n-10\n10\n0.1\n1e-12\n1e-14\n100\n12\n",
                  Path("G0").c_str(), Path("run/G").c_str(), Path("spectrum").c_str(), Path("psi/P").c_str(), chemPot,
                  iStart, symmetrization, NBath);
    return Write("settings", text);
  }
};

// The loop number is padded to three digits and a longer one is kept whole: 7 becomes 007, 1234
// stays 1234. The name has to fit a buffer of 256 characters with its terminator.
TEST_F(DmftStart, LoopFileNamesAndTheirLimit) {
  char name[256];
  ASSERT_EQ(DMFTLoopFileName(name, "run/G", "", 7, "test"), 0);
  EXPECT_STREQ(name, "run/G007");
  ASSERT_EQ(DMFTLoopFileName(name, "run/G", "Sigma", 7, "test"), 0);
  EXPECT_STREQ(name, "run/GSigma007");
  ASSERT_EQ(DMFTLoopFileName(name, "r", "", 1234, "test"), 0);
  EXPECT_STREQ(name, "r1234");
  const std::string root(252, 'r');
  ASSERT_EQ(DMFTLoopFileName(name, root.c_str(), "", 7, "test"), 0);  // 255 characters fit
  testing::internal::CaptureStdout();
  // 253 + 3 characters make 256 and leave no room for the terminator; 252 + 5 + 3 = 260 is refused
  // as well. The last argument is the caller's name, which the error line carries.
  EXPECT_EQ(DMFTLoopFileName(name, (root + "r").c_str(), "", 7, "initializeDMFTReadPsi"), 1);
  EXPECT_EQ(DMFTLoopFileName(name, root.c_str(), "Sigma", 7, "initializeDMFTReadSigma"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in initializeDMFTReadPsi"), std::string::npos);
  EXPECT_NE(out.find("Error in initializeDMFTReadSigma"), std::string::npos);
  // A refused call leaves an empty name behind, not the 255 characters of the last call that
  // succeeded.
  EXPECT_STREQ(name, "");
}

TEST_F(DmftStart, FirstLoopStartsFromG0WithSigmaZeroAndTheDefaultFunction) {
  AndersonMatrixType star = MakeStar({0.0, 0.1, -1.0, 1.0}, {1.0, 0.4, 0.3});
  // The star's own mu differs from the 0.125 of the settings, so the starts below show which of
  // the two was taken.
  star.mu = 0.9;
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, Path("G0").c_str(), "w"), 0);
  DMFTSettings s;
  AndersonMatrixType G0;
  ListOfPoles Sigma;
  WaveFunctionType psi;
  testing::internal::CaptureStdout();
  // The test directory holds neither run/GSigma007 nor psi/P007, so both readers take their
  // fallback and the start still returns 0.
  ASSERT_EQ(initializeDMFT(Settings(0, 0).c_str(), &s, &G0, &Sigma, &psi), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(G0.name, "G0");
  EXPECT_EQ(G0.N, 3u);
  EXPECT_EQ(G0.mu, 0.125);  // the settings' mu0 replaces the file's
  EXPECT_NE(out.find("File for the selfenergy " + Path("run/GSigma007") + " does not excist\n"
                     "Start from the situation where Sigma=0\n"),
            std::string::npos);
  // A vanishing Sigma is held as one pole of zero weight at zero energy, not as an empty list.
  ASSERT_EQ(Sigma.N, 1u);
  EXPECT_EQ(Sigma.a[0], 0.0);
  EXPECT_EQ(Sigma.b[0], 0.0);
  EXPECT_STREQ(Sigma.name, "Sigma");
  EXPECT_NE(out.find("Wave-function file: '" + Path("psi/P007") + "' does not excist\n Started from new function\n"),
            std::string::npos);
  // NBath = 2 is used for both bath counts, which gives 4 + 2 * (2 + 2) = 12 modes.
  EXPECT_STREQ(psi.name, "DMFT 2 2");
  EXPECT_EQ(psi.NFermion, 12u);
  EXPECT_EQ(psi.NBitsKey, 12u);
  EXPECT_EQ(DmftStartOccupied(psi, 1), (std::vector<unsigned>{0, 1, 4, 5, 8, 9}));
  EXPECT_NE(out.find("Settings of self-consistent DMFT calculation"), std::string::npos);
  WaveFunctionFree(&psi);

  // Bit 1: mu0 comes from the file; bit 2 of the symmetrisation mirrors the bath around it.
  testing::internal::CaptureStdout();
  ASSERT_EQ(initializeDMFT(Settings(1, 2).c_str(), &s, &G0, &Sigma, &psi), 0);
  const std::string mirrored = testing::internal::GetCapturedStdout();
  // The chemical potential of the file is also written back into the settings, in place of their
  // 0.125.
  EXPECT_EQ(s.mu0, 0.9);
  EXPECT_EQ(G0.mu, 0.9);
  EXPECT_NE(mirrored.find("Symmetrize G0(w-mu0) -= G0(mu0-w)^*\n"), std::string::npos);
  ASSERT_EQ(G0.N, 5u);
  // Mirroring around 0.9 sends the bath level -1 to 2.8 and the level 1 to 0.8, and the copies
  // follow the original levels. The coupling 0.4 is divided by the square root of 2, so a level
  // and its mirror image keep the squared coupling: 0.16 = 2 * 0.08.
  EXPECT_NEAR(G0.a[4], 2 * 0.9 + 1.0, 1e-15);
  EXPECT_NEAR(G0.a[5], 2 * 0.9 - 1.0, 1e-15);
  EXPECT_NEAR(G0.b[3], 0.4 / std::sqrt(2.0), 1e-15);
  WaveFunctionFree(&psi);

  // The bath of a loop without its file starts as G0.
  AndersonMatrixType GBath;
  ListOfPoles GBathPoles;
  testing::internal::CaptureStdout();
  // G0 is no argument here, so the fallback has to reach it through the settings. Five poles show
  // that the mirrored bath was taken; the star as stored would give three.
  ASSERT_EQ(initializeDMFTReadGBath(&s, &GBath, &GBathPoles), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Start from the situation where GBath=G0"), std::string::npos);
  EXPECT_STREQ(GBath.name, "GBath");
  EXPECT_STREQ(GBathPoles.name, "GBath");
  EXPECT_EQ(GBathPoles.N, 5u);
  // The pole weights are the squared overlaps of a normalised impurity state with the eigenstates
  // of the star, so their sum is 1 whatever the levels are.
  double weight = 0.0;
  for (unsigned i = 0; i < GBathPoles.N; ++i) weight += GBathPoles.b[i];
  EXPECT_NEAR(weight, 1.0, 1e-13);
}

TEST_F(DmftStart, FilesOfALoopAreReadAndBadOnesRefused) {
  AndersonMatrixType star = MakeStar({0.0, 0.1, -1.0, 1.0}, {1.0, 0.4, 0.3});
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, Path("G0").c_str(), "w"), 0);
  std::filesystem::create_directories(Path("run"));
  std::filesystem::create_directories(Path("psi"));
  ListOfPoles sigma = MakePoles({-1.0, 1.0}, {0.25, 0.25});
  ASSERT_EQ(FilePrintPlainListOfPoles(sigma, Path("run/GSigma003").c_str(), "w"), 0);
  ASSERT_EQ(FilePrintPlainListOfPoles(sigma, Path("run/G003").c_str(), "w"), 0);
  // A stored function with the counts 3 and 2 in its name: 14 modes accepted, 12 refused.
  for (unsigned modes : {14u, 12u}) {
    SCOPED_TRACE(modes);
    WaveFunctionType stored;
    // Only the number of modes matters here: this creator makes 2 + 2 * (x + y) modes, so x = 6
    // gives 14 and x = 5 gives 12.
    ASSERT_EQ(CreateWaveFunctionDMFT(&stored, (modes - 2) / 2, 0, 8), 0);
    // The reader takes the bath sizes from the stored name. Counts of 3 and 2 ask for 4 + 2 * (3 +
    // 2) = 14 modes, which the function of 12 modes contradicts.
    WavefunctionSetName(&stored, "DMFT 3 2");
    ASSERT_EQ(FilePrintWaveFunctionPlainBinary(stored, Path("psi/P003").c_str(), "w"), 0);
    WaveFunctionFree(&stored);
    DMFTSettings s;
    AndersonMatrixType G0;
    ListOfPoles Sigma;
    WaveFunctionType psi;
    testing::internal::CaptureStdout();
    const int status = initializeDMFT(Settings(0, 0, 3).c_str(), &s, &G0, &Sigma, &psi);
    const std::string out = testing::internal::GetCapturedStdout();
    // Sigma is checked for both functions: it has been read even when the start fails on the wave
    // function.
    EXPECT_EQ(Sigma.N, 2u);
    EXPECT_STREQ(Sigma.name, "Sigma");
    EXPECT_NE(out.find("\nRead Sigma from file \"" + Path("run/GSigma003") + "\"\n"), std::string::npos);
    if (modes == 14) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(out.find("Wave-function \"DMFT\" found has 3 conduction bath sites, 2 valence bath sites and 14 "
                         "Fermions in basis\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_NE(out.find("The total number of Fermions is incompatible witht the bath sizes\n"
                         "This wave-function can not be used to start from\n"
                         "Fatal Error in initializeDMFTReadPsi\n"),
                std::string::npos);
    }
    // A refused start may leave psi without a function, so the mode count decides whether there is
    // something to free.
    if (psi.NFermion != 0) WaveFunctionFree(&psi);
    AndersonMatrixType GBath;
    ListOfPoles GBathPoles;
    // The settings are filled even after the refused start, so the bath of loop 3 can be read from
    // run/G003; its two poles are those of the file.
    ASSERT_EQ(initializeDMFTReadGBath(&s, &GBath, &GBathPoles), 0);
    EXPECT_STREQ(GBath.name, "GBath");
    EXPECT_EQ(GBathPoles.N, 2u);
  }
  // Files that exist but do not hold what they should, and a missing settings or G0 file.
  Write("run/GSigma003", "not a Green's function\n");
  DMFTSettings s;
  AndersonMatrixType G0;
  ListOfPoles Sigma;
  WaveFunctionType psi;
  testing::internal::CaptureStdout();
  // Three separate failures: an unreadable Sigma, a missing settings file, and a missing G0. The
  // bad Sigma file is still there in the third call, yet G0 has to be named as the cause.
  EXPECT_EQ(initializeDMFT(Settings(0, 0, 3).c_str(), &s, &G0, &Sigma, &psi), 1);
  EXPECT_EQ(initializeDMFT(Path("none").c_str(), &s, &G0, &Sigma, &psi), 1);
  std::filesystem::remove(Path("G0"));
  EXPECT_EQ(initializeDMFT(Settings(0, 0, 3).c_str(), &s, &G0, &Sigma, &psi), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Fatal Error in initializeDMFTReadSigma\n Failed to read Sigma from file " + Path("run/G")),
            std::string::npos);
  EXPECT_NE(out.find("Fatal Error in initializeDMFT\n Failed to read DMFT Settings from file " + Path("none")),
            std::string::npos);
  EXPECT_NE(out.find("Fatal Error in main\n Failed to read G0 from file " + Path("G0")), std::string::npos);
}

TEST(DmftStartFunctions, DefaultFunctionsAndExcitationOperators) {
  // The creators differ in the modes before the bath, four for the second and two for the other.
  // Behind them lie two halves of x + y modes with the first x of each filled: for 2 and 1 these
  // are 2, 3 and 5, 6, and mode 1 is filled as well.
  struct Case {
    bool second;
    unsigned x, y;
    unsigned modes;
    std::vector<unsigned> occupied;
    const char* name;
  } cases[] = {
      {true, 2, 2, 12, {0, 1, 4, 5, 8, 9}, "DMFT 2 2"},
      {false, 2, 1, 8, {1, 2, 3, 5, 6}, "DMFT 2 1"},
      {false, 0, 3, 8, {1}, "DMFT 0 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFunctionType psi;
    ASSERT_EQ(c.second ? CreateWaveFunctionDMFTSecond(&psi, c.x, c.y, 16) : CreateWaveFunctionDMFT(&psi, c.x, c.y, 16),
              0);
    EXPECT_EQ(psi.NFermion, c.modes);
    EXPECT_EQ(psi.NBoson, 0u);
    EXPECT_EQ(psi.QComplex, 0u);
    EXPECT_STREQ(psi.name, c.name);
    ASSERT_EQ(psi.N, 1u);
    EXPECT_EQ(WaveFunctionRe(psi, 1), 1.0);
    EXPECT_EQ(DmftStartOccupied(psi, 1), c.occupied);
    WaveFunctionFree(&psi);
  }
  // The code of an elementary operator holds the mode in its low bits, and 32768 added to it marks
  // a creation: 1 removes a particle from mode 1, 32769 adds one there.
  struct Op {
    int (*make)(OperatorType*, unsigned);
    uint16_t code;
  } ops[] = {{CreatePESupOperatorDMFT, 0},
             {CreatePESdnOperatorDMFT, 1},
             {CreateIPESupOperatorDMFT, 32768},
             {CreateIPESdnOperatorDMFT, 32769}};
  for (const Op& op : ops) {
    // NWord counts the bytes of a determinant, the mode count divided by 8 and rounded up: 16
    // modes fit two bytes, 17 need a third.
    for (auto [NF, bytes] : {std::pair{2u, 1u}, {16u, 2u}, {17u, 3u}}) {
      OperatorType O;
      ASSERT_EQ(op.make(&O, NF), 0);
      EXPECT_EQ(O.NFermion, NF);
      EXPECT_EQ(O.NWord, bytes);
      ASSERT_EQ(O.l[1].N, 1u);
      EXPECT_EQ(O.l[1].o[0], op.code);
      EXPECT_EQ(O.l[1].VRe[0], 1.0);
      FreeOperator(&O);
    }
  }
  // With a single mode the spin-up operator still finds mode 0, while spin down needs mode 1 and
  // is refused; with no modes spin up is refused too.
  OperatorType O;
  ASSERT_EQ(CreatePESupOperatorDMFT(&O, 1), 0);
  EXPECT_EQ(O.NWord, 1u);
  FreeOperator(&O);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreatePESdnOperatorDMFT(&O, 1), 1);
  EXPECT_EQ(CreateIPESupOperatorDMFT(&O, 0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("has no mode 1"), std::string::npos);
  // The addition of spin down fills an empty mode 1 and annihilates a filled one.
  ASSERT_EQ(CreateIPESdnOperatorDMFT(&O, 6), 0);
  for (unsigned nOccupied : {0u, 1u}) {
    WaveFunctionType psi, out;
    // The two counts add up to 2 in both passes, so psi has 2 + 2 * 2 = 6 modes and matches the
    // operator made for 6.
    ASSERT_EQ(CreateWaveFunctionDMFT(&psi, nOccupied, 2 - nOccupied, 8), 0);
    // CreateWaveFunctionDMFT fills mode 1; take it out again for the empty case.
    if (nOccupied == 0) {
      OperatorType remove;
      ASSERT_EQ(CreatePESdnOperatorDMFT(&remove, 6), 0);
      WaveFunctionType empty;
      ASSERT_EQ(OperatorPsi(remove, psi, &empty), 0);
      WaveFunctionFree(&psi);
      psi = empty;
      FreeOperator(&remove);
    }
    ASSERT_EQ(OperatorPsi(O, psi, &out), 0);
    // The squared norm judges both cases: 1 after filling the empty mode, 0 when mode 1 was
    // filled. The sum also copes with a result that has no determinants or stores a zero
    // coefficient.
    double norm = 0.0;
    for (uint32_t e = 1; e <= out.N; ++e) norm += WaveFunctionRe(out, e) * WaveFunctionRe(out, e);
    EXPECT_NEAR(norm, nOccupied == 0 ? 1.0 : 0.0, 1e-15);
    if (nOccupied == 0 && out.N > 0) {
      EXPECT_EQ(DmftStartOccupied(out, 1)[0], 1u);
    }
    WaveFunctionFree(&psi);
    WaveFunctionFree(&out);
  }
  FreeOperator(&O);
}

TEST_F(DmftStart, FailedFallbackIsAFailure) {
  AndersonMatrixType star = MakeStar({0.0, 0.1, -1.0, 1.0}, {1.0, 0.4, 0.3});
  ASSERT_EQ(FilePrintPlainAndersonMatrix(star, Path("G0").c_str(), "w"), 0);
  DMFTSettings s;
  AndersonMatrixType G0;
  ListOfPoles Sigma;
  WaveFunctionType psi;
  // A default start function of 80004 modes cannot be made.
  testing::internal::CaptureStdout();
  // G0 is readable and the missing Sigma has its fallback, so the wave function is what fails.
  // Both the creator's message and that of the reader calling it must appear, and the status must
  // be 1.
  EXPECT_EQ(initializeDMFT(Settings(0, 0, 7, 20000).c_str(), &s, &G0, &Sigma, &psi), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in CreateWaveFunctionDMFT"), std::string::npos);
  EXPECT_NE(out.find("Fatal Error in initializeDMFTReadPsi\n Failed to read PsiStart from file"), std::string::npos);
}
