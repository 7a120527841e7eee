// Self-energies given as sums of block response functions, each term optionally shifted in energy:
// Sigma(omega) = sum_k G_k(omega - e_k + i gamma/2), and the spectra of levels dressed with them,
// A(omega) = sum_ij psi_i psi_j Im[(Sigma(omega) + diag(H) - (omega + i eta))^-1]_ij; and three
// model densities of states of unit weight on the band -1/2 < x < 1/2.
#pragma once

#include <memory>
#include <vector>

#include "greens/response/response_function.h"
#include "numeric/compact_matrix.h"

// A new B x B complex matrix Sigma(omega); with shifts, term k is evaluated at omega - shifts[k].
// The terms are block response functions of one block size (checked by the callers).
std::unique_ptr<CompactMatrixType> EvaluateSelfEnergy(double omega, double gamma,
                                                      const std::vector<const ResponsefunctionType*>& sigma,
                                                      const std::vector<double>& shifts);
std::unique_ptr<CompactMatrixType> EvaluateSelfEnergy(double omega, double gamma,
                                                      const std::vector<const ResponsefunctionType*>& sigma);

// A(omega) with Sigma from the terms (width gamma, no shifts) and the full eta. ok is set false
// when the dressed matrix cannot be inverted.
double EvaluateResponseFunction(double omega, double eta, double gamma, const std::vector<double>& H,
                                const std::vector<const ResponsefunctionType*>& sigma, const std::vector<double>& psi,
                                bool* ok = nullptr);
// A(omega) with one self-energy matrix (complex, dim(H) x dim(H), left unchanged) and the width
// eta/2.
double EvaluateResponseFunction(double omega, double eta, const std::vector<double>& H, const CompactMatrixType* sigma,
                                const std::vector<double>& psi, bool* ok = nullptr);

// (2/pi)/sqrt(1 - 4x^2) inside the band, 0.5 at its edges, 0 outside.
double DOSFunctionChain(double x);
// 1 inside the band, 0.5 at its edges, 0 outside.
double DOSFunctionBlock(double x);
// (4/pi) sqrt(1 - 4x^2) inside the band, 0 outside.
double DOSFunctionBethe(double x);
