// Broadening kernels and the script forms Spectra.Broaden(S, g, l) and S.Broaden(g, l).
#include "spectra/spectra_broadening.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "host/script_error.h"
#include "numeric/matrix.h"
#include "script/matrix_script.h"
#include "spectra/spectra_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Broadens spectra by direct convolution with Gaussian or Lorentzian profiles of a given full
// width at half maximum. A script call reaches Step once for the Gaussian and then once for the
// Lorentzian width. A number leads to BroadenG or BroadenL, which tabulate one weight per
// distance, while a table is read into rows, interpolated to a width per grid point and passed to
// BroadenGvar or BroadenLvar. The kernels replace the points of the record they are given, so the
// function form works on a copy and the method form on the set itself.
constexpr double kFwhmPerSigma = 2.3548200450309493;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kSevenPi = 21.991148575128552;

// The sample offset of a receiving point i from a source point j: dE*(i - j + m/7), m = -3..3.
inline double Offset(double dE, long d, int m) { return dE * (double(d) + double(m) / 7.0); }

// Averages the Gaussian over seven samples spread across one grid step, so a profile hardly wider
// than the step is not judged by its centre alone. With dE = 0.7 and d = 1 the samples lie at 0.4,
// 0.5, ..., 1.0, and those of d = 0 end at 0.3, so neighbouring cells join without gap or overlap.
// D carries the step and the normalisation, which makes the weights over all distances add up to
// about 1.
double GaussianWeight(double dE, long d, double twoSigma2, double D) {
  double sum = 0.0;
  for (int m = -3; m <= 3; ++m) {
    const double x = Offset(dE, d, m);
    sum += std::exp(-(x * x) / twoSigma2);
  }
  return D / 7.0 * sum;
}

// The unit-area Lorentzian of full width G is 2G / (pi (G^2 + 4x^2)); the step dE and the mean
// over seven samples give the factor in front of the sum.
double LorentzianWeight(double dE, long d, double G) {
  double sum = 0.0;
  for (int m = -3; m <= 3; ++m) {
    const double x = Offset(dE, d, m);
    sum += 1.0 / (G * G + 4.0 * x * x);
  }
  return 2.0 * G * dE / kSevenPi * sum;
}

// Guards the raw pointer loops below: a released record has NE = 0 but no points, and fails here
// because one point would be needed.
bool HasPoints(const SpectraType& S) {
  return S.NE >= 0 && S.Re.size() >= size_t(S.NE) + 1 && S.Im.size() >= size_t(S.NE) + 1;
}

// out_i = sum_j W(i - j) z_j for a weight that depends only on the distance of the points.
void ConvolveConstant(SpectraType* S, const std::vector<double>& weight) {
  const long n = long(S->NE) + 1;
  // Each result needs all the old points, so the sums go to separate buffers and are copied back
  // at the end. Writing in place would mix broadened points into later sums and make the threads
  // race.
  std::vector<double> re(size_t(n), 0.0), im(size_t(n), 0.0);
  const double* Re = S->Re.data();
  const double* Im = S->Im.data();
  // For n = 4 the table has 7 entries and W points at index 3, so W[-3] is the first entry and
  // W[3] the last. The weights are not rescaled at the ends of the grid: what a peak near Emin
  // spreads below Emin is lost.
  const double* W = weight.data() + (n - 1);  // W[d] for d = -(n-1)..n-1
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) {
    double sr = 0.0, si = 0.0;
    for (long j = 0; j < n; ++j) {
      const double w = W[i - j];
      sr += w * Re[j];
      si += w * Im[j];
    }
    re[size_t(i)] = sr;
    im[size_t(i)] = si;
  }
  std::copy(re.begin(), re.end(), S->Re.begin());
  std::copy(im.begin(), im.end(), S->Im.begin());
}

// As ConvolveConstant, but the weight also depends on the source point j, so each source is spread
// with its own width. Threads call weight at the same time, so it may only read what it shares.
template <class Weight>
void ConvolveVariable(SpectraType* S, Weight weight) {
  const long n = long(S->NE) + 1;
  std::vector<double> re(size_t(n), 0.0), im(size_t(n), 0.0);
  const double* Re = S->Re.data();
  const double* Im = S->Im.data();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) {
    double sr = 0.0, si = 0.0;
    for (long j = 0; j < n; ++j) {
      const double w = weight(i - j, j);
      sr += w * Re[j];
      si += w * Im[j];
    }
    re[size_t(i)] = sr;
    im[size_t(i)] = si;
  }
  std::copy(re.begin(), re.end(), S->Re.begin());
  std::copy(im.begin(), im.end(), S->Im.begin());
}

}  // namespace

void BroadenG(SpectraType* S, double fwhm) {
  // A width below half a grid step leaves the spectrum as it is: with dE = 0.1, 0.04 is skipped
  // and 0.06 is applied. The negated comparison also turns away NaN, which a plain "less than"
  // would let through.
  if (!(2.0 * fwhm >= S->dE) || !HasPoints(*S)) return;
  const double dE = S->dE;
  // A fwhm of 2.3548 gives sigma = 1, hence twoSigma2 = 2 and D = dE / 2.5066.
  const double sigma = fwhm / kFwhmPerSigma;
  const double twoSigma2 = sigma * 2.0 * sigma;
  const double D = 1.0 / ((sigma * kSqrtTwoPi) / dE);
  const long n = long(S->NE) + 1;
  // One weight for each distance from -(n-1) to n-1. With NE = 1000 that is 2001 kernel
  // evaluations instead of about a million for all pairs of points.
  std::vector<double> weight(size_t(2 * n - 1));
#pragma omp parallel for schedule(static)
  for (long d = -(n - 1); d <= n - 1; ++d) weight[size_t(d + n - 1)] = GaussianWeight(dE, d, twoSigma2, D);
  ConvolveConstant(S, weight);
}

void BroadenL(SpectraType* S, double fwhm) {
  if (!(2.0 * fwhm >= S->dE) || !HasPoints(*S)) return;
  const double dE = S->dE;
  const long n = long(S->NE) + 1;
  std::vector<double> weight(size_t(2 * n - 1));
#pragma omp parallel for schedule(static)
  for (long d = -(n - 1); d <= n - 1; ++d) weight[size_t(d + n - 1)] = LorentzianWeight(dE, d, fwhm);
  ConvolveConstant(S, weight);
}

// fwhm must hold NE+1 widths, one for each source point.
void BroadenGvar(SpectraType* S, const double* fwhm) {
  if (!HasPoints(*S)) return;
  const double dE = S->dE;
  const size_t n = size_t(S->NE) + 1;
  std::vector<double> twoSigma2(n), D(n);
  for (size_t j = 0; j < n; ++j) {
    // Narrow widths are raised to half a step here, not skipped as in BroadenG: with dE = 0.1 a
    // width of 0 becomes 0.05. The order of the arguments matters, since std::max returns the
    // first one when the second is NaN.
    const double w = std::max(dE / 2.0, fwhm[j]);
    const double sigma = w / kFwhmPerSigma;
    twoSigma2[j] = sigma * 2.0 * sigma;
    D[j] = 1.0 / ((sigma * kSqrtTwoPi) / dE);
  }
  ConvolveVariable(S, [&](long d, long j) { return GaussianWeight(dE, d, twoSigma2[size_t(j)], D[size_t(j)]); });
}

void BroadenLvar(SpectraType* S, const double* fwhm) {
  if (!HasPoints(*S)) return;
  const double dE = S->dE;
  const size_t n = size_t(S->NE) + 1;
  std::vector<double> G(n);
  for (size_t j = 0; j < n; ++j) G[j] = std::max(dE / 2.0, fwhm[j]);
  ConvolveVariable(S, [&](long d, long j) { return LorentzianWeight(dE, d, G[size_t(j)]); });
}

namespace {

// One row of a width table. Neighbouring rows may share an energy, which makes the width jump
// there.
struct WidthRow {
  double energy;
  double fwhm;
};

// The wording of one step: which profile and at which argument position.
struct StepWords {
  bool gaussian;
  int position;             // argument position named in the table messages
  const char* argumentText;  // message for a width that is neither a number nor a table
};

// Reads {{E_1, F_1}, ...} as rows of two real numbers, energies not decreasing.
std::vector<WidthRow> ReadWidthTable(lua_State* L, int idx, const StepWords& words) {
  const char* kind = words.gaussian ? "Gaussian" : "Lorenzian";
  const std::string malformed = Format(
      "List of variable %s broadening at position %d should be of the form {{Energy_1, FWHM_1},...} with Energy and "
      "FWHM of type real\n",
      kind, words.position);
  // Catches an empty table, or one with named keys only, before the matrix reader sees it.
  if (lua_rawlen(L, idx) == 0) throw ScriptError(malformed);
  // Rows that are no lists of numbers, or of unequal length, get the matrix reader's own messages.
  std::unique_ptr<MatrixType> M(luaL_checkMatrix(L, idx));
  // A single row is enough and means the same width at every energy.
  if (M == nullptr || M->complex || M->Nj != 2 || M->Ni < 1) throw ScriptError(malformed);
  const size_t rows = size_t(M->Ni);
  std::vector<WidthRow> out(rows);
  for (size_t r = 0; r < rows; ++r) out[r] = {M->re[r][0], M->re[r][1]};
  for (size_t r = 1; r < rows; ++r)
    if (out[r].energy < out[r - 1].energy)
      throw ScriptError(Format("List of variable %s broadening at position %d should be of the form {{Energy_1, "
                               "FWHM_1},{Energy_2, FWHM_2},...,{Energy_n, FWHM_n}},\nwith Energy_1<Energh_2<...<Energh_n",
                               kind, words.position));
  return out;
}

// The FWHM of every grid point: held constant outside the table, linear in between.
void WidthProfile(const SpectraType& s, const std::vector<WidthRow>& rows, std::vector<double>& profile) {
  const size_t n = size_t(s.NE) + 1;
  profile.resize(n);
  // r is the first row whose energy is not below E. It is kept from point to point, as E rises
  // along the grid, so rows and points are each walked once.
  size_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    const double E = double(k) * s.dE + s.Emin;
    while (r < rows.size() && rows[r].energy < E) ++r;
    // Rows {0, 0.2}, {10, 1.2} on a grid from -5 in steps of 5 give 0.2, 0.2, 0.7, 1.2, 1.2.
    // Between rows the loop has left rows[r-1].energy < E <= rows[r].energy, so the divisor is
    // positive even where two rows share an energy.
    if (r == 0)
      profile[k] = rows[0].fwhm;
    else if (r == rows.size())
      profile[k] = rows.back().fwhm;
    else
      profile[k] = rows[r - 1].fwhm + (rows[r].fwhm - rows[r - 1].fwhm) * ((s.Emin - rows[r - 1].energy) + double(k) * s.dE) /
                                          (rows[r].energy - rows[r - 1].energy);
  }
}

// Applies one width argument to every spectrum of the set. The type test is strict, so a number
// written as a string is refused with argumentText.
void Step(lua_State* L, int idx, SpectraTypeArray& S, const StepWords& words) {
  if (lua_type(L, idx) == LUA_TNUMBER) {
    const double w = lua_tonumber(L, idx);
    for (SpectraType& s : S.Spectrum) words.gaussian ? BroadenG(&s, w) : BroadenL(&s, w);
    return;
  }
  if (!lua_istable(L, idx)) throw ScriptError(words.argumentText);
  const std::vector<WidthRow> rows = ReadWidthTable(L, idx, words);
  std::vector<double> profile;
  for (SpectraType& s : S.Spectrum) {
    // Must come before WidthProfile, which turns NE into a size and would ask for a huge profile
    // if NE were negative.
    if (!HasPoints(s)) continue;
    WidthProfile(s, rows, profile);
    words.gaussian ? BroadenGvar(&s, profile.data()) : BroadenLvar(&s, profile.data());
  }
}

}  // namespace

int LuaSpectraBroaden(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 3) throw ScriptError(Format("Error Spectra.Broaden called with %d arguments, 3 arguments expected\n", n));
  SpectraTypeArray* S = LuaTestSpectra(L, 1);
  if (S == nullptr) throw ScriptError("Error Spectra.Broaden first element should be of spectra type\n");
  // Both steps change the copy, so the script's own set keeps its points, also when a width is
  // refused.
  SpectraTypeArray R = CopySpectraArrayOrThrow(*S);
  Step(L, 2, R,
       {true, 2,
        "Error Spectra.Broaden 2-nd argument should be either a number defining the Gaussian FWHM,\nor a table of the "
        "form {{Energy_1, FWHM_1},...}\n"});
  Step(L, 3, R,
       {false, 3,
        "Error Spectra.Broaden 3-rd argument should be either a number defining the Lorenzian FWHM,\nor a table of the "
        "form {{Energy_1, FWHM_1},...}\n"});
  LuaPushSpectra(L, std::move(R));
  return 1;
}

int LuaSpectraBroadenMethod(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("Error Spectra.Broaden called with %d arguments, 2 arguments expected\n", n));
  // The set comes from the closure's first upvalue, not from the stack, so the two widths sit at
  // positions 1 and 2.
  SpectraTypeArray* S = LuaTestSpectra(L, lua_upvalueindex(1));
  if (S == nullptr)
    throw ScriptError(Format("bad argument #1 (%s expected, got %s)", kSpectraTypeName,
                             luaL_typename(L, lua_upvalueindex(1))));
  Step(L, 1, *S,
       {true, 1,
        "Error Spectra.Broaden 1-st argument should be either a number defining the Gaussian FWHM,\nor a table of the "
        "form {{Energy_1, FWHM_1},...}\n"});
  Step(L, 2, *S,
       {false, 2,
        "Error Spectra.Broaden 2-nd argument should be either a number defining the Lorenzian FWHM,\nor a table of the "
        "form {{Energy_1, FWHM_1},...}\n"});
  return 0;
}
