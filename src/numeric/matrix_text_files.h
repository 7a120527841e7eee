// Text forms of the row-pointer matrix: the titled table for people, the plain table of bare
// numbers, the reader of the header-and-rows form ("Ni Nj complex", then the real rows, then the
// imaginary rows) and the debug dump.
#pragma once

#include <cstdio>
#include <string>

#include "numeric/matrix.h"

int PrintMatrix(MatrixType M);
int StreamPrintMatrix(MatrixType M, std::FILE* stream);
// 0, or 1 after a message (mode other than "w" or "a", a file that cannot be opened or written).
int FilePrintMatrix(MatrixType M, const char* path, const char* mode);
// The titled table as a new string, or appended to the string.
int StringPrintMatrix(const MatrixType& M, std::string* text);
int StringPrintAddMatrix(const MatrixType& M, std::string* text);

int PrintPlainMatrix(MatrixType M);
int StreamPrintPlainMatrix(MatrixType M, std::FILE* stream);
int FilePrintPlainMatrix(MatrixType M, const char* path, const char* mode);

// Readers: 0, or 1 after a message naming the input when the header cannot be read, a count is
// negative, Ni*Nj exceeds 2^31 or the storage cannot be made; M then holds an empty matrix. Numbers
// that cannot be read leave their elements 0 (the rest of that row too).
int ReadMatrixType(MatrixType* M);
int StreamReadMatrixType(MatrixType* M, std::FILE* stream);
int FileReadMatrixType(MatrixType* M, const char* path);

void debug(const MatrixType& M);
void debug(const MatrixType& M, const std::string& title);
