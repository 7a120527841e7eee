// Spectra of response functions (ResponseFunction.ToSpectra) and the estimate of their energy
// window. A scalar function gives one spectrum, a block function of block size B gives B*B, the
// spectrum r*B + s holding element (r, s).
#pragma once

#include <lua.hpp>

#include <cstdint>

#include "greens/response/response_function.h"
#include "numeric/spectrum_record.h"

// Fill out (its storage allocated here) on NE steps from Emin to Emax, the function taken at grid
// energy + EnergyShift + i GammaL/2, then convolved with a Gaussian of full width GammaG on a grid
// widened by 4 GammaG on each side and cut back. 0; a grid whose point count does not fit raises.
int ResponseFunctionToSpectra(const ResponsefunctionType* G, SpectraTypeArray* out, double EnergyShift, double Emin,
                              double Emax, double GammaG, double GammaL, uint32_t NE);
int BlockResponseFunctionToSpectra(const ResponsefunctionType* G, SpectraTypeArray* out, double EnergyShift,
                                   double Emin, double Emax, double GammaG, double GammaL, uint32_t NE);
int NoneBlockResponseFunctionToSpectra(const ResponsefunctionType* G, SpectraType* out, double EnergyShift,
                                       double Emin, double Emax, double GammaG, double GammaL, uint32_t NE);
// The window of the Gershgorin discs of the representation's Hamiltonian (pole energies for
// lists); [-1, 1] for an empty form. 0.
int ResponseFunctionEstimateEminAndEmaxPole(const ResponsefunctionType* G, double* Emin, double* Emax);

int LuaResponseFunctionToSpectra(lua_State* L);
