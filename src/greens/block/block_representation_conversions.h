// Conversions between block representations that go through a block list of poles: chain to
// poles on a fixed energy grid, the composed conversions between star, chain and the
// natural-impurity-orbital form, and conversions that reduce the block size by a matrix T
// (G -> T G T^+). Results are treated as uninitialised and filled completely; sources are not
// changed. Statuses: 0 success, 1 failure after a line on standard output.
#pragma once

#include <cstdint>

#include "greens/block/block_green_records.h"
#include "numeric/compact_matrix.h"

// The chain's weight on NE + 3 poles: pole p at Emin + (p - 1) dE, dE = (Emax - Emin)/NE; each
// eigenvalue shares its weight linearly between its two neighbouring grid poles, those below Emin
// (at or above Emax) merge into pole 0 (NE + 2) at their trace-weighted mean energy. The constant
// block and mu are the chain's. Refuses NE = 0 and Emin = Emax.
int BlockTriDiagonalMatrixToBlockListOfPolesFixedGrid(const BlockTriDiagonalMatrixType* chain, BlockListOfPoles* out,
                                                      double Emin, double Emax, unsigned NE);

// Not provided: a line and status 1, out untouched.
int BlockTriDiagonalMatrixToBlockListOfPolesVariableGrid(const BlockTriDiagonalMatrixType* chain, BlockListOfPoles* out,
                                                         const double* grid, unsigned n);
int BlockNaturalImpurityOrbitalMatrixToBlockListOfPolesVariableGrid(const BlockNaturalImpurityOrbitalMatrixType& m,
                                                                    BlockListOfPoles* out, const double* grid,
                                                                    unsigned n);
int BlockAndersonMatrixToBlockListOfPolesVariableGrid(const BlockAndersonMatrixType& star, BlockListOfPoles* out,
                                                      const double* grid, unsigned n);

// Through poles; the block counts handed on (star N + 1, chain N, poles N + 1) do not limit the
// chains, whose lengths follow from their Krylov spaces.
int BlockAndersonMatrixToBlockTridiagonalMatrix(const BlockAndersonMatrixType* star, BlockTriDiagonalMatrixType* chain,
                                                double threshold);
int BlockAndersonMatrixToBlockNaturalImpurityOrbitalMatrix(const BlockAndersonMatrixType* star,
                                                           BlockNaturalImpurityOrbitalMatrixType* out, double kT);
int BlockTriDiagonalMatrixToBlockNaturalImpurityMatrix(const BlockTriDiagonalMatrixType& chain,
                                                       BlockNaturalImpurityOrbitalMatrixType* out, double kT);
int BlockNaturalImpurityOrbitalMatrixToBlockTridiagonalMatrix(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                              BlockTriDiagonalMatrixType* chain, double threshold);
int BlockNaturalImpurityOrbitalMatrixToBlockAndersonMatrix(const BlockNaturalImpurityOrbitalMatrixType* m,
                                                           BlockAndersonMatrixType* star);

// The forms of T G T^+ for an r x B matrix T (B the list's block size, r >= 1): its chain (A[0] =
// T A0 T^+), its star, and its natural-impurity-orbital form (Fermi split at kT, chains of the two
// parts). Refused, result untouched, when T does not have B columns.
int BlockListOfPolesToBlockTridiagonalMatrixReduceDimension(const BlockListOfPoles& poles,
                                                            BlockTriDiagonalMatrixType* chain,
                                                            const CompactMatrixType* T, int NBlocks, double threshold);
int BlockListOfPolesToBlockAndersonMatrixReduceDimension(const BlockListOfPoles& poles, BlockAndersonMatrixType* star,
                                                         const CompactMatrixType* T, int NBlocks);
int BlockListOfPolesToBlockNaturalImpurityOrbitalMatrixReduceDimension(const BlockListOfPoles* poles,
                                                                       BlockNaturalImpurityOrbitalMatrixType* out,
                                                                       const CompactMatrixType* T, double kT,
                                                                       unsigned nVal, unsigned nCon);
