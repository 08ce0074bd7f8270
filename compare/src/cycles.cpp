/*
 * Turns costs in nanoseconds into cycles with the readings taken around each run. A run's figure
 * is divided by that run's own cycle time before the statistics are taken, so a change of speed
 * between runs does not pass for a change of cost.
 */
#include "cycles.h"

#include <algorithm>

#include "stats.h"

namespace opcost_compare {

std::optional<double> cycle_ns(const Run& run) {
  if (run.cycle_ns_before && run.cycle_ns_after) return (*run.cycle_ns_before + *run.cycle_ns_after) / 2;
  if (run.cycle_ns_before) return run.cycle_ns_before;
  return run.cycle_ns_after;
}

std::optional<Cell> cell_in_cycles(const Cell& cell, const Build& build) {
  Cell cycles = cell;
  std::vector<double> times;
  for (std::size_t r = 0; r < cell.runs.size(); ++r) {
    if (!cell.runs[r]) continue;
    std::optional<double> time = r < build.runs.size() ? cycle_ns(build.runs[r]) : std::nullopt;
    // One run with a figure but no usable reading voids the whole cell, rather than mix two units.
    // At 0.25 ns a cycle, 3 ns becomes 12 cycles.
    if (!time || *time <= 0) return std::nullopt;
    cycles.runs[r] = *cell.runs[r] / *time;
    times.push_back(*time);
  }
  if (!times.empty()) {
    double typical = median(times);
    cycles.resolution.step = cell.resolution.step / typical;
    cycles.resolution.rounding = cell.resolution.rounding / typical;
  }
  // Must follow the conversions above: the statistics copied from the cell are still in
  // nanoseconds.
  summarise(cycles);
  return cycles;
}

std::optional<double> cost_in_cycles(const Cell& cell, const Build& build) {
  std::optional<Cell> cycles = cell_in_cycles(cell, build);
  if (!cycles || !cycles->spread) return std::nullopt;
  return cycles->spread->median;
}

std::vector<std::size_t> speed_changed_runs(const Build& build) {
  std::vector<std::size_t> changed;
  for (std::size_t r = 0; r < build.runs.size(); ++r) {
    const Run& run = build.runs[r];
    if (!run.cycle_ns_before || !run.cycle_ns_after) continue;
    auto [low, high] = std::minmax(*run.cycle_ns_before, *run.cycle_ns_after);
    // Readings of 0.25 and 0.28 ns count as a change, since 0.28 exceeds 0.275; 0.25 and 0.27 do
    // not.
    if (high > low * (1 + speed_change_share)) changed.push_back(r);
  }
  return changed;
}

std::optional<double> median_cycle_ns(const Build& build) {
  std::vector<double> readings;
  for (const Run& run : build.runs)
    if (std::optional<double> reading = cycle_ns(run)) readings.push_back(*reading);
  if (readings.empty()) return std::nullopt;
  return median(readings);
}

}  // namespace opcost_compare
