// Tobrek.ReadData, Tobrek.WriteData and Tobrek.Export move bulk numbers between scripts and files;
// Dovan.Flatten splices nested lists. The CSRMatrix_Type value holds one sparse matrix.
#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/written_files.h"
#include "numeric/compact_matrix_files.h"
#include "numeric/linalg.h"
#include "script/matrices/csr_matrix_value.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

constexpr const char* kMatrixListKind = "CompactMatrixType_Table";

void PrintUnknownKind() {
  std::printf("Error: LuaReadDataFromFile: data type not recognized\n");
}

int LuaReadDataFromFile(lua_State* L) {
  const std::string kind = luaL_checkstring(L, 1);
  const std::string path = luaL_checkstring(L, 2);
  korvan::RefuseZeroByteInFileName(L, 2, "ReadData");
  if (kind == kMatrixListKind) {
    std::vector<std::unique_ptr<CompactMatrixType>> list;
    ReadDataFromFile(list, path.c_str());  // a bad file gives an empty list after its message
    lua_createtable(L, int(list.size()), 0);
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->QUserdata)
        LuaPushMatrixValue(L, std::move(*list[i]));
      else
        LuaPushTable_CompactMatrixType(L, list[i].get());
      lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
  }
  if (kind == kCSRMatrixTypeName) {
    LinAlg::CSRMatrix<double> m;
    if (LinAlg::ReadDataFromFile<double>(&m, path.c_str()) != 0) return 0;
    *korvan::NewCSRMatrixValue(L) = std::move(m);
    return 1;
  }
  PrintUnknownKind();
  return 0;
}

// With the reason the system gave (errno as the failed call left it), so that a full disk, a
// missing folder and a pipe without a reader read differently.
ScriptError WriteDataFailure(const std::string& path, int error) {
  return ScriptError(Format("Error in WriteData: writing file %s failed%s", path.c_str(),
                            korvan::WriteFailureReason(error, path).c_str()));
}

int LuaWriteDataToFile(lua_State* L) {
  const std::string kind = luaL_checkstring(L, 1);
  const std::string path = luaL_checkstring(L, 2);
  korvan::RefuseZeroByteInFileName(L, 2, "WriteData");
  if (kind == kMatrixListKind) {
  const std::vector<korvan::MatrixArgument> matrices = korvan::CheckMatrixArgumentList(L, 3);
    std::vector<const CompactMatrixType*> list;
    for (const korvan::MatrixArgument& M : matrices) list.push_back(M.record);
    // The writer has printed what failed; the script must not go on as if the file were there.
    errno = 0;
    if (WriteDataToFile(list, path.c_str()) != 0) throw WriteDataFailure(path, errno);
    std::printf("Table of compact matrices written to file %s\n", path.c_str());
    return 0;
  }
  if (kind == kCSRMatrixTypeName) {
    const LinAlg::CSRMatrix<double>* m = korvan::CheckCSRMatrixValue(L, 3);
    errno = 0;
    if (LinAlg::WriteDataToFile(*m, path.c_str()) != 0) throw WriteDataFailure(path, errno);
    std::printf("CSRMatrix written to file %s\n", path.c_str());
    return 0;
  }
  PrintUnknownKind();
  // A misspelt kind would leave the script believing its data saved. Standard output keeps the
  // one line it is known for.
  luaL_warningerr(L, "Tobrek.WriteData: WriteData writes the kinds \"%s\" and \"%s\", not \"%s\"; nothing was written to %s",
                  kMatrixListKind, kCSRMatrixTypeName, kind.c_str(), path.c_str());
  return 0;
}

// Where rows of numbers were meant but an entry is none: the first such entry, and what to write
// in its place (a complex number, the usual one, goes as two columns).
std::string ExportEntryHint(lua_State* L) {
  if (!lua_istable(L, 1)) return "";
  const int n = int(lua_rawlen(L, 1));
  for (int r = 1; r <= n; ++r) {
    lua_rawgeti(L, 1, r);
    const bool row = lua_istable(L, -1);
    const int m = row ? int(lua_rawlen(L, -1)) : 1;
    for (int c = 1; c <= m; ++c) {
      if (row) lua_rawgeti(L, -1, c);
      const bool number = lua_type(L, -1) == LUA_TNUMBER;
      const std::string type = luaL_typename(L, -1);
      const bool complex = LuaTestComplexType(L, -1) != nullptr;
      lua_pop(L, row ? 1 : 0);
      if (number) continue;
      lua_pop(L, 1);
      const std::string where = row ? Format("row %d, entry %d", r, c) : Format("entry %d", r);
      return Format("\n(%s of the data is %s: Export writes numbers, a list of them or a list of rows of them%s)",
                    where.c_str(), complex ? "a complex number" : ("a " + type).c_str(),
                    complex ? ", so a complex number goes as two columns, Complex.Re(z) and Complex.Im(z)" : "");
    }
    lua_pop(L, 1);
  }
  return "";
}

int LuaExport(lua_State* L) {
  const std::string path = luaL_checkstring(L, 2);
  korvan::RefuseZeroByteInFileName(L, 2, "Export");
  // The data is read before the file is touched: bad data leaves an existing file as it was.
  std::vector<std::vector<double>> rows;
  std::vector<double> values;
  const bool table = luaL_isType(L, 1, rows);
  try {
    if (table)
      lua_check(L, 1, rows);
    else
      lua_check(L, 1, values);
  } catch (const ScriptError& e) {
    throw ScriptError(e.what() + ExportEntryHint(L), e.withPosition());
  }
  WrittenFile written(path.c_str(), "w");
  if (!written)
    throw ScriptError(Format("Error in Export: cannot open file %s%s", path.c_str(), korvan::WriteFailureReason(errno, path).c_str()));
  std::FILE* file = written.Stream();
  if (table) {
    for (const std::vector<double>& row : rows) {
      for (double x : row) std::fprintf(file, "%E\t", x);
      std::fputc('\n', file);
    }
  } else {
    for (double x : values) std::fprintf(file, "%E\n", x);
  }
  errno = 0;
  if (!written.Commit())
    throw ScriptError(
        Format("Error in Export: writing file %s failed%s", path.c_str(), korvan::WriteFailureReason(errno, path).c_str()));
  return 0;
}

// The depth of argument 2. A negative depth or one beyond 32 bits flattens all the way: the
// interpreter's unsigned check wrapped -1 to 4294967295 passes, which scripts use for that, but
// 2^32 to none at all. A fraction, NaN or an infinity raises the integer error.
unsigned FlattenDepth(lua_State* L) {
  const std::string what = Format("argument #%d", korvan::ScriptArgumentNumber(L, 2));
  const double depth = korvan::CheckIntegralNumber(L, 2, korvan::IntegerLowest<long long>(),
                                                   korvan::IntegerHighest<long long>(), what.c_str());
  constexpr unsigned kAllTheWay = std::numeric_limits<unsigned>::max();
  return depth < 0 || depth > double(kAllTheWay) ? kAllTheWay : static_cast<unsigned>(depth);
}

int LuaFlatten(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 1 || n > 2)
    return luaL_error(L,
                      "Error in Flatten: One or two elements expected, table and optional maximal flatten recursion "
                      "depth.");
  const unsigned depth = n == 2 ? FlattenDepth(L) : 1;
  lua_settop(L, 1);
  if (!lua_istable(L, 1) || depth == 0) return 1;
  // Every pass reads the list of the previous one; a pass that meets no table leaves nothing to do.
  for (unsigned pass = 0; pass < depth; ++pass) {
    const int source = lua_gettop(L);
    const size_t length = lua_rawlen(L, source);
    lua_createtable(L, int(length), 0);
    const int target = lua_gettop(L);
    luaL_checkstack(L, 3, "Flatten");
    int next = 1;
    bool metTable = false;
    for (size_t j = 1; j <= length; ++j) {
      lua_rawgeti(L, source, int(j));
      if (!lua_istable(L, -1)) {
        lua_rawseti(L, target, next++);
        continue;
      }
      metTable = true;
      const size_t inner = lua_rawlen(L, -1);
      for (size_t k = 1; k <= inner; ++k) {
        lua_rawgeti(L, -1, int(k));
        lua_rawseti(L, target, next++);
      }
      lua_pop(L, 1);
    }
    lua_remove(L, source);
    if (!metTable) break;
  }
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaReadDataFromFile>("ReadData"),
                                korvan::Entry<LuaWriteDataToFile>("WriteData"), korvan::Entry<LuaExport>("Export")});
KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaFlatten>("Flatten")});
