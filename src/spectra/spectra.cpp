// Allocation and release of spectrum records.
#include "spectra/spectra.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// Gives a spectrum record its zeroed points and takes them away again. SpectrumAllocate settles
// the describing fields first and then builds Re and Im, returning 1 with both vectors empty when
// memory runs out. SpectrumFree drops the points and clears the summary of the chain.
int SpectrumAllocate(const SpectraType& templ, SpectraType* target) {
  const int32_t NE = templ.NE < 0 ? 0 : templ.NE;
  // A record that is its own template already holds these fields, and memcpy must not be given
  // overlapping buffers.
  if (&templ != target) {
    std::memcpy(target->Name, templ.Name, sizeof(target->Name));
    target->Name[255] = '\0';
    target->NE = NE;
    target->Emin = templ.Emin;
    target->Emax = templ.Emax;
    target->dE = templ.dE;
    target->EminPole = templ.EminPole;
    target->EmaxPole = templ.EmaxPole;
    target->Gamma = templ.Gamma;
    target->ResonantEnergy = templ.ResonantEnergy;
  } else {
    target->NE = NE;
  }
  target->Phase = 0.0;
  target->ZerothMoment = 0.0;
  target->FirstMoment = 0.0;
  for (int k = 0; k < 5; ++k) target->ChainA[k] = target->ChainB[k] = 0.0;
  try {
    // The new vector is complete before the swap, so a failed allocation leaves the old points in
    // place and the handler has to empty them itself.
    std::vector<double>(size_t(NE) + 1, 0.0).swap(target->Re);
  } catch (const std::bad_alloc&) {
    std::vector<double>().swap(target->Re);
    std::vector<double>().swap(target->Im);
    std::printf("\nERROR\nSpectrumAllocate failed 01\n");
    return 1;
  }
  try {
    std::vector<double>(size_t(NE) + 1, 0.0).swap(target->Im);
  } catch (const std::bad_alloc&) {
    std::vector<double>().swap(target->Re);
    std::vector<double>().swap(target->Im);
    std::printf("\nERROR\nSpectrumAllocate falied 02\n");
    return 1;
  }
  return 0;
}

void SpectrumFree(SpectraType* S) {
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep it as
  // capacity.
  std::vector<double>().swap(S->Re);
  std::vector<double>().swap(S->Im);
  S->NE = 0;
  S->ZerothMoment = 0.0;
  S->FirstMoment = 0.0;
  for (int k = 0; k < 5; ++k) S->ChainA[k] = S->ChainB[k] = 0.0;
  S->ResonantEnergy = std::nan("");
}
