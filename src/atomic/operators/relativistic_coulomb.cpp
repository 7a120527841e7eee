// Relativistic Coulomb operator from tabulated radial functions, two parallel passes over the
// first shell of the class representatives.
#include "atomic/operators/relativistic_coulomb.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "atomic/operators/atomic_u.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/slater_kernels.h"
#include "builders/coulomb_operators.h"
#include "host/parallel_work.h"
#include "host/verbosity.h"

namespace {

// The orbital number l of kappa: 1 gives 1 and 2 gives 2, while -1 gives 0 and -2 gives 1.
int RelCoulombL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }

// Everything the passes read: shared and read only inside the parallel regions.
struct RelCoulombInput {
  unsigned NF;
  unsigned n;  // grid points
  const double* grid;
  // powers[p * n + i] is grid[i] to the power p, as filled by Init_Slater_Kernel.
  const double* powers;
  const std::vector<int>* kappas;
  const std::vector<std::vector<uint16_t>>* lists;
  // density[(a * shells + b) * n + i] = P_a P_b + Q_a Q_b at grid point i
  const std::vector<double>* density;
  size_t shells;
};

// The integrals of the quadruple (t, u, v, w) (pairs (t, v) and (u, w)); false when its multipole
// range is empty.
bool RelCoulombIntegrals(const RelCoulombInput& in, size_t t, size_t u, size_t v, size_t w, std::vector<double>& R) {
  // With j = |kappa| - 1/2 the triangle rules |j - j'| <= k <= j + j' of the two pairs become the
  // integer bounds below. kmin is then raised by one if needed to make l_t + l_v + k even, and k
  // goes on in steps of 2. For kappas t = u = -1 and v = w = 1 the range is 0 to 1, l_t + l_v is
  // 1, so kmin moves to 1 and R gets one value.
  const std::vector<int>& kappa = *in.kappas;
  const int at = std::abs(kappa[t]), au = std::abs(kappa[u]), av = std::abs(kappa[v]), aw = std::abs(kappa[w]);
  int kmin = std::max(std::abs(at - av), std::abs(au - aw));
  const int kmax = std::min(at + av, au + aw) - 1;
  if ((RelCoulombL(kappa[t]) + RelCoulombL(kappa[v]) + kmin) % 2 != 0) ++kmin;
  if (kmin > kmax) return false;
  // Reached only for a non-empty range: after a false return R still holds the values of an
  // earlier quadruple, so callers have to skip the class. Clearing keeps the capacity for the next
  // one.
  R.clear();
  const double* rho13 = in.density->data() + (t * in.shells + v) * in.n;
  const double* rho24 = in.density->data() + (u * in.shells + w) * in.n;
  for (int k = kmin; k <= kmax; k += 2)
    R.push_back(Slater_Integrate_optimize(in.n, in.grid, in.powers, k, rho13, rho24));
  return true;
}

// Builds the given shell orders from one integral array (the first into a per-class operator) and
// merges the class into op under the program-wide lock.
void RelCoulombBuildClass(const RelCoulombInput& in, const std::array<size_t, 4>* orders, size_t count,
                          const std::vector<double>& R, OperatorType* op) {
  // One R serves all orders because the densities are symmetric in their two shells and the
  // integral does not change when the pairs trade places. The class is collected here first, so
  // that op, which grows over the whole pass, takes a single addition per class.
  OperatorType cls;
  // count has to be at least 1, since the first order is what gives cls its contents. Both passes
  // put the representative itself at position 0 unconditionally.
  for (size_t o = 0; o < count; ++o) {
    const std::array<size_t, 4>& s = orders[o];
    const std::vector<int>& kappa = *in.kappas;
    const std::vector<std::vector<uint16_t>>& lists = *in.lists;
    if (o == 0) {
      CreateOperatorCoulombFourRelativisticShells(in.NF, kappa[s[0]], kappa[s[1]], kappa[s[2]], kappa[s[3]],
                                                  lists[s[0]].data(), lists[s[1]].data(), lists[s[2]].data(),
                                                  lists[s[3]].data(), R.data(), &cls);
      continue;
    }
    OperatorType tmp;
    CreateOperatorCoulombFourRelativisticShells(in.NF, kappa[s[0]], kappa[s[1]], kappa[s[2]], kappa[s[3]],
                                                lists[s[0]].data(), lists[s[1]].data(), lists[s[2]].data(),
                                                lists[s[3]].data(), R.data(), &tmp);
    OperatorAdd(&cls, tmp, 1.0, 0.0);
    FreeOperator(&tmp);
  }
  OperatorAdd(op, cls, 1.0, 0.0);
  FreeOperator(&cls);
}

// Each thread gathers its classes in an operator of its own; these join the result in thread order
// (joined as the threads finished, the terms and the sums of equal terms changed between runs).
class RelCoulombThreadParts {
 public:
  // Sized with the largest possible team, so that every thread number is a valid index. Each part
  // starts as an empty operator because classes are added to it, and a thread that gets no class
  // still has something to join.
  RelCoulombThreadParts(unsigned NF, int threads) : parts_(size_t(std::max(threads, 1))) {
    for (OperatorType& part : parts_) CreateEmptyCoulombOperator(NF, &part);
  }
  // Also runs when Rethrow throws before the join, so the partial operators are released on that
  // path too.
  ~RelCoulombThreadParts() {
    for (OperatorType& part : parts_) FreeOperator(&part);
  }
  RelCoulombThreadParts(const RelCoulombThreadParts&) = delete;
  RelCoulombThreadParts& operator=(const RelCoulombThreadParts&) = delete;
  OperatorType* Of(int thread) { return &parts_[size_t(thread)]; }
  // Has to be called after the parallel region, when no thread writes to its part any more. The
  // static schedule gives each thread the same values of t for a given team size, so the fixed
  // order here fixes the order of the additions.
  void JoinInto(OperatorType* op) {
    for (OperatorType& part : parts_) OperatorAdd(op, part, 1.0, 0.0);
  }

 private:
  std::vector<OperatorType> parts_;
};

// Classes whose two pairs share their smaller shell t: representatives (t, t, u, w), t <= u <= w.
void RelCoulombPassA(const RelCoulombInput& in, OperatorType* op) {
  const long shells = static_cast<long>(in.shells);
  RelCoulombThreadParts parts(in.NF, omp_get_max_threads());
  // An exception must not leave an OpenMP region. The body of each iteration therefore goes
  // through team.Run, and Rethrow is called after the region and before the join, so that
  // incomplete parts are not added to op.
  korvan::TeamExceptions team;
#pragma omp parallel
  {
    OperatorType* mine = parts.Of(omp_get_thread_num());
    // R and orders are declared inside the region so that each thread has its own and reuses them
    // from class to class.
    std::vector<double> R;
    std::array<size_t, 4> orders[8];
#pragma omp for schedule(static)
    for (long tt = 0; tt < shells; ++tt) {
      team.Run([&] {
        const size_t t = static_cast<size_t>(tt);
        for (size_t u = t; u < in.shells; ++u)
          for (size_t w = u; w < in.shells; ++w) {
            if (!RelCoulombIntegrals(in, t, t, u, w, R)) continue;
            size_t c = 0;
            // The pairs are (t, u) and (t, w). The further orders swap the shells within a pair or
            // exchange the pairs, and the conditions drop those that would repeat an earlier one:
            // t < u < w gives eight orders, t = u < w or t < u = w four, and t = u = w just one. A
            // repeated order would count its terms twice.
            orders[c++] = {t, t, u, w};
            if (u != t) orders[c++] = {u, t, t, w};
            if (w != t) orders[c++] = {t, w, u, t};
            if (w != t && u != t) orders[c++] = {u, w, t, t};
            if (w != u) orders[c++] = {t, t, w, u};
            if (w != u && u != t) orders[c++] = {t, u, w, t};
            if (w != u && w != t) orders[c++] = {w, t, t, u};
            if (w != u && w != t && u != t) orders[c++] = {w, u, t, t};
            RelCoulombBuildClass(in, orders, c, R, mine);
          }
      });
    }
  }
  team.Rethrow();
  parts.JoinInto(op);
}

// All other classes: representatives (t, u, v, w) with t < u, v >= t, w >= u.
void RelCoulombPassB(const RelCoulombInput& in, OperatorType* op) {
  // The smallest shell t is in the first pair only, because u and w are both larger. Together with
  // pass A this meets every quadruple once. For two shells, pass A has (0,0,0,0), (0,0,0,1),
  // (0,0,1,1) and (1,1,1,1) with 1 + 4 + 4 + 1 orders, pass B has (0,1,0,1) and (0,1,1,1) with 2 +
  // 4, in all 16 = 2^4.
  const long shells = static_cast<long>(in.shells);
  RelCoulombThreadParts parts(in.NF, omp_get_max_threads());
  korvan::TeamExceptions team;
#pragma omp parallel
  {
    OperatorType* mine = parts.Of(omp_get_thread_num());
    std::vector<double> R;
    std::array<size_t, 4> orders[8];
#pragma omp for schedule(static)
    for (long tt = 0; tt < shells; ++tt) {
      team.Run([&] {
        const size_t t = static_cast<size_t>(tt);
        for (size_t u = t + 1; u < in.shells; ++u)
          for (size_t v = t; v < in.shells; ++v)
            for (size_t w = u; w < in.shells; ++w) {
              if (!RelCoulombIntegrals(in, t, u, v, w, R)) continue;
              size_t c = 0;
              // Swapping within the first pair is new only for v != t, within the second only for
              // w != u, so a class has two, four or eight orders.
              orders[c++] = {t, u, v, w};
              if (v != t) orders[c++] = {v, u, t, w};
              if (w != u) orders[c++] = {t, w, v, u};
              if (w != u && v != t) orders[c++] = {v, w, t, u};
              // Exchanging the pairs needs no condition: t occurs in just one of them, so the
              // exchanged order always differs from those above.
              orders[c++] = {u, t, w, v};
              if (v != t) orders[c++] = {u, v, w, t};
              if (w != u) orders[c++] = {w, t, u, v};
              if (w != u && v != t) orders[c++] = {w, v, u, t};
              RelCoulombBuildClass(in, orders, c, R, mine);
            }
      });
    }
  }
  team.Rethrow();
  parts.JoinInto(op);
}

// Times a scope, so the early return for an empty shell list and an exception end the timing as
// well. The flag is read once and kept, which pairs each start with its end even if GlobalTimeOn
// changes in between.
class RelCoulombTimer {
 public:
  RelCoulombTimer() : on_((GlobalTimeOn & 0x100u) != 0) {
    if (on_) BeginTiming("Create Atomic U Relativistic", &GlobalTime);
  }
  ~RelCoulombTimer() {
    if (on_) EndTiming("Create Atomic U Relativistic", &GlobalTime);
  }
  RelCoulombTimer(const RelCoulombTimer&) = delete;
  RelCoulombTimer& operator=(const RelCoulombTimer&) = delete;

 private:
  bool on_;
};

}  // namespace

// Row p of the table holds the p-th power of every grid point. Multipoles go up to |kappa| +
// |kappa'| - 1 <= 2K - 1, so the last row 2K also covers the power k + 1. Kappas -1 and 2 give K =
// 2 and five rows; without kappas K stays 1 and there are three.
void Init_Slater_Kernel(const std::vector<int>& kappas, const std::vector<double>& grid, std::vector<double>& table) {
  int K = 1;
  for (int kappa : kappas) K = std::max(K, std::abs(kappa));
  const size_t n = grid.size();
  table.assign(static_cast<size_t>(2 * K + 1) * n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // Starting from 1 makes row 0 equal to 1 even at a grid point 0.
    double x = 1.0;
    for (int p = 0; p <= 2 * K; ++p) {
      table[static_cast<size_t>(p) * n + i] = x;
      x *= grid[i];
    }
  }
}

void Create_Relativistic_Coulomb_Operator(const std::vector<std::vector<double>>& rows, const std::vector<double>& grid,
                                          const std::vector<std::vector<uint16_t>>& lists,
                                          const std::vector<int>& kappas, unsigned NF, OperatorType* op) {
  RelCoulombTimer timer;
  // Overwrites op with an empty operator before the early return, so a call without shells still
  // gives a valid result and the passes have something to add to.
  CreateEmptyCoulombOperator(NF, op);
  const size_t shells = kappas.size();
  if (shells == 0) return;
  const size_t n = grid.size();
  std::vector<double> powers;
  Init_Slater_Kernel(kappas, grid, powers);
  // Both (a, b) and (b, a) are stored, so the passes can look up a pair in either order. The size
  // grows with the square of the shell count: 10 shells on 1000 points take 100000 doubles.
  std::vector<double> density(shells * shells * n);
  for (size_t a = 0; a < shells; ++a)
    for (size_t b = 0; b < shells; ++b) {
      double* d = density.data() + (a * shells + b) * n;
      // A row is the large component on the n grid points followed by the small one, so it has to
      // hold 2n values; the offset n below reaches the small part.
      const double* fa = rows[a].data();
      const double* fb = rows[b].data();
      for (size_t i = 0; i < n; ++i) d[i] = fa[i] * fb[i] + fa[n + i] * fb[n + i];
    }
  // Holds pointers to local vectors and to the arguments, so it is valid only during the two
  // passes, which must not change any of them.
  const RelCoulombInput in{NF, static_cast<unsigned>(n), grid.data(), powers.data(), &kappas, &lists, &density, shells};
  RelCoulombPassA(in, op);
  RelCoulombPassB(in, op);
}

void CreateOperatorCoulombRelativisticOneIntegral(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4,
                                                  const uint16_t* I1, const uint16_t* I2, const uint16_t* I3,
                                                  const uint16_t* I4, const double* values, unsigned n1, unsigned n2,
                                                  unsigned n3, unsigned n4, OperatorType* out) {
  // The same class expansion as the atomic U records: one implementation of the images.
  CreateOperatorAtomicURelativisticOneIntegral(NF, kappa1, kappa2, kappa3, kappa4, I1, I2, I3, I4, values, n1, n2,
                                               n3, n4, out);
}

namespace {

// WholeClass lets a record stand for all its symmetry images, so a class should be listed once.
// OwnOrder builds just the shell order of the record, so the records have to list every order that
// is wanted.
enum class RecordTerms { WholeClass, OwnOrder };

// The terms of the kept records: the first straight into out, each further one built on its own and
// added once. A record without values (no multipole) or below the threshold is left out.
void AddCoulombRecordTerms(unsigned NF, const SlaterIntegralArray& records, unsigned short** lists, RecordTerms terms,
                           double threshold, OperatorType* out) {
  // The record's Index entries select the mode lists, so lists has to cover the largest shell
  // number that occurs in a record.
  const auto build = [&](const SSlaterIntegral& x, OperatorType* target) {
    const unsigned* n = x.Index;
    if (terms == RecordTerms::WholeClass)
      CreateOperatorCoulombRelativisticOneIntegral(NF, x.Kappa[0], x.Kappa[1], x.Kappa[2], x.Kappa[3], lists[n[0]],
                                                   lists[n[1]], lists[n[2]], lists[n[3]], x.Values, n[0], n[1], n[2],
                                                   n[3], target);
    else
      CreateOperatorCoulombFourRelativisticShells(NF, x.Kappa[0], x.Kappa[1], x.Kappa[2], x.Kappa[3], lists[n[0]],
                                                  lists[n[1]], lists[n[2]], lists[n[3]], x.Values, target);
  };
  bool first = true;
  for (size_t r = 0; r < records.size(); ++r) {
    const SSlaterIntegral& x = records[r];
    // NK is tested first because a record without multipoles has no Values[0] to read. Only the
    // magnitude of the first value is compared: with a threshold of 0.001 a record {-0.2} stays,
    // while {0.0001, 0.5} goes as a whole. Writing the test as a negated >= also drops NaN, for
    // which every comparison is false.
    if (x.NK <= 0 || !(std::fabs(x.Values[0]) >= threshold)) continue;
    // out comes in without contents, so the first kept record has to be built into it; adding is
    // possible only from the second on.
    if (first) {
      build(x, out);
      first = false;
      continue;
    }
    OperatorType one;
    build(x, &one);
    OperatorAdd(out, one, 1.0, 0.0);
    FreeOperator(&one);
  }
  // With no record kept nothing has written to out yet, so it becomes an empty operator and the
  // caller gets a valid result in every case.
  if (first) CreateEmptyCoulombOperator(NF, out);
}

// Every record is kept by a threshold of 0 (the magnitude test fails only for NaN integrals).
constexpr double kKeepEveryRecord = 0.0;

}  // namespace

int CreateOperatorSingleCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                            unsigned N, const int** tuples, unsigned ntuples,
                                            unsigned short** indexLists, OperatorType* out, double threshold) {
  // One record is expected per tuple, so ntuples is also the length of the array.
  const SlaterIntegralArray records(GetSlaterIntegrals(functions, nfunctions, grid, N, tuples, ntuples), ntuples);
  AddCoulombRecordTerms(NF, records, indexLists, RecordTerms::WholeClass, threshold, out);
  return 0;
}

int CreateOperatorFastCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                          unsigned N, const int** tuples, unsigned ntuples,
                                          unsigned short** indexLists, OperatorType* out) {
  const SlaterIntegralArray records(GetSlaterIntegrals(functions, nfunctions, grid, N, tuples, ntuples), ntuples);
  // Prints the first integral of the first record that has any, skipping records without a
  // multipole; it has no effect on the operator.
  for (size_t r = 0; r < records.size(); ++r)
    if (records[r].NK > 0) {
      std::printf("%E\n", records[r].Values[0]);
      break;
    }
  AddCoulombRecordTerms(NF, records, indexLists, RecordTerms::WholeClass, kKeepEveryRecord, out);
  return 0;
}

int CreateOperatorFastCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                          unsigned N, std::vector<int> kappas, unsigned short** indexLists,
                                          OperatorType* out) {
  unsigned count = 0;
  // count is an output of this call, so the call stands in a statement of its own: as an argument
  // next to count its order of evaluation would not be fixed. There is no tuple list here; the
  // driver makes the records from the kappas.
  SSlaterIntegral* raw = GetSlaterIntegrals(functions, nfunctions, grid, N, std::move(kappas), count);
  const SlaterIntegralArray records(raw, count);
  AddCoulombRecordTerms(NF, records, indexLists, RecordTerms::WholeClass, kKeepEveryRecord, out);
  return 0;
}

// The variant with OwnOrder: no images are added, so the tuples have to contain every shell order
// of the operator. Integrals and operator are timed separately, and the timings are printed on
// each call.
int CreateOperatorFullCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                          unsigned N, const int** tuples, unsigned ntuples,
                                          unsigned short** indexLists, OperatorType* out) {
  BeginTiming("GetSlaterIntegrals", &GlobalTime);
  const SlaterIntegralArray records(GetSlaterIntegrals(functions, nfunctions, grid, N, tuples, ntuples), ntuples);
  EndTiming("GetSlaterIntegrals", &GlobalTime);
  BeginTiming("CreateOperatorCoulomb", &GlobalTime);
  AddCoulombRecordTerms(NF, records, indexLists, RecordTerms::OwnOrder, kKeepEveryRecord, out);
  EndTiming("CreateOperatorCoulomb", &GlobalTime);
  PrintTiming(GlobalTime);
  return 0;
}
