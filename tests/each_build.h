// Test parameters: every program, as shipped and as sanitized.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "programs.h"

using build_form = std::tuple<std::string, bool>;  // program id, sanitized

inline auto each_build_form() {
  std::vector<std::string> ids;
  for (const auto& p : programs()) ids.push_back(p.id);
  return testing::Combine(testing::ValuesIn(ids), testing::Bool());
}

inline std::string build_form_name(const testing::TestParamInfo<build_form>& info) {
  std::string name = std::get<0>(info.param) + (std::get<1>(info.param) ? "_sanitized" : "");
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}
