// Unit-integral Auger-Meitner operators, one per continuum tuple and multipole.
#include "atomic/operators/auger_meitner_operators.h"

#include <cstdio>

#include "atomic/operators/atomic_u.h"

// Turns Slater-integral records into Coulomb operators, one per multipole, each built with value 1
// for its multipole and 0 for the rest. Both entry points hand their records to per-record
// builders that share one template walking the multipoles; CreateAugerMeitnerU makes its own
// records and also chooses between relativistic and spin-split index lists. The ops and built
// vectors grow in step, so entry i of one belongs to entry i of the other. The destructor releases
// just the entries whose flag is still set, which is how Take can hand an operator out without a
// second release.
AugerMeitnerOperatorList::~AugerMeitnerOperatorList() {
  for (size_t i = 0; i < ops.size(); ++i)
    if (built[i]) FreeOperator(&ops[i]);
}

// Index i must be below ops.size(). Clearing both the flag and the slot leaves the returned record
// as the sole holder of its storage.
OperatorType AugerMeitnerOperatorList::Take(size_t i) {
  OperatorType O = ops[i];
  built[i] = false;
  ops[i] = OperatorType{};
  return O;
}

namespace {

// For each multipole of record x in turn: its value 1 and the others 0, the operator built by
// build(values, out) into a fresh record appended to ops; the values are all 0 again afterwards.
template <class Build>
void AugerMeitnerUnitOperators(SSlaterIntegral& x, AugerMeitnerOperatorList& ops, Build&& build) {
  // Each pass below resets just its own entry, so leftovers must go first; with NK = 3 the builds
  // then see (1,0,0), (0,1,0) and (0,0,1).
  for (int m = 0; m < x.NK; ++m) x.Values[m] = 0.0;
  for (int m = 0; m < x.NK; ++m) {
    x.Values[m] = 1.0;
    ops.ops.push_back(OperatorType{});
    ops.built.push_back(true);
    // The address of the new slot is used within this pass alone, because a later push_back may
    // move the storage.
    build(x.Values, &ops.ops.back());
    x.Values[m] = 0.0;
  }
}

void AugerMeitnerRelativisticRecord(SSlaterIntegral& x, unsigned NF, unsigned short** lists,
                                    AugerMeitnerOperatorList& ops) {
  const unsigned* i = x.Index;
  AugerMeitnerUnitOperators(x, ops, [&](const double* values, OperatorType* out) {
    CreateOperatorAtomicURelativisticOneIntegral(NF, x.Kappa[0], x.Kappa[1], x.Kappa[2], x.Kappa[3], lists[i[0]],
                                                 lists[i[1]], lists[i[2]], lists[i[3]], values, i[0], i[1], i[2], i[3],
                                                 out);
  });
}

void AugerMeitnerNonRelativisticRecord(SSlaterIntegral& x, unsigned NF, unsigned short** lists,
                                       AugerMeitnerOperatorList& ops) {
  const unsigned* i = x.Index;
  AugerMeitnerUnitOperators(x, ops, [&](const double* values, OperatorType* out) {
    // Here l = -1 - kappa, so kappa -3 gives l = 2, and a shell with index 3 uses lists 6 (spin
    // down) and 7 (spin up).
    CreateOperatorAtomicUNonRelOneIntegral(NF, -1 - x.Kappa[0], -1 - x.Kappa[1], -1 - x.Kappa[2], -1 - x.Kappa[3],
                                           lists[2 * i[0]], lists[2 * i[0] + 1], lists[2 * i[1]], lists[2 * i[1] + 1],
                                           lists[2 * i[2]], lists[2 * i[2] + 1], lists[2 * i[3]], lists[2 * i[3] + 1],
                                           values, i[0], i[1], i[2], i[3], out);
  });
}

}  // namespace

void CreateAugerMeitnerOperators(SSlaterIntegral* records, size_t nRecords, unsigned NF, unsigned short** indexLists,
                                 AugerMeitnerOperatorList& ops) {
  for (size_t r = 0; r < nRecords; ++r) AugerMeitnerRelativisticRecord(records[r], NF, indexLists, ops);
}

int CreateAugerMeitnerU(const std::vector<int>& kappas, unsigned NF, unsigned short** indexLists,
                        AugerMeitnerOperatorList& ops, bool relativistic) {
  unsigned count = 0, kmax = 0;
  SlaterIntegralArray records(InitializeIntegrals(kappas, count, &kmax, true), count);
  // A null array with count 0 is no failure: the loop then runs zero times and the call returns 0
  // with nothing appended.
  if (records.get() == nullptr && count != 0) {
    std::printf("Error in CreateAugerMeitnerU: the integral records could not be allocated\n");
    std::fflush(stdout);
    return 1;
  }
  for (size_t r = 0; r < records.size(); ++r) {
    if (relativistic)
      AugerMeitnerRelativisticRecord(records[r], NF, indexLists, ops);
    else
      AugerMeitnerNonRelativisticRecord(records[r], NF, indexLists, ops);
  }
  return 0;
}
