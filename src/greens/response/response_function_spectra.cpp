// ResponseFunction.ToSpectra: spectra of a response function of any representation on a uniform
// grid, with a Lorentzian width applied while evaluating and a Gaussian width applied afterwards
// on a grid widened on both sides and then cut back; and the estimate of the energy window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/chains/green_spectra.h"
#include "greens/response/response_function_script.h"
#include "greens/response/response_function_spectra.h"
#include "greens/response/response_tables.h"
#include "greens/chains/two_chain_bath.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "numeric/spectrum_broadening.h"
#include "numeric/spectrum_record.h"
#include "spectra/values/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Turns a response-function handle into spectra by asking it for each known kind of record in turn
// and handing the match to that representation's evaluator. The script entry takes its default
// Emin and Emax from the window estimate, lets the options override them, checks the results and
// the memory needed, and then evaluates. Scalar and block functions follow the same order:
// RspWiden fixes the grid, the evaluator fills it, and RspCut convolves and trims it, so one
// RspGrid has to serve all three steps. The window starts inverted, lo above hi, so that the first
// disc added sets both ends.
struct RspWindow {
  double lo = std::numeric_limits<double>::max();
  double hi = -std::numeric_limits<double>::max();
  // A disc narrower than 4096 rounding steps of its centre (one unit about a level beyond 2^40; a
  // unit beyond 2^53 is none at all) has no room for a grid: it gets 2^-40 of the centre on each
  // side. Exact levels (radius 0) stay points.
  void Add(double centre, double radius) {
    // A centre of 2^50 with radius 1 gets 2^50 * 2^-40 = 1024 on each side. The test on radius
    // comes first so that points are not widened.
    if (radius > 0.0) radius = std::fmax(radius, std::ldexp(std::fabs(centre), -40));
    lo = std::min(lo, centre - radius);
    hi = std::max(hi, centre + radius);
  }
};

// Blocks lie one after another, row-major inside: for B = 2, element (1, 0) of block 3 is at 3*4 +
// 1*2 + 0 = 14. Complex and real chains keep their numbers in different arrays, so QComplex has to
// be asked before either is read.
double RspModulus(const BlockTriDiagonalMatrixType& c, bool coupling, size_t block, size_t r, size_t s) {
  const size_t B = c.BlockSize, k = block * B * B + r * B + s;
  if (c.QComplex) {
    const Complex16 z = coupling ? c.B[k] : c.A[k];
    return std::hypot(z.re, z.im);
  }
  return std::fabs(coupling ? c.BRe[k] : c.ARe[k]);
}

// Unlike the chain, the star keeps real and complex elements in the same vectors of doubles.
// Complex element k takes the slots 2k (real part) and 2k + 1 (imaginary part).
double RspStarModulus(const BlockAndersonMatrixType& S, bool coupling, size_t block, size_t r, size_t s) {
  const size_t B = S.BlockSize, k = block * B * B + r * B + s;
  const std::vector<double>& v = coupling ? S.B : S.A;
  if (S.QComplex) return std::hypot(v[2 * k], v[2 * k + 1]);
  return std::fabs(v[k]);
}

// Takes the real part of the diagonal element, as a disc's centre is an energy on the real axis.
double RspStarCentre(const BlockAndersonMatrixType& S, size_t block, size_t r) {
  const size_t B = S.BlockSize, k = block * B * B + r * B + r;
  return S.QComplex ? S.A[2 * k] : S.A[k];
}

double RspChainCentre(const BlockTriDiagonalMatrixType& c, size_t block, size_t r) {
  const size_t B = c.BlockSize, k = block * B * B + r * B + r;
  return c.QComplex ? c.A[k].re : c.ARe[k];
}

// Sites count from 1, and b[k] joins sites k and k + 1; slot 0 of a and b is not read. With a = 0,
// 1, 0 and b = 1, 2 the discs are [-1, 1], [-2, 4] and [-2, 2], so the window is [-2, 4].
void RspChainWindow(const TriDiagonalMatrixType& c, RspWindow* w) {
  const unsigned N = c.N;
  if (N == 0) return w->Add(0.0, 1.0);
  // A single level has no coupling to give it a radius, so it gets one unit on each side.
  if (N == 1) return w->Add(c.a[1], 1.0);
  w->Add(c.a[1], std::fabs(c.b[1]));
  for (unsigned k = 2; k + 1 <= N; ++k) w->Add(c.a[k], std::fabs(c.b[k - 1]) + std::fabs(c.b[k]));
  w->Add(c.a[N], std::fabs(c.b[N - 1]));
}

void RspBlockChainWindow(const BlockTriDiagonalMatrixType& c, RspWindow* w) {
  const unsigned N = c.N, B = c.BlockSize;
  if (N == 0) return w->Add(0.0, 1.0);
  for (unsigned k = 1; k <= N; ++k)
    for (unsigned r = 0; r < B; ++r) {
      // One disc for each row of the whole matrix. The on-site block leaves out s == r, which is
      // the centre, while the coupling blocks count in full because their diagonals are
      // off-diagonal in the whole matrix. A single block with a diagonal A therefore gives points,
      // and a caller has to cope with a window without width.
      double radius = 0.0;
      for (unsigned s = 0; s < B; ++s) {
        if (k >= 2) radius += RspModulus(c, true, k - 1, r, s);
        if (s != r) radius += RspModulus(c, false, k, r, s);
        if (k + 1 <= N) radius += RspModulus(c, true, k, r, s);
      }
      w->Add(RspChainCentre(c, k, r), radius);
    }
}

// The estimate of every representation into w.
void RspWindowOf(const ResponsefunctionType* G, RspWindow* w) {
  // A branch returns as soon as its record matches. When no record matches, w stays inverted,
  // which the script entry recognises and replaces by [-1, 1].
  if (auto* c = G->Record<TriDiagonalMatrixType>()) return RspChainWindow(*c, w);
  if (auto* s = G->Record<AndersonMatrixType>()) {
    const unsigned N = s->N;
    if (N == 0) return w->Add(0.0, 1.0);
    if (N == 1) return w->Add(s->a[1], 1.0);
    // Level 1 couples to all the others, so its radius is the sum of all |b[k]|.
    double sum = 0.0;
    for (unsigned k = 1; k < N; ++k) sum += std::fabs(s->b[k]);
    w->Add(s->a[1], sum);
    // Level k couples through b[k - 1] alone; twice its modulus gives a disc that contains the
    // Gershgorin disc. With a = 0, -1, 2 and b = 0.5, 1 the discs are [-1.5, 1.5], [-2, 0] and [0,
    // 4], so the window is [-2, 4].
    for (unsigned k = 2; k <= N; ++k) w->Add(s->a[k], 2.0 * std::fabs(s->b[k - 1]));
    return;
  }
  if (auto* p = G->Record<ListOfPoles>()) {
    if (p->N == 0) return w->Add(0.0, 1.0);
    if (p->N == 1) return w->Add(p->a[0], 1.0);
    // The energies in a list are exact and count from 0, so they go in as points. Poles that all
    // coincide leave a window of zero width.
    for (unsigned i = 0; i < p->N; ++i) w->Add(p->a[i], 0.0);
    return;
  }
  if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) {
    RspWindow val, con;
    RspChainWindow(n->val, &val);
    RspChainWindow(n->con, &con);
    // The low end comes from val and the high end from con, which takes for granted that val lies
    // below con. Neither con.lo nor val.hi is used.
    w->lo = std::min(w->lo, val.lo);
    w->hi = std::max(w->hi, con.hi);
    return;
  }
  if (auto* p = G->Record<BlockListOfPoles>()) {
    if (p->N == 0) return w->Add(0.0, 1.0);
    if (p->N == 1) return w->Add(p->Energy(0), 1.0);
    for (unsigned i = 0; i < p->N; ++i) w->Add(p->Energy(i), 0.0);
    return;
  }
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) return RspBlockChainWindow(*c, w);
  if (auto* s = G->Record<BlockAndersonMatrixType>()) {
    const unsigned N = s->N, B = s->BlockSize;
    if (N == 0) return w->Add(0.0, 1.0);
    // Block 1 couples to every other block, so each of its rows sums that row of all the B[k]
    // besides its own off-diagonal elements.
    for (unsigned r = 0; r < B; ++r) {
      double radius = 0.0;
      for (unsigned s2 = 0; s2 < B; ++s2) {
        if (s2 != r) radius += RspStarModulus(*s, false, 1, r, s2);
        for (unsigned k = 1; k < N; ++k) radius += RspStarModulus(*s, true, k, r, s2);
      }
      w->Add(RspStarCentre(*s, 1, r), radius);
    }
    // Coupling k belongs to block k + 1, hence the two different indices below; the last pass, k =
    // N - 1, reaches block N.
    for (unsigned k = 1; k < N; ++k)
      for (unsigned r = 0; r < B; ++r) {
        double radius = 0.0;
        for (unsigned s2 = 0; s2 < B; ++s2) {
          if (s2 != r) radius += RspStarModulus(*s, false, k + 1, r, s2);
          radius += RspStarModulus(*s, true, k, r, s2);
        }
        w->Add(RspStarCentre(*s, k + 1, r), radius);
      }
    return;
  }
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    RspWindow val, con;
    RspBlockChainWindow(n->val, &val);
    RspBlockChainWindow(n->con, &con);
    w->lo = std::min(w->lo, val.lo);
    w->hi = std::max(w->hi, con.hi);
  }
}

// The widened grid: `extra` points on each side for the Gaussian convolution.
struct RspGrid {
  // NE counts steps, so the grid has NE + 1 points. dE is the step of the grid as asked and stays
  // the same when points are added.
  double Emin, Emax, dE;
  uint32_t NE;
  int extra;
  double askedEmin, askedEmax;
};

// NE must be at least 1, as it divides the range. From 0 to 8 with NE = 16 and GammaG = 1 the step
// is 0.5 and extra is 4 / 0.5 = 8, which gives 32 steps from -4 to 12.
RspGrid RspWiden(double Emin, double Emax, uint32_t NE, double GammaG) {
  RspGrid g{Emin, Emax, (Emax - Emin) / NE, NE, 0, Emin, Emax};
  if (GammaG != 0.0) {
    // Counted in 64 bits and bounded, so that no point count overflows the spectra.
    const double extra = std::trunc(4.0 * GammaG / g.dE);
    const double total = double(NE) + 1.0 + 2.0 * extra;
    // Written as a negated comparison so that a NaN or infinite total is refused too. It has to
    // stand before the conversion to int, which is undefined for a value that does not fit.
    if (!(total <= double(std::numeric_limits<int32_t>::max())))
      throw ScriptError(Format("Error in ToSpectra: the grid widened for GammaG = %g has %.15g points, more than %d\n",
                               GammaG, total, std::numeric_limits<int32_t>::max()));
    g.extra = int(extra);
    g.NE = NE + 2u * uint32_t(g.extra);
    g.Emin = Emin - g.extra * g.dE;
    g.Emax = Emax + g.extra * g.dE;
  }
  return g;
}

void RspCut(SpectraType* S, const RspGrid& g, double GammaG) {
  if (GammaG == 0.0) return;
  // The convolution has to run while the extra points are still there: they supply what the points
  // near the asked ends receive from beyond them.
  BroadenGInside(S, GammaG, g.extra, g.extra);
  RemovePointsSpectra(S, g.extra, g.extra);
  // The ends as asked, not as the widening and the cut rounded them.
  S->Emin = g.askedEmin;
  S->Emax = g.askedEmax;
}

void RspBlockStar(double shift, const BlockAndersonMatrixType* star, std::vector<SpectraType>& spectra,
                  const RspGrid& g, double GammaL) {
  const size_t bb = size_t(star->BlockSize) * star->BlockSize;
  SpectraType& h = spectra[0];
  h.NE = int32_t(g.NE);
  h.Emin = h.EminPole = g.Emin;
  h.Emax = h.EmaxPole = g.Emax;
  h.dE = (g.Emax - g.Emin) / g.NE;
  h.Gamma = GammaL;
  h.ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  std::snprintf(h.Name, sizeof h.Name, "%.255s", star->name);
  // A copy, not the reference h: the first pass of the loop allocates into spectra[0] itself, and
  // the later elements still need the header as it was before that.
  const SpectraType templ = h;
  for (size_t k = 0; k < bb; ++k)
    if (SpectrumAllocate(templ, &spectra[k]) != 0) throw ScriptError("Error in ToSpectra: SpectrumAllocate failed\n");
  const long points = long(g.NE) + 1;
#pragma omp parallel
  {
    // Declared inside the parallel region, so each thread has its own work matrix and reuses it
    // from point to point. Pass i writes slot i of the spectra, so threads do not meet. The
    // storage is allocated before the region because an exception must not leave it.
    CompactMatrixType G;
#pragma omp for schedule(static)
    for (long i = 0; i < points; ++i) {
      // Computed from i rather than by adding up steps, so rounding does not accumulate. The shift
      // moves the energy of evaluation, not the grid: with a shift of 1, a level at 3 shows at
      // grid energy 2.
      const double omega = g.Emin + (double(i) / double(g.NE)) * (g.Emax - g.Emin) + shift;
      EvaluateBlockAndersonMatrix(star, &G, omega, GammaL);
      const Complex16* v = G.ComplexData();
      for (size_t k = 0; k < bb; ++k) {
        spectra[k].Re[i] = v[k].re;
        spectra[k].Im[i] = v[k].im;
      }
    }
  }
  SetBlockSpectraIntegrals(spectra.data(), BlockAndersonMatrixWeights(star));
}

}  // namespace

// The ends are handed over as found: equal when the levels coincide, and Emin above Emax when no
// record matched. A caller that needs a grid has to widen them first, as the script entry does.
int ResponseFunctionEstimateEminAndEmaxPole(const ResponsefunctionType* G, double* Emin, double* Emax) {
  RspWindow w;
  RspWindowOf(G, &w);
  *Emin = w.lo;
  *Emax = w.hi;
  return 0;
}

int NoneBlockResponseFunctionToSpectra(const ResponsefunctionType* G, SpectraType* out, double EnergyShift,
                                       double Emin, double Emax, double GammaG, double GammaL, uint32_t NE) {
  const RspGrid g = RspWiden(Emin, Emax, NE, GammaG);
  *out = SpectraType();
  if (const char* name = ResponseFunctionName(G)) std::snprintf(out->Name, sizeof out->Name, "%.255s", name);
  out->NE = int32_t(g.NE);
  out->Emin = out->EminPole = g.Emin;
  out->Emax = out->EmaxPole = g.Emax;
  out->dE = g.dE;
  out->Gamma = GammaL;
  out->ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  // The header fields have to be set before this call, which takes out both as the pattern and as
  // the target. The evaluators below get no grid or width of their own either, so what they need
  // of these has to stand in out.
  if (SpectrumAllocate(*out, out) != 0) throw ScriptError("Error in ToSpectra: SpectrumAllocate failed\n");
  if (auto* p = G->Record<ListOfPoles>()) ListOfPolesToSpectrum(EnergyShift, *p, out);
  if (auto* c = G->Record<TriDiagonalMatrixType>()) TriDiagonalMatrixToSpectrum(EnergyShift, *c, out);
  if (auto* s = G->Record<AndersonMatrixType>()) AndersonImpurityMatrixToSpectrum(EnergyShift, *s, out);
  if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) {
    BADoubleTriDiagonalMatrixToSpectrum(EnergyShift, *n, out);
    // The routine leaves out the constant a0, which every other representation's spectrum holds.
    for (double& re : out->Re) re += n->a0;
  }
  RspCut(out, g, GammaG);
  return 0;
}

int BlockResponseFunctionToSpectra(const ResponsefunctionType* G, SpectraTypeArray* out, double EnergyShift,
                                   double Emin, double Emax, double GammaG, double GammaL, uint32_t NE) {
  const RspGrid g = RspWiden(Emin, Emax, NE, GammaG);
  const unsigned B = BlockResponseFunctionGetBlockSize(G);
  const size_t count = size_t(B) * B;
  // The count has to fit the int32_t field N: a block size of 46340 gives 2147395600 and passes,
  // 46341 is refused.
  if (count == 0 || count > size_t(std::numeric_limits<int32_t>::max()))
    throw ScriptError("Error in ToSpectra: the block response function has no elements\n");
  out->Spectrum.assign(count, SpectraType());
  out->N = int32_t(count);
  const char* name = ResponseFunctionName(G);
  out->Name = std::string(name ? name : "").substr(0, 255);
  SpectraType* S = out->Spectrum.data();
  int status = 0;
  if (auto* p = G->Record<BlockListOfPoles>()) {
    status = GammaL == 0.0 ? BlockListOfPolesToSpectra(EnergyShift, p, S, g.Emin, g.Emax, g.NE)
                           : BlockListOfPolesToSpectraWithBroadening(EnergyShift, p, S, g.Emin, g.Emax, g.NE, GammaL);
  } else if (auto* c = G->Record<BlockTriDiagonalMatrixType>()) {
    if (GammaL == 0.0) {
      // Without a width the chain goes through a temporary list of poles and then the same routine
      // as a list record. A failed conversion skips the evaluation and is reported by the common
      // check below.
      BlockListOfPoles P;
      status = BlockTriDiagonalMatrixToBlockListOfPoles(c, &P);
      if (status == 0) status = BlockListOfPolesToSpectra(EnergyShift, &P, S, g.Emin, g.Emax, g.NE);
    } else {
      status = BlockTriDiagonalMatrixToSpectraWithBroadening(EnergyShift, c, S, g.Emin, g.Emax, g.NE, GammaL);
    }
  } else if (auto* s = G->Record<BlockAndersonMatrixType>()) {
    if (GammaL == 0.0) {
      BlockListOfPoles P;
      status = BlockAndersonMatrixToBlockListOfPoles(s, &P);
      if (status == 0) status = BlockListOfPolesToSpectra(EnergyShift, &P, S, g.Emin, g.Emax, g.NE);
    } else {
      // Raises its own errors, so status stays 0 on this path.
      RspBlockStar(EnergyShift, s, out->Spectrum, g, GammaL);
    }
  } else if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    status = GammaL == 0.0
                 ? BlockNaturalImpurityOrbitalMatrixToSpectra(EnergyShift, n, S, g.Emin, g.Emax, g.NE)
                 : BlockNaturalImpurityOrbitalMatrixToSpectraWithBroadening(EnergyShift, n, S, g.Emin, g.Emax, g.NE,
                                                                            GammaL);
  } else {
    status = 1;
  }
  if (status != 0) throw ScriptError("Error in ToSpectra: the spectra of the block response function failed\n");
  // Runs after the status check, once for each element, as every element was filled on the widened
  // grid.
  for (SpectraType& s : out->Spectrum) RspCut(&s, g, GammaG);
  return 0;
}

int ResponseFunctionToSpectra(const ResponsefunctionType* G, SpectraTypeArray* out, double EnergyShift, double Emin,
                              double Emax, double GammaG, double GammaL, uint32_t NE) {
  // A scalar function gives the same array form with one spectrum, so the index r*B + s holds for
  // it with B = 1.
  if (G->QBlock == 1) return BlockResponseFunctionToSpectra(G, out, EnergyShift, Emin, Emax, GammaG, GammaL, NE);
  out->Spectrum.assign(1, SpectraType());
  out->N = 1;
  const char* name = ResponseFunctionName(G);
  out->Name = std::string(name ? name : "").substr(0, 255);
  return NoneBlockResponseFunctionToSpectra(G, &out->Spectrum[0], EnergyShift, Emin, Emax, GammaG, GammaL, NE);
}

int LuaResponseFunctionToSpectra(lua_State* L) {
  korvan::ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  double Emin = 0.0, Emax = 0.0;
  // Runs before the options are read, so an option replaces just the end it names. Giving Emin
  // alone keeps the estimated Emax, and the pair is checked again below.
  ResponseFunctionEstimateEminAndEmaxPole(G.get(), &Emin, &Emax);
  // A window without width (levels that coincide, an empty form) gets one unit on each side, or
  // 2^-40 of the level where that is more (as the discs of the estimate).
  if (!(Emax > Emin)) {
    // Inverted ends mean that nothing was added to the window, and centre 0 gives [-1, 1]. Levels
    // that coincide at 5 give [4, 6].
    const double centre = Emax >= Emin ? Emin : 0.0;  // (equal ends: their mean overflows near 1.8e308)
    const double half = std::fmax(1.0, std::ldexp(std::fabs(centre), -40));
    Emin = centre - half;
    Emax = centre + half;
  }
  double EnergyShift = 0.0, GammaG = 0.0, GammaL = 0.0;
  uint32_t NE = 600;
  // The second entry names the type behind an untyped pointer, so it has to agree with the
  // variable's declaration. The row of null pointers ends the list.
  const LuaOptionsType options[] = {{"EnergyShift", "double", &EnergyShift},
                                    {"Emin", "double", &Emin},
                                    {"Emax", "double", &Emax},
                                    {"NE", "uint32_t", &NE},
                                    {"GammaG", "double", &GammaG},
                                    {"GammaL", "double", &GammaL},
                                    {nullptr, nullptr, nullptr}};
  // The last argument after G is the options list and nothing else: a number, a text or a list that
  // is none is refused, not taken as "no options".
  if (lua_gettop(L) > 1) korvan::RefuseOptionsOfOtherType(L, -1, "ToSpectra");
  if (lua_gettop(L) > 1 && lua_istable(L, -1)) {
    // A count that is no number of steps (a fraction, 0, negative, past the 32-bit point count)
    // with this function's own message before the reader converts it (NE = 2.5 used to give 2).
    constexpr int kLargestNE = std::numeric_limits<int32_t>::max() - 1;
    // NaN and infinities pass this loop and are left to the option reader.
    for (const double x : korvan::NumbersGivenToOption(L, -1, "NE"))
      if (std::isfinite(x) && !(x >= 1.0 && x <= double(kLargestNE) && x == std::trunc(x)))
        throw ScriptError(
            Format("Error in ToSpectra: NE should be a number of steps from 1 to %d, not %g\n", kLargestNE, x));
    LuaCheckOptions(L, lua_gettop(L), options);
  }
  // The limit is one below the largest int32_t because NE steps need NE + 1 points.
  if (NE < 1 || NE > uint32_t(std::numeric_limits<int32_t>::max() - 1))
    throw ScriptError(Format("Error in ToSpectra: NE should be a number of steps from 1 to %d, not %u\n",
                             std::numeric_limits<int32_t>::max() - 1, NE));
  if (!std::isfinite(Emin) || !std::isfinite(Emax) || !(Emax > Emin))
    throw ScriptError(Format("Error in ToSpectra: Emax (%g) should lie above Emin (%g)\n", Emax, Emin));
  if (!(GammaG >= 0.0) || !std::isfinite(GammaG))
    throw ScriptError(Format("Error in ToSpectra: GammaG should be a finite width of at least 0, not %g\n", GammaG));
  if (!(GammaL >= 0.0) || !std::isfinite(GammaL))
    throw ScriptError(Format("Error in ToSpectra: GammaL should be a finite width of at least 0, not %g\n", GammaL));
  // Zero is let through, as it selects the evaluation without a width.
  if (GammaL > 0.0 && GammaL < kSmallestLorentzianWidth)
    throw ScriptError(Format("Error in ToSpectra: GammaL should be 0 (no width) or at least 1e-150, not %g: a "
                             "narrower line is no number where a grid point meets a pole\n",
                             GammaL));
  // Two finite ends can still lie too far apart: from -1e308 to 1e308 is 2e308, beyond the largest
  // double. This has to be settled before RspWiden divides the distance.
  if (GridSpanOverflows(Emin, Emax))
    throw ScriptError(Format("Error in ToSpectra: the distance Emax - Emin should be a finite number, not %g - (%g)\n",
                             Emax, Emin));
  if (!std::isfinite(EnergyShift))
    throw ScriptError(Format("Error in ToSpectra: EnergyShift should be finite, not %g\n", EnergyShift));
  {
    // A spectrum on the grid widened for the Gaussian for every element of a block.
    const uint64_t points = uint64_t(RspWiden(Emin, Emax, uint32_t(NE), GammaG).NE) + 1;
    const uint64_t B = G->QBlock == 1 ? BlockResponseFunctionGetBlockSize(G.get()) : 1;
    const uint64_t count = B * B;
    korvan::RequireMemory("ToSpectra",
                          count == 1 ? Format("a spectrum of %llu points", (unsigned long long)points)
                                     : Format("%llu spectra of %llu points", (unsigned long long)count,
                                              (unsigned long long)points),
                          korvan::RequestBytes{count, points, 2 * sizeof(double)});
  }
  SpectraTypeArray S;
  ResponseFunctionToSpectra(G.get(), &S, EnergyShift, Emin, Emax, GammaG, GammaL, NE);
  LuaPushSpectra(L, std::move(S));
  return 1;
}

KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaResponseFunctionToSpectra>("ToSpectra")});
