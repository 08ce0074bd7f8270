// Everything the program text needs to know about the program it is compiled for: the
// width of plain int, the clock's rate, how the cost of one iteration is formed and the
// unit it is printed in, and what the optimised build adds to its timed loops. The
// programs themselves are listed in build/builds.cmake, which sets OPCOST_INT_BITS,
// OPCOST_OPTIMISED, OPCOST_TICKS_PER_SECOND and OPCOST_COST_IN_NANOS.
#pragma once

#include <cstdint>
#include <limits>

#include "clock.h"

inline constexpr int ticks_per_second = OPCOST_TICKS_PER_SECOND;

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

using integer = lib16::int16;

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

using integer = int;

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
