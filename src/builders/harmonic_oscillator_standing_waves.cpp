// Oscillator operators on the standing waves of a box, plain and in a basis of their combinations.
//
// With phi_n = sqrt(2/a) sin(n pi (x + a/2) / a), the integral of four waves over the box is
// (1/(2a)) times a sum of +-1 over the ways in which the fourth wave number is a signed sum of the
// other three (the product of four sines is a sum of cosines of such sums, each integrating to 0
// unless its argument vanishes).
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "builders/harmonic_oscillator.h"
#include "manybody/operator/ladder.h"

using namespace oscillator_detail;

namespace {

constexpr double kPiSquared = 9.869604401089358;

constexpr const char* kWavesBuilder = "CreateOperatorHarmonicOscillatorOnStandingWaves";
constexpr const char* kWavesInteractionBuilder = "CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction";
constexpr const char* kWavesBasisBuilder = "CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis";
constexpr const char* kWavesInteractionBasisBuilder =
    "CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis";

uint16_t Cr(uint32_t m) { return static_cast<uint16_t>(m | kCreationBit); }
uint16_t An(uint32_t m) { return static_cast<uint16_t>(m); }

void AddOneParticle(OperatorType* out, uint32_t p, uint32_t q, double value) {
  const uint16_t s[2] = {An(q), Cr(p)};
  RealOperatorAddLaderNormalOrder(out, s, 2, value, QDetNotOrderedFcFaBcBa);
}

// c+_(2n) c+_(2u+1) c_(2t+1) c_(2s)
void AddContact(OperatorType* out, uint32_t n, uint32_t u, uint32_t t, uint32_t s, double value) {
  const uint16_t string[4] = {An(2 * s), An(2 * t + 1), Cr(2 * u + 1), Cr(2 * n)};
  RealOperatorAddLaderNormalOrder(out, string, 4, value, QDetNotOrderedFcFaBcBa);
}

// <n| -1/2 d^2/dx^2 + 1/2 x^2 |n'> for wave numbers n, n' (1-based).
double WaveElement(double a, unsigned n, unsigned m) {
  if (n == m) return n * n * kPiSquared / (2 * a * a) + (a * a / 24) * (1 - 6 / (n * n * kPiSquared));
  if ((n + m) % 2 != 0) return 0.0;
  const double d = double(n) * n - double(m) * m;
  return 4 * a * a * n * m / (kPiSquared * d * d);
}

// The basis read as new functions: P rows of nmax coefficients on the waves, and the mode count.
struct WaveBasis {
  uint32_t P = 0;
  uint32_t NF = 0;
  std::vector<double> N;  // P x nmax, row-major
};

int ReadWaveBasis(double a, unsigned nmax, const CompactMatrixType* basis, const char* builder,
                  WaveBasis* out) {
  if (CheckLength(a, builder, "a") != 0) return 1;
  if (nmax == 0 || (basis->Nj != nmax && basis->Nj != 2 * uint64_t(nmax))) {
    std::printf("Error in %s, the matrix defining the basis has %u columns, not nmax (%u) or 2*nmax\n", builder,
                basis->Nj, nmax);
    std::fflush(stdout);
    return 1;
  }
  if (CheckRealBasis(basis, builder) != 0) return 1;
  const bool spinOrbitals = basis->Nj == 2 * uint64_t(nmax);
  const uint64_t NF = spinOrbitals ? uint64_t(basis->Ni) : 2 * uint64_t(basis->Ni);
  if (CheckModes(NF, builder) != 0) return 1;
  out->NF = static_cast<uint32_t>(NF);
  out->P = spinOrbitals ? basis->Ni / 2 : basis->Ni;
  out->N.assign(size_t(out->P) * nmax, 0.0);
  const double* M = basis->RealData();
  for (uint32_t p = 0; p < out->P; ++p)
    for (uint32_t m = 0; m < nmax; ++m)
      out->N[size_t(p) * nmax + m] =
          spinOrbitals ? M[size_t(2 * p) * basis->Nj + 2 * m] : M[size_t(p) * basis->Nj + m];
  return 0;
}

int CheckWaves(double a, unsigned nmax, const char* builder) {
  if (CheckLength(a, builder, "a") != 0) return 1;
  return CheckModes(2 * uint64_t(nmax), builder);
}

}  // namespace

int CreateOperatorHarmonicOscillatorOnStandingWaves(double a, unsigned int nmax, OperatorType* out) {
  if (CheckWaves(a, nmax, kWavesBuilder) != 0) return Refused(out, kOscillatorKinPotName);
  if (InitOscillatorOperator(out, kOscillatorKinPotName, 2 * nmax, 2, nmax, kWavesBuilder)) return 1;
  for (uint32_t k = 0; k < nmax; ++k) {
    const double e = WaveElement(a, k + 1, k + 1);
    AddOneParticle(out, 2 * k, 2 * k, e);
    AddOneParticle(out, 2 * k + 1, 2 * k + 1, e);
  }
  for (uint32_t j = 0; j < nmax; ++j)
    for (uint32_t k = j + 2; k < nmax; k += 2) {
      const double v = WaveElement(a, j + 1, k + 1);
      AddOneParticle(out, 2 * j, 2 * k, v);
      AddOneParticle(out, 2 * k, 2 * j, v);
      AddOneParticle(out, 2 * j + 1, 2 * k + 1, v);
      AddOneParticle(out, 2 * k + 1, 2 * j + 1, v);
    }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnStandingWavesPointInteraction(double a, unsigned int nmax, OperatorType* out) {
  if (CheckWaves(a, nmax, kWavesInteractionBuilder) != 0) return Refused(out, kOscillatorContactName);
  if (InitOscillatorOperator(out, kOscillatorContactName, 2 * nmax, 4, nmax, kWavesInteractionBuilder)) return 1;
  const double v = 1.0 / (2 * a);
  const long top = nmax;
  for (long e = 1; e <= top; ++e)
    for (long g = 1; g <= top; ++g)
      for (long i = 1; i <= top; ++i) {
        const long candidates[7] = {i + e + g, i + g - e, e + i - g, e + g - i, i - e - g, g - e - i, e - i - g};
        for (int c = 0; c < 7; ++c) {
          const long s = candidates[c];
          if (s < 1 || s > top) continue;
          AddContact(out, uint32_t(s - 1), uint32_t(e - 1), uint32_t(g - 1), uint32_t(i - 1),
                     (c == 0 || c >= 4) ? -v : v);
        }
      }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnStandingWavesOnBasis(double a, unsigned int nmax,
                                                           const CompactMatrixType* basis, OperatorType* out) {
  WaveBasis B;
  if (ReadWaveBasis(a, nmax, basis, kWavesBasisBuilder, &B) != 0) return Refused(out, kOscillatorKinPotName);
  if (InitOscillatorOperator(out, kOscillatorKinPotName, B.NF, 2, nmax, kWavesBasisBuilder)) return 1;
  std::vector<double> T(size_t(nmax) * nmax);
  for (uint32_t m = 0; m < nmax; ++m)
    for (uint32_t k = 0; k < nmax; ++k) T[size_t(m) * nmax + k] = WaveElement(a, m + 1, k + 1);
  // NT = N T, then H_pq = sum_m (NT)_pm N_qm.
  std::vector<double> NT(size_t(B.P) * nmax, 0.0);
  for (uint32_t p = 0; p < B.P; ++p)
    for (uint32_t m = 0; m < nmax; ++m) {
      const double x = B.N[size_t(p) * nmax + m];
      if (x == 0.0) continue;
      for (uint32_t k = 0; k < nmax; ++k) NT[size_t(p) * nmax + k] += x * T[size_t(m) * nmax + k];
    }
  auto H = [&](uint32_t p, uint32_t q) {
    double sum = 0.0;
    for (uint32_t k = 0; k < nmax; ++k) sum += NT[size_t(p) * nmax + k] * B.N[size_t(q) * nmax + k];
    return sum;
  };
  for (uint32_t p = 0; p < B.P; ++p) {
    const double e = H(p, p);
    AddOneParticle(out, 2 * p, 2 * p, e);
    AddOneParticle(out, 2 * p + 1, 2 * p + 1, e);
  }
  for (uint32_t p = 0; p < B.P; ++p)
    for (uint32_t q = p + 2; q < B.P; q += 2) {
      const double v = H(p, q);
      AddOneParticle(out, 2 * p, 2 * q, v);
      AddOneParticle(out, 2 * q, 2 * p, v);
      AddOneParticle(out, 2 * p + 1, 2 * q + 1, v);
      AddOneParticle(out, 2 * q + 1, 2 * p + 1, v);
    }
  return 0;
}

int CreateOperatorHarmonicOscillatorOnStandingWavesPointInteractionOnBasis(double a, unsigned int nmax,
                                                                           const CompactMatrixType* basis,
                                                                           OperatorType* out) {
  WaveBasis B;
  if (ReadWaveBasis(a, nmax, basis, kWavesInteractionBasisBuilder, &B) != 0)
    return Refused(out, kOscillatorContactName);
  if (InitOscillatorOperator(out, kOscillatorContactName, B.NF, 4, nmax, kWavesInteractionBasisBuilder)) return 1;
  const int W = static_cast<int>(nmax);
  // Row n of N padded with zeros, so that every candidate fourth wave number m1 + m2 + m3,
  // m3 + m2 - m1, ... (from 1 - 2 nmax to 3 nmax) reads a value and the ones outside 1 .. nmax
  // read 0: Z[offset + m] is the coefficient of wave m.
  const int offset = 2 * W;
  std::vector<double> Z(size_t(5 * W + 1), 0.0);
  const double v = 1.0 / (2 * a);
  const uint32_t P = B.P;
  // For one n, the elements of every (u, t, s) are summed in parallel, each by one thread in a
  // fixed order (so the values do not depend on the thread count), then inserted in order.
  std::vector<double> U;
  try {
    U.resize(size_t(P) * P * P);
  } catch (const std::bad_alloc&) {
    std::printf("Error in %s, no memory for the elements of %u functions\n", kWavesInteractionBasisBuilder, P);
    std::fflush(stdout);
    return 1;
  }
  for (uint32_t n = 0; n < P; ++n) {
    for (int m = 1; m <= W; ++m) Z[offset + m] = B.N[size_t(n) * W + (m - 1)];
    const double* z = Z.data() + offset;
#pragma omp parallel for schedule(static) collapse(2) if (uint64_t(P) * P * P * W * W * W >= 65536)
    for (uint32_t u = 0; u < P; ++u)
      for (uint32_t t = 0; t < P; ++t) {
        const double* Nu = B.N.data() + size_t(u) * W;
        const double* Nt = B.N.data() + size_t(t) * W;
        for (uint32_t s = (n + u + t) % 2; s < P; ++s) {
          const double* Ns = B.N.data() + size_t(s) * W;
          double sum = 0.0;
          for (int m1 = 1; m1 <= W; ++m1) {
            const double x1 = Nu[m1 - 1];
            double part = 0.0;
            for (int m2 = 1; m2 <= W; ++m2) {
              const double x12 = x1 * Nt[m2 - 1];
              double inner = 0.0;
              for (int m3 = 1; m3 <= W; ++m3) {
                const double fourth = -z[m1 + m2 + m3] + z[m3 + m2 - m1] + z[m1 + m3 - m2] + z[m1 + m2 - m3] -
                                      z[m3 - m1 - m2] - z[m2 - m1 - m3] - z[m1 - m3 - m2];
                inner += Ns[m3 - 1] * fourth;
              }
              part += x12 * inner;
            }
            sum += part;
          }
          U[(size_t(u) * P + t) * P + s] = v * sum;
        }
      }
    for (uint32_t u = 0; u < P; ++u)
      for (uint32_t t = 0; t < P; ++t)
        for (uint32_t s = (n + u + t) % 2; s < P; ++s) AddContact(out, n, u, t, s, U[(size_t(u) * P + t) * P + s]);
  }
  return 0;
}
