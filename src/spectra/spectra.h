// The spectrum record: a complex function sampled on a uniform energy grid, with the grid, the
// pole range, the width it was evaluated with and a summary of the chain it came from.
#pragma once

#include <cstdint>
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

// Shapes target like the template (name, grid, pole range, Gamma, resonant energy), zeroes the
// phase, moments and chain words and gives it NE+1 zero points. The template's points are not
// read, so a record may be its own template. 0, or 1 after a message.
int SpectrumAllocate(const SpectraType& templ, SpectraType* target);
// Releases the points; NE, moments and chain words become 0, ResonantEnergy NaN.
void SpectrumFree(SpectraType* S);
