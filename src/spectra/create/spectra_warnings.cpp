/*
 * Judges computed spectra and Krylov chains and turns the verdicts into Lua warnings. A
 * WindowWeight takes the poles of one spectrum after another, keeps the worst share and a window
 * that would hold the cut poles, and prints once in Warn; SetWindow has to come before the first
 * Add. JudgeFinalChains feeds two judgements at once: poles go to the window, and ChainChange
 * compares two continued fractions of a chain. A change of -1 means not judged and falls below the
 * threshold in WarnChainsAtNTri. ReachedSpaceWithin stands apart and grows a set of determinants
 * with H until it settles or passes the limit.
 */
#include "spectra/create/spectra_warnings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

using korvan::Format;

namespace spectra_warnings {

void WindowWeight::Add(unsigned number, const double* energy, const double* weight, size_t n, double shift) {
  double all = 0.0, outside = 0.0;
  for (size_t j = 0; j < n; ++j) all += weight[j];
  // Written negated so that a NaN total returns as well as a zero one; past this point the
  // division by all is defined.
  if (!(all > 0.0)) return;
  // A pole on an edge of the window is inside it: its energy is a difference of two energies, off by
  // rounding, and the elastic pole at 0 of a window from 0 would otherwise count as cut off.
  const double slack = 1e-9 * std::max({1.0, std::fabs(Emin_), std::fabs(Emax_)});
  for (size_t j = 0; j < n; ++j) {
    const double e = energy[j] - shift;
    if (e >= Emin_ - slack && e <= Emax_ + slack) continue;
    outside += weight[j];
    // Poles of rounding-level weight do not move the window.
    if (weight[j] > 1e-6 * all) {
      // With a window of -5 to 10 and Gamma 0.5, a cut pole at 12 lifts hi_ to 13 while lo_ stays
      // at -5. The limits also move for a spectrum whose share is too small to be counted.
      lo_ = std::min(lo_, e - 2.0 * Gamma_);
      hi_ = std::max(hi_, e + 2.0 * Gamma_);
    }
  }
  const double share = outside / all;
  if (share > kOutsideShare) {
    ++count_;
    // A strict comparison: of spectra with equal shares the first added keeps its number in the
    // message.
    if (share > worst_) {
      worst_ = share;
      worstNumber_ = number;
    }
  }
}

void WindowWeight::Warn(lua_State* L, const char* function, unsigned total) const {
  if (count_ == 0) return;
  // With six spectra, three of them over the limit and number 4 the worst, the text reads
  // (spectrum 4, and 2 more of the 6 spectra).
  const std::string which =
      total <= 1 ? std::string()
                 : Format(" (spectrum %u%s)", worstNumber_,
                          count_ > 1 ? Format(", and %u more of the %u spectra", count_ - 1, total).c_str() : "");
  luaL_warningerr(L, "%s",
                  Format("%s: %.3g%% of the spectral weight lies outside Emin .. Emax = %.6g .. %.6g%s; "
                         "Emin = %.6g and Emax = %.6g would hold it",
                         function, 100.0 * worst_, Emin_, Emax_, which.c_str(), lo_, hi_)
                      .c_str());
}

LevelGroups::LevelGroups(const double* energy, size_t n, double scale) : order_(n) {
  for (size_t j = 0; j < n; ++j) order_[j] = j;
  std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return energy[a] < energy[b]; });
  for (size_t start = 0; start < n;) {
    size_t end = start + 1;
    while (end < n) {
      const double lo = energy[order_[end - 1]], hi = energy[order_[end]];
      const double size = std::max({std::fabs(lo), std::fabs(hi), std::fabs(scale)});
      // Neighbours are compared, not the ends of the level, so a level may be wider than the
      // tolerance. At scale 100 the step allowed is 1e-8, and energies 0, 0.6e-8 and 1.2e-8 form
      // one level.
      if (hi - lo > 1e-10 * size) break;
      ++end;
    }
    ends_.push_back(end);
    start = end;
  }
}

void LevelGroups::Weights(const double* weight, double* level) const {
  size_t start = 0;
  for (const size_t end : ends_) {
    double sum = 0.0;
    for (size_t j = start; j < end; ++j) sum += weight[order_[j]];
    // Each pole gets the whole sum, not its part: weights 0.2 and 0.3 in one level both become
    // 0.5. Adding up level would therefore count a degenerate level more than once.
    for (size_t j = start; j < end; ++j) level[order_[j]] = sum;
    start = end;
  }
}

std::vector<double> LevelWeights(const double* energy, const double* weight, size_t n, double scale) {
  std::vector<double> level(n, 0.0);
  LevelGroups(energy, n, scale).Weights(weight, level.data());
  return level;
}

void WarnWeightOutsideWindow(lua_State* L, const char* function, const std::vector<WeightedPoles>& spectra,
                             double Emin, double Emax, double Gamma, const std::vector<unsigned>& numbers,
                             unsigned total) {
  WindowWeight window;
  window.SetWindow(Emin, Emax, Gamma);
  for (unsigned k = 0; k < spectra.size(); ++k)
    window.Add(numbers.empty() ? k + 1 : numbers[k], spectra[k].energy.data(), spectra[k].weight.data(),
               spectra[k].energy.size());
  window.Warn(L, function, total == 0 ? unsigned(spectra.size()) : total);
}

// before needs at least as many entries as last. For last = {2, -4} and before = {2, -3} the
// result is 1 / 4 = 0.25.
double RelativeChange(const std::vector<double>& last, const std::vector<double>& before) {
  double largest = 0.0, change = 0.0;
  for (size_t i = 0; i < last.size(); ++i) {
    largest = std::max(largest, std::fabs(last[i]));
    change = std::max(change, std::fabs(last[i] - before[i]));
  }
  return largest > 0.0 ? change / largest : 0.0;
}

double ChainChange(double shift, const TriDiagonalMatrixType& chain, const SpectraType& S) {
  const uint32_t N = chain.N;
  if (N < 2) return 0.0;
  // Both continued fractions (N and N - 1 levels) from the bottom up, for kLanes points at once:
  // the divisions of independent points fill the divider, which one point alone waits on.
  constexpr int kLanes = 8;
  const double g = 0.5 * S.Gamma;
  const double b02 = chain.b[0] * chain.b[0];
  double largest = 0.0, change = 0.0;
  for (int i0 = 0; i0 <= S.NE; i0 += kLanes) {
    const int lanes = std::min(kLanes, S.NE + 1 - i0);
    double w[kLanes], re[kLanes], im[kLanes], re1[kLanes], im1[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      // In a last block with fewer points the spare lanes repeat its first point, so the
      // fixed-width loops work on real numbers. NE = 10 gives 11 points: the second block has 3
      // lanes in use and 5 copies of point 8, which the closing loop leaves out.
      w[l] = shift + S.Emin + double(i0 + (l < lanes ? l : 0)) * S.dE;
      re[l] = w[l] - chain.a[N];  // the last denominators of the two fractions
      im[l] = g;
      re1[l] = w[l] - chain.a[N - 1];
      im1[l] = g;
    }
    // z - a[k] - b[k]^2 / (the denominator below)
    for (uint32_t k = N - 1; k >= 1; --k) {
      const double b2 = chain.b[k] * chain.b[k], ak = chain.a[k];
#pragma omp simd
      for (int l = 0; l < kLanes; ++l) {
        const double d = re[l] * re[l] + im[l] * im[l];
        // im starts at Gamma / 2 and only gains terms that are not negative, so with a positive
        // Gamma d does not reach 0 when re vanishes.
        const double r = w[l] - ak - b2 * re[l] / d, m = g + b2 * im[l] / d;
        re[l] = r;
        im[l] = m;
      }
      // The shorter fraction already starts at a[N - 1], so it skips the first step, k = N - 1,
      // and joins from k = N - 2 on.
      if (k + 1 < N) {
        const double b2n = b2;
#pragma omp simd
        for (int l = 0; l < kLanes; ++l) {
          const double d = re1[l] * re1[l] + im1[l] * im1[l];
          const double r = w[l] - ak - b2n * re1[l] / d, m = g + b2n * im1[l] / d;
          re1[l] = r;
          im1[l] = m;
        }
      }
    }
    for (int l = 0; l < lanes; ++l) {
      const double last = -b02 * im[l] / (re[l] * re[l] + im[l] * im[l]);
      const double before = -b02 * im1[l] / (re1[l] * re1[l] + im1[l] * im1[l]);
      largest = std::max(largest, std::fabs(last));
      change = std::max(change, std::fabs(last - before));
    }
  }
  return largest > 0.0 ? change / largest : 0.0;
}

void WarnChainsAtNTri(lua_State* L, const char* function, const std::vector<double>& change, uint32_t nTri,
                      const char* option) {
  double worst = 0.0;
  unsigned worstIndex = 0, count = 0;
  for (unsigned k = 0; k < change.size(); ++k)
    if (change[k] > kChainChange) {
      ++count;
      if (change[k] > worst) {
        worst = change[k];
        worstIndex = k;
      }
    }
  if (count == 0) return;
  const std::string text =
      change.size() == 1
          ? Format("%s: the chain ended at %s = %u while its spectrum still changed by %.2g of its "
                   "maximum between the last two levels; a larger %s gives the converged spectrum",
                   function, option, nTri, worst, option)
          : Format("%s: %u of the %u chains ended at %s = %u while their spectra still changed by up to "
                   "%.2g of their maximum (chain %u) between the last two levels; a larger %s gives the converged "
                   "spectra",
                   function, count, unsigned(change.size()), option, nTri, worst, worstIndex + 1, option);
  luaL_warningerr(L, "%s", text.c_str());
}

void JudgeFinalChains(WindowWeight* window, const std::vector<TriDiagonalMatrixType>& chains,
                      const std::vector<SpectraType>& spectra, const std::vector<WeightedPoles>& poles,
                      double shift, uint32_t nTri, unsigned firstNumber, std::vector<double>* change) {
  // One value is appended for each chain visited, so change stays in step with the chain numbers.
  for (size_t s = 0; s < chains.size() && s < poles.size(); ++s) {
    const TriDiagonalMatrixType& c = chains[s];
    if (!(c.b[0] != 0.0)) {
      change->push_back(-1.0);
      continue;
    }
    window->Add(unsigned(firstNumber + s), poles[s].energy.data(), poles[s].weight.data(), poles[s].energy.size(),
                shift);
    // A chain the recursion shortened (its space exhausted) is exact.
    change->push_back(c.N == nTri ? ChainChange(shift, c, spectra[s]) : -1.0);
  }
}

bool ReachedSpaceWithin(const OperatorType& H, const WaveFunctionType& start, const DeterminantRestrictionType* R,
                        uint64_t limit) {
  if (start.N > limit) return false;
  WaveFunctionType S;
  if (WaveFunctionCopy(start, &S) != 0) return false;
  const bool within = R != nullptr && R->N > 0;
  for (;;) {
    // Unrelated positive weights on every determinant held: the image then reaches every
    // determinant that H leads to from any of them (no sum of terms cancels to zero by chance).
    for (uint32_t e = 1; e <= S.N; ++e) {
      // x - floor(x) lies in [0, 1), so the weights lie in [1, 2): about 1.618 for the first
      // determinant, 1.236 for the second.
      const double x = 0.6180339887498949 * double(e);
      WaveFunctionRe(S, e) = 1.0 + (x - std::floor(x));
      if (S.QComplex) WaveFunctionIm(S, e) = 0.0;
    }
    WaveFunctionType image;
    const int status = within ? OperatorPsiRestricted(H, S, &image, *R) : OperatorPsi(H, S, &image);
    bool ok = status == 0;
    if (ok && image.QComplex && !S.QComplex) ok = MakeComplexWaveFunctionFromReal(&S, S) == 0;
    const uint32_t before = S.N;
    // The factor 0.0 brings in the image's determinants without its amplitudes; the next turn
    // overwrites the coefficients anyway.
    if (ok && image.N > 0) ok = WaveFunctionAddMultipliedUnionBasis(&S, image, 0.0) == 0;
    WaveFunctionFree(&image);
    const uint32_t after = S.N;
    if (!ok || after > limit) {
      WaveFunctionFree(&S);
      return false;
    }
    if (after == before) {
      WaveFunctionFree(&S);
      return true;
    }
  }
}

}  // namespace spectra_warnings
