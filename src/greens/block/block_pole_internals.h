// Element-kind helpers shared by the implementation files of the block pole-list algebra.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "greens/block/block_green_records.h"
#include "greens/chains/green_messages.h"
#include "host/complex16.h"
#include "numeric/compact_matrix.h"

namespace blockpoles {

inline double Re(double x) { return x; }
inline double Re(const Complex16& z) { return z.re; }

using greens::Say;

// Base of the element storage in the kind T.
template <class T>
T* Elements(BlockListOfPoles& L);
template <>
inline double* Elements<double>(BlockListOfPoles& L) {
  return L.Poles.data();
}
template <>
inline Complex16* Elements<Complex16>(BlockListOfPoles& L) {
  return reinterpret_cast<Complex16*>(L.Poles.data());
}
template <class T>
const T* Elements(const BlockListOfPoles& L) {
  return Elements<T>(const_cast<BlockListOfPoles&>(L));
}

template <class T>
T* Record(BlockListOfPoles& L, size_t i) {
  return Elements<T>(L) + i * L.RecordLength();
}
template <class T>
const T* Record(const BlockListOfPoles& L, size_t i) {
  return Elements<T>(L) + i * L.RecordLength();
}

// Trace (real part) of a B x B block.
template <class T>
double Trace(const T* w, uint32_t B) {
  double t = 0.0;
  for (uint32_t k = 0; k < B; ++k) t += Re(w[size_t(k) * B + k]);
  return t;
}

// dst += f * src over n elements; a real source adds to the real parts of a complex destination.
inline void AddScaled(double* dst, const double* src, double f, size_t n) {
  for (size_t k = 0; k < n; ++k) dst[k] += f * src[k];
}
inline void AddScaled(Complex16* dst, const Complex16* src, double f, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    dst[k].re += f * src[k].re;
    dst[k].im += f * src[k].im;
  }
}
inline void AddScaled(Complex16* dst, const double* src, double f, size_t n) {
  for (size_t k = 0; k < n; ++k) dst[k].re += f * src[k];
}

inline void Assign(double& d, double s) { d = s; }
inline void Assign(Complex16& d, double s) { d = {s, 0.0}; }
inline void Assign(Complex16& d, const Complex16& s) { d = s; }

inline void Scale(double* p, double f, size_t n) {
  for (size_t k = 0; k < n; ++k) p[k] *= f;
}
inline void Scale(Complex16* p, double f, size_t n) {
  for (size_t k = 0; k < n; ++k) p[k] *= f;
}

inline void SetEnergy(double* record, double e) { *record = e; }
inline void SetEnergy(Complex16* record, double e) { record->re = e; }

// Removes pole j: the later records and the constant block move down one record; the storage
// keeps its size.
inline void DeletePole(BlockListOfPoles& L, size_t j) {
  const size_t width = L.QComplex ? 2 : 1;
  const size_t R = L.RecordLength() * width;
  const size_t from = (j + 1) * R;
  const size_t end = size_t(L.N) * R + L.BlockElements() * width;
  std::memmove(L.Poles.data() + j * R, L.Poles.data() + from, (end - from) * sizeof(double));
  L.N -= 1;
}

// Resizes a vector of doubles; false (vector unchanged) when the allocator refuses.
inline bool Resize(std::vector<double>& v, size_t n) {
  try {
    v.resize(n, 0.0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// The weight block of pole i as a B x B matrix of the list's kind (a small copy).
inline CompactMatrixType WeightMatrix(const BlockListOfPoles& L, size_t i) {
  CompactMatrixType W;
  W.Ni = W.Nj = L.BlockSize;
  W.QComplex = L.QComplex ? 1 : 0;
  const size_t width = L.QComplex ? 2 : 1;
  const size_t bb = L.BlockElements();
  const double* src = L.Poles.data() + (i * L.RecordLength() + 1) * width;
  W.data.assign(src, src + bb * width);
  return W;
}

// weight(i) := weight(i) * keep + f * W, for a W of the list's block size (a real W adds to the
// real parts of a complex list; a complex W into a real list adds its real parts).
inline void AddWeightMatrix(BlockListOfPoles& L, size_t i, const CompactMatrixType& W, double f, double keep = 1.0) {
  const size_t bb = L.BlockElements();
  if (L.QComplex) {
    Complex16* dst = Record<Complex16>(L, i) + 1;
    if (keep == 0.0)
      std::fill(dst, dst + bb, Complex16{0.0, 0.0});
    else if (keep != 1.0)
      Scale(dst, keep, bb);
    if (W.QComplex)
      AddScaled(dst, W.ComplexData(), f, bb);
    else
      AddScaled(dst, W.RealData(), f, bb);
  } else {
    double* dst = Record<double>(L, i) + 1;
    if (keep == 0.0)
      std::fill(dst, dst + bb, 0.0);
    else if (keep != 1.0)
      Scale(dst, keep, bb);
    if (W.QComplex) {
      const Complex16* src = W.ComplexData();
      for (size_t k = 0; k < bb; ++k) dst[k] += f * src[k].re;
    } else {
      AddScaled(dst, W.RealData(), f, bb);
    }
  }
}

// weight(i) := W.
inline void SetWeightMatrix(BlockListOfPoles& L, size_t i, const CompactMatrixType& W) {
  AddWeightMatrix(L, i, W, 1.0, 0.0);
}

}  // namespace blockpoles
