// One operator applied to a block of functions sharing one basis: jointly (one determinant copy,
// ladder application and look-up serve every member) or member by member (the first member
// grows the basis, the others are projected onto it).
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "host/parallel_work.h"
#include "host/verbosity.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/apply/partitioned_merge.h"

#include <omp.h>

#include <algorithm>
#include <memory>

namespace korvan::apply {
namespace {

// The messages one kernel prints when it fails. init0 and final go through puts, which adds the
// line end; inLoop is printed with "%s" and carries whatever line break it needs itself; initI is
// used as a format and must consume exactly one int.
struct BlockTexts {
  const char* init0;
  const char* initI;  // printf format with the member index
  const char* inLoop;
  const char* final;
};

// Contributions a thread collects before it takes the lock. A flush follows as soon as the count
// reaches 128, so the buffers are indexed from 0 to 127 at most and are sized from this constant.
constexpr unsigned kPairs = 128;

// While a team runs the flag only goes from 0 to 1, so several failing threads may set it in any
// order. It stands in for a return or break, which OpenMP does not allow out of a worksharing
// loop.
void SetFlag(int* flag) {
#pragma omp atomic write
  *flag = 1;
#pragma omp flush
}
// A thread may see the flag late; that costs only some wasted iterations, because the verdict is
// read again after the parallel region, whose closing barrier makes the write visible.
int ReadFlag(const int* flag) {
  int v;
#pragma omp atomic read
  v = *flag;
  return v;
}

// Releases members 1 .. count-1 (their coefficients only) and member 0 with the shared basis.
void ReleaseBlock(WaveFunctionType* Opsi, unsigned count) {
  // count is the number of members already initialised and must be at least 1. Member 0 goes last
  // because the others refer to its basis; with count = 1 the loop is empty and only member 0 is
  // freed.
  for (unsigned i = 1; i < count; ++i) WaveFunctionFreeValues(&Opsi[i]);
  WaveFunctionFree(&Opsi[0]);
}

// Elements of psi applied between two merges, which bounds what the buffers hold. N = 40000 gives
// three rounds: 1 to 16384, 16385 to 32768 and 32769 to 40000.
constexpr long kRound = 16384;
constexpr long kPartitionedFrom = 2048;

// The joint application with the owner-computes merge (see the single-function kernels), into
// the initialised empty block Opsi. False on failure (messages printed; the block releasable).
template <OpKind K, bool PsiC>
bool BlockPartitioned(const OperatorType& O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n,
                      const BlockTexts& texts, int threads, const TermTable<K>& terms) {
  // The result is real only for a real operator on real functions; kind M always counts as complex
  // here, whatever psi is.
  constexpr bool OutC = !(K == OpKind::R && !PsiC);
  const char* addLine = OutC ? "ComplexBlockWaveFunctionAddElement failed in ComplexBlockWaveFunctionAddElementOMPMiniFlush"
                             : "RealBlockWaveFunctionAddElement failed in RealBlockWaveFunctionAddElementOMPMiniFlush";
  const long N = psi[0].N;
  const unsigned nw = psi[0].NWord;
  // The determinants are read from psi[0] alone, so coefficient j of every member must belong to
  // determinant j of psi[0]. Nothing here checks that the members really share their basis.
  const BasisView basis(psi[0]);
  std::vector<CoefView> coef;
  std::vector<char> memberComplex(n);
  for (unsigned k = 0; k < n; ++k) {
    coef.emplace_back(psi[k]);
    memberComplex[k] = psi[k].QComplex != 0;
  }
  std::unique_ptr<PartitionedMerge> merge;
  try {
    merge.reset(new PartitionedMerge(nw, psi[0].NBitsKey, OutC, unsigned(threads), n, 0, uint64_t(N)));
  } catch (const std::bad_alloc&) {
    std::puts(addLine);
    std::puts(texts.final);
    std::fflush(stdout);
    return false;
  }
  const long partitions = merge->Partitions();
  // Every thread's determinant and values are made here: a thread that could not make its own
  // inside the team would end the program.
  const size_t perScratch = korvan::ThreadSliceStride<uint8_t>(nw == 0 ? 1 : nw);
  // One slice per thread: n real parts followed by n imaginary parts, hence the factor 2 and im =
  // re + n below. The imaginary half exists for a real result too.
  const size_t perValues = korvan::ThreadSliceStride<double>(2 * size_t(n));
  std::vector<uint8_t> scratches;
  std::vector<double> values;
  try {
    scratches.resize(size_t(threads) * perScratch);
    values.resize(size_t(threads) * perValues);
  } catch (const std::bad_alloc&) {
    std::puts(addLine);
    std::puts(texts.final);
    std::fflush(stdout);
    return false;
  }
  int failed = 0;
#pragma omp parallel num_threads(threads)
  {
    const unsigned tid = unsigned(omp_get_thread_num());
    double* const re = values.data() + size_t(tid) * perValues;
    double* const im = re + n;
    uint8_t* scratch = scratches.data() + size_t(tid) * perScratch;
    // Every thread runs this loop itself with the same bounds, since all threads of a team must
    // meet the same worksharing loops in the same order. A failure therefore skips work inside the
    // rounds but never leaves this loop early.
    for (long r0 = 1; r0 <= N; r0 += kRound) {
      const long r1 = std::min(N, r0 + kRound - 1);
#pragma omp for schedule(static)
      // The static schedule gives each thread one contiguous stretch, on 4 threads 1 to 4096, 4097
      // to 8192 and so on in a full round, so buffers folded in thread order follow the order of
      // j. The barrier at the loop's end is needed: merging must not start while a thread still
      // emits.
      for (long j = r0; j <= r1; ++j) {
        if (ReadFlag(&failed)) continue;
        const uint8_t* src = basis.Det(unsigned(j));
        // The exception has to be caught within the iteration, since one that escapes the parallel
        // region ends the program. It is turned into the shared flag instead.
        try {
          terms.ForEachApplied(src, scratch, nw, [&](const Term& t, double f) {
            // The look-up for the determinant now in scratch is done once per term, while this
            // loop works out the n coefficients that go with it; EmitBlock then hands over all of
            // them together.
            for (unsigned k = 0; k < n; ++k) {
              const double a = coef[k].Re(unsigned(j));
              const double b = PsiC && memberComplex[k] ? coef[k].Im(unsigned(j)) : 0.0;
              ContributionValue<PsiC>(t, f, a, b, re[k], im[k]);
            }
            merge->EmitBlock(tid, scratch, re, im);
            return true;
          });
        } catch (const std::bad_alloc&) {
          std::puts(addLine);
          std::printf("%s", texts.inLoop);
          std::fflush(stdout);
          SetFlag(&failed);
        }
      }
      // Whichever thread merges a partition, it folds the buffers in thread order: the result
      // does not depend on the assignment, so a thread held up elsewhere hands its share on.
#pragma omp for schedule(dynamic, 4)
      for (long p = 0; p < partitions; ++p) {
        try {
          merge->Merge(unsigned(p));
        } catch (const std::bad_alloc&) {
          std::puts(addLine);
          std::puts(texts.final);
          std::fflush(stdout);
          SetFlag(&failed);
        }
      }
    }
  }
  if (failed) return false;
  const uint64_t total = merge->Number();
  auto fail = [&]() {
    std::puts(addLine);
    std::puts(texts.final);
    std::fflush(stdout);
    return false;
  };
  // Element numbers are 32 bits wide, so a merged count that does not fit is refused before it is
  // narrowed to unsigned below.
  if (total >= uint64_t(UINT32_MAX)) return fail();
  // Elements are numbered from 1, so the highest index is total itself and lies in page total /
  // kPageSize. A total of exactly 2 * kPageSize therefore needs three pages. The loop starts at 1
  // because initialisation has already provided page 0.
  const unsigned pages = unsigned(total / kPageSize) + 1;
  for (unsigned p = 1; p < pages; ++p) {
    if (!Opsi[0].Next->AddPage(kPageSize, false) || !Opsi[0].Determinant->AddPage(size_t(kPageSize) * nw, false))
      return fail();
    // The chain links and determinants belong to the shared basis and grow once, through Opsi[0];
    // the coefficients are separate, so each member needs its own new page.
    for (unsigned k = 0; k < n; ++k) {
      if (!Opsi[k].ValueRe->AddPage(kPageSize, false) || (OutC && !Opsi[k].ValueIm->AddPage(kPageSize, false)))
        return fail();
      Opsi[k].NBlok = p + 1;
    }
  }
  std::vector<CoefView> out;
  // The views and page pointers are gathered only after the last page has been added, so that the
  // parallel write-out finds every page in place and adds none itself.
  for (unsigned k = 0; k < n; ++k) out.emplace_back(Opsi[k]);
  std::vector<uint8_t*> detPages(pages);
  std::vector<uint32_t*> nextPages(pages);
  for (unsigned p = 0; p < pages; ++p) {
    detPages[p] = Opsi[0].Determinant[p];
    nextPages[p] = Opsi[0].Next[p];
  }
  uint32_t* heads = Opsi[0].KeyList.get()->data();
#pragma omp parallel for schedule(static) num_threads(threads)
  // No lock is taken here: the write-out relies on each partition having its own elements and hash
  // heads, which is also why the partitions may be written in any order.
  for (long p = 0; p < partitions; ++p) merge->WriteOut(unsigned(p), out, detPages, nextPages, heads);
  // Each member carries its own element count although the basis is shared, so all of them must be
  // set to the same number.
  for (unsigned k = 0; k < n; ++k) Opsi[k].N = unsigned(total);
  return true;
}

// Applies O to all members in one pass. Member 0 is created with an empty basis, the others are
// attached to it, and the merge scheme is then chosen. Any failure releases what was initialised,
// so after status 1 the caller has nothing to free; n = 0 leaves Opsi untouched.
template <OpKind K, bool PsiC>
int BlockKernel(const OperatorType& O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n,
                const BlockTexts& texts) {
  constexpr bool OutC = !(K == OpKind::R && !PsiC);
  if (n == 0) return 0;
  // The kind, particle numbers and key width are filled in first, because WaveFunctionInit gets
  // nothing but the function itself to work from.
  Opsi[0].QComplex = OutC ? 1 : 0;
  Opsi[0].NFermion = psi[0].NFermion;
  Opsi[0].NBoson = psi[0].NBoson;
  Opsi[0].NBitsKey = psi[0].NBitsKey;
  if (WaveFunctionInit(&Opsi[0]) != 0) {
    std::puts(texts.init0);
    return 1;
  }
  for (unsigned i = 1; i < n; ++i) {
    if (WaveFunctionInitCopyBasis(&Opsi[i], Opsi[0]) != 0) {
      std::printf(texts.initI, int(i));
      // Member i failed, so exactly i members are ready: with i = 2, members 1 and 0 are released
      // and member 2 is left alone.
      ReleaseBlock(Opsi, i);
      return 1;
    }
  }
  const long N = psi[0].N;
  const unsigned nw = psi[0].NWord;
  const BasisView basis(psi[0]);
  const TermTable<K> terms(O, uint64_t(N));
  std::vector<CoefView> coef;
  std::vector<char> memberComplex(n);
  coef.reserve(n);
  for (unsigned k = 0; k < n; ++k) {
    coef.emplace_back(psi[k]);
    memberComplex[k] = psi[k].QComplex != 0;  // a real member of a complex block reads b = 0
  }
  const GrowthMerge requested = CurrentGrowthMerge();
  if (requested == GrowthMerge::Automatic || requested == GrowthMerge::Partitioned) {
    // At the limit of nested parallelism a new region would get one thread only, whatever
    // omp_get_max_threads says. The merge and the per-thread slices are sized from this number, so
    // it is settled before they are made.
    const int threads = omp_get_active_level() >= omp_get_max_active_levels() ? 1 : omp_get_max_threads();
    // One thread takes the partitioned merge too: its result is that of every thread count.
    if (requested == GrowthMerge::Partitioned || N >= kPartitionedFrom) {
      if (!BlockPartitioned<K, PsiC>(O, psi, Opsi, n, texts, threads, terms)) {
        // BlockPartitioned only prints its messages; releasing the block is left to this place for
        // all its ways of failing.
        ReleaseBlock(Opsi, n);
        return 1;
      }
      return 0;
    }
  }
  int failed = 0;
  // Left to itself (below the size of the partitioned merge) the locked merge runs on one
  // thread: several add their contributions in the order they happen to arrive, so that the
  // same product would differ from call to call in its last bits; at these sizes the lock
  // takes most of what the threads would gain.
  const bool teamed =
      requested != GrowthMerge::Automatic && korvan::WorthParallel(double(N) * double(n) * double(terms.Size()));
  // Every thread's buffers, on the heap (128 x n values can be far larger than a thread's stack),
  // made before the team: a thread that failed to make its own inside it ended the program from
  // that thread, beside the others still running.
  const size_t perWord = nw == 0 ? 1 : nw, perScratch = korvan::ThreadSliceStride<uint8_t>(perWord);
  const size_t perDets = korvan::ThreadSliceStride<uint8_t>(size_t(kPairs) * perWord);
  const size_t perValues = korvan::ThreadSliceStride<double>(size_t(kPairs) * n);
  // The region below has no num_threads clause, so its team cannot exceed omp_get_max_threads and
  // every thread number finds its slice, also when the region runs on one thread.
  const size_t most = size_t(std::max(1, omp_get_max_threads()));
  std::vector<uint8_t> scratches, detStore;
  std::vector<double> reStore, imStore;
  try {
    scratches.resize(most * perScratch);
    detStore.resize(most * perDets);
    reStore.resize(most * perValues);
    if (OutC) imStore.resize(most * perValues);
  } catch (const std::bad_alloc&) {
    AllocFailed();
  }
#pragma omp parallel if(teamed)
  {
    const size_t me = size_t(omp_get_thread_num());
    uint8_t* const scratch = scratches.data() + me * perScratch;
    uint8_t* const dets = detStore.data() + me * perDets;
    double* const vre = reStore.data() + me * perValues;
    double* const vim = OutC ? imStore.data() + me * perValues : nullptr;
    unsigned count = 0;
    // Returns true on failure, not on success; an empty buffer counts as no failure. count is
    // passed by address because the kernel never sets it back to 0 itself and relies on the flush
    // for that.
    auto flush = [&]() -> bool {
      if (count == 0) return false;
      if constexpr (OutC)
        return ComplexBlockWaveFunctionAddElementOMPMiniFlush(Opsi, &count, dets, vre, vim, n) != 0;
      else
        return RealBlockWaveFunctionAddElementOMPMiniFlush(Opsi, &count, dets, vre, n) != 0;
    };
#pragma omp for schedule(static)
    for (long j = 1; j <= N; ++j) {
      if (ReadFlag(&failed)) continue;
      const uint8_t* src = basis.Det(unsigned(j));
      terms.ForEachApplied(src, scratch, nw, [&](const Term& t, double f) {
        // Contribution number count keeps its n values from count * n and its determinant from
        // count * nw. With n = 3 and count = 5 the values land in slots 15 to 17.
        double* re = vre + size_t(count) * n;
        double* im = OutC ? vim + size_t(count) * n : nullptr;
        for (unsigned k = 0; k < n; ++k) {
          const double a = coef[k].Re(unsigned(j));
          const double b = PsiC && memberComplex[k] ? coef[k].Im(unsigned(j)) : 0.0;
          double r, i;
          ContributionValue<PsiC>(t, f, a, b, r, i);
          re[k] = r;
          if constexpr (OutC) im[k] = i;
        }
        DetCopy(dets + size_t(count) * nw, scratch, nw);
        // count is raised only after values and determinant are both stored, and the flush is
        // reached only when the buffer is full, so most calls cost no lock.
        if (++count == kPairs && flush()) {
          std::printf("%s", texts.inLoop);
          std::fflush(stdout);
          SetFlag(&failed);
          return false;
        }
        return true;
      });
    }
    // Each thread may still hold up to 127 contributions when the loop ends; without this last
    // flush they would be missing from the result.
    if (flush()) {
      std::puts(texts.final);
      std::fflush(stdout);
      SetFlag(&failed);
    }
  }
  if (failed) {
    ReleaseBlock(Opsi, n);
    return 1;
  }
  return 0;
}

constexpr BlockTexts kBlockRR = {"Could not initialize Opsi[0] in BlockOperatorPsiRR",
                                 "Could not initialize Opsi[%i] in BlockOperatorPsiRR\n",
                                 "RealWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiRR\n 01",
                                 "RealBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiRR 02"};
constexpr BlockTexts kBlockRC = {"Could not initialize Opsi[0] in BlockOperatorPsiRC",
                                 "Could not initialize Opsi[%i] in BlockOperatorPsiRC\n",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiRC\n 01",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiRC 02"};
constexpr BlockTexts kBlockCR = {"Could not initialize Opsi[0] in BlockOperatorPsiCR",
                                 "Could not initialize Opsi[%i] in BlockOperatorPsiCR\n",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiCR\n 01",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiCR 02"};
constexpr BlockTexts kBlockCC = {"Could not initialize Opsi[0] in BlockOperatorPsiCC",
                                 "Could not initialize Opsi[%i] in BlockOperatorPsiCC\n",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiCC\n 01",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiCC 02"};
constexpr BlockTexts kBlockMR = {"Could not initialize Opsi[0] in BlockOperatorPsiRR",
                                 "Could not initialize Opsi[%i] in BlockOperatorPsiRR\n",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiMR\n 01",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiMR 02"};
constexpr BlockTexts kBlockMC = {"Could not initialize Opsi[0] in BlockOperatorPsiMC",
                                 "Could not initialize Opsi[%i] in BlockOperatorPsiMC\n",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiMC\n 01",
                                 "ComplexBlockWaveFunctionAddElementOMPMiniFlush failed in BlockOperatorPsiMC 02"};

// Members of one block share one kind: when any member is complex, the real ones are made
// complex (zero imaginary parts). 0, or 1 when memory runs out.
int PromoteToOneKind(WaveFunctionType* block, unsigned n) {
  // The first pass settles whether anything must change, so an all-real block stays real. The
  // second uses each real member as source and target at once; if it fails, members before it have
  // already been converted.
  bool anyComplex = false;
  for (unsigned k = 0; k < n; ++k) anyComplex = anyComplex || block[k].QComplex != 0;
  if (!anyComplex) return 0;
  for (unsigned k = 0; k < n; ++k)
    if (block[k].QComplex == 0 && MakeComplexWaveFunctionFromReal(&block[k], block[k]) != 0) return 1;
  return 0;
}

// The pre-allocated kernel for one member, by the operator's kind and the member's own kind.
int PreAllocatedFor(const OperatorType& O, const WaveFunctionType* psi, WaveFunctionType* Opsi) {
  return OperatorPsiConserveBasisPreAllocated(&O, psi, Opsi);
}

// The serial steps; `restricted` selects the first-member kernel and the texts. Failures of
// the members' kernels are passed on as status 1 (after their own lines).
int SerialSteps(const OperatorType& O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n,
                const DeterminantRestrictionType* R) {
  // A null R means no restriction. Member 0 is computed first and fixes the basis; only then are
  // the others attached and filled, each by a kernel of its own.
  const bool restricted = R != nullptr;
  if (restricted) VerbosityPrintf(0x100, "Start of BlockOperatorPsiSerialRestricted\n");
  else VerbosityPrintf(0x2, "Start of BlockOperatorPsiSerial\n");
  if (n == 0) return 0;
  // On failure nothing is released here, unlike in the steps below: cleaning up Opsi[0] is left to
  // the kernel that failed.
  const int first = restricted ? OperatorPsiRestricted(O, psi[0], &Opsi[0], *R) : OperatorPsi(O, psi[0], &Opsi[0]);
  if (first != 0) {
    std::puts(restricted ? "OperatorPsi failed in BlockOperatorPsiSerialRestricted"
                         : "OperatorPsi failed in BlockOperatorPsiSerial");
    return 1;
  }
  // psi[0]'s own determinants join the basis (coefficient 0 where O did not reach them).
  if (WaveFunctionAddMultipliedUnionBasis(&Opsi[0], psi[0], 0.0) != 0) {
    std::puts("WaveFunctionAddMultipliedUnionBasis failed in BlockOperatorPsiSerial");
    WaveFunctionFree(&Opsi[0]);
    return 1;
  }
  if (n == 1) return 0;
  for (unsigned i = 1; i < n; ++i) {
    // The basis of member 0 must be final by now, since the coefficients of the others are laid
    // out to match it. That is why the determinants of psi[0] are joined before this loop.
    if (WaveFunctionInitCopyBasis(&Opsi[i], Opsi[0]) != 0) {
      ReleaseBlock(Opsi, i);
      std::puts("WaveFunctionInitCopyBasis failed in BlockOperatorPsiSerial");
      return 1;
    }
  }
  for (unsigned j = 1; j < n; ++j) {
    if (PreAllocatedFor(O, &psi[j], &Opsi[j]) != 0) {
      std::puts("OperatorPsiConserveBasisPreAllocated failed in BlockOperatorPsiSerial");
      ReleaseBlock(Opsi, n);
      return 1;
    }
  }
  // Each member went through the kernel for its own kind, so a real operator on one real and one
  // complex function can leave a mixed block, which is evened out here.
  if (PromoteToOneKind(Opsi, n) != 0) {
    std::puts("MakeComplexWaveFunctionFromReal failed in BlockOperatorPsiSerial");
    ReleaseBlock(Opsi, n);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace korvan::apply

namespace ka = korvan::apply;
using ka::OpKind;

// The two letters fix the template arguments, and nothing checks them against the data. With PsiC
// false the imaginary parts of psi are not read, so a direct caller must pick the variant that
// fits the whole block.
int BlockOperatorPsiRR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  return ka::BlockKernel<OpKind::R, false>(O, psi, Opsi, n, ka::kBlockRR);
}
int BlockOperatorPsiRC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  return ka::BlockKernel<OpKind::R, true>(O, psi, Opsi, n, ka::kBlockRC);
}
int BlockOperatorPsiCR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  return ka::BlockKernel<OpKind::C, false>(O, psi, Opsi, n, ka::kBlockCR);
}
int BlockOperatorPsiCC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  return ka::BlockKernel<OpKind::C, true>(O, psi, Opsi, n, ka::kBlockCC);
}
int BlockOperatorPsiMR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  return ka::BlockKernel<OpKind::M, false>(O, psi, Opsi, n, ka::kBlockMR);
}
int BlockOperatorPsiMC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  return ka::BlockKernel<OpKind::M, true>(O, psi, Opsi, n, ka::kBlockMC);
}

int BlockOperatorPsi(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  if (n == 0) return 0;
  // This test comes before the kinds are looked at, and it also changes the method: restricted
  // products are not applied jointly but member by member through SerialSteps.
  if (O.Restrictions.N > 0) return BlockOperatorPsiRestricted(O, psi, Opsi, O.Restrictions, n);
  // A block with any complex member is applied as complex, so that no imaginary part is lost.
  bool psiC = false;
  for (unsigned k = 0; k < n; ++k) psiC = psiC || psi[k].QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R: return psiC ? BlockOperatorPsiRC(O, psi, Opsi, n) : BlockOperatorPsiRR(O, psi, Opsi, n);
    case OpKind::C: return psiC ? BlockOperatorPsiCC(O, psi, Opsi, n) : BlockOperatorPsiCR(O, psi, Opsi, n);
    default: return psiC ? BlockOperatorPsiMC(O, psi, Opsi, n) : BlockOperatorPsiMR(O, psi, Opsi, n);
  }
}

int BlockOperatorPsiSerial(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n) {
  // The pointer refers to this function's own copy of O, which lives until the call returns.
  if (O.Restrictions.N > 0) return ka::SerialSteps(O, psi, Opsi, n, &O.Restrictions);
  return ka::SerialSteps(O, psi, Opsi, n, nullptr);
}
// The R given here is used whatever O.Restrictions holds, and the restricted route is taken even
// when R.N is 0. Note the order of the arguments: n comes before R, the reverse of
// BlockOperatorPsiRestricted.
int BlockOperatorPsiSerialRestricted(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n,
                                     DeterminantRestrictionType R) {
  return ka::SerialSteps(O, psi, Opsi, n, &R);
}

// All six variants share one body, so the letters select only the name; the kinds are sorted out
// inside SerialSteps. The early return for n = 0 also keeps its start message from being printed.
#define KORVAN_BLOCK_RESTRICTED(XY)                                                                 \
  int BlockOperatorPsiRestricted##XY(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, \
                                     DeterminantRestrictionType R, unsigned n) {                    \
    if (n == 0) return 0;                                                                           \
    return ka::SerialSteps(O, psi, Opsi, n, &R);                                                    \
  }
KORVAN_BLOCK_RESTRICTED(RR)
KORVAN_BLOCK_RESTRICTED(RC)
KORVAN_BLOCK_RESTRICTED(CR)
KORVAN_BLOCK_RESTRICTED(CC)
KORVAN_BLOCK_RESTRICTED(MR)
KORVAN_BLOCK_RESTRICTED(MC)
#undef KORVAN_BLOCK_RESTRICTED

int BlockOperatorPsiRestricted(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                               DeterminantRestrictionType R, unsigned n) {
  if (n == 0) return 0;
  // Looking at psi[0] alone loses nothing, unlike in the joint kernels, because every variant runs
  // the same steps and later members are treated by their own kind.
  const bool psiC = psi[0].QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R:
      return psiC ? BlockOperatorPsiRestrictedRC(O, psi, Opsi, R, n) : BlockOperatorPsiRestrictedRR(O, psi, Opsi, R, n);
    case OpKind::C:
      return psiC ? BlockOperatorPsiRestrictedCC(O, psi, Opsi, R, n) : BlockOperatorPsiRestrictedCR(O, psi, Opsi, R, n);
    default:
      return psiC ? BlockOperatorPsiRestrictedMC(O, psi, Opsi, R, n) : BlockOperatorPsiRestrictedMR(O, psi, Opsi, R, n);
  }
}

int BlockOperatorPsiSerialConserveBasisPreAllocated(OperatorType O, const WaveFunctionType* psi,
                                                    WaveFunctionType* Opsi, unsigned n) {
  // Every Opsi[k] must already hold a basis. One failing member does not stop the rest: all are
  // tried, the kinds are still evened out, and status 1 is returned at the end. Nothing is
  // released, so the block stays with the caller.
  int status = 0;
  for (unsigned k = 0; k < n; ++k)
    if (OperatorPsiConserveBasisPreAllocated(&O, &psi[k], &Opsi[k]) != 0) status = 1;
  if (ka::PromoteToOneKind(Opsi, n) != 0) {
    std::puts("MakeComplexWaveFunctionFromReal failed in BlockOperatorPsiSerialConserveBasisPreAllocated");
    status = 1;
  }
  return status;
}
