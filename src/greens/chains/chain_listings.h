// Readable listings of chains, stars and pole lists for logs and diagnostics, and short summaries
// of the spectral moments of a pole list and of the hybridisation of a star. Nothing reads them
// back; the exchange format is the plain text file.
#pragma once

#include <cstdio>

#include "greens/chains/green_records.h"

// All return 0; the file variants take the mode "w" or "a" and return 1 after a refused mode or
// an unopenable file. A record shorter than its N says is refused with 1 as well.
int PrintTriDiagonalMatrix(TriDiagonalMatrixType M);
int StreamPrintTriDiagonalMatrix(TriDiagonalMatrixType M, FILE* stream);

int PrintAndersonMatrix(AndersonMatrixType M);
int StreamPrintAndersonMatrix(AndersonMatrixType M, FILE* stream);
int FilePrintAndersonMatrix(AndersonMatrixType M, char const* file, char const* mode);

int PrintListOfPoles(ListOfPoles M);
int StreamPrintListOfPoles(ListOfPoles M, FILE* stream);
int FilePrintListOfPoles(ListOfPoles M, char const* file, char const* mode);

// Moments w_n = sum_i b[i] a[i]^n, n = 0..3, over all poles and over the poles below mu.
int PrintListOfPolesEssentials(ListOfPoles M);
int StreamPrintListOfPolesEssentials(ListOfPoles M, FILE* stream);
int FilePrintListOfPolesEssentials(ListOfPoles M, char const* file, char const* mode);

// Constant, impurity level, prefactor and the total hybridisation sum_{i>=1} b[i]^2.
int PrintAndersonMatrixEssentials(AndersonMatrixType M);
int StreamPrintAndersonMatrixEssentials(AndersonMatrixType M, FILE* stream);
int FilePrintAndersonMatrixEssentials(AndersonMatrixType M, char const* file, char const* mode);
