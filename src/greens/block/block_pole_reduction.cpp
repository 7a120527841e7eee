// Reduction of the number of poles of a block list of poles: the pole of smallest weight hands
// its weight to its neighbours until the requested number is left.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "greens/block/block_pole_internals.h"
#include "greens/block/block_pole_lists.h"

using namespace blockpoles;

namespace {

constexpr double kMergeTiny = 2.2250738585072014e-305;

template <class T>
void Reduce(BlockListOfPoles& A, unsigned n) {
  const uint32_t B = A.BlockSize;
  const size_t bb = A.BlockElements();
  const size_t R = A.RecordLength();
  const double mu = A.mu;
  T* base = Elements<T>(A);
  // Traces and energies kept beside the records, moved with them.
  std::vector<double> t(A.N), E(A.N);
  for (size_t i = 0; i < A.N; ++i) {
    t[i] = Trace(base + i * R + 1, B);
    E[i] = Re(base[i * R]);
  }
  size_t N = A.N;
  auto merge = [&](size_t j, size_t k) {
    const double sum = t[j] + t[k];
    const double x = sum < kMergeTiny ? 0.5 : t[j] / sum;
    E[k] = (1.0 - x) * E[k] + x * E[j];
    SetEnergy(base + k * R, E[k]);
    AddScaled(base + k * R + 1, base + j * R + 1, 1.0, bb);
    t[k] = Trace(base + k * R + 1, B);
  };
  while (N > n) {
    size_t j = 0;
    for (size_t i = 1; i < N; ++i)
      if (t[i] < t[j]) j = i;
    if (j == 0) {
      merge(0, 1);
    } else if (j == N - 1) {
      merge(N - 1, N - 2);
    } else if (E[j] < mu && mu < E[j + 1]) {
      merge(j, j - 1);
    } else if (E[j - 1] < mu && mu < E[j]) {
      merge(j, j + 1);
    } else {
      const double gap = E[j + 1] - E[j - 1];
      const double x = gap < kMergeTiny ? 0.5 : (E[j] - E[j - 1]) / gap;
      AddScaled(base + (j - 1) * R + 1, base + j * R + 1, 1.0 - x, bb);
      AddScaled(base + (j + 1) * R + 1, base + j * R + 1, x, bb);
      t[j - 1] = Trace(base + (j - 1) * R + 1, B);
      t[j + 1] = Trace(base + (j + 1) * R + 1, B);
    }
    // Delete record j: the later records and the constant block move down.
    std::memmove(base + j * R, base + (j + 1) * R, ((N - j - 1) * R + bb) * sizeof(T));
    t.erase(t.begin() + long(j));
    E.erase(E.begin() + long(j));
    --N;
  }
  A.N = uint32_t(N);
}

// Copy of A with every weight times the zero-temperature occupation (valence) or its complement.
int OccupationPart(const BlockListOfPoles& A, BlockListOfPoles* part, bool valence) {
  if (CopyBlockListOfPoles(A, part)) return 1;
  for (size_t i = 0; i < part->N; ++i) {
    const double e = part->Energy(i);
    const double f = e < part->mu ? 1.0 : (e == part->mu ? 0.5 : 0.0);
    const double factor = valence ? f : 1.0 - f;
    if (part->QComplex)
      Scale(Record<Complex16>(*part, i) + 1, factor, part->BlockElements());
    else
      Scale(Record<double>(*part, i) + 1, factor, part->BlockElements());
  }
  return 0;
}

}  // namespace

int ReduceBlockListOfPoles(BlockListOfPoles* A, unsigned int n) {
  if (n == 0) {
    Say("Reducing a list of poles to zero poles does not make sence");
    return 1;
  }
  if (A->N <= n) return 0;
  OrderBlockListOfPoles(A);
  if (A->QComplex)
    Reduce<Complex16>(*A, n);
  else
    Reduce<double>(*A, n);
  const size_t width = A->QComplex ? 2 : 1;
  try {
    A->Poles.resize(A->ElementCount() * width);
    A->Poles.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // The larger block stays in use.
  }
  return 0;
}

int ReduceBlockListOfPoles(BlockListOfPoles* A, unsigned int nval, unsigned int ncon) {
  BlockListOfPoles V, K;
  if (OccupationPart(*A, &V, true) || OccupationPart(*A, &K, false)) return 1;
  if (ReduceBlockListOfPoles(&V, nval) || ReduceBlockListOfPoles(&K, ncon)) return 1;
  // The constant block enters once: the conduction part brings none.
  const size_t width = K.QComplex ? 2 : 1;
  std::fill(K.Poles.begin() + long(size_t(K.N) * K.RecordLength() * width),
            K.Poles.begin() + long(K.ElementCount() * width), 0.0);
  if (AddBlockListOfPoles(&V, std::move(K))) return 1;
  std::memcpy(V.name, A->name, sizeof V.name);
  V.mu = A->mu;
  *A = std::move(V);
  return 0;
}
