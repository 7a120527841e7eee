// Tables of the 2p and 3d spin-orbit coupling constants of the 3d transition series.
#include "atomic/orbitals/coupling_constants.h"

#include <iostream>
#include <map>
#include <vector>

#include "atomic/orbitals/orbital_names.h"

namespace {

// A row covers a gapless range of occupations, so one start value and the list length are enough
// to find or refuse an entry.
struct CouplingRow {
  int first;                   // occupation of the first value
  std::vector<double> values;  // consecutive occupations
};

// Rows for Z = 19 (K) to 30 (Zn).
const CouplingRow kPShell[12] = {
    {1, {1.88, 1.88}},
    {1, {2.404, 2.405, 2.405}},
    {1, {3.032, 3.032, 3.033, 3.034}},
    {1, {3.776, 3.776, 3.776, 3.777, 3.778}},
    {2, {4.65, 4.649, 4.65, 4.651, 4.652}},
    {3, {5.668, 5.667, 5.668, 5.669, 5.671}},
    {4, {6.845, 6.845, 6.846, 6.847, 6.849}},
    {5, {8.199, 8.199, 8.2, 8.202, 8.203}},
    {6, {9.746, 9.746, 9.748, 9.75, 9.752}},
    {7, {11.505, 11.506, 11.507, 11.509}},
    {8, {13.495, 13.496, 13.498}},
    {9, {15.737, 15.738}},
};

// From V on, these rows start one occupation lower than those of kPShell, so the start value must
// be kept per row and per table.
const CouplingRow kDShell[12] = {
    {1, {0}},
    {1, {0.004, 0.001}},
    {1, {0.01, 0.007, 0.005}},
    {1, {0.019, 0.016, 0.012, 0.009}},
    {1, {0.031, 0.027, 0.022, 0.018, 0.014}},
    {2, {0.041, 0.035, 0.03, 0.025, 0.021}},
    {3, {0.052, 0.046, 0.04, 0.035, 0.032}},
    {4, {0.066, 0.059, 0.052, 0.045, 0.021}},
    {5, {0.082, 0.074, 0.066, 0.059, 0.027}},
    {6, {0.101, 0.091, 0.083, 0.074}},
    {7, {0.123, 0.112, 0.102}},
    {8, {0.147, 0.136}},
};

// The array size is part of the parameter type, which ties both tables to the 12 elements that the
// Z test lets through. Ni with occupation 8 has Z = 28 and uses row 9: the p row starts at 7 and
// yields 11.506, the d row starts at 6 and yields 0.083.
double CouplingLookup(const CouplingRow (&table)[12], const std::string& symbol, int occupation) {
  const int Z = AtomicNumberOfSymbol(symbol);
  if (Z < 19 || Z > 30) {
    std::cout << "Error in CouplingConstant: Atom with name " << symbol << " not included, returning 0."
              << std::endl;
    return 0.0;
  }
  const CouplingRow& row = table[Z - 19];
  // Widened before subtracting, so that an extreme negative occupation cannot overflow and is
  // refused by the range test.
  const long long k = static_cast<long long>(occupation) - row.first;
  if (k < 0 || k >= static_cast<long long>(row.values.size())) {
    std::cout << "Error in CouplingConstant: Occupation of " << occupation << " electrons in d-shell of " << symbol
              << " not supported, returning 0." << std::endl;
    return 0.0;
  }
  // A result of 0 is not proof of a failed lookup: the d value of K at occupation 1 is 0 as well.
  return row.values[static_cast<size_t>(k)];
}

}  // namespace

double lspCouplingConstant(std::string symbol, int occupation) { return CouplingLookup(kPShell, symbol, occupation); }
double lsdCouplingConstant(std::string symbol, int occupation) { return CouplingLookup(kDShell, symbol, occupation); }
