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

// The builders on plain arrays: functions[f] holds 2 N values (large component on the N-point grid,
// then small component); tuples are rows of eight ints (index, kappa) for positions 1 to 4, an
// index naming both a function and indexLists[index] (its 2|kappa| modes). The Slater integrals of
// all records are computed in one call; every record then adds its terms. Records whose tuple
// allows no multipole are skipped. out is initialised afresh ("Coulomb Operator"; the empty one
// when no record is kept or the integrals cannot be computed); each builder returns 0.

// The terms of one record (values, radial-function indices n1..n4) and of every distinct order of
// its class (swaps 1<->3, 2<->4, exchange of the pairs), the record being the class's smallest
// order; out is initialised by the first.
void CreateOperatorCoulombRelativisticOneIntegral(unsigned NF, int kappa1, int kappa2, int kappa3, int kappa4,
                                                  const uint16_t* I1, const uint16_t* I2, const uint16_t* I3,
                                                  const uint16_t* I4, const double* values, unsigned n1, unsigned n2,
                                                  unsigned n3, unsigned n4, OperatorType* out);
// Every listed record with |lowest-multipole integral| >= threshold, each over its class.
int CreateOperatorSingleCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                            unsigned N, const int** tuples, unsigned ntuples,
                                            unsigned short** indexLists, OperatorType* out, double threshold);
// Every listed record over its class; prints the first integral of the first record ("%E\n").
int CreateOperatorFastCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                          unsigned N, const int** tuples, unsigned ntuples,
                                          unsigned short** indexLists, OperatorType* out);
// The class representatives of the kappa list (one kappa per function), each over its class.
int CreateOperatorFastCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                          unsigned N, std::vector<int> kappas, unsigned short** indexLists,
                                          OperatorType* out);
// Every listed record in its own order only (the list must hold every order of every class);
// timed as "GetSlaterIntegrals" and "CreateOperatorCoulomb", the timers printed at the end.
int CreateOperatorFullCoulombRelativistic(unsigned NF, double** functions, unsigned nfunctions, const double* grid,
                                          unsigned N, const int** tuples, unsigned ntuples,
                                          unsigned short** indexLists, OperatorType* out);

struct lua_State;
namespace korvan {
// The script form (NF, indices with field "kappas", P, Q): checks whose fixed messages (the field
// kappas and the lengths) name `name` and whose other messages name `script`, the script function
// the user called; the functions evaluated on the grid of P[1]; pushes the operator.
int NewRelativisticCoulombFromScript(lua_State* L, const char* name, const char* script);
}  // namespace korvan
