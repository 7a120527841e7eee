// The global script function GetSlaterIntegrals: named radial functions in, the table of their
// radial Slater integrals out, each integral under the eight keys of its symmetry class.
#include "atomic/radial/slater_integrals_script.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic/orbitals/orbital_names.h"
#include "atomic/radial/interpolating_function_script.h"
#include "atomic/radial/slater_drivers.h"
#include "atomic/radial/radial_inputs.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"

using korvan::Format;
using korvan::ScriptError;

// Carries one script call from its Lua arguments to the result table. The argument lists become
// vectors of function pointers, and every function that is used is compared with the first
// large-component one. The kind of that first function then selects either the B-spline drivers or
// the kernel drivers, and each route puts its memory request to RequireMemory before its driver
// starts. The drivers deliver records held by an owning object, and SlaterPushTable copies their
// values into Lua while that owner is still alive.
void Lua_Push_SlaterIntegral(lua_State* L, double* values, unsigned* orders, unsigned count, std::string a,
                             std::string b, std::string c, std::string d) {
  const std::string key = a + " " + b + " " + c + " " + d;
  lua_pushlstring(L, key.data(), key.size());
  lua_createtable(L, 0, 0);
  // Orders become integer keys, not positions: orders {0, 2} with values {a, b} give t[0] = a and
  // t[2] = b, so a script looks a value up by its k.
  for (unsigned m = 0; m < count; ++m) {
    lua_pushinteger(L, static_cast<lua_Integer>(orders[m]));
    lua_pushnumber(L, values[m]);
    lua_rawset(L, -3);
  }
  // The stack now holds the outer table, the key and the inner table, so the outer table sits at
  // -3; the call pops the other two. A key that is already present is overwritten.
  lua_settable(L, -3);
}

// Position i moves to key i + 1 because Lua sequences start at 1; the multipole orders are not
// recorded in this form.
void Lua_Push_SlaterIntegral(lua_State* L, double* values, unsigned count) {
  lua_createtable(L, static_cast<int>(count), 0);
  for (unsigned i = 0; i < count; ++i) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
}

namespace {

// Prefix of the messages below; scripts call the function by the shorter name registered at the
// end.
constexpr const char* kSlaterScriptName = "LuaGetSlaterIntegrals";

// This type name is the one test that guards the static casts to TBSpline below, so it has to run
// before them.
bool SlaterIsBSpline(const Interpolation::InterpolatingFunction* f) { return f->typeName == "BSpline"; }

// The functions of the list argument at idx (elements 1 .. raw length).
std::vector<Interpolation::InterpolatingFunction*> SlaterFunctionList(lua_State* L, int idx) {
  korvan::CheckTable(L, idx);
  // Read from a copy left on the stack, which keeps the functions alive for the whole call.
  const int list = korvan::PushListCopy(L, idx);
  const size_t n = lua_rawlen(L, list);
  std::vector<Interpolation::InterpolatingFunction*> functions;
  functions.reserve(n);
  for (size_t i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    // The raw pointer stays usable after the pop because the list copy still refers to the
    // function.
    functions.push_back(luaL_checkInterpolatingFunction(L, -1));
    lua_pop(L, 1);
  }
  return functions;
}

// Every function of the route's kind; on the B-spline routes one degree, one knot vector and a
// full set of coefficients each, so the drivers may index every function alike.
void SlaterCheckRouteKinds(const std::vector<Interpolation::InterpolatingFunction*>& functions,
                           const Interpolation::InterpolatingFunction* first, const char* list) {
  // The reference is the first large-component function for the small list too, so both lists must
  // agree with each other and not just within themselves.
  const bool bspline = SlaterIsBSpline(first);
  for (size_t i = 0; i < functions.size(); ++i) {
    if (SlaterIsBSpline(functions[i]) != bspline)
      throw ScriptError(Format("Error in %s: function %zu of the %s list is a %s, but the first function is a %s; "
                               "B-splines and other functions cannot be mixed",
                               kSlaterScriptName, i + 1, list, functions[i]->typeName.c_str(), first->typeName.c_str()));
    if (!bspline) continue;
    const auto* reference = static_cast<const BSpline::TBSpline*>(first);
    const auto* b = static_cast<const BSpline::TBSpline*>(functions[i]);
    // The knot vectors are compared by exact value; knots that differ by rounding alone are
    // refused.
    if (b->degree != reference->degree || b->knots != reference->knots)
      throw ScriptError(Format("Error in %s: B-spline %zu of the %s list has another degree or knot vector than the "
                               "first function; all B-splines must share them",
                               kSlaterScriptName, i + 1, list));
    // Degree 3 with 10 knots needs 10 - 3 - 1 = 6 coefficients. The separate minimum of degree + 2
    // knots rules out a spline with no coefficients, which the second test alone would accept (4
    // knots, degree 3).
    if (b->knots.size() < static_cast<size_t>(b->degree) + 2 || b->y.size() + b->degree + 1 != b->knots.size())
      throw ScriptError(Format("Error in %s: B-spline %zu of the %s list has %zu coefficients for %zu knots of degree "
                               "%u (knots - degree - 1 expected)",
                               kSlaterScriptName, i + 1, list, b->y.size(), b->knots.size(), b->degree));
  }
}

// The casts are unchecked, so the list must have passed SlaterCheckRouteKinds with a B-spline as
// reference. The result borrows the functions and owns none of them.
std::vector<BSpline::TBSpline*> SlaterAsBSplines(const std::vector<Interpolation::InterpolatingFunction*>& functions) {
  std::vector<BSpline::TBSpline*> out;
  out.reserve(functions.size());
  for (Interpolation::InterpolatingFunction* f : functions) out.push_back(static_cast<BSpline::TBSpline*>(f));
  return out;
}

// Functions 1 and 3 share one coordinate, 2 and 4 the other. Swapping inside either pair, or
// exchanging the two pairs, leaves the integral unchanged, which gives 2 x 2 x 2 = 8 keys per
// record. When names coincide, some keys coincide as well and the later entry replaces an equal
// one.
void SlaterPushTable(lua_State* L, const SSlaterIntegral* records, size_t count, const std::vector<std::string>& names) {
  lua_newtable(L);
  for (size_t s = 0; s < count; ++s) {
    const SSlaterIntegral& r = records[s];
    // Index holds positions in the kappa list, which was derived from the names, so it can index
    // the names directly.
    const std::string& W = names[r.Index[0]];
    const std::string& X = names[r.Index[1]];
    const std::string& Y = names[r.Index[2]];
    const std::string& Z = names[r.Index[3]];
    // A record without an allowed order has no arrays; a count of 0 keeps them from being read and
    // yields empty inner tables.
    const unsigned nk = r.NK > 0 ? static_cast<unsigned>(r.NK) : 0u;
    double* values = r.Values;
    // Orders are never negative, so reading the ints as unsigned keeps their values.
    auto* orders = reinterpret_cast<unsigned*>(r.K);
    Lua_Push_SlaterIntegral(L, values, orders, nk, W, X, Y, Z);
    Lua_Push_SlaterIntegral(L, values, orders, nk, Y, X, W, Z);
    Lua_Push_SlaterIntegral(L, values, orders, nk, W, Z, Y, X);
    Lua_Push_SlaterIntegral(L, values, orders, nk, Y, Z, W, X);
    // From here on the two coordinates are exchanged: W X Y Z turns into X W Z Y, followed by its
    // three swaps within the pairs.
    Lua_Push_SlaterIntegral(L, values, orders, nk, X, W, Z, Y);
    Lua_Push_SlaterIntegral(L, values, orders, nk, X, Y, Z, W);
    Lua_Push_SlaterIntegral(L, values, orders, nk, Z, W, X, Y);
    Lua_Push_SlaterIntegral(L, values, orders, nk, Z, Y, X, W);
  }
}

[[noreturn]] void SlaterDriverFailed() {
  throw ScriptError(Format("Error in %s: the Slater integrals could not be computed (see the message above)",
                           kSlaterScriptName));
}

int LuaGetSlaterIntegrals(lua_State* L) {
  int count = lua_gettop(L);
  // Default for a call without options; only the B-spline route uses it.
  uint32_t nweights = 20;
  const LuaOptionsType options[] = {{"Nweights", "uint32_t", &nweights}, {nullptr, nullptr, nullptr}};
  if (count >= 1 && LuaTestOptionsList(L, count)) {
    LuaCheckOptions(L, count, options);
    // Dropping the options table from the count keeps it from being taken for the small-component
    // list: names, functions and options count as 2 arguments, so one list is used.
    --count;
  }
  if (count < 2) throw ScriptError(Format("Error in %s: 2 or 3 arguments expected; got %d", kSlaterScriptName, count));

  const std::vector<std::string> names = luaL_checkarray_string(L, 1);
  const std::vector<int> kappas = NamesToKappa(names);
  // A name without a shell letter has no angular momentum: its shell drops out of every
  // integral, and the table came back without it (or empty) as if all were well.
  for (size_t i = 0; i < kappas.size(); ++i)
    if (kappas[i] == 0)
      throw ScriptError(Format("Error in %s: orbital name %zu (\"%s\") holds none of the shell letters s, p, d, f, g",
                               kSlaterScriptName, i + 1, names[i].c_str()));
  korvan::CheckTable(L, 2);
  const size_t nfun = lua_rawlen(L, 2);
  // Surplus functions cost only a warning since they are cut off below; a missing function is an
  // error because its name would have nothing to integrate.
  if (nfun > names.size()) {
    std::printf("Warning: %s number of basis funs (%d) != number of indices (%d)\n", kSlaterScriptName,
                static_cast<int>(nfun), static_cast<int>(names.size()));
    std::fflush(stdout);
  } else if (nfun < names.size()) {
    throw ScriptError(Format("Errorr: %s number of basis funs (%d) < number of indices (%d)\n", kSlaterScriptName,
                             static_cast<int>(nfun), static_cast<int>(names.size())));
  }
  std::vector<Interpolation::InterpolatingFunction*> large = SlaterFunctionList(L, 2);
  std::vector<Interpolation::InterpolatingFunction*> small;
  const bool twoLists = count >= 3;
  if (twoLists) {
    korvan::CheckTable(L, 3);
    const size_t nsmall = lua_rawlen(L, 3);
    if (nsmall != nfun)
      throw ScriptError(Format("Error in %s: number of functions small part (%d) != large part (%d)\n",
                               kSlaterScriptName, static_cast<int>(nsmall), static_cast<int>(nfun)));
    small = SlaterFunctionList(L, 3);
  }
  // The integrals involve only the functions that have names.
  large.resize(names.size());
  // The small list was required to be as long as the large one, so the same cut keeps large[i] and
  // small[i] paired. Neither list can grow here, which would add null pointers.
  if (twoLists) small.resize(names.size());
  // With no names the result is an empty table; returning here also protects the access to
  // large[0] below.
  if (large.empty()) {
    lua_newtable(L);
    return 1;
  }
  const Interpolation::InterpolatingFunction* first = large[0];
  SlaterCheckRouteKinds(large, first, twoLists ? "large-component" : "function");
  if (twoLists) SlaterCheckRouteKinds(small, first, "small-component");
  const bool bspline = SlaterIsBSpline(first);

  if (bspline) {
    // Zero is refused only on this route, since the kernel route does not read Nweights.
    if (nweights < 1)
      throw ScriptError(Format("Error in %s: Nweights must be at least 1 for B-spline functions", kSlaterScriptName));
    // Every B-spline is tabulated on Nweights points of each knot interval before any integral.
    {
      const BSpline::TBSpline* b = SlaterAsBSplines(large)[0];
      // Counts the gaps between neighbouring knots, repeated knots included. With degree 3, 20
      // weights and 51 knots the request is 4 x 20 x 50 = 4000 doubles.
      const uint64_t intervals = b->knots.size() > 1 ? b->knots.size() - 1 : 0;
      korvan::RequireMemory(Format("in %s", kSlaterScriptName).c_str(),
                            Format("a quadrature of %u points on each of %llu knot intervals", nweights,
                                   static_cast<unsigned long long>(intervals)),
                            korvan::RequestBytes{uint64_t(b->degree) + 1, nweights, intervals, sizeof(double)});
    }
    // Owns the arrays of the records, so they are released on the normal return and also when
    // SlaterDriverFailed throws.
    SlaterIntegralVector records;
    const int status = twoLists ? GetSlaterIntegrals(SlaterAsBSplines(large), SlaterAsBSplines(small), kappas,
                                                     nweights, records.records)
                                : GetSlaterIntegrals(SlaterAsBSplines(large), kappas, nweights, records.records);
    if (status != 0) SlaterDriverFailed();
    SlaterPushTable(L, records.records.data(), records.records.size(), names);
    return 1;
  }
  // The kernel scheme holds one dense kernel per multipole order over all quadrature points: a long
  // table is refused before anything of that size is asked of the allocator.
  {
    unsigned probeCount = 0, largest = 0;
    // These records serve only to find the largest order; they are released at the end of this
    // block, before the driver builds its own.
    const SlaterIntegralArray probe(InitializeIntegrals(kappas, probeCount, &largest, false), probeCount);
    const size_t points = first->x.size();
    // Two components give the side 2n of the relativistic kernel; a single list is counted with
    // three points per grid interval. A grid of 101 points gives 202 or 300, and with largest
    // order 4 the latter means 5 x 300 x 300 = 450000 doubles.
    const uint64_t side = twoLists ? 2 * static_cast<uint64_t>(points)
                                   : 3 * static_cast<uint64_t>(points > 0 ? points - 1 : 0);
    korvan::RequireMemory(Format("in %s", kSlaterScriptName).c_str(),
                          Format("the Slater kernels of %llu points (orders 0 to %u)",
                                 static_cast<unsigned long long>(side), largest),
                          korvan::RequestBytes{static_cast<uint64_t>(largest) + 1, side, side, sizeof(double)});
  }
  unsigned n = 0;
  SlaterIntegralArray records;
  if (twoLists) {
    // The grid of the first large function serves for both components of every function.
    const std::vector<double> grid = first->GetX();
    const std::vector<std::vector<double>> table = PutRelativisticSplineOnGrid(large, small, grid, 0);
    records = SlaterIntegralArray(GetSlaterIntegrals(table, grid, kappas, n, false), n);
  } else {
    records = SlaterIntegralArray(GetSlaterIntegrals(large, kappas, n, false), n);
  }
  // An empty name list has already returned, so null here means that the driver failed.
  if (records.get() == nullptr) SlaterDriverFailed();
  SlaterPushTable(L, records.get(), records.size(), names);
  return 1;
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaGetSlaterIntegrals>("GetSlaterIntegrals")});
