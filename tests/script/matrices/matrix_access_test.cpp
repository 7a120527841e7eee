// Element access and reshaping of matrix values: row proxies and index lists, row and block
// assignments, the Elem accessor, spin doubling, enlargement, expansion, joining of block grids
// and submatrices, with their refusals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../host/script_fixture.h"
#include "script/matrices/matrix_script.h"

namespace {

// Drives matrix values from Lua scripts and checks the numbers, the kind of each result and the
// error texts. SetUp provides the globals M, Q and C and the Lua helper same, which compares a
// matrix value or a table of rows with expected numbers. Make and Global bring native matrices
// into the Lua state. ErrorOf strips the script position from an error, and ExpectErrors compares
// such texts exactly, trailing newlines included. Indexing a matrix gives a row proxy, and
// indexing the proxy reads or writes elements of that same matrix.
class MatrixAccess : public ScriptTest {
 public:
  // The base SetUp runs first, as everything below works on the Lua state L. SetUp runs again for
  // each test, so a test may write into M, as ElemAccessor does with M[1][1] = 5, and the next one
  // still starts from the values given here.
  void SetUp() override {
    ScriptTest::SetUp();
    // M: 3 x 2 with M(i, j) = 10 i + j; Q: 3 x 3 with Q(i, j) = 10 i + j; C: complex 2 x 2.
    Global("M", Make(3, 2, {11, 12, 21, 22, 31, 32}));
    Global("Q", Make(3, 3, {11, 12, 13, 21, 22, 23, 31, 32, 33}));
    CompactMatrixType C = Make(2, 2, {0, 0, 0, 0});
    // The matrix is made complex before complex elements are written through C.C. Native indices
    // count from 0, so C.C(1, 0) = 3 - i is C[2][1] in the scripts.
    MakeCompactRealMatrixComplex(&C);
    C.C(0, 0) = Complex16{1.0, 0.0};
    C.C(0, 1) = Complex16{0.0, 2.0};
    C.C(1, 0) = Complex16{3.0, -1.0};
    C.C(1, 1) = Complex16{4.0, 0.0};
    Global("C", C);
    // Helpers for the scripts: parts of a scalar, and comparison of a matrix in either form
    // against a table of rows (complex entries as {re, im}).
    EXPECT_EQ(Run(R"lua(
      function parts(x)
        if type(x) == "number" then return x, 0 end
        return Complex.Re(x), Complex.Im(x)
      end
      function same(A, rows, tolerance)
        tolerance = tolerance or 0
        local n = type(A) == "userdata" and A.Nrow or #A
        if n ~= #rows then return false end
        for i = 1, #rows do
          local m = type(A) == "userdata" and A.Ncol or #A[i]
          if m ~= #rows[i] then return false end
          for j = 1, #rows[i] do
            local re, im = parts(A[i][j])
            local want = rows[i][j]
            local wre, wim = want, 0
            if type(want) == "table" then wre, wim = want[1], want[2] end
            if math.abs(re - wre) > tolerance or math.abs(im - wim) > tolerance then return false end
          end
        end
        return true
      end
      function message(f, ...)
        local ok, text = pcall(f, ...)
        if ok then return "no error" end
        return (text:gsub("^[^:]*:%d+: ", ""))
      end
    )lua"),
              "");
  }
  // The values are row-major and must number ni * nj: 11, 12, 21, 22, 31, 32 with nj = 2 gives the
  // rows {11, 12}, {21, 22} and {31, 32}. Ni and Nj are set before InitCompactMatrix, which
  // receives nothing but the matrix.
  static CompactMatrixType Make(unsigned ni, unsigned nj, std::vector<double> values) {
    CompactMatrixType R;
    R.Ni = ni;
    R.Nj = nj;
    EXPECT_EQ(InitCompactMatrix(&R), 0);
    R.data = std::move(values);
    return R;
  }
  void Global(const char* name, CompactMatrixType R) {
    LuaPushMatrixValue(L, std::move(R));
    // This pops the value pushed above, so the Lua stack is left as it was.
    lua_setglobal(L, name);
  }
  // Runs `code` and returns the message of the error it raises, without the position prefix.
  std::string ErrorOf(const std::string& code) {
    std::string text = Run(code);
    // In a text such as test:1: Error: ..., the first colon followed by a blank ends the position,
    // because the colon after test is followed by a digit. Later ones, like that after Error,
    // belong to the message.
    const size_t colon = text.find(": ");
    // A text that does not start with test: stays whole, so a colon inside the message itself
    // cannot cut it.
    if (text.rfind("test:", 0) == 0 && colon != std::string::npos) text = text.substr(colon + 2);
    return text;
  }
  // A table of (code, expected message) cases.
  void ExpectErrors(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [code, expected] : cases) EXPECT_EQ(ErrorOf(code), expected) << code;
  }
};

// ---- reshaping -------------------------------------------------------------------------------

TEST_F(MatrixAccess, SpinDoublingAndItsInverse) {
  // AddSpin replaces each entry a by the block {{a, 0}, {0, a}}. M(2, 1) = 21 therefore lands in
  // rows 3 and 4, columns 1 and 2: SM[3][1] and SM[4][2] are 21, SM[3][2] and SM[4][1] are 0. In
  // the same way C(2, 1) = 3 - i appears at Z[4][2]. RemoveSpin does not compare the entries it
  // drops with those it keeps, so {{1, 2, 3, 4}, {5, 6, 7, 8}} simply gives {{1, 3}}. A table
  // argument gives a table, a userdata argument a userdata.
  EXPECT_EQ(Run(R"lua(
    local S = Matrix.AddSpin({{5}})
    assert(type(S) == "table" and getmetatable(S) == MatrixMeta)
    assert(same(S, {{5, 0}, {0, 5}}))
    assert(same(Matrix.RemoveSpin(S), {{5}}))
    -- Userdata in, userdata out; the round trip gives the matrix back exactly, complex parts too.
    local SM = Matrix.AddSpin(M)
    assert(type(SM) == "userdata" and SM.Nrow == 6 and SM.Ncol == 4)
    assert(SM[3][1] == 21 and SM[4][2] == 21 and SM[3][2] == 0 and SM[4][1] == 0 and SM[6][4] == 32)
    assert(Matrix.RemoveSpin(SM) == M)
    assert(Matrix.RemoveSpin(Matrix.AddSpin(C)) == C)
    assert(Dovan.RemoveSpin(Matrix.AddSpin(C)) == C)
    -- M (x) 1 respects products: AddSpin(A) AddSpin(B) = AddSpin(A B).
    assert(Matrix.AddSpin(C) * Matrix.AddSpin(C) == Matrix.AddSpin(C * C))
    assert(Matrix.AddSpin(Q) * Matrix.AddSpin(M) == Matrix.AddSpin(Q * M))
    -- RemoveSpin keeps the even rows and columns (from 0) only.
    assert(same(Matrix.RemoveSpin({{1, 2, 3, 4}, {5, 6, 7, 8}}), {{1, 3}}))
    local Z = Matrix.AddSpin(C)
    local re, im = parts(Z[4][2])
    assert(re == 3 and im == -1)
  )lua"),
            "");
  // M has 3 rows, an odd number, so it cannot be halved. The error about row lengths counts rows
  // from 0: its row 1 is {3}, the second row.
  ExpectErrors({
      {"Matrix.RemoveSpin(M)",
       "Error: LuaRemoveSpin called with a matrix of dimension 3 times 2. Number of rows and columns must each be "
       "even."},
      {"Matrix.RemoveSpin(M, 1)", "Error: LuaRemoveSpin called with 2 argmuents, only 1 expected, a Matrix."},
      {"Dovan.RemoveSpin()", "Error: LuaRemoveSpin called with 0 argmuents, only 1 expected, a Matrix."},
      {"Matrix.AddSpin()", "MatrixAddSpin called with 0 arguments. 1 expected, a matrix.\n"},
      {"Matrix.AddSpin(M, M)", "MatrixAddSpin called with 2 arguments. 1 expected, a matrix.\n"},
      {"Matrix.AddSpin({{1, 2}, {3}})",
       "Error while reading matrix. Dimensions of rows not constant. 2 at first row 1 at row 1"},
  });
}

TEST_F(MatrixAccess, Enlarge) {
  // Each entry becomes a diagonal block whose size is the factor, so factor 2 equals AddSpin. With
  // factor 3 the entry 2 of {{1, 2}, {3, 4}} fills the diagonal of rows 1 to 3, columns 4 to 6,
  // hence E3[3][6] = 2; the entry 3 fills that of rows 4 to 6, columns 1 to 3, hence E3[5][2] = 3.
  // Factor 1 must still return a new matrix, or the write to E would change M.
  EXPECT_EQ(Run(R"lua(
    assert(same(Matrix.Enlarge({{1, 2}}, 2), {{1, 0, 2, 0}, {0, 1, 0, 2}}))
    local E = Matrix.Enlarge(M, 1)
    assert(type(E) == "userdata" and E == M)
    E[1][1] = 99
    assert(M[1][1] == 11)
    assert(Matrix.Enlarge(C, 2) == Matrix.AddSpin(C))
    local E3 = Matrix.Enlarge({{1, 2}, {3, 4}}, 3)
    assert(#E3 == 6 and #E3[1] == 6 and E3[3][6] == 2 and E3[5][2] == 3 and E3[1][2] == 0)
    local E0 = Matrix.Enlarge(M, 0)
    assert(E0.Nrow == 0 and E0.Ncol == 0)
  )lua"),
            "");
  ExpectErrors({
      {"Matrix.Enlarge(M)",
       "MatrixEnlarge called with 1 arguments. 2 expected, a matrix and the factor by which it is to be expanded.\n"},
  });
  EXPECT_NE(ErrorOf("Matrix.Enlarge(M, -1)").find("must not be negative"), std::string::npos);
  EXPECT_NE(ErrorOf("Matrix.Enlarge(M, 'x')").find("number expected"), std::string::npos);
  // The result would have 3e12 rows, so the size has to be refused up front.
  EXPECT_NE(ErrorOf("Matrix.Enlarge(M, 1e12)").find("too large"), std::string::npos);
  // A factor that is no integer is refused, not truncated (NaN gave an empty matrix).
  for (const char* factor : {"0/0", "2.9", "1/0"})
    EXPECT_NE(ErrorOf(std::string("Matrix.Enlarge(M, ") + factor + ")").find("Error in Enlarge: argument #2 should be an integer, got "),
              std::string::npos)
        << factor;
}

TEST_F(MatrixAccess, Expand) {
  // The old matrix stays at the top left of a square result, the new off-diagonal elements are 0,
  // and the third argument, 0 if absent, fills the new part of the diagonal only. Expand({{1}}, 1,
  // 7) adds no row, so the 7 appears nowhere. The last check goes the other way: the leading 3 x 3
  // part of the expanded matrix is Q again.
  EXPECT_EQ(Run(R"lua(
    assert(same(Matrix.Expand({{1}}, 3, 7), {{1, 0, 0}, {0, 7, 0}, {0, 0, 7}}))
    assert(same(Matrix.Expand({{1}}, 3), {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}))
    assert(same(Matrix.Expand({{1}}, 1, 7), {{1}}))
    local X = Matrix.Expand(C, 3, Complex.New(0, 1))
    assert(type(X) == "userdata" and same(X, {{1, {0, 2}, 0}, {{3, -1}, 4, 0}, {0, 0, {0, 1}}}))
    -- A complex diagonal value makes a real matrix complex; a real one keeps it real.
    assert(same(Matrix.Expand({{2}}, 2, Complex.New(0, 1)), {{2, 0}, {0, {0, 1}}}))
    local R = Matrix.Expand(Q, 4, 1)
    assert(R[4][4] == 1 and R[3][3] == 33 and R[4][3] == 0 and Matrix.Sub(R, 3) == Q)
  )lua"),
            "");
  ExpectErrors({
      {"Matrix.Expand(M)",
       "MatrixExpand called with 1 arguments. 2 or 3 expected, a matrix, the new matrix size, and possibly a value for "
       "the entries on the new diagonal.\n"},
      {"Matrix.Expand(M, 1, 2, 3)",
       "MatrixExpand called with 4 arguments. 2 or 3 expected, a matrix, the new matrix size, and possibly a value for "
       "the entries on the new diagonal.\n"},
  });
  // Refused expansions print why and give the matrix of one row and no columns.
  EXPECT_EQ(Run("local R = Matrix.Expand(M, 4) assert(R.Nrow == 1 and R.Ncol == 0)"), "");
  // The call itself succeeds, so a script can tell a refusal only by the shape of the result. Size
  // 2 is smaller than the 3 rows of Q. For the table in the next line the refused result is a
  // table too.
  EXPECT_EQ(Run("local R = Matrix.Expand(Q, 2) assert(R.Nrow == 1 and R.Ncol == 0)"), "");
  EXPECT_EQ(Run("local R = Matrix.Expand({{1}}, -3) assert(#R == 1 and #R[1] == 0)"), "");
}

TEST_F(MatrixAccess, Flatten) {
  // The outer table lists block rows. A 0 is a zero block that takes its height from the matrices
  // in its row and its width from those in its column: A is 2 x 2 and B is 3 x 1, so the first
  // result is 5 x 3. In {{A, 0}, {0, 0}} no matrix gives the second row and column a size, so they
  // vanish. {{A, B}} fails because blocks of 2 and 3 rows cannot stand side by side.
  EXPECT_EQ(Run(R"lua(
    local A = {{1, 2}, {3, 4}}
    local B = {{5}, {6}, {7}}
    local F = Matrix.Flatten({{A, 0}, {0, B}})
    assert(type(F) == "table" and getmetatable(F) == MatrixMeta)
    assert(same(F, {{1, 2, 0}, {3, 4, 0}, {0, 0, 5}, {0, 0, 6}, {0, 0, 7}}))
    -- Any userdata block gives a userdata; a complex block a complex result.
    local G = Matrix.Flatten({{Q, 0}, {0, C}})
    assert(type(G) == "userdata" and G.Nrow == 5 and G.Ncol == 5)
    assert(same(Matrix.Sub(G, 3), {{11, 12, 13}, {21, 22, 23}, {31, 32, 33}}) and Matrix.Sub(G, {4, 5}) == C)
    local re, im = parts(G[1][1])
    assert(re == 11 and im == 0)
    -- Cutting a matrix into blocks and joining them gives it back.
    local top = {Matrix.Sub(Q, {1, 2}, {1, 1}), Matrix.Sub(Q, {1, 2}, {2, 3})}
    local bottom = {Matrix.Sub(Q, {3, 3}, {1, 1}), Matrix.Sub(Q, {3, 3}, {2, 3})}
    assert(Matrix.Flatten({top, bottom}) == Q)
    -- Entries beyond the first block row's length are ignored.
    assert(same(Matrix.Flatten({{A}, {A, "ignored"}}), {{1, 2}, {3, 4}, {1, 2}, {3, 4}}))
    -- An empty block row or column is left out.
    assert(same(Matrix.Flatten({{A, 0}, {0, 0}}), {{1, 2}, {3, 4}}))
    local E = Matrix.Flatten({})
    assert(type(E) == "table" and #E == 0)
    -- Blocks of the wrong size give the matrix of one row and no columns.
    local W = Matrix.Flatten({{A, B}})
    assert(#W == 1 and #W[1] == 0)
  )lua"),
            "");
  ExpectErrors({
      {"Matrix.Flatten({{M, 2}})", "MatrixFlatten called with entry 2. Matrix or 0 expected.\n"},
      {"Matrix.Flatten({{M}}, 1)",
       "MatrixFlatten called with 2 arguments. 1 expected, Table of tables of tables of tables of numbers.\n"},
  });
  EXPECT_NE(ErrorOf("Matrix.Flatten(M)").find("table expected"), std::string::npos);
  EXPECT_NE(ErrorOf("Matrix.Flatten({{M}, 5})").find("table expected"), std::string::npos);
  EXPECT_NE(ErrorOf("Matrix.Flatten({{M, true}})").find("table expected"), std::string::npos);
  // The first block row sets the number of block columns, so the second one lacks a block here,
  // and the nil read in its place is refused.
  EXPECT_NE(ErrorOf("Matrix.Flatten({{M, M}, {M}})").find("table expected"), std::string::npos);
}

TEST_F(MatrixAccess, Submatrices) {
  // The form of the arguments selects the cut. One number takes a leading square, two numbers are
  // counts of rows and columns, and four are a first index and a count for rows, then for columns:
  // Sub(Q, 2, 1, 2, 2) is row 2, columns 2 and 3, or {{22, 23}}. Two tables hold first and last
  // indices. One list picks rows and columns alike in its own order, so {3, 1} gives {{33, 31},
  // {13, 11}}. P has the order 3, 1, 2; picking 2, 3, 1 from it restores Q.
  EXPECT_EQ(Run(R"lua(
    assert(same(Matrix.Sub(Q, 2), {{11, 12}, {21, 22}}))
    assert(same(Matrix.Sub(Q, {3, 1}), {{33, 31}, {13, 11}}))
    assert(same(Matrix.Sub(Q, {-1}), {{33}}))
    assert(same(Matrix.Sub(Q, {-3, "2"}), {{11, 12}, {21, 22}}))
    assert(same(Matrix.Sub(Q, {2, 3}, {1, 1}), {{21}, {31}}))
    assert(same(Matrix.Sub(Q, 2, 1, 2, 2), {{22, 23}}))
    assert(same(Matrix.Sub(M, 3, 1), {{11}, {21}, {31}}))
    assert(same(Matrix.Sub(M, 2, 2), {{11, 12}, {21, 22}}))
    assert(same(Matrix.Sub({{1, 2}, {3, 4}}, {2}), {{4}}))
    assert(type(Matrix.Sub(Q, 1)) == "userdata" and type(Matrix.Sub({{1}}, 1)) == "table")
    -- The index list of a non-square matrix must lie within both sizes.
    assert(same(Matrix.Sub(M, {2, 1}), {{22, 21}, {12, 11}}))
    assert(same(Matrix.Sub(C, {2}), {{4}}))
    local D = Matrix.Sub(C, 1, 1, 2, 1)
    local re, im = parts(D[1][1])
    assert(D.Nrow == 1 and D.Ncol == 1 and re == 0 and im == 2)
    -- Permuting with an index list and back.
    local P = Matrix.Sub(Q, {3, 1, 2})
    assert(Matrix.Sub(P, {2, 3, 1}) == Q)
  )lua"),
            "");
  const std::string usage =
      "Submatrix called with %d arguments. Expected either 2 (matrix and size of submatrix, or alternatively matrix "
      "and list of indices), 3 (matrix, number of rows and number of columns of submatrix, or alternatively matrix, "
      "table with first and last index of row, table with first and last index of column) or 5 (matrix, first row "
      "index, number of rows, first column index, number of columns).\n";
  // Works on a copy of usage, so the %d is there to be found at each call. The number includes the
  // matrix: Sub(Q) reports 1.
  auto withCount = [&](int n) {
    std::string s = usage;
    s.replace(s.find("%d"), 2, std::to_string(n));
    return s;
  };
  EXPECT_NE(ErrorOf("Matrix.Sub(M, 2.7, 2)").find("argument #2 should be an integer, got 2.7"), std::string::npos);
  // A single list indexes rows and columns alike, so {3} fails on M, which has a row 3 but only 2
  // columns. For ranges, {2, 4} runs past row 3 and {3, 2} is reversed. In Sub(Q, 3, 1, 3, 2) row
  // 3 fits, but of the columns 3 and 4 the second does not exist. A matrix with three numbers
  // makes 4 arguments, which matches no form.
  ExpectErrors({
      {"Matrix.Sub(Q, {-1, 0})", "Matrix elements are indexed starting at 1. Index 0 found\n"},
      {"Matrix.Sub(Q, {0})", "Matrix elements are indexed starting at 1. Index 0 found\n"},
      {"Matrix.Sub(M, {-1})",
       "Negative index found for submatrix. Counting from the end can only be used for square matrices\n"},
      {"Matrix.Sub(Q, {-4})", "Negative index found for submatrix with absolute value larger than dimension of matrix\n"},
      {"Matrix.Sub(Q, {})", "Error: Submatrix called with unknown type for second argument!"},
      {"Matrix.Sub(Q, {1, 'x'})", "Error: Submatrix called with unknown type for second argument!"},
      {"Matrix.Sub(Q, true)", "Error: Submatrix called with unknown type for second argument!"},
      {"Matrix.Sub(Q, {1, 2, 3}, {1, 2})", "Error, Submatrix expected input (M, {r0, rn}, {c0, cn})."},
      {"Matrix.Sub(Q, {1, 'a'}, {1, 2})", "Error, Submatrix expected input (M, {r0, rn}, {c0, cn})."},
      {"Matrix.Sub(Q, {2, 4}, {1, 1})", "Submatrix failed."},
      {"Matrix.Sub(Q, {3, 2}, {1, 1})", "Submatrix failed."},
      {"Matrix.Sub(Q, 4)", "Submatrix failed."},
      {"Matrix.Sub(Q, 0)", "Submatrix failed."},
      {"Matrix.Sub(M, {3})", "Submatrix failed."},
      {"Matrix.Sub(Q, 0, 1, 1, 1)", "Submatrix failed."},
      {"Matrix.Sub(Q, 3, 1, 3, 2)", "Submatrix failed."},
      {"Matrix.Sub(Q)", withCount(1)},
      {"Matrix.Sub(Q, 1, 1, 1)", withCount(4)},
  });
  // A number in second place selects the form with two counts, so the table after it is refused.
  EXPECT_NE(ErrorOf("Matrix.Sub(Q, 1, {1})").find("number expected"), std::string::npos);
  EXPECT_NE(ErrorOf("Matrix.Sub(Q, 1, 1, 'x', 1)").find("number expected"), std::string::npos);
}

TEST_F(MatrixAccess, ElemAccessor) {
  // Negative indices count from the end: Elem(-1, -1) is the last element, 32, and Elem(-3, 1)
  // lies in row 1. M.Elem is a function that carries its matrix, hence the dot in the calls; e can
  // be used without naming M and reads the current element, not one saved when e was made.
  EXPECT_EQ(Run(R"lua(
    assert(M.Elem(-1, -1) == 32 and M.elem(1, 2) == 12 and M.Elem(-3, 1) == 11 and M.Elem(2, "2") == 22)
    -- A complex element with imaginary part 0 is a plain number; others are complex values.
    assert(type(C.Elem(1, 1)) == "number" and C.Elem(1, 1) == 1)
    local re, im = parts(C.Elem(2, 1))
    assert(re == 3 and im == -1)
    -- The accessor is bound to its matrix and sees later changes.
    local e = M.Elem
    M[1][1] = 5
    assert(e(1, 1) == 5)
  )lua"),
            "");
  // An index may run from 1 to the size with either sign, and 0 is refused. A colon call passes M
  // as an extra first argument, so two indices become three arguments. 1e300 has no fraction but
  // fits no int; it is reported as 2147483647, the largest 32-bit value, and fails the range
  // check.
  ExpectErrors({
      {"M.Elem(0, 1)", "Error in Matrix.Elem: Index i=0 lies outside of range +-[1,3]."},
      {"M.Elem(4, 1)", "Error in Matrix.Elem: Index i=4 lies outside of range +-[1,3]."},
      {"M.Elem(-4, 1)", "Error in Matrix.Elem: Index i=-4 lies outside of range +-[1,3]."},
      {"M.Elem(1, 3)", "Error in Matrix.Elem: Index j=3 lies outside of range +-[1,2]."},
      {"M.Elem(1, 0)", "Error in Matrix.Elem: Index j=0 lies outside of range +-[1,2]."},
      {"M.Elem(1)", "Error: Matrix.Elem called with 1 arguments, 2 expected: i and j."},
      {"M:Elem(1, 1)",
       "Error: Matrix.Elem called with 3 arguments, 2 expected: i and j.\n(The methods of a value are called with a dot, "
       "value.Elem(...): called with a colon, value:Elem(...), the value itself came as argument 1)\n"},
      {"M.Elem('a', 1)", "Error: First element in Matrix.Elem should be an integer!"},
      {"M.Elem(1, {})", "Error: Second element in Matrix.Elem should be an integer!"},
      {"M.Elem(1e300, 1)", "Error in Matrix.Elem: Index i=2147483647 lies outside of range +-[1,3]."},
      // A fraction is no index (it used to read the element it truncates to).
      {"M.Elem(2.9, 2)", "Error: Matrix indexed with 2.9, indices must be integers\n"},
      {"M.Elem(2, 0/0)", "Error: Matrix indexed with nan, indices must be integers\n"},
  });
}

// ---- indexing --------------------------------------------------------------------------------

TEST_F(MatrixAccess, ShapeNamesAndRowProxies) {
  // M[i] checks the index and makes a proxy that stores the matrix and the index as written, so -1
  // stays -1. The second index fetches the values: two numbers give an element, a number and a
  // list a plain table, two lists a table with MatrixMeta. M[{3, 1}][{1, 2}] reads row 3 first and
  // gives {{31, 32}, {11, 12}}. The length of a proxy is the column count for a single row and the
  // list length for a list. At the end, kept refers to T = M * 2, so kept[2] is 64.
  EXPECT_EQ(Run(R"lua(
    assert(#M == 3 and M.Nrow == 3 and M.NRow == 3 and M.Ni == 3)
    assert(M.Ncol == 2 and M.NCol == 2 and M.NColumn == 2 and M.Ncolumn == 2 and M.Nj == 2)
    assert(M.dim[1] == 3 and M.dim[2] == 2 and M.Dim[1] == 3 and #M.Dim == 2)
    local P = M[2]
    assert(type(P) == "table" and getmetatable(P) == MatrixRowMeta and rawget(P, "__Matrix") == M)
    assert(rawget(P, "__Row") == 2 and rawget(M[-1], "__Row") == -1)
    assert(M[-1][-1] == 32 and M[1][1] == 11 and M[-3][-2] == 11)
    assert(#M[1] == 2 and #M[{1, 3}] == 2 and #M[{}] == 0)
    -- Lists keep their entries as given and resolve them on access.
    assert(rawget(M[{"3", -1}], "__Row")[1] == "3")
    local col = M[{1, 3}][2]
    assert(getmetatable(col) == nil and #col == 2 and col[1] == 12 and col[2] == 32)
    local row = M[-1][{2, 1}]
    assert(getmetatable(row) == nil and row[1] == 32 and row[2] == 31)
    local B = M[{3, 1}][{1, 2}]
    assert(getmetatable(B) == MatrixMeta and same(B, {{31, 32}, {11, 12}}))
    assert(same(M[{"2"}][{"-1"}], {{22}}))
    local E = M[{}][{1}]
    assert(getmetatable(E) == MatrixMeta and #E == 0)
    assert(#M[{1, 2}][{}] == 2 and #M[{1, 2}][{}][1] == 0)
    -- Read through a proxy, a complex matrix gives complex values even with imaginary part 0.
    local z = C[1][1]
    assert(type(z) == "userdata" and Complex.Re(z) == 1 and Complex.Im(z) == 0)
    assert(type(C[{1}][1][1]) == "userdata" and type(C[1][{1, 2}][1]) == "userdata")
    assert(type(M[1][1]) == "number")
    -- A proxy keeps its matrix alive after the last other reference is gone.
    local kept
    do
      local T = M * 2
      kept = T[3]
    end
    collectgarbage() collectgarbage()
    assert(kept[2] == 64 and #kept == 2)
  )lua"),
            "");
  // Row errors arise at the first index, before there is a proxy, and column errors at the second,
  // so the text names Nrow or Ncol accordingly. Fractions and NaN are refused as no integers,
  // while 1e300 is cut to 2147483647 and then refused as too large.
  ExpectErrors({
      {"local x = M[0]",
       "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the matrix\n"},
      {"local x = M[0.5]", "Error: Matrix indexed with 0.5, indices must be integers\n"},
      {"local x = M[1.9]", "Error: Matrix indexed with 1.9, indices must be integers\n"},
      {"local x = M[1][1.5]", "Error: Matrix indexed with 1.5, indices must be integers\n"},
      {"local x = M[4]",
       "Error: Matrix indexed with number 4. Indices can not be larger than the number of rows (3) in the matrix\n"},
      {"local x = M[-4]",
       "Error: Matrix indexed with number -4. Indices can not be smaller than minus the number of rows (3) in the "
       "matrix\n"},
      {"local x = M[1e300]",
       "Error: Matrix indexed with number 2147483647. Indices can not be larger than the number of rows (3) in the "
       "matrix\n"},
      {"local x = M[0/0]", "Error: Matrix indexed with nan, indices must be integers\n"},
      {"local x = M[{1, 4}]",
       "Error: Matrix indexed with number 4. Indices can not be larger than the number of rows (3) in the matrix\n"},
      {"local x = M.rows", "Error: Matrix indexed with unrecognised string rows"},
      {"local x = M.Exp", "Error: Matrix indexed with unrecognised string Exp"},
      {"local x = M[true]", "Error: Matrix indexed with unrecognised type!"},
      {"local x = M[1][0]",
       "Error: Matrix indexed with zero. Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the matrix\n"},
      {"local x = M[1][3]",
       "Error: Matrix index out of range (3). Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the "
       "matrix\n"},
      {"local x = M[1][-3]",
       "Error: Matrix index out of range (-3). Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the "
       "matrix\n"},
      {"local x = M[{1, 2}][{2, 0}]",
       "Error: Matrix indexed with zero. Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the matrix\n"},
      {"local x = M[1].x", "Error: Matrix indexed with unrecognised type!"},
      {"local x = M[1][true]", "Error: Matrix indexed with unrecognised type!"},
  });
  EXPECT_NE(ErrorOf("local x = M[{1, 'x'}]").find("number expected, got string"), std::string::npos);
  EXPECT_NE(ErrorOf("local x = M[1][{1, {}}]").find("number expected, got table"), std::string::npos);
}

TEST_F(MatrixAccess, TextOfIndexedRows) {
  auto text = [&](const std::string& expression) {
    Push("tostring(" + expression + ")");
    // The pointer from lua_tostring is only valid while the value is on the stack, so the text is
    // copied before the pop.
    std::string t = lua_tostring(L, -1);
    lua_pop(L, 1);
    return t;
  };
  EXPECT_EQ(text("M[2]"), " {  21     ,  22     }\n");
  EXPECT_EQ(text("M[-3]"), " {  11     ,  12     }\n");
  EXPECT_EQ(text("M[{3, 1}]"), "{ {  31     ,  32     } ,\n  {  11     ,  12     } }\n");
  EXPECT_EQ(text("M[{}]"), "");
  // A row of a complex matrix writes a zero imaginary part, as in 4 + 0 I. The matrix layout in
  // the last check writes a plain 1 for such an element, padded to the same width.
  EXPECT_EQ(text("C[2]"), " {  3 - 1 I          ,  4 + 0 I          }\n");
  // Reshaped userdata print in the matrix layout.
  EXPECT_EQ(text("Matrix.Sub(M, {2, 3}, {2, 2})"), "{ {  22     } ,\n  {  32     } }\n");
  EXPECT_EQ(text("Matrix.AddSpin(Matrix.Sub(C, {1}))"), "{ {  1                ,  0                } ,\n  {  0                ,  1                } }\n");
}

TEST_F(MatrixAccess, ProxiesThatWereTamperedWithOrOutlivedTheirRows) {
  // A proxy is an ordinary table, so a script can replace __Row after the check made by M[i]. The
  // cases also fix the order of the checks: row zero, column zero, row range, column range. With
  // __Row = 0, P[0] reports the row; with __Row = 5, P[0] reports the column, but P[9] reports row
  // 5.
  ExpectErrors({
      // A proxy whose __Row was changed by the script is checked on every access.
      {"local P = M[1] P.__Row = 7 local x = P[1]",
       "Error: Matrix index out of range (7). Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the "
       "matrix\n"},
      {"local P = M[1] P.__Row = 0 local x = P[1]",
       "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the matrix\n"},
      {"local P = M[1] P.__Row = 0 local x = P[0]",
       "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the matrix\n"},
      {"local P = M[1] P.__Row = 5 local x = P[0]",
       "Error: Matrix indexed with zero. Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the matrix\n"},
      {"local P = M[1] P.__Row = 5 local x = P[9]",
       "Error: Matrix index out of range (5). Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the "
       "matrix\n"},
      {"local P = M[1] P.__Row = {1, 9} local x = P[1]",
       "Error: Matrix index out of range (9). Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the "
       "matrix\n"},
      {"local P = M[1] P.__Row = 'x' local x = P[1]", "Error: Matrix indexed with unrecognised type!"},
      {"local P = M[1] P.__Row = 'x' local x = #P", "Error: Matrix indexed with unrecognised type!"},
      {"local P = M[1] P.__Row = 'x' local x = tostring(P)", "Error: Matrix indexed with unrecognised type!"},
      {"local P = M[1] P.__Row = 'x' P[1] = 2", "Error: Matrix indexed with unrecognised type!"},
      // Removed fields are read raw: no recursion into the proxy's own metamethods.
      {"local P = M[1] P.__Row = nil local x = P[1]", "Error: Matrix indexed with unrecognised type!"},
      {"local P = M[1] P.__Row = nil local x = tostring(P)", "Error: Matrix indexed with unrecognised type!"},
      {"local P = M[{1}] P.__Row[1] = 0 local x = tostring(P)",
       "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the matrix\n"},
  });
  for (const char* code : {"local P = M[1] P.__Matrix = nil local x = P[1]",
                           "local P = M[1] P.__Matrix = nil local x = #P",
                           "local P = M[1] P.__Matrix = nil P[1] = 1",
                           "local P = M[1] P.__Matrix = {} local x = tostring(P)",
                           "local x = getmetatable(M[1]).__index(5, 1)",
                           "local x = getmetatable(M).__index({}, 1)",
                           "local x = getmetatable(M).__len({})"})
    EXPECT_NE(ErrorOf(code).find("expected"), std::string::npos) << code << ": " << ErrorOf(code);
  // A matrix released while a proxy and the accessor still refer to it: every access is refused.
  EXPECT_EQ(Run("V = Matrix.Sub(Q, 3) P = V[3] Row = V[{1, 2}] E = V.Elem getmetatable(V).__gc(V)"), "");
  // V, P, Row and E are globals, so they outlive the chunk that released the matrix by calling
  // __gc directly. Each way to the data has to notice the release: reads, writes, the accessor,
  // lengths and tostring. Even #P needs the matrix, because the length of a single row is its
  // column count.
  const std::string released = "Error: the matrix has been released\n";
  ExpectErrors({
      {"local x = P[1]", released},
      {"P[1] = 2", released},
      {"local x = Row[{1}]", released},
      {"local x = E(1, 1)", released},
      {"local x = V[1]", released},
      {"local x = #V", released},
      {"local x = #P", released},
      {"local x = tostring(V)", released},
  });
}

TEST_F(MatrixAccess, RowAndElementAssignments) {
  // M * 1 makes a new matrix, so M itself stays unchanged. In A[{3, 1}][{2, 1}] = {{1, 2}, {3, 4}}
  // the lists name the targets in order: 1 goes to (3, 2), 2 to (3, 1), 3 to (1, 2) and 4 to (1,
  // 1). S[{2, 3, 1}][{1, 2, 3}] = S moves row 1 to 2, 2 to 3 and 3 to 1, which needs the old
  // values throughout: copied in place one row at a time, all three rows would end as {11, 12,
  // 13}.
  EXPECT_EQ(Run(R"lua(
    local A = M * 1
    A[2] = {7, 8}
    assert(same(A, {{11, 12}, {7, 8}, {31, 32}}))
    A[-1] = {1, "2"}
    assert(same(A, {{11, 12}, {7, 8}, {1, 2}}))
    A[1] = {5, 6}
    assert(same(A, {{5, 6}, {7, 8}, {1, 2}}))
    assert(not pcall(function() A[1.5] = {0, 0} end) and same(A, {{5, 6}, {7, 8}, {1, 2}}))
    -- Set then get, through every proxy of the matrix.
    local P = A[2]
    A[2][1] = 70
    assert(P[1] == 70 and A.Elem(2, 1) == 70)
    P[-1] = 80
    assert(A[2][2] == 80)
    A[{1, 3}][2] = {60, 20}
    assert(A[1][2] == 60 and A[3][2] == 20)
    A[3][{2, 1}] = {-2, -1}
    assert(A[3][1] == -1 and A[3][2] == -2)
    A[{3, 1}][{2, 1}] = {{1, 2}, {3, 4}}
    assert(same(A, {{4, 3}, {70, 80}, {2, 1}}))
    -- A complex value turns a real matrix complex and keeps every other value.
    local R = Q * 1
    R[1][1] = Complex.New(0, 1)
    local re, im = parts(R[1][1])
    assert(re == 0 and im == 1 and R[2][3] ~= nil and Complex.Re(R[2][3]) == 23 and Complex.Im(R[2][3]) == 0)
    assert(R.Elem(3, 3) == 33)
    local W = M * 1
    W[2] = {Complex.New(1, 1), 5}
    assert(same(W, {{11, 12}, {{1, 1}, 5}, {31, 32}}))
    -- Numbers written into a complex matrix get imaginary part 0.
    W[2][1] = 4
    assert(same(W, {{11, 12}, {4, 5}, {31, 32}}))
    -- Block writes from a matrix value.
    local B = Q * 1
    B[{1, 2}][{1, 2}] = Matrix.Sub(Q, {2, 3}, {2, 3})
    assert(same(B, {{22, 23, 13}, {32, 33, 23}, {31, 32, 33}}))
    B[{3}][{1, 2, 3}] = Matrix.Sub(Matrix.Expand(Matrix.Sub(Q, 1), 3, 1), {3, 3}, {1, 3})
    assert(same(B, {{22, 23, 13}, {32, 33, 23}, {0, 0, 1}}))
    local D = Q * 1
    D[{1, 2}][{2, 3}] = C
    assert(same(D, {{11, 1, {0, 2}}, {21, {3, -1}, 4}, {31, 32, 33}}))
    -- The source may be the matrix itself, even where the blocks overlap.
    local S = Q * 1
    S[{2, 3, 1}][{1, 2, 3}] = S
    assert(same(S, {{31, 32, 33}, {11, 12, 13}, {21, 22, 23}}))
    local T = Q * 1
    T[{1, 2, 3}][{3, 2, 1}] = T
    assert(same(T, {{13, 12, 11}, {23, 22, 21}, {33, 32, 31}}))
  )lua"),
            "");
  // M[-1][-1] reports the resolved position 3,2. For a matrix source the rows are compared first:
  // Q has 3 for 2 targets, while Sub(Q, 2, 3) has the right 2 rows and fails on its 3 columns. The
  // cases share M, and a row refused part-way has already changed it; the expected texts depend on
  // the shape of M, not on its values.
  ExpectErrors({
      {"M[2] = {7}",
       "Error: Matrix you try to set row 2 equal to a table of length 1 whereas the matrix has 2 columns\n"},
      {"M[2] = 7", "Error: Matrix you try to set row 2 equal to somehting that is not a table\n"},
      {"M[0] = {1, 2}",
       "Error: Matrix indexed with zero. Indices must be in the range [-Nrow(3), ..., -1,1,...,Nrow] in the matrix\n"},
      {"M[5] = {1, 2}",
       "Error: Matrix indexed with number 5. Indices can not be larger than the number of rows (3) in the matrix\n"},
      {"M[-5] = {1, 2}",
       "Error: Matrix indexed with number -5. Indices can not be smaller than minus the number of rows (3) in the "
       "matrix\n"},
      {"M['x'] = 1", "Error: Matrix indexed with a string assigned to a value. That is not an option."},
      {"M[{1}] = {1, 2}", "Error: Matrix indexed with a table. Not implemented"},
      {"M[true] = {1, 2}", "Error: Matrix indexed with unrecognised type!"},
      {"M[1] = {1, 'x'}", "Error in reading table at position 2 real or complex number expected \n"},
      {"M[1][2] = 'x'", "Error trying to set matrix element 1,2 to a value of unknown type\n"},
      {"M[-1][-1] = {}", "Error trying to set matrix element 3,2 to a value of unknown type\n"},
      {"M[1][3] = 1",
       "Error: Matrix index out of range (3). Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the "
       "matrix\n"},
      {"M[1][{1, 2}] = 5",
       "Error: Matrix indexed with a number (1) and a table. You try to set this to be equal to something that is not "
       "a table\n"},
      {"M[1][{1, 2}] = {5}",
       "Error: Matrix indexed with a number (1) and a table of length (2). You try to set this to be equal to a table "
       "of length (1)\n"},
      {"M[{1, 2}][2] = 5",
       "Error: Matrix indexed with a table and a number (2). You try to set this to be equal to something that is not "
       "a table\n"},
      {"M[{1, 2}][2] = {1, 2, 3}",
       "Error: Matrix indexed with a table of length (2) and a number (2). You try to set this to be equal to a table "
       "of length (3)\n"},
      {"M[{1, 2}][{1, 2}] = Q",
       "Error trying to set matrix elements for 2 rows by 3 numbers\n"},
      {"M[{1, 2}][{1, 2}] = Matrix.Sub(Q, 2, 3)",
       "Error trying to set matrix elements for 2 columns by 3 numbers\n"},
      {"M[{1, 2}][{1, 2}] = 5",
       "Error: Matrix indexed with a table and a table. You try to set this to be equal to something that is not a "
       "table of tables or a matrix\n"},
      {"M[{1, 2}][{1, 2}] = {{1, 2}}",
       "Error: Matrix indexed with tables of length 2 and 2. You try to set this to be equal to a table of length (1)\n"},
      {"M[{1, 2}][{1, 2}] = {{1, 2}, 3}",
       "Error: Matrix indexed with a table and a table. You try to set this to be equal to something that is not a "
       "table of tables or a matrix at row 2\n"},
      {"M[{1, 2}][{1, 2}] = {{1, 2}, {3}}",
       "Error: Matrix indexed with tables of length 2 and 2. You try to set row 2 to be equal to a table of length "
       "(1)\n"},
      {"M[{1, 2}][{1, 3}] = {{1, 2}, {3, 4}}",
       "Error: Matrix index out of range (3). Indices must be in the range [-Ncol(2), ..., -1,1,...,Ncol] in the "
       "matrix\n"},
      {"M[1].x = 1", "Error: Matrix indexed with unrecognised type!"},
  });
  // Index lists are checked before anything is written; a value refused part-way leaves the
  // elements before it written.
  EXPECT_EQ(Run("X = Q * 1"), "");
  // Column 4 does not exist in the 3 x 3 matrix, so not even the valid target X[1][1] may change.
  EXPECT_NE(Run("X[{1, 2}][{1, 4}] = {{1, 2}, {3, 4}}").find("out of range (4)"), std::string::npos);
  // The 5 is stored in X[2][1], the empty table at position 2 stops the assignment, and the 6 is
  // not reached, so the row ends as {5, 22, 23}.
  EXPECT_NE(Run("X[2] = {5, {}, 6}").find("position 2"), std::string::npos);
  EXPECT_EQ(Run("assert(same(X, {{11, 12, 13}, {5, 22, 23}, {31, 32, 33}}))"), "");
}

}  // namespace
