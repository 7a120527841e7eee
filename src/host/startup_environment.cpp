// The default spin of idle OpenMP threads.
//
// The runtime's own default (about 300,000 rounds before a thread sleeps) costs nothing on an idle
// machine, but beside other busy processes a team thread that spins at a barrier holds a core that
// the one thread still working needs, for a whole time slice: a Lanczos chain, which passes
// thousands of short parallel regions, then runs ten to a hundred times slower. A thread that
// sleeps soon hands its core over and is woken when the team needs it. A short spin keeps the
// hand-over between back-to-back regions on an idle machine.
//
// The runtime reads GOMP_SPINCOUNT once, as it is loaded, before any code of the program runs. The
// program's own getenv below, which that read reaches in place of the C library's (the program's
// symbols come first), answers it with the short spin when the user set neither OMP_WAIT_POLICY
// nor GOMP_SPINCOUNT, or only values that the runtime refuses (it says so and keeps its long spin
// for them: OMP_WAIT_POLICY=bogus is no wish for a long spin). From the program's static initialisation on, which follows that of the
// shared libraries, it is the plain getenv: scripts and the programs they start see the user's
// environment. Part of the program only, not of the test programs.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/piece_pool.h"

namespace {

// Rounds of the runtime's spin loop (a pause instruction each).
constexpr char kDefaultSpinCount[] = "300";

// True while the shared libraries are initialised.
bool gLoading = true;

struct EndOfLoading {
  EndOfLoading() { gLoading = false; }
} gEndOfLoading;

// The value of `name` in the environment, as the C library's getenv finds it.
const char* Lookup(const char* name) {
  if (name == nullptr || name[0] == '\0' || environ == nullptr) return nullptr;
  const size_t n = std::strlen(name);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

}  // namespace

extern "C" char* getenv(const char* name) noexcept {
  const char* value = Lookup(name);
  if (gLoading && name != nullptr && std::strcmp(name, "GOMP_SPINCOUNT") == 0) {
    // The reading of the values must not show in errno, which the caller may test after getenv.
    const int saved = errno;
    if (!korvan::pool_detail::RuntimeTakesWaitSetting(Lookup("OMP_WAIT_POLICY"), value)) value = kDefaultSpinCount;
    errno = saved;
  }
  return const_cast<char*>(value);
}
