// Reading a saved comparison back, in the format written now and the older ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cells.h"
#include "comparisons.h"
#include "explain.h"
#include "html.h"
#include "json.h"
#include "python_validator.h"
#include "saved.h"

using namespace opcost_compare;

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
        // A count that no integer of this program holds, which every format's schema allows.
        BadSave{"processorcount",
                [] { return saved_with({"flat"}, [](nlohmann::json& j) { j["builds"][0]["machine"]["cpu"]["count"] = 1e30; }); },
                "build flat: 1e+30 processors, which no machine has"},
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
      EXPECT_EQ(to_json(build.machine), entry["machine"]);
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
