// The operator record: initialisation, blocks, copies, release, and the hashed term inserts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "manybody/operator/operator.h"
#include "manybody/operator/operator_storage.h"

using namespace korvan::operator_storage;

namespace {

void ClearBlock(OperatorFixedLengthType& B) { std::memset(&B, 0, sizeof(B)); }

// The buffer must hold at least 256 bytes, and text must not point into it, because it is cleared
// before the copy. A null text gives an empty name.
void SetNameText(char* name, const char* text) {
  std::memset(name, 0, 255);
  if (text != nullptr) std::strncpy(name, text, 255);
  // strncpy writes no terminator when text has 255 characters or more, so the last byte is set by
  // hand and a longer text is cut at 255.
  name[255] = '\0';
}

// Hash tables above 2^30 slots are refused: the shift would overflow and no block needs one.
constexpr unsigned kMaxKeyBits = 30;

// Block k exists and has a hash table (or k is 0).
bool BlockUsable(const OperatorType* O, unsigned k, const char* caller) {
  // The range test comes first, so that l[k] is not read past the end of the block array. Block 0
  // passes without a table because a constant has no string to hash.
  if (k <= O->MaxLength && (k == 0 || O->l[k].KeyList != nullptr)) return true;
  std::printf("Error in %s: no block of length %u (MaxLength is %u)\n", caller, k, O->MaxLength);
  std::fflush(stdout);
  return false;
}

// Block 0 holds at most one term and no string, so the value goes straight to index 0 without
// hashing. A second constant is summed into the first; the first one allocates room for a single
// value. Returns 1 when memory runs out.
int AddConstant(OperatorType* O, bool complexValue, double re, double im, const char* caller) {
  OperatorFixedLengthType& B = O->l[0];
  if (B.N != 0) {
    if (B.QComplex == 1) {
      B.V[0].re += re;
      B.V[0].im += im;
    } else if (!complexValue) {
      B.VRe[0] += re;
    } else {
      // Promotion has to come before the sum, which is written to V and not to VRe.
      if (!PromoteBlock(B)) return 1;
      B.V[0].re += re;
      B.V[0].im += im;
      SetQComplexOperator(O);
    }
    return 0;
  }
  // Storage of the wrong kind left from an earlier life of the block is replaced.
  ReleaseTerms(B);
  if (complexValue) {
    B.V = static_cast<Complex16*>(std::malloc(sizeof(Complex16)));
    if (B.V == nullptr) {
      // The old arrays are already gone here, so the capacity must drop to 0 to keep the block
      // consistent with having no storage.
      B.NAloc = 0;
      return 1;
    }
    B.V[0] = Complex16{re, im};
  } else {
    B.VRe = static_cast<double*>(std::malloc(sizeof(double)));
    if (B.VRe == nullptr) {
      B.NAloc = 0;
      std::printf("could not allocate memory for O->l[0].VRe in %s\n", caller);
      return 1;
    }
    B.VRe[0] = re;
  }
  B.NAloc = 1;
  B.N = 1;
  B.QComplex = complexValue ? 1 : 0;
  // SetQComplexOperator skips blocks with N equal to 0, so it has to run after N and QComplex are
  // set.
  SetQComplexOperator(O);
  return 0;
}

// Grows block B by one step; on failure every array keeps its old size and the message names
// the array (01-03 for a new chain, 11-13 for a chain append).
bool GrowBlock(OperatorType* O, OperatorFixedLengthType& B, unsigned k, bool complexValues, bool newChain) {
  // The three arrays o, Next and V or VRe share one capacity, NAloc. They are grown in turn, and
  // when one fails those already grown are cut back to the old size.
  const uint32_t old = B.NAloc;
  const uint32_t aloc = old + GrowthStep(O);
  const char* code = nullptr;
  if (!Resize(B.o, static_cast<size_t>(aloc) * k)) {
    code = newChain ? "01" : "11";
  } else if (!Resize(B.Next, aloc)) {
    Resize(B.o, static_cast<size_t>(old) * k);
    code = newChain ? "02" : "12";
  } else if (complexValues ? !Resize(B.V, aloc) : !Resize(B.VRe, aloc)) {
    Resize(B.o, static_cast<size_t>(old) * k);
    Resize(B.Next, old);
    code = newChain ? "03" : "13";
  }
  if (code != nullptr) {
    std::printf("alloc failed OperatorAddLader %s\n", code);
    std::fflush(stdout);
    return false;
  }
  // The capacity is raised only once the three arrays have grown, so NAloc does not promise room
  // that one of them lacks.
  B.NAloc = aloc;
  return true;
}

// Finds the string through its hash chain and adds the value to the term there, or appends a new
// term at the end of the chain. KeyList and Next store term index plus one, with 0 for none. For
// example, a new term with index 4 in an empty slot writes 5 to KeyList[h]; if a later term with
// index 7 hashes to the same slot, Next[4] becomes 8.
int AddTerm(OperatorType* O, const uint16_t* string, unsigned k, bool complexValue, double re, double im,
            const char* caller) {
  if (!BlockUsable(O, k, caller)) return 1;
  if (k == 0) return AddConstant(O, complexValue, re, im, caller);
  OperatorFixedLengthType& B = O->l[k];
  // The kind of the block decides where the value goes; a block without term arrays takes the
  // kind of its first insert, and a real block meeting a complex insert is promoted first.
  if (B.NAloc == 0 && B.N == 0) {
    // The operator's own flag is not refreshed yet, because the block still counts as empty; that
    // happens once the first term is stored.
    B.QComplex = complexValue ? 1 : 0;
  } else if (complexValue && B.QComplex == 0) {
    if (!PromoteBlock(B)) {
      std::printf("Cloud not allocate memory for O-l[%i].V in MakeRealOperatorFixedLengthComplex\n", int(k));
      std::fflush(stdout);
      return 1;
    }
    SetQComplexOperator(O);
  }
  // Read after a possible promotion, since it decides whether V or VRe is used from here on.
  const bool complexBlock = B.QComplex == 1;
  const size_t bytes = 2ul * k;
  const uint32_t h = hash(string, bytes, B.NBitsKey);
  uint32_t t = B.KeyList[h];
  // Holds the one-based index of the last term passed in the chain. If it is still 0 after the
  // walk, the slot was empty and the new term becomes the head.
  uint32_t last = 0;
  while (t != 0) {
    const uint32_t i = t - 1;
    // Equal hashes do not mean equal strings, so the codes themselves are compared. A sum that
    // comes to zero leaves the term in place.
    if (SameLaderString(B.o + static_cast<size_t>(i) * k, string, k)) {
      if (complexBlock) {
        B.V[i].re += re;
        B.V[i].im += im;
      } else {
        B.VRe[i] += re;
      }
      return 0;
    }
    last = t;
    t = B.Next[i];
  }
  // Growth waits until the search has missed, so adding to an existing term needs no memory even
  // in a full block. GrowBlock does not move O->l, so the reference B stays valid.
  if (B.N >= B.NAloc && !GrowBlock(O, B, k, complexBlock, last == 0)) return 1;
  const uint32_t n = B.N;
  std::memcpy(B.o + static_cast<size_t>(n) * k, string, bytes);
  if (complexBlock)
    B.V[n] = Complex16{re, im};
  else
    B.VRe[n] = re;
  // The new term ends its chain, so its link must be 0 before the slot or the previous term points
  // to it.
  B.Next[n] = 0;
  if (last == 0)
    B.KeyList[h] = n + 1;
  else
    B.Next[last - 1] = n + 1;
  B.N = n + 1;
  // Only the step from empty to non-empty can change the operator-wide flag here; later inserts
  // leave the block's kind and its non-empty state alone.
  if (n == 0) SetQComplexOperator(O);
  return 0;
}

}  // namespace

// Overwrites the record without releasing anything, so it must not be given an operator that still
// owns storage. Block 0 is allocated zeroed even though MaxLength is 0, because the constant lives
// there and other methods read l[0] without a check. On failure l is null and 1 is returned.
int InitOperator(OperatorType* O) {
  SetNameText(O->name, "Operator");
  O->QComplex = 0;
  O->NFermion = 0;
  O->NBoson = 0;
  O->NWord = 0;
  O->MaxLength = 0;
  O->Restrictions = DeterminantRestrictionType{};
  O->l = static_cast<OperatorFixedLengthType*>(std::calloc(1, sizeof(OperatorFixedLengthType)));
  if (O->l == nullptr) {
    std::printf("Could not allocate OperatorFixedLengthType in InitOperator\n");
    return 1;
  }
  return 0;
}

int InitNamedOperator(OperatorType* O, const char* name) {
  const int status = InitOperator(O);
  SetNameText(O->name, name);
  return status;
}

void OperatorSetName(OperatorType* O, const char* name) { SetNameText(O->name, name); }

// Makes block `length` empty with a table of 2^NBits slots. An existing block loses its terms; a
// longer length extends the block array. With MaxLength 1 and length 4, blocks 2 and 3 are created
// with one-slot tables and block 4 gets the requested size. Length 0 needs nothing, since the
// constant has no table.
int InitOperatorFixedLength(OperatorType* O, unsigned length, unsigned NBits) {
  if (length == 0) return 0;
  if (!ModeCountFits(O->NFermion, O->NBoson)) {
    std::printf("Error in InitOperatorFixedLength: %u fermion and %u boson modes exceed the %u modes a ladder "
                "code can name\n",
                O->NFermion, O->NBoson, kMaxOperatorModes);
    std::fflush(stdout);
    return 1;
  }
  // Both refusals come before the first change, so a rejected call leaves the operator as it was.
  if (NBits > kMaxKeyBits) {
    std::printf("Error in InitOperatorFixedLength: a hash table of 2^%u entries is too large (at most 2^%u)\n",
                NBits, kMaxKeyBits);
    std::fflush(stdout);
    return 1;
  }
  if (length <= O->MaxLength) {
    OperatorFixedLengthType& B = O->l[length];
    if (B.NAloc != 0) ReleaseTerms(B);
    B.N = 0;
    B.NAloc = 0;
    B.QComplex = 0;
  } else {
    // One more than length is needed because block 0 is counted too. The array may move, so
    // pointers or references to blocks taken before this call must not be used afterwards.
    void* grown = std::realloc(O->l, sizeof(OperatorFixedLengthType) * (static_cast<size_t>(length) + 1));
    if (grown == nullptr) {
      std::printf("could not allocate memory for OperatorFixedLengthType of length %i in InitOperatorFixedLength\n",
                  int(length));
      return 1;
    }
    O->l = static_cast<OperatorFixedLengthType*>(grown);
    const unsigned first = O->MaxLength + 1;
    // realloc leaves the added bytes undefined, and slots trimmed earlier by OperatorSetMaxLength
    // may be reused, so the new blocks are cleared before their pointers are read.
    for (unsigned k = first; k <= length; ++k) ClearBlock(O->l[k]);
    // Raised before the tables are allocated, so that FreeOperator reaches the new blocks if one
    // of those allocations fails.
    O->MaxLength = length;
    for (unsigned k = first; k < length; ++k) {
      // One slot matches the cleared NBitsKey of 0, as 2^0 is 1. It makes the gap blocks usable
      // for inserts, though their terms all share one chain.
      O->l[k].KeyList = AllocateZeroed<uint32_t>(1);
      if (O->l[k].KeyList == nullptr) return 1;
    }
  }
  OperatorFixedLengthType& B = O->l[length];
  Release(B.KeyList);
  // The table must start zeroed, because 0 marks an empty slot.
  B.KeyList = AllocateZeroed<uint32_t>(size_t(1) << NBits);
  if (B.KeyList == nullptr) {
    std::printf("could not allocate memory for O->[length=%i].Keylist in InitOperatorFixedLength\n", int(length));
    return 1;
  }
  B.NBitsKey = NBits;
  // Discarding the terms of an existing block can change the operator-wide flag.
  SetQComplexOperator(O);
  return 0;
}

// Prepares an empty result for a product of several operators. Mode counts come from the first
// factor. A product string can be as long as the factor strings joined, so blocks are made up to
// the sum of the factors' MaxLength: two factors of 4 give blocks 1 to 8.
int InitOperatorForMultList(OperatorType* O, int n, const OperatorType* const* factors, int given) {
  InitOperator(O);
  const OperatorType* A = factors[0];
  O->QComplex = A->QComplex;
  O->NFermion = A->NFermion;
  O->NBoson = A->NBoson;
  O->NWord = A->NWord;
  // Keeps the count between the factors asked for and those given, but at least 1: n = 3 with
  // given = 2 reads two factors, and n = 0 still reads the first.
  const int count = n <= 1 ? 1 : (n < given ? n : given);
  if (!ModeCountFits(O->NFermion, O->NBoson)) {
    std::printf("Error in InitOperatorForMult: %u fermion and %u boson modes exceed the %u modes a ladder code "
                "can name\n",
                O->NFermion, O->NBoson, kMaxOperatorModes);
    std::fflush(stdout);
    return 1;
  }
  unsigned sum = 0;
  for (int f = 0; f < count; ++f) sum += factors[f]->MaxLength;
  int status = 0;
  // A failure is remembered but does not stop the loop, so the remaining lengths are still tried.
  for (unsigned k = 1; k <= sum; ++k)
    if (InitOperatorFixedLength(O, k, 8) != 0) status = 1;
  return status;
}

// Gives O the name, mode counts, restrictions and table sizes of S, but none of its terms. O is
// initialised from scratch, so it must not own storage on entry.
int InitOperatorCopySettings(OperatorType* O, OperatorType S) {
  if (InitOperator(O) != 0) {
    std::printf("could not Initiallize Operator in InitOperatorCopySettings\n");
    return 1;
  }
  if (!ModeCountFits(S.NFermion, S.NBoson)) {
    std::printf("Error in InitOperatorCopySettings: %u fermion and %u boson modes exceed the %u modes a ladder "
                "code can name\n",
                S.NFermion, S.NBoson, kMaxOperatorModes);
    std::fflush(stdout);
    return 1;
  }
  std::memcpy(O->name, S.name, 255);
  O->name[255] = '\0';
  O->NFermion = S.NFermion;
  O->NBoson = S.NBoson;
  O->NWord = S.NWord;
  O->Restrictions = S.Restrictions;
  // Lengths with NBitsKey 0 are skipped because the next longer one creates them as gaps with the
  // same one-slot table. If S has 8-bit tables at lengths 2 and 4 only, length 2 brings block 1
  // along and length 4 brings block 3.
  for (unsigned i = 1; i < S.MaxLength; ++i) {
    if (S.l[i].NBitsKey != 0 && InitOperatorFixedLength(O, i, S.l[i].NBitsKey) != 0) {
      std::printf("could not Initiallize InitOperatorFixedLength of length=%i in InitOperatorCopySettings\n", int(i));
      return 1;
    }
  }
  // The longest block is made whatever its key size, so that O ends with the same MaxLength as S.
  if (S.MaxLength != 0 && InitOperatorFixedLength(O, S.MaxLength, S.l[S.MaxLength].NBitsKey) != 0) {
    std::printf("could not Initiallize InitOperatorFixedLength of length=O.MaxLength=%i in "
                "InitOperatorCopySettings\n",
                int(S.MaxLength));
    return 1;
  }
  return 0;
}

// Accepts an operator whose l is null, as a failed InitOperator leaves it. Block 0 is gone
// afterwards, so InitOperator must run before the record is used again.
int FreeOperator(OperatorType* O) {
  O->Restrictions = DeterminantRestrictionType{};
  if (O->l != nullptr) {
    ReleaseTerms(O->l[0]);
    // The loop depends on MaxLength, which is therefore reset only after the blocks are released.
    for (unsigned k = 1; k <= O->MaxLength; ++k) {
      Release(O->l[k].KeyList);
      ReleaseTerms(O->l[k]);
    }
    Release(O->l);
  }
  SetNameText(O->name, "Free Operator");
  O->QComplex = 0;
  O->NFermion = 0;
  O->NBoson = 0;
  O->NWord = 0;
  O->MaxLength = 0;
  return 0;
}

// Makes a deep copy of one block. The term pointers of D are overwritten without being freed, so D
// must hold no term arrays; its KeyList is kept and reused when the size fits.
int OperatorFixedLengthCopy(OperatorFixedLengthType* D, OperatorFixedLengthType S, unsigned length) {
  // Saved first, because NBitsKey is overwritten two lines below and the old size is needed to
  // judge D's table.
  const uint32_t tableBits = D->NBitsKey;
  D->N = S.N;
  D->NBitsKey = S.NBitsKey;
  D->NAloc = S.NAloc;
  D->QComplex = S.QComplex;
  // Cleared before the allocations, so that after a failure the arrays not yet made are null and D
  // can still be released.
  D->o = nullptr;
  D->Next = nullptr;
  D->VRe = nullptr;
  D->V = nullptr;
  if (S.NAloc == 0) return 0;
  if (S.QComplex == 1) {
    D->V = static_cast<Complex16*>(std::malloc(sizeof(Complex16) * S.NAloc));
    if (D->V == nullptr) {
      std::printf("malloc failed for V in OperatorFixedLengthCopy\n");
      return 1;
    }
    std::memcpy(D->V, S.V, sizeof(Complex16) * S.NAloc);
  } else {
    D->VRe = static_cast<double*>(std::malloc(sizeof(double) * S.NAloc));
    if (D->VRe == nullptr) {
      std::printf("malloc failed for VRe in OperatorFixedLengthCopy\n");
      return 1;
    }
    std::memcpy(D->VRe, S.VRe, sizeof(double) * S.NAloc);
  }
  if (length == 0) return 0;
  // The whole capacity is copied, not just the N used terms, to match the NAloc taken over from S.
  // With NAloc 100 and length 4 that is 400 codes.
  const size_t codes = static_cast<size_t>(S.NAloc) * length;
  D->o = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * codes));
  if (D->o == nullptr) {
    std::printf("malloc failed for o in OperatorFixedLengthCopy\n");
    return 1;
  }
  std::memcpy(D->o, S.o, sizeof(uint16_t) * codes);
  D->Next = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * S.NAloc));
  if (D->Next == nullptr) {
    std::printf("malloc failed for Next in OperatorFixedLengthCopy\n");
    return 1;
  }
  // Links are term indices and not pointers, so they hold unchanged in the copy and nothing needs
  // rehashing.
  std::memcpy(D->Next, S.Next, sizeof(uint32_t) * S.NAloc);
  // The chains index the table by the source's key size: a destination table of another size is
  // replaced rather than overrun.
  const size_t slots = size_t(1) << S.NBitsKey;
  if (D->KeyList == nullptr || tableBits != S.NBitsKey) {
    Release(D->KeyList);
    D->KeyList = AllocateZeroed<uint32_t>(slots);
    if (D->KeyList == nullptr) {
      std::printf("malloc failed for KeyList in OperatorFixedLengthCopy\n");
      return 1;
    }
  }
  std::memcpy(D->KeyList, S.KeyList, sizeof(uint32_t) * slots);
  return 0;
}

// Sets up D from S and then copies block by block. D must not own storage on entry. After a
// failure D keeps what was copied so far, and releasing it is left to the caller.
int OperatorCopy(OperatorType* D, OperatorType S) {
  if (InitOperatorCopySettings(D, S) != 0) {
    std::printf("InitOperatorCopySettings failed in OperatorCopy\n");
    return 1;
  }
  // Starts at 0 because the settings step creates no constant.
  for (unsigned k = 0; k <= S.MaxLength; ++k) {
    if (OperatorFixedLengthCopy(&D->l[k], S.l[k], k) != 0) {
      std::printf("OperatorFixedLengthCopy for length=%i failed in OperatorCopy\n", int(k));
      return 1;
    }
  }
  // The settings step worked on empty blocks, so the flag can be determined only now that the
  // terms are in.
  SetQComplexOperator(D);
  return 0;
}

// Returns 0 when done or when nothing needs doing, 1 when memory runs out and 2 when the length is
// above MaxLength. A block without arrays stays real, because AddTerm gives it the kind of its
// first insert.
int MakeRealOperatorFixedLengthComplex(OperatorType* O, unsigned length) {
  if (length > O->MaxLength) {
    std::printf("Warning in MakeRealOperatorFixedLengthComplex:\nTried to make a real operator of length %i complex, "
                "but Maxlength is %i\n",
                int(length), int(O->MaxLength));
    return 2;
  }
  OperatorFixedLengthType& B = O->l[length];
  if (B.QComplex == 1 || B.NAloc == 0) return 0;
  if (!PromoteBlock(B)) {
    std::printf("Cloud not allocate memory for O-l[%i].V in MakeRealOperatorFixedLengthComplex\n", int(length));
    return 1;
  }
  SetQComplexOperator(O);
  return 0;
}

// Derives the operator's flag from its non-empty blocks: 0 if none is complex, 1 if all are, 2 for
// a mixture. A real constant with a complex length-2 block and an empty length-4 block counts 1
// complex of 2, which gives 2.
int SetQComplexOperator(OperatorType* O) {
  unsigned nonEmpty = 0, complexBlocks = 0;
  for (unsigned k = 0; k <= O->MaxLength; ++k) {
    if (O->l[k].N == 0) continue;
    ++nonEmpty;
    if (O->l[k].QComplex == 1) ++complexBlocks;
  }
  if (nonEmpty == 0 || complexBlocks == 0)
    O->QComplex = 0;
  else
    O->QComplex = complexBlocks == nonEmpty ? 1 : 2;
  return 0;
}

// Returns 1 if a constant was removed and 0 otherwise. The comparison is exact, so a tiny value
// such as 1e-300 stays.
int OperatorDropZeroConstant(OperatorType* O) {
  if (O->l == nullptr) return 0;
  OperatorFixedLengthType& B = O->l[0];
  if (B.N != 1 || B.NAloc == 0) return 0;
  const bool zero = B.QComplex == 1 ? (B.V[0].re == 0.0 && B.V[0].im == 0.0) : B.VRe[0] == 0.0;
  if (!zero) return 0;
  ReleaseTerms(B);
  B.N = 0;
  B.NAloc = 0;
  // Removing the constant can change the flag: a real zero next to complex blocks had made it 2,
  // and now it becomes 1.
  SetQComplexOperator(O);
  return 1;
}

// Returns the real part and sets the stored value to zero; an imaginary part is discarded. The
// term itself remains with N equal to 1 until OperatorDropZeroConstant removes it.
double OperatorTakeConstant(OperatorType* O) {
  if (O->l == nullptr || O->l[0].N == 0) return 0.0;
  OperatorFixedLengthType& B = O->l[0];
  double constant = 0.0;
  if (B.QComplex == 1) {
    constant = B.V[0].re;
    B.V[0].re = B.V[0].im = 0.0;
  } else {
    constant = B.VRe[0];
    B.VRe[0] = 0.0;
  }
  return constant;
}

// Cuts empty blocks off the top end only. With terms in length 2 alone and MaxLength 4, blocks 4
// and 3 go, while the empty block 1 stays. The block array keeps its allocated size.
int OperatorSetMaxLength(OperatorType* O) {
  while (O->MaxLength > 0 && O->l[O->MaxLength].N == 0) {
    OperatorFixedLengthType& B = O->l[O->MaxLength];
    Release(B.KeyList);
    ReleaseTerms(B);
    B.NAloc = 0;
    --O->MaxLength;
  }
  return 0;
}

int RealOperatorAddLader(OperatorType* O, const uint16_t* string, unsigned length, double value) {
  return AddTerm(O, string, length, false, value, 0.0, "RealOperatorAddLader");
}

// Turns a real block complex even if im is zero; OperatorAddLader avoids that for tiny imaginary
// parts.
int ComplexOperatorAddLader(OperatorType* O, const uint16_t* string, unsigned length, double re, double im) {
  return AddTerm(O, string, length, true, re, im, "ComplexOperatorAddLader");
}

// Chooses between the real and the complex insert, so that a block stays real as long as its
// values allow it.
int OperatorAddLader(OperatorType* O, const uint16_t* string, unsigned length, double re, double im) {
  if (length > O->MaxLength && std::fabs(im) < kOperatorTinyImaginary)
    return RealOperatorAddLader(O, string, length, re);  // refused there, with its message
  if (length > O->MaxLength) {
    std::printf("Warning in MakeRealOperatorFixedLengthComplex:\nTried to make a real operator of length %i complex, "
                "but Maxlength is %i\n",
                int(length), int(O->MaxLength));
    std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorAddLader\n", int(length));
    std::fflush(stdout);
    return 1;
  }
  OperatorFixedLengthType& B = O->l[length];
  // Tested before the size of im, so a complex block also receives tiny imaginary parts, whereas a
  // real block drops them.
  if (B.QComplex != 0) return ComplexOperatorAddLader(O, string, length, re, im);
  if (std::fabs(im) < kOperatorTinyImaginary) return RealOperatorAddLader(O, string, length, re);
  // Without arrays there is nothing to convert, and the insert below sets the kind itself.
  if (B.NAloc != 0) {
    if (!PromoteBlock(B)) {
      std::printf("Cloud not allocate memory for O-l[%i].V in MakeRealOperatorFixedLengthComplex\n", int(length));
      std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorAddLader\n", int(length));
      std::fflush(stdout);
      return 1;
    }
    SetQComplexOperator(O);
  }
  return ComplexOperatorAddLader(O, string, length, re, im);
}

// Returns 0.0 for a missing term, which can't be told apart from a stored zero. For a complex
// block the imaginary part is left out.
double RealOperatorPrefactorLader(const OperatorType* O, const uint16_t* string, unsigned length) {
  if (length > O->MaxLength) return 0.0;
  const OperatorFixedLengthType& B = O->l[length];
  // Index 0 is right for length 0, where the constant is the single term and no search is made.
  long t = 0;
  if (length == 0) {
    if (B.N == 0) return 0.0;
  } else {
    t = OperatorFindTerm(B, string, length);
    if (t < 0) return 0.0;
  }
  return B.QComplex == 1 ? B.V[t].re : B.VRe[t];
}

Complex16 ComplexOperatorPrefactorLader(const OperatorType* O, const uint16_t* string, unsigned length) {
  if (length > O->MaxLength) return Complex16{0.0, 0.0};
  const OperatorFixedLengthType& B = O->l[length];
  long t = 0;
  if (length == 0) {
    if (B.N == 0) return Complex16{0.0, 0.0};
  } else {
    t = OperatorFindTerm(B, string, length);
    if (t < 0) return Complex16{0.0, 0.0};
  }
  return B.QComplex == 1 ? B.V[t] : Complex16{B.VRe[t], 0.0};
}

namespace {
// Adds the value once per entry of modes, so a mode listed twice receives it twice. A count of 0
// or less returns before a length-2 block is created.
int AddDiagonalOffset(OperatorType* O, const unsigned short* modes, int count, bool complexValue, Complex16 value,
                      const char* caller) {
  if (count <= 0) return 0;
  // The number operators need the length-2 block; an operator without one gets it here rather
  // than silently losing the offset.
  if (O->MaxLength < 2 && InitOperatorFixedLength(O, 2, 8) != 0) {
    std::printf("InitOperatorFixedLength failed in %s\n", caller);
    return 1;
  }
  int status = 0;
  for (int i = 0; i < count; ++i) {
    // Both codes name the same mode and differ in the creation bit alone, which the xor flips.
    const uint16_t string[2] = {modes[i], static_cast<uint16_t>(modes[i] ^ kCreationBit)};
    // A failed insert sets the status but does not stop the loop, and the offsets already added
    // remain.
    if (AddTerm(O, string, 2, complexValue, value.re, value.im, caller) != 0) status = 1;
  }
  return status;
}
}  // namespace

int RealOperatorAddDiagonalOffset(OperatorType* O, unsigned short* modes, int count, double value) {
  return AddDiagonalOffset(O, modes, count, false, Complex16{value, 0.0}, "RealOperatorAddDiagonalOffset");
}

int ComplexOperatorAddDiagonalOffset(OperatorType* O, unsigned short* modes, int count, Complex16 value) {
  return AddDiagonalOffset(O, modes, count, true, value, "ComplexOperatorAddDiagonalOffset");
}

int ShiftOperatorInline(OperatorType*, int) { return 0; }
int ShiftOperator(OperatorType*, OperatorType, int) { return 0; }

// Takes the largest modulus over the terms, the constant included, so 3 + 4i counts as 5. An
// operator without terms gives 0.0.
double OperatorLargestTerm(const OperatorType& O) {
  double m = 0.0;
  for (uint32_t length = 0; length <= O.MaxLength; ++length) {
    const OperatorFixedLengthType& block = O.l[length];
    for (uint32_t t = 0; t < block.N; ++t)
      m = std::max(m, block.QComplex ? std::hypot(block.V[t].re, block.V[t].im) : std::fabs(block.VRe[t]));
  }
  return m;
}
