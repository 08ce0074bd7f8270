// Medians, the spread rule and the ratios of several builds' runs, row by row.
#pragma once

#include <optional>
#include <vector>

#include "report.h"

namespace opcost_compare {

// The middle value; for an even count, the mean of the two middle ones.
double median(std::vector<double> values);

// The report's rule for an unsteady result, applied to any set of values: the spread
// between the largest and smallest exceeds 40 % of their mean.
bool spread_exceeds(const std::vector<double>& values);

// How the runs of one build agree on one operation.
struct Cell {
  std::vector<double> runs;  // the Mics/N of each run, in run order
  double median = 0;
  bool runs_disagree = false;  // the spread rule across the runs
  bool run_marked = false;     // some run's own table marked it "?"
  bool marked() const { return runs_disagree || run_marked; }
  bool below_resolution() const { return opcost_compare::below_resolution(median); }
};

// A ratio of medians. Absent when the base median is below the report's resolution (or
// negative): there is nothing then to divide by. A median below resolution over a base
// above it gives only a bound: the ratio is less than resolution / base.
struct Ratio {
  double value = 0;
  bool at_most = false;
};
std::optional<Ratio> ratio(double median, double base_median);

struct Row {
  int operation = 0;                         // index into operations()
  std::vector<Cell> cells;                   // one per build
  std::vector<std::optional<Ratio>> ratios;  // build j + 1 over build 0
};

// One row per operation in catalogue order; every build needs at least one report.
std::vector<Row> compare(const std::vector<std::vector<Report>>& builds);

}  // namespace opcost_compare
