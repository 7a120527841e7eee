// Life cycle, listing, cached values, evaluation, dense matrix, spectrum and eigen-system of the
// two-chain bath record.
#include "greens/chains/two_chain_bath.h"

#include <cmath>
#include <cstring>

#include "greens/chains/dense_chain_reductions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/green_spectra.h"

using greens::Say;

// Levels run from a[0], the constant, to a[N]. Anything beyond the chain or its storage reads as
// 0, which lets the formulas below ask for site 1 of an empty chain.
double TwoChainSiteEnergy(const TriDiagonalMatrixType& chain, unsigned k) {
  return (k <= chain.N && k < chain.a.size()) ? chain.a[k] : 0.0;
}

// Hoppings end at b[N-1], one short of the levels. For a chain of one site b[1] reads as 0, so its
// cached couplings to a second site vanish.
double TwoChainHopping(const TriDiagonalMatrixType& chain, unsigned k) {
  return (k < chain.N && k < chain.b.size()) ? chain.b[k] : 0.0;
}

namespace {

// The seven cached values as their formulas give them from the chains.
struct TwoChainCachedValues {
  // The order of the fields is the order of the braced list returned by TwoChainFormulas.
  double acvB, acvA, acvBA, bvB0, bcB0, bvA0, bcA0;
};

// Rotates the two first sites into B = v0 val1 + c0 con1 and A = c0 val1 - v0 con1, and gives
// their levels, mutual coupling and couplings to the second sites. This is a true rotation only
// when v0^2 + c0^2 = 1. With v0 = 0.6, c0 = 0.8, va = -1 and ca = 1 the values are acvB = 0.28,
// acvA = -0.28 and acvBA = -0.96; the sum of the two levels stays 0.
TwoChainCachedValues TwoChainFormulas(const BADoubleTriDiagonalMatrixType& M) {
  const double v0 = TwoChainHopping(M.val, 0), c0 = TwoChainHopping(M.con, 0);
  const double va = TwoChainSiteEnergy(M.val, 1), ca = TwoChainSiteEnergy(M.con, 1);
  const double v1 = TwoChainHopping(M.val, 1), c1 = TwoChainHopping(M.con, 1);
  return {v0 * v0 * va + c0 * c0 * ca, v0 * v0 * ca + c0 * c0 * va, v0 * c0 * (va - ca), v0 * v1, c0 * c1,
          c0 * v1, -v0 * c1};
}

// Both lengths must be set by the caller and be at least 1; a zero length returns 2 before
// anything is allocated, a failed allocation returns 1. If the second chain fails, the first is
// released again. mu and Epsilon are left as they were.
int InitTwoChains(BADoubleTriDiagonalMatrixType* M, int (*init)(TriDiagonalMatrixType*)) {
  SetGreensName(M->name, "Matrix");
  if (M->val.N == 0 || M->con.N == 0) {
    std::printf("Error in InitBADoubleTriDiagonalMatrix M->val.N=%i M->con.N=%i\n", int(M->val.N), int(M->con.N));
    return 2;
  }
  if (init(&M->val) != 0) {
    Say("InitTriDiagonalMatrix failed in InitBADoubleTriDiagonalMatrix");
    return 1;
  }
  if (init(&M->con) != 0) {
    FreeTriDiagonalMatrix(&M->val);
    Say("InitTriDiagonalMatrix failed in InitBADoubleTriDiagonalMatrix");
    return 1;
  }
  M->a0 = 0.0;
  M->b0 = 1.0;
  M->acvB = M->acvA = M->acvBA = M->bvB0 = M->bcB0 = M->bvA0 = M->bcA0 = 0.0;
  return 0;
}

// The value of one chain at z: a[0] + b[0]^2 R with the continued fraction R from the far end.
Complex16 TwoChainFraction(const TriDiagonalMatrixType& c, double omega, double eta) {
  if (c.N == 0) return {TwoChainSiteEnergy(c, 0), 0.0};
  // 1 / (x + iy). Both arguments being 0 would divide by zero, so eta has to be nonzero wherever
  // omega can meet a level.
  auto inverse = [](double x, double y) {
    const double d = x * x + y * y;
    return Complex16{x / d, -y / d};
  };
  Complex16 R = inverse(omega - c.a[c.N], eta);
  // Works inwards from the last site, each step putting the fraction of the outer part under the
  // level of site k. k is unsigned, so the test k >= 1 ends the loop before it could wrap; a chain
  // of one site skips it. For a[1] = 1, omega = 2, eta = 0 and b[0] = 0.5 the result is a[0] +
  // 0.25.
  for (unsigned k = c.N - 1; k >= 1; --k) {
    const double b2 = c.b[k] * c.b[k];
    R = inverse(omega - c.a[k] - b2 * R.re, eta - b2 * R.im);
  }
  const double b02 = c.b[0] * c.b[0];
  return {c.a[0] + b02 * R.re, b02 * R.im};
}

void StreamPrintTwoChainPart(const TriDiagonalMatrixType& c, FILE* f) {
  std::fprintf(f, "%.255s =\n", c.name);
  std::fprintf(f, "TriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i-1]=M[i-1,i] others are zero.\n");
  std::fprintf(f, "Zero elements are prefactors for continued fraction representation\n");
  std::fprintf(f, "i    a[i]                   b[i]\n");
  for (unsigned i = 0; i < c.N; ++i) std::fprintf(f, "%4i %22.15E %22.15E\n", int(i), c.a[i], c.b[i]);
  // The last site has a level but no hopping, so its b column stays blank.
  std::fprintf(f, "%4i %22.15E                       \n", int(c.N), TwoChainSiteEnergy(c, c.N));
}

}  // namespace

int InitBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M) {
  return InitTwoChains(M, InitTriDiagonalMatrix);
}

int InitIdentityBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M) {
  const int status = InitTwoChains(M, InitIdentityTriDiagonalMatrix);
  // With both first levels 1 and a normalised pair of first hoppings, the rotated levels are 1 as
  // well; the mixed couplings remain 0.
  if (status == 0) M->acvB = M->acvA = 1.0;
  return status;
}

// Also clears the scalars and cached values, so that no number from the released chains lingers in
// the record.
void FreeBADoubleTriDiagonalMatrix(BADoubleTriDiagonalMatrixType* M) {
  FreeTriDiagonalMatrix(&M->val);
  FreeTriDiagonalMatrix(&M->con);
  M->mu = M->Epsilon = M->a0 = M->b0 = 0.0;
  M->acvB = M->acvA = M->acvBA = M->bvB0 = M->bcB0 = M->bvA0 = M->bcA0 = 0.0;
  SetGreensName(M->name, "free");
}

int BADoubleTriDiagonalMatrixCopy(BADoubleTriDiagonalMatrixType* dst, const BADoubleTriDiagonalMatrixType& src) {
  for (int side = 0; side < 2; ++side) {
    const TriDiagonalMatrixType& from = side == 0 ? src.val : src.con;
    TriDiagonalMatrixType& to = side == 0 ? dst->val : dst->con;
    to.N = from.N;
    if (InitTriDiagonalMatrix(&to) != 0) {
      Say("InitTriDiagonalMatrix failed in TriDiagonalMatrixCopy");
      to.N = 0;
      continue;
    }
    // Reading through the bounded accessors gives 0 for elements the source does not store,
    // instead of running past its vectors.
    for (unsigned k = 0; k <= from.N; ++k) to.a[k] = TwoChainSiteEnergy(from, k);
    for (unsigned k = 0; k < from.N; ++k) to.b[k] = TwoChainHopping(from, k);
    to.mu = from.mu;
  }
  dst->mu = src.mu;
  dst->Epsilon = src.Epsilon;
  dst->a0 = src.a0;
  dst->b0 = src.b0;
  dst->acvB = src.acvB;
  dst->acvA = src.acvA;
  dst->acvBA = src.acvBA;
  dst->bvB0 = src.bvB0;
  dst->bcB0 = src.bcB0;
  dst->bvA0 = src.bvA0;
  dst->bcA0 = src.bcA0;
  SetGreensName(dst->name, src.name);
  return 0;
}

int StreamPrintBADoubleTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType& M, FILE* f) {
  std::fprintf(f, "%.255s =\n", M.name);
  std::fprintf(f, "BADoubleTriDiagonalMatrix mu = %22.15E Epsilon = %22.15E\n", M.mu, M.Epsilon);
  std::fprintf(f, "                          a0 = %22.15E      b0 = %22.15E\n", M.a0, M.b0);
  std::fprintf(f, "Valence part (E<Ef):\n");
  StreamPrintTwoChainPart(M.val, f);
  std::fprintf(f, "Conduction part (E>Ef):\n");
  StreamPrintTwoChainPart(M.con, f);
  const double v0 = TwoChainHopping(M.val, 0), c0 = TwoChainHopping(M.con, 0);
  std::fprintf(f, "Transformation matrix T:\n");
  // Rows are B and A, columns the first valence and first conduction site.
  std::fprintf(f, "%22.15E %22.15E\n", v0, c0);
  std::fprintf(f, "%22.15E %22.15E\n", c0, -v0);
  std::fprintf(f, "Occupation: val.b[0]^2 %22.15E con.b[0]^2 %22.15E Sum %22.15E b0^2 %22.15E\n", v0 * v0, c0 * c0,
               v0 * v0 + c0 * c0, M.b0 * M.b0);
  // Recomputed from the chains and printed beside the stored values; a difference in a row shows
  // that a chain was changed after the cache was filled.
  const TwoChainCachedValues t = TwoChainFormulas(M);
  std::fprintf(f, "Transformed values\n");
  std::fprintf(f, "acvB  :%22.15E  (=val.b[0]^2 * val.a[1] + con.b[0]^2 * con.a[1] %22.15E)\n", M.acvB, t.acvB);
  std::fprintf(f, "acvA  :%22.15E  (=val.b[0]^2 * con.a[1] + con.b[0]^2 * val.a[1] %22.15E)\n", M.acvA, t.acvA);
  std::fprintf(f, "acvBA :%22.15E  (=val.b[0] * con.b[0] * (val.a[1]-con.a[1])     %22.15E)\n", M.acvBA, t.acvBA);
  std::fprintf(f, "bvB0  :%22.15E  (=val.b[0] * val.b[1]                           %22.15E)\n", M.bvB0, t.bvB0);
  std::fprintf(f, "bcB0  :%22.15E  (=con.b[0] * con.b[1]                           %22.15E)\n", M.bcB0, t.bcB0);
  std::fprintf(f, "bvA0  :%22.15E  (=con.b[0] * val.b[1]                           %22.15E)\n", M.bvA0, t.bvA0);
  std::fprintf(f, "bcA0  :%22.15E  (=-val.b[0] * con.b[1]                          %22.15E)\n", M.bcA0, t.bcA0);
  return 0;
}

int PrintBADoubleTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType& M) {
  return StreamPrintBADoubleTriDiagonalMatrix(M, stdout);
}

// Moves the common length of the two first hoppings into b0: 3 and 4 become 0.6 and 0.8 with b0 =
// 5. b0 is overwritten, not multiplied, so a second call finds a unit pair and sets it to 1,
// losing the 5. If both hoppings are 0 they stay so and b0 is 0.
void SetBADoubleTriDiagonalMatrixConVal(BADoubleTriDiagonalMatrixType* M) {
  const double v0 = TwoChainHopping(M->val, 0), c0 = TwoChainHopping(M->con, 0);
  M->b0 = std::sqrt(c0 * c0 + v0 * v0);
  if (M->b0 != 0.0) {
    if (M->con.N >= 1) M->con.b[0] = c0 / M->b0;
    if (M->val.N >= 1) M->val.b[0] = v0 / M->b0;
  }
  // Has to follow the normalisation, since the formulas read the hoppings back from the chains.
  const TwoChainCachedValues t = TwoChainFormulas(*M);
  M->acvB = t.acvB;
  M->acvA = t.acvA;
  M->acvBA = t.acvBA;
  M->bvB0 = t.bvB0;
  M->bcB0 = t.bcB0;
  M->bvA0 = t.bvA0;
  M->bcA0 = t.bcA0;
}

// gamma is a full width, so half of it is the imaginary part of the energy. The chains are summed
// first and then scaled by b0^2, which also scales their own a[0]; the constant a0 of the record
// is added unscaled.
Complex16 EvaluateBADoubleTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType* M, double omega, double gamma) {
  const double eta = gamma * 0.5;
  const Complex16 gc = TwoChainFraction(M->con, omega, eta);
  const Complex16 gv = TwoChainFraction(M->val, omega, eta);
  const double b02 = M->b0 * M->b0;
  return {M->a0 + b02 * (gc.re + gv.re), b02 * (gc.im + gv.im)};
}

// The cast is unchecked: M must point to a two-chain record.
Complex16 EvaluateBADoubleTriDiagonalMatrix(const void* M, double omega, double gamma) {
  return EvaluateBADoubleTriDiagonalMatrix(static_cast<const BADoubleTriDiagonalMatrixType*>(M), omega, gamma);
}

// Basis order is B, A, valence sites 2 to Nv, then conduction sites 2 to Nc. For Nv = 3 and Nc = 2
// valence sites 2 and 3 get indices 2 and 3, and conduction site 2 gets index 4. The size stays Nv
// + Nc because B and A replace the two first sites.
int BADoubleTriDiagonalMatrixTypeToCompactMatrix(const BADoubleTriDiagonalMatrixType* M, CompactMatrixType* out) {
  const unsigned Nv = M->val.N, Nc = M->con.N;
  double b0word = M->b0;
  unsigned D = Nv + Nc;
  const TriDiagonalMatrixType* alone = nullptr;
  if (Nv == 0 && Nc == 0) {
    b0word = 0.0;
  } else if (Nv == 0 || Nc == 0) {
    // With one chain there is nothing to rotate: the matrix is that chain from site 1 on, and its
    // first hopping joins b0 in the prefactor.
    alone = Nv == 0 ? &M->con : &M->val;
    b0word = TwoChainHopping(*alone, 0) * M->b0;
  }
  out->Ni = out->Nj = D;
  out->QComplex = 0;
  if (InitCompactMatrix(out) != 0) {
    Say("InitMatrix failed in TriDiagonalMatrixToMatrix");
    return 1;
  }
  auto set = [&](unsigned i, unsigned j, double v) {
    out->Re(i, j) = v;
    out->Re(j, i) = v;
  };
  if (alone) {
    for (unsigned k = 1; k <= alone->N; ++k) {
      out->Re(k - 1, k - 1) = alone->a[k];
      if (k <= alone->N - 1) set(k - 1, k, alone->b[k]);
    }
  } else if (D > 0) {
    // These come from the cache, not from the chains, so SetBADoubleTriDiagonalMatrixConVal has to
    // run after a change to the chains and before this.
    out->Re(0, 0) = M->acvB;
    out->Re(1, 1) = M->acvA;
    set(0, 1, M->acvBA);
    if (Nv >= 2) {
      set(0, 2, M->bvB0);
      set(1, 2, M->bvA0);
    }
    if (Nc >= 2) {
      set(0, Nv + 1, M->bcB0);
      set(1, Nv + 1, M->bcA0);
    }
    // Starts at site 2, as site 1 is already contained in B and A.
    for (unsigned k = 2; k <= Nv; ++k) {
      out->Re(k, k) = M->val.a[k];
      if (k <= Nv - 1) set(k, k + 1, M->val.b[k]);
    }
    for (unsigned k = 2; k <= Nc; ++k) {
      const unsigned i = Nv + k - 1;
      out->Re(i, i) = M->con.a[k];
      if (k <= Nc - 1) set(i, i + 1, M->con.b[k]);
    }
  }
  out->a0 = M->a0;
  out->b0 = b0word;
  out->mu = M->mu;
  return 0;
}

int BADoubleTriDiagonalMatrixToTriDiagonalMatrix(const BADoubleTriDiagonalMatrixType* M, TriDiagonalMatrixType* out) {
  CompactMatrixType dense;
  if (BADoubleTriDiagonalMatrixTypeToCompactMatrix(M, &dense) != 0) return 1;
  const int status = CompactMatrixTriDiagonalize(&dense, nullptr, out);
  // The reduction starts from orbital B; the function's own constant, prefactor and mu go along.
  if (status == 0) {
    out->a[0] = dense.a0;
    // An empty matrix gives a chain without hoppings, so the prefactor is stored only if there is
    // a site.
    if (out->N >= 1) out->b[0] = dense.b0;
    out->mu = dense.mu;
    SetGreensName(out->name, M->name);
  }
  FreeCompactMatrix(&dense);
  return status;
}

// The eigenvectors refer to the dense order with B and A in front, not to the sites of the two
// chains.
int BADoubleTriDiagonalMatrixTypeToEigenSystemCompact(const BADoubleTriDiagonalMatrixType* M, double* values,
                                                       CompactMatrixType* vectors) {
  CompactMatrixType dense;
  if (BADoubleTriDiagonalMatrixTypeToCompactMatrix(M, &dense) != 0) return 1;
  const int status = CompactMatrixEigensystem(&dense, vectors, values);
  FreeCompactMatrix(&dense);
  return status;
}

void BADoubleTriDiagonalMatrixToSpectrum(double shift, const BADoubleTriDiagonalMatrixType& M, SpectraType* S) {
  if (M.con.N > 0) TriDiagonalMatrixToSpectrum(shift, M.con, S);
  // Scratch spectrum for the valence chain. If it cannot be allocated the function returns before
  // the scaling, and S lacks both the valence part and the factor b0^2.
  SpectraType part;
  if (SpectrumAllocate(*S, &part) != 0) {
    Say("SpectrumAllocate failed in BADoubleTriDiagonalMatrixToSpectrum;");
    return;
  }
  if (M.val.N > 0) {
    TriDiagonalMatrixToSpectrum(shift, M.val, &part);
    AddMultipliedSpectra(S, part, 1.0, 0.0);
  }
  SpectrumFree(&part);
  // Scaling comes last so that both chains get the same factor.
  const double b02 = M.b0 * M.b0;
  // The grid has NE + 1 points. The bound is taken from Re alone, so Im must be at least as long.
  for (int i = 0; i <= S->NE && size_t(i) < S->Re.size(); ++i) {
    S->Re[i] *= b02;
    S->Im[i] *= b02;
  }
  S->ZerothMoment *= b02;
  // This is an amplitude whose square is a weight, so it takes |b0| where the moment takes b0^2:
  // b0 = -2 doubles it and multiplies the moment by 4.
  S->ChainB[0] *= std::fabs(M.b0);
}
