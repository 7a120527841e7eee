// Electron and spin densities in real space of a one-particle density matrix in a basis of atomic
// shells (radial function u(r) = r R(r) centred on an atom, times spherical harmonics, times two
// spin states). Spatial orbital a of the basis gives spin-orbitals 2a (down) and 2a + 1 (up);
// within a shell the orbitals run over m = -l ... l. Coordinates and lengths are in the unit that
// the positions and the radial grids share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "host/complex16.h"
#include "numeric/compact_matrix.h"

// One grid point and the density there.
struct doubleVecValPair {
  std::vector<double> vec;
  double val = 0.0;
};

using RealspaceFunctions = std::vector<Interpolation::InterpolatingFunction*>;
using RealspacePositions = std::vector<std::vector<double>>;

// The number of spin-orbitals of a shell or orbital name, by the density rule: a name ending in "a"
// the positive number before it (after its last "_"), else 2(2l+1) from the last shell letter, else
// 2j+1 for "1/2" ... "9/2". -1 after the messages on standard output when none applies.
int RealspaceOrbitalCount(const std::string& name);
// True for a count that a shell of spherical harmonics with two spin states has: 2(2l+1).
inline bool RealspaceShellCount(long long count) { return count > 0 && count % 4 == 2; }

// The spin-free and spin matrices of rho, NF/2 x NF/2 and always complex:
// N(a, b) = rho(2a, 2b) + rho(2a+1, 2b+1), Sx = (rho(2a, 2b+1) + rho(2a+1, 2b)) / 2,
// Sy = i (rho(2a, 2b+1) - rho(2a+1, 2b)) / 2, Sz = (rho(2a+1, 2b+1) - rho(2a, 2b)) / 2.
CompactMatrixType densityMatrixNoSpin(const CompactMatrixType& rho);
CompactMatrixType densityMatrixSx(const CompactMatrixType& rho);
CompactMatrixType densityMatrixSy(const CompactMatrixType& rho);
CompactMatrixType densityMatrixSz(const CompactMatrixType& rho);

// The last grid point of every radial function.
std::vector<double> interpolationRanges(const RealspaceFunctions& functions);

// The values of the spatial basis functions at point p, appended shell by shell to `values`
// (cleared first): s_i = c_i / 2 values per shell, zeros beyond the shell's extent, Y_lm u(r)/r
// elsewhere, and u(r)/h for every m within half a step h of the centre (halved at exactly h/2).
// `counts` holds the spin-orbital counts c_i.
void realspaceBasisValuesNoSpin(const double p[3], const RealspacePositions& positions,
                                const std::vector<double>& extents, const RealspaceFunctions& functions,
                                const std::vector<int>& counts, double h, std::vector<Complex16>& values);
// The same with the orbital names and their spin-orbital index lists, as the density operations
// call it.
std::vector<Complex16> realspaceBasisValuesNoSpin(const std::vector<double>& point,
                                                  const std::vector<std::string>& orbitals,
                                                  const RealspacePositions& positions,
                                                  const std::vector<double>& extents,
                                                  const RealspaceFunctions& functions,
                                                  const std::vector<std::vector<unsigned short>>& indexLists, double h);

// The density on the cube of n^3 points with edge D centred on the origin, entry i n^2 + j n + k at
// (i h - D/2, j h - D/2, k h - D/2), h = D / (n - 1). The inputs are those the argument checks
// accept (n >= 2, one position, function and name per shell, shell counts 2(2l+1) summing to the
// size of rho). Throws std::bad_alloc when the grid cannot be had.
std::vector<doubleVecValPair> realspaceElectronDensity(const CompactMatrixType& rho, const RealspaceFunctions& functions,
                                                       const std::vector<std::string>& orbitals,
                                                       const RealspacePositions& positions, int n, double D);
// The same with the automatic edge D = 2 (largest distance of a centre from the origin + largest
// extent of a radial function).
std::vector<doubleVecValPair> realspaceElectronDensity(const CompactMatrixType& rho, const RealspaceFunctions& functions,
                                                       const std::vector<std::string>& orbitals,
                                                       const RealspacePositions& positions, int n);
double realspaceAutomaticDomain(const RealspaceFunctions& functions, const RealspacePositions& positions);

// The spin density (s_x, s_y, s_z) at every point of the list.
std::vector<std::vector<double>> realspaceSpinDensityValues(const CompactMatrixType& rho,
                                                            const RealspaceFunctions& functions,
                                                            const std::vector<std::string>& orbitals,
                                                            const RealspacePositions& positions,
                                                            const std::vector<std::vector<double>>& points);
