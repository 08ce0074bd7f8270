// The real clocks, which the probes replace with a scripted one: each clock module, the
// very object the programs link, against the system's monotonic clock; and the trial
// times of shipped runs against their wall time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>

#include "catalogue.h"
#include "process.h"
#include "programs.h"
#include "report.h"

namespace {

struct clock_module {
  std::string name;
  std::string target;  // the processor it is compiled for, as a test's name may spell it
  long ticks_per_second;
  std::string sampler;  // prints "before reading after" lines, see probe/clock_readings.cpp
  friend void PrintTo(const clock_module& c, std::ostream* out) { *out << c.name << " for " << c.target; }
};

const std::vector<clock_module> clock_modules = {
#include "clocks.inc"
};

// The step in which a clock's readings advance, in its ticks: the hundredths clock counts
// milliseconds in steps of 10.
long step_of(const clock_module& c) { return c.name == "hundredths" ? 10 : 1; }

struct sample {
  long long before, after;  // monotonic nanoseconds around the reading
  long reading;             // ticks
};

class clock_against_monotonic : public testing::TestWithParam<clock_module> {};

TEST_P(clock_against_monotonic, keeps_its_rate_and_its_step_and_never_goes_back) {
  const clock_module& c = GetParam();
  scratch_directory dir;
  run_result r = run(c.sampler, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<sample> samples;
  std::map<long, long> steps;  // of back-to-back readings: how often each advance was seen
  for (const auto& line : r.out_lines()) {
    std::istringstream fields(line);
    if (line.starts_with("step ")) {
      long step, count;
      fields.ignore(5) >> step >> count;
      steps[step] = count;
      continue;
    }
    sample s;
    fields >> s.before >> s.reading >> s.after;
    samples.push_back(s);
  }
  ASSERT_GT(samples.size(), 100u);
  ASSERT_FALSE(steps.empty()) << "the clock never advanced between back-to-back readings";

  EXPECT_GE(samples.front().reading, 0);
  EXPECT_LT(samples.front().reading, c.ticks_per_second) << "ticks since the program started";
  const long step = step_of(c);
  auto off_step = std::find_if(samples.begin(), samples.end(),
                               [&](const sample& s) { return s.reading % step != 0; });
  EXPECT_TRUE(off_step == samples.end()) << off_step->reading << " is not a multiple of " << step;
  // Readings that are all multiples of the step could still advance in larger ones: read
  // back to back, the clock must be seen to advance by exactly one step, and never by less.
  EXPECT_EQ(steps.begin()->first, step) << "the smallest advance of back-to-back readings, in ticks";
  auto back = std::adjacent_find(samples.begin(), samples.end(),
                                 [](const sample& a, const sample& b) { return b.reading < a.reading; });
  EXPECT_TRUE(back == samples.end()) << back->reading << " is followed by " << std::next(back)->reading;

  // Over each stretch of about 100 ms, the ticks that pass are the monotonic time's within
  // 10 %, give or take one step.
  const double ticks_per_nanosecond = c.ticks_per_second / 1e9;
  for (size_t i = 0, j = 0;; i = j) {
    while (j < samples.size() && samples[j].before < samples[i].after + 100000000) ++j;
    if (j == samples.size()) break;
    long passed = samples[j].reading - samples[i].reading;
    double least = 0.9 * static_cast<double>(samples[j].before - samples[i].after) * ticks_per_nanosecond - step;
    double most = 1.1 * static_cast<double>(samples[j].after - samples[i].before) * ticks_per_nanosecond + step;
    ASSERT_TRUE(least <= passed && passed <= most)
        << passed << " ticks passed from reading " << samples[i].reading << " where the monotonic clock gives "
        << least << " to " << most;
  }
}

INSTANTIATE_TEST_SUITE_P(each_clock, clock_against_monotonic, testing::ValuesIn(clock_modules),
                         [](const auto& info) { return info.param.name + "_" + info.param.target; });

// The trial times of a shipped ns program's run, read back from its figures (the cost net
// of the empty loop's, plus that, over 5n iterations) and summed, fit within the run's wall
// time, give or take the figures' rounding, and hold a good part of the processor time it
// used (which, unlike the wall time, a busy machine does not stretch outside the trials).
// About three quarters is usual; the bound is set far below that, since a clock read at the
// wrong rate is off by a factor of a thousand and a loaded machine moves the share.
TEST(clock_in_a_shipped_run, trial_times_sum_to_within_its_wall_time) {
  for (const program& p : programs()) {
    if (!p.nanos) continue;
    SCOPED_TRACE(p.id);
    scratch_directory dir;
    auto start = std::chrono::steady_clock::now();
    run_result r = run(p.shipped, dir.path());
    double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = r.out_lines();
    std::vector<std::string> skeleton = expected_skeleton(p);
    ASSERT_EQ(lines.size(), skeleton.size());

    const std::regex cost(R"((-?\d+\.\d\d)\??$)");
    double overhead = 0, trials = 0, rounding = 0;
    size_t operation = 0;
    for (size_t k = 1; k < lines.size(); ++k) {
      if (is_category_line(skeleton[k])) continue;
      std::string text = operation_texts()[operation++];
      std::smatch figure;
      if (!std::regex_search(lines[k], figure, cost)) continue;  // overflowed: no figure
      double net = std::stod(figure[1]);
      double iterations = 5.0 * n_of(text, p.nbase());
      trials += (net + overhead) * iterations;
      rounding += (text == "{}" ? 0.005 : 0.01) * iterations;
      if (text == "{}") overhead = net;
    }
    EXPECT_LE(trials - rounding, wall) << "nanoseconds";
    EXPECT_GE(trials + rounding, 0.2 * r.cpu_seconds * 1e9) << "nanoseconds";
  }
}

}  // namespace
