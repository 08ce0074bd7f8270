// opcost-compare: runs the builds of opcost side by side, several times each, and shows
// the median cost of every operation per build with the ratios between them.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "builds.h"
#include "cells.h"
#include "cycle_time.h"
#include "enough_runs.h"
#include "explain.h"
#include "formats.h"
#include "loops.h"
#include "machine.h"
#include "options.h"
#include "output_file.h"
#include "runner.h"
#include "runs.h"
#include "statements_build.h"
#include "text.h"

using namespace opcost_compare;

namespace {

// Every file the options name, checked before the first run: a run of many minutes must
// not end in an output that cannot be written.
std::vector<std::string> check_output_files(const Options& options) {
  // By their options' names, the files of a prefix after the others.
  std::vector<Output> outputs;
  for (bool prefixed : {false, true})
    for (const auto& [name, file] : options.files) {
      const Format& format = format_named(name);
      if (!file.empty() && format.extensions.empty() != prefixed)
        for (const std::string& each : files_of(format, file)) outputs.push_back({"--" + name, each});
    }
  return check_outputs(outputs);
}

// SAVED gets the name of each file as it is written, for the message of an interruption.
int compare_builds(Options options, std::vector<std::string>& saved) {
  for (const std::string& note : check_output_files(options))
    if (!options.quiet) std::cerr << wrapped("opcost-compare: note:", note, 2);
  Comparison comparison;
  comparison.unit = options.unit == "cycles" ? CostUnit::cycles : CostUnit::ns;
  comparison.figure = options.figure == "printed" ? RunFigure::printed : RunFigure::fastest_trial;
  Machine machine = this_machine();
  comparison.context = {machine, options.runs, options.warmup, options.timeout, std::nullopt, {}};
  // A file of statements is read and checked before anything is built or run.
  std::optional<StatementsFile> statements;
  if (!options.statements.empty()) statements = read_statements(options.statements);
  comparison.builds = options.build_names.empty() ? resolve(options.builds, machine)
                                                  : resolve_named(options.build_names, machine);
  add_user_builds(comparison.builds, options.with, machine);
  comparison.baseline = baseline_of(comparison.builds, options.baseline);
  comparison.choice = {options.rows, options.categories};
  std::vector<Build*> to_run;
  for (Build& build : comparison.builds)
    if (build.saved_from.empty()) to_run.push_back(&build);
  // A run and the readings of its cycle time must see the same processor; and a run
  // that the scheduler moves mid-way pays for the move.
  if (!to_run.empty() && !options.cpu) {
    options.cpu = choose_cpu();
    if (!options.quiet)
      std::cerr << "opcost-compare: every run on CPU " << *options.cpu
                << ", the least busy as it started (--cpu N to choose)\n";
  }
  comparison.context.cpu_pinned = options.cpu;
  // The machine's state matters only to the runs made now.
  std::vector<std::string> warnings;
  if (!to_run.empty()) warnings = spoilers(comparison.builds, options.cpu);
  auto warn = [&](const std::string& warning) {
    if (!options.quiet) std::cerr << wrapped("opcost-compare: warning:", warning, 2);
    comparison.context.warnings.push_back(warning);
  };
  for (const std::string& warning : warnings) warn(warning);
  if (to_run.empty() && !options.for_runs_now.empty()) {
    std::string given;
    for (const std::string& name : options.for_runs_now) given += (given.empty() ? "" : ", ") + name;
    warn(given + (options.for_runs_now.size() == 1 ? " acts" : " act") +
         " only on builds run now, and every build is read back from a file: no effect");
  }
  std::optional<RunTimeBuilds> built;
  if (statements || !options.with.empty()) built.emplace(statements ? &*statements : nullptr, to_run);
  // What --explain finds a row by: its text, and the statement behind a label, as the file
  // gives it or as a saved build's code kept it.
  auto explained_texts = [&](const std::vector<Statement>& rows) {
    std::vector<std::string> texts;
    for (const Statement& row : rows) texts.push_back(row.text);
    if (statements)
      for (const StatementsFile::Row& row : statements->rows)
        if (!row.label.empty()) texts.push_back(row.text);
    for (const Build& build : comparison.builds)
      if (build.code)
        for (const RowCode& code : build.code->rows)
          if (!code.statement.empty()) texts.push_back(code.statement);
    return texts;
  };
  // The rows, and so whether the runs can call any of them different, are known once
  // every build has printed its table: at once where every build is read back.
  auto check_runs = [&](const std::vector<Report>& firsts) {
    std::vector<Report> reports;
    for (const Build& build : comparison.builds) {
      auto live = std::find(to_run.begin(), to_run.end(), &build);
      reports.push_back(live != to_run.end() ? firsts[static_cast<std::size_t>(live - to_run.begin())]
                                             : build.runs.front().report);
    }
    std::vector<Statement> rows = rows_compared(reports, comparison.choice);
    if (options.explain) check_explained(explained_texts(rows), *options.explain);
    if (auto few = too_few_runs(comparison.builds, comparison.baseline, static_cast<std::size_t>(options.runs),
                                rows.size()))
      warn(*few);
    for (const std::string& overflow : overflow_warnings(to_run, firsts)) warn(overflow);
  };
  if (to_run.empty()) check_runs({});
  run_builds(to_run, options, check_runs);
  tabulate(comparison);
  // Read while the programs built at run time are still there to read.
  bool predictions = false;
  for (const Format& format : formats()) {
    auto file = options.files.find(format.name);
    bool asked = options.format == format.name || (file != options.files.end() && !file->second.empty());
    predictions = predictions || (asked && format.predictions);
  }
  std::vector<std::string> code_notes = read_code(comparison, options.mcpu, predictions);
  if (built) {
    code_notes.insert(code_notes.begin(), built->notes().begin(), built->notes().end());
    built->name_builds();
  }
  if (!comparison.figure_fallback.empty() && !options.quiet)
    std::cerr << wrapped("opcost-compare: note:", comparison.figure_fallback, 2);
  for (std::size_t b = 0; b < comparison.builds.size() && !options.quiet; ++b) {
    if (!comparison.lacking[b].empty())
      std::cerr << "opcost-compare: note: " << lacking_text(comparison, b, printable) << '\n';
    if (std::string flags = lacking_flags_text(comparison.builds[b], printable); !flags.empty())
      std::cerr << wrapped("opcost-compare: note:", flags, 2);
    if (comparison.moods[b]) std::cerr << wrapped("opcost-compare:", mood_text(comparison, b, printable), 2);
    if (std::string changed = speed_change_text(comparison.builds[b], printable); !changed.empty())
      std::cerr << wrapped("opcost-compare:", changed, 2);
  }
  for (const std::string& note : code_notes)
    if (!options.quiet) std::cerr << wrapped("opcost-compare: note:", note, 2);

  Style style{{options.timeout, options.whiskers}, options.wide ? TableWidth::wide : TableWidth::fitted,
              options.explain.value_or("")};
  for (const Format& format : formats())
    if (options.format == format.name) write_to("-", format, comparison, style);
  for (const Format& format : formats()) {
    auto file = options.files.find(format.name);
    if (file != options.files.end() && !file->second.empty()) {
      write_to(file->second, format, comparison, style);
      saved.push_back(file->second + (format.extensions.empty() ? "" : format.extensions[0]));
      for (std::size_t e = 1; e < format.extensions.size(); ++e) saved.back() += " and " + format.extensions[e];
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parse_options(argc, argv, options)) return *status;

  catch_interruptions();
  std::vector<std::string> saved;
  try {
    return compare_builds(options, saved);
  } catch (const Interrupted& interrupted) {
    // Every temporary directory is gone by now; end the way the signal would have. The
    // runs made so far are not saved: they are fewer than asked for, and fewer for some
    // builds than for others, so they answer another question than the one put; and a
    // signal asks for an end, not for more work. Each file named keeps what it held,
    // since none is written but whole.
    // A reader of the standard output that went away wants no word of it.
    std::string written;
    for (const std::string& file : saved) written += (written.empty() ? "" : ", ") + printable(file);
    if (interrupted.signal_number != SIGPIPE)
      std::cerr << "\nopcost-compare: " << interrupted.what()
                << (written.empty() ? "; nothing was saved" : "; saved before it: " + written) << '\n';
    std::signal(interrupted.signal_number, SIG_DFL);
    std::raise(interrupted.signal_number);
    return 128 + interrupted.signal_number;
  } catch (const UnknownRow& e) {
    std::cerr << wrapped("opcost-compare:", e.what(), 2);
    return 2;
  } catch (const CLI::ValidationError& e) {
    std::cerr << wrapped("opcost-compare:", e.what(), 2);
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "opcost-compare: " << e.what() << '\n';
    return 1;
  }
}
