// Radial Slater integrals R^k(1 2; 3 4) as records: one record per index tuple holds the value of
// every multipole order k that angular momentum allows. Functions 1 and 3 share the first radial
// coordinate, 2 and 4 the second. The builders here fill positions, kappas and orders; the
// kernels and drivers fill the values.
//
// Ownership: a record owns nothing by itself (copying it copies two pointers). The arrays
// `Values` and `K` of every record, and the record arrays the builders return, come from malloc;
// whoever holds records releases them with ReleaseSlaterIntegrals (or free, in that order).
#pragma once

#include <cstddef>
#include <vector>

#include "atomic/radial/interpolating_function.h"

struct SSlaterIntegral {
  double* Values;      // NK values, Values[m] belongs to the order K[m]
  int NK;              // number of allowed multipole orders
  int* K;              // allowed orders, ascending in steps of 2
  unsigned Index[4];   // positions of functions 1 to 4 in the caller's list
  int Kappa[4];        // kappas of functions 1 to 4
};

// The allowed orders of a kappa tuple: kmin, kmin + 2, ... up to kmax. False when none exists
// (kmin > kmax). Only the pair (1, 3) decides the parity of kmin.
bool SlaterAllowedOrders(const int kappa[4], int& kmin, int& kmax);

// Malloc'ed list of the allowed orders of the four kappas; *count receives their number. A tuple
// with no allowed order prints a warning, sets *count to 0 and returns null.
int* GetK(const int* kappa, int* count);

// One record per tuple, in the given order; every tuple points to eight ints: index1, kappa1,
// index2, kappa2, ... . A tuple without an allowed order prints a warning and gets NK 0 and no
// arrays; *largest (the largest order over the records, from 0) is then left as it was.
// Null after an allocation failure (reported).
SSlaterIntegral* InitializeIntegrals(const int** tuples, unsigned count, unsigned* largest);
// Records of the Slater tuples (continuum false) or of the continuum tuples of the kappa list, in
// ascending index-tuple order; count receives their number (0 after an allocation failure).
SSlaterIntegral* InitializeIntegrals(const std::vector<int>& kappas, unsigned& count, unsigned* largest,
                                     bool continuum);
// Direct (i, j, i, j) and exchange (i, j, j, i) records of every pair i <= j.
SSlaterIntegral* InitializeIntegralsTwoFilled(const std::vector<int>& kappas, unsigned& count, unsigned* largest);
// Records coupling each shell of the first list to pairs of the second; the second list's
// positions follow the first's.
SSlaterIntegral* InitializeIntegralsOneFilled(const std::vector<int>& kappas1, const std::vector<int>& kappas2,
                                              unsigned& count, unsigned* largest);

// Pair densities of relativistic functions on their common grid: for all j <= i and points p < n,
// P_j P_i + Q_j Q_i at table[(j N + i) n + p] and table[(i N + j) n + p], N = P.size(). The
// table holds N N n doubles; every function holds at least n values and Q is as long as P.
void Init_Slater_Function_Pairs(unsigned n, const std::vector<Interpolation::InterpolatingFunction*>& P,
                                const std::vector<Interpolation::InterpolatingFunction*>& Q, double* table);

// Releases Values and K of every record, then the array (null is fine).
void ReleaseSlaterIntegrals(SSlaterIntegral* records, size_t count);
// Releases Values and K of every record and empties the vector.
void ReleaseSlaterIntegrals(std::vector<SSlaterIntegral>& records);

// Unique owner of a malloc'ed record array and the arrays of its records.
class SlaterIntegralArray {
 public:
  SlaterIntegralArray() = default;
  // count is taken by reference and read only here, after the call that fills it has run, so
  // SlaterIntegralArray(InitializeIntegrals(kappas, count, ...), count) sees the new count.
  SlaterIntegralArray(SSlaterIntegral* records, const unsigned& count)
      : records_(records), count_(records ? count : 0) {}
  ~SlaterIntegralArray() { ReleaseSlaterIntegrals(records_, count_); }
  SlaterIntegralArray(const SlaterIntegralArray&) = delete;
  SlaterIntegralArray& operator=(const SlaterIntegralArray&) = delete;
  SlaterIntegralArray(SlaterIntegralArray&& other) noexcept : records_(other.records_), count_(other.count_) {
    other.records_ = nullptr;
    other.count_ = 0;
  }
  SlaterIntegralArray& operator=(SlaterIntegralArray&& other) noexcept {
    if (this != &other) {
      ReleaseSlaterIntegrals(records_, count_);
      records_ = other.records_;
      count_ = other.count_;
      other.records_ = nullptr;
      other.count_ = 0;
    }
    return *this;
  }
  SSlaterIntegral* get() const { return records_; }
  size_t size() const { return count_; }
  SSlaterIntegral& operator[](size_t i) const { return records_[i]; }
  // Gives up ownership.
  SSlaterIntegral* release() {
    SSlaterIntegral* r = records_;
    records_ = nullptr;
    count_ = 0;
    return r;
  }

 private:
  SSlaterIntegral* records_ = nullptr;
  size_t count_ = 0;
};

// Unique owner of a vector of records and the arrays of its records.
class SlaterIntegralVector {
 public:
  SlaterIntegralVector() = default;
  ~SlaterIntegralVector() { ReleaseSlaterIntegrals(records); }
  SlaterIntegralVector(const SlaterIntegralVector&) = delete;
  SlaterIntegralVector& operator=(const SlaterIntegralVector&) = delete;
  std::vector<SSlaterIntegral> records;
};
