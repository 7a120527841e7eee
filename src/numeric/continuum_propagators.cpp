// Self-energies of discrete continua and the resolvent of the local states they couple to.
#include "numeric/continuum_propagators.h"

#include <cstdio>

namespace {

// Element (i, j) of a coupling matrix as a real number (the real part of complex storage).
inline double ContinuumCoupling(const CompactMatrixType& V, size_t i, size_t j) {
  // Row-major position, formed in size_t. With 3 columns, element (1, 2) has k = 5, and in complex
  // storage its real part is data[10].
  const size_t k = i * V.Nj + j;
  return V.QComplex ? V.data[2 * k] : V.data[k];
}

void ContinuumSay(const char* routine, const char* what) {
  std::printf("error in %s: %s\n", routine, what);
  std::fflush(stdout);
}

// The level energies of channel m: its own list (form A) or the shared one (form B).
inline const std::vector<double>& ContinuumLevels(const std::vector<std::vector<double>>& E, size_t m) {
  return E[m];
}
inline const std::vector<double>& ContinuumLevels(const std::vector<double>& E, size_t) { return E; }

inline size_t ContinuumLevelListCount(const std::vector<std::vector<double>>& E) { return E.size(); }
// A shared list serves any number of channels, so the largest size_t is returned and the count
// check in ContinuumSizesFit cannot fail for it.
inline size_t ContinuumLevelListCount(const std::vector<double>&) { return size_t(-1); }

// Checks that every size agrees with the first coupling matrix; prints why not.
template <class Levels>
bool ContinuumSizesFit(const char* routine, const std::vector<double>& a, const std::vector<double>& b,
                       const Levels& E, const std::vector<CompactMatrixType>& V, const std::vector<Complex16>& x) {
  // This test has to come first, because the reference column count is read from V[0] right after
  // it.
  if (V.empty()) {
    ContinuumSay(routine, "the list of coupling matrices is empty");
    return false;
  }
  const size_t n = V[0].Nj, M = V.size();
  char text[200];
  if (n == 0) {
    ContinuumSay(routine, "the coupling matrices have no column");
    return false;
  }
  // b may be longer than the channel list, the surplus being ignored, whereas a and x must match
  // the number of local states exactly.
  if (b.size() < M) {
    std::snprintf(text, sizeof text, "b holds %zu offsets for %zu channels", b.size(), M);
    ContinuumSay(routine, text);
    return false;
  }
  if (ContinuumLevelListCount(E) < M) {
    std::snprintf(text, sizeof text, "E holds %zu level lists for %zu channels", ContinuumLevelListCount(E), M);
    ContinuumSay(routine, text);
    return false;
  }
  if (a.size() != n || x.size() != n) {
    std::snprintf(text, sizeof text, "a holds %zu and x %zu values for %zu local states", a.size(), x.size(), n);
    ContinuumSay(routine, text);
    return false;
  }
  for (size_t m = 0; m < M; ++m) {
    if (V[m].Nj != n) {
      std::snprintf(text, sizeof text, "coupling matrix %zu has %u columns, not %zu", m, unsigned(V[m].Nj), n);
      ContinuumSay(routine, text);
      return false;
    }
    // Indexing E by m is valid here because the list count was compared with M above. Extra
    // energies are accepted, as only the first Ni are used.
    if (ContinuumLevels(E, m).size() < V[m].Ni) {
      std::snprintf(text, sizeof text, "channel %zu has %u levels but %zu energies", m, unsigned(V[m].Ni),
                    ContinuumLevels(E, m).size());
      ContinuumSay(routine, text);
      return false;
    }
  }
  return true;
}

// Sigma of one channel into the complex n x n matrix R (added when accumulate is set). The sizes
// are checked by the caller.
void ContinuumAddSigma(Complex16 z, double b, const std::vector<double>& E, const CompactMatrixType& V,
                       CompactMatrixType* R) {
  // Contributions are added to what R already holds, which lets ContinuumPropagator sum several
  // channels into one matrix by repeated calls.
  const size_t L = V.Ni, n = V.Nj;
  Complex16* r = R->ComplexData();
  for (size_t i = 0; i < L; ++i) {
    // f is 1 / (z - b - E[i]), written as the conjugate over the squared modulus. With d = 3 and w
    // = 4, q is 25 and f is 0.12 - 0.16i. q vanishes when d and w are both zero, so z must not
    // coincide with a shifted level.
    const double d = z.re - b - E[i], w = z.im;
    const double q = d * d + w * w;
    const Complex16 f = {d / q, -w / q};
    for (size_t j = 0; j < n; ++j) {
      const double vij = ContinuumCoupling(V, i, j);
      // A zero coupling makes the whole row j contribution of this level vanish, so the inner loop
      // is skipped.
      if (vij == 0.0) continue;
      for (size_t l = 0; l < n; ++l) {
        const double c = vij * ContinuumCoupling(V, i, l);
        r[j * n + l].re += c * f.re;
        r[j * n + l].im += c * f.im;
      }
    }
  }
}

// Builds the matrix a + Sigma(z2) - z1, inverts it and returns the expectation value of the
// inverse in the state x. For one uncoupled state with a = 1, x = 1 and z1 = 1 + 0.5i, the matrix
// is -0.5i and the result 2i. The sizes must have passed ContinuumSizesFit, since nothing is
// checked here; a failure prints a message and yields zero.
template <class Levels>
Complex16 ContinuumPropagator(Complex16 z1, Complex16 z2, const std::vector<double>& a, const std::vector<double>& b,
                              const Levels& E, const std::vector<CompactMatrixType>& V,
                              const std::vector<Complex16>& x) {
  const size_t n = V[0].Nj;
  CompactMatrixType R;
  R.Ni = R.Nj = static_cast<uint32_t>(n);
  R.QComplex = 1;
  if (InitCompactMatrix(&R) != 0) {
    std::printf("Could not initialize matrix in CompactMatrixMultiply\n");
    std::fflush(stdout);
    return {0.0, 0.0};
  }
  for (size_t m = 0; m < V.size(); ++m) ContinuumAddSigma(z2, b[m], ContinuumLevels(E, m), V[m], &R);
  Complex16* r = R.ComplexData();
  // The local energies and z1 enter on the diagonal only; coupling between different local states
  // comes from the self-energies alone.
  for (size_t j = 0; j < n; ++j) r[j * n + j] = r[j * n + j] + (a[j] - z1);
  // r was taken before this call and is read after it, so the inversion has to leave its result in
  // the same storage.
  if (CompactMatrixInverse(&R) != 0.0) {
    std::printf("error in CalcPropagatorContinuum: the matrix could not be inverted\n");
    std::fflush(stdout);
    return {0.0, 0.0};
  }
  Complex16 result = {0.0, 0.0};
  // Forms y = R x row by row and contracts it with the conjugate of x, so a common phase factor on
  // x does not change the result.
  for (size_t j = 0; j < n; ++j) {
    Complex16 y = {0.0, 0.0};
    for (size_t l = 0; l < n; ++l) y += r[j * n + l] * x[l];
    result += Complex16{x[j].re, -x[j].im} * y;
  }
  return result;
}

template <class Levels>
std::vector<double> ContinuumSpectrum(const std::vector<double>& grid, double g1, double g2,
                                      const std::vector<double>& a, const std::vector<double>& b, const Levels& E,
                                      const std::vector<CompactMatrixType>& V, const std::vector<Complex16>& x) {
  std::vector<double> r(grid.size(), 0.0);
  // An empty grid returns before the size check, so an empty result for a non-empty grid means
  // that the sizes did not fit.
  if (grid.empty()) return r;
  if (!ContinuumSizesFit("CalcSpectrumContinuum", a, b, E, V, x)) return {};
  // g1 and g2 are full widths, halved to give the imaginary parts: g1 acts on the local states
  // through z1, g2 on the continuum levels through z2. A point whose matrix cannot be inverted
  // stays in the spectrum as 0.
  for (size_t k = 0; k < grid.size(); ++k)
    r[k] = ContinuumPropagator({grid[k], g1 / 2.0}, {grid[k], g2 / 2.0}, a, b, E, V, x).im;
  return r;
}

}  // namespace

// Gives the self-energy of a single channel as a complex square matrix with one row per column of
// V. Surplus energies are ignored; on too few energies or failed initialisation a
// default-constructed matrix comes back.
CompactMatrixType CalcSigmaContinuum(Complex16 z, double b, const std::vector<double>& E, const CompactMatrixType& V) {
  if (E.size() < V.Ni) {
    std::printf("error in CalcSigmaContinuum: %u levels but %u energies\n", unsigned(V.Ni), unsigned(E.size()));
    std::fflush(stdout);
    return CompactMatrixType{};
  }
  CompactMatrixType R;
  R.Ni = R.Nj = V.Nj;
  R.QComplex = 1;
  if (InitCompactMatrix(&R) != 0) {
    std::printf("Could not initialize matrix in CompactMatrixMultiply\n");
    std::fflush(stdout);
    return CompactMatrixType{};
  }
  ContinuumAddSigma(z, b, E, V, &R);
  return R;
}

// Form with a separate level list for each channel. A size mismatch also returns zero, so only the
// printed message tells it from a true zero.
Complex16 CalcPropagatorContinuum(Complex16 z1, Complex16 z2, const std::vector<double>& a, const std::vector<double>& b,
                                  const std::vector<std::vector<double>>& E, const std::vector<CompactMatrixType>& V,
                                  const std::vector<Complex16>& x) {
  if (!ContinuumSizesFit("CalcPropagatorContinuum", a, b, E, V, x)) return {0.0, 0.0};
  return ContinuumPropagator(z1, z2, a, b, E, V, x);
}

// Form with one level list shared by all channels, which then differ only by their offset b[m] and
// their coupling matrix.
Complex16 CalcPropagatorContinuum(Complex16 z1, Complex16 z2, const std::vector<double>& a, const std::vector<double>& b,
                                  const std::vector<double>& E, const std::vector<CompactMatrixType>& V,
                                  const std::vector<Complex16>& x) {
  if (!ContinuumSizesFit("CalcPropagatorContinuum", a, b, E, V, x)) return {0.0, 0.0};
  return ContinuumPropagator(z1, z2, a, b, E, V, x);
}

// The unnamed fourth number is accepted but has no influence on the result.
std::vector<double> CalcSpectrumContinuum(const std::vector<double>& grid, double g1, double g2, double,
                                          const std::vector<double>& a, const std::vector<double>& b,
                                          const std::vector<std::vector<double>>& E,
                                          const std::vector<CompactMatrixType>& V, const std::vector<Complex16>& x) {
  return ContinuumSpectrum(grid, g1, g2, a, b, E, V, x);
}

// Same calculation with a shared level list; the overloads of ContinuumLevels select the list at
// compile time.
std::vector<double> CalcSpectrumContinuum(const std::vector<double>& grid, double g1, double g2, double,
                                          const std::vector<double>& a, const std::vector<double>& b,
                                          const std::vector<double>& E, const std::vector<CompactMatrixType>& V,
                                          const std::vector<Complex16>& x) {
  return ContinuumSpectrum(grid, g1, g2, a, b, E, V, x);
}
