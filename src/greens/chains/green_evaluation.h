// Values of chains, stars and pole lists at z = w + i gamma/2 (gamma the Lorentzian FWHM).
#pragma once

#include "greens/chains/green_records.h"
#include "host/complex16.h"

Complex16 EvaluateTriDiagonalMatrix(TriDiagonalMatrixType const* M, double w, double gamma);
Complex16 EvaluateTriDiagonalMatrix(void const* M, double w, double gamma);
Complex16 EvaluateAndersonMatrix(AndersonMatrixType const* M, double w, double gamma);
Complex16 EvaluateAndersonMatrix(void const* M, double w, double gamma);
// Sums over the poles in one parallel region; the last bits depend on the thread count.
Complex16 EvaluateListOfPoles(ListOfPoles const* M, double w, double gamma);
Complex16 EvaluateListOfPoles(void const* M, double w, double gamma);
