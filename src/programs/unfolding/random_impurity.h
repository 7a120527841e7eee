// Random-impurity unfolding: every site of a super cell of N sites along each periodic direction
// of the chain, square or cubic one-band lattice holds the impurity energy V with probability rho
// (draws rand()/2^31); the bands along a fixed path with their characters as tables and images;
// for the square and cubic lattice also the density of states by characters and the unfolded
// Fermi-surface character maps. And the series driver that averages repeated runs.
#pragma once

#include "numeric/matrix.h"
#include "numeric/spectrum_record.h"

// The energy grid of the density of states and of the Fermi maps: NE + 1 points from Emin.
inline constexpr int kRandomImpurityNE = 1157;
inline constexpr double kRandomImpurityEmin = -1.532;
inline constexpr double kRandomImpurityEmax = 0.782;
inline constexpr double kRandomImpurityDE = 0.002;
// The Fermi maps a square or cubic run writes: three characters at every energy point.
inline constexpr int kRandomImpurityFermiMaps = 3 * (kRandomImpurityNE + 1);

// Outputs: grey = the map of the unfolding weight; colour[0..2] = the maps of the impurity part,
// the unfolding weight and the host part (all overwritten). The square and cubic programs also
// allocate dos[0..2] (total, impurity and host density of states, on the grid above; dos[0]'s
// other header fields as the caller left them) and add into nFermi Fermi maps, which must be at
// least kRandomImpurityFermiMaps real matrices of one size. 0; 1 after a message when N < 1, the
// root is too long, the Fermi maps are too few, or a model, the bands, a map or a spectrum cannot be
// made. Files that cannot be opened are reported and skipped.
int TightBindingImpurityUnfoldingRandomImpurity1D(int N, double rho, double V, const char* root, MatrixType* grey,
                                                  MatrixType* colour);
int TightBindingImpurityUnfoldingRandomImpurity2D(int N, double rho, double V, const char* root, MatrixType* grey,
                                                  MatrixType* colour, SpectraType* dos, MatrixType* fermi,
                                                  int nFermi);
int TightBindingImpurityUnfoldingRandomImpurity3D(int N, double rho, double V, const char* root, MatrixType* grey,
                                                  MatrixType* colour, SpectraType* dos, MatrixType* fermi,
                                                  int nFermi);

// R runs of the program of the dimension (1, 2, 3) with the run root "%s_single", averaged and
// written as "%s_All_DOS.dat", "%s_All.dat", "%s_All_BW_%i.bmp" and "%s_All_RGB_%i.bmp" at the
// gains 1, 2, 4, 8 and one "%s_All_Fermi_%05i.bmp" per energy index of 3849 / 3 Fermi maps of
// 320 x 320 (square and cubic only; the chain writes neither the DOS table nor Fermi lines and
// images). The random generator is seeded from the clock. 0; 1 after a message when the dimension
// is not 1 ... 3, R < 1, N < 1, the root is too long, storage runs out or the first run fails.
int TightBindingImpurityUnfoldingRandomImpuritySeries(int dimension, int N, double rho, double V, int R,
                                                      const char* root);
// The same with nFermi Fermi maps (at least kRandomImpurityFermiMaps) of mapSize x mapSize elements
// and, when seed >= 0, the generator seeded with it in place of the clock.
int TightBindingImpurityUnfoldingRandomImpuritySeriesMaps(int dimension, int N, double rho, double V, int R,
                                                          const char* root, int nFermi, int mapSize, long seed);
