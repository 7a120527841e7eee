// Spectra of two-chain forms: the impurity Green's function a0 + b0^2/(z - e0 - Delta_val -
// Delta_con) on the grid of a spectrum, the hybridisations Delta = b[0]^2 [(z - H_sub)^-1](0,0)
// computed from the sub-chains. Lorentzian broadening only: Gamma = 0 is refused (the values
// are unbounded at a pole on the grid). The spectrum's arrays must be zero on entry.
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/spectrum_record.h"

// e0 = (val.a[0] + con.a[0])/2, the impurity level. 0, or 1 after a message (S unchanged).
int DoubleTriDiagonalMatrixToSpectrum(double shift, const DoubleTriDiagonalMatrixType& D, SpectraType* S);
// a0 + b0^2/(z - G_Dt(z)) with G_Dt the two-chain function of D2.Dt.
int SecondDoubleTriDiagonalMatrixToSpectrum(double shift, const SecondDoubleTriDiagonalMatrixType& D2,
                                            SpectraType* S);
// The older form on two chains whose coupling arrays hold N+1 values (b[1..N] the couplings
// from the impurity on, b[0] the prefactor): val.b[0]^2 / (z - val.a[0] - val.b[1]^2 F_val -
// con.b[1]^2 F_con). Chains of at least one site; 0, or 1 after a message (S unchanged).
int DoubleTriDiagonalMatrixToSpectrumOld(double shift, const TriDiagonalMatrixType& val,
                                         const TriDiagonalMatrixType& con, SpectraType* S);
