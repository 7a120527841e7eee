// Crystal-field operators from harmonic expansions and the point-group potentials: level schemes,
// matrix elements against the harmonics, printed form; ladder, number and identity operators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <cstring>
#include <string>

#include "builder_test_support.h"
#include "builders/crystal_field.h"
#include "builders/ladder_operators.h"
#include "builders/one_shell_operators.h"
#include "numeric/special/wigner.h"

using namespace buildertest;

namespace {

// Im is filled with zeros, so k, q, Re and Im keep the same length N. Tests that later set
// QComplex to 1 can then write e.Im[i] without resizing.
HarmonicsExpansion Expansion(std::initializer_list<std::tuple<int, int, double>> terms) {
  HarmonicsExpansion e;
  for (auto [k, q, v] : terms) {
    e.k.push_back(k);
    e.q.push_back(q);
    e.Re.push_back(v);
    e.Im.push_back(0.0);
    ++e.N;
  }
  return e;
}

// Bra and ket are the same shell, so its lists are passed twice. The modes start at 0 and there
// are 2(2l+1) of them, 10 for l = 2 and 14 for l = 3.
void BuildOnShell(const HarmonicsExpansion& e, unsigned l, OperatorType* out) {
  ShellLists s(l);
  CreateOperatorCF(2 * (2 * l + 1), l, l, s.up.data(), s.dn.data(), s.up.data(), s.dn.data(), e, out);
}

}  // namespace

// C^0_0 is 1 everywhere, so a k = 0 term with coefficient 1 multiplies every orbital by 1, which
// is what the number operator does on one particle.
TEST(CrystalField, MonopoleIsTheNumberOperatorAndQuadrupoleTheQzzBuilder) {
  Owned n;
  BuildOnShell(Expansion({{0, 0, 1.0}}), 2, &n.O);
  EXPECT_STREQ(n.O.name, "CF");
  EXPECT_EQ(n.O.MaxLength, 2u);
  // One term per mode: the monopole changes neither m nor spin, so no off-diagonal string may be
  // stored, not even with a zero value.
  EXPECT_EQ(n.O.l[2].N, 10u);
  // Strings list the operators in the order in which they act, annihilator first. That is why n =
  // c^+ c is found with +1 under {An(k), Cr(k)}.
  for (unsigned k = 0; k < 10; ++k) EXPECT_NEAR(Term(n.O, {An(k), Cr(k)}).re, 1.0, 1e-15);
  // 2 C^2_0 is Qzz, and the general C^k_q element is the Slater coefficient.
  Owned c2, qzz;
  // Qzz is 3cos^2 - 1 on the angles, twice the Legendre form (3cos^2 - 1)/2 of C^2_0, hence the
  // coefficient 2.0.
  BuildOnShell(Expansion({{2, 0, 2.0}}), 2, &c2.O);
  ShellLists s(2);
  CreateOperatorQzz(10, 2, s.up.data(), s.dn.data(), &qzz.O);
  EXPECT_LT(MaxDifference(c2.O, qzz.O), 1e-14);
}

TEST(CrystalField, MatrixElementsBetweenShellsAndHermiticity) {
  // Bra p shell on modes 0-5, ket d shell on 6-15: <1 m|C^1_0|2 m'> only for m' = m.
  ShellLists p(1), d(2, 6);
  Owned V;
  CreateOperatorCF(16, 1, 2, p.up.data(), p.dn.data(), d.up.data(), d.dn.data(), Expansion({{1, 0, 0.5}}), &V.O);
  // C^1_0 keeps m and spin, so each of the 3 x 2 p modes couples to one d mode; d orbitals with m
  // = -2 and 2 have no partner.
  EXPECT_EQ(V.O.l[2].N, 6u);
  // Within a shell, m sits at offset 2(m + l), plus one for the other spin. For m = -1 the p mode
  // is 0 and the d mode is 6 + 2 = 8; for m = 1 they are 4 and 12. The loop reads the even modes,
  // thus one spin.
  for (int m = -1; m <= 1; ++m) {
    const double c = SlaterCoefficientC(1, 1, m, 2, m);
    EXPECT_NEAR(Term(V.O, {An(6 + 2 * (m + 2)), Cr(2 * (m + 1))}).re, 0.5 * c, 1e-15);
  }
  // A real potential (A_{k,-q} = (-1)^q A_kq) gives a Hermitian operator; complex coefficients too.
  HarmonicsExpansion e = Expansion({{2, 1, 0.3}, {2, -1, -0.3}, {4, 3, 0.7}, {4, -3, -0.7}, {4, 0, 1.1}});
  e.QComplex = 1;
  // With complex coefficients Hermiticity needs A_{k,-q} = (-1)^q conj(A_kq). For odd q the real
  // parts are opposite and the imaginary parts equal: q = 1 gives -(0.3 - 0.2i) = -0.3 + 0.2i. The
  // q = 0 coefficient has to stay real.
  e.Im = {0.2, 0.2, 0.1, 0.1, 0.0};
  Owned W;
  BuildOnShell(e, 3, &W.O);
  EXPECT_EQ(W.O.QComplex, 1u);
  const auto basis = Determinants(14, 1);
  const CMatrix M = SectorMatrix(W.O, basis);
  // The loop includes i = j, where the second check forces the imaginary part of the diagonal to
  // vanish.
  for (size_t i = 0; i < 14; ++i)
    for (size_t j = 0; j < 14; ++j) {
      EXPECT_NEAR(M[i * 14 + j].re, M[j * 14 + i].re, 1e-14);
      EXPECT_NEAR(M[i * 14 + j].im, -M[j * 14 + i].im, 1e-14);
    }
  // |q| > k contributes nothing.
  Owned none;
  BuildOnShell(Expansion({{1, 2, 1.0}}), 1, &none.O);
  EXPECT_EQ(TermCount(none.O), 0u);
}

// The expected numbers follow from the levels. The (0, 0) term is the mean (2 x 0.6 - 3 x 0.4)/5 =
// 0, the (4, 0) term is 21/10 of the splitting 1.0, so 2.1, and the (4, -4) and (4, 4) terms are
// sqrt(5/14) times that, 1.25499.
TEST(CrystalField, CubicFieldOnADShell) {
  // Oh with (0.6, -0.4): coefficients 0, 2.1, 1.2549900398011133 twice; levels e_g 0.6 (x4) and
  // t_2g -0.4 (x6).
  const double p[] = {0.6, -0.4};
  HarmonicsExpansion e;
  ASSERT_EQ(PotentialExpandedOnC("Oh", 2, p, 2, &e), 0);
  // The monopole is kept although its value is 0, so the term at index 0 can be relied on to be
  // (0, 0).
  ASSERT_EQ(e.N, 4u);
  EXPECT_EQ(e.QComplex, 0u);
  const int k[] = {0, 4, 4, 4}, q[] = {0, 0, -4, 4};
  const double v[] = {0.0, 2.1, 1.2549900398011133, 1.2549900398011133};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(e.k[t], k[t]);
    EXPECT_EQ(e.q[t], q[t]);
    EXPECT_NEAR(e.Re[t], v[t], 1e-15);
  }
  Owned V;
  BuildOnShell(e, 2, &V.O);
  ExpectLevels(Spectrum(V.O, 1), {{-0.4, 6}, {0.6, 4}}, 1e-12);
}

TEST(CrystalField, PointGroupTablesGiveTheirLevels) {
  // With the coupling parameters at zero every level parameter p_i is an eigenvalue of the one-
  // electron potential, 2(2L+1) w_i times, w_i its weight in the (0, 0) term.
  struct Case {
    const char* group;
    unsigned L;
    std::vector<int> couplings;
  };
  // The couplings are indices of parameters that mix two levels of the same symmetry. Index 5 of
  // C4v with L = 3 is one: there the shell has two E levels, and the sixth parameter connects
  // them.
  const Case cases[] = {
      {"C1", 2, {}},     {"R3", 3, {}},      {"C4v", 1, {}},  {"C4v", 2, {}},  {"C4v", 3, {5}}, {"D4h", 1, {}},
      {"D4h", 2, {}},    {"D4h", 3, {5}},    {"D2h", 1, {}},  {"D2h", 2, {2}}, {"D3hx", 1, {}}, {"D3hx", 2, {}},
      {"D3hx", 3, {}},   {"D3hy", 3, {}},    {"D3h", 2, {}},  {"D3d", 1, {}},  {"D3dA", 2, {3}}, {"D3dB", 2, {3}},
      {"D3dC", 2, {3}},  {"D3dD", 2, {3}},   {"D3dE", 2, {3}}, {"T", 2, {}},   {"Th", 3, {3}},  {"Td", 3, {}},
      {"O", 2, {}},      {"Oh", 3, {}},      {"Oh", 1, {}},
  };
  // The values are all different, so two swapped levels cannot pass unnoticed. The vector below
  // copies the first n of them, so a table with more than six parameters needs a longer list here.
  const double values[] = {0.35, -0.9, 1.7, 0.05, -1.25, 2.6};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " L=" + std::to_string(c.L));
    const unsigned n = PotentialParameterCount(c.group, c.L);
    ASSERT_GT(n, 0u);
    std::vector<double> p(values, values + n);
    // A nonzero coupling would replace two of the p_i by the eigenvalues of a 2x2 block, and the
    // list of expected levels would no longer hold.
    for (int i : c.couplings) p[i] = 0.0;
    HarmonicsExpansion e;
    ASSERT_EQ(PotentialExpandedOnC(c.group, c.L, p.data(), n, &e), 0);
    std::vector<double> expected;
    // Switching on one parameter at a time gives its degeneracy, because the (0, 0) coefficient is
    // the mean over the shell. For Oh and L = 2 the e_g parameter alone has mean 2/5, so 10 x 0.4
    // = 4 copies. A pure coupling has zero trace, hence weight 0 and no copies.
    for (unsigned i = 0; i < n; ++i) {
      std::vector<double> unit(n, 0.0);
      unit[i] = 1.0;
      HarmonicsExpansion ei;
      ASSERT_EQ(PotentialExpandedOnC(c.group, c.L, unit.data(), n, &ei), 0);
      ASSERT_EQ(ei.k[0], 0);
      const double copies = 2.0 * (2 * c.L + 1) * ei.Re[0];
      const int m = int(std::lround(copies));
      EXPECT_NEAR(copies, m, 1e-12);
      for (int r = 0; r < m; ++r) expected.push_back(p[i]);
    }
    std::sort(expected.begin(), expected.end());
    Owned V;
    BuildOnShell(e, c.L, &V.O);
    const auto w = Spectrum(V.O, 1);
    // This also checks that the weights add up: the copies over all parameters must fill the whole
    // shell, for example 14 for L = 3.
    ASSERT_EQ(w.size(), expected.size());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], expected[i], 1e-12);
  }
}

// The parameter counts include the couplings. Th splits the f shell into one singlet and two
// triplets of equal symmetry, three levels and one coupling, so 4; Oh keeps those triplets apart
// and needs 3.
TEST(CrystalField, PointGroupSpecialCasesAndMessages) {
  const double p[] = {1.5, 0.2, 0.3, 0.4, 0.5, 0.6};
  HarmonicsExpansion e;
  // A cubic field cannot split a p shell, so only the monopole remains and its coefficient is the
  // level itself.
  ASSERT_EQ(PotentialExpandedOnC("Oh", 1, p, 1, &e), 0);
  ASSERT_EQ(e.N, 1u);
  EXPECT_EQ(e.Re[0], 1.5);
  // D3hy equals D3hx below L = 3; D3dB is complex, D3dD real.
  HarmonicsExpansion x, y;
  PotentialExpandedOnC("D3hx", 2, p, 3, &x);
  PotentialExpandedOnC("D3hy", 2, p, 3, &y);
  EXPECT_EQ(x.Re, y.Re);
  HarmonicsExpansion b, d;
  PotentialExpandedOnC("D3dB", 2, p, 4, &b);
  PotentialExpandedOnC("D3dD", 2, p, 4, &d);
  EXPECT_EQ(b.QComplex, 1u);
  EXPECT_EQ(d.QComplex, 0u);
  // signbit is also true for -0.0, which a comparison with 0 would let through as non-negative.
  EXPECT_TRUE(std::signbit(b.Re[4]));
  EXPECT_NE(b.Im[3], 0.0);
  // Parameter counts of the tables.
  EXPECT_EQ(PotentialParameterCount("Oh", 2), 2u);
  EXPECT_EQ(PotentialParameterCount("Oh", 3), 3u);
  EXPECT_EQ(PotentialParameterCount("Th", 3), 4u);
  EXPECT_EQ(PotentialParameterCount("C4v", 3), 6u);
  EXPECT_EQ(PotentialParameterCount("D2h", 2), 6u);
  EXPECT_EQ(PotentialParameterCount("D3dA", 2), 4u);
  EXPECT_EQ(PotentialParameterCount("C1", 3), 1u);
  EXPECT_EQ(PotentialParameterCount("C2v", 2), 0u);
  struct Failure {
    const char* group;
    unsigned L;
    const char* message;
  };
  // The refusals differ in their text: an unknown group, an unknown D3d variant, an L beyond the
  // tables, and a group whose orientation has to be chosen. The whole line is compared, so
  // rewording a message means changing it here too.
  const Failure failures[] = {
      {"C2v", 2, "Potential for C2v not yet implemented\n"},
      {"D3dF", 2, "Potential for point group D3dF not implemented\n"},
      {"C4v", 4, "Potential for point group C4v and angular momentum 4 not implemented\n"},
      {"D3h", 3,
       "Potential for point group D3h and angular momentum 3 depends on settings, use D3hx or D3hy for C2//x or "
       "C2//y\n"},
  };
  for (const Failure& f : failures) {
    HarmonicsExpansion out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(PotentialExpandedOnC(f.group, f.L, p, 6, &out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), f.message);
    // A refused potential leaves the expansion empty, so a caller that ignores the return value
    // does not get half a table.
    EXPECT_EQ(out.N, 0u);
  }
  // D3d without a suffix is accepted for L = 1 above, but for L = 2 the orientation of the axes
  // matters and the caller has to name a variant.
  testing::internal::CaptureStdout();
  EXPECT_EQ(PotentialExpandedOnC("D3d", 2, p, 6, &e), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("depends on settings, use D3dA"), std::string::npos);
}

TEST(CrystalField, PrintedForm) {
  HarmonicsExpansion e = Expansion({{0, 0, 1.0}, {4, -4, -0.25}});
  char buffer[1024] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  StreamPrintHarmonicsExpansion(e, f);
  e.QComplex = 1;
  e.Im[1] = 0.5;
  StreamPrintHarmonicsExpansion(e, f);
  // The stream is buffered, so the text is certain to be in the buffer only after fclose;
  // comparing earlier could see an empty string.
  std::fclose(f);
  EXPECT_EQ(std::string(buffer),
            "Expansion on spherical harmonics\n  i   l    m    Value\n"
            "  0   0    0  1.000000000000000E+00\n"
            "  1   4   -4 -2.500000000000000E-01\n\n"
            "Expansion on spherical harmonics\n  i   l    m    Value\n"
            "  0   0    0  1.000000000000000E+00 +  0.000000000000000E+00 I\n"
            "  1   4   -4 -2.500000000000000E-01 +  5.000000000000000E-01 I\n\n");
  FreeHarmonicsExpansion(&e);
  EXPECT_EQ(e.N, 0u);
  EXPECT_TRUE(e.k.empty());
  // The other bases print the line and build nothing.
  ShellLists s(1);
  Owned V;
  testing::internal::CaptureStdout();
  CreateOperatorCFZ(6, 1, 1, s.up.data(), s.dn.data(), s.up.data(), s.dn.data(), e, &V.O);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "not yet implemented\n");
  // The block array is still null: the refusal comes before any storage for terms is set up.
  EXPECT_EQ(V.O.l, nullptr);
}

TEST(LadderOperators, IdentityLaddersAndNumbers) {
  Owned I;
  CreateOperatorIdentity(10, &I.O);
  EXPECT_STREQ(I.O.name, "Identity operator");
  // The identity has no ladder operators, so its single term lives in the length-0 block with
  // prefactor 1.
  EXPECT_EQ(TermCount(I.O), 1u);
  EXPECT_EQ(I.O.l[0].VRe[0], 1.0);
  // One bit per mode in 8-bit words: (10 + 7)/8 = 2.
  EXPECT_EQ(I.O.NWord, 2u);

  Owned cr, an;
  CreateOperatorCreate(4, 3, &cr.O);
  CreateOperatorAnnihilate(4, 2, &an.O);
  EXPECT_STREQ(cr.O.name, "Creation operator on site 3");
  EXPECT_STREQ(an.O.name, "Annihilation operator on site 2");
  EXPECT_EQ(Term(cr.O, {Cr(3)}).re, 1.0);
  EXPECT_EQ(Term(an.O, {An(2)}).re, 1.0);

  // Repeated modes accumulate; a complex prefactor makes the block complex.
  const uint16_t k[] = {0, 0, 1};
  // For the first list, mode 0 occurs twice and collects 1 + 2 = 3, while mode 1 gets the purely
  // imaginary prefactor i.
  const double re[] = {1.0, 2.0, 0.0}, im[] = {0.0, 0.0, 1.0};
  Owned list, real;
  CreateOperatorAnnihilateList(4, k, re, im, 3, &list.O);
  EXPECT_STREQ(list.O.name, "An");
  EXPECT_EQ(list.O.l[1].QComplex, 1u);
  EXPECT_EQ(Term(list.O, {An(0)}).re, 3.0);
  EXPECT_EQ(Term(list.O, {An(1)}).im, 1.0);
  // An imaginary part of 1e-308 counts as zero, so the block stays real. With a list length of 2
  // only the two entries on mode 0 are read, again giving 3.
  const double tiny[] = {0.0, 1e-308, 0.0};
  CreateOperatorCreateList(4, k, re, tiny, 2, &real.O);
  EXPECT_STREQ(real.O.name, "Cr");
  EXPECT_EQ(real.O.l[1].QComplex, 0u);
  EXPECT_EQ(Term(real.O, {Cr(0)}).re, 3.0);

  // Entry i means c^+ on c[i] after the annihilator on a[i]: here n_1 with prefactor 1 and a hop
  // from mode 0 to mode 2 with prefactor 2.
  const uint16_t c[] = {1, 2}, a[] = {1, 0};
  Owned pairs, number;
  CreateOperatorCreateAnnihilateList(4, c, a, re, im, 2, &pairs.O);
  EXPECT_STREQ(pairs.O.name, "CrAn");
  EXPECT_EQ(Term(pairs.O, {An(1), Cr(1)}).re, 1.0);
  EXPECT_EQ(Term(pairs.O, {An(0), Cr(2)}).re, 2.0);
  // The creation mode comes first in the arguments. With two different modes this is a hop from 1
  // to 2 rather than a count.
  CreateOperatorNumber(4, 2, 1, &number.O);
  EXPECT_STREQ(number.O.name, "Number operator a^{+}_(2) a_(1)");
  EXPECT_EQ(Term(number.O, {An(1), Cr(2)}).re, 1.0);

  // N^2 of two modes = n0 + n1 + 2 n0 n1.
  const uint16_t modes[] = {0, 1};
  Owned n, n2;
  CreateOperatorNumberShell(2, 2, modes, &n.O);
  CreateOperatorNumberShellSqr(2, 2, modes, &n2.O);
  EXPECT_STREQ(n.O.name, "Number operator");
  EXPECT_STREQ(n2.O.name, "Number operator squared");
  EXPECT_EQ(n2.O.l[2].N, 2u);
  EXPECT_EQ(n2.O.l[4].N, 1u);
  // Only the magnitude is compared, because the sign of a four-operator prefactor depends on the
  // order in which the string is stored.
  EXPECT_NEAR(std::fabs(n2.O.l[4].VRe[0]), 2.0, 1e-15);
  ExpectLevels(Spectrum(n2.O, 1), {{1.0, 2}});
  ExpectLevels(Spectrum(n2.O, 2), {{4.0, 1}});
}
