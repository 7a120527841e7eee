// The self-energy of two spectra on one grid, 1/G0 - 1/G, made a physical retarded function.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "greens/dyson/self_energy.h"
#include "numeric/spectrum_analysis.h"
#include "numeric/spectrum_broadening.h"

// Inverts both spectra point by point and then repairs the difference in a fixed order: moments,
// broadening, clipping of Im, tails, and last Re rebuilt from Im. Every input check comes before
// the first write to sigma.
int CalculateSelfEnergySpectralRepresentation(const SpectraType& G0, const SpectraType& G, SpectraType* sigma,
                                              const double* widths) {
  const size_t n = G0.NE >= 0 ? size_t(G0.NE) + 1 : 0;
  if (G0.NE < 0 || G.NE != G0.NE || G.Emin != G0.Emin || G.dE != G0.dE || G0.Re.size() < n || G0.Im.size() < n ||
      G.Re.size() < n || G.Im.size() < n || widths == nullptr) {
    std::printf("Error in CalculateSelfEnergySpectralRepresentation: G0 and G must hold the same grid of NE + 1 "
                "points, with one width per point\n");
    std::fflush(stdout);
    return 1;
  }
  sigma->Re.resize(std::max(sigma->Re.size(), n));
  sigma->Im.resize(std::max(sigma->Im.size(), n));
  for (size_t i = 0; i < n; ++i) {
    const double n0 = G0.Re[i] * G0.Re[i] + G0.Im[i] * G0.Im[i], n1 = G.Re[i] * G.Re[i] + G.Im[i] * G.Im[i];
    // 1/G is conj(G)/|G|^2, which flips the sign of Im. For G0 = -i and G = -0.5i, Im Sigma is 1 -
    // 2 = -1.
    sigma->Re[i] = G0.Re[i] / n0 - G.Re[i] / n1;
    sigma->Im[i] = -G0.Im[i] / n0 + G.Im[i] / n1;
  }
  sigma->NE = G0.NE;
  sigma->Emin = G0.Emin;
  sigma->Emax = G0.Emax;
  sigma->dE = G0.dE;
  sigma->Gamma = G0.Gamma;
  sigma->EminPole = std::fmin(G0.EminPole, G.EminPole);
  sigma->EmaxPole = std::fmax(G0.EmaxPole, G.EmaxPole);
  CalculateMoment(sigma);
  BroadenGvar(sigma, widths);
  RemovePositiveImPart(sigma);
  const double pi = 3.141592653589793, w = sigma->ZerothMoment, m = sigma->FirstMoment, h = sigma->Gamma / 2;
  // The blend is pure Lorentzian at the grid edge and leaves Im as it is at the pole range. A
  // second pass squares the share of the old Im: halfway out it falls from 1/2 to 1/4.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < n; ++i) {
      const double E = sigma->Emin + double(i) * sigma->dE;
      const double lorentz = w * h / (pi * (h * h + (E - m) * (E - m)));
      if (E < sigma->EminPole)
        sigma->Im[i] = ((E - sigma->Emin) * sigma->Im[i] + (sigma->EminPole - E) * lorentz) /
                       (sigma->EminPole - sigma->Emin);
      else if (E > sigma->EmaxPole && sigma->Emax > sigma->EmaxPole)
        sigma->Im[i] = ((sigma->Emax - E) * sigma->Im[i] + (E - sigma->EmaxPole) * lorentz) /
                       (sigma->Emax - sigma->EmaxPole);
    }
  }
  // Re is rebuilt from Im, so this must follow the last change to Im and come before the constant
  // shift, which it would overwrite.
  KramersKronigImToRe(sigma);
  const double shift = G.FirstMoment - G0.FirstMoment;
  for (size_t i = 0; i < n; ++i) sigma->Re[i] += pi * shift;
  std::printf("Constant Re ofset of Sigma (units of Pi) %22.15lf\n", shift);
  std::fflush(stdout);
  return 0;
}
