// Spectra of block pole lists, chains and stars: one spectrum per element of G, all evaluated at
// grid energy + shift.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "greens/block/block_chain_internals.h"
#include "greens/block/block_chains.h"

using namespace blockchain;

namespace {

// Grid energy of point n; a grid of no steps is the single point Emin.
inline double GridEnergy(double Emin, double Emax, unsigned NE, unsigned n) {
  // NE counts steps, so n runs from 0 to NE and there are NE + 1 points. From -1 to 1 with NE = 4,
  // point 1 is at -0.5.
  return NE == 0 ? Emin : Emin + (Emax - Emin) * (double(n) / double(NE));
}

// Status 1 when a spectrum cannot get its points (then nothing may be stored).
int Header(SpectraType* spectra, uint32_t B, const char* name, double Emin, double Emax, unsigned NE,
           double Gamma) {
  SpectraType& h = spectra[0];
  h = SpectraType();
  h.NE = int32_t(NE);
  h.Emin = h.EminPole = Emin;
  h.Emax = h.EmaxPole = Emax;
  h.dE = NE == 0 ? 0.0 : (Emax - Emin) / NE;
  h.Gamma = Gamma;
  std::snprintf(h.Name, sizeof h.Name, "%s", name);
  h.ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  // The header is filled in spectra[0] and copied out first, because the loop also writes
  // spectra[0] when it allocates. spectra must have room for B * B entries.
  SpectraType templ = h;
  for (size_t k = 0; k < size_t(B) * B; ++k)
    if (SpectrumAllocate(templ, &spectra[k]) != 0) return 1;
  return 0;
}

// Element k of the row-major block goes to spectrum k. A call writes point n alone, so calls for
// different n do not touch the same values.
void Store(SpectraType* spectra, size_t bb, unsigned n, const Cx* g) {
  for (size_t k = 0; k < bb; ++k) {
    spectra[k].Re[n] = g[k].re;
    spectra[k].Im[n] = g[k].im;
  }
}

// G = A0 + conj(B0) M B0^T with M -> 1/z for large z: the weight is conj(B0) B0^T, the overlaps of
// the start vectors the chain (or star) was made from. No prefactor block: no weight.
std::vector<Cx> PrefactorWeights(const Cx* B0, int B) {
  std::vector<Cx> w(size_t(B) * B, Cx{0.0, 0.0});
  if (B0 != nullptr) Mul(B0, '*', B0, 'T', B, w.data());
  return w;
}

}  // namespace

std::vector<Complex16> BlockListOfPolesWeights(const BlockListOfPoles* P) {
  const size_t bb = P->BlockElements();
  std::vector<Cx> w(bb, Cx{0.0, 0.0});
  for (uint32_t j = 0; j < P->N; ++j)
    for (size_t k = 0; k < bb; ++k)
      w[k] += P->QComplex ? P->ComplexRecord(j)[1 + k] : Cx{P->RealRecord(j)[1 + k], 0.0};
  return w;
}

std::vector<Complex16> BlockTriDiagonalMatrixWeights(const BlockTriDiagonalMatrixType* chain) {
  const size_t bb = size_t(chain->BlockSize) * chain->BlockSize;
  // Real and complex chains hold their couplings in different arrays. Fewer than bb elements means
  // there is no B_0 to read, and the weights come out as zeros.
  const size_t held = chain->QComplex ? chain->B.size() : chain->BRe.size();
  if (chain->N == 0 || held < bb) return PrefactorWeights(nullptr, int(chain->BlockSize));
  std::vector<Cx> B0(bb);
  ChainB(*chain, 0, B0.data());
  return PrefactorWeights(B0.data(), int(chain->BlockSize));
}

std::vector<Complex16> BlockAndersonMatrixWeights(const BlockAndersonMatrixType* star) {
  const size_t bb = size_t(star->BlockSize) * star->BlockSize;
  // B holds doubles here, so a complex block needs twice bb of them.
  if (star->N == 0 || star->B.size() < bb * (star->QComplex ? 2 : 1))
    return PrefactorWeights(nullptr, int(star->BlockSize));
  std::vector<Cx> B0(bb);
  StarB(*star, 0, B0.data());
  return PrefactorWeights(B0.data(), int(star->BlockSize));
}

void SetBlockSpectraIntegrals(SpectraType* spectra, const std::vector<Complex16>& weights) {
  // Stores the square root of the modulus, so the square of ChainB[0] is the size of the weight
  // and its phase is gone: 4 gives 2, and 3 + 4i, of modulus 5, gives about 2.236.
  for (size_t k = 0; k < weights.size(); ++k)
    spectra[k].ChainB[0] = std::sqrt(std::hypot(weights[k].re, weights[k].im));
}

int BlockListOfPolesToSpectraWithBroadening(double shift, const BlockListOfPoles* P, SpectraType* spectra,
                                            double Emin, double Emax, unsigned NE, double Gamma) {
  const uint32_t B = P->BlockSize;
  const size_t bb = size_t(B) * B;
  if (Header(spectra, B, P->name, Emin, Emax, NE, Gamma) != 0) return 1;
  const double half = Gamma / 2.0;
  const bool cx = P->QComplex != 0;
#pragma omp parallel for schedule(static)
  for (long n = 0; n <= long(NE); ++n) {
    const double omega = GridEnergy(Emin, Emax, NE, unsigned(n)) + shift;
    for (size_t k = 0; k < bb; ++k) {
      if (cx) {
        spectra[k].Re[n] = P->ComplexA0()[k].re;
        spectra[k].Im[n] = P->ComplexA0()[k].im;
      } else {
        spectra[k].Re[n] = P->RealA0()[k];
        spectra[k].Im[n] = 0.0;
      }
    }
    for (uint32_t j = 0; j < P->N; ++j) {
      // lr and li are the real and imaginary parts of 1 / (d + i half); the lines below multiply
      // them with the weight.
      const double d = omega - P->Energy(j), D = d * d + half * half, lr = d / D, li = -half / D;
      if (cx) {
        const Cx* w = P->ComplexRecord(j) + 1;
        for (size_t k = 0; k < bb; ++k) {
          spectra[k].Re[n] += lr * w[k].re - li * w[k].im;
          spectra[k].Im[n] += lr * w[k].im + li * w[k].re;
        }
      } else {
        const double* w = P->RealRecord(j) + 1;
        for (size_t k = 0; k < bb; ++k) {
          spectra[k].Re[n] += lr * w[k];
          spectra[k].Im[n] += li * w[k];
        }
      }
    }
  }
  SetBlockSpectraIntegrals(spectra, BlockListOfPolesWeights(P));
  return 0;
}

int BlockListOfPolesToSpectra(double shift, const BlockListOfPoles* P, SpectraType* spectra, double Emin,
                              double Emax, unsigned NE) {
  const uint32_t B = P->BlockSize;
  const size_t bb = size_t(B) * B, points = size_t(NE) + 1;
  if (Header(spectra, B, P->name, Emin, Emax, NE, 0.0) != 0) return 1;
  const double dE = spectra[0].dE;
  // Weight placed on each point (complex), element by element.
  std::vector<Cx> placed(bb * points, Cx{0.0, 0.0});
  for (uint32_t j = 0; j < P->N; ++j) {
    const double E = P->Energy(j) - shift;  // G(omega + shift) has this pole at E - shift
    size_t m = 0, m2 = 0;
    double f = 0.0;
    // A pole at or beyond an end of the grid is put whole on the end point, so the total weight is
    // kept.
    if (E <= Emin || NE == 0) {
      m = m2 = 0;
    } else if (E >= Emax) {
      m = m2 = NE;
    } else {
      // The weight is shared by the two neighbouring points, the closer one getting more. Emin =
      // 0, dE = 0.5 and E = 0.7 give x = 1.4, so point 1 gets 0.6 and point 2 gets 0.4 of it. This
      // keeps the sum and also the mean energy, 0.6 * 0.5 + 0.4 * 1 = 0.7.
      double x = (E - Emin) / dE;
      m = size_t(x);
      f = x - double(m);
      // Rounding can bring x up to NE for an E just below Emax; the weight then goes whole to the
      // last point and the index stays inside placed.
      if (m >= NE) m = NE, f = 0.0;
      m2 = m + 1 <= NE ? m + 1 : NE;
    }
    for (size_t k = 0; k < bb; ++k) {
      Cx w = P->QComplex ? P->ComplexRecord(j)[1 + k] : Cx{P->RealRecord(j)[1 + k], 0.0};
      placed[k * points + m] += w * (1.0 - f);
      if (f != 0.0) placed[k * points + m2] += w * f;
    }
  }
  // G at point n: sum over m != n of placed_m / (omega_n - omega_m) - i pi placed_n / dE.
  const double scale = dE > 0.0 ? 1.0 / dE : 0.0, piScale = dE > 0.0 ? M_PI / dE : 0.0;
  for (size_t k = 0; k < bb; ++k) {
    const Cx* d = placed.data() + k * points;
    Cx a0 = P->QComplex ? P->ComplexA0()[k] : Cx{P->RealA0()[k], 0.0};
    // A grid of no steps has dE = 0, so both scales are 0 and its one point reads A_0. The double
    // loop makes the cost grow with the square of the number of points.
    for (size_t n = 0; n < points; ++n) {
      Cx sum{0.0, 0.0};
      for (size_t m = 0; m < points; ++m)
        if (m != n) sum += d[m] * (1.0 / (double(long(n) - long(m))));
      // Multiplying a placed weight p by -i pi / dE adds p.im pi / dE to the real part and takes
      // p.re pi / dE from the imaginary one. Weight 1 with dE = 0.5 gives -2 pi, which times dE is
      // -pi.
      spectra[k].Re[n] = sum.re * scale + d[n].im * piScale + a0.re;
      spectra[k].Im[n] = sum.im * scale - d[n].re * piScale + a0.im;
    }
  }
  SetBlockSpectraIntegrals(spectra, BlockListOfPolesWeights(P));
  return 0;
}

int BlockTriDiagonalMatrixToSpectraWithBroadening(double shift, const BlockTriDiagonalMatrixType* chain,
                                                  SpectraType* spectra, double Emin, double Emax, unsigned NE,
                                                  double Gamma) {
  const int B = int(chain->BlockSize);
  const size_t bb = size_t(B) * B, N = chain->N;
  if (Header(spectra, uint32_t(B), chain->name, Emin, Emax, NE, Gamma) != 0) return 1;
  // Complex copies of the blocks, made once.
  std::vector<Cx> A((N + 1) * bb), Bc(std::max<size_t>(N, 1) * bb);
  for (size_t k = 0; k <= N; ++k) ChainA(*chain, k, A.data() + k * bb);
  for (size_t k = 0; k < N; ++k) ChainB(*chain, k, Bc.data() + k * bb);
  // An exhausted chain's empty levels are not inverted at every energy (a chain of NTri 1e5 that
  // ended after three levels spent all its time there); see FractionTop.
  const size_t top = FractionTop(*chain);
  std::vector<Cx> copy;
  std::vector<Cx> M(bb), T(bb);
  std::vector<int> perm(B);
  for (unsigned n = 0; n <= NE; ++n) {
    const Cx z{GridEnergy(Emin, Emax, NE, n) + shift, Gamma / 2.0};
    // M still holds the result of the previous energy; the fraction has to start from zero behind
    // the top level.
    std::fill(M.begin(), M.end(), Cx{0.0, 0.0});
    for (size_t l = top; l >= 1; --l) {
      const Cx* Al = A.data() + l * bb;
      for (size_t e = 0; e < bb; ++e) M[e] = Neg(M[e] + Al[e]);
      for (int i = 0; i < B; ++i) M[i * B + i] += z;
      // A singular level is reported and the sweep goes on with what InvertLevel left in M.
      if (int info = InvertLevel(M.data(), B, KeptAt(*chain, l), perm.data(), copy)) {
        std::printf("zgetrf failed in CompactMatrixInverse with INFO %i\n", info);
        std::fflush(stdout);
      }
      const Cx* Bl = Bc.data() + (l - 1) * bb;
      // Inner couplings enter as B X B^+, but B_0 as conj(B_0) X B_0^T, the form on which
      // PrefactorWeights relies.
      if (l >= 2) {
        Mul(M.data(), 'N', Bl, 'C', B, T.data());
        Mul(Bl, 'N', T.data(), 'N', B, M.data());
      } else {
        Mul(M.data(), 'N', Bl, 'T', B, T.data());
        Mul(Bl, '*', T.data(), 'N', B, M.data());
      }
    }
    for (size_t e = 0; e < bb; ++e) M[e] += A[e];
    Store(spectra, bb, n, M.data());
  }
  SetBlockSpectraIntegrals(spectra, BlockTriDiagonalMatrixWeights(chain));
  return 0;
}

int BlockTriDiagonalMatrixToSpectra(double shift, const BlockTriDiagonalMatrixType* chain, SpectraType* spectra,
                                    double Emin, double Emax, unsigned NE) {
  BlockListOfPoles P;
  // Without broadening the chain is first turned into a list of poles, whose weights can then be
  // placed on the grid. The name is copied separately because the spectra take theirs from the
  // list.
  BlockTriDiagonalMatrixToBlockListOfPoles(chain, &P);
  std::snprintf(P.name, sizeof P.name, "%s", chain->name);
  BlockListOfPolesToSpectra(shift, &P, spectra, Emin, Emax, NE);
  return 0;
}

int BlockAndersonMatrixToSpectraWithBroadening(double shift, const BlockAndersonMatrixType* star,
                                               SpectraType* spectra, double Emin, double Emax, unsigned NE,
                                               double Gamma) {
  const size_t bb = size_t(star->BlockSize) * star->BlockSize;
  if (Header(spectra, star->BlockSize, star->name, Emin, Emax, NE, Gamma) != 0) return 1;
#pragma omp parallel
  {
    // Declared inside the parallel region so that a thread has its own G; the evaluator resets it
    // at the start of each call.
    CompactMatrixType G;
#pragma omp for schedule(static)
    for (long n = 0; n <= long(NE); ++n) {
      EvaluateBlockAndersonMatrix(star, &G, GridEnergy(Emin, Emax, NE, unsigned(n)) + shift, Gamma);
      Store(spectra, bb, unsigned(n), G.ComplexData());
    }
  }
  SetBlockSpectraIntegrals(spectra, BlockAndersonMatrixWeights(star));
  return 0;
}

int BlockAndersonMatrixToSpectra(double shift, const BlockAndersonMatrixType* star, SpectraType* spectra,
                                 double Emin, double Emax, unsigned NE) {
  BlockListOfPoles P;
  // As for the chain, the spectrum without broadening goes through the poles.
  BlockAndersonMatrixToBlockListOfPoles(star, &P);
  std::snprintf(P.name, sizeof P.name, "%s", star->name);
  BlockListOfPolesToSpectra(shift, &P, spectra, Emin, Emax, NE);
  return 0;
}
