// The chart: gnuplot's script and data, and what no name can make it do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <tuple>

#include "chart.h"
#include "comparisons.h"
#include "end_to_end/compare_run.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), {}};
}

}  // namespace

// The fields of a data row from the first of a build's columns on.
std::vector<std::string> chart_columns(const std::string& row, std::size_t first, std::size_t count) {
  std::vector<std::string> fields = fields_of(row);
  return {fields.begin() + static_cast<std::ptrdiff_t>(first), fields.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

using Columns = std::vector<std::string>;

// The ranges the script sets, in its order: the key's panel, the costs', the ratios'.
std::vector<std::pair<double, double>> x_ranges(const std::string& script) {
  std::vector<std::pair<double, double>> ranges;
  const std::string setting = "set xrange [";
  for (std::size_t at = 0; (at = script.find(setting, at)) != std::string::npos; at += setting.size())
    ranges.emplace_back(std::stod(script.substr(at + setting.size())), std::stod(script.substr(script.find(':', at) + 1)));
  return ranges;
}

TEST(Chart, DrawsMediansWhiskersAndMarkedCellsInNanoseconds) {
  Comparison c = mixed_comparison();
  ChartSource source = chart_source(c);
  // The data rows are in catalogue order: y, then per build the mark's place; the same in
  // the column of its kind, steady, unsteady or below resolution, NaN in the others; and
  // the whisker's ends; then per ratio the same with its kinds and its interval.
  auto rows = lines_of(source.data);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(operation_count));
  const std::string& fputs_row = rows[operation_of("fputs(s, fp)")];
  ASSERT_EQ(fields_of(fputs_row).size(), 1u + 3 * 6 + 2 * 7);
  EXPECT_EQ(chart_columns(fputs_row, 1, 6), (Columns{"50", "50", "NaN", "NaN", "50", "50"}));  // flat: 0.05 us, steady
  // Below resolution: a bound at the resolution, with no whisker.
  EXPECT_EQ(chart_columns(fputs_row, 7, 6), (Columns{"11834.3", "NaN", "NaN", "11834.3", "NaN", "NaN"})) << fputs_row;
  EXPECT_EQ(chart_columns(fputs_row, 13, 6), (Columns{"31.945", "NaN", "31.945", "NaN", "27.15", "36.74"}))  // unsteady, hollow
      << fputs_row;
  // The 16-bit build's bound holds 1: no difference, a hollow bound; the wobbly build's
  // estimate is a difference, solid within its interval.
  EXPECT_EQ(chart_columns(fputs_row, 19, 7)[4], chart_columns(fputs_row, 19, 7)[0]) << fputs_row;
  EXPECT_EQ(chart_columns(fputs_row, 19, 7)[5], "NaN");
  Columns wobbly = chart_columns(fputs_row, 26, 7);
  EXPECT_EQ((Columns{wobbly[1], wobbly[2], wobbly[3], wobbly[4]}), (Columns{wobbly[0], "NaN", "NaN", "NaN"})) << fputs_row;
  EXPECT_LT(std::stod(wobbly[5]), std::stod(wobbly[0]));
  EXPECT_GT(std::stod(wobbly[6]), std::stod(wobbly[0]));
  EXPECT_NE(source.script.find("set logscale x"), std::string::npos);
  EXPECT_NE(source.script.find("\"i1 = i2 %% i3\""), std::string::npos) << "a % in a tic label is doubled";
  EXPECT_NE(source.script.find("set output \"chart.png\""), std::string::npos);
  // Both panels are labelled above and below, so that a tall chart reads from either end.
  for (const char* label : {"set xlabel 'nanoseconds per iteration", "set x2label 'nanoseconds per iteration",
                            "set xlabel \"ratio to flat, logarithmic\"", "set x2label \"ratio to flat, logarithmic\""})
    EXPECT_NE(source.script.find(label), std::string::npos) << label;
}

// A median at or below zero has no place on a logarithmic axis: the chart leaves it out
// and says so above the panels; its ratio, a bound, it draws.
TEST(Chart, LeavesOutAMedianAtOrBelowZeroAndSaysSo) {
  int add = operation_of("i1 = i2 + i3");
  Comparison c = with_figures(add, {std::vector<std::optional<double>>(5, 1.0), {-0.05, -0.05, -0.05, -0.05, -0.05}});
  ChartSource source = chart_source(c);
  const std::string row = lines_of(source.data)[static_cast<std::size_t>(add)];
  EXPECT_EQ(chart_columns(row, 7, 6), (Columns{"NaN", "NaN", "NaN", "NaN", "NaN", "NaN"})) << row;
  Columns ratio = chart_columns(row, 13, 7);
  EXPECT_EQ(ratio[0], ratio[4]) << "a hollow bound: " << row;
  EXPECT_NE(source.script.find("\"Left out, at or below zero, which a logarithmic axis cannot show: 1 median of b\""),
            std::string::npos)
      << source.script;
  EXPECT_EQ(chart_source(with_figures(add, {std::vector<std::optional<double>>(5, 1.0)})).script.find("Left out"),
            std::string::npos);
}

// One slow run in five: the middle half leaves it out, and so does the axis; the extremes
// reach it when they are asked for.
TEST(Chart, WhiskersSpanTheMiddleHalfOfTheRunsUnlessTheExtremesAreAskedFor) {
  std::string slow = captured("flat-ns");
  std::size_t at = slow.find("27.15");
  ASSERT_NE(at, std::string::npos);
  slow.replace(at - 2, 7, "3500.00");
  Comparison c;
  c.builds = {build_of("steady", std::vector<std::string>(5, captured("flat-ns"))),
              build_of("one slow", {captured("flat-ns"), captured("flat-ns"), slow, captured("flat-ns"), captured("flat-ns")})};
  tabulate(c);
  auto whisker = [](const ChartSource& source) { return chart_columns(lines_of(source.data)[operation_of("fputs(s, fp)")], 7, 6); };
  ChartSource half = chart_source(c), extremes = chart_source(c, Whiskers::extremes);
  EXPECT_EQ(whisker(half), (Columns{"27.15", "27.15", "NaN", "NaN", "27.15", "27.15"}));
  EXPECT_EQ(whisker(extremes), (Columns{"27.15", "27.15", "NaN", "NaN", "27.15", "3500"}));
  auto axis_end = [](const ChartSource& source) { return x_ranges(source.script).at(1).second; };
  EXPECT_LT(axis_end(half), 3500);
  EXPECT_GT(axis_end(extremes), 3500);
  EXPECT_NE(half.script.find("middle half of the runs"), std::string::npos);
  EXPECT_NE(extremes.script.find("smallest to largest run"), std::string::npos);
}

// Five identical runs a build: every ratio that is not a bound is a measured difference,
// drawn solid, and the ratio axis holds them all and 1.
TEST(Chart, DrawsTheRatiosSolidWhereTheyDiffer) {
  Comparison c = captured_comparison();
  ChartSource source = chart_source(c);
  auto rows = lines_of(source.data);
  std::size_t first_ratio = 1 + 3 * 6;
  std::size_t solid = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      const auto& ratio = c.rows[i].ratios[j];
      Columns drawn = chart_columns(rows[i], first_ratio + 7 * j, 7);
      if (!ratio) {
        EXPECT_EQ(drawn[0], "NaN") << rows[i];
        continue;
      }
      std::size_t kind = ratio->kind == Ratio::Kind::bound ? (ratio->differs ? 3 : 4) : (ratio->differs ? 1 : 2);
      EXPECT_EQ(drawn[kind], drawn[0]) << rows[i];
      solid += kind == 1;
    }
  }
  EXPECT_GT(solid, 10u);
  auto [low, high] = x_ranges(source.script).at(2);
  EXPECT_LT(low, 1 / 1.4);
  EXPECT_GT(high, 1.4);
  EXPECT_NE(source.script.find("set arrow from first 1, graph 0 to first 1, graph 1"), std::string::npos);
}

// However many decades the ratio axis spans, its tic labels stand apart across the panel's
// 377 pixels (6.5 to a character, and a gap): 1, 2 and 5 over a few decades, the powers of
// ten alone beyond. Twelve tics over four decades (a bound at 0.008) once ran together.
TEST(Chart, KeepsTheRatioTicLabelsApart) {
  for (double lowest : {0.3, 0.008, 0.004, 0.0004}) {
    SCOPED_TRACE(lowest);
    Comparison c = captured_comparison();
    Ratio bound;
    bound.kind = Ratio::Kind::bound;
    bound.value = lowest;
    c.rows[1].ratios[0] = bound;
    std::string script = chart_source(c).script;
    auto [low, high] = x_ranges(script).at(2);
    const std::string setting = "set xtics (";
    std::size_t at = script.find(setting);
    ASSERT_NE(at, std::string::npos);
    std::istringstream list(script.substr(at + setting.size(), script.find(')', at) - at - setting.size()));
    std::vector<std::string> labels;
    for (std::string label; std::getline(list >> std::ws, label, ',');) labels.push_back(label);
    ASSERT_GE(labels.size(), 2u);
    double pixels_per_decade = 0.29 * 1300 / std::log10(high / low);
    for (std::size_t i = 1; i < labels.size(); ++i) {
      double apart = std::log10(std::stod(labels[i]) / std::stod(labels[i - 1])) * pixels_per_decade;
      EXPECT_GE(apart, 6.5 * static_cast<double>(labels[i].size() + labels[i - 1].size()) / 2 + 4)
          << labels[i - 1] << " and " << labels[i] << " on an axis of " << low << " to " << high;
    }
  }
}

TEST(Chart, ANameCannotEndItsStringOrLineNorRunACommand) {
  Comparison c = captured_comparison();
  std::size_t lines = lines_of(chart_source(c).script).size();
  c.builds[1].name = "x\n'\"\\`@%;\r";
  std::string script = chart_source(c).script;
  EXPECT_EQ(lines_of(script).size(), lines);
  EXPECT_NE(script.find(R"(title "x\134n'\042\134\140\100%;\134r")"), std::string::npos) << script;
  EXPECT_EQ(script.find_first_of("`\r"), std::string::npos);
}

// At two, three and six builds the marks of a row stay within it and apart on the page,
// and gnuplot draws the chart.
TEST(Chart, KeepsTheMarksOfEveryBuildWithinTheirRow) {
  for (std::size_t count : {2u, 3u, 6u}) {
    SCOPED_TRACE(std::to_string(count) + " builds");
    Comparison c;
    const char* tables[] = {"flat-ns", "optimised-ns", "16bit-ns"};
    for (std::size_t b = 0; b < count; ++b)
      c.builds.push_back(build_of(std::string(1, static_cast<char>('a' + b)), {captured(tables[b % 3])}));
    tabulate(c);
    ChartSource source = chart_source(c);
    std::vector<double> shifts;
    for (std::size_t at = 0; (at = source.script.find("($1 + ", at)) != std::string::npos; at += 6)
      shifts.push_back(std::stod(source.script.substr(at + 6)));
    std::sort(shifts.begin(), shifts.end());
    shifts.erase(std::unique(shifts.begin(), shifts.end()), shifts.end());
    ASSERT_EQ(shifts.size(), count);
    EXPECT_GE(shifts.front(), -0.35);
    EXPECT_LE(shifts.back(), 0.35);
    // The rows grow with the builds, so that marks one step apart stay apart on the page.
    std::size_t size = source.script.find("set terminal svg size ");
    ASSERT_NE(size, std::string::npos);
    int height = std::stoi(source.script.substr(source.script.find(',', size) + 1));
    auto margin = [&](const std::string& which) {
      std::string setting = "set " + which + "margin at screen ";
      return std::stod(source.script.substr(source.script.rfind(setting) + setting.size()));
    };
    double row_pixels = (margin("t") - margin("b")) * height / (operation_count + category_count);
    EXPECT_GE((shifts[1] - shifts[0]) * row_pixels, 6.0);
    EXPECT_EQ(draw_chart(c, Drawing{}).png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

// Text that would end a gnuplot string or line, or run a command, if it reached the chart's
// script as it is; the command would leave work/PWNED, work/ being the home directory.
struct Payload {
  const char* label;
  std::string text;
};

void PrintTo(const Payload& c, std::ostream* os) { *os << c.label; }

// Where the text comes from: a build's name in a saved comparison, the chart's prefix, or
// the file name of an executable, which names its build.
enum class Route { saved_name, chart_prefix, file_name };

const char* const route_names[] = {"savedname", "chartprefix", "filename"};

void PrintTo(Route r, std::ostream* os) { *os << route_names[static_cast<int>(r)]; }

class Injections : public CompareRun, public testing::WithParamInterface<std::tuple<Route, Payload>> {};

TEST_P(Injections, RunNoCommandAndTheChartIsDrawn) {
  if (!gnuplot_present()) GTEST_SKIP() << "gnuplot is absent";
  auto [route, payload] = GetParam();
  std::vector<std::string> args{"-k", "1", "-f", "csv"};
  std::string prefix = "chart";
  std::string flat = "cat " + data_dir + "/flat.txt";
  if (route == Route::saved_name) {
    std::ofstream(work() / "saved.json") << saved_comparison({payload.text});
    args.push_back("saved.json");
  } else if (route == Route::chart_prefix) {
    args.push_back(stand_in("flat", flat).string());
    prefix = payload.text;
  } else {
    // A second build after it, so that a name that swallows its closing quote would run on
    // into the script that follows.
    args.push_back(stand_in(payload.text, flat).string());
    args.push_back(stand_in("plain", flat).string());
  }
  args.insert(args.end(), {"--chart", prefix});
  Invocation run = compare(args);
  EXPECT_TRUE(run.outcome.ok()) << run.outcome.describe() << "\n" << run.outcome.err;
  EXPECT_FALSE(fs::exists(work() / "PWNED")) << "a command ran";
  EXPECT_EQ(read(prefix + ".png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(read(prefix + ".svg").find("<svg"), std::string::npos);
  EXPECT_FALSE(run.temp_left_behind);
}

INSTANTIATE_TEST_SUITE_P(
    Chart, Injections,
    testing::Combine(
        testing::Values(Route::saved_name, Route::chart_prefix, Route::file_name),
        testing::Values(Payload{"newline", "x\nsystem \"cd;touch PWNED\"\n#"},
                        Payload{"carriagereturn", "x\rsystem \"cd;touch PWNED\"\r#"},
                        Payload{"apostrophe", "x'; system \"cd;touch PWNED\"; '"},
                        Payload{"quote", "x\"; system \"cd;touch PWNED\"; \""},
                        Payload{"backslash", "x\\\"; system \"cd;touch PWNED\"; \"\\"},
                        Payload{"backquote", "x`cd;touch PWNED`"},
                        Payload{"percent", "100% x%s%d"},
                        Payload{"semicolon", "x; system 'cd;touch PWNED' #"})),
    [](const auto& info) {
      return std::string(route_names[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).label;
    });
