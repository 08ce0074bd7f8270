// What a comparison holds, and the forms it is written in: the terminal table, Markdown,
// CSV and JSON, which can also be read back in place of running a build.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"
#include "stats.h"

namespace opcost_compare {

struct Run {
  std::string end = "exited";  // how it ended, as Outcome::describe() tells it, or "exited"
  int exit_status = 0;
  std::vector<std::string> stderr_lines;  // the first of them, see keep_stderr
  int stderr_lines_cut = 0;               // the lines after those, which were not kept
  double seconds = 0;
  std::string table;  // the raw table it printed, read by parse_report into report
  Report report;
};

struct Build {
  std::string name;
  std::string executable;
  std::string version;     // what the executable says of itself; empty where it says nothing
  std::string commit;
  std::string compiler;
  std::string flags;
  std::string saved_from;  // the JSON file it was read from; empty for a build run now
  nlohmann::json machine;  // where and when it ran: date, cpu, os
  std::vector<Run> runs;
};

struct Comparison {
  nlohmann::json context;  // this invocation's: date, cpu, os, runs per build, timeout
  std::vector<Build> builds;
  std::size_t baseline = 0;  // the build that the ratios divide by
  std::vector<Row> rows;   // stats::compare of the builds' reports
  std::vector<std::optional<Mood>> moods;  // per build, find_mood of the rows
};

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// The text with its control characters written as escapes (\n, \t, \x1b), so that a
// name stays on its line and in its cell.
std::string printable(const std::string& text);

// Keeps the first lines of what a run printed on standard error, each cut to a bounded
// length, and counts the rest: a build that floods its stderr must not flood this
// program's stderr, its messages or its saved files.
void keep_stderr(Run& run, const std::string& text);

// The first few of those lines, indented, and how many more there were: for a message.
std::string stderr_excerpt(const Run& run);

// The processor, operating system and date of this machine now.
nlohmann::json machine_context();

// Fills rows and moods from the builds' reports.
void tabulate(Comparison& comparison);

// What every human form shows the same way.
std::string median_text(const Cell& cell);  // "28.2 ±2%", "<0.02", "overflow"
std::string mark_text(const Cell& cell);    // "", "?" unsteady, "!" some runs overflowed
std::string ratio_text(const std::optional<Ratio>& ratio);  // "0.55 (0.52-0.58)", "≈1", "<0.15", "n/a"
// Each writes the builds' names in a form's own way: as they are (CSV, JSON, and HTML,
// which escapes them itself), printable for the terminal, or escaped for Markdown.
using NameForm = std::string (*)(const std::string&);
std::string as_is(const std::string& name);
std::string ratio_name(const Comparison& comparison, std::size_t build, NameForm form = as_is);  // "optimised/flat"
// The builds with a ratio column, in order: all but the baseline. A row's ratios[j] is
// that of the j-th of them.
std::vector<std::size_t> ratio_builds(const Comparison& comparison);
std::string runs_summary(const Comparison& comparison, NameForm form = as_is);
std::vector<std::pair<std::string, std::string>> legend(const Comparison& comparison,
                                                        NameForm form = as_is);  // symbol, meaning
// "the machine's speed changed during the comparison: runs 2 and 5 of flat were 1.9x slower"
std::string mood_text(const Comparison& comparison, std::size_t build, NameForm form = as_is);

void write_table(std::ostream& out, const Comparison& comparison);
void write_markdown(std::ostream& out, const Comparison& comparison);
nlohmann::json to_json(const Comparison& comparison);
std::string json_text(const Comparison& comparison);  // to_json, written out

// The builds of a file written by to_json, each named "<its name>@<label>"; every run's
// table is parsed again. Throws std::runtime_error naming the file and what is wrong,
// also for a file larger or nested deeper than any that to_json writes.
std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label);

}  // namespace opcost_compare
