// Rotation matrices between lists of shells, composed from permutations, jj couplings and the
// per-shell basis changes.
#include "atomic/orbitals/orbital_rotation.h"

#include <algorithm>
#include <climits>
#include <iostream>

#include "atomic/orbitals/orbital_names.h"
#include "atomic/orbitals/shell_rotations.h"
#include "host/small_helpers.h"
#include "numeric/matrix_blocks.h"

// Builds the matrix that carries states from one list of shells to another. OrbitalRotationMatrix
// is the centre: it validates both lists, pads the smaller one, brings each into grouped order,
// passes through unsplit shells where the lists differ in coupling, multiplies the factors and
// cuts out the requested part. The helpers supply the single factors, and a null matrix is the
// failure signal that has to be tested after each step. LargeRotationMatrix stands apart and joins
// per-shell builder results along a diagonal. State counts are the common measure of size, with -1
// for a list that cannot be counted.
int NumberOfFermionicStates(const std::vector<std::string>& names) {
  long long total = 0;
  for (const std::string& name : names) {
    const int k = orbToMultiplicity(name);
    if (k <= 0) {
      std::cout << "Error during calculation of NF: Orbital " << name
                << " could not be interpreted as an atomic orbital.\n";
      return -1;
    }
    total += k;
  }
  // The sum runs in 64 bits so that an excess over int is seen here and not lost in a wrapped
  // total.
  if (total > INT_MAX) {
    std::cout << "Error during calculation of NF: the orbitals hold " << total << " states, more than "
              << INT_MAX << ".\n";
    return -1;
  }
  return static_cast<int>(total);
}

// Tells whether the states of a name are covered by a list, in either coupling. The name itself
// may be present; 3d is also covered by 3d3/2 together with 3d5/2, though not by one of them; and
// 3d5/2 is covered by 3d.
bool isOrbElementOf(const std::string& name, std::vector<std::string> list) {
  auto holds = [](const std::vector<std::string>& l, const std::string& x) {
    return std::find(l.begin(), l.end(), x) != l.end();
  };
  if (holds(list, name)) return true;
  if (!isRelOrbital(name)) {
    for (const std::string& sub : nonRelToRelOrbs({name}))
      if (!holds(list, sub)) return false;
    return true;
  }
  return holds(nonRelToRelOrbs(list), name);
}

MatrixType orbitalPermutationMatrix(const std::vector<std::string>& A, const std::vector<std::string>& B, bool flag) {
  const std::vector<int> p = permutationVector(A, B);
  // p[k] is the position in A of the name B[k], and serves as the block column below.
  if (p.empty()) return nullMatrix();
  // Each name of B needs a source in A, otherwise its row of blocks would have no valid column.
  for (const std::string& name : B)
    if (std::find(A.begin(), A.end(), name) == A.end()) {
      std::cout << "Error in orbitalPermutationMatrix: Orbital \"" << name
                << "\" of the new list is missing in the list of old orbitals." << std::endl;
      return nullMatrix();
    }
  auto grid = nullMatrixMatrix(static_cast<unsigned>(B.size()), static_cast<unsigned>(A.size()));
  for (size_t k = 0; k < B.size(); ++k) {
    const int w = orbToMultiplicity(B[k]);
    if (w <= 0) {
      std::cout << "Error in orbitalPermutationMatrix: Orbital \"" << B[k] << "\" has no states." << std::endl;
      return nullMatrix();
    }
    // One identity block per block row. For A = {3s, 3d} and B = {3d, 3s} the blocks are
    // grid[0][1] of size 10 and grid[1][0] of size 2; with the flag clear the sizes are 5 and 1.
    grid[k][p[k]] = identityMatrix(flag ? w : w / 2);
  }
  return MatrixFlatten(grid, false);
}

MatrixType orbitalPermutationMatrix(const std::vector<std::string>& A, const std::vector<std::string>& B) {
  return orbitalPermutationMatrix(A, B, true);
}

// Walks both lists together. A split shell uses two neighbouring entries of R, so o counts the
// shells split so far and i + o is the place in R. With N = {2p, 3d} and both shells split, 2p is
// matched at 0 and 1, and 3d at 2 and 3.
MatrixType NonRelToRelRotationMatrix(const std::vector<std::string>& N, const std::vector<std::string>& R) {
  if (N.empty()) return nullMatrix();
  auto grid = nullMatrixMatrix(static_cast<unsigned>(N.size()), static_cast<unsigned>(N.size()));
  size_t o = 0;
  for (size_t i = 0; i < N.size(); ++i) {
    const size_t k = i + o;
    if (k >= R.size()) break;
    const std::string& a = N[i];
    const std::string& b = R[k];
    if (isRelOrbital(a)) {
      std::cout << "Error in NonRelToRelRotationMatrix: Encountered relativistic orbital \"" << a
                << "\" in list of non-relativistic orbitals." << std::endl;
      return nullMatrix();
    }
    if (!QOrbsBelongTogether(a, b)) {
      std::cout << "Error in NonRelToRelRotationMatrix: Could not connect \"" << a << "\" with \"" << b << "\"."
                << std::endl;
      return nullMatrix();
    }
    // The shell is unsplit on both sides, so its states pass through unchanged.
    if (!isRelOrbital(b)) {
      const int w = orbToMultiplicity(a);
      if (w <= 0) return nullMatrix();
      grid[i][i] = identityMatrix(w);
      continue;
    }
    // kappa = -1 is s1/2, the one subshell of an s shell. There is no partner to consume, so o
    // stays as it is.
    if (kappa(b) == -1) {
      grid[i][i] = identityMatrix(2);
      continue;
    }
    if (k + 1 >= R.size()) {
      std::cout << "Error in NonRelToRelRotationMatrix: List of new orbitals is missing the second entry belonging to \""
                << a << "\"." << std::endl;
      return nullMatrix();
    }
    // The partner must directly follow. Without this test a list with a missing subshell would be
    // paired with the next shell.
    if (!QOrbsBelongTogether(a, R[k + 1])) {
      std::cout << "Error in NonRelToRelRotationMatrix: Could not connect \"" << a << "\" with \"" << R[k + 1]
                << "\"." << std::endl;
      return nullMatrix();
    }
    grid[i][i] = YToJJzMatrix(orbToMultiplicity(a), true);
    ++o;
  }
  return MatrixFlatten(grid, true);
}

MatrixType RelToNonRelRotationMatrix(const std::vector<std::string>& R, const std::vector<std::string>& N) {
  MatrixType M = NonRelToRelRotationMatrix(N, R);
  if (isNullMatrix(M)) return M;
  // The coupling matrix is real and orthogonal, so its transpose is its inverse and no second
  // construction is needed.
  MatrixTranspose(&M);
  return M;
}

// Both lists are taken by value because the smaller one is extended below; the caller's lists stay
// as they were.
MatrixType OrbitalRotationMatrix(std::vector<std::string> oldOrbitals, std::vector<std::string> newOrbitals) {
  if (hasIdenticalEntries(oldOrbitals)) {
    std::cout << "Error: RotationMatrix called with identical entries in the list of old orbitals." << std::endl;
    return nullMatrix();
  }
  if (hasIdenticalEntries(newOrbitals)) {
    std::cout << "Error: RotationMatrix called with identical entries in the list of new orbitals." << std::endl;
    return nullMatrix();
  }
  const char* kNoConnection = "Error: RotationMatrix failed to make a connection between old and new orbitals.";
  const int nOld = NumberOfFermionicStates(oldOrbitals);
  const int nNew = NumberOfFermionicStates(newOrbitals);
  if (nOld == -1 || nNew == -1) {
    std::cout << kNoConnection << std::endl;
    return nullMatrix();
  }
  // Shells missing from the smaller list are appended at its end, which lets square matrices be
  // used throughout. For old {3d} and new {2p, 3d} the old list becomes {3d, 2p}, and both hold 16
  // states.
  if (nOld < nNew) {
    for (const std::string& x : std::vector<std::string>(newOrbitals))
      if (!isOrbElementOf(x, oldOrbitals)) oldOrbitals.push_back(x);
  } else if (nOld > nNew) {
    for (const std::string& x : std::vector<std::string>(oldOrbitals))
      if (!isOrbElementOf(x, newOrbitals)) newOrbitals.push_back(x);
  }
  const int n = std::max(nOld, nNew);
  // Padding cannot reconcile lists that overlap in part. Old {3s, 3p} has 8 states and new {3p,
  // 3d} has 16; adding 3d makes the old one 18, so the request is refused.
  if (NumberOfFermionicStates(oldOrbitals) != NumberOfFermionicStates(newOrbitals)) {
    std::cout << kNoConnection << std::endl;
    return nullMatrix();
  }
  const std::vector<std::string> go = groupedRelOrbitals(oldOrbitals);
  MatrixType P1 = orbitalPermutationMatrix(oldOrbitals, go);
  const std::vector<std::string> gn = groupedRelOrbitals(newOrbitals);
  MatrixType P2 = orbitalPermutationMatrix(gn, newOrbitals);
  if (isNullMatrix(P1) || isNullMatrix(P2)) {
    std::cout << "Error in RotationMatrix: Grouping of orbitals failed." << std::endl;
    return nullMatrix();
  }
  MatrixType R1, R2;
  std::vector<std::string> carriedOld, carriedNew;
  // When the lists differ in coupling, both are taken to unsplit shells, where names can be
  // matched one to one. R1 undoes the coupling of the old list and R2 applies that of the new one.
  if (QChangeFromRelToNonRel(go, gn)) {
    carriedOld = relToNonRelOrbs(go);
    R1 = RelToNonRelRotationMatrix(go, carriedOld);
    carriedNew = relToNonRelOrbs(gn);
    R2 = NonRelToRelRotationMatrix(carriedNew, gn);
    if (isNullMatrix(R2) || isNullMatrix(R1)) {
      std::cout << "Error in RotationMatrix: Rotation from relativistic to non-relativistic orbitals or vice versa "
                   "failed."
                << std::endl;
      return nullMatrix();
    }
  } else {
    // With no change of coupling the grouped lists can be matched directly, and identities keep
    // the product below the same for both cases.
    R1 = identityMatrix(n);
    R2 = identityMatrix(n);
    carriedOld = go;
    carriedNew = gn;
  }
  MatrixType P3 = orbitalPermutationMatrix(carriedOld, carriedNew);
  if (isNullMatrix(P3)) {
    std::cout << "Error in RotationMatrix: Permutation of orbitals failed." << std::endl;
    return nullMatrix();
  }
  // Each product must succeed: a failed one leaves M as it was, and going on would return a
  // matrix built from the wrong factors.
  MatrixType M = identityMatrix(n);
  // The factors are listed in the order in which they act on an old state. Each is multiplied from
  // the left, so the result is P2 R2 P3 R1 P1, with new states as rows and old states as columns.
  const MatrixType* factors[] = {&P1, &R1, &P3, &R2, &P2};
  for (const MatrixType* F : factors) {
    if (MatrixMultiply(&M, *F, M) != 0) {
      std::cout << "Error in RotationMatrix: The matrices of the change of basis do not fit together." << std::endl;
      return nullMatrix();
    }
  }
  MatrixChop(&M, 2.220446049250313e-15);
  // The padded shells stand last in their list, so keeping the first nNew rows and nOld columns
  // removes them. In the example of old {3d} and new {2p, 3d} this leaves 16 x 10.
  return Submatrix(M, nNew, nOld);
}

MatrixType LargeRotationMatrix(const std::vector<std::string>& orbitals, MatrixType (*builder)(int, bool),
                               bool addSpin) {
  std::vector<int> counts;
  counts.reserve(orbitals.size());
  for (const std::string& name : orbitals) {
    int N = artificialOrbitalMultiplicity(name);
    if (N < 0) N = nonRelAngularMomentumZNumbersWithSpin(name);
    if (N < 0) N = relAngularMomentumZNumbers(name);
    if (N < 0)
      std::cout << "\nCould not interpret orbital \"" << name
                << "\" as either relativistic or non-relativistic atomic orbital, returning " << N << std::endl;
    // An unreadable name is passed on with its negative count. The builder then rejects it, and
    // the shells after it are still processed.
    counts.push_back(N);
  }
  return LargeRotationMatrix(counts, builder, addSpin);
}

MatrixType LargeRotationMatrix(const std::vector<int>& multiplicities, MatrixType (*builder)(int, bool),
                               bool addSpin) {
  // An empty list is a valid request, so it gives a matrix of size 0 x 0 and not the null matrix
  // that signals failure.
  if (multiplicities.empty()) return zeroMatrix(0, 0);
  const unsigned n = static_cast<unsigned>(multiplicities.size());
  auto grid = nullMatrixMatrix(n, n);
  // Shells do not mix, so just the diagonal blocks are filled. Counts 2 and 10 with YToZMatrix
  // give 12 x 12 with spin and 6 x 6 without.
  for (unsigned i = 0; i < n; ++i) grid[i][i] = builder(multiplicities[i], addSpin);
  MatrixType M = MatrixFlatten(grid, false);
  return M;
}
