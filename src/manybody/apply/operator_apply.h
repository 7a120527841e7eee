// Operators applied to wave functions: into a growing basis (optionally within a determinant
// restriction), onto the basis of psi, onto a basis prepared by the caller, onto one
// determinant, and to blocks of functions sharing one basis. Kind letters: operator R/C/M, then
// wave function R/C. Every function returns 0 on success and 1 on failure.
#pragma once

#include "manybody/apply/records.h"

// ---- into a new basis ----------------------------------------------------------------------
int OperatorPsi(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiRR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiRC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiCR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiCC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiMR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiMC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);

// ---- into a new basis within a restriction ---------------------------------------------------
int OperatorPsiRestricted(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                          DeterminantRestrictionType R);
int OperatorPsiRestrictedRR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R);
int OperatorPsiRestrictedRC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R);
int OperatorPsiRestrictedCR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R);
int OperatorPsiRestrictedCC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R);
int OperatorPsiRestrictedMR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R);
int OperatorPsiRestrictedMC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi,
                            DeterminantRestrictionType R);

// ---- onto the basis of psi (shared, not copied) ----------------------------------------------
int OperatorPsiConserveBasis(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisRR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisRC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisCR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisCC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisMR(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisMC(const OperatorType& O, const WaveFunctionType& psi, WaveFunctionType* Opsi);

// ---- onto the basis Opsi already holds ---------------------------------------------------------
int OperatorPsiConserveBasisPreAllocated(const OperatorType* O, const WaveFunctionType* psi, WaveFunctionType* Opsi);
int OperatorPsiConserveBasisPreAllocatedRR(const OperatorType* O, const WaveFunctionType* psi,
                                           WaveFunctionType* Opsi);
int OperatorPsiConserveBasisPreAllocatedRC(const OperatorType* O, const WaveFunctionType* psi,
                                           WaveFunctionType* Opsi);
int OperatorPsiConserveBasisPreAllocatedCR(const OperatorType* O, const WaveFunctionType* psi,
                                           WaveFunctionType* Opsi);
int OperatorPsiConserveBasisPreAllocatedCC(const OperatorType* O, const WaveFunctionType* psi,
                                           WaveFunctionType* Opsi);
int OperatorPsiConserveBasisPreAllocatedMR(const OperatorType* O, const WaveFunctionType* psi,
                                           WaveFunctionType* Opsi);
int OperatorPsiConserveBasisPreAllocatedMC(const OperatorType* O, const WaveFunctionType* psi,
                                           WaveFunctionType* Opsi);

// ---- one determinant (coefficient 1) onto the basis Opsi holds; runs on the calling thread ----
int OperatorDeterminantPreAllocated(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi);
int OperatorDeterminantPreAllocatedRR(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi);
int OperatorDeterminantPreAllocatedRC(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi);
int OperatorDeterminantPreAllocatedCC(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi);
int OperatorDeterminantPreAllocatedMC(const OperatorType* O, unsigned char* det, WaveFunctionType* Opsi);

// ---- blocks of n functions sharing one basis ------------------------------------------------
int BlockOperatorPsi(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiRR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiRC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiCR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiCC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiMR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiMC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);

int BlockOperatorPsiSerial(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n);
int BlockOperatorPsiSerialRestricted(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi, unsigned n,
                                     DeterminantRestrictionType R);
int BlockOperatorPsiRestricted(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                               DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiRestrictedRR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                                 DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiRestrictedRC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                                 DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiRestrictedCR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                                 DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiRestrictedCC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                                 DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiRestrictedMR(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                                 DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiRestrictedMC(OperatorType O, const WaveFunctionType* psi, WaveFunctionType* Opsi,
                                 DeterminantRestrictionType R, unsigned n);
int BlockOperatorPsiSerialConserveBasisPreAllocated(OperatorType O, const WaveFunctionType* psi,
                                                    WaveFunctionType* Opsi, unsigned n);

// How the growing kernels merge the threads' contributions into the new basis. Automatic (the
// default): below 2048 elements of psi the buffers of 128 flushed under the critical section
// "AddToPsi" on one thread (elements in the order first met); from there the partitioned
// owner-computes merge (elements partition by partition), on one thread as on several. Either
// gives the same result, bit for bit, at every thread count. The others force one scheme;
// StripedLocks (a shared builder whose hash chains are guarded by striped spin locks) is kept
// for comparison in the benchmark.
enum class GrowthMerge { Automatic, CriticalSection, StripedLocks, Partitioned };
void SetGrowthMerge(GrowthMerge scheme);
GrowthMerge CurrentGrowthMerge();

// The bytes a growing product of a function of `elements` determinants takes beside its result
// for the merge of the threads' contributions: the hash slots' heads (up to 256 MB) and the
// buffers of the rounds (two sets where rounds overlap). 0 where the product merges under a lock.
double GrowthMergeBytes(uint64_t elements, unsigned nbitsKey, unsigned nword, bool complexOut);

// The bytes the threads' buffers of the partitioned merge hold in one round of the growing
// application (0: the default, 16 bytes per element of the function applied to, 4 MB to 1 GB).
// Smaller rounds bound the transient harder and cost more meetings of the threads.
void SetGrowthRoundBytes(double bytes);
// For tests: the most contributions the buffers held in one round of the last partitioned growing
// product of one function.
size_t LargestGrowthRound();
// With false, the partitioned merge never emits a round beside the merge of the one before (as for
// rounds too large to hold two of at once); returns the setting in force before. For tests.
bool SetGrowthRoundsOverlapped(bool on);
