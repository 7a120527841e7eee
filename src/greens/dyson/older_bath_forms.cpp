// Bath Green's functions from a chain self-energy: chain differences, dressed stars (serial and
// parallel) and the dressed chain by Lanczos.
#include "greens/dyson/older_bath_forms.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "greens/chains/chain_algebra.h"
#include "greens/chains/green_conversions.h"
#include "greens/chains/green_messages.h"
#include "greens/chains/star_lanczos.h"

using greens::Say;

namespace {

// Builds bath functions in three ways. The chain forms strip the first site of G to get z - G^-1,
// subtract a second chain and put a site in front again. The star forms dress each bath level of
// G0 with the chain S and write the poles into slots reserved for that level, which lets the
// parallel form share one result without locks. The last form writes the dressed chain as a sparse
// matrix and has it brought to a chain again. The array lengths are tested before any of them
// indexes into a record.
bool OldBathChainComplete(const TriDiagonalMatrixType& c) {
  return c.a.size() >= size_t(c.N) + 1 && c.b.size() >= c.N;
}
bool OldBathStarComplete(const AndersonMatrixType& s) {
  return s.a.size() >= size_t(s.N) + 1 && s.b.size() >= s.N;
}

// The chain from site 1 on: z - G(z)^-1 for a chain with constant 0 and prefactor 1.
TriDiagonalMatrixType OldBathTailChain(const TriDiagonalMatrixType& c) {
  TriDiagonalMatrixType t;
  // The old site energy a[1] becomes the constant and b[1] the prefactor. For N = 3, a = {a0, a1,
  // a2, a3} and b = {b0, b1, b2} turn into {a1, a2, a3} and {b1, b2}. N must be at least 1, or the
  // unsigned subtraction wraps.
  t.N = c.N - 1;
  t.a.assign(c.a.begin() + 1, c.a.begin() + c.N + 1);
  t.b.assign(c.b.begin() + 1, c.b.begin() + c.N);
  // The name is cut to 247 characters so that the 8 characters of the suffix still fit into 255.
  const std::string name = std::string(c.name).substr(0, 255 - 8) + "^-1 (-1)";
  SetGreensName(t.name, name.c_str());
  t.mu = c.mu;
  return t;
}

// The chain of 1 / (z - D(z)).
bool OldBathPrependedChain(const TriDiagonalMatrixType& D, TriDiagonalMatrixType* R) {
  R->N = D.N + 1;
  if (InitTriDiagonalMatrix(R) != 0) return false;
  R->a[0] = 0.0;
  R->b[0] = 1.0;
  // Undoes the shift of OldBathTailChain: D's constant becomes the energy of the new first site
  // and D's prefactor its coupling to the rest.
  for (uint32_t i = 1; i <= R->N; ++i) R->a[i] = D.a[i - 1];
  for (uint32_t i = 1; i < R->N; ++i) R->b[i] = D.b[i - 1];
  return true;
}

int OldBathChainDifference(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& X,
                           TriDiagonalMatrixType* result, const char* who) {
  TriDiagonalMatrixType D;
  // D is z - G^-1 - X, so the chain put around it, 1 / (z - D), equals 1 / (G^-1 + X). G's own
  // constant and prefactor do not enter, which is why G must have constant 0 and prefactor 1.
  if (DifferenceGreensFunctionTriDiagonalRepresentation(OldBathTailChain(G), X, &D) != 0) {
    std::printf("DifferenceGreensFunctionTriDiagonalRepresentation failed in %s\n", who);
    std::fflush(stdout);
    return 1;
  }
  if (!OldBathPrependedChain(D, result)) {
    std::printf("InitTriDiagonalMatrix failed in %s\n", who);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

bool OldBathChainInputs(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S, const char* who) {
  // G needs a site because its tail has N - 1 of them; S may have none, in which case it is just
  // its constant.
  if (G.N < 1 || !OldBathChainComplete(G) || !OldBathChainComplete(S)) {
    std::printf("Error in %s: G needs at least one site and both chains their complete arrays\n", who);
    std::fflush(stdout);
    return false;
  }
  return true;
}

// The dressing chain Y of one bath level: Y.a[0] = 0, S behind its first site.
bool OldBathDressingChain(const TriDiagonalMatrixType& S, TriDiagonalMatrixType* Y) {
  // For S with two sites this gives a = {0, level, S.a[1], S.a[2]} and b = {coupling, S.b[0],
  // S.b[1]}. S.a[0] is left out here because OldBathDressLevel adds it to the level.
  Y->N = S.N + 1;
  if (InitTriDiagonalMatrix(Y) != 0) return false;
  Y->a[0] = 0.0;
  for (uint32_t i = 1; i <= S.N; ++i) Y->a[i + 1] = S.a[i];
  for (uint32_t i = 0; i < S.N; ++i) Y->b[i + 1] = S.b[i];
  return true;
}

// Bath level k of G0 dressed with S into its slots of the result.
bool OldBathDressLevel(const AndersonMatrixType& G0, const TriDiagonalMatrixType& S, TriDiagonalMatrixType* Y,
                       uint32_t k, AndersonMatrixType* result) {
  // These two entries are all that differs between levels, so Y is reused from level to level but
  // must not be shared between threads.
  Y->b[0] = G0.b[k];
  Y->a[1] = S.a[0] + G0.a[k + 1];
  ListOfPoles P;
  if (TriDiagonalMatrixToListOfPoles(*Y, &P) != 0) return false;
  // With S.N = 2 and k = 2 the base is 3, and the level fills a[5..7] and b[4..6]. The ranges of
  // different k do not overlap.
  const size_t base = size_t(k - 1) * (S.N + 1);
  // The bound on S.N keeps a level out of the slots of the next one.
  for (uint32_t i = 0; i < P.N && i <= S.N; ++i) {
    result->a[base + 2 + i] = P.a[i];
    // The magnitude is used so that a negative weight cannot turn the coupling into a NaN.
    result->b[base + 1 + i] = std::sqrt(std::fabs(P.b[i]));
  }
  return true;
}

bool OldBathStarInputs(const AndersonMatrixType& G0, const TriDiagonalMatrixType& S, AndersonMatrixType* result,
                       const char* who, bool parallel) {
  if (G0.N < 1 || !OldBathStarComplete(G0) || !OldBathChainComplete(S)) {
    std::printf("Error in %s: G0 needs at least one site and both records their complete arrays\n", who);
    std::fflush(stdout);
    return false;
  }
  // The impurity plus S.N + 1 levels for each bath level of G0: three sites in G0 and two in S
  // give 2 * 3 + 1 = 7. S gets no levels of its own, since it acts on the bath and not on the
  // impurity.
  const uint64_t N = uint64_t(G0.N - 1) * (uint64_t(S.N) + 1) + 1;
  result->N = N > 0xffffffffull ? 0 : uint32_t(N);
  if (N > 0xffffffffull || InitAndersonMatrix(result) != 0) {
    if (parallel)
      std::printf("InitAndersonMatrix (G->N=%i) failed in GBathAndListAndRepresentation\n", int(result->N));
    else
      std::printf("InitAndersonMatrix failed in GBathAndListAndRepresentation\n");
    std::fflush(stdout);
    return false;
  }
  return true;
}

}  // namespace

int VeryOldGBathNewTriDiagonalRepresentation(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S,
                                             TriDiagonalMatrixType* result) {
  static const char* who = "VeryOldGBathNewTriDiagonalRepresentation";
  if (!OldBathChainInputs(G, S, who)) return 1;
  // S is subtracted as it stands, giving 1 / (G^-1 + S).
  return OldBathChainDifference(G, S, result, who);
}

int OldGBathNewTriDiagonalRepresentation(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S,
                                         TriDiagonalMatrixType* result) {
  static const char* who = "OldGBathNewTriDiagonalRepresentation";
  if (!OldBathChainInputs(G, S, who)) return 1;
  TriDiagonalMatrixType Sp;
  // Here S is first wrapped into 1 / (z - S(z)), and that function takes the place of S in the
  // difference.
  if (!OldBathPrependedChain(S, &Sp)) {
    std::printf("InitTriDiagonalMatrix failed in %s\n", who);
    std::fflush(stdout);
    return 1;
  }
  return OldBathChainDifference(G, Sp, result, who);
}

int OldGBathAndTriAndRepresentation(const AndersonMatrixType& G0, const TriDiagonalMatrixType& S,
                                    AndersonMatrixType* result) {
  if (!OldBathStarInputs(G0, S, result, "OldGBathAndTriAndRepresentation", false)) return 1;
  TriDiagonalMatrixType Y;
  if (!OldBathDressingChain(S, &Y)) {
    Say("InitTriDiagonalMatrix failed in GBathAndListAndRepresentation");
    return 1;
  }
  for (uint32_t k = 1; k < G0.N; ++k) {
    if (!OldBathDressLevel(G0, S, &Y, k, result)) {
      Say("TriDiagonalMatrixToListOfPoles failed in GBathAndListAndRepresentation");
      return 1;
    }
  }
  result->a[0] = G0.a[0];
  result->b[0] = G0.b[0];
  // The impurity energy is copied without S.a[0], in line with S dressing the bath levels alone.
  result->a[1] = G0.a[1];
  return 0;
}

// Forwards to the serial form; the number passed second has no effect.
int GBathAndTriAndRepresentation(const AndersonMatrixType& G0, double /*unused*/, const TriDiagonalMatrixType& S,
                                 AndersonMatrixType* result) {
  return OldGBathAndTriAndRepresentation(G0, S, result);
}

int GBathAndTriAndRepresentationParallel(const AndersonMatrixType& G0, const TriDiagonalMatrixType& S,
                                         AndersonMatrixType* result) {
  if (!OldBathStarInputs(G0, S, result, "GBathAndTriAndRepresentationParallel", true)) return 1;
  result->a[0] = G0.a[0];
  result->b[0] = G0.b[0];
  result->a[1] = G0.a[1];
  // Threads cannot return out of the parallel region, so a failure is recorded here and turned
  // into the return value after it.
  std::atomic<int> failed{0};
  const long levels = long(G0.N) - 1;
#pragma omp parallel
  {
    // Declared inside the region so that each thread writes level and coupling into its own chain.
    TriDiagonalMatrixType Y;
    const bool ready = OldBathDressingChain(S, &Y);
    if (!ready) {
      std::printf("InitTriDiagonalMatrix (bSigma.N=%i) failed in GBathAndListAndRepresentation in parallel region\n",
                  int(S.N + 1));
      std::fflush(stdout);
      failed.store(1, std::memory_order_relaxed);
    }
#pragma omp for schedule(static)
    for (long k = 1; k <= levels; ++k) {
      // A thread without a usable Y still has to enter the loop, because OpenMP requires the whole
      // team to reach a work-sharing loop. The remaining iterations are therefore skipped one by
      // one instead of being left with a break.
      if (!ready || failed.load(std::memory_order_relaxed) != 0) continue;
      if (!OldBathDressLevel(G0, S, &Y, uint32_t(k), result)) {
        std::printf("TriDiagonalMatrixToListOfPoles (bSigma.N=%i) failed in GBathAndListAndRepresentation in "
                    "parallel region\n",
                    int(Y.N));
        std::fflush(stdout);
        failed.store(1, std::memory_order_relaxed);
      }
    }
  }
  // The region ends with a barrier, so all threads are done when the flag is read, and relaxed
  // ordering is enough.
  return failed.load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

int GBathTriDiagonalRepresentation(const TriDiagonalMatrixType& G, const TriDiagonalMatrixType& S,
                                   TriDiagonalMatrixType* result, unsigned n) {
  // Two sites are needed because G.b[1] and G.a[2] are read below.
  if (G.N < 2 || !OldBathChainComplete(G) || !OldBathChainComplete(S)) {
    Say("Error in GBathTriDiagonalRepresentation: G needs at least two sites and both chains their complete arrays");
    return 1;
  }
  // Site 1 of G stays bare, and each later site brings a copy of S's chain: G.N = 3 and S.N = 2
  // give 2 * 3 + 1 = 7. The limit tested next also makes the casts to 32-bit indices in add
  // lossless.
  const uint64_t dim = uint64_t(G.N - 1) * (uint64_t(S.N) + 1) + 1;
  if (dim > 0xffffffffull) {
    Say("Error in GBathTriDiagonalRepresentation: the dressed chain has more than 2^32 - 1 sites");
    return 1;
  }
  std::vector<double> value;
  std::vector<uint32_t> row, col;
  const auto add = [&](uint64_t r, uint64_t c, double v) {
    value.push_back(v);
    row.push_back(uint32_t(r));
    col.push_back(uint32_t(c));
  };
  add(0, 0, G.a[1]);
  add(0, 1, G.b[1]);
  add(1, 0, G.b[1]);
  const uint64_t stride = uint64_t(S.N) + 1;
  // Index p is the site of G, and p + 1 to p + S.N are its copy of S; in the example above p is 1
  // and then 4. Testing k + 2 <= G.N avoids a subtraction on an unsigned count.
  for (uint64_t k = 0; k + 2 <= G.N; ++k) {
    const uint64_t p = 1 + k * stride;
    add(p, p, G.a[k + 2] + S.a[0]);
    for (uint64_t j = 1; j <= S.N; ++j) {
      add(p + j, p + j, S.a[j]);
      // For j = 1 this is S's prefactor, which ties the copy to its site of G. Both triangles are
      // stored, so each coupling is added twice with row and column exchanged.
      add(p + j - 1, p + j, S.b[j - 1]);
      add(p + j, p + j - 1, S.b[j - 1]);
    }
  }
  // Links neighbouring sites of G past the copies of S between them; in the example the one entry
  // pair joins 1 and 4 with G.b[2]. The link from site 0 to site 1 was added at the start.
  for (uint64_t m = 1; m + 2 <= G.N; ++m) {
    const uint64_t q = 1 + (m - 1) * stride, p = q + stride;
    add(q, p, G.b[m + 1]);
    add(p, q, G.b[m + 1]);
  }
  std::vector<double> vectors;
  // The matrix describes the sites alone, so G's constant and prefactor are handed over
  // separately.
  if (SparseCoordinateToTriDiagonalMatrix(unsigned(dim), unsigned(dim), value.size(), value.data(), row.data(),
                                          col.data(), G.a[0], G.b[0], G.name, vectors, result, n) != 0) {
    Say("SparseMatrixToTriDiagonalMatrix failed in GBathTriDiagonalRepresentation");
    return 1;
  }
  return 0;
}
