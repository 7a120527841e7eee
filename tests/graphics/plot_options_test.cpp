// The option types of plot settings: the 24 frame fields by name, the line styles by line number,
// with the growth rule of the style array.
#include "graphics/plot_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../host/script_fixture.h"
#include "host/options.h"

namespace {

// The option table below holds the addresses of these two objects, so a script writes straight
// into them and the tests read the result here.
FramePlotOptions gFrame;
LinePlotOptionsArray gLines;

// Parses the first script argument into the globals; the row of null pointers ends the table. The
// two strings go back to Lua so that a script can check them itself.
int ParsePlotOptions(lua_State* L) {
  const LuaOptionsType options[] = {{"Frame", "FramePlotOptions", &gFrame},
                                    {"Lines", "LinePlotOptionsArray", &gLines},
                                    {nullptr, nullptr, nullptr}};
  LuaCheckOptions(L, 1, options);
  lua_pushstring(L, gFrame.XLabel != nullptr ? gFrame.XLabel : "(none)");
  lua_pushstring(L, gFrame.Font != nullptr ? gFrame.Font : "(none)");
  return 2;
}

class PlotOptions : public ScriptTest {
 protected:
  // The globals outlive a single test, so both are reset here. Within one test they keep their
  // contents from one Run to the next, which the line style test relies on.
  void SetUp() override {
    ScriptTest::SetUp();
    gFrame = FramePlotOptions{};
    gLines = LinePlotOptionsArray{};
    lua_pushcfunction(L, korvan::LuaProtected<ParsePlotOptions>);
    lua_setglobal(L, "parse");
  }
};

}  // namespace

// Most numbers equal the field's place in the list, so two swapped fields would show up. 'xlabel'
// sets XLabel, which shows that case does not matter in names.
TEST_F(PlotOptions, FrameFieldsAreSetByName) {
  ASSERT_EQ(Run("local x, f = parse({{'Frame', {{'Xmin', 1}, {'Xmax', 2}, {'Ymin', 3}, {'Ymax', 4}, {'XLMargin', 5},\n"
                "  {'XRMargin', 6}, {'YLMargin', 7}, {'YRMargin', 8}, {'LineWidth', 9}, {'Color', 0xff00ff},\n"
                "  {'FontSize', 11}, {'Font', 'Times'}, {'xlabel', 'E (eV)'}, {'YLabel', 'I'}, {'FirstXTick', 15},\n"
                "  {'dXTick', 16}, {'NMinorXTick', 17}, {'FirstYTick', 18}, {'dYTick', 19}, {'NMinorYTick', -20},\n"
                "  {'XFormat', '%.1f'}, {'YFormat', 22}, {'XAxis', 23}, {'YAxis', 24}}}})\n"
                "assert(x == 'E (eV)' and f == 'Times')"),
            "");
  const FramePlotOptions& f = gFrame;
  const double doubles[] = {f.Xmin,     f.Xmax,       f.Ymin,   f.Ymax,       f.XLMargin, f.XRMargin, f.YLMargin,
                            f.YRMargin, f.LineWidth,  f.FontSize, f.FirstXTick, f.dXTick,  f.FirstYTick, f.dYTick,
                            f.XAxis,    f.YAxis};
  const double values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 18, 19, 23, 24};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) EXPECT_EQ(doubles[i], values[i]) << i;
  EXPECT_EQ(f.Color, 0xff00ffu);
  EXPECT_EQ(f.NMinorXTick, 17);
  EXPECT_EQ(f.NMinorYTick, -20);
  EXPECT_STREQ(f.YLabel, "I");
  EXPECT_STREQ(f.XFormat, "%.1f");
  // A number given for a text field arrives as its text.
  EXPECT_STREQ(f.YFormat, "22");
  // An unknown name is refused with the list of accepted names and their types; the first and last
  // entries of that list are checked.
  const std::string error = Run("parse({{'Frame', {{'Title', 'x'}}}})");
  EXPECT_NE(error.find("Error in option 1, Unrecognized option \"Title\"\n Possible values for options are:\n"
                       "Xmin [double]\nXmax [double]\nYmin [double]\n"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("XAxis [double]\nYAxis [double]\n"), std::string::npos) << error;
}

// Keys count lines from 1 while Entries counts from 0, so key 3 is Entries[2].
TEST_F(PlotOptions, LineStylesGrowToTheLargestKey) {
  // An array of one line given a style for line 3: lines 2 and 3 start as copies of line 1, then
  // line 3 gets its width.
  gLines.Entries.assign(1, LinePlotOptions{1.5, 7, 0.25, 9});
  ASSERT_EQ(Run("parse({{'Lines', {[3] = {{'LineWidth', 2}}}}})"), "");
  ASSERT_EQ(gLines.count(), 3);
  EXPECT_EQ(gLines.Entries[1].LineWidth, 1.5);
  EXPECT_EQ(gLines.Entries[1].PointColor, 9u);
  EXPECT_EQ(gLines.Entries[2].LineWidth, 2.0);
  EXPECT_EQ(gLines.Entries[2].LineColor, 7u);
  EXPECT_EQ(gLines.Entries[0].LineWidth, 1.5);
  // Keys up to the count select existing lines; an empty array grows with zero lines.
  ASSERT_EQ(Run("parse({{'Lines', {{{'PointSize', 3}}, [2] = {{'linecolor', 5}}}}})"), "");
  // The largest key here is 2, yet the count stays 3: a smaller key does not shrink the array.
  EXPECT_EQ(gLines.count(), 3);
  EXPECT_EQ(gLines.Entries[0].PointSize, 3.0);
  EXPECT_EQ(gLines.Entries[1].LineColor, 5u);
  // With no first line to copy from, the line added below the given key starts with zeros.
  gLines.Entries.clear();
  ASSERT_EQ(Run("parse({{'Lines', {[2] = {{'PointColor', 4}}}}})"), "");
  ASSERT_EQ(gLines.count(), 2);
  EXPECT_EQ(gLines.Entries[0].LineWidth, 0.0);
  EXPECT_EQ(gLines.Entries[0].PointColor, 0u);
  EXPECT_EQ(gLines.Entries[1].PointColor, 4u);

  struct Case {
    const char* value;
    const char* message;
  };
  // Covers a key just above the range, one just below, a text key and a fractional key, then an
  // unknown style name and a value that is no table.
  const Case refused[] = {
      {"{[1025] = {}}", "Error Options array for line types should only have integer keys between 1 and 1024\n"},
      {"{[0] = {}}", "integer keys between 1 and 1024"},
      {"{x = {}}", "integer keys between 1 and 1024"},
      {"{[1.5] = {}}", "integer keys between 1 and 1024"},
      {"{{{'Dash', 1}}}", "Unrecognized option \"Dash\""},
      {"5", "table expected"},
  };
  for (const Case& c : refused) {
    const std::string error = Run(std::string("parse({{'Lines', ") + c.value + "}})");
    EXPECT_NE(error.find(c.message), std::string::npos) << c.value << "\n" << error;
  }
  // None of the refused calls changed the number of lines, not even the one with key 1025.
  EXPECT_EQ(gLines.count(), 2);
}
