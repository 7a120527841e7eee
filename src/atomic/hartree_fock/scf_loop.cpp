/*
 * Solves the Hartree-Fock equations of an atom in a B-spline basis by self-consistent iteration
 * with DIIS mixing, and widens the box when its outer wall raises the energy too much.
 * SolveInWideEnoughBox runs SCScheme on a grid, lets EstimateWallEnergy price the wall and has
 * ExtendKnots append knots before the next solve. Each iteration of SCScheme goes from Fock
 * matrices to orbitals, densities, two-electron matrices and new Fock matrices, whose errors steer
 * the next mix. Matrices are N x N and row-major, one per l, but in the densities Dc and Do l is
 * the fastest index.
 */
#include "atomic/hartree_fock/scf_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/hartree_fock/super_matrices.h"
#include "atomic/radial/bspline_toolkit.h"
#include "host/parallel_work.h"
#include "host/progress.h"
#include "host/request_size.h"
#include "numeric/lapack_wrappers.h"

namespace HartreeFock {

// Z = X Y. Z must be a different vector from X and Y, since it is cleared before the product reads
// them.
void HfMatMul(const std::vector<double>& X, const std::vector<double>& Y, unsigned N, std::vector<double>& Z) {
  Z.assign(static_cast<size_t>(N) * N, 0.0);
  // dgemm demands leading dimensions of at least 1, so an empty product ends here.
  if (N == 0) return;
  const int n = static_cast<int>(N);
  // Column-major view of a row-major matrix is its transpose: Z^T = Y^T X^T. The orbitals the same
  // bits at every thread count: the threaded product's shares followed it (at 4 threads).
  const lapack::DenseProductScope sameBits(double(N) * double(N) * double(N));
  lapack::Dgemm('N', 'N', n, n, n, 1.0, Y.data(), n, X.data(), n, 0.0, Z.data(), n);
}

// Z = S X (left) or X S (right) for the dense storage of a band matrix S of half-width d.
void HfBandMul(const std::vector<double>& S, unsigned d, const std::vector<double>& X, unsigned N, bool left,
               std::vector<double>& Z) {
  // Visiting only the band costs about N^2 (2d + 1) multiplications instead of N^3. Z must not be
  // X, which is still read while Z fills up.
  Z.assign(static_cast<size_t>(N) * N, 0.0);
  for (unsigned i = 0; i < N; ++i) {
    double* z = &Z[static_cast<size_t>(i) * N];
    if (left) {
      // Both ends are clipped, and the lower one is tested first because i - d is unsigned. With d
      // = 7 and N = 20, row 3 reads m = 0 .. 10 and row 18 reads m = 11 .. 19.
      for (unsigned m = i > d ? i - d : 0; m <= std::min(i + d, N - 1); ++m) {
        const double s = S[static_cast<size_t>(i) * N + m];
        const double* x = &X[static_cast<size_t>(m) * N];
        for (unsigned j = 0; j < N; ++j) z[j] += s * x[j];
      }
    } else {
      const double* x = &X[static_cast<size_t>(i) * N];
      for (unsigned m = 0; m < N; ++m) {
        const double xm = x[m];
        if (xm == 0.0) continue;
        const double* srow = &S[static_cast<size_t>(m) * N];
        for (unsigned j = m > d ? m - d : 0; j <= std::min(m + d, N - 1); ++j) z[j] += xm * srow[j];
      }
    }
  }
}

// Expands the upper band, whose row a holds element (a, a+s) at offset s with rows N apart, into a
// full symmetric matrix. Elements further than d from the diagonal stay zero.
std::vector<double> HfDenseFromBand(const std::vector<double>& band, unsigned N, unsigned d) {
  std::vector<double> dense(static_cast<size_t>(N) * N, 0.0);
  for (unsigned a = 0; a < N; ++a)
    for (unsigned s = 0; s <= d && a + s < N; ++s)
      dense[static_cast<size_t>(a) * N + a + s] = dense[static_cast<size_t>(a + s) * N + a] = band[static_cast<size_t>(a) * N + s];
  return dense;
}

// The trace of A B, as A is read transposed. For the antisymmetric matrices of
// CreateDIISErrorMatrix this is minus the sum of the elementwise products; in CreateDIISFockMatrix
// that flips the sign of the multiplier and leaves the weights as they are.
double MatrixSkalarProduct(const std::vector<double>& A, const std::vector<double>& B, unsigned N) {
  double sum = 0.0;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) sum += A[static_cast<size_t>(j) * N + i] * B[static_cast<size_t>(i) * N + j];
  return sum;
}

namespace {

// Copies the N x N matrix of one l out of the interleaved density, scaled by factor. SCScheme
// passes 1/f for the open shells to take the occupation out again.
std::vector<double> HfDensityOfL(const std::vector<double>& D, unsigned N, unsigned L1, unsigned l, double factor) {
  std::vector<double> out(static_cast<size_t>(N) * N);
  for (size_t pq = 0; pq < out.size(); ++pq) out[pq] = factor * D[pq * L1 + l];
  return out;
}

// Averages each pair of mirrored elements, so that the rounding of the matrix products does not
// leave F slightly asymmetric for an eigen solver that reads one triangle.
void HfSymmetrise(std::vector<double>& M, unsigned N) {
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i + 1; j < N; ++j) {
      const double v = 0.5 * (M[static_cast<size_t>(i) * N + j] + M[static_cast<size_t>(j) * N + i]);
      M[static_cast<size_t>(i) * N + j] = M[static_cast<size_t>(j) * N + i] = v;
    }
}

}  // namespace

// Builds one operator whose eigenvectors serve closed and open shells alike. For S-orthonormal
// orbitals the added terms leave h + P between closed orbitals, give h + P - (1 - f) Q between
// open ones and h + P + f Q between a closed and an open one. With f = 0.25 these are -0.75 Q and
// +0.25 Q. Du must come without the factor f, or the products S Du no longer act as projectors.
void CreateHartreeFockOperator(const std::vector<double>& h, const std::vector<double>& P, const std::vector<double>& Q,
                               const std::vector<double>& S, const std::vector<double>& Dc,
                               const std::vector<double>& Du, unsigned N, unsigned d, double f,
                               std::vector<double>& F) {
  const size_t NN = static_cast<size_t>(N) * N;
  F.assign(NN, 0.0);
  for (size_t i = 0; i < NN; ++i) F[i] = h[i] + P[i];
  // Without an open shell of this l the operator is just h + P, and the eight matrix products
  // below are saved.
  bool open = false;
  for (double x : Du)
    if (x != 0.0) {
      open = true;
      break;
    }
  if (!open) return;
  std::vector<double> SDc, SDcQ, X, SDu, W, WDu, V;
  HfBandMul(S, d, Dc, N, true, SDc);
  HfMatMul(SDc, Q, N, SDcQ);
  HfBandMul(S, d, Du, N, true, SDu);
  HfMatMul(SDu, Q, N, W);   // S Du Q
  HfMatMul(W, Du, N, WDu);
  HfBandMul(S, d, WDu, N, false, V);   // S Du Q Du S
  std::vector<double> SDcQDu;
  HfMatMul(SDcQ, Du, N, SDcQDu);
  HfBandMul(S, d, SDcQDu, N, false, X);  // S Dc Q Du S
  const double g = 1.0 - f;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = 0; j < N; ++j) {
      const size_t ij = static_cast<size_t>(i) * N + j, ji = static_cast<size_t>(j) * N + i;
      // X[ji] and W[ji] stand for S Du Q Dc S and Q Du S. They are plain transposes because S, Q
      // and both densities are symmetric, so neither needs a product of its own.
      F[ij] += X[ij] + X[ji] - g * (W[ij] + W[ji] - V[ij]);
    }
  HfSymmetrise(F, N);
}

namespace {

// The super-matrix side (L N^2) of N and lMax, after checking A and D against it.
size_t HfSuperSide(const std::vector<double>& A, const std::vector<double>& D, unsigned N, unsigned lMax,
                   const char* what) {
  const size_t side = (static_cast<size_t>(lMax) + 1) * N * N;
  // The contraction indexes without bounds checks, so the sizes are settled here. They grow fast:
  // N = 30 and lMax = 1 give a side of 1800 and 3,240,000 elements.
  if (N == 0 || A.size() != side * side || D.size() != side)
    throw std::invalid_argument(std::string(what) + ": the super matrix holds " + std::to_string(A.size()) +
                                " elements and the density " + std::to_string(D.size()) + ", N = " +
                                std::to_string(N) + " and lMax = " + std::to_string(lMax) + " need " +
                                std::to_string(side * side) + " and " + std::to_string(side));
  return side;
}

// Upper triangle of sum_{k, m, l'} A[(j, i, l), (k, m, l')] D[k][m][l'], mirrored.
void HfContractSuper(unsigned l, const std::vector<double>& A, const std::vector<double>& D, unsigned N,
                     unsigned L1, size_t side, std::vector<double>& out) {
  out.assign(static_cast<size_t>(N) * N, 0.0);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j < N; ++j) {
      // A row of A is numbered (j, i, l) and its columns run in the storage order of the density,
      // so the contraction is a plain dot product of this row with D.
      const double* row = &A[((static_cast<size_t>(j) * N + i) * L1 + l) * side];
      double sum = 0.0;
      for (size_t c = 0; c < side; ++c) sum += row[c] * D[c];
      out[static_cast<size_t>(i) * N + j] = out[static_cast<size_t>(j) * N + i] = sum;
    }
}

}  // namespace

// Contracts one super matrix with one density for each l. No one-electron part is added here. F is
// replaced only after the sizes have passed the check.
void CreateHartreeFockOperator(const std::vector<double>& A, const std::vector<double>& D, unsigned N, unsigned lMax,
                               MatrixSet& F) {
  const size_t side = HfSuperSide(A, D, N, lMax, "CreateHartreeFockOperator");
  const unsigned L1 = lMax + 1;
  F.assign(L1, {});
  for (unsigned l = 0; l < L1; ++l) HfContractSuper(l, A, D, N, L1, side, F[l]);
}

// The same kind of operator from full super matrices: A1 is contracted with the total density to
// P, A2 with the open density alone to Q, and CreateRSuperMatrix derives R from that Q. Q enters
// with factor 1, whereas the overload for contracted matrices scales it by 1 - f.
void CreateHartreeFockOperator(unsigned l, const std::vector<double>& A1, const std::vector<double>& A2,
                               const std::vector<double>& S, const std::vector<double>& h_l,
                               const std::vector<double>& Dc, const std::vector<double>& Do, unsigned N, unsigned lMax,
                               std::vector<double>& F_l) {
  const size_t side = HfSuperSide(A1, Dc, N, lMax, "CreateHartreeFockOperator");
  // Called for its check alone; the side is the same as that of A1.
  HfSuperSide(A2, Do, N, lMax, "CreateHartreeFockOperator");
  const size_t NN = static_cast<size_t>(N) * N;
  if (l > lMax || S.size() != NN || h_l.size() != NN)
    throw std::invalid_argument("CreateHartreeFockOperator: l above lMax, or S or h not N x N");
  const unsigned L1 = lMax + 1;
  std::vector<double> D(Dc.size()), P, Q, R;
  for (size_t x = 0; x < D.size(); ++x) D[x] = Dc[x] + Do[x];
  HfContractSuper(l, A1, D, N, L1, side, P);
  HfContractSuper(l, A2, Do, N, L1, side, Q);
  CreateRSuperMatrix(l, Q, S, Dc, Do, N, lMax, R);
  F_l.assign(NN, 0.0);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = i; j < N; ++j) {
      // Only the upper triangle is computed and then mirrored, so F_l comes out exactly symmetric.
      const size_t ij = static_cast<size_t>(i) * N + j;
      F_l[ij] = F_l[static_cast<size_t>(j) * N + i] = h_l[ij] + R[ij] + P[ij] - Q[ij];
    }
}

void CreateHartreeFockOperator(const std::vector<double>& A1, const std::vector<double>& A2,
                               const std::vector<double>& S, const MatrixSet& h, const std::vector<double>& Dc,
                               const std::vector<double>& Do, unsigned N, unsigned lMax, MatrixSet& F) {
  if (h.size() != static_cast<size_t>(lMax) + 1)
    throw std::invalid_argument("CreateHartreeFockOperator: h must hold lMax+1 matrices");
  // Collected in a local set, so that an exception from one l leaves F unchanged.
  MatrixSet out(lMax + 1);
  for (unsigned l = 0; l <= lMax; ++l) CreateHartreeFockOperator(l, A1, A2, S, h[l], Dc, Do, N, lMax, out[l]);
  F = std::move(out);
}

// Sums c^T M c over the occupied orbitals of each l. The entries of the occupation lists are not
// read: their number n selects the first n rows of the coefficients. The energies serve only to
// give N through the length of the first list.
double TestGSEnergy(const ShellList& occupations, const MatrixSet& energies, const MatrixSet& coefficients,
                    const MatrixSet& M) {
  const size_t L1 = occupations.size();
  if (L1 == 0) return 0.0;
  if (energies.empty()) throw std::invalid_argument("TestGSEnergy: no energy list");
  const size_t N = energies[0].size();
  if (coefficients.size() < L1 || M.size() < L1)
    throw std::invalid_argument("TestGSEnergy: fewer coefficient or M matrices than occupation lists");
  double E = 0.0;
  for (size_t l = 0; l < L1; ++l) {
    const size_t occupied = occupations[l].size();
    if (occupied == 0) continue;
    if (coefficients[l].size() < occupied * N || M[l].size() < N * N)
      throw std::invalid_argument("TestGSEnergy: the matrices of l = " + std::to_string(l) + " are too short");
    double sum = 0.0;
    for (size_t v = 0; v < occupied; ++v) {
      const double* c = &coefficients[l][v * N];
      for (size_t i = 0; i < N; ++i) {
        double row = 0.0;
        for (size_t j = 0; j < N; ++j) row += M[l][i * N + j] * c[j];
        sum += c[i] * row;
      }
    }
    // Every orbital of l stands for 2l + 1 magnetic states, 3 for l = 1. A factor 2 for spin is
    // not applied here.
    E += (2.0 * static_cast<double>(l) + 1.0) * sum;
  }
  return E;
}

// The error is F D S - S D F with the total density D. It vanishes when the occupied orbitals are
// eigenvectors of F, which is the mark of self-consistency. Because Do carries the occupation f <
// 1, closed and open shells have different weights and a mixing between them shows up as well.
void CreateDIISErrorMatrix(const MatrixSet& F, const std::vector<double>& Dc, const std::vector<double>& Do,
                           const std::vector<double>& S, unsigned N, unsigned d, unsigned lMax, MatrixSet& E) {
  const unsigned L1 = lMax + 1;
  E.assign(L1, std::vector<double>(static_cast<size_t>(N) * N, 0.0));
  for (unsigned l = 0; l < L1; ++l) {
    std::vector<double> D = HfDensityOfL(Dc, N, L1, l, 1.0), FD, FDS;
    for (size_t pq = 0; pq < D.size(); ++pq) D[pq] += Do[pq * L1 + l];
    HfMatMul(F[l], D, N, FD);
    HfBandMul(S, d, FD, N, false, FDS);
    // S D F is the transpose of F D S, since all three matrices are symmetric; the result is
    // antisymmetric.
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < N; ++j)
        E[l][static_cast<size_t>(i) * N + j] = FDS[static_cast<size_t>(i) * N + j] - FDS[static_cast<size_t>(j) * N + i];
  }
}

// Finds weights of sum 1 that make the combined error of the stored iterations stationary, and
// mixes their Fock matrices with them. Two orthogonal errors with squared norms 1 and 3 get the
// weights 0.75 and 0.25. The histories must run in parallel, oldest first.
void CreateDIISFockMatrix(const std::vector<MatrixSet>& fockHistory, const std::vector<MatrixSet>& errorHistory,
                          unsigned N, unsigned lMax, MatrixSet& F) {
  const unsigned L1 = lMax + 1;
  const size_t m = errorHistory.size();
  if (m == 0 || fockHistory.size() != m) throw std::runtime_error("CreateDIISFockMatrix: empty history");
  const size_t M = m + 1;
  std::vector<double> Bfull(M * M, 0.0);
  // Row and column 0 hold the condition that the weights add up to 1, and the corner stays 0.
  // Hence history entry i - 1 sits at index i.
  for (size_t i = 1; i < M; ++i) Bfull[i] = Bfull[i * M] = 1.0;
  for (size_t i = 1; i < M; ++i)
    for (size_t j = i; j < M; ++j) {
      double sum = 0.0;
      // All l share one set of weights, so their error products are added up, without a factor 2l
      // + 1.
      for (unsigned l = 0; l < L1; ++l) sum += MatrixSkalarProduct(errorHistory[i - 1][l], errorHistory[j - 1][l], N);
      Bfull[i * M + j] = Bfull[j * M + i] = sum;
    }
  // Solve; when the system is singular drop the newest entries until it is regular.
  std::vector<double> y;
  size_t n = M;
  int info = 0;
  for (; n >= 2; --n) {
    // Copied anew for each size, since dgesv overwrites matrix and right-hand side. The smallest
    // system, n = 2, has determinant -1 and gives the oldest entry the weight 1, so with finite
    // errors the loop finds a solution.
    std::vector<double> B(n * n), rhs(n, 0.0);
    std::vector<int> piv(n);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) B[i * n + j] = Bfull[i * M + j];
    rhs[0] = 1.0;
    info = lapack::Dgesv(static_cast<int>(n), 1, B.data(), static_cast<int>(n), piv.data(), rhs.data(),
                         static_cast<int>(n));
    // info reports only a pivot that is exactly zero; an almost singular system can pass and still
    // yield infinite or undefined weights.
    bool finite = info == 0;
    for (double v : rhs) finite = finite && std::isfinite(v);
    if (finite) {
      y = rhs;
      break;
    }
  }
  if (y.empty()) {
    std::printf("Error in CreateDIISFockMatrix : dsysv info = %d\n", info);
    throw std::runtime_error("CreateDIISFockMatrix: the DIIS system cannot be solved");
  }
  F.assign(L1, std::vector<double>(static_cast<size_t>(N) * N, 0.0));
  for (unsigned l = 0; l < L1; ++l)
    for (size_t i = 1; i < n; ++i) {
      // y[0] is the multiplier of the condition, not a weight, so the sum starts at 1. Entries
      // from n on were dropped and take no part.
      const std::vector<double>& Fi = fockHistory[i - 1][l];
      for (size_t p = 0; p < F[l].size(); ++p) F[l][p] += y[i] * Fi[p];
    }
}

// HP is h + P in SCScheme, so the bracket amounts to 2h + P. With the weight 2l + 1, half the 2
// (2l + 1) electrons of a full shell, the one-electron energy counts fully and the two-electron
// energy half, as every pair would otherwise be counted twice. Passing P alone as HP would lose
// half of the one-electron energy.
double CalcGSEnergy(const std::vector<double>& Dc, const std::vector<double>& Do, const MatrixSet& h,
                    const MatrixSet& HP, const MatrixSet& Q, unsigned N, unsigned lMax, double f) {
  const unsigned L1 = lMax + 1;
  double E = 0.0;
  for (unsigned l = 0; l < L1; ++l) {
    double sum = 0.0;
    for (unsigned j = 0; j < N; ++j)
      for (unsigned k = 0; k < N; ++k) {
        // The density is read at (k, j), which makes the double sum a trace; l is its fastest
        // index, unlike in h, HP and Q.
        const size_t jk = static_cast<size_t>(j) * N + k, kj = (static_cast<size_t>(k) * N + j) * L1 + l;
        sum += (h[l][jk] + HP[l][jk]) * (Dc[kj] + Do[kj]) - (1.0 - f) * Q[l][jk] * Do[kj];
      }
    E += (2.0 * l + 1.0) * sum;
  }
  return E;
}

// Estimates how much the wall at R raises the energy, from the slope with which each occupied
// orbital hits it. Moving the wall outwards lowers an orbital energy at the rate slope^2 / 2, and
// with a slope falling as exp(-kappa R) this integrates to slope^2 / (4 kappa) per electron. A
// slope of 0.001 and kappa = 0.5 give 5e-7 hartree.
WallEstimate EstimateWallEnergy(const std::vector<double>& knots, unsigned degree, const ShellList& closed,
                                const ShellList& open, double f, const MatrixSet& energies,
                                const MatrixSet& coefficients) {
  WallEstimate wall;
  if (degree == 0 || knots.size() < static_cast<size_t>(degree) + 4) return wall;
  const size_t M = knots.size();
  const unsigned N = static_cast<unsigned>(M - degree - 3);
  // The last B-spline has coefficient 0, so the slope at R comes from the one before it alone.
  const double R = knots[M - 1], lastStep = R - knots[M - degree - 2];
  // The slope below is divided by this step, so a repeated knot in its place ends the estimate.
  if (!(lastStep > 0.0)) return wall;
  double largest = -1.0;
  for (const ShellList* list : {&closed, &open})
    for (const auto& shell : *list) {
      const unsigned l = shell[0], v = shell[1];
      // A shell outside the given matrices is passed over here, while SCScheme refuses it with an
      // exception.
      if (l >= energies.size() || l >= coefficients.size() || v >= N || energies[l].size() < N ||
          coefficients[l].size() < static_cast<size_t>(N) * N)
        continue;
      // The electrons of the shell: 2 (2l + 1) when closed, times f when open. A p shell with f =
      // 0.5 counts 3.
      const double occupation = (list == &open ? f : 1.0) * 2.0 * (2.0 * l + 1.0);
      const double slope = -static_cast<double>(degree) * coefficients[l][static_cast<size_t>(v) * N + N - 1] / lastStep;
      // An orbital not bound in the box has no free tail to measure; a weak binding stands for it.
      const double kappa = std::max(std::sqrt(std::max(-2.0 * energies[l][v], 0.0)), 0.05);
      const double rise = occupation * slope * slope / (4.0 * kappa);
      wall.energy += rise;
      // The rises add up over the shells, but the kappa kept is that of the largest one, which
      // governs how much further out the wall must move.
      if (rise > largest) {
        largest = rise;
        wall.kappa = kappa;
      }
    }
  return wall;
}

// Moves the end of the grid out to R and keeps all earlier breakpoints. The new steps grow by the
// factor growth up to maxStep, and R is then repeated degree + 1 times as the old end was.
std::vector<double> ExtendKnots(const std::vector<double>& knots, unsigned degree, double R, double growth,
                                double maxStep) {
  const size_t M = knots.size();
  if (M < static_cast<size_t>(degree) + 3) return knots;
  const double last = knots[M - 1];
  // An R at or inside the present end, infinite or undefined gives the knots back unchanged.
  if (!(R > last) || !std::isfinite(R)) return knots;
  std::vector<double> out(knots.begin(), knots.end() - degree);  // through the first copy of the last knot
  double step = last - knots[M - degree - 2];
  if (!(step > 0.0)) step = maxStep;
  for (;;) {
    // A last step already above maxStep is kept as it is: the steps neither shrink nor grow then.
    step = std::min(step * growth, std::max(maxStep, step));
    const double x = out.back();
    // Stopping 1.5 steps ahead avoids a sliver before R. From x = 20 with a constant step of 0.5
    // and R = 21.2, the knot 20.5 is added and the last interval is 0.7.
    if (x + 1.5 * step >= R) break;
    out.push_back(x + step);
  }
  out.push_back(R);
  out.insert(out.end(), degree, R);
  return out;
}

// Finds the box on a coarse grid first, then solves on the knots asked for and widens them at most
// four times more. With widen false there is exactly one solve. On return knots is the grid of the
// last solve, and energies and coefficients belong to it. The tail steps grow by 1 + 2^-m but at
// most 1.25, so m = 3 gives 1.125.
SCResult SolveInWideEnoughBox(const FisherGridSettings& grid, bool widen, std::vector<double>& knots, unsigned degree,
                              int Z, int electrons, const ShellList& closed, const ShellList& open, unsigned NSCmax,
                              unsigned N_DIIS, double precision, MatrixSet& energies, MatrixSet& coefficients, double a,
                              double b, double f) {
  // The 15-bohr box of the default grid holds the diffuse outer s shells of Li, Na, K and Ca only to
  // about 1e-5 hartree. A tail of growing knot steps widens it at the cost of few B-splines; the
  // tails hardly depend on the inner knots, so a coarse grid of the same box finds the width.
  const double growth = std::min(1.0 + std::ldexp(1.0, -grid.m), 1.25);
  constexpr double kTailStep = 0.5;    // bohr; bound tails vary on a scale of 1/kappa >= 0.5 bohr
  constexpr double kCoarseStep = 0.2;  // bohr, the outer steps of the grid that finds the box
  constexpr int kWidenings = 4;
  // hMax is measured in units of 1/scale, so the division gives bohr. The tail may step as widely
  // as the grid itself does further in.
  const double tailStep = std::max(kTailStep, grid.hMax / grid.scale);
  // Read before the first solve reassigns both sets: the caller passes the number of angular
  // momenta through their sizes.
  const size_t L1 = std::max<size_t>(energies.size(), coefficients.size());
  // A given box (no widening) ends the growing steps at Grid_R, as the script's own count does.
  const std::string shrink = FisherGridShrinkAdvice(grid.m, grid.hMax, grid.R, degree, !widen);
  SCResult result;
  // One solve; the wider box the wall asks for, or 0 when it costs no more than the precision allows.
  auto solve = [&](const std::vector<double>& t, bool report) -> double {
    // N becomes 0 instead of wrapping when there are too few knots, and SCScheme then reports the
    // error; an N_DIIS of 0 is likewise left to its check.
    const size_t N = t.size() > static_cast<size_t>(degree) + 3 ? t.size() - degree - 3 : 0;
    if (N_DIIS > 0) RequireWorkingMemory(N, static_cast<unsigned>(L1), N_DIIS, shrink);
    energies.assign(L1, std::vector<double>(N, 0.0));
    coefficients.assign(L1, std::vector<double>(N * N, 0.0));
    result = SCScheme(t, degree, Z, electrons, closed, open, NSCmax, N_DIIS, precision, energies, coefficients, a, b, f,
                      report);
    if (!widen) return 0.0;
    const WallEstimate wall = EstimateWallEnergy(t, degree, closed, open, f, energies, coefficients);
    // The wall may cost one percent of the relative precision, and the floor keeps the target
    // above rounding. Precision 1e-6 and an energy of -7.4 allow 7.4e-8 hartree; a rise 1e4 times
    // as large with kappa = 0.6 asks for ln(1e4) / 1.2 + 1 = 8.7 bohr more.
    const double target = std::max(0.01 * precision, 1e-14) * std::fabs(result.energy);
    if (!(wall.energy > target) || !(wall.kappa > 0.0)) return 0.0;
    // The rise falls as exp(-2 kappa R); one bohr more covers the power-law factor of the tail.
    return t.back() + std::log(wall.energy / target) / (2.0 * wall.kappa) + 1.0;
  };
  if (widen) {
    std::vector<double> coarse;
    // The coarse grid is worth its solves only when it has fewer knots than the one asked for;
    // otherwise the search is left out.
    if (BSpline::GenerateFisherGrid(grid.m, std::max(grid.hMax, kCoarseStep * grid.scale), grid.R, grid.scale, degree,
                                    coarse) == 0 &&
        coarse.size() < knots.size()) {
      // A coarse grid the solver cannot handle only leaves the widening to the grid asked for.
      try {
        // Solves of their own before the one asked for, each with its iterations from 1 again.
        korvan::progress::Scope passes("box on a coarse grid");
        for (int pass = 0; pass < kWidenings; ++pass) {
          korvan::progress::Step(unsigned(pass) + 1);
          const double R = solve(coarse, false);
          if (R == 0.0) break;
          // After the fourth pass the box is widened once more without a solve; the loop on the
          // real grid checks that width.
          coarse = ExtendKnots(coarse, degree, R, growth, tailStep);
        }
      } catch (const std::exception&) {
      }
      // Only the end of the coarse grid is taken over. If a solve failed on the way, this is the
      // width reached before the failure.
      if (coarse.back() > knots.back()) knots = ExtendKnots(knots, degree, coarse.back(), growth, tailStep);
    }
  }
  korvan::progress::Scope passes("grid");
  for (int pass = 0;; ++pass) {
    korvan::progress::Step(unsigned(pass) + 1);
    const double R = solve(knots, true);
    // The test comes before the extension, so the knots returned are those the last result was
    // computed on, even when the wall still costs too much after four widenings.
    if (R == 0.0 || pass == kWidenings) break;
    knots = ExtendKnots(knots, degree, R, growth, tailStep);
  }
  return result;
}

namespace {

// What stays constant through the iterations: the Slater tables A, B, T by multipole, the
// one-electron matrices h by l and the dense overlap S. The threads of HfEigenSolve share it and
// only read it.
struct HfFixed {
  unsigned N = 0, L1 = 0, degree = 0;
  double alpha = 0, beta = 0, f = 0;
  SlaterTableSet A, B, T;
  MatrixSet h;
  std::vector<double> S;
};

// One eigen solve per l of F u = e S u; rows of the coefficient matrices hold the eigenvectors.
void HfEigenSolve(const HfFixed& fx, const MatrixSet& F, MatrixSet& energies, MatrixSet& coefficients) {
  // dsygvd leaves the eigenvectors in columns of a column-major matrix, which are the rows of a
  // row-major one. Eigenvalues ascend, so row v is the orbital at position v of the shell lists,
  // normalised to c^T S c = 1.
  const unsigned N = fx.N;
  std::vector<int> infos(fx.L1, 0);
  korvan::TeamExceptions team;
#pragma omp parallel for schedule(static)
  // Each l writes only its own entries of infos, energies and coefficients, so the threads need no
  // lock. An exception must not leave the parallel region, so team holds it until Rethrow.
  for (int l = 0; l < static_cast<int>(fx.L1); ++l) {
    team.Run([&] {
      // Divide and conquer: the eigenvectors of all N orbitals are needed, and the tridiagonal QR
      // iteration would cost several times the rest of an iteration.
      std::vector<double> A = F[l], B = fx.S, w(N), work(1 + 6 * static_cast<size_t>(N) + 2 * static_cast<size_t>(N) * N);
      // The minimum workspace of dsygvd when eigenvectors are wanted. A and B are copies because
      // the routine overwrites both, and S is needed again in the next iteration.
      std::vector<int> iwork(3 + 5 * static_cast<size_t>(N));
      infos[l] = lapack::Dsygvd(1, 'V', 'U', static_cast<int>(N), A.data(), static_cast<int>(N), B.data(),
                                static_cast<int>(N), w.data(), work.data(), static_cast<int>(work.size()), iwork.data(),
                                static_cast<int>(iwork.size()));
      energies[l] = w;
      coefficients[l] = A;
    });
  }
  team.Rethrow();
  // Looked at after the parallel loop, so that one thread prints and the lowest failing l is the
  // one reported.
  for (unsigned l = 0; l < fx.L1; ++l)
    if (infos[l] != 0) {
      std::printf("dsygv info = %d\n", infos[l]);
      throw std::runtime_error("SCLoop: the eigen solve (dsygv) of l = " + std::to_string(l) +
                               " failed with info " + std::to_string(infos[l]));
    }
}

}  // namespace

// Estimates the number of B-splines of a grid without building it: steps that grow in proportion
// to r until they reach hMax, then constant steps of hMax out to R. For m = 3, hMax = 0.375, R =
// 20 and degree 7, start is 0.5, 16 growing steps reach 3.29, 45 constant ones follow, and the
// result is 7 + 3 - 1 + 16 + 45 = 70.
double FisherGridSplines(int m, double hMax, double R, unsigned degree, bool endsAtR) {
  const double h = std::ldexp(1.0, -m), start = (m + 1) * h;
  double growing = hMax > h * start ? std::ceil(std::log(hMax / (h * start)) / std::log1p(h)) : 0.0;
  // With endsAtR the growing part stops once it reaches R; otherwise it runs on until the step is
  // hMax, even past R.
  if (endsAtR) growing = std::min(growing, R > start ? std::ceil(std::log(R / start) / std::log1p(h)) : 0.0);
  const double reach = start * std::pow(1.0 + h, growing);
  const double constant = R > reach ? std::ceil((R - reach) / hMax) : 0.0;
  return degree + m - 1.0 + growing + constant;
}

// Tries each setting and names only the changes that lower the estimate. For m = 3, hMax = 0.375,
// R = 20 and degree 7 the count of 70 falls to 61 with m = 2, 49 with hMax doubled and 43 with R
// halved, so all three are named.
std::string FisherGridShrinkAdvice(int m, double hMax, double R, unsigned degree, bool endsAtR) {
  const double now = FisherGridSplines(m, hMax, R, degree, endsAtR);
  std::vector<std::string> ways;
  if (m > 0 && FisherGridSplines(m - 1, hMax, R, degree, endsAtR) < now) ways.emplace_back("a smaller Grid_m");
  const double larger = FisherGridSplines(m, 2.0 * hMax, R, degree, endsAtR);
  const double smaller = FisherGridSplines(m, 0.5 * hMax, R, degree, endsAtR);
  // hMax can work either way: a larger one saves constant steps, a smaller one can save growing
  // steps that overrun R. At most one direction is advised.
  if (larger < now && larger <= smaller)
    ways.emplace_back("a larger Grid_hMax");
  else if (smaller < now)
    ways.emplace_back("a smaller Grid_hMax");
  if (FisherGridSplines(m, hMax, 0.5 * R, degree, endsAtR) < now) ways.emplace_back("a smaller Grid_R");
  if (ways.empty()) return "a smaller Grid_m";
  std::string text = ways[0];
  for (size_t i = 1; i < ways.size(); ++i) text += (i + 1 == ways.size() ? " or " : ", ") + ways[i];
  return text;
}

// Throws before anything large is allocated. The history is tested by itself first, so that the
// message can name N_DIIS as the cause; the second test adds the other matrices and advises on the
// grid. N = 1000, L = 2 and N_DIIS = 8 need 9 * 2 * 2 * 1e6 * 8 bytes = 288 MB for the history.
void RequireWorkingMemory(size_t N, unsigned L, unsigned N_DIIS, const std::string& shrink) {
  const double machine = double(korvan::MachineMemoryBytes());
  // The DIIS keeps the Fock and error matrices of its last N_DIIS + 1 iterations, every l: a
  // history that cannot fit in memory is refused before the first iteration fills it.
  const korvan::RequestBytes history{uint64_t(N_DIIS) + 1, 2, L, N, N, sizeof(double)};
  if (!korvan::FitsInMemory(history))
    throw std::invalid_argument("N_DIIS = " + std::to_string(N_DIIS) + " keeps a history of Fock matrices (" +
                                std::to_string(L) + " of " + std::to_string(N) + " x " + std::to_string(N) +
                                " per iteration) that would need " + korvan::GigabytesText(history.Approximate()) +
                                " GB, more than the " + korvan::GigabytesText(machine) + " GB of memory of this machine");
  // The history alone is not the whole: a basis of some thousand B-splines was handed to the
  // allocator (and the process killed by the system) where the history still fitted.
  korvan::RequestBytes all = history;
  all.Add({kHartreeFockMatricesPerL, L, N, N, sizeof(double)});
  if (!korvan::FitsInMemory(all))
    throw std::invalid_argument("the grid holds " + std::to_string(N) + " B-splines, whose matrices (" +
                                std::to_string(L) + " angular momenta, N_DIIS = " + std::to_string(N_DIIS) +
                                ") would need " + korvan::GigabytesText(all.Approximate()) + " GB, more than the " +
                                korvan::GigabytesText(machine) +
                                " GB of memory of this machine: take " +
                                (shrink.empty() ? std::string("a grid of fewer B-splines") : shrink) +
                                " (or a smaller N_DIIS)");
}

// Runs N_DIIS plain iterations and then at most NSCmax mixed ones. On entry only the size of
// coefficients matters, as the number of angular momenta; its contents and the energies are
// overwritten. Running out of iterations does not throw, so a caller has to look at
// result.converged.
SCResult SCScheme(const std::vector<double>& knots, unsigned degree, int Z, int, const ShellList& closed,
                  const ShellList& open, unsigned NSCmax, unsigned N_DIIS, double precision, MatrixSet& energies,
                  MatrixSet& coefficients, double a, double b, double f, bool report) {
  HfFixed fx;
  fx.L1 = static_cast<unsigned>(coefficients.size());
  fx.degree = degree;
  if (fx.L1 == 0) throw std::invalid_argument("SCScheme: no angular momentum to solve for");
  if (knots.size() < static_cast<size_t>(degree) + 4) throw std::invalid_argument("SCScheme: too few knots");
  fx.N = static_cast<unsigned>(knots.size() - degree - 3);
  const unsigned N = fx.N, lMax = fx.L1 - 1;
  if (N_DIIS == 0) throw std::invalid_argument("SCScheme: N_DIIS must be at least 1");
  RequireWorkingMemory(N, fx.L1, N_DIIS);
  for (const ShellList* list : {&closed, &open})
    for (const auto& e : *list) {
      // The shell lists index the coefficient rows later on, so both l and position are checked
      // before any work starts.
      if (e.size() < 2 || e[0] > lMax) throw std::invalid_argument("SCScheme: a shell lies above lMax");
      if (e[1] >= N) throw std::invalid_argument("SCScheme: the basis is too small for the shell positions");
    }
  const bool hasOpen = !open.empty();
  // Both ends are excluded because the setup divides by 1 - f and each iteration by f.
  if (hasOpen && !(f > 0.0 && f < 1.0)) throw std::invalid_argument("SCScheme: open-shell occupation must lie in (0, 1)");
  // Without open shells the value has no effect on the result, but it must not be 0, since 1/f is
  // still formed.
  fx.f = hasOpen ? f : 0.5;
  // Q is later multiplied by 1 - f in the operator and in the energy, and alpha (1 - f) is 1 - a.
  // With f = 0.5 and a = 0.8, alpha is 0.4.
  fx.alpha = hasOpen ? (1.0 - a) / (1.0 - f) : 0.0;
  fx.beta = hasOpen ? (1.0 - b) / (1.0 - f) : 0.0;

  const unsigned n = degree + 4;
  std::vector<double> Qgrid;
  PutBSplinesOnQuadGrid(knots, degree, n, Qgrid);
  // The products of two orbitals up to lMax contain multipoles up to 2 lMax; higher ones do not
  // contribute.
  const unsigned kmax = 2 * lMax;
  fx.A.resize(kmax + 1);
  fx.B.resize(kmax + 1);
  fx.T.resize(kmax + 1);
  {
    // Seconds before the first iteration on a fine grid, one multipole after the other.
    korvan::progress::Scope tables("Slater tables");
    for (unsigned k = 0; k <= kmax; ++k) {
      korvan::progress::Step(k + 1, kmax + 1);
      CalcOffDiagSlaterInts(knots, Qgrid, n, fx.A[k], fx.B[k], static_cast<int>(k), degree);
      CalcDiagSlaterInts(knots, Qgrid, n, fx.T[k], static_cast<int>(k), degree);
    }
  }
  std::vector<double> band, lap, pot;
  CreateOverlapMatrix(knots, degree, band);
  fx.S = HfDenseFromBand(band, N, degree);
  {
    // A trial Cholesky factorisation on a copy, which dpotrf overwrites. Each eigen solve
    // factorises S again, so a defective overlap is reported here by name instead of as a failed
    // iteration.
    std::vector<double> U = fx.S;
    const int info = lapack::Dpotrf('U', static_cast<int>(N), U.data(), static_cast<int>(N));
    if (info != 0) {
      std::printf("dpotrf info = %d\n", info);
      throw std::runtime_error("SCScheme: the overlap matrix is not positive definite (dpotrf info " +
                               std::to_string(info) + ")");
    }
  }
  CreateLaplacian(knots, degree, lap);
  fx.h.resize(fx.L1);
  for (unsigned l = 0; l < fx.L1; ++l) {
    CreatePotentialMatrix(knots, degree, pot, static_cast<double>(Z), static_cast<int>(l));
    std::vector<double> hb(lap.size());
    // The kinetic part and the potential of this l are added in band form and expanded once, as
    // the iterations work on dense matrices.
    for (size_t i = 0; i < hb.size(); ++i) hb[i] = 0.5 * lap[i] + pot[i];
    fx.h[l] = HfDenseFromBand(hb, N, degree);
  }
  energies.assign(fx.L1, std::vector<double>(N, 0.0));
  coefficients.assign(fx.L1, std::vector<double>(static_cast<size_t>(N) * N, 0.0));

  // The start is the operator without electron repulsion, so the first orbitals are those of a
  // single electron in the field of the nucleus.
  MatrixSet F = fx.h;
  std::vector<MatrixSet> fockHistory, errorHistory;
  SCResult result;
  std::vector<double> Dc, Do;
  MatrixSet P(fx.L1), Q(fx.L1), HP(fx.L1), Fb(fx.L1), E;
  // The iterations run until the energy settles, with no count known before: the line shows the
  // one that runs.
  korvan::progress::Scope iterations("iteration");
  auto iterate = [&](bool useDIIS) -> double {
    // The order matters: orbitals come from the current F, densities from these orbitals, and the
    // new operator Fb from these densities. F is replaced only at the end, for the next pass.
    HfEigenSolve(fx, F, energies, coefficients);
    ++result.iterations;
    korvan::progress::Step(result.iterations);
    CreateSuperDensity(coefficients, closed, open, lMax, N, Dc, Do, fx.f);
    for (unsigned l = 0; l < fx.L1; ++l) {
      CreatePQSuperMatrix(l, fx.A, fx.B, fx.T, degree, fx.alpha, fx.beta, Dc, Do, N, lMax, P[l], Q[l]);
      HP[l].resize(P[l].size());
      for (size_t i = 0; i < P[l].size(); ++i) HP[l][i] = fx.h[l][i] + P[l][i];
      const std::vector<double> Dcl = HfDensityOfL(Dc, N, fx.L1, l, 1.0);
      // Do carries the occupation f; dividing it out gives the plain density of the open orbitals
      // that the operator needs.
      const std::vector<double> Dul = HfDensityOfL(Do, N, fx.L1, l, 1.0 / fx.f);
      CreateHartreeFockOperator(fx.h[l], P[l], Q[l], fx.S, Dcl, Dul, N, degree, fx.f, Fb[l]);
    }
    // Formed from Fb, the operator of these very densities, and not from the mixed F, whose error
    // would say nothing about self-consistency.
    CreateDIISErrorMatrix(Fb, Dc, Do, fx.S, N, degree, lMax, E);
    fockHistory.push_back(Fb);
    errorHistory.push_back(E);
    if (useDIIS) {
      // The plain iterations leave N_DIIS entries, so the first mixed one stores one more and
      // drops the oldest. The peak of N_DIIS + 1 is what RequireWorkingMemory counts.
      while (fockHistory.size() > N_DIIS) {
        fockHistory.erase(fockHistory.begin());
        errorHistory.erase(errorHistory.begin());
      }
      CreateDIISFockMatrix(fockHistory, errorHistory, N, lMax, F);
    } else {
      F = Fb;
    }
    // Belongs to the densities of this pass; the F just mixed affects only the next one.
    const double Etot = CalcGSEnergy(Dc, Do, fx.h, HP, Q, N, lMax, fx.f);
    if (report) {
      std::printf("GS Energy = %f\n", Etot);
      std::fflush(stdout);
    }
    return Etot;
  };
  double Eprev = 0.0;
  // These passes fill the history with unmixed Fock matrices and are not tested for convergence.
  for (unsigned t = 0; t < N_DIIS; ++t) Eprev = iterate(false);
  for (unsigned t = 0; t < NSCmax; ++t) {
    const double Etot = iterate(true);
    result.energy = Etot;
    double residual = 0.0;
    for (const auto& El : E)
      for (double x : El) residual = std::max(residual, std::fabs(x));
    // Both the relative change of the energy and the largest error element must be small, because
    // the energy alone can stall while the orbitals still move. With precision 1e-8 an energy of
    // -7.4 may change by 7.4e-8. The test for zero guards the division.
    if (Etot != 0.0 && std::fabs(1.0 - Eprev / Etot) < precision && residual < precision) {
      if (report) std::printf("Hartree-Fock Converged to precision of %.1E with ground-state energy = %f\n", precision, Etot);
      std::fflush(stdout);
      result.converged = true;
      return result;
    }
    Eprev = Etot;
  }
  if (NSCmax > 0 && report) {
    std::printf("Hartree-Fock not converged to precision of %.1E after %u iterations, ground-state energy = %f\n",
                precision, NSCmax, result.energy);
    std::fflush(stdout);
  }
  // Matters when NSCmax is 0: the energy is then that of the last plain iteration. Otherwise it is
  // already set to this value.
  result.energy = Eprev;
  return result;
}

}  // namespace HartreeFock
