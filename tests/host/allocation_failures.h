// Memory that runs out on demand, for tests of every file of the test program: its operator new
// (replaced in script_error_test.cpp) fails on a thread once that thread's count of further
// allocations is 0 (-1: never). Not in a sanitizer build, whose allocator must stay its own.
#pragma once

#if !defined(__SANITIZE_ADDRESS__)
#define KORVAN_ALLOCATION_FAILURES 1
namespace korvan_test {
extern thread_local long gAllocationsLeft;
}  // namespace korvan_test
#endif
