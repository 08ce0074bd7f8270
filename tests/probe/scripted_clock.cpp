// A clock the tests script. Each reading is the next number of the file named by
// OPCOST_CLOCK_SCRIPT; past its last number, or with no script at all, the clock stands
// still, the case of a clock that does not advance.
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "probe.h"

namespace {
long readings = 0;
std::int32_t last = 0;
}  // namespace

std::int32_t elapsed_ticks() {
  static std::FILE* script = [] {
    const char* path = std::getenv("OPCOST_CLOCK_SCRIPT");
    return path ? std::fopen(path, "r") : nullptr;
  }();
  long value;
  if (script && std::fscanf(script, "%ld", &value) == 1) last = static_cast<std::int32_t>(value);
  ++readings;
  return last;
}

long scripted_readings() { return readings; }
