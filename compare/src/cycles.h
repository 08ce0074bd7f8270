// What the figures cost in cycles of the processor, from the readings of its cycle time
// around each run, and the runs that saw its speed change.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "comparison.h"

namespace opcost_compare {

// A run's cycle time: the mean of its two readings, or the one it has.
std::optional<double> cycle_ns(const Run& run);

// The cell in cycles: each run's figure over that run's cycle time, and the resolution
// over the median of those cycle times. None where a run with a figure has no reading.
std::optional<Cell> cell_in_cycles(const Cell& cell, const Build& build);

// A row's cost in cycles on one build: the median of cell_in_cycles.
std::optional<double> cost_in_cycles(const Cell& cell, const Build& build);

// The processor's speed changed while a run ran: its two readings differ by more than
// this share of the smaller.
inline constexpr double speed_change_share = 0.10;
std::vector<std::size_t> speed_changed_runs(const Build& build);  // 0-based, in run order

// The processor's cycle time during a build's runs: the median of theirs.
std::optional<double> median_cycle_ns(const Build& build);

}  // namespace opcost_compare
