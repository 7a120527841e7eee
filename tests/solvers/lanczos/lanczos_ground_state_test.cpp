// Single-vector Lanczos ground states: closed-form energies of Hubbard dimers and rings and of
// free fermions over every member, orthogonality constraints, the kernels against the library's
// expectation values, the printed flow, exhaustion through the test hook, and the refusals.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "manybody/apply/kernel_support.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "solvers/lanczos/lanczos_ground_state.h"
#include "solvers/lanczos/lanczos_ground_state_kernels.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

// Hubbard model: site i, spin s in mode 2i + s; hopping -t e^(i phi) from site i to i+1
// (bond list), U n_up n_down on every site.
void GsHubbard(Op& H, unsigned L, bool ring, double U, Cplx t) {
  const unsigned bonds = ring ? L : L - 1;
  for (unsigned i = 0; i < bonds; ++i) {
    const unsigned j = (i + 1) % L;
    for (unsigned s = 0; s < 2; ++s) {
      H.Hop(2 * j + s, 2 * i + s, -t);
      H.Hop(2 * i + s, 2 * j + s, std::conj(-t));
    }
  }
  for (unsigned i = 0; i < L; ++i) H.Density(2 * i, 2 * i + 1, U);
  SetQComplexOperator(&H.O);
}

// Neel determinant: up on even sites, down on odd ones.
std::string GsNeel(unsigned L) {
  std::string bits(2 * L, '0');
  for (unsigned i = 0; i < L; ++i) bits[2 * i + (i % 2)] = '1';
  return bits;
}

// The Neel determinant of an L-site ring grown by `steps` products with H (each adding a multiple
// of the function before), normalised: a function on a basis of many determinants with unequal
// coefficients.
WaveFunctionType GsGrownNeel(const OperatorType& H, unsigned L, int steps) {
  WaveFunctionType psi = Wave(2 * L, {{GsNeel(L), 1.0}});
  for (int k = 0; k < steps; ++k) {
    WaveFunctionType next;
    EXPECT_EQ(OperatorPsiRR(H, psi, &next), 0);
    RealWaveFunctionAddMultipliedUnionBasis(&next, psi, 0.37 + k);
    WaveFunctionFree(&psi);
    psi = next;
  }
  RealWaveFunctionNormalize(&psi);
  return psi;
}

double GsEnergy(const OperatorType& H, const WaveFunctionType& psi) {
  double e = 0.0;
  PsiHermitianOperatorPsi(H, psi, &e);
  return e;
}

double GsNormSqr(const WaveFunctionType& psi) {
  double n = 0.0;
  WaveFunctionCalculateNormSqr(psi, &n);
  return n;
}

struct GsOutput {
  std::string text;
  int status = -1;
};

GsOutput GsRun(const std::function<int()>& call) {
  GsOutput out;
  testing::internal::CaptureStdout();
  out.status = call();
  out.text = testing::internal::GetCapturedStdout();
  return out;
}

size_t GsCount(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

// Every determinant of 6 particles in 18 modes (18564, two pages), nearly uniform.
WaveFunctionType GsSixOfEighteen(bool uneven) {
  WaveFunctionType psi;
  psi.NFermion = 18;
  psi.NBitsKey = 14;
  WaveFunctionInit(&psi);
  for (unsigned mask = 0; mask < (1u << 18); ++mask) {
    if (__builtin_popcount(mask) != 6) continue;
    std::string bits(18, '0');
    for (unsigned k = 0; k < 18; ++k)
      if (mask & (1u << k)) bits[k] = '1';
    RealWaveFunctionAddElement(&psi, Det(bits).data(), uneven ? 1.0 + 1e-3 * (mask % 7) : 1.0);
  }
  return psi;
}

const double kDimer = 2.0 - 2.0 * std::sqrt(2.0);
const double kDimerRestricted = 2.0 - std::sqrt(6.0);

// Site 0 (modes 0 and 1) holds 1 or 2 electrons.
DeterminantRestrictionType SiteZeroOneOrTwo(unsigned nf) {
  DeterminantRestrictionType R;
  R.N = 1;
  R.NFermion = nf;
  R.NWord = DeterminantBytes(nf, 0);
  R.MinOcc = {1};
  R.MaxOcc = {2};
  R.Mask = {Det("11" + std::string(nf - 2, '0'))};
  return R;
}

DeterminantRestrictionType GsNoGroups(unsigned nf) {
  DeterminantRestrictionType R;
  R.NFermion = nf;
  R.NWord = DeterminantBytes(nf, 0);
  return R;
}

enum class GsMember { Dispatch, RR, RC, CC, MC, CR, MR, RestrictedDispatch, RRR, RRC, RCC, RMC, RCR, RMR, Conserve };

struct GsCase {
  const char* label;
  GsMember member;
  bool complexH;   // hopping stored complex (CC) or mixed (MC)
  bool mixed;
  bool complexPsi;
  double phase;    // gauge phase of the hopping
  bool restrictSite;
  double expected;
};

int GsCall(GsMember m, OperatorType H, WaveFunctionType* psi, const DeterminantRestrictionType& R, double* eps,
         double tol, WaveFunctionType* orth = nullptr, unsigned north = 0) {
  switch (m) {
    case GsMember::Dispatch: return LanczosGroundState(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::RR: return LanczosGroundStateRR(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::RC: return LanczosGroundStateRC(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::CC: return LanczosGroundStateCC(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::MC: return LanczosGroundStateMC(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::CR: return LanczosGroundStateCR(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::MR: return LanczosGroundStateMR(H, psi, eps, tol, 0.0, orth, north);
    case GsMember::RestrictedDispatch: return LanczosGroundStateRestricted(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::RRR: return LanczosGroundStateRestrictedRR(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::RRC: return LanczosGroundStateRestrictedRC(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::RCC: return LanczosGroundStateRestrictedCC(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::RMC: return LanczosGroundStateRestrictedMC(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::RCR: return LanczosGroundStateRestrictedCR(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::RMR: return LanczosGroundStateRestrictedMR(H, psi, R, eps, tol, 0.0, orth, north);
    case GsMember::Conserve: return LanczosGroundStateConserveBasisRR(H, psi, eps, tol, 0.0, orth, north);
  }
  return -1;
}

}  // namespace

// Two-site Hubbard model, t = 1, U = 4, two electrons from the Neel determinant, over every
// member and kind: 2 - 2 sqrt 2, and 2 - sqrt 6 with site 0 held at 1..2 electrons.
TEST(LanczosGroundState, HubbardDimerOverMembersAndKinds) {
  FewThreads few(1);
  const double phi = 0.7;
  const GsCase cases[] = {
      {"RR", GsMember::RR, false, false, false, 0.0, false, kDimer},
      {"RC", GsMember::RC, false, false, true, 0.0, false, kDimer},
      {"CC", GsMember::CC, true, false, true, 0.0, false, kDimer},
      {"MC gauge", GsMember::MC, true, true, true, phi, false, kDimer},
      {"CR", GsMember::CR, true, false, false, 0.0, false, kDimer},
      {"MR gauge", GsMember::MR, true, true, false, phi, false, kDimer},
      {"dispatch real", GsMember::Dispatch, false, false, false, 0.0, false, kDimer},
      {"dispatch complex H", GsMember::Dispatch, true, false, false, phi, false, kDimer},
      {"restricted RR none", GsMember::RRR, false, false, false, 0.0, false, kDimer},
      {"restricted RC none", GsMember::RRC, false, false, true, 0.0, false, kDimer},
      {"restricted CC none", GsMember::RCC, true, false, true, 0.0, false, kDimer},
      {"restricted MC none", GsMember::RMC, true, true, true, phi, false, kDimer},
      {"restricted CR none", GsMember::RCR, true, false, false, phi, false, kDimer},
      {"restricted MR none", GsMember::RMR, true, true, false, phi, false, kDimer},
      {"restricted dispatch none", GsMember::RestrictedDispatch, true, true, false, phi, false, kDimer},
      {"restricted RR site", GsMember::RRR, false, false, false, 0.0, true, kDimerRestricted},
      {"restricted RC site", GsMember::RRC, false, false, true, 0.0, true, kDimerRestricted},
      {"restricted CC site", GsMember::RCC, true, false, true, phi, true, kDimerRestricted},
      {"restricted MC site", GsMember::RMC, true, true, true, phi, true, kDimerRestricted},
      {"restricted dispatch site", GsMember::RestrictedDispatch, false, false, false, 0.0, true, kDimerRestricted},
  };
  for (const GsCase& c : cases) {
    SCOPED_TRACE(c.label);
    Op H(4);
    GsHubbard(H, 2, false, 4.0, std::polar(1.0, c.phase));
    if (c.complexH) H.MakeComplex(c.mixed ? std::vector<unsigned>{2} : std::vector<unsigned>{2, 4});
    ASSERT_EQ(H.O.QComplex, c.complexH ? (c.mixed ? 2u : 1u) : 0u);
    WaveFunctionType psi = Wave(4, {{GsNeel(2), 1.0}}, c.complexPsi);
    const DeterminantRestrictionType R = c.restrictSite ? SiteZeroOneOrTwo(4) : GsNoGroups(4);
    double eps = 1e-14;
    const GsOutput out = GsRun([&] { return GsCall(c.member, H.O, &psi, R, &eps, 1e-12); });
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NEAR(GsEnergy(H.O, psi), c.expected, 1e-9 * std::fabs(c.expected));
    EXPECT_NEAR(GsNormSqr(psi), 1.0, 1e-12);
    EXPECT_EQ(psi.QComplex, (c.complexPsi || c.complexH) ? 1u : 0u);
    EXPECT_EQ(eps, 1e-14);
    // every cycle of these runs passes the Krylov dimension of the sector: nothing may fall below it
    for (size_t p = out.text.find("Energy: "); p != std::string::npos; p = out.text.find("Energy: ", p + 1))
      EXPECT_GE(std::stod(out.text.substr(p + 8, 22)), c.expected - 1e-12);
    EXPECT_GE(GsCount(out.text, "NumberOfLaczosCycles: "), 1u);
    const bool reachesCC = c.member == GsMember::CC || c.member == GsMember::CR ||
                           (c.member == GsMember::Dispatch && c.complexH && !c.mixed);
    if (reachesCC) EXPECT_GE(GsCount(out.text, "Extra: E "), 2u);
    else EXPECT_EQ(GsCount(out.text, "Extra: E "), 0u);
    WaveFunctionFree(&psi);
  }
}

// The restriction filters what H creates, not the start: site 0 held at 1..2 electrons from a
// start with site 0 empty keeps that determinant in the basis, and creates nothing outside.
TEST(LanczosGroundState, RestrictionFiltersOnlyCreatedDeterminants) {
  FewThreads few(1);
  Op H(4);
  GsHubbard(H, 2, false, 4.0, 1.0);
  const DeterminantRestrictionType R = SiteZeroOneOrTwo(4);
  WaveFunctionType psi = Wave(4, {{"1001", 1.0}});
  double eps = 1e-14;
  const GsOutput out = GsRun([&] { return LanczosGroundStateRestrictedRR(H.O, &psi, R, &eps, 1e-12, 0.0, nullptr, 0); });
  ASSERT_EQ(out.status, 0);
  for (const auto& [d, c] : Coefficients(psi)) EXPECT_NE(d, Det("0011")) << "site 0 empty was created";
  EXPECT_NEAR(GsEnergy(H.O, psi), kDimerRestricted, 1e-9);
  WaveFunctionFree(&psi);
}

// Six-site periodic Hubbard ring, U = 4, half filling, Sz = 0.
TEST(LanczosGroundState, HubbardRingOfSix) {
  FewThreads few(1);
  Op H(12);
  GsHubbard(H, 6, true, 4.0, 1.0);
  WaveFunctionType psi = Wave(12, {{GsNeel(6), 1.0}});
  double eps = 1e-14;
  const GsOutput out = GsRun([&] { return LanczosGroundStateRR(H.O, &psi, &eps, 1e-12, 0.0, nullptr, 0); });
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_NEAR(GsEnergy(H.O, psi), -3.6687061788729416, 1e-9 * 3.67);
  EXPECT_GE(GsCount(out.text, "NumberOfLaczosCycles: "), 3u) << out.text;
  EXPECT_NEAR(GsNormSqr(psi), 1.0, 1e-12);
  for (const auto& [d, c] : Coefficients(psi)) EXPECT_GT(std::abs(c), 2.220446049250313e-16);
  WaveFunctionFree(&psi);
}

// One electron on a three-site ring with hopping -e^(i pi/2): a complex H reached from a real
// start through the dispatcher; -sqrt 3, psi complex on return.
TEST(LanczosGroundState, ComplexRingThroughDispatcher) {
  FewThreads few(1);
  Op H(3);
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned j = (i + 1) % 3;
    H.Hop(j, i, -Cplx(0.0, 1.0));
    H.Hop(i, j, -Cplx(0.0, -1.0));
  }
  SetQComplexOperator(&H.O);
  ASSERT_EQ(H.O.QComplex, 1u);
  WaveFunctionType psi = Wave(3, {{"100", 1.0}});
  double eps = 1e-14;
  const GsOutput out = GsRun([&] { return LanczosGroundState(H.O, &psi, &eps, 1e-12, 0.0, nullptr, 0); });
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(psi.QComplex, 1u);
  EXPECT_NEAR(GsEnergy(H.O, psi), -std::sqrt(3.0), 1e-9 * std::sqrt(3.0));
  WaveFunctionFree(&psi);
}

// Orthogonal to the dimer's ground state the lowest Sz = 0 state is the triplet at 0; real and
// complex partners, and a real partner made complex in place by a complex body.
TEST(LanczosGroundState, OrthogonalToGroundStateGivesTriplet) {
  FewThreads few(1);
  Op H(4);
  GsHubbard(H, 2, false, 4.0, 1.0);
  WaveFunctionType ground = Wave(4, {{GsNeel(2), 1.0}});
  double eps = 1e-14;
  GsRun([&] { return LanczosGroundStateRR(H.O, &ground, &eps, 1e-12, 0.0, nullptr, 0); });
  ASSERT_NEAR(GsEnergy(H.O, ground), kDimer, 1e-9);
  struct {
    const char* label;
    GsMember member;
    bool complexPsi;
  } cases[] = {{"RR", GsMember::RR, false}, {"RC", GsMember::RC, true}, {"conserve", GsMember::Conserve, false},
               {"restricted RR", GsMember::RRR, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WaveFunctionType partner;
    ASSERT_EQ(WaveFunctionCopy(ground, &partner), 0);
    WaveFunctionType psi = Wave(4, {{"1001", 1.0}, {"0110", 0.3}, {"1100", 0.2}, {"0011", 0.1}}, c.complexPsi);
    const GsOutput out =
        GsRun([&] { return GsCall(c.member, H.O, &psi, GsNoGroups(4), &eps, 1e-12, &partner, 1); });
    EXPECT_EQ(out.status, 0);
    EXPECT_NEAR(GsEnergy(H.O, psi), 0.0, 1e-9);
    double re = 0.0, im = 0.0;
    WaveFunctionDotProduct(partner, psi, &re, &im);
    EXPECT_NEAR(std::hypot(re, im), 0.0, 1e-10);
    EXPECT_EQ(partner.QComplex, c.complexPsi ? 1u : 0u);
    WaveFunctionFree(&partner);
    WaveFunctionFree(&psi);
  }
  // A complex partner sends the real body to the complex one.
  WaveFunctionType partner;
  ASSERT_EQ(WaveFunctionCopy(ground, &partner), 0);
  ASSERT_EQ(MakeComplexWaveFunctionFromReal(&partner, partner), 0);
  WaveFunctionType psi = Wave(4, {{"1001", 1.0}, {"0110", 0.3}});
  const GsOutput out = GsRun([&] { return LanczosGroundStateRR(H.O, &psi, &eps, 1e-12, 0.0, &partner, 1); });
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(psi.QComplex, 1u);
  EXPECT_NE(out.text.find("Start of LanczosGroundStateRC"), std::string::npos);
  EXPECT_NEAR(GsEnergy(H.O, psi), 0.0, 1e-9);
  WaveFunctionFree(&partner);
  WaveFunctionFree(&psi);
  WaveFunctionFree(&ground);
}

// The fixed-basis member: in the full Sz = 0 basis it finds the exact energy in two outer
// iterations at least; a one-determinant psi stays that determinant with modulus 1.
TEST(LanczosGroundState, ConserveBasisMember) {
  FewThreads few(1);
  Op H(4);
  GsHubbard(H, 2, false, 4.0, 1.0);
  WaveFunctionType psi = Wave(4, {{"1001", 1.0}, {"0110", 0.3}, {"1100", 0.2}, {"0011", 0.1}});
  double eps = 1e-3;
  GsOutput out = GsRun([&] { return LanczosGroundStateConserveBasisRR(H.O, &psi, &eps, 1e-12, 0.0, nullptr, 0); });
  ASSERT_EQ(out.status, 0);
  EXPECT_NEAR(GsEnergy(H.O, psi), kDimer, 1e-9);
  EXPECT_GE(GsCount(out.text, "NumberOfLaczosCycles: "), 1u);
  EXPECT_NE(out.text.find("BasisSetSize After Expansion:            4 Truncation:            4\n"),
            std::string::npos)
      << out.text;
  EXPECT_EQ(eps, 1e-3);
  WaveFunctionFree(&psi);

  WaveFunctionType one = Wave(4, {{"1001", -2.0}});
  out = GsRun([&] { return LanczosGroundStateConserveBasisRR(H.O, &one, &eps, 1e-12, 0.0, nullptr, 0); });
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(one.N, 1u);
  EXPECT_NEAR(std::fabs(WaveFunctionRe(one, 1)), 1.0, 1e-14);
  WaveFunctionFree(&one);
}

// A start that is already an eigenstate prints only its start and report lines.
TEST(LanczosGroundState, ConvergedStartPrintsOnlyItsReport) {
  FewThreads few(1);
  for (GsMember m : {GsMember::RR, GsMember::CC}) {
    Op H(4);
    GsHubbard(H, 2, false, 4.0, 0.0);  // no hopping: every determinant is an eigenstate
    if (m == GsMember::CC) H.MakeComplex({2, 4});
    WaveFunctionType psi = Wave(4, {{"1100", 3.0}}, m == GsMember::CC);
    double eps = 1e-10;
    const GsOutput out = GsRun([&] { return GsCall(m, H.O, &psi, GsNoGroups(4), &eps, 1e-10); });
    ASSERT_EQ(out.status, 0);
    const std::string name = m == GsMember::RR ? "RR" : "CC";
    EXPECT_EQ(out.text, "Start of LanczosGroundState" + name +
                            "\nEnergy:  4.000000000000000E+00 variance  0.000000000000000E+00 Number of "
                            "determinants 1\n");
    EXPECT_NEAR(WaveFunctionRe(psi, 1), 1.0, 1e-15);
    EXPECT_EQ(eps, 1e-10);
    WaveFunctionFree(&psi);
  }
}

// The kernels: energy and second moment against the library's expectation values, and the dot
// product at one and eight threads.
TEST(LanczosGroundState, KernelsAgreeWithLibrary) {
  Op H(12);
  GsHubbard(H, 6, true, 4.0, 1.0);
  WaveFunctionType psi = GsGrownNeel(H.O, 6, 3);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GT(psi.N, 50u);
  double e = 0.0, e2 = 0.0;
  PsiHermitianOperatorPsi(H.O, psi, &e);
  PsiHermitianOperatorSqrPsi(H.O, psi, &e2);
  EXPECT_NEAR(korvan::lanczos_gs::RealEnergy(H.O, psi), e, 1e-12 * (1.0 + std::fabs(e)));
  EXPECT_NEAR(korvan::lanczos_gs::RealEnergySquare(H.O, psi), e2, 1e-12 * (1.0 + std::fabs(e2)));

  WaveFunctionType other;
  ASSERT_EQ(OperatorPsiRR(H.O, psi, &other), 0);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const double d1 = korvan::lanczos_gs::RealDot(psi, other);
  omp_set_num_threads(8);
  const double d8 = korvan::lanczos_gs::RealDot(psi, other);
  const double d8swap = korvan::lanczos_gs::RealDot(other, psi);
  omp_set_num_threads(saved);
  EXPECT_NEAR(d1, e, 1e-12 * (1.0 + std::fabs(e)));
  EXPECT_NEAR(d8, d1, 1e-14 * std::fabs(d1));
  EXPECT_NEAR(d8swap, d1, 1e-14 * std::fabs(d1));

  // With H's sparse matrix on psi's basis (which H leaves: K2 takes the determinants outside
  // term by term), and on one shared basis: K4 without look-ups, K5 equal to the page loop K3.
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(H.O, psi, false, -1.0, &M), 0);
  EXPECT_FALSE(FixedBasisIsClosed(H.O, psi));
  EXPECT_NEAR(korvan::lanczos_gs::RealEnergyOnMatrix(M, H.O, psi), e, 1e-12 * (1.0 + std::fabs(e)));
  std::vector<uint32_t> open;
  ASSERT_EQ(FixedBasisOpenElements(H.O, psi, &open), 0);
  EXPECT_FALSE(open.empty());
  EXPECT_NEAR(korvan::lanczos_gs::RealEnergySquareOnMatrix(M, open, H.O, psi), e2, 1e-12 * (1.0 + std::fabs(e2)));
  // On the whole sector of the ring (closed, no open elements): the rows alone.
  WaveFunctionType sector = psi;
  for (int k = 0; k < 8 && !FixedBasisIsClosed(H.O, sector); ++k) {
    WaveFunctionType next;
    ASSERT_EQ(OperatorPsiRR(H.O, sector, &next), 0);
    RealWaveFunctionAddMultipliedUnionBasis(&next, psi, 1.0);
    if (sector.Determinant.get() != psi.Determinant.get()) WaveFunctionFree(&sector);
    sector = next;
  }
  ASSERT_TRUE(FixedBasisIsClosed(H.O, sector));
  RealWaveFunctionNormalize(&sector);
  FixedBasisMatrixType S;
  ASSERT_EQ(BuildFixedBasisMatrix(H.O, sector, false, -1.0, &S), 0);
  double se = 0.0, se2 = 0.0;
  PsiHermitianOperatorPsi(H.O, sector, &se);
  PsiHermitianOperatorSqrPsi(H.O, sector, &se2);
  EXPECT_NEAR(korvan::lanczos_gs::RealEnergyOnMatrix(S, H.O, sector), se, 1e-12 * (1.0 + std::fabs(se)));
  EXPECT_NEAR(korvan::lanczos_gs::RealEnergySquareOnMatrix(S, {}, H.O, sector), se2, 1e-12 * (1.0 + std::fabs(se2)));
  WaveFunctionFree(&sector);
  WaveFunctionType onBasis, viaK3, viaK5;
  ASSERT_EQ(OperatorPsiConserveBasisRR(H.O, psi, &onBasis), 0);
  ASSERT_EQ(WaveFunctionInitCopyBasis(&viaK3, psi), 0);
  ASSERT_EQ(WaveFunctionInitCopyBasis(&viaK5, psi), 0);
  RealWaveFunctionAddSameBasis(viaK3, psi);
  RealWaveFunctionAddSameBasis(viaK5, psi);
  omp_set_num_threads(1);
  const double s1 = korvan::lanczos_gs::RealDot(psi, onBasis);
  omp_set_num_threads(8);
  const double s8 = korvan::lanczos_gs::RealDot(onBasis, psi);
  korvan::lanczos_gs::RealAddScaledSameBasis(viaK3, onBasis, -0.3);
  korvan::lanczos_gs::RealAddScaledKeepBasis(viaK5, onBasis, -0.3);
  omp_set_num_threads(saved);
  EXPECT_NEAR(s1, e, 1e-12 * (1.0 + std::fabs(e)));
  EXPECT_NEAR(s8, s1, 1e-14 * std::fabs(s1));
  for (uint32_t k = 1; k <= psi.N; ++k) EXPECT_EQ(WaveFunctionRe(viaK5, k), WaveFunctionRe(viaK3, k)) << k;
  for (WaveFunctionType* w : {&onBasis, &viaK3, &viaK5, &other, &psi}) WaveFunctionFree(w);
}

// The energies, norms and overlaps of the kernels on a basis of several thousand determinants (runs
// and pieces for several threads) are the same bits at 1, 2, 3 and 4 threads: sums per thread's
// share differed in their last bits from one count to the next.
TEST(LanczosGroundState, KernelSumsAreTheSameBitsAtEveryThreadCount) {
  Op H(16);
  GsHubbard(H, 8, true, 4.0, 1.0);
  WaveFunctionType psi = GsGrownNeel(H.O, 8, 7);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GT(psi.N, 4096u);
  RealWaveFunctionNormalize(&psi);
  WaveFunctionType other, onBasis;
  ASSERT_EQ(OperatorPsiRR(H.O, psi, &other), 0);
  ASSERT_EQ(OperatorPsiConserveBasisRR(H.O, psi, &onBasis), 0);
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(H.O, psi, false, -1.0, &M), 0);
  const auto values = [&]() {
    namespace gs = korvan::lanczos_gs;
    return std::vector<double>{gs::RealEnergy(H.O, psi), gs::RealEnergySquare(H.O, psi), gs::RealNormSlots(other),
                               gs::RealDot(psi, other), gs::RealDot(other, psi), gs::RealDot(psi, onBasis),
                               gs::RealEnergyOnMatrix(M, H.O, psi)};
  };
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::vector<double> one = values();
  for (int threads = 2; threads <= 4; ++threads) {
    omp_set_num_threads(threads);
    const std::vector<double> v = values();
    for (size_t k = 0; k < one.size(); ++k) EXPECT_EQ(v[k], one[k]) << threads << " threads, value " << k;
  }
  omp_set_num_threads(saved);
  for (WaveFunctionType* w : {&onBasis, &other, &psi}) WaveFunctionFree(w);
}

// The chain kernels of the matrix path against the same steps made one kernel at a time: the
// first pass's a and b, the Ritz pass's psi, on a ten-site basis large enough for a team; the sums
// are formed per row block, so 1 and 8 threads give the same numbers.
TEST(LanczosGroundState, ChainOnMatrixAgreesWithStepByStep) {
  namespace gs = korvan::lanczos_gs;
  Op H(20);
  GsHubbard(H, 10, true, 4.0, 1.0);
  WaveFunctionType psi = GsGrownNeel(H.O, 10, 5);
  ASSERT_FALSE(::testing::Test::HasFailure());
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(H.O, psi, false, -1.0, &M), 0);
  ASSERT_GT(double(M.NNonZero) + M.N, 65536.0);  // the kernels run with a team
  const unsigned n = 12;
  const double s = -2.5, tiny = 2.2250738585072014e-307;
  WaveFunctionType q[3];
  for (WaveFunctionType& x : q) ASSERT_EQ(WaveFunctionInitCopyBasis(&x, psi), 0);
  WaveFunctionType* Q[3] = {&q[0], &q[1], &q[2]};
  ASSERT_TRUE(gs::RealChainFitsMatrix(M, psi, Q));

  // The steps one at a time, with one thread.
  std::vector<double> a(n + 1, 0.0), b(n + 1, 0.0);
  {
    FewThreads one(1);
    RealWaveFunctionMultiply(q[0], 0.0);
    RealWaveFunctionAddSameBasis(q[0], psi);
    ASSERT_EQ(FixedBasisMatrixApply(M, H.O, q[0], &q[1]), 0);
    gs::RealAddScaledSameBasis(q[1], q[0], s);
    a[1] = gs::RealDot(q[1], q[0]);
    for (unsigned i = 1; i < n; ++i) {
      WaveFunctionType &r = *Q[i % 3], &p = *Q[(i - 1) % 3], &w = *Q[(i + 1) % 3];
      gs::RealAddScaledKeepBasis(r, p, -a[i]);
      b[i] = gs::RealNormSlots(r);
      gs::RealScaleSlots(r, 1.0 / b[i]);
      ASSERT_EQ(FixedBasisMatrixApply(M, H.O, r, &w), 0);
      gs::RealAddScaledSameBasis(w, r, s);
      a[i + 1] = gs::RealDot(w, r);
      gs::RealAddScaledKeepBasis(w, p, -b[i]);
    }
  }
  std::vector<double> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = std::cos(0.3 * i) / (1.0 + i);
  WaveFunctionType ritz;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&ritz, psi), 0);
  {
    FewThreads one(1);
    RealWaveFunctionAddSameBasis(ritz, psi);
    RealWaveFunctionMultiply(q[0], 0.0);
    RealWaveFunctionAddSameBasis(q[0], psi);
    gs::RealScaleSlots(ritz, v[0]);
    ASSERT_EQ(FixedBasisMatrixApply(M, H.O, q[0], &q[1]), 0);
    gs::RealAddScaledSameBasis(q[1], q[0], s);
    for (unsigned i = 1; i < n; ++i) {
      WaveFunctionType &r = *Q[i % 3], &p = *Q[(i - 1) % 3], &w = *Q[(i + 1) % 3];
      gs::RealAddScaledSameBasis(r, p, -a[i]);
      gs::RealScaleSlots(r, 1.0 / b[i]);
      ASSERT_EQ(FixedBasisMatrixApply(M, H.O, r, &w), 0);
      gs::RealAddScaledSameBasis(w, r, s);
      gs::RealAddScaledSameBasis(w, p, -b[i]);
      gs::RealAddScaledSameBasis(ritz, r, v[i]);
    }
  }

  std::vector<double> first[2], second[2];
  for (int t = 0; t < 2; ++t) {
    FewThreads team(t == 0 ? 1 : 8);
    std::vector<double> ca(n + 1, 0.0), cb(n + 1, 0.0);
    gs::RealLanczosChainOnMatrix(M, H.O, s, tiny, psi, Q, n, ca.data(), cb.data());
    for (unsigned i = 1; i <= n; ++i) EXPECT_NEAR(ca[i], a[i], 1e-12 * (1.0 + std::fabs(a[i]))) << i;
    for (unsigned i = 1; i < n; ++i) EXPECT_NEAR(cb[i], b[i], 1e-12 * b[i]) << i;
    first[t] = ca;
    first[t].insert(first[t].end(), cb.begin(), cb.end());
    WaveFunctionType out;
    ASSERT_EQ(WaveFunctionInitCopyBasis(&out, psi), 0);
    RealWaveFunctionAddSameBasis(out, psi);
    gs::RealLanczosRitzOnMatrix(M, H.O, s, tiny, out, Q, n, a.data(), b.data(), v.data());
    double worst = 0.0;
    for (uint32_t e = 1; e <= psi.N; ++e) {
      worst = std::max(worst, std::fabs(WaveFunctionRe(out, e) - WaveFunctionRe(ritz, e)));
      second[t].push_back(WaveFunctionRe(out, e));
    }
    EXPECT_LT(worst, 1e-12);
    WaveFunctionFree(&out);
  }
  EXPECT_EQ(first[0], first[1]);
  EXPECT_EQ(second[0], second[1]);
  for (WaveFunctionType* w : {&q[0], &q[1], &q[2], &ritz, &psi}) WaveFunctionFree(w);
}

// The parallel truncation leaves the same record as the library's serial one: survivors, their
// order, values, chain links and heads, pages; real and complex, on 77520 determinants (a team).
// The packed matrix (values as indices into a table of the distinct ones) gives exactly the
// numbers of the column-and-value form: the product with the constant term, the energy and its
// second moment (open elements outside), both chain passes, at 1 and 8 threads. Only a built real
// matrix is packed.
TEST(LanczosGroundState, PackedMatrixGivesTheSameNumbers) {
  namespace gs = korvan::lanczos_gs;
  Op H(20);
  GsHubbard(H, 10, true, 4.0, 1.0);
  const uint16_t none[1] = {0};
  OperatorAddLader(&H.O, none, 0, -0.75, 0.0);
  WaveFunctionType psi = GsGrownNeel(H.O, 10, 5);
  ASSERT_FALSE(::testing::Test::HasFailure());
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrix(H.O, psi, false, -1.0, &M), 0);
  ASSERT_GT(double(M.NNonZero) + M.N, 65536.0);  // the kernels run with a team
  FixedBasisMatrixType P = M;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::Narrow);
  EXPECT_EQ(P.N, M.N);
  EXPECT_EQ(P.NNonZero, M.NNonZero);
  // The hoppings with their signs, and U times the number of doubly occupied sites.
  EXPECT_LE(P.Table.size(), 7u);
  for (const double x : P.Table) EXPECT_TRUE(x == 1.0 || x == -1.0 || (x > 0.0 && std::fmod(x, 4.0) == 0.0)) << x;
  std::vector<uint32_t> open;
  ASSERT_EQ(FixedBasisOpenElements(H.O, psi, &open), 0);
  ASSERT_FALSE(open.empty());
  const unsigned n = 12;
  const double s = -2.5, tiny = 2.2250738585072014e-307;
  std::vector<double> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = std::sin(0.4 * i + 0.2) / (1.0 + i);
  WaveFunctionType q[3], out[2];
  for (WaveFunctionType& x : q) ASSERT_EQ(WaveFunctionInitCopyBasis(&x, psi), 0);
  WaveFunctionType* Q[3] = {&q[0], &q[1], &q[2]};
  ASSERT_TRUE(gs::RealChainFitsMatrix(P, psi, Q));
  for (WaveFunctionType& x : out) ASSERT_EQ(WaveFunctionInitCopyBasis(&x, psi), 0);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    FewThreads team(threads);
    ASSERT_EQ(FixedBasisMatrixApply(M, H.O, psi, &out[0]), 0);
    ASSERT_EQ(FixedBasisMatrixApply(P, H.O, psi, &out[1]), 0);
    for (uint32_t e = 0; e <= psi.N; ++e) ASSERT_EQ(WaveFunctionRe(out[1], e), WaveFunctionRe(out[0], e)) << e;
    // The sums over rows are reduced across the team in the order its threads finish: equal up to rounding.
    const double e1 = gs::RealEnergyOnMatrix(M, H.O, psi);
    EXPECT_NEAR(gs::RealEnergyOnMatrix(P, H.O, psi), e1, 1e-14 * std::fabs(e1));
    const double e2 = gs::RealEnergySquareOnMatrix(M, open, H.O, psi);
    EXPECT_NEAR(gs::RealEnergySquareOnMatrix(P, open, H.O, psi), e2, 1e-14 * e2);  // the outside sum per thread
    std::vector<double> chain[2];
    std::vector<double> ritz[2];
    for (int form = 0; form < 2; ++form) {
      std::vector<double> a(n + 1, 0.0), b(n + 1, 0.0);
      if (form == 0) gs::RealLanczosChainOnMatrix(M, H.O, s, tiny, psi, Q, n, a.data(), b.data());
      else gs::RealLanczosChainOnMatrix(P, H.O, s, tiny, psi, Q, n, a.data(), b.data());
      chain[form] = a;
      chain[form].insert(chain[form].end(), b.begin(), b.end());
      RealWaveFunctionMultiply(out[form], 0.0);
      RealWaveFunctionAddSameBasis(out[form], psi);
      if (form == 0) gs::RealLanczosRitzOnMatrix(M, H.O, s, tiny, out[form], Q, n, a.data(), b.data(), v.data());
      else gs::RealLanczosRitzOnMatrix(P, H.O, s, tiny, out[form], Q, n, a.data(), b.data(), v.data());
      for (uint32_t e = 1; e <= psi.N; ++e) ritz[form].push_back(WaveFunctionRe(out[form], e));
    }
    ASSERT_EQ(chain[1].size(), chain[0].size());
    for (size_t k = 0; k < chain[0].size(); ++k) EXPECT_NEAR(chain[1][k], chain[0][k], 1e-11 * (1.0 + std::fabs(chain[0][k]))) << k;
    ASSERT_EQ(ritz[1].size(), ritz[0].size());
    for (size_t k = 0; k < ritz[0].size(); ++k) EXPECT_NEAR(ritz[1][k], ritz[0][k], 1e-10) << k;
  }
  // The wide form (the values' indices in an array of their own, as when they do not fit above
  // the columns) gives the same numbers too: the product, the energies and a chain.
  {
    FixedBasisMatrixType W = M;
    ASSERT_EQ(PackFixedBasisMatrixValues(&W, FixedBasisPackOrder::DiagonalFirst, true), 0);
    EXPECT_EQ(FixedBasisFormOf(W), FixedBasisForm::Wide);
    EXPECT_EQ(W.Table, P.Table);
    EXPECT_EQ(FixedBasisMatrixBytes(W), FixedBasisMatrixBytes(P) + size_t(M.NNonZero) * sizeof(uint16_t));
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, wide");
      FewThreads team(threads);
      ASSERT_EQ(FixedBasisMatrixApply(M, H.O, psi, &out[0]), 0);
      // With <psi|H psi> taken as the rows are made.
      double dot = 0.0;
      ASSERT_EQ(FixedBasisMatrixApply(W, H.O, psi, &out[1], &dot), 0);
      for (uint32_t e = 0; e <= psi.N; ++e) ASSERT_EQ(WaveFunctionRe(out[1], e), WaveFunctionRe(out[0], e)) << e;
      // The reference in extended precision: a plain sum in double of these thousands of terms
      // drifts by some 3e-13 of the result (seen with the whole run on one thread).
      long double reference = 0.0L;
      for (uint32_t e = 1; e <= psi.N; ++e) reference += (long double)WaveFunctionRe(psi, e) * WaveFunctionRe(out[0], e);
      const double plain = double(reference);
      EXPECT_NEAR(dot, plain, 1e-13 * (1.0 + std::fabs(plain)));
      // The rows with their columns asked for ahead (as on functions larger than a cache): the
      // same sums.
      const korvan::apply::CoefView x(psi);
      for (const FixedBasisMatrixType* form : {&P, &W}) {
        size_t asked = 0;
        bool same = true;
        for (const FixedBasisMatrixBlockType& B : form->Blocks) {
          const uint32_t rows = uint32_t(B.RowStart.size() - 1);
          std::vector<double> plainRows(rows), touchedRows(rows);
          const auto load = [&](uint32_t c) { return x.Re(c); };
          const auto start = [](uint32_t r) { return 0.25 * r; };
          FixedBasisMatrixRows(*form, B, 0, rows, load, start, [&](uint32_t r, double v) { plainRows[r] = v; });
          FixedBasisMatrixRows(*form, B, 0, rows, load, start, [&](uint32_t r, double v) { touchedRows[r] = v; },
                               [&](uint32_t) { ++asked; });
          same = same && plainRows == touchedRows;
        }
        EXPECT_TRUE(same);
        EXPECT_GT(asked, 0u);
      }
      const double e1 = gs::RealEnergyOnMatrix(M, H.O, psi);
      EXPECT_NEAR(gs::RealEnergyOnMatrix(W, H.O, psi), e1, 1e-14 * std::fabs(e1));
      const double e2 = gs::RealEnergySquareOnMatrix(M, open, H.O, psi);
      EXPECT_NEAR(gs::RealEnergySquareOnMatrix(W, open, H.O, psi), e2, 1e-14 * e2);
      std::vector<double> a[2], b[2];
      for (int form = 0; form < 2; ++form) {
        a[form].assign(n + 1, 0.0);
        b[form].assign(n + 1, 0.0);
        if (form == 0) gs::RealLanczosChainOnMatrix(M, H.O, s, tiny, psi, Q, n, a[form].data(), b[form].data());
        else gs::RealLanczosChainOnMatrix(W, H.O, s, tiny, psi, Q, n, a[form].data(), b[form].data());
      }
      for (unsigned k = 0; k <= n; ++k) {
        EXPECT_NEAR(a[1][k], a[0][k], 1e-11 * (1.0 + std::fabs(a[0][k]))) << k;
        EXPECT_NEAR(b[1][k], b[0][k], 1e-11 * (1.0 + std::fabs(b[0][k]))) << k;
      }
    }
  }
  // A complex matrix packs into a table of complex values, which the real chain does not take;
  // an empty one is not packed.
  FixedBasisMatrixType C, empty;
  ASSERT_EQ(BuildFixedBasisMatrix(H.O, psi, true, -1.0, &C), 0);
  ASSERT_EQ(PackFixedBasisMatrixValues(&C, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_TRUE(FixedBasisMatrixPacked(C));
  EXPECT_TRUE(C.Table.empty());
  EXPECT_EQ(C.ComplexTable.size(), P.Table.size());
  EXPECT_EQ(C.N, M.N);
  EXPECT_EQ(C.NNonZero, M.NNonZero);
  EXPECT_FALSE(gs::RealChainFitsMatrix(C, psi, Q));
  EXPECT_EQ(PackFixedBasisMatrixValues(&empty, FixedBasisPackOrder::DiagonalFirst), 1);
  // The bits above the columns number the values: with 2^30 columns there is one bit, two values.
  FixedBasisMatrixType wide;
  wide.N = 1u << 30;
  wide.NNonZero = 3;
  wide.Blocks.resize(1);
  wide.Blocks[0].First = 1;
  wide.Blocks[0].RowStart = {0, 3};
  wide.Blocks[0].Column = {1, 7, (1u << 30)};
  wide.Blocks[0].ValueRe = {-0.5, 2.0, -0.5};
  // Three values do not fit above those columns: the wide form holds them in an index array (the
  // row is element 2's, so that none of its entries is on the diagonal).
  FixedBasisMatrixType crowded = wide;
  crowded.Blocks[0].First = 2;
  crowded.Blocks[0].ValueRe[2] = 3.0;
  FixedBasisMatrixType apart = crowded;
  P = crowded;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::Wide);
  ASSERT_EQ(P.Blocks.size(), 1u);
  EXPECT_EQ(P.Blocks[0].Column, wide.Blocks[0].Column);
  ASSERT_EQ(P.Blocks[0].Index.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(P.Table[P.Blocks[0].Index[k]], (std::vector<double>{-0.5, 2.0, 3.0})[k]);
  // As element 1's row, its first entry is the diagonal: apart, the two values off it fit above
  // the columns.
  apart.Blocks[0].First = 1;
  P = apart;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::NarrowFirst);
  EXPECT_EQ(P.NNonZero, 3u);
  EXPECT_EQ(P.Table, (std::vector<double>{2.0, 3.0}));
  ASSERT_EQ(P.Blocks.size(), 1u);
  EXPECT_EQ(P.Blocks[0].Diagonal, std::vector<double>{-0.5});
  EXPECT_EQ(P.Blocks[0].RowStart, (std::vector<uint32_t>{0, 2}));
  ASSERT_EQ(P.Blocks[0].Column.size(), 2u);
  EXPECT_EQ(P.Blocks[0].Column[0], 7u);
  EXPECT_EQ(P.Blocks[0].Column[1], (1u << 30) | (1u << 31));
  EXPECT_TRUE(P.Blocks[0].Index.empty());
  // With the diagonal kept in its place it takes a number too: three do not fit, and the wide
  // form holds the values, the diagonal among them.
  P = apart;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P), 0);
  EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::Wide);
  EXPECT_TRUE(P.Blocks[0].Diagonal.empty());
  // Past what 16 bits number even the wide form refuses, and leaves the matrix as it was.
  FixedBasisMatrixType teeming = wide;
  const size_t many = kFixedBasisWideValues + 1;
  teeming.NNonZero = many;
  teeming.Blocks[0].RowStart = {0, uint32_t(many)};
  teeming.Blocks[0].Column.assign(many, 5u);
  teeming.Blocks[0].ValueRe.resize(many);
  for (size_t k = 0; k < many; ++k) teeming.Blocks[0].ValueRe[k] = 1.0 + double(k);
  const std::vector<double> teemingValues = teeming.Blocks[0].ValueRe;
  for (const FixedBasisPackOrder order : {FixedBasisPackOrder::InPlace, FixedBasisPackOrder::DiagonalFirst})
    EXPECT_EQ(PackFixedBasisMatrixValues(&teeming, order), 1);
  EXPECT_FALSE(FixedBasisMatrixPacked(teeming));
  EXPECT_EQ(teeming.Blocks[0].ValueRe, teemingValues);
  EXPECT_EQ(teeming.Blocks[0].Column.size(), many);
  P = wide;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::Narrow);
  EXPECT_EQ(P.ColumnBits, 31u);
  ASSERT_EQ(P.Blocks.size(), 1u);
  const std::vector<uint32_t> columns = {1, 7, (1u << 30)};
  const std::vector<double> values = {-0.5, 2.0, -0.5};
  for (size_t k = 0; k < 3; ++k) {
    const uint32_t entry = P.Blocks[0].Column[k];
    EXPECT_EQ(entry & FixedBasisColumnMask(P), columns[k]);
    EXPECT_EQ(P.Table[entry >> P.ColumnBits], values[k]);
  }
  // Products refused on functions of another size or kind.
  WaveFunctionType small = Wave(20, {{GsNeel(10), 1.0}});
  P = M;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_EQ(FixedBasisMatrixApply(P, H.O, small, &out[0]), 1);
  for (WaveFunctionType* w : {&q[0], &q[1], &q[2], &out[0], &out[1], &psi, &small}) WaveFunctionFree(w);
}

// A ring with a different energy on every mode: the diagonal has a value for nearly every
// determinant, more than the bits above the columns number (more even than the wide form takes),
// the hoppings two. The diagonal then stands apart and the entries off it take one word each.
// Products, energies and a chain equal those of the unpacked matrix to rounding (the row sums
// start with the diagonal term); the product is the same whether the function's pages lie in one
// run or not, and at every thread count; and the matrix made over to a changed basis is the one a
// fresh build gives.
TEST(LanczosGroundState, PackedMatrixWithTheDiagonalApart) {
  namespace gs = korvan::lanczos_gs;
  const unsigned L = 11;
  Op H(2 * L);
  GsHubbard(H, L, true, 4.0, 1.0);
  for (unsigned m = 0; m < 2 * L; ++m) H.Hop(m, m, 0.1 * std::sqrt(m + 2.0));
  WaveFunctionType before = GsGrownNeel(H.O, L, 8);
  WaveFunctionType psi = GsGrownNeel(H.O, L, 9);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GT(psi.N, 65536u);
  ASSERT_GT(before.N, 65536u);
  FixedBasisOrderType order;
  ASSERT_EQ(FixedBasisSortedOrder(psi, &order), 0);
  FixedBasisMatrixType M;
  ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, psi, false, -1.0, order, &M), 0);
  // The unpacked matrix's diagonal: every row has one.
  size_t diagonal = 0;
  for (const FixedBasisMatrixBlockType& B : M.Blocks)
    for (uint32_t r = 0; r + 1 < B.RowStart.size(); ++r)
      for (uint32_t k = B.RowStart[r]; k < B.RowStart[r + 1]; ++k) diagonal += B.Column[k] == B.First + r;
  ASSERT_EQ(diagonal, size_t(psi.N));
  FixedBasisMatrixType P = M;
  ASSERT_EQ(PackFixedBasisMatrixValues(&P, FixedBasisPackOrder::DiagonalFirst), 0);
  EXPECT_EQ(FixedBasisFormOf(P), FixedBasisForm::NarrowFirst);
  EXPECT_EQ(P.NNonZero, M.NNonZero);
  EXPECT_EQ(P.Table, (std::vector<double>{1.0, -1.0}));
  size_t rows = 0;
  for (const FixedBasisMatrixBlockType& B : P.Blocks) rows += B.RowStart.size();
  EXPECT_EQ(FixedBasisMatrixBytes(P),
            2 * sizeof(double) + rows * sizeof(uint32_t) + (M.NNonZero - diagonal) * sizeof(uint32_t) +
                size_t(psi.N) * sizeof(double));
  // The forced wide form cannot number the diagonal's values either: it keeps them apart too.
  FixedBasisMatrixType W = M;
  ASSERT_EQ(PackFixedBasisMatrixValues(&W, FixedBasisPackOrder::DiagonalFirst, true), 0);
  EXPECT_EQ(FixedBasisFormOf(W), FixedBasisForm::WideFirst);
  // psi in the matrix's numbering (its pages made one by one as it grew), and a copy on a basis
  // made at once (one run of pages).
  std::vector<double> scratch;
  ASSERT_EQ(FixedBasisReorder(&psi, order, true, scratch), 0);
  WaveFunctionType run, outPaged, outRun, plain;
  for (WaveFunctionType* w : {&run, &outPaged, &outRun, &plain}) ASSERT_EQ(WaveFunctionInitCopyBasis(w, psi), 0);
  for (uint32_t e = 1; e <= psi.N; ++e) WaveFunctionRe(run, e) = WaveFunctionRe(psi, e);
  ASSERT_EQ(FixedBasisMatrixApply(M, H.O, psi, &plain), 0);
  std::vector<double> first;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    FewThreads team(threads);
    double dot = 0.0;
    ASSERT_EQ(FixedBasisMatrixApply(P, H.O, psi, &outPaged, &dot), 0);
    ASSERT_EQ(FixedBasisMatrixApply(P, H.O, run, &outRun), 0);
    double largest = 0.0, expectedDot = 0.0;
    unsigned differ = 0;
    for (uint32_t e = 1; e <= psi.N; ++e) {
      largest = std::max(largest, std::fabs(WaveFunctionRe(outPaged, e) - WaveFunctionRe(plain, e)));
      differ += WaveFunctionRe(outPaged, e) != WaveFunctionRe(outRun, e);
      expectedDot += WaveFunctionRe(psi, e) * WaveFunctionRe(plain, e);
      if (threads == 1) first.push_back(WaveFunctionRe(outRun, e));
      else differ += WaveFunctionRe(outRun, e) != first[e - 1];
    }
    EXPECT_LT(largest, 1e-15);
    EXPECT_EQ(differ, 0u);
    EXPECT_NEAR(dot, expectedDot, 1e-13 * (1.0 + std::fabs(expectedDot)));
    const double e1 = gs::RealEnergyOnMatrix(M, H.O, psi);
    EXPECT_NEAR(gs::RealEnergyOnMatrix(P, H.O, psi), e1, 1e-14 * std::fabs(e1));
    const unsigned n = 10;
    WaveFunctionType q[3];
    for (WaveFunctionType& x : q) ASSERT_EQ(WaveFunctionInitCopyBasis(&x, psi), 0);
    WaveFunctionType* Q[3] = {&q[0], &q[1], &q[2]};
    std::vector<double> a[2], b[2];
    for (int form = 0; form < 2; ++form) {
      a[form].assign(n + 1, 0.0);
      b[form].assign(n + 1, 0.0);
      if (form == 0) gs::RealLanczosChainOnMatrix(M, H.O, -1.0, 1e-300, psi, Q, n, a[form].data(), b[form].data());
      else gs::RealLanczosChainOnMatrix(P, H.O, -1.0, 1e-300, psi, Q, n, a[form].data(), b[form].data());
    }
    for (unsigned k = 0; k <= n; ++k) {
      EXPECT_NEAR(a[1][k], a[0][k], 1e-11 * (1.0 + std::fabs(a[0][k]))) << k;
      EXPECT_NEAR(b[1][k], b[0][k], 1e-11 * (1.0 + std::fabs(b[0][k]))) << k;
    }
    for (WaveFunctionType& x : q) WaveFunctionFree(&x);
  }
  // Made over from the matrix of the smaller basis: entry for entry the fresh one.
  {
    FixedBasisOrderType oldOrder;
    std::vector<uint64_t> oldKeys, keys;
    ASSERT_EQ(FixedBasisSortedOrder(before, &oldOrder), 0);
    ASSERT_EQ(FixedBasisSortKeys(before, oldOrder, &oldKeys), 0);
    ASSERT_EQ(FixedBasisSortKeys(psi, order, &keys), 0);
    FixedBasisMatrixType O;
    ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, before, false, -1.0, oldOrder, &O), 0);
    FixedBasisMatrixType X;
    ASSERT_EQ(PackFixedBasisMatrixValues(&O, FixedBasisPackOrder::DiagonalFirst), 0);
    ASSERT_EQ(FixedBasisFormOf(O), FixedBasisForm::NarrowFirst);
    ASSERT_EQ(ExtendPackedFixedBasisMatrix(O, oldKeys, H.O, psi, order, keys, 1.0, &X), 0);
    EXPECT_EQ(FixedBasisFormOf(X), FixedBasisFormOf(P));
    EXPECT_EQ(X.NNonZero, P.NNonZero);
    EXPECT_EQ(X.Table, P.Table);
    ASSERT_EQ(X.Blocks.size(), P.Blocks.size());
    for (size_t k = 0; k < X.Blocks.size(); ++k) {
      ASSERT_EQ(X.Blocks[k].RowStart, P.Blocks[k].RowStart) << k;
      ASSERT_EQ(X.Blocks[k].Column, P.Blocks[k].Column) << k;
      ASSERT_EQ(X.Blocks[k].Diagonal, P.Blocks[k].Diagonal) << k;
    }
  }
  for (WaveFunctionType* w : {&before, &psi, &run, &outPaged, &outRun, &plain}) WaveFunctionFree(w);
}

// The packed matrix made over from the one of an earlier basis (the search's next solve) is the
// matrix a fresh build and packing give on the new basis, entry for entry: the new basis is the
// earlier one grown by H once more, less some of its determinants, so that it both gains and
// loses determinants; in either order of the modes. A basis with too many new determinants, or a
// complex H, is refused.
TEST(LanczosGroundState, PackedMatrixCarriedToAChangedBasis) {
  namespace gs = korvan::lanczos_gs;
  Op H(20);
  GsHubbard(H, 10, true, 4.0, 1.0);
  WaveFunctionType before = GsGrownNeel(H.O, 10, 5);
  WaveFunctionType grown = GsGrownNeel(H.O, 10, 6);
  ASSERT_FALSE(::testing::Test::HasFailure());
  // One more product reaches new determinants; every seventh one of the earlier basis is left out.
  WaveFunctionType after;
  after.NFermion = grown.NFermion;
  after.NBitsKey = grown.NBitsKey;
  ASSERT_EQ(WaveFunctionInit(&after), 0);
  for (uint32_t e = 1; e <= grown.N; ++e) {
    const uint8_t* det = WaveFunctionDet(grown, e);
    if (e % 7 == 0 && WaveFunctionIndexDet(&before, det) != 0) continue;
    ASSERT_EQ(RealWaveFunctionAddElement(&after, det, WaveFunctionRe(grown, e)), 0);
  }
  WaveFunctionFree(&grown);
  struct Made {
    FixedBasisOrderType order;
    std::vector<uint64_t> keys;
    FixedBasisMatrixType packed;
  };
  auto make = [&](const WaveFunctionType& basis, Made* m, bool wide, bool lastModesFirst) {
    ASSERT_EQ(FixedBasisSortedOrder(basis, &m->order, lastModesFirst), 0);
    ASSERT_EQ(FixedBasisSortKeys(basis, m->order, &m->keys), 0);
    FixedBasisMatrixType M;
    ASSERT_EQ(BuildFixedBasisMatrixInOrder(H.O, basis, false, -1.0, m->order, &M), 0);
    ASSERT_EQ(PackFixedBasisMatrixValues(&M, FixedBasisPackOrder::DiagonalFirst, wide), 0);
    m->packed = std::move(M);
  };
  // In either order of the modes (the sort keys of the last modes most significant then).
  for (const bool lastModesFirst : {false, true}) {
    SCOPED_TRACE(lastModesFirst ? "last modes first" : "first modes first");
    // aw: the earlier matrix in the wide form, made over into the same narrow one.
    Made a, aw, b;
    make(before, &a, false, lastModesFirst);
    make(before, &aw, true, lastModesFirst);
    make(after, &b, false, lastModesFirst);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (uint32_t s = 2; s <= after.N; ++s) ASSERT_LT(b.keys[s - 1], b.keys[s]);
    // Both gained and lost determinants.
    unsigned gained = 0, lost = 0;
    for (uint32_t s = 1; s <= after.N; ++s) gained += !std::binary_search(a.keys.begin() + 1, a.keys.end(), b.keys[s]);
    for (uint32_t s = 1; s <= before.N; ++s) lost += !std::binary_search(b.keys.begin() + 1, b.keys.end(), a.keys[s]);
    ASSERT_GT(gained, 0u);
    ASSERT_GT(lost, 0u);
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      FewThreads team(threads);
      FixedBasisMatrixType X;
      for (const Made* old : {&a, &aw}) {
        ASSERT_EQ(ExtendPackedFixedBasisMatrix(old->packed, old->keys, H.O, after, b.order, b.keys, 1.0, &X), 0);
        EXPECT_EQ(X.N, b.packed.N);
        EXPECT_EQ(X.NNonZero, b.packed.NNonZero);
        EXPECT_EQ(X.ColumnBits, b.packed.ColumnBits);
        EXPECT_EQ(FixedBasisFormOf(X), FixedBasisForm::Narrow);
        EXPECT_EQ(X.Table, b.packed.Table);
        ASSERT_EQ(X.Blocks.size(), b.packed.Blocks.size());
        for (size_t k = 0; k < X.Blocks.size(); ++k) {
          ASSERT_EQ(X.Blocks[k].First, b.packed.Blocks[k].First);
          ASSERT_EQ(X.Blocks[k].RowStart, b.packed.Blocks[k].RowStart) << k;
          ASSERT_EQ(X.Blocks[k].Column, b.packed.Blocks[k].Column) << k;
        }
      }
      // Too many new determinants for the limit.
      EXPECT_EQ(ExtendPackedFixedBasisMatrix(a.packed, a.keys, H.O, after, b.order, b.keys,
                                             0.5 * double(gained) / after.N, &X), 1);
      EXPECT_EQ(X.N, 0u);
    }
    Op Hc(20);
    GsHubbard(Hc, 10, true, 4.0, std::polar(1.0, 0.3));
    FixedBasisMatrixType X;
    EXPECT_EQ(ExtendPackedFixedBasisMatrix(a.packed, a.keys, Hc.O, after, b.order, b.keys, 1.0, &X), 1);
  }
  WaveFunctionFree(&before);
  WaveFunctionFree(&after);
}

TEST(LanczosGroundState, ParallelTruncationEqualsLibrary) {
  for (const bool complex : {false, true}) {
    auto build = [&] {
      WaveFunctionType psi;
      psi.NFermion = 20;
      psi.NBitsKey = 12;  // chains of about twenty
      psi.QComplex = complex ? 1 : 0;
      WaveFunctionInit(&psi);
      for (unsigned mask = 0; mask < (1u << 20); ++mask) {
        if (__builtin_popcount(mask) != 7) continue;
        std::string bits(20, '0');
        for (unsigned k = 0; k < 20; ++k)
          if (mask & (1u << k)) bits[k] = '1';
        // Every third determinant below the threshold, some just above it.
        const double re = mask % 3 == 0 ? 1e-15 : (mask % 11 == 0 ? 2e-14 : 1.0 + 1e-3 * (mask % 7));
        const double im = complex ? (mask % 5 == 0 ? 0.0 : 0.5e-15) : 0.0;
        if (complex) ComplexWaveFunctionAddElement(&psi, Det(bits).data(), re, im);
        else RealWaveFunctionAddElement(&psi, Det(bits).data(), re);
      }
      return psi;
    };
    WaveFunctionType serial = build(), parallel = build();
    ASSERT_EQ(serial.N, 77520u);
    const double t = 1e-14;
    if (complex) ComplexWaveFunctionTruncateBasis(&serial, t);
    else RealWaveFunctionTruncateBasis(&serial, t);
    {
      FewThreads team(8);
      ASSERT_EQ(complex ? korvan::lanczos_gs::ComplexTruncateInParallel(&parallel, t)
                        : korvan::lanczos_gs::RealTruncateInParallel(&parallel, t),
                0);
    }
    ASSERT_EQ(parallel.N, serial.N);
    ASSERT_LT(serial.N, 77520u);
    ASSERT_EQ(parallel.NBlok, serial.NBlok);
    unsigned differences = 0;
    for (uint32_t e = 0; e <= serial.N; ++e) {
      // (element 0 is the zero sentinel, its determinant bytes never set)
      if (e > 0) differences += std::memcmp(WaveFunctionDet(parallel, e), WaveFunctionDet(serial, e), serial.NWord) != 0;
      differences += WaveFunctionRe(parallel, e) != WaveFunctionRe(serial, e);
      if (complex) differences += WaveFunctionIm(parallel, e) != WaveFunctionIm(serial, e);
      differences += WaveFunctionLink(parallel, e) != WaveFunctionLink(serial, e);
    }
    EXPECT_EQ(differences, 0u) << complex;
    EXPECT_TRUE(*parallel.KeyList.get() == *serial.KeyList.get()) << complex;
    WaveFunctionFree(&serial);
    WaveFunctionFree(&parallel);
  }
}

// LanczosEigenSystem: one spinless electron on an open chain of six sites gives -2 cos(pi m / 7),
// m = 1, 2, 3, with orthonormal states; the restricted form without groups agrees; no states
// touches nothing. (A single start reaches one direction of a degenerate level only, so the
// ring's second state at -1 is out of reach.)
TEST(LanczosGroundState, EigenSystemOfOpenChain) {
  FewThreads few(1);
  Op H(6);
  OpenChain(H, 6, -1.0);
  WaveFunctionType start = Wave(6, {{"100000", 1.0}, {"010000", 0.4}, {"001000", -0.3}, {"000100", 0.2}});
  const double expected[3] = {-2.0 * std::cos(M_PI / 7), -2.0 * std::cos(2 * M_PI / 7), -2.0 * std::cos(3 * M_PI / 7)};
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "plain");
    WaveFunctionType states[3];
    double eps = 1e-14;
    const GsOutput out = GsRun([&] {
      return restricted ? LanczosEigenSystemRestricted(H.O, start, states, GsNoGroups(6), &eps, 1e-12, 3)
                        : LanczosEigenSystem(H.O, start, states, &eps, 1e-12, 3);
    });
    ASSERT_EQ(out.status, 0) << out.text;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(GsEnergy(H.O, states[i]), expected[i], 1e-9) << out.text;
      for (int j = 0; j < 3; ++j) {
        double re = 0.0, im = 0.0;
        WaveFunctionDotProduct(states[i], states[j], &re, &im);
        EXPECT_NEAR(std::hypot(re, im), i == j ? 1.0 : 0.0, 1e-10) << i << " " << j;
      }
    }
    for (auto& s : states) WaveFunctionFree(&s);
  }
  WaveFunctionType untouched[1];
  double eps = 0.125;
  EXPECT_EQ(LanczosEigenSystem(H.O, start, untouched, &eps, 1e-12, 0), 0);
  EXPECT_EQ(untouched[0].N, 0u);
  EXPECT_EQ(eps, 0.125);
  WaveFunctionFree(&start);
}

// A tolerance outside (0, 1/2) is refused before psi is touched.
TEST(LanczosGroundState, ToleranceOutsideRangeRefused) {
  Op H(4);
  GsHubbard(H, 2, false, 4.0, 1.0);
  for (double tol : {0.0, -1e-3, 0.5, 2.0, std::nan("")}) {
    for (GsMember m : {GsMember::RR, GsMember::Dispatch, GsMember::CR, GsMember::Conserve, GsMember::RestrictedDispatch}) {
      WaveFunctionType psi = Wave(4, {{"1001", 2.0}});
      double eps = 1e-10;
      const GsOutput out = GsRun([&] { return GsCall(m, H.O, &psi, GsNoGroups(4), &eps, tol); });
      EXPECT_EQ(out.status, 1);
      EXPECT_NE(out.text.find("must lie strictly between 0 and 1/2"), std::string::npos) << out.text;
      EXPECT_EQ(psi.QComplex, 0u);
      EXPECT_EQ(WaveFunctionRe(psi, 1), 2.0);
      WaveFunctionFree(&psi);
    }
  }
}

// Exhaustion of the growing application, through the test hook: every exhaustion prints one
// line and doubles the threshold once; psi (two pages) is truncated and the search goes on to the
// exact energy of free fermions on an open chain of 18 sites with 6 particles.
TEST(LanczosGroundState, ExhaustionDoublesThresholdOnce) {
  FewThreads few(1);
  Op H(18);
  OpenChain(H, 18, -1.0);
  // the uniform state on all C(18, 6) = 18564 determinants: two pages
  WaveFunctionType psi = GsSixOfEighteen(true);
  ASSERT_GE(psi.NBlok, 2u);
  double eps = 1e-14;
  LanczosGroundStateFailGrowthOnCalls({1, 2});
  const GsOutput out = GsRun([&] { return LanczosGroundStateRR(H.O, &psi, &eps, 1e-10, 0.0, nullptr, 0); });
  LanczosGroundStateFailGrowthOnCalls({});
  ASSERT_EQ(out.status, 0) << out.text.substr(0, 2000);
  EXPECT_EQ(GsCount(out.text, "Out off memory increase epsilon from"), 2u);
  EXPECT_NE(out.text.find("Out off memory increase epsilon from  1.000000000000000E-14 to  2.000000000000000E-14\n"
                          "BasisSetSize Before Truncation:        18564 After Truncation:        18564\n"),
            std::string::npos);
  EXPECT_EQ(eps, 4e-14);
  double exact = 0.0;
  for (int m = 1; m <= 6; ++m) exact += -2.0 * std::cos(M_PI * m / 19.0);
  EXPECT_NEAR(GsEnergy(H.O, psi), exact, 1e-9 * std::fabs(exact));
  WaveFunctionFree(&psi);
}

// A threshold that a truncation would leave no determinant of is refused, not an empty state.
TEST(LanczosGroundState, TruncationThatEmptiesIsRefused) {
  FewThreads few(1);
  Op H(4);
  GsHubbard(H, 2, false, 4.0, 1.0);
  WaveFunctionType psi = Wave(4, {{"1001", 1.0}});
  double eps = 2.0;
  const GsOutput out = GsRun([&] { return LanczosGroundStateRR(H.O, &psi, &eps, 1e-12, 0.0, nullptr, 0); });
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.text.find("removes every determinant"), std::string::npos);
  EXPECT_EQ(psi.N, 1u);
  WaveFunctionFree(&psi);
}

// A single-page psi has no way to recover when memory runs out.
TEST(LanczosGroundStateDeathTest, SinglePageExhaustionEndsProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Op H(4);
        GsHubbard(H, 2, false, 4.0, 1.0);
        WaveFunctionType psi = Wave(4, {{"1001", 1.0}});
        double eps = 1e-10;
        LanczosGroundStateFailGrowthOnCalls({1});
        LanczosGroundStateRR(H.O, &psi, &eps, 1e-12, 0.0, nullptr, 0);
      },
      testing::ExitedWithCode(1), "");
}

// The fixed-basis member does not loop when memory stays short on an unchanged basis.
TEST(LanczosGroundState, ConserveBasisRepeatedExhaustionStops) {
  FewThreads few(1);
  Op H(18);
  OpenChain(H, 18, -1.0);
  WaveFunctionType psi = GsSixOfEighteen(false);
  double eps = 1e-14;
  // the fixed-basis member has no growing application; exhaust its orthogonalisation instead by
  // a partner whose determinants cannot be added: none exists, so exhaust through the page hook.
  WaveFunctionFailPageAllocationsAfter(0);
  const GsOutput out = GsRun([&] { return LanczosGroundStateConserveBasisRR(H.O, &psi, &eps, 1e-10, 0.0, nullptr, 0); });
  WaveFunctionFailPageAllocationsAfter(-1);
  EXPECT_EQ(out.status, 1) << out.text.substr(0, 2000);
  EXPECT_EQ(GsCount(out.text, "Out off memory increase epsilon from"), 2u);
  EXPECT_NE(out.text.find("memory ran out twice on an unchanged basis"), std::string::npos);
  WaveFunctionFree(&psi);
}
