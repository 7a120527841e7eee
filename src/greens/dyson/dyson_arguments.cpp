// Finite numbers in the arguments of the Dyson-family script functions.
#include "greens/dyson/dyson_arguments.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/script_error.h"

namespace korvan {

namespace {

// The overloads reduce each kind of array to one test on a range of doubles. ResponseAllFinite
// finds out which record a handle holds and sends its arrays through them, and CheckFiniteResponse
// turns a false answer into a ScriptError. An empty range counts as finite, so arrays a
// representation leaves empty do no harm.
bool AllFinite(const double* x, size_t n) {
  return std::all_of(x, x + n, [](double v) { return std::isfinite(v); });
}

bool AllFinite(const std::vector<double>& x) { return AllFinite(x.data(), x.size()); }

bool AllFinite(const std::vector<Complex16>& x) {
  return std::all_of(x.begin(), x.end(), [](const Complex16& v) { return std::isfinite(v.re) && std::isfinite(v.im); });
}

// The arrays hold the used entries (and, after a reduction, zeros behind them).
bool AllFinite(const TriDiagonalMatrixType& c) { return AllFinite(c.a) && AllFinite(c.b); }

// Real and complex blocks live in separate arrays, so all four are tested whatever the element
// kind.
bool AllFinite(const BlockTriDiagonalMatrixType& c) {
  return AllFinite(c.ARe) && AllFinite(c.BRe) && AllFinite(c.A) && AllFinite(c.B);
}

// Record gives null for a type the handle does not hold, so the chain of tests stops at the one
// that fits.
bool ResponseAllFinite(const ResponsefunctionType& G) {
  if (const auto* t = G.Record<TriDiagonalMatrixType>()) return AllFinite(*t);
  if (const auto* s = G.Record<AndersonMatrixType>()) return AllFinite(s->a) && AllFinite(s->b);
  if (const auto* p = G.Record<ListOfPoles>()) {
    // Entries behind the used N are not judged: N = 3 with arrays of 5 tests three energies and
    // three weights.
    const size_t n = std::min<size_t>(p->N, std::min(p->a.size(), p->b.size()));
    return std::isfinite(p->A0) && AllFinite(p->a.data(), n) && AllFinite(p->b.data(), n);
  }
  if (const auto* d = G.Record<BADoubleTriDiagonalMatrixType>()) {
    // Gathers the single numbers into one array for the pointer overload. A number added to this
    // record has to be listed here to be tested.
    const double fields[] = {d->a0, d->b0, d->acvB, d->acvA, d->acvBA, d->bvB0, d->bcB0, d->bvA0, d->bcA0};
    return AllFinite(fields, sizeof fields / sizeof fields[0]) && AllFinite(d->val) && AllFinite(d->con);
  }
  if (const auto* t = G.Record<BlockTriDiagonalMatrixType>()) return AllFinite(*t);
  if (const auto* s = G.Record<BlockAndersonMatrixType>()) return AllFinite(s->A) && AllFinite(s->B);
  if (const auto* p = G.Record<BlockListOfPoles>()) {
    // ElementCount is in elements, and a complex element takes two doubles of Poles.
    const size_t n = p->ElementCount() * (p->QComplex ? 2 : 1);
    return AllFinite(p->Poles.data(), std::min(n, p->Poles.size()));
  }
  if (const auto* m = G.Record<BlockNaturalImpurityOrbitalMatrixType>())
    return AllFinite(m->val) && AllFinite(m->con) && AllFinite(m->A0.data);
  // A handle with none of the records above passes, so a new representation needs its own branch.
  return true;
}

}  // namespace

void CheckFiniteResponse(const ResponsefunctionType& G, const char* function, const char* which) {
  if (!ResponseAllFinite(G))
    throw ScriptError(Format("Error in %s: %s holds a value that is not a finite number\n", function, which));
}

}  // namespace korvan
