// The written forms of a comparison made from the captured tables, and reading a saved
// comparison back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "cells.h"
#include "chart.h"
#include "comparison.h"
#include "csv.h"
#include "explain.h"
#include "figures.h"
#include "html.h"
#include "json.h"
#include "machine.h"
#include "markdown.h"
#include "runner.h"
#include "saved.h"
#include "schema.h"
#include "table.h"
#include "python_validator.h"
#include "test_data.h"
#include "text.h"

using namespace opcost_compare;

namespace {

Build build_of(const std::string& name, const std::vector<std::string>& tables) {
  Build build;
  build.name = name;
  build.executable = "/nowhere/" + name;
  build.version = "1.2.3";
  build.commit = "v1.2.3-4-gabcdef0";
  build.compiler = "GNU 12.2.0 (/usr/bin/g++)";
  build.flags = "-O0 -std=c++20";
  build.machine = {{"date", "2024-01-01T00:00:00Z"},
                   {"cpu", {{"model", "a processor"}, {"count", 4}}},
                   {"os", {{"name", "a system"}, {"kernel", "Linux 6.1.0 x86_64"}}}};
  for (const std::string& table : tables) {
    opcost_compare::Run run;
    run.end = "exited";
    run.exit_status = 0;
    run.seconds = 21.5 + static_cast<double>(build.runs.size());
    run.table = table;
    run.report = parse_report(table);
    run.stderr_lines = {"opcost: cannot create the scratch file"};
    run.stderr_lines_cut = 3;
    // A processor of 4 GHz, a little slower after each run than before it.
    run.cycle_ns_before = 0.25;
    run.cycle_ns_after = 0.25 + 0.001 * static_cast<double>(build.runs.size());
    build.runs.push_back(run);
  }
  return build;
}

// The three captured ns tables as three builds of seven identical runs each, the fewest
// that can call a row different among 45; the base is
// named with a comma, which CSV has to quote.
Comparison captured_comparison() {
  Comparison c;
  c.context = test_context(7, 1);
  auto seven = [](const std::string& build) { return std::vector<std::string>(7, captured(build)); };
  c.builds = {build_of("flat, old", seven("flat-ns")), build_of("optimised", seven("optimised-ns")),
              build_of("16bit", seven("16bit-ns"))};
  tabulate(c);
  return c;
}

const std::string& line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return line;
  static const std::string none = "(no such line)";
  return none;
}

// Reads CSV strictly as RFC 4180 has it: nullopt where it is malformed.
std::optional<std::vector<std::vector<std::string>>> csv_records(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::size_t i = 0;
  while (i < text.size()) {
    records.emplace_back();
    while (true) {
      std::string field;
      if (text[i] == '"') {
        for (++i;; ++i) {
          if (i == text.size()) return std::nullopt;
          if (text[i] != '"') {
            field += text[i];
          } else if (i + 1 < text.size() && text[i + 1] == '"') {
            field += text[++i];
          } else {
            ++i;
            break;
          }
        }
      } else {
        for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
          if (text[i] == '"') return std::nullopt;
          field += text[i];
        }
      }
      records.back().push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
      } else if (text.compare(i, 2, "\r\n") == 0) {
        i += 2;
        break;
      } else {
        return std::nullopt;
      }
    }
  }
  return records;
}


std::vector<std::string> last_words(const std::string& line, std::size_t count) {
  std::istringstream in(line);
  std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
  if (words.size() > count) words.erase(words.begin(), words.end() - static_cast<long>(count));
  return words;
}

}  // namespace

bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

std::string table_of(const Comparison& c, TableWidth width = TableWidth::fitted) {
  std::ostringstream out;
  write_table(out, c, width);
  return out.str();
}

// The lines of an operation, one per block of columns.
std::vector<std::string> lines_of_operation(const std::vector<std::string>& lines, const std::string& operation) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind("  " + operation + "  ", 0) == 0) found.push_back(line);
  return found;
}

TEST(Table, ShowsSpreadsRatiosBoundsAndTheUnit) {
  auto lines = lines_of(table_of(captured_comparison()));
  EXPECT_EQ(lines[0].rfind("Median of each run's printed cost, net of the empty loop, in nanoseconds per iteration", 0),
            0u)
      << lines[0];
  // fputs: 27.1, 36.7 and 68.6 ns in every run, so no spread; the ratios are measured.
  const std::string& fputs_line = line_with(lines, "fputs(s, fp)");
  for (const char* part : {"27.1 ±0%", "36.7 ±0%", "68.6 ±0%", " 1.35 ", " 2.53"})
    EXPECT_TRUE(has(fputs_line, part)) << part << " in " << fputs_line;
  EXPECT_FALSE(has(fputs_line, "(1.")) << "an interval takes the width that the table has not: " << fputs_line;
  // i1++: the optimised build's -0.00 is below its resolution of 0.01 ns, the ratio a bound.
  EXPECT_TRUE(has(line_with(lines, "i1++"), "<0.01")) << line_with(lines, "i1++");
  EXPECT_TRUE(has(line_with(lines, "i1++"), "<0.08")) << line_with(lines, "i1++");
  // Each category on a line of its own above its operations, as the program's table has it.
  auto category = std::find(lines.begin(), lines.end(), "Int Operations");
  ASSERT_NE(category, lines.end());
  EXPECT_EQ(category[1].rfind("  i1++  ", 0), 0u) << category[1];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Int Operations"), 1);
  // The columns line up although "±" and "≈" take more than one byte.
  const std::string& header = line_with(lines, "  Operation  ");
  EXPECT_EQ(columns(header), columns(fputs_line));
  EXPECT_LT(std::find(lines.begin(), lines.end(), line_with(lines, "ratio to flat, old")),
            std::find(lines.begin(), lines.end(), header));

  auto wide = lines_of(table_of(captured_comparison(), TableWidth::wide));
  for (const char* part : {"1.35 (1.35-1.36)", "2.53 (2.47-2.58)"})
    EXPECT_TRUE(has(line_with(wide, "fputs(s, fp)"), part)) << part << " in " << line_with(wide, "fputs(s, fp)");
  EXPECT_TRUE(has(line_with(wide, "while (i < 0) i1++"), "0.94 (0.90-0.97)"));
}

// The default comparison's three builds fit 100 columns on one line per operation; six
// builds wrap into blocks of columns, each beside the operations, unless the table may be
// wide.
TEST(Table, FitsOneHundredColumnsAndWrapsMoreBuildsIntoBlocks) {
  const char* tables[] = {"flat-ns", "optimised-ns", "16bit-ns"};
  for (std::size_t count : {3u, 6u}) {
    SCOPED_TRACE(std::to_string(count) + " builds");
    Comparison c;
    c.context = test_context(5, 1);
    for (std::size_t b = 0; b < count; ++b)
      c.builds.push_back(build_of(tables[b % 3] + std::string(b < 3 ? "" : "@monday"),
                                  std::vector<std::string>(5, captured(tables[b % 3]))));
    tabulate(c);
    std::string fitted = table_of(c);
    auto lines = lines_of(fitted);
    for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line;
    auto blocks = lines_of_operation(lines, "i1 = i2 + i3");
    if (count == 3) {
      EXPECT_EQ(blocks.size(), 1u) << fitted;
    } else {
      EXPECT_GT(blocks.size(), 1u) << fitted;
    }
    // Every build heads a column of medians and each but the baseline one of ratios.
    std::size_t headings = 0;
    for (const std::string& line : lines)
      if (line.rfind("  Operation  ", 0) == 0)
        for (const Build& build : c.builds)
          for (std::size_t at = 0; (at = (line + " ").find(" " + build.name + " ", at)) != std::string::npos; ++at)
            ++headings;
    EXPECT_EQ(headings, 2 * count - 1) << fitted;

    auto wide = lines_of(table_of(c, TableWidth::wide));
    EXPECT_EQ(lines_of_operation(wide, "i1 = i2 + i3").size(), 1u);
    EXPECT_EQ(columns(lines_of_operation(wide, "fputs(s, fp)")[0]), columns(line_with(wide, "  Operation  ")));
  }
}

// Builds of the captured flat ns table in every run but for the figures given for one
// operation, a run's each; none: the run printed "overflow".
Comparison with_figures(int operation, const std::vector<std::vector<std::optional<double>>>& builds) {
  Comparison c;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    Build build = build_of(std::string(1, static_cast<char>('a' + b)), {});
    for (const auto& figure : builds[b]) {
      Run run;
      run.report = parse_report(captured("flat-ns"));
      run.report.results[static_cast<std::size_t>(operation)].ns = figure;
      build.runs.push_back(run);
    }
    c.builds.push_back(build);
  }
  tabulate(c);
  return c;
}

// At the limits that the cells' texts turn on, and one step past each: a median at its
// row's resolution (0.01 ns) is a figure with a ratio, below it a bound; a cell is marked
// "!" where some of its runs overflowed, not where all did.
TEST(Cells, ShowEachFigureOnTheRightSideOfItsLimit) {
  int add = operation_of("i1 = i2 + i3");
  struct Case {
    const char* name;
    std::vector<std::optional<double>> runs;
    std::string median, mark;
    std::optional<Ratio::Kind> ratio;  // of build b over a, whose runs are all 1.00
  };
  const std::vector<std::optional<double>> ones(5, 1.0);
  const Case cases[] = {
      {"at the resolution", {0.01, 0.01, 0.01, 0.01, 0.01}, "0.01 ±0%", "", Ratio::Kind::estimate},
      {"below it", {0.0, 0.0, 0.0, 0.0, 0.0}, "<0.01", "", Ratio::Kind::bound},
      // A loop cheaper than the empty loop: a figure, whose ratio is no estimate below zero.
      {"below zero by more than the resolution", {-0.05, -0.05, -0.05, -0.05, -0.05}, "-0.05 ±0%", "",
       Ratio::Kind::bound},
      // Runs on either side of zero: the estimate's interval reaches it, and tells a bound.
      {"an interval that reaches zero", {-0.2, 0.3, 0.5, 0.4, 0.6}, "0.40 ±25%", "?", Ratio::Kind::bound},
      {"one run overflowed", {1.5, std::nullopt, 1.5, 1.5, 1.5}, "1.50 ±0%", "!", Ratio::Kind::estimate},
      {"every run overflowed", std::vector<std::optional<double>>(5, std::nullopt), "overflow", "", std::nullopt},
  };
  for (const Case& c : cases) {
    Comparison comparison = with_figures(add, {ones, c.runs});
    const Row& row = comparison.rows[static_cast<std::size_t>(add)];
    EXPECT_EQ(median_text(row.cells[1]), c.median) << c.name;
    EXPECT_EQ(mark_text(row.cells[1]), c.mark) << c.name;
    ASSERT_EQ(row.ratios[0].has_value(), c.ratio.has_value()) << c.name;
    if (c.ratio) {
      EXPECT_EQ(row.ratios[0]->kind, *c.ratio) << c.name;
      // A bound is one in every form: at most a ratio above zero, neither faster nor slower.
      if (*c.ratio == Ratio::Kind::bound) {
        EXPECT_GT(row.ratios[0]->value, 0) << c.name;
        EXPECT_EQ(row.ratios[0]->low, 0) << c.name;
        EXPECT_EQ(ratio_text(row.ratios[0]).rfind("<0.", 0), 0u) << c.name << ": " << ratio_text(row.ratios[0]);
        EXPECT_EQ(verdict(row.ratios[0]), Verdict::bound) << c.name;
        EXPECT_EQ(ratio_figures()[0].value(row.ratios[0]), "bound") << c.name;
      }
    }
  }
}

// An interval's ends keep the side of 0 and of 1 that they are on, with as many decimals
// as that takes: a low end of 0.003 does not read as reaching zero.
TEST(Cells, ShowAnIntervalsEndsOnTheirSideOfZeroAndOne) {
  struct Case {
    double value, low, high;
    std::string shown;
  };
  for (const Case& c : {Case{0.04, 0.03, 0.05, "0.04 (0.03-0.05)"}, Case{0.01, 0.003, 0.02, "0.01 (0.003-0.020)"},
                        Case{0.01, 0.0003, 0.02, "0.01 (0.0003-0.0200)"}, Case{0.98, 0.97, 0.998, "0.98 (0.970-0.998)"},
                        Case{1.01, 1.003, 1.02, "1.01 (1.003-1.020)"}}) {
    Ratio ratio;
    ratio.value = c.value;
    ratio.low = c.low;
    ratio.high = c.high;
    ratio.differs = true;
    EXPECT_EQ(ratio_text(ratio), c.shown);
  }
}

// The flat and 16-bit builds' own tables, eight runs each, and a build whose eight runs
// alternate between two ns tables, which scatters them by 15 % on fputs.
Comparison mixed_comparison() {
  Comparison c;
  std::vector<std::string> wobbly;
  for (int r = 0; r < 8; ++r) wobbly.push_back(captured(r % 2 ? "optimised-ns" : "flat-ns"));
  c.builds = {build_of("flat", std::vector<std::string>(8, captured("flat"))),
              build_of("16bit", std::vector<std::string>(8, captured("16bit"))), build_of("wobbly", wobbly)};
  tabulate(c);
  return c;
}

TEST(Table, ShowsCyclesOfEachRunsProcessorWhenAsked) {
  Comparison c = captured_comparison();
  c.unit = CostUnit::cycles;
  for (opcost_compare::Run& run : c.builds[0].runs) run.cycle_ns_before = run.cycle_ns_after = 0.25;
  for (opcost_compare::Run& run : c.builds[1].runs) run.cycle_ns_before = run.cycle_ns_after = 0.5;
  c.builds[2].runs[3].cycle_ns_before = c.builds[2].runs[3].cycle_ns_after = std::nullopt;
  std::ostringstream out;
  write_table(out, c);
  auto lines = lines_of(out.str());
  EXPECT_EQ(lines[0].rfind("Median of each run's printed cost, net of the empty loop, in cycles", 0), 0u) << lines[0];
  // 27.15 ns at 4 GHz and 36.74 at 2 GHz; a build with a run that has no reading has no
  // cycles. The ratios are of the ns.
  const std::string& fputs_line = line_with(lines, "fputs(s, fp)");
  for (const char* part : {" 109 ±0% ", " 73.5 ±0% ", " n/a ", " 1.35 "})
    EXPECT_TRUE(has(fputs_line, part)) << part << " in " << fputs_line;
  // The optimised build's "i1++" is below its resolution of 0.01 ns, 0.02 cycles at 2 GHz.
  EXPECT_TRUE(has(line_with(lines, "i1++"), " <0.02 ")) << line_with(lines, "i1++");
}

TEST(Table, MarksUnsteadyCellsAndSaysWhereNothingWasMeasured) {
  Comparison c = mixed_comparison();
  std::ostringstream out;
  write_table(out, c);
  auto lines = lines_of(out.str());
  // The 16-bit build's own table resolves 11834 ns on fputs: the ratio is a bound far above
  // 1, not the 0.1 that the printed 0.00 over 0.05 would suggest.
  EXPECT_TRUE(has(line_with(lines, "fputs(s, fp)"), " <11834 ")) << line_with(lines, "fputs(s, fp)");
  EXPECT_TRUE(has(line_with(lines, "fputs(s, fp)"), "31.9 ±15%?")) << line_with(lines, "fputs(s, fp)");
  EXPECT_EQ(last_words(line_with(lines, "fputs(s, fp)"), 2)[0].rfind("<", 0), 0u) << line_with(lines, "fputs(s, fp)");
  EXPECT_GT(std::stod(last_words(line_with(lines, "fputs(s, fp)"), 2)[0].substr(1)), 100)
      << line_with(lines, "fputs(s, fp)");
  EXPECT_EQ(last_words(line_with(lines, "  {}  "), 5)[3], "n/a");
}

// A figure that is not the statement's own work carries its verdict's mark, in a column of
// its own after the cell's other marks, in the table, the Markdown and the page alike; the
// legend tells the marks shown and no other, and the three builds still fit one block.
TEST(Table, MarksWhyAFigureIsNotTheStatementsOwnWork) {
  Comparison c = captured_comparison();
  auto code = [](std::vector<std::pair<std::string, std::string>> rules) {
    BuildCode built;
    for (const auto& [text, rule] : rules) built.rows.push_back(RowCode{text, {}, 0, 0, 0, {}, "", rule, {}, "", 0, ""});
    return built;
  };
  c.builds[0].code = code({{"fputs(s, fp)", "calls"}, {"i1++", "its own work"}});
  c.builds[1].code = code({{"i1++", "only the count"}, {"fputs(s, fp)", "calls"}});
  c.builds[2].code = code({{"i1++", "varies"}, {"fputs(s, fp)", "calls"}});
  auto lines = lines_of(table_of(c));
  const std::string& header = line_with(lines, "  Operation  ");
  for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line;
  EXPECT_EQ(columns(line_with(lines, "  i1++  ")), columns(header));
  // After the figure, the "?" and "!" column, then the verdict's.
  EXPECT_TRUE(has(line_with(lines, "  i1++  "), "<0.01 o")) << line_with(lines, "  i1++  ");
  EXPECT_TRUE(has(line_with(lines, "  fputs(s, fp)  "), "27.1 ±0% c")) << line_with(lines, "  fputs(s, fp)  ");
  std::vector<std::string> symbols;
  for (const std::string& line : lines)
    if (line.size() > 2 && line[1] == ' ' && std::string("?!oslrcv").find(line[0]) != std::string::npos)
      symbols.push_back(line.substr(0, 1));
  EXPECT_EQ(symbols, (std::vector<std::string>{"o", "c", "v"}));
  EXPECT_EQ(line_with(lines, "varies: the runs disagree").rfind("v ", 0), 0u) << line_with(lines, "varies");

  std::ostringstream markdown, page;
  write_markdown(markdown, c);
  EXPECT_TRUE(has(line_with(lines_of(markdown.str()), "`i1++`"), "| <0.01 o |")) << markdown.str();
  EXPECT_NE(markdown.str().find("- `c` calls functions"), std::string::npos);
  write_html(page, c, "<svg></svg>");
  EXPECT_NE(page.str().find("<span class=\"why\">c</span>"), std::string::npos);
  EXPECT_NE(page.str().find("<dt>o</dt><dd>the loop holds only the count"), std::string::npos);
  EXPECT_EQ(page.str().find("<dt>s</dt>"), std::string::npos);
}

TEST(Markdown, IsOnePipeRowPerOperation) {
  std::ostringstream out;
  write_markdown(out, captured_comparison());
  auto lines = lines_of(out.str());
  int rows = 0;
  for (const std::string& line : lines) rows += line.rfind("| ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(rows, 1 + operation_count);
  EXPECT_NE(out.str().find("|---|---|---:|---:|---:|---:|---:|"), std::string::npos);
  EXPECT_TRUE(has(line_with(lines, "`i1++`"), "| <0.01 |")) << line_with(lines, "`i1++`");
  EXPECT_TRUE(has(out.str(), "nanoseconds"));
}

// The record of one build and operation, by column name.
std::map<std::string, std::string> csv_line_of(const std::vector<std::vector<std::string>>& records,
                                               const std::string& build, const std::string& operation) {
  std::map<std::string, std::string> line;
  for (const auto& record : records)
    if (record.size() > 2 && record[0] == build && record[2] == operation)
      for (std::size_t k = 0; k < record.size(); ++k) line[records[0].at(k)] = record[k];
  return line;
}

TEST(Csv, IsTidyANumberInEveryValueColumnAndTheUnitInItsName) {
  for (std::size_t baseline : {0, 1}) {
    SCOPED_TRACE("baseline " + std::to_string(baseline));
    Comparison c = captured_comparison();
    c.baseline = baseline;
    tabulate(c);
    std::ostringstream out;
    write_csv(out, c);
    auto records = csv_records(out.str());
    ASSERT_TRUE(records) << out.str();
    ASSERT_EQ(records->size(), 1u + 3 * operation_count);
    EXPECT_EQ((*records)[0], (std::vector<std::string>{
                                 "build", "category", "operation", "kind", "median_ns", "min_ns", "max_ns", "mad_ns",
                                 "relative_dispersion", "resolution_ns", "rounding_ns", "below_resolution", "unsteady",
                                 "runs", "overflowed_runs", "baseline", "ratio_kind", "ratio", "ratio_low",
                                 "ratio_high", "ratio_bound", "u", "p", "adjusted_p", "differs"}));
    // Past the three that name the line, every field is a number or empty, but the kinds.
    for (std::size_t r = 1; r < records->size(); ++r) {
      const auto& record = (*records)[r];
      ASSERT_EQ(record.size(), (*records)[0].size());
      for (std::size_t k = 3; k < record.size(); ++k) {
        if ((*records)[0][k] == "kind" || (*records)[0][k] == "ratio_kind") {
          EXPECT_TRUE(record[k] == "estimate" || record[k] == "bound" || record[k] == "none" ||
                      (record[k].empty() && (*records)[0][k] == "ratio_kind"))
              << (*records)[0][k] << ": " << record[k];
          continue;
        }
        if (record[k].empty()) continue;
        std::size_t used = 0;
        EXPECT_NO_THROW(std::stod(record[k], &used)) << (*records)[0][k] << ": " << record[k];
        EXPECT_EQ(used, record[k].size()) << (*records)[0][k] << ": " << record[k];
      }
    }
    // The builds one after the other, each in the report's order.
    EXPECT_EQ((*records)[1][0], "flat, old");
    EXPECT_EQ((*records)[1][2], "{}");
    EXPECT_EQ((*records)[operation_count + 1][0], "optimised");
    EXPECT_EQ(records->back()[2], "f1 = sqrt(f2)");

    auto flat = csv_line_of(*records, "flat, old", "fscanf(fp, sd, &i1)");
    auto optimised = csv_line_of(*records, "optimised", "fscanf(fp, sd, &i1)");
    EXPECT_EQ(flat["median_ns"], "74.61");
    EXPECT_EQ(flat["mad_ns"], "0");
    EXPECT_EQ(flat["resolution_ns"], "0.02");
    EXPECT_EQ(flat["below_resolution"], "0");
    EXPECT_EQ(optimised["median_ns"], "72.54");
    // The ratio only against the baseline, and none on the baseline's own line.
    const auto& base = baseline == 0 ? flat : optimised;
    const auto& other = baseline == 0 ? optimised : flat;
    EXPECT_EQ(base.at("baseline"), "1");
    EXPECT_EQ(other.at("baseline"), "0");
    for (const char* column : {"ratio_kind", "ratio", "ratio_low", "ratio_high", "ratio_bound", "p", "differs"})
      EXPECT_EQ(base.at(column), "") << column;
    EXPECT_EQ(other.at("ratio_kind"), "estimate");
    EXPECT_EQ(other.at("ratio").substr(0, 6), baseline == 0 ? "0.9722" : "1.0285") << other.at("ratio");
    EXPECT_EQ(other.at("ratio_bound"), "0");
    // A cost below resolution is a flag beside its number; its ratio, a bound, is another.
    auto below = csv_line_of(*records, "optimised", "i1++");
    EXPECT_EQ(below["below_resolution"], "1");
    EXPECT_EQ(below["kind"], "bound");
    EXPECT_EQ(below["median_ns"], "0");
    if (baseline == 0) {
      EXPECT_EQ(below["ratio_bound"], "1");
      EXPECT_EQ(below["ratio_kind"], "bound");
      EXPECT_FALSE(below["ratio"].empty());
      EXPECT_EQ(below["ratio_low"], "");
    }
  }
}

TEST(Csv, GivesEveryRunsFigureOnALineOfItsOwn) {
  Comparison c;
  c.builds = {build_of("flat", {captured("flat"), captured("flat-ns")}), build_of("16bit", {captured("16bit")})};
  tabulate(c);
  std::ostringstream out;
  write_csv_runs(out, c);
  auto records = csv_records(out.str());
  ASSERT_TRUE(records) << out.str();
  ASSERT_EQ(records->size(), 1u + 3 * operation_count);
  EXPECT_EQ((*records)[0], (std::vector<std::string>{"build", "run", "category", "operation", "cost_ns", "overflowed",
                                                     "marked", "figure", "printed_ns", "trial1_ns", "trial2_ns",
                                                     "trial3_ns", "trial4_ns", "trial5_ns"}));
  // Tables of whole seconds: the printed figure is the one tested, and no trial's time.
  EXPECT_EQ((*records)[1], (std::vector<std::string>{"flat", "1", "Null Loop", "{}", (*records)[1][4], "0",
                                                     (*records)[1][6], "printed", (*records)[1][4], "", "", "", "",
                                                     ""}));
  EXPECT_EQ((*records)[operation_count + 1][1], "2");
  EXPECT_EQ(records->back()[0], "16bit");
  for (std::size_t r = 1; r < records->size(); ++r) {
    const auto& record = (*records)[r];
    const Cell& cell = c.rows[(r - 1) % operation_count].cells[record[0] == "flat" ? 0 : 1];
    std::size_t run = std::stoul(record[1]) - 1;
    EXPECT_EQ(record[4].empty(), !cell.runs[run]);
    if (cell.runs[run]) {
      EXPECT_NEAR(std::stod(record[4]), *cell.runs[run], 1e-9);
    }
    EXPECT_EQ(record[6], cell.run_marks[run] ? "1" : "0");
  }
}

// How the builds were run is this invocation's, and the page shows it only where a build
// was run now: for saved builds alone the settings are defaults that nothing used.
TEST(Html, ShowsHowTheBuildsRanOnlyWhereOneRanNow) {
  Comparison c = captured_comparison();
  for (bool saved : {false, true}) {
    for (Build& build : c.builds) build.saved_from = saved ? "monday.json" : "";
    std::ostringstream page;
    write_html(page, c, "<svg></svg>");
    for (const char* setting : {"Runs per build", "Warm-up runs per build", "Pinned to CPU", "Time-out of a run (s)"})
      EXPECT_EQ(page.str().find(setting) == std::string::npos, saved) << setting << (saved ? " shown" : " missing");
    EXPECT_NE(page.str().find("Processor"), std::string::npos);
  }
}

// A line of a build's stderr is kept to its first 500 bytes, never half a character: at
// the bound, and one byte either side of it, for characters of two and three bytes.
TEST(Stderr, IsCutAtACharactersStart) {
  struct Cut {
    std::size_t before;  // ASCII bytes before the character
    std::string character;
    std::string kept;  // of the character, after the ASCII bytes
  };
  const std::string e = "\u00e9", euro = "\u20ac";
  for (const Cut& cut : {Cut{498, e, e + "..."}, Cut{499, e, "..."}, Cut{497, euro, euro + "..."},
                         Cut{498, euro, "..."}, Cut{499, euro, "..."}}) {
    SCOPED_TRACE(std::to_string(cut.before) + " bytes, then " + cut.character);
    opcost_compare::Run run;
    keep_stderr(run, std::string(cut.before, 'x') + cut.character + "yyyy\nshort " + e + "\n");
    ASSERT_EQ(run.stderr_lines.size(), 2u);
    EXPECT_EQ(run.stderr_lines[0], std::string(cut.before, 'x') + cut.kept);
    EXPECT_EQ(run.stderr_lines[1], "short " + e);
  }
  opcost_compare::Run whole;
  keep_stderr(whole, std::string(498, 'x') + e + "\n");
  EXPECT_EQ(whole.stderr_lines[0], std::string(498, 'x') + e);
}

// A build's name may hold anything that a file name or a saved file can: every form keeps
// its layout, and says the name in its own way.
struct Name {
  const char* label;
  std::string name;
  std::string shown;     // in the terminal table
  std::string markdown;  // in Markdown
  std::string html = "";  // in the HTML page, where it holds markup
};
void PrintTo(const Name& c, std::ostream* os) { *os << c.label; }

class Names : public testing::TestWithParam<Name> {};

TEST_P(Names, KeepEveryFormsLayout) {
  Comparison c;
  c.context = test_context(1, 0);
  c.builds = {build_of(GetParam().name, {captured("flat")}), build_of("optimised", {captured("optimised")})};
  tabulate(c);
  std::ostringstream table, markdown, csv, html;
  write_table(table, c);
  write_markdown(markdown, c);
  write_csv(csv, c);
  write_html(html, c, "<svg></svg>");

  // No control character, nor what a terminal or viewer acts on in UTF-8: the C1 controls
  // and the overrides and isolates of the writing direction.
  const std::vector<std::string> acted_on = {"\u0080", "\u009b", "\u009f", "\u202a", "\u202e", "\u2066",
                                             "\u2069", "\u200b", "\u200f", "\ufeff", "\u061c", "\U000e0041"};
  for (const std::string& text : {table.str(), markdown.str()}) {
    for (char ch : text) ASSERT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= ' ') << text;
    for (const std::string& code : acted_on) EXPECT_EQ(text.find(code), std::string::npos) << printable(code);
  }
  if (!GetParam().html.empty()) {
    EXPECT_NE(html.str().find(">" + GetParam().html + "<"), std::string::npos);
    EXPECT_EQ(html.str().find(GetParam().name), std::string::npos);
  }

  auto lines = lines_of(table.str());
  const std::string& header = line_with(lines, "  Operation  ");
  EXPECT_NE(header.find("  " + GetParam().shown + "  "), std::string::npos) << header;
  EXPECT_EQ(columns(header), columns(line_with(lines, "  {}  "))) << "the columns line up\n" << table.str();
  for (const Result& result : captured_catalogue().results)
    EXPECT_EQ(lines_of_operation(lines, result.text).size(), 1u) << result.text << table.str();

  int rows = 0;
  for (const std::string& line : lines_of(markdown.str())) {
    if (line.rfind("|", 0) != 0) continue;
    ++rows;
    int pipes = 0;
    for (std::size_t i = 0, backslashes = 0; i < line.size(); ++i) {
      if (line[i] == '|' && backslashes % 2 == 0) ++pipes;
      backslashes = line[i] == '\\' ? backslashes + 1 : 0;
    }
    EXPECT_EQ(pipes, 2 + 2 + 1 + 1) << line;
  }
  EXPECT_EQ(rows, 2 + operation_count);
  EXPECT_NE(markdown.str().find("| " + GetParam().markdown + " | optimised |"), std::string::npos) << markdown.str();

  auto records = csv_records(csv.str());
  ASSERT_TRUE(records) << csv.str();
  ASSERT_EQ(records->size(), 1u + 2 * operation_count);
  for (const auto& record : *records) EXPECT_EQ(record.size(), 25u);
  EXPECT_EQ((*records)[1][0], GetParam().name);
  EXPECT_EQ(records->back()[0], "optimised");
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Names,
    testing::Values(Name{"quote", "say \"hi\"", "say \"hi\"", "say \"hi\""},
                    Name{"pipe", "a|b", "a|b", "a\\|b"},
                    Name{"newline", "two\nlines", "two\\nlines", "two\\\\nlines"},
                    Name{"carriagereturn", "cr\rhere", "cr\\rhere", "cr\\\\rhere"},
                    Name{"escape", "esc\x1b[31m", "esc\\x1b[31m", "esc\\\\x1b\\[31m"},
                    Name{"backslash", "back\\|slash", "back\\|slash", "back\\\\\\|slash"},
                    Name{"markup", "*bold* `x` <b>", "*bold* `x` <b>", "\\*bold\\* \\`x\\` \\<b\\>",
                         "*bold* `x` &lt;b&gt;"},
                    Name{"tags", "<b>x</b>", "<b>x</b>", "\\<b\\>x\\</b\\>", "&lt;b&gt;x&lt;/b&gt;"},
                    Name{"utf8", "gr\u00f6\u00dfe", "gr\u00f6\u00dfe", "gr\u00f6\u00dfe"},
                    // A C1 control at both ends of the range, and U+009B, which starts an escape
                    // sequence as ESC [ does; and the first and last override and isolate.
                    Name{"c1", "\u0080csi\u009b31m\u009f", "\\u0080csi\\u009b31m\\u009f",
                         "\\\\u0080csi\\\\u009b31m\\\\u009f"},
                    Name{"bidi", "\u202aa\u202eevil\u2066b\u2069", "\\u202aa\\u202eevil\\u2066b\\u2069",
                         "\\\\u202aa\\\\u202eevil\\\\u2066b\\\\u2069"},
                    // What shows nothing: a zero-width space, the marks of the writing direction,
                    // the byte order mark, a tag.
                    Name{"invisible", "a\u200bb\u200fc\ufeffd\u061ce\U000e0041",
                         "a\\u200bb\\u200fc\\ufeffd\\u061ce\\ue0041", "a\\\\u200bb\\\\u200fc\\\\ufeffd\\\\u061ce\\\\ue0041"},
                    // Their neighbours are shown as they are.
                    Name{"neighbours", "\u00a0\u2029\u202f\u206a", "\u00a0\u2029\u202f\u206a", "\u00a0\u2029\u202f\u206a"},
                    Name{"notutf8", "raw\x9b[31m\xc3", "raw\\x9b[31m\\xc3", "raw\\\\x9b\\[31m\\\\xc3"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Json, RecordsTheUnitTheStatisticsAndTheRunsMarks) {
  nlohmann::json j = to_json(captured_comparison());
  EXPECT_EQ(j["unit"], "ns");
  EXPECT_EQ(j["context"]["runs_per_build"], 7);
  ASSERT_EQ(j["builds"].size(), 3u);
  const auto& run = j["builds"][0]["runs"][0];
  EXPECT_EQ(run["exit_status"], 0);
  EXPECT_EQ(run["stderr"][0], "opcost: cannot create the scratch file");
  EXPECT_EQ(run["table"].size(), 57u);
  EXPECT_EQ(j["builds"][1]["runs"][4]["cycle_ns"], (nlohmann::json{{"before", 0.25}, {"after", 0.254}}));
  EXPECT_TRUE(j["builds"][0]["mood"].is_null());
  EXPECT_EQ(j["builds"][0]["speed_changed_runs"], nlohmann::json::array());
  ASSERT_EQ(j["rows"].size(), static_cast<std::size_t>(operation_count));
  const auto& fputs_row = row_of(j, "fputs(s, fp)");
  EXPECT_EQ(fputs_row["operation"], "fputs(s, fp)");
  EXPECT_EQ(fputs_row["category"], "Input/Output");
  const auto& optimised = fputs_row["builds"]["optimised"];
  EXPECT_DOUBLE_EQ(optimised["median_ns"].get<double>(), 36.74);
  EXPECT_DOUBLE_EQ(optimised["mad_ns"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(optimised["resolution_ns"].get<double>(), 0.02);
  EXPECT_EQ(optimised["runs_ns"].size(), 7u);
  EXPECT_EQ(optimised["run_marks"], nlohmann::json::array({false, false, false, false, false, false, false}));
  // The 16-bit ns table marked "i1 = i2 % i3" itself; its runs' marks say so, the cell
  // does not.
  EXPECT_EQ(row_of(j, "i1 = i2 % i3")["builds"]["16bit"]["run_marks"][0], true);
  EXPECT_EQ(row_of(j, "i1 = i2 % i3")["builds"]["16bit"]["unsteady"], false);
  const auto& ratio = fputs_row["ratios"]["16bit/flat, old"];
  EXPECT_EQ(ratio["kind"], "estimate");
  EXPECT_EQ(ratio["differs"], true);
  EXPECT_LT(ratio["adjusted_p"].get<double>(), 0.05);
  EXPECT_LT(ratio["low"].get<double>(), ratio["value"].get<double>());
  EXPECT_EQ(row_of(j, "i1++")["ratios"]["optimised/flat, old"]["kind"], "bound");
}

// Tables that give each trial's time are compared on each run's fastest trial, shown to the
// step it resolves and named in the heading, with each run's printed figure and trials
// kept beside it; one build whose tables do not give them holds every build to the
// printed figure, and says so.
TEST(Figure, IsTheFastestTrialWhereEveryTableGivesItAndElseThePrintedOne) {
  auto runs = [](const std::string& table) { return std::vector<std::string>(7, captured(table)); };
  Comparison c;
  c.context = test_context(7, 1);
  c.builds = {build_of("flat", runs("flat-ns-trials")), build_of("16bit", runs("16bit-ns-trials"))};
  tabulate(c);
  EXPECT_EQ(c.figure, RunFigure::fastest_trial);
  EXPECT_EQ(c.figure_fallback, "");
  const Report& report = c.builds[0].runs[0].report;
  const int increment = operation_of("i1++");
  const Result& result = report.results[static_cast<std::size_t>(increment)];
  const Cell& cell = c.rows[static_cast<std::size_t>(increment)].cells[0];
  double fastest = *figure_of(report, result, RunFigure::fastest_trial);
  EXPECT_EQ(cell.runs[0], fastest);
  EXPECT_EQ(cell.printed[0], result.ns);
  EXPECT_DOUBLE_EQ(cell.resolution.step, 0.001);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.3f ±0%%", fastest);
  EXPECT_EQ(median_text(cell), shown);
  auto unwrapped_table = [&] {
    std::string text = table_of(c);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  EXPECT_TRUE(has(unwrapped_table(), "Median of each run's fastest trial, net of the empty loop's fastest"));

  nlohmann::json j = to_json(c);
  EXPECT_EQ(j["figure"], "fastest trial");
  const auto& saved = row_of(j, "i1++")["builds"]["flat"];
  EXPECT_EQ(saved["runs_ns"][0].get<double>(), fastest);
  EXPECT_EQ(saved["printed_ns"][0].get<double>(), *result.ns);
  std::vector<double> trials;
  for (int ticks : result.clicks) trials.push_back(ticks * 1000.0);
  EXPECT_EQ(saved["trials_ns"][0], nlohmann::json(trials));
  std::ostringstream runs_csv;
  write_csv_runs(runs_csv, c);
  auto records = *csv_records(runs_csv.str());
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(records[0].begin(), records[0].end(), name) - records[0].begin());
  };
  const auto& line = records.at(1 + static_cast<std::size_t>(increment));
  EXPECT_EQ(line.at(column("operation")), "i1++");
  EXPECT_EQ(line.at(column("figure")), "fastest trial");
  EXPECT_DOUBLE_EQ(std::stod(line.at(column("cost_ns"))), fastest);
  EXPECT_DOUBLE_EQ(std::stod(line.at(column("printed_ns"))), *result.ns);
  EXPECT_DOUBLE_EQ(std::stod(line.at(column("trial5_ns"))), trials[4]);

  c.builds.push_back(build_of("old", runs("optimised-ns")));
  c.figure = RunFigure::fastest_trial;
  tabulate(c);
  EXPECT_EQ(c.figure, RunFigure::printed);
  EXPECT_EQ(c.figure_fallback,
            "the figures are the printed costs, not the fastest trials: the tables of old give no trial's own time");
  EXPECT_EQ(c.rows[static_cast<std::size_t>(increment)].cells[0].runs[0], result.ns);
  EXPECT_TRUE(has(unwrapped_table(), "Median of each run's printed cost, net of the empty loop"));
  EXPECT_EQ(to_json(c)["figure"], "printed");
}

TEST(Saved, ComesBackAsTheSameBuildsUnderALabel) {
  Comparison original = captured_comparison();
  original.builds[1].user = UserBuild{"g++ '-O2'", {"/usr/bin/g++", "-O2"}, {"-fno-builtin", "-fno-ivopts"}};
  EXPECT_EQ(schema_violation(to_json(original), comparison_schema()), std::nullopt);
  TempDir dir;
  auto file = dir.path() / "monday.json";
  std::ofstream(file) << json_text(original);

  Comparison again;
  again.context = original.context;
  again.builds = load_saved(file, "monday");
  tabulate(again);
  ASSERT_EQ(again.builds.size(), 3u);
  EXPECT_EQ(again.builds[0].name, "flat, old@monday");
  EXPECT_EQ(again.builds[2].saved_from, file.string());
  EXPECT_EQ(again.builds[1].runs[0].stderr_lines, original.builds[1].runs[0].stderr_lines);
  for (int op = 0; op < operation_count; ++op) {
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(again.rows[op].cells[b].runs, original.rows[op].cells[b].runs);
      EXPECT_EQ(again.rows[op].cells[b].unsteady, original.rows[op].cells[b].unsteady);
    }
  }

  // Saved again, it is the same in every field but the names, which carry the label, and
  // the file that the builds came from.
  nlohmann::json expected = to_json(original);
  std::vector<std::string> names;
  for (auto& build : expected["builds"]) {
    names.push_back(build["name"]);
    build["name"] = names.back() + "@monday";
    build["saved_from"] = file.string();
  }
  for (auto& row : expected["rows"]) {
    nlohmann::json cells, ratios;
    for (std::size_t b = 0; b < names.size(); ++b) {
      cells[names[b] + "@monday"] = row["builds"][names[b]];
      if (b > 0) ratios[names[b] + "@monday/" + names[0] + "@monday"] = row["ratios"][names[b] + "/" + names[0]];
    }
    row["builds"] = cells;
    row["ratios"] = ratios;
  }
  expected["baseline"] = names[0] + "@monday";
  nlohmann::json saved_again = to_json(again);
  EXPECT_TRUE(saved_again == expected) << "what changed: " << nlohmann::json::diff(expected, saved_again).dump(1);
}

// A build's clock is the one its section names; where none is named, the table implies
// it. What the section said is saved, and read back, with the build.
TEST(Saved, KeepsTheClockThatTheBuildNamed) {
  Comparison c;
  c.context = test_context(2, 0);
  c.builds = {build_of("implied", {captured("16bit"), captured("16bit")}),
              build_of("told coarse", {captured("flat"), captured("flat")}),
              build_of("told fine", {captured("16bit"), captured("16bit")})};
  c.builds[1].ticks_per_second = 100;
  c.builds[1].clock_step_ns = 1e7;
  c.builds[2].ticks_per_second = 1e6;
  c.builds[2].clock_step_ns = 1e3;
  TempDir dir;
  auto file = dir.path() / "clocks.json";
  tabulate(c);
  std::ofstream(file) << json_text(c);
  Comparison again;
  again.builds = load_saved(file, "saved");
  tabulate(again);
  for (const Comparison* comparison : {&c, &again}) {
    const Row& fputs_row = comparison->rows.at(static_cast<std::size_t>(operation_of("fputs(s, fp)")));
    // 10 ms over 5 x 169 executions; 10 ms over 5 x 10000; 1 us over 5 x 169 is finer than
    // the 10 ns that the table prints.
    EXPECT_NEAR(fputs_row.cells[0].resolution.step, 1e7 / 845, 1e-6);
    EXPECT_NEAR(fputs_row.cells[1].resolution.step, 200, 1e-9);
    EXPECT_NEAR(fputs_row.cells[2].resolution.step, 10, 1e-9);
  }
  EXPECT_FALSE(again.builds[0].clock_step_ns.has_value());
  EXPECT_EQ(again.builds[1].ticks_per_second, 100);
  EXPECT_EQ(again.builds[2].clock_step_ns, 1e3);
}

// Each build's processor is saved and read back with it; builds of different processors,
// run now or read back, are said to be so, with each one's, in the human forms.
TEST(Saved, KeepsEachBuildsTargetAndSaysWhereTheyDiffer) {
  Comparison c;
  c.context = test_context(2, 0);
  c.builds = {build_of("flat-ns", {captured("flat-ns"), captured("flat-ns")}),
              build_of("optimised-ns", {captured("optimised-ns"), captured("optimised-ns")}),
              build_of("native", {captured("flat-ns"), captured("flat-ns")})};
  c.builds[0].target = c.builds[1].target = "i686";
  tabulate(c);
  TempDir dir;
  auto file = dir.path() / "mixed.json";
  std::ofstream(file) << json_text(c);
  EXPECT_TRUE(to_json(c)["builds"][2]["target"].is_null());
  Comparison again;
  again.builds = load_saved(file, "saved");
  tabulate(again);
  EXPECT_EQ(again.builds[1].target, "i686");
  EXPECT_EQ(again.builds[2].target, "");
  const std::string said = "The builds are for different processors: i686 (flat-ns, optimised-ns), not recorded (native).";
  EXPECT_EQ(targets_text(c), said);
  EXPECT_EQ(targets_text(again), "The builds are for different processors: i686 (flat-ns@saved, optimised-ns@saved), "
                                 "not recorded (native@saved).");
  c.builds[2].target = "x86-64";
  std::ostringstream table, explained, page;
  write_table(table, c);
  write_explanation(explained, c, "");
  write_html(page, c, "<svg></svg>");
  for (const std::string& out : {table.str(), explained.str(), page.str()}) {
    std::string flowed = out;
    std::replace(flowed.begin(), flowed.end(), '\n', ' ');
    EXPECT_NE(flowed.find("The builds are for different processors: i686 (flat-ns, optimised-ns), x86-64 (native)."),
              std::string::npos)
        << out.substr(0, 400);
  }
  c.builds[2].target = "i686";
  EXPECT_EQ(targets_text(c), "");
}

// The ratio cells of an operation's row on the page: each one's verdict and its shape.
std::vector<std::string> ratio_cells(const std::string& page, int operation) {
  std::size_t row = page.find("<tr data-operation=\"" + std::to_string(operation) + "\" ");
  std::size_t end = page.find("</tr>", row);
  std::vector<std::string> found;
  const std::string start = "<td class=\"ratio ";
  for (std::size_t at = page.find(start, row); at < end; at = page.find(start, at + 1)) {
    std::string verdict = page.substr(at + start.size(), page.find_first_of(" \"", at + start.size()) - at - start.size());
    std::size_t shape = page.find("<span class=\"shape\">", at);
    found.push_back(verdict + (shape < page.find("</td>", at) ? " " + page.substr(shape + 20, 3) : ""));
  }
  return found;
}

// A saved file's code text is anything: the explanation cuts each of its lines to the
// terminal's width, and it and the page show its controls escaped.
TEST(Explanation, ShowsSavedCodeTextShortAndEscaped) {
  Comparison c = captured_comparison();
  const std::string evil = "addl\x1b[2J\u202e" + std::string(1 << 20, 'x');
  BuildCode code;
  for (const Row& row : c.rows) code.rows.push_back(RowCode{row.statement.text, {{0x1000, evil}}, 4, 0, 0, {}, "", "", {}, "", 0, ""});
  c.builds[0].code = code;
  std::ostringstream explanation, page;
  write_explanation(explanation, c, "i1++");
  write_html(page, c, "<svg></svg>");
  std::vector<std::string> lines = lines_of(explanation.str());
  ASSERT_NE(explanation.str().find("addl\\x1b[2J\\u202exxx"), std::string::npos) << explanation.str().substr(0, 2000);
  for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line.substr(0, 200);
  for (const std::string& text : {explanation.str(), page.str()}) {
    EXPECT_EQ(text.find("\x1b"), std::string::npos);
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
  }
}

// The page colours a ratio's cell by its verdict and gives it a shape besides: down for a
// build faster than the baseline, up for slower, hollow for no measured difference, and
// pointing down the axis for a bound.
TEST(Html, MarksEachRatioByItsVerdictInAShapeAndAColour) {
  std::ostringstream captured_page, mixed_page;
  write_html(captured_page, captured_comparison(), "<svg></svg>");
  Comparison mixed = mixed_comparison();
  mixed.context = test_context(4, 1);
  write_html(mixed_page, mixed, "<svg></svg>");
  // fputs: optimised 1.35 and 16-bit 2.53 times the flat build's; while: optimised 0.94.
  EXPECT_EQ(ratio_cells(captured_page.str(), operation_of("fputs(s, fp)")),
            (std::vector<std::string>{"slower ▲", "slower ▲"}));
  EXPECT_EQ(ratio_cells(captured_page.str(), operation_of("while (i < 0) i1++"))[0], "faster ▼");
  // fputs: the 16-bit build's is a bound, neither faster nor slower; the flat build's null
  // loop is below resolution.
  EXPECT_EQ(ratio_cells(mixed_page.str(), operation_of("fputs(s, fp)"))[0], "bound ◁");
  EXPECT_EQ(ratio_cells(mixed_page.str(), operation_of("{}"))[0], "none");
  EXPECT_NE(captured_page.str().find("#comparison td.faster { background: #dcebf6; }"), std::string::npos);
}

// Rows chosen by statement and by category are the only rows of every form, in the
// catalogue's order; the p-values are adjusted over them alone, and the forms that speak
// say so.
TEST(Choice, KeepsOnlyTheRowsChosenAndAdjustsOverThem) {
  Comparison c = captured_comparison();
  c.choice = {{"fputs(s, fp)", "i1 = i2 + i3"}, {"Math Functions"}};
  tabulate(c);
  std::vector<std::string> texts;
  for (const Row& row : c.rows) texts.push_back(row.statement.text);
  const std::vector<std::string> expected{"i1 = i2 + i3", "fputs(s, fp)", "i1 = rand()", "f1 = log(f2)",
                                          "f1 = exp(f2)", "f1 = sin(f2)", "f1 = sqrt(f2)"};
  ASSERT_EQ(texts, expected);
  EXPECT_EQ(c.shared, static_cast<std::size_t>(operation_count));
  for (std::size_t column = 0; column < 2; ++column) {
    std::vector<double> p;
    for (const Row& row : c.rows) p.push_back(row.ratios[column]->test.p);
    std::vector<double> adjusted = adjusted_p(p);
    for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_DOUBLE_EQ(c.rows[r].ratios[column]->adjusted_p, adjusted[r]);
  }

  const std::string said = "Rows chosen: 7 of 45 (--rows, --category); the p-values of each column are adjusted "
                           "over these 7.";
  std::ostringstream table, markdown, csv, html;
  write_table(table, c);
  write_markdown(markdown, c);
  write_csv(csv, c);
  write_html(html, c, "<svg></svg>");
  nlohmann::json j = to_json(c);
  ChartSource chart = chart_source(c);
  for (const std::string& text : {table.str(), markdown.str(), html.str(), chart.script}) {
    EXPECT_NE(text.find(text == chart.script ? "(7 of 45 rows chosen)" : said), std::string::npos) << text;
    for (const Result& result : captured_catalogue().results) {
      const std::string& statement = result.text;
      bool chosen = std::find(expected.begin(), expected.end(), statement) != expected.end();
      // A statement's text may stand inside a longer one ("i1 = i2" in "i1 = i2 + i3").
      if (!chosen && statement != "i1 = i2" && statement != "{}") {
        EXPECT_EQ(text.find(statement), std::string::npos) << statement;
      }
    }
  }
  EXPECT_EQ(lines_of(csv.str()).size(), 1 + 3 * expected.size());
  EXPECT_EQ(lines_of(chart.data).size(), expected.size());
  ASSERT_EQ(j["rows"].size(), expected.size());
  EXPECT_EQ(j["context"]["rows_chosen"], nlohmann::json({{"statements", {"fputs(s, fp)", "i1 = i2 + i3"}},
                                                         {"categories", {"Math Functions"}},
                                                         {"of", 45}}));
  EXPECT_EQ(schema_violation(j, comparison_schema()), std::nullopt);

  // Without a choice, every row and no word of one.
  c.choice = {};
  tabulate(c);
  EXPECT_EQ(c.rows.size(), static_cast<std::size_t>(operation_count));
  EXPECT_EQ(to_json(c)["context"]["rows_chosen"], nullptr);
  std::ostringstream all;
  write_table(all, c);
  EXPECT_EQ(all.str().find("Rows chosen"), std::string::npos);
}

// Runs in which only the rows chosen differ, each run's figures above all of the base's:
// six runs a side can call a row different among the few chosen, but among no more than
// 23 rows, and so never among every row; and the p-values are adjusted over the chosen.
TEST(Choice, JudgesTheRowsChosenAmongThemselvesAlone) {
  Comparison c;
  c.context = test_context(6, 0);
  c.choice = {{"i1 = i2 + i3"}, {"Math Functions"}};
  for (const char* name : {"base", "other"}) {
    Build build;
    build.name = name;
    for (int r = 0; r < 6; ++r) {
      opcost_compare::Run run;
      run.report = catalogue_report(Unit::nanoseconds, 1000000);
      for (Result& result : run.report.results) {
        bool chosen = result.text == "i1 = i2 + i3" ||
                      run.report.categories[static_cast<std::size_t>(result.category)].name == "Math Functions";
        double above = build.name == "base" ? 0 : chosen ? 10 : 0.05;
        result.ns = 10 + 0.1 * r + above;
      }
      build.runs.push_back(run);
    }
    c.builds.push_back(build);
  }
  tabulate(c);
  ASSERT_EQ(c.rows.size(), 6u);
  for (const Row& row : c.rows) {
    SCOPED_TRACE(row.statement.text);
    ASSERT_TRUE(row.ratios[0].has_value());
    EXPECT_DOUBLE_EQ(row.ratios[0]->test.p, smallest_p(6, 6));
    EXPECT_DOUBLE_EQ(row.ratios[0]->adjusted_p, smallest_p(6, 6));
    EXPECT_TRUE(row.ratios[0]->possible);
    EXPECT_TRUE(row.ratios[0]->differs);
  }
}

TEST(Choice, RefusesANameThatNoRowHas) {
  Comparison c = captured_comparison();
  for (Choice choice : {Choice{{"i1 = i2 + i4"}, {}}, Choice{{}, {"Integer Operations"}}}) {
    c.choice = choice;
    EXPECT_THROW(tabulate(c), UnknownRow);
  }
}

// A saved build given this many runs, copies of those it holds.
void with_runs(nlohmann::json& build, int runs) {
  nlohmann::json held = build["runs"];
  build["runs"] = nlohmann::json::array();
  for (int r = 0; r < runs; ++r) build["runs"].push_back(held[static_cast<std::size_t>(r) % held.size()]);
}

struct BadSave {
  const char* name;
  // Made when the case runs: every test process builds the whole table when it starts.
  std::function<std::string()> content;
  const char* expected;
  std::size_t padding = 0;  // blanks after the content
};

// A saved comparison of the captured flat table under these names, changed by edit.
std::string saved_with(const std::vector<std::string>& names,
                       const std::function<void(nlohmann::json&)>& edit = [](nlohmann::json&) {}) {
  Comparison c = captured_comparison();
  c.builds.clear();
  for (const std::string& name : names) c.builds.push_back(build_of(name, {captured("flat")}));
  tabulate(c);
  nlohmann::json j = to_json(c);
  edit(j);
  return j.dump();
}

// A file nested `depth` levels deep in all: the machine of its one build holds the rest.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 3; i < depth; ++i) {
    open += "{\"a\": ";
    close += "}";
  }
  return R"({"tool": "opcost-compare", "format": 2, "builds": [{"name": "flat", "executable": "x",
            "compiler": "", "flags": "", "runs": [], "machine": )" + open + "0" + close + "}]}";
}

std::function<std::string()> literally(std::string text) {
  return [text] { return text; };
}
void PrintTo(const BadSave& c, std::ostream* os) { *os << c.name; }

// Files of the older formats as earlier versions of this program wrote them with -k 2 --json:
// format 1 by the released one (commit d965992), 2 by commit c14ab3b, 3 by commit 4999bf6,
// 4 by commit 08c6966, 5 by commit 8677efd.
std::string older_file(int format) {
  return std::string(OPCOST_COMPARE_DATA) + "/saved-format" + std::to_string(format) + ".json";
}
nlohmann::json older_saved(int format) {
  std::ifstream in(older_file(format));
  return nlohmann::json::parse(in);
}


class BadSaved : public testing::TestWithParam<BadSave> {};

TEST_P(BadSaved, IsRefusedWithTheReason) {
  TempDir dir;
  auto file = dir.path() / "bad.json";
  std::ofstream(file) << GetParam().content() << std::string(GetParam().padding, ' ');
  try {
    load_saved(file, "bad");
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    std::string what = error.what();
    EXPECT_EQ(what.find(file.string()), 0u) << what;
    EXPECT_NE(what.find(GetParam().expected), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSaved,
    testing::Values(
        BadSave{"notjson", literally("flat 0.03\n"), "not a saved comparison"},
        BadSave{"othertool", literally(R"({"tool": "else", "format": 2, "builds": []})"),
                "not a comparison saved by"},
        BadSave{"laterformat", literally(R"({"tool": "opcost-compare", "format": 7, "builds": []})"),
                "not a comparison saved by this program (formats 1 to 6)"},
        BadSave{"formatastext", literally(R"({"tool": "opcost-compare", "format": "1", "builds": []})"),
                "not a comparison saved by this program (formats 1 to 6)"},
        BadSave{"oldtablecut",
                [] {
                  nlohmann::json saved = older_saved(1);
                  saved["builds"][2]["runs"][1]["table"].erase(20);
                  return saved.dump();
                },
                "build 16bit, run 2 differs from run 1 at line 21"},
        BadSave{"oldsamename",
                [] {
                  nlohmann::json saved = older_saved(2);
                  saved["builds"][2]["name"] = "flat";
                  return saved.dump();
                },
                "two builds are named \"flat\""},
        BadSave{"tablecut",
                [] {
                  nlohmann::json saved = to_json(captured_comparison());
                  saved["builds"][0]["runs"][0]["table"] = {std::string(heading_start) + std::string(heading_end_nanoseconds)};
                  return saved.dump();
                },
                "build flat, old, run 1: malformed table: line 2"},
        BadSave{"samename", [] { return saved_with({"flat", "opt", "flat"}); }, "two builds are named \"flat\""},
        // The formats before the bound on runs had it in the program, not in their schemas.
        BadSave{"oldmanyruns",
                [] {
                  nlohmann::json saved = older_saved(3);
                  with_runs(saved["builds"][2], most_runs + 1);
                  return saved.dump();
                },
                "build 16bit-ns: more than 1000 runs, which -k never makes"},
        // Each bound, and the refusal one step past it, before anything is built.
        BadSave{"depthbound", [] { return nested(16); }, "does not match the schema"},
        BadSave{"deep", [] { return nested(17); }, "nested deeper than 16 levels"},
        BadSave{"huge", literally("{}"), "larger than 64 MiB", (std::size_t{64} << 20) - 1}),
    [](const auto& info) { return std::string(info.param.name); });

// As many runs as -k makes are read back, in the current format and in an older one.
TEST(SavedRuns, AsManyAsMayBeMadeAreReadBack) {
  for (int format : {comparison_format, 3}) {
    nlohmann::json saved = format == comparison_format ? to_json(captured_comparison()) : older_saved(format);
    with_runs(saved["builds"][0], most_runs);
    TempDir dir;
    std::ofstream(dir.path() / "many.json") << saved.dump();
    EXPECT_EQ(load_saved(dir.path() / "many.json", "many")[0].runs.size(), std::size_t{most_runs}) << format;
  }
}

TEST(Schema, DescribesWhatIsWritten) {
  nlohmann::json written = to_json(captured_comparison());
  EXPECT_EQ(schema_violation(written, comparison_schema()), std::nullopt);
  // The schemas built in are the files installed, each that of its format.
  for (int format = 1; format <= comparison_format; ++format) {
    std::ifstream file(schema_file(format));
    EXPECT_EQ(nlohmann::json::parse(file), comparison_schema(format)) << format;
    EXPECT_EQ(comparison_schema(format)["properties"]["format"]["const"], format);
  }
  EXPECT_EQ(comparison_schema()["properties"]["format"]["const"], written["format"]);
  if (!python_present()) GTEST_SKIP() << "python3-jsonschema is absent";
  EXPECT_EQ(python_refusal(written), std::nullopt);
}

struct Mismatch {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* fault;  // the reader's words: where, and what is wrong
  int format = comparison_format;  // of the file changed: one written now, or an older one
};
void PrintTo(const Mismatch& c, std::ostream* os) { *os << c.name; }

class Mismatches : public testing::TestWithParam<Mismatch> {};

// One change each to a file as written: the reader refuses it, naming the file, its format
// and the first field that is wrong, and so does Debian's validator.
TEST_P(Mismatches, AreRefusedWithTheFileAndTheField) {
  int format = GetParam().format;
  nlohmann::json saved = format == comparison_format ? to_json(captured_comparison()) : older_saved(format);
  GetParam().change(saved);
  TempDir dir;
  auto file = dir.path() / "changed.json";
  std::ofstream(file) << saved.dump(2);
  try {
    load_saved(file, "changed");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), file.string() + ": does not match the schema of a saved comparison (format " +
                                             std::to_string(format) + "): " + GetParam().fault);
  }
  if (!python_present()) GTEST_SKIP() << "python3-jsonschema is absent";
  EXPECT_NE(python_refusal(saved, format), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mismatches,
    testing::Values(
        Mismatch{"fieldmissing", [](auto& j) { j["builds"][1]["runs"][0].erase("exit_status"); },
                 "/builds/1/runs/0: lacks the field \"exit_status\""},
        Mismatch{"wrongtype", [](auto& j) { j["builds"][0]["runs"][0]["seconds"] = "fast"; },
                 "/builds/0/runs/0/seconds: is a string, not number"},
        Mismatch{"notinteger", [](auto& j) { j["context"]["runs_per_build"] = 2.5; },
                 "/context/runs_per_build: is a number, not integer"},
        Mismatch{"unknownfield", [](auto& j) { j["builds"][2]["colour"] = "red"; },
                 "/builds/2: has a field \"colour\" that the format does not know"},
        Mismatch{"nobuilds", [](auto& j) { j["builds"] = nlohmann::json::array(); },
                 "/builds: holds 0 items, fewer than 1"},
        Mismatch{"norun", [](auto& j) { j["builds"][0]["runs"] = nlohmann::json::array(); },
                 "/builds/0/runs: holds 0 items, fewer than 1"},
        Mismatch{"manyruns", [](auto& j) { with_runs(j["builds"][1], most_runs + 1); },
                 "/builds/1/runs: holds 1001 items, more than 1000"},
        Mismatch{"norows", [](auto& j) { j["rows"] = nlohmann::json::array(); }, "/rows: holds 0 items, fewer than 1"},
        Mismatch{"format4rowmissing", [](auto& j) { j["rows"].erase(44); }, "/rows: holds 44 items, fewer than 45", 4},
        Mismatch{"ratiooftext", [](auto& j) { row_of(j, "i1 = i2 + i3")["ratios"]["optimised/flat, old"] = "2"; },
                 "/rows/3/ratios/optimised~1flat, old: is a string, not object or null"},
        Mismatch{"cellmissing", [](auto& j) { row_of(j, "i1 = i2 % i3")["builds"]["16bit"].erase("median_ns"); },
                 "/rows/7/builds/16bit: lacks the field \"median_ns\""},
        Mismatch{"openend", [](auto& j) { row_of(j, "i1 = i2 + i3")["ratios"]["16bit/flat, old"]["low"] = "-inf"; },
                 "/rows/3/ratios/16bit~1flat, old/low: is a string, not number or null"},
        Mismatch{"negativeseconds", [](auto& j) { j["builds"][0]["runs"][0]["seconds"] = -1; },
                 "/builds/0/runs/0/seconds: -1 is below 0"},
        // Integers that the reader holds in an int: beyond its range they are refused, not
        // converted, which for a float is undefined and for an integer wraps.
        Mismatch{"exitstatushuge", [](auto& j) { j["builds"][0]["runs"][0]["exit_status"] = 1e30; },
                 "/builds/0/runs/0/exit_status: 1e+30 is above 255"},
        Mismatch{"exitstatusnegative", [](auto& j) { j["builds"][0]["runs"][1]["exit_status"] = -2; },
                 "/builds/0/runs/1/exit_status: -2 is below -1"},
        Mismatch{"linescuthuge", [](auto& j) { j["builds"][1]["runs"][0]["stderr_lines_cut"] = 3000000000u; },
                 "/builds/1/runs/0/stderr_lines_cut: 3000000000 is above 2147483647"},
        Mismatch{"notobject", [](auto& j) { j["context"] = nlohmann::json::array(); },
                 "/context: is an array, not object"},
        Mismatch{"nocycles", [](auto& j) { j["builds"][2]["runs"][4].erase("cycle_ns"); },
                 "/builds/2/runs/4: lacks the field \"cycle_ns\""},
        Mismatch{"cyclezero", [](auto& j) { j["builds"][1]["runs"][0]["cycle_ns"]["after"] = 0; },
                 "/builds/1/runs/0/cycle_ns/after: 0 is not above 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of an older format is held to what that format held: a field of a later format,
// or one it lacks, is refused as in the format written now, and so are the bounds.
INSTANTIATE_TEST_SUITE_P(
    OlderFiles, Mismatches,
    testing::Values(
        Mismatch{"format1version", [](auto& j) { j["builds"][0]["version"] = "1.0.0"; },
                 "/builds/0: has a field \"version\" that the format does not know", 1},
        Mismatch{"format1nocompiler", [](auto& j) { j["builds"][1].erase("compiler"); },
                 "/builds/1: lacks the field \"compiler\"", 1},
        Mismatch{"format1cellnomedian", [](auto& j) { row_of(j, "i1 = i2 - i3")["builds"]["16bit"].erase("median"); },
                 "/rows/4/builds/16bit: lacks the field \"median\"", 1},
        Mismatch{"format1exitstatushuge", [](auto& j) { j["builds"][2]["runs"][1]["exit_status"] = 1e30; },
                 "/builds/2/runs/1/exit_status: 1e+30 is above 255", 1},
        Mismatch{"format1tabletext", [](auto& j) { j["builds"][0]["runs"][0]["table"] = "flat"; },
                 "/builds/0/runs/0/table: is a string, not array", 1},
        Mismatch{"format2noversion", [](auto& j) { j["builds"][2].erase("version"); },
                 "/builds/2: lacks the field \"version\"", 2},
        Mismatch{"format2unit", [](auto& j) { j["unit"] = "ns"; },
                 "/: has a field \"unit\" that the format does not know", 2},
        Mismatch{"format2linescuthuge", [](auto& j) { j["builds"][0]["runs"][0]["stderr_lines_cut"] = 3000000000u; },
                 "/builds/0/runs/0/stderr_lines_cut: 3000000000 is above 2147483647", 2},
        Mismatch{"format3baseline", [](auto& j) { j["baseline"] = "flat-ns"; },
                 "/: has a field \"baseline\" that the format does not know", 3},
        Mismatch{"format3nomood", [](auto& j) { j["builds"][1].erase("mood"); },
                 "/builds/1: lacks the field \"mood\"", 3},
        Mismatch{"format3cellofformat1", [](auto& j) { row_of(j, "f1 = f2 + f3")["builds"]["optimised-ns"]["median"] = 0.05; },
                 "/rows/9/builds/optimised-ns: has a field \"median\" that the format does not know", 3},
        Mismatch{"format4cycles", [](auto& j) { j["builds"][0]["runs"][1]["cycle_ns"] = {{"before", 0.3}, {"after", 0.3}}; },
                 "/builds/0/runs/1: has a field \"cycle_ns\" that the format does not know", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of an older format holds the builds it held, every run's table read again into
// the figures its rows recorded, and comes out as a comparison of the format written now.
TEST(SavedOlder, ComesBackAsTheBuildsAndFiguresItHeld) {
  for (int format = 1; format < comparison_format; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    nlohmann::json saved = older_saved(format);
    if (python_present()) {
      EXPECT_EQ(python_refusal(saved, format), std::nullopt);
    }
    Comparison c = captured_comparison();
    c.builds = load_saved(older_file(format), "old");
    tabulate(c);
    ASSERT_EQ(c.builds.size(), saved["builds"].size());
    for (std::size_t b = 0; b < c.builds.size(); ++b) {
      const nlohmann::json& entry = saved["builds"][b];
      const Build& build = c.builds[b];
      SCOPED_TRACE(build.name);
      EXPECT_EQ(build.name, entry["name"].get<std::string>() + "@old");
      EXPECT_EQ(build.executable, entry["executable"]);
      EXPECT_EQ(build.version, entry.value("version", ""));
      EXPECT_EQ(build.commit, entry.value("commit", ""));
      EXPECT_EQ(build.compiler, entry["compiler"]);
      EXPECT_EQ(build.flags, entry["flags"]);
      EXPECT_EQ(build.machine, entry["machine"]);
      EXPECT_EQ(build.saved_from, older_file(format));
      ASSERT_EQ(build.runs.size(), entry["runs"].size());
      for (std::size_t r = 0; r < build.runs.size(); ++r) {
        const nlohmann::json& run = entry["runs"][r];
        EXPECT_EQ(build.runs[r].end, run["end"]);
        EXPECT_EQ(build.runs[r].exit_status, run["exit_status"]);
        EXPECT_EQ(build.runs[r].seconds, run["seconds"]);
        EXPECT_EQ(build.runs[r].stderr_lines, run["stderr"]);
        EXPECT_EQ(build.runs[r].stderr_lines_cut, run.value("stderr_lines_cut", 0));
        EXPECT_EQ(lines_of(build.runs[r].table), run["table"]);
        if (format < 5) {
          EXPECT_FALSE(build.runs[r].cycle_ns_before || build.runs[r].cycle_ns_after) << "read before they were kept";
        } else {
          auto reading = [](const nlohmann::json& value) {
            return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
          };
          EXPECT_EQ(build.runs[r].cycle_ns_before, reading(run["cycle_ns"]["before"]));
          EXPECT_EQ(build.runs[r].cycle_ns_after, reading(run["cycle_ns"]["after"]));
        }
      }
      // Formats 1 and 2 kept each run's figure in microseconds, as the tables printed it.
      for (int op = 0; op < operation_count; ++op) {
        const nlohmann::json& cell = saved["rows"][op]["builds"][entry["name"].get<std::string>()];
        const auto& runs = c.rows[op].cells[b].runs;
        const nlohmann::json& figures = format < 3 ? cell["runs"] : cell["runs_ns"];
        ASSERT_EQ(runs.size(), figures.size());
        for (std::size_t r = 0; r < runs.size(); ++r) {
          ASSERT_EQ(runs[r].has_value(), !figures[r].is_null()) << op;
          if (runs[r]) {
            double ns = figures[r].get<double>() * (format < 3 ? 1000 : 1);
            EXPECT_NEAR(*runs[r], ns, 1e-9 * std::fabs(ns)) << op;
          }
        }
      }
    }
    nlohmann::json now = to_json(c);
    EXPECT_EQ(schema_violation(now, comparison_schema()), std::nullopt);
    if (python_present()) {
      EXPECT_EQ(python_refusal(now), std::nullopt);
    }
  }
}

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
    TempDir dir;
    draw_chart(c, dir.path() / "chart", Drawing{});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "chart.png"));
  }
}

TEST(Spoilers, NameTheBuildsThatAreNotWhatTheySeem) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir.path() / name) << content;
    return (dir.path() / name).string();
  };
  Build plain = build_of("plain", {captured("flat-ns")}), debug = plain, sanitized = plain, saved = plain;
  plain.executable = write("plain", "no runtime here");
  plain.flags = "-O2 -gno-column-info";
  debug.name = "debug";
  debug.executable = plain.executable;
  debug.flags = "-O0 -g -m32";
  sanitized.name = "sanitized";
  sanitized.executable = write("sanitized", std::string("\0__ubsan_handle_add_overflow\0", 29));
  saved.name = "saved";
  saved.executable = sanitized.executable;
  saved.saved_from = "old.json";  // not run now: nothing to warn of
  std::vector<std::string> lines = spoilers({plain, debug, sanitized, saved}, std::nullopt);
  auto about = [&](const std::string& name) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(name + " (", 0) == 0; });
  };
  EXPECT_EQ(about("plain"), 0);
  EXPECT_EQ(about("saved"), 0);
  EXPECT_EQ(about("debug"), 1);
  EXPECT_EQ(about("sanitized"), 1);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line == "debug (" + debug.executable + ") is built in a debug configuration (-g)";
  }));
}
