// The process's pool of threads for loops cut into pieces: RunPieces(count, f) runs f(k) for
// k = 0 .. count-1, each once, on the calling thread and the pool's threads, and returns when all
// are done.
//
// A loop is done when its pieces are, whichever threads took them. A thread that the system has
// not run yet when a loop starts finds the pieces taken and nobody waits for it, where a meeting
// of an OpenMP team waits for every thread of the team: beside other busy processes that costs
// about a time slice of theirs at every meeting. Only a thread stopped in the middle of a piece
// holds a loop up, and pieces are short.
//
// Results: the pieces should be cut by the work alone, not by the thread count, and their sums
// kept apart and added in piece order; a loop then gives one result at every thread count.
//
// Threads: as many as the OpenMP runtime would give a region at the call (OMP_NUM_THREADS,
// omp_set_num_threads), never more than the processors of the affinity mask, at most the pool's size, which is the runtime's thread count at the first
// use. A call inside a piece, inside an OpenMP region, while another thread's loop runs, or with
// one thread runs its pieces on the calling thread in order. Idle threads wait as OMP_WAIT_POLICY
// says (active: they spin; passive: they sleep at once); by default they spin briefly before they
// sleep, GOMP_SPINCOUNT rounds when the user set it (that count decides over the policy, as in
// the runtime).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace korvan {

namespace pool_detail {

// One loop handed to the pool (`repeatable`, `apart`: see RunRepeatablePieces): false when it must
// run on the calling thread (see above).
bool RunOnPool(long count, void (*call)(void*, long), void* context, bool repeatable = false,
               unsigned apart = 0);

// For tests: the caller of a repeatable loop runs again, at once, every piece not done when its
// own ended (true), so that pieces run twice at the same time; false for the usual wait.
void RepeatAtOnce(bool atOnce);

// For tests: one piece in every `every` (0: none) that a pool thread takes of a repeatable loop
// waits, before it runs, until the caller started the repeatable loop `loopsLate` after its own (at
// most 5 ms), as if the system stopped the thread there; the caller runs it again meanwhile, and it
// then runs late, beside that loop. Every other one waits on until that loop's pieces were all done
// once, and so reads all that the loop wrote.
void DelayPieces(long every, unsigned loopsLate);

// The rounds an idle pool thread spins before it sleeps (negative: never) for the values of
// OMP_WAIT_POLICY and GOMP_SPINCOUNT (nullptr: unset).
long SpinRoundsOf(const char* policy, const char* spin);

// True when the OpenMP runtime takes one of the two values (nullptr: unset) and so sets its spin
// from the user's word; false where both are unset or refused (the runtime then keeps its own long
// spin). Safe while the shared libraries are still initialised: no allocation, no state.
bool RuntimeTakesWaitSetting(const char* policy, const char* spin);

}  // namespace pool_detail

// Waits until no piece of this thread's repeatable loops still runs late (see below). Loops on
// the pool do it themselves; the caller of repeatable loops does it before it frees or writes on
// its own what their pieces read or write.
void SettlePieces();

// The loop of f(context, k) for k in [0, count), where a piece may run twice, at the same time on
// two threads: the calling thread runs again the pieces that are still not done some time after
// its own ended (their threads were stopped by the system in the middle of them, which beside
// busy processes holds a loop up for a time slice of theirs), and the loop ends when every piece
// was done once, by whichever thread. The stopped thread goes on later and ends its piece while
// the caller goes on with the next loops.
//
// So a piece must not throw, must write only what no piece of the loop reads, and the same values
// every time (its inputs stay as they were). The pieces that run late keep reading the loop's
// inputs and writing its outputs, with `context`, during the next `apart` repeatable loops of the
// caller: those must not write what this loop reads or writes, nor what `context` points to. A
// repeatable loop waits, before it starts, for the late pieces of the loops before those. Other
// loops on the pool wait for every late piece; SettlePieces waits for them at the end.
void RunRepeatablePieces(long count, void (*call)(void*, long), void* context, unsigned apart);

// Threads that a RunPieces call made here would use (1: the calling thread alone).
int PieceThreads();

// f(k) for k in [0, count). On the pool an exception of a piece is raised here once every piece
// ended (the other pieces still run); on the calling thread alone the first one ends the loop.
template <class F>
void RunPieces(long count, F&& f) {
  if (count <= 0) return;
  if (count > 1) {
    using Function = std::remove_reference_t<F>;
    struct Context {
      Function* f;
      std::atomic<bool> failed{false};
      std::exception_ptr thrown;
    } context{&f, {}, nullptr};
    const auto call = [](void* c, long k) {
      Context* x = static_cast<Context*>(c);
      try {
        (*x->f)(k);
      } catch (...) {
        // Pieces that fail at once: the first exception wins, the rest are dropped.
        if (!x->failed.exchange(true, std::memory_order_relaxed)) x->thrown = std::current_exception();
      }
    };
    if (pool_detail::RunOnPool(count, call, &context)) {
      if (context.thrown) std::rethrow_exception(context.thrown);
      return;
    }
  }
  for (long k = 0; k < count; ++k) f(k);
}

}  // namespace korvan

namespace korvan {

// f(b, r0, r1) for the rows [r0, r1) of every block b < blocks, each block of rows(b) rows cut
// into `parts` pieces: a thread that the system stops in the middle of a piece holds the loop up
// for less than a whole block.
template <class Rows, class F>
void RunBlockPieces(long blocks, uint32_t parts, Rows&& rows, F&& f) {
  RunPieces(blocks * long(parts), [&](long k) {
    const long b = k / long(parts);
    const uint32_t n = rows(b);
    const uint32_t each = (n + parts - 1) / parts;
    const uint32_t r0 = std::min(n, uint32_t(k % long(parts)) * each);
    f(b, r0, std::min(n, r0 + each));
  });
}

}  // namespace korvan
