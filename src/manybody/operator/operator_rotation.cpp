// Basis rotation of operators. The expansion is breadth-first: a term's list of products is
// expanded one string position at a time through all rows of U, skipping products whose size
// falls to the numerical zero, and the finished list is summed into the target.
#include "manybody/operator/operator_rotation.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "manybody/operator/operator_partial.h"
#include "manybody/operator/operator_storage.h"

using namespace korvan::operator_storage;

namespace {

// Serves twice: as the cutoff for single products during the expansion and as the limit for
// removing summed terms at the end of MappedAdd.
constexpr double kThreshold = 2.2250738585072014e-307;
// Must not be 0, because GrowList doubles the capacity: 16, 32, 64 and so on.
constexpr uint32_t kFirstCapacity = 16;

// Every mode of `in` needs a column of U, and every row of U must be a mode a code can name.
bool RotationFits(const OperatorType& in, const MatrixType& U, const char* caller) {
  // The sign tests come first, because a negative size turned unsigned would look like a huge one.
  if (U.Ni < 0 || U.Nj < 0 || uint32_t(U.Ni) > kMaxOperatorModes) {
    std::printf("Error in %s: the rotation matrix has %i rows, but a ladder code names at most %u modes\n", caller,
                U.Ni, kMaxOperatorModes);
    std::fflush(stdout);
    return false;
  }
  for (unsigned L = 1; L <= in.MaxLength; ++L) {
    const OperatorFixedLengthType& B = in.l[L];
    // Walks through the codes of the whole block at once, N times L of them, masking off the
    // creation bit. With 10 columns, modes 0 to 9 pass. The product is formed in size_t so that it
    // does not wrap at 32 bits.
    for (size_t c = 0; c < size_t(B.N) * L; ++c)
      if ((B.o[c] & kModeMask) >= unsigned(U.Nj)) {
        std::printf("Error in %s: the operator acts on mode %u, but the rotation matrix has only %i columns\n",
                    caller, unsigned(B.o[c] & kModeMask), U.Nj);
        std::fflush(stdout);
        return false;
      }
  }
  return true;
}

// Row j is the new mode and column k the old one. U.im is read only when the matrix is marked
// complex.
Complex16 Element(const MatrixType& U, unsigned j, unsigned k) {
  return Complex16{U.re[j][k], U.complex ? U.im[j][k] : 0.0};
}

// Grows the list to twice its capacity; messages as the kind of the list requires.
bool GrowList(OperatorFixedLengthType* out, unsigned length, bool complexValues, bool realInComplexU) {
  const uint32_t aloc = out->NAloc * 2;
  if (complexValues ? !Resize(out->V, aloc) : !Resize(out->VRe, aloc)) {
    std::printf(complexValues ? "Could not reallocate memory for OA->V in MappedOperatorFixedLengthAtLevel\n"
                              : "Could not reallocate memory for OA->VRe in MappedOperatorFixedLengthAtLevel\n");
    return false;
  }
  if (!Resize(out->o, static_cast<size_t>(aloc) * length)) {
    // The text of the case real input with complex matrix is the first allocation's.
    std::printf(realInComplexU ? "Could not allocate memory for OA->o in MappedOperatorFixedLengthAtLevel\n"
                               : "Could not reallocate memory for OA->o in MappedOperatorFixedLengthAtLevel\n");
    return false;
  }
  // Raised only after both arrays have grown. If the second one fails, the first is merely larger
  // than NAloc says.
  out->NAloc = aloc;
  return true;
}

// Returns 1 in every case, so callers can report and leave in one statement.
int Fail(const char* step, const char* caller) {
  std::printf("%s failed in %s\n", step, caller);
  std::fflush(stdout);
  return 1;
}

// Expands the terms of the source one at a time and adds the products to out; a null pred selects
// the plain inserts, otherwise the normal-ordering ones. A failure part way leaves the products
// added so far in out, and Rotate clears up after that itself.
int MappedAdd(OperatorType* out, const OperatorType& in0, const MatrixType& U, OrderingPredicate pred) {
  const char* caller = pred ? "MappedOperatorAddNormalOrder" : "MappedOperatorAdd";
  if (!RotationFits(in0, U, caller)) return 1;
  const DetachedSource source(out, in0);
  if (!source.ok()) return Fail("OperatorCopy", caller);
  const OperatorType& in = source.get();
  // With a predicate, missing target lengths that carry terms are created here with the source's
  // key size. Without one, such a length is reported as an error in the loop below.
  if (pred != nullptr) {
    for (unsigned L = out->MaxLength + 1; L <= in.MaxLength; ++L)
      if (in.l[L].N != 0 && InitOperatorFixedLength(out, L, in.l[L].NBitsKey) != 0)
        return Fail("InitOperatorFixedLength", caller);
  }
  const char* realName = pred ? "RealOperatorAddLaderNormalOrder" : "RealOperatorAddLader";
  const char* complexName = pred ? "ComplexOperatorAddLaderNormalOrder" : "ComplexOperatorAddLader";
  for (unsigned L = 0; L <= in.MaxLength; ++L) {
    const OperatorFixedLengthType& B = in.l[L];
    // Skipped before the length check, so empty blocks longer than the target can hold do no harm.
    if (B.N == 0) continue;
    if (L > out->MaxLength) {
      std::printf("Error in %s: the target has no block of length %u\n", caller, L);
      std::fflush(stdout);
      return 1;
    }
    for (uint32_t t = 0; t < B.N; ++t) {
      // One-term working list; it is a view into `in` until the first expansion replaces it.
      OperatorFixedLengthType work{};
      work.N = 1;
      work.NAloc = 1;
      work.QComplex = B.QComplex;
      work.o = L == 0 ? nullptr : B.o + static_cast<size_t>(t) * L;
      if (B.QComplex == 1)
        work.V = B.V + t;
      else
        work.VRe = B.VRe + t;
      // While this is false, the arrays of work belong to the source and must not be freed.
      bool owned = false;
      // Replaces the mode at one string position per pass and hands the new list to the next pass.
      // With 3 rows and length 2, one term becomes up to 3 and then up to 9 products. A constant
      // has no positions and is added unchanged.
      for (unsigned level = 0; level < L; ++level) {
        OperatorFixedLengthType next{};
        const int status = MappedOperatorFixedLengthAtLevel(&next, work, U, level, L);
        // Released before the status is looked at, so the old list is freed exactly once on either
        // path.
        if (owned) FreeOperatorFixedLengthList(&work);
        if (status != 0) {
          // A failed expansion can leave arrays in next, and this is their last owner.
          FreeOperatorFixedLengthList(&next);
          return Fail("MappedOperatorFixedLengthAtLevel", caller);
        }
        work = next;
        owned = true;
      }
      const bool complexWork = work.QComplex == 1;
      int status = 0;
      // A target block without arrays is left real by this call; the first complex insert then
      // gives it its kind.
      if (complexWork && out->l[L].QComplex == 0 && MakeRealOperatorFixedLengthComplex(out, L) != 0) {
        if (owned) FreeOperatorFixedLengthList(&work);
        return Fail("MakeRealOperatorFixedLengthComplex", caller);
      }
      const bool complexTarget = out->l[L].QComplex == 1;
      const char* failed = nullptr;
      for (uint32_t p = 0; p < work.N && status == 0; ++p) {
        const uint16_t* s = L == 0 ? nullptr : work.o + static_cast<size_t>(p) * L;
        const Complex16 v = complexWork ? work.V[p] : Complex16{work.VRe[p], 0.0};
        // The real insert is used only when both sides are real. Real products for a complex block
        // go through the complex insert with an imaginary part of 0.
        if (!complexWork && !complexTarget) {
          status = pred ? RealOperatorAddLaderNormalOrder(out, s, L, v.re, pred) : RealOperatorAddLader(out, s, L, v.re);
          if (status != 0) failed = realName;
        } else {
          status = pred ? ComplexOperatorAddLaderNormalOrder(out, s, L, v.re, v.im, pred)
                        : ComplexOperatorAddLader(out, s, L, v.re, v.im);
          if (status != 0) failed = complexName;
        }
      }
      if (owned) FreeOperatorFixedLengthList(&work);
      if (status != 0) return Fail(failed, caller);
    }
  }
  // Products from different terms can cancel in the sum, so small values are removed only after
  // the last insert. The result of that step is the result of the call.
  return OperatorRemoveSmallValues(out, kThreshold);
}

// Builds out from the settings of in, with as many fermion modes as U has rows, and then adds the
// rotated terms. out must not own storage on entry. On failure it is left as a newly initialised,
// empty operator.
int Rotate(OperatorType* out, const OperatorType& in, const MatrixType& U, OrderingPredicate pred) {
  if (!RotationFits(in, U, pred ? "RotateOperatorNormalOrder" : "RotateOperator")) {
    InitOperator(out);
    return 1;
  }
  if (InitOperatorCopySettings(out, in) != 0) {
    std::printf("InitOperatorCopySettings failed in RotateOperator\n");
    std::fflush(stdout);
    // The settings copy may have created some blocks before it failed, so they are released before
    // the record is initialised again.
    FreeOperator(out);
    InitOperator(out);
    return 1;
  }
  // Done while out has no terms yet. A matrix with 12 rows and 10 columns takes an operator on 10
  // modes to one with 12.
  int status = OperatorChangeNFandNB(out, unsigned(U.Ni), out->NBoson);
  if (status != 0) {
    std::printf("OperatorChangeNFandNB failed in RotateOperator\n");
    std::fflush(stdout);
  } else {
    status = pred ? MappedOperatorAddNormalOrder(out, in, U, pred) : MappedOperatorAdd(out, in, U);
  }
  if (status != 0) {
    FreeOperator(out);
    InitOperator(out);
  }
  return status;
}

}  // namespace

// Releases the term arrays and leaves KeyList alone, since the working lists are built without a
// table.
void FreeOperatorFixedLengthList(OperatorFixedLengthType* list) {
  ReleaseTerms(*list);
  list->N = 0;
  list->NAloc = 0;
}

// Writes to out the products that arise when the mode at position `level` is replaced by each row
// of U. The arrays of in are only read. Equal strings are not merged here; that happens when they
// are inserted into the target. After a failure the caller must free out.
int MappedOperatorFixedLengthAtLevel(OperatorFixedLengthType* out, OperatorFixedLengthType in, const MatrixType& U,
                                     unsigned level, unsigned length) {
  *out = OperatorFixedLengthType{};
  const bool complexU = U.complex != 0;
  const bool complexIn = in.QComplex == 1;
  const bool complexOut = complexIn || complexU;
  out->QComplex = complexOut ? 1 : 0;
  out->NAloc = kFirstCapacity;
  if (complexOut) {
    out->V = static_cast<Complex16*>(std::malloc(sizeof(Complex16) * kFirstCapacity));
    if (out->V == nullptr) {
      std::printf("Could not allocate memory for OA->V in MappedOperatorFixedLengthAtLevel\n");
      out->NAloc = 0;
      return 1;
    }
  } else {
    out->VRe = static_cast<double*>(std::malloc(sizeof(double) * kFirstCapacity));
    if (out->VRe == nullptr) {
      std::printf("Could not allocate memory for OA->VRe in MappedOperatorFixedLengthAtLevel\n");
      out->NAloc = 0;
      return 1;
    }
  }
  // For length 0 one code per entry is still requested, because malloc(0) may return null and
  // would then look like a failure.
  out->o = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kFirstCapacity * (length == 0 ? 1 : length)));
  if (out->o == nullptr) {
    std::printf("Could not allocate memory for OA->o in MappedOperatorFixedLengthAtLevel\n");
    return 1;
  }
  if (level >= length) return 0;
  const unsigned rows = U.Ni < 0 ? 0u : unsigned(U.Ni);
  for (uint32_t t = 0; t < in.N; ++t) {
    const uint16_t* s = in.o + static_cast<size_t>(t) * length;
    const uint16_t code = s[level];
    const unsigned k = code & kModeMask;
    if (int(k) >= U.Nj) {
      std::printf("Error in MappedOperatorFixedLengthAtLevel: mode %u has no column in the rotation matrix (%i "
                  "columns)\n",
                  k, U.Nj);
      return 1;
    }
    const bool creator = (code & kCreationBit) != 0;
    const Complex16 value = complexIn ? in.V[t] : Complex16{in.VRe[t], 0.0};
    for (unsigned j = 0; j < rows; ++j) {
      Complex16 u = Element(U, j, k);
      // A creator transforms with the complex conjugate of the matrix element, so 0.6 + 0.8i
      // enters as 0.6 - 0.8i.
      if (creator) u.im = -u.im;
      // Sums of absolute parts stand in for the modulus. They are at least as large, so no product
      // above the threshold is lost: for 3 + 4i times 0.5 the measure is 3.5, while the modulus is
      // 2.5.
      double measure;
      if (!complexIn && !complexU)
        measure = std::fabs(value.re * u.re);
      else if (!complexIn)
        measure = std::fabs(value.re) * (std::fabs(u.re) + std::fabs(u.im));
      else if (complexU)
        measure = (std::fabs(value.re) + std::fabs(value.im)) * (std::fabs(u.re) + std::fabs(u.im));
      else
        measure = (std::fabs(value.re) + std::fabs(value.im)) * std::fabs(u.re);
      // Written as a negation so that a NaN measure is skipped too.
      if (!(measure > kThreshold)) continue;
      if (out->N == out->NAloc && !GrowList(out, length, complexOut, complexU && !complexIn)) return 1;
      const uint32_t n = out->N;
      if (complexOut)
        out->V[n] = value * u;
      else
        out->VRe[n] = value.re * u.re;
      // Taken after a possible GrowList, which may have moved the array.
      uint16_t* d = out->o + static_cast<size_t>(n) * length;
      // The whole string is copied first: positions before `level` already hold new modes, and
      // those after it still hold old ones.
      std::memcpy(d, s, 2ul * length);
      // The creation bit is kept and only the mode is exchanged, so creators stay creators.
      d[level] = static_cast<uint16_t>((code & kCreationBit) | j);
      out->N = n + 1;
    }
  }
  return 0;
}

int MappedOperatorAdd(OperatorType* out, OperatorType in, const MatrixType& U) { return MappedAdd(out, in, U, nullptr); }

int MappedOperatorAddNormalOrder(OperatorType* out, OperatorType in, const MatrixType& U, OrderingPredicate pred) {
  // Refused here because MappedAdd would take a null predicate as a request for the plain inserts.
  if (pred == nullptr) {
    std::printf("Error in MappedOperatorAddNormalOrder: no ordering predicate given\n");
    return 1;
  }
  return MappedAdd(out, in, U, pred);
}

int RotateOperator(OperatorType* out, OperatorType in, const MatrixType& U) { return Rotate(out, in, U, nullptr); }

int RotateOperatorNormalOrder(OperatorType* out, OperatorType in, const MatrixType& U, OrderingPredicate pred) {
  if (pred == nullptr) {
    std::printf("Error in RotateOperatorNormalOrder: no ordering predicate given\n");
    // Leaves out valid and empty on this refusal too, as Rotate does when it fails.
    InitOperator(out);
    return 1;
  }
  return Rotate(out, in, U, pred);
}
