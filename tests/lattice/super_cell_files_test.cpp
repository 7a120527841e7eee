// Super cells and tight-binding models from positional text: folded bands of the square lattice,
// the super cell's structure, a two-atom cell read back, the report, and the refusals.
#include "lattice/super_cell_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "numeric/matrix.h"

namespace {

constexpr double kFilePi = 3.141592653589793;

// A stream holding `text`, positioned at its start.
struct TextStream {
  FILE* f = nullptr;
  explicit TextStream(const std::string& text) {
    f = std::tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
  }
  ~TextStream() {
    if (f != nullptr) std::fclose(f);
  }
};

// The one-band square lattice (band -0.25 (cos kx + cos ky)) with the super-cell rows `S`.
std::string SquareCellText(const std::string& S) {
  return "1 0 0      a\n"
         "0 1 0      b\n"
         "0 0 4      c\n"
         "0x1        units: 2 pi\n"
         "1          atoms\n"
         "s 0 0 0 1  one shell\n"
         "s 1 s\n" +
         S;
}

const char* const kSquareModelText =
    "Square     name\n"
    "5          hoppings\n"
    "0 0 0 0  0 0 0 0   on site\n"
    "0\n"
    "0 0 0 0 -1 0 0 0\n"
    "-0.125\n"
    "0 0 0 0  1 0 0 0\n"
    "-0.125\n"
    "0 0 0 0  0 -1 0 0\n"
    "-0.125\n"
    "0 0 0 0  0 1 0 0\n"
    "-0.125\n";

struct SquareSuperCell {
  std::unique_ptr<CrystalStructureSuperCellType> S = std::make_unique<CrystalStructureSuperCellType>();
  TightBindingDef unit, super;
};

// Reads the square lattice's super cell and model and builds the super-cell model.
void ReadSquareSuperCell(const std::string& rows, SquareSuperCell* out) {
  TextStream in(SquareCellText(rows) + "\n" + kSquareModelText);
  ASSERT_EQ(StreamReadCrystalStructureSuperCell(out->S.get(), in.f), 0);
  ASSERT_EQ(CopyCrystalStructure(out->S->UnitCell, &out->unit.Crystal), 0);
  ASSERT_EQ(StreamReadTightBindingDefNoCrystalStructure(&out->unit, in.f), 0);
  ASSERT_EQ(CreateTightBindingSuperCell(out->unit, &out->super, *out->S), 0);
}

std::vector<double> EigenvaluesAt(const TightBindingDef& model, const double k[3]) {
  MatrixType H, V;
  EXPECT_EQ(CreateHamiltonianFromTightBindingDef(model, k, &H), 0);
  std::vector<double> e(static_cast<size_t>(model.NOrbitals));
  EXPECT_EQ(Eigensystem(H, &V, e.data()), 0);
  std::sort(e.begin(), e.end());
  return e;
}

double SquareBand(const double k[3]) { return -0.25 * (std::cos(k[0]) + std::cos(k[1])); }

TEST(SuperCellFiles, SquareLatticeSuperCellsFoldTheBand) {
  struct Case {
    const char* rows;
    std::vector<std::vector<int>> cells;
    std::vector<std::vector<double>> k;  // in units of pi
    std::vector<double> e0;              // H(0) eigenvalues
  };
  const Case cases[] = {
      {"2 0 0\n0 2 0\n0 0 1\n",
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
       {-0.5, 0, 0, 0.5}},
      {"1 1 0\n1 -1 0\n0 0 1\n", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 1, 0}}, {-0.5, 0.5}},
      {"2 1 0\n-1 2 0\n0 0 1\n", {}, {}, {}},  // det 5: only the folding below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    SquareSuperCell m;
    ReadSquareSuperCell(c.rows, &m);
    if (HasFatalFailure()) return;
    const CrystalStructureSuperCellType& S = *m.S;
    if (!c.cells.empty()) {
      ASSERT_EQ(S.NCell, c.cells.size());
      for (size_t t = 0; t < c.cells.size(); ++t)
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(S.CellPos[t][i], c.cells[t][size_t(i)]) << t;
          EXPECT_NEAR(S.kVector[t][i], kFilePi * c.k[t][size_t(i)], 1e-15) << t;
        }
      const double zero[3] = {0, 0, 0};
      const std::vector<double> e = EigenvaluesAt(m.super, zero);
      ASSERT_EQ(e.size(), c.e0.size());
      for (size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(e[i], c.e0[i], 1e-14);
    }
    EXPECT_STREQ(m.super.Name, "Super cell of Square");
    EXPECT_EQ(m.super.NOrbitals, int(S.NCell));
    EXPECT_EQ(m.super.NHopping(), 5 * int(S.NCell));
    // The super cell's vectors are S times the unit cell's; its reciprocal vectors are dual to them.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double dot = 0.0;
        for (int x = 0; x < 3; ++x) dot += S.SuperCellStructure.Cell[a][x] * S.ReciprocalSuperCell[b][x];
        EXPECT_NEAR(dot, a == b ? 2 * kFilePi : 0.0, 1e-12);
      }
    // H_super(K) has the unit band at K + k_t for every k-vector of the super cell.
    const double K[3] = {0.31, -0.17, 0.0};
    std::vector<double> folded;
    for (unsigned t = 0; t < S.NCell; ++t) {
      const double q[3] = {K[0] + S.kVector[t][0], K[1] + S.kVector[t][1], 0.0};
      folded.push_back(SquareBand(q));
    }
    std::sort(folded.begin(), folded.end());
    const std::vector<double> e = EigenvaluesAt(m.super, K);
    ASSERT_EQ(e.size(), folded.size());
    for (size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(e[i], folded[i], 1e-13) << i;
  }
}

TEST(SuperCellFiles, TwoAtomCellReadBackWithItsSuperCellStructure) {
  // Relative positions (bit 3), two atoms with shells of 1 and 3 orbitals and of 2 orbitals,
  // comments, octal and hexadecimal integers; a complex hopping across the cell.
  const std::string text =
      "2.0 0.0 0.0   a\n"
      "0.0 3.0 0.0   b\n"
      "0.0 0.0 inf   c: a slab\n"
      "0x9           units: 2 pi, relative positions\n"
      "02            two atoms (octal)\n"
      "Ni 0.0 0.0 0 2\n"
      "s 1 Ni_s\n"
      "p 3 px py pz   comment\n"
      "O 0.5 0.25 0 1\n"
      "e 2 e1 e2\n"
      "2 0 0\n"
      "0 1 0\n"
      "0 0 1   42 follows on the same line\n"
      "Slab\n"
      "3\n"
      "0 1 1 0  1 0 0 1   p of Ni to e of O in the next cell, complex\n"
      "1 0 2 -1   pairs re im\n"
      "0 0 0 0\n"
      "0 0 0.5 0\n"
      "1 0 0 1  -1 0 0 1  and back\n"
      "1 0 0 0 0 0\n"
      "2 1 0 0 0.5 0\n"
      "1 0 1 0 0 0 0 0\n"
      "-1.5 0\n"
      "0 -1.5   7 after the model\n";
  TextStream in(text);
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  ASSERT_EQ(StreamReadCrystalStructureSuperCell(S.get(), in.f), 0);
  int next = 0;
  ASSERT_EQ(std::fscanf(in.f, "%i", &next), 1);
  EXPECT_EQ(next, 42);
  char rest[100];
  ASSERT_NE(std::fgets(rest, sizeof rest, in.f), nullptr);

  const CrystalStructureType& unit = S->UnitCell;
  EXPECT_EQ(unit.Units, 9u);
  ASSERT_EQ(unit.NAtoms(), 2);
  EXPECT_STREQ(unit.Atom[0].Name, "Ni");
  EXPECT_STREQ(unit.Atom[1].Name, "O");
  ASSERT_EQ(unit.Atom[0].NumberOfShells, 2);
  EXPECT_EQ(unit.Atom[0].ShellDegeneracy[1], 3);
  EXPECT_STREQ(unit.Atom[0].ShellNames[1], "p");
  EXPECT_STREQ(unit.Atom[0].OrbitalNames[1][2], "pz");
  EXPECT_STREQ(unit.Atom[1].OrbitalNames[0][1], "e2");
  EXPECT_EQ(unit.Atom[1].Position[1], 0.25);
  EXPECT_TRUE(std::isinf(unit.Cell[2][2]));
  EXPECT_EQ(unit.ReciprocalCell[2][2], 0.0);
  EXPECT_NEAR(unit.ReciprocalCell[0][0], kFilePi, 1e-15);

  // Two cells along a; atom t nAtoms + m at (r_m + R_t) S^-1 in the super cell's units.
  ASSERT_EQ(S->NCell, 2u);
  const CrystalStructureType& st = S->SuperCellStructure;
  ASSERT_EQ(st.NAtoms(), 4);
  EXPECT_EQ(st.Cell[0][0], 4.0);
  EXPECT_EQ(st.Cell[1][1], 3.0);
  EXPECT_TRUE(std::isinf(st.Cell[2][2]));
  const double expected[4][3] = {{0, 0, 0}, {0.25, 0.25, 0}, {0.5, 0, 0}, {0.75, 0.25, 0}};
  for (int a = 0; a < 4; ++a) {
    EXPECT_STREQ(st.Atom[size_t(a)].Name, a % 2 == 0 ? "Ni" : "O");
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(st.Atom[size_t(a)].Position[c], expected[a][c]) << a;
  }
  EXPECT_NEAR(S->ReciprocalSuperCell[0][0], kFilePi / 2, 1e-15);

  TightBindingDef model;
  ASSERT_EQ(CopyCrystalStructure(unit, &model.Crystal), 0);
  ASSERT_EQ(StreamReadTightBindingDefNoCrystalStructure(&model, in.f), 0);
  ASSERT_EQ(std::fscanf(in.f, "%i", &next), 1);
  EXPECT_EQ(next, 7);
  EXPECT_STREQ(model.Name, "Slab");
  EXPECT_EQ(model.NOrbitals, 6);
  ASSERT_EQ(model.NHopping(), 3);
  const TightBindingDefHopping& h = model.Hopping[0];
  EXPECT_EQ(h.Atom1, 0);
  EXPECT_EQ(h.Shell1, 1);
  EXPECT_EQ(h.Atom2, 1);
  EXPECT_EQ(h.Translation[0], 1);
  ASSERT_EQ(h.H.complex, 1);
  ASSERT_EQ(h.H.Ni, 3);
  ASSERT_EQ(h.H.Nj, 2);
  EXPECT_EQ(h.H.re[0][0], 1.0);
  EXPECT_EQ(h.H.im[0][1], -1.0);
  EXPECT_EQ(h.H.re[0][1], 2.0);
  EXPECT_EQ(h.H.re[2][1], 0.5);
  // The bond vector: one cell along a plus r_O - r_Ni = (2 + 1, 0.75, 0).
  EXPECT_DOUBLE_EQ(h.Vector[0], 3.0);
  EXPECT_DOUBLE_EQ(h.Vector[1], 0.75);
  EXPECT_EQ(model.Hopping[1].H.im[1][0], 1.0);
  EXPECT_EQ(model.Hopping[2].H.complex, 0);
  EXPECT_EQ(model.Hopping[2].H.re[1][1], -1.5);
  EXPECT_EQ(CheckTightBindingDef(model, "test"), 0);

  // The super-cell model: hopping h of cell t is t nHop + h; leaving cell 1 along +a it ends in
  // cell 0 of the next super cell.
  TightBindingDef super;
  ASSERT_EQ(CreateTightBindingSuperCell(model, &super, *S), 0);
  EXPECT_EQ(super.NOrbitals, 12);
  ASSERT_EQ(super.NHopping(), 6);
  const int ends[6][3] = {{0, 3, 0}, {1, 2, -1}, {1, 1, 0}, {2, 1, 1}, {3, 0, 0}, {3, 3, 0}};  // atoms, shift
  for (int k = 0; k < 6; ++k) {
    const TightBindingDefHopping& s = super.Hopping[size_t(k)];
    const TightBindingDefHopping& u = model.Hopping[size_t(k % 3)];
    EXPECT_EQ(s.Atom1, ends[k][0]) << k;
    EXPECT_EQ(s.Atom2, ends[k][1]) << k;
    EXPECT_EQ(s.Translation[0], ends[k][2]) << k;
    EXPECT_EQ(s.Shell1, u.Shell1) << k;
    EXPECT_EQ(s.Shell2, u.Shell2) << k;
    EXPECT_EQ(s.Vector[0], u.Vector[0]) << k;
  }
  EXPECT_EQ(CheckTightBindingDef(super, "test"), 0);
  // The phase of a hopping depends only on its bond vector: H(k) of the super cell at a wave vector
  // of the super cell's grid has the unit cell's spectrum at the folded vectors.
  const double K[3] = {0.4, 0.9, 0.0};
  std::vector<double> folded;
  for (unsigned t = 0; t < S->NCell; ++t) {
    // kVector is in radians per unit-cell step; in Cartesian units along a it is k / |a|.
    const double q[3] = {K[0] + S->kVector[t][0] / 2.0, K[1], 0.0};
    for (double e : EigenvaluesAt(model, q)) folded.push_back(e);
  }
  std::sort(folded.begin(), folded.end());
  const std::vector<double> e = EigenvaluesAt(super, K);
  ASSERT_EQ(e.size(), folded.size());
  for (size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(e[i], folded[i], 1e-13) << i;
}

TEST(SuperCellFiles, ReportListsCellsAndWaveVectors) {
  SquareSuperCell m;
  ReadSquareSuperCell("2 0 0\n0 2 0\n0 0 1\n", &m);
  if (HasFatalFailure()) return;
  const std::string text = CrystalStructureSuperCellText(*m.S);
  const std::string head = "\nprintout of Super Cell\n" + CrystalStructureText(m.S->SuperCellStructure) +
                           "\nSuper cell created from\n" + CrystalStructureText(m.S->UnitCell);
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  EXPECT_EQ(text.substr(head.size()),
            "Number of Unit Cells in super cell:    4\n"
            "Super cell vectors in unit cells (one per row)\n"
            "       2    0    0\n"
            "       0    2    0\n"
            "       0    0    1\n"
            "Unit cell positions in unit cells\n"
            "     0 :    0    0    0\n"
            "     1 :    0    1    0\n"
            "     2 :    1    0    0\n"
            "     3 :    1    1    0\n"
            "Reciprocal super cell vectors (one per row)\n"
            "         3.14159265      0.00000000      0.00000000\n"
            "         0.00000000      3.14159265      0.00000000\n"
            "         0.00000000      0.00000000      1.57079633\n"
            "k-vectors of the super cell (R.k in radians for R in unit cells)\n"
            "     0 :      0.00000000      0.00000000      0.00000000\n"
            "     1 :      0.00000000      3.14159265      0.00000000\n"
            "     2 :      3.14159265      0.00000000      0.00000000\n"
            "     3 :      3.14159265      3.14159265      0.00000000\n");
  FILE* f = std::tmpfile();
  ASSERT_EQ(StreamPrintCrystalStructureSuperCell(*m.S, f), 0);
  EXPECT_EQ(std::ftell(f), long(text.size()));
  std::fclose(f);
}

TEST(SuperCellFiles, RefusedSuperCellsLeaveAnEmptyRecord) {
  const std::string longName(256, 'x');
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {SquareCellText("1 2 0\n2 4 0\n0 0 1\n"), "(determinant 0)"},
      {SquareCellText("71 0 0\n0 71 0\n0 0 1\n"), "the super cell holds 5041 unit cells, at most 5000"},
      {SquareCellText("5001 0 0\n0 1 0\n0 0 1\n"), "entry 5001 above 5000"},
      {SquareCellText("1 5000 5000\n0 1 5000\n0 0 1\n"), "too skewed"},
      {SquareCellText("2 0 0\n0 2 0\n"), "could not read super cell vector 3"},
      {SquareCellText("2 0 0\n0 x 0\n0 0 1\n"), "could not read super cell vector 2 as an integer (\"x\")"},
      {SquareCellText("99999999999 0 0\n0 1 0\n0 0 1\n"), "as an integer (\"99999999999\")"},
      // An integer read whole: "2.5" was 2 with ".5" left for the next value, and a run of digits
      // longer than the buffer was two numbers.
      {SquareCellText("2.5 0 0\n0 1 0\n0 0 1\n"), "could not read super cell vector 1 as an integer (\"2.5\")"},
      {SquareCellText(std::string(80, '0') + "2 0 0\n0 1 0\n0 0 1\n"), "could not read super cell vector 1 as an integer"},
      {"1 0 0\n0 1 0\n0 0 1\n1\n-1\n", "negative number of atoms -1"},
      {"1 0 0\n0 1 0\n0 0 1\n1\n1\n" + longName + " 0 0 0 1\ns 1 s\n1 0 0\n0 1 0\n0 0 1\n",
       "the name of an atom \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is longer than 255 characters"},
      {"1 0 0\n0 1 0\n0 0 1\n1\n1\nA 0 0 0 1\ns 0\n1 0 0\n0 1 0\n0 0 1\n",
       "shell 0 (s) of atom 0 (A) has 0 orbitals, at least 1 is needed"},
      {"1 0 0\n0 1 0\n0 0 1\n1\n2\nA 0 0 0 1\ns 1 s\n", "could not read the name of an atom"},
      {"1 0 0\n0 nan 0\n0 0 1\n1\n0\n1 0 0\n0 1 0\n0 0 1\n", "cell vector b { 0 , nan , 0 } must be finite"},
      {"inf 1 0\n0 1 0\n0 0 1\n1\n0\n1 0 0\n0 1 0\n0 0 1\n", "cell vector a { inf , 1 , 0 } must be finite"},
      {"inf 0 0\n0 inf 0\n0 0 inf\n1\n1\nA 0 0 0 1\ns 1 s\n2 0 0\n0 1 0\n0 0 1\n",
       "repeat or mix the infinite cell vector 0"},
      {"1 0 0\n0 1 0\n0 0 inf\n1\n0\n1 0 1\n0 1 0\n0 0 1\n", "repeat or mix the infinite cell vector 2"},
      // Numbers cut in their exponent, as a file cut there ends, and numbers run into letters, are
      // not read as their first digits.
      {"1 0 0\n0 1 0\n0 0 4e\n1\n0\n1 0 0\n0 1 0\n0 0 1\n", "could not read cell vector c as a number (\"4e\")"},
      {"1 0 0\n0 1 0\n0 0 1\n1\n1\nA 0.5 0.25E+ 0 1\ns 1 s\n1 0 0\n0 1 0\n0 0 1\n",
       "could not read an atom position as a number (\"0.25E+\")"},
      {"1 0 0\n0 1 0\n0 0 1\n1\n1\nA 0.5 0.5x 0 1\ns 1 s\n1 0 0\n0 1 0\n0 0 1\n",
       "could not read an atom position as a number (\"0.5x\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextStream in(c.text);
    auto S = std::make_unique<CrystalStructureSuperCellType>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(StreamReadCrystalStructureSuperCell(S.get(), in.f), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error in StreamReadCrystalStructureSuperCell: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(S->NCell, 0u);
    EXPECT_TRUE(S->UnitCell.Atom.empty());
    EXPECT_TRUE(S->SuperCellStructure.Atom.empty());
  }
  // A cluster is its own super cell: infinite vectors kept, one cell, no reciprocal vectors.
  TextStream in("inf 0 0\n0 inf 0\n0 0 inf\n1\n1\nA 0 0 0 1\ns 1 s\n1 0 0\n0 1 0\n0 0 1\n");
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  ASSERT_EQ(StreamReadCrystalStructureSuperCell(S.get(), in.f), 0);
  EXPECT_EQ(S->NCell, 1u);
  EXPECT_TRUE(std::isinf(S->SuperCellStructure.Cell[1][1]));
  EXPECT_EQ(S->SuperCellStructure.Cell[1][0], 0.0);
  EXPECT_EQ(S->ReciprocalSuperCell[0][0], 0.0);
}

TEST(SuperCellFiles, RefusedModelsKeepTheirCrystalAndNoHoppings) {
  const std::string longName(256, 'n');
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"M\n-1\n", "negative number of hoppings -1"},
      {"M\n1\n0 0 2 0 0 0 0 0\n1\n", "hopping 0 joins atoms 0 and 2 of a crystal of 2 atoms"},
      {"M\n1\n1 0 0 1 0 0 0 0\n1 2\n", "joins shell 0 of atom 1 (1 shells) and shell 1 of atom 0 (1 shells)"},
      {"M\n1\n0 0 1 0 0 0 0 2\n1 2\n", "the complex flag of hopping 0 is 2, not 0 or 1"},
      {"M\n1\n0 0 1 0 0 0 1 0\n1 2\n", "hopping 0 has the translation { 0 , 0 , 1 } along an infinite cell vector"},
      {"M\n2\n0 0 0 0 0 0 0 0\n1\n0 0 1 0 0 0 0 1\n1 0 2\n", "could not read a hopping matrix element"},
      {"M\n1\n0 0 1 0 0 0 0\n", "could not read the complex flag of a hopping"},
      {longName + "\n0\n", "the name of the model \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...\" is longer than 255"},
      // The file cut in the exponent of its last number.
      {"M\n1\n0 0 1 0 0 0 0 0\n1 2.5e-", "could not read a hopping matrix element as a number (\"2.5e-\") at line 16"},
      {"M\n1\n0 0 1 0 0 0 0 0\n1 2.5D", "could not read a hopping matrix element as a number (\"2.5D\") at line 16"},
      {"M\n1\n0 0 1 0 0 0 0 1\n1 0 2.5e", "could not read a hopping matrix element as a number (\"2.5e\")"},
  };
  // Atom 0 with one orbital, atom 1 with two; c is infinite.
  const std::string crystal = "1 0 0\n0 1 0\n0 0 inf\n1\n2\nA 0 0 0 1\ns 1 s\nB 0.5 0 0 1\np 2 p1 p2\n1 0 0\n0 1 0\n0 0 1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextStream in(crystal + c.text);
    auto S = std::make_unique<CrystalStructureSuperCellType>();
    ASSERT_EQ(StreamReadCrystalStructureSuperCell(S.get(), in.f), 0);
    TightBindingDef model;
    ASSERT_EQ(CopyCrystalStructure(S->UnitCell, &model.Crystal), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(StreamReadTightBindingDefNoCrystalStructure(&model, in.f), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error in StreamReadTightBindingDefNoCrystalStructure: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(model.NHopping(), 0);
    EXPECT_EQ(model.NAtoms(), 2);
    EXPECT_EQ(model.NOrbitals, 3);
    EXPECT_EQ(CheckTightBindingDef(model, "test"), 0);
  }
  // A hand-written file may end in its last number without a line break: read whole.
  TextStream in(crystal + "M\n1\n0 0 1 0 0 0 0 0\n1 -0.125e-1");
  auto S = std::make_unique<CrystalStructureSuperCellType>();
  ASSERT_EQ(StreamReadCrystalStructureSuperCell(S.get(), in.f), 0);
  TightBindingDef model;
  ASSERT_EQ(CopyCrystalStructure(S->UnitCell, &model.Crystal), 0);
  ASSERT_EQ(StreamReadTightBindingDefNoCrystalStructure(&model, in.f), 0);
  ASSERT_EQ(model.NHopping(), 1);
  EXPECT_EQ(model.Hopping[0].H.re[0][0], 1.0);
  EXPECT_EQ(model.Hopping[0].H.re[0][1], -0.0125);
}

// The forms of numbers that formatted scanning reads, as hand-written files and other programs'
// writers have them: each row of a one-by-two hopping matrix reads as the two values.
TEST(SuperCellFiles, HoppingElementsInEveryWrittenForm) {
  struct Case {
    const char* row;
    double h0, h1;
  };
  const Case cases[] = {
      {"1e5 1.", 1e5, 1.0},
      {".5 -0", 0.5, -0.0},
      {"+3\t-2.5E-1", 3.0, -0.25},
      {"0x1p-2 1", 0.25, 1.0},
      {"1 2\r\n", 1.0, 2.0},
      // Columns run together by a fixed-width writer: the sign begins the next number.
      {"1.25-0.5", 1.25, -0.5},
      {"-1.5e+2+0.5   comment", -150.0, 0.5},
      {"0x1p+1-3", 2.0, -3.0},
      // Fortran's double-precision output.
      {"1.0D-03 2.5d+1", 1e-3, 25.0},
      {"-1D0+.5D-1", -1.0, 0.05},
  };
  const std::string crystal = "1 0 0\n0 1 0\n0 0 inf\n1\n2\nA 0 0 0 1\ns 1 s\nB 0.5 0 0 1\np 2 p1 p2\n1 0 0\n0 1 0\n0 0 1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TextStream in(crystal + "M\n1\n0 0 1 0 0 0 0 0\n" + c.row);
    auto S = std::make_unique<CrystalStructureSuperCellType>();
    ASSERT_EQ(StreamReadCrystalStructureSuperCell(S.get(), in.f), 0);
    TightBindingDef model;
    ASSERT_EQ(CopyCrystalStructure(S->UnitCell, &model.Crystal), 0);
    ASSERT_EQ(StreamReadTightBindingDefNoCrystalStructure(&model, in.f), 0);
    ASSERT_EQ(model.NHopping(), 1);
    EXPECT_EQ(model.Hopping[0].H.re[0][0], c.h0);
    EXPECT_EQ(model.Hopping[0].H.re[0][1], c.h1);
    EXPECT_EQ(std::signbit(model.Hopping[0].H.re[0][1]), std::signbit(c.h1));
  }
}

TEST(SuperCellFiles, SuperCellModelRefusesCellsThatDoNotMatchTheVectors) {
  SquareSuperCell m;
  ReadSquareSuperCell("2 0 0\n0 1 0\n0 0 1\n", &m);
  if (HasFatalFailure()) return;
  TightBindingDef super;
  m.S->NCell = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateTightBindingSuperCell(m.unit, &super, *m.S), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Error in CreateTightBindingSuperCell: the super cell holds 3 cells, its vectors 2"),
            std::string::npos);
  m.S->NCell = 2;
  m.S->CellPos[1][0] = 5;  // not a cell of the super cell
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateTightBindingSuperCell(m.unit, &super, *m.S), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is not a cell position of the super cell"),
            std::string::npos);
  EXPECT_EQ(super.NHopping(), 0);
}

}  // namespace
