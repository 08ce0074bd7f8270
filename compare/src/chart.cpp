#include "chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "cells.h"
#include "runner.h"

namespace opcost_compare {

namespace {

// The Okabe-Ito colours, which readers of every kind of colour vision tell apart, and a
// shape of its own for each build besides.
const char* const colours[] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7", "#D55E00", "#56B4E9"};
const int filled_points[] = {7, 5, 9, 13, 11, 15};
const int hollow_points[] = {6, 4, 8, 12, 10, 14};
// A bound: the cost or the ratio is at most where the triangle stands.
const char* const bound_point = "pt '◀'";
const char* const hollow_bound_point = "pt '◁'";
const char* const grey = "lc rgb '#555555'";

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

// Where a cell's mark stands: at its median, or, for a median below resolution, at the
// resolution, which it is known to be less than. A median at or below zero, which a
// logarithmic axis cannot hold, has none, and the chart says so.
bool is_bound(const Cell& cell) { return cell.below_resolution(); }
bool off_axis(const Cell& cell) { return cell.spread && !is_bound(cell) && cell.spread->median <= 0; }
std::optional<double> position(const Cell& cell) {
  if (!cell.spread || off_axis(cell)) return std::nullopt;
  return is_bound(cell) ? cell.resolution.step : cell.spread->median;
}

// A whisker's ends, before they are held to the axis; none for a bound.
std::optional<std::pair<double, double>> whisker(const Cell& cell, Whiskers whiskers) {
  if (!cell.spread || is_bound(cell) || off_axis(cell)) return std::nullopt;
  const Spread& s = *cell.spread;
  if (whiskers == Whiskers::extremes) return std::pair{s.min, s.max};
  return std::pair{s.lower_quartile, s.upper_quartile};
}

// Where a ratio's mark stands: its estimate, or the bound that is all it tells, and the
// interval's ends.
struct RatioMark {
  double at = 0;
  bool bound = false;
  double low = 0, high = 0;
};
std::optional<RatioMark> ratio_mark(const std::optional<Ratio>& ratio) {
  if (!ratio) return std::nullopt;
  if (ratio->kind == Ratio::Kind::bound) return RatioMark{ratio->value, true, 0, 0};
  return RatioMark{ratio->value, false, ratio->low, ratio->high};
}

// "Left out, at or below zero, which a logarithmic axis cannot show: 9 medians of 16bit-ns,
// 2 of flat-ns"; empty where none is.
std::string left_out_text(const Comparison& c) {
  std::string text;
  for (std::size_t b = 0; b < c.builds.size(); ++b) {
    long long count = std::count_if(c.rows.begin(), c.rows.end(), [&](const Row& row) { return off_axis(row.cells[b]); });
    if (count == 0) continue;
    text += (text.empty() ? plural(count, "median", "medians") : std::to_string(count)) + " of " + c.builds[b].name + ", ";
  }
  if (text.empty()) return text;
  return "Left out, at or below zero, which a logarithmic axis cannot show: " + text.substr(0, text.size() - 2);
}

// Each axis spans every mark and every whisker's positive, finite end, with a margin that
// keeps marks off its ends.
struct Span {
  double low = std::numeric_limits<double>::infinity(), high = 0;
  void add(double value) {
    if (value <= 0 || !std::isfinite(value)) return;
    low = std::min(low, value);
    high = std::max(high, value);
  }
};

std::pair<double, double> cost_axis(const Comparison& c, Whiskers whiskers) {
  Span span;
  for (const Row& row : c.rows) {
    for (const Cell& cell : row.cells) {
      if (auto at = position(cell)) span.add(*at);
      if (auto ends = whisker(cell, whiskers)) {
        span.add(ends->first);
        span.add(ends->second);
      }
    }
  }
  if (span.high == 0) return {0.01, 10};
  return {span.low / 1.5, std::max(span.high * 1.5, span.low * 10)};
}

// The ratio axis holds 1 in its middle part, however close to 1 every ratio is.
std::pair<double, double> ratio_axis(const Comparison& c) {
  Span span;
  span.add(1);
  for (const Row& row : c.rows) {
    for (const auto& ratio : row.ratios) {
      if (auto mark = ratio_mark(ratio)) {
        span.add(mark->at);
        if (!mark->bound) {
          span.add(mark->low);
          span.add(mark->high);
        }
      }
    }
  }
  return {std::min(span.low / 1.3, 1 / 1.5), std::max(span.high * 1.3, 1.5)};
}

// The ratio panel's edges, as shares of the page's width.
constexpr double ratio_panel_left = 0.68, ratio_panel_right = 0.97;
// A label's width in pixels, in the chart's font: the characters at 6.5 and a gap.
double label_pixels(const std::string& label) { return 6.5 * static_cast<double>(label.size()) + 8; }

// Tics at 1, 2 and 5 times the powers of ten, or at the powers alone where the labels of
// those would run into one another across the panel's pixels.
std::string ratio_tics(double low, double high, double pixels) {
  std::vector<double> tics;
  for (int decade = static_cast<int>(std::floor(std::log10(low))); decade <= std::ceil(std::log10(high)); ++decade)
    for (double step : {1.0, 2.0, 5.0})
      if (double tic = step * std::pow(10.0, decade); tic >= low && tic <= high) tics.push_back(tic);
  double pixels_per_decade = pixels / std::log10(high / low);
  auto crowded = [&](double a, double b) {
    return std::log10(b / a) * pixels_per_decade < (label_pixels(number(a)) + label_pixels(number(b))) / 2;
  };
  if (std::adjacent_find(tics.begin(), tics.end(), crowded) != tics.end())
    tics.erase(std::remove_if(tics.begin(), tics.end(), [](double tic) {
                 return std::fabs(std::log10(tic) - std::round(std::log10(tic))) > 1e-9;
               }), tics.end());
  std::string text;
  for (double tic : tics) text += (text.empty() ? "" : ", ") + number(tic);
  return "(" + text + ")";
}

}  // namespace

ChartSource chart_source(const Comparison& c, Whiskers whiskers) {
  std::size_t builds = c.builds.size();
  std::vector<std::size_t> divided = ratio_builds(c);
  auto [axis_low, axis_high] = cost_axis(c, whiskers);
  auto [ratio_low, ratio_high] = ratio_axis(c);
  std::ostringstream data, tics, labels;
  int y = 0;
  const std::string* previous = nullptr;
  std::size_t longest = 0;
  for (const Row& row : c.rows) {
    if (!previous || *previous != row.statement.category) {
      // A category takes a row of its own, its name standing where the tic labels stand.
      if (previous) labels << "set arrow from graph 0, first " << y - 0.5 << " to graph 1, first " << y - 0.5
                           << " nohead lc rgb '#999999' front\n";
      labels << "set label " << gp_string(row.statement.category) << " at screen 0.01, first " << y
             << " left font 'Sans:Bold,10'\n";
      previous = &row.statement.category;
      ++y;
    }
    tics << (tics.tellp() > 0 ? ", " : "") << tic_label(row.statement.text) << ' ' << y;
    longest = std::max(longest, row.statement.text.size());
    auto column = [](bool shown, double value) { return shown ? number(value) : std::string("NaN"); };
    // Per build: the mark's place, then the same in the column of its kind (steady,
    // unsteady, below resolution) and NaN in the others, then the whisker's ends.
    data << y;
    for (const Cell& cell : row.cells) {
      auto at = position(cell);
      bool below = at && is_bound(cell);
      data << ' ' << column(at.has_value(), at.value_or(0)) << ' ' << column(at && !below && !cell.unsteady, at.value_or(0))
           << ' ' << column(at && !below && cell.unsteady, at.value_or(0)) << ' ' << column(below, at.value_or(0));
      // A whisker's ends are held within the axis and reach the mark.
      if (auto ends = whisker(cell, whiskers))
        data << ' ' << number(std::min(std::max(ends->first, axis_low), *at)) << ' '
             << number(std::max(ends->second, *at));
      else
        data << " NaN NaN";
    }
    // Per ratio: its mark's place, then the same in the column of its kind (a measured
    // difference or not, an estimate or a bound), then the interval's ends.
    for (const auto& ratio : row.ratios) {
      auto mark = ratio_mark(ratio);
      bool differs = mark && ratio->differs;
      double at = mark ? mark->at : 0;
      data << ' ' << column(mark.has_value(), at) << ' ' << column(mark && !mark->bound && differs, at) << ' '
           << column(mark && !mark->bound && !differs, at) << ' ' << column(mark && mark->bound && differs, at) << ' '
           << column(mark && mark->bound && !differs, at);
      if (mark && !mark->bound)
        data << ' ' << number(std::max(mark->low, ratio_low)) << ' ' << number(std::min(mark->high, ratio_high));
      else
        data << " NaN NaN";
    }
    data << '\n';
    ++y;
  }

  // The marks of one operation share its row: the builds stand at equal steps within
  // 0.3 of its middle, and the rows grow with the number of builds, so that at six
  // builds marks are still apart and none reaches a neighbouring row. A build's ratio
  // stands at the height of its costs.
  double spacing = builds > 1 ? 0.6 / static_cast<double>(builds - 1) : 0;
  int row_height = std::max(17, 9 * static_cast<int>(builds) + 3);
  std::string point_size = builds <= 3 ? "1" : "0.8";
  auto colour = [&](std::size_t b) { return "lc rgb '" + std::string(colours[b % std::size(colours)]) + "'"; };
  auto where = [&](std::size_t b) {
    return "($1 + " + number((static_cast<double>(b) - (static_cast<double>(builds) - 1) / 2) * spacing) + ")";
  };
  auto points = [&](int column, std::size_t b, const std::string& point) {
    return ", \\\n     '' using " + std::to_string(column) + ':' + where(b) + " with points " + point + " ps " +
           point_size + ' ' + colour(b) + " notitle";
  };
  auto bars = [&](int column, int ends, std::size_t b) {
    return gp_string(data_name) + " using " + std::to_string(column) + ':' + where(b) + ':' + std::to_string(ends) +
           ':' + std::to_string(ends + 1) + " with xerrorbars ps 0 " + colour(b) + " notitle";
  };
  std::ostringstream costs;
  for (std::size_t b = 0; b < builds; ++b) {
    int first = 2 + 6 * static_cast<int>(b);
    costs << (b ? ", \\\n     " : "plot ") << bars(first, first + 4, b)
          << points(first + 1, b, "pt " + std::to_string(filled_points[b % std::size(filled_points)]))
          << points(first + 2, b, "pt " + std::to_string(hollow_points[b % std::size(hollow_points)]))
          << points(first + 3, b, bound_point);
  }
  costs << '\n';
  // The key, a panel of its own across the whole width: the builds, then what the marks
  // mean. It draws nothing else, but gnuplot fails on a plot of key entries alone.
  std::ostringstream key;
  for (std::size_t b = 0; b < builds; ++b)
    key << (b ? ", \\\n     " : "plot NaN notitle, \\\n     ") << "keyentry with points pt " << filled_points[b % std::size(filled_points)]
        << ' ' << colour(b) << " title " << gp_string(c.builds[b].name + (b == c.baseline ? " (baseline)" : ""));
  key << ", \\\n     keyentry with points pt 6 " << grey << " title 'hollow: unsteady (left), no measured difference (right)'"
      << ", \\\n     keyentry with points " << bound_point << ' ' << grey
      << " title 'at most this: below resolution (left), a bound (right)'"
      << ", \\\n     keyentry with lines " << grey << " title 'whisker: "
      << (whiskers == Whiskers::extremes ? "smallest to largest run" : "middle half of the runs")
      << " (left), 95 % interval (right)'\n";
  std::ostringstream ratios;
  for (std::size_t j = 0; j < divided.size(); ++j) {
    std::size_t b = divided[j];
    int first = 2 + 6 * static_cast<int>(builds) + 7 * static_cast<int>(j);
    ratios << (j ? ", \\\n     " : "plot ") << bars(first, first + 5, b)
           << points(first + 1, b, "pt " + std::to_string(filled_points[b % std::size(filled_points)]))
           << points(first + 2, b, "pt " + std::to_string(hollow_points[b % std::size(hollow_points)]))
           << points(first + 3, b, bound_point) << points(first + 4, b, hollow_bound_point);
  }
  if (divided.empty()) ratios << "plot NaN notitle";
  ratios << '\n';

  // In pixels: the width fits a page of 1400; the operations' texts take the left margin;
  // the title, the key and the upper axis's labels the top one.
  std::size_t runs = 0;
  for (const Build& build : c.builds) runs = std::max(runs, build.runs.size());
  const int width = 1300;
  // The builds down the first columns of the key and what the marks mean after them.
  int key_rows = std::max(3, static_cast<int>(builds + 3 + 2) / 3);
  // What the cost panel leaves out, on a line under the title.
  std::string left_out = left_out_text(c);
  int key_top = left_out.empty() ? 34 : 52, key_bottom = key_top + 10 + 18 * key_rows, top = key_bottom + 60, bottom = 60;
  int height = top + bottom + row_height * y;
  double left = std::max(0.15, (6.5 * static_cast<double>(longest) + 30) / width);
  auto vertical = [&](int pixels) { return number(static_cast<double>(pixels) / height); };
  const std::string& baseline = c.builds.at(c.baseline).name;
  std::ostringstream body;
  body << "set multiplot\n"
       << "set label 1 " << gp_string("Net cost of each operation by build: the median of " + std::to_string(runs) +
                                       (runs == 1 ? " run" : " runs") + ", and the ratio to " + baseline +
                                       (c.choice.all() ? "" : " (" + std::to_string(c.rows.size()) + " of " +
                                                                  std::to_string(c.shared) + " rows chosen)"))
       << " at screen 0.5, screen " << vertical(height - 18) << " center font 'Sans,12'\n"
       << (left_out.empty() ? "" : "set label 2 " + gp_string(left_out) + " at screen 0.5, screen " +
                                       vertical(height - 38) + " center font 'Sans,10'\n")
       << "set lmargin at screen 0.01\nset rmargin at screen 0.99\n"
       << "set tmargin at screen " << vertical(height - key_top) << "\nset bmargin at screen "
       << vertical(height - key_bottom) << '\n'
       << "unset border\nunset tics\nset xrange [0:1]\nset yrange [0:1]\n"
       << "set key center top vertical maxrows " << key_rows << " reverse Left samplen 1.5 spacing 1.1 width 2\n"
       << key.str() << "unset label\nunset key\nset border\nset ytics\nset xtics\n"
       << "set tmargin at screen " << vertical(height - top) << "\nset bmargin at screen " << vertical(bottom) << '\n'
       << "set yrange [" << y - 0.5 << ":-0.5]\n"
       << "set ytics scale 0 (" << tics.str() << ")\n"
       << "set grid xtics x2tics lc rgb '#dddddd'\n"
       << "set errorbars small\n"
       << "set lmargin at screen " << number(left) << "\nset rmargin at screen 0.64\n"
       << "set logscale x 10\nset logscale x2 10\n"
       << "set xrange [" << number(axis_low) << ':' << number(axis_high) << "]\n"
       << "set x2range [" << number(axis_low) << ':' << number(axis_high) << "]\n"
       << "set xtics nomirror\nset x2tics\nset format x '%g'\nset format x2 '%g'\n"
       << "set xlabel 'nanoseconds per iteration, logarithmic'\n"
       << "set x2label 'nanoseconds per iteration, logarithmic'\n"
       << labels.str() << costs.str()
       << "unset label\nunset arrow\nunset key\nunset ytics\n";
  // The second panel keeps the rows' separators but not their names.
  std::string separators;
  for (const std::string& line : lines_of(labels.str()))
    if (line.rfind("set arrow", 0) == 0) separators += line + '\n';
  std::string ratio_tic_list = ratio_tics(ratio_low, ratio_high, (ratio_panel_right - ratio_panel_left) * width);
  body << separators << "set lmargin at screen " << number(ratio_panel_left) << "\nset rmargin at screen "
       << number(ratio_panel_right) << '\n'
       << "set xrange [" << number(ratio_low) << ':' << number(ratio_high) << "]\n"
       << "set x2range [" << number(ratio_low) << ':' << number(ratio_high) << "]\n"
       << "set xtics " << ratio_tic_list << "\nset x2tics " << ratio_tic_list << '\n'
       << "set xlabel " << gp_string("ratio to " + baseline + ", logarithmic") << '\n'
       << "set x2label " << gp_string("ratio to " + baseline + ", logarithmic") << '\n'
       << "set arrow from first 1, graph 0 to first 1, graph 1 nohead lc rgb '#555555' dt 2\n"
       << ratios.str() << "unset multiplot\n";

  std::ostringstream script;
  std::string size = std::to_string(width) + "," + std::to_string(height);
  script << "set encoding utf8\n"
         << "set terminal svg size " << size << " dynamic noenhanced font 'Sans,10' background '#ffffff'\n"
         << "set output " << gp_string(std::string(drawn_name) + ".svg") << '\n'
         << body.str();
  if (std::string(OPCOST_COMPARE_PNG_TERMINAL) == "pngcairo")
    script << "set terminal pngcairo size " << size << " noenhanced font 'Sans,10'\n";
  else
    script << "set terminal png size " << size << " noenhanced\n";
  script << "set output " << gp_string(std::string(drawn_name) + ".png") << '\n';
  // A multiplot cannot be replotted: the second terminal draws it anew.
  script << "reset\n" << body.str() << "unset output\n";
  return {script.str(), data.str()};
}

Drawn draw_chart(const Comparison& c, const Drawing& drawing) {
  TempDir work;
  ChartSource source = chart_source(c, drawing.whiskers);
  std::ofstream(work.path() / data_name) << source.data;
  std::ofstream(work.path() / script_name) << source.script;
  Outcome outcome = run_program({OPCOST_COMPARE_GNUPLOT, script_name}, work.path(), drawing.timeout_seconds);
  if (!outcome.ok()) {
    throw std::runtime_error("gnuplot (" + std::string(OPCOST_COMPARE_GNUPLOT) + ") " + outcome.describe() +
                             (outcome.err.empty() ? "" : ":\n" + outcome.err));
  }
  Drawn drawn;
  for (auto [extension, image] : {std::pair{".svg", &drawn.svg}, {".png", &drawn.png}}) {
    std::ifstream in(work.path() / (std::string(drawn_name) + extension), std::ios::binary);
    if (!in) throw std::runtime_error("gnuplot wrote no chart:\n" + outcome.err);
    std::ostringstream text;
    text << in.rdbuf();
    *image = text.str();
  }
  return drawn;
}

}  // namespace opcost_compare
