// Settings records of the model programs (XAS on a DMFT bath, spin ladder, dimerised spin chain,
// Heisenberg and t-J models on a super cell), each read from a positional text file (one value
// per line, the rest of each line a comment, integers with base detection: 0x1A hexadecimal, 010
// octal) and printed as a labelled report. Every record has the six operations Read, StreamRead,
// FileRead, Print, StreamPrint and FilePrint followed by its name.
//
// The super cell of the Heisenberg and t-J records is read in the positional form of
// StreamReadCrystalStructureSuperCell directly after the line before it; the value after it may
// stand on the super cell's last line.
#pragma once

#include <cstdio>
#include <memory>

#include "lattice/super_cell.h"

struct DMFTXASSettings {
  double U = 0.0;
  double Q = 0.0;
  char BathFilename[256] = {0};
  int NBathMax = 0;
  int NE = 0;
  double Emin = 0.0, Emax = 0.0, Gamma = 0.0, zeroLancEnergy = 0.0, zeroLancWaveFunction = 0.0;
  int NTriDiag = 0, NBitsKey = 0;
  char SpecFile[256] = {0};
};

// The numerical block shared by the spin and t-J records (LocalFourierBasis only where noted).
struct ModelNumericalSettings {
  int NPsi = 0;
  int NE = 0;
  double Emin = 0.0, Emax = 0.0, Gamma = 0.0, zeroLancEnergy = 0.0, zeroLancWaveFunction = 0.0;
  int NTriDiag = 0, NBitsKey = 0;
  int LocalFourierBasis = 0;
  char SpecFile[256] = {0};
};

struct SpinLaderSettings {
  int NRungs = 0;
  double Jleg = 0.0, Jrung = 0.0, Jcyc = 0.0;
  ModelNumericalSettings Numerics;  // without LocalFourierBasis
};

struct DimerizedSpinChainSettings {
  double JA = 0.0, JB = 0.0;
  int NDimers = 0;
  ModelNumericalSettings Numerics;  // without LocalFourierBasis
};

struct HeisenbergModelSettings {
  double J = 0.0;
  std::unique_ptr<CrystalStructureSuperCellType> SuperCell = std::make_unique<CrystalStructureSuperCellType>();
  ModelNumericalSettings Numerics;
};

struct tJModelSettings {
  double J = 0.0, t = 0.0;
  int NElectrons = 0;
  std::unique_ptr<CrystalStructureSuperCellType> SuperCell = std::make_unique<CrystalStructureSuperCellType>();
  ModelNumericalSettings Numerics;
};

// Readers: 0; 1 after a message when a word does not fit its 256-byte field (the field unchanged,
// the reading goes on) or the super cell is refused. FileRead: 1 also when the file cannot be
// opened. Printers: 0; FilePrint 1 for a mode other than "w" or "a" or an unopenable file.
int StreamReadDMFTXASSettings(DMFTXASSettings* s, std::FILE* stream);
int ReadDMFTXASSettings(DMFTXASSettings* s);
int FileReadDMFTXASSettings(DMFTXASSettings* s, const char* fileName);
int StreamPrintDMFTXASSettings(const DMFTXASSettings& s, std::FILE* stream);
int PrintDMFTXASSettings(const DMFTXASSettings& s);
int FilePrintDMFTXASSettings(const DMFTXASSettings& s, const char* fileName, const char* mode);

int StreamReadSpinLaderSettings(SpinLaderSettings* s, std::FILE* stream);
int ReadSpinLaderSettings(SpinLaderSettings* s);
int FileReadSpinLaderSettings(SpinLaderSettings* s, const char* fileName);
int StreamPrintSpinLaderSettings(const SpinLaderSettings& s, std::FILE* stream);
int PrintSpinLaderSettings(const SpinLaderSettings& s);
int FilePrintSpinLaderSettings(const SpinLaderSettings& s, const char* fileName, const char* mode);

int StreamReadDimerizedSpinChainSettings(DimerizedSpinChainSettings* s, std::FILE* stream);
int ReadDimerizedSpinChainSettings(DimerizedSpinChainSettings* s);
int FileReadDimerizedSpinChainSettings(DimerizedSpinChainSettings* s, const char* fileName);
int StreamPrintDimerizedSpinChainSettings(const DimerizedSpinChainSettings& s, std::FILE* stream);
int PrintDimerizedSpinChainSettings(const DimerizedSpinChainSettings& s);
int FilePrintDimerizedSpinChainSettings(const DimerizedSpinChainSettings& s, const char* fileName, const char* mode);

int StreamReadHeisenbergModelSettings(HeisenbergModelSettings* s, std::FILE* stream);
int ReadHeisenbergModelSettings(HeisenbergModelSettings* s);
int FileReadHeisenbergModelSettings(HeisenbergModelSettings* s, const char* fileName);
int StreamPrintHeisenbergModelSettings(const HeisenbergModelSettings& s, std::FILE* stream);
int PrintHeisenbergModelSettings(const HeisenbergModelSettings& s);
int FilePrintHeisenbergModelSettings(const HeisenbergModelSettings& s, const char* fileName, const char* mode);

int StreamReadtJModelSettings(tJModelSettings* s, std::FILE* stream);
int ReadtJModelSettings(tJModelSettings* s);
int FileReadtJModelSettings(tJModelSettings* s, const char* fileName);
int StreamPrinttJModelSettings(const tJModelSettings& s, std::FILE* stream);
int PrinttJModelSettings(const tJModelSettings& s);
int FilePrinttJModelSettings(const tJModelSettings& s, const char* fileName, const char* mode);

namespace dmftsettings {
// The common numerical block (with or without LocalFourierBasis), one value per line.
int ScanNumericalBlock(std::FILE* f, ModelNumericalSettings* n, bool localFourier, const char* function);
void PrintNumericalBlock(std::FILE* f, const ModelNumericalSettings& n, bool localFourier);
}  // namespace dmftsettings
