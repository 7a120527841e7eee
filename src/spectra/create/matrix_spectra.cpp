// Spectra of dense matrices, lattice Fourier transforms of site spectra and the triangular
// lattice.
#include "spectra/create/matrix_spectra.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "greens/chains/green_records.h"
#include "host/parallel_work.h"
#include "numeric/spectrum_analysis.h"

namespace {

// Fills spectra on uniform energy grids, where NE counts steps, so a record needs NE + 1 points.
// The four entry points do not call one another: they invert z - H point by point, diagonalise a
// matrix once and place its eigenvalues on the grid, mix existing spectra with phases, or sum
// Gaussians over a mesh of poles. CompactMatrixToSpectra allocates its own records, while the
// others write into records that the caller has already allocated. Failures are returned as 1.
constexpr double kMatrixSpectraPi = 3.141592653589793;

void MatrixSpectraSay(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int MatrixToSpectrum(const MatrixType& H, double shift, double Gamma, const MatrixType* V, const SpectraType* Sigma,
                     unsigned n, SpectraType* out) {
  std::printf("Start of MatrixToSpectrum\n");
  if (out == nullptr || out->NE < 0) return 1;
  // NE steps have NE + 1 end points, and the loop below visits both ends of the grid.
  const size_t points = size_t(out->NE) + 1;
  if (out->Re.size() < points || out->Im.size() < points) {
    MatrixSpectraSay("error in MatrixToSpectrum: the output spectrum is not allocated");
    return 1;
  }
  for (unsigned k = 0; k < n; ++k) {
    // Self-energies are read by point index and only their length is checked, so the caller must
    // supply them on the energies of out.
    if (Sigma[k].Re.size() < points || Sigma[k].Im.size() < points) {
      std::printf("error in MatrixToSpectrum: self-energy spectrum %u holds fewer than the %u points of the output\n",
                  k, unsigned(points));
      std::fflush(stdout);
      return 1;
    }
  }
  for (size_t i = 0; i < points; ++i) {
    const double E = out->Emin + double(i) * out->dE;
    // M is rebuilt for each energy because the inversion below replaces it by its inverse. It is
    // complex even for a real H, since z carries i Gamma/2.
    MatrixType M;
    M.Ni = H.Ni;
    M.Nj = H.Nj;
    M.complex = 1;
    if (InitIdentityMatrix(&M) != 0) {
      MatrixSpectraSay("error in MatrixToSpectrum: no identity matrix of the size of H");
      return 1;
    }
    // The identity is scaled to z before H is subtracted; in the other order H would be scaled as
    // well. For a 1x1 H = 0.5 with E = 1, shift = 0 and Gamma = 0.2, M becomes 0.5 + 0.1i and its
    // inverse about 1.92 - 0.38i.
    if (MatrixScalarMultiply(&M, E + shift, Gamma / 2.0) != 0 || MatrixAdd(&M, H, -1.0, 0.0) != 0) {
      MatrixSpectraSay("error in MatrixToSpectrum: z - H failed");
      return 1;
    }
    for (unsigned k = 0; k < n; ++k) {
      if (MatrixAdd(&M, V[k], -Sigma[k].Re[i], -Sigma[k].Im[i]) != 0) {
        std::printf("error in MatrixToSpectrum: adding self-energy %u failed\n", k);
        std::fflush(stdout);
        return 1;
      }
    }
    // The first half of the diagnostic line shows M(0,0) before the inversion and the second half
    // shows it afterwards. Sigma[0] may only be read when n > 0.
    if (n > 0)
      std::printf("%lf %lf %lf %lf %lf | ", E, M.re[0][0], M.im[0][0], Sigma[0].Re[i], Sigma[0].Im[i]);
    else
      std::printf("%lf %lf %lf | ", E, M.re[0][0], M.im[0][0]);
    // A negative return marks failure here, unlike the nonzero status of the other matrix calls.
    // Points already written to out keep their new values when a later point fails.
    if (MatrixInverse(&M) < 0.0) {
      MatrixSpectraSay("\nerror in MatrixToSpectrum: the matrix could not be inverted");
      return 1;
    }
    std::printf("%lf %lf \n", M.re[0][0], M.im[0][0]);
    out->Re[i] = M.re[0][0];
    out->Im[i] = M.im[0][0];
  }
  std::fflush(stdout);
  return 0;
}

int CompactMatrixToSpectra(const CompactMatrixType* H, SpectraType* out, unsigned n, double Emin, double Emax,
                           unsigned NE) {
  if (H->Ni != H->Nj) {
    std::printf("CompactMatrixToSpectra expects square matrix as imput Ni=%i Nj=%i\n", int(H->Ni), int(H->Nj));
    return 1;
  }
  if (n > H->Ni) {
    std::printf("CompactMatrixToSpectra want more spectra (%i) then elements in matrix Ni=Nj=%i\n", int(n),
                int(H->Ni));
    return 1;
  }
  // The upper limit keeps NE + 1 within a signed 32-bit integer. Writing the test as !(Emax >
  // Emin) also rejects NaN ends.
  if (NE == 0 || NE > 2147483646u || !(Emax > Emin) || !std::isfinite(Emax - Emin)) {
    std::printf("CompactMatrixToSpectra needs NE > 0 and Emin < Emax, got NE=%u Emin=%g Emax=%g\n", NE, Emin, Emax);
    return 1;
  }
  const size_t rows = H->Ni, count = size_t(n) * n;
  std::vector<double> w;
  try {
    w.resize(rows);
  } catch (const std::bad_alloc&) {
    std::printf("malloc failed in CompactMatrixToSpectra");
    return 1;
  }
  SpectraType& head = out[0];
  // The first record doubles as the template for the allocation of the others, so its grid must be
  // set before the loop. With n = 0 nothing may be written to it.
  if (count > 0) {
    head.NE = int32_t(NE);
    head.Emin = Emin;
    head.Emax = Emax;
    head.EminPole = Emin;
    head.EmaxPole = Emax;
    head.dE = (Emax - Emin) / double(NE);
    head.Gamma = 0.0;
  }
  const bool complex = H->QComplex != 0;
  // Only a complex matrix needs the second set: its transform reads both parts of the sticks while
  // writing both parts of the result. A real matrix has sticks in Im alone and writes only Re, so
  // it can work in place.
  std::vector<SpectraType> T(complex ? count : 0);
  for (size_t s = 0; s < count; ++s) {
    if (SpectrumAllocate(head, &out[s]) != 0 || (complex && SpectrumAllocate(head, &T[s]) != 0)) {
      std::printf("SpectrumAllocate failed in CompactMatrixToSpectra\n");
      for (size_t r = 0; r <= s; ++r) SpectrumFree(&out[r]);
      return 1;
    }
  }
  if (count == 0) return 0;
  CompactMatrixType V;
  if (CompactMatrixEigensystem(H, &V, w.data()) != 0) {
    std::printf("CompactMatrixEigensystem failed in CompactMatrixToSpectra\n");
    return 1;
  }
  const double dE = head.dE;
  // Sticks: each eigenvalue's weight split linearly between the two points around it. The
  // points that received weight are remembered, so the principal-value sums skip the zeros.
  std::vector<char> touched(size_t(NE) + 1, 0);
  for (size_t m = 0; m < rows; ++m) {
    size_t p;
    double f;
    // Eigenvalues outside the grid are not dropped: their whole weight lands on the nearest end
    // point, which keeps the total weight but makes the end points collect everything beyond them.
    if (w[m] <= Emin) {
      p = 0;
      f = 0.0;
    } else if (w[m] >= Emax) {
      p = NE;
      f = 0.0;
    } else {
      // The split preserves both weight and mean energy. With Emin = 0, dE = 0.5 and w = 1.2, x is
      // 2.4, so point 2 (E = 1.0) gets 0.6 and point 3 (E = 1.5) gets 0.4, whose mean is again
      // 1.2.
      const double x = (w[m] - Emin) / dE;
      p = std::min(size_t(x), size_t(NE));
      f = x - double(p);
    }
    const double share[2] = {1.0 - f, f};
    for (int side = 0; side < 2; ++side) {
      const size_t point = p + size_t(side);
      // A zero share is skipped before the point is marked, so an eigenvalue exactly on a point
      // adds one support entry, not two.
      if (share[side] == 0.0 || point > NE) continue;
      touched[point] = 1;
      for (unsigned a = 0; a < n; ++a) {
        for (unsigned b = 0; b < n; ++b) {
          const size_t s = size_t(a) * n + b;
          if (!complex) {
            const double* row = V.RealData() + m * rows;
            out[s].Im[point] -= share[side] * row[a] * row[b];
          } else {
            const Complex16* row = V.ComplexData() + m * rows;
            // ure + i uim is v(a) conj(v(b)). A stick is -i times this weight, which puts -ure
            // into Im and +uim into Re.
            const double ure = row[a].re * row[b].re + row[a].im * row[b].im;
            const double uim = row[a].im * row[b].re - row[a].re * row[b].im;
            T[s].Im[point] -= share[side] * ure;
            T[s].Re[point] += share[side] * uim;
          }
        }
      }
    }
  }
  std::vector<size_t> support;
  for (size_t i = 0; i <= NE; ++i)
    if (touched[i]) support.push_back(i);
  const double invPi = 1.0 / kMatrixSpectraPi;
  for (size_t s = 0; s < count; ++s) {
    const SpectraType& X = complex ? T[s] : out[s];
    for (size_t j = 0; j <= NE; ++j) {
      double re = 0.0, im = 0.0;
      for (size_t i : support) {
        // Leaving out the point itself is the principal value: the two neighbours at equal
        // distance cancel, and the term at zero distance would divide by zero.
        if (i == j) continue;
        re += X.Im[i] / (double(i) - double(j));
        if (complex) im += X.Re[i] / (double(j) - double(i));
      }
      out[s].Re[j] = invPi * re;
      if (complex) out[s].Im[j] = invPi * im;
    }
    if (complex) {
      // The sticks are added only after the transform has finished, because the sums above must
      // see the bare sticks and not a partial result.
      for (size_t j = 0; j <= NE; ++j) {
        out[s].Re[j] += T[s].Re[j];
        out[s].Im[j] += T[s].Im[j];
      }
      SpectrumFree(&T[s]);
    }
    // Sums so far are in units of grid steps. The factor pi/dE cancels invPi in the transformed
    // part, leaving weight / (E_j - E_i), and turns a stick of weight 1 into a height of -pi/dE.
    const double scale = kMatrixSpectraPi / dE;
    for (size_t j = 0; j <= NE; ++j) {
      out[s].Re[j] *= scale;
      out[s].Im[j] *= scale;
    }
  }
  return 0;
}

int SiteFourierTransform(unsigned N, const int (*R)[3], const int (*)[3], const double (*k)[3], SpectraType* G) {
  if (N == 0) return 0;
  if (G[0].NE < 0) return 1;
  std::vector<SpectraType> W(N);
  for (unsigned p = 0; p < N; ++p) {
    if (G[p].NE != G[0].NE || G[p].Re.size() < size_t(G[0].NE) + 1 || G[p].Im.size() < size_t(G[0].NE) + 1) {
      std::printf("error in SiteFourierTransform: spectrum %u is not on the grid of spectrum 0\n function returned 1\n",
                  p);
      return 1;
    }
  }
  for (unsigned p = 0; p < N; ++p) {
    // All copies are made before G is touched, since every G[q] written below depends on all the
    // original site spectra.
    if (SpectrumAllocate(G[0], &W[p]) != 0) {
      for (unsigned r = 0; r <= p; ++r) SpectrumFree(&W[r]);
      std::printf("Could not allocate memory for internal use in SiteFourierTransform\n function returned 1\n");
      return 1;
    }
    CopySpectra(G[p], &W[p]);
    if (p >= 1) SubtractSpectra(&W[p], G[0]);
  }
  for (unsigned q = 0; q < N; ++q) {
    SpectraType& g = G[q];
    for (int i = 0; i <= g.NE; ++i) g.Re[i] = g.Im[i] = 0.0;
    g.ZerothMoment = g.FirstMoment = 0.0;
    for (int c = 0; c < 5; ++c) g.ChainA[c] = g.ChainB[c] = 0.0;
    for (unsigned p = 0; p < N; ++p) {
      // For p = 0 the phase is zero, so W[0] enters as the plain G[0]. With R_0 = (0,0,0), R_1 =
      // (1,0,0) and k = (pi,0,0), theta is -pi and the result is G[0] - (G[1] - G[0]) = 2 G[0] -
      // G[1].
      const double theta = double(R[0][0] - R[p][0]) * k[q][0] + double(R[0][1] - R[p][1]) * k[q][1] +
                           double(R[0][2] - R[p][2]) * k[q][2];
      AddMultipliedSpectra(&g, W[p], std::cos(theta), std::sin(theta));
    }
  }
  for (SpectraType& w : W) SpectrumFree(&w);
  return 0;
}

int NearestNeighborTriangularTBToGSpectraRepresentation(SpectraType* S, unsigned n) {
  // The limit on n keeps n*n within a signed 32-bit integer: 46340 squared is 2147395600, while
  // 46341 squared exceeds 2147483647.
  if (n == 0 || !(S->Gamma > 0.0) || n > 46340u) {
    std::printf("error in NearestNeighborTriangularTBToGSpectraRepresentation: needs n > 0 (got %u) and Gamma > 0 "
                "(got %g)\n",
                n, S->Gamma);
    std::fflush(stdout);
    return 1;
  }
  if (S->NE < 0 || S->Re.size() < size_t(S->NE) + 1 || S->Im.size() < size_t(S->NE) + 1) return 1;
  const double h = kMatrixSpectraPi / double(n);
  ListOfPoles poles;
  poles.N = n * n;
  if (InitListOfPoles(&poles) != 0) {
    std::printf("InitListOfPoles failed in NearestNeighborHyperCubicTBToGTriDiagonalRepresentation\n");
    std::fflush(stdout);
    return 1;
  }
  for (unsigned j = 0; j < poles.N; ++j) {
    const unsigned r = j % n, q = j / n;
    poles.b[j] = 1.0 / double(poles.N);
    // At r = q = 0 the bracket is 3 and the pole sits at 1/6 - 2/3 = -1/2. The bracket's minimum
    // of -3/2, at h r = 2 pi/3 and h q = pi, maps to +1/2; the mesh only approaches it because q
    // stays below n.
    poles.a[j] = 1.0 / 6.0 - (2.0 / 9.0) * (std::cos(h * r) + 2.0 * std::cos(h * r / 2.0) * std::cos(h * q));
  }
  const double sigma = S->Gamma / 2.3548200450309493;
  const double twoSigma2 = 2.0 * sigma * sigma;
  // This is pi times the peak height of a unit-area Gaussian of that width, so Im integrates to
  // -pi times the total pole weight, which is 1.
  const double prefactor = 2.951329253271212 / S->Gamma;
  const int NE = S->NE;
  const double* a = poles.a.data();
  const double* b = poles.b.data();
  const unsigned Np = poles.N;
  for (int i = 0; i <= NE; ++i) S->Re[i] = S->Im[i] = 0.0;
  const bool parallel = korvan::WorthParallel(double(NE + 1) * double(Np));
#pragma omp parallel for schedule(static) if (parallel)
  for (int i = 0; i <= NE; ++i) {
    const double E = S->Emin + double(i) * S->dE;
    double sum = 0.0;
    for (unsigned j = 0; j < Np; ++j) {
      const double x = E - a[j];
      sum += b[j] * std::exp(-(x * x) / twoSigma2);
    }
    S->Im[i] = -prefactor * sum;
  }
  // Re is derived from the finished Im, so this must follow the whole loop.
  KramersKronigImToRe(S);
  return 0;
}
