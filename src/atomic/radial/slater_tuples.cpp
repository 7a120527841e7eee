// Slater-integral tuples and their builders.
#include "atomic/radial/slater_tuples.h"

#include <algorithm>
#include <cstdlib>

// Lists the four-shell tuples whose radial integrals pass the angular rules. The builders loop
// over shell positions, form the kappa quadruple, drop it when TupleMultipoles leaves no order,
// and store the index tuple as key with the kappa tuple as value. Two of them first search the map
// for the symmetry partners, so the visiting order decides which member of a class is kept; the
// pair builders store fixed direct and exchange forms instead. The ordering defined here is the
// one std::map sorts and finds its keys by.
bool operator<(const myarray& a, const myarray& b) {
  for (unsigned i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

bool operator==(const myarray& a, const myarray& b) { return a.entries == b.entries; }

namespace {

struct TupleMultipoleRange {
  int first;
  int last;
};

// k_first and k_max of a kappa tuple; first > last when no order is allowed.
TupleMultipoleRange TupleMultipoles(const myarray& kappas) {
  const int a0 = std::abs(kappas[0]), a1 = std::abs(kappas[1]), a2 = std::abs(kappas[2]), a3 = std::abs(kappas[3]);
  const int kmin = std::max(std::abs(a0 - a2), std::abs(a1 - a3));
  // |kappa| is j + 1/2, so a0 + a2 - 1 equals j0 + j2, the upper triangle limit of the electron-1
  // pair; the tighter pair wins.
  const int kmax = std::min(a0 + a2, a1 + a3) - 1;
  const int l0 = KappaToL(kappas[0]), l1 = KappaToL(kappas[1]), l2 = KappaToL(kappas[2]), l3 = KappaToL(kappas[3]);
  // l0 + l2 + k must be even. For (-1, 1, 1, -1) kmin is 0 and kmax 1, l0 + l2 = 1 is odd, and
  // only k = 1 remains; for (-1, -1, -1, 2) kmin = kmax = 1 moves up to 2 and the range is empty.
  const int first = (l0 + l2 + kmin) % 2 == 0 ? kmin : kmin + 1;
  // An even total l gives both electron pairs the same parity, which is why the line above tests
  // one pair only.
  if ((l0 + l1 + l2 + l3) % 2 != 0) return {1, 0};
  return {first, kmax};
}

bool TupleClassPresent(const myarray& t, const TupleMap& map) {
  for (const myarray& v : SymmetryVariants(t))
    if (map.count(v) != 0) return true;
  return false;
}

}  // namespace

std::vector<int> AllowedMultipoles(const myarray& kappas) {
  const TupleMultipoleRange range = TupleMultipoles(kappas);
  std::vector<int> ks;
  for (int k = range.first; k <= range.last; k += 2) ks.push_back(k);
  return ks;
}

bool TupleContributes(const myarray& kappas) {
  const TupleMultipoleRange range = TupleMultipoles(kappas);
  return range.first <= range.last;
}

std::array<myarray, 8> SymmetryVariants(const myarray& t) {
  const int32_t p = t[0], q = t[1], r = t[2], s = t[3];
  return {myarray(p, q, r, s), myarray(r, q, p, s), myarray(p, s, r, q), myarray(r, s, p, q),
          myarray(q, p, s, r), myarray(q, r, s, p), myarray(s, p, q, r), myarray(s, r, q, p)};
}

TupleMap CreateSlaterTuple(const std::vector<int>& kappas) {
  TupleMap map;
  const int n = static_cast<int>(kappas.size());
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          const myarray k(kappas[p], kappas[q], kappas[r], kappas[s]);
          if (!TupleContributes(k)) continue;
          const myarray t(p, q, r, s);
          // Ascending loops reach the smallest member of a class first: with two shells (0, 0, 0,
          // 1) is stored, then (0, 0, 1, 0), (0, 1, 0, 0) and (1, 0, 0, 0) are skipped.
          if (!TupleClassPresent(t, map)) map.emplace(t, k);
        }
  return map;
}

TupleMap CreateContinuumTuple(const std::vector<int>& kappas) {
  TupleMap map;
  const int n = static_cast<int>(kappas.size());
  if (n < 2) return map;
  const int w = n - 1;
  for (int i = 0; i < w; ++i)
    for (int m = 0; m < w; ++m)
      for (int j = 0; j < w; ++j) {
        if (i == j) continue;
        const myarray k(kappas[w], kappas[i], kappas[m], kappas[j]);
        if (!TupleContributes(k)) continue;
        const myarray t(w, i, m, j);
        // (w, i, m, j) and (w, j, m, i) belong to one class; the outer loop over i meets the form
        // with i < j first.
        if (!TupleClassPresent(t, map)) map.emplace(t, k);
      }
  return map;
}

TupleMap CreateSlaterTupleTwoFilled(const std::vector<int>& kappas) {
  TupleMap map;
  const int n = static_cast<int>(kappas.size());
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      const myarray direct(kappas[i], kappas[j], kappas[i], kappas[j]);
      if (TupleContributes(direct)) map[myarray(i, j, i, j)] = direct;
      const myarray exchange(kappas[i], kappas[j], kappas[j], kappas[i]);
      // For i == j this repeats the direct key with the same value. For i < j the smallest member
      // of the class would be (i, i, j, j), so a search by another form must go through
      // SymmetryVariants.
      if (TupleContributes(exchange)) map[myarray(i, j, j, i)] = exchange;
    }
  return map;
}

TupleMap CreateSlaterTupleOneFilled(const std::vector<int>& kappasA, const std::vector<int>& kappasB) {
  TupleMap map;
  const int nA = static_cast<int>(kappasA.size()), nB = static_cast<int>(kappasB.size());
  for (int a = 0; a < nA; ++a)
    for (int j = 0; j < nB; ++j)
      for (int i = j; i < nB; ++i) {
        const myarray direct(kappasA[a], kappasB[j], kappasA[a], kappasB[i]);
        if (TupleContributes(direct)) map[myarray(a, nA + j, a, nA + i)] = direct;
        const myarray exchange(kappasA[a], kappasB[j], kappasB[i], kappasA[a]);
        if (TupleContributes(exchange)) map[myarray(a, nA + j, nA + i, a)] = exchange;
      }
  return map;
}

std::vector<myarray> CreateKappaTuple(const std::vector<int>& kappas) {
  std::vector<myarray> out;
  const size_t n = kappas.size();
  for (size_t p = 0; p < n; ++p)
    for (size_t q = 0; q < n; ++q)
      for (size_t r = 0; r < n; ++r)
        for (size_t s = 0; s < n; ++s) {
          const myarray k(kappas[p], kappas[q], kappas[r], kappas[s]);
          if (TupleContributes(k)) out.push_back(k);
        }
  return out;
}

// Compares exact keys, not symmetry partners; an empty list gives true.
bool NotContains(const std::vector<myarray>& tuples, const TupleMap& map) {
  for (const myarray& t : tuples)
    if (map.count(t) != 0) return false;
  return true;
}
