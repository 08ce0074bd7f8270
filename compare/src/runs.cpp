#include "runs.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "cycles.h"
#include "failure.h"
#include "runner.h"

namespace opcost_compare {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

namespace {

// Shown while stderr is a terminal: which build, which run, the time since the start.
class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
  void show(const std::string& build, int run, int runs) {
    if (!shown_) return;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\r\033[Kopcost-compare: %s, run %d of %d (%.1f s)", printable(build).c_str(), run, runs,
                 elapsed);
    std::fflush(stderr);
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};

// One run of a build on the CPU of the options, between two readings of its cycle time;
// or a failure that says which and why.
Run run_once(const Build& build, const std::string& which, const Options& options) {
  Outcome outcome;
  std::optional<double> before, after;
  {
    TempDir dir;
    before = measure_cycle_ns(*options.cpu);
    outcome = run_program({build.executable}, dir.path(), options.timeout, options.cpu);
    after = measure_cycle_ns(*options.cpu);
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
  if (!said.empty()) std::cerr << "opcost-compare: note: " << which << " said on stderr:" << said << '\n';
  return run;
}

}  // namespace

void run_builds(std::vector<Build*>& builds, const Options& options) {
  Progress progress;
  for (int w = 1; w <= options.warmup; ++w) {
    for (Build* build : builds) {
      progress.show(build->name + " warm-up", w, options.warmup);
      run_once(*build, printable(build->name) + " (" + printable(build->executable) + "), warm-up run " +
                           std::to_string(w), options);
      progress.clear();
    }
  }
  for (int r = 1; r <= options.runs; ++r) {
    for (std::size_t i = 0; i < builds.size(); ++i) {
      // Each round starts one build further on: a build that runs after another may run
      // faster or slower for it, and so every build takes every place in turn.
      Build* build = builds[(i + static_cast<std::size_t>(r - 1)) % builds.size()];
      progress.show(build->name, r, options.runs);
      std::string which = printable(build->name) + " (" + printable(build->executable) + "), run " +
                          std::to_string(r) + " of " + std::to_string(options.runs);
      Run run = run_once(*build, which, options);
      progress.clear();
      build->runs.push_back(std::move(run));
    }
  }
}

}  // namespace opcost_compare
