// Electron-electron Coulomb operators of atomic shells from given Slater integrals: one shell, two
// shells with constant occupation and one four-shell term, for non-relativistic (l, spin) shells
// and for relativistic kappa shells.
//
// Every builder initialises `O` afresh (name "Coulomb Operator", NF fermions, empty blocks of
// lengths 2 and 4 with 2^8 slots; whatever O held is not released), adds real length-4 terms
// only and returns 0. The caller guarantees list lengths, mode ranges and integral counts.
// The builders keep no state: calls with different output records may run concurrently.
#pragma once

#include <cstdint>

#include "manybody/operator/operator.h"

// ---- ls shells: index lists of 2l+1 modes each, given per shell as (spin down, spin up) ---------
// F[k/2] = F^k, k = 0, 2, ..., 2l.
int CreateOperatorCoulombSingleShell(unsigned NF, unsigned l, const uint16_t* listDn, const uint16_t* listUp,
                                     const double* F, OperatorType* O);
// F[k/2] = F^k for k = 0 .. 2 min(lA, lB); G[(k - |lA-lB|)/2] = G^k for k = |lA-lB| .. lA+lB.
int CreateOperatorCoulombTwoShellsConstantOccupation(unsigned NF, unsigned lA, unsigned lB, const uint16_t* listDnA,
                                                     const uint16_t* listUpA, const uint16_t* listDnB,
                                                     const uint16_t* listUpB, const double* F, const double* G,
                                                     OperatorType* O);
// Electrons from C and D go to A and B; R[(k - kmin)/2] = R^k for k = kmin .. kmax in steps of 2,
// kmin = max(|lA-lC|, |lB-lD|), kmax = min(lA+lC, lB+lD).
int CreateOperatorCoulombFourShells(unsigned NF, unsigned lA, unsigned lB, unsigned lC, unsigned lD,
                                    const uint16_t* listDnA, const uint16_t* listUpA, const uint16_t* listDnB,
                                    const uint16_t* listUpB, const uint16_t* listDnC, const uint16_t* listUpC,
                                    const uint16_t* listDnD, const uint16_t* listUpD, const double* R,
                                    OperatorType* O);

// ---- kappa shells: one list of 2|kappa| modes, position j+m for m = -j .. j ---------------------
// R holds one value per used k (the k of the l rule that also pass the triangle rules of the j's).
int CreateOperatorCoulombFourRelativisticShells(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4,
                                                const uint16_t* index1, const uint16_t* index2,
                                                const uint16_t* index3, const uint16_t* index4, const double* R,
                                                OperatorType* O);
// F[k/2] = F^k, k = 0, 2, ..., 2|kappa| - 2.
int CreateOperatorCoulombSingleRelativisticShell(unsigned NF, int kappa, const uint16_t* index, const double* F,
                                                 OperatorType* O);
// F and G hold min(|kappaA|, |kappaB|) values each.
int CreateOperatorCoulombTwoRelativisticShellsConstantOccupation(unsigned NF, int kappaA, int kappaB,
                                                                 const uint16_t* indexA, const uint16_t* indexB,
                                                                 const double* F, const double* G, OperatorType* O);
// One kappa shell with separate integrals of the large (l) and small (lt) radial components:
// FLL[k/2] for k = 0 .. 2l, FSS[k/2] for k = 0 .. 2lt, FLS[k/2] for k = 0 .. 2 min(l, lt).
int CreateOperatorCoulombSingleRelativisticShellOld(unsigned NF, int kappa, const uint16_t* index, const double* FLL,
                                                    const double* FSS, const double* FLS, OperatorType* O);

// Orbital momentum of the large component and doubled j of a kappa shell.
inline int KappaL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }
inline int KappaTwoJ(int kappa) { return 2 * (kappa < 0 ? -kappa : kappa) - 1; }

// The jj angular coefficient d^k(kappa m; kappa' m') (m doubled): c^k carried into the j basis
// with the Clebsch-Gordan coefficients of the Condon-Shortley phase.
double CoulombCoefficientJJ(int k, int kappa, int twoM, int kappa2, int twoM2);
