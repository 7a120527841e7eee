// When a parallel region pays off. Opening a team and meeting at its barriers costs microseconds
// (far more on a loaded machine), which dwarfs loops over a few hundred coefficients: Lanczos and
// spectra on small sectors call such loops thousands of times. Below the threshold a region runs
// with one thread, which is one of the thread counts every result is already exact for.
#pragma once

namespace korvan {
// Work counted in elements (or elements x operator terms for the application kernels).
inline constexpr double kParallelMinimumWork = 65536.0;
inline bool WorthParallel(double work) { return work >= kParallelMinimumWork; }
}  // namespace korvan
