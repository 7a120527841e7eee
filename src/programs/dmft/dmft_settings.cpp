/*
 * Reads the DMFT settings from a stream in a fixed order and prints them with labels and decoded
 * option bits. The sequence of reader calls is the input format, so a setting added or moved here
 * changes what an existing input file means. Errors of single values are collected in one status
 * while reading goes on, and the half-filling option is applied last, over values already read.
 * The stdin, stdout and file variants all go through the two stream functions.
 */
#include "programs/dmft/dmft_settings.h"

#include <climits>

#include "programs/dmft/settings_lines.h"

using namespace dmftsettings;

namespace {

// The Q list behind Spectra: NQ and NQ doubles with nothing dropped in between. 0, or 1 after a
// message for a count that cannot be a list length.
int DMFTSettingsScanQList(DMFTSettings* s, std::FILE* f) {
  // Read whole, as every other integer of the file: "2.5" scanned as 2 left ".5" as the first Q.
  constexpr int kNoCount = INT_MIN;
  // INT_MIN marks that no number was stored. If the scan succeeds and the marker is still there,
  // the caller's defaults remain, one Q point and an empty list.
  int count = kNoCount;
  if (ScanInt(f, &count, false, "StreamReadDMFTSettings", "NQ") != 0) return 1;
  if (count == kNoCount) return 0;
  // The check precedes the unsigned conversions below, where -1 would become a huge length to
  // allocate.
  if (count < 0 || count > kDMFTSettingsMaxNQ) {
    std::printf("Error in StreamReadDMFTSettings: NQ = %d is not a list length (0 to %ld)\n", count,
                kDMFTSettingsMaxNQ);
    std::fflush(stdout);
    return 1;
  }
  s->NQ = uint32_t(count);
  s->Q.assign(size_t(count), 0.0);
  int status = 0;
  // The status is collected with or, so the remaining Q values are still read after a bad one.
  for (double& q : s->Q) status |= ScanDouble(f, &q, "StreamReadDMFTSettings", "Q");
  // Without Q points the whole selection is cleared, including bits that need no Q: 33 becomes 0.
  if (count == 0) s->Spectra = 0;
  return status;
}

}  // namespace

int StreamReadDMFTSettings(DMFTSettings* s, std::FILE* f) {
  LineReader r{f, "StreamReadDMFTSettings", false};
  r.Word(s->G0FileName, "G0FileName");
  r.Word(s->RootFileName, "RootFileName");
  r.Word(s->SpecRootFileName, "SpecRootFileName");
  r.Word(s->WaveFunctionRootFileName, "WaveFunctionRootFileName");
  r.Real(&s->Nelectron, "Nelectron");
  r.Real(&s->mu0, "mu0");
  r.Real(&s->mu, "mu");
  r.Real(&s->Teff, "Teff");
  r.Integer(&s->ChemPotOptions, "ChemPotOptions");
  r.Integer(&s->NSpinOrbitalSites, "NSpinOrbitalSites");
  r.Integer(&s->iStart, "iStart");
  r.Integer(&s->Ni, "Ni");
  r.Integer(&s->DysonPerturbation, "DysonPerturbation");
  r.Integer(&s->SymmetrizationOptions, "SymmetrizationOptions");
  r.Integer(&s->NGCluster, "NGCluster");
  r.Integer(&s->NGBath, "NGBath");
  r.Real(&s->Mix, "Mix");
  r.Real(&s->U, "U");
  r.Integer(&s->NBath, "NBath");
  r.status |= ScanInt(f, &s->Spectra, false, r.function, "Spectra");
  // The defaults when no list follows; clearing Q also removes a list left in the record by an
  // earlier read.
  s->NQ = 1;
  s->Q.clear();
  // A bad list ends the reading at once, unlike a bad single value, since the position of the next
  // setting in the stream is then uncertain.
  if ((s->Spectra & 0xf0) != 0 && DMFTSettingsScanQList(s, f) != 0) return 1;
  // The rest of the Spectra line goes only now, because NQ and the Q values had to be read from
  // behind Spectra first.
  DropLine(f);
  ScanSpectrumSettingsLines(r, s);
  // Half filling overrides the input, so it has to follow the reading of U, mu and ChemPotOptions.
  // Of the latter only the fixed-mu bit survives, 3 becoming 2, so that mu is not taken from G0
  // and Sigma; U = 6 gives mu = 3.
  if ((s->SymmetrizationOptions & 8) != 0) {
    s->ChemPotOptions &= 2;
    s->mu = 0.5 * s->U;
  }
  return r.status;
}

int ReadDMFTSettings(DMFTSettings* settings) { return StreamReadDMFTSettings(settings, stdin); }

int FileReadDMFTSettings(DMFTSettings* settings, const char* fileName) {
  return FileReadWith(settings, fileName, StreamReadDMFTSettings);
}

int StreamPrintDMFTSettings(const DMFTSettings& s, std::FILE* f) {
  const char* pad25 = "                         ";
  const char* pad24 = "                        ";
  std::fprintf(f, "\nSettings of self-consistent DMFT calculation\n");
  std::fprintf(f, "G0FileName               : %s\n", s.G0FileName);
  std::fprintf(f, "RootFileName             : %s\n", s.RootFileName);
  std::fprintf(f, "SpecRootFileName         : %s\n", s.SpecRootFileName);
  std::fprintf(f, "WaveFunctionRootFileName : %s\n", s.WaveFunctionRootFileName);
  std::fprintf(f, "number of electrons      : %22.15E\n", s.Nelectron);
  std::fprintf(f, "Chemical potential of G0 : %22.15E\n", s.mu0);
  std::fprintf(f, "Chemical potential of G  : %22.15E\n", s.mu);
  std::fprintf(f, "Effective temperature    : %22.15E\n", s.Teff);
  std::fprintf(f, "%sconverged results do not depent on Teff, convergence speed and stability do\n", pad25);
  std::fprintf(f, "Options for Chemical pot : %i\n", s.ChemPotOptions);
  if (s.ChemPotOptions & 1)
    std::fprintf(f, "%s( 1) mu and mu0 are read from G0 and Sigma, values in imput ignored;\n", pad25);
  if (s.ChemPotOptions & 2) std::fprintf(f, "%s( 2) Calculations done at fixed mu, Nelectron ignored;\n", pad25);
  std::fprintf(f, "# of spin-orbitals-sites : %i\n", s.NSpinOrbitalSites);
  std::fprintf(f, "iStart                   : %i\n", s.iStart);
  std::fprintf(f, "Ni                       : %i\n", s.Ni);
  std::fprintf(f, "Dyson perturbation       : %i\n", s.DysonPerturbation);
  std::fprintf(f, "Symmetrizaton options    : %i\n", s.SymmetrizationOptions);
  if (s.SymmetrizationOptions & 1) std::fprintf(f, "%s( 1) HAnd_grd += (U+1)S^2;\n", pad25);
  if (s.SymmetrizationOptions & 2) std::fprintf(f, "%s( 2) G(w) +=-G(-w)^*; G(w)/=2;\n", pad25);
  if (s.SymmetrizationOptions & 4) std::fprintf(f, "%s( 4) psi_cluster lives on 2 sites per orbital\n", pad25);
  if (s.SymmetrizationOptions & 8) std::fprintf(f, "%s( 8) mu = U/2\n", pad25);
  std::fprintf(f, "NGCluster                : %i\n", s.NGCluster);
  std::fprintf(f, "NGBath                   : %i\n", s.NGBath);
  // 18 significant digits are enough to read back the same double, which the 16 digits of the
  // lines above do not guarantee.
  std::fprintf(f, "Mix                      : %24.17E\n", s.Mix);
  std::fprintf(f, "U                        : %24.17E\n", s.U);
  std::fprintf(f, "NBath                    : %i\n", s.NBath);
  std::fprintf(f, "Spectra                  : %i\n", s.Spectra);
  if (s.Spectra & 1)
    std::fprintf(f, "%s(   1) Calculate spectra each loop;\n", pad24);
  else
    std::fprintf(f, "%s(   0) Calculate spectra in the end;\n", pad24);
  static const char* const kBitLines[] = {"(   2) Sz;\n",           "(   4) N;\n",           "(   8) N-1;\n",
                                          "(  16) N_up N_dn;\n",    "(  32) XAS;\n",         "(  64) core PES;\n",
                                          "( 128) XAS - d0;\n",     "( 256) XAS - d1;\n",    "( 512) cPES - d0;\n",
                                          "(1024) cPES - d1;\n",    "(2048) cPES - d2;\n"};
  // Entry k belongs to bit 2 << k, since bit 1 was printed above, so the table must keep the order
  // of the bits. Spectra = 20 prints entries 1 and 3, the lines for 4 and 16.
  for (int k = 0; k < 11; ++k)
    if (s.Spectra & (2 << k)) std::fprintf(f, "%s%s", pad24, kBitLines[k]);
  if (s.Spectra & 0xfe0) {
    std::fprintf(f, "  NQ                     : %i\n", s.NQ);
    for (size_t k = 0; k < s.Q.size(); ++k) std::fprintf(f, "  Q[%3i]                 : %24.17E\n", int(k), s.Q[k]);
  }
  PrintSpectrumSettingsLines(f, s, 25);
  return 0;
}

int PrintDMFTSettings(const DMFTSettings& settings) { return StreamPrintDMFTSettings(settings, stdout); }

int FilePrintDMFTSettings(const DMFTSettings& settings, const char* fileName, const char* mode) {
  return FilePrintWith(settings, fileName, mode, "FilePrintDMFTSettings", StreamPrintDMFTSettings);
}
