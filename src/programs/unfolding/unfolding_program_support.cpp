// Shared pieces of the unfolding programs.
#include "programs/unfolding/unfolding_program_support.h"

#include <cstdarg>

#include "graphics/bitmap_writers.h"
#include "numeric/matrix_text_files.h"
#include "programs/unfolding/band_maps.h"
#include "programs/unfolding/one_band_lattices.h"

// Composes output names from a root, builds the unit and super-cell models of a lattice, and
// writes band maps as bitmaps and plain tables. The writers get their names through
// UnfoldingFileName and leave out a file whose name does not fit, so a long root costs output
// without stopping the program. UnfoldingRootFits applies the same limit to a root and a suffix
// length alone. Building models instead reports failure to the caller as 1.
bool UnfoldingFileName(char (&name)[kUnfoldingNameLength], const char* program, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(name, sizeof name, format, args);
  va_end(args);
  // vsnprintf returns the length of the whole text without its terminator, so 255 still fits and
  // 256 means the name was cut.
  if (n < 0 || n >= kUnfoldingNameLength) {
    std::printf("Error in %s: a file name from the root would not fit %i characters\n", program,
                kUnfoldingNameLength - 1);
    // A cut name could be that of another file, so the buffer is emptied.
    name[0] = '\0';
    return false;
  }
  return true;
}

bool UnfoldingRootFits(const char* root, int longestSuffix, const char* program) {
  // Null is tested first because std::string cannot be made from it. With a suffix of 14
  // characters a root of 241 passes (255 in all) and one of 242 does not.
  if (root == nullptr || std::string(root).size() + static_cast<size_t>(longestSuffix) >= kUnfoldingNameLength) {
    std::printf("Error in %s: the root of the file names must have at most %i characters\n", program,
                kUnfoldingNameLength - 1 - longestSuffix);
    return false;
  }
  return true;
}

int UnfoldingBuildModels(const UnfoldingLattice& lattice, int N, TightBindingDef* unit, TightBindingDef* super,
                         const char* program) {
  if (lattice.build(unit)) {
    std::printf("Error in %s: the lattice model could not be built\n", program);
    return 1;
  }
  // Directions beyond the lattice's dimension keep one cell: N = 4 in two dimensions gives {4, 4,
  // 1}.
  const int n[3] = {N, lattice.dimension >= 2 ? N : 1, lattice.dimension >= 3 ? N : 1};
  if (CreateTightBindingSquareSuperCell(*unit, super, n)) {
    std::printf("Error in %s: the super cell could not be built\n", program);
    return 1;
  }
  return 0;
}

void UnfoldingAxes(const UnfoldingLattice& lattice, MatrixType* map) {
  TightBindingAddAxesToMatrix(lattice.Emin, lattice.Emax, static_cast<int>(lattice.lines.size()), lattice.lines.data(),
                              lattice.path, map);
}

void UnfoldingWriteGrey(const MatrixType& map, const char* root, const char* suffix, const char* program) {
  char name[kUnfoldingNameLength];
  if (!UnfoldingFileName(name, program, "%s%s", root, suffix)) return;
  FilePrintRealMatrixToBitmap(map, name, RealToRGBColorBWInverse);
}

void UnfoldingWriteColour(const MatrixType* maps, const char* root, const char* suffix, const char* program) {
  char name[kUnfoldingNameLength];
  if (!UnfoldingFileName(name, program, "%s%s", root, suffix)) return;
  FilePrintReal3MatrixToBitmap(maps, name, Real3ToRGBColorSimpleInverse);
}

void UnfoldingWriteBandTables(const MatrixType& bands, const MatrixType* characters, const char* root,
                              const char* program) {
  char name[kUnfoldingNameLength];
  if (UnfoldingFileName(name, program, "%s.energy", root)) FilePrintPlainMatrix(bands, name, "w");
  // Each name is tested by itself: a root of 245 characters still gets its energies (252), but no
  // characters (259). The pointer must lead to three matrices.
  for (int j = 0; j < 3; ++j)
    if (UnfoldingFileName(name, program, "%s.character_00%1i", root, j)) FilePrintPlainMatrix(characters[j], name, "w");
}
