// Everything the program text needs to know about the build it is compiled for: the width
// of plain int, the clock and its rate, how the cost of one iteration is formed, and what
// the optimised build adds to its timed loops. The builds themselves are listed in
// build/builds.cmake, which sets OPCOST_INT_BITS and OPCOST_OPTIMISED.
#pragma once

#include <cstdint>

// Milliseconds (16-bit build) or microseconds (the others) of elapsed time since the
// program started; the build's clock module defines it.
std::int32_t elapsed_ticks();

#if OPCOST_INT_BITS == 16

#include "lib16.h"

using integer = lib16::int16;

// The 16-bit library's clock: 1000 ticks a second, advancing in steps of 10.
inline constexpr int ticks_per_second = 1000;

// A 16-bit reading cannot hold 99999999; the largest value still exceeds every trial.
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

using integer = int;

// The library's own clock() counts processor time, so the harness reads elapsed time, and
// at microsecond resolution: a millisecond clock would leave most trials at 0 or 1 tick.
inline constexpr int ticks_per_second = 1000000;

inline constexpr int tick_ceiling = 99999999;

#define OPCOST_PACKED

// The divisor in single precision, the quotient in double, the result kept as a single.
inline double mean_mics(integer tsum, integer n, integer ntrials) {
  float mean = tsum * 1000000.0 /
               (static_cast<float>(n) * static_cast<float>(ticks_per_second) *
                static_cast<float>(ntrials));
  return mean;
}

#endif

#if OPCOST_OPTIMISED
// An empty asm that claims to change the loop index keeps the optimiser from deleting
// or collapsing the count, and from vectorising it, without adding an instruction. The
// comment names the loop in the compiler's assembly output, for the machine-code check.
#define HOLD_INDEX(i) asm("# timed loop %c1" : "+r"(i) : "n"(__COUNTER__))
#else
#define HOLD_INDEX(i) ((void)0)
#endif

// The small functions must stay real calls with nothing known about them across the
// call, or the optimiser hoists them out of the timed loops.
#if defined(__clang__)
#define OPCOST_OPAQUE [[gnu::noinline]]
#else
#define OPCOST_OPAQUE [[gnu::noipa]]
#endif
