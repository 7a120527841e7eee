// Dense tensor of any rank: record, initialisation, copy and release, demotion of complex storage
// to real, chopping of small elements and the text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/dynamic_string.h"

// Elements in row-major order over the indices (the last index varies fastest); a real element is
// one double, a complex element two (real part first). The caller sets rank, dims, variant,
// QComplex and QUserdata before InitCompactTensor; dims and variant hold at least `rank` values.
// QUserdata marks a record owned by a script value: the free functions then leave it alone.
struct CompactTensorType {
  std::string name;             // "Tensor" after InitCompactTensor
  uint32_t rank = 0;            // number of indices
  std::vector<uint32_t> dims;   // size of each index
  uint32_t total = 0;           // number of elements, the product of the dims (1 for rank 0)
  std::vector<uint8_t> variant; // one flag per index; 1 prints "true", anything else "false"
  int32_t QComplex = 0;
  std::vector<double> data;     // total doubles (real) or 2 total doubles (complex)
  uint8_t QUserdata = 0;
};

// Status 0, or 1 when the element count exceeds 2^32 - 1, dims or variant hold fewer than rank
// values, or the storage cannot be allocated (with a message).
int InitCompactTensor(CompactTensorType* T);
void FreeCompactTensor(CompactTensorType* T);
void FreeCompactTensorIncludingPointer(CompactTensorType* T);  // T from new
// D becomes a deep copy of S (QUserdata included); 1 when the storage cannot be allocated.
int CompactTensorCopy(const CompactTensorType* S, CompactTensorType* D);
void MakeCompactComplexTensorReal(CompactTensorType* T);
// Every stored double of absolute value below t becomes 0 (parts of complex elements separately).
int CompactTensorChop(CompactTensorType* T, double t);
// The text form in a fresh DynamicString (caller frees it) or a malloc'd buffer (caller frees it).
int CompactTensorToString(const CompactTensorType* T, DynamicString* out);
int CompactTensorToString(const CompactTensorType* T, char** out);
