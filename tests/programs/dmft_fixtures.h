// Shared helpers of the DMFT tests: a private directory for the files the tests write, a settings
// record for small impurity problems, and builders of stars, pole lists and two-chain baths.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "greens/chains/green_records.h"
#include "programs/dmft/dmft_settings.h"

#include "../greens/chains/green_fixtures.h"
#include "../host/private_dir_fixture.h"

class DmftFiles : public PrivateDirFiles {
 protected:
  DmftFiles() : PrivateDirFiles("korvan_dmft") {}
};

// Settings of a one-orbital impurity problem with tight Lanczos tolerances.
inline DMFTSettings DmftTestSettings(double U, int NBath) {
  DMFTSettings s;
  s.NSpinOrbitalSites = 2;
  s.Nelectron = 1.0;
  s.U = U;
  s.NBath = NBath;
  s.NGBath = 40;
  s.NGCluster = 1000;
  s.NTriDiag = 60;
  s.NBitsKey = 10;
  s.zeroLancEnergy = 1e-13;
  s.zeroLancWaveFunction = 1e-15;
  s.Gamma = 0.0;
  return s;
}

#include "greens/chains/two_chain_bath.h"
#include "manybody/operator/operator.h"

// A two-chain record with the given chains (levels a[0..N], couplings b[0..N-1]) and its cached
// first-site values.
inline BADoubleTriDiagonalMatrixType DmftTwoChain(std::vector<double> va, std::vector<double> vb,
                                                  std::vector<double> ca, std::vector<double> cb) {
  BADoubleTriDiagonalMatrixType M;
  M.val.N = unsigned(vb.size());
  M.con.N = unsigned(cb.size());
  InitBADoubleTriDiagonalMatrix(&M);
  for (size_t i = 0; i < va.size(); ++i) M.val.a[i] = va[i];
  for (size_t i = 0; i < vb.size(); ++i) M.val.b[i] = vb[i];
  for (size_t i = 0; i < ca.size(); ++i) M.con.a[i] = ca[i];
  for (size_t i = 0; i < cb.size(); ++i) M.con.b[i] = cb[i];
  SetBADoubleTriDiagonalMatrixConVal(&M);
  return M;
}

// The one-particle matrix h[p][q] of the two-operator terms v c+(p) c(q) of O.
inline std::vector<std::vector<double>> DmftOneParticleMatrix(const OperatorType& O) {
  std::vector<std::vector<double>> h(O.NFermion, std::vector<double>(O.NFermion, 0.0));
  if (O.MaxLength < 2) return h;
  const OperatorFixedLengthType& B = O.l[2];
  for (uint32_t t = 0; t < B.N; ++t) {
    const uint16_t first = B.o[2 * t], second = B.o[2 * t + 1];
    const double v = B.QComplex ? B.V[t].re : B.VRe[t];
    if ((second & kCreationBit) && !(first & kCreationBit))
      h[second & kModeMask][first & kModeMask] += v;  // c+(second) c(first)
    else if ((first & kCreationBit) && !(second & kCreationBit))
      h[first & kModeMask][second & kModeMask] -= v;  // c(second) c+(first) = -c+ c + delta
  }
  return h;
}
