// Tobrek.EvaluateSelfEnergy, Tobrek.PlotSpectrumWithSelfEnergy and Tobrek.CalcSpectrumWithSelfEnergy:
// a self-energy given as a list of block response functions, on a uniform energy grid.
#include <lua.hpp>

#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "greens/response/response_tables.h"
#include "greens/dyson/self_energy_tobrek.h"
#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/written_files.h"
#include "numeric/compact_matrix_files.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// A width, a shift or an entry of H or psi that is NaN or infinite makes every point of the result
// NaN (and every inversion of the dressed matrix fail); such a value is refused before the grid runs.
void TobrekRequireFinite(double x, const char* who, const std::string& what) {
  if (std::isfinite(x)) return;
  throw ScriptError(Format("Error in %s: %s should be a finite number, got %s\n", who, what.c_str(),
                           std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf")));
}

// Entries are counted from 1 in the message, as in the script's own tables.
void TobrekRequireFinite(const std::vector<double>& v, const char* who, const char* what) {
  for (size_t k = 0; k < v.size(); ++k) TobrekRequireFinite(v[k], who, Format("entry %u of %s", unsigned(k + 1), what));
}

// The terms of a self-energy list at idx: block response functions of one block size.
struct TobrekSigmaTerms {
  // The pointers in terms come from the holders in owned, so the struct must outlive each use of
  // terms.
  std::vector<korvan::ResponseArgument> owned;
  std::vector<const ResponsefunctionType*> terms;
  unsigned blockSize = 0;
};

// Reads the list with raw access, so metamethods on the table play no part. The first term sets
// the block size that the others must match, and an error names the term by its place in the list.
TobrekSigmaTerms TobrekCheckSigma(lua_State* L, int idx, const char* who) {
  luaL_checktype(L, idx, LUA_TTABLE);
  TobrekSigmaTerms s;
  const size_t n = lua_rawlen(L, idx);
  if (n == 0) throw ScriptError(Format("Error in %s: the self-energy list is empty\n", who));
  for (size_t k = 1; k <= n; ++k) {
    lua_rawgeti(L, idx, int(k));
    // The element was just pushed, so the top of the stack is its index.
    s.owned.push_back(korvan::CheckResponseArgument(L, lua_gettop(L)));
    lua_pop(L, 1);  // the list keeps a userdata element alive
    const ResponsefunctionType* G = s.owned.back().get();
    // The kind is tested before the block size is compared, so a scalar term is reported as such
    // and not as a size mismatch.
    if (G->QBlock != 1)
      throw ScriptError(Format("Error in %s: term %d of the self-energy is not a block response function\n", who,
                               int(k)));
    const unsigned B = BlockResponseFunctionGetBlockSize(G);
    if (k == 1) s.blockSize = B;
    if (B != s.blockSize)
      throw ScriptError(Format("Error in %s: term %d of the self-energy has block size %u, term 1 has %u\n", who,
                               int(k), B, s.blockSize));
    s.terms.push_back(G);
  }
  return s;
}

// floor((Emax - Emin)/dE) + 1 points; the range is checked by the caller.
uint32_t TobrekGridCount(double Emin, double Emax, double dE, const char* who) {
  // The last point is the last full step and may fall short of Emax: [0, 1] in steps of 0.25 gives
  // 5 points, and so does [0, 1.1], ending at 1.
  const double steps = std::floor((Emax - Emin) / dE);
  // Written as a negated comparison so that NaN and infinity are refused too. The bound is strict
  // because the 1 added below must still fit into 32 bits.
  if (!(steps < 4294967295.0))
    throw ScriptError(Format("Error in %s: the range [%f,%f] in steps of %g has more than 4294967295 points\n", who,
                             Emin, Emax, dE));
  return uint32_t(steps) + 1;
}

// A plain number counts as a list of one, so a self-energy with a single term can be given its
// shift without a table.
std::vector<double> TobrekNumbers(lua_State* L, int idx) {
  if (lua_type(L, idx) == LUA_TNUMBER) return {lua_tonumber(L, idx)};
  return luaL_checkarray_double(L, idx);
}

// Builds a list of {omega, A} pairs. Each lua_rawseti pops its value, so -2 is the pair while its
// numbers are set and the outer list once the pair itself is on top. A must be at least as long as
// omega.
void TobrekPushSpectrum(lua_State* L, const std::vector<double>& omega, const std::vector<double>& A) {
  lua_createtable(L, int(omega.size()), 0);
  for (size_t i = 0; i < omega.size(); ++i) {
    lua_createtable(L, 2, 0);
    lua_pushnumber(L, omega[i]);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, A[i]);
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -2, int(i + 1));
  }
}

// Sigma leaves this function through the file alone; no value is returned to the script. The
// arguments, file name included, are checked before the grid is evaluated, so a mistake in them
// costs no long run.
int LuaEvaluateSelfEnergy(lua_State* L) {
  const int nargs = lua_gettop(L);
  if (nargs > 7)
    throw ScriptError(Format("Error in EvaluateSelfEnergy: called with %d arguments; it takes Sigma, gamma, Emin, "
                             "Emax, dE, an optional file name and optional energy shifts\n",
                             nargs));
  TobrekSigmaTerms sigma = TobrekCheckSigma(L, 1, "EvaluateSelfEnergy");
  const double gamma = luaL_checknumber(L, 2), Emin = luaL_checknumber(L, 3), Emax = luaL_checknumber(L, 4),
               dE = luaL_checknumber(L, 5);
  // The comparisons are negated so that a NaN bound or step is refused as well. This must come
  // before the grid count, which divides by dE.
  if (!(Emin < Emax) || !(dE > 0))
    throw ScriptError(Format("LuaEvaluateSelfEnergy: cannot plot range [%f,%f] in steps of %f\n", Emin, Emax, dE));
  TobrekRequireFinite(gamma, "EvaluateSelfEnergy", "gamma");
  const uint32_t count = TobrekGridCount(Emin, Emax, dE, "EvaluateSelfEnergy");
  std::vector<double> shifts;
  if (nargs == 7) {
    shifts = TobrekNumbers(L, 7);
    // EvaluateSelfEnergy would take a missing shift as 0 without a word, so the lengths must agree
    // here.
    if (shifts.size() != sigma.terms.size())
      throw ScriptError(Format("LuaEvaluateSelfEnergy: %u = energyshift.size() != SigmaRes.size() = %u \n",
                               unsigned(shifts.size()), unsigned(sigma.terms.size())));
    TobrekRequireFinite(shifts, "EvaluateSelfEnergy", "the energy shifts");
  }
  const std::string path = nargs >= 6 ? luaL_checkstring(L, 6) : "";
  // The path is built from a C string and would end at a zero byte, naming a different file than
  // the script gave.
  if (nargs >= 6) korvan::RefuseZeroByteInFileName(L, 6, "EvaluateSelfEnergy");
  std::vector<std::unique_ptr<CompactMatrixType>> slots(count);
  for (uint32_t i = 0; i < count; ++i)
    slots[i] = EvaluateSelfEnergy(Emin + i * dE, gamma, sigma.terms, shifts);
  if (nargs <= 5) return 0;
  // The writer takes plain pointers; slots keeps the ownership and must live until the file is
  // written.
  std::vector<const CompactMatrixType*> list;
  for (const auto& M : slots) list.push_back(M.get());
  // A file that does not open and a full disk both end here; the reason tells them apart.
  errno = 0;
  if (WriteDataToFile(list, path.c_str()) != 0) {
    // Saved at once, since building the message can change errno.
    const int error = errno;
    throw ScriptError(Format("Error in EvaluateSelfEnergy: could not write the file %s%s\n", path.c_str(),
                             korvan::WriteFailureReason(error, path).c_str()));
  }
  return 0;
}

// H holds one energy per orbital, the diagonal only, and psi one real amplitude per orbital. Sigma
// is evaluated afresh from its terms at each grid point, and the script gets its list only after
// the whole grid has succeeded.
int LuaPlotSpectrumWithSelfEnergy(lua_State* L) {
  const int nargs = lua_gettop(L);
  if (nargs != 8) throw ScriptError(Format("PlotSpectrumWithSelfEnergy needs 8 arguments not %d\n", nargs));
  const std::vector<double> H = luaL_checkarray_double(L, 1), psi = luaL_checkarray_double(L, 2);
  if (H.size() != psi.size())
    throw ScriptError(Format("PlotSpectrumWithSelfEnergy: Hamiltonian and ground state do not have the same "
                             "dimensions - dim(H) = %u and dim(psi) = %u\n",
                             unsigned(H.size()), unsigned(psi.size())));
  TobrekSigmaTerms sigma = TobrekCheckSigma(L, 3, "PlotSpectrumWithSelfEnergy");
  // H is added to the diagonal of Sigma, so there must be one energy for each row of a block.
  if (sigma.blockSize != H.size())
    throw ScriptError(Format("PlotSpectrumWithSelfEnergy: self energy and Hamiltonian do not have the same "
                             "dimensions - dim(H) = %u and dim(Sigma) = %d\n",
                             unsigned(H.size()), int(sigma.blockSize)));
  const double eta = luaL_checknumber(L, 4), gamma = luaL_checknumber(L, 5), Emin = luaL_checknumber(L, 6),
               Emax = luaL_checknumber(L, 7), dE = luaL_checknumber(L, 8);
  if (!(Emin < Emax) || !(dE > 0))
    throw ScriptError(Format("PlotSpectrumWithSelfEnergy: cannot plot range [%f,%f] in steps of %f\n", Emin, Emax, dE));
  TobrekRequireFinite(eta, "PlotSpectrumWithSelfEnergy", "eta");
  TobrekRequireFinite(gamma, "PlotSpectrumWithSelfEnergy", "gamma");
  TobrekRequireFinite(H, "PlotSpectrumWithSelfEnergy", "H");
  TobrekRequireFinite(psi, "PlotSpectrumWithSelfEnergy", "psi");
  const uint32_t count = TobrekGridCount(Emin, Emax, dE, "PlotSpectrumWithSelfEnergy");
  std::vector<double> omega(count), A(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Each energy is computed from the index and not by repeated addition, so rounding errors do
    // not pile up along the grid.
    omega[i] = Emin + i * dE;
    // A failed inversion returns 0, which could also be a true value of the spectrum; the flag
    // tells the two apart.
    bool ok = false;
    A[i] = EvaluateResponseFunction(omega[i], eta, gamma, H, sigma.terms, psi, &ok);
    if (!ok)
      throw ScriptError(Format("Error in PlotSpectrumWithSelfEnergy: the dressed matrix at omega = %f could not be "
                               "inverted\n",
                               omega[i]));
  }
  TobrekPushSpectrum(L, omega, A);
  return 1;
}

// Like PlotSpectrumWithSelfEnergy, but with Sigma given as one matrix per grid point. The width
// differs: eta is halved on this route, so eta = 0.2 here matches eta = 0.1 there.
int LuaCalcSpectrumWithSelfEnergy(lua_State* L) {
  const std::vector<double> H = luaL_checkarray_double(L, 1), psi = luaL_checkarray_double(L, 2);
  if (H.size() != psi.size())
    throw ScriptError(Format("CalcSpectrumWithSelfEnergy: Hamiltonian and ground state do not have the same "
                             "dimensions - dim(H) = %u and dim(psi) = %u\n",
                             unsigned(H.size()), unsigned(psi.size())));
  const std::vector<korvan::MatrixArgument> matrices = korvan::CheckMatrixArgumentList(L, 3);
  const double eta = luaL_checknumber(L, 4), Emin = luaL_checknumber(L, 5), Emax = luaL_checknumber(L, 6),
               dE = luaL_checknumber(L, 7);
  if (!(Emin < Emax) || !(dE > 0))
    throw ScriptError(Format("CalcSpectrumWithSelfEnergy: cannot plot range [%f,%f] in steps of %f\n", Emin, Emax, dE));
  TobrekRequireFinite(eta, "CalcSpectrumWithSelfEnergy", "eta");
  TobrekRequireFinite(H, "CalcSpectrumWithSelfEnergy", "H");
  TobrekRequireFinite(psi, "CalcSpectrumWithSelfEnergy", "psi");
  const uint32_t count = TobrekGridCount(Emin, Emax, dE, "CalcSpectrumWithSelfEnergy");
  // Matrix i is used at Emin + i dE. No energies are compared, only the number of points: [0, 1]
  // in steps of 0.25 needs exactly 5 matrices, given in ascending order of energy.
  if (count != matrices.size()) throw ScriptError("CalcSpectrumWithSelfEnergy: Grids for Sigma and G do not match\n");
  // The whole list is checked before the first inversion, so a wrong matrix near the end is
  // reported at once. A real matrix is refused here and not converted.
  for (size_t k = 0; k < matrices.size(); ++k) {
    const CompactMatrixType* M = matrices[k].record;
    if (!M->QComplex || M->Ni != M->Nj || M->Ni != H.size())
      throw ScriptError(Format("Error in CalcSpectrumWithSelfEnergy: matrix %d of Sigma must be complex and %u x %u\n",
                               int(k + 1), unsigned(H.size()), unsigned(H.size())));
  }
  std::vector<double> omega(count), A(count);
  for (uint32_t i = 0; i < count; ++i) {
    omega[i] = Emin + i * dE;
    bool ok = false;
    A[i] = EvaluateResponseFunction(omega[i], eta, H, matrices[i].record, psi, &ok);
    if (!ok)
      throw ScriptError(Format("Error in CalcSpectrumWithSelfEnergy: the dressed matrix at omega = %f could not be "
                               "inverted\n",
                               omega[i]));
  }
  TobrekPushSpectrum(L, omega, A);
  return 1;
}

}  // namespace

KORVAN_REGISTER("Tobrek_func", {korvan::Entry<LuaEvaluateSelfEnergy>("EvaluateSelfEnergy"),
                                korvan::Entry<LuaPlotSpectrumWithSelfEnergy>("PlotSpectrumWithSelfEnergy"),
                                korvan::Entry<LuaCalcSpectrumWithSelfEnergy>("CalcSpectrumWithSelfEnergy")});
