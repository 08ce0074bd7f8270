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

// A field that its value fills would run into the one before it: a blank keeps them
// apart, so that a trial of a second or more (seven digits of microseconds) still reads.
void print_kept_fields() {
  for (int k = 0; k < count; k++) {
    char field[32];
    std::snprintf(field, sizeof field, formats[k], kept[k]);
    std::printf(field[0] == ' ' ? "%s" : " %s", field);
  }
  count = 0;
}
