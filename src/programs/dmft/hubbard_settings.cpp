/*
 * Reads, builds and prints the settings of a Hubbard model on a super cell. The reader works
 * strictly in file order, since each block needs the one before: the super cell gives the crystal,
 * the crystal carries the tight-binding model, and the unit-cell operator is then copied into
 * every cell by CreateUSuperCell. A refused block ends the reading, while a bad word in the later
 * numerical lines only sets the status. OperatorsSet records whether the two operators are to be
 * released, and the destructor relies on it.
 */
#include "programs/dmft/hubbard_settings.h"

#include <algorithm>
#include <vector>

#include "lattice/super_cell_files.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator_term_list.h"
#include "programs/dmft/settings_lines.h"
#include "script/operators/operator_text.h"

using namespace dmftsettings;

HubbardModelSettings::~HubbardModelSettings() {
  if (OperatorsSet) {
    FreeOperator(&UUnitCell);
    FreeOperator(&USuperCell);
  }
}

// Walks over every cell, term length and term of U, renumbers the modes of each ladder string for
// that cell and adds it to out with its coefficient unchanged.
int CreateUSuperCell(const OperatorType& U, OperatorType* out, const CrystalStructureSuperCellType& superCell) {
  const uint64_t n = superCell.NCell, NF = U.NFermion, NB = U.NBoson;
  // Computed in 64 bits before anything is narrowed. Past this test every renumbered mode fits
  // beside the creation bit in a 16-bit code.
  if (n * (NF + NB) > kMaxOperatorModes) {
    std::printf("Error in CreateUSuperCell: %llu cells of %llu modes need more than the %u modes of a ladder code\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(NF + NB), kMaxOperatorModes);
    std::fflush(stdout);
    InitOperator(out);
    return 1;
  }
  std::vector<uint16_t> scratch;
  try {
    // One buffer, as long as the longest term, serves all strings; at least one element is kept
    // for an operator without terms.
    scratch.resize(std::max<uint32_t>(U.MaxLength, 1));
  } catch (...) {
    std::printf("malloc for oadd failed in CreateUSuperCell\n");
    std::fflush(stdout);
    return 1;
  }
  if (InitOperatorCopySettings(out, U) != 0) {
    std::printf("InitOperatorCopySettings failed in CreateUSuperCell\n");
    std::fflush(stdout);
    return 1;
  }
  const uint32_t nNF = uint32_t(n * NF), nNB = uint32_t(n * NB);
  out->NFermion = nNF;
  out->NBoson = nNB;
  // Fermion modes share words in groups of eight and each boson mode takes its own. Twenty fermion
  // and two boson modes need 19 / 8 + 1 + 2 = 5 words; the test for zero keeps nNF - 1 from
  // wrapping.
  out->NWord = (nNF == 0 ? 0 : std::min((nNF - 1) / 8 + 1, nNF)) + nNB;
  int status = 0;
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t L = 1; U.l != nullptr && L <= U.MaxLength; ++L) {
      const OperatorFixedLengthType& B = U.l[L];
      for (uint32_t t = 0; t < B.N; ++t) {
        const uint16_t* codes = B.o + size_t(t) * L;
        for (uint32_t i = 0; i < L; ++i) {
          const uint32_t m = codes[i] & kModeMask;
          // All fermion modes of the super cell come before all boson modes. With NF = 4, NB = 1
          // and n = 2, mode 3 of cell 1 becomes 3 + 4 = 7, and boson mode 4 of cell 1 becomes 4 -
          // 4 + 8 + 1 = 9.
          const uint32_t mapped = m < NF ? m + k * uint32_t(NF) : m - uint32_t(NF) + nNF + k * uint32_t(NB);
          scratch[i] = uint16_t((codes[i] & kCreationBit) | mapped);
        }
        const double re = B.QComplex ? B.V[t].re : B.VRe[t], im = B.QComplex ? B.V[t].im : 0.0;
        // A term that cannot be added marks the result as failed, but the remaining terms are
        // still tried.
        if (OperatorAddLaderNormalOrder(out, scratch.data(), L, re, im, QDetNotOrderedFcFaBcBa) != 0) status = 1;
      }
    }
  return status;
}

// Returns 1 at once when a block is refused, because the position of the following lines is then
// unknown.
int StreamReadHubbardModelSettings(HubbardModelSettings* s, std::FILE* f) {
  const char* fn = "StreamReadHubbardModelSettings";
  auto refuse = [fn](const char* what) {
    std::printf("Error in %s: %s\n", fn, what);
    std::fflush(stdout);
    return 1;
  };
  if (!s->SuperCell) s->SuperCell = std::make_unique<CrystalStructureSuperCellType>();
  if (StreamReadCrystalStructureSuperCell(s->SuperCell.get(), f) != 0) return refuse("the super cell was refused");
  // The crystal has to be in place first, since the tight-binding reader that follows takes a
  // block without one.
  if (CopyCrystalStructure(s->SuperCell->UnitCell, &s->TightBindingUnitCell.Crystal) != 0)
    return refuse("the crystal structure of the unit cell could not be copied");
  if (StreamReadTightBindingDefNoCrystalStructure(&s->TightBindingUnitCell, f) != 0)
    return refuse("the tight-binding model of the unit cell was refused");
  if (CreateTightBindingSuperCell(s->TightBindingUnitCell, &s->TightBindingSuperCell, *s->SuperCell) != 0)
    return refuse("the tight-binding model of the super cell could not be made");
  // A record may be read into again. The old operators are released and the flag cleared at once,
  // so that a refusal below does not lead the destructor to release them a second time.
  if (s->OperatorsSet) {
    FreeOperator(&s->UUnitCell);
    FreeOperator(&s->USuperCell);
    s->OperatorsSet = false;
  }
  if (StreamReadOperatorType(&s->UUnitCell, f, fn) != 0) return refuse("the operator of the unit cell was refused");
  const int made = CreateUSuperCell(s->UUnitCell, &s->USuperCell, *s->SuperCell);
  // Set before the result is tested, so the unit-cell operator is released even when the
  // super-cell one could not be made.
  s->OperatorsSet = true;
  if (made != 0) return refuse("the operator of the super cell could not be made");
  int status = 0;
  const CrystalStructureType& cell = s->SuperCell->UnitCell;
  try {
    s->Filling.assign(cell.Atom.size(), {});
    // The shape of Filling comes from the crystal, not from the filling lines. Negative shell
    // counts or degeneracies are taken as 0, as the cast to size_t would make them huge.
    for (size_t a = 0; a < cell.Atom.size(); ++a) {
      const AtomType& atom = cell.Atom[a];
      s->Filling[a].resize(size_t(std::max(atom.NumberOfShells, 0)));
      for (int sh = 0; sh < atom.NumberOfShells; ++sh) {
        std::vector<int>& orbitals = s->Filling[a][size_t(sh)];
        orbitals.assign(size_t(std::max(atom.ShellDegeneracy[sh], 0)), 0);
        for (int& x : orbitals) status |= ScanInt(f, &x, true, fn, "Filling");
      }
      // Each atom uses up one line, even an atom without shells; text after its last integer is
      // skipped.
      DropLine(f);
    }
  } catch (...) {
    return refuse("the filling arrays could not be allocated");
  }
  for (int& q : s->Nq) status |= ScanInt(f, &q, true, fn, "Nq");
  DropLine(f);
  LineReader r{f, fn, true};
  r.Integer(&s->NPsi, "NPsi");
  r.Real(&s->DeltaEMax, "DeltaEMax");
  ScanSpectrumSettingsLines(r, s);
  r.Word(s->SpecFile, "SpecFile");
  // Combines the errors of the numerical lines with those of the filling and Nq.
  return r.status | status;
}

int ReadHubbardModelSettings(HubbardModelSettings* s) { return StreamReadHubbardModelSettings(s, stdin); }

int FileReadHubbardModelSettings(HubbardModelSettings* s, const char* fileName) {
  return FileReadWith(s, fileName, StreamReadHubbardModelSettings);
}

// The guards allow a record that has not been filled: the super cell and operators are left out
// while their headings still appear.
int StreamPrintHubbardModelSettings(const HubbardModelSettings& s, std::FILE* f) {
  std::fprintf(f, "\nSettings of Hubbard Model\n");
  std::fprintf(f, "Crystal structure and super cell settings\n");
  if (s.SuperCell) StreamPrintCrystalStructureSuperCell(*s.SuperCell, f);
  std::fprintf(f, "Tigth Binding definitions within unit cell\n");
  StreamPrintTightBindingDef(s.TightBindingUnitCell, f);
  std::fprintf(f, "Tigth Binding definitions within super cell\n");
  StreamPrintTightBindingDef(s.TightBindingSuperCell, f);
  std::fprintf(f, "Additional Hamiltonian within unit cell\n");
  if (s.OperatorsSet) korvan::WriteOperatorReadable(f, s.UUnitCell);
  std::fprintf(f, "\nAdditional Hamiltonian within Super cell\n");
  if (s.OperatorsSet) korvan::WriteOperatorReadable(f, s.USuperCell);
  std::fprintf(f, "\n Filling before diagonalization \n");
  for (size_t a = 0; a < s.Filling.size(); ++a) {
    std::fprintf(f, "atom %2i ", int(a));
    for (size_t sh = 0; sh < s.Filling[a].size(); ++sh) {
      std::fprintf(f, "shell %2i |", int(sh));
      for (int x : s.Filling[a][sh]) std::fprintf(f, "%2i ", x);
      std::fprintf(f, "\n");
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "Additional information for numerical settings\n");
  std::fprintf(f, "Nq                   : %i %i %i\n", s.Nq[0], s.Nq[1], s.Nq[2]);
  std::fprintf(f, "NPsi (max)           : %i\n", s.NPsi);
  std::fprintf(f, "DeltaEMax            : %lf\n", s.DeltaEMax);
  // The labels here fill 21 columns before the colon, and the shared spectrum lines are given the
  // same width.
  PrintSpectrumSettingsLines(f, s, 21);
  std::fprintf(f, "SpecFile             : %s\n", s.SpecFile);
  return 0;
}

int PrintHubbardModelSettings(const HubbardModelSettings& s) { return StreamPrintHubbardModelSettings(s, stdout); }

int FilePrintHubbardModelSettings(const HubbardModelSettings& s, const char* fileName, const char* mode) {
  return FilePrintWith(s, fileName, mode, "FilePrintHubbardModelSettings", StreamPrintHubbardModelSettings);
}
