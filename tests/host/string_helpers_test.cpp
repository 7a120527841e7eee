// Text cleaners, splitting and file probes.
#include "host/string_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

namespace {
std::string Cleaned(void (*clean)(char*), std::string text) {
  clean(text.data());
  return text.c_str();
}
}  // namespace

TEST(StringHelpers, CutSpaces) {
  EXPECT_EQ(cutTrailingSpaces(" "), " ");
  EXPECT_EQ(cutTrailingSpaces("ab \t "), "ab");
  EXPECT_EQ(cutTrailingSpaces("   "), "");
  EXPECT_EQ(cutTrailingSpaces(""), "");
  EXPECT_EQ(cutLeadingSpaces("\t a"), "a");
  EXPECT_EQ(cutLeadingSpaces(""), "");
  EXPECT_EQ(cutLeadingSpaces(" \t "), "");
}

TEST(StringHelpers, RemoveWhiteSpaceAndComments) {
  EXPECT_EQ(Cleaned(RemoveSpacesAndNewlines, " a b\r\n"), "ab");
  const std::pair<const char*, const char*> doubles[] = {
      {"a  b", "a b"}, {"a \n b", "a b"}, {"a\nb", "ab"}, {"a \tb", "ab"}, {"a ", "a "}, {"", ""}};
  for (auto [in, out] : doubles) EXPECT_EQ(Cleaned(RemoveDoubleSpacesAndNewlines, in), out) << in;
  RemoveSpacesAndNewlines(nullptr);
  RemoveDoubleSpacesAndNewlines(nullptr);
  const std::pair<const char*, const char*> comments[] = {
      {"x=1 #c\ny=2", "x=1 y=2"}, {"#only", ""}, {"a\n#x\nb", "a\nb"}, {"a#b#c\nd", "ad"}};
  for (auto [in, out] : comments) {
    std::string text = in;
    RemoveCommentLines(text.data(), '#');
    EXPECT_EQ(std::string(text.c_str()), out) << in;
  }
}

TEST(StringHelpers, ReplaceAndSplit) {
  std::string text = "a,b,c";
  EXPECT_EQ(StringReplace(text.data(), ',', ';'), 0);
  EXPECT_EQ(text, "a;b;c");
  text = "a,b,c";
  StringReplace(text.data(), ',', '\0');
  EXPECT_STREQ(text.c_str(), "a");
  EXPECT_EQ(SplitStringToArray(",,a,,b,", ","), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitStringToArray("", ",").empty());
  EXPECT_TRUE(SplitStringToArray(",,,", ",").empty());
  EXPECT_EQ(SplitStringToArray("1 2\t3", " \t"), (std::vector<std::string>{"1", "2", "3"}));
  // Any number of pieces: the result grows.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += std::to_string(i) + " ";
  auto pieces = SplitStringToArray(many, " ");
  ASSERT_EQ(pieces.size(), 5000u);
  EXPECT_EQ(pieces.back(), "4999");
}

TEST(StringHelpers, FileProbes) {
  std::string path = testing::TempDir() + "korvan-probe-" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  EXPECT_EQ(file_exists(path.c_str()), 0);
  EXPECT_FALSE(isFileAcccessible(path));
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(file_exists(path.c_str()), 1);
  EXPECT_TRUE(isFileAcccessible(path));
  chmod(path.c_str(), 0);
  if (file_exists(path.c_str()) == 0) {  // not as root
    EXPECT_FALSE(isFileAcccessible(path));
  }
  std::remove(path.c_str());
}

// The names a slip most likely meant: another case first, then the fewest edits, within a limit
// that grows with the name's length, so that short names are never matched to unrelated ones.
TEST(StringHelpers, NearestNames) {
  const std::vector<std::string> known = {"Cr", "CF", "Create", "Number", "n", "Emin", "Emax", "Gamma", "GammaL",
                                          "NewOperator", "NewWavefunction"};
  const struct {
    const char* name;
    std::vector<std::string> meant;
  } cases[] = {
      {"cr", {"Cr"}},                  // another case wins over "CF", one edit away
      {"cf", {"CF"}},
      {"Numbr", {"Number"}},           // one edit, five letters
      {"Nmbr", {}},                    // two edits are too many for a short name
      {"N", {"n"}},                    // one letter: only another case
      {"x", {}},
      {"Emim", {"Emin"}},
      {"Emn", {"Emin"}},
      {"Gama", {"Gamma"}},
      {"gammal", {"GammaL"}},
      {"NewOperater", {"NewOperator"}},
      {"NewWaveFunction", {"NewWavefunction"}},
      {"Nwe0perater", {}},             // three edits
      {"Create", {}},                  // the name itself is no slip
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestNames(c.name, known), c.meant) << c.name;
  // Ties are all named, in the order of the list.
  EXPECT_EQ(NearestNames("Emix", known), (std::vector<std::string>{"Emin", "Emax"}));
  // Long names (a script's own globals are searched): the edits at both ends count, whatever lies
  // between them, and a third edit is one too many.
  std::string middle;
  for (unsigned k = 0, x = 12345; k < 20000; ++k, x = x * 1103515245u + 12345u) middle += char('a' + (x >> 16) % 26);
  const struct {
    std::string candidate;
    bool near;
  } longCases[] = {
      {"x" + middle + "y", true},           // two inserted letters, one at each end
      {middle.substr(1) + "Q", true},       // one deleted, one appended
      {"#" + middle.substr(1, middle.size() - 2) + "#", true},  // two replaced, at the ends
      {"x" + middle + "yz", false},
      {"#" + middle.substr(1, middle.size() - 2) + "##", false},
      {"#" + middle.substr(1, 9999) + "#" + middle.substr(10001, 9998) + "#", false},  // three replaced
      {middle.substr(0, 9000) + "#" + middle.substr(9001, 5000) + "#" + middle.substr(14002), true},
  };
  for (const auto& c : longCases)
    EXPECT_EQ(NearestNames(middle, {c.candidate}).size(), c.near ? 1u : 0u) << c.candidate.substr(0, 12);
  EXPECT_EQ(NamesAsAlternatives({"A"}), "A");
  EXPECT_EQ(NamesAsAlternatives({"A", "B"}, "\""), "\"A\" or \"B\"");
  EXPECT_EQ(NamesAsAlternatives({"A", "B", "C"}), "A, B or C");
  EXPECT_EQ(NamesAsAlternatives({}), "");
}
