// Readable and full text dumps of operators.
#include "script/operators/operator_text.h"

#include <cstring>

#include "host/dynamic_string.h"
#include "host/written_files.h"

namespace korvan {

namespace {

// The name as printed: at most 255 characters, even when the buffer lacks its terminator.
std::string PrintedName(const OperatorType& O) { return std::string(O.name, strnlen(O.name, 255)); }

// Appends the codes of one term from the last element down to the first, as in the written product.
template <class Out>
void AppendCodes(Out& out, const uint16_t* codes, unsigned length) {
  // Testing before decrementing lets the unsigned counter stop at 0, and length 0 prints nothing.
  // Each code carries a creation flag and a mode number: annihilation on mode 1 stored first and
  // creation on mode 3 second come out as "C  3 A  1 ".
  for (unsigned k = length; k-- > 0;) out((codes[k] & kCreationBit) ? "C" : "A", int(codes[k] & kModeMask));
}

// Both sinks offer the same call, which lets AppendCodes serve the string and the stream output.
// This one only borrows the string; OperatorReadableText creates and frees it.
struct TextSink {
  DynamicString* s;
  void operator()(const char* letter, int mode) { sprintfAdd(s, "%s%3i ", letter, mode); }
};
// Uses the same format as TextSink, so terms look alike in both outputs; change the two together.
// The stream is borrowed and stays open.
struct StreamSink {
  std::FILE* f;
  void operator()(const char* letter, int mode) { std::fprintf(f, "%s%3i ", letter, mode); }
};

}  // namespace

// Collects the text in a DynamicString and returns a copy. The layout follows
// WriteOperatorReadable, but the lines on the mode counts are worded differently and the values
// have one digit less, so the two results do not match character for character.
std::string OperatorReadableText(const OperatorType& O) {
  DynamicString s = InitDynamicString();
  const std::string name = PrintedName(O);
  sprintfAdd(&s, "\nOperator: %s\n", name.c_str());
  sprintfAdd(&s, "QComplex         = %10i (Real==0 or Complex==1 or Mixed==2)\n", int(O.QComplex));
  sprintfAdd(&s, "MaxLength        = %10i (largest number of product of lader operators)\n", int(O.MaxLength));
  sprintfAdd(&s,
             "NFermionic modes = %10i (Number of fermionic modes (site, spin, orbital, ...) in the one particle "
             "basis)\n",
             int(O.NFermion));
  sprintfAdd(&s, "NBosonic modes   = %10i (Number of bosonic modes (phonon modes, ...) in the one particle basis)\n",
             int(O.NBoson));
  TextSink sink{&s};
  // An operator without a length table prints its header only. The upper bound is inclusive
  // because l has an entry for each length from 0 to MaxLength.
  for (unsigned L = 0; O.l != nullptr && L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    if (B.N == 0) continue;
    sprintfAdd(&s, "\nOperator of Length %3i\n", int(L));
    sprintfAdd(&s, "QComplex      = %10i (Real==0 or Complex==1)\n", int(B.QComplex));
    sprintfAdd(&s, "N             = %10i (number of operators of length %3i)\n", int(B.N), int(L));
    for (uint32_t t = 0; t < B.N; ++t) {
      // Terms lie back to back with L codes each: for L = 4, term 2 starts at code 8. The product
      // is formed in size_t so that a large term count cannot wrap at 32 bits.
      AppendCodes(sink, B.o + size_t(t) * L, L);
      // Each length has its own flag, which decides between V and VRe; an operator marked as mixed
      // can therefore print one column for some lengths and two for others.
      if (B.QComplex)
        sprintfAdd(&s, "| %21.14E %21.14E\n", B.V[t].re, B.V[t].im);
      else
        sprintfAdd(&s, "| %21.14E\n", B.VRe[t]);
    }
  }
  sprintfAdd(&s, "\n");
  // Copied before the buffer is released on the next line. A null buffer is replaced by an empty
  // literal, since std::string must not be built from a null pointer.
  std::string text(s.text == nullptr ? "" : s.text, s.length);
  FreeDynamicString(&s);
  return text;
}

// Prints straight to the stream without building the whole text in memory, and leaves flushing and
// closing to the caller.
void WriteOperatorReadable(std::FILE* f, const OperatorType& O) {
  std::fprintf(f, "\nOperator: %s\n", PrintedName(O).c_str());
  std::fprintf(f, "QComplex         = %10i (Real==0 or Complex==1 or Mixed==2)\n", int(O.QComplex));
  std::fprintf(f, "MaxLength        = %10i (largest number of product of lader operators)\n", int(O.MaxLength));
  std::fprintf(f, "NFermionic modes = %10i (Number of fermions in the one particle basis)\n", int(O.NFermion));
  std::fprintf(f, "NBosonic modes   = %10i (Number of bosons in the one particle basis)\n", int(O.NBoson));
  StreamSink sink{f};
  for (unsigned L = 0; O.l != nullptr && L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    // Lengths without terms are left out altogether, so gaps in the listed lengths are normal.
    if (B.N == 0) continue;
    std::fprintf(f, "\nOperator of Length %3i\n", int(L));
    std::fprintf(f, "QComplex      = %10i (Real==0 or Complex==1)\n", int(B.QComplex));
    std::fprintf(f, "N             = %10i (number of operators of length %3i)\n", int(B.N), int(L));
    for (uint32_t t = 0; t < B.N; ++t) {
      AppendCodes(sink, B.o + size_t(t) * L, L);
      if (B.QComplex)
        std::fprintf(f, "| %22.15E %22.15E\n", B.V[t].re, B.V[t].im);
      else
        std::fprintf(f, "| %22.15E\n", B.VRe[t]);
    }
  }
  std::fprintf(f, "\n");
}

// Shows the storage as well as the terms, and lists empty lengths too. The printed addresses can
// change from run to run, so two dumps of equal operators may differ.
void WriteOperatorFullReadable(std::FILE* f, const OperatorType& O) {
  std::fprintf(f, "\nprintout of Operator: %s\n", PrintedName(O).c_str());
  std::fprintf(f, "\nGenneral settings\n");
  std::fprintf(f, "QComplex      = %10i (Real==0 or Complex==1 or Mixed==2)\n", int(O.QComplex));
  std::fprintf(f, "MaxLength     = %10i (largest number of product of lader operators)\n", int(O.MaxLength));
  std::fprintf(f, "NFermion      = %10i (Number of fermions in the one particle basis)\n", int(O.NFermion));
  std::fprintf(f, "NBoson        = %10i (Number of bosons in the one particle basis)\n", int(O.NBoson));
  std::fprintf(f, "NWord         = %10i (Number of fermions/8+ number of bosons in the one particle basis)\n",
               int(O.NWord));
  std::fprintf(f, "*l            = %p   (Pointer addres of the Fixed Lenght Operator Type structures)\n",
               static_cast<const void*>(O.l));
  StreamSink sink{f};
  for (unsigned L = 0; O.l != nullptr && L <= O.MaxLength; ++L) {
    const OperatorFixedLengthType& B = O.l[L];
    std::fprintf(f, "\nOperator of Length %3i\n", int(L));
    std::fprintf(f, "&l[%3i]       = %p   (Pointer addres of fixed length variable)\n", int(L),
                 static_cast<const void*>(&B));
    std::fprintf(f, "QComplex      = %10i (Real==0 or Complex==1)\n", int(B.QComplex));
    std::fprintf(f, "N             = %10i (number of operators of length %3i)\n", int(B.N), int(L));
    std::fprintf(f, "NBitsKey      = %10i (Number of bits in the key)\n", int(B.NBitsKey));
    std::fprintf(f, "NAloc         = %10i (Size of the allocated memory)\n", int(B.NAloc));
    std::fprintf(f, "*o            = %p   (Pointer addres of the determinant list)\n", static_cast<const void*>(B.o));
    std::fprintf(f, "*Next         = %p   (Pointer addres of the list of next operators with the same hash value)\n",
                 static_cast<const void*>(B.Next));
    std::fprintf(f, "*KeyList      = %p   (Pointer addres of the KeyList)\n", static_cast<const void*>(B.KeyList));
    std::fprintf(f, "*VRe          = %p   (Pointer addres of the list with Real values for real operators)\n",
                 static_cast<const void*>(B.VRe));
    std::fprintf(f, "*V            = %p   (Pointer addres of the list of complex values for complex operators)\n",
                 static_cast<const void*>(B.V));
    // The hash table is listed only for lengths above 0 that have storage and a key list.
    if (L > 0 && B.NAloc != 0 && B.KeyList != nullptr) {
      std::fprintf(f, "\nNon-zero elements of Hash Table\n");
      // The table has 2^NBitsKey slots, for example 8 for 3 bits. The shift is done in size_t,
      // because a plain int 1 would overflow for large keys.
      const size_t slots = size_t(1) << B.NBitsKey;
      for (size_t j = 0; j < slots; ++j)
        if (B.KeyList[j] != 0) std::fprintf(f, "i= %10i , key= %10i\n", int(j), int(B.KeyList[j]));
    }
    for (uint32_t t = 0; t < B.N; ++t) {
      // Terms are numbered from 1 here, so the entry at t = 0 is printed as 1.
      std::fprintf(f, "%4i | ", int(t + 1));
      AppendCodes(sink, B.o + size_t(t) * L, L);
      if (B.QComplex)
        std::fprintf(f, "| %22.15E %22.15E", B.V[t].re, B.V[t].im);
      else
        std::fprintf(f, "| %22.15E", B.VRe[t]);
      // Next is read only for lengths above 0, like the hash table. This print also ends the line
      // of the term.
      if (L > 0) std::fprintf(f, " | -> %10i\n", int(B.Next[t]));
    }
  }
}

// Returns 0 only when Commit succeeds. LuaOperatorPrint reads errno right after a failure to
// explain it, so further calls on the failing paths could hide the cause.
int WriteOperatorReadableFile(const OperatorType& O, const char* path, const char* mode, bool full) {
  // Checked before the file is opened, so a wrong mode leaves an existing file alone. The match is
  // exact: "wb" is refused as well.
  if (std::strcmp(mode, "w") != 0 && std::strcmp(mode, "a") != 0) {
    std::printf("ERROR in %s.\nmode must be either \"w\" for overwrite or \"a\" for append\n %s as input is not "
                "excepted\n",
                full ? "FilePrintOperatorFullReadable" : "FilePrintOperatorReadable", mode);
    return 1;
  }
  WrittenFile written(path, mode);
  if (!OpenedForWriting(written, path, mode)) return 1;
  std::FILE* f = written.Stream();
  if (full)
    WriteOperatorFullReadable(f, O);
  else
    WriteOperatorReadable(f, O);
  // The dump functions do not look at the results of their prints, so success is decided here,
  // once everything has been written.
  return written.Commit() ? 0 : 1;
}

}  // namespace korvan
