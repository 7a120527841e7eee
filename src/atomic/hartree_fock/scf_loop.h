// Self-consistent field loop of the atomic Hartree-Fock solver (closed shells and at most one open
// shell with coupling coefficients a, b and fractional occupation f) with DIIS acceleration.
//
// Matrices are N x N row-major lists; per-l sets hold L = lMax+1 of them. Coefficient sets hold,
// per l, orbital k (ascending energy) in row k, normalised u^T S u = 1. Super densities as in
// super_matrices.h; Do carries the factor f.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace HartreeFock {

using MatrixSet = std::vector<std::vector<double>>;
using ShellList = std::vector<std::vector<unsigned>>;

struct SCResult {
  unsigned iterations = 0;  // eigen solves of both phases
  bool converged = false;
  double energy = 0.0;
};

// Prepares the fixed matrices and tables, runs N_DIIS plain iterations and then at most NSCmax
// DIIS iterations until the energy and the commutator F D S - S D F are stable to `precision`.
// energies and coefficients come sized (lMax+1 lists) and return the last eigen solve. Throws
// std::invalid_argument on inconsistent settings and std::runtime_error after a failed LAPACK step.
// With `report` false the energy and convergence lines are not printed (LAPACK messages still are).
SCResult SCScheme(const std::vector<double>& knots, unsigned degree, int Z, int electrons, const ShellList& closed,
                  const ShellList& open, unsigned NSCmax, unsigned N_DIIS, double precision, MatrixSet& energies,
                  MatrixSet& coefficients, double a, double b, double f, bool report = true);

// The N x N matrices one iteration holds besides the DIIS history, per angular momentum: the
// one-particle and overlap matrices, coefficients, the Fock matrix and its parts, the super
// densities and the eigen-solver's work space (measured: 17 to 22 of them per l).
inline constexpr unsigned kHartreeFockMatricesPerL = 17;

// Refuses, before anything of that size is made, a basis of N B-splines for L angular momenta
// whose working matrices cannot fit in the machine's memory: first the DIIS history of N_DIIS + 1
// Fock and error matrices per l ("N_DIIS = ... keeps a history of Fock matrices ..."), then the
// history together with the other matrices of an iteration, whose text advises `shrink` (the
// changes of the grid settings that give fewer B-splines, FisherGridShrinkAdvice) where the caller
// knows them. Throws std::invalid_argument.
void RequireWorkingMemory(size_t N, unsigned L, unsigned N_DIIS, const std::string& shrink = "");

// How much the wall at the last knot, where every orbital is held at 0, raises the energy of the
// occupied orbitals. An orbital whose free tail decays as exp(-kappa r), kappa = sqrt(-2 e), rises by
// about kappa P_free(R)^2 when it must vanish at R, and the confined orbital's slope there is
// -2 kappa P_free(R); `energy` sums this over the occupied orbitals with their occupations (the rise
// of the total energy), `kappa` is the decay of the orbital that contributes most.
struct WallEstimate {
  double energy = 0.0;
  double kappa = 0.0;
};
WallEstimate EstimateWallEnergy(const std::vector<double>& knots, unsigned degree, const ShellList& closed,
                                const ShellList& open, double f, const MatrixSet& energies,
                                const MatrixSet& coefficients);

// The knot vector continued beyond its last knot up to about R (its last interval between half and
// one and a half steps): the steps start from the last one and grow by `growth` up to `maxStep`,
// so that a far tail costs few B-splines. The degree+1 copies of the last knot are kept.
std::vector<double> ExtendKnots(const std::vector<double>& knots, unsigned degree, double R, double growth,
                                double maxStep);

// The settings of the knot vector of the atomic solver (those of BSpline::GenerateFisherGrid).
struct FisherGridSettings {
  int m = 3;
  double hMax = 0.375, R = 15.0, scale = 1.0;
};

// The number of B-splines of degree `degree` that BSpline::GenerateFisherGrid(m, hMax, R, .)
// gives, found without laying the knots (within one of the count). With `endsAtR` the knots end
// at the first one at or beyond R, as in a box a script sets: the growing first steps then stop
// there too, and their count below R is what the matrices will be made of.
double FisherGridSplines(int m, double hMax, double R, unsigned degree, bool endsAtR);

// The changes of the settings that make that grid hold fewer B-splines, worded as advice ("a
// smaller Grid_m, a smaller Grid_hMax or a smaller Grid_R"). A larger Grid_hMax shortens the
// equal steps but lengthens the growing ones (about 2^m ln(hMax 2^m) knots): which way helps
// depends on which part dominates, so each change is counted rather than assumed.
std::string FisherGridShrinkAdvice(int m, double hMax, double R, unsigned degree, bool endsAtR);

// SCScheme on `knots`, which were built from `grid`. With `widen` set, a box whose wall costs more
// than a hundredth of what `precision` allows of the total energy is widened (ExtendKnots, steps
// growing by 1 + 2^-m up to 0.5 bohr) and the atom solved again: the width is found on a coarse grid
// of the same box first, so that `knots` is normally solved once. knots, energies and coefficients
// return those of the last solve.
SCResult SolveInWideEnoughBox(const FisherGridSettings& grid, bool widen, std::vector<double>& knots, unsigned degree,
                              int Z, int electrons, const ShellList& closed, const ShellList& open, unsigned NSCmax,
                              unsigned N_DIIS, double precision, MatrixSet& energies, MatrixSet& coefficients, double a,
                              double b, double f);

// Operator of one l: F = h + P + S Dc Q Du S + S Du Q Dc S - (1-f)(S Du Q + Q Du S - S Du Q Du S),
// Dc, Du the closed and the open density of l (Du without the factor f). Its diagonal blocks are
// h + P on the closed and on the virtual orbitals and h + P - (1-f) Q on the open shell; the
// off-diagonal blocks carry the coupling conditions of the open shell. S is the dense storage of
// the overlap band matrix of half-width d.
void CreateHartreeFockOperator(const std::vector<double>& h, const std::vector<double>& P, const std::vector<double>& Q,
                               const std::vector<double>& S, const std::vector<double>& Dc,
                               const std::vector<double>& Du, unsigned N, unsigned d, double f,
                               std::vector<double>& F);

// Operators from the full super matrices of CreateSuperMatrix (index order (j, i, l, k, m, l'),
// L = lMax+1). Each throws std::invalid_argument on sizes that do not match N and lMax.
//   F_l(i, j) = sum_{l', k, m} A[(j, i, l), (k, m, l')] D[k][m][l'];
void CreateHartreeFockOperator(const std::vector<double>& A, const std::vector<double>& D, unsigned N, unsigned lMax,
                               MatrixSet& F);
//   F_l = h_l + P_l - Q_l + R_l with P_l, Q_l the contractions of A1 with Dc + Do and of A2 with Do,
//   R_l = S D_l Q_l + Q_l D_l S (the operator with the closed-shell blocks h + P + R);
void CreateHartreeFockOperator(const std::vector<double>& A1, const std::vector<double>& A2,
                               const std::vector<double>& S, const MatrixSet& h, const std::vector<double>& Dc,
                               const std::vector<double>& Do, unsigned N, unsigned lMax, MatrixSet& F);
//   the same for the one angular momentum l.
void CreateHartreeFockOperator(unsigned l, const std::vector<double>& A1, const std::vector<double>& A2,
                               const std::vector<double>& S, const std::vector<double>& h_l,
                               const std::vector<double>& Dc, const std::vector<double>& Do, unsigned N, unsigned lMax,
                               std::vector<double>& F_l);

// sum_l (2l+1) sum over the first |occupations_l| orbitals j of c_lj^T M_l c_lj, c_lj row j of the
// coefficient matrix of l, N the length of the first energy list. 0 without occupation lists;
// std::invalid_argument when the coefficient or M matrices are too short.
double TestGSEnergy(const ShellList& occupations, const MatrixSet& energies, const MatrixSet& coefficients,
                    const MatrixSet& M);

// E_l = F_l D_l S - S D_l F_l, D_l = (Dc + Do)_l.
// S is the dense storage of a band matrix of half-width d.
void CreateDIISErrorMatrix(const MatrixSet& F, const std::vector<double>& Dc, const std::vector<double>& Do,
                           const std::vector<double>& S, unsigned N, unsigned d, unsigned lMax, MatrixSet& E);

// Extrapolated operator from the histories (oldest first) with one coefficient set for all l.
// Throws std::runtime_error when no reduced system can be solved.
void CreateDIISFockMatrix(const std::vector<MatrixSet>& fockHistory, const std::vector<MatrixSet>& errorHistory,
                          unsigned N, unsigned lMax, MatrixSet& F);

// Total energy sum_l (2l+1) tr[(h_l + HP_l) D_l - (1-f) Q_l Do_l], HP_l = h_l + P_l.
double CalcGSEnergy(const std::vector<double>& Dc, const std::vector<double>& Do, const MatrixSet& h,
                    const MatrixSet& HP, const MatrixSet& Q, unsigned N, unsigned lMax, double f);

// Trace of A B for row-major N x N matrices.
double MatrixSkalarProduct(const std::vector<double>& A, const std::vector<double>& B, unsigned N);

// Row-major Z = X Y of N x N matrices.
void HfMatMul(const std::vector<double>& X, const std::vector<double>& Y, unsigned N, std::vector<double>& Z);

// Dense symmetric matrix of a band list (half-width d).
std::vector<double> HfDenseFromBand(const std::vector<double>& band, unsigned N, unsigned d);

}  // namespace HartreeFock
