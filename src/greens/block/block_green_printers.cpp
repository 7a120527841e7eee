// Text printers of the block Green's-function records.
#include "greens/block/block_green_printers.h"

#include <cstring>

#include "host/written_files.h"
#include "numeric/compact_matrix_printers.h"

namespace {

// One B x B block, row by row, then a blank line. A block missing from short storage is not read.
template <class T>
void PrintBlock(const T* block, uint32_t B, size_t available, FILE* stream) {
  // The product is formed in size_t, since B * B in 32 bits would wrap from B = 65536 on.
  const size_t need = size_t(B) * B;
  for (uint32_t i = 0; i < B; ++i) {
    for (uint32_t j = 0; j < B; ++j) {
      const size_t k = size_t(i) * B + j;
      // The test on need covers the whole block, so a block is printed complete or not at all.
      // Without its elements the text still has B empty rows and the closing blank line, which
      // keeps the shape of the output the same.
      if (block != nullptr && k < available && need <= available) StreamPrintMinimalElement(block[k], stream);
    }
    std::fputc('\n', stream);
  }
  std::fputc('\n', stream);
}

// The name cut to the 255 characters of its field.
void PrintName(const char* name, const char* format, FILE* stream) {
  // Exactly 255 bytes are copied whether or not a terminator comes earlier, so name must point at
  // a field of at least that size, not at a short string. The added terminator bounds a name that
  // fills its field.
  char copy[256];
  std::memcpy(copy, name, 255);
  copy[255] = '\0';
  // The format comes from the caller and must hold exactly one %s and no other conversion.
  std::fprintf(stream, format, copy);
}

// Prints block `index` of an array of blocks of the record's kind.
template <class T>
void PrintArrayBlock(const std::vector<T>& array, size_t index, uint32_t B, FILE* stream) {
  // Index and size count elements, not bytes. With B = 2, block 3 starts at element 12 and is
  // handed on only if the array holds at least 16; otherwise PrintBlock gets a null pointer and
  // prints empty rows.
  const size_t bb = size_t(B) * B;
  const size_t start = index * bb;
  const T* p = start + bb <= array.size() ? array.data() + start : nullptr;
  PrintBlock(p, B, p ? bb : 0, stream);
}

// A star keeps both kinds in one array of doubles, a complex element taking two neighbours (real,
// imaginary). The size test therefore counts doubles, while the offset after the cast counts
// complex elements: for B = 2 and complex block 1 the array needs 2 * 4 * 2 = 16 doubles, and the
// pointer moves by 4 complex elements.
void PrintStarBlock(const std::vector<double>& array, bool complex, size_t index, uint32_t B, FILE* stream) {
  const size_t bb = size_t(B) * B;
  const size_t width = complex ? 2 : 1;
  const bool fits = (index + 1) * bb * width <= array.size();
  if (complex)
    PrintBlock(fits ? reinterpret_cast<const Complex16*>(array.data()) + index * bb : nullptr, B, fits ? bb : 0,
               stream);
  else
    PrintBlock(fits ? array.data() + index * bb : nullptr, B, fits ? bb : 0, stream);
}

// Only the exact strings pass; "wb" or "a+" is refused like a null pointer.
bool ModeAccepted(const char* mode) { return mode && (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "a") == 0); }

// Shared body of the file printers. The callback writes the record to the open stream and reports
// nothing back, so the status comes from the mode, the opening and the commit alone; who serves
// only the message.
template <class Record, class Printer>
int FilePrint(const Record& R, const char* fileName, const char* mode, const char* who, Printer print) {
  // The mode is tested before the file object exists, so a refused mode leaves a file of that name
  // untouched.
  if (!ModeAccepted(mode)) {
    std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not excepted\n",
                who, mode ? mode : "(null)");
    return 1;
  }
  WrittenFile written(fileName, mode);
  if (!OpenedForWriting(written, fileName, mode)) return 1;
  print(R, written.Stream());
  // Success is reported only once Commit has accepted the text; returning 0 straight after
  // printing would hide a failed write.
  return written.Commit() ? 0 : 1;
}

}  // namespace

int StreamPrintBlockListOfPoles(const BlockListOfPoles& L, FILE* stream) {
  const uint32_t B = L.BlockSize;
  const size_t bb = L.BlockElements();
  const size_t width = L.QComplex ? 2 : 1;
  // One test for the whole list: ElementCount counts elements and width turns them into doubles.
  // If storage is short, a0 is printed as empty rows and the pole loop is skipped, so the
  // accessors below never reach past the array.
  const bool fits = L.Poles.size() >= L.ElementCount() * width;
  PrintName(L.name, "block list of poles: %s\n", stream);
  std::fprintf(stream, "Chemical potential is %22.15E\n", L.mu);
  std::fprintf(stream, "a0:\n");
  if (L.QComplex)
    PrintBlock(fits ? L.ComplexA0() : nullptr, B, fits ? bb : 0, stream);
  else
    PrintBlock(fits ? L.RealA0() : nullptr, B, fits ? bb : 0, stream);
  if (fits) {
    // Each record is one energy followed by its B x B weight, hence the + 1. In a complex list the
    // energy fills a whole complex element, so the same + 1 holds in complex units.
    for (uint32_t i = 0; i < L.N; ++i) {
      std::fprintf(stream, "block %i a_i=%22.15E B_i:\n", int(i), L.Energy(i));
      if (L.QComplex)
        PrintBlock(L.ComplexRecord(i) + 1, B, bb, stream);
      else
        PrintBlock(L.RealRecord(i) + 1, B, bb, stream);
    }
  }
  std::fputc('\n', stream);
  return 0;
}

int PrintBlockListOfPoles(const BlockListOfPoles& L) { return StreamPrintBlockListOfPoles(L, stdout); }

int FilePrintBlockListOfPoles(const BlockListOfPoles& L, const char* fileName, const char* mode) {
  return FilePrint(L, fileName, mode, "FilePrintBlockListOfPoles",
                   [](const BlockListOfPoles& R, FILE* f) { StreamPrintBlockListOfPoles(R, f); });
}

int StreamPrintBlockTriDiagonalMatrix(const BlockTriDiagonalMatrixType& chain, FILE* stream) {
  const uint32_t B = chain.BlockSize;
  PrintName(chain.name, "%s :\n", stream);
  std::fprintf(stream,
               "BlockTriDiagonalMatrix element a[i-1]=M[i][i] element b[i-1]=M[i,i+1]=M[i+1,i] others are zero.\n");
  std::fprintf(stream, "Zero elements are prefactors for continued fraction representation\n");
  std::fprintf(stream, "BlockSize %i number of Blocks %i\n", int(B), int(chain.N));
  // A has N + 1 blocks and B has N: for N = 3 the text runs a[0]..a[3], then b[0]..b[2]. Blocks
  // are printed at full size B, whatever BlockSizes says, and each is checked against its own
  // array, so a chain without storage still prints its labels.
  for (size_t i = 0; i <= chain.N; ++i) {
    std::fprintf(stream, "a[%i]\n", int(i));
    if (chain.QComplex)
      PrintArrayBlock(chain.A, i, B, stream);
    else
      PrintArrayBlock(chain.ARe, i, B, stream);
  }
  for (size_t i = 0; i < chain.N; ++i) {
    std::fprintf(stream, "b[%i]\n", int(i));
    if (chain.QComplex)
      PrintArrayBlock(chain.B, i, B, stream);
    else
      PrintArrayBlock(chain.BRe, i, B, stream);
  }
  return 0;
}

int PrintBlockTriDiagonalMatrix(const BlockTriDiagonalMatrixType& chain) {
  return StreamPrintBlockTriDiagonalMatrix(chain, stdout);
}

int StreamPrintBlockAndersonMatrix(const BlockAndersonMatrixType& star, FILE* stream) {
  const uint32_t B = star.BlockSize;
  PrintName(star.name, "%s =\n", stream);
  std::fprintf(stream, "BlockAndersonMatrix element a[i]=M[i][i] element b[i]=M[0,i+1]=M[i+1,0] others are zero.\n");
  std::fprintf(stream, "Zero elements are prefactors for continued fraction representation\n");
  // Same counts as for the chain, N + 1 diagonal and N coupling blocks, but the kind is passed at
  // run time because one array serves both.
  for (size_t i = 0; i <= star.N; ++i) {
    std::fprintf(stream, "a[%i]\n", int(i));
    PrintStarBlock(star.A, star.QComplex != 0, i, B, stream);
  }
  for (size_t i = 0; i < star.N; ++i) {
    std::fprintf(stream, "b[%i]\n", int(i));
    PrintStarBlock(star.B, star.QComplex != 0, i, B, stream);
  }
  return 0;
}

int PrintBlockAndersonMatrix(const BlockAndersonMatrixType& star) { return StreamPrintBlockAndersonMatrix(star, stdout); }

int StreamPrintBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& M, FILE* stream) {
  PrintName(M.name, "BlockNaturalImpurityOrbitalMatrix: %s\n", stream);
  std::fprintf(stream, "mu      %22.15E\n", M.mu);
  std::fprintf(stream, "epsilon %22.15E\n", M.epsilon);
  std::fprintf(stream, "QComplex  %i\n", int(M.QComplex));
  std::fprintf(stream, "BlockSize %i\n", int(M.BlockSize));
  std::fprintf(stream, "A0\n");
  // The parts print themselves by their own kind and size; the flags printed above are those of
  // the outer record and steer nothing here.
  StreamPrintCompactMatrixMinimal(M.A0, stream);
  std::fprintf(stream, "Valence part\n");
  StreamPrintBlockTriDiagonalMatrix(M.val, stream);
  std::fprintf(stream, "Conduction part\n");
  StreamPrintBlockTriDiagonalMatrix(M.con, stream);
  std::fprintf(stream, "first 4 blocks\n");
  StreamPrintCompactMatrixMinimal(M.TMT, stream);
  return 0;
}

int PrintBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& M) {
  return StreamPrintBlockNaturalImpurityOrbitalMatrix(M, stdout);
}

int FilePrintBlockNaturalImpurityOrbitalMatrix(const BlockNaturalImpurityOrbitalMatrixType& M, const char* fileName,
                                               const char* mode) {
  return FilePrint(M, fileName, mode, "FilePrintBlockNaturalImpurityOrbitalMatrix",
                   [](const BlockNaturalImpurityOrbitalMatrixType& R, FILE* f) {
                     StreamPrintBlockNaturalImpurityOrbitalMatrix(R, f);
                   });
}
