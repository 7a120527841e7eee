// Lanczos recursions on an abstract linear map (in practice a CSR matrix built once from an
// operator): scalar Lanczos with full re-orthogonalisation and block Lanczos with SVD
// orthonormalisation and deflation, the vector functions they use and the sort comparators of
// the SVD orthonormalisation of a block.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "numeric/linalg.h"

// Dot product of two vectors of equal length; unequal lengths print a line and give a quiet NaN.
double SkalarProdukt(const std::vector<double>& x, const std::vector<double>& y);

// y += alpha x; unequal lengths print a line and leave y unchanged.
template <class T>
void VectorAdd(const std::vector<T>& x, std::vector<T>& y, T alpha) {
  if (x.size() != y.size()) {
    std::printf("Error: VectorAdd of vectors of unequal lengths %lu and %lu\n", static_cast<unsigned long>(x.size()),
                static_cast<unsigned long>(y.size()));
    return;
  }
  for (size_t i = 0; i < x.size(); ++i) y[i] = alpha * x[i] + y[i];
}

// One sort record of the SVD orthonormalisation: the weight of a column in the dropped
// directions and the column's number.
struct SortPair {
  double key;
  uint32_t index;
};
// qsort comparators that never report equality: descending key, descending index.
int CompSortPair(const void* p, const void* q);
int CompSortPairIdx(const void* p, const void* q);

// Scalar Lanczos from s for n steps, every new vector orthogonalised against all earlier ones
// (modified Gram-Schmidt). a: the diagonal; b: b[0] the norm of s, then the couplings; T: the
// Lanczos vectors, the last (T[n] on a full run) the unnormalised residual. A run stops early when
// a coupling falls to the rounding level of b[1] (T then keeps the normalised vectors only).
// Non-empty outputs are refused with a line. n = 0 and a start vector of norm 0 (or not finite) do
// no step: a line is printed and the outputs stay empty.
template <class T, class Vec, class Dot, class Add, class Scale>
void Lanczos(const LinAlg::LinearMap<T, Vec, Vec>& map, Dot dot, Add add, Scale scale, const Vec& s, unsigned n,
             std::vector<T>& a, std::vector<T>& b, std::vector<Vec>& vectors) {
  if (!a.empty() || !b.empty() || !vectors.empty()) {
    std::printf("Error in Lanczos: a, b or T non-empty\n");
    return;
  }
  if (n == 0) {
    std::printf("Error in Lanczos: at least one step is needed, none done\n");
    return;
  }
  const T b0 = std::sqrt(dot(s, s));
  if (!(b0 > 0) || !std::isfinite(b0)) {
    std::printf("Error in Lanczos: the start vector has norm %g, no step done\n", double(b0));
    return;
  }
  // The lists grow step by step: a step count far beyond the dimension reserves nothing.
  vectors.reserve(2);
  vectors.push_back(s);
  vectors.emplace_back();
  b.push_back(b0);
  scale(vectors[0], T(1) / b0);
  map.Evaluate(vectors[0], vectors[1]);
  a.push_back(dot(vectors[0], vectors[1]));
  add(vectors[0], vectors[1], -a[0]);
  if (n < 2) return;
  for (unsigned i = 1; i < n; ++i) {
    const T bi = std::sqrt(dot(vectors[i], vectors[i]));
    b.push_back(bi);
    // Relative to the first coupling (not the start norm), plus 100 times the smallest normal.
    if (!(bi > std::numeric_limits<T>::epsilon() * b[1] + 100 * std::numeric_limits<T>::min())) {
      vectors.resize(i);
      return;
    }
    scale(vectors[i], T(1) / bi);
    vectors.emplace_back();
    map.Evaluate(vectors[i], vectors[i + 1]);
    for (unsigned j = 0; j < i; ++j) add(vectors[j], vectors[i + 1], -dot(vectors[j], vectors[i + 1]));
    a.push_back(dot(vectors[i], vectors[i + 1]));
    add(vectors[i], vectors[i + 1], -a[i]);
  }
}

// Block Lanczos from the columns of V0 (column-major) for n steps; n returns the number done.
// A[i]: diagonal blocks; B[0] = Q_0^T V0, B[i] (i >= 1) the coupling of block i-1 to block i;
// Q[i]: the orthonormal Krylov blocks. Every block is orthonormalised by LoewdinSVDOrthonormalize
// with threshold tol, which may drop columns; a block of rank 0 ends the run ("Complete deflation
// after %u iterations"). Old contents of A, B and Q are discarded. n = 0 and a start block of rank
// 0 do no step: a line is printed, n becomes 0 and A, B and Q are left empty.
void BlockLanczos(const LinAlg::LinearMap<double, std::vector<double>, std::vector<double>>& map,
                  const LinAlg::Matrix<double>& V0, unsigned& n, double tol, std::vector<LinAlg::Matrix<double>>& A,
                  std::vector<LinAlg::Matrix<double>>& B, std::vector<LinAlg::Matrix<double>>& Q);

// Sets the shape of M and sizes its storage to rows * cols values; false after "Failed to reserve
// memory for %u by %u Matrix" when the storage cannot be had.
bool ResizeLinAlgMatrix(LinAlg::Matrix<double>& M, unsigned rows, unsigned cols);
