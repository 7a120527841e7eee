// The lowest states of a Hamiltonian one after another: each starts from a copy of one start
// function, is made orthogonal to the states before it and searched by the single-vector
// ground-state body for its kinds, with those states as its orthogonality set.
#include <cstdio>

#include "manybody/ortho/orthonormalize.h"
#include "manybody/wavefunction/wavefunction_algebra.h"
#include "solvers/lanczos/lanczos_ground_state.h"

namespace {

// Leaves the records from `first` on empty (a default record is safe to free).
void GsEigenClearFrom(WaveFunctionType* States, unsigned first, unsigned n) {
  // With first equal to n nothing is touched, which happens when the search of the last state
  // fails.
  for (unsigned j = first; j < n; ++j) States[j] = WaveFunctionType();
}

// Shared body of both public entry points; a null R selects the unrestricted searches. States are
// built in index order because state i needs States[0] to States[i - 1] finished, both for the
// projection here and as the orthogonality set of its search.
int GsEigenSystem(const OperatorType& H, const WaveFunctionType& Start, WaveFunctionType* States,
                  const DeterminantRestrictionType* R, double* Epsilon, double Tolerance, unsigned NStates) {
  // Comes before the pointer checks, so a request for zero states succeeds even with null arrays.
  if (NStates == 0) return 0;
  const char* who = R ? "LanczosEigenSystemRestricted" : "LanczosEigenSystem";
  if (States == nullptr || Epsilon == nullptr) {
    std::printf("Error in %s: no array of states or no threshold given\n", who);
    std::fflush(stdout);
    return 1;
  }
  // Written as a negated range test so that a NaN is rejected too; both ends, 0 and 0.5, are
  // refused. Up to here no record in States has been touched.
  if (!(Tolerance > 0.0 && Tolerance < 0.5)) {
    std::printf("Error in %s: Tolerance %22.15E must lie strictly between 0 and 1/2\n", who, Tolerance);
    std::fflush(stdout);
    return 1;
  }
  for (unsigned i = 0; i < NStates; ++i) {
    WaveFunctionType* psi = &States[i];
    *psi = WaveFunctionType();
    // 1. copy
    if (WaveFunctionCopy(Start, psi) != 0) {
      std::printf("Error in %s: the start function could not be copied for state %u\n", who, i);
      std::fflush(stdout);
      WaveFunctionFree(psi);
      // Starts at i itself, since its record has just been freed; the finished states before it
      // stay with the caller.
      GsEigenClearFrom(States, i, NStates);
      return 1;
    }
    // 2. orthogonalisation against the states before, 3. normalisation
    if (psi->QComplex == 0) {
      RealWaveFunctionOrthogonalize(psi, States, i);
      RealWaveFunctionNormalize(psi);
    } else {
      // Each overlap is taken with psi as already reduced by the earlier states. An overlap of 0.3
      // + 0.1i is removed by adding -0.3 - 0.1i times States[j].
      for (unsigned j = 0; j < i; ++j) {
        double re = 0.0, im = 0.0;
        ComplexWaveFunctionDotProduct(&States[j], psi, &re, &im);
        if (ComplexWaveFunctionAddComplexMultipliedUnionBasis(psi, States[j], -re, -im) != 0) break;
      }
      // Normalised only now, because the projections change the norm.
      ComplexWaveFunctionNormalize(psi);
    }
    // 4. search
    if (psi->QComplex == 0 && H.QComplex != 0) {
      if (MakeComplexWaveFunctionFromReal(psi, *psi) != 0) {
        std::printf("MakeComplexWaveFunctionFromReal in LanczosGroundState failed\n");
        continue;
      }
    }
    int status = 0;
    // Read after the conversion above, so a psi that is still real implies a real H, and the RR
    // branches need no test of H.
    const bool complexPsi = psi->QComplex != 0;
    if (R == nullptr) {
      // Passing i as the count keeps psi out of its own orthogonality set: for i = 2 the set is
      // States[0] and States[1], and for i = 0 it is empty.
      if (!complexPsi) status = LanczosGroundStateRR(H, psi, Epsilon, Tolerance, 0.0, States, i);
      else if (H.QComplex == 0) status = LanczosGroundStateRC(H, psi, Epsilon, Tolerance, 0.0, States, i);
      else if (H.QComplex == 1) status = LanczosGroundStateCC(H, psi, Epsilon, Tolerance, 0.0, States, i);
      else status = LanczosGroundStateMC(H, psi, Epsilon, Tolerance, 0.0, States, i);
    } else {
      if (!complexPsi) status = LanczosGroundStateRestrictedRR(H, psi, *R, Epsilon, Tolerance, 0.0, States, i);
      else if (H.QComplex == 0)
        status = LanczosGroundStateRestrictedRC(H, psi, *R, Epsilon, Tolerance, 0.0, States, i);
      else if (H.QComplex == 1)
        status = LanczosGroundStateRestrictedCC(H, psi, *R, Epsilon, Tolerance, 0.0, States, i);
      else status = LanczosGroundStateRestrictedMC(H, psi, *R, Epsilon, Tolerance, 0.0, States, i);
    }
    if (status != 0) {
      std::printf("Error in %s: the search of state %u failed\n", who, i);
      std::fflush(stdout);
      // Starts at i + 1, unlike the copy failure: the record of the failed search is kept and
      // remains the caller's to free.
      GsEigenClearFrom(States, i + 1, NStates);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int LanczosEigenSystem(OperatorType H, WaveFunctionType Start, WaveFunctionType* States, double* Epsilon,
                       double Tolerance, unsigned NStates) {
  return GsEigenSystem(H, Start, States, nullptr, Epsilon, Tolerance, NStates);
}

int LanczosEigenSystemRestricted(OperatorType H, WaveFunctionType Start, WaveFunctionType* States,
                                 DeterminantRestrictionType Restriction, double* Epsilon, double Tolerance,
                                 unsigned NStates) {
  // The address of the by-value parameter stays valid for the whole call.
  return GsEigenSystem(H, Start, States, &Restriction, Epsilon, Tolerance, NStates);
}
