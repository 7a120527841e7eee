// The solve on a whole restricted space class by class of H's invariants: the n lowest states over
// the classes against a dense solve of the whole space, on models whose classes come from their
// physics (a d shell with spin-orbit coupling and a cubic field: Jz modulo 4; a spin chain of one
// electron a site: Sz; a ring in momentum space: the momentum, with levels degenerate across k and
// -k), with more states than some classes hold, complex H, and a model of one class (no split).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/progress.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/eigensystem/product_choice.h"
#include "solvers/kernels/shared_basis_kernels.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "../lanczos/lanczos_fixtures.h"
#include "../../host/allocation_failures.h"

using namespace lanczos_test;

namespace class_split_test {




// A Heisenberg chain of six sites (modes 2 i up, 2 i + 1 down), open, uneven bonds: Sz is kept.
void SpinChain(Op& H, bool) {
  for (unsigned i = 0; i + 1 < 6; ++i) {
    const unsigned j = i + 1;
    const double J = 1.0 + 0.1 * i;
    const uint16_t flip[4] = {An(2 * j), Cr(2 * j + 1), An(2 * i + 1), Cr(2 * i)};
    OperatorAddLader(&H.O, flip, 4, 0.5 * J, 0.0);
    const uint16_t back[4] = {An(2 * i), Cr(2 * i + 1), An(2 * j + 1), Cr(2 * j)};
    OperatorAddLader(&H.O, back, 4, 0.5 * J, 0.0);
    H.Density(2 * i, 2 * j, 0.25 * J);
    H.Density(2 * i + 1, 2 * j + 1, 0.25 * J);
    H.Density(2 * i, 2 * j + 1, -0.25 * J);
    H.Density(2 * i + 1, 2 * j, -0.25 * J);
  }
  // A field that splits the Sz levels a little.
  for (unsigned i = 0; i < 6; ++i) {
    H.Hop(2 * i, 2 * i, -0.05);
    H.Hop(2 * i + 1, 2 * i + 1, 0.05);
  }
  SetQComplexOperator(&H.O);
}

// Spinless fermions on a ring of L sites in momentum space: band energies and a density-density
// repulsion, the pair scatterings that keep the momentum modulo L. Time reversal makes k and -k
// degenerate: levels span two classes.
// The band and repulsion of MomentumRing on the modes stride k + offset.
void MomentumRingOn(Op& H, unsigned L, unsigned stride, unsigned offset) {
  const auto mode = [&](unsigned k) { return stride * k + offset; };
  for (unsigned k = 0; k < L; ++k) H.Hop(mode(k), mode(k), -2.0 * std::cos(2.0 * M_PI * k / L));
  for (unsigned a = 0; a < L; ++a)
    for (unsigned b = a + 1; b < L; ++b)
      for (unsigned c = 0; c < L; ++c)
        for (unsigned d = c + 1; d < L; ++d) {
          if (a * L + b >= c * L + d || (a + b) % L != (c + d) % L) continue;
          // V(q) = 2 V cos(q) of a neighbour repulsion, antisymmetrised, for q = c - a.
          const double q1 = 2.0 * M_PI * double(int(c) - int(a)) / L, q2 = 2.0 * M_PI * double(int(d) - int(a)) / L;
          const double value = (2.0 * 1.1 / L) * (std::cos(q1) - std::cos(q2));
          if (std::fabs(value) > 1e-14) PairHop(H, mode(a), mode(b), mode(c), mode(d), value);
        }
}

void MomentumRing(Op& H, unsigned L) {
  MomentumRingOn(H, L, 1, 0);
  SetQComplexOperator(&H.O);
}

// One electron on every site of the chain (a group a site).
DeterminantRestrictionType OneASite(unsigned sites) {
  DeterminantRestrictionType R;
  R.N = sites;
  R.NFermion = 2 * sites;
  R.NBoson = 0;
  R.NWord = DeterminantBytes(2 * sites, 0);
  for (unsigned i = 0; i < sites; ++i) {
    std::vector<uint8_t> mask(R.NWord, 0);
    for (unsigned m = 2 * i; m < 2 * i + 2; ++m) mask[m / 8] |= uint8_t(0x80u >> (m % 8));
    R.Mask.push_back(mask);
    R.MinOcc.push_back(1);
    R.MaxOcc.push_back(1);
  }
  return R;
}

struct Case {
  const char* name;
  unsigned modes;
  std::function<void(Op&)> build;
  std::function<DeterminantRestrictionType()> restriction;
  unsigned states;
  bool split;  // whether the model has several classes
};

// The n lowest eigenstates of H in the space R allows, by the search from random start functions.
struct Solved {
  int status = 1;
  std::vector<WaveFunctionType> psi;
  std::string output;
  ~Solved() {
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
};

void Search(OperatorType* H, unsigned n, const DeterminantRestrictionType& R, Solved* out,
            const char* shiftScheme = nullptr) {
  ConvergenceSettingsType settings = InitConvergenceSettings();
  // "Automatic": the Krylov solver shifts H's constant at every restart, which the energies each
  // class's solve reports must not carry.
  if (shiftScheme != nullptr) settings.ShiftScheme = shiftScheme;
  // Small enough that the whole space and its larger classes take the Krylov solver.
  settings.DenseBorder = 12;
  settings.NKrylovStart = 10;
  settings.NBitsKey = 10;
  out->psi.assign(n, WaveFunctionType());
  const VerbosityMask mask(0x100);
  testing::internal::CaptureStdout();
  out->status = BlockGroundState(H, n, &settings, R, DeterminantRestrictionType{}, out->psi.data(), settings.NBitsKey);
  out->output = testing::internal::GetCapturedStdout();
}

// The n lowest energies of the whole space, densely.
std::vector<double> DenseEnergies(OperatorType* H, unsigned n, const DeterminantRestrictionType& R) {
  std::vector<WaveFunctionType> psi(n);
  EXPECT_EQ(CreateStartingFunctions(*H, n, R, psi.data(), 10), 0);
  EXPECT_EQ(BlockLanczosGroundStateConserveBasisDense(*H, psi.data(), n), 0);
  std::vector<double> E(n);
  for (unsigned i = 0; i < n; ++i) {
    double re = 0.0, im = 0.0;
    PsiOperatorPsi(*H, psi[i], &re, &im);
    E[i] = re;
    WaveFunctionFree(&psi[i]);
  }
  return E;
}

// The classes (values of the invariants) of the determinants a function holds.
size_t ClassesHeld(const OperatorType& H, const WaveFunctionType& f) {
  std::vector<std::vector<int64_t>> weights;
  std::vector<int64_t> moduli;
  if (!korvan::lanczos::OperatorInvariants(H, &weights, &moduli)) return 0;
  std::vector<std::vector<int64_t>> seen;
  for (uint32_t e = 1; e <= f.N; ++e) {
    const double a = WaveFunctionRe(f, e), b = f.QComplex ? WaveFunctionIm(f, e) : 0.0;
    if (std::hypot(a, b) < 1e-12) continue;
    const uint8_t* d = WaveFunctionDet(f, e);
    std::vector<int64_t> key(weights.size());
    for (size_t q = 0; q < weights.size(); ++q) {
      int64_t x = 0;
      for (unsigned m = 0; m < f.NFermion; ++m)
        if ((d[m / 8] >> (7 - m % 8)) & 1) x += weights[q][m];
      key[q] = moduli[q] == 0 ? x : ((x % moduli[q]) + moduli[q]) % moduli[q];
    }
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
  }
  return seen.size();
}

struct SplitEverywhere {
  bool with = SetClassSplitWithMatrix(true);
  uint32_t from = SetClassSplitFrom(0);
  ~SplitEverywhere() {
    SetClassSplitWithMatrix(with);
    SetClassSplitFrom(from);
  }
};

#if defined(KORVAN_ALLOCATION_FAILURES)
// The dense matrix of the whole space is built by a team, each thread applying H on a function of
// its own. When the threads other than the first run out of memory at each of their first
// allocations in turn, the solve either ends as with memory to spare or refuses with its message
// (status 1); the program goes on, and the next solve gives the same energies.
TEST(ClassSplit, DenseSolveOfATeamShortOfMemoryRefusesOrSucceeds) {
  Op H(10);
  InteractingRing(H, 10);
  const DeterminantRestrictionType R = Occupation(10, 5);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  const std::vector<double> fed = DenseEnergies(&H.O, 3, R);
  int refused = 0;
  for (const long left : {0L, 1L, 2L, 4L, 8L, 16L, 64L}) {
    SCOPED_TRACE(testing::Message() << left << " allocations left");
    std::vector<WaveFunctionType> psi(3);
    ASSERT_EQ(CreateStartingFunctions(H.O, 3, R, psi.data(), 10), 0);
    korvan_test::SetTeamAllocations(4, left);
    testing::internal::CaptureStdout();
    const int status = BlockLanczosGroundStateConserveBasisDense(H.O, psi.data(), 3);
    const std::string said = testing::internal::GetCapturedStdout();
    korvan_test::SetTeamAllocations(4, -1);
    if (status != 0) {
      EXPECT_NE(said.find("could not be built"), std::string::npos) << said;
    }
    refused += status != 0;
    for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
  }
  const std::vector<double> again = DenseEnergies(&H.O, 3, R);
  omp_set_num_threads(saved);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(again, fed);
}
#endif

TEST(ClassSplit, LowestStatesOverTheClassesAreTheWholeSpacesLowest) {
  const std::vector<Case> cases = {
      {"d shell, 5 electrons", 10, [](Op& H) { DShellKeepingJzModulo4(H, false); }, [] { return Occupation(10, 5); }, 1, true},
      {"d shell, 4 electrons, 5 states", 10, [](Op& H) { DShellKeepingJzModulo4(H, false); }, [] { return Occupation(10, 4); }, 5, true},
      {"d shell complex, 3 electrons, 4 states", 10, [](Op& H) { DShellKeepingJzModulo4(H, true); }, [] { return Occupation(10, 3); }, 4,
       true},
      // Sz classes of 1, 6, 15, 20, 15, 6 and 1 states: 8 states are more than several hold.
      {"spin chain, 8 states", 12, [](Op& H) { SpinChain(H, false); }, [] { return OneASite(6); }, 8, true},
      {"spin chain, 2 states", 12, [](Op& H) { SpinChain(H, false); }, [] { return OneASite(6); }, 2, true},
      // Levels of k and -k: the lowest excited level spans two classes.
      {"momentum ring of 10, 4 fermions, 6 states", 10, [](Op& H) { MomentumRing(H, 10); },
       [] { return Occupation(10, 4); }, 6, true},
      {"momentum ring of 10, 5 fermions, 3 states", 10, [](Op& H) { MomentumRing(H, 10); },
       [] { return Occupation(10, 5); }, 3, true},
      {"hopping ring (one class)", 10, [](Op& H) { InteractingRing(H, 10); }, [] { return Occupation(10, 5); }, 3,
       false},
  };
  struct Run {
    int threads;
    const char* shift;
  };
  const Run runs[] = {{1, nullptr}, {3, nullptr}, {1, "Automatic"}, {3, "Automatic"}};
  const SplitEverywhere split;
  for (const Case& c : cases) {
    for (const Run& run : runs) {
      const int threads = run.threads;
      const char* shift = run.shift;
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads) + (shift ? ", shifts" : ""));
      const FewThreads few(threads);
      Op H(c.modes);
      c.build(H);
      const DeterminantRestrictionType R = c.restriction();
      const std::vector<double> exact = DenseEnergies(&H.O, c.states, R);
      Solved s;
      Search(&H.O, c.states, R, &s, shift);
      ASSERT_EQ(s.status, 0) << s.output;
      EXPECT_EQ(s.output.find("Solve by classes of H's invariants") != std::string::npos, c.split) << s.output;
      for (unsigned i = 0; i < c.states; ++i) {
        double re = 0.0, im = 0.0;
        PsiOperatorPsi(H.O, s.psi[i], &re, &im);
        EXPECT_NEAR(re, exact[i], 1e-10) << "state " << i;
        // Each state of the split lies in one class.
        if (c.split) {
          EXPECT_EQ(ClassesHeld(H.O, s.psi[i]), 1u) << "state " << i;
        }
        for (unsigned j = 0; j <= i; ++j) {
          double ore = 0.0, oim = 0.0;
          WaveFunctionDotProduct(s.psi[j], s.psi[i], &ore, &oim);
          EXPECT_NEAR(std::hypot(ore - (i == j ? 1.0 : 0.0), oim), 0.0, 1e-9) << "overlap " << j << " " << i;
        }
      }
    }
  }
}

// Energies of one level in different classes differ by rounding, which moves with the thread
// count: the states of such a level come in the order of their classes whatever the count.
TEST(ClassSplit, LevelAcrossClassesInAFixedOrder) {
  const SplitEverywhere split;
  std::vector<std::vector<size_t>> firstDeterminants;
  for (int threads : {1, 3, 4}) {
    const FewThreads few(threads);
    Op H(10);
    MomentumRing(H, 10);
    const DeterminantRestrictionType R = Occupation(10, 4);
    Solved s;
    Search(&H.O, 6, R, &s);
    ASSERT_EQ(s.status, 0);
    std::vector<size_t> firsts;
    for (const WaveFunctionType& f : s.psi) {
      // The class of a state, by its first determinant of weight, as a momentum.
      size_t k = 0;
      for (uint32_t e = 1; e <= f.N; ++e) {
        if (std::fabs(WaveFunctionRe(f, e)) < 1e-8) continue;
        const uint8_t* d = WaveFunctionDet(f, e);
        for (unsigned m = 0; m < 10; ++m)
          if ((d[m / 8] >> (7 - m % 8)) & 1) k += m;
        break;
      }
      firsts.push_back(k % 10);
    }
    firstDeterminants.push_back(firsts);
  }
  for (size_t t = 1; t < firstDeterminants.size(); ++t) EXPECT_EQ(firstDeterminants[t], firstDeterminants[0]);
}

// Electrons of both spins on a ring of L sites in momentum space (mode 2 k + s), each spin with its
// band and the repulsion of MomentumRing among its own electrons: H keeps each spin's momentum
// modulo L (L^2 classes), and every entry of a row comes from one spin group's own terms, so the
// whole space's product goes without a stored matrix under a small solver budget (the case the
// split is taken in by default).
void SpinfulMomentumRing(Op& H, unsigned L) {
  for (unsigned s = 0; s < 2; ++s) MomentumRingOn(H, L, 2, s);
  SetQComplexOperator(&H.O);
}

// By default the split goes only where the whole space's products would go without a stored
// matrix: under the default budget the ring is solved whole, under a small one class by class, with
// the dense solve's lowest states either way (the spins are independent: the lowest energy is twice
// the spinless ring's).
TEST(ClassSplit, ByDefaultOnlyWhereTheWholeSpaceGoesWithoutAMatrix) {
  const unsigned n = 3, L = 6;
  double spinless = 0.0;
  {
    Op one(L);
    MomentumRing(one, L);
    spinless = DenseEnergies(&one.O, 1, Occupation(L, 3))[0];
  }
  // The 400 determinants of the space are split (not only from the default size on).
  const uint32_t from = SetClassSplitFrom(0);
  for (bool small : {false, true}) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(small ? "small budget" : "default budget") + ", threads " + std::to_string(threads));
      const FewThreads few(threads);
      Op H(2 * L);
      SpinfulMomentumRing(H, L);
      const DeterminantRestrictionType R = SpinGroups(L, 3, 3);
      const std::vector<double> exact = DenseEnergies(&H.O, n, R);
      EXPECT_NEAR(exact[0], 2.0 * spinless, 1e-10);
      ConvergenceSettingsType settings = InitConvergenceSettings();
      settings.DenseBorder = 20;
      Solved s;
      s.psi.assign(n, WaveFunctionType());
      const double saved = FixedBasisSolverBytes();
      // The numbering and a few functions of the whole space: its stored matrix does not fit.
      if (small) FixedBasisSolverBytes() = 400.0 * (2 * sizeof(uint32_t) + sizeof(double)) + 10 * 401.0 * 8.0;
      {
        const VerbosityMask mask(0x100);
        testing::internal::CaptureStdout();
        s.status = BlockGroundState(&H.O, n, &settings, R, DeterminantRestrictionType{}, s.psi.data(),
                                    settings.NBitsKey);
        s.output = testing::internal::GetCapturedStdout();
      }
      FixedBasisSolverBytes() = saved;
      ASSERT_EQ(s.status, 0) << s.output;
      EXPECT_EQ(s.output.find("Solve by classes of H's invariants: 36 classes") != std::string::npos, small)
          << s.output;
      for (unsigned i = 0; i < n; ++i) {
        double re = 0.0, im = 0.0;
        PsiOperatorPsi(H.O, s.psi[i], &re, &im);
        EXPECT_NEAR(re, exact[i], 1e-10) << "state " << i;
      }
    }
  }
  SetClassSplitFrom(from);
}


// A current term e sin(k) on each momentum keeps the classes but splits the ground level of k and -k
// (4 fermions on 10 sites) by 3.7e-8: less than the square root of the solves' residual target,
// far more than rounding. The lowest state is the lowest, whichever of the two classes comes first
// in the basis, and two states come in ascending order.
TEST(ClassSplit, NearlyDegenerateLevelsOfTwoClassesInTheirOrder) {
  const SplitEverywhere split;
  struct Split {
    double e;
    unsigned states;
  };
  const Split splits[] = {{2e-8, 1}, {-2e-8, 1}, {2e-8, 2}, {-2e-8, 2}};
  for (const Split& c : splits) {
    SCOPED_TRACE("e " + std::to_string(c.e * 1e8) + "e-8, " + std::to_string(c.states) + " states");
    Op H(10);
    MomentumRing(H, 10);
    for (unsigned k = 0; k < 10; ++k) H.Hop(k, k, c.e * std::sin(2.0 * M_PI * k / 10));
    SetQComplexOperator(&H.O);
    const DeterminantRestrictionType R = Occupation(10, 4);
    const std::vector<double> exact = DenseEnergies(&H.O, c.states, R);
    Solved s;
    Search(&H.O, c.states, R, &s);
    ASSERT_EQ(s.status, 0) << s.output;
    EXPECT_NE(s.output.find("Solve by classes of H's invariants"), std::string::npos) << s.output;
    for (unsigned i = 0; i < c.states; ++i) {
      double re = 0.0, im = 0.0;
      PsiOperatorPsi(H.O, s.psi[i], &re, &im);
      EXPECT_NEAR(re, exact[i], 1e-10) << "state " << i;
    }
  }
}


// The spin chain's determinants of the given Sz (up minus down electrons), each with a value of
// its own: the caller's function on them.
void AddChainDeterminants(WaveFunctionType* f, int twiceSz, const std::function<bool(unsigned)>& keep) {
  for (unsigned pattern = 0; pattern < 64; ++pattern) {
    int sz = 0;
    std::vector<uint8_t> d(2, 0);
    for (unsigned i = 0; i < 6; ++i) {
      const bool up = (pattern >> i) & 1u;
      sz += up ? 1 : -1;
      const unsigned m = 2 * i + (up ? 0 : 1);
      d[m / 8] |= uint8_t(0x80u >> (m % 8));
    }
    if (sz != twiceSz || !keep(pattern)) continue;
    RealWaveFunctionAddElement(f, d.data(), std::sin(1.0 + pattern));
  }
}

WaveFunctionType ChainFunction(const std::vector<std::pair<int, std::function<bool(unsigned)>>>& parts) {
  WaveFunctionType f;
  f.QComplex = 0;
  f.NFermion = 12;
  f.NBitsKey = 8;
  WaveFunctionInit(&f);
  for (const auto& p : parts) AddChainDeterminants(&f, p.first, p.second);
  return f;
}

// Inside a search the solver keeps the matrix of its last basis for the test after the solve. A
// class solved densely builds none, so what is kept then is the earlier basis's matrix, which is
// not H's block on the class: the test through it misses the images on the class's determinants
// that basis lacked. The test after the split goes through a class's own matrix or none.
TEST(ClassSplit, TestAfterTheSplitReadsNoEarlierBasissMatrix) {
  const SplitEverywhere split;
  Op H(12);
  SpinChain(H, false);
  const DeterminantRestrictionType R = OneASite(6);
  ConvergenceSettingsType settings = InitConvergenceSettings();
  // The Sz = 0 class (20 determinants, the ground state's) is solved densely; larger bases are not.
  settings.DenseBorder = 20;
  settings.NKrylovStart = 10;
  const auto all = [](unsigned) { return true; };
  // An earlier basis: Sz = 0 without four of its determinants, and Sz = 1.
  const auto most = [](unsigned p) { return p % 5 != 0; };
  KrylovMatrixCarryScope scope;
  std::vector<WaveFunctionType> earlier = {ChainFunction({{0, most}, {2, all}})};
  ASSERT_GT(earlier[0].N, 20u);
  testing::internal::CaptureStdout();
  const int solved = BlockLanczosGroundStateConserveBasisTo(&H.O, earlier.data(), 1, &settings, 1e-20);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(solved, 0);
  // The whole space, its Sz = 0 class first (it holds the lowest state).
  std::vector<WaveFunctionType> psi = {
      ChainFunction({{0, all}, {2, all}, {-2, all}, {4, all}, {-4, all}, {6, all}, {-6, all}})};
  ASSERT_EQ(psi[0].N, 64u);
  {
    const VerbosityMask mask(0x100);
    testing::internal::CaptureStdout();
    const int status = SolveClassByClass(&H.O, psi.data(), 1, &settings, 1e-20);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("classes 0\n"), std::string::npos) << out;
  }
  // The ground state on the Sz = 0 determinants of the earlier basis (a truncation).
  std::vector<WaveFunctionType> cut = {ChainFunction({{0, most}})};
  for (uint32_t e = 1; e <= cut[0].N; ++e) {
    const uint32_t at = GetDeterminantIndex(psi[0], WaveFunctionDet(cut[0], e));
    ASSERT_NE(at, 0u);
    WaveFunctionRe(cut[0], e) = WaveFunctionRe(psi[0], at);
  }
  std::vector<WaveFunctionType> image(1);
  ASSERT_EQ(BlockOperatorPsiSerialRestricted(H.O, cut.data(), image.data(), 1, R), 0);
  double HHexact = 0.0, im = 0.0;
  WaveFunctionDotProduct(image[0], image[0], &HHexact, &im);
  double E[1], HH[1];
  uint32_t reached = 0;
  if (CarriedMatrixVarianceTest(&H.O, cut.data(), 1, 64, &settings, E, HH, &reached, nullptr) == 0) {
    EXPECT_NEAR(HH[0], HHexact, 1e-12 * HHexact);
    EXPECT_EQ(reached, image[0].N);
  }
  for (auto* v : {&earlier, &psi, &cut, &image})
    for (WaveFunctionType& f : *v) WaveFunctionFree(&f);
}


// The fixed-basis solve takes start records of either kind and makes them complex for a complex H:
// so must the solve by classes, or a real record would keep only the real part of its state.
TEST(ClassSplit, RealRecordAmongComplexOnesUnderComplexH) {
  const SplitEverywhere split;
  Op H(10);
  DShellKeepingJzModulo4(H, true);
  const DeterminantRestrictionType R = Occupation(10, 3);
  const unsigned n = 3;
  const std::vector<double> exact = DenseEnergies(&H.O, n, R);
  std::vector<WaveFunctionType> psi(n);
  ASSERT_EQ(CreateStartingFunctions(H.O, n, R, psi.data(), 10), 0);
  ASSERT_TRUE(psi[0].QComplex);
  ASSERT_EQ(MakeRealWaveFunctionFromComplexAccordingToNorm(psi[1], &psi[1]), 0);
  ConvergenceSettingsType settings = InitConvergenceSettings();
  settings.DenseBorder = 12;
  settings.NKrylovStart = 10;
  const VerbosityMask mask(0x100);
  testing::internal::CaptureStdout();
  const int status = SolveClassByClass(&H.O, psi.data(), n, &settings, 1e-20) == 0
                         ? 0
                         : BlockLanczosGroundStateConserveBasisTo(&H.O, psi.data(), n, &settings, 1e-20);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out;
  for (unsigned i = 0; i < n; ++i) {
    double re = 0.0, im = 0.0;
    PsiOperatorPsi(H.O, psi[i], &re, &im);
    EXPECT_NEAR(re, exact[i], 1e-9) << "state " << i;
  }
  for (WaveFunctionType& f : psi) WaveFunctionFree(&f);
}

// The progress line names the class whose restarts run and its size: the spin chain's seven Sz
// classes of 1, 6, 15, 20, 15, 6 and 1 determinants, each counted of seven.
TEST(ClassSplit, ProgressLineCountsTheClasses) {
  const SplitEverywhere split;
  Op H(12);
  SpinChain(H, false);
  FILE* line = std::tmpfile();
  ASSERT_NE(line, nullptr);
  korvan::progress::Configure(line, true, 0.0, 0.0, 200);
  Solved s;
  {
    const korvan::progress::Scope call("Eigensystem");
    Search(&H.O, 2, OneASite(6), &s);
  }
  korvan::progress::Configure(stderr, false, 2.0, 0.25, 0);
  std::fflush(line);
  std::string drawn(size_t(std::ftell(line)), '\0');
  std::rewind(line);
  ASSERT_EQ(std::fread(drawn.data(), 1, drawn.size(), line), drawn.size());
  std::fclose(line);
  ASSERT_EQ(s.status, 0) << s.output;
  for (const char* shown : {"Eigensystem > restricted loop 1 > class 1/7 | basis 1 |",
                            "Eigensystem > restricted loop 1 > class 4/7 | basis 20 |", "> class 5/7 > restart 1 > level"})
    EXPECT_NE(drawn.find(shown), std::string::npos) << shown << " in " << drawn;
}

}  // namespace class_split_test
