// Everything the program text needs to know about the program it is compiled for: the
// width of plain int, the clock's rate, how the cost of one iteration is formed and the
// unit it is printed in, and what the optimised build adds to its timed loops. The
// programs themselves are listed in build/builds.cmake, which sets OPCOST_INT_BITS,
// OPCOST_OPTIMISED, OPCOST_TICKS_PER_SECOND, OPCOST_COST_IN_NANOS, OPCOST_NBASE,
// OPCOST_FLAT_NBASE, OPCOST_FIELDS_AFTER_TRIALS and OPCOST_TRIALS_IN_TICKS, and from the
// target's row of build/processors.cmake OPCOST_SET_UP, or OPCOST_SET_UP_2, _4 and _8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "clock.h"

inline constexpr int ticks_per_second = OPCOST_TICKS_PER_SECOND;

// The count that every category's n derives from, as written; stored into plain int.
inline constexpr long base_count = OPCOST_NBASE;
// The flat builds' base count: the catalogue writes each category's n as theirs.
inline constexpr long long flat_base_count = OPCOST_FLAT_NBASE;

// Whether a line's five trial fields are printed after its last trial rather than each as
// its trial ends, inside the next trial's interval: a write to standard output, which is
// unbuffered, costs microseconds, a bias that the ns programs exist to leave out.
inline constexpr bool fields_after_trials = OPCOST_FIELDS_AFTER_TRIALS;

// What a trial's field counts, said by the heading above the fields: whole seconds, which
// every trial of a table program is well below; or, in the ns programs, the trial's own
// time in ticks, from which the fastest trial can be told, a blank and six columns, so that
// every field follows a blank: a 16-bit trial's readings and a trial of a second or more
// (seven digits) alike.
#if OPCOST_TRIALS_IN_TICKS
static_assert(ticks_per_second == 1000000, "the heading names the trials' ticks as microseconds");
inline constexpr char trial_heading[] = "  Operation                             Microseconds for each trial ";
inline constexpr char trial_format[] = " %6d";
// A cost of ten characters or more still follows a blank.
inline constexpr char cost_format[] = " %9.2f%s\n";
inline constexpr int ticks_per_trial_field = 1;
#else
inline constexpr char trial_heading[] = "  Operation                         Clicks for each trial ";
inline constexpr char trial_format[] = "%5d";
inline constexpr char cost_format[] = "%10.2f%s\n";
inline constexpr int ticks_per_trial_field = ticks_per_second;
#endif

// The mean is formed in microseconds in every program; the ns programs print it, net of
// the overhead, in nanoseconds.
#if OPCOST_COST_IN_NANOS
inline constexpr char cost_heading[] = "  Nanos/N\n";
inline constexpr int cost_per_mic = 1000;
#else
inline constexpr char cost_heading[] = "   Mics/N\n";
inline constexpr int cost_per_mic = 1;
#endif

#if OPCOST_INT_BITS == 16

#include "lib16.h"

using integer = std::int16_t;
using convertible_float = lib16::convertible_float;
namespace library = lib16;

// A 16-bit compiler stores the low 16 bits of a constant too wide for plain int (nbase,
// 123456), which is what the build means by them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wconstant-conversion"
#else
#pragma GCC diagnostic ignored "-Woverflow"
#endif

// Readings keep the low 16 bits of the clock's; the largest 16-bit value exceeds every
// trial time that they can hold. An operation whose trials reach it is marked instead.
inline constexpr int tick_ceiling = 32767;

// A 16-bit compiler lays records out on 2-byte boundaries: the link of a list record
// follows its 2-byte value directly.
#define OPCOST_PACKED [[gnu::packed]]

// The mean is formed in the processor's extended precision, and the printed figure is
// taken from it before it is narrowed into mics.
inline long double mean_mics(integer tsum, integer n, integer ntrials) {
  return tsum / (static_cast<long double>(n) * ntrials * ticks_per_second) * 1000000.0L;
}

#else

#include <cstdio>
#include <cstdlib>

using integer = int;
using convertible_float = float;
namespace library {
using std::fscanf;
using std::rand;
using std::sscanf;
}  // namespace library

// The largest reading the clock can give exceeds every trial time.
inline constexpr int tick_ceiling = std::numeric_limits<std::int32_t>::max();

#define OPCOST_PACKED

// The divisor in single precision, the quotient in double, the result kept as a single.
inline double mean_mics(integer tsum, integer n, integer ntrials) {
  float mean = tsum * 1000000.0 /
               (static_cast<float>(n) * static_cast<float>(ticks_per_second) *
                static_cast<float>(ntrials));
  return mean;
}

#endif

// A trial's ticks as its field shows them. The ns programs take the difference of two
// readings modulo their range: a 16-bit reading wraps every 65.536 ms, and a trial that a
// busy machine stretched past 32.767 ms, a negative difference in 16 bits, still shows its
// true time (its line is marked overflow all the same). The table programs count whole
// seconds of a difference that is never negative.
#if OPCOST_TRIALS_IN_TICKS
inline int trial_ticks(integer dt) { return static_cast<std::make_unsigned_t<integer>>(dt); }
#else
inline int trial_ticks(integer dt) { return dt; }
#endif

// Each timed loop's body starts with a label, timed_loop_<K>_<unique>, K counting the
// loops in program order: the loop section written after the link (loops/) and the tests
// find every loop in the linked program by it. A label is not an instruction, and the
// unique suffix keeps the assembly valid should the compiler ever duplicate a loop body.
#define TIMED_LOOP_LABEL "timed_loop_%c[loop]_%=:"

// Beside each loop, its row's text under the loop's number K, which the loop section
// takes over: a record in a section of its own, found by its symbol.
template <std::size_t N>
struct row_record {
  std::int32_t loop;
  char text[N];
};
#define RECORD_ROW(number, text) \
  { [[gnu::used, gnu::section(".opcost.rows")]] static const row_record<sizeof(text)> row = {number, text}; }

#if OPCOST_OPTIMISED
// An empty asm that claims to change the loop index keeps the optimiser from deleting
// or collapsing the count, and from vectorising it, without adding an instruction.
#define TIMED_LOOP_START(i, number) asm(TIMED_LOOP_LABEL : "+r"(i) : [loop] "n"(number))
// The loops are aligned by -falign-loops.
#define ALIGN_TIMED_LOOP() ((void)0)
#else
#define TIMED_LOOP_START(i, number) asm(TIMED_LOOP_LABEL : : [loop] "n"(number))
// Unoptimised, g++ aligns no loop: the padding goes before the loop's start, run once per
// trial, so that its body, which begins a few bytes later, lies in one 64-byte block.
#define ALIGN_TIMED_LOOP() asm(".p2align 6")
#endif

// Five trials of the one loop. clang unrolls the loop of the trials when it optimises
// hard, and would time five copies of each statement's loop, each placed and given its
// registers its own way; g++ keeps it a loop.
#if defined(__clang__)
#define TRIALS_NOT_UNROLLED _Pragma("nounroll")
#else
#define TRIALS_NOT_UNROLLED
#endif

// A set-up value the optimiser could see would be folded into the statements that read
// it; this claims to change the variable in memory where it is set, outside the timed
// loops, so that they compute and read what their statements say. Its one instruction,
// which does nothing, is labelled set_up_<name> and names the variable's home, for the
// tests: the target processor's (build/processors.cmake), OPCOST_SET_UP; or, where the
// instruction is a load of the variable's own size, the one of its size, the 4-byte one
// for any size without one of its own (an array of a user's).
#if defined(OPCOST_SET_UP)
#define SET_UP(variable) asm volatile("set_up_" #variable "_%=: " OPCOST_SET_UP : "+m"(variable))
#else
#define SET_UP_OF_SIZE(variable, bytes) asm volatile("set_up_" #variable "_%=: " OPCOST_SET_UP_##bytes : "+m"(variable))
#define SET_UP(variable)                                  \
  do {                                                    \
    if constexpr (sizeof(variable) == 2)                  \
      SET_UP_OF_SIZE(variable, 2);                        \
    else if constexpr (sizeof(variable) == 8)             \
      SET_UP_OF_SIZE(variable, 8);                        \
    else                                                  \
      SET_UP_OF_SIZE(variable, 4);                        \
  } while (0)
#endif

// The small functions must stay real calls with nothing known about them across the
// call, or the optimiser hoists them out of the timed loops.
#if defined(__clang__)
#define OPCOST_OPAQUE [[gnu::noinline]]
#else
#define OPCOST_OPAQUE [[gnu::noipa]]
#endif
