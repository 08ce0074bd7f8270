// The tables captured from the real builds.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "compare_builds.h"
#include "outputs.h"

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
