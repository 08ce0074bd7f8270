// Samples the clock module it is linked with against the system's monotonic clock: for a
// little over a second, about every millisecond, one line "before reading after", the
// monotonic nanoseconds just before and just after the reading taken between them.
#include <time.h>

#include <cstdint>
#include <cstdio>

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
}
