// Small stateless helpers shared by the numerical layers.
#include "host/small_helpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// Independent functions on numbers and caller-owned arrays, which keep no state between calls. The
// central group numbers the vectors of m non-negative integers with sum k: PerturbationOptions
// counts them, PerturbationOrderIndexToList and PerturbationOrderListToIndex walk those counts in
// opposite directions, and the Add and Remove functions decode an index, change one entry and
// encode it again for the new sum. Around it stand rounding and vector arithmetic, range tests,
// comparators for qsort and printers for debugging.
void Swap(double* a, double* b) {
  double t = *a;
  *a = *b;
  *b = t;
}

double Chop(double x, double eps) { return std::fabs(x) < eps ? 0.0 : x; }

double Inv(double x) { return 1.0 / x; }

double round(double x, double step) { return std::round(x / step) * step; }

bool QInteger(double x, double eps) { return !(std::fabs(x - std::round(x)) > eps); }

int pow2roundup(int x) {
  if (x <= 0) return 0;
  // Subtracting one first lets an exact power map to itself. The shifts then copy the highest set
  // bit into every lower place, and adding one carries to the next power: 5 gives 4, then 7, then
  // 8, while 8 gives 7 and again 8.
  unsigned int v = static_cast<unsigned int>(x) - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return static_cast<int>(v + 1);
}

void Cross(const double* a, const double* b, double* out) {
  // All three components are computed before the first store, so out may be the same array as a or
  // b.
  double x = a[1] * b[2] - a[2] * b[1];
  double y = a[2] * b[0] - a[0] * b[2];
  double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

double ParallelalPipedVolume(const double* u, const double* v, const double* w) {
  double c[3];
  Cross(u, v, c);
  return c[0] * w[0] + c[1] * w[1] + c[2] * w[2];
}

namespace {
template <typename T>
bool ArrayInRange(T lo, T hi, const T* v, unsigned int n) {
  for (unsigned int i = 0; i < n; ++i)
    if (v[i] < lo || v[i] > hi) return false;
  return true;
}
}  // namespace

bool Test_uint32_t_array_in_range(unsigned int lo, unsigned int hi, unsigned int* v, unsigned int n) {
  return ArrayInRange(lo, hi, v, n);
}
bool Test_uint16_t_array_in_range(unsigned short lo, unsigned short hi, unsigned short* v,
                                  unsigned int n) {
  return ArrayInRange(lo, hi, v, n);
}
bool Test_uint8_t_array_in_range(unsigned char lo, unsigned char hi, unsigned char* v,
                                 unsigned int n) {
  return ArrayInRange(lo, hi, v, n);
}

int qsortcomparedoubles(const void* a, const void* b) {
  double x = *static_cast<const double*>(a);
  double y = *static_cast<const double*>(b);
  bool xNaN = std::isnan(x), yNaN = std::isnan(y);
  // Every ordered comparison with NaN is false, so without this line NaN would equal all numbers
  // and qsort would lack a consistent order. A NaN in a alone gives 1, in b alone -1, in both 0.
  if (xNaN || yNaN) return static_cast<int>(xNaN) - static_cast<int>(yNaN);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

int cmpuint32t(const void* a, const void* b) {
  uint32_t x = *static_cast<const uint32_t*>(a);
  uint32_t y = *static_cast<const uint32_t*>(b);
  // The signs are swapped for the descending order. Comparing avoids a subtraction, whose unsigned
  // result would wrap.
  if (x < y) return 1;
  if (x > y) return -1;
  return 0;
}

unsigned int PerturbationOptions(unsigned int m, unsigned int k) {
  if (m == 0) return 0;
  // C(k + i, i) after step i: every division is exact.
  uint64_t result = 1;
  // The multiplication must come before the division. For m = 3, k = 2 the steps are 1 * 3 / 1 = 3
  // and 3 * 4 / 2 = 6, the six vectors of three entries with sum 2.
  for (unsigned int i = 1; i < m; ++i) result = result * (k + i) / i;
  return static_cast<unsigned int>(result);
}

void PerturbationOrderIndexToList(unsigned int index, unsigned int* list, unsigned int m, unsigned int k) {
  for (; m > 1; --m, ++list) {
    unsigned int rest = 0;  // sum of the remaining entries
    // Vectors with the same first entry are numbered consecutively, and index is reduced by whole
    // groups until it falls inside one. For m = 3, k = 2, index 4 the groups of 1 and 2 vectors
    // are passed, leaving first entry 0 and index 1, which decodes further to (0, 1, 1). The index
    // must be below PerturbationOptions(m, k).
    while (rest < k) {
      unsigned int count = PerturbationOptions(m - 1, rest);
      if (index < count) break;
      index -= count;
      ++rest;
    }
    list[0] = k - rest;
    k = rest;
  }
  if (m == 1) list[0] = k;
}

void PerturbationOrderListToIndex(unsigned int* list, unsigned int* index, unsigned int m, unsigned int k) {
  unsigned int result = 0;
  // Adds up the groups that the decoding skips: (0, 1, 1) with k = 2 gives 1 + 2 for the first
  // entry and 1 for the second, so 4. An entry equal to k ends the walk, since the zeros after it
  // add nothing. The entries must sum to k, or the unsigned rest can wrap.
  for (; m > 1 && list[0] != k; --m, ++list) {
    unsigned int rest = k - list[0];
    for (unsigned int t = 0; t < rest; ++t) result += PerturbationOptions(m - 1, t);
    k = rest;
  }
  *index = result;
}

namespace {
int SignBeforeSlot(const std::vector<unsigned int>& list, unsigned int slot) {
  unsigned int sum = 0;
  for (unsigned int i = 0; i < slot; ++i) sum += list[i];
  return sum % 2 == 0 ? 1 : -1;
}
}  // namespace

void AddPerturbationIndex(unsigned int slot, unsigned int index, unsigned int m, unsigned int k,
                          unsigned int* newIndex, int* sign) {
  std::vector<unsigned int> list(m);
  PerturbationOrderIndexToList(index, list.data(), m, k);
  *sign = SignBeforeSlot(list, slot);
  // The result is numbered among the vectors with sum k + 1. Raising slot 1 of (0, 1, 1), number 4
  // for k = 2, gives (0, 2, 1), number 7 for k = 3.
  list[slot]++;
  PerturbationOrderListToIndex(list.data(), newIndex, m, k + 1);
}

void RemovePerturbationIndex(unsigned int slot, unsigned int index, unsigned int m, unsigned int k,
                             unsigned int* newIndex, int* sign) {
  std::vector<unsigned int> list(m);
  PerturbationOrderIndexToList(index, list.data(), m, k);
  // Tested before the decrement, which would wrap an unsigned zero. It also covers k = 0, where
  // every entry is zero, so k - 1 is never formed from it.
  if (list[slot] == 0) {
    *sign = 0;
    return;
  }
  *sign = SignBeforeSlot(list, slot);
  list[slot]--;
  PerturbationOrderListToIndex(list.data(), newIndex, m, k - 1);
}

void PrintArray(double* v, int n) {
  for (int i = 0; i < n; ++i) std::printf("%.15e\n", v[i]);
}

void PrintArray(Complex16* v, int n) {
  for (int i = 0; i < n; ++i) std::printf("%.15e + I %.15e\n", v[i].re, v[i].im);
}

void PrintArray(std::vector<int> v) {
  for (int x : v) std::printf("%d\n", x);
}

namespace {
template <typename Element>
void PrintBraced(int rows, int cols, Element element) {
  std::printf("{");
  for (int i = 0; i < rows; ++i) {
    std::printf("\n{");
    for (int j = 0; j < cols; ++j) std::printf("%f, ", element(i, j));
    // On a terminal the two backspaces let the closing brace and comma overwrite the separator
    // after the last element; redirected output keeps them as characters.
    std::printf("\b\b},");
  }
  std::printf("\b}\n");
  std::fflush(stdout);
}
}  // namespace

void PrintMartix(double* m, int n) {
  PrintBraced(n, n, [&](int i, int j) { return m[i * n + j]; });
}

void PrintMartix(double* m, int rows, int cols) {
  // Elements of a column are adjacent here, so a square matrix passed to this overload appears as
  // the transpose of what the two-argument one prints.
  PrintBraced(rows, cols, [&](int i, int j) { return m[i + j * rows]; });
}

void PrintMartix(Complex16* m, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) std::printf("%f + I %f\t", m[i * n + j].re, m[i * n + j].im);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void PrintMartix2(double** rows, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) std::printf("%f\t", rows[i][j]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void debug() {
  std::cout << std::endl << std::endl << "DEBUG: " << std::endl << std::endl;
  std::fflush(stdout);
}

void debug(Complex16 z) {
  debug();
  std::cout << z.re << " + " << z.im << std::endl;
}

void debug(const std::vector<Complex16>& v) {
  debug();
  for (size_t i = 0; i < v.size(); ++i)
    std::cout << "elem=" << i << ", vec[i]=" << v[i].re << " + " << v[i].im << std::endl;
}
