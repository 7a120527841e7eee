// The fixed-basis ground state of a complex H: its matrix packed where its values allow (a Hubbard
// ring threaded by a flux), kept as built where they do not (density-assisted hoppings of random
// complex values, more distinct values than a packed form numbers). Both against the dense
// solution or the products without a stored matrix, the free ring against its closed form, and
// the packed complex product the same at one and three threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "../lanczos/lanczos_fixtures.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/packed_matrix.h"
#include "manybody/wavefunction/wavefunction.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/kernels/shared_basis_kernels.h"

namespace complex_packed_solve_test {
namespace {

using lanczos_test::Cplx;
using lanczos_test::Op;
using lanczos_test::SpinGroups;
using lanczos_test::VerbosityMask;

// Hubbard ring of L sites (mode 2i up, 2i + 1 down), hopping -e^(i phi) from site i to i + 1 (a flux
// L phi through the ring), U n_up n_dn.
void FluxRing(Op& H, unsigned L, double phi, double U) {
  const Cplx t = -std::polar(1.0, phi);
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * j + s, 2 * i + s, t);
      H.Hop(2 * i + s, 2 * j + s, std::conj(t));
    }
    if (U != 0.0) H.Density(2 * i, 2 * i + 1, U);
  }
  SetQComplexOperator(&H.O);
}

// Free fermions of one spin on the ring: the n lowest of -2 cos(2 pi k / L + phi).
double FreeRingEnergy(unsigned L, unsigned n, double phi) {
  std::vector<double> e;
  for (unsigned k = 0; k < L; ++k) e.push_back(-2.0 * std::cos(2.0 * M_PI * k / L + phi));
  std::sort(e.begin(), e.end());
  double sum = 0.0;
  for (unsigned k = 0; k < n; ++k) sum += e[k];
  return sum;
}

// Ring of L sites, hoppings between neighbours of the same spin h + sum_k w_k n_k of random complex
// values (k every other mode): each element off the diagonal depends on the occupations of the
// other modes, so that nearly every one has a value of its own.
void AssistedRing(Op& H, unsigned L, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const unsigned modes = 2 * L;
  for (unsigned i = 0; i < modes; ++i) H.Hop(i, i, 0.2 * u(rng));
  for (unsigned i = 0; i < L; ++i)
    for (unsigned s = 0; s < 2; ++s) {
      const unsigned a = 2 * i + s, c = 2 * ((i + 1) % L) + s;
      const Cplx h(-1.0 + u(rng), u(rng));
      H.Hop(a, c, h);
      H.Hop(c, a, std::conj(h));
      for (unsigned k = 0; k < modes; ++k) {
        if (k == a || k == c) continue;
        const Cplx w(0.3 * u(rng), 0.3 * u(rng));
        const uint16_t there[4] = {lanczos_test::An(c), lanczos_test::Cr(a), lanczos_test::An(k),
                                   lanczos_test::Cr(k)};
        OperatorAddLader(&H.O, there, 4, w.real(), w.imag());
        const uint16_t back[4] = {lanczos_test::An(a), lanczos_test::Cr(c), lanczos_test::An(k),
                                  lanczos_test::Cr(k)};
        OperatorAddLader(&H.O, back, 4, w.real(), -w.imag());
      }
    }
  SetQComplexOperator(&H.O);
}

struct Solved {
  double energy = 0.0;
  double variance = 0.0;  // <H^2> - <H>^2 from H applied term by term
  std::string output;
};

// The lowest energy on the whole space of L sites with up and dn electrons. dense: below the dense
// border (the dense solution); slots > 0: a solver budget of the numbering and that many functions,
// where no matrix is stored.
Solved Solve(Op& H, unsigned L, unsigned up, unsigned dn, bool dense, unsigned slots = 0) {
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = dense ? 100000 : 10;
  std::vector<WaveFunctionType> psi(1);
  EXPECT_EQ(CreateStartingFunctions(H.O, 1, SpinGroups(L, up, dn), psi.data(), s.NBitsKey), 0);
  const double saved = FixedBasisSolverBytes();
  if (slots > 0) {
    const double each = eigensystem_detail::FunctionBytes(psi[0], true);
    FixedBasisSolverBytes() = double(psi[0].N) * (2 * sizeof(uint32_t) + sizeof(double)) + slots * each;
  }
  Solved r;
  int status = 1;
  {
    const VerbosityMask verbose(0x100);
    testing::internal::CaptureStdout();
    status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), 1, &s);
    r.output = testing::internal::GetCapturedStdout();
  }
  FixedBasisSolverBytes() = saved;
  EXPECT_EQ(status, 0);
  double im = 0.0;
  EXPECT_EQ(PsiOperatorPsi(H.O, psi[0], &r.energy, &im), 0);
  EXPECT_NEAR(im, 0.0, 1e-12);
  WaveFunctionType image;
  EXPECT_EQ(OperatorPsiConserveBasis(H.O, psi[0], &image), 0);
  double norm2 = 0.0;
  for (uint32_t e = 1; e <= image.N; ++e)
    norm2 += WaveFunctionRe(image, e) * WaveFunctionRe(image, e) + WaveFunctionIm(image, e) * WaveFunctionIm(image, e);
  r.variance = norm2 - r.energy * r.energy;
  WaveFunctionFree(&image);
  WaveFunctionFree(&psi[0]);
  return r;
}

bool SaysPacked(const std::string& output) {
  return output.find("Sparse matrix of H on") != std::string::npos && output.find(", packed ") != std::string::npos;
}

TEST(ComplexPackedSolve, PackedMatrixGivesTheDenseAndMatrixFreeEnergies) {
  struct Case {
    const char* name;
    unsigned L, up, dn;
    double phi, U;
  };
  const Case cases[] = {
      {"free ring, flux", 6, 3, 2, 0.3, 0.0},
      {"Hubbard ring, flux", 6, 3, 3, 0.41, 4.0},
      {"Hubbard ring, half flux quantum", 7, 3, 3, M_PI / 7.0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(2 * c.L);
    FluxRing(H, c.L, c.phi, c.U);
    ASSERT_NE(H.O.QComplex, 0u);
    const Solved packed = Solve(H, c.L, c.up, c.dn, false);
    EXPECT_TRUE(SaysPacked(packed.output)) << packed.output;
    const Solved dense = Solve(H, c.L, c.up, c.dn, true);
    const Solved free = Solve(H, c.L, c.up, c.dn, false, 8);
    EXPECT_EQ(free.output.find("Sparse matrix of H on"), std::string::npos) << free.output;
    const double tol = 1e-12 * std::max(1.0, std::fabs(dense.energy));
    EXPECT_NEAR(packed.energy, dense.energy, tol);
    EXPECT_NEAR(packed.energy, free.energy, tol);
    if (c.U == 0.0) {
      EXPECT_NEAR(packed.energy, FreeRingEnergy(c.L, c.up, c.phi) + FreeRingEnergy(c.L, c.dn, c.phi), tol);
    }
  }
}

TEST(ComplexPackedSolve, TooManyValuesKeepTheMatrixAsBuilt) {
  // 10 sites, 5 + 5 electrons: 63504 determinants (16 bits of columns), about twenty hoppings a row,
  // nearly all of distinct values: more than a narrow or a wide packed form numbers.
  Op H(20);
  AssistedRing(H, 10, 7);
  ASSERT_NE(H.O.QComplex, 0u);
  const Solved built = Solve(H, 10, 5, 5, false);
  EXPECT_NE(built.output.find("Sparse matrix of H on"), std::string::npos) << built.output;
  EXPECT_FALSE(SaysPacked(built.output)) << built.output;
  // An eigenstate of H as applied term by term, not only of the stored matrix.
  EXPECT_LT(std::fabs(built.variance), 1e-9 * std::max(1.0, built.energy * built.energy));
  EXPECT_LT(built.energy, 0.0);
}

// The complex matrix's product in every packed form against its unpacked product (the diagonal
// first sums in another order: rounding), and each form's bits the same at one and three threads.
TEST(ComplexPackedSolve, PackedProductMatchesAndKeepsItsBitsAcrossThreads) {
  const unsigned L = 8;
  Op H(2 * L);
  FluxRing(H, L, 0.23, 3.0);
  WaveFunctionType basis;
  ConvergenceSettingsType s = InitConvergenceSettings();
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, SpinGroups(L, 4, 4), &basis, s.NBitsKey), 0);
  ASSERT_GT(basis.N, 4000u);
  FixedBasisOrderType order;
  ASSERT_EQ(FixedBasisSortedOrder(basis, &order), 0);
  FixedBasisMatrixType plain;
  ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, basis, true, 1e9, order, &plain), 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  WaveFunctionType in, out;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&in, basis), 0);
  ASSERT_EQ(WaveFunctionInitCopyBasis(&out, basis), 0);
  ASSERT_TRUE(in.QComplex);
  for (uint32_t e = 1; e <= basis.N; ++e) {
    WaveFunctionRe(in, e) = u(rng);
    WaveFunctionIm(in, e) = u(rng);
  }
  const auto product = [&](const FixedBasisMatrixType& M, int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    EXPECT_EQ(FixedBasisMatrixApply(M, H.O, in, &out), 0);
    omp_set_num_threads(saved);
    std::vector<double> y;
    for (uint32_t e = 0; e <= basis.N; ++e) {
      y.push_back(WaveFunctionRe(out, e));
      y.push_back(WaveFunctionIm(out, e));
    }
    return y;
  };
  const std::vector<double> reference = product(plain, 1);
  EXPECT_EQ(product(plain, 3), reference);
  double scale = 0.0;
  for (const double v : reference) scale = std::max(scale, std::fabs(v));
  struct Form {
    const char* name;
    FixedBasisPackOrder order;
    bool wide;
  };
  const Form forms[] = {{"narrow, diagonal in place", FixedBasisPackOrder::InPlace, false},
                        {"narrow, diagonal first", FixedBasisPackOrder::DiagonalFirst, false},
                        {"wide, diagonal in place", FixedBasisPackOrder::InPlace, true},
                        {"wide, diagonal first", FixedBasisPackOrder::DiagonalFirst, true}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    FixedBasisMatrixType M;
    ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, basis, true, 1e9, order, &M), 0);
    ASSERT_EQ(PackFixedBasisMatrixValues(&M, f.order, f.wide), 0);
    ASSERT_FALSE(M.ComplexTable.empty());
    const std::vector<double> one = product(M, 1);
    EXPECT_EQ(product(M, 3), one);
    if (f.order == FixedBasisPackOrder::InPlace) {
      EXPECT_EQ(one, reference);
    } else {
      double diff = 0.0;
      for (size_t k = 0; k < one.size(); ++k) diff = std::max(diff, std::fabs(one[k] - reference[k]));
      EXPECT_LE(diff, 1e-14 * scale);
    }
    FreeFixedBasisMatrix(&M);
  }
  FreeFixedBasisMatrix(&plain);
  WaveFunctionFree(&in);
  WaveFunctionFree(&out);
  WaveFunctionFree(&basis);
}

}  // namespace
}  // namespace complex_packed_solve_test

namespace complex_packed_solve_test {
namespace {

// The complex matrix's product, unpacked and in every packed form, against H applied term by term:
// bases of fewer rows than one group of four and of a last group cut short, purely imaginary
// hoppings (a flux of a quarter turn a bond), and elements of nearly all distinct values; at one,
// three and seven threads, on bases whose rows the product splits among them too.
TEST(ComplexPackedSolve, ProductEqualsTermByTermApplication) {
  struct Case {
    const char* name;
    unsigned L, up, dn;
    int kind;  // 0: flux ring of phi a bond, 1: density-assisted hoppings of random values
    double phi;
  };
  const Case cases[] = {{"two determinants", 2, 1, 0, 0, 0.4},
                        {"three determinants, imaginary hoppings", 3, 1, 0, 0, M_PI / 2},
                        {"fifty determinants, the last group of two rows", 5, 2, 1, 0, 0.7},
                        {"imaginary hoppings with U", 6, 3, 3, 0, M_PI / 2},
                        {"distinct values", 6, 3, 2, 1, 0.0},
                        {"distinct values, odd count", 5, 2, 2, 1, 0.0},
                        {"imaginary hoppings, rows split among threads", 8, 4, 4, 0, M_PI / 2},
                        {"distinct values, rows split among threads", 8, 4, 3, 1, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op H(2 * c.L);
    if (c.kind == 0) FluxRing(H, c.L, c.phi, 2.5);
    else AssistedRing(H, c.L, 11 + c.L);
    OperatorAddLader(&H.O, nullptr, 0, 0.3, -0.2);  // a constant of its own, complex
    SetQComplexOperator(&H.O);
    ASSERT_NE(H.O.QComplex, 0u);
    WaveFunctionType basis;
    ConvergenceSettingsType s = InitConvergenceSettings();
    ASSERT_EQ(CreateStartingFunctions(H.O, 1, SpinGroups(c.L, c.up, c.dn), &basis, s.NBitsKey), 0);
    ASSERT_GT(basis.N, 1u);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    WaveFunctionType in;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&in, basis), 0);
    ASSERT_TRUE(in.QComplex);
    for (uint32_t e = 1; e <= basis.N; ++e) {
      WaveFunctionRe(in, e) = u(rng);
      WaveFunctionIm(in, e) = u(rng);
    }
    WaveFunctionType termwise;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&termwise, basis), 0);
    ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H.O, &in, &termwise), 0);
    double scale = 0.0;
    for (uint32_t e = 1; e <= basis.N; ++e)
      scale = std::max(scale, std::hypot(WaveFunctionRe(termwise, e), WaveFunctionIm(termwise, e)));
    FixedBasisOrderType order;
    ASSERT_EQ(FixedBasisSortedOrder(basis, &order), 0);
    std::vector<double> scratch;
    ASSERT_EQ(FixedBasisReorder(&in, order, true, scratch), 0);
    struct Form {
      const char* name;
      bool pack;
      FixedBasisPackOrder order;
      bool wide;
    };
    const Form forms[] = {{"unpacked", false, FixedBasisPackOrder::InPlace, false},
                          {"narrow, diagonal in place", true, FixedBasisPackOrder::InPlace, false},
                          {"narrow, diagonal first", true, FixedBasisPackOrder::DiagonalFirst, false},
                          {"wide, diagonal in place", true, FixedBasisPackOrder::InPlace, true},
                          {"wide, diagonal first", true, FixedBasisPackOrder::DiagonalFirst, true}};
    for (const Form& f : forms) {
      SCOPED_TRACE(f.name);
      FixedBasisMatrixType M;
      ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, basis, true, 1e9, order, &M), 0);
      if (f.pack) {
        ASSERT_EQ(PackFixedBasisMatrixValues(&M, f.order, f.wide), 0);
      }
      for (int threads : {1, 3, 7}) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        WaveFunctionType out;
        ASSERT_EQ(WaveFunctionInitCopyBasis(&out, basis), 0);
        EXPECT_EQ(FixedBasisMatrixApply(M, H.O, in, &out), 0);
        omp_set_num_threads(saved);
        ASSERT_EQ(FixedBasisReorder(&out, order, false, scratch), 0);
        double diff = 0.0;
        for (uint32_t e = 1; e <= basis.N; ++e)
          diff = std::max(diff, std::hypot(WaveFunctionRe(out, e) - WaveFunctionRe(termwise, e),
                                           WaveFunctionIm(out, e) - WaveFunctionIm(termwise, e)));
        EXPECT_LE(diff, 1e-13 * scale) << threads << " threads";
        WaveFunctionFree(&out);
      }
      FreeFixedBasisMatrix(&M);
    }
    WaveFunctionFree(&termwise);
    WaveFunctionFree(&in);
    WaveFunctionFree(&basis);
  }
}

}  // namespace
}  // namespace complex_packed_solve_test
