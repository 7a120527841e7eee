// Unitary changes of basis of one atomic shell between the complex spherical harmonics Y, the
// real tesseral harmonics Z, the cubic harmonics K and the jj-coupled states. Rows are the
// functions of the target basis, columns those of the source basis; orbital index m + l, spin
// orbital index 2(m + l) + s with spin down first; jj states list j = l - 1/2 before l + 1/2, each
// by ascending m_j.
#pragma once

#include "numeric/compact_matrix.h"
#include "numeric/matrix.h"

// The shell is given by its spin-orbital count N = 2(2l + 1). An invalid N (or l > 3 for the
// cubic ones) prints why and gives nullMatrix().
MatrixType YToZMatrix(int multiplicity, bool addSpin);
MatrixType ZToKMatrix(int multiplicity, bool addSpin);
MatrixType YToKMatrix(int multiplicity, bool addSpin);
MatrixType YToJJzMatrix(int multiplicity, bool addSpin);
MatrixType YToJJzMatrix(int multiplicity);

// Fixed transforms for angular momentum l into a complex CompactMatrixType (allocated here, freed
// by the caller). 0 on success, 1 for an l out of range (out then holds zeros) or a failed
// allocation. Their j = l - 1/2 states carry the opposite sign of YToJJzMatrix.
int SphericalHarmonicYToZ(unsigned l, CompactMatrixType* out);
int SphericalHarmonicZToY(unsigned l, CompactMatrixType* out);
int SphericalHarmonicZToK(unsigned l, CompactMatrixType* out);
int SphericalHarmonicKToZ(unsigned l, CompactMatrixType* out);
int SphericalHarmonicYToK(unsigned l, CompactMatrixType* out);
int SphericalHarmonicKToY(unsigned l, CompactMatrixType* out);
int SphericalHarmonicYTojjz(unsigned l, CompactMatrixType* out);
int SphericalHarmonicjjzToY(unsigned l, CompactMatrixType* out);
int SphericalHarmonicZTojjz(unsigned l, CompactMatrixType* out);
int SphericalHarmonicjjzToZ(unsigned l, CompactMatrixType* out);
int SphericalHarmonicKTojjz(unsigned l, CompactMatrixType* out);
int SphericalHarmonicjjzToK(unsigned l, CompactMatrixType* out);
