// Splitting a wave function by mode occupations and into its determinants.
#include "manybody/wavefunction/wavefunction_expand.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Releases only the first count entries, so a caller passes exactly the number of parts it has
// initialised so far.
void ReleaseParts(WaveFunctionType* parts, size_t count) {
  for (size_t k = 0; k < count; ++k) WaveFunctionFree(&parts[k]);
}

// "<psi name> <suffix>", cut to the 255 characters of a name.
void SetPartName(WaveFunctionType* part, const WaveFunctionType& psi, const std::string& suffix) {
  // The precision bounds how much of psi.name is read, and snprintf cuts the end of the suffix
  // when the whole does not fit.
  std::snprintf(part->name, sizeof part->name, "%.*s %s", int(strnlen(psi.name, 255)), psi.name, suffix.c_str());
}

// The record is overwritten without being freed, so whatever a part held before the call is not
// released here.
int InitPart(WaveFunctionType* part, uint32_t complex, uint32_t NFermion, uint32_t NBoson, uint32_t NBitsKey) {
  *part = WaveFunctionType{};
  part->QComplex = complex;
  part->NFermion = NFermion;
  part->NBoson = NBoson;
  part->NBitsKey = NBitsKey;
  return WaveFunctionInit(part);
}

}  // namespace

double WaveFunctionEmptyBytes(uint32_t NFermion, uint32_t NBoson, uint32_t NBitsKey, bool complex) {
  // The test keeps an oversized key out of the shift and counts no heads for it; NBitsKey 2 gives
  // 4 heads of 4 bytes, 16 in all.
  const double heads = NBitsKey > kWaveFunctionMaxNBitsKey ? 0.0 : double(uint64_t(1) << NBitsKey) * sizeof(uint32_t);
  const double slot = sizeof(double) * (complex ? 2.0 : 1.0) + sizeof(uint32_t) + WaveFunctionNWord(NFermion, NBoson);
  return heads + double(kWaveFunctionPageSize) * slot + sizeof(WaveFunctionType);
}

int WaveFunctionExpand(const WaveFunctionType& psi, const uint16_t* indices, unsigned n, WaveFunctionType* parts) {
  // All indices are checked before the first part is set up, so this failure has nothing to
  // release.
  for (unsigned k = 0; k < n; ++k) {
    if (indices[k] >= psi.NFermion) {
      std::printf("Error in WaveFunctionExpand: index %u is not a fermion mode (0 .. %d)\n", unsigned(indices[k]),
                  int(psi.NFermion) - 1);
      return 1;
    }
  }
  // With n = 0 there is a single part, which receives every element.
  const size_t count = size_t(1) << n;
  std::string bits(n, '0');
  for (size_t j = 0; j < count; ++j) {
    if (InitPart(&parts[j], psi.QComplex, psi.NFermion, psi.NBoson, psi.NBitsKey) != 0) {
      std::printf("WaveFunctionInit failed in WaveFunctionExpand\n");
      // Part j itself failed to initialise, so only the j parts before it are released.
      ReleaseParts(parts, j);
      return 1;
    }
    // Bit 0 is written first: for n = 3, part j = 1 is named "100" and j = 4 "001".
    for (unsigned k = 0; k < n; ++k) bits[k] = (j >> k & 1u) ? '1' : '0';
    SetPartName(&parts[j], psi, bits);
  }
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* det = WaveFunctionDet(psi, e);
    // Mode m is bit 7 - m % 8 of byte m / 8. With indices {0, 3} and a first byte of 0x10, only
    // mode 3 is occupied and the element goes to part 2. An index given twice sets equal bits, so
    // parts whose bits differ there stay empty.
    size_t j = 0;
    for (unsigned k = 0; k < n; ++k) {
      const unsigned m = indices[k];
      if (det[m / 8] & (0x80u >> (m % 8))) j |= size_t(1) << k;
    }
    const int status = psi.QComplex
                           ? ComplexWaveFunctionAddElement(&parts[j], det, WaveFunctionRe(psi, e), WaveFunctionIm(psi, e))
                           : RealWaveFunctionAddElement(&parts[j], det, WaveFunctionRe(psi, e));
    if (status != 0) {
      std::printf("%s failed in WaveFunctionExpand\n",
                  psi.QComplex ? "ComplexWaveFunctionAddElement" : "RealWaveFunctionAddElement");
      ReleaseParts(parts, count);
      return 1;
    }
  }
  return 0;
}

int WaveFunctionExpandToDeterminantBasis(const WaveFunctionType& psi, WaveFunctionType* parts) {
  const uint32_t fermionBytes = WaveFunctionFermionBytes(psi.NFermion);
  std::string text;
  for (uint32_t e = 1; e <= psi.N; ++e) {
    WaveFunctionType* part = &parts[e - 1];
    // The part is real even for a complex psi, since its only coefficient is 1.0.
    if (InitPart(part, 0, psi.NFermion, psi.NBoson, 2) != 0) {
      std::printf("WaveFunctionInit failed in WaveFunctionExpandToDeterminantBasis\n");
      ReleaseParts(parts, e - 1);
      return 1;
    }
    const uint8_t* det = WaveFunctionDet(psi, e);
    text.assign(psi.NFermion, '0');
    for (uint32_t m = 0; m < psi.NFermion; ++m)
      if (det[m / 8] & (0x80u >> (m % 8))) text[m] = '1';
    // A blank, two hex digits of one byte and the terminator take four characters.
    char pair[8];
    for (uint32_t b = 0; b < psi.NBoson; ++b) {
      std::snprintf(pair, sizeof pair, " %2.2X", unsigned(det[fermionBytes + b]));
      text += pair;
    }
    SetPartName(part, psi, text);
    if (RealWaveFunctionAddElement(part, det, 1.0) != 0) {
      std::printf("RealWaveFunctionAddElement failed in WaveFunctionExpandToDeterminantBasis\n");
      // Part e - 1 is already initialised here, so the count is e, one more than after a failed
      // InitPart.
      ReleaseParts(parts, e);
      return 1;
    }
  }
  return 0;
}
