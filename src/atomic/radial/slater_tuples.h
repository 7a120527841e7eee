// Four-shell tuples that name radial Slater integrals R^k(p q; r s), the angular rule that tells
// whether a kappa quadruple has any allowed multipole order, and the builders that list the tuples
// a set of shells needs (one per symmetry class, continuum couplings, pair direct and exchange
// terms). Entries 0 and 2 of a tuple belong to electron 1, entries 1 and 3 to electron 2.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

// Four signed entries: shell positions (index tuple) or their kappas (kappa tuple).
class myarray {
 public:
  myarray() = default;
  myarray(int32_t a, int32_t b, int32_t c, int32_t d) : entries{a, b, c, d} {}
  myarray(const myarray&) = default;
  myarray& operator=(const myarray&) = default;
  virtual ~myarray() = default;

  int32_t& operator[](unsigned i) { return entries[i]; }
  const int32_t& operator[](unsigned i) const { return entries[i]; }

  std::array<int32_t, 4> entries{0, 0, 0, 0};
};

// Lexicographic order over entries 0 .. 3.
bool operator<(const myarray& a, const myarray& b);
bool operator==(const myarray& a, const myarray& b);

// Index tuple -> kappa tuple, read in ascending key order.
using TupleMap = std::map<myarray, myarray>;

// Orbital angular momentum of a kappa: kappa for kappa > 0, -kappa - 1 for kappa < 0.
inline int KappaToL(int kappa) { return kappa > 0 ? kappa : -kappa - 1; }

// The allowed multipole orders of a kappa tuple: k_first, k_first + 2, ..., k_max (triangle rules
// of both electron pairs, parity of the electron-1 pair); empty when the total l is odd.
std::vector<int> AllowedMultipoles(const myarray& kappas);
// True when the kappa tuple has at least one allowed multipole order.
bool TupleContributes(const myarray& kappas);

// The eight members of the symmetry class of (p, q, r, s), in the order they are tested.
std::array<myarray, 8> SymmetryVariants(const myarray& t);

// All Slater integrals among the shells, one per symmetry class (its smallest member).
TupleMap CreateSlaterTuple(const std::vector<int>& kappas);
// The integrals (w, i, m, j), i < j, coupling the continuum function w (the last entry) to pairs of
// different bound shells.
TupleMap CreateContinuumTuple(const std::vector<int>& kappas);
// Direct (i, j, i, j) and exchange (i, j, j, i) integrals of every pair i <= j.
TupleMap CreateSlaterTupleTwoFilled(const std::vector<int>& kappas);
// Direct and exchange integrals of each shell of A with the pairs of shells of B, the shells of B
// numbered A.size() onwards.
TupleMap CreateSlaterTupleOneFilled(const std::vector<int>& kappasA, const std::vector<int>& kappasB);
// The contributing kappa tuples of all index quadruples in loop order, duplicates kept.
std::vector<myarray> CreateKappaTuple(const std::vector<int>& kappas);
// True when no tuple of the list is a key of the map.
bool NotContains(const std::vector<myarray>& tuples, const TupleMap& map);
