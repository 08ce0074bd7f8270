// The harness arithmetic, through the probe's scripted clock: each operation's five trial
// times are chosen, and the report must print exactly the clicks and the cost that they
// give. Every operation not scripted gets trials of 0 ticks. The lines in nanoseconds are
// written with the clicks of their trials; a program that prints each trial's ticks has
// those in their place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>

#include "observed.h"
#include "process.h"
#include "each_build.h"
#include "programs.h"
#include "report.h"

namespace {

struct scripted_operation {
  long start = -1;      // the first reading, where it matters; else it follows on
  long trials[5];       // ticks of each trial
  std::string mics;     // the line after the operation's text, from a program in Mics/N
  std::string nanos{};  // and from one in Nanos/N
};

using script = std::map<std::string, scripted_operation>;

// The readings that give each operation its trials: six per operation, the closing
// reading of one trial opening the next.
std::string readings_for(const script& s) {
  std::string text;
  long now = 0;
  for (const auto& op : operation_texts()) {
    auto found = s.find(op);
    if (found != s.end() && found->second.start >= 0) now = found->second.start;
    text += std::to_string(now) + "\n";
    for (int k = 0; k < 5; ++k) {
      if (found != s.end()) now += found->second.trials[k];
      text += std::to_string(now) + "\n";
    }
  }
  return text;
}

const std::string no_clicks = "    0    0    0    0    0";

// The trial fields of a program that prints each trial's ticks: the difference of two
// readings modulo the range of its plain int, in seven columns, and a trial of a second or
// more, seven digits and more, after a blank; no trials, 0 ticks each.
std::string trial_ticks(const program& p, const long* trials) {
  std::string fields;
  for (int k = 0; k < 5; ++k) {
    long ticks = trials ? trials[k] : 0;
    char field[16];
    std::snprintf(field, sizeof field, "%7ld", p.bits == 16 ? long{static_cast<std::uint16_t>(ticks)} : ticks);
    fields += (field[0] == ' ' ? "" : " ") + std::string(field);
  }
  return fields;
}

// Runs the probe of a build on the script and checks every operation line.
void expect_report(const program& p, const std::string& probe, const script& s,
                   const scripted_operation& unscripted) {
  scratch_directory dir;
  scratch_directory notes;
  write_file(notes.path() / "clock", readings_for(s));
  run_options options;
  options.stdout_to = run_options::output::file;
  options.environment["OPCOST_CLOCK_SCRIPT"] = (notes.path() / "clock").string();
  options.environment["OPCOST_OBSERVE_FILE"] = (notes.path() / "observed").string();
  run_result r = run(probe, dir.path(), options);
  ASSERT_EQ(r.exit_status, 0) << r.err;

  std::vector<std::string> lines = r.out_lines();
  std::vector<std::string> skeleton = expected_skeleton(p);
  ASSERT_EQ(lines.size(), skeleton.size());
  std::vector<long> line_starts;  // of the operation lines in the report
  long at = 0;
  for (size_t k = 0; k < lines.size(); at += static_cast<long>(lines[k++].size()) + 1) {
    if (k == 0 || is_category_line(skeleton[k])) continue;
    std::string text = operation_texts()[line_starts.size()];
    line_starts.push_back(at);
    auto found = s.find(text);
    const scripted_operation& scripted = found == s.end() ? unscripted : found->second;
    std::string expected = p.nanos ? scripted.nanos : scripted.mics;
    if (p.trials_in_ticks) expected = trial_ticks(p, found == s.end() ? nullptr : found->second.trials) +
                                      expected.substr(no_clicks.size());
    EXPECT_EQ(lines[k], skeleton[k] + expected) << text;
  }

  // The clock is read six times per operation and never between them: the first reading
  // once the text is out; each closing one once the fields of the trials before it are,
  // or, where the fields wait for the last trial, with nothing more of the line written.
  std::vector<observation> observed = read_observations(notes.path() / "observed");
  std::erase_if(observed, [](const observation& o) { return o.text == zero_fill; });
  ASSERT_EQ(observed.size(), operation_texts().size());
  for (size_t k = 0; k < observed.size(); ++k) {
    EXPECT_EQ(observed[k].readings, static_cast<long>(6 * (k + 1))) << observed[k].text;
    std::vector<long> written;  // of the operation's own line
    for (long offset : observed[k].offsets) written.push_back(offset - line_starts[k]);
    const std::vector<long> each_as_it_ends = {32, 32, 37, 42, 47, 52}, after_the_last(6, 32);
    EXPECT_EQ(written, p.fields_after ? after_the_last : each_as_it_ends)
        << observed[k].text << ": characters of its line written at each clock reading";
  }
}

// At a microsecond clock: the example run of the report's documentation (its trial times
// in milliseconds, here in microseconds), the strict spread rule, clicks truncated to
// whole seconds, a net cost below the empty loop's, trials longer than 99999999 ticks whose
// least is still found, and the empty loop's cost subtracted from every later line of
// every category. In nanoseconds the single-precision mean shows in the last digits, and a
// cost of ten characters has a blank before it.
const script microsecond_script = {
    {"{}", {-1, {402000, 398000, 400000, 405000, 395000}, no_clicks + "      0.40", no_clicks + "    400.00"}},
    {"strcpy(s, s0123456789)",
     {-1, {2310000, 2290000, 2300000, 2350000, 2300000}, "    2    2    2    2    2     22.70",
      "    2    2    2    2    2  22700.00"}},
    {"f1 = sin(f2)",
     {-1, {1210000, 1190000, 3100000, 1200000, 1180000}, "    1    1    3    1    1    157.20?",
      "    1    1    3    1    1 157200.01?"}},
    {"i1 = i2", {-1, {23, 23, 23, 23, 33}, no_clicks + "     -0.40", no_clicks + "   -399.98"}},
    {"i1 = i2 + i3", {-1, {23, 23, 23, 23, 34}, no_clicks + "     -0.40?", no_clicks + "   -399.97?"}},
    {"i1 = i2 * i3",
     {-1, {200000000, 200000000, 200000000, 200000000, 200000000}, "  200  200  200  200  200    199.60",
      "  200  200  200  200  200 199600.00"}},
    {"i1 = atoi(s12345)",
     {-1, {1999999, 1000000, 999999, 2000000, 1000001}, "    1    1    0    2    1    139.60?",
      "    1    1    0    2    1 139599.98?"}},
    // A spread above 2^24 ticks: 16777219 becomes 16777218, the largest single-precision
    // value not above it, and 5 x 16777218 does not exceed 0.4 x 209715240 = 83886096
    // (rounded to the nearest, 16777220, it would).
    {"f1 = exp(f2)",
     {-1, {30000000, 46777219, 44312674, 44312674, 44312673}, "   30   46   44   44   44   4193.90",
      "   30   46   44   44   44 4193904.69"}},
};
const scripted_operation microsecond_unscripted = {-1, {}, no_clicks + "     -0.40", no_clicks + "   -400.00"};

// At the 16-bit build's millisecond clock, whose readings keep their low 16 bits: a trial
// whose readings wrap still takes its true ticks, and trials that reach 32768 ticks
// together are marked, as at a microsecond clock.
const script millisecond_script = {
    {"{}", {-1, {210, 210, 220, 210, 210}, no_clicks + "     12.50"}},
    {"i1 = i2", {-1, {100, 100, 100, 100, 110}, no_clicks + "     -6.49"}},
    {"i1 = i2 + i3", {-1, {10, 10, 10, 10, 30}, no_clicks + "    -11.67?"}},
    {"i1 = i2 - i3", {65000, {1010, 1010, 1010, 1010, 1010}, "    1    1    1    1    1     47.05"}},
    {"f1 = f2", {-1, {7000, 7000, 7000, 7000, 7000}, "    7    7    7    7    7  overflow"}},
    {"strcpy(s, s0123456789)",
     {-1, {2310, 2290, 2300, 2350, 2300}, "    2    2    2    2    2   1349.53"}},
};
const scripted_operation millisecond_unscripted = {-1, {}, no_clicks + "    -12.50"};

// At a microsecond clock read into 16 bits, with the 16-bit ns program's counts (n=32767,
// 3276, 327): the example's trial times, now in microseconds; a net cost below the empty loop's; readings that wrap within 16 bits,
// past 65535 and past 32767; and the limit. Where a trial, or the five together, reach
// 32768 ticks the line carries the mark instead of a figure, whatever the 16-bit readings
// show: a trial of 40000 shows its field as 40000 (its 16-bit difference is -25536), one
// of 70000 as 4464.
const script sixteen_bit_microsecond_script = {
    {"{}", {-1, {402, 398, 400, 405, 395}, "", no_clicks + "     12.21"}},
    {"strcpy(s, s0123456789)", {-1, {2310, 2290, 2300, 2350, 2300}, "", no_clicks + "    692.92"}},
    {"f1 = sin(f2)", {-1, {1210, 1190, 3100, 1200, 1180}, "", no_clicks + "   4807.36?"}},
    {"i1 = i2", {-1, {23, 23, 23, 23, 33}, "", no_clicks + "    -11.44"}},
    {"i1 = i2 + i3", {-1, {23, 23, 23, 23, 34}, "", no_clicks + "    -11.44?"}},
    {"i1 = i2 - i3", {65000, {1010, 1010, 1010, 1010, 1010}, "", no_clicks + "     18.62"}},
    {"i1 = i2 * i3", {32000, {1010, 1010, 1010, 1010, 1010}, "", no_clicks + "     18.62"}},
    {"i1 = i2 / i3", {-1, {100, 100, 40000, 100, 100}, "", no_clicks + "  overflow"}},
    {"i1 = i2 % i3", {-1, {100, 100, 70000, 100, 100}, "", no_clicks + "  overflow"}},
    {"f1 = f2", {-1, {7000, 7000, 7000, 7000, 7000}, "", no_clicks + "  overflow"}},
    {"f1 = f2 + f3", {-1, {6553, 6553, 6553, 6553, 6555}, "", no_clicks + "    187.79"}},
    {"f1 = f2 - f3", {-1, {6553, 6553, 6553, 6553, 6556}, "", no_clicks + "  overflow"}},
};
const scripted_operation sixteen_bit_microsecond_unscripted = {-1, {}, "", no_clicks + "    -12.21"};

class harness : public testing::TestWithParam<build_form> {};

TEST_P(harness, prints_the_clicks_and_costs_of_scripted_trials) {
  const auto& [id, sanitized] = GetParam();
  const program& p = program_of(id);
  const std::string& probe = sanitized ? p.probe_sanitized : p.probe;
  if (p.ticks_per_second == 1000) {
    expect_report(p, probe, millisecond_script, millisecond_unscripted);
  } else if (p.bits == 16) {
    expect_report(p, probe, sixteen_bit_microsecond_script, sixteen_bit_microsecond_unscripted);
  } else {
    expect_report(p, probe, microsecond_script, microsecond_unscripted);
    // The mean is narrowed to single precision before it is printed: 25000 ticks over five
    // million iterations are 0.005, which prints as 0.01 from a double but as 0.00 from
    // the single just below it, and leaves -0.00 on the other lines.
    expect_report(p, probe,
                  {{"{}", {-1, {5000, 5000, 5000, 5000, 5000}, no_clicks + "      0.00", no_clicks + "      5.00"}}},
                  {-1, {}, no_clicks + "     -0.00", no_clicks + "     -5.00"});
  }
}

// A clock that never advances: every trial 0 ticks, no mark, and the cost 0 - 0.
TEST(harness_clock, standing_still_prints_zero_everywhere) {
  for (const char* id : {"flat", "flat-ns"}) {
    const program& p = program_of(id);
    expect_report(p, p.probe, {}, {-1, {}, no_clicks + "      0.00", no_clicks + "      0.00"});
  }
}

// An empty loop that overflowed leaves no figure anywhere: every cost is net of it.
TEST(harness_clock, an_overflowed_empty_loop_marks_every_line) {
  for (const program& p : programs()) {
    if (!p.may_overflow()) continue;
    SCOPED_TRACE(p.id);
    expect_report(p, p.probe, {{"{}", {-1, {100, 100, 100, 100, 32400}, "", no_clicks + "  overflow"}}},
                  {-1, {}, "", no_clicks + "  overflow"});
  }
}

INSTANTIATE_TEST_SUITE_P(each_build, harness, each_build_form(), build_form_name);

}  // namespace
