// The continuum basis with Dirac-oscillator trial functions on plain arrays: tables as arrays of
// row pointers (each row 2n doubles, large component then small component on a grid of n points),
// matrices as flat arrays of N^2 doubles. The superseded form of the construction; it announces
// itself when it runs, and no script function reaches it. Arrays it returns are owned by the
// returned objects; an allocation failure prints "malloc fail at ..." and gives no array.
#pragma once

#include <memory>
#include <vector>

#include "atomic/relativistic/dirac_operator.h"

// Rows owned together, with the double** view the array operations take.
struct ContinuumArrayRows {
  std::vector<std::unique_ptr<double[]>> rows;
  std::vector<double*> pointers;
  double** get() { return pointers.data(); }
  size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
};

// The oscillator member on arrays: duals of the first nA rows of A (every group position must be
// below nA) and of the nC rows of X, the Hamiltonian of KineticEnergyCB, the metric, the solve; the
// eigenvector block and the N x N working array after the inversion are printed. On success the
// nC energies (ascending), newFunctions owns the nC new functions and X[k] points to new function k
// (the arrays X pointed to before hold the orthonormalised functions before the rotation). A
// failure prints its message and returns no array.
std::unique_ptr<double[]> CreateBaseForContinuum(int nA, double** A, double** B, const double* r, unsigned n,
                                                 const SKappaGroup& group, int nC, double** X, double omega,
                                                 ContinuumArrayRows& newFunctions);

// The N x N Hamiltonian (element (a, b) at a N + b): free Dirac kinetic energy for the bound and
// mixed blocks, EKinDO for the continuum block.
std::unique_ptr<double[]> KineticEnergyCB(double** A, double** B, double** dualA, double** dualX, int nC,
                                          const unsigned* indices, unsigned t, const double* r, unsigned n, int kappa,
                                          double omega);

// nC rows of t elements: the radial Dirac element of ket A[indices[q]], B[indices[q]] and bra
// dualX[k].
ContinuumArrayRows CalculateContinuumBoundDiracElements(double** A, double** B, double** dualX, int nC,
                                                        const unsigned* indices, unsigned t, const double* r,
                                                        unsigned n, int kappa, int Z);

// The metric (N^2 doubles), dot products over 2n values (twoComponent) or n; B is not read.
std::unique_ptr<double[]> MetricCB(double** A, double** B, const unsigned* indices, unsigned t, double** dualX, int nC,
                                   unsigned n, bool twoComponent);

// The new functions from F (column-major N x N) and U (column-major nC x nC) into newFunctions,
// X[k] pointing to new function k; the orthonormalisation works in place on the rows X pointed
// to.
void CalcContinuumWFs(double** A, const unsigned* indices, unsigned t, double** X, int nC, int n, const double* F,
                      const double* U, ContinuumArrayRows& newFunctions);

// m dual tables of 2n doubles with the two-component weights of the grid.
ContinuumArrayRows CreateDualFunctions(unsigned m, unsigned n, double** F, const double* r);
// out[i] = f[i] w[i] for i < count.
void Dual(int count, const double* f, const double* w, double* out);

// Rows r0 .. r1 and columns c0 .. c1 of the row-major M with cols columns, row by row.
std::unique_ptr<double[]> SubMatrix(const double* M, int cols, int r0, int r1, int c0, int c1);
std::vector<double> SubMatrix(std::vector<double> M, int cols, int r0, int r1, int c0, int c1);

// Small vector operations: v *= x; b += x a; a followed by b.
void svMul(double x, std::vector<double>& v);
void svMul(double x, double* v, int count);
void vAdd(std::vector<double> a, double x, std::vector<double>& b);
void vAdd(const double* a, double x, double* b, int count);
void VectorJoin(std::vector<double>& a, std::vector<double> b);
