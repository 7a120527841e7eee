// Rotation matrices between one-particle bases named by lists of shells: permutations of shells,
// the coupling of non-relativistic shells to jj subshells, the full change between two lists and
// the block-diagonal join of per-shell basis changes. A matrix from basis A to basis B has one row
// per state of B and one column per state of A. Failures print why and give nullMatrix().
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "numeric/matrix.h"

// Sum of the spin-orbital counts; -1 with a message at the first name that counts -1 or 0.
int NumberOfFermionicStates(const std::vector<std::string>& names);

// Through a sorted copy: the pairwise comparison took half an hour for a script's list of a
// million names.
template <class T>
bool hasIdenticalEntries(const std::vector<T>& list) {
  std::vector<T> sorted(list);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

bool isOrbElementOf(const std::string& name, std::vector<std::string> list);

// The matrix moving the states of A[p] to the place of B[k] for the name B[k] = A[p]. With the
// flag clear the blocks are of spatial orbitals (half the spin-orbital count). A name of B that
// A lacks is refused.
MatrixType orbitalPermutationMatrix(const std::vector<std::string>& A, const std::vector<std::string>& B, bool flag);
MatrixType orbitalPermutationMatrix(const std::vector<std::string>& A, const std::vector<std::string>& B);

MatrixType NonRelToRelRotationMatrix(const std::vector<std::string>& nonRel, const std::vector<std::string>& rel);
MatrixType RelToNonRelRotationMatrix(const std::vector<std::string>& rel, const std::vector<std::string>& nonRel);

MatrixType OrbitalRotationMatrix(std::vector<std::string> oldOrbitals, std::vector<std::string> newOrbitals);

// Block-diagonal join of builder(count_i, addSpin) in list order; a rejected shell contributes no
// rows or columns. An empty list gives a 0 x 0 matrix.
MatrixType LargeRotationMatrix(const std::vector<std::string>& orbitals, MatrixType (*builder)(int, bool),
                               bool addSpin);
MatrixType LargeRotationMatrix(const std::vector<int>& multiplicities, MatrixType (*builder)(int, bool),
                               bool addSpin);
