// Spherical (Condon-Shortley phase), tesseral and cubic harmonics on the unit sphere as closed
// forms per (l, m): l = 0 ... 12 (cubic: 0 ... 6), -l <= m <= l; any other (l, m) gives 0.
// theta is the polar angle from z, phi the azimuth from x, both in radians.
#pragma once

double ReSphericalHarmonicY(int l, int m, double theta, double phi);
double ImSphericalHarmonicY(int l, int m, double theta, double phi);
double TesseralHarmonicZ(int l, int m, double theta, double phi);
double CubicHarmonicK(int l, int m, double theta, double phi);
