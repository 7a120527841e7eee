// Spectra_Type values: creation, the checked accessor, field and method access, the name, the
// text form, release and the Print method; registers the metatable and the library table.
#include "spectra/values/spectra_script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/string_helpers.h"
#include "host/verbosity.h"
#include "host/written_files.h"
#include "numeric/spectrum_text.h"

using korvan::Format;
using korvan::ScriptError;

// N is recomputed from the vector here, so builders such as Element and Sum, which fill only
// Spectrum, still hand scripts a correct count. The caller's set is moved from and should not be
// used afterwards.
void LuaPushSpectra(lua_State* L, SpectraTypeArray&& spectra) {
  static_assert(alignof(SpectraTypeArray) <= alignof(double), "payload needs more alignment than a userdata");
  spectra.N = static_cast<int32_t>(spectra.Spectrum.size());
  // lua_newuserdata gives raw memory, so the payload is move-constructed in place. The metatable
  // goes on last: with it comes the finalizer, which must not meet a block that holds no
  // constructed set.
  void* block = lua_newuserdata(L, sizeof(SpectraTypeArray));
  new (block) SpectraTypeArray(std::move(spectra));
  luaL_setmetatable(L, kSpectraTypeName);
}

SpectraTypeArray* LuaTestSpectra(lua_State* L, int idx) {
  auto* S = static_cast<SpectraTypeArray*>(luaL_testudata(L, idx, kSpectraTypeName));
  // The type is tested first, so the release mark is looked up just for real spectra values and a
  // foreign value comes back as null.
  if (S != nullptr && korvan::IsReleased(L, idx)) korvan::ThrowReleased("spectra");
  return S;
}

SpectraTypeArray* luaL_checkSpectra(lua_State* L, int idx) {
  SpectraTypeArray* S = LuaTestSpectra(L, idx);
  // A released set has already raised inside LuaTestSpectra, so null here means a value of another
  // type.
  if (S == nullptr) korvan::ThrowTypeError(L, idx, kSpectraTypeName);
  return S;
}

// The library forms of Shift and MultiplyByEnergy change such a copy and leave the script's
// argument as it was, while their method forms change the set in place.
SpectraTypeArray CopySpectraArrayOrThrow(const SpectraTypeArray& source) {
  SpectraTypeArray copy;
  if (CopySpectraArray(&source, &copy) != 0) throw ScriptError("Error: not enough memory to allocate new spectra\n");
  return copy;
}

void SpectrumAllocateOrThrow(const SpectraType& templ, SpectraType* target) {
  // The status code becomes an exception, so callers such as Sum can go straight on to use the
  // target.
  if (SpectrumAllocate(templ, target) != 0) throw ScriptError("Error: not enough memory to allocate new spectra\n");
}

namespace {

// The spectra of a bound method: the set held in the closure's upvalue.
SpectraTypeArray* UpvalueSpectra(lua_State* L) {
  // The set sits in the upvalue, not on the stack, so argument 1 is the first one the script
  // writes: S.Print(options) with a dot. With a colon the set itself would arrive as an extra
  // argument. The check runs at each call because the set may have been released since the method
  // was fetched.
  SpectraTypeArray* S = LuaTestSpectra(L, lua_upvalueindex(1));
  if (S == nullptr)
    throw ScriptError(Format("bad argument #1 (%s expected, got %s)", kSpectraTypeName,
                             luaL_typename(L, lua_upvalueindex(1))));
  return S;
}

// A plain table of one value per spectrum, at the keys 1..N.
template <class Field>
void PushFieldTable(lua_State* L, const SpectraTypeArray& S, Field field) {
  lua_createtable(L, S.N, 0);
  for (int32_t k = 0; k < S.N; ++k) {
    // The callback must push exactly one value: lua_rawseti pops it and expects the table just
    // below, at -2. Spectrum 0 lands at key 1.
    field(S.Spectrum[k]);
    lua_rawseti(L, -2, k + 1);
  }
}

template <int (*F)(lua_State*)>
void PushMethod(lua_State* L, int set) {
  // The closure holds a reference to the set, so a method kept in a variable keeps its set from
  // being collected.
  lua_pushvalue(L, set);
  lua_pushcclosure(L, &korvan::LuaProtected<F>, 1);
}

// The text of a key, numbers in the interpreter's text form; null for keys of other types.
const char* KeyText(lua_State* L, int idx, std::string& text) {
  const int type = lua_type(L, idx);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return nullptr;
  // lua_tolstring turns a number into a string in its own stack slot, so it works on a pushed
  // duplicate. Without that, the key at index 2 would stop being a number, and the later test in
  // LuaSpectraIndex that picks the hint for S[k] would fail.
  lua_pushvalue(L, idx);
  size_t length = 0;
  const char* s = lua_tolstring(L, -1, &length);
  // The characters are copied before the pop, since Lua may free its string once nothing on the
  // stack refers to it. The returned pointer is valid only while text lives unchanged.
  text.assign(s, length);
  lua_pop(L, 1);
  return text.c_str();
}

}  // namespace

// The methods under their names, for the progress line (a long print or broadening shows).
const bool kSpectraMethodNames =
    (korvan::NameMethods({korvan::Entry<LuaSpectraBroadenMethod>("Spectra_Type.Broaden"),
                          korvan::Entry<LuaSpectraElementMethod>("Spectra_Type.Element"),
                          korvan::Entry<LuaSpectraPrintMethod>("Spectra_Type.Print"),
                          korvan::Entry<LuaSpectraShiftMethod>("Spectra_Type.Shift"),
                          korvan::Entry<LuaSpectraSumMethod>("Spectra_Type.Sum"),
                          korvan::Entry<LuaSpectraMultiplyByEnergyMethod>("Spectra_Type.MultiplyByEnergy")}),
     true);

int LuaSpectraIndex(lua_State* L) {
  SpectraTypeArray* S = luaL_checkSpectra(L, 1);
  std::string text;
  const char* key = KeyText(L, 2, text);
  if (key == nullptr)
    throw ScriptError(Format("Error operation with a key of type %s not defined on spectra\n", luaL_typename(L, 2)));
  // The comma expression pushes the closure and then returns 1, the number of results Lua should
  // take from the stack.
  if (text == "Broaden") return PushMethod<LuaSpectraBroadenMethod>(L, 1), 1;
  if (text == "Element") return PushMethod<LuaSpectraElementMethod>(L, 1), 1;
  if (text == "Print") return PushMethod<LuaSpectraPrintMethod>(L, 1), 1;
  if (text == "Shift") return PushMethod<LuaSpectraShiftMethod>(L, 1), 1;
  if (text == "Sum") return PushMethod<LuaSpectraSumMethod>(L, 1), 1;
  if (text == "MultiplyByEnergy") return PushMethod<LuaSpectraMultiplyByEnergyMethod>(L, 1), 1;
  if (text == "N") {
    lua_pushnumber(L, S->N);
    return 1;
  }
  auto number = [L](double x) { lua_pushnumber(L, x); };
  // The table is built anew at each read, so a script that assigns to S.Emin[1] changes its own
  // table and not the spectrum.
  if (text == "NE") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.NE); }), 1;
  if (text == "dE") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.dE); }), 1;
  if (text == "Emin") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.Emin); }), 1;
  if (text == "Emax") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.Emax); }), 1;
  if (text == "EminPole") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.EminPole); }), 1;
  if (text == "EmaxPole") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.EmaxPole); }), 1;
  if (text == "Gamma") return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.Gamma); }), 1;
  // The integral is not stored but derived as the square of the first ChainB entry: an entry of 3
  // gives 9.
  if (text == "Integral")
    return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.ChainB[0] * s.ChainB[0]); }), 1;
  if (text == "ResonantEnergy")
    return PushFieldTable(L, *S, [&](const SpectraType& s) { number(s.ResonantEnergy); }), 1;
  // Two results are pushed: the set's name, or nil if it has none, and a table of the spectra's
  // own names. Lua keeps just the first for the expression S.Name; a direct call of the metamethod
  // gets both.
  if (text == "Name") {
    if (S->Name)
      lua_pushlstring(L, S->Name->data(), S->Name->size());
    else
      lua_pushnil(L);
    PushFieldTable(L, *S, [L](const SpectraType& s) { lua_pushstring(L, s.Name); });
    return 2;
  }
  // The first line is the one scripts compare; a field or method in another case or a letter off
  // follows on its own line.
  const std::vector<std::string> meant =
      NearestNames(text, {"Broaden", "Element", "Print", "Shift", "Sum", "MultiplyByEnergy", "N", "NE", "dE", "Emin",
                          "Emax", "EminPole", "EmaxPole", "Gamma", "Integral", "ResonantEnergy", "Name"});
  // For S[3] the key text is "3", which matches no field, so control arrives here and the hint on
  // reading single spectra replaces any spelling suggestion.
  std::string hint = meant.empty() ? std::string() : "(did you mean ." + NamesAsAlternatives(meant, "") + "?)\n";
  // S[k]: the spectra of one value are taken one by one with Element, or read point by point from
  // the table ToTable makes.
  if (lua_type(L, 2) == LUA_TNUMBER)
    hint = Format("(a spectrum value is no list of its spectra (it holds %d): S.Element(k) is spectrum k as a value of its own, "
                  "Spectra.ToTable(S)[k] its points {energy, value}, and S.Integral[k], S.Emin[k], ... its fields)\n",
                  int(S->N));
  throw ScriptError(Format("Error operation \".%s()\" not defined on spectra\n%s", key, hint.c_str()));
}

int LuaSpectraNewIndex(lua_State* L) {
  SpectraTypeArray* S = luaL_checkSpectra(L, 1);
  std::string text;
  const char* key = KeyText(L, 2, text);
  if (key == nullptr)
    throw ScriptError(Format("Error index of type %s not found in Spectra Object\n", luaL_typename(L, 2)));
  // Name is the one writable field; the others are read-only to scripts and change through methods
  // such as Shift.
  if (text != "Name") throw ScriptError(Format("Error index %s not found in Spectra Object\n", key));
  std::string name;
  // A number is accepted and stored as its text, so 5 becomes "5". Nil is refused, so a script
  // cannot clear a name this way, and the old name stays when the value is rejected.
  if (KeyText(L, 3, name) == nullptr) throw ScriptError("Error, could not set name of spectra\n");
  S->Name = std::move(name);
  return 0;
}

int LuaSpectraToString(lua_State* L) {
  SpectraTypeArray* S = luaL_checkSpectra(L, 1);
  char* text = nullptr;
  // A failed conversion gives nil instead of raising an error.
  if (StringPrintSpectra(S->Spectrum.data(), unsigned(S->N), &text) != 0 || text == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  // Lua makes its own copy of the text, so the C buffer can be freed right after.
  lua_pushstring(L, text);
  std::free(text);
  return 1;
}

int LuaSpectraDestroy(lua_State* L) {
  // Releasing twice (a script may call __gc itself) is harmless: an empty set owns nothing. The
  // mark makes every later use an error.
  auto* S = static_cast<SpectraTypeArray*>(luaL_testudata(L, 1, kSpectraTypeName));
  // The type test above goes to luaL_testudata directly because LuaTestSpectra would raise on a
  // set already released, and a second release has to pass.
  if (S == nullptr) korvan::ThrowTypeError(L, 1, kSpectraTypeName);
  // LuaTestSpectra looks for this mark, so bound methods fetched before the release raise as well.
  // Only the content is freed here; the userdata block belongs to Lua's collector.
  korvan::MarkReleased(L, 1);
  FreeSpectraTypeArray(S);
  return 0;
}

int LuaSpectraPrintMethod(lua_State* L) {
  SpectraTypeArray* S = UpvalueSpectra(L);
  const int n = lua_gettop(L);
  if (n != 0 && n != 1) throw ScriptError(Format("Error in .Print(arg) caled with %d arguments 0 or 1 expected\n", n));
  // It stays null without an options table or without a file entry in it, and null selects
  // printing to the standard output.
  const char* file = nullptr;
  if (n == 1) {
    LuaOptionsType options[] = {{"file", "char*", &file}, {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 1, options);
  }
  if (file == nullptr) {
    PrintSpectra(S->Spectrum.data(), unsigned(S->N));
  } else {
    // errno is cleared first so that a value left by an earlier call cannot pass for the reason of
    // this failure, and it is saved at once below, before formatting the message can change it.
    errno = 0;
    if (FilePrintSpectra(S->Spectrum.data(), unsigned(S->N), file, "w") != 0) {
      const int error = errno;
      throw ScriptError(Format("Error in .Print(arg) of Spectra_Type: could not write the file %s%s\n", file,
                               korvan::WriteFailureReason(error, file).c_str()));
    }
    VerbosityPrintf(0x2, "Spectra printed to file: %s\n", file);
  }
  // The flush makes buffered text appear now rather than when the buffer fills.
  std::fflush(stdout);
  return 0;
}

// A userdata has no raw fields, so each read or write of a field from a script goes through
// __index or __newindex.
KORVAN_REGISTER("Spectra_meta",
                {korvan::Entry<LuaSpectraAdd>("__add"), korvan::Entry<LuaSpectraSub>("__sub"),
                 korvan::Entry<LuaSpectraMul>("__mul"), korvan::Entry<LuaSpectraDiv>("__div"),
                 korvan::Entry<LuaSpectraPow>("__pow"), korvan::Entry<LuaSpectraIndex>("__index"),
                 korvan::Entry<LuaSpectraNewIndex>("__newindex"), korvan::Entry<LuaSpectraToString>("__tostring"),
                 korvan::FinalizerEntry<LuaSpectraDestroy>()});

// Copy and Clone share one function, as do FromTable and ToUserdata, so a change to either
// behaviour shows under both names.
KORVAN_REGISTER("Spectra_func",
                {korvan::Entry<LuaSpectraBroaden>("Broaden"), korvan::Entry<LuaSpectraCopy>("Copy"),
                 korvan::Entry<LuaSpectraCopy>("Clone"), korvan::Entry<LuaSpectraElement>("Element"),
                 korvan::Entry<LuaSpectraMultiplyByEnergy>("MultiplyByEnergy"),
                 korvan::Entry<LuaSpectraShift>("Shift"), korvan::Entry<LuaSpectraSum>("Sum"),
                 korvan::Entry<LuaSpectraToTable>("ToTable"), korvan::Entry<LuaTableToSpectra>("FromTable"),
                 korvan::Entry<LuaTableToSpectra>("ToUserdata")});
