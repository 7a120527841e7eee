// Fresh memory faulted in by all threads before a single thread first writes it.
//
// The first write to a page that the system has not yet handed out costs its writer far more than
// the write: on a virtual machine that gives freed memory back to its host, about 1.7 s a GB of
// one thread's time, where clearing memory already in the process takes 0.1 s. A large table
// that the calling thread alone clears or fills (a vector's value-initialisation, a serial draw)
// is therefore faulted in by the team first, a huge page each where the system grants them.
#pragma once

#include <cstddef>
#include <vector>

namespace korvan {

// Tables from this size on are faulted in by the team.
inline constexpr size_t kFaultInFrom = size_t(8) << 20;

// Faults in the pages of [data, data + bytes) on all threads, their contents unchanged (pages
// wholly inside the range; advice only: nothing happens inside a parallel region, on one thread,
// below kFaultInFrom or on a system without the request).
void FaultInPages(void* data, size_t bytes);

// v.reserve(count), the capacity beyond v's elements faulted in (FaultInPages): the resize or
// assign that follows writes pages the system has already handed out.
template <class T>
void ReserveFaultedIn(std::vector<T>& v, size_t count) {
  v.reserve(count);
  if (count > v.size()) FaultInPages(v.data() + v.size(), (count - v.size()) * sizeof(T));
}

}  // namespace korvan
