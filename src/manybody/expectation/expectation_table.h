// The expectation-value table: one row per wave function, one column per quantity (energy,
// operators, named lists of numbers, energy width), printed with fixed-width columns.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "manybody/apply/records.h"

class ExpectationValues {
 public:
  ExpectationValues(const std::vector<WaveFunctionType>& psis, OperatorType H, const std::vector<OperatorType>& ops,
                    const std::map<std::string, std::vector<double>>& extraColumns, bool hasHamiltonian, double zero,
                    bool sortByEnergy, bool printSigma);
  ~ExpectationValues() = default;

  void printHeader(int width) const;
  void printLine(unsigned row, unsigned width) const;

  std::vector<std::string> columnNames;
  std::vector<std::vector<double>> rows;
  bool hasHamiltonian = false;
};

// Real expectation values of O in every function; |x| below zero shown as 0. Warns when O is not
// Hermitian within zero.
std::vector<double> expectationValuesSingleOperator(const std::vector<WaveFunctionType>& psis, const OperatorType& O,
                                                    double zero);
// |(H - E) psi| per function, E = <psi|H|psi> (H applied within its own restriction when it carries
// one); sqrt(|E^2 - <H H>|) with the given energies when the image cannot be made.
std::vector<double> sigmaValues(const std::vector<WaveFunctionType>& psis, const OperatorType& H,
                                std::vector<double> energies);
std::vector<double> sigmaValues(const std::vector<WaveFunctionType>& psis, const OperatorType& H);
// count blanks (one for count 0).
std::string blankFill(int count);
bool matrixSorterByFirstValue(std::vector<double> a, std::vector<double> b);
