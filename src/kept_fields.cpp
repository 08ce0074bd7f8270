#include "kept_fields.h"

const int ticks_per_field = ticks_per_trial_field;

namespace {
// The five trials of one operation, each with its format.
int kept[5];
const char* formats[5];
int count = 0;
}  // namespace

int keep_field(const char* format, int clicks) {
  formats[count] = format;
  kept[count++] = clicks;
  return 0;
}

void print_kept_fields() {
  for (int k = 0; k < count; k++) std::printf(formats[k], kept[k]);
  count = 0;
}
