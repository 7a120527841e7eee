// Bands and band characters of a k-path drawn as maps: one row per k-point, one column per energy
// interval of a window, every band a line three columns thick softened over the neighbouring
// k-points; and the guide lines (labelled points and chosen energies) on such maps.
#pragma once

#include "lattice/bandstructure_path.h"
#include "numeric/matrix.h"

// The map (K x (NE + 1), real, allocated here) of the K x NOrb band matrix, every band drawn with
// weight 1 in its own row and 0.5 in the two neighbouring rows. 0; 1 when NE < 0 or the map cannot
// be allocated (nothing drawn).
int TightBindingBANDSToMatrix(double Emin, double Emax, int NE, const MatrixType& bands, MatrixType* map);
// The same with the weight of each band taken from the character matrix (of the shape of bands).
// 1 also when the character matrix has another shape.
int TightBindingBANDSCharacterToMatrix(double Emin, double Emax, int NE, const MatrixType& bands,
                                       const MatrixType& character, MatrixType* map);
// Adds 0.5 to the row of every labelled point and to the column of every guide energy. Rows and
// columns outside the map are reported ("Value outside range ...") and skipped. 0.
int TightBindingAddAxesToMatrix(double Emin, double Emax, int nLines, const double* lines,
                                const BandstructurePathType& path, MatrixType* map);
