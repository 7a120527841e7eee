// The two-chain bath record: a one-orbital Green's function split at the Fermi level into a
// valence chain (poles below mu) and a conduction chain (poles above),
//   G(z) = a0 + b0^2 (Gval(z) + Gcon(z)),
// read either as the two continued fractions or as a bath Hamiltonian. In the second reading the
// first sites of the two chains are rotated into the impurity orbital B = val.b[0] v1 + con.b[0] c1
// and its partner A = con.b[0] v1 - val.b[0] c1; seven cached matrix elements couple B and A to
// each other and to the second sites of the chains.
//
// Chains may be empty (N = 0) when a conversion found no weight on one side of mu; wherever the
// first entries of a chain are read, a missing a[1], b[0] or b[1] counts as 0.
#pragma once

#include <cstdio>

#include "greens/chains/green_records.h"
#include "host/complex16.h"
#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"
#include "numeric/spectrum_record.h"

struct BADoubleTriDiagonalMatrixType {
  char name[256] = {0};
  double mu = 0.0;
  double Epsilon = 0.0;  // width of the split that made the record
  double a0 = 0.0;
  double b0 = 1.0;
  double acvB = 0.0;   // <B|H|B>
  double acvA = 0.0;   // <A|H|A>
  double acvBA = 0.0;  // <B|H|A>
  double bvB0 = 0.0;   // <B|H|valence site 2>
  double bcB0 = 0.0;   // <B|H|conduction site 2>
  double bvA0 = 0.0;   // <A|H|valence site 2>
  double bcA0 = 0.0;   // <A|H|conduction site 2>
  TriDiagonalMatrixType val;
  TriDiagonalMatrixType con;
};

// Entries of a chain that may be shorter than the index: a[k] for k <= N, b[k] for k < N, else 0.
double TwoChainSiteEnergy(const TriDiagonalMatrixType& chain, unsigned k);
double TwoChainHopping(const TriDiagonalMatrixType& chain, unsigned k);

// The caller sets val.N and con.N. 0; 2 (after a message, only the name set) when a length is 0;
// 1 when a chain cannot be allocated (nothing left allocated).
int InitBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M);
int InitIdentityBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M);
// Releases the chains' arrays, zeroes the scalars, names the record "free".
void FreeBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M);
// Deep copy into an empty dst (both copied chains are named "Matrix"). 0.
int BADoubleTriDiagonalMatrixCopy(BADoubleTriDiagonalMatrixType* dst, const BADoubleTriDiagonalMatrixType& src);
int PrintBADoubleTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType& M);
int StreamPrintBADoubleTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType& M, FILE* f);
// b0 = sqrt(val.b[0]^2 + con.b[0]^2), the prefactors divided by it, the cached values from the
// chains. Both prefactors 0 leave b0 = 0 and the cached values 0.
void SetBADoubleTriDiagonalMatrixConVal(BADoubleTriDiagonalMatrixType* M);
// G at omega + i gamma/2.
Complex16 EvaluateBADoubleTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType* M, double omega, double gamma);
Complex16 EvaluateBADoubleTriDiagonalMatrix(const void* M, double omega, double gamma);
// The real symmetric bath Hamiltonian (orbital B at index 0); the spare words get a0, b0, mu.
// 0, or 1 after a message.
int BADoubleTriDiagonalMatrixTypeToCompactMatrix(const BADoubleTriDiagonalMatrixType* M, CompactMatrixType* out);
// One chain of the same function: the dense matrix tridiagonalised from orbital B, with the
// record's constant, prefactor and mu. 0, or 1 after a message (out then empty).
int BADoubleTriDiagonalMatrixToTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType* M, TriDiagonalMatrixType* out);
// Eigenvalues (into the caller's array of val.N + con.N doubles) and eigenvectors of the dense
// matrix. 0, or 1 after a message.
int BADoubleTriDiagonalMatrixTypeToEigenSystemCompact(const BADoubleTriDiagonalMatrixType* M, double* values,
                                                       CompactMatrixType* vectors);
// Fills S (grid and Gamma set by the caller, zero points) with b0^2 (Gval + Gcon); a0 left out.
void BADoubleTriDiagonalMatrixToSpectrum(double shift, const BADoubleTriDiagonalMatrixType& M, SpectraType* S);

// ---- conversions into and out of the record (sources unchanged; M treated as empty)
// Split at mu with a linear window of half width EffectivekBT (a pole at mu goes half to each
// side, also for EffectivekBT = 0); each side reduced to Nval, Ncon poles and written as a chain.
int ListOfPolesToBADoubleTridiagonalMatrix(const ListOfPoles& poles, BADoubleTriDiagonalMatrixType* M, unsigned Nval,
                                           unsigned Ncon, double mu, double EffectivekBT);
// Through the poles of the chain or star; 1 after a message when those cannot be made.
int TriDiagonalMatrixToBADoubleTriDiagonalMatrix(const TriDiagonalMatrixType& chain, BADoubleTriDiagonalMatrixType* M,
                                                 unsigned Nval, unsigned Ncon, double mu, double EffectivekBT);
int AndersonMatrixToBADoubleTriDiagonalMatrix(const AndersonMatrixType& star, BADoubleTriDiagonalMatrixType* M,
                                              unsigned Nval, unsigned Ncon, double mu, double EffectivekBT);
// As the star conversion, named "GBath".
int AndersonMatrixToBADoubleTriDiagonalMatrixWrong(const AndersonMatrixType& star, BADoubleTriDiagonalMatrixType* M,
                                                   unsigned Nval, unsigned Ncon, double mu, double EffectivekBT);
// Split by the weight counted from the lowest pole upward; Epsilon = |mu - n(mu)|.
int ListOfPolesToBADoubleTridiagonalMatrixOccupation(const ListOfPoles& poles, BADoubleTriDiagonalMatrixType* M,
                                                     unsigned Nval, unsigned Ncon, double mu, double occupation);
int TriDiagonalMatrixToBADoubleTriDiagonalMatrixOccupation(const TriDiagonalMatrixType& chain,
                                                           BADoubleTriDiagonalMatrixType* M, unsigned Nval,
                                                           unsigned Ncon, double mu, double occupation);
// Valence poles first, then conduction poles, weights times b0^2; name, mu and A0 = a0 of M.
int BADoubleTriDiagonalMatrixToListOfPoles(const BADoubleTriDiagonalMatrixType* M, ListOfPoles* out);
// The star of the dense matrix with orbital B as impurity. 0, or 1 after a message.
int BADoubleTriDiagonalMatrixToAndersonMatrix(const BADoubleTriDiagonalMatrixType* M, AndersonMatrixType* out);

// ---- algebra on the record as the matrix of its bath Hamiltonian
// y = H x, and expectation values, of the impurity-plus-two-chains matrix of D.
int RealBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* x, double* y);
int ComplexBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* xRe,
                                           const double* xIm, double* yRe, double* yIm);
int RealVectorBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* x, double* e);
int ComplexVectorBADoubleTriDiagonalMatrixVector(const DoubleTriDiagonalMatrixType& D, const double* xRe,
                                                 const double* xIm, double* eRe, double* eIm);
// dst gets the leading Nval valence and Ncon conduction sites of src (a count outside 1..N leaves
// that chain of dst as it was, after a message). 0.
int BADoubleTriDiagonalMatrixPart(BADoubleTriDiagonalMatrixType* dst, const BADoubleTriDiagonalMatrixType& src,
                                  unsigned Nval, unsigned Ncon);
void BADoubleTriDiagonalMatrixScalarMultiply(BADoubleTriDiagonalMatrixType* M, double x);
// M += x B; B's chains must be at least as long as M's (shorter ones count as 0 beyond their end).
void BADoubleTriDiagonalMatrixAdd(BADoubleTriDiagonalMatrixType* M, const BADoubleTriDiagonalMatrixType& B, double x);
// out = inverse of the dense Hamiltonian; MatrixInverse's result, -1.0 when out cannot be built.
double BADoubleTriDiagonalMatrixInverse(const BADoubleTriDiagonalMatrixType& M, MatrixType* out);
void BADoubleTriDiagonalMatrixChop(BADoubleTriDiagonalMatrixType* M, double epsilon);
void BADoubleTriDiagonalMatrixChopReduceDimension(BADoubleTriDiagonalMatrixType* M, double epsilon);

// ---- older star forms
// Orbital B the first site of the star's chain, A the second, the rest split at the star's mu
// hanging off A (prefactors not normalised; meant for the dense matrix). 1 after a message, with
// nothing allocated, for a chain of fewer than two sites.
int AndersonMatrixToBADoubleTriDiagonalMatrixSimple(const AndersonMatrixType& star, BADoubleTriDiagonalMatrixType* M);
int MapSecondoubleTridiagonalMatrixToBA(const SecondDoubleTriDiagonalMatrixType& S, BADoubleTriDiagonalMatrixType* M);
// The star's eigenstates (impurity level raised by shift) split at its mu; *occupation the weight
// below mu. b0 keeps the star's prefactor.
int AndersonMatrixToBADoubleTriDiagonalMatrixOld(const AndersonMatrixType& star, double shift,
                                                 BADoubleTriDiagonalMatrixType* M, double* occupation);
