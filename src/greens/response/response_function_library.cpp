// The ResponseFunction library: creating, converting and reshaping response functions (New,
// ChangeType, ToTable, ToUserdata, ToMatrix, ReducePoles, MergePolesInInterval, PlaceOnMesh) and
// the response-function branches of the generic Eigensystem and Rotate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "greens/block/block_chains.h"
#include "greens/block/block_natural_orbitals.h"
#include "greens/block/block_pole_lists.h"
#include "greens/dyson/g_from_g0_and_sigma_script.h"
#include "greens/chains/green_dense_forms.h"
#include "greens/response/impurity_model_script.h"
#include "greens/chains/pole_list_algebra.h"
#include "greens/chains/pole_list_reduction.h"
#include "greens/response/response_function_library.h"
#include "greens/response/response_table_internals.h"
#include "greens/response/response_tables.h"
#include "greens/chains/two_chain_bath.h"
#include "host/converters.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "lattice/cluster_models.h"
#include "lattice/tight_binding_script.h"
#include "script/generic/generic_copy_chop.h"
#include "script/matrices/matrix_script.h"

using korvan::Format;
using korvan::ResponseArgument;
using korvan::ScriptError;

namespace {

// Number of arguments before a trailing options list (which is parsed into `options`).
int RflArgumentsWithOptions(lua_State* L, const LuaOptionsType* options) {
  int n = lua_gettop(L);
  if (n > 0 && LuaTestOptionsList(L, n)) {
    LuaCheckOptions(L, n, options);
    --n;
  }
  return n;
}

// Moves a handle read from a table into a new userdata (tag lower case) and frees the handle.
void RflPushOwnedAsUserdata(lua_State* L, ResponseArgument G) {
  std::unique_ptr<ResponsefunctionType> H(G.release());
  H->type = char(ResponseKind(H->type) + 32);
  LuaPush_ResponseFunction(L, H.get());
}

namespace {

// A chain, a star and natural orbitals are made from the roots of the weights: a weight below 0
// (an eigenvalue of a block weight below 0, a block weight that is not Hermitian) has none, and the
// conversion returned another function (1/(w - 0.3) - 0.5/(w - 1) became a function of weight 1.5,
// a negative block weight was dropped, a non-Hermitian one read by its lower triangle). Within the
// rounding of the weights (2.2e-13 of the sum of their sizes, the scale below which the root
// takes a negative eigenvalue as 0) they are taken as they are. A block weight's eigenvalue below 0
// by at most kWrittenShare of the sum of their sizes is the rounding of weights written with few
// digits (a table typed with 8 or printed with 6): the root drops it, as it always did, and the
// function moves by no more than that share.
void RequireRootedWeights(const ResponsefunctionType* G, const char* function) {
  constexpr double kRounding = 2.220446049250313e-13;
  constexpr double kWrittenShare = 1e-5;
  if (const ListOfPoles* p = G->Record<ListOfPoles>()) {
    double size = 0.0;
    for (uint32_t k = 0; k < p->N; ++k) size += std::fabs(p->b[k]);
    for (uint32_t k = 0; k < p->N; ++k)
      if (p->b[k] < -kRounding * size)
        throw ScriptError(Format("Error in %s: pole %u has the weight %.14g; a chain, a star and natural orbitals "
                                 "hold weights of at least 0 only (the list of poles itself takes it)\n",
                                 function, unsigned(k) + 1, p->b[k]));
    return;
  }
  const BlockListOfPoles* P = G->Record<BlockListOfPoles>();
  if (P == nullptr) return;
  const uint32_t B = P->BlockSize;
  for (uint32_t i = 0; i < P->N; ++i) {
    CompactMatrixType W;
    W.Ni = W.Nj = B;
    W.QComplex = P->QComplex ? 1 : 0;
    const double* src = P->QComplex ? reinterpret_cast<const double*>(P->ComplexRecord(i) + 1) : P->RealRecord(i) + 1;
    W.data.assign(src, src + size_t(B) * B * (P->QComplex ? 2 : 1));
    double size = 0.0, skew = 0.0;
    for (uint32_t r = 0; r < B; ++r)
      for (uint32_t c = 0; c < B; ++c) {
        const Complex16 x = P->QComplex ? W.C(r, c) : Complex16{W.data[size_t(r) * B + c], 0.0};
        const Complex16 y = P->QComplex ? W.C(c, r) : Complex16{W.data[size_t(c) * B + r], 0.0};
        size = std::max(size, std::hypot(x.re, x.im));
        skew = std::max(skew, std::hypot(x.re - y.re, x.im + y.im));
      }
    if (skew > kRounding * size * B)
      throw ScriptError(Format("Error in %s: the weight of pole %u is not Hermitian; a chain, a star and natural "
                               "orbitals hold Hermitian weights only (the list of poles itself takes it)\n",
                               function, unsigned(i) + 1));
    std::vector<double> w(B, 0.0);
    CompactMatrixType V;
    if (CompactMatrixEigensystem(&W, &V, w.data()) != 0) continue;
    double sum = 0.0;
    for (double x : w) sum += std::fabs(x);
    if (B > 0 && w[0] < -kWrittenShare * sum)
      throw ScriptError(Format("Error in %s: the weight of pole %u has the eigenvalue %.14g; a chain, a star and "
                               "natural orbitals hold weights without negative eigenvalues only (the list of poles "
                               "itself takes it)\n",
                               function, unsigned(i) + 1, w[0]));
  }
}

}  // namespace

void RflConvertOrThrow(const ResponsefunctionType* G, ResponsefunctionType* R, char target, double kT, double sv,
                       const char* function) {
  if (ResponseKind(target) != 'L') RequireRootedWeights(G, function);
  if (ConvertResponsefunction(G, R, target, kT, sv) != 0)
    throw ScriptError(Format("Error in %s: ConvertResponsefunction to %c failed\n", function, target));
}

// A count argument (number of poles): a finite, non-negative number within 32 bits, truncated.
bool RflCount(lua_State* L, int idx, unsigned* out, const char* what) {
  double x = 0.0;
  if (!korvan::rft::ToNumber(L, idx, &x)) return false;
  // Negative, infinite or too large counts are refused like a missing one; a fraction would be cut
  // to a count the script did not ask for.
  constexpr long long kHighest = std::numeric_limits<uint32_t>::max();
  if (!std::isfinite(x) || x < 0.0 || x > double(kHighest)) return false;
  if (x != std::trunc(x)) korvan::ThrowIntegerError(L, x, 0, kHighest, what, "ReducePoles");
  *out = unsigned(x);
  return true;
}

// The B x B identity-sized real matrix of the chain of a star: impurity first, then the bath.
int RflStarToCompactMatrix(const AndersonMatrixType* S, CompactMatrixType* M) {
  *M = CompactMatrixType{};
  M->Ni = M->Nj = S->N;
  M->QComplex = 0;
  if (InitCompactMatrix(M) != 0) {
    std::printf("Could not initiallize CompactMatrix in AndersonMatrixToCompactMatrix");
    std::fflush(stdout);
    return 1;
  }
  SetCompactMatrixName(M, S->name);
  for (unsigned k = 0; k < S->N; ++k) M->Re(k, k) = S->a[k + 1];
  for (unsigned k = 1; k < S->N; ++k) M->Re(0, k) = M->Re(k, 0) = S->b[k];
  M->a0 = S->a.empty() ? 0.0 : S->a[0];
  M->b0 = S->N > 0 ? S->b[0] : 0.0;
  M->mu = S->mu;
  return 0;
}

}  // namespace

int ResponseFunctionToCompactMatrix(const ResponsefunctionType* G, CompactMatrixType* M, bool deflate,
                                    double SingularValue) {
  if (auto* c = G->Record<BlockTriDiagonalMatrixType>())
    return deflate ? BlockTriDiagonalMatrixToCompactMatrixWithDeflation(c, M) : BlockTriDiagonalMatrixToCompactMatrix(c, M);
  if (auto* s = G->Record<BlockAndersonMatrixType>()) return BlockAndersonMatrixToCompactMatrix(s, M);
  if (auto* p = G->Record<BlockListOfPoles>())
    return deflate ? BlockListOfPolesToCompactMatrixWithDeflation(p, M, SingularValue)
                   : BlockListOfPolesToCompactMatrix(p, M, SingularValue);
  if (auto* n = G->Record<BlockNaturalImpurityOrbitalMatrixType>())
    return BlockNaturalImpurityOrbitalMatrixToCompactMatrix(n, M);
  if (auto* c = G->Record<TriDiagonalMatrixType>()) return TriDiagonalMatrixToCompactMatrix(c, M);
  if (auto* s = G->Record<AndersonMatrixType>()) return RflStarToCompactMatrix(s, M);
  if (auto* p = G->Record<ListOfPoles>()) {
    ListOfPolesToCompactMatrix(p, M);
    return 0;
  }
  if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) return BADoubleTriDiagonalMatrixTypeToCompactMatrix(n, M);
  std::printf("Error: Unidentified type of response function %c in ResponseFunctionToCompactMatrix\n", G->type);
  std::fflush(stdout);
  return 1;
}

int BlockResponseFunctionRotate(const ResponsefunctionType* G, const CompactMatrixType* U, ResponsefunctionType* R) {
  const BlockListOfPoles* P = G->Record<BlockListOfPoles>();
  if (P == nullptr) {
    if (G->QBlock != 1 || G->M == nullptr) {
      std::printf("Error in BlockResponseFunctionRotate unrecognized type of G: %c", G->type);
      std::fflush(stdout);
      return 1;
    }
    ResponsefunctionType poles;
    if (ConvertResponsefunction(G, &poles, 'L', 0.0, 0.0) != 0) return 1;
    return BlockResponseFunctionRotate(&poles, U, R);
  }
  ResponsefunctionSetGrid(R, G->SuggestedGrid, G->NSuggestedGrid);
  BlockListOfPoles* out = ResponsefunctionHold<BlockListOfPoles>(R, G->type);
  const unsigned B = P->BlockSize, Mrows = U->Ni;
  const bool complex = P->QComplex || U->QComplex;
  out->N = P->N;
  out->BlockSize = Mrows;
  out->QComplex = complex ? 1 : 0;
  if (InitBlockListOfPoles(out) != 0) return 1;
  SetGreensName(out->name, P->name);
  out->mu = P->mu;
  const size_t w = P->QComplex ? 2 : 1, bb = size_t(B) * B;
  auto block = [&](size_t k) {
    // Block k of the source: weight k for k < N, the constant block for k = N.
    CompactMatrixType W;
    W.Ni = W.Nj = B;
    W.QComplex = P->QComplex ? 1 : 0;
    const double* src = P->Poles.data() + (k * P->RecordLength() + (k < P->N ? 1 : 0)) * w;
    W.data.assign(src, src + bb * w);
    return W;
  };
  auto store = [&](size_t k, const CompactMatrixType& T) {
    const size_t mm = size_t(Mrows) * Mrows;
    for (size_t e = 0; e < mm; ++e) {
      const Complex16 v = T.QComplex ? T.ComplexData()[e] : Complex16{T.RealData()[e], 0.0};
      if (complex)
        (k < P->N ? out->ComplexRecord(k) + 1 : out->ComplexA0())[e] = v;
      else
        (k < P->N ? out->RealRecord(k) + 1 : out->RealA0())[e] = v.re;
    }
  };
  for (size_t k = 0; k <= P->N; ++k) {
    if (k < P->N) {
      if (complex)
        *out->ComplexRecord(k) = Complex16{P->Energy(k), 0.0};
      else
        *out->RealRecord(k) = P->Energy(k);
    }
    CompactMatrixType T;
    if (TransformCompactMatrixcT(block(k), *U, &T) != 0) {
      std::printf("Error in CompactMatrixMultiply3\n");
      std::fflush(stdout);
      continue;
    }
    store(k, T);
  }
  return 0;
}

int MergeOnePoleWithNothers(const double*, double*, unsigned int, unsigned int) { return 0; }

// ---------------------------------------------------------------- script functions

int LuaResponseFunctionNew(lua_State* L) {
  if (!lua_istable(L, 1)) throw ScriptError("Error NewResponseFunction expect as input a table");
  RflPushOwnedAsUserdata(L, korvan::CheckResponseArgument(L, 1));
  return 1;
}

namespace {

void RflPushDense(lua_State* L, const ResponsefunctionType* G, bool deflate, double SingularValue) {
  const bool userdata = !ResponseOwnsByTag(G->type);
  CompactMatrixType M;
  if (ResponseFunctionToCompactMatrix(G, &M, deflate, SingularValue) != 0)
    throw ScriptError("Error in ChangeType: ResponseFunctionToCompactMatrix failed\n");
  korvan::PushMatrixResult(L, std::move(M), userdata);
  if (G->QBlock == 1) {
    CompactMatrixType A0, B0;
    if (BlockResponseFunctionGetA0(G, &A0) != 0 || BlockResponseFunctionGetB0(G, &B0) != 0)
      throw ScriptError("Error in ChangeType: the constant part or the prefactor could not be made\n");
    korvan::PushMatrixResult(L, std::move(A0), userdata);
    korvan::PushMatrixResult(L, std::move(B0), userdata);
  } else {
    double a0 = 0.0, b0 = 0.0;
    ResponseFunctionGetA0(G, &a0);
    ResponseFunctionGetB0(G, &b0);
    lua_pushnumber(L, a0);
    lua_pushnumber(L, b0);
  }
}

}  // namespace

int LuaChangeTypeResponseFunction(lua_State* L) {
  double SingularValue = 2.220446049250313e-13, EffectivekBT = 1.4916681462400413e-154;
  bool Deflate = false;
  const LuaOptionsType options[] = {{"SingularValue", "double", &SingularValue},
                                    {"EffectivekBT", "double", &EffectivekBT},
                                    {"Deflate", "bool", &Deflate},
                                    {nullptr, nullptr, nullptr}};
  const int n = RflArgumentsWithOptions(L, options);
  if (n != 2)
    throw ScriptError(Format("Error in ChangeType expected 2 arguments and possible a third arguments specifing "
                             "options, not %d\n",
                             n));
  // The split into filled and empty bath weighs pole i by 1/(exp((E_i - mu)/kT) + 1): a negative kT
  // swaps the two halves and can lose the whole function.
  if (EffectivekBT < 0.0)
    throw ScriptError(Format("Error in ChangeType: option EffectivekBT should be a temperature of at least 0, "
                             "got %.14g\n",
                             EffectivekBT));
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER) korvan::ThrowTypeError(L, 2, "string");
  lua_pushvalue(L, 2);
  const std::string word = lua_tostring(L, -1);
  lua_pop(L, 1);
  if (word == "Dense") {
    // A block list's matrix is that of its chain, made from the roots of its weights.
    if (G->QBlock == 1) RequireRootedWeights(G.get(), "ChangeType");
    RflPushDense(L, G.get(), Deflate, SingularValue);
    return 3;
  }
  const bool lower = !ResponseOwnsByTag(G->type);
  const char letter = ResponseKind(G->type);
  char target = 0;
  if (word == "Tri") target = 'T';
  else if (word == "And") target = 'A';
  else if (word == "ListOfPoles" || word == "LP") target = 'L';
  else if (word == "NaturalImpurityOrbital" || word == "Nat") target = 'N';
  if (target != 0 && lower) target = char(target + 32);
  if (word == "Userdata") target = char(letter + 32);
  if (word == "Table") target = letter;
  if (target == 0)
    throw ScriptError(Format("Error in ChangeType, second argument needs to be a string containgin either: \"And\", "
                             "\"Tri\", \"ListOfPoles\", \"NaturalImpurityOrbital\", \"Nat\", \"Userdata\", \"Table\" "
                             "and not %s\n",
                             word.c_str()));
  ResponsefunctionType R;
  RflConvertOrThrow(G.get(), &R, target, EffectivekBT, SingularValue, "ChangeType");
  LuaPush_ResponseFunction(L, &R);
  return 1;
}

int LuaResponseFunctionToTable(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("Error in ToTable expected a single argument, not %d\n", n));
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  LuaPushTable_ResponseFunction(L, G.get());
  return 1;
}

int LuaResponseFunctionToUserdata(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 1) throw ScriptError(Format("Error in ToUserdata expected a single argument, not %d\n", n));
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  if (ResponseOwnsByTag(G->type)) {
    RflPushOwnedAsUserdata(L, std::move(G));
    return 1;
  }
  ResponsefunctionType R;
  RflConvertOrThrow(G.get(), &R, G->type, 0.0, 0.0, "ToUserdata");
  LuaPush_ResponseFunction(L, &R);
  return 1;
}

int LuaResponseFunctionToCompactMatrix(lua_State* L) {
  bool Deflate = true;
  double SingularValue = 2.2250738585072014e-308;
  const LuaOptionsType options[] = {
      {"Deflate", "bool", &Deflate}, {"SingularValue", "double", &SingularValue}, {nullptr, nullptr, nullptr}};
  // After G only the options list may stand (a malformed list is refused with what is wrong).
  const int n = RflArgumentsWithOptions(L, options);
  if (n >= 2) korvan::ReadOptionsOnly(L, n, options, "ToMatrix");
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  if (G->QBlock == 1) RequireRootedWeights(G.get(), "ToMatrix");
  CompactMatrixType M;
  if (ResponseFunctionToCompactMatrix(G.get(), &M, Deflate, SingularValue) != 0)
    throw ScriptError("Error in ToMatrix: ResponseFunctionToCompactMatrix failed\n");
  LuaPushMatrixValue(L, std::move(M));
  return 1;
}

int LuaReducePolesResponseFunction(lua_State* L) {
  const int n = lua_gettop(L);
  if (n > 3)
    throw ScriptError(Format("Error in ReducePoles: %d argument(s), 2 or 3 expected (response function, desired number "
                             "of poles or ResponseFunction, desiered number of poles for val, desired number of poles "
                             "for con).\n",
                             n));
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  unsigned count = 0, ncon = 0;
  if (!RflCount(L, 2, &count, "the desired number of poles"))
    throw ScriptError("Error in ReducePoles: 2nd argument should be the desired number of poles.\n");
  if (n == 3 && !RflCount(L, 3, &ncon, "the desired number of poles in the conduction band"))
    throw ScriptError("Error in ReducePoles: 3rd argument should be the desired number of poles in the conduction band.\n");
  ResponsefunctionType P;
  RflConvertOrThrow(G.get(), &P, 'l', 0.0, 0.0, "ReducePoles");
  if (BlockListOfPoles* b = P.Record<BlockListOfPoles>()) {
    const int status = n == 3 ? ReduceBlockListOfPoles(b, count, ncon) : ReduceBlockListOfPoles(b, count);
    if (status != 0) throw ScriptError("Error in ReducePoles: ReduceBlockListOfPoles failed\n");
  } else if (ListOfPoles* p = P.Record<ListOfPoles>()) {
    if (n == 3) {
      if (ReduceListOfPolesNumberFermi(p, count, ncon, p->mu) != 0)
        throw ScriptError("Error in ReducePoles: ReduceListOfPolesNumberFermi failed\n");
    } else if (count <= p->N) {
      ReduceListOfPolesNumberFermi(p, count, p->mu);
    }
  }
  LuaPush_ResponseFunction(L, &P);
  return 1;
}

int LuaMergePolesInIntervalResponseFunction(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 3)
    throw ScriptError(Format(
        "Error in MergePolesInInterval: %d argument(s), 3 expected (response function, Emin, Emax.\n", n));
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  double Emin = 0.0, Emax = 0.0;
  if (!korvan::rft::ToNumber(L, 2, &Emin))
    throw ScriptError("Error in MergePolesInInterval: 2nd argument should be the Emin.\n");
  if (!korvan::rft::ToNumber(L, 3, &Emax))
    throw ScriptError("Error in MergePolesInInterval: 3rd argument should be the Emax.\n");
  // No pole lies between a NaN and anything, so a NaN end returned the list unmerged without a word.
  if (std::isnan(Emin) || std::isnan(Emax))
    throw ScriptError(Format("Error in MergePolesInInterval: Emin and Emax should be numbers, got %s and %s\n",
                             std::isnan(Emin) ? "nan" : Format("%.14g", Emin).c_str(),
                             std::isnan(Emax) ? "nan" : Format("%.14g", Emax).c_str()));
  ResponsefunctionType P;
  RflConvertOrThrow(G.get(), &P, 'l', 0.0, 0.0, "MergePolesInInterval");
  if (BlockListOfPoles* b = P.Record<BlockListOfPoles>()) MergeBlockListOfPolesInInterval(b, Emin, Emax);
  if (ListOfPoles* p = P.Record<ListOfPoles>()) MergeListOfPolesInInterval(p, Emin, Emax);
  LuaPush_ResponseFunction(L, &P);
  return 1;
}

namespace {

// A scalar list placed as a block list of block size 1.
int RflPlaceScalarOnMesh(ListOfPoles* p, const std::vector<double>& mesh) {
  BlockListOfPoles b;
  b.N = p->N;
  b.BlockSize = 1;
  b.QComplex = 0;
  if (InitBlockListOfPoles(&b) != 0) return 1;
  b.mu = p->mu;
  for (uint32_t i = 0; i < p->N; ++i) {
    b.RealRecord(i)[0] = p->a[i];
    b.RealRecord(i)[1] = p->b[i];
  }
  b.RealA0()[0] = p->A0;
  if (BlockListOfPolesPlaceOnMesh(&b, mesh.data(), int(mesh.size())) != 0) return 1;
  p->N = b.N;
  p->a.assign(b.N, 0.0);
  p->b.assign(b.N, 0.0);
  for (uint32_t i = 0; i < b.N; ++i) {
    p->a[i] = b.RealRecord(i)[0];
    p->b[i] = b.RealRecord(i)[1];
  }
  p->A0 = b.RealA0()[0];
  return 0;
}

}  // namespace

int LuaPlaceOnMeshResponseFunction(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2)
    throw ScriptError(Format("Error in PlaceOnMesh: %d argument(s), 2 expected (ListOfPoles, desired list of grid "
                             "points).\n",
                             n));
  if (!lua_istable(L, 2))
    throw ScriptError("Error in PlaceOnMesh: the 2nd argument should be a list of energy grid points.\n");
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  if (ResponseKind(G->type) != 'L')
    throw ScriptError("Error in PlaceOnMesh: The first argument should be of type 'L'/'l' (ListOfPoles).\n");
  std::vector<double> mesh;
  const size_t m = lua_rawlen(L, 2);
  for (size_t k = 1; k <= m; ++k) mesh.push_back(korvan::rft::NumberAt(L, 2, int(k), 2));
  // The placement needs two points at least, in strictly ascending order: refused with the
  // placement's own words (points numbered from 0), before anything is converted.
  if (m < 2) throw ScriptError("Error: The mesh should contain at least 2 points.\nSetting N=2.");
  if (m > size_t(std::numeric_limits<int>::max())) throw ScriptError("Error in PlaceOnMesh: the mesh is too long\n");
  for (size_t k = 1; k < m; ++k)
    if (!(mesh[k] - mesh[k - 1] >= 2.220446049250313e-16))
      throw ScriptError(Format("The mesh points are two dense or not in correct order:\nNo. %d - %15.10E \nNo. %d - "
                               "%15.10E\n",
                               int(k) - 1, mesh[k - 1], int(k), mesh[k]));
  ResponsefunctionType P;
  RflConvertOrThrow(G.get(), &P, G->type, 0.0, 0.0, "PlaceOnMesh");
  int status = 1;
  if (BlockListOfPoles* b = P.Record<BlockListOfPoles>()) status = BlockListOfPolesPlaceOnMesh(b, mesh.data(), int(m));
  if (ListOfPoles* p = P.Record<ListOfPoles>()) status = RflPlaceScalarOnMesh(p, mesh);
  if (status != 0) throw ScriptError("Error in PlaceOnMesh: BlockListOfPolesPlaceOnMesh failed\n");
  LuaPush_ResponseFunction(L, &P);
  return 1;
}

int LuaResponseFunctionEigensystem(lua_State* L) {
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  std::vector<double> v;
  CompactMatrixType V;
  int status = 0;
  // A block list of poles and block natural orbitals go through their block chain, built with the
  // deflation threshold of ChangeType: the dense matrix of ToMatrix (no deflation) held, for weight
  // blocks of lower rank, a decoupled part of rounding noise with eigenvalues that are no poles, and
  // for natural orbitals the transformed matrix, whose eigenvalues are not those of the function.
  struct HeldChain {
    ResponsefunctionType R;
    bool held = false;
    ~HeldChain() {
      if (held) FreeResponsefunction(&R);
    }
  } chainForm;
  const ResponsefunctionType* F = G.get();
  const char kind = ResponseKind(F->type);
  if (F->QBlock == 1 && (kind == 'L' || kind == 'N')) {
    RflConvertOrThrow(F, &chainForm.R, 't', 0.0, 2.220446049250313e-13, "Eigensystem");
    chainForm.held = true;
    F = &chainForm.R;
  }
  if (auto* c = F->Record<TriDiagonalMatrixType>()) {
    v.assign(c->N, 0.0);
    status = TriDiagonalMatrixToEigensystemCompact(c, v.data(), &V);
  } else if (auto* bc = F->Record<BlockTriDiagonalMatrixType>()) {
    v.assign(size_t(bc->N) * bc->BlockSize, 0.0);
    // The levels a deflation made smaller than the block size hold rows and columns of zeros past
    // their size; the eigen-system of the whole blocks returned a value 0 for each of them, a value
    // that is no pole. ToMatrix leaves them out by default, and so does the eigen-system.
    const bool sized = bc->BlockSizes.size() > size_t(bc->N);
    size_t kept = 0;
    for (uint32_t k = 1; sized && k <= bc->N; ++k) kept += std::min(bc->BlockSizes[k], bc->BlockSize);
    if (bc->N == 0 || (sized && kept == 0)) {
      V.Ni = V.Nj = 0;
      status = InitCompactMatrix(&V);
    } else if (sized) {
      status = BlockTriDiagonalMatrixEigenSystemWithDeflation(bc, v.data(), &V, bc->BlockSizes.data());
    } else {
      status = BlockTriDiagonalMatrixEigenSystem(bc, v.data(), &V);
    }
  } else if (auto* p = F->Record<ListOfPoles>()) {
    v.assign(p->N, 0.0);
    status = ListOfPolesToEigensystemCompact(p, v.data(), &V);
  } else if (F->M != nullptr) {
    // Scalar natural orbitals and stars, block stars: the dense matrix of ToMatrix.
    CompactMatrixType H;
    status = ResponseFunctionToCompactMatrix(F, &H, true, 2.2250738585072014e-308);
    if (status == 0 && H.Ni != H.Nj) status = 1;
    if (status == 0) {
      v.assign(H.Ni, 0.0);
      if (H.Ni == 0) {
        V.Ni = V.Nj = 0;
        status = InitCompactMatrix(&V);
      } else {
        status = CompactMatrixEigensystem(&H, &V, v.data());
      }
    }
  } else {
    throw ScriptError(Format("Error in ResponseFunctionToTable: unrecognized type %c", F->type));
  }
  if (status != 0) throw ScriptError("Error in Eigensystem: the eigen-system of the response function failed\n");
  const unsigned r = V.Ni;
  lua_createtable(L, int(r), 0);
  for (unsigned k = 0; k < r && k < v.size(); ++k) {
    lua_pushnumber(L, v[k]);
    lua_rawseti(L, -2, int(k) + 1);
  }
  LuaPushTable_CompactMatrixType(L, &V);
  return 2;
}

int LuaResponseFunctionRotate(lua_State* L) {
  const int n = lua_gettop(L);
  if (n != 2) throw ScriptError(Format("ResponseFunction.Rotate called with %d arguments, two arguments expected", n));
  if (korvan::TestResponseFunctionValue(L, 1) == nullptr) korvan::ThrowTypeError(L, 1, kResponseFunctionTypeName);
  korvan::MatrixArgument U = korvan::CheckMatrixArgument(L, 2);
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  if (G->QBlock != 1)
    throw ScriptError(
        "Error in ResponseFunction.Rotate(). Rotate rotates the elements in the matrix or Block representation of the "
        "response function. Can not rotate singel valued functions\n");
  const unsigned B = ResponseFunctionGetBlockSize(G.get());
  if (U.record->Nj != B)
    throw ScriptError(Format("Error in ResponseFunction.Rotate(). Number of columns in roation matrix (Nj = %d) should "
                             "be equal to the blocksize of the response function (%d)\n",
                             int(U.record->Nj), int(B)));
  if (U.record->Ni == 0) throw ScriptError("Error in ResponseFunction.Rotate(). The rotation matrix has no rows\n");
  ResponsefunctionType R;
  if (BlockResponseFunctionRotate(G.get(), U.record, &R) != 0 || R.M == nullptr)
    throw ScriptError("Error in ResponseFunction.Rotate(): BlockResponseFunctionRotate failed\n");
  LuaPush_ResponseFunction(L, &R);
  return 1;
}

// ToTightBinding: the cluster model of a block chain or a block star.
int LuaResponseFunctionToTightBinding(lua_State* L) {
  ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  const char tag = char(G->type & ~0x20);
  if (tag == 'L')
    throw ScriptError("Error in Responsefunction.ToTightBinding() Can not create Tight Binding representations for a "
                      "response function stored as a list of poles\n");
  if (tag != 'T' && tag != 'A' && tag != 'N')
    throw ScriptError(Format("Error in Responsefunction.ToTightbinding() unrecognized type for conversion (%c)\n",
                             G->type));
  if (G->QBlock != 1 || tag == 'N')
    throw ScriptError("Error in Responsefunction.ToTightBinding() Not yet implemented for this case\n");
  TightBindingDef* model = korvan::NewTightBindingValue(L);
  int status;
  if (tag == 'T') {
    const auto* chain = static_cast<const BlockTriDiagonalMatrixType*>(G->M);
    status = BlockTriDiagonalMatrixToTightBinding(*chain, chain->name, model);
  } else {
    const auto* star = static_cast<const BlockAndersonMatrixType*>(G->M);
    status = BlockAndersonMatrixToTightBinding(*star, star->name, model);
  }
  if (status != 0) throw ScriptError("Error in Responsefunction.ToTightBinding() the model could not be made\n");
  return 1;
}

KORVAN_REGISTER("ResponseFunction_func",
                {korvan::Entry<LuaChangeTypeResponseFunction>("ChangeType"), korvan::Entry<LuaResponseFunctionNew>("New"),
                 korvan::Entry<LuaReducePolesResponseFunction>("ReducePoles"),
                 korvan::Entry<LuaMergePolesInIntervalResponseFunction>("MergePolesInInterval"),
                 korvan::Entry<LuaPlaceOnMeshResponseFunction>("PlaceOnMesh"),
                 korvan::Entry<LuaResponseFunctionToTable>("ToTable"),
                 korvan::Entry<LuaResponseFunctionToCompactMatrix>("ToMatrix")});
KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaResponseFunctionToUserdata>("ToUserdata")});
KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaResponseFunctionToOperator>("ToOperator"),
                                          korvan::Entry<LuaResponseFunctionCreateBitMasks>("CreateBitMasks")});
KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaResponseFunctionToTightBinding>("ToTightBinding")});
KORVAN_REGISTER("ResponseFunction_func",
                {korvan::Entry<LuaCalculateHybridizationFunction>("CalculateHybridizationFunction")});
// The generic Chop, which chops a copy of a response function.
KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaChop>("Chop")});
KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaCalculateGfromG0andSigma>("CalculateGfromG0andSigma")});
KORVAN_REGISTER("global_functions", {korvan::Entry<LuaResponseFunctionNew>("NewResponseFunction")});
// Reached through the generic Eigensystem and Rotate only: not entries of the ResponseFunction table.
KORVAN_REGISTER("ResponseFunction_eigensystem", {korvan::Entry<LuaResponseFunctionEigensystem>("Eigensystem")});
KORVAN_REGISTER("ResponseFunction_rotate", {korvan::Entry<LuaResponseFunctionRotate>("Rotate")});
