// The terminal table of a comparison made from the captured tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>

#include "comparisons.h"
#include "html.h"
#include "markdown.h"
#include "table.h"

using namespace opcost_compare;

namespace {

std::vector<std::string> last_words(const std::string& line, std::size_t count) {
  std::istringstream in(line);
  std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
  if (words.size() > count) words.erase(words.begin(), words.end() - static_cast<long>(count));
  return words;
}

}  // namespace

TEST(Table, ShowsSpreadsRatiosBoundsAndTheUnit) {
  auto lines = lines_of(table_of(captured_comparison()));
  EXPECT_EQ(lines[0].rfind("Median of each run's printed cost, net of the empty loop, in nanoseconds per iteration", 0),
            0u)
      << lines[0];
  // fputs: 27.1, 36.7 and 68.6 ns in every run, so no spread; the ratios are measured.
  const std::string& fputs_line = line_with(lines, "fputs(s, fp)");
  for (const char* part : {"27.1 ±0%", "36.7 ±0%", "68.6 ±0%", " 1.35 ", " 2.53"})
    EXPECT_TRUE(has(fputs_line, part)) << part << " in " << fputs_line;
  EXPECT_FALSE(has(fputs_line, "(1.")) << "an interval takes the width that the table has not: " << fputs_line;
  // i1++: the optimised build's -0.00 is below its resolution of 0.01 ns, the ratio a bound.
  EXPECT_TRUE(has(line_with(lines, "i1++"), "<0.01")) << line_with(lines, "i1++");
  EXPECT_TRUE(has(line_with(lines, "i1++"), "<0.08")) << line_with(lines, "i1++");
  // Each category on a line of its own above its operations, as the program's table has it.
  auto category = std::find(lines.begin(), lines.end(), "Int Operations");
  ASSERT_NE(category, lines.end());
  EXPECT_EQ(category[1].rfind("  i1++  ", 0), 0u) << category[1];
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Int Operations"), 1);
  // The columns line up although "±" and "≈" take more than one byte.
  const std::string& header = line_with(lines, "  Operation  ");
  EXPECT_EQ(columns(header), columns(fputs_line));
  EXPECT_LT(std::find(lines.begin(), lines.end(), line_with(lines, "ratio to flat, old")),
            std::find(lines.begin(), lines.end(), header));

  auto wide = lines_of(table_of(captured_comparison(), TableWidth::wide));
  for (const char* part : {"1.35 (1.35-1.36)", "2.53 (2.47-2.58)"})
    EXPECT_TRUE(has(line_with(wide, "fputs(s, fp)"), part)) << part << " in " << line_with(wide, "fputs(s, fp)");
  EXPECT_TRUE(has(line_with(wide, "while (i < 0) i1++"), "0.94 (0.90-0.97)"));
}

// The default comparison's three builds fit 100 columns on one line per operation; six
// builds wrap into blocks of columns, each beside the operations, unless the table may be
// wide.
TEST(Table, FitsOneHundredColumnsAndWrapsMoreBuildsIntoBlocks) {
  const char* tables[] = {"flat-ns", "optimised-ns", "16bit-ns"};
  for (std::size_t count : {3u, 6u}) {
    SCOPED_TRACE(std::to_string(count) + " builds");
    Comparison c;
    c.context = test_context(5, 1);
    for (std::size_t b = 0; b < count; ++b)
      c.builds.push_back(build_of(tables[b % 3] + std::string(b < 3 ? "" : "@monday"),
                                  std::vector<std::string>(5, captured(tables[b % 3]))));
    tabulate(c);
    std::string fitted = table_of(c);
    auto lines = lines_of(fitted);
    for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line;
    auto blocks = lines_of_operation(lines, "i1 = i2 + i3");
    if (count == 3) {
      EXPECT_EQ(blocks.size(), 1u) << fitted;
    } else {
      EXPECT_GT(blocks.size(), 1u) << fitted;
    }
    // Every build heads a column of medians and each but the baseline one of ratios.
    std::size_t headings = 0;
    for (const std::string& line : lines)
      if (line.rfind("  Operation  ", 0) == 0)
        for (const Build& build : c.builds)
          for (std::size_t at = 0; (at = (line + " ").find(" " + build.name + " ", at)) != std::string::npos; ++at)
            ++headings;
    EXPECT_EQ(headings, 2 * count - 1) << fitted;

    auto wide = lines_of(table_of(c, TableWidth::wide));
    EXPECT_EQ(lines_of_operation(wide, "i1 = i2 + i3").size(), 1u);
    EXPECT_EQ(columns(lines_of_operation(wide, "fputs(s, fp)")[0]), columns(line_with(wide, "  Operation  ")));
  }
}

TEST(Table, ShowsCyclesOfEachRunsProcessorWhenAsked) {
  Comparison c = captured_comparison();
  c.unit = CostUnit::cycles;
  for (opcost_compare::Run& run : c.builds[0].runs) run.cycle_ns_before = run.cycle_ns_after = 0.25;
  for (opcost_compare::Run& run : c.builds[1].runs) run.cycle_ns_before = run.cycle_ns_after = 0.5;
  c.builds[2].runs[3].cycle_ns_before = c.builds[2].runs[3].cycle_ns_after = std::nullopt;
  std::ostringstream out;
  write_table(out, c);
  auto lines = lines_of(out.str());
  EXPECT_EQ(lines[0].rfind("Median of each run's printed cost, net of the empty loop, in cycles", 0), 0u) << lines[0];
  // 27.15 ns at 4 GHz and 36.74 at 2 GHz; a build with a run that has no reading has no
  // cycles. The ratios are of the ns.
  const std::string& fputs_line = line_with(lines, "fputs(s, fp)");
  for (const char* part : {" 109 ±0% ", " 73.5 ±0% ", " n/a ", " 1.35 "})
    EXPECT_TRUE(has(fputs_line, part)) << part << " in " << fputs_line;
  // The optimised build's "i1++" is below its resolution of 0.01 ns, 0.02 cycles at 2 GHz.
  EXPECT_TRUE(has(line_with(lines, "i1++"), " <0.02 ")) << line_with(lines, "i1++");
}

TEST(Table, MarksUnsteadyCellsAndSaysWhereNothingWasMeasured) {
  Comparison c = mixed_comparison();
  std::ostringstream out;
  write_table(out, c);
  auto lines = lines_of(out.str());
  // The 16-bit build's own table resolves 11834 ns on fputs: the ratio is a bound far above
  // 1, not the 0.1 that the printed 0.00 over 0.05 would suggest.
  EXPECT_TRUE(has(line_with(lines, "fputs(s, fp)"), " <11834 ")) << line_with(lines, "fputs(s, fp)");
  EXPECT_TRUE(has(line_with(lines, "fputs(s, fp)"), "31.9 ±15%?")) << line_with(lines, "fputs(s, fp)");
  EXPECT_EQ(last_words(line_with(lines, "fputs(s, fp)"), 2)[0].rfind("<", 0), 0u) << line_with(lines, "fputs(s, fp)");
  EXPECT_GT(std::stod(last_words(line_with(lines, "fputs(s, fp)"), 2)[0].substr(1)), 100)
      << line_with(lines, "fputs(s, fp)");
  EXPECT_EQ(last_words(line_with(lines, "  {}  "), 5)[3], "n/a");
}

// A figure that is not the statement's own work carries its verdict's mark, in a column of
// its own after the cell's other marks, in the table, the Markdown and the page alike; the
// legend tells the marks shown and no other, and the three builds still fit one block.
TEST(Table, MarksWhyAFigureIsNotTheStatementsOwnWork) {
  Comparison c = captured_comparison();
  auto code = [](std::vector<std::pair<std::string, std::string>> rules) {
    BuildCode built;
    for (const auto& [text, rule] : rules) built.rows.push_back(RowCode{text, {}, 0, 0, 0, {}, "", rule, {}, "", 0, "", ""});
    return built;
  };
  c.builds[0].code = code({{"fputs(s, fp)", "calls"}, {"i1++", "its own work"}});
  c.builds[1].code = code({{"i1++", "only the count"}, {"fputs(s, fp)", "calls"}});
  c.builds[2].code = code({{"i1++", "varies"}, {"fputs(s, fp)", "calls"}});
  auto lines = lines_of(table_of(c));
  const std::string& header = line_with(lines, "  Operation  ");
  for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line;
  EXPECT_EQ(columns(line_with(lines, "  i1++  ")), columns(header));
  // After the figure, the "?" and "!" column, then the verdict's.
  EXPECT_TRUE(has(line_with(lines, "  i1++  "), "<0.01 o")) << line_with(lines, "  i1++  ");
  EXPECT_TRUE(has(line_with(lines, "  fputs(s, fp)  "), "27.1 ±0% c")) << line_with(lines, "  fputs(s, fp)  ");
  std::vector<std::string> symbols;
  for (const std::string& line : lines)
    if (line.size() > 2 && line[1] == ' ' && std::string("?!oslrcv").find(line[0]) != std::string::npos)
      symbols.push_back(line.substr(0, 1));
  EXPECT_EQ(symbols, (std::vector<std::string>{"o", "c", "v"}));
  EXPECT_EQ(line_with(lines, "varies: the runs disagree").rfind("v ", 0), 0u) << line_with(lines, "varies");

  std::ostringstream markdown, page;
  write_markdown(markdown, c);
  EXPECT_TRUE(has(line_with(lines_of(markdown.str()), "`i1++`"), "| <0.01 o |")) << markdown.str();
  EXPECT_NE(markdown.str().find("- `c` calls functions"), std::string::npos);
  write_html(page, c, "<svg></svg>");
  EXPECT_NE(page.str().find("<span class=\"why\">c</span>"), std::string::npos);
  EXPECT_NE(page.str().find("<dt>o</dt><dd>the loop holds only the count"), std::string::npos);
  EXPECT_EQ(page.str().find("<dt>s</dt>"), std::string::npos);
}

// A row that says what it handles has each build's throughput in a group of columns of its
// own, within 100 columns: three digits, at least so much where the cost is below its
// resolution, blank on the other rows; where no row says, no such group.
TEST(Table, GivesEachBuildsThroughputWhereARowSaysWhatItHandles) {
  EXPECT_FALSE(has(table_of(captured_comparison()), "throughput"));
  Comparison c = handling_comparison();
  auto lines = lines_of(table_of(c));
  for (const std::string& line : lines) EXPECT_LE(columns(line), 100u) << line;
  EXPECT_TRUE(has(line_with(lines, "──"), "─ throughput ─")) << table_of(c);
  std::vector<std::string> strcpy_lines = lines_of_operation(lines, "strcpy(s, s0123456789)");
  ASSERT_FALSE(strcpy_lines.empty());
  EXPECT_TRUE(strcpy_lines.back().ends_with("3.16 GB/s       2.74 GB/s        1.75 GB/s")) << table_of(c);
  EXPECT_TRUE(lines_of_operation(lines, "i1++").back().ends_with("10.0 G items/s  >200 G items/s  0.971 G items/s"))
      << table_of(c);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "  i1 = i2"), 1);  // blank in the throughputs' block
  EXPECT_EQ(line_with(lines, "29.3 GB/s ").rfind("29.3 GB/s  a throughput", 0), 0u) << table_of(c);
}
