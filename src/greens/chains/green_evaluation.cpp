// Evaluation of chains, stars and pole lists; every reciprocal is the conjugate of the
// denominator over its squared modulus.
#include "greens/chains/green_evaluation.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "host/parallel_work.h"

Complex16 EvaluateTriDiagonalMatrix(TriDiagonalMatrixType const* M, double w, double gamma) {
  const unsigned N = M->N;
  if (N == 0) return {M->a[0], 0.0};
  const double g = 0.5 * gamma;
  double x = w - M->a[N];
  double d = x * x + g * g;
  // On the real axis a denominator can vanish: its level then makes the one before it infinite,
  // whose reciprocal is 0 (unless the coupling between them is 0 and the level is not seen).
  bool infinite = d == 0.0;
  double re = infinite ? 0.0 : x / d, im = infinite ? 0.0 : -g / d;
  for (unsigned i = N - 1; i >= 1; --i) {
    const double b2 = M->b[i] * M->b[i];
    if (infinite && b2 != 0.0) {
      infinite = false;
      re = 0.0;
      im = 0.0;
      continue;
    }
    const double fr = infinite ? 0.0 : re, fi = infinite ? 0.0 : im;
    x = w - M->a[i] - b2 * fr;
    const double y = g - b2 * fi;
    d = x * x + y * y;
    infinite = d == 0.0;
    re = infinite ? 0.0 : x / d;
    im = infinite ? 0.0 : -y / d;
  }
  const double b02 = M->b[0] * M->b[0];
  // At a pole of G itself the value is infinite, and 0/0 says so as NaN.
  if (infinite && b02 != 0.0) return {M->a[0] + b02 * (x / d), b02 * (x / d)};
  return {M->a[0] + b02 * re, b02 * im};
}

Complex16 EvaluateTriDiagonalMatrix(void const* M, double w, double gamma) {
  return EvaluateTriDiagonalMatrix(static_cast<TriDiagonalMatrixType const*>(M), w, gamma);
}

namespace {

// The star's value. With onBathLevel, for w on a bath level (real axis): a coupled level makes the
// impurity's denominator infinite (the value is the constant), an uncoupled one adds nothing; the
// plain form keeps that test out of the per-level loop of every other energy. Energies, couplings,
// w and g are taken times scale (a power of two) and the fraction is scaled back.
template <bool onBathLevel, bool scaled>
Complex16 StarValue(AndersonMatrixType const* M, double w, double g, double scale) {
  const unsigned N = M->N;
  double dre = 0.0, dim = 0.0;
  if constexpr (scaled) {
    w *= scale;
    g *= scale;
  }
  for (unsigned i = N; i >= 2; --i) {
    const double bi = scaled ? M->b[i - 1] * scale : M->b[i - 1];
    const double b2 = bi * bi;
    const double x = w - (scaled ? M->a[i] * scale : M->a[i]);
    const double d = x * x + g * g;
    if constexpr (onBathLevel) {
      if (d == 0.0) {
        if (b2 != 0.0) return {M->a[0], 0.0};
        continue;
      }
    }
    dre += b2 * x / d;
    dim -= b2 * g / d;
  }
  const double x = w - (scaled ? M->a[1] * scale : M->a[1]) - dre;
  const double y = g - dim;
  const double d = x * x + y * y;
  const double b02 = M->b[0] * M->b[0];
  if constexpr (scaled) return {M->a[0] + (b02 * x / d) * scale, (-b02 * y / d) * scale};
  return {M->a[0] + b02 * x / d, -b02 * y / d};
}

template <bool onBathLevel>
Complex16 StarValue(AndersonMatrixType const* M, double w, double g, double scale) {
  return scale == 1.0 ? StarValue<onBathLevel, false>(M, w, g, 1.0) : StarValue<onBathLevel, true>(M, w, g, scale);
}

// The power of two that brings the star's energies, couplings and the point to about 1, or 1 where
// they are within 2^256 of it. The terms b^2 x / d grow and shrink as the cube of the scale: beyond
// 1e102 they overflow (a star from poles at 1e150 gave NaN), below 1e-102 they fall under the
// smallest normal number and are flushed to 0 (a star from poles at 1e-150 lost its bath and gave
// the value of its impurity alone). A pass over every level costs 40 % of an evaluation, so the
// scale is read from the point, the impurity and the first and last bath levels (the ends of the
// bath of a star made from a chain or a list); a value that is no number then takes the pass.
double PowerOfTwoTowardsOne(double largest) {
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  int exponent = 0;
  std::frexp(largest, &exponent);
  return std::abs(exponent) <= 256 ? 1.0 : std::ldexp(1.0, -exponent);
}

double StarScale(AndersonMatrixType const* M, double w, double g, bool everyLevel) {
  const unsigned N = M->N;
  double largest = std::max(std::max(std::fabs(w), std::fabs(g)), std::fabs(M->a[1]));
  if (N >= 2)
    largest = std::max(largest, std::max(std::max(std::fabs(M->a[2]), std::fabs(M->a[N])),
                                         std::max(std::fabs(M->b[1]), std::fabs(M->b[N - 1]))));
  if (everyLevel) {
    for (unsigned i = 2; i <= N; ++i) largest = std::max(largest, std::fabs(M->a[i]));
    for (unsigned i = 1; i < N; ++i) largest = std::max(largest, std::fabs(M->b[i]));
  }
  return PowerOfTwoTowardsOne(largest);
}

bool Finite(const Complex16& z) { return std::isfinite(z.re) && std::isfinite(z.im); }

}  // namespace

Complex16 EvaluateAndersonMatrix(AndersonMatrixType const* M, double w, double gamma) {
  // Without an impurity level there is nothing but the constant.
  if (M->N == 0) return {M->a[0], 0.0};
  const double g = 0.5 * gamma;
  double scale = StarScale(M, w, g, false);
  const Complex16 value = StarValue<false>(M, w, g, scale);
  if (Finite(value)) return value;
  // A vanishing denominator or an overflow.
  const double every = StarScale(M, w, g, true);
  if (every != scale) {
    scale = every;
    const Complex16 scaled = StarValue<false>(M, w, g, scale);
    if (Finite(scaled)) return scaled;
  }
  return StarValue<true>(M, w, g, scale);
}

Complex16 EvaluateAndersonMatrix(void const* M, double w, double gamma) {
  return EvaluateAndersonMatrix(static_cast<AndersonMatrixType const*>(M), w, gamma);
}

namespace {

// Poles summed in one run (a run a thread takes); the longer lists go to the threads.
constexpr long kPoleRun = 256;

// The processor's underflow flag of double arithmetic. On x86-64 that arithmetic is SSE's, whose
// flags sit in MXCSR: read and written directly, some ten cycles (the C library's feclearexcept
// also saves and loads the x87 environment, a tenth of a short list's sum).
inline void ClearUnderflowFlag() {
#if defined(__SSE2__)
  _mm_setcsr(_mm_getcsr() & ~unsigned(_MM_EXCEPT_UNDERFLOW));
#else
  std::feclearexcept(FE_UNDERFLOW);
#endif
}

inline bool UnderflowFlagRaised() {
#if defined(__SSE2__)
  return (_mm_getcsr() & _MM_EXCEPT_UNDERFLOW) != 0;
#else
  return std::fetestexcept(FE_UNDERFLOW) != 0;
#endif
}

// Sum of the poles, the constant left out: the plain sum. *overflow tells whether a term's
// |z - a|^2 passed the largest number (the term is then 0: a pole at 1e300 seen from 0); beside
// the divisions the test costs nothing. *unsure tells whether some term's b d, b g or |z - a|^2
// may have fallen below the smallest normal number, where the term itself need not be small
// (weights of 1e-300 at 1e-150 beside weights of 1e-150 lost those terms). The processor's own
// underflow flag tells it without a step in the loop: it is raised by every result below the
// smallest normal number that lost digits (an exact subnormal product lost nothing). Tests of each
// product cost 15 %, minima of the weights and distances beside the divisions a third.
// Runs of kPoleRun poles, each summed in order, the runs' sums added in their order: the value is
// the same at every thread count (sums over the threads' shares grouped the poles otherwise at
// each count). Short lists are summed by the caller's thread: a team costs more than they do.
Complex16 SumOfPoles(ListOfPoles const* M, double w, double g, bool* overflow, bool* unsure) {
  const double* a = M->a.data();
  const double* b = M->b.data();
  const long n = long(M->N);
  constexpr double kLargest = std::numeric_limits<double>::max();
  const long runs = (n + kPoleRun - 1) / kPoleRun;
  // The flag is the thread's own: each run clears it before its loop and reads it after, on the
  // thread that ran it.
  const auto run = [&](long r, double* out) {
    double sumRe = 0.0, sumIm = 0.0;
    bool over = false;
    const long end = std::min(n, (r + 1) * kPoleRun);
    ClearUnderflowFlag();
    for (long i = r * kPoleRun; i < end; ++i) {
      const double d = w - a[i];
      const double q = d * d + g * g;
      over |= q > kLargest;
      sumRe += b[i] * d / q;
      sumIm -= b[i] * g / q;
    }
    out[0] = sumRe;
    out[1] = sumIm;
    out[2] = over ? 1.0 : 0.0;
    // The sums are stored before the flag is read: the compiler may not move the arithmetic past
    // this point (a barrier on the sums' registers themselves kept it from pairing the divisions).
    asm volatile("" : : : "memory");
    out[3] = UnderflowFlagRaised() ? 1.0 : 0.0;
  };
  constexpr size_t kSlots = 4;
  double sumRe = 0.0, sumIm = 0.0;
  bool over = false, lost = false;
  if (runs <= 1) {
    double out[kSlots] = {0.0, 0.0, 0.0, 0.0};
    if (runs == 1) run(0, out);
    sumRe = out[0];
    sumIm = out[1];
    over = out[2] != 0.0;
    lost = out[3] != 0.0;
  } else {
    // Made on the caller's thread, before the team: the runs themselves allocate nothing.
    std::vector<double> parts(size_t(runs) * kSlots);
#pragma omp parallel for schedule(static)
    for (long r = 0; r < runs; ++r) run(r, parts.data() + size_t(r) * kSlots);
    for (long r = 0; r < runs; ++r) {
      const double* part = parts.data() + size_t(r) * kSlots;
      sumRe += part[0];
      sumIm += part[1];
      over |= part[2] != 0.0;
      lost |= part[3] != 0.0;
    }
  }
  // g * g may be formed once before the loop, outside the flag's watch: its own test.
  constexpr double kSmallest = std::numeric_limits<double>::min();
  *unsure = lost || (g != 0.0 && g * g < kSmallest);
  *overflow = over;
  return {sumRe, sumIm};
}

// The sum where a pole without weight on the point itself (0/0) adds nothing.
Complex16 CarefulSumOfPoles(ListOfPoles const* M, double w, double g) {
  double re = 0.0, im = 0.0;
  for (uint32_t i = 0; i < M->N; ++i) {
    const double d = w - M->a[i];
    const double q = d * d + g * g;
    const double bi = M->b[i];
    if (q == 0.0 && bi == 0.0) continue;
    re += bi * d / q;
    im -= bi * g / q;
  }
  return {re, im};
}

// The sum with each term b / (d + i g) taken through d and g brought to about 1 by a power of two
// of their own: |d|^2 neither overflows (d beyond 1e154) nor falls below the smallest normal number,
// nor does b d (weights of 1e-300 at distances of 1e-150); every term is right where it is a
// number itself, whatever the scales of the others.
Complex16 ScaledSumOfPoles(ListOfPoles const* M, double w, double g) {
  double re = 0.0, im = 0.0;
  for (uint32_t i = 0; i < M->N; ++i) {
    const double d = w - M->a[i];
    const double bi = M->b[i];
    const double m = std::max(std::fabs(d), std::fabs(g));
    if (m == 0.0) {
      // On a pole: infinite with weight (NaN as the plain sum), nothing without.
      if (bi != 0.0) {
        re += bi * d / 0.0;
        im -= bi * g / 0.0;
      }
      continue;
    }
    int exponent = 0;
    std::frexp(m, &exponent);
    const double s = std::ldexp(1.0, -std::clamp(exponent, -1021, 1021));
    const double x = d * s, y = g * s, q = x * x + y * y;
    re += bi * ((x / q) * s);
    im -= bi * ((y / q) * s);
  }
  return {re, im};
}

// Whether a term's b d, b g or |z - a|^2 fell below the smallest normal number (to 0, or to
// fewer digits) where no factor is 0.
bool LostBelowTheSmallestNumber(ListOfPoles const* M, double w, double g) {
  constexpr double kSmallest = std::numeric_limits<double>::min();
  for (uint32_t i = 0; i < M->N; ++i) {
    const double d = w - M->a[i], b = M->b[i];
    if (b == 0.0) continue;
    if ((d != 0.0 && std::fabs(b * d) < kSmallest) || (g != 0.0 && std::fabs(b * g) < kSmallest)) return true;
    if ((d != 0.0 || g != 0.0) && d * d + g * g < kSmallest) return true;
  }
  return false;
}

}  // namespace

Complex16 EvaluateListOfPoles(ListOfPoles const* M, double w, double gamma) {
  const double g = 0.5 * gamma;
  bool overflow = false, unsure = false;
  const Complex16 sum = SumOfPoles(M, w, g, &overflow, &unsure);
  // Terms out of range make the sum NaN or infinite, or 0 where their d^2 overflowed (noted on the
  // way) or their b d fell below the smallest normal number (weights of 1e-300 at energies of
  // 1e-150): a sum of such terms alone is 0, or has no imaginary part off the axis; beside other
  // terms, the processor's underflow flag tells. Only those take the careful sums (in one
  // thread: the rare case), out of the per-pole path of every other energy.
  const bool finite = Finite(sum);
  const bool vanished = finite && ((sum.re == 0.0 && sum.im == 0.0) || (g != 0.0 && sum.im == 0.0));
  if (finite && !vanished && !overflow && !unsure) return {M->A0 + sum.re, sum.im};
  // Only a vanishing denominator: the pole without weight adds nothing.
  if (!finite && !overflow) {
    const Complex16 careful = CarefulSumOfPoles(M, w, g);
    if (Finite(careful)) return {M->A0 + careful.re, careful.im};
  }
  // A sum that is 0 by the symmetry of its poles stays as it is.
  if (finite && !overflow && !LostBelowTheSmallestNumber(M, w, g)) return {M->A0 + sum.re, sum.im};
  const Complex16 scaled = ScaledSumOfPoles(M, w, g);
  return {M->A0 + scaled.re, scaled.im};
}

Complex16 EvaluateListOfPoles(void const* M, double w, double gamma) {
  return EvaluateListOfPoles(static_cast<ListOfPoles const*>(M), w, gamma);
}
