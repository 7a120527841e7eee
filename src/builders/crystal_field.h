// Crystal fields: one-particle potentials expanded on renormalised spherical harmonics,
// V = sum_t A_t C^(k_t)_(q_t), their printed form, and their second-quantised operator between
// two shells (or within one).
#pragma once

#include <string>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "manybody/operator/operator.h"

// Terms in the order given; equal (k, q) pairs are kept apart (their operator terms add up).
struct HarmonicsExpansion {
  uint32_t QComplex = 0;  // 0: only the real parts are meaningful
  uint32_t N = 0;
  std::vector<int32_t> k;
  std::vector<int32_t> q;  // |q| <= k
  std::vector<double> Re;
  std::vector<double> Im;  // empty, or N entries
};

// Empties the expansion (N = 0).
void FreeHarmonicsExpansion(HarmonicsExpansion* e);
// "Expansion on spherical harmonics", a column header and one line per term; both return 0.
int StreamPrintHarmonicsExpansion(const HarmonicsExpansion& e, FILE* stream);
int PrintHarmonicsExpansion(const HarmonicsExpansion& e);

// Name "CF", NF fermions, length-2 terms <la m| V |lb m'> a+(A m s) a(B m' s) for both spins,
// complex exactly when the expansion is. upA/dnA hold the 2la+1 modes of the bra shell (m = -la
// .. la), upB/dnB those of the ket shell. Initialises `out`; returns 0.
int CreateOperatorCF(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                     const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out);
// The spherical basis is the default builder; the other bases print "not yet implemented" and
// leave `out` untouched.
int CreateOperatorCFY(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                      const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out);
int CreateOperatorCFZ(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                      const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out);
int CreateOperatorCFK(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                      const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out);
int CreateOperatorCFP(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                      const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out);
int CreateOperatorCFjjz(uint32_t NF, uint32_t la, uint32_t lb, const uint16_t* upA, const uint16_t* dnA,
                        const uint16_t* upB, const uint16_t* dnB, const HarmonicsExpansion& e, OperatorType* out);
int CreateOperatorCFjjz(uint32_t NF, uint32_t l, const uint16_t* IndexJmin, const uint16_t* IndexJplus,
                        const HarmonicsExpansion& e, OperatorType* out);

// The potential of a point group on a shell of angular momentum L from its level parameters
// (p0, p1, ...; `count` of them). Returns 0, or 1 after printing a message when the group or the
// (group, L) pair has no table. A list shorter than the table needs is read as padded with zeros.
int PotentialExpandedOnC(const char* group, unsigned L, const double* parameters, unsigned count,
                         HarmonicsExpansion* out);
// Number of parameters the table of (group, L) reads (0 when there is no table).
unsigned PotentialParameterCount(const char* group, unsigned L);
// For a name that is not a group with tables: that names are case-sensitive, the nearest group
// name (when one is close) and the groups with tables. Empty for a group with tables.
std::string PotentialGroupHint(const char* group);
