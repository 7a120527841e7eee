// Readable and full text dumps of wave functions.
#include "script/wavefunctions/wavefunction_text.h"

#include <cstring>

#include "host/dynamic_string.h"
#include "host/hash.h"
#include "host/written_files.h"

namespace korvan {

namespace {

// Reads at most 255 characters of the name, so the string ends there even if no terminating zero
// comes earlier.
std::string PrintedName(const WaveFunctionType& psi) { return std::string(psi.name, strnlen(psi.name, 255)); }

// Counts decimal digits by dividing by 10 until one digit is left: 1234 goes to 123, 12 and 1,
// giving 4. Zero never enters the loop and gives 1, so the result is at least 1.
int DecimalDigits(uint32_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// WavefunctionReadableText builds the same five lines into a string with its own format strings,
// so a change to the header has to be made in both places to keep the two forms alike.
void WriteHeader(std::FILE* f, const WaveFunctionType& psi) {
  std::fprintf(f, "\nWaveFunction: %s\n", PrintedName(psi).c_str());
  std::fprintf(f, "QComplex         = %10i (Real==0 or Complex==1)\n", int(psi.QComplex));
  std::fprintf(f, "N                = %10i (Number of basis functions used to discribe psi)\n", int(psi.N));
  std::fprintf(f, "NFermionic modes = %10i (Number of fermions in the one particle basis)\n", int(psi.NFermion));
  std::fprintf(f, "NBosonic modes   = %10i (Number of bosons in the one particle basis)\n", int(psi.NBoson));
}

}  // namespace

std::string WavefunctionReadableText(const WaveFunctionType& psi) {
  DynamicString s = InitDynamicString();
  sprintfAdd(&s, "\nWaveFunction: %s\n", PrintedName(psi).c_str());
  sprintfAdd(&s, "QComplex         = %10i (Real==0 or Complex==1)\n", int(psi.QComplex));
  sprintfAdd(&s, "N                = %10i (Number of basis functions used to discribe psi)\n", int(psi.N));
  sprintfAdd(&s, "NFermionic modes = %10i (Number of fermions in the one particle basis)\n", int(psi.NFermion));
  sprintfAdd(&s, "NBosonic modes   = %10i (Number of bosons in the one particle basis)\n", int(psi.NBoson));
  sprintfAdd(&s, "\n");
  // The largest index, N, sets the width of the index column. With N = 250 the heading starts with
  // "###" and element 7 is printed as "  7", so the rows stay aligned.
  const int d = DecimalDigits(psi.N);
  sprintfAdd(&s, "%s", std::string(size_t(d), '#').c_str());
  sprintfAdd(&s, "%s", psi.QComplex ? "   pre-factor           pre-factor          Determinant\n"
                                    : "   pre-factor          Determinant\n");
  std::string det;
  // Elements are numbered from 1 to N, both in the printed index and in the accessors; an empty
  // function prints no rows.
  for (uint32_t e = 1; e <= psi.N; ++e) {
    if (psi.QComplex)
      sprintfAdd(&s, "%*i %20.12E %20.12E  ", d, int(e), WaveFunctionRe(psi, e), WaveFunctionIm(psi, e));
    else
      sprintfAdd(&s, "%*i %20.12E  ", d, int(e), WaveFunctionRe(psi, e));
    const uint8_t* bytes = WaveFunctionDet(psi, e);
    // Resetting to all zeros for each element keeps occupied modes of the previous determinant
    // from showing through, since the loop below only ever writes ones.
    det.assign(psi.NFermion, '0');
    // Mode k sits in byte k / 8, counted from the most significant bit. Mode 10, for example, is
    // byte 1 with mask 0x80 >> 2 = 0x20.
    for (uint32_t k = 0; k < psi.NFermion; ++k)
      if (bytes[k >> 3] & (0x80u >> (k & 7))) det[k] = '1';
    sprintfAdd(&s, "%s", det.c_str());
    // The boson modes follow the fermion bytes, one whole byte each, so f is the offset of the
    // first of them.
    const uint32_t f = WaveFunctionFermionBytes(psi.NFermion);
    for (uint32_t b = 0; b < psi.NBoson; ++b) sprintfAdd(&s, " %2.2X", unsigned(bytes[f + b]));
    sprintfAdd(&s, "\n");
  }
  sprintfAdd(&s, "\n");
  // A std::string cannot be built from a null pointer, hence the empty literal. The copy must be
  // made before the dynamic string is freed.
  std::string text(s.text == nullptr ? "" : s.text, s.length);
  FreeDynamicString(&s);
  return text;
}

// Unlike the string form, this prints the determinant as its raw NWord bytes, two hexadecimal
// digits each and with no gap between fermion and boson parts: modes 0 and 2 occupied alone in the
// first byte give A0. The index has a minimum width of 4, so rows from element 10000 on shift
// right.
void WriteWavefunctionReadable(std::FILE* f, const WaveFunctionType& psi) {
  WriteHeader(f, psi);
  std::fprintf(f, "%s", psi.QComplex ? "\n#      pre-factor             +I  pre-factor         Determinant\n"
                                     : "\n#      pre-factor         Determinant\n");
  for (uint32_t e = 1; e <= psi.N; ++e) {
    if (psi.QComplex)
      std::fprintf(f, "%4i %20.12E       %20.12E       ", int(e), WaveFunctionRe(psi, e), WaveFunctionIm(psi, e));
    else
      std::fprintf(f, "%4i %20.12E       ", int(e), WaveFunctionRe(psi, e));
    const uint8_t* bytes = WaveFunctionDet(psi, e);
    for (uint32_t b = 0; b < psi.NWord; ++b) std::fprintf(f, "%2.2X", unsigned(bytes[b]));
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\n");
}

void WriteWavefunctionFullReadable(std::FILE* f, const WaveFunctionType& psi) {
  std::fprintf(f, "\nFull printout of WaveFunction: %s\n", PrintedName(psi).c_str());
  std::fprintf(f, "\nGenneral settings\n");
  std::fprintf(f, "QComplex      = %10i (Real==0 or Complex==1)\n", int(psi.QComplex));
  std::fprintf(f, "N             = %10i (Number of basis functions used to discribe psi)\n", int(psi.N));
  std::fprintf(f, "NBlok         = %10i (Number of bloks needed to store psi)\n", int(psi.NBlok));
  std::fprintf(f, "NFermion      = %10i (Number of fermions in the one particle basis)\n", int(psi.NFermion));
  std::fprintf(f, "NBoson        = %10i (Number of bosons in the one particle basis)\n", int(psi.NBoson));
  std::fprintf(f, "NWord         = %10i (NFermion/8)+NBoson\n", int(psi.NWord));
  std::fprintf(f, "NBitsKey      = %10i (Size of the key used for the hash table lookup)\n", int(psi.NBitsKey));
  std::fprintf(f, "\nPointer positions (addresses)\n");
  std::fprintf(f, "**ValueRe     = %p\n", static_cast<const void*>(psi.ValueRe.get()));
  // A real function may have no imaginary array at all, so each access to ValueIm here and in the
  // block loop depends on QComplex.
  if (psi.QComplex) std::fprintf(f, "**ValueIm     = %p\n", static_cast<const void*>(psi.ValueIm.get()));
  std::fprintf(f, "**Next        = %p\n", static_cast<const void*>(psi.Next.get()));
  std::fprintf(f, "**Determinant = %p\n", static_cast<const void*>(psi.Determinant.get()));
  for (uint32_t b = 0; b < psi.NBlok; ++b) {
    std::fprintf(f, "BlokNr.       = %i\n", int(b));
    std::fprintf(f, "*ValueRe      = %p\n", static_cast<const void*>(psi.ValueRe[b]));
    if (psi.QComplex) std::fprintf(f, "*ValueIm      = %p\n", static_cast<const void*>(psi.ValueIm[b]));
    std::fprintf(f, "*Next         = %p\n", static_cast<const void*>(psi.Next[b]));
    std::fprintf(f, "*Determinant  = %p\n", static_cast<const void*>(psi.Determinant[b]));
  }
  std::fprintf(f, "\nNon-zero elements of Hash Table\n");
  for (size_t h = 0; h < psi.KeyList.size(); ++h)
    if (psi.KeyList[h] != 0) std::fprintf(f, "i= %10i , key= %10i\n", int(h), int(psi.KeyList[h]));
  std::fprintf(f, "%s", psi.QComplex
                            ? "\n  pre-factor             +I  pre-factor            Pointer Addres  Next_Hash Hash_Value   "
                              "Determinant\n"
                            : "\n  pre-factor            Pointer Addres  Next_Hash Hash_Value   Determinant\n");
  for (uint32_t e = 1; e <= psi.N; ++e) {
    const uint8_t* bytes = WaveFunctionDet(psi, e);
    // The hash value is recomputed from the determinant's NWord bytes rather than read from
    // storage, whereas Next_Hash is the element's stored link.
    const unsigned slot = unsigned(hash(bytes, psi.NWord, psi.NBitsKey));
    // The address column takes the address of the real coefficient in its block, for complex
    // functions too.
    if (psi.QComplex)
      std::fprintf(f, "%20.12E       %20.12E       %p %10i %10i   ", WaveFunctionRe(psi, e), WaveFunctionIm(psi, e),
                   static_cast<const void*>(&WaveFunctionRe(psi, e)), int(WaveFunctionLink(psi, e)), int(slot));
    else
      std::fprintf(f, "%20.12E       %p %10i %10i   ", WaveFunctionRe(psi, e),
                   static_cast<const void*>(&WaveFunctionRe(psi, e)), int(WaveFunctionLink(psi, e)), int(slot));
    for (uint32_t b = 0; b < psi.NWord; ++b) std::fprintf(f, "%2.2X", unsigned(bytes[b]));
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\n");
}

// The mode is compared exactly and before the file is opened, so a rejected mode such as "wb"
// leaves an existing file untouched.
int WriteWavefunctionReadableFile(const WaveFunctionType& psi, const char* path, const char* mode, bool full) {
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not "
                "excepted\n",
                full ? "FilePrintWaveFunctionFullReadable" : "FilePrintWaveFunctionReadable", mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* f = written.Stream();
  if (full)
    WriteWavefunctionFullReadable(f, psi);
  else
    WriteWavefunctionReadable(f, psi);
  // The dump functions ignore the results of their fprintf calls, so a failed write reaches the
  // caller only through Commit.
  return written.Commit() ? 0 : 1;
}

}  // namespace korvan
