// Read-outs of the one-particle (length-2) part of an operator: trace averages over mode lists
// and the coefficient array of the creation-annihilation terms.
#include <cstdio>

#include "manybody/operator/operator.h"
#include "numeric/compact_matrix.h"

namespace {

// Sum over the length-2 terms of +v per listed mode for n_m-like terms (x = annihilation of m)
// and -v per listed mode for terms whose second code annihilates the first one's mode.
template <class T, class Get>
T TraceSum(const OperatorFixedLengthType& B, const unsigned short* modes, int n, Get get) {
  T sum{};
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t x = B.o[2 * t];
    const uint16_t y = B.o[2 * t + 1];
    if (y == (x & kModeMask)) {
      for (int i = 0; i < n; ++i)
        if (modes[i] == y) sum -= get(t);
    } else if (x == (y & kModeMask)) {
      for (int i = 0; i < n; ++i)
        if (modes[i] == x) sum += get(t);
    }
  }
  return sum;
}

}  // namespace

double RealOperatorTraceAverage(OperatorType O, unsigned short* modes, int n) {
  if (O.MaxLength < 2 || n <= 0) return 0.0;
  const OperatorFixedLengthType& B = O.l[2];
  if (B.QComplex == 1) return ComplexOperatorTraceAverage(O, modes, n).re;
  const double sum = TraceSum<double>(B, modes, n, [&](uint32_t t) { return B.VRe[t]; });
  return sum / static_cast<double>(n);
}

Complex16 ComplexOperatorTraceAverage(OperatorType O, unsigned short* modes, int n) {
  if (O.MaxLength < 2 || n <= 0) return Complex16{0.0, 0.0};
  const OperatorFixedLengthType& B = O.l[2];
  if (B.QComplex == 0) return Complex16{RealOperatorTraceAverage(O, modes, n), 0.0};
  Complex16 sum = TraceSum<Complex16>(B, modes, n, [&](uint32_t t) { return B.V[t]; });
  return sum / static_cast<double>(n);
}

Complex16 OperatorTraceAverage(OperatorType O, unsigned short* modes, int n) {
  if (O.MaxLength < 2) return Complex16{0.0, 0.0};
  if (O.l[2].QComplex == 0) return Complex16{RealOperatorTraceAverage(O, modes, n), 0.0};
  return ComplexOperatorTraceAverage(O, modes, n);
}

int OperatorLength2ToOneElectronArray(const OperatorType* O, std::vector<Complex16>* M, int* complex,
                                      unsigned* skipped) {
  const unsigned NF = O->NFermion;
  M->assign(static_cast<size_t>(NF) * NF, Complex16{0.0, 0.0});
  *complex = 0;
  *skipped = 0;
  if (O->MaxLength < 2) return 0;
  const OperatorFixedLengthType& B = O->l[2];
  *complex = B.QComplex == 1 ? 1 : 0;
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t x = B.o[2 * t];
    const uint16_t y = B.o[2 * t + 1];
    // Only (annihilation of fermion j, then creation of fermion i) belongs to the matrix; the
    // creation bit is cleared before a code becomes an index.
    const unsigned j = x & kModeMask;
    const unsigned i = y & kModeMask;
    if ((x & kCreationBit) != 0 || (y & kCreationBit) == 0 || i >= NF || j >= NF) {
      ++*skipped;
      continue;
    }
    M->at(static_cast<size_t>(i) * NF + j) += B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
  }
  return 0;
}

int OperatorCrAnLength2ToOneElectronCompactMatrix(const OperatorType* O, CompactMatrixType* M) {
  std::vector<Complex16> elements;
  int complex = 0;
  unsigned skipped = 0;
  OperatorLength2ToOneElectronArray(O, &elements, &complex, &skipped);
  M->Ni = O->NFermion;
  M->Nj = O->NFermion;
  M->QComplex = complex;
  if (InitCompactMatrix(M) != 0) {
    std::printf("InitCompactMatrix failed in OperatorCrAnLength2ToOneElectronCompactMatrix\n");
    return 1;
  }
  const size_t n = elements.size();
  if (complex) {
    Complex16* data = M->ComplexData();
    for (size_t e = 0; e < n; ++e) data[e] = elements[e];
  } else {
    double* data = M->RealData();
    for (size_t e = 0; e < n; ++e) data[e] = elements[e].re;
  }
  return 0;
}

int OperatorToOneElectronMatrix(const OperatorType*, MatrixType*) {
  std::printf("Error in OperatorToOneElectronMatrix: not available; use "
              "OperatorCrAnLength2ToOneElectronCompactMatrix\n");
  std::fflush(stdout);
  return 1;
}
