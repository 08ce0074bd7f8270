#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "runner.h"

namespace opcost_compare {

namespace {

const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"};
const int filled_points[] = {7, 5, 9, 13, 11, 15};
const int hollow_points[] = {6, 4, 8, 12, 10, 14};

// gnuplot runs in a directory of its own with these files, and the chart is copied into
// place afterwards, so that no path reaches the script.
const char* const data_name = "chart.dat";
const char* const script_name = "chart.gp";
const char* const drawn_name = "chart";

// A double-quoted gnuplot string in which control characters are shown as escapes and
// every other character but the plain printable ones is an octal escape: nothing can end
// the string or the line, and no backquote is left for gnuplot to run as a command (it
// does so even inside quotes).
std::string gp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : printable(text)) {
    if (ch >= ' ' && ch <= '~' && ch != '"' && ch != '\\' && ch != '`' && ch != '@') {
      out += static_cast<char>(ch);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\%03o", ch);
      out += code;
    }
  }
  return out + "\"";
}

// A tic label is also a format for the tic's value.
std::string tic_label(const std::string& text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '%') out += '%';
  }
  return gp_string(out);
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Where a cell's mark stands: at its median, or, for a median below resolution or not
// positive, at the resolution, which it is known to be less than.
std::optional<double> position(const Cell& cell) {
  if (!cell.spread) return std::nullopt;
  if (cell.below_resolution() || cell.spread->median <= 0) return cell.resolution.step;
  return cell.spread->median;
}

// The axis spans every mark and every whisker's positive end, with a margin that keeps
// marks off its ends.
std::pair<double, double> axis_range(const Comparison& c) {
  double low = std::numeric_limits<double>::infinity(), high = 0;
  for (const Row& row : c.rows) {
    for (const Cell& cell : row.cells) {
      auto at = position(cell);
      if (!at) continue;
      for (double value : {*at, cell.spread->min, cell.spread->max}) {
        if (value <= 0) continue;
        low = std::min(low, value);
        high = std::max(high, value);
      }
    }
  }
  if (high == 0) return {0.01, 10};
  return {low / 1.5, std::max(high * 1.5, low * 10)};
}

}  // namespace

ChartSource chart_source(const Comparison& c) {
  std::size_t builds = c.builds.size();
  auto [axis_low, axis_high] = axis_range(c);
  std::ostringstream data, tics, labels;
  int y = 0;
  int previous = -1;
  for (const Row& row : c.rows) {
    const Operation& op = operations()[row.operation];
    if (op.category != previous) {
      // A category takes a row of its own, its name standing where the tic labels stand.
      if (previous >= 0) labels << "set arrow from graph 0, first " << y - 0.5 << " to graph 1, first " << y - 0.5
                                << " nohead lc rgb '#999999' front\n";
      labels << "set label " << gp_string(categories()[op.category].name) << " at screen 0.01, first " << y
             << " left font 'Sans:Bold,10'\n";
      previous = op.category;
      ++y;
    }
    tics << (tics.tellp() > 0 ? ", " : "") << tic_label(op.text) << ' ' << y;
    // Per build: the mark's place, then the same in the column of its kind (steady,
    // unsteady, below resolution) and NaN in the others, then the whisker's ends.
    data << y;
    for (const Cell& cell : row.cells) {
      auto at = position(cell);
      bool below = at && (cell.below_resolution() || cell.spread->median <= 0);
      auto column = [&](bool shown) { return shown ? number(*at) : std::string("NaN"); };
      data << ' ' << column(at.has_value()) << ' ' << column(at && !below && !cell.unsteady) << ' '
           << column(at && !below && cell.unsteady) << ' ' << column(below);
      // A whisker reaches from the smallest run, or the axis's start, to the largest run
      // or the mark: below resolution, from the start up to the mark.
      if (at) data << ' ' << number(std::min(std::max(cell.spread->min, axis_low), *at)) << ' '
                   << number(std::max(cell.spread->max, *at));
      else data << " NaN NaN";
    }
    data << '\n';
    ++y;
  }

  // The marks of one operation share its row: the builds stand at equal steps within
  // 0.3 of its middle, and the rows grow with the number of builds, so that at six
  // builds marks are still apart and none reaches a neighbouring row.
  double spacing = builds > 1 ? 0.6 / static_cast<double>(builds - 1) : 0;
  int row_height = std::max(17, 9 * static_cast<int>(builds) + 3);
  std::string point_size = builds <= 3 ? "1" : "0.8";
  std::ostringstream plot;
  for (std::size_t b = 0; b < builds; ++b) {
    double shift = (static_cast<double>(b) - (static_cast<double>(builds) - 1) / 2) * spacing;
    std::string colour = "lc rgb '" + std::string(colours[b % std::size(colours)]) + "'";
    std::string where = "($1 + " + number(shift) + ")";
    int first = 2 + 6 * static_cast<int>(b);
    plot << (b ? ", \\\n     " : "plot ") << gp_string(data_name) << " using " << first << ':' << where
         << ':' << first + 4 << ':' << first + 5 << " with xerrorbars ps 0 " << colour << " notitle"
         << ", \\\n     '' using " << first + 1 << ':' << where << " with points pt "
         << filled_points[b % std::size(filled_points)] << " ps " << point_size << ' ' << colour << " title "
         << gp_string(c.builds[b].name) << ", \\\n     '' using " << first + 2 << ':' << where << " with points pt "
         << hollow_points[b % std::size(hollow_points)] << " ps " << point_size << ' ' << colour << " notitle"
         << ", \\\n     '' using " << first + 3 << ':' << where << " with points pt '<' ps " << point_size << ' '
         << colour << " notitle";
  }
  plot << ", \\\n     keyentry with points pt 6 lc rgb '#555555' title 'hollow: unsteady'"
       << ", \\\n     keyentry with points pt '<' lc rgb '#555555' title '<: below resolution (at it)'"
       << ", \\\n     keyentry with lines lc rgb '#555555' title 'whisker: min to max'\n";

  std::size_t runs = 0;
  for (const Build& build : c.builds) runs = std::max(runs, build.runs.size());
  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set title 'Net cost of each operation by build: the median of " << runs
         << (runs == 1 ? " run" : " runs") << ", and their range'\n"
         << "set xlabel 'nanoseconds per iteration, logarithmic'\n"
         << "set logscale x 10\n"
         << "set format x '%g'\n"
         << "set xrange [" << number(axis_low) << ':' << number(axis_high) << "]\n"
         << "set yrange [" << y - 0.5 << ":-0.5]\n"
         << "set ytics scale 0 (" << tics.str() << ")\n"
         << "set grid xtics lc rgb '#dddddd'\n"
         << "set key below horizontal maxcols 3\n"
         << "set errorbars small\n"
         << labels.str();
  std::string height = std::to_string(200 + row_height * y);
  script << "set terminal svg size 1000," << height << " dynamic noenhanced font 'Sans,10' background '#ffffff'\n"
         << "set output " << gp_string(std::string(drawn_name) + ".svg") << '\n'
         << plot.str();
  if (std::string(OPCOST_COMPARE_PNG_TERMINAL) == "pngcairo")
    script << "set terminal pngcairo size 1000," << height << " noenhanced font 'Sans,10'\n";
  else
    script << "set terminal png size 1000," << height << " noenhanced\n";
  script << "set output " << gp_string(std::string(drawn_name) + ".png") << "\nreplot\nunset output\n";
  return {script.str(), data.str()};
}

void draw_chart(const Comparison& c, const std::filesystem::path& prefix, double timeout_seconds) {
  TempDir work;
  ChartSource source = chart_source(c);
  std::ofstream(work.path() / data_name) << source.data;
  std::ofstream(work.path() / script_name) << source.script;
  Outcome outcome = run_program({OPCOST_COMPARE_GNUPLOT, script_name}, work.path(), timeout_seconds);
  if (!outcome.ok()) {
    throw std::runtime_error("gnuplot (" + std::string(OPCOST_COMPARE_GNUPLOT) + ") " + outcome.describe() +
                             (outcome.err.empty() ? "" : ":\n" + outcome.err));
  }
  for (const char* extension : {".svg", ".png"}) {
    std::filesystem::path drawn = work.path() / (std::string(drawn_name) + extension), target = prefix;
    target += extension;
    if (!std::filesystem::exists(drawn)) throw std::runtime_error("gnuplot wrote no chart:\n" + outcome.err);
    std::error_code error;
    std::filesystem::copy_file(drawn, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error("cannot write " + printable(target.string()) + ": " + error.message());
  }
}

}  // namespace opcost_compare
