// Intermediate states from a Krylov basis and the completion of resonant energy windows.
#include "spectra/resonant_intermediate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>

#include "greens/chains/chain_eigensystem.h"
#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos_tridiagonalize.h"

// Shortens the chain at the first link b[i] that is rounding noise next to the elements before it,
// keeping levels 1 to i. The arrays then have the sizes the layout needs: a[1..N] and b[0..N-1].
// With a[1] = 2 the limit is 64 * 2.2e-16 * 2, about 2.8e-14, so b[1] = 1e-15 leaves a chain of
// one level.
void CutResonantChain(TriDiagonalMatrixType* chain) {
  double scale = 0.0;
  for (uint32_t i = 1; i < chain->N; ++i) {
    // b[0] is left out of the scale because it is the norm of the start vector, not an element of
    // the matrix.
    scale = std::max({scale, std::fabs(chain->a[i]), i > 1 ? std::fabs(chain->b[i - 1]) : 0.0});
    // The negated comparison also cuts at a NaN link.
    if (!(chain->b[i] > 64.0 * DBL_EPSILON * scale)) {
      chain->N = i;
      chain->a.resize(i + 1);
      chain->b.resize(i);
      return;
    }
  }
}

// Finds the lowest and highest eigenvalue that carry weight in the start vector, the weight being
// the squared first component of the eigenvector. A false return covers both "no poles" and a
// failed diagonalization, so callers must read status as well. In both cases lo and hi keep the
// values they came with.
bool ChainWeightedRange(const TriDiagonalMatrixType& chain, double relative, double* lo, double* hi, int* status,
                        const char* caller) {
  *status = 0;
  // A start norm of zero means the chain has no poles, which is no error: status stays 0.
  if (chain.N == 0 || !(chain.b[0] != 0.0)) return false;
  std::vector<double> values(chain.N), vectors;
  if (TriDiagonalMatrixToEigensystemVectors(chain, values.data(), vectors, caller) != 0) {
    *status = 1;
    return false;
  }
  const uint32_t n = chain.N;
  double largest = 0.0;
  for (uint32_t j = 0; j < n; ++j) largest = std::max(largest, vectors[size_t(j) * n] * vectors[size_t(j) * n]);
  bool found = false;
  for (uint32_t j = 0; j < n; ++j) {
    const double weight = vectors[size_t(j) * n] * vectors[size_t(j) * n];
    // The limit is relative to the heaviest level: with relative = 1e-14 and a largest weight of
    // 0.5, a level of weight 1e-15 is skipped. If no level has weight, the strict comparison
    // rejects them all.
    if (!(weight > relative * largest)) continue;
    if (!found) *lo = *hi = values[j];
    *lo = std::min(*lo, values[j]);
    *hi = std::max(*hi, values[j]);
    found = true;
  }
  return found;
}

// Runs Lanczos from phi, diagonalizes the chain and stores the Krylov vectors as dense rows, so
// that the resolvent at any energy later costs only small sums over n levels. phi is taken by
// value and consumed. A phi without weight is a success that returns before any chain is built.
int KrylovResolventBuild(const OperatorType& H, WaveFunctionType phi, const DeterminantRestrictionType& R,
                         double Epsilon, uint32_t NTri, KrylovResolventType* K, const char* caller) {
  *K = KrylovResolventType();
  if (NTri == 0) {
    std::printf("Error in %s: the chain needs at least one level (NTri = 0)\n", caller);
    return 1;
  }
  double norm2 = 0.0;
  if (phi.N > 0) WaveFunctionCalculateNormSqr(phi, &norm2);
  // The particle numbers and key size are copied now because phi is freed or moved away below.
  K->basis = WaveFunctionType();
  K->basis.NFermion = phi.NFermion;
  K->basis.NBoson = phi.NBoson;
  K->basis.NBitsKey = phi.NBitsKey;
  K->basis.QComplex = phi.QComplex;
  K->complex = phi.QComplex != 0;
  if (!(norm2 > 0.0)) {
    // No weight: the resolvent applied to phi is zero.
    WaveFunctionFree(&phi);
    return 0;
  }
  TriDiagonalMatrixType& chain = K->chain;
  chain.N = NTri;
  if (InitTriDiagonalMatrix(&chain) != 0) {
    std::printf("InitTriDiagonalMatrix failed in %s\n", caller);
    return 1;
  }
  std::vector<WaveFunctionType> q;
  try {
    q.resize(NTri);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the Krylov vectors failed in %s\n", caller);
    return 1;
  }
  const int status = R.N > 0 ? LanczosTriDiagonalizeKrylovRestricted(H, std::move(phi), R, Epsilon, &chain, q.data())
                             : LanczosTriDiagonalizeKrylov(H, std::move(phi), Epsilon, &chain, q.data());
  if (status != 0) {
    std::printf("LanczosTriDiagonalizeKrylov failed in %s\n", caller);
    return 1;
  }
  // The cut has to come before the diagonalization, or the levels behind a noise link would add
  // spurious eigenvalues.
  CutResonantChain(&chain);
  // A zero vector ends the space as well (the Krylov form sets dependent vectors to zero).
  for (uint32_t m = 1; m < chain.N; ++m)
    if (q[m].N == 0) {
      // q counts from 0 and the chain levels from 1, so an empty q[3] leaves levels 1 to 3, held
      // in q[0] to q[2].
      chain.N = m;
      chain.a.resize(m + 1);
      chain.b.resize(m);
      break;
    }
  // Both cuts keep at least the first level, which the later reads of q[0] rely on.
  const uint32_t n = chain.N;
  K->n = n;
  K->values.assign(n, 0.0);
  if (TriDiagonalMatrixToEigensystemVectors(chain, K->values.data(), K->vectors, caller) != 0) {
    std::printf("Problem with TridiagonalMatrixToEigenSystem in %s\n", caller);
    return 1;
  }
  K->start.assign(n, 0.0);
  // The first Krylov vector is phi divided by b[0], so this product is the overlap of phi with
  // eigenvector j. With b[0] = 2 and a first component of 0.6 it is 1.2.
  for (uint32_t j = 0; j < n; ++j) K->start[j] = chain.b[0] * K->vectors[size_t(j) * n];

  // The union basis of the kept vectors, then their coefficients as dense rows over it.
  bool complex = false;
  // The flag is taken again from the kept vectors, replacing the one from phi, since one complex
  // vector is enough to need complex rows.
  for (uint32_t m = 0; m < n; ++m) complex = complex || q[m].QComplex != 0;
  K->complex = complex;
  WaveFunctionType& B = K->basis;
  B.QComplex = complex ? 1 : 0;
  B.NWord = q[0].NWord;
  B.NBitsKey = q[0].NBitsKey;
  if (WaveFunctionInit(&B) != 0) {
    std::printf("WaveFunctionInit failed in %s\n", caller);
    return 1;
  }
  // Elements are added with zero amplitude just to register their determinants. This pass must
  // finish before the rows are sized, because their width depends on the final B.N.
  for (uint32_t m = 0; m < n; ++m) {
    const WaveFunctionType& v = q[m];
    for (uint32_t e = 1; e <= v.N; ++e)
      if (WaveFunctionAddElement(&B, WaveFunctionDet(v, e), 0.0, 0.0) != 0) {
        std::printf("WaveFunctionAddElement failed in %s\n", caller);
        return 1;
      }
  }
  const size_t width = size_t(B.N) * (complex ? 2 : 1);
  try {
    K->rows.assign(size_t(n) * width, 0.0);
  } catch (const std::bad_alloc&) {
    std::printf("malloc of the Krylov rows failed in %s\n", caller);
    return 1;
  }
  for (uint32_t m = 0; m < n; ++m) {
    const WaveFunctionType& v = q[m];
    double* row = K->rows.data() + size_t(m) * width;
    for (uint32_t e = 1; e <= v.N; ++e) {
      // The pass above registered each determinant, so the lookup finds it. Its index counts from
      // 1 and the columns from 0; in complex rows column u = 3 occupies entries 6 and 7.
      const uint32_t u = WaveFunctionIndexDet(&B, WaveFunctionDet(v, e)) - 1;
      if (complex) {
        row[2 * size_t(u)] = WaveFunctionRe(v, e);
        row[2 * size_t(u) + 1] = v.QComplex ? WaveFunctionIm(v, e) : 0.0;
      } else {
        row[u] = WaveFunctionRe(v, e);
      }
    }
  }
  for (WaveFunctionType& v : q) WaveFunctionFree(&v);
  return 0;
}

// Writes 1/(d + ih) as (d - ih)/(d*d + h*h), with d the distance to the eigenvalue and h half of
// Gamma. For d = 1 and Gamma = 2 this gives 0.5 - 0.5i. Gamma must be nonzero if z can hit an
// eigenvalue, and g needs room for K.n entries.
void KrylovResolventPropagator(const KrylovResolventType& K, double z, double Gamma, Complex16* g) {
  const double h = 0.5 * Gamma;
  for (uint32_t j = 0; j < K.n; ++j) {
    const double d = z - K.values[j];
    const double D = d * d + h * h;
    g[j] = Complex16{d / D, -h / D};
  }
}

// Turns the propagator values g into coefficients on the Krylov vectors by summing start[j] * g[j]
// times eigenvector j. The eigenvectors are real, so real and imaginary parts are summed
// separately.
void KrylovResolventCoefficients(const KrylovResolventType& K, const Complex16* g, Complex16* c) {
  const uint32_t n = K.n;
  for (uint32_t m = 0; m < n; ++m) c[m] = Complex16{0.0, 0.0};
  for (uint32_t j = 0; j < n; ++j) {
    const double sr = K.start[j] * g[j].re, si = K.start[j] * g[j].im;
    const double* v = K.vectors.data() + size_t(j) * n;
    for (uint32_t m = 0; m < n; ++m) {
      c[m].re += sr * v[m];
      c[m].im += si * v[m];
    }
  }
}

// Sums the Krylov rows with the weights c into one wave function on the union basis. chi is
// assigned only on success; with no levels it becomes an empty function shaped after like.
int KrylovResolventState(const KrylovResolventType& K, const Complex16* c, const WaveFunctionType& like,
                         WaveFunctionType* chi, const char* caller) {
  WaveFunctionType out;
  const uint32_t n = K.n;
  bool imaginary = K.complex;
  // Real rows with purely real coefficients give a real state, so the complex form is used only
  // when a row or a coefficient needs it.
  for (uint32_t m = 0; m < n && !imaginary; ++m) imaginary = c[m].im != 0.0;
  if (n == 0) {
    out.NFermion = like.NFermion;
    out.NBoson = like.NBoson;
    out.NWord = like.NWord;
    out.NBitsKey = like.NBitsKey;
    out.QComplex = like.QComplex;
    if (WaveFunctionInit(&out) != 0) {
      std::printf("WaveFunctionInit failed in %s 00", caller);
      return 1;
    }
    *chi = std::move(out);
    return 0;
  }
  const WaveFunctionType& B = K.basis;
  // K is const, so the complex flag is changed on a copy of its basis.
  WaveFunctionType shape = B;
  shape.QComplex = imaginary ? 1 : 0;
  if (WaveFunctionInitCopyBasis(&out, shape) != 0) {
    std::printf("WaveFunctionInit failed in %s 00", caller);
    return 1;
  }
  const uint32_t N = B.N;
  if (!K.complex) {
    for (uint32_t m = 0; m < n; ++m) {
      const double* row = K.rows.data() + size_t(m) * N;
      const double cr = c[m].re, ci = c[m].im;
      if (imaginary) {
        for (uint32_t u = 0; u < N; ++u) {
          WaveFunctionRe(out, u + 1) += cr * row[u];
          WaveFunctionIm(out, u + 1) += ci * row[u];
        }
      } else {
        for (uint32_t u = 0; u < N; ++u) WaveFunctionRe(out, u + 1) += cr * row[u];
      }
    }
  } else {
    for (uint32_t m = 0; m < n; ++m) {
      const double* row = K.rows.data() + size_t(m) * 2 * N;
      const double cr = c[m].re, ci = c[m].im;
      for (uint32_t u = 0; u < N; ++u) {
        const double xr = row[2 * size_t(u)], xi = row[2 * size_t(u) + 1];
        // This is the complex product of coefficient and row entry: (1 + 2i)(3 + 4i) adds -5 to
        // the real part and 10 to the imaginary part.
        WaveFunctionRe(out, u + 1) += cr * xr - ci * xi;
        WaveFunctionIm(out, u + 1) += cr * xi + ci * xr;
      }
    }
  }
  *chi = std::move(out);
  return 0;
}

// Uses the same selection as ChainWeightedRange, on the stored overlaps. The factor b[0] in them
// cancels because the limit is relative. lo and hi are untouched when nothing is found.
bool KrylovResolventRange(const KrylovResolventType& K, double relative, double* lo, double* hi) {
  double largest = 0.0;
  for (uint32_t j = 0; j < K.n; ++j) largest = std::max(largest, K.start[j] * K.start[j]);
  bool found = false;
  for (uint32_t j = 0; j < K.n; ++j) {
    if (!(K.start[j] * K.start[j] > relative * largest)) continue;
    if (!found) *lo = *hi = K.values[j];
    *lo = std::min(*lo, K.values[j]);
    *hi = std::max(*hi, K.values[j]);
    found = true;
  }
  return found;
}

// Decides whether the poles are too close to span a window. scale brings in the size of the
// energies before the shift was subtracted, whose rounding error the difference still carries.
// Poles at 10 and 10 + 1e-10 count as one, as the limit there is 1e-9 or more; the floor of 1
// keeps the limit above zero.
bool ResonantSinglePole(double lo, double hi, double scale) {
  const double size = std::max({std::fabs(lo), std::fabs(hi), std::fabs(scale), 1.0});
  return !(hi - lo > 1e-10 * size);
}

// Fills in whichever of Emin, Emax, NE and Gamma the caller left unset and keeps the given ones.
// The window comes first because NE and Gamma are derived from its width.
int CompleteResonantWindow(bool havePoles, double lo, double hi, double scale, bool final, double* Emin, double* Emax,
                           uint32_t* NE, double* Gamma, const char* caller) {
  const char* states = final ? "final states" : "intermediate states";
  const char* state = final ? "final state" : "intermediate state";
  // Unset bounds are recognized by lying on the wrong side: Emin above the bound, Emax below its
  // negative.
  const bool lowUnset = *Emin > kResonantUnsetBound, highUnset = *Emax < -kResonantUnsetBound;
  if (lowUnset || highUnset) {
    const bool span = havePoles && !ResonantSinglePole(lo, hi, scale);
    // Each open edge gets a margin of a tenth of the span: poles from 0 to 10 give -1 to 11. If
    // one edge is given, it stands in for the pole on that side, so lo = 0 with Emax = 5 gives
    // Emin = -0.5.
    if (havePoles && lowUnset && highUnset && span) {
      *Emin = 1.1 * lo - 0.1 * hi;
      *Emax = 1.1 * hi - 0.1 * lo;
    } else if (havePoles && lowUnset && !highUnset) {
      *Emin = 1.1 * lo - 0.1 * *Emax;
    } else if (havePoles && highUnset && !lowUnset) {
      *Emax = 1.1 * hi - 0.1 * *Emin;
    } else {
      // No span to scale: around a single pole (or zero) as CreateSpectra does.
      const double p = havePoles ? 0.5 * (lo + hi) : 0.0;
      // The fallback window includes zero and is 2.25 |p| wide: p = 4 gives -0.5 to 8.5 and p = -4
      // gives -8.5 to 0.5.
      double low = -1.0, high = 1.0;
      if (p < 0.0) {
        low = 2.125 * p;
        high = -0.125 * p;
      } else if (p > 0.0) {
        low = -0.125 * p;
        high = 2.125 * p;
      }
      if (lowUnset) *Emin = low;
      if (highUnset) *Emax = high;
    }
    VerbosityPrintf(0x2, "Automatically set energy range for %s Emin=%22.15E Emax=%22.15E\n", states, *Emin, *Emax);
  }
  const double width = *Emax - *Emin;
  // The check also covers derived edges: lo = 10 with a given Emax = 5 yields Emin = 10.5 and ends
  // here. The negated comparison catches NaN.
  if (!(width > 0.0) || !std::isfinite(width)) {
    std::printf("Error in %s: the energy window of the %s from Emin = %.15g to Emax = %.15g is empty or reversed\n",
                caller, states, *Emin, *Emax);
    return 1;
  }
  // The defaults tie the lifetime to five energy steps: a width of 20 gives NE = 1000 and Gamma =
  // 0.1 at a spacing of 0.02. With only Gamma = 0.5 given, the same width gives NE = 200. The
  // upper cap on NE is the largest value a signed 32-bit count can hold.
  if (*Gamma == 0.0 && *NE == 0) {
    *NE = 1000;
    *Gamma = 5.0 * width / 1000.0;
    VerbosityPrintf(0x2, "Automatically set number of energy points (NE=%d) and lifetime (Gamma=%22.15E) for %s\n",
                    int(*NE), *Gamma, state);
  } else if (*NE == 0) {
    // Keep at least one step: a width above five windows would truncate to none.
    const double steps = std::floor(5.0 * width / *Gamma);
    *NE = steps < 1.0 ? 1u : steps > 2147483647.0 ? 2147483647u : uint32_t(steps);
    VerbosityPrintf(0x2, "Automatically set number of energy points (NE=%d) for %s\n", int(*NE), state);
  } else if (*Gamma == 0.0) {
    *Gamma = 5.0 * width / double(*NE);
    VerbosityPrintf(0x2, "Automatically set lifetime (Gamma=%22.15E) for %s\n", *Gamma, state);
  }
  return 0;
}

double ResonantNormSquared(const WaveFunctionType& x) {
  if (x.N == 0) return 0.0;
  double n2 = 0.0;
  WaveFunctionCalculateNormSqr(x, &n2);
  return n2;
}

// Divides by the squared norm so that psi need not be normalized: an expectation value of 6 with
// squared norm 2 gives 3. For a norm of almost zero the undivided value is returned.
double ResonantStateEnergy(const OperatorType& H, const WaveFunctionType& psi) {
  const double e = PsiHermitianOperatorPsi(H, psi);
  const double n2 = ResonantNormSquared(psi);
  return n2 > 2.220446049250313e-16 ? e / n2 : e;
}

// Restrictions passed by the caller take precedence over those stored in the operator; the two
// sets are not combined.
int ResonantApply(const OperatorType& O, const WaveFunctionType& x, WaveFunctionType* out,
                  const DeterminantRestrictionType& R) {
  if (R.N > 0) return OperatorPsiRestricted(O, x, out, R);
  if (O.Restrictions.N > 0) return OperatorPsiRestricted(O, x, out, O.Restrictions);
  return OperatorPsi(O, x, out);
}
