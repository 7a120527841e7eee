// Tobrek.ContinuumBase, Tobrek.OrthonormalizeContinuum, Tobrek.Metric and Tobrek.Test: continuum
// bases orthogonal to a kappa group from scripts, and the dual overlap of tabulated functions.
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "atomic/relativistic/atomic_failure.h"
#include "atomic/relativistic/continuum_basis.h"
#include "atomic/radial/eigen_differentials.h"
#include "atomic/radial/interpolating_function_script.h"
#include "atomic/radial/radial_inputs_script.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// First energy and step of the eigen-differentials of the five-argument form: 1/27.2 hartree.
constexpr double kContinuumBaseStep = 0.03676470588235294;
// The joint matrices of N functions hold N^2 doubles, N^2 within the LAPACK integer range.
constexpr size_t kContinuumBaseMostFunctions = 46340;

// A real matrix in table form (one function per row) as a table of rows.
ContinuumTable ContinuumReadMatrix(lua_State* L, int idx, const char* function, const char* what) {
  // The unique_ptr takes over the matrix luaL_checkMatrix returns, so it is also deleted when the
  // throw for a complex matrix leaves the function.
  const std::unique_ptr<MatrixType> M(luaL_checkMatrix(L, idx));
  if (M->complex) throw ScriptError(Format("Error in %s: the %s must be real", function, what));
  ContinuumTable rows(size_t(M->Ni));
  // Each row is copied out, so the table no longer depends on M once the function returns.
  for (int i = 0; i < M->Ni; ++i) rows[i].assign(M->re[i], M->re[i] + M->Nj);
  return rows;
}

// The row number in the message counts from 1, as scripts do. A table without rows passes, so this
// check alone does not prove that there are any functions.
void ContinuumCheckRows(const ContinuumTable& rows, size_t length, const char* function, const char* what) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != length)
      throw ScriptError(Format("Error in %s: row %zu of the %s has %zu values, 2n = %zu expected", function, i + 1,
                               what, rows[i].size(), length));
}

// Pushes rows first .. first + count - 1 as one matrix. The column count comes from the first of
// them, so the selected rows must have equal length, and first + count must not exceed the number
// of rows. A count of 0 gives a 0 x 0 matrix and reads no row.
void ContinuumPushRows(lua_State* L, const ContinuumTable& rows, size_t first, size_t count) {
  MatrixType M;
  M.Ni = int(count);
  M.Nj = count > 0 ? int(rows[first].size()) : 0;
  // Ni and Nj have to be set before this call, and re may be written only after it has succeeded.
  if (InitMatrix(&M) != 0) throw ScriptError("Error in Tobrek.ContinuumBase: no memory for the result\n");
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < rows[first + i].size(); ++j) M.re[i][j] = rows[first + i][j];
  LuaPushTable_MatrixType(L, &M);
}

// Field 1 of the group table: kappa; field 2: the 0-based rows of P that form the group.
SKappaGroup ContinuumReadGroup(lua_State* L, int idx, size_t rows, const char* function) {
  // Leaves the Lua stack as it found it: each field and list element that is pushed is popped
  // again. A failed check throws with values still on the stack.
  korvan::CheckTable(L, idx);
  SKappaGroup group;
  lua_rawgeti(L, idx, 1);
  group.kappa = int(korvan::CheckIntegerIn(L, -1, INT_MIN, INT_MAX, "kappa (field 1 of the group)", function));
  lua_pop(L, 1);
  if (group.kappa == 0) throw ScriptError(Format("Error in %s: kappa must not be 0", function));
  lua_rawgeti(L, idx, 2);
  // The absolute position stays valid while list elements are pushed on top; the relative index -1
  // would then mean the element.
  const int list = lua_gettop(L);
  if (!lua_istable(L, list))
    throw ScriptError(Format("Error in %s: field 2 of the group must be a list of row positions", function));
  const size_t n = lua_rawlen(L, list);
  // k counts the list from 1 while the stored positions count the rows of P from 0: the list {0,
  // 2} selects the first and third rows. Order is kept, and it becomes the order of the bound
  // functions in the joint matrices.
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, list, int(k));
    const unsigned p = korvan::CheckListIntegerOf<unsigned>(L, -1, list, k);
    lua_pop(L, 1);
    // The matrix builders index the bound table with these positions and make no check of their
    // own, so a position past the end has to stop here.
    if (p >= rows)
      throw ScriptError(
          Format("Error in %s: group position %u is not below the %zu rows of the bound functions", function, p, rows));
    group.indices.push_back(p);
  }
  lua_pop(L, 1);
  group.count = unsigned(group.indices.size());
  return group;
}

// Tobrek.ContinuumBase(P, dP, r, {kappa, positions}, X)
// Tobrek.ContinuumBase(P, dP, r, {kappa, positions}, omega, X)
// Tobrek.ContinuumBase(P, dP, r, {kappa, positions}, E0, dE, count)
int LuaCreateBaseForContinuum(lua_State* L) {
  // The argument count alone selects the form: 5 takes trial functions with the default energy
  // steps, 6 takes oscillator functions with omega, 7 generates the trial functions. The forms
  // share arguments 1 to 4, which are checked first.
  const char* fn = "Tobrek.ContinuumBase";
  const int nargs = lua_gettop(L);
  if (nargs < 5 || nargs > 7)
    throw ScriptError(Format("Error in LuaCreateBaseForContinuum: Wrong number of arguments. Expected 5, 6 or 7, but "
                             "got %d\n",
                             nargs));
  const ContinuumTable P = ContinuumReadMatrix(L, 1, fn, "bound functions");
  const ContinuumTable dP = ContinuumReadMatrix(L, 2, fn, "derivatives");
  std::vector<double> grid;
  korvan::CheckTable(L, 3);
  lua_check(L, 3, grid);
  const SKappaGroup group = ContinuumReadGroup(L, 4, P.size(), fn);
  const size_t n = grid.size();
  if (n < 2) throw ScriptError(Format("Error in %s: the grid has %zu points, at least 2 needed", fn, n));
  if (dP.size() != P.size())
    throw ScriptError(Format("Error in %s: %zu derivative rows for %zu bound functions", fn, dP.size(), P.size()));
  // A row holds the large component on n points and then the small one, so 2n values. The builders
  // receive bare pointers to these rows, and a shorter row would be read past its end.
  ContinuumCheckRows(P, 2 * n, fn, "bound functions");
  ContinuumCheckRows(dP, 2 * n, fn, "derivatives");
  ContinuumTable X, E;
  double omega = 0.0;
  if (nargs == 5) {
    X = ContinuumReadMatrix(L, 5, fn, "trial functions");
    ContinuumCheckRows(X, 2 * n, fn, "trial functions");
    // 46340 squared is 2147395600, just below the 32-bit limit 2147483647, while 46341 squared
    // exceeds it. The test comes before the energy table for these functions is built.
    if (X.size() > kContinuumBaseMostFunctions)
      throw ScriptError(Format("Error in %s: %zu trial functions are too many", fn, X.size()));
    E = CreateEigenDifferentialEnergies(unsigned(X.size()), kContinuumBaseStep, kContinuumBaseStep);
  } else if (nargs == 6) {
    omega = korvan::CheckNumber(L, 5);
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too; isfinite then catches infinity.
    if (!(omega > 0.0) || !std::isfinite(omega))
      throw ScriptError(Format("Error in %s: the oscillator frequency omega must be positive, got %g", fn, omega));
    X = ContinuumReadMatrix(L, 6, fn, "oscillator functions");
    ContinuumCheckRows(X, 2 * n, fn, "oscillator functions");
  } else {
    const double E0 = korvan::CheckNumber(L, 5), dE = korvan::CheckNumber(L, 6);
    const unsigned count = unsigned(korvan::CheckUnsigned(L, 7));
    if (!(dE > 0.0) || !std::isfinite(dE))
      throw ScriptError(Format("Error in %s: the energy step dE must be positive, got %g", fn, dE));
    // Unlike the step dE, the first energy may be exactly 0.
    if (!(E0 >= 0.0) || !std::isfinite(E0))
      throw ScriptError(Format("Error in %s: the first energy E0 must not be negative, got %g", fn, E0));
    if (count == 0) throw ScriptError(Format("Error in %s: at least one eigen-differential is needed", fn));
    // Besides limiting the matrix size, this keeps the later conversion of count to int within
    // range.
    if (count > kContinuumBaseMostFunctions) throw ScriptError(Format("Error in %s: %u eigen-differentials are too many", fn, count));
    // The trial functions are made on the caller's grid for the kappa of the group, and E is built
    // from the same E0, dE and count. The two must stay matched, because E supplies the continuum
    // block for exactly these functions.
    X = CreateEigenDiffsOnGrid(grid, group.kappa, E0, dE, int(count));
    E = CreateEigenDifferentialEnergies(count, E0, dE);
  }
  std::string failure;
  // The joint input check runs once for all three forms, after X exists. The six-argument form has
  // no energy table and passes null in its place.
  if (CheckContinuumBasisInput(P, dP, grid, 2 * n, group, X, nargs == 6 ? nullptr : &E, nullptr, fn, &failure) != 0)
    throw ScriptError(AtomicFailureOf(failure, "CreateBaseForContinuum", fn));
  std::vector<double> energies;
  if (nargs == 6) {
    const unsigned nC = unsigned(X.size());
    // X is both input and output: it enters with the oscillator functions and holds the new
    // functions afterwards, with energies filled alongside.
    if (CreateBaseForContinuum(P, dP, grid, unsigned(n), group, nC, X, omega, energies, &failure) != 0)
      throw ScriptError(AtomicFailureOf(failure, "CreateBaseForContinuum", fn));
    // The upper half of the spectrum: states h .. 2h - 1.
    const size_t h = nC / 2;
    // Energies and rows start at the same offset h, so entry i of the list belongs to row i of the
    // matrix. With nC = 6, h is 3 and states 3, 4 and 5 are returned.
    LuaPushArray_double(L, energies.data() + h, int(h));
    ContinuumPushRows(L, X, h, h);
    return 2;
  }
  if (CreateBaseForContinuum(P, dP, grid, group, X, E, energies, &failure) != 0) throw ScriptError(AtomicFailureOf(failure, "CreateBaseForContinuum", fn));
  LuaPushArray_double(L, energies.data(), int(energies.size()));
  // Here the whole basis is returned, one row for each trial function, in contrast to the
  // oscillator form.
  ContinuumPushRows(L, X, 0, X.size());
  return 2;
}

// Tobrek.OrthonormalizeContinuum(bound, continuum, kappa, E0, dE [, Z])
int LuaOrthonormalizeContinuum(lua_State* L) {
  const char* fn = "Tobrek.OrthonormalizeContinuum";
  const int nargs = lua_gettop(L);
  const std::vector<Interpolation::InterpolatingFunction*> bound = korvan::ReadRadialFunctions(L, 1, fn);
  const std::vector<Interpolation::InterpolatingFunction*> continuum = korvan::ReadRadialFunctions(L, 2, fn);
  if (bound.empty()) throw ScriptError(Format("Error in %s: at least one bound function is needed", fn));
  if (continuum.empty()) throw ScriptError(Format("Error in %s: at least one continuum function is needed", fn));
  // The first bound function supplies the grid for everything that follows; all other functions,
  // bound or continuum, are evaluated on its points whatever their own grids are.
  const std::vector<double> grid = bound[0]->GetX();
  if (grid.size() < 2)
    throw ScriptError(Format("Error in %s: the grid of the first bound function has %zu points, at least 2 needed",
                             fn, grid.size()));
  // Appends one row of values and one of first derivatives per function, so row i of both tables
  // belongs to the same function. Rows have n values here, not 2n.
  auto tabulate = [&](const std::vector<Interpolation::InterpolatingFunction*>& functions, const char* kind,
                      ContinuumTable& values, ContinuumTable& derivatives) {
    for (size_t i = 0; i < functions.size(); ++i) {
      const Interpolation::InterpolatingFunction& f = *functions[i];
      // A function must reach both ends of the common grid, otherwise it would be evaluated
      // outside its own points. The test for an empty x comes first because front and back need an
      // element.
      if (f.x.empty() || f.x.front() > grid.front() || f.x.back() < grid.back())
        throw ScriptError(Format("Error in %s: %s function %zu does not cover the grid [%g, %g] of the first bound "
                                 "function",
                                 fn, kind, i + 1, grid.front(), grid.back()));
      values.push_back(f(grid));
      derivatives.push_back(f(grid, 1));
    }
  };
  ContinuumTable A, B, X, Xp;
  tabulate(bound, "bound", A, B);
  tabulate(continuum, "continuum", X, Xp);
  const int kappa = int(korvan::CheckIntegerIn(L, 3, INT_MIN, INT_MAX, "kappa", fn));
  const double E0 = korvan::CheckNumber(L, 4), dE = korvan::CheckNumber(L, 5);
  // Z stays 0 in the five-argument call, which leaves the nuclear attraction out.
  int Z = 0;
  if (nargs == 6) Z = int(korvan::CheckIntegerIn(L, 6, INT_MIN, INT_MAX, "Z", fn));
  if (kappa == 0) throw ScriptError(Format("Error in %s: kappa must not be 0", fn));
  if (!(dE > 0.0) || !std::isfinite(dE))
    throw ScriptError(Format("Error in %s: the energy step dE must be positive, got %g", fn, dE));
  if (!(E0 >= 0.0) || !std::isfinite(E0))
    throw ScriptError(Format("Error in %s: the first energy E0 must not be negative, got %g", fn, E0));
  if (X.size() > kContinuumBaseMostFunctions) throw ScriptError(Format("Error in %s: %zu continuum functions are too many", fn, X.size()));
  std::printf("Z = %d\n", Z);
  const ContinuumTable E = CreateEigenDifferentialEnergies(unsigned(X.size()), E0, dE);
  SKappaGroup group;
  group.kappa = kappa;
  // This call has no list of positions, so all bound functions form the group, in the order given:
  // three functions give the indices 0, 1, 2.
  for (unsigned q = 0; q < A.size(); ++q) group.indices.push_back(q);
  group.count = unsigned(A.size());
  std::vector<double> energies;
  std::string failure;
  // X is overwritten with the new functions, which the loop below turns into splines; the
  // derivative table Xp has to match X as it is on entry.
  if (CreateBaseForContinuum(A, B, grid, group, X, Xp, E, Z, energies, &failure) != 0) throw ScriptError(AtomicFailureOf(failure, "CreateBaseForContinuum", fn));
  lua_push(L, energies);
  lua_createtable(L, int(X.size()), 0);
  for (size_t i = 0; i < X.size(); ++i) {
    Interpolation::CubicSpline* spline = LuaNewInterpolatingFunction<Interpolation::CubicSpline>(L);
    // The returned splines have the common grid as their nodes, not the grids of the continuum
    // functions passed in.
    spline->Create(grid, X[i]);
    // Stores the spline and pops it, so the result table is on top again for the next round and
    // lies above the energies at the return.
    lua_rawseti(L, -2, int(i + 1));
  }
  return 2;
}

// Tobrek.Metric(A, B, r): the dual overlaps <B_j|A_i> as one list, element i * rows(B) + j + 1.
int LuaMetricWaveFuns(lua_State* L) {
  const char* fn = "Tobrek.Metric";
  const ContinuumTable A = ContinuumReadMatrix(L, 1, fn, "first table");
  const ContinuumTable B = ContinuumReadMatrix(L, 2, fn, "second table");
  std::vector<double> grid;
  korvan::CheckTable(L, 3);
  lua_check(L, 3, grid);
  ContinuumCheckRows(A, 2 * grid.size(), fn, "first table");
  ContinuumCheckRows(B, 2 * grid.size(), fn, "second table");
  // The result is flat, with the rows of B running fastest: for 3 rows in B, the overlap of A row
  // 1 with B row 2 (both from 0) is list element 1 * 3 + 2 + 1 = 6.
  const std::vector<double> metric = CalcMetric(A, B, grid);
  lua_push(L, metric);
  return 1;
}

// Tobrek.Test(v, x, y, m, n): prints the first m n values of v as an m x n matrix read by columns.
int LuaTobrekTest(lua_State* L) {
  // Both sizes are kept as long long, so their product, at most 2^62 for int inputs, cannot
  // overflow in the length test.
  const long long m = korvan::CheckIntegerIn(L, 4, INT_MIN, INT_MAX, "m", "Tobrek.Test");
  const long long n = korvan::CheckIntegerIn(L, 5, INT_MIN, INT_MAX, "n", "Tobrek.Test");
  std::vector<double> v;
  korvan::CheckTable(L, 1);
  lua_check(L, 1, v);
  // A size mismatch is only reported; printing goes on, and elements beyond the end of v appear as
  // 0.
  if (m < 0 || n < 0 || (long long)v.size() != m * n) std::printf("error: foobar\n");
  std::printf("{");
  for (long long i = 0; i < m; ++i) {
    std::printf("\n{");
    for (long long j = 0; j < n; ++j) {
      // Column-major position: with m = 2, n = 3 and v = 1 .. 6, the printed rows are 1, 3, 5 and
      // 2, 4, 6.
      const long long k = i + j * m;
      std::printf("%f, ", k < (long long)v.size() ? v[size_t(k)] : 0.0);
    }
    // The two backspaces move a terminal's cursor back over the last comma and space, so the brace
    // is drawn over them; in redirected output the characters remain.
    std::printf("\b\b},");
  }
  std::printf("\b}\n");
  std::fflush(stdout);
  std::printf("\n\n");
  std::vector<double> x, y;
  korvan::CheckTable(L, 2);
  lua_check(L, 2, x);
  korvan::CheckTable(L, 3);
  lua_check(L, 3, y);
  return 0;
}

}  // namespace

// Scripts see only the quoted names, so a C++ function can be renamed without changing any script.
KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaCreateBaseForContinuum>("ContinuumBase"),
                                korvan::Entry<LuaOrthonormalizeContinuum>("OrthonormalizeContinuum"),
                                korvan::Entry<LuaMetricWaveFuns>("Metric"), korvan::Entry<LuaTobrekTest>("Test")});
