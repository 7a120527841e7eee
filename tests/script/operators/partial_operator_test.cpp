// PartialOperator: the include / exclude / conserve parts of an operator, checked term by term,
// the partition of an operator into its include and exclude parts, the record of the result and
// the refused calls.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../host/script_fixture.h"
#include "../../manybody/operator_test_support.h"
#include "builders/ladder_filters.h"
#include "script/values/script_values.h"

namespace {

using optest::An;
using optest::Cr;
using Terms = std::map<std::vector<uint16_t>, std::pair<double, double>>;

// Turns an operator into a map from ladder string to prefactor, so that comparisons depend neither
// on the order in which terms are stored nor on whether a block holds real or complex numbers.
Terms TermsOf(const OperatorType& O) {
  Terms t;
  for (unsigned k = 0; k <= O.MaxLength; ++k) {
    const OperatorFixedLengthType& B = O.l[k];
    for (uint32_t i = 0; i < B.N; ++i) {
      // Strings of length k lie one after another in a single array, string i from i * k up to i *
      // k + k. With k = 3, string 2 covers entries 6 to 8. A block without that array gives the
      // empty string, the key of the constant term.
      std::vector<uint16_t> s(B.o == nullptr ? nullptr : B.o + size_t(i) * k,
                              B.o == nullptr ? nullptr : B.o + size_t(i) * k + k);
      // Only one of the two arrays is read, as chosen by QComplex, and real prefactors get an
      // imaginary part of zero so that both kinds compare alike.
      t[s] = B.QComplex == 1 ? std::pair{B.V[i].re, B.V[i].im} : std::pair{B.VRe[i], 0.0};
    }
  }
  return t;
}

// Puts two operators on the same four modes into the script state before each test: O with a
// constant, a hopping and a number operator, and U with interactions and a complex hopping. Global
// and Value move operators into and out of the scripts.
class PartialOperatorTest : public ScriptTest {
 public:
  void SetUp() override {
    // The base class must be set up first, because the globals below need its script state.
    ScriptTest::SetUp();
    // O = a+0 a1 + a+2 a2 + 3 on four modes, with a name and a restriction to lose.
    optest::Op o(4, 0, 2);
    optest::Add(o.ptr(), {An(1), Cr(0)}, 1.0);
    optest::Add(o.ptr(), {An(2), Cr(2)}, 1.0);
    optest::Add(o.ptr(), {}, 3.0);
    Global("O", o);
    EXPECT_EQ(Run("O.Name = 'H'; O.Restrictions = {4, 0, {'1100', 0, 1}}"), "");
    // Interactions, a complex hopping and a block of length 4 with its own key width.
    optest::Op u(4, 0, 4, 5);
    optest::Add(u.ptr(), {An(0), An(1), Cr(1), Cr(0)}, 2.0);
    optest::Add(u.ptr(), {An(3), An(2), Cr(1), Cr(0)}, 0.5);
    // The one complex prefactor makes the block of length 2 complex while that of length 4 stays
    // real, which the checks of QComplex rely on.
    optest::Add(u.ptr(), {An(3), Cr(1)}, 0.25, -0.75);
    Global("U", u);
  }
  // Sets global `name` to a new value that takes over op's record.
  void Global(const char* name, optest::Op& op) {
    lua_push(L, op.O);
    lua_setglobal(L, name);
    // The script value now holds the terms, so the caller's record is emptied to leave them with a
    // single owner.
    op.O = OperatorType{};
    InitOperator(&op.O);
  }
  // Callers that need two results must copy the first, for example with TermsOf, before calling
  // this again, because "last" then refers to the new value.
  const OperatorType& Value(const std::string& expression) {
    Push(expression);
    const OperatorType* R = korvan::CheckOperator(L, -1);
    lua_setglobal(L, "last");  // keeps the value alive until the next call
    return *R;
  }
};

TEST_F(PartialOperatorTest, PartsOfOneOperator) {
  const Terms hop{{{An(1), Cr(0)}, {1.0, 0.0}}};
  // The constant touches no mode at all, so it always falls on the side of 'exclude' and never on
  // that of 'include'.
  const Terms rest{{{An(2), Cr(2)}, {1.0, 0.0}}, {{}, {3.0, 0.0}}};
  Terms all = rest;
  all.insert(hop.begin(), hop.end());
  Terms hopAndConstant = hop;
  hopAndConstant[{}] = {3.0, 0.0};
  struct Case {
    const char* call;
    Terms expected;
  };
  // A term is included as soon as one of its operators acts on a listed mode, so {0} selects a+0
  // a1. In {0, 1} each number is a group of its own and the hopping changes both occupations,
  // while {{0, 1}} is one group inside which it changes nothing.
  const Case cases[] = {
      {"PartialOperator(O, {0}, 'include')", hop},
      {"PartialOperator(O, {0}, 'exclude')", rest},
      {"PartialOperator(O, {}, 'include')", {}},
      {"PartialOperator(O, {}, 'exclude')", all},
      {"PartialOperator(O, {{0, 1}}, 'conserve')", all},
      {"PartialOperator(O, {0, 1}, 'conserve')", rest},  // two groups of one mode each
      {"PartialOperator(O, 2, 'include')", {{{An(2), Cr(2)}, {1.0, 0.0}}}},  // one number: a group of one mode
      {"PartialOperator(O, 2, 'exclude')", hopAndConstant},
      {"PartialOperator(O, {{2}}, 'exclude')", hopAndConstant},
  };
  for (const Case& c : cases) {
    const OperatorType& R = Value(c.call);
    EXPECT_EQ(TermsOf(R), c.expected) << c.call;
  }
  EXPECT_EQ(TermsOf(Value("O")), all) << "the operator given is not changed";
}

TEST_F(PartialOperatorTest, ConserveCountsCreatorsAndAnnihilatorsPerGroup) {
  // Each of the modes 0 and 1 is emptied once and filled once, so this term keeps the occupation
  // of every group tried below.
  const Terms density{{{An(0), An(1), Cr(1), Cr(0)}, {2.0, 0.0}}};
  EXPECT_EQ(TermsOf(Value("PartialOperator(U, {{0}, {1}}, 'conserve')")), density);
  // a+0 a+1 a2 a3 moves two electrons between the groups; a+1 a3 one.
  EXPECT_EQ(TermsOf(Value("PartialOperator(U, {{0, 1}, {2, 3}}, 'conserve')")), density);
  // With all modes in one group, only the total number of particles is compared, and every term of
  // U keeps it.
  EXPECT_EQ(TermsOf(Value("PartialOperator(U, {{0, 1, 2, 3}}, 'conserve')")), TermsOf(Value("U")));
}

TEST_F(PartialOperatorTest, IncludeAndExcludePartitionTheTerms) {
  for (const char* groups : {"{}", "{0}", "{1, 3}", "{{0, 2}, {3}}", "{0, 1, 2, 3}"}) {
    // U and O share no string, so the sum has six terms. The map is a copy and stays valid through
    // the next two calls of Value.
    const Terms all = TermsOf(Value("U + O"));
    const Terms in = TermsOf(Value(std::string("PartialOperator(U + O, ") + groups + ", 'include')"));
    const Terms out = TermsOf(Value(std::string("PartialOperator(U + O, ") + groups + ", 'exclude')"));
    Terms joined = in;
    // emplace refuses a key that is already present, so a string found in both parts fails here
    // even if its prefactors agree.
    for (const auto& [s, v] : out) EXPECT_TRUE(joined.emplace(s, v).second) << groups << ": a term in both parts";
    EXPECT_EQ(joined, all) << groups;
    // The sum of the two parts is the operator again.
    EXPECT_EQ(Run(std::string("local d = PartialOperator(U + O, ") + groups + ", 'include') + PartialOperator(U + O, " +
                  groups + ", 'exclude') - (U + O); d.Chop(1e-15); assert(d.N[1] == nil and d.N[0] == 0)"),
              "")
        << groups;
  }
}

TEST_F(PartialOperatorTest, RecordOfTheResult) {
  // Everything in U except a+1 a3 acts on mode 0, so one term is left and the block of length 4
  // becomes empty. Unlike Chop, the filter keeps that empty block and the key width of 5.
  const OperatorType& R = Value("PartialOperator(U, {0}, 'exclude')");
  EXPECT_STREQ(R.name, "");
  EXPECT_EQ(R.NFermion, 4u);
  EXPECT_EQ(R.NBoson, 0u);
  EXPECT_EQ(R.NWord, 1u);
  ASSERT_EQ(R.MaxLength, 4u) << "a block for every length of the input, even when empty";
  for (unsigned k = 1; k <= 4; ++k) EXPECT_EQ(R.l[k].NBitsKey, 5u) << k;
  EXPECT_EQ(R.l[4].N, 0u);
  EXPECT_EQ(R.QComplex, 1u) << "only the complex hopping a+1 a3 is left";
  // R must not be used from here on, since this call replaces the value it points into.
  EXPECT_EQ(Value("PartialOperator(U, {0}, 'include')").QComplex, 0u);
  // 2 stands for a mixture: the block of length 4 is real and that of length 2 complex. An empty
  // result counts as real.
  EXPECT_EQ(Value("PartialOperator(U, {}, 'exclude')").QComplex, 2u);
  EXPECT_EQ(Value("PartialOperator(U, {}, 'include')").QComplex, 0u);

  // No term of O acts on mode 3, so all terms stay, yet the result is a new operator without the
  // name and the restriction.
  const OperatorType& P = Value("PartialOperator(O, {3}, 'exclude')");
  EXPECT_STREQ(P.name, "");
  EXPECT_EQ(P.Restrictions.N, DeterminantRestrictionType{}.N) << "the restriction is not carried over";
  EXPECT_EQ(Run("assert(O.Name == 'H')"), "");
}

TEST_F(PartialOperatorTest, RefusedCallsAndWarnings) {
  struct Case {
    const char* call;
    const char* error;
  };
  // The whole text is compared, including the script position in front. The mode is
  // case-sensitive, the number 7 is read as the string "7", and a table has no text to show, so
  // its type is named instead.
  const Case cases[] = {
      {"PartialOperator(O, {0})",
       "test:1: PartialOperator called with 2 arguments. Operator, List of (list of) Indices and mode expected.\n"},
      {"PartialOperator(O, {0}, 'include', 1)",
       "test:1: PartialOperator called with 4 arguments. Operator, List of (list of) Indices and mode expected.\n"},
      {"PartialOperator(O, {0}, 'Include')",
       "test:1: PartialOperator called with unrecognised mode \"Include\".\n Mode should be \"include\", "
       "\"exclude\", or \"conserve\"\n"},
      {"PartialOperator(O, {0}, 7)",
       "test:1: PartialOperator called with unrecognised mode \"7\".\n Mode should be \"include\", \"exclude\", "
       "or \"conserve\"\n"},
      {"PartialOperator(O, {0}, {})",
       "test:1: PartialOperator called with a mode of type table.\n Mode should be \"include\", \"exclude\", or "
       "\"conserve\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;
  EXPECT_NE(Run("PartialOperator(1, {0}, 'include')").find("Operator_Type"), std::string::npos);
  EXPECT_NE(Run("PartialOperator(O, {{0, 'x'}}, 'include')").find("number expected"), std::string::npos);

  // An index out of range is no error: the call goes on and prints a warning, which has to be
  // captured to be checked.
  testing::internal::CaptureStdout();
  const std::string error = Run("R = PartialOperator(O, {9, {0, 9}}, 'include')");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  // 9 appears twice in the groups and is reported each time. Without it the groups are an empty
  // one and {0}, so the result is the same as for {0} alone.
  EXPECT_EQ(printed,
            "warning: test:1: Index 9 is not within [0,NF-1]=[0,3].\n\n"
            "warning: test:1: Index 9 is not within [0,NF-1]=[0,3].\n\n");
  EXPECT_EQ(TermsOf(Value("R")), (Terms{{{An(1), Cr(0)}, {1.0, 0.0}}}));
}

TEST(LadderFilters, EmptyStringAndOverlappingGroups) {
  const ModeGroups none;
  const ModeGroups one{{0}};
  // A null pointer is allowed with length 0, the form a constant term takes. It touches no group,
  // so it is not included, is excluded, and conserves any occupation.
  EXPECT_FALSE(isCrAnIncluded(nullptr, 0, one));
  EXPECT_TRUE(isCrAnExcluded(nullptr, 0, one));
  EXPECT_TRUE(isCrAnConservesSubspaceOccupation(nullptr, 0, one));
  EXPECT_TRUE(isCrAnConservesSubspaceOccupation(nullptr, 0, none));
  // a+0 a1 with the groups {0, 1} and {1}: balanced in the first, not in the second.
  const uint16_t hop[] = {An(1), Cr(0)};
  // Groups may overlap, and each must balance by itself: {1} loses a particle although {0, 1} does
  // not. The group {2} passes because nothing acts on it.
  EXPECT_FALSE(isCrAnConservesSubspaceOccupation(hop, 2, ModeGroups{{0, 1}, {1}}));
  EXPECT_TRUE(isCrAnConservesSubspaceOccupation(hop, 2, ModeGroups{{0, 1}, {2}}));
}

}  // namespace
