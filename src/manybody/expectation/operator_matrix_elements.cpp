// Operator matrices between lists of wave functions.
//
// With several bras the ket's image O|ket_j> is built once and projected on every bra (one
// application and m cheap overlaps per column); a single bra, or an application that runs out of
// memory, falls back to the transition kernel per element, which builds nothing.
#include "manybody/expectation/operator_matrix_elements.h"

#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_algebra.h"

namespace {

// From this many bras on, one application per ket beats one transition kernel per element.
constexpr unsigned kBrasForOneApplication = 3;

void Store(MatrixType* M, unsigned i, unsigned j, double re, double im) {
  M->re[i][j] = re;
  if (M->complex) M->im[i][j] = im;
}

void ElementByKernel(const OperatorType& O, const WaveFunctionType& bra, const WaveFunctionType& ket, double* re,
                     double* im) {
  *re = 0.0;
  *im = 0.0;
  if (QWaveFunctionSame(&bra, &ket))
    PsiOperatorPsi(O, ket, re, im);
  else
    PsiPrimeOperatorPsi(O, bra, ket, re, im);
}

}  // namespace

int PsiPrimeOperatorPsiMatrix(const OperatorType& O, const WaveFunctionType* bra, unsigned m,
                              const WaveFunctionType* ket, unsigned n, MatrixType* M) {
  for (unsigned j = 0; j < n; ++j) {
    if (m >= kBrasForOneApplication) {
      WaveFunctionType image{};
      if (OperatorPsi(O, ket[j], &image) == 0) {
        for (unsigned i = 0; i < m; ++i) {
          double re = 0.0, im = 0.0;
          WaveFunctionDotProduct(bra[i], image, &re, &im);
          Store(M, i, j, re, im);
        }
        WaveFunctionFree(&image);
        continue;
      }
      WaveFunctionFree(&image);
    }
    for (unsigned i = 0; i < m; ++i) {
      double re, im;
      ElementByKernel(O, bra[i], ket[j], &re, &im);
      Store(M, i, j, re, im);
    }
  }
  return 0;
}

int PsiOperatorPsiMatrix(const OperatorType& O, const WaveFunctionType* psi, unsigned n, MatrixType* M) {
  return PsiPrimeOperatorPsiMatrix(O, psi, n, psi, n, M);
}
