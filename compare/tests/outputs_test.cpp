// The written forms of a comparison made from the captured tables, and reading a saved
// comparison back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "chart.h"
#include "outputs.h"
#include "runner.h"
#include "test_data.h"

using namespace opcost_compare;

namespace {

Build build_of(const std::string& name, const std::vector<std::string>& tables) {
  Build build;
  build.name = name;
  build.executable = "/nowhere/" + name;
  build.machine = {{"date", "2024-01-01T00:00:00Z"}};
  for (const std::string& table : tables) {
    Run run;
    run.table = table;
    run.report = parse_report(table);
    run.stderr_lines = {"opcost: cannot create the scratch file"};
    build.runs.push_back(run);
  }
  return build;
}

// The three captured tables as three builds of one run each; the base is named with a
// comma, which CSV has to quote.
Comparison captured_comparison() {
  Comparison c;
  c.context = {{"runs_per_build", 1}};
  c.builds = {build_of("flat, old", {captured("flat")}), build_of("optimised", {captured("optimised")}),
              build_of("16bit", {captured("16bit")})};
  tabulate(c);
  return c;
}

const std::string& line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return line;
  static const std::string none = "(no such line)";
  return none;
}

std::vector<std::string> last_words(const std::string& line, std::size_t count) {
  std::istringstream in(line);
  std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
  if (words.size() > count) words.erase(words.begin(), words.end() - static_cast<long>(count));
  return words;
}

}  // namespace

TEST(Table, ShowsResolutionBoundsAndMissingRatiosAsSuch) {
  std::ostringstream out;
  write_table(out, captured_comparison());
  auto lines = lines_of(out.str());
  // fputs: flat 0.05, optimised 0.05, 16-bit below resolution, so only a bound.
  EXPECT_EQ(last_words(line_with(lines, "fputs(s, fp)"), 5),
            (std::vector<std::string>{"0.05", "0.05", "<0.005", "1.00", "<0.10"}));
  // The empty loop is below resolution in the base: no ratio at all.
  EXPECT_EQ(last_words(line_with(lines, "Null Loop"), 5),
            (std::vector<std::string>{"<0.005", "<0.005", "<0.005", "n/a", "n/a"}));
  // A "?" of the table itself carries into the median's mark.
  EXPECT_EQ(last_words(line_with(lines, "while (i < 0) i1++"), 5)[2], "0.12?");
  EXPECT_EQ(line_with(lines, "i1++").find("Int Operations"), 0u);
  EXPECT_EQ(line_with(lines, "i1 = i2 + i3").find("   "), 0u) << "the category is named once";
}

TEST(Markdown, IsOnePipeRowPerOperation) {
  std::ostringstream out;
  write_markdown(out, captured_comparison());
  auto lines = lines_of(out.str());
  int rows = 0;
  for (const std::string& line : lines) rows += line.rfind("| ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(rows, 1 + operation_count);
  EXPECT_NE(out.str().find("|---|---|---:|---:|---:|---:|---:|"), std::string::npos);
  EXPECT_NE(line_with(lines, "`i1 = i2 * i3`").find("| <0.005 |"), std::string::npos);
}

TEST(Csv, QuotesWhatNeedsItAndKeepsNumbersPlain) {
  std::ostringstream out;
  write_csv(out, captured_comparison());
  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 1u + operation_count);
  EXPECT_EQ(lines[0],
            "category,operation,\"flat, old median\",\"flat, old mark\",optimised median,optimised mark,"
            "16bit median,16bit mark,\"optimised/flat, old\",\"16bit/flat, old\"\r");
  EXPECT_EQ(line_with(lines, "fscanf"), "Input/Output,\"fscanf(fp, sd, &i1)\",0.15,,0.15,,0,,1,<0.0333333\r");
}

TEST(Json, RecordsContextRunsAndRows) {
  nlohmann::json j = to_json(captured_comparison());
  EXPECT_EQ(j["context"]["runs_per_build"], 1);
  ASSERT_EQ(j["builds"].size(), 3u);
  const auto& run = j["builds"][0]["runs"][0];
  EXPECT_EQ(run["exit_status"], 0);
  EXPECT_EQ(run["stderr"][0], "opcost: cannot create the scratch file");
  EXPECT_EQ(run["table"].size(), 57u);
  ASSERT_EQ(j["rows"].size(), static_cast<std::size_t>(operation_count));
  const auto& fputs_row = j["rows"][24];
  EXPECT_EQ(fputs_row["operation"], "fputs(s, fp)");
  EXPECT_EQ(fputs_row["category"], "Input/Output");
  EXPECT_DOUBLE_EQ(fputs_row["builds"]["optimised"]["median"].get<double>(), 0.05);
  EXPECT_EQ(fputs_row["builds"]["16bit"]["below_resolution"], true);
  EXPECT_EQ(fputs_row["ratios"]["16bit/flat, old"]["at_most"], true);
  EXPECT_TRUE(j["rows"][0]["ratios"]["optimised/flat, old"].is_null());
}

TEST(Saved, ComesBackAsTheSameBuildsUnderALabel) {
  Comparison original = captured_comparison();
  TempDir dir;
  auto file = dir.path() / "monday.json";
  std::ofstream(file) << to_json(original).dump(2);

  Comparison again;
  again.builds = load_saved(file, "monday");
  tabulate(again);
  ASSERT_EQ(again.builds.size(), 3u);
  EXPECT_EQ(again.builds[0].name, "flat, old@monday");
  EXPECT_EQ(again.builds[2].saved_from, file.string());
  EXPECT_EQ(again.builds[1].runs[0].stderr_lines, original.builds[1].runs[0].stderr_lines);
  for (int op = 0; op < operation_count; ++op) {
    for (std::size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(again.rows[op].cells[b].runs, original.rows[op].cells[b].runs);
      EXPECT_EQ(again.rows[op].cells[b].marked(), original.rows[op].cells[b].marked());
    }
  }
}

struct BadSave {
  const char* name;
  std::string content;
  const char* expected;
};
void PrintTo(const BadSave& c, std::ostream* os) { *os << c.name; }


class BadSaved : public testing::TestWithParam<BadSave> {};

TEST_P(BadSaved, IsRefusedWithTheReason) {
  TempDir dir;
  auto file = dir.path() / "bad.json";
  std::ofstream(file) << GetParam().content;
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
        BadSave{"notjson", "flat 0.03\n", "not a saved comparison"},
        BadSave{"othertool", R"({"tool": "else", "format": 1, "builds": []})", "not a comparison saved by"},
        BadSave{"nobuilds", R"({"tool": "opcost-compare", "format": 1, "builds": []})", "holds no builds"},
        BadSave{"fieldmissing", R"({"tool": "opcost-compare", "format": 1, "builds": [{"name": "flat"}]})",
                "not a saved comparison"},
        BadSave{"tablecut",
                R"({"tool": "opcost-compare", "format": 1, "builds": [{"name": "flat", "executable": "x",
                    "compiler": "", "flags": "", "machine": {}, "runs": [{"end": "exited", "exit_status": 0,
                    "seconds": 0.2, "stderr": [], "table": ["  Operation                         Clicks for each trial    Mics/N"]}]}]})",
                "build flat, run 1: malformed table: line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chart, PutsCostsBelowResolutionInTheBandNotOnTheAxis) {
  Comparison c = captured_comparison();
  ChartSource source = chart_source(c, "/d/chart.dat", "/o/c.svg", "/o/c.png");
  // The data rows are in catalogue order: y, then per build the cost on the axis and the
  // mark in the band, one of them NaN.
  auto rows = lines_of(source.data);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(operation_count));
  std::istringstream fputs_row(rows[24]);
  std::vector<std::string> fields{std::istream_iterator<std::string>(fputs_row), {}};
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[1], "0.05");
  EXPECT_EQ(fields[2], "NaN");
  EXPECT_EQ(fields[5], "NaN");  // 16-bit: below resolution, so in the band
  EXPECT_NE(fields[6], "NaN");
  EXPECT_NE(source.script.find("set logscale x"), std::string::npos);
  EXPECT_NE(source.script.find("'i1 = i2 %% i3'"), std::string::npos) << "a % in a tic label is doubled";
  EXPECT_NE(source.script.find("set output '/o/c.png'"), std::string::npos);
}
