// Second-order self-energy from transition amplitudes: states B_b, intermediate states A_k with
// energies E_k, operators O_l and channels i (energy eps_i, one coefficient W(i, l) per operator):
//   N(b, i, k) = sum_l W(i, l) <A_k|O_l|B_b>
//   Sigma_j(b, b') = sum_{i,k} N(b, i, k) N(b', i, k) / (w_j - eps_i - E_k + i Gamma/2)
// on the grid w_j = Emin + j dE, j = 0 .. NE - 1, NE = floor((Emax - Emin)/dE) + 1 (0 when negative).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"

struct OperatorType;
struct WaveFunctionType;

// The grid size; 0 for Emax < Emin. dE must be positive (checked by the callers).
// The energy loops' kernel: 0 the widest the processor has (the default), 1 plain x86-64, 2 AVX2,
// 3 AVX-512. All give the same bits; the choice is for tests. False (nothing changed) when the
// processor lacks the kernel asked for.
bool CNSEChooseKernel(int kernel);

long CNSEGridSize(double Emin, double Emax, double dE);

// Checks the counts the computation relies on: states, operators, dE > 0, W rows (one per
// channel) with at least nOps entries, eps with at least nP entries, E with at least nA entries,
// and a grid that fits in memory limits. Returns 0 when all hold, otherwise 1 with the reason in
// *failure ("Error in <function>: ...").
int CNSECheckInput(const char* function, size_t nA, size_t nB, size_t nOps, double Emin, double Emax, double dE,
                   const std::vector<std::vector<double>>& W, const std::vector<double>& eps,
                   const std::vector<double>& E, std::string* failure);

// The energy loops on given amplitudes. N holds nB*nP*nA values at (b*nP + i)*nA + k (real form)
// or, for the diagonal form, a holds |N(b, i, k)|^2 at the same positions. The grid energies are
// shared among the threads; every element is summed over (i, k) in the same order whatever the
// thread count, so the results do not depend on it.
// Full form: NE matrices nB x nB, complex, symmetric.
int CNSEFullEnergyLoop(const double* N, size_t nB, size_t nP, size_t nA, const double* eps, const double* E,
                       double Emin, double dE, double Gamma, long NE, std::vector<CompactMatrixType>* result);
// Diagonal form: nB lists of NE values.
int CNSEDiagonalEnergyLoop(const double* a, size_t nB, size_t nP, size_t nA, const double* eps, const double* E,
                           double Emin, double dE, double Gamma, long NE,
                           std::vector<std::vector<Complex16>>* output);

// The full-matrix self-energy from the real parts of the matrix elements. *complexInput is set
// when a state or operator is complex (its imaginary parts are then left out). Status 0 ok, 1 with
// *failure set.
int CoolNewSelfEnergy(const std::vector<const WaveFunctionType*>& A, const std::vector<const WaveFunctionType*>& B,
                      const std::vector<const OperatorType*>& O, double Emin, double Emax, double dE, double Gamma,
                      const std::vector<std::vector<double>>& W, const std::vector<double>& eps,
                      const std::vector<double>& E, std::vector<CompactMatrixType>* result, bool* complexInput,
                      std::string* failure);

// The diagonal self-energy, with complex amplitudes when any state or operator is complex. The
// output (nB lists of NE values) is replaced. Status 0 ok, 1 with *failure set (when not null).
int CalcCNSE(const std::vector<const WaveFunctionType*>& A, const std::vector<const WaveFunctionType*>& B,
             const std::vector<const OperatorType*>& O, double Emin, double Emax, double dE, double Gamma,
             const std::vector<std::vector<double>>& W, const std::vector<double>& eps, const std::vector<double>& E,
             std::vector<std::vector<Complex16>>* output, std::string* failure = nullptr);
