// O|psi> into a new basis that grows while the operator is applied, with or without a
// determinant restriction on the determinants reached.
#include <omp.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/parallel_work.h"
#include "host/piece_pool.h"
#include "manybody/apply/kernel_support.h"
#include "manybody/apply/operator_apply.h"
#include "manybody/apply/parallel_basis_builder.h"
#include "manybody/apply/partitioned_merge.h"
#include "host/request_size.h"

namespace korvan::apply {
namespace {

std::atomic<GrowthMerge> growthMerge{GrowthMerge::Automatic};
std::atomic<double> growthRoundBytes{0.0};
// The most contributions one round of the last partitioned product buffered (for tests).
std::atomic<size_t> largestGrowthRound{0};
std::atomic<bool> growthRoundsOverlapped{true};

// Texts of one kind function; the in-loop texts of the mixed restricted kinds depend on whether
// a real or a complex length block was being applied when the flush failed.
struct GrowTexts {
  const char* init;
  const char* inLoopRealBlock;
  const char* inLoopComplexBlock;
  const char* final;
};

constexpr unsigned kPairs = 128;

// Moves the builder's elements into Opsi (which holds one empty page after initialisation).
// False when a page cannot be taken; Opsi is then still a valid record for WaveFunctionFree.
bool AdoptBuilder(const ParallelBasisBuilder& builder, WaveFunctionType* Opsi, bool complexOut) {
  const unsigned n = builder.Count();
  const unsigned pages = n / kPageSize + 1;
  const unsigned nword = Opsi->NWord;
  for (unsigned p = 1; p < pages; ++p) {
    if (!Opsi->ValueRe->AddPage(kPageSize, false)) return false;
    if (complexOut && !Opsi->ValueIm->AddPage(kPageSize, false)) return false;
    if (!Opsi->Next->AddPage(kPageSize, false)) return false;
    if (!Opsi->Determinant->AddPage(size_t(kPageSize) * nword, false)) return false;
    Opsi->NBlok = p + 1;
  }
  const std::vector<uint32_t>& heads = builder.Heads();
  uint32_t* keys = Opsi->KeyList.get()->data();
  const long nheads = long(heads.size());
#pragma omp parallel
  {
#pragma omp for schedule(static) nowait
    for (long h = 0; h < nheads; ++h) keys[h] = heads[h];
#pragma omp for schedule(static)
    for (long p = 0; p < long(pages); ++p) {
      const ParallelBasisBuilder::Page* src = builder.PageAt(unsigned(p));
      const unsigned used = p + 1 < long(pages) ? kPageSize : (n & kPageMask) + 1;
      if (src == nullptr) continue;  // only page 0 of an empty result
      std::memcpy(Opsi->ValueRe[p], src->re.get(), used * sizeof(double));
      if (complexOut) std::memcpy(Opsi->ValueIm[p], src->im.get(), used * sizeof(double));
      std::memcpy(Opsi->Next[p], src->next.get(), used * sizeof(uint32_t));
      std::memcpy(Opsi->Determinant[p], src->det.get(), size_t(used) * nword);
    }
  }
  Opsi->ValueRe[0][0] = 0.0;
  if (complexOut) Opsi->ValueIm[0][0] = 0.0;
  Opsi->N = n;
  return true;
}

void SetFlag(int* flag) {
#pragma omp atomic write
  *flag = 1;
#pragma omp flush
}
int ReadFlag(const int* flag) {
  int v;
#pragma omp atomic read
  v = *flag;
  return v;
}

// The bytes the threads' buffers of the partitioned merge may hold in one round: 16 bytes per
// element of psi (the result of a Hamiltonian's product has at least about as many), from 4 MB
// to 1 GB. A round ends when every piece has buffered its share, so the buffers stay within
// about twice this (a vector's growth) whatever the number of terms that reach each element; a
// fixed number of elements per round held 0.7 kB per determinant of the result for operators of
// a thousand terms per determinant.
inline double GrowthRoundBytes(long elements) {
  return std::min(1073741824.0, 16.0 * double(std::max<long>(elements, 262144)));
}

// Rounds of at most these bytes of contributions are emitted beside the merge of the round before
// (two rounds' buffers held at once).
constexpr double kOverlappedRoundBytes = 67108864.0;

// From this size of the result's pages on, the memory available is read between rounds.
constexpr double kCheckMemoryFrom = 67108864.0;

// Below this many elements of psi the buffers of the partitioned merge cost more than the lock
// they save.
constexpr long kPartitionedFrom = 2048;

// The contributions a round of the partitioned merge of a function of N elements is planned to
// buffer (all its pieces together).
size_t RoundCap(long N, size_t perContribution) {
  const double setBytes = growthRoundBytes.load(std::memory_order_relaxed);
  return setBytes > 0.0 ? std::max<size_t>(1, size_t(setBytes / double(perContribution)))
                        : std::max<size_t>(1024, size_t(GrowthRoundBytes(N) / double(perContribution)));
}

// A round's elements beside the rounds before: a round of elements with fewer contributions each
// than the one before grows at most this many times.
constexpr long kRoundGrowth = 4;

// The threads a growing product's region would get (one inside a serial nested region).
int GrowthThreads() { return omp_get_active_level() >= omp_get_max_active_levels() ? 1 : omp_get_max_threads(); }

// Whether the growing product of a function of N elements runs the partitioned merge.
// One thread takes it too: its result is that of every thread count.
bool TakesPartitionedMerge(long N) {
  const GrowthMerge requested = growthMerge.load(std::memory_order_relaxed);
  return requested == GrowthMerge::Partitioned || (requested == GrowthMerge::Automatic && N >= kPartitionedFrom);
}

const char* AddFailureLine(bool complexOut) {
  return complexOut ? "ComplexWaveFunctionAddElement failed in ComplexWaveFunctionAddElementOMPMiniFlush"
                    : "RealWaveFunctionAddElement failed in RealWaveFunctionAddElementOMPMiniFlush";
}

// The growing application with the owner-computes merge, into the initialised empty Opsi.
// Returns false on failure (messages printed; Opsi still a valid record to release).
template <OpKind K, bool PsiC, bool Restricted>
bool GrowPartitioned(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                     const DeterminantRestrictionType* R, const GrowTexts& texts, int threads) {
  constexpr bool OutC = !(K == OpKind::R && !PsiC);
  const long N = psi.N;
  const unsigned nw = psi.NWord;
  const BasisView basis(psi);
  const CoefView coef(psi);
  const TermTable<K> terms(O, uint64_t(psi.N));
  // A round is a run of consecutive elements, cut into `emitters` contiguous pieces, each with
  // buffers of its own; a partition folds the rounds in turn and a round's pieces in piece order,
  // which is the order of the elements. Every coefficient is then summed, and every element first
  // met, in the order of psi's elements and the terms, whichever threads took the pieces and
  // wherever the rounds end: one result at every thread count. Two pieces per thread: more make
  // more and shorter buffers, whose growth costs more than the balance gains.
  const unsigned emitters = unsigned(std::max(1, threads)) * 2;
  const long pieces = std::min<long>(long(emitters), N);
  const size_t perContribution = sizeof(uint32_t) + nw + (OutC ? 2 : 1) * sizeof(double);
  const size_t cap = RoundCap(N, perContribution);
  // Where a round's buffers are small beside the memory, the next round's contributions are
  // emitted into a second set of buffers while the partitions fold the last round's: the threads
  // that finished their pieces merge instead of waiting for the last piece (one wait a round
  // instead of two). Each partition folds the same buffers in the same order: the same sums.
  const bool overlapped = growthRoundsOverlapped.load(std::memory_order_relaxed) &&
                          double(cap) * double(perContribution) <= kOverlappedRoundBytes;
  std::unique_ptr<PartitionedMerge> merge;
  try {
    // The result holds at least about as many elements as psi (H's products more): its chains
    // are walked under twice that many slots, however few keys the function has (on a chain's
    // products of 20 M determinants 5 % faster than as many slots as psi's elements, 25 % than
    // under its 2^23 keys).
    merge.reset(new PartitionedMerge(nw, psi.NBitsKey, OutC, unsigned(threads), 1, emitters * (overlapped ? 2 : 1),
                                     2 * uint64_t(N)));
  } catch (const std::bad_alloc&) {
    std::puts(AddFailureLine(OutC));
    std::puts(texts.final);
    std::fflush(stdout);
    return false;
  }
  const long partitions = merge->Partitions();
  const size_t perElement = (OutC ? 2 : 1) * sizeof(double) + sizeof(uint32_t) + nw;
  // A partition's buffer of a piece keeps twice its even share of a round.
  merge->KeepAtMost(2 * cap / size_t(pieces) / size_t(partitions) + 16);
  // The rounds' lengths follow the contributions per element: of a sample of psi's elements for
  // the first round, of the round before for the others (neighbouring elements have about as
  // many), but never fewer than the sample's, so that a round holds about `cap` contributions and
  // a run of elements with few of them does not make the next round long where they rise again.
  // Where the rounds end changes no bit of the result, only the memory and the meetings.
  const auto counted = [&](long j, uint8_t* scratch) {
    size_t n = 0;
    terms.ForEachApplied(basis.Det(unsigned(j)), scratch, nw, [&](const Term&, double) {
      if constexpr (Restricted) {
        if (!PassesRestriction(scratch, *R, O.NBoson, O.NWord)) return true;
      }
      ++n;
      return true;
    });
    return n;
  };
  double perElementContributions = 0.0, sampled = 0.0;
  {
    std::vector<uint8_t> scratch(nw == 0 ? 1 : nw);
    const long samples = std::min<long>(N, 256);
    size_t n = 0;
    for (long k = 0; k < samples; ++k) n += counted(1 + k * N / samples, scratch.data());
    sampled = double(n) / double(std::max<long>(1, samples));
    perElementContributions = sampled;
  }
  largestGrowthRound.store(0, std::memory_order_relaxed);
  long next = 1;        // the first element of the next round
  long lastLength = 0;  // elements of the round before
  std::vector<size_t> made(size_t(std::max<long>(1, pieces)));
  // A piece stops after twice its share of a round (at an element's end), where its elements have
  // far more contributions than the plan took (a function whose elements with contributions lie
  // in one run after many without): the round then ends where the first piece that stopped did,
  // the pieces after it are dropped and emitted again, and the buffers hold at most about twice
  // a round whatever the order of psi's elements. 0: the piece ran to its end.
  const size_t pieceLimit = std::max<size_t>(64, 2 * cap / size_t(std::max<long>(1, pieces)));
  std::vector<long> stoppedAt(size_t(std::max<long>(1, pieces)), 0);
  // The next round's first element and length.
  const auto plan = [&]() -> std::pair<long, long> {
    const long remaining = N + 1 - next;
    long length = perElementContributions > 0.0 ? long(std::min(double(remaining), double(cap) / perElementContributions))
                                                : remaining;
    if (lastLength > 0) length = std::min(length, kRoundGrowth * lastLength);
    length = std::max<long>(1, std::min(length, remaining));
    const std::pair<long, long> round{next, length};
    next += length;
    lastLength = length;
    return round;
  };
  // After a round is emitted: the emitters of its pieces that are kept (the round cut after the
  // first piece that stopped, where the next one then starts), and its contributions per element.
  const auto settle = [&](const std::pair<long, long>& round) -> unsigned {
    long kept = pieces;
    for (long q = 0; q < pieces; ++q)
      if (stoppedAt[size_t(q)] != 0) {
        kept = q + 1;
        next = stoppedAt[size_t(q)];
        lastLength = next - round.first;
        break;
      }
    size_t n = 0, buffered = 0;
    for (long q = 0; q < pieces; ++q) buffered += made[size_t(q)];
    if (buffered > largestGrowthRound.load(std::memory_order_relaxed))
      largestGrowthRound.store(buffered, std::memory_order_relaxed);
    for (long q = 0; q < kept; ++q) n += made[size_t(q)];
    perElementContributions = std::max(sampled, double(n) / double(kept == pieces ? round.second : lastLength));
    return unsigned(kept);
  };
  int failed = 0;
  // Piece q of the round of `length` elements from `first`, into the buffers of emitters
  // set * emitters + q.
  const auto emit = [&](long q, unsigned set, long first, long length) {
    const long j0 = first + q * length / pieces, j1 = first + (q + 1) * length / pieces;
    size_t emitted = 0;
    long stop = 0;
    std::vector<uint8_t> scratchStore(nw == 0 ? 1 : nw);
    uint8_t* scratch = scratchStore.data();
    const unsigned emitter = set * emitters + unsigned(q);
    for (long j = j0; j < j1; ++j) {
      if (ReadFlag(&failed)) break;
      if (emitted > pieceLimit && j > j0) {
        stop = j;
        break;
      }
      const uint8_t* src = basis.Det(unsigned(j));
      const double a = coef.Re(unsigned(j));
      const double b = PsiC ? coef.Im(unsigned(j)) : 0.0;
      try {
        terms.ForEachApplied(src, scratch, nw, [&](const Term& t, double f) {
          if constexpr (Restricted) {
            if (!PassesRestriction(scratch, *R, O.NBoson, O.NWord)) return true;
          }
          double re, im;
          ContributionValue<PsiC>(t, f, a, b, re, im);
          merge->Emit(emitter, scratch, re, im);
          ++emitted;
          return true;
        });
      } catch (const std::bad_alloc&) {
        std::puts(AddFailureLine(OutC));
        std::printf("%s", texts.inLoopRealBlock);
        std::fflush(stdout);
        SetFlag(&failed);
      }
    }
    made[size_t(q)] = emitted;
    stoppedAt[size_t(q)] = stop;
  };
  // Partition p folds the first `kept` emitters of the set and drops the others' contributions.
  const auto fold = [&](long p, unsigned set, unsigned kept) {
    try {
      merge->Merge(unsigned(p), set * emitters, kept);
      if (kept < emitters) merge->Drop(unsigned(p), set * emitters + kept, emitters - kept);
    } catch (const std::bad_alloc&) {
      std::puts(AddFailureLine(OutC));
      std::puts(texts.final);
      std::fflush(stdout);
      SetFlag(&failed);
    }
  };
  const auto left = [&] { return next <= N; };
  // The result's pages, which the write-out takes beside the partitions, must still fit: a
  // product that cannot is stopped between rounds as one that ran out of memory, before the
  // system stops the process.
  const auto fits = [&] {
    const double pending = double(merge->Held()) * double(perElement);
    if (pending <= kCheckMemoryFrom) return true;
    const double available = AvailableMemoryBytes();
    if (available <= 0.0 || pending <= available) return true;
    std::printf("Error in OperatorPsi: the product holds %llu determinants and needs %.2f GB more to write them "
                "out, more than the %.2f GB the machine has available\n",
                static_cast<unsigned long long>(merge->Held()), pending / 1e9, available / 1e9);
    std::puts(AddFailureLine(OutC));
    std::fflush(stdout);
    return false;
  };
  if (overlapped && N > 0) {
    // Round r + 1 emitted (pieces first, so that they start at once) beside the merge of round r.
    unsigned set = 0;
    const std::pair<long, long> round = plan();
    korvan::RunPieces(pieces, [&](long q) { emit(q, set, round.first, round.second); });
    unsigned kept = settle(round);
    while (!failed) {
      if (!left()) {
        korvan::RunPieces(partitions, [&](long p) { fold(p, set, kept); });
        break;
      }
      const unsigned other = 1 - set;
      const std::pair<long, long> after = plan();
      korvan::RunPieces(pieces + partitions, [&](long k) {
        if (k < pieces) emit(k, other, after.first, after.second);
        else fold(k - pieces, set, kept);
      });
      kept = settle(after);
      set = other;
      if (failed) break;
      if (!fits()) return false;
    }
  }
  for (bool more = !overlapped && N > 0; more && !failed;) {
    const std::pair<long, long> round = plan();
    korvan::RunPieces(pieces, [&](long q) { emit(q, 0, round.first, round.second); });
    if (failed) break;
    const unsigned kept = settle(round);
    korvan::RunPieces(partitions, [&](long p) { fold(p, 0, kept); });
    more = left();
    if (failed || !more) break;
    if (!fits()) return false;
  }
  if (failed) return false;
  const uint64_t total = merge->Number();
  if (total >= uint64_t(UINT32_MAX)) {
    std::puts(AddFailureLine(OutC));
    std::puts(texts.final);
    std::fflush(stdout);
    return false;
  }
  const unsigned pages = unsigned(total / kPageSize) + 1;
  for (unsigned p = 1; p < pages; ++p) {
    if (!Opsi->ValueRe->AddPage(kPageSize, false) || (OutC && !Opsi->ValueIm->AddPage(kPageSize, false)) ||
        !Opsi->Next->AddPage(kPageSize, false) || !Opsi->Determinant->AddPage(size_t(kPageSize) * nw, false)) {
      std::puts(AddFailureLine(OutC));
      std::puts(texts.final);
      std::fflush(stdout);
      return false;
    }
    Opsi->NBlok = p + 1;
  }
  const std::vector<CoefView> out{CoefView(*Opsi)};
  std::vector<uint8_t*> detPages(pages);
  std::vector<uint32_t*> nextPages(pages);
  for (unsigned p = 0; p < pages; ++p) {
    detPages[p] = Opsi->Determinant[p];
    nextPages[p] = Opsi->Next[p];
  }
  uint32_t* heads = Opsi->KeyList.get()->data();
  korvan::RunPieces(partitions, [&](long p) { merge->WriteOut(unsigned(p), out, detPages, nextPages, heads); });
  Opsi->N = unsigned(total);
  return true;
}

// One kind function of the growing family. K, PsiC: the kind letters; Restricted: the
// determinants reached must pass R.
template <OpKind K, bool PsiC, bool Restricted>
int GrowKernel(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
               const DeterminantRestrictionType* R, const GrowTexts& texts) {
  constexpr bool OutC = !(K == OpKind::R && !PsiC);
  if constexpr (Restricted) {
    if (!RestrictionFits(*R, O.NWord)) {
      std::puts("Error in OperatorPsiRestricted: the restriction's masks do not fit the determinants");
      std::fflush(stdout);
      return 1;
    }
  }
  Opsi->QComplex = OutC ? 1 : 0;
  Opsi->NFermion = psi.NFermion;
  Opsi->NBoson = psi.NBoson;
  Opsi->NBitsKey = psi.NBitsKey;
  if (WaveFunctionInit(Opsi) != 0) {
    std::puts(texts.init);
    return 1;
  }
  const long N = psi.N;
  const unsigned nw = psi.NWord;
  const BasisView basis(psi);
  const CoefView coef(psi);
  const GrowthMerge requested = growthMerge.load(std::memory_order_relaxed);
  const int threads = GrowthThreads();
  if (TakesPartitionedMerge(N)) {
    if (!GrowPartitioned<K, PsiC, Restricted>(O, psi, Opsi, R, texts, threads)) {
      WaveFunctionFree(Opsi);
      return 1;
    }
    return 0;
  }
  const TermTable<K> terms(O, uint64_t(psi.N));
  int failed = 0;
  bool striped = false;
  ParallelBasisBuilder* builder = nullptr;
  std::unique_ptr<ParallelBasisBuilder> builderOwner;

  // Left to itself (below the size of the partitioned merge) the locked merge runs on one
  // thread: several add their contributions in the order they happen to arrive, so that the
  // same product would differ from call to call in its last bits; at these sizes the lock
  // takes most of what the threads would gain.
  const bool teamed = requested != GrowthMerge::Automatic && korvan::WorthParallel(double(N) * double(terms.Size()));
  // Every thread's pair buffer (128 determinants) and determinant are made here: a thread that
  // could not make its own inside the team would end the program.
  const size_t perWord = nw == 0 ? 1 : nw, perScratch = korvan::ThreadSliceStride<uint8_t>(perWord);
  const size_t perDets = korvan::ThreadSliceStride<uint8_t>(size_t(kPairs) * perWord);
  const size_t most = size_t(std::max(1, omp_get_max_threads()));
  std::vector<uint8_t> scratches(most * perScratch), detStore(most * perDets);
  // The striped builder is made here, not by one thread of the team: its tables are vectors, and
  // a bad_alloc of theirs inside the team would end the program. Without it the locked merge.
  if (requested == GrowthMerge::StripedLocks) {
    try {
      builderOwner = std::make_unique<ParallelBasisBuilder>(nw, psi.NBitsKey, OutC);
      builder = builderOwner.get();
      striped = true;
    } catch (const std::bad_alloc&) {
      builderOwner.reset();
      builder = nullptr;
    }
  }
#pragma omp parallel if(teamed)
  {
    // The pair buffer: 128 determinants and their values.
    uint8_t* const dets = detStore.data() + size_t(omp_get_thread_num()) * perDets;
    uint8_t* const scratch = scratches.data() + size_t(omp_get_thread_num()) * perScratch;
    double vre[kPairs];
    double vim[kPairs];
    unsigned count = 0;
    bool complexBlock = false;

    auto flush = [&]() -> bool {  // true on failure
      if (count == 0) return false;
      if (striped) {
        bool bad = false;
        for (unsigned p = 0; p < count && !bad; ++p)
          bad = !builder->Add(dets + size_t(p) * nw, vre[p], OutC ? vim[p] : 0.0);
        if (bad) {
          std::puts(OutC ? "ComplexWaveFunctionAddElement failed in ComplexWaveFunctionAddElementOMPMiniFlush"
                         : "RealWaveFunctionAddElement failed in RealWaveFunctionAddElementOMPMiniFlush");
          std::fflush(stdout);
        }
        count = 0;
        return bad;
      }
      if constexpr (OutC) return ComplexWaveFunctionAddElementOMPMiniFlush(Opsi, &count, dets, vre, vim) != 0;
      else return RealWaveFunctionAddElementOMPMiniFlush(Opsi, &count, dets, vre) != 0;
    };

#pragma omp for schedule(static)
    for (long j = 1; j <= N; ++j) {
      if (ReadFlag(&failed)) continue;
      const uint8_t* src = basis.Det(unsigned(j));
      const double a = coef.Re(unsigned(j));
      const double b = PsiC ? coef.Im(unsigned(j)) : 0.0;
      terms.ForEachApplied(src, scratch, nw, [&](const Term& t, double f) {
        if constexpr (Restricted) {
          if (!PassesRestriction(scratch, *R, O.NBoson, O.NWord)) return true;
        }
        DetCopy(dets + size_t(count) * nw, scratch, nw);
        double re, im;
        ContributionValue<PsiC>(t, f, a, b, re, im);
        vre[count] = re;
        if constexpr (OutC) vim[count] = im;
        complexBlock = t.complexPrefactor;
        if (++count == kPairs) {
          if (flush()) {
            std::printf("%s", complexBlock ? texts.inLoopComplexBlock : texts.inLoopRealBlock);
            std::fflush(stdout);
            SetFlag(&failed);
            return false;
          }
        }
        return true;
      });
    }
    // The barrier above ends every thread's share before the remainders are flushed.
    if (flush()) {
      std::puts(texts.final);
      std::fflush(stdout);
      SetFlag(&failed);
    }
  }

  if (failed == 0 && striped && !AdoptBuilder(*builder, Opsi, OutC)) {
    std::puts(OutC ? "ComplexWaveFunctionAddElement failed in ComplexWaveFunctionAddElementOMPMiniFlush"
                   : "RealWaveFunctionAddElement failed in RealWaveFunctionAddElementOMPMiniFlush");
    std::puts(texts.final);
    std::fflush(stdout);
    failed = 1;
  }
  if (failed != 0) {
    WaveFunctionFree(Opsi);
    return 1;
  }
  return 0;
}

constexpr GrowTexts kPsiRR = {"Could not initialize Opsi in OperatorPsiRR",
                              "RealWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRR\n 01",
                              "RealWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRR\n 01",
                              "RealWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRR 02"};
constexpr GrowTexts kPsiRC = {"Could not initialize Opsi in OperatorPsiRC",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRC\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRC\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRC 02"};
constexpr GrowTexts kPsiCR = {"Could not initialize Opsi in OperatorPsiCR",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCR\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCR\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCR 02"};
constexpr GrowTexts kPsiCC = {"Could not initialize Opsi in OperatorPsiCC",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCC\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCC\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCC 02"};
constexpr GrowTexts kPsiMR = {"Could not initialize Opsi in OperatorPsiCR",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiMR\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiMR\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiMR 02"};
constexpr GrowTexts kPsiMC = {"Could not initialize Opsi in OperatorPsiCC",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiMC\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiMC\n 01",
                              "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiMC 02"};

constexpr GrowTexts kRestrictedRR = kPsiRR;
constexpr GrowTexts kRestrictedRC = {"Could not initialize Opsi in OperatorPsiRestrictedRC", kPsiRC.inLoopRealBlock,
                                     kPsiRC.inLoopComplexBlock, kPsiRC.final};
constexpr GrowTexts kRestrictedCR = kPsiCR;
constexpr GrowTexts kRestrictedCC = kPsiCC;
constexpr GrowTexts kRestrictedMR = {"Could not initialize Opsi in OperatorPsiCR",
                                     "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRR\n 01",
                                     "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCR\n 01",
                                     "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCR 02"};
constexpr GrowTexts kRestrictedMC = {"Could not initialize Opsi in OperatorPsiCC",
                                     "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiRC\n 01",
                                     "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCC\n 01",
                                     "ComplexWaveFunctionAddElementOMPMiniFlush failed in OperatorPsiCC 02"};

}  // namespace
}  // namespace korvan::apply

using korvan::apply::GrowKernel;
using korvan::apply::OpKind;
namespace ka = korvan::apply;

void SetGrowthMerge(GrowthMerge scheme) { ka::growthMerge.store(scheme); }
GrowthMerge CurrentGrowthMerge() { return ka::growthMerge.load(); }

double GrowthMergeBytes(uint64_t elements, unsigned nbitsKey, unsigned nword, bool complexOut) {
  const long N = long(std::min<uint64_t>(elements, uint64_t(LONG_MAX)));
  if (N == 0 || !ka::TakesPartitionedMerge(N)) return 0.0;
  const double heads = 4.0 * double(uint64_t(1) << ka::PartitionedMerge::SlotBits(nbitsKey, 2 * uint64_t(N)));
  const size_t perContribution = sizeof(uint32_t) + nword + (complexOut ? 2 : 1) * sizeof(double);
  const double round = double(ka::RoundCap(N, perContribution)) * double(perContribution);
  const bool overlapped = ka::growthRoundsOverlapped.load(std::memory_order_relaxed) && round <= ka::kOverlappedRoundBytes;
  // A buffer grows by doubling: the buffers of a round hold up to twice its contributions.
  return heads + 2.0 * round * (overlapped ? 2.0 : 1.0);
}

void SetGrowthRoundBytes(double bytes) { ka::growthRoundBytes.store(bytes > 0.0 ? bytes : 0.0); }
size_t LargestGrowthRound() { return ka::largestGrowthRound.load(); }
bool SetGrowthRoundsOverlapped(bool on) { return ka::growthRoundsOverlapped.exchange(on); }

int OperatorPsiRR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  return GrowKernel<OpKind::R, false, false>(O, psi, Opsi, nullptr, ka::kPsiRR);
}
int OperatorPsiRC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  return GrowKernel<OpKind::R, true, false>(O, psi, Opsi, nullptr, ka::kPsiRC);
}
int OperatorPsiCR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  return GrowKernel<OpKind::C, false, false>(O, psi, Opsi, nullptr, ka::kPsiCR);
}
int OperatorPsiCC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  return GrowKernel<OpKind::C, true, false>(O, psi, Opsi, nullptr, ka::kPsiCC);
}
int OperatorPsiMR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  return GrowKernel<OpKind::M, false, false>(O, psi, Opsi, nullptr, ka::kPsiMR);
}
int OperatorPsiMC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  return GrowKernel<OpKind::M, true, false>(O, psi, Opsi, nullptr, ka::kPsiMC);
}

int OperatorPsi(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi) {
  if (O.Restrictions.N > 0) return OperatorPsiRestricted(O, psi, Opsi, O.Restrictions);
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R: return psiC ? OperatorPsiRC(O, psi, Opsi) : OperatorPsiRR(O, psi, Opsi);
    case OpKind::C: return psiC ? OperatorPsiCC(O, psi, Opsi) : OperatorPsiCR(O, psi, Opsi);
    default: return psiC ? OperatorPsiMC(O, psi, Opsi) : OperatorPsiMR(O, psi, Opsi);
  }
}

int OperatorPsiRestrictedRR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R) {
  return GrowKernel<OpKind::R, false, true>(O, psi, Opsi, &R, ka::kRestrictedRR);
}
int OperatorPsiRestrictedRC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R) {
  return GrowKernel<OpKind::R, true, true>(O, psi, Opsi, &R, ka::kRestrictedRC);
}
int OperatorPsiRestrictedCR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R) {
  return GrowKernel<OpKind::C, false, true>(O, psi, Opsi, &R, ka::kRestrictedCR);
}
int OperatorPsiRestrictedCC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R) {
  return GrowKernel<OpKind::C, true, true>(O, psi, Opsi, &R, ka::kRestrictedCC);
}
int OperatorPsiRestrictedMR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R) {
  return GrowKernel<OpKind::M, false, true>(O, psi, Opsi, &R, ka::kRestrictedMR);
}
int OperatorPsiRestrictedMC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R) {
  return GrowKernel<OpKind::M, true, true>(O, psi, Opsi, &R, ka::kRestrictedMC);
}

int OperatorPsiRestricted(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                          DeterminantRestrictionType R) {
  const bool psiC = psi.QComplex != 0;
  switch (ka::OperatorLetter(O.QComplex)) {
    case OpKind::R: return psiC ? OperatorPsiRestrictedRC(O, psi, Opsi, R) : OperatorPsiRestrictedRR(O, psi, Opsi, R);
    case OpKind::C: return psiC ? OperatorPsiRestrictedCC(O, psi, Opsi, R) : OperatorPsiRestrictedCR(O, psi, Opsi, R);
    default: return psiC ? OperatorPsiRestrictedMC(O, psi, Opsi, R) : OperatorPsiRestrictedMR(O, psi, Opsi, R);
  }
}
