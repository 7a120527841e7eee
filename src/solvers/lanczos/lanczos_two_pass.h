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
// resolvent applied to phi with the residual of the chain's last level alone. Such a chain needs
// about twice the levels of a re-orthogonalised one for the same resolvent.
//
// With compact copies (Keep) the first pass keeps every function as plain arrays on the basis
// (single precision unless asked otherwise, real when H and phi are), re-orthogonalises each new
// function against all of them in one blocked sweep (a second one when the first removed much),
// and the second pass reads the copies instead of repeating the chain: the levels and vectors of
// the chain that keeps every vector, at the memory of the copies.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"

namespace korvan::lanczos {

class ChainBasisWatch;

// With true (the default), Prepare leaves out the lightest classes of H's kept numbers whose weights
// in the start function are together at most DBL_EPSILON of its squared norm
// (DropNegligibleClasses); with false it keeps every class the start touches. Returns the setting
// in force before. For tests and benchmarks.
bool SetTwoPassNegligibleClasses(bool on);

class TwoPassChain {
 public:
  TwoPassChain();
  ~TwoPassChain();
  TwoPassChain(const TwoPassChain&) = delete;
  TwoPassChain& operator=(const TwoPassChain&) = delete;

  // Grows the basis from phi under H (every application within R when R has a group) until it
  // stops growing, at most `growth` applications (phi without its classes of rounding-sized weight
  // when SetTwoPassNegligibleClasses asks for it),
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
  // True when the products on the basis go without a stored matrix.
  bool MatrixFree() const;
  // Products with the matrix so far, and the seconds they took.
  unsigned Products() const { return products_; }
  double ProductSeconds() const { return productSeconds_; }

  // Bytes of compact copies of `levels` functions on a basis of `size` determinants.
  static double KeptBytes(uint32_t levels, uint32_t size, bool complex, bool single);
  // After Prepare: keep compact copies of up to `levels` functions, in single precision when
  // `single`, with only real parts when neither H nor phi has an imaginary part (their values
  // are checked; Chain checks every function it keeps as well). 0; 1 when the copies and the
  // basis with its matrix would pass `budget` bytes or memory runs out (then none are kept).
  // With `everyLevel` every new function is swept against the copies; otherwise only when the
  // loss of orthogonality the chain's coefficients carry from level to level would pass the
  // square root of the rounding (and then the next function as well), which keeps the chain's
  // coefficients those of an orthogonal basis to rounding.
  int Keep(uint32_t levels, bool single, double budget, bool everyLevel = false);
  bool Keeps() const { return keptLevels_ > 0; }
  bool KeepsComplex() const { return keptPlanes_ == 2; }
  bool KeepsSingle() const { return single_ != nullptr; }
  // Levels kept by the last Chain.
  uint32_t KeptCount() const { return keptCount_; }
  // read(store, stride, plane, planes) with the copies as they are kept (float or double): level k
  // at store + k stride, element e's real part at e, its imaginary part at plane + e when planes
  // is 2. Nothing when there are no copies.
  template <class Read>
  void ReadCopies(Read&& read) const {
    const size_t plane = size_t(Size()) + 1;
    if (single_) read(static_cast<const float*>(single_), keptStride_, plane, keptPlanes_);
    else if (double_) read(static_cast<const double*>(double_), keptStride_, plane, keptPlanes_);
  }
  // Bytes of the copies.
  double CopiesBytes() const;
  // After Chain with copies: the levels whose re-orthogonalisation took a second sweep, and the
  // largest modulus of an overlap of the chain's last function with the kept ones (the loss of
  // orthogonality left).
  unsigned SecondSweeps() const { return secondSweeps_; }
  unsigned SweptLevels() const { return sweptLevels_; }
  // Seconds of the last Chain, and of its sweeps over the copies.
  double ChainSeconds() const { return chainSeconds_; }
  double SweepSeconds() const { return sweepSeconds_; }
  double LastOverlap() const { return lastOverlap_; }

  // First pass: M->N levels (the caller sized M), a[0] = 0, b[0] = |phi|, a[1..N], b[1..N-1].
  // A level whose b vanishes within rounding ends the Krylov space: it and every later b are 0.
  // 0; 1 when memory runs out; 2 when a vector has weight on an element from which H leads out of
  // the basis (the chain cannot go on here).
  int Chain(TriDiagonalMatrixType* M);

  // Second pass over the levels 0 .. n-1 of the chain made by Chain (n at most its kept length):
  // visit(m, q_m) for each in order, q_m a function on Basis() that stays valid for the call
  // only (read from the copies when there are any). 0, or 1 when memory runs out or visit
  // returns non-zero.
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
  // The chain with copies: every new function orthogonalised against the kept ones.
  int ChainKept(TriDiagonalMatrixType* M);
  // The estimates of <q_k|q_(i+1)> from the coefficients (b that of level i + 1); their largest.
  double EstimateOrthogonality(const TriDiagonalMatrixType& M, uint32_t i, double b, double scale);
  // After a sweep of level i + 1 against the copies.
  void ResetOrthogonality(uint32_t i);
  // Copy `level` from x (false when x has an imaginary part the copies cannot hold) or into x.
  bool Store(uint32_t level, const WaveFunctionType& x);
  // Scale(x, s), Truncate(x) and Store(level, x) in one pass over x, with the same values.
  bool ScaleTruncateStore(uint32_t level, const WaveFunctionType& x, double s);
  void Load(uint32_t level, const WaveFunctionType& x) const;
  // Overlaps <c_k|x> with the copies k < m and then with the functions `recent` (re, im), the
  // squared norm of x when `norm2` is not null, and with `crossRe` the overlaps <c_k|recent_j> at
  // j m + k (crossIm beside them); x -= sum_k (cre_k + i cim_k) f_k over the copies and the recent
  // functions, returning the norm of the new x.
  void KeptOverlaps(const WaveFunctionType& x, uint32_t m, const WaveFunctionType* const* recent, unsigned count,
                    double* re, double* im, double* norm2, double* crossRe, double* crossIm) const;
  double KeptSubtract(const WaveFunctionType& x, uint32_t m, const WaveFunctionType* const* recent, unsigned count,
                      const double* cre, const double* cim) const;

  std::unique_ptr<ChainBasisWatch> watch_;
  WaveFunctionType phi_;  // the start function on the basis, unnormalised
  double truncate_ = 0.0;
  unsigned products_ = 0;
  double productSeconds_ = 0.0;
  // The copies: level k at k * keptStride_, its real parts on elements 0 .. N, then (complex) its
  // imaginary parts; in single_ or double_, both in copies_. The copies are the largest arrays of
  // their chain (a gigabyte and more): on huge pages their first stores take a fault every 2 MB
  // instead of every 4 KB, their sweeps miss the address translation less often, and the memory
  // goes back at the end in a few large pages.
  WaveFunctionSlab copies_;
  float* single_ = nullptr;
  double* double_ = nullptr;
  uint32_t keptLevels_ = 0;  // levels the copies have room for
  uint32_t keptCount_ = 0;   // levels kept by the last Chain
  unsigned keptPlanes_ = 1;
  size_t keptStride_ = 0;
  unsigned secondSweeps_ = 0;
  double lastOverlap_ = 0.0;
  double chainSeconds_ = 0.0;
  unsigned sweptLevels_ = 0;
  bool everyLevel_ = false;
  // The estimates of the overlaps of levels i - 1, i and i + 1 with the earlier ones.
  std::vector<double> omegaPrevious_, omegaCurrent_, omegaNext_;
  double omegaLocal_ = 0.0, omegaSwept_ = 0.0;
  mutable double sweepSeconds_ = 0.0;
};

template <class Visit>
int TwoPassChain::Regenerate(const TriDiagonalMatrixType& M, uint32_t n, Visit&& visit) {
  if (n == 0) return 0;
  if (Keeps()) {
    if (n > keptCount_) return 1;
    WaveFunctionType q;
    int kept = Zero(&q) ? 0 : 1;
    for (uint32_t i = 0; kept == 0 && i < n; ++i) {
      Load(i, q);
      if (visit(i, static_cast<const WaveFunctionType&>(q)) != 0) kept = 1;
    }
    WaveFunctionFree(&q);
    return kept;
  }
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
