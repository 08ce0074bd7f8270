// The tidy CSV of the table: a line per build and operation.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "comparisons.h"
#include "csv.h"

using namespace opcost_compare;

// The record of one build and operation, by column name.
std::map<std::string, std::string> csv_line_of(const std::vector<std::vector<std::string>>& records,
                                               const std::string& build, const std::string& operation) {
  std::map<std::string, std::string> line;
  for (const auto& record : records)
    if (record.size() > 2 && record[0] == build && record[2] == operation)
      for (std::size_t k = 0; k < record.size(); ++k) line[records[0].at(k)] = record[k];
  return line;
}

TEST(Csv, IsTidyANumberInEveryValueColumnAndTheUnitInItsName) {
  for (std::size_t baseline : {0, 1}) {
    SCOPED_TRACE("baseline " + std::to_string(baseline));
    Comparison c = captured_comparison();
    c.baseline = baseline;
    tabulate(c);
    std::ostringstream out;
    write_csv(out, c);
    auto records = csv_records(out.str());
    ASSERT_TRUE(records) << out.str();
    ASSERT_EQ(records->size(), 1u + 3 * operation_count);
    EXPECT_EQ((*records)[0], (std::vector<std::string>{
                                 "build", "category", "operation", "kind", "median_ns", "min_ns", "max_ns", "mad_ns",
                                 "relative_dispersion", "resolution_ns", "rounding_ns", "below_resolution", "unsteady",
                                 "runs", "overflowed_runs", "baseline", "ratio_kind", "ratio", "ratio_low",
                                 "ratio_high", "ratio_bound", "u", "p", "adjusted_p", "differs"}));
    // Past the three that name the line, every field is a number or empty, but the kinds.
    for (std::size_t r = 1; r < records->size(); ++r) {
      const auto& record = (*records)[r];
      ASSERT_EQ(record.size(), (*records)[0].size());
      for (std::size_t k = 3; k < record.size(); ++k) {
        if ((*records)[0][k] == "kind" || (*records)[0][k] == "ratio_kind") {
          EXPECT_TRUE(record[k] == "estimate" || record[k] == "bound" || record[k] == "none" ||
                      (record[k].empty() && (*records)[0][k] == "ratio_kind"))
              << (*records)[0][k] << ": " << record[k];
          continue;
        }
        if (record[k].empty()) continue;
        std::size_t used = 0;
        EXPECT_NO_THROW(std::stod(record[k], &used)) << (*records)[0][k] << ": " << record[k];
        EXPECT_EQ(used, record[k].size()) << (*records)[0][k] << ": " << record[k];
      }
    }
    // The builds one after the other, each in the report's order.
    EXPECT_EQ((*records)[1][0], "flat, old");
    EXPECT_EQ((*records)[1][2], "{}");
    EXPECT_EQ((*records)[operation_count + 1][0], "optimised");
    EXPECT_EQ(records->back()[2], "f1 = sqrt(f2)");

    auto flat = csv_line_of(*records, "flat, old", "fscanf(fp, sd, &i1)");
    auto optimised = csv_line_of(*records, "optimised", "fscanf(fp, sd, &i1)");
    EXPECT_EQ(flat["median_ns"], "74.61");
    EXPECT_EQ(flat["mad_ns"], "0");
    EXPECT_EQ(flat["resolution_ns"], "0.02");
    EXPECT_EQ(flat["below_resolution"], "0");
    EXPECT_EQ(optimised["median_ns"], "72.54");
    // The ratio only against the baseline, and none on the baseline's own line.
    const auto& base = baseline == 0 ? flat : optimised;
    const auto& other = baseline == 0 ? optimised : flat;
    EXPECT_EQ(base.at("baseline"), "1");
    EXPECT_EQ(other.at("baseline"), "0");
    for (const char* column : {"ratio_kind", "ratio", "ratio_low", "ratio_high", "ratio_bound", "p", "differs"})
      EXPECT_EQ(base.at(column), "") << column;
    EXPECT_EQ(other.at("ratio_kind"), "estimate");
    EXPECT_EQ(other.at("ratio").substr(0, 6), baseline == 0 ? "0.9722" : "1.0285") << other.at("ratio");
    EXPECT_EQ(other.at("ratio_bound"), "0");
    // A cost below resolution is a flag beside its number; its ratio, a bound, is another.
    auto below = csv_line_of(*records, "optimised", "i1++");
    EXPECT_EQ(below["below_resolution"], "1");
    EXPECT_EQ(below["kind"], "bound");
    EXPECT_EQ(below["median_ns"], "0");
    if (baseline == 0) {
      EXPECT_EQ(below["ratio_bound"], "1");
      EXPECT_EQ(below["ratio_kind"], "bound");
      EXPECT_FALSE(below["ratio"].empty());
      EXPECT_EQ(below["ratio_low"], "");
    }
  }
}

// Where a row says what it handles, two columns more: the throughput of an estimate, none
// of a bound, and its unit where the row says.
TEST(Csv, GivesEachThroughputWhereARowSaysWhatItHandles) {
  std::ostringstream plain, out;
  write_csv(plain, captured_comparison());
  EXPECT_FALSE(has(plain.str(), "throughput"));
  write_csv(out, handling_comparison());
  auto records = csv_records(out.str());
  ASSERT_TRUE(records);
  auto flat = csv_line_of(*records, "flat, old", "strcpy(s, s0123456789)");
  EXPECT_EQ(flat["throughput_unit"], "GB/s");
  EXPECT_NEAR(std::stod(flat["throughput"]) * std::stod(flat["median_ns"]), 11, 1e-6);
  EXPECT_EQ(flat["throughput"].substr(0, 4), "3.16");
  auto bound = csv_line_of(*records, "optimised", "i1++");
  EXPECT_EQ(bound["throughput"], "");
  EXPECT_EQ(bound["throughput_unit"], "G items/s");
  EXPECT_EQ(csv_line_of(*records, "16bit", "i1 = i2")["throughput"], "");
  EXPECT_EQ(csv_line_of(*records, "16bit", "i1 = i2")["throughput_unit"], "");
}
