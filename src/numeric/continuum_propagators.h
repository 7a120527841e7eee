// Green's functions of a few local states coupled to discrete continua: the self-energy of one
// continuum channel, the projected resolvent and its spectrum on an energy grid. Channel m has
// level energies E_m,i shifted by b_m and a real coupling matrix V_m (row i = level i, column
// j = local state j); the local states have the diagonal energies a.
#pragma once

#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"

// Sigma(z)[j][l] = sum_i V[i][j] V[i][l] / (z - b - E_i), a new complex n x n matrix. A 0 x 0
// matrix after a message when E holds fewer energies than V has rows.
CompactMatrixType CalcSigmaContinuum(Complex16 z, double b, const std::vector<double>& E, const CompactMatrixType& V);

// x^H [diag(a) + sum_m Sigma_m(z2) - z1]^-1 x. Form A: one level list per channel; form B: one
// list shared by all channels. 0 after a message when the sizes do not fit together.
Complex16 CalcPropagatorContinuum(Complex16 z1, Complex16 z2, const std::vector<double>& a, const std::vector<double>& b,
                                  const std::vector<std::vector<double>>& E, const std::vector<CompactMatrixType>& V,
                                  const std::vector<Complex16>& x);
Complex16 CalcPropagatorContinuum(Complex16 z1, Complex16 z2, const std::vector<double>& a, const std::vector<double>& b,
                                  const std::vector<double>& E, const std::vector<CompactMatrixType>& V,
                                  const std::vector<Complex16>& x);

// r_k = Im CalcPropagatorContinuum(w_k + i g1/2, w_k + i g2/2, ...) for every grid energy w_k: pi
// times the spectral density projected on x, local states broadened by the full width g1 and
// continuum levels by g2. `unused` has no effect. An empty list after a message when the sizes do
// not fit together.
std::vector<double> CalcSpectrumContinuum(const std::vector<double>& grid, double g1, double g2, double unused,
                                          const std::vector<double>& a, const std::vector<double>& b,
                                          const std::vector<std::vector<double>>& E,
                                          const std::vector<CompactMatrixType>& V, const std::vector<Complex16>& x);
std::vector<double> CalcSpectrumContinuum(const std::vector<double>& grid, double g1, double g2, double unused,
                                          const std::vector<double>& a, const std::vector<double>& b,
                                          const std::vector<double>& E, const std::vector<CompactMatrixType>& V,
                                          const std::vector<Complex16>& x);
