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
