// The character-resolved density of states of a tight-binding model on a k-mesh.
#include <cmath>
#include <cstdio>
#include <vector>

#include "lattice/tight_binding_characters.h"

// Samples the model at the midpoints of a regular k-mesh, diagonalises H(k) at each point and
// spreads the callback's weights over the energy grids of the spectra. The arguments and grids are
// tested before the first k-point, so the loops can index the spectra without further checks.
// Contributions from successive k-points pile up in the same arrays, and one division at the end
// turns the sums into mesh averages. A failure inside the loops returns at once, before that
// division.
int TightBindingDOSCharacter(const TightBindingDef& model, const int* n, SpectraType* spectra, int nCharacter,
                             TightBindingCharacterCallback callback) {
  if (n[0] < 1 || n[1] < 1 || n[2] < 1) {
    std::printf("Error in TightBindingDOSCharacter: the k-mesh {%i, %i, %i} needs at least one point per direction\n",
                n[0], n[1], n[2]);
    return 1;
  }
  if (nCharacter < 0 || nCharacter > kTightBindingCharacterColumns || (nCharacter > 0 && callback == nullptr)) {
    std::printf("Error in TightBindingDOSCharacter: the callbacks make %i characters, %i asked for\n",
                kTightBindingCharacterColumns, nCharacter);
    return 1;
  }
  for (int c = 0; c < nCharacter; ++c) {
    const SpectraType& S = spectra[c];
    if (S.NE < 0 || S.Re.size() < static_cast<size_t>(S.NE) + 1 || S.Im.size() < static_cast<size_t>(S.NE) + 1 ||
        !(S.dE > 0.0)) {
      std::printf("Error in TightBindingDOSCharacter: spectrum %i has no grid of NE = %i points with dE > 0\n", c,
                  S.NE);
      return 1;
    }
  }
  const double(*b)[3] = model.Crystal.ReciprocalCell;
  const int NOrb = model.NOrbitals;
  // At least one element is kept, so the eigenvalue buffer is valid even for a model without
  // orbitals.
  std::vector<double> e(static_cast<size_t>(NOrb > 0 ? NOrb : 1));
  for (int i0 = 0; i0 < n[0]; ++i0)
    for (int i1 = 0; i1 < n[1]; ++i1)
      for (int i2 = 0; i2 < n[2]; ++i2) {
        // The fractions stay strictly between 0 and 1/2: n = 2 gives 1/8 and 3/8 of a reciprocal
        // vector.
        const double f[3] = {(i0 + 0.5) / (2.0 * n[0]), (i1 + 0.5) / (2.0 * n[1]), (i2 + 0.5) / (2.0 * n[2])};
        double k[3];
        for (int d = 0; d < 3; ++d) k[d] = f[0] * b[0][d] + f[1] * b[1][d] + f[2] * b[2][d];
        MatrixType H, V, W;
        if (CreateHamiltonianFromTightBindingDef(model, k, &H) || H.Ni != NOrb || Eigensystem(H, &V, e.data())) {
          std::printf("Error in TightBindingDOSCharacter: no eigenstates at k = (%g, %g, %g)\n", k[0], k[1], k[2]);
          return 1;
        }
        if (nCharacter == 0) continue;
        if (callback(model, H, nullptr, V, &W)) return 1;
        for (int c = 0; c < nCharacter; ++c) {
          SpectraType& S = spectra[c];
          for (int m = 0; m < NOrb; ++m) {
            const double w = W.re[m][c];
            const double x = (e[static_cast<size_t>(m)] - S.Emin) / S.dE;
            // A NaN would pass both range tests below and reach the cast to an index.
            if (std::isnan(x)) continue;
            const double u = std::floor(x);
            if (u < 0.0) {
              S.Re[0] += w;
            } else if (u >= S.NE) {
              S.Re[static_cast<size_t>(S.NE)] += w;
            } else {
              // Here 0 <= u < NE, so p + 1 is at most NE. With x = 2.25, point 2 receives 0.75 w
              // and point 3 receives 0.25 w; the shares sum to w.
              const size_t p = static_cast<size_t>(u);
              S.Re[p] += (u + 1.0 - x) * w;
              S.Re[p + 1] += (x - u) * w;
            }
          }
        }
      }
  // Converting the first factor makes the whole product floating point, so a dense mesh cannot
  // overflow int.
  const double count = double(n[0]) * n[1] * n[2];
  for (int c = 0; c < nCharacter; ++c)
    for (int p = 0; p <= spectra[c].NE; ++p) {
      spectra[c].Re[static_cast<size_t>(p)] /= count;
      spectra[c].Im[static_cast<size_t>(p)] /= count;
    }
  return 0;
}
