// Perturbation operators: conserve-basis application per component, the Lanczos over given
// Krylov vectors, the placeholders, and the on-site-energy start determinants.
#include "programs/tridiagonalisation/operator_perturbation.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "host/verbosity.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/expectation/expectation_values.h"
#include "manybody/wavefunction/wavefunction_convert.h"
#include "solvers/lanczos/lanczos_steps.h"

namespace {

int OperatorPerturbationToDo() {
  std::printf("to do\n");
  std::fflush(stdout);
  return 0;
}

// Progress figure only: the basis size of the first component at order 0, standing in for the
// whole function. The three tests run from the outside in, so an unset frame, a frame without
// orders or an empty first order gives 0 instead of being indexed.
uint32_t OperatorPerturbationFirstCount(const WaveFunctionPerturbationType& p) {
  if (p.Psi == nullptr || p.Psi->empty() || (*p.Psi)[0].empty()) return 0;
  return (*p.Psi)[0][0].N;
}

// Cuts each component of every order at the same absolute threshold t, whatever that component's
// own norm is. The record is passed as const, but the components behind its Psi pointer are
// changed in place.
void OperatorPerturbationTruncate(const WaveFunctionPerturbationType& p, double t) {
  if (p.Psi == nullptr) return;
  for (auto& order : *p.Psi)
    for (WaveFunctionType& f : order) {
      // The choice is made per component, so real and complex components may stand side by side in
      // one function.
      if (f.QComplex) {
        ComplexWaveFunctionTruncateBasisAllowReal(&f, t);
      } else {
        RealWaveFunctionTruncateBasis(&f, t);
      }
    }
}

// Creation on mode m of det; 0 when the mode cannot take another particle.
double OnsiteCreate(uint8_t* det, unsigned m, unsigned NF) {
  // Fermion modes take one bit each, highest bit first: mode 0 is 0x80 of byte 0, and mode 10 is
  // 0x80 >> 2 = 0x20 of byte 1. OnsiteRemove must use the same layout.
  if (m < NF) {
    uint8_t& byte = det[m / 8];
    const uint8_t bit = uint8_t(0x80u >> (m % 8));
    if (byte & bit) return 0.0;
    // The fermionic sign is -1 to the number of occupied modes before m. With modes 0 and 2
    // filled, creating on mode 1 passes one particle and gives -1, while creating on mode 3 passes
    // two and gives +1.
    unsigned below = 0;
    for (unsigned k = 0; k < m; ++k) below += (det[k / 8] >> (7 - k % 8)) & 1u;
    byte |= bit;
    return below % 2 ? -1.0 : 1.0;
  }
  // Boson modes follow the fermion bytes with one occupation byte each, so mode NF is the first
  // byte after them.
  uint8_t& n = det[WaveFunctionFermionBytes(NF) + (m - NF)];
  // The occupation byte is full at 255, and one more increment would wrap it to 0. As in the
  // fermion branch, a return of 0 leaves det unchanged, so the caller has nothing to undo.
  if (n == 255) return 0.0;
  ++n;
  // The factor sqrt(n + 1) of a boson creation, written with the count already raised: going from
  // 3 to 4 bosons gives 2. It can't be 0 here, so 0 stays free to mean refusal.
  return std::sqrt(double(n));
}

// Takes back one successful OnsiteCreate on the same mode, without sign or factor. A fermion bit
// that is already clear stays clear, and the test for 0 keeps an empty boson byte from wrapping to
// 255.
void OnsiteRemove(uint8_t* det, unsigned m, unsigned NF) {
  if (m < NF) {
    det[m / 8] &= uint8_t(~(0x80u >> (m % 8)));
    return;
  }
  uint8_t& n = det[WaveFunctionFermionBytes(NF) + (m - NF)];
  if (n != 0) --n;
}

}  // namespace

int OperatorPsiPerturbationConserveBasis(const OperatorPerturbationType& H, WaveFunctionPerturbationType psi,
                                         WaveFunctionPerturbationType* out) {
  // Both counts must be in place before the init call, which receives nothing but out and so has
  // no other source for its shape.
  out->NParameter = psi.NParameter;
  out->NOrder = psi.NOrder;
  if (WaveFunctionPerturbationInit(out) != 0) {
    std::printf("WaveFunctionPerturbationInit failed in OperatorPsiPerturbationConserveBasis\n");
    std::fflush(stdout);
    return 1;
  }
  // An input without a frame is not an error: out keeps its freshly initialised frame and the
  // status is 0.
  if (psi.Psi == nullptr) return 0;
  // Bounded by the stated order count as well as by the rows that exist, so a frame shorter than
  // NOrder is not overrun. The same i and j index out, whose frame has to cover every position
  // visited here.
  for (uint32_t i = 0; i < psi.NOrder && i < psi.Psi->size(); ++i) {
    for (uint32_t j = 0; j < (*psi.Psi)[i].size(); ++j) {
      // The kernel gives out(i, j) the basis of psi(i, j) (shared, zero coefficients) before it adds.
      const WaveFunctionType& f = (*psi.Psi)[i][j];
      OperatorPsiConserveBasis(H.H0, f, &(*out->Psi)[i][j]);
    }
  }
  return 0;
}

int LanczosTriDiagonalizeKrylovPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType psi,
                                            double Epsilon, TriDiagonalMatrixType* M,
                                            WaveFunctionPerturbationType* K) {
  if (!korvan::lanczos::ChainUsable(M, "LanczosTriDiagonalizeKrylovPerturbation")) return 1;
  if (K == nullptr) {
    std::printf("Error in LanczosTriDiagonalizeKrylovPerturbation: no array of Krylov vectors\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("\nStart of LanczosTriDiagonalizeKrylovRR\n");
  std::printf("Still to correct for complex systems\n");
  std::fflush(stdout);
  const uint32_t N = M->N;
  double* a = M->a.data();
  double* b = M->b.data();
  // K[0] shares psi's frame through the pointer instead of copying it, so the scaling and
  // truncation below also change the components that psi refers to.
  K[0].NParameter = psi.NParameter;
  K[0].NOrder = psi.NOrder;
  K[0].Psi = psi.Psi;
  a[0] = 0.0;
  WaveFunctionPerturbationCalculateNorm(psi, &b[0]);
  double err = 1.0;
  // b[0] keeps the norm of the start function. A zero function is multiplied by 0 rather than by
  // 1/0, which would fill it with infinities or NaN.
  WaveFunctionPerturbationMultiply(K[0], b[0] == 0.0 ? 0.0 : 1.0 / b[0], 0.0);
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(OperatorPerturbationFirstCount(K[0])));
  OperatorPerturbationTruncate(K[0], korvan::lanczos::Threshold(Epsilon, err));
  VerbosityPrintf(0x100, "%12i ", int(OperatorPerturbationFirstCount(K[0])));
  VerbosityPrintf(0x100, "| M.a[  0]         : %12.5E\n", a[0]);
  if (N > 1) {
    OperatorPerturbationToDo();
    for (uint32_t k = 1; k < N; ++k) {
      // The test reads G before lowering it, so the unsigned index runs k-1 down to 0 and stops
      // without wrapping: k = 3 visits 2, 1, 0.
      for (uint32_t G = k; G-- > 0;) {
        double re = 0.0, im = 0.0;
        WaveFunctionPerturbationDotProduct(K[G], K[k], &re, &im);
        // Only the overlap with the direct predecessor enters the chain. It is taken before K[k]
        // is scaled, so a[k] still carries the norm that b[k] receives below.
        if (G == k - 1) a[k] = re;
        std::printf("To do\n");
      }
      WaveFunctionPerturbationCalculateNorm(K[k], &b[k]);
      // A zero norm scales the vector by 0, as for the first one.
      WaveFunctionPerturbationMultiply(K[k], b[k] == 0.0 ? 0.0 : 1.0 / b[k], 0.0);
      // The factor lies between 0 and 1, so the estimate can only shrink or stay. The two tiny
      // terms matter only when b[k] is negligible: with a[k] = b[k] = 0 the quotient is 0 instead
      // of 0/0, and with a[k] = b[k] = 1 it is almost exactly 1.
      err *= b[k] * b[k] / (a[k] * a[k] * 2.220446049250313e-16 + 2.2250738585072014e-308 + b[k] * b[k]);
      VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(OperatorPerturbationFirstCount(K[k])));
      OperatorPerturbationTruncate(K[k], korvan::lanczos::Threshold(Epsilon, err));
      VerbosityPrintf(0x100, "%12i ", int(OperatorPerturbationFirstCount(K[k])));
      VerbosityPrintf(0x100, "| M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n", int(k), int(k - 1), a[k],
                      b[k - 1], err);
      if (k + 1 < N) OperatorPerturbationToDo();
    }
  }
  OperatorPerturbationToDo();
  VerbosityPrintf(0x100, "BasisSetSize: %12i ", int(OperatorPerturbationFirstCount(K[N - 1])));
  VerbosityPrintf(0x100, "             | M.a[%3i] M.b[%3i]: %12.5E %12.5E | Err: %12.5E\n\n", int(N), int(N - 1),
                  a[N], b[N - 1], err);
  std::fflush(stdout);
  return 0;
}

int OperatorPsiPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType,
                            WaveFunctionPerturbationType*) {
  return OperatorPerturbationToDo();
}
int OperatorPsiPerturbationConserveBasisPreAllocated(const OperatorPerturbationType&, WaveFunctionPerturbationType,
                                                     WaveFunctionPerturbationType*) {
  return OperatorPerturbationToDo();
}
int PsiOperatorPsiPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType, double*, double*) {
  return OperatorPerturbationToDo();
}
int PsiHermitianOperatorPsiPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType, double*) {
  return OperatorPerturbationToDo();
}
int PsiOperatorSqrPsiPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType, double*, double*) {
  return OperatorPerturbationToDo();
}
int PsiHermitianOperatorSqrPsiPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType, double*) {
  return OperatorPerturbationToDo();
}
int PsiPrimeOperatorPsiPerturbation(const OperatorPerturbationType&, WaveFunctionPerturbationType,
                                    WaveFunctionPerturbationType, double*, double*) {
  return OperatorPerturbationToDo();
}
int PsiOperatorPsiPerturbationMatrix(const OperatorPerturbationType&, const WaveFunctionPerturbationType*,
                                     MatrixType*) {
  return OperatorPerturbationToDo();
}
int PsiPrimeOperatorPsiPerturbationMatrix(const OperatorPerturbationType&, const WaveFunctionPerturbationType*,
                                          const WaveFunctionPerturbationType*, MatrixType*) {
  return OperatorPerturbationToDo();
}

// Greedy construction: each particle is tried on every mode of its range, scored, taken back, and
// then placed for good on the best mode. Placed particles are never moved again, so the result
// need not be the best determinant overall.
int CreateStartWaveFunctionOnsiteEnergy(const OperatorType& H, WaveFunctionType* psi, unsigned NFermions,
                                        unsigned NBosons, uint32_t NBitsKey) {
  const unsigned NF = H.NFermion, NB = H.NBoson;
  psi->NFermion = NF;
  psi->NBoson = NB;
  // Set to real because the trial and final determinants are added and truncated with the
  // real-function routines.
  psi->QComplex = 0;
  psi->NBitsKey = NBitsKey;
  // The initialisation comes before the particle counts are checked, so a refused count leaves psi
  // initialised but without any determinant.
  if (WaveFunctionInit(psi) != 0) {
    std::printf("WaveFunctionInit failed in CreateStartWaveFunctionOnsiteEnergy\n");
    std::fflush(stdout);
    return 1;
  }
  if (NFermions > NF) {
    std::printf("Can't create a starting wave-function with %i Fermions, when there are only %i basis fermions\n",
                int(NFermions), int(NF));
    std::fflush(stdout);
    return 1;
  }
  if (NBosons > 256u * NB) {
    std::printf("Can't create a starting wave-function with %i Bosons, when there are only %i basis bosons\n",
                int(NBosons), int(NB));
    std::fflush(stdout);
    return 1;
  }
  // All bytes zero is the determinant without particles. The buffer covers the larger of psi's own
  // word count and the count derived from the modes.
  std::vector<uint8_t> det(std::max<uint32_t>(psi->NWord, WaveFunctionNWord(NF, NB)), 0);
  // Lives outside the lambda and is captured by reference, so a pick lasts from the trial loop to
  // the final placement.
  unsigned chosen = 0;
  // One part: `count` particles over the modes [first, last), each into the lowest-scoring mode.
  auto place = [&](unsigned count, unsigned first, unsigned last, const char* failure) {
    for (unsigned n = 0; n < count; ++n) {
      double best = 1.7976931348623157e308;
      for (unsigned m = first; m < last; ++m) {
        // A full mode is skipped before anything is added to psi. The refused creation left det as
        // it was, so no removal is needed.
        if (OnsiteCreate(det.data(), m, NF) == 0.0) continue;
        // psi must be empty here, so that both expectation values belong to this one trial
        // determinant. With coefficient 1 it is normalised and needs no division by a norm.
        RealWaveFunctionAddElement(psi, det.data(), 1.0);
        double E = 0.0, E2 = 0.0;
        PsiHermitianOperatorPsi(H, *psi, &E);
        PsiHermitianOperatorSqrPsi(H, *psi, &E2);
        OnsiteRemove(det.data(), m, NF);
        // Empties psi for the next trial: the only coefficient is 1, which falls below the
        // threshold of 2.
        RealWaveFunctionTruncateBasis(psi, 2.0);
        // The sign of E decides first, since <H H> is not negative for a Hermitian H. Modes with E
        // = -2, <H H> = 4 and E = 1, <H H> = 1 score -8 and 1, so the first one wins.
        const double score = E * E2;
        // The strict comparison keeps the lower mode on a tie. A NaN score is never chosen, and
        // fmin then returns the previous best, so later modes are still compared properly.
        if (score < best) chosen = m;
        best = std::fmin(score, best);
      }
      if (OnsiteCreate(det.data(), chosen, NF) == 0.0) {
        std::printf("%s\n", failure);
        std::fflush(stdout);
        return false;
      }
    }
    return true;
  };
  // Fermions go first, so every boson trial is scored with the complete fermion configuration
  // already in det.
  if (!place(NFermions, 0, NF, "Error in CreateStartWaveFunctionOnsiteEnergy Fermionic part")) return 1;
  if (!place(NBosons, NF, NF + NB, "Error in CreateStartWaveFunctionOnsiteEnergy Bosonic part")) return 1;
  // The trials left psi empty, so this is its only determinant, with norm 1. With no particles
  // requested it is the empty determinant.
  RealWaveFunctionAddElement(psi, det.data(), 1.0);
  return 0;
}

int CreateStartWaveFunctionPerturbationOnsiteEnergy(const OperatorPerturbationType& Hp,
                                                    WaveFunctionPerturbationType* psi, uint32_t NOrder,
                                                    unsigned NFermions, unsigned NBosons, uint32_t NBitsKey) {
  psi->NOrder = NOrder;
  psi->NParameter = Hp.NParameter;
  // Every component describes the operator's modes, so that components of all orders combine.
  if (WaveFunctionPerturbationInitAll(psi, Hp.H0.NFermion, Hp.H0.NBoson, 0, NBitsKey) != 0) {
    std::printf("WaveFunctionPerturbationInitAll failed in CreateStartWaveFunctionPerturbationOnsiteEnergy\n");
    std::fflush(stdout);
    return 1;
  }
  // Without an order or a parameter there is no start component to fill, and the access to [0][0]
  // below must not be reached.
  if (NOrder == 0 || Hp.NParameter == 0) return 0;
  WaveFunctionType& f = (*psi->Psi)[0][0];
  // The frame's init already initialised this component, and the call below initialises it again,
  // so its storage has to be released first or it would be lost.
  WaveFunctionFree(&f);
  if (CreateStartWaveFunctionOnsiteEnergy(Hp.H0, &f, NFermions, NBosons, NBitsKey) != 0) {
    std::printf("CreateStartWaveFunctionOnsiteEnergy failed in CreateStartWaveFunctionPerturbationOnsiteEnergy\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
