// Band and character maps with guide lines.
#include "programs/unfolding/band_maps.h"

#include <cmath>
#include <cstdio>

namespace {

// Energy E with weight a into row r: the centre column in full, its neighbours in proportion to
// the position of E within it; parts outside the window are dropped.
inline void BandMapDraw(MatrixType* map, int r, double Emin, double W, int NE, double E, double a) {
  const double x = (NE + 1) * (E - Emin) / W;
  if (!(x > -2.0 && x < NE + 3.0)) return;  // far outside (or not a number): nothing falls inside
  const double hf = std::floor(x);
  const int h = static_cast<int>(hf);
  const double f = x - hf;
  double* row = map->re[static_cast<size_t>(r)];
  if (h >= 0 && h <= NE) row[h] += a;
  if (h >= 1 && h <= NE + 1) row[h - 1] += a * (1.0 - f);
  if (h >= -1 && h <= NE - 1) row[h + 1] += a * f;
}

// Shared body of the two builders; weight(r, n) is the weight of band n at k-point r.
template <class Weight>
int BandMapBuild(double Emin, double Emax, int NE, const MatrixType& bands, MatrixType* map, Weight weight,
                 const char* caller) {
  if (NE < 0) {
    std::printf("Error in %s: the energy grid needs NE >= 0, not %i\n", caller, NE);
    return 1;
  }
  map->Ni = bands.Ni;
  map->Nj = NE + 1;
  map->complex = 0;
  if (InitMatrix(map)) return 1;
  const double W = Emax - Emin;
  const int K = bands.Ni;
  const int NOrb = bands.Nj;
  for (int r = 0; r < K; ++r)
    for (int n = 0; n < NOrb; ++n) BandMapDraw(map, r, Emin, W, NE, bands.re[r][n], weight(r, n));
  for (int r = 1; r < K; ++r)
    for (int n = 0; n < NOrb; ++n) BandMapDraw(map, r - 1, Emin, W, NE, bands.re[r][n], 0.5 * weight(r, n));
  for (int r = 0; r + 1 < K; ++r)
    for (int n = 0; n < NOrb; ++n) BandMapDraw(map, r + 1, Emin, W, NE, bands.re[r][n], 0.5 * weight(r, n));
  return 0;
}

}  // namespace

int TightBindingBANDSToMatrix(double Emin, double Emax, int NE, const MatrixType& bands, MatrixType* map) {
  return BandMapBuild(Emin, Emax, NE, bands, map, [](int, int) { return 1.0; }, "TightBindingBANDSToMatrix");
}

int TightBindingBANDSCharacterToMatrix(double Emin, double Emax, int NE, const MatrixType& bands,
                                       const MatrixType& character, MatrixType* map) {
  if (character.Ni != bands.Ni || character.Nj != bands.Nj) {
    std::printf("Error in TightBindingBANDSCharacterToMatrix: the character matrix (%i x %i) must have the shape of "
                "the band matrix (%i x %i)\n",
                character.Ni, character.Nj, bands.Ni, bands.Nj);
    return 1;
  }
  return BandMapBuild(Emin, Emax, NE, bands, map, [&](int r, int n) { return character.re[r][n]; },
                      "TightBindingBANDSCharacterToMatrix");
}

int TightBindingAddAxesToMatrix(double Emin, double Emax, int nLines, const double* lines,
                                const BandstructurePathType& path, MatrixType* map) {
  const int R = map->Ni;
  const int C = map->Nj;
  const double W = Emax - Emin;
  int d = 0;
  for (int g = 0; g < path.NPoints; ++g) {
    if (d >= 0 && d < R) {
      for (int t = 0; t < C; ++t) map->re[d][t] += 0.5;
    } else {
      std::printf("Value outside range i=%i iPoint=%i\n", d, g);
    }
    d += path.Point[static_cast<size_t>(g)].N;
  }
  for (int e = 0; e < nLines; ++e) {
    const double x = ((lines[e] - Emin) * (C - 1)) / W;
    // Truncated toward zero; values beyond the int range are out of the map in any case.
    const int j = (x > -2147483648.0 && x < 2147483647.0) ? static_cast<int>(x) : -1;
    if (j < 0 || j >= C) {
      std::printf("Value outside range j=%i jE=%i Elines[jE]=%22.15E\n", j, e, lines[e]);
      continue;
    }
    for (int r = 0; r < R; ++r) map->re[r][j] += 0.5;
  }
  return 0;
}
