// What an operator keeps, from the lattice of the changes its terms make to the occupations: the
// invariants of small models against their physics (a d shell under a cubic field keeps the
// number and Jz modulo 4, a spin chain each site's number and Sz, a ring in momentum space the
// number and the momentum, modulo 3 once a staggered potential joins k and k + 3, a hopping ring
// in real space only the number), the space counted from them against the space a growing chain
// reaches, and chains without a restriction on that space against the growing chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/verbosity.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace kept_invariants_test {

using Key = std::vector<long>;

// A model: its operator, and the class of an occupation (one bit a mode) as its physics gives it.
struct Model {
  const char* name;
  unsigned modes;
  std::function<void(Op&, bool)> build;
  std::function<Key(const std::vector<int>&)> physics;
};




// A spin chain of four sites (modes 2 i up, 2 i + 1 down): exchange S+_i S-_j + S-_i S+_j between
// neighbours and Sz Sz.
void SpinChain(Op& H, bool) {
  for (unsigned i = 0; i + 1 < 4; ++i) {
    const unsigned j = i + 1;
    // S+_i S-_j = c+_(i up) c_(i down) c+_(j down) c_(j up), and its adjoint.
    const uint16_t flip[4] = {An(2 * j), Cr(2 * j + 1), An(2 * i + 1), Cr(2 * i)};
    OperatorAddLader(&H.O, flip, 4, 0.5 + 0.1 * i, 0.0);
    const uint16_t back[4] = {An(2 * i), Cr(2 * i + 1), An(2 * j + 1), Cr(2 * j)};
    OperatorAddLader(&H.O, back, 4, 0.5 + 0.1 * i, 0.0);
    H.Density(2 * i, 2 * j, 0.25);
    H.Density(2 * i + 1, 2 * j + 1, 0.25);
    H.Density(2 * i, 2 * j + 1, -0.25);
    H.Density(2 * i + 1, 2 * j, -0.25);
  }
  SetQComplexOperator(&H.O);
}

// Spinless fermions on a ring of six sites in momentum space: band energies and every pair
// scattering that keeps the momentum modulo 6; with `staggered` a potential joining k and k + 3.
void MomentumRing(Op& H, bool staggered) {
  const unsigned L = 6;
  for (unsigned k = 0; k < L; ++k) H.Hop(k, k, -2.0 * std::cos(2.0 * M_PI * k / L));
  for (unsigned a = 0; a < L; ++a)
    for (unsigned b = a + 1; b < L; ++b)
      for (unsigned c = 0; c < L; ++c)
        for (unsigned d = c + 1; d < L; ++d)
          if (a * L + b < c * L + d && (a + b) % L == (c + d) % L) PairHop(H, a, b, c, d, 0.3 + 0.07 * ((a + c) % 3));
  if (staggered)
    for (unsigned k = 0; k < L; ++k) H.Hop((k + 3) % L, k, 0.35);
  SetQComplexOperator(&H.O);
}

long Mod(long x, long m) { return ((x % m) + m) % m; }

long Count(const std::vector<int>& n, unsigned from, unsigned to, unsigned step = 1) {
  long c = 0;
  for (unsigned m = from; m < to; m += step) c += n[m];
  return c;
}

long Momentum(const std::vector<int>& n) {
  long k = 0;
  for (unsigned m = 0; m < n.size(); ++m) k += long(m) * n[m];
  return k;
}

const std::vector<Model>& Models() {
  static const std::vector<Model> models = {
      {"d shell", 10, [](Op& H, bool complex) { DShellKeepingJzModulo4(H, complex); },
       [](const std::vector<int>& n) {
         long jz = 0;
         for (unsigned m = 0; m < 10; ++m) jz += TwiceJz(m) * n[m];
         return Key{Count(n, 0, 10), Mod(jz, 8)};
       }},
      {"spin chain", 8, [](Op& H, bool complex) { SpinChain(H, complex); },
       [](const std::vector<int>& n) {
         return Key{n[0] + n[1], n[2] + n[3], n[4] + n[5], n[6] + n[7], Count(n, 0, 8, 2)};
       }},
      {"momentum ring", 6, [](Op& H, bool) { MomentumRing(H, false); },
       [](const std::vector<int>& n) { return Key{Count(n, 0, 6), Mod(Momentum(n), 6)}; }},
      {"momentum ring, staggered", 6, [](Op& H, bool) { MomentumRing(H, true); },
       [](const std::vector<int>& n) { return Key{Count(n, 0, 6), Mod(Momentum(n), 3)}; }},
      {"hopping ring", 8, [](Op& H, bool) { InteractingRing(H, 8); },
       [](const std::vector<int>& n) { return Key{Count(n, 0, 8)}; }},
  };
  return models;
}

std::vector<int> OccupationOf(unsigned modes, uint32_t x) {
  std::vector<int> n(modes);
  for (unsigned m = 0; m < modes; ++m) n[m] = int(x >> m & 1u);
  return n;
}

std::string BitsOf(const std::vector<int>& n) {
  std::string s;
  for (const int b : n) s += b ? '1' : '0';
  return s;
}

uint64_t WordOf(const std::string& bits) {
  const std::vector<uint8_t> d = Det(bits);
  uint64_t w = 0;
  for (size_t b = 0; b < d.size(); ++b) w |= uint64_t(d[b]) << (8 * b);
  return w;
}

// The class of an occupation by the invariants.
Key Invariants(const std::vector<std::vector<int64_t>>& weights, const std::vector<int64_t>& moduli,
               const std::vector<int>& n) {
  Key key;
  for (size_t q = 0; q < weights.size(); ++q) {
    long x = 0;
    for (unsigned m = 0; m < n.size(); ++m) x += long(weights[q][m]) * n[m];
    key.push_back(moduli[q] == 0 ? x : Mod(x, long(moduli[q])));
  }
  return key;
}

// The invariants tell apart exactly the classes the physics gives: one to one over every
// determinant of the modes.
TEST(KeptInvariants, ClassesOfSmallModels) {
  for (const Model& model : Models()) {
    SCOPED_TRACE(model.name);
    Op H(model.modes);
    model.build(H, false);
    std::vector<std::vector<int64_t>> weights;
    std::vector<int64_t> moduli;
    ASSERT_TRUE(korvan::lanczos::OperatorInvariants(H.O, &weights, &moduli));
    ASSERT_EQ(weights.size(), moduli.size());
    std::map<Key, Key> byInvariants, byPhysics;
    for (uint32_t x = 0; x < (1u << model.modes); ++x) {
      const std::vector<int> n = OccupationOf(model.modes, x);
      const Key mine = Invariants(weights, moduli, n), physics = model.physics(n);
      const auto a = byInvariants.emplace(mine, physics), b = byPhysics.emplace(physics, mine);
      EXPECT_EQ(a.first->second, physics) << BitsOf(n) << ": a class of the invariants across physics classes";
      EXPECT_EQ(b.first->second, mine) << BitsOf(n) << ": a physics class split by the invariants";
    }
  }
  // The d shell keeps its number and Jz modulo 4: one exact invariant, and modular ones whose
  // moduli multiply to 4 (the order of the finite part of the classes, whatever their form).
  Op H(10);
  DShellKeepingJzModulo4(H, true);
  std::vector<std::vector<int64_t>> weights;
  std::vector<int64_t> moduli;
  ASSERT_TRUE(korvan::lanczos::OperatorInvariants(H.O, &weights, &moduli));
  EXPECT_EQ(std::count(moduli.begin(), moduli.end(), 0), 1);
  int64_t order = 1;
  for (const int64_t m : moduli) order *= m == 0 ? 1 : m;
  EXPECT_EQ(order, 4);
  // Bosons: no invariants sought.
  Op boson(2);
  boson.O.NBoson = 1;
  EXPECT_FALSE(korvan::lanczos::OperatorInvariants(boson.O, &weights, &moduli));
}

// Starts of one or two determinants of each model, in one class or two.
const std::map<std::string, std::vector<std::vector<std::string>>>& Starts() {
  static const std::map<std::string, std::vector<std::vector<std::string>>> starts = {
      {"d shell", {{"1101001000"}, {"1100000011", "0110100000"}}},
      {"spin chain", {{"10011001"}, {"10100101", "01101001"}}},
      {"momentum ring", {{"110100"}, {"101000", "011010"}}},
      {"momentum ring, staggered", {{"110100"}, {"100001", "111000"}}},
      {"hopping ring", {{"11010000"}, {"10100000", "11100000"}}},
  };
  return starts;
}

WaveFunctionType StartOf(unsigned modes, const std::vector<std::string>& dets, bool complex) {
  std::vector<std::pair<std::string, Cplx>> terms;
  for (size_t k = 0; k < dets.size(); ++k)
    terms.push_back({dets[k], Cplx(0.6 + 0.2 * double(k), complex ? 0.3 - 0.1 * double(k) : 0.0)});
  return Wave(modes, terms, complex);
}

// The counted space is every determinant of the start's classes, in ascending order of the
// bytes; it holds all that the repeated application of H reaches, and here (each class connected)
// nothing more.
TEST(KeptInvariants, CountedSpaceIsTheReachedSpace) {
  const DeterminantRestrictionType none;
  for (const Model& model : Models()) {
    Op H(model.modes);
    model.build(H, false);
    for (const std::vector<std::string>& dets : Starts().at(model.name)) {
      SCOPED_TRACE(std::string(model.name) + " from " + dets[0]);
      WaveFunctionType v = StartOf(model.modes, dets, false);
      std::vector<uint64_t> words;
      uint64_t count = 0;
      ASSERT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, none, 1u << 20, &words, &count), 0);
      EXPECT_EQ(count, words.size());
      EXPECT_TRUE(std::is_sorted(words.begin(), words.end(), [](uint64_t a, uint64_t b) {
        for (unsigned k = 0; k < 8; ++k) {
          const uint64_t x = a >> (8 * k) & 0xFF, y = b >> (8 * k) & 0xFF;
          if (x != y) return x < y;
        }
        return false;
      }));
      std::set<Key> classes;
      for (const std::string& d : dets) {
        std::vector<int> n(model.modes);
        for (unsigned m = 0; m < model.modes; ++m) n[m] = d[m] == '1';
        classes.insert(model.physics(n));
      }
      std::set<uint64_t> expected;
      for (uint32_t x = 0; x < (1u << model.modes); ++x) {
        const std::vector<int> n = OccupationOf(model.modes, x);
        if (classes.count(model.physics(n))) expected.insert(WordOf(BitsOf(n)));
      }
      const std::set<uint64_t> counted(words.begin(), words.end());
      EXPECT_EQ(counted, expected);
      const DenseReference reached(H.O, v, [](const std::vector<uint8_t>&) { return true; });
      std::set<uint64_t> reachedWords;
      for (const std::vector<uint8_t>& d : reached.basis) {
        uint64_t w = 0;
        for (size_t b = 0; b < d.size(); ++b) w |= uint64_t(d[b]) << (8 * b);
        reachedWords.insert(w);
      }
      EXPECT_TRUE(std::includes(counted.begin(), counted.end(), reachedWords.begin(), reachedWords.end()));
      EXPECT_EQ(reachedWords.size(), counted.size());
      // A limit below the count.
      EXPECT_EQ(korvan::lanczos::KeptSpaceWithin(H.O, v, none, words.size() - 1, &words), 2);
      WaveFunctionFree(&v);
    }
  }
}

// Chains without a restriction start on the counted space (the report names its size) and are the
// term-by-term chains: plain and Krylov, real and complex, one class or two, at 1 and 3 threads.
TEST(KeptInvariants, ChainsOnTheSpaceAreTheGrowingChains) {
  struct Case {
    const char* model;
    bool complexH, complexStart, krylov;
    size_t start;  // index into the model's starts
  };
  const Case cases[] = {
      {"d shell", false, false, false, 0}, {"d shell", true, true, false, 1}, {"d shell", false, true, true, 1},
      {"d shell", true, true, true, 0},    {"momentum ring", false, false, false, 1},
      {"momentum ring, staggered", false, false, true, 0}, {"spin chain", false, true, false, 1},
  };
  const ChainsOnAnySpace anySpace;
  for (const int threads : {1, 3}) {
    const FewThreads few(threads);
    for (const Case& c : cases) {
      const auto model = std::find_if(Models().begin(), Models().end(),
                                      [&](const Model& m) { return std::string(m.name) == c.model; });
      ASSERT_NE(model, Models().end());
      const std::vector<std::string>& dets = Starts().at(c.model)[c.start];
      SCOPED_TRACE(std::string(c.model) + (c.krylov ? " Krylov" : " plain") + (c.complexH ? " complex H" : "") +
                   (c.complexStart ? " complex start" : "") + " from " + dets[0] + ", threads " +
                   std::to_string(threads));
      Op H(model->modes);
      model->build(H, c.complexH);
      // The space's size from the physics classes.
      std::set<Key> classes;
      for (const std::string& d : dets) {
        std::vector<int> n(model->modes);
        for (unsigned m = 0; m < model->modes; ++m) n[m] = d[m] == '1';
        classes.insert(model->physics(n));
      }
      size_t size = 0;
      for (uint32_t x = 0; x < (1u << model->modes); ++x)
        size += classes.count(model->physics(OccupationOf(model->modes, x)));
      const unsigned N = std::min<unsigned>(c.krylov ? 14 : 10, unsigned(size) - 1);
      std::vector<WaveFunctionType> basis(N);
      const auto run = [&](TriDiagonalMatrixType* M) {
        WaveFunctionType start = StartOf(model->modes, dets, c.complexStart);
        if (!c.krylov) return LanczosTriDiagonalize(H.O, std::move(start), 0.0, M, 0.1);
        const int status = LanczosTriDiagonalizeKrylov(H.O, std::move(start), 0.0, M, basis.data());
        for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
        return status;
      };
      const ChainRun space = RunChain(N, -1.0, run), growing = RunChain(N, 0.0, run);
      EXPECT_NE(space.text.find("on the space its operator keeps, where its start reaches: " + std::to_string(size) +
                                " determinants of " + std::to_string(size) + " counted"),
                std::string::npos)
          << space.text;
      EXPECT_EQ(growing.text.find("on a fixed basis"), std::string::npos);
      double scale = 0.0;
      for (uint32_t k = 0; k <= N; ++k) scale = std::max(scale, std::fabs(growing.M.a[k]));
      const unsigned levels = c.krylov ? N : std::min(N, 8u);
      for (uint32_t k = 0; k < levels; ++k) {
        EXPECT_NEAR(space.M.a[k], growing.M.a[k], 1e-12 * scale) << "a[" << k << "]";
        EXPECT_NEAR(space.M.b[k], growing.M.b[k], 1e-12 * scale) << "b[" << k << "]";
      }
      for (const Cplx z : {Cplx(-4.0, 1.0), Cplx(0.5, 2.0), Cplx(3.0, 1.5)}) {
        const Cplx g = ChainGreen(growing.M, z);
        EXPECT_LT(std::abs(ChainGreen(space.M, z) - g), 1e-10 * std::abs(g)) << z;
      }
    }
  }
}

}  // namespace kept_invariants_test
