// Slater-integral tables of the B-spline basis, per multipole order k, and the assembly of
// R^k(P1 P2; P3 P4) = the double integral of P1(r1) P2(r2) r<^k / r>^(k+1) P3(r1) P4(r2) of
// four coefficient vectors from them without further quadrature.
//
// With nint = M-1 knot intervals and the local numbers i - i0(m) (0 .. d) of the B-splines of
// interval m (i0(m) = max(0, m-d)):
//  - T_k (nint (d+1)^4): T[m][a][b][u][v], the part of the interval-m square where the radius of
//    a and u is the larger;
//  - A_k, B_k (nint (d+1)^2): the interval-m integrals of r^k B_a B_b and of r^(-k-1) B_a B_b.
// Entries of the intervals m < d stay 0. Table operations replace their outputs and run one static
// parallel loop over the intervals; the assembly operations are serial and reentrant.
#pragma once

#include <vector>

namespace HartreeFock {

// Table forms over the quadrature-grid table Q of PutBSplinesOnQuadGrid (same knots, d and n).
void CalcDiagSlaterInts(const std::vector<double>& knots, const std::vector<double>& Q, unsigned n,
                        std::vector<double>& out, int k, unsigned d);
void CalcOffDiagSlaterInts(const std::vector<double>& knots, const std::vector<double>& Q, unsigned n,
                           std::vector<double>& outA, std::vector<double>& outB, int k, unsigned d);
// Self-contained forms with n = d+4 points, B-splines evaluated where needed.
void CalcDiagSlaterInts(const std::vector<double>& knots, std::vector<double>& out, int k, unsigned d);
void CalcOffDiagSlaterInts(const std::vector<double>& knots, std::vector<double>& outA, std::vector<double>& outB,
                           int k, unsigned d);

// The element R_abuv of four B-splines (a and u on the first radius); 0 for B-splines beyond the
// tables.
double AssembleSlaterInts(unsigned a, unsigned b, unsigned u, unsigned v, const std::vector<double>& A,
                          const std::vector<double>& B, const std::vector<double>& T, unsigned d);
// R^k(P1 P2; P3 P4) B-spline by B-spline over the B-splines of c1; c1 and c3 belong to the first
// radius. Coefficients a vector lacks count as 0; tables of inconsistent sizes give NaN.
double AssembleSlaterInts(const std::vector<double>& c1, const std::vector<double>& c2, const std::vector<double>& c3,
                          const std::vector<double>& c4, const std::vector<double>& A, const std::vector<double>& B,
                          const std::vector<double>& T, unsigned d);
// The same integral interval by interval (same-interval part from T, separated part from the
// moments); equal to the form above.
double AssembleSlaterInts2(const std::vector<double>& c1, const std::vector<double>& c2, const std::vector<double>& c3,
                           const std::vector<double>& c4, const std::vector<double>& A, const std::vector<double>& B,
                           const std::vector<double>& T, unsigned d);

}  // namespace HartreeFock
