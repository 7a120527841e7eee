/*
 * Turns a star or a list of poles into a valence and a conduction chain and carries them to the
 * cluster problem. A star is diagonalised and its states divided into parts of weight n and 1 - n,
 * each made into its own chain; chains from poles are cut to the cluster size, and the cut-off
 * part becomes perturbation operators and tails. The Hamiltonian, the refitting of a start
 * function and the perturbation each compute fermion mode numbers from the chain lengths, so a
 * change of layout must reach all three. Chains count sites from 1: a[1..N] are energies,
 * b[1..N-1] hoppings, b[0] the amplitude.
 */
#include "programs/dmft/dmft_bath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "greens/chains/green_dense_forms.h"
#include "greens/chains/star_lanczos.h"
#include "manybody/operator/ladder.h"
#include "manybody/wavefunction/wavefunction_modes.h"
#include "manybody/wavefunction/wavefunction_printouts.h"
#include "numeric/matrix.h"

namespace {

// v c+(p) c(q), or v n(p) for p = q.
void DmftHop(OperatorType* O, uint32_t p, uint32_t q, double v) {
  // The ladder that acts first stands first, so the annihilator q precedes the creator p.
  const uint16_t s[2] = {uint16_t(q), uint16_t(p | kCreationBit)};
  RealOperatorAddLaderNormalOrder(O, s, 2, v, QDetNotOrderedFcFaBcBa);
}

// The reverse hop makes the term Hermitian for real v. p and q must differ: with p = q the level v
// would be added twice.
void DmftHopBoth(OperatorType* O, uint32_t p, uint32_t q, double v) {
  DmftHop(O, p, q, v);
  DmftHop(O, q, p, v);
}

// N sites need a[0..N] and b[0..N-1]; for N = 3 that is four values in a and three in b. Longer
// arrays pass, because a chain may be shortened by lowering N alone.
bool DmftChainUsable(const TriDiagonalMatrixType& c) {
  return c.N >= 1 && c.a.size() >= size_t(c.N) + 1 && c.b.size() >= c.N;
}

// The chain behind site 1 on modes first .. first + N - 2, hung on B (cB) and A (cA).
void DmftChainTerms(OperatorType* H, const TriDiagonalMatrixType& c, uint32_t B, uint32_t A, double cB, double cA,
                    uint32_t first) {
  // A chain of one site adds nothing here. For longer ones a[1] and b[1] are not read: cB and cA
  // replace the hopping from site 1 to site 2.
  if (c.N <= 1) return;
  auto mode = [first](uint32_t k) { return first + k - 2; };  // site k >= 2
  DmftHopBoth(H, B, mode(2), cB);
  DmftHopBoth(H, A, mode(2), cA);
  DmftHop(H, mode(2), mode(2), c.a[2]);
  // b[k] joins sites k and k + 1. With N = 4 the levels a[2], a[3], a[4] land on modes first,
  // first + 1, first + 2, and b[2], b[3] join them.
  for (uint32_t k = 2; k < c.N; ++k) {
    DmftHopBoth(H, mode(k), mode(k + 1), c.b[k]);
    DmftHop(H, mode(k + 1), mode(k + 1), c.a[k + 1]);
  }
}

// Reads "word nc nv" from the name of a start function.
bool DmftNameCounts(const char* name, int* nc, int* nv) {
  // The width 255 leaves room for the terminating zero in word. The word itself is not compared
  // with anything, and text after the second count is ignored.
  char word[256];
  return std::sscanf(name, "%255s %d %d", word, nc, nv) == 3;
}

// The two-site chain of weight 0 placed below the band of `other`.
int DmftParkedChain(const TriDiagonalMatrixType& other, TriDiagonalMatrixType* parked) {
  parked->N = 2;
  if (InitTriDiagonalMatrix(parked) != 0) return 1;
  // For a site energy of 1.5 and a hopping of 0.5 the level is -2.5, less a tiny margin that keeps
  // it below zero even when both values are 0. With b[0] = b[1] = 0 the two sites carry no weight
  // and do not couple to each other.
  const double level =
      -std::fabs(TwoChainSiteEnergy(other, 1)) - 2.220446049250313e-14 - 2.0 * std::fabs(TwoChainHopping(other, 1));
  parked->a[0] = 0.0;
  parked->b[0] = parked->b[1] = 0.0;
  parked->a[1] = parked->a[2] = level;
  return 0;
}

// Eigen-data of the shifted star with every impurity component made non-negative.
int DmftShiftedEigenData(const AndersonMatrixType& G, double shift, std::vector<double>* E, std::vector<double>* v0) {
  MatrixType V;
  E->assign(G.N, 0.0);
  if (AndersonMatrixToEigensystemOnsiteShift(G, shift, &V, E->data()) != 0) {
    std::printf("Error in AndersonMatrixToBADoubleTriDiagonalMatrix: the eigen-solution of the star %s failed\n",
                G.name);
    std::fflush(stdout);
    return 1;
  }
  // V holds one state per row with the impurity component in column 0. The energies are cut to the
  // number of rows so that E and v0 have the same length.
  const unsigned states = unsigned(V.Ni);
  E->resize(states);
  v0->assign(states, 0.0);
  // The overall sign of a real eigenvector is arbitrary, so taking the absolute value changes no
  // weight and makes the start vectors of the chains independent of the eigen-solver's choice.
  for (unsigned j = 0; j < states; ++j) (*v0)[j] = std::fabs(V.re[j][0]);
  return 0;
}

// Steps shared by both splits once the chains exist: names, constant, normalised weights and the
// cached first-site values.
void DmftFinishSplit(const AndersonMatrixType& G, BADoubleTriDiagonalMatrixType* out) {
  out->mu = G.mu;
  out->a0 = G.a[0];
  SetGreensName(out->name, G.name);
  SetBADoubleTriDiagonalMatrixConVal(out);
}

// Reports failure, yet leaves out defined: two chains of length 0, the name of the star, its
// constant a[0] if it has one, and weight 0.
int DmftEmptyStar(const AndersonMatrixType& G, BADoubleTriDiagonalMatrixType* out, double* occupation) {
  std::printf("AndersonMatrixToBADoubleTriDiagonalMatrix called with a matrix of size 0\n");
  *occupation = 0.0;
  out->val.N = out->con.N = 0;
  InitBADoubleTriDiagonalMatrix(out);
  SetGreensName(out->name, G.name);
  out->a0 = G.a.empty() ? 0.0 : G.a[0];
  out->b0 = 0.0;
  std::printf("Error in AndersonMatrixToBADoubleTriDiagonalMatrix: a star without sites has no two-chain form\n");
  std::fflush(stdout);
  return 1;
}

// Empty valence (full = false) or full valence part: the unshifted star as one chain.
int DmftOneSidedSplit(const AndersonMatrixType& G, bool full, BADoubleTriDiagonalMatrixType* out) {
  TriDiagonalMatrixType* whole = full ? &out->val : &out->con;
  TriDiagonalMatrixType* parked = full ? &out->con : &out->val;
  if (AndersonMatrixToTriDiagonalMatrix(G, whole, G.N) != 0 || whole->N == 0) {
    FreeTriDiagonalMatrix(whole);
    return 1;
  }
  // The other chain can only be parked once this one is finished, since its level is computed from
  // the first site and hopping of this one.
  if (DmftParkedChain(*whole, parked) != 0) {
    FreeTriDiagonalMatrix(whole);
    return 1;
  }
  return 0;
}

// Returns 1 so that callers can leave with a single statement. It is also reached when the
// eigen-solve failed and no chain was built yet, so out must come in with properly constructed
// chains.
int DmftSplitFailed(BADoubleTriDiagonalMatrixType* out) {
  FreeTriDiagonalMatrix(&out->val);
  FreeTriDiagonalMatrix(&out->con);
  out->val.N = out->con.N = 0;
  std::printf("Error in AndersonMatrixToBADoubleTriDiagonalMatrix: the chains could not be built\n");
  std::fflush(stdout);
  return 1;
}

}  // namespace

int BADoubleTriDiagonalMatrixToAndersonImpurityOperator(OperatorType* H, BADoubleTriDiagonalMatrixType up,
                                                        BADoubleTriDiagonalMatrixType down, double U, double mu) {
  // H is initialised before the chains are checked, so that the error returns below leave an
  // operator without terms.
  InitNamedOperator(H, "Single Site Anderson Impurity Hamiltonian");
  const TriDiagonalMatrixType* chains[4] = {&up.val, &up.con, &down.val, &down.con};
  uint64_t modes = 0;
  for (const TriDiagonalMatrixType* c : chains) {
    if (!DmftChainUsable(*c)) {
      std::printf("Error in BADoubleTriDiagonalMatrixToAndersonImpurityOperator: a chain of %u sites (holding %zu "
                  "and %zu values) cannot carry the impurity orbitals\n",
                  unsigned(c->N), c->a.size(), c->b.size());
      std::fflush(stdout);
      return 1;
    }
    // Orbitals B and A take the place of the first sites of the two chains of a spin, so the mode
    // count is simply the sum of the four lengths. Summing in 64 bits keeps huge lengths from
    // wrapping past the limit test.
    modes += c->N;
  }
  if (modes > kMaxOperatorModes) {
    std::printf("Error in BADoubleTriDiagonalMatrixToAndersonImpurityOperator: %llu fermion modes do not fit a "
                "ladder code\n",
                static_cast<unsigned long long>(modes));
    std::fflush(stdout);
    return 1;
  }
  H->NFermion = uint32_t(modes);
  H->NBoson = 0;
  // One word per 8 modes, rounded up: 12 modes give 11 / 8 + 1 = 2. Each chain has at least one
  // site here, so NFermion is at least 4 and the subtraction cannot wrap.
  H->NWord = std::min<uint32_t>((H->NFermion - 1) / 8 + 1, H->NFermion);
  // Length 2 serves the levels and hoppings, length 4 the interaction; both are set up after the
  // mode counts and before any term is added.
  if (InitOperatorFixedLength(H, 2, 8) != 0 || InitOperatorFixedLength(H, 4, 8) != 0) return 1;
  // Read from the last entry to the first this is c+(0) c+(1) c(1) c(0), which equals n(0) n(1)
  // without a sign.
  const uint16_t nn[4] = {0, 1, uint16_t(1 | kCreationBit), uint16_t(0 | kCreationBit)};
  RealOperatorAddLaderNormalOrder(H, nn, 4, U, QDetNotOrderedFcFaBcBa);
  DmftHop(H, 0, 0, up.acvB - mu);
  DmftHop(H, 1, 1, down.acvB - mu);
  DmftHop(H, 2, 2, up.acvA);
  DmftHopBoth(H, 0, 2, up.acvBA);
  DmftHop(H, 3, 3, down.acvA);
  DmftHopBoth(H, 1, 3, down.acvBA);
  const uint32_t nvUp = up.val.N, ncUp = up.con.N, nvDn = down.val.N;
  // Each chain starts right after the previous one, which fills N - 1 modes. With four chains of 3
  // sites the starts are 4, 6, 8 and 10, and the last mode is 11, matching NFermion = 12.
  DmftChainTerms(H, up.val, 0, 2, up.bvB0, up.bvA0, 4);
  DmftChainTerms(H, up.con, 0, 2, up.bcB0, up.bcA0, nvUp + 3);
  DmftChainTerms(H, down.val, 1, 3, down.bvB0, down.bvA0, nvUp + ncUp + 2);
  DmftChainTerms(H, down.con, 1, 3, down.bcB0, down.bcA0, nvUp + ncUp + nvDn + 1);
  return 0;
}

int TestIfPsiHasCorrectDimensions(BADoubleTriDiagonalMatrixType bath, WaveFunctionType* psi) {
  int nc = 0, nv = 0;
  // The counts are tested for negative values before they are cast to unsigned. "DMFT 2 3"
  // requires 2 * (2 + 3) + 4 = 14 modes.
  if (!DmftNameCounts(psi->name, &nc, &nv) || nc < 0 || nv < 0 ||
      uint64_t(psi->NFermion) != 2 * (uint64_t(nc) + uint64_t(nv)) + 4) {
    std::printf("Error in TestIfPsiHasCorrectDimensions: the wave function \"%s\" with %u fermions does not name its "
                "bath sizes as \"DMFT nc nv\"\n",
                psi->name, unsigned(psi->NFermion));
    std::fflush(stdout);
    return 1;
  }
  if (bath.con.N < 1 || bath.val.N < 1) {
    std::printf("Error in TestIfPsiHasCorrectDimensions: a chain of the bath has no sites\n");
    std::fflush(stdout);
    return 1;
  }
  const int Nc = int(bath.con.N), Nv = int(bath.val.N);
  // Work on a copy of the handle so that a failure leaves the caller's function as it was.
  WaveFunctionType work = *psi;
  bool owned = false;  // work no longer the caller's function
  // Applies one insertion or removal to work. Each step yields a new function, and the one before
  // it is released unless it is still the caller's, which is what owned tracks. When a step fails,
  // work stays as it was.
  auto change = [&](bool add, unsigned position, unsigned occupied) {
    WaveFunctionType out;
    const int status =
        add ? WaveFunctionAddFermion(work, &out, position, occupied) : WaveFunctionRemoveFermion(work, &out, position);
    if (status != 0) return false;
    if (owned) WaveFunctionFree(&work);
    work = std::move(out);
    owned = true;
    return true;
  };
  bool ok = true;
  if (nc != Nc - 1) {
    std::printf("\nBefore diagonalizing:\nThe wavefunction has %i conduction bath sites\nThe Anderson Hamiltonian %i\n",
                nc, Nc - 1);
    if (nc > Nc - 1) {
      std::printf("Removing %i unoccupied fermions from the wave-function\n", nc - (Nc - 1));
      // The last spin-down conduction mode goes first, then the last spin-up one; taking the
      // higher position first leaves the lower number valid. With nv = 1 and nc = 3 going to 1,
      // the 12 modes lose 11 and 7, then 9 and 6 in the shortened numbering.
      for (int k = 0; ok && k < nc - (Nc - 1); ++k)
        ok = change(false, work.NFermion - 1, 0) && change(false, unsigned(nv + nc + 3 - k), 0);
    } else {
      std::printf("Adding %i unoccupied fermions to the wave-function\n", (Nc - 1) - nc);
      // Appending at the end extends the spin-down conduction sites; the second insertion goes
      // behind the last spin-up one. With nv = nc = 1 the 8 modes gain one at 8 and then one at 6.
      for (int k = 0; ok && k < (Nc - 1) - nc; ++k)
        ok = change(true, work.NFermion, 0) && change(true, unsigned(nv + nc + 4 + k), 0);
    }
  }
  // Must follow the conduction step: the positions below count back from the end by Nc, which
  // holds only once each spin has Nc - 1 conduction modes.
  if (ok && nv != Nv - 1) {
    std::printf("\nBefore diagonalizing:\nThe wavefunction has %i valence bath sites\nThe Anderson Hamiltonian %i\n",
                nv, Nv - 1);
    if (nv > Nv - 1) {
      std::printf("Removing %i occupied fermions from the wave-function\n", nv - (Nv - 1));
      // The last spin-down valence mode lies just below the Nc - 1 conduction modes at the end.
      // With nv = 3 and Nc = 2 the 12 modes lose 12 - 2 = 10 and then 3 + 3 = 6.
      for (int k = 0; ok && k < nv - (Nv - 1); ++k)
        ok = change(false, work.NFermion - unsigned(Nc), 0) && change(false, unsigned(nv + 3 - k), 0);
    } else {
      std::printf("Adding %i occupied fermions to the wave-function\n", (Nv - 1) - nv);
      // New modes go between the valence and conduction sites of each spin and start occupied.
      // With nv = 1 and Nc = 2 the 8 modes gain one at 8 - 2 + 1 = 7 and then one at 5.
      for (int k = 0; ok && k < (Nv - 1) - nv; ++k)
        ok = change(true, work.NFermion - unsigned(Nc) + 1, 1) && change(true, unsigned(nv + 4 + k), 1);
    }
    if (ok) {
      std::printf("Corrected basis\n");
      StreamPrintWaveFunctionReadableTruncated(work, 0.1, stdout);
    }
  }
  if (!ok) {
    if (owned) WaveFunctionFree(&work);
    std::printf("Error in TestIfPsiHasCorrectDimensions: the wave function could not be fitted to the bath\n");
    std::fflush(stdout);
    return 1;
  }
  // The caller's function is released only now, when every step has succeeded.
  if (owned) {
    WaveFunctionFree(psi);
    *psi = std::move(work);
  }
  char name[256];
  // The name is rewritten even when the sizes already matched, because the next call reads the
  // counts back from it.
  std::snprintf(name, sizeof(name), "DMFT %i %i", Nc - 1, Nv - 1);
  WavefunctionSetName(psi, name);
  return 0;
}

// Lanczos chains are grown from the impurity vector projected on the states up to mu and on those
// above it. When one side has practically no weight, the star becomes a single chain and the other
// side a parked one.
int AndersonMatrixToBADoubleTriDiagonalMatrixOccupation(AndersonMatrixType G, double shift,
                                                        BADoubleTriDiagonalMatrixType* out, double* occupation) {
  if (G.N == 0) return DmftEmptyStar(G, out, occupation);
  std::vector<double> E, v0;
  if (DmftShiftedEigenData(G, shift, &E, &v0) != 0) return DmftSplitFailed(out);
  const unsigned states = unsigned(E.size());
  double n = 0.0;
  unsigned nv = 0;
  // Relies on energies in ascending order, as the loop stops at the first state above mu. A state
  // exactly at mu counts as occupied.
  while (nv < states && E[nv] <= G.mu) {
    n += v0[nv] * v0[nv];
    ++nv;
  }
  *occupation = n;
  // The two limits keep the general branch from dividing by a vanishing sqrt(n) or sqrt(1 - n).
  if (n <= 2.220446049250313e-16) {
    if (DmftOneSidedSplit(G, false, out) != 0) return DmftSplitFailed(out);
  } else if (n >= 0.9999999999999998) {
    if (DmftOneSidedSplit(G, true, out) != 0) return DmftSplitFailed(out);
  } else {
    std::printf("In AndersonMatrixToBADoubleTriDiagonalMatrix:\n Impurity occupation is %22.15E for shift %22.15E at "
                "chemical potential %22.15E\n",
                n, shift, G.mu);
    if (nv == states)
      std::printf("no states found in conduction band; highest eigen-state has energy %22.15E\n", E[states - 1]);
    std::vector<double> x(states, 0.0), y(states, 0.0);
    // Each part is scaled to unit length. For squared components 0.25, 0.5, 0.25 with one state
    // below mu, n = 0.25, x = (1, 0, 0) and y = (0, 0.816, 0.577).
    for (unsigned j = 0; j < states; ++j) {
      if (j < nv)
        x[j] = v0[j] / std::sqrt(n);
      else
        y[j] = v0[j] / std::sqrt(1.0 - n);
    }
    if (EigenstateToTridiagonalMatrix(x.data(), E.data(), states, &out->val) != 0) return DmftSplitFailed(out);
    if (EigenstateToTridiagonalMatrix(y.data(), E.data(), states, &out->con) != 0) return DmftSplitFailed(out);
    if (out->val.N == 0 || out->con.N == 0) return DmftSplitFailed(out);
    // The start vectors were normalised, so the amplitudes are put back here: 0.5 and 0.866 for n
    // = 0.25. Their squares add up to 1.
    out->val.b[0] = std::sqrt(n);
    out->con.b[0] = std::sqrt(1.0 - n);
  }
  DmftFinishSplit(G, out);
  return 0;
}

int AndersonMatrixToBADoubleTriDiagonalMatrixTemperature(AndersonMatrixType G, double shift, double T,
                                                         BADoubleTriDiagonalMatrixType* out, double* occupation) {
  if (G.N == 0) return DmftEmptyStar(G, out, occupation);
  std::vector<double> E, v0;
  if (DmftShiftedEigenData(G, shift, &E, &v0) != 0) return DmftSplitFailed(out);
  const unsigned states = unsigned(E.size());
  std::vector<double> f(states);
  double n = 0.0;
  for (unsigned j = 0; j < states; ++j) {
    const double x = E[j] - G.mu;
    // Tested first so that a state at mu gets one half even for T = 0, where the next test would
    // otherwise give 1. At T = 0 the other states end in the two cut-offs, so x / T is never
    // formed.
    if (x == 0.0)
      f[j] = 0.5;
    else if (x <= -37.0 * T)
      f[j] = 1.0;
    else if (x >= 37.0 * T)
      f[j] = 0.0;
    else
      f[j] = 1.0 / (std::exp(x / T) + 1.0);
    n += v0[j] * v0[j] * f[j];
  }
  *occupation = n;
  if (n <= 2.220446049250313e-15) {
    if (DmftOneSidedSplit(G, false, out) != 0) return DmftSplitFailed(out);
  } else if (n >= 0.9999999999999978) {
    if (DmftOneSidedSplit(G, true, out) != 0) return DmftSplitFailed(out);
  } else {
    std::printf("In AndersonMatrixToBADoubleTriDiagonalMatrix:\n Impurity occupation is %22.15E for shift %22.15E at "
                "chemical potential %22.15E\n",
                n, shift, G.mu);
    // A partly filled state belongs to both chains. Listing each energy twice, with x in the first
    // half and y in the second, keeps the two start vectors orthogonal although they share states.
    std::vector<double> E2(2 * size_t(states)), x(2 * size_t(states), 0.0), y(2 * size_t(states), 0.0);
    for (unsigned j = 0; j < states; ++j) {
      E2[j] = E2[states + j] = E[j];
      // Two states of weight 0.5 with f = 1 and f = 0.5 give n = 0.75. Then x is (0.816, 0.577) in
      // its half and y is (0, 1) in its own, both of unit length.
      x[j] = std::sqrt(f[j]) * v0[j] / std::sqrt(n);
      y[states + j] = std::sqrt(1.0 - f[j]) * v0[j] / std::sqrt(1.0 - n);
    }
    if (EigenstateToTridiagonalMatrix(x.data(), E2.data(), 2 * states, &out->val) != 0) return DmftSplitFailed(out);
    if (EigenstateToTridiagonalMatrix(y.data(), E2.data(), 2 * states, &out->con) != 0) return DmftSplitFailed(out);
    if (out->val.N == 0 || out->con.N == 0) return DmftSplitFailed(out);
    out->val.b[0] = std::sqrt(n);
    out->con.b[0] = std::sqrt(1.0 - n);
  }
  DmftFinishSplit(G, out);
  return 0;
}

// ---- bath of the cluster ---------------------------------------------------------------------

int SymmetrizeBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M) {
  std::printf("SymmetrizeBADoubleTriDiagonalMatrix not jet fully implemented\n");
  // Gives both values their root mean square and lets each keep its sign, so the sum of squares is
  // unchanged: 3 and -4 become 3.54 and -3.54. A zero counts as positive.
  auto pair = [](double* v, double* c) {
    const double m = std::sqrt(*v * *v + *c * *c) * 0.7071067811865476;
    *v = *v >= 0.0 ? m : -m;
    *c = *c >= 0.0 ? m : -m;
  };
  pair(&M->bvB0, &M->bcB0);
  pair(&M->bvA0, &M->bcA0);
  return 0;
}

int createGBathBA(DMFTSettings settings, ListOfPoles GBathPoles, BADoubleTriDiagonalMatrixType* GBathBA) {
  if (ListOfPolesToBADoubleTridiagonalMatrix(GBathPoles, GBathBA, GBathPoles.N, GBathPoles.N, 0.0, 0.0) != 0) {
    std::printf("Error in createGBathBA: the bath Green's function %s has no two-chain form\n", GBathPoles.name);
    std::fflush(stdout);
    return 1;
  }
  if (settings.SymmetrizationOptions & 2) {
    std::printf("Symmetrize GBath(w) -= GBath(-w)^*\n");
    std::printf("Size of GAnd went from %i + %i ", int(GBathBA->val.N), int(GBathBA->con.N));
    SymmetrizeBADoubleTriDiagonalMatrix(GBathBA);
    std::printf("to %i + %i ", int(GBathBA->val.N), int(GBathBA->con.N));
    // A negative NGBath is taken as 0 before the cast, which would otherwise turn it into a huge
    // limit. Only N is lowered, so readers must go by N and not by the array sizes.
    const uint32_t limit = uint32_t(std::max(settings.NGBath, 0));
    GBathBA->val.N = std::min(GBathBA->val.N, limit);
    GBathBA->con.N = std::min(GBathBA->con.N, limit);
    std::printf("to %i + %i\n", int(GBathBA->val.N), int(GBathBA->con.N));
  }
  if (settings.SymmetrizationOptions & 16) {
    std::printf("Enforce GBathBA to fullfill the knonw sumrules\n");
    std::printf("Not yet implemented\n");
  }
  SetGreensName(GBathBA->name, "GBath");
  return 0;
}

int createGBathBATrunc(DMFTSettings settings, BADoubleTriDiagonalMatrixType GBathBA,
                       BADoubleTriDiagonalMatrixType* GBathBATrunc) {
  if (settings.NBath < 0) {
    std::printf("Error in createGBathBATrunc: NBath = %i leaves no site of a chain\n", settings.NBath);
    std::fflush(stdout);
    return 1;
  }
  *GBathBATrunc = GBathBA;
  // NBath counts the sites behind the first one, hence the extra site. A chain that is already
  // shorter keeps its length and causes a warning, not a failure.
  const int keep = settings.NBath + 1;
  if (int64_t(GBathBA.con.N) >= keep)
    GBathBATrunc->con.N = uint32_t(keep);
  else
    std::printf("Warning: GBathBA.con.N(%i)<DMFTSettings.NBath+1(%i+1)\n", int(GBathBA.con.N), settings.NBath);
  if (int64_t(GBathBA.val.N) >= keep)
    GBathBATrunc->val.N = uint32_t(keep);
  else
    std::printf("Warning: GBathBA.val.N(%i)<DMFTSettings.NBath+1(%i+1)\n", int(GBathBA.val.N), settings.NBath);
  SetGreensName(GBathBATrunc->name, "GBath for ground-state");
  return 0;
}

// For each spin and chain, V[k] holds the coupling of the last kept site to the first cut-off one,
// and bathTails[k] the chain that begins there. The order of k is valence up, valence down,
// conduction up, conduction down, and V and bathTails must be read with the same k.
int createVPerturbation(DMFTSettings settings, BADoubleTriDiagonalMatrixType GBathBA, OperatorType* V,
                        TriDiagonalMatrixType* bathTails) {
  if (settings.NSpinOrbitalSites != 2) {
    std::printf("Error in createVPerturbation: the perturbation of the cut-off bath is made for one orbital with two "
                "spins (NSpinOrbitalSites = 2), not for NSpinOrbitalSites = %i\n",
                settings.NSpinOrbitalSites);
    std::fflush(stdout);
    return 1;
  }
  if (GBathBA.val.N < 1 || GBathBA.con.N < 1 || settings.NBath < 0 || !DmftChainUsable(GBathBA.val) ||
      !DmftChainUsable(GBathBA.con)) {
    std::printf("Error in createVPerturbation: chains of %u and %u sites cannot be cut after NBath + 1 = %i sites\n",
                unsigned(GBathBA.val.N), unsigned(GBathBA.con.N), settings.NBath + 1);
    std::fflush(stdout);
    return 1;
  }
  const uint32_t NBath = uint32_t(settings.NBath);
  // Sites kept behind the first one. A chain shorter than NBath + 1 contributes fewer, so the two
  // counts can differ.
  const uint32_t mv = std::min(GBathBA.val.N - 1, NBath), mc = std::min(GBathBA.con.N - 1, NBath);
  const uint64_t NF = 2 * (uint64_t(mv) + mc) + 4;
  if (NF > kMaxOperatorModes) {
    std::printf("Error in createVPerturbation: %llu fermion modes do not fit a ladder code\n",
                static_cast<unsigned long long>(NF));
    std::fflush(stdout);
    return 1;
  }
  // The four operators get the same mode count even if their chain has no tail; such an operator
  // simply stays without terms.
  for (int k = 0; k < 4; ++k) {
    InitOperator(&V[k]);
    V[k].QComplex = 0;
    V[k].NFermion = uint32_t(NF);
    V[k].NBoson = 0;
    V[k].NWord = DeterminantBytes(uint32_t(NF), 0);
    InitOperatorFixedLength(&V[k], 1, 1);
  }
  auto add = [&](int k, uint32_t mode, double value) {
    const uint16_t code = uint16_t(mode | kCreationBit);
    RealOperatorAddLader(&V[k], &code, 1, value);
  };
  const bool valTail = GBathBA.val.N > NBath + 1, conTail = GBathBA.con.N > NBath + 1;
  // The mode is the last kept valence site of each spin, and mv equals NBath whenever this tail
  // exists. With NBath = 2 and both chains of 6 sites these are modes 5 and 9, coupled by b[3],
  // which joins sites 3 and 4.
  if (valTail) {
    add(0, NBath + 3, GBathBA.val.b[NBath + 1]);
    add(1, mc + 2 * NBath + 3, GBathBA.val.b[NBath + 1]);
  }
  // Here mc equals NBath, while mv may be smaller. In the same example the modes are 7 and 11, the
  // ends of the spin-up and spin-down conduction sites.
  if (conTail) {
    add(2, mv + NBath + 3, GBathBA.con.b[NBath + 1]);
    add(3, 2 * mv + 2 * NBath + 3, GBathBA.con.b[NBath + 1]);
  }
  auto tail = [&](TriDiagonalMatrixType* t, const TriDiagonalMatrixType& c, bool has, double sign) {
    // A chain of 6 sites with NBath = 2 leaves a tail of 3. Without a cut-off part, a single site
    // at energy 0 keeps the record valid.
    t->N = has ? c.N - NBath - 1 : 1;
    InitTriDiagonalMatrix(t);
    t->a[0] = 0.0;
    // The tail has unit amplitude because its coupling to the cluster already stands in V.
    t->b[0] = 1.0;
    if (!has) {
      t->a[1] = 0.0;
      return;
    }
    // Site k of the tail is site NBath + 1 + k of the full chain, so NBath = 2 copies a[4..6] and
    // b[4..5]. The sign reverses the energies of the valence tails but not their hoppings.
    for (uint32_t k = 1; k <= t->N; ++k) t->a[k] = sign * c.a[NBath + 1 + k];
    for (uint32_t k = 1; k < t->N; ++k) t->b[k] = c.b[NBath + 1 + k];
  };
  tail(&bathTails[0], GBathBA.val, valTail, -1.0);
  tail(&bathTails[1], GBathBA.val, valTail, -1.0);
  tail(&bathTails[2], GBathBA.con, conTail, 1.0);
  tail(&bathTails[3], GBathBA.con, conTail, 1.0);
  return 0;
}

int createGBathBATruncandVPerturbation(DMFTSettings settings, BADoubleTriDiagonalMatrixType GBathBA,
                                       BADoubleTriDiagonalMatrixType* GBathBATrunc, OperatorType* V,
                                       TriDiagonalMatrixType* bathTails) {
  if (createGBathBATrunc(settings, GBathBA, GBathBATrunc) != 0) return 1;
  // Takes the uncut GBathBA: in the truncated record N ends at the cut, and no tail would be
  // found.
  return createVPerturbation(settings, GBathBA, V, bathTails);
}

int createGBathBAandVPerturbation(DMFTSettings settings, ListOfPoles GBathPoles, BADoubleTriDiagonalMatrixType* GBathBA,
                                  BADoubleTriDiagonalMatrixType* GBathBATrunc, OperatorType* V,
                                  TriDiagonalMatrixType* bathTails) {
  if (createGBathBA(settings, GBathPoles, GBathBA) != 0) return 1;
  return createGBathBATruncandVPerturbation(settings, *GBathBA, GBathBATrunc, V, bathTails);
}
