// Coulomb operators from Slater integrals: atomic term energies, the relations between the one-,
// two- and four-shell builders, and agreement of ls and jj coupling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "builder_test_support.h"
#include "builders/coulomb_operators.h"

using namespace buildertest;

namespace {

// Sum of operators into one record owned by the caller.
void AddInto(OperatorType* total, const OperatorType& part, double factor = 1.0) {
  ASSERT_EQ(OperatorAdd(total, part, factor, 0.0), 0);
}

void InitSum(OperatorType* O, unsigned NF) {
  InitOperator(O);
  O->NFermion = NF;
  O->NWord = (NF + 7) / 8;
  InitOperatorFixedLength(O, 2, 8);
  InitOperatorFixedLength(O, 4, 8);
}

// One relativistic shell: kappa and its 2|kappa| modes.
struct KShell {
  int kappa;
  std::vector<uint16_t> modes;
};

// The k of a four-kappa-shell term in the order the builder consumes its integrals.
std::vector<int> UsedK(int k1, int k2, int k3, int k4) {
  const int l1 = KappaL(k1), l2 = KappaL(k2), l3 = KappaL(k3), l4 = KappaL(k4);
  const int j1 = KappaTwoJ(k1), j2 = KappaTwoJ(k2), j3 = KappaTwoJ(k3), j4 = KappaTwoJ(k4);
  std::vector<int> out;
  const int lower = std::max(std::abs(j1 - j3), std::abs(j2 - j4)), upper = std::min(j1 + j3, j2 + j4);
  for (int k = std::max(std::abs(l1 - l3), std::abs(l2 - l4)); k <= std::min(l1 + l3, l2 + l4); k += 2)
    if (2 * k >= lower && 2 * k <= upper) out.push_back(k);
  return out;
}

// The full interaction on a set of kappa shells as the sum of all four-shell terms whose
// integral `radial(l1, l2, l3, l4, k)` is known (returns false for the others).
void SumFourShellTerms(OperatorType* total, unsigned NF, const std::vector<KShell>& shells,
                       const std::function<bool(int, int, int, int, int, double*)>& radial) {
  InitSum(total, NF);
  for (const KShell& a : shells)
    for (const KShell& b : shells)
      for (const KShell& c : shells)
        for (const KShell& d : shells) {
          const std::vector<int> ks = UsedK(a.kappa, b.kappa, c.kappa, d.kappa);
          std::vector<double> R;
          bool known = true;
          for (int k : ks) {
            double x = 0;
            known = known && radial(KappaL(a.kappa), KappaL(b.kappa), KappaL(c.kappa), KappaL(d.kappa), k, &x);
            R.push_back(x);
          }
          if (!known || ks.empty()) continue;
          Owned part;
          CreateOperatorCoulombFourRelativisticShells(NF, a.kappa, b.kappa, c.kappa, d.kappa, a.modes.data(),
                                                      b.modes.data(), c.modes.data(), d.modes.data(), R.data(),
                                                      &part.O);
          AddInto(total, part.O);
        }
}

std::vector<uint16_t> Range(uint16_t first, uint16_t count) {
  std::vector<uint16_t> out;
  for (uint16_t k = 0; k < count; ++k) out.push_back(static_cast<uint16_t>(first + k));
  return out;
}

void ExpectSameSpectrum(const OperatorType& A, const OperatorType& B, unsigned n) {
  const auto a = Spectrum(A, n), b = Spectrum(B, n);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

}  // namespace

TEST(CoulombOperators, TermEnergiesOfD2) {
  // F^k convention: 3F F0 - 8/49 F2 - 9/441 F4, 1D F0 - 3/49 F2 + 36/441 F4, 3P F0 + 7/49 F2 -
  // 84/441 F4, 1G F0 + 4/49 F2 + 1/441 F4, 1S F0 + 14/49 F2 + 126/441 F4.
  const double F[] = {0.7, 9.8, 4.41};
  ShellLists s(2);
  Owned U;
  CreateOperatorCoulombSingleShell(10, 2, s.dn.data(), s.up.data(), F, &U.O);
  EXPECT_STREQ(U.O.name, "Coulomb Operator");
  EXPECT_EQ(U.O.MaxLength, 4u);
  EXPECT_EQ(U.O.l[2].N, 0u);
  EXPECT_EQ(U.O.QComplex, 0u);
  auto E = [&](double a2, double a4) { return F[0] + a2 / 49 * F[1] + a4 / 441 * F[2]; };
  ExpectLevels(Spectrum(U.O, 2), {{E(-8, -9), 21}, {E(-3, 36), 5}, {E(7, -84), 9}, {E(4, 1), 9}, {E(14, 126), 1}},
               1e-12);
  // One electron feels nothing; the Coulomb operator commutes with particle number.
  ExpectLevels(Spectrum(U.O, 1), {{0.0, 10}});
}

TEST(CoulombOperators, SShellAndSpConfiguration) {
  // One s shell: U n_up n_dn and nothing else.
  const uint16_t dn[] = {1}, up[] = {0};
  const double U0[] = {2.5};
  Owned s;
  CreateOperatorCoulombSingleShell(2, 0, dn, up, U0, &s.O);
  ASSERT_EQ(TermCount(s.O), 1u);
  EXPECT_NEAR(std::fabs(Term(s.O, {An(0), An(1), Cr(0), Cr(1)}).re) +
                  std::fabs(Term(s.O, {An(1), An(0), Cr(1), Cr(0)}).re),
              2.5, 1e-15);
  ExpectLevels(Spectrum(s.O, 2), {{2.5, 1}});
  // s p: 3P at F0 - G1/3, 1P at F0 + G1/3; s^2 and p^2 get nothing from the two-shell operator.
  ShellLists a(0), b(1, 2);
  const double F[] = {1.0}, G[] = {0.9};
  Owned sp;
  CreateOperatorCoulombTwoShellsConstantOccupation(8, 0, 1, a.dn.data(), a.up.data(), b.dn.data(), b.up.data(), F, G,
                                                   &sp.O);
  ExpectLevels(Spectrum(sp.O, 2), {{0.0, 16}, {0.7, 9}, {1.3, 3}}, 1e-12);
}

TEST(CoulombOperators, TwoShellConfigurationAverages) {
  // One electron in each shell: the average over the 2(2lA+1) x 2(2lB+1) determinants is
  // F0 - 1/2 sum_k (lA k lB; 0 0 0)^2 G^k, which pins every exchange k independently of the other
  // builders. Pairs within one shell get nothing, so the trace over all pairs is the mixed one.
  struct Case {
    unsigned lA, lB;
    std::vector<double> F, G;
    double average;
  };
  const double F0 = 1.1;
  const Case cases[] = {
      {1, 2, {F0, 0.6}, {0.5, 0.33}, F0 - 0.5 / 15 - 3 * 0.33 / 70},
      {2, 2, {F0, 0.4, 0.3}, {0.5, 0.25, 0.2}, F0 - 0.5 / 10 - 0.25 / 35 - 0.2 / 35},
      {2, 3, {F0, 0.4, 0.3}, {0.5, 0.25, 0.2}, F0 - 3 * 0.5 / 70 - 2 * 0.25 / 105 - 5 * 0.2 / 231},
      {3, 2, {F0, 0.4, 0.3}, {0.5, 0.25, 0.2}, F0 - 3 * 0.5 / 70 - 2 * 0.25 / 105 - 5 * 0.2 / 231},
      {1, 1, {F0, 0.3}, {0.5, 0.2}, F0 - 0.5 / 6 - 0.2 / 15},
  };
  for (const Case& c : cases) {
    const unsigned nA = 2 * (2 * c.lA + 1), nB = 2 * (2 * c.lB + 1), NF = nA + nB;
    ShellLists a(c.lA), b(c.lB, nA);
    Owned U;
    CreateOperatorCoulombTwoShellsConstantOccupation(NF, c.lA, c.lB, a.dn.data(), a.up.data(), b.dn.data(),
                                                     b.up.data(), c.F.data(), c.G.data(), &U.O);
    // The two-electron determinants directly: enumerating all 2^24 masks of d f costs too much.
    std::vector<Det> basis;
    for (unsigned i = 0; i < NF; ++i)
      for (unsigned j = i + 1; j < NF; ++j) {
        Det det((NF + 7) / 8, 0);
        det[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
        det[j >> 3] |= static_cast<uint8_t>(0x80u >> (j & 7));
        basis.push_back(det);
      }
    const std::vector<Complex16> M = SectorMatrix(U.O, basis);
    double trace = 0;
    for (size_t i = 0; i < basis.size(); ++i) trace += M[i * basis.size() + i].re;
    EXPECT_NEAR(trace / (nA * nB), c.average, 1e-13) << "lA " << c.lA << " lB " << c.lB;
  }
  // p d: the terms 1P, 3P, 1D, 3D, 1F, 3F, each (2S+1)(2L+1) times, and p^2 and d^2 at 0.
  ShellLists p(1), d(2, 6);
  const double F[] = {0.9, 0.6}, G[] = {0.5, 0.33};
  Owned pd;
  CreateOperatorCoulombTwoShellsConstantOccupation(16, 1, 2, p.dn.data(), p.up.data(), d.dn.data(), d.up.data(), F, G,
                                                   &pd.O);
  std::vector<int> degeneracies;
  for (const auto& level : Levels(Spectrum(pd.O, 2), 1e-9)) degeneracies.push_back(level.second);
  std::sort(degeneracies.begin(), degeneracies.end());
  EXPECT_EQ(degeneracies, (std::vector<int>{3, 5, 7, 9, 15, 21, 60}));
}

TEST(CoulombOperators, TwoShellsAreTwiceTheDirectAndExchangeFourShellTerms) {
  ShellLists a(1), b(2, 6);
  const double F[] = {0.8, 0.3}, G[] = {0.5, 0.2};
  Owned two, direct, exchange, sum;
  CreateOperatorCoulombTwoShellsConstantOccupation(16, 1, 2, a.dn.data(), a.up.data(), b.dn.data(), b.up.data(), F, G,
                                                   &two.O);
  CreateOperatorCoulombFourShells(16, 1, 2, 1, 2, a.dn.data(), a.up.data(), b.dn.data(), b.up.data(), a.dn.data(),
                                  a.up.data(), b.dn.data(), b.up.data(), F, &direct.O);
  CreateOperatorCoulombFourShells(16, 1, 2, 2, 1, a.dn.data(), a.up.data(), b.dn.data(), b.up.data(), b.dn.data(),
                                  b.up.data(), a.dn.data(), a.up.data(), G, &exchange.O);
  InitSum(&sum.O, 16);
  AddInto(&sum.O, direct.O, 2.0);
  AddInto(&sum.O, exchange.O, 2.0);
  const auto basis = Determinants(16, 2);
  EXPECT_LT(MaxDifference(SectorMatrix(two.O, basis), SectorMatrix(sum.O, basis)), 1e-12);
  // One shell is the four-shell term with the shell in every role.
  const double Fd[] = {0.7, 9.8, 4.41};
  Owned single, four;
  CreateOperatorCoulombSingleShell(16, 2, b.dn.data(), b.up.data(), Fd, &single.O);
  CreateOperatorCoulombFourShells(16, 2, 2, 2, 2, b.dn.data(), b.up.data(), b.dn.data(), b.up.data(), b.dn.data(),
                                  b.up.data(), b.dn.data(), b.up.data(), Fd, &four.O);
  ExpectSameTerms(single.O, four.O, 1e-15);
  // Exchanging both lists of every shell at once leaves the operator unchanged.
  Owned swapped;
  CreateOperatorCoulombTwoShellsConstantOccupation(16, 1, 2, a.up.data(), a.dn.data(), b.up.data(), b.dn.data(), F, G,
                                                   &swapped.O);
  EXPECT_LT(MaxDifference(SectorMatrix(two.O, basis), SectorMatrix(swapped.O, basis)), 1e-12);
  // Odd l sum: no term survives.
  Owned odd;
  const double R[] = {1.0};
  CreateOperatorCoulombFourShells(16, 1, 1, 2, 1, a.dn.data(), a.up.data(), a.dn.data(), a.up.data(), b.dn.data(),
                                  b.up.data(), a.dn.data(), a.up.data(), R, &odd.O);
  EXPECT_EQ(TermCount(odd.O), 0u);
}

TEST(CoulombOperators, RelativisticShellsAgreeWithLsCouplingWhenRkEqualsFk) {
  // One p and one d shell: all four-kappa-shell terms with R^k = F^k against the ls builder.
  for (int l : {1, 2}) {
    SCOPED_TRACE(l);
    const unsigned NF = 2 * (2 * l + 1);
    const std::vector<double> F = l == 1 ? std::vector<double>{0.6, 3.1} : std::vector<double>{0.7, 9.8, 4.41};
    ShellLists s(l);
    Owned ls, jj;
    CreateOperatorCoulombSingleShell(NF, l, s.dn.data(), s.up.data(), F.data(), &ls.O);
    const std::vector<KShell> shells = {{l, Range(0, 2 * l)}, {-l - 1, Range(2 * l, 2 * l + 2)}};
    SumFourShellTerms(&jj.O, NF, shells, [&](int, int, int, int, int k, double* x) {
      *x = F[k / 2];
      return true;
    });
    for (unsigned n = 1; n <= 3; ++n) ExpectSameSpectrum(ls.O, jj.O, n);
  }
  // s and p shells: the occupation-conserving interaction (F of each shell, F and G between).
  const double Fs[] = {1.1}, Fp[] = {0.6, 3.1}, Fsp[] = {0.9}, Gsp[] = {0.45};
  ShellLists s(0), p(1, 2);
  Owned ls, a, b, c;
  InitSum(&ls.O, 8);
  CreateOperatorCoulombSingleShell(8, 0, s.dn.data(), s.up.data(), Fs, &a.O);
  CreateOperatorCoulombSingleShell(8, 1, p.dn.data(), p.up.data(), Fp, &b.O);
  CreateOperatorCoulombTwoShellsConstantOccupation(8, 0, 1, s.dn.data(), s.up.data(), p.dn.data(), p.up.data(), Fsp,
                                                   Gsp, &c.O);
  AddInto(&ls.O, a.O);
  AddInto(&ls.O, b.O);
  AddInto(&ls.O, c.O);
  Owned jj;
  const std::vector<KShell> shells = {{-1, Range(0, 2)}, {1, Range(2, 2)}, {-2, Range(4, 4)}};
  SumFourShellTerms(&jj.O, 8, shells, [&](int l1, int l2, int l3, int l4, int k, double* x) {
    if (l1 == l2 && l2 == l3 && l3 == l4) {
      *x = l1 == 0 ? Fs[k / 2] : Fp[k / 2];
    } else if (l1 == l3 && l2 == l4) {
      *x = Fsp[k / 2];
    } else if (l1 == l4 && l2 == l3) {
      *x = Gsp[(k - 1) / 2];
    } else {
      return false;  // occupation-changing terms (s^2 <-> p^2) are not part of the ls builders
    }
    return true;
  });
  for (unsigned n = 1; n <= 4; ++n) ExpectSameSpectrum(ls.O, jj.O, n);
}

TEST(CoulombOperators, RelativisticOneAndTwoShellForms) {
  // s1/2 with F0 = U is U n(-1/2) n(+1/2), the ls s shell.
  const uint16_t m[] = {0, 1};
  const double U[] = {2.5};
  Owned rel, ls;
  CreateOperatorCoulombSingleRelativisticShell(2, -1, m, U, &rel.O);
  const uint16_t dn[] = {1}, up[] = {0};
  CreateOperatorCoulombSingleShell(2, 0, dn, up, U, &ls.O);
  EXPECT_LT(MaxDifference(rel.O, ls.O), 1e-14);
  // p1/2 has only F0: n(n-1)/2 F0 on its two modes.
  Owned p12;
  const double F0[] = {0.8};
  CreateOperatorCoulombSingleRelativisticShell(2, 1, m, F0, &p12.O);
  ExpectLevels(Spectrum(p12.O, 2), {{0.8, 1}});
  // Single shell = four-shell term with one shell in all roles (d5/2).
  const auto d52 = Range(0, 6);
  const double F[] = {0.7, 0.4, 0.2};
  Owned single, four;
  CreateOperatorCoulombSingleRelativisticShell(6, -3, d52.data(), F, &single.O);
  CreateOperatorCoulombFourRelativisticShells(6, -3, -3, -3, -3, d52.data(), d52.data(), d52.data(), d52.data(), F,
                                              &four.O);
  ExpectSameTerms(single.O, four.O, 1e-15);
  // Two shells = twice the direct and twice the exchange four-shell terms (p1/2 with d5/2, and
  // s1/2 with p1/2 whose exchange uses k = 1 only).
  struct Pair {
    int ka, kb;
  };
  for (Pair pr : {Pair{1, -3}, Pair{-1, 1}, Pair{-2, 2}}) {
    SCOPED_TRACE(pr.ka * 10 + pr.kb);
    const uint16_t na = static_cast<uint16_t>(2 * std::abs(pr.ka)), nb = static_cast<uint16_t>(2 * std::abs(pr.kb));
    const auto A = Range(0, na), B = Range(na, nb);
    const unsigned NF = na + nb;
    const double Fab[] = {0.9, 0.35, 0.1}, Gab[] = {0.5, 0.25, 0.05};
    Owned two, direct, exchange, sum;
    CreateOperatorCoulombTwoRelativisticShellsConstantOccupation(NF, pr.ka, pr.kb, A.data(), B.data(), Fab, Gab,
                                                                 &two.O);
    CreateOperatorCoulombFourRelativisticShells(NF, pr.ka, pr.kb, pr.ka, pr.kb, A.data(), B.data(), A.data(),
                                                B.data(), Fab, &direct.O);
    CreateOperatorCoulombFourRelativisticShells(NF, pr.ka, pr.kb, pr.kb, pr.ka, A.data(), B.data(), B.data(),
                                                A.data(), Gab, &exchange.O);
    InitSum(&sum.O, NF);
    AddInto(&sum.O, direct.O, 2.0);
    AddInto(&sum.O, exchange.O, 2.0);
    const auto basis = Determinants(NF, 2);
    EXPECT_LT(MaxDifference(SectorMatrix(two.O, basis), SectorMatrix(sum.O, basis)), 1e-12);
    EXPECT_GT(TermCount(two.O), 0u);
  }
  // Exchange between s1/2 and p1/2: k = 1 only, so G[0] alone matters.
  const auto A = Range(0, 2), B = Range(2, 2);
  const double Fsp[] = {0.0}, G1[] = {0.6}, G1more[] = {0.6, 99.0};
  Owned g, gmore;
  CreateOperatorCoulombTwoRelativisticShellsConstantOccupation(4, -1, 1, A.data(), B.data(), Fsp, G1, &g.O);
  CreateOperatorCoulombTwoRelativisticShellsConstantOccupation(4, -1, 1, A.data(), B.data(), Fsp, G1more, &gmore.O);
  ExpectSameTerms(g.O, gmore.O);
  EXPECT_GT(TermCount(g.O), 0u);
}

TEST(CoulombOperators, OldRelativisticFormWithLargeComponentOnly) {
  for (int kappa : {-2, 2, -3}) {
    SCOPED_TRACE(kappa);
    const auto idx = Range(0, static_cast<uint16_t>(2 * std::abs(kappa)));
    const unsigned NF = static_cast<unsigned>(idx.size());
    const double F[] = {0.7, 0.4, 0.2, 0.1}, zero[] = {0.0, 0.0, 0.0, 0.0};
    Owned single, old;
    CreateOperatorCoulombSingleRelativisticShell(NF, kappa, idx.data(), F, &single.O);
    CreateOperatorCoulombSingleRelativisticShellOld(NF, kappa, idx.data(), F, zero, zero, &old.O);
    const auto basis = Determinants(NF, 2);
    EXPECT_LT(MaxDifference(SectorMatrix(single.O, basis), SectorMatrix(old.O, basis)), 1e-12);
  }
  // Only the small component (lt = 1 for kappa = -1): a p-like radial integral F0 on s1/2 acts as
  // the monopole alone.
  const uint16_t m[] = {0, 1};
  const double zero[] = {0.0, 0.0}, FSS[] = {0.3, 5.0};
  Owned old;
  CreateOperatorCoulombSingleRelativisticShellOld(2, -1, m, zero, FSS, zero, &old.O);
  ExpectLevels(Spectrum(old.O, 2), {{0.3, 1}});
}

TEST(CoulombOperators, JjCoefficientIsTheReducedCkInTheJBasis) {
  // k = 0 is the overlap; d^k vanishes beyond the triangle of the two j.
  for (int kappa : {-1, 1, -2, 2, -3}) {
    const int tj = KappaTwoJ(kappa);
    for (int a = -tj; a <= tj; a += 2)
      for (int b = -tj; b <= tj; b += 2)
        EXPECT_NEAR(CoulombCoefficientJJ(0, kappa, a, kappa, b), a == b ? 1.0 : 0.0, 1e-14);
  }
  EXPECT_EQ(CoulombCoefficientJJ(2, 1, 1, 1, 1), 0.0);    // p1/2 has no quadrupole
  EXPECT_NEAR(CoulombCoefficientJJ(2, -2, 3, -2, 3), -0.2, 1e-14);  // <3/2 3/2|C^2_0|3/2 3/2> of p3/2
}
