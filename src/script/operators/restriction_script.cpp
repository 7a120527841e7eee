// Reading and writing the script form of determinant restrictions.
#include "script/operators/restriction_script.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/converters.h"
#include "host/options.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "manybody/wavefunction/wavefunction.h"
#include "manybody/wavefunction/wavefunction_convert.h"

namespace {

constexpr const char* kFormatMessage =
    "Restrictions should be given in the format "
    "{NFermion,NBoson,{\"determinant1\",minocc,maxocc},{\"determinant2\",minocc,maxocc},...}";

// Element k of the table at `table`, read as a non-negative 32-bit integer; a non-number raises the
// standard "number expected" error, anything else that is no such integer the integer error, which
// names the number by its place in the restriction (`what`): the table is an argument, an option's
// value or a group of one, and its stack slot is no argument number.
uint32_t RawUnsigned(lua_State* L, int table, int k, const std::string& what) {
  lua_rawgeti(L, table, k);
  const uint32_t value = static_cast<uint32_t>(korvan::CheckIntegerIn(
      L, -1, 0, static_cast<long long>(std::numeric_limits<uint32_t>::max()), what.c_str()));
  lua_pop(L, 1);
  return value;
}

// A mask written as a number, {0111, 1, 1}, reaches the reader as the text of that number: its
// leading zeros are gone (and a long one is written with an exponent). Said after the message.
std::string NumberMaskHint(bool fromNumber) {
  return fromNumber ? "\n(the mask was written as a number, which loses its leading zeros: write it as a text in "
                      "quotes, {\"0111\", min, max})"
                    : std::string();
}

[[noreturn]] void ThrowRestrictionCharacter(lua_State* L, const char* text, uint32_t g, size_t pos, const char* expected,
                                            bool fromNumber = false) {
  const std::string function = korvan::RunningFunctionName(L);
  throw korvan::ScriptError(korvan::Format(
      "Error in %s: the determinant \"%s\" of restriction %u has the character '%c' at position %zu where %s is "
      "expected%s",
      function.c_str(), text, g + 1, text[pos], pos + 1, expected, NumberMaskHint(fromNumber).c_str()));
}

// The occupation string of group g must have the length of a determinant: NF fermion characters
// and NB two-digit boson occupations, blanks between them not counted. The parser would only print
// its complaint and give an empty mask, and a restriction with an empty mask silently changes what
// a solver finds.
void CheckRestrictionString(lua_State* L, const char* text, size_t length, const DeterminantRestrictionType& R,
                            uint32_t g, bool fromNumber) {
  size_t pos = 0, blanks = 0;
  bool complete = true;
  for (uint32_t k = 0; k < R.NFermion && complete; ++pos) {
    if (pos >= length) complete = false;
    else if (text[pos] == ' ') ++blanks;
    else ++k;
  }
  for (uint32_t j = 0; j < R.NBoson && complete; ++j) {
    while (pos < length && text[pos] == ' ') {
      ++pos;
      ++blanks;
    }
    if (pos + 2 > length) complete = false;
    pos += 2;
  }
  if (!(complete && length == size_t(R.NFermion) + 2 * size_t(R.NBoson) + blanks)) {
    const std::string function = korvan::RunningFunctionName(L);
    throw korvan::ScriptError(korvan::Format(
        "Error in %s: the determinant \"%s\" of restriction %u does not have the length NFermion(%u)+2*NBoson(%u) "
        "(blanks not counted)%s",
        function.c_str(), text, g + 1, R.NFermion, R.NBoson, NumberMaskHint(fromNumber).c_str()));
  }
  // The parser reads any other character as an empty mode (after printing its complaint), so a typo
  // would restrict to a different set of modes than the one written.
  pos = 0;
  for (uint32_t k = 0; k < R.NFermion; ++pos) {
    if (text[pos] == ' ') continue;
    if (text[pos] != '0' && text[pos] != '1')
      return ThrowRestrictionCharacter(L, text, g, pos, "\"0\" or \"1\"", fromNumber);
    ++k;
  }
  for (uint32_t j = 0; j < R.NBoson; ++j) {
    while (text[pos] == ' ') ++pos;
    for (int d = 0; d < 2; ++d, ++pos)
      if (!std::isxdigit(static_cast<unsigned char>(text[pos])))
        return ThrowRestrictionCharacter(L, text, g, pos, "a hexadecimal digit of a boson occupation");
  }
}

DeterminantRestrictionType ReadRestrictions(lua_State* L, int idx) {
  DeterminantRestrictionType R;
  if (lua_isnil(L, idx)) return R;
  korvan::CheckTable(L, idx);
  const int table = lua_absindex(L, idx);
  const size_t length = lua_rawlen(L, table);
  if (length < 3) {
    // {NF, {"mask", min, max}}: the boson count left out, the group standing in its place.
    lua_rawgeti(L, table, 1);
    const bool countFirst = lua_type(L, -1) == LUA_TNUMBER;
    lua_rawgeti(L, table, 2);
    const bool groupSecond = lua_istable(L, -1);
    lua_pop(L, 2);
    const char* hint = !countFirst ? "\n(entry 1 is no number: a restriction begins with its mode counts, {NF, NB, "
                                     "{\"mask\", min, max}, ...})"
                       : groupSecond ? "\n(entry 2 is a group: the boson count NB comes before the groups, 0 without "
                                       "bosons, {NF, 0, {\"mask\", min, max}})"
                                     : "\n(the restriction holds no group {\"mask\", min, max} after its mode counts)";
    throw korvan::ScriptError(std::string(kFormatMessage) + hint);
  }
  const uint32_t groups = static_cast<uint32_t>(length - 2);
  R.NFermion = RawUnsigned(L, table, 1, "the fermion count (entry 1) of the restrictions");
  R.NBoson = RawUnsigned(L, table, 2, "the boson count (entry 2) of the restrictions");
  R.NWord = WaveFunctionNWord(R.NFermion, R.NBoson);
  R.MinOcc.reserve(groups);
  R.MaxOcc.reserve(groups);
  R.Mask.reserve(groups);
  for (uint32_t g = 0; g < groups; ++g) {
    lua_rawgeti(L, table, static_cast<int>(g + 3));
    const int group = lua_gettop(L);
    // (Checked as an argument, a group written flat, {NF, NB, "mask", min, max}, was named by its
    // place on the stack: "bad argument #4", whatever the call's arguments were.)
    if (!lua_istable(L, group)) {
      const std::string function = korvan::RunningFunctionName(L);
      // {"1111", 1, 1}: a group without the mode counts in front, its mask read as the fermion count.
      lua_rawgeti(L, table, 1);
      const bool textFirst = lua_type(L, -1) == LUA_TSTRING;
      lua_pop(L, 1);
      const std::string hint = textFirst ? "\n(entry 1 is a text: a restriction begins with its mode counts, {NF, NB, "
                                           "{\"mask\", min, max}, ...})"
                                         : std::string();
      throw korvan::ScriptError(korvan::Format("Error in %s: entry %u of the restrictions is a %s where a group "
                                               "{\"mask\", min, max} is expected; %s%s",
                                               function.c_str(), g + 3, luaL_typename(L, group), kFormatMessage,
                                               hint.c_str()));
    }
    if (lua_rawlen(L, group) != 3)
      throw korvan::ScriptError(korvan::Format("%s\n(group %u, entry %u of the restrictions, has %d entr%s: a group is "
                                               "{\"mask\", min, max}, the least and the largest occupation both "
                                               "given)",
                                               kFormatMessage, g + 1, g + 3, int(lua_rawlen(L, group)),
                                               lua_rawlen(L, group) == 1 ? "y" : "ies"));
    lua_rawgeti(L, group, 1);
    std::vector<uint8_t> mask;
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
      const bool fromNumber = lua_type(L, -1) == LUA_TNUMBER;
      size_t textLength = 0;
      const char* text = lua_tolstring(L, -1, &textLength);
      CheckRestrictionString(L, text, textLength, R, g, fromNumber);
      mask = StringToDet(R.NFermion, R.NBoson, text);
    } else {
      korvan::CheckTable(L, -1);
      const int bytes = lua_gettop(L);
      const size_t count = lua_rawlen(L, bytes);
      mask.resize(count);
      for (size_t b = 0; b < count; ++b) {
        lua_rawgeti(L, bytes, static_cast<int>(b + 1));
        mask[b] = korvan::CheckListIntegerOf<uint8_t>(L, -1, -1, b + 1);
        lua_pop(L, 1);
      }
      if (count != R.NWord)
        throw korvan::ScriptError(korvan::Format(
            "Error in Restrictions, determinant number %d should be a table of %d words\n", int(g), int(R.NWord)));
    }
    lua_pop(L, 1);
    const uint32_t minimum = RawUnsigned(L, group, 2, korvan::Format("the least occupation of restriction %u", g + 1));
    const uint32_t maximum = RawUnsigned(L, group, 3, korvan::Format("the largest occupation of restriction %u", g + 1));
    lua_pop(L, 1);
    R.Mask.push_back(std::move(mask));
    R.MinOcc.push_back(minimum);
    R.MaxOcc.push_back(maximum);
  }
  R.N = groups;
  return R;
}

void StoreRestrictionOption(lua_State* L, int valueIndex, void* destination) {
  luaL_setarray_DeterminatRestrictionType(L, valueIndex, static_cast<DeterminantRestrictionType*>(destination));
}

const bool kRestrictionOptionType =
    (korvan::RegisterOptionType("DeterminantRestrictionType", &StoreRestrictionOption), true);

}  // namespace

void luaL_setarray_DeterminatRestrictionType(lua_State* L, int idx, DeterminantRestrictionType* R) {
  const int top = lua_gettop(L);
  DeterminantRestrictionType read = ReadRestrictions(L, idx);
  lua_settop(L, top);
  *R = std::move(read);
}

std::unique_ptr<DeterminantRestrictionType> luaL_checkarray_DeterminantRestrictionType(lua_State* L, int idx) {
  auto R = std::make_unique<DeterminantRestrictionType>();
  luaL_setarray_DeterminatRestrictionType(L, idx, R.get());
  return R;
}

std::string UnmeetableRestrictionGroup(const DeterminantRestrictionType& R) {
  for (uint32_t g = 0; g < R.N; ++g) {
    const std::vector<uint8_t>& mask = R.Mask[g];
    const std::string shown = DetToString(R.NFermion, R.NBoson, mask.data());
    if (R.MinOcc[g] > R.MaxOcc[g])
      return korvan::Format("restriction %u (\"%s\") allows from %u to %u particles, an empty range: no determinant "
                            "meets it (the least occupation comes before the largest, {\"mask\", min, max})",
                            g + 1, shown.c_str(), R.MinOcc[g], R.MaxOcc[g]);
    // A fermion mode of the mask holds one particle (the bits after the last mode are never set in a
    // determinant), a boson byte at most what its mask byte lets through.
    uint64_t capacity = 0;
    for (uint32_t k = 0; k < R.NFermion && k / 8 < mask.size(); ++k)
      if (mask[k / 8] & (0x80u >> (k % 8))) ++capacity;
    const size_t fermionBytes = R.NWord - R.NBoson;
    for (size_t b = fermionBytes; b < mask.size(); ++b) capacity += mask[b];
    if (R.MinOcc[g] > capacity)
      return korvan::Format("restriction %u (\"%s\") asks for at least %u particles, but its mask holds at most %llu: "
                            "no determinant meets it",
                            g + 1, shown.c_str(), R.MinOcc[g], static_cast<unsigned long long>(capacity));
  }
  return std::string();
}

void WarnUnmeetableRestriction(lua_State* L, const char* function, const char* option,
                               const DeterminantRestrictionType& R) {
  const std::string what = UnmeetableRestrictionGroup(R);
  if (what.empty()) return;
  luaL_warningerr(L, "%s", korvan::Format("%s, option %s: %s; the spectra computed within it are zero", function,
                                          option, what.c_str())
                               .c_str());
}

void LuaPushRestrictions(lua_State* L, const DeterminantRestrictionType& R, unsigned NF, unsigned NB) {
  if (R.N == 0) {
    lua_pushnil(L);
    return;
  }
  lua_createtable(L, static_cast<int>(R.N + 2), 0);
  lua_pushnumber(L, NF);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, NB);
  lua_rawseti(L, -2, 2);
  const size_t word = WaveFunctionNWord(NF, NB);
  std::vector<uint8_t> mask(word);
  for (uint32_t g = 0; g < R.N; ++g) {
    // A mask written for other mode counts is shown padded or cut to this record's width.
    std::fill(mask.begin(), mask.end(), 0);
    const std::vector<uint8_t>& source = R.Mask[g];
    std::copy_n(source.begin(), std::min(source.size(), word), mask.begin());
    lua_createtable(L, 3, 0);
    lua_pushstring(L, DetToString(NF, NB, mask.data()).c_str());
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, R.MinOcc[g]);
    lua_rawseti(L, -2, 2);
    lua_pushnumber(L, R.MaxOcc[g]);
    lua_rawseti(L, -2, 3);
    lua_rawseti(L, -2, static_cast<int>(g + 3));
  }
}
