// The verdicts: each rule shown on a row of the built-in catalogue, read from the
// programs of this tree, and on a user's statement, its loop as the same harness compiles
// it; the figures are set, since no rule may depend on the statement's text or the
// build's name, only on the code and the figures.
#include <gtest/gtest.h>

#include "elf_image.h"
#include "loop_section.h"
#include "loops.h"
#include "processor.h"
#include "processor_table.h"
#include "test_data.h"
#include "verdicts.h"

using namespace opcost_compare;
using machine_code::timed_loop;

namespace {

const std::vector<timed_loop>& program_loops(const std::string& id) {
  static std::map<std::string, std::vector<timed_loop>> read;
  if (!read.count(id))
    if (const KnownBuild* known = known_program(id))
      read[id] = machine_code::read_loops(machine_code::elf_image(tree_program(*known)));
  return read.at(id);
}

// The result refers into the cache of program_loops, so a case may store its address. A text
// without a row throws.
const timed_loop& built_in(const std::string& id, const std::string& text) {
  for (const timed_loop& loop : program_loops(id))
    if (loop.where.text == text) return loop;
  throw std::invalid_argument(id + " has no row " + text);
}

// A user's statement's trial as the harness lays it out: the code before the loop, then
// the loop, at an address of its own.
timed_loop user_loop(const machine_code::processor& cpu, const std::vector<std::uint8_t>& before,
                     const std::vector<std::uint8_t>& body, std::uint64_t at, const std::string& callee = "") {
  timed_loop loop;
  loop.before = machine_code::decode(cpu, before, at);
  loop.body = machine_code::decode(cpu, body, at + before.size());
  for (auto& i : loop.body)
    if (i.call) i.callee = callee;
  return loop;
}

using bytes = std::vector<std::uint8_t>;

// x86: the unoptimised harness's count in memory, after the statement.
bytes with_count(bytes statement, std::uint8_t back) {
  statement.insert(statement.end(), {0x83, 0x45, 0xf4, 0x01, 0x8b, 0x45, 0xf4, 0x3b, 0x45, 0xcc, 0x7c, back});
  return statement;
}
const bytes x86_register_count = {0x83, 0xc0, 0x01, 0x3d, 0x3f, 0x42, 0x0f, 0x00, 0x7e, 0xf6};

// AArch64's instructions, a word each, as the program holds them.
bytes words(std::initializer_list<std::uint32_t> instructions) {
  bytes code;
  for (std::uint32_t word : instructions)
    for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<std::uint8_t>(word >> shift));
  return code;
}

// A user's statements' trials as the harness compiles them (g++ 12, n=1000000) for each
// family of processors, x86's code reading alike in either width: the code ahead of each
// loop and the loop, its count last.
struct UserCode {
  const char* family;
  // The optimised harness: the count in a register, set ahead of the loop, where
  // "i1 = i2 ^ i3" is computed too.
  bytes empty_before, xor_before, empty_loop, xor_loop;
  // The unoptimised harness: the count in memory, reset ahead of the loop; the loops of
  // {}, "i1 = i2 ^ i3" and "i1 = cbrt(i2)"; and a loop of three calls.
  bytes reset, flat_empty, flat_xor, flat_call, flat_three_calls;
  // A virtual call that g++ -O2 devirtualised on a guess: the loop compares the table's
  // entry with the function it expects and runs that inlined, going round by the trial's
  // code ahead of the head; only where the entry differs does it call through a pointer.
  // The code ahead of the loop, the loop, and the verdict's words of it at 0x1400.
  bytes devirtualised_before, devirtualised_loop;
  const char* devirtualised_way;
};
const UserCode user_code[] = {
    {"x86",
     {0x31, 0xc0},
     {0x8b, 0x54, 0x24, 0x20, 0x33, 0x54, 0x24, 0x24, 0x89, 0x54, 0x24, 0x28, 0x31, 0xc0},
     x86_register_count,
     x86_register_count,
     {0xc7, 0x45, 0xf4, 0x00, 0x00, 0x00, 0x00},
     with_count({}, 0xf4),
     with_count({0x8b, 0x95, 0x24, 0xfd, 0xff, 0xff, 0x8b, 0x85, 0x20, 0xfd, 0xff, 0xff, 0x31, 0xd0, 0x89, 0x85, 0x28,
                 0xfd, 0xff, 0xff},
                0xe0),
     with_count({0x83, 0xec, 0x0c, 0xff, 0x75, 0xe0, 0xe8, 0xfb, 0x00, 0x00, 0x00, 0x83, 0xc4, 0x10, 0x89, 0x45, 0xdc},
                0xe3),
     with_count({0xe8, 0x00, 0x01, 0x00, 0x00, 0xe8, 0x00, 0x02, 0x00, 0x00, 0xe8, 0x00, 0x03, 0x00, 0x00}, 0xe5),
     {0xeb, 0x0f, 0x8d, 0x74, 0x26, 0x00, 0x89, 0x86, 0x00, 0x00, 0x00, 0x00, 0x83, 0xeb, 0x01, 0x74, 0x27},
     {0x8b, 0x8e, 0x00, 0x00, 0x00, 0x00, 0x8b, 0x01, 0x8b, 0x10, 0xb8, 0x04, 0x00, 0x00, 0x00, 0x39, 0xfa, 0x74, 0xe2,
      0x83, 0xec, 0x0c, 0x51, 0xff, 0xd2, 0x89, 0x86, 0x00, 0x00, 0x00, 0x00, 0x83, 0xc4, 0x10, 0x83, 0xeb, 0x01, 0x75,
      0xd9},
     "the branch at 1422 takes it back to its head by 1406; only its other way calls a function through a pointer "
     "(at 1428)"},
    // The optimised loops count in other registers (w27, w28), the statement's pair of
    // operands loaded by one ldp and its result stored after the loop; the flat count is a
    // load, an add and a store, then a reload beside n's.
    {"AArch64",
     words({0x52800001}),
     words({0x29500be0, 0x52800001, 0x4a020000}),
     words({0x11000421, 0x6b1b003f, 0x54ffffcd}),
     words({0x11000421, 0x6b1c003f, 0x54ffffcd}),
     words({0xb901efff}),
     words({0xb941efe0, 0x11000400, 0xb901efe0, 0xb941efe1, 0xb941bbe0, 0x6b00003f, 0x54ffff4b}),
     words({0xb9403be1, 0xb94037e0, 0x4a000020, 0xb9003fe0, 0xb941efe0, 0x11000400, 0xb901efe0, 0xb941efe1,
            0xb941bbe0, 0x6b00003f, 0x54fffecb}),
     words({0xb9403be0, 0x1e620000, 0x97fffd14, 0x1e780000, 0xb9003fe0, 0xb941efe0, 0x11000400, 0xb901efe0,
            0xb941efe1, 0xb941bbe0, 0x6b00003f, 0x54fffeab}),
     words({0x94000040, 0x94000080, 0x940000c0, 0xb941efe0, 0x11000400, 0xb901efe0, 0xb941efe1, 0xb941bbe0,
            0x6b00003f, 0x54fffeeb}),
     words({0x14000005, 0x91000281, 0x71000673, 0xb9000822, 0x540001a0}),
     words({0xf9400280, 0x52800082, 0xf9400001, 0xf9400021, 0xeb15003f, 0x54fffee0, 0xd63f0020, 0x2a0003e2,
            0x91000281, 0x71000673, 0xb9000822, 0x54fffea1}),
     "the branch at 1428 takes it back to its head by 1404; only its other way calls a function through a pointer "
     "(at 142c)"},
};

const UserCode& code_for(const machine_code::processor& cpu) {
  for (const UserCode& code : user_code)
    if (std::string(code.family) == cpu.family) return code;
  throw std::invalid_argument(std::string("no user's loops compiled for ") + cpu.name + " to judge");
}

// Two calls into a shared library and one of the program's own, in that order.
timed_loop calling_three(timed_loop loop) {
  const struct {
    const char* name;
    bool shared;
    const char* library;
  } callees[] = {{"memcpy", true, "libc.so.6"}, {"grow(int)", false, ""}, {"memmove", true, "libc.so.6"}};
  std::size_t k = 0;
  for (auto& i : loop.body)
    if (i.call && k < std::size(callees)) {
      i.callee = callees[k].name;
      i.callee_shared = callees[k].shared;
      i.callee_library = callees[k++].library;
    }
  return loop;
}

// A user's statements' loops for a processor, at addresses of their own.
struct user_loops {
  explicit user_loops(const machine_code::processor& cpu, const UserCode& c)
      : optimised_empty(user_loop(cpu, c.empty_before, c.empty_loop, 0x1000)),
        optimised_deleted(user_loop(cpu, c.empty_before, c.empty_loop, 0x1200)),
        optimised_xor(user_loop(cpu, c.xor_before, c.xor_loop, 0x1100)),
        flat_empty(user_loop(cpu, c.reset, c.flat_empty, 0x2000)),
        flat_xor(user_loop(cpu, c.reset, c.flat_xor, 0x2104)),
        flat_xor_elsewhere(user_loop(cpu, c.reset, c.flat_xor, 0x3104)),
        flat_call(user_loop(cpu, c.reset, c.flat_call, 0x2204, "cbrt")),
        flat_three_calls(calling_three(user_loop(cpu, c.reset, c.flat_three_calls, 0x2400))),
        optimised_devirtualised(user_loop(cpu, c.devirtualised_before, c.devirtualised_loop, 0x1400)) {}
  explicit user_loops(const machine_code::processor& cpu) : user_loops(cpu, code_for(cpu)) {}
  // The optimised harness: the empty loop; "i1 = i2 ^ i3" computed before the loop; and a
  // statement that the optimiser deleted outright, with nothing before the count but what
  // the empty loop has there too.
  timed_loop optimised_empty, optimised_deleted, optimised_xor;
  timed_loop flat_empty, flat_xor, flat_xor_elsewhere, flat_call, flat_three_calls;
  timed_loop optimised_devirtualised;
};

// The loops are held by pointer and must outlive the table: they are the constants above or
// entries of the static cache.
struct verdict_case {
  const char* shown_on;
  const timed_loop* loop;
  const timed_loop* empty_loop;
  bool is_empty_loop;
  // On the empty loop's own rows net_ns is its whole time, equal to empty_ns; on the others it is
  // what the statement adds to that loop, so it can be negative.
  std::optional<double> net_ns, empty_ns;
  double resolution_ns;
  std::vector<std::pair<std::string, const timed_loop*>> earlier;
  const char* rule;
  const char* words;
};

// On every processor whose code the reader reads, a user's statements compiled for it.
TEST(verdicts, each_rule_holds_on_a_built_in_row_and_on_a_users_statement) {
  const timed_loop &opt_empty = built_in("optimised-ns", "{}"), &flat_ns_empty = built_in("flat-ns", "{}"),
                   &short_empty = built_in("16bit-ns", "{}");
  for (const machine_code::processor& cpu : machine_code::processors) {
    if (cpu.code == nullptr) continue;
    SCOPED_TRACE(cpu.name);
    const user_loops u(cpu);
    const verdict_case cases[] = {
        {"{} built in", &opt_empty, &opt_empty, true, 0.27, 0.27, 0.001, {}, "empty loop", "the count alone, 0.27 ns"},
        {"a user's empty loop", &u.flat_empty, &u.flat_empty, true, 1.5, 1.5, 0.001, {}, "empty loop", "1.50 ns"},
        {"i1 = i2 + i3 optimised", &built_in("optimised-ns", "i1 = i2 + i3"), &opt_empty, false, -0.01, 0.27, 0.001,
         {}, "only the count", "computed once per trial, before the count"},
        {"i1 = i2 / i3 optimised, its count in another register", &built_in("optimised-ns", "i1 = i2 / i3"),
         &opt_empty, false, 0.0, 0.27, 0.01, {}, "only the count", "computed once per trial, before the count"},
        {"a user's i1 = i2 ^ i3 optimised", &u.optimised_xor, &u.optimised_empty, false, 0.0, 0.27, 0.001, {},
         "only the count", "computed once per trial, before the count"},
        {"a user's statement deleted by the optimiser", &u.optimised_deleted, &u.optimised_empty, false, 0.0, 0.27, 0.001,
         {}, "only the count", "the loop holds only the count, as the empty loop does"},
        {"i1 = i2 + i3 16-bit", &built_in("16bit-ns", "i1 = i2 + i3"), &short_empty, false, 0.03, 3.3, 0.001, {},
         "in the shadow of the count", "the count's chain costs 3.30 ns an iteration"},
        {"a user's i1 = i2 ^ i3 unoptimised", &u.flat_xor, &u.flat_empty, false, 0.1, 1.5, 0.001, {},
         "in the shadow of the count", "runs beside it"},
        {"i1 = i2 flat", &built_in("flat-ns", "i1 = i2"), &flat_ns_empty, false, -0.5, 0.6, 0.01, {},
         "cheaper than the empty loop", "laid out differently"},
        {"a user's i1 = i2 ^ i3 unoptimised, cheaper", &u.flat_xor, &u.flat_empty, false, -0.5, 1.5, 0.01, {},
         "cheaper than the empty loop", "laid out differently"},
        {"i1++ optimised, its count in a register", &built_in("optimised-ns", "i1++"), &opt_empty, false, 0.004,
         0.27, 0.01, {}, "in the shadow of the count", "the count's chain costs 0.27 ns an iteration"},
        {"i1++ optimised, its empty loop's every run overflowed", &built_in("optimised-ns", "i1++"), &opt_empty,
         false, 0.004, std::nullopt, 0.01, {}, "below the resolution", "(0.01 ns)"},
        {"a user's i1 = cbrt(i2), unresolved, its empty loop not measured", &u.flat_call, &u.flat_empty, false, 0.5,
         std::nullopt, 1.0, {}, "below the resolution", "(1 ns)"},
        {"a count in a register, many steps cheaper than one in memory", &u.optimised_deleted, &u.flat_empty, false, -0.5,
         1.5, 0.01, {}, "its own work", "0.50 ns"},
        {"f1 = log(f2) optimised", &built_in("optimised-ns", "f1 = log(f2)"), &opt_empty, false, 20.0, 0.27, 0.01, {},
         "calls", "calls log, in the shared library libm.so.6"},
        {"i1 = sum1(i2) flat", &built_in("flat-ns", "i1 = sum1(i2)"), &flat_ns_empty, false, 5.0, 0.6, 0.01, {},
         "calls", "calls sum1, in the program itself"},
        {"a user's i1 = cbrt(i2)", &u.flat_call, &u.flat_empty, false, 5.0, 1.5, 0.01, {}, "calls", "calls cbrt"},
        {"a user's loop calling into two places", &u.flat_three_calls, &u.flat_empty, false, 5.0, 1.5, 0.01, {},
         "calls", "calls memcpy and memmove, in the shared library libc.so.6, and grow, in the program itself"},
        {"a user's virtual call devirtualised on a guess", &u.optimised_devirtualised, &u.optimised_empty, false, 0.31,
         0.27, 0.01, {}, "a call off its way round", code_for(cpu).devirtualised_way},
        {"v[i] = i optimised-ns after optimised", &built_in("optimised-ns", "v[i] = i"), &opt_empty, false, 0.9, 0.27,
         0.01, {{"optimised", &built_in("optimised", "v[i] = i")}}, "the same instructions",
         "the same instructions as optimised"},
        {"a user's i1 = i2 ^ i3 in two builds", &u.flat_xor, &u.flat_empty, false, 0.9, 1.5, 0.01,
         {{"mine", &u.flat_xor_elsewhere}}, "the same instructions", "the same instructions as mine"},
        {"i1 = i2 * i3 flat-ns", &built_in("flat-ns", "i1 = i2 * i3"), &flat_ns_empty, false, 0.9, 0.6, 0.01, {},
         "its own work", "2 memory reads and 1 write more"},
        {"a user's i1 = i2 ^ i3", &u.flat_xor, &u.flat_empty, false, 0.9, 1.5, 0.01, {}, "its own work",
         "4 instructions beside the count's, 2 memory reads and 1 write more, 0.90 ns"},
    };
    std::set<std::string> shown;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.shown_on);
      WhyFacts facts;
      facts.loop = c.loop;
      facts.empty_loop = c.empty_loop;
      facts.is_empty_loop = c.is_empty_loop;
      if (c.net_ns) net_from_runs(facts, {*c.net_ns});
      facts.empty_ns = c.empty_ns;
      facts.resolution_ns = c.resolution_ns;
      facts.earlier = c.earlier;
      auto [words, rule] = why(facts);
      EXPECT_EQ(rule, c.rule) << words;
      EXPECT_NE(words.find(c.words), std::string::npos) << words;
      shown.insert(rule);
    }
    for (const WhyRule& rule : why_rules()) EXPECT_TRUE(shown.count(rule.name)) << rule.name;
  }
}

// A verdict is decided from all of a row's runs: the comparisons of one program on one
// machine, whose runs read a clock step more or less, give it alike, and where the runs
// really lie on both sides of a rule's bound, it says that they vary.
TEST(verdicts, hold_over_every_run_of_a_row_and_say_where_the_runs_disagree) {
  const timed_loop &pop = built_in("16bit-ns", "i1 = pop()"), &short_empty = built_in("16bit-ns", "{}");
  const user_loops u(machine_code::processor_named("i686"));
  const double pop_step = 0.6116;  // one clock step of the microsecond clock over pop's 5n executions
  struct replay {
    const char* shown_on;
    const timed_loop* loop;
    const timed_loop* empty_loop;
    std::optional<double> empty_ns;
    double resolution_ns;
    std::vector<std::vector<double>> comparisons;  // each one's runs
    const char* rule;
  };
  const replay replays[] = {
      // Pop's step lies above a quarter of a 2.40 ns empty loop and below a quarter of 2.49
      // ns: each run reads 0 or one step, and its verdict once read "in the shadow", "below
      // the resolution" or "calls pop" by the median of the day.
      {"pop, 16-bit, empty loop 2.40 ns", &pop, &short_empty, 2.40, pop_step,
       {{0, 0, 0, 0, 0, 0, 0}, {pop_step, pop_step, pop_step, pop_step, 0, 0, 0}, {0, pop_step, 0, pop_step, 0, 0, 0},
        {pop_step, pop_step, pop_step, pop_step, pop_step, pop_step, pop_step}},
       "in the shadow of the count"},
      {"pop, 16-bit, empty loop 2.49 ns", &pop, &short_empty, 2.49, pop_step,
       {{0, 0, 0, 0, 0, 0, 0}, {pop_step, pop_step, pop_step, 0, 0, 0, 0}, {pop_step, pop_step, pop_step, pop_step, pop_step}},
       "in the shadow of the count"},
      // A figure of exactly one step, either way, is not resolved: neither cheaper than the
      // empty loop nor the statement's own work.
      {"one step either way, the empty loop unknown", &u.flat_xor, &u.flat_empty, std::nullopt, 0.01,
       {{-0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01}, {0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01},
        {-0.01, 0, 0.01, 0, -0.01, 0.01, 0}},
       "below the resolution"},
      {"a quarter of the empty loop either way", &u.flat_xor, &u.flat_empty, 1.5, 0.01,
       {{-0.375, -0.375, -0.375, -0.375, -0.375}, {0.375, 0.375, 0.375, 0.375, 0.375}, {-0.2, 0.1, 0.375, 0, -0.375}},
       "in the shadow of the count"},
      // Runs on both sides of that quarter, at 0.1 and 0.9 ns, really disagree.
      {"runs on both sides of the shadow's bound", &u.flat_xor, &u.flat_empty, 1.5, 0.01,
       {{0.1, 0.1, 0.1, 0.9, 0.9, 0.9, 0.9}, {0.1, 0.1, 0.1, 0.1, 0.9, 0.9, 0.9}}, "varies"},
  };
  for (const replay& r : replays) {
    for (const std::vector<double>& runs : r.comparisons) {
      SCOPED_TRACE(r.shown_on + std::string(", runs ") + testing::PrintToString(runs));
      WhyFacts facts;
      facts.loop = r.loop;
      facts.empty_loop = r.empty_loop;
      facts.empty_ns = r.empty_ns;
      facts.resolution_ns = r.resolution_ns;
      net_from_runs(facts, runs);
      auto [words, rule] = why(facts);
      EXPECT_EQ(rule, r.rule) << words;
      if (rule != "varies") continue;
      EXPECT_EQ(words.rfind("varies: its runs place the cost between 0.10 and 0.90 ns, across 0.38 ns (a quarter of "
                            "the empty loop's cost): in the shadow of the loop's count",
                            0),
                0u)
          << words;
      EXPECT_NE(words.find("; or its own work: 4 instructions beside the count's"), std::string::npos) << words;
    }
  }
}

// The shadow leaves what a resolved cost shows of the statement's work.
TEST(verdicts, say_what_a_shadow_leaves) {
  WhyFacts facts;
  const user_loops u(machine_code::processor_named("i686"));
  facts.loop = &u.flat_xor;
  facts.empty_loop = &u.flat_empty;
  facts.empty_ns = 1.5;
  facts.resolution_ns = 0.01;
  facts.cycle_ns = 0.25;
  net_from_runs(facts, {0.3, 0.3, 0.3});
  EXPECT_EQ(why(facts).first,
            "in the shadow of the loop's count, partly hidden: the count's chain costs 6.0 cycles an iteration and the "
            "statement's own work runs beside it, 1.2 cycles left");
}

// Cycles, where the build's runs measured the cycle time, in place of ns.
TEST(verdicts, give_the_counts_chain_in_cycles_where_the_cycle_time_is_known) {
  WhyFacts facts;
  const user_loops u(machine_code::processor_named("i686"));
  facts.loop = &u.flat_xor;
  facts.empty_loop = &u.flat_empty;
  net_from_runs(facts, {0.1});
  facts.empty_ns = 1.5;
  facts.cycle_ns = 0.25;
  EXPECT_NE(why(facts).first.find("costs 6.0 cycles an iteration"), std::string::npos) << why(facts).first;
}

// Each build's rows are judged against its own first row, the empty loop, and against the
// builds before it, never against itself: here one program run as two builds, every row
// costing as much as the empty loop, which leaves no rule to the figures.
TEST(verdicts, of_a_build_are_against_its_own_empty_loop_and_the_builds_before_it) {
  const KnownBuild* flat = known_program("flat-ns");
  if (flat == nullptr) GTEST_SKIP() << "no flat-ns build is configured";
  Comparison c;
  c.context = test_context(3, 0);
  for (const char* name : {"first", "second"}) {
    Build build;
    build.name = name;
    build.executable = tree_program(*flat).string();
    build.runs.resize(3);
    for (opcost_compare::Run& run : build.runs) run.report = todays_catalogue_costing(5.0);
    c.builds.push_back(build);
  }
  tabulate(c);
  EXPECT_EQ(read_code(c, "", false), std::vector<std::string>{});
  const std::vector<std::string> texts = operation_texts();
  for (const Build& build : c.builds) {
    SCOPED_TRACE(build.name);
    ASSERT_TRUE(build.code.has_value());
    ASSERT_EQ(build.code->rows.size(), texts.size());
    int same = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::string& verdict = build.code->rows[k].why;
      EXPECT_EQ(verdict.rfind("the empty loop", 0) == 0, k == 0) << texts[k] << ": " << verdict;
      same += verdict.find("the same instructions as") != std::string::npos;
      EXPECT_EQ(verdict.find("the same instructions as second"), std::string::npos) << texts[k] << ": " << verdict;
      if (texts[k] == "i1++") {
        EXPECT_EQ(verdict.rfind(build.name == "first" ? "its own work" : "the same instructions as first", 0), 0u)
            << verdict;
      }
    }
    if (build.name == "first") {
      EXPECT_EQ(same, 0);
    } else {
      EXPECT_GT(same, 0);
    }
  }
}

}  // namespace
