// Settings of the allocator and of the thread counts that the program entry makes first. (The
// threading runtime's default wait is set in startup_environment.cpp.)
#pragma once

namespace korvan {

// Freed heap memory kept for the next allocations, up to the sizes the allocator would reach by
// itself after its first large release: chains on small bases make and drop coefficient pages of
// 128 kB thousands of times, and memory handed back to the system comes back page fault by page
// fault. Large functions take their pages straight from the system and give them back when freed,
// and the solvers return what large steps freed (ReturnFreedMemory).
void KeepFreedMemoryNearby();

// The processors this process may run on (its affinity mask as given at start, before the
// runtime binds threads to places), at least 1.
int MachineThreads();

// A thread count above what the machine can run (OMP_NUM_THREADS=1000000) gives the same results
// as the machine's own count, but every region would start that many threads (or fail to: the
// runtime crashes, the BLAS library retries its buffers for ever under an address-space limit):
// the OpenMP count, which the BLAS library and the pool of pieces follow, is lowered to the
// processors of the affinity mask, with a warning on standard error. Runs before any parallel
// region.
void CapThreadsAtMachine();

// Makes every parallel region get the threads the OpenMP count names (the BLAS library waits for
// all of them): OMP_DYNAMIC is turned off with a warning, the count is lowered to OMP_THREAD_LIMIT
// (a warning where OMP_NUM_THREADS asked for more), and to one thread where OMP_MAX_ACTIVE_LEVELS
// allows no active level. Runs after CapThreadsAtMachine, before any parallel region.
void HoldTeamsWhole();

}  // namespace korvan
