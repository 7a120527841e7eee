// The text buffer, appends to bare heap strings and the column number formatter.
#include "host/dynamic_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

TEST(DynamicString, GrowsByDoublingWithRoomForOneWindow) {
  DynamicString s = InitDynamicString();
  EXPECT_EQ(s.text, nullptr);
  ASSERT_EQ(sprintfAdd(&s, "%c", 'a'), 0);
  EXPECT_EQ(s.capacity, 1024u);
  EXPECT_EQ(s.length, 1u);
  // Length 1 and capacity 1024 leave fewer than 1024 bytes of room: the next append doubles.
  ASSERT_EQ(sprintfAdd(&s, "%s", "b"), 0);
  EXPECT_EQ(s.capacity, 2048u);
  EXPECT_STREQ(s.text, "ab");
  FreeDynamicString(&s);
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.capacity, 0u);
  ASSERT_EQ(sprintfAdd(&s, "%d", 42), 0);
  EXPECT_EQ(s.capacity, 1024u);
  EXPECT_STREQ(s.text, "42");
  FreeDynamicString(&s);
}

TEST(DynamicString, LongPiecesAreKeptWhole) {
  const std::string piece(1500, 'x');
  for (int window : {0, 1, 16, 1024}) {
    DynamicString s = InitDynamicString();
    sprintfAdd(&s, "%s", "<");
    int status = window == 0 ? sprintfAdd(&s, "%s", piece.c_str())
                             : sprintfAdd(&s, window, "%s", piece.c_str());
    ASSERT_EQ(status, 0);
    sprintfAdd(&s, "%s", ">");
    EXPECT_EQ(s.length, piece.size() + 2) << "window " << window;
    EXPECT_EQ(std::string(s.text), "<" + piece + ">");
    EXPECT_LE(s.length, s.capacity);
    FreeDynamicString(&s);
  }
}

TEST(DynamicString, ManySmallPiecesBuildTheWholeText) {
  DynamicString s = InitDynamicString();
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(sprintfAdd(&s, "%d,", i), 0);
    expected += std::to_string(i) + ",";
  }
  EXPECT_EQ(s.length, expected.size());
  EXPECT_EQ(std::string(s.text), expected);
  EXPECT_LT(s.capacity, 2 * expected.size() + 2048);  // geometric growth, not per piece
  FreeDynamicString(&s);
}

TEST(HeapStringAppend, CountsCharactersAndGrowsToFit) {
  char* text = static_cast<char*>(std::malloc(1));
  text[0] = '\0';
  EXPECT_EQ(sprintfAdd(&text, "%s=%d", "n", 12), 4);
  EXPECT_STREQ(text, "n=12");
  // Far longer than the guaranteed room of 2024 characters.
  const std::string piece(5000, 'y');
  EXPECT_EQ(sprintfAdd(&text, "%s", piece.c_str()), 5000);
  EXPECT_EQ(std::strlen(text), 5004u);
  EXPECT_EQ(std::string(text).substr(4), piece);
  // Nothing appended is a count of 0, not a failure.
  EXPECT_EQ(sprintfAdd(&text, "%s", ""), 0);
  std::free(text);
}

TEST(NumberFormatting, FindPower) {
  EXPECT_EQ(findPower(0.05), -2);
  EXPECT_EQ(findPower(150.0), 2);
  EXPECT_EQ(findPower(0.0), 0);
  EXPECT_EQ(findPower(-9.99), 0);
  EXPECT_EQ(findPower(1e-300), -300);
  EXPECT_EQ(findPower(1e300), 300);
  EXPECT_EQ(findPower(0.001), -3);
  EXPECT_EQ(findPower(0.00099999), -4);
  EXPECT_EQ(findPower(2.2250738585072014e-308), -308);
  EXPECT_EQ(findPower(4.9e-324), -324);  // denormal
  EXPECT_EQ(findPower(150.0, 3), 5);
  // Ends for values without an exponent.
  EXPECT_EQ(findPower(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(findPower(std::nan("")), 0);
}

TEST(NumberFormatting, NumberToStringMaxWidth) {
  struct Case {
    double x;
    int width;
    const char* text;
  };
  const Case cases[] = {
      {3.14159265, 8, " 3.14159"},
      {3.14159265, 6, " 3.142"},
      {-3.14159265, 6, "-3.142"},
      {99.96, 4, " 100"},
      {0.0001234, 10, " 1.234e-4"},
      {0.000999, 6, " 1e-3"},
      {1234567, 6, " 1.2e6"},
      {0, 4, " 0"},
      {0, 3, "0"},
      {1, 3, " 1"},
      {-0.0, 4, " -0"},
      {0.05, 6, " 0.05"},
      {std::numeric_limits<double>::infinity(), 8, "inf"},
      // A finite number is never shown as inf: the narrowest form, even when wider than asked.
      {5, 3, " 5"},
      {-5, 3, "-5"},
      {1234567, 4, " 1e6"},
      {1234567, 3, " 1e6"},
      {1e100, 3, " 1e100"},
      // Rounding up to the next power of ten keeps a one-digit mantissa, for either sign.
      {-0.000999, 6, "-1e-3"},
      {9.96e6, 6, " 1e7"},
      // Fields wider than any double's digits: the rounding step underflows, the number is
      // shown as it is (never nan, never inf).
      {0, 400, " 0"},
      {1, 400, " 1"},
      {-3.14159265, 400, "-3.14159"},
      {1.5e-300, 400, " 1.5e-300"},
      {2.5e300, 400, " 2.5e+300"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numberToStringMaxWidth(c.x, c.width), c.text) << c.x << " width " << c.width;
  EXPECT_EQ(numberToStringMaxWidth(1e-5, 3), "0");  // too small for the field
  EXPECT_EQ(numberToStringMaxWidth(std::nan(""), 6), "nan");  // plain form, no leading blank
  EXPECT_EQ(numberToStringMaxWidth(-std::numeric_limits<double>::infinity(), 6), "-inf");
}

TEST(NumberFormatting, RoundToDigitAndBlankFill) {
  EXPECT_EQ(RoundToDigit(2.5, 0), 3.0);
  EXPECT_EQ(RoundToDigit(-2.5, 0), -3.0);
  EXPECT_NEAR(RoundToDigit(3.14159, 2), 3.14, 1e-6);
  EXPECT_EQ(blankFill(10, 3), std::string(7, ' '));
  EXPECT_EQ(blankFill(3, 3), " ");
  EXPECT_EQ(blankFill(3, 5), " ");
  EXPECT_EQ(blankFill(0, 0), " ");
}
