// The comparison as a chart, drawn by gnuplot.
#pragma once

#include <filesystem>
#include <string>

#include "outputs.h"

namespace opcost_compare {

// One mark per build and operation on a logarithmic cost axis, operations grouped by
// category; a cost below the report's resolution gets a hollow mark in a shaded band at
// the low end instead of a place on the axis. Writes prefix.svg and prefix.png.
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
