// The processor's cycle time, read on the CPU a run uses just before and just after it,
// and what the figures cost in cycles.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cells.h"
#include "comparison.h"

namespace opcost_compare {

// The time of one cycle of the CPU given, in nanoseconds, as it runs now: the fastest of
// several short chains of dependent register additions, the host processor's cycle chain,
// timed by the steady clock. It assumes that an addition whose operand is the previous
// one's result takes one cycle, as it does on the cores its row of the table of processors
// names. The calling thread runs on that CPU for the reading and gets its own affinity
// back after it. None on a processor without a chain, or where this process may not run
// on that CPU.
std::optional<double> measure_cycle_ns(int cpu);

// The CPU that runs are pinned to where none is given: the least busy of those this
// process may use over a moment's sample of /proc/stat, or the one it runs on now where
// that cannot be read.
int choose_cpu();

// Of two readings of /proc/stat, the CPU among `allowed` that was idle the longest between
// them; among equals the highest-numbered, since the first CPUs take more of the
// interrupts. None where no allowed CPU appears in both.
std::optional<int> least_busy_cpu(const std::string& stat_before, const std::string& stat_after,
                                  const std::vector<int>& allowed);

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

// "the processor's speed changed during run 3 of flat: its cycle time went from 0.263 ns
// to 0.301 ns"; empty where no run's did.
std::string speed_change_text(const Build& build, NameForm form = as_is);

}  // namespace opcost_compare
