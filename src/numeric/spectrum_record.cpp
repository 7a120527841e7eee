// Allocation and release of spectrum records.
#include "numeric/spectrum_record.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>

// Keeps each spectrum's two sample arrays Re and Im in step with its grid, pole range and moments
// through allocation, release, copying, arithmetic and trimming. A record with NE intervals holds
// NE+1 points. CopySpectra never resizes, so a target must first get its length from
// SpectrumAllocate, as CopySpectraArray does. Operations on one record bound their work by Points,
// while those that combine two pass CheckPair first and return 1 with both records untouched when
// it refuses.
int SpectrumAllocate(const SpectraType& templ, SpectraType* target) {
  const int32_t NE = templ.NE < 0 ? 0 : templ.NE;
  // The template may be the target itself. Then the header already holds the right values, and
  // memcpy on overlapping storage would be undefined, so only the clamped NE is written.
  if (&templ != target) {
    std::memcpy(target->Name, templ.Name, sizeof(target->Name));
    target->Name[255] = '\0';
    target->NE = NE;
    target->Emin = templ.Emin;
    target->Emax = templ.Emax;
    target->dE = templ.dE;
    target->EminPole = templ.EminPole;
    target->EmaxPole = templ.EmaxPole;
    target->Gamma = templ.Gamma;
    target->ResonantEnergy = templ.ResonantEnergy;
  } else {
    target->NE = NE;
  }
  target->Phase = 0.0;
  target->ZerothMoment = 0.0;
  target->FirstMoment = 0.0;
  for (int k = 0; k < 5; ++k) target->ChainA[k] = target->ChainB[k] = 0.0;
  try {
    // The zeroed vector is complete before the swap, and the old samples are released with the
    // temporary. NE = 0 still gives one point.
    std::vector<double>(size_t(NE) + 1, 0.0).swap(target->Re);
  } catch (const std::bad_alloc&) {
    std::vector<double>().swap(target->Re);
    std::vector<double>().swap(target->Im);
    std::printf("\nERROR\nSpectrumAllocate failed 01\n");
    return 1;
  }
  try {
    std::vector<double>(size_t(NE) + 1, 0.0).swap(target->Im);
  } catch (const std::bad_alloc&) {
    // Both arrays are emptied, so Points yields 0 for the failed record and later loops touch
    // nothing.
    std::vector<double>().swap(target->Re);
    std::vector<double>().swap(target->Im);
    std::printf("\nERROR\nSpectrumAllocate falied 02\n");
    return 1;
  }
  return 0;
}

// Swapping with an empty vector gives the memory back, which clear() need not do. The grid, pole
// range and Gamma stay. NE = 0 would mean one point, but the empty arrays make Points return 0.
void SpectrumFree(SpectraType* S) {
  std::vector<double>().swap(S->Re);
  std::vector<double>().swap(S->Im);
  S->NE = 0;
  S->ZerothMoment = 0.0;
  S->FirstMoment = 0.0;
  for (int k = 0; k < 5; ++k) S->ChainA[k] = S->ChainB[k] = 0.0;
  S->ResonantEnergy = std::nan("");
}

void CopySpectra(const SpectraType& source, SpectraType* target) {
  if (&source == target) return;
  std::memcpy(target->Name, source.Name, sizeof(target->Name));
  target->Name[255] = '\0';
  target->NE = source.NE;
  target->Emin = source.Emin;
  target->Emax = source.Emax;
  target->dE = source.dE;
  target->EminPole = source.EminPole;
  target->EmaxPole = source.EmaxPole;
  target->Gamma = source.Gamma;
  target->ZerothMoment = source.ZerothMoment;
  target->FirstMoment = source.FirstMoment;
  for (int k = 0; k < 5; ++k) {
    target->ChainA[k] = source.ChainA[k];
    target->ChainB[k] = source.ChainB[k];
  }
  target->ResonantEnergy = source.ResonantEnergy;
  // Never more than both sides hold: a short target keeps its own length.
  const size_t n = std::min({size_t(source.NE) + 1, source.Re.size(), source.Im.size(),
                             target->Re.size(), target->Im.size()});
  std::copy(source.Re.begin(), source.Re.begin() + n, target->Re.begin());
  std::copy(source.Im.begin(), source.Im.begin() + n, target->Im.begin());
}

void SwapSpectra(SpectraType* A, SpectraType* B) { std::swap(*A, *B); }

namespace {

// The number of points an operation may touch: NE+1, never beyond the arrays.
size_t Points(const SpectraType& S) {
  // A negative NE is raised to 0 before the cast, which would otherwise wrap to a huge count. NE =
  // 10 with 11 values in Re and 5 in Im gives 5.
  return std::min({size_t(S.NE < 0 ? 0 : S.NE) + 1, S.Re.size(), S.Im.size()});
}

}  // namespace

int SpectraScalarMultiply(SpectraType* S, double a, double b) {
  const size_t n = Points(*S);
  for (size_t i = 0; i < n; ++i) {
    // Both parts are read before either is written, because the new Im needs the old Re.
    const double re = S->Re[i], im = S->Im[i];
    S->Re[i] = a * re - b * im;
    S->Im[i] = b * re + a * im;
  }
  // The weight scales with |a + ib|, and ChainB[0], the root of an integral, with the root of
  // that. For a = 3, b = 4 the factors are 5 and about 2.236.
  const double modulus = std::hypot(a, b);
  S->ZerothMoment *= modulus;
  S->ChainB[0] *= std::sqrt(modulus);
  return 0;
}

int SpectraScalarAdd(SpectraType* S, double a, double b) {
  const size_t n = Points(*S);
  for (size_t i = 0; i < n; ++i) {
    S->Re[i] += a;
    S->Im[i] += b;
  }
  return 0;
}

// Grid, pole range and Gamma survive, so the record can serve as an empty sum for
// AddMultipliedSpectra.
int SetSpectraToZero(SpectraType* S) {
  const size_t n = Points(*S);
  for (size_t i = 0; i < n; ++i) S->Re[i] = S->Im[i] = 0.0;
  S->ZerothMoment = 0.0;
  S->FirstMoment = 0.0;
  for (int k = 0; k < 5; ++k) S->ChainA[k] = S->ChainB[k] = 0.0;
  return 0;
}

// A point is cleared only when both parts are below the threshold; a tiny Re beside a sizeable Im
// stays. The comparison is strict, so a threshold of 0 changes nothing.
void ChopSpectra(SpectraType* S, double threshold) {
  const size_t n = Points(*S);
  for (size_t i = 0; i < n; ++i)
    if (std::fabs(S->Re[i]) < threshold && std::fabs(S->Im[i]) < threshold) S->Re[i] = S->Im[i] = 0.0;
}

int RemovePointsSpectra(SpectraType* S, int first, int last) {
  // The sum is taken in 64 bits so that two large counts cannot overflow. At least two points must
  // remain: with NE = 10, cutting 4 and 5 leaves NE = 1, while cutting 5 and 5 is refused.
  if (first < 0 || last < 0 || int64_t(first) + int64_t(last) >= int64_t(S->NE)) return 1;
  if (Points(*S) < size_t(S->NE) + 1) return 1;
  const int32_t NE = S->NE - first - last;
  // The front is erased first, then resize drops the tail. With NE = 10, first = 2 and last = 3,
  // 11 points become 9 and then 6, and Emin rises by two steps while Emax falls by three.
  S->Re.erase(S->Re.begin(), S->Re.begin() + first);
  S->Im.erase(S->Im.begin(), S->Im.begin() + first);
  S->Re.resize(size_t(NE) + 1);
  S->Im.resize(size_t(NE) + 1);
  S->Re.shrink_to_fit();
  S->Im.shrink_to_fit();
  S->NE = NE;
  S->Emin += first * S->dE;
  S->Emax -= last * S->dE;
  return 0;
}

namespace {

// The common preamble of the two-spectrum operations: equal counts required, differing ends and
// widths reported. `what` is the operation's name in the messages.
bool CheckPair(const SpectraType& A, const SpectraType& B, const char* what) {
  // Equal NE is not enough: both records must really hold NE+1 points, since the callers then
  // index without further checks.
  if (A.NE != B.NE || Points(A) < size_t(A.NE) + 1 || Points(B) < size_t(B.NE) + 1) {
    std::printf("%s failed A.N=%i B.N=%i\n", what, A.NE, B.NE);
    return false;
  }
  // Differing ends or widths only warn. The operation still pairs points by index, not by energy.
  if (!(A.Emin == B.Emin)) std::printf("Warning in %s A.Emin=%f B.Emin=%f\n", what, A.Emin, B.Emin);
  if (!(A.Emax == B.Emax)) std::printf("Warning in %s A.Emax=%f B.Emax=%f\n", what, A.Emax, B.Emax);
  if (!(A.Gamma == B.Gamma)) std::printf("Warning in %s A.Gamma=%f B.Gamma=%f\n", what, A.Gamma, B.Gamma);
  return true;
}

// The range only widens: -1..2 joined with 0..5 gives -1..5.
void UnitePoleRanges(SpectraType* A, const SpectraType& B) {
  A->EminPole = std::min(A->EminPole, B.EminPole);
  A->EmaxPole = std::max(A->EmaxPole, B.EmaxPole);
}

}  // namespace

int AvverageSpectra(SpectraType* A, SpectraType* B) {
  if (!CheckPair(*A, *B, "Average Spectra")) return 1;
  const size_t n = size_t(A->NE) + 1;
  for (size_t i = 0; i < n; ++i) {
    const double re = 0.5 * (A->Re[i] + B->Re[i]), im = 0.5 * (A->Im[i] + B->Im[i]);
    A->Re[i] = B->Re[i] = re;
    A->Im[i] = B->Im[i] = im;
  }
  const double W = 0.5 * (A->ZerothMoment + B->ZerothMoment);
  // The centre is the mean weighted by each spectrum's weight, and 2W is the sum of the weights.
  // Weights 2 and 6 with centres 1 and 3 give (2 + 18) / 8 = 2.5. It must be formed before the
  // weights are overwritten.
  const double M = (A->ZerothMoment * A->FirstMoment + B->ZerothMoment * B->FirstMoment) / (2.0 * W);
  A->ZerothMoment = B->ZerothMoment = W;
  A->FirstMoment = B->FirstMoment = M;
  UnitePoleRanges(A, *B);
  B->EminPole = A->EminPole;
  B->EmaxPole = A->EmaxPole;
  return 0;
}

// x is the share of A: 1 keeps A's samples, 0 replaces them with B's.
int MixSpectra(SpectraType* A, const SpectraType& B, double x) {
  if (!CheckPair(*A, B, "Mix Spectra")) return 1;
  const size_t n = size_t(A->NE) + 1;
  for (size_t i = 0; i < n; ++i) {
    A->Re[i] = x * A->Re[i] + (1.0 - x) * B.Re[i];
    A->Im[i] = x * A->Im[i] + (1.0 - x) * B.Im[i];
  }
  const double W = x * A->ZerothMoment + (1.0 - x) * B.ZerothMoment;
  // This reads A's old weight, so ZerothMoment is assigned only afterwards.
  A->FirstMoment = (x * A->ZerothMoment * A->FirstMoment + (1.0 - x) * B.ZerothMoment * B.FirstMoment) / W;
  A->ZerothMoment = W;
  UnitePoleRanges(A, B);
  return 0;
}

int AddMultipliedSpectra(SpectraType* A, const SpectraType& B, double a, double b) {
  if (!CheckPair(*A, B, "Mix Spectra")) return 1;
  const size_t n = size_t(A->NE) + 1;
  for (size_t i = 0; i < n; ++i) {
    // The local copies keep the complex product right even when B is the same record as A.
    const double re = B.Re[i], im = B.Im[i];
    A->Re[i] += a * re - b * im;
    A->Im[i] += a * im + b * re;
  }
  // The integral is kept as a root: a negative sum (a difference of spectra, a negative weight) keeps
  // its root with a minus sign (the plain root would be NaN), so that a later term adds to the sum
  // itself, not to its size (-I_1 + I_2 summed as I_1 + I_2). Scripts read the square, the size.
  const auto held = [](double root) { return root * std::fabs(root); };
  // With roots 2 and 3 and a = -1, the integral is 4 - 9 = -5 and is stored as about -2.236. The
  // imaginary factor b does not enter.
  const double integral = held(A->ChainB[0]) + a * held(B.ChainB[0]);
  A->ChainB[0] = std::copysign(std::sqrt(std::fabs(integral)), integral);
  UnitePoleRanges(A, B);
  return 0;
}

bool SpectraOnSameGrid(const SpectraType& A, const SpectraType& B) {
  // The tolerance is one rounding unit of the window's width, about 2.2e-15 for a window of 10.
  // The tiny added term lets identical windows of zero width pass the strict comparison.
  const double tolerance = std::fabs(A.Emax - A.Emin) * 2.220446049250313e-16 + 2.2250738585072014e-305;
  return A.NE == B.NE && std::fabs(A.Emin - B.Emin) < tolerance && std::fabs(A.Emax - B.Emax) < tolerance;
}

// Stricter than CheckPair, which merely warns about differing ends: here they end the call with A
// unchanged.
int SafeAddMultipliedSpectra(SpectraType* A, const SpectraType& B, double a, double b) {
  if (!SpectraOnSameGrid(*A, B)) {
    std::printf("Still to do: SafeAddMultipliedSpectra\n");
    std::printf("A.N=%i B.N=%i\n", A->NE, B.NE);
    std::printf("A.Emin=%22.15E B.Emin=%22.15E\n", A->Emin, B.Emin);
    std::printf("A.Emax=%22.15E B.Emax=%22.15E\n", A->Emax, B.Emax);
    return 1;
  }
  return AddMultipliedSpectra(A, B, a, b);
}

int SubtractSpectra(SpectraType* A, const SpectraType& B) {
  if (!CheckPair(*A, B, "Mix Spectra")) return 1;
  const size_t n = size_t(A->NE) + 1;
  for (size_t i = 0; i < n; ++i) {
    A->Re[i] -= B.Re[i];
    A->Im[i] -= B.Im[i];
  }
  A->ZerothMoment -= B.ZerothMoment;
  A->FirstMoment = 0.0;
  UnitePoleRanges(A, B);
  if (A->ChainB[0] > B.ChainB[0])
    A->ChainB[0] = std::sqrt(A->ChainB[0] * A->ChainB[0] - B.ChainB[0] * B.ChainB[0]);
  return 0;
}

// A discrete root-mean-square style distance of the Im parts, the root of dE times the summed
// squares; Re plays no part. Ten points differing by 2 at dE = 0.1 give sqrt(0.1 * 40) = 2. Only
// the points both spectra hold are compared.
double CalcualteError(const SpectraType& A, const SpectraType& B) {
  const size_t n = std::min(Points(A), Points(B));
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double d = A.Im[i] - B.Im[i];
    sum += d * d;
  }
  return std::sqrt(A.dE * sum);
}

int CopySpectraArray(const SpectraTypeArray* source, SpectraTypeArray* target) {
  if (source == target) return 0;
  target->N = source->N;
  try {
    target->Spectrum.assign(size_t(source->N), SpectraType{});
  } catch (const std::bad_alloc&) {
    target->N = 0;
    std::printf("malloc failed in CopySpectraArray\n");
    return 1;
  }
  for (int32_t k = 0; k < source->N; ++k) {
    // Allocation has to precede CopySpectra, which copies no more points than the target already
    // has. On failure the spectra copied so far stay in the target, for the caller to release.
    if (SpectrumAllocate(source->Spectrum[k], &target->Spectrum[k]) != 0) {
      std::printf("SpectrumAllocate failed in CopySpectraArray at spectrum %d", k);
      return 1;
    }
    CopySpectra(source->Spectrum[k], &target->Spectrum[k]);
  }
  try {
    target->Name = source->Name;
  } catch (const std::bad_alloc&) {
    std::printf("malloc failed in CopySpectraArray for Name\n");
    return 1;
  }
  return 0;
}

void FreeSpectraTypeArray(SpectraTypeArray* S) {
  for (SpectraType& s : S->Spectrum) SpectrumFree(&s);
  std::vector<SpectraType>().swap(S->Spectrum);
  S->Name.reset();
  S->N = 0;
}

void ChopSpectraArray(SpectraTypeArray* S, double threshold) {
  for (SpectraType& s : S->Spectrum) ChopSpectra(&s, threshold);
}

// Returns how many spectra refused the cut, not a plain 0 or 1. The others are trimmed all the
// same, so after a nonzero result the array can hold spectra of different lengths.
int RemovePointsSpectraArray(SpectraTypeArray* S, int first, int last) {
  int refused = 0;
  for (SpectraType& s : S->Spectrum) refused += RemovePointsSpectra(&s, first, last);
  return refused;
}
