// The relativistic Coulomb operator of tabulated shells: the class passes against the plain sum
// over every ordered quadruple, thread-count independence, Hermiticity and the degenerate grids.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "atomic/radial/slater_kernels.h"
#include "atomic/relativistic_coulomb.h"
#include "builders/coulomb_operators.h"
#include "manybody/operator/operator.h"

namespace {

// Builds small sets of shells with analytic radial functions and passes them to the Coulomb
// builder. For the main test a second operator is summed from each ordered quadruple of shells,
// with its own multipole range and integrals, and the two must agree to 1e-12. The other tests
// compare thread counts and feed in grids or shell lists too small to give terms. Operators are
// released by hand with FreeOperator after their checks.
struct RelCoulombFixture {
  std::vector<double> grid;
  std::vector<std::vector<double>> rows;
  std::vector<int> kappas;
  std::vector<std::vector<uint16_t>> lists;
  unsigned NF = 0;
};

// Shells of the given kappas with smooth, different radial functions (small parts not zero).
RelCoulombFixture MakeRelCoulombFixture(const std::vector<int>& kappas, unsigned points) {
  RelCoulombFixture f;
  f.kappas = kappas;
  for (unsigned i = 0; i < points; ++i) f.grid.push_back(0.1 * i);
  for (size_t s = 0; s < kappas.size(); ++s) {
    // The first half of a row is the large part and the second half the small part on the same
    // grid points; the brute-force sum splits the row at the grid size again.
    std::vector<double> row(2 * points);
    const int l = kappas[s] > 0 ? kappas[s] : -kappas[s] - 1;
    for (unsigned i = 0; i < points; ++i) {
      const double x = f.grid[i];
      // The decay rate and the linear factor depend on s, so two shells of equal kappa still get
      // different functions. With l + 1 >= 1 the value at x = 0 is zero.
      row[i] = std::pow(x, l + 1) * std::exp(-(0.6 + 0.3 * s) * x) * (1.0 + 0.2 * s * x);
      row[points + i] = 0.05 * (s + 1) * std::pow(x, l + 1) * std::exp(-0.8 * x);
    }
    f.rows.push_back(row);
    std::vector<uint16_t> list;
    // A shell has 2 |kappa| modes, numbered on from the previous shell: kappas -1, 1, -2 take
    // modes 0-1, 2-3 and 4-7, and NF ends at 8.
    for (int m = 0; m < 2 * std::abs(kappas[s]); ++m) list.push_back(static_cast<uint16_t>(f.NF++));
    f.lists.push_back(list);
  }
  return f;
}

// Every ordered quadruple built on its own from the trapezoid integrals.
void RelCoulombBruteForce(const RelCoulombFixture& f, OperatorType* out) {
  InitNamedOperator(out, "Coulomb Operator");
  out->NFermion = f.NF;
  out->NWord = (f.NF + 7) / 8;
  InitOperatorFixedLength(out, 2, 8);
  InitOperatorFixedLength(out, 4, 8);
  std::vector<double> powers;
  // The kernel table depends only on the kappas and the grid, so it is filled once and shared by
  // all the integrals below.
  Init_Slater_Kernel(f.kappas, f.grid, powers);
  const size_t n = f.grid.size(), S = f.kappas.size();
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
          // With |kappa| = j + 1/2, the triangle rules for the pairs (a, c) and (b, d) read |ka -
          // kc| <= k <= ka + kc - 1 and the same for b and d; both must hold.
          int kmin = std::max(std::abs(ka - kc), std::abs(kb - kd));
          const int kmax = std::min(ka + kc, kb + kd) - 1;
          // la + lc + k must be even. For kappas a = b = d = -1 and c = 2, kmin and kmax are both
          // 1, but 0 + 2 + 1 is odd, so kmin becomes 2 and the quadruple is skipped.
          if ((la + lc + kmin) % 2) ++kmin;
          if (kmin > kmax) continue;
          std::vector<double> R;
          // Steps of 2 keep the parity, so R[i] belongs to k = kmin + 2 i. Four shells of kappa =
          // -2 give k = 0 and 2. The call below gets R without a length, so order and start
          // matter.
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

bool RelCoulombHasTerms(const OperatorType& O) {
  for (unsigned len = 0; len <= O.MaxLength; ++len)
    if (O.l[len].N > 0) return true;
  return false;
}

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
    // Two operators without terms could also compare equal, so the result must first be shown to
    // have some.
    EXPECT_TRUE(RelCoulombHasTerms(got));
    EXPECT_EQ(QOperatorEqual(&got, &expected, 1e-12), 1) << kappas.size() << " shells";
    EXPECT_TRUE(isOperatorAlmostHermitian(got, 1e-12));
    FreeOperator(&expected);
    FreeOperator(&got);
  }
}

TEST(RelativisticCoulomb, SameForAnyThreadCount) {
  const RelCoulombFixture f = MakeRelCoulombFixture({-1, 1, -2, 2, -3}, 50);
  // The earlier thread limit is saved and put back, so later tests do not inherit the 4 set here.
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
    // The mode count must survive even though no term does: kappas -1 and -2 give 2 + 4 = 6 modes.
    EXPECT_EQ(O.NFermion, f.NF);
    FreeOperator(&O);
  }
  OperatorType empty;
  // With no shells at all the operator is still named and can be released like the others; zero
  // modes need zero words, as (0 + 7) / 8 = 0.
  Create_Relativistic_Coulomb_Operator({}, {}, {}, {}, 0, &empty);
  EXPECT_STREQ(empty.name, "Coulomb Operator");
  EXPECT_EQ(empty.NWord, 0u);
  EXPECT_FALSE(RelCoulombHasTerms(empty));
  FreeOperator(&empty);
}

}  // namespace
