// Matrix values in scripts: the converters between script values and dense matrix records, the
// arithmetic of both script forms, the text form and the release of userdata values.
#include "script/matrices/matrix_script.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/dynamic_string.h"
#include "host/registration.h"
#include "host/script_error.h"

using korvan::ScriptError;

namespace korvan {

// Returns null for a value that is no matrix userdata, so callers can go on to read it as a table
// of rows; a released matrix throws instead of passing for "not a matrix". The record belongs to
// Lua, so the pointer holds only while the script value stays reachable.
CompactMatrixType* TestMatrixValue(lua_State* L, int i) {
  auto* M = static_cast<CompactMatrixType*>(luaL_testudata(L, i, kMatrixTypeName));
  if (M == nullptr) return nullptr;
  if (IsReleased(L, i)) ThrowReleased("matrix");
  // lua_push chooses between userdata and table by this mark, so it is set again on each access,
  // whatever earlier work on the record left there.
  M->QUserdata = 1;
  return M;
}

namespace {

// A table of rows read into a new record (complex storage, made real when every imaginary part
// is negligible against its real part).
std::unique_ptr<CompactMatrixType> ReadMatrixTable(lua_State* L, int i) {
  CheckTable(L, i);
  // The index is made absolute because each row is pushed on the stack, which would shift a
  // relative index to another value.
  const int table = lua_absindex(L, i);
  const unsigned n = static_cast<unsigned>(lua_rawlen(L, table));
  auto M = std::make_unique<CompactMatrixType>();
  M->Ni = n;
  // Storage starts as complex because a complex element may turn up in any row; whether the record
  // can be real is known only after the last row.
  M->QComplex = 1;
  if (n == 0) {
    M->Nj = 0;
    if (InitCompactMatrix(M.get()) != 0) throw ScriptError("Error: out of memory while reading a matrix\n");
  }
  bool real = true;
  for (unsigned r = 1; r <= n; ++r) {
    lua_rawgeti(L, table, static_cast<int>(r));
    // A flat list {1, 2, 3} is the usual slip (a vector written as a list of numbers).
    // (a text such as "3" is no number here, whatever Lua would convert it to)
    if (lua_type(L, -1) == LUA_TNUMBER || LuaTestComplexType(L, -1) != nullptr)
      throw ArgumentError(L, -1, Format("table expected, got %s", luaL_typename(L, -1)),
                          Format("\n(entry %u of the matrix is a number, where a row goes: a matrix is a list of "
                                 "rows, {{1, 2}, {3, 4}}, and a vector a matrix of one column, {{1}, {2}, {3}}, or "
                                 "of one row, {{1, 2, 3}})",
                                 r));
    unsigned length = 0;
    std::vector<Complex16> row = luaL_checkarray_complex16(L, -1, &length);
    lua_pop(L, 1);
    // The column count comes from the first row, so storage can be allocated only here. The empty
    // table never gets this far and is set up as 0 x 0 above.
    if (r == 1) {
      M->Nj = length;
      if (InitCompactMatrix(M.get()) != 0) throw ScriptError("Error: out of memory while reading a matrix\n");
    }
    if (length != M->Nj)
      throw ScriptError(Format("Error while reading matrix. Dimensions of rows not constant. %d at first row %d at row %d",
                               int(M->Nj), int(length), int(r - 1)));
    // Elements lie row after row. The cast makes the product size_t arithmetic, so large matrices
    // do not wrap at 32 bits.
    Complex16* out = M->ComplexData() + size_t(r - 1) * M->Nj;
    // The test is relative to the real part: 1 + 1e-17i counts as real, since 1e-17 is below
    // 2.2e-16, while 0 + 1e-17i does not, since the bound is then 0. One element that fails keeps
    // the whole matrix complex.
    for (unsigned j = 0; j < length; ++j) {
      out[j] = row[j];
      // A NaN imaginary part keeps the matrix complex: dropped, it would turn into a finite element.
      if (std::isnan(row[j].im) || std::fabs(row[j].im) > std::fabs(row[j].re * 2.220446049250313e-16)) real = false;
    }
  }
  if (real) MakeCompactComplexMatrixReal(M.get());
  M->QUserdata = 0;
  return M;
}

// True when the value at idx is a number, a numeric string or a complex value.
bool IsScalarElement(lua_State* L, int idx) { return lua_isnumber(L, idx) || LuaTestComplexType(L, idx) != nullptr; }

}  // namespace

// As userdata the result takes over the storage of R; as a table its elements are copied out and R
// keeps its storage until the caller drops it.
void PushMatrixResult(lua_State* L, CompactMatrixType&& R, bool userdata) {
  if (userdata) {
    LuaPushMatrixValue(L, std::move(R));
    return;
  }
  R.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &R);
}

// The sizes come in as long long, so a caller can pass a computed size that does not fit an int
// and have it refused here rather than wrapped. The INT_MAX bound matters later too: the table
// form casts both dimensions to int.
CompactMatrixType NewResultMatrix(const char* function, long long rows, long long cols, bool complex) {
  if (rows < 0 || cols < 0 || rows > INT_MAX || cols > INT_MAX)
    throw ScriptError(Format("Error in %s: a result of %lld rows and %lld columns is too large\n", function, rows, cols));
  CompactMatrixType R;
  R.Ni = static_cast<uint32_t>(rows);
  R.Nj = static_cast<uint32_t>(cols);
  R.QComplex = complex ? 1 : 0;
  if (InitCompactMatrix(&R) != 0)
    throw ScriptError(Format("Error in %s: out of memory for a result of %lld rows and %lld columns\n", function, rows,
                             cols));
  return R;
}

// Indices count from zero. The flag alwaysComplex matters only for complex storage; a real record
// gives plain numbers either way.
void PushMatrixElement(lua_State* L, const CompactMatrixType& M, size_t i, size_t j, bool alwaysComplex) {
  if (!M.QComplex) {
    lua_pushnumber(L, M.data[i * M.Nj + j]);
    return;
  }
  const Complex16 z = M.C(i, j);
  if (alwaysComplex || z.im != 0.0 || std::isnan(z.im))
    LuaPushComplexType(L, z);
  else
    lua_pushnumber(L, z.re);
}

// Turns a script index into an int without undefined conversions. NaN, infinities and fractions
// throw; integers that do not fit are clamped, so 1e10 becomes INT_MAX and is left for the range
// check of ResolveProxyRow.
int IntegerIndex(double x) {
  if (!std::isfinite(x) || x != std::trunc(x))
    throw ScriptError(Format("Error: Matrix indexed with %s, indices must be integers\n",
                             std::isnan(x) ? "nan" : Format("%.14g", x).c_str()));
  const double t = x;
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  // The lower clamp is -INT_MAX rather than INT_MIN, so the result can be negated without
  // overflow.
  if (t <= -static_cast<double>(INT_MAX)) return -INT_MAX;
  return static_cast<int>(t);
}

// Reads a size or index as an integer held within plus or minus 2^53, the range in which a double
// represents each integer exactly: 1e300 comes back as 9007199254740992.
long long CheckTruncatedNumber(lua_State* L, int idx) {
  const double x = CheckNumber(L, idx);
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  // NaN, infinities and fractions are no size or index; integers beyond the limit saturate and
  // meet the caller's own range messages.
  if (!std::isfinite(x) || x != std::trunc(x)) {
    // A positive index is a function argument and can be named by its number; a negative one is a
    // stack position that would mean nothing to the script's author.
    const std::string what = idx > 0 ? Format("argument #%d", idx) : std::string("an element");
    korvan::ThrowIntegerError(L, x, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                              what.c_str());
  }
  const double t = x;
  if (t >= kLimit) return static_cast<long long>(kLimit);
  if (t <= -kLimit) return -static_cast<long long>(kLimit);
  return static_cast<long long>(t);
}

// Maps a script row, counted from 1 or backwards from -1, to a row counted from 0. With 3 rows, 1
// gives 0, 3 gives 2, -1 gives 3 - 1 = 2 and -3 gives 0. A matrix without rows refuses every
// index.
uint32_t ResolveProxyRow(int k, const CompactMatrixType& M) {
  const long long rows = M.Ni;
  if (k == 0)
    throw ScriptError(Format(
        "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(%d), ..., -1,1,...,Nrow] in the matrix\n",
        int(rows)));
  if (k > rows || k < -rows)
    throw ScriptError(Format(
        "Error: Matrix index out of range (%d). Indices must be in the range [-Nrow(%d), ..., -1,1,...,Nrow] in the "
        "matrix\n",
        k, int(rows)));
  return static_cast<uint32_t>(k > 0 ? k - 1 : rows + k);
}

// Accepts both script forms behind one record pointer. For userdata it points into Lua's block and
// nothing is owned; for a table it points to a new record owned by the argument itself. The
// userdata flag lets the operators answer in the form they were given.
MatrixArgument CheckMatrixArgument(lua_State* L, int i) {
  MatrixArgument a;
  if (CompactMatrixType* M = TestMatrixValue(L, i)) {
    a.record = M;
    a.userdata = true;
    return a;
  }
  a.owned = ReadMatrixTable(L, i);
  // The pointer refers to the heap record, not to the MatrixArgument, so it stays valid when the
  // argument is moved, for instance while a vector of them grows.
  a.record = a.owned.get();
  return a;
}

// Takes one userdata matrix or a list of matrices in either form. A table is always read as the
// list, so a single matrix in table form has to be wrapped as {M}; an empty table gives an empty
// vector.
std::vector<MatrixArgument> CheckMatrixArgumentList(lua_State* L, int i) {
  i = lua_absindex(L, i);
  std::vector<MatrixArgument> matrices;
  // A value that is neither matrix nor table also goes to CheckMatrixArgument, which then treats
  // it as a bad matrix argument.
  if (TestMatrixValue(L, i) != nullptr || !lua_istable(L, i)) {
    matrices.push_back(CheckMatrixArgument(L, i));
  } else {
    const size_t n = lua_rawlen(L, i);
    for (size_t k = 1; k <= n; ++k) {
      lua_rawgeti(L, i, int(k));
      matrices.push_back(CheckMatrixArgument(L, lua_gettop(L)));
      lua_pop(L, 1);  // the list keeps a userdata element alive
    }
  }
  return matrices;
}

// Throws at the first NaN or infinity and names its place, counted from 1. Invert calls it before
// inverting, and LuaMatrixPow before a negative power.
void CheckFiniteMatrix(const CompactMatrixType& M, const char* function, const char* which) {
  // Complex records hold two doubles per element. The bound by the real size of the data keeps the
  // scan inside the vector even if the dimensions promise more.
  const size_t n = std::min(M.ElementCount() * (M.QComplex ? 2 : 1), M.data.size());
  for (size_t k = 0; k < n; ++k) {
    if (std::isfinite(M.data[k])) continue;
    // Both halves of a complex element map to the same place: with 2 columns, k = 5 is the
    // imaginary part of element 2, reported as (2 / 2 + 1, 2 % 2 + 1) = (2, 1).
    const size_t element = M.QComplex ? k / 2 : k;
    throw ScriptError(Format("Error in %s: element (%zu, %zu) of %s is not a finite number\n", function,
                             element / M.Nj + 1, element % M.Nj + 1, which));
  }
}

}  // namespace korvan

// Ownership depends on the form: a userdata record stays with Lua, while a record read from a
// table is released to the caller, who has to delete it. QUserdata tells them apart, 1 for the
// first and 0 for the second.
CompactMatrixType* luaL_checkCompactMatrix(lua_State* L, int i) {
  if (CompactMatrixType* M = korvan::TestMatrixValue(L, i)) return M;
  return korvan::ReadMatrixTable(L, i).release();
}

void lua_check(lua_State* L, int i, CompactMatrixType*& out) { out = luaL_checkCompactMatrix(L, i); }

// Reads the table form into a MatrixType with separate real and imaginary arrays; there is no
// branch for userdata. The caller owns the returned record.
MatrixType* luaL_checkMatrix(lua_State* L, int i) {
  korvan::CheckTable(L, i);
  const int table = lua_absindex(L, i);
  const int n = static_cast<int>(lua_rawlen(L, table));
  auto M = std::make_unique<MatrixType>();
  M->Ni = n;
  M->complex = 1;
  // All rows are read and their lengths compared before InitMatrix runs, so a bad row throws
  // before any matrix storage is allocated.
  std::vector<std::vector<Complex16>> rows;
  rows.reserve(n);
  for (int r = 1; r <= n; ++r) {
    lua_rawgeti(L, table, r);
    unsigned length = 0;
    rows.push_back(luaL_checkarray_complex16(L, -1, &length));
    lua_pop(L, 1);
    if (r == 1) M->Nj = static_cast<int>(length);
    if (static_cast<int>(length) != M->Nj)
      throw ScriptError(korvan::Format(
          "Error while reading matrix. Dimensions of rows not constant. %d at first row %d at row %d", M->Nj,
          int(length), r - 1));
  }
  if (n == 0) M->Nj = 0;
  if (InitMatrix(M.get()) != 0) throw ScriptError("Error: out of memory while reading a matrix\n");
  bool complex = false;
  for (int r = 0; r < M->Ni && M->Nj > 0; ++r) {
    for (int j = 0; j < M->Nj; ++j) {
      double re = rows[r][j].re, im = rows[r][j].im;
      // Parts below CompactMatrixTiny become exact zeros. This bound is absolute, unlike the
      // relative one of ReadMatrixTable, so a tiny imaginary part is dropped here even beside a
      // real part of 0. A NaN fails the comparison and so keeps the matrix complex.
      if (std::fabs(re) < CompactMatrixTiny) re = 0.0;
      if (std::fabs(im) < CompactMatrixTiny)
        im = 0.0;
      else
        complex = true;
      M->re[r][j] = re;
      M->im[r][j] = im;
    }
  }
  if (!complex) {
    M->im.release();
    M->complex = 0;
  }
  return M.release();
}

// Tests whether a value has the shape of a matrix without converting it, and returns false where
// the reading functions would throw.
bool luaL_isType(lua_State* L, int i, const CompactMatrixType&) {
  if (luaL_testudata(L, i, kMatrixTypeName) != nullptr) return true;
  if (!lua_istable(L, i)) return false;
  const int table = lua_absindex(L, i);
  const size_t n = lua_rawlen(L, table);
  // An empty table is no match here, although ReadMatrixTable reads it as a 0 x 0 matrix.
  if (n == 0) return false;
  lua_rawgeti(L, table, 1);
  // The raw length of the first entry is the measure for all others. A number has raw length 0.
  const size_t first = lua_rawlen(L, -1);
  lua_pop(L, 1);
  for (size_t r = 1; r <= n; ++r) {
    lua_rawgeti(L, table, static_cast<int>(r));
    // An absolute index, because the elements pushed below would shift a relative one.
    const int row = lua_gettop(L);
    bool ok = lua_rawlen(L, row) == first;
    if (ok && lua_istable(L, row)) {
      const size_t m = lua_rawlen(L, row);
      // Rows must hold at least one element, so {{}} is not taken for a matrix.
      ok = m >= 1;
      for (size_t j = 1; ok && j <= m; ++j) {
        lua_rawgeti(L, row, static_cast<int>(j));
        ok = korvan::IsScalarElement(L, -1);
        lua_pop(L, 1);
      }
    } else if (ok) {
      // Entries that are not tables are reached here too: in {1, 2, 3} every raw length is 0 and
      // equals the first, so a flat list of numbers passes.
      ok = korvan::IsScalarElement(L, row);
    }
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

namespace {

// A new Matrix_Type value with an empty record (safe for __gc), left on the stack.
CompactMatrixType* NewMatrixValue(lua_State* L) {
  void* block = lua_newuserdata(L, sizeof(CompactMatrixType));
  // The record must be constructed before the metatable is set: from then on the collector may run
  // the finalizer, which works on the vector inside the record.
  auto* M = new (block) CompactMatrixType{};
  M->QUserdata = 1;
  luaL_setmetatable(L, kMatrixTypeName);
  return M;
}

// Expects the new table on top of the stack and leaves it there. If the global MatrixMeta is
// missing or no table, the result simply stays a table without operators.
void SetMatrixMeta(lua_State* L) {
  korvan::RawGlobal(L, "MatrixMeta");
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

}  // namespace

void LuaPushMatrixValue(lua_State* L, CompactMatrixType&& M) {
  CompactMatrixType* R = NewMatrixValue(L);
  *R = std::move(M);
  // The move brings along the mark of the source, which may be 0 for a computed record, so it is
  // set afterwards and not before.
  R->QUserdata = 1;
}

// Pushes in the form the record is marked with. Either way the script gets a copy, and M stays
// with the caller.
void lua_push(lua_State* L, const CompactMatrixType* M) {
  if (M->QUserdata) {
    CompactMatrixType* R = NewMatrixValue(L);
    *R = *M;
    R->QUserdata = 1;
    return;
  }
  LuaPushTable_CompactMatrixType(L, M);
}
void lua_push(lua_State* L, const CompactMatrixType& M) { lua_push(L, &M); }

void LuaPushTable_CompactMatrixType(lua_State* L, const CompactMatrixType* M) {
  lua_createtable(L, static_cast<int>(M->Ni), 0);
  for (uint32_t i = 0; i < M->Ni; ++i) {
    lua_createtable(L, static_cast<int>(M->Nj), 0);
    for (uint32_t j = 0; j < M->Nj; ++j) {
      if (M->QComplex) {
        const Complex16 z = M->C(i, j);
        // The choice is made per element, so a complex record may give a table that mixes plain
        // numbers and complex values. NaN compares unequal to 0 and is therefore kept as complex.
        if (z.im != 0.0)
          LuaPushComplexType(L, z);
        else
          lua_pushnumber(L, z.re);
      } else {
        lua_pushnumber(L, M->data[size_t(i) * M->Nj + j]);
      }
      lua_rawseti(L, -2, static_cast<int>(j + 1));
    }
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  SetMatrixMeta(L);
}

// Works like the compact version, except that a complex matrix pushes every element as a complex
// value, even with a zero imaginary part. The dimensions are signed here, and negative ones count
// as 0.
void LuaPushTable_MatrixType(lua_State* L, const MatrixType* M) {
  const int rows = std::max(0, M->Ni), cols = std::max(0, M->Nj);
  lua_createtable(L, rows, 0);
  for (int i = 0; i < rows; ++i) {
    lua_createtable(L, cols, 0);
    for (int j = 0; j < cols; ++j) {
      if (M->complex)
        LuaPushComplexType(L, Complex16{M->re[i][j], M->im[i][j]});
      else
        lua_pushnumber(L, M->re[i][j]);
      lua_rawseti(L, -2, j + 1);
    }
    lua_rawseti(L, -2, i + 1);
  }
  SetMatrixMeta(L);
}

// The result is a plain table of rows; unlike the two functions above, this one sets no MatrixMeta
// on it.
void LuaPushTable_IdentityMatrix(lua_State* L, unsigned n) {
  lua_createtable(L, static_cast<int>(n), 0);
  for (unsigned i = 0; i < n; ++i) {
    lua_createtable(L, static_cast<int>(n), 0);
    for (unsigned j = 0; j < n; ++j) {
      lua_pushnumber(L, i == j ? 1.0 : 0.0);
      lua_rawseti(L, -2, static_cast<int>(j + 1));
    }
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

// Replaces the stack slot, not the contents of the table in it, so a script that holds the old
// table sees no change. The index must be positive, since the push in between shifts relative
// ones.
void LuaInsertTable_CompactMatrixType(lua_State* L, int i, const CompactMatrixType* M) {
  korvan::CheckTable(L, i);
  LuaPushTable_CompactMatrixType(L, M);
  lua_replace(L, i);
}

int LuaMatrixDestroy(lua_State* L) {
  auto* M = static_cast<CompactMatrixType*>(luaL_testudata(L, 1, kMatrixTypeName));
  if (M == nullptr) korvan::ThrowTypeError(L, 1, kMatrixTypeName);
  // The record is left an empty 0 x 0 matrix, so a second release touches nothing; the mark makes
  // every later use an error.
  korvan::MarkReleased(L, 1);
  M->QUserdata = 0;
  // Swapping with an empty vector gives the memory back at once, where clear() would keep the
  // capacity. Lua frees the userdata block without running a C++ destructor, so this is where the
  // heap storage has to go.
  std::vector<double>().swap(M->data);
  M->Ni = 0;
  M->Nj = 0;
  return 0;
}

// ---- arithmetic ------------------------------------------------------------------------------------

namespace {

using korvan::MatrixArgument;

// Tests the type itself, since lua_isnumber would also accept a numeric string as a scalar
// operand.
bool IsNumber(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
// A table counts by type alone; whether its contents form a matrix is settled when
// CheckMatrixArgument reads it.
bool IsMatrixOperand(lua_State* L, int i) {
  return lua_type(L, i) == LUA_TTABLE || luaL_testudata(L, i, kMatrixTypeName) != nullptr;
}

// The result record: a new userdata when `userdata`, else `local` (pushed as a table at the end).
struct Result {
  CompactMatrixType* record;
  bool userdata;
};
// Userdata is pushed before the calculation so that the work is done directly in its record. It
// has to be on top of the stack again when Finish runs, and operands given by relative index must
// be read before this call. A local record must live until Finish.
Result MakeResult(lua_State* L, bool userdata, CompactMatrixType* local) {
  return Result{userdata ? NewMatrixValue(L) : local, userdata};
}
// The mark is set last because Copy and Product overwrite the whole record, mark included.
void Finish(lua_State* L, const Result& r) {
  if (r.userdata) {
    r.record->QUserdata = 1;
    return;
  }
  r.record->QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, r.record);
}

void Copy(const CompactMatrixType& A, CompactMatrixType* R) {
  if (&A == R) return;
  if (CompactMatrixCopy(A, R) != 0) throw ScriptError("Error: out of memory while copying a matrix\n");
}

void ScaleBy(CompactMatrixType* M, Complex16 z) {
  if (CompactMatrixScaleComplex(M, z) != 0) throw ScriptError("Error: out of memory while scaling a matrix\n");
}

// R = A * B.
void Product(const CompactMatrixType& A, const CompactMatrixType& B, CompactMatrixType* R) {
  if (A.Nj != B.Ni)
    throw ScriptError(korvan::Format(
        "Matrix multiplication requirs the number of columns of the left matrix (%d) to be equal to the number of "
        "rows (%d) of the right matrix\n",
        int(A.Nj), int(B.Ni)));
  // The product is built in a record of its own and moved over at the end, so R may be one of the
  // factors and stays unchanged when a step throws.
  CompactMatrixType P;
  P.Ni = A.Ni;
  P.Nj = B.Nj;
  P.QComplex = (A.QComplex || B.QComplex) ? 1 : 0;
  if (InitCompactMatrix(&P) != 0) {
    std::puts("Could not initialize matrix in CompactMatrixMultiply");
    throw ScriptError("Error: the product matrix could not be initialised (out of memory)\n");
  }
  if (CompactMatrixAddMultiply('N', 'N', A, B, &P, 1.0, 0.0, 0.0, 0.0) != 0)
    throw ScriptError("Error: matrix multiplication failed\n");
  *R = std::move(P);
}

// M inverted in place (square test first).
void Invert(CompactMatrixType* M) {
  // The inverse replaces the contents of M, so callers hand in a copy and never the script's own
  // matrix.
  if (M->Ni != M->Nj)
    throw ScriptError(korvan::Format(
        "Matrix inversion only works for square matrices dimensions are (%d %d)\n", int(M->Ni), int(M->Nj)));
  korvan::CheckFiniteMatrix(*M, "Matrix inversion");
  if (CompactMatrixInverse(M) != 0.0) throw ScriptError("Matrix inversion failed, probably the matrix is singular\n");
}

// Callers check the type first: lua_tonumber gives 0 for a value that is no number, which would
// pass silently as a scalar zero.
Complex16 Scalar(lua_State* L, int i) {
  if (const Complex16* z = LuaTestComplexType(L, i)) return *z;
  return Complex16{lua_tonumber(L, i), 0.0};
}

// scalar * matrix or matrix * scalar (or its inverse for /).
void ScalarTimesMatrix(lua_State* L, Complex16 z, int matrixIndex, bool invertMatrix) {
  MatrixArgument A = korvan::CheckMatrixArgument(L, matrixIndex);
  CompactMatrixType local;
  Result r = MakeResult(L, A.userdata, &local);
  // Inversion comes before scaling, since s / A means s times the inverse of A: 2 / {{4}} goes
  // through {{0.25}} to {{0.5}}.
  Copy(*A.record, r.record);
  if (invertMatrix) Invert(r.record);
  ScaleBy(r.record, z);
  Finish(L, r);
}

// Division is the product with the inverse of the right matrix, in that order, since matrix
// products do not commute. One userdata operand is enough to make the result userdata.
void MatrixTimesMatrix(lua_State* L, int left, int right, bool invertRight) {
  MatrixArgument A = korvan::CheckMatrixArgument(L, left);
  MatrixArgument B = korvan::CheckMatrixArgument(L, right);
  const CompactMatrixType* b = B.record;
  CompactMatrixType inverse;
  if (invertRight) {
    Copy(*B.record, &inverse);
    Invert(&inverse);
    b = &inverse;
  }
  CompactMatrixType local;
  Result r = MakeResult(L, A.userdata || B.userdata, &local);
  Product(*A.record, *b, r.record);
  Finish(L, r);
}

void SumOrDifference(lua_State* L, bool subtract) {
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  MatrixArgument B = korvan::CheckMatrixArgument(L, 2);
  // The shapes are compared before the result is created, and nothing is broadcast: a 1 x 1 matrix
  // cannot be added to a larger one.
  if (A.record->Ni != B.record->Ni || A.record->Nj != B.record->Nj)
    throw ScriptError(korvan::Format(subtract ? "Error: dimensions of matrix A (%d %d) and B (%d %d) in A-B not equivalent\n"
                                              : "Error: dimensions of matrix A (%d %d) and B (%d %d) in A+B not equivalent\n",
                                     int(A.record->Ni), int(A.record->Nj), int(B.record->Ni), int(B.record->Nj)));
  CompactMatrixType local;
  Result r = MakeResult(L, A.userdata || B.userdata, &local);
  Copy(*A.record, r.record);
  const int status = subtract ? CompactMatrixSub(r.record, B.record) : CompactMatrixAdd(r.record, B.record);
  if (status != 0) throw ScriptError("Error: out of memory in matrix addition\n");
  Finish(L, r);
}

// The product of the operands at `left` and `right` (indices of the stack); `divide` multiplies by
// the inverse of the right operand instead.
void MultiplyOperands(lua_State* L, int left, int right, bool divide) {
  // The left operand decides the path. Both scalar branches end in ScalarTimesMatrix, and only two
  // matrices reach MatrixTimesMatrix.
  const bool leftScalar = IsNumber(L, left) || LuaTestComplexType(L, left) != nullptr;
  if (leftScalar) {
    if (!IsMatrixOperand(L, right)) korvan::ThrowTypeError(L, right, "table");
    ScalarTimesMatrix(L, Scalar(L, left), right, divide);
    return;
  }
  if (!IsMatrixOperand(L, left))
    throw ScriptError(korvan::Format("Unrecognized type (%d) at position one of multiplication \n", lua_type(L, left)));
  const bool rightScalar = IsNumber(L, right) || LuaTestComplexType(L, right) != nullptr;
  if (rightScalar) {
    Complex16 z = Scalar(L, right);
    // A / s is A scaled by 1/s, so a real zero gives the signed infinities of 1/0 (and NaN only
    // where an element is itself 0 or NaN), as A * (1/s) does.
    if (divide) z = z.im == 0.0 ? Complex16{1.0 / z.re, 0.0} : 1.0 / z;
    // The matrix itself is not inverted here: for a division the scalar already became its
    // reciprocal, so A / 2 scales A by 0.5.
    ScalarTimesMatrix(L, z, left, false);
    return;
  }
  if (lua_type(L, right) == LUA_TUSERDATA && luaL_testudata(L, right, kMatrixTypeName) == nullptr)
    korvan::ThrowTypeError(L, right, "table");
  if (!IsMatrixOperand(L, right)) throw ScriptError("Unrecognized type at position two of multiplication \n");
  MatrixTimesMatrix(L, left, right, divide);
}

int LuaMatrixUnm(lua_State* L) {
  ScalarTimesMatrix(L, Complex16{-1.0, 0.0}, 1, false);
  return 1;
}
int LuaMatrixAdd(lua_State* L) {
  SumOrDifference(L, false);
  return 1;
}
int LuaMatrixSub(lua_State* L) {
  SumOrDifference(L, true);
  return 1;
}
int LuaMatrixMul(lua_State* L) {
  MultiplyOperands(L, 1, 2, false);
  return 1;
}
int LuaMatrixDiv(lua_State* L) {
  MultiplyOperands(L, 1, 2, true);
  return 1;
}

int LuaMatrixPow(lua_State* L) {
  const double p = korvan::CheckNumber(L, 2);
  // The negated comparison also refuses NaN and both infinities, for which p minus its rounded
  // value is NaN and no comparison holds. A power of 2.5 lies 0.5 from the nearest integer and is
  // refused.
  if (!(std::fabs(p - std::nearbyint(p)) <= std::fabs(p) * 2.220446049250313e-15 + 2.2250738585072014e-307))
    throw ScriptError("Matrix power only works on integers\n");
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  if (A.record->Ni != A.record->Nj) throw ScriptError("Matrix power only works on square matrices\n");
  // A negative power rests on the inverse, so the elements must pass the same test as in Invert.
  if (p < 0) korvan::CheckFiniteMatrix(*A.record, "Matrix power");
  // Converting a power beyond 32 bits to int is undefined (it came out as -2^31).
  constexpr long long kLargestPower = std::numeric_limits<int>::max();
  if (std::fabs(p) > static_cast<double>(kLargestPower))
    korvan::ThrowIntegerError(L, p, -kLargestPower, kLargestPower, "the power", "Matrix power");
  CompactMatrixType power;
  if (CompactMatrixPow(A.record, &power, static_cast<int>(std::trunc(p))) != 0) throw ScriptError("Matrix power failed\n");
  // Repeated squaring carries an overflow on as inf * 0 = NaN into elements whose true value is
  // finite ({{2, 0}, {0, 1}}^2000 had NaN below the diagonal): no such matrix is a result. A
  // matrix that held NaN or inf to begin with keeps them, as its products do.
  if (std::all_of(A.record->data.begin(), A.record->data.end(), [](double x) { return std::isfinite(x); }))
    for (double x : power.data)
      if (!std::isfinite(x)) throw ScriptError("Error in Matrix power: the result overflows the range of double numbers\n");
  if (A.userdata) {
    LuaPushMatrixValue(L, std::move(power));
  } else {
    power.QUserdata = 0;
    LuaPushTable_CompactMatrixType(L, &power);
  }
  return 1;
}

// Equality is exact, without tolerance, and includes the kind of storage: a real matrix differs
// from a complex one even if all imaginary parts are zero. A NaN element makes two matrices
// unequal.
int LuaMatrixEq(lua_State* L) {
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  MatrixArgument B = korvan::CheckMatrixArgument(L, 2);
  const CompactMatrixType& a = *A.record;
  const CompactMatrixType& b = *B.record;
  bool equal = a.Ni == b.Ni && a.Nj == b.Nj && (a.QComplex != 0) == (b.QComplex != 0);
  const size_t n = a.ElementCount() * (a.QComplex ? 2 : 1);
  // A difference in shape or storage stops the loop before its first step, so b.data is never read
  // with the size of another shape.
  for (size_t k = 0; equal && k < n; ++k) equal = a.data[k] == b.data[k];
  lua_pushboolean(L, equal);
  return 1;
}

// ---- text form -------------------------------------------------------------------------------------

std::string RealCell(double x) {
  const std::string t = numberToStringMaxWidth(x, 7);
  // Pads to 8 characters: a text of 3 gets 5 spaces. A text longer than 7 gets one space, and
  // testing for it first keeps the unsigned subtraction from wrapping.
  return t + (t.size() <= 7 ? std::string(8 - t.size(), ' ') : std::string(" "));
}

std::string ComplexCell(Complex16 z, bool alwaysImaginary) {
  std::string t = numberToStringMaxWidth(z.re, 7);
  const bool imaginary = alwaysImaginary || z.im != 0.0 || std::isnan(z.im);
  if (imaginary) {
    t += z.im < 0 ? " -" : " +";
    // The imaginary part gets what the real part and sign leave of 15 characters. Its sign is
    // already written, hence the absolute value; a NaN is not below 0 and gets the plus sign.
    t += numberToStringMaxWidth(std::fabs(z.im), 15 - static_cast<int>(t.size()));
    t += " I";
  } else {
    t += "  ";
  }
  // The last two characters, " I" or two blanks, are left out of the count so that both kinds
  // align. Parts printed as 1 and 2 give "1 +2 I", body 4 and 12 blanks; a lone 1 gives body 1 and
  // 15 blanks; both are 18 wide.
  const size_t body = t.size() - 2;
  return t + (body <= 15 ? std::string(16 - body, ' ') : std::string(" "));
}

// With rowForm, complex records show the imaginary part even where it is zero; real records print
// the same either way.
std::string RowCells(const CompactMatrixType& M, uint32_t i, bool rowForm) {
  std::string text;
  for (uint32_t j = 0; j < M.Nj; ++j) {
    if (j > 0) text += ", ";
    text += M.QComplex ? ComplexCell(M.C(i, j), rowForm) : RealCell(M.data[size_t(i) * M.Nj + j]);
  }
  return text;
}

int LuaMatrixToString(lua_State* L) {
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  const CompactMatrixType& M = *A.record;
  std::string text;
  for (uint32_t i = 0; i < M.Ni; ++i) {
    // The first row opens the outer brace and the last one closes it, so a single row does both. A
    // matrix without rows gives an empty text.
    text += i == 0 ? "{ { " : "  { ";
    text += RowCells(M, i, false);
    text += i + 1 == M.Ni ? "} }" : "} ,";
    text += "\n";
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// The row of a proxy's single __Row value: only a number (a string is no row index).
uint32_t ProxySingleRow(lua_State* L, int idx, const CompactMatrixType& M) {
  if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError("Error: Matrix indexed with unrecognised type!");
  return korvan::ResolveProxyRow(korvan::IntegerIndex(lua_tonumber(L, idx)), M);
}

int LuaMatrixRowToString(lua_State* L) {
  korvan::CheckTable(L, 1);
  // Raw reads: a proxy whose fields were removed must not reach its own __index.
  lua_pushliteral(L, "__Matrix");
  lua_rawget(L, 1);
  // The matrix value stays on the stack until the function returns, which keeps it from being
  // collected while M is in use.
  CompactMatrixType* M = korvan::TestMatrixValue(L, -1);
  if (M == nullptr) korvan::ThrowTypeError(L, -1, kMatrixTypeName, 1);
  lua_pushliteral(L, "__Row");
  lua_rawget(L, 1);
  const int row = lua_gettop(L);
  std::string text;
  if (lua_type(L, row) == LUA_TNUMBER) {
    const uint32_t r = ProxySingleRow(L, row, *M);
    text = " { " + RowCells(*M, r, true) + "}\n";
  } else if (lua_istable(L, row)) {
    const size_t n = lua_rawlen(L, row);
    for (size_t a = 1; a <= n; ++a) {
      lua_rawgeti(L, row, static_cast<int>(a));
      int isNumber = 0;
      // Entries of a row list may be numeric strings, which lua_tonumberx converts; a single __Row
      // value has to be a true number.
      const double k = lua_tonumberx(L, -1, &isNumber);
      if (!isNumber) korvan::ThrowTypeError(L, -1, "number", 1);
      lua_pop(L, 1);
      const uint32_t r = korvan::ResolveProxyRow(korvan::IntegerIndex(k), *M);
      text += a == 1 ? "{ { " : "  { ";
      text += RowCells(*M, r, true);
      text += a == n ? "} }\n" : "} ,\n";
    }
  } else {
    throw ScriptError("Error: Matrix indexed with unrecognised type!");
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// math.Dot(A, B): the product of two matrices in table form, as a table. A product whose inner
// dimensions differ is refused (it used to come back as a zero matrix of the outer shape).
int LuaMathDot(lua_State* L) {
  korvan::CheckTable(L, 1);
  korvan::CheckTable(L, 2);
  MatrixArgument A = korvan::CheckMatrixArgument(L, 1);
  MatrixArgument B = korvan::CheckMatrixArgument(L, 2);
  // Product makes the same comparison; testing here first gives a message that names Dot and both
  // shapes.
  if (A.record->Nj != B.record->Ni)
    throw ScriptError(korvan::Format(
        "Error in Dot: the left matrix (%u x %u) has %u columns, the right matrix (%u x %u) %u rows; they must be "
        "equal\n",
        unsigned(A.record->Ni), unsigned(A.record->Nj), unsigned(A.record->Nj), unsigned(B.record->Ni),
        unsigned(B.record->Nj), unsigned(B.record->Ni)));
  CompactMatrixType P;
  Product(*A.record, *B.record, &P);
  P.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &P);
  return 1;
}

// Complex numbers on the left of a matrix reach it through the complex type.
void ComplexWithMatrix(lua_State* L, korvan::ComplexOperation op, int left, int right) {
  // The operand positions are passed on as they come, because the order matters for matrix
  // division.
  MultiplyOperands(L, left, right, op == korvan::ComplexOperation::Div);
}

// The constant exists for its initialiser, which registers the handlers during static
// initialisation, before any script can multiply or divide.
const bool kComplexHandlers = [] {
  korvan::SetComplexRightOperandHandler(kMatrixTypeName, korvan::ComplexOperation::Mul, &ComplexWithMatrix);
  korvan::SetComplexRightOperandHandler(kMatrixTypeName, korvan::ComplexOperation::Div, &ComplexWithMatrix);
  korvan::SetComplexRightOperandHandler("MatrixMeta", korvan::ComplexOperation::Div, &ComplexWithMatrix);
  return true;
}();

}  // namespace

KORVAN_REGISTER("Matrix_meta",
                {korvan::Entry<LuaMatrixUnm>("__unm"), korvan::Entry<LuaMatrixAdd>("__add"),
                 korvan::Entry<LuaMatrixSub>("__sub"), korvan::Entry<LuaMatrixMul>("__mul"),
                 korvan::Entry<LuaMatrixDiv>("__div"), korvan::Entry<LuaMatrixPow>("__pow"),
                 korvan::Entry<LuaMatrixEq>("__eq"), korvan::Entry<LuaMatrixToString>("__tostring"),
                 korvan::FinalizerEntry<LuaMatrixDestroy>()});
// The table form shares the operator functions above, because CheckMatrixArgument sorts out the
// form of each operand. It needs no finalizer, since its rows and elements are ordinary Lua
// values.
KORVAN_REGISTER("MatrixTable_meta",
                {korvan::Entry<LuaMatrixUnm>("__unm"), korvan::Entry<LuaMatrixAdd>("__add"),
                 korvan::Entry<LuaMatrixSub>("__sub"), korvan::Entry<LuaMatrixMul>("__mul"),
                 korvan::Entry<LuaMatrixDiv>("__div"), korvan::Entry<LuaMatrixPow>("__pow"),
                 korvan::Entry<LuaMatrixEq>("__eq")});
KORVAN_REGISTER("Matrix_Row_meta", {korvan::Entry<LuaMatrixRowToString>("__tostring")});
KORVAN_REGISTER("mathlib", {korvan::Entry<LuaMathDot>("Dot")});
