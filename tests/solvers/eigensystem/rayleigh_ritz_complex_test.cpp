// Rayleigh-Ritz on complex, non-orthogonal functions: one particle on a ring threaded by a flux,
// whose eigenstates are plane waves with the closed-form energies -2 cos((2 pi n - phi) / L). A
// basis of complex combinations of a few plane waves spans exactly those eigenstates, so the
// Ritz values are their energies and the Ritz vectors are orthonormal eigenstates of H.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

using RrComplex = std::complex<double>;

struct RrFluxRing {
  OperatorType O;
  unsigned L;
  double phi;
  RrFluxRing(unsigned sites, double flux) : L(sites), phi(flux) {
    InitOperator(&O);
    O.NFermion = sites;
    O.NBoson = 0;
    O.NWord = DeterminantBytes(sites, 0);
    InitOperatorFixedLength(&O, 2, 2 * sites);
    // -e^{i phi/L} c+_{j+1} c_j - e^{-i phi/L} c+_j c_{j+1}
    const double c = std::cos(flux / sites), s = std::sin(flux / sites);
    for (unsigned i = 0; i < sites; ++i) {
      const unsigned j = (i + 1) % sites;
      const uint16_t forward[2] = {uint16_t(i), uint16_t(j | 0x8000u)};
      const uint16_t backward[2] = {uint16_t(j), uint16_t(i | 0x8000u)};
      EXPECT_EQ(OperatorAddLaderNormalOrder(&O, forward, 2, -c, -s, QDetNotOrderedFcFaBaBc), 0);
      EXPECT_EQ(OperatorAddLaderNormalOrder(&O, backward, 2, -c, s, QDetNotOrderedFcFaBaBc), 0);
    }
  }
  ~RrFluxRing() { FreeOperator(&O); }
  double Level(int n) const { return -2.0 * std::cos((2.0 * M_PI * n - phi) / L); }
};

// The one-particle determinants of the ring as one complex function, and the mode of every slot.
struct RrOneParticleBasis {
  WaveFunctionType first{};
  std::vector<unsigned> mode;  // mode[k - 1] = the occupied mode of slot k
  RrOneParticleBasis(const OperatorType& H, bool complex) {
    DeterminantRestrictionType R;
    R.N = 1;
    R.NFermion = H.NFermion;
    R.NBoson = 0;
    R.NWord = DeterminantBytes(H.NFermion, 0);
    R.MinOcc = {1};
    R.MaxOcc = {1};
    std::vector<uint8_t> mask(R.NWord, 0);
    for (unsigned m = 0; m < H.NFermion; ++m) mask[m / 8] |= uint8_t(0x80u >> (m % 8));
    R.Mask = {mask};
    EXPECT_EQ(CreateStartingFunctions(H, 1, R, &first, 8), 0);
    EXPECT_EQ(first.N, H.NFermion);
    if (complex && !first.QComplex) {
      EXPECT_EQ(MakeComplexWaveFunctionFromReal(&first, first), 0);
    }
    for (uint32_t k = 1; k <= first.N; ++k) {
      const uint8_t* d = WaveFunctionDet(first, k);
      for (unsigned m = 0; m < H.NFermion; ++m) {
        if (d[m / 8] & (0x80u >> (m % 8))) mode.push_back(m);
      }
    }
    EXPECT_EQ(mode.size(), size_t(first.N));
  }
  // A new function on the shared basis with amplitude amp(mode) on every slot.
  template <class Amp>
  WaveFunctionType Make(Amp amp, bool copy) const {
    WaveFunctionType f{};
    if (copy) {
      EXPECT_EQ(WaveFunctionInitCopyBasis(&f, first), 0);
    } else {
      f = first;
    }
    EXPECT_TRUE(f.QComplex);
    for (uint32_t k = 1; k <= f.N; ++k) {
      const RrComplex z = amp(mode[k - 1]);
      WaveFunctionRe(f, k) = z.real();
      WaveFunctionIm(f, k) = z.imag();
    }
    return f;
  }
};

RrComplex RrRead(const WaveFunctionType& f, uint32_t k) {
  return {WaveFunctionRe(f, k), f.QComplex ? WaveFunctionIm(f, k) : 0.0};
}

RrComplex RrElement(const CompactMatrixType& M, unsigned i, unsigned j) {
  if (M.QComplex) return {M.C(i, j).re, M.C(i, j).im};
  return {M.data[size_t(i) * M.Nj + j], 0.0};
}

struct RrCase {
  const char* what;
  double phi;
  // Each basis function is a combination sum_w c[w] |k_w> of the plane waves below.
  std::vector<int> waves;
  std::vector<std::vector<RrComplex>> combos;
  std::vector<int> levels;  // the plane waves whose energies the span holds
};

}  // namespace

TEST(RayleighRitz, ComplexNonOrthogonalFunctionsOnAFluxRing) {
  const unsigned L = 7;
  const RrComplex I(0.0, 1.0);
  const std::vector<RrCase> cases = {
      {"two plane waves, complex combinations", 0.9, {1, 3}, {{1.0, 0.5 * I}, {0.3, 1.0 + I}}, {1, 3}},
      // Without flux the standing wave f = (|2> + |-2>) / 2 is real; the second function is the
      // constant wave plus i f.
      {"a real function and i times it added to another", 0.0, {0, 2, -2}, {{0.0, 0.5, 0.5}, {1.0, 0.5 * I, 0.5 * I}},
       {0, 2}},
      {"three plane waves, nearly dependent", 2.3, {0, 2, 5},
       {{1.0, 0.2 * I, 0.1}, {1.0, 0.3 * I, -0.1 * I}, {0.4 - 0.2 * I, 1.0, 0.6 * I}}, {0, 2, 5}},
  };
  for (const RrCase& c : cases) {
    SCOPED_TRACE(c.what);
    RrFluxRing ring(L, c.phi);
    RrOneParticleBasis one(ring.O, true);
    const unsigned m = unsigned(c.combos.size());
    std::vector<WaveFunctionType> basis;
    for (unsigned b = 0; b < m; ++b) {
      basis.push_back(one.Make(
          [&](unsigned j) {
            RrComplex z = 0.0;
            for (size_t w = 0; w < c.waves.size(); ++w)
              z += c.combos[b][w] * std::exp(I * (2.0 * M_PI * c.waves[w] * j / L)) / std::sqrt(double(L));
            return z;
          },
          b > 0));
    }
    std::vector<double> expected;
    for (int n : c.levels) expected.push_back(ring.Level(n));
    std::sort(expected.begin(), expected.end());

    CompactMatrixType vectors;
    std::vector<double> values;
    CalculateEigensystemOnBasis(basis, ring.O, vectors, values);
    ASSERT_EQ(values.size(), size_t(m));
    for (unsigned i = 0; i < m; ++i) EXPECT_NEAR(values[i], expected[i], 1e-12) << i;
    ASSERT_EQ(vectors.Ni, m);
    ASSERT_EQ(vectors.Nj, m);

    // x_i = sum_j vectors(i, j) basis_j: orthonormal eigenstates of H with the Ritz values.
    std::vector<WaveFunctionType> x;
    for (unsigned i = 0; i < m; ++i) {
      WaveFunctionType f{};
      ASSERT_EQ(WaveFunctionInitCopyBasis(&f, one.first), 0);
      for (uint32_t k = 1; k <= f.N; ++k) {
        RrComplex z = 0.0;
        for (unsigned j = 0; j < m; ++j) z += RrElement(vectors, i, j) * RrRead(basis[j], k);
        WaveFunctionRe(f, k) = z.real();
        WaveFunctionIm(f, k) = z.imag();
      }
      x.push_back(f);
    }
    for (unsigned i = 0; i < m; ++i) {
      for (unsigned j = 0; j < m; ++j) {
        double re = 0.0, im = 0.0;
        WaveFunctionDotProduct(x[i], x[j], &re, &im);
        EXPECT_NEAR(re, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
        EXPECT_NEAR(im, 0.0, 1e-12) << i << " " << j;
      }
      // H x_i = E_i x_i: <x_i|H|x_i> = E_i and |H x_i|^2 = E_i^2 (no variance).
      WaveFunctionType h{};
      ASSERT_EQ(OperatorPsi(ring.O, x[i], &h), 0);
      double er = 0.0, ei = 0.0, hh = 0.0, hi = 0.0;
      WaveFunctionDotProduct(x[i], h, &er, &ei);
      WaveFunctionDotProduct(h, h, &hh, &hi);
      EXPECT_NEAR(er, values[i], 1e-12) << i;
      EXPECT_NEAR(ei, 0.0, 1e-12) << i;
      EXPECT_NEAR(hh - er * er, 0.0, 1e-12) << i;
      WaveFunctionFree(&h);
    }
    for (WaveFunctionType& f : x) WaveFunctionFree(&f);
    for (unsigned b = 1; b < m; ++b) WaveFunctionFreeValues(&basis[b]);
    WaveFunctionFree(&one.first);
  }
}

// Real functions keep the real path: the result stays a real matrix.
TEST(RayleighRitz, RealFunctionsGiveRealVectors) {
  RrFluxRing ring(5, 0.0);
  RrOneParticleBasis one(ring.O, false);
  ASSERT_EQ(one.first.QComplex, 0u);
  std::vector<WaveFunctionType> basis(2);
  basis[0] = one.first;
  ASSERT_EQ(WaveFunctionInitCopyBasis(&basis[1], basis[0]), 0);
  for (uint32_t k = 1; k <= basis[0].N; ++k) {
    const unsigned j = one.mode[k - 1];
    WaveFunctionRe(basis[0], k) = std::cos(2.0 * M_PI * j / 5);
    WaveFunctionRe(basis[1], k) = std::cos(2.0 * M_PI * j / 5) + 0.5 * std::sin(2.0 * M_PI * j / 5);
  }
  CompactMatrixType vectors;
  std::vector<double> values;
  CalculateEigensystemOnBasis(basis, ring.O, vectors, values);
  ASSERT_EQ(values.size(), 2u);
  // cos and sin of the first harmonic: one degenerate level.
  EXPECT_NEAR(values[0], ring.Level(1), 1e-12);
  EXPECT_NEAR(values[1], ring.Level(1), 1e-12);
  EXPECT_EQ(vectors.QComplex, 0);
}
