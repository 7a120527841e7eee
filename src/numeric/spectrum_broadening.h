// Gaussian and Lorentzian broadening of spectra, with one full width at half maximum (FWHM) or
// one per grid point. Each source point spreads over every point of the grid with a line shape of
// unit area averaged over seven samples of the receiving cell; what falls outside the grid is lost.
#pragma once

#include "numeric/spectrum_record.h"

// Nothing happens when 2*fwhm < dE (zero and negative widths included).
void BroadenG(SpectraType* spectrum, double fwhm);
// BroadenG for the points that stay once skipFirst and skipLast points are cut from the ends: those
// get exactly BroadenG's values, the skipped ones keep what they held.
void BroadenGInside(SpectraType* spectrum, double fwhm, int skipFirst, int skipLast);
void BroadenL(SpectraType* spectrum, double fwhm);
// fwhm holds NE+1 widths, the width of source point j; each is raised to at least dE/2.
void BroadenGvar(SpectraType* spectrum, const double* fwhm);
void BroadenLvar(SpectraType* spectrum, const double* fwhm);
