// Slater-integral drivers on B-spline radial functions: the pair tables of the Hartree-Fock
// B-spline basis are built once for all orders, then every integral is assembled from them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/radial/slater_drivers.h"
#include "host/verbosity.h"

namespace {

// The pair tables of the orders 0 .. L-1 on one knot vector.
struct BSplineSlaterTables {
  // The outer index is the order k. The three entries of one k belong together and are passed
  // together to AssembleSlaterInts2.
  std::vector<std::vector<double>> offDiagonalA, offDiagonalB, diagonal;
};

// Does the costly part that depends only on knots, degree and quadrature, not on the radial
// functions. The basis values are computed once and reused for each order; the result is only read
// afterwards, so threads can share it.
BSplineSlaterTables BuildBSplineSlaterTables(const std::vector<double>& knots, unsigned degree, unsigned nq,
                                             unsigned orders) {
  BeginTiming("Slater Init", &GlobalTime);
  BSplineSlaterTables t;
  std::vector<double> values;
  HartreeFock::PutBSplinesOnQuadGrid(knots, degree, nq, values);
  t.offDiagonalA.resize(orders);
  t.offDiagonalB.resize(orders);
  t.diagonal.resize(orders);
  for (unsigned k = 0; k < orders; ++k) {
    HartreeFock::CalcOffDiagSlaterInts(knots, values, nq, t.offDiagonalA[k], t.offDiagonalB[k], static_cast<int>(k),
                                       degree);
    HartreeFock::CalcDiagSlaterInts(knots, values, nq, t.diagonal[k], static_cast<int>(k), degree);
  }
  EndTiming("Slater Init", &GlobalTime);
  return t;
}

// The number of functions the kappas describe, and L = 2 max |kappa| (the tables cover 0 .. L-1).
unsigned BSplineSlaterOrders(const std::vector<int>& kappas, size_t used) {
  int largest = 0;
  // Only the first `used` kappas count, the ones the drivers loop over. The highest order of a
  // tuple is at most |ka| + |kc| - 1, hence at most 2 max |kappa| - 1. For kappas -1, 1, -2 the
  // result is 4: tables for k = 0 to 3, and 2 + 2 - 1 = 3 is the highest order that can occur.
  for (size_t i = 0; i < used; ++i) largest = std::max(largest, std::abs(kappas[i]));
  return static_cast<unsigned>(2 * largest);
}

// A record of the tuple with its allowed orders allocated; false when the tuple has none (nothing
// allocated) or after a failed allocation (`failed` set).
bool StartBSplineSlaterRecord(unsigned i, unsigned j, unsigned l, unsigned m, const std::vector<int>& kappas,
                              SSlaterIntegral& r, bool& failed) {
  r.Index[0] = i;
  r.Index[1] = j;
  r.Index[2] = l;
  r.Index[3] = m;
  r.Kappa[0] = kappas[i];
  r.Kappa[1] = kappas[j];
  r.Kappa[2] = kappas[l];
  r.Kappa[3] = kappas[m];
  int kmin = 0, kmax = 0;
  // Returns before any allocation and leaves `failed` alone, which is how the caller tells a tuple
  // to skip from a failure that must end the loops.
  if (!SlaterAllowedOrders(r.Kappa, kmin, kmax)) return false;
  // Orders advance in steps of 2: kmin = 0 and kmax = 3 give NK = 2 and K = {0, 2}.
  r.NK = (kmax - kmin) / 2 + 1;
  r.K = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(r.NK)));
  r.Values = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(r.NK)));
  // One of the two allocations may have succeeded, so both are freed (free accepts null) and the
  // pointers cleared, leaving the record without arrays.
  if (r.K == nullptr || r.Values == nullptr) {
    std::free(r.K);
    std::free(r.Values);
    r.K = nullptr;
    r.Values = nullptr;
    std::printf("malloc fail in GetSlaterIntegrals. size = %d\n", r.NK);
    failed = true;
    return false;
  }
  for (int n = 0; n < r.NK; ++n) r.K[n] = kmin + 2 * n;
  return true;
}

}  // namespace

int GetSlaterIntegrals(const std::vector<BSpline::TBSpline*>& functions, const std::vector<int>& kappas, unsigned nq,
                       std::vector<SSlaterIntegral>& records) {
  // Surplus functions or kappas beyond the shorter list are ignored.
  const size_t N = std::min(functions.size(), kappas.size());
  if (N == 0) return 0;
  // Knots and degree come from the first function alone, so the others must use the same basis;
  // their coefficients would otherwise be combined with tables of a different one.
  const std::vector<double>& knots = functions[0]->knots;
  const unsigned degree = functions[0]->degree;
  const BSplineSlaterTables t = BuildBSplineSlaterTables(knots, degree, nq, BSplineSlaterOrders(kappas, N));
  BeginTiming("Slater Calculate", &GlobalTime);
  // Records gather here first, so the caller's vector is untouched if an allocation fails midway.
  std::vector<SSlaterIntegral> made;
  bool failed = false;
  // An integral keeps its value when i and l, j and m, or the two pairs are swapped, so these
  // bounds drop most repeats. For two functions they leave 7 tuples, from (0,0,0,0) to (1,1,1,1);
  // when i equals j both (0,0,0,1) and (0,0,1,0) are still listed.
  for (unsigned i = 0; i < N && !failed; ++i)
    for (unsigned j = i; j < N && !failed; ++j)
      for (unsigned l = i; l < N && !failed; ++l)
        for (unsigned m = j; m < N && !failed; ++m) {
          SSlaterIntegral r{};
          if (!StartBSplineSlaterRecord(i, j, l, m, kappas, r, failed)) continue;
          for (int n = 0; n < r.NK; ++n) {
            const int k = r.K[n];
            // The pairing is (i, l) with (j, m). The order k is in range for the tables because
            // they were sized from the largest |kappa| of the same N entries.
            r.Values[n] = HartreeFock::AssembleSlaterInts2(functions[i]->y, functions[j]->y, functions[l]->y,
                                                           functions[m]->y, t.offDiagonalA[k], t.offDiagonalB[k],
                                                           t.diagonal[k], degree);
          }
          // Copies the raw pointers, so the arrays now belong to `made`; r must not free them.
          made.push_back(r);
        }
  EndTiming("Slater Calculate", &GlobalTime);
  if (failed) {
    ReleaseSlaterIntegrals(made);
    return 1;
  }
  // The arrays change owner here: `made` goes out of scope without freeing them, because the
  // records hold plain pointers.
  records.insert(records.end(), made.begin(), made.end());
  return 0;
}

int GetSlaterIntegrals(const std::vector<BSpline::TBSpline*>& large, const std::vector<BSpline::TBSpline*>& small,
                       const std::vector<int>& kappas, unsigned nq, std::vector<SSlaterIntegral>& records) {
  const size_t N = std::min({large.size(), small.size(), kappas.size()});
  if (N == 0) return 0;
  const std::vector<double>& knots = large[0]->knots;
  const unsigned degree = large[0]->degree;
  const BSplineSlaterTables t = BuildBSplineSlaterTables(knots, degree, nq, BSplineSlaterOrders(kappas, N));
  BeginTiming("Slater Calculate", &GlobalTime);
  // Marks where this call's records begin, for the rollback at the end.
  const size_t first = records.size();
  bool failed = false;
  const int count = static_cast<int>(N);
#pragma omp parallel
  {
    // Private to the thread. A worksharing loop cannot be left early, so after a failure the
    // thread runs through its remaining ii values with the inner loops ending at once; other
    // threads carry on.
    bool mine_failed = false;
#pragma omp for schedule(static)
    for (int ii = 0; ii < count; ++ii) {
      const unsigned i = static_cast<unsigned>(ii);
      for (unsigned j = i; j < N && !mine_failed; ++j)
        for (unsigned l = i; l < N && !mine_failed; ++l)
          for (unsigned m = j; m < N && !mine_failed; ++m) {
            SSlaterIntegral r{};
            if (!StartBSplineSlaterRecord(i, j, l, m, kappas, r, mine_failed)) continue;
            for (int n = 0; n < r.NK; ++n) {
              const int k = r.K[n];
              const std::vector<double>& A = t.offDiagonalA[k];
              const std::vector<double>& B = t.offDiagonalB[k];
              const std::vector<double>& T = t.diagonal[k];
              // The first letter stands for the component of the pair (i, l), the second for that
              // of (j, m). The four terms add up to the integral of (large*large + small*small) of
              // one pair with the same sum of the other, which is why components are never mixed
              // within a pair.
              const double pp = HartreeFock::AssembleSlaterInts2(large[i]->y, large[j]->y, large[l]->y, large[m]->y, A,
                                                                 B, T, degree);
              const double pq = HartreeFock::AssembleSlaterInts2(large[i]->y, small[j]->y, large[l]->y, small[m]->y, A,
                                                                 B, T, degree);
              const double qp = HartreeFock::AssembleSlaterInts2(small[i]->y, large[j]->y, small[l]->y, large[m]->y, A,
                                                                 B, T, degree);
              const double qq = HartreeFock::AssembleSlaterInts2(small[i]->y, small[j]->y, small[l]->y, small[m]->y, A,
                                                                 B, T, degree);
              r.Values[n] = ((pp + pq) + qp) + qq;
            }
#pragma omp critical
            {
              // push_back may move the whole vector, so it needs the critical section. The
              // exception has to be caught inside it, since OpenMP does not let one leave the
              // region; the record was not stored, so its arrays are freed here.
              try {
                records.push_back(r);
              } catch (const std::bad_alloc&) {
                std::free(r.Values);
                std::free(r.K);
                std::printf("malloc fail in GetSlaterIntegrals. size = %zu\n", records.size() + 1);
                mine_failed = true;
              }
            }
          }
    }
    // Each thread merges its flag once, after its loop. Several may do so together, hence the
    // atomic write; `failed` is read only after the region's closing barrier.
    if (mine_failed) {
#pragma omp atomic write
      failed = true;
    }
  }
  EndTiming("Slater Calculate", &GlobalTime);
  if (failed) {
    // This call's records leave again; those the vector held before stay.
    for (size_t s = first; s < records.size(); ++s) {
      std::free(records[s].Values);
      std::free(records[s].K);
    }
    // Shrinking the vector drops only the pointers, so the arrays had to be freed before this.
    records.resize(first);
    return 1;
  }
  return 0;
}
