// Hartree-Fock decoupling into a one-electron matrix, and transition matrices over lists of
// wave functions.
#include "manybody/expectation/mean_field_matrix.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "manybody/expectation/expectation_values.h"

namespace {

// The flag is read from the block of one term length; only the value 1 selects the complex array.
Complex16 Value(const OperatorFixedLengthType& B, uint32_t t) {
  return B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
}
Complex16 Mul(Complex16 a, Complex16 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// c / t with t = (re, im), |t|^2 > 0.
Complex16 Div(Complex16 c, Complex16 t) {
  // Multiplies by the conjugate of t: 6 / (2i) has d = 4 and gives (0, -12/4) = -3i.
  const double d = t.re * t.re + t.im * t.im;
  return {(c.re * t.re + c.im * t.im) / d, (c.im * t.re - c.re * t.im) / d};
}

// Accumulates contributions into a matrix it does not own; the matrix must be initialised first
// and must outlive this object.
class OneElectronMatrix {
 public:
  OneElectronMatrix(CompactMatrixType* M) : M_(M) {}
  void Add(unsigned a, unsigned b, Complex16 v) {
    if (M_->QComplex) {
      Complex16& x = M_->C(a, b);
      x.re += v.re;
      x.im += v.im;
    } else {
      // The imaginary part is dropped here. MeanField makes the matrix complex as soon as O or rho
      // is flagged complex, so the real case is left to real input.
      M_->Re(a, b) += v.re;
    }
  }
  void AddDiagonal(Complex16 v) {
    for (unsigned a = 0; a < M_->Ni; ++a) Add(a, a, v);
  }

 private:
  CompactMatrixType* M_;
};

// Real storage is row by row, so element (a, b) sits at a * Nj + b.
Complex16 Density(const CompactMatrixType& rho, unsigned a, unsigned b) {
  if (rho.QComplex) return rho.C(a, b);
  return {rho.RealData()[size_t(a) * rho.Nj + b], 0.0};
}

bool IsFermionCreator(uint16_t code, unsigned NF) { return (code & kCreationBit) != 0 && (code & kModeMask) < NF; }
bool IsFermionAnnihilator(uint16_t code, unsigned NF) {
  return (code & kCreationBit) == 0 && (code & kModeMask) < NF;
}

// The normal-ordered working copy; 1 on failure.
int NormalOrderedCopy(const OperatorType* O, OperatorType* W) {
  // A failed ordering frees W here, so the caller must call FreeOperator only after a return of 0.
  if (InitOperatorCopySettings(W, *O) != 0) return 1;
  if (NormalOrderOperator(*O, W, QDetNotOrderedFcFaBcBa) != 0) {
    FreeOperator(W);
    return 1;
  }
  return 0;
}

// Checks the input, reorders a copy, then replaces pairs of operators by their densities term by
// term. The sum is built in R and moved into M as the last step, so each error return leaves M as
// it was.
int MeanField(const OperatorType* O, CompactMatrixType* M, const CompactMatrixType& rho, bool dft,
              const char* routine) {
  const unsigned NF = O->NFermion;
  const unsigned maxLength = O->MaxLength;
  // The length tests come before l[1] and l[3] are read, so no block beyond MaxLength is touched.
  // Terms of odd length cannot conserve the particle number.
  if (maxLength > 4 || (maxLength >= 1 && O->l[1].N != 0) || (maxLength > 2 && O->l[3].N != 0)) {
    std::printf("ERROR: MeanFieldOperator only implemented to reduce a 2, 1 and 0 particle operator to a 1 particle "
                "operator\n");
    std::fflush(stdout);
    return 1;
  }
  if (rho.Ni != rho.Nj) {
    std::printf("ERROR: Density matrix should be a square matrix in %s\n", routine);
    std::fflush(stdout);
    return 1;
  }
  if (rho.Ni != NF) {
    std::printf("ERROR: Density matrix should have dimensions of NFermion by NFermion of operator in %s\n", routine);
    std::fflush(stdout);
    return 1;
  }
  OperatorType W{};
  if (NormalOrderedCopy(O, &W) != 0) {
    std::printf("NormalOrderOperator failed in %s\n", routine);
    std::fflush(stdout);
    return 1;
  }
  // Terms whose modes are no rows of the matrix (bosons) or that change the particle number have
  // no place in a one-electron matrix: refused rather than read out of range or dropped.
  for (unsigned length = 2; length <= W.MaxLength; length += 2) {
    const OperatorFixedLengthType& B = W.l[length];
    for (uint32_t t = 0; t < B.N; ++t) {
      // A term is stored with its rightmost operator first, so after normal ordering the
      // annihilators fill the first half and the creators the second.
      const uint16_t* s = B.o + size_t(t) * length;
      bool ok = true;
      for (unsigned k = 0; k < length; ++k)
        ok = ok && (k < length / 2 ? IsFermionAnnihilator(s[k], NF) : IsFermionCreator(s[k], NF));
      if (!ok) {
        std::printf("ERROR: MeanFieldOperator only implemented for terms a+ a and a+ a+ a a on fermion modes in %s\n",
                    routine);
        std::fflush(stdout);
        FreeOperator(&W);
        return 1;
      }
    }
  }
  CompactMatrixType R;
  R.Ni = NF;
  R.Nj = NF;
  R.QComplex = (O->QComplex != 0 || rho.QComplex != 0) ? 1 : 0;
  if (InitCompactMatrix(&R) != 0) {
    FreeOperator(&W);
    return 1;
  }
  std::memcpy(R.name, O->name, 255);
  R.name[255] = '\0';
  OneElectronMatrix m(&R);

  Complex16 T{0.0, 0.0};
  for (unsigned a = 0; a < NF; ++a) {
    const Complex16 d = Density(rho, a, a);
    T.re += d.re;
    T.im += d.im;
  }
  // An imaginary part at rounding level is cleared: for T = (4, 1e-16) the limit is about 8.9e-15,
  // so T becomes real.
  if (std::fabs(T.re) * 2.220446049250313e-15 > std::fabs(T.im)) T.im = 0.0;
  // The squared modulus is tested, so a trace below about 1.5e-8 in size counts as zero and is not
  // divided by.
  const bool usable = T.re * T.re + T.im * T.im > 2.220446049250313e-16;

  // Spreading C / T over the diagonal returns C when traced with rho: C = 6 and T = 3 put 2 on
  // each diagonal element, and 2 * 3 = 6.
  if (usable && W.l[0].N != 0) m.AddDiagonal(Div(Value(W.l[0], 0), T));
  if (W.MaxLength >= 2) {
    const OperatorFixedLengthType& B = W.l[2];
    // The creator, stored second, is the row. The annihilator needs no mask because the check
    // above made sure its creation bit is clear.
    for (uint32_t t = 0; t < B.N; ++t) m.Add(B.o[2 * t + 1] & kModeMask, B.o[2 * t], Value(B, t));
  }
  if (W.MaxLength >= 4 && W.l[4].N != 0) {
    const OperatorFixedLengthType& B = W.l[4];
    for (uint32_t t = 0; t < B.N; ++t) {
      const uint16_t* s = B.o + size_t(t) * 4;
      // The term is V a+_i a+_j a_k a_l. Pairing one creator with one annihilator leaves the other
      // two as a matrix element, with a minus sign for the pairs (j, l) and (i, k).
      const unsigned l = s[0], k = s[1], j = s[2] & kModeMask, i = s[3] & kModeMask;
      const Complex16 V = Value(B, t);
      const Complex16 jl = Density(rho, j, l), jk = Density(rho, j, k), il = Density(rho, i, l),
                      ik = Density(rho, i, k);
      const Complex16 a = Mul(V, jl), b = Mul(V, jk), c = Mul(V, il), d = Mul(V, ik);
      m.Add(i, k, {-a.re, -a.im});
      m.Add(i, l, b);
      m.Add(j, k, c);
      m.Add(j, l, {-d.re, -d.im});
      if (usable) {
        // Takes off the energy that the four elements count twice. For V = 2 with i = l = 0, j = k
        // = 1 and rho = diag(1, 0.5), they give M[0][0] = 1 and M[1][1] = 2, so a trace of 2; the
        // constant 2 * (0 - 0.5) = -1 brings it to 1 = V * 1 * 0.5.
        const Complex16 x = Mul(jl, ik), y = Mul(jk, il);
        m.AddDiagonal(Div(Mul(V, {x.re - y.re, x.im - y.im}), T));
      }
    }
    if (dft) {
      // Needs W still alive, and sits inside the test for two-particle terms because the average
      // reads l[4].
      const Complex16 U = AveragePairInteraction(W, NF);
      for (unsigned i = 0; i < NF; ++i)
        for (unsigned j = 0; j < NF; ++j) m.Add(i, j, Mul(U, Density(rho, j, i)));
    }
  }
  FreeOperator(&W);
  *M = std::move(R);
  return 0;
}

}  // namespace

// Average over pairs of the direct minus exchange pair energies, looked up without reordering.
Complex16 AveragePairInteraction(const OperatorType& W, unsigned NF) {
  // W must have a block of length 4, since l[4] is read without a test. For i = j the direct and
  // exchange strings are identical and cancel.
  Complex16 S{0.0, 0.0};
  const bool complex = W.l[4].QComplex == 1;
  for (unsigned i = 0; i < NF; ++i) {
    for (unsigned j = 0; j < NF; ++j) {
      const uint16_t direct[4] = {uint16_t(i), uint16_t(j), uint16_t(j | kCreationBit), uint16_t(i | kCreationBit)};
      const uint16_t exchange[4] = {uint16_t(j), uint16_t(i), uint16_t(j | kCreationBit), uint16_t(i | kCreationBit)};
      Complex16 a, b;
      if (complex) {
        a = ComplexOperatorPrefactorLader(&W, direct, 4);
        b = ComplexOperatorPrefactorLader(&W, exchange, 4);
      } else {
        a = {RealOperatorPrefactorLader(&W, direct, 4), 0.0};
        b = {RealOperatorPrefactorLader(&W, exchange, 4), 0.0};
      }
      S.re += a.re - b.re;
      S.im += a.im - b.im;
    }
  }
  // Avoids a division by zero, as there are no pairs for NF of 0 or 1.
  if (NF <= 1) return S;
  const double pairs = double(NF) * double(NF - 1) / 2.0;
  return {S.re / pairs, S.im / pairs};
}

int MeanFieldOperatorOneElectronMatrix(const OperatorType* O, CompactMatrixType* M, const CompactMatrixType& rho) {
  return MeanField(O, M, rho, false, "MeanFieldOperatorOneElectronMatrix");
}

int MeanFieldOperatorOneElectronMatrixWithDFTInteraction(const OperatorType* O, CompactMatrixType* M,
                                                         const CompactMatrixType& rho) {
  return MeanField(O, M, rho, true, "MeanFieldOperatorOneElectronMatrixWithDFTInteraction");
}

int OperatorQuadraticPartMatrix(const OperatorType* O, CompactMatrixType* M) {
  // Ordering comes first because it can create quadratic terms: a_0 a+_0 becomes 1 - a+_0 a_0,
  // which puts -1 at (0, 0) and leaves the constant out.
  OperatorType W{};
  if (NormalOrderedCopy(O, &W) != 0) {
    std::printf("NormalOrderOperator failed in OperatorQuadraticPartMatrix\n");
    std::fflush(stdout);
    return 1;
  }
  CompactMatrixType R;
  const int status = OperatorCrAnLength2ToOneElectronCompactMatrix(&W, &R);
  // Freed before the status is tested, so both outcomes release the copy.
  FreeOperator(&W);
  if (status != 0) return 1;
  // The converted matrix may be real although O is flagged complex; it is widened so that its type
  // follows O.
  if (O->QComplex != 0 && !R.QComplex && MakeCompactRealMatrixComplex(&R) != 0) return 1;
  std::memcpy(R.name, O->name, 255);
  R.name[255] = '\0';
  *M = std::move(R);
  return 0;
}

