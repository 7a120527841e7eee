// Uncompressed 24-bit BMP images of real matrices: matrix row i is image column i, matrix column j
// image row j (column 0 at the bottom), each element turned into three bytes by a colour rule.
#pragma once

#include <cstdio>

#include "numeric/matrix.h"

// A colour rule fills the three bytes of one pixel (in file order: blue, green, red).
using RealToRGBColorRule = void (*)(double, unsigned char*);
using Real3ToRGBColorRule = void (*)(double*, unsigned char*);

// The image of M (width M.Ni, height M.Nj) written to an open stream. 0; 1 after a message when
// the matrix lacks storage for its counts, the image is too large for the format or the stream
// cannot be written.
int StreamPrintRealMatrixToBitmap(const MatrixType& M, std::FILE* file, RealToRGBColorRule rule);
// The same image from three matrices of equal size; element [i][j] of matrices 0, 1 and 2 goes to
// the rule together. 1 after a message when the sizes differ.
int StreamPrintReal3MatrixToBitmap(const MatrixType* M, std::FILE* file, Real3ToRGBColorRule rule);
// Open the file with mode "wb", write as the stream forms, close. 1 after
// "ERROR\nCan't open %s for writing with mode %s.\n" when the file cannot be opened.
int FilePrintRealMatrixToBitmap(const MatrixType& M, const char* path, RealToRGBColorRule rule);
int FilePrintReal3MatrixToBitmap(const MatrixType* M, const char* path, Real3ToRGBColorRule rule);

// Grey: 255 below 0, 0 above 1, otherwise the integer part of (1 - v) * 255, in all three bytes.
void RealToRGBColorBWInverse(double v, unsigned char* rgb);
// Byte k from value k by the same rule.
void Real3ToRGBColorSimpleInverse(double* v, unsigned char* rgb);
