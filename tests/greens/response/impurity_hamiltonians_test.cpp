// Impurity Hamiltonians of bath representations: the one-particle matrix of every builder against
// the dense form of the same function (spin and mode shift included), term counts, requested mode
// counts, the two-spin Anderson operators, the star split and product, and the perturbative split.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../host/script_fixture.h"
#include "greens/block/block_chains.h"
#include "greens/response/impurity_hamiltonians.h"
#include "greens/response/response_function_library.h"
#include "greens/response/response_tables.h"
#include "script/values/script_values.h"

namespace {

// Turns bath representations into second-quantised operators and checks them entry by entry, by
// mode count or by ground-state energy. Script tables become response handles through Read,
// ImhtBuild picks the builder for the record held, and the operator is read back as a matrix or by
// single ladder products. Small two-spin models are also diagonalised through the Lua state of the
// fixture and compared with closed formulas. An operator variable is mostly reused within a test,
// so FreeOperator comes before the next build into it.
Complex16 ImhtElement(const CompactMatrixType& M, size_t i, size_t j) {
  return M.QComplex ? M.C(i, j) : Complex16{M.data[i * M.Nj + j], 0.0};
}

// The builder of the handle's form.
int ImhtBuild(const ResponsefunctionType* G, OperatorType* O, bool spin, uint32_t shift, uint32_t request = 0) {
  // Asks for each record type in turn; the first one the handle holds decides the builder. A
  // handle with none of them gives -1, which the callers' checks against 0 report as a failure.
  if (auto* c = G->Record<TriDiagonalMatrixType>()) return TriDiagonalMatrixToImpurityHamiltonian(O, c, spin, shift, request);
  if (auto* s = G->Record<AndersonMatrixType>()) return AndersonMatrixToImpurityHamiltonian(O, s, spin, shift, request);
  if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>())
    return BADoubleTriDiagonalMatrixToImpurityHamiltonian(O, n, spin, shift, request);
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>())
    return BlockTridiagonalMatrixToImpurityHamiltonian(O, c, spin, shift, request);
  if (auto* s = G->Record<BlockAndersonMatrixType>())
    return BlockAndersonMatrixToImpurityHamiltonian(O, s, spin, shift, request);
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>())
    return BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonian(O, n, spin, shift, request);
  return -1;
}

// Block fixtures whose coupling blocks are not Hermitian, so that an inserted transpose shows.
const char* kBlockChain =
    "{{{{0,0},{0,0}}, {{1, Complex.New(0.2, 0.1)}, {Complex.New(0.2, -0.1), -0.5}}, {{0.3, 0.1}, {0.1, 0.7}},"
    " {{-1, 0}, {0, 2}}}, {{{1,0},{0,1}}, {{0.4, Complex.New(0, 0.3)}, {0.1, 0.6}}, {{0.5, 0.2}, {-0.1, 0.3}}},"
    " type = 'Tri', mu = 0}";
// One complex entry in the last coupling block is enough to make the whole operator complex, which
// TermsNamesAndLayout relies on.
const char* kBlockStar =
    "{{{{0,0},{0,0}}, {{0.5, 0.1}, {0.1, -0.2}}, {{-1, 0}, {0, 1.5}}, {{0.25, 0}, {0, -0.75}}},"
    " {{{1,0},{0,1}}, {{0.4, 0.2}, {-0.1, 0.6}}, {{0.3, Complex.New(0.1, 0.2)}, {0.05, 0.5}}},"
    " type = 'And', mu = 0}";
std::string ImhtNatural(const std::string& val, const std::string& con) {
  // Both chains share the two leading blocks given here, so the cases differ only in the chains
  // passed in.
  return "{{{{0.1, 0.2}, {0.2, -0.3}}, {{1,0},{0,1}}}, val = " + val + ", con = " + con + ", type = 'Nat', mu = 0}";
}
// Three bath blocks here against two in kConChain: with unequal lengths, exchanged chains or a
// wrong offset between them change the matrix.
const char* kValChain =
    "{{{{0,0},{0,0}}, {{-1, 0.1}, {0.1, -2}}, {{-0.5, 0}, {0, -1.5}}, {{-3, 0.2}, {0.2, -2.5}}},"
    " {{{0.6, 0.1},{0, 0.5}}, {{0.3, 0.2}, {-0.1, 0.4}}, {{0.2, 0.1}, {0, 0.3}}}, type = 'Tri', mu = 0}";
const char* kConChain =
    "{{{{0,0},{0,0}}, {{1, 0.1}, {0.1, 2}}, {{0.5, 0}, {0, 1.5}}},"
    " {{{0.5, 0},{0.2, 0.6}}, {{0.35, -0.2}, {0.15, 0.25}}}, type = 'Tri', mu = 0}";

// Uses the Lua state of ScriptTest in both directions: tables in script syntax become handles, and
// operators go back to the script to be diagonalised.
class ImpurityHamiltonianTest : public ScriptTest {
 public:
  korvan::ResponseArgument Read(const std::string& table) {
    Push(table);
    korvan::ResponseArgument G = korvan::CheckResponseArgument(L, lua_gettop(L));
    // Pops the table so that repeated reads leave the stack level; callers go on using G after
    // this.
    lua_pop(L, 1);
    return G;
  }
  // Ground-state energy of O with the restriction (script form) through Eigensystem.
  double Lowest(const OperatorType& O, const std::string& restriction) {
    // The script receives a copy; O stays with the caller, who still frees it afterwards.
    OperatorType copy;
    EXPECT_EQ(OperatorCopy(&copy, O), 0);
    lua_push(L, copy);
    lua_setglobal(L, "H");
    // The energy is the expectation value of H in the single state asked for. H and E0 are
    // globals, overwritten by each call.
    EXPECT_EQ(Run("local g = Eigensystem(H, " + restriction + ", 1) E0 = g * (H * g)"), "");
    lua_getglobal(L, "E0");
    const double e = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return e;
  }
};

// The one-particle matrix of the operator is the dense form of the function: on the modes of
// each spin, nothing between the spins, nothing on the leading modes.
TEST_F(ImpurityHamiltonianTest, OneParticleMatrixIsTheDenseForm) {
  // Covers all six record types that ImhtBuild knows. The natural forms appear with chains of
  // unequal length, with one-site chains and, in the scalar case, with an empty chain, because the
  // second chain's position depends on the length of the first.
  const std::string cases[] = {
      "{{0.1, 1.0, -0.5, 0.3}, {1, 0.4, 0.7}, type = 'Tri', mu = 0}",
      "{{0, 0.2, -1, 0.5}, {1, 0.3, 0.6}, type = 'And', mu = 0}",
      "{{0.1, 0.9}, val = {{0, -1, -2}, {0.6, 0.3}, type = 'Tri', mu = 0},"
      " con = {{0, 1, 2, 3}, {0.8, 0.4, 0.2}, type = 'Tri', mu = 0}, type = 'Nat', mu = 0}",
      // one chain empty: the other chain alone
      "{{0.1, 0.9}, val = {{0}, {}, type = 'Tri', mu = 0},"
      " con = {{0, 1, 2, 3}, {0.8, 0.4, 0.2}, type = 'Tri', mu = 0}, type = 'Nat', mu = 0}",
      "{{0.1, 0.9}, val = {{0, -1}, {0.6}, type = 'Tri', mu = 0}, con = {{0, 1}, {0.8}, type = 'Tri', mu = 0},"
      " type = 'Nat', mu = 0}",
      kBlockChain,
      kBlockStar,
      ImhtNatural(kValChain, kConChain),
      ImhtNatural(kValChain, "{{{{0,0},{0,0}}, {{1, 0.1}, {0.1, 2}}}, {{{0.5, 0},{0.2, 0.6}}}, type = 'Tri', mu = 0}"),
      ImhtNatural("{{{{0,0},{0,0}}, {{-1, 0.1}, {0.1, -2}}}, {{{0.6, 0.1},{0, 0.5}}}, type = 'Tri', mu = 0}",
                  "{{{{0,0},{0,0}}, {{1, 0.1}, {0.1, 2}}}, {{{0.5, 0},{0.2, 0.6}}}, type = 'Tri', mu = 0}"),
  };
  for (const std::string& table : cases) {
    korvan::ResponseArgument G = Read(table);
    CompactMatrixType D;
    ASSERT_EQ(ResponseFunctionToCompactMatrix(G.get(), &D, false, 0.0), 0) << table;
    for (const bool spin : {false, true})
      for (const uint32_t shift : {0u, 3u}) {
        OperatorType O;
        ASSERT_EQ(ImhtBuild(G.get(), &O, spin, shift), 0) << table;
        // w is the number of modes per orbital: orbital i with spin s sits on mode shift + w i +
        // s. With shift 3 and spin, orbital 1 takes modes 5 and 6.
        const uint32_t w = spin ? 2 : 1;
        ASSERT_EQ(O.NFermion, shift + w * D.Ni) << table;
        // Eight modes to a word, rounded up: 7 modes need one word and 9 need two.
        EXPECT_EQ(O.NWord, (O.NFermion + 7) / 8);
        EXPECT_EQ(O.MaxLength, 2u);
        CompactMatrixType M;
        ASSERT_EQ(OperatorCrAnLength2ToOneElectronCompactMatrix(&O, &M), 0);
        const double scale = 1e-14;
        for (uint32_t p = 0; p < O.NFermion; ++p)
          for (uint32_t q = 0; q < O.NFermion; ++q) {
            // Stays zero on the leading modes and between the spins. Both bounds are tested before
            // the subtraction, which is unsigned and would wrap below shift. With shift 3 and
            // spin, (5, 3) maps to element (1, 0), while (6, 3) joins different spins and must
            // vanish.
            Complex16 want{0.0, 0.0};
            if (p >= shift && q >= shift && (p - shift) % w == (q - shift) % w)
              want = ImhtElement(D, (p - shift) / w, (q - shift) / w);
            const Complex16 got = ImhtElement(M, p, q);
            EXPECT_NEAR(got.re, want.re, scale) << table << " spin " << spin << " element " << p << " " << q;
            EXPECT_NEAR(got.im, want.im, scale) << table << " spin " << spin << " element " << p << " " << q;
          }
        FreeOperator(&O);
      }
  }
}

TEST_F(ImpurityHamiltonianTest, TermsNamesAndLayout) {
  // Zero couplings still give terms: N B^2 + 2 (N - 1) B^2 for a block chain, twice with spin.
  korvan::ResponseArgument zero =
      Read("{{{{0,0},{0,0}}, {{0,0},{0,0}}, {{0,0},{0,0}}, {{0,0},{0,0}}}, {{{1,0},{0,1}}, {{0,0},{0,0}}, {{0,0},{0,0}}},"
           " type = 'Tri', mu = 0}");
  for (const bool spin : {false, true}) {
    OperatorType O;
    ASSERT_EQ(ImhtBuild(zero.get(), &O, spin, 1), 0);
    // For three sites and B = 2 this is 12 + 16 = 28 terms, or 56 with spin. The layout thus
    // follows from the sizes alone, whatever the values.
    EXPECT_EQ(O.l[2].N, (3u * 4 + 2u * 2 * 4) * (spin ? 2 : 1));
    EXPECT_STREQ(O.name, "Impurity Hamiltonian");
    EXPECT_EQ(O.QComplex, 0u);
    FreeOperator(&O);
  }
  // A chain of two sites with spin from mode 3: impurity on 3 (down) and 4 (up), bath on 5 and 6.
  korvan::ResponseArgument chain = Read("{{0, 0.5, -0.25}, {1, 0.75}, type = 'Tri', mu = 0}");
  OperatorType O;
  ASSERT_EQ(ImhtBuild(chain.get(), &O, true, 3), 0);
  EXPECT_STREQ(O.name, "Single Site Tridiagonal Impurity Hamiltonian");
  EXPECT_EQ(O.NFermion, 7u);
  EXPECT_EQ(O.NWord, 1u);
  // Two levels and two coupling directions, for each of two spins.
  ASSERT_EQ(O.l[2].N, 8u);
  auto value = [&](uint16_t p, uint16_t q) {
    // Key of the product c+_p c_q: the annihilator comes first, and the creator carries the
    // creation bit. The cast is needed because the bitwise or promotes to int.
    const uint16_t s[2] = {q, uint16_t(p | kCreationBit)};
    return RealOperatorPrefactorLader(&O, s, 2);
  };
  EXPECT_EQ(value(3, 3), 0.5);
  EXPECT_EQ(value(4, 4), 0.5);
  EXPECT_EQ(value(5, 5), -0.25);
  EXPECT_EQ(value(6, 6), -0.25);
  EXPECT_EQ(value(5, 3), 0.75);
  EXPECT_EQ(value(3, 5), 0.75);
  EXPECT_EQ(value(6, 4), 0.75);
  EXPECT_EQ(value(4, 6), 0.75);
  FreeOperator(&O);
  // A complex block form gives a complex operator; names of the scalar builders.
  korvan::ResponseArgument star = Read(kBlockStar);
  ASSERT_EQ(ImhtBuild(star.get(), &O, false, 0), 0);
  EXPECT_EQ(O.QComplex, 1u);
  FreeOperator(&O);
  korvan::ResponseArgument sstar = Read("{{0, 0.2, -1}, {1, 0.3}, type = 'And', mu = 0}");
  ASSERT_EQ(ImhtBuild(sstar.get(), &O, false, 0), 0);
  EXPECT_STREQ(O.name, "Single Site Anderson Impurity Hamiltonian");
  FreeOperator(&O);
  // Natural form with val.N = 0: exactly the block chain builder on the conduction chain.
  korvan::ResponseArgument nat = Read(ImhtNatural("{{{{0,0},{0,0}}}, {}, type = 'Tri', mu = 0}", kConChain));
  auto* form = nat->Record<BlockNaturalImpurityOrbitalMatrixType>();
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->val.N, 0u);
  OperatorType A, B;
  ASSERT_EQ(BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonian(&A, form, true, 2, 0), 0);
  ASSERT_EQ(BlockTridiagonalMatrixToImpurityHamiltonian(&B, &form->con, true, 2, 0), 0);
  EXPECT_EQ(A.NFermion, B.NFermion);
  // Tolerance 0: both builders must give identical terms, with the same spin and shift handling.
  EXPECT_EQ(QOperatorEqual(&A, &B, 0.0), 1);
  FreeOperator(&A);
  FreeOperator(&B);
}

TEST_F(ImpurityHamiltonianTest, RequestedModeCounts) {
  korvan::ResponseArgument chain = Read("{{0, 0.5, -0.25}, {1, 0.75}, type = 'Tri', mu = 0}");
  korvan::ResponseArgument block = Read(kBlockChain);
  korvan::ResponseArgument star = Read(kBlockStar);
  OperatorType O;
  // Each capture is closed by GetCapturedStdout before the next one starts, as GoogleTest allows
  // only one at a time.
  testing::internal::CaptureStdout();
  // Two leading modes plus two sites need 4 modes, so a request for 3 is refused and O is left
  // without terms.
  EXPECT_EQ(TriDiagonalMatrixToImpurityHamiltonian(&O, chain->Record<TriDiagonalMatrixType>(), false, 2, 3), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in TriDiagonalMatrixToImpurityHamiltonian. NF (3) < NFermion (4)\n");
  EXPECT_EQ(O.MaxLength, 0u);
  FreeOperator(&O);
  ASSERT_EQ(TriDiagonalMatrixToImpurityHamiltonian(&O, chain->Record<TriDiagonalMatrixType>(), false, 2, 9), 0);
  // A larger request is taken as it is; the modes beyond the fourth carry no terms.
  EXPECT_EQ(O.NFermion, 9u);
  FreeOperator(&O);
  // Block chain: a request equal to the need is enlarged with warnings; block star: taken silently.
  testing::internal::CaptureStdout();
  ASSERT_EQ(BlockTridiagonalMatrixToImpurityHamiltonian(&O, block->Record<BlockTriDiagonalMatrixType>(), false, 0, 6), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning in BlockTridiagonalMatrixToImpurityHamiltonian\nFunction called with NFermion=6, but total number "
            "of Fermions must be larger than 6\nNumber of Fermions enlarged\n");
  // Three blocks of size 2 need exactly 6 modes, so despite the warning the count stays at 6.
  EXPECT_EQ(O.NFermion, 6u);
  FreeOperator(&O);
  testing::internal::CaptureStdout();
  ASSERT_EQ(BlockAndersonMatrixToImpurityHamiltonian(&O, star->Record<BlockAndersonMatrixType>(), false, 0, 6), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(O.NFermion, 6u);
  FreeOperator(&O);
  // More modes than a ladder code can name: refused, no terms.
  testing::internal::CaptureStdout();
  // 32760 leading modes plus 2 * 6 make 32772. A ladder code is a uint16_t with one bit taken by
  // the creation flag, which leaves modes 0 to 32767.
  EXPECT_EQ(BlockAndersonMatrixToImpurityHamiltonian(&O, star->Record<BlockAndersonMatrixType>(), true, 32760, 0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("more than the 32768"), std::string::npos);
  EXPECT_EQ(O.MaxLength, 0u);
  FreeOperator(&O);
  // The largest count that fits: 32764 + 2 * 2 = 32768, with 32767 as the last mode.
  ASSERT_EQ(TriDiagonalMatrixToImpurityHamiltonian(&O, chain->Record<TriDiagonalMatrixType>(), true, 32764, 0), 0);
  EXPECT_EQ(O.NFermion, 32768u);
  FreeOperator(&O);
}

// ---- two-spin Anderson operators

AndersonMatrixType ImhtStar(std::vector<double> a, std::vector<double> b) {
  AndersonMatrixType s;
  // N follows from the levels, so a must not be empty: the unsigned subtraction would wrap. b is
  // expected to hold N couplings, b[0] being the prefactor.
  s.N = uint32_t(a.size()) - 1;
  s.a = a;
  s.b = b;
  return s;
}

TEST_F(ImpurityHamiltonianTest, TwoSpinAndersonGroundStates) {
  // Two stars: impurity level Ed = -2, bath level 0, coupling 0.5, U = 4.
  const AndersonMatrixType star = ImhtStar({0, 0, 0}, {1, 0.5});
  OperatorType H;
  // One star per spin; the last two arguments are U and Ed.
  ASSERT_EQ(AndersonMatrixToAndersonImpurityOperator(&H, star, star, 4.0, -2.0), 0);
  EXPECT_EQ(H.NFermion, 4u);
  EXPECT_STREQ(H.name, "Single Site Anderson Impurity Hamiltonian");
  // Two electrons, one per spin. The singlet with one electron on the impurity has energy -2; both
  // on the impurity, or both in the bath, give 0. It couples to the even mix of those two with 2 *
  // 0.5 = 1, so the lowest root of E(E + 2) = 1 is -1 - sqrt(2).
  EXPECT_NEAR(Lowest(H, "{4, 0, {'1111', 2, 2}}"), -1.0 - std::sqrt(2.0), 1e-10);
  FreeOperator(&H);
  // Without bath: the levels 0, Ed + a[1] and 2 (Ed + a[1]) + U.
  const AndersonMatrixType lone = ImhtStar({0, 0.5}, {1});
  ASSERT_EQ(AndersonMatrixToAndersonImpurityOperator(&H, lone, lone, 4.0, -2.0), 0);
  EXPECT_EQ(H.NFermion, 2u);
  EXPECT_NEAR(Lowest(H, "{2, 0, {'11', 1, 1}}"), -1.5, 1e-12);
  // Both spins on the impurity: 2 * (-1.5) + 4 = 1.
  EXPECT_NEAR(Lowest(H, "{2, 0, {'11', 2, 2}}"), 1.0, 1e-12);
  FreeOperator(&H);
  // Stars of three levels: baths of the first star on modes 2, 3, of the second on 4, 5.
  const AndersonMatrixType big = ImhtStar({0, 0.1, -1, 1}, {1, 0.3, 0.4});
  ASSERT_EQ(AndersonMatrixToAndersonImpurityOperator(&H, big, big, 4.0, -2.0), 0);
  EXPECT_EQ(H.NFermion, 6u);
  // Captures H by reference, so the same lambda reads each operator built into H further down.
  auto value = [&](uint16_t p, uint16_t q) {
    const uint16_t s[2] = {q, uint16_t(p | kCreationBit)};
    return RealOperatorPrefactorLader(&H, s, 2);
  };
  // Ed is added to the star's own level: -2 + 0.1 = -1.9.
  EXPECT_EQ(value(0, 0), -1.9);
  EXPECT_EQ(value(1, 1), -1.9);
  EXPECT_EQ(value(0, 3), 0.4);
  EXPECT_EQ(value(1, 4), 0.3);
  EXPECT_EQ(value(5, 5), 1.0);
  // Mode 3 belongs to the first star and mode 1 to the second spin, so nothing joins them.
  EXPECT_EQ(value(1, 3), 0.0);
  FreeOperator(&H);
  // A chain with the same levels: the bath sites couple along the chain.
  TriDiagonalMatrixType c;
  c.N = 3;
  c.a = {0, 0.1, -1, 1};
  c.b = {1, 0.3, 0.4};
  ASSERT_EQ(TriDiagonalMatrixToAndersonImpurityOperator(&H, c, c, 4.0, -2.0), 0);
  // The coupling 0.4 now joins the two bath sites 2 and 3; in the star the same number joined 0
  // and 3.
  EXPECT_EQ(value(2, 3), 0.4);
  EXPECT_EQ(value(0, 3), 0.0);
  EXPECT_EQ(value(5, 4), 0.4);
  FreeOperator(&H);
  // Two-chain records with chains of one site: mode 0 couples to 2 and 3, mode 1 to 4 and 5.
  DoubleTriDiagonalMatrixType d;
  d.val.N = d.con.N = 1;
  d.val.a = {0.2, -1};
  d.val.b = {0.6};
  d.con.a = {0.4, 1};
  d.con.b = {0.8};
  ASSERT_EQ(DoubleTriDiagonalMatrixToAndersonImpurityOperator(&H, d, d, 4.0, -2.0), 0);
  EXPECT_EQ(H.NFermion, 6u);
  // The impurity level takes the mean of the two chain constants: -2 + 0.3 = -1.7.
  EXPECT_NEAR(value(0, 0), -2.0 + 0.5 * (0.2 + 0.4), 1e-15);
  EXPECT_EQ(value(0, 2), 0.6);
  EXPECT_EQ(value(3, 0), 0.8);
  EXPECT_EQ(value(1, 4), 0.6);
  EXPECT_EQ(value(5, 1), 0.8);
  EXPECT_EQ(value(5, 5), 1.0);
  FreeOperator(&H);
  SecondDoubleTriDiagonalMatrixType s2;
  s2.Dt = d;
  s2.Dt.a0 = 0.7;
  s2.Dt.b0 = 0.9;
  ASSERT_EQ(SecondDoubleTriDiagonalMatrixToAndersonImpurityOperator(&H, s2, s2, 4.0, -2.0), 0);
  // Each spin has an extra site between impurity and chains: modes 0 and 1 are the impurity, 2 and
  // 3 the extra sites, then 4, 5 and 6, 7 the chains. That makes 2 * (2 + 2) = 8.
  EXPECT_EQ(H.NFermion, 8u);
  EXPECT_NEAR(value(0, 0), -2.0 + 0.7, 1e-15);
  EXPECT_EQ(value(2, 0), 0.9);
  EXPECT_EQ(value(3, 1), 0.9);
  EXPECT_EQ(value(2, 4), 0.6);
  EXPECT_EQ(value(3, 7), 0.8);
  // The mean of the chain constants now sits on the extra site, without Ed, while the impurity
  // takes a0.
  EXPECT_NEAR(value(2, 2), 0.3, 1e-15);
  FreeOperator(&H);
}

TEST(ImpurityStarVectors, SplitAndProduct) {
  TriDiagonalMatrixType star, below, above;
  star.N = 3;
  star.a = {0.3, -1, 0.05, 2};
  // The chain record serves as a star here: b has as many entries as a, and b[i] couples level i
  // straight to level 0. b[0] is no matrix element.
  star.b = {1, 0.2, 0.4, 0.6};
  // The level 0.05 lies between the arguments 0.0 and 0.1 and goes to both halves, last in below
  // and first in above. Each half also keeps a[0] and b[0].
  SplitAndersonImpurityHamiltonian(star, 0.0, 0.1, &below, &above);
  ASSERT_EQ(below.N, 2u);
  ASSERT_EQ(above.N, 2u);
  EXPECT_EQ(below.a[0], 0.3);
  EXPECT_EQ(above.b[0], 1.0);
  EXPECT_EQ(below.a[1], -1.0);
  EXPECT_EQ(below.b[1], 0.2);
  EXPECT_EQ(below.a[2], 0.05);
  EXPECT_EQ(above.a[1], 0.05);
  EXPECT_NEAR(below.b[2], 0.4 / std::sqrt(2.0), 1e-16);
  // Each half holds the shared level with its coupling divided by sqrt(2), so the squares add up
  // to the original 0.16.
  EXPECT_NEAR(above.b[1] * above.b[1] + below.b[2] * below.b[2], 0.16, 1e-16);
  EXPECT_EQ(above.a[2], 2.0);
  EXPECT_EQ(above.b[2], 0.6);
  // y = M x against the dense matrix of the star.
  const double x[4] = {0.5, -1, 2, 0.25};
  double y[4];
  AndersonModelOperatorPsi(star, x, y);
  for (int i = 0; i < 4; ++i) {
    double want = 0.0;
    for (int j = 0; j < 4; ++j) {
      // Only the diagonal and the first row and column are filled. Row 0, for example, gives 0.15
      // - 0.2 + 0.8 + 0.15 = 0.9.
      const double m = i == j ? star.a[i] : (i == 0 ? star.b[j] : (j == 0 ? star.b[i] : 0.0));
      want += m * x[j];
    }
    EXPECT_NEAR(y[i], want, 1e-15) << i;
  }
  TriDiagonalMatrixType lone;
  lone.N = 0;
  lone.a = {2};
  lone.b = {1};
  AndersonModelOperatorPsi(lone, x, y);
  // With N = 0 only the level acts: 2 * 0.5 = 1.
  EXPECT_EQ(y[0], 1.0);
}

TEST_F(ImpurityHamiltonianTest, PerturbationSplit) {
  // B = 1: H = A[1] n(0), V[0] = B[1] c+_0, chains[0] = (A[2], A[3]; B[2]).
  korvan::ResponseArgument G = Read("{{{{0}}, {{0.5}}, {{-1}}, {{2}}, {{3}}}, {{{1}}, {{0.25}}, {{0.75}}, {{0.1}}},"
                                    " type = 'Tri', mu = 0}");
  const auto* M = G->Record<BlockTriDiagonalMatrixType>();
  ASSERT_NE(M, nullptr);
  OperatorType H, V[2];
  TriDiagonalMatrixType chains[2];
  // One block is treated exactly out of three in all, so the scalar chain holds the remaining 3 -
  // 1 = 2 levels. V and chains have one entry per mode of the last exact block: one here, two once
  // spin doubles it.
  ASSERT_EQ(BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(&H, V, chains, M, 1, 3, 0, 0, 0), 0);
  EXPECT_EQ(H.NFermion, 1u);
  ASSERT_EQ(H.l[2].N, 1u);
  const uint16_t n0[2] = {0, kCreationBit};
  EXPECT_EQ(RealOperatorPrefactorLader(&H, n0, 2), 0.5);
  const uint16_t c0[1] = {kCreationBit};
  ASSERT_EQ(V[0].l[1].N, 1u);
  EXPECT_EQ(RealOperatorPrefactorLader(&V[0], c0, 1), 0.25);
  ASSERT_EQ(chains[0].N, 2u);
  EXPECT_EQ(chains[0].a[1], -1.0);
  EXPECT_EQ(chains[0].a[2], 2.0);
  EXPECT_EQ(chains[0].b[1], 0.75);
  FreeOperator(&H);
  FreeOperator(&V[0]);
  // Beyond the last block of M the scalar chains stay 0.
  ASSERT_EQ(BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(&H, V, chains, M, 2, 7, 1, 0, 0), 0);
  // Two exact blocks with spin give 4 modes, and each chain gets 7 - 2 = 5 levels.
  EXPECT_EQ(H.NFermion, 4u);
  ASSERT_EQ(chains[1].N, 5u);
  // The chain starts behind the exact blocks, at A[3] = 2 and A[4] = 3, joined by B[3] = 0.1.
  EXPECT_EQ(chains[1].a[1], 2.0);
  EXPECT_EQ(chains[1].a[2], 3.0);
  EXPECT_EQ(chains[1].a[3], 0.0);
  EXPECT_EQ(chains[1].b[1], 0.1);
  EXPECT_EQ(chains[1].b[2], 0.0);
  // Mode 3 is the second spin of the second exact block; the coupling leaving that block is B[2] =
  // 0.75.
  const uint16_t c3[1] = {uint16_t(3 | kCreationBit)};
  EXPECT_EQ(RealOperatorPrefactorLader(&V[1], c3, 1), 0.75);
  FreeOperator(&H);
  FreeOperator(&V[0]);
  FreeOperator(&V[1]);
  // Refused: nothing initialised.
  OperatorType untouched{};
  testing::internal::CaptureStdout();
  // Three exact blocks out of three leave no bath, and the next call asks for no exact block at
  // all; both are refused.
  EXPECT_EQ(BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(&untouched, V, chains, M, 3, 3, 0, 0, 0), 1);
  EXPECT_EQ(BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(&untouched, V, chains, M, 0, 3, 0, 0, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Not enough bath sites for perturbation method\nNot enough bath sites for perturbation method\n");
  EXPECT_EQ(untouched.l, nullptr);
  // The exact part of a complex chain with a coupling that is not Hermitian: H holds the dense form
  // of its first two levels.
  korvan::ResponseArgument C = Read(kBlockChain);
  const auto* MC = C->Record<BlockTriDiagonalMatrixType>();
  OperatorType HC, VC[2];
  TriDiagonalMatrixType chainsC[2];
  // Block size 2 without spin also needs two entries in V and chains, one for each orbital of the
  // last exact block.
  ASSERT_EQ(BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(&HC, VC, chainsC, MC, 2, 3, 0, 0, 0), 0);
  CompactMatrixType D, O;
  // Cuts levels 0 to 1 out of the dense form, a 4 by 4 matrix. The complex coupling between them
  // would expose an exchanged row and column or a missing conjugate.
  ASSERT_EQ(BlockTriDiagonalMatrixPartToCompactMatrix(MC, &D, 0, 1), 0);
  ASSERT_EQ(OperatorCrAnLength2ToOneElectronCompactMatrix(&HC, &O), 0);
  ASSERT_EQ(O.Ni, D.Ni);
  for (uint32_t p = 0; p < D.Ni; ++p)
    for (uint32_t q = 0; q < D.Ni; ++q) {
      EXPECT_NEAR(ImhtElement(O, p, q).re, ImhtElement(D, p, q).re, 1e-15) << p << q;
      EXPECT_NEAR(ImhtElement(O, p, q).im, ImhtElement(D, p, q).im, 1e-15) << p << q;
    }
  FreeOperator(&HC);
  FreeOperator(&VC[0]);
  FreeOperator(&VC[1]);
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonianPerturpation(nullptr, nullptr, nullptr, nullptr, 1,
                                                                               2, 0, 0, 0),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "To DO\n");
}

}  // namespace
