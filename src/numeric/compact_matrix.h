// The program's main dense matrix: one contiguous row-major block of real or complex elements,
// handed to BLAS/LAPACK without copies, with its elementary operations, products, transforms
// and eigen-solvers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/complex16.h"

// Dense row-major matrix. Element (i, j) is element number i*Nj + j of the block; a real element is
// one double, a complex element two (real part first). The block lives in a standard container,
// so a copy of the record is a deep copy and a record that goes out of scope releases its storage;
// read-only operations take it by const reference. QUserdata marks a record owned by a script
// value: FreeCompactMatrix leaves such a record alone.
struct CompactMatrixType {
  char name[256] = "Matrix";
  uint32_t Ni = 0;
  uint32_t Nj = 0;
  int32_t QComplex = 0;
  std::vector<double> data;  // Ni*Nj doubles (real) or 2*Ni*Nj doubles (complex)
  double a0 = 0.0;           // constant term of a chain/star/pole representation held as a matrix
  double b0 = 1.0;           // prefactor of that representation
  double mu = 0.0;           // chemical potential of that representation
  uint8_t QUserdata = 0;

  size_t ElementCount() const { return static_cast<size_t>(Ni) * Nj; }
  double* RealData() { return data.data(); }
  const double* RealData() const { return data.data(); }
  Complex16* ComplexData() { return reinterpret_cast<Complex16*>(data.data()); }
  const Complex16* ComplexData() const { return reinterpret_cast<const Complex16*>(data.data()); }
  // Element accessors for code that is not on a hot path.
  double& Re(size_t i, size_t j) { return data[i * Nj + j]; }
  Complex16& C(size_t i, size_t j) { return ComplexData()[i * Nj + j]; }
  const Complex16& C(size_t i, size_t j) const { return ComplexData()[i * Nj + j]; }
};

// Small dense vector: N values, real (N doubles) or complex (2N doubles, real part first).
struct CompactVectorType {
  uint32_t N = 0;
  int32_t QComplex = 0;
  std::vector<double> data;

  double* RealData() { return data.data(); }
  const double* RealData() const { return data.data(); }
  Complex16* ComplexData() { return reinterpret_cast<Complex16*>(data.data()); }
  const Complex16* ComplexData() const { return reinterpret_cast<const Complex16*>(data.data()); }
};

// A part of a matrix counts as zero below this bound (100 times the smallest normal double).
inline constexpr double CompactMatrixTiny = 2.2250738585072014e-306;

// Writes `text` into the 256-byte label, cut to 255 characters.
void SetCompactMatrixName(CompactMatrixType* M, const char* text);
// Writes prefix + source name into the label, taking at most `maxSource` characters of the source.
void SetCompactMatrixNamePrefixed(CompactMatrixType* M, const char* prefix, const char* source, size_t maxSource);

// ---- lifecycle and constructors (status 0 ok, 1 failure)
int InitCompactMatrix(CompactMatrixType* M);
int InitCompactIdentityMatrix(CompactMatrixType* M);
void FreeCompactMatrix(CompactMatrixType* M);
void FreeCompactMatrixIncludingPointer(CompactMatrixType* M);  // M from new
int CompactMatrixCopy(const CompactMatrixType& A, CompactMatrixType* B);
CompactMatrixType CompactnullMatrix();
CompactMatrixType CompactzeroMatrix(unsigned Ni, unsigned Nj);
CompactMatrixType CompactidentityMatrix(int Ni, int Nj);
CompactMatrixType CompactidentityMatrix(int N);
std::vector<std::vector<CompactMatrixType>> CompactnullMatrixMatrix(unsigned n, unsigned m);

// ---- element kind and shape
int MakeCompactRealMatrixComplex(CompactMatrixType* M);
int MakeCompactComplexMatrixReal(CompactMatrixType* M);
int ResizeCompactMatrix(CompactMatrixType* M, unsigned Ni, unsigned Nj);
int CompactMatrixRemoveRow(CompactMatrixType* M, unsigned row);
int CompactMatrixTranspose(CompactMatrixType* M);
int CompactMatrixConjugateTranspose(CompactMatrixType* M);

// ---- in-place arithmetic
int CompactMatrixAdd(CompactMatrixType* A, const CompactMatrixType* B);
int CompactMatrixSub(CompactMatrixType* A, const CompactMatrixType* B);
int CompactMatrixScale(CompactMatrixType* M, double x);
int CompactMatrixScaleComplex(CompactMatrixType* M, Complex16 z);
int CompactMatrixConjugate(CompactMatrixType* M);
int SetCompactMatrixToZero(CompactMatrixType* M);
int CompactMatrixChop(CompactMatrixType* M, double t);

// ---- queries
bool isZeroMatrix(const CompactMatrixType& M, double t);
bool isColZero(const CompactMatrixType& M, unsigned column);
bool isColZero(const CompactMatrixType& M, unsigned column, double t);
bool isRowZero(const CompactMatrixType& M, unsigned row);
bool isRowZero(const CompactMatrixType& M, unsigned row, double t);
bool isNullMatrix(const CompactMatrixType& M);
bool QCompactMatrixHermitian(const CompactMatrixType& M, double tol);
double RealMatrixTrace(const CompactMatrixType* M);
Complex16 ComplexMatrixTrace(const CompactMatrixType* M);

// ---- products. Letters: 'N' as is, '*' conjugate, 'T' transpose, 'C' conjugate transpose.
// P = alpha op(A) op(B) + beta P; P initialised with the shape of the product; its kind follows the
// operands. A complex operand with '*' is conjugated in place for the call and restored (inside an
// OpenMP parallel region, or when it is also the other operand, a conjugated copy is used instead),
// so outside parallel regions no other thread may read it meanwhile.
int CompactMatrixAddMultiply(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                             CompactMatrixType* P, double alphaRe, double alphaIm, double betaRe, double betaIm);
int CompactMatrixMultiply(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                          CompactMatrixType* P);
int CompactMatrixMultiplyPreAllocated(char opA, char opB, const CompactMatrixType& A, const CompactMatrixType& B,
                                      CompactMatrixType* P);
int CompactMatrixSqr(const CompactMatrixType& A, CompactMatrixType* P);
int CompactMatrixSqrPreAllocated(const CompactMatrixType& A, CompactMatrixType* P);
int CompactMatrixMultiply3(char opA, char opB, char opG, const CompactMatrixType& A, const CompactMatrixType& B,
                           const CompactMatrixType& G, CompactMatrixType* P);
int CompactMatrixMultiply3PreAllocated(char opA, char opB, char opG, const CompactMatrixType& A,
                                       const CompactMatrixType& B, const CompactMatrixType& G, CompactMatrixType* P);
int CompactMatrixMultiply4(char opA, char opB, char opG, char opH, const CompactMatrixType& A,
                           const CompactMatrixType& B, const CompactMatrixType& G, const CompactMatrixType& H,
                           CompactMatrixType* P);

// ---- transforms of A by T: cT = conj(T) A T^T, Tc = T^T A conj(T), NC = T A T^H, CN = T^H A T
int TransformCompactMatrixcT(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out);
int TransformCompactMatrixTc(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out);
int TransformCompactMatrixNC(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out);
int TransformCompactMatrixCN(const CompactMatrixType& A, const CompactMatrixType& T, CompactMatrixType* Out);
int TransformCompactMatrixPreAllocatedcT(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out);
int TransformCompactMatrixPreAllocatedTc(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out);
int TransformCompactMatrixPreAllocatedNC(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out);
int TransformCompactMatrixPreAllocatedCN(const CompactMatrixType& A, const CompactMatrixType& T,
                                         CompactMatrixType* Out);
int TransformCompactMatrixInlinecT(CompactMatrixType* A, const CompactMatrixType& T);
int TransformCompactMatrixInlineTc(CompactMatrixType* A, const CompactMatrixType& T);
int TransformCompactMatrixInlineNC(CompactMatrixType* A, const CompactMatrixType& T);
int TransformCompactMatrixInlineCN(CompactMatrixType* A, const CompactMatrixType& T);

// ---- transforms of a diagonal matrix diag(d); Out initialised here
int TransformDiagonalMatrixByCompactMatrixTtranATcon(const double* d, const CompactMatrixType& T,
                                                     CompactMatrixType* Out);
int TransformDiagonalMatrixByCompactMatrixTdagAT(const double* d, const CompactMatrixType& T, CompactMatrixType* Out);
int TransformDiagonalMatrixByCompactMatrixTconATtran(const double* d, const CompactMatrixType& T,
                                                     CompactMatrixType* Out);
int TransformDiagonalMatrixByCompactMatrixTATdag(const double* d, const CompactMatrixType& T, CompactMatrixType* Out);
int TransformComplexDiagonalMatrixByCompactMatrixTconATtran(const Complex16* d, const CompactMatrixType& T,
                                                            CompactMatrixType* Out);
int TransformComplexDiagonalMatrixByCompactMatrixTLconATRtran(const Complex16* d, const CompactMatrixType& TL,
                                                              const CompactMatrixType& TR, CompactMatrixType* Out);
int TransformComplexDiagonalMatrixByCompactMatrixTRtranATLcon(const Complex16* d, const CompactMatrixType& TL,
                                                              const CompactMatrixType& TR, CompactMatrixType* Out);

// ---- diagonal scaling and small products
int MultiplyDiagonalMatrixCompactMatrix(const double* d, CompactMatrixType* M);
int MultiplyCompactMatrixDiagonalMatrix(CompactMatrixType* M, const double* d);
void CompactMatrixMultiplyDiagonal(const std::vector<double>& d, const CompactMatrixType& M, CompactMatrixType& Out);
int FunTrDotFunCC(const CompactMatrixType& F, int row, CompactMatrixType* Out);
int FunTrDotFunCCPreAllocated(const CompactMatrixType& F, int row, CompactMatrixType* Out);
double ImExpectationValue(const CompactMatrixType& M, const std::vector<double>& v);
double ImExpectationValue(const CompactMatrixType* M, const std::vector<double>& v);
int CompactMatrixVector(const CompactMatrixType& M, const CompactVectorType* x, CompactVectorType* y);

// ---- Hermitian eigensystem and matrix functions. Only the lower triangle (with the diagonal) of a
// Hermitian input is read. Eigenvalues ascend; row k of V is the normalised eigenvector of w[k]
// (A v_k = w_k v_k). V and the other outputs are created here.
int CompactMatrixEigensystem(const CompactMatrixType* A, CompactMatrixType* V, double* w);
int HermitianCompactMatrixExp(const CompactMatrixType* A, CompactMatrixType* R);
// Number of eigenvalues reported as negative; -1 when the eigen-decomposition failed (R not created).
int CompactMatrixSqrt(const CompactMatrixType* A, CompactMatrixType* R);
// The root of a pole's weight block, whose rank the root keeps: eigenvalues within 2.2e-13 of the sum
// of the eigenvalues' sizes (the rounding scale below which CompactMatrixSqrt already takes negative
// ones as 0) count as 0 on both sides. The root of a rounding-sized eigenvalue (1e-17 gives 3e-9) is
// far above any deflation threshold of the roots, and a chain built from such roots keeps a level
// of rounding-sized coupling whose eigenvalues are no poles. Same return values as CompactMatrixSqrt.
int WeightMatrixSqrt(const CompactMatrixType* A, CompactMatrixType* R);
int HermitianCompactMatrixToPosAndNeg(const CompactMatrixType* A, CompactMatrixType* P, CompactMatrixType* M,
                                      bool* positive, bool* negative, double* negativeWeight);
// Number of eigenvalues of A^dagger A below the tolerance; -1 when the decomposition failed.
int CompactMatrixQRDecompositionEigenHermitian(const CompactMatrixType* A, double tolerance, CompactMatrixType* Q,
                                               CompactMatrixType* R);
// 0.0 success, 1.0 LAPACK failure (singular), -1.0 rectangular input. A is inverted in place.
double CompactMatrixInverse(CompactMatrixType* A);
int CompactMatrixPow(const CompactMatrixType* A, CompactMatrixType* R, int p);
int RotateDegenerateStates(CompactMatrixType* V, double* w, double tolerance, const char* method);
int RotateStates(CompactMatrixType* V, unsigned first, unsigned last, const char* method);

// ---- generalised and non-Hermitian eigensystems
// M v = E S v with S positive definite; rows of V normalised to v^dagger S v = 1; Sroot the lower
// Cholesky factor (S = Sroot Sroot^dagger).
int CompactMatrixGeneralEigensystem(const CompactMatrixType* M, const CompactMatrixType* S, CompactMatrixType* V,
                                    CompactMatrixType* Sroot, double* w);
// X = S^(1/2) and Y = S^(-1/2) H S^(-1/2) (Hermitian roots, real or complex S). Fails (1) when S is
// not square, does not match H, or has an eigenvalue too small to invert.
int TransformMatrixToONB(const CompactMatrixType& S, const CompactMatrixType& H, CompactMatrixType& X,
                         CompactMatrixType& Y);
// Rows of R: right eigenvectors (A r = w r); rows of L: left eigenvectors (l^dagger A = w l^dagger);
// l_k^dagger r_k = 1; eigenvalues in ascending order of their real parts.
int NonHermitianCompactMatrixEigensystem(const CompactMatrixType* A, CompactMatrixType* L, CompactMatrixType* R,
                                         Complex16* w);
int CompactMatrixLeftRightNormalize(CompactMatrixType* L, CompactMatrixType* R);
int NonHermitianEigensystemOrder(Complex16* w, CompactMatrixType* L, CompactMatrixType* R);
int SortNonHermitianEigensystemOrder(const void* a, const void* b);
// The largest deviation of sum_k r_k l_k^+ from the identity for the rows of L and R of a
// non-Hermitian eigensystem. Only when it is small is f(A) = sum_k r_k f(w_k) l_k^+: a defective
// matrix (pairs zeroed or blown up by the normalisation) and a degenerate eigenvalue whose left
// and right vectors LAPACK did not make biorthogonal both fail.
double CompactMatrixLeftRightCompleteness(const CompactMatrixType& L, const CompactMatrixType& R);
// The largest |l_k| |r_k| of the normalised pairs (l_k^+ r_k = 1): the condition number of the
// worst eigenvalue, 1 for a normal matrix, about 1/split for two eigenvalues of a nearly defective
// block. A sum over the pairs loses about that many times the rounding.
double CompactMatrixLeftRightConditioning(const CompactMatrixType& L, const CompactMatrixType& R);
int NonHermitianCompactMatrixExp(const CompactMatrixType* A, CompactMatrixType* E);
int NonHermitianCompactMatrixSqrt(const CompactMatrixType* A, CompactMatrixType* E);  // always 1
