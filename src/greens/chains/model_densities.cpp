// Model densities of states as chains.
#include "greens/chains/model_densities.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "greens/chains/chain_operations.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/pole_list_reduction.h"

namespace {

using greens::Say;

constexpr double kModelTwoPi = 6.283185307179586;
// The sum of the three cosines runs from -3/2 to 3, so 1/6 - (2/9) * 3 = -1/2 and 1/6 + (2/9) *
// (3/2) = 1/2 are the band edges.
constexpr double kModelSixth = 0.16666666666666666;
constexpr double kModelTwoNinths = 0.2222222222222222;
constexpr const char* kLatticeBuilder = "NearestNeighborHyperCubicTBToGTriDiagonalRepresentation";

// What the threads of a team share while they build one model.
struct LatticeModelWork {
  ListOfPoles list;
  int status = 0;
  // The record the converting thread filled; the other threads compare their own R with it to see
  // whether they need a copy.
  const TriDiagonalMatrixType* result = nullptr;
};

// Returns true on success, the reverse of the converters' 0.
bool ModelPolesToChain(const ListOfPoles& list, TriDiagonalMatrixType* R, unsigned n, bool orthogonal) {
  return (orthogonal ? ListOfPolesToTridiagonalMatrix(list, R, n)
                     : ListOfPolesToTridiagonalMatrixNonOrthogonal(list, R, n)) == 0;
}

// The pole list of P k-points of weight 1/P at energy(p), thinned when P > reduceAbove, into R.
// Every construct binds to the calling team (one thread outside a parallel region).
template <class Energy>
int LatticeModelChain(uint32_t P, Energy energy, uint64_t reduceAbove, double spacing, unsigned n,
                      TriDiagonalMatrixType* R, bool orthogonal) {
  // Each thread has its own pointer; copyprivate hands all of them the address that one thread
  // allocated, which makes the work record common to the team.
  LatticeModelWork* work = nullptr;
#pragma omp single copyprivate(work)
  {
    // An exception may not leave an OpenMP single region, hence the allocation that returns null
    // instead of throwing.
    work = new (std::nothrow) LatticeModelWork;
    if (work) {
      work->list.N = P;
      if (InitListOfPoles(&work->list) != 0) work->status = 1;
    }
    if (!work || work->status != 0) {
      std::printf("InitListOfPoles failed in %s\n", kLatticeBuilder);
      std::fflush(stdout);
    }
  }
  // All threads hold the same pointer and so leave together; none is left waiting at a later
  // construct.
  if (!work) return 1;
  // The status was settled before the barrier that ends the single region, so all threads take the
  // same branch and either all or none meet the loop below.
  if (work->status == 0) {
    double* a = work->list.a.data();
    double* b = work->list.b.data();
    const double weight = 1.0 / double(P);
#pragma omp for schedule(static)
    // Each p is written by one thread alone. The barrier at the end of the loop guarantees a
    // complete list before one thread reduces and converts it.
    for (uint32_t p = 0; p < P; ++p) {
      a[p] = energy(p);
      b[p] = weight;
    }
  }
#pragma omp single
  {
    if (work->status == 0) {
      // The exception is caught inside the single region because it may not cross its end; the
      // failure reaches the other threads through work->status.
      try {
        if (uint64_t(P) > reduceAbove) {
          std::printf("Need to reduce the number of poles from %12i\n", int(P));
          ReduceListOfPolesSpacing(&work->list, spacing);
          std::printf("                                   to   %12i\n", int(work->list.N));
          std::fflush(stdout);
        }
        if (!ModelPolesToChain(work->list, R, n, orthogonal)) {
          std::printf("ListOfPolesToTridiagonalMatrix failed in %s\n", kLatticeBuilder);
          std::fflush(stdout);
          work->status = 1;
        }
      } catch (const std::bad_alloc&) {
        std::printf("Error in %s: no memory for the chain\n", kLatticeBuilder);
        work->status = 1;
      }
    }
    work->result = R;
  }
  // The other threads of the team take a copy when they asked for the chain in a record of
  // their own.
  int status = work->status;
  // The single region's closing barrier has passed, so the chain is finished. Threads that passed
  // the same R skip the copy, which would otherwise have several threads writing one record.
  if (status == 0 && R != work->result) {
    status = TriDiagonalMatrixCopy(R, *work->result);
    if (status == 0) std::memcpy(R->name, work->result->name, sizeof(R->name));
  }
#pragma omp barrier
#pragma omp single nowait
  // The barrier holds every thread until the last has copied from work->result, so neither the
  // work record nor the first thread's R can vanish too early. Status was copied to a local, so
  // nobody reads the record after this.
  delete work;
  return status;
}

// Checking after every factor keeps the product within 64 bits, since both factors are below 2^32.
// L = 2000 passes for d = 2 with 4000000 points and fails for d = 3 with 8e9.
bool LatticeSizeFits(unsigned d, unsigned L, uint32_t* P) {
  if (d == 0 || L == 0) {
    std::printf("Error in %s: a k-mesh needs at least one dimension and one point (d=%u, L=%u)\n", kLatticeBuilder,
                d, L);
    std::fflush(stdout);
    return false;
  }
  uint64_t count = 1;
  for (unsigned j = 0; j < d; ++j) {
    count *= L;
    if (count > UINT32_MAX) {
      std::printf("Error in %s: %u^%u k-points are more than 32 bits can count\n", kLatticeBuilder, L, d);
      std::fflush(stdout);
      return false;
    }
  }
  *P = uint32_t(count);
  return true;
}

// The index p is read as a number in base L whose digits are the mesh positions along the
// directions: for L = 4 and d = 2, p = 7 gives the positions 3 and 1.
int HyperCubicModel(unsigned d, unsigned n, TriDiagonalMatrixType* R, unsigned L, bool orthogonal) {
  uint32_t P = 0;
  if (!LatticeSizeFits(d, L, &P)) return 1;
  const double dk = kModelTwoPi / double(L);
  // The sum of d cosines lies between -d and d, so this factor brings the band to -1/2 to 1/2.
  const double scale = 1.0 / (2.0 * double(d));
  auto energy = [=](uint32_t p) {
    double e = 0.0;
    uint32_t rest = p;
    for (unsigned j = 0; j < d; ++j) {
      const double k = dk * double(rest % L);
      rest /= L;
      if (orthogonal) {
        // Direction j's band slightly scaled (cos s_j), so that the directions do not coincide.
        const double s = dk * double(j) / (2.0 * double(d));
        // The half sum equals cos(k) cos(s), so direction j = 0 is unchanged and the others shrink
        // a little.
        e += 0.5 * (std::cos(k + s) + std::cos(k - s));
      } else {
        e += std::cos(k);
      }
    }
    return scale * e;
  };
  // The non-orthogonal form keeps every pole.
  const uint64_t reduceAbove = orthogonal ? 1000 * uint64_t(n) : UINT64_MAX;
  // P is below 2^32, so the UINT64_MAX limit is out of reach and the spacing then goes unused. In
  // the orthogonal form n = 100 thins above 100000 poles with spacing 0.00001.
  return LatticeModelChain(P, energy, reduceAbove, 0.001 / double(n), n, R, orthogonal);
}

int DOSFunctionChain(TriDiagonalMatrixType* R, unsigned n, const std::function<double(double)>& rho, double Emin,
                     double Emax, double dE, bool orthogonal) {
  const char* self = "DOSFunctionToGTriDiagonalRepresentation";
  // The comparisons are negated so that a NaN argument fails them as well.
  if (!(dE > 0.0) || !(Emax >= Emin) || !std::isfinite(Emax - Emin)) {
    std::printf("Error in %s: the grid needs dE > 0 and Emax >= Emin (Emin=%g, Emax=%g, dE=%g)\n", self, Emin, Emax,
                dE);
    std::fflush(stdout);
    return 1;
  }
  // Both ends count: -1 to 1 in steps of 0.5 gives 5 energies. A step that does not fit stops
  // short of Emax: with 0.3 there are 7, the last at 0.8.
  const double count = std::floor((Emax - Emin) / dE + 1.0);
  // Tested while still a double, because converting a value out of range to uint32_t is undefined.
  if (!(count <= double(UINT32_MAX))) {
    std::printf("Error in %s: %g energies are more than 32 bits can count\n", self, count);
    std::fflush(stdout);
    return 1;
  }
  ListOfPoles list;
  list.N = uint32_t(count);
  if (InitListOfPoles(&list) != 0) {
    std::printf("InitListOfPoles failed in %s\n", self);
    std::fflush(stdout);
    return 1;
  }
  for (uint32_t i = 0; i < list.N; ++i) {
    // Computed from i instead of by repeated addition, so rounding does not build up along the
    // grid.
    list.a[i] = Emin + double(i) * dE;
    list.b[i] = rho(list.a[i]) * dE;
  }
  if (!ModelPolesToChain(list, R, n, orthogonal)) {
    std::printf("ListOfPolesToTridiagonalMatrix failed in %s\n", self);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace

int NearestNeighborHyperCubicTBToGTriDiagonalRepresentation(unsigned d, unsigned n, TriDiagonalMatrixType* R,
                                                            unsigned L) {
  return HyperCubicModel(d, n, R, L, true);
}

int NearestNeighborHyperCubicTBToGTriDiagonalRepresentationNonOrthogonal(unsigned d, unsigned n,
                                                                         TriDiagonalMatrixType* R, unsigned L) {
  return HyperCubicModel(d, n, R, L, false);
}

int NearestNeighborTriangularTBToGTriDiagonalRepresentation(unsigned n, TriDiagonalMatrixType* R, unsigned L) {
  uint32_t P = 0;
  if (!LatticeSizeFits(2, L, &P)) return 1;
  const double dk = kModelTwoPi / double(L);
  auto energy = [=](uint32_t p) {
    const double t1 = dk * double(p % L), t2 = dk * double(p / L);
    return kModelSixth - kModelTwoNinths * (std::cos(t1) + std::cos(t2) + std::cos(t1 - t2));
  };
  // Thinning sets in much earlier than for the hyper-cubic mesh: n = 100 reduces above 1000 poles,
  // with spacing 0.001.
  return LatticeModelChain(P, energy, 10 * uint64_t(n), 0.1 / double(n), n, R, true);
}

int DOSFunctionToGTriDiagonalRepresentation(TriDiagonalMatrixType* R, unsigned n, const std::function<double(double)>& rho,
                                            double Emin, double Emax, double dE) {
  return DOSFunctionChain(R, n, rho, Emin, Emax, dE, true);
}

int DOSFunctionToGTriDiagonalRepresentationNonOrthogonal(TriDiagonalMatrixType* R, unsigned n,
                                                         const std::function<double(double)>& rho, double Emin,
                                                         double Emax, double dE) {
  return DOSFunctionChain(R, n, rho, Emin, Emax, dE, false);
}
