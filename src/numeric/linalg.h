// Linear maps for the Krylov solvers: the abstract map, the compressed-sparse-row matrix and the
// dense block of vectors the block methods pass around, with the binary CSR file.
#pragma once

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace LinAlg {

// Dense block of `cols` vectors of length `rows`, column-major when rowMajor is false (vector v at
// data[v*rows .. v*rows + rows - 1]), the order every operation uses.
template <class T>
class Matrix {
 public:
  unsigned rows = 0;
  unsigned cols = 0;
  bool rowMajor = false;
  std::vector<T> data;

  Matrix() = default;
  Matrix(unsigned r, unsigned c, bool rowMajorOrder = false)
      : rows(r), cols(c), rowMajor(rowMajorOrder), data(static_cast<size_t>(r) * c, T{}) {}
  virtual ~Matrix() = default;

  // Copies shape, order and values of other; on allocation failure prints a message and keeps
  // the shape without data.
  void copy(const Matrix& other) {
    rows = other.rows;
    cols = other.cols;
    rowMajor = other.rowMajor;
    try {
      data = other.data;
    } catch (const std::bad_alloc&) {
      std::vector<T>().swap(data);
      std::printf("Failed to allocate memory for copying a %u by %u Matrix\n", rows, cols);
    }
  }

  T* Column(unsigned v) { return data.data() + static_cast<size_t>(v) * rows; }
  const T* Column(unsigned v) const { return data.data() + static_cast<size_t>(v) * rows; }
};

// y = A x for one vector, its adjoint, and blocks of vectors.
template <class T, class VecIn, class VecOut>
class LinearMap {
 public:
  virtual void Evaluate(const VecIn& x, VecOut& y) const = 0;
  virtual void AdjointEvaluate(const VecIn& x, VecOut& y) const = 0;
  // blockSize vectors of length x.size() / blockSize stored one after another.
  virtual void BlockEvaluate(const VecIn& x, VecOut& y, unsigned blockSize) const = 0;
  virtual void BlockEvaluate(const Matrix<T>& X, Matrix<T>& Y) const = 0;
  virtual ~LinearMap() = default;
};

// Compressed-sparse-row matrix, filled row by row. Sizes of the operands are checked: an input
// shorter than the matrix needs throws std::invalid_argument before anything is written (inside a
// parallel region every thread throws alike and must catch inside the region).
template <class T>
class CSRMatrix;

template <>
class CSRMatrix<double> : public LinearMap<double, std::vector<double>, std::vector<double>> {
 public:
  std::vector<double> values;
  std::vector<unsigned> rowStart;
  std::vector<unsigned> colIndex;
  unsigned nCols = 0;

  ~CSRMatrix() override = default;

  size_t Rows() const { return rowStart.empty() ? 0 : rowStart.size() - 1; }

  // Appends one row with the map's entries in ascending column order (stored zeros stay).
  void AddRow(std::map<unsigned, double> row);

  void Evaluate(const std::vector<double>& x, std::vector<double>& y) const override;
  void AdjointEvaluate(const std::vector<double>& x, std::vector<double>& y) const override;
  // The loop over the vectors is an OpenMP worksharing loop without a parallel region of its own.
  void BlockEvaluate(const std::vector<double>& x, std::vector<double>& y, unsigned blockSize) const override;
  void BlockEvaluate(const Matrix<double>& X, Matrix<double>& Y) const override;
};

// Binary CSR file: nCols (u32), n (u64), n doubles, r+1 (u64), r+1 row starts (u32), n (u64),
// n column indices (u32), native byte order, nothing else.
//
// Reads the file into *m (an existing object). The whole structure is validated (counts against the
// file length, row starts from 0 and non-decreasing up to the number of values, column indices
// below nCols); on any failure a message is printed, 1 is returned and *m is left unchanged.
template <class T>
int ReadDataFromFile(CSRMatrix<T>* m, const char* path);
template <>
int ReadDataFromFile<double>(CSRMatrix<double>* m, const char* path);

// Writes the matrix in the same format; 0 ok, 1 after a message.
int WriteDataToFile(const CSRMatrix<double>& m, const char* path);

}  // namespace LinAlg
