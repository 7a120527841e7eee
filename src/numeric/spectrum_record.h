// The spectrum record: a complex function sampled on a uniform energy grid, with the grid, the
// pole range, the width it was evaluated with and a summary of the chain it came from; the named
// list of spectra held by every Spectra_Type script value; and the plain operations on both.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SpectraType {
  char Name[256] = {0};
  int32_t NE = 0;             // steps; Re and Im hold NE+1 points
  std::vector<double> Re;     // point i at energy Emin + i*dE
  std::vector<double> Im;
  double Emin = 0.0;
  double Emax = 0.0;
  double dE = 0.0;
  double EminPole = 0.0;
  double EmaxPole = 0.0;
  double Gamma = 0.0;         // Lorentzian FWHM
  double Phase = 0.0;
  double ZerothMoment = 0.0;  // from a chain: -b[0]^2
  double FirstMoment = 0.0;   // from a chain: a[0] - shift
  double ChainA[5] = {0, 0, 0, 0, 0};
  double ChainB[5] = {0, 0, 0, 0, 0};  // ChainB[0]^2 is the script's "Integral"
  double ResonantEnergy = 0.0;
};

// A named list of spectra; the payload of a Spectra_Type value. N always equals Spectrum.size().
struct SpectraTypeArray {
  int32_t N = 0;
  std::vector<SpectraType> Spectrum;
  std::optional<std::string> Name;  // none: the set has no name
};

// ---- allocation, release, copying --------------------------------------------------------------

// Shapes target like the template (name, grid, pole range, Gamma, resonant energy), zeroes the
// phase, moments and chain words and gives it NE+1 zero points. The template's points are not
// read, so a record may be its own template. 0, or 1 after a message.
int SpectrumAllocate(const SpectraType& templ, SpectraType* target);
// Releases the points; NE, moments and chain words become 0, ResonantEnergy NaN.
void SpectrumFree(SpectraType* S);
// Header (all but Phase) and points of source into the existing arrays of target, which must hold
// at least source.NE+1 points.
void CopySpectra(const SpectraType& source, SpectraType* target);
void SwapSpectra(SpectraType* A, SpectraType* B);

// ---- point-wise changes of one spectrum ---------------------------------------------------------

// Every point times a + ib; ZerothMoment times |z|, ChainB[0] times sqrt|z|.
int SpectraScalarMultiply(SpectraType* S, double a, double b);
int SpectraScalarAdd(SpectraType* S, double a, double b);
int SetSpectraToZero(SpectraType* S);
// Zeroes the points whose two parts are both strictly below the threshold in magnitude.
void ChopSpectra(SpectraType* S, double threshold);
// Drops `first` points at the low end and `last` at the high end; 1 (nothing changed) unless
// first >= 0, last >= 0 and first + last < NE.
int RemovePointsSpectra(SpectraType* S, int first, int last);

// ---- two spectra, combined point by point by index ------------------------------------------------
// All require equal NE (else a message and 1); different Emin, Emax or Gamma only warn.

int AvverageSpectra(SpectraType* A, SpectraType* B);
// A = x A + (1-x) B.
int MixSpectra(SpectraType* A, const SpectraType& B, double x);
// A = A + (a + ib) B; the integral becomes Integral_A + a Integral_B (a negative one held as a
// negative root, read as its size).
int AddMultipliedSpectra(SpectraType* A, const SpectraType& B, double a, double b);
// AddMultipliedSpectra only when the grids agree within rounding; otherwise a report and 1.
int SafeAddMultipliedSpectra(SpectraType* A, const SpectraType& B, double a, double b);
int SubtractSpectra(SpectraType* A, const SpectraType& B);
// sqrt(dE_A * sum (Im_A - Im_B)^2) over the points of A; B must hold as many points.
double CalcualteError(const SpectraType& A, const SpectraType& B);

// True when the two spectra have the same NE and their ends agree within the tolerance of
// SafeAddMultipliedSpectra.
bool SpectraOnSameGrid(const SpectraType& A, const SpectraType& B);

// ---- limits of the grid and the width ----------------------------------------------------------

// The smallest nonzero Lorentzian width a spectrum is evaluated with: below it (Gamma/2)^2
// underflows, and a grid point on a pole (or within the width of one) gives 0/0 instead of the
// peak value 2/Gamma times the weight.
inline constexpr double kSmallestLorentzianWidth = 1e-150;

// Two finite grid ends whose distance is no finite number: such a grid has no step.
inline bool GridSpanOverflows(double Emin, double Emax) {
  return std::isfinite(Emin) && std::isfinite(Emax) && !std::isfinite(Emax - Emin);
}

// ---- lists of spectra ---------------------------------------------------------------------------

int CopySpectraArray(const SpectraTypeArray* source, SpectraTypeArray* target);
void FreeSpectraTypeArray(SpectraTypeArray* S);
void ChopSpectraArray(SpectraTypeArray* S, double threshold);
// The number of spectra that refused the trimming.
int RemovePointsSpectraArray(SpectraTypeArray* S, int first, int last);
