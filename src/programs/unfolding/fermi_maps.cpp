// Fermi-surface maps and their characters, plain and unfolded.
#include "programs/unfolding/fermi_maps.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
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
// (record c + stride m for energy point m) at element offset `at`: the end points take 2w,
// inside the linear split is smoothed over four energy points. base[m] is the first element of
// record m, so that an addition reads no matrix record.
inline void FermiSpread(double* const* base, int c, int stride, int NE, double x, double w, size_t at) {
  // A zero weight adds nothing (the maps hold no negative zeros to be turned positive); most
  // folded bands of a nearly pure super cell have a zero unfolding weight.
  if (w == 0.0 || std::isnan(x)) return;
  const double X = std::floor(x);
  if (X >= NE - 1) {
    base[c + stride * NE][at] += 2.0 * w;
  } else if (X <= 0) {
    base[c][at] += 2.0 * w;
  } else {
    const int m = static_cast<int>(X);
    const double f = x - X;
    base[c + stride * (m - 1)][at] += 0.25 * w * (1.0 - f);
    base[c + stride * m][at] += w * (0.25 * f + 0.5 * (1.0 - f));
    base[c + stride * (m + 1)][at] += w * (0.5 * f + 0.25 * (1.0 - f));
    base[c + stride * (m + 2)][at] += 0.25 * w * f;
  }
}

std::vector<double*> FermiMapBases(MatrixType* maps, int nRecords) {
  std::vector<double*> base(static_cast<size_t>(nRecords));
  for (int m = 0; m < nRecords; ++m) base[static_cast<size_t>(m)] = maps[m].re.data();
  return base;
}

// The characters of the shifted-phase callback for every shift of a k-point at once. The phases
// P[j][s] = exp(-i g_s.r_j) are fixed for the call; per k-point the eigenstates come from one
// divide-and-conquer diagonalisation and the sums S[n][s] = sum_j V[n][j] P[j][s] from one matrix
// product. The buffers are kept from one k-point to the next.
class FermiAllShifts {
  // Spare elements at the end of every array handed to BLAS and LAPACK, whose complex kernels
  // read past the ends of their arrays.
  static constexpr size_t kFermiLapackTail = 512;

 public:
  FermiAllShifts(int NOrb, int nShift, std::vector<Complex16> phases)
      : n_(static_cast<size_t>(NOrb)), nShift_(nShift), P_(std::move(phases)) {
    P_.resize(P_.size() + kFermiLapackTail);
  }

  // Eigenvalues (ascending) and W[s][n][c] (columns U A, U, U B of the shifted-phase callback) of
  // H. 0; 1 after a message.
  int Compute(const TightBindingDef& model, const MatrixType& H, std::vector<double>* e, std::vector<double>* W) {
    const int N = static_cast<int>(n_);
    e->resize(n_);
    // The buffers are kept from call to call, so no k-point allocates.
    h_.resize(n_ * n_ + kFermiLapackTail);
    for (size_t a = 0; a < n_; ++a)
      for (size_t j = 0; j < n_; ++j) h_[a * n_ + j] = Complex16{H.re[a][j], H.complex ? H.im[a][j] : 0.0};
    if (work_.empty()) {
      // Workspace query.
      Complex16 w{0.0, 0.0};
      double rw = 0.0;
      int iw = 0;
      if (Zheevd(N, e->data(), &w, -1, &rw, -1, &iw, -1) != 0) return Fallback(H, e);
      work_.resize(static_cast<size_t>(w.re) + kFermiLapackTail);
      rwork_.resize(static_cast<size_t>(rw) + kFermiLapackTail);
      iwork_.resize(static_cast<size_t>(iw) + kFermiLapackTail);
    }
    if (Zheevd(N, e->data(), work_.data(), static_cast<int>(work_.size() - kFermiLapackTail), rwork_.data(),
               static_cast<int>(rwork_.size() - kFermiLapackTail), iwork_.data(),
               static_cast<int>(iwork_.size() - kFermiLapackTail)) != 0) {
      if (Fallback(H, e)) return 1;
    } else {
      // The column-major routine saw the row-major H as its conjugate: its eigenvector n, stored
      // contiguously, is row n of V conjugated, as Eigensystem delivers V.
      for (size_t k = 0; k < n_ * n_; ++k) h_[k].im = -h_[k].im;
    }
    std::vector<char> impurity;
    TightBindingOrbitalClasses(model, H, &impurity);
    A_.assign(n_, 0.0);
    B_.assign(n_, 0.0);
    for (size_t a = 0; a < n_; ++a)
      for (size_t j = 0; j < n_; ++j) {
        const Complex16 z = h_[a * n_ + j];
        (impurity[j] ? A_[a] : B_[a]) += z.re * z.re + z.im * z.im;
      }
    // P (row-major NOrb x nShift) read column-major is P^T and the row-major V is V^T, so
    // S^T = P^T V^T lands column-major as S[s + nShift n].
    S_.resize(static_cast<size_t>(nShift_) * n_ + kFermiLapackTail);
    // The maps the same bits at every thread count, as the other dense results.
    const lapack::DenseProductScope sameBits(double(nShift_) * double(N) * double(N));
    lapack::Zgemm('N', 'N', nShift_, N, N, Complex16{1.0, 0.0}, P_.data(), nShift_, h_.data(), N, Complex16{0.0, 0.0},
                  S_.data(), nShift_);
    W->resize(static_cast<size_t>(nShift_) * n_ * 3);
    for (int s = 0; s < nShift_; ++s)
      for (size_t a = 0; a < n_; ++a) {
        const Complex16 z = S_[static_cast<size_t>(s) + static_cast<size_t>(nShift_) * a];
        double U = (z.re * z.re + z.im * z.im) / N;
        if (U < DBL_EPSILON) U = 0.0;
        double* w = W->data() + (static_cast<size_t>(s) * n_ + a) * 3;
        w[0] = U * A_[a];
        w[1] = U;
        w[2] = U * B_[a];
      }
    return 0;
  }

 private:
  int Zheevd(int N, double* e, Complex16* work, int lwork, double* rwork, int lrwork, int* iwork, int liwork) {
    const lapack::DecompositionScope scope(lapack::Cube(N));
    const char jobz = 'V', uplo = 'L';
    int info = 0;
    zheevd_(&jobz, &uplo, &N, h_.data(), &N, e, work, &lwork, rwork, &lrwork, iwork, &liwork, &info, 1, 1);
    return info;
  }

  // The eigenvectors by Eigensystem when the divide-and-conquer routine fails.
  int Fallback(const MatrixType& H, std::vector<double>* e) {
    MatrixType V;
    if (Eigensystem(H, &V, e->data())) {
      std::printf("Error in TightBindingFermiCharacterUnfolding: H(k) could not be diagonalised\n");
      return 1;
    }
    for (size_t a = 0; a < n_; ++a)
      for (size_t j = 0; j < n_; ++j) h_[a * n_ + j] = Complex16{V.re[a][j], V.complex ? V.im[a][j] : 0.0};
    return 0;
  }

  size_t n_;
  int nShift_;
  std::vector<Complex16> P_, h_, S_, work_;
  std::vector<double> A_, B_, rwork_;
  std::vector<int> iwork_;
};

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
  const std::vector<double*> base = FermiMapBases(maps, nCharacter * (NE + 1));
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
          FermiSpread(base.data(), c, nCharacter, NE, (e[static_cast<size_t>(n)] - Emin) / dE, W.re[n][c],
                      static_cast<size_t>(i) * static_cast<size_t>(C) + static_cast<size_t>(t));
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
  const std::vector<double*> base = FermiMapBases(maps, nCharacter * (NE + 1));
  const int nShift = nz1 * nz2;
  const double dE = (Emax - Emin) / NE;
  const int NOrb = model.NOrbitals;
  // The shifted-phase callback is evaluated for all shifts of a k-point at once; its phases
  // exp(-i g.r_j) depend on the shift and the orbital only.
  const bool allShifts = callback == &EigenFunctionToCharactersOnsiteEnergyPhaseRGBkshifted;
  std::vector<double> Wall;
  std::unique_ptr<FermiAllShifts> shifted;
  if (allShifts && f1 > 0 && f2 > 0) {
    std::vector<int> atomOf;
    if (TightBindingOrbitalAtoms(model, &atomOf)) {
      std::printf("Error in %s: the orbitals of the model do not match its atoms\n", caller);
      return 1;
    }
    std::vector<Complex16> P(static_cast<size_t>(NOrb) * static_cast<size_t>(nShift));
    for (int j = 0; j < NOrb; ++j) {
      double r[3];
      AtomCartesianPosition(model.Crystal, model.Crystal.Atom[static_cast<size_t>(atomOf[static_cast<size_t>(j)])], r);
      for (int s1 = 0; s1 < nz1; ++s1)
        for (int s2 = 0; s2 < nz2; ++s2) {
          double phi = 0;
          for (int d = 0; d < 3; ++d) phi += (s1 * b1[d] + s2 * b2[d]) * r[d];
          P[static_cast<size_t>(j) * static_cast<size_t>(nShift) + static_cast<size_t>(s1 * nz2 + s2)] =
              Complex16{std::cos(phi), -std::sin(phi)};
        }
    }
    shifted = std::make_unique<FermiAllShifts>(NOrb, nShift, std::move(P));
  }
  MatrixType H, V, W;
  std::vector<double> e;
  for (int i = 0; i < f1; ++i)
    for (int t = 0; t < f2; ++t) {
      double k[3];
      for (int d = 0; d < 3; ++d) k[d] = k0[d] + i * b1[d] / f1 + t * b2[d] / f2;
      if (allShifts) {
        if (CreateHamiltonianFromTightBindingDef(model, k, &H) || H.Ni != NOrb) {
          std::printf("Error in %s: no Hamiltonian at k = (%g, %g, %g)\n", caller, k[0], k[1], k[2]);
          return 1;
        }
        if (shifted->Compute(model, H, &e, &Wall)) return 1;
      } else if (FermiEigenstates(model, k, &H, &V, &e, caller)) {
        return 1;
      }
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
          const size_t at = static_cast<size_t>(s1 * f1 + i) * static_cast<size_t>(C) + static_cast<size_t>(s2 * f2 + t);
          for (int c = 0; c < nCharacter; ++c)
            for (int n = 0; n < NOrb; ++n)
              FermiSpread(base.data(), c, nCharacter, NE, (e[static_cast<size_t>(n)] - Emin) / dE,
                          w[static_cast<size_t>(n) * 3 + static_cast<size_t>(c)], at);
        }
    }
  return 0;
}
