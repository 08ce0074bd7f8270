// Medians, the spread rule and the ratios of several builds' runs, row by row.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "report.h"

namespace opcost_compare {

// The middle value; for an even count, the mean of the two middle ones.
double median(std::vector<double> values);

// Where the runs of one cell lie: the median, the extremes, and the median absolute
// deviation, the distance from the median within which half of the runs lie.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  double mad = 0;
};
Spread spread_of(const std::vector<double>& values);

// A cell is unsteady when half of its runs do not lie within 10 % of their median. Below
// the resolution the distance is held against the resolution instead, so that a cost too
// small to show is not called unsteady for its rounding. Unlike a rule on the extremes,
// this does not grow more likely as runs are added.
inline constexpr double unsteady_dispersion = 0.10;
double relative_dispersion(const Spread& spread, double resolution);
bool unsteady(const Spread& spread, double resolution);

// The two-sided Mann-Whitney U test of two sets of runs. Exact where one set has at most
// eight values and no value occurs twice; otherwise the normal approximation, corrected
// for ties and for continuity.
struct MannWhitney {
  double u = 0;  // of the first set: the pairs in which its value is the larger, ties half
  double p = 1;
  bool exact = false;
};
MannWhitney mann_whitney(const std::vector<double>& x, const std::vector<double>& y);

// The 1-based rank, among the m x n pairwise comparisons, at which the 95 % interval of
// the Hodges-Lehmann estimate begins (and, counted from the top, ends); 0 where m and n
// are too few for any interval of that confidence.
inline constexpr double interval_confidence = 0.95;
std::size_t interval_rank(std::size_t m, std::size_t n);

// The ratio x / y of two builds' costs: the Hodges-Lehmann estimate, the median of the
// ratios of every pair of runs, with its 95 % interval. Each figure may be off by up to its
// rounding, and the interval is widened by that: its ends come from the pairwise ratios at
// their extremes. An end that the rounding leaves open is infinite. Every y must be
// positive.
struct RatioEstimate {
  double value = 0;
  double low = 0;
  double high = 0;
};
RatioEstimate ratio_estimate(const std::vector<double>& x, double x_rounding, const std::vector<double>& y,
                             double y_rounding);

// The p-values adjusted for testing them together, by Benjamini and Hochberg: a row is
// significant at 0.05 where its adjusted value is at most 0.05, and of the rows so called,
// on average no more than 5 % differ by chance alone. In the order given.
std::vector<double> adjusted_p(const std::vector<double>& p);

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
