// The CSV of every run's figures.
#include <gtest/gtest.h>

#include <sstream>

#include "comparisons.h"
#include "csv.h"

using namespace opcost_compare;

TEST(Csv, GivesEveryRunsFigureOnALineOfItsOwn) {
  Comparison c;
  c.builds = {build_of("flat", {captured("flat"), captured("flat-ns")}), build_of("16bit", {captured("16bit")})};
  tabulate(c);
  std::ostringstream out;
  write_csv_runs(out, c);
  auto records = csv_records(out.str());
  ASSERT_TRUE(records) << out.str();
  // One heading line, then a line per run and operation: two runs of flat and one of 16bit over 45
  // operations make 135, so 136 records.
  ASSERT_EQ(records->size(), 1u + 3 * operation_count);
  EXPECT_EQ((*records)[0], (std::vector<std::string>{"build", "run", "category", "operation", "cost_ns", "overflowed",
                                                     "marked", "figure", "printed_ns", "trial1_ns", "trial2_ns",
                                                     "trial3_ns", "trial4_ns", "trial5_ns"}));
  // Tables of whole seconds: the printed figure is the one tested, and no trial's time.
  EXPECT_EQ((*records)[1], (std::vector<std::string>{"flat", "1", "Null Loop", "{}", (*records)[1][4], "0",
                                                     (*records)[1][6], "printed", (*records)[1][4], "", "", "", "",
                                                     ""}));
  // Run 1 of flat fills records 1 to 45, so record 46 is the first of its run 2.
  EXPECT_EQ((*records)[operation_count + 1][1], "2");
  EXPECT_EQ(records->back()[0], "16bit");
  for (std::size_t r = 1; r < records->size(); ++r) {
    const auto& record = (*records)[r];
    // Each run lists the operations in the order of the rows, so the remainder finds the row:
    // record 47 gives 46 % 45 = 1, the second row.
    const Cell& cell = c.rows[(r - 1) % operation_count].cells[record[0] == "flat" ? 0 : 1];
    // Runs are numbered from 1 within each build, the cell's from 0.
    std::size_t run = std::stoul(record[1]) - 1;
    // A run without a figure must leave the field empty, which std::stod would throw on, so the
    // number is read only where there is one.
    EXPECT_EQ(record[4].empty(), !cell.runs[run]);
    if (cell.runs[run]) {
      EXPECT_NEAR(std::stod(record[4]), *cell.runs[run], 1e-9);
    }
    EXPECT_EQ(record[6], cell.run_marks[run] ? "1" : "0");
  }
}
