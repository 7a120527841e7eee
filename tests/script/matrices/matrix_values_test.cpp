// Matrix values in scripts: the readers and writers of both script forms, the arithmetic with its
// result forms, the text form, and the release of userdata values.
#include <gtest/gtest.h>

#include <string>

#include "../../host/script_fixture.h"
#include "script/matrices/matrix_script.h"

namespace {

// Checks matrix values by running Lua snippets and by reading results off the Lua stack with the
// C++ readers. The fixture sets globals that the tests share: A, S, Z and R are userdata, while T
// holds the same numbers as A in a plain table with MatrixMeta, so each operation can be tried on
// either form and on a mix. Run gives back the error text, empty on success; Push leaves a value
// on the stack for the test to read and pop.
class MatrixValues : public ScriptTest {
 public:
  void SetUp() override {
    ScriptTest::SetUp();
    // A = {{1, 2}, {3, 4}} and S = {{1, 2}, {2, 4}} (singular) as userdata, Z complex.
    Global("A", Make(2, 2, {1, 2, 3, 4}));
    Global("S", Make(2, 2, {1, 2, 2, 4}));
    // Starts as a real 1 by 2 matrix and is converted before the elements are set, because C()
    // addresses complex storage.
    CompactMatrixType Z = Make(1, 2, {0, 0});
    MakeCompactRealMatrixComplex(&Z);
    Z.C(0, 0) = Complex16{1.0, -2.0};
    Z.C(0, 1) = Complex16{3.0, 0.0};
    Global("Z", Z);
    Global("R", Make(2, 3, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Run("T = setmetatable({{1, 2}, {3, 4}}, MatrixMeta)"), "");
  }
  // Values are given row by row: {1, 2, 3, 4} for 2 by 2 is {{1, 2}, {3, 4}}. They replace the
  // storage without a check, so their count must be ni * nj.
  static CompactMatrixType Make(unsigned ni, unsigned nj, std::vector<double> values) {
    CompactMatrixType M;
    M.Ni = ni;
    M.Nj = nj;
    EXPECT_EQ(InitCompactMatrix(&M), 0);
    M.data = values;
    return M;
  }
  void Global(const char* name, CompactMatrixType M) {
    LuaPushMatrixValue(L, std::move(M));
    lua_setglobal(L, name);
  }
  // The text is copied before the pop, since Lua may collect the string once it is off the stack.
  std::string Text(const std::string& expression) {
    Push("tostring(" + expression + ")");
    std::string t = lua_tostring(L, -1);
    lua_pop(L, 1);
    return t;
  }
};

TEST_F(MatrixValues, TableReaderAndTypeTest) {
  struct Case {
    const char* table;
    unsigned ni, nj;
    bool complex;
  };
  // The imaginary part is judged against the size of its element: 1e-300 beside 0 makes the matrix
  // complex, while the far larger 1e-17 beside 1 is dropped. No absolute cut-off could give both
  // results.
  const Case cases[] = {{"{}", 0, 0, false},
                        {"{{}}", 1, 0, false},
                        {"{{1, 2}, {3, 4}}", 2, 2, false},
                        {"{{Complex.New(0, 1e-300)}}", 1, 1, true},
                        {"{{Complex.New(1, 1e-17)}}", 1, 1, false},
                        // a NaN imaginary part is kept, not turned into a finite real element
                        {"{{2, Complex.New(1, 0/0)}}", 1, 2, true},
                        {"{{0/0, 1}}", 1, 2, false}};
  for (const Case& c : cases) {
    Push(c.table);
    CompactMatrixType* M = luaL_checkCompactMatrix(L, -1);
    EXPECT_EQ(M->Ni, c.ni) << c.table;
    EXPECT_EQ(M->Nj, c.nj) << c.table;
    EXPECT_EQ(M->QComplex != 0, c.complex) << c.table;
    EXPECT_EQ(M->QUserdata, 0);
    // A record read from a table has QUserdata 0 and belongs to the caller, so the record itself
    // is freed along with its contents.
    FreeCompactMatrixIncludingPointer(M);
    lua_pop(L, 1);
  }
  // Rows count from zero in this message: "row 1" is the second row, {3}.
  EXPECT_NE(Run("local x = A + {{1, 2}, {3}}").find(
                "Error while reading matrix. Dimensions of rows not constant. 2 at first row 1 at row 1"),
            std::string::npos);
  for (const char* yes : {"A", "{{1, 2}}", "{1, 2, 3}", "{{Complex.New(1, 2), '3'}}"}) {
    Push(yes);
    EXPECT_TRUE(luaL_isType(L, -1, CompactMatrixType{})) << yes;
    lua_pop(L, 1);
  }
  // The type test is stricter than the reader, which takes {} as a 0 by 0 matrix. Uneven rows give
  // false here instead of raising an error.
  for (const char* no : {"{}", "{{1}, {1, 2}}", "{{'x'}}", "3"}) {
    Push(no);
    EXPECT_FALSE(luaL_isType(L, -1, CompactMatrixType{})) << no;
    lua_pop(L, 1);
  }
  // The userdata hands out its own record, twice the same, and a free leaves it intact.
  lua_getglobal(L, "A");
  CompactMatrixType* a1 = luaL_checkCompactMatrix(L, -1);
  CompactMatrixType* a2 = luaL_checkCompactMatrix(L, -1);
  EXPECT_EQ(a1, a2);
  FreeCompactMatrix(a1);
  EXPECT_EQ(a1->data.size(), 4u);
  lua_pop(L, 1);
  Push("{{}, {}}");
  MatrixType* M = luaL_checkMatrix(L, -1);
  EXPECT_EQ(M->Ni, 2);
  EXPECT_EQ(M->Nj, 0);
  EXPECT_EQ(M->complex, 0);
  delete M;
  lua_pop(L, 1);
}

TEST_F(MatrixValues, ArithmeticAndResultForms) {
  // One userdata operand makes the sum userdata; only T + T stays a table. The exponent
  // 2.0000000000000004 is the next double above 2 and still counts as 2. The inverse of {{1, 2},
  // {3, 4}} has determinant -2, giving {{-2, 1}, {1.5, -0.5}}, compared within 1e-14 because
  // inversion rounds. A number divided by a matrix means the number times the inverse.
  EXPECT_EQ(Run(R"lua(
    local B = A + T
    assert(type(B) == "userdata" and B == 2 * A)
    assert(type(T + A) == "userdata" and type(T + T) == "table" and getmetatable(T + T) == MatrixMeta)
    assert((T + T)[2][1] == 6)
    assert(A - A == 0 * A and -(-A) == A)
    local P = A * A
    assert(P == A ^ 2 and tostring(P) == tostring(T * A))
    local Q = T * T
    assert(Q[1][1] == 7 and Q[1][2] == 10 and Q[2][1] == 15 and Q[2][2] == 22)
    assert(A ^ 2.0000000000000004 == A * A)
    local Id = A ^ 0
    assert(Id * A == A)
    local ti = T ^ -1
    assert(math.abs(ti[1][1] + 2) < 1e-14 and math.abs(ti[1][2] - 1) < 1e-14 and
           math.abs(ti[2][1] - 1.5) < 1e-14 and math.abs(ti[2][2] + 0.5) < 1e-14)
    local tc = T * Complex.New(0, 1)
    assert(Complex.Im(tc[2][1]) == 3 and (T * Complex.New(2, 0))[2][1] == 6)
    local C = A * Complex.New(0, 1)
    assert(tostring(C) ~= tostring(A))
    assert(A / Complex.New(0, 1) == A * Complex.New(0, -1))
    assert(not (A * Complex.New(2, 0) == A * Complex.New(0, 2)))
    assert(A * 2 == 2 * A and A / 2 == 0.5 * A)
    local D = 2 / A
    assert(D == 2 * (A ^ -1))
    assert(Complex.New(2, 0) * A == 2 * A)
    local E = T * 2
    assert(type(E) == "table" and E[2][2] == 8)
  )lua"),
            "");
  // The power range is symmetric: -2147483648 fits a 32-bit int but its negation does not, so it
  // is refused. S cannot be inverted because 1 * 4 - 2 * 2 = 0, and A * Z fails because A has two
  // columns and Z one row.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"local x = A + 1", "table expected"},
      {"local x = 1 + A", "table expected"},
      {"local x = A + R", "Error: dimensions of matrix A (2 2) and B (2 3) in A+B not equivalent"},
      {"local x = A - R", "Error: dimensions of matrix A (2 2) and B (2 3) in A-B not equivalent"},
      {"local x = R * A", "Matrix multiplication requirs the number of columns of the left matrix (3) to be equal to "
                          "the number of rows (2) of the right matrix"},
      {"local x = A ^ 2.5", "Matrix power only works on integers"},
      {"local x = R ^ 2", "Matrix power only works on square matrices"},
      // beyond 32 bits the conversion to int was undefined
      {"local x = A ^ 1e20", "Error in Matrix power: the power should be an integer from -2147483647 to 2147483647, "
                             "got 1e+20"},
      {"local x = A ^ -2147483648", "the power should be an integer from -2147483647 to 2147483647"},
      {"local x = 2 / S", "Matrix inversion failed, probably the matrix is singular"},
      {"local x = 2 / R", "Matrix inversion only works for square matrices dimensions are (2 3)"},
      {"local x = A * 'x'", "Unrecognized type at position two of multiplication"},
      {"local x = getmetatable(A).__mul(true, A)", "Unrecognized type (1) at position one of multiplication"},
      {"local x = A * Z", "Matrix multiplication requirs"},
  };
  for (const auto& [code, message] : errors)
    EXPECT_NE(Run(code).find(message), std::string::npos) << code << ": " << Run(code);
  // A real table never equals a complex userdata with the same values.
  EXPECT_EQ(Run("local W = Z * 1 assert(not (getmetatable(Z).__eq(setmetatable({{1, 3}}, MatrixMeta), Z)))"), "");
}

TEST_F(MatrixValues, TextForms) {
  EXPECT_EQ(Text("A"), "{ {  1      ,  2      } ,\n  {  3      ,  4      } }\n");
  // Inside a full matrix a zero imaginary part is left as blanks, which keeps the column width;
  // the single row P below writes it out as "+ 0 I".
  EXPECT_EQ(Text("Z"), "{ {  1 - 2 I          ,  3                } }\n");
  Global("Empty", Make(0, 0, {}));
  EXPECT_EQ(Text("Empty"), "");
  // A number in __Row picks one row and a list picks several in the given order. Negative entries
  // count from the end, so {2, -2} on two rows gives the second row, then the first.
  EXPECT_EQ(Run("P = setmetatable({__Matrix = Z, __Row = 1}, MatrixRowMeta) Q = setmetatable({__Matrix = A, __Row = {2, -2}}, MatrixRowMeta)"),
            "");
  EXPECT_EQ(Text("P"), " {  1 - 2 I          ,  3 + 0 I          }\n");
  EXPECT_EQ(Text("Q"), "{ {  3      ,  4      } ,\n  {  1      ,  2      } }\n");
  EXPECT_NE(Run("local t = tostring(setmetatable({__Matrix = A, __Row = 3}, MatrixRowMeta))").find("Error: Matrix index out of range (3)"),
            std::string::npos);
}

TEST_F(MatrixValues, ReleaseAndTemporaries) {
  // The first loop lets lasting allocations settle before the baseline is taken; the second may
  // then add less than 32 kilobytes. Collection runs twice because Lua frees an object with a
  // finalizer only in a cycle after the one that called it. Calling __gc by hand must be
  // repeatable, as the collector calls it again for v later, and using a released matrix must
  // raise an error.
  EXPECT_EQ(Run(R"lua(
    for i = 1, 2000 do local x = (A * i + A) * T end
    collectgarbage() collectgarbage()
    local before = collectgarbage("count")
    for i = 1, 2000 do local x = (A * i + A) * T end
    collectgarbage() collectgarbage()
    assert(collectgarbage("count") < before + 32)
    local v = A * 1
    getmetatable(v).__gc(v)
    getmetatable(v).__gc(v)
    local ok, message = pcall(tostring, v)
    assert(not ok and message:find("Error: the matrix has been released", 1, true), message)
  )lua"),
            "");
}

}  // namespace
