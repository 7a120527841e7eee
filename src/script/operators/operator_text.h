// Text forms of operators as scripts see them: the readable string of tostring, and the readable
// and full dumps that the Print method writes to standard output or a file.
#pragma once

#include <cstdio>
#include <string>

#include "manybody/operator/operator.h"

namespace korvan {

// The readable string form (header, then per non-empty length its terms, "| %21.14E" values).
std::string OperatorReadableText(const OperatorType& O);
// The readable dump ("| %22.15E" values) and the full storage dump, written to a stream.
void WriteOperatorReadable(std::FILE* f, const OperatorType& O);
void WriteOperatorFullReadable(std::FILE* f, const OperatorType& O);
// The dumps written to a file opened with mode "w" or "a"; 0, or 1 after a printed message (a
// file that cannot be opened, written or closed included).
int WriteOperatorReadableFile(const OperatorType& O, const char* path, const char* mode, bool full);

}  // namespace korvan
