// A chain of short loops on the pool, quiet or beside other busy processes (not a test): `loops`
// repeatable loops of `pieces` pieces of `work` dependent multiply-adds each, every piece reading
// two results of the loop before, as the sweeps of a Lanczos step read the vectors the step before
// made. Prints the best wall time of three runs and a check sum of the last loop's results, which
// is the same at every thread count:
//   build/bench/pool_loops_bench [loops] [pieces] [work]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "host/piece_pool.h"

namespace {

struct Chain {
  long pieces = 0, work = 0;
  // Loop i reads row (i + 2) % 3 and writes row i % 3; the late pieces of loop i - 1, which may
  // still run during loop i, write a row that loop i does not read.
  std::vector<double> rows[3];
};

struct LoopContext {
  Chain* chain = nullptr;
  long index = 0;
};

void Piece(void* context, long k) {
  const LoopContext& c = *static_cast<const LoopContext*>(context);
  Chain& chain = *c.chain;
  const std::vector<double>& in = chain.rows[(c.index + 2) % 3];
  double x = 0.6 * in[size_t(k)] + 0.4 * in[size_t((k + 1) % chain.pieces)] + 1e-3 * double(k);
  for (long s = 0; s < chain.work; ++s) x = x * 0.999999 + 1e-6;
  chain.rows[c.index % 3][size_t(k)] = x;
}

}  // namespace

int main(int argc, char** argv) {
  const long loops = argc > 1 ? std::atol(argv[1]) : 1000;
  Chain chain;
  chain.pieces = argc > 2 ? std::atol(argv[2]) : 64;
  chain.work = argc > 3 ? std::atol(argv[3]) : 20000;
  if (loops < 1 || chain.pieces < 2 || chain.work < 0) {
    std::fprintf(stderr, "usage: pool_loops_bench [loops >= 1] [pieces >= 2] [work >= 0]\n");
    return 2;
  }
  // A ring of three records: a late piece of loop i - 1 still reads its own.
  LoopContext contexts[3];
  double sum = 0.0;
  const double best = BenchBestOf(3, [&] {
    for (std::vector<double>& r : chain.rows) r.assign(size_t(chain.pieces), 1.0);
    for (long i = 0; i < loops; ++i) {
      LoopContext& c = contexts[i % 3];
      c = LoopContext{&chain, i};
      korvan::RunRepeatablePieces(chain.pieces, &Piece, &c, 1);
    }
    korvan::SettlePieces();
    sum = 0.0;
    for (const double x : chain.rows[(loops - 1) % 3]) sum += x;
  });
  std::printf("threads %d loops %ld pieces %ld work %ld: %.4f s (%.1f us a loop), sum %.12f\n", korvan::PieceThreads(),
              loops, chain.pieces, chain.work, best, 1e6 * best / double(loops), sum);
  return 0;
}
