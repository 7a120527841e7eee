// BlockBandDiagonalize: a Hermitian matrix (from a block size or a block of start vectors) or an
// operator (from one or several start functions) brought into block tridiagonal form, returned as
// a block chain table; the matrix form also returns the transformation to the block Krylov basis.
// A tight-binding cluster seen from some of its atoms becomes a new model whose sites are the
// chain's levels.
#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "greens/block/block_chains.h"
#include "greens/block/block_green_records.h"
#include "host/options.h"
#include "host/registration.h"
#include "host/request_size.h"
#include "host/script_error.h"
#include "lattice/atom_script.h"
#include "lattice/cluster_models.h"
#include "lattice/tight_binding.h"
#include "lattice/tight_binding_script.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"
#include "script/values/script_values.h"
#include "solvers/block_lanczos/block_lanczos.h"
#include "spectra/create/block_response_table_writers.h"

using korvan::Format;
using korvan::ScriptError;

namespace {

// Defaults for the options list; an option the caller leaves out keeps the value given here. The
// operator form reads only SingularValue and NTri, the tight-binding form overrides ReturnT for
// the reduction itself.
struct BlockBandOptions {
  double SingularValue = 1e-6;
  uint32_t NTri = 200;
  // The largest uint32_t, so by default the option sets no practical limit.
  uint32_t NOrtho = 4294967295u;
  bool ReOrthogonalize = true;
  bool ReturnT = true;
};

// A value of the int range for the %d of the messages (saturated beyond it).
int BlockBandIntForMessage(double x) {
  // Both tests are written negated so that the cast below sees only values inside the int range:
  // 3e9 becomes 2147483647, and a NaN, which fails every comparison, becomes INT_MIN.
  if (!(x > double(INT_MIN))) return INT_MIN;
  if (!(x < double(INT_MAX))) return INT_MAX;
  return int(x);
}

// Checks the matrix, builds the start block T with one start vector per row and dim columns, and
// runs the reduction, which turns T into the transformation. Gives Lua the chain table and, with
// ReturnT, T as a second result.
int BlockBandMatrixForm(lua_State* L, const BlockBandOptions& o) {
  korvan::MatrixArgument M = korvan::CheckMatrixArgument(L, 1);
  if (M.record->Ni != M.record->Nj)
    throw ScriptError(Format("BlockBandDiagonalize expects as a first argument either an operator or a square hermitian "
                             "matrix, current matrix is not square: dimensions are %d by %d\n",
                             int(M.record->Ni), int(M.record->Nj)));
  korvan::CheckFiniteMatrix(*M.record, "BlockBandDiagonalize");
  // The band reduction reads only what a Hermitian matrix holds: any other matrix would give the chain
  // of some other matrix without a word. The tolerance is Matrix.Tridiagonalize's.
  if (!QCompactMatrixHermitian(*M.record, 2.220446049250313e-15))
    throw ScriptError("BlockBandDiagonalize expects as a first argument either an operator or a square hermitian "
                      "matrix, current matrix is not hermitian\nIf the matrix should be Hermitian, but only has a small "
                      "deviation you can use Chop( (M + ConjugateTranspose(M) )/2 ) as input\n");
  const uint32_t dim = M.record->Ni;
  CompactMatrixType T;
  // lua_type, unlike lua_isnumber, does not take a numeric string for a number, so "3" ends in the
  // error of the last branch.
  if (lua_type(L, 2) == LUA_TNUMBER) {
    // Written as !(x >= 1.0) so that NaN is refused too; infinity has to be caught by the second
    // test.
    const double x = lua_tonumber(L, 2);
    // A block of no start vector (0, NaN) has nothing to start from, and a fraction is no size.
    if (!(x >= 1.0) || !std::isfinite(x))
      throw ScriptError(Format("Error in BlockBandDiagonalize: the block size should be at least 1, got %.17g\n",
                               lua_tonumber(L, 2)));
    if (x != std::trunc(x))
      throw ScriptError(Format("Error in BlockBandDiagonalize: the block size should be an integer, got %.14g\n", x));
    // A size equal to dim passes: for dim 6 the sizes 1 to 6 are accepted. With this test and the
    // two before it, the cast to uint32_t below is exact.
    if (x > double(dim))
      throw ScriptError(Format("Block size (%d) should be smaller than dimension of matrix (%d)\n",
                               BlockBandIntForMessage(x), int(dim)));
    // A block size of 2 for a matrix of dimension 6 makes T an identity block of 2 rows and 6
    // columns.
    T.Ni = uint32_t(x);
    T.Nj = dim;
    T.QComplex = 0;
    if (InitCompactIdentityMatrix(&T) != 0)
      throw ScriptError("Error in BlockBandDiagonalize: no storage for the start block\n");
  } else if (lua_type(L, 2) == LUA_TTABLE) {
    // Each row is a start vector: Ni is the number of vectors, which becomes the block size, and
    // Nj their length, which must equal dim.
    korvan::MatrixArgument S = korvan::CheckMatrixArgument(L, 2);
    if (S.record->Ni > S.record->Nj)
      throw ScriptError(Format("Block size (%d) should be smaller than dimension of matrix (%d)", int(S.record->Ni),
                               int(S.record->Nj)));
    if (S.record->Nj != dim)
      throw ScriptError(Format("Length of starting vector (%d) should be equivalent to dimension of matrix (%d).\n",
                               int(S.record->Nj), int(dim)));
    if (S.record->Ni == 0) throw ScriptError("Error in BlockBandDiagonalize: the block of start vectors is empty\n");
    // A NaN start vector is lost in the orthonormalisation: the chain would come back empty.
    korvan::CheckFiniteMatrix(*S.record, "BlockBandDiagonalize", "the start vectors");
    T = std::move(*S.record);
    T.QUserdata = 0;
  } else {
    throw ScriptError(
        "BlockBandDiatonalize for matrices expects either a number or a vector of numbers on second position\n");
  }
  // Each level adds at least one new basis vector, so a chain has no more than dim levels: the
  // default 200 becomes 6 for a matrix of dimension 6.
  const uint32_t NTri = std::min(o.NTri, dim);
  BlockTriDiagonalMatrixType chain;
  // T is both input and output: the start block goes in, and the transformation to the block
  // Krylov basis comes out when ReturnT is set.
  if (CompactMatrixBlockBandDiagonalize(M.record, &T, &chain, o.SingularValue, NTri, o.NOrtho, o.ReOrthogonalize,
                                        o.ReturnT) != 0)
    throw ScriptError("CompactMatrixBlockBandDiagonalize failed that should not happen\n");
  LuaPushTable_BlockTriDiagonalMatrixType(L, &chain);
  FreeBlockTridiagonalMatrix(&chain);
  // The count returned must match the values pushed: the chain alone, or the chain followed by T.
  if (!o.ReturnT) return 1;
  T.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &T);
  return 2;
}

// Copies of the start functions on one basis that holds all their determinants; all complex when
// one is. 0, or 1 when memory runs out.
int BlockBandSharedCopies(const std::vector<WaveFunctionType*>& psi, std::vector<WaveFunctionType>& c) {
  // The list must not be empty, since psi[0] is read without a test; the caller refuses an empty
  // list beforehand.
  const size_t n = psi.size();
  c.assign(n, WaveFunctionType());
  const bool anyComplex = std::any_of(psi.begin(), psi.end(), [](const WaveFunctionType* p) { return p->QComplex != 0; });
  // The first copy collects the union of all bases and serves as the pattern for the others, so it
  // is made complex, if needed, before anything is added to it or copied from it.
  WaveFunctionType& first = c[0];
  if (WaveFunctionCopy(*psi[0], &first) != 0) return 1;
  if (anyComplex && !first.QComplex && MakeComplexWaveFunctionFromReal(&first, first) != 0) return 1;
  // Adding with the factor 0.0 brings in the determinants of the other function but leaves the
  // values of the first copy as they were.
  for (size_t k = 1; k < n; ++k)
    if (WaveFunctionAddMultipliedUnionBasis(&first, *psi[k], 0.0) != 0) return 1;
  // This needs a second loop: the union is complete only after the last function has been merged.
  // Each copy then takes that basis, and its own function is added without changing the basis.
  for (size_t k = 1; k < n; ++k) {
    if (WaveFunctionInitCopyBasis(&c[k], first) != 0) return 1;
    if (WaveFunctionAddConserveBasis(&c[k], *psi[k]) != 0) return 1;
  }
  return 0;
}

// Checks that the start functions and the operator act on the same number of Fermions and Bosons,
// puts the functions on one basis and runs the block Lanczos reduction. The result is the chain
// table alone, whatever ReturnT says.
int BlockBandOperatorForm(lua_State* L, const BlockBandOptions& o) {
  const OperatorType* H = korvan::CheckOperator(L, 1);
  std::vector<WaveFunctionType*> psi;
  if (lua_istable(L, 2))
    psi = luaL_checkarray_PointerWaveFunctionType(L, 2, nullptr);
  else
    psi.push_back(korvan::CheckWavefunction(L, 2));
  if (psi.empty()) throw ScriptError("Error in BlockBandDiagonalize: the list of start functions is empty\n");
  // Every function is compared with the first, so the later test of the first against the operator
  // covers them all. The message counts from 1: particle numbers 10, 10, 9 name wave-function 3.
  for (size_t k = 1; k < psi.size(); ++k) {
    if (psi[k]->NFermion != psi[0]->NFermion)
      throw ScriptError(Format("Error in BlockBandDiagonalize: Wave-function %d has a different number of Fermions (%d) "
                               "than Wave-function 1 (%d)\n",
                               int(k + 1), int(psi[k]->NFermion), int(psi[0]->NFermion)));
    if (psi[k]->NBoson != psi[0]->NBoson)
      throw ScriptError(Format("Error in BlockBandDiagonalize: Wave-function %d has a different number of Bosons (%d) "
                               "than Wave-function 1 (%d)\n",
                               int(k + 1), int(psi[k]->NBoson), int(psi[0]->NBoson)));
  }
  if (psi[0]->NFermion != H->NFermion)
    throw ScriptError(Format("Error in BlockBandDiagonalize: Wave-functions have different number of Fermions (%d) than "
                             "the Hamilton operator (%d)\n",
                             int(psi[0]->NFermion), int(H->NFermion)));
  if (psi[0]->NBoson != H->NBoson)
    throw ScriptError(Format("Error in BlockBandDiagonalize: Wave-functions have different number of Bosons (%d) than "
                             "the Hamilton operator (%d)\n",
                             int(psi[0]->NBoson), int(H->NBoson)));
  // NTri is used as given here, without the cap at a matrix dimension that the other two forms
  // apply.
  if (o.NTri == 0) throw ScriptError("Error in BlockBandDiagonalize: NTri should be at least 1\n");
  // Every level of the chain holds a diagonal and an off-diagonal block of the start block's size:
  // a chain that cannot fit in memory is refused before anything is allocated.
  const auto noStorage = [&] {
    return ScriptError(Format("Error in BlockBandDiagonalize: no storage for a block chain of %u levels of block size "
                              "%u\n",
                              unsigned(o.NTri), unsigned(psi.size())));
  };
  // The factors are two blocks per level, the levels, the rows and columns of a block, and the
  // bytes of a double. With 200 levels and 3 start functions that is 2*200*3*3*8 = 28800 bytes.
  if (!korvan::FitsInMemory(korvan::RequestBytes{2, o.NTri, psi.size(), psi.size(), sizeof(double)}))
    throw noStorage();

  std::vector<WaveFunctionType> c;
  if (BlockBandSharedCopies(psi, c) != 0)
    throw ScriptError("malloc failed. Out of memory during initialization in BlockBandDiagonalize\n");
  BlockTriDiagonalMatrixType chain;
  chain.N = o.NTri;
  chain.BlockSize = unsigned(psi.size());
  // Real start functions still give a complex chain under a complex operator. Size, level count
  // and this flag are set before the initialisation, which allocates from them.
  chain.QComplex =
      H->QComplex != 0 || std::any_of(c.begin(), c.end(), [](const WaveFunctionType& v) { return v.QComplex != 0; });
  if (InitBlockTridiagonalMatrix(&chain) != 0) throw noStorage();
  chain.mu = 0.0;
  if (LanczosBlockTriDiagonalize(*H, c.data(), o.SingularValue, &chain, 0.0) != 0)
    throw ScriptError("LanczosBlockTriDiagonalize failed in BlockBandDiagonalize");
  // The functions served only as start vectors; the chain is released after its table has been
  // built for Lua.
  for (WaveFunctionType& v : c) WaveFunctionFree(&v);
  LuaPushTable_BlockTriDiagonalMatrixType(L, &chain);
  FreeBlockTridiagonalMatrix(&chain);
  return 1;
}

// The orbitals of the model numbered atom by atom, shell by shell.
struct BlockBandModelOrbital {
  // Indices counted from 0: the atom in the model's list, the shell in that atom, the orbital in
  // that shell. The place of an entry in the list of orbitals is its column in the Hamiltonian.
  int atom, shell, orbital;
};

// Turns the listed atoms into a start block, reduces the cluster's Hamiltonian with it, and builds
// a model with one group of sites per chain level. The old model is rotated into the new one with
// the transformation T, so row order in T and site order in the new model have to agree.
int BlockBandTightBindingForm(lua_State* L, const BlockBandOptions& o) {
  const TightBindingDef* model = korvan::TestTightBinding(L, 1);
  // The example in the message comes from the model's first atom, which is read only after the
  // test that the model has one.
  if (!lua_istable(L, 2)) {
    const std::string example = model->Crystal.Atom.empty()
                                    ? std::string("the model has no atoms")
                                    : "{" + AtomScriptForm(model->Crystal.Atom[0], false) +
                                          "} starts it from the model's first atom";
    throw ScriptError("Error BlockBandDiagonalize expects a list of atoms to include for tight binding Hamiltonians\n"
                      "(the orbitals of the listed atoms of the model start the chain, each atom {name, {x, y, z}} "
                      "with its shells taken from the model, or {name, {x, y, z}, {{shell, {orbitals}}, ...}}: " +
                      example + "; print(TB) lists the atoms; a block size or start vectors go with a matrix)\n");
  }
  AtomList atoms;
  const int nList = int(lua_rawlen(L, 2));
  // Lua lists count from 1. Every round pushes one entry and pops it again, so the stack stays
  // level however long the list is.
  for (int k = 1; k <= nList; ++k) {
    lua_rawgeti(L, 2, k);
    AtomType atom;
    int found = -1;
    try {
      // A reading error is caught only to be thrown again with the number of the list entry and a
      // hint from the model; its flag for the script position is passed on.
      LuaReadAtomWithDefault(L, -1, &atom, &model->Crystal, &found);
    } catch (const ScriptError& e) {
      std::string text = e.what();
      if (text.empty() || text.back() != '\n') text += '\n';
      throw ScriptError(Format("%s(entry %d of the list of atoms; %s)\n", text.c_str(), k,
                               FirstAtomOfModelText(model->Crystal, false).c_str()),
                        e.withPosition());
    }
    atoms.push_back(std::move(atom));
    lua_pop(L, 1);
  }
  for (int a = 0; a < 3; ++a) {
    const double* v = model->Crystal.Cell[a];
    // One infinite component is enough: (INFINITY, 0, 0) has the squared length INFINITY. A finite
    // vector is refused, and so is one with a NaN, since NaN is unequal to everything.
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] != INFINITY)
      throw ScriptError("Error BlockBandDiagonalize only implemented for non periodic structures |a|=|b|=|c|=INFINITY\n");
  }
  if (atoms.empty())
    throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: the list of atoms is empty\n");

  CompactMatrixType H;
  {
    // Without periodic directions there is no dispersion, so the Hamiltonian at k = 0 describes
    // the whole cluster. The inner scope ends the life of Hk as soon as H holds the compact form.
    const double k0[3] = {0.0, 0.0, 0.0};
    MatrixType Hk;
    if (CreateHamiltonianFromTightBindingDefConstantPhaseInUnitCell(*model, k0, &Hk) != 0)
      throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: the Hamiltonian could not be made\n");
    if (MatrixToCompactMatrix(&Hk, &H) != 0)
      throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: no storage for the Hamiltonian\n");
  }
  const uint32_t dim = H.Ni;
  if (dim == 0)
    throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: the Hamiltonian has dimension 0\n");

  // The order of these loops has to be the order of the Hamiltonian's rows. If the first atom has
  // shells of 1 and 3 orbitals, they take 0 and 1 to 3, and the second atom starts at 4.
  std::vector<BlockBandModelOrbital> orbitals;
  for (int a = 0; a < model->NAtoms(); ++a) {
    const AtomType& at = model->Crystal.Atom[size_t(a)];
    for (int s = 0; s < at.NumberOfShells; ++s)
      for (int m = 0; m < at.ShellDegeneracy[s]; ++m) orbitals.push_back({a, s, m});
  }
  // B, the number of selected orbitals, is the block size: one row of T for each of them.
  uint32_t B = 0;
  for (const AtomType& at : atoms) B += uint32_t(AtomOrbitalCount(at));
  if (B == 0)
    throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: the listed atoms have no orbitals\n");
  CompactMatrixType T;
  T.Ni = B;
  T.Nj = dim;
  T.QComplex = 0;
  if (InitCompactMatrix(&T) != 0)
    throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: no storage for the start block\n");
  std::vector<char> taken(dim, 0);
  // The row r runs on through all atoms and shells, so the rows of T follow the caller's list and
  // not the order of the model.
  uint32_t r = 0;
  for (const AtomType& at : atoms)
    for (int s = 0; s < at.NumberOfShells; ++s)
      for (int m = 0; m < at.ShellDegeneracy[s]; ++m, ++r) {
        uint32_t c = 0;
        // Linear search for the model orbital with the same atom name, position, shell name and
        // orbital name. The break leaves c at the match; without a match c ends at
        // orbitals.size().
        for (; c < orbitals.size(); ++c) {
          const BlockBandModelOrbital& q = orbitals[c];
          const AtomType& ma = model->Crystal.Atom[size_t(q.atom)];
          if (std::strcmp(ma.Name, at.Name) != 0) continue;
          // Positions agree when each coordinate differs by less than 0.001, so typed or rounded
          // coordinates still find their atom: 1.0004 matches 1.0, 1.002 does not.
          if (!(std::fabs(ma.Position[0] - at.Position[0]) < 0.001 &&
                std::fabs(ma.Position[1] - at.Position[1]) < 0.001 &&
                std::fabs(ma.Position[2] - at.Position[2]) < 0.001))
            continue;
          if (std::strcmp(ma.ShellNames[q.shell], at.ShellNames[s]) != 0) continue;
          if (std::strcmp(ma.OrbitalNames[q.shell][q.orbital], at.OrbitalNames[s][m]) != 0) continue;
          break;
        }
        // The second test keeps c inside taken and the columns of T, should the model list more
        // orbitals than the Hamiltonian has rows.
        if (c == orbitals.size() || c >= dim)
          throw ScriptError(Format("Error in BlockBandDiagonalize of TightBinding object:\n                         "
                                   "Atom, Shell and orbital at position %d not found in TB structure\n",
                                   int(r)));
        // The same orbital twice would make the start block singular.
        if (taken[c])
          throw ScriptError(Format("Error in BlockBandDiagonalize of TightBinding object: the orbital at position %d "
                                   "is selected twice\n",
                                   int(r)));
        taken[c] = 1;
        // The start vector is the selected orbital itself: if row 0 selects orbital 4, its 1
        // stands in column 4.
        T.Re(r, c) = 1.0;
      }

  const uint32_t NTri = std::min(o.NTri, dim);
  BlockTriDiagonalMatrixType chain;
  // The transformation is requested whatever ReturnT says, because the rotation at the end needs
  // it.
  if (CompactMatrixBlockBandDiagonalize(&H, &T, &chain, o.SingularValue, NTri, o.NOrtho, o.ReOrthogonalize, true) != 0)
    throw ScriptError("CompactMatrixBlockBandDiagonalize failed that should not happen\n");
  H = CompactMatrixType();
  CompactMatrixChop(&T, 1e-14);

  // Site sizes: the used sizes of the chain's levels; the chain ends before a level of size 0.
  std::vector<uint32_t> sizes;
  // Level sizes are read from index 1 on, entry 0 being skipped. Sizes 5, 5, 3, 0 give three sites
  // or groups of sites, of 5, 5 and 3 orbitals.
  for (uint32_t k = 1; k <= chain.N && k < chain.BlockSizes.size(); ++k) {
    if (chain.BlockSizes[k] == 0) break;
    sizes.push_back(chain.BlockSizes[k]);
  }
  // The first level has to keep all B start vectors, since the first sites of the new model are
  // the listed atoms themselves. A smaller first level means that some vectors were dropped.
  if (sizes.empty() || sizes[0] != B)
    throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: the selected orbitals are linearly "
                      "dependent\n");
  const size_t N = sizes.size();
  FreeBlockTridiagonalMatrix(&chain);

  // The new model is the first Lua result; it is filled in place from here on. It takes over the
  // name, units and infinite cell vectors of the old one.
  TightBindingDef* R = korvan::NewTightBindingValue(L);
  std::memcpy(R->Name, model->Name, sizeof R->Name);
  std::memcpy(R->Crystal.Cell, model->Crystal.Cell, sizeof R->Crystal.Cell);
  std::memcpy(R->Crystal.ReciprocalCell, model->Crystal.ReciprocalCell, sizeof R->Crystal.ReciprocalCell);
  R->Crystal.Units = model->Crystal.Units;
  const bool single = atoms.size() == 1;
  for (size_t k = 0; k < N; ++k) {
    // A level of full size can carry the shells of the listed atoms, so it gets a copy of each.
    // Level 0 always comes here, by the test on sizes[0] above.
    if (sizes[k] == B) {
      for (const AtomType& at : atoms) {
        AtomType copy;
        if (CopyAtomType(at, &copy) != 0) {
          FreeAtomType(&copy);
          throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: no storage for the atoms\n");
        }
        // Level 0 keeps the atom names. For a single atom X, two levels give X and Ligand, three
        // give X, Ligand_1 and Ligand_2; with several atoms the original name is appended, as in
        // Ligand_X or Ligand_1_X.
        if (k > 0) {
          if (single && N == 2)
            std::snprintf(copy.Name, sizeof copy.Name, "Ligand");
          else if (single)
            std::snprintf(copy.Name, sizeof copy.Name, "Ligand_%d", int(k));
          else if (N == 2)
            std::snprintf(copy.Name, sizeof copy.Name, "Ligand_%.248s", at.Name);
          else
            std::snprintf(copy.Name, sizeof copy.Name, "Ligand_%d_%.243s", int(k), at.Name);
        }
        R->Crystal.Atom.push_back(std::move(copy));
      }
    } else {
      // A level that lost vectors no longer matches the atoms' shells, so it becomes one site with
      // as many orbitals as are left, for example Ligand_2 with 3 orbitals.
      AtomType site;
      MakeOrbitalSiteAtom(&site, Format("Ligand_%d", int(k)).c_str(), int(sizes[k]));
      R->Crystal.Atom.push_back(std::move(site));
    }
  }
  // The index has to be rebuilt after the last atom is added, because NOrbitals is read just below
  // and the rotation works on the new orbitals.
  RebuildTightBindingOrbitalIndex(R);
  atoms.clear();
  // T needs one row per new orbital and one column per old one: levels of 5, 5 and 3 require 13
  // rows.
  if (static_cast<long long>(T.Ni) != R->NOrbitals || T.Nj != dim)
    throw ScriptError(Format("Error in BlockBandDiagonalize of TightBinding object: the transformation has %u rows "
                             "for %d orbitals of the new model\n",
                             T.Ni, R->NOrbitals));
  if (RotateTightBinding(*model, T, R) != 0)
    throw ScriptError("Error in BlockBandDiagonalize of TightBinding object: the tight binding object could not be "
                      "rotated\n");
  if (!o.ReturnT) return 1;
  T.QUserdata = 0;
  LuaPushTable_CompactMatrixType(L, &T);
  return 2;
}

// Entry point for scripts: checks the argument count, reads the options and picks the form by the
// type of the first argument. Trailing nils are not counted, so a third argument of nil is the
// same as none.
int LuaBlockBandDiagonalize(lua_State* L) {
  const int n = korvan::DropTrailingNils(L, 2);
  if (n < 2 || n > 3)
    throw ScriptError(Format("BlockBandDiagonalize called with %d arguments. Two or Three expected\n", n));
  BlockBandOptions o;
  if (n == 3) {
    if (!LuaTestOptionsList(L, 3))
      throw ScriptError(
          "Third argument of BlockBandDiagonalize is optional but iff given should be a list of options.\n");
    // Each entry ties an option name and its type to the field that receives the value; the row of
    // null pointers ends the list.
    LuaOptionsType list[] = {{"SingularValue", "double", &o.SingularValue},
                             {"NTri", "uint32_t", &o.NTri},
                             {"NOrtho", "uint32_t", &o.NOrtho},
                             {"ReOrthogonalize", "bool", &o.ReOrthogonalize},
                             {"ReturnT", "bool", &o.ReturnT},
                             {nullptr, nullptr, nullptr}};
    LuaCheckOptions(L, 3, list);
  }
  // Checked before the form is chosen, so a value of 0 or 1 is an error for operators as well.
  if (o.NOrtho < 2) throw ScriptError(Format("Northo (%d) should be an intereger of at least 2\n", int(o.NOrtho)));
  // A plain table as first argument is taken for a matrix, so the type tests for operators and
  // tight-binding models come only after it.
  if (lua_istable(L, 1) || korvan::TestMatrixValue(L, 1) != nullptr) return BlockBandMatrixForm(L, o);
  if (korvan::TestOperator(L, 1) != nullptr) return BlockBandOperatorForm(L, o);
  if (korvan::TestTightBinding(L, 1) != nullptr) return BlockBandTightBindingForm(L, o);
  throw ScriptError(
      "BlockBandDiagonalize expects as a first argument either an operator or a square hermitian matrix (table of "
      "tables)\n");
}

}  // namespace

KORVAN_REGISTER("global_functions", {korvan::Entry<LuaBlockBandDiagonalize>("BlockBandDiagonalize")});
