/*
 * Puts the figures of a comparison into the text that people read: costs, ratios, throughputs,
 * marks, and sentences about the runs. The function shown gathers them, going through the rows
 * once to turn cells and ratios into strings, then adding the summary and the legend. The legend
 * comes last because it explains only those marks that the finished rows hold. Interval ends and
 * upper bounds are rounded outwards, so that the text never claims more than was measured. Build
 * names pass through the NameForm that the caller gives.
 */
#include "cells.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cycles.h"
#include "verdicts.h"

namespace opcost_compare {

namespace {

// The decimals that give a positive value three significant digits: none from 100 on.
int three_digit_decimals(double size) { return std::max(0, 2 - static_cast<int>(std::floor(std::log10(size)))); }

// A cost in nanoseconds with as many decimals as tell it apart from its neighbours at
// about three significant digits: 0.27, 2.62, 28.2, 304, 11834. Two decimals at most, the
// printed figures' own, but where the figure resolves a finer step, down to that step:
// 0.273 at a step of 0.001.
std::string cost_text(double ns, double step) {
  if (ns == 0) ns = 0;  // "-0.00" is noise in a median
  double size = std::fabs(ns);
  // Sizes under a thousandth, zero among them, skip the logarithm: that of zero is minus infinity,
  // which no int can hold.
  int significant = size < 1e-3 ? 3 : three_digit_decimals(size);
  // The decimals that the step itself needs: 3 for a step of 0.001, 2 for 0.02. The small
  // allowance keeps a logarithm that comes out a hair above 3 from being rounded up to 4.
  int resolved = step > 0 ? static_cast<int>(std::ceil(-std::log10(step) - 1e-9)) : 2;
  // A median of 0.273 would take 3 decimals for its digits. A step of 0.001 allows them and gives
  // "0.273"; a step of 0.02 allows 2 and gives "0.27". A large cost is held by its digits instead:
  // 28.2 has one decimal at either step.
  int decimals = std::min(significant, std::max(2, resolved));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, ns);
  return text;
}

// A cycle time as the speed-change text gives it: to the picosecond.
std::string ns_text(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ns", ns);
  return text;
}

// A ratio to two decimals, or three digits from 10 on. The ends of an interval and a
// bound are rounded outwards, so that they still hold what they held; the allowance keeps
// 0.1 from becoming 0.11 through the rounding of its binary form.
enum class Rounding { nearest, down, up };
std::string ratio_number(double value, Rounding rounding = Rounding::nearest, int decimals = 2) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The factor that brings the last digit shown to the units, where floor and ceil act. Rounding
  // 0.581 up goes through 58.1 and 59 to 0.59; 12.34 is scaled by 10 and becomes 12.4.
  double scale = value < 10 ? std::pow(10.0, decimals) : std::pow(10.0, 2 - std::floor(std::log10(value)));
  if (rounding == Rounding::down) value = std::floor(value * scale + 1e-9) / scale;
  if (rounding == Rounding::up) value = std::ceil(value * scale - 1e-9) / scale;
  if (value == 0) value = 0;  // a bound just below zero is "<0.00", not "<-0.00"
  char text[64];
  // The size is tested again because rounding may have moved it: 9.999 rounded up is 10 by now and
  // prints as "10.0", not "10.00".
  if (value < 10) std::snprintf(text, sizeof text, "%.*f", decimals, value);
  else std::snprintf(text, sizeof text, "%#.3g", value);
  return text;
}

// Three significant digits, and no exponent: 0.412, 29.3, 140, 1234.
std::string three_digits(double value) {
  char text[64];
  // The value must be above zero, since its logarithm sets the decimals: 0.412 gets three, 29.3
  // one, and from 100 on there are none.
  std::snprintf(text, sizeof text, "%.*f", three_digit_decimals(value), value);
  return text;
}

// An interval's ends with as many decimals, up to four, as keep them on the side of 1 and
// of 0 that they are on: 0.98-0.999, not 0.98-1.00.
std::string interval_text(double low, double high) {
  // Both ends get the same number of decimals. For 0.98 and 0.9985, two decimals would show the
  // upper end as 1.00, which is no longer below 1, so three are tried and give "0.980-0.999".
  for (int decimals = 2;; ++decimals) {
    std::string low_text = ratio_number(low, Rounding::down, decimals);
    std::string high_text = ratio_number(high, Rounding::up, decimals);
    double shown_low = std::stod(low_text), shown_high = std::stod(high_text);
    // Compares what a reader would see, parsed back from the text, with the true ends. At four
    // decimals the text is accepted as it is, so the loop ends even for an end that lies closer to
    // 1 or 0 than that.
    bool clear = !(low > 1 && shown_low <= 1) && !(high < 1 && shown_high >= 1) && !(low > 0 && shown_low <= 0);
    if (clear || decimals == 4) return low_text + "-" + high_text;
  }
}

// One count stands for all builds where they have equally many runs; otherwise each build is
// listed with its own. There must be at least one build, as the first count is read without a
// test.
std::string runs_summary(const Comparison& c, NameForm form) {
  std::string figure = c.figure == RunFigure::fastest_trial
                           ? "Median of each run's fastest trial, net of the empty loop's fastest, in "
                           : "Median of each run's printed cost, net of the empty loop, in ";
  std::string text = figure +
                     (c.unit == CostUnit::cycles ? "cycles (each run's ns over its processor's cycle time)"
                                                 : "nanoseconds") +
                     " per iteration, ± the median absolute deviation in % of it, of ";
  std::vector<std::size_t> counts;
  for (const Build& build : c.builds) counts.push_back(build.runs.size());
  bool same = std::all_of(counts.begin(), counts.end(), [&](std::size_t n) { return n == counts[0]; });
  if (same) return text + plural(static_cast<long long>(counts[0]), "run", "runs") + " of each build.";
  text += "the runs of each build (";
  for (std::size_t b = 0; b < c.builds.size(); ++b)
    text += (b ? ", " : "") + form(c.builds[b].name) + ": " + std::to_string(counts[b]);
  return text + ").";
}

// The verdicts' rules with a mark, in their order, and the mark of one that varies.
std::vector<const WhyRule*> marked_rules() {
  // The pointers lead into what why_rules() returns, so that has to outlive this list.
  std::vector<const WhyRule*> marked;
  for (const WhyRule& rule : why_rules())
    if (*rule.mark) marked.push_back(&rule);
  marked.push_back(&varies_why);
  return marked;
}

// The mark of a build's figure for a row, from the verdict that its code holds; none where
// the figure is the statement's own work, or nobody read the code.
std::string why_mark(const Build& build, const std::string& text) {
  // The rule is matched by name. Without a code record, or with a rule that has no mark, the
  // result is empty, and shown stores that so that each build keeps its place in the row.
  const RowCode* code = code_of(build, text);
  for (const WhyRule* rule : marked_rules())
    if (code && code->why_rule == rule->name) return rule->mark;
  return "";
}

// What the symbols of the human forms mean; of the marks, those that a row shown has.
std::vector<std::pair<std::string, std::string>> legend(const Comparison& c, NameForm form, Intervals intervals,
                                                        const std::vector<ShownRow>& rows) {
  // The run marks of a cell can stand together, as in "?!", so they are searched; the mark from
  // the code stands alone and is compared whole.
  auto shown_anywhere = [&](const std::string& mark) {
    for (const ShownRow& row : rows)
      for (std::size_t b = 0; b < row.marks.size(); ++b)
        if (row.marks[b].find(mark) != std::string::npos || row.why[b] == mark) return true;
    return false;
  };
  char threshold[16];
  std::snprintf(threshold, sizeof threshold, "%.0f %%", unsteady_dispersion * 100);
  std::vector<std::pair<std::string, std::string>> marks = {
      {"?", std::string("unsteady: that half reaches farther than ") + threshold +
                " (of the resolution, for a smaller median); the runs' own \"?\" are kept in the JSON"},
      {"!", "some runs printed \"overflow\"; the figures are those of the others"}};
  for (const WhyRule* rule : marked_rules()) marks.emplace_back(rule->mark, rule->meaning);
  std::vector<std::pair<std::string, std::string>> entries = {
      {"±3%", "half of the runs lie within 3 % of the median"},
      {"<0.02", c.figure == RunFigure::fastest_trial
                    ? "below the resolution of the program on that row (one tick of its trials' clock over n)"
                    : "below the resolution of the program on that row (one clock step over the 5n executions, "
                      "or the printed step if coarser)"}};
  // The marks go between the cost entries and the ratio entries, which are there for any
  // comparison.
  for (const auto& mark : marks)
    if (shown_anywhere(mark.first)) entries.push_back(mark);
  std::vector<std::pair<std::string, std::string>> ratios = {
          intervals == Intervals::shown
              ? std::pair<std::string, std::string>{"0.55 (0.52-0.58)",
                                                    "the ratio to " + form(c.builds[c.baseline].name) +
                                                        " (Hodges-Lehmann) and its 95 % interval, widened by the "
                                                        "figures' rounding: a measured difference"}
              : std::pair<std::string, std::string>{"0.55", "the ratio to " + form(c.builds[c.baseline].name) +
                                                                " (Hodges-Lehmann): a measured difference; --wide "
                                                                "shows its 95 % interval"},
          {"≈1", "no measured difference: not significant at 0.05 (Mann-Whitney, Benjamini-Hochberg over the "
                 "column), the interval holds 1, or the runs are too few for any verdict"},
          {"<0.15", "at most this ratio, and no more is known: the build's cost is not resolved above zero (its "
                    "median is below resolution or not positive, or the interval reaches zero), so it is called "
                    "neither faster nor slower"},
          {"n/a", "no ratio: every run of either build overflowed, the " + form(c.builds[c.baseline].name) +
                      " median is below resolution or not positive, or nothing bounds it (the build's cost is not "
                      "resolved above zero while the " +
                      form(c.builds[c.baseline].name) + " median is within its rounding of zero)"}};
  entries.insert(entries.end(), ratios.begin(), ratios.end());
  // Asks the comparison rather than the rows' text, by the same test that shown uses to set its
  // throughputs flag.
  if (has_throughputs(c))
    entries.emplace_back("29.3 GB/s", "a throughput: the bytes or items that one execution handles, as its row "
                                      "says, over the median's nanoseconds; \">\" before it where the median is below "
                                      "its resolution: at least so much");
  return entries;
}

}  // namespace

// A cell without a spread has no run left to take a median of. One below resolution shows only the
// step, without a dispersion: at a step of 0.02 it is "<0.02".
std::string median_text(const Cell& cell) {
  if (!cell.spread) return "overflow";
  if (cell.below_resolution()) return "<" + cost_text(cell.resolution.step, cell.resolution.step);
  char spread[32];
  // The dispersion is a fraction of the median: 0.03 prints as " ±3%".
  std::snprintf(spread, sizeof spread, " ±%.0f%%", cell.dispersion * 100);
  return cost_text(cell.spread->median, cell.resolution.step) + spread;
}

// Gives nothing where the code record is absent or names no amount handled, or where no run gave a
// figure.
std::optional<Throughput> throughput(const Build& build, const std::string& text, const Cell& cell) {
  const RowCode* code = code_of(build, text);
  if (!code || code->handles <= 0 || !cell.spread) return std::nullopt;
  bool below = cell.below_resolution();
  // Below resolution the true time is somewhere under the step, so dividing by the step gives the
  // least throughput possible, and the result is flagged as "at least".
  double ns = below ? cell.resolution.step : cell.spread->median;
  // Written as a negation so that a NaN is turned away along with zero and negative medians.
  if (!(ns > 0)) return std::nullopt;
  // Bytes per nanosecond equal 10^9 bytes per second, so no factor is needed: 4096 bytes in 140 ns
  // are 29.257, shown as "29.3 GB/s".
  return Throughput{code->handles / ns, below, code->handles_unit == "bytes" ? "GB/s" : "G items/s"};
}

std::string throughput_text(const std::optional<Throughput>& throughput) {
  if (!throughput) return "";
  return (throughput->at_least ? ">" : "") + three_digits(throughput->per_ns) + " " + throughput->unit;
}

// Stops at the first figure found. Cells are matched to builds by index, so each row holds its
// cells in the order of c.builds.
bool has_throughputs(const Comparison& c) {
  for (const Row& row : c.rows)
    for (std::size_t b = 0; b < row.cells.size(); ++b)
      if (throughput(c.builds[b], row.statement.text, row.cells[b])) return true;
  return false;
}

// The "!" is for a cell where some runs overflowed and others did not. Without a spread the
// median's text already reads "overflow", and the mark would repeat it.
std::string mark_text(const Cell& cell) {
  return std::string(cell.unsteady ? "?" : "") + (cell.spread && cell.overflowed() ? "!" : "");
}

std::string ratio_text(const std::optional<Ratio>& ratio, Intervals intervals) {
  if (!ratio) return "n/a";
  // A bound is rounded up, since "at most 0.142" stays true as "<0.15" but not as "<0.14". It is
  // handled before differs is looked at, so a bound never shows as "≈1".
  if (ratio->kind == Ratio::Kind::bound) return "<" + ratio_number(ratio->value, Rounding::up);
  if (!ratio->differs) return "≈1";
  if (intervals == Intervals::left_out) return ratio_number(ratio->value);
  return ratio_number(ratio->value) + " (" + interval_text(ratio->low, ratio->high) + ")";
}

// Tests in the same order as ratio_text, so that the verdict and the text of one ratio agree; a
// change to one needs the same change in the other.
Verdict verdict(const std::optional<Ratio>& ratio) {
  if (!ratio) return Verdict::none;
  if (ratio->kind == Ratio::Kind::bound) return Verdict::bound;
  if (!ratio->differs) return Verdict::same;
  return ratio->value < 1 ? Verdict::faster : Verdict::slower;
}

std::string as_is(const std::string& name) { return name; }

std::string ratio_name(const Comparison& c, std::size_t b, NameForm form) {
  return form(c.builds[b].name) + "/" + form(c.builds[c.baseline].name);
}

// This order is that of the ratio columns. The ratios of a row must be stored in the same order,
// since shown puts names and ratios side by side by position alone.
std::vector<std::size_t> ratio_builds(const Comparison& c) {
  std::vector<std::size_t> builds;
  for (std::size_t b = 0; b < c.builds.size(); ++b)
    if (b != c.baseline) builds.push_back(b);
  return builds;
}

// Runs are counted from 0 inside and from 1 in the text: 0, 2 and 4 become "runs 1, 3 and 5", and
// 0 alone becomes "run 1".
std::string runs_text(const std::vector<std::size_t>& runs) {
  std::string text = runs.size() == 1 ? "run " : "runs ";
  for (std::size_t i = 0; i < runs.size(); ++i)
    text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + std::to_string(runs[i] + 1);
  return text;
}

// To be called only for a build that has a mood, as the entry is dereferenced without a test. With
// equally many slow and fast runs, the slow ones are named.
std::string mood_text(const Comparison& c, std::size_t b, NameForm form) {
  const Mood& mood = *c.moods.at(b);
  // The smaller group is the one that stands out.
  bool slow = mood.slow_runs.size() <= mood.fast_runs.size();
  const auto& runs = slow ? mood.slow_runs : mood.fast_runs;
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.1fx", mood.factor);
  return "the machine's speed changed during the comparison: " + runs_text(runs) + " of " + form(c.builds[b].name) +
         (runs.size() == 1 ? " was " : " were ") + factor + (slow ? " slower" : " faster");
}

// Empty for a build that is not the user's own or that lacks no flag, so a caller can tell from
// the text whether there is anything to say.
std::string lacking_flags_text(const Build& build, NameForm form) {
  if (!build.user || build.user->lacking.empty()) return "";
  std::string flags;
  for (const std::string& flag : build.user->lacking) flags += " " + form(flag);
  return form(build.name) + ", built with its own compiler and flags, lacks the harness's own" + flags +
         ": without them a compiler may fold or inline library calls, or move work into or out of the timed "
         "loops, and a row may not time what its statement says";
}

// Builds are grouped by target in the order in which the targets first appear, for instance "i686
// (flat, optimised), not recorded (old)". With a single target there is nothing to tell, and the
// text is empty.
std::string targets_text(const Comparison& c, NameForm form) {
  std::vector<std::pair<std::string, std::string>> targets;  // each with its builds' names
  for (const Build& build : c.builds) {
    // A build without a target counts as a group of its own, so it also brings out the sentence
    // beside builds that all name the same processor.
    std::string target = build.target.empty() ? "not recorded" : build.target;
    auto same = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.first == target; });
    if (same == targets.end()) targets.emplace_back(target, form(build.name));
    else same->second += ", " + form(build.name);
  }
  if (targets.size() < 2) return "";
  std::string text = "The builds are for different processors:";
  for (std::size_t t = 0; t < targets.size(); ++t)
    text += (t ? ", " : " ") + targets[t].first + " (" + targets[t].second + ")";
  return text + ".";
}

std::string lacking_text(const Comparison& c, std::size_t b, NameForm form) {
  const std::vector<std::string>& lacks = c.lacking.at(b);
  std::string text = form(c.builds[b].name) + " lacks " + std::to_string(lacks.size()) +
                     (lacks.size() == 1 ? " row that another build has; it is" : " rows that another build has; they are") +
                     " left out:";
  // The statements on lines of their own, as many to a line as fit a terminal's 100 columns.
  constexpr std::size_t width = 96;
  // The line being filled, without its indent of two, which brings 96 to 98 columns.
  std::string line;
  for (std::size_t i = 0; i < lacks.size(); ++i) {
    // The comma belongs to the item, so it is counted in the width and a line never starts with
    // one.
    std::string item = "\"" + form(lacks[i]) + "\"" + (i + 1 < lacks.size() ? "," : "");
    // A line is closed only once it holds something: a statement longer than the width gets a line
    // to itself and is not split.
    if (!line.empty() && line.size() + 1 + item.size() > width) {
      text += "\n  " + line;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + item;
  }
  // The last line is still waiting when the loop ends, so it is added here.
  return text + "\n  " + line;
}

std::string speed_change_text(const Build& build, NameForm form) {
  std::vector<std::size_t> changed = speed_changed_runs(build);
  if (changed.empty()) return "";
  std::string text = "the processor's speed changed during " + runs_text(changed) + " of " + form(build.name);
  if (changed.size() == 1) {
    // Both cycle times are read without a test, which relies on speed_changed_runs naming only
    // runs that have the two of them.
    const Run& run = build.runs[changed[0]];
    return text + ": its cycle time went from " + ns_text(*run.cycle_ns_before) + " to " +
           ns_text(*run.cycle_ns_after);
  }
  char share[16];
  std::snprintf(share, sizeof share, "%.0f %%", speed_change_share * 100);
  return text + ": the cycle time after each differs from the one before by more than " + share;
}

std::string choice_text(const Comparison& c) {
  if (c.choice.all()) return "";
  // Names the options that narrowed the rows. At least one of the two lists is filled here if
  // all() stands for no choice, so an empty one points to the other.
  std::string by = c.choice.statements.empty() ? "--category" : c.choice.categories.empty() ? "--rows" : "--rows, --category";
  std::string count = std::to_string(c.rows.size());
  return "Rows chosen: " + count + " of " + std::to_string(c.shared) + " (" + by +
         "); the p-values of each column are adjusted over these " + count + ".";
}

// The result keeps pointers to the rows of c, so c has to outlive it and its rows must not move
// meanwhile.
Shown shown(const Comparison& c, NameForm form, Intervals intervals) {
  Shown s;
  for (const Build& build : c.builds) s.builds.push_back(form(build.name));
  for (std::size_t b : ratio_builds(c)) s.ratio_names.push_back(ratio_name(c, b, form));
  int group = -1;
  for (const Row& row : c.rows) {
    // Compared with the row just before, so rows of one category have to stand together:
    // categories A, A, B give groups 0, 0, 1, but A, B, A would give three groups. Only the first
    // row of a group carries the heading.
    bool starts = s.rows.empty() || s.rows.back().category_name != row.statement.category;
    if (starts) ++group;
    ShownRow line{&row, starts ? row.statement.category : "", row.statement.category, group, row.statement.text,
                  {}, {}, {}, {}, {}};
    for (std::size_t b = 0; b < row.cells.size(); ++b) {
      // The conversion to cycles can give nothing, and the cell then reads "n/a" without marks.
      std::optional<Cell> cell = c.unit == CostUnit::cycles ? cell_in_cycles(row.cells[b], c.builds[b]) : row.cells[b];
      line.medians.push_back(cell ? median_text(*cell) : "n/a");
      line.marks.push_back(cell ? mark_text(*cell) : "");
      line.why.push_back(why_mark(c.builds[b], row.statement.text));
      // Takes the row's own cell and not the converted one, because a throughput is reckoned per
      // nanosecond whatever unit the costs are shown in.
      line.throughputs.push_back(throughput_text(throughput(c.builds[b], row.statement.text, row.cells[b])));
    }
    for (const auto& ratio : row.ratios) line.ratios.push_back(ratio_text(ratio, intervals));
    s.rows.push_back(std::move(line));
  }
  s.throughputs = has_throughputs(c);
  s.summary = runs_summary(c, form);
  if (std::string targets = targets_text(c, form); !targets.empty()) s.summary += " " + targets;
  s.choice = choice_text(c);
  // Needs the finished rows, whose marks decide which entries it has.
  s.legend = legend(c, form, intervals, s.rows);
  return s;
}

}  // namespace opcost_compare
