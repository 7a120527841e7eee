// The option file of CreateSpectra: every Lanczos chain goes to a plain chain file, which reads
// back into the chain the call returned (before its shift by E0).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../greens/chains/chain_text_fixture.h"
#include "../../manybody/wavefunction_test_util.h"
#include "greens/chains/chain_files.h"
#include "host/interpreter.h"
#include "script/values/script_values.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class CreateSpectraFile : public ChainTextFiles {
 protected:
  void SetUp() override {
    ChainTextFiles::SetUp();
    L = korvan::OpenInterpreter();
    ASSERT_NE(L, nullptr);
    PushState({{wftest::Det(2, {0}), 1.0, 0.0}}, "psi");
    PushState({{wftest::Det(2, {1}), 1.0, 0.0}}, "psi01");
    PushState({}, "empty");
    PushState({{wftest::Det(4, {0}), 1.0, 0.0}}, "psi4", 4);
    lua_pushstring(L, dir_.c_str());
    lua_setglobal(L, "dir");
    ASSERT_EQ(Run(R"(
      H = NewOperator(2, 0, {{0, -1, 1}, {1, -0, 1}})
      T = NewOperator(2, 0, {{1, -0, 1}})
      N0 = NewOperator(2, 0, {{0, -0, 1}})
      N1 = NewOperator(2, 0, {{1, -1, 1}})
      -- One particle on four uneven sites, started on two of them: a chain of four sites.
      H4 = NewOperator(4, 0, {{0, -0, 0.3}, {1, -1, -0.8}, {2, -2, 1.1}, {3, -3, 0.2},
                              {0, -1, 1}, {1, -0, 1}, {1, -2, 0.6}, {2, -1, 0.6}, {2, -3, 0.9}, {3, -2, 0.9}})
      T4 = NewOperator(4, 0, {{0, -0, 1}, {2, -0, 0.4}})
      T4b = NewOperator(4, 0, {{1, -0, 1}})
    )"),
              "");
  }
  void TearDown() override {
    lua_close(L);
    ChainTextFiles::TearDown();
  }

  void PushState(const std::vector<wftest::Term>& terms, const char* name, unsigned modes = 2) {
    WaveFunctionType psi = wftest::MakeWith(modes, false, terms);
    lua_push(L, psi);
    lua_setglobal(L, name);
  }
  std::string Run(const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string result;
    CaptureStdout();
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
      result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    output_ = GetCapturedStdout();
    lua_settop(L, top);
    return result;
  }
  // Entry k (from 1) of the global chain table C: its a and b lists.
  void ReturnedChain(int k, std::vector<double>& a, std::vector<double>& b) {
    lua_getglobal(L, "C");
    lua_rawgeti(L, -1, k);
    for (int list = 1; list <= 2; ++list) {
      std::vector<double>& v = list == 1 ? a : b;
      v.clear();
      lua_rawgeti(L, -1, list);
      for (lua_Integer i = 1; i <= lua_Integer(lua_rawlen(L, -1)); ++i) {
        lua_rawgeti(L, -1, int(i));
        v.push_back(lua_tonumber(L, -1));
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
  }
  // The file holds the chain before its diagonal was lowered by E0.
  void ExpectFileHoldsChain(const std::string& path, int k, double E0, double tolerance) {
    std::vector<double> a, b;
    ReturnedChain(k, a, b);
    TriDiagonalMatrixType read;
    ASSERT_EQ(FileReadPlainTriDiagonalMatrixType(&read, path.c_str()), 0) << path;
    ASSERT_EQ(read.N, b.size()) << path;
    ASSERT_EQ(a.size(), b.size() + 1);
    for (size_t i = 0; i < a.size(); ++i) {
      const double want = i == 0 ? a[i] : a[i] + E0;
      if (tolerance == 0)
        EXPECT_EQ(read.a[i], Printed(want)) << path << " a[" << i << "]";
      else
        EXPECT_NEAR(read.a[i], want, tolerance) << path << " a[" << i << "]";
    }
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(read.b[i], Printed(b[i])) << path << " b[" << i << "]";
  }

  lua_State* L = nullptr;
  std::string output_;
};

}  // namespace

TEST_F(CreateSpectraFile, OneFilePerPairReadsBackIntoTheReturnedChain) {
  // Three pairs: files base_00, base_01 and base_02, with the chains in pair order.
  ASSERT_EQ(Run(R"(
    S, C = CreateSpectra(H, {T}, {psi, psi01, empty}, {{"DenseBorder", 0}, {"NTri", 8}, {"E0", 0}, {"file", dir .. "/chain"}})
    assert(#C == 3 and C[1].type == "Tri")
  )"),
            "")
      << output_;
  EXPECT_FALSE(Exists(Path("chain")));
  for (int k = 0; k < 3; ++k) {
    const std::string path = Path("chain_0" + std::to_string(k));
    ASSERT_TRUE(Exists(path)) << path;
    ExpectFileHoldsChain(path, k + 1, 0.0, 0.0);
  }
  // The pair without weight is written as the zero Green's function.
  TriDiagonalMatrixType zero;
  ASSERT_EQ(FileReadPlainTriDiagonalMatrixType(&zero, Path("chain_02").c_str()), 0);
  ASSERT_EQ(zero.N, 1u);
  EXPECT_EQ(zero.b[0], 0.0);

  // One pair: the file is named by the option itself, and holds the chain before the shift by
  // E0 (here <psi|H3|psi> = 3).
  ASSERT_EQ(Run(R"(
    S, C = CreateSpectra(H + 3 * N0, T, psi, {{"DenseBorder", 0}, {"NTri", 8}, {"file", dir .. "/single"}})
  )"),
            "")
      << output_;
  ExpectFileHoldsChain(Path("single"), 1, 3.0, 1e-14);
  ASSERT_EQ(Run(R"(
    S, C = CreateSpectra(H4, T4, psi4, {{"DenseBorder", 0}, {"NTri", 8}, {"E0", 0}, {"file", dir .. "/four"}})
    assert(#C[1][2] == 4, "a chain of four sites, got " .. #C[1][2])
  )"),
            "")
      << output_;
  ExpectFileHoldsChain(Path("four"), 1, 0.0, 0.0);
  // A second call replaces the file rather than appending to it.
  ASSERT_EQ(Run(R"(
    S, C = CreateSpectra(H4, T4b, psi4, {{"DenseBorder", 0}, {"NTri", 8}, {"E0", 0}, {"FILE", dir .. "/four"}})
  )"),
            "")
      << output_;
  ExpectFileHoldsChain(Path("four"), 1, 0.0, 0.0);
}

TEST_F(CreateSpectraFile, AChainFileThatCannotBeWrittenIsAnErrorNamingIt) {
  // A missing directory (the file does not open) and a full device (the text is lost when the
  // file is flushed): the call fails with the file's name and the script gets nothing.
  struct Case {
    std::string file;   // script expression
    std::string shown;  // the name in the messages
    std::string reason;
    std::string printed;
  };
  const std::string missing = Path("no_such_dir/chain");
  const Case cases[] = {
      {"dir .. '/no_such_dir/chain'", missing, " (No such file or directory)",
       "ERROR\nCan't open " + missing + " for writing with mode w.\n"},
      {"'/dev/full'", "/dev/full", " (No space left on device)", "ERROR\nWriting to /dev/full failed.\n"},
  };
  for (const Case& c : cases) {
    const std::string error =
        Run("S = nil; S = CreateSpectra(H, T, psi, {{'DenseBorder', 0}, {'NTri', 8}, {'file', " + c.file + "}})");
    EXPECT_NE(error.find("Error CreateSpectra could not write the chain file " + c.shown + c.reason + "\n"),
              std::string::npos)
        << error;
    EXPECT_NE(output_.find(c.printed), std::string::npos) << output_;
    EXPECT_EQ(Run("assert(S == nil)"), "");
  }
}

TEST_F(CreateSpectraFile, ChainFileNamesOfAnyLength) {
  // A path of more than 255 characters: the chains go to the names given, not to a cut name.
  const std::string sub(200, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(Path(sub)));
  const std::string base = Path(sub + "/" + std::string(100, 'c'));
  ASSERT_GT(base.size(), 300u);
  ASSERT_EQ(Run("S, C = CreateSpectra(H, T, psi, {{'DenseBorder', 0}, {'NTri', 8}, {'E0', 0}, {'file', dir .. '/" + sub +
                "/' .. string.rep('c', 100)}})"),
            "")
      << output_;
  ExpectFileHoldsChain(base, 1, 0.0, 0.0);
  ASSERT_EQ(Run("S, C = CreateSpectra(H, {T, T}, psi, {{'DenseBorder', 0}, {'NTri', 8}, {'E0', 0}, {'file', dir .. '/" +
                sub + "/' .. string.rep('c', 100)}})"),
            "")
      << output_;
  ExpectFileHoldsChain(base + "_00", 1, 0.0, 0.0);
  ExpectFileHoldsChain(base + "_01", 2, 0.0, 0.0);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.path().filename() == sub ? 0 : 1;
  EXPECT_EQ(entries, 0u) << "a file beside the directory: a cut name";
}

TEST_F(CreateSpectraFile, ScriptCodeRunDuringTheCallCannotRenameTheChainFile) {
  // The self-energy's field reads replace the file name in the options and collect the old text.
  ASSERT_EQ(Run(R"(
    local name = dir .. "/given"  -- made here: the options hold the only reference
    local opts = {{"DenseBorder", 0}, {"NTri", 8}, {"E0", 0}, {"file", name}}
    name = nil
    local sigma = setmetatable({}, {__index = function()
      opts[4][2] = dir .. "/other"
      collectgarbage(); collectgarbage()
      for i = 1, 200 do local junk = string.rep("x", 40) .. i end
    end})
    S, C = CreateSpectra(H, T, psi, sigma, opts)
  )"),
            "")
      << output_;
  ExpectFileHoldsChain(Path("given"), 1, 0.0, 0.0);
  EXPECT_FALSE(Exists(Path("other")));
}

TEST_F(CreateSpectraFile, TheDenseMethodWritesNoChainAndSaysSo) {
  ASSERT_EQ(Run(R"(
    S, P = CreateSpectra(H, T, psi, {{"file", dir .. "/dense"}})
    assert(P[1].type == "ListOfPoles")
  )"),
            "");
  EXPECT_FALSE(Exists(Path("dense")));
  EXPECT_NE(output_.find("CreateSpectra used the dense method, which gives pole lists: no chain is written to " +
                         Path("dense")),
            std::string::npos)
      << output_;
}
