// Medians, the spread rule and the ratios, on made-up tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "stats.h"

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

struct SpreadCase {
  std::vector<double> values;
  bool exceeds;
};
void PrintTo(const SpreadCase& c, std::ostream* os) { *os << testing::PrintToString(c.values); }


class SpreadRule : public testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadRule, FollowsTheReportsRule) { EXPECT_EQ(spread_exceeds(GetParam().values), GetParam().exceeds); }

INSTANTIATE_TEST_SUITE_P(
    Values, SpreadRule,
    testing::Values(SpreadCase{{23, 23, 23, 23, 33}, false},  // exactly 40 % of the sum: not above
                    SpreadCase{{23, 23, 23, 23, 34}, true}, SpreadCase{{0.03, 0.03, 0.04}, false},
                    SpreadCase{{0.03, 0.03, 0.06}, true}, SpreadCase{{0.0, 0.0, 0.0}, false},
                    SpreadCase{{0.01, 0.0, 0.0}, true},
                    SpreadCase{{-0.01, -0.01, -0.01}, false},  // equal negative costs agree
                    SpreadCase{{0.5}, false}));

struct RatioCase {
  double median, base;
  bool present;
  double value;
  bool at_most;
};
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.median << " over " << c.base; }


class Ratios : public testing::TestWithParam<RatioCase> {};

TEST_P(Ratios, AreOnlyGivenOverAMeasurableBase) {
  const RatioCase& c = GetParam();
  auto r = ratio(c.median, c.base);
  ASSERT_EQ(r.has_value(), c.present);
  if (!r) return;
  EXPECT_DOUBLE_EQ(r->value, c.value);
  EXPECT_EQ(r->at_most, c.at_most);
}

INSTANTIATE_TEST_SUITE_P(Values, Ratios,
                         testing::Values(RatioCase{0.06, 0.03, true, 2.0, false},
                                         RatioCase{0.03, 0.06, true, 0.5, false},
                                         RatioCase{0.06, 0.005, true, 12.0, false},  // 0.005 is resolved
                                         RatioCase{0.06, 0.0049, false, 0, false},
                                         RatioCase{0.06, 0.0, false, 0, false},
                                         RatioCase{0.06, -0.0, false, 0, false},
                                         RatioCase{0.06, -0.02, false, 0, false},
                                         RatioCase{0.0, 0.05, true, 0.1, true},  // only a bound
                                         RatioCase{-0.0, 0.02, true, 0.25, true}));

namespace {

// A report in which every operation costs `mics`, except the ones given.
Report made_up(double mics, std::vector<std::pair<int, Result>> except = {}) {
  Report report;
  report.nbase = 1000000;
  for (Result& result : report.results) result.mics = mics;
  for (auto& [op, result] : except) report.results[op] = result;
  return report;
}

Result cost(double mics, bool unsteady = false) {
  Result result;
  result.mics = mics;
  result.unsteady = unsteady;
  return result;
}

}  // namespace

TEST(Compare, GivesOneRowPerOperationWithMediansMarksAndRatios) {
  constexpr int fputs_op = 24;
  std::vector<std::vector<Report>> builds{
      {made_up(0.10), made_up(0.12), made_up(0.11, {{fputs_op, cost(0.11, true)}})},
      {made_up(0.05), made_up(0.05, {{fputs_op, cost(0.50)}}), made_up(0.05)},
      {made_up(0.0), made_up(0.0), made_up(-0.0)},
  };
  auto rows = compare(builds);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(operation_count));
  for (int op = 0; op < operation_count; ++op) {
    const Row& row = rows[op];
    SCOPED_TRACE(operations()[op].text);
    EXPECT_EQ(row.operation, op);
    ASSERT_EQ(row.cells.size(), 3u);
    ASSERT_EQ(row.ratios.size(), 2u);
    EXPECT_DOUBLE_EQ(row.cells[0].median, 0.11);
    EXPECT_FALSE(row.cells[0].runs_disagree);
    EXPECT_EQ(row.cells[0].run_marked, op == fputs_op);
    EXPECT_DOUBLE_EQ(row.cells[1].median, 0.05);
    EXPECT_EQ(row.cells[1].runs_disagree, op == fputs_op);  // one run ten times the others
    EXPECT_EQ(row.cells[1].runs, (op == fputs_op ? std::vector<double>{0.05, 0.50, 0.05}
                                                : std::vector<double>{0.05, 0.05, 0.05}));
    EXPECT_TRUE(row.cells[2].below_resolution());
    EXPECT_FALSE(row.cells[2].marked());
    ASSERT_TRUE(row.ratios[0].has_value());
    EXPECT_DOUBLE_EQ(row.ratios[0]->value, 0.05 / 0.11);
    ASSERT_TRUE(row.ratios[1].has_value());
    EXPECT_TRUE(row.ratios[1]->at_most);
  }
}

TEST(Compare, HasNoRatioWhereTheBaseIsBelowResolution) {
  auto rows = compare({{made_up(0.0, {{3, cost(0.02)}})}, {made_up(0.04)}});
  EXPECT_FALSE(rows[0].ratios[0].has_value());
  ASSERT_TRUE(rows[3].ratios[0].has_value());
  EXPECT_DOUBLE_EQ(rows[3].ratios[0]->value, 2.0);
}

TEST(Compare, RefusesABuildWithoutRuns) { EXPECT_THROW(compare({{made_up(0.1)}, {}}), std::invalid_argument); }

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

TEST(RatioEstimateTest, RoundingWidensTheInterval) {
  const auto& c = fixtures()["ratios"][0];
  RatioEstimate rounded = ratio_estimate(values(c["x"]), 0.005, values(c["y"]), 0.005);
  RatioEstimate exact = ratio_estimate(values(c["x"]), 0, values(c["y"]), 0);
  EXPECT_LT(rounded.low, exact.low);
  EXPECT_GT(rounded.high, exact.high);
  EXPECT_EQ(rounded.value, exact.value);
}

TEST(RatioEstimateTest, RefusesABaseThatIsNotPositive) {
  EXPECT_THROW(ratio_estimate({1.0}, 0, {0.5, 0.0}, 0), std::invalid_argument);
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
