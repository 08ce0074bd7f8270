// The comparison as a chart, drawn by gnuplot.
#pragma once

#include <string>
#include <string>

#include "comparison.h"

namespace opcost_compare {

// How far a cell's whisker reaches: over the middle half of its runs, or from the smallest
// run to the largest, where one slow run can draw the longest line of the chart.
enum class Whiskers { middle_half, extremes };

// Two panels that share their rows, operations grouped by category. On the left, one mark
// per build and operation at its median on a logarithmic axis of nanoseconds that fits
// the data, with a whisker over its runs; hollow where the cell is unsteady; a median
// below resolution is a bound, a triangle pointing down the axis at the resolution, with
// no whisker. On the right, each build's ratio to the baseline with its interval, on a
// logarithmic axis around 1: solid where it is a measured difference, hollow where not.
// Drawn as SVG and as PNG. Throws std::runtime_error with gnuplot's own words when it
// fails.
struct Drawing {
  double timeout_seconds = 60;  // how long gnuplot may take: as long as a run may
  Whiskers whiskers = Whiskers::middle_half;
};
struct Drawn {
  std::string svg, png;
};
Drawn draw_chart(const Comparison& comparison, const Drawing& drawing);

// The gnuplot script and its data, apart so that they can be checked without gnuplot.
struct ChartSource {
  std::string script;
  std::string data;
};
// The script reads its data from chart.dat and draws chart.svg and chart.png, all in its
// working directory.
ChartSource chart_source(const Comparison& comparison, Whiskers whiskers = Whiskers::middle_half);

}  // namespace opcost_compare
