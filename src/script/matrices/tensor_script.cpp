// The two script forms of tensors (Tensor_Type userdata and tables with the TensorMeta metatable),
// the converters between them and the record, the library table Tensor (Zero, Identity, ToTable,
// ToUserdata) and the metatables. Tensors have no arithmetic: those metamethods raise "TODO".
#include "script/matrices/tensor_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/complex_script.h"
#include "host/converters.h"
#include "host/dynamic_string.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

constexpr uint64_t kTensorMaximumElements = UINT32_MAX;

// The record of a Tensor_Type value at i, or null for any other value. __gc leaves rank 0, which
// no live tensor has.
CompactTensorType* TestTensorValue(lua_State* L, int i) {
  auto* T = static_cast<CompactTensorType*>(luaL_testudata(L, i, kTensorTypeName));
  if (T != nullptr && T->rank == 0) throw ScriptError("Error: the tensor has been released\n");
  return T;
}

// A new value taking over T's storage, left on the stack.
void PushTensorValue(lua_State* L, CompactTensorType&& T) {
  void* block = lua_newuserdata(L, sizeof(CompactTensorType));
  auto* R = new (block) CompactTensorType{};
  luaL_setmetatable(L, kTensorTypeName);
  *R = std::move(T);
  R->QUserdata = 1;
}

// A rank given as a number: one below 1 in size is the rank 0 tensor; any other fraction is refused
// (2.5 made a rank 2 tensor).
uint32_t CheckTensorRank(lua_State* L, double x, const char* function) {
  const double r = std::trunc(x);
  if (r == 0.0) throw ScriptError("Trying to create a rank 0 tensor\n");
  if (!std::isfinite(x) || r != x) korvan::ThrowIntegerError(L, x, 1, kMaximumTensorRank, "the rank of a tensor", function);
  if (!(r >= 1.0 && r <= double(kMaximumTensorRank)))
    throw ScriptError(Format("Error in %s: the rank of a tensor must be an integer from 1 to %u, got %.14g\n",
                             function, kMaximumTensorRank, x));
  return static_cast<uint32_t>(r);
}

// The element count in 64 bits: past 32 bits the record cannot hold it (and the diagonal step of
// the identity would point outside the block). Zero dimensions are left out, so that the nested
// empty tables of the table form stay within the same bound.
// Within that bound the block must also fit in memory (bytes per element: 8 real, 16 complex).
void CheckTensorElementCount(const std::vector<uint32_t>& dims, const char* function, uint64_t elementBytes) {
  uint64_t count = 1;
  bool empty = false;
  std::string shape;
  for (uint32_t d : dims) {
    shape += (shape.empty() ? "" : " x ") + std::to_string(d);
    if (d == 0) {
      empty = true;
      continue;
    }
    count *= d;
    if (count > kTensorMaximumElements)
      throw ScriptError(Format("Error in %s: a tensor of these dimensions would have more than %llu elements\n",
                               function, static_cast<unsigned long long>(kTensorMaximumElements)));
  }
  if (!empty)
    korvan::RequireMemory(function, "a " + shape + " tensor", korvan::RequestBytes{count, elementBytes});
}

void InitTensorOrFail(CompactTensorType* T, const char* function) {
  if (InitCompactTensor(T) != 0) throw ScriptError(Format("Error in %s: the tensor cannot be allocated\n", function));
}

// Field `name` of the table at t pushed; raises `missing` when it is nil. Read raw, as every
// table of a script is read: an __index of the script that raised (or yielded) jumped over the
// half-built tensor, whose elements were lost to every such call.
void PushRequiredField(lua_State* L, int t, const char* name, const char* missing) {
  korvan::RawField(L, t, name);
  if (lua_isnil(L, -1)) throw ScriptError(missing);
}

bool IsTensorNumber(lua_State* L, int i) {
  const int type = lua_type(L, i);
  return (type == LUA_TNUMBER || type == LUA_TSTRING) && lua_isnumber(L, i) != 0;
}

std::unique_ptr<CompactTensorType> ReadTensorTable(lua_State* L, int i) {
  const int t = lua_absindex(L, i);
  auto T = std::make_unique<CompactTensorType>();
  T->QComplex = 1;
  T->QUserdata = 0;

  PushRequiredField(L, t, "rank", "Errorr reading tensor. Field rank must be present\n");
  if (!lua_isnumber(L, -1)) korvan::ThrowTypeError(L, -1, "number", t);
  T->rank = CheckTensorRank(L, lua_tonumber(L, -1), "reading tensor");
  lua_pop(L, 1);
  const int rank = int(T->rank);

  PushRequiredField(L, t, "dimensions", "Errorr reading tensor. Field dimensions must be present\n");
  if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table", t);
  const std::string dimensionsMessage =
      Format("Errorr reading tensor. Field dimensions must be a list of rank = %d positive integers\n", rank);
  const size_t dimensionCount = lua_rawlen(L, -1);
  if (dimensionCount != T->rank) throw ScriptError(dimensionsMessage);
  for (size_t k = 1; k <= dimensionCount; ++k) {
    lua_rawgeti(L, -1, int(k));
    if (!lua_isnumber(L, -1)) korvan::ThrowTypeError(L, -1, "number", t);
    const double d = lua_tonumber(L, -1);
    // Read at full width: a negative or oversized dimension would wrap into another size.
    if (!(d >= 0.0 && d <= double(UINT32_MAX) && d == std::floor(d))) throw ScriptError(dimensionsMessage);
    T->dims.push_back(static_cast<uint32_t>(d));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);

  PushRequiredField(L, t, "variant", "Errorr reading tensor. Field variant must be present\n");
  if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table", t);
  const size_t variantCount = lua_rawlen(L, -1);
  if (variantCount != T->rank)
    throw ScriptError(Format("Errorr reading tensor. Field variant must be a list of rank = %d booleans\n", rank));
  for (size_t k = 1; k <= variantCount; ++k) {
    lua_rawgeti(L, -1, int(k));
    T->variant.push_back(lua_toboolean(L, -1) ? 1 : 0);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);

  CheckTensorElementCount(T->dims, "reading tensor", 2 * sizeof(double));
  InitTensorOrFail(T.get(), "reading tensor");

  korvan::RawField(L, t, "name");
  if (!lua_isnil(L, -1)) {
    if (!lua_isstring(L, -1)) throw ScriptError("Error reading tensor. Field name should be a string\n");
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    T->name.assign(text, length);
  }
  lua_pop(L, 1);

  std::vector<Complex16> elements(T->total, Complex16{0.0, 0.0});
  size_t k = 0;
  luaL_checkTableOfTables_complex16(L, t, T->dims.data(), T->rank, elements.data(), &k);
  bool real = true;
  for (size_t e = 0; e < elements.size(); ++e) {
    T->data[2 * e] = elements[e].re;
    T->data[2 * e + 1] = elements[e].im;
    if (!(elements[e].im == 0.0)) real = false;  // NaN counts as not 0
  }
  if (real) MakeCompactComplexTensorReal(T.get());
  return T;
}

// A tensor argument with its ownership: the userdata's own record, or a record read from a table
// and released with this object.
struct TensorArgument {
  CompactTensorType* record = nullptr;
  std::unique_ptr<CompactTensorType> owned;
};

TensorArgument CheckTensorArgument(lua_State* L, int i) {
  TensorArgument a;
  if ((a.record = TestTensorValue(L, i)) != nullptr) return a;
  korvan::CheckTable(L, i);
  a.owned = ReadTensorTable(L, i);
  a.record = a.owned.get();
  return a;
}

}  // namespace

CompactTensorType* luaL_checkCompactTensor(lua_State* L, int i) {
  TensorArgument a = CheckTensorArgument(L, i);
  a.owned.release();
  return a.record;
}

void luaL_checkTableOfTables_complex16(lua_State* L, int i, const uint32_t* dims, uint32_t levels, Complex16* data,
                                       size_t* k) {
  const int t = lua_absindex(L, i);
  if (!lua_istable(L, t)) korvan::ThrowTypeError(L, t, "table");
  const size_t n = lua_rawlen(L, t);
  // No level left: the nesting is deeper than the rank, and this table has no dimension to match.
  const size_t expected = levels == 0 ? 0 : dims[0];
  if (levels == 0 || n != expected)
    throw ScriptError(Format("Errorr reading table of tables. Expected a table of length %d, got a table of length %d\n",
                             int(expected), int(n)));
  if (n == 0) return;
  lua_rawgeti(L, t, 1);
  const bool nested = lua_istable(L, -1);
  lua_pop(L, 1);
  if (!lua_checkstack(L, 2)) throw ScriptError("Error: the tensor is nested too deep for the interpreter stack\n");
  for (size_t e = 1; e <= n; ++e) {
    lua_rawgeti(L, t, int(e));
    if (nested) {
      luaL_checkTableOfTables_complex16(L, -1, dims + 1, levels - 1, data, k);
    } else if (IsTensorNumber(L, -1)) {
      data[(*k)++] = Complex16{lua_tonumber(L, -1), 0.0};
    } else if (const Complex16* z = LuaTestComplexType(L, -1)) {
      data[(*k)++] = *z;
    } else {
      throw ScriptError(
          "Error in reading table of tables all elements should either be numbers or complex numbers\n");
    }
    lua_pop(L, 1);
  }
}

namespace {

// Tensor.Zero and Tensor.Identity: (rank, dims [, variant] [, options]).
int TensorConstructor(lua_State* L, bool identity) {
  const char* function = identity ? "Tensor.Identity" : "Tensor.Zero";
  int n = lua_gettop(L);
  bool userdata = false;
  if (n >= 1 && LuaTestOptionsList(L, n)) {
    LuaOptionsType options[] = {{"Userdata", "bool", &userdata}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, n, options);
    --n;
  }
  if (n != 2 && n != 3)
    throw ScriptError(Format("Tensor Zero called with %d arguments, 2 or 3 arguments expected\n", n));
  if (!lua_isnumber(L, 1)) korvan::ThrowTypeError(L, 1, "number");
  CompactTensorType T;
  T.rank = CheckTensorRank(L, lua_tonumber(L, 1), function);
  if (IsTensorNumber(L, 2)) {
    const auto d = static_cast<uint32_t>(korvan::CheckIntegerIn(L, 2, 0, UINT32_MAX, "the dimension", function));
    T.dims.assign(T.rank, d);
  } else if (lua_istable(L, 2)) {
    unsigned count = 0;
    T.dims = luaL_checkarray_unit32_t(L, 2, &count);
    if (count != T.rank)
      throw ScriptError(
          "Lengt of table defining the dimensions at position 2 should be equal to the rank of the tensor\n");
  } else {
    throw ScriptError(
        "second element in call to Tensor Zero should either be an integer spcifying the dimension of all ranks or a "
        "list of length rank");
  }
  if (n == 3) {
    korvan::CheckTable(L, 3);
    if (lua_rawlen(L, 3) != T.rank)
      throw ScriptError(
          "Lengt of table defining the variant at position 3 should be equal to the rank of the tensor\n");
    for (uint32_t k = 1; k <= T.rank; ++k) {
      lua_rawgeti(L, 3, int(k));
      T.variant.push_back(lua_toboolean(L, -1) ? 1 : 0);
      lua_pop(L, 1);
    }
  } else {
    T.variant.assign(T.rank, 0);
  }
  T.QComplex = 0;
  T.QUserdata = 0;
  CheckTensorElementCount(T.dims, function, sizeof(double));
  InitTensorOrFail(&T, function);
  if (identity && T.total > 0) {
    // (i, ..., i) lies i * s elements in, s = 1 + d_r + d_r d_(r-1) + ... + d_r ... d_2.
    uint64_t s = 1, p = 1;
    uint32_t smallest = T.dims[0];
    for (uint32_t k = T.rank; k-- > 1;) {
      p *= T.dims[k];
      s += p;
      smallest = std::min(smallest, T.dims[k]);
    }
    for (uint64_t i = 0; i < smallest; ++i) T.data[size_t(i * s)] = 1.0;
  }
  if (userdata)
    PushTensorValue(L, std::move(T));
  else
    LuaPushTable_CompactTensorType(L, &T);
  return 1;
}

int LuaTensorZero(lua_State* L) { return TensorConstructor(L, false); }
int LuaTensorIdentity(lua_State* L) { return TensorConstructor(L, true); }

int LuaTensorToTable(lua_State* L) {
  TensorArgument T = CheckTensorArgument(L, 1);
  LuaPushTable_CompactTensorType(L, T.record);
  return 1;
}

int LuaTensorToUserdata(lua_State* L) {
  TensorArgument T = CheckTensorArgument(L, 1);
  CompactTensorType R;
  if (T.owned) {
    R = std::move(*T.owned);
  } else if (CompactTensorCopy(T.record, &R) != 0) {
    throw ScriptError("Error in Tensor.ToUserdata: out of memory while copying the tensor\n");
  }
  PushTensorValue(L, std::move(R));
  return 1;
}

int LuaTensorToString(lua_State* L) {
  const CompactTensorType* T = TestTensorValue(L, 1);
  if (T == nullptr) korvan::ThrowTypeError(L, 1, kTensorTypeName);
  DynamicString text;
  CompactTensorToString(T, &text);
  std::string s = text.text != nullptr ? text.text : "";
  FreeDynamicString(&text);
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

int LuaTensorDestroy(lua_State* L) {
  auto* T = static_cast<CompactTensorType*>(luaL_testudata(L, 1, kTensorTypeName));
  if (T == nullptr) korvan::ThrowTypeError(L, 1, kTensorTypeName);
  // Left without indices, so a later use is refused and a second release touches nothing.
  T->QUserdata = 0;
  FreeCompactTensor(T);
  T->rank = 0;
  return 0;
}

// Tensors have no arithmetic, comparison, length or indexing yet.
int LuaTensorTodo(lua_State*) { throw ScriptError("TODO"); }
int LuaTensorUnm(lua_State* L) { return LuaTensorTodo(L); }
int LuaTensorAdd(lua_State* L) { return LuaTensorTodo(L); }
int LuaTensorSub(lua_State* L) { return LuaTensorTodo(L); }
int LuaTensorMul(lua_State* L) { return LuaTensorTodo(L); }
int LuaTensorDiv(lua_State* L) { return LuaTensorTodo(L); }
int LuaTensorPow(lua_State* L) { return LuaTensorTodo(L); }
int LuaTensorEq(lua_State* L) { return LuaTensorTodo(L); }
// Reading a userdata tensor: the table form is read as nested lists.
int LuaTensorTodoRead(lua_State*) {
  throw ScriptError("TODO\n(the entries of a Tensor_Type value are read in its table form, Tensor.ToTable(T), a list "
                    "of lists with the fields rank, dimensions and variant)\n");
}
int LuaTensorLen(lua_State* L) { return LuaTensorTodoRead(L); }
int LuaTensorIndex(lua_State* L) { return LuaTensorTodoRead(L); }

}  // namespace

KORVAN_REGISTER("Tensor_meta",
                {korvan::Entry<LuaTensorUnm>("__unm"), korvan::Entry<LuaTensorAdd>("__add"),
                 korvan::Entry<LuaTensorSub>("__sub"), korvan::Entry<LuaTensorMul>("__mul"),
                 korvan::Entry<LuaTensorDiv>("__div"), korvan::Entry<LuaTensorPow>("__pow"),
                 korvan::Entry<LuaTensorEq>("__eq"), korvan::Entry<LuaTensorLen>("__len"),
                 korvan::Entry<LuaTensorToString>("__tostring"), korvan::Entry<LuaTensorIndex>("__index"),
                 korvan::FinalizerEntry<LuaTensorDestroy>()});
KORVAN_REGISTER("TensorTable_meta",
                {korvan::Entry<LuaTensorUnm>("__unm"), korvan::Entry<LuaTensorAdd>("__add"),
                 korvan::Entry<LuaTensorSub>("__sub"), korvan::Entry<LuaTensorMul>("__mul"),
                 korvan::Entry<LuaTensorDiv>("__div"), korvan::Entry<LuaTensorPow>("__pow"),
                 korvan::Entry<LuaTensorEq>("__eq")});
KORVAN_REGISTER("Tensor_func", {korvan::Entry<LuaTensorZero>("Zero"), korvan::Entry<LuaTensorIdentity>("Identity"),
                                korvan::Entry<LuaTensorToTable>("ToTable"),
                                korvan::Entry<LuaTensorToUserdata>("ToUserdata")});
