// The processor's cycle time, read on the CPU a run uses just before and just after it, and
// the CPU the runs use where none is given: what is measured of the processor itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

}  // namespace opcost_compare
