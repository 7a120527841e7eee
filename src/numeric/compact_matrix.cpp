// Compact matrix record: lifecycle, kind and shape changes, in-place arithmetic and queries.
#include "numeric/compact_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Number of doubles for `count` elements of the given kind; 0 with ok = false when it does not fit
// a vector (so that a huge Ni*Nj is refused instead of wrapping).
size_t DoublesFor(size_t count, bool complex, bool* ok) {
  const size_t limit = std::vector<double>().max_size();
  size_t perElement = complex ? 2 : 1;
  if (count > limit / perElement) {
    *ok = false;
    return 0;
  }
  *ok = true;
  return count * perElement;
}

// Allocates a zero-filled block; false on failure (nothing changed).
bool AllocateBlock(std::vector<double>* block, size_t count, bool complex) {
  bool ok = false;
  size_t n = DoublesFor(count, complex, &ok);
  if (!ok) return false;
  try {
    std::vector<double> fresh(n, 0.0);
    block->swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace

void SetCompactMatrixName(CompactMatrixType* M, const char* text) {
  std::snprintf(M->name, sizeof M->name, "%s", text ? text : "");
}

void SetCompactMatrixNamePrefixed(CompactMatrixType* M, const char* prefix, const char* source, size_t maxSource) {
  // The source may be the record's own label: copy it first. A label longer than the record's
  // room is cut there.
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", source ? source : "");
  if (maxSource < sizeof copy) copy[maxSource] = '\0';
  const size_t room = sizeof M->name - 1;
  const size_t p = std::min(std::strlen(prefix), room);
  const size_t c = std::min(std::strlen(copy), room - p);
  std::memmove(M->name, prefix, p);
  std::memcpy(M->name + p, copy, c);
  M->name[p + c] = '\0';
}

int InitCompactMatrix(CompactMatrixType* M) {
  SetCompactMatrixName(M, "Matrix");
  M->a0 = 0.0;
  M->b0 = 1.0;
  M->mu = 0.0;
  if (!AllocateBlock(&M->data, M->ElementCount(), M->QComplex != 0)) {
    M->data.clear();
    M->data.shrink_to_fit();
    std::puts(M->QComplex ? "Malloc failed in InitCompactMatrix for complex allocation"
                          : "Malloc failed in InitCompactMatrix for real allocation");
    std::fflush(stdout);
    return 1;
  }
  M->QUserdata = 0;
  return 0;
}

int InitCompactIdentityMatrix(CompactMatrixType* M) {
  SetCompactMatrixName(M, "I_Matrix");
  if (!AllocateBlock(&M->data, M->ElementCount(), M->QComplex != 0)) {
    M->data.clear();
    M->data.shrink_to_fit();
    std::puts(M->QComplex ? "Calloc failed in InitCompactMatrix for complex allocation"
                          : "Calloc failed in InitCompactMatrix for real allocation");
    std::fflush(stdout);
    return 1;
  }
  size_t n = std::min(M->Ni, M->Nj);
  size_t stride = (static_cast<size_t>(M->Nj) + 1) * (M->QComplex ? 2 : 1);
  for (size_t i = 0; i < n; i++) M->data[i * stride] = 1.0;
  M->QUserdata = 0;
  return 0;
}

void FreeCompactMatrix(CompactMatrixType* M) {
  if (M == nullptr || M->QUserdata) return;
  std::vector<double>().swap(M->data);
}

void FreeCompactMatrixIncludingPointer(CompactMatrixType* M) {
  if (M == nullptr || M->QUserdata) return;
  delete M;
}

int CompactMatrixCopy(const CompactMatrixType& A, CompactMatrixType* B) {
  if (&A == B) {
    // Copying a record onto itself keeps its elements and resets what a copy resets.
    B->a0 = 0.0;
    B->b0 = 1.0;
    B->mu = 0.0;
    B->QUserdata = 0;
    return 0;
  }
  B->Ni = A.Ni;
  B->Nj = A.Nj;
  B->QComplex = A.QComplex;
  if (InitCompactMatrix(B)) {
    std::puts("InitCompactMatrix failed in CompactMatrixCopy");
    return 1;
  }
  std::memcpy(B->name, A.name, sizeof B->name);
  B->name[sizeof B->name - 1] = '\0';
  size_t n = std::min(A.data.size(), B->data.size());
  if (n) std::memcpy(B->data.data(), A.data.data(), n * sizeof(double));
  return 0;
}

CompactMatrixType CompactnullMatrix() {
  CompactMatrixType M;
  M.Ni = 1;
  M.Nj = 0;
  M.QComplex = 0;
  InitCompactMatrix(&M);
  return M;
}

CompactMatrixType CompactzeroMatrix(unsigned Ni, unsigned Nj) {
  CompactMatrixType M;
  M.Ni = Ni;
  M.Nj = Nj;
  M.QComplex = 0;
  InitCompactMatrix(&M);
  return M;
}

CompactMatrixType CompactidentityMatrix(int Ni, int Nj) {
  CompactMatrixType M;
  M.Ni = Ni < 0 ? 0u : static_cast<uint32_t>(Ni);
  M.Nj = Nj < 0 ? 0u : static_cast<uint32_t>(Nj);
  M.QComplex = 0;
  M.a0 = 0.0;
  M.b0 = 1.0;
  M.mu = 0.0;
  InitCompactIdentityMatrix(&M);
  return M;
}

CompactMatrixType CompactidentityMatrix(int N) { return CompactidentityMatrix(N, N); }

std::vector<std::vector<CompactMatrixType>> CompactnullMatrixMatrix(unsigned n, unsigned m) {
  std::vector<std::vector<CompactMatrixType>> grid(n);
  for (auto& row : grid) {
    row.reserve(m);
    for (unsigned j = 0; j < m; j++) row.push_back(CompactnullMatrix());
  }
  return grid;
}

int MakeCompactRealMatrixComplex(CompactMatrixType* M) {
  if (M->QComplex) return 0;
  std::vector<double> fresh;
  if (!AllocateBlock(&fresh, M->ElementCount(), true)) {
    std::puts("calloc failed in MakeCompactRealMatrixComplex");
    return 1;
  }
  const size_t n = M->ElementCount();
  const double* src = M->data.data();
  double* dst = fresh.data();
  for (size_t k = 0; k < n; k++) dst[2 * k] = src[k];
  M->data.swap(fresh);
  M->QComplex = 1;
  return 0;
}

int MakeCompactComplexMatrixReal(CompactMatrixType* M) {
  if (!M->QComplex) return 0;
  std::vector<double> fresh;
  if (!AllocateBlock(&fresh, M->ElementCount(), false)) {
    std::puts("calloc failed in MakeCompactComplexMatrixReal");
    return 1;
  }
  const size_t n = M->ElementCount();
  const double* src = M->data.data();
  double* dst = fresh.data();
  for (size_t k = 0; k < n; k++) dst[k] = src[2 * k];
  M->data.swap(fresh);
  M->QComplex = 0;
  return 0;
}

int ResizeCompactMatrix(CompactMatrixType* M, unsigned Ni, unsigned Nj) {
  bool ok = false;
  size_t n = DoublesFor(static_cast<size_t>(Ni) * Nj, M->QComplex != 0, &ok);
  try {
    if (!ok) throw std::bad_alloc();
    M->data.resize(n);
  } catch (const std::exception&) {
    std::puts(M->QComplex ? "Realloc failed in ResizeCompactMatrix for complex allocation"
                          : "Realloc failed in ResizeCompactMatrix for real allocation");
    std::fflush(stdout);
    return 1;
  }
  M->Ni = Ni;
  M->Nj = Nj;
  return 0;
}

int CompactMatrixRemoveRow(CompactMatrixType* M, unsigned row) {
  if (row >= M->Ni) {
    std::printf(
        "Error in CompactMatrixRemoveRow, tried to remove row %u, but there are only %u rows (counting starts "
        "at zero)\n",
        row, M->Ni);
    return 1;
  }
  const size_t rowDoubles = static_cast<size_t>(M->Nj) * (M->QComplex ? 2 : 1);
  auto first = M->data.begin() + static_cast<std::ptrdiff_t>(row * rowDoubles);
  M->data.erase(first, first + static_cast<std::ptrdiff_t>(rowDoubles));
  M->Ni--;
  return 0;
}

int CompactMatrixTranspose(CompactMatrixType* M) {
  const size_t Ni = M->Ni, Nj = M->Nj;
  if (Ni == Nj) {
    if (M->QComplex) {
      Complex16* d = M->ComplexData();
      for (size_t i = 0; i < Ni; i++)
        for (size_t j = i + 1; j < Nj; j++) std::swap(d[i * Nj + j], d[j * Ni + i]);
    } else {
      double* d = M->RealData();
      for (size_t i = 0; i < Ni; i++)
        for (size_t j = i + 1; j < Nj; j++) std::swap(d[i * Nj + j], d[j * Ni + i]);
    }
    return 0;
  }
  std::vector<double> fresh;
  if (!AllocateBlock(&fresh, M->ElementCount(), M->QComplex != 0)) {
    std::puts("malloc failed in CompactMatrixTranspose");
    return 1;
  }
  if (M->QComplex) {
    const Complex16* s = M->ComplexData();
    Complex16* d = reinterpret_cast<Complex16*>(fresh.data());
    for (size_t i = 0; i < Ni; i++)
      for (size_t j = 0; j < Nj; j++) d[j * Ni + i] = s[i * Nj + j];
  } else {
    const double* s = M->RealData();
    double* d = fresh.data();
    for (size_t i = 0; i < Ni; i++)
      for (size_t j = 0; j < Nj; j++) d[j * Ni + i] = s[i * Nj + j];
  }
  M->data.swap(fresh);
  std::swap(M->Ni, M->Nj);
  return 0;
}

int CompactMatrixConjugateTranspose(CompactMatrixType* M) {
  CompactMatrixConjugate(M);
  return CompactMatrixTranspose(M);
}

namespace {

int AddOrSub(CompactMatrixType* A, const CompactMatrixType* B, double sign, const char* message) {
  if (A->Ni != B->Ni || A->Nj != B->Nj) {
    std::puts(message);
    return 1;
  }
  const size_t n = A->ElementCount();
  if (!A->QComplex && B->QComplex) {
    if (MakeCompactRealMatrixComplex(A)) return 1;
  }
  double* a = A->data.data();
  const double* b = B->data.data();
  if (A->QComplex && B->QComplex) {
    for (size_t k = 0; k < 2 * n; k++) a[k] += sign * b[k];
  } else if (A->QComplex) {
    for (size_t k = 0; k < n; k++) a[2 * k] += sign * b[k];
  } else {
    for (size_t k = 0; k < n; k++) a[k] += sign * b[k];
  }
  return 0;
}

}  // namespace

int CompactMatrixAdd(CompactMatrixType* A, const CompactMatrixType* B) {
  return AddOrSub(A, B, 1.0, "Error in CompactMatrixAdd can not add matrices with different dimensions");
}

int CompactMatrixSub(CompactMatrixType* A, const CompactMatrixType* B) {
  return AddOrSub(A, B, -1.0, "Error in CompactMatrixSub can not subtract matrices with different dimensions");
}

int CompactMatrixScale(CompactMatrixType* M, double x) {
  for (double& v : M->data) v *= x;
  return 0;
}

int CompactMatrixScaleComplex(CompactMatrixType* M, Complex16 z) {
  if (z.im == 0.0) return CompactMatrixScale(M, z.re);
  if (MakeCompactRealMatrixComplex(M)) return 1;
  Complex16* d = M->ComplexData();
  const size_t n = M->ElementCount();
  const double zr = z.re, zi = z.im;
  for (size_t k = 0; k < n; k++) {
    double re = d[k].re, im = d[k].im;
    d[k].re = re * zr - im * zi;
    d[k].im = re * zi + im * zr;
  }
  return 0;
}

int CompactMatrixConjugate(CompactMatrixType* M) {
  if (!M->QComplex) return 0;
  Complex16* d = M->ComplexData();
  const size_t n = M->ElementCount();
  for (size_t k = 0; k < n; k++) d[k].im = -d[k].im;  // sign flip: 0 becomes -0
  return 0;
}

int SetCompactMatrixToZero(CompactMatrixType* M) {
  std::fill(M->data.begin(), M->data.end(), 0.0);
  return 0;
}

int CompactMatrixChop(CompactMatrixType* M, double t) {
  if (!M->QComplex) {
    for (double& v : M->data)
      if (std::fabs(v) < t) v = 0.0;
    return 0;
  }
  bool imaginaryLeft = false;
  Complex16* d = M->ComplexData();
  const size_t n = M->ElementCount();
  for (size_t k = 0; k < n; k++) {
    if (std::fabs(d[k].re) < t) d[k].re = 0.0;
    if (std::fabs(d[k].im) < t)
      d[k].im = 0.0;
    else
      imaginaryLeft = true;
  }
  if (imaginaryLeft) return 0;
  return MakeCompactComplexMatrixReal(M);
}

namespace {

constexpr double DefaultZeroBound = 2.220446049250313e-15;

// Tests the parts of the elements (start + k*step) for k < count against the bound.
bool PartsBelow(const CompactMatrixType& M, size_t start, size_t step, size_t count, double t) {
  if (M.QComplex) {
    const Complex16* d = M.ComplexData();
    for (size_t k = 0; k < count; k++) {
      const Complex16& z = d[start + k * step];
      if (std::fabs(z.re) > t || std::fabs(z.im) > t) return false;
    }
  } else {
    const double* d = M.RealData();
    for (size_t k = 0; k < count; k++)
      if (std::fabs(d[start + k * step]) > t) return false;
  }
  return true;
}

}  // namespace

bool isZeroMatrix(const CompactMatrixType& M, double t) { return PartsBelow(M, 0, 1, M.ElementCount(), t); }

bool isColZero(const CompactMatrixType& M, unsigned column, double t) {
  if (column >= M.Nj) return true;  // no such column: nothing above the bound
  return PartsBelow(M, column, M.Nj, M.Ni, t);
}
bool isColZero(const CompactMatrixType& M, unsigned column) { return isColZero(M, column, DefaultZeroBound); }

bool isRowZero(const CompactMatrixType& M, unsigned row, double t) {
  if (row >= M.Ni) return true;
  return PartsBelow(M, static_cast<size_t>(row) * M.Nj, 1, M.Nj, t);
}
bool isRowZero(const CompactMatrixType& M, unsigned row) { return isRowZero(M, row, DefaultZeroBound); }

bool isNullMatrix(const CompactMatrixType& M) { return M.Ni == 0 || M.Nj == 0; }

namespace {

// The largest finite |part| of M and the Frobenius norm of the finite parts in units of it (so
// that neither overflows). A NaN or infinite element leaves the scale of the other pairs alone
// (its own pair passes or fails on its own).
struct FiniteScale {
  double largest = 0.0;
  double root = 0.0;
};

FiniteScale FiniteFrobeniusScale(const CompactMatrixType& M) {
  const double* d = M.RealData();
  const size_t n = M.ElementCount() * (M.QComplex ? 2 : 1);
  FiniteScale s;
  for (size_t k = 0; k < n; k++)
    if (std::isfinite(d[k])) s.largest = std::max(s.largest, std::fabs(d[k]));
  if (s.largest == 0.0) return s;
  double sum = 0.0;
  for (size_t k = 0; k < n; k++)
    if (std::isfinite(d[k])) {
      const double x = d[k] / s.largest;
      sum += x * x;
    }
  s.root = std::sqrt(sum);
  return s;
}

}  // namespace

// Hermitian within tol of the matrix's own scale: a pair may differ by tol times the larger of its
// own size and the Frobenius norm of M. Rounding in a product or a rotation leaves errors of that
// order in every element, the diagonal's imaginary parts included, so a bound relative to the pair
// alone would call a rounded Hermitian matrix non-Hermitian.
// Near the top of the double range a - b, a + b and the norm overflow, and an infinite bound passed
// every pair ({{1e308, 1.7e308}, {-1.7e308, 1e308}} was Hermitian): there every part is taken
// times 2^-24 first, which is exact and leaves the comparisons as they are.
bool QCompactMatrixHermitian(const CompactMatrixType& M, double tol) {
  if (M.Ni != M.Nj) return false;
  const size_t N = M.Ni;
  const double tiny = CompactMatrixTiny;
  const FiniteScale fs = FiniteFrobeniusScale(M);
  const double f = fs.largest > 0x1p1000 ? 0x1p-24 : 1.0;
  const double scale = (fs.largest * f) * fs.root;
  auto bound = [&](double pair) { return tiny + tol * std::max(pair, scale); };
  if (!M.QComplex) {
    const double* d = M.RealData();
    for (size_t i = 0; i < N; i++)
      for (size_t j = 0; j < i; j++) {
        double a = d[i * N + j] * f, b = d[j * N + i] * f;
        if (std::fabs(a - b) > bound(std::fabs(a + b))) return false;
      }
    return true;
  }
  const Complex16* d = M.ComplexData();
  for (size_t i = 0; i < N; i++)
    for (size_t j = 0; j <= i; j++) {
      const Complex16 a = d[i * N + j], b = d[j * N + i];
      const double are = a.re * f, aim = a.im * f, bre = b.re * f, bim = b.im * f;
      if (std::fabs(are - bre) > bound(std::fabs(are + bre))) return false;
      if (std::fabs(aim + bim) > bound(std::fabs(aim - bim))) return false;
    }
  return true;
}

double RealMatrixTrace(const CompactMatrixType* M) {
  // Defined for square real matrices; other shapes sum the leading diagonal that exists.
  // A complex matrix contributes the real parts of its diagonal.
  double s = 0.0;
  const size_t n = std::min(M->Ni, M->Nj);
  const size_t stride = (static_cast<size_t>(M->Nj) + 1) * (M->QComplex ? 2 : 1);
  const double* d = M->RealData();
  for (size_t i = 0; i < n; i++) s += d[i * stride];
  return s;
}

Complex16 ComplexMatrixTrace(const CompactMatrixType* M) {
  Complex16 s{0.0, 0.0};
  const size_t n = std::min(M->Ni, M->Nj);
  const size_t stride = static_cast<size_t>(M->Nj) + 1;
  if (!M->QComplex) {
    const double* d = M->RealData();
    for (size_t i = 0; i < n; i++) s.re += d[i * stride];
    return s;
  }
  const Complex16* d = M->ComplexData();
  for (size_t i = 0; i < n; i++) s += d[i * stride];
  return s;
}
