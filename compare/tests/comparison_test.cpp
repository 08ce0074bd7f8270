// The comparison itself: the figure of each run, the rows chosen, a run's stderr kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cells.h"
#include "chart.h"
#include "comparison.h"
#include "comparisons.h"
#include "csv.h"
#include "html.h"
#include "json.h"
#include "markdown.h"
#include "schema.h"

using namespace opcost_compare;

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
