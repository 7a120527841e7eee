// The complete two-electron Coulomb operator of a set of relativistic shells from their radial
// functions tabulated on one grid: every ordered choice of four shells adds the four-shell terms
// of its radial integrals. Each integral array is computed once per class of shell orders that
// share it (the swaps 1<->3, 2<->4 and the exchange of the two pairs), in two parallel passes.
#pragma once

#include <cstdint>
#include <vector>

#include "manybody/operator/operator.h"

// table becomes (2K + 1) rows of grid.size() powers, element p * n + i = grid[i]^p, with K the
// largest |kappa| (at least 1).
void Init_Slater_Kernel(const std::vector<int>& kappas, const std::vector<double>& grid, std::vector<double>& table);

// rows[s]: large component of shell s at the grid points, then its small component (2 n values);
// lists[s]: the 2|kappa_s| modes of shell s. op is initialised afresh as "Coulomb Operator" with
// NF modes (empty when no quadruple allows a multipole). Timed as "Create Atomic U Relativistic".
void Create_Relativistic_Coulomb_Operator(const std::vector<std::vector<double>>& rows, const std::vector<double>& grid,
                                          const std::vector<std::vector<uint16_t>>& lists,
                                          const std::vector<int>& kappas, unsigned NF, OperatorType* op);

struct lua_State;
namespace korvan {
// The script form (NF, indices with field "kappas", P, Q): checks with messages naming name, the
// functions evaluated on the grid of P[1]; pushes the operator.
int NewRelativisticCoulombFromScript(lua_State* L, const char* name);
}  // namespace korvan
