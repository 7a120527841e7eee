// Settings of the allocator that the program entry makes first. (The threading runtime's default
// wait is set in startup_environment.cpp.)
#pragma once

namespace korvan {

// Freed heap memory kept for the next allocations, up to the sizes the allocator would reach by
// itself after its first large release: chains on small bases make and drop coefficient pages of
// 128 kB thousands of times, and memory handed back to the system comes back page fault by page
// fault. Large functions take their pages straight from the system and give them back when freed,
// and the solvers return what large steps freed (ReturnFreedMemory).
void KeepFreedMemoryNearby();

}  // namespace korvan
