// The bath Green's function of two response-function handles: D0 brought into star form, Sigma
// into pole form, then the scalar or block route, exact or on a grid.
#include <algorithm>
#include <string>

#include "greens/dyson/bath_green_function.h"
#include "greens/chains/green_messages.h"

using greens::Say;

namespace {

// Wraps Say so that messages joined from std::string pieces can be passed straight on.
void GBathHandleSay(const std::string& text) { Say(text.c_str()); }

// Both public functions below end here, and a null grid selects the exact route. The work runs in
// a fixed order: compare kinds, convert what is not yet a star or a list of poles, fetch the
// records, and only then touch result. The status is 1 for a failure found here, otherwise that of
// the chosen route.
int GBathOfHandles(const ResponsefunctionType* D0, const ResponsefunctionType* Sigma, const CompactVectorType* grid,
                   ResponsefunctionType* result, double epsilon, double* mostNegativeWeight) {
  // Messages name the public function that matches the route, since this helper's own name would
  // mean nothing to a caller.
  const char* who = grid != nullptr ? "CalculateGBathOnGrid" : "CalculateGBath";
  // Cleared before the first early return, so the caller can read it even after a failure. The
  // block route leaves it at 0.
  if (mostNegativeWeight != nullptr) *mostNegativeWeight = 0.0;
  // D0's flag alone picks the record types for both arguments further down, so a mixed pair has to
  // stop here.
  if (D0->QBlock != Sigma->QBlock) {
    GBathHandleSay(std::string("Error in ") + who + ": D0 and Sigma are not both block or both single valued");
    return 1;
  }
  // These stay at function scope because star and poles may point into them until the final call
  // returns.
  ResponsefunctionType starHandle, polesHandle;
  const ResponsefunctionType* star = D0;
  const ResponsefunctionType* poles = Sigma;
  if (ResponseKind(D0->type) != 'A') {
    if (ConvertResponsefunction(D0, &starHandle, 'A', 0.0, 0.0) != 0) {
      GBathHandleSay(std::string("ConvertResponsefunction of D0 to a star failed in ") + who);
      return 1;
    }
    star = &starHandle;
  }
  if (ResponseKind(Sigma->type) != 'L') {
    if (ConvertResponsefunction(Sigma, &polesHandle, 'L', 0.0, 0.0) != 0) {
      GBathHandleSay(std::string("ConvertResponsefunction of Sigma to a list of poles failed in ") + who);
      return 1;
    }
    poles = &polesHandle;
  }
  // The route follows the grid pointer and not n, so a grid with zero points still goes to the
  // grid functions.
  const double* values = grid != nullptr ? grid->RealData() : nullptr;
  const unsigned n = grid != nullptr ? grid->N : 0;
  if (D0->QBlock == 1) {
    const BlockAndersonMatrixType* G0 = star->Record<BlockAndersonMatrixType>();
    const BlockListOfPoles* S = poles->Record<BlockListOfPoles>();
    if (G0 == nullptr || S == nullptr) {
      GBathHandleSay(std::string("Error in ") + who + ": D0 or Sigma holds no block record");
      return 1;
    }
    BlockAndersonMatrixType* out = ResponsefunctionHold<BlockAndersonMatrixType>(result, 'a');
    // Of the four routes only the exact block one takes epsilon, where it merges degenerate poles.
    return grid != nullptr ? BlockGBathAndListAndRepresentationOnGrid(G0, G0->mu, S, values, n, out)
                           : BlockGBathAndListAndRepresentation(G0, G0->mu, S, out, epsilon);
  }
  const AndersonMatrixType* G0 = star->Record<AndersonMatrixType>();
  const ListOfPoles* S = poles->Record<ListOfPoles>();
  if (G0 == nullptr || S == nullptr) {
    GBathHandleSay(std::string("Error in ") + who + ": D0 or Sigma holds no record");
    return 1;
  }
  // The minimum starts from 0: weights 0.5, -0.02 and -0.3 give -0.3, while purely positive
  // weights leave 0. The weights are those of the pole form, after any conversion of Sigma.
  if (mostNegativeWeight != nullptr)
    for (uint32_t j = 0; j < S->N && j < S->b.size(); ++j) *mostNegativeWeight = std::min(*mostNegativeWeight, S->b[j]);
  AndersonMatrixType* out = ResponsefunctionHold<AndersonMatrixType>(result, 'a');
  return grid != nullptr ? GBathAndListAndRepresentationOnGrid(*G0, G0->mu, *S, values, n, out)
                         : GBathAndListAndRepresentation(*G0, G0->mu, *S, out);
}

}  // namespace

int CalculateGBath(const ResponsefunctionType* D0, const ResponsefunctionType* Sigma, ResponsefunctionType* result,
                   double epsilon, double* mostNegativeWeight) {
  return GBathOfHandles(D0, Sigma, nullptr, result, epsilon, mostNegativeWeight);
}

int CalculateGBathOnGrid(const ResponsefunctionType* D0, const ResponsefunctionType* Sigma,
                         const CompactVectorType* grid, ResponsefunctionType* result, double epsilon,
                         double* mostNegativeWeight) {
  return GBathOfHandles(D0, Sigma, grid, result, epsilon, mostNegativeWeight);
}
