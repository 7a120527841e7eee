// Repair of negative spectral weight in block lists of poles, and the subtraction of one list
// from another on the energy mesh of the first.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "greens/block/block_pole_internals.h"
#include "greens/block/block_pole_lists.h"

using namespace blockpoles;

namespace {

// Removes negative eigenvalues from the weights of a sorted list by handing them to other poles on
// the same side of mu, and drops them with a warning where no pole there can absorb them.
// MakeBlockListOfPolesPhysical sorts the list and runs AtMu, Below and Above on one Repair, whose
// steps share the list and a flag per pole. SubtractBlockListOfPoles subtracts the constant blocks
// first, then B's weights at A's energies, and ends in the same repair when A has several poles.
constexpr double kEps = 2.220446049250313e-16;
// Keeps the tolerance in SubtractOnMesh above zero when both neighbouring energies are 0.
constexpr double kTinyNormal = 2.2250738585072014e-308;

const char* const kW1 =
    "\n\n WARNING: Found block list of poles %s with only one pole and negative spectral weight (%e). This is "
    "unphysical, if the weight is small that might be numerics, if the weight is large there is probably an error "
    "in your physical model. I can not move the weight to neighbouring poles so I removed the negative weight, this "
    "does not conserve the norm of G.\n\n";
const char* const kW2 =
    "\n\n WARNING: Found block list of poles %s with negative spectral weight (%e) at the chemical potential. "
    "Negative spectral weight is unphysical, if the weight is small that might be numerics, if the weight is large "
    "there is probably an error in your physical model. I do not know if the state at the chemical potential belongs "
    "to the valence or the conduction states so I can not move the weight to neighbouring poles. Instead I removed "
    "the negative weight, this does not conserve the norm of G.\n\n";
// Used for a lone pole below mu, also when step 1 of Below has merged the others into it. The text
// names the list twice, hence the repeated name in Warn.
const char* const kW3 =
    "\n\n WARNING: Found block list of poles %s with negative spectral weight (%e) below the chemical potential. "
    "Negative spectral weight is unphysical, if the weight is small that might be numerics, if the weight is large "
    "there is probably an error in your physical model. There is only one pole below the chemical potential so I "
    "can not move the weight to neighbouring poles. Instead I removed the negative weight, this does not conserve "
    "the norm of %s.\n\n";
// Used for negative weight that the sweeps of Below have gathered in the innermost pole without
// cancelling it.
const char* const kW4 =
    "\n\n WARNING: Found block list of poles %s with negative spectral weight (%e) below the chemical potential. "
    "Negative spectral weight is unphysical, if the weight is small that might be numerics, if the weight is large "
    "there is probably an error in your physical model. I tried to move the negative spectral weight to neighbouring "
    "poles, but failed as the negative weight is in different subspaces of the matrix. This algorithm can be "
    "optimized to find better solutions.\n\n";
const char* const kW5 =
    "\n\n WARNING: Found block list of poles %s with negative spectral weight (%e) above the chemical potential. "
    "Negative spectral weight is unphysical, if the weight is small that might be numerics, if the weight is large "
    "there is probably an error in your physical model. There is only one pole above the chemical potential so I "
    "can not move the weight to neighbouring poles. Instead I removed the negative weight, this does not conserve "
    "the norm of %s.\n\n";
const char* const kW6 =
    "\n\n WARNING: Found block list of poles %s with negative spectral weight (%e) above the chemical potential. "
    "Negative spectral weight is unphysical, if the weight is small that might be numerics, if the weight is large "
    "there is probably an error in your physical model. I tried to move the negative spectral weight to neighbouring "
    "poles, but failed as the negative weight is in different subspaces of the matrix. This algorithm can be "
    "optimized to find better solutions.\n\n";

// The state of one weight: positive, non-positive (no eigenvalue above 0) or mixed, with its
// positive part P, negative part Q and the sum s of its negative eigenvalues.
struct WeightClass {
  bool positive = false;
  bool nonPositive = false;
  double s = 0.0;
  // Filled by the decomposition only. They stay empty when Classify answers from its flag, so read
  // them only when positive is false.
  CompactMatrixType P, Q;
  bool Mixed() const { return !positive && !nonPositive; }
};

// The repair works on one sorted list. A pole found positive stays known as positive until its
// weight changes, which spares repeated eigen-decompositions of unchanged weights.
class Repair {
 public:
  // The list must be sorted already and must outlive this object. The flags are indexed like the
  // poles, so while the object lives poles may be removed only through Delete.
  explicit Repair(BlockListOfPoles& L) : L_(L), knownPositive_(L.N, 0) {}

  WeightClass Classify(size_t i) {
    WeightClass c;
    if (knownPositive_[i]) {
      c.positive = true;
      return c;
    }
    const CompactMatrixType W = WeightMatrix(L_, i);
    // P and Q come from the eigenvalues of each sign, so that replacing W by P and adding Q
    // elsewhere conserves the sum of the weights.
    if (HermitianCompactMatrixToPosAndNeg(&W, &c.P, &c.Q, &c.positive, &c.nonPositive, &c.s)) {
      // Without a decomposition the weight is left as it is.
      c.positive = true;
      c.nonPositive = false;
      c.s = 0.0;
    }
    if (c.positive) knownPositive_[i] = 1;
    return c;
  }

  // weight(i) := P of c (a non-positive weight becomes zero).
  void MakePositive(size_t i, const WeightClass& c) {
    SetWeightMatrix(L_, i, c.P);
    // A weight that has just become zero is not flagged, so the next Classify decomposes it afresh
    // instead of reporting it positive.
    knownPositive_[i] = c.nonPositive ? 0 : 1;
  }
  // The flag is cleared whatever M is, because adding a negative part can undo a positive weight.
  void AddMatrix(size_t i, const CompactMatrixType& M, double f) {
    AddWeightMatrix(L_, i, M, f);
    knownPositive_[i] = 0;
  }
  // The energy of the receiving pole stays and the giving pole keeps its weight; the caller must
  // delete the latter or the weight counts twice.
  void AddPole(size_t to, size_t from) { AddMatrix(to, WeightMatrix(L_, from), 1.0); }
  void Delete(size_t i) {
    DeletePole(L_, i);
    knownPositive_.erase(knownPositive_.begin() + long(i));
  }
  // Negative part Q of pole q split between lo and hi (E_lo <= E_q <= E_hi), the nearer more.
  void Split(size_t q, size_t lo, size_t hi, const CompactMatrixType& Q) {
    // The shares keep the energy-weighted sum as well as the total. With E_lo = -3, E_q = -2 and
    // E_hi = 1, dDn is 1 and dUp is 3, so lo receives 3/4 of Q and hi 1/4, and the mean is -2
    // again.
    const double dDn = L_.Energy(q) - L_.Energy(lo);
    const double dUp = L_.Energy(hi) - L_.Energy(q);
    const double tol = (std::fabs(dUp) + std::fabs(dDn)) * kEps;
    // Handles coinciding energies before the division below; with all three equal, tol is 0 and lo
    // takes the whole of Q instead of a 0/0 share.
    if (dDn <= tol) {
      AddMatrix(lo, Q, 1.0);
    } else if (dUp <= tol) {
      AddMatrix(hi, Q, 1.0);
    } else {
      const double fLo = dUp / (dUp + dDn);
      AddMatrix(lo, Q, fLo);
      AddMatrix(hi, Q, 1.0 - fLo);
    }
  }
  void Warn(const char* format, double s) { std::printf(format, L_.name, s, L_.name); }
  void WarnIfLarge(const char* format, double s) {
    // Rounding-sized negative weight is removed silently; only the message depends on this test,
    // not the repair.
    if (std::fabs(s) > kEps) Warn(format, s);
  }

  // Number of poles below mu and the index of the first pole above mu.
  size_t CountBelow() const {
    size_t k = 0;
    while (k < L_.N && L_.Energy(k) < L_.mu) ++k;
    return k;
  }
  // Poles from CountBelow up to but not including this index lie exactly at mu; the result is N
  // when no pole lies above.
  size_t FirstAbove() const {
    size_t k = CountBelow();
    while (k < L_.N && !(L_.Energy(k) > L_.mu)) ++k;
    return k;
  }

  void AtMu();
  void Below();
  void Above();

 private:
  BlockListOfPoles& L_;
  std::vector<char> knownPositive_;
};

// Merges the poles at mu into the first of them and keeps only its positive part, since the weight
// belongs to neither side.
void Repair::AtMu() {
  const size_t k = CountBelow();
  const size_t end = FirstAbove();
  if (end <= k) return;
  for (size_t j = k + 1; j < end; ++j) AddPole(k, j);
  const WeightClass c = Classify(k);
  if (!c.positive) WarnIfLarge(kW2, c.s);
  if (c.nonPositive) {
    // Deleting from the back keeps the smaller indices valid.
    for (size_t j = end; j-- > k;) Delete(j);
    return;
  }
  if (!c.positive) MakePositive(k, c);
  for (size_t j = end; j-- > k + 1;) Delete(j);
}

// Works on the poles 0 to count - 1, where 0 is the outermost and count - 1 the one nearest to mu.
// Negative weight travels outward first, then back inward, and only what reaches the innermost
// pole at the end is lost.
void Repair::Below() {
  size_t count = CountBelow();
  if (count == 0) return;
  auto single = [&]() {
    const WeightClass c = Classify(0);
    if (c.positive) return;
    WarnIfLarge(kW3, c.s);
    if (c.nonPositive)
      Delete(0);
    else
      MakePositive(0, c);
  };
  if (count == 1) {
    single();
    return;
  }
  // 1. The innermost pole hands a non-positive weight outward as a whole.
  size_t iB = count - 1;
  for (;;) {
    const WeightClass c = Classify(iB);
    if (c.nonPositive && iB >= 1) {
      AddPole(iB - 1, iB);
      Delete(iB);
      --iB;
      // With one pole left there is no outward neighbour, and the later steps rely on iB >= 1.
      if (iB == 0) {
        single();
        return;
      }
      continue;
    }
    if (c.Mixed()) {
      MakePositive(iB, c);
      AddMatrix(iB - 1, c.Q, 1.0);
    }
    break;
  }
  // 2. Negative parts between each outward pole F and mu are split towards F.
  for (size_t k = iB - 1; k >= 1; --k) {
    // With iB = 3 the first round has F = 1: pole 2 splits between 1 and 3, and pole 3 hands its
    // rest to 1. The second has F = 0: pole 1 splits between 0 and 2, pole 2 between 0 and 3, and
    // pole 3 gives to 0.
    const size_t F = k - 1;
    // Going towards mu matters: the share given to q + 1 is dealt with in the next turn, and the
    // last one by the check of iB below.
    for (size_t q = k; q <= iB - 1; ++q) {
      const WeightClass c = Classify(q);
      if (c.positive) continue;
      MakePositive(q, c);
      Split(q, F, q + 1, c.Q);
    }
    const WeightClass c = Classify(iB);
    if (!c.positive) {
      MakePositive(iB, c);
      AddMatrix(F, c.Q, 1.0);
    }
  }
  // 3. From the outermost pole inward, what is left goes towards mu.
  for (size_t q = 0; q < iB;) {
    const WeightClass c = Classify(q);
    if (c.nonPositive) {
      AddPole(q + 1, q);
      Delete(q);
      // The next pole has moved down to index q, so q stays while the innermost index drops by
      // one.
      --iB;
      continue;
    }
    if (c.Mixed()) {
      MakePositive(q, c);
      AddMatrix(q + 1, c.Q, 1.0);
    }
    ++q;
  }
  // 4. What the innermost pole still holds of negative weight is dropped.
  const WeightClass c = Classify(iB);
  if (c.positive) return;
  WarnIfLarge(kW4, c.s);
  if (c.nonPositive)
    Delete(iB);
  else
    MakePositive(iB, c);
}

// Mirror of Below on the poles from iA to the last, iA being nearest to mu. The index is looked up
// here because AtMu and Below may have deleted poles in front of it.
void Repair::Above() {
  size_t iA = FirstAbove();
  if (iA >= L_.N) return;
  auto single = [&]() {
    const size_t last = L_.N - 1;
    const WeightClass c = Classify(last);
    if (c.positive) return;
    WarnIfLarge(kW5, c.s);
    if (c.nonPositive)
      Delete(last);
    else
      MakePositive(last, c);
  };
  if (L_.N - iA == 1) {
    single();
    return;
  }
  // 1. The innermost pole hands a non-positive weight outward (upward) as a whole.
  for (;;) {
    const WeightClass c = Classify(iA);
    if (c.nonPositive && iA + 1 < L_.N) {
      AddPole(iA + 1, iA);
      Delete(iA);
      // After the deletion iA already names the next pole outward, so it is not advanced.
      if (L_.N - iA == 1) {
        single();
        return;
      }
      continue;
    }
    if (c.Mixed()) {
      MakePositive(iA, c);
      AddMatrix(iA + 1, c.Q, 1.0);
    }
    break;
  }
  // 2. Mirror of the split towards the outward pole F.
  for (size_t k = iA + 1; k + 2 <= L_.N; ++k) {
    const size_t F = k + 1;
    // Runs down towards mu, so that the share given to q - 1 is met in the next turn; q never
    // falls below iA + 1, which keeps the unsigned index from wrapping.
    for (size_t q = k; q >= iA + 1; --q) {
      const WeightClass c = Classify(q);
      if (c.positive) continue;
      MakePositive(q, c);
      Split(q, q - 1, F, c.Q);
    }
    const WeightClass c = Classify(iA);
    if (!c.positive) {
      MakePositive(iA, c);
      AddMatrix(F, c.Q, 1.0);
    }
  }
  // 3. From the highest pole downward, what is left goes towards mu.
  for (size_t q = L_.N - 1; q > iA; --q) {
    const WeightClass c = Classify(q);
    if (c.nonPositive) {
      AddPole(q - 1, q);
      // Only poles already treated move down, so the plain step to q - 1 still hits the next one.
      Delete(q);
    } else if (c.Mixed()) {
      MakePositive(q, c);
      AddMatrix(q - 1, c.Q, 1.0);
    }
  }
  // 4. The innermost pole above mu drops what is left.
  const WeightClass c = Classify(iA);
  if (c.positive) return;
  WarnIfLarge(kW6, c.s);
  if (c.nonPositive)
    Delete(iA);
  else
    MakePositive(iA, c);
}

// ---------------------------------------------------------------- subtraction

template <class TA, class TB>
void SubtractOnMesh(BlockListOfPoles& A, const BlockListOfPoles& B) {
  // A must be sorted with at least one pole, while B may have any order. A's energies stay fixed
  // and only its weights change.
  const size_t bb = A.BlockElements();
  const uint32_t NA = A.N;
  for (size_t p = 0; p < B.N; ++p) {
    const double e = B.Energy(p);
    const TB* W = Record<TB>(B, p) + 1;
    size_t m = 0;
    while (m < NA && A.Energy(m) <= e) ++m;
    // A pole of B outside A's range is taken whole from the nearest end pole.
    if (m == 0) {
      AddScaled(Record<TA>(A, 0) + 1, W, -1.0, bb);
      continue;
    }
    if (m == NA) {
      AddScaled(Record<TA>(A, NA - 1) + 1, W, -1.0, bb);
      continue;
    }
    const size_t lo = m - 1, hi = m;
    const double Elo = A.Energy(lo), Ehi = A.Energy(hi);
    const double dLo = e - Elo, dHi = Ehi - e;
    const double tol = (std::fabs(Ehi) + std::fabs(Elo)) * kEps + kTinyNormal;
    double fLo, fHi;
    // Linear shares: with A's poles at 0 and 2 and B's at 0.5, fLo = 1.5 / 2 = 0.75, so the lower
    // pole loses 0.75 W and the upper 0.25 W.
    if (dLo > tol && dHi > tol) {
      fLo = dHi / (dLo + dHi);
      fHi = 1.0 - fLo;
    } else if (dLo > tol) {
      fLo = 0.0;
      fHi = 1.0;
    } else if (dLo <= dHi) {
      fLo = 1.0;
      fHi = 0.0;
    } else {
      // Reached only when both distances are within the tolerance and the upper pole is the
      // nearer.
      fLo = fHi = 0.5;
    }
    if (fLo != 0.0) AddScaled(Record<TA>(A, lo) + 1, W, -fLo, bb);
    if (fHi != 0.0) AddScaled(Record<TA>(A, hi) + 1, W, -fHi, bb);
  }
}

template <class TA, class TB>
void SubtractFromSinglePole(BlockListOfPoles& A, const BlockListOfPoles& B) {
  const uint32_t Bs = A.BlockSize;
  const size_t bb = A.BlockElements();
  TA* rec = Record<TA>(A, 0);
  for (size_t p = 0; p < B.N; ++p) {
    const TB* bRec = Record<TB>(B, p);
    // The traces are read before the weight changes, since the new energy is the trace-weighted
    // difference. A at 1 with trace 3 minus B at 2 with trace 1 gives (3 - 2) / 2 = 0.5.
    const double tA = Trace(rec + 1, Bs);
    const double tj = Trace(bRec + 1, Bs);
    AddScaled(rec + 1, bRec + 1, -1.0, bb);
    // Cancelling traces leave no mean energy to divide out, so the pole goes to 0.
    if (std::fabs(tA - tj) < kEps)
      Assign(rec[0], 0.0);
    else
      SetEnergy(rec, (tA * Re(rec[0]) - tj * Re(bRec[0])) / (tA - tj));
  }
}

template <class TA, class TB>
void SubtractConstant(BlockListOfPoles& A, const BlockListOfPoles& B) {
  // Index N addresses the constant block, which follows the last record and has no energy element
  // in front.
  AddScaled(Record<TA>(A, A.N), Record<TB>(B, B.N), -1.0, A.BlockElements());
}

}  // namespace

int MakeBlockListOfPolesPhysical(BlockListOfPoles* A) {
  if (A->N == 0) return 0;
  OrderBlockListOfPoles(A);
  Repair repair(*A);
  if (A->N == 1) {
    const WeightClass c = repair.Classify(0);
    if (c.positive) return 0;
    repair.Warn(kW1, c.s);
    if (c.nonPositive)
      repair.Delete(0);
    else
      repair.MakePositive(0, c);
    return 0;
  }
  // AtMu comes first, so that neither side has to deal with weight at mu; the other two look up
  // their own range and never move weight across mu.
  repair.AtMu();
  repair.Below();
  repair.Above();
  std::fflush(stdout);
  return 0;
}

int SubtractBlockListOfPoles(BlockListOfPoles* A, const BlockListOfPoles* B) {
  if (A->BlockSize != B->BlockSize) {
    std::printf("Tried to subtract two BlockListOfPoles with different matrix sizes %i and %i\n", int(A->BlockSize),
                int(B->BlockSize));
    Say("Error in SubtractBlockListOfPoles");
    return 1;
  }
  // Room for the one pole an empty A receives is taken before anything changes.
  const bool grow = A->N == 0 && B->N > 0;
  // Width of the final kind: A becomes complex below when B is, and the new storage must already
  // fit that.
  const size_t width = (A->QComplex || B->QComplex) ? 2 : 1;
  const size_t bb = A->BlockElements();
  std::vector<double> store;
  if (grow) {
    try {
      store.assign((2 * bb + 1) * width, 0.0);
    } catch (const std::bad_alloc&) {
      Say("Fatal Error: allocation failed in SubtractBlockListOfPoles");
      return 1;
    }
  }
  if (!A->QComplex && B->QComplex && MakeRealBlockListOfPolesComplex(A)) return 1;
  // Read after the conversion, so a real A with a complex B cannot occur and three kinds of call
  // are enough.
  const bool ac = A->QComplex != 0, bc = B->QComplex != 0;
  if (ac && bc)
    SubtractConstant<Complex16, Complex16>(*A, *B);
  else if (ac)
    SubtractConstant<Complex16, double>(*A, *B);
  else
    SubtractConstant<double, double>(*A, *B);
  if (A->N == 0) {
    if (B->N == 0) return 0;
    // One pole at energy 0 with zero weight, the constant block behind it.
    std::memcpy(store.data() + (bb + 1) * width, A->Poles.data(), bb * width * sizeof(double));
    // The zero-weight start pole takes the energy of B's first pole of non-vanishing trace t at e,
    // as (0 - t e) / (0 - t) = e.
    A->Poles.swap(store);
    A->N = 1;
  }
  if (A->N == 1) {
    if (ac && bc)
      SubtractFromSinglePole<Complex16, Complex16>(*A, *B);
    else if (ac)
      SubtractFromSinglePole<Complex16, double>(*A, *B);
    else
      SubtractFromSinglePole<double, double>(*A, *B);
    return 0;
  }
  OrderBlockListOfPoles(A);
  if (ac && bc)
    SubtractOnMesh<Complex16, Complex16>(*A, *B);
  else if (ac)
    SubtractOnMesh<Complex16, double>(*A, *B);
  else
    SubtractOnMesh<double, double>(*A, *B);
  // The differences can have negative eigenvalues; the repair may delete poles, so A's count can
  // shrink here.
  MakeBlockListOfPolesPhysical(A);
  return 0;
}
