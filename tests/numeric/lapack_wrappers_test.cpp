// The complex LAPACK wrappers on matrices that are the leading minor of a larger array.
#include "numeric/lapack_wrappers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The minor ends exactly where its allocation ends: the last column holds only n elements, not
// ld. The wrappers must neither read nor write behind it (the sanitizer build checks that).
TEST(LapackWrappersTest, HermitianMinorOfLargerLeadingDimension) {
  const int n = 3, ld = 7;
  const size_t count = size_t(ld) * (n - 1) + n;
  std::unique_ptr<Complex16[]> a(new Complex16[count]);
  for (size_t i = 0; i < count; ++i) a[i] = Complex16{-99.0, 0.0};
  // Chain -1 couplings with a phase: eigenvalues -sqrt(2), 0, sqrt(2) for any phase.
  const Complex16 t = Complex16{0.0, -1.0};
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) a[size_t(c) * ld + r] = Complex16{0.0, 0.0};
  a[size_t(0) * ld + 1] = Complex16{t.re, -t.im};
  a[size_t(1) * ld + 0] = t;
  a[size_t(1) * ld + 2] = Complex16{t.re, -t.im};
  a[size_t(2) * ld + 1] = t;
  std::vector<double> w(n), rwork(3 * n);
  std::vector<Complex16> work(4 * n);
  ASSERT_EQ(lapack::Zheev('V', 'L', n, a.get(), ld, w.data(), work.data(), int(work.size()), rwork.data()), 0);
  EXPECT_NEAR(w[0], -std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(w[1], 0.0, 1e-14);
  EXPECT_NEAR(w[2], std::sqrt(2.0), 1e-14);
  // The padding rows between the columns are left as they were.
  for (int c = 0; c + 1 < n; ++c)
    for (int r = n; r < ld; ++r) EXPECT_EQ(a[size_t(c) * ld + r].re, -99.0);
}

}  // namespace
