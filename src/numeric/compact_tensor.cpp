// Dense tensor of any rank: storage, copies, chopping and the text form.
#include "numeric/compact_tensor.h"

#include <cmath>
#include <cstdio>
#include <new>

// Manages the life of a dense tensor record, from zeroed storage through copying and release to
// its printed form. Initialisation derives the element count from the sizes the caller has set,
// and the other routines rely on that count and on the complex flag to know how many doubles to
// visit. Complex elements sit as adjacent real and imaginary doubles, which is why the code
// doubles indices or loops over two parts. Both release routines leave a record alone when its
// user data flag is set.
int InitCompactTensor(CompactTensorType* T) {
  T->name = "Tensor";
  if (T->dims.size() < T->rank || T->variant.size() < T->rank) {
    std::printf("Error in InitCompactTensor: rank %u but %zu dimensions and %zu variant flags given\n", T->rank,
                T->dims.size(), T->variant.size());
    return 1;
  }
  // The element count is formed in 64 bits: a 32-bit product would wrap and leave a block too
  // small for the indices.
  uint64_t total = 1;
  for (uint32_t k = 0; k < T->rank; ++k) {
    total *= T->dims[k];
    // Testing after each factor keeps the running product below 2^32 before the next
    // multiplication, so multiplying by another 32-bit size cannot wrap 64 bits.
    if (total > UINT32_MAX) {
      std::printf("Error in InitCompactTensor: the tensor has more than %u elements\n", UINT32_MAX);
      T->total = 0;
      T->data.clear();
      return 1;
    }
  }
  T->total = static_cast<uint32_t>(total);
  const size_t doubles = (T->QComplex ? 2 : 1) * static_cast<size_t>(total);
  try {
    std::vector<double>(doubles, 0.0).swap(T->data);
  } catch (const std::bad_alloc&) {
    std::printf(T->QComplex ? "Malloc failed in InitCompactMatrix for complex allocation\n"
                            : "Malloc failed in InitCompactMatrix for real allocation\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

// Swapping with empty temporaries gives the memory back, where clear() would keep the capacity.
// The rank stays as it was, so a record of nonzero rank needs dims and variant filled again before
// InitCompactTensor accepts it.
void FreeCompactTensor(CompactTensorType* T) {
  if (T->QUserdata) return;
  std::string().swap(T->name);
  std::vector<double>().swap(T->data);
  std::vector<uint32_t>().swap(T->dims);
  std::vector<uint8_t>().swap(T->variant);
  T->total = 0;
}

void FreeCompactTensorIncludingPointer(CompactTensorType* T) {
  if (T == nullptr || T->QUserdata) return;
  delete T;
}

int CompactTensorCopy(const CompactTensorType* S, CompactTensorType* D) {
  if (S == D) return 0;
  try {
    // All allocation happens in the local C, and D is touched only by the final move, so a failed
    // copy leaves D as it was.
    CompactTensorType C;
    C.name = S->name;
    C.rank = S->rank;
    C.dims = S->dims;
    C.variant = S->variant;
    C.QComplex = S->QComplex;
    C.total = S->total;
    C.QUserdata = S->QUserdata;
    C.data = S->data;
    *D = std::move(C);
  } catch (const std::bad_alloc&) {
    std::printf("Error in CompactTensorCopy: the copy cannot be allocated\n");
    return 1;
  }
  return 0;
}

void MakeCompactComplexTensorReal(CompactTensorType* T) {
  if (!T->QComplex) return;
  // Compacting in place works only in ascending order: the read position 2i is never behind the
  // write position i. For example 1, 9, 2, 8 becomes 1, 2 in the first two places, and the resize
  // drops the rest.
  for (size_t i = 0; i < T->total; ++i) T->data[i] = T->data[2 * i];
  T->data.resize(T->total);
  T->data.shrink_to_fit();
  T->QComplex = 0;
}

int CompactTensorChop(CompactTensorType* T, double t) {
  const long long total = T->total;
  const int parts = T->QComplex ? 2 : 1;
  double* d = T->data.data();
#pragma omp parallel for schedule(static)
  // Each pass writes only its own element, so the threads need no locking. NaN fails the
  // comparison and is kept.
  for (long long e = 0; e < total; ++e)
    for (int p = 0; p < parts; ++p)
      if (std::fabs(d[parts * e + p]) < t) d[parts * e + p] = 0.0;
  return 0;
}

int CompactTensorToString(const CompactTensorType* T, DynamicString* out) {
  DynamicString s = InitDynamicString();
  const uint32_t rank = T->rank;
  std::vector<uint32_t> q(rank, 0);
  int depth = 0;
  bool lineBreak = false;
  for (uint32_t e = 0; e < T->total; ++e) {
    // One brace opens for each trailing zero index, since a zero there means a new block starts.
    // With dims 2, 2 the first element opens two braces and the third, at index 1, 0, opens one.
    for (int k = static_cast<int>(rank) - 1; k >= 0 && q[k] == 0; --k) {
      sprintfAdd(&s, " { ");
      ++depth;
    }
    if (T->QComplex) {
      const double re = T->data[2 * size_t(e)], im = T->data[2 * size_t(e) + 1];
      sprintfAdd(&s, "%24.14E", re);
      if (im < 0)
        sprintfAdd(&s, " - %24.14E I", std::fabs(im));
      else if (im > 0)
        sprintfAdd(&s, " + %24.14E I", std::fabs(im));
    } else {
      sprintfAdd(&s, "%24.14E", T->data[e]);
    }
    // Advances the index like an odometer: the last index that can grow does so, and those after
    // it return to zero.
    for (int l = static_cast<int>(rank) - 1; l >= 0; --l) {
      if (q[l] + 1 < T->dims[l]) {
        ++q[l];
        break;
      }
      q[l] = 0;
    }
    // The trailing zeros left by the step show which blocks just ended. Stopping at k = 1 leaves
    // the outermost brace open, so that rank, name, dimension and variant are printed inside it
    // before the last line closes it.
    for (int k = static_cast<int>(rank) - 1; k >= 1 && q[k] == 0; --k) {
      sprintfAdd(&s, " } ");
      --depth;
      lineBreak = true;
    }
    if (e + 1 < T->total) {
      sprintfAdd(&s, ",");
      if (lineBreak) {
        sprintfAdd(&s, "\n");
        for (int k = 0; k < depth; ++k) sprintfAdd(&s, "   ");
        lineBreak = false;
      }
    }
  }
  sprintfAdd(&s, ",\n   rank = %d ", int(rank));
  sprintfAdd(&s, ",\n   name = %s ", T->name.c_str());
  sprintfAdd(&s, ",\n   dimension = { ");
  for (uint32_t k = 0; k < rank; ++k) sprintfAdd(&s, k == 0 ? "%d " : ", %d ", int(T->dims[k]));
  sprintfAdd(&s, "} ");
  sprintfAdd(&s, ",\n   variant = { ");
  for (uint32_t k = 0; k < rank; ++k) {
    const char* flag = T->variant[k] == 1 ? "true " : "false ";
    sprintfAdd(&s, k == 0 ? "%s" : ", %s", flag);
  }
  sprintfAdd(&s, "}");
  sprintfAdd(&s, "\n }\n");
  *out = s;
  return 0;
}

int CompactTensorToString(const CompactTensorType* T, char** out) {
  DynamicString s;
  // s is not freed here because its buffer passes to the caller through out.
  CompactTensorToString(T, &s);
  *out = s.text;
  return 0;
}
