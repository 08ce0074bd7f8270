// The tables captured from the real builds.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The row of the catalogue whose statement is this text.
inline int operation_of(std::string_view text) {
  const auto& all = opcost_compare::operations();
  for (std::size_t op = 0; op < all.size(); ++op)
    if (all[op].text == text) return static_cast<int>(op);
  throw std::invalid_argument("no statement \"" + std::string(text) + "\" in the catalogue");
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
