// The dense-block ("Blok") Green's-function records: a block chain, a block star and a
// valence/conduction pair of block chains, each an array of separate MatrixType blocks with its
// own shape and real/complex state. A family apart from the contiguous Block records of
// greens/block/block_green_records.h.
//
// A chain or star of N holds exactly N diagonal blocks a[0..N-1] and N-1 off-diagonal blocks
// b[0..N-2]. Chain: b[i] stands in block row i, column i+1. Star: a[0] is the impurity, b[k]
// couples it with bath block a[k+1]. Below the diagonal stands the (conjugate) transpose.
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/matrix.h"

struct BlokTriDiagonalMatrixType {
  char name[256] = {0};
  uint32_t N = 0;
  std::vector<MatrixType> a;
  std::vector<MatrixType> b;
};

struct BlokAndersonMatrixType {
  char name[256] = {0};
  uint32_t N = 0;
  std::vector<MatrixType> a;
  std::vector<MatrixType> b;
};

// Two block chains that share their first block: val for energies below Ef, con above. a0 and b0
// (the constant and the prefactor block) belong to whoever fills them; no routine of this family
// builds, copies or releases them. Epsilon is carried and printed only.
struct BlokDoubleTriDiagonalMatrixType {
  char name[256] = {0};
  double Ef = 0.0;
  double Epsilon = 0.0;
  MatrixType a0;
  MatrixType b0;
  BlokTriDiagonalMatrixType val;
  BlokTriDiagonalMatrixType con;
};

// Constructors: the caller sets N (val.N and con.N for the pair) first. The name is written
// before anything else. 0; 1 when memory runs out (nothing is left allocated); 2 when the record
// would have no blocks. A failed or released record holds no blocks, so releasing it again is
// harmless. The plain constructors give zero n x n blocks ("Matrix"), the identity constructors
// identity diagonal blocks ("I_Matrix") and zero off-diagonal blocks, the frame constructors
// empty block headers for the caller to shape and initialise.
int InitBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M, unsigned n, unsigned complex);
int InitFrameBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M);
int InitIdentityBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M, unsigned n, unsigned complex);
void FreeBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M);
void FreeFrameBlokTriDiagonalMatrix(BlokTriDiagonalMatrixType* M);

int InitBlokAndersonMatrix(BlokAndersonMatrixType* M, unsigned n, unsigned complex);
int InitFrameBlokAndersonMatrix(BlokAndersonMatrixType* M);
int InitIdentityBlokAndersonMatrix(BlokAndersonMatrixType* M, unsigned n, unsigned complex);
void FreeBlokAndersonMatrix(BlokAndersonMatrixType* M);
void FreeFrameBlokAndersonMatrix(BlokAndersonMatrixType* M);

int InitBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M, unsigned n, unsigned complex);
int InitFrameBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M);
int InitIdentityBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M, unsigned n, unsigned complex);
// Both release val and con, set Ef = Epsilon = 0 and the name to "free"; 0.
int FreeBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M);
int FreeFrameBlokDoubleTriDiagonalMatrix(BlokDoubleTriDiagonalMatrixType* M);

// True when the record holds the N diagonal and N-1 off-diagonal blocks its N promises (false
// after a release or a failed construction). Routines that walk a record by its N test this first.
bool BlokRecordHoldsBlocks(const BlokTriDiagonalMatrixType& M);
bool BlokRecordHoldsBlocks(const BlokAndersonMatrixType& M);
