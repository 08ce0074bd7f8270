// The 16-bit library's clock: milliseconds since the program started, formed from
// seconds and hundredths of a second, so every reading is a multiple of 10. The
// hundredths come from the monotonic clock rather than the time of day, so that setting
// the system's time during a run cannot move a reading.
#include <time.h>

#include "clock.h"

namespace {

struct reading {
  std::int32_t seconds;
  std::int32_t hundredths;
};

reading now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return {static_cast<std::int32_t>(t.tv_sec), static_cast<std::int32_t>(t.tv_nsec / 10000000)};
}

const reading start = now();

}  // namespace

std::int32_t elapsed_ticks() {
  reading current = now();
  return (current.seconds - start.seconds) * 1000 + (current.hundredths - start.hundredths) * 10;
}
