// A clock the tests script. Each reading is the next number of the file named by
// OPCOST_CLOCK_SCRIPT; past its last number, or with no script at all, the clock stands
// still, the case of a clock that does not advance. With standard output in a file, each
// reading also notes how much of the report had been written when it was taken.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clock.h"
#include "probe.h"

namespace {
std::vector<long> output_offsets;
std::int32_t last = 0;
}  // namespace

std::int32_t elapsed_ticks() {
  static std::FILE* script = [] {
    const char* path = std::getenv("OPCOST_CLOCK_SCRIPT");
    return path ? std::fopen(path, "r") : nullptr;
  }();
  long value;
  if (script && std::fscanf(script, "%ld", &value) == 1) last = static_cast<std::int32_t>(value);
  output_offsets.push_back(lseek(STDOUT_FILENO, 0, SEEK_CUR));
  return last;
}

long scripted_readings() { return static_cast<long>(output_offsets.size()); }

long output_offset_at_reading(long reading) { return output_offsets[reading]; }
