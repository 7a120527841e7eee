// One-particle basis change of wave functions: each source determinant is rebuilt occupied mode by
// occupied mode by applying one-body creation operators made from the columns of M, and the image,
// weighted by the source coefficient, is added to the target.
#include "manybody/wavefunction/wavefunction_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "manybody/apply/operator_apply.h"
#include "manybody/operator/operator.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_convert.h"

namespace {

constexpr double kTruncate = 2.220446049250313e-15;

// An operator released at the end of its scope.
struct ScopedOperator {
  OperatorType O{};
  bool live = false;
  ~ScopedOperator() { Release(); }
  void Release() {
    if (live) FreeOperator(&O);
    live = false;
  }
};

// One-body operator of length-1 creators on the modes of psi (terms added by the caller).
bool InitCreatorOperator(ScopedOperator* op, const WaveFunctionType& like) {
  op->Release();
  op->live = true;
  if (InitOperator(&op->O) != 0) return false;
  op->O.NFermion = like.NFermion;
  op->O.NBoson = like.NBoson;
  op->O.NWord = like.NWord;
  return InitOperatorFixedLength(&op->O, 1, 8) == 0;
}

// Real operator holding c+_u as term u for every fermion mode u, values 0 until set per column.
bool InitRealColumnOperator(ScopedOperator* op, const WaveFunctionType& like) {
  if (!InitCreatorOperator(op, like)) return false;
  for (uint32_t u = 0; u < like.NFermion; ++u) {
    const uint16_t code = static_cast<uint16_t>(u | 0x8000u);
    if (RealOperatorAddLader(&op->O, &code, 1, 0.0) != 0) return false;
  }
  return true;
}

// Complex operator sum_u conj(M[u][o]) c+_u, leaving out negligible elements.
bool InitComplexColumnOperator(ScopedOperator* op, const WaveFunctionType& like, const MatrixType& M, uint32_t o) {
  if (!InitCreatorOperator(op, like)) return false;
  for (uint32_t u = 0; u < like.NFermion; ++u) {
    const double re = M.re[u][o], im = M.complex ? M.im[u][o] : 0.0;
    if (!(std::fabs(re) + std::fabs(im) > kTruncate)) continue;
    const uint16_t code = static_cast<uint16_t>(u | 0x8000u);
    if (ComplexOperatorAddLader(&op->O, &code, 1, re, -im) != 0) return false;
  }
  return true;
}

bool ModesMatch(const WaveFunctionType& psi, const WaveFunctionType& phi, const MatrixType& M, const char* caller) {
  if (psi.NFermion != phi.NFermion || psi.NBoson != phi.NBoson) {
    std::printf("Error in %s: the target has %u fermion and %u boson modes, the source %u and %u\n", caller,
                psi.NFermion, psi.NBoson, phi.NFermion, phi.NBoson);
    std::fflush(stdout);
    return false;
  }
  if (M.Ni < 0 || M.Nj < 0 || uint32_t(M.Ni) < psi.NFermion || uint32_t(M.Nj) < psi.NFermion) {
    std::printf("Error in %s: a matrix of %i x %i does not cover the %u fermion modes\n", caller, M.Ni, M.Nj,
                psi.NFermion);
    std::fflush(stdout);
    return false;
  }
  return true;
}

void PrintBosonNotice() {
  std::printf("Boson rotation not yet implemted\n");
  std::fflush(stdout);
}

// T (real when ComplexT is false) = image of det: the vacuum with det's boson occupations, then the
// creators of det's occupied fermion modes in decreasing order, so that the image is
// A_o1 A_o2 ... A_ok |vacuum> with the factors in the order of the determinant's own creators
// (c+_o1 ... c+_ok |vacuum>): the identity then maps every determinant onto itself, and the sign
// does not depend on the particle number. `column` is the reused real operator of the real
// kernels. 0, or 1 after a message.
template <bool ComplexT>
int BuildImage(WaveFunctionType* T, const uint8_t* det, const MatrixType& M, ScopedOperator* column,
               std::vector<uint8_t>& vacuum, const char* caller) {
  const uint32_t NF = T->NFermion;
  const uint32_t fermionBytes = WaveFunctionFermionBytes(NF);
  std::fill(vacuum.begin(), vacuum.begin() + fermionBytes, 0);
  std::copy(det + fermionBytes, det + T->NWord, vacuum.begin() + fermionBytes);
  const int added = ComplexT ? ComplexWaveFunctionAddElement(T, vacuum.data(), 1.0, 0.0)
                             : RealWaveFunctionAddElement(T, vacuum.data(), 1.0);
  if (added != 0) {
    std::printf("WaveFunctionAddElement failed in %s\n", caller);
    std::fflush(stdout);
    return 1;
  }
  ScopedOperator sparse;
  for (uint32_t o = NF; o-- > 0;) {
    if (!(det[o >> 3] & (0x80u >> (o & 7)))) continue;
    WaveFunctionType next;
    int status;
    if constexpr (ComplexT) {
      if (!InitComplexColumnOperator(&sparse, *T, M, o)) {
        std::printf("Could not build the creation operator in %s\n", caller);
        std::fflush(stdout);
        return 1;
      }
      status = OperatorPsiCC(sparse.O, *T, &next);
      sparse.Release();
    } else {
      double* values = column->O.l[1].VRe;
      for (uint32_t u = 0; u < NF; ++u) values[u] = M.re[u][o];
      status = OperatorPsiRR(column->O, *T, &next);
    }
    if (status != 0) {
      std::printf("%s failed in %s\n", ComplexT ? "OperatorPsiCC" : "OperatorPsiRR", caller);
      std::fflush(stdout);
      return 1;
    }
    if constexpr (!ComplexT) RealWaveFunctionTruncateBasis(&next, kTruncate);
    WaveFunctionFree(T);
    *T = next;
  }
  return 0;
}

enum class Kernel { RRR, CRC, CCR, CCC };

template <Kernel K>
int MappedAdd(WaveFunctionType* psi, const WaveFunctionType& phi, const MatrixType& M, const char* caller) {
  constexpr bool complexT = K == Kernel::CRC || K == Kernel::CCC;
  if (!ModesMatch(*psi, phi, M, caller)) return 1;
  WaveFunctionType T;
  T.NFermion = psi->NFermion;
  T.NBoson = psi->NBoson;
  T.NBitsKey = psi->NBitsKey;
  T.QComplex = complexT ? 1 : 0;
  if (WaveFunctionInit(&T) != 0) {
    std::printf("WaveFunctionInit failed in %s\n", caller);
    std::fflush(stdout);
    return 1;
  }
  ScopedOperator column;
  if (!complexT && !InitRealColumnOperator(&column, T)) {
    std::printf("Could not build the creation operator in %s\n", caller);
    std::fflush(stdout);
    WaveFunctionFree(&T);
    return 1;
  }
  std::vector<uint8_t> vacuum(T.NWord == 0 ? 1 : T.NWord);
  bool noticed = false;
  for (uint32_t c = 1; c <= phi.N; ++c) {
    if (T.NBoson > 0 && !noticed) {
      PrintBosonNotice();
      noticed = true;
    }
    WaveFunctionReset(&T);
    if (BuildImage<complexT>(&T, WaveFunctionDet(phi, c), M, &column, vacuum, caller) != 0) {
      WaveFunctionFree(&T);
      return 1;
    }
    const double re = WaveFunctionRe(phi, c);
    int status;
    if constexpr (K == Kernel::RRR)
      status = RealWaveFunctionAddMultipliedUnionBasis(psi, T, re);
    else if constexpr (K == Kernel::CCR)
      status = ComplexRealWaveFunctionAddComplexMultipliedUnionBasis(psi, T, re, WaveFunctionIm(phi, c));
    else if constexpr (K == Kernel::CRC)
      status = ComplexWaveFunctionAddMultipliedUnionBasis(psi, T, re);
    else
      status = ComplexWaveFunctionAddComplexMultipliedUnionBasis(psi, T, re, WaveFunctionIm(phi, c));
    if (status != 0) {
      // The addition took its partial contribution out again; the image of this determinant is
      // missing, so the result is incomplete.
      std::printf("WaveFunctionAddMultipliedUnionBasis failed in %s\n", caller);
      std::fflush(stdout);
      WaveFunctionFree(&T);
      return 1;
    }
  }
  if constexpr (K == Kernel::RRR)
    RealWaveFunctionTruncateBasis(psi, kTruncate);
  else
    ComplexWaveFunctionTruncateBasis(psi, kTruncate);
  WaveFunctionFree(&T);
  return 0;
}

template <bool ComplexT>
int MappedDet(WaveFunctionType* psi, unsigned char* det, const MatrixType& M, const char* caller) {
  if (!ModesMatch(*psi, *psi, M, caller)) return 1;
  ScopedOperator column;
  if (!ComplexT && !InitRealColumnOperator(&column, *psi)) {
    std::printf("Could not build the creation operator in %s\n", caller);
    std::fflush(stdout);
    return 1;
  }
  std::vector<uint8_t> vacuum(psi->NWord == 0 ? 1 : psi->NWord);
  if (BuildImage<ComplexT>(psi, det, M, &column, vacuum, caller) != 0) return 1;
  if (psi->NBoson > 0) {
    PrintBosonNotice();
    return 1;
  }
  return 0;
}

}  // namespace

int MappedWaveFunctionAddRRR(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M) {
  return MappedAdd<Kernel::RRR>(psi, phi, M, "MappedWaveFunctionAddRRR");
}
int MappedWaveFunctionAddCRC(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M) {
  return MappedAdd<Kernel::CRC>(psi, phi, M, "MappedWaveFunctionAddCRC");
}
int MappedWaveFunctionAddCCR(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M) {
  return MappedAdd<Kernel::CCR>(psi, phi, M, "MappedWaveFunctionAddCCR");
}
int MappedWaveFunctionAddCCC(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M) {
  return MappedAdd<Kernel::CCC>(psi, phi, M, "MappedWaveFunctionAddCCC");
}

int MappedWaveFunctionAdd(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M) {
  if (!psi->QComplex && !phi.QComplex && !M.complex) return MappedWaveFunctionAddRRR(psi, phi, M);
  if (!psi->QComplex && MakeComplexWaveFunctionFromReal(psi, *psi) != 0) {
    std::printf("MakeComplexWaveFunctionFromReal failed in MappedWaveFunctionAdd\n");
    std::fflush(stdout);
    return 1;
  }
  if (phi.QComplex && M.complex) return MappedWaveFunctionAddCCC(psi, phi, M);
  if (phi.QComplex) return MappedWaveFunctionAddCCR(psi, phi, M);
  return MappedWaveFunctionAddCRC(psi, phi, M);
}

int RotateWaveFunction(WaveFunctionType* psi, WaveFunctionType phi, const MatrixType& M) {
  psi->NFermion = phi.NFermion;
  psi->NBoson = phi.NBoson;
  psi->QComplex = phi.QComplex;
  psi->NBitsKey = phi.NBitsKey;
  if (WaveFunctionInit(psi) != 0) {
    std::printf("WaveFunctionInit failed in RotateWaveFunction\n");
    std::fflush(stdout);
    return 1;
  }
  return MappedWaveFunctionAdd(psi, phi, M);
}

int RealMappedDetToWaveFunction(WaveFunctionType* psi, unsigned char* det, const MatrixType& M) {
  return MappedDet<false>(psi, det, M, "RealMappedDetToWaveFunction");
}
int ComplexMappedDetToWaveFunction(WaveFunctionType* psi, unsigned char* det, const MatrixType& M) {
  return MappedDet<true>(psi, det, M, "ComplexMappedDetToWaveFunction");
}
