// Canonical degenerate orbitals and the Gauss elimination behind them.
#include "molecular/degenerate_orbitals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Checks that sets of orbitals with equal energies are brought to one canonical form, and that the
// Gauss elimination used for it solves or refuses small matrices. Row i of the orbital matrix
// holds the coefficients of orbital i, and EigenEnergies[i] decides which set it joins.
// OrcaDiagonalizeDegenerateStates changes the record in place: a set of one gets only a sign, a
// larger set is mixed until each orbital has zeros on the columns chosen by the others. Refusals
// print a message and throw, so those tests capture the output around the call.
OrcaObject OrbitalRecord(const std::vector<std::vector<double>>& rows, const std::vector<double>& energies) {
  OrcaObject r;
  r.NBasis = static_cast<uint32_t>(rows.size());
  r.MolecularOrbitalMatrix = CompactzeroMatrix(r.NBasis, r.NBasis);
  r.MolecularOrbitalMatrix.QUserdata = 1;
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows.size(); ++j) r.MolecularOrbitalMatrix.Re(i, j) = rows[i][j];
  r.EigenEnergies = energies;
  return r;
}

// The column count comes from the first row, so rows must not be empty and must all have that
// length.
CompactMatrixType Small(const std::vector<std::vector<double>>& rows) {
  CompactMatrixType A = CompactzeroMatrix(static_cast<unsigned>(rows.size()), static_cast<unsigned>(rows[0].size()));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[0].size(); ++j) A.Re(i, j) = rows[i][j];
  return A;
}

// Three distinct energies make three sets of one. The coefficient of largest size must become
// positive: row 0 has -0.9 and is negated as a whole, while rows 1 and 2 already have positive
// largest coefficients and stay.
TEST(DegenerateOrbitals, SignsOfSingleOrbitals) {
  OrcaObject r = OrbitalRecord({{0.3, -0.9, 0.1}, {0.5, 0.2, 0.1}, {0.1, 0.1, 0.2}}, {-1, 0, 1});
  OrcaDiagonalizeDegenerateStates(r);
  const std::vector<double> expected = {-0.3, 0.9, -0.1, 0.5, 0.2, 0.1, 0.1, 0.1, 0.2};
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(r.MolecularOrbitalMatrix.data[k], expected[k], 1e-15) << k;
  EXPECT_EQ(r.MolecularOrbitalMatrix.QUserdata, 1);
}

TEST(DegenerateOrbitals, SetsAndTheirCanonicalForm) {
  // A rotated pair: orbital 0 takes column 1, orbital 1 column 0.
  {
    OrcaObject r = OrbitalRecord({{0.6, 0.8, 0}, {0.8, -0.6, 0}, {0, 0, 1}}, {1.0, 1.0 + 5e-11, 3.0});
    OrcaDiagonalizeDegenerateStates(r);
    // The mix 0.6*row0 + 0.8*row1 is (1, 0, 0) and 0.8*row0 - 0.6*row1 is (0, 1, 0), so the
    // results come out in the order of their columns. A difference of 5e-11 still counts as equal
    // energy.
    const std::vector<double> expected = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(r.MolecularOrbitalMatrix.data[k], expected[k], 1e-14) << k;
  }
  // 2e-10 apart: two sets of one, only signs change.
  {
    OrcaObject r = OrbitalRecord({{0.6, 0.8, 0}, {0.8, -0.6, 0}, {0, 0, 1}}, {1.0, 1.0 + 2e-10, 3.0});
    OrcaDiagonalizeDegenerateStates(r);
    // The largest coefficient of both rows is already +0.8, so the matrix comes back unchanged.
    EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(0, 1), 0.8, 1e-15);
    EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(1, 1), -0.6, 1e-15);
  }
  // E, E + 0.6e-10, E + 1.2e-10: the third is compared with E and starts a set of its own, so it
  // only gets its sign (negative largest coefficient here).
  {
    OrcaObject r = OrbitalRecord({{0.6, 0.8, 0}, {0.8, -0.6, 0}, {0.1, 0.2, -0.7}}, {1.0, 1.0 + 0.6e-10, 1.0 + 1.2e-10});
    OrcaDiagonalizeDegenerateStates(r);
    EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(0, 0), 1.0, 1e-14);
    EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(1, 1), 1.0, 1e-14);
    // Were the third energy compared with its neighbour, 0.6e-10 below it, all three orbitals
    // would be mixed. Alone in its set, the row (0.1, 0.2, -0.7) is just negated.
    EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(2, 2), 0.7, 1e-15);
    EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(2, 0), -0.1, 1e-15);
  }
}

TEST(DegenerateOrbitals, RotatedPairsGiveOneCanonicalPair) {
  // u and v are orthogonal with equal squared norm 0.86, and each is zero in the leading column of
  // the other. That makes them the canonical pair which every rotation must lead back to.
  const std::vector<double> u = {0.9, 0, 0.1, 0.2}, v = {0, 0.9, -0.2, 0.1};
  // The angles reach all four quadrants, so both signs of the cosine and the sine occur.
  for (double angle : {0.3, 1.0, 2.0, 2.5, 4.0, 5.5}) {
    const double c = std::cos(angle), s = std::sin(angle);
    std::vector<std::vector<double>> rows(4, std::vector<double>(4, 0.0));
    for (size_t j = 0; j < 4; ++j) {
      rows[0][j] = c * u[j] + s * v[j];
      rows[1][j] = -s * u[j] + c * v[j];
    }
    rows[2] = {0, 0, 1, 0};
    rows[3] = {0, 0, 0, 1};
    OrcaObject r = OrbitalRecord(rows, {-2, -2, 0, 1});
    OrcaDiagonalizeDegenerateStates(r);
    for (size_t j = 0; j < 4; ++j) {
      EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(0, j), u[j], 1e-12) << angle;
      EXPECT_NEAR(r.MolecularOrbitalMatrix.Re(1, j), v[j], 1e-12) << angle;
    }
  }
}

TEST(DegenerateOrbitals, GaussEliminationTransformation) {
  // G A = diag of the row norms.
  const CompactMatrixType A = Small({{2, 1, 0}, {1, 3, 1}, {0.5, 1, 4}});
  // G is applied from the left and combines rows of A. The result keeps the length of each
  // original row on the diagonal, for example sqrt(5) for the first row (2, 1, 0).
  const CompactMatrixType G = GaussEliminationTransformation(A);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) {
      double sum = 0, norm = 0;
      for (size_t k = 0; k < 3; ++k) {
        sum += G.data[i * 3 + k] * A.data[k * 3 + j];
        norm += A.data[i * 3 + k] * A.data[i * 3 + k];
      }
      EXPECT_NEAR(sum, i == j ? std::sqrt(norm) : 0.0, 1e-14) << i << j;
    }
  // The exchange of a zero first pivot: G = A for the exchange matrix itself.
  const CompactMatrixType X = GaussEliminationTransformation(Small({{0, 1}, {1, 0}}));
  EXPECT_EQ(X.data, (std::vector<double>{0, 1, 1, 0}));

  // In the zero-column case both entries of the first column vanish, so no exchange can supply a
  // pivot. For {1, 2}, {2, 4} the second row is twice the first, and nothing is left of it after
  // the elimination.
  const struct {
    CompactMatrixType A;
    const char* message;
  } refusals[] = {
      {Small({{1, 2, 3}, {4, 5, 6}}), "Error: GaussEliminationTransformation only impelemented for quadratic matrices.\n"},
      {Small({{0, 1}, {0, 2}}), "Error: GaussEliminationTransformation called with a zero-column.\n"},
      {Small({{1, 2}, {2, 4}}), "Error in GaussEliminationTransformation: Matrix rows are not linearly independent.\n"},
      {Small({{1, 2, 3}, {2, 4, 1}, {1, 1, 1}}),
       "Error in GaussEliminationTransformation: Matrix rows are not linearly independent.\n"},
  };
  for (const auto& c : refusals) {
    CaptureStdout();
    EXPECT_THROW(GaussEliminationTransformation(c.A), std::exception);
    EXPECT_EQ(GetCapturedStdout(), c.message);
  }
  // The values are those of a unit matrix, so it is the complex storage alone that leads to the
  // refusal.
  CompactMatrixType Z = Small({{1, 0}, {0, 1}});
  MakeCompactRealMatrixComplex(&Z);
  CaptureStdout();
  EXPECT_THROW(GaussEliminationTransformation(Z), std::exception);
  EXPECT_EQ(GetCapturedStdout(), "Error: GaussEliminationTransformation not yet implemented for complex matrices.\n");
}

TEST(DegenerateOrbitals, RefusalsPassOnAndShortRecordsAreRefused) {
  // Two orbitals with equal coefficients on their chosen columns: a zero pivot.
  OrcaObject r = OrbitalRecord({{0.5, 0.5}, {0.5, 0.5}}, {1, 1});
  CaptureStdout();
  EXPECT_THROW(OrcaDiagonalizeDegenerateStates(r), std::exception);
  // The capture has to be closed before the next one starts, because Google Test allows only one
  // at a time.
  GetCapturedStdout();
  // Two orbitals but a single energy: the list is too short to sort the orbitals into sets.
  OrcaObject shortList = OrbitalRecord({{1, 0}, {0, 1}}, {1});
  CaptureStdout();
  EXPECT_THROW(OrcaDiagonalizeDegenerateStates(shortList), std::invalid_argument);
  GetCapturedStdout();
}

}  // namespace
