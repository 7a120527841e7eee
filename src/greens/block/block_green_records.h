// The block (B x B matrix-valued) Green's-function records: block list of poles, block chain,
// block star and the natural-impurity-orbital form, with their life cycle (initialise, free,
// copy), the switch between real and complex elements and the ordering of poles.
//
// Blocks are B x B and row-major (element (k, l) is number k*B + l). The element kind of a whole
// record follows QComplex: 0 double, otherwise Complex16. Storage lives in standard containers,
// so copying a record copies its elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/complex16.h"
#include "numeric/compact_matrix.h"

// G(z) = A0 + sum_i W_i / (z - E_i). Poles holds N records of B*B + 1 elements (the energy, then
// the weight block), followed by the B*B elements of the constant block A0; an element is one
// double (real list) or two (complex list, real part first; the energy is the real part of the
// first element of a record). After poles are removed the storage may be longer than needed:
// A0 always sits right behind record N - 1.
struct BlockListOfPoles {
  char name[256] = {0};
  uint32_t N = 0;
  uint32_t BlockSize = 0;
  uint32_t QComplex = 0;
  std::vector<double> Poles;
  double mu = 0.0;

  size_t BlockElements() const { return size_t(BlockSize) * BlockSize; }
  size_t RecordLength() const { return BlockElements() + 1; }  // elements per pole record
  size_t ElementCount() const { return RecordLength() * (size_t(N) + 1) - 1; }
  double* RealRecord(size_t i) { return Poles.data() + i * RecordLength(); }
  const double* RealRecord(size_t i) const { return Poles.data() + i * RecordLength(); }
  Complex16* ComplexRecord(size_t i) { return reinterpret_cast<Complex16*>(Poles.data()) + i * RecordLength(); }
  const Complex16* ComplexRecord(size_t i) const {
    return reinterpret_cast<const Complex16*>(Poles.data()) + i * RecordLength();
  }
  // The constant block: the element behind the last pole record.
  double* RealA0() { return RealRecord(N); }
  const double* RealA0() const { return RealRecord(N); }
  Complex16* ComplexA0() { return ComplexRecord(N); }
  const Complex16* ComplexA0() const { return ComplexRecord(N); }
  // Energy of pole i (the real part for a complex list).
  double Energy(size_t i) const { return QComplex ? ComplexRecord(i)->re : *RealRecord(i); }
};

// Block chain: diagonal blocks A[0..N] and coupling blocks B[0..N-1] (A[0] the constant, B[0] the
// coupling of the first level). Only the arrays of the chain's kind (ARe/BRe for real, A/B for
// complex) are in use. BlockSizes[l] is the used leading size of level l (at most BlockSize).
struct BlockTriDiagonalMatrixType {
  char name[256] = {0};
  uint32_t N = 0;
  uint32_t BlockSize = 0;
  std::vector<uint32_t> BlockSizes;
  uint32_t QComplex = 0;
  std::vector<double> ARe;
  std::vector<Complex16> A;
  std::vector<double> BRe;
  std::vector<Complex16> B;
  double mu = 0.0;
};

// Block star: A[0] constant, A[1] impurity, A[2..N] bath blocks; B[0] prefactor, B[i] couples the
// impurity with bath block A[i+1]. One array each whose elements follow QComplex (one double or
// two doubles per element).
struct BlockAndersonMatrixType {
  char name[256] = {0};
  uint32_t N = 0;
  uint32_t BlockSize = 0;
  uint32_t QComplex = 0;
  std::vector<double> A;
  std::vector<double> B;
  double mu = 0.0;

  Complex16* ComplexA() { return reinterpret_cast<Complex16*>(A.data()); }
  const Complex16* ComplexA() const { return reinterpret_cast<const Complex16*>(A.data()); }
  Complex16* ComplexB() { return reinterpret_cast<Complex16*>(B.data()); }
  const Complex16* ComplexB() const { return reinterpret_cast<const Complex16*>(B.data()); }
};

// Block i (B x B) of one of a block star's arrays (A or B, elements complex or real) as a matrix.
CompactMatrixType BlockAndersonMatrixBlock(const std::vector<double>& array, size_t i, uint32_t B, bool complex);

// Natural-impurity-orbital form: G = A0 + G_val + G_con with a valence and a conduction chain and
// the cached 4B x 4B matrix TMT.
struct BlockNaturalImpurityOrbitalMatrixType {
  char name[256] = {0};
  uint32_t BlockSize = 0;
  uint32_t QComplex = 0;
  double mu = 0.0;
  double epsilon = 0.0;
  BlockTriDiagonalMatrixType val;
  BlockTriDiagonalMatrixType con;
  CompactMatrixType TMT;
  CompactMatrixType A0;
};

// ---- initialise: the caller sets the sizes and QComplex (and val.N, con.N); 0 ok, 1 failure.
// Element counts of a record are limited to 2^32 - 1; a larger request is refused like a failed
// allocation.
int InitBlockListOfPoles(BlockListOfPoles* L);
int InitBlockTridiagonalMatrix(BlockTriDiagonalMatrixType* chain);
int InitBlockAndersonMatrix(BlockAndersonMatrixType* star);
int InitBlockNaturalImpurityOrbitalMatrix(BlockNaturalImpurityOrbitalMatrixType* M);

// ---- free: release the storage, keep the sizes; always 0.
int FreeBlockListOfPoles(BlockListOfPoles* L);
int FreeBlockTridiagonalMatrix(BlockTriDiagonalMatrixType* chain);
int FreeBlockAndersonMatrix(BlockAndersonMatrixType* star);
int FreeBlockNaturalImpurityOrbitalMatrix(BlockNaturalImpurityOrbitalMatrixType* M);

// ---- copies into an uninitialised destination; 0 ok, 1 failure (destination then owns nothing).
int CopyBlockListOfPoles(const BlockListOfPoles& source, BlockListOfPoles* destination);
int CopyBlockListOfPoles(const BlockListOfPoles& source, void* destination);
int CopyBlockTridiagonalMatrix(const BlockTriDiagonalMatrixType& source, BlockTriDiagonalMatrixType* destination);
int CopyBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& source,
                                          BlockNaturalImpurityOrbitalMatrixType* destination);

// ---- element kind; 0 at once when the record already has the requested kind.
int MakeRealBlockListOfPolesComplex(BlockListOfPoles* L);
int MakeComplexBlockListOfPolesReal(BlockListOfPoles* L);
int RealBlockTridiagonalMatrixToComplex(BlockTriDiagonalMatrixType* chain);
int ComplexBlockTridiagonalMatrixToReal(BlockTriDiagonalMatrixType* chain);
int RealBlockAndersonMatrixToComplex(BlockAndersonMatrixType* star);
int ComplexBlockAndersonMatrixToReal(BlockAndersonMatrixType* star);

// ---- ordering of pole records by ascending energy (the constant block stays last).
int OrderBlockListOfPoles(BlockListOfPoles* L);
int OrderBlockListOfPolesCompareReal(const double* a, const double* b);
int OrderBlockListOfPolesCompareComplex(const Complex16* a, const Complex16* b);
