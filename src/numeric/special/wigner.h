// Wigner 3j symbols by the Racah sum and the angular coupling coefficients built on them
// (Slater c^k, its j-coupled form, reduced C^k between kappa states, Clebsch-Gordan, the
// integral of three spherical harmonics). Pairs (j, m) alternate in the argument lists; the
// functions ending in Half and the j-coupled arguments take doubled momenta (1 means 1/2).
// Arguments outside the selection rules give 0. Pure and reentrant, no allocation.
#pragma once

// Largest j1 + j2 + j3 the 3j symbols handle (extended-precision factorials); beyond it they
// give NaN.
inline constexpr int ThreeJMaxMomentumSum = 300;

double ThreeJSymbol(int j1, int m1, int j2, int m2, int j3, int m3);
double ThreeJSymbolHalf(int j1x2, int m1x2, int j2x2, int m2x2, int j3x2, int m3x2);
// c^k(l1 m1, l2 m2) = <l1 m1| C^k_(m1-m2) |l2 m2>.
double SlaterCoefficientC(int k, int l1, int m1, int l2, int m2);
// c^k between (l1 j1 m1) and (l2 j2 m2), orbitals coupled to spin 1/2; j and m doubled.
double SlaterCoefficientCjcoupling(int k, int l1, int j1x2, int m1x2, int l2, int j2x2, int m2x2);
// Reduced matrix element of C^k between relativistic states labelled by kappa.
double CReducedJBasis(int kappaA, int kappaB, int k);
// <j1 m1 j2 m2 | J M>, all doubled.
double ClebschHalf(int j1x2, int m1x2, int j2x2, int m2x2, int Jx2, int Mx2);
// Integral of conj(Y_l1m1) Y_l2m2 Y_l3m3 over the unit sphere.
double YYYintegral(int l1, int m1, int l2, int m2, int l3, int m3);
