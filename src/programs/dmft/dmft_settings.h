// The settings record of the DMFT programs, read from a positional text file (one value per
// line, the rest of each line a comment) and printed as a labelled report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Longest Q list a settings file may announce.
inline constexpr long kDMFTSettingsMaxNQ = 1 << 20;

struct DMFTSettings {
  char G0FileName[256] = {0};
  char RootFileName[256] = {0};
  char SpecRootFileName[256] = {0};
  char WaveFunctionRootFileName[256] = {0};
  int32_t NSpinOrbitalSites = 0;
  double Nelectron = 0.0;
  double mu = 0.0;
  double mu0 = 0.0;
  double Teff = 0.0;
  int32_t ChemPotOptions = 0;
  int32_t iStart = 0;
  int32_t Ni = 0;
  int32_t DysonPerturbation = 0;
  int32_t SymmetrizationOptions = 0;
  int32_t NGCluster = 0;
  int32_t NGBath = 0;
  double Mix = 0.0;
  double U = 0.0;
  int32_t NBath = 0;
  int32_t Spectra = 0;
  uint32_t NQ = 1;
  std::vector<double> Q;  // NQ values when a list was read, empty otherwise
  int32_t NE = 0;
  double Emin = 0.0;
  double Emax = 0.0;
  double Gamma = 0.0;
  double zeroLancEnergy = 0.0;
  double zeroLancWaveFunction = 0.0;
  int32_t NTriDiag = 0;
  int32_t NBitsKey = 0;
};

// Read from the current position. 0; 1 after a message when a word does not fit its field (the
// field unchanged, the reading goes on) or when the Q list announces a negative or too large
// count (the reading stops there, NQ = 1 and no list).
int StreamReadDMFTSettings(DMFTSettings* settings, std::FILE* stream);
int ReadDMFTSettings(DMFTSettings* settings);
int FileReadDMFTSettings(DMFTSettings* settings, const char* fileName);
int StreamPrintDMFTSettings(const DMFTSettings& settings, std::FILE* stream);
int PrintDMFTSettings(const DMFTSettings& settings);
int FilePrintDMFTSettings(const DMFTSettings& settings, const char* fileName, const char* mode);
