// Tight-binding clusters seen from some of their orbitals: BlockBandDiagonalize of a model, and
// the cluster models of block chains and stars (ResponseFunction.ToTightBinding).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../host/script_fixture.h"
#include "lattice/tight_binding_script.h"
#include "lattice_fixtures.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"

using namespace lattice_test;

namespace {

// Fixture for checks that drive the library through scripts: a test runs Lua code in the state L,
// which leaves its results in globals, and the helpers fetch those globals by name as C++ models,
// matrices, eigenvalues or atom names. L is the shared state, so a script must have succeeded
// before a helper reads what it assigned. The expected values come from closed forms, a recurrence
// written out in the test, or a second route through the library.
class ClusterBlockBand : public ScriptTest {
 protected:
  // Makes a model built in C++ visible to later scripts; lua_setglobal pops the pushed value, so
  // the stack stays balanced.
  void SetGlobalModel(const char* name, TightBindingDef model) {
    korvan::PushTightBindingValue(L, std::move(model));
    lua_setglobal(L, name);
  }
  // Yields null when the global is no tight-binding model. After the pop it is the global that
  // keeps the object reachable, so don't hold the pointer across a script that reassigns the name.
  const TightBindingDef* Model(const char* name) {
    lua_getglobal(L, name);
    const TightBindingDef* T = korvan::TestTightBinding(L, -1);
    lua_pop(L, 1);
    return T;
  }
  CompactMatrixType H0(const char* name) {
    const TightBindingDef* T = Model(name);
    EXPECT_NE(T, nullptr) << name;
    MatrixType H;
    const double k[3] = {0, 0, 0};
    // EXPECT_NE records a failure but doesn't stop, so this guard is what prevents a null
    // dereference; H then stays default-constructed and is still converted.
    if (T != nullptr) {
      EXPECT_EQ(CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(*T, k, &H), 0);
    }
    return ToCompact(H);
  }
  // A global matrix table as a compact matrix.
  CompactMatrixType GlobalMatrix(const char* name) {
    lua_getglobal(L, name);
    korvan::MatrixArgument M = korvan::CheckMatrixArgument(L, lua_gettop(L));
    // Copied out before the pop, so the caller's matrix doesn't depend on the Lua stack.
    CompactMatrixType out = *M.record;
    lua_pop(L, 1);
    return out;
  }
  std::vector<double> Eigenvalues(const CompactMatrixType& H) {
    // The solver writes through w.data(), so w must already hold one slot per row. Tests index the
    // result as ascending levels.
    std::vector<double> w(H.Ni);
    CompactMatrixType V;
    EXPECT_EQ(CompactMatrixEigensystem(&H, &V, w.data()), 0);
    return w;
  }
  std::vector<std::string> AtomNames(const char* name) {
    std::vector<std::string> out;
    // The model is dereferenced directly, so the name must already hold one. Names come back in
    // stored atom order, which the tests compare too.
    for (const AtomType& a : Model(name)->Crystal.Atom) out.push_back(a.Name);
    return out;
  }
};

// The first on-site block and the first hopping block precede the chain proper: five and four
// entries give four sites at energy 0 joined by three hoppings of 1. The globals RF, G and M stay
// available to later scripts.
const char* kFourSiteChain =
    "RF = ResponseFunction\n"
    "G = RF.New({{{{0}}, {{0}}, {{0}}, {{0}}, {{0}}}, {{{1}}, {{1}}, {{1}}, {{1}}}, type = 'Tri', mu = 0,"
    " name = 'four'})\n"
    "M = RF.ToTightBinding(G)\n";

// A particle-hole symmetric chain has zero diagonal blocks; none of them deflates a level.
TEST_F(ClusterBlockBand, FourSiteChainKeepsItsSites) {
  ASSERT_EQ(Run(kFourSiteChain), "");
  // Reducing R again from the same site checks that a chain already in reduced form comes back
  // unchanged.
  ASSERT_EQ(Run("R, T = BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}})\n"
                "R2, T2 = BlockBandDiagonalize(R, {{'Site_0', {0, 0, 0}}})"),
            "");
  const std::vector<std::string> names = {"Site_0", "Ligand_1", "Ligand_2", "Ligand_3"};
  // Levels of an open four-site chain with unit hopping are 2cos(k*pi/5) for k = 1 to 4, which
  // gives plus and minus 1.618 and 0.618.
  const double golden = 1.6180339887498949, inverse = 0.6180339887498949;
  const std::vector<double> expected = {-golden, -inverse, inverse, golden};
  for (const char* model : {"R", "R2"}) {
    EXPECT_EQ(AtomNames(model), names) << model;
    const std::vector<double> w = Eigenvalues(H0(model));
    ASSERT_EQ(w.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(w[i], expected[i], 1e-12) << model;
  }
  for (const char* t : {"T", "T2"}) {
    const CompactMatrixType T = GlobalMatrix(t);
    ASSERT_EQ(T.Ni, 4u);
    ASSERT_EQ(T.Nj, 4u);
    // The chain already starts at Site_0, so T may differ from the identity only by a phase per
    // orbital; hence the absolute value.
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(std::abs(At(T, i, j)), i == j ? 1.0 : 0.0, 1e-12) << t;
  }
  // select('#') counts the returned values, proving that T is left out altogether and not returned
  // as nil.
  EXPECT_EQ(Run("local R = BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}}, {{'ReturnT', false}})\n"
                "assert(select('#', BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}}, {{'ReturnT', false}})) == 1)"),
            "");
}

// A real star seen from its impurity: the Lanczos chain of the star's matrix.
TEST_F(ClusterBlockBand, StarBecomesItsLanczosChain) {
  // These numbers must match the script below, whose leading {{0}} and {{1}} have no counterpart
  // here.
  const std::vector<double> e = {0.3, -1.0, 0.7, 1.9, -0.4};  // impurity, then four bath levels
  const std::vector<double> v = {0.5, 0.8, 0.3, 0.6};
  ASSERT_EQ(Run("S = ResponseFunction.ToTightBinding(ResponseFunction.New({{{{0}}, {{0.3}}, {{-1.0}}, {{0.7}}, "
                "{{1.9}}, {{-0.4}}}, {{{1}}, {{0.5}}, {{0.8}}, {{0.3}}, {{0.6}}}, type = 'And', mu = 0}))\n"
                "R = BlockBandDiagonalize(S, {{'Site_0', {0, 0, 0}}})"),
            "");
  // Independent Lanczos on the dense star matrix from the impurity.
  const int n = 5;
  std::vector<std::vector<double>> H(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) H[i][i] = e[i];
  for (int k = 1; k < n; ++k) H[0][k] = H[k][0] = v[k - 1];
  std::vector<double> a, b, q(n, 0.0), qp(n, 0.0);
  q[0] = 1.0;
  double beta = 0.0;
  for (int j = 0; j < n; ++j) {
    std::vector<double> w(n, 0.0);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) w[r] += H[r][c] * q[c];
    double alpha = 0.0;
    for (int r = 0; r < n; ++r) alpha += q[r] * w[r];
    a.push_back(alpha);
    // Needs beta from the previous pass, so it is reset only afterwards. In the first pass w =
    // (0.3, 0.5, 0.8, 0.3, 0.6), alpha = 0.3, and the new beta is sqrt(0.25 + 0.64 + 0.09 + 0.36)
    // = sqrt(1.34), about 1.158.
    for (int r = 0; r < n; ++r) w[r] -= alpha * q[r] + beta * qp[r];
    beta = 0.0;
    for (int r = 0; r < n; ++r) beta += w[r] * w[r];
    beta = std::sqrt(beta);
    // Five sites have four hoppings; the fifth beta is only a rounding residue, and the q derived
    // from it is never read.
    if (j + 1 < n) b.push_back(beta);
    qp = q;
    for (int r = 0; r < n; ++r) q[r] = w[r] / beta;
  }
  const CompactMatrixType R = H0("R");
  ASSERT_EQ(R.Ni, 5u);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(At(R, i, i).real(), a[i], 1e-12) << i;
    if (i + 1 < n) {
      // The sign of a hopping depends on the phase chosen for each basis vector, while b holds
      // norms, so magnitudes are compared.
      EXPECT_NEAR(std::abs(At(R, i, i + 1)), b[i], 1e-12) << i;
    }
    for (int j = i + 2; j < n; ++j) EXPECT_NEAR(std::abs(At(R, i, j)), 0.0, 1e-12) << i << " " << j;
  }
}

// A complex cluster: the new H(0) is conj(T) H(0) T^T; positions match within 0.001.
TEST_F(ClusterBlockBand, ComplexClusterRotatesAndMatchesPositions) {
  SetGlobalModel("C", ThreeSiteCluster());
  // A listed x of 0.0005 still finds the atom, whereas a y of 0.001 is refused further down.
  ASSERT_EQ(Run("R, T = BlockBandDiagonalize(C, {{'A', {0.0005, 0, 0}, {{'s', {'s'}}}}})"), "");
  const CompactMatrixType H = H0("C"), Hn = H0("R"), T = GlobalMatrix("T");
  ASSERT_EQ(T.Nj, 4u);
  ASSERT_EQ(Hn.Ni, T.Ni);
  // The largest element of H makes the tolerance relative to the size of the model's energies.
  double scale = 0.0;
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) scale = std::max(scale, std::abs(At(H, i, j)));
  for (size_t i = 0; i < T.Ni; ++i)
    for (size_t j = 0; j < T.Ni; ++j) {
      Z x = 0.0;
      // Rows of T are new orbitals and columns are old ones, so p and r run over the four original
      // orbitals.
      for (size_t p = 0; p < 4; ++p)
        for (size_t r = 0; r < 4; ++r) x += std::conj(At(T, i, p)) * At(H, p, r) * At(T, j, r);
      EXPECT_NEAR(std::abs(At(Hn, i, j) - x), 0.0, 1e-12 * scale) << i << " " << j;
    }
  EXPECT_EQ(AtomNames("R")[0], "A");
  EXPECT_NE(Run("BlockBandDiagonalize(C, {{'A', {0, 0.001, 0}, {{'s', {'s'}}}}})")
                .find("Atom, Shell and orbital at position 0 not found in TB structure"),
            std::string::npos);
}

// Several listed atoms: two full sites carry "Ligand_" and the listed names; levels of reduced
// size become one orbital site each.
TEST_F(ClusterBlockBand, LigandNamesOfFullAndReducedSites) {
  ASSERT_EQ(Run(kFourSiteChain), "");
  ASSERT_EQ(Run("R = BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}, {'Site_3', {0, 0, 0}}})\n"
                "D = BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}, {'Site_1', {0, 0, 0}}})"),
            "");
  // From Site_0 and Site_3 the next block is Site_1 and Site_2, as large as the first, so it
  // inherits the listed names. From Site_0 and Site_1 only Site_2 is newly reached, then Site_3,
  // so each becomes a numbered single-orbital site.
  EXPECT_EQ(AtomNames("R"), (std::vector<std::string>{"Site_0", "Site_3", "Ligand_Site_0", "Ligand_Site_3"}));
  EXPECT_EQ(AtomNames("D"), (std::vector<std::string>{"Site_0", "Site_1", "Ligand_1", "Ligand_2"}));
  const AtomType& reduced = Model("D")->Crystal.Atom[2];
  ASSERT_EQ(reduced.NumberOfShells, 1);
  EXPECT_STREQ(reduced.ShellNames[0], "X1");
  EXPECT_STREQ(reduced.OrbitalNames[0][0], "X0");
  for (const char* model : {"R", "D"}) {
    const std::vector<double> w = Eigenvalues(H0(model));
    ASSERT_EQ(w.size(), 4u);
    // A change of basis must keep the spectrum, so the outermost levels of the four-site chain
    // reappear for both selections.
    EXPECT_NEAR(w[0], -1.6180339887498949, 1e-12) << model;
    EXPECT_NEAR(w[3], 1.6180339887498949, 1e-12) << model;
  }
}

// Refusals of the tight-binding form, each with its text.
TEST_F(ClusterBlockBand, TightBindingFormRefusals) {
  ASSERT_EQ(Run(kFourSiteChain), "");
  // A periodic model, needed for the refusal that concerns non-periodic structures.
  SetGlobalModel("P", TwoAtomChain(0.5, 0, 0, 1, 1));
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"BlockBandDiagonalize(M, 3)", "Error BlockBandDiagonalize expects a list of atoms to include for tight binding"},
      {"BlockBandDiagonalize(P, {{'A', {0, 0, 0}}})", "only implemented for non periodic structures |a|=|b|=|c|=INFINITY"},
      {"BlockBandDiagonalize(M, {})", "Error in BlockBandDiagonalize of TightBinding object: the list of atoms is empty"},
      {"BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}, {'Site_0', {0, 0, 0}}})",
       "Error in BlockBandDiagonalize of TightBinding object: the orbital at position 1 is selected twice"},
      {"BlockBandDiagonalize(M, {{'Site_9', {0, 0, 0}, {{'X1', {'X0'}}}}})",
       "Atom, Shell and orbital at position 0 not found in TB structure"},
      {"BlockBandDiagonalize(M, {{'Site_0', {0, 0, 0}}}, {{'NOrtho', 1}})", "Northo (1) should be an intereger of at least 2"},
  };
  // Run returns the error text, and a substring match tolerates anything around it. The second Run
  // executes only on failure, to show the actual message.
  for (const auto& c : cases) EXPECT_NE(Run(c.code).find(c.text), std::string::npos) << c.code << ": " << Run(c.code);
}

// The cluster model of a chain is its deflated dense form, that of a star its dense matrix.
TEST_F(ClusterBlockBand, ToTightBindingGivesTheDenseForms) {
  // BlockSize gives the chain's last block a single level, so the zero second row and column there
  // are padding. Deflate drops it from the dense form too, which lets the sizes agree.
  ASSERT_EQ(Run("local C = Complex.New\n"
                "RF = ResponseFunction\n"
                "chain = RF.New({{{{0, 0}, {0, 0}}, {{1, C(0.2, 0.3)}, {C(0.2, -0.3), -1}},"
                " {{0.5, C(0, 0.4)}, {C(0, -0.4), 0.25}}, {{2, 0}, {0, 0}}},"
                " {{{1, 0}, {0, 1}}, {{0.7, C(0.1, 0.2)}, {C(-0.3, 0.1), 0.4}}, {{0.6, 0}, {C(0.2, -0.5), 0}}},"
                " type = 'Tri', mu = 0.3, BlockSize = {2, 2, 2, 1}, name = 'cx'})\n"
                "star = RF.New({{{{0, 0}, {0, 0}}, {{1, 0.2}, {0.2, -1}}, {{0.5, 0}, {0, -0.5}}, {{1.5, 0}, {0, 2}}},"
                " {{{1, 0}, {0, 1}}, {{0.3, 0.1}, {0.2, 0.4}}, {{0.6, -0.2}, {0.1, 0.5}}}, type = 'And', mu = 0})\n"
                "MC = RF.ToTightBinding(chain) DC = RF.ToMatrix(chain, {{'Deflate', true}})\n"
                "MS = RF.ToTightBinding(star) DS = RF.ToMatrix(star)"),
            "");
  for (const auto& [model, dense] : {std::pair{"MC", "DC"}, std::pair{"MS", "DS"}}) {
    const CompactMatrixType H = H0(model), D = GlobalMatrix(dense);
    ASSERT_EQ(H.Ni, D.Ni) << model;
    // Compared exactly, without a tolerance: both routes must yield identical elements.
    for (size_t i = 0; i < H.Ni; ++i)
      for (size_t j = 0; j < H.Nj; ++j) EXPECT_EQ(At(H, i, j), At(D, i, j)) << model << " " << i << " " << j;
  }
  EXPECT_EQ(std::string(Model("MC")->Name), "cx");
  EXPECT_EQ(AtomNames("MC"), (std::vector<std::string>{"Site_0", "Site_1", "Site_2"}));
  // These scripts reuse RF, chain and star from above. The first case has plain numbers as
  // entries, unlike the 1x1 blocks of kFourSiteChain, which are accepted.
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"RF.ToTightBinding(RF.New({{0, 1, 2}, {1, 0.5}, type = 'Tri', mu = 0}))",
       "Error in Responsefunction.ToTightBinding() Not yet implemented for this case\n"},
      {"RF.ToTightBinding(RF.ChangeType(chain, 'Nat'))",
       "Error in Responsefunction.ToTightBinding() Not yet implemented for this case\n"},
      {"RF.ToTightBinding(RF.ChangeType(star, 'ListOfPoles'))",
       "Error in Responsefunction.ToTightBinding() Can not create Tight Binding representations for a response "
       "function stored as a list of poles\n"},
  };
  for (const auto& c : cases) EXPECT_NE(Run(c.code).find(c.text), std::string::npos) << c.code << ": " << Run(c.code);
}

}  // namespace
