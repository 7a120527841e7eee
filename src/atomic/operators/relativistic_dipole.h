// The relativistic dipole operator between orbitals given by their large (G) and small (F) radial
// components: one Cartesian component of r between every pair of orbitals' sub-states, weighted by
// the energy difference, d (a+(p) a(q) - a+(q) a(p)).
#pragma once

#include <vector>

#include "atomic/radial/interpolating_function.h"
#include "manybody/operator/operator.h"

// Element between sub-state 2m_a of kappa_a and 2m_b of kappa_b (m doubled) for the radial
// integrals IG, IF and the energy difference dE; component mu 1 (x), 2 (y) or 3 (z). Other mu
// print a message and give a quiet NaN.
double DipoleMatrixElement(double dE, double IG, double IF, unsigned mu, int kappaA, int kappaB, int twoMA, int twoMB);

// O is initialised as "Dipole operator" on NF modes; indices[a] holds the 2|kappa_a| modes of
// orbital a, m ascending.
void CreateRelativisticDipoleOperator(OperatorType* O, std::vector<Interpolation::InterpolatingFunction*> G,
                                      std::vector<Interpolation::InterpolatingFunction*> F,
                                      std::vector<double> energies, unsigned mu,
                                      std::vector<std::vector<unsigned>> indices, std::vector<int> kappas,
                                      unsigned NF);
