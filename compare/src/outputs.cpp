/*
 * Turns a comparison of benchmark runs into text for people (a terminal table and Markdown) and
 * into JSON, and reads the builds of such JSON back in. The two human forms draw their cells,
 * summary and legend from the same helpers and differ in layout and in the function that escapes
 * build names. Their rows, and those of the JSON, come from tabulate, which must run after the
 * builds are filled and before anything is written. Loading restores builds and their runs but no
 * rows or moods, so loaded builds have to go through tabulate as well. Rows, ratios and moods
 * refer to builds by index, so the order of the builds must not change after tabulating.
 */
#include "outputs.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string_view>

#include "build_info.h"
#include "schema.h"

namespace opcost_compare {

using nlohmann::json;

namespace {

// A saved comparison is nested a few levels deep and is some megabytes even for a
// thousand runs of a dozen builds; anything beyond these is not one, and would take the
// memory or the stack of this program.
constexpr int saved_depth_limit = 16;
// Keep this a whole number of MiB: read_bounded shifts it right by 20 for its message, which here
// says 64.
constexpr std::size_t saved_size_limit = 64 << 20;

// What is kept of a run's standard error, and what of that a message shows.
constexpr std::size_t kept_stderr_lines = 100;
// Counted in bytes, not characters, and without the "..." that keep_stderr appends, so a kept line
// can reach 503 bytes.
constexpr std::size_t kept_line_length = 500;
constexpr std::size_t shown_stderr_lines = 5;

// Returns the value on the first line that begins with the key, or an empty string if the file
// cannot be opened or no line matches. The key is compared as a prefix, so a longer key that
// starts with the same letters would match too.
std::string first_value(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    // Skips the separators of both files read here: PRETTY_NAME="Some Linux" and a key followed by
    // a tab, a colon and a blank both lead to the first character of the value. The loop below
    // then drops the closing quote.
    std::size_t start = line.find_first_not_of(" \t:=\"", key.size());
    if (start == std::string::npos) return "";
    std::string value = line.substr(start);
    while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return "";
}

// A cost in nanoseconds with as many decimals as tell it apart from its neighbours at
// about three significant digits: 0.27, 2.62, 28.2, 304, 11834.
std::string cost_text(double ns) {
  if (ns == 0) ns = 0;  // "-0.00" is noise in a median
  double size = std::fabs(ns);
  // Chosen from the size before rounding, so a negative cost gets the decimals of its positive
  // twin, and 9.996 is printed as 10.00.
  int decimals = size < 10 ? 2 : size < 100 ? 1 : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, ns);
  return text;
}

// A ratio to two decimals, or three digits from 10 on. The ends of an interval and a
// bound are rounded outwards, so that they still hold what they held; the allowance keeps
// 0.1 from becoming 0.11 through the rounding of its binary form.
enum class Rounding { nearest, down, up };
std::string ratio_number(double value, Rounding rounding = Rounding::nearest, int decimals = 2) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The factor that moves the last digit shown to the units place, where floor and ceil can act on
  // it. For 34.56 the logarithm is 1.5, the factor 10, and the value goes down to 34.5 or up to
  // 34.6. Zero and negative values take the first branch, so they never reach the logarithm.
  double scale = value < 10 ? std::pow(10.0, decimals) : std::pow(10.0, 2 - std::floor(std::log10(value)));
  if (rounding == Rounding::down) value = std::floor(value * scale + 1e-9) / scale;
  if (rounding == Rounding::up) value = std::ceil(value * scale - 1e-9) / scale;
  if (value == 0) value = 0;  // a bound just below zero is "<0.00", not "<-0.00"
  char text[64];
  // Compared with 10 again because the rounding may have crossed it: 9.996 rounded up is 10, which
  // is printed as 10.0.
  if (value < 10) std::snprintf(text, sizeof text, "%.*f", decimals, value);
  else std::snprintf(text, sizeof text, "%#.3g", value);
  return text;
}

// An interval's ends with as many decimals, up to four, as keep them on the side of 1 and
// of 0 that they are on: 0.98-0.999, not 0.98-1.00.
std::string interval_text(double low, double high) {
  // Tries two, three and then four decimals, the same for both ends. For 0.984 to 0.9985, two
  // decimals would give 0.98-1.00 and seem to hold 1; three give 0.984-0.999, which is returned.
  for (int decimals = 2;; ++decimals) {
    std::string low_text = ratio_number(low, Rounding::down, decimals);
    std::string high_text = ratio_number(high, Rounding::up, decimals);
    // The texts are read back so that the test below judges the numbers a reader will see, not the
    // exact ones.
    double shown_low = std::stod(low_text), shown_high = std::stod(high_text);
    bool clear = !(low > 1 && shown_low <= 1) && !(high < 1 && shown_high >= 1) && !(low > 0 && shown_low <= 0);
    // Four decimals are the last attempt, clear or not, which is what ends the loop: a low end of
    // 0.00004 is shown as 0.0000.
    if (clear || decimals == 4) return low_text + "-" + high_text;
  }
}

}  // namespace

// The order of the tests matters: a cell without a spread has no median to print, and one below
// the resolution shows the limit in place of a figure that could not be trusted. The dispersion is
// a fraction, so 0.02 becomes ±2%.
std::string median_text(const Cell& cell) {
  if (!cell.spread) return "overflow";
  if (cell.below_resolution()) return "<" + cost_text(cell.resolution.step);
  char spread[32];
  std::snprintf(spread, sizeof spread, " ±%.0f%%", cell.dispersion * 100);
  return cost_text(cell.spread->median) + spread;
}

// A cell without a spread already reads "overflow", so it gets no "!" as well. Both marks can
// occur together, as "?!", and split_mark in write_table counts on their being at the end of the
// cell.
std::string mark_text(const Cell& cell) {
  return std::string(cell.unsteady ? "?" : "") + (cell.spread && cell.overflowed() ? "!" : "");
}

// The value and the ends are shown only for a measured difference, so that test comes before the
// kind is looked at. A bound is rounded up, 0.151 to "<0.16", because rounding to nearest could
// claim less than was measured.
std::string ratio_text(const std::optional<Ratio>& ratio) {
  if (!ratio) return "n/a";
  if (!ratio->differs) return "≈1";
  if (ratio->kind == Ratio::Kind::bound) return "<" + ratio_number(ratio->value, Rounding::up);
  // An interval that reaches zero or below tells no more than its upper end.
  if (ratio->low <= 0) return "<" + ratio_number(ratio->high, Rounding::up);
  return ratio_number(ratio->value) + " (" + interval_text(ratio->low, ratio->high) + ")";
}

std::string as_is(const std::string& name) { return name; }

// Here b is an index into the builds, not the number of a ratio column; ratio_builds translates
// between the two. The form is applied to the two names separately, so the slash between them
// stays as it is.
std::string ratio_name(const Comparison& c, std::size_t b, NameForm form) {
  return form(c.builds[b].name) + "/" + form(c.builds[c.baseline].name);
}

// With build 1 of three as the baseline this gives 0 and 2, so the second ratio of a row belongs
// to build 2.
std::vector<std::size_t> ratio_builds(const Comparison& c) {
  std::vector<std::size_t> builds;
  for (std::size_t b = 0; b < c.builds.size(); ++b)
    if (b != c.baseline) builds.push_back(b);
  return builds;
}

namespace {

// Every character that Markdown could read as markup, a table's "|" included, is
// escaped with a backslash, which Markdown allows before any punctuation.
std::string markdown_text(const std::string& text) {
  std::string out;
  // Control characters are replaced first, as a raw newline would end the table row. The backslash
  // that this puts in is then escaped in turn, so that the rendered page shows \n as text.
  for (char ch : printable(text)) {
    if (std::string_view("\\`*_[]<>|~&#$!").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Columns of a text on the terminal: one per character of its UTF-8.
std::size_t columns(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a character and are not counted: "≈1" is four bytes but
  // two columns. Padding by size() would misalign the cells that hold "±" or "≈".
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xc0) != 0x80; }));
}

// The human forms share one grid: a category is named on the first row of its group.
struct Grid {
  // Two text columns, then one per build, then one per ratio. Rows must be as long as the header,
  // since write_table indexes them by the header's columns.
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  static constexpr std::size_t text_columns = 2;  // category and operation; the rest are numbers
};

// Only the build names go through the form; figures and ratios are the same text on the terminal
// and in Markdown. With code_operations the statements are set in backticks, which is how Markdown
// marks code.
Grid human_grid(const Comparison& c, bool code_operations, NameForm form) {
  Grid grid;
  grid.header = {"Category", "Operation"};
  for (const Build& build : c.builds) grid.header.push_back(form(build.name));
  for (std::size_t b : ratio_builds(c)) grid.header.push_back(ratio_name(c, b, form));
  // No category has the index -1, so the first row names its category. A category whose rows were
  // not adjacent would be named again at each new group.
  int previous = -1;
  for (const Row& row : c.rows) {
    const Operation& op = operations()[row.operation];
    std::string text = code_operations ? "`" + std::string(op.text) + "`" : op.text;
    std::vector<std::string> cells{op.category != previous ? categories()[op.category].name : "", text};
    previous = op.category;
    for (const Cell& cell : row.cells) cells.push_back(median_text(cell) + mark_text(cell));
    for (const auto& ratio : row.ratios) cells.push_back(ratio_text(ratio));
    grid.rows.push_back(cells);
  }
  return grid;
}

}  // namespace

// Needs at least one build, because the first count is read without a test. Equal counts give "of
// 5 runs of each build."; unequal ones are listed by name, as in "(flat: 5, inline: 3)".
std::string runs_summary(const Comparison& c, NameForm form) {
  std::string text = "Median net cost in nanoseconds per iteration, ± the median absolute deviation in % of it, of ";
  std::vector<std::size_t> counts;
  for (const Build& build : c.builds) counts.push_back(build.runs.size());
  bool same = std::all_of(counts.begin(), counts.end(), [&](std::size_t n) { return n == counts[0]; });
  if (same) return text + std::to_string(counts[0]) + (counts[0] == 1 ? " run" : " runs") + " of each build.";
  text += "the runs of each build (";
  for (std::size_t b = 0; b < c.builds.size(); ++b)
    text += (b ? ", " : "") + form(c.builds[b].name) + ": " + std::to_string(counts[b]);
  return text + ").";
}

// What the symbols of the human forms mean.
std::vector<std::pair<std::string, std::string>> legend(const Comparison& c, NameForm form) {
  // The threshold is printed from the constant so that the legend follows it. The other figures in
  // the legend, such as 0.05 and 95 %, are fixed text and have to be kept in step with the
  // statistics by hand.
  char threshold[16];
  std::snprintf(threshold, sizeof threshold, "%.0f %%", unsteady_dispersion * 100);
  return {{"±3%", "half of the runs lie within 3 % of the median"},
          {"?", std::string("unsteady: that half reaches farther than ") + threshold +
                    " (of the resolution, for a smaller median); the runs' own \"?\" are kept in the JSON"},
          {"<0.02", "below the resolution of the program on that row (one clock step over the 5n executions, "
                    "or the printed step if coarser)"},
          {"!", "some runs printed \"overflow\"; the figures are those of the others"},
          {"0.55 (0.52-0.58)", "the ratio to " + form(c.builds[c.baseline].name) +
                                   " (Hodges-Lehmann) and its 95 % interval, widened by the figures' rounding: a "
                                   "measured difference"},
          {"≈1", "no measured difference: not significant at 0.05 (Mann-Whitney, Benjamini-Hochberg over the "
                 "column), or the interval holds 1"},
          {"<0.15", "a measured difference known as a bound: the ratio is at most this (the median is below "
                    "resolution, or the interval reaches zero)"},
          {"n/a", "no ratio: the " + form(c.builds[c.baseline].name) + " median is below resolution, or one of its runs is not positive"}};
}

namespace {

std::string read_bounded(std::ifstream& in, const std::string& where) {
  std::string text;
  char chunk[1 << 16];
  // The last read usually comes up short and reports failure although it delivered bytes; the test
  // of gcount keeps them. The read after that delivers none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Tested after every chunk, so that an oversized file is given up at most 64 KiB past the
    // limit instead of being read whole. A file of exactly the limit passes.
    if (text.size() > saved_size_limit)
      throw std::runtime_error(where + "larger than " + std::to_string(saved_size_limit >> 20) +
                               " MiB, which no saved comparison is");
  }
  return text;
}

}  // namespace

// An empty text has no lines, and a newline at the very end does not start another one: "a" and
// "a\n" give the same result. Blank lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string printable(const std::string& text) {
  std::string out;
  // Taken as unsigned, the bytes of UTF-8 characters lie above 0x7f and are passed through; as
  // negative chars they would fail the comparison with the blank and be escaped.
  for (unsigned char ch : text) {
    if (ch >= ' ' && ch != 0x7f) {
      out += static_cast<char>(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", ch);
      out += code;
    }
  }
  return out;
}

// Replaces what the run held before. Of 130 lines, the first 100 are kept and stderr_lines_cut
// becomes 30.
void keep_stderr(Run& run, const std::string& text) {
  run.stderr_lines.clear();
  run.stderr_lines_cut = 0;
  for (std::string& line : lines_of(text)) {
    if (run.stderr_lines.size() == kept_stderr_lines) {
      ++run.stderr_lines_cut;
      continue;
    }
    if (line.size() > kept_line_length) {
      // Steps back to the first byte of the character that straddles the limit. If a three-byte
      // character occupies bytes 499 to 501, the byte at 500 continues it, so the cut moves to 499
      // and the character is left out whole.
      std::size_t cut = kept_line_length;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;  // not inside a character
      line = line.substr(0, cut) + "...";
    }
    run.stderr_lines.push_back(std::move(line));
  }
}

// Begins with a newline so that it can be appended to a message, and is empty for a run that
// printed nothing.
std::string stderr_excerpt(const Run& run) {
  std::string text;
  std::size_t shown = std::min(run.stderr_lines.size(), shown_stderr_lines);
  for (std::size_t i = 0; i < shown; ++i) text += "\n  " + run.stderr_lines[i];
  // Adds the kept lines that are not shown to those that were not kept: with 100 kept and 30 cut,
  // 5 are shown and 125 more are announced.
  std::size_t more = run.stderr_lines.size() - shown + static_cast<std::size_t>(run.stderr_lines_cut);
  if (more > 0) text += "\n  (and " + std::to_string(more) + (more == 1 ? " more line)" : " more lines)");
  return text;
}

json machine_context() {
  json context;
  char date[32];
  std::time_t now = std::time(nullptr);
  // The time is broken down in UTC because the format ends in "Z", which says so.
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  context["date"] = date;
  context["cpu"] = {{"model", first_value("/proc/cpuinfo", "model name")},
                    {"count", sysconf(_SC_NPROCESSORS_ONLN)}};
  utsname system{};
  // Stays empty if uname fails, as the names from the two files do when they cannot be read, so
  // the keys are present on any machine.
  std::string kernel;
  if (uname(&system) == 0) kernel = std::string(system.sysname) + " " + system.release + " " + system.machine;
  context["os"] = {{"name", first_value("/etc/os-release", "PRETTY_NAME")}, {"kernel", kernel}};
  return context;
}

void tabulate(Comparison& comparison) {
  // Indexed by build and then by run, in the order of the comparison, so that cells and moods can
  // be matched to their builds by position.
  std::vector<std::vector<Report>> reports;
  for (const Build& build : comparison.builds) {
    reports.emplace_back();
    for (const Run& run : build.runs) reports.back().push_back(run.report);
  }
  comparison.rows = compare(reports, comparison.baseline);
  // The moods are found from the rows, so the rows must be new by now. Clearing the old moods lets
  // tabulate be called again without adding a second set.
  comparison.moods.clear();
  for (std::size_t b = 0; b < comparison.builds.size(); ++b) comparison.moods.push_back(find_mood(comparison.rows, b));
}

// Works in two passes: the first measures the widest text of each column, the second pads and
// writes the lines. Widths are in characters of UTF-8, marks in bytes, which is the same for "?"
// and "!".
void write_table(std::ostream& out, const Comparison& c) {
  Grid grid = human_grid(c, false, printable);
  // Numbers line up on their right; marks hang outside the column.
  auto split_mark = [](const std::string& cell) {
    // Splits "2.62 ±3%?!" into "2.62 ±3%" and "?!". A cell of nothing but marks has no figure and
    // is returned wholly as a mark.
    std::size_t end = cell.find_last_not_of("?!");
    std::size_t cut = end == std::string::npos ? 0 : end + 1;
    return std::pair{cell.substr(0, cut), cell.substr(cut)};
  };
  // One width for the marks of all number columns, taken from the longest. It starts at 1 so that
  // a table without marks is spaced like one with single marks.
  std::size_t mark_width = 1;
  std::vector<std::size_t> width(grid.header.size());
  for (std::size_t i = 0; i < width.size(); ++i) {
    width[i] = columns(grid.header[i]);
    for (const auto& row : grid.rows) {
      // In the category and operation columns a final "?" or "!" belongs to the text, so these
      // cells are not split.
      auto [text, mark] = i < Grid::text_columns ? std::pair{row[i], std::string()} : split_mark(row[i]);
      width[i] = std::max(width[i], columns(text));
      mark_width = std::max(mark_width, mark.size());
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::string cell;
      if (i < Grid::text_columns) {
        cell = cells[i] + std::string(width[i] - columns(cells[i]), ' ');
      } else {
        auto [figure, mark] = split_mark(cells[i]);
        cell = std::string(width[i] - columns(figure), ' ') + figure + mark +
               std::string(mark_width - mark.size(), ' ');
      }
      text += (i ? "  " : "") + cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  out << runs_summary(c, printable) << "\n\n";
  line(grid.header);
  std::size_t total = 0;
  for (std::size_t i = 0; i < width.size(); ++i) total += width[i] + (i < Grid::text_columns ? 2 : 2 + mark_width);
  out << std::string(total, '-') << '\n';
  for (const auto& row : grid.rows) line(row);
  out << '\n';
  auto entries = legend(c, printable);
  std::size_t symbols = 0;
  // Measured in columns because "±3%" and "≈1" take more bytes than they show. The longest symbol,
  // "0.55 (0.52-0.58)", takes 16 columns, so the meanings start after 18.
  for (const auto& entry : entries) symbols = std::max(symbols, columns(entry.first));
  for (const auto& [symbol, meaning] : entries)
    out << symbol << std::string(symbols + 2 - columns(symbol), ' ') << meaning << '\n';
}

void write_markdown(std::ostream& out, const Comparison& c) {
  Grid grid = human_grid(c, true, markdown_text);
  auto line = [&](const std::vector<std::string>& cells) {
    out << '|';
    for (const std::string& cell : cells) out << ' ' << cell << " |";
    out << '\n';
  };
  out << runs_summary(c, markdown_text) << "\n\n";
  line(grid.header);
  out << '|';
  // Markdown needs this row to have as many cells as the header; "---:" aligns a column of numbers
  // to the right.
  for (std::size_t i = 0; i < grid.header.size(); ++i) out << (i < Grid::text_columns ? "---|" : "---:|");
  out << '\n';
  for (const auto& row : grid.rows) line(row);
  out << '\n';
  // The symbols stand in code spans, where "<" needs no escape. The build names within the
  // meanings were already escaped by the form given to legend.
  for (const auto& [symbol, meaning] : legend(c, markdown_text)) out << "- `" << symbol << "` " << meaning << '\n';
}

namespace {

// JSON has no infinity: an open end is null.
json finite_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

json cell_json(const Cell& cell) {
  json runs = json::array();
  // A run without a figure is written as null rather than left out, so that the position in the
  // array still tells which run it was.
  for (const auto& run : cell.runs) runs.push_back(optional_number(run));
  json entry = {{"runs_ns", runs},
                {"run_marks", cell.run_marks},
                {"resolution_ns", cell.resolution.step},
                {"rounding_ns", cell.resolution.rounding},
                {"below_resolution", cell.below_resolution()},
                {"unsteady", cell.unsteady},
                {"relative_dispersion", cell.dispersion}};
  const auto& s = cell.spread;
  // Without a spread these four keys are written as null instead of being dropped, so a reader
  // finds the same keys in every cell.
  entry["median_ns"] = s ? json(s->median) : json(nullptr);
  entry["min_ns"] = s ? json(s->min) : json(nullptr);
  entry["max_ns"] = s ? json(s->max) : json(nullptr);
  entry["mad_ns"] = s ? json(s->mad) : json(nullptr);
  return entry;
}

json ratio_json(const std::optional<Ratio>& ratio) {
  // No ratio is a null under its key. A ratio that shows as "≈1" in the human forms is written in
  // full here, with its interval and p values.
  if (!ratio) return nullptr;
  return {{"kind", ratio->kind == Ratio::Kind::bound ? "bound" : "estimate"},
          {"value", ratio->value},
          {"low", finite_or_null(ratio->low)},
          {"high", finite_or_null(ratio->high)},
          {"u", ratio->test.u},
          {"p", ratio->test.p},
          {"exact", ratio->test.exact},
          {"adjusted_p", ratio->adjusted_p},
          {"differs", ratio->differs}};
}

json mood_json(const Mood& mood, const std::vector<Row>& rows) {
  // Runs are counted from zero in the program and from one in what people read, as in mood_text:
  // indices 1 and 4 become 2 and 5.
  auto one_based = [](const std::vector<std::size_t>& runs) {
    std::vector<std::size_t> numbers;
    for (std::size_t r : runs) numbers.push_back(r + 1);
    return numbers;
  };
  json medians = json::array();
  // The medians of a mood are parallel to the rows it was found from, so the mood and the rows
  // must come from the same call of tabulate.
  for (std::size_t i = 0; i < rows.size(); ++i)
    medians.push_back({{"operation", operations()[rows[i].operation].text},
                       {"fast_ns", optional_number(mood.fast_medians[i])},
                       {"slow_ns", optional_number(mood.slow_medians[i])}});
  return {{"fast_runs", one_based(mood.fast_runs)},
          {"slow_runs", one_based(mood.slow_runs)},
          {"factor", mood.factor},
          {"medians", medians}};
}

}  // namespace

// The build must have a mood: at() checks the index, but the optional is dereferenced without a
// test, so callers look first, as to_json does.
std::string mood_text(const Comparison& c, std::size_t b, NameForm form) {
  const Mood& mood = *c.moods.at(b);
  // The smaller group is the one that stands out.
  bool slow = mood.slow_runs.size() <= mood.fast_runs.size();
  // When both groups are the same size, the slow one is named.
  const auto& runs = slow ? mood.slow_runs : mood.fast_runs;
  std::string which = runs.size() == 1 ? "run " : "runs ";
  // Joins the numbers as in a sentence: indices 1, 4 and 6 become "2, 5 and 7".
  for (std::size_t i = 0; i < runs.size(); ++i)
    which += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + std::to_string(runs[i] + 1);
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.1fx", mood.factor);
  return "the machine's speed changed during the comparison: " + which + " of " + form(c.builds[b].name) +
         (runs.size() == 1 ? " was " : " were ") + factor + (slow ? " slower" : " faster");
}

// Figures are written unrounded, unlike in the human forms. The raw tables are included because
// load_saved works from them and not from the rows.
json to_json(const Comparison& c) {
  json builds = json::array();
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    const Build& build = c.builds[b];
    json runs = json::array();
    for (const Run& run : build.runs) {
      runs.push_back({{"end", run.end},
                      {"exit_status", run.exit_status},
                      {"seconds", run.seconds},
                      {"stderr", run.stderr_lines},
                      {"stderr_lines_cut", run.stderr_lines_cut},
                      {"table", lines_of(run.table)}});
    }
    json entry = {{"name", build.name},     {"executable", build.executable}, {"version", build.version},
                  {"commit", build.commit}, {"compiler", build.compiler},     {"flags", build.flags},
                  {"machine", build.machine}, {"runs", runs}};
    if (!build.saved_from.empty()) entry["saved_from"] = build.saved_from;
    // The index is checked first, since moods is empty until tabulate has run.
    bool moody = b < c.moods.size() && c.moods[b];
    entry["mood"] = moody ? mood_json(*c.moods[b], c.rows) : json(nullptr);
    if (moody) entry["mood"]["message"] = mood_text(c, b);
    builds.push_back(entry);
  }
  json rows = json::array();
  for (const Row& row : c.rows) {
    const Operation& op = operations()[row.operation];
    json cells = json::object();
    // Cells are keyed by the plain build name, so two builds of one name would overwrite each
    // other. The library sorts the keys of an object; the order of the builds is that of the
    // "builds" array.
    for (std::size_t b = 0; b < row.cells.size(); ++b) cells[c.builds[b].name] = cell_json(row.cells[b]);
    json ratios = json::object();
    std::vector<std::size_t> divided = ratio_builds(c);
    // The j-th ratio belongs to the j-th build of ratio_builds, not to build j, which would be off
    // by one after the baseline.
    for (std::size_t j = 0; j < row.ratios.size(); ++j) ratios[ratio_name(c, divided[j])] = ratio_json(row.ratios[j]);
    rows.push_back({{"category", categories()[op.category].name},
                    {"operation", op.text},
                    {"builds", cells},
                    {"ratios", ratios}});
  }
  // load_saved recognises a file by "tool" and "format" before it looks at anything else, so these
  // two must keep their names and meaning in later formats.
  return {{"tool", "opcost-compare"},  {"tool_version", own_version()}, {"tool_commit", own_commit()},
          {"format", comparison_format},   {"unit", "ns"},                  {"context", c.context},
          {"builds", builds},           {"baseline", c.builds.at(c.baseline).name}, {"rows", rows}};
}

// Characters outside ASCII are written as they are. With the library's default error handler, one
// invalid byte would make dump throw and no text would be produced at all.
std::string json_text(const Comparison& c) {
  // A build may print bytes that are not UTF-8 on its stderr; they are kept as U+FFFD.
  return to_json(c).dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label) {
  std::string where = printable(file.string()) + ": ";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(where + "cannot be read");
  std::string text = read_bounded(in, where);
  std::vector<Build> builds;
  try {
    // The callback is called while the text is being parsed, so its exception stops a deeply
    // nested file before the whole value is built. Returning true keeps the element.
    json saved = json::parse(text, [&](int depth, json::parse_event_t, json&) {
      if (depth > saved_depth_limit)
        throw std::runtime_error(where + "nested deeper than " + std::to_string(saved_depth_limit) +
                                 " levels, which no saved comparison is");
      return true;
    });
    int format = 0;
    // value() throws on anything but an object, hence the first test. The null defaults make a
    // missing key, or one of the wrong type, compare unequal, so such a file gets the message
    // below instead of a library error.
    if (saved.is_object() && saved.value("tool", json()) == "opcost-compare")
      for (int known = 1; known <= comparison_format; ++known)
        if (saved.value("format", json()) == known) format = known;
    if (format == 0)
      throw std::runtime_error(where + "not a comparison saved by this program (formats 1 to " +
                               std::to_string(comparison_format) + ")");
    // Each format is held to its own schema. What is read below is in every one of them
    // but for what format 1 did not record yet; the rows, moods and baseline are worked
    // out again from the tables.
    if (std::optional<std::string> fault = schema_violation(saved, comparison_schema(format)))
      throw std::runtime_error(where + "does not match the schema of a saved comparison (format " +
                               std::to_string(format) + "): " + *fault);
    for (const json& entry : saved.at("builds")) {
      std::string name = entry.at("name").get<std::string>();
      std::string which = where + "build " + printable(name);
      Build build;
      // The label keeps a saved build apart from one of the same name that is run now or comes
      // from a file with another label.
      build.name = name + "@" + label;
      build.executable = entry.at("executable").get<std::string>();
      build.version = entry.value("version", std::string());  // format 1 recorded neither
      build.commit = entry.value("commit", std::string());
      build.compiler = entry.at("compiler").get<std::string>();
      build.flags = entry.at("flags").get<std::string>();
      build.machine = entry.at("machine");
      build.saved_from = file.string();
      for (const json& saved_run : entry.at("runs")) {
        // The run is added at the end of the loop, so the number of runs so far plus one is this
        // run's number, counted from one.
        std::string run_where = which + ", run " + std::to_string(build.runs.size() + 1);
        Run run;
        run.end = saved_run.at("end").get<std::string>();
        run.exit_status = saved_run.at("exit_status").get<int>();
        run.seconds = saved_run.at("seconds").get<double>();
        run.stderr_lines = saved_run.at("stderr").get<std::vector<std::string>>();
        run.stderr_lines_cut = saved_run.value("stderr_lines_cut", 0);
        // lines_of removed the newlines when the file was written, and parse_report rejects a line
        // that does not end with one.
        for (const std::string& line : saved_run.at("table").get<std::vector<std::string>>()) run.table += line + '\n';
        try {
          // The message of a ParseError gives just the line within the table; the handler puts the
          // file, build and run in front of it.
          run.report = parse_report(run.table);
        } catch (const ParseError& error) {
          throw std::runtime_error(run_where + ": malformed table: " + error.what());
        }
        build.runs.push_back(run);
      }
      // All names here carry the same label, so equal ones were equal in the file. They are
      // refused because to_json uses the names as keys.
      for (const Build& earlier : builds)
        if (earlier.name == build.name) throw std::runtime_error(where + "two builds are named \"" + printable(name) + "\"");
      builds.push_back(build);
    }
  } catch (const json::exception& error) {
    // Gives errors of the JSON library the file's name. The runtime_errors thrown above are not of
    // this type and pass through with their own messages.
    throw std::runtime_error(where + "not a saved comparison: " + error.what());
  }
  return builds;
}

}  // namespace opcost_compare
