// Lanczos chains on a basis that stopped growing. While a chain runs term by term, the union of
// the bases of its vectors is followed; once the union stops growing, the remaining steps run on
// coefficient arrays of that one basis with the sparse matrix of H, built once when it fits the
// memory budget. A truncation there sets the same coefficients to zero that the term-by-term
// truncation removes, so the chain is the term-by-term chain up to rounding, as long as H keeps
// the vectors inside the union: the union's open elements (those from which H leads out of it,
// often determinants whose coefficients are rounding noise that every truncation removes) must be
// zero in every vector H is applied to. A vector that is not goes back to the term-by-term steps.
// Internal to src/solvers.
#pragma once

#include <cstdint>
#include <vector>

#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/slot_product.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/determinant_restriction.h"
#include "manybody/wavefunction/wavefunction.h"

namespace korvan::lanczos {

// Follows the union of the bases of a chain's vectors.
class ChainBasisWatch {
 public:
  // `complex`: the kind of the chain's vectors; `budget` in bytes (negative: the default budget,
  // 0: never switch); `arrays`: the coefficient arrays on the union the chain holds at once;
  // `within`: the restriction of the chain's application of H (null or empty: none), which drops
  // the determinants reached that do not pass it.
  ChainBasisWatch(const OperatorType& H, bool complex, double budget, unsigned arrays = 3,
                  const DeterminantRestrictionType* within = nullptr);
  ChainBasisWatch(const ChainBasisWatch&) = delete;
  ChainBasisWatch& operator=(const ChainBasisWatch&) = delete;

  bool Active() const { return active_; }

  // The matrices built from then on are packed (PackFixedBasisMatrixValues) where their values
  // allow it, and a real H's matrix is real also for complex vectors: for a chain whose steps read
  // every form with either kind of vector. Product and Expectation take them all.
  void PackValues() { pack_ = true; }
  // The matrices built from then on are real for a real H also for complex vectors, unpacked:
  // for steps that read the real form with either kind of vector (the block chains' levels).
  void RealValues() { real_ = true; }

  // The watch serves chains with vectors of the other kind from now on (the union, its matrix and
  // its element lists stay): when the matrix is real and the steps read it with either kind of
  // vector (PackValues, a real H). False, the watch unchanged, otherwise.
  bool ServeKind(bool complex);

  // What the watch was made for: the operator, the kind of the vectors and the restriction (null
  // for none).
  const OperatorType& Operator() const { return H_; }
  bool Complex() const { return complex_; }
  const DeterminantRestrictionType* Within() const { return within_; }
  // Bytes held: the union, the sparse matrix and the lists of elements.
  double Bytes() const;
  // Whether `more` coefficient arrays on the union, beside the chain's, fit the budget with what
  // the watch holds.
  bool Affords(unsigned more) const;

  // Adds v's determinants to the union. True when the union did not grow and its sparse matrix
  // was built: the chain may go on on Basis() with Matrix(). Watching ends (false from then on)
  // when the union or the matrix would pass the budget or memory runs out. A union that grows
  // past a built matrix drops it (false until the matrix of the grown union is built). A large
  // union is renumbered (in the order of its determinants) before its matrix is built: functions
  // made on the union before hold the old numbering.
  bool Observe(const WaveFunctionType& v);

  // On a fresh watch (of a chain within a restriction or not): the union made at once the space
  // the chain can reach from v, when it can be counted (KeptSpaceWithin), with its matrix built;
  // in the order that keeps H's terms nearer when `nearer` (LastModesFirstNearer), else in the
  // order of the determinants' bytes, that of a grown union renumbered (Observe). Without a
  // restriction, a space of fewer than `fewest` determinants is not taken (UINT32_MAX: none is
  // counted). Taken when it and the chain's arrays fit the budget and it is at most
  // kSpaceStartFactor times `levels` times the size of v (a short chain from a small function
  // would build the matrix of a space it never reaches). Where the space's matrix would pass the
  // budget but the space, the chain's arrays and the slot tables fit it, the products go without a
  // stored matrix (MatrixFree), each walking H's terms row by row. True when the chain may run on
  // Basis() from its first step; false leaves the watch as it was made.
  bool StartOnSpace(const WaveFunctionType& v, uint32_t levels, bool nearer = true, uint32_t fewest = 0);
  // True while the products on the union go without a stored matrix (Matrix() then empty).
  bool MatrixFree() const { return free_.N != 0; }
  // Bytes of the terms and slot tables of that product.
  double MatrixFreeBytes() const { return double(SlotProductBytes(free_)); }
  // The determinants of the space StartOnSpace counted (the union may hold fewer: the part the
  // start function reaches).
  uint32_t SpaceCount() const { return spaceCount_; }

  // True when H takes x (a function on the union) out of the union: x is not zero on an open
  // element.
  bool Leaves(const WaveFunctionType& x) const;

  // The coefficients of H x (x a function on the union), within the chain's restriction, at the
  // determinants outside the union: what a term-by-term product adds beside the union's rows.
  // Only x's open elements lead there, so for a function that Leaves the union these are few. re
  // and im (im zero for real functions) in the order of the determinants' first appearance. False
  // when memory runs out.
  bool Exits(const WaveFunctionType& x, std::vector<double>* re, std::vector<double>* im) const;

  // The elements of x (on the union) that are not zero, as a function of its own growing basis.
  bool Release(const WaveFunctionType& x, WaveFunctionType* out) const;

  // y = H x on the union (y a function on the union's basis), within the chain's restriction:
  // the elements that do not pass it are zero in y, as the restricted application drops them.
  // 0, or 1 when the functions do not fit the matrix.
  int Product(const WaveFunctionType& x, WaveFunctionType* y) const;

  // Re <x|H|x> of a function on the union, with the whole of H (no restriction): the rows of the
  // union hold every element of H between determinants of the union.
  bool Expectation(const WaveFunctionType& x, double* value) const;

  // Wall time of the renumbering and the build of the current matrix (with its open elements).
  double BuildSeconds() const { return buildSeconds_; }

  const WaveFunctionType& Basis() const { return union_; }
  const FixedBasisMatrixType& Matrix() const { return matrix_; }
  // The elements from which H leads out of the union, and those outside the restriction.
  const std::vector<uint32_t>& Open() const { return open_; }
  const std::vector<uint32_t>& Outside() const { return outside_; }

  // v's coefficients on the union into *out (a new function on the union's basis, of the chain's
  // kind). False when memory runs out or an element of v is not in the union.
  bool Place(const WaveFunctionType& v, WaveFunctionType* out) const;

  // A new zero function on the union's basis; false when memory runs out.
  bool Zero(WaveFunctionType* out) const;

  // As Zero and Place, reusing *out when it is a function of this union of the watch's kind (made
  // by Zero or Place, as a kept chain's arrays are): its elements are cleared instead of new
  // pages made, which for a small union costs far more than the chain's steps on it.
  bool ZeroOver(WaveFunctionType* out) const;
  // Of a real function v on a real union: the coefficients x v_e that a real truncation at t
  // keeps (|x v_e| > t), on the union; the others zero. What Place gives for v scaled by x and
  // truncated at t, without changing v. False when memory runs out or a kept element of v is not
  // in the union.
  bool PlaceScaled(const WaveFunctionType& v, double x, double t, WaveFunctionType* out) const;
  bool PlaceOver(const WaveFunctionType& v, WaveFunctionType* out) const;

  // After the chain left the union: the matrix and the element lists go, the union stays and
  // grows on with the chain's next vectors, so that the next matrix is built as soon as it stops
  // growing again (the vectors that left lie in it already).
  void Reopen();

  void Stop();

 private:
  bool Start(const WaveFunctionType& v);
  bool Sort();
  bool Settle(bool sort, const WaveFunctionType* space);
  bool Narrow(const WaveFunctionType& v);
  void Abandon();
  bool Fill(const WaveFunctionType& v, WaveFunctionType* out) const;
  bool Grow(const WaveFunctionType& v);

  const OperatorType& H_;
  bool complex_;
  double budget_;
  unsigned arrays_;
  const DeterminantRestrictionType* within_;
  std::vector<uint32_t> outside_;  // elements of the union that do not pass the restriction
  bool active_ = false;
  bool started_ = false;
  bool checked_ = false;  // the union as it stands was tried (and refused)
  bool pack_ = false;
  bool real_ = false;
  double buildSeconds_ = 0.0;
  uint32_t spaceCount_ = 0;
  FixedBasisSlotsType slots_;  // while StartOnSpace builds the space's matrix: its slots
  bool slotColumns_ = true;     // whether that build takes its columns from them
  bool spaceFree_ = true;       // whether that space may go without a stored matrix
  SlotProductType free_;       // the product without a stored matrix (N 0: none)
  std::vector<uint32_t> open_;
  WaveFunctionType union_;
  FixedBasisMatrixType matrix_;
};

// The largest space StartOnSpace takes, against the chain's levels times its start's size (at least
// 4096 determinants).
inline constexpr double kSpaceStartFactor = 64.0;

// The quantities no term of H changes. Every term moves a determinant's occupation vector n by a
// change d in {-1, 0, 1}^modes, so that what H keeps is the class of n modulo the lattice the
// changes span. Its invariants, from a diagonal form of that lattice: weights w with w.d = 0 for
// every change (modulus 0: w.n is kept, as a number of electrons or a spin), and weights w modulo m
// with w.d = 0 mod m (w.n mod m is kept, as Jz modulo 4 under a cubic field). Together they tell
// the classes apart. False for bosons, modes beyond H's fermions, or a lattice whose reduction
// passes 64-bit bounds.
bool OperatorInvariants(const OperatorType& H, std::vector<std::vector<int64_t>>* weights,
                        std::vector<int64_t>* moduli);

// The values of H's invariants of a determinant (its class), from each byte's share of them by the
// byte's value: nw table reads and adds an invariant, for the passes over every determinant.
struct InvariantClasses {
  std::vector<int64_t> share;  // [byte][value][invariant]
  std::vector<int64_t> moduli;
  unsigned nw = 0;
  size_t count = 0;  // invariants
  // The values of determinant d (nw bytes, the first mode most significant) into values[0..count).
  void Of(const uint8_t* d, int64_t* values) const {
    for (size_t q = 0; q < count; ++q) values[q] = 0;
    for (unsigned i = 0; i < nw; ++i) {
      const int64_t* s = share.data() + (size_t(i) * 256 + d[i]) * count;
      for (size_t q = 0; q < count; ++q) values[q] += s[q];
    }
    for (size_t q = 0; q < count; ++q)
      if (moduli[q] != 0) values[q] = ((values[q] % moduli[q]) + moduli[q]) % moduli[q];
  }
};

// The table of H's invariants (OperatorInvariants) for determinants of H's fermions in nw bytes;
// false where they are not known (then *classes holds no invariant). Throws std::bad_alloc.
bool MakeInvariantClasses(const OperatorType& H, unsigned nw, InvariantClasses* classes);

// The determinants an application of H, within the restriction R (R.N 0: none), can reach from
// those of v, when they can be counted: the determinants within R in the classes of v's
// determinants (OperatorInvariants; at most 64 classes), at most `limit`, every determinant of v
// within R. It holds every determinant a chain from v reaches, and may hold more (those of a class
// that H's terms do not join). Counted by an automaton over the determinants' bytes, whose states
// are the partial values of the invariants and the numbers of electrons so far in R's groups.
// Fermions only, at most 64 modes. *words receives them as words of their
// bytes (byte b in bits 8b .. 8b + 7), in ascending order of the bytes (null: only counted),
// *count (when given) how many, and *slots (when given) the automaton that gives each its slot in
// that order. With lastModeFirst the order is that of the modes taken backwards (the last mode
// most significant) instead. 0 done; 1 not of this kind; 2 more than `limit`; 3 out of memory.
int KeptSpaceWithin(const OperatorType& H, const WaveFunctionType& v, const DeterminantRestrictionType& R,
                    uint64_t limit, std::vector<uint64_t>* words, uint64_t* count = nullptr,
                    FixedBasisSlotsType* slots = nullptr, bool lastModeFirst = false);

// v without the lightest classes of H's kept numbers (OperatorInvariants) whose weights together
// are at most `relative` times v's squared norm (at any scale of v): H never carries weight from
// one class into another, so such a class adds only its own rounding-sized part to anything made
// from v by H (a ground state's solver noise in the classes of other states), while the space of
// its determinants would double or quadruple the chain's. 1 with the rest in *out (a new function;
// the elements in v's order); 0 when no class is that small or the classes cannot be counted (then
// *out is untouched); -1 when memory runs out.
int DropNegligibleClasses(const OperatorType& H, const WaveFunctionType& v, double relative, WaveFunctionType* out);

// A union of at least n determinants is renumbered in determinant order before its matrix is
// built (a smaller one keeps the order it grew in); returns the number in force before. For tests
// that take the renumbering to small models.
uint32_t SetChainBasisSortFrom(uint32_t n);

// With false, the plain chains' products on a fixed basis gather q from its pages, as where the
// budget leaves no room for the flat copy; returns the setting in force before. For tests.
bool SetFixedChainFlatGathers(bool on);

// The plain chains (of at least three levels, with Epsilon above 0) start without the classes of
// H's kept numbers whose weights together are at most Epsilon of the start's (DropNegligibleClasses)
// from a start of this many determinants on (UINT32_MAX: never); returns the number in force
// before. For tests on small models.
uint32_t SetPlainNegligibleClassesFrom(uint32_t n);
// The number in force (the block chains of the Tensor spectra take it for their start block).
uint32_t PlainNegligibleClassesFrom();

// With false, a chain never makes the companion chain offered to it (LanczosChainCompanion);
// returns the setting in force before. For tests.
bool SetPairedChains(bool on);

// With true, the paired chains' product asks for the coefficients of the rows ahead at every
// size of the basis, as it does on large ones; returns the setting in force before. For tests.
bool SetPairedChainsAskAhead(bool on);

// With false, an open LanczosChainGang takes no chain (each makes its own steps); returns the
// setting in force before. For tests.
bool SetChainGangs(bool on);

// With false, the loops of a gang wait for all their pieces, its chains with the ring of three
// arrays only, as where the six do not fit; returns the setting in force before. For benchmarks.
bool SetChainGangRepeats(bool on);

// The chains gangs took on all threads since the start, those of them made in pairs on one
// matrix, and those whose steps began on repeatable loops of the pool. For tests.
struct ChainGangTally {
  uint64_t chains = 0, paired = 0, repeatable = 0;
};
ChainGangTally ChainGangTallies();

// With true, StartOnSpace takes every space's matrix as one beyond the budget (the products then
// go without a stored matrix where the rest fits); returns the setting in force before. For tests
// on spaces so small that their slot tables outweigh their matrix.
bool SetChainSpaceMatrixFree(bool on);

// Chains without a restriction start on their counted space from this many determinants on; below,
// they grow term by term. The space holds every class of the start's determinants, while a point
// symmetry of H and the start often keeps the chain on a half or a quarter of it (a polarisation
// of a spectrum), which the growing chain's union and its next chains on the kept union exploit
// (an impurity model's million determinants: every chain's products on the whole space cost more
// than the growing steps). On tens of millions the growing levels cost far more than counting the
// space and building its matrix (X2: 9 growing levels of 8-25 s against 17 s for the space of 21.5
// M determinants), the space is cut down to the part the start reaches, and its classes are those
// of the start without its noise (the plain chains drop it); a space whose matrix does not fit the
// budget is left to the growing union from this size on.
inline constexpr uint32_t kUnrestrictedSpaceFrom = uint32_t(1) << 22;

// Sets that number (0: every counted space, UINT32_MAX: none, as for bosons or more than 64 modes);
// returns the one in force before. For tests.
uint32_t SetUnrestrictedChainsSpaceFrom(uint32_t n);
// The number in force (the chains pass it to StartOnSpace as `fewest`).
uint32_t UnrestrictedChainsSpaceFrom();

// Identifies the terms of H other than its constant one (which the solvers shift between solves and
// the sparse matrices do not hold): a matrix or a fixed basis kept from one solve or chain serves
// the next one only when its operator has the same fingerprint.
uint64_t OperatorFingerprint(const OperatorType& H);

// Kernels on functions that share one basis (real or complex coefficient arrays).
double FixedNorm(const WaveFunctionType& v);
// Real part of <x|y>.
double FixedOverlap(const WaveFunctionType& x, const WaveFunctionType& y);
void FixedScale(const WaveFunctionType& v, double x);
// Coefficients whose modulus is not above t set to zero (the truncation of a growing basis).
void FixedTruncate(const WaveFunctionType& v, double t);
// Coefficients that are not zero.
uint32_t FixedCount(const WaveFunctionType& v);

// The orthogonalisation of a Krylov chain's function x against the kept functions v[0 .. m-1]
// (orthonormal, all on x's basis; x not among them) as classical Gram-Schmidt twice: one sweep,
// and one parallel region, each, whatever m is. The slots go in short chunks, each chunk of x
// against all of v while it stays in cache; each thread's sums are compensated and the threads'
// sums joined in thread order. Overlaps <v_k|x> = sum conj(v_k) x come as re[k] + i im[k] (im 0
// for real functions), coefficients c_k as cre[k] + i cim[k] (cim ignored for real functions).
void FixedOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double* re, double* im);
// x -= sum_k c_k v_k, then the overlaps <v_k|x> of the new x.
void FixedSubtractThenOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                               const double* cim, double* re, double* im);
// x -= sum_k c_k v_k, then returns the norm of the new x.
double FixedSubtractThenNorm(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, const double* cre,
                             const double* cim);
// x *= scale, the overlaps <v_k|x> of the scaled x, then (with `truncate`) the truncation of x at
// t as FixedTruncate makes it.
void FixedScaleThenOverlaps(const WaveFunctionType* v, uint32_t m, const WaveFunctionType& x, double scale,
                            bool truncate, double t, double* re, double* im);

}  // namespace korvan::lanczos
