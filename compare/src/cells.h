// What the human forms (the terminal table, Markdown and HTML) show, worked out once:
// each cell's text, the columns' names, the summary above and the legend below.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

std::string median_text(const Cell& cell);  // "28.2 ±2%", "<0.02", "overflow"
std::string mark_text(const Cell& cell);    // "", "?" unsteady, "!" some runs overflowed
// "0.55 (0.52-0.58)", "≈1", "<0.15", "n/a"; "0.55" without its interval.
enum class Intervals { shown, left_out };
std::string ratio_text(const std::optional<Ratio>& ratio, Intervals intervals = Intervals::shown);

// What one execution of a row handles a nanosecond in a build, from the count of bytes or
// items that its statements file gives it and the build's median: bytes a ns are GB/s,
// items a ns G items/s. None where the row gives no count or the build has no figure
// above zero; where the median is below its resolution, only the least it can be is known.
struct Throughput {
  double per_ns = 0;
  bool at_least = false;
  std::string unit;  // "GB/s" or "G items/s"
};
std::optional<Throughput> throughput(const Build& build, const std::string& text, const Cell& cell);
std::string throughput_text(const std::optional<Throughput>& throughput);  // "29.3 GB/s", ">41.0 GB/s", ""
// Whether some row of some build has one: only then do the forms give them columns.
bool has_throughputs(const Comparison& comparison);

// What a ratio says of its build: cheaper than the baseline, costlier, no measured
// difference, at most a bound (the build's cost is not resolved above zero, which tells
// neither faster nor slower), or nothing, where there is no ratio.
enum class Verdict { faster, slower, same, bound, none };
Verdict verdict(const std::optional<Ratio>& ratio);

// Each writes the builds' names in a form's own way: as they are (CSV, JSON, and HTML,
// which escapes them itself), printable for the terminal, or escaped for Markdown.
using NameForm = std::string (*)(const std::string&);
std::string as_is(const std::string& name);
std::string ratio_name(const Comparison& comparison, std::size_t build, NameForm form = as_is);  // "optimised/flat"
// The builds with a ratio column, in order: all but the baseline. A row's ratios[j] is
// that of the j-th of them.
std::vector<std::size_t> ratio_builds(const Comparison& comparison);
// "run 3", "runs 2, 4 and 5": 0-based runs, numbered from 1.
std::string runs_text(const std::vector<std::size_t>& runs);
// "the machine's speed changed during the comparison: runs 2 and 5 of flat were 1.9x slower"
std::string mood_text(const Comparison& comparison, std::size_t build, NameForm form = as_is);

// "16bit lacks 2 rows that another build has; they are left out:" and, on lines of their
// own, "i1 = i2 << 3", "x = table[i & 255]"
// "The builds are for different processors: i686 (flat-ns, optimised-ns), x86-64
// (flat-x86-64-ns)."; empty where they are all for one.
std::string targets_text(const Comparison& comparison, NameForm form = as_is);
std::string lacking_text(const Comparison& comparison, std::size_t build, NameForm form = as_is);

// "the processor's speed changed during run 3 of flat: its cycle time went from 0.263 ns
// to 0.301 ns"; empty where no run's did.
std::string speed_change_text(const Build& build, NameForm form = as_is);

// "clang, built with the user's own compiler and flags, lacks the harness's own -fno-builtin
// -U_FORTIFY_SOURCE: ..."; empty for a build that lacks none of them.
std::string lacking_flags_text(const Build& build, NameForm form = as_is);

// A row as it is shown: the category is named on the first row of its group only.
struct ShownRow {
  const Row* row;
  std::string category;  // empty but on the group's first row
  std::string category_name;
  int category_index;  // the group's place among the groups shown
  std::string operation;
  std::vector<std::string> medians, marks;  // per build: median_text and mark_text
  // Per build: the mark of a figure that is not the statement's own work, from its verdict
  // (one character: "c" where the loop calls), or empty.
  std::vector<std::string> why;
  std::vector<std::string> ratios;          // per ratio column: ratio_text
  std::vector<std::string> throughputs;     // per build: throughput_text, empty where none
};

struct Shown {
  std::vector<std::string> builds;       // the builds' names
  std::vector<std::string> ratio_names;  // the ratio columns' names
  std::vector<ShownRow> rows;
  bool throughputs = false;  // some row has a throughput: the forms give them columns
  std::string summary;  // what the figures are, and of how many runs
  std::string choice;   // which rows were chosen, and so what the p-values are adjusted over; empty: all
  std::vector<std::pair<std::string, std::string>> legend;  // symbol, meaning; only the marks shown
};

Shown shown(const Comparison& comparison, NameForm form = as_is, Intervals intervals = Intervals::shown);

// "Rows chosen: 3 of 45 (--rows, --category); the p-values of each column are adjusted
// over these 3." Empty where every row is shown.
std::string choice_text(const Comparison& comparison);

}  // namespace opcost_compare
