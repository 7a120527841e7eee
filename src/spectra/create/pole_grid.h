// Pole spectra on explicit lists of energy points: the grid-point record, residues of poles from
// eigenvector components, the selection of dominant poles, the pole sums with and without
// self-energies, and the broadened pole sum added onto (or written into) a grid.
#pragma once

#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"
#include "numeric/spectrum_record.h"

// One point of an explicit energy grid.
struct mypoint {
  double Energy = 0.0;
  Complex16 Value = {0.0, 0.0};
};

// Sum over i < residues.size() of r_i / (z - p_i). 0 after a message when poles are fewer than
// residues.
Complex16 Resolvent(Complex16 z, const std::vector<double>& poles, const std::vector<double>& residues);
// The same with one self-energy value per pole: r_i / (z - p_i - selfenergy_i).
Complex16 Resolvent(Complex16 z, const std::vector<double>& poles, const std::vector<double>& residues,
                    const std::vector<Complex16>& selfenergy);
// With one self-energy grid per pole read at point `col`: only the imaginary part enters, and the
// real parts of that column are set to 0 in the caller's grids. 0 after a message when the sizes
// do not match or a grid holds no point `col`.
Complex16 Resolvent(Complex16 z, const std::vector<double>& poles, const std::vector<double>& residues,
                    std::vector<std::vector<mypoint>>& selfenergy, unsigned col);

// The number of leading poles strictly below cutoff.
unsigned GetNumberOfPolesBelowCutoff(const std::vector<double>& poles, double cutoff);
// residues = the weights of the first nresidues eigenvectors (rows of U) seen from v:
// |sum_i U(j, i) v_i|^2. Left as it was, after a message, when U is too small.
void CalculateResidues(const std::vector<double>& v, const CompactMatrixType* U, unsigned nresidues,
                       std::vector<double>& residues);
// Appends the pairs with residue > threshold, in order.
void SelectDominantResiduesAndPoles(const std::vector<double>& poles, const std::vector<double>& residues,
                                    double threshold, std::vector<double>& selectedpoles,
                                    std::vector<double>& selectedresidues);

// Adds sum_j r_j / (E - shift + i Gamma/2 - p_j) over the dominant poles below the last grid
// energy to every point of the grid. An empty grid is left alone after a message.
void CalcSpectrumFromPolesAdd(double threshold, double Gamma, double shift, const std::vector<double>& poles,
                              const std::vector<double>& v, const CompactMatrixType* U, std::vector<mypoint>& grid);
// The overwriting twin: every point's value becomes the pole sum.
void PlotSpectrumFromPoles(double threshold, double Gamma, double shift, const std::vector<double>& poles,
                           const std::vector<double>& v, const CompactMatrixType* U, std::vector<mypoint>& grid);
// With selfenergy[u][k] the self-energy of selected pole k at grid point u (selfenergy holds one
// list per grid point); a point whose list is too short gets 0 after a message.
void PlotSpectrumFromPoles(double threshold, double Gamma, double shift, const std::vector<double>& poles,
                           const std::vector<double>& v, const CompactMatrixType* U, std::vector<mypoint>& grid,
                           const std::vector<std::vector<Complex16>>& selfenergy);

// Copies the grid's values into the NE+1 points of the spectrum and marks its moments and chain
// coefficients as unknown (NaN). Nothing is copied, after a message, when the grid is shorter.
void ConvertSpectrum(SpectraType* spectrum, const std::vector<mypoint>& grid);
void PrintMySpectrum(const std::vector<mypoint>& grid);
