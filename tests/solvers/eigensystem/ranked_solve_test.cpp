// The fixed-basis ground state under a small solver budget, where the products go without a stored
// matrix and the Krylov space is small: the same energy as under the default budget (stored
// matrix), at one and several threads, and the closed form of free fermions on a ring.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "../lanczos/lanczos_fixtures.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/ranked_basis_product.h"
#include "manybody/wavefunction/wavefunction.h"
#include "solvers/eigensystem/convergence_settings.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "solvers/eigensystem/product_choice.h"

namespace ranked_solve_test {
namespace {

using lanczos_test::Op;
using lanczos_test::SpinGroups;
using lanczos_test::VerbosityMask;

// Hubbard ring of L sites (mode 2i up, 2i + 1 down), hopping -1, U n_up n_dn.
void HubbardRing(Op& H, unsigned L, double U) {
  for (unsigned i = 0; i < L; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * i + s, 2 * j + s, -1.0);
      H.Hop(2 * j + s, 2 * i + s, -1.0);
    }
    if (U != 0.0) H.Density(2 * i, 2 * i + 1, U);
  }
  SetQComplexOperator(&H.O);
}

void AddConstant(Op& H, double c) {
  OperatorAddLader(&H.O, nullptr, 0, c, 0.0);
  SetQComplexOperator(&H.O);
}


// The lowest energy of the ring from the whole space of its electrons, with the given solver budget
// (in start functions' bytes: the numbering and `slots` functions; 0 the default budget). `output`
// receives what the solve printed.
double Solve(Op& H, unsigned L, unsigned up, unsigned dn, unsigned slots, std::string* output) {
  ConvergenceSettingsType s = InitConvergenceSettings();
  s.DenseBorder = 100;
  std::vector<WaveFunctionType> psi(1);
  EXPECT_EQ(CreateStartingFunctions(H.O, 1, SpinGroups(L, up, dn), psi.data(), s.NBitsKey), 0);
  const double saved = FixedBasisSolverBytes();
  if (slots > 0) {
    const double each = eigensystem_detail::FunctionBytes(psi[0], false);
    FixedBasisSolverBytes() = double(psi[0].N) * (2 * sizeof(uint32_t) + sizeof(double)) + slots * each;
  }
  int status = 1;
  {
    const VerbosityMask verbose(0x100);
    testing::internal::CaptureStdout();
    status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), 1, &s);
    *output = testing::internal::GetCapturedStdout();
  }
  FixedBasisSolverBytes() = saved;
  EXPECT_EQ(status, 0);
  double re = 0.0, im = 0.0;
  EXPECT_EQ(PsiOperatorPsi(H.O, psi[0], &re, &im), 0);
  WaveFunctionFree(&psi[0]);
  return re;
}

TEST(FixedBasisRankedSolve, SmallBudgetGivesTheDefaultGroundState) {
  Op H(16);
  HubbardRing(H, 8, 4.0);
  std::string out;
  const double reference = Solve(H, 8, 4, 4, 0, &out);
  EXPECT_EQ(out.find("ranked basis"), std::string::npos) << "the default budget holds the stored matrix";
  for (int threads : {1, lanczos_test::FewThreads().saved}) {
    lanczos_test::FewThreads few(threads);
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const double e = Solve(H, 8, 4, 4, 10, &out);
    EXPECT_NE(out.find("products with H (ranked basis)"), std::string::npos) << out;
    EXPECT_NE(out.find("Krylov space of 10 functions"), std::string::npos) << out;
    EXPECT_NEAR(e, reference, 1e-10 * std::fabs(reference));
  }
}

TEST(FixedBasisRankedSolve, FreeFermionsOnARing) {
  // 3 up and 3 down electrons on 6 sites: twice the sum of the 3 lowest levels -2 cos(2 pi k / 6).
  const unsigned L = 6, N = 3;
  std::vector<double> levels;
  for (unsigned k = 0; k < L; ++k) levels.push_back(-2.0 * std::cos(2.0 * M_PI * k / L));
  std::sort(levels.begin(), levels.end());
  double exact = 0.0;
  for (unsigned k = 0; k < N; ++k) exact += 2.0 * levels[k];
  Op H(2 * L);
  HubbardRing(H, L, 0.0);
  std::string out;
  const double e = Solve(H, L, N, N, 8, &out);
  EXPECT_NE(out.find("products with H (ranked basis)"), std::string::npos) << out;
  EXPECT_NEAR(e, exact, 1e-10 * std::fabs(exact));
}

// The variance test on the whole space, for a function on a part of it and on all of it, against
// the images formed term by term on the whole space (closed under H, so the product within it is
// the whole of H).
TEST(FixedBasisRankedSolve, VarianceTestOnTheWholeSpace) {
  Op H(16);
  HubbardRing(H, 8, 4.0);
  AddConstant(H, 0.4);
  std::vector<WaveFunctionType> all(1);
  ASSERT_EQ(CreateStartingFunctions(H.O, 1, SpinGroups(8, 4, 4), all.data(), 16), 0);
  WaveFunctionType& full = all[0];
  const uint32_t space = full.N;
  ASSERT_EQ(space, 4900u);
  // A part of the space: every seventh determinant left out (zero in the whole function).
  WaveFunctionType part;
  part.QComplex = 0;
  part.NFermion = 16;
  part.NBoson = 0;
  part.NBitsKey = 12;
  ASSERT_EQ(WaveFunctionInit(&part), 0);
  for (uint32_t e = 1; e <= space; ++e) {
    const double c = std::sin(0.37 * e) + 0.2;
    WaveFunctionRe(full, e) = e % 7 == 0 ? 0.0 : c;
    if (e % 7 != 0) {
      ASSERT_EQ(RealWaveFunctionAddElement(&part, WaveFunctionDet(full, e), c), 0);
    }
  }
  WaveFunctionType image;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&image, full), 0);
  ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H.O, &full, &image), 0);
  double E = 0.0, HH = 0.0, V = 0.0, im = 0.0;
  WaveFunctionDotProductSameBasis(full, image, &E, &im);
  WaveFunctionDotProductSameBasis(image, image, &HH, &im);
  WaveFunctionAddMultipliedConserveBasis(&image, full, -E);
  WaveFunctionDotProductSameBasis(image, image, &V, &im);
  const double saved = FixedBasisSolverBytes();
  double e = 0.0, hh = 0.0, v = 0.0;
  uint32_t reached = 0;
  const ConvergenceSettingsType defaults = InitConvergenceSettings();
  FixedBasisSolverBytes() = 1e18;
  EXPECT_EQ(RankedSpaceVarianceTest(H.O, &part, 1, space, defaults, &e, &hh, &v, &reached), 1)
      << "a budget that holds the matrix leaves the test to it";
  FixedBasisSolverBytes() = 1.0;
  // Settings under which the solves keep a stored matrix (or the products term by term) leave the
  // test to that matrix too.
  ConvergenceSettingsType own = defaults;
  own.SparseMatrixMemory = 1e9;
  EXPECT_EQ(RankedSpaceVarianceTest(H.O, &part, 1, space, own, &e, &hh, &v, &reached), 1);
  own = defaults;
  own.NKrylovStart = defaults.NKrylovStart + 3;
  EXPECT_EQ(RankedSpaceVarianceTest(H.O, &part, 1, space, own, &e, &hh, &v, &reached), 1);
  WaveFunctionType noImages[1];
  ASSERT_EQ(RankedSpaceVarianceTest(H.O, &part, 1, space, defaults, &e, &hh, &v, &reached, noImages), 0);
  EXPECT_EQ(noImages[0].N, 0u) << "images only of the whole space";
  EXPECT_NEAR(e, E, 1e-12 * std::fabs(E));
  EXPECT_NEAR(hh, HH, 1e-12 * HH);
  EXPECT_NEAR(v, V, 1e-10 * HH);
  EXPECT_EQ(reached, space);
  // On the whole space itself: the same values (the left-out determinants are zero there), and
  // the images H psi_i for two states, determinant by determinant against H applied term by term.
  WaveFunctionType second;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&second, full), 0);
  for (uint32_t k = 1; k <= space; ++k) WaveFunctionRe(second, k) = std::cos(1.3 * k);
  WaveFunctionType secondImage;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&secondImage, full), 0);
  ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H.O, &second, &secondImage), 0);
  WaveFunctionAddMultipliedConserveBasis(&image, full, E);
  const WaveFunctionType states[2] = {full, second};
  double e2[2], hh2[2], v2[2];
  WaveFunctionType images[2];
  {
    // Inside a keep scope the test keeps the space's ranked basis, and a later test on a part of
    // the space takes it: the same values. An operator of other terms does not (its own basis).
    RankedSpaceKeepScope keep;
    ASSERT_EQ(RankedSpaceVarianceTest(H.O, states, 2, space, defaults, e2, hh2, v2, &reached, images), 0);
    EXPECT_EQ(keep.basis.N, space);
    double again = 0.0, hhAgain = 0.0, vAgain = 0.0;
    ASSERT_EQ(RankedSpaceVarianceTest(H.O, &part, 1, space, defaults, &again, &hhAgain, &vAgain, &reached), 0);
    EXPECT_EQ(keep.basis.N, space);
    EXPECT_NEAR(again, E, 1e-12 * std::fabs(E));
    EXPECT_NEAR(vAgain, V, 1e-10 * HH);
    Op free(16);
    HubbardRing(free, 8, 0.0);
    ASSERT_EQ(RankedSpaceVarianceTest(free.O, &part, 1, space, defaults, &again, &hhAgain, &vAgain, &reached), 0);
    EXPECT_GT(std::fabs(again - e), 1e-3) << "the ring without U has its own energy";
  }
  FixedBasisSolverBytes() = saved;
  EXPECT_NEAR(e2[0], E, 1e-12 * std::fabs(E));
  EXPECT_NEAR(hh2[0], HH, 1e-12 * HH);
  EXPECT_NEAR(v2[0], V, 1e-10 * HH);
  const WaveFunctionType* want[2] = {&image, &secondImage};
  for (unsigned i = 0; i < 2; ++i) {
    ASSERT_EQ(images[i].N, space);
    double worst = 0.0, scale = 0.0;
    for (uint32_t k = 1; k <= space; ++k) {
      uint32_t h = 0, last = 0;
      const uint32_t at = WaveFunctionFindDet(*want[i], WaveFunctionDet(images[i], k), &h, &last);
      ASSERT_NE(at, 0u);
      worst = std::max(worst, std::fabs(WaveFunctionRe(images[i], k) - WaveFunctionRe(*want[i], at)));
      scale = std::max(scale, std::fabs(WaveFunctionRe(*want[i], at)));
    }
    EXPECT_LE(worst, 1e-13 * scale) << "state " << i;
    WaveFunctionFree(&images[i]);
  }
  WaveFunctionFree(&secondImage);
  WaveFunctionFree(&second);
  WaveFunctionFree(&image);
  WaveFunctionFree(&part);
  WaveFunctionFree(&full);
}

// The search on the whole space of the ring's electrons under a budget that leaves the stored
// matrix out: its variance test takes the matrix-free product too, and the two lowest states
// come out as under the default budget (the stored matrix, and its test).
TEST(FixedBasisRankedSolve, SearchTestsWithoutAStoredMatrix) {
  Op H(16);
  HubbardRing(H, 8, 4.0);
  const auto search = [&](double bytes, std::string* output) {
    ConvergenceSettingsType s = InitConvergenceSettings();
    s.DenseBorder = 100;
    std::vector<WaveFunctionType> psi(2);
    const double saved = FixedBasisSolverBytes();
    if (bytes > 0.0) FixedBasisSolverBytes() = bytes;
    int status = 1;
    {
      const VerbosityMask verbose(0x100);
      testing::internal::CaptureStdout();
      status = BlockGroundState(&H.O, 2, &s, SpinGroups(8, 4, 4), DeterminantRestrictionType{}, psi.data(),
                                s.NBitsKey);
      *output = testing::internal::GetCapturedStdout();
    }
    FixedBasisSolverBytes() = saved;
    EXPECT_EQ(status, 0);
    std::vector<double> e;
    for (WaveFunctionType& f : psi) {
      double re = 0.0, im = 0.0;
      EXPECT_EQ(PsiOperatorPsi(H.O, f, &re, &im), 0);
      e.push_back(re);
      WaveFunctionFree(&f);
    }
    return e;
  };
  std::string out;
  const std::vector<double> reference = search(0.0, &out);
  EXPECT_EQ(out.find("without a stored matrix"), std::string::npos) << "the default budget holds the matrix";
  const std::vector<double> lean = search(1.0, &out);
  EXPECT_NE(out.find("Variance test on the whole space of 4900 determinants without a stored matrix"),
            std::string::npos)
      << out;
  ASSERT_EQ(lean.size(), reference.size());
  for (size_t i = 0; i < lean.size(); ++i) EXPECT_NEAR(lean[i], reference[i], 1e-9 * std::fabs(reference[i])) << i;
}

// A search whose images are held to a restriction of as many determinants as a space of the
// ranked kind, but other ones (the electrons of each half of the ring, not of each spin): once the
// states lie in that space, its matrix-free product is not the restricted one, and the test must
// not take it. The search converges as under the default budget, to the same states.
TEST(FixedBasisRankedSolve, SearchWithinARestrictionOfTheSameCountTestsWithinIt) {
  const unsigned L = 4;
  Op H(2 * L);
  HubbardRing(H, L, 4.0);
  // (N_up - N_dn)^2 apart from its one-body part: the lowest state has as many up as down
  // electrons, and lies in that space alone.
  for (unsigned a = 0; a < 2 * L; ++a)
    for (unsigned b = a + 1; b < 2 * L; ++b) H.Density(a, b, a % 2 == b % 2 ? 2.0 : -2.0);
  SetQComplexOperator(&H.O);
  // 2 electrons on sites 0 and 1 (modes 0 .. 3), 2 on the others: C(4, 2)^2 = 36 determinants,
  // as many as 2 up and 2 down electrons have.
  DeterminantRestrictionType halves;
  halves.N = 2;
  halves.NFermion = 2 * L;
  halves.NBoson = 0;
  halves.NWord = DeterminantBytes(2 * L, 0);
  halves.MinOcc = {2, 2};
  halves.MaxOcc = {2, 2};
  std::vector<uint8_t> low(halves.NWord, 0), high(halves.NWord, 0);
  for (unsigned m = 0; m < 2 * L; ++m) (m < L ? low : high)[m / 8] |= uint8_t(0x80u >> (m % 8));
  halves.Mask = {low, high};
  const auto search = [&](double bytes, std::string* output, int* status) {
    ConvergenceSettingsType s = InitConvergenceSettings();
    s.DenseBorder = 10;
    std::vector<WaveFunctionType> psi(1);
    EXPECT_EQ(CreateStartingFunctions(H.O, 1, halves, psi.data(), s.NBitsKey), 0);
    EXPECT_EQ(psi[0].N, 36u);
    const double saved = FixedBasisSolverBytes();
    if (bytes > 0.0) FixedBasisSolverBytes() = bytes;
    {
      const VerbosityMask verbose(0x100);
      testing::internal::CaptureStdout();
      *status = BlockGroundState(&H.O, 1, &s, DeterminantRestrictionType{}, halves, psi.data(), 0);
      *output = testing::internal::GetCapturedStdout();
    }
    FixedBasisSolverBytes() = saved;
    double re = 0.0, im = 0.0;
    EXPECT_EQ(PsiOperatorPsi(H.O, psi[0], &re, &im), 0);
    WaveFunctionFree(&psi[0]);
    return re;
  };
  std::string out;
  int status = 1;
  // The variance tests the search made.
  const auto tests = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("State # |"); at != std::string::npos; at = text.find("State # |", at + 1)) ++count;
    return count;
  };
  const double reference = search(0.0, &out, &status);
  ASSERT_EQ(status, 0) << out;
  const size_t referenceTests = tests(out);
  const double lean = search(1.0, &out, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("Variance test on the whole space"), std::string::npos) << out;
  EXPECT_EQ(tests(out), referenceTests) << "a test of the unrestricted image fails states that pass\n" << out;
  EXPECT_NEAR(lean, reference, 1e-9 * std::fabs(reference));
}

// A d shell (modes 0-9 of the model: levels, spin-orbit-like and cubic hops, pair scatterings) with
// a bath of 6 modes (10-15: levels, each hybridised with shell modes), mode m of the model at
// pos[m]; Nd receives the shell's occupation on the same modes.
void ShellWithBathLaidOut(Op& H, Op& Nd, const std::vector<unsigned>& pos) {
  Op model(16);
  DShellKeepingJzModulo4(model, false);
  for (unsigned b = 10; b < 16; ++b) model.Hop(b, b, -0.6 + 0.21 * (b - 10));
  for (unsigned m = 0; m < 10; ++m) {
    const unsigned b = 10 + m % 6;
    model.Hop(m, b, 0.35 + 0.03 * m);
    model.Hop(b, m, 0.35 + 0.03 * m);
  }
  for (unsigned L = 1; L <= model.O.MaxLength; ++L) {
    const OperatorFixedLengthType& block = model.O.l[L];
    for (unsigned w = 0; w < block.N; ++w) {
      std::vector<uint16_t> codes(block.o + size_t(w) * L, block.o + size_t(w + 1) * L);
      for (uint16_t& c : codes) c = uint16_t((c & 0x8000u) | pos[c & 0x7FFFu]);
      OperatorAddLader(&H.O, codes.data(), L, block.QComplex ? block.V[w].re : block.VRe[w], 0.0);
    }
  }
  SetQComplexOperator(&H.O);
  for (unsigned m = 0; m < 10; ++m) Nd.Hop(pos[m], pos[m], 1.0);
  SetQComplexOperator(&Nd.O);
}

// The solver numbers the determinants with the correlated shell most significant and each bath mode
// by the shell mode it hops to most strongly, whatever order the model lists its modes in: shell first, bath first, the two interleaved and all reversed, with
// that order of the numbering on and off, give the same three lowest energies (to 1e-10), the same
// shell occupation of the lowest state, and states that are eigenstates of their own operator
// (|H psi - E psi| term by term, so each coefficient stands at its own determinant).
TEST(FixedBasisRankedSolve, SameStatesWhateverOrderTheModesAreListedIn) {
  struct Layout {
    const char* name;
    std::vector<unsigned> pos;
  };
  const Layout layouts[] = {
      {"shell first", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"bath first", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5}},
      {"interleaved", {0, 2, 4, 6, 8, 10, 12, 13, 14, 15, 1, 3, 5, 7, 9, 11}},
      {"reversed", {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  constexpr unsigned kStates = 3, kElectrons = 5;
  std::vector<double> reference;
  double referenceNd = 0.0;
  for (const Layout& l : layouts) {
    for (const bool placed : {true, false}) {
      SCOPED_TRACE(std::string(l.name) + (placed ? ", shell most significant" : ", the modes' own order"));
      Op H(16), Nd(16);
      ShellWithBathLaidOut(H, Nd, l.pos);
      EXPECT_FALSE(SolverModePlaces(H.O).empty());
      ConvergenceSettingsType s = InitConvergenceSettings();
      s.DenseBorder = 100;
      s.Zero = 1e-13;
      std::vector<WaveFunctionType> psi(kStates);
      ASSERT_EQ(CreateStartingFunctions(H.O, kStates, lanczos_test::Occupation(16, kElectrons), psi.data(), s.NBitsKey),
                0);
      ASSERT_EQ(psi[0].N, 4368u);
      SolverModePlacesOn() = placed;
      int status = 1;
      std::string out;
      {
        const VerbosityMask verbose(0x100);
        testing::internal::CaptureStdout();
        status = BlockLanczosGroundStateConserveBasis(&H.O, psi.data(), kStates, &s);
        out = testing::internal::GetCapturedStdout();
      }
      SolverModePlacesOn() = true;
      ASSERT_EQ(status, 0);
      EXPECT_NE(out.find("Sparse matrix of H"), std::string::npos) << out;
      std::vector<double> E(kStates);
      for (unsigned i = 0; i < kStates; ++i) {
        double im = 0.0;
        ASSERT_EQ(PsiOperatorPsi(H.O, psi[i], &E[i], &im), 0);
        WaveFunctionType image;
        ASSERT_EQ(WaveFunctionInitCopyBasis(&image, psi[i]), 0);
        ASSERT_EQ(OperatorPsiConserveBasisPreAllocated(&H.O, &psi[i], &image), 0);
        WaveFunctionAddMultipliedConserveBasis(&image, psi[i], -E[i]);
        double rr = 0.0;
        WaveFunctionDotProductSameBasis(image, image, &rr, &im);
        EXPECT_LT(std::sqrt(std::max(rr, 0.0)), 1e-5) << "state " << i;
        WaveFunctionFree(&image);
      }
      double nd = 0.0, im = 0.0;
      ASSERT_EQ(PsiOperatorPsi(Nd.O, psi[0], &nd, &im), 0);
      if (reference.empty()) {
        reference = E;
        referenceNd = nd;
      } else {
        for (unsigned i = 0; i < kStates; ++i)
          EXPECT_NEAR(E[i], reference[i], 1e-10 * std::max(1.0, std::fabs(reference[i]))) << "state " << i;
        EXPECT_NEAR(nd, referenceNd, 1e-6);
      }
      for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
    }
  }
}

}  // namespace
}  // namespace ranked_solve_test
