// The product of an operator with functions on a basis that holds every determinant of fixed
// occupations of the mode groups the operator keeps, without a stored matrix. The groups are the
// sets of modes the operator's terms move electrons between (a Hubbard ring: the up and the down
// modes; a shell with its bath: all of them); each term keeps the occupation of every group. Such
// a basis is a product of the patterns of each group, so a determinant's place is a mixed-radix
// number of the combinatorial indices of its group patterns. The terms that move electrons within
// one group of few patterns form that group's own small matrix on its patterns; the diagonal
// terms of number operators are occupation masks; any other term is applied to each row and its
// column found by a few table reads instead of a hash look-up. No matrix of the basis is stored.
// Determinants of at most 64 fermion modes, no bosons.
//
// The functions are held in the ranked numbering: slot s = 1 .. N holds the coefficient of the
// determinant of index s - 1 (RankedBasisOrder gives the numbering for FixedBasisReorder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/complex16.h"
#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/sorted_basis_rank.h"
#include "manybody/matrices/term_walk.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

struct RankedBasisType {
  uint32_t N = 0;       // determinants; 0 when the basis is not of the ranked kind
  unsigned NWord = 0;   // bytes of a determinant
  unsigned QComplex = 0;  // the terms have complex values
  // The groups with more than one pattern: their modes (a bit each of the determinant word), the
  // patterns as determinant words in index order, and the index's place value.
  // A group's own matrix: the terms that act on its modes alone, on its patterns. Entry k of
  // pattern p (Start[p] <= k < Start[p + 1]) leads to the pattern whose share of the index is
  // Offset[k] (its index times the place value) with the value Value[k] (ValueRe[k]), times
  // -1 when the determinant holds an odd number of electrons of SignMask[k] (the modes of other
  // groups that the term's operators pass).
  struct Group {
    uint64_t mask = 0;
    uint32_t stride = 1;
    std::vector<uint64_t> pattern;
    std::vector<uint32_t> Start;
    std::vector<uint32_t> Offset;
    std::vector<uint64_t> SignMask;
    std::vector<Complex16> Value;  // complex terms (QComplex)
    std::vector<double> ValueRe;   // real terms
  };
  std::vector<Group> Groups;
  uint64_t Fixed = 0;  // the occupied modes of the groups of one pattern (the same in every determinant)
  // Index tables, one per (group, byte) that holds modes of the group: entry [c * 256 + v] is the
  // share of the index of a byte of value v when c electrons of the group lie in earlier bytes.
  struct Piece {
    uint64_t below = 0;  // the group's modes in earlier bytes
    unsigned shift = 0;  // 8 * byte
    std::vector<uint32_t> table;
  };
  std::vector<Piece> Pieces;
  // The other terms of the adjoint (those that change no occupation, or act on modes of several
  // groups), as word masks: the row of a determinant is the conjugate of the adjoint's image of it. A term may act when the modes of `occupied` are filled and those of
  // `empty` free; its operators, applied in order, are Steps[First .. First + Length).
  using Step = korvan::terms::WordStep;
  struct TermMasks {
    uint64_t occupied = 0, empty = 0;
    uint32_t first = 0, length = 0;
    bool diagonal = false;  // changes no occupation
    double re = 0.0, im = 0.0;  // the conjugate of the adjoint term's value
  };
  std::vector<TermMasks> Terms;
  std::vector<Step> Steps;
  // The terms sorted out by the occupation of a few key modes (those most of them test), so that a
  // row scans only the terms its key allows instead of all of them: the key of a determinant is the
  // sum of KeyBytes[b].table[its byte KeyBytes[b].shift / 8], and KeyTerms[KeyStart[key] ..
  // KeyStart[key + 1]) are the indices of those terms in Terms' order (the row's sums stay in term
  // order). Empty when the terms are few: then every row scans them all.
  struct KeyByte {
    unsigned shift = 0;
    std::vector<uint16_t> table;
  };
  std::vector<KeyByte> KeyBytes;
  std::vector<uint32_t> KeyStart;
  std::vector<uint32_t> KeyTerms;
  // The same for the diagonal terms (Diagonal): KeyDiagonal[KeyDiagonalStart[key] ..
  // KeyDiagonalStart[key + 1]) those whose occupations the key allows, in Diagonal's order.
  std::vector<uint32_t> KeyDiagonalStart;
  std::vector<uint32_t> KeyDiagonal;
  // Diagonal terms that are products of number operators n_m = c+_m c_m and 1 - n_m = c_m c+_m of
  // distinct modes: the value Value when the modes of Mask are occupied as in Want, whatever else.
  struct Occupations {
    uint64_t Mask = 0, Want = 0;
    double re = 0.0, im = 0.0;
  };
  std::vector<Occupations> Diagonal;
  // Two real groups with their own matrices and nothing else applied term by term: the signs of
  // the first group's entries on the second group's patterns, a row of +-1 for each distinct mask
  // (Signs[SignRow[k] * patterns + b] for entry k and pattern b); empty otherwise.
  std::vector<double> Signs;
  std::vector<uint32_t> SignRow;
};

// R for O on `basis` when the basis holds exactly every determinant of the occupations of O's
// groups that its first determinant has (and O keeps those occupations, is free of bosons, and the
// determinants have at most 64 modes). With `space` > 0 the basis may be a part of the space of
// those occupations, which must then hold `space` determinants: R is then the ranked basis of the
// whole space (R.N = space), and RankedBasisIndex numbers the basis's determinants within it.
// 0 built; 1 not of this kind or memory ran out (R empty).
int BuildRankedBasis(const OperatorType& O, const WaveFunctionType& basis, RankedBasisType* R, uint32_t space = 0);

// True when every determinant of basis lies in R's space (the occupations of every group, the
// fixed modes as R has them): then R numbers them (RankedBasisIndex), and a basis of R.N of them
// is the whole space. For a ranked basis kept from an earlier look at the same space.
bool RankedBasisHolds(const RankedBasisType& R, const WaveFunctionType& basis);

// The index of a determinant of R's basis, as a word of its bytes (little-endian load).
uint32_t RankedBasisIndex(const RankedBasisType& R, uint64_t det);

// The ranked numbering of basis (Element[s] the element of index s - 1, Position its inverse).
// 0; 1 when the sizes do not fit, a determinant's index lies beyond the basis or memory ran out.
int RankedBasisOrder(const RankedBasisType& R, const WaveFunctionType& basis, FixedBasisOrderType* order);

// S for O on basis when BuildRankedBasis(O, basis) would succeed (basis the whole space of O's
// kept occupations) and the tables stay small; with lastModesFirst (at most 64 modes in eight
// bytes) the rank of the numbering of the determinants' mode-reversed form (S.Reverse set). 0 built;
// 1 not of this kind (S empty).
int BuildSortedBasisRank(const OperatorType& O, const WaveFunctionType& basis, SortedBasisRankType* S,
                         bool lastModesFirst = false);
// S for the whole space of the groups of the ranked basis R (R.N determinants): the same
// rank as from O and the basis R was built from, without a second look at O and the basis (with
// `place`, SolverModePlaces(O) of that O: the rank of the determinants' placed form, as
// BuildSortedBasisRank(O, basis, S) gives it).
int BuildSortedBasisRank(const RankedBasisType& R, SortedBasisRankType* S,
                         const std::vector<unsigned>& place = {});

// The order of the modes in which the solvers' sorted numbering reads the determinants of O: mode
// m at place[m], the modes of O's two-particle terms (its correlated shells) most significant in
// their own order, then each other mode by the place of the correlated mode it hops to most
// strongly (the orbitals of several bath shells of one orbital of the shell together), those that
// hop to none last; empty when that is the modes' own order (also for more than 64 modes, bosons,
// or with SolverModePlacesOn() false). On a d shell with two bath shells the products in the modes'
// own order took 8 % longer than in this one listed shell first and 24-35 % listed bath first,
// reversed or a bath before the shell; with three bath shells 6-45 % (bench/mode_order_bench.sh).
std::vector<unsigned> SolverModePlaces(const OperatorType& O);
// Whether SolverModePlaces reorders the modes (true unless set otherwise): for comparisons.
bool& SolverModePlacesOn();

// The sorted numbering of basis from S (the order FixedBasisSortedOrder gives, without a sort),
// with S as its Rank. 0; 1 when the sizes do not fit, a determinant ranks beyond the basis or
// memory ran out (order empty).
int SortedBasisRankOrder(const SortedBasisRankType& S, const WaveFunctionType& basis, FixedBasisOrderType* order);

// The sorted numbering of basis for a solver of O (of the determinants' mode-reversed form with
// lastModesFirst, else of their form placed by SolverModePlaces(O)): when basis is the whole space
// of the occupations O keeps, each determinant's slot is computed instead of sorted out, and the
// rank comes with the numbering for the matrix build (one rank for both). 0; 1 when memory ran out.
// The eigen-solver does not take the last modes first: on B2 (a d shell first, two baths after
// it) its products took 10-20 % longer so, timed in turn at 1, 2, 4 and 8 threads, although a cache
// model of the gathers counted a third fewer misses (bench/product_order_bench.cpp).
int FixedBasisSortedOrder(const OperatorType& O, const WaveFunctionType& basis, FixedBasisOrderType* order,
                          bool lastModesFirst = false);

// True when `order` is S's numbering of basis (order.Position[e] the rank of element e plus one).
bool SortedBasisRankNumbers(const SortedBasisRankType& S, const WaveFunctionType& basis,
                            const FixedBasisOrderType& order);

// out = O in + c in (c the sum of O's constant terms, read at each call) for functions in the
// ranked numbering, O the operator R was built from (up to its constant). Real R with real or
// complex functions, complex R with complex ones; in and out on one basis of R's size. 0 ok; 1
// when the kinds or sizes do not fit.
int RankedBasisApply(const RankedBasisType& R, const OperatorType& O, const WaveFunctionType& in,
                     WaveFunctionType* out);

// Per row, averaged over `rows` rows spread over the basis: the terms walked one by one (`tested`:
// those whose occupations allow them), the entries of the groups' matrices, all the terms that
// reach a determinant (about the entries a stored matrix would hold), and the terms the row scans,
// diagonal ones too (its key's lists, else all of them).
struct RankedBasisRowCost {
  double tested = 0.0;
  double grouped = 0.0;
  double reached = 0.0;
  double scanned = 0.0;
};
RankedBasisRowCost RankedBasisSampleRows(const RankedBasisType& R, unsigned rows);

// Bytes R holds.
size_t RankedBasisBytes(const RankedBasisType& R);
