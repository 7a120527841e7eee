// The transition-amplitude self-energy: matrix elements per operator, amplitudes per state, and
// the energy loops, whose grid energies are split into blocks shared among the threads.
#include "atomic/relativistic/transition_self_energy.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "host/script_error.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

using korvan::Format;

namespace {

// The energy loops work on tiles of 8 grid energies (two vectors of 4): one tile's sums over
// (i, k) stay in registers while the (i, k) terms stream past in chunks of kCnseChunk, whose
// factors 1/(w_j - eps_i - E_k + i Gamma/2) are formed once per chunk and shared by every element.
// The kernels are built twice, for plain x86-64 and for AVX2 (chosen at run time); neither uses
// fused multiply-adds, so both give the same bits.
typedef double CnseV4 __attribute__((vector_size(32), aligned(8)));
constexpr size_t kCnseTile = 8;
constexpr size_t kCnseChunk = 256;

struct CnseTileSums {
  CnseV4 re[2], im[2];
};

// The factors (x - i Gamma/2)/(x^2 + (Gamma/2)^2), x = d[ik] + (j0 + jj) dE, of the tile starting
// at grid energy j0, for the n poles of the chunk.
__attribute__((always_inline)) inline void CnseTileFactors(const double* d, size_t n, long j0, double dE,
                                                           double half, CnseTileSums* f) {
  const double half2 = half * half;
  CnseV4 w0, w1;
  for (int jj = 0; jj < 4; ++jj) {
    w0[jj] = double(j0 + jj) * dE;
    w1[jj] = double(j0 + 4 + jj) * dE;
  }
  for (size_t ik = 0; ik < n; ++ik) {
    const CnseV4 x0 = d[ik] + w0, x1 = d[ik] + w1;
    const CnseV4 inv0 = 1.0 / (x0 * x0 + half2), inv1 = 1.0 / (x1 * x1 + half2);
    f[ik].re[0] = x0 * inv0;
    f[ik].re[1] = x1 * inv1;
    f[ik].im[0] = -half * inv0;
    f[ik].im[1] = -half * inv1;
  }
}

// Adds the n terms of one chunk to G elements of a tile: element g has the coefficients
// u[g][ik] * v[g][ik] (Product) or u[g][ik]. The terms are added in the order of ik, one at a
// time, so each sum has the order of the plain double loop over (i, k).
template <size_t G, bool Product>
__attribute__((always_inline)) inline void CnseTileChunk(const double* const* u, const double* const* v, size_t n,
                                                         const CnseTileSums* f, CnseTileSums* s) {
  CnseV4 r0[G], r1[G], m0[G], m1[G];
#pragma GCC unroll 8
  for (size_t g = 0; g < G; ++g) {
    r0[g] = s[g].re[0];
    r1[g] = s[g].re[1];
    m0[g] = s[g].im[0];
    m1[g] = s[g].im[1];
  }
  for (size_t ik = 0; ik < n; ++ik) {
    const CnseV4 fr0 = f[ik].re[0], fr1 = f[ik].re[1], fi0 = f[ik].im[0], fi1 = f[ik].im[1];
  #pragma GCC unroll 8
  for (size_t g = 0; g < G; ++g) {
      const double c = Product ? u[g][ik] * v[g][ik] : u[g][ik];
      r0[g] += c * fr0;
      r1[g] += c * fr1;
      m0[g] += c * fi0;
      m1[g] += c * fi1;
    }
  }
#pragma GCC unroll 8
  for (size_t g = 0; g < G; ++g) {
    s[g].re[0] = r0[g];
    s[g].re[1] = r1[g];
    s[g].im[0] = m0[g];
    s[g].im[1] = m1[g];
  }
}

// One tile of grid energies j0 .. j0 + 7 (the caller keeps those on the grid): the sums s[e] of
// nElem elements, element e with the coefficients u[e][ik] (* v[e][ik] for Product) over the nPA
// poles with offsets d[ik] = Emin - eps_i - E_k. f holds kCnseChunk factors. G elements are summed
// in one pass over a chunk (as many as the registers hold).
template <bool Product, size_t G>
__attribute__((always_inline)) inline void CnseEnergyTileBody(const double* const* u, const double* const* v,
                                                              size_t nElem, const double* d, size_t nPA, long j0,
                                                              double dE, double half, CnseTileSums* f,
                                                              CnseTileSums* s) {
  for (size_t e = 0; e < nElem; ++e) s[e] = CnseTileSums{};
  for (size_t c0 = 0; c0 < nPA; c0 += kCnseChunk) {
    const size_t n = std::min(kCnseChunk, nPA - c0);
    CnseTileFactors(d + c0, n, j0, dE, half, f);
    size_t e = 0;
    for (; e + G <= nElem; e += G) {
      const double* uu[G];
      const double* vv[G];
      for (size_t g = 0; g < G; ++g) {
        uu[g] = u[e + g] + c0;
        vv[g] = Product ? v[e + g] + c0 : uu[g];
      }
      CnseTileChunk<G, Product>(uu, vv, n, f, s + e);
    }
    for (; e < nElem; ++e) {
      const double* uu = u[e] + c0;
      const double* vv = Product ? v[e] + c0 : uu;
      CnseTileChunk<1, Product>(&uu, &vv, n, f, s + e);
    }
  }
}

template <bool Product>
__attribute__((target("avx2"))) void CnseEnergyTileAvx2(const double* const* u, const double* const* v, size_t nElem,
                                                        const double* d, size_t nPA, long j0, double dE, double half,
                                                        CnseTileSums* f, CnseTileSums* s) {
  CnseEnergyTileBody<Product, 2>(u, v, nElem, d, nPA, j0, dE, half, f, s);
}

// AVX-512 gives 32 vector registers: more elements per pass. Contraction into fused
// multiply-adds is switched off to keep the bits of the other kernels.
template <bool Product>
__attribute__((target("avx512f,avx512vl"), optimize("fp-contract=off"))) void CnseEnergyTileAvx512(
    const double* const* u, const double* const* v, size_t nElem, const double* d, size_t nPA, long j0, double dE,
    double half, CnseTileSums* f, CnseTileSums* s) {
  CnseEnergyTileBody<Product, 5>(u, v, nElem, d, nPA, j0, dE, half, f, s);
}

template <bool Product>
void CnseEnergyTilePlain(const double* const* u, const double* const* v, size_t nElem, const double* d, size_t nPA,
                         long j0, double dE, double half, CnseTileSums* f, CnseTileSums* s) {
  CnseEnergyTileBody<Product, 1>(u, v, nElem, d, nPA, j0, dE, half, f, s);
}

// 0: the widest kernel the processor has; 1 plain, 2 AVX2, 3 AVX-512 (CNSEChooseKernel).
std::atomic<int> cnseKernelChoice{0};

template <bool Product>
void CnseEnergyTile(const double* const* u, const double* const* v, size_t nElem, const double* d, size_t nPA,
                    long j0, double dE, double half, CnseTileSums* f, CnseTileSums* s) {
  static const bool avx512Here = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  static const bool avx2Here = __builtin_cpu_supports("avx2");
  const int choice = cnseKernelChoice.load(std::memory_order_relaxed);
  const bool avx512 = avx512Here && (choice == 0 || choice == 3);
  const bool avx2 = avx2Here && (choice == 0 || choice == 2);
  if (avx512)
    CnseEnergyTileAvx512<Product>(u, v, nElem, d, nPA, j0, dE, half, f, s);
  else if (avx2)
    CnseEnergyTileAvx2<Product>(u, v, nElem, d, nPA, j0, dE, half, f, s);
  else
    CnseEnergyTilePlain<Product>(u, v, nElem, d, nPA, j0, dE, half, f, s);
}

// The energy tiles of a grid of NE points shared by all threads (dynamic schedule): each thread
// sums its tiles with CnseEnergyTile in a workspace of its own and hands the sums of tile j0 (m of
// its energies valid) to store(j0, m, sums). 0, or 1 when a workspace could not be had.
template <bool Product, class Store>
int CnseRunTiles(const double* const* u, const double* const* v, size_t nElem, const double* d, size_t nPA, long NE,
                 double dE, double half, Store store) {
  const long nTiles = long((size_t(NE) + kCnseTile - 1) / kCnseTile);
  int status = 0;
#pragma omp parallel
  {
    std::vector<CnseTileSums> work;
    try {
      work.resize(kCnseChunk + nElem);
    } catch (const std::bad_alloc&) {
#pragma omp atomic write
      status = 1;
    }
    CnseTileSums* f = work.data();
    CnseTileSums* s = f + kCnseChunk;
#pragma omp for schedule(dynamic)
    for (long q = 0; q < nTiles; ++q) {
      if (work.empty()) continue;
      const long j0 = q * long(kCnseTile);
      CnseEnergyTile<Product>(u, v, nElem, d, nPA, j0, dE, half, f, s);
      store(j0, std::min<size_t>(kCnseTile, size_t(NE - j0)), s);
    }
  }
  return status;
}

// The pole offsets Emin - (eps_i + E_k) at i*nA + k.
void CnsePoleOffsets(const double* eps, const double* E, size_t nP, size_t nA, double Emin, std::vector<double>* d) {
  d->resize(nP * nA);
  for (size_t i = 0; i < nP; ++i)
    for (size_t k = 0; k < nA; ++k) (*d)[i * nA + k] = Emin - (eps[i] + E[k]);
}

// U_l(k, b) = <A_k|O_l|B_b>, at (l*nA + k)*nB + b; the imaginary parts only when im is given.
int CnseMatrixElements(const std::vector<const WaveFunctionType*>& A, const std::vector<const WaveFunctionType*>& B,
                       const std::vector<const OperatorType*>& O, std::vector<double>* re, std::vector<double>* im,
                       const char* function, std::string* failure) {
  const size_t nA = A.size(), nB = B.size(), nOps = O.size();
  try {
    re->assign(nOps * nA * nB, 0.0);
    if (im != nullptr) im->assign(nOps * nA * nB, 0.0);
  } catch (const std::bad_alloc&) {
    *failure = Format("Error in %s: no memory for %zu matrix elements", function, nOps * nA * nB);
    return 1;
  }
  std::vector<int> status(nOps, 0);
#pragma omp parallel for schedule(static)
  for (long l = 0; l < long(nOps); ++l) {
    for (size_t b = 0; b < nB; ++b)
      for (size_t k = 0; k < nA; ++k) {
        double r = 0.0, i = 0.0;
        if (PsiPrimeOperatorPsi(*O[l], *A[k], *B[b], &r, &i) != 0) status[l] = 1;
        const size_t at = (size_t(l) * nA + k) * nB + b;
        (*re)[at] = r;
        if (im != nullptr) (*im)[at] = i;
      }
  }
  for (size_t l = 0; l < nOps; ++l)
    if (status[l] != 0) {
      *failure = Format("Error in %s: the matrix elements of operator %zu could not be computed", function, l + 1);
      return 1;
    }
  return 0;
}

bool CnseComplexInput(const std::vector<const WaveFunctionType*>& A, const std::vector<const WaveFunctionType*>& B,
                      const std::vector<const OperatorType*>& O) {
  for (const WaveFunctionType* p : A)
    if (p->QComplex != 0) return true;
  for (const WaveFunctionType* p : B)
    if (p->QComplex != 0) return true;
  for (const OperatorType* p : O)
    if (p->QComplex != 0) return true;
  return false;
}

}  // namespace

bool CNSEChooseKernel(int kernel) {
  const bool here = kernel == 0 || kernel == 1 ||
                    (kernel == 2 && __builtin_cpu_supports("avx2")) ||
                    (kernel == 3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"));
  if (here) cnseKernelChoice.store(kernel, std::memory_order_relaxed);
  return here;
}

long CNSEGridSize(double Emin, double Emax, double dE) {
  const double n = std::floor((Emax - Emin) / dE) + 1.0;
  if (!(n > 0.0)) return 0;
  if (n > double(INT32_MAX)) return long(INT32_MAX) + 1;
  return long(n);
}

int CNSECheckInput(const char* function, size_t nA, size_t nB, size_t nOps, double Emin, double Emax, double dE,
                   const std::vector<std::vector<double>>& W, const std::vector<double>& eps,
                   const std::vector<double>& E, std::string* failure) {
  if (nA == 0 || nB == 0) {
    *failure = Format("Error in %s: the lists of states A and B must not be empty", function);
    return 1;
  }
  if (nOps == 0) {
    *failure = Format("Error in %s: the list of operators must not be empty", function);
    return 1;
  }
  if (!std::isfinite(Emin) || !std::isfinite(Emax) || !std::isfinite(dE)) {
    *failure = Format("Error in %s: Emin, Emax and dE must be finite", function);
    return 1;
  }
  if (!(dE > 0.0)) {
    *failure = Format("Error in %s: dE = %g, a positive step is needed", function, dE);
    return 1;
  }
  if (CNSEGridSize(Emin, Emax, dE) > long(INT32_MAX)) {
    *failure = Format("Error in %s: the energy grid (Emax - Emin)/dE has too many points", function);
    return 1;
  }
  for (size_t i = 0; i < W.size(); ++i)
    if (W[i].size() < nOps) {
      *failure = Format("Error in %s: row %zu of the channel table W has %zu values, %zu operators need one each",
                        function, i + 1, W[i].size(), nOps);
      return 1;
    }
  if (eps.size() < W.size()) {
    *failure = Format("Error in %s: %zu channel energies for %zu channels (rows of W)", function, eps.size(), W.size());
    return 1;
  }
  if (E.size() < nA) {
    *failure = Format("Error in %s: %zu state energies E for %zu states A", function, E.size(), nA);
    return 1;
  }
  return 0;
}

int CNSEFullEnergyLoop(const double* N, size_t nB, size_t nP, size_t nA, const double* eps, const double* E,
                       double Emin, double dE, double Gamma, long NE, std::vector<CompactMatrixType>* result) {
  result->clear();
  if (NE <= 0) return 0;
  const size_t nPA = nP * nA;
  const size_t nPairs = nB * (nB + 1) / 2;
  std::vector<const double*> u, v;
  std::vector<double> d;
  try {
    result->resize(size_t(NE));
    for (CompactMatrixType& M : *result) {
      M.Ni = M.Nj = uint32_t(nB);
      M.QComplex = 1;
      if (InitCompactMatrix(&M) != 0) return 1;
    }
    // The upper triangle b <= t, row by row.
    for (size_t b = 0; b < nB; ++b)
      for (size_t t = b; t < nB; ++t) {
        u.push_back(N + b * nPA);
        v.push_back(N + t * nPA);
      }
    CnsePoleOffsets(eps, E, nP, nA, Emin, &d);
  } catch (const std::bad_alloc&) {
    result->clear();
    return 1;
  }
  const int status = CnseRunTiles<true>(u.data(), v.data(), nPairs, d.data(), nPA, NE, dE, 0.5 * Gamma,
                                         [&](long j0, size_t m, const CnseTileSums* s) {
    for (size_t jj = 0; jj < m; ++jj) {
      Complex16* M = (*result)[size_t(j0) + jj].ComplexData();
      size_t e = 0;
      for (size_t b = 0; b < nB; ++b)
        for (size_t t = b; t < nB; ++t, ++e) {
          const Complex16 z{s[e].re[jj / 4][jj % 4], s[e].im[jj / 4][jj % 4]};
          M[b * nB + t] = z;
          M[t * nB + b] = z;
        }
    }
  });
  if (status != 0) {
    result->clear();
    return 1;
  }
  return 0;
}

int CNSEDiagonalEnergyLoop(const double* a, size_t nB, size_t nP, size_t nA, const double* eps, const double* E,
                           double Emin, double dE, double Gamma, long NE,
                           std::vector<std::vector<Complex16>>* output) {
  const size_t nPA = nP * nA;
  std::vector<const double*> u;
  std::vector<double> d;
  try {
    output->assign(nB, std::vector<Complex16>(size_t(std::max(0L, NE)), Complex16{0.0, 0.0}));
    if (NE <= 0) return 0;
    for (size_t b = 0; b < nB; ++b) u.push_back(a + b * nPA);
    CnsePoleOffsets(eps, E, nP, nA, Emin, &d);
  } catch (const std::bad_alloc&) {
    output->clear();
    return 1;
  }
  const int status = CnseRunTiles<false>(u.data(), nullptr, nB, d.data(), nPA, NE, dE, 0.5 * Gamma,
                                          [&](long j0, size_t m, const CnseTileSums* s) {
    for (size_t b = 0; b < nB; ++b) {
      Complex16* out = (*output)[b].data() + j0;
      for (size_t jj = 0; jj < m; ++jj) out[jj] = Complex16{s[b].re[jj / 4][jj % 4], s[b].im[jj / 4][jj % 4]};
    }
  });
  if (status != 0) {
    output->clear();
    return 1;
  }
  return 0;
}

int CoolNewSelfEnergy(const std::vector<const WaveFunctionType*>& A, const std::vector<const WaveFunctionType*>& B,
                      const std::vector<const OperatorType*>& O, double Emin, double Emax, double dE, double Gamma,
                      const std::vector<std::vector<double>>& W, const std::vector<double>& eps,
                      const std::vector<double>& E, std::vector<CompactMatrixType>* result, bool* complexInput,
                      std::string* failure) {
  const char* fn = "Tobrek.CNSE";
  const size_t nA = A.size(), nB = B.size(), nOps = O.size(), nP = W.size();
  if (CNSECheckInput(fn, nA, nB, nOps, Emin, Emax, dE, W, eps, E, failure) != 0) return 1;
  *complexInput = CnseComplexInput(A, B, O);
  std::vector<double> U;
  if (CnseMatrixElements(A, B, O, &U, nullptr, fn, failure) != 0) return 1;
  const long NE = CNSEGridSize(Emin, Emax, dE);
  std::vector<double> N;
  try {
    N.assign(nB * nP * nA, 0.0);
  } catch (const std::bad_alloc&) {
    *failure = Format("Error in %s: no memory for %zu amplitudes", fn, nB * nP * nA);
    return 1;
  }
  std::printf("Uk calculated, begin with Nums\n");
#pragma omp parallel for schedule(static)
  for (long b = 0; b < long(nB); ++b)
    for (size_t i = 0; i < nP; ++i)
      for (size_t k = 0; k < nA; ++k) {
        double s = 0.0;
        for (size_t l = 0; l < nOps; ++l) s += W[i][l] * U[(l * nA + k) * nB + size_t(b)];
        N[(size_t(b) * nP + i) * nA + k] = s;
      }
  std::printf("Nums calculated, begin with SE\n");
  std::fflush(stdout);
  if (CNSEFullEnergyLoop(N.data(), nB, nP, nA, eps.data(), E.data(), Emin, dE, Gamma, NE, result) != 0) {
    *failure = Format("Error in %s: no memory for %ld matrices %zu x %zu", fn, NE, nB, nB);
    return 1;
  }
  return 0;
}

int CalcCNSE(const std::vector<const WaveFunctionType*>& A, const std::vector<const WaveFunctionType*>& B,
             const std::vector<const OperatorType*>& O, double Emin, double Emax, double dE, double Gamma,
             const std::vector<std::vector<double>>& W, const std::vector<double>& eps, const std::vector<double>& E,
             std::vector<std::vector<Complex16>>* output, std::string* failure) {
  std::string local;
  if (failure == nullptr) failure = &local;
  const char* fn = "Tobrek.CNSEDiag";
  const size_t nA = A.size(), nB = B.size(), nOps = O.size(), nP = W.size();
  if (CNSECheckInput(fn, nA, nB, nOps, Emin, Emax, dE, W, eps, E, failure) != 0) return 1;
  const bool cplx = CnseComplexInput(A, B, O);
  std::vector<double> Ure, Uim;
  if (CnseMatrixElements(A, B, O, &Ure, cplx ? &Uim : nullptr, fn, failure) != 0) return 1;
  const long NE = CNSEGridSize(Emin, Emax, dE);
  std::vector<double> a;
  try {
    a.assign(nB * nP * nA, 0.0);
  } catch (const std::bad_alloc&) {
    *failure = Format("Error in %s: no memory for %zu amplitudes", fn, nB * nP * nA);
    return 1;
  }
#pragma omp parallel for schedule(static)
  for (long b = 0; b < long(nB); ++b)
    for (size_t i = 0; i < nP; ++i)
      for (size_t k = 0; k < nA; ++k) {
        double sr = 0.0, si = 0.0;
        for (size_t l = 0; l < nOps; ++l) {
          const size_t at = (l * nA + k) * nB + size_t(b);
          sr += W[i][l] * Ure[at];
          if (cplx) si += W[i][l] * Uim[at];
        }
        a[(size_t(b) * nP + i) * nA + k] = sr * sr + si * si;
      }
  if (CNSEDiagonalEnergyLoop(a.data(), nB, nP, nA, eps.data(), E.data(), Emin, dE, Gamma, NE, output) != 0) {
    *failure = Format("Error in %s: no memory for %zu lists of %ld values", fn, nB, NE);
    return 1;
  }
  return 0;
}
