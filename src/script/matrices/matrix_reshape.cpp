// The Matrix library's reshaping functions: spin doubling and its inverse, enlargement by a
// Kronecker identity, expansion, joining of block grids and submatrices. Every function answers
// in the form of its matrix argument.
#include <lua.hpp>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "numeric/compact_matrix_blocks.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::MatrixArgument;
using korvan::ScriptError;

namespace {

// Both the check made before allocation and the one made after it end here, so a script sees one
// message whichever of them catches the shortage. The sizes are long long because a refused
// product can exceed what the record's own fields hold.
[[noreturn]] void ThrowNoResultStorage(const char* function, long long rows, long long cols) {
  throw ScriptError(
      Format("Error in %s: out of memory for a result of %lld rows and %lld columns\n", function, rows, cols));
}

// The block routines return a record and no status, so a failed allocation is recognised by
// comparing that record with the size it should have. The data vector counts doubles, two per
// complex element: a complex 2 x 3 result must hold 12 of them, a real one 6.
void CheckResultStorage(const char* function, const CompactMatrixType& R, long long rows, long long cols) {
  if (R.Ni != rows || R.Nj != cols || R.data.size() != (R.QComplex ? 2u : 1u) * R.ElementCount())
    ThrowNoResultStorage(function, rows, cols);
}

// A result that cannot fit in memory is refused before it is allocated, with the same message.
void RequireResultStorage(const char* function, long long rows, long long cols, bool complex) {
  // Rows and columns must not be negative here, since the conversion to uint64_t would turn -1
  // into an enormous size. The callers rule that out first. An element takes 16 bytes when complex
  // and 8 when real.
  if (!korvan::FitsInMemory(korvan::RequestBytes{uint64_t(rows), uint64_t(cols), complex ? 16u : 8u}))
    ThrowNoResultStorage(function, rows, cols);
}

// R = M (x) 1_k by the library's MatrixEnlarge; the size is checked here first (the library only
// prints its refusal), and a result without its storage is an allocation failure.
CompactMatrixType KroneckerIdentity(const char* function, const CompactMatrixType& M, long long k) {
  // The products are formed in long long, so they can be compared with INT_MAX before anything
  // narrower holds them. With k = 2 and 1500000000 rows the product is 3000000000, above
  // 2147483647, and the call is refused.
  if (k * static_cast<long long>(M.Ni) > INT_MAX || k * static_cast<long long>(M.Nj) > INT_MAX)
    throw ScriptError(Format("Error in %s: a result of %lld rows and %lld columns is too large\n", function,
                             k * static_cast<long long>(M.Ni), k * static_cast<long long>(M.Nj)));
  RequireResultStorage(function, k * M.Ni, k * M.Nj, M.QComplex != 0);
  CompactMatrixType R = MatrixEnlarge(M, k);
  CheckResultStorage(function, R, k * M.Ni, k * M.Nj);
  return R;
}

// Spin doubling is the enlargement with the fixed factor 2, so a 2 x 3 matrix gives a 4 x 6 one
// and the size and memory checks of KroneckerIdentity apply unchanged.
int LuaMatrixAddSpin(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("MatrixAddSpin called with %d arguments. 1 expected, a matrix.\n", n));
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  korvan::PushMatrixResult(L, KroneckerIdentity("MatrixAddSpin", *A.record, 2), A.userdata);
  return 1;
}

int LuaRemoveSpin(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1)
    throw ScriptError(Format("Error: LuaRemoveSpin called with %d argmuents, only 1 expected, a Matrix.", n));
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  const CompactMatrixType& M = *A.record;
  // Halving must be exact, because CheckResultStorage below compares the result with Ni / 2 and Nj
  // / 2. A 4 x 6 matrix passes and must come back as 2 x 3; 3 x 4 is refused. A dimension of 0
  // counts as even.
  if (M.Ni % 2 != 0 || M.Nj % 2 != 0)
    throw ScriptError(Format("Error: LuaRemoveSpin called with a matrix of dimension %d times %d. Number of rows and "
                             "columns must each be even.",
                             int(M.Ni), int(M.Nj)));
  CompactMatrixType R = removeSpin(M);
  CheckResultStorage("LuaRemoveSpin", R, M.Ni / 2, M.Nj / 2);
  korvan::PushMatrixResult(L, std::move(R), A.userdata);
  return 1;
}

int LuaMatrixEnlarge(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2)
    throw ScriptError(Format("MatrixEnlarge called with %d arguments. 2 expected, a matrix and the factor by which it "
                             "is to be expanded.\n",
                             n));
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  const long long k = korvan::CheckTruncatedNumber(L, 2);
  // A negative factor has no meaning; 0 gives the empty matrix.
  if (k < 0) korvan::ThrowArgError(L, 2, Format("the factor %lld of MatrixEnlarge must not be negative", k));
  // This bound also protects KroneckerIdentity, which multiplies the factor by the matrix
  // dimensions in long long before it tests the product.
  if (k > INT_MAX) korvan::ThrowArgError(L, 2, Format("the factor %lld of MatrixEnlarge is too large", k));
  korvan::PushMatrixResult(L, KroneckerIdentity("MatrixEnlarge", *A.record, k), A.userdata);
  return 1;
}

// Takes the matrix, the new size and an optional diagonal value. Memory is checked up front only
// for a square matrix that does not shrink: a 3 x 3 matrix expanded to 5 is checked as 5 x 5,
// while a requested size of 2 goes straight to the block routine.
int LuaMatrixExpand(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3)
    throw ScriptError(Format("MatrixExpand called with %d arguments. 2 or 3 expected, a matrix, the new matrix size, "
                             "and possibly a value for the entries on the new diagonal.\n",
                             n));
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  const long long size = korvan::CheckTruncatedNumber(L, 2);
  // Stays zero when the third argument is left out. A value with a nonzero imaginary part makes
  // the memory check count 16 bytes per element even for a real matrix.
  Complex16 value{0.0, 0.0};
  if (n == 3) {
    // The complex type is tried first; anything else has to pass as a plain number and gets a zero
    // imaginary part.
    if (const Complex16* z = LuaTestComplexType(L, 3))
      value = *z;
    else
      value = Complex16{korvan::CheckNumber(L, 3), 0.0};
  }
  // The sizes the block routine refuses with its own message go to it.
  if (A.record->Ni == A.record->Nj && size >= static_cast<long long>(A.record->Ni) && size <= INT_MAX)
    RequireResultStorage("MatrixExpand", size, size, A.record->QComplex != 0 || value.im != 0.0);
  korvan::PushMatrixResult(L, MatrixExpand(*A.record, size, value), A.userdata);
  return 1;
}

// A number or numeric string that is not a table.
bool IsNumberArgument(lua_State* L, int idx) { return lua_type(L, idx) != LUA_TTABLE && lua_isnumber(L, idx); }

// Works in two steps: the loops turn the script's table of rows into a grid of pointers to blocks,
// then the block routine joins them. The grid owns nothing, so the zero block, the records in
// `read` and argument 1 must all outlive that last call.
int LuaMatrixFlatten(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1)
    throw ScriptError(Format("MatrixFlatten called with %d arguments. 1 expected, Table of tables of tables of "
                             "tables of numbers.\n",
                             n));
  korvan::CheckTable(L, 1);
  const size_t blockRows = lua_rawlen(L, 1);
  // The first row fixes the number of block columns for the whole grid. If the first entry is not
  // a table this stays 0, and the row loop then raises the type error for it.
  size_t blockCols = 0;
  if (blockRows > 0) {
    lua_rawgeti(L, 1, 1);
    if (lua_istable(L, -1)) blockCols = lua_rawlen(L, -1);
    lua_pop(L, 1);
  }
  // Userdata blocks stay alive in the grid table (argument 1) while they are joined; blocks read
  // from tables are owned by `read` (their records do not move when it grows).
  const CompactMatrixType zeroBlock = CompactnullMatrix();
  std::vector<MatrixArgument> read;
  std::vector<std::vector<const CompactMatrixType*>> grid(blockRows);
  bool userdata = false;
  for (size_t r = 1; r <= blockRows; ++r) {
    lua_rawgeti(L, 1, static_cast<int>(r));
    // An absolute index keeps naming the row while its entries are pushed above it.
    const int row = lua_gettop(L);
    if (!lua_istable(L, row)) korvan::ThrowTypeError(L, row, "table", 1);
    for (size_t c = 1; c <= blockCols; ++c) {
      // A row shorter than the first one yields nil here, which is neither a number nor a matrix
      // and so ends in the type error below.
      lua_rawgeti(L, row, static_cast<int>(c));
      if (IsNumberArgument(L, -1)) {
        const double x = lua_tonumber(L, -1);
        // Only zero may stand in for a block. A NaN compares unequal to zero and is refused too,
        // while the string "0" is accepted because numeric strings count as numbers.
        if (x != 0.0)
          throw ScriptError(
              Format("MatrixFlatten called with entry %.14g. Matrix or 0 expected.\n", x));
        // All zero entries share this one record, so they cost a pointer each.
        grid[r - 1].push_back(&zeroBlock);
      } else {
        if (!lua_istable(L, -1) && korvan::TestMatrixValue(L, -1) == nullptr)
          korvan::ThrowTypeError(L, -1, "table", 1);
        read.push_back(korvan::CheckMatrixArgument(L, -1));
        // One userdata block is enough to make the joined result userdata, even if the other
        // blocks are tables.
        userdata = userdata || read.back().userdata;
        grid[r - 1].push_back(read.back().record);
      }
      // Popping each entry, and each row after it, keeps the stack depth constant however large
      // the grid is.
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  korvan::PushMatrixResult(L, MatrixFlatten(grid, true), userdata);
  return 1;
}

// Entry `key` of the two-element table at idx, as a truncated number.
long long RangeEnd(lua_State* L, int idx, int key) {
  lua_rawgeti(L, idx, key);
  // A missing end is read as nil and is refused here with the usage message.
  if (!IsNumberArgument(L, -1)) throw ScriptError("Error, Submatrix expected input (M, {r0, rn}, {c0, cn}).");
  const long long x = korvan::CheckTruncatedNumber(L, -1);
  lua_pop(L, 1);
  return x;
}

// An index list of Matrix.Sub turned into indices counted from 0.
std::vector<long long> SubmatrixIndexList(lua_State* L, int idx, const CompactMatrixType& M) {
  // Order and duplicates of the script's list are kept. For a 5 x 5 matrix, {1, -1, -5} becomes 0,
  // 4, 0.
  const size_t n = lua_rawlen(L, idx);
  if (n == 0) throw ScriptError("Error: Submatrix called with unknown type for second argument!");
  std::vector<long long> list;
  list.reserve(n);
  for (size_t a = 1; a <= n; ++a) {
    lua_rawgeti(L, idx, static_cast<int>(a));
    if (!IsNumberArgument(L, -1)) throw ScriptError("Error: Submatrix called with unknown type for second argument!");
    const long long p = korvan::CheckTruncatedNumber(L, -1);
    lua_pop(L, 1);
    if (p > 0) {
      list.push_back(p - 1);
    } else if (p == 0) {
      throw ScriptError("Matrix elements are indexed starting at 1. Index 0 found\n");
    } else {
      // The one list selects both rows and columns, so "from the end" has a single meaning only
      // when the two dimensions agree.
      if (M.Ni != M.Nj)
        throw ScriptError(
            "Negative index found for submatrix. Counting from the end can only be used for square matrices\n");
      // The lowest index allowed is -Ni, which maps to 0; for 5 rows, -6 would give -1.
      if (-p > static_cast<long long>(M.Ni))
        throw ScriptError("Negative index found for submatrix with absolute value larger than dimension of matrix\n");
      list.push_back(static_cast<long long>(M.Ni) + p);
    }
  }
  return list;
}

// The number and types of the arguments select the call form. Each branch converts the script's
// indices, counted from 1, to offsets from 0 and fills R; the emptiness test and the push at the
// end are common to all of them.
int LuaSubmatrix(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2 && n != 3 && n != 5)
    throw ScriptError(Format(
        "Submatrix called with %d arguments. Expected either 2 (matrix and size of submatrix, or alternatively matrix "
        "and list of indices), 3 (matrix, number of rows and number of columns of submatrix, or alternatively matrix, "
        "table with first and last index of row, table with first and last index of column) or 5 (matrix, first row "
        "index, number of rows, first column index, number of columns).\n",
        n));
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  const CompactMatrixType& M = *A.record;
  CompactMatrixType R;
  if (n == 2) {
    if (IsNumberArgument(L, 2)) {
      const long long size = korvan::CheckTruncatedNumber(L, 2);
      R = Submatrix(M, size, size);
    } else if (lua_istable(L, 2)) {
      R = Submatrix(M, SubmatrixIndexList(L, 2, M));
    } else {
      throw ScriptError("Error: Submatrix called with unknown type for second argument!");
    }
  } else if (n == 3 && lua_istable(L, 2) && lua_istable(L, 3)) {
    if (lua_rawlen(L, 2) != 2 || lua_rawlen(L, 3) != 2)
      throw ScriptError("Error, Submatrix expected input (M, {r0, rn}, {c0, cn}).");
    const long long r0 = RangeEnd(L, 2, 1), rn = RangeEnd(L, 2, 2);
    const long long c0 = RangeEnd(L, 3, 1), cn = RangeEnd(L, 3, 2);
    // Both ends of a range are included, so {2, 4} becomes offset 1 and a count of 4 - 2 + 1 = 3.
    R = Submatrix(M, r0 - 1, rn - r0 + 1, c0 - 1, cn - c0 + 1);
  } else if (n == 3) {
    const long long rows = korvan::CheckTruncatedNumber(L, 2);
    const long long cols = korvan::CheckTruncatedNumber(L, 3);
    R = Submatrix(M, rows, cols);
  } else {
    const long long r0 = korvan::CheckTruncatedNumber(L, 2), rows = korvan::CheckTruncatedNumber(L, 3);
    const long long c0 = korvan::CheckTruncatedNumber(L, 4), cols = korvan::CheckTruncatedNumber(L, 5);
    // Only the first indices shift by one; the counts pass unchanged. Arguments 2, 3, 1, 2 after
    // the matrix mean 3 rows from offset 1 and 2 columns from offset 0.
    R = Submatrix(M, r0 - 1, rows, c0 - 1, cols);
  }
  // A result without rows or columns is treated as a failure, so a script does not receive an
  // empty matrix from Sub.
  if (R.Ni == 0 || R.Nj == 0) throw ScriptError("Submatrix failed.");
  korvan::PushMatrixResult(L, std::move(R), A.userdata);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Matrix_func",
                {korvan::Entry<LuaMatrixAddSpin>("AddSpin"), korvan::Entry<LuaRemoveSpin>("RemoveSpin"),
                 korvan::Entry<LuaMatrixEnlarge>("Enlarge"), korvan::Entry<LuaMatrixExpand>("Expand"),
                 korvan::Entry<LuaMatrixFlatten>("Flatten"), korvan::Entry<LuaSubmatrix>("Sub")});
// The same function serves both names, so a change to its checks or messages reaches callers of
// either.
KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaRemoveSpin>("RemoveSpin")});
