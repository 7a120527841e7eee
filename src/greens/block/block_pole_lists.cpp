// Sums, meshes, mixing, scaling, Fermi splits, symmetrising and merging of block lists of poles.
#include "greens/block/block_pole_lists.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "greens/block/block_pole_internals.h"

using namespace blockpoles;

namespace {

constexpr double kEps = 2.220446049250313e-16;
// Added to denominators and tolerances so that they stay above zero when both traces or both
// energies are zero.
constexpr double kTinyNormal = 2.2250738585072014e-308;

// (B*B + 1)(N + 1) - 1 for a pole count formed in 64 bits; false past 2^32 - 1 elements.
bool ElementsFor(uint64_t N, uint32_t B, size_t* out) {
  // The count of poles is bounded before N + 1 is formed, and B * B of two 32-bit values fits in
  // 64 bits, so none of these steps can wrap.
  const uint64_t limit = std::numeric_limits<uint32_t>::max();
  if (N > limit) return false;
  const uint64_t bb = uint64_t(B) * B;
  if (bb + 1 > limit) return false;
  // Dividing the limit instead of multiplying the factors avoids overflow in the test itself. For
  // B = 2 and N = 3 the count is 5 * 4 - 1 = 19: three records of an energy and four weights, then
  // the constant block of four.
  if ((bb + 1) != 0 && (N + 1) > (limit + 1) / (bb + 1)) return false;
  *out = size_t((bb + 1) * (N + 1) - 1);
  return true;
}

// ---------------------------------------------------------------- AddBlockListOfPoles

template <class TA, class TB>
void AppendPoles(BlockListOfPoles& A, const BlockListOfPoles& B, uint32_t NA) {
  // The storage must already have room for NA + B.N records, and A.N must still be the old count;
  // the caller raises it afterwards. B's poles go behind A's without sorting.
  const size_t bb = A.BlockElements();
  const size_t R = A.RecordLength();
  TA* base = Elements<TA>(A);
  const TB* src = Elements<TB>(B);
  // Constant block to its new place behind the room for both sets of records.
  std::memmove(base + size_t(NA + B.N) * R, base + size_t(NA) * R, bb * sizeof(TA));
  // The constant blocks add up at the new place. The move above has to come before the copy below,
  // which overwrites the old place with B's first records.
  AddScaled(base + size_t(NA + B.N) * R, src + size_t(B.N) * R, 1.0, bb);
  TA* dst = base + size_t(NA) * R;
  for (size_t k = 0; k < size_t(B.N) * R; ++k) Assign(dst[k], src[k]);
}

// ---------------------------------------------------------------- merge in an interval

template <class T>
void MergeInInterval(BlockListOfPoles& A, double Emin, double Emax) {
  // Relies on rising energies: the scan stops at the first pole above Emax, and the merged poles
  // must be neighbours for the removal at the end.
  const uint32_t B = A.BlockSize;
  const size_t bb = A.BlockElements();
  size_t first = A.N, last = A.N;
  for (size_t i = 0; i < A.N; ++i) {
    const double e = A.Energy(i);
    if (e > Emax) break;
    if (e < Emin) continue;
    // The value A.N stands for "no pole found yet"; the first pole inside the interval becomes the
    // one that collects the others.
    if (first == A.N) {
      first = last = i;
      continue;
    }
    T* k = Record<T>(A, first);
    const T* j = Record<T>(A, i);
    // The new energy is the mean weighted by the absolute traces, with the collected weight
    // counted in full. Energies 1 and 2 with traces 1 and 3 give (1 + 6) / 4 = 1.75.
    const double tk = std::fabs(Trace(k + 1, B));
    const double tj = std::fabs(Trace(j + 1, B));
    const double denominator = tk + kTinyNormal + tj;
    if constexpr (std::is_same_v<T, Complex16>) {
      k->re = (tk * k->re + tj * j->re) / denominator;
      k->im = (tk * k->im + tj * j->im) / denominator;
    } else {
      *k = (tk * *k + tj * *j) / denominator;
    }
    // The weights are added only after the energy is updated, because tk must be the trace without
    // pole i.
    AddScaled(k + 1, j + 1, 1.0, bb);
    last = i;
  }
  // With no pole or a single one in the interval there is nothing to merge.
  if (first == A.N || last == first) return;
  const size_t R = A.RecordLength();
  T* base = Elements<T>(A);
  const size_t from = (last + 1) * R;
  const size_t end = size_t(A.N) * R + bb;
  // Records first + 1 to last are closed over in one move that takes the later poles and the
  // constant block along. For first = 2 and last = 5 three poles disappear; the storage keeps its
  // size.
  std::memmove(base + (first + 1) * R, base + from, (end - from) * sizeof(T));
  A.N -= uint32_t(last - first);
}

// ---------------------------------------------------------------- addition on the mesh of A

template <class TA, class TB>
void AddOnMesh(BlockListOfPoles& A, const BlockListOfPoles& B) {
  // A's energies stay fixed and must be in rising order; only its weights and constant block
  // change. An empty B adds just its constant block.
  const size_t bb = A.BlockElements();
  AddScaled(Elements<TA>(A) + size_t(A.N) * A.RecordLength(), Record<TB>(B, B.N), 1.0, bb);
  const double m = A.mu;
  for (size_t p = 0; p < B.N; ++p) {
    const TB* rec = Record<TB>(B, p);
    const double e = Re(rec[0]);
    const TB* W = rec + 1;
    // The index is signed so that -1 can mean "below the mesh". The scan from the top finds the
    // last mesh pole at or below e; a NaN energy matches none and its weight goes to the first
    // pole.
    long k = long(A.N) - 1;
    while (k >= 0 && !(A.Energy(size_t(k)) <= e)) --k;
    if (k < 0) {
      AddScaled(Record<TA>(A, 0) + 1, W, 1.0, bb);
      continue;
    }
    if (size_t(k) == A.N - 1) {
      AddScaled(Record<TA>(A, A.N - 1) + 1, W, 1.0, bb);
      continue;
    }
    const size_t L = size_t(k), U = L + 1;
    const double EL = A.Energy(L), EU = A.Energy(U);
    double wL, wU;
    // When m lies strictly between the two mesh poles, the weight stays whole on its own side of
    // m. With EL = 0, EU = 1 and m = 0.3, a pole at 0.4 goes entirely to EU. A pole exactly at m
    // falls through to the split below.
    if (EL < m && m < EU && e != m) {
      wL = e < m ? 1.0 : 0.0;
      wU = 1.0 - wL;
    } else {
      const double dL = e - EL, dU = EU - e;
      // A tolerance on the scale of rounding errors in the two mesh energies; a pole this close to
      // one of them counts as lying on it.
      const double t = kEps * (std::fabs(EL) + std::fabs(EU)) + kTinyNormal;
      if (dL <= t) {
        // If the upper pole is nearer still, both mesh poles are within the tolerance and the
        // weight is halved between them.
        wL = dL <= dU ? 1.0 : 0.5;
        wU = dL <= dU ? 0.0 : 0.5;
      } else if (dU <= t) {
        wL = 0.0;
        wU = 1.0;
      } else {
        // Both distances exceed t here, so the divisor is positive. For EL = 0, EU = 4 and e = 1,
        // wL = 3 / 4 and wU = 1 / 4, which keeps the total weight and the mean energy 0.25 * 4 =
        // 1.
        wL = dU / (dL + dU);
        wU = 1.0 - wL;
      }
    }
    if (wL != 0.0) AddScaled(Record<TA>(A, L) + 1, W, wL, bb);
    if (wU != 0.0) AddScaled(Record<TA>(A, U) + 1, W, wU, bb);
  }
}

// Refusals common to every form of the mesh addition; true when the call may go on.
bool MeshAdditionAccepted(const BlockListOfPoles* A, const BlockListOfPoles* B, const char* who) {
  if (A->BlockSize != B->BlockSize) {
    std::printf("Error in %s: block sizes %u and %u differ\n", who, A->BlockSize, B->BlockSize);
    std::fflush(stdout);
    return false;
  }
  // AddOnMesh writes to the first and last record of A without a test of its own, so an empty mesh
  // must stop here.
  if (A->N == 0) {
    std::printf("Error in %s: the list that gives the mesh holds no poles\n", who);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- Fermi splits, symmetrising

double Fermi(double d, double temperature) {
  // Tested first so that d = 0 at zero temperature gives one half instead of 0 / 0. At zero
  // temperature the next two lines catch the other finite values, giving a sharp step, and the
  // division is not reached.
  if (d == 0.0) return 0.5;
  if (d <= -37.0 * temperature) return 1.0;
  if (d >= 37.0 * temperature) return 0.0;
  return 1.0 / (std::exp(d / temperature) + 1.0);
}

template <class T>
void ScaleWeightsByOccupation(BlockListOfPoles& L, double energy, double temperature, bool valence) {
  for (size_t i = 0; i < L.N; ++i) {
    // The factors f and 1 - f add up to 1, so the two splits of one list share each weight without
    // loss. Poles whose factor is 0 stay in the list, and the loop ends before the constant block,
    // which is not scaled.
    const double f = Fermi(L.Energy(i) - energy, temperature);
    Scale(Record<T>(L, i) + 1, valence ? f : 1.0 - f, L.BlockElements());
  }
}

int CopyWithOccupation(const BlockListOfPoles& source, BlockListOfPoles* destination, double energy,
                       double temperature, bool valence) {
  // The work is done on a copy, so a failure leaves the destination alone and source and
  // destination may be the same list.
  BlockListOfPoles copy;
  if (CopyBlockListOfPoles(source, &copy)) return 1;
  if (copy.QComplex)
    ScaleWeightsByOccupation<Complex16>(copy, energy, temperature, valence);
  else
    ScaleWeightsByOccupation<double>(copy, energy, temperature, valence);
  *destination = std::move(copy);
  return 0;
}

template <class T>
void Mirror(BlockListOfPoles& A, uint32_t N) {
  const size_t R = A.RecordLength();
  const size_t bb = A.BlockElements();
  T* base = Elements<T>(A);
  // The constant block moves first, because the second set of records is about to be written over
  // its old place. The caller has made room for 2N records.
  std::memmove(base + 2 * size_t(N) * R, base + size_t(N) * R, bb * sizeof(T));
  std::memcpy(base + size_t(N) * R, base, size_t(N) * R * sizeof(T));
  // The sign change runs over whole records, so it turns weights as well as energies; in a complex
  // list the imaginary parts keep their sign. A real pole at 2 with weight 1 ends as -2 with
  // weight -0.5 and 2 with weight 0.5.
  for (size_t k = 0; k < size_t(N) * R; ++k) {
    if constexpr (std::is_same_v<T, Complex16>)
      base[k].re = -base[k].re;
    else
      base[k] = -base[k];
  }
  T* a0 = base + 2 * size_t(N) * R;
  // This doubling and the halving at the end cancel, so the constant block keeps its value while
  // the pole weights are halved.
  Scale(a0, 2.0, bb);
  A.N = 2 * N;
  for (size_t i = 0; i < A.N; ++i) Scale(Record<T>(A, i) + 1, 0.5, bb);
  Scale(a0, 0.5, bb);
}

// ---------------------------------------------------------------- degenerate poles

template <class T>
void MergeDegenerate(BlockListOfPoles& A, double tolerance) {
  // The comparison of neighbours below needs rising energies. An empty list or a single pole has
  // no pair to compare.
  OrderBlockListOfPoles(&A);
  if (A.N < 2) return;
  const uint32_t B = A.BlockSize;
  const size_t bb = A.BlockElements();
  // Running from the top down lets a chain of close poles collapse step by step: each merged pole
  // is compared again, at its new energy, with the next lower one. Deleting record g + 1 shifts
  // only records already visited.
  for (long g = long(A.N) - 2; g >= 0; --g) {
    T* lo = Record<T>(A, size_t(g));
    T* hi = lo + A.RecordLength();
    // The comparison is strict, so a tolerance of 0 merges nothing, not even equal energies; a NaN
    // energy also leaves the pair alone.
    if (!(Re(hi[0]) - Re(lo[0]) < tolerance)) continue;
    const double tg = Trace(lo + 1, B), th = Trace(hi + 1, B);
    // Traces at rounding level or below zero are kept out of the mean, so x stays between 0 and 1
    // and the merged energy lies between the two old ones.
    const double w = (std::fabs(tg) + std::fabs(th)) * kEps;
    double x;
    if (th <= w)
      x = 1.0;
    else if (tg <= w)
      x = 0.0;
    else
      x = tg / (tg + th);
    // The energy is the trace-weighted mean. Energies 1.0 and 1.2 with traces 1 and 3 give x =
    // 0.25 and 0.25 * 1.0 + 0.75 * 1.2 = 1.15.
    SetEnergy(lo, x * Re(lo[0]) + (1.0 - x) * Re(hi[0]));
    AddScaled(lo + 1, hi + 1, 1.0, bb);
    DeletePole(A, size_t(g) + 1);
  }
}

}  // namespace

// ================================================================ copy, add, merge in an interval

int AddBlockListOfPoles(BlockListOfPoles* A, BlockListOfPoles B) {
  // B is taken by value, so growing A's storage cannot disturb the records being copied, even when
  // A itself is passed as B.
  if (A->BlockSize != B.BlockSize) {
    std::printf("Tried to add two block list of poles with different matrix sizes %i and %i\n", int(A->BlockSize),
                int(B.BlockSize));
    Say("Error in AddBlockListOfPoles");
    return 1;
  }
  const uint32_t NA = A->N;
  size_t need;
  if (!ElementsFor(uint64_t(NA) + B.N, A->BlockSize, &need)) {
    Say("realloc failed in AddBlockListOfPoles");
    return 1;
  }
  if (!A->QComplex && B.QComplex) {
    // The switch to complex elements makes room for B's records at once, so that a refusal leaves
    // A as it was.
    std::vector<double> store;
    try {
      // Two doubles per element, zeroed, so A's old values need to be written only to the real
      // parts.
      store.assign(2 * need, 0.0);
    } catch (const std::bad_alloc&) {
      Say("malloc failed in MakeRealBlockListOfPolesComplex");
      Say("MakeRealBlockListOfPolesComplex failed in AddBlockListOfPoles");
      return 1;
    }
    const size_t n = A->ElementCount();
    for (size_t k = 0; k < n; ++k) store[2 * k] = A->Poles[k];
    A->Poles.swap(store);
    A->QComplex = 1;
  }
  const size_t width = A->QComplex ? 2 : 1;
  // Only growth is needed: deleting or merging poles leaves storage larger than the count asks
  // for, and that room is used again.
  if (A->Poles.size() < need * width && !Resize(A->Poles, need * width)) {
    Say("realloc failed in AddBlockListOfPoles");
    return 1;
  }
  if (A->QComplex) {
    if (B.QComplex)
      AppendPoles<Complex16, Complex16>(*A, B, NA);
    else
      AppendPoles<Complex16, double>(*A, B, NA);
  } else {
    // A is still real here only if B is real too, since a complex B has already switched A to
    // complex elements.
    AppendPoles<double, double>(*A, B, NA);
  }
  A->N = NA + B.N;
  return 0;
}

void MergeBlockListOfPolesInInterval(BlockListOfPoles* A, double Emin, double Emax) {
  OrderBlockListOfPoles(A);
  if (A->QComplex)
    MergeInInterval<Complex16>(*A, Emin, Emax);
  else
    MergeInInterval<double>(*A, Emin, Emax);
}

// ================================================================ arithmetic

int AddBlockListOfPolesOnMeshOfAReal(BlockListOfPoles* A, const BlockListOfPoles* B) {
  if (!MeshAdditionAccepted(A, B, "AddBlockListOfPolesOnMeshOfAReal")) return 1;
  if (A->QComplex || B->QComplex) {
    Say("Error in AddBlockListOfPolesOnMeshOfAReal: both lists must be real");
    return 1;
  }
  AddOnMesh<double, double>(*A, *B);
  return 0;
}

int AddBlockListOfPolesOnMeshOfAComplex(BlockListOfPoles* A, const BlockListOfPoles* B) {
  if (!MeshAdditionAccepted(A, B, "AddBlockListOfPolesOnMeshOfAComplex")) return 1;
  if (!A->QComplex || !B->QComplex) {
    Say("Error in AddBlockListOfPolesOnMeshOfAComplex: both lists must be complex");
    return 1;
  }
  AddOnMesh<Complex16, Complex16>(*A, *B);
  return 0;
}

int AddRealBlockListOfPolesOnMeshOfAComplex(BlockListOfPoles* A, const BlockListOfPoles* B) {
  if (!MeshAdditionAccepted(A, B, "AddRealBlockListOfPolesOnMeshOfAComplex")) return 1;
  if (!A->QComplex || B->QComplex) {
    Say("Error in AddRealBlockListOfPolesOnMeshOfAComplex: the mesh list must be complex and the added one real");
    return 1;
  }
  AddOnMesh<Complex16, double>(*A, *B);
  return 0;
}

int AddBlockListOfPolesOnMeshOfA(BlockListOfPoles* A, const BlockListOfPoles* B) {
  if (!MeshAdditionAccepted(A, B, "AddBlockListOfPolesOnMeshOfA")) return 1;
  if (!A->QComplex && !B->QComplex) return AddBlockListOfPolesOnMeshOfAReal(A, B);
  if (A->QComplex && !B->QComplex) return AddRealBlockListOfPolesOnMeshOfAComplex(A, B);
  // Only a complex B reaches this point, so A has to hold complex elements before the addition; a
  // real B never changes A's kind.
  if (MakeRealBlockListOfPolesComplex(A)) return 1;
  return AddBlockListOfPolesOnMeshOfAComplex(A, B);
}

int MixBlockListOfPoles(BlockListOfPoles* A, BlockListOfPoles B, double alpha) {
  if (A->BlockSize != B.BlockSize) {
    std::printf("Can not mix two BlockListOfPole structures with different matrix sizes %i and %i\n",
                int(A->BlockSize), int(B.BlockSize));
    std::fflush(stdout);
    return 1;
  }
  if (alpha < 0) {
    Say("Can not mix two BlockListOfPole structures with alpha < 0");
    return 1;
  }
  if (alpha > 1) {
    Say("Can not mix two BlockListOfPole structures with alpha > 1");
    return 1;
  }
  // NaN needs its own test because both comparisons above are false for it.
  if (std::isnan(alpha)) {
    Say("Can not mix two BlockListOfPole structures with alpha NaN");
    return 1;
  }
  constexpr double kStep = 2.220446049250313e-16;
  if (alpha < kStep) {
    BlockListOfPoles copy;
    if (CopyBlockListOfPoles(B, &copy)) return 1;
    *A = std::move(copy);
    return 0;
  }
  // Besides skipping needless work, this keeps the divisor 1 - alpha below away from zero.
  if (1.0 - alpha < kStep) return 0;
  // Worked on a copy, so that a failed enlargement leaves A as it was.
  BlockListOfPoles result;
  if (CopyBlockListOfPoles(*A, &result)) return 1;
  std::memcpy(result.name, A->name, sizeof result.name);
  // Scaling A twice around the addition gives alpha A + (1 - alpha) B without scaling B
  // separately. For alpha = 0.75, A is multiplied by 3, B is added, and the factor 0.25 leaves
  // 0.75 A + 0.25 B.
  ScaleBlockListOfPoles(&result, alpha / (1.0 - alpha));
  if (AddBlockListOfPoles(&result, std::move(B))) return 1;
  ScaleBlockListOfPoles(&result, 1.0 - alpha);
  *A = std::move(result);
  return 0;
}

int ScaleBlockListOfPoles(BlockListOfPoles* A, double x) {
  const size_t bb = A->BlockElements();
  for (size_t i = 0; i <= A->N; ++i) {
    // Record N is the constant block (no energy element in front of it).
    const size_t offset = i < A->N ? 1 : 0;
    if (A->QComplex)
      Scale(Record<Complex16>(*A, i) + offset, x, bb);
    else
      Scale(Record<double>(*A, i) + offset, x, bb);
  }
  return 0;
}

int ScaleBlockListOfPoles(void* A, double x) { return ScaleBlockListOfPoles(static_cast<BlockListOfPoles*>(A), x); }

// Moves the pole energies only; weights, constant block and mu stay, so a shifted pole can change
// sides relative to mu.
int ShiftBlockListOfPoles(BlockListOfPoles* A, double x) {
  for (size_t i = 0; i < A->N; ++i) {
    if (A->QComplex)
      Record<Complex16>(*A, i)->re += x;
    else
      *Record<double>(*A, i) += x;
  }
  return 0;
}

int CopyBlockListOfPolesVal(const BlockListOfPoles& source, BlockListOfPoles* destination, double energy,
                            double temperature) {
  return CopyWithOccupation(source, destination, energy, temperature, true);
}

int CopyBlockListOfPolesCon(const BlockListOfPoles& source, BlockListOfPoles* destination, double energy,
                            double temperature) {
  return CopyWithOccupation(source, destination, energy, temperature, false);
}

int SymmetrizeBlockListOfPoles(BlockListOfPoles* A) {
  const uint32_t N = A->N;
  size_t need;
  const size_t width = A->QComplex ? 2 : 1;
  // The size test comes first because need is set only when it succeeds. A refusal leaves the
  // poles and their count unchanged.
  if (!ElementsFor(2 * uint64_t(N), A->BlockSize, &need) ||
      (A->Poles.size() < need * width && !Resize(A->Poles, need * width))) {
    Say("realloc failed in SymmetrizeBlockListOfPoles");
    return 1;
  }
  if (A->QComplex)
    Mirror<Complex16>(*A, N);
  else
    Mirror<double>(*A, N);
  return 0;
}

int BlockListOfPolesTransformNC(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T) {
  return BlockListOfPolesReduceDimNC(A, R, T);
}

int BlockListOfPolesTransformcT(const BlockListOfPoles* A, BlockListOfPoles* R, const CompactMatrixType* T) {
  return BlockListOfPolesReduceDimcT(A, R, T);
}

// The result is built in R, so a refused T leaves A as it was. On success A takes over R, with
// block size T.Ni.
int BlockListOfPolesTransformInlineNC(BlockListOfPoles* A, const CompactMatrixType* T) {
  BlockListOfPoles R;
  if (BlockListOfPolesReduceDimNC(A, &R, T)) return 1;
  *A = std::move(R);
  return 0;
}

int BlockListOfPolesTransformInlinecT(BlockListOfPoles* A, const CompactMatrixType* T) {
  BlockListOfPoles R;
  if (BlockListOfPolesReduceDimcT(A, &R, T)) return 1;
  *A = std::move(R);
  return 0;
}

int RealBlockListOfPolesMergeDegeneratePoles(BlockListOfPoles* A, double tolerance) {
  if (A->QComplex) {
    Say("Error in RealBlockListOfPolesMergeDegeneratePoles: the list is complex");
    return 1;
  }
  MergeDegenerate<double>(*A, tolerance);
  return 0;
}

int ComplexBlockListOfPolesMergeDegeneratePoles(BlockListOfPoles* A, double tolerance) {
  if (!A->QComplex) {
    Say("Error in ComplexBlockListOfPolesMergeDegeneratePoles: the list is real");
    return 1;
  }
  MergeDegenerate<Complex16>(*A, tolerance);
  return 0;
}

// Choosing by element kind here means neither refusal of the two forms can occur, so their
// statuses carry no information.
int BlockListOfPolesMergeDegeneratePoles(BlockListOfPoles* A, double tolerance) {
  if (A->QComplex)
    ComplexBlockListOfPolesMergeDegeneratePoles(A, tolerance);
  else
    RealBlockListOfPolesMergeDegeneratePoles(A, tolerance);
  return 0;
}

// The caller provides room for N values; they come in the stored order, which is not necessarily
// rising.
int BlockListOfPolesEigenValues(const BlockListOfPoles* A, double* out) {
  for (size_t i = 0; i < A->N; ++i) out[i] = A->Energy(i);
  return 0;
}

int BlockListOfPolesEigenSystem(const BlockListOfPoles*, double*, CompactMatrixType*) {
  Say("Error in BlockListOfPolesEigenSystem: the eigensystem of a block list of poles is not implemented");
  return 1;
}

// The trace alone is the norm in this form and the three distances are ignored; the Distance forms
// multiply it by d3 - d2.
double ListOfPolesNormFlatWeightReal(const double* w, uint32_t n, double, double, double) { return Trace(w, n); }

double ListOfPolesNormFlatWeightComplex(const Complex16* w, uint32_t n, double, double, double) {
  return Trace(w, n);
}

double ListOfPolesNormFlatWeightDistanceReal(const double* w, uint32_t n, double, double d2, double d3) {
  // For d2 = 1, d3 = 3 and a trace of 0.5 the result is 1. It turns negative for a positive trace
  // when d3 < d2.
  return (d3 - d2) * Trace(w, n);
}

double ListOfPolesNormFlatWeightDistanceComplex(const Complex16* w, uint32_t n, double, double d2, double d3) {
  return (d3 - d2) * Trace(w, n);
}
