// Helpers for the pole-list tests: moments, random lists and captured output.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"

struct PoleMoments {
  double weight = 0.0;  // sum b
  double first = 0.0;   // sum b a
};

inline PoleMoments Moments(const ListOfPoles& L) {
  PoleMoments m;
  for (unsigned i = 0; i < L.N; ++i) {
    m.weight += L.b[i];
    m.first += L.b[i] * L.a[i];
  }
  return m;
}

inline double WeightBelow(const ListOfPoles& L, double mu) {
  double s = 0.0;
  for (unsigned i = 0; i < L.N; ++i)
    if (L.a[i] < mu) s += L.b[i];
  return s;
}

inline bool Sorted(const ListOfPoles& L) {
  for (unsigned i = 1; i < L.N; ++i)
    if (L.a[i] < L.a[i - 1]) return false;
  return true;
}

// n poles with energies uniform in [lo, hi] and weights uniform in (0, 1], unsorted.
inline ListOfPoles RandomPoles(unsigned n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> e(lo, hi), w(0.0, 1.0);
  ListOfPoles L;
  L.N = n;
  InitListOfPoles(&L);
  for (unsigned i = 0; i < n; ++i) {
    L.a[i] = e(rng);
    L.b[i] = 1.0 - w(rng);
  }
  return L;
}

inline std::vector<double> Energies(const ListOfPoles& L) { return {L.a.begin(), L.a.begin() + L.N}; }
inline std::vector<double> Weights(const ListOfPoles& L) { return {L.b.begin(), L.b.begin() + L.N}; }

// Runs f and returns what it wrote to standard output.
template <class F>
std::string Output(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
