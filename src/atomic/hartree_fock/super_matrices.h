// Super densities and the two-electron matrices of the atomic Hartree-Fock solver.
//
// N basis functions (basis function p is B-spline p+1), L = lmax. Pair integral R^k[p q | r s]:
// p and q on one radius, r and s on the other, from the Slater tables of order k. The exchange
// sum X_ll'[p q | r s] = sum over k = |l-l'| .. l+l' (step 2) of (l l' k; 0 0 0)^2 R^k[p q | r s].
//
// Super density D: N*N*(L+1) values, D[p][q][l] at (p N + q)(L+1) + l. N x N matrices are
// row-major. Super matrix: ((L+1) N^2)^2 values, row (i N + j)(L+1) + l, column (m N + n)(L+1) + l'.
#pragma once

#include <cstddef>
#include <vector>

namespace HartreeFock {

using SlaterTableSet = std::vector<std::vector<double>>;

// Closed shells into D1, open shells (weighted by w) into D2; every entry of the lists is (l, v),
// orbital v of angular momentum l, whose coefficients sit at coefs[l][v N .. v N + N-1].
void CreateSuperDensity(const std::vector<std::vector<double>>& coefs, const std::vector<std::vector<unsigned>>& closed,
                        const std::vector<std::vector<unsigned>>& open, unsigned L, unsigned N,
                        std::vector<double>& D1, std::vector<double>& D2, double w);

// P_l = sum_l' (D1+D2)_l' ((4l'+2) R^0[ij|mn] - (2l'+1) X[im|jn]) and Q_l the same with D2,
// alpha and beta. The densities are contracted with the tables interval by interval (moments,
// running sums; the exchange by band products beyond the band), so a row costs O(N d) per
// multipole order. Parallel over rows.
void CreatePQSuperMatrix(unsigned l, const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T,
                         unsigned d, double alpha, double beta, const std::vector<double>& D1,
                         const std::vector<double>& D2, unsigned N, unsigned L, std::vector<double>& P,
                         std::vector<double>& Q);

// R_l = S D_l Q_l + Q_l D_l S with D_l the total density of l and S the dense overlap matrix.
void CreateRSuperMatrix(unsigned l, const std::vector<double>& Ql, const std::vector<double>& S,
                        const std::vector<double>& D1, const std::vector<double>& D2, unsigned N, unsigned L,
                        std::vector<double>& R);

// Largest number of elements one super matrix may hold.
constexpr size_t kMaxSuperMatrixElements = size_t{1} << 28;

// The two full super matrices (element by element from the pair integrals). Returns false, with a
// "malloc fail at ..." line and both outputs empty, when a matrix would exceed
// kMaxSuperMatrixElements.
bool CreateSuperMatrix(const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T, unsigned d,
                       unsigned N, unsigned L, double alpha, double beta, std::vector<double>& S1,
                       std::vector<double>& S2);

// out(i, j) = sum_{m, n, l'} SM[(j, i, l), (m, n, l')] D[m][n][l'].
void CreateQSuperMatrix(unsigned l, const std::vector<double>& SM, const std::vector<double>& D, unsigned N,
                        unsigned L, std::vector<double>& out);

// Direct (Hartree) matrix of the occupied orbitals 0 .. occ[l'].size()-1 of every l', from the
// k = 0 tables; the first argument is not used. `second` becomes N*N zeros.
void CreateHartreeMatrix(unsigned ignored, const std::vector<double>& A0, const std::vector<double>& B0,
                         const std::vector<double>& T0, unsigned d, const std::vector<std::vector<double>>& coefs,
                         unsigned N, const std::vector<std::vector<unsigned>>& occ, std::vector<double>& J,
                         std::vector<double>& second);
// Exchange matrix of angular momentum l for the same occupied orbitals.
void CreateFockMatrix(unsigned l, const SlaterTableSet& A, const SlaterTableSet& B, const SlaterTableSet& T,
                      unsigned d, const std::vector<std::vector<double>>& coefs, unsigned N,
                      const std::vector<std::vector<unsigned>>& occ, std::vector<double>& K,
                      std::vector<double>& second);

// (l l' k; 0 0 0)^2.
double HfThreeJSquared(unsigned l, unsigned lp, unsigned k);

}  // namespace HartreeFock
