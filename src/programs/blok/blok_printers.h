// Text dumps of the Blok records for people (nothing reads them back): headers, then every block
// in the titled matrix form. The stream is not flushed. Every routine returns 0.
#pragma once

#include <cstdio>

#include "programs/blok/blok_records.h"

int StreamPrintBlokTriDiagonalMatrix(const BlokTriDiagonalMatrixType& M, std::FILE* stream);
int PrintBlokTriDiagonalMatrix(const BlokTriDiagonalMatrixType& M);
int StreamPrintBlokAndersonMatrix(const BlokAndersonMatrixType& M, std::FILE* stream);
int PrintBlokAndersonMatrix(const BlokAndersonMatrixType& M);
// Also prints the pair's a0 and b0 blocks, which must be initialised.
int StreamPrintBlokDoubleTriDiagonalMatrix(const BlokDoubleTriDiagonalMatrixType& M, std::FILE* stream);
int PrintBlokDoubleTriDiagonalMatrix(const BlokDoubleTriDiagonalMatrixType& M);
