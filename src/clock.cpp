// The system library's clock, which the flat and optimised builds and every ns program
// read: microseconds of elapsed time since the program started, from the monotonic
// clock, so that neither processor time nor a change of the system's time of day can
// enter a trial.
#include <time.h>

#include "clock.h"

namespace {

std::int64_t monotonic_microseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Read during static initialisation, before the program's first statement runs.
const std::int64_t start = monotonic_microseconds();

}  // namespace

std::int32_t elapsed_ticks() { return static_cast<std::int32_t>(monotonic_microseconds() - start); }
