// The statistics: on made-up tables, and against values computed independently.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "stats.h"
#include "test_data.h"

using namespace opcost_compare;

struct MedianCase {
  std::vector<double> values;
  double median;
};
void PrintTo(const MedianCase& c, std::ostream* os) { *os << testing::PrintToString(c.values); }


class Median : public testing::TestWithParam<MedianCase> {};

TEST_P(Median, IsTheMiddleOfTheSortedValues) { EXPECT_DOUBLE_EQ(median(GetParam().values), GetParam().median); }

INSTANTIATE_TEST_SUITE_P(Values, Median,
                         testing::Values(MedianCase{{0.07}, 0.07}, MedianCase{{0.3, 0.1, 0.2}, 0.2},
                                         MedianCase{{0.4, 0.1, 0.3, 0.2}, 0.25}, MedianCase{{-0.01, 0.0, 0.5}, 0.0},
                                         MedianCase{{9.0, 0.1, 0.1}, 0.1}));

TEST(Median, OfNothingIsAnError) { EXPECT_THROW(median({}), std::invalid_argument); }

namespace {

// A report of the catalogue, by default in nanoseconds with nbase 1000000, in which every
// operation costs `ns`, except the ones given.
struct Cost {
  std::optional<double> ns;
  bool unsteady = false;
};
Report made_up(double ns, std::vector<std::pair<int, Cost>> except = {}, Unit unit = Unit::nanoseconds,
               int nbase = 1000000) {
  Report report = catalogue_report(unit, nbase);
  for (Result& result : report.results) result.ns = ns;
  for (auto& [op, cost] : except) {
    report.results.at(static_cast<std::size_t>(op)).ns = cost.ns;
    report.results.at(static_cast<std::size_t>(op)).unsteady = cost.unsteady;
  }
  return report;
}

Cost cost(std::optional<double> ns, bool unsteady = false) { return {ns, unsteady}; }

// Reports of one build whose every operation costs what `draws` give in turn, with the
// runs' own marks as given.
std::vector<Report> runs_of(const std::vector<double>& draws, const std::vector<bool>& marks = {}) {
  std::vector<Report> reports;
  for (std::size_t r = 0; r < draws.size(); ++r) {
    reports.push_back(made_up(draws[r]));
    if (r < marks.size())
      for (Result& result : reports.back().results) result.unsteady = marks[r];
  }
  return reports;
}

const int add = operation_of("i1 = i2 + i3"), fputs_op = operation_of("fputs(s, fp)");

}  // namespace

TEST(Compare, GivesEachCellItsSpreadResolutionAndRunMarks) {
  std::vector<std::vector<Report>> builds{
      {made_up(2.0), made_up(2.2), made_up(2.1, {{fputs_op, cost(2.1, true)}})},
      {made_up(1.0), made_up(1.0, {{fputs_op, cost(1.5)}}), made_up(0.9)},
      {made_up(0.0), made_up(0.0), made_up(-0.0)},
  };
  auto rows = compare(builds);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(operation_count));
  for (int op = 0; op < operation_count; ++op) {
    const Row& row = rows[op];
    SCOPED_TRACE(text_of(op));
    EXPECT_EQ(row.statement.text, text_of(op));
    ASSERT_EQ(row.cells.size(), 3u);
    ASSERT_EQ(row.ratios.size(), 2u);
    const Cell& first = row.cells[0];
    ASSERT_TRUE(first.spread.has_value());
    EXPECT_DOUBLE_EQ(first.spread->median, 2.1);
    EXPECT_DOUBLE_EQ(first.spread->min, 2.0);
    EXPECT_DOUBLE_EQ(first.spread->max, 2.2);
    EXPECT_NEAR(first.spread->mad, 0.1, 1e-12);
    EXPECT_FALSE(first.unsteady);  // within 5 %: a run's own "?" does not make it unsteady
    EXPECT_EQ(first.run_marks, (std::vector<bool>{false, false, op == fputs_op}));
    // 1 us over 5n: n is 10000 in the categories of n / 100.
    EXPECT_DOUBLE_EQ(first.resolution.step, captured_n(op) == 10000 ? 0.02 : 0.01);
    EXPECT_EQ(row.cells[1].runs[1], (op == fputs_op ? 1.5 : 1.0));
    EXPECT_TRUE(row.cells[2].below_resolution());
  }
}

TEST(Compare, MarksACellUnsteadyTheSameAtFiveRunsAsAtForty) {
  // The runs of a steady cost, the later ones with their own "?" now and then: the old
  // rule, any run's mark or the spread of the extremes, grew with k.
  std::vector<double> draws;
  std::vector<bool> marks;
  for (int r = 0; r < 40; ++r) {
    draws.push_back(2.5 + 0.05 * std::sin(r * 2.1));
    marks.push_back(r >= 5 && r % 7 == 0);
  }
  for (std::size_t k : {5, 40}) {
    std::vector<double> first(draws.begin(), draws.begin() + static_cast<std::ptrdiff_t>(k));
    auto rows = compare({runs_of(first, marks)});
    EXPECT_FALSE(rows[add].cells[0].unsteady) << "k = " << k;
  }
  // Runs spread evenly from 0.6 to 1.4 times their middle are unsteady at either k.
  for (std::size_t k : {5, 40}) {
    std::vector<double> wide;
    for (std::size_t r = 0; r < k; ++r) wide.push_back(2.5 * (0.6 + 0.8 * static_cast<double>(r * 7 % 10) / 9));
    EXPECT_TRUE(compare({runs_of(wide)})[add].cells[0].unsteady) << "k = " << k;
  }
}

TEST(Compare, KeepsTheRunsThatOverflowedOutOfTheFigures) {
  auto rows = compare({{made_up(30), made_up(40, {{fputs_op, cost(std::nullopt)}}), made_up(35)},
                       {made_up(20, {{fputs_op, cost(std::nullopt)}})}});
  const Cell& cell = rows[fputs_op].cells[0];
  EXPECT_TRUE(cell.overflowed());
  EXPECT_EQ(cell.figures(), (std::vector<double>{30, 35}));
  EXPECT_DOUBLE_EQ(cell.spread->median, 32.5);
  EXPECT_FALSE(rows[fputs_op].cells[1].spread.has_value());
  EXPECT_FALSE(rows[fputs_op].ratios[0].has_value());  // nothing to divide
  EXPECT_FALSE(rows[add].cells[0].overflowed());
}

// Each reason for no ratio beside a neighbour that has one. The ns rows resolve 0.01 ns
// with a rounding of about 0.005; the 16-bit program's own rows, on its 10-ms clock,
// resolve 118 ns with a rounding of 241, so that a base above its resolution can still be
// within its rounding of zero.
TEST(Compare, GivesNoRatioExactlyWhereNothingCanBeDivided) {
  struct Case {
    const char* name;
    std::optional<double> base, build;  // every run's figure on "i1 = i2 + i3"; none: overflow
    bool sixteen_bit_clock;
    bool ratio;
  };
  const Case cases[] = {
      {"the base overflowed", std::nullopt, 1.0, false, false},
      {"the build overflowed", 1.0, std::nullopt, false, false},
      {"the base below resolution", 0.0, 1.0, false, false},
      {"the base at its resolution", 0.01, 1.0, false, true},
      {"the base not positive", -0.5, 1.0, false, false},
      {"the build below resolution, the base within its rounding of zero", 150, 0, true, false},
      {"the build below resolution, the base clear of its rounding", 300, 0, true, true},
  };
  for (const Case& c : cases) {
    auto runs = [&](std::optional<double> ns) {
      // A 16-bit plain int holds 1000000 as 1000000 % 65536.
      Report report = c.sixteen_bit_clock ? made_up(1.0, {{add, cost(ns)}}, Unit::microseconds, 1000000 % 65536)
                                          : made_up(1.0, {{add, cost(ns)}});
      return std::vector<Report>(3, report);
    };
    EXPECT_EQ(compare({runs(c.base), runs(c.build)})[add].ratios[0].has_value(), c.ratio) << c.name;
  }
}

TEST(Compare, GivesAnIntervalAndAVerdictToEveryRatio) {
  // Ten runs each. A: 2.0 +- a little; B twice as costly on "i1 = i2 + i3", the same
  // elsewhere.
  std::vector<Report> a, b;
  for (int r = 0; r < 10; ++r) {
    double wobble = 0.02 * (r % 5) - 0.04;
    a.push_back(made_up(2.0 + wobble));
    b.push_back(made_up(2.0 - wobble, {{add, cost(4.0 + wobble)}}));
  }
  auto rows = compare({a, b});
  const Ratio& doubled = *rows[add].ratios[0];
  EXPECT_EQ(doubled.kind, Ratio::Kind::estimate);
  EXPECT_NEAR(doubled.value, 2.0, 0.05);
  EXPECT_LT(doubled.low, 2.0);
  EXPECT_GT(doubled.high, 2.0);
  EXPECT_GT(doubled.low, 1);
  EXPECT_LT(doubled.test.p, 0.001);
  EXPECT_TRUE(doubled.differs);
  const Ratio& same = *rows[fputs_op].ratios[0];
  EXPECT_LE(same.low, 1);
  EXPECT_GE(same.high, 1);
  EXPECT_FALSE(same.differs);
  // One row of 45 differs: its p is adjusted by the whole column, 45 times its own here.
  EXPECT_NEAR(doubled.adjusted_p, std::min(1.0, doubled.test.p * 45), 1e-12);
}

TEST(Compare, CallsARowDifferentOnlyWithRunsEnoughForTheRows) {
  // Every row five times the cost, the runs of each side apart. At three runs each the rank
  // test's interval cannot reach 95 %; at six the smallest p that the runs can give, 2 / 924,
  // times the 45 rows is above 0.05, so that no row can be called different although the
  // adjustment alone would let all of them be; from seven on, 2 / 3432 times 45 is below.
  for (auto [k, possible] : {std::pair{3, false}, std::pair{6, false}, std::pair{7, true}}) {
    std::vector<double> base, other;
    for (int r = 0; r < k; ++r) {
      base.push_back(1.0 + 0.01 * r);
      other.push_back(5.0 + 0.01 * r);
    }
    auto rows = compare({runs_of(base), runs_of(other)});
    for (const Row& row : rows) {
      if (!row.ratios[0]) continue;
      EXPECT_EQ(row.ratios[0]->possible, possible) << "k = " << k;
      EXPECT_EQ(row.ratios[0]->differs, possible) << "k = " << k;
    }
    if (k >= 6) {
      EXPECT_LE(rows[add].ratios[0]->adjusted_p, significance) << "k = " << k;
    }
  }
}

TEST(Verdict, IsOnTheAdjustedPAndAnIntervalThatLeavesOneOut) {
  struct Case {
    double p, adjusted_p, low, high;
    bool possible, differs;
  };
  for (const Case& c : {
           Case{0.001, 0.01, 1.02, 1.10, true, true},
           Case{0.001, 0.05, 1.02, 1.10, true, true},          // at the significance
           Case{0.001, 0.0501, 1.02, 1.10, true, false},       // the raw p alone is small
           Case{0.001, 0.01, 1.0, 1.10, true, false},          // an interval that ends at 1 holds it
           Case{0.001, 0.01, 0.90, 1.0, true, false},
           Case{0.001, 0.01, 1.0 + 1e-12, 1.10, true, true},
           Case{0.001, 0.01, 0.90, 1.0 - 1e-12, true, true},
           Case{0.001, 0.01, 1.02, 1.10, false, false},        // too few runs for the rows
       }) {
    Ratio ratio;
    ratio.test.p = c.p;
    ratio.adjusted_p = c.adjusted_p;
    ratio.low = c.low;
    ratio.high = c.high;
    ratio.possible = c.possible;
    EXPECT_EQ(measured_difference(ratio), c.differs)
        << "adjusted p " << c.adjusted_p << ", interval " << c.low << "-" << c.high << ", possible " << c.possible;
  }
}

TEST(Compare, JudgesEachRowOnItsAdjustedP) {
  // Ten runs each; one row 2 % dearer, the runs of its sides overlapping by half: its own
  // p, about 0.007, is well below 0.05 and its interval leaves 1 out, but among 45 rows it
  // does not stand out.
  std::vector<Report> a, b;
  for (int r = 0; r < 10; ++r) {
    a.push_back(made_up(20.0 + 0.1 * r));
    b.push_back(made_up(20.0 + 0.1 * ((r + 5) % 10), {{add, cost(20.45 + 0.1 * r)}}));
  }
  const Ratio dearer = *compare({a, b})[add].ratios[0];
  EXPECT_LT(dearer.test.p, significance);
  EXPECT_GT(dearer.low, 1);
  EXPECT_GT(dearer.adjusted_p, significance);
  EXPECT_FALSE(dearer.differs);
}

TEST(RunsForVerdict, AreTheFewestWhoseSmallestPTimesTheRowsIsAtMostTheSignificance) {
  EXPECT_DOUBLE_EQ(smallest_p(7, 7), 2.0 / 3432);
  EXPECT_DOUBLE_EQ(smallest_p(1, 1), 1);
  // 2 / C(12, 6) = 2 / 924: enough for 23 rows, not for 24.
  EXPECT_TRUE(verdict_possible(6, 6, 23));
  EXPECT_FALSE(verdict_possible(6, 6, 24));
  EXPECT_EQ(runs_for_verdict(45), 7u);
  EXPECT_EQ(runs_for_verdict(23), 6u);
  EXPECT_EQ(runs_for_verdict(24), 7u);
  // Against a build of three runs read back: C(k + 3, 3) must reach 1800.
  EXPECT_EQ(runs_for_verdict(45, 3), 21u);
  // Against one run, 2 / (k + 1) times 45 needs k = 1799, more than -k allows.
  EXPECT_EQ(runs_for_verdict(45, 1), std::nullopt);
  EXPECT_EQ(runs_for_verdict(45, 1, 1799), 1799u);
}

TEST(Compare, GivesABoundOnlyWhereItIsOne) {
  // A cost below resolution over a resolved base: at most (step + rounding) over the
  // base's median less its rounding.
  auto rows = compare({runs_of({0.50, 0.52, 0.51, 0.50, 0.53, 0.52, 0.51}), runs_of({0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0})});
  const Ratio& bound = *rows[add].ratios[0];
  EXPECT_EQ(bound.kind, Ratio::Kind::bound);
  double rounding = rows[add].cells[1].resolution.rounding;
  EXPECT_DOUBLE_EQ(bound.value, (0.01 + rounding) / (0.51 - rows[add].cells[0].resolution.rounding));
  EXPECT_TRUE(bound.differs);

  // The 16-bit build's own table, which resolves 11.8 us on "fputs(s, fp)", over the flat
  // build's 0.05 us: no 50-fold speed, only a bound far above 1, which is no difference.
  Report sixteen = made_up(0, {}, Unit::microseconds, 16960);
  Report flat = made_up(50, {}, Unit::microseconds);
  std::vector<Report> sixteens(5, sixteen), flats(5, flat);
  rows = compare({flats, sixteens});
  const Ratio& coarse = *rows[fputs_op].ratios[0];
  EXPECT_EQ(coarse.kind, Ratio::Kind::bound);
  EXPECT_GT(coarse.value, 200);
  EXPECT_FALSE(coarse.differs);
}

TEST(Compare, HasNoRatioOverABaseMedianBelowResolutionOrNotPositive) {
  auto rows = compare({{made_up(0.0, {{add, cost(-0.3)}, {fputs_op, cost(0.3)}}),
                        made_up(0.0, {{add, cost(-0.2)}, {fputs_op, cost(-0.2)}})},
                       {made_up(0.04), made_up(0.05)}});
  EXPECT_FALSE(rows[operation_of("{}")].ratios[0].has_value());  // base below resolution
  EXPECT_FALSE(rows[add].ratios[0].has_value());  // base median -0.25
  // A base median of 0.05 with a run at -0.2: that run's pairs leave the interval open.
  ASSERT_TRUE(rows[fputs_op].ratios[0].has_value());
  EXPECT_EQ(rows[fputs_op].ratios[0]->low, -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(rows[fputs_op].ratios[0]->differs);
}

TEST(Compare, RefusesABuildWithoutRuns) { EXPECT_THROW(compare({{made_up(0.1)}, {}}), std::invalid_argument); }

TEST(Moods, FindTheRunsOfTheOtherSpeed) {
  // Runs 2 and 5 of six at 1.9 times the cost on every row.
  std::vector<double> paces{1.0, 1.9, 1.02, 0.99, 1.9, 1.01};
  std::vector<Report> reports;
  for (double pace : paces) {
    Report report = made_up(0);
    for (int op = 0; op < operation_count; ++op) report.results[static_cast<std::size_t>(op)].ns = pace * (op + 1);
    reports.push_back(report);
  }
  auto rows = compare({reports});
  auto mood = find_mood(rows, 0);
  ASSERT_TRUE(mood.has_value());
  EXPECT_EQ(mood->slow_runs, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(mood->fast_runs, (std::vector<std::size_t>{0, 2, 3, 5}));
  EXPECT_NEAR(mood->factor, 1.9 / 1.005, 1e-9);
  ASSERT_EQ(mood->slow_medians.size(), static_cast<std::size_t>(operation_count));
  EXPECT_DOUBLE_EQ(*mood->slow_medians[add], 1.9 * 4);
  EXPECT_DOUBLE_EQ(*mood->fast_medians[add], 1.005 * 4);
}

TEST(Moods, FindOneRunOfTheOtherSpeedAtEitherEnd) {
  // The commonest case, one slow run, parts the runs at the last gap between their paces;
  // one fast run parts them at the first.
  struct Case {
    std::vector<double> paces;
    std::vector<std::size_t> slow_runs;
  };
  for (const Case& c : {Case{{1.0, 1.01, 0.99, 1.02, 1.9, 1.0}, {4}},
                        Case{{1.9, 1.9, 1.92, 1.0, 1.91, 1.9}, {0, 1, 2, 4, 5}}}) {
    std::vector<Report> reports;
    for (double pace : c.paces) {
      Report report = made_up(0);
      for (int op = 0; op < operation_count; ++op) report.results[op].ns = pace * (op + 1);
      reports.push_back(report);
    }
    auto mood = find_mood(compare({reports}), 0);
    ASSERT_TRUE(mood.has_value()) << testing::PrintToString(c.paces);
    EXPECT_EQ(mood->slow_runs, c.slow_runs) << testing::PrintToString(c.paces);
  }
}

TEST(Moods, NeedMostOfTheResolvedRowsSlowerNotHalf) {
  // 44 rows resolved (the empty loop's 0 is below resolution); run 3 is 1.9 times slower
  // on the first `slow` of them.
  for (auto [slow, seen] : {std::pair{22, false}, std::pair{23, true}}) {
    std::vector<Report> reports;
    for (int r = 0; r < 8; ++r) {
      Report report = made_up(10 + 0.3 * (r % 3), {{0, cost(0)}});
      if (r == 3)
        for (int op = 1; op <= slow; ++op) report.results[op].ns = 19;
      reports.push_back(report);
    }
    auto mood = find_mood(compare({reports}), 0);
    EXPECT_EQ(mood.has_value(), seen) << slow << " of 44 rows slower";
    if (mood) {
      EXPECT_EQ(mood->slow_runs, (std::vector<std::size_t>{3}));
    }
  }
}

TEST(Moods, AreNotSeenInSteadyRunsNorInAFewSlowRows) {
  std::vector<Report> steady, few;
  for (int r = 0; r < 8; ++r) {
    steady.push_back(made_up(10 + 0.3 * (r % 3)));
    // Run 3 is twice as slow on ten rows only.
    Report report = made_up(10 + 0.3 * (r % 3));
    if (r == 3)
      for (std::size_t op = 20; op < 30; ++op) report.results[op].ns = 20;
    few.push_back(report);
  }
  EXPECT_FALSE(find_mood(compare({steady}), 0).has_value());
  EXPECT_FALSE(find_mood(compare({few}), 0).has_value());
  EXPECT_FALSE(find_mood(compare({{made_up(10)}}), 0).has_value()) << "one run has no groups";
}

// The statistics against values computed independently: tests/data/stats_fixtures.json,
// written by make_stats_fixtures.py with scipy, statsmodels and brute force.
namespace {

const nlohmann::json& fixtures() {
  static const nlohmann::json loaded = [] {
    std::ifstream in(std::string(OPCOST_COMPARE_DATA) + "/stats_fixtures.json");
    return nlohmann::json::parse(in);
  }();
  return loaded;
}

std::vector<double> values(const nlohmann::json& array) { return array.get<std::vector<double>>(); }

// An interval end that the fixture writes as null is open.
double end_or(const nlohmann::json& value, double open) { return value.is_null() ? open : value.get<double>(); }

void expect_close(double actual, double expected) {
  if (std::isinf(expected)) {
    EXPECT_EQ(actual, expected);
  } else {
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
  }
}

}  // namespace

TEST(MannWhitneyTest, AgreesWithScipy) {
  for (const auto& c : fixtures()["mann_whitney"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    MannWhitney result = mann_whitney(values(c["x"]), values(c["y"]));
    expect_close(result.u, c["u"].get<double>());
    expect_close(result.p, c["p"].get<double>());
    EXPECT_EQ(result.exact, c["exact"].get<bool>());
  }
}

TEST(MannWhitneyTest, NeedsValuesOnBothSides) { EXPECT_THROW(mann_whitney({}, {1.0}), std::invalid_argument); }

TEST(IntervalRank, AgreesWithEnumerationAndTheNormalApproximation) {
  for (const auto& c : fixtures()["interval_ranks"]) {
    std::size_t m = c["m"], n = c["n"];
    EXPECT_EQ(interval_rank(m, n), c["rank"].get<std::size_t>()) << m << " and " << n;
    EXPECT_EQ(interval_rank(n, m), c["rank"].get<std::size_t>()) << n << " and " << m;
  }
}

TEST(RatioEstimateTest, AgreesWithTheCornersOfEveryPair) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  for (const auto& c : fixtures()["ratios"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    RatioEstimate r = ratio_estimate(values(c["x"]), c["x_rounding"], values(c["y"]), c["y_rounding"]);
    expect_close(r.value, c["value"].get<double>());
    expect_close(r.low, end_or(c["low"], -infinity));
    expect_close(r.high, end_or(c["high"], infinity));
  }
}

// The estimate is selected among the pairs without listing them; listed, every pair's ratio
// and ends give the same figures exactly, whatever the signs, ties and roundings.
TEST(RatioEstimateTest, SelectsWhatListingEveryPairGives) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    std::uniform_int_distribution<std::size_t> size(1, 40);
    std::uniform_int_distribution<int> hundredths(-20, 300);
    std::vector<double> x(size(random)), y(size(random));
    for (double& v : x) v = hundredths(random) / 100.0;
    for (double& v : y) v = hundredths(random) / 100.0;
    y[0] = std::max(y[0], 0.01);  // one positive base run at least
    double x_rounding = trial % 3 == 0 ? 0 : 0.005, y_rounding = trial % 2 == 0 ? 0 : 0.005;
    std::vector<double> ratios, lows, highs;
    for (double b : y)
      for (double a : x) {
        if (b > 0) ratios.push_back(a / b);
        double a_low = a - x_rounding, a_high = a + x_rounding, b_low = b - y_rounding, b_high = b + y_rounding;
        lows.push_back(b_low <= 0 ? -infinity : a_low / (a_low >= 0 ? b_high : b_low));
        highs.push_back(b_low <= 0 ? infinity : a_high / (a_high >= 0 ? b_low : b_high));
      }
    std::sort(lows.begin(), lows.end());
    std::sort(highs.begin(), highs.end());
    std::size_t rank = interval_rank(x.size(), y.size());
    SCOPED_TRACE(testing::PrintToString(x) + " over " + testing::PrintToString(y));
    RatioEstimate r = ratio_estimate(x, x_rounding, y, y_rounding);
    EXPECT_EQ(r.value, median(ratios));
    EXPECT_EQ(r.low, rank == 0 ? -infinity : lows[rank - 1]);
    EXPECT_EQ(r.high, rank == 0 ? infinity : highs[highs.size() - rank]);
  }
}

TEST(RatioEstimateTest, RoundingWidensTheInterval) {
  const auto& c = fixtures()["ratios"][0];
  RatioEstimate rounded = ratio_estimate(values(c["x"]), 0.005, values(c["y"]), 0.005);
  RatioEstimate exact = ratio_estimate(values(c["x"]), 0, values(c["y"]), 0);
  EXPECT_LT(rounded.low, exact.low);
  EXPECT_GT(rounded.high, exact.high);
  EXPECT_EQ(rounded.value, exact.value);
}

TEST(RatioEstimateTest, NeedsAPositiveBaseRun) {
  EXPECT_THROW(ratio_estimate({1.0}, 0, {-0.5, 0.0}, 0), std::invalid_argument);
  EXPECT_DOUBLE_EQ(ratio_estimate({1.0}, 0, {0.5, 0.0}, 0).value, 2.0);
}

TEST(AdjustedP, AgreesWithStatsmodelsBenjaminiHochberg) {
  for (const auto& c : fixtures()["adjusted_p"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<double> adjusted = adjusted_p(values(c["p"]));
    std::vector<double> expected = values(c["adjusted"]);
    ASSERT_EQ(adjusted.size(), expected.size());
    for (std::size_t i = 0; i < adjusted.size(); ++i) expect_close(adjusted[i], expected[i]);
  }
}

TEST(SpreadOf, AgreesWithNumpyAndScipy) {
  for (const auto& c : fixtures()["spreads"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Spread s = spread_of(values(c["values"]));
    expect_close(s.median, c["median"].get<double>());
    expect_close(s.min, c["min"].get<double>());
    expect_close(s.max, c["max"].get<double>());
    expect_close(s.mad, c["mad"].get<double>());
  }
}

// The quartiles are the medians of the lower and upper halves, an odd count's middle run
// in both: one slow run out of ten moves the upper quartile not at all.
TEST(SpreadOf, QuartilesHoldTheMiddleHalfOfTheRuns) {
  struct Case {
    std::vector<double> values;
    double lower, upper;
  };
  for (const Case& c : {Case{{5}, 5, 5}, Case{{2, 1}, 1, 2}, Case{{3, 1, 2}, 1.5, 2.5}, Case{{4, 1, 3, 2}, 1.5, 3.5},
                        Case{{5, 1, 4, 2, 3}, 2, 4}, Case{{10, 10, 10, 11, 10, 12, 10, 10, 10, 3500}, 10, 11}}) {
    Spread s = spread_of(c.values);
    EXPECT_EQ(s.lower_quartile, c.lower) << testing::PrintToString(c.values);
    EXPECT_EQ(s.upper_quartile, c.upper) << testing::PrintToString(c.values);
  }
}

TEST(Unsteady, DependsOnTheDistributionNotOnHowManyRuns) {
  for (auto [name, expected] : {std::pair{"steady", false}, std::pair{"wandering", true}}) {
    std::vector<double> draws = values(fixtures()["distributions"][name]);
    for (std::size_t k : {5, 40}) {
      std::vector<double> first(draws.begin(), draws.begin() + static_cast<std::ptrdiff_t>(k));
      EXPECT_EQ(unsteady(spread_of(first), 0.01), expected) << name << ", k = " << k;
    }
  }
}

TEST(Unsteady, HoldsATinyCostAgainstTheResolution) {
  Spread tiny = spread_of({0.00, 0.01, 0.00, 0.02, 0.01});
  EXPECT_TRUE(unsteady(tiny, 0.001));
  EXPECT_FALSE(unsteady(tiny, 0.2));
}
