// DeterminantString, IndexToBitMask and BitMaskToIndex (occupation strings from and to lists of
// mode indices), Expand and ExpandToBasis (a wave function split by the occupations of chosen
// modes, or into its determinants), and the list converter that drops empty functions.
#include "script/wavefunctions/determinant_strings_script.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "manybody/wavefunction/wavefunction_expand.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Mode indices are 16-bit numbers, so no occupation string is longer.
constexpr long long kMaximumModes = 65535;
// 2^24 functions is the most a split may produce.
constexpr unsigned kMaximumExpandIndices = 24;

// A mode count argument: an integer of at most 65535 (a negative count gives an empty string).
long long ModeCount(lua_State* L, int idx, const char* function) {
  const double x = korvan::CheckNumber(L, idx);
  if (x > static_cast<double>(kMaximumModes) && x == std::trunc(x))
    throw ScriptError(Format("Error in %s, %.0f modes asked for, at most 65535 allowed\n", function, x));
  return korvan::CheckIntegerIn(L, idx, korvan::IntegerLowest<int>(), kMaximumModes, "the number of modes", function);
}

int LuaDeterminantString(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments < 2)
    throw ScriptError(Format("DeterminantString called with %d arguments. Number of Fermions and one or several Lists "
                             "of Indices expected.\n",
                             arguments));
  const long long NF = ModeCount(L, 1, "DeterminantString");
  // Indices are compared with NF as read: one above the 16 bits of a mode must not wrap onto a mode.
  std::set<long long> occupied;
  std::vector<long long> list;
  for (int a = 2; a <= arguments; ++a) {
    lua_check(L, a, list);
    occupied.insert(list.begin(), list.end());
  }
  std::string text(NF > 0 ? size_t(NF) : 0, '0');
  for (long long m : occupied) {
    if (m < 0 || m >= NF) {
      std::printf("\nWarning: Index %lld is not within [0,NF-1]=[0,%lld].\n", m, NF - 1);
      continue;
    }
    text[size_t(m)] = '1';
  }
  std::fflush(stdout);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int LuaIndexToBitMask(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments != 2)
    throw ScriptError(Format(
        "IndexToBitMask caled with %d arguments. Expected two arguments, NF and a table with indices.\n", arguments));
  const long long NF = ModeCount(L, 1, "IndexToBitMask");
  if (NF < 0) throw ScriptError("IndexToBitmask called with a negative value for NF\n");
  if (!lua_istable(L, 2)) throw ScriptError("IndexToBitmask expects a table on position 2\n");
  const size_t count = lua_rawlen(L, 2);
  std::vector<int> indices(count);
  for (size_t k = 1; k <= count; ++k) {
    lua_rawgeti(L, 2, int(k));
    const long long x = korvan::CheckListIntegerOf<long long>(L, -1, 2, k);
    lua_pop(L, 1);
    if (x < 0) throw ScriptError(Format("Index at position %d smaller than zero (%lld).\n", int(k), x));
    if (x >= NF)
      throw ScriptError(Format("Index at position %d larger or equal than NF (%d,%lld).\n", int(k), int(NF), x));
    indices[k - 1] = int(x);
  }
  std::string mask;
  if (IndexToBitMask(int(NF), indices.data(), int(count), &mask) != 0)
    throw ScriptError("Error in IndexToBitMask, the mask could not be made\n");
  lua_pushlstring(L, mask.data(), mask.size());
  return 1;
}

int LuaBitMaskToIndex(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments != 1)
    throw ScriptError(Format(
        "BitMaskToIndex caled with %d arguments. Expected a single input equal to a string.\n", arguments));
  const char* mask = korvan::CheckString(L, 1);
  int count = 0;
  std::vector<int> found;
  BitMaskToIndex(mask, &count, &found);
  lua_pushnumber(L, count);
  lua_newtable(L);
  int n = 0;
  for (int index : found) {
    if (index < 0) break;  // the slots after the recorded indices
    lua_pushnumber(L, index);
    lua_rawseti(L, -2, ++n);
  }
  return 2;
}

// Physical memory of the machine in bytes (0 when unknown).
double PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? double(pages) * double(size) : 0.0;
}

// True when `count` empty functions of psi's layout would not fit in the machine at all: refusing
// then beats having the allocator take the machine down slowly.
bool SplitExceedsMemory(double count, const WaveFunctionType& like, uint32_t bits, bool complex) {
  const double memory = PhysicalMemory();
  return memory > 0.0 && count * WaveFunctionEmptyBytes(like.NFermion, like.NBoson, bits, complex) > memory;
}

int LuaWavefunctionExpand(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments != 2)
    throw ScriptError(Format("Error in Expand(psi,index) two arguments expected, recieved (%d)\n", arguments));
  const WaveFunctionType& psi = *korvan::CheckWavefunction(L, 1);
  unsigned n = 0;
  // Read at full width, so that an index beyond the 16 bits of a mode is refused, not wrapped.
  const std::vector<uint32_t> wide = luaL_checkarray_unit32_t(L, 2, &n);
  if (n > kMaximumExpandIndices)
    throw ScriptError(Format("Error in Expand(psi,index). Expanding a wavefunction in determinants yields 2^N new "
                             "functions for N=%d this would not fit in your memory\n",
                             int(n)));
  std::vector<uint16_t> indices(n);
  for (unsigned k = 0; k < n; ++k) {
    if (wide[k] >= psi.NFermion)
      throw ScriptError(Format("Error in Expand(psi,index). Index %u on position %d is not a fermion mode of the "
                               "function (0 .. %d)\n",
                               wide[k], int(k + 1), int(psi.NFermion) - 1));
    indices[k] = uint16_t(wide[k]);
  }
  const size_t count = size_t(1) << n;
  const std::string outOfMemory =
      Format("Error in Expand(psi,index). Out off memory when expanding a function with %d determinants for % d "
             "determinants into %d seperate functions\n",
             int(psi.N), int(n), int(count));
  if (SplitExceedsMemory(double(count), psi, psi.NBitsKey, psi.QComplex != 0)) throw ScriptError(outOfMemory);
  std::vector<WaveFunctionType> parts(count);
  if (WaveFunctionExpand(psi, indices.data(), n, parts.data()) != 0) throw ScriptError(outOfMemory);
  LuaPushTable_WaveFunctionType(L, parts.data(), unsigned(count));
  korvan::CollectorStep(L);
  return 1;
}

int LuaWaveFunctionToDeterminantBasis(lua_State* L) {
  const int arguments = lua_gettop(L);
  if (arguments != 1)
    throw ScriptError(Format("Error in ExpandToBasis(psi) one argument expected, recieved (%d)\n", arguments));
  const WaveFunctionType& psi = *korvan::CheckWavefunction(L, 1);
  const std::string outOfMemory = Format(
      "Error in ExpandToBasis(psi). Out off memory when expanding a function with %d determinants into seperate "
      "functions\n",
      int(psi.N));
  if (SplitExceedsMemory(double(psi.N), psi, 2, false)) throw ScriptError(outOfMemory);
  std::vector<WaveFunctionType> parts(psi.N);
  if (WaveFunctionExpandToDeterminantBasis(psi, parts.data()) != 0) throw ScriptError(outOfMemory);
  LuaPushTable_WaveFunctionType(L, parts.data(), psi.N);
  korvan::CollectorStep(L);
  return 1;
}

}  // namespace

void LuaPushTable_WaveFunctionType_RemoveEmpty(lua_State* L, WaveFunctionType* psi, unsigned count) {
  lua_createtable(L, 0, 0);
  int next = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (psi[i].N == 0) {
      WaveFunctionFree(&psi[i]);
      continue;
    }
    lua_push(L, psi[i]);
    lua_rawseti(L, -2, ++next);
  }
}

KORVAN_REGISTER("global_functions",
                {korvan::Entry<LuaDeterminantString>("DeterminantString"),
                 korvan::Entry<LuaIndexToBitMask>("IndexToBitMask"),
                 korvan::Entry<LuaBitMaskToIndex>("BitMaskToIndex"), korvan::Entry<LuaWavefunctionExpand>("Expand"),
                 korvan::Entry<LuaWaveFunctionToDeterminantBasis>("ExpandToBasis")});
