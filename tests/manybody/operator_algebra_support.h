// Term tables for the operator algebra tests: an operator read back as a sorted list of
// (string, value, block kind), so expected results can be written down as literal tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "operator_test_support.h"

namespace optest {

struct TermRow {
  std::vector<uint16_t> codes;  // element 0 acts first
  Complex16 value;
  bool complex;  // kind of the block that holds it
};

inline std::vector<TermRow> Terms(const OperatorType& O) {
  std::vector<TermRow> rows;
  for (unsigned L = 0; L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    for (uint32_t t = 0; t < B.N; ++t) {
      TermRow r;
      r.codes.assign(B.o == nullptr ? nullptr : B.o + size_t(t) * L, B.o == nullptr ? nullptr : B.o + size_t(t) * L + L);
      r.value = B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
      r.complex = B.QComplex == 1;
      rows.push_back(r);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const TermRow& a, const TermRow& b) {
    return a.codes.size() != b.codes.size() ? a.codes.size() < b.codes.size() : a.codes < b.codes;
  });
  return rows;
}

inline std::string Text(const std::vector<uint16_t>& codes) {
  std::string s = "(";
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i) s += ", ";
    s += (codes[i] & 0x8000u) ? "C " : "A ";
    s += std::to_string(codes[i] & 0x7FFFu);
  }
  return s + ")";
}

// The operator holds exactly these terms (any order), values to tol, and each in a block of the
// stated kind.
inline void ExpectTerms(const OperatorType& O, std::vector<TermRow> expected, double tol = 1e-14) {
  std::sort(expected.begin(), expected.end(), [](const TermRow& a, const TermRow& b) {
    return a.codes.size() != b.codes.size() ? a.codes.size() < b.codes.size() : a.codes < b.codes;
  });
  const std::vector<TermRow> got = Terms(O);
  ASSERT_EQ(got.size(), expected.size()) << "term count";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(Text(got[i].codes), Text(expected[i].codes));
    EXPECT_NEAR(got[i].value.re, expected[i].value.re, tol) << Text(got[i].codes);
    EXPECT_NEAR(got[i].value.im, expected[i].value.im, tol) << Text(got[i].codes);
    EXPECT_EQ(got[i].complex, expected[i].complex) << Text(got[i].codes);
  }
}

inline TermRow R(std::vector<uint16_t> codes, double v) { return TermRow{std::move(codes), {v, 0.0}, false}; }
inline TermRow C(std::vector<uint16_t> codes, double re, double im) { return TermRow{std::move(codes), {re, im}, true}; }

}  // namespace optest
