// File forms of CompactMatrixType: the binary matrix-list file (a 64-bit count, then per matrix a
// 12-byte header of complex flag, rows, columns and the row-major elements), the binary
// single-matrix file (one such block), the minimal text table written to a named file and the
// debug tables on standard output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "numeric/compact_matrix.h"

// Writes the matrix-list file. 0, or 1 after a message naming the file (cannot open, failed write).
int WriteDataToFile(const std::vector<const CompactMatrixType*>& list, const char* path);
// Appends one new matrix per stored matrix (named "Matrix", a0 0, b0 1, mu 0, QUserdata set).
// Every count is checked against the bytes left in the file before anything is allocated; a
// short, malformed or unopenable file gives 1 after a message naming it and leaves the list as it
// was.
int ReadDataFromFile(std::vector<std::unique_ptr<CompactMatrixType>>& list, const char* path);
// The single-matrix file. The reader fills M only from a complete file (M's name is kept).
int WriteDataToFile(const CompactMatrixType* M, const char* path);
int ReadDataFromFile(CompactMatrixType* M, const char* path);

// The minimal table to a file opened with mode "w" or "a"; 0, or 1 after a message.
int FilePrintCompactMatrixMinimal(const CompactMatrixType& M, const char* path, const char* mode);

// Debug tables on standard output: "DEBUG: <title>", then the elements cell by cell. With labels
// the columns and rows carry them (cut to their last 6 characters); a missing label is empty.
void debug(const CompactMatrixType& M);
void debug(const CompactMatrixType& M, const std::string& title);
void debug(const CompactMatrixType& M, std::vector<std::string> labels);
void debug(const CompactMatrixType& M, std::vector<std::string> labels, const std::string& title);
