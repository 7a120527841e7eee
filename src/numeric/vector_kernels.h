// Small kernels on plain arrays: sampled grids of N + 1 values, real and split-complex arrays of
// n values, and element-wise operations on standard arrays.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/complex16.h"

// ---- grid kernels: v and w hold N + 1 values (indices 0..N)
void VectorAdd(double* v, const double* w, uint32_t N);
void VectorAddMultiplied(double* v, const double* w, uint32_t N, double x);
void VectorAddReverse(double* v, const double* w, uint32_t N);
void VectorSubtractReverse(double* v, const double* w, uint32_t N);
void VectorMultiply(double* v, uint32_t N, double x);
// Trapezoid rule with a second-difference correction on a grid of step h.
double VectorCalculateIntegral(const double* v, double h, uint32_t N);
double VectorCalculateNorm(const double* v, uint32_t N);

// ---- array kernels on n values
void RealVectorAdd(double* x, const double* y, uint32_t n, double a);
void RealVectorMultiply(double* x, uint32_t n, double a);
void RealVectorCopy(double* dst, const double* src, uint32_t n);
void RealVectorDotVector(const double* x, const double* y, uint32_t n, double* out);
// Compensated (Kahan) sum of x[i] y[i]: recovers low-order parts that a plain sum rounds away.
void RealVectorDotVectorMahan(const double* x, const double* y, uint32_t n, double* out);
void ComplexVectorAdd(double* re, double* im, const double* re2, const double* im2, uint32_t n, double a, double b);
void ComplexVectorMultiply(double* re, double* im, uint32_t n, double a, double b);
void ComplexVectorCopy(double* dstRe, double* dstIm, const double* srcRe, const double* srcIm, uint32_t n);
// outRe + i outIm = sum of conj(x1[i]) x2[i]
void ComplexVectorDotVector(const double* re1, const double* im1, const double* re2, const double* im2, uint32_t n,
                            double* outRe, double* outIm);

// ---- standard arrays
// a[i] += b[i]; arrays of different lengths are refused with a message, a unchanged.
template <class T>
void AddVectors(std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) {
    std::printf("Error adding Vectors: different lengths: %u != %u\n", static_cast<unsigned>(a.size()),
                static_cast<unsigned>(b.size()));
    return;
  }
  for (size_t i = 0; i < a.size(); i++) a[i] += b[i];
}

template <class T>
void VectorMul(std::vector<T>& a, T x) {
  for (auto& v : a) v *= x;
}
