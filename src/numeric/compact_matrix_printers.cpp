// Plain row-by-row text of a dense matrix.
#include "numeric/compact_matrix_printers.h"

void StreamPrintMinimalElement(double x, FILE* stream) { std::fprintf(stream, "%17.10E ", x); }

void StreamPrintMinimalElement(const Complex16& z, FILE* stream) {
  // "not below zero" gives '+' for -0.0; a NaN is not "not below zero" by this test.
  const bool plus = z.im >= 0.0;
  std::fprintf(stream, "( %17.10E %c%17.10E I) ", z.re, plus ? '+' : '-', std::fabs(z.im));
}

int StreamPrintCompactMatrixMinimal(const CompactMatrixType& M, FILE* stream) {
  const size_t need = M.ElementCount() * (M.QComplex ? 2 : 1);
  if (M.data.size() < need) {
    std::fprintf(stream, "Error in StreamPrintCompactMatrixMinimal: matrix %ux%u holds no storage\n", M.Ni, M.Nj);
    return 1;
  }
  for (uint32_t i = 0; i < M.Ni; ++i) {
    for (uint32_t j = 0; j < M.Nj; ++j) {
      if (M.QComplex)
        StreamPrintMinimalElement(M.C(i, j), stream);
      else
        StreamPrintMinimalElement(M.data[size_t(i) * M.Nj + j], stream);
    }
    std::fputc('\n', stream);
  }
  std::fputc('\n', stream);
  return 0;
}

int PrintCompactMatrixMinimal(const CompactMatrixType& M) { return StreamPrintCompactMatrixMinimal(M, stdout); }
