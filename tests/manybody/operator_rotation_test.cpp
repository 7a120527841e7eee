// Basis rotation of operators and of wave functions: closed forms for small rotations, the
// one-particle rule conj(U) h U^T, and the invariance of norm and energy of the Hubbard dimer's
// ground state under random orthogonal and unitary rotations of operator and state together.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/operator_rotation.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_rotation.h"
#include "operator_algebra_support.h"
#include "wavefunction_test_util.h"

using namespace optest;

namespace {

struct Owned {
  OperatorType O{};
  ~Owned() { FreeOperator(&O); }
};

MatrixType RealMatrix(const std::vector<std::vector<double>>& rows) {
  MatrixType U = zeroMatrix(unsigned(rows.size()), unsigned(rows[0].size()));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) U.re[i][j] = rows[i][j];
  return U;
}

// A random unitary (orthogonal when real) n x n matrix: Gram-Schmidt on random rows.
MatrixType RandomUnitary(unsigned n, bool complex, std::mt19937& rng) {
  std::normal_distribution<double> g;
  MatrixType U = zeroMatrix(n, n, complex);
  for (unsigned i = 0; i < n; ++i) {
    std::vector<Complex16> v(n);
    for (auto& x : v) x = Complex16{g(rng), complex ? g(rng) : 0.0};
    for (unsigned p = 0; p < i; ++p) {
      Complex16 dot{0.0, 0.0};  // <row p | v>
      for (unsigned k = 0; k < n; ++k)
        dot = dot + Complex16{U.re[p][k], complex ? -U.im[p][k] : 0.0} * v[k];
      for (unsigned k = 0; k < n; ++k) v[k] = v[k] - dot * Complex16{U.re[p][k], complex ? U.im[p][k] : 0.0};
    }
    double norm = 0.0;
    for (auto& x : v) norm += x.re * x.re + x.im * x.im;
    norm = std::sqrt(norm);
    for (unsigned k = 0; k < n; ++k) {
      U.re[i][k] = v[k].re / norm;
      if (complex) U.im[i][k] = v[k].im / norm;
    }
  }
  return U;
}

Complex16 Entry(const MatrixType& U, unsigned j, unsigned k) { return {U.re[j][k], U.complex ? U.im[j][k] : 0.0}; }

Complex16 Conj(Complex16 z) { return {z.re, -z.im}; }

// Hubbard dimer on modes 0 = 1up, 1 = 1dn, 2 = 2up, 3 = 2dn: -t sum_s (c+_1s c_2s + h.c.) + U sum_i n_iup n_idn.
void AddHubbardDimer(OperatorType* H, double t, double U) {
  for (unsigned s = 0; s < 2; ++s) {
    Add(H, {An(2 + s), Cr(s)}, -t);
    Add(H, {An(s), Cr(2 + s)}, -t);
  }
  for (unsigned site = 0; site < 2; ++site) Add(H, {An(2 * site + 1), Cr(2 * site + 1), An(2 * site), Cr(2 * site)}, U);
}

}  // namespace

TEST(OperatorRotation, HoppingBecomesOccupationDifference) {
  // a+_0 a_1 + a+_1 a_0 with the rows (1, 1)/sqrt2 and (1, -1)/sqrt2 is n_0 - n_1, in both variants.
  Op h(2, 0, 2);
  Add(h.ptr(), {An(1), Cr(0)}, 1.0);
  Add(h.ptr(), {An(0), Cr(1)}, 1.0);
  const double r = 1.0 / std::sqrt(2.0);
  const MatrixType U = RealMatrix({{r, r}, {r, -r}});
  Owned plain, ordered;
  ASSERT_EQ(RotateOperator(&plain.O, h.O, U), 0);
  ExpectTerms(plain.O, {R({An(0), Cr(0)}, 1), R({An(1), Cr(1)}, -1)}, 1e-15);
  ASSERT_EQ(RotateOperatorNormalOrder(&ordered.O, h.O, U, QDetNotOrderedFcFaBcBa), 0);
  ExpectTerms(ordered.O, {R({An(0), Cr(0)}, 1), R({An(1), Cr(1)}, -1)}, 1e-15);
  EXPECT_EQ(plain.O.NFermion, 2u);
}

TEST(OperatorRotation, OneParticleMatrixTransformsAsConjUhUT) {
  // h' = conj(U) h U^T for a complex U and a complex h on 3 modes, and a real h with a complex U
  // gives complex blocks.
  std::mt19937 rng(106);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  for (bool complexH : {false, true}) {
    const MatrixType U = RandomUnitary(3, true, rng);
    Op h(3, 0, 2);
    std::vector<std::vector<Complex16>> m(3, std::vector<Complex16>(3));
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned l = 0; l < 3; ++l) {
        m[k][l] = Complex16{val(rng), complexH ? val(rng) : 0.0};
        Add(h.ptr(), {An(l), Cr(k)}, m[k][l].re, m[k][l].im);
      }
    Owned out;
    ASSERT_EQ(RotateOperator(&out.O, h.O, U), 0);
    EXPECT_EQ(out.O.l[2].QComplex, 1u);
    for (unsigned j = 0; j < 3; ++j)
      for (unsigned n = 0; n < 3; ++n) {
        Complex16 expected{0.0, 0.0};
        for (unsigned k = 0; k < 3; ++k)
          for (unsigned l = 0; l < 3; ++l) expected = expected + Conj(Entry(U, j, k)) * m[k][l] * Entry(U, n, l);
        const Complex16 got = Prefactor(&out.O, {An(n), Cr(j)});
        EXPECT_NEAR(got.re, expected.re, 1e-14);
        EXPECT_NEAR(got.im, expected.im, 1e-14);
      }
  }
}

TEST(OperatorRotation, ShapesConstantsAndIdentity) {
  // A 3 x 2 matrix carries a 2-mode operator to 3 modes.
  Op h(2, 0, 1);
  Add(h.ptr(), {Cr(0)}, 1.0);
  Add(h.ptr(), {An(1)}, 2.0);
  Add(h.ptr(), {}, 7.0);
  const MatrixType U = RealMatrix({{1, 0}, {0, 0.5}, {2, 1}});
  Owned out;
  ASSERT_EQ(RotateOperator(&out.O, h.O, U), 0);
  EXPECT_EQ(out.O.NFermion, 3u);
  ExpectTerms(out.O, {R({}, 7), R({An(1)}, 1), R({An(2)}, 2), R({Cr(0)}, 1), R({Cr(2)}, 2)});

  // A constant alone stays, with NFermion the number of rows.
  Op k(2, 0, 0);
  Add(k.ptr(), {}, -3.0);
  Owned kc;
  ASSERT_EQ(RotateOperator(&kc.O, k.O, U), 0);
  EXPECT_EQ(kc.O.NFermion, 3u);
  ExpectTerms(kc.O, {R({}, -3)});

  // The identity: the plain variant reproduces the input, the ordered one its normal order.
  Op w(2, 1, 3);
  Add(w.ptr(), {Cr(0), An(0)}, 1.5);             // a_0 a+_0
  Add(w.ptr(), {An(2), Cr(1), Cr(2)}, 0.5, 1.0);  // a+_2 a+_1 a_2 (mode 2 a boson of the input)
  const MatrixType I = identityMatrix(3);
  Owned same, ordered, reference;
  ASSERT_EQ(RotateOperator(&same.O, w.O, I), 0);
  ExpectTerms(same.O, {R({Cr(0), An(0)}, 1.5), C({An(2), Cr(1), Cr(2)}, 0.5, 1.0)}, 0.0);
  ASSERT_EQ(RotateOperatorNormalOrder(&ordered.O, w.O, I, QDetNotOrderedFcFaBcBa), 0);
  // The rotation maps boson codes like fermion ones: all result modes are fermions below Ni = 3.
  Op asFermions(3, 1, 3);
  Add(asFermions.ptr(), {Cr(0), An(0)}, 1.5);
  Add(asFermions.ptr(), {An(2), Cr(1), Cr(2)}, 0.5, 1.0);
  asFermions->NFermion = 3;
  ASSERT_EQ(InitOperatorCopySettings(&reference.O, asFermions.O), 0);
  ASSERT_EQ(NormalOrderOperator(asFermions.O, &reference.O, QDetNotOrderedFcFaBcBa), 0);
  EXPECT_EQ(ordered.O.NFermion, 3u);
  EXPECT_EQ(ordered.O.NBoson, 1u);
  EXPECT_EQ(QOperatorEqual(&ordered.O, &reference.O, 1e-15), 1);
}

TEST(OperatorRotation, RefusesMatricesThatDoNotFit) {
  Op h(3, 0, 2);
  Add(h.ptr(), {An(2), Cr(0)}, 1.0);
  testing::internal::CaptureStdout();
  Owned a, b, c;
  EXPECT_EQ(RotateOperator(&a.O, h.O, identityMatrix(2)), 1);  // mode 2 has no column
  EXPECT_EQ(RotateOperatorNormalOrder(&b.O, h.O, zeroMatrix(32769, 3), QDetNotOrderedFcFaBcBa), 1);
  Op target(3, 0, 2);
  EXPECT_EQ(MappedOperatorAdd(target.ptr(), h.O, identityMatrix(2)), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in RotateOperator: the operator acts on mode 2, but the rotation matrix has only 2 "
                     "columns\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in RotateOperatorNormalOrder: the rotation matrix has 32769 rows, but a ladder code names "
                     "at most 32768 modes\n"),
            std::string::npos);
  EXPECT_EQ(TermCount(a.O) + TermCount(b.O) + TermCount(target.O), 0u);
  // 32768 rows are accepted: every new mode fits in 15 bits.
  Op one(1, 0, 1);
  Add(one.ptr(), {Cr(0)}, 1.0);
  MatrixType tall = zeroMatrix(32768, 1);
  tall.re[32767][0] = 1.0;
  ASSERT_EQ(RotateOperator(&c.O, one.O, tall), 0);
  ExpectTerms(c.O, {R({Cr(32767)}, 1)});
}

TEST(OperatorRotation, MergesAndDropsProducts) {
  // a+_0 + a+_1 with both columns mapped onto mode 0 merges into 2 a+_0; with opposite signs the
  // sum cancels exactly and is dropped by the clean-up.
  Op h(2, 0, 1);
  Add(h.ptr(), {Cr(0)}, 1.0);
  Add(h.ptr(), {Cr(1)}, 1.0);
  Owned merged, cancelled;
  ASSERT_EQ(RotateOperator(&merged.O, h.O, RealMatrix({{1, 1}})), 0);
  ExpectTerms(merged.O, {R({Cr(0)}, 2)});
  ASSERT_EQ(RotateOperator(&cancelled.O, h.O, RealMatrix({{1, -1}})), 0);
  EXPECT_EQ(TermCount(cancelled.O), 0u);
}

TEST(OperatorRotation, AddingIntoTheSourceItself) {
  // out += image of in with out the operator itself: the source is read from a copy, so the result
  // is h + (image of h), here a+_0 + a+_1 + (a+_1 + 2 a+_0).
  Op h(2, 0, 1);
  Add(h.ptr(), {Cr(0)}, 1.0);
  Add(h.ptr(), {Cr(1)}, 1.0);
  const MatrixType U = RealMatrix({{0, 2}, {1, 0}});
  ASSERT_EQ(MappedOperatorAdd(h.ptr(), h.O, U), 0);
  ExpectTerms(h.O, {R({Cr(0)}, 3), R({Cr(1)}, 2)});
  ASSERT_EQ(MappedOperatorAddNormalOrder(h.ptr(), h.O, U, QDetNotOrderedFcFaBcBa), 0);
  ExpectTerms(h.O, {R({Cr(0)}, 7), R({Cr(1)}, 5)});
}

TEST(WaveFunctionRotation, IdentityPermutationAndBosons) {
  // The identity maps every determinant onto itself, whatever its number of occupied modes (the
  // creators were once applied in the reverse order, which gave (-1)^(k(k-1)/2)).
  const MatrixType I = identityMatrix(4);
  const std::vector<std::pair<std::vector<unsigned>, double>> cases = {
      {{}, 1.0}, {{2}, 1.0}, {{0, 3}, 1.0}, {{0, 1, 3}, 1.0}, {{0, 1, 2, 3}, 1.0}};
  for (const auto& [modes, sign] : cases) {
    std::vector<uint8_t> d(1, 0);
    for (unsigned m : modes) d[0] |= uint8_t(0x80u >> m);
    WaveFunctionType phi = wftest::MakeWith(4, false, {{d, 0.5, 0.0}});
    WaveFunctionType psi;
    ASSERT_EQ(RotateWaveFunction(&psi, phi, I), 0);
    EXPECT_EQ(psi.N, 1u);
    EXPECT_DOUBLE_EQ(wftest::Re(psi, d), 0.5 * sign) << modes.size();
  }
  // Swapping modes 0 and 1: "1000" -> "0100", and "1100" = c+_0 c+_1 |0> -> c+_1 c+_0 |0>, itself
  // with the sign of the exchange.
  const MatrixType P = RealMatrix({{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  WaveFunctionType phi = wftest::MakeWith(4, false, {{wftest::Det(4, {0}), 1.0, 0.0}, {wftest::Det(4, {0, 1}), 2.0, 0.0}});
  WaveFunctionType psi;
  ASSERT_EQ(RotateWaveFunction(&psi, phi, P), 0);
  EXPECT_EQ(psi.N, 2u);
  EXPECT_DOUBLE_EQ(wftest::Re(psi, wftest::Det(4, {1})), 1.0);
  EXPECT_DOUBLE_EQ(wftest::Re(psi, wftest::Det(4, {0, 1})), -2.0);

  // With a boson mode the occupations survive; the notice comes once per call.
  WaveFunctionType b = wftest::Make(2, false, 16, 1);
  ASSERT_EQ(RealWaveFunctionAddElement(&b, wftest::Det(2, {0}, {3}).data(), 1.0), 0);
  ASSERT_EQ(RealWaveFunctionAddElement(&b, wftest::Det(2, {1}, {1}).data(), 2.0), 0);
  const MatrixType S = RealMatrix({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
  testing::internal::CaptureStdout();
  WaveFunctionType rb;
  ASSERT_EQ(RotateWaveFunction(&rb, b, S), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Boson rotation not yet implemted\n");
  EXPECT_EQ(rb.N, 2u);
  EXPECT_DOUBLE_EQ(wftest::Re(rb, wftest::Det(2, {1}, {3})), 1.0);
  EXPECT_DOUBLE_EQ(wftest::Re(rb, wftest::Det(2, {0}, {1})), 2.0);
}

TEST(WaveFunctionRotation, KernelsAgreeAndRefuseMismatches) {
  // A real source in a complex target with a real matrix (the CRC kernel, zero imaginary parts)
  // gives the RRR result; a complex source scaled by i gives i times it (CCR); a complex matrix
  // that is real in value gives the same again (CCC).
  std::mt19937 rng(151);
  const MatrixType U = RandomUnitary(4, false, rng);
  MatrixType Uc = U;
  MakeRealMatrixComplex(&Uc);
  WaveFunctionType phi = wftest::MakeWith(4, false, {{wftest::Det(4, {0, 2}), 0.6, 0.0}, {wftest::Det(4, {1, 3}), 0.8, 0.0}});
  WaveFunctionType phiC = wftest::MakeWith(4, true, {{wftest::Det(4, {0, 2}), 0.0, 0.6}, {wftest::Det(4, {1, 3}), 0.0, 0.8}});
  WaveFunctionType rrr = wftest::Make(4, false), crc = wftest::Make(4, true), ccr = wftest::Make(4, false),
                   ccc = wftest::Make(4, true);
  ASSERT_EQ(MappedWaveFunctionAdd(&rrr, phi, U), 0);
  ASSERT_EQ(MappedWaveFunctionAdd(&crc, phi, U), 0);
  ASSERT_EQ(MappedWaveFunctionAdd(&ccr, phiC, U), 0);  // promotes the real target
  ASSERT_EQ(MappedWaveFunctionAdd(&ccc, phiC, Uc), 0);
  EXPECT_EQ(ccr.QComplex, 1u);
  EXPECT_GT(rrr.N, 2u);
  for (uint32_t e = 1; e <= rrr.N; ++e) {
    const std::vector<uint8_t> d(WaveFunctionDet(rrr, e), WaveFunctionDet(rrr, e) + 1);
    const double x = WaveFunctionRe(rrr, e);
    EXPECT_NEAR(wftest::Re(crc, d), x, 1e-14);
    EXPECT_NEAR(wftest::Im(crc, d), 0.0, 1e-14);
    EXPECT_NEAR(wftest::Re(ccr, d), 0.0, 1e-14);
    EXPECT_NEAR(wftest::Im(ccr, d), x, 1e-14);
    EXPECT_NEAR(wftest::Im(ccc, d), x, 1e-14);
  }
  EXPECT_EQ(crc.N, rrr.N);
  EXPECT_EQ(ccr.N, rrr.N);
  EXPECT_EQ(ccc.N, rrr.N);

  testing::internal::CaptureStdout();
  WaveFunctionType five = wftest::Make(5, false);
  EXPECT_EQ(MappedWaveFunctionAdd(&five, phi, U), 1);
  WaveFunctionType four = wftest::Make(4, false);
  EXPECT_EQ(MappedWaveFunctionAdd(&four, phi, identityMatrix(3)), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in MappedWaveFunctionAddRRR: the target has 5 fermion and 0 boson modes, the source 4 "
                     "and 0\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in MappedWaveFunctionAddRRR: a matrix of 3 x 3 does not cover the 4 fermion modes\n"),
            std::string::npos);
  EXPECT_EQ(five.N + four.N, 0u);
}

TEST(WaveFunctionRotation, FailedAdditionIsReported) {
  // The target's first page is full, so the image of the source determinant needs a new page.
  // Whichever page allocation is refused, the call either succeeds with the whole image added or
  // reports the failure; a refused addition is among the cases.
  const unsigned nf = 14;
  WaveFunctionType phi = wftest::MakeWith(nf, false, {{wftest::DetFromIndex(nf, 1), 0.5, 0.0}});
  const MatrixType I = identityMatrix(nf);
  bool sawAdditionFailure = false;
  for (long after = 0; after < 24; ++after) {
    WaveFunctionType psi = wftest::Make(nf, false);
    for (uint64_t i = 2; i <= kWaveFunctionPageSize; ++i)
      ASSERT_EQ(RealWaveFunctionAddElement(&psi, wftest::DetFromIndex(nf, i).data(), 1.0), 0);
    testing::internal::CaptureStdout();
    int status;
    {
      wftest::AllocationFailureGuard guard(after);
      status = MappedWaveFunctionAdd(&psi, phi, I);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (status == 0) {
      EXPECT_DOUBLE_EQ(wftest::Re(psi, wftest::DetFromIndex(nf, 1)), 0.5) << after;
      EXPECT_EQ(psi.N, kWaveFunctionPageSize) << after;
    } else {
      EXPECT_EQ(status, 1);
      if (out.find("WaveFunctionAddMultipliedUnionBasis failed in MappedWaveFunctionAddRRR\n") != std::string::npos)
        sawAdditionFailure = true;
    }
  }
  EXPECT_TRUE(sawAdditionFailure);
}

TEST(OperatorAndWaveFunctionRotation, HubbardDimerEnergyIsInvariant) {
  const double a = 0.2705980500730985, b = 0.6532814824381883;
  const double energy = 2.0 - 2.0 * std::sqrt(2.0);
  Op H(4, 0, 4);
  AddHubbardDimer(H.ptr(), 1.0, 4.0);
  WaveFunctionType gs = wftest::MakeWith(4, false, {{wftest::Det(4, {0, 1}), a, 0.0},
                                                     {wftest::Det(4, {2, 3}), a, 0.0},
                                                     {wftest::Det(4, {0, 3}), b, 0.0},
                                                     {wftest::Det(4, {1, 2}), -b, 0.0}});
  double e0 = 0.0, im0 = 0.0;
  ASSERT_EQ(PsiOperatorPsi(H.O, gs, &e0, &im0), 0);
  ASSERT_NEAR(e0, energy, 1e-12);
  std::mt19937 rng(4);
  for (int trial = 0; trial < 6; ++trial) {
    const bool complex = trial % 2 == 1;
    const MatrixType U = RandomUnitary(4, complex, rng);
    for (bool ordered : {false, true}) {
      Owned Hr;
      ASSERT_EQ(ordered ? RotateOperatorNormalOrder(&Hr.O, H.O, U, QDetNotOrderedFcFaBcBa)
                        : RotateOperator(&Hr.O, H.O, U),
                0);
      WaveFunctionType psi;
      ASSERT_EQ(RotateWaveFunction(&psi, gs, U), 0);
      EXPECT_EQ(psi.QComplex, complex ? 1u : 0u);
      double norm = 0.0;
      WaveFunctionCalculateNorm(psi, &norm);
      EXPECT_NEAR(norm, 1.0, 1e-12);
      double re = 0.0, im = 0.0;
      ASSERT_EQ(PsiOperatorPsi(Hr.O, psi, &re, &im), 0);
      EXPECT_NEAR(re, energy, 1e-12) << "trial " << trial << (ordered ? " ordered" : " plain");
      EXPECT_NEAR(im, 0.0, 1e-12);
    }
  }
}
