// Table form of block chains and block lists of poles for scripts.
#include "spectra/create/block_response_table_writers.h"

#include <algorithm>

#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"
#include "spectra/create/response_table_pushers.h"

using korvan::rtw::PushBlockMatrix;

// Turns block chains and block pole lists into nested Lua tables, leaving one new table on the
// stack per call. Each writer creates the outer table first, builds an inner list above it and
// stores that list with lua_rawseti, which pops it, so the outer table is back on top when the
// named fields and the metatable are set. The records are only read. Block indices count from 0 in
// the records and from 1 in Lua.
void LuaPushTable_BlockTriDiagonalMatrixType(lua_State* L, const BlockTriDiagonalMatrixType* chain) {
  const uint32_t N = chain->N, B = chain->BlockSize;
  const bool complex = chain->QComplex != 0;
  // Complex elements are read as pairs of doubles, so the lengths below double with them: 4
  // complex elements give nA = 8.
  const double* A = complex ? reinterpret_cast<const double*>(chain->A.data()) : chain->ARe.data();
  const double* Bc = complex ? reinterpret_cast<const double*>(chain->B.data()) : chain->BRe.data();
  const size_t nA = complex ? 2 * chain->A.size() : chain->ARe.size();
  const size_t nB = complex ? 2 * chain->B.size() : chain->BRe.size();
  lua_createtable(L, 2, 5);
  lua_createtable(L, int(N) + 1, 0);
  for (uint32_t k = 0; k <= N; ++k) {
    PushBlockMatrix(L, A, nA, k, B, complex);
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_rawseti(L, -2, 1);
  lua_createtable(L, int(N), 0);
  // One block fewer than the diagonal: N = 2 gives A0 to A2 but only B0 and B1.
  for (uint32_t k = 0; k < N; ++k) {
    PushBlockMatrix(L, Bc, nB, k, B, complex);
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_rawseti(L, -2, 2);
  korvan::rtw::SetResponseFields(L, chain->mu, "Tri", chain->name);
  lua_createtable(L, int(N) + 1, 0);
  for (uint32_t k = 0; k <= N; ++k) {
    // A BlockSizes list shorter than N + 1 is filled up with the common size B.
    lua_pushnumber(L, k < chain->BlockSizes.size() ? double(chain->BlockSizes[k]) : double(B));
    lua_rawseti(L, -2, int(k) + 1);
  }
  lua_setfield(L, -2, "BlockSize");
  korvan::rtw::SetResponseMeta(L);
}

void LuaPushTable_BlockTriDiagonalMatrixType(lua_State* L, const void* chain) {
  // The cast selects the typed overload; without it this function would call itself forever.
  LuaPushTable_BlockTriDiagonalMatrixType(L, static_cast<const BlockTriDiagonalMatrixType*>(chain));
}

void LuaPushTable_BlockListOfPoles(lua_State* L, const BlockListOfPoles* P) {
  const uint32_t N = P->N, B = P->BlockSize;
  const bool complex = P->QComplex != 0;
  const size_t width = complex ? 2 : 1, record = P->RecordLength() * width, bb = P->BlockElements() * width;
  // When Poles is shorter than the record's counts require, nothing is read from it and the table
  // keeps its shape with zero energies and blocks.
  const bool whole = P->Poles.size() >= P->ElementCount() * width;
  lua_createtable(L, 2, 3);
  lua_createtable(L, int(N) + 1, 0);
  {
    CompactMatrixType A0;
    A0.Ni = B;
    A0.Nj = B;
    A0.QComplex = complex ? 1 : 0;
    A0.data.assign(bb, 0.0);
    // A0 lies behind the N pole records, with no leading element to skip.
    if (whole) std::copy(P->Poles.begin() + N * record, P->Poles.begin() + N * record + bb, A0.data.begin());
    LuaPushTable_CompactMatrixType(L, &A0);
    lua_rawseti(L, -2, 1);
  }
  for (uint32_t i = 0; i < N; ++i) {
    lua_pushnumber(L, whole ? P->Energy(i) : 0.0);
    // Slot 1 holds A0, so the energy of pole i = 0 goes to slot 2.
    lua_rawseti(L, -2, int(i) + 2);
  }
  lua_rawseti(L, -2, 1);
  lua_createtable(L, int(N), 0);
  for (uint32_t i = 0; i < N; ++i) {
    CompactMatrixType W;
    W.Ni = B;
    W.Nj = B;
    W.QComplex = complex ? 1 : 0;
    W.data.assign(bb, 0.0);
    // Skips the record's first element, one double when real and two when complex, to reach the
    // weight block.
    if (whole) std::copy(P->Poles.begin() + i * record + width, P->Poles.begin() + i * record + width + bb, W.data.begin());
    LuaPushTable_CompactMatrixType(L, &W);
    lua_rawseti(L, -2, int(i) + 1);
  }
  lua_rawseti(L, -2, 2);
  korvan::rtw::SetResponseFields(L, P->mu, "ListOfPoles", P->name);
  korvan::rtw::SetResponseMeta(L);
}

void LuaPushTable_BlockListOfPoles(lua_State* L, const void* P) {
  LuaPushTable_BlockListOfPoles(L, static_cast<const BlockListOfPoles*>(P));
}
