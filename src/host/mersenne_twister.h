// The program-wide MT19937 Mersenne twister (the 2002 reference generator) and the platform
// generator helpers. Every draw runs inside the program-wide unnamed OpenMP critical section.
#pragma once

#include <cstdint>

void mt_init_genrand(unsigned long s);
void mt_init_by_array(const unsigned long key[], int n);
// 0 .. 2^32 - 1; a never-seeded generator seeds itself with 5489 first.
unsigned long mt_genrand_int32();
// 0 .. 2^31 - 1.
long mt_genrand_int31();
// [0, 1], [0, 1) and (0, 1) with 32-bit resolution.
double mt_genrand_real1();
double mt_genrand_real2();
double mt_genrand_real3();
// [0, 1) with 53-bit resolution, from two outputs.
double mt_genrand_res53();
// 64 bits from two consecutive outputs (first output in the high half).
uint64_t mt_genrand_int64();
// An integer uniformly in [lo, hi] (lo <= hi), by rejection on 64-bit draws.
int64_t mt_uniform_integer(int64_t lo, int64_t hi);

// The platform generator: srandom(seed), and one rand() value times 2^-31.
void jxwsrand(unsigned seed);
double jxwdrand();
