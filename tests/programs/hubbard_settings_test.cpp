// The Hubbard-model settings: the interaction operator of a unit cell copied into every cell of a
// super cell (mode layout, bosons behind all fermions, no constant), the refusal of too many
// modes, and the reader and report of the whole record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dmft_fixtures.h"
#include "manybody/operator/ladder.h"
#include "programs/dmft/hubbard_settings.h"

namespace {

// Looks up the real prefactor that O holds for the term with exactly these ladder codes. A code is
// the mode number, with kCreationBit set for a creation operator.
double HubbardTerm(const OperatorType& O, std::vector<uint16_t> codes) {
  return RealOperatorPrefactorLader(&O, codes.data(), unsigned(codes.size()));
}

}  // namespace

TEST(HubbardSuperCell, OperatorIsCopiedIntoEveryCell) {
  auto cells = std::make_unique<CrystalStructureSuperCellType>();
  cells->NCell = 2;
  OperatorType U;
  InitOperator(&U);
  U.NFermion = 10;
  U.NWord = 2;
  InitOperatorFixedLength(&U, 4, 4);
  // Annihilators stand first here, so the normal-ordering add may rearrange the codes and flip the
  // sign. The checks below therefore use the codes and prefactor stored in U, not this array and
  // 3.0.
  const uint16_t nn[4] = {0, 1, uint16_t(1 | kCreationBit), uint16_t(0 | kCreationBit)};
  RealOperatorAddLaderNormalOrder(&U, nn, 4, 3.0, QDetNotOrderedFcFaBcBa);
  RealOperatorAddLader(&U, nullptr, 0, 7.0);  // a constant, not carried over
  OperatorType S;
  // S has not been through InitOperator: CreateUSuperCell sets it up, and the test frees it after
  // each call.
  ASSERT_EQ(CreateUSuperCell(U, &S, *cells), 0);
  EXPECT_EQ(S.NFermion, 20u);
  // The word count is worked out anew for the larger operator: 2 becomes 3, not 2 * 2 = 4.
  EXPECT_EQ(S.NWord, 3u);
  // Index 4 is the number of ladder operators in a term; the single interaction term appears once
  // per cell.
  ASSERT_EQ(S.l[4].N, 2u);
  EXPECT_EQ(HubbardTerm(S, {U.l[4].o[0], U.l[4].o[1], U.l[4].o[2], U.l[4].o[3]}), U.l[4].VRe[0]);
  std::vector<uint16_t> shifted(4);
  // Cell 1 starts at mode 10. Adding 10 moves the mode and leaves the creation bit alone, so mode
  // 1 becomes 11.
  for (int i = 0; i < 4; ++i) shifted[i] = uint16_t(U.l[4].o[i] + 10);
  EXPECT_EQ(HubbardTerm(S, shifted), U.l[4].VRe[0]);
  EXPECT_EQ(S.l[0].N, 0u);
  FreeOperator(&S);
  FreeOperator(&U);

  // Four fermions and a boson per cell, three cells: the boson of cell 2 is mode 14.
  cells->NCell = 3;
  InitOperator(&U);
  U.NFermion = 4;
  U.NBoson = 1;
  U.NWord = 2;
  InitOperatorFixedLength(&U, 1, 2);
  // Fermions take modes 0 to 3, so the boson of the unit cell is mode 4.
  const uint16_t b = uint16_t(4 | kCreationBit), f = uint16_t(3 | kCreationBit);
  RealOperatorAddLader(&U, &b, 1, 0.5);
  RealOperatorAddLader(&U, &f, 1, 0.25);
  ASSERT_EQ(CreateUSuperCell(U, &S, *cells), 0);
  EXPECT_EQ(S.NFermion, 12u);
  EXPECT_EQ(S.NBoson, 3u);
  EXPECT_EQ(S.NWord, 5u);
  // Twelve fermions come first, then one boson per cell: cell i has its boson at 12 + i and its
  // last fermion at 3 + 4 * i.
  for (uint16_t mode : {12, 13, 14}) EXPECT_EQ(HubbardTerm(S, {uint16_t(mode | kCreationBit)}), 0.5) << mode;
  for (uint16_t mode : {3, 7, 11}) EXPECT_EQ(HubbardTerm(S, {uint16_t(mode | kCreationBit)}), 0.25) << mode;
  FreeOperator(&S);
  // More modes than a ladder code can name are refused.
  cells->NCell = 5000;
  // With one of 16 bits marking creation, at most 32768 modes can be named. 5000 * 8 = 40000
  // exceeds that, while the former 5 modes per cell would give only 25000.
  U.NFermion = 7;  // 5000 cells of 8 modes
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateUSuperCell(U, &S, *cells), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error in CreateUSuperCell"), std::string::npos);
  FreeOperator(&S);
  FreeOperator(&U);
}

class HubbardSettingsFile : public DmftFiles {};

TEST_F(HubbardSettingsFile, ReadsTheBlocksFillingAndNumericsAndReportsThem) {
  // Values are read by position. The 2 0 0 vector doubles the cell, the atom has an s shell of one
  // orbital and a p shell of three, and 010 and 0x2 test octal and hexadecimal input.
  const std::string text =
      "1 0 0\n0 1 0\n0 0 1\n0\n1\nCu 0 0 0 2\ns 1 s\np 3 px py pz\n2 0 0\n0 1 0\n0 0 1\n"
      "chain\n1\n0 0 0 0  1 0 0 0\n-0.5\n"
      "U\n8 0 1\n4 1 2 -2 -1 4.0 0.0\n"
      "1 0 1 0     filling of atom 0\n"
      "2 0x2 1     Nq\n"
      "010\n0.5\n100\n-3\n3\n0.1\n1e-10\n1e-12\n40\n12\nhub.spectrum\n";
  HubbardModelSettings s;
  testing::internal::CaptureStdout();
  const int status = FileReadHubbardModelSettings(&s, Write("hubbard", text).c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  // The capture is closed before this check because a failing ASSERT leaves the test at once; the
  // captured text then explains the failure.
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(s.SuperCell->NCell, 2u);
  // Eight modes in the U block times two cells; its one term is likewise doubled.
  EXPECT_EQ(s.USuperCell.NFermion, 16u);
  EXPECT_EQ(s.USuperCell.l[4].N, 2u);
  // The sizes are asserted first because the lines below index by atom, then shell, then orbital.
  ASSERT_EQ(s.Filling.size(), 1u);
  ASSERT_EQ(s.Filling[0].size(), 2u);
  EXPECT_EQ(s.Filling[0][0], (std::vector<int>{1}));
  EXPECT_EQ(s.Filling[0][1], (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(s.Nq[1], 2);
  EXPECT_EQ(s.NPsi, 8);
  EXPECT_EQ(s.DeltaEMax, 0.5);
  EXPECT_EQ(s.NBitsKey, 12);
  EXPECT_STREQ(s.SpecFile, "hub.spectrum");
  testing::internal::CaptureStdout();
  PrintHubbardModelSettings(s);
  const std::string report = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this checks how the report begins.
  EXPECT_EQ(report.rfind("\nSettings of Hubbard Model\nCrystal structure and super cell settings\n", 0), 0u);
  EXPECT_NE(report.find("\n Filling before diagonalization \natom  0 shell  0 | 1 \nshell  1 | 0  1  0 \n\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Nq                   : 2 2 1\nNPsi (max)           : 8\nDeltaEMax            : 0.500000\n"),
            std::string::npos);
  EXPECT_NE(report.find("\nAdditional Hamiltonian within Super cell\n"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(FilePrintHubbardModelSettings(s, Path("x").c_str(), "r"), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR in FilePrintHubbardModelSettings."), std::string::npos);
}
