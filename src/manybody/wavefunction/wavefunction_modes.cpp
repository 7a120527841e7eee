// Insertion and removal of fermion modes.
#include "manybody/wavefunction/wavefunction_modes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Builds a copy of a wave function with one fermion mode more or fewer. InitLike first sets up the
// target with the new mode count; Reencode then walks the source elements, carries the boson bytes
// over, lets the caller's lambda place the fermion bits and inserts each determinant with its
// coefficient. Mode k is bit 0x80 >> (k & 7) of byte k >> 3, so mode 0 is the highest bit of the
// first byte.
inline bool Occupied(const uint8_t* det, uint32_t k) { return det[k >> 3] & (0x80u >> (k & 7)); }
inline void Occupy(uint8_t* det, uint32_t k) { det[k >> 3] |= uint8_t(0x80u >> (k & 7)); }

// Re-encodes every element of psi into out through `build(source, target)`, inserting with the
// element insert of psi's kind.
template <class Build>
int Reencode(const WaveFunctionType& psi, WaveFunctionType* out, const char* where, Build build) {
  std::vector<uint8_t> det;
  try {
    // At least one byte, so that det.data() is a usable pointer even for a function without modes.
    det.assign(out->NWord == 0 ? 1 : out->NWord, 0);
  } catch (const std::bad_alloc&) {
    std::printf("RealWaveFunctionAddElement failed in %s\n", where);
    std::fflush(stdout);
    return 1;
  }
  // The boson bytes lie behind the fermion bytes, and the two functions can need different numbers
  // of those: a ninth mode opens a second byte.
  const uint32_t sourceFermionBytes = WaveFunctionFermionBytes(psi.NFermion);
  const uint32_t targetFermionBytes = WaveFunctionFermionBytes(out->NFermion);
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* src = WaveFunctionDet(psi, e);
    // The buffer serves every element and Occupy only sets bits, so those of the previous
    // determinant must go first.
    std::memset(det.data(), 0, det.size());
    if (psi.NBoson != 0) std::memcpy(det.data() + targetFermionBytes, src + sourceFermionBytes, psi.NBoson);
    build(src, det.data());
    const int status = psi.QComplex
                           ? ComplexWaveFunctionAddElement(out, det.data(), WaveFunctionRe(psi, e), WaveFunctionIm(psi, e))
                           : RealWaveFunctionAddElement(out, det.data(), WaveFunctionRe(psi, e));
    if (status != 0) {
      std::printf("%s failed in %s\n", psi.QComplex ? "ComplexWaveFunctionAddElement" : "RealWaveFunctionAddElement",
                  where);
      std::fflush(stdout);
      return 1;
    }
  }
  return 0;
}

// Resets *out without releasing anything it held; the name is not taken over from psi.
int InitLike(const WaveFunctionType& psi, WaveFunctionType* out, uint32_t NFermion, const char* where) {
  *out = WaveFunctionType{};
  out->NFermion = NFermion;
  out->NBoson = psi.NBoson;
  out->QComplex = psi.QComplex;
  out->NBitsKey = psi.NBitsKey;
  if (WaveFunctionInit(out) != 0) {
    std::printf("WaveFunctionInit failed in %s\n", where);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace

int WaveFunctionAddFermion(WaveFunctionType psi, WaveFunctionType* out, unsigned position, unsigned occupied) {
  const char* where = "WaveFunctionAddFermion";
  if (position > psi.NFermion) {
    std::printf("Error in WaveFunctionAddFermion: position %u outside 0 .. %u\n", position, psi.NFermion);
    return 1;
  }
  if (InitLike(psi, out, psi.NFermion + 1, where) != 0) return 1;
  const uint32_t nf = psi.NFermion;
  return Reencode(psi, out, where, [nf, position, occupied](const uint8_t* src, uint8_t* det) {
    // With position 1, modes 0 and 1 (0xC0) become 0 and 2 (0xA0), or 0xE0 if the new mode is
    // occupied.
    for (uint32_t k = 0; k < nf; ++k)
      if (Occupied(src, k)) Occupy(det, k < position ? k : k + 1);
    if (occupied) Occupy(det, position);
  });
}

int WaveFunctionRemoveFermion(WaveFunctionType psi, WaveFunctionType* out, unsigned position) {
  const char* where = "WaveFunctionRemoveFermion";
  // Zero modes get their own message because NFermion - 1 would wrap around.
  if (psi.NFermion == 0 || position >= psi.NFermion) {
    if (psi.NFermion == 0)
      std::printf("Error in WaveFunctionRemoveFermion: the function has no fermion mode to remove\n");
    else
      std::printf("Error in WaveFunctionRemoveFermion: position %u outside 0 .. %u\n", position, psi.NFermion - 1);
    return 1;
  }
  if (InitLike(psi, out, psi.NFermion - 1, where) != 0) return 1;
  const uint32_t nf = psi.NFermion;
  return Reencode(psi, out, where, [nf, position](const uint8_t* src, uint8_t* det) {
    // Removing position 1 turns 0xA0 and 0xE0 alike into 0xC0; such pairs meet in the element
    // insert.
    for (uint32_t k = 0; k < nf; ++k)
      if (k != position && Occupied(src, k)) Occupy(det, k < position ? k : k - 1);
  });
}
