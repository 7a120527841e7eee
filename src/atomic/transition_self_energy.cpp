// The transition-amplitude self-energy: matrix elements per operator, amplitudes per state, and
// the energy loops, whose grid energies are split into blocks shared among the threads.
#include "atomic/transition_self_energy.h"

#include <omp.h>

#include <algorithm>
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

// Grid energies per block of the energy loops: the accumulators of one block stay in cache.
size_t CnseEnergyBlock(size_t elementsPerEnergy) {
  // The full form passes nB * nB and the diagonal form nB. For nB = 20 that is 16384 / 400 = 40
  // energies per block against 16384 / 20 = 819, cut to 128. Above 16384 elements the quotient is
  // 0 and the clamp raises it to 1, so a block is never empty.
  const size_t budget = 16384;  // doubles per real or imaginary accumulator
  const size_t blk = budget / std::max<size_t>(1, elementsPerEnergy);
  return std::clamp<size_t>(blk, 1, 128);
}

// The factors (x - i Gamma/2)/(x^2 + (Gamma/2)^2) of the grid energies j0 .. j0 + m - 1.
inline void CnseEnergyFactors(double d, long j0, size_t m, double dE, double half, double* fr, double* fi) {
  // This is 1/(x + i half) multiplied out with its conjugate, where x = w_j - eps_i - E_k. For
  // half = 1 and x = 1 it gives 0.5 - 0.5i.
  const double half2 = half * half;
  for (size_t jj = 0; jj < m; ++jj) {
    // The energy comes from the absolute grid index, not from repeated addition of dE, so rounding
    // does not build up and a value does not depend on where its block starts.
    const double x = d + double(j0 + long(jj)) * dE;
    const double inv = 1.0 / (x * x + half2);
    fr[jj] = x * inv;
    fi[jj] = -half * inv;
  }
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
  // One flag per operator: a thread cannot return out of the parallel loop, so it records a
  // failure in the slot of its own l, and the flags are read after the loop has ended.
  std::vector<int> status(nOps, 0);
#pragma omp parallel for schedule(static)
  for (long l = 0; l < long(nOps); ++l) {
    for (size_t b = 0; b < nB; ++b)
      for (size_t k = 0; k < nA; ++k) {
        double r = 0.0, i = 0.0;
        if (PsiPrimeOperatorPsi(*O[l], *A[k], *B[b], &r, &i) != 0) status[l] = 1;
        // The state b runs fastest, then k, then the operator. With nA = 3 and nB = 2, the element
        // l = 1, k = 2, b = 1 is at (3 + 2) * 2 + 1 = 11. Different l fill separate ranges, so the
        // threads need no lock.
        const size_t at = (size_t(l) * nA + k) * nB + b;
        (*re)[at] = r;
        if (im != nullptr) (*im)[at] = i;
      }
  }
  // The scan runs in list order, so the first failing operator is reported, counted from 1,
  // whichever thread met its failure first.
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

long CNSEGridSize(double Emin, double Emax, double dE) {
  // Emax is a bound, not necessarily a grid point: from 0 with dE = 0.25, Emax = 1 gives 5 points,
  // while Emax = 0.9 gives floor(3.6) + 1 = 4, the last at 0.75.
  const double n = std::floor((Emax - Emin) / dE) + 1.0;
  // The negated comparison also turns a NaN count into 0.
  if (!(n > 0.0)) return 0;
  // The cap has to come before the cast, because converting a double outside the range of long is
  // undefined.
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
  // The order matters: finite limits and a positive step are established before CNSEGridSize
  // divides by dE further down.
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
  // Longer rows pass and their extra entries are not read. A table without rows passes too; the
  // sums over channels are then empty and the self-energy is zero.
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
  // Energies are matched to the states A by position; entries beyond nA are not read.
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
  const size_t bb = nB * nB;
  const size_t blk = CnseEnergyBlock(bb);
  // Rounded up so that a partial last block counts: NE = 300 with blk = 128 gives 427 / 128 = 3
  // blocks of 128, 128 and 44 energies.
  const long nBlocks = long((size_t(NE) + blk - 1) / blk);
  const int nThreads = std::max(1, omp_get_max_threads());
  std::vector<double> work;
  try {
    result->resize(size_t(NE));
    // The matrices are set up before the parallel region, so the threads write into existing
    // storage and no allocation failure can arise inside it.
    for (CompactMatrixType& M : *result) {
      M.Ni = M.Nj = uint32_t(nB);
      M.QComplex = 1;
      if (InitCompactMatrix(&M) != 0) return 1;
    }
    // Each thread has one slice: fr and fi with blk values each, then accRe and accIm with bb *
    // blk each. For nB = 2 and blk = 128 that is 256 + 1024 = 1280 doubles. The region below asks
    // for the same nThreads, which keeps the thread number within the slices.
    work.assign(size_t(nThreads) * (2 * blk + 2 * bb * blk), 0.0);
  } catch (const std::bad_alloc&) {
    result->clear();
    return 1;
  }
  const double half = 0.5 * Gamma;
#pragma omp parallel num_threads(nThreads)
  {
    double* fr = work.data() + size_t(omp_get_thread_num()) * (2 * blk + 2 * bb * blk);
    double* fi = fr + blk;
    double* accRe = fi + blk;
    double* accIm = accRe + bb * blk;
#pragma omp for schedule(static)
    // A block is summed by one thread over all (i, k) and written to its own matrices j0 to j0 + m
    // - 1, so no partial sums are merged between threads.
    for (long q = 0; q < nBlocks; ++q) {
      const long j0 = q * long(blk);
      const size_t m = std::min<size_t>(blk, size_t(NE - j0));
      // A thread reuses its slice for its next block, so the sums of the previous one must be
      // cleared.
      std::fill(accRe, accRe + bb * blk, 0.0);
      std::fill(accIm, accIm + bb * blk, 0.0);
      for (size_t i = 0; i < nP; ++i)
        for (size_t k = 0; k < nA; ++k) {
          // The factors depend on the channel and the intermediate state but not on b or t, so one
          // evaluation serves all the matrix elements.
          CnseEnergyFactors(Emin - (eps[i] + E[k]), j0, m, dE, half, fr, fi);
          for (size_t b = 0; b < nB; ++b) {
            const double nb = N[(b * nP + i) * nA + k];
            // The product is symmetric in b and t, so the upper triangle is enough; the lower part
            // of the accumulators stays zero.
            for (size_t t = b; t < nB; ++t) {
              const double c = nb * N[(t * nP + i) * nA + k];
              double* ar = accRe + (b * nB + t) * blk;
              double* ai = accIm + (b * nB + t) * blk;
              // The energies of one element lie next to each other and do not depend on one
              // another, which lets this innermost loop run on vector registers.
              for (size_t jj = 0; jj < m; ++jj) {
                ar[jj] += c * fr[jj];
                ai[jj] += c * fi[jj];
              }
            }
          }
        }
      // The accumulators are ordered by element and then energy, the results by energy and then
      // element. The mirrored value is copied without conjugation: the matrix is complex
      // symmetric, not Hermitian.
      for (size_t jj = 0; jj < m; ++jj) {
        Complex16* M = (*result)[size_t(j0) + jj].ComplexData();
        for (size_t b = 0; b < nB; ++b)
          for (size_t t = b; t < nB; ++t) {
            const Complex16 z{accRe[(b * nB + t) * blk + jj], accIm[(b * nB + t) * blk + jj]};
            M[b * nB + t] = z;
            M[t * nB + b] = z;
          }
      }
    }
  }
  return 0;
}

int CNSEDiagonalEnergyLoop(const double* a, size_t nB, size_t nP, size_t nA, const double* eps, const double* E,
                           double Emin, double dE, double Gamma, long NE,
                           std::vector<std::vector<Complex16>>* output) {
  const size_t blk = CnseEnergyBlock(nB);
  const int nThreads = std::max(1, omp_get_max_threads());
  std::vector<double> work;
  try {
    // The lists are created before the test on NE, so an empty grid yields nB empty lists, where
    // the full form yields no matrices.
    output->assign(nB, std::vector<Complex16>(size_t(std::max(0L, NE)), Complex16{0.0, 0.0}));
    if (NE <= 0) return 0;
    work.assign(size_t(nThreads) * (2 * blk + 2 * nB * blk), 0.0);
  } catch (const std::bad_alloc&) {
    output->clear();
    return 1;
  }
  const long nBlocks = long((size_t(NE) + blk - 1) / blk);
  const double half = 0.5 * Gamma;
#pragma omp parallel num_threads(nThreads)
  {
    double* fr = work.data() + size_t(omp_get_thread_num()) * (2 * blk + 2 * nB * blk);
    double* fi = fr + blk;
    double* accRe = fi + blk;
    double* accIm = accRe + nB * blk;
#pragma omp for schedule(static)
    for (long q = 0; q < nBlocks; ++q) {
      const long j0 = q * long(blk);
      const size_t m = std::min<size_t>(blk, size_t(NE - j0));
      std::fill(accRe, accRe + nB * blk, 0.0);
      std::fill(accIm, accIm + nB * blk, 0.0);
      for (size_t i = 0; i < nP; ++i)
        for (size_t k = 0; k < nA; ++k) {
          CnseEnergyFactors(Emin - (eps[i] + E[k]), j0, m, dE, half, fr, fi);
          for (size_t b = 0; b < nB; ++b) {
            // The weight is already the squared amplitude, so this adds up the b = t terms of the
            // full form without forming the other pairs.
            const double c = a[(b * nP + i) * nA + k];
            double* ar = accRe + b * blk;
            double* ai = accIm + b * blk;
            for (size_t jj = 0; jj < m; ++jj) {
              ar[jj] += c * fr[jj];
              ai[jj] += c * fi[jj];
            }
          }
        }
      for (size_t b = 0; b < nB; ++b) {
        // The lists have their full length by now, and each block fills its own stretch from j0,
        // so threads can write to the same list without meeting.
        Complex16* out = (*output)[b].data() + j0;
        for (size_t jj = 0; jj < m; ++jj) out[jj] = Complex16{accRe[b * blk + jj], accIm[b * blk + jj]};
      }
    }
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
  // The loops below index W, eps and E without bounds checks and rely on the sizes tested here.
  if (CNSECheckInput(fn, nA, nB, nOps, Emin, Emax, dE, W, eps, E, failure) != 0) return 1;
  *complexInput = CnseComplexInput(A, B, O);
  std::vector<double> U;
  // The null pointer makes CnseMatrixElements drop the imaginary parts.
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
        // With W[i] = (1, 0.5) and matrix elements 2 and 4 the amplitude is 1 * 2 + 0.5 * 4 = 4.
        // Each b fills its own range of N, so the threads do not overlap.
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
  // With a local string in place of a null pointer, the error paths below can write the message
  // unconditionally.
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
          // Uim stays empty for real input, so it may be read only when cplx is set.
          if (cplx) si += W[i][l] * Uim[at];
        }
        // The operators are summed before squaring, so their contributions interfere: weights 1
        // and 1 with elements 3 and -1 give 2 * 2 = 4, not 9 + 1 = 10.
        a[(size_t(b) * nP + i) * nA + k] = sr * sr + si * si;
      }
  if (CNSEDiagonalEnergyLoop(a.data(), nB, nP, nA, eps.data(), E.data(), Emin, dE, Gamma, NE, output) != 0) {
    *failure = Format("Error in %s: no memory for %zu lists of %ld values", fn, nB, NE);
    return 1;
  }
  return 0;
}
