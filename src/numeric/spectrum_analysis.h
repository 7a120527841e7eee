// Operations on spectra that are retarded functions sampled on a grid: the Kramers-Kronig
// transform, moments, the repair of the sign of Im, G0 from G and a self-energy, the Fermi energy.
#pragma once

#include "numeric/spectrum_record.h"

// Replaces Re by the discrete Kramers-Kronig (Hilbert) transform of Im on the spectrum's grid,
// Re(E) = (1/pi) P int Im(E') / (E' - E) dE', with Im zero-padded by the window's own length on
// both sides. Im and every other field stay.
void KramersKronigImToRe(SpectraType* S);

// ZerothMoment = dE times the end-corrected sum of Im (trapezoid plus second differences / 24).
void CalculateZerothMoment(SpectraType* S);
// FirstMoment = the energy of the minimum of Im smoothed by a Gaussian whose FWHM is ten times
// the pole range (one grid step for an empty range), refined by a parabola through the
// neighbouring points; the middle of the pole range, after a warning, when it lies outside it.
void CalculateFirstMoment(SpectraType* S);
// FirstMoment as above, and a ZerothMoment that adds back the tails of a Lorentzian of FWHM Gamma
// cut off by the window; the peak is then searched again on a window made symmetric about it.
void CalculateMoment(SpectraType* S);
// Makes Im non-positive (to 1e-10 of its largest modulus) keeping its total, by moving positive
// values onto their neighbours. Re stays. An Im whose total is not negative is left unchanged
// after a message.
void RemovePositiveImPart(SpectraType* S);
// Blends Im into the Lorentzian model of the moments below EminPole and above EmaxPole. Re stays.
void ReplaceImWings(SpectraType* S);
// RemovePositiveImPart, ReplaceImWings, KramersKronigImToRe.
void MakeGPhysical(SpectraType* S);
// As MakeGPhysical, keeping the mean of Re over the points; prints the constant shift.
void MakeSigmaPhysical(SpectraType* S);
// G0 = G / (1 + G Sigma) point by point, with G's grid, the joint pole range and its moments.
// G0 is left unchanged after a message when G0 or Sigma hold fewer than G.NE+1 points.
void CalculateG0fromSandGSpectralRepresentation(SpectraType* G0, const SpectraType& G, const SpectraType& Sigma);
// The energy at which the weight -integral Im dE, counted from minus infinity (with the model
// tail below the window), reaches count; Emax after a message when the spectrum holds less.
double SpectraCalculateFermiEnergy(const SpectraType& S, double count);
