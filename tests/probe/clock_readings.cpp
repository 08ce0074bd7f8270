// Samples the clock module it is linked with against the system's monotonic clock: for a
// little over a second, about every millisecond, one line "before reading after", the
// monotonic nanoseconds just before and just after the reading taken between them. Then,
// reading it back to back until it has advanced 100 times (a second for a clock of
// hundredths; at most five seconds), one line "step S N" for each difference S > 0 that N
// consecutive readings showed. So many advances are read because a loaded machine can
// take the processor away across a few of them, each of which then reads as two steps.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <map>

#include "clock.h"

namespace {

std::int64_t monotonic_nanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

int main() {
  const std::int64_t begin = monotonic_nanoseconds();
  for (std::int64_t after = begin; after - begin < 1100000000;) {
    std::int64_t before = monotonic_nanoseconds();
    std::int32_t reading = elapsed_ticks();
    after = monotonic_nanoseconds();
    std::printf("%lld %ld %lld\n", static_cast<long long>(before), static_cast<long>(reading),
                static_cast<long long>(after));
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  std::map<std::int32_t, long> steps;
  const std::int64_t burst = monotonic_nanoseconds();
  long advances = 0;
  for (std::int32_t last = elapsed_ticks(); advances < 100 && monotonic_nanoseconds() - burst < 5000000000;) {
    for (int k = 0; k < 100; ++k) {
      std::int32_t reading = elapsed_ticks();
      if (reading != last) {
        ++steps[reading - last];
        ++advances;
      }
      last = reading;
    }
  }
  for (const auto& [step, count] : steps) std::printf("step %ld %ld\n", static_cast<long>(step), count);
}
