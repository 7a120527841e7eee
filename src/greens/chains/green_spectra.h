// Spectra of chains, stars and pole lists: G on the grid of a SpectraType, each pole broadened
// into a Lorentzian of full width S->Gamma (or, with Gamma = 0, binned on the grid), or into a
// Gaussian of a given full width. G is evaluated at shift + Emin + i dE, so a pole at e lies at
// e - shift on the spectrum's axis on every path. The arrays must be zero on entry
// (SpectrumAllocate leaves them so).
#pragma once

#include "greens/chains/green_records.h"
#include "numeric/spectrum_record.h"

void TriDiagonalMatrixToSpectrum(double shift, const TriDiagonalMatrixType& chain, SpectraType* S);
void AndersonImpurityMatrixToSpectrum(double shift, const AndersonMatrixType& star, SpectraType* S);
int ListOfPolesToSpectrum(double shift, const ListOfPoles& poles, SpectraType* S);
// Through the chain of the pole list (negative weights enter with their absolute value).
int ListOfPolesToSpectrumOld(double shift, const ListOfPoles& poles, SpectraType* S);

// Gaussian lines of full width W at half maximum; the real part by the Kramers-Kronig transform
// of the spectrum code. S->Gamma and the tail words are not touched. 0, or 1 when W <= 0 or a
// conversion fails (S then unchanged).
int ListOfPolesToSpectrumGaussian(double shift, const ListOfPoles& poles, SpectraType* S, double W);
int TriDiagonalMatrixToSpectrumGaussian(double shift, const TriDiagonalMatrixType& chain, SpectraType* S,
                                        double W);
