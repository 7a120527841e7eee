// The scalar Green's-function records: chain (continued fraction), star (impurity and bath),
// pole list and the two-chain forms, with their constructors and release functions.
#pragma once

#include <cstdint>
#include <vector>

// A chain: G(z) = a[0] + b[0]^2 / (z - a[1] - b[1]^2 / (z - a[2] - ... - b[N-1]^2 / (z - a[N]))).
// a holds N+1 values (a[0] the constant), b holds N values (b[0] the prefactor, an amplitude).
// N may drop below the allocated lengths after a reduction; the arrays always hold N+1 and N.
struct TriDiagonalMatrixType {
  char name[256] = {0};
  uint32_t N = 0;
  std::vector<double> a;
  std::vector<double> b;
  double mu = 0.0;
};

// A star: G(z) = a[0] + b[0]^2 / (z - a[1] - sum_{i=1}^{N-1} b[i]^2 / (z - a[i+1])).
struct AndersonMatrixType {
  char name[256] = {0};
  uint32_t N = 0;
  std::vector<double> a;
  std::vector<double> b;
  double mu = 0.0;
};

// A pole list: G(z) = A0 + sum_i b[i] / (z - a[i]); the weights enter linearly.
struct ListOfPoles {
  char name[256] = {0};
  uint32_t N = 0;
  std::vector<double> a;
  std::vector<double> b;
  double A0 = 0.0;
  double mu = 0.0;
};

// An impurity coupled to a valence and a conduction chain. Inside this record a[0] and b[0] of
// each sub-chain are the impurity half-energy and the coupling to the impurity.
struct DoubleTriDiagonalMatrixType {
  char name[256] = {0};
  double mu = 0.0;
  double Epsilon = 0.0;
  double a0 = 0.0;
  double b0 = 1.0;
  TriDiagonalMatrixType val;
  TriDiagonalMatrixType con;
};

// Nested two-chain form; filled by the chain conversions, no constructor of its own.
struct SecondDoubleTriDiagonalMatrixType {
  char name[256] = {0};
  double Ef = 0.0;
  double Epsilon = 0.0;
  double a0 = 0.0;
  double b0 = 1.0;
  DoubleTriDiagonalMatrixType Dt;
};

// Constructors read the size fields set by the caller; 0 ok, 1 allocation failure, 2 refused size.
int InitTriDiagonalMatrix(TriDiagonalMatrixType* M);
int InitIdentityTriDiagonalMatrix(TriDiagonalMatrixType* M);
int InitAndersonMatrix(AndersonMatrixType* M);
int InitIdentityAndersonMatrix(AndersonMatrixType* M);
int InitListOfPoles(ListOfPoles* M);
int InitDoubleTriDiagonalMatrix(DoubleTriDiagonalMatrixType* M);
int InitIdentityDoubleTriDiagonalMatrix(DoubleTriDiagonalMatrixType* M);

// Release the arrays; sizes stay as they were.
void FreeTriDiagonalMatrix(TriDiagonalMatrixType* M);
void FreeAndersonMatrix(AndersonMatrixType* M);
void FreeListOfPoles(ListOfPoles* M);
void FreeDoubleTriDiagonalMatrix(DoubleTriDiagonalMatrixType* M);

// Copies at most max characters of text into a 256-character name, always terminated.
void SetGreensName(char* name, const char* text, unsigned max = 255);
