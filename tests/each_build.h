// Test parameters: every build, as shipped and as sanitized.
#pragma once

#include <gtest/gtest.h>

#include <tuple>

#include "programs.h"

using build_form = std::tuple<std::string, bool>;  // build, sanitized

inline auto each_build_form() {
  std::vector<std::string> builds;
  for (const auto& p : programs()) builds.push_back(p.build);
  return testing::Combine(testing::ValuesIn(builds), testing::Bool());
}

inline std::string build_form_name(const testing::TestParamInfo<build_form>& info) {
  return std::get<0>(info.param) + (std::get<1>(info.param) ? "_sanitized" : "");
}
