// Whether a step of a chain fits the memory the machine has: a step that cannot is refused
// before it starts, with a line that names the step and its size, instead of being stopped by
// the system once it has taken the memory. Internal to src/solvers.
#pragma once

#include <cstdint>

namespace korvan::lanczos {

// Bytes a growing function of n determinants holds: its coefficients (one or two doubles), its
// hash link and its determinant of nword bytes.
double FunctionBytes(double n, unsigned nword, bool complex);

// The bytes a growing product with H needs beside its input: the result and, while the result is
// written out, the merge's copy of it, and the merge's own slots and buffers of contributions.
// `in` the determinants of the input (of `nbitsKey` hash key bits), `growth` the ratio of result
// to input of the chain's last product (at least 1).
double GrowingProductBytes(double in, double growth, unsigned nword, unsigned nbitsKey, bool complex);

// True when `bytes` fit in the memory the system reports available (or it reports none). False
// after the line "Error in <who>: <step> <level> needs about <size> GB, more than the <size> GB
// the machine has available".
bool StepFitsMemory(const char* who, const char* step, uint32_t level, double bytes);

}  // namespace korvan::lanczos
