// A plain Lanczos chain whose vectors are not kept: the first pass makes the chain's coefficients,
// a second pass makes the vectors again from them, one level at a time, for a caller that wants
// a combination of all of them (the resolvent of H applied to the start function). Both passes
// run on the basis that H keeps closed, with the sparse matrix of H on it, and do the same
// arithmetic in the same order, so the second pass gives the first pass's vectors exactly (at any
// thread count the products and updates are element-wise; the sums of the first pass are not
// repeated). The memory is the basis, its matrix and three functions on it, whatever the chain's
// length.
//
// Without re-orthogonalisation the vectors lose their orthogonality once eigenvalues converge,
// but the recurrence H Q = Q T + b q e^T holds to rounding, so Q (z - T)^-1 e_0 |phi| is the
// resolvent applied to phi with the residual of the chain's last level alone.
#pragma once

#include <cstdint>
#include <memory>

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"

namespace korvan::lanczos {

class ChainBasisWatch;

class TwoPassChain {
 public:
  TwoPassChain();
  ~TwoPassChain();
  TwoPassChain(const TwoPassChain&) = delete;
  TwoPassChain& operator=(const TwoPassChain&) = delete;

  // Grows the basis from phi under H (every application within R when R has a group) until it
  // stops growing, at most `growth` applications,
  // and builds the sparse matrix of H on it within `budget` bytes (negative: the default budget)
  // with room for `arrays` functions on it. 0 ready; 1 when the basis does not stop growing, does
  // not fit, phi has no weight or memory runs out (nothing is printed; the caller goes another
  // way).
  // Every new vector of the chain is truncated at `truncate` (its coefficients of modulus at most
  // that set to zero), in both passes alike: rounding noise on determinants that symmetry keeps
  // empty stays zero.
  int Prepare(const OperatorType& H, const WaveFunctionType& phi, const DeterminantRestrictionType& R, double budget,
              unsigned arrays, unsigned growth, double truncate);

  // Determinants of the basis (0 before Prepare).
  uint32_t Size() const;
  bool Complex() const;
  // The basis; functions the visitor of Regenerate receives lie on it (elements 1 .. Size()).
  const WaveFunctionType& Basis() const;
  // Bytes of the basis and the matrix.
  double Bytes() const;
  // Products with the matrix so far, and the seconds they took.
  unsigned Products() const { return products_; }
  double ProductSeconds() const { return productSeconds_; }

  // First pass: M->N levels (the caller sized M), a[0] = 0, b[0] = |phi|, a[1..N], b[1..N-1].
  // A level whose b vanishes within rounding ends the Krylov space: it and every later b are 0.
  // 0; 1 when memory runs out; 2 when a vector has weight on an element from which H leads out of
  // the basis (the chain cannot go on here).
  int Chain(TriDiagonalMatrixType* M);

  // Second pass over the levels 0 .. n-1 of the chain made by Chain (n at most its kept length):
  // visit(m, q_m) for each in order, q_m a function on Basis() that stays valid for the call
  // only. 0, or 1 when memory runs out or visit returns non-zero.
  template <class Visit>
  int Regenerate(const TriDiagonalMatrixType& M, uint32_t n, Visit&& visit);

 private:
  // q_0 = phi / b0 on the basis (b0 <= 0: |phi|, returned in *b0).
  int Start(WaveFunctionType* q, double* b0);
  int Product(const WaveFunctionType& q, WaveFunctionType* r);
  // r = (r - a q) - b previous, element by element.
  void Update(const WaveFunctionType& r, const WaveFunctionType& q, const WaveFunctionType& previous, double a,
              double b) const;
  double Overlap(const WaveFunctionType& x, const WaveFunctionType& y) const;
  double Norm(const WaveFunctionType& x) const;
  void Scale(const WaveFunctionType& x, double s) const;
  bool Zero(WaveFunctionType* x) const;
  void Truncate(const WaveFunctionType& x) const;

  std::unique_ptr<ChainBasisWatch> watch_;
  WaveFunctionType phi_;  // the start function on the basis, unnormalised
  double truncate_ = 0.0;
  unsigned products_ = 0;
  double productSeconds_ = 0.0;
};

template <class Visit>
int TwoPassChain::Regenerate(const TriDiagonalMatrixType& M, uint32_t n, Visit&& visit) {
  if (n == 0) return 0;
  WaveFunctionType v[3];
  double b0 = M.b[0];
  int status = b0 > 0.0 ? Start(&v[0], &b0) : 1;
  if (status == 0 && !(Zero(&v[1]) && Zero(&v[2]))) status = 1;
  for (uint32_t i = 0; status == 0 && i < n; ++i) {
    WaveFunctionType& q = v[i % 3];
    if (visit(i, static_cast<const WaveFunctionType&>(q)) != 0) {
      status = 1;
      break;
    }
    if (i + 1 >= n) break;
    // The first pass's step with its own coefficients: the same vector as it made.
    WaveFunctionType& r = v[(i + 1) % 3];
    if (!(M.b[i + 1] > 0.0) || Product(q, &r) != 0) {
      status = 1;
      break;
    }
    Update(r, q, v[(i + 2) % 3], M.a[i + 1], i > 0 ? M.b[i] : 0.0);
    Scale(r, 1.0 / M.b[i + 1]);
    Truncate(r);
  }
  for (WaveFunctionType& w : v) WaveFunctionFree(&w);
  return status;
}

}  // namespace korvan::lanczos
