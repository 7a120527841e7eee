// The SparseMatrix_Type script value: conversion from and to dense matrices, the arithmetic
// operators (negation, sums, differences, products with sparse matrices and scalars, division by
// scalars) and the text form. Every operator returns a new value and leaves its operands alone.
#include "script/matrices/sparse_matrix_script.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace korvan {

SparseMatrixType* TestSparseMatrixValue(lua_State* L, int i) {
  auto* S = static_cast<SparseMatrixType*>(luaL_testudata(L, i, kSparseMatrixTypeName));
  // Every live record has its bucket table; __gc leaves none.
  if (S != nullptr && S->buckets.empty()) throw ScriptError("Error: the sparse matrix has been released\n");
  return S;
}

void PushSparseMatrixValue(lua_State* L, SparseMatrixType&& S) {
  void* block = lua_newuserdata(L, sizeof(SparseMatrixType));
  auto* R = new (block) SparseMatrixType{};
  luaL_setmetatable(L, kSparseMatrixTypeName);
  *R = std::move(S);
}

SparseMatrixType* CheckSparseMatrixValue(lua_State* L, int i) {
  SparseMatrixType* S = TestSparseMatrixValue(L, i);
  if (S == nullptr) ThrowTypeError(L, i, kSparseMatrixTypeName);
  return S;
}

}  // namespace korvan

namespace {

// Elements of a dense matrix at or below this modulus (per part) are not stored.
constexpr double kSparseStoreThreshold = 2.220446049250313e-15;

using korvan::PushSparseMatrixValue;

// The operand copy every operator starts from.
SparseMatrixType CopySparseOperand(const SparseMatrixType& A, const char* function) {
  SparseMatrixType C;
  if (SparseMatrixCopy(&C, A) != 0)
    throw ScriptError(Format("Error in %s: out of memory while copying a sparse matrix\n", function));
  return C;
}

void MakeSparseComplex(SparseMatrixType* S, const char* function) {
  if (MakeRealSparseMatrixComplex(S) != 0)
    throw ScriptError(Format("Error in %s: out of memory for the imaginary parts\n", function));
}

// Both parts of every stored element times the real x.
void ScaleSparseReal(SparseMatrixType* S, double x) {
  for (uint32_t e = 0; e < S->nnz; ++e) S->re[e] *= x;
  if (S->complex)
    for (uint32_t e = 0; e < S->nnz; ++e) S->im[e] *= x;
}

// Every stored element times z; a real S stays real for a real z.
void ScaleSparseComplex(SparseMatrixType* S, Complex16 z, const char* function) {
  if (z.im == 0.0 && !S->complex) {
    for (uint32_t e = 0; e < S->nnz; ++e) S->re[e] *= z.re;
    return;
  }
  MakeSparseComplex(S, function);
  for (uint32_t e = 0; e < S->nnz; ++e) {
    const double re = S->re[e], im = S->im[e];
    S->re[e] = re * z.re - im * z.im;
    S->im[e] = re * z.im + im * z.re;
  }
}

// A number or a numeric string (not a complex value) at i.
bool IsSparseScalar(lua_State* L, int i) {
  const int type = lua_type(L, i);
  return (type == LUA_TNUMBER || type == LUA_TSTRING) && lua_isnumber(L, i) != 0;
}

int LuaMatrixToSparseMatrix(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("MatrixToSparseMatrix called with %d arguments, only 1 expected.", n));
  if (!luaL_isType(L, 1, CompactMatrixType{}))
    throw ScriptError("MatrixToSparseMatrix called with an argument that is not a matrix.");
  korvan::MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  const CompactMatrixType& A = *M.record;
  // A NaN fails the threshold test and would silently vanish from the sparse matrix.
  korvan::CheckFiniteMatrix(A, "Dovan.MatrixToSparseMatrix");
  SparseMatrixType S;
  S.Ni = A.Ni;
  S.Nj = A.Nj;
  S.complex = A.QComplex ? 1 : 0;
  S.a0 = A.a0;
  S.b0 = A.b0;
  S.mu = A.mu;
  // The bucket count grows with ln(rows * cols): the product in 64 bits (32 bits would wrap), and
  // one bit when there are no elements (the logarithm of 0 has no whole part). The table never
  // grows past its largest size.
  const uint64_t cells = uint64_t(A.Ni) * uint64_t(A.Nj);
  uint32_t bits = 1;
  if (cells > 0) {
    const double whole = std::floor(std::floor(std::log(double(cells))) / 0.6931471805599453);
    bits = whole < 1.0 ? 1u : static_cast<uint32_t>(std::fmin(whole, double(SparseMatrixMaxBits)));
  }
  S.bits = bits;
  if (InitSparseMatrix(&S) != 0) throw ScriptError("Error in MatrixToSparseMatrix: out of memory for the matrix\n");
  for (uint32_t i = 0; i < A.Ni; ++i)
    for (uint32_t j = 0; j < A.Nj; ++j) {
      int status = 0;
      if (A.QComplex) {
        const Complex16 z = A.C(i, j);
        if (std::fabs(z.re) > kSparseStoreThreshold || std::fabs(z.im) > kSparseStoreThreshold)
          status = ComplexSparseMatrixAddElement(&S, i, j, z.re, z.im);
      } else {
        const double x = A.data[size_t(i) * A.Nj + j];
        if (std::fabs(x) > kSparseStoreThreshold) status = RealSparseMatrixAddElement(&S, i, j, x);
      }
      if (status != 0) throw ScriptError("Error in MatrixToSparseMatrix: out of memory while storing an element\n");
    }
  PushSparseMatrixValue(L, std::move(S));
  return 1;
}

int LuaSparseMatrixToMatrix(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("SparseMatrixToMatrix called with %d arguments, only 1 expected.", n));
  const SparseMatrixType* S = korvan::TestSparseMatrixValue(L, 1);
  if (S == nullptr) throw ScriptError("SparseMatrixToMatrix called with an argument that is not a sparse matrix.");
  CompactMatrixType D = korvan::NewResultMatrix("SparseMatrixToMatrix", S->Ni, S->Nj, S->complex != 0);
  for (uint32_t e = 0; e < S->nnz; ++e) {
    const uint32_t i = uint32_t(S->row[e]), j = uint32_t(S->col[e]);
    // Element adds do not test the shape: an element outside it would be written outside D.
    if (i >= S->Ni || j >= S->Nj)
      throw ScriptError(Format("Error in SparseMatrixToMatrix: element (%u, %u) lies outside the %u x %u matrix\n",
                               i + 1, j + 1, S->Ni, S->Nj));
    if (S->complex)
      D.C(i, j) = Complex16{S->re[e], S->im[e]};
    else
      D.data[size_t(i) * D.Nj + j] = S->re[e];
  }
  D.a0 = S->a0;
  D.b0 = S->b0;
  D.mu = S->mu;
  D.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &D);
  return 1;
}

int LuaSparseMatrixUnm(lua_State* L) {
  const SparseMatrixType* A = korvan::CheckSparseMatrixValue(L, 1);
  SparseMatrixType R = CopySparseOperand(*A, "-S");
  ScaleSparseReal(&R, -1.0);
  PushSparseMatrixValue(L, std::move(R));
  return 1;
}

// A + sign B: a copy of A, then every stored element of B added in storage order.
int SparseSumOrDifference(lua_State* L, double sign) {
  const char* function = sign > 0 ? "A+B" : "A-B";
  const SparseMatrixType* A = korvan::CheckSparseMatrixValue(L, 1);
  const SparseMatrixType* B = korvan::CheckSparseMatrixValue(L, 2);
  if (A->Ni != B->Ni || A->Nj != B->Nj)
    throw ScriptError(Format("Error: dimensions of matrix A (%d %d) and B (%d %d) in A+B not equivalent\n", int(A->Ni),
                             int(A->Nj), int(B->Ni), int(B->Nj)));
  SparseMatrixType R = CopySparseOperand(*A, function);
  if (B->complex) MakeSparseComplex(&R, function);
  for (uint32_t e = 0; e < B->nnz; ++e) {
    const unsigned i = unsigned(B->row[e]), j = unsigned(B->col[e]);
    const int status = R.complex ? ComplexSparseMatrixAddElement(&R, i, j, sign * B->re[e],
                                                                 B->complex ? sign * B->im[e] : 0.0)
                                 : RealSparseMatrixAddElement(&R, i, j, sign * B->re[e]);
    // A part of the sum is no sum: the error, not the elements added so far.
    if (status != 0) throw ScriptError(Format("Error in %s: out of memory while adding the elements of B\n", function));
  }
  PushSparseMatrixValue(L, std::move(R));
  return 1;
}

int LuaSparseMatrixAdd(lua_State* L) { return SparseSumOrDifference(L, 1.0); }
int LuaSparseMatrixSub(lua_State* L) { return SparseSumOrDifference(L, -1.0); }

// The product of the operands at a and b (absolute stack indices), by their kinds.
void PushSparseProduct(lua_State* L, int a, int b) {
  const SparseMatrixType* S = korvan::TestSparseMatrixValue(L, a);
  const SparseMatrixType* T = korvan::TestSparseMatrixValue(L, b);
  if (S != nullptr && T != nullptr) {
    SparseMatrixType R;
    if (SparseMatrixMultiply(&R, *S, *T) != 0) {
      std::fflush(stdout);
      if (S->Nj != T->Ni)
        throw ScriptError(Format("Error: Sparse Matrix Multiplication of A (%d %d) and B (%d %d) whose inner "
                                 "dimensions differ\n",
                                 int(S->Ni), int(S->Nj), int(T->Ni), int(T->Nj)));
      throw ScriptError("Error: Sparse Matrix Multiplication ran out of memory\n");
    }
    PushSparseMatrixValue(L, std::move(R));
    return;
  }
  const SparseMatrixType* M = S != nullptr ? S : T;
  const int other = S != nullptr ? b : a;
  if (M != nullptr && IsSparseScalar(L, other)) {
    SparseMatrixType R = CopySparseOperand(*M, "Sparse Matrix Multiplication");
    ScaleSparseReal(&R, lua_tonumber(L, other));
    PushSparseMatrixValue(L, std::move(R));
    return;
  }
  if (M != nullptr) {
    if (const Complex16* z = LuaTestComplexType(L, other)) {
      const Complex16 factor = *z;
      SparseMatrixType R = CopySparseOperand(*M, "Sparse Matrix Multiplication");
      ScaleSparseComplex(&R, factor, "Sparse Matrix Multiplication");
      PushSparseMatrixValue(L, std::move(R));
      return;
    }
  }
  throw ScriptError("Error: Sparse Matrix Multiplication called with an unknown type!");
}

int LuaSparseMatrixMul(lua_State* L) {
  PushSparseProduct(L, 1, 2);
  return 1;
}

int LuaSparseMatrixDiv(lua_State* L) {
  const SparseMatrixType* A = korvan::CheckSparseMatrixValue(L, 1);
  SparseMatrixType R = CopySparseOperand(*A, "Sparse Matrix Division");
  if (IsSparseScalar(L, 2)) {
    ScaleSparseReal(&R, 1.0 / lua_tonumber(L, 2));
  } else if (const Complex16* z = LuaTestComplexType(L, 2)) {
    const double d = z->re * z->re + z->im * z->im;
    ScaleSparseComplex(&R, Complex16{z->re / d, -z->im / d}, "Sparse Matrix Division");
  } else {
    throw ScriptError("Error: Sparse Matrix Division called with an unknown type!");
  }
  PushSparseMatrixValue(L, std::move(R));
  return 1;
}

// Powers, comparison, length and indexing are not defined for sparse matrices: an answer of nil
// would make S == T false for equal matrices.
int LuaSparseMatrixPow(lua_State*) { throw ScriptError("Error: the power S^x is not available for sparse matrices\n"); }
int LuaSparseMatrixEq(lua_State*) { throw ScriptError("Error: the comparison S == T is not available for sparse matrices\n"); }
int LuaSparseMatrixLen(lua_State*) { throw ScriptError("Error: the length #S is not available for sparse matrices\n"); }
int LuaSparseMatrixIndex(lua_State*) { throw ScriptError("Error: indexing S[k] is not available for sparse matrices\n"); }

int LuaSparseMatrixToString(lua_State* L) {
  const SparseMatrixType* S = korvan::CheckSparseMatrixValue(L, 1);
  std::ostringstream text;
  text << "Sparse Matrix print:\n";
  for (uint32_t e = 0; e < S->nnz; ++e) {
    text << "Element " << S->row[e] + 1 << "," << S->col[e] + 1 << " = " << S->re[e];
    if (S->complex) text << " " << (S->im[e] < 0 ? "" : "+") << S->im[e] << " i";
    text << "\n";
  }
  const std::string s = text.str();
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

int LuaSparseMatrixDestroy(lua_State* L) {
  auto* S = static_cast<SparseMatrixType*>(luaL_testudata(L, 1, kSparseMatrixTypeName));
  if (S == nullptr) korvan::ThrowTypeError(L, 1, kSparseMatrixTypeName);
  FreeSparseMatrix(S);
  return 0;
}

// Complex numbers on the left of a sparse matrix reach it through the complex type.
void ComplexWithSparseMatrix(lua_State* L, korvan::ComplexOperation, int left, int right) {
  PushSparseProduct(L, lua_absindex(L, left), lua_absindex(L, right));
}

const bool kSparseComplexHandlers = [] {
  korvan::SetComplexRightOperandHandler(kSparseMatrixTypeName, korvan::ComplexOperation::Mul,
                                        &ComplexWithSparseMatrix);
  return true;
}();

}  // namespace

KORVAN_REGISTER("SparseMatrix_meta",
                {korvan::Entry<LuaSparseMatrixUnm>("__unm"), korvan::Entry<LuaSparseMatrixAdd>("__add"),
                 korvan::Entry<LuaSparseMatrixSub>("__sub"), korvan::Entry<LuaSparseMatrixMul>("__mul"),
                 korvan::Entry<LuaSparseMatrixDiv>("__div"), korvan::Entry<LuaSparseMatrixPow>("__pow"),
                 korvan::Entry<LuaSparseMatrixEq>("__eq"), korvan::Entry<LuaSparseMatrixLen>("__len"),
                 korvan::Entry<LuaSparseMatrixIndex>("__index"), korvan::Entry<LuaSparseMatrixToString>("__tostring"),
                 korvan::FinalizerEntry<LuaSparseMatrixDestroy>()});
KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaMatrixToSparseMatrix>("MatrixToSparseMatrix"),
                               korvan::Entry<LuaSparseMatrixToMatrix>("SparseMatrixToMatrix")});
