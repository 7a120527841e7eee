// Storage helpers shared by the operator sources. The term arrays are fields of a shallow handle
// (copies share them), so they are plain arrays released by FreeOperator; every allocation of
// them goes through these few functions.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "manybody/operator/operator.h"

namespace korvan::operator_storage {

// Resizes p to n elements of a trivially copyable type; on failure p keeps its old array.
template <class T>
inline bool Resize(T*& p, size_t n) {
  if (n == 0) {
    std::free(p);
    p = nullptr;
    return true;
  }
  void* q = std::realloc(p, n * sizeof(T));
  if (q == nullptr) return false;
  p = static_cast<T*>(q);
  return true;
}

template <class T>
inline T* AllocateZeroed(size_t n) {
  return static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T)));
}

template <class T>
inline void Release(T*& p) {
  std::free(p);
  p = nullptr;
}

// Capacity step of a block: the operator's mode count, at least one term.
inline uint32_t GrowthStep(const OperatorType* O) {
  const uint32_t step = O->NFermion + O->NBoson;
  return step == 0 ? 1u : step;
}

// Releases the term arrays of block k (not its hash table).
inline void ReleaseTerms(OperatorFixedLengthType& B) {
  Release(B.o);
  Release(B.Next);
  Release(B.VRe);
  Release(B.V);
}

// Real values v become (v, 0) in a new complex array of NAloc entries. A block without term
// arrays is left as it is (it becomes complex at its first complex insert). False when the
// array cannot be allocated; the block is then unchanged.
inline bool PromoteBlock(OperatorFixedLengthType& B) {
  if (B.QComplex == 1 || B.NAloc == 0) return true;
  Complex16* v = static_cast<Complex16*>(std::malloc(sizeof(Complex16) * B.NAloc));
  if (v == nullptr) return false;
  for (uint32_t t = 0; t < B.N; ++t) v[t] = Complex16{B.VRe[t], 0.0};
  for (uint32_t t = B.N; t < B.NAloc; ++t) v[t] = Complex16{0.0, 0.0};
  Release(B.VRe);
  B.V = v;
  B.QComplex = 1;
  return true;
}

inline bool ModeCountFits(uint32_t NFermion, uint32_t NBoson) {
  return static_cast<uint64_t>(NFermion) + NBoson <= kMaxOperatorModes;
}

}  // namespace korvan::operator_storage

namespace korvan::operator_storage {

// Operations that read a source while they grow a target get their own copy of the source when
// the caller passes the target itself (or a handle sharing its blocks): growth would otherwise
// move the arrays being read.
class DetachedSource {
 public:
  DetachedSource(const OperatorType* target, const OperatorType& source) : source_(source) {
    if (source.l != target->l) return;
    owned_ = true;
    ok_ = OperatorCopy(&copy_, source) == 0;
    source_ = copy_;
  }
  ~DetachedSource() {
    if (owned_) FreeOperator(&copy_);
  }
  DetachedSource(const DetachedSource&) = delete;
  DetachedSource& operator=(const DetachedSource&) = delete;
  bool ok() const { return ok_; }
  const OperatorType& get() const { return source_; }

 private:
  OperatorType source_;
  OperatorType copy_{};
  bool owned_ = false;
  bool ok_ = true;
};

}  // namespace korvan::operator_storage
