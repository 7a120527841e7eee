// The fixed-basis solve class by class: H keeps the values of its invariants (electron numbers, Sz,
// Jz modulo 4 under a cubic field, a ring's momentum), so its matrix on any basis is block diagonal
// by the class of each determinant, and the lowest states of the whole basis are the lowest of the
// blocks' own lowest states.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "host/progress.h"
#include "host/request_size.h"
#include "host/verbosity.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "manybody/wavefunction/wavefunction_block.h"
#include "solvers/eigensystem/eigensystem.h"
#include "solvers/eigensystem/product_choice.h"
#include "solvers/lanczos/lanczos_fixed_basis.h"

namespace {

// Below this many determinants the whole basis is solved at once: the classes' solves would each
// pay their start for little gain.
uint32_t splitFrom = 4096;
// Each class's solve takes about as many products as the whole basis's (the d shell with one or
// two bath shells, four classes of Jz modulo 4: 190-368 products a class against 101 and 271 for
// the whole basis), each product a class's share of the time: where the whole basis has its stored
// matrix the split costs more than it saves. It pays where the whole basis's products go without a
// stored matrix (the ranked product walks H's terms, several times the time of a stored row) and a
// class's matrix fits. With this on (tests), every basis of several classes is split.
bool splitWithMatrix = false;
// Loops over at least this many determinants run on all threads.
constexpr uint32_t kParallelFrom = 65536;
// Determinants looked at before the pass over the whole basis.
constexpr uint32_t kClassSample = 16384;
// The fewest functions a class's Krylov space must have room for, and the share of the available
// memory its matrix's build and those functions may take together (the Krylov space may grow into
// the other half).
constexpr unsigned kClassKrylovLeast = 16;
constexpr double kClassMatrixShare = 0.5;
// Beyond this many classes (a spin chain without a fixed Sz has few; a lattice of many exact weights
// could have thousands) the classes are small and their solves' overheads add up: the whole basis.
constexpr size_t kMostClasses = 4096;
// A class's start function is the share of the caller's function on the class's determinants
// (random functions on the whole basis, or the states moved onto it from a growing search); a
// share below this norm after its orthogonalisation is replaced by a random function.
constexpr double kLeastStartNorm = 1e-3;

unsigned KeyBits(uint32_t count) {
  unsigned k = 7;
  while ((uint64_t(1) << k) < count) ++k;
  return k;
}

double FunctionNorm(const WaveFunctionType& f) {
  return f.QComplex ? ComplexWaveFunctionCalculateNorm(f) : RealWaveFunctionCalculateNorm(f);
}

void ScaleFunction(const WaveFunctionType& f, double x) {
  if (f.QComplex) ComplexWaveFunctionMultiply(f, x);
  else RealWaveFunctionMultiply(f, x);
}

void Orthogonalise(WaveFunctionType* f, unsigned i) {
  if (f[i].QComplex) ComplexWaveFunctionOrthogonalizeSameBasis(&f[i], f, i);
  else RealWaveFunctionOrthogonalizeSameBasis(&f[i], f, i);
}

// Deterministic pseudo-random coefficients in [-1, 1) on every slot but the sentinel.
void RandomCoefficients(const WaveFunctionType& f, uint64_t seed) {
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  auto next = [&s]() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(int64_t(s >> 11) - (int64_t(1) << 52)) * 0x1p-52;
  };
  for (uint32_t e = 1; e <= f.N; ++e) {
    WaveFunctionRe(f, e) = next();
    if (f.QComplex) WaveFunctionIm(f, e) = next();
  }
  WaveFunctionRe(f, 0) = 0.0;
  if (f.QComplex) WaveFunctionIm(f, 0) = 0.0;
}

// One state a class's solve gave: its energy, class and place among the class's states.
struct Candidate {
  double E = 0.0;
  uint32_t cls = 0;
  unsigned index = 0;
  unsigned holder = 0;  // the record of psi that holds it on the whole basis
};

// Lower energy first; energies within tol are one level, ordered by class and place, so that the
// order does not hang on the rounding of a level that spans classes (thread counts).
bool Before(const Candidate& a, const Candidate& b, double tol) {
  if (std::fabs(a.E - b.E) > tol) return a.E < b.E;
  if (a.cls != b.cls) return a.cls < b.cls;
  return a.index < b.index;
}

void SortCandidates(std::vector<Candidate>* list, double tol) {
  std::vector<Candidate>& c = *list;
  for (size_t i = 1; i < c.size(); ++i)
    for (size_t j = i; j > 0 && Before(c[j], c[j - 1], tol); --j) std::swap(c[j], c[j - 1]);
}

}  // namespace

uint32_t SetClassSplitFrom(uint32_t n) {
  const uint32_t before = splitFrom;
  splitFrom = n;
  return before;
}

bool SetClassSplitWithMatrix(bool on) {
  const bool before = splitWithMatrix;
  splitWithMatrix = on;
  return before;
}

int SolveClassByClass(OperatorType* H, WaveFunctionType* psi, unsigned n, ConvergenceSettingsType* settings,
                      double residualTarget) {
  if (n == 0) return -1;
  const WaveFunctionType& b = psi[0];
  const uint32_t N = b.N;
  const unsigned nf = b.NFermion;
  if (N < splitFrom || N <= settings->DenseBorder || H->NBoson != 0 || b.NBoson != 0 || nf == 0 || nf > 64 ||
      H->NFermion != nf || !b.Determinant || b.NWord != (nf + 7) / 8 || (H->QComplex != 0 && b.QComplex == 0))
    return -1;
  // Records of both kinds: the whole solve makes them one kind; a class's complex state written into
  // a real record would lose its imaginary part.
  for (unsigned i = 1; i < n; ++i)
    if ((psi[i].QComplex != 0) != (b.QComplex != 0)) return -1;
  double entriesPerRow = 0.0;
  if (!splitWithMatrix && !SolveGoesWithoutMatrix(*H, b, n, *settings, &entriesPerRow)) return -1;
  korvan::lanczos::InvariantClasses invariants;
  if (!korvan::lanczos::MakeInvariantClasses(*H, b.NWord, &invariants) || invariants.count == 0) return -1;
  const size_t P = invariants.count;
  const unsigned nw = b.NWord;
  const auto classValues = [&](uint32_t e, std::vector<int64_t>* values) {
    invariants.Of(WaveFunctionDet(b, e), values->data());
  };
  // A sample first: a space of one class (a ring in real space, whose invariants the restriction
  // fixes) is seen at the cost of a few thousand determinants, not a pass over tens of millions. A
  // second class the sample misses only leaves the whole basis to its solve.
  {
    const uint32_t stride = std::max<uint32_t>(1, N / kClassSample);
    std::vector<int64_t> values(P), firstValues(P);
    classValues(1, &firstValues);
    bool several = false;
    for (uint32_t e = 1; e <= N && !several; e += stride) {
      classValues(e, &values);
      several = values != firstValues;
    }
    if (!several) return -1;
  }
  // Each determinant's class, numbered in the order the classes first appear in the basis.
  std::vector<uint32_t> classOf(size_t(N) + 1, 0);
  std::vector<uint32_t> sizes;
  {
    std::map<std::vector<int64_t>, uint32_t> number;
    std::vector<int64_t> values(P), last;
    uint32_t lastClass = 0;
    for (uint32_t e = 1; e <= N; ++e) {
      classValues(e, &values);
      if (e == 1 || values != last) {
        const auto found = number.find(values);
        if (found != number.end()) {
          lastClass = found->second;
        } else {
          if (number.size() >= kMostClasses) return -1;
          lastClass = uint32_t(number.size());
          number.emplace(values, lastClass);
          sizes.push_back(0);
        }
        last = values;
      }
      classOf[e] = lastClass;
      ++sizes[lastClass];
    }
  }
  const uint32_t classes = uint32_t(sizes.size());
  if (classes < 2) return -1;
  const uint32_t largest = *std::max_element(sizes.begin(), sizes.end());
  // Each class's matrix budget (0: the solver's own).
  double classBudget = 0.0;
  if (!splitWithMatrix) {
    // The largest class's matrix as its solve builds it (column and value an entry, before packing,
    // and the numbering) beside its Krylov space within kClassMatrixShare of the memory; else its
    // products would go term by term, far slower than the whole space's without a matrix.
    const bool complexKind = b.QComplex != 0 || H->QComplex != 0;
    const double entryBytes = sizeof(uint32_t) + (complexKind ? 2.0 : 1.0) * sizeof(double);
    const double matrixBytes = double(largest) * ((entriesPerRow + 1.0) * entryBytes + sizeof(uint32_t)) +
                               double(largest) * (2 * sizeof(uint32_t) + sizeof(double));
    const double each = double(largest) * (complexKind ? 2.0 : 1.0) * sizeof(double);
    // The class's own basis and its share of the caller's tables are held during its solve.
    const double available = AvailableMemoryBytes() - double(largest) * (b.NWord + 3.0 * sizeof(uint32_t));
    const double krylovBytes = (2.0 * n + kClassKrylovLeast) * each;
    if (!(available > 0.0 && matrixBytes + krylovBytes <= kClassMatrixShare * available)) {
      VerbosityPrintf(0x100, "  A class's matrix of %.0f MB would not fit beside its Krylov space in %.0f MB: no split\n",
                      matrixBytes / 1048576.0, kClassMatrixShare * available / 1048576.0);
      return -1;
    }
    // The solver's own default budget keeps room for the largest Krylov space the memory holds,
    // which with functions of 150 MB (the d shell with three bath shells, 19.2 M determinants a
    // class) leaves less than the build takes.
    if (settings->SparseMatrixMemory < 0.0) classBudget = kClassMatrixShare * available - krylovBytes;
  }
  // The slots of each class, in the basis's order.
  std::vector<uint32_t> first(size_t(classes) + 1, 0);
  for (uint32_t c = 0; c < classes; ++c) first[c + 1] = first[c] + sizes[c];
  std::vector<uint32_t> slots(N);
  {
    std::vector<uint32_t> at(first.begin(), first.end() - 1);
    for (uint32_t e = 1; e <= N; ++e) slots[at[classOf[e]]++] = e;
  }
  VerbosityPrintf(0x100, "Solve by classes of H's invariants: %u classes on %u determinants (the largest %u)\n",
                  classes, N, largest);

  const bool complex = b.QComplex != 0;
  std::vector<Candidate> best;   // the lowest states so far, in order
  std::vector<char> holderFree(n, 1);
  std::vector<double> nextLevels;  // the level above each class's states, where its solve knew it
  double scale = 0.0, spread = 0.0;
  // The class whose matrix is set aside (classes: none).
  uint32_t aside = classes;
  double tol = 0.0;
  // Rounding only: the residual target bounds how far a Ritz value may lie from its level, but two
  // levels of different classes closer than that are still best told apart by their Ritz values,
  // which converge far below the residual; taking them by class could drop the lowest state.
  const auto tolerance = [](double E) { return 1e-10 * (1.0 + std::fabs(E)); };
  for (uint32_t c = 0; c < classes; ++c) {
    // The progress line tells which class the restarts below belong to.
    const korvan::progress::Scope classTask("class");
    const uint32_t size = sizes[c];
    korvan::progress::Basis(size);
    korvan::progress::Step(c + 1, classes);
    const unsigned nc = unsigned(std::min<uint32_t>(n, size));
    std::vector<WaveFunctionType> f(nc);
    struct Release {
      std::vector<WaveFunctionType>& f;
      ~Release() {
        for (WaveFunctionType& x : f) WaveFunctionFree(&x);
      }
    } release{f};
    f[0].QComplex = b.QComplex;
    f[0].NFermion = b.NFermion;
    f[0].NBoson = 0;
    f[0].NBitsKey = KeyBits(size) + 1;
    // The class's determinants on their slots at once (they are distinct), then their chains: a
    // class of tens of millions is not inserted one by one.
    if (WaveFunctionInit(&f[0]) != 0 || WaveFunctionGrowPagesFor(&f[0], size, complex) != 0) return 1;
    f[0].N = size;
    const uint32_t* own = slots.data() + first[c];
    const bool parallel = size >= kParallelFrom;
#pragma omp parallel for schedule(static) if (parallel)
    for (long s = 1; s <= long(size); ++s)
      WaveFunctionDetCopy(WaveFunctionDet(f[0], uint32_t(s)), WaveFunctionDet(b, own[s - 1]), nw);
    WaveFunctionRebuildChains(f[0]);
    for (unsigned i = 1; i < nc; ++i)
      if (WaveFunctionInitCopyBasis(&f[i], f[0]) != 0) return 1;
    // The caller's functions on the class's determinants as the start, orthonormalised.
    for (unsigned i = 0; i < nc; ++i) {
      const bool imaginary = complex && psi[i].QComplex;
#pragma omp parallel for schedule(static) if (parallel)
      for (long s = 1; s <= long(size); ++s) {
        const uint32_t e = own[s - 1];
        WaveFunctionRe(f[i], uint32_t(s)) = WaveFunctionRe(psi[i], e);
        if (complex) WaveFunctionIm(f[i], uint32_t(s)) = imaginary ? WaveFunctionIm(psi[i], e) : 0.0;
      }
      WaveFunctionRe(f[i], 0) = 0.0;
      if (complex) WaveFunctionIm(f[i], 0) = 0.0;
      for (int attempt = 0; attempt < 3; ++attempt) {
        double norm = FunctionNorm(f[i]);
        if (norm > 0.0) {
          ScaleFunction(f[i], 1.0 / norm);
          Orthogonalise(f.data(), i);
          norm = FunctionNorm(f[i]);
        }
        if (norm >= kLeastStartNorm) {
          ScaleFunction(f[i], 1.0 / norm);
          break;
        }
        RandomCoefficients(f[i], (uint64_t(c) << 20) + (uint64_t(i) << 4) + unsigned(attempt));
      }
    }
    ConvergenceSettingsType classSettings = *settings;
    if (classBudget > 0.0) classSettings.SparseMatrixMemory = classBudget;
    const uint64_t serial = CarriedMatrixSerial();
    if (BlockLanczosGroundStateConserveBasisTo(H, f.data(), nc, classBudget > 0.0 ? &classSettings : settings,
                                               residualTarget) != 0) {
      ReleaseCarriedMatrixAside();
      return 1;
    }
    // A solve that left no matrix (dense) leaves that of an earlier basis, not H's block on the class.
    if (CarriedMatrixSerial() == serial) ReleaseCarriedMatrix();
    NextLevelRecord record = LatestNextLevel();
    if (record.known) {
      nextLevels.push_back(record.next);
      scale = std::max(scale, record.scale);
      spread = std::max(spread, record.spread);
    }
    std::vector<double> energies = record.energies;
    if (energies.size() != nc) {
      energies.assign(nc, 0.0);
      for (unsigned i = 0; i < nc; ++i) {
        double re = 0.0, im = 0.0;
        if (PsiOperatorPsi(*H, f[i], &re, &im) != 0) return 1;
        energies[i] = re;
      }
    }
    for (unsigned i = 0; i < nc; ++i) scale = std::max(scale, std::fabs(energies[i]));
    // Merged into the lowest so far.
    std::vector<Candidate> pool = best;
    for (unsigned i = 0; i < nc; ++i) pool.push_back(Candidate{energies[i], c, i, n});
    tol = tolerance(scale);
    SortCandidates(&pool, tol);
    if (pool.size() > n) {
      for (size_t k = n; k < pool.size(); ++k) {
        if (pool[k].holder < n) holderFree[pool[k].holder] = 1;
        nextLevels.push_back(pool[k].E);
      }
      pool.resize(n);
    }
    // The class's states that were kept go onto the whole basis, on the class's slots of a free
    // record (its other slots keep the caller's values, the starts of the classes still to come).
    for (Candidate& x : pool) {
      if (x.holder < n) continue;
      unsigned h = 0;
      while (!holderFree[h]) ++h;
      holderFree[h] = 0;
      x.holder = h;
      const WaveFunctionType& from = f[x.index];
      const bool toComplex = psi[h].QComplex != 0, fromComplex = from.QComplex != 0;
#pragma omp parallel for schedule(static) if (parallel)
      for (long s = 1; s <= long(size); ++s) {
        const uint32_t e = own[s - 1];
        WaveFunctionRe(psi[h], e) = WaveFunctionRe(from, uint32_t(s));
        if (toComplex) WaveFunctionIm(psi[h], e) = fromComplex ? WaveFunctionIm(from, uint32_t(s)) : 0.0;
      }
    }
    best = std::move(pool);
    bool allHere = !best.empty();
    bool allAside = !best.empty();
    for (const Candidate& x : best) {
      allHere = allHere && x.cls == c;
      allAside = allAside && x.cls == aside;
    }
    // The matrix of the class that holds every state serves the test after the solve.
    if (allHere) {
      ReleaseCarriedMatrixAside();
      SetCarriedMatrixAside();
      aside = c;
    } else {
      ReleaseCarriedMatrix();
      if (!allAside) {
        ReleaseCarriedMatrixAside();
        aside = classes;
      }
    }
  }
  bool allAside = !best.empty();
  for (const Candidate& x : best) allAside = allAside && x.cls == aside;
  if (allAside) {
    TakeCarriedMatrixBack();
  } else {
    ReleaseCarriedMatrix();
    ReleaseCarriedMatrixAside();
  }
  // The records in the order of the states; each keeps only its class's slots, a record without a
  // state (a basis of fewer than n determinants) is zero.
  std::vector<WaveFunctionType> records(psi, psi + n);
  std::vector<char> used(n, 0);
  for (unsigned k = 0; k < best.size(); ++k) {
    psi[k] = records[best[k].holder];
    used[best[k].holder] = 1;
  }
  for (unsigned k = unsigned(best.size()), h = 0; k < n; ++k) {
    while (used[h]) ++h;
    used[h] = 1;
    psi[k] = records[h];
  }
  for (unsigned k = 0; k < n; ++k) {
    const uint32_t keep = k < best.size() ? best[k].cls : classes;
    const bool imaginary = psi[k].QComplex != 0;
#pragma omp parallel for schedule(static) if (N >= kParallelFrom)
    for (long e = 1; e <= long(N); ++e) {
      if (classOf[size_t(e)] == keep) continue;
      WaveFunctionRe(psi[k], uint32_t(e)) = 0.0;
      if (imaginary) WaveFunctionIm(psi[k], uint32_t(e)) = 0.0;
    }
  }
  NextLevelRecord& level = LatestNextLevel();
  level = NextLevelRecord{};
  for (const Candidate& x : best) level.energies.push_back(x.E);
  if (best.size() == n && !nextLevels.empty()) {
    level.known = true;
    level.last = best.back().E;
    level.next = *std::min_element(nextLevels.begin(), nextLevels.end());
    level.scale = scale;
    // The classes' own spreads, and the distance of the lowest from the highest state over them.
    level.spread = std::max(spread, best.back().E - best.front().E);
  }
  VerbosityPrintf(0x100, "  The %u lowest states over the classes: classes", unsigned(best.size()));
  for (const Candidate& x : best) VerbosityPrintf(0x100, " %u", x.cls);
  VerbosityPrintf(0x100, "\n");
  return 0;
}
