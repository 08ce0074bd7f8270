// The parser on tables captured from the real builds, and on tables that break what the
// report promises in one place each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "comparison.h"
#include "report.h"
#include "test_data.h"

using namespace opcost_compare;

namespace {

// Ends every line with a newline, the last one too, since the parser rejects a table whose final
// newline is missing (the "lastnewlinemissing" case below).
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

// A captured table, the flat one by default, with line `number` (1-based) replaced.
std::string with_line(int number, const std::string& replacement, const std::string& build = "flat") {
  // The number counts as ParseError's line() does, from 1. A number of 0 or past the end makes
  // at() throw std::out_of_range, so a wrong number cannot pass as an unchanged table.
  auto lines = lines_of(captured(build));
  lines.at(number - 1) = replacement;
  return join(lines);
}

// The operation line of "{}" with its fields given as printed.
std::string null_loop_line(const std::string& fields) { return "  {}                            " + fields; }

}  // namespace

struct CapturedCase {
  const char* build;
  Unit unit;
  int nbase;
  std::vector<int> counts;  // each category's n
  std::optional<double> trial_tick_ns = std::nullopt;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CapturedCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CapturedCase& c, std::ostream* os) { *os << c.build; }


class CapturedTable : public testing::TestWithParam<CapturedCase> {};

TEST_P(CapturedTable, ReadsEveryLineAsPrinted) {
  const CapturedCase& c = GetParam();
  std::string text = captured(c.build);
  ASSERT_FALSE(text.empty()) << "no captured table for " << c.build;
  Report report = parse_report(text);
  EXPECT_EQ(report.unit, c.unit);
  EXPECT_EQ(report.nbase(), c.nbase);
  EXPECT_EQ(report.trial_tick_ns, c.trial_tick_ns);
  // Every capture holds the catalogue of the flat one, with its own counts.
  const Report& flat = captured_catalogue();
  ASSERT_EQ(report.categories.size(), flat.categories.size());
  for (std::size_t k = 0; k < flat.categories.size(); ++k) {
    EXPECT_EQ(report.categories[k].name, flat.categories[k].name);
    EXPECT_EQ(report.categories[k].n, c.counts.at(k)) << flat.categories[k].name;
  }
  ASSERT_EQ(report.results.size(), flat.results.size());

  // Every operation line, printed again from what was read, is the line of the capture.
  auto lines = lines_of(text);
  std::size_t line = 1;
  for (std::size_t i = 0; i < report.results.size(); ++i) {
    const Result& r = report.results[i];
    EXPECT_EQ(r.text, flat.results[i].text);
    EXPECT_EQ(r.category, flat.results[i].category) << r.text;
    if (i == 0 || r.category != report.results[i - 1].category) ++line;  // the category's heading
    ASSERT_TRUE(r.ns.has_value());
    char printed[200];
    const char* format = c.trial_tick_ns ? "  %-30s%7d%7d%7d%7d%7d%10.2f%s" : "  %-30s%5d%5d%5d%5d%5d%10.2f%s";
    std::snprintf(printed, sizeof printed, format, r.text.c_str(), r.clicks[0], r.clicks[1], r.clicks[2], r.clicks[3],
                  r.clicks[4], *r.ns / nanoseconds_per(report.unit), r.unsteady ? "?" : "");
    EXPECT_EQ(printed, lines.at(line)) << c.build << ", line " << line + 1;
    ++line;
  }
  EXPECT_EQ(line, lines.size());
}

INSTANTIATE_TEST_SUITE_P(
    Builds, CapturedTable,
    testing::Values(
        CapturedCase{"flat", Unit::microseconds, 1000000, {1000000, 1000000, 1000000, 1000000, 1000000, 1000000, 10000,
                                                           10000, 100000, 10000, 10000}},
        CapturedCase{"optimised", Unit::microseconds, 1000000, {1000000, 1000000, 1000000, 1000000, 1000000, 1000000,
                                                                10000, 10000, 100000, 10000, 10000}},
        CapturedCase{"16bit", Unit::microseconds, 16960, {16960, 16960, 16960, 16960, 16960, 16960, 169, 169, 1696,
                                                          169, 169}},
        CapturedCase{"flat-ns", Unit::nanoseconds, 1000000, {1000000, 1000000, 1000000, 1000000, 1000000, 1000000,
                                                             10000, 10000, 100000, 10000, 10000}},
        CapturedCase{"optimised-ns", Unit::nanoseconds, 1000000, {1000000, 1000000, 1000000, 1000000, 1000000,
                                                                  1000000, 10000, 10000, 100000, 10000, 10000}},
        CapturedCase{"16bit-ns", Unit::nanoseconds, 16960, {16960, 16960, 16960, 16960, 16960, 16960, 169, 169, 1696,
                                                            169, 169}},
        // The ns programs as they print each trial's microseconds.
        CapturedCase{"flat-ns-trials", Unit::nanoseconds, 1000000, {1000000, 1000000, 1000000, 1000000, 1000000,
                                                                    1000000, 10000, 10000, 100000, 10000, 10000}, 1000},
        CapturedCase{"16bit-ns-trials", Unit::nanoseconds, 32767, {32767, 32767, 32767, 32767, 32767, 32767, 327, 327,
                                                                   3276, 327, 327}, 1000}),
    [](const auto& info) {
      std::string name = std::string("b") + info.param.build;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// A plain TEST, so it does not use the fixture of the same name; the parameterised runs are listed
// apart, under "Builds/CapturedTable". The indexes from operation_of fit each capture's results
// because the captures share one catalogue.
TEST(CapturedTable, KeepsMarksAndNegativeZerosInNanoseconds) {
  // The optimised capture prints "-0.00" for "i1++"; the 16-bit one marks
  // "while (i < 0) i1++" with "?" and its 0.12 microseconds are 120 ns.
  const int increment = operation_of("i1++"), never = operation_of("while (i < 0) i1++"),
            unequal = operation_of("if (i != 5) i1++"), modulo = operation_of("i1 = i2 % i3"),
            float_add = operation_of("f1 = f2 + f3");
  Report optimised = parse_report(captured("optimised"));
  // Negative zero compares equal to 0, so the next check alone would pass even if the sign were
  // lost.
  EXPECT_TRUE(std::signbit(*optimised.results[increment].ns));
  EXPECT_EQ(*optimised.results[increment].ns, 0);
  Report sixteen = parse_report(captured("16bit"));
  EXPECT_TRUE(sixteen.results[never].unsteady);
  EXPECT_DOUBLE_EQ(*sixteen.results[never].ns, 120);
  // An unmarked line of the same capture, to show that the mark belongs to its own line and not to
  // the table.
  EXPECT_FALSE(sixteen.results[unequal].unsteady);
  // The ns table of the 16-bit build: "i1 = i2 % i3" reads 3.92?, "f1 = f2 + f3" -0.41.
  Report sixteen_ns = parse_report(captured("16bit-ns"));
  EXPECT_DOUBLE_EQ(*sixteen_ns.results[modulo].ns, 3.92);
  EXPECT_TRUE(sixteen_ns.results[modulo].unsteady);
  EXPECT_DOUBLE_EQ(*sixteen_ns.results[float_add].ns, -0.41);
}

TEST(CapturedTable, ReadsOverflowInPlaceOfAFigure) {
  std::string line = "  i1 = i2 / i3                      0    0    0    0    0  overflow";
  Report report = parse_report(with_line(10, line, "16bit-ns"));
  const int divide = operation_of("i1 = i2 / i3");
  EXPECT_FALSE(report.results[divide].ns.has_value());
  EXPECT_FALSE(report.results[divide].unsteady);
  // The other lines keep their figures; an overflow affects its own result alone.
  EXPECT_TRUE(report.results[operation_of("i1 = i2 * i3")].ns.has_value());
  // In turn: a mark after the word, 9 columns, a trailing blank, and 11 columns. The last differs
  // from a wide cost, which may outgrow its field, because a word of 8 letters never needs more
  // than the 10.
  for (const char* wrong : {"  overflow?", " overflow", "  overflow ", "   overflow"}) {
    std::string text = with_line(10, "  i1 = i2 / i3                      0    0    0    0    0" + std::string(wrong),
                                 "16bit-ns");
    EXPECT_THROW(parse_report(text), ParseError) << wrong;
  }
}

// How finely a figure tells a cost: the clock's step over 5n executions, or the printed
// step where that is coarser. Costs in ns.
struct ResolutionCase {
  const char* build;
  int operation;
  double step;
  double rounding;  // half the printed step, and a clock step over 5n and over 5 nbase
};
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.build << ", " << text_of(c.operation); }

class Resolutions : public testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolutions, AreTheCoarserOfClockAndPrintedStep) {
  const ResolutionCase& c = GetParam();
  Report report = parse_report(captured(c.build));
  Resolution r = resolution(report, report.results.at(static_cast<std::size_t>(c.operation)));
  // The tolerance is relative, since the expected steps run from 0.01 to about 11834 ns.
  EXPECT_NEAR(r.step, c.step, 1e-9 * c.step);
  EXPECT_NEAR(r.rounding, c.rounding, 1e-9 * c.rounding);
}

// Computed during static initialisation, before the tests run, so operation_of must not depend on
// objects that another source file initialises. The suffix keeps two of the names apart from the C
// library's fputs and strcpy.
const int add = operation_of("i1 = i2 + i3"), fputs_op = operation_of("fputs(s, fp)"),
          strcpy_op = operation_of("strcpy(s, s0123456789)");
// There is no name function, so GoogleTest numbers the cases; the build alone would not do, as it
// repeats. With a printed step of 10 ns, "flat" stays at 10 for both operations, while the 10 ms
// clock of "16bit" is coarser than that at each count: 84800, 845 and 8480 are 5n for n of 16960,
// 169 and 1696.
INSTANTIATE_TEST_SUITE_P(
    Programs, Resolutions,
    testing::Values(
        // 0.01 us printed; the clock's 1 us over 5 million, 0.0002 ns
        ResolutionCase{"flat", add, 10, 5 + 0.0002 + 0.0002},
        ResolutionCase{"flat", fputs_op, 10, 5 + 0.02 + 0.0002},
        // 10 ms over 84800: 117.9 ns
        ResolutionCase{"16bit", add, 1e7 / 84800, 5 + 1e7 / 84800 + 1e7 / 84800},
        ResolutionCase{"16bit", fputs_op, 1e7 / 845, 5 + 1e7 / 845 + 1e7 / 84800},  // 11834 ns
        ResolutionCase{"16bit", strcpy_op, 1e7 / 8480, 5 + 1e7 / 8480 + 1e7 / 84800},
        ResolutionCase{"flat-ns", add, 0.01, 0.005 + 0.0002 + 0.0002},
        ResolutionCase{"flat-ns", fputs_op, 0.02, 0.005 + 0.02 + 0.0002},  // 1 us over 50000
        // 1 us over 84800 is 0.0118 ns, coarser than the printed 0.01
        ResolutionCase{"16bit-ns", add, 1e3 / 84800, 0.005 + 1e3 / 84800 + 1e3 / 84800},
        ResolutionCase{"16bit-ns", fputs_op, 1e3 / 845, 0.005 + 1e3 / 845 + 1e3 / 84800}));

// A captured table that prints each trial's microseconds, with the line of one statement
// replaced by its trial fields and figure as printed.
std::string with_trials(const std::string& statement, const std::string& fields) {
  auto lines = lines_of(captured("flat-ns-trials"));
  for (std::string& line : lines)
    if (line.rfind("  " + statement + " ", 0) == 0) line = line.substr(0, 32) + fields;
  return join(lines);
}

struct FastestCase {
  const char* name;
  std::string statement, fields;
  std::optional<double> figure;  // ns
  double step, rounding;
  bool at_its_rounding = false;  // exactly its rounding above zero
};
void PrintTo(const FastestCase& c, std::ostream* os) { *os << c.name; }

class FastestTrial : public testing::TestWithParam<FastestCase> {};

// The fastest of the five trials over n, less the empty loop's fastest over its n (the
// empty loop's own is not net of anything); a tick over n resolves it, and it lies within
// a tick over n and one over the empty loop's n. The printed figure stays as printed.
TEST_P(FastestTrial, IsNetOfTheEmptyLoopsFastestTrial) {
  const FastestCase& c = GetParam();
  // The fixture's empty loop: its fastest trial is 585 us over a million.
  Report report = parse_report(c.fields.empty() ? captured("flat-ns-trials") : with_trials(c.statement, c.fields));
  const Result& result = *report.find(c.statement);
  std::optional<double> figure = figure_of(report, result, RunFigure::fastest_trial);
  ASSERT_EQ(figure.has_value(), c.figure.has_value());
  if (c.figure) {
    EXPECT_NEAR(*figure, *c.figure, 1e-9);
  }
  EXPECT_EQ(figure_of(report, result, RunFigure::printed), result.ns);
  Resolution r = resolution(report, result, RunFigure::fastest_trial);
  EXPECT_NEAR(r.step, c.step, 1e-12);
  EXPECT_NEAR(r.rounding, c.rounding, 1e-12);
  // Such a figure may reach zero with its rounding, and no further: 1e-17 would stretch a
  // logarithmic axis over sixteen decades.
  if (c.at_its_rounding) {
    EXPECT_EQ(*figure - r.rounding, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FastestTrial,
    testing::Values(
        FastestCase{"emptyloop", "{}", "", 0.585, 0.001, 0.001},
        FastestCase{"slowfifthtrial", "i1++", "    796    790    781    790   4843      0.14?", 0.781 - 0.585, 0.001,
                    0.002},
        // n = 10000: a tick over n is 0.1 ns, the empty loop's over its n 0.001.
        FastestCase{"fewiterations", "fputs(s, fp)", "    307    262    274    277    267     26.28", 26.2 - 0.585, 0.1,
                    0.101},
        FastestCase{"atitsrounding", "i1++", "    587    590    590    590    590      0.00", 0.002, 0.001, 0.002,
                    true},
        FastestCase{"belowtheemptyloop", "i1 = i2", "    584    590    590    590    590     -0.71", 0.584 - 0.585,
                    0.001, 0.002},
        FastestCase{"overflow", "i1 = i2 + i3", "    100    100    100    100    100  overflow", std::nullopt, 0.001,
                    0.002}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FastestTrial, IsNotToBeHadFromWholeSeconds) {
  Report report = parse_report(captured("flat-ns"));
  EXPECT_FALSE(has_trial_times(report));
  EXPECT_THROW(figure_of(report, report.results[1], RunFigure::fastest_trial), std::invalid_argument);
}

// Lines that are still what printf writes, however unusual.
struct GoodLine {
  const char* name;
  std::string fields;
  std::array<int, 5> clicks;
  double ns;  // the table's microseconds in nanoseconds
  bool unsteady;
  const char* build = "flat";  // whose captured table the line is put in
};
void PrintTo(const GoodLine& c, std::ostream* os) { *os << c.name; }


class UnusualButValid : public testing::TestWithParam<GoodLine> {};

TEST_P(UnusualButValid, IsRead) {
  const GoodLine& c = GetParam();
  Report report = parse_report(with_line(3, null_loop_line(c.fields), c.build));
  EXPECT_EQ(report.results[0].clicks, c.clicks);
  EXPECT_DOUBLE_EQ(*report.results[0].ns, c.ns);
  EXPECT_EQ(report.results[0].unsteady, c.unsteady);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnusualButValid,
    testing::Values(
        GoodLine{"negative", "    0    0    0    0    0     -0.01", {0, 0, 0, 0, 0}, -10, false},
        GoodLine{"marked", "    1    1    3    1    1    157.20?", {1, 1, 3, 1, 1}, 157200, true},
        GoodLine{"fivedigitclicks", "12345    0    0    0    0      0.00", {12345, 0, 0, 0, 0}, 0, false},
        GoodLine{"wideclicks", "123456    0    0    0    0      0.00", {123456, 0, 0, 0, 0}, 0, false},
        GoodLine{"widecost", "    0    0    0    0    012345678.90", {0, 0, 0, 0, 0}, 12345678900, false},
        GoodLine{"wideclicksthenfull", "   1234567    0    0    0      0.00", {12, 34567, 0, 0, 0}, 0, false},
        // The programs that print each trial's microseconds keep every field apart: trials
        // of a second and more, a cost of ten characters and more; an older one's trial
        // that fits runs into its wide cost.
        GoodLine{"trialsofasecondapart", " 1871207 1749778    603 1845532 1780860   1749.56",
                 {1871207, 1749778, 603, 1845532, 1780860}, 1749.56, false, "flat-ns-trials"},
        GoodLine{"widecostapart", "    603    591    591    586    598 -1234567.89?", {603, 591, 591, 586, 598},
                 -1234567.89, true, "flat-ns-trials"},
        GoodLine{"trialintowidecost", "    603    591    591    586 1234561234567.89", {603, 591, 591, 586, 123456},
                 1234567.89, false, "flat-ns-trials"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case breaks the flat table in one place; the error names that line and what
// should have stood there.
struct BadTable {
  const char* name;
  // A function rather than a string, so the capture is read and altered when the test runs, not
  // when the cases are listed.
  std::function<std::string()> text;
  int line;
  // A part of the message, searched for in what(), so the wording around it may change.
  const char* expected;
};
void PrintTo(const BadTable& c, std::ostream* os) { *os << c.name; }


class Malformed : public testing::TestWithParam<BadTable> {};

TEST_P(Malformed, IsRejectedWithLineAndExpectation) {
  const BadTable& c = GetParam();
  // Caught by hand because EXPECT_THROW would not give access to the line and the message. An
  // exception of another type, such as out_of_range from with_line, is not caught here and fails
  // the test.
  try {
    parse_report(c.text());
    FAIL() << "accepted";
  } catch (const ParseError& error) {
    EXPECT_EQ(error.line(), c.line) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Malformed,
    testing::Values(
        BadTable{"empty", [] { return std::string(); }, 1, "expected the table heading"},
        BadTable{"headingspacing",
                 [] { return with_line(1, "  Operation                        Clicks for each trial    Mics/N"); }, 1,
                 "expected the table heading"},
        BadTable{"headingunit",
                 [] { return with_line(1, "  Operation                         Clicks for each trial    Secs/N"); }, 1,
                 "ending in \"   Mics/N\" or \"  Nanos/N\""},
        BadTable{"crlf",
                 [] {
                   std::string text = captured("flat");
                   return text.insert(text.find('\n'), "\r");
                 },
                 1, "expected the table heading"},
        BadTable{"categorymissing",
                 [] {
                   auto lines = lines_of(captured("flat"));
                   lines.erase(lines.begin() + 1);
                   return join(lines);
                 },
                 2, "a category heading \"NAME (n=COUNT)\""},
        BadTable{"categorynameless", [] { return with_line(4, " (n=1000000)"); }, 4, "a category heading"},
        BadTable{"categoryempty",
                 [] {
                   auto lines = lines_of(captured("flat"));
                   lines.erase(lines.begin() + 2);
                   return join(lines);
                 },
                 3, "expected an operation of \"Null Loop\""},
        BadTable{"countzero", [] { return with_line(2, "Null Loop (n=0)"); }, 2, "a positive count"},
        BadTable{"countnotanumber", [] { return with_line(2, "Null Loop (n=many)"); }, 2, "a count"},
        BadTable{"operationtwice",
                 [] { return with_line(7, "  i1 = i2                           0    0    0    0    0      0.00"); }, 7,
                 "the statement \"i1 = i2\" is printed a second time"},
        BadTable{"textnotpadded",
                 [] { return with_line(3, "  {}                           0    0    0    0    0      0.00"); }, 3,
                 "a click count right-justified in 5 columns"},
        BadTable{"textindented",
                 [] { return with_line(3, "   {}                           0    0    0    0    0      0.00"); }, 3,
                 "a statement left-justified in 30 columns"},
        BadTable{"textshort", [] { return with_line(3, "  {}"); }, 3, "a statement left-justified in 30 columns"},
        BadTable{"clicksshifted", [] { return with_line(3, null_loop_line("     0    0    0    0   0      0.00")); }, 3,
                 "a click count right-justified in 5 columns"},
        // Under the heading of each trial's microseconds, five columns are too few.
        BadTable{"trialsinclickcolumns",
                 [] { return with_line(3, null_loop_line("  603  591  591  586  598      0.59"), "flat-ns-trials"); }, 3,
                 "a trial's microseconds right-justified in 7 columns"},
        BadTable{"clicksmissing", [] { return with_line(3, null_loop_line("    0    0    0    0      0.00")); }, 3,
                 "right-justified"},
        BadTable{"clicksnotanumber", [] { return with_line(3, null_loop_line("    x    0    0    0    0      0.00")); },
                 3, "a click count"},
        BadTable{"clicksleadingzero",
                 [] { return with_line(3, null_loop_line("00001    0    0    0    0      0.00")); }, 3,
                 "a click count"},
        BadTable{"costonedecimal", [] { return with_line(3, null_loop_line("    0    0    0    0    0       0.0")); }, 3,
                 "a cost with two decimals"},
        BadTable{"costthreedecimals",
                 [] { return with_line(3, null_loop_line("    0    0    0    0    0     0.000")); }, 3,
                 "a cost with two decimals"},
        BadTable{"costnarrow", [] { return with_line(3, null_loop_line("    0    0    0    0    0     0.00")); }, 3,
                 "right-justified in 10 columns"},
        BadTable{"twomarks", [] { return with_line(3, null_loop_line("    0    0    0    0    0      0.00??")); }, 3,
                 "\"?\" or the end of the line"},
        BadTable{"trailingblank", [] { return with_line(3, null_loop_line("    0    0    0    0    0      0.00 ")); }, 3,
                 "\"?\" or the end of the line"},
        BadTable{"tab", [] { return with_line(3, null_loop_line("    0    0    0    0    0\t     0.00")); }, 3,
                 "right-justified"},
        BadTable{"cutshort",
                 [] {
                   auto lines = lines_of(captured("flat"));
                   lines.resize(32);  // up to the heading of "Input/Output"
                   return join(lines);
                 },
                 33, "an operation of \"Input/Output\", found the end of the output"},
        BadTable{"lastnewlinemissing",
                 [] {
                   std::string text = captured("flat");
                   text.pop_back();
                   return text;
                 },
                 57, "end with a newline"},
        BadTable{"lineafterthelast", [] { return captured("flat") + "done\n"; }, 58, "a category heading"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table is its own catalogue: a statement more, a category renamed and counts of
// any size are read as printed, and each resolution comes from the count printed.
TEST(AnyCatalogue, IsReadAsPrinted) {
  auto lines = lines_of(captured("16bit-ns"));
  lines.insert(lines.begin() + 3, "  i1 = i2 << 3                      0    0    0    0    0      0.25");
  lines.at(3 + 1) = "Integer Operations (n=32767)";
  // Found by its beginning, as the insertion has shifted the lines; rfind with position 0 matches
  // at the start of the line or not at all.
  for (std::string& line : lines)
    if (line.rfind("Input/Output (n=", 0) == 0) line = "Input/Output (n=327)";
  Report report = parse_report(join(lines));
  ASSERT_EQ(report.results.size(), static_cast<std::size_t>(operation_count) + 1);
  const Result* shift = report.find("i1 = i2 << 3");
  ASSERT_NE(shift, nullptr);
  EXPECT_EQ(report.categories.at(static_cast<std::size_t>(shift->category)).name, "Null Loop");
  EXPECT_DOUBLE_EQ(*shift->ns, 0.25);
  EXPECT_EQ(report.categories.at(1).name, "Integer Operations");
  EXPECT_EQ(report.categories.at(1).n, 32767);
  // Still the count of the untouched "Null Loop" heading, although the next category now prints
  // 32767.
  EXPECT_EQ(report.nbase(), 16960);
  const Result* fputs_line = report.find("fputs(s, fp)");
  ASSERT_NE(fputs_line, nullptr);
  // 1 us over 5 x 327, against the empty loop's 1 us over 5 x 16960.
  Resolution r = resolution(report, *fputs_line);
  // 1000 / 1635 is about 0.612 ns, coarser than the printed 0.01. The rounding adds 0.0118 for the
  // empty loop and 0.005 for half the printed step, about 0.628 in all.
  EXPECT_NEAR(r.step, 1e3 / (5 * 327), 1e-9);
  EXPECT_NEAR(r.rounding, 1e3 / (5 * 327) + 1e3 / (5 * 16960) + 0.005, 1e-9);
}

// Where two runs' catalogues part: the line of the first difference, whatever it is.
TEST(AnyCatalogue, TellsTheFirstLineAtWhichTwoDiffer) {
  Report flat = parse_report(captured("flat"));
  struct Case {
    const char* name;
    std::string text;
    // Counted from 1; empty when the two catalogues agree.
    std::optional<int> line;
  };
  auto lines = lines_of(captured("flat"));
  // Works on a copy, so the lines stay whole for a further call. The number is 1-based, like
  // with_line's.
  auto without = [&](std::size_t line) {
    auto fewer = lines;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(line - 1));
    return join(fewer);
  };
  for (const Case& c : {
           Case{"the same, other figures", captured("optimised"), std::nullopt},
           Case{"another unit", captured("flat-ns"), 1},
           Case{"another count", with_line(32, "Input/Output (n=1000)"), 32},
           Case{"a category renamed", with_line(4, "Integer Operations (n=1000000)"), 4},
           Case{"a statement changed",
                with_line(7, "  i1 = i2 + i4                      0    0    0    0    0      0.00"), 7},
           Case{"the last statement missing", without(57), 57},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(catalogue_difference(flat, parse_report(c.text)), c.line);
    // The answer must not depend on the order of the two. With the last statement missing, the
    // shorter report comes first in one call and second in the other, and both give 57.
    EXPECT_EQ(catalogue_difference(parse_report(c.text), flat), c.line);
  }
}
