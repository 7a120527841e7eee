// The values of arrays of Slater-integral records as nested or flat lists, and quick selections
// of the largest integrals for diagnostics. Records without values (NK 0) add nothing to the lists
// and are skipped by the selections.
#pragma once

#include <vector>

#include "atomic/radial/slater_integral_records.h"

// out becomes n lists, list i the values of record i in K order.
void SlaterIntegralsToList(const SSlaterIntegral* records, unsigned n, std::vector<std::vector<double>>& out);
// Appends the values of all records, record by record, to out.
void SlaterIntegralsToList(const SSlaterIntegral* records, unsigned n, std::vector<double>& out);
// Writes the same sequence over out from its first element on, out keeping its size. Returns 0, or
// 1 after a message when out is shorter than the number of values (nothing written then).
int FlattenSlaterIntegrals(const SSlaterIntegral* records, unsigned n, std::vector<double>& out);
// Positions (ascending) of the records whose first value has a magnitude of at least threshold.
std::vector<int> GetMaxSlaterIntegrals(const SSlaterIntegral* records, unsigned n, double threshold);
// Position of the first record whose first value has the largest magnitude (0 when none is
// larger than 0); values that are not numbers never win.
unsigned GetIndexMaxSlaterIntegral(const SSlaterIntegral* records, unsigned n);
// Prints every first value ("%e\n"), then the largest magnitude and its position ("%e\t%d\n").
void PrintMaxSlaterIntegral(const SSlaterIntegral* records, unsigned n);
