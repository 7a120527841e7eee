// The arithmetic of sizes that scripts ask for: the bytes a request will allocate, as a sum of
// products of counts and element sizes kept free of wrap-around, and the one test every script
// function makes with it before it allocates anything: does the request fit in this machine's
// memory at all? A request that cannot fit is refused with a message naming the function, instead
// of being handed to an allocator that may abort the process (sanitizer builds), be killed by the
// system (lazily committing machines) or take the machine down slowly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace korvan {

// Bytes of a request. Add() takes the product of its factors (counts and an element size); a
// product or sum beyond 64 bits saturates: such a request fits no machine. The approximate total
// in double precision is kept beside the exact one for the message.
class RequestBytes {
 public:
  RequestBytes() = default;
  RequestBytes(std::initializer_list<uint64_t> factors) { Add(factors); }
  RequestBytes& Add(std::initializer_list<uint64_t> factors);
  RequestBytes& Add(const RequestBytes& other);
  // The exact total, UINT64_MAX when it does not fit 64 bits.
  uint64_t Bytes() const { return overflow_ ? UINT64_MAX : bytes_; }
  bool Overflowed() const { return overflow_; }
  double Approximate() const { return approximate_; }

 private:
  uint64_t bytes_ = 0;
  bool overflow_ = false;
  double approximate_ = 0.0;
};

// Physical memory of the machine in bytes (sysconf, else MemTotal of /proc/meminfo); 0 when
// neither tells.
uint64_t MachineMemoryBytes();

// The memory available to this process now in bytes, 0 when nothing can be read: what a step the
// program sizes for itself may take, where MachineMemoryBytes bounds what a script may ask for at
// all. The lesser of what the system reports available (MemAvailable) and the room left under the
// memory limit of the process's control group (a batch system's limit for the job, where the
// machine's memory would mislead: the job is stopped at its limit, not the machine's). An
// address-space limit (`ulimit -v`) is not counted: there an allocation fails, and the steps that
// can take less memory (a chain's products) do so.
double AvailableMemoryBytes();

// The room left under the memory limits of the control group that `membership` (the text of
// /proc/self/cgroup) names and of the groups above it, under the mount point `root` of the
// control groups (/sys/fs/cgroup): the limit less the use, with the file pages the group may
// drop counted as room. Negative when no group has a limit (or nothing can be read).
double ControlGroupRoomBytes(const std::string& membership, const std::string& root);

// Refuses a request larger than `limit` bytes (with limit 0, an unknown memory, only a total
// beyond 64 bits) by throwing the ScriptError
//   "Error <function>: <what> would need <N> GB, more than the <M> GB of memory of this machine\n"
// (GB = 10^9 bytes). `what` names the object and its size ("a 1000000 x 1000000 matrix").
void RequireMemory(const char* function, const std::string& what, const RequestBytes& need, uint64_t limit);
// The same against the machine's physical memory.
void RequireMemory(const char* function, const std::string& what, const RequestBytes& need);

// False when the request cannot fit in the machine's memory (the test of RequireMemory, for a
// function that refuses with a message of its own).
bool FitsInMemory(const RequestBytes& need);

// The number of gigabytes as the messages show it: whole numbers from 10 GB on, one decimal
// below, three significant digits beyond 10^15 GB.
std::string GigabytesText(double bytes);

// The bytes left in a seekable stream being read, or -1 for a pipe or terminal: a count that a file
// announces is checked against what the file can still hold before storage is made for it.
long long RemainingBytes(std::FILE* stream);

}  // namespace korvan
