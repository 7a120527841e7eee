// Auger-Meitner operators: for every continuum tuple of a shell list (bound shells first, the
// continuum shell last) and every multipole order it allows, the Coulomb operator of the tuple's
// symmetry images with radial integral 1 for that order and 0 for the others. The self-energy
// weights them later with the actual continuum Slater integrals.
#pragma once

#include <cstddef>
#include <vector>

#include "atomic/radial/slater_integral_records.h"
#include "manybody/operator/operator.h"

// Owner of a list of operator records built here: every record is released with the list unless
// taken over (Take leaves an empty record behind).
class AugerMeitnerOperatorList {
 public:
  AugerMeitnerOperatorList() = default;
  AugerMeitnerOperatorList(const AugerMeitnerOperatorList&) = delete;
  AugerMeitnerOperatorList& operator=(const AugerMeitnerOperatorList&) = delete;
  ~AugerMeitnerOperatorList();
  OperatorType Take(size_t i);
  std::vector<OperatorType> ops;
  std::vector<bool> built;
};

// The records of the continuum tuples of kappas (continuum shell last) and one operator per record
// and multipole appended to ops, record by record and within a record in ascending order.
// Relativistic: index list s (2|kappa_s| modes) belongs to shell s; otherwise lists 2s (spin down)
// and 2s + 1 (spin up) of 2l + 1 modes, l = -1 - kappa_s. Returns 0, or 1 when the records cannot
// be allocated (reported).
int CreateAugerMeitnerU(const std::vector<int>& kappas, unsigned NF, unsigned short** indexLists,
                        AugerMeitnerOperatorList& ops, bool relativistic);
// The relativistic build for records made by the caller: appends to ops and leaves every value of
// every record at 0.
void CreateAugerMeitnerOperators(SSlaterIntegral* records, size_t nRecords, unsigned NF, unsigned short** indexLists,
                                 AugerMeitnerOperatorList& ops);
