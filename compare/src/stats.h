// The statistics of several builds' runs, row by row: each cell's spread and whether it
// is steady, each ratio's estimate, interval and verdict, and the machine's changes of
// speed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace opcost_compare {

// The middle value; for an even count, the mean of the two middle ones.
double median(std::vector<double> values);

// Where the median of the values' distribution lies, by their order alone: the k-th
// smallest and the k-th largest of them, for the largest k that holds it with 95 %
// confidence: the smallest and the largest up to eight values, and under six, too few for
// that confidence, the smallest and the largest all the same.
std::pair<double, double> median_interval(std::vector<double> values);

// Where the runs of one cell lie: the median, the extremes, the median absolute
// deviation, the distance from the median within which half of the runs lie, and the
// quartiles, between which the middle half lie: the medians of the lower and the upper
// half of the runs, each holding the middle run of an odd count.
struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  double mad = 0;
  double lower_quartile = 0;
  double upper_quartile = 0;
};
Spread spread_of(const std::vector<double>& values);

// A cell is unsteady when half of its runs do not lie within 10 % of their median. Below
// the resolution the distance is held against the resolution instead, so that a cost too
// small to show is not called unsteady for its rounding. Unlike a rule on the extremes,
// this does not grow more likely as runs are added.
inline constexpr double unsteady_dispersion = 0.10;
double relative_dispersion(const Spread& spread, double resolution);
bool unsteady(const Spread& spread, double resolution);

// The two-sided Mann-Whitney U test of two sets of runs. Exact where no value occurs twice
// and exact_possible holds; otherwise the normal approximation, corrected for ties and for
// continuity, which from about ten runs a side on overstates small p-values up to tenfold.
struct MannWhitney {
  double u = 0;  // of the first set: the pairs in which its value is the larger, ties half
  double p = 1;
  bool exact = false;
};
MannWhitney mann_whitney(const std::vector<double>& x, const std::vector<double>& y);

// The exact distribution of U is counted for a side of up to exact_runs, where the count of
// the orderings of the two sides, C(m + n, m), is below 2^53: every count is then a whole
// number that a double holds exactly, and beyond it the counting loses them.
inline constexpr std::size_t exact_runs = 20;
bool exact_possible(std::size_t m, std::size_t n);

// The smallest two-sided p-value that m runs against n can give, all of one side above all
// of the other: 2 / C(m + n, m), or 1 where that is larger.
double smallest_p(std::size_t m, std::size_t n);

// A row can be called different only where its smallest p times the rows compared is at
// most the significance: below that no row of a column can stand out, whatever the runs.
bool verdict_possible(std::size_t m, std::size_t n, std::size_t rows);

// The fewest runs k that let a row be called different among `rows`: k against `other`
// runs (a build read back from a file), or k against k where other is 0. None where no k
// up to `most` can.
std::optional<std::size_t> runs_for_verdict(std::size_t rows, std::size_t other = 0, std::size_t most = 1000);

// The 1-based rank, among the m x n pairwise comparisons, at which the 95 % interval of
// the Hodges-Lehmann estimate begins (and, counted from the top, ends); 0 where m and n
// are too few for any interval of that confidence.
inline constexpr double interval_confidence = 0.95;
std::size_t interval_rank(std::size_t m, std::size_t n);

// The ratio x / y of two builds' costs: the Hodges-Lehmann estimate, the median of the
// ratios of every pair of runs, with its 95 % interval. Each figure may be off by up to its
// rounding, and the interval is widened by that: its ends come from the pairwise ratios at
// their extremes. A y that its rounding can bring to zero or below leaves its pairs' ratios
// open, and an end that they reach is infinite; the estimate is of the pairs whose y is
// positive, of which there must be one.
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

// How the runs of one build agree on one operation. All figures are in nanoseconds.
struct Cell {
  std::vector<std::optional<double>> runs;  // each run's figure, in run order; none for "overflow"
  std::vector<std::optional<double>> printed;  // each run's printed figure, whichever figure runs holds
  std::vector<std::vector<double>> trials_ns;  // each run's five trial times; none where whole seconds
  std::vector<bool> run_marks;              // each run's own "?"; not what marks the cell
  Resolution resolution;                    // of the build's program on this operation
  std::optional<Spread> spread;             // of the figures; none where every run overflowed
  double dispersion = 0;                    // relative_dispersion of the spread
  bool unsteady = false;
  std::vector<double> figures() const;      // the runs that printed one
  bool overflowed() const;                  // some run printed "overflow"
  bool below_resolution() const;            // its median is smaller than the resolution's step
};

// Fills a cell's spread, dispersion and steadiness from its runs and resolution.
void summarise(Cell& cell);

// The ratio of a build's costs to the first build's on one operation.
struct Ratio {
  enum class Kind { estimate, bound };
  Kind kind = Kind::estimate;
  // An estimate: the Hodges-Lehmann ratio within its interval. A bound, where the
  // build's cost is not resolved above zero (its median is below its resolution or not
  // positive, or the estimate's interval reaches zero): the ratio lies between 0 and value.
  double value = 0;
  double low = 0, high = 0;
  MannWhitney test;
  double adjusted_p = 1;  // over every row of this ratio's column
  std::size_t runs = 0, base_runs = 0;  // the figures tested on either side
  bool possible = false;  // verdict_possible for those and the rows compared
  // Possible, significant at 0.05 after the adjustment, and 1 outside the interval:
  // anything else is no measured difference.
  bool differs = false;
};
inline constexpr double significance = 0.05;

// A row of the comparison: a statement, and the category it is shown under.
struct Statement {
  std::string text;
  std::string category;
};

// The verdict of a ratio whose p-value is adjusted: what `differs` says.
bool measured_difference(const Ratio& ratio);

struct Row {
  Statement statement;
  std::vector<Cell> cells;                   // one per build
  // Each build but the baseline, in their order, over the baseline. None where every run
  // of either build overflowed, the baseline's median is below resolution or not
  // positive, or nothing bounds the ratio: the build's cost is not resolved above zero
  // while the baseline's median is within its rounding of zero.
  std::vector<std::optional<Ratio>> ratios;
};

// The statements that every build printed, in the order of the first build's first
// report, under its categories. The runs of one build are taken to print one catalogue.
std::vector<Statement> shared_statements(const std::vector<std::vector<Report>>& builds);

// One row per statement, in their order; every build needs at least one report, each of
// which prints every statement. The ratios divide by the build `baseline`, and their
// p-values are adjusted over these rows. Every cell is of one figure of each run.
std::vector<Row> compare(const std::vector<std::vector<Report>>& builds, const std::vector<Statement>& statements,
                         std::size_t baseline = 0, RunFigure figure = RunFigure::printed);
// The same over the shared statements.
std::vector<Row> compare(const std::vector<std::vector<Report>>& builds, std::size_t baseline = 0,
                         RunFigure figure = RunFigure::printed);

// The machine's speed changed while one build ran: its runs fall into two groups, and on
// most operations whose cost it resolves the slower group's median exceeds the faster
// one's by more than mood_factor. The machine is known to switch between speeds about 2x
// apart; a factor of 1.25 stands well above the few per cent by which steady runs differ.
inline constexpr double mood_factor = 1.25;
struct Mood {
  std::vector<std::size_t> slow_runs, fast_runs;  // 0-based, in run order
  double factor = 1;  // the median, over those operations, of slow median / fast median
  // Per operation, the two groups' medians; none where a group has no figure.
  std::vector<std::optional<double>> fast_medians, slow_medians;
};
std::optional<Mood> find_mood(const std::vector<Row>& rows, std::size_t build);

}  // namespace opcost_compare
