// Density matrices: a closed form, the sum rules and symmetries of one- and two-particle matrices
// of fixed-particle-number states, the one-pass kernel against the element kernel at several
// thread counts, mode lists, the transition forms and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "../host/allocation_failures.h"
#include "apply_test_support.h"
#include "manybody/density/density_matrix.h"

namespace {

using apply_test::AddDet;
using apply_test::Cplx;
using apply_test::MakeDet;
using apply_test::NewWave;

// A normalised function over every determinant of nf modes holding n fermions.
WaveFunctionType FixedNumberState(unsigned nf, unsigned n, bool complex, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  WaveFunctionType psi = NewWave(nf, 0, complex, 8);
  std::vector<Cplx> c;
  std::vector<std::string> dets;
  for (unsigned mask = 0; mask < (1u << nf); ++mask) {
    if (unsigned(__builtin_popcount(mask)) != n) continue;
    std::string bits;
    for (unsigned k = 0; k < nf; ++k) bits += (mask >> k) & 1u ? '1' : '0';
    dets.push_back(bits);
    c.emplace_back(u(rng), complex ? u(rng) : 0.0);
  }
  double norm = 0.0;
  for (const Cplx& x : c) norm += std::norm(x);
  for (size_t i = 0; i < c.size(); ++i) AddDet(psi, MakeDet(dets[i]), c[i] / std::sqrt(norm));
  return psi;
}

Cplx At(const MatrixType& M, unsigned i, unsigned j) { return {M.re[i][j], M.complex ? M.im[i][j] : 0.0}; }
Cplx At(const CompactTensorType& T, unsigned n, unsigned a, unsigned b, unsigned c, unsigned d) {
  const size_t p = ((size_t(a) * n + b) * n + c) * n + d;
  return T.QComplex ? Cplx(T.data[2 * p], T.data[2 * p + 1]) : Cplx(T.data[p], 0.0);
}

TEST(DensityMatrix, SymmetricSuperpositionOfTwoModes) {
  WaveFunctionType psi = NewWave(2, 0, false);
  AddDet(psi, MakeDet("10"), 1.0 / std::sqrt(2.0));
  AddDet(psi, MakeDet("01"), 1.0 / std::sqrt(2.0));
  MatrixType rho;
  ASSERT_EQ(CalculateDensityMatrix(&rho, psi), 0);
  EXPECT_STREQ(rho.name, "Density Matrix.");
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 2; ++j) EXPECT_NEAR(rho.re[i][j], 0.5, 1e-15);
  WaveFunctionFree(&psi);
}

// Tr rho = N, Hermiticity, the partial trace of rho2 and its antisymmetry, the correlation tensor
// as the conjugate of rho2 and the diagonal of <n_i n_j>, for a real and a complex state.
TEST(DensityMatrix, SumRulesAndSymmetries) {
  const unsigned nf = 6, N = 3;
  for (bool complex : {false, true}) {
    SCOPED_TRACE(complex ? "complex" : "real");
    WaveFunctionType psi = FixedNumberState(nf, N, complex, 7);
    MatrixType rho, nn;
    CompactTensorType rho2;
    ASSERT_EQ(CalculateDensityMatrix(&rho, psi), 0);
    ASSERT_EQ(CalculateTwoParticleDensityMatrix(&rho2, &psi), 0);
    ASSERT_EQ(CalculateDensityCorrelationMatrix(&nn, psi), 0);
    std::vector<Complex16> corr(size_t(nf) * nf * nf * nf, Complex16{0.0, 0.0});
    std::vector<unsigned short> modes{0, 1, 2, 3, 4, 5};
    ASSERT_EQ(CalculatePartialDensityCorrelationTensor(corr.data(), psi, nf, modes.data()), 0);
    EXPECT_EQ(rho.complex, complex ? 1 : 0);
    EXPECT_EQ(rho2.QComplex, complex ? 1 : 0);
    EXPECT_EQ(rho2.name, "Two Particle Density Matrix.");
    EXPECT_EQ(rho2.variant, (std::vector<uint8_t>{1, 1, 0, 0}));

    Cplx trace = 0.0;
    for (unsigned i = 0; i < nf; ++i) trace += At(rho, i, i);
    EXPECT_NEAR(trace.real(), double(N), 1e-13);
    EXPECT_NEAR(trace.imag(), 0.0, 1e-13);
    for (unsigned a = 0; a < nf; ++a)
      for (unsigned c = 0; c < nf; ++c) {
        EXPECT_NEAR(std::abs(At(rho, a, c) - std::conj(At(rho, c, a))), 0.0, 1e-14);
        Cplx partial = 0.0;
        for (unsigned b = 0; b < nf; ++b) partial += At(rho2, nf, a, b, b, c);
        EXPECT_NEAR(std::abs(partial - double(N - 1) * At(rho, a, c)), 0.0, 1e-13);
      }
    for (unsigned a = 0; a < nf; ++a) {
      EXPECT_NEAR(nn.re[a][a], rho.re[a][a], 1e-14);
      for (unsigned b = 0; b < nf; ++b)
        for (unsigned c = 0; c < nf; ++c)
          for (unsigned d = 0; d < nf; ++d) {
            const Cplx x = At(rho2, nf, a, b, c, d);
            EXPECT_NEAR(std::abs(x + At(rho2, nf, b, a, c, d)), 0.0, 1e-14);
            EXPECT_NEAR(std::abs(x + At(rho2, nf, a, b, d, c)), 0.0, 1e-14);
            const Complex16 t = corr[((size_t(a) * nf + b) * nf + c) * nf + d];
            EXPECT_NEAR(std::abs(Cplx(t.re, t.im) - std::conj(x)), 0.0, 1e-14);
          }
    }
    WaveFunctionFree(&psi);
  }
}

// The one-pass kernel of real functions against the element kernel: equal bit for bit on one
// thread, to rounding on all threads.
TEST(DensityMatrix, OnePassEqualsElementKernel) {
  const unsigned nf = 8;
  WaveFunctionType psi = FixedNumberState(nf, 4, false, 11);
  std::vector<unsigned short> modes{0, 1, 2, 3, 4, 5, 6, 7};
  for (int threads : {1, apply_test::kDefaultThreads}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    CompactTensorType rho2;
    ASSERT_EQ(CalculateTwoParticleReducedDensityMatrix(&rho2, &psi, nf, modes.data()), 0);
    MatrixType rho;
    ASSERT_EQ(CalculatePartialDensityMatrix(&rho, psi, nf, modes.data()), 0);
    for (unsigned a = 0; a < nf; ++a)
      for (unsigned b = 0; b < nf; ++b) {
        const uint16_t one[2] = {uint16_t(b), uint16_t(a | 0x8000u)};
        const double x = RealDensityMatrixElement(psi, one, 2);
        if (threads == 1) {
          EXPECT_EQ(rho.re[a][b], x);
        }
        EXPECT_NEAR(rho.re[a][b], x, 1e-15);
        for (unsigned c = 0; c < nf; ++c)
          for (unsigned d = 0; d < nf; ++d) {
            const uint16_t two[4] = {uint16_t(d), uint16_t(c), uint16_t(b | 0x8000u), uint16_t(a | 0x8000u)};
            const double y = RealDensityMatrixElement(psi, two, 4);
            const double z = rho2.data[((size_t(a) * nf + b) * nf + c) * nf + d];
            if (threads == 1) {
              EXPECT_EQ(z, y);
            }
            EXPECT_NEAR(z, y, 1e-15);
          }
      }
  }
  omp_set_num_threads(apply_test::kDefaultThreads);
  WaveFunctionFree(&psi);
}

// Rows and columns follow the list, repeats included; boson modes count their quanta.
TEST(DensityMatrix, ModeListsAndBosons) {
  WaveFunctionType psi = FixedNumberState(5, 2, true, 3);
  MatrixType full, part;
  ASSERT_EQ(CalculateDensityMatrix(&full, psi), 0);
  const unsigned short modes[3] = {3, 1, 3};
  ASSERT_EQ(CalculatePartialDensityMatrix(&part, psi, 3, modes), 0);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(At(part, i, j), At(full, modes[i], modes[j]));
  MatrixType empty;
  ASSERT_EQ(CalculatePartialDensityMatrix(&empty, psi, 0, modes), 0);
  EXPECT_EQ(empty.Ni, 0);
  WaveFunctionFree(&psi);

  WaveFunctionType b = NewWave(2, 1, false);
  AddDet(b, MakeDet("10", 1, {2}), std::sqrt(0.75));
  AddDet(b, MakeDet("01", 1, {1}), 0.5);
  MatrixType rho, nn;
  ASSERT_EQ(CalculateDensityMatrix(&rho, b), 0);
  EXPECT_NEAR(rho.re[2][2], 0.75 * 2 + 0.25 * 1, 1e-15);
  EXPECT_NEAR(rho.re[0][0], 0.75, 1e-15);
  ASSERT_EQ(CalculateDensityCorrelationMatrix(&nn, b), 0);
  EXPECT_NEAR(nn.re[2][2], 0.75 * 4 + 0.25 * 1, 1e-14);  // <n_b^2>
  EXPECT_NEAR(nn.re[0][2], 0.75 * 2, 1e-15);
  WaveFunctionFree(&b);
}

// Entry [r][s] holds <psi_r|...|psi_s>: its diagonal entries are the single-function results and
// [r][s] is the Hermitian conjugate of [s][r] (modes exchanged).
TEST(DensityMatrix, TransitionForms) {
  const unsigned nf = 5;
  WaveFunctionType psi[2] = {FixedNumberState(nf, 2, true, 5), FixedNumberState(nf, 2, false, 6)};
  std::vector<MatrixType> T(4);
  ASSERT_EQ(CalculateDensityMatrixWithOffDiagonals(T.data(), 2, psi), 0);
  std::vector<CompactTensorType> T2(4);
  ASSERT_EQ(CalculateTwoParticleDensityMatrixWithOffDiagonals(T2.data(), 2, psi), 0);
  EXPECT_EQ(T2[1].name, "Two Particle Density Matrix <0|a^+a^+aa|1>");
  EXPECT_EQ(T[3].complex, 0);
  EXPECT_EQ(T[1].complex, 1);
  for (unsigned r = 0; r < 2; ++r) {
    MatrixType single;
    CompactTensorType single2;
    ASSERT_EQ(CalculateDensityMatrix(&single, psi[r]), 0);
    ASSERT_EQ(CalculateTwoParticleDensityMatrix(&single2, &psi[r]), 0);
    for (unsigned i = 0; i < nf; ++i)
      for (unsigned j = 0; j < nf; ++j) {
        EXPECT_NEAR(std::abs(At(T[r * 3], i, j) - At(single, i, j)), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(At(T[1], i, j) - std::conj(At(T[2], j, i))), 0.0, 1e-14);
        for (unsigned c = 0; c < nf; ++c)
          for (unsigned d = 0; d < nf; ++d) {
            EXPECT_NEAR(std::abs(At(T2[r * 3], nf, i, j, c, d) - At(single2, nf, i, j, c, d)), 0.0, 1e-14);
            EXPECT_NEAR(std::abs(At(T2[1], nf, i, j, c, d) - std::conj(At(T2[2], nf, d, c, j, i))), 0.0, 1e-14);
          }
      }
  }
  WaveFunctionFree(&psi[0]);
  WaveFunctionFree(&psi[1]);
}

TEST(DensityMatrix, Refusals) {
  WaveFunctionType psi = FixedNumberState(4, 2, false, 1);
  WaveFunctionType other = FixedNumberState(5, 2, false, 1);
  MatrixType rho;
  CompactTensorType rho2;
  const unsigned short beyond[2] = {1, 4};
  EXPECT_EQ(CalculatePartialDensityMatrix(&rho, psi, 2, beyond), 1);
  EXPECT_EQ(CalculateTwoParticleReducedDensityMatrix(&rho2, &psi, 2, beyond), 1);
  std::vector<unsigned short> many(256, 0);
  EXPECT_EQ(CalculateTwoParticleReducedDensityMatrix(&rho2, &psi, 256, many.data()), 1);
  WaveFunctionType pair[2] = {psi, other};
  std::vector<MatrixType> T(4);
  EXPECT_EQ(CalculateDensityMatrixWithOffDiagonals(T.data(), 2, pair), 1);
  std::vector<CompactTensorType> T2(4);
  EXPECT_EQ(CalculateTwoParticleDensityMatrixWithOffDiagonals(T2.data(), 2, pair), 1);
  // The correlation tensor takes n = NF+NB modes and refuses one more or a mode beyond.
  std::vector<Complex16> corr(625, Complex16{0.0, 0.0});
  const unsigned short all[5] = {0, 1, 2, 3, 3};
  EXPECT_EQ(CalculatePartialDensityCorrelationTensor(corr.data(), psi, 4, all), 0);
  EXPECT_EQ(CalculatePartialDensityCorrelationTensor(corr.data(), psi, 5, all), 1);
  EXPECT_EQ(CalculatePartialDensityCorrelationTensor(corr.data(), psi, 2, beyond), 1);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&other);
}

#if defined(KORVAN_ALLOCATION_FAILURES)
// One element of the density matrix when the team's threads other than the first cannot allocate:
// the value with memory to spare, to the bit (the threads' parts add in their order), where a
// thread that failed inside the team would end the program.
TEST(DensityMatrixElement, SameWhenTheTeamsThreadsCannotAllocate) {
  std::mt19937 rng(3);
  WaveFunctionType psi = apply_test::EveryDeterminant(
      20, [](const std::string& b) { return apply_test::ElectronsOf(b, 0, 20) == 10; }, false, rng);
  ASSERT_GT(psi.N, 65536u);
  omp_set_num_threads(4);
  const auto starve = [](long left) {
#pragma omp parallel num_threads(4)
    {
      if (omp_get_thread_num() != 0) korvan_test::gAllocationsLeft = left;
    }
  };
  const uint16_t hop[2] = {uint16_t(3), uint16_t(8 | 0x8000u)};
  const double fed = RealDensityMatrixElement(psi, hop, 2);
  starve(0);
  const double starved = RealDensityMatrixElement(psi, hop, 2);
  starve(-1);
  omp_set_num_threads(apply_test::kDefaultThreads);
  EXPECT_EQ(starved, fed);
  EXPECT_NE(fed, 0.0);
  WaveFunctionFree(&psi);
}
#endif

}  // namespace
