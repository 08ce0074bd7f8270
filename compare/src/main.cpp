// opcost-compare: runs the builds of opcost side by side, several times each, and shows
// the median cost of every operation per build with the ratios between them.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "build_info.h"
#include "chart.h"
#include "compare_builds.h"
#include "csv.h"
#include "html.h"
#include "machine.h"
#include "outputs.h"
#include "report.h"
#include "runner.h"

using namespace opcost_compare;
namespace fs = std::filesystem;

namespace {

// A reason to stop with exit status 1; the message is the whole explanation.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::vector<std::string> builds;
  // Ten runs a build: no fewer than four can show a difference at all (the rank test's
  // interval), and the default ns programs take about a second for ten.
  int runs = 10;
  int warmup = 1;
  std::optional<int> cpu;
  double timeout = 60;
  std::string format = "table";
  std::optional<std::string> baseline;
  std::string markdown, csv, csv_runs, json, chart, html;
};

// Where a known build is: beside this program's own resolved executable, in the build tree
// and installed alike. Nothing else is looked at: a program's directory is no more open to
// others than the program itself.
fs::path default_path(const KnownBuild& known) {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path() / known.file;
}

const KnownBuild* known_build(const fs::path& path) {
  std::error_code error;
  for (const KnownBuild& known : known_programs)
    if (fs::equivalent(path, default_path(known), error)) return &known;
  return nullptr;
}

// A build to run, with what its executable says of itself.
Build to_run(const std::string& name, const fs::path& executable, const nlohmann::json& machine) {
  Build build{name, fs::absolute(executable).string(), "", "", "", "", "", machine, {}};
  if (std::optional<BuildInfo> info = read_build_info(executable)) {
    build.version = info->version;
    build.commit = info->commit;
    build.compiler = info->compiler;
    build.flags = info->flags;
  }
  return build;
}

// A saved comparison as a BUILD argument: "FILE.json", every build of it, or
// "FILE.json:BUILD[,BUILD...]", the builds named, in that order.
struct SavedPick {
  fs::path file;
  std::vector<std::string> builds;  // empty: all
};

std::optional<SavedPick> saved_pick(const std::string& path) {
  std::size_t colon = path.rfind(".json:");
  if (colon == std::string::npos)
    return fs::path(path).extension() == ".json" ? std::optional<SavedPick>(SavedPick{path, {}}) : std::nullopt;
  SavedPick pick{path.substr(0, colon + 5), {}};
  std::string names = path.substr(colon + 6) + ",";
  for (std::size_t start = 0, comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1) {
    if (comma == start) throw CLI::ValidationError(path + ": an empty build name after " + pick.file.string() + ":");
    pick.builds.push_back(names.substr(start, comma - start));
  }
  return pick;
}

// The builds of a saved comparison, each named "<its name>@<label>", as picked.
std::vector<Build> saved_builds(const SavedPick& pick, const std::string& label) {
  std::vector<Build> saved;
  try {
    saved = load_saved(pick.file, label);
  } catch (const std::runtime_error& error) {
    throw Failure(error.what());
  }
  if (pick.builds.empty()) return saved;
  std::string suffix = "@" + label;
  std::vector<Build> picked;
  for (const std::string& name : pick.builds) {
    auto found = std::find_if(saved.begin(), saved.end(), [&](const Build& b) { return b.name == name + suffix; });
    if (found != saved.end()) {
      picked.push_back(*found);
      continue;
    }
    std::string held;
    for (const Build& b : saved)
      held += (held.empty() ? "" : ", ") + printable(b.name.substr(0, b.name.size() - suffix.size()));
    throw Failure(printable(pick.file.string()) + ": holds no build named \"" + printable(name) + "\" (it holds " +
                  held + ")");
  }
  return picked;
}

// "[NAME=]PATH": an executable to run, or a saved comparison whose builds come back in.
// The builds to run are returned with no runs yet; saved ones are complete.
std::vector<Build> resolve(const std::vector<std::string>& given, const nlohmann::json& machine) {
  std::vector<Build> builds;
  if (given.empty()) {
    if (known_builds.empty()) throw Failure("no build of opcost was configured; name the executables to compare");
    for (const KnownBuild& known : known_builds) {
      fs::path path = default_path(known);
      if (access(path.c_str(), X_OK) != 0) throw Failure(std::string(known.name) + ": " + printable(path.string()) + " is missing");
      // In the tree it is a link: the record names the program itself.
      std::error_code error;
      builds.push_back(to_run(known.name, fs::canonical(path, error), machine));
    }
    return builds;
  }
  for (const std::string& argument : given) {
    std::size_t equals = argument.find('=');
    bool named = equals != std::string::npos && argument.find('/') > equals;
    std::string name = named ? argument.substr(0, equals) : "";
    fs::path path = named ? argument.substr(equals + 1) : argument;
    if (std::optional<SavedPick> pick = saved_pick(path.string())) {
      for (Build& build : saved_builds(*pick, named ? name : pick->file.stem().string())) builds.push_back(build);
      continue;
    }
    std::error_code error;
    if (!fs::exists(path, error)) throw Failure(printable(path.string()) + ": no such file");
    if (!fs::is_regular_file(path, error) || access(path.c_str(), X_OK) != 0)
      throw Failure(printable(path.string()) + ": not an executable file");
    const KnownBuild* known = known_build(path);
    builds.push_back(to_run(named ? name : known ? known->name : path.filename().string(), path, machine));
  }
  std::map<std::string, int> seen;
  for (const Build& build : builds)
    if (++seen[build.name] == 2)
      throw CLI::ValidationError("two builds are named \"" + printable(build.name) + "\"; name them with NAME=PATH");
  return builds;
}

// The index of the build named by --baseline; the first without one.
std::size_t baseline_of(const std::vector<Build>& builds, const std::optional<std::string>& name) {
  if (!name) return 0;
  std::string names;
  for (std::size_t b = 0; b < builds.size(); ++b) {
    if (builds[b].name == *name) return b;
    names += (b ? ", " : "") + printable(builds[b].name);
  }
  throw CLI::ValidationError("--baseline: no build is named \"" + printable(*name) + "\" (the builds: " + names + ")");
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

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

// One run of a build, or a failure that says which and why.
Run run_once(const Build& build, const std::string& which, const Options& options) {
  Outcome outcome;
  {
    TempDir dir;
    outcome = run_program({build.executable}, dir.path(), options.timeout, options.cpu);
  }
  Run run;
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

// First the warm-up runs of every build, whose results are dropped, then the runs
// interleaved, run r of every build before run r + 1 of any, so that a drift of the
// machine during the comparison falls on all builds alike.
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

// FILE, or standard output for "-".
void write_to(const std::string& file, const std::function<void(std::ostream&)>& write) {
  if (file == "-") {
    write(std::cout);
    std::cout.flush();
    if (!std::cout) throw Failure("cannot write the standard output");
    return;
  }
  std::ofstream out(file);
  if (out) write(out);
  out.close();
  if (!out) throw Failure("cannot write " + file);
}

void draw(const Comparison& comparison, const fs::path& prefix, double timeout) {
  try {
    draw_chart(comparison, prefix, timeout);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw Failure(std::string("the chart: ") + error.what());
  }
}

void write_format(std::ostream& out, const std::string& format, const Comparison& comparison) {
  if (format == "markdown") write_markdown(out, comparison);
  else if (format == "csv") write_csv(out, comparison);
  else if (format == "json") out << json_text(comparison);
  else write_table(out, comparison);
}

int compare_builds(const Options& options) {
  Comparison comparison;
  nlohmann::json machine = machine_context();
  comparison.context = machine;
  comparison.context["runs_per_build"] = options.runs;
  comparison.context["warmup_runs"] = options.warmup;
  comparison.context["cpu_pinned"] = options.cpu ? nlohmann::json(*options.cpu) : nlohmann::json(nullptr);
  comparison.context["timeout_seconds"] = options.timeout;
  comparison.builds = resolve(options.builds, machine);
  comparison.baseline = baseline_of(comparison.builds, options.baseline);
  std::vector<Build*> to_run;
  for (Build& build : comparison.builds)
    if (build.saved_from.empty()) to_run.push_back(&build);
  // The machine's state matters only to the runs made now.
  std::vector<std::string> warnings;
  if (!to_run.empty()) warnings = spoilers(comparison.builds, options.cpu);
  for (const std::string& warning : warnings) std::cerr << "opcost-compare: warning: " << warning << '\n';
  comparison.context["warnings"] = warnings;
  run_builds(to_run, options);
  tabulate(comparison);
  for (std::size_t b = 0; b < comparison.builds.size(); ++b)
    if (comparison.moods[b]) std::cerr << "opcost-compare: " << mood_text(comparison, b, printable) << '\n';

  write_format(std::cout, options.format, comparison);
  std::cout.flush();
  if (!std::cout) throw Failure("cannot write the standard output");
  if (!options.markdown.empty()) write_to(options.markdown, [&](std::ostream& out) { write_markdown(out, comparison); });
  if (!options.csv.empty()) write_to(options.csv, [&](std::ostream& out) { write_csv(out, comparison); });
  if (!options.csv_runs.empty())
    write_to(options.csv_runs, [&](std::ostream& out) { write_csv_runs(out, comparison); });
  if (!options.json.empty())
    write_to(options.json, [&](std::ostream& out) { out << json_text(comparison); });
  if (!options.chart.empty()) draw(comparison, options.chart, options.timeout);
  if (!options.html.empty()) {
    // The page holds the chart itself, drawn where nobody else sees it.
    TempDir dir;
    draw(comparison, dir.path() / "chart", options.timeout);
    std::ifstream in(dir.path() / "chart.svg");
    std::ostringstream svg;
    svg << in.rdbuf();
    write_to(options.html, [&](std::ostream& out) { write_html(out, comparison, svg.str()); });
  }
  return 0;
}

const char* const exit_status_text =
    "Exit status:\n"
    "  0  done\n"
    "  1  a build is missing, failed, timed out or printed a malformed table; a file could not\n"
    "     be read or written\n"
    "  2  bad usage\n"
    "Stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT, it stops the running build, cleans up and then\n"
    "ends by that signal; one that was ignored when it started stays ignored.";

// NaN and infinity would turn the timeout off; both fail these comparisons.
constexpr double longest_timeout = 7 * 24 * 3600;
const CLI::Validator timeout_bound(
    [](std::string& text) {
      double value = 0;
      if (CLI::detail::lexical_cast(text, value) && value > 0 && value <= longest_timeout) return std::string();
      return "expected seconds above 0 and at most " + seconds(longest_timeout) + " (a week), found " + text;
    },
    "SECONDS");

std::string defaults_text() {
  std::string text = "With no BUILD, the builds configured with this program:";
  if (known_builds.empty()) return text + " none.";
  for (const KnownBuild& known : known_builds) text += std::string("\n  ") + known.name + "=" + default_path(known).string();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the builds of opcost side by side, several times each, and shows the median net cost of\n"
               "every operation per build in nanoseconds with its spread, and the ratios of each build to the\n"
               "first with their intervals and whether they are a measured difference.",
               "opcost-compare"};
  Options options;
  app.add_option("BUILD", options.builds,
                 "[NAME=]PATH: an executable to run, or a file written by --json whose builds are read back "
                 "and named BUILD@NAME (NAME defaults to the file's name without .json); FILE.json:BUILD,... "
                 "takes only the builds named");
  app.add_option("-k,--runs", options.runs, "runs of each build, interleaved")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--warmup", options.warmup, "runs of each build before the measured ones, whose results are dropped")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  app.add_option("--cpu", options.cpu, "run every run on this CPU only")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) {
            int cpu = -1;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cpu);
            if (error != std::errc() || end != text.data() + text.size() || !cpu_allowed(cpu))
              return "this process may not run on CPU " + text;
            return std::string();
          },
          "CPU"));
  app.add_option("-t,--timeout", options.timeout, "seconds one run may take before it is stopped")
      ->capture_default_str()
      ->check(timeout_bound);
  app.add_option("-f,--format", options.format, "what standard output gets")
      ->capture_default_str()
      ->check(CLI::IsMember({"table", "markdown", "csv", "json"}));
  app.add_option("--baseline", options.baseline, "the build that the ratios divide by (default: the first)")
      ->type_name("NAME");
  app.add_option("--markdown", options.markdown, "also write the table as Markdown to FILE")->type_name("FILE");
  app.add_option("--csv", options.csv,
                 "also write the table as CSV to FILE: a line per build and operation, every value a number")
      ->type_name("FILE");
  app.add_option("--csv-runs", options.csv_runs, "also write every run's figures as CSV to FILE: a line per run and operation")
      ->type_name("FILE");
  app.add_option("--json", options.json, "also write everything, with the context and every run's table, as JSON to FILE")
      ->type_name("FILE");
  app.add_option("--chart", options.chart, "draw the chart into PREFIX.svg and PREFIX.png")->type_name("PREFIX");
  app.add_option("--html", options.html,
                 "also write one self-contained page to FILE: the machine, the builds, the table sortable by "
                 "any column, and the chart")
      ->type_name("FILE");
  app.set_version_flag("--version", version_text(), "print the version and the commit it was built from");
  app.footer(defaults_text() + "\n\n" + exit_status_text);
  // The library's own messages speak for this program too, each line under its name.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    std::string text;
    for (const std::string& line : lines_of(error.what())) text += "opcost-compare: " + line + '\n';
    return text + "opcost-compare: run with --help for more information\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version are successes; everything else the parser refuses is bad usage.
    return app.exit(e) == 0 ? 0 : 2;
  }

  catch_interruptions();
  try {
    return compare_builds(options);
  } catch (const Interrupted& interrupted) {
    // Every temporary directory is gone by now; end the way the signal would have.
    std::cerr << "\nopcost-compare: " << interrupted.what() << '\n';
    std::signal(interrupted.signal_number, SIG_DFL);
    std::raise(interrupted.signal_number);
    return 128 + interrupted.signal_number;
  } catch (const CLI::ValidationError& e) {
    std::cerr << "opcost-compare: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "opcost-compare: " << e.what() << '\n';
    return 1;
  }
}
