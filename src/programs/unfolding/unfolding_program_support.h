// Pieces shared by the unfolding programs: bounded file names from a root, the lattice of each
// program (model builder, super-cell multiples, band path, energy window, guide energies) and the
// band, character and colour maps written as BMP images.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lattice/bandstructure_path.h"
#include "lattice/tight_binding.h"
#include "numeric/matrix.h"

// The longest file name the programs compose.
inline constexpr int kUnfoldingNameLength = 256;

// Composes a file name into a 256-character buffer; false (and a message naming the program) when
// it would not fit.
bool UnfoldingFileName(char (&name)[kUnfoldingNameLength], const char* program, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// True when root followed by `longestSuffix` characters fits a file name; otherwise a message.
bool UnfoldingRootFits(const char* root, int longestSuffix, const char* program);

struct UnfoldingLattice {
  int (*build)(TightBindingDef*);
  int dimension;
  BandstructurePathType path;
  double Emin, Emax;
  int NE;
  std::vector<double> lines;
};

// Builds the unit model and the super cell of N cells along each periodic direction of the
// lattice. 0; 1 after a message.
int UnfoldingBuildModels(const UnfoldingLattice& lattice, int N, TightBindingDef* unit, TightBindingDef* super,
                         const char* program);

// Guide lines of the lattice's path and energies on a map.
void UnfoldingAxes(const UnfoldingLattice& lattice, MatrixType* map);

// The grey band image (root + suffix, e.g. "_all.bmp") of a map; a file that cannot be opened is
// reported and skipped.
void UnfoldingWriteGrey(const MatrixType& map, const char* root, const char* suffix, const char* program);
void UnfoldingWriteColour(const MatrixType* maps, const char* root, const char* suffix, const char* program);

// The band energies "%s.energy" and the characters "%s.character_00%1i" (0, 1, 2).
void UnfoldingWriteBandTables(const MatrixType& bands, const MatrixType* characters, const char* root,
                              const char* program);
