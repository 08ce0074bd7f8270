// The tables captured from the real builds.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "compare_builds.h"
#include "elf_image.h"
#include "machine.h"
#include "processor.h"

// The program this tree knows by this name; or, where it has none, the one of the same
// build and variant for a target that it is named with ("flat-ns": flat-aarch64-ns).
// Null where there is neither.
inline const KnownBuild* known_program(std::string_view name) {
  for (const KnownBuild& known : known_programs)
    if (known.name == name) return &known;
  std::string_view build = name.substr(0, name.find('-')), variant = name.substr(build.size());
  for (const KnownBuild& known : known_programs) {
    std::string_view other = known.name;
    if (other.size() <= build.size() + variant.size() + 1 || other.substr(0, build.size() + 1) != std::string(build) + "-" ||
        other.substr(other.size() - variant.size()) != variant)
      continue;
    std::string target(other.substr(build.size() + 1, other.size() - build.size() - 1 - variant.size()));
    try {
      machine_code::processor_named(target);
      return &known;
    } catch (const std::invalid_argument&) {
    }
  }
  return nullptr;
}

// A program of this tree, found as the opcost-compare under test finds it.
inline std::filesystem::path tree_program(const KnownBuild& known) {
  return std::filesystem::canonical(std::filesystem::path(OPCOST_COMPARE_PROGRAM).parent_path() / known.file);
}

// How a direct call begins in the listing of a program of this tree, by its processor.
inline std::string direct_call(const KnownBuild& known) {
  static const std::map<std::string, std::string> by_target = {
      {"i686", "calll 0x"}, {"x86-64", "callq 0x"}, {"aarch64", "bl #0x"}};
  return by_target.at(machine_code::elf_image(tree_program(known)).cpu().name);
}

inline std::string captured(const std::string& build) {
  std::ifstream in(std::string(OPCOST_COMPARE_DATA) + "/" + build + ".txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The catalogue of the captured tables, as the programs printed it when they were
// captured: the tests of the reading and the outputs work on it, and only those that run
// today's programs hold them to today's catalogue (tests/catalogue.h).
inline const opcost_compare::Report& captured_catalogue() {
  static const opcost_compare::Report flat = opcost_compare::parse_report(captured("flat"));
  return flat;
}
inline const int operation_count = static_cast<int>(captured_catalogue().results.size());
inline const int category_count = static_cast<int>(captured_catalogue().categories.size());
inline const std::string& text_of(int op) { return captured_catalogue().results.at(static_cast<std::size_t>(op)).text; }

// The place in the captured catalogue of the statement with this text.
inline int operation_of(std::string_view text) {
  const auto& all = captured_catalogue().results;
  for (std::size_t op = 0; op < all.size(); ++op)
    if (all[op].text == text) return static_cast<int>(op);
  throw std::invalid_argument("no statement \"" + std::string(text) + "\" in the captured tables");
}

// The n of the category of a statement in the captured flat table, whose nbase is 1000000.
inline int captured_n(int op) {
  const auto& flat = captured_catalogue();
  return flat.categories.at(static_cast<std::size_t>(flat.results.at(static_cast<std::size_t>(op)).category)).n;
}

// A report of the captured catalogue with every figure 0, as a program with this nbase
// prints it.
inline opcost_compare::Report catalogue_report(opcost_compare::Unit unit, int nbase) {
  opcost_compare::Report report = captured_catalogue();
  report.unit = unit;
  for (auto& category : report.categories) category.n = nbase / (1000000 / category.n);
  for (auto& result : report.results) result = {result.text, result.category, {}, 0.0, false};
  report.clock_step_ns = opcost_compare::clock_step_ns(report);
  return report;
}

// A run of today's catalogue (tests/catalogue.h), as today's programs print it, with
// every row at this cost.
inline opcost_compare::Report todays_catalogue_costing(double ns) {
  opcost_compare::Report report;
  report.unit = opcost_compare::Unit::nanoseconds;
  for (const category& c : catalogue()) {
    report.categories.push_back({c.name, 1000000 / c.divisor});
    for (const std::string& text : c.operations)
      report.results.push_back({text, static_cast<int>(report.categories.size()) - 1, {}, ns, false});
  }
  report.clock_step_ns = opcost_compare::clock_step_ns(report);
  return report;
}

// The row of a saved comparison whose statement is this text.
inline nlohmann::json& row_of(nlohmann::json& saved, std::string_view text) {
  for (nlohmann::json& row : saved.at("rows"))
    if (row.at("operation") == text) return row;
  throw std::invalid_argument("no row \"" + std::string(text) + "\" in the comparison");
}

// The context a comparison of this machine records, as if it had made these runs.
inline opcost_compare::RunContext test_context(int runs_per_build, int warmup_runs) {
  return {opcost_compare::this_machine(), runs_per_build, warmup_runs, 60, std::nullopt, {}};
}
