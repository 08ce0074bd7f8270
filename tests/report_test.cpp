// The shipped programs, black-box: a real run in an empty directory.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "each_build.h"
#include "process.h"
#include "programs.h"
#include "report.h"

namespace {

class report : public testing::TestWithParam<build_form> {};

TEST_P(report, has_every_line_in_its_columns_and_leaves_the_directory_as_it_was) {
  const auto& [build, sanitized] = GetParam();
  const program& p = program_of(build);
  scratch_directory dir;
  run_result r = run(sanitized ? p.shipped_sanitized : p.shipped, dir.path());

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.entries().empty());
  ASSERT_EQ(r.out.back(), '\n');

  std::vector<std::string> lines = r.out_lines();
  std::vector<std::string> skeleton = expected_skeleton(p);
  ASSERT_EQ(lines.size(), skeleton.size());
  // Five clicks of five columns, the result in the next ten columns, "?" or nothing after
  // it; or, from a program whose clock can overflow plain int, the mark in place of the
  // result. A program that prints each trial's microseconds gives each of them seven
  // columns, of which a trial of a millisecond or two of these rows fills four.
  const std::string trial = p.trials_in_ticks ? R"( {1,6}\d{1,6})" : R"( {4}\d| {3}\d\d)";
  const std::size_t fields_width = p.trials_in_ticks ? 35 : 25;
  const std::regex figures("(" + trial + R"(){5}( {0,6}-?\d+\.\d\d\??)" +
                           std::string(p.may_overflow() ? "|  overflow)" : ")"));
  for (size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    if (k == 0 || is_category_line(skeleton[k])) {
      EXPECT_EQ(lines[k], skeleton[k]);
      continue;
    }
    ASSERT_GE(lines[k].size(), 42 + fields_width);
    EXPECT_EQ(lines[k].substr(0, 32), skeleton[k]);
    std::string tail = lines[k].substr(32);
    EXPECT_TRUE(std::regex_match(tail, figures));
    EXPECT_EQ(tail.size() - (tail.back() == '?'), fields_width + 10);
  }
}

// Each program's categories count from its nbase as its plain int holds it: 1000000 kept
// as 16960 in 16 bits; the 16-bit ns program from 32767, the most its plain int counts.
TEST(report_counts, each_programs_headings_show_its_n) {
  const std::map<std::string, std::map<int, int>> n_by_divisor = {
      {"flat", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"optimised", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"16bit", {{1, 16960}, {10, 1696}, {100, 169}}},
      {"flat-ns", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"optimised-ns", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"16bit-ns", {{1, 32767}, {10, 3276}, {100, 327}}},
      {"flat-x86-64", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"optimised-x86-64", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"flat-x86-64-ns", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"optimised-x86-64-ns", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"flat-aarch64", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"optimised-aarch64", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"16bit-aarch64", {{1, 16960}, {10, 1696}, {100, 169}}},
      {"flat-aarch64-ns", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"optimised-aarch64-ns", {{1, 1000000}, {10, 100000}, {100, 10000}}},
      {"16bit-aarch64-ns", {{1, 32767}, {10, 3276}, {100, 327}}}};
  for (const program& p : programs()) ASSERT_TRUE(n_by_divisor.count(p.id)) << p.id;
  for (const program& p : programs()) {
    SCOPED_TRACE(p.id);
    scratch_directory dir;
    run_result r = run(p.shipped, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> headings;
    for (const std::string& line : r.out_lines())
      if (is_category_line(line) && line.find(" (n=") != std::string::npos) headings.push_back(line);
    std::vector<std::string> expected;
    for (const auto& c : catalogue())
      expected.push_back(c.name + " (n=" + std::to_string(n_by_divisor.at(p.id).at(c.divisor)) + ")");
    EXPECT_EQ(headings, expected);
  }
}

// The program takes no arguments: any it is given change nothing.
TEST(report_arguments, are_ignored) {
  scratch_directory dir;
  run_options options;
  options.arguments = {"--help", "-n", "5", "junk"};
  run_result r = run(program_of("flat").shipped, dir.path(), options);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = r.out_lines();
  std::vector<std::string> skeleton = expected_skeleton(program_of("flat"));
  ASSERT_EQ(lines.size(), skeleton.size());
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].substr(0, skeleton[k].size()), skeleton[k]);
  EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(each_build, report, each_build_form(), build_form_name);

}  // namespace
