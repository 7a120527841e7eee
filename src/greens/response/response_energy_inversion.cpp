// ResponseFunction.InvertEnergy: a copy of a response function with its energy axis mirrored at
// the chemical potential (E -> 2 mu - E); weights, couplings, constants and mu stay, and the two
// parts of the natural-impurity-orbital forms exchange their roles.
#include <algorithm>
#include <utility>

#include "greens/block/block_natural_orbitals.h"
#include "greens/response/response_energy_inversion.h"
#include "greens/response/response_tables.h"
#include "host/registration.h"
#include "host/script_error.h"

namespace {

// Both ends are included, and the vector's length caps the range. With mu2 = 2 (mu = 1) a level at
// 0.5 goes to 1.5; first = 1 with last = 0 leaves a record without levels alone.
void RenMirror(std::vector<double>& a, unsigned first, unsigned last, double mu2) {
  for (unsigned k = first; k <= last && k < a.size(); ++k) a[k] = mu2 - a[k];
}

// Diagonal blocks A_1..A_N negated, 2 mu added to the first used (or all) diagonal elements.
void RenMirrorBlockChain(BlockTriDiagonalMatrixType* c, double mu2) {
  const size_t B = c->BlockSize, bb = B * B;
  for (size_t k = 1; k <= c->N; ++k) {
    // A block may use fewer than B rows. Only the used diagonal gets the shift, or the padding
    // rows would turn into levels at 2 mu: with B = 3, two used rows and mu = 0.5 the diagonal
    // 0.2, 0.4, 0 becomes 0.8, 0.6, 0.
    const size_t used = k < c->BlockSizes.size() ? std::min<size_t>(c->BlockSizes[k], B) : B;
    for (size_t e = 0; e < bb; ++e) {
      if (c->QComplex) {
        c->A[k * bb + e].re = -c->A[k * bb + e].re;
        c->A[k * bb + e].im = -c->A[k * bb + e].im;
      } else {
        c->ARe[k * bb + e] = -c->ARe[k * bb + e];
      }
    }
    for (size_t r = 0; r < used; ++r) {
      if (c->QComplex)
        c->A[k * bb + r * B + r].re += mu2;
      else
        c->ARe[k * bb + r * B + r] += mu2;
    }
  }
}

}  // namespace

int ResponseFunctionInvertEnergy(const ResponsefunctionType* G, ResponsefunctionType* out) {
  // Same kind and tag, so this is a copy and the two zero arguments reach no routine.
  if (ConvertResponsefunction(G, out, G->type, 0.0, 0.0) != 0) return 1;
  // Index 0 holds the constant term, not an energy, so mirroring starts at 1.
  if (auto* c = out->Record<TriDiagonalMatrixType>()) RenMirror(c->a, 1, c->N, 2.0 * c->mu);
  if (auto* s = out->Record<AndersonMatrixType>()) RenMirror(s->a, 1, s->N, 2.0 * s->mu);
  if (auto* p = out->Record<ListOfPoles>()) {
    // N - 1 would wrap round for an empty list.
    if (p->N > 0) RenMirror(p->a, 0, p->N - 1, 2.0 * p->mu);
  }
  if (auto* n = out->Record<BADoubleTriDiagonalMatrixType>()) {
    RenMirror(n->val.a, 1, n->val.N, 2.0 * n->mu);
    RenMirror(n->con.a, 1, n->con.N, 2.0 * n->mu);
    // A level at mu - 0.3 now sits at mu + 0.3, so the parts trade places; the derived values are
    // set after the swap, from the exchanged parts.
    std::swap(n->val, n->con);
    SetNaturalImpurityOrbitalTransformedValues(n);
  }
  if (auto* p = out->Record<BlockListOfPoles>()) {
    for (uint32_t i = 0; i < p->N; ++i) {
      if (p->QComplex) {
        Complex16& e = *p->ComplexRecord(i);
        // The first element of a pole record is its energy; the weights behind it stay.
        e = Complex16{2.0 * p->mu - e.re, -e.im};
      } else {
        double& e = *p->RealRecord(i);
        e = 2.0 * p->mu - e;
      }
    }
  }
  if (auto* c = out->Record<BlockTriDiagonalMatrixType>()) RenMirrorBlockChain(c, 2.0 * c->mu);
  if (auto* s = out->Record<BlockAndersonMatrixType>()) {
    // A is a flat array of doubles, two per element if complex, so an element's index times w is
    // its real part.
    const size_t B = s->BlockSize, bb = B * B, w = s->QComplex ? 2 : 1;
    for (size_t k = 1; k <= s->N; ++k) {
      for (size_t e = 0; e < bb * w; ++e) s->A[k * bb * w + e] = -s->A[k * bb * w + e];
      for (size_t r = 0; r < B; ++r) s->A[(k * bb + r * B + r) * w] += 2.0 * s->mu;
    }
  }
  if (auto* n = out->Record<BlockNaturalImpurityOrbitalMatrixType>()) {
    RenMirrorBlockChain(&n->val, 2.0 * n->mu);
    RenMirrorBlockChain(&n->con, 2.0 * n->mu);
    std::swap(n->val, n->con);
    // Must follow the swap; if it fails, out is already mirrored but the status is 1.
    if (SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(n) != 0) return 1;
  }
  return 0;
}

int LuaInvertEnergy(lua_State* L) {
  korvan::ResponseArgument G = korvan::CheckResponseArgument(L, 1);
  ResponsefunctionType out;
  if (ResponseFunctionInvertEnergy(G.get(), &out) != 0)
    throw korvan::ScriptError("Error in InvertEnergy: the mirrored response function could not be made\n");
  LuaPush_ResponseFunction(L, &out);
  return 1;
}

KORVAN_REGISTER("ResponseFunction_func", {korvan::Entry<LuaInvertEnergy>("InvertEnergy")});
