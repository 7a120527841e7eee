// Numerical pieces of one radial Slater integral R^k(1 2; 3 4) of tabulated functions:
//  - the kernel scheme: r<^k / r>^(k+1) tabulated once per order as a dense symmetric matrix over
//    the grid points (row and column 0 zero, so a grid starting at r = 0 never divides by zero);
//    an integral is the quadratic form of two weighted pair densities with it;
//  - the trapezoid scheme: the double integral summed over the interior grid points.
// A relativistic function on n points is a vector of 2n values, large component first; its
// kernel is 2n x 2n, the non-relativistic kernel in all four blocks.
// Everything here is a pure function of its arguments (safe inside parallel loops).
#pragma once

#include <vector>

class WaveFunctionSlab;

// kernel becomes the n x n kernel of order k (row-major, both triangles written).
void CreateNonRelKernel(const std::vector<double>& r, unsigned k, std::vector<double>& kernel);
// table becomes kmax + 1 non-relativistic kernels, entry k of order k.
void CreateAllKernels(unsigned kmax, const std::vector<double>& r, std::vector<std::vector<double>>& table);
// Writes the 2n x 2n relativistic kernel of order k into kernel (4 n^2 doubles).
void CreateKernel(unsigned n, const double* r, double* kernel, unsigned k);
// Writes the n x n kernel of order k into kernel (n^2 doubles, every element written).
void CreateNonRelKernel(unsigned n, const double* r, double* kernel, unsigned k);

// The kernels of the orders 0 .. kmax on one grid, for the drivers. A kernel is tens to hundreds of
// megabytes on a fine grid and is written once: each lives in its own mapping on huge pages (fresh
// pages, written row by row by the threads that fill them, not cleared first).
class SlaterKernelTable {
 public:
  SlaterKernelTable();
  SlaterKernelTable(const SlaterKernelTable&) = delete;
  SlaterKernelTable& operator=(const SlaterKernelTable&) = delete;
  ~SlaterKernelTable();
  // Non-relativistic (n x n) or relativistic (2n x 2n) kernels of the grid r[0 .. n-1]; false
  // after a failed allocation (reported as the allocation of kernel k in CreateAllKernels).
  bool Build(unsigned kmax, unsigned n, const double* r, bool relativistic);
  const double* operator[](size_t k) const { return rows_[k]; }
  double** rows() { return rows_.data(); }

 private:
  std::vector<WaveFunctionSlab> slabs_;
  std::vector<double*> rows_;
};

// sum_{p,q} g1_p g3_p kernel[p n + q] g2_q g4_q (BLAS dsymv on the lower triangle and ddot);
// g1, g3 belong to the first coordinate. NaN after a failed scratch allocation (reported).
double SlaterIntegral(int n, const double* g1, const double* g2, const double* g3, const double* g4,
                      const double* kernel);

// Trapezoid double integral over the interior points 1 .. n-2 (n the grid length; 0 for n < 3).
// The power table holds r_p^m at m n + p and must have the rows k and k + 1.
double Slater_Integrate(const std::vector<double>& r, const std::vector<double>& powers, int k,
                        const std::vector<double>& P1, const std::vector<double>& P2, const std::vector<double>& P3,
                        const std::vector<double>& P4, const std::vector<double>& Q1, const std::vector<double>& Q2,
                        const std::vector<double>& Q3, const std::vector<double>& Q4);
double Slater_Integrate(int k, const std::vector<double>& r, const std::vector<double>& f1,
                        const std::vector<double>& f2, const std::vector<double>& f3, const std::vector<double>& f4);
// From the pair densities rho13 and rho24 given point by point.
double Slater_Integrate_optimize(unsigned n, const double* r, const double* powers, int k, const double* rho13,
                                 const double* rho24);

// out_i = u_i v_i for i < n (nothing for n <= 0).
void vecMul(int n, const double* u, const double* v, double* out);
// Element by element product, of the length of u; of unequal lengths a message is printed and the
// entries beyond the end of v are 0.
std::vector<double> operator*(const std::vector<double>& u, const std::vector<double>& v);
int Sign(int x);
int SSign(int x);
// |a - b| < eps, strictly.
bool EqualFloat(double a, double b, double eps);
