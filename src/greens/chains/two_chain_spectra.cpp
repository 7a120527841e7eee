// Spectra of two-chain forms.
#include "greens/chains/two_chain_spectra.h"

#include <cmath>
#include <cstdio>

#include "greens/chains/green_spectra.h"

namespace {

// A temporary spectrum shaped like S, released when it goes out of scope.
struct TwoChainScratchSpectrum {
  SpectraType s;
  bool ok = false;
  // The destructor runs on every return path, so users need no cleanup of their own, but ok must
  // be tested before s is used.
  explicit TwoChainScratchSpectrum(const SpectraType& shape) { ok = SpectrumAllocate(shape, &s) == 0; }
  ~TwoChainScratchSpectrum() { SpectrumFree(&s); }
};

bool RefuseZeroWidth(const SpectraType* S, const char* function) {
  if (S->Gamma != 0.0) return false;
  std::printf("Error in %s: the two-chain spectra need a Lorentzian width, Gamma = 0 is refused\n", function);
  std::fflush(stdout);
  return true;
}

// The hybridisation b[0]^2 [(z - H)^-1](0,0) of a sub-chain on the grid (its a[0] left out).
void SubChainHybridisation(double shift, const TriDiagonalMatrixType& sub, SpectraType* out) {
  // a[0] is an additive constant of the spectrum. The impurity level reaches
  // TwoChainImpurityFunction as e0, so leaving a[0] in would subtract it again with the
  // hybridisation.
  TriDiagonalMatrixType hopping = sub;
  hopping.a[0] = 0.0;
  TriDiagonalMatrixToSpectrum(shift, hopping, out);
}

// out = a0 + b0^2 / (z - e0 - Sv - Sc) at every point; out may be neither Sv nor Sc.
void TwoChainImpurityFunction(double shift, double a0, double b0, double e0, const SpectraType& Sv, const SpectraType& Sc,
                      SpectraType* out) {
  // With z = E + i g, x + i y is the denominator and its inverse is (x - i y)/q. For b0 = 2 and x
  // = y = 1, q is 2 and the point gets a0 + 2 - 2i. While g > 0 and neither Sv nor Sc has a
  // positive imaginary part, y is at least g and q cannot vanish.
  const double g = 0.5 * out->Gamma;
  const double w2 = b0 * b0;
  for (int i = 0; i <= out->NE; ++i) {
    const double E = shift + out->Emin + double(i) * out->dE;
    const double x = E - e0 - Sv.Re[i] - Sc.Re[i];
    const double y = g - Sv.Im[i] - Sc.Im[i];
    const double q = x * x + y * y;
    out->Re[i] = a0 + w2 * x / q;
    out->Im[i] = -w2 * y / q;
  }
}

// Any two-chain record: Sd = its impurity function.
bool TwoChainFunction(double shift, const DoubleTriDiagonalMatrixType& D, SpectraType* Sd) {
  // Both hybridisations are still read while Sd is overwritten point by point, so they need arrays
  // of their own.
  TwoChainScratchSpectrum Sv(*Sd), Sc(*Sd);
  if (!Sv.ok || !Sc.ok) return false;
  SubChainHybridisation(shift, D.val, &Sv.s);
  SubChainHybridisation(shift, D.con, &Sc.s);
  // The split stores the impurity level in a[0] of both sub-chains, so their mean gives it back.
  TwoChainImpurityFunction(shift, D.a0, D.b0, 0.5 * (D.val.a[0] + D.con.a[0]), Sv.s, Sc.s, Sd);
  return true;
}

// 1/(z - a[1] - b[2]^2/(z - a[2] - ... - b[N]^2/(z - a[N]))) of a chain with N+1 couplings.
void OldChainFraction(const TriDiagonalMatrixType& M, double E, double g, double* re, double* im) {
  const unsigned N = M.N;
  // Works inward from the last site: before step k, fr + i fi is the fraction of sites k..N, and
  // the step adds site k-1 through b[k]. N = 3 uses b[3] with a[2], then b[2] with a[1]; N = 1
  // skips the loop and leaves 1/(z - a[1]). The caller applies b[1].
  double x = E - M.a[N], y = g;
  double q = x * x + y * y;
  double fr = x / q, fi = -y / q;
  for (unsigned k = N; k >= 2; --k) {
    const double b2 = M.b[k] * M.b[k];
    x = E - M.a[k - 1] - b2 * fr;
    y = g - b2 * fi;
    q = x * x + y * y;
    fr = x / q;
    fi = -y / q;
  }
  *re = fr;
  *im = fi;
}

bool OldChainFits(const TriDiagonalMatrixType& M, const char* which) {
  // Index N is read in both arrays, so a chain with only N couplings is refused.
  if (M.N >= 1 && M.a.size() >= size_t(M.N) + 1 && M.b.size() >= size_t(M.N) + 1) return true;
  std::printf("Error in DoubleTriDiagonalMatrixToSpectrumOld: the %s chain (N=%u) needs at least one site and "
              "N+1 levels and couplings, it holds %zu and %zu\n",
              which, unsigned(M.N), M.a.size(), M.b.size());
  std::fflush(stdout);
  return false;
}

}  // namespace

int DoubleTriDiagonalMatrixToSpectrum(double shift, const DoubleTriDiagonalMatrixType& D, SpectraType* S) {
  if (RefuseZeroWidth(S, "DoubleTriDiagonalMatrixToSpectrum")) return 1;
  TwoChainScratchSpectrum result(*S);
  if (!result.ok || !TwoChainFunction(shift, D, &result.s)) return 1;
  // Copied only once every step has succeeded; the moments of S are not set here.
  for (int i = 0; i <= S->NE; ++i) {
    S->Re[i] = result.s.Re[i];
    S->Im[i] = result.s.Im[i];
  }
  return 0;
}

int SecondDoubleTriDiagonalMatrixToSpectrum(double shift, const SecondDoubleTriDiagonalMatrixType& D2,
                                            SpectraType* S) {
  if (RefuseZeroWidth(S, "SecondDoubleTriDiagonalMatrixToSpectrum")) return 1;
  TwoChainScratchSpectrum Sd(*S);
  if (!Sd.ok || !TwoChainFunction(shift, D2.Dt, &Sd.s)) return 1;
  const double g = 0.5 * S->Gamma;
  const double w2 = D2.b0 * D2.b0;
  for (int i = 0; i <= S->NE; ++i) {
    const double E = shift + S->Emin + double(i) * S->dE;
    // Sd.s.Re already contains Dt.a0, the level of the first site, so no other level is
    // subtracted.
    const double x = E - Sd.s.Re[i];
    const double y = g - Sd.s.Im[i];
    const double q = x * x + y * y;
    S->Re[i] = D2.a0 + w2 * x / q;
    S->Im[i] = w2 * (Sd.s.Im[i] - g) / q;
  }
  return 0;
}

int DoubleTriDiagonalMatrixToSpectrumOld(double shift, const TriDiagonalMatrixType& val,
                                         const TriDiagonalMatrixType& con, SpectraType* S) {
  if (RefuseZeroWidth(S, "DoubleTriDiagonalMatrixToSpectrumOld")) return 1;
  if (!OldChainFits(val, "valence") || !OldChainFits(con, "conduction")) return 1;
  const double g = 0.5 * S->Gamma;
  // Gamma = 2g is the full width: Gamma = 0.2 with dE = 0.15 exceeds g = 0.1 and warns, but the
  // calculation goes on.
  if (std::fabs(S->dE) > g)
    std::printf("%s\n", "\n\nNeed more then two points per lorenzian FWHM in order to represent a spectrum\n");
  const double wv = val.b[1] * val.b[1], wc = con.b[1] * con.b[1];
  const double w2 = val.b[0] * val.b[0];
  for (int i = 0; i <= S->NE; ++i) {
    const double E = shift + S->Emin + double(i) * S->dE;
    double fvr, fvi, fcr, fci;
    OldChainFraction(val, E, g, &fvr, &fvi);
    OldChainFraction(con, E, g, &fcr, &fci);
    const double x = E - val.a[0] - wv * fvr - wc * fcr;
    const double y = g - wv * fvi - wc * fci;
    const double q = x * x + y * y;
    S->Re[i] = w2 * x / q;
    S->Im[i] = -w2 * y / q;
  }
  // With b[0] = 2 in both chains this gives -(4 + 4)/2 = -4. The values above take level and
  // prefactor from val alone.
  S->ZerothMoment = -(val.b[0] * val.b[0] + con.b[0] * con.b[0]) / 2.0;
  S->FirstMoment = (val.a[0] + con.a[0]) / 2.0;
  return 0;
}
