#include "runs.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <iostream>

#include "cycle_time.h"
#include "failure.h"
#include "runner.h"
#include "text.h"

namespace opcost_compare {

namespace {

// Shown while stderr is a terminal: the build and its run, the run among all of them,
// the time since the start and, once a run has ended, the time left at the pace so far.
class Progress {
 public:
  Progress(int total, bool shown)
      : shown_(shown && isatty(STDERR_FILENO) == 1), total_(total), start_(std::chrono::steady_clock::now()) {}
  void show(const std::string& build, const std::string& run) {
    if (!shown_) return;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char rest[96];
    int length = std::snprintf(rest, sizeof rest, ", %s (%d of %d in all), %.1f s", run.c_str(), done_ + 1, total_,
                               elapsed);
    if (done_ > 0)
      std::snprintf(rest + length, sizeof rest - static_cast<std::size_t>(length), ", about %.0f s left",
                    std::ceil(elapsed / done_ * (total_ - done_)));
    std::size_t room = std::max<std::size_t>(width, std::strlen(rest) + 4) - std::strlen(rest);
    std::fprintf(stderr, "\r\033[Kopcost-compare: %s%s", cut(printable(build), room).c_str(), rest);
    std::fflush(stderr);
  }
  void done() {
    ++done_;
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  // The line fits a terminal of 100 columns, a long name cut short to make room.
  static constexpr std::size_t width = 99 - std::char_traits<char>::length("opcost-compare: ");
  static std::string cut(const std::string& name, std::size_t room) {
    if (name.size() <= room) return name;
    std::size_t end = room - 3;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;  // not inside a character
    return name.substr(0, end) + "...";
  }
  bool shown_;
  int total_, done_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// One run of a build on the CPU of the options, between two readings of its cycle time;
// or a failure that says which and why.
Run run_once(const Build& build, const std::string& which, const Options& options) {
  Outcome outcome;
  std::optional<double> before, after;
  {
    TempDir dir;
    // An emulated program's cycles would be the host's, counted for the emulator's work.
    if (build.emulated.empty()) before = measure_cycle_ns(*options.cpu);
    outcome = run_program({build.executable}, dir.path(), options.timeout, options.cpu);
    if (build.emulated.empty()) after = measure_cycle_ns(*options.cpu);
  }
  Run run;
  run.cycle_ns_before = before;
  run.cycle_ns_after = after;
  run.end = outcome.end == Outcome::End::exited ? "exited" : outcome.describe();
  run.exit_status = outcome.end == Outcome::End::exited ? outcome.code : -1;
  run.seconds = outcome.seconds;
  keep_stderr(run, outcome.err);
  run.table = outcome.out;
  std::string said = stderr_excerpt(run);
  if (!outcome.ok()) {
    std::string how = outcome.end == Outcome::End::timed_out
                          ? "did not finish within " + seconds(options.timeout) + " s and was stopped"
                          : outcome.describe();
    throw Failure(which + " " + how + said);
  }
  try {
    run.report = parse_report(run.table);
  } catch (const ParseError& error) {
    throw Failure(which + " printed a malformed table: " + error.what() + said);
  }
  if (!said.empty() && !options.quiet) std::cerr << "opcost-compare: note: " << which << " said on stderr:" << said << '\n';
  return run;
}

}  // namespace

void run_builds(std::vector<Build*>& builds, const Options& options, const FirstRound& first_round) {
  int count = static_cast<int>(builds.size());
  std::vector<Report> firsts;
  Progress progress((options.warmup + options.runs) * count, !options.quiet);
  for (int w = 1; w <= options.warmup; ++w) {
    for (Build* build : builds) {
      progress.show(build->name, "warm-up " + std::to_string(w) + " of " + std::to_string(options.warmup));
      Run warm = run_once(*build, printable(build->name) + " (" + printable(build->executable) + "), warm-up run " +
                                      std::to_string(w), options);
      progress.done();
      if (w == 1) firsts.push_back(std::move(warm.report));
    }
    if (w == 1 && !builds.empty()) first_round(firsts);
  }
  for (int r = 1; r <= options.runs; ++r) {
    for (std::size_t i = 0; i < builds.size(); ++i) {
      // Each round starts one build further on: a build that runs after another may run
      // faster or slower for it, and so every build takes every place in turn.
      Build* build = builds[(i + static_cast<std::size_t>(r - 1)) % builds.size()];
      std::string run = "run " + std::to_string(r) + " of " + std::to_string(options.runs);
      progress.show(build->name, run);
      std::string which = printable(build->name) + " (" + printable(build->executable) + "), " + run;
      Run outcome = run_once(*build, which, options);
      progress.done();
      // A build's rows are its first run's: every later run must print the same catalogue.
      if (!build->runs.empty())
        if (std::optional<int> line = catalogue_difference(build->runs.front().report, outcome.report))
          throw Failure(which + " differs from run 1 at line " + std::to_string(*line));
      build->runs.push_back(std::move(outcome));
    }
    if (r == 1 && options.warmup == 0 && !builds.empty()) {
      for (const Build* build : builds) firsts.push_back(build->runs.front().report);
      first_round(firsts);
    }
  }
}

}  // namespace opcost_compare
