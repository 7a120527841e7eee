// Operator values in scripts: fields, settable keys, restrictions, printed form, bound methods and
// arithmetic, checked against the operator layer and against closed forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "../../host/script_fixture.h"
#include "../../manybody/operator_test_support.h"
#include "host/options.h"
#include "script/operators/restriction_script.h"
#include "script/values/script_values.h"

namespace {

using optest::An;
using optest::Cr;

// Fixture that builds small operators in C++, hands them to the script state as globals and then
// checks them from both sides. Snippets go through Run, which gives an empty string when the
// script succeeds and the error text when it fails, while Get reaches the same record from C++.
class OperatorValues : public ScriptTest {
 public:
  // Sets global `name` to a new value that takes over O.
  void Global(const char* name, const OperatorType& O) {
    lua_push(L, O);
    lua_setglobal(L, name);
  }
  // n_i = a+_i a_i on nf fermion modes.
  OperatorType Number(unsigned nf, unsigned i, double value = 1.0) {
    // The arguments are the number of fermion modes, the number of boson modes and the longest
    // string of ladder operators. A number operator has length 2.
    optest::Op op(nf, 0, 2);
    optest::Add(op.ptr(), {An(i), Cr(i)}, value);
    OperatorType O = op.O;
    // The terms now belong to the record being returned, so op is reset to an empty record and no
    // longer refers to them when it goes out of scope.
    op.O = OperatorType{};
    InitOperator(&op.O);
    return O;
  }
  // Gives (re + i im) a+_i a_j, so i is the mode filled and j the mode emptied.
  OperatorType Hopping(unsigned nf, unsigned i, unsigned j, double re, double im) {
    optest::Op op(nf, 0, 2);
    // A string is listed with the operator that acts first in front, so the annihilator comes
    // before the creator. The printed form has the opposite order.
    optest::Add(op.ptr(), {An(j), Cr(i)}, re, im);
    OperatorType O = op.O;
    op.O = OperatorType{};
    InitOperator(&op.O);
    return O;
  }
  // The pointer is borrowed from the script value. It outlasts the pop because the global still
  // refers to the value, so it must not be used once that global is reassigned and the value
  // collected.
  OperatorType* Get(const char* name) {
    lua_getglobal(L, name);
    OperatorType* O = korvan::TestOperator(L, -1);
    lua_pop(L, 1);
    return O;
  }
};

TEST_F(OperatorValues, FieldsOfAValue) {
  // O.N is indexed by string length, so this single hopping shows up as N[2] == 1 with nothing at
  // lengths 0 and 1. Setting the name cuts 300 characters to 255 and turns the number 12 into the
  // string "12", which the error messages below quote.
  Global("O", Hopping(4, 1, 3, 2.0, 0.0));
  EXPECT_EQ(Run(R"lua(
    assert(O.NF == 4 and O.NB == 0 and O.Complex == false)
    assert(O.N[0] == 0 and O.N[1] == 0 and O.N[2] == 1)
    assert(O.Offset == 0 and type(O.Offset) == "number")
    assert(O.Restrictions == nil)
    assert(O.Name == "Operator")
    O.Name = string.rep("x", 300)
    assert(#O.Name == 255)
    O.Name = 12
    assert(O.Name == "12")
    assert(type(O.Chop) == "function" and type(O.Dag) == "function" and type(O.T) == "function")
  )lua"),
            "");
  // Each refused access must come back as an error text. IndexShift gets its own message,
  // different from the one for an unknown key.
  EXPECT_NE(Run("local x = O.Foo").find("Error operator variable not found"), std::string::npos);
  EXPECT_NE(Run("local x = O.IndexShift").find("IndexShift not yet implemented as method"), std::string::npos);
  EXPECT_NE(Run("O.Foo = 1").find("Error index Foo not found in Operator Object"), std::string::npos);
  EXPECT_NE(Run("O.N = 1").find("you can not change the value representing the number of operators in 12"),
            std::string::npos);
  EXPECT_NE(Run("O.Complex = true").find("you can not change the value Complex of an operator 12."),
            std::string::npos);
  // A table as key is refused for its type, before any lookup by name could make sense.
  EXPECT_NE(Run("local x = O[{}]").find("must be a string"), std::string::npos);
}

TEST_F(OperatorValues, OffsetOfConstantTerms) {
  // n_0 has no constant term, so every offset seen below comes from the added number. A complex
  // constant without imaginary part reads back as a plain number, 2 + 0i as 2, while 2 + i stays a
  // complex value. A numeric string such as "2" also counts as a number.
  Global("O", Number(2, 0));
  EXPECT_EQ(Run(R"lua(
    local A = O + 2
    assert(A.Offset == 2 and O.Offset == 0)
    local B = O + Complex.New(2, 0)
    assert(type(B.Offset) == "number" and B.Offset == 2)
    local C = O + Complex.New(2, 1)
    assert(type(C.Offset) == "userdata" and Complex.Re(C.Offset) == 2 and Complex.Im(C.Offset) == 1)
    local D = "2" + O
    assert(D.Offset == 2 and D == A)
    local E = 3 - O
    assert(E.Offset == 3 and E - 3 == -O)
  )lua"),
            "");
}

TEST_F(OperatorValues, ModeCounts) {
  Global("O", Hopping(6, 4, 1, 1.5, 0.0));
  // 40000 lies above the limit of 32768 modes in total, and the message gives both the old and the
  // requested count.
  EXPECT_NE(Run("O.NF = 40000").find("Trying to change the number of fermions from 6 to 40000 with 0 bosons"),
            std::string::npos);
  // The refusal must come before anything is changed, so the count is still 6.
  EXPECT_EQ(Get("O")->NFermion, 6u);
  // A negative count meets the same limit message and does not wrap round to some large unsigned
  // number.
  EXPECT_NE(Run("O.NF = -1").find("Maximum number of fermions + bosons allowed is 2^15 = 32768"), std::string::npos);
  // Dropping mode 4 drops the only term.
  EXPECT_EQ(Run("O.NF = 4 assert(O.NF == 4 and O.N[2] == nil and O.N[0] == 0)"), "");
  Global("P", Hopping(2, 1, 0, 1.0, 0.0));
  EXPECT_NE(Run("P.NB = 1").find("Current version does not suport Bosons"), std::string::npos);
  // The refused assignment leaves the operator as it was.
  EXPECT_EQ(Get("P")->NBoson, 0u);
  EXPECT_EQ(Get("P")->l[2].N, 1u);
}

TEST_F(OperatorValues, RestrictionsRoundTripAndRejectedTables) {
  // Ten fermion modes do not fill whole bytes and two boson modes follow them, so the masks below
  // exercise both the padding and the change from bits to bytes.
  optest::Op op(10, 2, 2);
  optest::Add(op.ptr(), {An(0), Cr(0)}, 1.0);
  // Global takes over the record, hence the reset of op straight after it, as in the helpers of
  // the fixture.
  Global("O", op.O);
  op.O = OperatorType{};
  InitOperator(&op.O);
  EXPECT_EQ(Run(R"lua(
    O.Restrictions = {10, 2, {"1111100000 0A FF", 1, 4}, {"0000011111 00 00", 0, 2}}
    local R = O.Restrictions
    assert(R[1] == 10 and R[2] == 2 and #R == 4)
    assert(R[3][1] == "1111100000 0AFF" and R[3][2] == 1 and R[3][3] == 4, R[3][1])
    assert(R[4][1] == "0000011111 0000")
  )lua"),
            "");
  // This reference points into the live script value, so it is read here before the assignments
  // further down replace the groups.
  const DeterminantRestrictionType& R = Get("O")->Restrictions;
  ASSERT_EQ(R.N, 2u);
  // The ten fermion bits take two bytes, with mode 0 in the highest bit and zeros as padding:
  // 1111100000 becomes 11111000 00000000, or F8 00. Each boson mode then takes one byte, written
  // as two hexadecimal digits, here 0A and FF.
  ASSERT_EQ(R.Mask[0].size(), 4u);
  EXPECT_EQ(R.Mask[0][0], 0xF8);
  EXPECT_EQ(R.Mask[0][1], 0x00);
  EXPECT_EQ(R.Mask[0][2], 0x0A);
  EXPECT_EQ(R.Mask[0][3], 0xFF);
  // A table read back from the value reproduces the same groups.
  EXPECT_EQ(Run("local R = O.Restrictions O.Restrictions = R assert(O.Restrictions[3][1] == R[3][1])"), "");
  // Rejected tables leave the previous groups in place.
  const std::vector<std::pair<std::string, std::string>> rejected = {
      {"O.Restrictions = {9, 2, {'1111100000 0A FF', 1, 4}}", "Number of Fermions in definition of restrictions (9)"},
      {"O.Restrictions = {10, 1, {'1111100000 0A', 1, 4}}", "Number of Bosons in definition of restrictions (1)"},
      {"O.Restrictions = {10, 2}", "Restrictions should be given in the format"},
      {"O.Restrictions = {10, 2, {'1111100000 0A FF', 1}}", "Restrictions should be given in the format"},
      {"O.Restrictions = {10, 2, '1111100000 0A FF', 1, 4}",
       "entry 3 of the restrictions is a string where a group {\"mask\", min, max} is expected; Restrictions should be "
       "given in the format"},
      {"O.Restrictions = {10, 2, {{1, 2}, 1, 4}}", "determinant number 0 should be a table of 4 words"},
      {"O.Restrictions = {10, 2, {'1111100000 0A FF', 1, 4}, {'1111100000 0A FF', 'x', 4}}", "number expected"},
      {"O.Restrictions = 3", "table expected"},
  };
  // Run is called again only to build the message of a failed check, since gtest evaluates the
  // streamed text on failure alone.
  for (const auto& [code, message] : rejected) {
    EXPECT_NE(Run(code).find(message), std::string::npos) << code << " -> " << Run(code);
    // Two groups must survive each refusal. The row whose second group has 'x' as its minimum
    // matters most, because its first group is valid and must still not replace anything.
    EXPECT_EQ(Get("O")->Restrictions.N, 2u) << code;
  }
  // Assigning nil is the way to remove all groups, and the field then reads back as nil, not as an
  // empty table.
  EXPECT_EQ(Run("O.Restrictions = nil assert(O.Restrictions == nil)"), "");
}

TEST_F(OperatorValues, RestrictionReaderForms) {
  struct Case {
    const char* table;
    std::vector<uint8_t> mask;
  };
  // Blanks may separate the characters of a mask and do not count towards its length. Four modes
  // written 0101 fill the upper half of one byte, 01010000 = 0x50, and a table of byte values
  // gives the same mask directly.
  const Case cases[] = {
      {"{4, 0, {'0101', 1, 1}}", {0x50}},
      {"{4, 0, {'01 01', 1, 1}}", {0x50}},
      {"{4, 0, {{0x50}, 1, 1}}", {0x50}},
      {"{0, 3, {'01 02 03', 1, 1}}", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Push(c.table);
    DeterminantRestrictionType R;
    // The reader is called directly here, without an operator around it, so the mode counts come
    // from the table alone.
    luaL_setarray_DeterminatRestrictionType(L, -1, &R);
    lua_pop(L, 1);
    ASSERT_EQ(R.N, 1u) << c.table;
    EXPECT_EQ(R.Mask[0], c.mask) << c.table;
    EXPECT_EQ(R.MinOcc[0], 1u);
  }
  // A string of the wrong length is refused (the parser would give an empty mask), and so is an
  // integer that is none; the record is left as it was.
  const char* refused[][2] = {
      {"{4, 0, {'010', 1, 1}}", "the determinant \"010\" of restriction 1 does not have the length"},
      {"{4, 0, {'01011', 1, 1}}", "the determinant \"01011\" of restriction 1 does not have the length"},
      {"{4, 0, {'0101', 1, 1}, {'0 1', 0, 2}}", "the determinant \"0 1\" of restriction 2 does not have the length"},
      {"{0, 2, {'010', 1, 1}}", "the determinant \"010\" of restriction 1 does not have the length"},
      // A character other than 0, 1 and blanks (hexadecimal digits for bosons) is refused: the parser
      // would print its complaint and read an empty mode.
      {"{4, 0, {'01x1', 1, 1}}", "the determinant \"01x1\" of restriction 1 has the character 'x' at position 3"},
      {"{0, 2, {'01 0g', 1, 1}}", "the determinant \"01 0g\" of restriction 1 has the character 'g' at position 5"},
      {"{4, 0, {'0101', 0/0, 1}}", "should be an integer from 0 to 4294967295, got nan"},
      {"{4, 0, {{256}, 1, 1}}", "should be an integer from 0 to 255, got 256"},
      {"{2^32, 0, {'0101', 1, 1}}", "should be an integer from 0 to 4294967295, got 4294967296"},
  };
  // The length check ignores blanks, so '0 1' counts as two modes where four are needed, yet the
  // reported position counts them: the g in '01 0g' is at position 5. The value 2^32 is one more
  // than the largest accepted integer.
  for (const auto& [table, message] : refused) {
    Push(table);
    DeterminantRestrictionType R;
    // 5 is a marker that no table here would produce, so finding it again after the error proves
    // that the record was not touched.
    R.N = 5;
    try {
      luaL_setarray_DeterminatRestrictionType(L, -1, &R);
      // Reached only when the reader returns normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << table << " was accepted";
    } catch (const korvan::ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << table << ": " << e.what();
    }
    EXPECT_EQ(R.N, 5u) << table;
    // The error can leave the reader's own values on the stack above the table, so the whole stack
    // is cleared instead of popping one entry.
    lua_settop(L, 0);
  }
  lua_pushnil(L);
  DeterminantRestrictionType R;
  // Starting from 5 shows that nil really sets the count to zero and does not merely leave the
  // record alone.
  R.N = 5;
  luaL_setarray_DeterminatRestrictionType(L, -1, &R);
  EXPECT_EQ(R.N, 0u);
  lua_pop(L, 1);
}

TEST_F(OperatorValues, RestrictionOptionType) {
  DeterminantRestrictionType R;
  double x = 0.0;
  // Each row gives a name, a type name and the variable to fill, and a row of null pointers ends
  // the list. The script writes 'restrictions' in lower case, so names are matched without regard
  // to case.
  LuaOptionsType options[] = {{"Restrictions", "DeterminantRestrictionType", &R},
                              {"x", "double", &x},
                              {nullptr, nullptr, nullptr}};
  Push("{{'restrictions', {2, 0, {'11', 0, 1}}}, {'x', 2}}");
  EXPECT_EQ(LuaCheckOptions(L, -1, options), 0);
  lua_pop(L, 1);
  ASSERT_EQ(R.N, 1u);
  // Two occupied modes give the bits 11000000, or 0xC0.
  EXPECT_EQ(R.Mask[0], std::vector<uint8_t>{0xC0});
  EXPECT_EQ(R.MaxOcc[0], 1u);
  EXPECT_EQ(x, 2.0);
}

TEST_F(OperatorValues, PrintedForm) {
  optest::Op op(4, 0, 2);
  // An empty string of ladder operators is the constant term, stored at length 0.
  optest::Add(op.ptr(), {}, 0.5);
  optest::Add(op.ptr(), {An(1), Cr(3)}, 2.0);
  Global("O", op.O);
  op.O = OperatorType{};
  InitOperator(&op.O);
  Push("tostring(O)");
  // The text is copied before the pop, because Lua may free the string once nothing on the stack
  // refers to it.
  const std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  // Lengths without terms are left out, so length 1 does not appear between 0 and 2. The creator
  // is printed first although the string was given with the annihilator in front.
  EXPECT_EQ(text,
            "\nOperator: Operator\n"
            "QComplex         =          0 (Real==0 or Complex==1 or Mixed==2)\n"
            "MaxLength        =          2 (largest number of product of lader operators)\n"
            "NFermionic modes =          4 (Number of fermionic modes (site, spin, orbital, ...) in the one particle "
            "basis)\n"
            "NBosonic modes   =          0 (Number of bosonic modes (phonon modes, ...) in the one particle basis)\n"
            "\nOperator of Length   0\n"
            "QComplex      =          0 (Real==0 or Complex==1)\n"
            "N             =          1 (number of operators of length   0)\n"
            "|  5.00000000000000E-01\n"
            "\nOperator of Length   2\n"
            "QComplex      =          0 (Real==0 or Complex==1)\n"
            "N             =          1 (number of operators of length   2)\n"
            "C  3 A  1 |  2.00000000000000E+00\n"
            "\n");
}

TEST_F(OperatorValues, PrintWritesFiles) {
  Global("O", Hopping(2, 0, 1, 2.0, 0.0));
  // The process id keeps test processes that run at the same time from writing to the same file.
  const std::string path = testing::TempDir() + "operator_print_" + std::to_string(getpid()) + ".txt";
  // A file left by an earlier run could otherwise satisfy the checks even if nothing were written.
  std::remove(path.c_str());
  EXPECT_EQ(Run("O.Print({{'file', '" + path + "'}})"), "");
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buffer[4096] = {0};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  const std::string text(buffer, n);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the file. The prefactor below has 15 decimals, one more than tostring gives.
  EXPECT_EQ(text.rfind("\nOperator: Operator\n", 0), 0u) << text;
  EXPECT_NE(text.find("C  0 A  1 |  2.000000000000000E+00\n"), std::string::npos) << text;
  EXPECT_EQ(Run("O.Print({{'file', '" + path + "'}, {'Full', true}})"), "");
  f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  const size_t m = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  // The second call replaces the file: had it appended, the text would still begin with the short
  // heading.
  EXPECT_EQ(std::string(buffer, m).rfind("\nprintout of Operator: Operator\n", 0), 0u);
  std::remove(path.c_str());
}

TEST_F(OperatorValues, MethodsChangeInPlace) {
  // Starting from (1 + 2i) a+_0 a_1, Conjugate gives 1 - 2i on the same string, ConjugateTranspose
  // gives (1 + 2i) a+_1 a_0, and CT returns to a+_0 a_1 with 1 - 2i. G is a second name for the
  // same value, so it follows every change.
  Global("H", Hopping(2, 0, 1, 1.0, 2.0));
  EXPECT_EQ(Run(R"lua(
    local G = H
    H.Conjugate()
    assert(G == H)
    H.ConjugateTranspose()
    H.CT()
  )lua"),
            "");
  OperatorType* H = Get("H");
  const Complex16 v = optest::Prefactor(H, {An(1), Cr(0)});
  EXPECT_DOUBLE_EQ(v.re, 1.0);
  EXPECT_DOUBLE_EQ(v.im, -2.0);
  // The transpose swaps creator and annihilator but keeps the prefactor, so 1 - 2i moves to a+_1
  // a_0.
  EXPECT_EQ(Run("H.T()"), "");
  const Complex16 t = optest::Prefactor(Get("H"), {An(0), Cr(1)});
  EXPECT_DOUBLE_EQ(t.re, 1.0);
  EXPECT_DOUBLE_EQ(t.im, -2.0);
  // Methods are called with a dot and already know their operator, so a single argument is one too
  // many here.
  EXPECT_NE(Run("H.Conjugate(1)").find("Error in .Conjugate(arg) unrecognized arguments in Conjugate()"),
            std::string::npos);
  EXPECT_NE(Run("H.CT(1)").find("unrecognized arguments in ConjugateTranspose()"), std::string::npos);
  EXPECT_NE(Run("H.Chop(1, 2)").find("Errorr, call to chop with 2 arguments, expected 0 or 1"), std::string::npos);
  // With a colon Lua passes H itself as the first argument, and Chop takes that for its threshold.
  EXPECT_NE(Run("H:Chop()").find("number expected"), std::string::npos);
  EXPECT_NE(Run("H.Print(1, 2)").find("Error in .Print(arg) unrecognized arguments in Print()"), std::string::npos);

  optest::Op op(2, 0, 4);
  // The prefactors lie on both sides of the default threshold: 1e-14 stays and 1e-16 goes, which
  // leaves two strings of length 2. Chop(0.5) then removes 1e-14 and 0.25, so only the hopping
  // remains.
  optest::Add(op.ptr(), {An(0), Cr(0)}, 1e-14);
  optest::Add(op.ptr(), {An(1), Cr(0)}, 1.0);
  optest::Add(op.ptr(), {An(1), Cr(1)}, 1e-16);
  optest::Add(op.ptr(), {An(0), An(1), Cr(1), Cr(0)}, 0.25);
  Global("C", op.O);
  op.O = OperatorType{};
  InitOperator(&op.O);
  EXPECT_EQ(Run("C.Chop() assert(C.N[2] == 2 and C.N[4] == 1) C.Chop(0.5) assert(C.N[4] == nil and C.N[2] == 1)"),
            "");
  // Once the last string of length 4 is gone the record itself gets shorter; an empty block is not
  // kept at the end.
  EXPECT_EQ(Get("C")->MaxLength, 2u);
}

TEST_F(OperatorValues, ArithmeticAgainstTheOperatorLayer) {
  // A = a+_0 a_1 and B is its Hermitian conjugate. The script relies on three rules: a sum keeps
  // the left operand's name while a product gets the default one, A - A keeps its string with
  // prefactor zero, and multiplying by a table works through nested tables and named keys.
  Global("A", Hopping(3, 0, 1, 1.0, 0.0));
  Global("B", Hopping(3, 1, 0, 1.0, 0.0));
  EXPECT_EQ(Run(R"lua(
    local S = A + B
    assert(S.N[2] == 2 and S.Name == A.Name)
    local D = A - A
    assert(D.N[2] == 1 and D == 0 * A)
    local P = A * B
    assert(P.Name == "Operator")
    -- a+_0 a_1 a+_1 a_0 = n_0 - n_0 n_1 in normal order
    assert(P.N[2] == 1 and P.N[4] == 1)
    local Q = (2 * A) / 2
    assert(Q == A)
    local Z = A * Complex.New(0, 2)
    assert(Z.Complex and Z / Complex.New(0, 2) == A)
    assert(I * A == A * I)
    local T = A * {1, 2, {3}, x = 4}
    assert(T[1] == A and T[2] == 2 * A and T[3][1] == 3 * A and T.x == 4 * A)
    local U = {1, 2} * A
    assert(U[2] == 2 * A)
    assert(-(-A) == A and (-A).Name == A.Name)
    assert(not (A == B))
  )lua"),
            "");
  // Only numbers can divide an operator, so each other operand has its own refusal.
  EXPECT_NE(Run("local x = 2 / A").find("Error, number devided by an operator"), std::string::npos);
  EXPECT_NE(Run("local x = {} / A").find("Error, table devided by an operator"), std::string::npos);
  EXPECT_NE(Run("local x = A / B").find("Error, operator devided by an object of unrecognized type"),
            std::string::npos);
  EXPECT_NE(Run("local x = A + {}").find("Operator_Type expected"), std::string::npos);
  Global("W", Hopping(5, 0, 1, 1.0, 0.0));
  EXPECT_NE(Run("local x = A + W").find("Adding two operators with different number of Fermions (3 and 5)"),
            std::string::npos);
  EXPECT_NE(Run("local x = A - W").find("Adding two operators with different number of Fermions (3 and 5)"),
            std::string::npos);
  EXPECT_NE(Run("local x = A * W").find("different number of Fermions (3 and 5)"), std::string::npos);
  // Operators with different mode counts compare as unequal and raise no error, unlike the sums
  // and products above.
  EXPECT_EQ(Run("assert(not (A == W))"), "");
  // A table that contains itself would be followed without end, so the depth limit must turn it
  // into an error.
  EXPECT_NE(Run("local t = {} t[1] = t local x = A * t").find("nested more than"), std::string::npos);
}

TEST_F(OperatorValues, ProductMatchesLayerProduct) {
  // [n_0, a+_0 a_1] = a+_0 a_1: the commutator taken in the script equals the hopping itself.
  Global("N0", Number(2, 0));
  Global("H", Hopping(2, 0, 1, 1.0, 0.0));
  // n_0 a+_0 a_1 equals a+_0 a_1, and a+_0 a_1 n_0 vanishes because it would fill mode 0 twice.
  // Chop removes strings that cancelled to zero, since a subtraction can leave them stored and the
  // comparison could then fail.
  EXPECT_EQ(Run("local C = N0 * H - H * N0 C.Chop() assert(C == H)"), "");
}

TEST_F(OperatorValues, ListReaderMakesRepeatedOperatorsIndependent) {
  Global("A", Number(2, 0));
  Global("B", Number(2, 1));
  Push("{A, B, A}");
  OperatorList list;
  unsigned count = 0;
  luaL_checkarray_OperatorType(L, -1, &count, &list);
  ASSERT_EQ(count, 3u);
  // The first time an operator appears, the list borrows the record of the script value. Only the
  // repeated A in third place gets a copy of its own, so that changing one entry cannot change the
  // other.
  EXPECT_FALSE(list.owned[0]);
  EXPECT_FALSE(list.owned[1]);
  EXPECT_TRUE(list.owned[2]);
  EXPECT_NE(list.records[2].l, list.records[0].l);
  // Scaling the copy leaves the script value alone.
  OperatorScale(&list.records[2], 3.0, 0.0);
  EXPECT_DOUBLE_EQ(optest::Prefactor(Get("A"), {An(0), Cr(0)}).re, 1.0);
  lua_pop(L, 1);
  Push("{A, 1}");
  OperatorList bad;
  // An entry that is not an operator ends the reading with an exception, and the count may be left
  // out by passing null.
  EXPECT_THROW(luaL_checkarray_OperatorType(L, -1, nullptr, &bad), korvan::ScriptError);
  lua_pop(L, 1);
}

TEST_F(OperatorValues, ReleasedValuesAreRefused) {
  Global("A", Number(2, 0));
  // The finaliser is called by hand twice and will run again at collection, so releasing must be
  // harmless when repeated, and reading a field afterwards must raise an error instead of touching
  // freed terms.
  EXPECT_EQ(Run("local B = A * 2 getmetatable(B).__gc(B) getmetatable(B).__gc(B) assert(not pcall(function() return B.NF end))"),
            "");
  // Every round leaves temporary operators behind, so the forced collections run the finaliser on
  // a large number of values.
  EXPECT_EQ(Run("for i = 1, 2000 do local x = A * i + A end collectgarbage() collectgarbage()"), "");
}

}  // namespace
