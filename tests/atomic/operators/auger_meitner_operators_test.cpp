// Auger-Meitner unit operators built for records of the caller: appended after what the list
// holds, one per record and multipole, and the records' values left at 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "atomic/operators/auger_meitner_operators.h"

namespace {

TEST(AugerMeitnerOperators, AppendOneOperatorPerMultipoleAndLeaveTheValuesAtZero) {
  // Bound p3/2, p3/2, s and a p3/2 continuum: records with one and with two multipoles.
  const std::vector<int> kappas{-2, -2, -1, -2};
  std::vector<std::vector<unsigned short>> lists{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}, {10, 11, 12, 13}};
  std::vector<unsigned short*> pointers;
  for (auto& l : lists) pointers.push_back(l.data());
  unsigned count = 0, kmax = 0;
  SlaterIntegralArray records(InitializeIntegrals(kappas, count, &kmax, true), count);
  ASSERT_GT(records.size(), 0u);
  size_t values = 0;
  bool several = false;
  for (size_t r = 0; r < records.size(); ++r) {
    for (int m = 0; m < records[r].NK; ++m) records[r].Values[m] = 7.0;
    values += size_t(records[r].NK);
    several = several || records[r].NK > 1;
  }
  ASSERT_TRUE(several);

  AugerMeitnerOperatorList ops;
  ASSERT_EQ(CreateAugerMeitnerU(kappas, 14, pointers.data(), ops, true), 0);
  ASSERT_EQ(ops.ops.size(), values);
  CreateAugerMeitnerOperators(records.get(), records.size(), 14, pointers.data(), ops);
  ASSERT_EQ(ops.ops.size(), 2 * values) << "appended after the operators already listed";
  for (size_t r = 0; r < records.size(); ++r)
    for (int m = 0; m < records[r].NK; ++m) EXPECT_EQ(records[r].Values[m], 0.0);
  // The second build repeats the first, term for term.
  for (size_t i = 0; i < values; ++i) {
    OperatorType D{};
    ASSERT_EQ(OperatorCopy(&D, ops.ops[i]), 0);
    OperatorAdd(&D, ops.ops[values + i], -1.0, 0.0);
    double largest = 0.0;
    for (unsigned length = 0; length <= D.MaxLength; ++length)
      for (uint32_t t = 0; t < D.l[length].N; ++t) largest = std::max(largest, std::fabs(D.l[length].VRe[t]));
    EXPECT_EQ(largest, 0.0) << i;
    EXPECT_EQ(ops.ops[i].NFermion, 14u);
    FreeOperator(&D);
  }
  // Taking an operator over leaves an empty record that the list does not release.
  OperatorType taken = ops.Take(0);
  EXPECT_EQ(ops.ops[0].l, nullptr);
  FreeOperator(&taken);
}

}  // namespace
