// The product of an operator with functions on a counted space of determinants without a stored
// matrix: for a space whose slots are computed from a determinant's word (FixedBasisSlotsType),
// each row walks the operator's terms as word operations (term_walk.h) and reads the column from
// the slots, 0 for a determinant outside the space. It holds the terms and the slot tables only,
// so that a chain runs on a space whose sparse matrix would not fit its memory; each product then
// costs the walk over the terms that the matrix's build costs once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "manybody/matrices/fixed_basis_matrix.h"
#include "manybody/matrices/term_walk.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction.h"

struct SlotProductType {
  struct Term {
    uint64_t occupied, empty;  // the modes its first operators need filled, empty
    uint32_t first, length;    // its steps
    double re, im;             // its value, conjugated (the row of O from the adjoint's terms)
  };
  uint32_t N = 0;             // the space's determinants: the elements 1 .. N of its basis
  unsigned NWord = 0;
  uint32_t QComplex = 0;      // 1: some term's value is complex
  FixedBasisSlotsType Slots;  // element e of the basis at slot e
  std::vector<Term> Terms;
  std::vector<korvan::terms::WordStep> Steps;
};

// The product of O on basis (fermion determinants of at most eight bytes, element e at slot e of
// `slots`, which it takes over). 0; 1 when the basis or O is not of that kind, the slots do not
// number the basis so, or memory ran out (P then empty, slots unchanged).
int BuildSlotProduct(const OperatorType& O, const WaveFunctionType& basis, FixedBasisSlotsType* slots,
                     SlotProductType* P);

// Bytes P holds.
size_t SlotProductBytes(const SlotProductType& P);

// out = O in on the elements 1 .. N (O's constant term included), in and out functions of the basis
// P was built on (complex ones for a complex P); the rows' sums in term order, so the same at every
// thread count. 0; 1 when the kinds or sizes do not fit.
int SlotProductApply(const SlotProductType& P, const OperatorType& O, const WaveFunctionType& basis,
                     const WaveFunctionType& in, WaveFunctionType* out);
