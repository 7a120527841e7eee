// Loewdin's symmetric orthonormalisation of wave functions that may each lie on a basis of their
// own: the members are laid out on the union of their bases and orthonormalised there, and every
// result is handed back on storage of its own.
#pragma once

#include "manybody/wavefunction/wavefunction.h"

// in: *count functions (any kinds, any bases, equal mode counts), only read; in and out must not
// be the same array. out: records whose content is ignored; on success out[0 .. *count-1] are
// new functions, each owning its storage (release with WaveFunctionFree), each holding every
// determinant of every input. Threshold and reduction as the shared-basis form: an overlap
// eigen-direction is dropped when its eigenvalue is at most the threshold; with `reduce` the list
// shortens to the kept directions. Results whose imaginary parts vanish (norm below
// 2.220446049250313e-16) come back real. Status 0, or 1 after a message.
int WaveFunctionListSVDOrthogonalizeDifferentBasis(const WaveFunctionType* in, WaveFunctionType* out,
                                                   unsigned int* count, double threshold, bool reduce);

// The same with every member kept in its place (the count stays n): a member that adds no
// direction to the independent members before it comes back as a zero function with no
// determinants (real, with its input's mode counts), the others as the Loewdin orthonormal
// functions of their span; dependence as in WaveFunctionListSVDOrthogonalizeSameBasisZeroDependent.
int WaveFunctionListSVDOrthogonalizeDifferentBasisZeroDependent(const WaveFunctionType* in, WaveFunctionType* out,
                                                                unsigned int n, double threshold);

// The same for real inputs only (a complex member fails with a message); results real.
int RealWaveFunctionListSVDOrthogonalize(const WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                         double threshold, bool reduce);
// The same with complex results, whatever the kinds of the inputs (none is turned real). Announces
// itself with "Call ComplexWaveFunctionListSVDOrthogonalize with Npsi = %i" under verbosity 0x100.
int ComplexWaveFunctionListSVDOrthogonalize(const WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                            double threshold, bool reduce);
// A list of two or more functions that all share one determinant basis goes to the shared-basis
// form (real members of `in` are made complex in place when one is complex; the results live on
// that basis); any other list, also one partly sharing bases, to the union-basis form above (in
// and out must then be different arrays; each result owns its storage).
int WaveFunctionListSVDOrthogonalize(WaveFunctionType* in, WaveFunctionType* out, unsigned int* count,
                                     double threshold, bool reduce);
