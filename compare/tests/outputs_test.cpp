// The written forms of a comparison made from the captured tables, and reading a saved
// comparison back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "chart.h"
#include "outputs.h"
#include "runner.h"
#include "schema.h"
#include "python_validator.h"
#include "test_data.h"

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
    Run run;
    run.end = "exited";
    run.exit_status = 0;
    run.seconds = 21.5 + static_cast<double>(build.runs.size());
    run.table = table;
    run.report = parse_report(table);
    run.stderr_lines = {"opcost: cannot create the scratch file"};
    run.stderr_lines_cut = 3;
    build.runs.push_back(run);
  }
  return build;
}

// The three captured tables as three builds of one run each; the base is named with a
// comma, which CSV has to quote.
Comparison captured_comparison() {
  Comparison c;
  c.context = machine_context();
  c.context["runs_per_build"] = 1;
  c.context["timeout_seconds"] = 60;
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

// Characters of a line as the terminal shows them: one per character of its UTF-8.
std::size_t columns(const std::string& line) {
  std::size_t count = 0;
  for (char ch : line) count += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
  return count;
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

// A build's name may hold anything that a file name or a saved file can: every form keeps
// its layout, and says the name in its own way.
struct Name {
  const char* label;
  std::string name;
  std::string shown;     // in the terminal table
  std::string markdown;  // in Markdown
};
void PrintTo(const Name& c, std::ostream* os) { *os << c.label; }

class Names : public testing::TestWithParam<Name> {};

TEST_P(Names, KeepEveryFormsLayout) {
  Comparison c;
  c.builds = {build_of(GetParam().name, {captured("flat")}), build_of("optimised", {captured("optimised")})};
  tabulate(c);
  std::ostringstream table, markdown, csv;
  write_table(table, c);
  write_markdown(markdown, c);
  write_csv(csv, c);

  for (const std::string& text : {table.str(), markdown.str()})
    for (char ch : text) ASSERT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= ' ') << text;

  auto lines = lines_of(table.str());
  const std::string& header = line_with(lines, "Category");
  EXPECT_NE(header.find("  " + GetParam().shown + "  "), std::string::npos) << header;
  EXPECT_EQ(columns(header), columns(line_with(lines, "Null Loop"))) << "the columns line up\n" << table.str();
  EXPECT_EQ(lines.size(), 2u + 2 + operation_count + 1 + 4) << table.str();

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
  ASSERT_EQ(records->size(), 1u + operation_count);
  for (const auto& record : *records) EXPECT_EQ(record.size(), 2u + 2 * 2 + 1);
  EXPECT_EQ((*records)[0][2], GetParam().name + " median");
  EXPECT_EQ((*records)[0][6], "optimised/" + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Names,
    testing::Values(Name{"quote", "say \"hi\"", "say \"hi\"", "say \"hi\""},
                    Name{"pipe", "a|b", "a|b", "a\\|b"},
                    Name{"newline", "two\nlines", "two\\nlines", "two\\\\nlines"},
                    Name{"carriagereturn", "cr\rhere", "cr\\rhere", "cr\\\\rhere"},
                    Name{"escape", "esc\x1b[31m", "esc\\x1b[31m", "esc\\\\x1b\\[31m"},
                    Name{"backslash", "back\\|slash", "back\\|slash", "back\\\\\\|slash"},
                    Name{"markup", "*bold* `x` <b>", "*bold* `x` <b>", "\\*bold\\* \\`x\\` \\<b\\>"},
                    Name{"utf8", "gr\u00f6\u00dfe", "gr\u00f6\u00dfe", "gr\u00f6\u00dfe"}),
    [](const auto& info) { return std::string(info.param.label); });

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
      EXPECT_EQ(again.rows[op].cells[b].marked(), original.rows[op].cells[b].marked());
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
  nlohmann::json saved_again = to_json(again);
  EXPECT_TRUE(saved_again == expected) << "what changed: " << nlohmann::json::diff(expected, saved_again).dump(1);
}

struct BadSave {
  const char* name;
  std::string content;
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

std::string nested_machine(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "{\"a\": ";
    close += "}";
  }
  return R"({"tool": "opcost-compare", "format": 2, "builds": [{"name": "flat", "executable": "x",
            "compiler": "", "flags": "", "runs": [], "machine": )" + open + "0" + close + "}]}";
}
void PrintTo(const BadSave& c, std::ostream* os) { *os << c.name; }


class BadSaved : public testing::TestWithParam<BadSave> {};

TEST_P(BadSaved, IsRefusedWithTheReason) {
  TempDir dir;
  auto file = dir.path() / "bad.json";
  std::ofstream(file) << GetParam().content << std::string(GetParam().padding, ' ');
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
        BadSave{"othertool", R"({"tool": "else", "format": 2, "builds": []})", "not a comparison saved by"},
        BadSave{"oldformat", R"({"tool": "opcost-compare", "format": 1, "builds": []})",
                "not a comparison saved by this program (format 2)"},
        BadSave{"tablecut",
                [] {
                  nlohmann::json saved = to_json(captured_comparison());
                  saved["builds"][0]["runs"][0]["table"] = {report_heading};
                  return saved.dump();
                }(),
                "build flat, old, run 1: malformed table: line 2"},
        BadSave{"samename", saved_with({"flat", "opt", "flat"}), "two builds are named \"flat\""},
        BadSave{"deep", nested_machine(20000), "nested deeper than 16 levels"},
        BadSave{"huge", "{}", "larger than 64 MiB", std::size_t{64} << 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Schema, DescribesWhatIsWritten) {
  nlohmann::json written = to_json(captured_comparison());
  EXPECT_EQ(schema_violation(written, comparison_schema()), std::nullopt);
  // The schema built in is the file installed.
  std::ifstream file(OPCOST_COMPARE_SCHEMA);
  EXPECT_EQ(nlohmann::json::parse(file), comparison_schema());
  EXPECT_EQ(comparison_schema()["properties"]["format"]["const"], written["format"]);
  if (!python_present()) GTEST_SKIP() << "python3-jsonschema is absent";
  EXPECT_EQ(python_refusal(written), std::nullopt);
}

struct Mismatch {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* fault;  // the reader's words: where, and what is wrong
};
void PrintTo(const Mismatch& c, std::ostream* os) { *os << c.name; }

class Mismatches : public testing::TestWithParam<Mismatch> {};

// One change each to a file as written: the reader refuses it, naming the file and the
// first field that is wrong, and so does Debian's validator.
TEST_P(Mismatches, AreRefusedWithTheFileAndTheField) {
  nlohmann::json saved = to_json(captured_comparison());
  GetParam().change(saved);
  TempDir dir;
  auto file = dir.path() / "changed.json";
  std::ofstream(file) << saved.dump(2);
  try {
    load_saved(file, "changed");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              file.string() + ": does not match the schema of a saved comparison: " + GetParam().fault);
  }
  if (!python_present()) GTEST_SKIP() << "python3-jsonschema is absent";
  EXPECT_NE(python_refusal(saved), std::nullopt);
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
        Mismatch{"rowmissing", [](auto& j) { j["rows"].erase(44); }, "/rows: holds 44 items, fewer than 45"},
        Mismatch{"ratiooftext", [](auto& j) { j["rows"][3]["ratios"]["optimised/flat, old"] = "2"; },
                 "/rows/3/ratios/optimised~1flat, old: is a string, not object or null"},
        Mismatch{"cellmissing", [](auto& j) { j["rows"][7]["builds"]["16bit"].erase("median"); },
                 "/rows/7/builds/16bit: lacks the field \"median\""},
        Mismatch{"negativeseconds", [](auto& j) { j["builds"][0]["runs"][0]["seconds"] = -1; },
                 "/builds/0/runs/0/seconds: -1 is below 0"},
        Mismatch{"notobject", [](auto& j) { j["context"] = nlohmann::json::array(); },
                 "/context: is an array, not object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chart, PutsCostsBelowResolutionInTheBandNotOnTheAxis) {
  Comparison c = captured_comparison();
  ChartSource source = chart_source(c);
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
  EXPECT_NE(source.script.find("\"i1 = i2 %% i3\""), std::string::npos) << "a % in a tic label is doubled";
  EXPECT_NE(source.script.find("set output \"chart.png\""), std::string::npos);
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
