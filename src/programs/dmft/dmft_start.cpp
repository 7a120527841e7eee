/*
 * Gathers what a DMFT run starts from: settings, G0, Sigma and the wave function, and separately
 * the bath of a loop. The settings are read first, because they hold the file names, the loop
 * number and the option bits the other readers work from. A loop file that is absent is replaced
 * by a starting value, while one that opens but is refused by its reader ends the call with status
 * 1. The builders at the end supply the start determinants and the one-electron impurity
 * operators. Errors are printed to stdout and returned as 1.
 */
#include "programs/dmft/dmft_start.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "greens/chains/chain_algebra.h"
#include "greens/chains/chain_files.h"
#include "greens/chains/chain_listings.h"
#include "greens/chains/green_conversions.h"
#include "host/string_helpers.h"
#include "manybody/wavefunction/wavefunction_files.h"

namespace {

// Modes are packed eight to a byte with the lowest mode in the highest bit: mode 0 is 0x80 of byte
// 0, mode 10 is 0x20 of byte 1. The caller must have sized det to hold byte m / 8.
void DmftStartSetMode(std::vector<uint8_t>& det, unsigned m) { det[m >> 3] |= uint8_t(0x80u >> (m & 7)); }

// The one-determinant function on NF fermion modes with the listed modes filled.
int DmftStartOneDeterminant(WaveFunctionType* psi, uint64_t NF, unsigned NBitsKey, const char* name,
                            const std::vector<unsigned>& filled) {
  // Checked on the 64-bit count, before the cast to uint32_t below could cut a larger number down
  // to one that looks acceptable.
  if (NF > 32768) {
    std::printf("Error in CreateWaveFunctionDMFT: %llu fermion modes are more than a determinant can carry\n",
                static_cast<unsigned long long>(NF));
    std::fflush(stdout);
    return 1;
  }
  // The key size and mode counts go in before WaveFunctionInit; NWord, which sizes the determinant
  // below, is used only once that call has succeeded.
  psi->NBitsKey = NBitsKey;
  psi->QComplex = 0;
  psi->NBoson = 0;
  psi->NFermion = uint32_t(NF);
  if (WaveFunctionInit(psi) != 0) {
    std::printf("WaveFunctionInit failed in CreateWaveFunctionDMFT\n");
    std::fflush(stdout);
    return 1;
  }
  WavefunctionSetName(psi, name);
  std::vector<uint8_t> det(psi->NWord, 0);
  // Bits are set with OR, so the order of the list does not matter and a mode listed twice is
  // filled once.
  for (unsigned m : filled) DmftStartSetMode(det, m);
  // A single determinant with coefficient 1.0 is already normalised, and a real coefficient agrees
  // with QComplex = 0.
  if (RealWaveFunctionAddElement(psi, det.data(), 1.0) != 0) {
    std::printf("Error in CreateWaveFunctionDMFT: the determinant could not be stored\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// Builds an operator of one ladder code with factor 1. The code carries the mode number in its
// kModeMask bits and, for a creation operator, kCreationBit as well.
int DmftExcitationOperator(OperatorType* O, unsigned NF, uint16_t code, const char* function) {
  const unsigned mode = code & kModeMask;
  // This test also rejects NF = 0, since no mode is below it, so NF - 1 in the NWord line cannot
  // wrap. NF = 10 then gives 9 / 8 + 1 = 2 words.
  if (NF <= mode || NF > kMaxOperatorModes) {
    std::printf("Error in %s: an operator of %u fermion modes has no mode %u\n", function, NF, mode);
    std::fflush(stdout);
    return 1;
  }
  InitOperator(O);
  O->NFermion = NF;
  O->NBoson = 0;
  O->NWord = std::min((NF - 1) / 8 + 1, NF);
  InitOperatorFixedLength(O, 1, 1);
  RealOperatorAddLader(O, &code, 1, 1.0);
  return 0;
}

// Existence is tested by opening for reading, so a name that cannot be opened counts as absent and
// its caller goes on with the starting value.
bool DmftFileExists(const char* name) {
  std::FILE* f = std::fopen(name, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int DMFTLoopFileName(char* name, const char* root, const char* middle, int iStart, const char* function) {
  // snprintf returns the length the full name would need, so anything above 255 means it was cut.
  // Root "run", middle "Sigma" and loop 7 give "runSigma007"; a loop number above 999 simply takes
  // more digits.
  const int n = std::snprintf(name, 256, "%s%s%03i", root, middle, iStart);
  if (n < 0 || n > 255) {
    name[0] = '\0';
    std::printf("Error in %s: the file name of root \"%s\" and loop %i is longer than 255 characters\n", function, root,
                iStart);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// Stops at the first step that fails and leaves the results of the earlier steps in their records.
// A single settings word that does not fit its field is enough to stop here, although the settings
// reader itself carries on past it.
int initializeDMFT(const char* settingsFileName, DMFTSettings* settings, AndersonMatrixType* G0, ListOfPoles* Sigma,
                   WaveFunctionType* psi) {
  std::FILE* f = OpenTextFileForReading(settingsFileName);
  if (f == nullptr) {
    std::printf("ERROR\nCan't open %s for reading.\n", settingsFileName);
    std::printf("Fatal Error in initializeDMFT\n Failed to read DMFT Settings from file %s\n", settingsFileName);
    return 1;
  }
  const int read = StreamReadDMFTSettings(settings, f);
  std::fclose(f);
  if (read != 0) {
    std::printf("Fatal Error in initializeDMFT\n Failed to read DMFT Settings from file %s\n", settingsFileName);
    return 1;
  }
  // G0 gets the settings by pointer because its file may supply mu0; Sigma and the wave function
  // get copies and cannot change them.
  if (initializeDMFTReadG0(settings, G0) != 0) {
    std::printf("Fatal Error in initializeDMFTReadG0\n Failed to read G0 from file %s\n", settings->G0FileName);
    return 1;
  }
  if (initializeDMFTReadSigma(*settings, Sigma) != 0) {
    std::printf("Fatal Error in initializeDMFTReadSigma\n Failed to read Sigma from file %s\n", settings->RootFileName);
    return 1;
  }
  if (initializeDMFTReadPsi(*settings, psi) != 0) {
    std::printf("Fatal Error in initializeDMFTReadPsi\n Failed to read PsiStart from file %s\n",
                settings->WaveFunctionRootFileName);
    return 1;
  }
  // Printed last so that the report shows the mu0 in force after G0 was read, not just the one in
  // the settings file.
  StreamPrintDMFTSettings(*settings, stdout);
  return 0;
}

int initializeDMFTReadG0(DMFTSettings* settings, AndersonMatrixType* G0) {
  std::FILE* f = OpenTextFileForReading(settings->G0FileName);
  if (f == nullptr) {
    std::printf("ERROR\nCan't open %s for reading.\n", settings->G0FileName);
    std::printf("Fatal Error in main\n Failed to read G0 from file %s\n", settings->G0FileName);
    return 1;
  }
  int status;
  // Bit 0 of ChemPotOptions chooses the source of mu: if set, the G0 file supplies it and it
  // overwrites settings->mu0; if clear, settings->mu0 is imposed on G0. After a successful read
  // G0->mu equals settings->mu0 either way, and a failed read leaves mu0 as it was.
  if (settings->ChemPotOptions & 1) {
    double mu = 0.0;
    status = StreamReadAndersonMatrixTypeUndeterminedPlusMu(G0, f, &mu);
    if (status == 0) {
      settings->mu0 = mu;
      G0->mu = mu;
    }
  } else {
    status = StreamReadAndersonMatrixTypeUndetermined(G0, f);
    if (status == 0) G0->mu = settings->mu0;
  }
  std::fclose(f);
  if (status != 0) {
    std::printf("Fatal Error in main\n Failed to read G0 from file %s\n", settings->G0FileName);
    return 1;
  }
  SetGreensName(G0->name, "G0");
  // Only bit 1 counts here: options 2 and 3 symmetrize, 0 and 1 do not.
  if (settings->SymmetrizationOptions & 2) {
    std::printf("Symmetrize G0(w-mu0) -= G0(mu0-w)^*\n");
    SymmetrizeAndersonMatrix(G0);
  }
  std::printf("\nRead G0 from file \"%s\"\n", settings->G0FileName);
  PrintAndersonMatrixEssentials(*G0);
  return 0;
}

// Delivers the same bath in two forms, a star and a list of poles. With a loop file the list is
// read and the star derived from it; without one the star is read as G0 and the list derived from
// that. initializeDMFT does not call this, and the fallback can change settings->mu0 through
// initializeDMFTReadG0.
int initializeDMFTReadGBath(DMFTSettings* settings, AndersonMatrixType* GBath, ListOfPoles* GBathPoles) {
  char name[256];
  if (DMFTLoopFileName(name, settings->RootFileName, "", settings->iStart, "initializeDMFTReadGBath") != 0) return 1;
  if (!DmftFileExists(name)) {
    std::printf("File for bath Greenfunction %s does not excist\n", name);
    std::printf("Start from the situation where GBath=G0\n");
    if (initializeDMFTReadG0(settings, GBath) != 0) {
      std::printf("Fatal Error in initializeDMFTReadGBath\n Failed to start GBath from G0 of file %s\n",
                  settings->G0FileName);
      return 1;
    }
    if (AndersonMatrixToListOfPoles(*GBath, GBathPoles) != 0) {
      std::printf("Fatal Error in initializeDMFTReadGBath\n Failed to turn G0 into a list of poles\n");
      return 1;
    }
    // The G0 reader has named the star "G0", so both records are renamed once the conversion is
    // done.
    SetGreensName(GBath->name, "GBath");
    SetGreensName(GBathPoles->name, "GBath");
    return 0;
  }
  std::FILE* f = OpenTextFileForReading(name);
  if (f == nullptr) {
    std::printf("ERROR\nCan't open %s for reading.\n", name);
    std::printf("Fatal Error in initializeDMFTReadGBath\n Failed to read GBath from file %s\n", name);
    return 1;
  }
  const int status = StreamReadListOfPolesUndetermined(GBathPoles, f);
  std::fclose(f);
  if (status != 0) {
    std::printf("Fatal Error in initializeDMFTReadGBath\n Failed to read GBath from file %s\n", name);
    return 1;
  }
  SetGreensName(GBathPoles->name, "GBath");
  if (ListOfPolesToAndersonMatrix(*GBathPoles, GBath) != 0) {
    std::printf("Fatal Error in initializeDMFTReadGBath\n Failed to turn GBath of file %s into a star\n", name);
    return 1;
  }
  SetGreensName(GBath->name, "GBath");
  return 0;
}

int initializeDMFTReadSigma(DMFTSettings settings, ListOfPoles* Sigma) {
  char name[256];
  if (DMFTLoopFileName(name, settings.RootFileName, "Sigma", settings.iStart, "initializeDMFTReadSigma") != 0)
    return 1;
  if (!DmftFileExists(name)) {
    std::printf("File for the selfenergy %s does not excist\n", name);
    std::printf("Start from the situation where Sigma=0\n");
    // Sigma = 0 is kept as a list with one entry of zeros rather than an empty list. N must be set
    // before InitListOfPoles, and the entries may be written only after it succeeds.
    Sigma->N = 1;
    if (InitListOfPoles(Sigma) != 0) {
      std::printf("Fatal Error in initializeDMFTReadSigma\n Failed to make Sigma = 0\n");
      return 1;
    }
    Sigma->a[0] = 0.0;
    Sigma->b[0] = 0.0;
    Sigma->A0 = 0.0;
    Sigma->mu = 0.0;
    SetGreensName(Sigma->name, "Sigma");
    PrintListOfPolesEssentials(*Sigma);
    return 0;
  }
  std::FILE* f = OpenTextFileForReading(name);
  if (f == nullptr) {
    std::printf("ERROR\nCan't open %s for reading.\n", name);
    std::printf("Fatal Error in initializeDMFTReadSigma\n Failed to read Sigma from file %s\n", name);
    return 1;
  }
  const int status = StreamReadListOfPolesUndetermined(Sigma, f);
  std::fclose(f);
  if (status != 0) {
    std::printf("Fatal Error in initializeDMFTReadSigma\n Failed to read Sigma from file %s\n", name);
    return 1;
  }
  SetGreensName(Sigma->name, "Sigma");
  std::printf("\nRead Sigma from file \"%s\"\n", name);
  PrintListOfPolesEssentials(*Sigma);
  return 0;
}

int initializeDMFTReadPsi(DMFTSettings settings, WaveFunctionType* psi) {
  char name[256];
  if (DMFTLoopFileName(name, settings.WaveFunctionRootFileName, "", settings.iStart, "initializeDMFTReadPsi") != 0)
    return 1;
  if (!DmftFileExists(name)) {
    std::printf("\nWave-function file: '%s' does not excist\n Started from new function\n", name);
    // Both values are cast to unsigned below, where -1 would turn into 4294967295, so negative
    // ones are refused first.
    if (settings.NBath < 0 || settings.NBitsKey < 0) {
      std::printf("Error in initializeDMFTReadPsi: NBath = %i and NBitsKey = %i cannot size a start function\n",
                  settings.NBath, settings.NBitsKey);
      std::fflush(stdout);
      return 1;
    }
    // NBath is used for both the conduction and the valence count: NBath = 3 gives 2 * (3 + 3) + 4
    // = 16 modes.
    return CreateWaveFunctionDMFTSecond(psi, unsigned(settings.NBath), unsigned(settings.NBath),
                                        unsigned(settings.NBitsKey));
  }
  psi->NBitsKey = uint32_t(settings.NBitsKey);
  if (FileReadWaveFunctionPlainBinary(psi, name) != 0) {
    std::printf("Fatal Error in main\n Failed to read Psi from file %s !\n", name);
    return 1;
  }
  std::printf("\nRead the starting wave function from the file %s\n", name);
  // The bath sizes are recovered from the name stored with the function, such as "DMFT 3 3". The
  // zero starting values keep the message below defined when the name does not parse.
  char word[256] = {0};
  int nc = 0, nv = 0;
  const bool named = std::sscanf(psi->name, "%255s %d %d", word, &nc, &nv) == 3;
  std::printf("Wave-function \"%s\" found has %i conduction bath sites, %i valence bath sites and %i Fermions in "
              "basis\n",
              word, nc, nv, int(psi->NFermion));
  // The sum is taken in 64 bits so that large numbers in the name cannot overflow. "DMFT 3 3" must
  // come with 16 modes; a function of CreateWaveFunctionDMFT has that name with 14 and is refused.
  if (!named || nc < 0 || nv < 0 || 2 * (int64_t(nc) + nv) + 4 != int64_t(psi->NFermion)) {
    std::printf("The total number of Fermions is incompatible witht the bath sizes\n");
    std::printf("This wave-function can not be used to start from\n");
    return 1;
  }
  return 0;
}

int CreateWaveFunctionDMFTSecond(WaveFunctionType* psi, unsigned nc, unsigned nv, unsigned NBitsKey) {
  char name[256];
  // initializeDMFTReadPsi parses this name to check a stored function, so the word and the order
  // of the two counts must stay.
  std::snprintf(name, sizeof(name), "DMFT %u %u", nc, nv);
  std::vector<unsigned> filled = {0, 1};
  // The bath blocks start at modes 4 and 4 + nc + nv. With nc = nv = 1 the filled modes are 0, 1,
  // 4 and 6 out of 8.
  for (unsigned k = 0; k < nc; ++k) {
    filled.push_back(4 + k);
    filled.push_back(nc + nv + 4 + k);
  }
  return DmftStartOneDeterminant(psi, 2 * (uint64_t(nc) + nv) + 4, NBitsKey, name, filled);
}

int CreateWaveFunctionDMFT(WaveFunctionType* psi, unsigned nOccupied, unsigned nEmpty, unsigned NBitsKey) {
  char name[256];
  std::snprintf(name, sizeof(name), "DMFT %u %u", nOccupied, nEmpty);
  std::vector<unsigned> filled = {1};
  // With nOccupied = 2 and nEmpty = 1 the blocks start at 2 and 5, so modes 1, 2, 3, 5 and 6 are
  // filled out of 8.
  for (unsigned k = 0; k < nOccupied; ++k) {
    filled.push_back(2 + k);
    filled.push_back(nOccupied + nEmpty + 2 + k);
  }
  return DmftStartOneDeterminant(psi, 2 * (uint64_t(nOccupied) + nEmpty) + 2, NBitsKey, name, filled);
}

// A bare mode number, without kCreationBit, is a removal; the mode chooses the spin.
int CreatePESupOperatorDMFT(OperatorType* O, unsigned NF) {
  return DmftExcitationOperator(O, NF, 0, "CreatePESupOperatorDMFT");
}
int CreatePESdnOperatorDMFT(OperatorType* O, unsigned NF) {
  return DmftExcitationOperator(O, NF, 1, "CreatePESdnOperatorDMFT");
}
int CreateIPESupOperatorDMFT(OperatorType* O, unsigned NF) {
  return DmftExcitationOperator(O, NF, kCreationBit | 0, "CreateIPESupOperatorDMFT");
}
int CreateIPESdnOperatorDMFT(OperatorType* O, unsigned NF) {
  return DmftExcitationOperator(O, NF, kCreationBit | 1, "CreateIPESdnOperatorDMFT");
}
