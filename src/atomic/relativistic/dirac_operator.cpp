// Kappa groups and the one-particle Dirac operator of tabulated radial functions.
#include "atomic/relativistic/dirac_operator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "atomic/radial/dual_functions.h"
#include "host/script_error.h"
#include "manybody/operator/ladder.h"
#include "manybody/operator/operator.h"

using korvan::Format;

namespace {
constexpr double kDiracC = 137.0;
// Energies are counted from the rest energy, so the large component has no mass term and the small
// one is shifted by -2c^2, here -2 * 137 * 137 = -37538.
constexpr double kDiracTwoC2 = 2.0 * kDiracC * kDiracC;
}  // namespace

// Groups appear in the order in which their kappa is first met: kappas -1, 1, -1 give the group -1
// with indices 0 and 2, then the group 1 with index 1.
void AddIndex(unsigned index, int kappa, std::vector<SKappaGroup>& groups) {
  for (SKappaGroup& g : groups)
    if (g.kappa == kappa) {
      g.indices.push_back(index);
      // The count has to follow the list, because Print and the matrix and operator loops run over
      // count, not over the vector's size.
      g.count = unsigned(g.indices.size());
      return;
    }
  SKappaGroup g;
  g.indices.push_back(index);
  g.count = 1;
  g.kappa = kappa;
  groups.push_back(std::move(g));
}

// Groups already present are kept and extended, so the caller passes an empty list for a fresh
// grouping.
void GroupIndicesAccordingToKappa(const std::vector<int>& kappas, std::vector<SKappaGroup>& groups) {
  for (size_t i = 0; i < kappas.size(); ++i) AddIndex(unsigned(i), kappas[i], groups);
}

void Print(const std::vector<SKappaGroup>& groups) {
  for (const SKappaGroup& g : groups) {
    std::printf("kappa = %d\t", g.kappa);
    for (unsigned i = 0; i < g.count; ++i) std::printf("%u\t", g.indices[i]);
    std::printf("\n");
  }
}

// Matrix element between the function behind dual (left) and f (right). Each array holds 2N
// values, large component first and small component from position N. The sum applies no grid
// weights of its own, so any weighting must already be in dual.
double DiracH(const double* f, const double* dual, const double* derivative, const double* grid, int N, int kappa,
              int Z) {
  const double z = double(Z), k = double(kappa);
  double A = 0.0, B = 0.0, C = 0.0, D = 0.0;
  // A first point at 0 is skipped because the terms divide by x. N is tested first so that grid[0]
  // is not read from an empty grid.
  for (int i = (N > 0 && grid[0] == 0.0) ? 1 : 0; i < N; ++i) {
    const double x = grid[i];
    const double G = f[i], F = f[N + i], dG = derivative[i], dF = derivative[N + i];
    // A and C collect the diagonal terms with the potential -Z/x. B takes the small component into
    // the large one and D the reverse; their derivative terms have opposite signs.
    A += dual[i] * (-z / x) * G;
    B += dual[i] * (k / x * F - dF);
    C += dual[N + i] * (-kDiracTwoC2 - z / x) * F;
    D += dual[N + i] * (k / x * G + dG);
  }
  // The factor c belongs only to the two coupling sums, so it is applied once after the loop.
  return (A + C) + kDiracC * (B + D);
}

// The number of points comes from the grid; the other three vectors must hold twice as many
// values, which is not tested here.
double DiracH(const std::vector<double>& f, const std::vector<double>& dual, const std::vector<double>& derivative,
              const std::vector<double>& grid, int kappa, int Z) {
  return DiracH(f.data(), dual.data(), derivative.data(), grid.data(), int(grid.size()), kappa, Z);
}

std::vector<std::vector<double>> CalculateDiracMatrixElements(const std::vector<std::vector<double>>& P,
                                                              const std::vector<std::vector<double>>& Q,
                                                              const std::vector<std::vector<double>>& duals,
                                                              const unsigned* indices, unsigned count,
                                                              const std::vector<double>& grid, unsigned N, int kappa,
                                                              int Z) {
  // Only elements with b >= a are computed; those below the diagonal stay 0, so callers have to
  // read M[a][b] with a <= b.
  std::vector<std::vector<double>> M(count, std::vector<double>(count, 0.0));
#pragma omp parallel for schedule(static)
  // Each iteration writes only to its own row a, so the threads need no lock.
  for (long a = 0; a < long(count); ++a)
    for (unsigned b = unsigned(a); b < count; ++b)
      M[a][b] = DiracH(P[indices[b]].data(), duals[indices[a]].data(), Q[indices[b]].data(), grid.data(), int(N),
                       kappa, Z);
  return M;
}

// Stops at the first problem and writes its text through failure, which therefore must not be
// null. The order matters, since later checks index with values that earlier ones have tested.
int CheckDiracInput(unsigned NF, const std::vector<std::vector<double>>& P, const std::vector<std::vector<double>>& Q,
                    const std::vector<double>& grid, const std::vector<SKappaGroup>& groups,
                    const std::vector<std::vector<uint16_t>>& modes, const char* function, std::string* failure) {
  const size_t N = grid.size();
  if (N < 2) {
    *failure = Format("Error in %s: the grid has %zu points, at least 2 needed", function, N);
    return 1;
  }
  for (size_t i = 1; i < N; ++i)
    if (!(grid[i] > grid[i - 1])) {
      *failure = Format("Error in %s: the grid must increase (point %zu)", function, i + 1);
      return 1;
    }
  // As the grid is known to increase by now, testing its first point is enough. A start at exactly
  // 0 is allowed, since DiracH skips that point.
  if (grid[0] < 0.0) {
    *failure = Format("Error in %s: the grid starts below 0", function);
    return 1;
  }
  if (Q.size() != P.size()) {
    *failure = Format("Error in %s: %zu derivative tables for %zu radial functions", function, Q.size(), P.size());
    return 1;
  }
  for (size_t i = 0; i < P.size(); ++i)
    if (P[i].size() != 2 * N || Q[i].size() != 2 * N) {
      *failure = Format("Error in %s: function %zu has %zu values and %zu derivative values, 2N = %zu needed", function,
                        i + 1, P[i].size(), Q[i].size(), 2 * N);
      return 1;
    }
  for (const SKappaGroup& g : groups) {
    if (g.kappa == 0) {
      *failure = Format("Error in %s: a kappa group with kappa 0", function);
      return 1;
    }
    // A shell has 2|kappa| = 2j + 1 magnetic sublevels and needs one mode for each: kappa = -2
    // means j = 3/2 and 4 modes. Longer mode lists pass, and their extra entries are not used.
    const size_t K = size_t(std::abs(g.kappa));
    for (unsigned a = 0; a < g.count; ++a) {
      const unsigned p = g.indices[a];
      if (p >= P.size()) {
        *failure = Format("Error in %s: position %u of the group of kappa %d is not below the %zu functions",
                          function, p, g.kappa, P.size());
        return 1;
      }
      if (p >= modes.size() || modes[p].size() < 2 * K) {
        *failure = Format("Error in %s: function %u (kappa %d) needs a mode list of %zu modes", function, p, g.kappa,
                          2 * K);
        return 1;
      }
      for (size_t s = 0; s < 2 * K; ++s)
        if (modes[p][s] >= NF) {
          *failure = Format("Error in %s: mode %u of function %u is not below NF = %u", function, unsigned(modes[p][s]),
                            p, NF);
          return 1;
        }
    }
  }
  return 0;
}

// Nothing is checked here, and positions and modes are used as indices directly, so the inputs
// have to meet the conditions of CheckDiracInput beforehand.
int CreateOperatorDirac(unsigned NF, const std::vector<std::vector<double>>& P,
                        const std::vector<std::vector<double>>& Q, const std::vector<double>& grid,
                        const std::vector<SKappaGroup>& groups, const std::vector<std::vector<uint16_t>>& modes, int Z,
                        OperatorType* op) {
  const unsigned N = unsigned(grid.size());
  std::vector<std::vector<double>> duals;
  CreateDualFunctions(P, grid, duals, true);
  InitOperator(op);
  InitOperatorFixedLength(op, 2, 8);
  op->NFermion = NF;
  // Number of 8-bit groups that hold NF modes: 8 modes need 1 and 10 modes need ((10 - 1) >> 3) +
  // 1 = 2. For NF = 0 the subtraction wraps around, and the minimum with NF brings the result back
  // to 0.
  op->NWord = std::min(((NF - 1) >> 3) + 1, NF);
  // Each group is handled by itself, so functions of different kappa are never coupled.
  for (const SKappaGroup& g : groups) {
    const unsigned n = g.count, K = unsigned(std::abs(g.kappa));
    const std::vector<std::vector<double>> M =
        CalculateDiracMatrixElements(P, Q, duals, g.indices.data(), n, grid, N, g.kappa, Z);
    for (unsigned a = 0; a < n; ++a)
      for (unsigned b = a; b < n; ++b)
        for (unsigned s = 0; s < 2 * K; ++s) {
          // The same s is used on both sides, so only equal sublevels of the two shells are
          // connected, all with the same radial value.
          const uint16_t pa = modes[g.indices[a]][s], pb = modes[g.indices[b]][s];
          const uint16_t hop[2] = {pa, uint16_t(pb | kCreationBit)};
          RealOperatorAddLaderNormalOrder(op, hop, 2, M[a][b], QDetNotOrderedFcFaBcBa);
          // The reverse term reuses M[a][b], because M[b][a] was left at 0. On the diagonal it
          // would repeat the first term and double its weight. Two functions of kappa = -1 give 4
          // terms for each of 2 sublevels, 8 in all.
          if (a != b) {
            const uint16_t back[2] = {pb, uint16_t(pa | kCreationBit)};
            RealOperatorAddLaderNormalOrder(op, back, 2, M[a][b], QDetNotOrderedFcFaBcBa);
          }
        }
  }
  return 0;
}
