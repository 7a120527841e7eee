// Perturbation wave functions: the terms of a power series of a state in NParameter small
// parameters, one WaveFunctionType per monomial of every order 0 .. NOrder-1.
//
// Order i holds M(i) = C(i + n - 1, n - 1) functions (none when n = 0). Position j within an order
// stands for the monomials of degree i numbered lexicographically in descending exponents: for
// n = 2 order 1 is (1,0), (0,1) and order 2 is (2,0), (1,1), (0,2); for n = 3 order 1 is
// (1,0,0), (0,1,0), (0,0,1). Two records are combined position by position.
//
// The record is a small handle: copies share the order table and the components. Each component
// keeps its own kind, mode counts and pages; operations dispatch on each component's kind.
// Statuses: 0 success, 1 failure after a message. An order or index outside the record, and a
// second record with another NParameter or fewer orders, are refused with a message.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "manybody/wavefunction/wavefunction.h"

struct WaveFunctionPerturbationType {
  uint32_t NParameter = 0;
  uint32_t NOrder = 0;
  // Psi[i][j]: component j of order i.
  std::shared_ptr<std::vector<std::vector<WaveFunctionType>>> Psi;
};

// Number of monomials of degree `order` in n parameters.
uint32_t WaveFunctionPerturbationOrderSize(uint32_t NParameter, uint32_t order);
// Component (order, index); the caller keeps both inside the record.
inline WaveFunctionType& WaveFunctionPerturbationComponent(const WaveFunctionPerturbationType& p, uint32_t order,
                                                           uint32_t index) {
  return (*p.Psi)[order][index];
}

int WaveFunctionPerturbationInit(WaveFunctionPerturbationType* p);
int WaveFunctionPerturbationInitAll(WaveFunctionPerturbationType* p, uint32_t NF, uint32_t NB, uint32_t kind,
                                    uint32_t NBitsKey);
int WaveFunctionPerturbationFree(WaveFunctionPerturbationType* p);
int WaveFunctionPerturbationFreeValues(WaveFunctionPerturbationType* p);
int WaveFunctionPerturbationFreeFramework(WaveFunctionPerturbationType* p);

// Complex components become real (imaginary parts dropped); a real component is copied as it is.
int MakeRealWaveFunctionPerturbationFromComplex(WaveFunctionPerturbationType in, WaveFunctionPerturbationType* out);
int MakeComplexWaveFunctionPerturbationFromReal(WaveFunctionPerturbationType* out, WaveFunctionPerturbationType in);

int WaveFunctionPerturbationAddElement(WaveFunctionPerturbationType* p, const uint8_t* det, uint32_t order,
                                       uint32_t index, double re, double im);
int WaveFunctionPerturbationAddElementConserveBasis(WaveFunctionPerturbationType* p, const uint8_t* det,
                                                    uint32_t order, uint32_t index, double re, double im);
// re + i im = the coefficient of det in component (order, index); 0 when absent or out of range.
void WaveFunctionPerturbationPrefactorDet(WaveFunctionPerturbationType p, const uint8_t* det, uint32_t order,
                                          uint32_t index, double* re, double* im);

// Sum over the positions of a of <a(i,j)|b(i,j)>; 0 after a message when b does not fit a.
void WaveFunctionPerturbationDotProduct(WaveFunctionPerturbationType a, WaveFunctionPerturbationType b, double* re,
                                        double* im);
void WaveFunctionPerturbationDotProductSameBasis(WaveFunctionPerturbationType a, WaveFunctionPerturbationType b,
                                                 double* re, double* im);
// The plain sum of the component norms (not the root of the summed squares).
void WaveFunctionPerturbationCalculateNorm(WaveFunctionPerturbationType p, double* norm);
int WaveFunctionPerturbationNormalize(WaveFunctionPerturbationType* p);
// Every component times re + i im; a real component stays real while |im| is below rounding of re.
int WaveFunctionPerturbationMultiply(WaveFunctionPerturbationType p, double re, double im);
// Random coefficients (not reproducible), each component normalised, then the record.
int WaveFunctionPerturbationRandomize(WaveFunctionPerturbationType* p);
void WaveFunctionPerturbationTruncateBasis(WaveFunctionPerturbationType* p, double x);

int WaveFunctionPerturbationAddFermion(WaveFunctionPerturbationType in, WaveFunctionPerturbationType* out,
                                       unsigned position, unsigned occupied);
int WaveFunctionPerturbationRemoveFermion(WaveFunctionPerturbationType in, WaveFunctionPerturbationType* out,
                                          unsigned position);

// Not built yet: each writes "To do" (n times for the orthogonalisations) and returns 0.
int WaveFunctionPerturbationOrthogonalize(WaveFunctionPerturbationType* p, const WaveFunctionPerturbationType* list,
                                          unsigned n);
int WaveFunctionPerturbationOrthogonalizeConserveBasis(WaveFunctionPerturbationType* p,
                                                       const WaveFunctionPerturbationType* list, unsigned n);
int WaveFunctionPerturbationAddSameBasis(WaveFunctionPerturbationType* a, WaveFunctionPerturbationType b);
int WaveFunctionPerturbationAddMultipliedSameBasis(WaveFunctionPerturbationType* a, WaveFunctionPerturbationType b,
                                                   double x);
int WaveFunctionPerturbationAddComplexMultipliedSameBasis(WaveFunctionPerturbationType* a,
                                                          WaveFunctionPerturbationType b, double re, double im);
int WaveFunctionPerturbationAddConserveBasis(WaveFunctionPerturbationType* a, WaveFunctionPerturbationType b);
int WaveFunctionPerturbationAddMultipliedConserveBasis(WaveFunctionPerturbationType* a,
                                                       WaveFunctionPerturbationType b, double x);
int WaveFunctionPerturbationAddComplexMultipliedConserveBasis(WaveFunctionPerturbationType* a,
                                                              WaveFunctionPerturbationType b, double re, double im);
int WaveFunctionPerturbationAddUnionBasis(WaveFunctionPerturbationType* a, WaveFunctionPerturbationType b);
int WaveFunctionPerturbationAddMultipliedUnionBasis(WaveFunctionPerturbationType* a, WaveFunctionPerturbationType b,
                                                    double x);
int WaveFunctionPerturbationAddComplexMultipliedUnionBasis(WaveFunctionPerturbationType* a,
                                                           WaveFunctionPerturbationType b, double re, double im);
