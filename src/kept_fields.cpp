#include "kept_fields.h"

namespace {
// The five trials of one operation; every format is the same, "%5d".
int kept[5];
int count = 0;
}  // namespace

int keep_field(const char*, int clicks) {
  kept[count++] = clicks;
  return 0;
}

void print_kept_fields() {
  for (int k = 0; k < count; k++) std::printf("%5d", kept[k]);
  count = 0;
}
