// Two-spin Anderson impurity operators of plain bath records, the split and the product of a star
// held in chain fields, and the perturbative split of a long block chain.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "greens/chains/green_messages.h"
#include "greens/response/impurity_hamiltonians.h"
#include "manybody/operator/ladder.h"

namespace {

// v hop(p, q) (create p, annihilate q) or v n(p), real.
void AioHop(OperatorType* O, uint32_t p, uint32_t q, double v) {
  // The annihilator q comes first in the code and the creator p, marked by kCreationBit, second.
  // One call adds one direction only, so a hermitian coupling takes two calls with p and q
  // exchanged. With p equal to q the term is a level on that mode.
  uint16_t s[2] = {uint16_t(q), uint16_t(p | kCreationBit)};
  RealOperatorAddLaderNormalOrder(O, s, 2, v, QDetNotOrderedFcFaBcBa);
}

template <class R>
bool AioChainHolds(const R& c, const char* builder) {
  // Sites run from 1 to N and a[0] is a separate constant, so a needs N + 1 values. The couplings
  // between sites end at b[N - 1], so b needs N. A record of 3 sites must hold at least 4 and 3
  // values.
  if (c.a.size() >= size_t(c.N) + 1 && c.b.size() >= c.N) return true;
  std::printf("Error in %s: a bath record of %u sites holds %zu and %zu values\n", builder, unsigned(c.N),
              c.a.size(), c.b.size());
  std::fflush(stdout);
  return false;
}

// Named operator with blocks of length 2 and 4, U n0 n1 and Ed on both impurity modes.
int AioCommon(OperatorType* out, uint64_t NFermion, double U, double Ed, const char* builder) {
  // Naming comes before the mode check, so an error return still leaves out initialised and
  // without terms.
  InitNamedOperator(out, "Single Site Anderson Impurity Hamiltonian");
  if (NFermion > kMaxOperatorModes) {
    std::printf("Error in %s: the impurity model needs %llu fermion modes, more than the %u a ladder code can name\n",
                builder, static_cast<unsigned long long>(NFermion), kMaxOperatorModes);
    std::fflush(stdout);
    return 1;
  }
  out->NFermion = uint32_t(NFermion);
  out->NBoson = 0;
  // The division rounds up to full groups of eight modes: 8 modes give 1 and 10 modes give 2.
  out->NWord = (out->NFermion + 7) / 8;
  if (InitOperatorFixedLength(out, 2, 8) != 0 || InitOperatorFixedLength(out, 4, 8) != 0) return 1;
  // Read from the last entry to the first, this creates 0, creates 1, annihilates 1 and
  // annihilates 0. That product equals n0 n1 with a plus sign, in the same annihilators-first
  // order that AioHop uses.
  const uint16_t nn[4] = {0, 1, uint16_t(1 | kCreationBit), uint16_t(0 | kCreationBit)};
  RealOperatorAddLaderNormalOrder(out, nn, 4, U, QDetNotOrderedFcFaBcBa);
  AioHop(out, 0, 0, Ed);
  AioHop(out, 1, 1, Ed);
  return 0;
}

// A chain or star record whose site 1 is the impurity mode d and whose sites 2..N lie on the modes
// from `first` on. A record without sites (N = 0) has no impurity level and no bath.
template <class R>
void AioBathTerms(OperatorType* O, const R& r, uint32_t d, uint32_t first, bool star) {
  if (r.N == 0) return;
  // This level adds to the Ed that AioCommon has already put on the same mode.
  AioHop(O, d, d, r.a[1]);
  // Site 1 is the impurity mode and the bath follows without gaps. With d = 0, first = 2 and N =
  // 4, sites 1 to 4 lie on modes 0, 2, 3 and 4.
  auto p = [&](uint32_t j) { return j == 1 ? d : first + j - 2; };
  for (uint32_t j = 2; j <= r.N; ++j) {
    // The two geometries differ only in where a coupling starts. For j = 4, b[3] joins sites 3 and
    // 4 of a chain, but the impurity and site 4 of a star.
    const uint32_t from = star ? d : p(j - 1);
    AioHop(O, from, p(j), r.b[j - 1]);
    AioHop(O, p(j), from, r.b[j - 1]);
    AioHop(O, p(j), p(j), r.a[j]);
  }
}

// A chain of a two-chain record hanging on mode h, its site 1 on mode o: half its constant on h,
// its prefactor as the coupling of h and o, then the chain.
void AioHangingChain(OperatorType* O, const TriDiagonalMatrixType& c, uint32_t h, uint32_t o) {
  // The callers hang two chains on each h, so together they add the mean of the two constants: 1.0
  // and 3.0 give 2.0. The line stands before the test for an empty chain, so a chain without sites
  // still contributes its half.
  AioHop(O, h, h, 0.5 * c.a[0]);
  if (c.N == 0) return;
  AioHop(O, h, o, c.b[0]);
  AioHop(O, o, h, c.b[0]);
  AioHop(O, o, o, c.a[1]);
  // Site j lies on mode o + j - 1. A chain of 3 sites with o = 5 occupies modes 5, 6 and 7, and
  // b[1] joins modes 5 and 6.
  for (uint32_t j = 2; j <= c.N; ++j) {
    AioHop(O, o + j - 2, o + j - 1, c.b[j - 1]);
    AioHop(O, o + j - 1, o + j - 2, c.b[j - 1]);
    AioHop(O, o + j - 1, o + j - 1, c.a[j]);
  }
}

template <class R>
int AioSingleBath(OperatorType* out, const R& first, const R& second, double U, double Ed, bool star,
                  const char* builder) {
  // A record without sites still has its impurity mode.
  const uint32_t n1 = std::max<uint32_t>(first.N, 1), n2 = std::max<uint32_t>(second.N, 1);
  // The sizes are checked before any term is added, since AioBathTerms indexes the arrays without
  // a test of its own. The operator is named on this path as well, so the caller gets an
  // initialised one with the error.
  if (!AioChainHolds(first, builder) || !AioChainHolds(second, builder)) {
    InitNamedOperator(out, "Single Site Anderson Impurity Hamiltonian");
    return 1;
  }
  // The sum is taken in 64 bits so that it cannot wrap before AioCommon compares it with the mode
  // limit.
  if (AioCommon(out, uint64_t(n1) + n2, U, Ed, builder) != 0) return 1;
  // The first bath fills modes 2 to n1, so the second starts at n1 + 1. With 3 and 2 sites the
  // first bath takes modes 2 and 3, the second takes mode 4, and 5 modes are used in total.
  AioBathTerms(out, first, 0, 2, star);
  AioBathTerms(out, second, 1, n1 + 1, star);
  return 0;
}

}  // namespace

// The first record belongs to impurity mode 0 and the second to mode 1. Only a[1] onward and b[1]
// onward enter the operator, and a[0] and b[0] are not used. The level of mode 0 becomes Ed +
// first.a[1].
int TriDiagonalMatrixToAndersonImpurityOperator(OperatorType* out, TriDiagonalMatrixType first,
                                                TriDiagonalMatrixType second, double U, double Ed) {
  return AioSingleBath(out, first, second, U, Ed, false, "TriDiagonalMatrixToAndersonImpurityOperator");
}

// Takes the same modes as the chain version, but here each b[j - 1] joins site j directly to the
// impurity mode of its record.
int AndersonMatrixToAndersonImpurityOperator(OperatorType* out, AndersonMatrixType first, AndersonMatrixType second,
                                             double U, double Ed) {
  return AioSingleBath(out, first, second, U, Ed, true, "AndersonMatrixToAndersonImpurityOperator");
}

// Modes 0 and 1 are the impurity, and the four chains follow in the order of the array below.
// Unlike in the single-bath builders, site 1 of a chain is a bath site, so all sites of a chain
// count as additional modes.
int DoubleTriDiagonalMatrixToAndersonImpurityOperator(OperatorType* out, DoubleTriDiagonalMatrixType first,
                                                      DoubleTriDiagonalMatrixType second, double U, double Ed) {
  static const char* kName = "DoubleTriDiagonalMatrixToAndersonImpurityOperator";
  const TriDiagonalMatrixType* chains[4] = {&first.val, &first.con, &second.val, &second.con};
  uint64_t n = 2;
  for (const TriDiagonalMatrixType* c : chains) {
    if (!AioChainHolds(*c, kName)) {
      InitNamedOperator(out, "Single Site Anderson Impurity Hamiltonian");
      return 1;
    }
    n += c->N;
  }
  if (AioCommon(out, n, U, Ed, kName) != 0) return 1;
  uint32_t o = 2;
  for (int k = 0; k < 4; ++k) {
    // The first two chains hang on mode 0 and the last two on mode 1. With lengths 2, 1, 2, 1 they
    // start at modes 2, 4, 5 and 7, and the 8 modes counted above are filled exactly.
    AioHangingChain(out, *chains[k], k < 2 ? 0 : 1, o);
    o += chains[k]->N;
  }
  return 0;
}

// Each impurity mode gets one extra mode between itself and its two chains: 0 couples to 2 and 1
// couples to 3 through b0 of the record. The chains hang on modes 2 and 3, so their own constants
// land there and not on the impurity.
int SecondDoubleTriDiagonalMatrixToAndersonImpurityOperator(OperatorType* out, SecondDoubleTriDiagonalMatrixType first,
                                                            SecondDoubleTriDiagonalMatrixType second, double U,
                                                            double Ed) {
  static const char* kName = "SecondDoubleTriDiagonalMatrixToAndersonImpurityOperator";
  const TriDiagonalMatrixType* chains[4] = {&first.Dt.val, &first.Dt.con, &second.Dt.val, &second.Dt.con};
  uint64_t n = 4;
  for (const TriDiagonalMatrixType* c : chains) {
    if (!AioChainHolds(*c, kName)) {
      InitNamedOperator(out, "Single Site Anderson Impurity Hamiltonian");
      return 1;
    }
    n += c->N;
  }
  if (AioCommon(out, n, U, Ed, kName) != 0) return 1;
  AioHop(out, 0, 0, first.Dt.a0);
  AioHop(out, 0, 2, first.Dt.b0);
  AioHop(out, 2, 0, first.Dt.b0);
  AioHop(out, 1, 1, second.Dt.a0);
  AioHop(out, 1, 3, second.Dt.b0);
  AioHop(out, 3, 1, second.Dt.b0);
  // The first chain starts behind the two impurity modes and the two modes in between, which is
  // why the count above starts at 4 as well.
  uint32_t o = 4;
  for (int k = 0; k < 4; ++k) {
    AioHangingChain(out, *chains[k], k < 2 ? 2 : 3, o);
    o += chains[k]->N;
  }
  return 0;
}

// Levels outside the window go to one side only. Levels inside it or exactly on its edge go to
// both, so below and above may together hold more levels than the star. With centre 0 and
// halfwidth 0.5, a level at -1 goes below, one at 2 goes above and one at 0.5 goes to both. Within
// each output the levels keep their order.
void SplitAndersonImpurityHamiltonian(TriDiagonalMatrixType star, double centre, double halfwidth,
                                      TriDiagonalMatrixType* below, TriDiagonalMatrixType* above) {
  const size_t n = size_t(star.N) + 1;
  // The counts are cleared before the size check, so a refused star leaves two outputs with no
  // levels.
  below->N = above->N = 0;
  // In this star b[i] belongs to the level a[i], so b needs N + 1 values too. The bath records
  // read by AioBathTerms pair b[j - 1] with a[j] and need one less.
  if (star.a.size() < n || star.b.size() < n) {
    std::printf("Error in SplitAndersonImpurityHamiltonian: a star of %u levels holds %zu and %zu values\n",
                unsigned(star.N), star.a.size(), star.b.size());
    std::fflush(stdout);
    return;
  }
  // The outputs take up to every level of the star.
  for (TriDiagonalMatrixType* out : {below, above}) {
    // The arrays are only ever enlarged, so an output that was larger before keeps old numbers
    // beyond its levels. N alone tells which entries count.
    if (out->a.size() < n) out->a.resize(n, 0.0);
    if (out->b.size() < n) out->b.resize(n, 0.0);
    out->a[0] = star.a[0];
    out->b[0] = star.b[0];
  }
  // Slot 0 is reserved for the constant and the prefactor, so the next level goes to N + 1, and N
  // is raised only after both values are written.
  auto append = [](TriDiagonalMatrixType* out, double e, double b) {
    out->a[out->N + 1] = e;
    out->b[out->N + 1] = b;
    ++out->N;
  };
  for (uint32_t i = 1; i <= star.N; ++i) {
    const double e = star.a[i], b = star.b[i];
    if (e < centre - halfwidth) {
      append(below, e, b);
    } else if (e > centre + halfwidth) {
      append(above, e, b);
    } else {
      // Dividing by the root of two keeps the total weight, because the squares of the two
      // couplings add up to b * b again. A coupling of 2 becomes about 1.414 on each side, and 2 +
      // 2 = 4.
      append(below, e, b / std::sqrt(2.0));
      append(above, e, b / std::sqrt(2.0));
    }
  }
}

// Multiplies the star by x without building a matrix. Entry 0 is the impurity and entry i is level
// i, so both vectors need N + 1 entries. They must not overlap, because x[0] is read again after
// y[0] has been written. With a = {1, 2}, b[1] = 3 and x = {1, 1}, y becomes {4, 5}.
void AndersonModelOperatorPsi(TriDiagonalMatrixType star, const double* x, double* y) {
  const size_t n = size_t(star.N) + 1;
  if (star.a.size() < n || star.b.size() < n) {
    std::printf("Error in AndersonModelOperatorPsi: a star of %u levels holds %zu and %zu values\n",
                unsigned(star.N), star.a.size(), star.b.size());
    std::fflush(stdout);
    return;
  }
  y[0] = star.a[0] * x[0];
  for (uint32_t i = 1; i <= star.N; ++i) {
    y[i] = star.a[i] * x[i] + star.b[i] * x[0];
    y[0] += star.b[i] * x[i];
  }
}

// The first nExact block sites go into H in full. The bond leaving them becomes one creation
// operator per orbital and spin in V, and the sites behind it become one scalar chain for each of
// these. V and chains must therefore point to BlockSize entries, or twice that with AddSpin.
int BlockTridiagonalMatrixToImpurityHamiltonianPerturbation(OperatorType* H, OperatorType* V,
                                                            TriDiagonalMatrixType* chains,
                                                            const BlockTriDiagonalMatrixType* M, uint32_t nExact,
                                                            uint32_t nUsed, uint32_t AddSpin, uint32_t FermionShift,
                                                            uint32_t NFermion) {
  static const char* kName = "BlockTridiagonalMatrixToImpurityHamiltonianPerturbation";
  const uint32_t N = M->N, B = M->BlockSize, w = AddSpin ? 2 : 1;
  // At least one exact block site: the couplings out of it are the V operators.
  if (!(nExact < nUsed && nExact < N && nUsed >= 2 && N >= 2 && nExact >= 1)) {
    greens::Say("Not enough bath sites for perturbation method");
    return 1;
  }
  const size_t bb = size_t(B) * B;
  const size_t a = M->QComplex ? M->A.size() : M->ARe.size(), b = M->QComplex ? M->B.size() : M->BRe.size();
  // Diagonal blocks are addressed from 1 to N and coupling blocks from 1 to N - 1, which is why
  // one block more than the highest index is required of each array.
  if (a < (size_t(N) + 1) * bb || b < size_t(N) * bb) {
    std::printf("Error in %s: the block chain does not hold %u blocks of size %u\n", kName, unsigned(N), unsigned(B));
    std::fflush(stdout);
    return 1;
  }
  // Only the exact sites need modes, because the others live in the scalar chains. With no shift,
  // 2 exact sites, blocks of 2 and AddSpin this gives 8. A request of 0 takes that number, a
  // smaller one is raised to it with a warning, and a larger one is kept.
  const uint64_t need = uint64_t(FermionShift) + uint64_t(nExact) * B * w;
  uint64_t count = need;
  if (NFermion != 0 && NFermion < need) {
    std::printf("Warning in %s\n", kName);
    std::printf("Function called with NFermion=%i, but total number of Fermions must be larger than %i\n",
                int(NFermion), int(need));
    std::printf("Number of Fermions enlarged\n");
    std::fflush(stdout);
  } else if (NFermion != 0) {
    count = NFermion;
  }
  if (count > kMaxOperatorModes) {
    std::printf("Error in %s: the impurity model needs %llu fermion modes, more than the %u a ladder code can name\n",
                kName, static_cast<unsigned long long>(count), kMaxOperatorModes);
    std::fflush(stdout);
    return 1;
  }
  InitNamedOperator(H, "Impurity Hamiltonian");
  H->NFermion = uint32_t(count);
  H->NBoson = 0;
  H->NWord = (H->NFermion + 7) / 8;
  InitOperatorFixedLength(H, 2, 8);
  const uint32_t nV = w * B;
  // V[k] and chains[k] share the index k = sigma * B + m. The loops below rely on it to keep a
  // coupling operator and its chain together.
  for (uint32_t k = 0; k < nV; ++k) {
    InitOperator(&V[k]);
    V[k].NFermion = H->NFermion;
    V[k].NBoson = 0;
    V[k].NWord = H->NWord;
    InitOperatorFixedLength(&V[k], 1, 8);
    chains[k] = TriDiagonalMatrixType{};
    chains[k].N = nUsed - nExact;
    InitTriDiagonalMatrix(&chains[k]);
  }
  const bool complex = M->QComplex != 0;
  // The conversion follows the creation of the blocks and comes before the first term, since
  // insert selects the real or complex routine by the same flag.
  if (complex) {
    MakeRealOperatorFixedLengthComplex(H, 2);
    for (uint32_t k = 0; k < nV; ++k) MakeRealOperatorFixedLengthComplex(&V[k], 1);
  }
  auto elementA = [&](size_t k, size_t l, size_t m) {
    const size_t e = k * bb + l * B + m;
    return complex ? M->A[e] : Complex16{M->ARe[e], 0.0};
  };
  auto elementB = [&](size_t k, size_t l, size_t m) {
    const size_t e = k * bb + l * B + m;
    return complex ? M->B[e] : Complex16{M->BRe[e], 0.0};
  };
  // Within a site all orbitals of spin 0 come before those of spin 1. With B = 2 and no shift,
  // orbital 0 of spin 1 on site 1 is mode 4 + 2 + 0 = 6. ImhTerms::Mode alternates the spins
  // instead, so the two numberings must not be mixed.
  auto mode = [&](uint32_t Y, uint32_t sigma, uint32_t l) {
    return uint16_t(AddSpin ? FermionShift + 2 * B * Y + sigma * B + l : FermionShift + B * Y + l);
  };
  auto insert = [&](OperatorType* O, const uint16_t* s, unsigned length, Complex16 v) {
    if (complex)
      ComplexOperatorAddLaderNormalOrder(O, s, length, v.re, v.im, QDetNotOrderedFcFaBcBa);
    else
      RealOperatorAddLaderNormalOrder(O, s, length, v.re, QDetNotOrderedFcFaBcBa);
  };
  auto hop = [&](uint32_t Yp, uint32_t lp, uint32_t Yq, uint32_t lq, Complex16 v) {
    for (uint32_t sigma = 0; sigma < w; ++sigma) {
      const uint16_t s[2] = {mode(Yq, sigma, lq), uint16_t(mode(Yp, sigma, lp) | kCreationBit)};
      insert(H, s, 2, v);
    }
  };
  // Y counts from 0 and the blocks from 1, hence Y + 1. Exact sites keep their full block. Later
  // ones keep only the real part of the diagonal elements, and site nExact becomes a[1] of its
  // chains.
  for (uint32_t Y = 0; Y < std::min(N, nUsed); ++Y) {
    if (Y < nExact) {
      for (uint32_t l = 0; l < B; ++l)
        for (uint32_t m = 0; m < B; ++m) hop(Y, l, Y, m, elementA(Y + 1, l, m));
    } else {
      for (uint32_t m = 0; m < B; ++m)
        for (uint32_t sigma = 0; sigma < w; ++sigma) chains[sigma * B + m].a[Y - nExact + 1] = elementA(Y + 1, m, m).re;
    }
  }
  // Z is the earlier site of a bond. With nExact = 2 and nUsed = 4, bond 0 lies inside H, bond 1
  // crosses into V, and bond 2 becomes b[1] of the chains.
  for (uint32_t Z = 0; Z < std::min(N - 1, nUsed - 1); ++Z) {
    if (Z + 1 < nExact) {
      // The orientation of the block chain: row index of B on the earlier site.
      for (uint32_t l = 0; l < B; ++l)
        for (uint32_t m = 0; m < B; ++m) {
          const Complex16 v = elementB(Z + 1, l, m);
          hop(Z, l, Z + 1, m, v);
          // The reverse hop carries the conjugate, which keeps H hermitian for complex couplings.
          hop(Z + 1, m, Z, l, Complex16{v.re, -v.im});
        }
    } else if (Z + 1 == nExact) {
      for (uint32_t m = 0; m < B; ++m)
        for (uint32_t sigma = 0; sigma < w; ++sigma) {
          // Only the creator on the last exact site is stored. The bath side of the bond is
          // represented by the chain with the same index.
          const uint16_t s[1] = {uint16_t(mode(nExact - 1, sigma, m) | kCreationBit)};
          insert(&V[sigma * B + m], s, 1, elementB(nExact, m, m));
        }
    } else {
      // As with the levels, only the real diagonal elements of a block enter the scalar chains, so
      // orbitals are not mixed beyond the exact sites.
      for (uint32_t m = 0; m < B; ++m)
        for (uint32_t sigma = 0; sigma < w; ++sigma) chains[sigma * B + m].b[Z - nExact + 1] = elementB(Z + 1, m, m).re;
    }
  }
  return 0;
}

int BlockNaturalImpurityOrbitalMatrixToImpurityHamiltonianPerturpation(OperatorType*, OperatorType*,
                                                                       TriDiagonalMatrixType*,
                                                                       const BlockNaturalImpurityOrbitalMatrixType*,
                                                                       uint32_t, uint32_t, uint32_t, uint32_t,
                                                                       uint32_t) {
  greens::Say("To DO");
  return 0;
}
