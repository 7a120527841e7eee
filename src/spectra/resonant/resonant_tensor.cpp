// Resonant two-step spectra from one block Lanczos chain of H1: every first-step state
// T1_a|psi_p> is a start vector of the same block, the intermediate state at a resonance energy is
// the resolvent of the block chain applied to the sum of the start vectors, and every T2 applied to
// it starts a chain of H2 as in the single-chain form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "greens/block/block_chains.h"
#include "host/verbosity.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/block_lanczos/block_lanczos.h"
#include "spectra/resonant/resonant_intermediate.h"
#include "spectra/resonant/resonant_lanczos_halves.h"
#include "spectra/resonant/resonant_spectra.h"

namespace {

const char* const kTensorG1Line =
    "For the calculation of G1 we assume G1 = 1/(w-H1+energy1 + i Gamma/2) with energy1 = <psi[0] | H1 | psi[0]> for "
    "all psi[i].";
const char* const kTensorG2Line =
    "For the calculation of G2 we assume G2 = 1/(w-H2+energy2 + i Gamma/2) with energy2 = <psi[0] | H2 | psi[0]> for "
    "all psi[i].";

// The shift of one step: the given value, else <psi_0|H|psi_0> (with the warning when several
// initial states share it).
double TensorShift(double given, const OperatorType& H, const WaveFunctionType* psi, unsigned npsi, const char* line) {
  if (given != kResonantUnsetLow) return given;
  if (npsi != 1) {
    std::printf("Warning in function ResonantSpectraTensor\nFunction called with %i wavefunctions but no fixed energy "
                "shift set.\n",
                int(npsi));
    std::printf("%s\n", line);
    std::printf("This does not seem to make physical sence to me.\n");
    std::printf("If you are convinced that what you do is ok, please contact me to discuss and I will change this "
                "warning.\n");
  }
  return PsiHermitianOperatorPsi(H, psi[0]);
}

// The common start of both block forms: the start block (entry p nT1 + a holds T1_a|psi_p>), the
// block chain of H1 with its Krylov basis and the eigen-decomposition of the deflated chain.
struct TensorBlockChain {
  std::vector<WaveFunctionType> start;
  BlockTriDiagonalMatrixType chain;
  BlockKrylovBasis basis;
  std::vector<double> values;  // ascending, one per kept Krylov function
  CompactMatrixType vectors;   // row m: eigenvector m on the kept Krylov functions, level by level
  uint32_t D = 0;              // kept Krylov functions
};

int TensorFail(const char* caller, const char* what) {
  std::printf("%s failed in %s\n", what, caller);
  return 1;
}

int TensorBlockChainBuild(const OperatorType& H1, const OperatorType* T1, unsigned nT1, const WaveFunctionType* psi,
                          unsigned npsi, const ConvergenceSettingsType& cs, TensorBlockChain* T, const char* caller) {
  if (nT1 == 0 || npsi == 0 || cs.NTri1 == 0) {
    std::printf("Error in %s: %u excitation operators, %u initial states, NTri1 = %u (each must be at least 1)\n",
                caller, nT1, npsi, unsigned(cs.NTri1));
    return 1;
  }
  const unsigned nq = nT1 * npsi;
  std::vector<WaveFunctionType> images;
  try {
    images.resize(nq);
    T->start.resize(nq);
  } catch (const std::bad_alloc&) {
    return TensorFail(caller, "malloc of the start block");
  }
  bool complex = H1.QComplex != 0;
  for (unsigned p = 0; p < npsi; ++p)
    for (unsigned a = 0; a < nT1; ++a) {
      WaveFunctionType& s = images[p * nT1 + a];
      if (ResonantApply(T1[a], psi[p], &s, cs.Restrictions1) != 0) return TensorFail(caller, "OperatorPsi");
      complex = complex || s.QComplex != 0;
    }
  // The block Lanczos wants its start functions on one determinant basis: their union.
  bool assembled = WaveFunctionCopy(images[0], &T->start[0]) == 0;
  for (unsigned q = 1; q < nq && assembled; ++q)
    assembled = WaveFunctionAddMultipliedUnionBasis(&T->start[0], images[q], 0.0) == 0;
  for (unsigned q = 1; q < nq && assembled; ++q)
    assembled = WaveFunctionInitCopyBasis(&T->start[q], T->start[0]) == 0 &&
                WaveFunctionAddConserveBasis(&T->start[q], images[q]) == 0;
  if (!assembled) return TensorFail(caller, "the union basis of the start block");
  images.clear();
  BlockTriDiagonalMatrixType& chain = T->chain;
  chain.N = cs.NTri1;
  chain.BlockSize = nq;
  chain.QComplex = complex ? 1 : 0;
  if (InitBlockTridiagonalMatrix(&chain) != 0) return TensorFail(caller, "InitBlockTridiagonalMatrix");
  const int status =
      cs.Restrictions1.N > 0
          ? LanczosBlockTriDiagonalizeKrylovRestricted(H1, T->start.data(), cs.Restrictions1, cs.Epsilon, &chain,
                                                       &T->basis)
          : LanczosBlockTriDiagonalizeKrylov(H1, T->start.data(), cs.Epsilon, &chain, &T->basis);
  if (status != 0) return TensorFail(caller, "LanczosBlockTriDiagonalizeKrylov");
  for (uint32_t k = 1; k <= chain.N; ++k) {
    const uint32_t nk = std::min(chain.BlockSizes[k], nq);
    if (k - 1 >= T->basis.size() || T->basis[k - 1].size() < nk) {
      std::printf("Error in %s: level %u of the block chain has no Krylov functions\n", caller, unsigned(k));
      return 1;
    }
    T->D += nk;
  }
  try {
    T->values.assign(std::max<uint32_t>(T->D, 1), 0.0);
  } catch (const std::bad_alloc&) {
    return TensorFail(caller, "malloc of the intermediate energies");
  }
  if (T->D == 0) return 0;
  if (BlockTriDiagonalMatrixEigenSystemWithDeflation(&chain, T->values.data(), &T->vectors, chain.BlockSizes.data()) != 0)
    return TensorFail(caller, "BlockTriDiagonalMatrixEigenSystemWithDeflation");
  if (T->vectors.Ni != T->D || T->vectors.Nj != T->D) {
    std::printf("Error in %s: the eigenvectors of the block chain are %u x %u, not %u x %u\n", caller,
                unsigned(T->vectors.Ni), unsigned(T->vectors.Nj), unsigned(T->D), unsigned(T->D));
    return 1;
  }
  return 0;
}

// The kept Krylov functions as dense rows over their union basis (the form the final half reads).
int TensorKrylovRows(TensorBlockChain* T, const WaveFunctionType& like, KrylovResolventType* K, const char* caller) {
  *K = KrylovResolventType();
  std::vector<const WaveFunctionType*> q;
  q.reserve(T->D);
  for (uint32_t k = 1; k <= T->chain.N; ++k) {
    const uint32_t nk = std::min(T->chain.BlockSizes[k], T->chain.BlockSize);
    for (uint32_t a = 0; a < nk; ++a) q.push_back(&T->basis[k - 1][a]);
  }
  const uint32_t n = uint32_t(q.size());
  K->n = n;
  WaveFunctionType& B = K->basis;
  B.NFermion = like.NFermion;
  B.NBoson = like.NBoson;
  B.NWord = like.NWord;
  B.NBitsKey = like.NBitsKey;
  bool complex = false;
  for (const WaveFunctionType* v : q) complex = complex || v->QComplex != 0;
  K->complex = complex;
  B.QComplex = complex ? 1 : 0;
  if (n == 0) return 0;
  B.NWord = q[0]->NWord;
  B.NBitsKey = q[0]->NBitsKey;
  if (WaveFunctionInit(&B) != 0) return TensorFail(caller, "WaveFunctionInit");
  for (const WaveFunctionType* v : q)
    for (uint32_t e = 1; e <= v->N; ++e)
      if (WaveFunctionAddElement(&B, WaveFunctionDet(*v, e), 0.0, 0.0) != 0)
        return TensorFail(caller, "WaveFunctionAddElement");
  const size_t width = size_t(B.N) * (complex ? 2 : 1);
  try {
    K->rows.assign(size_t(n) * width, 0.0);
  } catch (const std::bad_alloc&) {
    return TensorFail(caller, "malloc of the Krylov rows");
  }
  for (uint32_t m = 0; m < n; ++m) {
    const WaveFunctionType& v = *q[m];
    double* row = K->rows.data() + size_t(m) * width;
    for (uint32_t e = 1; e <= v.N; ++e) {
      const uint32_t u = WaveFunctionIndexDet(&B, WaveFunctionDet(v, e)) - 1;
      if (complex) {
        row[2 * size_t(u)] = WaveFunctionRe(v, e);
        row[2 * size_t(u) + 1] = v.QComplex ? WaveFunctionIm(v, e) : 0.0;
      } else {
        row[u] = WaveFunctionRe(v, e);
      }
    }
  }
  for (auto& level : T->basis)
    for (WaveFunctionType& v : level) WaveFunctionFree(&v);
  return 0;
}

}  // namespace

int ResonantSpectraTensor(const OperatorType& H1, const OperatorType& H2, const OperatorType* T1, unsigned nT1,
                          const OperatorType* T2, unsigned nT2, const WaveFunctionType* psi, unsigned npsi,
                          std::vector<TriDiagonalMatrixType>* chains, std::vector<SpectraType>* spectra, double E0_1,
                          double E0_2, ConvergenceSettingsType* settings) {
  const char* caller = "ResonantSpectraTensor";
  ConvergenceSettingsType& cs = *settings;
  chains->clear();
  spectra->clear();
  if (nT2 == 0 || cs.NTri2 == 0 || npsi == 0) {
    std::printf("Error in %s: %u emission operators, %u initial states, NTri2 = %u (each must be at least 1)\n",
                caller, nT2, npsi, unsigned(cs.NTri2));
    return 1;
  }
  const double E1 = TensorShift(E0_1, H1, psi, npsi, kTensorG1Line);
  const double E2 = TensorShift(E0_2, H2, psi, npsi, kTensorG2Line);
  TensorBlockChain T;
  if (TensorBlockChainBuild(H1, T1, nT1, psi, npsi, cs, &T, caller) != 0) return 1;
  const uint32_t D = T.D, nq = T.chain.BlockSize;

  // The sum of the start vectors on the first level: s_i = sum_j B0(i, j) q_{1,j}.
  const bool cplx = T.chain.QComplex != 0;
  std::vector<Complex16> c0(D, Complex16{0.0, 0.0}), amplitude(D);
  const uint32_t n1 = D > 0 ? std::min(T.chain.BlockSizes[1], nq) : 0;
  for (uint32_t i = 0; i < nq; ++i)
    for (uint32_t j = 0; j < n1; ++j) {
      const size_t e = size_t(i) * nq + j;
      c0[j].re += cplx ? T.chain.B[e].re : T.chain.BRe[e];
      c0[j].im += cplx ? T.chain.B[e].im : 0.0;
    }
  // amplitude_m = v_m^H c0: the weight of the summed start vectors on eigenvector m.
  for (uint32_t m = 0; m < D; ++m) {
    Complex16 s{0.0, 0.0};
    for (uint32_t k = 0; k < D; ++k) {
      const Complex16 v = cplx ? T.vectors.C(m, k) : Complex16{T.vectors.Re(m, k), 0.0};
      s.re += v.re * c0[k].re + v.im * c0[k].im;
      s.im += v.re * c0[k].im - v.im * c0[k].re;
    }
    amplitude[m] = s;
  }

  // The intermediate window, measured from E1 like the resonance energies that add E1 again.
  const double e0 = D > 0 ? T.values[0] : 0.0, elast = D > 0 ? T.values[D - 1] : 0.0;
  if (CompleteResonantWindow(D > 0, e0 - E1, elast - E1, std::fabs(E1) + std::fabs(e0) + std::fabs(elast) + OperatorLargestTerm(H1), false,
                             &cs.Emin1, &cs.Emax1, &cs.NE1, &cs.Gamma1, caller) != 0)
    return 1;

  KrylovResolventType K;
  if (TensorKrylovRows(&T, psi[0], &K, caller) != 0) return 1;
  const double h = 0.5 * cs.Gamma1;
  // chi_i = sum_m v_m amplitude_m g_m with g_m = 1/(w_i - eps_m + i Gamma1/2), w_i = Emin1 + E1 + ...
  auto coefficients = [&](uint32_t, double w, Complex16* c) {
    for (uint32_t k = 0; k < D; ++k) c[k] = Complex16{0.0, 0.0};
    for (uint32_t m = 0; m < D; ++m) {
      const double d = w + E1 - T.values[m];
      const double den = d * d + h * h;
      const Complex16 g{d / den, -h / den};
      const Complex16 a{amplitude[m].re * g.re - amplitude[m].im * g.im,
                        amplitude[m].re * g.im + amplitude[m].im * g.re};
      for (uint32_t k = 0; k < D; ++k) {
        const Complex16 v = cplx ? T.vectors.C(m, k) : Complex16{T.vectors.Re(m, k), 0.0};
        c[k].re += v.re * a.re - v.im * a.im;
        c[k].im += v.re * a.im + v.im * a.re;
      }
    }
    return 0;
  };
  if (ResonantLanczosFinal(H2, T2, nT2, psi[0], K, E2, cs, chains, spectra, coefficients, caller) != 0) return 1;
  for (size_t k = 0; k < spectra->size(); ++k)
    std::snprintf((*spectra)[k].Name, sizeof (*spectra)[k].Name, "Spectrum %i/%i", int(k), int(nT2));
  return 0;
}

int ResonantSpectraPartialDense(const OperatorType& H1, const OperatorType&, const OperatorType* T1, unsigned nT1,
                                const OperatorType*, unsigned, const WaveFunctionType* psi, unsigned npsi,
                                std::vector<TriDiagonalMatrixType>*, std::vector<SpectraType>*, double, double,
                                ConvergenceSettingsType* settings) {
  const char* caller = "ResonantSpectraPartialDense";
  TensorBlockChain T;
  if (TensorBlockChainBuild(H1, T1, nT1, psi, npsi, *settings, &T, caller) != 0) return 0;
  // The amplitude matrix of the start vectors on the eigenvectors, still zero: the final-state
  // step that would read it is not part of this form.
  CompactMatrixType amplitudes;
  amplitudes.Ni = T.chain.BlockSize;
  amplitudes.Nj = T.vectors.Ni;
  amplitudes.QComplex = T.chain.QComplex ? 1 : 0;
  if (amplitudes.Nj > 0 && InitCompactMatrix(&amplitudes) != 0) std::printf("InitCompactMatrix failed in %s\n", caller);
  return 0;
}
