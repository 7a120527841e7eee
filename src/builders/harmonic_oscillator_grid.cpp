// Oscillator operators on a real-space grid, plain and in a basis of grid functions, and the set-up
// and checks shared by every oscillator builder.
#include <cmath>
#include <cstdio>
#include <vector>

#include "builders/harmonic_oscillator.h"
#include "manybody/operator/ladder.h"

namespace oscillator_detail {

// Builds the grid operators term by term and holds the helpers that prepare or refuse an output
// operator. A builder first checks its arguments and returns through Refused if one fails;
// otherwise InitOscillatorOperator names the operator, sets its mode counts and allocates terms of
// one string length, and only then are ladder strings added. Point or basis function k owns modes
// 2k and 2k+1, one for each spin. Status 0 means success and 1 failure.
int InitOscillatorOperator(OperatorType* out, const char* name, uint32_t NF, unsigned length, uint64_t nmax,
                           const char* builder) {
  InitNamedOperator(out, name);
  out->NFermion = NF;
  out->NBoson = 0;
  // Rounds up to whole groups of eight: 8 modes give 1, 10 give 2 and none give 0.
  out->NWord = (NF + 7) / 8;
  // Length 0 asks for a named operator without term storage, which is what Refused needs.
  if (length == 0) return 0;
  if (InitOperatorFixedLength(out, length, HarmonicOscillatorKeyBits(nmax)) != 0) {
    std::printf("Error in %s, could not allocate the terms of length %u\n", builder, length);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// Leaves out initialised with no modes, and returns 1 so that a builder can return the result
// directly.
int Refused(OperatorType* out, const char* name) {
  InitOscillatorOperator(out, name, 0, 0, 0, "");
  return 1;
}

// NaN fails the comparison with zero, and infinity fails isfinite.
int CheckLength(double a, const char* builder, const char* what) {
  if (a > 0.0 && std::isfinite(a)) return 0;
  std::printf("Error in %s, %s should be positive not %f\n", builder, what, a);
  std::fflush(stdout);
  return 1;
}

// Takes a 64-bit count so that callers can multiply before the limit is tested; a count equal to
// the limit passes.
int CheckModes(uint64_t NF, const char* builder) {
  if (NF <= kMaxOperatorModes) return 0;
  std::printf("Error in %s, %llu fermion modes exceed the %u modes an operator can address\n", builder,
              static_cast<unsigned long long>(NF), kMaxOperatorModes);
  std::fflush(stdout);
  return 1;
}

// Looks at the flag alone, so a matrix marked complex is refused even if its imaginary parts are
// all zero.
int CheckRealBasis(const CompactMatrixType* basis, const char* builder) {
  if (basis->QComplex == 0) return 0;
  std::printf("Sorry complex basis rotations not yet implemented in %s", builder);
  std::fflush(stdout);
  return 1;
}

}  // namespace oscillator_detail

// Gives the whole part of log2(nmax^3), capped at 24. For nmax = 10 the cube is 1000, which lies
// between 2^9 and 2^10, so the result is 9.
unsigned HarmonicOscillatorKeyBits(uint64_t nmax) {
  constexpr unsigned kMaxBits = 24;
  // Zero must not reach __builtin_clzll, whose result is undefined for it.
  if (nmax <= 1) return 0;
  if (nmax >= 256) return kMaxBits;  // 256^3 = 2^24
  const uint64_t cube = nmax * nmax * nmax;
  return 63u - static_cast<unsigned>(__builtin_clzll(cube));
}

using namespace oscillator_detail;

namespace {

constexpr const char* kGridBuilder = "CreateOperatorHarmonicOscillatorOnGrid";
constexpr const char* kGridInteractionBuilder = "CreateOperatorHarmonicOscillatorOnGridInteraction";
constexpr const char* kGridBasisBuilder = "CreateOperatorHarmonicOscillatorOnGridOnBasis";
constexpr const char* kGridInteractionBasisBuilder = "CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis";

uint16_t Cr(uint32_t m) { return static_cast<uint16_t>(m | kCreationBit); }
uint16_t An(uint32_t m) { return static_cast<uint16_t>(m); }

// Strings list their operators from right to left, so this array stands for value * c+_p c_q.
int AddOneParticle(OperatorType* out, uint32_t p, uint32_t q, double value) {
  const uint16_t s[2] = {An(q), Cr(p)};
  return RealOperatorAddLaderNormalOrder(out, s, 2, value, QDetNotOrderedFcFaBcBa);
}

// nmax below 1, or so large that the points' modes cannot be named, is refused.
int CheckGrid(double a, int64_t nmax, const char* builder) {
  if (CheckLength(a, builder, "a") != 0) return 1;
  // Has to precede the mode count below, where 4*nmax-2 would wrap for nmax = 0.
  if (nmax < 1) {
    std::printf("Error in %s, nmax should be positive not %lld\n", builder, static_cast<long long>(nmax));
    std::fflush(stdout);
    return 1;
  }
  return CheckModes(4 * static_cast<uint64_t>(nmax) - 2, builder);
}

// The basis matrix must hold one column per grid point.
int CheckGridBasis(const CompactMatrixType* basis, uint32_t points, const char* builder, const char* complexName) {
  if (basis->Nj != points) {
    std::printf("Error in %s, the matrix defining the basis has %u columns, not one per grid point (%u)\n", builder,
                basis->Nj, points);
    std::fflush(stdout);
    return 1;
  }
  if (CheckRealBasis(basis, complexName) != 0) return 1;
  return CheckModes(2 * static_cast<uint64_t>(basis->Ni), builder);
}

}  // namespace

int CreateOperatorHarmonicOscillatorOnGrid(double a, int nmax, OperatorType* out) {
  if (CheckGrid(a, nmax, kGridBuilder) != 0) return Refused(out, kOscillatorKinPotName);
  const uint32_t points = 2 * static_cast<uint32_t>(nmax) - 1;
  if (InitOscillatorOperator(out, kOscillatorKinPotName, 2 * points, 2, static_cast<uint64_t>(nmax), kGridBuilder))
    return 1;
  // The points are w apart and centred on zero, and the wave function is taken as zero one step
  // beyond either end, at -a and a. With a = 4 and nmax = 2, w is 2 and the points are -2, 0 and
  // 2.
  const double w = a / nmax;
  // The second difference for -1/2 d^2/dx^2 puts 1/w^2 on the diagonal and -1/(2w^2) between
  // neighbours. For w = 2 these are 0.25 and -0.125, so the point at x = 2 has energy 2.25.
  const double kinetic = 1.0 / (w * w);
  for (uint32_t k = 0; k < points; ++k) {
    // k is converted first because subtracting nmax in unsigned arithmetic would wrap left of the
    // centre.
    const double x = (double(k) - nmax + 1) * w;
    const double e = 0.5 * x * x + kinetic;
    AddOneParticle(out, 2 * k, 2 * k, e);
    AddOneParticle(out, 2 * k + 1, 2 * k + 1, e);
  }
  const double tau = -0.5 * kinetic;
  // Adds each bond in both directions, which keeps the operator Hermitian; a single point has no
  // bonds.
  for (uint32_t k = 0; k + 1 < points; ++k) {
    AddOneParticle(out, 2 * k, 2 * k + 2, tau);
    AddOneParticle(out, 2 * k + 1, 2 * k + 3, tau);
    AddOneParticle(out, 2 * k + 2, 2 * k, tau);
    AddOneParticle(out, 2 * k + 3, 2 * k + 1, tau);
  }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnGridInteraction(double a, unsigned int nmax, OperatorType* out) {
  if (CheckGrid(a, nmax, kGridInteractionBuilder) != 0)
    return Refused(out, kOscillatorGridInteractionName);
  const uint32_t points = 2 * nmax - 1;
  if (InitOscillatorOperator(out, kOscillatorGridInteractionName, 2 * points, 4, nmax, kGridInteractionBuilder))
    return 1;
  // This is 1/w: a function confined to one cell has height 1/sqrt(w), and its fourth power
  // integrates to 1/w.
  const double U = nmax / a;
  for (uint32_t k = 0; k < points; ++k) {
    // Read from right to left, this is the product of the two occupation numbers of point k, so U
    // counts only when both spins are present.
    const uint16_t s[4] = {An(2 * k + 1), Cr(2 * k + 1), An(2 * k), Cr(2 * k)};
    RealOperatorAddLaderNormalOrder(out, s, 4, U, QDetNotOrderedFcFaBcBa);
  }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnGridOnBasis(double a, int nmax, const CompactMatrixType* basis,
                                                  OperatorType* out) {
  // Avoids a wrapped count for nmax below 1; CheckGrid then refuses before the basis is examined.
  const uint32_t points = nmax >= 1 ? 2 * static_cast<uint32_t>(nmax) - 1 : 0;
  if (CheckGrid(a, nmax, kGridBasisBuilder) != 0 || CheckGridBasis(basis, points, kGridBasisBuilder, kGridBasisBuilder))
    return Refused(out, kOscillatorKinPotName);
  const uint32_t R = basis->Ni;
  if (InitOscillatorOperator(out, kOscillatorKinPotName, 2 * R, 2, static_cast<uint64_t>(nmax), kGridBasisBuilder))
    return 1;
  // A basis without rows is valid and gives an operator without terms.
  if (R == 0) return 0;
  const double w = a / nmax;
  const double kinetic = 1.0 / (w * w);
  std::vector<double> diagonal(points);
  for (uint32_t k = 0; k < points; ++k) {
    const double x = (double(k) - nmax + 1) * w;
    diagonal[k] = kinetic + 0.5 * x * x;
  }
  const double* M = basis->RealData();
  for (uint32_t p = 0; p < R; ++p) {
    const double* mp = M + size_t(p) * points;
    // Runs over both orders of p and q, so the Hermitian partner of each term comes from the loop
    // itself.
    for (uint32_t q = 0; q < R; ++q) {
      const double* mq = M + size_t(q) * points;
      double local = 0.0, hop = 0.0;
      for (uint32_t k = 0; k < points; ++k) local += mp[k] * mq[k] * diagonal[k];
      // Sums both directions of each bond; with an identity matrix, H reduces to the elements of
      // the plain grid builder.
      for (uint32_t k = 0; k + 1 < points; ++k) hop += mp[k] * mq[k + 1] + mp[k + 1] * mq[k];
      const double H = local - 0.5 * kinetic * hop;
      AddOneParticle(out, 2 * p, 2 * q, H);
      AddOneParticle(out, 2 * p + 1, 2 * q + 1, H);
    }
  }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnGridInteractionOnBasis(double a, unsigned int nmax,
                                                             const CompactMatrixType* basis, OperatorType* out) {
  const uint32_t points = nmax >= 1 ? 2 * nmax - 1 : 0;
  // A complex matrix reports itself with the text of the one-particle builder, as the script form
  // calls both on the same matrix.
  if (CheckGrid(a, nmax, kGridInteractionBasisBuilder) != 0 ||
      CheckGridBasis(basis, points, kGridInteractionBasisBuilder, kGridBasisBuilder))
    return Refused(out, kOscillatorGridInteractionName);
  const uint32_t R = basis->Ni;
  if (InitOscillatorOperator(out, kOscillatorGridInteractionName, 2 * R, 4, nmax, kGridInteractionBasisBuilder))
    return 1;
  if (R == 0) return 0;
  const double inverseW = nmax / a;
  const double* M = basis->RealData();
  // The R^2 elements of one (p, q) are summed in parallel and inserted in order afterwards.
  std::vector<double> pq(points), U(size_t(R) * R);
  for (uint32_t p = 0; p < R; ++p) {
    for (uint32_t q = 0; q < R; ++q) {
      // This product is the same for all r and s, so it is formed once and only read by the
      // threads.
      for (uint32_t k = 0; k < points; ++k) pq[k] = M[size_t(p) * points + k] * M[size_t(q) * points + k];
#pragma omp parallel for schedule(static) if (size_t(R) * R * points > 65536)
      for (uint32_t r = 0; r < R; ++r) {
        const double* mr = M + size_t(r) * points;
        for (uint32_t s = 0; s < R; ++s) {
          const double* ms = M + size_t(s) * points;
          double sum = 0.0;
          for (uint32_t k = 0; k < points; ++k) sum += pq[k] * mr[k] * ms[k];
          // Each r is handled by one thread and fills its own row of U, so the writes do not
          // collide.
          U[size_t(r) * R + s] = inverseW * sum;
        }
      }
      for (uint32_t r = 0; r < R; ++r)
        for (uint32_t s = 0; s < R; ++s) {
          // Stands for c+_(2s) c_(2r) c+_(2q+1) c_(2p+1): p and q label the odd spin modes, r and
          // s the even ones.
          const uint16_t string[4] = {An(2 * p + 1), Cr(2 * q + 1), An(2 * r), Cr(2 * s)};
          RealOperatorAddLaderNormalOrder(out, string, 4, U[size_t(r) * R + s], QDetNotOrderedFcFaBcBa);
        }
    }
  }
  return 0;
}
