// Reader of ORCA text outputs printed with the basis set, the overlap matrix and the molecular
// orbitals, and the steps that bring the result into the program's conventions (phases of f and g
// functions, basis order, energies from mid-gap).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "molecular/orca_object.h"

// A file whose content cannot make a record (a basis dimension that is no usable size, a missing
// or unfinished block). The message names the file.
class OrcaFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and post-processes the output at `path`. Throws FileOpenException when it cannot be
// opened, OrcaFormatError for content that makes no record, std::ios_base::failure when the stream
// fails while reading, and std::out_of_range for a line too short for the position it is read at.
OrcaObject FileReadOrca(const std::string& path);

bool isOrcaLineIgnored(const std::string& line);
std::vector<double> stringToDoubleVec(const std::string& text);
std::string normalizedOrcaOrbname(const std::string& label);
int stringToLz(const std::string& text);
double OrcaGaussianNormfactor(double alpha, int l);
double OrcaPhaseConventionFactor(const std::string& name);
bool atomicStateSorterlnz(const std::string& a, const std::string& b);
bool atomicStateSorternlz(const std::string& a, const std::string& b);

// In-place steps of the final processing; the record's names, matrices and lists must have NBasis
// entries.
void ChangeOrcaOverlapMatrixPhases(OrcaObject& record);
void SortOrcaBasis(OrcaObject& record);
void OrcaSetFermiEnergy(OrcaObject& record, double EF);
