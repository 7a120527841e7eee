// The simplest operators on fermion modes: the identity, single creation and annihilation
// operators and weighted sums of them, weighted sums of a+_cr a_an, and the number operator of a
// set of modes and its square.
//
// Each builder initialises `O` (whatever it held is not released): NF fermion modes, no bosons,
// NWord = ceil(NF/8), no restrictions, 2^8 hash slots per block; and returns 0. Modes are taken as
// given (below 32768, below NF: the caller's concern). List prefactors are (re[i], im[i]); a real
// block stays real while every imaginary part is below 2.2250738585072014e-307.
#pragma once

#include <cstdint>

#include "manybody/operator/operator.h"

int CreateOperatorIdentity(uint32_t NF, OperatorType* O);
int CreateOperatorAnnihilate(uint32_t NF, uint16_t k, OperatorType* O);
int CreateOperatorCreate(uint32_t NF, uint16_t k, OperatorType* O);
int CreateOperatorAnnihilateList(uint32_t NF, const uint16_t* k, const double* re, const double* im, uint32_t n,
                                 OperatorType* O);
int CreateOperatorCreateList(uint32_t NF, const uint16_t* k, const double* re, const double* im, uint32_t n,
                             OperatorType* O);
int CreateOperatorCreateAnnihilateList(uint32_t NF, const uint16_t* cr, const uint16_t* an, const double* re,
                                       const double* im, uint32_t n, OperatorType* O);
int CreateOperatorNumber(uint32_t NF, uint16_t cr, uint16_t an, OperatorType* O);
int CreateOperatorNumberShell(uint32_t NF, uint32_t n, const uint16_t* k, OperatorType* O);
int CreateOperatorNumberShellSqr(uint32_t NF, uint32_t n, const uint16_t* k, OperatorType* O);
