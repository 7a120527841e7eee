// Argument readers and checks shared by CreateResonantSpectra and CreateFluorescenceYield (the
// one-or-list checks also by CreateSpectra).
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"
#include "script/values/script_values.h"
#include "host/options.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "spectra/resonant/resonant_intermediate.h"

// Argument idx is one record of type T or a non-empty list of them: the readers' type errors, or
// emptyList for an empty table. Nothing is kept (runs before options that may run script code).
void SpectraCheckOperatorArgument(lua_State* L, int idx, const char* emptyList);
void SpectraCheckStateArgument(lua_State* L, int idx, const char* emptyList);

// The records of a checked argument.
void ResonantReadOperators(lua_State* L, int idx, const char* emptyList, OperatorList* storage,
                           std::vector<const OperatorType*>* out);
void ResonantReadStates(lua_State* L, int idx, const char* emptyList, std::vector<WaveFunctionType>* storage,
                        std::vector<const WaveFunctionType*>* out);

// The fermion and boson counts of every operator list, every Hamiltonian and every restriction
// with a group must be those of the wave functions; the messages of CreateSpectra.
void ResonantCheckCounts(const std::vector<const WaveFunctionType*>& psi,
                         const std::vector<const std::vector<const OperatorType*>*>& transitions,
                         const std::vector<const OperatorType*>& hamiltonians,
                         const std::vector<const DeterminantRestrictionType*>& restrictions);

// A coefficient that is NaN or infinite in a Hamiltonian, a transition operator or an initial
// state gives spectra of NaN, or through the chains' truncation of zeros, that look like results:
// "Error <function>: <what> has a coefficient that is not finite", what being `which` for the
// operator, "<which> k" for member k of a list (counted from 1) and "wave function k" for states.
void SpectraRequireFiniteOperator(const char* function, const OperatorType& O, const char* which);
void SpectraRequireFiniteOperators(const char* function, const std::vector<const OperatorType*>& T, const char* which);
void SpectraRequireFiniteStates(const char* function, const std::vector<const WaveFunctionType*>& psi);

// The Lanczos chains drop every coefficient of their normalised functions below Epsilon; from 1
// on that is every coefficient, and the spectra come out as a silent single pole or zero:
// "Error in <function>: option Epsilon should be below 1 ...". A negative threshold is refused as
// Eigensystem refuses it ("... should be at least 0 ..."): it was taken as 0 without a word, which
// hides a sign slip (-1e-8 meant as 1e-8).
void SpectraCheckEpsilon(const char* function, double epsilon);

// Restrictions are read on the excited states, T psi: those of the ground state (the usual slip,
// copied from its Eigensystem call) hold none of them when T changes the particle number, and the
// spectrum is zero. Every pair whose T psi has weight outside `R` and none inside is named on
// standard error ("<function>: transition operator 1 on wave function 1 gives a state of weight
// 1, none of it within the restrictions (option <option>), ..."), so that such a zero is not taken
// for a selection rule. `inside` holds the pairs' restricted images (operator-major) where the
// caller has them; otherwise they are made here. `what` names the operators ("transition
// operator") and `image` the excited states ("T psi").
void SpectraWarnTransitionsLeavingRestrictions(lua_State* L, const char* function, const char* option,
                                               const char* what, const char* image,
                                               const std::vector<const OperatorType*>& T,
                                               const std::vector<const WaveFunctionType*>& psi,
                                               const DeterminantRestrictionType& R,
                                               const std::vector<WaveFunctionType>* inside);

// An initial state of norm 0 (no determinant, or only zero coefficients) gives spectra that are
// zero everywhere, which look like a forbidden transition: a warning on standard error names the
// function and the state (counted from 1); the spectra are still made.
void SpectraWarnZeroStates(lua_State* L, const char* function, const std::vector<const WaveFunctionType*>& psi);

// The checks above for the inputs of a resonant map: both Hamiltonians, both lists of transition
// operators and the initial states finite, a warning for an initial state of norm 0.
void ResonantRequireFiniteInputs(lua_State* L, const char* function, const OperatorType& H1, const OperatorType& H2,
                                 const std::vector<const OperatorType*>& T1, const std::vector<const OperatorType*>& T2,
                                 const std::vector<const WaveFunctionType*>& psi);

// A number as the interpreter would show it.
const char* ResonantNumberText(double x, char* buffer, unsigned size);

// Counts and widths that would give no chain, a grid of no or of negative steps, or NaN spectra:
// "Error CreateResonantSpectra called with ..." errors.
void ResonantCheckValues(const ConvergenceSettingsType& cs, double E0, double E0_1, double E0_2);

// The settings of a resonant-spectrum request as its options set them (energies left unset).
struct ResonantRequest {
  ConvergenceSettingsType cs = InitConvergenceSettings();
  bool Tensor = false;
  double E0 = kResonantUnsetLow;
  double E0_1 = kResonantUnsetLow;
  double E0_2 = kResonantUnsetLow;
  uint32_t ForceDenseMethod = 0;
};

// The options table at idx into r: the options of CreateResonantSpectra, then the extra entries
// of the caller, checked in that order.
void ReadResonantRequestOptions(lua_State* L, int idx, ResonantRequest& r,
                                std::initializer_list<LuaOptionsType> extra = {});

// What the chains and spectra of a request hold at once, from the sizes the script set: `chains`
// chains of `levels` levels (each level also a wave-function record when krylovVectors), `records`
// further empty chain records, and `spectra` spectra of `points` points.
struct SpectraMemoryRequest {
  uint64_t chains = 0;
  uint64_t levels = 0;
  bool krylovVectors = false;
  uint64_t records = 0;
  uint64_t spectra = 0;
  uint64_t points = 0;
};

// Refuses a request that cannot fit in memory before any of it is allocated: "Error <function>:
// a chain of N levels would need ... GB, ..." (or the spectra, or both together).
void SpectraRequireMemory(const char* function, const SpectraMemoryRequest& r);

// The dense method's matrix of H on `determinants` determinants and its eigenvectors (real, or
// complex when `complex`), refused before either is allocated when they cannot fit: "Error
// <function>: the dense matrix of H on N determinants and its eigenvectors would need ... GB".
void SpectraRequireDenseMemory(const char* function, uint64_t determinants, bool complex);

// The same test once the grids are settled, for counts the call may have chosen itself (NE1 or
// NE2 0 with a width given: five steps per width): `chains` final chains of NTri2 levels and
// `spectra` spectra of NE2 + 1 points. The internal names of CreateResonantSpectra's two methods
// are reported as that function.
void ResonantRequireSettledGrids(const char* caller, const ConvergenceSettingsType& cs, uint64_t chains,
                                 uint64_t spectra);

// The same for a resonant map on the Lanczos route: the chain of H1 (NTri1 levels) with its Krylov
// vectors, a record for every final chain (one per incoming energy and T2, one of NTri2 levels
// growing at a time) and every spectrum of the map (NE1 or NE2 0: at least one point).
void ResonantRequireMemory(const char* function, const ConvergenceSettingsType& cs, unsigned nT1, unsigned nT2,
                           unsigned npsi);
