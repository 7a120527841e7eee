// Small stateless helpers: three-vector geometry, rounding and integer tests, index range tests,
// qsort comparators, the numbering of occupation vectors of a perturbation expansion, list
// functions and debugging printers.
#pragma once

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/complex16.h"

void Swap(double* a, double* b);
// 0 when |x| < eps, otherwise x (|x| = eps and NaN stay).
double Chop(double x, double eps);
// The bound for a test of a squared modulus against a threshold t: t^2, but -1 for a negative t,
// which every modulus passes (as |x| > t does), where t^2 would refuse every modulus below |t|.
inline double SquaredThreshold(double t) { return t < 0.0 ? -1.0 : t * t; }
double Inv(double x);
// round(x / step) * step, halves away from zero.
double round(double x, double step);
// True unless |x - round(x)| > eps (so NaN counts as an integer).
bool QInteger(double x, double eps);
// Smallest power of two >= x for 1 <= x <= 2^30; 0 for x <= 0.
int pow2roundup(int x);
void Cross(const double* a, const double* b, double* out);
// The triple product (u x v) . w, with its sign.
double ParallelalPipedVolume(const double* u, const double* v, const double* w);

// The element of largest absolute value, with its sign; the first among equals. `v` not empty.
template <typename T>
T MaxAbs(const std::vector<T>& v) {
  T best = v.front();
  for (const T& x : v)
    if (std::abs(x) > std::abs(best)) best = x;
  return best;
}

// lo <= v[i] <= hi for every i < n (true for n = 0).
bool Test_uint32_t_array_in_range(unsigned int lo, unsigned int hi, unsigned int* v, unsigned int n);
bool Test_uint16_t_array_in_range(unsigned short lo, unsigned short hi, unsigned short* v,
                                  unsigned int n);
bool Test_uint8_t_array_in_range(unsigned char lo, unsigned char hi, unsigned char* v,
                                 unsigned int n);

// qsort comparators, consistent (equal values give 0). Doubles ascending with every NaN after
// all numbers (NaNs equal among themselves); unsigned 32-bit values descending.
int qsortcomparedoubles(const void* a, const void* b);
int cmpuint32t(const void* a, const void* b);

// For each b[f], the index of the first equal entry of a (0 when none). Lengths must agree: else
// an error line is printed and the result is empty.
template <typename T>
std::vector<int> permutationVector(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) {
    std::cout << "Error: PermutationVector called with two vectors of different size." << std::endl;
    return {};
  }
  std::vector<int> result(b.size(), 0);
  for (size_t f = 0; f < b.size(); ++f)
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] == b[f]) {
        result[f] = static_cast<int>(i);
        break;
      }
  return result;
}

// The values of `keys` in their order; a missing key prints a warning and is skipped.
template <typename T>
std::vector<T> dictToList(const std::map<std::string, T>& dict, const std::vector<std::string>& keys) {
  std::vector<T> result;
  result.reserve(keys.size());
  for (const std::string& key : keys) {
    auto it = dict.find(key);
    if (it == dict.end()) {
      std::cout << "Warning: No entry \"" << key << "\" was found in dictionary!" << std::endl;
      continue;
    }
    result.push_back(it->second);
  }
  return result;
}

// Vectors of m non-negative integers with sum k, numbered by the first entry descending from k,
// then recursively by the rest: (k, 0, ..., 0) is number 0.
unsigned int PerturbationOptions(unsigned int m, unsigned int k);
void PerturbationOrderIndexToList(unsigned int index, unsigned int* list, unsigned int m, unsigned int k);
void PerturbationOrderListToIndex(unsigned int* list, unsigned int* index, unsigned int m, unsigned int k);
// Raises (lowers) entry `slot` of vector `index` by one; sign = (-1)^(sum of the entries before
// slot); lowering an entry 0 gives sign 0 and leaves newIndex untouched.
void AddPerturbationIndex(unsigned int slot, unsigned int index, unsigned int m, unsigned int k,
                          unsigned int* newIndex, int* sign);
void RemovePerturbationIndex(unsigned int slot, unsigned int index, unsigned int m, unsigned int k,
                             unsigned int* newIndex, int* sign);

// Debugging printers to standard output.
void PrintArray(double* v, int n);
void PrintArray(Complex16* v, int n);
void PrintArray(std::vector<int> v);
void PrintMartix(double* m, int n);                 // n x n, by rows
void PrintMartix(double* m, int rows, int cols);   // by columns
void PrintMartix(Complex16* m, int n);              // n x n, by rows
void PrintMartix2(double** rows, int n);
void debug();
void debug(Complex16 z);
void debug(const std::vector<Complex16>& v);
