// Block sums, recombinations and scalar-product matrices.
#include "manybody/wavefunction/wavefunction_block_algebra.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "host/verbosity.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "manybody/wavefunction/wavefunction_sweep.h"

using wavefunction_detail::KahanAccumulator;

namespace {

// Accepts a matrix larger than rows x cols, since the callers address element (k, l) as k * Nj + l
// and use only the leading corner. The storage is therefore checked against the full Ni x Nj
// shape: a complex 3 x 4 matrix needs 24 doubles even when only 2 x 2 elements are used. The real
// or complex kind must match exactly, because it decides how the doubles are read.
bool MatrixFits(const CompactMatrixType& M, unsigned rows, unsigned cols, bool complex, const char* where) {
  const size_t need = size_t(M.Ni) * M.Nj * (complex ? 2 : 1);
  if (M.Ni < rows || M.Nj < cols || (M.QComplex != 0) != complex || M.data.size() < need) {
    std::printf("Error in %s: matrix of %u x %u (%s) does not hold %u x %u %s elements\n", where, M.Ni, M.Nj,
                M.QComplex ? "complex" : "real", rows, cols, complex ? "complex" : "real");
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Returns 0 on success, like the two adders behind it. The real one takes no imaginary parts, so
// im is ignored there and callers may pass their unused buffer.
template <bool Complex>
int BlockAdd(WaveFunctionType* a, const uint8_t* det, const double* re, const double* im, unsigned n) {
  return Complex ? ComplexBlockWaveFunctionAddElement(a, det, re, im, n) : RealBlockWaveFunctionAddElement(a, det, re, n);
}

// a_k += b_k over the union of the bases; a failed add takes back what was added.
bool SameModes(const WaveFunctionType& a, const WaveFunctionType& b, const char* where) {
  // Only the byte length is compared. An add hashes and copies a determinant of b with the NWord
  // of a, so the two lengths have to agree before the first element is handed over.
  if (a.NWord == b.NWord) return true;
  std::printf("Error in %s: determinants of %u and %u bytes\n", where, a.NWord, b.NWord);
  return false;
}

// Adds member by member, so both arrays need n members. On failure the coefficients of a are
// restored up to rounding, but determinants that were already appended stay in its basis with
// coefficients near zero.
template <bool Complex>
int UnionAdd(WaveFunctionType* a, const WaveFunctionType* b, unsigned n) {
  if (n == 0) return 0;
  if (!SameModes(a[0], b[0], "BlockWaveFunctionAddUnionBasis")) return 1;
  std::vector<double> re(n), im(n);
  const uint32_t nb = b[0].N;
  // Elements are numbered from 1, and index 0 means "not found". The unsigned counter may thus
  // reach 0, which ends the loop.
  for (uint32_t i = nb; i >= 1; --i) {
    for (unsigned k = 0; k < n; ++k) {
      re[k] = WaveFunctionRe(b[k], i);
      if constexpr (Complex) im[k] = WaveFunctionIm(b[k], i);
    }
    if (BlockAdd<Complex>(a, WaveFunctionDet(b[0], i), re.data(), im.data(), n) == 0) continue;
    // The add that failed at i changed no coefficient, because the block grows before anything is
    // written. Only the elements above i are undone: with nb = 5 and a failure at i = 3, these are
    // 5 and 4.
    for (uint32_t j = nb; j > i; --j) {
      for (unsigned k = 0; k < n; ++k) {
        re[k] = -WaveFunctionRe(b[k], j);
        if constexpr (Complex) im[k] = -WaveFunctionIm(b[k], j);
      }
      if constexpr (Complex) {
        // The basis-conserving add allocates nothing, so the undo cannot run out of memory in its
        // turn. It finds each determinant, since the loop above has just added it.
        ComplexBlockWaveFunctionAddElementConserveBasis(a, WaveFunctionDet(b[0], j), re.data(), im.data(), n);
      } else {
        RealBlockWaveFunctionAddElementConserveBasis(a, WaveFunctionDet(b[0], j), re.data(), n);
      }
    }
    return 1;
  }
  return 0;
}

// a_k += sign * sum_l M[k][l] b_l (complex: conj(M[k][l])).
template <bool Complex>
int MultipliedAdd(WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                  const CompactMatrixType& M, double sign, const char* where) {
  // An empty block is a successful no-op, decided before the matrix is checked and before member 0
  // of either array is read.
  if (na == 0 || nb == 0) return 0;
  if (!MatrixFits(M, na, nb, Complex, where) || !SameModes(a[0], b[0], where)) return 1;
  const uint32_t count = b[0].N;
  std::vector<double> re(na), im(na);
  // Fills re and im with what element i of b gives to all na members. The undo calls it again
  // instead of storing earlier values, so b and M must not change during the call.
  auto contribution = [&](uint32_t i) {
    for (unsigned k = 0; k < na; ++k) {
      double vr = 0.0, vi = 0.0;
      for (unsigned l = 0; l < nb; ++l) {
        if constexpr (Complex) {
          const Complex16 m = M.ComplexData()[size_t(k) * M.Nj + l];
          const double br = WaveFunctionRe(b[l], i), bi = WaveFunctionIm(b[l], i);
          // This is conj(m) * b written out. For m = i and b = 1 it gives vr = 0 and vi = -1, that
          // is -i.
          vr += m.re * br + m.im * bi;
          vi += m.re * bi - m.im * br;
        } else {
          vr += M.data[size_t(k) * M.Nj + l] * WaveFunctionRe(b[l], i);
        }
      }
      re[k] = sign * vr;
      im[k] = sign * vi;
    }
  };
  for (uint32_t i = count; i >= 1; --i) {
    contribution(i);
    if (BlockAdd<Complex>(a, WaveFunctionDet(b[0], i), re.data(), im.data(), na) == 0) continue;
    // Recomputes the contributions of the elements already added and subtracts them without
    // growing the basis. Element i is left out because its own add did not take place.
    for (uint32_t j = i + 1; j <= count; ++j) {
      contribution(j);
      for (unsigned k = 0; k < na; ++k) {
        re[k] = -re[k];
        im[k] = -im[k];
      }
      if constexpr (Complex) {
        ComplexBlockWaveFunctionAddElementConserveBasis(a, WaveFunctionDet(b[0], j), re.data(), im.data(), na);
      } else {
        RealBlockWaveFunctionAddElementConserveBasis(a, WaveFunctionDet(b[0], j), re.data(), na);
      }
    }
    return 1;
  }
  return 0;
}

// Zeroes the whole storage, including elements outside the na x nb corner that the products fill.
void Clear(CompactMatrixType* M) { std::fill(M->data.begin(), M->data.end(), 0.0); }

// One pass over a's determinants with look-ups in b, in pieces of a fixed number of elements
// (on the pool when worth it): per piece compensated sums of all na * nb elements, joined in the
// order of the pieces after the pass. Joined as the threads came, the products differed in their
// last bits from run to run, and joined per thread's share from one thread count to the next; a
// block chain carried that into its spectra.
constexpr long kBlockDotPiece = 4096;
// Returns the products conj(a_k) * b_l in M, whose shape the caller has checked. M is cleared
// first, so it holds zeros if the sums cannot be allocated.
template <bool Complex>
int BlockDotIterateA(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                     CompactMatrixType* M) {
  Clear(M);
  const size_t parts = Complex ? 2 : 1;
  // M keeps its own row length, which may exceed nb, while the sums of a piece are packed with nb
  // per row. The joining step has to convert between the two.
  const size_t cols = M->Nj;
  const long count = long(a[0].N);
  const size_t entries = size_t(na) * nb * parts;
  const bool parallel = korvan::WorthParallel(double(count) * double(na) * double(nb));
  // Rounds up: 10000 elements make 3 pieces, the last covering 8193 to 10000. An empty basis makes
  // no piece and leaves M zero.
  const long pieces = (count + kBlockDotPiece - 1) / kBlockDotPiece;
  // Each piece's compensated sums (sum and correction per entry), made here so that no piece
  // allocates.
  std::vector<KahanAccumulator> sums;
  try {
    sums.resize(size_t(pieces) * entries);
  } catch (const std::bad_alloc&) {
    std::printf(Complex ? "Malloc failed in InitCompactMatrix for complex allocation\n"
                        : "Malloc failed in InitCompactMatrix for real allocation\n");
    return 1;
  }
  // Each piece writes only its own stretch of sums and otherwise just reads the blocks, so pieces
  // can run at the same time without a lock.
  const auto piece = [&](long q) {
    KahanAccumulator* mine = sums.data() + size_t(q) * entries;
    const long e1 = std::min(count, (q + 1) * kBlockDotPiece);
    for (long e = 1 + q * kBlockDotPiece; e <= e1; ++e) {
      const uint32_t f = WaveFunctionIndexDet(&b[0], WaveFunctionDet(a[0], uint32_t(e)));
      // A determinant absent from b has coefficient zero there and adds nothing to any product.
      if (f == 0) continue;
      for (unsigned k = 0; k < na; ++k) {
        const double ar = WaveFunctionRe(a[k], uint32_t(e));
        const double ai = Complex ? WaveFunctionIm(a[k], uint32_t(e)) : 0.0;
        for (unsigned l = 0; l < nb; ++l) {
          const double br = WaveFunctionRe(b[l], f);
          // Complex entries take two neighbouring accumulators, real part first. With nb = 3, k =
          // 1 and l = 2 they are numbers 10 and 11 of the piece.
          KahanAccumulator* s = mine + (size_t(k) * nb + l) * parts;
          if constexpr (Complex) {
            const double bi = WaveFunctionIm(b[l], f);
            s[0].Add(ar * br + ai * bi);
            s[1].Add(ar * bi - ai * br);
          } else {
            s[0].Add(ar * br);
          }
        }
      }
    }
  };
  // Both branches run the same pieces, so the choice changes the time taken and not the bits of
  // the result.
  if (parallel && pieces > 1) {
    korvan::RunPieces(pieces, piece);
  } else {
    for (long q = 0; q < pieces; ++q) piece(q);
  }
  // Runs on the calling thread once the pieces are done. Only the sums s are joined, by plain
  // addition; the compensation works within a piece.
  for (long q = 0; q < pieces; ++q) {
    const KahanAccumulator* mine = sums.data() + size_t(q) * entries;
    for (unsigned k = 0; k < na; ++k)
      for (unsigned l = 0; l < nb; ++l)
        for (size_t p = 0; p < parts; ++p)
          M->data[(size_t(k) * cols + l) * parts + p] += mine[(size_t(k) * nb + l) * parts + p].s;
  }
  return 0;
}

template <bool Complex>
int BlockDot(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb, CompactMatrixType* M) {
  const char* where = Complex ? "ComplexBlockWaveFunctionDotProduct" : "RealBlockWaveFunctionDotProduct";
  if (na == 0 || nb == 0) {
    // Nothing to compute: the product of empty blocks is the zero matrix.
    Clear(M);
    return 0;
  }
  if (!MatrixFits(*M, na, nb, Complex, where) || !SameModes(a[0], b[0], where)) return 1;
  // Each element of the walked block costs a hash look-up in the other, so the smaller basis is
  // walked. With 1000 elements against a million, that is 1000 look-ups.
  if (a[0].N <= b[0].N) return BlockDotIterateA<Complex>(a, na, b, nb, M);
  CompactMatrixType T;
  // The roles of a and b are swapped, so T needs the transposed shape of M: at least nb rows and
  // na columns.
  T.Ni = M->Nj;
  T.Nj = M->Ni;
  T.QComplex = M->QComplex;
  if (InitCompactMatrix(&T) != 0 || BlockDotIterateA<Complex>(b, nb, a, na, &T) != 0) {
    std::printf("%s failed in %s\n", where, where);
    return 1;
  }
  // Copies the full shape of M. Elements beyond the na x nb corner come out zero, because T was
  // cleared before it was filled.
  for (size_t k = 0; k < M->Ni; ++k) {
    for (size_t l = 0; l < M->Nj; ++l) {
      if constexpr (Complex) {
        const Complex16 t = T.ComplexData()[l * T.Nj + k];
        // Swapping the factors conjugates a scalar product, so the element (k, l) is the conjugate
        // of the element (l, k) of T.
        M->ComplexData()[k * M->Nj + l] = {t.re, -t.im};
      } else {
        M->data[k * M->Nj + l] = T.data[l * T.Nj + k];
      }
    }
  }
  return 0;
}

}  // namespace

int RealBlockWaveFunctionAddUnionBasis(WaveFunctionType* a, const WaveFunctionType* b, unsigned n) {
  return UnionAdd<false>(a, b, n);
}
int ComplexBlockWaveFunctionAddUnionBasis(WaveFunctionType* a, const WaveFunctionType* b, unsigned n) {
  return UnionAdd<true>(a, b, n);
}
int RealBlockWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                                 unsigned nb, const CompactMatrixType& M) {
  return MultipliedAdd<false>(a, na, b, nb, M, 1.0, "RealBlockWaveFunctionAddMultipliedUnionBasis");
}
int ComplexBlockWaveFunctionAddMultipliedUnionBasis(WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                                    unsigned nb, const CompactMatrixType& M) {
  return MultipliedAdd<true>(a, na, b, nb, M, 1.0, "ComplexBlockWaveFunctionAddMultipliedUnionBasis");
}
// Subtraction is the same routine with sign -1, so a failed add is undone here in the same way.
int RealBlockWaveFunctionSubtractMultipliedUnionBasis(WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                                      unsigned nb, const CompactMatrixType& M) {
  return MultipliedAdd<false>(a, na, b, nb, M, -1.0, "RealBlockWaveFunctionSubtractMultipliedUnionBasis");
}
int ComplexBlockWaveFunctionSubtractMultipliedUnionBasis(WaveFunctionType* a, unsigned na,
                                                         const WaveFunctionType* b, unsigned nb,
                                                         const CompactMatrixType& M) {
  return MultipliedAdd<true>(a, na, b, nb, M, -1.0, "ComplexBlockWaveFunctionSubtractMultipliedUnionBasis");
}

int RealBlockWaveFunctionDotProduct(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                                    CompactMatrixType* M) {
  return BlockDot<false>(a, na, b, nb, M);
}
int ComplexBlockWaveFunctionDotProduct(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b,
                                       unsigned nb, CompactMatrixType* M) {
  return BlockDot<true>(a, na, b, nb, M);
}

// Member 0 decides the kind of each block, and blocks of different kinds are refused. If M has
// another kind than the blocks, the product goes through a scratch matrix S of their kind and is
// then converted into M.
int BlockWaveFunctionDotProduct(const WaveFunctionType* a, unsigned na, const WaveFunctionType* b, unsigned nb,
                                CompactMatrixType* M) {
  // Tested before the kinds are looked at, since an empty array need not have a member 0.
  if (na == 0 || nb == 0) {
    Clear(M);
    return 0;
  }
  if (a[0].QComplex) {
    if (!b[0].QComplex) {
      std::printf("Dot product of complex times real Block function not implemented\n");
      return 1;
    }
    if (M->QComplex) return ComplexBlockWaveFunctionDotProduct(a, na, b, nb, M);
    VerbosityPrintf(0xffff,
                    "Warning in BlockWaveFunctionDotProduct\nMultiplication of two complex Block Wave-functions (%s "
                    "and %s) stored as a real dot-product\n",
                    a[0].name, b[0].name);
    CompactMatrixType S;
    S.Ni = M->Ni;
    S.Nj = M->Nj;
    S.QComplex = 1;
    if (InitCompactMatrix(&S) != 0) {
      std::printf("malloc failed in BlockWaveFunctionDotProduct for complex allocation of matrix S\n");
      std::fflush(stdout);
      return 1;
    }
    if (ComplexBlockWaveFunctionDotProduct(a, na, b, nb, &S) != 0) {
      std::printf("ComplexBlockWaveFunctionDotProduct failed in BlockWaveFunctionDotProduct\n");
      return 1;
    }
    // Drops the imaginary parts. M itself has not passed the size check, which saw only S, so the
    // loop also stops at the end of M's storage.
    for (size_t e = 0; e < M->ElementCount() && e < M->data.size(); ++e) M->data[e] = S.ComplexData()[e].re;
    return 0;
  }
  if (b[0].QComplex) {
    std::printf("Dot product of real times complex Block function not implemented\n");
    return 1;
  }
  if (!M->QComplex) return RealBlockWaveFunctionDotProduct(a, na, b, nb, M);
  CompactMatrixType S;
  S.Ni = M->Ni;
  S.Nj = M->Nj;
  S.QComplex = 0;
  if (InitCompactMatrix(&S) != 0) {
    std::printf("malloc failed in BlockWaveFunctionDotProduct for real allocation of matrix S\n");
    std::fflush(stdout);
    return 1;
  }
  if (RealBlockWaveFunctionDotProduct(a, na, b, nb, &S) != 0) {
    std::printf("RealBlockWaveFunctionDotProduct failed in BlockWaveFunctionDotProduct\n");
    return 1;
  }
  // Element e fills the doubles 2e and 2e + 1, so the second must lie inside the storage: with 6
  // doubles, e runs from 0 to 2.
  for (size_t e = 0; e < M->ElementCount() && 2 * e + 1 < M->data.size(); ++e)
    M->ComplexData()[e] = {S.data[e], 0.0};
  return 0;
}

// Shapes and allocates M itself, unlike the products above. All members must lie on one shared
// basis, as the coefficients are paired by element index without look-ups. All n * n products are
// computed, without use of the symmetry.
int BlockWaveFunctionCalculatOverlapMatrixSerial(WaveFunctionType* psi, unsigned n, CompactMatrixType* M) {
  M->Ni = n;
  M->Nj = n;
  // The test of n comes first so that psi[0] is not read for an empty array.
  M->QComplex = n > 0 && psi[0].QComplex ? 1 : 0;
  if (InitCompactMatrix(M) != 0) return 1;
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = 0; j < n; ++j) {
      if (M->QComplex) {
        double re, im;
        ComplexWaveFunctionDotProductSameBasis(psi[i], psi[j], &re, &im);
        M->ComplexData()[size_t(i) * n + j] = {re, im};
      } else {
        M->data[size_t(i) * n + j] = RealWaveFunctionDotProductSameBasis(psi[i], psi[j]);
      }
    }
  }
  return 0;
}

// Overlaps of real functions that share one basis. The matrix is symmetric, so each pair is
// computed once and stored twice: 10 products instead of 16 for four functions.
void CalculateOverlapMatrix(const std::vector<WaveFunctionType>& list, CompactMatrixType& S) {
  const unsigned n = unsigned(list.size());
  S.QComplex = 0;
  S.Ni = n;
  S.Nj = n;
  // On failure the allocator has reported it and S is left without elements (0 x 0).
  if (InitCompactMatrix(&S) != 0) {
    // The shape was set before the allocation, so it has to be taken back to agree with the
    // missing elements. An empty list gives 0 x 0 as well.
    S.Ni = 0;
    S.Nj = 0;
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = i; j < n; ++j) {
      const double s = RealWaveFunctionDotProductSameBasis(list[i], list[j]);
      S.data[size_t(i) * n + j] = s;
      S.data[size_t(j) * n + i] = s;
    }
  }
}
