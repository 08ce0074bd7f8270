// The JSON of a comparison as written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "comparisons.h"
#include "json.h"

using namespace opcost_compare;

// The expected figures are those of captured_comparison(), converted once and then read by key.
TEST(Json, RecordsTheUnitTheStatisticsAndTheRunsMarks) {
  nlohmann::json j = to_json(captured_comparison());
  EXPECT_EQ(j["unit"], "ns");
  EXPECT_EQ(j["context"]["runs_per_build"], 7);
  // An assertion, since the lines below index this array, and operator[] on a non-const json array
  // grows it with nulls instead of failing.
  ASSERT_EQ(j["builds"].size(), 3u);
  const auto& run = j["builds"][0]["runs"][0];
  EXPECT_EQ(run["exit_status"], 0);
  EXPECT_EQ(run["stderr"][0], "opcost: cannot create the scratch file");
  EXPECT_EQ(run["table"].size(), 57u);
  // A braced list of pairs that each begin with a string becomes a JSON object, so both keys are
  // compared at once.
  EXPECT_EQ(j["builds"][1]["runs"][4]["cycle_ns"], (nlohmann::json{{"before", 0.25}, {"after", 0.254}}));
  EXPECT_TRUE(j["builds"][0]["mood"].is_null());
  EXPECT_EQ(j["builds"][0]["speed_changed_runs"], nlohmann::json::array());
  ASSERT_EQ(j["rows"].size(), static_cast<std::size_t>(operation_count));
  const auto& fputs_row = row_of(j, "fputs(s, fp)");
  EXPECT_EQ(fputs_row["operation"], "fputs(s, fp)");
  EXPECT_EQ(fputs_row["category"], "Input/Output");
  const auto& optimised = fputs_row["builds"]["optimised"];
  EXPECT_DOUBLE_EQ(optimised["median_ns"].get<double>(), 36.74);
  // Over seven runs, a median deviation of 0 means that at least four of them gave exactly 36.74.
  EXPECT_DOUBLE_EQ(optimised["mad_ns"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(optimised["resolution_ns"].get<double>(), 0.02);
  EXPECT_EQ(optimised["runs_ns"].size(), 7u);
  EXPECT_EQ(optimised["run_marks"], nlohmann::json::array({false, false, false, false, false, false, false}));
  // The 16-bit ns table marked "i1 = i2 % i3" itself; its runs' marks say so, the cell
  // does not.
  EXPECT_EQ(row_of(j, "i1 = i2 % i3")["builds"]["16bit"]["run_marks"][0], true);
  EXPECT_EQ(row_of(j, "i1 = i2 % i3")["builds"]["16bit"]["unsteady"], false);
  // The key is the build's name, a slash and the baseline's; the comma belongs to the name "flat,
  // old".
  const auto& ratio = fputs_row["ratios"]["16bit/flat, old"];
  EXPECT_EQ(ratio["kind"], "estimate");
  EXPECT_EQ(ratio["differs"], true);
  EXPECT_LT(ratio["adjusted_p"].get<double>(), 0.05);
  EXPECT_LT(ratio["low"].get<double>(), ratio["value"].get<double>());
  // Unlike the estimate above, this ratio has only a limit to give.
  EXPECT_EQ(row_of(j, "i1++")["ratios"]["optimised/flat, old"]["kind"], "bound");
}
