// Saved variables after a script chose a locale whose decimal point is no '.': the saved text is
// script source, where "1,5" is two numbers, so it must be the text of the C locale byte for byte,
// and io.get must give back every number as it was.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "comma_locale.h"
#include "script_fixture.h"

namespace {

// Values whose numbers 16 significant digits carry exactly (the printer's precision), so that a
// round trip must give back the same bits; the largest double takes the printer's 17 digits.
const char* const kValues = R"(
SavedNames = {"OpReal", "OpComplex", "PsiReal", "PsiComplex", "Numbers", "Spectrum", "MatrixRows"}
OpReal = NewOperator(3, 0, {{-0.25}, {0, -1, 0.1}, {1, -2, -2.5e-9}, {2, 1, -1, -0, 1.7976931348623157e308}})
OpComplex = NewOperator(2, 0, {{0, -1, Complex.New(0.3, -1.25)}, {1, -1, Complex.New(-1e-3, 1 / 3)}})
PsiReal = NewWavefunction(3, 0, {{"110", 0.6}, {"011", -0.8}, {"101", 1e-20}})
PsiComplex = NewWavefunction(2, 0, {{"10", Complex.New(0.5, -0.125)}, {"01", Complex.New(-1 / 3, 2.5e300)}})
Numbers = {0.1, -2.5, 1 / 3, 1e20, -2.5e-9, 1.7976931348623157e308, 12345.5, {x = -0.001, [1.5] = 0.75}}
Spectrum = Spectra.FromTable({{{-1.5, 0.25}, {0.5, 2.125}, {2.5, Complex.New(1.5, -0.1)}, Name = "s"}})
MatrixRows = Matrix.ToTable(Matrix.New({{0.5, Complex.New(0.1, -0.3)}, {Complex.New(0.1, 0.3), -1.75}}))
Originals = {}
for _, name in ipairs(SavedNames) do Originals[name] = _G[name] end

-- Numbers compared by ==, which is exact; zeros are not written with a sign, and none is used.
local function Same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) == "table" then
    for k, v in pairs(a) do if not Same(v, b[k]) then return false end end
    for k in pairs(b) do if a[k] == nil then return false end end
    return true
  end
  if type(a) == "userdata" then
    local complex, re = pcall(Complex.Re, a)
    if complex then return re == Complex.Re(b) and Complex.Im(a) == Complex.Im(b) end
  end
  return a == b
end
function CheckBack(directory)
  for _, name in ipairs(SavedNames) do
    _G[name] = nil
    io.get(directory, name)
    local a, b = Originals[name], _G[name]
    assert(b ~= nil, name .. " not read back")
    if name == "Spectrum" then a, b = Spectra.ToTable(a), Spectra.ToTable(b) end
    assert(Same(a, b), name .. " read back different")
    if name:find("^Psi") then
      for k = 1, a.N do
        local x, y = a.PrefactorDet(k), b.PrefactorDet(k)
        assert(Complex.Re(x) == Complex.Re(y) and Complex.Im(x) == Complex.Im(y), name .. " prefactor " .. k)
      end
    elseif name:find("^Op") then
      assert(a.Offset == b.Offset, name .. " offset")
    end
  end
end
)";

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SavedVariablesLocale : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvan_saved_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(Run(kValues), "");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    ScriptTest::TearDown();
  }

  // Puts every value into <dir>/<sub> and returns the texts, in the order of SavedNames.
  std::vector<std::string> PutAll(const std::string& sub) {
    const std::string directory = dir_ + "/" + sub;
    EXPECT_EQ(Run("for _, name in ipairs(SavedNames) do _G[name] = Originals[name]; io.put('" + directory +
                  "', name) end"),
              "");
    std::vector<std::string> texts;
    for (const char* stem : {"^op^real", "^op^complex", "^psi^real", "^psi^complex", "^numbers", "^spectrum",
                             "^matrix^rows"})
      texts.push_back(Contents(directory + "/" + stem + ".Korvan"));
    return texts;
  }

  std::string dir_;
};

}  // namespace

TEST_F(SavedVariablesLocale, SameTextAndSameValuesInLocalesOfAnotherDecimalPoint) {
  const std::vector<std::string> inC = PutAll("c");
  for (const std::string& text : inC) EXPECT_NE(text.find('.'), std::string::npos) << text;
  ASSERT_EQ(Run("CheckBack('" + dir_ + "/c')"), "");

  bool any = false;
  const auto check = [&](const DecimalPointLocale& locale, const std::string& sub) {
    if (!locale.active()) return;
    any = true;
    SCOPED_TRACE(locale.point());
    const std::vector<std::string> there = PutAll(sub);
    for (size_t k = 0; k < inC.size(); ++k) EXPECT_EQ(there[k], inC[k]);
    // What this locale wrote, and what the C locale wrote, both read back whole here.
    EXPECT_EQ(Run("CheckBack('" + dir_ + "/" + sub + "')"), "");
    EXPECT_EQ(Run("CheckBack('" + dir_ + "/c')"), "");
  };
  {
    const CommaDecimalLocale comma;
    check(comma, "comma");
  }
  {
    const TwoByteDecimalLocale twoBytes;
    check(twoBytes, "two");
  }
  if (!any) GTEST_SKIP() << "no locale of another decimal point, and localedef built none";
}
