// Element access of Matrix_Type values: M[i] row proxies, M[i][j] elements, index lists that pick
// several rows or columns, row and block assignments, the shape names (M.Ni, M.Dim, ...) and the
// bound accessor M.Elem(i, j). A row proxy is a small table {__Matrix = M, __Row = index or list}
// that reaches into M's record on every access, so it never holds a pointer that a later change
// of M (a row turning the matrix complex, a release) could leave dangling.
#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Raised where the key, or the __Row of a proxy, has a type that no branch handles, such as a
// boolean or nil.
constexpr const char* kUnrecognisedType = "Error: Matrix indexed with unrecognised type!";

// `idx` is where the value lies on the stack, `argument` the number that the error message gives.
// They differ where the matrix comes from a proxy field or a closure's upvalue: it is then looked
// up at -1 but reported as argument 1.
CompactMatrixType* CheckMatrixValue(lua_State* L, int idx, int argument) {
  CompactMatrixType* M = korvan::TestMatrixValue(L, idx);
  if (M == nullptr) korvan::ThrowTypeError(L, idx, kMatrixTypeName, argument);
  return M;
}

// ---- indices -----------------------------------------------------------------------------------

// M[k] as a key of the userdata, checked against the rows; returns k unchanged.
int CheckUserdataRow(int k, const CompactMatrixType& M) {
  // Held as a signed 64-bit number, so that -rows below is a true negative and the comparisons
  // with k are signed.
  const long long rows = M.Ni;
  if (k == 0)
    throw ScriptError(Format(
        "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(%d), ..., -1,1,...,Nrow] in the matrix\n",
        int(rows)));
  // With 3 rows, 1 to 3 and -3 to -1 pass; 4 is refused here and -4 by the next check.
  if (k > rows)
    throw ScriptError(Format(
        "Error: Matrix indexed with number %d. Indices can not be larger than the number of rows (%d) in the matrix\n",
        k, int(rows)));
  if (k < -rows)
    throw ScriptError(Format("Error: Matrix indexed with number %d. Indices can not be smaller than minus the number "
                             "of rows (%d) in the matrix\n",
                             k, int(rows)));
  // The sign is kept on purpose: a proxy stores the index as the script counted it and resolves it
  // at each access.
  return k;
}

uint32_t ResolveUserdataRow(int k, const CompactMatrixType& M) {
  CheckUserdataRow(k, M);
  // Negative indices count from the end. With 3 rows, 2 gives 1, -1 gives 3 - 1 = 2 and -3 gives
  // 0. The check above guarantees that the sum is not negative, so the cast to unsigned does not
  // wrap.
  return static_cast<uint32_t>(k > 0 ? k - 1 : static_cast<long long>(M.Ni) + k);
}

// Kept apart from the range error because ResolveElement must report a zero column before it looks
// at the row range.
void ThrowColumnZero(const CompactMatrixType& M) {
  throw ScriptError(Format(
      "Error: Matrix indexed with zero. Indices must be in the range [-Ncol(%d), ..., -1,1,...,Ncol] in the matrix\n",
      int(M.Nj)));
}

void ThrowColumnRange(int k, const CompactMatrixType& M) {
  throw ScriptError(Format(
      "Error: Matrix index out of range (%d). Indices must be in the range [-Ncol(%d), ..., -1,1,...,Ncol] in the "
      "matrix\n",
      k, int(M.Nj)));
}

// Zero counts as in range here, so a caller has to rule it out first, as ResolveColumn does.
bool ColumnInRange(int k, const CompactMatrixType& M) {
  const long long cols = M.Nj;
  return k <= cols && k >= -cols;
}

// From the script's column number to the zero-based one: with 4 columns, 1 gives 0, 4 gives 3 and
// -1 gives 4 - 1 = 3. Zero and numbers beyond 4 either way raise an error, so a returned column
// can be used for storage without another check.
uint32_t ResolveColumn(int k, const CompactMatrixType& M) {
  if (k == 0) ThrowColumnZero(M);
  if (!ColumnInRange(k, M)) ThrowColumnRange(k, M);
  return static_cast<uint32_t>(k > 0 ? k - 1 : static_cast<long long>(M.Nj) + k);
}

// The entries 1..raw length of the index list at idx, truncated; an entry that is neither a number
// nor a numeric string raises the standard type error for `argument`.
std::vector<int> IndexList(lua_State* L, int idx, int argument) {
  // The raw length, so a __len metamethod on the list has no say. An empty list gives an empty
  // vector, and the callers then read or write no elements.
  const size_t n = lua_rawlen(L, idx);
  std::vector<int> list;
  list.reserve(n);
  for (size_t a = 1; a <= n; ++a) {
    lua_rawgeti(L, idx, static_cast<int>(a));
    int isNumber = 0;
    // The flag is needed because a failed conversion also returns 0, which could not be told from
    // an entry that is 0.
    const double x = lua_tonumberx(L, -1, &isNumber);
    if (!isNumber) korvan::ThrowTypeError(L, -1, "number", argument);
    list.push_back(korvan::IntegerIndex(x));
    lua_pop(L, 1);
  }
  return list;
}

// Order and duplicates are kept, so the position in the result is the position in the script's
// list. The whole list is resolved before the caller gets it: one bad index raises its error
// before an element is read or written.
std::vector<uint32_t> ResolveRows(const std::vector<int>& list, const CompactMatrixType& M) {
  std::vector<uint32_t> rows;
  rows.reserve(list.size());
  for (int k : list) rows.push_back(korvan::ResolveProxyRow(k, M));
  return rows;
}

// The counterpart for columns: with 4 columns the list {1, 1, -1} gives {0, 0, 3}.
std::vector<uint32_t> ResolveColumns(const std::vector<int>& list, const CompactMatrixType& M) {
  std::vector<uint32_t> cols;
  cols.reserve(list.size());
  for (int k : list) cols.push_back(ResolveColumn(k, M));
  return cols;
}

// ---- element writes ----------------------------------------------------------------------------

void MakeComplex(CompactMatrixType* M) {
  // The value must not go into the real block when the complex one cannot be had.
  if (MakeCompactRealMatrixComplex(M) != 0)
    throw ScriptError("Error: Matrix could not be made complex for a complex element (out of memory)\n");
}

// Follows the storage that the matrix has now. A real number put into a complex matrix gets a zero
// imaginary part, and the matrix stays complex even if no imaginary part is left in it.
void StoreNumber(CompactMatrixType* M, uint32_t i, uint32_t j, double x) {
  if (M->QComplex)
    M->C(i, j) = Complex16{x, 0.0};
  else
    M->Re(i, j) = x;
}

void StoreComplex(CompactMatrixType* M, uint32_t i, uint32_t j, Complex16 z) {
  // The first complex value converts the whole matrix, and later ones find it converted. The test
  // is on the value's type and not on its imaginary part, so a complex value with a zero imaginary
  // part converts the matrix too.
  if (!M->QComplex) MakeComplex(M);
  M->C(i, j) = z;
}

// Stores the script value at idx as element (i, j); false when it is neither a number, a numeric
// string nor a complex value (nothing is written then).
bool StoreValue(lua_State* L, int idx, CompactMatrixType* M, uint32_t i, uint32_t j) {
  int isNumber = 0;
  // Numbers are tried first, and lua_tonumberx takes numeric strings as well, so "2.5" is stored
  // as 2.5.
  const double x = lua_tonumberx(L, idx, &isNumber);
  if (isNumber) {
    StoreNumber(M, i, j, x);
    return true;
  }
  if (const Complex16* z = LuaTestComplexType(L, idx)) {
    StoreComplex(M, i, j, *z);
    return true;
  }
  return false;
}

// The message gives the resolved position counted from 1, not the index as the script wrote it: a
// bad value for column -1 of a matrix with 4 columns is reported at column 4.
void StoreProxyValue(lua_State* L, int idx, CompactMatrixType* M, uint32_t i, uint32_t j) {
  if (!StoreValue(L, idx, M, i, j))
    throw ScriptError(Format("Error trying to set matrix element %d,%d to a value of unknown type\n", int(i + 1),
                             int(j + 1)));
}

// ---- the userdata ------------------------------------------------------------------------------

// A new row proxy for the userdata at 1 with the __Row value on top of the stack (popped).
void PushRowProxy(lua_State* L) {
  // An absolute index, since the pushes below move the top of the stack.
  const int row = lua_gettop(L);
  lua_createtable(L, 0, 2);
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, "__Matrix");
  lua_pushvalue(L, row);
  lua_setfield(L, -2, "__Row");
  // The metatable is what leads P[j], P[j] = x and #P to the row handlers below. If the global
  // holds no table, the proxy is left as a plain table with its two fields.
  korvan::RawGlobal(L, "MatrixRowMeta");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
  // Takes out the __Row value from below the proxy, so that the proxy alone is on top as the
  // handler's result.
  lua_remove(L, row);
}

// Declared ahead because LuaMatrixIndex wraps it in a closure before its definition.
int LuaMatrixElem(lua_State* L);

int LuaMatrixLen(lua_State* L) {
  const CompactMatrixType* M = CheckMatrixValue(L, 1, 1);
  lua_pushnumber(L, M->Ni);
  return 1;
}

// Whole names are compared and case counts, so each accepted spelling has to be listed by the
// caller.
bool NameIs(const char* key, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::strcmp(key, name) == 0) return true;
  return false;
}

// Answers M[key] by the key's type: a number or a list makes a row proxy, a string gives a shape
// value or the Elem accessor. lua_type does not take a numeric string for a number, so M["1"] ends
// in the unrecognised string error.
int LuaMatrixIndex(lua_State* L) {
  const CompactMatrixType* M = CheckMatrixValue(L, 1, 1);
  switch (lua_type(L, 2)) {
    case LUA_TNUMBER: {
      // Checked at once, so a bad row raises its error at M[k] even if the proxy is not used
      // afterwards. The proxy keeps the truncated index with its sign: M[2.7] stores 2 and M[-1]
      // stores -1.
      const int k = CheckUserdataRow(korvan::IntegerIndex(lua_tonumber(L, 2)), *M);
      lua_pushnumber(L, k);
      PushRowProxy(L);
      return 1;
    }
    case LUA_TTABLE: {
      const size_t n = lua_rawlen(L, 2);
      // The proxy gets its own copy of the list, so later changes to the script's table do not
      // change which rows it picks.
      lua_createtable(L, static_cast<int>(n), 0);
      for (size_t a = 1; a <= n; ++a) {
        lua_rawgeti(L, 2, static_cast<int>(a));
        int isNumber = 0;
        const double x = lua_tonumberx(L, -1, &isNumber);
        if (!isNumber) korvan::ThrowTypeError(L, -1, "number", 2);
        // Called for its errors only. The entry goes into the copy as it was written, so 2.7 or
        // "2" stays that way in __Row and is truncated by IndexList when the proxy is used.
        CheckUserdataRow(korvan::IntegerIndex(x), *M);
        lua_rawseti(L, -2, static_cast<int>(a));
      }
      PushRowProxy(L);
      return 1;
    }
    case LUA_TSTRING: {
      const char* key = lua_tostring(L, 2);
      if (NameIs(key, {"Ni", "NRow", "Nrow"})) {
        lua_pushnumber(L, M->Ni);
      } else if (NameIs(key, {"Nj", "NCol", "Ncol", "NColumn", "Ncolumn"})) {
        lua_pushnumber(L, M->Nj);
      } else if (NameIs(key, {"Dim", "dim"})) {
        // A new table at each read; a script that changes it does not change the matrix.
        lua_createtable(L, 2, 0);
        lua_pushnumber(L, M->Ni);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, M->Nj);
        lua_rawseti(L, -2, 2);
      } else if (NameIs(key, {"Elem", "elem"})) {
        // The userdata becomes the closure's upvalue. That keeps the matrix from being collected
        // while a script holds only the accessor, as after local e = M.Elem.
        lua_pushvalue(L, 1);
        lua_pushcclosure(L, &korvan::LuaProtected<LuaMatrixElem>, 1);
      } else {
        throw ScriptError(Format("Error: Matrix indexed with unrecognised string %s", key));
      }
      return 1;
    }
    default:
      throw ScriptError(kUnrecognisedType);
  }
}

// Assigns a whole row, M[i] = {...}. An element assignment M[i][j] = x does not come here: Lua
// first reads M[i] through __index, and the proxy's own __newindex then does the write.
int LuaMatrixNewIndex(lua_State* L) {
  CompactMatrixType* M = CheckMatrixValue(L, 1, 1);
  switch (lua_type(L, 2)) {
    case LUA_TNUMBER:
      break;
    case LUA_TTABLE:
      throw ScriptError("Error: Matrix indexed with a table. Not implemented");
    case LUA_TSTRING:
      throw ScriptError("Error: Matrix indexed with a string assigned to a value. That is not an option.");
    default:
      throw ScriptError(kUnrecognisedType);
  }
  const int k = korvan::IntegerIndex(lua_tonumber(L, 2));
  const uint32_t i = ResolveUserdataRow(k, *M);
  if (!lua_istable(L, 3))
    throw ScriptError(
        Format("Error: Matrix you try to set row %d equal to somehting that is not a table\n", k));
  const size_t length = lua_rawlen(L, 3);
  // The lengths must match exactly; a shorter table does not mean a partial row.
  if (length != M->Nj)
    throw ScriptError(Format(
        "Error: Matrix you try to set row %d equal to a table of length %d whereas the matrix has %d columns\n", k,
        int(length), int(M->Nj)));
  // Entries are stored one after the other, so those before a bad one have been written when the
  // error is raised. A complex entry may convert the matrix midway: in {1, z, 4} the 1 goes into
  // real storage, z converts the matrix with it, and 4 is then stored with a zero imaginary part.
  for (uint32_t j = 0; j < M->Nj; ++j) {
    lua_rawgeti(L, 3, static_cast<int>(j + 1));
    if (!StoreValue(L, -1, M, i, j))
      throw ScriptError(
          Format("Error in reading table at position %d real or complex number expected \n", int(j + 1)));
    lua_pop(L, 1);
  }
  return 0;
}

// M.Elem(i, j): the matrix is the closure's upvalue.
int LuaMatrixElem(lua_State* L) {
  // Read before the upvalue is pushed, which would add to the count. The accessor is called with a
  // dot: M:Elem(1, 2) passes the matrix as a third argument and is refused.
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("Error: Matrix.Elem called with %d arguments, 2 expected: i and j.", n));
  // Numeric strings pass as well, and IntegerIndex makes whole indices of both arguments below.
  if (!lua_isnumber(L, 1)) throw ScriptError("Error: First element in Matrix.Elem should be an integer!");
  if (!lua_isnumber(L, 2)) throw ScriptError("Error: Second element in Matrix.Elem should be an integer!");
  lua_pushvalue(L, lua_upvalueindex(1));
  const CompactMatrixType* M = CheckMatrixValue(L, -1, 1);
  const int i = korvan::IntegerIndex(lua_tonumber(L, 1));
  const int j = korvan::IntegerIndex(lua_tonumber(L, 2));
  const long long rows = M->Ni, cols = M->Nj;
  // Checks its own ranges instead of using the helpers above, since its messages name i and j.
  if (i == 0 || i > rows || i < -rows)
    throw ScriptError(Format("Error in Matrix.Elem: Index i=%d lies outside of range +-[1,%d].", i, int(rows)));
  if (j == 0 || j > cols || j < -cols)
    throw ScriptError(Format("Error in Matrix.Elem: Index j=%d lies outside of range +-[1,%d].", j, int(cols)));
  const size_t r = static_cast<size_t>(i > 0 ? i - 1 : rows + i);
  const size_t c = static_cast<size_t>(j > 0 ? j - 1 : cols + j);
  korvan::PushMatrixElement(L, *M, r, c, false);
  return 1;
}

// ---- row proxies -------------------------------------------------------------------------------

// The fields of the proxy at 1, read raw (a proxy whose fields were removed must not reach its own
// metamethods): the matrix, and __Row left at stack index `row`.
struct Proxy {
  // Points at the matrix for the length of one call. ReadProxy pops the userdata again, but the
  // proxy at 1 still refers to it through __Matrix, which keeps it from being collected meanwhile.
  CompactMatrixType* M;
  int row;
  // Decided by lua_type, so a __Row that is a numeric string sets neither flag. With both false
  // the handlers raise the unrecognised type error.
  bool single;  // __Row is one number
  bool list;    // __Row is a table
};

// Comes first in each of the row handlers. It leaves exactly one more value on the stack, the
// __Row, which must stay there because `row` refers to it.
Proxy ReadProxy(lua_State* L) {
  korvan::CheckTable(L, 1);
  lua_pushliteral(L, "__Matrix");
  lua_rawget(L, 1);
  Proxy p{CheckMatrixValue(L, -1, 1), 0, false, false};
  lua_pop(L, 1);
  lua_pushliteral(L, "__Row");
  lua_rawget(L, 1);
  // Absolute, so it still holds after further pushes. The __Row lies above the handler's
  // arguments, so the key at 2 and the assigned value at 3 keep their places.
  p.row = lua_gettop(L);
  p.single = lua_type(L, p.row) == LUA_TNUMBER;
  p.list = lua_istable(L, p.row);
  return p;
}

// Only meaningful when p.single is set; lua_tonumber would turn another kind of __Row into 0.
int SingleRowIndex(lua_State* L, const Proxy& p) { return korvan::IntegerIndex(lua_tonumber(L, p.row)); }

// Element (r, c) of a proxy read with its own order of checks: row zero, column zero, row range,
// column range.
void ResolveElement(int r, int c, const CompactMatrixType& M, uint32_t* i, uint32_t* j) {
  // Called for its error on a zero row; the result is not used. For row 5 and column 0 of a matrix
  // with 3 rows, the column zero error comes before the one for the row range.
  if (r == 0) korvan::ResolveProxyRow(0, M);
  if (c == 0) ThrowColumnZero(M);
  *i = korvan::ResolveProxyRow(r, M);
  *j = ResolveColumn(c, M);
}

// What the length counts depends on the proxy: #M[2] is the number of columns, #M[{1, 3}] is 2,
// the number of rows picked.
int LuaMatrixRowLen(lua_State* L) {
  const Proxy p = ReadProxy(L);
  if (p.single)
    lua_pushnumber(L, p.M->Nj);
  else if (p.list)
    lua_pushnumber(L, static_cast<lua_Number>(lua_rawlen(L, p.row)));
  else
    throw ScriptError(kUnrecognisedType);
  return 1;
}

// The kinds of __Row and key choose the shape of the result: number and number give one element,
// one number and one list give a flat list, two lists give a list of rows. Indices are resolved
// before a result table is made. A string key, even "2", matches no branch.
int LuaMatrixRowIndex(lua_State* L) {
  const Proxy p = ReadProxy(L);
  const CompactMatrixType& M = *p.M;
  const int keyType = lua_type(L, 2);
  if (p.single && keyType == LUA_TNUMBER) {
    uint32_t i = 0, j = 0;
    ResolveElement(SingleRowIndex(L, p), korvan::IntegerIndex(lua_tonumber(L, 2)), M, &i, &j);
    korvan::PushMatrixElement(L, M, i, j, true);
    return 1;
  }
  if (p.single && keyType == LUA_TTABLE) {
    const uint32_t i = korvan::ResolveProxyRow(SingleRowIndex(L, p), M);
    // Arguments of IndexList are the stack position and then the number used in its type error: 2
    // stands for the key here, and 1 for the proxy where the list is its __Row.
    const std::vector<uint32_t> cols = ResolveColumns(IndexList(L, 2, 2), M);
    lua_createtable(L, static_cast<int>(cols.size()), 0);
    for (size_t b = 0; b < cols.size(); ++b) {
      korvan::PushMatrixElement(L, M, i, cols[b], true);
      lua_rawseti(L, -2, static_cast<int>(b + 1));
    }
    return 1;
  }
  // M[{1, 3}][2] gives the flat list {M[1][2], M[3][2]}. The column is resolved before the rows,
  // so its error comes first if both are bad.
  if (p.list && keyType == LUA_TNUMBER) {
    const uint32_t j = ResolveColumn(korvan::IntegerIndex(lua_tonumber(L, 2)), M);
    const std::vector<uint32_t> rows = ResolveRows(IndexList(L, p.row, 1), M);
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (size_t a = 0; a < rows.size(); ++a) {
      korvan::PushMatrixElement(L, M, rows[a], j, true);
      lua_rawseti(L, -2, static_cast<int>(a + 1));
    }
    return 1;
  }
  // M[{1, 2}][{1, 3}] gives {{M[1][1], M[1][3]}, {M[2][1], M[2][3]}}: the outer table runs over
  // the row list and the inner ones over the column list.
  if (p.list && keyType == LUA_TTABLE) {
    const std::vector<uint32_t> rows = ResolveRows(IndexList(L, p.row, 1), M);
    const std::vector<uint32_t> cols = ResolveColumns(IndexList(L, 2, 2), M);
    lua_createtable(L, static_cast<int>(rows.size()), 0);
    for (size_t a = 0; a < rows.size(); ++a) {
      lua_createtable(L, static_cast<int>(cols.size()), 0);
      for (size_t b = 0; b < cols.size(); ++b) {
        korvan::PushMatrixElement(L, M, rows[a], cols[b], true);
        lua_rawseti(L, -2, static_cast<int>(b + 1));
      }
      lua_rawseti(L, -2, static_cast<int>(a + 1));
    }
    // Only this two-list result gets the metatable, and only its outer table. Without a table in
    // that global the result stays a plain list of lists.
    korvan::RawGlobal(L, "MatrixMeta");
    if (lua_istable(L, -1))
      lua_setmetatable(L, -2);
    else
      lua_pop(L, 1);
    return 1;
  }
  throw ScriptError(kUnrecognisedType);
}

// P[R][C] = V for a Matrix_Type V. V's values are taken first: V may be M itself, and the block
// written may overlap the block read.
void AssignBlockFromMatrix(CompactMatrixType* M, const std::vector<uint32_t>& rows, const std::vector<uint32_t>& cols,
                           const CompactMatrixType& V) {
  // Both sizes are checked before the first write, so a matrix of the wrong shape leaves M
  // unchanged.
  if (V.Ni != rows.size())
    throw ScriptError(
        Format("Error trying to set matrix elements for %d rows by %d numbers\n", int(rows.size()), int(V.Ni)));
  if (V.Nj != cols.size())
    throw ScriptError(
        Format("Error trying to set matrix elements for %d columns by %d numbers\n", int(cols.size()), int(V.Nj)));
  const bool complex = V.QComplex != 0;
  // A full copy, needed when V is M. For a 2 by 2 matrix, M[{2, 1}][{1, 2}] = M swaps the rows:
  // the first pass overwrites row 2 with row 1, and the second still needs the old row 2, which
  // only the copy has.
  const std::vector<double> values = V.data;
  // Converted once, ahead of the loop, so the complex branch inside can write without testing the
  // storage again.
  if (complex && !M->QComplex) MakeComplex(M);
  for (size_t a = 0; a < rows.size(); ++a)
    for (size_t b = 0; b < cols.size(); ++b) {
      // V's values are read row by row. With 3 columns, a = 1 and b = 2 give k = 5; in a complex
      // V, that element is the pair of doubles at 10 and 11.
      const size_t k = a * cols.size() + b;
      if (complex)
        M->C(rows[a], cols[b]) = Complex16{values[2 * k], values[2 * k + 1]};
      else
        StoreNumber(M, rows[a], cols[b], values[k]);
    }
}

// The form P[R][C] = {{...}, ...}, with one inner table for each picked row. The row count is
// checked up front, but the inner tables only as the loop reaches them, so an error at row 3 comes
// after rows 1 and 2 have been written.
void AssignBlockFromTables(lua_State* L, CompactMatrixType* M, const std::vector<uint32_t>& rows,
                           const std::vector<uint32_t>& cols) {
  if (!lua_istable(L, 3))
    throw ScriptError("Error: Matrix indexed with a table and a table. You try to set this to be equal to something "
                      "that is not a table of tables or a matrix\n");
  const size_t length = lua_rawlen(L, 3);
  if (length != rows.size())
    throw ScriptError(Format("Error: Matrix indexed with tables of length %d and %d. You try to set this to be equal "
                             "to a table of length (%d)\n",
                             int(rows.size()), int(cols.size()), int(length)));
  for (size_t a = 0; a < rows.size(); ++a) {
    lua_rawgeti(L, 3, static_cast<int>(a + 1));
    // Absolute, because the entries are pushed on top of this inner table while it is being read.
    const int line = lua_gettop(L);
    if (!lua_istable(L, line))
      throw ScriptError(Format("Error: Matrix indexed with a table and a table. You try to set this to be equal to "
                               "something that is not a table of tables or a matrix at row %d\n",
                               int(a + 1)));
    const size_t width = lua_rawlen(L, line);
    if (width != cols.size())
      throw ScriptError(Format("Error: Matrix indexed with tables of length %d and %d. You try to set row %d to be "
                               "equal to a table of length (%d)\n",
                               int(rows.size()), int(cols.size()), int(a + 1), int(width)));
    for (size_t b = 0; b < cols.size(); ++b) {
      lua_rawgeti(L, line, static_cast<int>(b + 1));
      StoreProxyValue(L, -1, M, rows[a], cols[b]);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
}

// Writes through the same four combinations as LuaMatrixRowIndex reads, with the assigned value at
// 3. The value's shape has to match: one value for an element, a list as long as the index list
// for part of a row or column, and a matrix or list of lists for a block.
int LuaMatrixRowNewIndex(lua_State* L) {
  const Proxy p = ReadProxy(L);
  CompactMatrixType* M = p.M;
  const int keyType = lua_type(L, 2);
  if (p.single && keyType == LUA_TNUMBER) {
    uint32_t i = 0, j = 0;
    ResolveElement(SingleRowIndex(L, p), korvan::IntegerIndex(lua_tonumber(L, 2)), *M, &i, &j);
    StoreProxyValue(L, 3, M, i, j);
    return 0;
  }
  if (p.single && keyType == LUA_TTABLE) {
    const int r = SingleRowIndex(L, p);
    const uint32_t i = korvan::ResolveProxyRow(r, *M);
    if (!lua_istable(L, 3))
      throw ScriptError(Format("Error: Matrix indexed with a number (%d) and a table. You try to set this to be equal "
                               "to something that is not a table\n",
                               r));
    const size_t keys = lua_rawlen(L, 2), length = lua_rawlen(L, 3);
    // Compared before the columns are resolved, so a wrong length is reported ahead of a bad
    // column index.
    if (length != keys)
      throw ScriptError(Format("Error: Matrix indexed with a number (%d) and a table of length (%d). You try to set "
                               "this to be equal to a table of length (%d)\n",
                               r, int(keys), int(length)));
    const std::vector<uint32_t> cols = ResolveColumns(IndexList(L, 2, 2), *M);
    // Value b goes to column b of the list. With a repeated column the last value stays: M[1][{2,
    // 2}] = {5, 6} writes 5 and then 6 to the same element.
    for (size_t b = 0; b < cols.size(); ++b) {
      lua_rawgeti(L, 3, static_cast<int>(b + 1));
      StoreProxyValue(L, -1, M, i, cols[b]);
      lua_pop(L, 1);
    }
    return 0;
  }
  if (p.list && keyType == LUA_TNUMBER) {
    // Kept as the script gave it, apart from truncation, because the messages below quote it; j is
    // the resolved column for the writes.
    const int c = korvan::IntegerIndex(lua_tonumber(L, 2));
    const uint32_t j = ResolveColumn(c, *M);
    if (!lua_istable(L, 3))
      throw ScriptError(Format("Error: Matrix indexed with a table and a number (%d). You try to set this to be equal "
                               "to something that is not a table\n",
                               c));
    const size_t keys = lua_rawlen(L, p.row), length = lua_rawlen(L, 3);
    if (length != keys)
      throw ScriptError(Format("Error: Matrix indexed with a table of length (%d) and a number (%d). You try to set "
                               "this to be equal to a table of length (%d)\n",
                               int(keys), c, int(length)));
    const std::vector<uint32_t> rows = ResolveRows(IndexList(L, p.row, 1), *M);
    for (size_t a = 0; a < rows.size(); ++a) {
      lua_rawgeti(L, 3, static_cast<int>(a + 1));
      StoreProxyValue(L, -1, M, rows[a], j);
      lua_pop(L, 1);
    }
    return 0;
  }
  if (p.list && keyType == LUA_TTABLE) {
    const std::vector<uint32_t> rows = ResolveRows(IndexList(L, p.row, 1), *M);
    const std::vector<uint32_t> cols = ResolveColumns(IndexList(L, 2, 2), *M);
    // Anything that is not a matrix value goes on to AssignBlockFromTables, which raises the error
    // if it is no table either.
    if (const CompactMatrixType* V = korvan::TestMatrixValue(L, 3))
      AssignBlockFromMatrix(M, rows, cols, *V);
    else
      AssignBlockFromTables(L, M, rows, cols);
    return 0;
  }
  throw ScriptError(kUnrecognisedType);
}

}  // namespace

// These handlers expect the userdata as first argument, while the row handlers registered below
// expect the proxy table; each set starts by checking for its own kind.
KORVAN_REGISTER("Matrix_meta", {korvan::Entry<LuaMatrixLen>("__len"), korvan::Entry<LuaMatrixIndex>("__index"),
                                korvan::Entry<LuaMatrixNewIndex>("__newindex")});
KORVAN_REGISTER("Matrix_Row_meta",
                {korvan::Entry<LuaMatrixRowLen>("__len"), korvan::Entry<LuaMatrixRowIndex>("__index"),
                 korvan::Entry<LuaMatrixRowNewIndex>("__newindex")});
