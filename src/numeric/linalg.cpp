// CSR matrix products (single vector, adjoint, blocks) and the binary CSR file.
#include "numeric/linalg.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/string_helpers.h"
#include "host/written_files.h"

namespace LinAlg {

// A row is closed by its end offset: the last rowStart entry is first duplicated, then counted up
// once per stored entry. On an empty matrix the row {0: 2.0, 3: 1.0} gives rowStart {0, 2},
// colIndex {0, 3} and nCols 4; an empty map after it gives {0, 2, 2}. nCols only grows here, so
// columns beyond the last stored entry are not known unless the caller sets it.
void CSRMatrix<double>::AddRow(std::map<unsigned, double> row) {
  if (rowStart.empty()) rowStart.push_back(0);
  rowStart.push_back(rowStart.back());
  for (const auto& [column, value] : row) {
    colIndex.push_back(column);
    nCols = std::max(nCols, column + 1);
    values.push_back(value);
    rowStart.back()++;
  }
}

// Entries of x beyond nCols are ignored. x and y must be different vectors, because y is emptied
// before x is read.
void CSRMatrix<double>::Evaluate(const std::vector<double>& x, std::vector<double>& y) const {
  if (x.size() < nCols)
    throw std::invalid_argument("CSRMatrix::Evaluate: input of length " + std::to_string(x.size()) +
                                " for a matrix with " + std::to_string(nCols) + " columns");
  const size_t rows = Rows();
  y.clear();
  y.reserve(rows);
  for (size_t i = 0; i < rows; i++) {
    double s = 0.0;
    for (unsigned k = rowStart[i]; k < rowStart[i + 1]; k++) s += values[k] * x[colIndex[k]];
    y.push_back(s);
  }
}

// Scatters instead of gathering: row i adds x[i] times its entries to the columns they sit in, so
// the transpose is never built. For real values the adjoint is the transpose.
void CSRMatrix<double>::AdjointEvaluate(const std::vector<double>& x, std::vector<double>& y) const {
  const size_t rows = Rows();
  if (x.size() < rows)
    throw std::invalid_argument("CSRMatrix::AdjointEvaluate: input of length " + std::to_string(x.size()) +
                                " for a matrix with " + std::to_string(rows) + " rows");
  // Every column needs a zero to accumulate on, including those without entries. As y is replaced
  // before x is read, the two must not be the same vector.
  std::vector<double>(nCols, 0.0).swap(y);
  for (size_t i = 0; i < rows; i++)
    for (unsigned k = rowStart[i]; k < rowStart[i + 1]; k++) y[colIndex[k]] += x[i] * values[k];
}

void CSRMatrix<double>::BlockEvaluate(const std::vector<double>& x, std::vector<double>& y,
                                      unsigned blockSize) const {
  const size_t rows = Rows();
  // The vector length follows from x, so a remainder is ignored: 7 numbers with blockSize 2 are
  // two vectors of length 3. A blockSize of 0 skips the division and the check and leaves y empty.
  const size_t n = blockSize ? x.size() / blockSize : 0;
  if (blockSize && n < nCols)
    throw std::invalid_argument("CSRMatrix::BlockEvaluate: vectors of length " + std::to_string(n) +
                                " for a matrix with " + std::to_string(nCols) + " columns");
  // Inside a caller's parallel region one thread prepares the output (the barrier of `single`
  // keeps the others from accumulating early); outside one, both constructs run on this thread.
#pragma omp single
  y.assign(static_cast<size_t>(blockSize) * rows, 0.0);
#pragma omp for schedule(static)
  // Each vector is handled by one thread that writes its own stretch of y, so no locking is needed
  // and the sums do not depend on the thread count.
  for (long v = 0; v < static_cast<long>(blockSize); v++) {
    const double* xv = x.data() + static_cast<size_t>(v) * n;
    double* yv = y.data() + static_cast<size_t>(v) * rows;
    for (size_t i = 0; i < rows; i++) {
      double s = 0.0;
      for (unsigned k = rowStart[i]; k < rowStart[i + 1]; k++) s += values[k] * xv[colIndex[k]];
      yv[i] += s;
    }
  }
}

void CSRMatrix<double>::BlockEvaluate(const Matrix<double>& X, Matrix<double>& Y) const {
  const size_t rows = Rows();
  // Y must arrive with its storage allocated, since nothing here resizes it, unlike the overload
  // on plain vectors. The test reads only shapes and sizes shared by the team, so all threads
  // decide alike before the first worksharing construct.
  if (X.rows < nCols || X.data.size() < static_cast<size_t>(X.rows) * X.cols ||
      Y.data.size() < rows * X.cols || Y.data.size() < static_cast<size_t>(Y.rows) * Y.cols)
    throw std::invalid_argument("CSRMatrix::BlockEvaluate: blocks of " + std::to_string(X.rows) + " x " +
                                std::to_string(X.cols) + " and " + std::to_string(Y.rows) + " x " +
                                std::to_string(Y.cols) + " do not fit a matrix of " + std::to_string(rows) + " x " +
                                std::to_string(nCols));
#pragma omp single
  std::fill(Y.data.begin(), Y.data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(Y.rows) * Y.cols),
            0.0);
#pragma omp for schedule(static)
  for (long v = 0; v < static_cast<long>(X.cols); v++) {
    const double* xv = X.data.data() + static_cast<size_t>(v) * X.rows;
    double* yv = Y.data.data() + static_cast<size_t>(v) * rows;
    for (size_t i = 0; i < rows; i++) {
      double s = 0.0;
      for (unsigned k = rowStart[i]; k < rowStart[i + 1]; k++) s += values[k] * xv[colIndex[k]];
      yv[i] += s;
    }
  }
}

namespace {

// Lets the unique_ptr in ReadDataFromFile close the stream on every return path.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The caller has to bound count by the file length first, because the resize allocates for it at
// once and may throw. A count of 0 succeeds without a read; a short read gives false.
template <class V>
bool ReadArray(FILE* f, uint64_t count, std::vector<V>* out) {
  out->resize(count);
  return count == 0 || std::fread(out->data(), sizeof(V), count, f) == count;
}

}  // namespace

template <>
int ReadDataFromFile<double>(CSRMatrix<double>* m, const char* path) {
  if (m == nullptr) {
    std::puts("Error in ReadDataFromFile: CSRMatrix has to be allocated at input");
    std::fflush(stdout);
    return 1;
  }
  korvan::SendScriptWritesTo(path);
  // A pipe would hold the open until some writer came, a device has no length: only regular
  // files are opened (a missing one is reported by the open).
  if (!IsRegularFile(path) && access(path, F_OK) == 0) {
    std::printf("Error in ReadDataFromFile: not a regular file (a device, a pipe or a folder) in file %s\n", path);
    std::fflush(stdout);
    return 1;
  }
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    std::printf("error in ReadDataFromFile: could not open file %s", path);
    std::fflush(stdout);
    return 1;
  }
  FILE* f = file.get();
  // Returns 1 so that each check can report and leave in one statement.
  auto fail = [&](const char* what) {
    std::printf("Error in ReadDataFromFile: %s in file %s\n", what, path);
    std::fflush(stdout);
    return 1;
  };
  if (std::fseek(f, 0, SEEK_END) != 0) return fail("cannot determine the length");
  const long length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) return fail("cannot determine the length");
  uint64_t remaining = static_cast<uint64_t>(length);

  // Everything is read into this local matrix, so a failure at any later check leaves *m as it
  // was.
  CSRMatrix<double> r;
  uint32_t nCols = 0;
  uint64_t nValues = 0, nStarts = 0, nIndices = 0;
  // Each count is checked against the bytes left before anything is allocated for it.
  if (remaining < 12 || std::fread(&nCols, 4, 1, f) != 1 || std::fread(&nValues, 8, 1, f) != 1)
    return fail("truncated header");
  remaining -= 12;
  // Dividing the bytes left avoids the wrap of a product: a count of 2^61 times 8 would become 0
  // in 64 bits and pass.
  if (nValues > remaining / 8) return fail("number of values larger than the file");
  try {
    if (!ReadArray(f, nValues, &r.values)) return fail("truncated values");
    remaining -= 8 * nValues;
    if (remaining < 8 || std::fread(&nStarts, 8, 1, f) != 1) return fail("truncated row-start count");
    remaining -= 8;
    if (nStarts > remaining / 4) return fail("number of row starts larger than the file");
    if (!ReadArray(f, nStarts, &r.rowStart)) return fail("truncated row starts");
    remaining -= 4 * nStarts;
    if (remaining < 8 || std::fread(&nIndices, 8, 1, f) != 1) return fail("truncated column-index count");
    remaining -= 8;
    if (nIndices > remaining / 4) return fail("number of column indices larger than the file");
    if (!ReadArray(f, nIndices, &r.colIndex)) return fail("truncated column indices");
    remaining -= 4 * nIndices;
  } catch (const std::exception&) {
    return fail("not enough memory");
  }
  // A matrix with 2 rows and 3 values takes 12 + 24 + 8 + 12 + 8 + 12 = 76 bytes; one byte more is
  // refused here.
  if (remaining != 0) return fail("trailing bytes after the matrix");
  if (nIndices != nValues) return fail("numbers of values and column indices differ");
  // No row starts at all is the state of a matrix to which no row was ever added, so it is
  // accepted as long as it has no values.
  if (nStarts == 0) {
    if (nValues != 0) return fail("values without rows");
  } else {
    // The products index values and colIndex by these offsets without bounds checks, so the three
    // tests keep them in range. {0, 2, 2} passes with an empty second row, {0, 2, 1} does not.
    if (r.rowStart[0] != 0) return fail("first row start is not 0");
    for (size_t i = 1; i < nStarts; i++)
      if (r.rowStart[i] < r.rowStart[i - 1]) return fail("row starts decrease");
    if (r.rowStart.back() != nValues) return fail("last row start differs from the number of values");
  }
  // Protects the unchecked x[colIndex[k]] of the products. Order and repetition of columns within
  // a row are not tested; repeated entries simply add up in a product.
  for (unsigned c : r.colIndex)
    if (c >= nCols) return fail("column index out of range");
  r.nCols = nCols;
  // Swapping cannot run out of memory, so *m changes completely or not at all; its former arrays
  // are freed with r.
  m->values.swap(r.values);
  m->rowStart.swap(r.rowStart);
  m->colIndex.swap(r.colIndex);
  m->nCols = r.nCols;
  return 0;
}

int WriteDataToFile(const CSRMatrix<double>& m, const char* path) {
  WrittenFile file(path, "wb");
  if (!file) {
    const int error = errno;  // the reason, for the caller's message
    std::printf("Error in WriteDataToFile: could not open file %s\n", path);
    errno = error;
    return 1;
  }
  FILE* f = file.Stream();
  const uint64_t nValues = m.values.size(), nStarts = m.rowStart.size(), nIndices = m.colIndex.size();
  // The chain stops at the first failed write. An empty array is skipped but its count of 0 is
  // still written, since the reader expects all three counts.
  bool ok = std::fwrite(&m.nCols, 4, 1, f) == 1 && std::fwrite(&nValues, 8, 1, f) == 1 &&
            (nValues == 0 || std::fwrite(m.values.data(), 8, nValues, f) == nValues) &&
            std::fwrite(&nStarts, 8, 1, f) == 1 &&
            (nStarts == 0 || std::fwrite(m.rowStart.data(), 4, nStarts, f) == nStarts) &&
            std::fwrite(&nIndices, 8, 1, f) == 1 &&
            (nIndices == 0 || std::fwrite(m.colIndex.data(), 4, nIndices, f) == nIndices);
  // Saved before Abandon or printf can overwrite errno; after a Commit it is taken anew.
  int error = errno;  // the reason of a failed write, for the caller's message
  if (ok) {
    ok = file.Commit();
    error = errno;
  } else {
    file.Abandon();
  }
  if (!ok) {
    std::printf("Error in WriteDataToFile: could not write file %s\n", path);
    errno = error;
    return 1;
  }
  return 0;
}

}  // namespace LinAlg
