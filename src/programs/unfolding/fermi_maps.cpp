// Fermi-surface maps and their characters, plain and unfolded.
#include "programs/unfolding/fermi_maps.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/complex16.h"
#include "numeric/lapack_wrappers.h"
#include "programs/unfolding/band_characters.h"

namespace {

// The maps' common shape, checked for every record the routine may write. 0 or 1 after a message.
int FermiMapsCheck(const MatrixType* maps, int nRecords, int minRows, int minCols, int NE, const char* caller) {
  if (NE < 1) {
    std::printf("Error in %s: the energy grid needs NE >= 1, not %i\n", caller, NE);
    return 1;
  }
  const int R = maps[0].Ni, C = maps[0].Nj;
  if (R < minRows || C < minCols) {
    std::printf("Error in %s: maps of %i x %i elements are too small (at least %i x %i)\n", caller, R, C, minRows,
                minCols);
    return 1;
  }
  for (int m = 0; m < nRecords; ++m)
    if (maps[m].Ni != R || maps[m].Nj != C || maps[m].complex || maps[m].re.block.size() < maps[m].ElementCount()) {
      std::printf("Error in %s: map %i is not a real %i x %i matrix like map 0\n", caller, m, R, C);
      return 1;
    }
  return 0;
}

int FermiCharacterCountCheck(int nCharacter, TightBindingCharacterCallback callback, const char* caller) {
  if (nCharacter < 0 || nCharacter > kTightBindingCharacterColumns || (nCharacter > 0 && callback == nullptr)) {
    std::printf("Error in %s: the callbacks make %i characters, %i asked for\n", caller, kTightBindingCharacterColumns,
                nCharacter);
    return 1;
  }
  return 0;
}

// H(k) and its eigensystem; 1 after a message.
int FermiEigenstates(const TightBindingDef& model, const double* k, MatrixType* H, MatrixType* V,
                     std::vector<double>* e, const char* caller) {
  e->resize(static_cast<size_t>(model.NOrbitals > 0 ? model.NOrbitals : 1));
  if (CreateHamiltonianFromTightBindingDef(model, k, H) || H->Ni != model.NOrbitals || Eigensystem(*H, V, e->data())) {
    std::printf("Error in %s: no eigenstates at k = (%g, %g, %g)\n", caller, k[0], k[1], k[2]);
    return 1;
  }
  return 0;
}

// Weight w of a state at grid position x = (E - Emin)/dE into the maps of one character
// (record c + stride m for energy point m), element (i, t): the end points take 2w, inside the
// linear split is smoothed over four energy points.
inline void FermiSpread(MatrixType* maps, int c, int stride, int NE, double x, double w, int i, int t) {
  if (std::isnan(x)) return;
  const double X = std::floor(x);
  if (X >= NE - 1) {
    maps[c + stride * NE].re[i][t] += 2.0 * w;
  } else if (X <= 0) {
    maps[c].re[i][t] += 2.0 * w;
  } else {
    const int m = static_cast<int>(X);
    const double f = x - X;
    maps[c + stride * (m - 1)].re[i][t] += 0.25 * w * (1.0 - f);
    maps[c + stride * m].re[i][t] += w * (0.25 * f + 0.5 * (1.0 - f));
    maps[c + stride * (m + 1)].re[i][t] += w * (0.5 * f + 0.25 * (1.0 - f));
    maps[c + stride * (m + 2)].re[i][t] += 0.25 * w * f;
  }
}

// The characters of the shifted-phase callback for every shift at once: the sums
// S[n][s] = sum_j V[n][j] exp(-i g_s.r_j) as one matrix product, then the columns U A, U, U B of
// EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted. W[s] receives the NOrb x 3 matrix of
// shift s. 0 or 1 after a message.
int FermiShiftedCharactersAllShifts(const TightBindingDef& model, const MatrixType& H, const MatrixType& V,
                                    const std::vector<double>& cosPhi, const std::vector<double>& sinPhi, int nShift,
                                    std::vector<double>* W) {
  const int NOrb = H.Ni;
  const size_t n = static_cast<size_t>(NOrb);
  std::vector<char> impurity;
  TightBindingOrbitalClasses(model, H, &impurity);
  std::vector<Complex16> v(n * n), S(static_cast<size_t>(nShift) * n);
  std::vector<double> A(n, 0.0), B(n, 0.0);
  for (size_t a = 0; a < n; ++a)
    for (size_t j = 0; j < n; ++j) {
      const double re = V.re[a][j];
      const double im = V.complex ? V.im[a][j] : 0.0;
      v[a * n + j] = Complex16{re, im};
      (impurity[j] ? A[a] : B[a]) += re * re + im * im;
    }
  // P (row-major NOrb x nShift) holds exp(-i g_s.r_j); read column-major it is P^T, and the
  // row-major eigenvectors are V^T, so S^T = P^T V^T lands column-major as S[s + nShift a].
  std::vector<Complex16> P(n * static_cast<size_t>(nShift));
  for (size_t j = 0; j < n; ++j)
    for (int s = 0; s < nShift; ++s) {
      const size_t at = j * static_cast<size_t>(nShift) + static_cast<size_t>(s);
      P[at] = Complex16{cosPhi[at], -sinPhi[at]};
    }
  lapack::Zgemm('N', 'N', nShift, NOrb, NOrb, Complex16{1.0, 0.0}, P.data(), nShift, v.data(), NOrb,
                Complex16{0.0, 0.0}, S.data(), nShift);
  W->resize(static_cast<size_t>(nShift) * n * 3);
  for (int s = 0; s < nShift; ++s)
    for (size_t a = 0; a < n; ++a) {
      const Complex16 z = S[static_cast<size_t>(s) + static_cast<size_t>(nShift) * a];
      double U = (z.re * z.re + z.im * z.im) / NOrb;
      if (U < DBL_EPSILON) U = 0.0;
      double* w = W->data() + (static_cast<size_t>(s) * n + a) * 3;
      w[0] = U * A[a];
      w[1] = U;
      w[2] = U * B[a];
    }
  return 0;
}

}  // namespace

int TightBindingFermi(const TightBindingDef& model, double Emin, double Emax, int NE, const double* k0,
                      const double* b1, const double* b2, MatrixType* maps) {
  const char* caller = "TightBindingFermi";
  if (FermiMapsCheck(maps, NE >= 1 ? NE + 1 : 1, 2, 2, NE, caller)) return 1;
  const int R = maps[0].Ni, C = maps[0].Nj;
  const double dE = (Emax - Emin) / NE;
  MatrixType H, V;
  std::vector<double> e;
  for (int i = 0; i < R; ++i)
    for (int t = 0; t < C; ++t) {
      double k[3];
      for (int d = 0; d < 3; ++d) k[d] = i * b1[d] / (R - 1) + k0[d] + t * b2[d] / (C - 1);
      if (FermiEigenstates(model, k, &H, &V, &e, caller)) return 1;
      for (int n = 0; n < model.NOrbitals; ++n) {
        const double x = (e[static_cast<size_t>(n)] - Emin) / dE;
        if (std::isnan(x)) continue;
        const double X = std::floor(x);
        if (X >= NE) {
          maps[NE].re[i][t] += 1.0;
        } else if (X < 0) {
          maps[0].re[i][t] += 1.0;
        } else {
          const int m = static_cast<int>(X);
          maps[m].re[i][t] += (X + 1.0) - x;
          maps[m + 1].re[i][t] += x - X;
        }
      }
    }
  return 0;
}

int TightBindingFermiCharacter(const TightBindingDef& model, double Emin, double Emax, int NE, const double* k0,
                               const double* b1, const double* b2, MatrixType* maps, int nCharacter,
                               TightBindingCharacterCallback callback) {
  const char* caller = "TightBindingFermiCharacter";
  if (FermiCharacterCountCheck(nCharacter, callback, caller)) return 1;
  if (nCharacter == 0) return 0;
  if (FermiMapsCheck(maps, NE >= 1 ? nCharacter * (NE + 1) : 1, 2, 2, NE, caller)) return 1;
  const int R = maps[0].Ni, C = maps[0].Nj;
  const double dE = (Emax - Emin) / NE;
  MatrixType H, V, W;
  std::vector<double> e;
  for (int i = 0; i < R; ++i)
    for (int t = 0; t < C; ++t) {
      double k[3];
      for (int d = 0; d < 3; ++d) k[d] = i * b1[d] / (R - 1) + k0[d] + t * b2[d] / (C - 1);
      if (FermiEigenstates(model, k, &H, &V, &e, caller)) return 1;
      if (callback(model, H, nullptr, V, &W)) return 1;
      for (int c = 0; c < nCharacter; ++c)
        for (int n = 0; n < model.NOrbitals; ++n)
          FermiSpread(maps, c, nCharacter, NE, (e[static_cast<size_t>(n)] - Emin) / dE, W.re[n][c], i, t);
    }
  return 0;
}

int TightBindingFermiCharacterUnfolding(const TightBindingDef& model, double Emin, double Emax, int NE,
                                        const double* k0, const double* b1, const double* b2, int nz1, int nz2,
                                        MatrixType* maps, int nCharacter, TightBindingCharacterCallback callback) {
  const char* caller = "TightBindingFermiCharacterUnfolding";
  if (FermiCharacterCountCheck(nCharacter, callback, caller)) return 1;
  if (nz1 < 1 || nz2 < 1) {
    std::printf("Error in %s: the numbers of zones must be at least 1 (%i, %i)\n", caller, nz1, nz2);
    return 1;
  }
  if (nCharacter == 0) return 0;
  if (FermiMapsCheck(maps, NE >= 1 ? nCharacter * (NE + 1) : 1, 1, 1, NE, caller)) return 1;
  const int R = maps[0].Ni, C = maps[0].Nj;
  const int f1 = R / nz1, f2 = C / nz2;
  const int nShift = nz1 * nz2;
  const double dE = (Emax - Emin) / NE;
  const int NOrb = model.NOrbitals;
  // The shifted-phase callback is evaluated for all shifts of a k-point at once; its phases
  // exp(-i g.r_j) depend on the shift and the orbital only.
  const bool allShifts = callback == &EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted;
  std::vector<double> cosPhi, sinPhi, Wall;
  if (allShifts && f1 > 0 && f2 > 0) {
    std::vector<int> atomOf;
    if (TightBindingOrbitalAtoms(model, &atomOf)) {
      std::printf("Error in %s: the orbitals of the model do not match its atoms\n", caller);
      return 1;
    }
    cosPhi.resize(static_cast<size_t>(NOrb) * static_cast<size_t>(nShift));
    sinPhi.resize(cosPhi.size());
    for (int j = 0; j < NOrb; ++j) {
      double r[3];
      AtomCartesianPosition(model.Crystal, model.Crystal.Atom[static_cast<size_t>(atomOf[static_cast<size_t>(j)])], r);
      for (int s1 = 0; s1 < nz1; ++s1)
        for (int s2 = 0; s2 < nz2; ++s2) {
          double phi = 0;
          for (int d = 0; d < 3; ++d) phi += (s1 * b1[d] + s2 * b2[d]) * r[d];
          const size_t at = static_cast<size_t>(j) * static_cast<size_t>(nShift) + static_cast<size_t>(s1 * nz2 + s2);
          cosPhi[at] = std::cos(phi);
          sinPhi[at] = std::sin(phi);
        }
    }
  }
  MatrixType H, V, W;
  std::vector<double> e;
  for (int i = 0; i < f1; ++i)
    for (int t = 0; t < f2; ++t) {
      double k[3];
      for (int d = 0; d < 3; ++d) k[d] = k0[d] + i * b1[d] / f1 + t * b2[d] / f2;
      if (FermiEigenstates(model, k, &H, &V, &e, caller)) return 1;
      if (allShifts && FermiShiftedCharactersAllShifts(model, H, V, cosPhi, sinPhi, nShift, &Wall)) return 1;
      for (int s1 = 0; s1 < nz1; ++s1)
        for (int s2 = 0; s2 < nz2; ++s2) {
          const double* w = nullptr;
          if (allShifts) {
            w = Wall.data() + static_cast<size_t>(s1 * nz2 + s2) * static_cast<size_t>(NOrb) * 3;
          } else {
            double g[3];
            for (int d = 0; d < 3; ++d) g[d] = s1 * b1[d] + s2 * b2[d];
            if (callback(model, H, g, V, &W)) return 1;
            w = W.re.data();
          }
          const int row = s1 * f1 + i, col = s2 * f2 + t;
          for (int c = 0; c < nCharacter; ++c)
            for (int n = 0; n < NOrb; ++n)
              FermiSpread(maps, c, nCharacter, NE, (e[static_cast<size_t>(n)] - Emin) / dE,
                          w[static_cast<size_t>(n) * 3 + static_cast<size_t>(c)], row, col);
        }
    }
  return 0;
}
