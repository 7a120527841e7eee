// Small builders shared by the Green's-function tests.
#pragma once

#include <vector>

#include "greens/chains/green_records.h"
#include "host/complex16.h"

inline TriDiagonalMatrixType MakeChain(std::vector<double> a, std::vector<double> b) {
  TriDiagonalMatrixType M;
  M.N = unsigned(b.size());
  InitTriDiagonalMatrix(&M);
  for (size_t i = 0; i < a.size(); ++i) M.a[i] = a[i];
  for (size_t i = 0; i < b.size(); ++i) M.b[i] = b[i];
  return M;
}

inline AndersonMatrixType MakeStar(std::vector<double> a, std::vector<double> b) {
  AndersonMatrixType M;
  M.N = unsigned(b.size());
  InitAndersonMatrix(&M);
  for (size_t i = 0; i < a.size(); ++i) M.a[i] = a[i];
  for (size_t i = 0; i < b.size(); ++i) M.b[i] = b[i];
  return M;
}

inline ListOfPoles MakePoles(std::vector<double> e, std::vector<double> w, double A0 = 0.0) {
  ListOfPoles P;
  P.N = unsigned(e.size());
  InitListOfPoles(&P);
  for (size_t i = 0; i < e.size(); ++i) {
    P.a[i] = e[i];
    P.b[i] = w[i];
  }
  P.A0 = A0;
  return P;
}

// An irregular chain with all kinds of values, for round trips.
inline TriDiagonalMatrixType SampleChain() {
  return MakeChain({0.25, -1.3, 0.4, 2.1, -0.7, 0.9, 0.05}, {1.7, 0.8, 1.1, 0.35, 0.6, 0.95});
}

// Energies off the real axis at which two representations are compared.
inline std::vector<std::pair<double, double>> ProbePoints() {
  return {{-3.0, 0.1}, {-1.1, 0.5}, {0.0, 0.02}, {0.37, 1.0}, {1.9, 0.2}, {4.5, 0.05}};
}

inline double Distance(Complex16 x, Complex16 y) { return Cabs(x - y); }
