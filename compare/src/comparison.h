// What a comparison holds: the builds with their runs, and the rows worked out from them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"
#include "stats.h"
#include "text.h"

namespace opcost_compare {

struct Run {
  std::string end = "exited";  // how it ended, as Outcome::describe() tells it, or "exited"
  int exit_status = 0;
  std::vector<std::string> stderr_lines;  // the first of them, see keep_stderr
  int stderr_lines_cut = 0;               // the lines after those, which were not kept
  double seconds = 0;
  std::string table;  // the raw table it printed, read by parse_report into report
  Report report;
  // The processor's cycle time on the run's CPU just before and just after it, in ns;
  // none where it was not read (another processor, or a file saved before it was kept).
  std::optional<double> cycle_ns_before, cycle_ns_after;
};

// The most runs of one build, run now or read back: the statistics of two builds cost time
// in proportion to the product of their runs.
inline constexpr int most_runs = 1000;

// One row's timed loop in one build, as it is shown and saved.
struct RowCode {
  struct Line {
    std::uint64_t address = 0;
    std::string text;  // AT&T: "addl $1,-0x10(%ebp)"
  };
  std::string text;         // the row's statement, or the label it prints in its place
  std::vector<Line> lines;  // from the loop's head to its back edge, padding left out
  int bytes = 0;            // of the loop, padding included
  int reads = 0, writes = 0;  // memory accesses an iteration, the stack's included
  std::vector<std::string> calls;
  std::string why;  // why its figure is what it is, in words (the saved file's "verdict")
  // The name of the rule that said why, or "varies" where the runs disagree on it; empty
  // where a saved file did not keep it.
  std::string why_rule;
  std::optional<double> predicted_cycles;  // llvm-mca's, an iteration
  std::string statement;  // where text is a label: the statement; empty otherwise
  double handles = 0;     // what one execution handles, in handles_unit: "bytes" or "items"; 0: not said
  std::string handles_unit;
  // Why its loop cannot be read from the program (the optimiser copied it...); where it
  // cannot, the row has no code, no why and no prediction.
  std::string unplaced;
};

// The timed loops of a build, row by row; or why it has none to show.
struct BuildCode {
  std::string fault;  // "does not say where its loops are"; empty where the rows are there
  std::vector<RowCode> rows;  // per row of the program's table, in its order
  std::string prediction;     // which model llvm-mca used and what to allow for, or how to get it
};

// A build of the user's own compiler and flags, made at run time from the harness's
// sources in the form of one of the builds configured with this program.
struct UserBuild {
  std::string given;                 // the command as the user wrote it
  std::vector<std::string> command;  // its words, the program found on PATH first
  std::vector<std::string> lacking;  // the harness's own flags that the command does not give
};

// Where and when a build ran: this machine as a comparison started, or what a saved file
// recorded.
struct Machine {
  std::string date;         // UTC, ISO 8601: 2026-12-22T19:12:21Z
  std::string cpu_model;    // the model name of /proc/cpuinfo; empty where it has none
  long long cpu_count = 0;  // processors online
  std::string os_name;      // PRETTY_NAME of /etc/os-release
  std::string kernel;       // system, release and machine, as uname gives them
};

struct Build {
  std::string name;
  std::string executable;
  std::string version;     // what the executable says of itself; empty where it says nothing
  std::string commit;
  std::string compiler;
  std::string flags;
  // The processor it is built for (i686...), as its build section tells it; empty where it
  // does not (older executables, and comparisons saved before it was recorded).
  std::string target;
  // Its clock, as its build section tells it; where it does not (older executables, and
  // comparisons saved before it was recorded), the tables imply the step.
  std::optional<double> ticks_per_second;
  std::optional<double> clock_step_ns;
  std::string saved_from;  // the JSON file it was read from; empty for a build run now
  // The processor of a program that this machine runs only by an emulator: no figure of
  // its runs measures either processor.
  std::string emulated;
  Machine machine;  // where and when it ran
  std::vector<Run> runs;
  std::optional<BuildCode> code;  // none where nobody read it (a saved file of an older format)
  std::optional<UserBuild> user;  // none for a build of opcost's own
};

// How this invocation ran the builds that it ran, and what it knew before the runs to spoil
// them; a build read back from a file keeps the machine it ran on with it.
struct RunContext {
  Machine machine;  // this one, as the comparison started
  int runs_per_build = 0;
  int warmup_runs = 0;
  double timeout_seconds = 0;
  std::optional<int> cpu_pinned;  // the one CPU every run ran on
  std::vector<std::string> warnings;  // one line each, as printed on standard error
};

// What the human forms show a cost in: nanoseconds, or cycles of each run's processor.
enum class CostUnit { ns, cycles };

// The rows asked for by statement (--rows) and by category (--category); with neither,
// every row that the builds share.
struct Choice {
  std::vector<std::string> statements, categories;
  bool all() const { return statements.empty() && categories.empty(); }
};

// A statement or a category chosen that no shared row has: bad usage, found once the
// tables are read.
struct UnknownRow : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Comparison {
  RunContext context;
  CostUnit unit = CostUnit::ns;
  std::vector<Build> builds;
  std::size_t baseline = 0;  // the build that the ratios divide by
  Choice choice;
  std::size_t shared = 0;  // the statements every build printed, of which rows are those chosen
  // The figure of each run that every row's statistics, verdicts and outputs are of: the
  // one asked for, until tabulate finds a run whose table cannot give it, when it falls
  // back to the printed figure for every build and says why in figure_fallback.
  RunFigure figure = RunFigure::fastest_trial;
  std::string figure_fallback;
  std::vector<Row> rows;   // stats::compare of the builds' reports, over the rows chosen
  std::vector<std::optional<Mood>> moods;  // per build, find_mood of the rows
  // Per build, the statements that another build printed and it did not: rows left out.
  std::vector<std::vector<std::string>> lacking;
};

// A build's timed loop of the row of this statement; none where its code was not read,
// or holds no such row.
const RowCode* code_of(const Build& build, const std::string& text);

// Keeps the first lines of what a run printed on standard error, each cut to a bounded
// length, and counts the rest: a build that floods its stderr must not flood this
// program's stderr, its messages or its saved files.
void keep_stderr(Run& run, const std::string& text);

// The first few of those lines, indented, and how many more there were: for a message.
std::string stderr_excerpt(const Run& run);

// The rows a comparison of builds whose first runs printed these reports compares: the
// statements they share, as many of them as the choice names. Throws UnknownRow as
// tabulate does.
std::vector<Statement> rows_compared(const std::vector<Report>& first_reports, const Choice& choice);

// --explain TEXT explains the rows whose text, or statement behind a label, contains TEXT:
// a TEXT that none of them holds is bad usage, found as soon as the rows are known. Throws
// UnknownRow.
void check_explained(const std::vector<std::string>& texts, const std::string& text);

// For each row that a build's first run could not time, its trials together beyond what
// its clock's readings hold: which build, and what n would fit, from the cost that the
// other builds' first runs found. The reports are those first runs, one a build.
std::vector<std::string> overflow_warnings(const std::vector<Build*>& builds, const std::vector<Report>& firsts);

// Fills rows, moods and lacking from the builds' reports, each read with its build's clock:
// the rows chosen, over which the p-values are adjusted. Throws UnknownRow for a choice
// that matches no shared row.
void tabulate(Comparison& comparison);

}  // namespace opcost_compare
