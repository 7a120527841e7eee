// Atomic U builders over Slater-integral records.
#include "atomic/operators/atomic_u.h"

#include <algorithm>
#include <array>

#include "atomic/radial/slater_drivers.h"
#include "builders/coulomb_operators.h"
#include "host/verbosity.h"

namespace {

// Calls term(p, q, r, s) for every image of R^k(i1 i2; i3 i4) in insertion order, with roles
// 0..3 standing for i1..i4. The first call initialises the target, later ones are added.
template <class Term>
void ForEachAtomicUImage(unsigned i1, unsigned i2, unsigned i3, unsigned i4, Term&& term) {
  // The unchanged order is called without a test, so term runs at least once whatever the shells
  // are. The tests below compare shell numbers, not roles: shells (0 0; 1 1) give four calls, (0
  // 0; 1 1), (1 0; 0 1), (0 1; 1 0) and (1 1; 0 0), while (0 1; 0 1) gives two and four equal
  // shells give one.
  term(0, 1, 2, 3);
  if (i1 != i3) term(2, 1, 0, 3);
  if (i2 != i4) {
    term(0, 3, 2, 1);
    // Both swaps together need both pairs to differ: with i1 == i3 this would repeat the image
    // just made and count the integral twice.
    if (i1 != i3) term(2, 3, 0, 1);
  }
  // Exchanging the two electrons turns (i1 i2; i3 i4) into (i2 i1; i4 i3). With i1 == i2 and i3 ==
  // i4 that is the same order again and its swapped forms repeat those above, so the whole half is
  // left out.
  if (!(i1 == i2 && i3 == i4)) {
    term(1, 0, 3, 2);
    if (i1 != i3) term(1, 2, 3, 0);
    if (i2 != i4) {
      term(3, 0, 1, 2);
      if (i1 != i3) term(3, 2, 1, 0);
    }
  }
}

// Builds the first image into O and adds the others through a temporary.
template <class Build>
void BuildAtomicUImages(unsigned i1, unsigned i2, unsigned i3, unsigned i4, OperatorType* O, Build&& build) {
  // build initialises the operator it is given, so only the first image may go straight into O; a
  // second build into O would lose the sum already held there.
  bool first = true;
  ForEachAtomicUImage(i1, i2, i3, i4, [&](int p, int q, int r, int s) {
    if (first) {
      build(p, q, r, s, O);
      first = false;
      return;
    }
    OperatorType T;
    build(p, q, r, s, &T);
    OperatorAdd(O, T, 1.0, 0.0);
    FreeOperator(&T);
  });
}

// Times the scope it is declared in: the destructor ends the timing on every way out, exceptions
// included. The flag is read once into on_, so a begin is matched by an end even if GlobalTimeOn
// changes in between. Copying is barred because a copy would end the same timing a second time.
class AtomicUTimer {
 public:
  AtomicUTimer() : on_((GlobalTimeOn & 0x100u) != 0) {
    if (on_) BeginTiming(kName, &GlobalTime);
  }
  ~AtomicUTimer() {
    if (on_) EndTiming(kName, &GlobalTime);
  }
  AtomicUTimer(const AtomicUTimer&) = delete;
  AtomicUTimer& operator=(const AtomicUTimer&) = delete;

 private:
  static constexpr const char* kName = "Create Atomic U Relativistic";
  bool on_;
};

// Record 0 straight into O, every further record accumulated on its own and added once.
template <class OneIntegral>
void AccumulateAtomicURecords(unsigned NF, size_t count, OperatorType* O, OneIntegral&& one) {
  // No call of one would follow here to initialise O, so the empty operator is made instead;
  // callers can then use and release O in the same way for zero records.
  if (count == 0) {
    CreateEmptyCoulombOperator(NF, O);
    return;
  }
  one(size_t(0), O);
  for (size_t r = 1; r < count; ++r) {
    // A collects all the images of record r before it reaches O. With three records, O receives
    // two additions here, besides those made inside one while record 0 is built in place.
    OperatorType A;
    one(r, &A);
    OperatorAdd(O, A, 1.0, 0.0);
    FreeOperator(&A);
  }
}

}  // namespace

int CreateEmptyCoulombOperator(unsigned NF, OperatorType* O) {
  InitNamedOperator(O, "Coulomb Operator");
  O->NFermion = NF;
  // NF / 8 rounded up: 8 modes give 1, 9 modes give 2. Zero is taken apart because NF - 1 is
  // unsigned and would wrap round.
  O->NWord = NF == 0 ? 0 : std::min(((NF - 1) >> 3) + 1, NF);
  InitOperatorFixedLength(O, 2, 8);
  InitOperatorFixedLength(O, 4, 8);
  return 0;
}

// Kappas and lists are put in arrays by role, so one role number picks both and a shell keeps its
// own list in every image: (2, 1, 0, 3) passes kappa3 with list3 first and kappa1 with list1
// third. R goes unchanged to each image. The shell numbers i1..i4 serve only to tell which images
// coincide.
int CreateOperatorAtomicURelativisticOneIntegral(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4,
                                                 const uint16_t* list1, const uint16_t* list2, const uint16_t* list3,
                                                 const uint16_t* list4, const double* R, unsigned i1, unsigned i2,
                                                 unsigned i3, unsigned i4, OperatorType* O) {
  const int kappa[4] = {kappa1, kappa2, kappa3, kappa4};
  const uint16_t* list[4] = {list1, list2, list3, list4};
  BuildAtomicUImages(i1, i2, i3, i4, O, [&](int p, int q, int r, int s, OperatorType* target) {
    CreateOperatorCoulombFourRelativisticShells(NF, kappa[p], kappa[q], kappa[r], kappa[s], list[p], list[q], list[r],
                                                list[s], R, target);
  });
  return 0;
}

// Works as the relativistic form does, but each role carries a down and an up list, passed in that
// order. The angular momenta must not be negative, since they are cast to unsigned for the
// four-shell builder.
int CreateOperatorAtomicUNonRelOneIntegral(unsigned NF, int l1, int l2, int l3, int l4, const uint16_t* down1,
                                           const uint16_t* up1, const uint16_t* down2, const uint16_t* up2,
                                           const uint16_t* down3, const uint16_t* up3, const uint16_t* down4,
                                           const uint16_t* up4, const double* R, unsigned i1, unsigned i2, unsigned i3,
                                           unsigned i4, OperatorType* O) {
  const int l[4] = {l1, l2, l3, l4};
  const uint16_t* dn[4] = {down1, down2, down3, down4};
  const uint16_t* up[4] = {up1, up2, up3, up4};
  BuildAtomicUImages(i1, i2, i3, i4, O, [&](int p, int q, int r, int s, OperatorType* target) {
    CreateOperatorCoulombFourShells(NF, unsigned(l[p]), unsigned(l[q]), unsigned(l[r]), unsigned(l[s]), dn[p], up[p],
                                    dn[q], up[q], dn[r], up[r], dn[s], up[s], R, target);
  });
  return 0;
}

// The shell numbers in x.Index do two jobs: they pick the index lists and they decide which images
// are distinct. Each must therefore be a valid position in lists. With count 0 neither records nor
// lists is read.
int AddAtomicURelativisticRecords(unsigned NF, const SSlaterIntegral* records, size_t count, unsigned short** lists,
                                  OperatorType* O) {
  AccumulateAtomicURecords(NF, count, O, [&](size_t r, OperatorType* target) {
    const SSlaterIntegral& x = records[r];
    CreateOperatorAtomicURelativisticOneIntegral(NF, x.Kappa[0], x.Kappa[1], x.Kappa[2], x.Kappa[3], lists[x.Index[0]],
                                                 lists[x.Index[1]], lists[x.Index[2]], lists[x.Index[3]], x.Values,
                                                 x.Index[0], x.Index[1], x.Index[2], x.Index[3], target);
  });
  return 0;
}

int CreateOperatorAtomicURelativistic(unsigned NF, const std::vector<std::vector<double>>& tabulated,
                                      const std::vector<double>& grid, const std::vector<int>& kappas,
                                      unsigned short** lists, OperatorType* O, bool continuum) {
  AtomicUTimer timer;
  // count starts at 0 and stays there when kappas is empty and the integral call is skipped, so a
  // null array always comes with size 0.
  unsigned count = 0;
  SSlaterIntegral* raw = kappas.empty() ? nullptr : GetSlaterIntegrals(tabulated, grid, kappas, count, continuum);
  const SlaterIntegralArray records(raw, count);
  return AddAtomicURelativisticRecords(NF, records.get(), records.size(), lists, O);
}

int CreateOperatorAtomicUNonRel(unsigned NF, const std::vector<Interpolation::InterpolatingFunction*>& functions,
                                const std::vector<int>& labels, unsigned short** lists, OperatorType* O,
                                bool continuum) {
  unsigned count = 0;
  SSlaterIntegral* raw = labels.empty() ? nullptr : GetSlaterIntegrals(functions, labels, count, continuum);
  const SlaterIntegralArray records(raw, count);
  AccumulateAtomicURecords(NF, records.size(), O, [&](size_t r, OperatorType* target) {
    const SSlaterIntegral& x = records[r];
    const unsigned* i = x.Index;
    // The label -(l+1) is turned back into l by -1 - label: -1 gives 0, -2 gives 1, -3 gives 2.
    // Shell 3 takes its spin-down modes from list 6 and its spin-up modes from list 7.
    CreateOperatorAtomicUNonRelOneIntegral(NF, -1 - x.Kappa[0], -1 - x.Kappa[1], -1 - x.Kappa[2], -1 - x.Kappa[3],
                                           lists[2 * i[0]], lists[2 * i[0] + 1], lists[2 * i[1]], lists[2 * i[1] + 1],
                                           lists[2 * i[2]], lists[2 * i[2] + 1], lists[2 * i[3]], lists[2 * i[3] + 1],
                                           x.Values, i[0], i[1], i[2], i[3], target);
  });
  return 0;
}

namespace {

// Builds the given role orders of one record: the first into target, the rest added to it.
void BuildConservingOrders(unsigned NF, const SSlaterIntegral& x, unsigned short** lists,
                           const std::vector<std::array<int, 4>>& orders, OperatorType* target) {
  // orders must hold at least one entry, or target would be left uninitialised; both functions
  // that make the orders start with the unchanged one.
  bool first = true;
  for (const auto& o : orders) {
    const auto build = [&](OperatorType* out) {
      CreateOperatorCoulombFourRelativisticShells(NF, x.Kappa[o[0]], x.Kappa[o[1]], x.Kappa[o[2]], x.Kappa[o[3]],
                                                  lists[x.Index[o[0]]], lists[x.Index[o[1]]], lists[x.Index[o[2]]],
                                                  lists[x.Index[o[3]]], x.Values, out);
    };
    if (first) {
      build(target);
      first = false;
      continue;
    }
    OperatorType T;
    build(&T);
    OperatorAdd(target, T, 1.0, 0.0);
    FreeOperator(&T);
  }
}

// Only the electron exchange is added, not the swap of i1 with i3 alone: on the exchange record (0
// 1; 1 0) that swap would give (1 1; 0 0), which moves both electrons to another shell. A record
// on one shell, (0 0; 0 0), keeps its single order, as the exchange would repeat it.
std::vector<std::array<int, 4>> OneListConservingOrders(const SSlaterIntegral& x) {
  std::vector<std::array<int, 4>> orders{{0, 1, 2, 3}};
  if (x.Index[0] != x.Index[1] && x.Index[2] != x.Index[3]) orders.push_back({1, 0, 3, 2});
  return orders;
}

// The electron exchange is added here without a test, which relies on i1 and i2 being different
// shells, one from each list.
std::vector<std::array<int, 4>> TwoListConservingOrders(const SSlaterIntegral& x) {
  const unsigned* n = x.Index;
  std::vector<std::array<int, 4>> orders{{0, 1, 2, 3}, {1, 0, 3, 2}};
  // Exchange-type record, where the first shell returns in the last place: (0 2; 3 0) also gives
  // (0 3; 2 0) and (3 0; 0 2), the terms with shells 2 and 3 reversed. If those two are the same
  // shell, nothing new would arise.
  if (n[2] != n[1] && n[3] == n[0]) {
    orders.push_back({0, 2, 1, 3});
    orders.push_back({2, 0, 3, 1});
  }
  // Direct-type record, where the first shell returns in the third place: (0 2; 0 3) also gives (0
  // 3; 0 2) and (3 0; 2 0). For (0 2; 0 2) the first two orders are already complete.
  if (n[3] != n[1] && n[2] == n[0]) {
    orders.push_back({0, 3, 2, 1});
    orders.push_back({3, 0, 1, 2});
  }
  return orders;
}

}  // namespace

int CreateOperatorAtomicURelativisticOccupationConserving(unsigned NF, const std::vector<std::vector<double>>& rows,
                                                          const std::vector<double>& grid,
                                                          const std::vector<int>& kappas, unsigned short** lists,
                                                          OperatorType* O) {
  AtomicUTimer timer;
  unsigned count = 0;
  SSlaterIntegral* raw = kappas.empty() ? nullptr : GetSlaterIntegralsTwoFilled(rows, grid, kappas, count);
  const SlaterIntegralArray records(raw, count);
  AccumulateAtomicURecords(NF, records.size(), O, [&](size_t r, OperatorType* target) {
    BuildConservingOrders(NF, records[r], lists, OneListConservingOrders(records[r]), target);
  });
  return 0;
}

int CreateOperatorAtomicURelativisticOccupationConserving(unsigned NF, const std::vector<std::vector<double>>& rows,
                                                          const std::vector<double>& grid,
                                                          const std::vector<int>& kappasFirst,
                                                          const std::vector<int>& kappasSecond, unsigned short** lists,
                                                          OperatorType* O) {
  AtomicUTimer timer;
  unsigned count = 0;
  // Either list being empty leaves no pair to couple, so the integrals are skipped and O becomes
  // the empty operator.
  SSlaterIntegral* raw = kappasFirst.empty() || kappasSecond.empty()
                             ? nullptr
                             : GetSlaterIntegralsOneFilled(rows, grid, kappasFirst, kappasSecond, count);
  const SlaterIntegralArray records(raw, count);
  AccumulateAtomicURecords(NF, records.size(), O, [&](size_t r, OperatorType* target) {
    // lists is indexed by the record's shell numbers without an offset, so these must count
    // through both lists in one sequence.
    BuildConservingOrders(NF, records[r], lists, TwoListConservingOrders(records[r]), target);
  });
  return 0;
}

int CreateOperatorAtomicURelativistic(unsigned NF, const std::vector<BSpline::TBSpline*>& large,
                                      const std::vector<BSpline::TBSpline*>& small, const std::vector<int>& kappas,
                                      unsigned short** lists, unsigned Nweights, OperatorType* O) {
  AtomicUTimer timer;
  SlaterIntegralVector records;
  if (!kappas.empty() && GetSlaterIntegrals(large, small, kappas, Nweights, records.records) != 0)
    ReleaseSlaterIntegrals(records.records);
  return AddAtomicURelativisticRecords(NF, records.records.data(), records.records.size(), lists, O);
}

int CreateOperatorAtomicUNonRelativistic(unsigned NF, const std::vector<BSpline::TBSpline*>& splines,
                                         const std::vector<int>& labels, unsigned short** lists, unsigned Nweights,
                                         OperatorType* O) {
  AtomicUTimer timer;
  SlaterIntegralVector records;
  if (!labels.empty() && GetSlaterIntegrals(splines, labels, Nweights, records.records) != 0)
    ReleaseSlaterIntegrals(records.records);
  AccumulateAtomicURecords(NF, records.records.size(), O, [&](size_t r, OperatorType* target) {
    const SSlaterIntegral& x = records.records[r];
    const unsigned* i = x.Index;
    CreateOperatorAtomicUNonRelOneIntegral(NF, -1 - x.Kappa[0], -1 - x.Kappa[1], -1 - x.Kappa[2], -1 - x.Kappa[3],
                                           lists[2 * i[0]], lists[2 * i[0] + 1], lists[2 * i[1]], lists[2 * i[1] + 1],
                                           lists[2 * i[2]], lists[2 * i[2] + 1], lists[2 * i[3]], lists[2 * i[3] + 1],
                                           x.Values, i[0], i[1], i[2], i[3], target);
  });
  return 0;
}
