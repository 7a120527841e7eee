// The relativistic Coulomb operator of tabulated shells: the class passes against the plain sum
// over every ordered quadruple, thread-count independence, Hermiticity and the degenerate grids.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atomic/operators/atomic_u.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/slater_kernels.h"
#include "atomic/operators/relativistic_coulomb.h"
#include "atomic/radial/slater_tuples.h"
#include "builders/coulomb_operators.h"
#include "manybody/operator/operator.h"
#include "../../host/allocation_failures.h"

namespace {

// Checks the relativistic Coulomb builders against operators put together by slower or separate
// routes. A fixture holds tabulated radial functions with kappas and spin-orbital numbers; one set
// of tests hands it straight to the class builder, the other wraps it in raw-pointer views for the
// tabulated builders. Expected operators come from summing four-shell or single-integral pieces,
// or from another builder, and are compared term by term within a tolerance. Each operator that a
// build returns is released with FreeOperator, and tests that change the OpenMP thread count put
// the old one back.
struct RelCoulombFixture {
  std::vector<double> grid;
  // One row per shell, twice as long as the grid: the large component first, then the small one.
  // Code that splits a row relies on this order.
  std::vector<std::vector<double>> rows;
  std::vector<int> kappas;
  // Spin-orbital numbers of each shell, 2|kappa| of them. They run on from shell to shell without
  // gaps, so kappas {-1, -2} give {0, 1} and {2, 3, 4, 5}.
  std::vector<std::vector<uint16_t>> lists;
  unsigned NF = 0;
};

// Shells of the given kappas with smooth, different radial functions (small parts not zero).
RelCoulombFixture MakeRelCoulombFixture(const std::vector<int>& kappas, unsigned points) {
  RelCoulombFixture f;
  f.kappas = kappas;
  for (unsigned i = 0; i < points; ++i) f.grid.push_back(0.1 * i);
  for (size_t s = 0; s < kappas.size(); ++s) {
    std::vector<double> row(2 * points);
    // Orbital l from kappa: kappa = 2 gives l = 2 (d3/2), kappa = -3 also gives l = 2 (d5/2).
    const int l = kappas[s] > 0 ? kappas[s] : -kappas[s] - 1;
    for (unsigned i = 0; i < points; ++i) {
      const double x = f.grid[i];
      // The shell number s enters the exponent and the polynomial, so two shells of equal kappa
      // still get different functions: s = 0 decays as exp(-0.6x), s = 1 as exp(-0.9x) with the
      // factor 1 + 0.2x. Identical functions would hide a mix-up of shell indices.
      row[i] = std::pow(x, l + 1) * std::exp(-(0.6 + 0.3 * s) * x) * (1.0 + 0.2 * s * x);
      row[points + i] = 0.05 * (s + 1) * std::pow(x, l + 1) * std::exp(-0.8 * x);
    }
    f.rows.push_back(row);
    std::vector<uint16_t> list;
    // NF serves as the running counter here and ends as the total number of spin-orbitals.
    for (int m = 0; m < 2 * std::abs(kappas[s]); ++m) list.push_back(static_cast<uint16_t>(f.NF++));
    f.lists.push_back(list);
  }
  return f;
}

// Every ordered quadruple built on its own from the trapezoid integrals.
void RelCoulombBruteForce(const RelCoulombFixture& f, OperatorType* out) {
  InitNamedOperator(out, "Coulomb Operator");
  out->NFermion = f.NF;
  // NF / 8 rounded up: 10 spin-orbitals give 2, and none give 0.
  out->NWord = (f.NF + 7) / 8;
  InitOperatorFixedLength(out, 2, 8);
  InitOperatorFixedLength(out, 4, 8);
  std::vector<double> powers;
  Init_Slater_Kernel(f.kappas, f.grid, powers);
  const size_t n = f.grid.size(), S = f.kappas.size();
  // The two helpers cut a row at n, the grid length, and return copies of its large and small
  // halves.
  auto large = [&](size_t s) { return std::vector<double>(f.rows[s].begin(), f.rows[s].begin() + n); };
  auto small = [&](size_t s) { return std::vector<double>(f.rows[s].begin() + n, f.rows[s].end()); };
  for (size_t a = 0; a < S; ++a)
    for (size_t b = 0; b < S; ++b)
      for (size_t c = 0; c < S; ++c)
        for (size_t d = 0; d < S; ++d) {
          const int ka = std::abs(f.kappas[a]), kb = std::abs(f.kappas[b]), kc = std::abs(f.kappas[c]),
                    kd = std::abs(f.kappas[d]);
          const int la = f.kappas[a] > 0 ? f.kappas[a] : -f.kappas[a] - 1;
          const int lc = f.kappas[c] > 0 ? f.kappas[c] : -f.kappas[c] - 1;
          // Multipoles k must satisfy the triangle rule for both pairs, a with c and b with d,
          // hence the larger lower bound and the smaller upper bound. As |kappa| = j + 1/2, the
          // upper limit ja + jc equals ka + kc - 1.
          int kmin = std::max(std::abs(ka - kc), std::abs(kb - kd));
          const int kmax = std::min(ka + kc, kb + kd) - 1;
          // la + lc + k must be even, so the first k moves up by one when it is odd, and the loop
          // below steps by 2. Example: a = 1, c = -2, b = d = -1 starts with kmin = 1 and kmax =
          // 1; la + lc + 1 = 3 is odd, kmin becomes 2 and the quadruple drops out.
          if ((la + lc + kmin) % 2) ++kmin;
          if (kmin > kmax) continue;
          // R holds the integrals by rising k without gaps for the skipped parities: R[0] belongs
          // to kmin, R[1] to kmin + 2.
          std::vector<double> R;
          for (int k = kmin; k <= kmax; k += 2)
            R.push_back(Slater_Integrate(f.grid, powers, k, large(a), large(b), large(c), large(d), small(a), small(b),
                                         small(c), small(d)));
          OperatorType T;
          CreateOperatorCoulombFourRelativisticShells(f.NF, f.kappas[a], f.kappas[b], f.kappas[c], f.kappas[d],
                                                      f.lists[a].data(), f.lists[b].data(), f.lists[c].data(),
                                                      f.lists[d].data(), R.data(), &T);
          OperatorAdd(out, T, 1.0, 0.0);
          FreeOperator(&T);
        }
}

// Looks at the number of stored terms, not at their coefficients. The tests use it to make sure
// that two operators do not agree merely because both are empty.
bool RelCoulombHasTerms(const OperatorType& O) {
  // MaxLength is itself a valid index of l, so the loop includes it.
  for (unsigned len = 0; len <= O.MaxLength; ++len)
    if (O.l[len].N > 0) return true;
  return false;
}

// The reference visits all S^4 ordered quadruples, 256 for four shells, while the builder under
// test has to reach the same sum from its classes.
TEST(RelativisticCoulomb, ClassPassesEqualEveryOrderedQuadruple) {
  // One shell; two shells of one kappa (all 16 quadruples); mixed kappas with empty multipole
  // ranges (s1/2 with p1/2 in one pair only) and four distinct shells.
  const std::vector<std::vector<int>> cases = {{-2}, {-1, -1}, {-1, 1, -2}, {-1, 1, -1, 2}};
  for (const auto& kappas : cases) {
    const RelCoulombFixture f = MakeRelCoulombFixture(kappas, 40);
    OperatorType expected, got;
    RelCoulombBruteForce(f, &expected);
    Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &got);
    EXPECT_STREQ(got.name, "Coulomb Operator");
    EXPECT_TRUE(RelCoulombHasTerms(got));
    EXPECT_EQ(QOperatorEqual(&got, &expected, 1e-12), 1) << kappas.size() << " shells";
    EXPECT_TRUE(isOperatorAlmostHermitian(got, 1e-12));
    FreeOperator(&expected);
    FreeOperator(&got);
  }
}

// The comparison allows 1e-12 instead of asking for equal bits, because a different team size may
// add equal terms in a different order and so round differently.
TEST(RelativisticCoulomb, SameForAnyThreadCount) {
  const RelCoulombFixture f = MakeRelCoulombFixture({-1, 1, -2, 2, -3}, 50);
  // The OpenMP setting outlives the test, so the old value is kept and put back for the tests that
  // follow.
  const int saved = omp_get_max_threads();
  OperatorType one, many;
  omp_set_num_threads(1);
  Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &one);
  omp_set_num_threads(4);
  Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &many);
  omp_set_num_threads(saved);
  EXPECT_EQ(QOperatorEqual(&one, &many, 1e-12), 1);
  FreeOperator(&one);
  FreeOperator(&many);
}

// Term order, codes and values bit for bit.
bool RelCoulombIdenticalTerms(const OperatorType& a, const OperatorType& b) {
  if (a.MaxLength != b.MaxLength) return false;
  for (unsigned len = 0; len <= a.MaxLength; ++len) {
    const OperatorFixedLengthType& x = a.l[len];
    const OperatorFixedLengthType& y = b.l[len];
    // Both flags must agree before any values are read, since QComplex decides below which of the
    // two value arrays is compared.
    if (x.N != y.N || x.QComplex != y.QComplex) return false;
    // With no terms there is nothing to compare, and the arrays need not exist; memcmp must not be
    // given null pointers even for zero bytes.
    if (x.N == 0) continue;
    // Each term of this length has len 16-bit codes. A term of length 0 is a constant and has no
    // codes, only a value.
    if (len > 0 && std::memcmp(x.o, y.o, size_t(x.N) * len * sizeof(uint16_t)) != 0) return false;
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, so even a change in
    // the sign of a zero shows up.
    const bool same = x.QComplex != 0 ? std::memcmp(x.V, y.V, size_t(x.N) * sizeof(Complex16)) == 0
                                      : std::memcmp(x.VRe, y.VRe, size_t(x.N) * sizeof(double)) == 0;
    if (!same) return false;
  }
  return true;
}

TEST(RelativisticCoulomb, SameTermsFromRunToRun) {
  // The classes are built by several threads; their operators must join in one order, so that the
  // terms and the sums of equal terms come out the same in every run at one thread count.
  const RelCoulombFixture f = MakeRelCoulombFixture({-1, 1, -2, 2, -3, 3, -1, -2}, 40);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  OperatorType first;
  Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &first);
  // An order that depends on thread timing may repeat by chance, so five further builds are held
  // against the first one.
  for (int run = 1; run < 6; ++run) {
    OperatorType again;
    Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &again);
    EXPECT_TRUE(RelCoulombIdenticalTerms(first, again)) << "run " << run;
    FreeOperator(&again);
  }
  omp_set_num_threads(saved);
  FreeOperator(&first);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// The classes are built by a team; when its threads other than the first cannot allocate, the
// build raises bad_alloc on the caller's thread instead of ending the
// program, and with memory back the terms are those of a build that never ran short.
TEST(RelativisticCoulomb, ShortOfMemoryInTheTeamRaisesOnTheCaller) {
  const RelCoulombFixture f = MakeRelCoulombFixture({-1, 1, -2, 2, -3, 3, -1, -2}, 40);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  // The reference is built before memory is cut off, with the same four threads, so that a bitwise
  // comparison with the last build is fair.
  OperatorType fed;
  Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &fed);
  korvan_test::SetTeamAllocations(4, 0);
  bool threw = false;
  // An exception that leaves an OpenMP parallel region ends the program. This catch is reached
  // only if the build holds the exception inside the region and raises it again outside.
  try {
    OperatorType starved;
    Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &starved);
    FreeOperator(&starved);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  // The limit is lifted before the check and the next build, as both may need memory.
  korvan_test::SetTeamAllocations(4, -1);
  EXPECT_TRUE(threw);
  OperatorType again;
  Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &again);
  omp_set_num_threads(saved);
  EXPECT_TRUE(RelCoulombIdenticalTerms(fed, again));
  FreeOperator(&fed);
  FreeOperator(&again);
}
#endif

TEST(RelativisticCoulomb, DegenerateInputsGiveEmptyOperators) {
  struct Case {
    std::vector<int> kappas;
    unsigned points;
  };
  // A grid of one or two points has no interior: zero integrals, no terms.
  for (const Case& c : {Case{{-1, -2}, 1}, Case{{-1, -2}, 2}}) {
    const RelCoulombFixture f = MakeRelCoulombFixture(c.kappas, c.points);
    OperatorType O;
    Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &O);
    EXPECT_FALSE(RelCoulombHasTerms(O));
    // The operator is still set up for the 6 spin-orbitals of the two shells, although it holds no
    // terms.
    EXPECT_EQ(O.NFermion, f.NF);
    FreeOperator(&O);
  }
  OperatorType empty;
  // No shells at all: the result must still be a named, valid operator that can be released, with
  // the zero NWord that zero spin-orbitals give.
  Create_Relativistic_Coulomb_Operator({}, {}, {}, {}, 0, &empty);
  EXPECT_STREQ(empty.name, "Coulomb Operator");
  EXPECT_EQ(empty.NWord, 0u);
  EXPECT_FALSE(RelCoulombHasTerms(empty));
  FreeOperator(&empty);
}

// The plain-array views of a fixture: function rows, index lists and tuple rows.
struct RelCoulombArrays {
  // These pointers lead into the rows of the fixture, which therefore has to outlive this object
  // and keep its rows unchanged in size.
  std::vector<double*> functions;
  // Owns the index lists that the pointers in lists lead to. A copy of the whole struct would keep
  // pointing into the original's lists.
  std::vector<std::vector<unsigned short>> listStore;
  std::vector<unsigned short*> lists;
  std::vector<std::vector<int>> tupleStore;
  std::vector<const int*> tuples;

  explicit RelCoulombArrays(RelCoulombFixture& f) {
    for (auto& row : f.rows) functions.push_back(row.data());
    for (const auto& l : f.lists) listStore.emplace_back(l.begin(), l.end());
    for (auto& l : listStore) lists.push_back(l.data());
  }
  // Writes one tuple as eight ints, shell index and kappa in turn. With kappas {-1, 1, -2} the
  // index (0, 0, 1, 2) becomes 0, -1, 0, -1, 1, 1, 2, -2.
  void AddTuple(const myarray& index, const std::vector<int>& kappas) {
    std::vector<int> row;
    for (unsigned i = 0; i < 4; ++i) {
      row.push_back(index[i]);
      row.push_back(kappas[index[i]]);
    }
    tupleStore.push_back(row);
  }
  const int** Tuples() {
    // The pointers are collected afresh at each call, so tuples added since the last one are
    // included. The returned array is valid until the next call or the end of this object.
    tuples.clear();
    for (const auto& t : tupleStore) tuples.push_back(t.data());
    return tuples.data();
  }
};

TEST(RelativisticCoulombTabulated, FastFormsEqualTheAtomicUAndTheInterpolatedBuilders) {
  for (const std::vector<int>& kappas : {std::vector<int>{-2}, {-1, 1, -2}, {-1, 1, -1, 2}}) {
    RelCoulombFixture f = MakeRelCoulombFixture(kappas, 60);
    RelCoulombArrays a(f);
    const unsigned n = unsigned(f.grid.size());
    // The same records through the atomic U builder (kernel scheme on the same tabulation).
    OperatorType atomicU, fastKappas, fastTuples, classes;
    CreateOperatorAtomicURelativistic(f.NF, f.rows, f.grid, kappas, a.lists.data(), &atomicU, false);
    CreateOperatorFastCoulombRelativistic(f.NF, a.functions.data(), unsigned(a.functions.size()), f.grid.data(), n,
                                          kappas, a.lists.data(), &fastKappas);
    EXPECT_STREQ(fastKappas.name, "Coulomb Operator");
    EXPECT_TRUE(RelCoulombHasTerms(fastKappas));
    EXPECT_EQ(QOperatorEqual(&fastKappas, &atomicU, 1e-12), 1) << kappas.size() << " shells";
    EXPECT_TRUE(isOperatorAlmostHermitian(fastKappas, 1e-12));

    // The tuple-list form given the class representatives prints the first integral first.
    for (const auto& [index, kappaTuple] : CreateSlaterTuple(kappas)) a.AddTuple(index, kappas);
    const unsigned ntuples = unsigned(a.tupleStore.size());
    SlaterIntegralArray records(
        GetSlaterIntegrals(a.functions.data(), unsigned(a.functions.size()), f.grid.data(), n, a.Tuples(), ntuples),
        ntuples);
    // records[0] is read next, so an empty array has to stop the test here.
    ASSERT_GT(records.size(), 0u);
    char first[64];
    // Formats the expected line as the builder should print it. The captured output must equal it
    // exactly, so any further output also fails the test.
    std::snprintf(first, sizeof first, "%E\n", records[0].Values[0]);
    testing::internal::CaptureStdout();
    CreateOperatorFastCoulombRelativistic(f.NF, a.functions.data(), unsigned(a.functions.size()), f.grid.data(), n,
                                          a.Tuples(), ntuples, a.lists.data(), &fastTuples);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), first);
    EXPECT_EQ(QOperatorEqual(&fastTuples, &fastKappas, 1e-13), 1);

    // The interpolated-function builder integrates by the trapezoid rule instead of the kernel
    // weights: the same terms, the coefficients within the difference of the two quadratures on
    // this grid (about 1 % of the integrals at a spacing of 0.1).
    Create_Relativistic_Coulomb_Operator(f.rows, f.grid, f.lists, f.kappas, f.NF, &classes);
    // The largest integral over all multipoles sets the scale of the loose comparison: with 0.5 as
    // the largest, coefficients may differ by 0.01.
    double largest = 0;
    for (size_t r = 0; r < records.size(); ++r)
      for (int m = 0; m < records[r].NK; ++m) largest = std::max(largest, std::fabs(records[r].Values[m]));
    // The number of four-operator terms is compared exactly, because the wide tolerance on the
    // coefficients says little about small terms that one side lacks.
    EXPECT_EQ(classes.l[4].N, fastKappas.l[4].N);
    EXPECT_EQ(QOperatorEqual(&classes, &fastKappas, 2e-2 * largest), 1);
    for (OperatorType* O : {&atomicU, &fastKappas, &fastTuples, &classes}) FreeOperator(O);
  }
}

// The Full builder gets each contributing order of the four shells as its own tuple, whereas the
// Fast one is given only the kappas; both must end at the same operator.
TEST(RelativisticCoulombTabulated, FullWithEveryOrderEqualsFast) {
  const std::vector<int> kappas = {-1, 1, -2, 2};
  RelCoulombFixture f = MakeRelCoulombFixture(kappas, 40);
  RelCoulombArrays a(f);
  const int S = int(kappas.size());
  // Of the 4^4 = 256 index quadruples only the contributing ones are added. Both calls take a
  // myarray, but the filter expects kappas and AddTuple expects shell indices.
  for (int p = 0; p < S; ++p)
    for (int q = 0; q < S; ++q)
      for (int r = 0; r < S; ++r)
        for (int t = 0; t < S; ++t)
          if (TupleContributes(myarray(kappas[p], kappas[q], kappas[r], kappas[t]))) a.AddTuple(myarray(p, q, r, t), kappas);
  const unsigned n = unsigned(f.grid.size());
  OperatorType full, fast;
  testing::internal::CaptureStdout();
  CreateOperatorFullCoulombRelativistic(f.NF, a.functions.data(), unsigned(a.functions.size()), f.grid.data(), n,
                                        a.Tuples(), unsigned(a.tupleStore.size()), a.lists.data(), &full);
  const std::string timing = testing::internal::GetCapturedStdout();
  // The timings change from run to run, so only the two labels are looked for.
  EXPECT_NE(timing.find("GetSlaterIntegrals"), std::string::npos) << timing;
  EXPECT_NE(timing.find("CreateOperatorCoulomb"), std::string::npos) << timing;
  CreateOperatorFastCoulombRelativistic(f.NF, a.functions.data(), unsigned(a.functions.size()), f.grid.data(), n,
                                        kappas, a.lists.data(), &fast);
  EXPECT_TRUE(RelCoulombHasTerms(full));
  EXPECT_EQ(QOperatorEqual(&full, &fast, 1e-12), 1);
  FreeOperator(&full);
  FreeOperator(&fast);
}

// The expected operator is the sum of the one-integral operators of the records that pass the
// threshold, compared with what the Single builder makes from the full tuple list.
TEST(RelativisticCoulombTabulated, SingleDropsExactlyTheRecordsBelowTheThreshold) {
  const std::vector<int> kappas = {-1, 1, -2};
  RelCoulombFixture f = MakeRelCoulombFixture(kappas, 50);
  RelCoulombArrays a(f);
  for (const auto& [index, kappaTuple] : CreateSlaterTuple(kappas)) a.AddTuple(index, kappas);
  const unsigned n = unsigned(f.grid.size()), ntuples = unsigned(a.tupleStore.size());
  const unsigned nfun = unsigned(a.functions.size());
  SlaterIntegralArray records(GetSlaterIntegrals(a.functions.data(), nfun, f.grid.data(), n, a.Tuples(), ntuples),
                              ntuples);
  ASSERT_GT(records.size(), 3u);
  std::vector<double> lowest;
  // Only the first value of a record is held against the threshold; its higher multipoles stay or
  // go with it.
  for (size_t r = 0; r < records.size(); ++r) lowest.push_back(std::fabs(records[r].Values[0]));
  std::vector<double> sorted = lowest;
  std::sort(sorted.begin(), sorted.end());
  // The threshold of a middle record: it stays (equal magnitude), every smaller one goes.
  const double threshold = sorted[sorted.size() / 2];
  // The second threshold is the next larger double, which just excludes the middle record. The
  // pair of runs tells >= from >.
  for (double t : {threshold, std::nextafter(threshold, 1e300)}) {
    OperatorType expected, single;
    // The first record kept is built straight into expected, which is how that operator gets set
    // up; later ones are built into a temporary and added.
    bool first = true;
    for (size_t r = 0; r < records.size(); ++r) {
      if (!(lowest[r] >= t)) continue;
      const SSlaterIntegral& x = records[r];
      OperatorType one;
      CreateOperatorCoulombRelativisticOneIntegral(f.NF, x.Kappa[0], x.Kappa[1], x.Kappa[2], x.Kappa[3],
                                                   a.lists[x.Index[0]], a.lists[x.Index[1]], a.lists[x.Index[2]],
                                                   a.lists[x.Index[3]], x.Values, x.Index[0], x.Index[1], x.Index[2],
                                                   x.Index[3], first ? &expected : &one);
      if (!first) {
        OperatorAdd(&expected, one, 1.0, 0.0);
        FreeOperator(&one);
      }
      first = false;
    }
    // If no record had passed, expected would never have been built and could be neither compared
    // nor released.
    ASSERT_FALSE(first);
    CreateOperatorSingleCoulombRelativistic(f.NF, a.functions.data(), nfun, f.grid.data(), n, a.Tuples(), ntuples,
                                            a.lists.data(), &single, t);
    EXPECT_EQ(QOperatorEqual(&single, &expected, 1e-13), 1) << t;
    FreeOperator(&expected);
    FreeOperator(&single);
  }
  // A threshold of 0 keeps everything (the Fast operator); one above every integral keeps nothing.
  OperatorType all, fast, none;
  CreateOperatorSingleCoulombRelativistic(f.NF, a.functions.data(), nfun, f.grid.data(), n, a.Tuples(), ntuples,
                                          a.lists.data(), &all, 0.0);
  CreateOperatorFastCoulombRelativistic(f.NF, a.functions.data(), nfun, f.grid.data(), n, kappas, a.lists.data(),
                                        &fast);
  EXPECT_EQ(QOperatorEqual(&all, &fast, 1e-13), 1);
  // Twice the largest first value lies above each of them, so no record is kept, yet the operator
  // must still carry its name and NFermion.
  CreateOperatorSingleCoulombRelativistic(f.NF, a.functions.data(), nfun, f.grid.data(), n, a.Tuples(), ntuples,
                                          a.lists.data(), &none, 2 * sorted.back());
  EXPECT_STREQ(none.name, "Coulomb Operator");
  EXPECT_EQ(none.NFermion, f.NF);
  EXPECT_FALSE(RelCoulombHasTerms(none));
  for (OperatorType* O : {&all, &fast, &none}) FreeOperator(O);
}

TEST(RelativisticCoulombTabulated, OneIntegralBuildsEachOrderOfTheClassOnce) {
  // Records (0,0,0,0), (0,0,1,1) and (0,1,2,3): 1, 4 and 8 orders, each the four-shell term set.
  const std::vector<int> kappas = {-1, -1, -1, -1};
  RelCoulombFixture f = MakeRelCoulombFixture(kappas, 4);
  RelCoulombArrays a(f);
  // One value is enough: four s1/2 shells allow k = 0 and 1 by the triangle rule, and parity
  // leaves only k = 0. The radial functions of the fixture play no part here.
  const double R[] = {0.75};
  struct Case {
    std::array<unsigned, 4> record;
    std::vector<std::array<unsigned, 4>> orders;
  };
  // The orders follow from swapping positions 0 and 2, swapping 1 and 3, and exchanging the two
  // pairs. For (0,0,1,1) the exchange of pairs gives the same record back, which leaves 4 of the
  // 8.
  const Case cases[] = {
      {{0, 0, 0, 0}, {{0, 0, 0, 0}}},
      {{0, 0, 1, 1}, {{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}}},
      {{0, 1, 2, 3},
       {{0, 1, 2, 3}, {2, 1, 0, 3}, {0, 3, 2, 1}, {2, 3, 0, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}, {3, 0, 1, 2}, {3, 2, 1, 0}}},
  };
  for (const Case& c : cases) {
    const auto& n = c.record;
    OperatorType got, expected;
    CreateOperatorCoulombRelativisticOneIntegral(f.NF, -1, -1, -1, -1, a.lists[n[0]], a.lists[n[1]], a.lists[n[2]],
                                                 a.lists[n[3]], R, n[0], n[1], n[2], n[3], &got);
    // Starts the sum from an operator without terms, so that each order, the first included, is
    // added in the same way.
    CreateEmptyCoulombOperator(f.NF, &expected);
    for (const auto& o : c.orders) {
      OperatorType T;
      CreateOperatorCoulombFourRelativisticShells(f.NF, -1, -1, -1, -1, a.lists[o[0]], a.lists[o[1]], a.lists[o[2]],
                                                  a.lists[o[3]], R, &T);
      OperatorAdd(&expected, T, 1.0, 0.0);
      FreeOperator(&T);
    }
    EXPECT_EQ(QOperatorEqual(&got, &expected, 1e-15), 1) << c.orders.size() << " orders";
    FreeOperator(&got);
    FreeOperator(&expected);
  }
}

}  // namespace
