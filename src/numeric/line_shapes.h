// Line shapes of spectra on uniform grids: a complex Lorentzian from a spectrum's moments, the
// exchange of a Lorentzian line shape for a Gaussian one of the same width, and the removal of
// negative values by moving them onto their neighbours.
#pragma once

#include "numeric/spectrum_record.h"

// Every point becomes (ZerothMoment/pi) / (E - FirstMoment + i Gamma/2).
void Lorentzian(SpectraType* spectrum);

// out = in (N+1 points on [Emin, Emax]) with its Lorentzian line shape of full width fwhm replaced
// by a Gaussian one of the same full width, through a direct Fourier transform. A width that is
// not positive, N = 0 or a window too narrow for one time step copy in to out after a message.
void ReplaceLorentzianByGaussian(double Emin, double Emax, unsigned N, double fwhm, const double* in, double* out);

// Makes the N+1 values non-negative (to 1e-10 of the largest) keeping their total, by splitting
// negative interior values onto both neighbours and pushing negative ends inward. An array whose
// total is not positive, or that holds a value that is not finite, is left unchanged after a
// message.
void RemoveNegativePart(double* values, unsigned N);

namespace korvan {
// The redistribution of RemoveNegativePart with the sign given: sign = +1 removes negative values,
// sign = -1 positive ones. `routine` names the caller in its messages.
void RedistributeSignedPart(double* values, unsigned N, double sign, const char* routine);
}  // namespace korvan
