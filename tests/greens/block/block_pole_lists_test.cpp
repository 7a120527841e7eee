// Sums, merging, meshes, mixing, Fermi splits, symmetrising and transforms of block pole lists.
#include "greens/block/block_pole_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "block_pole_fixtures.h"

// Checks arithmetic on block pole lists: each test builds small lists with the fixture helpers,
// applies an operation and compares energies, weight blocks and the constant block with values
// that can be worked out by hand. A list keeps everything in one array, the records first, each
// led by its energy, and the constant block behind them, so a change in the number of poles also
// has to move the constant. A call that succeeds returns 0, while a refused one returns 1 and
// prints a fixed message, which the tests capture from stdout. Many operations overwrite their
// first argument, so the tests work on copies and compare the array with a saved one after a
// refusal.
TEST(BlockPoleAdd, ConcatenatesAndAddsConstants) {
  BlockListOfPoles A = RealList(2, {1.0, -1.0}, {{1, 2, 2, 5}, {0.5, 0, 0, 0.25}}, {1, 0, 0, 2});
  std::strcpy(A.name, "A");
  A.mu = 0.3;
  BlockListOfPoles twice = A;
  ASSERT_EQ(AddBlockListOfPoles(&twice, A), 0);
  ASSERT_EQ(twice.N, 4u);
  EXPECT_EQ(Energies(twice), (std::vector<double>{1.0, -1.0, 1.0, -1.0}));  // not sorted
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(RealWeight(twice, i), RealWeight(A, i % 2));
  EXPECT_EQ(A0(twice, 1, 1).re, 4.0);
  EXPECT_STREQ(twice.name, "A");
  EXPECT_EQ(twice.mu, 0.3);
  // A + A represents 2 G.
  const Complex16 z{0.2, 0.1};
  EXPECT_NEAR(Cabs(Evaluate(twice, z, 0, 1) - 2.0 * Evaluate(A, z, 0, 1)), 0.0, 1e-14);

  // A complex list with no poles makes the sum complex and adds its constant block.
  BlockListOfPoles C = ComplexList(2, {}, {});
  C.ComplexA0()[1] = {0.0, 1.5};
  BlockListOfPoles sum = A;
  ASSERT_EQ(AddBlockListOfPoles(&sum, C), 0);
  EXPECT_EQ(sum.QComplex, 1u);
  EXPECT_EQ(sum.N, 2u);
  EXPECT_EQ(A0(sum, 0, 1).im, 1.5);
  EXPECT_EQ(A0(sum, 0, 0).re, 1.0);

  // A real list into a complex one: imaginary parts 0.
  BlockListOfPoles back = C;
  ASSERT_EQ(AddBlockListOfPoles(&back, A), 0);
  EXPECT_EQ(back.N, 2u);
  EXPECT_EQ(W(back, 0, 1, 1).re, 5.0);
  EXPECT_EQ(W(back, 0, 1, 1).im, 0.0);
  // The first entry of a complex record is the pole energy, stored as a complex number, so its
  // imaginary part must also be filled with 0 when a real record is widened.
  EXPECT_EQ(back.ComplexRecord(1)->im, 0.0);

  BlockListOfPoles three = RealList(3, {0.0}, {Diag({1, 1, 1})});
  // A itself is the target of the refused call, so its array is saved first; a size check made
  // after the append or after adding the constant would show up as a difference.
  const std::vector<double> before = A.Poles;
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddBlockListOfPoles(&A, three), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Tried to add two block list of poles with different matrix sizes 2 and 3\nError in AddBlockListOfPoles\n");
  EXPECT_EQ(A.Poles, before);
}

// Poles inside the closed interval collapse into one at sum(t E) / sum(t), where t is the trace of
// the weight. For energies 3 and 1 with traces 3 and 1 that is (9 + 1) / 4 = 2.5. In the third
// case 0.5 and 1.5 become 1.0, while -1 and 4 lie outside and stay, and the result comes back
// sorted.
TEST(BlockPoleMergeInterval, TraceWeightedMean) {
  struct Case {
    std::vector<double> E;
    std::vector<double> t;
    double lo, hi;
    std::vector<double> energies;
  } cases[] = {
      {{3.0, 1.0}, {3.0, 1.0}, 1.0, 3.0, {2.5}},                  // both bounds included
      {{3.0, 1.0}, {0.0, 0.0}, 1.0, 3.0, {0.0}},                  // zero traces merge at 0
      {{0.5, 4.0, 1.5, -1.0}, {1, 1, 1, 1}, 0.0, 2.0, {-1.0, 1.0, 4.0}},
      {{0.5, 4.0}, {1, 1}, 0.0, 2.0, {0.5, 4.0}},                 // one pole inside: only sorted
      {{0.5, 0.7}, {1, 1}, 2.0, 0.0, {0.5, 0.7}},                 // Emin > Emax
  };
  for (const Case& c : cases) {
    std::vector<Block> w;
    // Half of t on both diagonal elements makes the trace of the 2 x 2 block equal to t, which is
    // the quantity that weights the energy.
    for (double t : c.t) w.push_back(Diag({t / 2, t / 2}));
    BlockListOfPoles L = RealList(2, c.E, w, {7, 0, 0, 7});
    MergeBlockListOfPolesInInterval(&L, c.lo, c.hi);
    ASSERT_EQ(L.N, c.energies.size());
    for (size_t i = 0; i < L.N; ++i) EXPECT_NEAR(L.Energy(i), c.energies[i], 1e-15);
    double total = 0;
    for (double t : c.t) total += t;
    EXPECT_NEAR(TotalWeight(L, 0, 0).re + TotalWeight(L, 1, 1).re, total, 1e-15);
    EXPECT_EQ(A0(L, 1, 1).re, 7.0);  // the constant block follows the last record
  }
  BlockListOfPoles C = ComplexList(1, {1.0, 3.0}, {{1.0}, {3.0}});
  // The energy of a complex record is averaged as a complex number: with traces 1 and 3 the real
  // part becomes (1 + 9) / 4 = 2.5 and the imaginary part (0 + 3 * 4) / 4 = 3.
  C.ComplexRecord(1)->im = 4.0;
  MergeBlockListOfPolesInInterval(&C, 0.0, 5.0);
  ASSERT_EQ(C.N, 1u);
  EXPECT_NEAR(C.ComplexRecord(0)->re, 2.5, 1e-15);
  EXPECT_NEAR(C.ComplexRecord(0)->im, 3.0, 1e-15);
}

// A pole of B is shared linearly between its two neighbours on the mesh {0, 1}: at 0.25 the pole
// at 0 takes 0.75 and the pole at 1 takes 0.25. When mu = 0.5 lies between the neighbours, the
// weight stays on its own side, so 0.25 goes wholly to 0 and 0.75 wholly to 1, while a pole
// exactly at mu is halved. Energies beyond the mesh go to the nearest end pole, and NaN goes to
// the first.
TEST(BlockPoleMesh, DistributesOnTheMeshOfA) {
  const Block w = {1.0, 0.5, 0.5, 2.0};
  struct Case {
    double mu, e;
    double to0, to1;
  } cases[] = {
      {10.0, 0.25, 0.75, 0.25}, {0.5, 0.25, 1.0, 0.0}, {0.5, 0.75, 0.0, 1.0}, {0.5, 0.5, 0.5, 0.5},
      {10.0, -3.0, 1.0, 0.0},   {10.0, 1.0, 0.0, 1.0}, {10.0, 7.0, 0.0, 1.0}, {10.0, 0.0, 1.0, 0.0},
      {10.0, std::nan(""), 1.0, 0.0},
  };
  for (const Case& c : cases) {
    for (int kinds = 0; kinds < 3; ++kinds) {  // real+real, complex+complex, complex+real
      // The mesh poles start with zero weight, so what is found on them afterwards is exactly the
      // share taken from B.
      BlockListOfPoles A = RealList(2, {0.0, 1.0}, {Diag({0, 0}), Diag({0, 0})}, {1, 0, 0, 1});
      A.mu = c.mu;
      BlockListOfPoles B = RealList(2, {c.e}, {w}, {0, 3, 3, 0});
      if (kinds >= 1) MakeRealBlockListOfPolesComplex(&A);
      if (kinds == 1) {
        MakeRealBlockListOfPolesComplex(&B);
        // Entry 2 of the record is element (0, 1), as entry 0 is the energy and entry 1 is element
        // (0, 0). The two shares add up to 1, so the imaginary part -1 has to reappear as the sum
        // over both mesh poles.
        B.ComplexRecord(0)[2].im = -1.0;
      }
      ASSERT_EQ(AddBlockListOfPolesOnMeshOfA(&A, &B), 0);
      EXPECT_EQ(Energies(A), (std::vector<double>{0.0, 1.0}));
      EXPECT_NEAR(W(A, 0, 1, 1).re, 2.0 * c.to0, 1e-15) << c.e << " " << kinds;
      EXPECT_NEAR(W(A, 1, 1, 1).re, 2.0 * c.to1, 1e-15) << c.e << " " << kinds;
      EXPECT_EQ(A0(A, 0, 1).re, 3.0);
      EXPECT_EQ(A0(A, 0, 0).re, 1.0);
      if (kinds == 1) {
        EXPECT_NEAR(W(A, 0, 0, 1).im + W(A, 1, 0, 1).im, -1.0, 1e-15);
      }
    }
  }
  // A real mesh takes a complex list by becoming complex.
  BlockListOfPoles A = RealList(1, {0.0, 1.0}, {{0}, {0}});
  BlockListOfPoles B = ComplexList(1, {0.5}, {{1.0}}, {{2.0}});
  ASSERT_EQ(AddBlockListOfPolesOnMeshOfA(&A, &B), 0);
  EXPECT_EQ(A.QComplex, 1u);
  // The pole at 0.5 is half way between the mesh poles, so half of its imaginary weight 2 arrives
  // at the pole at 1.
  EXPECT_NEAR(W(A, 1, 0, 0).im, 1.0, 1e-15);
}

TEST(BlockPoleMesh, RefusesWhatItCannotPlace) {
  BlockListOfPoles B = RealList(2, {0.5}, {Diag({1, 1})});
  BlockListOfPoles empty = RealList(2, {}, {}, {1, 0, 0, 1});
  // Without poles the array still holds the constant block, so comparing it shows that the
  // constant of B is not added before the refusal.
  const std::vector<double> before = empty.Poles;
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddBlockListOfPolesOnMeshOfA(&empty, &B), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in AddBlockListOfPolesOnMeshOfA: the list that gives the mesh holds no poles\n");
  EXPECT_EQ(empty.Poles, before);

  BlockListOfPoles small = RealList(1, {0.0, 1.0}, {{0}, {0}});
  const std::vector<double> smallBefore = small.Poles;
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddBlockListOfPolesOnMeshOfA(&small, &B), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in AddBlockListOfPolesOnMeshOfA: block sizes 1 and 2 differ\n");
  EXPECT_EQ(small.Poles, smallBefore);
}

// The mixture is alpha A + (1 - alpha) B, formed by scaling both lists and joining their poles.
// With alpha = 0.25 the weight 4 of A becomes 1, the weight 8 of B becomes 6 and the constant is
// 0.5 + 4.5 = 5. Name and mu stay those of A.
TEST(BlockPoleMix, MixturesAndRefusals) {
  BlockListOfPoles A = RealList(1, {1.0}, {{4.0}}, {2.0});
  std::strcpy(A.name, "A");
  A.mu = 1.0;
  BlockListOfPoles B = RealList(1, {3.0, 5.0}, {{8.0}, {1.0}}, {6.0});
  std::strcpy(B.name, "B");
  B.mu = 2.0;

  BlockListOfPoles m = A;
  ASSERT_EQ(MixBlockListOfPoles(&m, B, 0.25), 0);
  ASSERT_EQ(m.N, 3u);
  EXPECT_EQ(Energies(m), (std::vector<double>{1.0, 3.0, 5.0}));
  EXPECT_NEAR(W(m, 0, 0, 0).re, 1.0, 1e-15);
  EXPECT_NEAR(W(m, 1, 0, 0).re, 6.0, 1e-15);
  EXPECT_NEAR(A0(m, 0, 0).re, 0.25 * 2 + 0.75 * 6, 1e-15);
  EXPECT_STREQ(m.name, "A");
  EXPECT_EQ(m.mu, 1.0);

  // The limits are exact copies, not joined lists with zero-weight poles: alpha = 1 leaves the
  // array of A unchanged, and alpha = 0 takes over B together with its name and mu.
  BlockListOfPoles one = A;
  ASSERT_EQ(MixBlockListOfPoles(&one, B, 1.0), 0);
  EXPECT_EQ(one.Poles, A.Poles);
  BlockListOfPoles zero = A;
  ASSERT_EQ(MixBlockListOfPoles(&zero, B, 0.0), 0);
  EXPECT_EQ(zero.Poles, B.Poles);
  EXPECT_STREQ(zero.name, "B");
  EXPECT_EQ(zero.mu, 2.0);

  struct Refusal {
    double alpha;
    uint32_t B;
    const char* text;
  } refusals[] = {
      {-0.1, 1, "Can not mix two BlockListOfPole structures with alpha < 0\n"},
      {1.1, 1, "Can not mix two BlockListOfPole structures with alpha > 1\n"},
      {0.5, 2, "Can not mix two BlockListOfPole structures with different matrix sizes 1 and 2\n"},
  };
  // Alpha just outside [0, 1] and a different block size are refused before anything is scaled; B
  // is replaced by a 2 x 2 list for the size case only.
  for (const Refusal& r : refusals) {
    BlockListOfPoles other = r.B == 1 ? B : RealList(2, {0.0}, {Diag({1, 1})});
    BlockListOfPoles x = A;
    testing::internal::CaptureStdout();
    EXPECT_EQ(MixBlockListOfPoles(&x, other, r.alpha), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.text);
    EXPECT_EQ(x.Poles, A.Poles);  // unchanged, not scaled
    EXPECT_EQ(x.N, 1u);
  }
}

TEST(BlockPoleArithmetic, ScaleShiftAndQueries) {
  BlockListOfPoles L = ComplexList(1, {3.0, 1.0}, {{2.0}, {4.0}}, {{1.0}, {0.0}});
  L.ComplexA0()[0] = {1.0, -1.0};
  ASSERT_EQ(ScaleBlockListOfPoles(&L, 0.5), 0);
  EXPECT_EQ(Energies(L), (std::vector<double>{3.0, 1.0}));
  EXPECT_EQ(W(L, 0, 0, 0).im, 0.5);
  EXPECT_EQ(A0(L, 0, 0).im, -0.5);
  // A call through an untyped pointer must reach the same scaling. The factors 0.5 and 2 cancel,
  // so the weight 4 and the real part 1 of the constant are back at their starting values.
  void* untyped = &L;
  ScaleBlockListOfPoles(untyped, 2.0);
  EXPECT_EQ(W(L, 1, 0, 0).re, 4.0);
  // A shift moves the energies alone: 3 and 1 become 1.5 and -0.5, and the constant block keeps
  // its value.
  ASSERT_EQ(ShiftBlockListOfPoles(&L, -1.5), 0);
  EXPECT_EQ(Energies(L), (std::vector<double>{1.5, -0.5}));
  EXPECT_EQ(A0(L, 0, 0).re, 1.0);

  // The caller provides room for one value per pole; the energies are returned in stored order,
  // not sorted.
  double e[2];
  ASSERT_EQ(BlockListOfPolesEigenValues(&L, e), 0);
  EXPECT_EQ(e[0], 1.5);
  EXPECT_EQ(e[1], -0.5);

  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockListOfPolesEigenSystem(&L, e, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in BlockListOfPolesEigenSystem: the eigensystem of a block list of poles is not implemented\n");

  // The flat norm is the real trace, 1 + 2 = 3: the off-diagonal 5 and 7 do not count, nor do the
  // imaginary parts of the complex block, and the last three arguments have no influence. The
  // distance variant does use them and gives 9 for 0, 1, 4.
  const double w[4] = {1, 5, 7, 2};
  EXPECT_EQ(ListOfPolesNormFlatWeightReal(w, 2, 9, 9, 9), 3.0);
  EXPECT_EQ(ListOfPolesNormFlatWeightDistanceReal(w, 2, 0, 1, 4), 9.0);
  const Complex16 c[4] = {{1, 8}, {5, 0}, {7, 0}, {2, -3}};
  EXPECT_EQ(ListOfPolesNormFlatWeightComplex(c, 2, 0, 0, 0), 3.0);
  EXPECT_EQ(ListOfPolesNormFlatWeightDistanceComplex(c, 2, 0, 1, 4), 9.0);
}

// Each weight is multiplied by the Fermi function for one half and by its complement for the
// other. The split uses the level 0.0 and the width 0.01 passed in, not the list's mu of 0.7, so
// the pole at 0 is halved. At 0.005 the exponent is 0.005 / 0.01 = 0.5. Only the pole weights add
// up to the original; adding the two lists would count the constant twice.
TEST(BlockPoleArithmetic, FermiSplitsAddUpToTheWhole) {
  BlockListOfPoles L = RealList(1, {0.0, 0.5, -0.5, 0.005}, {{1.0}, {2.0}, {3.0}, {4.0}}, {9.0});
  L.mu = 0.7;
  BlockListOfPoles V, C;
  ASSERT_EQ(CopyBlockListOfPolesVal(L, &V, 0.0, 0.01), 0);
  ASSERT_EQ(CopyBlockListOfPolesCon(L, &C, 0.0, 0.01), 0);
  EXPECT_EQ(W(V, 0, 0, 0).re, 0.5);
  EXPECT_EQ(W(C, 0, 0, 0).re, 0.5);
  EXPECT_EQ(W(V, 1, 0, 0).re, 0.0);  // 0.5 >= 37 * 0.01
  EXPECT_EQ(W(C, 1, 0, 0).re, 2.0);
  EXPECT_EQ(W(V, 2, 0, 0).re, 3.0);
  EXPECT_NEAR(W(V, 3, 0, 0).re, 4.0 / (std::exp(0.5) + 1.0), 1e-15);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(W(V, i, 0, 0).re + W(C, i, 0, 0).re, W(L, i, 0, 0).re, 1e-15);
  EXPECT_EQ(A0(V, 0, 0).re, 9.0);  // both keep the whole constant
  EXPECT_EQ(A0(C, 0, 0).re, 9.0);
  EXPECT_EQ(V.mu, 0.7);
}

// Replacing z by -z turns w / (z - E) into -w / (z + E), so the even part of G needs a mirrored
// pole at -E with weight -w / 2 beside the original with w / 2. The mirrored poles come first: 2
// and -0.5 give -2, 0.5, 2, -0.5. The constant is already even and stays whole.
TEST(BlockPoleArithmetic, SymmetrisedListIsEven) {
  BlockListOfPoles L = RealList(2, {2.0, -0.5}, {{1, 0.5, 0.5, 3}, Diag({0.25, 1})}, {1, 0, 0, -1});
  BlockListOfPoles S = L;
  ASSERT_EQ(SymmetrizeBlockListOfPoles(&S), 0);
  ASSERT_EQ(S.N, 4u);
  EXPECT_EQ(Energies(S), (std::vector<double>{-2.0, 0.5, 2.0, -0.5}));
  EXPECT_EQ(RealWeight(S, 0), (Block{-0.5, -0.25, -0.25, -1.5}));
  EXPECT_EQ(RealWeight(S, 2), (Block{0.5, 0.25, 0.25, 1.5}));
  EXPECT_EQ(A0(S, 1, 1).re, -1.0);
  for (Complex16 z : {Complex16{0.3, 0.2}, Complex16{-1.7, 0.05}}) {
    const Complex16 expect = 0.5 * (Evaluate(L, z, 0, 1) + Evaluate(L, -1.0 * z, 0, 1));
    EXPECT_NEAR(Cabs(Evaluate(S, z, 0, 1) - expect), 0.0, 1e-14);
  }
}

// T = (1, 0) picks element (0, 0) of each weight, so the 2 x 2 blocks reduce to 1 and 3. The
// result starts with its own mu of 0 instead of taking the 0.4 of the source.
TEST(BlockPoleArithmetic, TransformsToAnotherBlockSize) {
  BlockListOfPoles L = RealList(2, {1.0, 2.0}, {{1, 2, 2, 5}, {3, 1, 1, 4}}, {9, 9, 9, 9});
  L.mu = 0.4;
  CompactMatrixType T;
  T.Ni = 1;
  T.Nj = 2;
  InitCompactMatrix(&T);
  T.Re(0, 0) = 1.0;
  BlockListOfPoles R;
  ASSERT_EQ(BlockListOfPolesTransformNC(&L, &R, &T), 0);
  ASSERT_EQ(R.BlockSize, 1u);
  EXPECT_EQ(RealWeight(R, 0), Block{1.0});
  EXPECT_EQ(RealWeight(R, 1), Block{3.0});
  EXPECT_EQ(A0(R, 0, 0).re, 0.0);  // the constant block is not carried over
  EXPECT_EQ(R.mu, 0.0);
  // For a real T both orders of conjugation give the same product, so the in-place variant must
  // end with the same array as R. From here on L has block size 1, which is the size the refusal
  // below reports.
  ASSERT_EQ(BlockListOfPolesTransformInlinecT(&L, &T), 0);
  EXPECT_EQ(L.BlockSize, 1u);
  EXPECT_EQ(L.Poles, R.Poles);

  CompactMatrixType wrong;
  wrong.Ni = 1;
  wrong.Nj = 3;
  InitCompactMatrix(&wrong);
  const std::vector<double> before = L.Poles;
  testing::internal::CaptureStdout();
  EXPECT_EQ(BlockListOfPolesTransformInlineNC(&L, &wrong), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BlockListOfPolesReduceDim failed as T.Nj (3) != A.BlockSize (1)\n");
  EXPECT_EQ(L.Poles, before);
}

TEST(BlockPoleArithmetic, ComplexTransformOfARealList) {
  // W real symmetric, T complex: T W T^dagger (NC) and conj(T) W T^T (cT) differ and are complex.
  BlockListOfPoles L = RealList(2, {0.5}, {{2, 1, 1, 3}});
  CompactMatrixType T;
  T.Ni = 2;
  T.Nj = 2;
  T.QComplex = 1;
  InitCompactMatrix(&T);
  T.C(0, 0) = {1.0, 0.0};
  T.C(0, 1) = {0.0, 1.0};
  T.C(1, 0) = {0.5, -0.5};
  T.C(1, 1) = {2.0, 0.0};
  BlockListOfPoles NC, cT;
  ASSERT_EQ(BlockListOfPolesReduceDimNC(&L, &NC, &T), 0);
  ASSERT_EQ(BlockListOfPolesReduceDimcT(&L, &cT, &T), 0);
  ASSERT_EQ(NC.QComplex, 1u);
  ASSERT_EQ(cT.QComplex, 1u);
  const double w[2][2] = {{2, 1}, {1, 3}};
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s < 2; ++s) {
      Complex16 nc{0, 0}, ct{0, 0};
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) {
          const Complex16 trk = T.C(r, k), tsl = T.C(s, l);
          nc += trk * w[k][l] * Conjugate(tsl);
          ct += Conjugate(trk) * w[k][l] * tsl;
        }
      EXPECT_NEAR(Cabs(W(NC, 0, r, s) - nc), 0.0, 1e-14) << r << s;
      EXPECT_NEAR(Cabs(W(cT, 0, r, s) - ct), 0.0, 1e-14) << r << s;
    }
  // Guards the test itself: with a real W the two products are complex conjugates, here 2.5 + 7.5i
  // and 2.5 - 7.5i, so mixing up the conventions can not pass unnoticed.
  EXPECT_GT(Cabs(W(NC, 0, 0, 1) - W(cT, 0, 0, 1)), 0.1);
  EXPECT_EQ(NC.Energy(0), 0.5);
}

// The sorted poles are walked from the highest energy down, and a pole joins the one above when
// their gap is smaller than the tolerance. In the last case 0.8 and 0.4 merge at 0.6 first; the
// gap from there to 0 is 0.6, above 0.5, so the pole at 0 survives. Starting from the bottom would
// give 0.2 and 0.8 instead.
TEST(BlockPoleMergeDegenerate, JoinsCloseEnergiesFromTheTop) {
  struct Case {
    std::vector<double> E, t;
    double tolerance;
    std::vector<double> energies, traces;
  } cases[] = {
      {{3.0, 0.5, 0.0}, {1, 1, 1}, 1.0, {0.25, 3.0}, {2, 1}},
      {{0.0, 1.0}, {1, 1}, 1.0, {0.0, 1.0}, {1, 1}},          // exactly the tolerance apart: kept
      {{0.0, 0.5}, {0, 2}, 1.0, {0.5}, {2}},                  // a zero-trace pole takes the other's energy
      {{0.0, 0.5}, {2, 0}, 1.0, {0.0}, {2}},
      {{1.0, 1.0}, {0.5, 0.25}, 1e-12, {1.0}, {0.75}},        // degenerate eigenvalue
      {{0.0, 0.4, 0.8}, {1, 1, 1}, 0.5, {0.0, 0.6}, {1, 2}},  // gaps to the merged energy
  };
  for (const Case& c : cases) {
    for (int complex = 0; complex < 2; ++complex) {
      std::vector<Block> w;
      for (double t : c.t) w.push_back({t});
      BlockListOfPoles L = RealList(1, c.E, w, {5.0});
      if (complex) MakeRealBlockListOfPolesComplex(&L);
      ASSERT_EQ(BlockListOfPolesMergeDegeneratePoles(&L, c.tolerance), 0);
      ASSERT_EQ(L.N, c.energies.size());
      for (size_t i = 0; i < L.N; ++i) {
        EXPECT_NEAR(L.Energy(i), c.energies[i], 1e-15);
        EXPECT_NEAR(W(L, i, 0, 0).re, c.traces[i], 1e-15);
      }
      EXPECT_EQ(A0(L, 0, 0).re, 5.0);
    }
  }
  // The complex variant reads complex records, so it has to refuse a list with real storage
  // instead of converting it.
  BlockListOfPoles real = RealList(1, {0.0}, {{1.0}});
  testing::internal::CaptureStdout();
  EXPECT_EQ(ComplexBlockListOfPolesMergeDegeneratePoles(&real, 1.0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error in ComplexBlockListOfPolesMergeDegeneratePoles: the list is real\n");
}
