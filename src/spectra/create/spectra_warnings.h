// The warnings of the spectra functions about results that answer another question than the call
// seems to ask: weight outside the energy window, and chains cut at NTri before their spectra
// settled. Each prints at most one line per call, on standard error.
#pragma once

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/spectrum_record.h"
#include "greens/chains/green_records.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"

namespace spectra_warnings {

// Shares above these ask for a warning: the weight outside the window against the whole weight, the
// change of a chain's spectrum from its next-to-last level to its last against the spectrum's
// largest value.
constexpr double kOutsideShare = 1e-3;
constexpr double kChainChange = 1e-3;

// The poles that set a default energy window: those whose weight exceeds this share of the largest
// weight of their spectrum. Levels below it are the ones T psi reaches only by rounding or by the
// chains' truncation at Epsilon, and lines far too weak to show on any grid (their peaks lie below
// 1.5e-10 of the largest at the default Epsilon); counting them would widen the window and the
// default width with it. Every spectrum function and method takes this one share, so that the same
// poles give the same window whatever the path.
inline double WindowPoleWeight(double epsilon) { return std::max(epsilon, 1e-14); }

// The weight of the level of every pole: the sum over the poles whose energies lie within 1e-10 of
// the model's energies (scale) of each other. How an eigensolver shares a degenerate level's weight
// among its eigenvectors is its own choice, while a chain has one pole with the whole weight; the
// window's share is judged on levels so that both methods count the same ones.
std::vector<double> LevelWeights(const double* energy, const double* weight, size_t n, double scale);

// The same levels found once for energies that many weight lists share (the columns of an amplitude
// matrix): Weights then fills a caller's array of n with what LevelWeights gives, the same sums in
// the same order, without sorting or allocating again.
class LevelGroups {
 public:
  LevelGroups(const double* energy, size_t n, double scale);
  void Weights(const double* weight, double* level) const;

 private:
  std::vector<size_t> order_;  // the poles by energy
  std::vector<size_t> ends_;   // where each level ends in order_
};

// The poles of one spectrum, relative to its shift, and their weights.
struct WeightedPoles {
  std::vector<double> energy, weight;
};

// The weight outside a window, judged one spectrum at a time (so that callers need not keep the
// poles of every spectrum), and the one warning per call from it.
class WindowWeight {
 public:
  // The window of the spectra judged next (the grid the caller settled).
  void SetWindow(double Emin, double Emax, double Gamma) {
    Emin_ = Emin;
    Emax_ = Emax;
    Gamma_ = Gamma;
    lo_ = std::min(lo_, Emin);
    hi_ = std::max(hi_, Emax);
  }
  // Spectrum `number` (from 1): its poles energy[j] - shift with weights weight[j].
  void Add(unsigned number, const double* energy, const double* weight, size_t n, double shift = 0.0);
  // The warning, when some spectrum had more than kOutsideShare of its weight outside: total is the
  // number of spectra of the call.
  void Warn(lua_State* L, const char* function, unsigned total) const;

 private:
  double Emin_ = 0.0, Emax_ = 0.0, Gamma_ = 0.0;
  double lo_ = HUGE_VAL, hi_ = -HUGE_VAL;
  double worst_ = 0.0;
  unsigned worstNumber_ = 0, count_ = 0;
};

// One warning per call when some spectrum has more than kOutsideShare of its weight outside
// Emin .. Emax: the worst share, and a window that holds the poles (with a margin of a few widths on
// the sides that cut weight). numbers: the spectrum number (from 1) of each entry of `spectra` when
// not every spectrum is judged (empty: entry k is spectrum k + 1); total: the spectra of the call
// (0: as many as entries).
void WarnWeightOutsideWindow(lua_State* L, const char* function, const std::vector<WeightedPoles>& spectra,
                             double Emin, double Emax, double Gamma, const std::vector<unsigned>& numbers = {},
                             unsigned total = 0);

// max |last - before| / max |last|; 0 when last is zero everywhere.
double RelativeChange(const std::vector<double>& last, const std::vector<double>& before);

// The change of Im G(shift + w + i Gamma / 2) on the grid of S (its Emin, dE, NE and Gamma) from
// the chain's first N - 1 levels to all N, relative to the largest |Im G|; 0 for chains of fewer
// than two levels. Evaluated here, not by the spectrum's routine, so that it prints nothing.
double ChainChange(double shift, const TriDiagonalMatrixType& chain, const SpectraType& S);

// One warning per call when some chain ended at NTri while its spectrum still changed by more than
// kChainChange of its maximum. change[k]: the relative change of chain k, negative for a chain not
// judged (exhausted or empty); the chain count is change.size().
void WarnChainsAtNTri(lua_State* L, const char* function, const std::vector<double>& change, uint32_t nTri,
                      const char* option = "NTri");

// The final chains of one resonant pair, judged for both warnings: the poles of chain s (numbered
// firstNumber + s) into `window`, and its change between its last levels appended to `change`
// (negative for a chain without weight or one the recursion shortened, which is exact).
void JudgeFinalChains(WindowWeight* window, const std::vector<TriDiagonalMatrixType>& chains,
                      const std::vector<SpectraType>& spectra, const std::vector<WeightedPoles>& poles,
                      double shift, uint32_t nTri, unsigned firstNumber, std::vector<double>* change);

// Whether the determinants that H reaches from `start` (H applied within R when R has a group) are
// at most `limit`: a chain from `start` lives in their span, so a chain of `limit` orthonormal
// vectors spans all of it and is exact (its missing next b is 0), whatever the change between its
// last two levels says. False also when the reach cannot be followed (memory).
bool ReachedSpaceWithin(const OperatorType& H, const WaveFunctionType& start, const DeterminantRestrictionType* R,
                        uint64_t limit);

}  // namespace spectra_warnings
