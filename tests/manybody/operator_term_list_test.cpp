// The term-list reader: the notation of ladder operators, merging of equal strings, a real block
// made complex, and broken inputs that must fail without half-built operators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "manybody/operator/operator_term_list.h"
#include "operator_test_support.h"

using namespace optest;

namespace {

int Read(const std::string& text, Op* out, std::string* printed = nullptr) {
  std::FILE* f = text.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  testing::internal::CaptureStdout();
  const int status = StreamReadOperatorType(&out->O, f, "term list");
  const std::string o = testing::internal::GetCapturedStdout();
  if (printed) *printed = o;
  std::fclose(f);
  return status;
}

}  // namespace

TEST(OperatorTermList, NotationMergingAndComplexBlocks) {
  Op O;
  FreeOperator(&O.O);
  ASSERT_EQ(Read("H extra words\n4 0 1\n2 4 -2 0.5 0\n", &O), 0);
  EXPECT_STREQ(O->name, "H");
  EXPECT_EQ(O->NFermion, 4u);
  EXPECT_EQ(O->NWord, 1u);
  ASSERT_EQ(O->MaxLength, 2u);
  EXPECT_EQ(O->l[2].QComplex, 0u);
  EXPECT_EQ(TermCount(O.O), 1u);
  // The first integer is the operator applied last: a+_3 a_1 stored with a_1 first.
  EXPECT_EQ(Prefactor(&O.O, {An(1), Cr(3)}).re, 0.5);

  Op C;
  FreeOperator(&C.O);
  ASSERT_EQ(Read("C\n3 0 4\n2 1 -1 0.25 0\n2 1 -1 0.5 0\n2 2 -3 0 1\n0 2 0\n", &C), 0);
  EXPECT_EQ(C->l[2].QComplex, 1u);
  const Complex16 merged = Prefactor(&C.O, {An(0), Cr(0)});
  EXPECT_EQ(merged.re, 0.75);
  EXPECT_EQ(merged.im, 0.0);
  const Complex16 hop = Prefactor(&C.O, {An(2), Cr(1)});
  EXPECT_EQ(hop.re, 0.0);
  EXPECT_EQ(hop.im, 1.0);
  EXPECT_EQ(C->l[0].N, 1u);

  Op E;
  FreeOperator(&E.O);
  ASSERT_EQ(Read("Empty\n2 0 0\n", &E), 0);
  EXPECT_EQ(TermCount(E.O), 0u);

  // The rest of a term's line is dropped however long: past 999 characters it was read on as the
  // next term (here a+_1 a_0 of 7 in the place of the second line's a+_0 a_1).
  std::string longRest = "L\n2 0 2\n2 1 -1 0.5 0";
  longRest += std::string(1000, ' ') + "2 2 -1 7 0\n2 1 -2 0.25 0\n";
  Op L;
  FreeOperator(&L.O);
  ASSERT_EQ(Read(longRest, &L), 0);
  EXPECT_EQ(TermCount(L.O), 2u);
  EXPECT_EQ(Prefactor(&L.O, {An(0), Cr(0)}).re, 0.5);
  EXPECT_EQ(Prefactor(&L.O, {An(1), Cr(0)}).re, 0.25);
  EXPECT_EQ(Prefactor(&L.O, {An(0), Cr(1)}).re, 0.0);
}

TEST(OperatorTermList, BrokenInputs) {
  const char* cases[] = {
      "",
      "H\n",
      "H\n2 x 1\n",
      "H\n-2 0 1\n",
      "H\n2 0 1\n300 1 0\n",
      "H\n2 0 1\n-1 0 0\n",
      "H\n2 0 1\n2 3 -1 1 0\n",
      "H\n2 0 1\n2 0 -1 1 0\n",
      "H\n2 0 1\n2 1 -1 1\n",
      "H\n2 0 2\n2 1 -1 1 0\n",
      // Integers read whole: scanning took the code 1.5 as 1 and its ".5" as the real part, and
      // stored 4294967297 as 1 and a term count 4294967297 as 1.
      "H\n2 0 1\n1 1.5 0.25\n",
      "H\n2 0 1\n1 4294967297 1 0\n",
      "H\n2 0 4294967297\n1 1 1 0\n",
      "H\n2 0 -1\n",
      "H\n2 0 1\n1.0 1 1 0\n",
      "H\n2 0x 1\n1 1 1 0\n",
      "H\n2 0 1\n1 -9223372036854775808 1 0\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Op O(2, 0, 1);
    std::string printed;
    EXPECT_EQ(Read(text, &O, &printed), 1);
    EXPECT_NE(printed.find("Error in StreamReadOperatorType"), std::string::npos);
    EXPECT_NE(printed.find("term list"), std::string::npos);
    EXPECT_STREQ(O->name, "Operator");
    EXPECT_EQ(O->MaxLength, 1u);
  }
}

// The values of a term in the forms people and other programs write, each taken whole; a value
// that is no number as it stands is refused with its text and line, where scanning read "1.5e-"
// (of a file cut in its last exponent) as 1.5.
TEST(OperatorTermList, ValuesReadWhole) {
  struct Case {
    const char* values;
    double re, im;
  };
  const Case cases[] = {
      {"-0 1", -0.0, 1.0},         {".5 5.", 0.5, 5.0},           {"+1e5\t1E-05", 1e5, 1e-5},
      {"0x1p-2 0", 0.25, 0.0},     {"1.25-0.5", 1.25, -0.5},      {"2 0\r\n", 2.0, 0.0},
      {"2 3", 2.0, 3.0},           {"1.0D-03 2.5d+1", 1e-3, 25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    Op O;
    FreeOperator(&O.O);
    std::string printed;
    ASSERT_EQ(Read(std::string("H\n2 0 1\n2 2 -1 ") + c.values, &O, &printed), 0) << printed;
    const Complex16 v = Prefactor(&O.O, {An(0), Cr(1)});
    EXPECT_EQ(v.re, c.re);
    EXPECT_EQ(v.im, c.im);
    EXPECT_EQ(std::signbit(v.re), std::signbit(c.re));
  }
  struct Bad {
    const char* text;
    const char* reason;
  };
  const Bad bad[] = {
      {"H\n2 0 1\n2 2 -1 1 0.5e-", "value '0.5e-' at line 3 is no number"},
      {"H\n2 0 2\n2 2 -1 1.5e+ 0\n2 1 -2 1 0\n", "value '1.5e+' at line 3 is no number"},
      {"H\n2 0 1\n2 2 -1 1 0.5x\n", "value '0.5x' at line 3 is no number"},
      {"H\n2 0 1\n2 2 -1 1\n", "unreadable value"},
  };
  // The file cut at every byte: refused until its last number has begun, and wherever that number
  // ends in its exponent's letter or sign; a cut among the digits reads a well-formed number.
  const std::string whole = "H\n2 0 1\n2 2 -1 0.5 -1.5e-3\n";
  const size_t last = whole.find("-1.5e-3");
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::string cut = whole.substr(0, n);
    SCOPED_TRACE(cut);
    Op O;
    FreeOperator(&O.O);
    const char tail = cut.empty() ? ' ' : cut.back();
    const bool refused = n <= last + 1 || tail == 'e' || (n > last + 1 && tail == '-');
    EXPECT_EQ(Read(cut, &O), refused ? 1 : 0);
  }
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    Op O(2, 0, 1);
    std::string printed;
    EXPECT_EQ(Read(b.text, &O, &printed), 1);
    EXPECT_NE(printed.find(std::string("Error in StreamReadOperatorType: ") + b.reason + " in term list"),
              std::string::npos)
        << printed;
    EXPECT_STREQ(O->name, "Operator");
  }
}
