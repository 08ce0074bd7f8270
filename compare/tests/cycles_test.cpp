// The cycle time: where it is read, what a run's readings make of its figures, and which
// runs saw the processor change its speed.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "cells.h"
#include "cycle_time.h"
#include "cycles.h"
#include "stats.h"
#include "test_data.h"

using namespace opcost_compare;

namespace {

// A CPU's ticks in /proc/stat: user, idle and waiting for I/O.
struct Ticks {
  double user, idle, iowait = 2;
};

std::string stat_of(const std::vector<Ticks>& ticks) {
  std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
  for (std::size_t cpu = 0; cpu < ticks.size(); ++cpu)
    text += "cpu" + std::to_string(cpu) + " " + std::to_string(ticks[cpu].user) + " 0 10 " +
            std::to_string(ticks[cpu].idle) + " " + std::to_string(ticks[cpu].iowait) + " 0 1 0 0 0\n";
  return text + "intr 12345 0 1\nctxt 999\n";
}

struct BusyCase {
  const char* name;
  std::vector<Ticks> before, after;  // per CPU
  std::vector<int> allowed;
  std::optional<int> expected;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class LeastBusy : public testing::TestWithParam<BusyCase> {};

TEST_P(LeastBusy, IsTheAllowedCpuIdleTheLongest) {
  const BusyCase& c = GetParam();
  EXPECT_EQ(least_busy_cpu(stat_of(c.before), stat_of(c.after), c.allowed), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stats, LeastBusy,
    testing::Values(
        // Busy is what grew besides idle: CPU 1 did 2 ticks of work, CPU 0 did 8, CPU 2 did 5.
        BusyCase{"fewestbusyticks", {{100, 50}, {100, 50}, {100, 50}}, {{108, 52}, {102, 58}, {105, 55}}, {0, 1, 2}, 1},
        // The totals since boot do not count, only what grew between the readings.
        BusyCase{"notsinceboot", {{900, 10}, {10, 900}}, {{900, 20}, {15, 905}}, {0, 1}, 0},
        // Waiting for I/O, a CPU runs nothing: CPU 0 did no work, CPU 1 one tick of it.
        BusyCase{"iowaitisidle", {{100, 50, 0}, {100, 50, 0}}, {{100, 52, 8}, {101, 59, 0}}, {0, 1}, 0},
        BusyCase{"onlyallowed", {{100, 50}, {100, 50}, {100, 50}}, {{108, 52}, {102, 58}, {105, 55}}, {0, 2}, 2},
        BusyCase{"tiesgohigh", {{0, 0}, {0, 0}, {0, 0}}, {{1, 9}, {1, 9}, {4, 6}}, {0, 1, 2}, 1},
        BusyCase{"noneallowed", {{0, 0}}, {{1, 9}}, {3}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeasureCycle, ReadsOnTheCpuAndGivesTheThreadItsAffinityBack) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int cpu = CPU_SETSIZE - 1;
  while (cpu > 0 && !CPU_ISSET(cpu, &before)) --cpu;
  std::optional<double> reading = measure_cycle_ns(cpu);
#if defined(__x86_64__)
  ASSERT_TRUE(reading.has_value());
  EXPECT_GT(*reading, 0);
#else
  EXPECT_FALSE(reading.has_value());
#endif
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
  EXPECT_FALSE(measure_cycle_ns(CPU_SETSIZE).has_value());
  EXPECT_FALSE(measure_cycle_ns(-1).has_value());
}

#if defined(__x86_64__)
// The test's own reading of the cycle time on the CPU the calling thread runs on: the
// fastest of several chains of a known number of dependent additions, a cycle each.
double chain_of_known_length_ns() {
  constexpr long blocks = 5000, additions = blocks * 40;
  double fastest = 0;
  for (int chain = 0; chain < 20; ++chain) {
    unsigned long sum = 0;
    long left = blocks;
    auto start = std::chrono::steady_clock::now();
    asm volatile(
        "1:\n\t"
        ".rept 40\n\t"
        "addq $3, %0\n\t"
        ".endr\n\t"
        "subq $1, %1\n\t"
        "jnz 1b"
        : "+r"(sum), "+r"(left)
        :
        : "cc");
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    fastest = chain == 0 ? ns : std::min(fastest, ns);
  }
  return fastest / additions;
}

// Runs the calling thread on one CPU only while it lives.
struct OnlyOn {
  explicit OnlyOn(int cpu) {
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    sched_setaffinity(0, sizeof only, &only);
  }
  ~OnlyOn() { sched_setaffinity(0, sizeof before, &before); }
  cpu_set_t before;
};
#endif

// The cycle time agrees with the test's own chain of known length, within a factor that
// allows for the machine's changes of speed and stands far below what a reading per
// block of additions, or a chain that the scheduler interrupted, would make of it. A
// thread spinning on the same CPU takes it away now and then, in the middle of a chain:
// the reading is of the chains that ran whole.
TEST(MeasureCycle, AgreesWithAChainOfKnownLengthThoughTheCpuIsShared) {
#if defined(__x86_64__)
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = CPU_SETSIZE - 1;
  while (cpu > 0 && !CPU_ISSET(cpu, &allowed)) --cpu;
  auto own = [cpu] {
    OnlyOn pinned(cpu);
    return chain_of_known_length_ns();
  };
  double first = own();
  std::optional<double> alone = measure_cycle_ns(cpu);
  double second = own();
  double low = std::min(first, second), high = std::max(first, second);
  ASSERT_TRUE(alone.has_value());
  EXPECT_GT(*alone, low / 3) << "own chain: " << low << " to " << high << " ns a cycle";
  EXPECT_LT(*alone, high * 3) << "own chain: " << low << " to " << high << " ns a cycle";

  std::atomic<bool> done = false;
  std::thread spinner([&] {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    while (!done.load(std::memory_order_relaxed)) {
    }
  });
  std::vector<double> shared;
  for (int reading = 0; reading < 200; ++reading) shared.push_back(measure_cycle_ns(cpu).value_or(0));
  done = true;
  spinner.join();
  double third = own();
  low = std::min(low, third);
  high = std::max(high, third);
  auto [least, most] = std::minmax_element(shared.begin(), shared.end());
  EXPECT_GT(*least, low / 3) << "own chain: " << low << " to " << high << " ns a cycle";
  EXPECT_LT(*most, high * 3) << "own chain: " << low << " to " << high << " ns a cycle";
#else
  GTEST_SKIP() << "the test's own chain is of x86-64 additions";
#endif
}

// A build of a run per figure, each costing that on every operation, read with the cycle
// times given; a null figure is a run that overflowed.
Build build_of(const std::vector<std::optional<double>>& ns, const std::vector<std::pair<std::optional<double>, std::optional<double>>>& readings) {
  Build build;
  build.name = "b";
  for (std::size_t r = 0; r < ns.size(); ++r) {
    Run run;
    run.report = catalogue_report(Unit::nanoseconds, 1000000);
    for (Result& result : run.report.results) result.ns = ns[r];
    std::tie(run.cycle_ns_before, run.cycle_ns_after) = readings[r];
    build.runs.push_back(run);
  }
  return build;
}

Cell cell_of(const Build& build) {
  std::vector<Report> reports;
  for (const Run& run : build.runs) reports.push_back(run.report);
  return compare({reports})[static_cast<std::size_t>(operation_of("i1 = i2 + i3"))].cells[0];
}

}  // namespace

TEST(CellInCycles, DividesEachRunsFigureByItsOwnCycleTime) {
  // Runs 2 and 4 ran on a processor half as fast: the same cycles took twice the ns.
  Build build = build_of({5.0, 10.0, 5.5, 11.0}, {{0.25, 0.25}, {0.5, 0.5}, {0.24, 0.26}, {0.5, 0.5}});
  Cell ns = cell_of(build);
  std::optional<Cell> cycles = cell_in_cycles(ns, build);
  ASSERT_TRUE(cycles.has_value());
  ASSERT_EQ(cycles->runs.size(), 4u);
  EXPECT_DOUBLE_EQ(*cycles->runs[0], 20);
  EXPECT_DOUBLE_EQ(*cycles->runs[1], 20);
  EXPECT_DOUBLE_EQ(*cycles->runs[2], 22);  // over the mean of its readings, 0.25
  EXPECT_DOUBLE_EQ(*cycles->runs[3], 22);
  EXPECT_DOUBLE_EQ(cycles->spread->median, 21);
  EXPECT_TRUE(ns.unsteady);
  EXPECT_FALSE(cycles->unsteady) << "the ns figures scatter, the cycles do not";
  // The resolution is held against the typical cycle time, the median of the runs'.
  EXPECT_DOUBLE_EQ(cycles->resolution.step, ns.resolution.step / 0.375);
  EXPECT_DOUBLE_EQ(cycles->resolution.rounding, ns.resolution.rounding / 0.375);
  EXPECT_EQ(cost_in_cycles(ns, build), 21);
}

TEST(CellInCycles, TakesTheOneReadingARunHasAndNoneWithoutAny) {
  Build one = build_of({5.0, 5.0, std::nullopt}, {{std::nullopt, 0.25}, {0.25, std::nullopt}, {std::nullopt, std::nullopt}});
  std::optional<Cell> cycles = cell_in_cycles(cell_of(one), one);
  ASSERT_TRUE(cycles.has_value()) << "a run that overflowed needs no reading";
  EXPECT_DOUBLE_EQ(*cycles->runs[0], 20);
  EXPECT_FALSE(cycles->runs[2].has_value());
  Build missing = build_of({5.0, 5.0, 5.0}, {{0.25, 0.25}, {std::nullopt, std::nullopt}, {0.25, 0.25}});
  EXPECT_FALSE(cell_in_cycles(cell_of(missing), missing).has_value());
  EXPECT_FALSE(cost_in_cycles(cell_of(missing), missing).has_value());
}

TEST(SpeedChange, IsARunWhoseReadingsDifferByMoreThanATenth) {
  // 2.2 over 2.0 is exactly 1.1 in binary as in decimal: no more than a tenth.
  Build build = build_of({1, 1, 1, 1, 1, 1},
                         {{2.0, 2.2}, {2.0, 2.21}, {2.21, 2.0}, {std::nullopt, 3.0}, {2.0, 2.0}, {3.0, 2.0}});
  EXPECT_EQ(speed_changed_runs(build), (std::vector<std::size_t>{1, 2, 5}));
  EXPECT_EQ(speed_change_text(build), "the processor's speed changed during runs 2, 3 and 6 of b: the cycle time "
                                      "after each differs from the one before by more than 10 %");
  Build once = build_of({1, 1}, {{0.25, 0.25}, {0.263, 0.301}});
  EXPECT_EQ(speed_change_text(once), "the processor's speed changed during run 2 of b: its cycle time went from "
                                     "0.263 ns to 0.301 ns");
  EXPECT_EQ(speed_change_text(build_of({1}, {{0.25, 0.26}})), "");
}
