// Settings files of the model programs: positional reading with base detection, the reports
// with their field orders and titles, the super cell of the Heisenberg and t-J records, and the
// refusals of the printers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dmft_fixtures.h"
#include "programs/dmft/model_settings.h"

namespace {

// The numerical block shared by the records that start with NPsi. It ends with a newline, so a
// test can append the lines that follow it, or nothing to imitate a file that breaks off. The
// octal 010 must arrive as 8 and the hexadecimal 0x10 as 16; the words after each value are labels
// the reader has to skip.
const char* const kModelNumerics =
    "010     NPsi (octal)\n"
    "0x10    NE (hexadecimal)\n"
    "-2.5    Emin\n"
    "2.5     Emax\n"
    "0.1     Gamma\n"
    "1e-10   zeroLancEnergy\n"
    "1e-12   zeroLancWaveFunction\n"
    "50      NTriDiag\n"
    "14      NBitsKey\n";

// A one-atom cell doubled along its first vector, hence NCell 2 in the tests. Whatever is appended
// must begin with white space, or the closing 1 would fuse with 010 into 1010.
const char* const kModelSuperCell =
    "1 0 0      a\n"
    "0 1 0      b\n"
    "0 0 1      c\n"
    "0          units\n"
    "1          atoms\n"
    "Cu 0 0 0 1\n"
    "s 1 s\n"
    "2 0 0\n"
    "0 1 0\n"
    "0 0 1";  // the next value follows on this line

}  // namespace

class ModelSettingsFiles : public DmftFiles {};

// The file gives Jleg before Jrung, while the report prints Jrung first and the rung count last.
// The three couplings differ, so a swap in the reader or the printer would show.
TEST_F(ModelSettingsFiles, SpinLadderReadsWithBaseDetectionAndReportsJrungFirst) {
  SpinLaderSettings s;
  const std::string text = std::string("4     rungs\n1.0   Jleg\n0.5   Jrung\n0.1   Jcyc\n") + kModelNumerics +
                           "ladder.spectrum   SpecFile\n";
  ASSERT_EQ(FileReadSpinLaderSettings(&s, Write("ladder", text).c_str()), 0);
  EXPECT_EQ(s.NRungs, 4);
  EXPECT_EQ(s.Jleg, 1.0);
  EXPECT_EQ(s.Jrung, 0.5);
  EXPECT_EQ(s.Jcyc, 0.1);
  EXPECT_EQ(s.Numerics.NPsi, 8);
  EXPECT_EQ(s.Numerics.NE, 16);
  EXPECT_STREQ(s.Numerics.SpecFile, "ladder.spectrum");
  const std::string report = Path("report");
  ASSERT_EQ(FilePrintSpinLaderSettings(s, report.c_str(), "w"), 0);
  // The whole file is compared, so order, padding and digits all count. Positive numbers keep a
  // blank where the minus sign would stand, and 0.1 shows the digits of its nearest double,
  // 1.00000000000000006E-01.
  EXPECT_EQ(Contents(report),
            "\nSettings of Spin Lader Model\n"
            "Nearest Neighbor exchange constant Jrung:     0.500000000000000\n"
            "Nearest Neighbor exchange constant Jleg:      1.000000000000000\n"
            "Nearest Neighbor exchange constant Jcyc:      0.100000000000000\n"
            "Number of rungs                        : 4\n"
            "Additional information for numerical settings\n"
            "NPsi                 : 8\n"
            "NE                   : 16\n"
            "Emin                 : -2.50000000000000000E+00\n"
            "Emax                 :  2.50000000000000000E+00\n"
            "Gamma                :  1.00000000000000006E-01\n"
            "zeroLancEnergy       :  1.00000000000000004E-10\n"
            "zeroLancWaveFunction :  9.99999999999999980E-13\n"
            "NTriDiag             : 50\n"
            "NBitsKey             : 14\n"
            "SpecFile             : ladder.spectrum\n");
  // A missing last line leaves SpecFile as the caller had it.
  SpinLaderSettings shortRead;
  // A marker set beforehand tells an untouched field from one the reader has cleared.
  std::strcpy(shortRead.Numerics.SpecFile, "kept");
  // The text ends after NBitsKey. The reader still returns 0, so a missing SpecFile line does not
  // count as an error.
  ASSERT_EQ(FileReadSpinLaderSettings(&shortRead, Write("short", std::string("4\n1\n0.5\n0.1\n") + kModelNumerics).c_str()),
            0);
  EXPECT_STREQ(shortRead.Numerics.SpecFile, "kept");
  EXPECT_EQ(shortRead.Numerics.NBitsKey, 14);
}

TEST_F(ModelSettingsFiles, XasAndDimerisedChainRecords) {
  DMFTXASSettings x;
  // This record has no NPsi line: NE follows NBathMax directly. Both 0x0A and 012 must give 10,
  // the latter as octal 1 * 8 + 2.
  const std::string text = "bath.dat  BathFilename\n4.5  U\n7.25  Q\n0x0A  NBathMax\n200\n-1\n1\n0.2\n1e-9\n1e-13\n"
                           "30\n012\nxas.spectrum\n";
  ASSERT_EQ(FileReadDMFTXASSettings(&x, Write("xas", text).c_str()), 0);
  EXPECT_STREQ(x.BathFilename, "bath.dat");
  EXPECT_EQ(x.U, 4.5);
  EXPECT_EQ(x.Q, 7.25);
  EXPECT_EQ(x.NBathMax, 10);
  EXPECT_EQ(x.NE, 200);
  EXPECT_EQ(x.NBitsKey, 10);
  EXPECT_STREQ(x.SpecFile, "xas.spectrum");
  testing::internal::CaptureStdout();
  PrintDMFTXASSettings(x);
  const std::string xr = testing::internal::GetCapturedStdout();
  EXPECT_EQ(xr.rfind("\nSettings of XAS on DMFT model\nBathFilename         : bath.dat\n"
                     "U                    :  4.50000000000000000E+00\nQ                    :  7.25000000000000000E+00\n"
                     "NBathMax             : 10\nNE                   : 200\n",
                     0),
            0u)
      << xr;
  // Unlike the ladder report, this one runs its numerics on without a heading, and it has no NPsi
  // entry.
  EXPECT_EQ(xr.find("Additional information"), std::string::npos);
  EXPECT_EQ(xr.find("NPsi"), std::string::npos);

  // A value that begins as a number and is none names its setting; the lines after it stay in step.
  DMFTXASSettings bad;
  // 9.0 differs from the 0.2 in the file, so accepting just the leading digits of 0.2eV would be
  // noticed.
  bad.Gamma = 9.0;
  std::string units = text;
  // The four replaced characters include the newline, which the new text puts back. The number of
  // lines stays the same, so each later value keeps its position.
  units.replace(units.find("0.2\n"), 4, "0.2eV\n");
  testing::internal::CaptureStdout();
  // The call returns 1, yet reading goes on to the end: NBitsKey and SpecFile below come from
  // lines after the faulty one.
  EXPECT_EQ(FileReadDMFTXASSettings(&bad, Write("xas_units", units).c_str()), 1);
  // Equality rather than a search proves that the bad value causes this one message and no
  // follow-up errors.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in StreamReadDMFTXASSettings: the value for Gamma is no number: '0.2eV'; the field is left unchanged\n");
  EXPECT_EQ(bad.Gamma, 9.0);
  EXPECT_EQ(bad.NBitsKey, 10);
  EXPECT_STREQ(bad.SpecFile, "xas.spectrum");
  std::string exponent = text;
  // 2e2 equals 200 as a floating-point number, but NE is an integer field, so the exponent form is
  // refused instead of being read as 2.
  exponent.replace(exponent.find("200\n"), 4, "2e2\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(FileReadDMFTXASSettings(&bad, Write("xas_exponent", exponent).c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in StreamReadDMFTXASSettings: the value for NE is no integer: '2e2'; the field is left unchanged\n");

  DimerizedSpinChainSettings d;
  // The two couplings and the number of dimers come before the shared numerical block.
  ASSERT_EQ(FileReadDimerizedSpinChainSettings(
                &d, Write("dimer", std::string("1.0\n0.25\n6\n") + kModelNumerics + "d.spectrum\n").c_str()),
            0);
  EXPECT_EQ(d.NDimers, 6);
  testing::internal::CaptureStdout();
  PrintDimerizedSpinChainSettings(d);
  const std::string dr = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dr.rfind("\nSettings of Heisenberg Model\n"
                     "Nearest Neighbor exchange constant JA:     1.000000000000000\n"
                     "Nearest Neighbor exchange constant JB:     0.250000000000000\n"
                     "Number of dimers in the chain        :    6\n",
                     0),
            0u);
}

TEST_F(ModelSettingsFiles, HeisenbergAndTJRecordsCarryTheirSuperCell) {
  HeisenbergModelSettings h;
  // The leading blank separates NPsi from the last vector of the super cell, which ends without a
  // newline. LocalFourierBasis sits between NBitsKey and SpecFile in this record.
  const std::string numerics = std::string(" ") + kModelNumerics + "1   LocalFourierBasis\nh.spectrum\n";
  ASSERT_EQ(FileReadHeisenbergModelSettings(
                &h, Write("heisenberg", std::string("0.75   J\n") + kModelSuperCell + numerics).c_str()),
            0);
  EXPECT_EQ(h.J, 0.75);
  EXPECT_EQ(h.SuperCell->NCell, 2u);
  EXPECT_EQ(h.Numerics.NPsi, 8);  // read from the super cell's last line
  EXPECT_EQ(h.Numerics.LocalFourierBasis, 1);
  EXPECT_STREQ(h.Numerics.SpecFile, "h.spectrum");
  testing::internal::CaptureStdout();
  PrintHeisenbergModelSettings(h);
  const std::string hr = testing::internal::GetCapturedStdout();
  // The super cell printout comes straight after J, ahead of the numerical values.
  EXPECT_EQ(hr.rfind("\nSettings of Heisenberg Model\nNearest Neighbor exchange constant J:     0.750000000000000\n"
                     "\nprintout of Super Cell\n",
                     0),
            0u);
  EXPECT_NE(hr.find("Number of Unit Cells in super cell:    2\n"), std::string::npos);
  EXPECT_NE(hr.find("LocalFourierBasis    : 1\nSpecFile             : h.spectrum\n"), std::string::npos);

  tJModelSettings t;
  // Three values precede the super cell here, the electron count being the third; the rest of the
  // text is the same as for the Heisenberg record.
  ASSERT_EQ(FileReadtJModelSettings(
                &t, Write("tj", std::string("0.3\n1.0\n3  electrons\n") + kModelSuperCell + numerics).c_str()),
            0);
  EXPECT_EQ(t.NElectrons, 3);
  EXPECT_EQ(t.SuperCell->NCell, 2u);
  EXPECT_EQ(t.Numerics.NBitsKey, 14);
  testing::internal::CaptureStdout();
  PrinttJModelSettings(t);
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("\nSettings of tJ Model\n", 0), 0u);

  // A refused super cell is reported.
  HeisenbergModelSettings bad;
  testing::internal::CaptureStdout();
  // The coupling 1.0 is readable, so the failure comes from the super cell block. The message
  // names the stream reader, through which the file reader works.
  EXPECT_EQ(FileReadHeisenbergModelSettings(&bad, Write("bad", "1.0\nnot a cell\n").c_str()), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in StreamReadHeisenbergModelSettings"),
            std::string::npos);
}

TEST_F(ModelSettingsFiles, PrintersRefuseOtherModesAndUnopenableFiles) {
  HeisenbergModelSettings h;
  SpinLaderSettings s;
  // One capture spans all three refusals, so the checks below search for each message within the
  // joint output.
  testing::internal::CaptureStdout();
  // The record is still as constructed; the mode "r" alone is enough for the refusal.
  EXPECT_EQ(FilePrintHeisenbergModelSettings(h, Path("r").c_str(), "r"), 1);
  // Append mode can create a missing file but not the missing directory "no", so opening fails
  // although the mode is allowed.
  EXPECT_EQ(FilePrintSpinLaderSettings(s, Path("no/dir").c_str(), "a"), 1);
  EXPECT_EQ(FileReadSpinLaderSettings(&s, Path("none").c_str()), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR in FilePrintHeisenbergModelSettings.\nmode must be either \"w\" for overwrite or \"a\" "
                     "for append\n r as input is not excepted\n"),
            std::string::npos);
  EXPECT_NE(out.find("ERROR\nCan't open " + Path("no/dir") + " for writing with mode a.\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR\nCan't open " + Path("none") + " for reading.\n"), std::string::npos);
  // The refused mode must leave nothing on disk: the check of the mode comes before a file is
  // created.
  EXPECT_FALSE(std::filesystem::exists(Path("r")));
}
