// The in-order choice of independent members of a list.
#include "manybody/ortho/dependent_members.h"

int IndependentMembersInOrder(unsigned n, const MemberSetTest& test, std::vector<char>* independent) {
  independent->assign(n, 0);
  std::vector<unsigned> kept, trial;
  // kept together with members first .. last (inclusive).
  auto Passes = [&](unsigned first, unsigned last, bool* passes) {
    trial = kept;
    for (unsigned k = first; k <= last; ++k) trial.push_back(k);
    return test(trial, passes);
  };
  unsigned next = 0;
  while (next < n) {
    bool passes = false;
    if (int status = Passes(next, n - 1, &passes); status != 0) return status;
    if (passes) {
      for (unsigned k = next; k < n; ++k) kept.push_back(k);
      break;
    }
    // kept + [next, lo] passes (lo = next - 1: kept alone), kept + [next, hi] fails.
    long lo = long(next) - 1, hi = long(n) - 1;
    while (hi - lo > 1) {
      const long mid = lo + (hi - lo) / 2;
      if (int status = Passes(next, unsigned(mid), &passes); status != 0) return status;
      if (passes) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    for (long k = long(next); k <= lo; ++k) kept.push_back(unsigned(k));
    next = unsigned(hi) + 1;  // member hi adds no direction
  }
  for (unsigned k : kept) (*independent)[k] = 1;
  return 0;
}
