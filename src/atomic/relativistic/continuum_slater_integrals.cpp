// Continuum Slater integrals on the common grid and their spline interpolation over the energy.
#include "atomic/relativistic/continuum_slater_integrals.h"

#include <cstdio>
#include <new>

#include "atomic/relativistic/atomic_failure.h"
#include "atomic/relativistic/continuum_kernels.h"
#include "atomic/radial/dual_functions.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/slater_kernels.h"
#include "atomic/radial/radial_inputs.h"

namespace {

// The script file passes this same text to AtomicFailureOf next to its own function name, so the
// two spellings have to change together.
constexpr const char* kContinuumSlaterFunction = "CreateContinuumSlaterIntegrals";

// Appends the continuum kappa for the life of the guard and removes it again on every path.
class ContinuumKappaSlot {
 public:
  // The old length is recorded before the append. If push_back throws, the destructor does not
  // run, but the vector is then unchanged and needs no restoring.
  ContinuumKappaSlot(std::vector<int>& kappas, int kappaC) : kappas_(kappas), size_(kappas.size()) {
    kappas_.push_back(kappaC);
  }
  // Cutting back to the recorded length drops whatever was appended since. Shrinking a vector of
  // int allocates nothing, so it cannot throw from the destructor.
  ~ContinuumKappaSlot() { kappas_.resize(size_); }
  // A copy would cut the list back when the first of the two guards ends, while the other still
  // counts on the appended kappa.
  ContinuumKappaSlot(const ContinuumKappaSlot&) = delete;
  ContinuumKappaSlot& operator=(const ContinuumKappaSlot&) = delete;

 private:
  // The guard holds a reference, not a copy, so the list has to outlive it.
  std::vector<int>& kappas_;
  size_t size_;
};

// Every function is defined over the whole grid (a spline evaluated outside its range gives no
// value).
int ContinuumCheckCover(const char* fn, const std::vector<Interpolation::InterpolatingFunction*>& functions,
                        const std::vector<double>& grid, const char* what, std::string* failure) {
  // The grid must not be empty here, because front() and back() are read; both table builders
  // therefore run ContinuumTablesFromGrid first. An empty function list passes.
  for (size_t i = 0; i < functions.size(); ++i) {
    const Interpolation::InterpolatingFunction* f = functions[i];
    // The null and empty tests come first so that front() and back() are read only where they
    // exist. With a grid from 0 to 50, a function tabulated from 0 to 40 is refused and one from 0
    // to 60 is accepted.
    if (f == nullptr || f->x.empty() || f->x.front() > grid.front() || f->x.back() < grid.back())
      return AtomicReportFailure(failure,
                                 "Error in %s: %s function %zu does not cover the grid [%g, %g] of the first bound "
                                 "function",
                                 fn, what, i + 1, grid.front(), grid.back());
  }
  return 0;
}

// A kappa belongs to the bound function at the same position, so the counts must agree exactly.
// With three bound functions the appended continuum kappa then gets index 3, which is also the
// position of the continuum slot in the tables.
int ContinuumCheckKappas(const char* fn, const std::vector<int>& kappas, size_t bound, int kappaC,
                         std::string* failure) {
  if (kappas.size() != bound)
    return AtomicReportFailure(failure, "Error in %s: %zu kappas for %zu bound functions", fn, kappas.size(), bound);
  for (size_t i = 0; i < kappas.size(); ++i)
    if (kappas[i] == 0) return AtomicReportFailure(failure, "Error in %s: the kappa of bound shell %zu is 0", fn, i + 1);
  if (kappaC == 0) return AtomicReportFailure(failure, "Error in %s: the continuum kappa is 0", fn);
  return 0;
}

// Takes the common grid from the first bound function and checks it before anything is evaluated
// on it. On failure t.grid may already be filled, so t is of no use after a return of 1.
int ContinuumTablesFromGrid(const char* fn, const Interpolation::InterpolatingFunction* first,
                            ContinuumSlaterTables& t, std::string* failure) {
  if (first == nullptr) return AtomicReportFailure(failure, "Error in %s: no bound functions", fn);
  t.grid = first->GetX();
  if (t.grid.empty()) return AtomicReportFailure(failure, "Error in %s: the first bound function has no grid", fn);
  // The negated comparison refuses equal neighbours and also NaN, for which every ordered
  // comparison is false. A grid of one point passes.
  for (size_t i = 1; i < t.grid.size(); ++i)
    if (!(t.grid[i] > t.grid[i - 1]))
      return AtomicReportFailure(failure, "Error in %s: the grid of the first bound function is not ascending", fn);
  return 0;
}

}  // namespace

// All checks run before any function is tabulated, so a failure leaves at most the grid in t. L2
// and S2 may both be empty; U and Ud then have no rows to work on.
int ContinuumRelativisticTables(const char* fn, const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                const std::vector<int>& kappas, int kappaC, ContinuumSlaterTables& t,
                                std::string* failure) {
  // This has to come before L1[0] is read for the grid.
  if (L1.empty()) return AtomicReportFailure(failure, "Error in %s: no bound functions", fn);
  if (S1.size() != L1.size())
    return AtomicReportFailure(failure, "Error in %s: %zu small components for %zu large components of the bound shells",
                               fn, S1.size(), L1.size());
  if (S2.size() != L2.size())
    return AtomicReportFailure(failure,
                               "Error in %s: %zu small components for %zu large components of the continuum functions",
                               fn, S2.size(), L2.size());
  if (ContinuumCheckKappas(fn, kappas, L1.size(), kappaC, failure) != 0) return 1;
  if (ContinuumTablesFromGrid(fn, L1[0], t, failure) != 0) return 1;
  // The cover checks also catch null pointers, so the spline evaluation below never meets one.
  if (ContinuumCheckCover(fn, L1, t.grid, "bound large-component", failure) != 0 ||
      ContinuumCheckCover(fn, S1, t.grid, "bound small-component", failure) != 0 ||
      ContinuumCheckCover(fn, L2, t.grid, "continuum large-component", failure) != 0 ||
      ContinuumCheckCover(fn, S2, t.grid, "continuum small-component", failure) != 0)
    return 1;
  // This flag sets length() and the kind of kernels built later. On a grid of 400 points each
  // function has 800 values here, against 400 in the one-component case.
  t.twoComponent = true;
  t.B = PutRelativisticSplineOnGrid(L1, S1, t.grid, 0);
  t.U = PutRelativisticSplineOnGrid(L2, S2, t.grid, 0);
  // The last argument has to agree with t.twoComponent, since it goes with the layout of the rows
  // in B and U.
  CreateDualFunctions(t.B, t.grid, t.Bd, true);
  CreateDualFunctions(t.U, t.grid, t.Ud, true);
  return 0;
}

namespace {

// One-component counterpart of ContinuumRelativisticTables, with the same order of steps: counts
// and kappas, then the grid, then the cover, then the tables.
int ContinuumNonRelativisticTables(const std::vector<Interpolation::InterpolatingFunction*>& F,
                                   const std::vector<Interpolation::InterpolatingFunction*>& U,
                                   const std::vector<int>& kappas, int kappaC, ContinuumSlaterTables& t,
                                   std::string* failure) {
  if (F.empty()) return AtomicReportFailure(failure, "Error in %s: no bound functions", kContinuumSlaterFunction);
  const char* fn = kContinuumSlaterFunction;
  if (ContinuumCheckKappas(fn, kappas, F.size(), kappaC, failure) != 0) return 1;
  if (ContinuumTablesFromGrid(fn, F[0], t, failure) != 0) return 1;
  if (ContinuumCheckCover(fn, F, t.grid, "bound", failure) != 0 ||
      ContinuumCheckCover(fn, U, t.grid, "continuum", failure) != 0)
    return 1;
  t.twoComponent = false;
  // Each function is evaluated at all grid points at once and gives one row, in the order of F, so
  // row i goes with kappa i.
  for (const auto* f : F) t.B.push_back((*f)(t.grid));
  for (const auto* u : U) t.U.push_back((*u)(t.grid));
  CreateDualFunctions(t.B, t.grid, t.Bd, false);
  CreateDualFunctions(t.U, t.grid, t.Ud, false);
  return 0;
}

// The records of the continuum tuples of the kappas with the continuum kappa appended (the list is
// restored before the return), and their kernels (none when there is no record).
int ContinuumRecordsAndKernels(std::vector<int>& kappas, int kappaC, const ContinuumSlaterTables& t,
                               SlaterIntegralArray& records, SlaterKernelTable& kernels, std::string* failure) {
  unsigned count = 0, K = 0;
  {
    // The inner block ends the guard's life right after the records are made. The failure returns
    // below therefore run with the caller's kappa list already restored.
    ContinuumKappaSlot slot(kappas, kappaC);
    records = SlaterIntegralArray(InitializeIntegrals(kappas, count, &K, true), count);
  }
  // A null array is an error only when records were expected. With a count of 0 there is simply
  // nothing to integrate.
  if (records.get() == nullptr && count != 0)
    return AtomicReportFailure(failure, "Error in %s: the integral records could not be allocated",
                               kContinuumSlaterFunction);
  // The kernels stay unbuilt in this case, so callers must not evaluate anything when there are no
  // records.
  if (records.size() == 0) return 0;
  // K is the highest multipole order, so K + 1 kernels are needed. For K = 4 and 400 two-component
  // points, the message would name 5 kernels of 800 * 800 = 640000 values. The product is formed
  // in size_t because a 32-bit one would wrap for lengths above 65535.
  if (!kernels.Build(K, static_cast<unsigned>(t.grid.size()), t.grid.data(), t.twoComponent))
    return AtomicReportFailure(failure, "Error in %s: the %u kernels of %zu values could not be allocated",
                               kContinuumSlaterFunction, K + 1, static_cast<size_t>(t.length()) * t.length());
  return 0;
}

// Values of all records for every continuum function; store(o, records) keeps entry o.
template <class Store>
int ContinuumEvaluateAll(std::vector<int>& kappas, int kappaC, ContinuumSlaterTables& t, Store store,
                         std::string* failure) {
  // One set of records and kernels serves all continuum functions. Each round overwrites the
  // Values of the records, so store has to copy what it wants to keep before it returns.
  SlaterIntegralArray records;
  SlaterKernelTable kernels;
  if (ContinuumRecordsAndKernels(kappas, kappaC, t, records, kernels, failure) != 0) return 1;
  // Without continuum functions store is never called, and U[0] below must not be read.
  if (t.U.empty()) return 0;
  // This opens the slot after the bound rows, the index that the records use for the continuum
  // kappa appended last. U[0] only makes room, as the loop sets the slot again for o = 0. The slot
  // stays in t afterwards, so t serves for one evaluation only; a second would open its slot one
  // place too far.
  t.B.push_back(t.U[0]);
  t.Bd.push_back(t.Ud[0]);
  const size_t nb = t.B.size() - 1;
  for (size_t o = 0; o < t.U.size(); ++o) {
    t.B[nb] = t.U[o];
    t.Bd[nb] = t.Ud[o];
    // With no records the calculation is skipped, but store is still called, so each continuum
    // function gets an entry, an empty one.
    if (records.size() > 0 &&
        CalculateSlaterIntegrals(static_cast<int>(records.size()), records.get(), static_cast<int>(t.length()),
                                 kernels.rows(), t.B, t.Bd) != 0)
      return AtomicReportFailure(failure, "Error in %s: the scratch space of the integrals could not be allocated",
                                 kContinuumSlaterFunction);
    store(o, records);
  }
  return 0;
}

// One entry of a result: a list per record, or all values flattened.
void ContinuumStoreEntry(const SlaterIntegralArray& records, std::vector<std::vector<double>>& entry) {
  // The values are copied out, as the next continuum function reuses the same Values arrays.
  entry.resize(records.size());
  for (size_t r = 0; r < records.size(); ++r) entry[r].assign(records[r].Values, records[r].Values + records[r].NK);
}
// Overload for the flat result. The element type of Result picks between the two, so
// ContinuumCollect needs no branch.
void ContinuumStoreEntry(const SlaterIntegralArray& records, std::vector<double>& entry) {
  FlattenSlaterValues(records.get(), records.size(), entry);
}

// The values for each of the count continuum functions into result (nested or flat), which is only
// replaced on success.
template <class Result>
int ContinuumCollect(std::vector<int>& kappas, int kappaC, ContinuumSlaterTables& t, size_t count, Result& result,
                     std::string* failure) {
  // The count has to equal the number of rows in t.U, because the lambda writes out[o] without a
  // range check. Both callers pass the size of the list from which U was tabulated.
  Result out(count);
  if (ContinuumEvaluateAll(
          kappas, kappaC, t,
          [&out](size_t o, const SlaterIntegralArray& records) { ContinuumStoreEntry(records, out[o]); },
          failure) != 0)
    return 1;
  // The results are gathered in out and moved over only here, so a failure halfway leaves the
  // caller's result as it was.
  result = std::move(out);
  return 0;
}

template <class Result>
int ContinuumRelativisticCollect(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                 const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                 const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                 const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                 std::vector<int>& kappas, int kappaC, Result& result, std::string* failure) {
  // The tables live for this call only, and the continuum slot that the evaluation adds to them
  // goes with them.
  ContinuumSlaterTables t;
  if (ContinuumRelativisticTables(kContinuumSlaterFunction, L1, S1, L2, S2, kappas, kappaC, t, failure) != 0)
    return 1;
  return ContinuumCollect(kappas, kappaC, t, L2.size(), result, failure);
}

}  // namespace

// A negative NK counts as 0, since the cast would otherwise turn it into a huge number. Records
// with NK = 3, 0 and 2 give 5.
size_t CountSlaterValues(const SSlaterIntegral* records, size_t count) {
  size_t m = 0;
  for (size_t r = 0; r < count; ++r) m += records[r].NK > 0 ? static_cast<size_t>(records[r].NK) : 0;
  return m;
}

// With NK = 2 and 3 in the first two records, value 1 of the second record (both counted from 0)
// lands at position 2 + 1 = 3. InterpolateSlaterIntegrals numbers its splines by these positions.
void FlattenSlaterValues(const SSlaterIntegral* records, size_t count, std::vector<double>& out) {
  out.clear();
  out.reserve(CountSlaterValues(records, count));
  for (size_t r = 0; r < count; ++r)
    for (int m = 0; m < records[r].NK; ++m) out.push_back(records[r].Values[m]);
}

int CreateContinuumSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& F,
                                   const std::vector<Interpolation::InterpolatingFunction*>& U,
                                   std::vector<int>& kappas, int kappaC, ContinuumSlaterNested& result,
                                   std::string* failure) {
  ContinuumSlaterTables t;
  if (ContinuumNonRelativisticTables(F, U, kappas, kappaC, t, failure) != 0) return 1;
  return ContinuumCollect(kappas, kappaC, t, U.size(), result, failure);
}

int CreateContinuumSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                   std::vector<int>& kappas, int kappaC, ContinuumSlaterNested& result,
                                   std::string* failure) {
  return ContinuumRelativisticCollect(L1, S1, L2, S2, kappas, kappaC, result, failure);
}

int CreateContinuumSlaterIntegrals(const std::vector<Interpolation::InterpolatingFunction*>& L1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S1,
                                   const std::vector<Interpolation::InterpolatingFunction*>& L2,
                                   const std::vector<Interpolation::InterpolatingFunction*>& S2,
                                   std::vector<int>& kappas, int kappaC, ContinuumSlaterFlat& result,
                                   std::string* failure) {
  return ContinuumRelativisticCollect(L1, S1, L2, S2, kappas, kappaC, result, failure);
}

// Every check runs before the tables are touched, so a refused input leaves the slot as it was. If
// the calculation itself fails, the slot already holds u and ud.
int EvaluateContinuumSlot(unsigned count, SSlaterIntegral* records, unsigned length, double** kernels,
                          unsigned nKernels, std::vector<std::vector<double>>& B,
                          std::vector<std::vector<double>>& Bd, const std::vector<double>& u,
                          const std::vector<double>& ud, std::vector<double>& values, std::string* failure) {
  constexpr const char* fn = "EvaluateContinuumSlot";
  // A non-empty B also keeps B.size() - 1 below from wrapping around.
  if (B.empty() || Bd.size() != B.size())
    return AtomicReportFailure(failure, "Error in %s: %zu bound tables and %zu dual tables (with the continuum slot)",
                               fn, B.size(), Bd.size());
  if (u.size() != length || ud.size() != length)
    return AtomicReportFailure(failure, "Error in %s: a continuum function of %zu values, %u expected", fn, u.size(),
                               length);
  // The highest order used by any record decides how many kernels are needed.
  unsigned largest = 0;
  // The test covers the present contents of the continuum slot too, before u replaces them. The
  // caller therefore has to open the slot with rows of the full length, not with empty ones.
  for (unsigned r = 0; r < count; ++r) {
    for (unsigned p = 0; p < 4; ++p)
      if (records[r].Index[p] >= B.size() || B[records[r].Index[p]].size() != length ||
          Bd[records[r].Index[p]].size() != length)
        return AtomicReportFailure(failure, "Error in %s: record %u names function %u, the tables hold %zu of %u values",
                                   fn, r + 1, records[r].Index[p] + 1, B.size(), length);
    // The orders in K ascend, so the last one is the largest of the record. Testing NK first
    // avoids reading K[-1] for a record without orders.
    if (records[r].NK > 0 && static_cast<unsigned>(records[r].K[records[r].NK - 1]) > largest)
      largest = static_cast<unsigned>(records[r].K[records[r].NK - 1]);
  }
  // Orders start at 0, so a largest order of 4 needs five kernels: nKernels = 4 is refused and 5
  // is accepted.
  if (count > 0 && (kernels == nullptr || nKernels <= largest))
    return AtomicReportFailure(failure, "Error in %s: %u kernels for the multipole order %u", fn, nKernels, largest);
  const size_t nb = B.size() - 1;
  B[nb] = u;
  Bd[nb] = ud;
  if (count > 0 &&
      CalculateSlaterIntegrals(static_cast<int>(count), records, static_cast<int>(length), kernels, B, Bd) != 0)
    return AtomicReportFailure(failure, "Error in %s: the scratch space of the integrals could not be allocated", fn);
  FlattenSlaterValues(records, count, values);
  return 0;
}

// Builds one row of values per energy, turns the rows into one column per value, and fits a spline
// to each column. The checks come first, so inputs that do not fit leave B and Bd without a new
// slot.
int InterpolateSlaterIntegrals(unsigned count, SSlaterIntegral* records, unsigned length, double** kernels,
                               unsigned nKernels, std::vector<std::vector<double>>& B,
                               std::vector<std::vector<double>>& Bd, const std::vector<std::vector<double>>& U,
                               const std::vector<std::vector<double>>& Ud, const std::vector<double>& energies,
                               std::vector<Interpolation::CubicSpline>& splines, std::string* failure) {
  constexpr const char* fn = "InterpolateSlaterIntegrals";
  const size_t nE = U.size();
  if (Ud.size() != nE)
    return AtomicReportFailure(failure, "Error in %s: %zu dual tables for %zu continuum functions", fn, Ud.size(), nE);
  if (energies.size() != nE)
    return AtomicReportFailure(failure, "Error in %s: %zu energies for %zu continuum functions", fn, energies.size(),
                               nE);
  if (nE < 2)
    return AtomicReportFailure(failure, "Error in %s: %zu continuum functions, at least two needed for a spline", fn,
                               nE);
  // Since nE is at least 2, each energy takes part in a comparison, and a NaN among them is
  // refused as well.
  for (size_t e = 1; e < nE; ++e)
    if (!(energies[e] > energies[e - 1]))
      return AtomicReportFailure(failure, "Error in %s: the energies are not strictly ascending (%g after %g)", fn,
                                 energies[e], energies[e - 1]);
  if (Bd.size() != B.size())
    return AtomicReportFailure(failure, "Error in %s: %zu dual tables for %zu bound tables", fn, Bd.size(), B.size());
  // U[0] and Ud[0] give the slot its length, which EvaluateContinuumSlot checks before filling it.
  // The slot also stays after a later failure. Before B and Bd are used for another call it has to
  // be removed, or the new slot would lie one place beyond the index in the records.
  B.push_back(U[0]);
  Bd.push_back(Ud[0]);
  std::vector<std::vector<double>> rows(nE);
  for (size_t e = 0; e < nE; ++e)
    if (EvaluateContinuumSlot(count, records, length, kernels, nKernels, B, Bd, U[e], Ud[e], rows[e], failure) != 0) return 1;
  std::vector<std::vector<double>> columns;
  // Five energies and 12 values per energy make 5 rows of 12, and after the exchange 12 columns of
  // 5, each matching the energies in length. With no records the rows are empty and no spline
  // results.
  if (Transpose(rows, columns) != 0)
    return AtomicReportFailure(failure, "Error in %s: the value rows differ in length", fn);
  // The splines are created aside, so the caller's list is replaced only once all of them exist.
  std::vector<Interpolation::CubicSpline> out(columns.size());
  for (size_t s = 0; s < columns.size(); ++s) out[s].Create(energies, columns[s]);
  splines = std::move(out);
  return 0;
}
