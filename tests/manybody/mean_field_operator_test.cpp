// The mean-field operator against its closed form and against the one-electron matrix, the
// partial form, the refusals, Fermi filling and the self-consistent Hartree-Fock loop on the
// Hubbard dimer.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "apply_test_support.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/meanfield/fermi_occupation.h"
#include "manybody/meanfield/mean_field_ground_state.h"
#include "manybody/meanfield/mean_field_operator.h"

namespace {

using apply_test::AddDet;
using apply_test::AddTerm;
using apply_test::An;
using apply_test::Cplx;
using apply_test::Cr;
using apply_test::MakeDet;
using apply_test::NewOperator;
using apply_test::NewWave;

CompactMatrixType Dense(unsigned n, const std::vector<Cplx>& values, bool complex) {
  CompactMatrixType M;
  M.Ni = n;
  M.Nj = n;
  M.QComplex = complex ? 1 : 0;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (size_t k = 0; k < values.size(); ++k) {
    if (complex)
      M.ComplexData()[k] = {values[k].real(), values[k].imag()};
    else
      M.RealData()[k] = values[k].real();
  }
  return M;
}

// A random Hermitian density with the given trace.
CompactMatrixType RandomDensity(std::mt19937& rng, unsigned n, double trace, bool complex) {
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<Cplx> v(size_t(n) * n);
  for (unsigned a = 0; a < n; ++a)
    for (unsigned b = a; b < n; ++b) {
      const Cplx x(u(rng), a == b || !complex ? 0.0 : u(rng));
      v[a * n + b] = x;
      v[b * n + a] = std::conj(x);
    }
  double t = 0.0;
  for (unsigned a = 0; a < n; ++a) t += v[a * n + a].real();
  for (unsigned a = 0; a < n; ++a) v[a * n + a] += (trace - t) / n;
  return Dense(n, v, complex);
}

Cplx Expectation(const OperatorType& O, const std::string& bits) {
  WaveFunctionType psi = NewWave(unsigned(bits.size()), 0, true);
  AddDet(psi, MakeDet(bits), 1.0);
  double re = 0.0, im = 0.0;
  PsiOperatorPsi(O, psi, &re, &im);
  WaveFunctionFree(&psi);
  return {re, im};
}

Cplx Value(const OperatorType& O, std::vector<uint16_t> codes) {
  const unsigned k = unsigned(codes.size());
  if (k > O.MaxLength) return 0.0;
  if (O.l[k].QComplex == 1) {
    const Complex16 z = ComplexOperatorPrefactorLader(&O, codes.data(), k);
    return {z.re, z.im};
  }
  return RealOperatorPrefactorLader(&O, codes.data(), k);
}

TEST(MeanFieldOperator, PairTermClosedForm) {
  const double V = 2.0, p = 0.3, q = 0.6;
  OperatorType O = NewOperator(2, 0, 4);
  AddTerm(O, {An(0), An(1), Cr(1), Cr(0)}, V);
  CompactMatrixType rho = Dense(2, {p, 0.0, 0.0, q}, false);
  for (bool dft : {false, true}) {
    OperatorType R{};
    ASSERT_EQ(MeanFieldOperator(&O, &R, rho, dft), 0);
    // Without reordering the string is its own direct term: the average pair interaction is V.
    const double U = dft ? V : 0.0;
    EXPECT_NEAR(Value(R, {An(0), Cr(0)}).real(), V * q + U * p, 1e-15);
    EXPECT_NEAR(Value(R, {An(1), Cr(1)}).real(), V * p + U * q, 1e-15);
    EXPECT_NEAR(R.l[0].VRe[0], -V * p * q, 1e-15);
    EXPECT_EQ(R.QComplex, 0u);
    if (!dft) {
      EXPECT_EQ(R.l[2].N, 2u);  // no zero-valued terms kept
    }
    FreeOperator(&R);
  }
  CompactMatrixType M;
  ASSERT_EQ(MeanFieldOperatorOneElectronMatrix(&O, &M, rho), 0);
  EXPECT_NEAR(M.Re(0, 0), V * q - V * p * q / (p + q), 1e-15);
  EXPECT_NEAR(M.Re(1, 1), V * p - V * p * q / (p + q), 1e-15);
  EXPECT_NEAR(AveragePairInteraction(O, 2).re, V, 1e-15);
  FreeOperator(&O);
}

// The operator and the old (matrix) form agree on every determinant holding Tr rho electrons, for
// operators whose strings are out of normal order (creators acting first included).
TEST(MeanFieldOperator, AgreesWithOneElectronMatrixOnDeterminants) {
  std::mt19937 rng(17);
  const unsigned nf = 4;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    OperatorType O = apply_test::RandomOperator(rng, nf, complex, complex);
    AddTerm(O, {Cr(1), Cr(0), An(2), An(3)}, 0.7);
    CompactMatrixType rho = RandomDensity(rng, nf, 2.0, complex);
    OperatorType A{}, B{};
    ASSERT_EQ(MeanFieldOperator(&O, &A, rho, false), 0);
    ASSERT_EQ(MeanFieldOperatorOld(&O, &B, rho), 0);
    EXPECT_EQ(B.NBoson, 0u);
    for (const char* bits : {"1100", "1010", "1001", "0110", "0101", "0011"}) {
      const Cplx a = Expectation(A, bits), b = Expectation(B, bits);
      EXPECT_NEAR(std::abs(a - b), 0.0, 1e-13) << bits;
    }
    // Every mode listed: the partial form gives the full decoupling.
    MatrixType dense;
    dense.Ni = dense.Nj = int(nf);
    dense.complex = complex ? 1 : 0;
    ASSERT_EQ(InitMatrix(&dense), 0);
    for (unsigned a = 0; a < nf; ++a)
      for (unsigned b = 0; b < nf; ++b) {
        dense.re[a][b] = complex ? rho.C(a, b).re : rho.Re(a, b);
        if (complex) dense.im[a][b] = rho.C(a, b).im;
      }
    OperatorType P{};
    ASSERT_EQ(partialMeanFieldOperator(&O, &P, dense, {0, 1, 2, 3}, false), 0);
    for (const char* bits : {"1100", "1010", "0011", "1000", "1110"}) {
      EXPECT_NEAR(std::abs(Expectation(P, bits) - Expectation(A, bits)), 0.0, 1e-13) << bits;
    }
    FreeOperator(&A);
    FreeOperator(&B);
    FreeOperator(&P);
    FreeOperator(&O);
  }
}

TEST(MeanFieldOperator, PartialFormKeepsUnselectedTerms) {
  OperatorType O = NewOperator(3, 0, 4);
  AddTerm(O, {An(0), An(1), Cr(1), Cr(0)}, 1.0);
  AddTerm(O, {An(2), Cr(2)}, 0.5);
  MatrixType rho;
  rho.Ni = rho.Nj = 3;
  ASSERT_EQ(InitMatrix(&rho), 0);
  rho.re[0][0] = 0.4;
  rho.re[1][1] = 0.5;
  rho.re[2][2] = 0.6;
  OperatorType copy{}, untouched{};
  ASSERT_EQ(partialMeanFieldOperator(&O, &copy, rho, {}, false), 0);
  EXPECT_EQ(QOperatorEqual(&copy, &O, 0.0), 1);
  ASSERT_EQ(partialMeanFieldOperator(&O, &untouched, rho, {2}, false), 0);
  EXPECT_EQ(QOperatorEqual(&untouched, &O, 0.0), 1);
  // A density of the wrong size is passed on as a refusal instead of dropping the selected terms.
  MatrixType wrong;
  wrong.Ni = wrong.Nj = 2;
  ASSERT_EQ(InitMatrix(&wrong), 0);
  OperatorType refused{};
  EXPECT_EQ(partialMeanFieldOperator(&O, &refused, wrong, {0}, false), 1);
  FreeOperator(&copy);
  FreeOperator(&untouched);
  FreeOperator(&O);
}

TEST(MeanFieldOperator, Refusals) {
  // A two-particle term on a boson mode.
  OperatorType O = NewOperator(2, 1, 4);
  AddTerm(O, {An(2), An(0), Cr(0), Cr(2)}, 1.0);
  CompactMatrixType rho = Dense(2, {0.5, 0.0, 0.0, 0.5}, false);
  OperatorType out{};
  EXPECT_EQ(MeanFieldOperator(&O, &out, rho, false), 1);
  EXPECT_EQ(out.l, nullptr);
  EXPECT_EQ(MeanFieldOperatorOld(&O, &out, rho), 1);
  EXPECT_EQ(out.l, nullptr);
  FreeOperator(&O);
  // Quadratic operators are copied, but only after the density passed the size check.
  OperatorType Q = NewOperator(2, 0, 2);
  AddTerm(Q, {An(0), Cr(1)}, 0.25);
  CompactMatrixType three = Dense(3, std::vector<Cplx>(9, 0.0), false);
  EXPECT_EQ(MeanFieldOperator(&Q, &out, three, false), 1);
  EXPECT_EQ(MeanFieldOperatorWithDFTInteractionOld(&Q, &out, three), 1);
  ASSERT_EQ(MeanFieldOperator(&Q, &out, rho, false), 0);
  EXPECT_EQ(QOperatorEqual(&out, &Q, 0.0), 1);
  FreeOperator(&out);
  // Length-3 terms are refused.
  OperatorType C = NewOperator(2, 0, 4);
  AddTerm(C, {An(0), Cr(1), Cr(0)}, 1.0);
  OperatorType none{};
  EXPECT_EQ(MeanFieldOperator(&C, &none, rho, false), 1);
  FreeOperator(&C);
  FreeOperator(&Q);
}

TEST(FermiOccupation, ChemicalPotentialAndBandEnergy) {
  EXPECT_EQ(FermiOccupation(0.0, 0.0), 0.5);
  EXPECT_EQ(FermiOccupation(-1e-300, 0.0), 1.0);
  EXPECT_EQ(FermiOccupation(3.7, 0.1), 0.0);
  EXPECT_EQ(FermiOccupation(-3.7, 0.1), 1.0);
  const double levels[2] = {0.0, 1.0};
  double mu = 0.0, E = -1.0;
  EXPECT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(levels, 2, 0.0, 1.0, &mu, &E), 0);
  EXPECT_EQ(mu, 0.5);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(levels, 2, 0.1, 1.0, &mu, &E), 0);
  EXPECT_NEAR(mu, 0.5, 1e-15);
  EXPECT_NEAR(E, 0.0066928509242848554, 1e-16);
  const double degenerate[2] = {0.0, 0.0};
  EXPECT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(degenerate, 2, 0.0, 1.0, &mu, &E), 0);
  EXPECT_EQ(mu, 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(levels, 2, 0.0, 3.0, &mu, &E), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("did not converge in 64 steps"), std::string::npos);
  EXPECT_EQ(CalculateTotalEnergyFromListOfEigenvalues(levels, 2, 0.0, 2.0, &E), 0);
  EXPECT_EQ(E, 1.0);

  MatrixType V = identityMatrix(2);
  double m = 7.0;
  EXPECT_EQ(DetermineMuFromEigensystem(V, levels, 0.0, 0.1, &m), 0);
  EXPECT_EQ(m, 7.0);
  m = 0.0;
  EXPECT_EQ(DetermineMuFromEigensystem(V, levels, 0.3, 0.1, &m), 0);
  EXPECT_NEAR(m, -0.1 * std::log(7.0 / 3.0), 1e-12);
}

// Where no double chemical potential puts N electrons into the levels (a degenerate level at the
// Fermi energy that rounding split, at T = 0 or a T far below the levels' rounding; a T so large
// that every mu gives n/2), the levels at the Fermi energy share what the others leave equally, so
// that the occupations add up to N; a search that converged keeps its Fermi occupations.
TEST(FermiOccupation, LevelsAtTheFermiEnergyShareWhatTheSearchMissed) {
  // Three levels of one degenerate level at -0.4 as an eigen-decomposition gives them, two at 0.6.
  const double split[5] = {-0.4000000000000001, -0.39999999999999997, -0.4, 0.6, 0.6000000000000001};
  const double zeros[4] = {0.0, 0.0, 0.0, 0.0};
  const double pair[2] = {0.0, 1.0};
  struct Case {
    const char* what;
    const double* eps;
    unsigned n;
    double T, N;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"split level, T = 0, N = 2", split, 5, 0.0, 2.0, {2.0 / 3, 2.0 / 3, 2.0 / 3, 0.0, 0.0}},
      {"split level, T = 1e-300, N = 1", split, 5, 1e-300, 1.0, {1.0 / 3, 1.0 / 3, 1.0 / 3, 0.0, 0.0}},
      {"split level, T = 1e-12, N = 4", split, 5, 1e-12, 4.0, {1.0, 1.0, 1.0, 0.5, 0.5}},
      {"one level, T = 0, N = 1", zeros, 4, 0.0, 1.0, {0.25, 0.25, 0.25, 0.25}},
      {"T = 1e300, N = 1", split, 5, 1e300, 1.0, {0.2, 0.2, 0.2, 0.2, 0.2}},
      {"full", split, 5, 0.0, 5.0, {1.0, 1.0, 1.0, 1.0, 1.0}},
      {"empty", zeros, 4, 0.0, 0.0, {0.0, 0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    double mu = 0.0, E = 0.0;
    testing::internal::CaptureStdout();
    CalculateChemicalPotentialFromListOfEigenvalues(c.eps, c.n, c.T, c.N, &mu, &E);
    testing::internal::GetCapturedStdout();
    const std::vector<double> f = FermiOccupations(c.eps, c.n, c.T, c.N, mu);
    ASSERT_EQ(f.size(), c.n) << c.what;
    double total = 0.0;
    for (unsigned i = 0; i < c.n; ++i) {
      EXPECT_NEAR(f[i], c.expected[i], 1e-14) << c.what << ", level " << i;
      total += f[i];
    }
    EXPECT_NEAR(total, c.N, 1e-13) << c.what;
  }
  // A converged search (T = 0.1 on two levels) keeps the Fermi rule itself.
  double mu = 0.0, E = 0.0;
  ASSERT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(pair, 2, 0.1, 1.0, &mu, &E), 0);
  const std::vector<double> f = FermiOccupations(pair, 2, 0.1, 1.0, mu);
  EXPECT_EQ(f[0], FermiOccupation(0.0 - mu, 0.1));
  EXPECT_EQ(f[1], FermiOccupation(1.0 - mu, 0.1));
}

// Far above the levels' spread mu lies about T ln((n - N)/N) below them, beyond the reach of the
// first search's pushes (the missing electrons, in energy units): the search still converges,
// without its warning, to the Fermi rule, checked by (1/f_a - 1)/(1/f_b - 1) = exp((e_a - e_b)/T).
TEST(FermiOccupation, ChemicalPotentialFarBelowTheLevels) {
  const double levels[5] = {-0.4, -0.4, -0.4, 0.6, 0.6};
  for (double T : {1.0, 100.0, 1e4, 1e8}) {
    for (double N : {0.5, 1.0, 4.5}) {
      double mu = 0.0, E = 0.0;
      testing::internal::CaptureStdout();
      EXPECT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(levels, 5, T, N, &mu, &E), 0) << T << " " << N;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << T << " " << N;
      const double ft = FermiOccupation(-0.4 - mu, T), fe = FermiOccupation(0.6 - mu, T);
      EXPECT_NEAR(3 * ft + 2 * fe, N, 1e-13) << T << " " << N;
      EXPECT_NEAR(std::log((1 / ft - 1) / (1 / fe - 1)), -1.0 / T, 1e-9 / T + 1e-14) << T << " " << N;
      EXPECT_NEAR(E, -1.2 * ft + 1.2 * fe, 1e-13) << T << " " << N;
    }
  }
  // An empty or a full set of levels whose count is a rounding off its end: mu far below or far
  // above every level, not the first search's mu (0.84 and 2.16 of 3 electrons at T = 100).
  const double three[3] = {-0.4, -0.4, 0.6};
  for (double T : {100.0, 1e4}) {
    for (double N : {-1e-13, 0.0, 3.0, 3.0 + 1e-13, 3.0 + 2e-12}) {
      double mu = 0.0, E = 0.0;
      testing::internal::CaptureStdout();
      EXPECT_EQ(CalculateChemicalPotentialFromListOfEigenvalues(three, 3, T, N, &mu, &E), 0) << T << " " << N;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << T << " " << N;
      double total = 0.0;
      for (double e : three) total += FermiOccupation(e - mu, T);
      EXPECT_NEAR(total, N, 3e-12) << T << " " << N;
      EXPECT_NEAR(E, N < 1.5 ? 0.0 : -0.2, 1e-12) << T << " " << N;
    }
  }
}

OperatorType HubbardDimer(double t, double U) {
  // Modes 0 = 1 up, 1 = 1 down, 2 = 2 up, 3 = 2 down.
  OperatorType H = NewOperator(4, 0, 4);
  for (unsigned s = 0; s < 2; ++s) {
    AddTerm(H, {An(2 + s), Cr(s)}, -t);
    AddTerm(H, {An(s), Cr(2 + s)}, -t);
  }
  for (unsigned i = 0; i < 2; ++i) AddTerm(H, {An(2 * i + 1), Cr(2 * i + 1), An(2 * i), Cr(2 * i)}, U);
  return H;
}

TEST(MeanFieldGroundState, HubbardDimerRestrictedSolution) {
  OperatorType H = HubbardDimer(1.0, 1.0);
  CompactMatrixType rho = Dense(4, {0.9, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.9}, false);
  double E = 0.0;
  bool failed = true;
  EXPECT_EQ(MeanFieldGroundstate(&H, &rho, 0.0, &E, &failed), 0);
  EXPECT_FALSE(failed);
  EXPECT_NEAR(E, -1.5, 1e-6);
  for (unsigned s = 0; s < 2; ++s)
    for (unsigned a : {s, 2 + s})
      for (unsigned b : {s, 2 + s}) EXPECT_NEAR(rho.Re(a, b), 0.5, 1e-6);
  EXPECT_NEAR(rho.Re(0, 1), 0.0, 1e-6);
  FreeOperator(&H);
}

TEST(MeanFieldGroundState, RefusedBeforeAnyWork) {
  OperatorType H = HubbardDimer(1.0, 1.0);
  const CompactMatrixType good = Dense(4, {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5}, false);
  struct Case {
    const char* what;
    CompactMatrixType rho;
    double T;
  };
  CompactMatrixType overfull = good;
  overfull.Re(0, 0) = 3.6;
  const Case cases[] = {{"wrong size", Dense(3, std::vector<Cplx>(9, 0.0), false), 0.0},
                        {"negative T", good, -0.1},
                        {"NaN T", good, std::nan("")},
                        {"infinite T", good, INFINITY},
                        {"trace above NF", overfull, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompactMatrixType rho = c.rho;
    double E = 0.0;
    bool failed = false;
    EXPECT_EQ(MeanFieldGroundstate(&H, &rho, c.T, &E, &failed), 1);
    EXPECT_TRUE(failed);
    EXPECT_EQ(rho.data, c.rho.data);
  }
  // A refused one-electron matrix (a three-particle term) ends the loop at once.
  OperatorType L = NewOperator(4, 0, 6);
  AddTerm(L, {An(0), An(1), An(2), Cr(2), Cr(1), Cr(0)}, 1.0);
  CompactMatrixType rho = good;
  double E = 0.0;
  bool failed = false;
  EXPECT_EQ(MeanFieldGroundstate(&L, &rho, 0.0, &E, &failed), 1);
  EXPECT_TRUE(failed);
  FreeOperator(&L);
  FreeOperator(&H);
}

}  // namespace
