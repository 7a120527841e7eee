#include "host/request_size.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/script_error.h"

namespace korvan {

RequestBytes& RequestBytes::Add(std::initializer_list<uint64_t> factors) {
  uint64_t product = 1;
  bool wrapped = false;
  double approximate = 1.0;
  for (uint64_t f : factors) {
    approximate *= double(f);
    if (!wrapped && __builtin_mul_overflow(product, f, &product)) wrapped = true;
  }
  // A zero factor makes the product 0 whatever came before it.
  if (approximate == 0.0) {
    wrapped = false;
    product = 0;
  }
  approximate_ += approximate;
  if (wrapped || __builtin_add_overflow(bytes_, product, &bytes_)) overflow_ = true;
  return *this;
}

RequestBytes& RequestBytes::Add(const RequestBytes& other) {
  approximate_ += other.approximate_;
  if (other.overflow_ || __builtin_add_overflow(bytes_, other.bytes_, &bytes_)) overflow_ = true;
  return *this;
}

uint64_t MachineMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return uint64_t(pages) * uint64_t(size);
  uint64_t total = 0;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) {
        total = uint64_t(kb) * 1024u;
        break;
      }
    std::fclose(f);
  }
  return total;
}

std::string GigabytesText(double bytes) {
  const double gb = bytes / 1e9;
  if (gb >= 1e15) return Format("%.3g", gb);
  if (gb >= 10.0) return Format("%.0f", gb);
  return Format("%.1f", gb);
}

void RequireMemory(const char* function, const std::string& what, const RequestBytes& need, uint64_t limit) {
  const bool refused = need.Overflowed() || (limit > 0 && need.Bytes() > limit);
  if (!refused) return;
  if (limit == 0)
    throw ScriptError(Format("Error %s: %s would need %s GB, more than any machine can address\n", function,
                             what.c_str(), GigabytesText(need.Approximate()).c_str()));
  throw ScriptError(Format("Error %s: %s would need %s GB, more than the %s GB of memory of this machine\n", function,
                           what.c_str(), GigabytesText(need.Approximate()).c_str(),
                           GigabytesText(double(limit)).c_str()));
}

namespace {

uint64_t MemoryLimit() {
  static const uint64_t memory = MachineMemoryBytes();
  return memory;
}

}  // namespace

void RequireMemory(const char* function, const std::string& what, const RequestBytes& need) {
  RequireMemory(function, what, need, MemoryLimit());
}

bool FitsInMemory(const RequestBytes& need) {
  const uint64_t limit = MemoryLimit();
  return !need.Overflowed() && (limit == 0 || need.Bytes() <= limit);
}

double AvailableMemoryBytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0.0;
  char line[256];
  double kB = 0.0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long v = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
      kB = double(v);
      break;
    }
  }
  std::fclose(f);
  return kB * 1024.0;
}

long long RemainingBytes(std::FILE* stream) {
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(stream);
  if (std::fseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

}  // namespace korvan
