// Second-quantised operators: the record, its hashed term blocks (one per string length) and the
// algebra on them (inserts, normal ordering, sums, scaling, chopping, adjoints, products).
#pragma once

#include <cstdint>
#include <string>
#include <cstring>
#include <vector>

#include "host/complex16.h"
#include "host/hash.h"
#include "manybody/wavefunction/determinant_restriction.h"

// One ladder operator: bit 15 set is a creator, clear an annihilator; bits 0-14 the mode. Modes
// below NFermion are fermions, the others bosons. In a string element 0 acts first (it is the
// rightmost factor of the written product).
typedef uint16_t LaderCode;

constexpr uint16_t kCreationBit = 0x8000;
constexpr uint16_t kModeMask = 0x7FFF;
// Mode numbers have 15 bits.
constexpr uint32_t kMaxOperatorModes = 32768;
// A prefactor counts as real when its imaginary part is below this (ten smallest normal doubles).
constexpr double kOperatorTinyImaginary = 2.2250738585072014e-307;

// The terms of one string length k.
struct OperatorFixedLengthType {
  uint32_t N;          // number of terms, numbered in order of first insertion
  uint32_t NBitsKey;   // the hash table has 2^NBitsKey slots
  uint32_t NAloc;      // capacity of o (k codes per term), Next and the value array
  uint32_t QComplex;   // 0: values in VRe; 1: values in V
  uint16_t* o;         // term t at o[t*k] .. o[t*k+k-1]
  uint32_t* Next;      // 1-based next term of the same chain; 0 ends it
  uint32_t* KeyList;   // 1-based first term of each slot's chain; 0 empty
  double* VRe;
  Complex16* V;
};

// A shallow handle: a copy by value shares every block with the record it was copied from (the
// small restriction record is copied with it).
struct OperatorType {
  char name[256];
  uint32_t QComplex;   // 0 no non-empty block complex, 1 all of them complex, 2 mixed
  uint32_t NFermion;
  uint32_t NBoson;
  uint32_t NWord;      // bytes of one packed determinant
  uint32_t MaxLength;  // longest length that has a block
  OperatorFixedLengthType* l;  // MaxLength+1 blocks; l[0] holds the constant term
  DeterminantRestrictionType Restrictions;
};

// Ordering predicate: (left code, right code, NFermion) -> action on the adjacent pair, where
// left is the later string element. 0 in order, 1 swap, 2 swap with sign and contraction,
// 3 swap with sign, 4 swap with added contraction, 5 swap with subtracted contraction,
// 6 the term vanishes.
typedef unsigned (*OrderingPredicate)(uint16_t, uint16_t, unsigned);

// Bytes of one packed determinant: one bit per fermion mode, one byte per boson mode.
inline uint32_t DeterminantBytes(uint32_t NFermion, uint32_t NBoson) { return (NFermion + 7) / 8 + NBoson; }

// ---- record and blocks ------------------------------------------------------------------------
int InitOperator(OperatorType* O);
int InitNamedOperator(OperatorType* O, const char* name);
int InitOperatorFixedLength(OperatorType* O, unsigned length, unsigned NBits);
int InitOperatorCopySettings(OperatorType* O, OperatorType S);
int FreeOperator(OperatorType* O);
int OperatorFixedLengthCopy(OperatorFixedLengthType* D, OperatorFixedLengthType S, unsigned length);
int OperatorCopy(OperatorType* D, OperatorType S);
int MakeRealOperatorFixedLengthComplex(OperatorType* O, unsigned length);
int SetQComplexOperator(OperatorType* O);
int OperatorSetMaxLength(OperatorType* O);
// The largest value of a term of O: the size of its energies whatever their unit, also when the
// energy zero comes out near zero by cancellation (0.9 - 1.3 + 0.4), where it is no measure of the
// rounding of the poles, and the scale of what a chain of O leaves over.
double OperatorLargestTerm(const OperatorType& O);
// Releases a constant term that is exactly zero (N and capacity of block 0 back to 0); 1 when it
// did, 0 when there was none or it is not zero.
int OperatorDropZeroConstant(OperatorType* O);
// Sets the constant term of O to zero (real and imaginary part) and returns the real part it had,
// 0 when O has none. A constant shifts every level alike and changes no state: solvers take it out
// of their products, where its rounding would swamp the other terms, and add it to the energies.
double OperatorTakeConstant(OperatorType* O);
void OperatorSetName(OperatorType* O, const char* name);

// Prepares the empty target of a product of n factors: mode counts of the first factor and a block
// (256 slots) for every length up to the summed MaxLength. Returns 0, or 1 when the first factor's
// mode count cannot be represented.
int InitOperatorForMultList(OperatorType* O, int n, const OperatorType* const* factors, int given);
template <class... Rest>
inline int InitOperatorForMult(OperatorType* O, int n, const OperatorType* first, Rest... rest) {
  const OperatorType* factors[] = {first, static_cast<const OperatorType*>(rest)...};
  return InitOperatorForMultList(O, n, factors, 1 + static_cast<int>(sizeof...(Rest)));
}

// ---- term store -------------------------------------------------------------------------------
int RealOperatorAddLader(OperatorType* O, const uint16_t* string, unsigned length, double value);
int ComplexOperatorAddLader(OperatorType* O, const uint16_t* string, unsigned length, double re, double im);
int OperatorAddLader(OperatorType* O, const uint16_t* string, unsigned length, double re, double im);
int RealOperatorAddDiagonalOffset(OperatorType* O, unsigned short* modes, int count, double value);
int ComplexOperatorAddDiagonalOffset(OperatorType* O, unsigned short* modes, int count, Complex16 value);
int ShiftOperatorInline(OperatorType* O, int shift);
int ShiftOperator(OperatorType* O, OperatorType A, int shift);

// Code-by-code equality of two strings of k codes, eight bytes at a time (no library call: the
// strings of physical operators are a few codes long).
inline bool SameLaderString(const uint16_t* a, const uint16_t* b, unsigned k) {
  unsigned i = 0;
  for (; i + 4 <= k; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < k; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Index of the term with this string in block `length` (length >= 1), or -1. Reads no value, so it
// serves real and complex blocks alike; allocation-free, for the application kernels.
inline long OperatorFindTerm(const OperatorFixedLengthType& B, const uint16_t* string, unsigned length) {
  if (B.KeyList == nullptr) return -1;
  uint32_t t = B.KeyList[hash(string, 2ul * length, B.NBitsKey)];
  while (t != 0) {
    const uint32_t i = t - 1;
    if (SameLaderString(B.o + static_cast<size_t>(i) * length, string, length)) return i;
    t = B.Next[i];
  }
  return -1;
}
double RealOperatorPrefactorLader(const OperatorType* O, const uint16_t* string, unsigned length);
Complex16 ComplexOperatorPrefactorLader(const OperatorType* O, const uint16_t* string, unsigned length);

// ---- normal ordering --------------------------------------------------------------------------
int RealOperatorAddLaderNormalOrder(OperatorType* O, const uint16_t* string, unsigned length, double value,
                                    OrderingPredicate pred);
int ComplexOperatorAddLaderNormalOrder(OperatorType* O, const uint16_t* string, unsigned length, double re,
                                       double im, OrderingPredicate pred);
int OperatorAddLaderNormalOrder(OperatorType* O, const uint16_t* string, unsigned length, double re, double im,
                                OrderingPredicate pred);
int NormalOrderOperator(OperatorType A, OperatorType* O, OrderingPredicate pred);

// ---- sums, scaling, chopping ------------------------------------------------------------------
int OperatorAdd(OperatorType* O, OperatorType B, double re, double im);
int OperatorAdd(OperatorType* O, OperatorType B);
int OperatorAddNormalOrder(OperatorType* O, OperatorType B, double re, double im, OrderingPredicate pred);
int OperatorScale(OperatorType* O, double re, double im);
int OperatorRemoveSmallValues(OperatorType* O, double eps);
int OperatorChop(OperatorType* O, double eps);

// ---- adjoints and comparison ------------------------------------------------------------------
int OperatorConjugateTranspose(OperatorType A, OperatorType* O);
int OperatorTranspose(OperatorType A, OperatorType* O);
int OperatorConjugateTransposeNormalOrder(OperatorType A, OperatorType* O, OrderingPredicate pred);
int OperatorTransposeNormalOrder(OperatorType A, OperatorType* O, OrderingPredicate pred);
int OperatorComplexConjugate(OperatorType* O);
int QOperatorEqual(const OperatorType* O1, const OperatorType* O2, double eps);
int QOperatorHermitian(OperatorType A, double eps);
bool isOperatorAlmostHermitian(const OperatorType& A, double eps);
// Where an operator that QOperatorHermitian refuses fails, as a line to follow the refusal: the
// terms of A^+ - A beyond eps, the largest of them in the term-list form of NewOperator ("(2 terms
// of ConjugateTranspose(H) - H exceed 1.49e-06 in size; the largest, 1, on {2, -0}: ...)"; `name` stands
// for A) and the likely slip. Empty when there is none.
std::string NonHermitianTermsText(const OperatorType& A, double eps, const char* name);

// ---- products ---------------------------------------------------------------------------------
// Plain products: O += op(A) op(B) ... with the concatenated strings stored as they stand (B's codes
// first, they act first). Letters 'N' (as it stands) or 'D' (conjugate transpose). The target must
// not share storage with a factor; the in-place forms exist for that. Status 0, or 1 after a message.
int OperatorMultiply2(OperatorType* O, OperatorType A, OperatorType B, char Aset, char Bset);
int OperatorMultiply(OperatorType* O, OperatorType A, OperatorType B);
// Carried out for the letters NNN, DNN and NND; O.MaxLength must equal the summed MaxLength.
int OperatorMultiply3(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, char Aset, char Bset,
                      char Cset);
int OperatorMultiply4(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D, char Aset,
                      char Bset, char Cset, char Dset);
int OperatorMultiply5(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D, OperatorType E,
                      char Aset, char Bset, char Cset, char Dset, char Eset);
// O is replaced by O A (its name kept, its restrictions dropped); A may be a handle of O itself.
// On failure O is left as it was and 1 is returned.
int OperatorMultiplyInline(OperatorType* O, OperatorType A);
int OperatorMultiplyNormalOrderInline(OperatorType* O, OperatorType A, OrderingPredicate pred);
// O += A B normal-ordered, then all of O scaled by re + i im.
int OperatorMultiplyScaledNormalOrder(OperatorType* O, OperatorType A, OperatorType B, double re, double im,
                                      OrderingPredicate pred);
int OperatorMultiply2NormalOrder(OperatorType* O, OperatorType A, OperatorType B, char Aset, char Bset,
                                 OrderingPredicate pred);
int OperatorMultiplyNormalOrder(OperatorType* O, OperatorType A, OperatorType B, OrderingPredicate pred);
int OperatorMultiply3NormalOrder(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, char Aset,
                                 char Bset, char Cset, OrderingPredicate pred);
int OperatorMultiply4NormalOrder(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D,
                                 char Aset, char Bset, char Cset, char Dset, OrderingPredicate pred);
int OperatorMultiply5NormalOrder(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D,
                                 OperatorType E, char Aset, char Bset, char Cset, char Dset, char Eset,
                                 OrderingPredicate pred);

// ---- one-particle read-outs -------------------------------------------------------------------
Complex16 OperatorTraceAverage(OperatorType O, unsigned short* modes, int n);
double RealOperatorTraceAverage(OperatorType O, unsigned short* modes, int n);
Complex16 ComplexOperatorTraceAverage(OperatorType O, unsigned short* modes, int n);
// The length-2 terms (annihilation of fermion j, then creation of fermion i) as the coefficients
// M[i*NFermion + j] of a row-major NFermion x NFermion array; *complex tells whether the block
// held complex values. Terms of another shape are left out and counted in *skipped. Returns 0.
int OperatorLength2ToOneElectronArray(const OperatorType* O, std::vector<Complex16>* M, int* complex,
                                      unsigned* skipped);
struct CompactMatrixType;
// M becomes the NFermion x NFermion matrix of the length-2 terms: M[i][j] is the coefficient of
// a_i^+ a_j (string {a_j, a_i^+}); terms of another shape are left out. Returns 0, or 1 when the
// matrix cannot be allocated.
int OperatorCrAnLength2ToOneElectronCompactMatrix(const OperatorType* O, CompactMatrixType* M);
struct MatrixType;
// Reserved entry: reports that it is not available and returns 1.
int OperatorToOneElectronMatrix(const OperatorType* O, MatrixType* M);
