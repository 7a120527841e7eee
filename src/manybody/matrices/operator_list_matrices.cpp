// Operator matrices over lists of functions and over the states A_i|psi> of one state.
#include "manybody/matrices/operator_list_matrices.h"

#include <cmath>
#include <cstdio>

#include "host/parallel_work.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/operator/ladder.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

namespace {

void Message(const char* line) {
  // puts appends the newline, and the flush makes the line appear at once when stdout goes to a
  // pipe or a log file and would otherwise sit in its buffer during a long calculation.
  std::puts(line);
  std::fflush(stdout);
}

// <a|b> of two real functions on one basis, summed with compensation over the slots of a, in
// fixed runs (the same bits at every thread count).
double CompensatedOverlap(const WaveFunctionType& a, const WaveFunctionType& b) {
  // The product pairs slot k of a with slot k of b without comparing determinants, so both
  // functions must number their basis alike; only a.N sets the range.
  return korvan::RunOrderedSum(long(a.N), korvan::WorthParallel(double(a.N)), [&](long k) {
    return WaveFunctionRe(a, uint32_t(k)) * WaveFunctionRe(b, uint32_t(k));
  });
}

// A product target for factors X and Y (length blocks up to the summed MaxLength).
struct ProductOperator {
  OperatorType O{};
  bool ready = false;
  ProductOperator() = default;
  // The object owns the storage of O, and a copy would have the destructor free it twice.
  ProductOperator(const ProductOperator&) = delete;
  ProductOperator& operator=(const ProductOperator&) = delete;
  ~ProductOperator() {
    if (ready) FreeOperator(&O);
  }
  // O = op(X) Y in the standard normal order; false on failure.
  bool Form(const OperatorType& X, const OperatorType& Y, char xset) {
    if (InitOperatorForMult(&O, 2, &X, &Y) != 0) return false;
    // Set before the multiplication, so that the destructor also frees a target that was set up
    // but whose product then failed. Each product takes a fresh object, since a second call would
    // set up O over the one still held.
    ready = true;
    return OperatorMultiply2NormalOrder(&O, X, Y, xset, 'N', QDetNotOrderedFcFaBcBa) == 0;
  }
};

bool SameModes(const OperatorType& O, const WaveFunctionType& psi) {
  return O.NFermion == psi.NFermion && O.NBoson == psi.NBoson;
}

// For a real matrix the imaginary part is dropped without notice.
void StoreElement(CompactMatrixType* M, unsigned i, unsigned j, double re, double im) {
  if (M->QComplex)
    M->C(i, j) = Complex16{re, im};
  else
    M->Re(i, j) = re;
}

}  // namespace

// Applies O once to each function and takes the dot products of that image with the functions from
// j onwards, n(n+1)/2 in all; the other triangle follows by conjugation, which holds only for a
// Hermitian O. M is replaced at the very end, so a failure leaves it as it was.
int CalculateHermitianMatrixElements(const std::vector<WaveFunctionType>& psi, const OperatorType& O,
                                     CompactMatrixType& M) {
  const unsigned n = unsigned(psi.size());
  CompactMatrixType R;
  R.Ni = n;
  R.Nj = n;
  R.QComplex = 0;
  if (O.QComplex != 0) R.QComplex = int32_t(O.QComplex);
  // One complex function is enough to make the whole matrix complex, and the search stops at the
  // first.
  for (unsigned j = 0; j < n && R.QComplex == 0; ++j)
    if (psi[j].QComplex != 0) R.QComplex = int32_t(psi[j].QComplex);
  if (InitCompactMatrix(&R) != 0) {
    Message("InitCompactMatrix failed in CalculateHermitianMatrixElements");
    return 1;
  }
  for (unsigned j = 0; j < n; ++j) {
    WaveFunctionType image{};
    if (OperatorPsi(O, psi[j], &image) != 0) {
      WaveFunctionFree(&image);
      Message("OperatorPsi failed in CalculateHermitianMatrixElements");
      return 1;
    }
    for (unsigned c = j; c < n; ++c) {
      double re = 0.0, im = 0.0;
      WaveFunctionDotProduct(psi[c], image, &re, &im);
      if (R.QComplex) {
        R.C(j, c) = Complex16{re, im};
        R.C(c, j) = Complex16{re, -im};
        // With c equal to j the line above has just overwritten the diagonal with the sign of im
        // turned, so the value is stored once more as computed.
        if (c == j) R.C(j, j) = Complex16{re, im};
      } else {
        R.Re(j, c) = re;
        R.Re(c, j) = re;
      }
    }
    WaveFunctionFree(&image);
  }
  M = std::move(R);
  return 0;
}

// Works without forming O|psi>: it walks the determinants of the last function, applies each term
// of O to each of them and adds the contribution to all n by n elements at once, so the ladder
// work and the look-up are shared by all pairs. The functions must all number their determinants
// as the last one does, as the indices i and d are used for every one of them; only the modes and
// realness are checked.
int CalculateBlockMatrixElements(const std::vector<WaveFunctionType>& psi, const OperatorType& O,
                                 CompactMatrixType& M) {
  const unsigned n = unsigned(psi.size());
  // The last function serves as the basis below, and back() on an empty vector is undefined.
  if (n == 0) {
    Message("Error in CalculateBlockMatrixElements: the list of functions is empty");
    return 1;
  }
  bool real = O.QComplex == 0;
  for (const WaveFunctionType& f : psi) real = real && f.QComplex == 0 && SameModes(O, f);
  if (!real) {
    Message("Error in CalculateBlockMatrixElements: the operator and the functions must be real and have the same "
            "modes");
    return 1;
  }
  CompactMatrixType R;
  R.Ni = n;
  R.Nj = n;
  R.QComplex = 0;
  if (InitCompactMatrix(&R) != 0) {
    Message("InitCompactMatrix failed in CalculateBlockMatrixElements");
    return 1;
  }
  const WaveFunctionType& basis = psi.back();
  const uint32_t nw = basis.NWord;
  std::vector<uint8_t> scratch(nw + 1);
  std::vector<double> left(n), right(n);
  double* out = R.RealData();
  for (uint32_t i = 1; i <= basis.N; ++i) {
    const uint8_t* det = WaveFunctionDet(basis, i);
    for (unsigned l = 0; l < n; ++l) left[l] = WaveFunctionRe(psi[l], i);
    for (unsigned length = 0; length <= O.MaxLength; ++length) {
      const OperatorFixedLengthType& B = O.l[length];
      for (uint32_t t = 0; t < B.N; ++t) {
        // The ladder operators change the determinant in place, so every term starts from a fresh
        // copy.
        WaveFunctionDetCopy(scratch.data(), det, nw);
        // A constant term has no ladder operators: the factor is 1 and the determinant stays, so d
        // comes out as i. Otherwise the operators of term t start at t times length in B.o.
        const double f = length == 0 ? 1.0 : OperatorLader(scratch.data(), B.o + size_t(t) * length, length, O.NFermion);
        // Written as a negated comparison so that a NaN factor is skipped too.
        if (!(std::fabs(f) > 2.2250738585072014e-307)) continue;
        const uint32_t d = GetDeterminantIndex(basis, scratch.data());
        // Index 0 means that the term leads out of the basis, where none of the functions has a
        // coefficient.
        if (d == 0) continue;
        const double v = f * B.VRe[t];
        for (unsigned h = 0; h < n; ++h) right[h] = WaveFunctionRe(psi[h], d);
        // Row l gains v left[l] right[h] in column h. With v = 2, left = (1, 3) and right = (4,
        // 5), row 0 gains 8 and 10, row 1 gains 24 and 30.
        for (unsigned l = 0; l < n; ++l) {
          const double a = v * left[l];
          for (unsigned h = 0; h < n; ++h) out[size_t(l) * n + h] += a * right[h];
        }
      }
    }
  }
  M = std::move(R);
  return 0;
}

// Solves the eigenproblem of O within the span of functions that need not be orthonormal: the
// matrix H and the overlaps S are brought to an orthonormal basis by T, the transformed matrix is
// diagonalised, and the product E T expresses the result in the given functions again. Both
// outputs are emptied first and filled last, so they are empty after any failure.
int CalculateBlockEigensystemOnBasis(const std::vector<WaveFunctionType>& psi, const OperatorType& O,
                                     CompactMatrixType& eigenvectors, std::vector<double>& eigenvalues) {
  eigenvectors = CompactMatrixType{};
  // The swap with a temporary also releases the old storage, which clear() would keep.
  std::vector<double>().swap(eigenvalues);
  CompactMatrixType H;
  if (CalculateBlockMatrixElements(psi, O, H) != 0) return 1;
  Message("BlockElements calculated");
  const unsigned n = unsigned(psi.size());
  CompactMatrixType S;
  S.Ni = n;
  S.Nj = n;
  S.QComplex = 0;
  if (InitCompactMatrix(&S) != 0) {
    Message("InitCompactMatrix failed in CalculateBlockEigensystemOnBasis");
    return 1;
  }
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = i; j < n; ++j) {
      const double s = CompensatedOverlap(psi[i], psi[j]);
      S.Re(i, j) = s;
      S.Re(j, i) = s;
    }
  Message("Olap calculated");
  CompactMatrixType T, Hon, E;
  if (TransformMatrixToONB(S, H, T, Hon) != 0) {
    Message("TransformMatrixToONB failed in CalculateBlockEigensystemOnBasis");
    return 1;
  }
  std::vector<double> values(H.Ni, 0.0);
  if (CompactMatrixEigensystem(&Hon, &E, values.data()) != 0) {
    Message("CompactMatrixEigensystem failed in CalculateBlockEigensystemOnBasis");
    return 1;
  }
  CompactMatrixType V;
  if (CompactMatrixMultiply('N', 'N', E, T, &V) != 0) {
    Message("Could not initialize matrix in CompactMatrixMultiply");
    return 1;
  }
  eigenvectors = std::move(V);
  eigenvalues = std::move(values);
  return 0;
}

// The caller sets up M beforehand: its sizes choose how many operators are used, and its kind
// whether imaginary parts are kept. H A_j is formed once per column and reused for every row.
// After a failed product M may be partly filled.
int PsiOppListOperatorOppListPsi(const WaveFunctionType* psi, const std::vector<OperatorType*>& A,
                                 const OperatorType* H, CompactMatrixType* M) {
  const unsigned rows = M->Ni, cols = M->Nj;
  const unsigned need = rows > cols ? rows : cols;
  if (A.size() < need) {
    std::printf("Error in PsiOppListOperatorOppListPsi: %zu operators for a matrix of %u by %u\n", A.size(), rows,
                cols);
    std::fflush(stdout);
    return 1;
  }
  bool fits = SameModes(*H, *psi);
  for (unsigned k = 0; k < need; ++k) fits = fits && SameModes(*A[k], *psi);
  if (!fits) {
    Message("Error in PsiOppListOperatorOppListPsi: the operators and the function must have the same numbers of "
            "fermion and boson modes");
    return 1;
  }
  if (rows == 0 || cols == 0) return 0;
  // One triangle suffices when (A_i^dagger H A_j)^dagger = A_j^dagger H A_i, that is, H Hermitian.
  const bool hermitian = rows == cols && isOperatorAlmostHermitian(*H, 1e-14);
  int failed = 0;
  // Threads share M without a lock because column j writes only its own elements and, in the
  // Hermitian case, their mirror images in row j, which no other column touches.
  const bool parallel = M->QComplex == 0 && cols > 1;
#pragma omp parallel for schedule(dynamic, 1) if (parallel) reduction(| : failed)
  for (unsigned j = 0; j < cols; ++j) {
    ProductOperator HA;
    if (!HA.Form(*H, *A[j], 'N')) {
      failed = 1;
      continue;
    }
    // In the Hermitian case column 2 evaluates rows 0, 1 and 2 and sets (2, 0) and (2, 1) from the
    // conjugates. The work thus grows with j, which the dynamic schedule evens out.
    const unsigned last = hermitian ? j + 1 : rows;
    for (unsigned i = 0; i < last; ++i) {
      ProductOperator T;
      if (!T.Form(*A[i], HA.O, 'D')) {
        failed = 1;
        // Leaves only the loop over rows; the remaining columns still run, and the reduction
        // carries the failure out to the check after them.
        break;
      }
      double re = 0.0, im = 0.0;
      PsiOperatorPsi(T.O, *psi, &re, &im);
      StoreElement(M, i, j, re, im);
      if (hermitian && i != j) StoreElement(M, j, i, re, -im);
    }
  }
  if (failed) {
    Message("Error in PsiOppListOperatorOppListPsi: an operator product could not be formed");
    return 1;
  }
  return 0;
}

int PsiOppListOppListPsi(const WaveFunctionType* psi, const std::vector<OperatorType*>& A, CompactMatrixType* M) {
  const unsigned rows = M->Ni, cols = M->Nj;
  const unsigned need = rows > cols ? rows : cols;
  if (A.size() < need || M->QComplex != 0) {
    Message("Error in PsiOppListOppListPsi: a real matrix and an operator for every row and column are needed");
    return 1;
  }
  for (unsigned k = 0; k < need; ++k)
    if (!SameModes(*A[k], *psi)) {
      Message("Error in PsiOppListOppListPsi: the operators and the function must have the same modes");
      return 1;
    }
  for (unsigned i = 0; i < rows; ++i)
    for (unsigned k = i; k < cols; ++k) {
      ProductOperator T;
      // The adjoint falls on the first factor, A_k, so the product is A_k^dagger A_i, whose real
      // part alone is kept.
      if (!T.Form(*A[k], *A[i], 'D')) {
        Message("Error in PsiOppListOppListPsi: an operator product could not be formed");
        return 1;
      }
      double re = 0.0, im = 0.0;
      PsiOperatorPsi(T.O, *psi, &re, &im);
      M->Re(i, k) = re;
      // The mirror element is written only where it exists: in a 2 by 3 matrix (0, 1) also fills
      // (1, 0), while (0, 2) has no partner.
      if (k < rows && i < cols) M->Re(k, i) = re;
    }
  return 0;
}
