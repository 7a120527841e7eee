// Gauss elimination per set of degenerate orbitals on the columns the set dominates.
#include "molecular/degenerate_orbitals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

// The text goes to standard output because the bare std::exception carries none. Callers rely on
// this not returning, so nothing after a call needs a fallback value.
[[noreturn]] void GaussEliminationFail(const char* message) {
  std::cout << message << std::endl;
  throw std::exception();
}

// Row r += c * row q, the product E W with E the identity plus c at (r, q).
void GaussAddRow(CompactMatrixType& M, uint32_t r, uint32_t q, double c) {
  for (uint32_t j = 0; j < M.Nj; ++j) M.Re(r, j) += c * M.Re(q, j);
}

void GaussSwapRows(CompactMatrixType& M, uint32_t a, uint32_t b) {
  for (uint32_t j = 0; j < M.Nj; ++j) std::swap(M.Re(a, j), M.Re(b, j));
}

}  // namespace

// The comparison is strict: an element of magnitude exactly t stays.
void OrcaCleanMatrix(CompactMatrixType& M, double t) {
  if (!M.QComplex) {
    for (double& x : M.data)
      if (std::fabs(x) < t) x = 0.0;
    return;
  }
  // Real and imaginary parts alternate in data, so odd k are the imaginary ones; a single survivor
  // keeps the matrix complex.
  bool imaginary = false;
  for (size_t k = 0; k < M.data.size(); ++k) {
    if (std::fabs(M.data[k]) < t) M.data[k] = 0.0;
    if (k % 2 == 1 && M.data[k] != 0.0) imaginary = true;
  }
  if (!imaginary) MakeCompactComplexMatrixReal(&M);
}

// Every row operation on W, a working copy of A, is repeated on G, which starts as the identity,
// so W = G A holds through both elimination passes. The last loop then scales the rows of G. For A
// = (-2) nothing is eliminated, the norm is 2, the factor is 2 / -2 = -1, and G A = 2.
CompactMatrixType GaussEliminationTransformation(const CompactMatrixType& A) {
  if (A.Ni != A.Nj) GaussEliminationFail("Error: GaussEliminationTransformation only impelemented for quadratic matrices.");
  const uint32_t g = A.Ni;
  CompactMatrixType G = CompactidentityMatrix(static_cast<int>(g));
  CompactMatrixType W;
  CompactMatrixCopy(A, &W);
  if (g == 0) return G;
  auto w = [&](uint32_t i, uint32_t j) { return W.QComplex ? W.C(i, j).re : W.Re(i, j); };
  // With a zero first pivot, the first row that has an entry in column 0 is swapped up, in G as
  // well to keep W = G A. A complex matrix only gets the zero-column test here, since it is
  // refused right after.
  if (w(0, 0) == 0.0 && !(W.QComplex && W.C(0, 0).im != 0.0)) {
    uint32_t k = 1;
    while (k < g && w(k, 0) == 0.0 && !(W.QComplex && W.C(k, 0).im != 0.0)) ++k;
    if (k == g) GaussEliminationFail("Error: GaussEliminationTransformation called with a zero-column.");
    if (!W.QComplex) {
      GaussSwapRows(W, 0, k);
      GaussSwapRows(G, 0, k);
    }
  }
  if (W.QComplex) GaussEliminationFail("Error: GaussEliminationTransformation not yet implemented for complex matrices.");
  const char* dependent = "Error in GaussEliminationTransformation: Matrix rows are not linearly independent.";
  for (uint32_t q = 0; q + 1 < g; ++q)
    for (uint32_t r = q + 1; r < g; ++r) {
      if (W.Re(q, q) == 0.0) GaussEliminationFail(dependent);
      const double c = -W.Re(r, q) / W.Re(q, q);
      GaussAddRow(G, r, q, c);
      GaussAddRow(W, r, q, c);
    }
  // The forward loop ends before the last pivot, so it is tested here, ahead of the divisions by
  // it below.
  if (W.Re(g - 1, g - 1) == 0.0) GaussEliminationFail(dependent);
  // W is upper triangular now. Taken from the right, row q holds only its diagonal element when it
  // is used, so columns already cleared stay clear.
  for (uint32_t q = g - 1; q >= 1; --q)
    for (uint32_t r = q; r-- > 0;) {
      const double c = -W.Re(r, q) / W.Re(q, q);
      GaussAddRow(G, r, q, c);
      GaussAddRow(W, r, q, c);
    }
  for (uint32_t i = 0; i < g; ++i) {
    double norm = 0.0;
    for (uint32_t j = 0; j < g; ++j) norm += A.data[size_t(i) * g + j] * A.data[size_t(i) * g + j];
    const double scale = std::sqrt(norm) / W.Re(i, i);
    for (uint32_t j = 0; j < g; ++j) G.Re(i, j) *= scale;
  }
  return G;
}

void OrcaDiagonalizeDegenerateStates(OrcaObject& record) {
  const uint32_t N = record.NBasis;
  CompactMatrixType& M = record.MolecularOrbitalMatrix;
  if (M.Ni != N || M.Nj != N || M.QComplex || record.EigenEnergies.size() < N) {
    std::cout << "Error in OrcaDiagonalizeDegenerateStates: the record needs a real " << N << " x " << N
              << " orbital matrix and " << N << " energies." << std::endl;
    throw std::invalid_argument("OrcaDiagonalizeDegenerateStates: record sizes differ from NBasis");
  }
  const std::vector<double>& E = record.EigenEnergies;
  std::vector<bool> placed(N, false);
  // New rows go into a copy because each new orbital of a set still needs all old rows of that
  // set. It also leaves the record unchanged when an elimination throws.
  CompactMatrixType result;
  CompactMatrixCopy(M, &result);
  for (uint32_t i = 0; i < N; ++i) {
    if (placed[i]) continue;
    std::vector<uint32_t> set{i};
    placed[i] = true;
    // Energies are compared with the first member, not the previous one: 0, 0.8e-10 and 1.6e-10
    // give the set {0, 1} and a separate set {2}.
    for (uint32_t j = i + 1; j < N; ++j)
      if (!placed[j] && std::fabs(E[i] - E[j]) < 1e-10) {
        set.push_back(j);
        placed[j] = true;
      }
    const uint32_t g = static_cast<uint32_t>(set.size());
    std::vector<uint32_t> chosen;
    // No column may serve two orbitals of a set, as A would then have two equal columns and could
    // not be eliminated.
    std::vector<bool> taken(N, false);
    for (uint32_t orbital : set) {
      // The lowest column wins ties; an orbital without a non-zero coefficient keeps column 0.
      uint32_t best = 0;
      double largest = 0.0;
      for (uint32_t b = 0; b < N; ++b) {
        if (taken[b]) continue;
        const double a = std::fabs(M.Re(orbital, b));
        if (a > largest) {
          best = b;
          largest = a;
        }
      }
      chosen.push_back(best);
      taken[best] = true;
    }
    // Orbitals that chose columns 7 and 2 give {2, 7}, so the first orbital of the set ends up on
    // column 2.
    std::sort(chosen.begin(), chosen.end());
    CompactMatrixType A = CompactzeroMatrix(g, g);
    for (uint32_t r = 0; r < g; ++r)
      for (uint32_t s = 0; s < g; ++s) A.Re(r, s) = M.Re(set[r], chosen[s]);
    CompactMatrixType G = GaussEliminationTransformation(A);
    // New orbital r of the set = sum_s G(r, s) old orbital s of the set.
    for (uint32_t r = 0; r < g; ++r)
      for (uint32_t j = 0; j < N; ++j) {
        double sum = 0.0;
        for (uint32_t s = 0; s < g; ++s) sum += G.Re(r, s) * M.Re(set[s], j);
        result.Re(set[r], j) = sum;
      }
  }
  result.QUserdata = M.QUserdata;
  OrcaCleanMatrix(result, 1e-14);
  M = std::move(result);
}
