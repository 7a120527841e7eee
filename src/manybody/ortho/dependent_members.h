// Which members of a list add a direction of their own, decided in the list's order: the
// orthonormalisers that keep dependent members as zero vectors in their places choose with it.
#pragma once

#include <functional>
#include <vector>

// The test of a set of members, given by their positions in ascending order: *passes tells
// whether the set is independent under the caller's rule. Returns 0, or a non-zero status that
// ends the search.
using MemberSetTest = std::function<int(const std::vector<unsigned>& members, bool* passes)>;

// Member k is independent when the members found independent before it, together with k, pass the
// test; the first member is tested alone. The test must be inherited by subsets (a subset of a
// passing set passes), as tests on the smallest singular value or overlap eigenvalue of a set are
// (eigenvalues of a principal submatrix interlace those of the whole). That lets runs of
// independent members be taken in one test and the first failing member be found by bisection:
// about (dependent members + 1) * log2(n) tests instead of n.
// independent: n flags (1 independent, 0 dependent). Returns 0 or the test's status.
int IndependentMembersInOrder(unsigned n, const MemberSetTest& test, std::vector<char>* independent);
