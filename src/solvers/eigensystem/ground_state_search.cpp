// The block ground-state search: start functions inside a restriction, then repeated application
// of H to a block of states sharing one basis, variance test, exact solve in the grown basis and
// truncation of small coefficients, until every state's energy variance is small.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/progress.h"
#include "host/request_size.h"
#include "host/verbosity.h"
#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/ortho/orthonormalize.h"
#include "solvers/eigensystem/truncated_states.h"
#include "manybody/wavefunction/restriction_completions.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_random.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/eigensystem/product_choice.h"
#include "solvers/eigensystem/low_diagonal_start.h"
#include "solvers/eigensystem/start_classes.h"

unsigned BlockGroundStateLoopLimit = 100;
uint64_t BlockGroundStateCompleteStartMost = uint64_t(1) << 24;
double BlockGroundStateWholeSpaceMemory = 0.0;

namespace {

// While the images still bring new determinants the next loop enlarges the basis again, so the
// solve in the enlarged basis only has to leave residuals well below what the growth will
// measure: |r|^2 at most this fraction of the smallest variance of the loop, from a first Krylov
// space of kIntermediateKrylovStart functions. Once the basis stops growing the solve is exact.
constexpr double kIntermediateResidualFraction = 0.01;
constexpr unsigned kIntermediateKrylovStart = 20;
// Late in the search each loop lowers the variance by a factor of 50-1000 (truncation takes out
// and the images bring back ever smaller coefficients): a loop whose variances are within this
// factor of the test solves exactly.
constexpr double kFinishFactor = 100.0;
// Images that bring fewer new determinants than this fraction of the basis: the basis is taken as
// nearly complete, and the intermediate solve goes to this fraction of the smallest variance.
constexpr double kCloseGrowth = 0.01;
constexpr double kNearlyCompleteResidualFraction = 1e-4;

// A loop whose images bring at least this factor of determinants (beyond the dense border) skips
// the solve: the next loop grows the basis by H again, and which determinants it reaches depends
// only on the basis, not on the coefficients a solve would give. The states of such a loop are the
// shifted images, orthonormalised; they are not truncated (their small coefficients are those of
// one power step, not of a ground state) and only seed the next loop.
constexpr double kSkipSolveGrowth = 1.25;
// The shifted image (H - E - 10 sigma) psi of a state of variance sigma^2 holds its residual at a
// tenth of its weight, and the residual lies on the new determinants, where H spreads more than on
// a random function: the image's variance is a hundredth of the squared spread of H there, whatever
// psi's was (measured: 0.03 to 0.24 times the squared spread s^2 of the test, on the d shell with
// one and with two baths). A step without a solve therefore only helps a state whose variance is
// above this fraction of s^2; a better one (a solved state whose basis was truncated and grows
// back) would be thrown back to where the search began.
constexpr double kSkipSolveVariance = 0.25;
// Truncation drops the coefficients below a threshold. What they leave out raises a state's
// variance by about |(H - E) d|^2 for the dropped part d, which is its weight times the mean of
// |(H - E) det|^2 over the dropped determinants: the squared spread of H plus the squared distance
// of E from H's mean on a random function, by up to a factor of two more for the dropped
// determinants, which lie high (measured on the d shell with a bath: 1.0-1.8 times). The estimate
// counts this factor.
constexpr double kDroppedWeightFactor = 4.0;

// A growing search inside a restriction whose determinants are the whole space of the occupations H
// keeps (a ranked space, beyond the complete start's size) goes to that space at once when the next
// images would hold at least this share of it: the images grow by about the factor of the loop
// before, and term-by-term application onto tens of millions of determinants costs many times the
// matrix-free products of the solve on the whole space, which needs no images and no truncation.
constexpr double kWholeSpaceShare = 0.25;
// The fewest Krylov functions beside the states that the solve on the whole space is counted with
// when the jump looks at the memory it would need.
constexpr unsigned kWholeSpaceKrylovLeast = 4;

// The search starts from every determinant the restriction allows when there are at most
// BlockGroundStateCompleteStartMost (2^24) of them: on modes that cannot have more (up to 24 by
// default, bosons too), and else up to 64 fermion modes when the restriction allows no more: growing a
// basis of millions of determinants by repeated application of H, truncation and solves costs
// several times the solve in the complete basis, which then converges in one or two loops. What
// decides is the number of determinants, not of modes: modes that a restriction fixes (a full core
// shell) leave the search on the path it takes without them.

// The shifted images as the next states: normalised and orthogonalised one after the other.
void OrthonormaliseImages(WaveFunctionType* psi, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    if (psi[i].QComplex) ComplexWaveFunctionOrthogonalizeSameBasis(&psi[i], psi, i);
    else RealWaveFunctionOrthogonalizeSameBasis(&psi[i], psi, i);
    const double norm =
        psi[i].QComplex ? ComplexWaveFunctionCalculateNorm(psi[i]) : RealWaveFunctionCalculateNorm(psi[i]);
    const double scale = norm < 2.220446049250313e-13 ? 0.0 : 1.0 / norm;
    if (psi[i].QComplex) ComplexWaveFunctionMultiply(psi[i], scale);
    else RealWaveFunctionMultiply(psi[i], scale);
  }
}

void PrintReadable(const WaveFunctionType& psi) {
  std::printf("\nWaveFunction: %s\n", psi.name);
  std::printf("QComplex         = %10i (Real==0 or Complex==1)\n", int(psi.QComplex));
  std::printf("N                = %10i (Number of basis functions used to discribe psi)\n", int(psi.N));
  std::printf("NFermionic modes = %10i (Number of fermions in the one particle basis)\n", int(psi.NFermion));
  std::printf("NBosonic modes   = %10i (Number of bosons in the one particle basis)\n", int(psi.NBoson));
  if (psi.QComplex) std::printf("\n#      pre-factor             +I  pre-factor         Determinant\n");
  else std::printf("\n#      pre-factor         Determinant\n");
  for (uint32_t e = 1; e <= psi.N; ++e) {
    if (psi.QComplex) std::printf("%4i %20.12E       %20.12E       ", int(e), WaveFunctionRe(psi, e), WaveFunctionIm(psi, e));
    else std::printf("%4i %20.12E       ", int(e), WaveFunctionRe(psi, e));
    const uint8_t* d = WaveFunctionDet(psi, e);
    for (uint32_t b = 0; b < psi.NWord; ++b) std::printf("%2.2X", d[b]);
    std::printf("\n");
  }
}

// log2 of the hash-index size for `count` determinants: 7 up to 128, else the smallest k with
// 2^k >= count; the caller adds its margin.
unsigned KeyBitsFor(uint32_t count) {
  if (count <= 128) return 7;
  unsigned k = 7;
  while ((uint64_t(1) << k) < count) ++k;
  return k;
}

bool FermionBit(const uint8_t* det, unsigned k) { return (det[k >> 3] >> (7 - (k & 7))) & 1; }
void SetFermionBit(uint8_t* det, unsigned k) { det[k >> 3] |= uint8_t(1u << (7 - (k & 7))); }

void ReleaseBlock(WaveFunctionType* psi, unsigned n) {
  for (unsigned i = 0; i < n; ++i) WaveFunctionFree(&psi[i]);
}

void TruncateBlock(WaveFunctionType* psi, unsigned n, double t) {
  if (psi[0].QComplex) ComplexBlockWaveFunctionTruncateBasis(psi, n, t);
  else RealBlockWaveFunctionTruncateBasis(psi, n, t);
}

// Drops the determinants on which every state is zero, where there are such (below 1.5e-154, whose
// square is below the smallest normal double: nothing of the states changes). A
// solve class by class leaves each state zero on the other classes: states taken back untruncated
// would otherwise carry the whole space (the d shell with three bath shells: 76.9 M determinants
// for the 19.2 M of the ground state's class) into every later step and to the caller.
void DropZeroDeterminants(WaveFunctionType* psi, unsigned n) {
  const WaveFunctionType& b = psi[0];
  const bool complex = b.QComplex != 0;
  long zero = 0;
#pragma omp parallel for schedule(static) reduction(+ : zero) if (b.N >= 65536)
  for (long e = 1; e <= long(b.N); ++e) {
    bool all = true;
    for (unsigned i = 0; i < n && all; ++i)
      all = WaveFunctionRe(psi[i], uint32_t(e)) == 0.0 && (!complex || WaveFunctionIm(psi[i], uint32_t(e)) == 0.0);
    zero += all ? 1 : 0;
  }
  if (zero > 0) TruncateBlock(psi, n, std::sqrt(std::numeric_limits<double>::min()));
}

int EnsureConstant(OperatorType* H, double* saved) {
  OperatorFixedLengthType& b0 = H->l[0];
  if (b0.NAloc == 0) {
    const int status =
        b0.QComplex ? ComplexOperatorAddLader(H, nullptr, 0, 0.0, 0.0) : RealOperatorAddLader(H, nullptr, 0, 0.0);
    if (status != 0) return 1;
  }
  const OperatorFixedLengthType& c = H->l[0];
  *saved = c.QComplex ? c.V[0].re : c.VRe[0];
  return 0;
}

void SetConstant(OperatorType* H, double value) {
  OperatorFixedLengthType& c = H->l[0];
  if (c.QComplex) c.V[0].re = value;
  else c.VRe[0] = value;
}

void AddConstant(OperatorType* H, double s) {
  OperatorFixedLengthType& c = H->l[0];
  if (c.QComplex) c.V[0].re += s;
  else c.VRe[0] += s;
}

// The fixed-basis solve with exhausted memory reported as a failure, so that the caller restores
// the shifted constant term of H and truncates instead of unwinding past it.
// An exact solve from states that a solve of the loop before already brought close (lightStart)
// starts from the small first Krylov space of the intermediate solves and grows it by restarts: a
// full first space would cost its quadratic re-orthogonalisation for directions it hardly needs.
// On the whole basis a restriction allows (byClass), the classes of H's invariants are solved one by
// one where there are several.
int SolveInBasis(OperatorType* H, WaveFunctionType* psi, unsigned n, ConvergenceSettingsType* settings,
                 double residualTarget, bool lightStart = false, bool byClass = false) {
  try {
    if (byClass) {
      const int split = SolveClassByClass(H, psi, n, settings, residualTarget);
      if (split >= 0) return split;
    }
    if (!lightStart) return BlockLanczosGroundStateConserveBasisTo(H, psi, n, settings, residualTarget);
    // A first Krylov space of this size, grown by the restarts only as far as the target needs.
    ConvergenceSettingsType light = *settings;
    light.NKrylovStart = std::min(settings->NKrylovStart, kIntermediateKrylovStart);
    return BlockLanczosGroundStateConserveBasisTo(H, psi, n, &light, residualTarget);
  } catch (const std::bad_alloc&) {
    std::puts("Allocation failed in BlockLanczosGroundStateConserveBasis");
    std::fflush(stdout);
    return 1;
  }
}

// True when every term of H with a nonzero coefficient keeps the number of particles in every
// group of R (as many creators as annihilators among the group's modes): H then maps the
// determinants inside R onto determinants inside R. Bosons are not followed (false).
bool OperatorKeepsGroups(const OperatorType& H, const DeterminantRestrictionType& R) {
  if (R.N == 0 || H.NBoson > 0 || R.Mask.size() < R.N) return false;
  for (unsigned L = 1; L <= H.MaxLength; ++L) {
    const OperatorFixedLengthType& b = H.l[L];
    for (uint32_t t = 0; t < b.N; ++t) {
      const double re = b.QComplex == 1 ? b.V[t].re : b.VRe[t];
      const double im = b.QComplex == 1 ? b.V[t].im : 0.0;
      if (re == 0.0 && im == 0.0) continue;
      const uint16_t* codes = b.o + size_t(t) * L;
      for (uint32_t g = 0; g < R.N; ++g) {
        const std::vector<uint8_t>& mask = R.Mask[g];
        int change = 0;
        for (unsigned k = 0; k < L; ++k) {
          const unsigned m = codes[k] & 0x7FFFu;
          if (m / 8 < mask.size() && (mask[m / 8] & (0x80u >> (m % 8))) != 0) change += (codes[k] & 0x8000u) ? 1 : -1;
        }
        if (change != 0) return false;
      }
    }
  }
  return true;
}

// The spread sqrt(<r|H^2|r> - <r|H|r>^2) of H on a random function r of basis's determinants (and
// |<r|H|r>|): r has random signs on an even sample of at most kSpreadSample of them, which has the
// spread of a random function of the whole basis (the mean over determinants of what H makes of
// each) at the cost of a few thousand determinants. 0 when the images cannot be made.
constexpr uint32_t kSpreadSample = 4096;
void SpreadOfHWithSigns(const OperatorType& H, const WaveFunctionType& basis, const DeterminantRestrictionType& R,
                        uint64_t signs, double* spread, double* level, double* mean) {
  *spread = 0.0;
  *level = 0.0;
  *mean = 0.0;
  if (basis.N == 0) return;
  WaveFunctionType r;
  r.QComplex = basis.QComplex;
  r.NFermion = basis.NFermion;
  r.NBoson = basis.NBoson;
  r.NBitsKey = KeyBitsFor(std::min(basis.N, kSpreadSample)) + 2;
  if (WaveFunctionInit(&r) != 0) return;
  const uint64_t stride = std::max<uint64_t>(1, (uint64_t(basis.N) + kSpreadSample - 1) / kSpreadSample);
  uint64_t seed = 0x2545F4914F6CDD1Dull ^ basis.N ^ signs;
  double count = 0.0;
  for (uint64_t e = 1; e <= basis.N; e += stride) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double x = (seed >> 63) ? 1.0 : -1.0;
    const uint8_t* det = WaveFunctionDet(basis, uint32_t(e));
    const int status =
        r.QComplex ? ComplexWaveFunctionAddElement(&r, det, x, 0.0) : RealWaveFunctionAddElement(&r, det, x);
    if (status != 0) {
      WaveFunctionFree(&r);
      return;
    }
    count += 1.0;
  }
  if (r.QComplex) ComplexWaveFunctionMultiply(r, 1.0 / std::sqrt(count));
  else RealWaveFunctionMultiply(r, 1.0 / std::sqrt(count));
  WaveFunctionType image;
  const int status =
      R.N > 0 ? BlockOperatorPsiSerialRestricted(H, &r, &image, 1, R) : BlockOperatorPsiSerial(H, &r, &image, 1);
  if (status == 0) {
    double re = 0.0, im = 0.0;
    WaveFunctionDotProduct(r, image, &re, &im);
    const double e = re;
    WaveFunctionAddMultipliedConserveBasis(&image, r, -e);
    WaveFunctionDotProductSameBasis(image, image, &re, &im);
    *spread = std::sqrt(std::max(re, 0.0));
    *level = std::fabs(e);
    *mean = e;
    WaveFunctionFree(&image);
  }
  WaveFunctionFree(&r);
}

// On a small basis the random signs can make an eigenvector of H by chance (two sites of free
// electrons: 4 determinants, a null space of 2), whose spread 0 would leave the variance test at
// nothing and the search running to its loop limit. Other signs are tried then; a spread that stays
// at the rounding of the level is H's own (H a multiple of 1 on the basis).
void SpreadOfH(const OperatorType& H, const WaveFunctionType& basis, const DeterminantRestrictionType& R,
               double* spread, double* level, double* mean) {
  constexpr int kSignPatterns = 8;
  for (int k = 0; k < kSignPatterns; ++k) {
    SpreadOfHWithSigns(H, basis, R, uint64_t(k) * 0x9E3779B97F4A7C15ull, spread, level, mean);
    if (basis.N < 2 || *spread > 0x1p-40 * *level) return;
  }
}

// The weight every state of the block loses in a truncation at t / 2^k, for k = 0 .. kCutSteps - 1:
// weights[k * n + i] is the sum of |c|^2 over the coefficients of state i below t / 2^k, which the
// truncation sets to zero (whether or not their determinant stays). One pass over the block.
constexpr unsigned kCutSteps = 48;
std::vector<double> DroppedWeights(const WaveFunctionType* psi, unsigned n, double t) {
  std::vector<double> weights(size_t(kCutSteps) * n, 0.0);
  const uint32_t N = psi[0].N;
  if (n == 0 || N == 0 || !(t > 0.0)) return weights;
  const bool complex = psi[0].QComplex != 0;
  const double t2 = t * t;
  // Each thread's buckets, joined in the order of the threads after the pass (joined as the
  // threads came, the weights, and so where the search truncates, could differ from run to run).
  const bool parallel = N >= 65536;
  std::vector<std::vector<double>> parts(parallel ? size_t(std::max(1, omp_get_max_threads())) : 1,
                                         std::vector<double>(size_t(kCutSteps) * n, 0.0));
#pragma omp parallel if (parallel)
  {
    // Bucket b holds the coefficients with t / 2^(b+1) <= |c| < t / 2^b (the last one all below).
    const size_t me = size_t(omp_get_thread_num());
    std::vector<double>& local = parts[me < parts.size() ? me : 0];
#pragma omp for schedule(static)
    for (long e = 1; e <= long(N); ++e) {
      for (unsigned i = 0; i < n; ++i) {
        const double a = WaveFunctionRe(psi[i], uint32_t(e));
        const double b = complex ? WaveFunctionIm(psi[i], uint32_t(e)) : 0.0;
        const double c2 = a * a + b * b;
        if (!(c2 < t2) || c2 == 0.0) continue;
        int exponent = 0;
        std::frexp(std::sqrt(c2) / t, &exponent);
        const unsigned bucket = std::min<unsigned>(unsigned(-exponent), kCutSteps - 1);
        local[size_t(bucket) * n + i] += c2;
      }
    }
  }
  for (const std::vector<double>& local : parts)
    for (size_t k = 0; k < local.size(); ++k) weights[k] += local[k];
  // From the buckets to what each threshold drops: everything in its bucket and below.
  for (unsigned k = kCutSteps - 1; k-- > 0;)
    for (unsigned i = 0; i < n; ++i) weights[size_t(k) * n + i] += weights[size_t(k + 1) * n + i];
  return weights;
}

// A copy of a block on a basis of its own (shared by the copies); false, with nothing held, when the
// memory cannot be had. Released with the holder unless taken.
struct HeldBlock {
  std::vector<WaveFunctionType> f;
  bool held = false;
  bool Copy(const WaveFunctionType* psi, unsigned n) {
    Release();
    f.assign(n, WaveFunctionType());
    if (n == 0 || WaveFunctionCopy(psi[0], &f[0]) != 0) return false;
    for (unsigned i = 1; i < n; ++i) {
      if (WaveFunctionInitCopyBasis(&f[i], f[0]) != 0 || WaveFunctionAddConserveBasis(&f[i], psi[i]) != 0) {
        for (unsigned k = 0; k <= i; ++k) WaveFunctionFree(&f[k]);
        return false;
      }
    }
    held = true;
    return true;
  }
  void Release() {
    if (held) ReleaseBlock(f.data(), unsigned(f.size()));
    held = false;
  }
  ~HeldBlock() { Release(); }
};

// Start functions may pass the variance test as they are and still not be a set of eigenstates:
// the same state twice (|1100> and 2|1100>), or non-orthogonal states of one degenerate level.
// Such a block has to be solved in its basis once, which either separates them or leaves zero
// functions where the space reached holds fewer states than asked for.
constexpr double kStartOverlapTolerance = 1e-9;
bool BlockOrthonormal(const WaveFunctionType* psi, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = i; j < n; ++j) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProductSameBasis(psi[i], psi[j], &re, &im);
      if (!(std::hypot(re - (i == j ? 1.0 : 0.0), im) <= kStartOverlapTolerance)) return false;
    }
  }
  return true;
}

bool SameRestriction(const DeterminantRestrictionType& a, const DeterminantRestrictionType& b) {
  return a.N == b.N && a.MinOcc == b.MinOcc && a.MaxOcc == b.MaxOcc && a.Mask == b.Mask;
}

// The number of determinants R allows when psi's basis holds every one of them (all of psi's
// determinants pass R and there are as many as R allows), else 0. Only real blocks without bosons
// on bases of up to BlockGroundStateCompleteStartMost determinants are looked at.
uint32_t CompleteBasisCount(const OperatorType& H, const WaveFunctionType* psi, unsigned n,
                            const DeterminantRestrictionType& R) {
  if (n == 0 || R.N == 0 || H.NBoson > 0 || H.QComplex != 0 || psi[0].N == 0 || psi[0].NFermion > kMostPatternModes ||
      !korvan::apply::RestrictionFits(R, psi[0].NWord))
    return 0;
  for (unsigned i = 0; i < n; ++i)
    if (psi[i].QComplex != 0) return 0;
  const int64_t allowed = CountAllowedFermionPatterns(R, psi[0].NFermion, 0, BlockGroundStateCompleteStartMost);
  if (allowed != int64_t(psi[0].N)) return 0;
  const WaveFunctionType& b = psi[0];
  long outside = 0;
#pragma omp parallel for schedule(static) reduction(+ : outside) if (b.N >= 65536)
  for (long e = 1; e <= long(b.N); ++e)
    outside += korvan::apply::PassesRestriction(WaveFunctionDet(b, uint32_t(e)), R, b.NBoson, b.NWord) ? 0 : 1;
  return outside == 0 ? b.N : 0;
}

// True when the real block psi (n states) could go onto a whole ranked space of H of `space`
// determinants that R allows: the kinds fit, and the states' determinants lie in a ranked space
// of H of exactly that many (looked at without making anything of the space's size).
bool WholeSpaceCanHold(const OperatorType& H, const WaveFunctionType* psi, unsigned n,
                       const DeterminantRestrictionType& R, uint32_t space) {
  if (n == 0 || R.N == 0 || H.NBoson > 0 || H.QComplex != 0 || psi[0].NBoson > 0 || psi[0].N == 0 ||
      psi[0].N >= space || psi[0].NFermion > kMostPatternModes || !korvan::apply::RestrictionFits(R, psi[0].NWord))
    return false;
  for (unsigned i = 0; i < n; ++i)
    if (psi[i].QComplex != 0) return false;
  try {
    RankedBasisType ranked;
    return BuildRankedBasis(H, psi[0], &ranked, space) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// What the space and the solve on it take at the least: a state's determinant, coefficient, chain
// link and hash heads (twice the determinants) for each state; the ranked numbering's two indices
// and value; the fewest Krylov functions a solve there takes beside the states.
double WholeSpaceBytes(uint32_t space, unsigned n, uint32_t nword) {
  const double state = double(nword) + sizeof(double) + sizeof(uint32_t) + 2.0 * sizeof(uint32_t);
  const double numbering = 2.0 * sizeof(uint32_t) + sizeof(double);
  const double krylov = double(2 * n + kWholeSpaceKrylovLeast) * sizeof(double);
  return double(space) * (double(n) * state + numbering + krylov);
}

// Whether the memory available now holds the whole space of `space` determinants for n states and
// the solve there. A system that overcommits promises far more pages than it has: the space would
// be made, and the process ended at the first touch of pages it cannot have.
bool WholeSpaceFitsMemory(uint32_t space, unsigned n, uint32_t nword) {
  const double available =
      BlockGroundStateWholeSpaceMemory > 0.0 ? BlockGroundStateWholeSpaceMemory : korvan::AvailableMemoryBytes();
  const double need = WholeSpaceBytes(space, n, nword);
  if (available <= 0.0 || need <= available) return true;
  VerbosityPrintf(0x100, "  The whole space of %u determinants would need about %.0f MB, more than the %.0f MB "
                         "available: the search goes on growing\n",
                  space, need / 1e6, available / 1e6);
  return false;
}

// Moves the real states onto the `space` determinants that R allows (their coefficients kept, zero
// on the other determinants) when those are the whole ranked space of H (the occupations H keeps)
// that holds the states' basis, and the memory holds it. 0 done; 1 when they are not, or the space
// cannot be made (memory): the states unchanged.
int MoveOntoWholeSpace(const OperatorType& H, WaveFunctionType* psi, unsigned n, const DeterminantRestrictionType& R,
                       uint32_t space) {
  if (!WholeSpaceCanHold(H, psi, n, R, space) || !WholeSpaceFitsMemory(space, n, psi[0].NWord)) return 1;
  std::vector<WaveFunctionType> f(n);
  auto release = [&](unsigned made) {
    for (unsigned k = 0; k < made; ++k) WaveFunctionFree(&f[k]);
    return 1;
  };
  f[0].QComplex = 0;
  f[0].NFermion = psi[0].NFermion;
  f[0].NBoson = psi[0].NBoson;
  f[0].NBitsKey = KeyBitsFor(space) + 1;
  if (WaveFunctionInit(&f[0]) != 0) return 1;
  if (ExtendBasisCompletenessSmallSystems(R, &f[0]) != 0 || f[0].N != space) return release(1);
  // R's determinants are a whole ranked space of H, and the states' determinants lie in it.
  try {
    RankedBasisType ranked;
    if (BuildRankedBasis(H, f[0], &ranked) != 0 || ranked.N != space || !RankedBasisHolds(ranked, psi[0]))
      return release(1);
  } catch (const std::bad_alloc&) {
    return release(1);
  }
  RealWaveFunctionMultiply(f[0], 0.0);
  for (unsigned i = 1; i < n; ++i)
    if (WaveFunctionInitCopyBasis(&f[i], f[0]) != 0) return release(i);
  for (unsigned i = 0; i < n; ++i)
    if (WaveFunctionAddConserveBasis(&f[i], psi[i]) != 0) return release(n);
  ReleaseBlock(psi, n);
  for (unsigned i = 0; i < n; ++i) psi[i] = f[i];
  return 0;
}

}  // namespace

namespace {

// The random start's classes of H's kept numbers: the words their automaton may take over all
// modes together (2^22, some 40 MB); the determinants the classes give the start
// at least per class, while all of them together stay within kMostClassDeterminants (more classes
// than that share it at random).
constexpr size_t kMostClassEntries = size_t(1) << 22;
constexpr size_t kLeastPerClass = 16;
constexpr size_t kMostClassDeterminants = 16384;
// Where the classes are not all given draws: the drawn determinants that the descents to low
// diagonal energies start from, the determinants of low diagonal energy taken (at least, and twice
// the states more), of one class at most, and the determinants their walk may run through (some
// 30 MB).
constexpr size_t kLowDiagonalSeeds = 16;
constexpr size_t kLowDiagonalLeast = 62;
constexpr size_t kLowDiagonalPerClass = 4;
constexpr size_t kLowDiagonalVisits = size_t(1) << 18;

// The determinants R allows on more fermion modes than the pattern walk takes, where R fixes all
// but at most kMostPatternModes of them (every mode of a group of none or all of its modes occupied:
// unused modes held empty, a full core shell): the walk runs on the modes left and the fixed ones are
// set. The same physics on modes shifted past a word, or beside a few hundred unused ones, then starts
// from the same complete basis as on the modes alone, where the random draws could miss the classes
// of degenerate partners. -1 where R is not of that kind or allows more than `limit`; else the count,
// and the determinants appended to *out (of NF fermion modes) when it is given.
// Per fermion mode: 0 held empty, 1 held occupied by a group of none or all of its modes occupied, -1
// free. Empty when R holds a mode both ways (no determinant) or does not fit NF modes.
std::vector<int8_t> HeldModes(const DeterminantRestrictionType& R, unsigned NF) {
  if (R.N > 0 && !korvan::apply::RestrictionFits(R, (NF + 7) / 8)) return {};
  const auto inGroup = [&](unsigned g, unsigned k) { return (R.Mask[g][k >> 3] >> (7 - (k & 7))) & 1; };
  std::vector<int8_t> fixed(NF, -1);
  for (unsigned g = 0; g < R.N; ++g) {
    if (R.MinOcc[g] != R.MaxOcc[g]) continue;
    unsigned size = 0;
    for (unsigned k = 0; k < NF; ++k) size += inGroup(g, k);
    if (R.MinOcc[g] != 0 && R.MinOcc[g] != size) continue;
    const int8_t value = R.MinOcc[g] == 0 ? 0 : 1;
    for (unsigned k = 0; k < NF; ++k) {
      if (!inGroup(g, k)) continue;
      if (fixed[k] >= 0 && fixed[k] != value) return {};
      fixed[k] = value;
    }
  }
  return fixed;
}

int64_t AllowedBeyondPatternModes(const DeterminantRestrictionType& R, unsigned NF, uint64_t limit,
                                  WaveFunctionType* out) {
  if (R.N == 0 || R.NBoson != 0 || NF <= kMostPatternModes || !korvan::apply::RestrictionFits(R, (NF + 7) / 8))
    return -1;
  const auto inGroup = [&](unsigned g, unsigned k) { return (R.Mask[g][k >> 3] >> (7 - (k & 7))) & 1; };
  std::vector<int8_t> fixed = HeldModes(R, NF);
  if (fixed.empty()) return -1;
  std::vector<unsigned> varying;
  for (unsigned k = 0; k < NF; ++k)
    if (fixed[k] < 0) varying.push_back(k);
  if (varying.size() > kMostPatternModes) {
    // Groups may hold a mode only together: all modes with 8 electrons and the model's 14 modes
    // with 8 hold every other mode empty, though neither group does on its own. Where the
    // restriction's counts are small, each free mode is tried occupied and empty (a group of the
    // one mode) for a determinant left.
    RestrictionCompletions whole(R, NF, 1);
    constexpr double kMostTried = double(1 << 20);
    if (whole.Total() > 0 && double(whole.Remembered()) * 2.0 * double(varying.size()) <= kMostTried) {
      DeterminantRestrictionType one = R;
      one.Mask.push_back(std::vector<uint8_t>(R.Mask.empty() ? (NF + 7) / 8 : R.Mask[0].size(), 0));
      one.MinOcc.push_back(0);
      one.MaxOcc.push_back(0);
      ++one.N;
      for (const unsigned k : varying) {
        std::vector<uint8_t>& mask = one.Mask.back();
        std::fill(mask.begin(), mask.end(), 0);
        mask[k >> 3] = uint8_t(0x80u >> (k & 7));
        one.MinOcc.back() = one.MaxOcc.back() = 1;
        if (RestrictionCompletions(one, NF, 1).Total() == 0) {
          fixed[k] = 0;
          continue;
        }
        one.MinOcc.back() = one.MaxOcc.back() = 0;
        if (RestrictionCompletions(one, NF, 1).Total() == 0) fixed[k] = 1;
      }
      varying.clear();
      for (unsigned k = 0; k < NF; ++k)
        if (fixed[k] < 0) varying.push_back(k);
    }
  }
  if (varying.empty() || varying.size() > kMostPatternModes) return -1;
  DeterminantRestrictionType left;
  left.NFermion = unsigned(varying.size());
  left.NWord = WaveFunctionNWord(left.NFermion, 0);
  for (unsigned g = 0; g < R.N; ++g) {
    unsigned full = 0, open = 0;
    for (unsigned k = 0; k < NF; ++k) {
      if (!inGroup(g, k)) continue;
      if (fixed[k] < 0) ++open;
      else if (fixed[k] == 1) ++full;
    }
    if (R.MaxOcc[g] < full) return -1;
    if (open == 0) {
      if (R.MinOcc[g] > full) return -1;
      continue;
    }
    std::vector<uint8_t> mask(left.NWord, 0);
    for (unsigned j = 0; j < varying.size(); ++j)
      if (inGroup(g, varying[j])) mask[j >> 3] |= uint8_t(0x80u >> (j & 7));
    left.Mask.push_back(std::move(mask));
    left.MinOcc.push_back(R.MinOcc[g] > full ? R.MinOcc[g] - full : 0);
    left.MaxOcc.push_back(R.MaxOcc[g] - full);
    ++left.N;
  }
  if (left.N == 0) return -1;
  const int64_t count = CountAllowedFermionPatterns(left, left.NFermion, 0, limit);
  if (count <= 0 || out == nullptr) return count;
  WaveFunctionType patterns;
  patterns.NFermion = left.NFermion;
  patterns.NBoson = 0;
  patterns.QComplex = 0;
  patterns.NBitsKey = KeyBitsFor(uint32_t(count)) + 2;
  if (WaveFunctionInit(&patterns) != 0) return -1;
  struct Release {
    WaveFunctionType* f;
    ~Release() { WaveFunctionFree(f); }
  } release{&patterns};
  if (ExtendBasisCompletenessSmallSystems(left, &patterns) != 0) return -1;
  std::vector<uint8_t> det(out->NWord == 0 ? 1 : out->NWord, 0);
  for (uint32_t e = 1; e <= patterns.N; ++e) {
    std::fill(det.begin(), det.end(), 0);
    for (unsigned k = 0; k < NF; ++k)
      if (fixed[k] == 1) SetFermionBit(det.data(), k);
    const uint8_t* d = WaveFunctionDet(patterns, e);
    for (unsigned j = 0; j < varying.size(); ++j)
      if (FermionBit(d, j)) SetFermionBit(det.data(), varying[j]);
    const int status = out->QComplex ? ComplexWaveFunctionAddElement(out, det.data(), 1.0, 1.0)
                                     : RealWaveFunctionAddElement(out, det.data(), 1.0);
    if (status != 0) return -1;
  }
  return count;
}

// The walk below visits the shared beginnings of the determinants it lists: at most about the count
// times the modes of them, which this bounds (some seconds).
constexpr double kMostWalkSteps = double(uint64_t(1) << 26);

// Every determinant R allows on more fermion modes than the pattern walk takes and that R does not
// reduce to fewer (AllowedBeyondPatternModes), found mode by mode from the counts of their
// completions. A random start there draws a few hundred determinants, and where H keeps the
// occupation of single modes (levels without hopping: every determinant a class of its own, more
// than the classes of the random start can hold) the search never reaches a lower determinant the
// draws missed: 70 levels 1, 2, ..., 70 with 2 electrons (2415 determinants) gave 6 for the ground
// state, not 3. -1 where the counts are given up, R allows none or more than `limit`,
// or the walk would pass kMostWalkSteps; else the count, and the determinants appended to *out (of
// NF fermion modes) when it is given.
int64_t AllowedDeterminantsWalk(const DeterminantRestrictionType& R, unsigned NF, uint64_t limit,
                                WaveFunctionType* out) {
  if (R.N == 0 || R.NBoson != 0 || NF <= kMostPatternModes || !korvan::apply::RestrictionFits(R, (NF + 7) / 8))
    return -1;
  RestrictionCompletions completions(R, NF, limit + 1);
  const int64_t count = completions.Total();
  if (count <= 0 || uint64_t(count) > limit || double(count) * double(NF) > kMostWalkSteps) return -1;
  if (out == nullptr) return count;
  std::vector<uint32_t> have(completions.Groups(), 0);
  std::vector<uint8_t> det(out->NWord == 0 ? 1 : out->NWord, 0);
  bool failed = false;
  // Depth-first over the modes; a branch is taken only where some completion is left.
  const auto walk = [&](const auto& self, unsigned k) -> void {
    if (failed) return;
    if (k == NF) {
      const int status = out->QComplex ? ComplexWaveFunctionAddElement(out, det.data(), 1.0, 1.0)
                                       : RealWaveFunctionAddElement(out, det.data(), 1.0);
      failed = status != 0;
      return;
    }
    const std::vector<uint32_t>& groups = completions.GroupsOf(k);
    for (const uint32_t g : groups) ++have[g];
    const int64_t occupied = completions.From(k + 1, have.data());
    if (occupied > 0) {
      SetFermionBit(det.data(), k);
      self(self, k + 1);
      det[k >> 3] &= uint8_t(~(1u << (7 - (k & 7))));
    }
    for (const uint32_t g : groups) --have[g];
    const int64_t empty = completions.From(k + 1, have.data());
    if (occupied < 0 || empty < 0) {
      failed = true;
      return;
    }
    if (empty > 0) self(self, k + 1);
  };
  walk(walk, 0);
  return failed ? -1 : count;
}

}  // namespace

bool& StartMayMissLowestClass() {
  thread_local bool flag = false;
  return flag;
}

namespace {

// The start functions; searchKeys: a complete basis gets the hash index the search sizes for it at
// once (KeyBitsFor(N) + 2) instead of nBitsKey, so that the search need not index it a second time.
int MakeStartingFunctions(const OperatorType& H, unsigned n, const DeterminantRestrictionType& R,
                          WaveFunctionType* psi, unsigned nBitsKey, bool searchKeys) {
  if (n == 0) return 0;
  const bool show = (GlobalVerbosity & 0x20000u) != 0;
  const unsigned NF = H.NFermion;
  // The sampled start draws from a generator of its own with a fixed seed, its determinants and
  // their coefficients: the same call gives the same start in every run and at every place in a
  // script, whatever the script drew or seeded (the platform's rand(), seeded by the clock at
  // start-up and by math.randomseed, made one script's answers differ from run to run, right in
  // some and wrong in others). A complete start takes its coefficients from the program's shared
  // generator: the same in every run, but moved on by every draw before it.
  WaveFunctionTwister draw;
  bool ownDraws = false;
  // Coefficients as the platform generator's rand() - (2^30 - 1), then normalised.
  const auto randomize = [&draw](WaveFunctionType* f) {
    for (uint32_t e = 1; e <= f->N; ++e) {
      WaveFunctionRe(*f, e) = double(int64_t(draw() >> 1) - 1073741823);
      if (f->QComplex) WaveFunctionIm(*f, e) = double(int64_t(draw() >> 1) - 1073741823);
    }
    WaveFunctionRe(*f, 0) = 0.0;
    if (f->QComplex) WaveFunctionIm(*f, 0) = 0.0;
    WaveFunctionNormalize(f);
  };
  const bool complete = (NF < 64 && (uint64_t(1) << NF) <= BlockGroundStateCompleteStartMost) ||
                        (NF <= kMostPatternModes && H.NBoson == 0 &&
                         CountAllowedFermionPatterns(R, NF, 0, BlockGroundStateCompleteStartMost) >= 0);
  const int64_t beyond =
      complete || H.NBoson != 0 ? -1 : AllowedBeyondPatternModes(R, NF, BlockGroundStateCompleteStartMost, nullptr);
  const int64_t walked = complete || beyond > 0 || H.NBoson != 0
                             ? -1
                             : AllowedDeterminantsWalk(R, NF, BlockGroundStateCompleteStartMost, nullptr);
  WaveFunctionType psi0;
  psi0.QComplex = H.QComplex != 0 ? 1 : 0;
  psi0.NFermion = H.NFermion;
  psi0.NBoson = H.NBoson;
  psi0.NBitsKey = nBitsKey;
  if (complete && searchKeys) {
    const int64_t count = CountAllowedFermionPatterns(R, NF, H.NBoson, BlockGroundStateCompleteStartMost);
    if (count > 0 && KeyBitsFor(uint32_t(count)) + 2 <= kWaveFunctionMaxNBitsKey)
      psi0.NBitsKey = KeyBitsFor(uint32_t(count)) + 2;
  }
  // The complete start made beyond the modes of the pattern counts, or walked mode by mode.
  const int64_t listed = beyond > 0 ? beyond : walked;
  if (listed > 0 && searchKeys && KeyBitsFor(uint32_t(listed)) + 2 <= kWaveFunctionMaxNBitsKey)
    psi0.NBitsKey = KeyBitsFor(uint32_t(listed)) + 2;
  if (WaveFunctionInit(&psi0) != 0) {
    std::puts("WaveFunctionInit failed in CreateStartingFunctions");
    std::fflush(stdout);
    return 1;
  }
  if (listed > 0) {
    const int64_t made = beyond > 0 ? AllowedBeyondPatternModes(R, NF, BlockGroundStateCompleteStartMost, &psi0)
                                    : AllowedDeterminantsWalk(R, NF, BlockGroundStateCompleteStartMost, &psi0);
    if (made != listed || psi0.N == 0 || (beyond <= 0 && psi0.N != uint32_t(listed))) {
      std::puts("The complete start basis failed in CreateStartingFunctions");
      std::fflush(stdout);
      WaveFunctionFree(&psi0);
      return 1;
    }
    VerbosityPrintf(0x20000, "All possible states psi0 created in CreateStartingFunctions\n");
    if (show) PrintReadable(psi0);
    WaveFunctionRandomize(&psi0);
    psi[0] = psi0;
  } else if (complete) {
    if (ExtendBasisCompletenessSmallSystems(R, &psi0) != 0) {
      std::puts("ExtendBasisCompletenessSmallSystems failed in CreateStartingFunctions");
      std::fflush(stdout);
      return 1;
    }
    if (psi0.N == 0) {
      std::puts("Cannot fullfill all restrictions in CreateStartingFunctions");
      std::puts("No determinant satisfies the restrictions");
      std::fflush(stdout);
      return 1;
    }
    VerbosityPrintf(0x20000, "All possible states psi0 created in CreateStartingFunctions\n");
    if (show) PrintReadable(psi0);
    WaveFunctionRandomize(&psi0);
    psi[0] = psi0;
  } else {
    std::vector<uint8_t> det(psi0.NWord == 0 ? 1 : psi0.NWord, 0);
    // Each step is tested against what the later modes can still reach in every group at once:
    // with overlapping groups (one electron per site and a fixed number of up spins) the tests of
    // one group at a time accept steps after which no allowed determinant is left. Where the
    // exact test exists a draw never fails; where it was given up (very many interleaved groups)
    // the per-group tests decide and a draw that runs into a dead end is dropped.
    // A group that allows several particle numbers makes sectors of the start that H may keep apart
    // (a bath empty or holding one electron): the draws below fill the first modes they may, so that
    // every draw can miss such a sector (the ground state of a d shell beside an empty bath came out
    // with one bath electron). Every second draw therefore first takes each group's particle number
    // with the same chance, and then each determinant of that sector with the same chance, from the
    // counts of its completions (a sector drawn by its size alone would leave the small ones with a
    // few draws, too few for the classes of H inside them).
    ownDraws = true;
    const auto uniform = [&draw]() { return double(draw()) * 0x1p-32; };
    // H keeps numbers the restriction may leave open (the electrons of each spin, of a part H does
    // not couple to the rest): each class of them is a space of its own that the search reaches
    // only from a start that has some of it, and a class of a small share of the restriction's
    // determinants (three electrons in a chain of 8 sites beside one of 62) was missed in most
    // runs. Where the classes can be told, the draws of every second turn go to the classes
    // instead: each class gets the same number of them, at least kLeastPerClass, each a
    // determinant of the class with the same chance, and a class of no more determinants than
    // that is taken whole. One determinant of a class is not enough: H need not join all of a
    // class (a d^8 ion whose ground state lies apart from the one determinant drawn of its class
    // came out 0.06 too high).
    const std::vector<int8_t> heldModes = HeldModes(R, NF);
    StartClasses classes;
    const bool byClass = classes.Build(H, R, NF, heldModes, kMostClassEntries) && classes.Count() >= 2;
    bool sectors = false;
    for (unsigned g = 0; g < R.N && !byClass; ++g) sectors = sectors || R.MinOcc[g] < R.MaxOcc[g];
    RestrictionCompletions completions(R, NF, sectors ? uint64_t(1) << 53 : 1);
    const int64_t allowed = completions.Total();
    const bool exact = allowed >= 0;
    if (allowed == 0) {
      std::puts("Cannot fullfill all restrictions in CreateStartingFunctions");
      std::puts("No determinant satisfies the restrictions");
      std::fflush(stdout);
      return 1;
    }
    std::vector<uint32_t> have(completions.Groups(), 0);
    // w[k]: the sum of |coefficient| over the drawn determinants with mode k occupied. Every draw
    // adds 1 to the coefficient of its determinant, so w[k] is the number of draws that occupied k.
    std::vector<double> w(NF, 0.0);
    const unsigned draws = std::min(100 * n + 300, 5000u);
    // p follows the share of the modes a draw occupies among those the restriction does not hold
    // (unused modes held empty, a full core): the draws then do not depend on how many such modes
    // there are or where they lie (the same model beside 74 unused modes missed its ground state).
    unsigned held = 0, heldFull = 0;
    {
      for (const int8_t f : heldModes) {
        held += f >= 0 ? 1 : 0;
        heldFull += f == 1 ? 1 : 0;
      }
      if (held >= NF) held = heldFull = 0;
    }
    double p = 0.5;
    // The sectors' completions, by the groups' particle numbers (none: no determinant there, or
    // the budget spent). All of them together share one budget of sub-counts, twice the whole
    // restriction's and a little more, so that the sectors take a few times the memory and time
    // of the counts of the whole restriction at most (256 sectors of two interleaved groups on 200
    // modes held 1.1 GB and took 5 s, for a start of a few hundred determinants). A few sectors
    // that split the whole one's counts fit. Past the budget a draw takes its sector from the
    // whole restriction's counts.
    std::map<std::vector<uint32_t>, std::unique_ptr<RestrictionCompletions>> sectorCompletions;
    constexpr size_t kMostSectors = 256;
    size_t sectorBudget = 2 * completions.Remembered() + (size_t(1) << 16);
    // A determinant into the start, counted in w.
    const auto addDeterminant = [&](const uint8_t* d) {
      const int status = psi0.QComplex ? ComplexWaveFunctionAddElement(&psi0, d, 1.0, 0.0)
                                       : RealWaveFunctionAddElement(&psi0, d, 1.0);
      for (unsigned k = 0; k < NF; ++k)
        if (FermionBit(d, k)) w[k] += 1.0;
      return status == 0;
    };
    for (unsigned t = 0; t < draws; ++t) {
      if (byClass && t % 2 == 1) continue;
      unsigned m = 0;
      bool deadEnd = false;
      std::fill(have.begin(), have.end(), 0);
      const bool even = sectors && exact && t % 2 == 1;
      RestrictionCompletions* use = &completions;
      if (even) {
        std::vector<uint32_t> target(R.N);
        for (unsigned g = 0; g < R.N; ++g)
          target[g] = R.MinOcc[g] + uint32_t(draw() % (std::min<uint32_t>(R.MaxOcc[g] - R.MinOcc[g], 4096) + 1));
        auto it = sectorCompletions.find(target);
        if (it == sectorCompletions.end() && sectorCompletions.size() < kMostSectors && sectorBudget > 0) {
          DeterminantRestrictionType sector = R;
          for (unsigned g = 0; g < R.N; ++g) sector.MinOcc[g] = sector.MaxOcc[g] = target[g];
          auto counts = std::make_unique<RestrictionCompletions>(sector, NF, uint64_t(1) << 53, sectorBudget);
          const bool some = counts->Total() > 0;
          sectorBudget -= std::min(sectorBudget, counts->Remembered());
          if (!some) counts.reset();
          it = sectorCompletions.emplace(target, std::move(counts)).first;
        }
        if (it != sectorCompletions.end() && it->second) use = it->second.get();
      }
      for (unsigned k = 0; k < NF; ++k) {
        int64_t occupied = -1, empty = -1;
        if (exact) {
          const std::vector<uint32_t>& groups = use->GroupsOf(k);
          for (uint32_t g : groups) ++have[g];
          occupied = use->From(k + 1, have.data());
          for (uint32_t g : groups) --have[g];
          empty = use->From(k + 1, have.data());
        }
        bool forced = false, blocked = false;
        if (occupied >= 0 && empty >= 0) {
          blocked = occupied == 0;
          forced = empty == 0;
        } else {
          forced = QMustOccupy(k, NF, det.data(), R) != 0;
          blocked = QCanNotOccupy(k, NF, det.data(), R) != 0;
        }
        bool occupy = false;
        if (forced && blocked) {
          deadEnd = true;
          break;
        } else if (blocked) {
          occupy = false;
        } else if (forced) {
          occupy = true;
        } else {
          const double r = uniform();
          if (even) occupy = r * double(occupied + empty) < double(occupied);
          else occupy = w[k] < (2 * r) * (2 * r) * double(t + 1) * double(t + 1) * p / 200.0;
        }
        if (occupy) {
          SetFermionBit(det.data(), k);
          for (uint32_t g : use->GroupsOf(k)) ++have[g];
          ++m;
        }
      }
      if (!deadEnd) {
        const int status = psi0.QComplex ? ComplexWaveFunctionAddElement(&psi0, det.data(), 1.0, 0.0)
                                         : RealWaveFunctionAddElement(&psi0, det.data(), 1.0);
        if (status != 0) {
          std::puts("WaveFunctionAddElement failed in CreateStartingFunctions");
          std::fflush(stdout);
          return 1;
        }
        for (unsigned k = 0; k < NF; ++k)
          if (FermionBit(det.data(), k)) w[k] += 1.0;
      }
      std::fill(det.begin(), det.end(), 0);
      p = (t * p + (double(m) - double(heldFull)) / double(NF - held)) / (t + 1);
    }
    const size_t classBudget =
        byClass ? std::max<size_t>(draws / 2, std::min(classes.Count() * kLeastPerClass, kMostClassDeterminants)) : 0;
    if (byClass) {
      const size_t count = classes.Count();
      const size_t budget = classBudget;
      bool added = true;
      if (count <= budget) {
        const size_t each = budget / count;
        for (size_t c = 0; c < count && added; ++c) {
          if (classes.Size(c) <= double(each)) {
            classes.List(c, [&](const uint8_t* d) { return added = addDeterminant(d); });
            continue;
          }
          for (size_t i = 0; i < each && added; ++i) {
            classes.Draw(c, draw, det.data());
            added = addDeterminant(det.data());
          }
        }
      } else {
        for (size_t i = 0; i < budget && added; ++i) {
          classes.Draw(size_t(draw()) % count, draw, det.data());
          added = addDeterminant(det.data());
        }
      }
      std::fill(det.begin(), det.end(), 0);
      if (!added) {
        std::puts("WaveFunctionAddElement failed in CreateStartingFunctions");
        std::fflush(stdout);
        return 1;
      }
    }
    // Where the classes of H's kept numbers are too many to give each its draws (or cannot be
    // told), the draws miss most of them, and the search never reaches a class its start lacks: 14
    // uncoupled two-mode molecules with 14 electrons (616227 classes) gave -10.5 for the ground
    // state, not -14; 40 levels without hopping with 8 electrons gave 92, not 36. The determinants
    // of lowest diagonal energy, a few of each of several classes, go into the start as well.
    if (psi0.N > 0 && !(byClass && classes.Count() <= classBudget)) {
      DiagonalEnergies diagonal;
      const bool guided = diagonal.Build(H, NF);
      if (!guided && classes.Keyed() && classes.KeptNumbers() > 0) StartMayMissLowestClass() = true;
      if (guided) {
        std::vector<const uint8_t*> seeds;
        const uint32_t step = std::max<uint32_t>(1, psi0.N / kLowDiagonalSeeds);
        for (uint32_t e = 1; e <= psi0.N && seeds.size() < kLowDiagonalSeeds; e += step)
          seeds.push_back(WaveFunctionDet(psi0, e));
        std::function<std::vector<int64_t>(const uint8_t*)> classOf;
        if (classes.Keyed()) classOf = [&classes](const uint8_t* d) { return classes.ValuesOf(d); };
        const size_t most = std::min<size_t>(2 * size_t(n) + kLowDiagonalLeast, kMostClassDeterminants);
        const std::vector<std::vector<uint8_t>> low =
            LowDiagonalDeterminants(diagonal, R, NF, seeds, most, kLowDiagonalPerClass, kLowDiagonalVisits, classOf);
        for (const std::vector<uint8_t>& d : low) {
          std::copy(d.begin(), d.end(), det.begin());
          if (!addDeterminant(det.data())) {
            std::puts("WaveFunctionAddElement failed in CreateStartingFunctions");
            std::fflush(stdout);
            return 1;
          }
        }
        std::fill(det.begin(), det.end(), 0);
        VerbosityPrintf(0x20000, "%zu determinants of low diagonal energy added to psi0 in CreateStartingFunctions\n",
                        low.size());
      }
    }
    if (psi0.N == 0) {
      std::puts("Cannot fullfill all restrictions in CreateStartingFunctions");
      std::puts("No draw found a determinant that satisfies the restrictions");
      std::fflush(stdout);
      return 1;
    }
    VerbosityPrintf(0x20000, "Random state psi0 created in CreateStartingFunctions\n");
    if (show) PrintReadable(psi0);
    randomize(&psi0);
    WaveFunctionType grown;
    if (OperatorPsiRestricted(H, psi0, &grown, R) != 0) {
      std::puts("OperatorPsiRestricted failed in CreateStartingFunctions");
      std::fflush(stdout);
      return 1;
    }
    if (WaveFunctionAddUnionBasis(&grown, psi0) != 0) {
      std::puts("WaveFunctionAddUnionBasis failed in CreateStartingFunctions");
      std::fflush(stdout);
      return 1;
    }
    WaveFunctionFree(&psi0);
    if (grown.N < n) ExtendBasisUsingRestrictions(R, &grown);
    psi[0] = grown;
  }
  if (psi[0].N < n)
    VerbosityPrintf(0x2,
                    "Warning: Number of eigenstates you want to calculate largen than number of determinants in "
                    "random starting vector\nThis can be a problem as the dimension of the Hilbert space is larger "
                    "than the number of states wanted.\nSeveral starting states will be 0.\nIf the basis does not "
                    "expand correctly during the iterative search for eigenstates you will end with 0 vectors as "
                    "eigenstates.\n");
  for (unsigned i = 1; i < n; ++i) {
    if (WaveFunctionInitCopyBasis(&psi[i], psi[0]) != 0) {
      std::puts("WaveFunctionInitCopyBasis failed in CreateStartingFunctions");
      std::fflush(stdout);
      return 1;
    }
  }
  for (unsigned i = 0; i < n; ++i) {
    if (ownDraws) randomize(&psi[i]);
    else WaveFunctionRandomize(&psi[i]);
    WaveFunctionRe(psi[i], 0) = 0.0;
    if (psi[i].QComplex) WaveFunctionIm(psi[i], 0) = 0.0;
    WaveFunctionNormalize(&psi[i]);
    if (psi[i].QComplex) ComplexWaveFunctionOrthogonalizeSameBasis(&psi[i], psi, i);
    else RealWaveFunctionOrthogonalizeSameBasis(&psi[i], psi, i);
    const double norm =
        psi[i].QComplex ? ComplexWaveFunctionCalculateNorm(psi[i]) : RealWaveFunctionCalculateNorm(psi[i]);
    if (norm < 2.220446049250313e-13) {
      if (psi[i].QComplex) ComplexWaveFunctionMultiply(psi[i], 0.0);
      else RealWaveFunctionMultiply(psi[i], 0.0);
    } else {
      if (psi[i].QComplex) ComplexWaveFunctionMultiply(psi[i], 1.0 / norm);
      else RealWaveFunctionMultiply(psi[i], 1.0 / norm);
    }
  }
  return 0;
}

}  // namespace

int CreateStartingFunctions(OperatorType H, unsigned n, DeterminantRestrictionType R, WaveFunctionType* psi,
                            unsigned nBitsKey) {
  return MakeStartingFunctions(H, n, R, psi, nBitsKey, false);
}

namespace {

// The search; *settled tells, on success, that the states are those of the last variance test
// (no solve came after it). randomStart: psi holds the random functions CreateStartingFunctions made.
int BlockGroundStateSearch(OperatorType* H, unsigned n, ConvergenceSettingsType* settings,
                           DeterminantRestrictionType restriction1, DeterminantRestrictionType restriction2,
                           WaveFunctionType* psi, unsigned nBitsKey, bool* settled, bool randomStart = false) {
  *settled = false;
  double saved = 0.0;
  if (EnsureConstant(H, &saved) != 0) {
    std::puts("could not add a constant term in BlockGroundState");
    std::fflush(stdout);
    // Start functions are no result of a search that never ran.
    if (nBitsKey == 0) ReleaseBlock(psi, n);
    return 1;
  }
  // A solve that refuses (a dense basis beyond memory) unwinds through the search: H gets back the
  // constant term it had before the shifts.
  struct ConstantOnUnwind {
    OperatorType* H;
    double saved;
    int pending = std::uncaught_exceptions();
    ~ConstantOnUnwind() {
      if (std::uncaught_exceptions() > pending) SetConstant(H, saved);
    }
  } constantOnUnwind{H, saved};
  VerbosityPrintf(0x10000000, "Start of BlockGroundState\n");
  if (n == 0) return 0;
  // The states are the random start functions or their images, not yet solved: a solve on a basis
  // that has not closed would keep only the class of what H keeps of its lowest states there.
  bool imagesOfStart = false;
  if (restriction1.N > 0 && nBitsKey != 0) {
    if (MakeStartingFunctions(*H, n, restriction1, psi, nBitsKey, true) != 0) {
      std::puts("CreateStartingFunctions failed in BlockGroundState");
      std::fflush(stdout);
      return 1;
    }
    // Where H moves electrons between the groups, the lowest states within the restriction can
    // all lie in other classes of what H keeps (Jz modulo 4, a spin) than the lowest states of H
    // the start reaches, and a search from them never leaves their classes (a d shell with a bath,
    // six electrons started in the shell, came out 0.8 meV high; eight, 20 meV). The random start,
    // which holds every class the restriction allows, then starts the growing search itself, as
    // start functions do. A confining restriction (the option's, the operator's) takes the states
    // found within the start restriction, as it always did.
    const bool confined = restriction2.N > 0 || H->Restrictions.N > 0;
    if (confined || OperatorKeepsGroups(*H, restriction1)) {
      bool within = false;
      const int first = BlockGroundStateSearch(H, n, settings, restriction1, restriction1, psi, 0, &within, true);
      // An H that keeps the particle numbers of every group maps the states found within the
      // restriction onto the same determinants with or without it: the search without it would
      // repeat the last test of the one within it, and end there.
      if (first == 0 && within && (restriction2.N == 0 || SameRestriction(restriction1, restriction2)) &&
          (H->Restrictions.N == 0 || SameRestriction(restriction1, H->Restrictions)) &&
          OperatorKeepsGroups(*H, restriction1)) {
        VerbosityPrintf(0x100, "H keeps the occupations of the restrictions: the states found within them are final\n");
        *settled = true;
        return 0;
      }
    } else {
      VerbosityPrintf(0x100, "H moves electrons between the groups of the restrictions: the search grows from the "
                             "random start functions\n");
      imagesOfStart = true;
    }
    // The states found within restriction1 go on within restriction2 (or the operator's own
    // restriction, which confines its images alike): what they hold outside it
    // would stay in the basis (the growth only tests what H adds) and leave the states outside.
    // So also when that search stopped unfinished (its loop limit) and left its states.
    const DeterminantRestrictionType& confining = restriction2.N > 0 ? restriction2 : H->Restrictions;
    if (psi[0].KeyList && !SameRestriction(restriction1, confining) &&
        !WaveFunctionMeetsRestriction(psi[0], confining)) {
      BlockWaveFunctionRestrict(psi, n, confining);
      if (psi[0].N == 0) {
        ReleaseBlock(psi, n);
        return 1;
      }
    }
  }
  if (!psi[0].KeyList) {
    std::puts("BlockGroundState called without start functions");
    std::fflush(stdout);
    return 1;
  }
  VerbosityPrintf(0x20000, "\nStarting function 1 to Npsi=%i in BlockGroundState\n\n", n);
  if (GlobalVerbosity & 0x20000u)
    for (unsigned i = 0; i < n; ++i) PrintReadable(psi[i]);

  {
    const unsigned bits = KeyBitsFor(psi[0].N) + 2;
    if (psi[0].NBitsKey != bits) BlockWaveFunctionResetKeylist(psi, bits, n);
  }
  // The start basis holds every determinant restriction2 allows: H maps it into itself within the
  // restriction, and every later basis of this search lies inside it. Its matrix, kept from solve
  // to solve, then gives the variance test without the images (CarriedMatrixVarianceTest), and
  // the images themselves while the basis is still the whole one.
  uint32_t closedCount = CompleteBasisCount(*H, psi, n, restriction2);
  // The matrix-free test forms H psi on the space of the occupations H keeps that holds psi; it is
  // the restricted image only when that space is the closed basis itself. A restriction of as many
  // determinants but other ones would have it count the ways out of the restriction.
  bool closedIsRanked =
      closedCount > 0 && SettingsLeaveProductToSolver(*settings) && BasisIsRankedSpace(*H, psi[0]);
  // Random start functions on every determinant the restriction allows, where closedCount does not
  // follow them (complex H): their solve may go class by class too.
  uint32_t wholeStart = 0;
  if (randomStart && closedCount == 0 && restriction2.N > 0 && psi[0].NBoson == 0 &&
      CountAllowedFermionPatterns(restriction2, psi[0].NFermion, 0, BlockGroundStateCompleteStartMost) ==
          int64_t(psi[0].N))
    wholeStart = psi[0].N;
  // Whether the whole ranked space is still to be looked at (once) for a jump to it.
  bool wholeSpaceOpen = closedCount == 0 && restriction2.N > 0 && SettingsLeaveProductToSolver(*settings) &&
                        H->QComplex == 0 && H->NBoson == 0 && psi[0].NBoson == 0 &&
                        psi[0].NFermion <= kMostPatternModes && korvan::apply::RestrictionFits(restriction2, psi[0].NWord);
  for (unsigned i = 0; i < n; ++i) wholeSpaceOpen = wholeSpaceOpen && psi[i].QComplex == 0;
  // The states were moved onto the whole space: solved there before the next test.
  bool onWholeSpace = false;
  // The number of determinants restriction2 allows (-1 beyond 2^32 - 2), counted when first asked.
  int64_t allowedCount = -2;
  const auto wholeAllowed = [&]() {
    if (allowedCount == -2)
      allowedCount = CountAllowedFermionPatterns(restriction2, psi[0].NFermion, 0, (uint64_t(1) << 32) - 2);
    return allowedCount;
  };
  // The scale of the variance test, fixed for the call: the spread of H on a random function of the
  // start basis (its own coefficients on psi[0]'s determinants), through the kept matrix when there
  // is one. The test of the states is EigenstateVarianceTest on it.
  double spread = 0.0, level = 0.0, mean = 0.0;
  SpreadOfH(*H, psi[0], restriction2, &spread, &level, &mean);
  const double test = EigenstateVarianceTest(settings->Zero, spread, level);
  VerbosityPrintf(0x100, "Spread of H on a random function of the start basis %.6E, its mean %.6E: variances to %.3E\n",
                  spread, mean, test);
  // The solves aim below the test, so that the test after the last one passes.
  const double exactTarget = 0.01 * test;
  // Truncation after a solve: at Epsilon, but never so coarse that the dropped coefficients alone
  // (|c| spread each) fail the test; the truncation would then undo every loop's solve and the
  // search could only end at its loop limit.
  // (Epsilon doubled for lack of memory is followed.)
  auto cut = [&]() {
    return spread > 0.0 ? std::min(settings->Epsilon, 0.01 * std::sqrt(test) / spread) : settings->Epsilon;
  };
  std::vector<double> E(n, 1e99), Eold(n, 1e99), HH(n, 0.0);
  // Whether the solves are still followed by a truncation: a search whose variance rose after one
  // (the dropped coefficients together weighed more than estimated) goes on without.
  bool truncating = true;
  // The last solve was followed by a truncation that dropped coefficients, and ended at the exact
  // target; the largest basis a solve ran in; the largest variance of the loop before.
  bool truncatedLast = false;
  bool exactLast = false;
  uint32_t largestSolved = 0;
  double VmaxBefore = 1e300;
  // The states of the last exact solve as they were before its truncation, while the test that
  // follows has not yet passed them.
  HeldBlock untruncated;
  // The truncation after a solve whose states are to leave residuals of about `target`. After an
  // intermediate solve: at cut(), lowered by halves until the estimated rise of every state's
  // variance (its dropped weight times kDroppedWeightFactor (spread^2 + (mean - E)^2)) is at most
  // the target, so that the truncation keeps what the solve gained. After an exact solve: at cut();
  // the estimate counts the rounding noise of an eigenstate on the determinants of other symmetries
  // as weight, while dropping it lowers the variance. The test that follows measures what the
  // truncation did: the states before it are kept, and taken back when the truncated ones fail.
  auto truncate = [&](double target) {
    truncatedLast = false;
    if (!truncating) return;
    const double start = cut();
    // Epsilon 0 drops nothing.
    if (!(start > 0.0)) return;
    const double allowed = exactLast ? 0.0 : target;
    const std::vector<double> weights = exactLast ? std::vector<double>() : DroppedWeights(psi, n, start);
    double t = exactLast ? start : 0.0, rise = 0.0;
    for (unsigned k = 0; k < kCutSteps && t == 0.0; ++k) {
      double worst = 0.0;
      for (unsigned i = 0; i < n; ++i) {
        const double g = spread * spread + (mean - E[i]) * (mean - E[i]);
        worst = std::max(worst, kDroppedWeightFactor * weights[size_t(k) * n + i] * g);
      }
      if (worst <= allowed) {
        t = std::ldexp(start, -int(k));
        rise = worst;
      }
    }
    if (t == 0.0) return;
    const uint32_t before = psi[0].N;
    if (exactLast) untruncated.Copy(psi, n);
    TruncateBlock(psi, n, t);
    truncatedLast = exactLast ? psi[0].N < before : rise > 0.0;
    if (!truncatedLast) untruncated.Release();
    if (exactLast)
      VerbosityPrintf(0x100, "  Truncated at %.3E: %i of %i determinants left\n", t, psi[0].N, before);
    else
      VerbosityPrintf(0x100, "  Truncated at %.3E: %i of %i determinants left, variance raised by about %.2E (at most %.2E)\n",
                      t, psi[0].N, before, rise, allowed);
  };
  VerbosityPrintf(0x2,
                  "Start of BlockGroundState. Converge %i states to an energy with relative variance smaller than "
                  "%22.15E\n\n",
                  n, settings->Zero);
  const bool shift = settings->ShiftScheme == nullptr || std::strcmp(settings->ShiftScheme, "None") != 0;
  bool memoryFlag = false;
  // The last solve ended at an intermediate target, and the shift it ran with.
  bool intermediate = false;
  double lastShift = 0.0;
  unsigned loop = 0;
  std::vector<WaveFunctionType> Hpsi(n);
  // The images' hash index sized to them.
  auto fitImageIndex = [&]() {
    const unsigned bits = KeyBitsFor(Hpsi[0].N) + 1;
    if (Hpsi[0].NBitsKey != bits) BlockWaveFunctionResetKeylist(Hpsi.data(), bits, n);
  };
  // Images; memory exhaustion is answered by a coarser truncation.
  auto makeImages = [&]() {
    // On a growing basis this is most of a loop's time (a minute on millions of determinants),
    // with no steps of its own to show.
    const korvan::progress::Scope images("H psi");
    while (true) {
      const int status = restriction2.N > 0 ? BlockOperatorPsiSerialRestricted(*H, psi, Hpsi.data(), n, restriction2)
                                            : BlockOperatorPsiSerial(*H, psi, Hpsi.data(), n);
      if (status == 0) break;
      if (psi[0].NBlok <= 1) {
        std::printf("Run outof memory need to truncate but NBlok=1\n You're screwed\n");
        std::fflush(stdout);
        return 1;
      }
      settings->Epsilon *= 2.0;
      TruncateBlock(psi, n, settings->Epsilon);
    }
    fitImageIndex();
    return 0;
  };
  // The solve in psi's basis (memory exhaustion answered by a coarser truncation, H's constant set
  // back), then the truncation; 1 when the search has to stop.
  // Whether the states went through a solve (or were orthonormalised) in this search.
  bool solvedOnce = randomStart;
  auto solveAndTruncate = [&](double target, bool lightStart) {
    solvedOnce = true;
    imagesOfStart = false;
    largestSolved = std::max(largestSolved, psi[0].N);
    exactLast = !(target > exactTarget);
    // The whole space the restriction allows (the random start on it, the states moved onto it).
    const bool byClass = restriction2.N > 0 && psi[0].NBoson == 0 &&
                         ((closedCount > 0 && psi[0].N == closedCount) || (wholeStart > 0 && psi[0].N == wholeStart));
    while (SolveInBasis(H, psi, n, settings, target, lightStart, byClass) != 0) {
      // A solve that did not converge with the memory it wanted fails the same way on a truncated
      // basis, restart limit after restart limit: the search stops here.
      if (LatestNextLevel().unconverged) {
        std::printf("BlockGroundState: the solve on %u determinants did not converge with these settings "
                    "(NKrylovStart %u, NKrylovMax %u, NKrylovStep %u for %u states)\n",
                    psi[0].N, settings->NKrylovStart, settings->NKrylovMax, settings->NKrylovStep, n);
        std::fflush(stdout);
        SetConstant(H, saved);
        ReleaseBlock(psi, n);
        return 1;
      }
      std::puts("Run outof memory in BlockLanczosGroundStateConserveBasis, that's not good an no good solution is "
                "implemented");
      memoryFlag = true;
      // The states of a solve that failed are neither the images nor eigenstates: released, so that
      // the caller sees a search without states instead of functions that only look like them.
      if (psi[0].NBlok <= 1) {
        std::printf("Run outof memory need to truncate but NBlok=1\n You're screwed\n");
        std::fflush(stdout);
        SetConstant(H, saved);
        ReleaseBlock(psi, n);
        return 1;
      }
      const uint32_t before = psi[0].N;
      settings->Epsilon *= 2.0;
      TruncateBlock(psi, n, settings->Epsilon);
      // Doubling stops helping once nothing is cut any more: a solver that fails on a basis that
      // no longer shrinks would retry for ever.
      if (psi[0].N == before && settings->Epsilon > 1.0) {
        SetConstant(H, saved);
        ReleaseBlock(psi, n);
        return 1;
      }
    }
    SetConstant(H, saved);
    truncate(target);
    return 0;
  };
  std::vector<double> Etest(n), HHtest(n), Vtest(n);
  const korvan::progress::Scope loops(randomStart ? "restricted loop" : "loop");
  // The last line of the search: what the returned states reached.
  auto reportReturned = [&](const std::vector<double>& V) {
    std::string line;
    char item[40];
    for (unsigned i = 0; i < n; ++i) {
      std::snprintf(item, sizeof item, " %.1E", V[i]);
      line += item;
    }
    VerbosityPrintf(0x2, "Returned %i states with variances%s (test %.1E)\n", n, line.c_str(), test);
  };
  while (true) {
    ++loop;
    korvan::progress::Step(loop);
    korvan::progress::Basis(psi[0].N);
    // At the loop limit the states of the last solve are still tested (they are what the caller
    // gets, and the variances it is told are theirs); only states that pass and need no
    // finishing solve end the search as converged.
    const bool lastLoop = loop >= BlockGroundStateLoopLimit;
    // Random start functions on the whole closed basis cannot pass a test: they are solved there
    // at once (the images would lie on the same basis), and the test follows. So are those on
    // every determinant the restriction allows where closedCount does not follow them (complex
    // H): their test would form H psi of random functions on the whole space only to fail.
    if (loop == 1 && randomStart && psi[0].N > settings->DenseBorder &&
        ((closedCount > 0 && psi[0].N == closedCount) || (wholeStart > 0 && psi[0].N == wholeStart))) {
      VerbosityPrintf(0x100, "Random start functions on the whole basis of %i determinants: solved before the test\n",
                      psi[0].N);
      if (solveAndTruncate(exactTarget, false) != 0) return 1;
      continue;
    }
    if (onWholeSpace) {
      onWholeSpace = false;
      if (solveAndTruncate(exactTarget, false) != 0) return 1;
      continue;
    }
    // The test through the kept matrix; the images only when the test fails (or come with it).
    uint32_t imageCount = 0;
    bool viaMatrix = false;
    // Where the solver goes without a stored matrix on the closed basis, the test does too. Either
    // test gives the images when the states hold the whole closed basis.
    if (closedCount > 0) {
      viaMatrix = (closedIsRanked && RankedSpaceVarianceTest(*H, psi, n, closedCount, *settings, Etest.data(),
                                                             HHtest.data(), Vtest.data(), &imageCount,
                                                             Hpsi.data()) == 0) ||
                  CarriedMatrixVarianceTest(H, psi, n, closedCount, settings, Etest.data(), HHtest.data(),
                                            &imageCount, Hpsi.data(), Vtest.data()) == 0;
      if (viaMatrix) VerbosityPrintf(0x100, "Start of BlockOperatorPsiSerialRestricted\n");
    }
    bool haveImages = !viaMatrix || psi[0].N == closedCount;
    if (viaMatrix && haveImages) fitImageIndex();
    if (!viaMatrix) {
      if (makeImages() != 0) return 1;
      imageCount = Hpsi[0].N;
    }
    VerbosityPrintf(0x100, "Number of determinants in basis %i (and basis of H psi %i) with size of lookuptable %i\n",
                    psi[0].N, imageCount, 1 << (haveImages ? Hpsi[0].NBitsKey : KeyBitsFor(imageCount) + 1));
    VerbosityPrintf(0x100, "State # |   Energy               |  Variance of Energy    |  Energy change\n");
    // V_i = |H psi_i - E_i psi_i|^2 itself (HH - E^2 cancels to the rounding of E^2).
    std::vector<double> V(n, 0.0);
    for (unsigned i = 0; i < n; ++i) {
      Eold[i] = E[i];
      if (viaMatrix) {
        E[i] = Etest[i];
        HH[i] = HHtest[i];
        V[i] = Vtest[i];
      } else {
        double re = 0.0, im = 0.0;
        WaveFunctionDotProduct(psi[i], Hpsi[i], &re, &im);
        E[i] = re;
        WaveFunctionDotProductSameBasis(Hpsi[i], Hpsi[i], &re, &im);
        HH[i] = re;
        WaveFunctionAddMultipliedConserveBasis(&Hpsi[i], psi[i], -E[i]);
        WaveFunctionDotProductSameBasis(Hpsi[i], Hpsi[i], &re, &im);
        V[i] = re;
        WaveFunctionAddMultipliedConserveBasis(&Hpsi[i], psi[i], E[i]);
      }
      VerbosityPrintf(0x100, "%7i | %22.15E | %22.15E | %22.15E\n", i, E[i], V[i], E[i] - Eold[i]);
    }
    bool converged = true;
    for (unsigned i = 0; i < n; ++i)
      if (!(V[i] <= test)) converged = false;
    if (converged && !solvedOnce && !BlockOrthonormal(psi, n)) {
      VerbosityPrintf(0x100, "  The start functions pass the test but are not orthonormal: they are solved in their basis\n");
      converged = false;
    }
    double Vmax = -1e99;
    for (unsigned i = 0; i < n; ++i) Vmax = std::max(Vmax, V[i]);
    korvan::progress::Energy(E[0], Vmax);
    // A truncation after which the variance rose, or after which states solved exactly fail the
    // test, dropped more than it was estimated to: the search goes on without truncating. States of
    // an exact solve are taken back as they were before it and tested again.
    const bool failedTruncation = truncating && truncatedLast && !converged && (Vmax > VmaxBefore || exactLast);
    if (failedTruncation) {
      truncating = false;
      VerbosityPrintf(0x100, "  The variance rose after a truncation: no truncation from here on\n");
    }
    truncatedLast = false;
    VmaxBefore = Vmax;
    if (failedTruncation && untruncated.held && !lastLoop) {
      VerbosityPrintf(0x100, "  The states before the truncation are taken back\n");
      if (haveImages) ReleaseBlock(Hpsi.data(), n);
      ReleaseBlock(psi, n);
      for (unsigned i = 0; i < n; ++i) psi[i] = untruncated.f[i];
      untruncated.held = false;
      DropZeroDeterminants(psi, n);
      VmaxBefore = 1e300;
      continue;
    }
    untruncated.Release();
    VerbosityPrintf(0x100, "\n");
    VerbosityPrintf(0x10000000, "Converged %i\n", converged ? 1 : 0);
    if (lastLoop && !(converged && !intermediate && !memoryFlag)) {
      if (haveImages) ReleaseBlock(Hpsi.data(), n);
      std::printf("\n\n\nError in BlockGroundState: Reached maximum number of Loops. The algorithm did NOT converge!\n\n\n");
      std::fflush(stdout);
      reportReturned(V);
      return 1;
    }
    if (memoryFlag) {
      memoryFlag = false;
    } else if (converged) {
      if (haveImages) ReleaseBlock(Hpsi.data(), n);
      // States from an intermediate solve are finished in their own basis (the basis of the
      // last exact solve a search without intermediate solves would have ended with), and tested
      // again: only states that passed the test after their last solve are returned.
      if (intermediate) {
        AddConstant(H, lastShift);
        const int status = SolveInBasis(H, psi, n, settings, exactTarget);
        SetConstant(H, saved);
        intermediate = false;
        if (status != 0) {
          std::puts("The last solve failed in BlockGroundState");
          std::fflush(stdout);
          return 1;
        }
        continue;
      }
      reportReturned(V);
      *settled = true;
      return 0;
    }
    // A failed test through the matrix still needs the images.
    if (!haveImages) {
      if (makeImages() != 0) return 1;
      haveImages = true;
    }
    // The images hold determinants the states lack: the basis is still growing.
    const bool growing = Hpsi[0].N > psi[0].N;
    // Variances within kFinishFactor of the test: the next test is likely the last, so this solve is
    // exact, and its states need no finishing solve after that test.
    const bool closing = growing && Vmax <= kFinishFactor * test;
    if (closing && psi[0].N > settings->DenseBorder)
      VerbosityPrintf(0x100, "  The variances are close to the test: the solve is exact\n");
    // Images that bring only a small fraction of new determinants: the basis is nearly complete,
    // and what the next loop measures is mostly what the solve leaves. Its target is then far
    // lower: every loop saved is a growing application of H, a matrix and a test.
    const bool nearlyComplete = double(Hpsi[0].N) < (1.0 + kCloseGrowth) * double(psi[0].N);
    double Vmin = 1e300;
    for (unsigned i = 0; i < n; ++i) Vmin = std::min(Vmin, V[i]);
    // Images whose growth would bring the next ones to a large share of the whole ranked space
    // that the restriction allows: the states go onto that space and are solved there.
    if (wholeSpaceOpen && growing && wholeAllowed() > 0 &&
        double(Hpsi[0].N) * (double(Hpsi[0].N) / double(psi[0].N)) >= kWholeSpaceShare * double(wholeAllowed())) {
      wholeSpaceOpen = false;
      const uint32_t space = uint32_t(wholeAllowed());
      // Looked at before the images are let go: a space that cannot take the states, or that the
      // memory cannot hold, leaves the growing search as it was.
      if (WholeSpaceCanHold(*H, Hpsi.data(), n, restriction2, space) &&
          WholeSpaceFitsMemory(space, n, Hpsi[0].NWord)) {
        // The states go as they are, though the loops before may have skipped their solves: a
        // solve in the images' basis first would give the lowest state of one class of H's
        // invariants, and a solve on the whole space that does not go class by class would then
        // find that class's lowest level instead of the space's (the d shell with three bath
        // shells: -54.4089 in place of -54.4221). The images go first: the space takes their memory.
        ReleaseBlock(Hpsi.data(), n);
        if (MoveOntoWholeSpace(*H, psi, n, restriction2, space) == 0) {
          VerbosityPrintf(0x100, "  The images would reach a large share of the whole space of %u determinants: the "
                                 "states go onto it\n", space);
          closedCount = space;
          closedIsRanked = BasisIsRankedSpace(*H, psi[0]);
          onWholeSpace = true;
          intermediate = false;
          continue;
        }
        // The space could not be made (memory): the images again, and the growing search.
        if (makeImages() != 0) return 1;
      }
      // Not a whole ranked space, or no memory for it: the growing search goes on.
    }
    lastShift = 0.0;
    if (shift) {
      double Emax = -1e99;
      for (unsigned i = 0; i < n; ++i) Emax = std::max(Emax, E[i]);
      const double s = -(Emax + 10.0 * std::sqrt(std::fabs(Vmax) + 2.2250738585072014e-305));
      AddConstant(H, s);
      lastShift = s;
      for (unsigned i = 0; i < n; ++i) WaveFunctionAddMultipliedConserveBasis(&Hpsi[i], psi[i], s);
    }
    VerbosityPrintf(0x2, "Outer loop %3i, Number of Determinants: %9i %9i last variance %22.15E\n", loop, psi[0].N,
                    Hpsi[0].N, V[n - 1]);
    // Only while the images reach past every basis solved in so far (a basis that grows back after
    // a truncation is no new ground) and only from states the step cannot make worse.
    const bool skipSolve = growing && (Hpsi[0].N > settings->DenseBorder || imagesOfStart) &&
                           double(Hpsi[0].N) >= kSkipSolveGrowth * double(psi[0].N) && Vmin > 0.0 &&
                           Hpsi[0].N > largestSolved && Vmin > kSkipSolveVariance * spread * spread;
    for (unsigned i = 0; i < n; ++i) {
      psi[i] = Hpsi[i];
      WaveFunctionFree(&Hpsi[i]);
    }
    if (skipSolve) {
      VerbosityPrintf(0x100, "  The basis grows by more than %.2f: no solve, the images seed the next loop\n",
                      kSkipSolveGrowth);
      SetConstant(H, saved);
      OrthonormaliseImages(psi, n);
      solvedOnce = true;
      intermediate = true;
      continue;
    }
    const double fraction = nearlyComplete ? kNearlyCompleteResidualFraction : kIntermediateResidualFraction;
    const bool looser = growing && !closing && psi[0].N > settings->DenseBorder && Vmin > 0.0 &&
                        fraction * Vmin > exactTarget;
    const double target = looser ? fraction * Vmin : exactTarget;
    intermediate = looser;
    if (solveAndTruncate(target, closing) != 0) return 1;
  }
}

}  // namespace

int BlockGroundState(OperatorType* H, unsigned n, ConvergenceSettingsType* settings,
                     DeterminantRestrictionType restriction1, DeterminantRestrictionType restriction2,
                     WaveFunctionType* psi, unsigned nBitsKey) {
  // The solves of the search follow one another on nearly the same bases: each makes its matrix
  // from the one before.
  KrylovMatrixCarryScope carry;
  // Its solves and tests on the closed space share one analysis of that space.
  RankedSpaceKeepScope rankedSpace;
  bool settled = false;
  const int status = BlockGroundStateSearch(H, n, settings, restriction1, restriction2, psi, nBitsKey, &settled);
  // The truncation after the last solve leaves the states overlapping by what it dropped.
  if (status == 0) {
    const double worst = korvan::eigensystem::OrthonormaliseTruncatedStates(psi, n);
    if (worst > korvan::eigensystem::kTruncatedOverlapTolerance)
      VerbosityPrintf(0x100, "The truncated states overlapped by up to %.3E: made orthonormal again\n",
                      worst);
  }
  return status;
}
