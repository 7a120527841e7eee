// Mean-field decoupling written as an operator. The rule is the one of the one-electron matrix:
// for V a+_i a+_j a_k a_l (normal order, annihilators acting first) the terms
// -V rho[j][l] a+_i a_k, +V rho[j][k] a+_i a_l, +V rho[i][l] a+_j a_k, -V rho[i][k] a+_j a_l and
// the constant V (rho[j][l] rho[i][k] - rho[j][k] rho[i][l]).
#include "manybody/meanfield/mean_field_operator.h"

#include <cstdio>
#include <cstring>

#include "builders/ladder_filters.h"
#include "manybody/expectation/mean_field_matrix.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator_from_matrix.h"

namespace {

// Replaces the two-particle terms of an operator by one-particle terms and a constant built from a
// density matrix. MeanFieldOperator checks its input, sorts the terms into a working copy and
// collects the result in a second record, handed over only on success. The compact-matrix overload
// converts and delegates, the partial form sends only selected terms through the same code, and
// the old forms go through the one-electron matrix. Records under construction sit in
// OwnedOperator, which frees them on an early return once they are marked ready.
const char* const kRoutine = "MeanFieldOperatorOneElectronMatrix";

void Line(const char* text) {
  std::puts(text);
  std::fflush(stdout);
}

Complex16 Mul(Complex16 a, Complex16 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

Complex16 Density(const MatrixType& rho, unsigned a, unsigned b) {
  return {rho.re[a][b], rho.complex ? rho.im[a][b] : 0.0};
}

Complex16 Value(const OperatorFixedLengthType& B, uint32_t t) {
  return B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
}

// The checks of the one-electron matrix, with its texts.
int CheckOperatorAndDensity(const OperatorType* O, int rows, int cols) {
  // A block of length 1 or 3 is refused only when it holds terms; an empty one passes. MaxLength
  // is tested before each index, as l has just MaxLength+1 blocks.
  const unsigned maxLength = O->MaxLength;
  if (maxLength > 4 || (maxLength >= 1 && O->l[1].N != 0) || (maxLength > 2 && O->l[3].N != 0)) {
    Line("ERROR: MeanFieldOperator only implemented to reduce a 2, 1 and 0 particle operator to a 1 particle "
         "operator");
    return 1;
  }
  if (rows != cols) {
    std::printf("ERROR: Density matrix should be a square matrix in %s\n", kRoutine);
    std::fflush(stdout);
    return 1;
  }
  if (rows < 0 || unsigned(rows) != O->NFermion) {
    std::printf("ERROR: Density matrix should have dimensions of NFermion by NFermion of operator in %s\n", kRoutine);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// A fresh operator record released on scope exit unless handed over.
struct OwnedOperator {
  OperatorType O{};
  // Set by the user of the record once initialisation has succeeded; until then the destructor
  // leaves O alone.
  bool ready = false;
  OwnedOperator() = default;
  OwnedOperator(const OwnedOperator&) = delete;
  OwnedOperator& operator=(const OwnedOperator&) = delete;
  ~OwnedOperator() {
    if (ready) FreeOperator(&O);
  }
  // The returned handle shares the blocks, so clearing ready passes the duty to free them to the
  // receiver.
  OperatorType Release() {
    ready = false;
    return O;
  }
};

int AddTerm(OperatorType* out, const uint16_t* codes, unsigned length, Complex16 v) {
  return OperatorAddLaderNormalOrder(out, codes, length, v.re, v.im, QDetNotOrderedFcFaBcBa);
}

int CopyBlockTerms(OperatorType* out, const OperatorType& W, unsigned length) {
  if (length > W.MaxLength) return 0;
  const OperatorFixedLengthType& B = W.l[length];
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t* s = length == 0 ? nullptr : B.o + size_t(t) * length;
    const int status = B.QComplex == 1 ? ComplexOperatorAddLader(out, s, length, B.V[t].re, B.V[t].im)
                                       : RealOperatorAddLader(out, s, length, B.VRe[t]);
    if (status != 0) return 1;
  }
  return 0;
}

}  // namespace

int MeanFieldOperator(const OperatorType* O, OperatorType* out, const MatrixType& rho, bool addSelfInteraction) {
  if (CheckOperatorAndDensity(O, rho.Ni, rho.Nj) != 0) return 1;
  if (O->MaxLength <= 2) {
    // With no strings of four codes there is nothing to decouple, so the terms stay as they are.
    // ready is never set on this path: *out takes over the blocks, and the destructor must not
    // free them.
    OwnedOperator copy;
    if (OperatorCopy(&copy.O, *O) != 0) {
      Line("OperatorCopy failed in MeanFieldOperator");
      return 1;
    }
    *out = copy.O;
    return 0;
  }
  const unsigned NF = O->NFermion;
  // A normal-ordered working copy, as the matrix form reads: a string out of order would otherwise
  // index rho with a creation code, and its contractions belong to the shorter blocks.
  OwnedOperator W;
  if (InitOperatorCopySettings(&W.O, *O) != 0) {
    Line("InitOperatorCopySettings failed in MeanFieldOperator");
    return 1;
  }
  W.ready = true;
  if (NormalOrderOperator(*O, &W.O, QDetNotOrderedFcFaBcBa) != 0) {
    Line("NormalOrderOperator failed in MeanFieldOperator");
    return 1;
  }
  const bool pairs = W.O.MaxLength >= 4 && W.O.l[4].N != 0;
  if (pairs) {
    const OperatorFixedLengthType& B = W.O.l[4];
    // Each term must be two annihilators followed by two creators on fermion modes. The modes
    // become row and column numbers of rho below, so one of NF or more would read outside the
    // matrix.
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* s = B.o + size_t(t) * 4;
      bool ok = true;
      for (unsigned k = 0; k < 4; ++k) {
        const bool creator = (s[k] & kCreationBit) != 0;
        ok = ok && (s[k] & kModeMask) < NF && creator == (k >= 2);
      }
      if (!ok) {
        std::printf("ERROR: MeanFieldOperator only implemented for terms a+ a and a+ a+ a a on fermion modes in %s\n",
                    kRoutine);
        std::fflush(stdout);
        return 1;
      }
    }
  }
  OwnedOperator R;
  if (InitOperatorCopySettings(&R.O, *O) != 0) {
    Line("InitOperatorCopySettings failed in MeanFieldOperator");
    return 1;
  }
  R.ready = true;
  // Lengths 0 and 2 already contain what normal ordering split off the longer strings. Block 4 is
  // not copied, since its terms come back in decoupled form.
  if (CopyBlockTerms(&R.O, W.O, 0) != 0 || CopyBlockTerms(&R.O, W.O, 2) != 0) {
    Line("Copy of the constant and one-particle terms failed in MeanFieldOperator");
    return 1;
  }
  const Complex16 U = (addSelfInteraction && pairs) ? AveragePairInteraction(W.O, NF) : Complex16{0.0, 0.0};
  int status = 0;
  if (pairs) {
    const OperatorFixedLengthType& B = W.O.l[4];
    for (uint32_t t = 0; t < B.N && status == 0; ++t) {
      const uint16_t* s = B.o + size_t(t) * 4;
      // Element 0 acts first, so {l, k, j+, i+} stands for a+_i a+_j a_k a_l. Only the creators
      // need the mask; the shape check has shown bit 15 clear in l and k.
      const uint16_t l = s[0], k = s[1], j = s[2] & kModeMask, i = s[3] & kModeMask;
      const Complex16 V = Value(B, t);
      const Complex16 jl = Density(rho, j, l), jk = Density(rho, j, k), il = Density(rho, i, l),
                      ik = Density(rho, i, k);
      // Example: 2 n_0 n_1 is stored as V = -2 on {0, 1, 0+, 1+}, so l=0, k=1, j=0, i=1. With rho
      // diagonal, 0.5 and 1, only jl = 0.5 and ik = 1 are non-zero, giving a = -1 and d = -2. The
      // terms added are +1 n_1 and +2 n_0, and the constant is -2 (0.5 * 1 - 0) = -1.
      const Complex16 a = Mul(V, jl), b = Mul(V, jk), c = Mul(V, il), d = Mul(V, ik);
      const uint16_t ci = uint16_t(i | kCreationBit), cj = uint16_t(j | kCreationBit);
      // Annihilator first, creator second is already normal order, so these inserts split off no
      // constant.
      const uint16_t ik_codes[2] = {k, ci}, il_codes[2] = {l, ci}, jk_codes[2] = {k, cj}, jl_codes[2] = {l, cj};
      status |= AddTerm(&R.O, ik_codes, 2, {-a.re, -a.im});
      status |= AddTerm(&R.O, il_codes, 2, b);
      status |= AddTerm(&R.O, jk_codes, 2, c);
      status |= AddTerm(&R.O, jl_codes, 2, {-d.re, -d.im});
      // The constant takes back a double count: averaged over the same density, the four
      // one-particle terms give the pair energy twice.
      const Complex16 x = Mul(jl, ik), y = Mul(jk, il);
      const Complex16 C = Mul(V, {x.re - y.re, x.im - y.im});
      status |= OperatorAddLader(&R.O, nullptr, 0, C.re, C.im);
    }
  }
  for (unsigned i = 0; i < NF && status == 0; ++i)
    for (unsigned j = 0; j < NF && status == 0; ++j) {
      // The coefficient of a+_i a_j is U rho[j][i], hence the swapped indices. With U zero the
      // products add nothing to the coefficients.
      const uint16_t codes[2] = {uint16_t(j), uint16_t(i | kCreationBit)};
      status |= AddTerm(&R.O, codes, 2, Mul(U, Density(rho, j, i)));
    }
  if (status != 0 || OperatorRemoveSmallValues(&R.O, 0.0) != 0) {
    Line("Insertion of the mean-field terms failed in MeanFieldOperator");
    return 1;
  }
  std::memcpy(R.O.name, O->name, 255);
  R.O.name[255] = '\0';
  *out = R.Release();
  return 0;
}

int MeanFieldOperator(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho, bool addSelfInteraction) {
  MatrixType M;
  M.Ni = int(rho.Ni);
  M.Nj = int(rho.Nj);
  M.complex = rho.QComplex ? 1 : 0;
  if (InitMatrix(&M) != 0) {
    Line("InitMatrix failed in MeanFieldOperator");
    return 1;
  }
  std::memcpy(M.name, rho.name, sizeof M.name);
  for (uint32_t a = 0; a < rho.Ni; ++a)
    for (uint32_t b = 0; b < rho.Nj; ++b) {
      if (rho.QComplex) {
        M.re[a][b] = rho.C(a, b).re;
        M.im[a][b] = rho.C(a, b).im;
      } else {
        M.re[a][b] = rho.RealData()[size_t(a) * rho.Nj + b];
      }
    }
  return MeanFieldOperator(O, out, M, addSelfInteraction);
}

namespace {
int OldForm(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho, bool dft) {
  CompactMatrixType M;
  const int status = dft ? MeanFieldOperatorOneElectronMatrixWithDFTInteraction(O, &M, rho)
                         : MeanFieldOperatorOneElectronMatrix(O, &M, rho);
  if (status != 0) return 1;
  return CompactMatrixToOneParticleOperator(&M, out);
}
}  // namespace

int MeanFieldOperatorOld(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho) {
  return OldForm(O, out, rho, false);
}

int MeanFieldOperatorWithDFTInteractionOld(const OperatorType* O, OperatorType* out, const CompactMatrixType& rho) {
  return OldForm(O, out, rho, true);
}

int partialMeanFieldOperator(const OperatorType* O, OperatorType* out, const MatrixType& rho,
                             const std::vector<unsigned short>& modes, bool addSelfInteraction) {
  OwnedOperator result;
  if (OperatorCopy(&result.O, *O) != 0) {
    Line("OperatorCopy failed in partialMeanFieldOperator");
    return 1;
  }
  result.ready = true;
  if (O->MaxLength < 4 || O->l[4].N == 0 || modes.empty()) {
    *out = result.Release();
    return 0;
  }
  OwnedOperator P;
  // The comma sets P.ready between the two steps: if the block of length 4 cannot be set up, the
  // record initialised just before is still released.
  if (InitOperatorCopySettings(&P.O, result.O) != 0 ||
      (P.ready = true, InitOperatorFixedLength(&P.O, 4, result.O.l[4].NBitsKey)) != 0) {
    Line("InitOperatorCopySettings failed in partialMeanFieldOperator");
    return 1;
  }
  const ModeGroups groups{std::vector<uint16_t>(modes.begin(), modes.end())};
  OperatorFixedLengthType& B = result.O.l[4];
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t* s = B.o + size_t(t) * 4;
    if (!isCrAnIncluded(s, 4, groups)) continue;
    int status;
    // The term is moved, not copied: left in place it would count once as a pair and again in
    // decoupled form. Zeroing it instead of deleting it keeps the numbering of B steady while the
    // loop runs.
    if (B.QComplex == 1) {
      status = ComplexOperatorAddLader(&P.O, s, 4, B.V[t].re, B.V[t].im);
      B.V[t] = Complex16{0.0, 0.0};
    } else {
      status = RealOperatorAddLader(&P.O, s, 4, B.VRe[t]);
      B.VRe[t] = 0.0;
    }
    if (status != 0) {
      Line("Selection of the two-particle terms failed in partialMeanFieldOperator");
      return 1;
    }
  }
  if (P.O.l[4].N != 0) {
    OwnedOperator R;
    if (MeanFieldOperator(&P.O, &R.O, rho, addSelfInteraction) != 0) {
      Line("MeanFieldOperator failed in partialMeanFieldOperator");
      return 1;
    }
    R.ready = true;
    if (OperatorAdd(&result.O, R.O, 1.0, 0.0) != 0 || OperatorRemoveSmallValues(&result.O, 0.0) != 0) {
      Line("OperatorAdd failed in partialMeanFieldOperator");
      return 1;
    }
  }
  // Zeroing, adding and removing terms can change which blocks hold complex values, so the summary
  // flag is set again before the hand-over.
  SetQComplexOperator(&result.O);
  *out = result.Release();
  return 0;
}
