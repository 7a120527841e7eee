/*
 * Evaluates the densities and the energy expression for two given orbitals, with no
 * self-consistent iteration. The coefficients become Dc and Do in CreateSuperDensity, the Slater
 * tables turn these into one pair of two-electron matrices per l, and CalcGSEnergy sums them up.
 * The one-electron matrices stay zero, so E0 holds the two-electron part only. The orbitals are
 * taken as given: the printed traces show how they are normalised.
 */
#include "atomic/hartree_fock/hf_test_report.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "atomic/hartree_fock/bspline_matrices.h"
#include "atomic/hartree_fock/scf_loop.h"
#include "atomic/hartree_fock/slater_tables.h"
#include "atomic/hartree_fock/super_matrices.h"

namespace HartreeFock {

namespace {

// The density and the energy must get the same value: CalcGSEnergy subtracts 1 - f = 0.75 times
// the Q term.
constexpr double kTestHfOpenOccupation = 0.25;

// "{", then per row "\n{" and the values with "%f, ", "\b\b},"; then "\b}\n" and a line end.
void TestHfPrintMatrix(const char* name, const std::vector<double>& D, unsigned N, unsigned L1, unsigned l) {
  std::printf("%s\n{", name);
  for (unsigned r = 0; r < N; ++r) {
    std::printf("\n{");
    for (unsigned q = 0; q < N; ++q) std::printf("%f, ", D[(static_cast<size_t>(r) * N + q) * L1 + l]);
    // The backspaces move a terminal's cursor back over the last ", "; in redirected output they
    // remain as characters.
    std::printf("\b\b},");
  }
  std::printf("\b}\n\n");
}

// Summing D times S element by element gives the trace of D S because S is symmetric. l is the
// fastest index of D, hence the stride L1.
double TestHfTrace(const std::vector<double>& D, const std::vector<double>& S, unsigned N, unsigned L1, unsigned l) {
  double sum = 0.0;
  for (size_t rq = 0; rq < static_cast<size_t>(N) * N; ++rq) sum += D[rq * L1 + l] * S[rq];
  return sum;
}

}  // namespace

double TestHFReport(const std::vector<double>& knots, unsigned d, const std::vector<double>& c0,
                    const std::vector<double>& c1) {
  // Checked before N is formed, since the unsigned subtraction would wrap. With d = 7, 11 knots
  // are the fewest and give N = 1.
  if (knots.size() < static_cast<size_t>(d) + 4)
    throw std::invalid_argument("TestHFReport: the knot vector has no inner B-spline");
  const unsigned N = static_cast<unsigned>(knots.size() - d - 3);
  if (c0.size() != N || c1.size() != N)
    throw std::invalid_argument("TestHFReport: the orbitals need " + std::to_string(N) + " coefficients, got " +
                                std::to_string(c0.size()) + " and " + std::to_string(c1.size()));
  const unsigned lMax = 1, L1 = 2;
  const MatrixSet coefficients{c0, c1};
  std::vector<double> Dc, Do;
  CreateSuperDensity(coefficients, {{0, 0}}, {{1, 0}}, lMax, N, Dc, Do, kTestHfOpenOccupation);

  const unsigned n = d + 4;
  std::vector<double> grid;
  PutBSplinesOnQuadGrid(knots, d, n, grid);
  // Two angular momenta up to lMax couple to multipoles up to 2 lMax, here k = 0, 1 and 2.
  SlaterTableSet A(2 * lMax + 1), B(2 * lMax + 1), T(2 * lMax + 1);
  for (unsigned k = 0; k <= 2 * lMax; ++k) {
    CalcOffDiagSlaterInts(knots, grid, n, A[k], B[k], static_cast<int>(k), d);
    CalcDiagSlaterInts(knots, grid, n, T[k], static_cast<int>(k), d);
  }

  std::vector<double> band;
  CreateOverlapMatrix(knots, d, band);
  std::vector<double> S(static_cast<size_t>(N) * N, 0.0);
  for (unsigned i = 0; i < N; ++i) {
    // Row i of the band holds S(i, i+s) at offset s; the rows are N apart, not d + 1.
    for (unsigned s = 0; s <= d && i + s < N; ++s)
      S[static_cast<size_t>(i) * N + i + s] = S[static_cast<size_t>(i + s) * N + i] = band[static_cast<size_t>(i) * N + s];
    std::printf("%f\t", c0[i]);
  }
  std::printf("\n");

  // With alpha = beta = 1 both super matrices are one: P of (Dc, Do) contracts it with Dc + Do,
  // Q with Do.
  MatrixSet h(L1, std::vector<double>(static_cast<size_t>(N) * N, 0.0)), Qt(L1), Qo(L1);
  for (unsigned l = 0; l < L1; ++l) {
    CreatePQSuperMatrix(l, A, B, T, d, 1.0, 1.0, Dc, Do, N, lMax, Qt[l], Qo[l]);
    TestHfPrintMatrix("Dc", Dc, N, L1, l);
    TestHfPrintMatrix("Do", Do, N, L1, l);
    std::printf("traces:\n");
    std::printf("tr = %f\n", TestHfTrace(Dc, S, N, L1, l));
    std::printf("tr = %f\n", TestHfTrace(Do, S, N, L1, l));
  }
  const double E0 = CalcGSEnergy(Dc, Do, h, Qt, Qo, N, lMax, kTestHfOpenOccupation);
  std::printf("E0 = %f\n", E0);
  std::fflush(stdout);
  return E0;
}

}  // namespace HartreeFock
