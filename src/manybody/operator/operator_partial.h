// Parts of operators and their mode counts: changing the numbers of fermion and boson modes,
// keeping the terms that conserve the occupation of listed modes, copying (and optionally
// zeroing) the terms a selector accepts, and removing the terms that hold given ladder codes.
#pragma once

#include <vector>

#include "manybody/operator/operator.h"

// Groups of mode indices handed unchanged to a selector.
using OperatorModeGroups = std::vector<std::vector<unsigned short>>;
// Accepts or rejects one term (codes, length); called with (nullptr, 0) for the constant term.
typedef bool (*PartialOperatorSelector)(const unsigned short* codes, unsigned length,
                                        const OperatorModeGroups& groups);

// NFermion and NBoson of O become NFnew and NBnew in place: terms on removed fermion or boson modes
// are dropped, boson codes move behind the new fermion modes, and every block's hash index is
// rebuilt for the new codes. Status 0; 1 (O unchanged) when NFnew + NBnew exceeds 65536 or a
// boson code would move past the last mode a ladder code can name.
int OperatorChangeNFandNB(OperatorType* O, unsigned NFnew, unsigned NBnew);

// out (uninitialised) = the terms of `in` that conserve the occupation of every listed mode,
// normal-ordered with the standard predicate.
void ReduceOperator(const OperatorType& in, OperatorType* out, std::vector<unsigned short> modes);
// 1 when the term creates on each listed mode as many particles as it annihilates there (always for
// length 0), else 0.
int OppFixedLengthContributes(const unsigned short* codes, unsigned length, const std::vector<unsigned short>& modes);

// out (uninitialised) = the terms of `in` the selector accepts; with `remove` the value of every
// selected term of length >= 1 in `in` is set to 0 (the term stays until a clean-up). 0, or 1 when
// a term or block of out could not be stored (out is then partly filled but releasable).
int extractPartialOperator(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                           PartialOperatorSelector selector);
int extractPartialOperator(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                           PartialOperatorSelector selector, bool remove);
// The same for the block of one length of an initialised `out` (that block is emptied first).
int extractPartialOperatorFixedLength(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                                      PartialOperatorSelector selector, unsigned length);
int extractPartialOperatorFixedLength(OperatorType* in, OperatorType* out, const OperatorModeGroups& groups,
                                      PartialOperatorSelector selector, unsigned length, bool remove);

// Removes from the blocks of length start .. MaxLength every term holding one of the codes (all
// 16 bits compared, so a creator and an annihilator of one mode differ). Returns the clean-up's status.
int PrepareOperatorForEmptyOrbitals(OperatorType* O, const std::vector<unsigned short>& codes, int start);
