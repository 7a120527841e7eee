// A path through the Brillouin zone: labelled points, each the start of a run of k-points.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

struct BandstructurePathPoint {
  int N = 0;         // k-points that start at this point
  char Label = ' ';  // one character ('G', 'M', 'X', 'R', ...)
  double Q[3] = {0.0, 0.0, 0.0};  // wave vector, in the Cartesian units H(k) takes
};

// NPoints always equals Point.size() for paths made by the builders below.
struct BandstructurePathType {
  int NPoints = 0;
  std::vector<BandstructurePathPoint> Point;
};

// A path of the given points.
inline BandstructurePathType MakeBandstructurePath(std::vector<BandstructurePathPoint> points) {
  BandstructurePathType path;
  path.NPoints = static_cast<int>(points.size());
  path.Point = std::move(points);
  return path;
}

// The number of k-points of the path (the sum of all point counts, the last included).
inline int BandstructurePathKPoints(const BandstructurePathType& path) {
  int K = 0;
  for (int g = 0; g < path.NPoints; ++g) K += path.Point[static_cast<std::size_t>(g)].N;
  return K;
}

// The k-point of row r of the path: on the segment from Q_g towards Q_{g+1}, or Q_{P-1} at the
// last point. Rows run over every point in order, i = 0 .. N_g - 1.
template <class Visit>
void ForEachBandstructurePathPoint(const BandstructurePathType& path, Visit visit) {
  int r = 0;
  for (int g = 0; g < path.NPoints; ++g) {
    const BandstructurePathPoint& p = path.Point[static_cast<std::size_t>(g)];
    for (int i = 0; i < p.N; ++i) {
      double k[3];
      if (g + 1 < path.NPoints) {
        const BandstructurePathPoint& q = path.Point[static_cast<std::size_t>(g) + 1];
        for (int d = 0; d < 3; ++d) k[d] = ((p.N - i) * p.Q[d] + i * q.Q[d]) / p.N;
      } else {
        for (int d = 0; d < 3; ++d) k[d] = p.Q[d];
      }
      visit(r, k);
      ++r;
    }
  }
}
