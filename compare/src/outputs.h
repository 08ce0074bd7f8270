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
  std::vector<std::string> stderr_lines;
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
  std::vector<Row> rows;   // stats::compare of the builds' reports
};

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// The processor, operating system and date of this machine now.
nlohmann::json machine_context();

// Fills rows from the builds' reports.
void tabulate(Comparison& comparison);

// What every human form shows the same way.
std::string median_text(const Cell& cell);  // "0.14", "0.14?", "<0.005"
std::string ratio_text(const std::optional<Ratio>& ratio);  // "1.75", "<0.10", "n/a"
std::string ratio_name(const Comparison& comparison, std::size_t build);  // "optimised/flat"
std::string runs_summary(const Comparison& comparison);
std::vector<std::pair<std::string, std::string>> legend(const Comparison& comparison);  // symbol, meaning

void write_table(std::ostream& out, const Comparison& comparison);
void write_markdown(std::ostream& out, const Comparison& comparison);
void write_csv(std::ostream& out, const Comparison& comparison);
nlohmann::json to_json(const Comparison& comparison);

// The builds of a file written by to_json, each named "<its name>@<label>"; every run's
// table is parsed again. Throws std::runtime_error naming the file and what is wrong.
std::vector<Build> load_saved(const std::filesystem::path& file, const std::string& label);

}  // namespace opcost_compare
