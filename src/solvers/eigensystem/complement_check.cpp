// Whether a converged set of states is the lowest that the start functions reach: Rayleigh-Ritz of
// H on the start functions' parts outside the states' span, grown by a few products with H.
//
// Every test of the growing search looks only at the states it holds. A block that has become an
// exact invariant span stays one, so a set that took a higher level in place of a lower one
// (a direction the start functions reach, which an intermediate solve left out and its truncation
// then cut away) passes every test. The span of exact eigenstates is invariant, and so is its
// complement: a Ritz value in the complement below the highest state proves the set wrong.
#include <algorithm>
#include <cmath>
#include <vector>

#include "manybody/apply/basis_restriction.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "numeric/lapack_wrappers.h"
#include "solvers/eigensystem/eigensystem.h"

namespace {

// Functions owned here, released on every way out.
struct OwnedFunctions {
  std::vector<WaveFunctionType> f;
  ~OwnedFunctions() {
    for (WaveFunctionType& x : f) WaveFunctionFree(&x);
  }
};

// x loses its parts along the states (twice: the second pass takes what rounding left).
bool ProjectOut(WaveFunctionType* x, const WaveFunctionType* states, unsigned n) {
  for (int pass = 0; pass < 2; ++pass)
    for (unsigned i = 0; i < n; ++i) {
      const double c = RealWaveFunctionDotProduct(&states[i], x);
      if (c != 0.0 && WaveFunctionAddMultipliedUnionBasis(x, states[i], -c) != 0) return false;
    }
  return true;
}

double NormSqr(const WaveFunctionType& x) {
  double s = 0.0;
  WaveFunctionCalculateNormSqr(x, &s);
  return s;
}

}  // namespace

int LowerStatesOutside(const OperatorType& H, const WaveFunctionType* starts, unsigned k,
                       const WaveFunctionType* states, unsigned n, const DeterminantRestrictionType& R,
                       unsigned steps, double below, double most, std::vector<WaveFunctionType>* found,
                       double* lowest) {
  found->clear();
  *lowest = below;
  if (H.QComplex != 0) return 0;
  for (unsigned i = 0; i < k; ++i)
    if (starts[i].QComplex) return 0;
  for (unsigned i = 0; i < n; ++i)
    if (states[i].QComplex) return 0;

  // Q: orthonormal functions of the complement, layer by layer; HQ their images.
  OwnedFunctions Q, HQ;
  // A function whose part outside the states and the earlier ones is below this share of its norm
  // adds no direction of its own.
  constexpr double kDependent = 1e-12;
  const auto add = [&](WaveFunctionType x) -> int {
    OwnedFunctions hold;
    hold.f.push_back(x);
    const double before = NormSqr(x);
    if (!(before > 0.0)) return 0;
    if (!ProjectOut(&hold.f[0], states, n)) return -1;
    for (int pass = 0; pass < 2; ++pass)
      for (const WaveFunctionType& q : Q.f) {
        const double c = RealWaveFunctionDotProduct(&q, &hold.f[0]);
        if (c != 0.0 && WaveFunctionAddMultipliedUnionBasis(&hold.f[0], q, -c) != 0) return -1;
      }
    // An image H q is mostly q itself where H holds a large constant (a core level on a full shell,
    // 1000 on a spread of 10): taking q out leaves a small rest, in which the rounding of that step
    // lies along the states as much as along anything else. Taken out of the states only before,
    // that rounding grew over the layers into a Ritz vector of 0.9 along the ground state, and a
    // right set was called "not the lowest" (and searched again three times): the rest loses its
    // parts along the states once more.
    if (!ProjectOut(&hold.f[0], states, n)) return -1;
    const double left = NormSqr(hold.f[0]);
    if (!(left > kDependent * before)) return 0;
    RealWaveFunctionMultiply(hold.f[0], 1.0 / std::sqrt(left));
    Q.f.push_back(hold.f[0]);
    hold.f.clear();
    return 1;
  };
  const auto apply = [&](const WaveFunctionType& q, WaveFunctionType* out) {
    return R.N > 0 ? OperatorPsiRestricted(H, q, out, R) : OperatorPsi(H, q, out);
  };

  for (unsigned i = 0; i < k; ++i) {
    WaveFunctionType x;
    if (WaveFunctionCopy(starts[i], &x) != 0) return -1;
    // The search itself starts from the part of each start function inside R.
    const DeterminantRestrictionType& confining = R.N > 0 ? R : H.Restrictions;
    if (!WaveFunctionMeetsRestriction(x, confining)) WaveFunctionRestrict(&x, confining);
    if (add(x) < 0) return -1;
  }
  // Layer by layer: the images of the newest functions, the Ritz values of what is there, and the
  // next layer from those images while no Ritz value lies below the bound and the layers add
  // directions. T(a, b) = <q_a|H q_b> for a, b below HQ's count, kept from layer to layer.
  std::vector<double> T, w;
  unsigned m = 0;
  size_t from = 0;
  std::vector<double> kept;  // the symmetric matrix of the images made so far, m x m
  for (unsigned step = 0;; ++step) {
    const size_t to = Q.f.size();
    for (size_t a = from; a < to; ++a) {
      WaveFunctionType y;
      if (apply(Q.f[a], &y) != 0) return -1;
      HQ.f.push_back(y);
    }
    const unsigned grown = unsigned(HQ.f.size());
    if (grown == m) break;
    std::vector<double> bigger(size_t(grown) * grown, 0.0);
    for (unsigned a = 0; a < m; ++a)
      for (unsigned b = 0; b < m; ++b) bigger[size_t(a) * grown + b] = kept[size_t(a) * m + b];
    for (unsigned a = m; a < grown; ++a)
      for (unsigned b = 0; b <= a; ++b) {
        const double x = 0.5 * (RealWaveFunctionDotProduct(&Q.f[b], &HQ.f[a]) +
                                RealWaveFunctionDotProduct(&Q.f[a], &HQ.f[b]));
        bigger[size_t(a) * grown + b] = x;
        bigger[size_t(b) * grown + a] = x;
      }
    kept.swap(bigger);
    // What the layers hold: every function keeps a basis of its own, and each projection out of
    // the states takes in the states' whole basis, so the next layer's images would cost products
    // and union additions on at least this many determinants again.
    double held = 0.0;
    for (const WaveFunctionType& q : Q.f) held += double(q.N);
    for (const WaveFunctionType& y : HQ.f) held += double(y.N);
    m = grown;
    T = kept;
    w.assign(m, 0.0);
    int lwork = -1;
    double query = 0.0;
    if (lapack::Dsyev('V', 'U', int(m), T.data(), int(m), w.data(), &query, lwork) != 0) return -1;
    lwork = std::max(1, int(query));
    std::vector<double> work(static_cast<size_t>(lwork));
    if (lapack::Dsyev('V', 'U', int(m), T.data(), int(m), w.data(), work.data(), lwork) != 0) return -1;
    if (w[0] < below || step == steps || held > most) break;
    for (size_t a = from; a < to; ++a) {
      WaveFunctionType z;
      if (WaveFunctionCopy(HQ.f[a], &z) != 0) return -1;
      if (add(z) < 0) return -1;
    }
    from = to;
  }
  if (m == 0) return 0;
  unsigned count = 0;
  while (count < m && count < n && w[count] < below) ++count;
  if (count == 0) {
    *lowest = w[0];
    return 0;
  }
  *lowest = w[0];
  // The Ritz vectors below the bound, each on a basis of its own.
  OwnedFunctions out;
  for (unsigned i = 0; i < count; ++i) {
    WaveFunctionType y;
    if (WaveFunctionCopy(Q.f[0], &y) != 0) return -1;
    out.f.push_back(y);
    RealWaveFunctionMultiply(out.f.back(), T[size_t(i) * m + 0]);
    for (unsigned a = 1; a < m; ++a) {
      const double c = T[size_t(i) * m + a];
      if (c != 0.0 && WaveFunctionAddMultipliedUnionBasis(&out.f.back(), Q.f[a], c) != 0) return -1;
    }
    RealWaveFunctionNormalize(&out.f.back());
  }
  *found = out.f;
  out.f.clear();
  return int(count);
}
