// Binary matrix files, the minimal table to a named file and the debug tables.
#include "numeric/compact_matrix_files.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "host/dynamic_string.h"
#include "host/string_helpers.h"
#include "host/written_files.h"
#include "numeric/compact_matrix_printers.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

int ReadFailure(const char* path, const char* what) {
  std::printf("Error in ReadDataFromFile: %s in file %s\n", what, path);
  std::fflush(stdout);
  return 1;
}

// Opens a binary file for reading and finds its length.
FileHandle OpenForReading(const char* path, uint64_t* length) {
  korvan::SendScriptWritesTo(path);
  // A pipe would hold the open until some writer came, a device has no length: only regular
  // files are opened (a missing one is reported by the open).
  if (!IsRegularFile(path) && access(path, F_OK) == 0) {
    ReadFailure(path, "not a regular file (a device, a pipe or a folder)");
    return FileHandle();
  }
  FileHandle file(std::fopen(path, "rb"));
  if (!file) {
    std::printf("error in ReadDataFromFile: could not open file %s", path);
    std::fflush(stdout);
    return file;
  }
  long end = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) end = std::ftell(file.get());
  if (end < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    ReadFailure(path, "cannot determine the length");
    file.reset();
    return file;
  }
  *length = uint64_t(end);
  return file;
}

// One block of header and elements; `remaining` is the number of bytes left in the file. The
// result is empty, or what is wrong with the block.
std::string ReadMatrixBlock(std::FILE* f, uint64_t* remaining, CompactMatrixType* M) {
  int32_t complexFlag = 0;
  uint32_t ni = 0, nj = 0;
  if (*remaining < 12 || std::fread(&complexFlag, 4, 1, f) != 1 || std::fread(&ni, 4, 1, f) != 1 ||
      std::fread(&nj, 4, 1, f) != 1)
    return "truncated matrix header";
  *remaining -= 12;
  // The writer gives 0 (real) or 1 (complex); anything else is no matrix of this file form.
  if (complexFlag != 0 && complexFlag != 1)
    return "unknown matrix kind " + std::to_string(complexFlag) + " (0 real or 1 complex expected)";
  const uint64_t elementBytes = complexFlag ? 16 : 8;
  const uint64_t count = uint64_t(ni) * nj;  // at most 2^64 - 2^33 + 1: no overflow
  if (count > *remaining / elementBytes) return "matrix larger than the file";
  std::vector<double> data(size_t(count) * (complexFlag ? 2 : 1));
  if (!data.empty() && std::fread(data.data(), 8, data.size(), f) != data.size()) return "truncated elements";
  *remaining -= count * elementBytes;
  M->QComplex = complexFlag ? 1 : 0;
  M->Ni = ni;
  M->Nj = nj;
  M->data = std::move(data);
  return {};
}

bool WriteMatrixBlock(std::FILE* f, const CompactMatrixType& M) {
  const int32_t complexFlag = M.QComplex ? 1 : 0;
  const size_t doubles = M.ElementCount() * (complexFlag ? 2 : 1);
  if (M.data.size() < doubles) return false;
  return std::fwrite(&complexFlag, 4, 1, f) == 1 && std::fwrite(&M.Ni, 4, 1, f) == 1 &&
         std::fwrite(&M.Nj, 4, 1, f) == 1 && (doubles == 0 || std::fwrite(M.data.data(), 8, doubles, f) == doubles);
}

// True when `file` is open; otherwise false after the writer's message.
bool OpenedForWriting(const WrittenFile& file, const char* path) {
  if (file) return true;
  const int error = errno;  // the reason, for the caller's message
  std::printf("Error in WriteDataToFile: cannot open file%s\n", path);
  std::fflush(stdout);
  errno = error;
  return false;
}

// Puts a written file in place; a failed write or close is reported once, naming the file, and
// leaves the file as it was.
int FinishWriting(WrittenFile& file, const char* path, bool ok) {
  if (!ok) {
    const int error = errno;
    file.Abandon();
    std::printf("Error in WriteDataToFile: writing file %s failed\n", path);
    std::fflush(stdout);
    errno = error;
    return 1;
  }
  return file.Commit() ? 0 : 1;
}

}  // namespace

int WriteDataToFile(const std::vector<const CompactMatrixType*>& list, const char* path) {
  WrittenFile file(path, "wb");
  if (!OpenedForWriting(file, path)) return 1;
  std::FILE* f = file.Stream();
  const uint64_t count = list.size();
  bool ok = std::fwrite(&count, 8, 1, f) == 1;
  for (const CompactMatrixType* M : list) ok = ok && M != nullptr && WriteMatrixBlock(f, *M);
  return FinishWriting(file, path, ok);
}

int ReadDataFromFile(std::vector<std::unique_ptr<CompactMatrixType>>& list, const char* path) {
  uint64_t remaining = 0;
  FileHandle file = OpenForReading(path, &remaining);
  if (!file) return 1;
  uint64_t count = 0;
  if (remaining < 8 || std::fread(&count, 8, 1, file.get()) != 1) return ReadFailure(path, "truncated count");
  remaining -= 8;
  if (!list.empty()) {
    std::printf("Error: ReadDataFromFile: vector were data are stored is not empty");
    std::fflush(stdout);
    return 1;
  }
  // Every matrix takes at least its 12-byte header.
  if (count > remaining / 12) return ReadFailure(path, "number of matrices larger than the file");
  std::vector<std::unique_ptr<CompactMatrixType>> read;
  try {
    read.reserve(size_t(count));
    for (uint64_t k = 0; k < count; ++k) {
      auto M = std::make_unique<CompactMatrixType>();
      const std::string what = ReadMatrixBlock(file.get(), &remaining, M.get());
      if (!what.empty()) return ReadFailure(path, what.c_str());
      M->QUserdata = 1;
      read.push_back(std::move(M));
    }
  } catch (const std::bad_alloc&) {
    return ReadFailure(path, "not enough memory");
  }
  if (remaining != 0) return ReadFailure(path, "trailing bytes after the matrices");
  for (auto& M : read) list.push_back(std::move(M));
  return 0;
}

int WriteDataToFile(const CompactMatrixType* M, const char* path) {
  if (M == nullptr) return 1;
  WrittenFile file(path, "wb");
  if (!OpenedForWriting(file, path)) return 1;
  const bool ok = WriteMatrixBlock(file.Stream(), *M);
  return FinishWriting(file, path, ok);
}

int ReadDataFromFile(CompactMatrixType* M, const char* path) {
  if (M == nullptr) return 1;
  uint64_t remaining = 0;
  FileHandle file = OpenForReading(path, &remaining);
  if (!file) return 1;
  CompactMatrixType read;
  try {
    const std::string what = ReadMatrixBlock(file.get(), &remaining, &read);
    if (!what.empty()) return ReadFailure(path, what.c_str());
  } catch (const std::bad_alloc&) {
    return ReadFailure(path, "not enough memory");
  }
  if (remaining != 0) return ReadFailure(path, "trailing bytes after the matrix");
  M->QComplex = read.QComplex;
  M->Ni = read.Ni;
  M->Nj = read.Nj;
  M->data = std::move(read.data);
  return 0;
}

int FilePrintCompactMatrixMinimal(const CompactMatrixType& M, const char* path, const char* mode) {
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf(
        "ERROR in FilePrintCompactMatrixMinimal.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as "
        "input is not excepted\n",
        mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* f = written.Stream();
  const int status = StreamPrintCompactMatrixMinimal(M, f);
  if (status != 0) return 1;  // the file stays as it was
  return written.Commit() ? 0 : 1;
}

namespace {

std::string CutLabel(const std::string& label) { return label.size() > 6 ? label.substr(label.size() - 6) : label; }

void DebugTable(const CompactMatrixType& M, const std::vector<std::string>* labels, const std::string& title) {
  std::printf("\n\nDEBUG: %s\n\n", title.c_str());
  std::fflush(stdout);
  const size_t need = M.ElementCount() * (M.QComplex ? 2 : 1);
  if (M.data.size() < need) {
    std::printf("matrix %ux%u holds no storage\n\n\n", M.Ni, M.Nj);
    return;
  }
  // A list shorter than the matrix gives empty cells for the missing labels.
  auto label = [&](size_t k) { return k < labels->size() ? CutLabel((*labels)[k]) : std::string(); };
  if (labels != nullptr) {
    std::printf("\t");
    for (size_t j = 0; j < M.Nj; ++j) std::printf("%s\t", label(j).c_str());
    std::printf("\n");
  }
  for (size_t i = 0; i < M.Ni; ++i) {
    if (labels != nullptr) std::printf("%s\t", label(i).c_str());
    for (size_t j = 0; j < M.Nj; ++j) {
      if (!M.QComplex) {
        std::printf("%s\t", numberToStringMaxWidth(M.data[i * M.Nj + j], 6).c_str());
        continue;
      }
      const Complex16 z = M.C(i, j);
      if (std::fabs(z.re) < 1e-5 && std::fabs(z.im) < 1e-5)
        std::printf("0\t");
      else
        std::printf("%s+%si\t", numberToStringMaxWidth(z.re, 4).c_str(), numberToStringMaxWidth(z.im, 4).c_str());
    }
    std::printf("\n");
  }
  std::printf("\n\n");
}

}  // namespace

void debug(const CompactMatrixType& M) { DebugTable(M, nullptr, "Matrix-Print"); }
void debug(const CompactMatrixType& M, const std::string& title) { DebugTable(M, nullptr, title); }
void debug(const CompactMatrixType& M, std::vector<std::string> labels) {
  DebugTable(M, &labels, "Matrix- and Vector-Print");
}
void debug(const CompactMatrixType& M, std::vector<std::string> labels, const std::string& title) {
  DebugTable(M, &labels, title);
}
