// The settings records of plots: the frame of a plot (FramePlotOptions) and the styles of its
// lines (LinePlotOptions), with their option types "FramePlotOptions" and "LinePlotOptionsArray"
// for LuaCheckOptions.
//
// "FramePlotOptions": the value is itself an options list whose names are the fields below (list
// order Xmin, Xmax, Ymin, Ymax, XLMargin, XRMargin, YLMargin, YRMargin, LineWidth, Color, FontSize,
// Font, XLabel, YLabel, FirstXTick, dXTick, NMinorXTick, FirstYTick, dYTick, NMinorYTick, XFormat,
// YFormat, XAxis, YAxis). Text fields point to the interpreter's texts, valid during the call.
//
// "LinePlotOptionsArray": the value is a table whose keys are line numbers 1 to
// kMaximumPlotLines and whose values are options lists of LineWidth, LineColor, PointSize and
// PointColor. The array grows to the largest key; new entries are copies of entry 1, or zero when
// the array was empty. Keys not given leave their entries as they are.
#pragma once

#include <cstdint>
#include <vector>

struct FramePlotOptions {
  double Xmin = 0.0;
  double Ymin = 0.0;
  double Xmax = 0.0;
  double Ymax = 0.0;
  double XLMargin = 0.0;
  double YLMargin = 0.0;
  double XRMargin = 0.0;
  double YRMargin = 0.0;
  double LineWidth = 0.0;
  uint32_t Color = 0;
  double FontSize = 0.0;
  const char* Font = nullptr;
  const char* XLabel = nullptr;
  const char* YLabel = nullptr;
  double FirstXTick = 0.0;
  double dXTick = 0.0;
  int NMinorXTick = 0;
  double FirstYTick = 0.0;
  double dYTick = 0.0;
  int NMinorYTick = 0;
  const char* XFormat = nullptr;
  const char* YFormat = nullptr;
  double XAxis = 0.0;
  double YAxis = 0.0;
};

struct LinePlotOptions {
  double LineWidth = 0.0;
  uint32_t LineColor = 0;
  double PointSize = 0.0;
  uint32_t PointColor = 0;
};

// The line styles of a plot, entry k - 1 for line k.
struct LinePlotOptionsArray {
  std::vector<LinePlotOptions> Entries;
  int count() const { return static_cast<int>(Entries.size()); }
};

// Line numbers of a "LinePlotOptionsArray" value run from 1 to this.
inline constexpr int kMaximumPlotLines = 1024;
