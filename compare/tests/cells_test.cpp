// The texts of a cell's figures and of a ratio, which every form shows.
#include <gtest/gtest.h>

#include <optional>

#include "cells.h"
#include "comparisons.h"
#include "figures.h"

using namespace opcost_compare;

// At the limits that the cells' texts turn on, and one step past each: a median at its
// row's resolution (0.01 ns) is a figure with a ratio, below it a bound; a cell is marked
// "!" where some of its runs overflowed, not where all did.
TEST(Cells, ShowEachFigureOnTheRightSideOfItsLimit) {
  int add = operation_of("i1 = i2 + i3");
  struct Case {
    const char* name;
    std::vector<std::optional<double>> runs;
    std::string median, mark;
    std::optional<Ratio::Kind> ratio;  // of build b over a, whose runs are all 1.00
  };
  const std::vector<std::optional<double>> ones(5, 1.0);
  const Case cases[] = {
      {"at the resolution", {0.01, 0.01, 0.01, 0.01, 0.01}, "0.01 ±0%", "", Ratio::Kind::estimate},
      {"below it", {0.0, 0.0, 0.0, 0.0, 0.0}, "<0.01", "", Ratio::Kind::bound},
      // A loop cheaper than the empty loop: a figure, whose ratio is no estimate below zero.
      {"below zero by more than the resolution", {-0.05, -0.05, -0.05, -0.05, -0.05}, "-0.05 ±0%", "",
       Ratio::Kind::bound},
      // Runs on either side of zero: the estimate's interval reaches it, and tells a bound.
      {"an interval that reaches zero", {-0.2, 0.3, 0.5, 0.4, 0.6}, "0.40 ±25%", "?", Ratio::Kind::bound},
      {"one run overflowed", {1.5, std::nullopt, 1.5, 1.5, 1.5}, "1.50 ±0%", "!", Ratio::Kind::estimate},
      {"every run overflowed", std::vector<std::optional<double>>(5, std::nullopt), "overflow", "", std::nullopt},
  };
  for (const Case& c : cases) {
    Comparison comparison = with_figures(add, {ones, c.runs});
    const Row& row = comparison.rows[static_cast<std::size_t>(add)];
    EXPECT_EQ(median_text(row.cells[1]), c.median) << c.name;
    EXPECT_EQ(mark_text(row.cells[1]), c.mark) << c.name;
    ASSERT_EQ(row.ratios[0].has_value(), c.ratio.has_value()) << c.name;
    if (c.ratio) {
      EXPECT_EQ(row.ratios[0]->kind, *c.ratio) << c.name;
      // A bound is one in every form: at most a ratio above zero, neither faster nor slower.
      if (*c.ratio == Ratio::Kind::bound) {
        EXPECT_GT(row.ratios[0]->value, 0) << c.name;
        EXPECT_EQ(row.ratios[0]->low, 0) << c.name;
        EXPECT_EQ(ratio_text(row.ratios[0]).rfind("<0.", 0), 0u) << c.name << ": " << ratio_text(row.ratios[0]);
        EXPECT_EQ(verdict(row.ratios[0]), Verdict::bound) << c.name;
        EXPECT_EQ(ratio_figures()[0].value(row.ratios[0]), "bound") << c.name;
      }
    }
  }
}

// An interval's ends keep the side of 0 and of 1 that they are on, with as many decimals
// as that takes: a low end of 0.003 does not read as reaching zero.
TEST(Cells, ShowAnIntervalsEndsOnTheirSideOfZeroAndOne) {
  struct Case {
    double value, low, high;
    std::string shown;
  };
  for (const Case& c : {Case{0.04, 0.03, 0.05, "0.04 (0.03-0.05)"}, Case{0.01, 0.003, 0.02, "0.01 (0.003-0.020)"},
                        Case{0.01, 0.0003, 0.02, "0.01 (0.0003-0.0200)"}, Case{0.98, 0.97, 0.998, "0.98 (0.970-0.998)"},
                        Case{1.01, 1.003, 1.02, "1.01 (1.003-1.020)"}}) {
    Ratio ratio;
    ratio.value = c.value;
    ratio.low = c.low;
    ratio.high = c.high;
    ratio.differs = true;
    EXPECT_EQ(ratio_text(ratio), c.shown);
  }
}
