/*
 * Sums the bytes a request needs, compares the sum with the machine's memory, and measures how
 * much memory is free right now. Sizes gather in a RequestBytes, whose exact total decides and
 * whose double total goes into the message. RequireMemory and FitsInMemory test it against a limit
 * read once per process. Free memory is read afresh on each call, as the smaller of the system's
 * figure and the control group's room. Unknown values travel as 0 or a negative number, so a
 * reading that fails never refuses a request by itself.
 */
#include "host/request_size.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cstdio>
#include <cstring>

#include "host/script_error.h"

namespace korvan {

// The factors {2^40, 2^40, 0} wrap at the second one, yet the request is 0 bytes: the double
// product is exactly 0 there, which clears the wrap again.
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
  // The overflow mark is never cleared, so later additions cannot bring a total that wrapped back
  // into range; bytes_ means nothing from then on and Bytes() answers UINT64_MAX.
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
  // sysconf gives -1 for a value it cannot tell, hence the signed test before the conversion to
  // unsigned.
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
  // A request of exactly the limit passes. With limit 0 only an overflowed total is refused, which
  // is why the first message can name no memory size.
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

// Read on the first call and kept, a result of 0 (unknown) included.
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

namespace {

// The whole text of a small file, empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

// The number a file holds (a limit: "max" there means none), or -1.
double FileNumber(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // "max" has no digits, so strtoull stops where it began and the result is -1; "4096" followed by
  // a newline gives 4096.
  if (end == text.c_str() || (*end != '\0' && *end != '\n')) return -1.0;
  return double(v);
}

// The value of `key` in a file of "key value" lines (memory.stat), 0 when absent.
double StatValue(const std::string& path, const char* key) {
  const std::string text = ReadSmallFile(path);
  // The space after the key, together with the match at the start of a line, keeps "inactive_file"
  // from matching "total_inactive_file" or a longer key that begins the same way.
  const std::string wanted = std::string(key) + " ";
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, wanted.size(), wanted) == 0) return std::strtod(text.c_str() + at + wanted.size(), nullptr);
    at = end + 1;
  }
  return 0.0;
}

// The least room under the limits of `folder` and its parents up to `top` (not above it), in the
// files of one hierarchy: `limitFile` the limit, `usageFile` the use, `statFile` with the file
// pages under `inactiveKey`.
double RoomUpTo(std::string folder, const std::string& top, const char* limitFile, const char* usageFile,
                const char* inactiveKey) {
  // Stays -1 until some level shows both a limit and a usage.
  double room = -1.0;
  for (;;) {
    const double limit = FileNumber(folder + "/" + limitFile);
    // An unset limit of the first hierarchy reads as a huge number (2^63 rounded to pages).
    if (limit >= 0.0 && limit < 4e18) {
      const double usage = FileNumber(folder + "/" + usageFile);
      if (usage >= 0.0) {
        // With limit 1000, usage 900 and 300 of inactive file pages the room is 400; a usage
        // beyond limit and pages together counts as 0, since a negative value would read as "no
        // limit".
        const double here = std::max(0.0, limit - usage + StatValue(folder + "/memory.stat", inactiveKey));
        room = room < 0.0 ? here : std::min(room, here);
      }
    }
    // Goes from "top/a/b" to "top/a" to "top" and stops there. `folder` must be `top` itself or
    // `top` followed by a path starting with '/', or the cut would miss `top`.
    if (folder.size() <= top.size()) break;
    folder.resize(folder.rfind('/'));
  }
  return room;
}

}  // namespace

double ControlGroupRoomBytes(const std::string& membership, const std::string& root) {
  double room = -1.0;
  const auto least = [&room](double r) {
    if (r >= 0.0) room = room < 0.0 ? r : std::min(room, r);
  };
  for (size_t at = 0; at < membership.size();) {
    const size_t end = std::min(membership.find('\n', at), membership.size());
    const std::string line = membership.substr(at, end - at);
    // Moved on before the checks below, so that a skipped line cannot be read again for ever.
    at = end + 1;
    // "hierarchy-id:controllers:path"; the unified hierarchy has id 0 and no controllers.
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // A path with "/.." could lead out of `root`, and cutting its last part would not give the
    // parent group.
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
    if (path == "/") path.clear();
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // Both hierarchies may be listed at once; `least` keeps the tighter room of the two.
      least(RoomUpTo(root + path, root, "memory.max", "memory.current", "inactive_file"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      const std::string top = root + "/memory";
      least(RoomUpTo(top + path, top, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"));
    }
  }
  return room;
}

double AvailableMemoryBytes() {
  double available = 0.0;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long v = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
        available = double(v) * 1024.0;
        break;
      }
    }
    std::fclose(f);
  }
  // A MemAvailable that is missing or 0 counts as unknown, and the control group's room then
  // stands alone. With 8 GB available and 2 GB of room the answer is 2 GB; a negative room leaves
  // the 8 GB.
  bool known = available > 0.0;
  const auto least = [&](double room) {
    if (room < 0.0) return;
    available = known ? std::min(available, room) : room;
    known = true;
  };
  least(ControlGroupRoomBytes(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup"));
  // Callers take 0 for "not known": no room left at all is one byte.
  return known ? std::max(available, 1.0) : 0.0;
}

// Measures by seeking to the end and back, so the caller reads on from the same position. A stream
// that cannot seek fails at the first ftell; a failed second ftell gives -1, which is below `here`
// and is caught by the same test as a position beyond the end.
long long RemainingBytes(std::FILE* stream) {
  const long here = std::ftell(stream);
  if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(stream);
  if (std::fseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

}  // namespace korvan
