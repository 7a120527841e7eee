// Human-readable text of the block Green's-function records, on a stream, on standard output or
// in a named file (mode "w" or "a"). Stream and standard-output printers return 0; the file
// printers 0, or 1 after a message when the mode is refused or the file cannot be opened.
#pragma once

#include <cstdio>

#include "greens/block/block_green_records.h"

int StreamPrintBlockListOfPoles(const BlockListOfPoles& L, FILE* stream);
int PrintBlockListOfPoles(const BlockListOfPoles& L);
int FilePrintBlockListOfPoles(const BlockListOfPoles& L, const char* fileName, const char* mode);

int StreamPrintBlockTriDiagonalMatrix(const BlockTriDiagonalMatrixType& chain, FILE* stream);
int PrintBlockTriDiagonalMatrix(const BlockTriDiagonalMatrixType& chain);

int StreamPrintBlockAndersonMatrix(const BlockAndersonMatrixType& star, FILE* stream);
int PrintBlockAndersonMatrix(const BlockAndersonMatrixType& star);

int StreamPrintBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& M, FILE* stream);
int PrintBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& M);
int FilePrintBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& M, const char* fileName,
                                               const char* mode);
