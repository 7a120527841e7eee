// Readers of the scalar table forms (chain, star, list of poles, natural impurity orbitals), the
// reader of a response-function argument in either script form, and the script test for one.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "greens/chains/chain_operations.h"
#include "greens/chains/green_conversions.h"
#include "greens/response/response_table_internals.h"
#include "greens/response/response_tables.h"
#include "greens/chains/star_lanczos.h"
#include "greens/chains/two_chain_bath.h"
#include "host/converters.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;
namespace rft = korvan::rft;

namespace {

// EffectivekBT of the conversions to natural impurity orbitals made while reading: 1000 times the
// smallest normal double.
constexpr double kReaderEffectivekBT = 2.2250738585072014e-305;

// Being noreturn, it lets the callers go straight on to use the record after their status test.
// The conversion name is passed as text by the caller, so the message names the step that failed
// as well as the running script function.
[[noreturn]] void RftConversionFailed(lua_State* L, const char* conversion) {
  throw ScriptError(Format("Error in %s: %s failed\n", korvan::RunningFunctionName(L).c_str(), conversion));
}

// The record of kind R converted from the handle of a userdata (target letter in lower case).
template <class R>
std::unique_ptr<R> RftScalarFromUserdata(lua_State* L, const ResponsefunctionType* G, char target) {
  // Checked before any conversion, because the readers calling this return records of scalar form
  // and have no place for a block.
  if (G->QBlock == 1) throw ScriptError("Error Green's function in block form where a single valued one is expected");
  ResponsefunctionType converted;
  // Both tests are needed before the dereference below: a zero status alone does not show that the
  // converted handle holds a record of type R, which depends on target and R being paired
  // correctly by the caller.
  if (ConvertResponsefunction(G, &converted, target, 0.0, 0.0) != 0 || converted.Record<R>() == nullptr)
    RftConversionFailed(L, "ConvertResponsefunction");
  // The record is moved out of the local handle, not out of G, so the script's userdata keeps its
  // own values and the caller gets an independent record.
  return std::make_unique<R>(std::move(*converted.Record<R>()));
}

// Runs convert(source, record) into a new record; a non-zero status raises.
template <class R, class F>
std::unique_ptr<R> RftConvert(lua_State* L, const char* conversion, F convert) {
  // The record is owned from the start, so a failed status, or an exception out of convert, frees
  // whatever was filled in so far.
  auto out = std::make_unique<R>();
  if (convert(out.get()) != 0) RftConversionFailed(L, conversion);
  return out;
}

// Reads the numbers [k][first..n] of list k of the table t into values; returns n.
std::vector<double> RftNumberList(lua_State* L, int t, int k, int first, int argument, size_t* length) {
  // List k is pushed here and popped just before the return. When an entry raises, the pop is
  // skipped and the list is still on the stack as the exception leaves.
  lua_rawgeti(L, t, k);
  if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table", argument);
  const int list = lua_gettop(L);
  const size_t n = lua_rawlen(L, list);
  *length = n;
  std::vector<double> values;
  // The guard matters because the subtraction is unsigned: with first = 2 and an empty list, n -
  // first + 1 would wrap to a huge size. The loop below simply does not run in that case.
  if (n >= size_t(first)) values.reserve(n - first + 1);
  // Each entry goes through NumberAt and then FiniteEntry before it is stored, and the values keep
  // the order of the list. Entry first of the list lands at index 0 of the vector.
  for (size_t i = size_t(first); i <= n; ++i) values.push_back(rft::FiniteEntry(L, rft::NumberAt(L, list, int(i), argument)));
  lua_pop(L, 1);
  return values;
}

// Messages of the chain and the star parse, which differ only in their texts.
struct RftChainTexts {
  const char* length;
  const char* mu;
  const char* name;
  // A format taking two integers, the length of a and then the length of b. The hint that follows
  // is appended after formatting, so it is plain text.
  const char* bLength;
  const char* bLengthHint;  // the line after bLength: the form of the two lists, A0 first
};

constexpr RftChainTexts kRftChainTexts{
    "Error a Green's function represented as a tri-diagonal matrix should be a list of two lists "
    "{{a0,a1,a2,...,an},{b0,b1,b2,...,bn-1}}",
    "Reading Green's function represented as a tri-diagonal matrix without mu defined",
    "Reading Green's function represented as a tri-diagonal matrix without name defined",
    "Error Reading List of poles. Length of a (%d) should be one more than length of b (%d)",
    "\n(the first list begins with the constant A0: a chain of N levels is {{A0, a_1, ..., a_N}, {b_0, b_1, ..., "
    "b_(N-1)}}, b_0^2 its weight)"};
constexpr RftChainTexts kRftStarTexts{
    "Error a Green's function represented as a Anderson matrix should be a list of two lists "
    "{{a0,a1,a2,...,an},{b0,b1,b2,...,bn-1}}",
    "Reading Green's function represented as an Anderson matrix without mu defined",
    "Reading Green's function represented as an Anderson matrix without name defined",
    "Error Reading Andeson matrix. Length of a (%d) should be one more than length of b (%d)",
    "\n(the first list begins with the constant A0: an impurity level and N - 1 bath levels are {{A0, e_imp, e_1, "
    "..., e_(N-1)}, {b_0, V_1, ..., V_(N-1)}}, b_0^2 the weight)"};

// Parse of a chain or star table at t (R has name, N, a, b, mu).
template <class R>
std::unique_ptr<R> RftParseChainLike(lua_State* L, int t, const RftChainTexts& texts) {
  auto r = std::make_unique<R>();
  // The raw length counts only the positional entries, so the keyed fields such as type, mu and
  // name do not disturb the test for exactly two lists.
  if (lua_rawlen(L, t) != 2) throw ScriptError(texts.length);
  // The fields mu and name are read before the lists, so a table lacking mu and also holding bad
  // numbers is reported for the missing mu.
  if (!rft::ReadMu(L, t, &r->mu)) throw rft::MuMissingError(L, t, texts.mu);
  if (!rft::ReadName(L, t, r->name)) throw ScriptError(texts.name);
  size_t n = 0, m = 0;
  {
    // The first list is tested for emptiness before anything is derived from its length. With n =
    // 0 the n - 1 below would wrap round, giving a wrong N and a wrong expected length for b.
    lua_rawgeti(L, t, 1);
    if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table", t);
    const bool empty = lua_rawlen(L, -1) == 0;
    lua_pop(L, 1);
    if (empty) throw ScriptError("Errorr reading Greens function with lenght of a equal to zero");
  }
  r->a = RftNumberList(L, t, 1, 1, t, &n);
  // The constant A0 stays in a as entry 0, so a holds N + 1 values and b holds N. For {{0.5, -1,
  // 2}, {1, 0.3}} the length n is 3, N becomes 2, and b must have 2 entries.
  r->N = uint32_t(n - 1);
  r->b = RftNumberList(L, t, 2, 1, t, &m);
  // N was set from a alone, so this test is what guarantees that b has exactly N entries. On a
  // mismatch the half-filled record is freed as the exception unwinds.
  if (m != n - 1) throw ScriptError(Format(texts.bLength, int(n), int(m)) + texts.bLengthHint);
  return r;
}

// Unlike the chain and star parse, this one splits the constant from the energies: A0 gets its own
// field and a holds only the N pole energies, so a and b have equal length and pole i is the pair
// a[i], b[i].
std::unique_ptr<ListOfPoles> RftParsePoles(lua_State* L, int t) {
  auto r = std::make_unique<ListOfPoles>();
  if (lua_rawlen(L, t) != 2)
    throw ScriptError("Error a list of pole should be a list of two lists {{a0,a1,a2,...,an},{b1^2,b2^2,...,bn^2}}");
  if (!rft::ReadMu(L, t, &r->mu))
    throw rft::MuMissingError(L, t, "Reading List of poles without mu defined");
  if (!rft::ReadName(L, t, r->name)) throw ScriptError("Reading List of poles without name defined");
  lua_rawgeti(L, t, 1);
  if (!lua_istable(L, -1)) korvan::ThrowTypeError(L, -1, "table", t);
  // The length is taken and tested ahead of the full read, which makes first[0] below valid: past
  // this point the list has at least one entry.
  const size_t n = lua_rawlen(L, -1);
  lua_pop(L, 1);
  if (n == 0)
    throw ScriptError(
        "Errorr reading Greens function in list of poles format with lenght of a equal to zero.\nOne must specify at "
        "least a0\n");
  size_t length = 0, m = 0;
  std::vector<double> first = RftNumberList(L, t, 1, 1, t, &length);
  r->A0 = first[0];
  // For {{1.5, -1, 2}, {0.3, 0.7}} this leaves A0 = 1.5, a = {-1, 2}, N = 2 and b = {0.3, 0.7}. A
  // list with A0 alone and an empty second list gives N = 0, a constant without poles.
  r->a.assign(first.begin() + 1, first.end());
  r->N = uint32_t(n - 1);
  r->b = RftNumberList(L, t, 2, 1, t, &m);
  if (m != n - 1)
    throw ScriptError(
        Format("Error Reading List of poles. Length of a (%d) should be one more than length of b (%d)", int(n), int(m)) +
        "\n(the first list begins with the constant A0: N poles are {{A0, e_1, ..., e_N}, {w_1, ..., w_N}})");
  return r;
}

}  // namespace

// Treats (vb0, cb0) as one direction B and (cb0, -vb0) as the direction A perpendicular to it, and
// expresses the first sites of the val and con chains in these two. With vb0 = 0.6, cb0 = 0.8, va1
// = -1 and ca1 = 2: acvB = 0.92, acvA = 0.08 and acvBA = -1.44. Because 0.36 + 0.64 = 1, acvB +
// acvA equals va1 + ca1. The weights are used as they are, with no normalisation here.
void SetNaturalImpurityOrbitalTransformedValues(BADoubleTriDiagonalMatrixType* M) {
  const double vb0 = TwoChainHopping(M->val, 0), cb0 = TwoChainHopping(M->con, 0);
  const double va1 = TwoChainSiteEnergy(M->val, 1), ca1 = TwoChainSiteEnergy(M->con, 1);
  const double vb1 = TwoChainHopping(M->val, 1), cb1 = TwoChainHopping(M->con, 1);
  M->acvB = vb0 * vb0 * va1 + cb0 * cb0 * ca1;
  M->acvA = cb0 * cb0 * va1 + vb0 * vb0 * ca1;
  M->acvBA = vb0 * cb0 * (va1 - ca1);
  // The hoppings to the next site of each chain are split over B and A in the same way. With vb1 =
  // 2 and cb1 = 5 the example gives bvB0 = 1.2, bcB0 = 4, bvA0 = 1.6 and bcA0 = -3. The minus sign
  // in bcA0 comes from the -vb0 component of A and has to agree with the sign of acvBA.
  M->bvB0 = vb0 * vb1;
  M->bcB0 = cb0 * cb1;
  M->bvA0 = cb0 * vb1;
  M->bcA0 = -vb0 * cb1;
}

namespace {

// Builds the record from two nested response functions, val and con, plus the pair {a0, b0} at
// position 1. The transformed values are not read from the table; they are recomputed from the two
// chains at the end.
std::unique_ptr<BADoubleTriDiagonalMatrixType> RftParseNaturalOrbitals(lua_State* L, int t) {
  auto r = std::make_unique<BADoubleTriDiagonalMatrixType>();
  if (rft::RawField(L, t, "val") == LUA_TNIL)
    throw ScriptError("Error Green's function of format NaturalImpurityOrbital should have a field val");
  // The field goes through the full chain reader, so val may be a userdata or a table of another
  // scalar form, and is converted to a chain. As a table it must carry its own type, mu and name
  // as that reader demands. The reader leaves the stack as it was, so the single pop below removes
  // the field itself.
  r->val = std::move(*luaL_checkTriDiagonalMatrixType(L, lua_gettop(L)));
  lua_pop(L, 1);
  if (rft::RawField(L, t, "con") == LUA_TNIL)
    throw ScriptError("Error Green's function of format NaturalImpurityOrbital should have a field con");
  r->con = std::move(*luaL_checkTriDiagonalMatrixType(L, lua_gettop(L)));
  lua_pop(L, 1);
  lua_rawgeti(L, t, 1);
  if (!lua_istable(L, -1))
    throw ScriptError("Error Green's function of format NaturalImpurityOrbital should have the table {a0, b0} at position 1");
  const int first = lua_gettop(L);
  // Position 1 is read by index, so entries after the second are ignored here.
  r->a0 = rft::FiniteEntry(L, rft::NumberAt(L, first, 1, t));
  r->b0 = rft::FiniteEntry(L, rft::NumberAt(L, first, 2, t));
  lua_pop(L, 1);
  if (!rft::ReadMu(L, t, &r->mu))
    throw rft::MuMissingError(L, t, "Reading NaturalImpurityOrbital matrix without mu defined");
  if (!rft::ReadName(L, t, r->name))
    throw ScriptError("Reading NaturalImpurityOrbital matrix without name correctly defined");
  rft::RawField(L, t, "epsilon");
  // Epsilon is optional. The test is on the exact Lua type, so a missing field, and also a string
  // of digits that Lua would otherwise convert, gives 0.
  r->Epsilon = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
  lua_pop(L, 1);
  // Has to come after both chains are in place, since it reads their first energies and hoppings.
  // Code that later changes val or con must call it again to keep the seven values in step.
  SetNaturalImpurityOrbitalTransformedValues(r.get());
  return r;
}

// The type word of a table read by a form reader; raises the form readers' messages.
char RftFormType(lua_State* L, int t) {
  // Two failures are kept apart: valid stays false when there is no usable type declaration, while
  // a zero letter means that a word was found but is not a known form. The word is then quoted in
  // the message.
  bool valid = false;
  std::string word;
  const char letter = rft::ReadTypeWord(L, t, &valid, &word);
  if (!valid) throw ScriptError("Error Reading Green's function without type declaration.");
  if (letter == 0) throw ScriptError(Format("Errorr reading Greens function of unknown type (%s)", word.c_str()));
  return letter;
}

}  // namespace

namespace korvan {

ResponsefunctionType* TestResponseFunctionValue(lua_State* L, int index) {
  auto* G = static_cast<ResponsefunctionType*>(luaL_testudata(L, index, kResponseFunctionTypeName));
  // The release test runs only once the userdata type matches, so another kind of value gives null
  // and only a released response function raises.
  if (G != nullptr && IsReleased(L, index)) ThrowReleased("response function");
  return G;
}

ResponseArgument CheckResponseArgument(lua_State* L, int index) {
  // The deleter runs on a handle borrowed from a userdata as well as on one built from a table;
  // the case of the handle's tag is what tells the release whether the contents are its to free.
  return ResponseArgument(luaL_checkResponsefunction(L, index));
}

}  // namespace korvan

// ---------------------------------------------------------------- scalar readers

std::unique_ptr<TriDiagonalMatrixType> luaL_checkTriDiagonalMatrixType(lua_State* L, int index) {
  // The index is made absolute before anything is pushed. A relative -1 would otherwise refer to
  // whatever a later step put on the stack instead of the argument.
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return RftScalarFromUserdata<TriDiagonalMatrixType>(L, G, 't');
  if (!lua_istable(L, index))
    throw ScriptError("Error Green's function should be represented by a table or as a userdate");
  const int top = lua_gettop(L);
  std::unique_ptr<TriDiagonalMatrixType> r;
  // A table already in chain form is parsed directly; each other form is parsed into its own
  // record first and then converted. The type word has been validated by this point, so the
  // default branch serves the one remaining form, natural orbitals.
  switch (RftFormType(L, index)) {
    case 'T': r = RftParseChainLike<TriDiagonalMatrixType>(L, index, kRftChainTexts); break;
    case 'A': {
      auto star = RftParseChainLike<AndersonMatrixType>(L, index, kRftStarTexts);
      // The parsed star lives until the end of its case and is captured by reference, which is
      // enough because RftConvert calls the lambda at once. The last argument is star->N, the full
      // size of the star.
      r = RftConvert<TriDiagonalMatrixType>(L, "AndersonMatrixToTriDiagonalMatrix", [&](TriDiagonalMatrixType* c) {
        return AndersonMatrixToTriDiagonalMatrix(*star, c, star->N);
      });
      break;
    }
    case 'L': {
      auto poles = RftParsePoles(L, index);
      r = RftConvert<TriDiagonalMatrixType>(L, "ListOfPolesToTridiagonalMatrix", [&](TriDiagonalMatrixType* c) {
        return ListOfPolesToTridiagonalMatrix(*poles, c, poles->N);
      });
      break;
    }
    default: {
      auto nio = RftParseNaturalOrbitals(L, index);
      r = RftConvert<TriDiagonalMatrixType>(L, "CompactMatrixTriDiagonalize", [&](TriDiagonalMatrixType* c) {
        return BADoubleTriDiagonalMatrixToTriDiagonalMatrix(nio.get(), c);
      });
      break;
    }
  }
  // Drops anything the type word lookup or the parse left above the argument, so the caller's
  // stack is unchanged on a normal return.
  lua_settop(L, top);
  return r;
}

std::unique_ptr<AndersonMatrixType> luaL_checkAndersonMatrixType(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return RftScalarFromUserdata<AndersonMatrixType>(L, G, 'a');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  std::unique_ptr<AndersonMatrixType> r;
  // The same dispatch as in the chain reader with the star as the direct form. A new form word has
  // to be handled in all four scalar readers, because an unlisted letter falls into the default
  // branch and would be parsed as that branch's form.
  switch (RftFormType(L, index)) {
    case 'A': r = RftParseChainLike<AndersonMatrixType>(L, index, kRftStarTexts); break;
    case 'T': {
      auto chain = RftParseChainLike<TriDiagonalMatrixType>(L, index, kRftChainTexts);
      r = RftConvert<AndersonMatrixType>(L, "TriDiagonalMatrixToAndersonMatrix",
                                         [&](AndersonMatrixType* s) { return TriDiagonalMatrixToAndersonMatrix(*chain, s); });
      break;
    }
    case 'L': {
      auto poles = RftParsePoles(L, index);
      r = RftConvert<AndersonMatrixType>(L, "ListOfPolesToAndersonMatrix",
                                         [&](AndersonMatrixType* s) { return ListOfPolesToAndersonMatrix(*poles, s); });
      break;
    }
    default: {
      auto nio = RftParseNaturalOrbitals(L, index);
      r = RftConvert<AndersonMatrixType>(L, "BADoubleTriDiagonalMatrixToAndersonMatrix", [&](AndersonMatrixType* s) {
        return BADoubleTriDiagonalMatrixToAndersonMatrix(nio.get(), s);
      });
      break;
    }
  }
  lua_settop(L, top);
  return r;
}

std::unique_ptr<ListOfPoles> luaL_checkListOfPoles(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return RftScalarFromUserdata<ListOfPoles>(L, G, 'l');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  std::unique_ptr<ListOfPoles> r;
  switch (RftFormType(L, index)) {
    case 'L': r = RftParsePoles(L, index); break;
    case 'T': {
      auto chain = RftParseChainLike<TriDiagonalMatrixType>(L, index, kRftChainTexts);
      r = RftConvert<ListOfPoles>(L, "TriDiagonalMatrixToListOfPoles",
                                  [&](ListOfPoles* p) { return TriDiagonalMatrixToListOfPoles(*chain, p); });
      break;
    }
    case 'A': {
      auto star = RftParseChainLike<AndersonMatrixType>(L, index, kRftStarTexts);
      r = RftConvert<ListOfPoles>(L, "AndersonMatrixToListOfPoles",
                                  [&](ListOfPoles* p) { return AndersonMatrixToListOfPoles(*star, p); });
      break;
    }
    default: {
      auto nio = RftParseNaturalOrbitals(L, index);
      r = RftConvert<ListOfPoles>(L, "BADoubleTriDiagonalMatrixToListOfPoles",
                                  [&](ListOfPoles* p) { return BADoubleTriDiagonalMatrixToListOfPoles(nio.get(), p); });
      break;
    }
  }
  lua_settop(L, top);
  return r;
}

std::unique_ptr<ListOfPoles> luaL_checkListOfPolesVariableGrid(lua_State* L, int index, const double*, unsigned) {
  return luaL_checkListOfPoles(L, index);
}

std::unique_ptr<BADoubleTriDiagonalMatrixType> luaL_checkNatrualImpurityOrbitalMatrixType(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (const ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index))
    return RftScalarFromUserdata<BADoubleTriDiagonalMatrixType>(L, G, 'n');
  if (!lua_istable(L, index)) throw ScriptError("Error Green's function should be represented by a table");
  const int top = lua_gettop(L);
  std::unique_ptr<BADoubleTriDiagonalMatrixType> r;
  switch (RftFormType(L, index)) {
    case 'N': r = RftParseNaturalOrbitals(L, index); break;
    case 'T': {
      auto chain = RftParseChainLike<TriDiagonalMatrixType>(L, index, kRftChainTexts);
      r = RftConvert<BADoubleTriDiagonalMatrixType>(
          L, "TriDiagonalMatrixToBADoubleTriDiagonalMatrix", [&](BADoubleTriDiagonalMatrixType* n) {
            // The chain's own N and mu are passed on, so the conversion depends on the mu that the
            // parse insists on, together with the tiny reader temperature.
            return TriDiagonalMatrixToBADoubleTriDiagonalMatrix(*chain, n, chain->N, chain->N, chain->mu,
                                                                kReaderEffectivekBT);
          });
      break;
    }
    case 'A': {
      auto star = RftParseChainLike<AndersonMatrixType>(L, index, kRftStarTexts);
      r = RftConvert<BADoubleTriDiagonalMatrixType>(
          L, "AndersonMatrixToBADoubleTriDiagonalMatrixSimple",
          [&](BADoubleTriDiagonalMatrixType* n) { return AndersonMatrixToBADoubleTriDiagonalMatrixSimple(*star, n); });
      break;
    }
    // Here the form left for the default branch is the list of poles, since natural orbitals are
    // the direct form of this reader.
    default: {
      auto poles = RftParsePoles(L, index);
      r = RftConvert<BADoubleTriDiagonalMatrixType>(
          L, "ListOfPolesToBADoubleTridiagonalMatrix", [&](BADoubleTriDiagonalMatrixType* n) {
            return ListOfPolesToBADoubleTridiagonalMatrix(*poles, n, poles->N, poles->N, poles->mu,
                                                          kReaderEffectivekBT);
          });
      break;
    }
  }
  lua_settop(L, top);
  return r;
}

// ---------------------------------------------------------------- arguments

int lua_isResponsefunction(lua_State* L, int index) {
  // Looks only at the userdata type or at the type word; the lists, mu and name are not examined.
  // A table that gives 1 here can therefore still be refused by luaL_checkResponsefunction. A
  // released userdata raises instead of giving 0.
  index = lua_absindex(L, index);
  if (korvan::TestResponseFunctionValue(L, index)) return 1;
  if (!lua_istable(L, index)) return 0;
  bool valid = false;
  std::string word;
  return rft::ReadTypeWord(L, index, &valid, &word) != 0 ? 1 : 0;
}

namespace {

// Moves the record into the slot that the tag selects in G; the emptied source record is freed on
// return. R and tag must name the same representation, as they do in the calls below.
template <class R>
void RftHold(ResponsefunctionType* G, char tag, std::unique_ptr<R> record) {
  *ResponsefunctionHold<R>(G, tag) = std::move(*record);
}

}  // namespace

namespace {

// What to write instead of the value that is no response function: a number or a matrix meant as
// a constant (a static self-energy is the usual one), or the spectra of CreateSpectra taken for
// its response functions.
std::string NotResponseFunctionHint(lua_State* L, int index) {
  // The name opens the sentence of the hint: a known function F gives "F was given a number ...",
  // while the placeholder "?" gives "this is a number ...".
  const std::string function = korvan::RunningFunctionName(L);
  const std::string given = function == "?" ? std::string("this is ") : function + " was given ";
  // (a NaN or an infinity makes no constant to write out: the first line alone)
  if (lua_type(L, index) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, index))) {
    // The string is made from a copy because lua_tostring converts the stack slot in place, which
    // would turn the caller's number into a string.
    lua_pushvalue(L, index);
    const std::string number = lua_tostring(L, -1);
    lua_pop(L, 1);
    return Format("\n(%sa number where a response function goes; a constant, such as a static self-energy, is a "
                  "list of poles without poles: ResponseFunction.New({{%s}, {}, type = \"ListOfPoles\", mu = 0}))",
                  given.c_str(), number.c_str());
  }
  if (korvan::TestMatrixValue(L, index) != nullptr)
    return Format("\n(%sa matrix where a response function goes; a constant block, such as a static self-energy, "
                  "is a block list of poles without poles: ResponseFunction.New({{M}, {}, type = \"ListOfPoles\", "
                  "mu = 0}))",
                  given.c_str());
  // nil: most often an entry a list does not have, G[0] of the list CreateSpectra returns second,
  // or a name never set.
  if (lua_isnoneornil(L, index))
    return Format("\n(%snil where a response function goes: a variable never set (a misspelt name?), or an entry a "
                  "list does not have; the response functions of S, G = CreateSpectra(...) are G[1] to G[#G])",
                  given.c_str());
  // The type name is matched as text, so it must stay equal to the name under which the spectra
  // userdata is registered.
  if (luaL_testudata(L, index, "Spectra_Type") != nullptr)
    return Format("\n(%sa spectrum where a response function goes: CreateSpectra returns the spectra first and their "
                  "response functions second, S, G = CreateSpectra(...), and G[1] is the response function of the "
                  "first spectrum)",
                  given.c_str());
  // An empty hint leaves the first line of the error standing alone, for example for a string or a
  // boolean.
  return "";
}

}  // namespace

ResponsefunctionType* luaL_checkResponsefunction(lua_State* L, int index) {
  index = lua_absindex(L, index);
  // A userdata's handle is returned as it is and still belongs to the script value, so it must not
  // be used after that value is released. The table path below returns a new handle instead.
  if (ResponsefunctionType* G = korvan::TestResponseFunctionValue(L, index)) return G;
  if (!lua_istable(L, index))
    throw ScriptError("Error Green's function should be represented by a table or udata of \"ResponseFunction_type\"" +
                      NotResponseFunctionHint(L, index));
  const int top = lua_gettop(L);
  // The guard owns the new handle during the whole parse, as almost every step from here on can
  // raise.
  korvan::ResponseArgument G(NewResponsefunction());
  G->type = 'L';  // uppercase from the start: a failure below releases everything read
  std::vector<double> grid;
  const int gridType = rft::RawField(L, index, "SuggestedGrid");
  if (gridType == LUA_TTABLE) {
    const int g = lua_gettop(L);
    const size_t n = lua_rawlen(L, g);
    grid.reserve(n);
    for (size_t k = 1; k <= n; ++k) grid.push_back(rft::NumberAt(L, g, int(k), index));
  } else if (gridType != LUA_TNIL) {
    throw ScriptError("Error reading Green's function: \"SuggestedGrid\" should be an table of doubles.");
  }
  // Pops the one value RawField pushed, which is the grid table or nil alike.
  lua_pop(L, 1);
  lua_rawgeti(L, index, 1);
  if (!lua_istable(L, -1))
    throw ScriptError(
        "Error When a Green's function is represented as a table the first element of that table should be a table.");
  if (lua_rawlen(L, -1) == 0)
    throw ScriptError(
        "Error reading Green's function the length of the table is 0, when at least A0 or a0 needs to be defined");
  // The first entry of the first list decides between scalar and block form: {{1.5, -1}, {0.3}} is
  // scalar because 1.5 is a number, while a matrix or a nested table in that place makes it a
  // block. The pop of two removes this entry and the list around it.
  lua_rawgeti(L, -1, 1);
  const bool block = lua_istable(L, -1) || korvan::TestMatrixValue(L, -1) != nullptr;
  lua_pop(L, 2);
  bool valid = false;
  std::string word;
  const char letter = rft::ReadTypeWord(L, index, &valid, &word);
  if (!valid) {
    // The list of response functions CreateSpectra returns as its second result, given whole: its
    // entries carry the type, the list does not.
    lua_rawgeti(L, index, 1);
    // This search only improves the message, since both outcomes raise. Raw access is used so that
    // no metamethod of the entry runs.
    bool listOfFunctions = false;
    if (lua_istable(L, -1)) {
      lua_pushliteral(L, "type");
      lua_rawget(L, -2);
      listOfFunctions = lua_type(L, -1) == LUA_TSTRING;
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (listOfFunctions)
      throw ScriptError(Format("Error Reading Green's function without valid type declaration.\n(this is a list of "
                               "response functions (it holds %d), as the second result of CreateSpectra is, G; take "
                               "one of them, G[1])\n",
                               int(lua_rawlen(L, index))));
    throw ScriptError("Error Reading Green's function without valid type declaration.");
  }
  if (letter == 0)
    throw ScriptError(Format("Errorr reading Greens function of unknown type (%s)\nAllowed are:\nTri\nAnd\n"
                             "NaturalImpurityOrbital\nListOfPoles",
                             word.c_str()));
  // An empty SuggestedGrid table ends up the same as a missing one: count 0 and a null pointer.
  const unsigned count = unsigned(grid.size());
  const double* values = grid.empty() ? nullptr : grid.data();
  if (!block) {
    // The readers take the original table and read its type word again, so letter only chooses
    // which one runs. As the word names the form being asked for, the table is kept in its own
    // representation without a conversion.
    switch (letter) {
      case 'T': RftHold(G.get(), 'T', luaL_checkTriDiagonalMatrixType(L, index)); break;
      case 'A': RftHold(G.get(), 'A', luaL_checkAndersonMatrixType(L, index)); break;
      case 'N': RftHold(G.get(), 'N', luaL_checkNatrualImpurityOrbitalMatrixType(L, index)); break;
      default:
        RftHold(G.get(), 'L',
                count ? luaL_checkListOfPolesVariableGrid(L, index, values, count) : luaL_checkListOfPoles(L, index));
        break;
    }
  } else {
    // Mirrors the scalar switch with the block readers; the tags are the same, so the letter alone
    // does not tell a scalar from a block handle.
    switch (letter) {
      case 'T': RftHold(G.get(), 'T', luaL_checkBlockTriDiagonalMatrixType(L, index)); break;
      case 'A': RftHold(G.get(), 'A', luaL_checkBlockAndersonMatrixType(L, index)); break;
      case 'N': RftHold(G.get(), 'N', luaL_checkBlockNatrualImpurityOrbitalMatrixType(L, index)); break;
      default:
        RftHold(G.get(), 'L', count ? luaL_checkBlockListOfPolesVariableGrid(L, index, values, count)
                                    : luaL_checkBlockListOfPoles(L, index));
        break;
    }
  }
  // The grid is attached to the handle for every form, not just for lists of poles, and this
  // happens while the local vector behind values is still alive.
  ResponsefunctionSetGrid(G.get(), values, count);
  lua_settop(L, top);
  // Ownership passes to the caller only here, after the last step that might raise.
  return G.release();
}
