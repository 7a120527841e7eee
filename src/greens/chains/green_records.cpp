// Constructors and release functions of the chain, star, pole-list and two-chain records.
#include "greens/chains/green_records.h"

#include "greens/chains/green_messages.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Sizes an array; false when the allocator refuses (the array is then left empty).
bool Allocate(std::vector<double>& v, size_t n, double fill = 0.0) {
  try {
    // The new array is built aside and swapped in, so a record initialized a second time keeps no
    // old values, and its size is exactly n.
    std::vector<double>(n, fill).swap(v);
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<double>().swap(v);
    return false;
  }
}

// Swapping with an empty temporary gives the storage back, whereas clear() would keep the capacity
// allocated.
void Release(std::vector<double>& v) { std::vector<double>().swap(v); }

using greens::Say;

}  // namespace

void SetGreensName(char* name, const char* text, unsigned max) {
  // 255 is the last index of a 256-character name, so a max of 300 still puts the terminator
  // inside the array.
  if (max > 255) max = 255;
  // strncpy writes no terminator when text has max or more characters, hence the explicit one
  // after it.
  std::strncpy(name, text, max);
  name[max] = '\0';
}

int InitTriDiagonalMatrix(TriDiagonalMatrixType* M) {
  // N is widened before the addition, since in 32 bits the largest N would wrap to a size of 0. N
  // = 3 gives a[0..3] and b[0..2].
  if (!Allocate(M->a, size_t(M->N) + 1)) {
    Say("malloc for M->a failed in InitTriDiagonalMatrix");
    return 1;
  }
  if (!Allocate(M->b, M->N)) {
    Release(M->a);
    Say("malloc for M->b failed in InitTriDiagonalMatrix");
    return 1;
  }
  SetGreensName(M->name, "Matrix");
  M->a[0] = 0.0;
  // With N = 0 there is no b[0] to write, while a still has its constant.
  if (M->N >= 1) M->b[0] = 1.0;
  M->mu = 0.0;
  return 0;
}

// Levels of 1 and couplings of 0 leave G(z) = 1 / (z - 1) for every N, as b[1] onwards cut the
// chain after its first site. Size 0 is refused before the arrays are touched.
int InitIdentityTriDiagonalMatrix(TriDiagonalMatrixType* M) {
  if (M->N == 0) {
    Say("Initialized a TriDiagonalMatrix with size zero.");
    return 2;
  }
  if (!Allocate(M->a, size_t(M->N) + 1, 1.0)) {
    Say("malloc for M->a failed in InitTriDiagonalMatrix");
    return 1;
  }
  if (!Allocate(M->b, M->N, 0.0)) {
    Release(M->a);
    Say("malloc for M->b failed in InitTriDiagonalMatrix");
    return 1;
  }
  SetGreensName(M->name, "I_Matrix");
  // The fill of 1 also reached the constant, which has to be 0 here.
  M->a[0] = 0.0;
  M->b[0] = 1.0;
  M->mu = 0.0;
  return 0;
}

int InitAndersonMatrix(AndersonMatrixType* M) {
  if (!Allocate(M->a, size_t(M->N) + 1) || !Allocate(M->b, M->N)) {
    // When a fails, b is not attempted and may still hold an earlier array, so both are released.
    Release(M->a);
    Release(M->b);
    Say("malloc failed in InitAndersonMatrix");
    return 1;
  }
  SetGreensName(M->name, "Matrix");
  M->a[0] = 0.0;
  if (M->N >= 1) M->b[0] = 1.0;
  M->mu = 0.0;
  return 0;
}

// Unlike the identity chain, a star of size 0 is accepted and holds just its constant.
int InitIdentityAndersonMatrix(AndersonMatrixType* M) {
  if (!Allocate(M->a, size_t(M->N) + 1, 1.0) || !Allocate(M->b, M->N, 0.0)) {
    Release(M->a);
    Release(M->b);
    Say("malloc failed in InitIdentityAndersonMatrix");
    return 1;
  }
  SetGreensName(M->name, "I_Matrix");
  M->a[0] = 0.0;
  if (M->N >= 1) M->b[0] = 1.0;
  M->mu = 0.0;
  return 0;
}

int InitListOfPoles(ListOfPoles* M) {
  // The constant sits in A0, not in a[0], so both arrays have N entries and poles count from 0.
  if (!Allocate(M->a, M->N)) {
    Say("malloc for M->a failed in ListOfPoles");
    return 1;
  }
  if (!Allocate(M->b, M->N)) {
    Release(M->a);
    Say("malloc for M->b failed in ListOfPoles");
    return 1;
  }
  SetGreensName(M->name, "List of Poles");
  M->A0 = 0.0;
  M->mu = 0.0;
  return 0;
}

int InitDoubleTriDiagonalMatrix(DoubleTriDiagonalMatrixType* M) {
  if (M->val.N == 0 || M->con.N == 0) {
    std::printf("Error in InitDoubleTriDiagonalMatrix M->val.N=%i M->con.N=%i\n", int(M->val.N),
                int(M->con.N));
    std::fflush(stdout);
    return 2;
  }
  if (InitTriDiagonalMatrix(&M->val) != 0) {
    Say("InitTriDiagonalMatrix failed in InitDoubleTriDiagonalMatrix");
    return 1;
  }
  if (InitTriDiagonalMatrix(&M->con) != 0) {
    // The valence chain is already built at this point, and the failed one has released its own
    // arrays.
    FreeTriDiagonalMatrix(&M->val);
    Say("InitTriDiagonalMatrix failed in InitDoubleTriDiagonalMatrix");
    return 1;
  }
  SetGreensName(M->name, "Matrix");
  M->a0 = 0.0;
  M->b0 = 1.0;
  M->mu = 0.0;
  return 0;
}

int InitIdentityDoubleTriDiagonalMatrix(DoubleTriDiagonalMatrixType* M) {
  if (M->val.N == 0 || M->con.N == 0) {
    std::printf("Error in InitIdentityDoubleTriDiagonalMatrix M->val.N=%i M->con.N=%i\n",
                int(M->val.N), int(M->con.N));
    std::fflush(stdout);
    return 2;
  }
  if (InitIdentityTriDiagonalMatrix(&M->val) != 0) {
    Say("InitIdentityTriDiagonalMatrix failed in InitIdentityDoubleTriDiagonalMatrix");
    return 1;
  }
  if (InitIdentityTriDiagonalMatrix(&M->con) != 0) {
    FreeTriDiagonalMatrix(&M->val);
    Say("InitIdentityTriDiagonalMatrix failed in InitIdentityDoubleTriDiagonalMatrix");
    return 1;
  }
  SetGreensName(M->name, "I_Matrix");
  M->a0 = 0.0;
  M->b0 = 1.0;
  M->mu = 0.0;
  return 0;
}

// N is kept, so a loop up to N would read past the empty arrays until the record is initialized
// again.
void FreeTriDiagonalMatrix(TriDiagonalMatrixType* M) {
  Release(M->a);
  Release(M->b);
}

void FreeAndersonMatrix(AndersonMatrixType* M) {
  Release(M->a);
  Release(M->b);
}

void FreeListOfPoles(ListOfPoles* M) {
  Release(M->a);
  Release(M->b);
  M->A0 = 0.0;
}

void FreeDoubleTriDiagonalMatrix(DoubleTriDiagonalMatrixType* M) {
  FreeTriDiagonalMatrix(&M->val);
  FreeTriDiagonalMatrix(&M->con);
  M->mu = 0.0;
  M->Epsilon = 0.0;
  M->a0 = 0.0;
  // The prefactor becomes 0 here, not the 1 that the constructors set.
  M->b0 = 0.0;
  SetGreensName(M->name, "free");
}
