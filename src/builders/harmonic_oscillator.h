// Model operators of spin-1/2 fermions in the one-dimensional harmonic oscillator, in units where the
// one-particle Hamiltonian is -1/2 d^2/dx^2 + 1/2 x^2: kinetic plus potential energy, and the
// point-contact interaction delta(x1 - x2) between opposite spins, on three one-particle bases:
//
//  - a grid of 2 nmax - 1 points x_k = (k - nmax + 1) w, w = a / nmax, hard walls at +-a
//    (three-point kinetic energy); function k has the modes 2k (up) and 2k + 1 (down);
//  - the standing waves sqrt(2/a) sin(n pi (x + a/2) / a), n = 1 .. nmax, of a box of length a
//    centred at the origin; function k (n = k + 1) has the modes 2k and 2k + 1;
//  - spline wavelets on 2 nmax + 1 sites (i - nmax) h: a scaling function (modes 4i, 4i + 1) and a
//    wavelet (modes 4i + 2, 4i + 3) per site; the basis is not orthogonal, the operators hold plain
//    matrix elements between basis functions.
//
// The grid and standing-wave operators can also be taken to a basis given by the rows of a real
// matrix. Grid: one row per new function, one column per grid point. Standing waves: either a
// spin-orbital matrix of 2 nmax columns (one row per new spin orbital, columns interleaved like the
// modes; the even rows and columns give the functions) or a function matrix of nmax columns (one
// row per new function). The standing-wave basis forms couple only new functions at an even
// distance and skip the interaction elements whose last index breaks the parity of the other
// three: exact for bases that keep the alternating parity of the standing waves (function p of the
// parity of wave p + 1).
//
// Each builder initialises `out` (whatever it held is not released) with real values, one term
// block (length 2 for one-particle operators, 4 for interactions) of 2^bits hash slots,
// bits = floor(log2(nmax^3)) at most 24, and returns 0. It returns 1 after a message on standard
// output, with `out` initialised and empty, when a or h is not positive and finite, when nmax or
// the basis needs more than 32768 modes, when the matrix does not fit the basis or is complex, or
// when the term block cannot be allocated.
#pragma once

#include <cstdint>

#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"

inline constexpr const char* kOscillatorKinPotName = "Harmonic Oscillator Kin+Pot";
inline constexpr const char* kOscillatorGridInteractionName = "Harmonic Oscillator Point Contact Interaction";
inline constexpr const char* kOscillatorContactName = "Harmonic Oscillator Point-Contact";

// floor(log2(nmax^3)) hash-key bits, 0 for nmax 0 and 1, at most 24 (2^24 chain heads already take
// 64 MB).
unsigned HarmonicOscillatorKeyBits(uint64_t nmax);

// ---- grid ---------------------------------------------------------------------------------------
int CreateOperatorHarmonicOscillatorOnGrid(double a, int nmax, OperatorType* out);
int CreateOperatorHarmonicOscillatorOnGridInteraction(double a, unsigned int nmax, OperatorType* out);
// basis: R rows, 2 nmax - 1 columns; NFermion = 2R.
int CreateOperatorHarmonicOscillatorOnGridOnBasis(double a, int nmax, const CompactMatrixType* basis,
                                                  OperatorType* out);
int CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(double a, unsigned int nmax,
                                                             const CompactMatrixType* basis, OperatorType* out);

// ---- standing waves -----------------------------------------------------------------------------
int CreateOperatorHarmonicOscillatorOnStandingWaves(double a, unsigned int nmax, OperatorType* out);
int CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(double a, unsigned int nmax, OperatorType* out);
// basis: 2 nmax columns (R spin orbitals, NFermion = R, floor(R/2) functions) or nmax columns
// (R functions, NFermion = 2R). The interaction sums the elements of one outer index in parallel,
// each element by one thread, so its values do not depend on the thread count.
int CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(double a, unsigned int nmax,
                                                           const CompactMatrixType* basis, OperatorType* out);
int CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(double a, unsigned int nmax,
                                                                           const CompactMatrixType* basis,
                                                                           OperatorType* out);

// ---- spline wavelets ----------------------------------------------------------------------------
// h: the site spacing; NFermion = 8 nmax + 4. The interaction is on-site only.
int CreateOperatorHarmonicOscillatorOnSplineWaveletA(double h, unsigned int nmax, OperatorType* out);
int CreateOperatorHarmonicOscillatorOnSplineWaveletAInteraction(double h, unsigned int nmax, OperatorType* out);

namespace oscillator_detail {
// InitNamedOperator with NFermion = NF, NWord = ceil(NF/8), and when `length` is non-zero the term
// block of that length with HarmonicOscillatorKeyBits(nmax) bits. 1 after a message naming
// `builder` when the block cannot be allocated.
int InitOscillatorOperator(OperatorType* out, const char* name, uint32_t NF, unsigned length, uint64_t nmax,
                           const char* builder);
// Leaves `out` initialised and empty with the given name; returns 1.
int Refused(OperatorType* out, const char* name);
// 1 after "Error in <builder>, a should be positive not %f" when a is not positive and finite.
int CheckLength(double a, const char* builder, const char* what);
// 1 after a message when NF exceeds the modes of a ladder code.
int CheckModes(uint64_t NF, const char* builder);
// 1 after a message when the matrix is complex.
int CheckRealBasis(const CompactMatrixType* basis, const char* builder);
}  // namespace oscillator_detail
