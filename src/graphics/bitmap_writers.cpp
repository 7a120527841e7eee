// BMP writers of real matrices and their inverse grey and colour rules.
#include "graphics/bitmap_writers.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/written_files.h"

namespace {

// Writes matrices as 24-bit BMP images, one pixel per element. The stream writers check the
// storage, write a header and then send one padded row at a time, filled by the colour rule they
// are given. The file writers wrap them through BitmapToFile, which opens the file and commits it
// only after the whole image was written. The header depends on this little-endian byte order
// whatever the host uses.
void BitmapPutLittleEndian(std::vector<unsigned char>& out, uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out.push_back(static_cast<unsigned char>((value >> (8 * b)) & 0xFFu));
}

// Header of a width x height 24-bit image; false when the sizes do not fit the format's 32-bit
// counts.
bool BitmapHeader(std::vector<unsigned char>& out, int width, int height, size_t* rowBytes) {
  // Sizes must not be negative, or the conversion to size_t would wrap; the callers check this
  // with BitmapStorageOk first.
  size_t row = static_cast<size_t>(width) * 3;
  // BMP rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and become 12, while 4
  // pixels take 12 and stay 12.
  row = (row + 3) / 4 * 4;
  const uint64_t data = static_cast<uint64_t>(row) * static_cast<uint64_t>(height);
  // The 54 bytes are the 14-byte file header and the 40-byte info header. The sum is tested in 64
  // bits, before the casts below could cut it off.
  if (data + 54 > 0xFFFFFFFFull) return false;
  *rowBytes = row;
  out.clear();
  out.push_back('B');
  out.push_back('M');
  BitmapPutLittleEndian(out, static_cast<uint32_t>(data + 54), 4);
  BitmapPutLittleEndian(out, 0, 2);
  BitmapPutLittleEndian(out, 0, 2);
  BitmapPutLittleEndian(out, 54, 4);
  BitmapPutLittleEndian(out, 40, 4);
  BitmapPutLittleEndian(out, static_cast<uint32_t>(width), 4);
  // A positive height means that rows are stored from the bottom up, so the first row written is
  // the lowest.
  BitmapPutLittleEndian(out, static_cast<uint32_t>(height), 4);
  BitmapPutLittleEndian(out, 1, 2);
  BitmapPutLittleEndian(out, 24, 2);
  BitmapPutLittleEndian(out, 0, 4);
  BitmapPutLittleEndian(out, static_cast<uint32_t>(data), 4);
  BitmapPutLittleEndian(out, 2835, 4);
  BitmapPutLittleEndian(out, 2835, 4);
  BitmapPutLittleEndian(out, 0, 4);
  BitmapPutLittleEndian(out, 0, 4);
  return true;
}

bool BitmapWrite(const std::vector<unsigned char>& bytes, std::FILE* file) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

unsigned char BitmapInverseByte(double v) {
  if (v < 0.0) return 255;
  if (v > 1.0) return 0;
  // Both comparisons above are false for NaN, and converting NaN to an integer is undefined, so it
  // must be caught before the cast. An ordinary value such as 0.25 gives 191.25 and is cut to 191.
  if (std::isnan(v)) return 255;  // no value: drawn as white, the colour of nothing
  return static_cast<unsigned char>((1.0 - v) * 255.0);
}

// Counts that are not negative and, when there are elements, real storage that holds them all.
bool BitmapStorageOk(const MatrixType& M) {
  return M.Ni >= 0 && M.Nj >= 0 && M.re.block.size() >= M.ElementCount();
}

}  // namespace

int StreamPrintRealMatrixToBitmap(const MatrixType& M, std::FILE* file, RealToRGBColorRule rule) {
  if (!BitmapStorageOk(M)) {
    std::printf("Error in StreamPrintRealMatrixToBitmap: the matrix %s has no storage for %i x %i elements\n",
                M.name, M.Ni, M.Nj);
    return 1;
  }
  std::vector<unsigned char> bytes;
  size_t row = 0;
  if (!BitmapHeader(bytes, M.Ni, M.Nj, &row)) {
    std::printf("Error in StreamPrintRealMatrixToBitmap: an image of %i x %i pixels is too large\n", M.Ni, M.Nj);
    return 1;
  }
  if (!BitmapWrite(bytes, file)) goto failed;
  // The header buffer becomes the row buffer. The padding is zeroed once and stays so, as a rule
  // fills only the three bytes of its pixel.
  bytes.assign(row, 0);
  for (int j = 0; j < M.Nj; ++j) {
    for (int i = 0; i < M.Ni; ++i) rule(M.re[i][j], &bytes[3 * static_cast<size_t>(i)]);
    if (!BitmapWrite(bytes, file)) goto failed;
  }
  return 0;
failed:
  std::printf("Error in StreamPrintRealMatrixToBitmap: the image could not be written\n");
  return 1;
}

int StreamPrintReal3MatrixToBitmap(const MatrixType* M, std::FILE* file, Real3ToRGBColorRule rule) {
  for (int c = 0; c < 3; ++c) {
    if (!BitmapStorageOk(M[c]) || M[c].Ni != M[0].Ni || M[c].Nj != M[0].Nj) {
      std::printf("Error in StreamPrintReal3MatrixToBitmap: the three matrices must have storage and the "
                  "same size (%i x %i, %i x %i, %i x %i)\n",
                  M[0].Ni, M[0].Nj, M[1].Ni, M[1].Nj, M[2].Ni, M[2].Nj);
      return 1;
    }
  }
  std::vector<unsigned char> bytes;
  size_t row = 0;
  if (!BitmapHeader(bytes, M[0].Ni, M[0].Nj, &row)) {
    std::printf("Error in StreamPrintReal3MatrixToBitmap: an image of %i x %i pixels is too large\n", M[0].Ni,
                M[0].Nj);
    return 1;
  }
  if (!BitmapWrite(bytes, file)) goto failed;
  bytes.assign(row, 0);
  for (int j = 0; j < M[0].Nj; ++j) {
    for (int i = 0; i < M[0].Ni; ++i) {
      // The rule takes a non-const pointer, so it gets a copy and cannot change the matrices.
      double v[3] = {M[0].re[i][j], M[1].re[i][j], M[2].re[i][j]};
      rule(v, &bytes[3 * static_cast<size_t>(i)]);
    }
    if (!BitmapWrite(bytes, file)) goto failed;
  }
  return 0;
failed:
  std::printf("Error in StreamPrintReal3MatrixToBitmap: the image could not be written\n");
  return 1;
}

namespace {

template <class Write>
int BitmapToFile(const char* path, Write write) {
  WrittenFile written(path, "wb");
  if (!OpenedForWriting(written, path, "wb")) return 1;
  std::FILE* file = written.Stream();
  const int status = write(file);
  // Returning without Commit is what marks the image as failed; the stream form has already
  // printed the message.
  if (status != 0) return status;  // the file stays as it was
  // A full device shows only in the stream's error flag or at the final flush.
  return written.Commit() ? 0 : 1;
}

}  // namespace

int FilePrintRealMatrixToBitmap(const MatrixType& M, const char* path, RealToRGBColorRule rule) {
  return BitmapToFile(path, [&](std::FILE* f) { return StreamPrintRealMatrixToBitmap(M, f, rule); });
}

int FilePrintReal3MatrixToBitmap(const MatrixType* M, const char* path, Real3ToRGBColorRule rule) {
  return BitmapToFile(path, [&](std::FILE* f) { return StreamPrintReal3MatrixToBitmap(M, f, rule); });
}

void RealToRGBColorBWInverse(double v, unsigned char* rgb) {
  const unsigned char b = BitmapInverseByte(v);
  rgb[0] = b;
  rgb[1] = b;
  rgb[2] = b;
}

// Bytes are in file order, so v[0] sets blue, v[1] green and v[2] red.
void Real3ToRGBColorSimpleInverse(double* v, unsigned char* rgb) {
  for (int k = 0; k < 3; ++k) rgb[k] = BitmapInverseByte(v[k]);
}
