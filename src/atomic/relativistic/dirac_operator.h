// Kappa groups (the positions of radial functions that share one kappa) and the one-particle Dirac
// operator of radial functions tabulated on a grid: per function 2N values, the large component G
// at the N grid points, then the small component F; derivative tables alike. Energies are measured
// from the rest energy, c = 137.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OperatorType;

struct SKappaGroup {
  std::vector<unsigned> indices;  // positions of radial functions, in the order added
  unsigned count = 0;
  int kappa = 0;
};

// Appends index to the group of this kappa (first match), or a new group.
void AddIndex(unsigned index, int kappa, std::vector<SKappaGroup>& groups);
// Adds position i with kappas[i] for i = 0, 1, ...
void GroupIndicesAccordingToKappa(const std::vector<int>& kappas, std::vector<SKappaGroup>& groups);
// One line per group: "kappa = %d\t", then "%u\t" per position.
void Print(const std::vector<SKappaGroup>& groups);

// <dual| h_D |f> with the ket table f, its derivative table and the bra dual table, all 2N values;
// a first grid point at exactly 0 takes no part.
double DiracH(const double* f, const double* dual, const double* derivative, const double* grid, int N, int kappa,
              int Z);
double DiracH(const std::vector<double>& f, const std::vector<double>& dual, const std::vector<double>& derivative,
              const std::vector<double>& grid, int kappa, int Z);

// The matrix of one group: element (a, b), b >= a, with ket P[p_b], Q[p_b] and bra duals[p_a];
// the lower triangle is 0. Rows in parallel.
std::vector<std::vector<double>> CalculateDiracMatrixElements(const std::vector<std::vector<double>>& P,
                                                              const std::vector<std::vector<double>>& Q,
                                                              const std::vector<std::vector<double>>& duals,
                                                              const unsigned* indices, unsigned count,
                                                              const std::vector<double>& grid, unsigned N, int kappa,
                                                              int Z);

// Checks what the builder relies on: a grid of at least two points; as many derivative tables as
// radial tables, each of 2N values; every group position below the number of tables with a mode
// list of at least 2|kappa| modes, each below NF; kappas non-zero. 0 ok, else 1 with *failure.
int CheckDiracInput(unsigned NF, const std::vector<std::vector<double>>& P, const std::vector<std::vector<double>>& Q,
                    const std::vector<double>& grid, const std::vector<SKappaGroup>& groups,
                    const std::vector<std::vector<uint16_t>>& modes, const char* function, std::string* failure);

// The Dirac operator into op (fresh storage): for every group, pair a <= b and sub-state s, the
// element M[a][b] on the hop a -> b and, for a != b, on the hop back. The input must pass
// CheckDiracInput. Returns 0.
int CreateOperatorDirac(unsigned NF, const std::vector<std::vector<double>>& P,
                        const std::vector<std::vector<double>>& Q, const std::vector<double>& grid,
                        const std::vector<SKappaGroup>& groups, const std::vector<std::vector<uint16_t>>& modes, int Z,
                        OperatorType* op);
