// The tables captured from the real builds.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "compare_builds.h"
#include "machine.h"

// A program of this tree, found as the opcost-compare under test finds it.
inline std::filesystem::path tree_program(const KnownBuild& known) {
  return std::filesystem::canonical(std::filesystem::path(OPCOST_COMPARE_PROGRAM).parent_path() / known.file);
}

inline std::string captured(const std::string& build) {
  std::ifstream in(std::string(OPCOST_COMPARE_DATA) + "/" + build + ".txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The catalogue that the programs print, as the tests know it apart from them.
inline const int operation_count = static_cast<int>(operation_texts().size());
inline const int category_count = static_cast<int>(catalogue().size());

// The place in the catalogue of the statement with this text.
inline int operation_of(std::string_view text) {
  const std::vector<std::string> all = operation_texts();
  for (std::size_t op = 0; op < all.size(); ++op)
    if (all[op] == text) return static_cast<int>(op);
  throw std::invalid_argument("no statement \"" + std::string(text) + "\" in the catalogue");
}

// A report of the catalogue with every figure 0, as a program with this nbase prints it.
inline opcost_compare::Report catalogue_report(opcost_compare::Unit unit, int nbase) {
  opcost_compare::Report report;
  report.unit = unit;
  for (const category& c : catalogue()) {
    report.categories.push_back({c.name, nbase / c.divisor});
    for (const std::string& text : c.operations) {
      report.results.emplace_back();
      report.results.back().text = text;
      report.results.back().category = static_cast<int>(report.categories.size()) - 1;
      report.results.back().ns = 0;
    }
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
inline nlohmann::json test_context(int runs_per_build, int warmup_runs) {
  nlohmann::json context = opcost_compare::machine_context();
  context["runs_per_build"] = runs_per_build;
  context["warmup_runs"] = warmup_runs;
  context["cpu_pinned"] = nullptr;
  context["timeout_seconds"] = 60;
  context["warnings"] = nlohmann::json::array();
  return context;
}
