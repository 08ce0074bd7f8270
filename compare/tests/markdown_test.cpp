// The Markdown table.
#include <gtest/gtest.h>

#include <sstream>

#include "comparisons.h"
#include "markdown.h"

using namespace opcost_compare;

TEST(Markdown, IsOnePipeRowPerOperation) {
  std::ostringstream out;
  write_markdown(out, captured_comparison());
  auto lines = lines_of(out.str());
  int rows = 0;
  for (const std::string& line : lines) rows += line.rfind("| ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(rows, 1 + operation_count);
  EXPECT_NE(out.str().find("|---|---|---:|---:|---:|---:|---:|"), std::string::npos);
  EXPECT_TRUE(has(line_with(lines, "`i1++`"), "| <0.01 |")) << line_with(lines, "`i1++`");
  EXPECT_TRUE(has(out.str(), "nanoseconds"));
}

// Each build's throughput, as the table gives it, in a column of its own where a row says
// what it handles.
TEST(Markdown, GivesEachBuildsThroughputWhereARowSaysWhatItHandles) {
  std::ostringstream plain, out;
  write_markdown(plain, captured_comparison());
  EXPECT_FALSE(has(plain.str(), "throughput"));
  write_markdown(out, handling_comparison());
  EXPECT_TRUE(has(out.str(), "| flat, old throughput | optimised throughput | 16bit throughput |"));
  EXPECT_TRUE(line_with(lines_of(out.str()), "`strcpy(s, s0123456789)`").ends_with("| 3.16 GB/s | 2.74 GB/s | 1.75 GB/s |"));
}
