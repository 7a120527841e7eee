// Checks shared by the script functions of the Dyson family (G from G0 and Sigma, the self-energy,
// the bath Green's function).
#pragma once

#include "greens/response/response_function.h"

namespace korvan {

// Throws "Error in <function>: <which> holds a value that is not a finite number\n" when any
// number of G's representation (energies, couplings, weights, constants, of every block) is a NaN
// or an infinity: the dressing and the inverse lists would spread it over the whole result.
void CheckFiniteResponse(const ResponsefunctionType& G, const char* function, const char* which);

}  // namespace korvan
