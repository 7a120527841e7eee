// Normal-ordered products of two to five operators, each factor taken as it stands ('N') or as
// its Hermitian conjugate ('D'). Every product string goes through the normal-ordered insert.
#include <cstdio>
#include <cstring>
#include <vector>

#include "manybody/operator/operator.h"

namespace {

// One block of one factor as the product reads it.
struct FactorBlock {
  // Multiplies operators block by block: every term of one factor block meets every term of the
  // others, and the joined string is inserted into the target block whose length is the sum.
  // Position 0 of a string is the factor that acts first, so A B is stored as B's codes followed
  // by A's. FactorBlock applies the 'N' or 'D' letter while reading, and Value carries the
  // prefactor. Products of four and five factors are built from pair products held in temporaries,
  // and the inline forms build a fresh operator before replacing O.
  const OperatorFixedLengthType* block;
  // Codes per term of the block, and so also the stride into its code array.
  unsigned length;
  bool dagger;

  // Decides which value array may be read: V when the flag is 1, VRe otherwise.
  bool complex() const { return block->QComplex == 1; }
  // The term's string under the factor's letter, written to dst.
  void WriteString(uint32_t t, uint16_t* dst) const {
    const uint16_t* s = block->o + static_cast<size_t>(t) * length;
    if (!dagger) {
      if (length != 0) std::memcpy(dst, s, 2ul * length);
    } else {
      // The conjugate reverses the factors and swaps creators with annihilators. For a+_1 a_2 the
      // stored {0x0002, 0x8001} becomes {0x0001, 0x8002}, which is a+_2 a_1.
      for (unsigned j = 0; j < length; ++j) dst[j] = static_cast<uint16_t>(s[length - 1 - j] ^ kCreationBit);
    }
  }
  // Conjugation leaves a real value as it is, so the letter plays no part here.
  double Real(uint32_t t) const { return block->VRe[t]; }
  Complex16 Complex(uint32_t t) const {
    Complex16 z = block->V[t];
    if (dagger) z.im = -z.im;
    return z;
  }
};

// A prefactor that is real until a complex factor joins it.
struct Value {
  // While `complex` is false the imaginary part is 0 and z.re is the whole value.
  Complex16 z;
  bool complex;
};

// The result turns complex as soon as either side is, and stays so. A real 2 times a complex 1 +
// 3i gives 2 + 6i with the flag set.
inline Value Times(const Value& p, const FactorBlock& f, uint32_t t) {
  if (!f.complex()) {
    const double x = f.Real(t);
    return p.complex ? Value{p.z * x, true} : Value{{p.z.re * x, 0.0}, false};
  }
  const Complex16 z = f.Complex(t);
  return p.complex ? Value{p.z * z, true} : Value{p.z.re * z, true};
}

// Starts a prefactor from one term, so that Times can multiply in the remaining factors.
inline Value First(const FactorBlock& f, uint32_t t) {
  return f.complex() ? Value{f.Complex(t), true} : Value{{f.Real(t), 0.0}, false};
}

bool ValidLetter(char c) { return c == 'N' || c == 'D'; }

// Factors arrive as struct copies, so comparing their addresses would not reveal aliasing, but the
// copies still point at the same block array. Inserting into such a target could move or change
// the terms being read.
bool SharesStorage(const OperatorType* O, const OperatorType& F) { return O->l == F.l; }

}  // namespace

// The target must have exactly the summed maximum length. It is not emptied here: product terms
// are added to whatever it already holds. A refusal by the checks at the top leaves it untouched,
// while a failure inside the loops leaves the terms added up to then.
int OperatorMultiply2NormalOrder(OperatorType* O, OperatorType A, OperatorType B, char Aset, char Bset,
                                 OrderingPredicate pred) {
  const unsigned LA = A.MaxLength, LB = B.MaxLength;
  if (O->MaxLength != LA + LB) {
    std::printf("Length of output operator does not match in OperatorMultiply2NormalOrder\n");
    std::fflush(stdout);
    return 1;
  }
  if (!ValidLetter(Aset) || !ValidLetter(Bset)) {
    std::printf("in OperatorMultiply2 unrecognized input for Aset and or Bset\n");
    return 1;
  }
  if (SharesStorage(O, A) || SharesStorage(O, B)) {
    std::printf("Error in OperatorMultiply2NormalOrder: the target shares its storage with a factor\n");
    std::fflush(stdout);
    return 1;
  }
  // The extra element keeps the buffer non-empty when both factors consist of a constant only.
  std::vector<uint16_t> s(LA + LB + 1);
  for (unsigned lb = 0; lb <= LB; ++lb) {
    for (unsigned la = 0; la <= LA; ++la) {
      // Several pairs feed one target block: length 2 receives (la, lb) = (2, 0), (1, 1) and (0,
      // 2).
      const unsigned lo = la + lb;
      const FactorBlock a{&A.l[la], la, Aset == 'D'};
      const FactorBlock b{&B.l[lb], lb, Bset == 'D'};
      // The target block has to be able to hold imaginary parts before the first complex value
      // arrives. The test comes before the check for empty blocks, so an empty block flagged
      // complex also converts its target.
      if (O->l[lo].QComplex == 0 && (a.complex() || b.complex()) && MakeRealOperatorFixedLengthComplex(O, lo) != 0) {
        std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorMultiply2NormalOrder\n",
                    int(lo));
        std::fflush(stdout);
        return 1;
      }
      if (a.block->N == 0 || b.block->N == 0) continue;
      // The target is tested as well as the factors, because an earlier pair with the same total
      // length may already have made it complex.
      const bool realPath = O->l[lo].QComplex == 0 && !a.complex() && !b.complex();
      for (uint32_t tb = 0; tb < b.block->N; ++tb) {
        // B's codes stay at the front for the whole inner loop; only the part behind them is
        // rewritten for each term of A.
        b.WriteString(tb, s.data());
        for (uint32_t ta = 0; ta < a.block->N; ++ta) {
          a.WriteString(ta, s.data() + lb);
          // The value is op(zA) op(zB) in that order of multiplication.
          const Value v = Times(First(a, ta), b, tb);
          int status;
          if (realPath)
            status = RealOperatorAddLaderNormalOrder(O, s.data(), lo, v.z.re, pred);
          else
            status = ComplexOperatorAddLaderNormalOrder(O, s.data(), lo, v.z.re, v.z.im, pred);
          if (status == 0) continue;
          // The branches differ in wording only; each failure ends the product with status 1.
          if (realPath)
            std::printf("RealOperatorAddLaderNormalOrder failed in OperatorMultiply2NormalOrder\n");
          else if (Aset == 'N' && Bset == 'D' && a.complex() && !b.complex())
            std::printf("ComplexOperatorAddLader failedNormalOrder in OperatorMultiply2NormalOrder\n");
          else if (Bset == 'N' && a.complex() && b.complex())
            std::printf("ComplexOperatorAddLaderNormalOrder failed in OperatorMultiplyNormalOrder\n");
          else
            std::printf("ComplexOperatorAddLaderNormalOrder failed in OperatorMultiply2NormalOrder\n");
          std::fflush(stdout);
          return 1;
        }
      }
    }
  }
  // Brings the operator's own flag in line with its blocks, some of which may have been converted
  // above.
  SetQComplexOperator(O);
  return 0;
}

int OperatorMultiplyNormalOrder(OperatorType* O, OperatorType A, OperatorType B, OrderingPredicate pred) {
  return OperatorMultiply2NormalOrder(O, A, B, 'N', 'N', pred);
}

int OperatorMultiply3NormalOrder(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, char Aset,
                                 char Bset, char Cset, OrderingPredicate pred) {
  const unsigned LA = A.MaxLength, LB = B.MaxLength, LC = C.MaxLength;
  if (O->MaxLength != LA + LB + LC) {
    std::printf("Length of output operator does not match in OperatorMultiply3NormalOrder\n");
    std::fflush(stdout);
    return 1;
  }
  if (!ValidLetter(Aset) || !ValidLetter(Bset) || !ValidLetter(Cset)) {
    std::printf("in OperatorMultiply3 unrecognized input for Aset and or Bset\n");
    return 1;
  }
  // Three letter patterns are accepted: NNN, DNN and NND. Any other valid combination is turned
  // away before O is touched.
  const bool implemented = (Aset == 'N' && Bset == 'N' && Cset == 'N') || (Aset == 'D' && Bset == 'N' && Cset == 'N') ||
                           (Aset == 'N' && Bset == 'N' && Cset == 'D');
  if (!implemented) {
    std::printf("in OperatorMultiply3 Still to do\n");
    return 1;
  }
  if (SharesStorage(O, A) || SharesStorage(O, B) || SharesStorage(O, C)) {
    std::printf("Error in OperatorMultiply3NormalOrder: the target shares its storage with a factor\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<uint16_t> s(LA + LB + LC + 1);
  for (unsigned lc = 0; lc <= LC; ++lc) {
    for (unsigned lb = 0; lb <= LB; ++lb) {
      for (unsigned la = 0; la <= LA; ++la) {
        // With la = lb = lc = 2 the target length is 6, and the codes of C, B and A start at
        // positions 0, 2 and 4.
        const unsigned lo = la + lb + lc;
        const FactorBlock a{&A.l[la], la, Aset == 'D'};
        const FactorBlock b{&B.l[lb], lb, Bset == 'D'};
        const FactorBlock c{&C.l[lc], lc, Cset == 'D'};
        const bool anyComplex = a.complex() || b.complex() || c.complex();
        if (O->l[lo].QComplex == 0 && anyComplex && MakeRealOperatorFixedLengthComplex(O, lo) != 0) {
          std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorMultiply3\n", int(lo));
          std::fflush(stdout);
          return 1;
        }
        if (a.block->N == 0 || b.block->N == 0 || c.block->N == 0) continue;
        const bool realPath = O->l[lo].QComplex == 0 && !anyComplex;
        for (uint32_t tc = 0; tc < c.block->N; ++tc) {
          c.WriteString(tc, s.data());
          for (uint32_t tb = 0; tb < b.block->N; ++tb) {
            b.WriteString(tb, s.data() + lc);
            for (uint32_t ta = 0; ta < a.block->N; ++ta) {
              a.WriteString(ta, s.data() + lc + lb);
              // The values are multiplied from the left as (A B) C, each already conjugated if its
              // letter asks for it.
              const Value v = Times(Times(First(a, ta), b, tb), c, tc);
              int status;
              if (realPath)
                status = RealOperatorAddLaderNormalOrder(O, s.data(), lo, v.z.re, pred);
              else
                status = ComplexOperatorAddLaderNormalOrder(O, s.data(), lo, v.z.re, v.z.im, pred);
              if (status == 0) continue;
              std::printf(realPath ? "RealOperatorAddLader failed in OperatorMultiply3\n"
                                   : "ComplexOperatorAddLader failed in OperatorMultiply3\n");
              std::fflush(stdout);
              return 1;
            }
          }
        }
      }
    }
  }
  SetQComplexOperator(O);
  return 0;
}

int OperatorMultiply4NormalOrder(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D,
                                 char Aset, char Bset, char Cset, char Dset, OrderingPredicate pred) {
  OperatorType T1, T2;
  // T1 holds C D and T2 holds A B; each is given room for the summed length of its two factors.
  InitOperatorForMult(&T1, 2, &C, &D);
  InitOperatorForMult(&T2, 2, &A, &B);
  int status = OperatorMultiply2NormalOrder(&T1, C, D, Cset, Dset, pred);
  if (status == 0) status = OperatorMultiply2NormalOrder(&T2, A, B, Aset, Bset, pred);
  // The letters were used up in the pair products, so both temporaries enter as 'N', with T2 on
  // the left to keep the order A B C D. O must therefore have the summed maximum length of all
  // four factors.
  if (status == 0) status = OperatorMultiply2NormalOrder(O, T2, T1, 'N', 'N', pred);
  if (status != 0) std::printf("OperatorMultiply2 failed in OperatorMultiply4\n");
  // Reached on success and on failure alike, so neither temporary outlives the call.
  FreeOperator(&T1);
  FreeOperator(&T2);
  return status == 0 ? 0 : 1;
}

int OperatorMultiply5NormalOrder(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D,
                                 OperatorType E, char Aset, char Bset, char Cset, char Dset, char Eset,
                                 OrderingPredicate pred) {
  OperatorType T1, T2;
  InitOperatorForMult(&T1, 2, &D, &E);
  InitOperatorForMult(&T2, 2, &A, &B);
  int result = 0;
  if (OperatorMultiply2NormalOrder(&T1, D, E, Dset, Eset, pred) != 0 ||
      OperatorMultiply2NormalOrder(&T2, A, B, Aset, Bset, pred) != 0) {
    std::printf("OperatorMultiply2 failed in OperatorMultiply5\n");
    result = 1;
  } else if (OperatorMultiply3NormalOrder(O, T2, C, T1, 'N', Cset, 'N', pred) != 0) {
    std::printf("OperatorMultiply3 failed in OperatorMultiply5\n");
    result = 1;
  }
  // Both temporaries are released whether or not one of the products failed.
  FreeOperator(&T1);
  FreeOperator(&T2);
  return result;
}

// ---- plain products: the concatenated strings are stored as they stand -------------------------

namespace {

// Inserts one product term into block L of O: real insertion only when the target block and every
// factor block are real.
inline int InsertPlain(OperatorType* O, const uint16_t* s, unsigned L, const Value& v, bool realPath) {
  return realPath ? RealOperatorAddLader(O, s, L, v.z.re) : ComplexOperatorAddLader(O, s, L, v.z.re, v.z.im);
}

}  // namespace

// Unlike the normal-ordered version, this accepts a target longer than needed; its blocks above LA
// + LB are left alone. Product terms are added to what O already holds.
int OperatorMultiply2(OperatorType* O, OperatorType A, OperatorType B, char Aset, char Bset) {
  const unsigned LA = A.MaxLength, LB = B.MaxLength;
  if (LA + LB > O->MaxLength) {
    std::printf("Length of output operator does not match in OperatorMultiply2\n");
    std::fflush(stdout);
    return 1;
  }
  // The letters are checked before anything is touched, so a refused call leaves O as it was.
  if (!ValidLetter(Aset) || !ValidLetter(Bset)) {
    std::printf("in OperatorMultiply2 unrecognized input for Aset and or Bset\n");
    return 1;
  }
  if (SharesStorage(O, A) || SharesStorage(O, B)) {
    std::printf("Error in OperatorMultiply2: the target shares its storage with a factor\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<uint16_t> s(LA + LB + 1);
  for (unsigned lb = 0; lb <= LB; ++lb) {
    for (unsigned la = 0; la <= LA; ++la) {
      const unsigned lo = la + lb;
      const FactorBlock a{&A.l[la], la, Aset == 'D'};
      const FactorBlock b{&B.l[lb], lb, Bset == 'D'};
      // Conversion must come before the inserts of this pair, since a real block has no place for
      // an imaginary part.
      if (O->l[lo].QComplex == 0 && (a.complex() || b.complex()) && MakeRealOperatorFixedLengthComplex(O, lo) != 0) {
        std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorMultiply2\n", int(lo));
        std::fflush(stdout);
        return 1;
      }
      if (a.block->N == 0 || b.block->N == 0) continue;
      const bool realPath = O->l[lo].QComplex == 0 && !a.complex() && !b.complex();
      for (uint32_t tb = 0; tb < b.block->N; ++tb) {
        // B acts first in A B, so its codes go to the front and A's follow at offset lb.
        b.WriteString(tb, s.data());
        for (uint32_t ta = 0; ta < a.block->N; ++ta) {
          a.WriteString(ta, s.data() + lb);
          const Value v = Times(First(a, ta), b, tb);
          if (InsertPlain(O, s.data(), lo, v, realPath) == 0) continue;
          if (realPath)
            std::printf("RealOperatorAddLader failed in OperatorMultiply2\n");
          else if (Bset == 'N' && a.complex() && b.complex())
            std::printf("ComplexOperatorAddLader failed in OperatorMultiply\n");
          else
            std::printf("ComplexOperatorAddLader failed in OperatorMultiply2\n");
          std::fflush(stdout);
          return 1;
        }
      }
    }
  }
  SetQComplexOperator(O);
  return 0;
}

int OperatorMultiply(OperatorType* O, OperatorType A, OperatorType B) { return OperatorMultiply2(O, A, B, 'N', 'N'); }

int OperatorMultiply3(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, char Aset, char Bset,
                      char Cset) {
  const unsigned LA = A.MaxLength, LB = B.MaxLength, LC = C.MaxLength;
  // Here the length has to match exactly, as in the normal-ordered triple product and in contrast
  // to OperatorMultiply2.
  if (O->MaxLength != LA + LB + LC) {
    std::printf("Length of output operator does not match in OperatorMultiply3\n");
    std::fflush(stdout);
    return 1;
  }
  if (!ValidLetter(Aset) || !ValidLetter(Bset) || !ValidLetter(Cset)) {
    std::printf("in OperatorMultiply3 unrecognized input for Aset Bset and or Cset\n");
    return 1;
  }
  // Passes NNN, DNN and NND. The middle factor can therefore not be conjugated, which also limits
  // OperatorMultiply5.
  const bool implemented = (Aset == 'N' && Bset == 'N' && Cset == 'N') || (Aset == 'D' && Bset == 'N' && Cset == 'N') ||
                           (Aset == 'N' && Bset == 'N' && Cset == 'D');
  if (!implemented) {
    std::printf("in OperatorMultiply3 Still to do\n");
    return 1;
  }
  if (SharesStorage(O, A) || SharesStorage(O, B) || SharesStorage(O, C)) {
    std::printf("Error in OperatorMultiply3: the target shares its storage with a factor\n");
    std::fflush(stdout);
    return 1;
  }
  std::vector<uint16_t> s(LA + LB + LC + 1);
  for (unsigned lc = 0; lc <= LC; ++lc) {
    for (unsigned lb = 0; lb <= LB; ++lb) {
      for (unsigned la = 0; la <= LA; ++la) {
        const unsigned lo = la + lb + lc;
        const FactorBlock a{&A.l[la], la, Aset == 'D'};
        const FactorBlock b{&B.l[lb], lb, Bset == 'D'};
        const FactorBlock c{&C.l[lc], lc, Cset == 'D'};
        const bool anyComplex = a.complex() || b.complex() || c.complex();
        if (O->l[lo].QComplex == 0 && anyComplex && MakeRealOperatorFixedLengthComplex(O, lo) != 0) {
          std::printf("MakeRealOperatorFixedLengthComplex at length=%i failed in OperatorMultiply3\n", int(lo));
          std::fflush(stdout);
          return 1;
        }
        if (a.block->N == 0 || b.block->N == 0 || c.block->N == 0) continue;
        const bool realPath = O->l[lo].QComplex == 0 && !anyComplex;
        for (uint32_t tc = 0; tc < c.block->N; ++tc) {
          c.WriteString(tc, s.data());
          for (uint32_t tb = 0; tb < b.block->N; ++tb) {
            b.WriteString(tb, s.data() + lc);
            // This partial product does not depend on A's term, so it is formed once per pair of C
            // and B terms instead of in the innermost loop.
            const Value cb = Times(First(c, tc), b, tb);
            for (uint32_t ta = 0; ta < a.block->N; ++ta) {
              a.WriteString(ta, s.data() + lc + lb);
              // (val(tC) val(tB)) val(tA): multiplication by a real or complex factor commutes.
              const Value v = Times(cb, a, ta);
              if (InsertPlain(O, s.data(), lo, v, realPath) == 0) continue;
              std::printf(realPath ? "RealOperatorAddLader failed in OperatorMultiply3\n"
                                   : "ComplexOperatorAddLader failed in OperatorMultiply3\n");
              std::fflush(stdout);
              return 1;
            }
          }
        }
      }
    }
  }
  SetQComplexOperator(O);
  return 0;
}

int OperatorMultiply4(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D, char Aset,
                      char Bset, char Cset, char Dset) {
  OperatorType T1, T2;
  InitOperatorForMult(&T1, 2, &C, &D);
  InitOperatorForMult(&T2, 2, &A, &B);
  // The chain stops at the first failing step, so the final product does not run on an unfinished
  // temporary.
  int status = OperatorMultiply2(&T1, C, D, Cset, Dset);
  if (status == 0) status = OperatorMultiply2(&T2, A, B, Aset, Bset);
  // T2 = A B stands left of T1 = C D. The conjugations were done in the pair products, hence 'N'
  // for both.
  if (status == 0) status = OperatorMultiply2(O, T2, T1, 'N', 'N');
  if (status != 0) std::printf("OperatorMultiply2 failed in OperatorMultiply4\n");
  FreeOperator(&T1);
  FreeOperator(&T2);
  return status == 0 ? 0 : 1;
}

// Cset has to be 'N': C becomes the middle factor of OperatorMultiply3, which rejects 'D' there.
// That rejection comes only after both pair products have been computed, and it yields status 1.
int OperatorMultiply5(OperatorType* O, OperatorType A, OperatorType B, OperatorType C, OperatorType D, OperatorType E,
                      char Aset, char Bset, char Cset, char Dset, char Eset) {
  OperatorType T1, T2;
  InitOperatorForMult(&T1, 2, &D, &E);
  InitOperatorForMult(&T2, 2, &A, &B);
  int result = 0;
  if (OperatorMultiply2(&T1, D, E, Dset, Eset) != 0 || OperatorMultiply2(&T2, A, B, Aset, Bset) != 0) {
    std::printf("OperatorMultiply2 failed in OperatorMultiply5\n");
    result = 1;
  } else if (OperatorMultiply3(O, T2, C, T1, 'N', Cset, 'N') != 0) {
    std::printf("OperatorMultiply3 failed in OperatorMultiply5\n");
    result = 1;
  }
  FreeOperator(&T1);
  FreeOperator(&T2);
  return result;
}

namespace {

// O is replaced by the product O A built in a fresh target; O keeps its name. A failed product
// leaves O as it was and is reported.
template <class Product>
int ReplaceByProduct(OperatorType* O, const OperatorType& A, Product product) {
  OperatorType T;
  // If the target cannot be set up, the product is skipped; either way T is released and O has not
  // been modified.
  if (InitOperatorForMult(&T, 2, O, &A) != 0 || product(&T) != 0) {
    FreeOperator(&T);
    return 1;
  }
  char name[256];
  // The name has to be saved first, because assigning T below overwrites the whole struct, name
  // included.
  std::memcpy(name, O->name, sizeof name);
  // The old storage may go only now: the factor copies read by the product point into it until the
  // product is finished.
  FreeOperator(O);
  *O = T;
  // Copies 255 bytes and sets the last one to zero, so the name is terminated even if the old one
  // filled its buffer.
  std::memcpy(O->name, name, 255);
  O->name[255] = '\0';
  return 0;
}

}  // namespace

int OperatorMultiplyInline(OperatorType* O, OperatorType A) {
  // A shallow copy that shares O's arrays and serves as the left factor. Passing O itself as A
  // gives its square, since both are read before the old storage is released. Other struct copies
  // of the old O must not be used after success.
  const OperatorType self = *O;
  const int status = ReplaceByProduct(O, A, [&](OperatorType* T) { return OperatorMultiply2(T, self, A, 'N', 'N'); });
  if (status != 0) {
    std::printf("OperatorMultiply2 failed in OperatorMultiplyInline\n");
    std::fflush(stdout);
  }
  return status;
}

// Same replacement scheme as OperatorMultiplyInline. Contractions made while ordering may add
// shorter strings to the result.
int OperatorMultiplyNormalOrderInline(OperatorType* O, OperatorType A, OrderingPredicate pred) {
  const OperatorType self = *O;
  const int status = ReplaceByProduct(
      O, A, [&](OperatorType* T) { return OperatorMultiply2NormalOrder(T, self, A, 'N', 'N', pred); });
  if (status != 0) {
    std::printf("OperatorMultiply2NormalOrder failed in OperatorMultiplyNormalOrderInline\n");
    std::fflush(stdout);
  }
  return status;
}

int OperatorMultiplyScaledNormalOrder(OperatorType* O, OperatorType A, OperatorType B, double re, double im,
                                      OrderingPredicate pred) {
  if (OperatorMultiply2NormalOrder(O, A, B, 'N', 'N', pred) != 0) {
    std::printf("OperatorMultiply2NormalOrder failed in OperatorMultiplyScaledNormalOrder\n");
    return 1;
  }
  // Scaling applies to the whole of O, so terms it held before the product are scaled too. Its
  // status becomes the result.
  return OperatorScale(O, re, im);
}
