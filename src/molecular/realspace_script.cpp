// Dovan.RealspaceDensity, Dovan.IsosurfaceFixedVal, Dovan.IsosurfaceFixedInt and Dovan.test: grid
// densities of a density matrix in a basis of atomic shells, and their isosurfaces, in scripts.
#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "atomic/radial/radial_inputs_script.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "host/script_libraries.h"
#include "host/written_files.h"
#include "molecular/isosurface.h"
#include "molecular/realspace_density.h"
#include "molecular/realspace_script.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

// A grid point in script form: {point list, value}.
void lua_check(lua_State* L, int idx, doubleVecValPair& out) {
  if (!lua_istable(L, idx)) korvan::ThrowTypeError(L, idx, "table");
  // A relative index such as the -1 passed by IsosurfaceReadDensity names another slot as soon as
  // lua_rawgeti pushes, so it is made absolute before the first push.
  const int table = lua_absindex(L, idx);
  lua_rawgeti(L, table, 1);
  lua_check(L, -1, out.vec);
  lua_pop(L, 1);
  lua_rawgeti(L, table, 2);
  out.val = korvan::CheckNumber(L, -1);
  lua_pop(L, 1);
}

// Leaves exactly one new table on the stack. Each lua_rawseti pops the value it stores, so the
// pair is back on top at index -1 for the next field.
void lua_push(lua_State* L, const doubleVecValPair& pair) {
  lua_createtable(L, 2, 0);
  lua_push(L, pair.vec);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, pair.val);
  lua_rawseti(L, -2, 2);
}

namespace {

constexpr const char* kRealspaceKindOfOptions = "Kind of expected a list of options as last argument of RealspaceDensity.\n";

// A non-empty table whose every element is a non-empty table of numbers.
bool RealspaceIsPositionList(lua_State* L, int idx) {
  // Tells a position list from an options list when the fourth argument could be either. The
  // number of coordinates is not judged here: {{0, 0}} counts as a position list and is refused
  // later by the check for 3 coordinates. An empty table gives false and so goes on to the options
  // test.
  if (!lua_istable(L, idx)) return false;
  const int table = lua_absindex(L, idx);
  const size_t n = lua_rawlen(L, table);
  if (n == 0) return false;
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, table, static_cast<int>(k));
    bool ok = lua_istable(L, -1) && lua_rawlen(L, -1) > 0;
    if (ok) {
      const size_t m = lua_rawlen(L, -1);
      for (size_t c = 1; c <= m && ok; ++c) {
        lua_rawgeti(L, -1, static_cast<int>(c));
        // The type is compared directly because lua_isnumber would also accept a string such as
        // "1".
        ok = lua_type(L, -1) == LUA_TNUMBER;
        lua_pop(L, 1);
      }
    }
    // The element is popped before the early return, so the stack height is the same whichever way
    // the function ends.
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

// Two numbers agree within 100 DBL_MIN + tol |x + y|.
bool RealspaceAgree(double x, double y, double tol) {
  // The relative term scales with the operands, and the absolute term keeps two values near zero
  // comparable. With tol = 2.2e-15, the numbers 1 and 1 + 1e-15 agree (the bound is about
  // 4.4e-15), while 1 and -1 do not, since their sum is 0. A NaN never agrees with anything.
  return std::fabs(x - y) <= 100 * DBL_MIN + tol * std::fabs(x + y);
}

// Compares the lower triangle with its mirror image, so M must be square; the caller tests that
// first. In the real case the diagonal is skipped, because an element always equals itself.
bool RealspaceHermitian(const CompactMatrixType& M) {
  const double tol = 10 * DBL_EPSILON;
  for (size_t i = 0; i < M.Ni; ++i)
    for (size_t j = 0; j <= i && j < M.Nj; ++j) {
      if (M.QComplex) {
        const Complex16 a = M.C(i, j), b = M.C(j, i);
        if (!RealspaceAgree(a.re, b.re, tol)) return false;
        // Hermitian partners have opposite imaginary parts, so their sum has to vanish relative to
        // their difference. On the diagonal the difference is 0 and only the absolute term
        // remains, which means the imaginary part there must be practically zero.
        if (!(std::fabs(a.im + b.im) <= 100 * DBL_MIN + tol * std::fabs(a.im - b.im))) return false;
      } else if (j < i && !RealspaceAgree(M.data[i * M.Nj + j], M.data[j * M.Nj + i], tol)) {
        return false;
      }
    }
  return true;
}

// The checked inputs of a density computation.
struct RealspaceInputs {
  // After the checks the three lists run in parallel: entry i of functions, orbitals and positions
  // describes the same shell i.
  korvan::MatrixArgument rho;
  RealspaceFunctions functions;
  std::vector<std::string> orbitals;
  RealspacePositions positions;
};

}  // namespace

// Fills the output arguments from script arguments 1 to 3 (and 4 when positions are given), then
// tests them together with n and D. A failed test throws ScriptError; a matrix that is not
// Hermitian only causes a warning. The order matters: squareness comes before the element
// comparison, and the state counts are known to be complete before they are tested shell by shell.
void LuaRealspaceDensityCheckAndSecurityMeasures(lua_State* L, korvan::MatrixArgument& rho,
                                                 RealspaceFunctions& functions, std::vector<std::string>& orbitals,
                                                 RealspacePositions& positions, bool positionsGiven, int n, double D) {
  rho = korvan::CheckMatrixArgument(L, 1);
  functions = korvan::ReadRadialFunctions(L, 2, "RealspaceDensity");
  lua_check(L, 3, orbitals);
  if (positionsGiven) {
    lua_check(L, 4, positions);
  } else {
    // Without positions every shell sits at the origin. The list takes its length from the
    // orbitals, so the size test below then only compares functions with orbitals.
    positions.assign(orbitals.size(), std::vector<double>{0.0, 0.0, 0.0});
  }
  const CompactMatrixType& M = *rho.record;
  if (M.Ni != M.Nj)
    throw ScriptError(Format("Error in calculating RealspaceDensity: Rho needs to be a quadratic matrix, but is of size "
                             "%dx%d.",
                             static_cast<int>(M.Ni), static_cast<int>(M.Nj)));
  if (functions.size() != orbitals.size() || orbitals.size() != positions.size())
    throw ScriptError(Format("Error in calculating RealspaceDensity: List of functions (%d), list of orbitals (%d) and "
                             "list of atom positions (%d) need to be of the same size.",
                             static_cast<int>(functions.size()), static_cast<int>(orbitals.size()),
                             static_cast<int>(positions.size())));
  for (size_t i = 0; i < positions.size(); ++i)
    if (positions[i].size() != 3)
      throw ScriptError(Format("Error in calculating RealspaceDensity: Atom position %d needs 3 coordinates, but has %d.",
                               static_cast<int>(i + 1), static_cast<int>(positions[i].size())));
  // A NaN or infinite entry spreads over the whole grid (every point sums every element).
  korvan::CheckFiniteMatrix(M, "RealspaceDensity", "the density matrix");
  for (size_t i = 0; i < positions.size(); ++i)
    for (double x : positions[i])
      if (!std::isfinite(x))
        throw ScriptError(Format("Error in calculating RealspaceDensity: Atom position %d has a coordinate that is not "
                                 "a finite number (%g).",
                                 static_cast<int>(i + 1), x));
  // An unknown name sets the sum to -1, which no matrix size equals. The size test below therefore
  // always throws in that case, and its message shows -1 as the number of states.
  long long NF = 0;
  std::vector<int> counts;
  for (const std::string& name : orbitals) {
    const int c = RealspaceOrbitalCount(name);
    if (c < 0) {
      NF = -1;
      break;
    }
    counts.push_back(c);
    NF += c;
  }
  // Shells with 2 and 6 states need an 8x8 matrix. A matching sum is not enough, though: one name
  // with 4 states fits a 4x4 matrix but fails the next test, because 4 % 4 is 0, whereas 2, 6 and
  // 10 all leave 2.
  if (NF != static_cast<long long>(M.Ni))
    throw ScriptError(Format("Error in calculating RealspaceDensity: Number of fermionic states obtained from orbitals "
                             "(%lld) is unequal to size of density matrix (%d).",
                             NF, static_cast<int>(M.Ni)));
  // The basis of a shell is 2l+1 harmonics times two spins; any other count leaves the basis
  // values out of step with the density matrix.
  for (size_t i = 0; i < counts.size(); ++i)
    if (!RealspaceShellCount(counts[i]))
      throw ScriptError(Format("Error in calculating RealspaceDensity: Orbital %s has %d states; a shell needs 2(2l+1).",
                               orbitals[i].c_str(), counts[i]));
  // The grid step is D / (n - 1), which has no value for a single point per axis.
  if (n < 2)
    throw ScriptError(
        Format("Error in calculating RealspaceDensity: Need at least 2 gridpoints. %d is just not enough.", n));
  const long long points = static_cast<long long>(n) * n * n;
  // 1290 is the largest edge whose cube fits an int: 1290^3 = 2146689000 is below INT_MAX =
  // 2147483647, and 1291^3 = 2151685171 is above it. The limit matters because the list length and
  // its indices are cast to int when the result is pushed.
  if (n > 1290 || points > INT_MAX)
    throw ScriptError(Format("Error in calculating RealspaceDensity: %d gridpoints per axis give more points (%lld) than "
                             "a list can hold.",
                             n, points));
  // D = 0 passes on purpose: it is the default of the domain option and makes RealspaceGrid choose
  // the automatic edge. NaN is not below 0, so the isfinite test is what catches it.
  if (D < 0 || !std::isfinite(D)) throw ScriptError("Error in calculating RealspaceDensity: Domain needs to be positive.");
  if (!RealspaceHermitian(M))
    std::cout << "Warning: density matrix for calculating RealspaceDensity is not fully hermitian. The code will assume "
                 "it to be."
              << std::endl;
}

namespace {

void RealspaceCheck(lua_State* L, RealspaceInputs& in, bool positionsGiven, int n, double D) {
  LuaRealspaceDensityCheckAndSecurityMeasures(L, in.rho, in.functions, in.orbitals, in.positions, positionsGiven, n, D);
}

// Expects inputs that RealspaceCheck has accepted, n >= 2 among them. With the default n = 200
// there are 8000000 points; where a vector takes 24 bytes, each point needs 32 + 24 = 56 bytes,
// about 448 MB in all.
std::vector<doubleVecValPair> RealspaceGrid(const RealspaceInputs& in, int n, double D) {
  // Every point holds its position (three coordinates of its own) and its value: a grid that
  // cannot fit in memory is refused before any of it is made.
  const uint64_t points = uint64_t(n) * uint64_t(n) * uint64_t(n);
  if (!korvan::FitsInMemory(korvan::RequestBytes{points, sizeof(doubleVecValPair) + 3 * sizeof(double)}))
    throw ScriptError(Format("Error in calculating RealspaceDensity: no memory for a grid of %d^3 points.", n));
  // The estimate above can pass and an allocation still fail, so std::bad_alloc is turned into the
  // same script error.
  try {
    if (D == 0) return realspaceElectronDensity(*in.rho.record, in.functions, in.orbitals, in.positions, n);
    return realspaceElectronDensity(*in.rho.record, in.functions, in.orbitals, in.positions, n, D);
  } catch (const std::bad_alloc&) {
    throw ScriptError(Format("Error in calculating RealspaceDensity: no memory for a grid of %d^3 points.", n));
  }
}

int LuaRealspaceDensity(lua_State* L) {
  const int k = lua_gettop(L);
  int gridpoints = 200;
  double domain = 0.0;
  const LuaOptionsType options[] = {
      {"gridpoints", "int", &gridpoints}, {"domain", "double", &domain}, {nullptr, nullptr, nullptr}};
  bool positionsGiven = false;
  // With four arguments the last one is either positions or options. The position test goes first,
  // and whatever fails it must be an options list. With five arguments there is no choice to make:
  // the fourth is positions and the fifth options.
  if (k == 4) {
    if (RealspaceIsPositionList(L, 4)) {
      positionsGiven = true;
    } else {
      if (!LuaTestOptionsList(L, 4)) throw ScriptError(kRealspaceKindOfOptions);
      LuaCheckOptions(L, 4, options);
    }
  } else if (k == 5) {
    positionsGiven = true;
    if (!LuaTestOptionsList(L, 5)) throw ScriptError(kRealspaceKindOfOptions);
    LuaCheckOptions(L, 5, options);
  } else if (k != 3) {
    throw ScriptError("Error in RealspaceDensity: Expected 3, 4 or 5 arguments, density matrix, radial functions, "
                      "orbitals, optional atom positions, and options.");
  }
  // The options have been read by now, which is necessary because the check also tests gridpoints
  // and domain.
  RealspaceInputs in;
  RealspaceCheck(L, in, positionsGiven, gridpoints, domain);
  const std::vector<doubleVecValPair> grid = RealspaceGrid(in, gridpoints, domain);
  LuaPushRealspaceGrid(L, grid);
  return 1;
}

// Accepts any arguments, does nothing and returns no values to the script.
int LuaDovantest(lua_State*) { return 0; }

// Leaves one list on the stack, with C++ index k stored at script index k + 1. It serves both the
// surface points and the spin vectors.
void IsosurfacePushPoints(lua_State* L, const std::vector<std::vector<double>>& points) {
  lua_createtable(L, static_cast<int>(points.size()), 0);
  for (size_t k = 0; k < points.size(); ++k) {
    lua_push(L, points[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
}

// A density list from the script: pairs {point, value}, every point of three coordinates.
std::vector<doubleVecValPair> IsosurfaceReadDensity(lua_State* L, int idx) {
  if (!lua_istable(L, idx)) korvan::ThrowTypeError(L, idx, "table");
  const size_t n = lua_rawlen(L, idx);
  std::vector<doubleVecValPair> density(n);
  for (size_t k = 0; k < n; ++k) {
    // The shape is tested before lua_check reads the pair, so that the error can name the element
    // by its position in the list.
    lua_rawgeti(L, idx, static_cast<int>(k + 1));
    if (!lua_istable(L, -1) || lua_rawlen(L, -1) < 2)
      throw ScriptError(Format("Error in Isosurface: element %zu of the density list is no pair {point, value}.", k + 1));
    lua_check(L, -1, density[k]);
    lua_pop(L, 1);
    if (density[k].vec.size() != 3)
      throw ScriptError(Format("Error in Isosurface: point %zu of the density list has %zu coordinates, 3 expected.",
                               k + 1, density[k].vec.size()));
  }
  return density;
}

// Shared body of both isosurface functions: it sorts out the arguments, gets a density (read from
// the script or computed), settles the surface value, extracts the points and then writes or
// pushes them. The results come in the order points, spins, value. With a file the first two are
// left out, so the fixed-value form returns nothing and the fixed-integral form only the value.
int LuaIsosurface(lua_State* L, bool fixedValue) {
  bool calcSpin = false;
  double domain = 0.0;
  const char* file = nullptr;
  int gridpoints = 200;
  double stepsize = 0.01;
  const LuaOptionsType options[] = {{"calcSpin", "bool", &calcSpin},     {"domain", "double", &domain},
                                    {"file", "char*", &file},            {"gridpoints", "int", &gridpoints},
                                    {"stepsize", "double", &stepsize},   {nullptr, nullptr, nullptr}};
  const int k = lua_gettop(L);
  if (k < 2 || k > 6)
    throw ScriptError("Error in Isosurface: Expected something between 2 and 6 arguments: \n2: Realspace density and "
                      "isosurface value or integral encapsulated by isosurface. \n3: Realspace density, value or "
                      "integral, and options. \n4: Density matrix, radial funtions, orbitals, and value or integral. "
                      "\n5: Density matrix, radial functions, orbitals, and either atom positions and value or "
                      "integral, or value or integral and options. \n6: Density matrix, radial functions, orbitals, "
                      "atom positions, value or integral, and options.");
  const bool densityList = k <= 3;
  bool positionsGiven = false;
  int xIndex = 2;
  int optionsIndex = 0;
  if (k == 3) {
    optionsIndex = 3;
  } else if (k == 4) {
    xIndex = 4;
  } else if (k == 5) {
    // Five arguments have two readings. If the last is a number, as in (rho, functions, orbitals,
    // positions, 0.5), positions were given; otherwise the number is the fourth argument and the
    // last must be options.
    if (lua_isnumber(L, 5)) {
      positionsGiven = true;
      xIndex = 5;
    } else {
      xIndex = 4;
      optionsIndex = 5;
    }
  } else if (k == 6) {
    positionsGiven = true;
    xIndex = 5;
    optionsIndex = 6;
  }
  if (optionsIndex != 0) {
    if (!LuaTestOptionsList(L, optionsIndex))
      throw ScriptError("Kind of expected a list of options as last argument of Isosurface.\n");
    LuaCheckOptions(L, optionsIndex, options);
  }
  // A density list carries no density matrix, and the spin density needs one. Clearing calcSpin
  // also keeps the code below from using in.rho.record, which stays unfilled in this case.
  if (densityList && calcSpin) {
    std::cout << "Warning: Calculating spin densities is only possible with the input to calculate the electron density "
                 "(interpolating functions etc.)."
              << std::endl;
    calcSpin = false;
  }
  const std::string path = file != nullptr ? file : "";
  const bool toFile = file != nullptr;
  RealspaceInputs in;
  std::vector<doubleVecValPair> density;
  if (densityList) {
    density = IsosurfaceReadDensity(L, 1);
  } else {
    RealspaceCheck(L, in, positionsGiven, gridpoints, domain);
    density = RealspaceGrid(in, gridpoints, domain);
  }
  const double x = korvan::CheckNumber(L, xIndex);
  // In the fixed-value form x is the surface value itself. In the other form it is the fraction of
  // the density to enclose, and the value is searched for in steps of stepsize.
  const double value = fixedValue ? x : findIsosurfaceVal(density, x, stepsize);
  if (!fixedValue && x > 0.0) {
    // The scan starts at one step: a density whose values all lie below it (a diffuse shell, other
    // units) gave the first step, a surface without points and not a word.
    double largest = 0.0, above = 0.0;
    // Only values strictly above the surface value count as enclosed. If the largest density is
    // 0.004 and the value found is 0.01, above stays 0 and the warning is given. An empty or
    // all-zero density leaves largest at 0 and gives no warning.
    for (const doubleVecValPair& p : density) {
      largest = std::max(largest, p.val);
      if (p.val > value) above += p.val;
    }
    if (largest > 0.0 && above == 0.0)
      luaL_warningerr(L, "%s",
                      Format("Dovan.IsosurfaceFixedInt: the value found (%g) lies at or above every density value "
                             "(the largest is %g), so the surface encloses none of the density instead of the "
                             "fraction %g: take a stepsize below the largest value (the default is 0.01)",
                             value, largest, x)
                          .c_str());
  }
  const std::vector<std::vector<double>> points = isosurface(density, value);
  // The grid can be very large and is not needed after the surface is extracted. clear() alone
  // keeps the capacity, so shrink_to_fit() asks for the memory back before the spin densities are
  // computed.
  density.clear();
  density.shrink_to_fit();
  std::vector<std::vector<double>> spins;
  // Gives one (s_x, s_y, s_z) per surface point in the same order, so entry k of spins belongs to
  // entry k of points. Without calcSpin the list stays empty and is passed to saveIsosurface that
  // way.
  if (calcSpin) spins = realspaceSpinDensityValues(*in.rho.record, in.functions, in.orbitals, in.positions, points);
  int results = 0;
  if (toFile) {
    // errno is cleared so that an older error cannot be reported as the cause, and copied right
    // after the call because later library calls may overwrite it.
    errno = 0;
    const int status = saveIsosurface(points, spins, path);
    const int error = errno;
    if (status == 1)
      throw ScriptError(Format("Error in Isosurface: could not open %s for writing%s.", path.c_str(),
                               korvan::WriteFailureReason(error, path).c_str()));
    if (status != 0)
      throw ScriptError(Format("Error in Isosurface: writing %s failed%s.", path.c_str(),
                               korvan::WriteFailureReason(error, path).c_str()));
  } else {
    IsosurfacePushPoints(L, points);
    ++results;
    if (calcSpin) {
      IsosurfacePushPoints(L, spins);
      ++results;
    }
  }
  // The search chose this value, so the script gets it back even when the points went to a file.
  if (!fixedValue) {
    lua_pushnumber(L, value);
    ++results;
  }
  return results;
}

int LuaIsosurfaceFixedVal(lua_State* L) { return LuaIsosurface(L, true); }
int LuaIsosurfaceFixedInt(lua_State* L) { return LuaIsosurface(L, false); }

}  // namespace

namespace {

// Builds the result list in a protected call (argument: the grid as light userdata). It makes only
// interpreter calls, so an allocation failure of the interpreter unwinds nothing of C++.
int RealspaceBuildGridTable(lua_State* L) {
  // The pointer stays valid because LuaPushRealspaceGrid holds the grid for the whole protected
  // call.
  const auto& grid = *static_cast<const std::vector<doubleVecValPair>*>(lua_touserdata(L, 1));
  lua_createtable(L, static_cast<int>(grid.size()), 0);
  for (size_t k = 0; k < grid.size(); ++k) {
    lua_createtable(L, 2, 0);
    const std::vector<double>& p = grid[k].vec;
    lua_createtable(L, static_cast<int>(p.size()), 0);
    for (size_t c = 0; c < p.size(); ++c) {
      lua_pushnumber(L, p[c]);
      lua_rawseti(L, -2, static_cast<int>(c + 1));
    }
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, grid[k].val);
    lua_rawseti(L, -2, 2);
    // The finished pair is on top and the outer list just below it. Storing the pair pops it, so
    // the stack does not grow with the number of points.
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

}  // namespace

void LuaPushRealspaceGrid(lua_State* L, const std::vector<doubleVecValPair>& grid) {
  // Everything made here stays reachable: collection steps while the list grows would only walk
  // it again and again, so the collector rests until the list is complete.
  const bool collecting = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
  lua_gc(L, LUA_GCSTOP, 0);
  // On success the call leaves the list on top of the stack, where LuaRealspaceDensity returns it
  // as its single result. On failure the error message stands there instead.
  lua_pushcfunction(L, RealspaceBuildGridTable);
  lua_pushlightuserdata(L, const_cast<std::vector<doubleVecValPair>*>(&grid));
  const int status = lua_pcall(L, 1, 1, 0);
  // Runs before the status is tested, so a failed build restarts the collector too. A script that
  // had stopped the collector itself finds it still stopped.
  if (collecting) lua_gc(L, LUA_GCRESTART, 0);
  if (status != LUA_OK) {
    // The text is copied before the pop, since the interpreter may free its string once it has
    // left the stack. The exception is thrown here, outside the protected call, so it does not
    // cross interpreter frames of that call.
    std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "Allocation failed";
    lua_pop(L, 1);
    throw ScriptError(Format("Error in RealspaceDensity: the result list could not be made: %s", message.c_str()));
  }
}

KORVAN_REGISTER("Dovan_func", {korvan::Entry<LuaRealspaceDensity>("RealspaceDensity"),
                               korvan::Entry<LuaDovantest>("test"),
                               korvan::Entry<LuaIsosurfaceFixedVal>("IsosurfaceFixedVal"),
                               korvan::Entry<LuaIsosurfaceFixedInt>("IsosurfaceFixedInt")});
