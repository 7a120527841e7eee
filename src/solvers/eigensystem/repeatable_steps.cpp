// Repeatable loops of the Krylov eigen-solver's steps: a product and out-of-place sweeps whose
// pieces read only what they do not write, through page tables held in a ring of records.
#include "solvers/eigensystem/repeatable_steps.h"

#include <algorithm>
#include <new>

#include "host/parallel_work.h"
#include "host/piece_pool.h"

namespace eigensystem_detail {

namespace {

using wavefunction_detail::KahanAccumulator;

// A function seen through its page table, in the shape the slot kernels read (ValueRe[p]).
struct TablePages {
  RepeatableKrylovSteps::Table table = nullptr;
  double* operator[](long p) const { return (*table)[size_t(p)]; }
};
struct TableFunction {
  TablePages ValueRe, ValueIm;
};
struct TableList {
  const RepeatableKrylovSteps::Table* tables = nullptr;
  TableFunction operator[](unsigned i) const { return TableFunction{TablePages{tables[i]}, TablePages{}}; }
};

// This thread's accumulators of the piece it runs: written to the loop's record at the piece's
// end, so that a piece that runs twice stores the same sums, never adds them twice.
thread_local std::vector<KahanAccumulator> tPieceSums;

// This thread's page for the subtraction of a chunk, which takes a pass per four functions: made
// here and copied once into the output, which a second run of the piece at the same time then
// only ever sees hold its final values (a pass in the output itself could read another run's).
thread_local std::vector<double> tChunkPage;
// This thread's scratch pages of the lagged sweep (x and u of a chunk).
thread_local std::vector<double> tLaggedPages;

// Grows this thread's scratch for a loop with `sums` sums (and the pages of a sweep that makes a
// chunk, or of the lagged sweep): throws when memory runs out. The caller does it before a loop
// starts, so that its own pieces never fail; a pool thread's piece that cannot grow writes nothing
// and leaves its loop to be run again by the caller (a piece must not throw).
void GrowScratch(unsigned sums, bool chunkPage, bool laggedPages) {
  if (tPieceSums.size() < sums) tPieceSums.resize(sums);
  if (chunkPage && tChunkPage.size() < kWaveFunctionPageSize) tChunkPage.resize(kWaveFunctionPageSize);
  if (laggedPages && tLaggedPages.size() < 2 * size_t(kWaveFunctionPageSize))
    tLaggedPages.resize(2 * size_t(kWaveFunctionPageSize));
}

bool GrewScratch(std::atomic<bool>& starved, unsigned sums, bool chunkPage, bool laggedPages) {
  try {
    GrowScratch(sums, chunkPage, laggedPages);
    return true;
  } catch (const std::bad_alloc&) {
    // Seen by the caller at the loop's end: the piece is counted done only after it returns.
    starved.store(true, std::memory_order_relaxed);
    return false;
  }
}

struct ScratchPage {
  double* page = nullptr;
  double* operator[](long) const { return page; }
};
struct ScratchFunction {
  ScratchPage ValueRe, ValueIm;
};

}  // namespace

RepeatableKrylovSteps::~RepeatableKrylovSteps() { Settle(); }

void RepeatableKrylovSteps::Settle() { korvan::SettlePieces(); }

void RepeatableKrylovSteps::SetApart(unsigned apart) { apart_ = std::clamp(apart, 1u, kMaxApart); }

RepeatableKrylovSteps::Context& RepeatableKrylovSteps::Next() {
  Context& c = ring_[next_];
  next_ = (next_ + 1) % kRing;
  return c;
}

namespace {

// Rows of block B of M into out(e), reading slot e of the source through at(e) (the coefficients
// asked for ahead where they are many), stored, not added, so that a piece that runs twice stores
// the same; with `dot`, <x|y> of the block's rows, summed in row order.
template <class At, class Out>
void ProductRows(const FixedBasisMatrixType& M, const FixedBasisMatrixBlockType& B, double c, double scale, At at,
                 Out out, double* dot) {
  const auto zero = [](uint32_t) { return 0.0; };
  const auto rows = [&](auto emit) {
    const uint32_t count = uint32_t(B.RowStart.size() - 1);
    if (double(M.N) * sizeof(double) > kFixedBasisTouchBytes) {
      FixedBasisMatrixRows(M, B, 0, count, at, zero, emit, [&at](uint32_t col) { __builtin_prefetch(&at(col)); });
    } else {
      FixedBasisMatrixRows(M, B, 0, count, at, zero, emit);
    }
  };
  if (dot == nullptr) {
    rows([&](uint32_t r, double sum) {
      const uint32_t e = B.First + r;
      out(e) = (sum + c * at(e)) * scale;
    });
    return;
  }
  double d = 0.0;
  rows([&](uint32_t r, double sum) {
    const uint32_t e = B.First + r;
    const double xe = at(e), ye = (sum + c * xe) * scale;
    out(e) = ye;
    d += xe * ye;
  });
  *dot = d;
}

// The coefficients of f as one array (slot e at [e]) when its pages lie one after the other;
// nullptr otherwise.
double* ContiguousPages(const WaveFunctionType& f) {
  if (!f.ValueRe || f.NBlok == 0) return nullptr;
  double* base = f.ValueRe[0];
  for (uint32_t p = 1; p < f.NBlok; ++p)
    if (f.ValueRe[p] != base + size_t(p) * kWaveFunctionPageSize) return nullptr;
  return base;
}

}  // namespace

void RepeatableKrylovSteps::ProductPiece(void* context, long k) {
  Context& x = *static_cast<Context*>(context);
  const FixedBasisMatrixType& M = *x.M;
  const FixedBasisMatrixBlockType& B = M.Blocks[size_t(k)];
  double* dot = x.dots.empty() ? nullptr : &x.dots[size_t(k)];
  // A slot through its function's page table costs a shift, a mask and a load of the page's
  // address at every gathered coefficient: a source whose pages lie in one run (as the solver's
  // functions made on the whole basis at once mostly do) is read as one array, and so is the
  // image, row by row.
  const auto paged = [](const double* const* pages) {
    return [pages](uint32_t e) -> const double& {
      return pages[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask];
    };
  };
  const auto pagedOut = [](double* const* pages) {
    return [pages](uint32_t e) -> double& { return pages[e >> kWaveFunctionPageBits][e & kWaveFunctionSlotMask]; };
  };
  const auto into = [&](auto at) {
    if (double* out = x.yFlat)
      ProductRows(M, B, x.c, x.scale, at, [out](uint32_t e) -> double& { return out[e]; }, dot);
    else
      ProductRows(M, B, x.c, x.scale, at, pagedOut(x.y.data()), dot);
  };
  if (const double* in = x.xFlat)
    into([in](uint32_t e) -> const double& { return in[e]; });
  else
    into(paged(x.x.data()));
}

void RepeatableKrylovSteps::Product(const FixedBasisMatrixType& M, double c, double scale,
                                    const WaveFunctionType& x, const WaveFunctionType& y, double* dot) {
  Context& ctx = Next();
  ctx.M = &M;
  ctx.c = c;
  ctx.scale = scale;
  ctx.x.assign(x.NBlok, nullptr);
  ctx.y.assign(y.NBlok, nullptr);
  for (uint32_t p = 0; p < x.NBlok; ++p) {
    ctx.x[p] = x.ValueRe[p];
    ctx.y[p] = y.ValueRe[p];
  }
  ctx.xFlat = ContiguousPages(x);
  ctx.yFlat = ContiguousPages(y);
  const long blocks = long(M.Blocks.size());
  ctx.dots.assign(dot != nullptr ? size_t(blocks) : 0, 0.0);
  RunPieces(ctx, blocks, korvan::WorthParallel(double(M.NNonZero) + double(M.N)), &ProductPiece);
  if (dot != nullptr) {
    KahanAccumulator total;
    for (const double d : ctx.dots) total.Add(d);
    *dot = total.s;
  }
}

void RepeatableKrylovSteps::SweepPiece(void* context, long q) {
  Context& x = *static_cast<Context*>(context);
  const Sweep& k = x.sweep;
  const unsigned mo = unsigned(k.v.size()), ms = unsigned(k.w.size());
  if (!GrewScratch(x.starved, x.sums, k.out != nullptr, false)) return;
  KahanAccumulator* acc = tPieceSums.data();
  std::fill(acc, acc + x.sums, KahanAccumulator());
  const TableFunction in{TablePages{k.in}, TablePages{}};
  const ScratchFunction scratch{ScratchPage{tChunkPage.data()}, ScratchPage{}};
  const TableList w{k.w.data()}, v{k.v.data()};
  // The overlaps and the norm of `in` itself, or of the chunk made in the scratch page.
  const auto sums = [&](const auto& target, long p, uint32_t begin, uint32_t end) {
    if (mo > 0) AddSlotOverlaps<false>(target, v, mo, p, begin, end, acc, acc + mo);
    if (k.norm) acc[mo].Add(SlotNormSquared<false>(target, p, begin, end));
  };
  x.pieces.ForChunks(q, [&](long p, uint32_t begin, uint32_t end) {
    if (k.xin != nullptr) {
      const double* a = (*k.xin)[size_t(p)];
      double* b = (*k.xout)[size_t(p)];
      const double scale = k.scale;
#pragma omp simd
      for (uint32_t s = begin; s < end; ++s) b[s] = a[s] * scale;
    }
    if (k.out == nullptr) {
      sums(in, p, begin, end);
      return;
    }
    SubtractSlotsInto<false>(scratch, in, w, ms, p, begin, end, k.coef.data(), nullptr);
    const double* made = tChunkPage.data();
    double* o = (*k.out)[size_t(p)];
#pragma omp simd
    for (uint32_t s = begin; s < end; ++s) o[s] = made[s];
    sums(scratch, p, begin, end);
  });
  KahanAccumulator* mine = x.acc.data() + size_t(q) * x.stride;
  std::copy(acc, acc + x.sums, mine);
}

double RepeatableKrylovSteps::Run(const WaveFunctionType& basis, const Sweep& s, double* over) {
  Context& ctx = Next();
  ctx.sweep = s;
  const unsigned mo = unsigned(s.v.size()), ms = unsigned(s.w.size());
  // The work of the in-place sweep that does the same: the same pieces, so the same sums.
  const double touched = double(ms + mo + 1 + (s.xin != nullptr ? 1 : 0));
  ctx.pieces = ChunkedPieces(basis, double(basis.N) * touched);
  ctx.sums = mo + (s.norm ? 1 : 0);
  ctx.stride = (size_t(ctx.sums) + 3) / 4 * 4;
  const long pieces = ctx.pieces.pieces;
  for (unsigned i = 0; i < mo; ++i) over[i] = 0.0;
  if (pieces == 0) return 0.0;
  GrowScratch(ctx.sums, s.out != nullptr, false);
  ctx.acc.assign(size_t(pieces) * ctx.stride, KahanAccumulator());
  RunPieces(ctx, pieces, ctx.pieces.parallel, &SweepPiece);
  for (unsigned i = 0; i < mo; ++i) over[i] = PieceTotal(ctx, i);
  return s.norm ? PieceTotal(ctx, mo) : 0.0;
}

void RepeatableKrylovSteps::LaggedPiece(void* context, long q) {
  Context& x = *static_cast<Context*>(context);
  const LaggedSweep& k = x.lagged;
  if (!GrewScratch(x.starved, x.sums, false, true)) return;
  KahanAccumulator* acc = tPieceSums.data();
  std::fill(acc, acc + x.sums, KahanAccumulator());
  LaggedKrylovTableChunkData d;
  d.xin = k.xin;
  d.xout = k.xout;
  d.in = k.in;
  d.out = k.out;
  d.v = k.v.data();
  d.m = unsigned(k.v.size());
  d.g = k.g.data();
  d.t = k.t.data();
  d.scale = k.scale;
  d.c = k.c;
  d.b = k.b;
  double* scratchX = tLaggedPages.data();
  double* scratchU = scratchX + kWaveFunctionPageSize;
  x.pieces.ForChunks(q, [&](long p, uint32_t begin, uint32_t end) {
    LaggedKrylovTableChunk(d, p, begin, end, scratchX, scratchU, acc);
  });
  std::copy(acc, acc + x.sums, x.acc.data() + size_t(q) * x.stride);
}

double RepeatableKrylovSteps::RunLagged(const WaveFunctionType& basis, const LaggedSweep& s, double* over) {
  Context& ctx = Next();
  ctx.lagged = s;
  const unsigned m = unsigned(s.v.size());
  // The pieces of the in-place sweep (RunLaggedKrylovSweep): the same sums.
  ctx.pieces = ChunkedPieces(basis, double(basis.N) * double(2 * m + 4));
  ctx.sums = m + 2;
  ctx.stride = (size_t(ctx.sums) + 3) / 4 * 4;
  const long pieces = ctx.pieces.pieces;
  for (unsigned i = 0; i <= m; ++i) over[i] = 0.0;
  if (pieces == 0) return 0.0;
  GrowScratch(ctx.sums, false, true);
  ctx.acc.assign(size_t(pieces) * ctx.stride, KahanAccumulator());
  RunPieces(ctx, pieces, ctx.pieces.parallel, &LaggedPiece);
  for (unsigned i = 0; i <= m; ++i) over[i] = PieceTotal(ctx, i);
  return PieceTotal(ctx, m + 1);
}

void RepeatableKrylovSteps::RunPieces(Context& ctx, long pieces, bool parallel, void (*piece)(void*, long)) {
  if (parallel) {
    // Late pieces of this record's last loop ended before it was taken again (kRing).
    ctx.starved.store(false, std::memory_order_relaxed);
    korvan::RunRepeatablePieces(pieces, piece, &ctx, apart_);
    // A piece that a pool thread could not grow its scratch for wrote nothing, the others their
    // whole part: the loop again here, whose pieces store what they stored before (their inputs
    // are not what they write), ends it whole.
    if (ctx.starved.load(std::memory_order_acquire))
      for (long q = 0; q < pieces; ++q) piece(&ctx, q);
  } else {
    Settle();
    for (long q = 0; q < pieces; ++q) piece(&ctx, q);
  }
}

double RepeatableKrylovSteps::PieceTotal(const Context& ctx, unsigned i) {
  KahanAccumulator total;
  const long pieces = ctx.pieces.pieces;
  for (long q = 0; q < pieces; ++q) total.Add(ctx.acc[size_t(q) * ctx.stride + i].s);
  return total.s;
}

}  // namespace eigensystem_detail
