#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "runner.h"

namespace opcost_compare {

namespace {

// Where the marks of costs below resolution sit: inside the shaded band, below 0.005.
constexpr double floor_position = 0.0033;
constexpr double axis_start = 0.002;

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

bool on_axis(const Cell& cell) { return !cell.below_resolution() && cell.median > 0; }

}  // namespace

ChartSource chart_source(const Comparison& c) {
  std::size_t builds = c.builds.size();
  std::ostringstream data, tics, labels;
  double highest = 1;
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
    data << y;
    for (const Cell& cell : row.cells) {
      data << ' ' << (on_axis(cell) ? number(cell.median) : "NaN") << ' '
           << (on_axis(cell) ? "NaN" : number(floor_position));
      if (on_axis(cell)) highest = std::max(highest, cell.median);
    }
    data << '\n';
    ++y;
  }

  std::ostringstream plot;
  for (std::size_t b = 0; b < builds; ++b) {
    // Marks of one operation stand side by side, one short step per build.
    double shift = (static_cast<double>(b) - (static_cast<double>(builds) - 1) / 2) * 0.22;
    std::string colour = colours[b % std::size(colours)];
    std::string where = "($1 + " + number(shift) + ")";
    plot << (b ? ", \\\n     " : "plot ") << gp_string(data_name) << " using " << 2 + 2 * b << ':' << where
         << " with points pt " << filled_points[b % std::size(filled_points)] << " ps 1.1 lc rgb '" << colour
         << "' title " << gp_string(c.builds[b].name) << ", \\\n     '' using " << 3 + 2 * b << ':' << where
         << " with points pt " << hollow_points[b % std::size(hollow_points)] << " ps 1.1 lc rgb '" << colour
         << "' notitle";
  }
  plot << ", \\\n     NaN with points pt 6 lc rgb '#555555' title 'hollow: below resolution or negative'\n";

  std::size_t runs = 0;
  for (const Build& build : c.builds) runs = std::max(runs, build.runs.size());
  std::ostringstream script;
  script << "set encoding utf8\n"
         << "set title 'Net cost of each operation by build (median of " << runs
         << (runs == 1 ? " run" : " runs") << ")'\n"
         << "set xlabel 'microseconds per iteration, logarithmic'\n"
         << "set logscale x 10\n"
         << "set format x '%g'\n"
         << "set xrange [" << number(axis_start) << ':' << number(highest * 3) << "]\n"
         << "set yrange [" << y - 0.5 << ":-0.5]\n"
         << "set ytics scale 0 (" << tics.str() << ")\n"
         << "set grid xtics lc rgb '#dddddd'\n"
         << "set key below horizontal maxcols 4\n"
         << "set object 1 rect from graph 0, graph 0 to first " << number(resolution)
         << ", graph 1 behind fc rgb '#e8e8e8' fs solid 1.0 noborder\n"
         << "set label 'below resolution' at first " << number(std::sqrt(axis_start * resolution))
         << ", graph 1 center offset 0, 0.7 font ',8'\n"
         << labels.str();
  std::string height = std::to_string(160 + 17 * y);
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
