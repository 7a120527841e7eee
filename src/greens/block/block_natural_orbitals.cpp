// The natural-impurity-orbital block form: Fermi split of a block pole list into a valence and a
// conduction chain, the rotated two-site Hamiltonian TMT, poles, dense matrix, evaluation, chops
// and spectra.
#include "greens/block/block_natural_orbitals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "greens/block/block_chain_internals.h"
#include "greens/block/block_chains.h"
#include "greens/block/block_pole_lists.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/green_records.h"

namespace natorb {

using blockchain::Cx;
using greens::Say;

// Singular-value threshold of the two chain conversions: 1000 times the double epsilon.
constexpr double kChainThreshold = 2.220446049250313e-13;

// Occupation of a pole at x = E - mu; the tests in this order, so that kT = 0 splits sharply and a
// pole at mu is shared equally.
double Occupation(double x, double kT) {
  // Must come first: for kT = 0 the next test reads 0 <= -0 and would give a pole at mu the full
  // occupation 1.
  if (x == 0.0) return 0.5;
  // For kT = 0 this test and the next catch every nonzero x, so the division by kT below is not
  // reached. For kT > 0 the cut leaves no visible step: exp(-37) is about 8.5e-17 and is lost when
  // added to 1 in double. Between the cuts, x = kT gives 1 / (e + 1), about 0.269.
  if (x <= -37.0 * kT) return 1.0;
  if (x >= 37.0 * kT) return 0.0;
  return 1.0 / (std::exp(x / kT) + 1.0);
}

// Weight block of pole i times f (both parts of complex elements).
void ScaleWeight(BlockListOfPoles& L, size_t i, double f) {
  const size_t bb = L.BlockElements();
  if (L.QComplex) {
    // The + 1 steps over the energy, which shares the record with the weight and must not be
    // scaled.
    Cx* w = L.ComplexRecord(i) + 1;
    for (size_t e = 0; e < bb; ++e) w[e] *= f;
  } else {
    double* w = L.RealRecord(i) + 1;
    for (size_t e = 0; e < bb; ++e) w[e] *= f;
  }
}

// Needs N to be final, because the constant block is found behind record N - 1.
void ZeroConstant(BlockListOfPoles& L) {
  const size_t bb = L.BlockElements();
  if (L.QComplex)
    std::fill(L.ComplexA0(), L.ComplexA0() + bb, Cx{0.0, 0.0});
  else
    std::fill(L.RealA0(), L.RealA0() + bb, 0.0);
}

// A chain whose arrays hold its N levels of B x B blocks.
bool ChainHolds(const BlockTriDiagonalMatrixType& c, uint32_t B) {
  // Only the arrays of the chain's own kind are measured, and longer ones are accepted. A chain
  // with N = 0 still needs one block, its constant A[0], but no coupling block.
  if (c.BlockSize != B) return false;
  const size_t bb = size_t(B) * B, nd = (size_t(c.N) + 1) * bb, nc = size_t(c.N) * bb;
  if (c.QComplex) return c.A.size() >= nd && c.B.size() >= nc;
  return c.ARe.size() >= nd && c.BRe.size() >= nc;
}

// The storage is counted in doubles, so a complex matrix needs 2 * n * n of them. More is
// accepted, but both dimensions must be exactly n.
bool SquareHolds(const CompactMatrixType& M, size_t n) {
  return M.Ni == n && M.Nj == n && M.data.size() >= n * n * (M.QComplex ? 2 : 1);
}

// The parts of the form that an operation reads by index fit its block size; otherwise a line
// naming the operation.
bool FormHolds(const BlockNaturalImpurityOrbitalMatrixType& m, const char* caller, bool withTMT) {
  const uint32_t B = m.BlockSize;
  bool ok = ChainHolds(m.val, B) && ChainHolds(m.con, B) && SquareHolds(m.A0, B);
  // TMT is tested only for callers that read it; evaluation, pole conversion and spectra work from
  // the chains and A0 alone. The size is computed in size_t so that 4 * B cannot wrap at 32 bits.
  if (withTMT) ok = ok && SquareHolds(m.TMT, 4 * size_t(B));
  if (!ok) {
    std::printf("Error in %s: the chains, A0 or TMT do not fit the block size %u\n", caller, unsigned(B));
    std::fflush(stdout);
  }
  return ok;
}

// Element e of a matrix as a complex number, whatever its kind.
Cx MatrixElement(const CompactMatrixType& M, size_t e) { return M.QComplex ? M.ComplexData()[e] : Cx{M.data[e], 0.0}; }

// A real matrix takes only the real part and drops the rest without notice, so callers must make
// the target complex as soon as one of their sources is complex.
void SetMatrixElement(CompactMatrixType* M, size_t i, size_t j, Cx v) {
  if (M->QComplex)
    M->C(i, j) = v;
  else
    M->data[i * M->Nj + j] = v.re;
}

// Writes the B x B block X at block (rb, cb) of M (blocks of B elements), as it is, negated, or
// conjugate-transposed.
enum class Put { AsIs, Negated, Adjoint };
// rb and cb count blocks, not elements, and the target must already be allocated. X is always read
// as complex, even when its source was real.
void PutB(CompactMatrixType* M, const Cx* X, uint32_t B, size_t rb, size_t cb, Put how) {
  for (uint32_t a = 0; a < B; ++a)
    for (uint32_t b = 0; b < B; ++b) {
      // The adjoint swaps the indices and conjugates: for B = 2 and X = (1, 2i; 3, 4), element (0,
      // 1) becomes 3 and element (1, 0) becomes -2i.
      Cx v = how == Put::Adjoint ? blockchain::Conj(X[size_t(b) * B + a]) : X[size_t(a) * B + b];
      if (how == Put::Negated) v = blockchain::Neg(v);
      SetMatrixElement(M, rb * B + a, cb * B + b, v);
    }
}

// Block (a, b) of the 4B x 4B TMT.
void TMTBlock(const CompactMatrixType& TMT, uint32_t B, size_t a, size_t b, Cx* out) {
  // A row of TMT is 4B elements long. For B = 2, element (0, 1) of block (1, 3) lies in row 2,
  // column 7, which is element 2 * 8 + 7 = 23.
  const size_t n = 4 * size_t(B);
  for (uint32_t i = 0; i < B; ++i)
    for (uint32_t j = 0; j < B; ++j) out[size_t(i) * B + j] = MatrixElement(TMT, (a * B + i) * n + b * B + j);
}

// ---- chops

struct ChopNote {
  // One note is passed through several chops and is only ever set, not cleared, so it stays false
  // only if no complex run left an imaginary part standing.
  bool imaginaryLeft = false;
};

// Values with eps > |x| become 0, real and imaginary parts apart; true when all n were small.
bool ChopRun(double* d, size_t n, bool complex, double eps, ChopNote* note) {
  bool zero = true;
  // The comparison is strict: a value equal to eps stays, and so does a NaN, since comparing it
  // gives false.
  auto chop = [eps](double& x) {
    if (eps > std::fabs(x)) {
      x = 0.0;
      return true;
    }
    return false;
  };
  if (!complex) {
    // &= evaluates its right side even when zero is already false; a short-circuiting && would
    // stop chopping at the first large value.
    for (size_t e = 0; e < n; ++e) zero &= chop(d[e]);
    return zero;
  }
  for (size_t e = 0; e < n; ++e) {
    zero &= chop(d[2 * e]);
    const bool imSmall = chop(d[2 * e + 1]);
    zero &= imSmall;
    // With a threshold of 0 nothing counts as small, so even imaginary parts that are exactly 0
    // set the note and the matrix keeps its complex kind.
    if (!imSmall || eps <= 0.0) note->imaginaryLeft = true;
  }
  return zero;
}

// Every element of A[0..N] and B[0..N-1] of a chain (within its arrays).
void ChopWholeChain(BlockTriDiagonalMatrixType* c, double eps, ChopNote* note) {
  // n is counted in elements of the chain's kind, as are the sizes of A and B, so the limits
  // compare like with like. The limits keep the run inside the arrays if they are shorter than N
  // and BlockSize demand.
  const size_t bb = size_t(c->BlockSize) * c->BlockSize;
  const size_t nd = (size_t(c->N) + 1) * bb, nc = size_t(c->N) * bb;
  if (c->QComplex) {
    ChopRun(reinterpret_cast<double*>(c->A.data()), std::min(nd, c->A.size()), true, eps, note);
    ChopRun(reinterpret_cast<double*>(c->B.data()), std::min(nc, c->B.size()), true, eps, note);
  } else {
    ChopRun(c->ARe.data(), std::min(nd, c->ARe.size()), false, eps, note);
    ChopRun(c->BRe.data(), std::min(nc, c->BRe.size()), false, eps, note);
  }
}

// Every element of a dense matrix.
void ChopWholeMatrix(CompactMatrixType* M, double eps, ChopNote* note) {
  // The vector counts doubles while ChopRun wants elements, hence the division by w.
  const size_t w = M->QComplex ? 2 : 1;
  ChopRun(M->data.data(), std::min(M->ElementCount(), M->data.size() / w), M->QComplex != 0, eps, note);
}

// ---- spectra

void SpectraHeader(SpectraType* spectra, uint32_t B, const char* name, double Emin, double Emax, unsigned NE,
                   double Gamma) {
  // Writes spectra[0] before looking at B, so the caller must provide at least one record;
  // SpectraCanBeMade rules out B = 0 beforehand.
  SpectraType& h = spectra[0];
  h = SpectraType();
  h.NE = int32_t(NE);
  h.Emin = h.EminPole = Emin;
  h.Emax = h.EmaxPole = Emax;
  // NE counts intervals, so the grid has NE + 1 points: Emin = -1, Emax = 1 and NE = 4 give dE =
  // 0.5 and five points. NE = 0 leaves a single point and must not be divided by.
  h.dE = NE == 0 ? 0.0 : (Emax - Emin) / NE;
  h.Gamma = Gamma;
  std::snprintf(h.Name, sizeof h.Name, "%s", name);
  h.ResonantEnergy = std::numeric_limits<double>::quiet_NaN();
  // A real copy is needed because h refers to spectra[0], which is itself the first target of the
  // loop.
  const SpectraType templ = h;
  for (size_t k = 0; k < size_t(B) * B; ++k) SpectrumAllocate(templ, &spectra[k]);
}

// A form of block size 0 has no spectra to fill (not even the header record).
bool SpectraCanBeMade(const BlockNaturalImpurityOrbitalMatrixType& m, const char* caller) {
  if (!FormHolds(m, caller, false)) return false;
  if (m.BlockSize == 0) {
    std::printf("Error in %s: a form of block size 0 has no spectra\n", caller);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Default-made records with empty arrays fail here, which is how a chain whose spectra were not
// filled is noticed.
bool SpectraHoldPoints(const std::vector<SpectraType>& s, size_t points) {
  for (const SpectraType& x : s)
    if (x.Re.size() < points || x.Im.size() < points) return false;
  return true;
}

// out = A0 + val + con, point by point; false when a part has fewer points than the grid.
bool SumSpectra(const BlockNaturalImpurityOrbitalMatrixType& m, const std::vector<SpectraType>& val,
                const std::vector<SpectraType>& con, SpectraType* out, unsigned NE) {
  // Points are NE + 1, computed in size_t so that the largest unsigned NE does not wrap to 0.
  const size_t bb = size_t(m.BlockSize) * m.BlockSize, points = size_t(NE) + 1;
  if (!SpectraHoldPoints(val, points) || !SpectraHoldPoints(con, points)) return false;
  for (size_t k = 0; k < bb; ++k) {
    if (out[k].Re.size() < points || out[k].Im.size() < points) return false;
    // The constant block does not depend on energy, so the same number is added at each grid point
    // of element k.
    const Cx a0 = MatrixElement(m.A0, k);
    for (size_t n = 0; n < points; ++n) {
      out[k].Re[n] = val[k].Re[n] + con[k].Re[n] + a0.re;
      out[k].Im[n] = val[k].Im[n] + con[k].Im[n] + a0.im;
    }
  }
  return true;
}

// The weight of the form is that of its two chains together (the constant block has none).
void SetSummedIntegrals(const BlockNaturalImpurityOrbitalMatrixType& m, SpectraType* out) {
  // The weights come from the chains and not from the grid, so they do not depend on Emin, Emax,
  // NE or the broadening. Call this after SpectraHeader, which resets the first record and
  // allocates them all.
  std::vector<Cx> w = BlockTriDiagonalMatrixWeights(&m.val);
  const std::vector<Cx> c = BlockTriDiagonalMatrixWeights(&m.con);
  for (size_t k = 0; k < w.size() && k < c.size(); ++k) w[k] += c[k];
  SetBlockSpectraIntegrals(out, w);
}

}  // namespace natorb

using natorb::Cx;

// ---------------------------------------------------------------- construction

int SplitBlockListOfPolesAtChemicalPotential(const BlockListOfPoles& poles, double kT, BlockListOfPoles* val,
                                             BlockListOfPoles* con) {
  // Working on local copies leaves both outputs untouched on failure. The input is read completely
  // before the moves at the end.
  BlockListOfPoles v, c;
  if (CopyBlockListOfPoles(poles, &c) || CopyBlockListOfPoles(poles, &v)) return 1;
  // Both lists keep all N poles at their old energies, some perhaps with weight 0. The two weights
  // add up to the original: f = 0.269 puts 0.269 W in the valence list and 0.731 W in the
  // conduction list.
  for (uint32_t i = 0; i < poles.N; ++i) {
    const double f = natorb::Occupation(poles.Energy(i) - poles.mu, kT);
    natorb::ScaleWeight(c, i, 1.0 - f);
    natorb::ScaleWeight(v, i, f);
  }
  // The constant belongs to neither half. The form stores it once in its own A0, and evaluation
  // adds A0 to both chains, so leaving it in the lists would count it three times.
  natorb::ZeroConstant(c);
  natorb::ZeroConstant(v);
  *val = std::move(v);
  *con = std::move(c);
  return 0;
}

// The form is built locally and moved out at the end. A failure while A0 is made or the poles are
// split leaves an empty record in out.
int BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix(const BlockListOfPoles* poles,
                                                        BlockNaturalImpurityOrbitalMatrixType* out, double EffectivekBT,
                                                        unsigned NVal, unsigned NCon) {
  const uint32_t B = poles->BlockSize;
  const size_t bb = size_t(B) * B;
  BlockNaturalImpurityOrbitalMatrixType form;
  form.BlockSize = B;
  form.QComplex = poles->QComplex ? 1 : 0;
  form.mu = poles->mu;
  form.epsilon = 0.0;
  SetGreensName(form.name, poles->name);
  form.A0.Ni = form.A0.Nj = B;
  form.A0.QComplex = form.QComplex ? 1 : 0;
  if (InitCompactMatrix(&form.A0)) {
    natorb::Say("InitCompactMatrix failed in BlockListOfPolesToBlockNaturalImpurityOrbitalMatrix");
    *out = BlockNaturalImpurityOrbitalMatrixType();
    return 1;
  }
  // The copy is made in doubles, two per element for a complex list; A0 was given the kind of the
  // pole list just above, so both sides have the same length.
  const double* a0 = poles->QComplex ? reinterpret_cast<const double*>(poles->ComplexA0()) : poles->RealA0();
  std::memcpy(form.A0.data.data(), a0, bb * (poles->QComplex ? 2 : 1) * sizeof(double));

  BlockListOfPoles conduction, valence;
  if (SplitBlockListOfPolesAtChemicalPotential(*poles, EffectivekBT, &valence, &conduction)) {
    *out = BlockNaturalImpurityOrbitalMatrixType();
    return 1;
  }

  // From here on a failure is only recorded and the remaining steps still run, so with a return
  // value of 1 the caller receives the form as far as it was made, not an empty record.
  int status = 0;
  if (BlockListOfPolesToBlockTridiagonalMatrix(conduction, &form.con, int(NCon), natorb::kChainThreshold)) status = 1;
  if (BlockListOfPolesToBlockTridiagonalMatrix(valence, &form.val, int(NVal), natorb::kChainThreshold)) status = 1;
  // A list without poles gives real chains; they take the form's kind.
  if (form.QComplex) {
    if (RealBlockTridiagonalMatrixToComplex(&form.con)) status = 1;
    if (RealBlockTridiagonalMatrixToComplex(&form.val)) status = 1;
  }
  // Has to come last, as it reads levels 1 and 2 of both finished chains.
  if (SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(&form)) status = 1;
  *out = std::move(form);
  return status;
}

// Builds TMT = conj(T) M T^T. M is the Hamiltonian of the first two levels of each chain, in the
// block order valence 1, conduction 1, valence 2, conduction 2; T turns the two first levels into
// the impurity orbital and its partner. Only the chains and BlockSize are read, so this can run
// before TMT exists, and it must run again when those levels change.
int SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType(BlockNaturalImpurityOrbitalMatrixType* m) {
  const uint32_t B = m->BlockSize;
  const size_t bb = size_t(B) * B;
  // The dimension 4B has to fit 32 bits, so the largest block size accepted is 2^30 - 1. The
  // product is taken in 64 bits, since in 32 bits it would wrap and pass the test.
  if (!natorb::ChainHolds(m->val, B) || !natorb::ChainHolds(m->con, B) ||
      4 * uint64_t(B) > std::numeric_limits<uint32_t>::max()) {
    std::printf(
        "Error in SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType: the chains do not fit the "
        "block size %u\n",
        unsigned(B));
    std::fflush(stdout);
    return 1;
  }
  // The kind follows the chains and not the form's own flag; one complex chain is enough, as a
  // real T or M would lose the imaginary parts.
  const bool complex = m->val.QComplex || m->con.QComplex;
  CompactMatrixType T, M;
  T.Ni = T.Nj = M.Ni = M.Nj = 4 * B;
  T.QComplex = M.QComplex = complex ? 1 : 0;
  // Starting from the identity leaves the second levels (blocks 2 and 3) unrotated; only the upper
  // left 2 x 2 blocks are overwritten below.
  if (InitCompactIdentityMatrix(&T)) {
    std::printf("InitCompactIdentityMatrix(T) failed in SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType");
    std::fflush(stdout);
    return 1;
  }
  if (InitCompactMatrix(&M)) {
    std::printf("InitCompactIdentityMatrix(M) failed in SetTMTFromValandConInBlockNaturalImpurityOrbitalMatrixType");
    std::fflush(stdout);
    return 1;
  }
  using natorb::Put;
  std::vector<Cx> blk(bb);
  const BlockTriDiagonalMatrixType &val = m->val, &con = m->con;
  // Row 0 of T becomes the impurity (valence B[0], conduction B[0]) and row 1 the partner
  // (conduction B[0], minus valence B[0]). For B = 1 with couplings 0.6 and 0.8 the rows are (0.6,
  // 0.8) and (0.8, -0.6), orthogonal because of the minus sign. Level energies -1 and 2 then give
  // TMT(0,0) = 0.36 * -1 + 0.64 * 2 = 0.92 and TMT(0,1) = -0.48 - 0.96 = -1.44.
  if (val.N >= 1) {
    blockchain::ChainB(val, 0, blk.data());
    natorb::PutB(&T, blk.data(), B, 0, 0, Put::AsIs);
    natorb::PutB(&T, blk.data(), B, 1, 1, Put::Negated);
    blockchain::ChainA(val, 1, blk.data());
    natorb::PutB(&M, blk.data(), B, 0, 0, Put::AsIs);
  }
  if (con.N >= 1) {
    blockchain::ChainB(con, 0, blk.data());
    natorb::PutB(&T, blk.data(), B, 0, 1, Put::AsIs);
    natorb::PutB(&T, blk.data(), B, 1, 0, Put::AsIs);
    blockchain::ChainA(con, 1, blk.data());
    natorb::PutB(&M, blk.data(), B, 1, 1, Put::AsIs);
  }
  // B[1] couples levels 1 and 2; storing it at (0, 2) and its adjoint at (2, 0) keeps M Hermitian.
  // A shorter chain has no such blocks to read.
  if (val.N >= 2) {
    blockchain::ChainA(val, 2, blk.data());
    natorb::PutB(&M, blk.data(), B, 2, 2, Put::AsIs);
    blockchain::ChainB(val, 1, blk.data());
    natorb::PutB(&M, blk.data(), B, 0, 2, Put::AsIs);
    natorb::PutB(&M, blk.data(), B, 2, 0, Put::Adjoint);
  }
  // The conduction chain uses blocks 1 and 3, so M holds no coupling between the two chains; they
  // mix only through T.
  if (con.N >= 2) {
    blockchain::ChainA(con, 2, blk.data());
    natorb::PutB(&M, blk.data(), B, 3, 3, Put::AsIs);
    blockchain::ChainB(con, 1, blk.data());
    natorb::PutB(&M, blk.data(), B, 1, 3, Put::AsIs);
    natorb::PutB(&M, blk.data(), B, 3, 1, Put::Adjoint);
  }
  // Row a of T holds the coefficients of orbital a on the chain levels, and M(x, y) = <x|H|y>, so
  // <d_a|H|d_c> = sum conj(T(a, x)) M(x, y) T(c, y).
  CompactMatrixType P, R;
  // The order matters: P = M T^T is the input of the second product, and || skips that product if
  // the first one fails.
  if (CompactMatrixMultiply('N', 'T', M, T, &P) || CompactMatrixMultiply('*', 'N', T, P, &R)) {
    natorb::Say("Error in CompactMatrixMultiply3");
    return 1;
  }
  // TMT is replaced only here, so an earlier failure leaves the old one in place.
  m->TMT = std::move(R);
  return 0;
}

// ---------------------------------------------------------------- back to poles, dense matrix

int BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                        BlockListOfPoles* out) {
  static const char* kName = "BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles";
  if (!natorb::FormHolds(*m, kName, false)) {
    *out = BlockListOfPoles();
    return 1;
  }
  BlockListOfPoles result, valence;
  // The conduction poles form the base list and the valence poles are added to it afterwards. TMT
  // plays no part, which is why its size is not checked above.
  if (BlockTriDiagonalMatrixToBlockListOfPoles(&m->con, &result) ||
      BlockTriDiagonalMatrixToBlockListOfPoles(&m->val, &valence)) {
    natorb::Say(
        "BlockTriDiagonalMatrixToBlockListOfPoles failed in BlockNaturalImpurityOrbitalMatrixToBlockListOfPoles");
    *out = BlockListOfPoles();
    return 1;
  }
  if (AddBlockListOfPoles(&result, std::move(valence))) {
    *out = BlockListOfPoles();
    return 1;
  }
  const size_t bb = result.BlockElements();
  // The list has to be complex before a complex A0 is added. It also means that the real branch
  // below can only meet a real A0 and may read its doubles directly.
  if (m->A0.QComplex && MakeRealBlockListOfPolesComplex(&result)) {
    *out = BlockListOfPoles();
    return 1;
  }
  if (result.QComplex) {
    Cx* a0 = result.ComplexA0();
    // Added and not assigned, so that a constant the list already carries from the chains is kept.
    for (size_t e = 0; e < bb; ++e) a0[e] += natorb::MatrixElement(m->A0, e);
  } else {
    double* a0 = result.RealA0();
    for (size_t e = 0; e < bb; ++e) a0[e] += m->A0.data[e];
  }
  *out = std::move(result);
  return 0;
}

// The dense matrix has P + Q blocks per side: impurity, partner, valence sites 2..P, then
// conduction sites 2..Q. For P = 3 and Q = 2 the valence sites 2 and 3 are blocks 2 and 3, and
// conduction site 2 is block 4.
int BlockNaturalImpurityOrbitalMatrixToCompactMatrix(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                     CompactMatrixType* M) {
  static const char* kName = "BlockNaturalImpurityOrbitalMatrixToCompactMatrix";
  if (!natorb::FormHolds(*m, kName, true)) {
    *M = CompactMatrixType();
    return 1;
  }
  const uint32_t B = m->BlockSize, P = m->val.N, Q = m->con.N;
  const size_t bb = size_t(B) * B;
  // Without any level the result is a matrix of the default size that carries only mu.
  if (P == 0 && Q == 0) {
    *M = CompactMatrixType();
    InitCompactMatrix(M);
    M->mu = m->mu;
    return 0;
  }
  // With one chain empty there is no second first level to rotate with, so the other chain's own
  // matrix is the answer and TMT is not used.
  if (P == 0) return BlockTriDiagonalMatrixToCompactMatrix(&m->con, M);
  if (Q == 0) return BlockTriDiagonalMatrixToCompactMatrix(&m->val, M);
  const size_t D = (size_t(P) + Q) * B;
  *M = CompactMatrixType();
  // Complex as soon as one source is, because writing a block into a real matrix drops its
  // imaginary parts.
  M->QComplex = (m->QComplex || m->TMT.QComplex || m->val.QComplex || m->con.QComplex) ? 1 : 0;
  // The dimensions are assigned only after D has passed the 32-bit limit, so they cannot be cut
  // off; the comma expression then yields the result of the allocation.
  if (D > std::numeric_limits<uint32_t>::max() || (M->Ni = M->Nj = uint32_t(D), InitCompactMatrix(M))) {
    natorb::Say("InitCompactMatrix failed in BlockNaturalImpurityOrbitalMatrixToCompactMatrix");
    *M = CompactMatrixType();
    return 1;
  }
  M->mu = m->mu;
  using natorb::Put;
  std::vector<Cx> blk(bb);
  // Impurity and partner orbitals with each other and with site 2 of each chain.
  for (size_t a = 0; a < 2; ++a) {
    for (size_t b = 0; b < 2; ++b) {
      natorb::TMTBlock(m->TMT, B, a, b, blk.data());
      natorb::PutB(M, blk.data(), B, a, b, Put::AsIs);
    }
    // The test on P is essential: with P = 1 and Q = 2, block 2 of the dense matrix is conduction
    // site 2, and a valence block written there would land in the wrong place.
    if (P >= 2) {
      natorb::TMTBlock(m->TMT, B, a, 2, blk.data());
      natorb::PutB(M, blk.data(), B, a, 2, Put::AsIs);
      natorb::TMTBlock(m->TMT, B, 2, a, blk.data());
      natorb::PutB(M, blk.data(), B, 2, a, Put::AsIs);
    }
    if (Q >= 2) {
      natorb::TMTBlock(m->TMT, B, a, 3, blk.data());
      // Block 3 of TMT moves to block P + 1, behind all valence sites.
      natorb::PutB(M, blk.data(), B, a, P + 1, Put::AsIs);
      natorb::TMTBlock(m->TMT, B, 3, a, blk.data());
      natorb::PutB(M, blk.data(), B, P + 1, a, Put::AsIs);
    }
  }
  // The rest of each chain, from site 2 on; the two tails are not coupled to each other.
  for (uint32_t s = 2; s <= P; ++s) {
    blockchain::ChainA(m->val, s, blk.data());
    natorb::PutB(M, blk.data(), B, s, s, Put::AsIs);
    // B[s] links sites s and s + 1, so the last site has no coupling block to read.
    if (s < P) {
      blockchain::ChainB(m->val, s, blk.data());
      natorb::PutB(M, blk.data(), B, s, s + 1, Put::AsIs);
      natorb::PutB(M, blk.data(), B, s + 1, s, Put::Adjoint);
    }
  }
  for (uint32_t s = 2; s <= Q; ++s) {
    // Conduction sites follow the valence ones: site 2 lands on block P + 1 and site Q on P + Q -
    // 1, the last block.
    const size_t r = size_t(P) + s - 1;
    blockchain::ChainA(m->con, s, blk.data());
    natorb::PutB(M, blk.data(), B, r, r, Put::AsIs);
    if (s < Q) {
      blockchain::ChainB(m->con, s, blk.data());
      natorb::PutB(M, blk.data(), B, r, r + 1, Put::AsIs);
      natorb::PutB(M, blk.data(), B, r + 1, r, Put::Adjoint);
    }
  }
  return 0;
}

int BlockNaturalImpurityOrbitalMatrixToCompactMatrixWithDeflation(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                                  CompactMatrixType* M) {
  // Forwards unchanged, so both entry points give the same matrix and the same status.
  return BlockNaturalImpurityOrbitalMatrixToCompactMatrix(m, M);
}

// ---------------------------------------------------------------- evaluation

int EvaluateBlockNaturalImpurityOrbital(const BlockNaturalImpurityOrbitalMatrixType* m, CompactMatrixType* G,
                                        double omega, double gamma) {
  if (!natorb::FormHolds(*m, "EvaluateBlockNaturalImpurityOrbital", false)) return 1;
  // The sum A0 + G_con + G_val is gathered in R, so G keeps its old content if the size check or
  // the copy fails.
  CompactMatrixType R;
  if (CompactMatrixCopy(m->A0, &R)) {
    natorb::Say("CompactMatrixCopy failed in EvaluateBlockNaturalImpurityOrbital");
    return 1;
  }
  CompactMatrixType part;
  EvaluateBlockTriDiagonalMatrix(&m->con, &part, omega, gamma);
  CompactMatrixAdd(&R, &part);
  EvaluateBlockTriDiagonalMatrix(&m->val, &part, omega, gamma);
  CompactMatrixAdd(&R, &part);
  *G = std::move(R);
  return 0;
}

// The cast is unchecked: m must point to a BlockNaturalImpurityOrbitalMatrixType.
int EvaluateBlockNaturalImpurityOrbital(const void* m, CompactMatrixType* G, double omega, double gamma) {
  return EvaluateBlockNaturalImpurityOrbital(static_cast<const BlockNaturalImpurityOrbitalMatrixType*>(m), G, omega,
                                             gamma);
}

// ---------------------------------------------------------------- chops

int BlockNaturalImpurityOrbitalMatrixChop(BlockNaturalImpurityOrbitalMatrixType* m, double threshold) {
  // The same note runs through all four parts, because the form changes kind as a whole.
  natorb::ChopNote note;
  natorb::ChopWholeChain(&m->val, threshold, &note);
  natorb::ChopWholeChain(&m->con, threshold, &note);
  natorb::ChopWholeMatrix(&m->A0, threshold, &note);
  natorb::ChopWholeMatrix(&m->TMT, threshold, &note);
  // A single surviving imaginary part keeps everything complex. With threshold 1e-10 an imaginary
  // part of 3e-12 is cleared, while one of 2e-10 stops the switch for both chains, A0 and TMT.
  if (m->QComplex && !note.imaginaryLeft) {
    ComplexBlockTridiagonalMatrixToReal(&m->val);
    ComplexBlockTridiagonalMatrixToReal(&m->con);
    MakeCompactComplexMatrixReal(&m->A0);
    MakeCompactComplexMatrixReal(&m->TMT);
    m->QComplex = 0;
  }
  return 0;
}

int BlockNaturalImpurityOrbitalMatrixChopReduceDimension(BlockNaturalImpurityOrbitalMatrixType* m, double threshold) {
  BlockTridiagonalMatrixChopReduceDimension(&m->val, threshold);
  BlockTridiagonalMatrixChopReduceDimension(&m->con, threshold);
  // This note covers A0 and TMT only; whether the chains became real is read from their own
  // QComplex flags after the reduction.
  natorb::ChopNote note;
  natorb::ChopWholeMatrix(&m->A0, threshold, &note);
  natorb::ChopWholeMatrix(&m->TMT, threshold, &note);
  if (!m->QComplex) return 0;
  if (!m->val.QComplex && !m->con.QComplex && !note.imaginaryLeft) {
    MakeCompactComplexMatrixReal(&m->A0);
    MakeCompactComplexMatrixReal(&m->TMT);
    m->QComplex = 0;
  } else {
    // The form stays complex, and so do both its chains.
    RealBlockTridiagonalMatrixToComplex(&m->con);
    // A chain that the reduction turned real is converted back here; one that is still complex is
    // left as it is.
    RealBlockTridiagonalMatrixToComplex(&m->val);
  }
  return 0;
}

// ---------------------------------------------------------------- eigen entry points

int BlockNaturalImpurityOrbitalMatrixEigenSystem(const BlockNaturalImpurityOrbitalMatrixType*, double*,
                                                 CompactMatrixType*) {
  natorb::Say("ToDo BlockNaturalImpurityOrbitalMatrixEigenSystem");
  return 1;
}

int BlockNaturalImpurityOrbitalMatrixEigenValues(const BlockNaturalImpurityOrbitalMatrixType*, double*) {
  natorb::Say("Not implemented BlockNaturalImpurityOrbitalMatrixEigenValues");
  return 1;
}

// ---------------------------------------------------------------- spectra

int BlockNaturalImpurityOrbitalMatrixToSpectra(double shift, const BlockNaturalImpurityOrbitalMatrixType* m,
                                               SpectraType* spectra, double Emin, double Emax, unsigned NE) {
  static const char* kName = "BlockNaturalImpurityOrbitalMatrixToSpectra";
  const size_t bb = size_t(m->BlockSize) * m->BlockSize;
  if (!natorb::SpectraCanBeMade(*m, kName)) return 1;
  std::vector<SpectraType> val(bb), con(bb);
  // A failed chain is only remembered at this point, so the header and the allocated records still
  // reach the caller together with the return value 1.
  int status = 0;
  BlockListOfPoles poles;
  if (BlockTriDiagonalMatrixToBlockListOfPoles(&m->val, &poles) == 0)
    BlockListOfPolesToSpectra(shift, &poles, val.data(), Emin, Emax, NE);
  else
    status = 1;
  if (BlockTriDiagonalMatrixToBlockListOfPoles(&m->con, &poles) == 0)
    BlockListOfPolesToSpectra(shift, &poles, con.data(), Emin, Emax, NE);
  else
    status = 1;
  // The header must precede SumSpectra, which writes into the arrays allocated here. The shift is
  // passed to the chain spectra only; Emin and Emax are recorded as given.
  natorb::SpectraHeader(spectra, m->BlockSize, m->name, Emin, Emax, NE, 0.0);
  if (status || !natorb::SumSpectra(*m, val, con, spectra, NE)) {
    std::printf("Error in %s: the spectra of the chains could not be made\n", kName);
    std::fflush(stdout);
    return 1;
  }
  natorb::SetSummedIntegrals(*m, spectra);
  return 0;
}

int BlockNaturalImpurityOrbitalMatrixToSpectraWithBroadening(double shift,
                                                             const BlockNaturalImpurityOrbitalMatrixType* m,
                                                             SpectraType* spectra, double Emin, double Emax,
                                                             unsigned NE, double Gamma) {
  static const char* kName = "BlockNaturalImpurityOrbitalMatrixToSpectraWithBroadening";
  const size_t bb = size_t(m->BlockSize) * m->BlockSize;
  if (!natorb::SpectraCanBeMade(*m, kName)) return 1;
  std::vector<SpectraType> val(bb), con(bb);
  // No pole list is needed here: each chain is handed over directly with Gamma. Whether it
  // delivered enough points is tested in SumSpectra.
  BlockTriDiagonalMatrixToSpectraWithBroadening(shift, &m->val, val.data(), Emin, Emax, NE, Gamma);
  BlockTriDiagonalMatrixToSpectraWithBroadening(shift, &m->con, con.data(), Emin, Emax, NE, Gamma);
  natorb::SpectraHeader(spectra, m->BlockSize, m->name, Emin, Emax, NE, Gamma);
  if (!natorb::SumSpectra(*m, val, con, spectra, NE)) {
    std::printf("Error in %s: the spectra of the chains could not be made\n", kName);
    std::fflush(stdout);
    return 1;
  }
  natorb::SetSummedIntegrals(*m, spectra);
  return 0;
}
