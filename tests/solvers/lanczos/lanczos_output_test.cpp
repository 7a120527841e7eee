// The progress tables of the Lanczos tridiagonalisations (verbosity bit 0x100) and the last
// resort when memory cannot be had even for a one-page function.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "host/verbosity.h"
#include "solvers/lanczos/lanczos_tridiagonalize.h"
#include "lanczos_fixtures.h"

using namespace lanczos_test;

namespace {

struct VerbosityScope {
  uint32_t saved = GlobalVerbosity;
  explicit VerbosityScope(uint32_t mask) { GlobalVerbosity = mask; }
  ~VerbosityScope() { GlobalVerbosity = saved; }
};

// One particle at the end of an open three-site chain with unit hopping: every a is 0, every b 1.
TEST(LanczosOutput, PlainTable) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  TriDiagonalMatrixType M = Chain(2);
  std::string out;
  {
    VerbosityScope verbose(0x101);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosTriDiagonalizeRR(H.O, Wave(3, {{"100", 1.0}}), 0.0, &M, 0.0), 0);
    out = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(out,
            "Start of LanczosTriDiagonalizeRR\n"
            "BasisSetSize:            1            1\n"
            "BasisSetSize:            1            1 | M.a[  1] M.b[  0]:  0.00000E+00  1.00000E+00 | Err:  "
            "1.00000E+00\n"
            "BasisSetSize:            2              | M.a[  2] M.b[  1]:  0.00000E+00  1.00000E+00 | Err:  "
            "1.00000E+00\n\n");
  // Only the start line without bit 0x100.
  {
    VerbosityScope quiet(0x1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosTriDiagonalizeRestrictedRR(H.O, Wave(3, {{"100", 1.0}}), DeterminantRestrictionType{}, 0.0, &M,
                                                0.0),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Start of LanczosTriDiagonalizeRestrictedRR\n");
  }
}

TEST(LanczosOutput, KrylovTable) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  TriDiagonalMatrixType M = Chain(2);
  std::vector<WaveFunctionType> basis(2);
  std::string out;
  {
    VerbosityScope verbose(0x101);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosTriDiagonalizeKrylovRR(H.O, Wave(3, {{"100", 2.0}}), 0.0, &M, basis.data()), 0);
    out = testing::internal::GetCapturedStdout();
  }
  // b[0] = 2 (the norm as passed); Err after one step: 1 / (1 + 2^-1022).
  EXPECT_EQ(out,
            "Start of LanczosTriDiagonalizeKrylovRR\n"
            "BasisSetSize:            1            1 | M.a[  0]         :  0.00000E+00\n"
            "BasisSetSize:            2            1 | M.a[  1] M.b[  0]:  0.00000E+00  2.00000E+00 | Err:  "
            "1.00000E+00\n"
            "BasisSetSize:            1              | M.a[  2] M.b[  1]:  0.00000E+00  1.00000E+00 | Err:  "
            "1.00000E+00\n\n");
  for (WaveFunctionType& w : basis) WaveFunctionFree(&w);
}

// No page for the product and a start function of one page: nothing left to truncate.
TEST(LanczosOutputDeathTest, OutOfMemoryOnOnePageEndsTheProgram) {
  const FewThreads threads;
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  Op H(3);
  OpenChain(H, 3, 1.0);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the texts go to standard output
        WaveFunctionType psi = Wave(3, {{"100", 1.0}});
        TriDiagonalMatrixType M = Chain(2);
        WaveFunctionFailPageAllocationsAfter(0);
        LanczosTriDiagonalizeRR(H.O, std::move(psi), 1e-10, &M, 0.0);
      },
      testing::ExitedWithCode(1),
      "Allocation of new memory failed in LanczosTriDiagonalize for the function OperatorPsi\n"
      "reduce accuracy of the wave-function by a factor of two from  1.000000000000000E-10 to  "
      "2.000000000000000E-10\n\n"
      "Allocation failed");
}

}  // namespace

namespace {

// A real start function meets a complex operator and its complex copy cannot be made: the
// dispatchers print their line, leave the chain alone and report 1.
TEST(LanczosOutput, FailedComplexCopyLeavesTheChainAlone) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, std::polar(1.0, 0.5));
  ASSERT_EQ(H.O.QComplex, 1u);
  struct Case {
    const char* line;
    std::function<int(WaveFunctionType, TriDiagonalMatrixType*)> run;
  };
  std::vector<WaveFunctionType> basis(2);
  const DeterminantRestrictionType none;
  const Case cases[] = {
      {"MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n",
       [&](WaveFunctionType psi, TriDiagonalMatrixType* M) { return LanczosTriDiagonalize(H.O, psi, 0.0, M, 0.0); }},
      {"MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalize\n",
       [&](WaveFunctionType psi, TriDiagonalMatrixType* M) {
         return LanczosTriDiagonalizeRestricted(H.O, psi, none, 0.0, M, 0.0);
       }},
      {"MakeComplexWaveFunctionFromReal failed in LanczosTriDiagonalizeKrylov\n",
       [&](WaveFunctionType psi, TriDiagonalMatrixType* M) {
         return LanczosTriDiagonalizeKrylov(H.O, psi, 0.0, M, basis.data());
       }},
      {"LanczosTriDiagonalizeCR called with a real wave-function and a complex Hamiltonian.\n"
       "Turned the wave-function complex in step 1.\nBut failed.\n",
       [&](WaveFunctionType psi, TriDiagonalMatrixType* M) { return LanczosTriDiagonalizeCR(H.O, psi, 0.0, M, 0.0); }},
  };
  for (const Case& c : cases) {
    WaveFunctionType psi = Wave(3, {{"100", 1.0}});
    TriDiagonalMatrixType M = Chain(2);
    M.a = {7.0, 7.0, 7.0};
    testing::internal::CaptureStdout();
    WaveFunctionFailPageAllocationsAfter(0);
    const int status = c.run(psi, &M);
    WaveFunctionFailPageAllocationsAfter(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(M.a, std::vector<double>({7.0, 7.0, 7.0}));
    EXPECT_EQ(psi.N, 1u);  // untouched: still usable by the caller
    EXPECT_EQ(WaveFunctionRe(psi, 1), 1.0);
    WaveFunctionFree(&psi);
  }
}

}  // namespace

namespace {

// A complex start on a real operator names the complex-start member in its start line, whether
// its coefficients share one phase (the dispatcher runs it with real vectors) or not.
TEST(LanczosOutput, ComplexStartOnRealOperatorNamesItsMember) {
  const FewThreads threads;
  Op H(3);
  OpenChain(H, 3, 1.0);
  ASSERT_EQ(H.O.QComplex, 0u);
  const std::pair<const char*, std::vector<std::pair<std::string, Cplx>>> cases[] = {
      {"real", {{"100", 1.0}, {"001", 0.5}}},
      {"imaginary", {{"100", Cplx(0.0, 1.0)}, {"001", Cplx(0.0, -0.5)}}},
      {"mixed", {{"100", 1.0}, {"001", Cplx(0.0, 0.5)}}},
  };
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    TriDiagonalMatrixType M = Chain(2);
    VerbosityScope quiet(0x1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(LanczosTriDiagonalize(H.O, Wave(3, start, true), 0.0, &M, 0.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Start of LanczosTriDiagonalizeRC\n");
  }
}

}  // namespace
