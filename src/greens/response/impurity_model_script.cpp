// ResponseFunction.ToOperator and ResponseFunction.CreateBitMasks: the impurity Hamiltonian of a
// bath representation as an operator value, and the bit masks that name its modes.
#include "greens/response/impurity_model_script.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "greens/response/impurity_hamiltonians.h"
#include "greens/response/response_tables.h"
#include "host/options.h"
#include "host/script_error.h"
#include "script/values/script_values.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

using Group = ImpurityOrbitalGroup;

// A count of zero adds nothing. The counts are unsigned, so a caller that passes a difference such
// as N - 1 must first rule out N = 0, or the count wraps to a huge number.
void ImsAppend(std::vector<Group>* g, uint64_t n, Group x) { g->insert(g->end(), size_t(n), x); }

// Orbitals of the bath blocks first..last of a block chain: B each, or their used sizes.
uint64_t ImsChainOrbitals(const BlockTriDiagonalMatrixType& c, uint32_t first, bool Deflate) {
  // Blocks are numbered from 1 to N inclusive, and first > N gives 0. With BlockSize 2, N = 3 and
  // used sizes 2 and 1 for blocks 2 and 3, counting from block 2 gives 3 with Deflate and 4
  // without. A block that has no entry in BlockSizes counts in full, and a used size above
  // BlockSize is capped.
  uint64_t n = 0;
  for (uint32_t k = first; k <= c.N; ++k)
    n += Deflate && k < c.BlockSizes.size() ? std::min(c.BlockSizes[k], c.BlockSize) : c.BlockSize;
  return n;
}

// A star level below, above or at mu (a level not comparable with mu counts as at mu).
Group ImsStarPart(double level, double mu) {
  // Both comparisons are strict and use no tolerance, so a level that misses mu by mere rounding
  // lands in Val or Con, not in Ext.
  if (level < mu) return Group::Val;
  if (level > mu) return Group::Con;
  return Group::Ext;
}

// The natural forms: impurity, partner, valence, conduction; one chain empty leaves the other
// chain alone (its first site the impurity, no partner), as the operator builders lay it out.
void ImsNaturalLayout(std::vector<Group>* g, uint64_t B, uint64_t valRest, uint64_t conRest, uint32_t P,
                      uint32_t Q) {
  // Two empty chains give no orbitals at all, not even an impurity. Otherwise the total is that of
  // both chains together: with B = 1, P = 3 and Q = 2 the order is Impurity, Ext, Val, Val, Con,
  // which is P + Q = 5 positions. With Q = 0 it is Impurity, Val, Val.
  if (P == 0 && Q == 0) return;
  ImsAppend(g, B, Group::Impurity);
  if (P > 0 && Q > 0) ImsAppend(g, B, Group::Ext);
  ImsAppend(g, valRest, Group::Val);
  ImsAppend(g, conRest, Group::Con);
}

uint64_t ImsModes(size_t orbitals, bool AddSpin, uint32_t FermionShift) {
  return ImpurityModeCount(orbitals, AddSpin, FermionShift);
}

// The table must be on top of the stack on entry; once the value is pushed the table sits at -2,
// and lua_setfield pops the value again, so the table ends on top as before.
void ImsSetNumber(lua_State* L, const char* key, double x) {
  lua_pushnumber(L, x);
  lua_setfield(L, -2, key);
}
void ImsSetString(lua_State* L, const char* key, const std::string& s) {
  lua_pushlstring(L, s.data(), s.size());
  lua_setfield(L, -2, key);
}

// The table for a layout already checked.
void ImsPushMasks(lua_State* L, const ResponsefunctionType* G, const std::vector<Group>& groups, const char* type,
                  bool AddSpin, uint32_t s) {
  const size_t NF = size_t(ImsModes(groups.size(), AddSpin, s));
  // The first letter of the type name decides which keys the table gets: a chain ("Tri") has no
  // valence, conduction or Ext parts, and only the natural forms get ImpurityExt.
  const bool parts = type[0] != 'T', natural = type[0] == 'N';
  // The order matters: count and in are filled by position in this order, the loop over k starts
  // at Imp to leave Core alone, and kMasks is the array size. A new mask has to be added to all of
  // them together.
  enum Mask { Core, Imp, Bath, Val, Con, Ext, ImpExt, kMasks };
  std::string mask[kMasks][3];  // no suffix, Dn, Up
  for (auto& m : mask)
    for (auto& x : m) x.assign(NF, '0');
  // The core modes are the s modes below the shift, so their count is known at once; the others
  // are counted while the orbitals are walked.
  uint64_t count[kMasks] = {s, 0, 0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < s; ++i) mask[Core][0][i] = '1';
  const unsigned w = AddSpin ? 2 : 1;
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group g = groups[i];
    // An orbital can belong to several masks: an Ext orbital is set in Bath, BathExt and
    // ImpurityExt, while the impurity is set in Impurity and ImpurityExt.
    bool in[kMasks] = {false, g == Group::Impurity, g != Group::Impurity, g == Group::Val, g == Group::Con,
                       g == Group::Ext, g == Group::Impurity || g == Group::Ext};
    for (unsigned sigma = 0; sigma < w; ++sigma) {
      // Character number m of a mask stands for mode m. With s = 4 and spin, orbital 1 takes mode
      // 4 + 2 + 0 = 6 for spin down and 7 for spin up, the numbering the operator builders use.
      const size_t mode = s + w * i + sigma;
      for (int k = Imp; k < kMasks; ++k) {
        if (!in[k]) continue;
        mask[k][0][mode] = '1';
        if (AddSpin) mask[k][1 + sigma][mode] = '1';
        // Counts are in modes, not orbitals, so with spin each orbital adds 2.
        ++count[k];
      }
    }
  }
  lua_createtable(L, 0, 32);
  lua_pushboolean(L, G->QBlock == 1);
  lua_setfield(L, -2, "Block");
  lua_pushboolean(L, AddSpin);
  lua_setfield(L, -2, "AddSpin");
  ImsSetNumber(L, "FermionShift", s);
  lua_pushstring(L, type);
  lua_setfield(L, -2, "type");
  struct Key {
    const char* count;
    const char* name;
    Mask m;
    bool present;
  };
  // A null count name marks a mask that is written without its number of modes, as for
  // ImpurityExt.
  const Key keys[] = {{"NCore", "Core", Core, true},         {"NImpurity", "Impurity", Imp, true},
                      {"NBath", "Bath", Bath, true},         {"NBathVal", "BathVal", Val, parts},
                      {"NBathCon", "BathCon", Con, parts},   {"NBathExt", "BathExt", Ext, parts},
                      {nullptr, "ImpurityExt", ImpExt, natural}};
  for (const Key& k : keys) {
    if (!k.present) continue;
    if (k.count != nullptr) ImsSetNumber(L, k.count, double(count[k.m]));
    ImsSetString(L, k.name, mask[k.m][0]);
  }
  if (AddSpin)
    for (const Key& k : keys) {
      // Core gets no Up and Dn keys because only its string without suffix is ever filled; the
      // other two would still be all zeros.
      if (!k.present || k.m == Core) continue;
      ImsSetString(L, (std::string(k.name) + "Up").c_str(), mask[k.m][2]);
      ImsSetString(L, (std::string(k.name) + "Dn").c_str(), mask[k.m][1]);
    }
  ImsSetNumber(L, "NF", double(NF));
  ImsSetNumber(L, "NB", 0);
}

// The layout of G for the function named in messages; raises for the refused tags and for too many
// modes.
void ImsCheckedLayout(const ResponsefunctionType* G, bool Deflate, bool AddSpin, uint32_t FermionShift,
                      const char* function, std::vector<Group>* groups, const char** type) {
  // The function name also selects the wording of the errors, so the comparison is on the text,
  // not on the pointer.
  const bool masks = std::string(function) == "CreateBitMasks";
  switch (ImpurityModelLayout(G, Deflate, groups, type)) {
    case 0: break;
    case 1:
      throw ScriptError(masks ? "Error in Responsefunction.CreateBitMasks() Can not create BitMaskFields for a "
                                "response function stored as a list of poles\n"
                              : "Error in Responsefunction.ToOperator() Can not create Operators for a response "
                                "function stored as a list of poles\n");
    default:
      throw ScriptError(Format(masks ? "Error in Responsefunction.CreateBitMasks() unrecognized type in response "
                                       "function (%c)\n"
                                     : "Error in Responsefunction.ToOperator() unrecognized type for conversion (%c)\n",
                               G->type));
  }
  // A mode number has 15 bits: a larger layout would run into the creation bit of a ladder code.
  const uint64_t NF = ImsModes(groups->size(), AddSpin, FermionShift);
  // Exactly kMaxOperatorModes modes are still accepted. This check has to come before
  // ImsPushMasks, which allocates 21 strings of NF characters: a huge FermionShift would otherwise
  // turn into a huge allocation.
  if (NF > kMaxOperatorModes)
    throw ScriptError(Format("Error in ResponseFunction.%s() the impurity model needs %llu fermion modes, more than "
                             "the %u a ladder code can name\n",
                             function, static_cast<unsigned long long>(NF), kMaxOperatorModes));
}

// Only the last argument can be the options list. It is read into the variables the table points
// to and left on the stack, so the returned count excludes it and argument 1 keeps its index.
int ImsArgumentsWithOptions(lua_State* L, const LuaOptionsType* options) {
  int n = lua_gettop(L);
  if (n > 0 && LuaTestOptionsList(L, n)) {
    LuaCheckOptions(L, n, options);
    --n;
  }
  return n;
}

// An operator record released unless handed to a script value.
struct ImsOperatorOwner {
  OperatorType O{};
  bool live = false;
  ImsOperatorOwner() = default;
  // A copy would release the same operator a second time.
  ImsOperatorOwner(const ImsOperatorOwner&) = delete;
  ImsOperatorOwner& operator=(const ImsOperatorOwner&) = delete;
  ~ImsOperatorOwner() {
    if (live) FreeOperator(&O);
  }
};

}  // namespace

// The tag only decides the type name and the refusals; the layout itself follows the record that
// is held. A known tag without a matching record therefore returns 2 with *type already set.
int ImpurityModelLayout(const ResponsefunctionType* G, bool Deflate, std::vector<ImpurityOrbitalGroup>* groups,
                        const char** type) {
  groups->clear();
  switch (ResponseKind(G->type)) {
    case 'L': return 1;
    case 'T': *type = "Tri"; break;
    case 'A': *type = "And"; break;
    case 'N': *type = "Nat"; break;
    default: return 2;
  }
  if (auto* c = G->Record<TriDiagonalMatrixType>()) {
    // N counts the impurity site too, so the bath has N - 1 sites; the guard keeps N = 0 from
    // wrapping.
    if (c->N > 0) {
      ImsAppend(groups, 1, Group::Impurity);
      ImsAppend(groups, c->N - 1, Group::Bath);
    }
  } else if (auto* s = G->Record<AndersonMatrixType>()) {
    if (s->N > 0) ImsAppend(groups, 1, Group::Impurity);
    // Level 1 belongs to the impurity, so the bath starts at a[2]. When the array is shorter than
    // N + 1 the walk stops early and the layout has fewer than N positions.
    for (uint32_t j = 2; j <= s->N && j < s->a.size(); ++j) groups->push_back(ImsStarPart(s->a[j], s->mu));
  } else if (auto* n = G->Record<BADoubleTriDiagonalMatrixType>()) {
    const uint32_t P = n->val.N, Q = n->con.N;
    ImsNaturalLayout(groups, 1, P > 1 ? P - 1 : 0, Q > 1 ? Q - 1 : 0, P, Q);
  } else if (auto* bc = G->Record<BlockTriDiagonalMatrixType>()) {
    if (bc->N > 0) {
      // The impurity block counts in full even with Deflate; only blocks from 2 on can shrink.
      ImsAppend(groups, bc->BlockSize, Group::Impurity);
      ImsAppend(groups, ImsChainOrbitals(*bc, 2, Deflate), Group::Bath);
    }
  } else if (auto* bs = G->Record<BlockAndersonMatrixType>()) {
    const uint32_t B = bs->BlockSize;
    const size_t bb = size_t(B) * B, w = bs->QComplex ? 2 : 1;
    if (bs->N > 0) ImsAppend(groups, B, Group::Impurity);
    for (uint32_t j = 2; j <= bs->N; ++j)
      for (uint32_t l = 0; l < B; ++l) {
        // Offset of diagonal element l of block j, with complex values stored as pairs, real part
        // first. For B = 2, complex, j = 2 and l = 1 it is (8 + 2 + 1) * 2 = 22. Only the diagonal
        // sorts an orbital into a part.
        const size_t e = (size_t(j) * bb + size_t(l) * B + l) * w;
        // An element beyond the array counts as Ext, so the layout keeps its B * N positions,
        // unlike the scalar star above.
        groups->push_back(e < bs->A.size() ? ImsStarPart(bs->A[e], bs->mu) : Group::Ext);
      }
  } else if (auto* bn = G->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    const uint32_t P = bn->val.N, Q = bn->con.N;
    ImsNaturalLayout(groups, bn->BlockSize, P > 1 ? ImsChainOrbitals(bn->val, 2, Deflate) : 0,
                     Q > 1 ? ImsChainOrbitals(bn->con, 2, Deflate) : 0, P, Q);
  } else {
    return 2;
  }
  return 0;
}

void ResponseFunctionToLuaBitMask(lua_State* L, ResponsefunctionType* G, bool AddSpin, uint32_t FermionShift,
                                  bool Deflate) {
  std::vector<Group> groups;
  const char* type = "";
  // Raises before anything is pushed, so a refused response function leaves no partial table on
  // the stack.
  ImsCheckedLayout(G, Deflate, AddSpin, FermionShift, "CreateBitMasks", &groups, &type);
  ImsPushMasks(L, G, groups, type, AddSpin, FermionShift);
}

int LuaResponseFunctionToOperator(lua_State* L) {
  bool AddSpin = false;
  uint32_t FermionShift = 0;
  const LuaOptionsType options[] = {
      {"AddSpin", "bool", &AddSpin}, {"FermionShift", "uint32_t", &FermionShift}, {nullptr, nullptr, nullptr}};
  const int n = ImsArgumentsWithOptions(L, options);
  if (n != 1)
    throw ScriptError(Format("Error in ResponseFunction.ToOperator() It should be called with 1 argument, not with %d\n",
                             n));
  korvan::ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  std::vector<Group> groups;
  const char* type = "";
  // Deflate is false here because masks and operator must name the same modes, and the operator is
  // laid out with full blocks.
  ImsCheckedLayout(G.get(), false, AddSpin, FermionShift, "ToOperator", &groups, &type);
  ImsOperatorOwner op;
  // Set before the build, since a builder that fails has still initialised the operator, and the
  // throw below must release it.
  op.live = true;
  int status = 1;
  if (auto* c = G->Record<TriDiagonalMatrixType>())
    status = TriDiagonalMatrixToImpurityHamiltonian(&op.O, c, AddSpin, FermionShift, 0);
  else if (auto* s = G->Record<AndersonMatrixType>())
    status = AndersonMatrixToImpurityHamiltonian(&op.O, s, AddSpin, FermionShift, 0);
  else if (auto* nat = G->Record<BADoubleTriDiagonalMatrixType>())
    status = BADoubleTriDiagonalMatrixToImpurityHamiltonian(&op.O, nat, AddSpin, FermionShift, 0);
  else if (auto* bc = G->Record<BlockTriDiagonalMatrixType>())
    status = BlockTridiagonalMatrixToImpurityHamiltonian(&op.O, bc, AddSpin, FermionShift, 0);
  else if (auto* bs = G->Record<BlockAndersonMatrixType>())
    status = BlockAndersonMatrixToImpurityHamiltonian(&op.O, bs, AddSpin, FermionShift, 0);
  else if (auto* bn = G->Record<BlockNaturalImpurityOrbitalMatrixType>())
    status = BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonian(&op.O, bn, AddSpin, FermionShift, 0);
  // Only a form whose arrays do not hold its sizes fails here; no half-built operator is handed out.
  if (status != 0)
    throw ScriptError("Error in ResponseFunction.ToOperator() the impurity Hamiltonian could not be built\n");
  // Ownership passes to the script value, so the flag is cleared only after the push: if the push
  // throws, the destructor still frees the operator.
  lua_push(L, op.O);
  op.live = false;
  ImsPushMasks(L, G.get(), groups, type, AddSpin, FermionShift);
  return 2;
}

int LuaResponseFunctionCreateBitMasks(lua_State* L) {
  bool Deflate = false, AddSpin = false;
  uint32_t FermionShift = 0;
  // FermionShift and NCore fill the same variable, since the modes below the shift are the core
  // modes. With Deflate, a chain with reduced blocks gets shorter masks than those ToOperator
  // returns, so the two sets do not number the modes alike.
  const LuaOptionsType options[] = {{"Deflate", "bool", &Deflate},
                                    {"AddSpin", "bool", &AddSpin},
                                    {"FermionShift", "uint32_t", &FermionShift},
                                    {"NCore", "uint32_t", &FermionShift},
                                    {nullptr, nullptr, nullptr}};
  const int n = ImsArgumentsWithOptions(L, options);
  if (n != 1)
    throw ScriptError(Format(
        "Error in ResponseFunction.CreateBitMasks() It should be called with 1 argument, not with %d\n", n));
  korvan::ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  ResponseFunctionToLuaBitMask(L, G.get(), AddSpin, FermionShift, Deflate);
  return 1;
}
