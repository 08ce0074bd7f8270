#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace opcost_compare {

double median(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("median of no values");
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

bool spread_exceeds(const std::vector<double>& values) {
  if (values.empty()) return false;
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  double sum = std::accumulate(values.begin(), values.end(), 0.0);
  // Net costs can be negative, where the rule made for trial times would mark even
  // identical values; the size of the sum is what the spread is held against.
  return (*high - *low) * static_cast<double>(values.size()) > 0.4 * std::fabs(sum);
}

std::optional<Ratio> ratio(double median, double base_median) {
  if (below_resolution(base_median) || base_median < 0) return std::nullopt;
  if (below_resolution(median)) return Ratio{resolution / base_median, true};
  return Ratio{median / base_median, false};
}

std::vector<Row> compare(const std::vector<std::vector<Report>>& builds) {
  std::vector<Row> rows(operation_count);
  for (int op = 0; op < operation_count; ++op) {
    Row& row = rows[op];
    row.operation = op;
    for (const auto& reports : builds) {
      if (reports.empty()) throw std::invalid_argument("a build with no runs");
      Cell cell;
      for (const Report& report : reports) {
        cell.runs.push_back(report.results[op].mics);
        cell.run_marked = cell.run_marked || report.results[op].unsteady;
      }
      cell.median = median(cell.runs);
      cell.runs_disagree = spread_exceeds(cell.runs);
      row.cells.push_back(cell);
    }
    for (std::size_t b = 1; b < row.cells.size(); ++b)
      row.ratios.push_back(ratio(row.cells[b].median, row.cells[0].median));
  }
  return rows;
}

}  // namespace opcost_compare
