// Valence/conduction pair products through the chain products, with the conduction chain run in
// place over a window of the vector that is made to hold the shared block.
#include "programs/blok/blok_pair_products.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "programs/blok/blok_products.h"

namespace {

// Applies the pair's matrix by running the two chain products one after the other on a single
// vector and then repairing the shared rows, which both chains write. A layout taken from the
// records gives the offsets. A window object puts a copy of the shared block right before the
// conduction blocks and restores the covered entries before the valence chain reads them. The
// conduction chain has to go first, because the valence product then overwrites what it left in
// the window of y. The quadratic forms run the same products on copies of their input.
struct BlokPairLayout {
  size_t n = 0;   // shared block
  size_t L = 0;   // entries of valence blocks 1 .. Nv-1
  size_t Lc = 0;  // entries of conduction blocks 1 .. Nc-1
};

// Silent check and measurement; p is written only once the shapes agree. A shared block of 2,
// valence blocks of 3 and 1 and a conduction block of 2 give n = 2, L = 4, Lc = 2, so valence
// entries sit at 2..5 and conduction entries at 6..7.
bool BlokPairLayoutOf(const BlokDoubleTriDiagonalMatrixType& M, BlokPairLayout* p) {
  if (!BlokRecordHoldsBlocks(M.val) || !BlokRecordHoldsBlocks(M.con)) return false;
  const MatrixType &v0 = M.val.a[0], &c0 = M.con.a[0];
  if (v0.Ni < 0 || v0.Ni != v0.Nj || c0.Ni != v0.Ni || c0.Nj != v0.Nj) return false;
  p->n = static_cast<size_t>(v0.Ni);
  p->L = p->Lc = 0;
  // A negative size counts as 0, since the cast would turn it into a huge length; the chain
  // product refuses such a block later.
  for (uint32_t k = 1; k < M.val.N; ++k) p->L += static_cast<size_t>(std::max(M.val.a[k].Ni, 0));
  for (uint32_t k = 1; k < M.con.N; ++k) p->Lc += static_cast<size_t>(std::max(M.con.a[k].Ni, 0));
  return true;
}

bool BlokPairLayoutOrSay(const BlokDoubleTriDiagonalMatrixType& M, const char* who, BlokPairLayout* p) {
  if (BlokPairLayoutOf(M, p)) return true;
  std::printf("Error in %s: the valence and conduction chains of %.255s do not share a first block\n", who,
              M.name);
  return false;
}

// Puts the shared block into the window x[L .. L+n) (saving what was there) and back.
class BlokPairWindow {
 public:
  BlokPairWindow(double* x, const BlokPairLayout& p) : x_(x), p_(p) {
    // Without valence entries the shared block already sits right before the conduction blocks, so
    // nothing has to move.
    if (p_.L == 0) return;
    // The window may overlap the shared block itself (valence blocks smaller than it).
    const std::vector<double> shared(x_, x_ + p_.n);
    // Both copies are finished before x is written, so running out of memory here leaves x as it
    // was.
    saved_.assign(x_ + p_.L, x_ + p_.L + p_.n);
    std::copy(shared.begin(), shared.end(), x_ + p_.L);
  }
  // Restoring in the destructor puts x back on every way out of the scope, an exception included.
  ~BlokPairWindow() { Restore(); }
  void Restore() {
    if (p_.L == 0 || restored_) return;
    std::copy(saved_.begin(), saved_.end(), x_ + p_.L);
    restored_ = true;
  }
  // A copy would write the saved entries back a second time, possibly over newer ones.
  BlokPairWindow(const BlokPairWindow&) = delete;
  BlokPairWindow& operator=(const BlokPairWindow&) = delete;

 private:
  double* x_;
  BlokPairLayout p_;
  std::vector<double> saved_;
  bool restored_ = false;
};

int BlokPairRealProduct(const BlokDoubleTriDiagonalMatrixType& M, const BlokPairLayout& p, double* x, double* y) {
  int conStatus;
  {
    // The conduction chain on [shared, conduction blocks]: its first block reads the shared block.
    BlokPairWindow window(x, p);
    conStatus = RealBlokTriDiagonalMatrixVector(M.con, x + p.L, y + p.L);
  }
  // Must wait until the window is closed, because it reads the valence entries the window covered.
  // It replaces the conduction chain's shared rows in y, while the conduction results from y[n+L]
  // on stay.
  const int valStatus = RealBlokTriDiagonalMatrixVector(M.val, x, y);
  if (conStatus != 0 || valStatus != 0) return 1;
  // The valence product left val.a[0] x_0 + val.b[0] x_v1 on the shared block.
  std::vector<double> t(p.n), u(p.n);
  // No status is looked at here: the same blocks have just passed the chain products, which fail
  // on a complex block.
  RealMatrixVector(M.con.a[0], x, t.data());
  RealMatrixVector(M.val.a[0], x, u.data());
  // Turns val.a[0] x_0 into the mean of both blocks. With 1x1 blocks val 4 and con 2 and x_0 = 1,
  // y holds 4, t - u is -2, and adding -1 gives 3.
  for (size_t i = 0; i < p.n; ++i) y[i] += 0.5 * (t[i] - u[i]);
  if (M.con.N > 1) {
    // The conduction chain computed this coupling too, but it was lost with its shared rows, so it
    // is added again.
    RealMatrixVector(M.con.b[0], x + p.n + p.L, t.data());
    for (size_t i = 0; i < p.n; ++i) y[i] += t[i];
  }
  return 0;
}

int BlokPairComplexProduct(const BlokDoubleTriDiagonalMatrixType& M, const BlokPairLayout& p, double* xr, double* xi,
                           double* yr, double* yi) {
  int conStatus;
  {
    // If the second window runs out of memory, the destructor of the first still restores xr.
    BlokPairWindow wr(xr, p), wi(xi, p);
    conStatus = ComplexBlokTriDiagonalMatrixVector(M.con, xr + p.L, xi + p.L, yr + p.L, yi + p.L);
  }
  const int valStatus = ComplexBlokTriDiagonalMatrixVector(M.val, xr, xi, yr, yi);
  if (conStatus != 0 || valStatus != 0) return 1;
  std::vector<double> tr(p.n), ti(p.n), ur(p.n), ui(p.n);
  ComplexMatrixVector(M.con.a[0], xr, xi, tr.data(), ti.data());
  ComplexMatrixVector(M.val.a[0], xr, xi, ur.data(), ui.data());
  for (size_t i = 0; i < p.n; ++i) {
    yr[i] += 0.5 * (tr[i] - ur[i]);
    yi[i] += 0.5 * (ti[i] - ui[i]);
  }
  if (M.con.N > 1) {
    ComplexMatrixVector(M.con.b[0], xr + p.n + p.L, xi + p.n + p.L, tr.data(), ti.data());
    for (size_t i = 0; i < p.n; ++i) {
      yr[i] += tr[i];
      yi[i] += ti[i];
    }
  }
  return 0;
}

}  // namespace

size_t BlokDoubleTriDiagonalMatrixLength(const BlokDoubleTriDiagonalMatrixType& M) {
  BlokPairLayout p;
  return BlokPairLayoutOf(M, &p) ? p.n + p.L + p.Lc : 0;
}

int RealBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, double* x, double* y) {
  BlokPairLayout p;
  if (!BlokPairLayoutOrSay(M, "RealBlokDoubleTriDiagonalMatrixVector", &p)) return 1;
  try {
    return BlokPairRealProduct(M, p, x, y);
  } catch (const std::bad_alloc&) {
    std::puts("Error in RealBlokDoubleTriDiagonalMatrixVector: no memory for the scratch vectors");
    return 1;
  }
}

int ComplexBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, double* xRe, double* xIm,
                                             double* yRe, double* yIm) {
  BlokPairLayout p;
  if (!BlokPairLayoutOrSay(M, "ComplexBlokDoubleTriDiagonalMatrixVector", &p)) return 1;
  try {
    return BlokPairComplexProduct(M, p, xRe, xIm, yRe, yIm);
  } catch (const std::bad_alloc&) {
    std::puts("Error in ComplexBlokDoubleTriDiagonalMatrixVector: no memory for the scratch vectors");
    return 1;
  }
}

int RealVectorBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, const double* x,
                                                double* result) {
  BlokPairLayout p;
  if (!BlokPairLayoutOrSay(M, "RealVectorBlokDoubleTriDiagonalMatrixVector", &p)) return 1;
  const size_t length = p.n + p.L + p.Lc;
  try {
    // The product writes into its input while it runs, so the caller's const x is copied first.
    std::vector<double> in(x, x + length), y(length);
    if (BlokPairRealProduct(M, p, in.data(), y.data()) != 0) return 1;
    double sum = 0.0;
    for (size_t i = 0; i < length; ++i) sum += x[i] * y[i];
    *result = sum;
  } catch (const std::bad_alloc&) {
    std::puts("Error in RealVectorBlokDoubleTriDiagonalMatrixVector: no memory for the scratch vectors");
    return 1;
  }
  return 0;
}

int ComplexVectorBlokDoubleTriDiagonalMatrixVector(const BlokDoubleTriDiagonalMatrixType& M, const double* xRe,
                                                   const double* xIm, double* resultRe, double* resultIm) {
  BlokPairLayout p;
  if (!BlokPairLayoutOrSay(M, "ComplexVectorBlokDoubleTriDiagonalMatrixVector", &p)) return 1;
  const size_t length = p.n + p.L + p.Lc;
  try {
    std::vector<double> inr(xRe, xRe + length), ini(xIm, xIm + length), yr(length), yi(length);
    if (BlokPairComplexProduct(M, p, inr.data(), ini.data(), yr.data(), yi.data()) != 0) return 1;
    double sr = 0.0, si = 0.0;
    for (size_t i = 0; i < length; ++i) {
      // Real and imaginary part of conj(x) y: x = 1+2i and y = 3+4i give 3 + 8 = 11 and 4 - 6 =
      // -2.
      sr += xRe[i] * yr[i] + xIm[i] * yi[i];
      si += xRe[i] * yi[i] - xIm[i] * yr[i];
    }
    *resultRe = sr;
    *resultIm = si;
  } catch (const std::bad_alloc&) {
    std::puts("Error in ComplexVectorBlokDoubleTriDiagonalMatrixVector: no memory for the scratch vectors");
    return 1;
  }
  return 0;
}
