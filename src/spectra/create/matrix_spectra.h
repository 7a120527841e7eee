// Spectra from representations other than a chain: the resolvent element of a dense Hamiltonian
// with energy-dependent self-energies, every element of the Green's function of a Hermitian
// matrix, the lattice Fourier transform of site spectra, and the local Green's function of the
// nearest-neighbour triangular lattice.
#pragma once

#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"
#include "numeric/spectrum_record.h"

// out(E) = [(E + shift + i Gamma/2) 1 - H - sum_k Sigma_k(E) V_k]^-1 (0,0) on out's allocated
// grid, printing one diagnostic line per point. 0, or 1 after a message when a self-energy
// spectrum is shorter than out or a matrix operation fails.
int MatrixToSpectrum(const MatrixType& H, double shift, double Gamma, const MatrixType* V, const SpectraType* Sigma,
                     unsigned n, SpectraType* out);
// out[a n + b] = G_ab(E) = sum_m v_m(a) conj(v_m(b)) / (E - lambda_m + i0) on NE steps from Emin
// to Emax: the weights as sticks on the grid (Im = -pi weight/dE) and Re by a discrete
// principal-value sum. The n*n records are allocated here. 0, or 1 after a message.
int CompactMatrixToSpectra(const CompactMatrixType* H, SpectraType* out, unsigned n, double Emin, double Emax,
                           unsigned NE);
// G[q] = G[0] + sum_{p >= 1} exp(i k_q . (R_0 - R_p)) (G[p] - G[0]) for the N site spectra G on one
// grid, in place. The second list of positions is not read. 0, or 1 (G unchanged) after a message.
int SiteFourierTransform(unsigned N, const int (*R)[3], const int (*unused)[3], const double (*k)[3], SpectraType* G);
// The local Green's function of the triangular lattice with nearest-neighbour hopping, band mapped
// onto [-1/2, 1/2], from n*n wave vectors broadened by a Gaussian of FWHM Gamma; Re by the
// Kramers-Kronig transform. 0, or 1 for n = 0 or a Gamma that is not positive.
int NearestNeighborTriangularTBToGSpectraRepresentation(SpectraType* spectrum, unsigned n);
