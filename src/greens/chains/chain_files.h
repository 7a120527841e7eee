// Plain text files of single Green's functions: a first line with the type word ("tri" chain,
// "and" star, "lp" pole list) and the chemical potential, then the numbers of the record, every
// real number written with "%22.15E". Writers for standard output, a stream and a named file;
// plain readers for the body alone and type-dispatching readers for a whole file.
#pragma once

#include <cstdio>

#include "greens/chains/green_records.h"

// Shared by every writer of a named file here: the mode must be exactly "w" or "a" (else the
// message names function and mode, false). The files themselves are written through
// WrittenFile, so a failed write leaves the file as it was and is reported.
bool GreensTextModeAccepted(char const* function, char const* mode);

// Writers; the file variants take the mode "w" (overwrite) or "a" (append), nothing else.
// 0, or 1 after a message (refused mode, unopenable file, a record shorter than its N says).
int PrintPlainTriDiagonalMatrix(TriDiagonalMatrixType M);
int PrintPlainAndersonMatrix(AndersonMatrixType M);
int PrintPlainListOfPoles(ListOfPoles M);
int StreamPrintPlainTriDiagonalMatrix(TriDiagonalMatrixType M, FILE* stream);
int StreamPrintPlainAndersonMatrix(AndersonMatrixType M, FILE* stream);
int StreamPrintPlainListOfPoles(ListOfPoles M, FILE* stream);
int FilePrintPlainTriDiagonalMatrix(TriDiagonalMatrixType M, char const* file, char const* mode);
int FilePrintPlainAndersonMatrix(AndersonMatrixType M, char const* file, char const* mode);
int FilePrintPlainListOfPoles(ListOfPoles M, char const* file, char const* mode);

// Plain readers: the body only (the first line already consumed). The record is constructed
// with the size found in the file; mu stays 0 and the name is the constructor's. 0, or 1 after
// a message, the record then left as it was. The named-file forms also take a whole file as
// its writer made it: a first line with the matching type word is read, and its mu kept.
int ReadPlainTriDiagonalMatrix(TriDiagonalMatrixType* M);
int ReadPlainAndersonMatrix(AndersonMatrixType* M);
int ReadPlainAndersonMatrixType(AndersonMatrixType* M);
int ReadListOfPoles(ListOfPoles* M);
int StreamReadPlainTriDiagonalMatrixType(TriDiagonalMatrixType* M, FILE* stream);
int StreamReadPlainAndersonMatrixType(AndersonMatrixType* M, FILE* stream);
int StreamReadPlainListOfPoles(ListOfPoles* M, FILE* stream);
int FileReadPlainTriDiagonalMatrixType(TriDiagonalMatrixType* M, char const* file);
int FileReadPlainAndersonMatrixType(AndersonMatrixType* M, char const* file);
int FileReadPlainListOfPoles(ListOfPoles* M, char const* file);

// Type-dispatching readers: the whole file; whatever representation it holds is converted into
// the one asked for.
int StreamReadListOfPolesUndetermined(ListOfPoles* M, FILE* stream);
int ReadListOfPolesUndetermined(ListOfPoles* M);
int FileReadListOfPolesUndetermined(ListOfPoles* M, char const* file);
// The file's chemical potential goes into *mu and into the star.
int StreamReadAndersonMatrixTypeUndeterminedPlusMu(AndersonMatrixType* M, FILE* stream, double* mu);
int FileReadAndersonMatrixTypeUndeterminedPlusMu(AndersonMatrixType* M, char const* file, double* mu);
// Only the type word counts; the rest of the first line is skipped and the star's mu is that of
// the conversion.
int StreamReadAndersonMatrixTypeUndetermined(AndersonMatrixType* M, FILE* stream);
int FileReadAndersonMatrixTypeUndetermined(AndersonMatrixType* M, char const* file);
