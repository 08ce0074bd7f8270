// The comparison as a chart, drawn by gnuplot.
#pragma once

#include <filesystem>
#include <string>

#include "comparison.h"

namespace opcost_compare {

// One mark per build and operation on a logarithmic axis of nanoseconds that fits the
// data, operations grouped by category: at the median, with a whisker from the smallest to
// the largest run; hollow where the cell is unsteady, and a "<" at the resolution where the
// median is below it. Writes prefix.svg and prefix.png.
// Throws std::runtime_error with gnuplot's own words when it fails.
void draw_chart(const Comparison& comparison, const std::filesystem::path& prefix, double timeout_seconds);

// The gnuplot script and its data, apart so that they can be checked without gnuplot.
struct ChartSource {
  std::string script;
  std::string data;
};
// The script reads its data from chart.dat and draws chart.svg and chart.png, all in its
// working directory.
ChartSource chart_source(const Comparison& comparison);

}  // namespace opcost_compare
