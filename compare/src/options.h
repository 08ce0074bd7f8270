// What opcost-compare is asked to do: its command line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chart.h"

namespace opcost_compare {

struct Options {
  std::vector<std::string> builds;
  // Ten runs a build: no fewer than four can show a difference at all (the rank test's
  // interval), and the default ns programs take about a second for ten.
  int runs = 10;
  int warmup = 1;
  std::optional<int> cpu;
  double timeout = 60;
  std::string format = "table";
  std::string unit = "ns";
  std::string figure = "fastest-trial";  // or "printed"
  std::optional<std::string> baseline;
  std::vector<std::string> rows, categories;  // the rows chosen; with neither, all
  std::map<std::string, std::string> files;  // by format's name, the file (or prefix) to write it to
  Whiskers whiskers = Whiskers::middle_half;
  bool quiet = false;  // nothing on stderr but what ends the program
  bool wide = false;
  std::vector<std::string> build_names;  // --builds: configured builds, by name
  std::string statements;                // --statements: the user's file
  std::vector<std::string> with;         // --with: NAME=COMMAND, the user's own builds
  std::optional<std::string> explain;  // the rows to explain, by a part of their statement
  std::string mcpu;                    // llvm-mca's processor; empty: this one
  // The options given that act only on the builds run now, as their names: "--mcpu".
  std::vector<std::string> for_runs_now;
};

// The options of the command line; or, where the program ends here (--help, --version,
// bad usage, of which it has said what it had to), its exit status.
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace opcost_compare
