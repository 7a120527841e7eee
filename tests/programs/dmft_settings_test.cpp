// The DMFT settings file: positional reading with comments, the Q list behind Spectra, the
// half-filling override, the exact report, and the refusals of the readers and printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dmft_fixtures.h"
#include "programs/dmft/dmft_settings.h"

namespace {

// Lines 1 to 28 of a settings file; `spectra` is line 20 with whatever follows it.
std::string DmftSettingsText(const std::string& spectra, const std::string& symmetrization = "0",
                             const std::string& chemPot = "3") {
  return "G0.dat        the star of G0\n"
         "\n"
         "run/G    # root\n"
         "spectra/S\n"
         "psi/P\n"
         "1.0   Nelectron\n"
         "0.25  mu0\n"
         "0.5   mu\n"
         "0.01  Teff\n" +
         chemPot + "     ChemPotOptions\n" +
         "2     NSpinOrbitalSites\n"
         "7     iStart\n"
         "20    Ni\n"
         "0     DysonPerturbation\n" +
         symmetrization + "  SymmetrizationOptions\n" +
         "80    NGCluster\n"
         "30    NGBath\n"
         "0.5   Mix\n"
         "4.0   U\n"
         "3     NBath\n" +
         spectra + "\n" +
         "1000  NE\n"
         "-10   Emin\n"
         "10    Emax\n"
         "0.1   Gamma\n"
         "1e-12 zeroLancEnergy\n"
         "1e-14 zeroLancWaveFunction\n"
         "100   NTriDiag\n"
         "16    NBitsKey\n";
}

}  // namespace

class DmftSettingsFile : public DmftFiles {};

TEST_F(DmftSettingsFile, ReadsEveryLineSkippingBlankLinesAndComments) {
  DMFTSettings s;
  ASSERT_EQ(FileReadDMFTSettings(&s, Write("set", DmftSettingsText("40 2 0.5 1.5 spectra")).c_str()), 0);
  EXPECT_STREQ(s.G0FileName, "G0.dat");
  EXPECT_STREQ(s.RootFileName, "run/G");
  EXPECT_STREQ(s.SpecRootFileName, "spectra/S");
  EXPECT_STREQ(s.WaveFunctionRootFileName, "psi/P");
  EXPECT_EQ(s.Nelectron, 1.0);
  EXPECT_EQ(s.mu0, 0.25);
  EXPECT_EQ(s.mu, 0.5);
  EXPECT_EQ(s.Teff, 0.01);
  EXPECT_EQ(s.ChemPotOptions, 3);
  EXPECT_EQ(s.NSpinOrbitalSites, 2);
  EXPECT_EQ(s.iStart, 7);
  EXPECT_EQ(s.Ni, 20);
  EXPECT_EQ(s.NGCluster, 80);
  EXPECT_EQ(s.NGBath, 30);
  EXPECT_EQ(s.U, 4.0);
  EXPECT_EQ(s.NBath, 3);
  EXPECT_EQ(s.Spectra, 40);
  ASSERT_EQ(s.NQ, 2u);
  ASSERT_EQ(s.Q.size(), 2u);
  EXPECT_EQ(s.Q[0], 0.5);
  EXPECT_EQ(s.Q[1], 1.5);
  EXPECT_EQ(s.NE, 1000);
  EXPECT_EQ(s.Emin, -10.0);
  EXPECT_EQ(s.Gamma, 0.1);
  EXPECT_EQ(s.zeroLancWaveFunction, 1e-14);
  EXPECT_EQ(s.NTriDiag, 100);
  EXPECT_EQ(s.NBitsKey, 16);
}

TEST_F(DmftSettingsFile, ReportHasTheExactText) {
  DMFTSettings s;
  ASSERT_EQ(FileReadDMFTSettings(&s, Write("set", DmftSettingsText("41\n 2 0.5\n1.5", "3")).c_str()), 0);
  const std::string report = Path("report");
  ASSERT_EQ(FilePrintDMFTSettings(s, report.c_str(), "w"), 0);
  const std::string b25(25, ' '), b24(24, ' ');
  const std::string expected =
      "\nSettings of self-consistent DMFT calculation\n"
      "G0FileName               : G0.dat\n"
      "RootFileName             : run/G\n"
      "SpecRootFileName         : spectra/S\n"
      "WaveFunctionRootFileName : psi/P\n"
      "number of electrons      :  1.000000000000000E+00\n"
      "Chemical potential of G0 :  2.500000000000000E-01\n"
      "Chemical potential of G  :  5.000000000000000E-01\n"
      "Effective temperature    :  1.000000000000000E-02\n" +
      b25 + "converged results do not depent on Teff, convergence speed and stability do\n" +
      "Options for Chemical pot : 3\n" + b25 +
      "( 1) mu and mu0 are read from G0 and Sigma, values in imput ignored;\n" + b25 +
      "( 2) Calculations done at fixed mu, Nelectron ignored;\n" +
      "# of spin-orbitals-sites : 2\n"
      "iStart                   : 7\n"
      "Ni                       : 20\n"
      "Dyson perturbation       : 0\n"
      "Symmetrizaton options    : 3\n" +
      b25 + "( 1) HAnd_grd += (U+1)S^2;\n" + b25 + "( 2) G(w) +=-G(-w)^*; G(w)/=2;\n" +
      "NGCluster                : 80\n"
      "NGBath                   : 30\n"
      "Mix                      :  5.00000000000000000E-01\n"
      "U                        :  4.00000000000000000E+00\n"
      "NBath                    : 3\n"
      "Spectra                  : 41\n" +
      b24 + "(   1) Calculate spectra each loop;\n" + b24 + "(   8) N-1;\n" + b24 + "(  32) XAS;\n" +
      "  NQ                     : 2\n"
      "  Q[  0]                 :  5.00000000000000000E-01\n"
      "  Q[  1]                 :  1.50000000000000000E+00\n"
      "NE                       : 1000\n"
      "Emin                     : -1.00000000000000000E+01\n"
      "Emax                     :  1.00000000000000000E+01\n"
      "Gamma                    :  1.00000000000000006E-01\n"
      "zeroLancEnergy           :  9.99999999999999980E-13\n"
      "zeroLancWaveFunction     :  9.99999999999999999E-15\n"
      "NTriDiag                 : 100\n"
      "NBitsKey                 : 16\n";
  EXPECT_EQ(Contents(report), expected);
  // Appending writes the report a second time behind the first.
  ASSERT_EQ(FilePrintDMFTSettings(s, report.c_str(), "a"), 0);
  EXPECT_EQ(Contents(report), expected + expected);
}

TEST_F(DmftSettingsFile, SpectraBitsDecideTheQListAndItsReport) {
  struct Case {
    std::string line;
    int spectra;
    unsigned nq;
    size_t listed;
    bool nqLine;
  } cases[] = {
      {"32 2 0.5 1.5", 32, 2, 2, true},  // the list on the Spectra line
      {"32 0", 0, 0, 0, false},          // an empty list clears Spectra
      {"2", 2, 1, 0, false},             // no list, no NQ line
      {"256", 256, 1, 0, true},          // printer's mask only: NQ 1 shown, no Q lines
      {"16 1 3.0", 16, 1, 1, false},     // reader's mask only: a list the report does not show
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DMFTSettings s;
    ASSERT_EQ(FileReadDMFTSettings(&s, Write("set", DmftSettingsText(c.line)).c_str()), 0);
    EXPECT_EQ(s.Spectra, c.spectra);
    EXPECT_EQ(s.NQ, c.nq);
    EXPECT_EQ(s.Q.size(), c.listed);
    EXPECT_EQ(s.NBitsKey, 16);  // the later lines stay in step
    testing::internal::CaptureStdout();
    PrintDMFTSettings(s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("  NQ ") != std::string::npos, c.nqLine);
    EXPECT_EQ(out.find("  Q[  0]") != std::string::npos, c.nqLine && c.listed > 0);
  }
}

TEST_F(DmftSettingsFile, HalfFillingOptionSetsMuAndKeepsOnlyTheFixedMuBit) {
  DMFTSettings s;
  ASSERT_EQ(FileReadDMFTSettings(&s, Write("set", DmftSettingsText("0", "8", "3")).c_str()), 0);
  EXPECT_EQ(s.mu, 2.0);
  EXPECT_EQ(s.ChemPotOptions, 2);
}

TEST_F(DmftSettingsFile, IntegersAreDecimalAndUnreadableValuesKeepTheirFields) {
  std::string text = DmftSettingsText("0");
  // iStart 010 is ten (decimal); a comment-only line for Ni keeps the caller's value.
  text.replace(text.find("7     iStart"), 12, "010   iStart");
  text.replace(text.find("20    Ni"), 8, "# Ni is not given here");
  DMFTSettings s;
  s.Ni = 99;
  ASSERT_EQ(FileReadDMFTSettings(&s, Write("set", text).c_str()), 0);
  EXPECT_EQ(s.iStart, 10);
  EXPECT_EQ(s.Ni, 99);
  EXPECT_EQ(s.NBitsKey, 16);
  // Integers are decimal and read whole: scanning took the first digits ("0x10" as 0, "1e3" as
  // 1, 4294967297 as its low bits) and dropped the rest with the line. Such a value is refused
  // naming the setting, and the field keeps its value.
  struct IntegerCase {
    const char* ne;
    int status, value;
  };
  const IntegerCase integers[] = {
      {"0x10", 1, 7}, {"1e3", 1, 7},  {"1.5", 1, 7},  {"4294967297", 1, 7}, {"12abc", 1, 7},
      {"+12", 0, 12}, {"-0", 0, 0},   {"012", 0, 12}, {"# comment", 0, 7},  {"2000-comment", 0, 2000},
  };
  for (const IntegerCase& c : integers) {
    SCOPED_TRACE(c.ne);
    std::string bad = DmftSettingsText("0");
    bad.replace(bad.find("1000  NE"), 8, std::string(c.ne) + " NE");
    DMFTSettings n;
    n.NE = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FileReadDMFTSettings(&n, Write("ne", bad).c_str()), c.status);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n.NE, c.value);
    EXPECT_EQ(n.Emin, -10.0);
    EXPECT_EQ(n.NBitsKey, 16);
    EXPECT_EQ(printed, c.status == 0 ? std::string()
                                     : "Error in StreamReadDMFTSettings: the value for NE is no integer: '" +
                                           std::string(c.ne) + "'; the field is left unchanged\n");
  }
  // A number cut in its exponent (the C library's scanning read its mantissa; Fortran's "2.5D"
  // alone too) or run into letters is no value: refused with a line naming the setting, where the
  // field used to stay at the caller's value and the run went on with it. The following lines stay
  // in step; a comment alone still keeps the field.
  struct Case {
    const char* gamma;
    int status;
    double value;
  };
  const Case cases[] = {
      {"0.2e-", 1, 7.0}, {"2.5D", 1, 7.0},       {"0.1eV", 1, 7.0},        {"1.5d+", 1, 7.0},
      {"1.0D-03", 0, 1e-3}, {"2.5d+1", 0, 25.0}, {"0.5-comment", 0, 0.5}, {"# no value", 0, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gamma);
    std::string bad = DmftSettingsText("0");
    bad.replace(bad.find("0.1   Gamma"), 11, std::string(c.gamma) + " Gamma");
    DMFTSettings g;
    g.Gamma = 7.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FileReadDMFTSettings(&g, Write("gamma", bad).c_str()), c.status);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.Gamma, c.value);
    EXPECT_EQ(g.zeroLancEnergy, 1e-12);
    EXPECT_EQ(g.NBitsKey, 16);
    EXPECT_EQ(printed, c.status == 0 ? std::string()
                                     : "Error in StreamReadDMFTSettings: the value for Gamma is no number: '" +
                                           std::string(c.gamma) + "'; the field is left unchanged\n");
  }
  // Cut where the file ends; a last number without a line break reads whole.
  std::string cut = DmftSettingsText("0");
  cut = cut.substr(0, cut.find("1e-14") + 3);
  DMFTSettings c;
  c.zeroLancWaveFunction = 3.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadDMFTSettings(&c, Write("cut", cut).c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("the value for zeroLancWaveFunction is no number: '1e-'"),
            std::string::npos);
  EXPECT_EQ(c.zeroLancWaveFunction, 3.0);
  EXPECT_EQ(c.zeroLancEnergy, 1e-12);
  ASSERT_EQ(FileReadDMFTSettings(&c, Write("whole", cut + "14").c_str()), 0);
  EXPECT_EQ(c.zeroLancWaveFunction, 1e-14);
  // In the Q list too.
  DMFTSettings q;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadDMFTSettings(&q, Write("q", DmftSettingsText("32 2 0.5 1.5D spectra")).c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("the value for Q is no number: '1.5D'"), std::string::npos);
  // A comment of any length is dropped with its line: past 999 characters its tail was read as the
  // next value, and every later setting one line off.
  std::string longComment = DmftSettingsText("0");
  longComment.replace(longComment.find("0.25  mu0"), 9, "0.25  " + std::string(1500, 'c'));
  DMFTSettings l;
  ASSERT_EQ(FileReadDMFTSettings(&l, Write("long", longComment).c_str()), 0);
  EXPECT_EQ(l.mu0, 0.25);
  EXPECT_EQ(l.mu, 0.5);
  EXPECT_EQ(l.NBitsKey, 16);
  // A short file leaves the fields it does not reach.
  DMFTSettings shortRead;
  shortRead.NTriDiag = 5;
  ASSERT_EQ(FileReadDMFTSettings(&shortRead, Write("short", "G0\nroot\n").c_str()), 0);
  EXPECT_STREQ(shortRead.RootFileName, "root");
  EXPECT_EQ(shortRead.NTriDiag, 5);
}

TEST_F(DmftSettingsFile, RefusesBadQCountsLongWordsAndBadFiles) {
  DMFTSettings s;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadDMFTSettings(&s, Write("neg", DmftSettingsText("32 -1 0.5")).c_str()), 1);
  EXPECT_EQ(FileReadDMFTSettings(&s, Write("huge", DmftSettingsText("32 4294967296")).c_str()), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in StreamReadDMFTSettings: NQ = -1"), std::string::npos);
  EXPECT_TRUE(s.Q.empty());
  EXPECT_EQ(s.NQ, 1u);
  // A count that is no whole integer: scanned by its first digits, "2.5" gave NQ = 2 and ".5" as
  // the first Q.
  for (const char* count : {"2.5", "2e0", "0x2", "2Q"}) {
    SCOPED_TRACE(count);
    DMFTSettings c;
    testing::internal::CaptureStdout();
    EXPECT_EQ(FileReadDMFTSettings(&c, Write("frac", DmftSettingsText(std::string("32 ") + count + " 0.5 1.5")).c_str()),
              1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("Error in StreamReadDMFTSettings: the value for NQ is no integer: '") + count + "'"),
              std::string::npos);
    EXPECT_TRUE(c.Q.empty());
  }

  DMFTSettings w;
  std::strcpy(w.G0FileName, "kept");
  std::string text = DmftSettingsText("0");
  text.replace(0, 6, std::string(256, 'x'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadDMFTSettings(&w, Write("long", text).c_str()), 1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("longer than 255 characters"), std::string::npos);
  EXPECT_STREQ(w.G0FileName, "kept");
  EXPECT_STREQ(w.RootFileName, "run/G");  // the following lines stay in step
  EXPECT_EQ(w.NBitsKey, 16);
  text = DmftSettingsText("0");
  text.replace(0, 6, std::string(255, 'y'));
  EXPECT_EQ(FileReadDMFTSettings(&w, Write("fits", text).c_str()), 0);
  EXPECT_EQ(std::string(w.G0FileName), std::string(255, 'y'));

  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadDMFTSettings(&s, Path("missing").c_str()), 1);
  EXPECT_EQ(FilePrintDMFTSettings(s, Path("r").c_str(), "r"), 1);
  EXPECT_EQ(FilePrintDMFTSettings(s, Path("wb").c_str(), "wb"), 1);
  EXPECT_EQ(FilePrintDMFTSettings(s, Path("no/such/dir").c_str(), "w"), 1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR\nCan't open " + Path("missing") + " for reading.\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR in FilePrintDMFTSettings.\nmode must be either \"w\" for overwrite or \"a\" for append\n "
                     "wb as input is not excepted\n"),
            std::string::npos);
  EXPECT_NE(out.find("ERROR\nCan't open " + Path("no/such/dir") + " for writing with mode w.\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Path("r")));
  EXPECT_FALSE(std::filesystem::exists(Path("wb")));
}
