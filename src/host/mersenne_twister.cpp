// MT19937 with the reference seeding (init_genrand, init_by_array), tempering and real-valued
// variants, and the script entries that draw from it.
#include "host/mersenne_twister.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "host/converters.h"
#include "host/registration.h"
#include "host/script_error.h"
#include "host/startup.h"

namespace {

// Draws pseudo-random numbers from one shared state, mt with its read index mti, and offers them
// and the platform's rand() to scripts. Seeding fills mt and marks it used up; mt_genrand_int32
// then renews the block when needed, takes one word and tempers it, and the other twister draws
// scale or join its results. The script functions random and randomseed work on the rand()
// sequence alone and leave the twister's state untouched.
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;

uint32_t mt[kN];
int mti = kN + 1;  // never seeded
const uint32_t mag01[2] = {0x0U, kMatrixA};

// Runs inside the critical section of mt_genrand_int32, so neither it nor mt_init_genrand may
// enter an unnamed critical section: these do not nest and would deadlock.
void Regenerate() {
  if (mti == kN + 1) mt_init_genrand(5489UL);
  int kk = 0;
  for (; kk < kN - kM; ++kk) {
    uint32_t y = (mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask);
    mt[kk] = mt[kk + kM] ^ (y >> 1) ^ mag01[y & 0x1U];
  }
  // From kk = 227 on, kk + kM would pass the end, so the index wraps: 227 reads mt[0], already
  // renewed in this pass. The words must be renewed in ascending order.
  for (; kk < kN - 1; ++kk) {
    uint32_t y = (mt[kk] & kUpperMask) | (mt[kk + 1] & kLowerMask);
    mt[kk] = mt[kk + (kM - kN)] ^ (y >> 1) ^ mag01[y & 0x1U];
  }
  uint32_t y = (mt[kN - 1] & kUpperMask) | (mt[0] & kLowerMask);
  mt[kN - 1] = mt[kM - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
  mti = 0;
}

uint32_t Temper(uint32_t y) {
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

}  // namespace

void mt_init_genrand(unsigned long s) {
  mt[0] = static_cast<uint32_t>(s);
  // mti itself is the loop counter, so it ends at kN and the next draw regenerates the block.
  for (mti = 1; mti < kN; ++mti)
    mt[mti] = 1812433253U * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + static_cast<uint32_t>(mti);
}

// n must be at least 1, since key[0] is read before j is compared with n.
void mt_init_by_array(const unsigned long key[], int n) {
  mt_init_genrand(19650218UL);
  int i = 1, j = 0;
  for (int k = (kN > n ? kN : n); k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) +
            static_cast<uint32_t>(key[j]) + static_cast<uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      // The next step reads mt[i - 1] with i = 1, so mt[0] has to carry the last word on.
      mt[0] = mt[kN - 1];
      i = 1;
    }
    if (j >= n) j = 0;
  }
  for (int k = kN - 1; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
  }
  // A set top bit rules out an all-zero state, from which the recurrence would yield zeros only.
  mt[0] = 0x80000000U;
  mti = kN;
}

unsigned long mt_genrand_int32() {
  uint32_t y;
#pragma omp critical
  {
    if (mti >= kN) Regenerate();
    y = mt[mti++];
  }
  return Temper(y);
}

long mt_genrand_int31() { return static_cast<long>(mt_genrand_int32() >> 1); }
double mt_genrand_real1() { return mt_genrand_int32() * (1.0 / 4294967295.0); }
double mt_genrand_real2() { return mt_genrand_int32() * (1.0 / 4294967296.0); }
double mt_genrand_real3() { return (static_cast<double>(mt_genrand_int32()) + 0.5) * (1.0 / 4294967296.0); }
double mt_genrand_res53() {
  // With 27 and 26 bits, a * 2^26 + b stays below 2^53, so a double holds it exactly.
  unsigned long a = mt_genrand_int32() >> 5, b = mt_genrand_int32() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

uint64_t mt_genrand_int64() {
  uint64_t high = mt_genrand_int32();
  uint64_t low = mt_genrand_int32();
  return (high << 32) | low;
}

int64_t mt_uniform_integer(int64_t lo, int64_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);  // hi - lo
  // The full span is answered here because span + 1 would wrap to 0 and the remainders below would
  // divide by zero.
  if (span == UINT64_MAX) return static_cast<int64_t>(mt_genrand_int64());
  const uint64_t range = span + 1;
  // Draws at or above the largest multiple of range would favour the low residues.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % range + 1) % range;
  // For 0 .. 9, range is 10 and 2^64 leaves remainder 6, so limit is 2^64 - 7: the six highest
  // values are redrawn and each residue is equally likely.
  uint64_t y;
  do {
    y = mt_genrand_int64();
  } while (y > limit);
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + y % range);
}

void jxwsrand(unsigned seed) { srandom(seed); }
double jxwdrand() { return rand() * (1.0 / 2147483648.0); }

// Reseeds both generators: the clock seeds rand(), whose values then form the twister's key, so an
// earlier seed of either is lost.
void SeedMersenneTwisterAtStartup() {
  srandom(static_cast<unsigned>(time(nullptr)));
  for (int i = 0; i < 3; ++i) (void)rand();
  unsigned long key[4];
  for (unsigned long& k : key) k = static_cast<unsigned long>(rand());
  mt_init_by_array(key, 4);
  (void)mt_genrand_int32();
}

namespace {

// A bound of mt_random_int: finite and within the signed 64-bit range, truncated toward zero.
int64_t CheckBound(lua_State* L, int arg) {
  double x = korvan::CheckNumber(L, arg);
  if (!std::isfinite(x) || !(std::fabs(x) < 9223372036854775808.0))
    korvan::ThrowArgError(L, arg, "bound must be a finite number within the 64-bit integer range");
  return static_cast<int64_t>(x);
}

int mt_random_int(lua_State* L) {
  if (lua_gettop(L) != 2) throw korvan::ScriptError("wrong number of arguments");
  int64_t lo = CheckBound(L, 1);
  int64_t hi = CheckBound(L, 2);
  // Compared after truncation, so bounds 1.5 and 1.2 both become 1 and give 1, not an error.
  if (lo > hi) korvan::ThrowArgError(L, 2, "interval is empty");
  lua_pushnumber(L, static_cast<double>(mt_uniform_integer(lo, hi)));
  return 1;
}

template <double (*Draw)()>
int mt_random_real(lua_State* L) {
  if (lua_gettop(L) != 0) throw korvan::ScriptError("wrong number of arguments");
  lua_pushnumber(L, Draw());
  return 1;
}

// A bound of math.random: an infinite one gave inf or NaN (0 * inf) as the "random integer".
double CheckRandomBound(lua_State* L, int arg) {
  const double x = korvan::CheckNumber(L, arg);
  // NaN passes here and fails the negated comparisons in math_random, which report an empty
  // interval.
  if (std::isinf(x)) korvan::ThrowArgError(L, arg, "bound must be a finite number");
  return x;
}

int math_random(lua_State* L) {
  // The remainder keeps r below 1; with r = 1 a bound of 6 would give 7. Drawing before the
  // argument checks means a refused call also advances the sequence.
  double r = static_cast<double>(rand() % RAND_MAX) / static_cast<double>(RAND_MAX);
  switch (lua_gettop(L)) {
    case 0: lua_pushnumber(L, r); break;
    case 1: {
      double u = CheckRandomBound(L, 1);
      if (!(1.0 <= u)) korvan::ThrowArgError(L, 1, "interval is empty");
      lua_pushnumber(L, std::floor(r * u) + 1.0);
      break;
    }
    case 2: {
      double l = CheckRandomBound(L, 1);
      double u = CheckRandomBound(L, 2);
      if (!(l <= u)) korvan::ThrowArgError(L, 2, "interval is empty");
      // For bounds 3 and 5, r * 3 lies in [0, 3), so the result is 3, 4 or 5.
      lua_pushnumber(L, std::floor(r * (u - l + 1)) + l);
      break;
    }
    default: throw korvan::ScriptError("wrong number of arguments");
  }
  return 1;
}

int math_randomseed(lua_State* L) {
  srandom(static_cast<unsigned>(korvan::CheckUnsigned(L, 1)));
  (void)rand();
  return 0;
}

constexpr auto mt_random_real1 = mt_random_real<mt_genrand_real1>;
constexpr auto mt_random_real2 = mt_random_real<mt_genrand_real2>;
constexpr auto mt_random_real3 = mt_random_real<mt_genrand_real3>;

}  // namespace

KORVAN_REGISTER("mathlib", {korvan::Entry<math_random>("random"),
                            korvan::Entry<math_random>("Random"),
                            korvan::Entry<mt_random_int>("mt_random_int"),
                            korvan::Entry<mt_random_int>("MT_Random_Int"),
                            korvan::Entry<mt_random_real1>("mt_random_real1"),
                            korvan::Entry<mt_random_real1>("MT_Random_Real1"),
                            korvan::Entry<mt_random_real2>("mt_random_real2"),
                            korvan::Entry<mt_random_real2>("MT_Random_Real2"),
                            korvan::Entry<mt_random_real3>("mt_random_real3"),
                            korvan::Entry<mt_random_real3>("MT_Random_Real3"),
                            korvan::Entry<math_randomseed>("randomseed"),
                            korvan::Entry<math_randomseed>("RandomSeed")});
