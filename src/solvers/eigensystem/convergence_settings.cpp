// Defaults of the solver settings.
#include "solvers/eigensystem/convergence_settings.h"

#include <cfloat>

namespace {

// Every default except the two thresholds and the shift scheme, which are set after the copy.
const ConvergenceSettingsType kConvergenceSettingsTemplate = {
    1513,                  // DenseBorder
    100,                   // NKrylovStart
    500,                   // NKrylovMax
    10,                    // NKrylovStep
    50,                    // NKrylovMin
    200,                   // NTri
    100,                   // NTri1
    100,                   // NTri2
    0.0,                   // Zero
    0.0,                   // Epsilon
    8.621738e-05,          // Reserved
    16,                    // NBitsKey
    {},                    // Restrictions
    {},                    // Restrictions1
    {},                    // Restrictions2
    DBL_MAX, -DBL_MAX, 1000, 0.0,
    DBL_MAX, -DBL_MAX, 1000, 0.0,
    DBL_MAX, -DBL_MAX, 1000, 0.0,
    nullptr,               // ShiftScheme
    -1.0,                  // SparseMatrixMemory: the default budget
};

}  // namespace

ConvergenceSettingsType InitConvergenceSettings() {
  ConvergenceSettingsType s = kConvergenceSettingsTemplate;
  // 100 sqrt(DBL_EPSILON) and sqrt(DBL_EPSILON) / 100: 2^-26 scaled both ways.
  s.Zero = 100.0 * 1.4901161193847656e-08;
  s.Epsilon = 1.4901161193847656e-08 / 100.0;
  s.ShiftScheme = "Variance";
  return s;
}
