/*
 * Reads and prints the settings of five model programs: XAS on a DMFT bath, the spin ladder, the
 * dimerised chain, and the Heisenberg and t-J models on a super cell. Each reader takes its own
 * parameters line by line and, except for XAS, hands the same stream to a shared numerical block.
 * Files are positional, so the order of the calls is the file format. The versions for stdin,
 * stdout and named files only choose the stream for the corresponding stream function.
 */
#include "programs/dmft/model_settings.h"

#include "lattice/super_cell_files.h"
#include "programs/dmft/settings_lines.h"

using namespace dmftsettings;

namespace {

// Adds a message naming the calling reader, so that a refused super cell can be traced to the
// model being read.
int ModelReadSuperCell(CrystalStructureSuperCellType* S, std::FILE* f, const char* function) {
  if (StreamReadCrystalStructureSuperCell(S, f) == 0) return 0;
  std::printf("Error in %s: the super cell could not be read\n", function);
  std::fflush(stdout);
  return 1;
}

}  // namespace

namespace dmftsettings {

// Reads NPsi, the spectrum lines, LocalFourierBasis if localFourier is set, and SpecFile, starting
// where the caller's reader stopped. The flag must suit the model's file: with the wrong value
// SpecFile would be taken from the wrong line. Errors collect in r.status while the reading goes
// on.
int ScanNumericalBlock(std::FILE* f, ModelNumericalSettings* n, bool localFourier, const char* function) {
  LineReader r{f, function, true};
  r.Integer(&n->NPsi, "NPsi");
  ScanSpectrumSettingsLines(r, n);
  if (localFourier) r.Integer(&n->LocalFourierBasis, "LocalFourierBasis");
  r.Word(n->SpecFile, "SpecFile");
  return r.status;
}

// Takes the same flag as ScanNumericalBlock, so that LocalFourierBasis is reported just for the
// models that read it.
void PrintNumericalBlock(std::FILE* f, const ModelNumericalSettings& n, bool localFourier) {
  std::fprintf(f, "Additional information for numerical settings\n");
  std::fprintf(f, "NPsi                 : %i\n", n.NPsi);
  PrintSpectrumSettingsLines(f, n, 21);
  if (localFourier) std::fprintf(f, "LocalFourierBasis    : %i\n", n.LocalFourierBasis);
  std::fprintf(f, "SpecFile             : %s\n", n.SpecFile);
}

}  // namespace dmftsettings

// ---- XAS on a DMFT bath

int StreamReadDMFTXASSettings(DMFTXASSettings* s, std::FILE* f) {
  // Reads the spectrum lines directly instead of through ScanNumericalBlock, because this file has
  // NBathMax and no NPsi line before them.
  LineReader r{f, "StreamReadDMFTXASSettings", true};
  r.Word(s->BathFilename, "BathFilename");
  r.Real(&s->U, "U");
  r.Real(&s->Q, "Q");
  r.Integer(&s->NBathMax, "NBathMax");
  ScanSpectrumSettingsLines(r, s);
  r.Word(s->SpecFile, "SpecFile");
  return r.status;
}
int ReadDMFTXASSettings(DMFTXASSettings* s) { return StreamReadDMFTXASSettings(s, stdin); }
// FileReadWith is given the stream reader as a function, so a named file goes through the same
// parsing as stdin.
int FileReadDMFTXASSettings(DMFTXASSettings* s, const char* fileName) {
  return FileReadWith(s, fileName, StreamReadDMFTXASSettings);
}
int StreamPrintDMFTXASSettings(const DMFTXASSettings& s, std::FILE* f) {
  std::fprintf(f, "\nSettings of XAS on DMFT model\n");
  std::fprintf(f, "BathFilename         : %s\n", s.BathFilename);
  // Seventeen digits after the point make 18 significant ones, enough to recover the exact double
  // from the report.
  std::fprintf(f, "U                    : %24.17E\n", s.U);
  std::fprintf(f, "Q                    : %24.17E\n", s.Q);
  std::fprintf(f, "NBathMax             : %i\n", s.NBathMax);
  PrintSpectrumSettingsLines(f, s, 21);
  std::fprintf(f, "SpecFile             : %s\n", s.SpecFile);
  return 0;
}
int PrintDMFTXASSettings(const DMFTXASSettings& s) { return StreamPrintDMFTXASSettings(s, stdout); }
int FilePrintDMFTXASSettings(const DMFTXASSettings& s, const char* fileName, const char* mode) {
  return FilePrintWith(s, fileName, mode, "FilePrintDMFTXASSettings", StreamPrintDMFTXASSettings);
}

// ---- spin ladder

int StreamReadSpinLaderSettings(SpinLaderSettings* s, std::FILE* f) {
  // The file order is NRungs, Jleg, Jrung, Jcyc. The report below uses another order, with Jrung
  // first and NRungs last, so it is no guide to the file layout.
  LineReader r{f, "StreamReadSpinLaderSettings", true};
  r.Integer(&s->NRungs, "NRungs");
  r.Real(&s->Jleg, "Jleg");
  r.Real(&s->Jrung, "Jrung");
  r.Real(&s->Jcyc, "Jcyc");
  // The bitwise OR makes the block be read even after an earlier bad word, where || would skip it.
  // r has finished by then and the block uses a reader of its own, so the order in which the two
  // operands are evaluated does not matter.
  return r.status | ScanNumericalBlock(f, &s->Numerics, false, "StreamReadSpinLaderSettings");
}
int ReadSpinLaderSettings(SpinLaderSettings* s) { return StreamReadSpinLaderSettings(s, stdin); }
int FileReadSpinLaderSettings(SpinLaderSettings* s, const char* fileName) {
  return FileReadWith(s, fileName, StreamReadSpinLaderSettings);
}
int StreamPrintSpinLaderSettings(const SpinLaderSettings& s, std::FILE* f) {
  std::fprintf(f, "\nSettings of Spin Lader Model\n");
  std::fprintf(f, "Nearest Neighbor exchange constant Jrung:%22.15F\n", s.Jrung);
  std::fprintf(f, "Nearest Neighbor exchange constant Jleg: %22.15F\n", s.Jleg);
  std::fprintf(f, "Nearest Neighbor exchange constant Jcyc: %22.15F\n", s.Jcyc);
  std::fprintf(f, "Number of rungs                        : %i\n", s.NRungs);
  // False as in the reader: the spin ladder has no LocalFourierBasis line.
  PrintNumericalBlock(f, s.Numerics, false);
  return 0;
}
int PrintSpinLaderSettings(const SpinLaderSettings& s) { return StreamPrintSpinLaderSettings(s, stdout); }
int FilePrintSpinLaderSettings(const SpinLaderSettings& s, const char* fileName, const char* mode) {
  return FilePrintWith(s, fileName, mode, "FilePrintSpinLaderSettings", StreamPrintSpinLaderSettings);
}

// ---- dimerised spin chain

int StreamReadDimerizedSpinChainSettings(DimerizedSpinChainSettings* s, std::FILE* f) {
  // Both exchange constants come before the number of dimers; the numerical block follows without
  // LocalFourierBasis.
  LineReader r{f, "StreamReadDimerizedSpinChainSettings", true};
  r.Real(&s->JA, "JA");
  r.Real(&s->JB, "JB");
  r.Integer(&s->NDimers, "NDimers");
  return r.status | ScanNumericalBlock(f, &s->Numerics, false, "StreamReadDimerizedSpinChainSettings");
}
int ReadDimerizedSpinChainSettings(DimerizedSpinChainSettings* s) {
  return StreamReadDimerizedSpinChainSettings(s, stdin);
}
int FileReadDimerizedSpinChainSettings(DimerizedSpinChainSettings* s, const char* fileName) {
  return FileReadWith(s, fileName, StreamReadDimerizedSpinChainSettings);
}
int StreamPrintDimerizedSpinChainSettings(const DimerizedSpinChainSettings& s, std::FILE* f) {
  std::fprintf(f, "\nSettings of Heisenberg Model\n");
  std::fprintf(f, "Nearest Neighbor exchange constant JA:%22.15F\n", s.JA);
  std::fprintf(f, "Nearest Neighbor exchange constant JB:%22.15F\n", s.JB);
  std::fprintf(f, "Number of dimers in the chain        :    %i\n", s.NDimers);
  PrintNumericalBlock(f, s.Numerics, false);
  return 0;
}
int PrintDimerizedSpinChainSettings(const DimerizedSpinChainSettings& s) {
  return StreamPrintDimerizedSpinChainSettings(s, stdout);
}
int FilePrintDimerizedSpinChainSettings(const DimerizedSpinChainSettings& s, const char* fileName, const char* mode) {
  return FilePrintWith(s, fileName, mode, "FilePrintDimerizedSpinChainSettings",
                        StreamPrintDimerizedSpinChainSettings);
}

// ---- Heisenberg model on a super cell

int StreamReadHeisenbergModelSettings(HeisenbergModelSettings* s, std::FILE* f) {
  // The super cell stands between J and the numerical block, so the line reader and the super-cell
  // reader take turns on one stream and neither may consume lines of the other.
  const char* fn = "StreamReadHeisenbergModelSettings";
  LineReader r{f, fn, true};
  r.Real(&s->J, "J");
  // The pointer may be empty if the super cell was moved out of the record; a new one is made
  // before it is dereferenced.
  if (!s->SuperCell) s->SuperCell = std::make_unique<CrystalStructureSuperCellType>();
  // A refused super cell ends the reading at once, unlike a bad word: where its block ends is then
  // unknown, and the numerical lines would be matched to the wrong fields.
  if (ModelReadSuperCell(s->SuperCell.get(), f, fn) != 0) return 1;
  return r.status | ScanNumericalBlock(f, &s->Numerics, true, fn);
}
int ReadHeisenbergModelSettings(HeisenbergModelSettings* s) { return StreamReadHeisenbergModelSettings(s, stdin); }
int FileReadHeisenbergModelSettings(HeisenbergModelSettings* s, const char* fileName) {
  return FileReadWith(s, fileName, StreamReadHeisenbergModelSettings);
}
int StreamPrintHeisenbergModelSettings(const HeisenbergModelSettings& s, std::FILE* f) {
  std::fprintf(f, "\nSettings of Heisenberg Model\n");
  std::fprintf(f, "Nearest Neighbor exchange constant J:%22.15F\n", s.J);
  // Left out when the record holds no super cell; the other lines are still printed.
  if (s.SuperCell) StreamPrintCrystalStructureSuperCell(*s.SuperCell, f);
  PrintNumericalBlock(f, s.Numerics, true);
  return 0;
}
int PrintHeisenbergModelSettings(const HeisenbergModelSettings& s) {
  return StreamPrintHeisenbergModelSettings(s, stdout);
}
int FilePrintHeisenbergModelSettings(const HeisenbergModelSettings& s, const char* fileName, const char* mode) {
  return FilePrintWith(s, fileName, mode, "FilePrintHeisenbergModelSettings", StreamPrintHeisenbergModelSettings);
}

// ---- t-J model on a super cell

int StreamReadtJModelSettings(tJModelSettings* s, std::FILE* f) {
  // Works like the Heisenberg reader, with t and NElectrons as two further lines between J and the
  // super cell. A new parameter must be added at the same place here and in the files.
  const char* fn = "StreamReadtJModelSettings";
  LineReader r{f, fn, true};
  r.Real(&s->J, "J");
  r.Real(&s->t, "t");
  r.Integer(&s->NElectrons, "NElectrons");
  if (!s->SuperCell) s->SuperCell = std::make_unique<CrystalStructureSuperCellType>();
  if (ModelReadSuperCell(s->SuperCell.get(), f, fn) != 0) return 1;
  // A bad J, t or NElectrons is reported only here, after the super cell and the numerical block
  // have been read, so one run shows the messages for all of them.
  return r.status | ScanNumericalBlock(f, &s->Numerics, true, fn);
}
int ReadtJModelSettings(tJModelSettings* s) { return StreamReadtJModelSettings(s, stdin); }
int FileReadtJModelSettings(tJModelSettings* s, const char* fileName) {
  return FileReadWith(s, fileName, StreamReadtJModelSettings);
}
int StreamPrinttJModelSettings(const tJModelSettings& s, std::FILE* f) {
  std::fprintf(f, "\nSettings of tJ Model\n");
  std::fprintf(f, "Nearest Neighbor exchange constant J:%22.15F\n", s.J);
  std::fprintf(f, "Nearest Neighbor hopping constant  t:%22.15F\n", s.t);
  std::fprintf(f, "Number of electrons                 : %i\n", s.NElectrons);
  if (s.SuperCell) StreamPrintCrystalStructureSuperCell(*s.SuperCell, f);
  // True as in the reader, since the super-cell models have the LocalFourierBasis line.
  PrintNumericalBlock(f, s.Numerics, true);
  return 0;
}
int PrinttJModelSettings(const tJModelSettings& s) { return StreamPrinttJModelSettings(s, stdout); }
// The mode string comes from the caller, and the function name is passed along beside the printer
// for FilePrintWith.
int FilePrinttJModelSettings(const tJModelSettings& s, const char* fileName, const char* mode) {
  return FilePrintWith(s, fileName, mode, "FilePrinttJModelSettings", StreamPrinttJModelSettings);
}
