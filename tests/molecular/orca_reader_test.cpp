// The ORCA reader on small written outputs: labels, normalisation, shells, phases, basis order,
// column blocks, energies, repeated prints, and the refusals of unusable files.
#include "molecular/orca_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../host/comma_locale.h"
#include "orca_output_writer.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Oxygen (s, s, p shells) and hydrogen (one s shell), the labels in ORCA's order pz, px, py.
orca_test::Output WaterLike() {
  orca_test::Output o;
  o.atoms = {{"O", 0.0, 0.0, 0.25}, {"H", 1.5, 0.0, -0.75}};
  o.basis = {{"O", {{'S', {{10.0, 0.6}, {2.0, 0.4}}}, {'S', {{0.5, 1.0}}}, {'P', {{1.0, 1.0}}}}},
             {"H", {{'S', {{1.0, 1.0}}}}}};
  o.labels = {"0O   1s", "0O   2s", "0O   1pz", "0O   1px", "0O   1py", "1H   1s"};
  const size_t N = o.labels.size();
  o.S.assign(N, std::vector<double>(N, 0.0));
  o.C.assign(N, std::vector<double>(N, 0.0));
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j) {
      o.S[i][j] = i == j ? 1.0 : 0.01 * static_cast<double>(i + 1) * static_cast<double>(j + 1) / 10.0;
      o.C[i][j] = 0.1 * static_cast<double>(i + 1) + 0.01 * static_cast<double>(j + 1);
    }
  o.energies = {-1.0, -0.5, -0.3, 0.1, 0.2, 0.4};
  o.occupations = {2, 2, 2, 0, 0, 0};
  return o;
}

std::string ReadFailure(const std::string& path) {
  try {
    FileReadOrca(path);
  } catch (const OrcaFormatError& e) {
    return std::string("format: ") + e.what();
  } catch (const FileOpenException& e) {
    return "open: " + e.path;
  } catch (const std::out_of_range&) {
    return "position";
  }
  return "read";
}

TEST(OrcaReader, LabelsAndComponents) {
  const struct {
    const char* label;
    const char* name;
  } cases[] = {{"  0O   1pz", "0_O_1p0"},     {"  0O   1px", "0_O_1p1"},      {"  0O   1py", "0_O_1p-1"},
               {"  1H   1s", "1_H_1s0"},      {"  0Fe  1dx2y2", "0_Fe_1d2"},  {"  0Fe  1f-3", "0_Fe_1f-3"},
               {"  0Fe  1dxy", "0_Fe_1d-2"},  {"  0Fe  1dyz", "0_Fe_1d-1"},   {"  0Fe  1dz2", "0_Fe_1d0"},
               {"  0Fe  1dxz", "0_Fe_1d1"},   {"  0Fe  2g+4", "0_Fe_2g4"},    {"  0Fe  1f0", "0_Fe_1f0"},
               {"  0Fe  1f+1", "0_Fe_1f1"},   {"  12Cu 3s", "12_Cu_3s0"}};
  for (const auto& c : cases) EXPECT_EQ(normalizedOrcaOrbname(c.label), c.name) << c.label;
  EXPECT_THROW(normalizedOrcaOrbname("  Fe"), std::out_of_range);
  EXPECT_THROW(normalizedOrcaOrbname("  0Fe"), std::out_of_range);
  EXPECT_THROW(normalizedOrcaOrbname("12"), std::out_of_range);
}

TEST(OrcaReader, IgnoredLinesAndNumbers) {
  for (const char* line : {"", "*****", "  # Basis set for element : O", "NewGTO O", "  NO LB  MASS", "-----",
                           "OVERLAP MATRIX", "MOLECULAR ORBITALS", "CARTESIAN COORDINATES (A.U.)"})
    EXPECT_TRUE(isOrcaLineIgnored(line)) << line;
  EXPECT_FALSE(isOrcaLineIgnored("  0O   1s  -0.5"));
  EXPECT_EQ(stringToDoubleVec(" 1 2.5 -3e2 x 4"), (std::vector<double>{1, 2.5, -300}));
  EXPECT_TRUE(stringToDoubleVec("Fe 1 2").empty());
}

TEST(OrcaReader, GaussianNormalisation) {
  EXPECT_NEAR(OrcaGaussianNormfactor(1.0, 0), 2.5264751109842587, 1e-15);
  EXPECT_NEAR(OrcaGaussianNormfactor(1.0, 1), 2.9173221708553028, 1e-15);
  // (N r^l exp(-alpha r^2))^2 r^2 integrates to 1 (Simpson's rule on a fine grid).
  for (double alpha : {0.3, 1.0, 7.5})
    for (int l = 0; l <= 4; ++l) {
      const double N = OrcaGaussianNormfactor(alpha, l);
      const int n = 20000;
      const double R = 12.0 / std::sqrt(alpha), h = R / n;
      double sum = 0.0;
      for (int k = 0; k <= n; ++k) {
        const double r = k * h, f = N * std::pow(r, l) * std::exp(-alpha * r * r);
        sum += (k == 0 || k == n ? 1.0 : k % 2 ? 4.0 : 2.0) * f * f * r * r;
      }
      EXPECT_NEAR(sum * h / 3.0, 1.0, 1e-12) << "alpha " << alpha << " l " << l;
    }
}

TEST(OrcaReader, PhaseFactors) {
  const double s3 = 1.0 / std::sqrt(3.0);
  const struct {
    const char* name;
    double factor;
  } cases[] = {{"0_Fe_1f-3", -1},  {"0_Fe_1f3", -1},  {"0_Fe_1f2", 1},   {"0_Fe_1g-4", -s3}, {"0_Fe_1g3", -s3},
               {"0_Fe_1g4", -s3},  {"0_Fe_1g-2", s3}, {"0_Fe_1g0", s3},  {"0_Fe_1g2", s3},   {"0_Fe_1d2", 1},
               {"123", 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(OrcaPhaseConventionFactor(c.name), c.factor) << c.name;
}

TEST(OrcaReader, Orderings) {
  // Names that differ only in m: both orderings by m.
  EXPECT_TRUE(atomicStateSorterlnz("0_O_1p-1", "0_O_1p0"));
  EXPECT_TRUE(atomicStateSorternlz("0_O_1p-1", "0_O_1p0"));
  // s before p whatever n (lnz); n first (nlz).
  EXPECT_TRUE(atomicStateSorterlnz("0_O_3s0", "0_O_2p-1"));
  EXPECT_FALSE(atomicStateSorternlz("0_O_3s0", "0_O_2p-1"));
  EXPECT_TRUE(atomicStateSorternlz("0_O_2p1", "0_O_3s0"));
  // atom index, then element, before everything.
  EXPECT_TRUE(atomicStateSorterlnz("0_O_2p1", "1_H_1s0"));
  EXPECT_TRUE(atomicStateSorterlnz("0_Fe_2p1", "0_O_1s0"));
  EXPECT_FALSE(atomicStateSorterlnz("0_O_1s0", "0_O_1s0"));
}

TEST(OrcaReader, ReadsAndSortsTheBasis) {
  const orca_test::Output out = WaterLike();
  CaptureStdout();
  OrcaObject r = FileReadOrca(out.Write("sorted"));
  GetCapturedStdout();
  ASSERT_EQ(r.NBasis, 6u);
  EXPECT_EQ(r.BasisOrbitalNames,
            (std::vector<std::string>{"0_O_1s0", "0_O_2s0", "0_O_1p-1", "0_O_1p0", "0_O_1p1", "1_H_1s0"}));
  const int p[6] = {0, 1, 4, 2, 3, 5};  // old position of each sorted basis function
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j) {
      EXPECT_NEAR(r.OverlapMatrix.Re(i, j), out.S[p[i]][p[j]], 1e-12);
      EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(i, j), out.C[i][p[j]], 1e-12);
    }
  EXPECT_EQ(r.OverlapMatrix.QUserdata, 1);
  EXPECT_EQ(r.MolecularOrbitalMatrix.QUserdata, 1);
  ASSERT_EQ(r.Atoms.size(), 2u);
  EXPECT_STREQ(r.Atoms[0].Name, "O");
  EXPECT_STREQ(r.Atoms[1].Name, "H");
  EXPECT_EQ(r.Atoms[0].NumberOfShells, 3);
  EXPECT_DOUBLE_EQ(r.Atoms[0].Position[2], 0.25);
  EXPECT_DOUBLE_EQ(r.Atoms[1].Position[0], 1.5);
  EXPECT_DOUBLE_EQ(r.Atoms[1].Position[2], -0.75);
  // Radial parts: keys by element and shell count, normalised primitives.
  ASSERT_EQ(r.RadialFunctions.size(), 4u);
  const GaussianRadial& s1 = r.RadialFunctions.at("O_1s");
  ASSERT_EQ(s1.widths, (std::vector<double>{10.0, 2.0}));
  EXPECT_NEAR(s1.amplitudes[0], 0.6 * OrcaGaussianNormfactor(10.0, 0), 1e-12);
  EXPECT_EQ(r.RadialFunctions.at("O_1p").l, 1u);
  EXPECT_NEAR(r.RadialFunctions.at("O_1p").amplitudes[0], 2.9173221708553028, 1e-9);
  EXPECT_TRUE(r.RadialFunctions.count("O_2s") == 1 && r.RadialFunctions.count("H_1s") == 1);
}

// An output read after a script chose a locale of a decimal comma: ORCA writes '.' whatever the
// locale, and the check for words that are no number refused every one of its numbers there.
TEST(OrcaReader, ReadsTheSameNumbersInACommaLocale) {
  const orca_test::Output out = WaterLike();
  const std::string path = out.Write("comma");
  CaptureStdout();
  OrcaObject c = FileReadOrca(path);
  GetCapturedStdout();
  CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale of a decimal comma here";
  CaptureStdout();
  const std::string failure = ReadFailure(path);
  GetCapturedStdout();
  ASSERT_EQ(failure, "read");
  CaptureStdout();
  OrcaObject r = FileReadOrca(path);
  GetCapturedStdout();
  ASSERT_EQ(r.NBasis, c.NBasis);
  for (size_t i = 0; i < r.NBasis; ++i)
    for (size_t j = 0; j < r.NBasis; ++j) {
      EXPECT_EQ(r.OverlapMatrix.Re(i, j), c.OverlapMatrix.Re(i, j));
      EXPECT_EQ(r.MolecularOrbitalMatrix.Re(i, j), c.MolecularOrbitalMatrix.Re(i, j));
    }
  EXPECT_EQ(r.Atoms[1].Position[0], 1.5);
  EXPECT_EQ(r.RadialFunctions.at("O_1s").widths, c.RadialFunctions.at("O_1s").widths);
}

TEST(OrcaReader, ShellKeysAndRepeatedExponents) {
  orca_test::Output out = WaterLike();
  // S, S, P, S: the fourth shell is O_1s again and the first function stays.
  out.basis[0].shells.push_back({'S', {{99.0, 1.0}}});
  // A repeated exponent adds its amplitude.
  out.basis[1].shells[0].primitives = {{1.0, 0.25}, {1.0, 0.5}};
  OrcaObject r = FileReadOrca(out.Write("shells"));
  EXPECT_EQ(r.RadialFunctions.at("O_1s").widths, (std::vector<double>{10.0, 2.0}));
  const GaussianRadial& h = r.RadialFunctions.at("H_1s");
  ASSERT_EQ(h.widths.size(), 1u);
  EXPECT_NEAR(h.amplitudes[0], 0.75 * 2.5264751109842587, 1e-9);
}

TEST(OrcaReader, ColumnBlocksOfAnyWidth) {
  orca_test::Output out = WaterLike();
  // Eight functions: blocks of six close after row 7 of the second block; three and eight read
  // the same matrices.
  out.labels = {"0O   1s", "0O   2s", "0O   3s", "0O   4s", "0O   5s", "0O   6s", "0O   7s", "0O   8s"};
  out.atoms.resize(1);
  out.basis.resize(1);
  const size_t N = 8;
  out.S.assign(N, std::vector<double>(N, 0.0));
  out.C.assign(N, std::vector<double>(N, 0.0));
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j) {
      out.S[i][j] = i == j ? 1.0 : 0.001 * static_cast<double>(i + j);
      out.C[i][j] = std::sin(1.0 + static_cast<double>(i * N + j));
    }
  out.energies = {-2, -1, -0.5, -0.25, 0.5, 1, 2, 3};
  out.occupations = {2, 2, 2, 2, 0, 0, 0, 0};
  for (int width : {6, 3, 8}) {
    out.overlapWidth = width;
    out.orbitalWidth = width;
    OrcaObject r = FileReadOrca(out.Write("blocks" + std::to_string(width)));
    ASSERT_EQ(r.NBasis, N);
    ASSERT_EQ(r.EigenEnergies.size(), N);
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) {
        EXPECT_NEAR(r.OverlapMatrix.Re(i, j), out.S[i][j], 1e-10) << width;
        EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(i, j), out.C[i][j], 1e-10) << width;
      }
  }
  // The overlap block closes after row 7 of its last block: a further row line is not read.
  std::string text = out.Text();
  const std::string marker = "------------------\nMOLECULAR ORBITALS";
  text.insert(text.find(marker), "     0   9.0   9.0   9.0\n");
  OrcaObject r = FileReadOrca(orca_test::Output::WriteText("closed", text));
  EXPECT_NEAR(r.OverlapMatrix.Re(0, 0), 1.0, 1e-12);
}

TEST(OrcaReader, EnergiesFromMidGap) {
  orca_test::Output out = WaterLike();
  out.labels.resize(2);
  out.labels[1] = "0O   2s";
  out.atoms.resize(1);
  out.basis.resize(1);
  out.S = {{1, 0.2}, {0.2, 1}};
  out.C = {{1, 0}, {0, 1}};
  out.energies = {-0.5, 0.1};
  out.occupations = {2, 0};
  {
    OrcaObject r = FileReadOrca(out.Write("gap"));
    ASSERT_EQ(r.EigenEnergies.size(), 2u);
    EXPECT_NEAR(r.EigenEnergies[0], -8.1634173717, 1e-9);
    EXPECT_NEAR(r.EigenEnergies[1], 8.1634173717, 1e-9);
    EXPECT_EQ(r.EigenOccupations, (std::vector<double>{2, 0}));
  }
  for (std::vector<double> occupations : {std::vector<double>{2, 2}, std::vector<double>{0, 2}}) {
    out.occupations = occupations;
    CaptureStdout();
    OrcaObject r = FileReadOrca(out.Write("nogap"));
    EXPECT_NE(GetCapturedStdout().find("Warning: Could not set Fermi Energy!\n"), std::string::npos);
    EXPECT_NEAR(r.EigenEnergies[0], -13.6056956195, 1e-9);
    EXPECT_NEAR(r.EigenEnergies[1], 2.7211391239, 1e-9);
  }
}

TEST(OrcaReader, LastOrbitalPrintIsReadWhole) {
  orca_test::Output out = WaterLike();
  out.orbitalPrints = 2;
  out.orbitalWidth = 4;
  std::string text = out.Text();
  // The second print carries other coefficients and energies (every digit 1 after its marker
  // becomes 3; the column headers of blocks of four hold no 1).
  const size_t second = text.rfind("MOLECULAR ORBITALS");
  std::string tail = text.substr(second);
  for (char& c : tail)
    if (c == '1' && &c != &tail[0]) c = '3';
  text = text.substr(0, second) + tail;
  CaptureStdout();
  OrcaObject r = FileReadOrca(orca_test::Output::WriteText("twice", text));
  GetCapturedStdout();
  EXPECT_EQ(r.EigenEnergies.size(), 6u);
  EXPECT_EQ(r.EigenOccupations.size(), 6u);
  EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(0, 0), 0.33, 1e-10);
}

TEST(OrcaReader, PhaseConventionOnCoefficientsAndOverlaps) {
  orca_test::Output out;
  out.atoms = {{"Fe", 0, 0, 0}};
  out.basis = {{"Fe", {{'F', {{1.0, 1.0}}}, {'G', {{1.0, 1.0}}}}}};
  out.labels = {"0Fe  1f+3", "0Fe  1g0"};
  out.S = {{1.0, 0.3}, {0.3, 1.0}};
  out.C = {{0.5, 0.5}, {0.25, -0.25}};
  out.energies = {-0.5, 0.1};
  out.occupations = {2, 0};
  OrcaObject r = FileReadOrca(out.Write("phases"));
  ASSERT_EQ(r.BasisOrbitalNames, (std::vector<std::string>{"0_Fe_1f3", "0_Fe_1g0"}));
  const double g = 1.0 / std::sqrt(3.0);
  EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(0, 0), -0.5, 1e-12);
  EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(0, 1), 0.5 * g, 1e-12);
  EXPECT_NEAR(r.OverlapMatrix.Re(0, 1), -0.3 * g, 1e-12);
  EXPECT_NEAR(r.OverlapMatrix.Re(0, 0), 1.0, 1e-12);
  EXPECT_NEAR(r.OverlapMatrix.Re(1, 1), 1.0 / 3.0, 1e-12);
}

TEST(OrcaReader, RefusesUnusableFiles) {
  const orca_test::Output base = WaterLike();
  struct Case {
    const char* name;
    void (*change)(orca_test::Output&);
    const char* expected;  // start of the outcome
  };
  const Case cases[] = {
      {"zero", [](orca_test::Output& o) { o.dimensionText = "0"; }, "format: Error in FileReadOrca: the Orca output file "},
      {"negative", [](orca_test::Output& o) { o.dimensionText = "-4"; }, "format: "},
      {"huge", [](orca_test::Output& o) { o.dimensionText = "4294967290"; }, "format: "},
      {"toobig", [](orca_test::Output& o) { o.dimensionText = "40000"; }, "format: "},
      {"text", [](orca_test::Output& o) { o.dimensionText = "many"; }, "format: "},
      {"nodim", [](orca_test::Output& o) { o.withDimension = false; }, "format: "},
      {"nooverlap", [](orca_test::Output& o) { o.withOverlap = false; }, "format: "},
      {"noorbitals", [](orca_test::Output& o) { o.withOrbitals = false; }, "format: "},
      {"cut", [](orca_test::Output& o) { o.orbitalLinesKept = 9; }, "format: "},
      {"twice", [](orca_test::Output& o) { o.labels[1] = o.labels[0]; }, "format: "},
      {"shortline", [](orca_test::Output& o) { o.extraOrbitalLine = "  0O 1s"; }, "position"},
  };
  for (const Case& c : cases) {
    orca_test::Output o = base;
    c.change(o);
    CaptureStdout();
    const std::string outcome = ReadFailure(o.Write(c.name));
    GetCapturedStdout();
    EXPECT_EQ(outcome.rfind(c.expected, 0), 0u) << c.name << ": " << outcome;
  }
  EXPECT_EQ(ReadFailure("/nonexistent/orca.out"), "open: /nonexistent/orca.out");
  // An overlap entry that is no finite number is named as such (it used to end the row early, and
  // the file was said to end inside its overlap matrix).
  for (const char* entry : {"nan", "inf", "0.5x"}) {
    std::string t = base.Text();
    const size_t row = t.find("\n     1 ", t.find("OVERLAP MATRIX\n------------------\n"));
    ASSERT_NE(row, std::string::npos);
    t.insert(t.find(' ', row + 8), std::string(" ") + entry);
    const std::string path = orca_test::Output::WriteText("badentry", t);
    EXPECT_EQ(ReadFailure(path), "format: Error in FileReadOrca: the Orca output file " + path + " has the entry \"" +
                                     entry + "\" in its overlap matrix, which is not a finite number.");
  }
  // The last coefficient line cut short (a run stopped while it wrote its output), or holding a
  // word that is no number: refused by name (the missing coefficients used to stay zero).
  {
    const std::string text = base.Text();
    const size_t line = text.rfind("\n  1H   1s") + 1;
    ASSERT_NE(line, std::string::npos + 1);
    const size_t third = text.find("0.3600000000", line);
    ASSERT_NE(third, std::string::npos);
    const std::string cut = orca_test::Output::WriteText("cutline", text.substr(0, third + 12) + "\n");
    EXPECT_EQ(ReadFailure(cut), "format: Error in FileReadOrca: the Orca output file " + cut +
                                     " gives 3 coefficients for basis function 5 in a column block of 6 molecular "
                                     "orbitals.");
    // Cut inside a number, even the last one of the block: the line has no end.
    for (const char* last : {"0.3600000000", "0.6600000000"}) {
      const std::string cutNumber =
          orca_test::Output::WriteText("cutnumber", text.substr(0, text.find(last, line) + 3));
      EXPECT_EQ(ReadFailure(cutNumber),
                "format: Error in FileReadOrca: the Orca output file " + cutNumber + " ends inside its molecular orbitals.");
    }
    for (const char* entry : {"nan", "0.36x"}) {
      std::string t = text;
      t.replace(third, 12, entry);
      const std::string path = orca_test::Output::WriteText("badcoefficient", t);
      EXPECT_EQ(ReadFailure(path), "format: Error in FileReadOrca: the Orca output file " + path + " has the entry \"" +
                                       entry + "\" in its molecular orbitals, which is not a finite number.");
    }
  }
  // Malformed coordinate and overlap lines end in a position error, not a read past the line.
  std::string text = base.Text();
  std::string t1 = text;
  t1.insert(t1.find("INTERNAL COORDINATES"), "   1 H\n");
  EXPECT_EQ(ReadFailure(orca_test::Output::WriteText("coordletters", t1)), "position");
  std::string t2 = text;
  t2.insert(t2.find("INTERNAL COORDINATES"), "   1 2 3 4\n");
  EXPECT_EQ(ReadFailure(orca_test::Output::WriteText("coordnoletters", t2)), "position");
  std::string t3 = text;
  t3.insert(t3.find("OVERLAP MATRIX\n------------------\n") + 34, "              \n");
  EXPECT_EQ(ReadFailure(orca_test::Output::WriteText("blankoverlap", t3)), "position");
  // Values outside the matrices are dropped; a coordinate line with fewer than three numbers skipped.
  std::string t4 = text;
  t4.insert(t4.find("INTERNAL COORDINATES"), "   7 C 1.0\n");
  const size_t header = t4.find("OVERLAP MATRIX\n------------------\n") + 34;
  t4.insert(header, "    99   5.0   5.0\n");
  OrcaObject r = FileReadOrca(orca_test::Output::WriteText("dropped", t4));
  EXPECT_DOUBLE_EQ(r.Atoms[1].Position[0], 1.5);
}

}  // namespace

namespace {

// Every field the reader takes from a record, for comparing two reads of one output.
void ExpectSameRecord(OrcaObject& a, OrcaObject& b, const std::string& what) {
  ASSERT_EQ(a.NBasis, b.NBasis) << what;
  EXPECT_EQ(a.BasisOrbitalNames, b.BasisOrbitalNames) << what;
  EXPECT_EQ(a.EigenEnergies, b.EigenEnergies) << what;
  EXPECT_EQ(a.EigenOccupations, b.EigenOccupations) << what;
  for (size_t i = 0; i < a.NBasis; ++i)
    for (size_t j = 0; j < a.NBasis; ++j) {
      EXPECT_EQ(a.OverlapMatrix.Re(i, j), b.OverlapMatrix.Re(i, j)) << what << " S " << i << " " << j;
      EXPECT_EQ(a.MolecularOrbitalMatrix.Re(i, j), b.MolecularOrbitalMatrix.Re(i, j)) << what << " C " << i << " " << j;
    }
  ASSERT_EQ(a.Atoms.size(), b.Atoms.size()) << what;
  for (size_t i = 0; i < a.Atoms.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a.Atoms[i].Position[c], b.Atoms[i].Position[c]) << what;
  ASSERT_EQ(a.RadialFunctions.size(), b.RadialFunctions.size()) << what;
  for (const auto& [key, radial] : a.RadialFunctions) {
    ASSERT_EQ(b.RadialFunctions.count(key), 1u) << what << " " << key;
    EXPECT_EQ(radial.widths, b.RadialFunctions.at(key).widths) << what << " " << key;
    EXPECT_EQ(radial.amplitudes, b.RadialFunctions.at(key).amplitudes) << what << " " << key;
  }
}

}  // namespace

// Runs of blanks that end at an 8-column stop packed into tabs, as `unexpand -a` and editors do.
std::string PackedIntoTabs(const std::string& text) {
  std::string out, line;
  auto pack = [&out](const std::string& l) {
    std::string run;
    for (size_t column = 0; column < l.size(); ++column) {
      if (l[column] == ' ') {
        run += ' ';
        if ((column + 1) % 8 == 0) {
          out += run.size() > 1 ? "\t" : run;
          run.clear();
        }
      } else {
        out += run;
        run.clear();
        out += l[column];
      }
    }
    out += run;
  };
  for (char c : text) {
    if (c == '\n') {
      pack(line);
      out += '\n';
      line.clear();
    } else {
      line += c;
    }
  }
  pack(line);
  return out;
}

// An output that went through another system's tools reads as the same record: Windows line
// ends (a blank line of a lone carriage return used to end the read as a row without numbers),
// blanks packed into tabs (a column header of tabs used to be read as a row of the overlap
// matrix), and both.
TEST(OrcaReader, WindowsLineEndsAndTabs) {
  const std::string text = WaterLike().Text();
  auto windows = [](const std::string& t) {
    std::string crlf;
    for (char c : t) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return crlf;
  };
  const std::string tabs = PackedIntoTabs(text);
  ASSERT_NE(tabs.find('\t'), std::string::npos);
  CaptureStdout();
  OrcaObject plain = FileReadOrca(orca_test::Output::WriteText("plainends", text));
  GetCapturedStdout();
  const std::pair<const char*, std::string> variants[] = {
      {"crlf", windows(text)}, {"tabs", tabs}, {"crlftabs", windows(tabs)}};
  for (const auto& [name, variant] : variants) {
    const std::string path = orca_test::Output::WriteText(name, variant);
    CaptureStdout();
    const std::string outcome = ReadFailure(path);
    GetCapturedStdout();
    ASSERT_EQ(outcome, "read") << name;
    CaptureStdout();
    OrcaObject other = FileReadOrca(path);
    GetCapturedStdout();
    ExpectSameRecord(plain, other, name);
  }
}

// An output cut at any byte is refused, or, once its last molecular orbital is complete, read as
// the whole record: never a record with parts missing.
TEST(OrcaReader, OutputsCutAtEveryByte) {
  const std::string text = WaterLike().Text();
  const std::string path = orca_test::Output::WriteText("whole", text);
  CaptureStdout();
  OrcaObject whole = FileReadOrca(path);
  GetCapturedStdout();
  const size_t lastOrbital = text.rfind("\n  1H   1s");
  ASSERT_NE(lastOrbital, std::string::npos);
  const size_t complete = text.find('\n', lastOrbital + 1) + 1;
  size_t read = 0;
  for (size_t n = 0; n < text.size(); ++n) {
    const std::string cut = orca_test::Output::WriteText("cut", text.substr(0, n));
    CaptureStdout();
    const std::string outcome = ReadFailure(cut);
    GetCapturedStdout();
    if (n < complete) {
      EXPECT_NE(outcome, "read") << "cut to " << n << " bytes";
    } else if (outcome == "read") {
      CaptureStdout();
      OrcaObject partial = FileReadOrca(cut);
      GetCapturedStdout();
      ExpectSameRecord(whole, partial, "cut to " + std::to_string(n) + " bytes");
      ++read;
    }
  }
  EXPECT_EQ(read, text.size() - complete);
}
