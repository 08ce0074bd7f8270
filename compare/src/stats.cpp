#include "stats.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "runner.h"

namespace opcost_compare {

double median(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("median of no values");
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

std::pair<double, double> median_interval(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("median of no values");
  std::sort(values.begin(), values.end());
  // The median lies below the k-th smallest with the chance that fewer than k of n values
  // fall below it, a binomial tail of one half: k grows while that tail is at most 2.5 %.
  std::size_t n = values.size(), k = 1;
  double term = std::pow(0.5, static_cast<double>(n)), tail = term;  // P(0 below), P(at most k - 1 below)
  for (std::size_t below = 1; below < n / 2; ++below) {
    term *= static_cast<double>(n - below + 1) / static_cast<double>(below);
    if (tail + term > (1 - interval_confidence) / 2) break;
    tail += term;
    k = below + 1;
  }
  return {values[k - 1], values[n - k]};
}

Spread spread_of(const std::vector<double>& values) {
  Spread spread;
  spread.median = median(values);
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  spread.min = *low;
  spread.max = *high;
  std::vector<double> deviations;
  for (double value : values) deviations.push_back(std::fabs(value - spread.median));
  spread.mad = median(deviations);
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::size_t half = (sorted.size() + 1) / 2;
  spread.lower_quartile = median({sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(half)});
  spread.upper_quartile = median({sorted.end() - static_cast<std::ptrdiff_t>(half), sorted.end()});
  return spread;
}

double relative_dispersion(const Spread& spread, double resolution) {
  double scale = std::max(std::fabs(spread.median), resolution);
  if (scale == 0) return spread.mad == 0 ? 0 : std::numeric_limits<double>::infinity();
  return spread.mad / scale;
}

bool unsteady(const Spread& spread, double resolution) {
  return relative_dispersion(spread, resolution) > unsteady_dispersion;
}

namespace {

// How many of the ways to interleave m values of one set with n of the other, all
// different, give each U from 0 to m n: the coefficients of the Gaussian binomial
// [m + n over m] = product over i of (1 - q^(n + i)) / (1 - q^i), kept to degree m n.
std::vector<double> u_counts(std::size_t m, std::size_t n) {
  if (m > n) std::swap(m, n);
  std::size_t top = m * n;
  std::vector<double> counts(top + 1, 0.0);
  counts[0] = 1;
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t u = top; u >= n + i; --u) counts[u] -= counts[u - n - i];
    for (std::size_t u = i; u <= top; ++u) counts[u] += counts[u - i];
  }
  return counts;
}

// The two-sided normal quantile of interval_confidence.
constexpr double interval_z = 1.959963984540054;

double normal_upper_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

}  // namespace

namespace {

// C(m + n, m) in double precision: exact while it is below 2^53, close enough beyond.
double orderings(std::size_t m, std::size_t n) {
  double count = 1;
  std::size_t k = std::min(m, n), all = m + n;
  for (std::size_t i = 1; i <= k; ++i) count = count * static_cast<double>(all - k + i) / static_cast<double>(i);
  return count;
}

}  // namespace

bool exact_possible(std::size_t m, std::size_t n) {
  return std::min(m, n) <= exact_runs && orderings(m, n) < 0x1p53;
}

double smallest_p(std::size_t m, std::size_t n) { return std::min(1.0, 2 / orderings(m, n)); }

bool verdict_possible(std::size_t m, std::size_t n, std::size_t rows) {
  return smallest_p(m, n) * static_cast<double>(rows) <= significance;
}

std::optional<std::size_t> runs_for_verdict(std::size_t rows, std::size_t other, std::size_t most) {
  for (std::size_t k = 1; k <= most; ++k)
    if (verdict_possible(k, other == 0 ? k : other, rows)) return k;
  return std::nullopt;
}

MannWhitney mann_whitney(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.empty() || y.empty()) throw std::invalid_argument("a rank test needs values on both sides");
  double m = static_cast<double>(x.size()), n = static_cast<double>(y.size());
  std::vector<std::pair<double, bool>> pooled;  // value, from x
  for (double value : x) pooled.emplace_back(value, true);
  for (double value : y) pooled.emplace_back(value, false);
  std::sort(pooled.begin(), pooled.end());
  double x_ranks = 0, tie_term = 0;
  for (std::size_t first = 0; first < pooled.size();) {
    std::size_t end = first;
    while (end < pooled.size() && pooled[end].first == pooled[first].first) ++end;
    double tied = static_cast<double>(end - first);
    double rank = (static_cast<double>(first + 1) + static_cast<double>(end)) / 2;  // ties share the mean rank
    for (std::size_t i = first; i < end; ++i)
      if (pooled[i].second) x_ranks += rank;
    tie_term += tied * tied * tied - tied;
    first = end;
  }
  MannWhitney result;
  result.u = x_ranks - m * (m + 1) / 2;
  double u = std::max(result.u, m * n - result.u);
  result.exact = exact_possible(x.size(), y.size()) && tie_term == 0;
  if (result.exact) {
    std::vector<double> counts = u_counts(x.size(), y.size());
    double total = std::accumulate(counts.begin(), counts.end(), 0.0);
    double at_least = std::accumulate(counts.begin() + static_cast<std::ptrdiff_t>(u), counts.end(), 0.0);
    result.p = 2 * at_least / total;
  } else {
    double all = m + n;
    double sd = std::sqrt(m * n / 12 * ((all + 1) - tie_term / (all * (all - 1))));
    result.p = sd > 0 ? 2 * normal_upper_tail((u - m * n / 2 - 0.5) / sd) : 1;
  }
  result.p = std::min(result.p, 1.0);
  return result;
}

std::size_t interval_rank(std::size_t m, std::size_t n) {
  double tail = (1 - interval_confidence) / 2;
  if (exact_possible(m, n)) {
    // The smallest u with P(U <= u) at least the tail: the interval then leaves out less
    // than the tail on each side.
    std::vector<double> counts = u_counts(m, n);
    double total = std::accumulate(counts.begin(), counts.end(), 0.0);
    double below = 0;
    for (std::size_t u = 0; u < counts.size(); ++u) {
      below += counts[u];
      if (below >= tail * total * (1 - 1e-12)) return u;
    }
    return 0;
  }
  double mn = static_cast<double>(m) * static_cast<double>(n);
  double sd = std::sqrt(mn * static_cast<double>(m + n + 1) / 12);
  return static_cast<std::size_t>(std::max(0.0, std::floor(mn / 2 - interval_z * sd + 0.5)));
}

namespace {

// The doubles in their order as unsigned integers, from -infinity to +infinity.
std::uint64_t order_key(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  return bits >> 63 ? ~bits : bits | std::uint64_t{1} << 63;
}
double from_order_key(std::uint64_t key) {
  return std::bit_cast<double>(key >> 63 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// The k-th smallest (from 0) of f(a, b) over every pair of an a of the sorted xs and a b of
// ys, where f is nondecreasing in a for each b and never NaN: the smallest double with more
// than k pairs at or below it, found by halving the doubles' order and counting each b's
// pairs by a binary search. So it takes memory linear in the runs, not their product, and
// about 64 (m + n) log m evaluations of f.
template <typename F>
double kth_of_pairs(const std::vector<double>& xs, const std::vector<double>& ys, F f, std::size_t k) {
  auto at_most = [&](double limit) {
    std::size_t count = 0;
    for (double b : ys) {
      auto end = std::partition_point(xs.begin(), xs.end(), [&](double a) { return f(a, b) <= limit; });
      count += static_cast<std::size_t>(end - xs.begin());
    }
    return count;
  };
  constexpr double infinity = std::numeric_limits<double>::infinity();
  std::uint64_t low = order_key(-infinity), high = order_key(infinity);
  while (low < high) {
    std::uint64_t middle = low + (high - low) / 2;
    if (at_most(from_order_key(middle)) > k) high = middle;
    else low = middle + 1;
  }
  return from_order_key(low) + 0.0;  // -0 and +0 count alike; the ratio is shown as 0
}

}  // namespace

RatioEstimate ratio_estimate(const std::vector<double>& x, double x_rounding, const std::vector<double>& y,
                             double y_rounding) {
  if (x.empty() || y.empty()) throw std::invalid_argument("a ratio needs values on both sides");
  constexpr double infinity = std::numeric_limits<double>::infinity();
  std::vector<double> xs = x, positive;
  std::sort(xs.begin(), xs.end());
  std::copy_if(y.begin(), y.end(), std::back_inserter(positive), [](double b) { return b > 0; });
  if (positive.empty()) throw std::invalid_argument("a ratio over costs none of which is positive");
  RatioEstimate estimate;
  auto ratio = [](double a, double b) { return a / b; };
  std::size_t pairs = xs.size() * positive.size();
  estimate.value = pairs % 2 == 1 ? kth_of_pairs(xs, positive, ratio, pairs / 2)
                                  : (kth_of_pairs(xs, positive, ratio, pairs / 2 - 1) +
                                     kth_of_pairs(xs, positive, ratio, pairs / 2)) / 2;
  std::size_t rank = interval_rank(x.size(), y.size());
  if (rank == 0) {
    estimate.low = -infinity;
    estimate.high = infinity;
    return estimate;
  }
  // Each pair's ratio at the extremes of its rounding; a b that its rounding brings to zero
  // or below leaves it open on that side.
  auto low = [&](double a, double b) {
    double a_low = a - x_rounding, b_low = b - y_rounding, b_high = b + y_rounding;
    return b_low <= 0 ? -infinity : a_low / (a_low >= 0 ? b_high : b_low);
  };
  auto high = [&](double a, double b) {
    double a_high = a + x_rounding, b_low = b - y_rounding, b_high = b + y_rounding;
    return b_low <= 0 ? infinity : a_high / (a_high >= 0 ? b_low : b_high);
  };
  estimate.low = kth_of_pairs(xs, y, low, rank - 1);
  estimate.high = kth_of_pairs(xs, y, high, xs.size() * y.size() - rank);
  return estimate;
}

std::vector<double> adjusted_p(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(p.size());
  double smallest_above = 1;
  for (std::size_t i = p.size(); i-- > 0;) {
    double scaled = p[order[i]] * static_cast<double>(p.size()) / static_cast<double>(i + 1);
    smallest_above = std::min(smallest_above, scaled);
    adjusted[order[i]] = smallest_above;
  }
  return adjusted;
}

std::vector<double> Cell::figures() const {
  std::vector<double> values;
  for (const auto& run : runs)
    if (run) values.push_back(*run);
  return values;
}

bool Cell::overflowed() const {
  return std::any_of(runs.begin(), runs.end(), [](const auto& run) { return !run; });
}

bool Cell::below_resolution() const { return spread && std::fabs(spread->median) < resolution.step; }

void summarise(Cell& cell) {
  std::vector<double> figures = cell.figures();
  cell.spread.reset();
  cell.dispersion = 0;
  cell.unsteady = false;
  if (figures.empty()) return;
  cell.spread = spread_of(figures);
  cell.dispersion = relative_dispersion(*cell.spread, cell.resolution.step);
  cell.unsteady = cell.dispersion > unsteady_dispersion;
}

namespace {

Cell cell_of(const std::vector<Report>& reports, const std::string& text, RunFigure figure) {
  Cell cell;
  for (const Report& report : reports) {
    const Result* result = report.find(text);
    if (!result) throw std::invalid_argument("a run without the statement \"" + text + "\"");
    cell.runs.push_back(figure_of(report, *result, figure));
    cell.printed.push_back(result->ns);
    std::vector<double>& trials = cell.trials_ns.emplace_back();
    if (report.trial_tick_ns)
      for (int ticks : result->clicks) trials.push_back(ticks * *report.trial_tick_ns);
    cell.run_marks.push_back(result->unsteady);
    // The runs of one build come from one program; a mixed set is held to its coarsest.
    Resolution r = resolution(report, *result, figure);
    cell.resolution.step = std::max(cell.resolution.step, r.step);
    cell.resolution.rounding = std::max(cell.resolution.rounding, r.rounding);
  }
  summarise(cell);
  return cell;
}

// The ratio of cell over base, before the adjustment of its p-value and the verdict.
std::optional<Ratio> ratio_of(const Cell& cell, const Cell& base) {
  if (!cell.spread || !base.spread || base.below_resolution()) return std::nullopt;
  std::vector<double> x = cell.figures(), y = base.figures();
  if (base.spread->median <= 0) return std::nullopt;
  Ratio ratio;
  ratio.test = mann_whitney(x, y);
  ratio.runs = x.size();
  ratio.base_runs = y.size();
  auto bound = [&](double value) {
    ratio.kind = Ratio::Kind::bound;
    ratio.value = value;
    ratio.low = 0;
    ratio.high = value;
    return ratio;
  };
  // A cost that is not resolved above zero, below its resolution or at or below zero as a
  // loop laid out better than the empty loop reads, is less than the step plus its
  // rounding; the base median's at least its figure less its rounding. No cost is below
  // zero, and so no ratio.
  if (cell.below_resolution() || cell.spread->median <= 0) {
    double base_low = base.spread->median - base.resolution.rounding;
    if (base_low <= 0) return std::nullopt;
    return bound((cell.resolution.step + cell.resolution.rounding) / base_low);
  }
  RatioEstimate estimate = ratio_estimate(x, cell.resolution.rounding, y, base.resolution.rounding);
  // An interval that reaches zero tells no more than its upper end; one open at both ends,
  // of runs too few for any, leaves the estimate, which is no difference.
  if (estimate.low <= 0 && std::isfinite(estimate.high)) return bound(estimate.high);
  ratio.value = estimate.value;
  ratio.low = estimate.low;
  ratio.high = estimate.high;
  return ratio;
}

}  // namespace

std::vector<Statement> shared_statements(const std::vector<std::vector<Report>>& builds) {
  std::vector<Statement> shared;
  if (builds.empty() || builds[0].empty()) return shared;
  const Report& first = builds[0][0];
  for (const Result& result : first.results) {
    bool everywhere = std::all_of(builds.begin(), builds.end(), [&](const std::vector<Report>& reports) {
      return !reports.empty() && reports[0].find(result.text);
    });
    if (everywhere) shared.push_back({result.text, first.categories[static_cast<std::size_t>(result.category)].name});
  }
  return shared;
}

bool measured_difference(const Ratio& ratio) {
  return ratio.possible && ratio.adjusted_p <= significance && (ratio.low > 1 || ratio.high < 1);
}

std::vector<Row> compare(const std::vector<std::vector<Report>>& builds, std::size_t baseline, RunFigure figure) {
  return compare(builds, shared_statements(builds), baseline, figure);
}

std::vector<Row> compare(const std::vector<std::vector<Report>>& builds, const std::vector<Statement>& statements,
                         std::size_t baseline, RunFigure figure) {
  for (const auto& reports : builds)
    if (reports.empty()) throw std::invalid_argument("a build with no runs");
  std::vector<Row> rows;
  for (const Statement& statement : statements) {
    throw_if_interrupted();  // a row of many runs takes a while
    Row& row = rows.emplace_back();
    row.statement = statement;
    for (const auto& reports : builds) row.cells.push_back(cell_of(reports, statement.text, figure));
    for (std::size_t b = 0; b < row.cells.size(); ++b)
      if (b != baseline) row.ratios.push_back(ratio_of(row.cells[b], row.cells[baseline]));
  }
  // Each ratio column is one family of tests, adjusted together.
  for (std::size_t column = 0; column + 1 < builds.size(); ++column) {
    std::vector<Ratio*> tested;
    std::vector<double> p;
    for (Row& row : rows) {
      if (!row.ratios[column]) continue;
      tested.push_back(&*row.ratios[column]);
      p.push_back(row.ratios[column]->test.p);
    }
    std::vector<double> adjusted = adjusted_p(p);
    for (std::size_t i = 0; i < tested.size(); ++i) {
      Ratio& ratio = *tested[i];
      ratio.adjusted_p = adjusted[i];
      ratio.possible = verdict_possible(ratio.runs, ratio.base_runs, rows.size());
      ratio.differs = measured_difference(ratio);
    }
  }
  return rows;
}

std::optional<Mood> find_mood(const std::vector<Row>& rows, std::size_t build) {
  if (rows.empty()) return std::nullopt;
  std::size_t runs = rows[0].cells.at(build).runs.size();
  if (runs < 2) return std::nullopt;
  // The operations every run resolves: each run's figures there, over their median.
  std::vector<const Cell*> resolved;
  for (const Row& row : rows) {
    const Cell& cell = row.cells.at(build);
    if (!cell.overflowed() && !cell.below_resolution() && cell.spread->median > 0) resolved.push_back(&cell);
  }
  if (resolved.empty()) return std::nullopt;
  // A run's pace: the median of its figures over the cells' medians. The groups part at
  // the widest gap between paces.
  std::vector<std::pair<double, std::size_t>> paces;
  for (std::size_t r = 0; r < runs; ++r) {
    std::vector<double> relative;
    for (const Cell* cell : resolved) relative.push_back(*cell->runs[r] / cell->spread->median);
    paces.emplace_back(median(relative), r);
  }
  std::sort(paces.begin(), paces.end());
  std::size_t split = 1;
  for (std::size_t i = 1; i < runs; ++i)
    if (paces[i].first - paces[i - 1].first > paces[split].first - paces[split - 1].first) split = i;
  Mood mood;
  for (std::size_t i = 0; i < runs; ++i) (i < split ? mood.fast_runs : mood.slow_runs).push_back(paces[i].second);
  std::sort(mood.fast_runs.begin(), mood.fast_runs.end());
  std::sort(mood.slow_runs.begin(), mood.slow_runs.end());

  auto group_median = [](const Cell& cell, const std::vector<std::size_t>& group) -> std::optional<double> {
    std::vector<double> values;
    for (std::size_t r : group)
      if (cell.runs[r]) values.push_back(*cell.runs[r]);
    if (values.empty()) return std::nullopt;
    return median(values);
  };
  for (const Row& row : rows) {
    mood.fast_medians.push_back(group_median(row.cells[build], mood.fast_runs));
    mood.slow_medians.push_back(group_median(row.cells[build], mood.slow_runs));
  }
  std::vector<double> factors;
  std::size_t slower = 0;
  for (const Cell* cell : resolved) {
    double fast = *group_median(*cell, mood.fast_runs), slow = *group_median(*cell, mood.slow_runs);
    if (fast <= 0) continue;
    factors.push_back(slow / fast);
    if (slow / fast > mood_factor) ++slower;
  }
  if (factors.empty() || 2 * slower <= resolved.size()) return std::nullopt;
  mood.factor = median(factors);
  return mood;
}

}  // namespace opcost_compare
