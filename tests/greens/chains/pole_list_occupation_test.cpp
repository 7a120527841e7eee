// Occupations, chemical potentials, parts at a filling and the shifts of pole lists.
#include "greens/chains/pole_list_occupation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "green_fixtures.h"
#include "pole_list_fixtures.h"

namespace {

// Fills a one- or two-conversion format, so expected texts use the same printf rules as the tested
// output. Both values are passed even when the format has one conversion, because printf ignores
// surplus arguments. The double parameters turn integer arguments such as 4 and 3 into the type
// that %E needs.
std::string Format(const char* format, double x, double y = 0.0) {
  // snprintf cuts the text at 399 characters, so a longer expected line would fail its comparison
  // instead of overrunning the buffer.
  char line[400];
  std::snprintf(line, sizeof line, format, x, y);
  return line;
}

}  // namespace

TEST(PoleOccupation, WeightBelowMuAndChemicalPotential) {
  ListOfPoles L = MakePoles({-1, 0, 1}, {0.3, 0.4, 0.3});
  SetGreensName(L.name, "G");
  // Starts at a value no sum of these weights can give, so a call that returns 0 without writing
  // fails the next check.
  double occupation = -1;
  ASSERT_EQ(ListOfPolesDetermineOccupation(L, 0, &occupation), 0);
  EXPECT_EQ(occupation, 0.3);  // the pole at mu does not count

  double mu = 9;
  // The running weight is 0.3 after the pole at -1 and 0.7 after the pole at 0, so a filling of
  // 0.5 is reached inside the pole at 0.
  ASSERT_EQ(ListOfPolesCalculateChemicalPotential(L, 0.5, &mu), 0);
  EXPECT_EQ(mu, 0.0);
  // A filling of zero still yields an energy: that of the lowest pole.
  ASSERT_EQ(ListOfPolesCalculateChemicalPotential(L, 0, &mu), 0);
  EXPECT_EQ(mu, -1.0);
  // The total weight is 1, so 2 cannot be reached. The call returns 1 but still writes the highest
  // pole energy to mu, unlike the empty list below.
  std::string text = Output([&] { EXPECT_EQ(ListOfPolesCalculateChemicalPotential(L, 2, &mu), 1); });
  EXPECT_EQ(mu, 1.0);
  EXPECT_EQ(text, "Total occupation of G is  1.000000000000000E+00\n"
                  "Searched for chemical potential of filling of  2.000000000000000E+00\n"
                  "that aint working. Returned  1.000000000000000E+00 as chemical potential\n");

  // An empty list has no last pole: refused, mu untouched.
  ListOfPoles E = MakePoles({}, {});
  // Reset because the previous call left 1.0 here; an unchanged 9 shows that the refusal wrote
  // nothing.
  mu = 9;
  text = Output([&] { EXPECT_EQ(ListOfPolesCalculateChemicalPotential(E, 0.5, &mu), 1); });
  EXPECT_EQ(mu, 9.0);
  EXPECT_NE(text.find("Error in ListOfPolesCalculateChemicalPotential"), std::string::npos);
}

TEST(PoleOccupation, ValenceAndConductionPartsAtAFilling) {
  // Given out of order on purpose. Sorted, the filling of 1.5 takes the whole pole at -2 and half
  // of the one at -1, so that pole appears in both parts with weight 0.5 and its energy is
  // reported through ev and ec.
  ListOfPoles L = MakePoles({1, -1, -2}, {1, 1, 1}, 0.5);
  ListOfPoles V, C;
  double ev = 0, ec = 0;
  ASSERT_EQ(ListOfPolesCopyValOccupation(&V, L, &ev, 1.5), 0);
  ASSERT_EQ(ListOfPolesCopyConOccupation(&C, L, &ec, 1.5), 0);
  EXPECT_EQ(Energies(V), (std::vector<double>{-2, -1}));
  EXPECT_EQ(Weights(V), (std::vector<double>{1, 0.5}));
  EXPECT_EQ(Energies(C), (std::vector<double>{-1, 1}));
  EXPECT_EQ(Weights(C), (std::vector<double>{0.5, 1}));
  EXPECT_EQ(ev, -1.0);
  EXPECT_EQ(ec, -1.0);
  EXPECT_EQ(V.A0, 0.5);
  // The two parts make up the list: weights and first moments add.
  EXPECT_EQ(Moments(V).weight + Moments(C).weight, Moments(L).weight);
  // By hand: -2 - 0.5 = -2.5 for the lower part and -0.5 + 1 = 0.5 for the upper, together -2 as
  // in the list. These values are exact in binary, which allows an equality check.
  EXPECT_EQ(Moments(V).first + Moments(C).first, Moments(L).first);

  // A filling beyond the total: the whole list and an empty one, energy not set.
  ev = ec = 7;
  // Asking for 4 out of 3 is not an error here: the return value stays 0 and the message is the
  // sole sign. The 7 in ev must survive, so a caller cannot rely on the energy being written.
  std::string text = Output([&] { EXPECT_EQ(ListOfPolesCopyValOccupation(&V, L, &ev, 4), 0); });
  EXPECT_EQ(text, Format("In ListOfPolesCopyValOccupation occupation (%22.15E) is larger than the total integral of "
                         "the list of poles (%22.15E)\n",
                         4, 3) +
                      "The entire list is returned\n");
  EXPECT_EQ(V.N, 3u);
  text = Output([&] { EXPECT_EQ(ListOfPolesCopyConOccupation(&C, L, &ec, 4), 0); });
  EXPECT_EQ(text, Format("In ListOfPolesCopyConOccupation occupation (%22.15E) is larger than the total integral of "
                         "the list of poles (%22.15E)\n",
                         4, 3) +
                      "A zero list is returned\n");
  EXPECT_EQ(C.N, 0u);
  EXPECT_EQ(ev, 7.0);
  EXPECT_EQ(ec, 7.0);

  // An empty source: refused, outputs untouched.
  ListOfPoles E = MakePoles({}, {});
  ListOfPoles out = MakePoles({5}, {5});
  // Both functions share one signature, so a loop over pointers covers them. The destination
  // already holds a pole at 5, which shows that a refused call does not clear it first.
  for (auto copy : {ListOfPolesCopyValOccupation, ListOfPolesCopyConOccupation}) {
    text = Output([&] { EXPECT_EQ(copy(&out, E, &ev, 0.0), 1); });
    EXPECT_NE(text.find("has no poles"), std::string::npos);
    EXPECT_EQ(out.N, 1u);
    EXPECT_EQ(out.a[0], 5.0);
    EXPECT_EQ(ev, 7.0);
  }
}

TEST(PoleOccupation, InsulatorShiftPutsZeroInTheGap) {
  ListOfPoles L = MakePoles({2, -1, 1, -2}, {1, 1, 1, 1});
  // Sorted, the filling of 2 ends between -1 and 1, whose midpoint is already zero. The energies
  // therefore come back sorted but not moved.
  ASSERT_EQ(ShiftListOfPolesToMakeChemPotZeroInsulator(&L, 2), 0);
  EXPECT_EQ(Energies(L), (std::vector<double>{-2, -1, 1, 2}));
  EXPECT_EQ(Weights(L), (std::vector<double>{1, 1, 1, 1}));

  // n = 1.5: the filled half of the pole at -1 joins the pole at -2, which moves to -5/3;
  // everything is raised by 4/3.
  ListOfPoles M = MakePoles({-2, -1, 1, 2}, {1, 1, 1, 1});
  // The merged pole is (1*(-2) + 0.5*(-1)) / 1.5 = -5/3. The gap to the remaining half at -1 has
  // its midpoint at -4/3, hence the shift of 4/3.
  ASSERT_EQ(ShiftListOfPolesToMakeChemPotZeroInsulator(&M, 1.5), 0);
  const double expected[] = {-5.0 / 3 + 4.0 / 3, -1 + 4.0 / 3, 1 + 4.0 / 3, 2 + 4.0 / 3};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(M.a[i], expected[i], 1e-15);
  EXPECT_EQ(Weights(M), (std::vector<double>{1.5, 0.5, 1, 1}));
  double below = 0;
  ListOfPolesDetermineOccupation(M, 0, &below);
  // The point of the shift: the weight strictly below zero equals the requested filling.
  EXPECT_EQ(below, 1.5);

  // Refused fillings: the list comes back sorted and otherwise unchanged.
  const struct {
    // Filling asked of four unit poles at -2, -1, 1 and 2. At 4.0 no pole is left above to bound a
    // gap, and at 0.5 or 0.0 no pole lies beneath the partly filled one to take its filled share.
    double n;
    const char* message;
  } refused[] = {
      {-0.5, "occupation negative in ShiftListOfPolesToMakeEfZero"},
      {4.5, "occupation larger than available in ShiftListOfPolesToMakeChemPotZeroInsulator"},
      {4.0, "occupation equals the total weight in ShiftListOfPolesToMakeChemPotZeroInsulator"},
      {0.5, "occupation reached inside the lowest pole in ShiftListOfPolesToMakeChemPotZeroInsulator"},
      {0.0, "occupation reached inside the lowest pole in ShiftListOfPolesToMakeChemPotZeroInsulator"},
  };
  for (auto r : refused) {
    // Rebuilt for each row, because even a refused call reorders its list.
    ListOfPoles P = MakePoles({2, -1, 1, -2}, {1, 1, 1, 1});
    std::string text = Output([&] { EXPECT_EQ(ShiftListOfPolesToMakeChemPotZeroInsulator(&P, r.n), 1); });
    // rfind with position 0 matches at the very start, so this is a prefix test; whatever follows
    // the message is left open.
    EXPECT_EQ(text.rfind(r.message, 0), 0u) << text;
    EXPECT_EQ(Energies(P), (std::vector<double>{-2, -1, 1, 2})) << r.n;
    EXPECT_EQ(Weights(P), (std::vector<double>{1, 1, 1, 1})) << r.n;
  }
  ListOfPoles E = MakePoles({}, {});
  // An empty list is refused even for a filling of zero. Output is used here just to keep the
  // message off the console.
  Output([&] { EXPECT_EQ(ShiftListOfPolesToMakeChemPotZeroInsulator(&E, 0), 1); });
}

TEST(PoleOccupation, MetalShiftSplitsThePoleAtTheFilling) {
  ListOfPoles L = MakePoles({1, -1}, {1, 1});
  // The filling of 1.5 takes the pole at -1 and half of the pole at 1. That pole becomes two
  // halves just either side of its energy, and the shift by -1 brings the pair around zero.
  ASSERT_EQ(ShiftListOfPolesToMakeChemPotZeroMetal(&L, 1.5), 0);
  ASSERT_EQ(L.N, 3u);
  EXPECT_EQ(L.a[0], -2.0);
  // 1 -+ 1.11e-13 minus 1: up to half an ulp of 1 off.
  EXPECT_NEAR(L.a[1], -1.1102230246251565e-13, 1.2e-16);
  EXPECT_NEAR(L.a[2], 1.1102230246251565e-13, 1.2e-16);
  EXPECT_EQ(Weights(L), (std::vector<double>{1, 0.5, 0.5}));
  EXPECT_NEAR(Moments(L).first, -2.0, 1e-15);  // the split keeps the moment; all shifted by -1
  double below = 0;
  ListOfPolesDetermineOccupation(L, 0, &below);
  // Occupation counts strictly below mu, so the tiny offset matters: a filled half sitting exactly
  // at zero would be missed and the result would be 1.
  EXPECT_EQ(below, 1.5);

  // Negative, equal to the total and beyond the total: each is refused, and the list is sorted but
  // not split, so N stays 2.
  for (double n : {-1.0, 2.0, 3.0}) {
    ListOfPoles P = MakePoles({1, -1}, {1, 1});
    Output([&] { EXPECT_EQ(ShiftListOfPolesToMakeChemPotZeroMetal(&P, n), 1) << n; });
    EXPECT_EQ(Energies(P), (std::vector<double>{-1, 1}));
    EXPECT_EQ(P.N, 2u);
  }
  // The three steps together: the filled weight ends below zero.
  ListOfPoles R = RandomPoles(50, 4);
  // Taken first because the shift works in place and may regroup weight; later checks compare with
  // this value.
  const double total = Moments(R).weight;
  Output([&] { EXPECT_EQ(ShiftListOfPolesToMakeChemPotZero(&R, 0.4 * total, 1e-6), 0); });
  ListOfPolesDetermineOccupation(R, 0, &below);
  EXPECT_NEAR(below, 0.4 * total, 1e-12 * total);
  EXPECT_NEAR(Moments(R).weight, total, 1e-12 * total);
}

TEST(PoleOccupation, RemovingWrongSideWeightKeepsTheTotal) {
  ListOfPoles L = MakePoles({-2, -1, 1}, {1, 1, 2});
  SetGreensName(L.name, "G");
  std::string text = Output([&] { EXPECT_EQ(ListOfPolesRemovePositiveEnergy(&L, 0), 0); });
  // The 2 at positive energy is zeroed and the remaining weight 2 is scaled by 4/2, so the total
  // stays 4. The first moment is not kept: it goes from -1 to -6. The emptied pole remains in the
  // list.
  EXPECT_EQ(Weights(L), (std::vector<double>{2, 2, 0}));
  EXPECT_EQ(text, "List of poles G, has 3 poles of which 1 are incorrectly at positive energies.\n" +
                      Format("Total weight %22.15E, Weigth at positive energy %22.15E\n", 4, 2));
  ListOfPoles M = MakePoles({-2, -1, 1}, {1, 1, 2});
  SetGreensName(M.name, "G");
  text = Output([&] { EXPECT_EQ(ListOfPolesRemoveNegativeEnergy(&M, 0), 0); });
  // Mirror case: the weight 2 on the kept side grows by 4/2 to 4.
  EXPECT_EQ(Weights(M), (std::vector<double>{0, 0, 4}));
  EXPECT_EQ(text, "List of poles G, has 3 poles of which 2 are incorrectly at negative energies.\n" +
                      Format("Total weight %22.15E, Weight at negative energy %22.15E\n", 4, 2));

  // All weight on the wrong side: one pole carries it, on the right side for every sign of mu.
  for (double mu : {-1.5, 0.0, 0.75}) {
    // Both poles lie above mu, so there is no kept weight to scale up. The first pole must take
    // the full 0.75 on the other side of mu and the second is emptied.
    ListOfPoles P = MakePoles({mu + 1, mu + 2}, {0.5, 0.25});
    SetGreensName(P.name, "P");
    text = Output([&] { ListOfPolesRemovePositiveEnergy(&P, mu); });
    EXPECT_LT(P.a[0], mu) << mu;
    EXPECT_EQ(Weights(P), (std::vector<double>{0.75, 0}));
    EXPECT_EQ(text, "List of poles P, has 2 poles of which 0 are at negative energies.\n" +
                        Format("Total weight %22.15E, Weight at negative energy %22.15E ", 0.75, 0) +
                        Format("Weigth at positive energy %22.15E\n", 0.75) +
                        "Based on this there is most probably no meaning other than numerical noice in this "
                        "spectrum\n");
    ListOfPoles Q = MakePoles({mu - 1, mu - 2}, {0.5, 0.25});
    Output([&] { ListOfPolesRemoveNegativeEnergy(&Q, mu); });
    EXPECT_GT(Q.a[0], mu) << mu;
    EXPECT_EQ(Weights(Q), (std::vector<double>{0.75, 0}));
  }
  // A weight as tiny as 1e-16 is simply zeroed, without a message and without being carried below
  // mu.
  ListOfPoles T = MakePoles({1}, {1e-16});
  EXPECT_EQ(Output([&] { ListOfPolesRemovePositiveEnergy(&T, 0); }), "");
  EXPECT_EQ(T.b[0], 0.0);
}

TEST(PoleOccupation, MovedPolesEndOnTheirSideForEverySignOfMu) {
  // The values include both signs, zero, numbers close to zero and a large one, since a step just
  // below mu that suits one of them can vanish in rounding or go the wrong way for another.
  for (double mu : {-3.0, -1e-300, 0.0, 1e-300, 2.5, 1e6}) {
    ListOfPoles L = MakePoles({mu - 1, mu + 0.5, mu + 2}, {1, 0.25, 0.5});
    SetGreensName(L.name, "G");
    std::string text = Output([&] { EXPECT_EQ(ListOfPolesMovePositiveEnergyToMu(&L, mu), 0); });
    double below = 0;
    ListOfPolesDetermineOccupation(L, mu, &below);
    // 1 + 0.25 + 0.5: the moved poles count only if they end strictly below mu.
    EXPECT_EQ(below, 1.75) << mu;
    EXPECT_EQ(L.a[1], L.a[2]);
    // The relative term covers large mu, giving 1e-8 at 1e6. At zero and at 1e-300 the absolute
    // 1e-306 decides.
    EXPECT_LT(std::fabs(L.a[1] - mu), 1e-14 * std::fabs(mu) + 1e-306) << mu;
    EXPECT_EQ(text.rfind("******************** WARNING - NOT CONVERGED ********************\n"
                         "List of poles G, has 3 poles of which 2 are incorrectly at positive energies.\n",
                         0),
              0u);

    ListOfPoles M = MakePoles({mu - 1, mu - 0.5, mu + 2}, {1, 0.25, 0.5});
    Output([&] { ListOfPolesMoveNegativeEnergyToMu(&M, mu); });
    ListOfPolesDetermineOccupation(M, mu, &below);
    EXPECT_EQ(below, 0.0) << mu;
    // Strictly above, so a pole left exactly at mu would fail here although the occupation check
    // would accept it.
    for (int i = 0; i < 2; ++i) EXPECT_GT(M.a[i], mu) << mu;
  }
  ListOfPoles L = MakePoles({-2, -1}, {1, 0.5});
  SetGreensName(L.name, "G");
  std::string text = Output([&] { ListOfPolesMovePositiveEnergyToMu(&L, 0); });
  // With nothing to move, one line with the total weight is printed and the warning banner is
  // absent.
  EXPECT_EQ(text, Format("List of poles G, has all poles at negative energy with weight %22.15E.\n", 1.5));
  ListOfPoles M = MakePoles({0.5, 3}, {1, 1});
  SetGreensName(M.name, "G");
  text = Output([&] { ListOfPolesMoveNegativeEnergyToMu(&M, 0); });
  EXPECT_EQ(text, Format("List of poles G, has all poles at positive energy with weight %22.15E.\n", 2));
  ListOfPoles K = MakePoles({-1, 1, 3}, {1, 0.5, 0.25});
  SetGreensName(K.name, "K");
  text = Output([&] { ListOfPolesMovePositiveEnergyToMu(&K, 0); });
  // The moment is that of the moved poles before the move: 0.5*1 + 0.25*3 = 1.25.
  EXPECT_NE(text.find(Format("These have a total weight of %22.15E, (outof %22.15E)\n", 0.75, 1.75) +
                      Format(" with moment %22.15E which has been shifted to mu=%22.15E\n", 1.25, 0)),
            std::string::npos)
      << text;
}
