// Cell positions and k-vectors of a super cell.
#include "lattice/super_cell_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using SuperCellVec = std::array<long long, 3>;

// Bounds of v = f S (rows) or of m = S f (columns) for f in [0, 1]^3.
void SuperCellBox(const long long M[3][3], bool rows, long long lo[3], long long hi[3]) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = hi[i] = 0;
    for (int r = 0; r < 3; ++r) {
      const long long x = rows ? M[r][i] : M[i][r];
      if (x < 0) lo[i] += x;
      else hi[i] += x;
    }
  }
}

// The cells and k-vectors are searched in the box that holds the super cell's parallelepiped; a
// box of more points than this (vectors far from orthogonal) is refused instead of searched.
constexpr long long kSuperCellMaxBoxPoints = 1LL << 26;

long long SuperCellBoxPoints(const long long lo[3], const long long hi[3]) {
  return (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
}

}  // namespace

int DeriveSuperCellGeometry(CrystalStructureSuperCellType* S, const char* function) {
  S->NCell = 0;
  long long M[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      M[i][j] = S->SuperCell[i][j];
      // Bounded entries keep the adjugate and the determinant exact in 64 bits.
      if (M[i][j] > kSuperCellMaxCells || M[i][j] < -static_cast<long long>(kSuperCellMaxCells)) {
        std::printf("Error in %s: super cell vector entry %lld above %u in modulus\n", function, M[i][j],
                    kSuperCellMaxCells);
        return 1;
      }
    }
  // adj(M) with M adj(M) = adj(M) M = det I.
  long long adj[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      adj[i][j] = M[r0][c0] * M[r1][c1] - M[r0][c1] * M[r1][c0];
    }
  const long long det = M[0][0] * adj[0][0] + M[0][1] * adj[1][0] + M[0][2] * adj[2][0];
  if (det == 0) {
    std::printf("Error in %s: the super cell vectors are linearly dependent (determinant 0)\n", function);
    return 1;
  }
  const long long D = det < 0 ? -det : det, sign = det < 0 ? -1 : 1;
  if (D > static_cast<long long>(kSuperCellMaxCells)) {
    std::printf("Error in %s: the super cell holds %lld unit cells, at most %u are possible\n", function, D,
                kSuperCellMaxCells);
    return 1;
  }
  // Cell positions: v adj(M) * sign in [0, D)^3.
  long long lo[3], hi[3];
  SuperCellBox(M, true, lo, hi);
  if (SuperCellBoxPoints(lo, hi) > kSuperCellMaxBoxPoints) {
    std::printf("Error in %s: the super cell vectors are too skewed (more than %lld lattice points to search)\n",
                function, kSuperCellMaxBoxPoints);
    return 1;
  }
  std::vector<SuperCellVec> cells;
  for (long long a = lo[0]; a <= hi[0]; ++a)
    for (long long b = lo[1]; b <= hi[1]; ++b)
      for (long long c = lo[2]; c <= hi[2]; ++c) {
        bool inside = true;
        for (int j = 0; j < 3 && inside; ++j) {
          const long long u = sign * (a * adj[0][j] + b * adj[1][j] + c * adj[2][j]);
          inside = u >= 0 && u < D;
        }
        if (inside) cells.push_back({a, b, c});
      }
  // k-vectors: numerators u = sign adj(M) m in [0, D)^3, k = 2 pi u / D, sorted.
  SuperCellBox(M, false, lo, hi);
  if (SuperCellBoxPoints(lo, hi) > kSuperCellMaxBoxPoints) {
    std::printf("Error in %s: the super cell vectors are too skewed (more than %lld lattice points to search)\n",
                function, kSuperCellMaxBoxPoints);
    return 1;
  }
  std::vector<SuperCellVec> ks;
  for (long long a = lo[0]; a <= hi[0]; ++a)
    for (long long b = lo[1]; b <= hi[1]; ++b)
      for (long long c = lo[2]; c <= hi[2]; ++c) {
        SuperCellVec u;
        bool inside = true;
        for (int i = 0; i < 3 && inside; ++i) {
          u[size_t(i)] = sign * (adj[i][0] * a + adj[i][1] * b + adj[i][2] * c);
          inside = u[size_t(i)] >= 0 && u[size_t(i)] < D;
        }
        if (inside) ks.push_back(u);
      }
  std::sort(ks.begin(), ks.end());
  if (cells.size() != size_t(D) || ks.size() != size_t(D)) {
    std::printf("Error in %s: found %zu cell positions and %zu k-vectors for %lld cells\n", function, cells.size(),
                ks.size(), D);
    return 1;
  }
  const double twoPi = 2.0 * std::acos(-1.0);
  for (size_t t = 0; t < cells.size(); ++t)
    for (int i = 0; i < 3; ++i) {
      S->CellPos[t][i] = int(cells[t][size_t(i)]);
      S->kVector[t][i] = twoPi * double(ks[t][size_t(i)]) / double(D);
    }
  S->NCell = unsigned(D);
  return 0;
}
