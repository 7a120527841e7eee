// Matrix functions of scripts: eigen-decompositions checked by A v = lambda v and orthonormal
// rows, exp and sqrt against the eigen-decomposition, trace against the eigenvalue sum, the
// generalised problem, basis rotation, the Hermiticity test that picks the algorithm, the result
// forms and the refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "../../host/script_fixture.h"
#include "host/complex_script.h"
#include "numeric/compact_matrix.h"
#include "script/matrices/matrix_script.h"

namespace {

using cd = std::complex<double>;
using Dense = std::vector<std::vector<cd>>;

constexpr double kTight = 1e-12;

Dense ToDense(const CompactMatrixType& M) {
  Dense D(M.Ni, std::vector<cd>(M.Nj));
  for (uint32_t i = 0; i < M.Ni; ++i)
    for (uint32_t j = 0; j < M.Nj; ++j)
      D[i][j] = M.QComplex ? cd(M.C(i, j).re, M.C(i, j).im) : cd(M.data[size_t(i) * M.Nj + j], 0.0);
  return D;
}

CompactMatrixType FromDense(const Dense& D) {
  CompactMatrixType M;
  M.Ni = static_cast<uint32_t>(D.size());
  M.Nj = D.empty() ? 0 : static_cast<uint32_t>(D[0].size());
  M.QComplex = 1;
  EXPECT_EQ(InitCompactMatrix(&M), 0);
  for (uint32_t i = 0; i < M.Ni; ++i)
    for (uint32_t j = 0; j < M.Nj; ++j) M.C(i, j) = Complex16{D[i][j].real(), D[i][j].imag()};
  bool real = true;
  for (const auto& row : D)
    for (cd z : row) real = real && z.imag() == 0.0;
  if (real) MakeCompactComplexMatrixReal(&M);
  return M;
}

Dense Multiply(const Dense& A, const Dense& B) {
  Dense P(A.size(), std::vector<cd>(B[0].size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t k = 0; k < B.size(); ++k)
      for (size_t j = 0; j < B[0].size(); ++j) P[i][j] += A[i][k] * B[k][j];
  return P;
}

Dense Identity(size_t n) {
  Dense I(n, std::vector<cd>(n));
  for (size_t i = 0; i < n; ++i) I[i][i] = 1.0;
  return I;
}

double MaxDifference(const Dense& A, const Dense& B) {
  EXPECT_EQ(A.size(), B.size());
  double d = 0.0;
  for (size_t i = 0; i < A.size() && i < B.size(); ++i) {
    EXPECT_EQ(A[i].size(), B[i].size());
    for (size_t j = 0; j < A[i].size() && j < B[i].size(); ++j) d = std::max(d, std::abs(A[i][j] - B[i][j]));
  }
  return d;
}

// Random Hermitian (complex) or real symmetric matrix with entries of order one.
Dense RandomHermitian(size_t n, bool complex, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense H(n, std::vector<cd>(n));
  for (size_t i = 0; i < n; ++i) {
    H[i][i] = u(gen);
    for (size_t j = 0; j < i; ++j) {
      H[i][j] = cd(u(gen), complex ? u(gen) : 0.0);
      H[j][i] = std::conj(H[i][j]);
    }
  }
  return H;
}

class MatrixFunctions : public ScriptTest {
 public:
  // Global `name` as a Matrix_Type value and `name`t as the table form of the same matrix.
  void Global(const std::string& name, const Dense& D) {
    CompactMatrixType M = FromDense(D);
    LuaPushTable_CompactMatrixType(L, &M);
    lua_setglobal(L, (name + "t").c_str());
    LuaPushMatrixValue(L, std::move(M));
    lua_setglobal(L, name.c_str());
  }
  // The matrix an expression gives, and whether it is a userdata.
  Dense Matrix(const std::string& expression, bool* userdata = nullptr) {
    Push(expression);
    const bool isUserdata = korvan::TestMatrixValue(L, -1) != nullptr;
    if (userdata) *userdata = isUserdata;
    korvan::MatrixArgument a = korvan::CheckMatrixArgument(L, -1);
    Dense D = ToDense(*a.record);
    lua_pop(L, 1);
    return D;
  }
  std::vector<cd> List(const std::string& expression) {
    Push(expression);
    std::vector<cd> v;
    const int n = static_cast<int>(lua_rawlen(L, -1));
    for (int k = 1; k <= n; ++k) {
      lua_rawgeti(L, -1, k);
      if (const Complex16* z = LuaTestComplexType(L, -1))
        v.emplace_back(z->re, z->im);
      else
        v.emplace_back(lua_tonumber(L, -1), 0.0);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return v;
  }
  std::string TypeOf(const std::string& expression) {
    Push("type(" + expression + ")");
    std::string t = lua_tostring(L, -1);
    lua_pop(L, 1);
    return t;
  }
};

TEST_F(MatrixFunctions, HermitianEigensystem) {
  for (bool complex : {false, true}) {
    const Dense H = RandomHermitian(6, complex, complex ? 7 : 3);
    Global("H", H);
    for (const char* form : {"H", "Ht"}) {
      SCOPED_TRACE(std::string(form) + (complex ? " complex" : " real"));
      ASSERT_EQ(Run(std::string("w, V, extra = Matrix.Eigensystem(") + form + ")"), "");
      EXPECT_EQ(TypeOf("extra"), "nil") << "two results";
      bool userdata = false;
      const Dense V = Matrix("V", &userdata);
      EXPECT_EQ(userdata, std::string(form) == "H");
      const std::vector<cd> w = List("w");
      ASSERT_EQ(w.size(), 6u);
      cd sum = 0.0, trace = 0.0;
      for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(w[k].imag(), 0.0);
        if (k > 0) {
          EXPECT_LE(w[k - 1].real(), w[k].real()) << "ascending";
        }
        sum += w[k];
        trace += H[k][k];
        // Row k is the eigenvector of w[k]: H v = w v.
        for (size_t i = 0; i < 6; ++i) {
          cd Hv = 0.0;
          for (size_t j = 0; j < 6; ++j) Hv += H[i][j] * V[k][j];
          EXPECT_NEAR(std::abs(Hv - w[k] * V[k][i]), 0.0, kTight);
        }
        // Orthonormal rows.
        for (size_t l = 0; l < 6; ++l) {
          cd s = 0.0;
          for (size_t i = 0; i < 6; ++i) s += std::conj(V[k][i]) * V[l][i];
          EXPECT_NEAR(std::abs(s - (k == l ? 1.0 : 0.0)), 0.0, kTight);
        }
      }
      EXPECT_NEAR(std::abs(sum - trace), 0.0, kTight) << "trace = sum of eigenvalues";
      Push(std::string("Dovan.MatrixTrace(") + form + ")");
      EXPECT_NEAR(lua_tonumber(L, -1), trace.real(), kTight);
      lua_pop(L, 1);
      // Rotating H by its eigenvectors gives the diagonal matrix of the eigenvalues.
      Dense D(6, std::vector<cd>(6));
      for (size_t k = 0; k < 6; ++k) D[k][k] = w[k];
      EXPECT_LT(MaxDifference(Matrix(std::string("Matrix.Rotate(") + form + ", V)"), D), kTight);
    }
  }
  ASSERT_EQ(Run("w, V = Matrix.Eigensystem({{2, 0}, {0, 1}})"), "");
  EXPECT_EQ(List("w"), (std::vector<cd>{1.0, 2.0}));
  const Dense V = Matrix("V");
  EXPECT_EQ(V[0][0], 0.0);
  EXPECT_EQ(std::abs(V[0][1]), 1.0);
}

TEST_F(MatrixFunctions, ExpAgainstEigenDecomposition) {
  for (bool complex : {false, true}) {
    const Dense H = RandomHermitian(5, complex, 11);
    Global("H", H);
    ASSERT_EQ(Run("w, V = Matrix.Eigensystem(H)"), "");
    const std::vector<cd> w = List("w");
    const Dense V = Matrix("V");
    Dense E(5, std::vector<cd>(5));
    for (size_t i = 0; i < 5; ++i)
      for (size_t j = 0; j < 5; ++j)
        for (size_t k = 0; k < 5; ++k) E[i][j] += V[k][i] * std::exp(w[k].real()) * std::conj(V[k][j]);
    for (const char* form : {"H", "Ht"}) {
      bool userdata = false;
      EXPECT_LT(MaxDifference(Matrix(std::string("Matrix.Exp(") + form + ")", &userdata), E), kTight);
      EXPECT_EQ(userdata, std::string(form) == "H");
    }
    // exp(H) exp(-H) = 1.
    EXPECT_LT(MaxDifference(Matrix("Matrix.Exp(H) * Matrix.Exp(-H)"), Identity(5)), kTight);
  }
  // The zero matrix (Hermitian route) and a rotation by pi (general route).
  EXPECT_EQ(MaxDifference(Matrix("Matrix.Exp({{0, 0}, {0, 0}})"), Identity(2)), 0.0);
  const Dense R = Matrix("Matrix.Exp({{0, math.pi}, {-math.pi, 0}})");
  EXPECT_LT(MaxDifference(R, Dense{{-1.0, 0.0}, {0.0, -1.0}}), 1e-14);
  // A non-normal matrix: exp of a Jordan block is {{e, e}, {0, e}}; the general route needs
  // distinct eigenvalues, so a slightly split block is used: exp(A) exp(-A) = 1 still holds.
  EXPECT_LT(MaxDifference(Matrix("Matrix.Exp({{1, 2}, {0, 1.5}}) * Matrix.Exp({{-1, -2}, {0, -1.5}})"), Identity(2)),
            kTight);
  // A complex non-normal matrix: exp(A) exp(-A) = 1, and det exp(A) = exp(trace A).
  ASSERT_EQ(Run("A = setmetatable({{Complex.New(0, 1), 1, 0}, {0, 2, Complex.New(0.5, -1)}, {0.25, 0, -1}}, "
                "MatrixMeta)"),
            "");
  const Dense EA = Matrix("Matrix.Exp(A)");
  EXPECT_LT(MaxDifference(Multiply(EA, Matrix("Matrix.Exp(-A)")), Identity(3)), kTight);
  const cd det = EA[0][0] * (EA[1][1] * EA[2][2] - EA[1][2] * EA[2][1]) -
                 EA[0][1] * (EA[1][0] * EA[2][2] - EA[1][2] * EA[2][0]) +
                 EA[0][2] * (EA[1][0] * EA[2][1] - EA[1][1] * EA[2][0]);
  EXPECT_NEAR(std::abs(det - std::exp(cd(1.0, 1.0))), 0.0, kTight);
}

// Matrices whose left and right eigenvectors do not resolve the identity: defective ones (a
// Jordan block has one eigenvector) and a degenerate eigenvalue of a non-normal matrix. Their
// exponential has closed forms; the sum over eigenpairs gave the zero matrix or wrong numbers.
// Nearly defective blocks, [[a, c], [0, a + d]] with a tiny split d, have eigenpairs that resolve
// the identity but cancel terms of size c/d: the sum gave 2.71875 for e at d = 1e-12 and 2.5 at
// d = 1e-15. Their closed form is [[e^a, c e^a (e^d - 1)/d], [0, e^(a + d)]], the series in d
// below exact to rounding at these splits.
TEST_F(MatrixFunctions, ExpOfMatricesWithoutAnEigenbasis) {
  const double e = std::exp(1.0);
  ASSERT_EQ(Run("P = Matrix.New({{1, 2, 0.5}, {0.3, 1, 0.2}, {0.1, -0.4, 1}}); Pi = Matrix.Inverse(P)"), "");
  ASSERT_EQ(Run("d12, d15, d9 = (1 + 1e-12) - 1, (1 + 1e-15) - 1, 1e-9"), "");
  struct Case {
    const char* exp;       // the matrix whose exponential is taken
    const char* expected;  // its closed form
  };
  const Case cases[] = {
      {"{{0, 1}, {0, 0}}", "{{1, 1}, {0, 1}}"},
      {"{{1, 1}, {0, 1}}", "{{E, E}, {0, E}}"},
      {"{{1, 1, 0}, {0, 1, 1}, {0, 0, 1}}", "{{E, E, E / 2}, {0, E, E}, {0, 0, E}}"},
      {"{{0, I}, {0, 0}}", "{{1, I}, {0, 1}}"},
      {"{{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}", "{{1, 1, 0.5}, {0, 1, 1}, {0, 0, 1}}"},
      {"P * Matrix.Diagonal({1, 1, 2}) * Pi", "P * Matrix.Diagonal({E, E, E * E}) * Pi"},
      {"P * Matrix.Diagonal({0, 0, 1}) * Pi", "P * Matrix.Diagonal({1, 1, E}) * Pi"},
      {"{{1, 1}, {0, 1 + d12}}", "{{E, E * (1 + d12 / 2)}, {0, E * (1 + d12)}}"},
      {"{{1, 1}, {0, 1 + d15}}", "{{E, E * (1 + d15 / 2)}, {0, E * (1 + d15)}}"},
      {"{{0, 100}, {0, d9}}", "{{1, 100 * (1 + d9 / 2)}, {0, 1 + d9 + d9 * d9 / 2}}"},
      {"{{I, 1}, {0, I + d12 * I}}", "Matrix.Exp({{I, 0}, {0, I}}) * Matrix.New({{1, 1 + d12 * I / 2}, {0, 1 + d12 * I}})"},
      {"P * Matrix.New({{1, 1, 0}, {0, 1 + d12, 0}, {0, 0, 2}}) * Pi",
       "P * Matrix.New({{E, E * (1 + d12 / 2), 0}, {0, E * (1 + d12), 0}, {0, 0, E * E}}) * Pi"},
  };
  for (const Case& c : cases) {
    const Dense expected = Matrix(std::string("Matrix.ToTable(") + c.expected + ")");
    const Dense got = Matrix(std::string("Matrix.Exp(") + c.exp + ")");
    EXPECT_LT(MaxDifference(got, expected), 1e-12 * e * e) << c.exp;
  }
  // A far from defective block of a large norm keeps the sum over its eigenpairs, which is exact
  // here, where the series' 15 squarings would lose 1e-12 of each element.
  const Dense big = Matrix("Matrix.Exp({{-50, 1e4}, {0, -51}})");
  const double e50 = std::exp(-50.0), e51 = std::exp(-51.0);
  EXPECT_NEAR(big[0][0].real() / e50, 1.0, 1e-14);
  EXPECT_NEAR(big[1][1].real() / e51, 1.0, 1e-14);
  EXPECT_NEAR(big[0][1].real() / (1e4 * (e50 - e51)), 1.0, 1e-14);
  EXPECT_EQ(big[1][0], 0.0);
  // Large pairs whose terms are no larger than the result, [[0, c], [0, d]] with c far above the
  // split d: the sum is exact to rounding, where the series' squarings (35 at c = 1e10) lose 2^s
  // ulps of e^d (1e-6 of it here). Closed form [[1, c (e^d - 1)/d], [0, e^d]], each element to
  // 1e-11: the sum loses about |c/d| / |exp(A)| ulps.
  struct Block {
    const char* exp;
    double c, d;
  };
  const Block blocks[] = {{"{{0, 1e10}, {0, 1e-2}}", 1e10, 1e-2},
                          {"{{0, 1e10}, {0, -1e-4}}", 1e10, -1e-4},
                          {"{{0, 1e7}, {0, 1e-3}}", 1e7, 1e-3}};
  for (const Block& b : blocks) {
    const Dense got = Matrix(std::string("Matrix.Exp(") + b.exp + ")");
    EXPECT_NEAR(got[0][0].real(), 1.0, 1e-11) << b.exp;
    EXPECT_NEAR(got[1][1].real() / std::exp(b.d), 1.0, 1e-11) << b.exp;
    EXPECT_NEAR(got[0][1].real() / (b.c * std::expm1(b.d) / b.d), 1.0, 1e-11) << b.exp;
    EXPECT_EQ(got[1][0], 0.0) << b.exp;
  }
  // A Jordan block whose row sums exceed the double range: e^(-1e308) [[1, 1e308], [0, 1]] is zero
  // to the last bit (the series gave the identity).
  EXPECT_EQ(MaxDifference(Matrix("Matrix.Exp({{-1e308, 1e308}, {0, -1e308}})"), Dense{{0.0, 0.0}, {0.0, 0.0}}), 0.0);
}

// A Jordan block has one eigenvector for its double eigenvalue: its left and right rows cannot be
// a biorthogonal set, and the decomposition says so on standard error; diagonalisable matrices
// with distinct eigenvalues (real or complex) do not.
TEST_F(MatrixFunctions, EigensystemOfADefectiveMatrixWarns) {
  struct Case {
    const char* matrix;
    const char* warning;
  };
  const Case cases[] = {
      {"{{1, 1}, {0, 1}}", "Warning in Matrix.Eigensystem: the left and right eigenvectors do not resolve"},
      {"{{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}", "Warning in Matrix.Eigensystem: the left and right eigenvectors"},
      {"{{1, 2}, {0, 3}}", ""},
      {"{{0, 1}, {-1, 0}}", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string error = Run(std::string("w, Left, Right = Matrix.Eigensystem(") + c.matrix + ")");
    testing::internal::GetCapturedStdout();
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning.substr(0, std::string(c.warning).size()), c.warning) << c.matrix;
    EXPECT_EQ(warning.empty(), std::string(c.warning).empty()) << c.matrix;
    EXPECT_EQ(error, "") << c.matrix;
  }
}

TEST_F(MatrixFunctions, ExpBeyondTheDoubleRangeIsRefused) {
  for (const char* call : {"Matrix.Exp({{1000, 0}, {0, 1}})", "Matrix.Exp({{800, 1}, {0, 1}})"})
    EXPECT_EQ(Run(call), "test:1: Error in Matrix.Exp: the exponential overflows the range of double numbers\n")
        << call;
}

TEST_F(MatrixFunctions, SqrtAndInverse) {
  EXPECT_EQ(MaxDifference(Matrix("Matrix.Sqrt({{4, 0}, {0, 9}})"), Dense{{2.0, 0.0}, {0.0, 3.0}}), 0.0);
  // A positive definite Hermitian matrix H = B B^dagger + 1.
  Dense B = RandomHermitian(5, true, 5);
  B[0][1] += 0.3;  // no longer Hermitian, B B^dagger still is
  Dense Bd(5, std::vector<cd>(5));
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 5; ++j) Bd[i][j] = std::conj(B[j][i]);
  Dense P = Multiply(B, Bd);
  for (size_t i = 0; i < 5; ++i) {
    P[i][i] += 1.0;
    for (size_t j = 0; j < i; ++j) P[j][i] = std::conj(P[i][j]);  // exactly Hermitian
  }
  Global("P", P);
  for (const char* form : {"P", "Pt"}) {
    bool userdata = false;
    const Dense S = Matrix(std::string("Matrix.Sqrt(") + form + ")", &userdata);
    EXPECT_EQ(userdata, std::string(form) == "P");
    EXPECT_LT(MaxDifference(Multiply(S, S), P), kTight);
    const Dense Inv = Matrix(std::string("Matrix.Inverse(") + form + ")", &userdata);
    EXPECT_EQ(userdata, std::string(form) == "P");
    EXPECT_LT(MaxDifference(Multiply(Inv, P), Identity(5)), kTight);
  }
  EXPECT_LT(MaxDifference(Matrix("Matrix.Inverse({{1, 2}, {3, 4}})"), Dense{{-2.0, 1.0}, {1.5, -0.5}}), kTight);
  // Negative eigenvalues are reported and taken as 0: the root of diag(-1, 4) is diag(0, 2).
  testing::internal::CaptureStdout();
  const Dense root = Matrix("Matrix.Sqrt({{-1, 0}, {0, 4}})");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Negative value in CompactMatrixSqrt"), std::string::npos);
  EXPECT_LT(MaxDifference(root, Dense{{0.0, 0.0}, {0.0, 2.0}}), kTight);
  // The argument is not changed.
  EXPECT_EQ(MaxDifference(Matrix("P"), P), 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run("local M = {{0, 1}, {0, 0}}; Matrix.Inverse(M)"),
            "test:1: Matrix inversion failed, probably the matrix is singular\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "dgetrf failed in CompactMatrixInverse with INFO 2\n");
}

TEST_F(MatrixFunctions, NonHermitianEigensystem) {
  const Dense A{{1.0, 2.0, 0.0}, {0.5, -1.0, 1.0}, {0.0, 3.0, 2.0}};
  Global("A", A);
  for (const char* form : {"A", "At"}) {
    testing::internal::CaptureStdout();
    const std::string error = Run(std::string("w, Left, Right = Matrix.Eigensystem(") + form + ")");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: non hermitian matrix found\nUsing left and right handed eigensystem\n"
              "With potential complex eigenvalues\n");
    ASSERT_EQ(error, "");
    bool userdata = false;
    const Dense Lm = Matrix("Left", &userdata);
    EXPECT_EQ(userdata, std::string(form) == "A");
    const Dense R = Matrix("Right", &userdata);
    EXPECT_EQ(userdata, std::string(form) == "A");
    const std::vector<cd> w = List("w");
    ASSERT_EQ(w.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      for (size_t i = 0; i < 3; ++i) {
        cd Ar = 0.0, lA = 0.0;
        for (size_t j = 0; j < 3; ++j) {
          Ar += A[i][j] * R[k][j];
          lA += std::conj(Lm[k][j]) * A[j][i];
        }
        EXPECT_NEAR(std::abs(Ar - w[k] * R[k][i]), 0.0, kTight) << "A r = w r";
        EXPECT_NEAR(std::abs(lA - w[k] * std::conj(Lm[k][i])), 0.0, kTight) << "l^dagger A = w l^dagger";
      }
    }
  }
  // A rotation generator: eigenvalues +-i are complex values, the eigenvalues of a triangular
  // matrix plain numbers.
  testing::internal::CaptureStdout();
  ASSERT_EQ(Run("w = Matrix.Eigensystem({{0, 1}, {-1, 0}}); u = Matrix.Eigensystem({{1, 2}, {0, 3}})"), "");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(TypeOf("w[1]"), "userdata");
  std::vector<cd> w = List("w");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(std::abs(w[0] * w[1] - 1.0), 0.0, kTight);
  EXPECT_NEAR(std::abs(w[0] + w[1]), 0.0, kTight);
  EXPECT_NEAR(std::abs(w[0].imag()), 1.0, kTight);
  EXPECT_EQ(TypeOf("u[1]"), "number");
  EXPECT_EQ(TypeOf("u[2]"), "number");
}

TEST_F(MatrixFunctions, HermiticityTestChoosesTheAlgorithm) {
  // Off-diagonal elements differing by 1e-17 pass every test; by 1e-10 of their size none.
  ASSERT_EQ(Run("near = {{1, 0.5}, {0.5 + 1e-17, 2}}; far = {{1, 0.5}, {0.5 * (1 + 1e-10), 2}}"), "");
  Push("select('#', Matrix.Eigensystem(near))");
  EXPECT_EQ(lua_tointeger(L, -1), 2);
  lua_pop(L, 1);
  EXPECT_EQ(Run("Matrix.Sqrt(near)"), "");
  testing::internal::CaptureStdout();
  Push("select('#', Matrix.Eigensystem(far))");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lua_tointeger(L, -1), 3);
  lua_pop(L, 1);
  EXPECT_EQ(Run("Matrix.Sqrt(far)"), "test:1: Matrix sqrt only works on Hermitian matrices\n");
  // The general route of exp is taken for `far`: the result is complex storage with real values.
  EXPECT_LT(MaxDifference(Matrix("Matrix.Exp(far)"), Matrix("Matrix.Exp(near)")), 1e-9);

  // Rounding relative to the matrix's scale is Hermitian: imaginary parts of 1e-17 on the diagonal
  // (what a rotation leaves there) and a tiny antisymmetric pair beside elements of order 1.
  for (const char* form : {"{{1 + 1e-17 * I, 0.5 * I}, {-0.5 * I, 2 - 3e-17 * I}}", "{{1, 1e-17}, {-1e-17, 2}}"}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(Run(std::string("rounded = ") + form), "");
    Push("select('#', Matrix.Eigensystem(rounded))");
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    lua_pop(L, 1);
    EXPECT_EQ(Run("Matrix.Sqrt(rounded)"), "");
    Push("Matrix.Eigensystem(rounded)[1]");
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
    lua_pop(L, 1);
  }
}

TEST_F(MatrixFunctions, GeneralEigensystem) {
  const Dense M = RandomHermitian(4, false, 21);
  Dense S = Identity(4);
  S[0][1] = S[1][0] = 0.3;
  S[2][3] = S[3][2] = -0.2;
  S[1][2] = S[2][1] = 0.1;
  Global("M", M);
  Global("S", S);
  ASSERT_EQ(Run("w0 = Matrix.Eigensystem(M); w1 = GeneralEigensystem(M, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, "
                "{0, 0, 0, 1}})"),
            "");
  const std::vector<cd> w0 = List("w0"), w1 = List("w1");
  ASSERT_EQ(w1.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(std::abs(w0[k] - w1[k]), 0.0, kTight) << "overlap 1";
  ASSERT_EQ(Run("w, V, Sroot = GeneralEigensystem(Mt, St)"), "");
  EXPECT_EQ(TypeOf("V"), "userdata") << "always userdata";
  EXPECT_EQ(TypeOf("Sroot"), "userdata");
  const std::vector<cd> w = List("w");
  const Dense V = Matrix("V"), C = Matrix("Sroot");
  for (size_t k = 0; k < 4; ++k) {
    if (k > 0) {
      EXPECT_LE(w[k - 1].real(), w[k].real());
    }
    for (size_t i = 0; i < 4; ++i) {
      cd Mv = 0.0, Sv = 0.0;
      for (size_t j = 0; j < 4; ++j) {
        Mv += M[i][j] * V[k][j];
        Sv += S[i][j] * V[k][j];
      }
      EXPECT_NEAR(std::abs(Mv - w[k] * Sv), 0.0, kTight) << "M v = E S v";
    }
    // v_k^dagger S v_l = delta.
    for (size_t l = 0; l < 4; ++l) {
      cd s = 0.0;
      for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) s += std::conj(V[k][i]) * S[i][j] * V[l][j];
      EXPECT_NEAR(std::abs(s - (k == l ? 1.0 : 0.0)), 0.0, kTight);
    }
  }
  Dense Ct(4, std::vector<cd>(4));
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j < 4; ++j) Ct[i][j] = std::conj(C[j][i]);
  EXPECT_LT(MaxDifference(Multiply(C, Ct), S), kTight) << "S = Sroot Sroot^dagger";
}

TEST_F(MatrixFunctions, RotateByRectangularMatrix) {
  const Dense M = RandomHermitian(3, true, 2);
  const Dense U{{cd(1.0, 0.5), 0.0, 2.0}, {0.0, cd(0.0, -1.0), 1.0}};
  Global("M", M);
  Global("U", U);
  // R = conj(U) M U^T.
  Dense R(2, std::vector<cd>(2));
  for (size_t a = 0; a < 2; ++a)
    for (size_t b = 0; b < 2; ++b)
      for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) R[a][b] += std::conj(U[a][i]) * M[i][j] * U[b][j];
  struct Case {
    const char* call;
    bool userdata;
  };
  for (const Case& c : {Case{"Matrix.Rotate(M, U)", true}, Case{"Matrix.Rotate(Mt, U)", true},
                        Case{"Matrix.Rotate(M, Ut)", true}, Case{"Matrix.Rotate(Mt, Ut)", false}}) {
    bool userdata = false;
    EXPECT_LT(MaxDifference(Matrix(c.call, &userdata), R), kTight) << c.call;
    EXPECT_EQ(userdata, c.userdata) << c.call;
  }
}

TEST_F(MatrixFunctions, TraceForms) {
  Push("Dovan.MatrixTrace({{1, 2}, {3, 4}})");
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  EXPECT_EQ(lua_tonumber(L, -1), 5.0);
  lua_pop(L, 1);
  EXPECT_EQ(TypeOf("Dovan.MatrixTrace({{Complex.New(1, 2), 0}, {0, Complex.New(1, -2)}})"), "number");
  Push("Dovan.MatrixTrace({{Complex.New(1, 2), 0}, {0, 3}})");
  const Complex16* z = LuaTestComplexType(L, -1);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->re, 4.0);
  EXPECT_EQ(z->im, 2.0);
  lua_pop(L, 1);
  // Sparse matrices: the stored diagonal elements; a number unless the imaginary part is not 0.
  Push("Dovan.MatrixTrace(Dovan.MatrixToSparseMatrix({{1, 2}, {3, 4}}))");
  EXPECT_EQ(lua_tonumber(L, -1), 5.0);
  lua_pop(L, 1);
  EXPECT_EQ(TypeOf("Dovan.MatrixTrace(Dovan.MatrixToSparseMatrix({{Complex.New(1, 2), 1}, {0, Complex.New(1, -2)}}))"),
            "number");
  Push("Dovan.MatrixTrace(Dovan.MatrixToSparseMatrix({{Complex.New(1, 2), 0}, {5, 3}}))");
  z = LuaTestComplexType(L, -1);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->re, 4.0);
  EXPECT_EQ(z->im, 2.0);
  lua_pop(L, 1);
  EXPECT_EQ(Run("Dovan.MatrixTrace(Dovan.MatrixToSparseMatrix({{1, 2}}))"),
            "test:1: Error: Matrix.Trace called with a non-quadratic matrix.");
}

TEST_F(MatrixFunctions, RefusedCalls) {
  ASSERT_EQ(Run("R = {{1, 2, 3}, {4, 5, 6}}; Q = {{1, 0}, {0, 1}}; C = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}"), "");
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"Matrix.Exp(Q, Q)", "Matrix.Exp called with 2 arguments, only one expected"},
      {"Matrix.Exp(R)", "Matrix Exp only works on square matrices\n"},
      {"Matrix.Sqrt(R, Q)", "Matrix sqrt only works on square matrices\n"},
      {"Matrix.Sqrt(Q, Q)", "Matrix.Sqrt called with 2 arguments, only one expected"},
      {"Matrix.Sqrt({{1, 2}, {0, 1}})", "Matrix sqrt only works on Hermitian matrices\n"},
      {"Matrix.Inverse(Q, Q)", "Matrix.Inverse called with 2 arguments, only one expected"},
      {"Matrix.Inverse(R)", "Matrix Inverse only works on square matrices\n"},
      {"Matrix.Eigensystem()", "Matrix.Eigensystem called with 0 arguments, only one expected"},
      {"Matrix.Eigensystem(R)", "Matrix Eigensystem only works on square matrices\n"},
      {"GeneralEigensystem(Q)", "Error GeneralEigensystem called with 1 arguments, 2 expected\n"},
      {"GeneralEigensystem(R, Q)", "Error Matrix M in GeneralEigensystem is not a square matrix\n"},
      {"GeneralEigensystem(Q, R)", "Error Overlap matrix S in GeneralEigensystem is not a square matrix\n"},
      {"GeneralEigensystem(Q, C)", "Error GeneralEigensystem is called with matrix M and S of different dimensions\n"},
      // only the lower triangles are solved for: anything else was another problem's answer
      {"GeneralEigensystem({{2, 1}, {0, 2}}, Q)", "Error GeneralEigensystem: the matrix M is not Hermitian\n"},
      {"GeneralEigensystem(Q, {{2, 1}, {0, 2}})", "Error GeneralEigensystem: the overlap matrix S is not Hermitian\n"},
      {"GeneralEigensystem(Q, {{2, I}, {I, 2}})", "Error GeneralEigensystem: the overlap matrix S is not Hermitian\n"},
      {"Matrix.Rotate(Q)", "Matrix.Rotate called with 1 arguments, two arguments expected"},
      {"Matrix.Rotate(R, Q)", "Matrix.Rotate needs the first matrix to be square, at the moment Ni=2 and Nj=3"},
      {"Matrix.Rotate(C, {{1, 0}, {0, 1}, {1, 1}})",
       "Matrix.Rotate needs the first matrix to be of the same dimension (3) as the number of Columns in the second "
       "matrix (2)"},
      {"Dovan.MatrixTrace(Q, Q)", "Matrix.Trace called with 2 arguments, only one expected."},
      {"Dovan.MatrixTrace('text')", "MatrixTrace called with an unrecognised type!"},
      {"Dovan.MatrixTrace({})", "MatrixTrace called with an unrecognised type!"},
      {"Dovan.MatrixTrace(R)", "Error: Matrix.Trace called with a non-quadratic matrix."},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.call), std::string("test:1: ") + c.error) << c.call;
  // Rounding-level asymmetry, also on elements that should vanish, still counts as Hermitian.
  ASSERT_EQ(Run("w = GeneralEigensystem({{2, 1e-17}, {-2e-17, 6}}, {{1, 1 + 1e-15}, {1, 2}})"), "");
  // A non-positive-definite overlap is reported, not returned as numbers.
  testing::internal::CaptureStdout();
  EXPECT_NE(Run("GeneralEigensystem(Q, {{1, 0}, {0, -1}})").find("Error GeneralEigensystem failed"),
            std::string::npos);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failed"), std::string::npos);
}

TEST_F(MatrixFunctions, EmptyMatrices) {
  ASSERT_EQ(Run("w, V = Matrix.Eigensystem({})"), "");
  EXPECT_TRUE(List("w").empty());
  EXPECT_TRUE(Matrix("V").empty());
  EXPECT_TRUE(Matrix("Matrix.Exp({})").empty());
  EXPECT_TRUE(Matrix("Matrix.Inverse({})").empty());
}

}  // namespace
