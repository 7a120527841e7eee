// Settings of the threading runtime and the allocator that the program entry makes first.
#pragma once

namespace korvan {

// The first call of the program entry. When neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT is set,
// the program starts itself again (same arguments, same process) with a short spin set, because
// the OpenMP runtime reads its settings only when it is loaded; the setting is then taken out of
// the environment again, so that scripts and the programs they start see the user's environment.
// Returns normally in every other case (a setting of the user's, or no way to start again).
void UseDefaultThreadWaiting(char** argv);

// Freed heap memory kept for the next allocations, up to the sizes the allocator would reach by
// itself after its first large release: chains on small bases make and drop coefficient pages of
// 128 kB thousands of times, and memory handed back to the system comes back page fault by page
// fault. Large functions take their pages straight from the system and give them back when freed,
// and the solvers return what large steps freed (ReturnFreedMemory).
void KeepFreedMemoryNearby();

}  // namespace korvan
