// Start functions drawn inside restrictions beyond the complete start: overlapping groups (a spin
// ring written with fermions, and a small case whose first greedy draw runs into a dead end) give
// orthonormal functions on determinants that satisfy every group; a restriction that no
// determinant meets fails with a message that says so. A search whose solve fails leaves no
// half-made states behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../lanczos/lanczos_fixtures.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/restriction_completions.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

using StartOperator = lanczos_test::Op;

// value * the product of the ladder operators, the rightmost first, brought to normal order.
void AddTerm(StartOperator& H, std::vector<uint16_t> codes, double value) {
  ASSERT_EQ(OperatorAddLaderNormalOrder(&H.O, codes.data(), unsigned(codes.size()), value, 0.0, QDetNotOrderedFcFaBaBc),
            0);
}

// Heisenberg ring of `sites` spins, one electron per site (mode 2i down, 2i + 1 up).
void HeisenbergRing(StartOperator& H, unsigned sites) {
  for (unsigned i = 0; i < sites; ++i) {
    const unsigned j = (i + 1) % sites;
    const unsigned iu = 2 * i + 1, id = 2 * i, ju = 2 * j + 1, jd = 2 * j;
    // Sz_i Sz_j = (n_iu - n_id)(n_ju - n_jd) / 4
    for (unsigned a : {iu, id})
      for (unsigned b : {ju, jd})
        AddTerm(H, {lanczos_test::An(b), lanczos_test::Cr(b), lanczos_test::An(a), lanczos_test::Cr(a)},
                ((a == iu) == (b == ju)) ? 0.25 : -0.25);
    // (S+_i S-_j + S-_i S+_j) / 2
    AddTerm(H, {lanczos_test::An(ju), lanczos_test::Cr(jd), lanczos_test::An(id), lanczos_test::Cr(iu)}, 0.5);
    AddTerm(H, {lanczos_test::An(jd), lanczos_test::Cr(ju), lanczos_test::An(iu), lanczos_test::Cr(id)}, 0.5);
  }
}

DeterminantRestrictionType SpinRingRestriction(unsigned sites) {
  const unsigned nf = 2 * sites;
  std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> groups;
  for (unsigned i = 0; i < sites; ++i) {
    std::string m(nf, '0');
    m[2 * i] = m[2 * i + 1] = '1';
    groups.push_back({m, {1, 1}});
  }
  std::string up(nf, '0');
  for (unsigned k = 1; k < nf; k += 2) up[k] = '1';
  groups.push_back({up, {sites / 2, sites / 2}});
  return lanczos_test::RestrictionOfGroups(groups, nf);
}

// Every determinant of the functions passes R, the functions are orthonormal, slot 0 is zero.
void ExpectInsideAndOrthonormal(const std::vector<WaveFunctionType>& psi, const DeterminantRestrictionType& R) {
  const WaveFunctionType& b = psi[0];
  ASSERT_GT(b.N, 0u);
  for (uint32_t e = 1; e <= b.N; ++e)
    ASSERT_EQ(QDetNotRestricted(WaveFunctionDet(b, e), b.NFermion, b.NBoson, b.NWord, R), 1) << e;
  for (size_t i = 0; i < psi.size(); ++i) {
    EXPECT_EQ(WaveFunctionRe(psi[i], 0), 0.0);
    for (size_t j = 0; j < psi.size(); ++j) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[i], psi[j], &re, &im);
      EXPECT_NEAR(re, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
    }
  }
}

}  // namespace

TEST(CreateStartingFunctions, OverlappingGroupsBeyondTheCompleteStart) {
  {
    // 16 spins on 32 modes: 12870 determinants satisfy the 17 groups.
    StartOperator H(32);
    HeisenbergRing(H, 16);
    const DeterminantRestrictionType R = SpinRingRestriction(16);
    std::vector<WaveFunctionType> psi(3);
    ASSERT_EQ(CreateStartingFunctions(H.O, 3, R, psi.data(), 10), 0);
    ExpectInsideAndOrthonormal(psi, R);
    EXPECT_LE(psi[0].N, 12870u);
    EXPECT_GT(psi[0].N, 300u);
  }
  {
    // Modes 0 and 1 hold one electron, modes 0 and 2 one, modes 1 and 2 at least one: only patterns
    // with mode 0 empty remain, but a draw that occupies mode 0 (the first draw occupies every mode
    // it may) finds that out only at mode 2. With two or three electrons in all: 30 patterns.
    const unsigned nf = 32;
    std::string g1(nf, '0'), g2(nf, '0'), g3(nf, '0'), all(nf, '1');
    g1[0] = g1[1] = '1';
    g2[0] = g2[2] = '1';
    g3[1] = g3[2] = '1';
    const DeterminantRestrictionType R =
        lanczos_test::RestrictionOfGroups({{g1, {1, 1}}, {g2, {1, 1}}, {g3, {1, 2}}, {all, {2, 3}}}, nf);
    RestrictionCompletions completions(R, nf, 1000);
    EXPECT_EQ(completions.Total(), 30);
    StartOperator H(nf);
    for (unsigned k = 0; k + 1 < nf; ++k) {
      AddTerm(H, {lanczos_test::An(k + 1), lanczos_test::Cr(k)}, -1.0);
      AddTerm(H, {lanczos_test::An(k), lanczos_test::Cr(k + 1)}, -1.0);
    }
    for (unsigned n : {1u, 5u}) {
      std::vector<WaveFunctionType> psi(n);
      ASSERT_EQ(CreateStartingFunctions(H.O, n, R, psi.data(), 8), 0) << n;
      ExpectInsideAndOrthonormal(psi, R);
      EXPECT_LE(psi[0].N, 30u);
    }
  }
}

TEST(CreateStartingFunctions, RestrictionsNoDeterminantMeetsFailWithTheirMessage) {
  struct Case {
    const char* name;
    unsigned nf;
    std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> groups;
  };
  const std::string a32 = "11" + std::string(30, '0'), b32 = "1" + std::string(31, '0');
  const Case cases[] = {
      // Each group alone can be met; together they cannot (mode 0 full and empty at once).
      {"contradicting groups, sampled start", 32, {{a32, {2, 2}}, {b32, {0, 0}}}},
      {"maximum below minimum, sampled start", 32, {{std::string(32, '1'), {3, 2}}}},
      {"empty space, complete start", 10, {{"1111111111", {11, 11}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOperator H(c.nf);
    AddTerm(H, {lanczos_test::An(1), lanczos_test::Cr(0)}, -1.0);
    AddTerm(H, {lanczos_test::An(0), lanczos_test::Cr(1)}, -1.0);
    std::vector<WaveFunctionType> psi(2);
    testing::internal::CaptureStdout();
    const int status = CreateStartingFunctions(H.O, 2, lanczos_test::RestrictionOfGroups(c.groups, c.nf), psi.data(), 8);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Cannot fullfill all restrictions in CreateStartingFunctions\nNo determinant satisfies the "
                       "restrictions\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(psi[0].KeyList);
  }
}

TEST(BlockGroundState, AFailedSolveLeavesNoHalfMadeStates) {
  // A Krylov solver that refuses its settings (a first space larger than the largest) fails every
  // solve; on a basis of one page the search gives up. The states must not be the shifted images
  // the solve was given: they are released, and H's constant term is back.
  StartOperator H(8);
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned j = (k + 1) % 8;
    AddTerm(H, {lanczos_test::An(j), lanczos_test::Cr(k)}, -1.0);
    AddTerm(H, {lanczos_test::An(k), lanczos_test::Cr(j)}, -1.0);
  }
  ConvergenceSettingsType settings = InitConvergenceSettings();
  settings.DenseBorder = 0;
  settings.NKrylovMax = 5;
  settings.NKrylovStart = 10;
  std::vector<WaveFunctionType> psi(2);
  const DeterminantRestrictionType R = lanczos_test::RestrictionOfGroups({{std::string(8, '1'), {3, 3}}}, 8);
  testing::internal::CaptureStdout();
  const int status = BlockGroundState(&H.O, 2, &settings, R, DeterminantRestrictionType{}, psi.data(), 8);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("Run outof memory need to truncate but NBlok=1\n You're screwed\n"), std::string::npos) << out;
  for (const WaveFunctionType& f : psi) {
    EXPECT_FALSE(f.KeyList);
    EXPECT_EQ(f.N, 0u);
  }
  EXPECT_EQ(H.O.l[0].VRe[0], 0.0);
}
