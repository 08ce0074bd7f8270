/*
 * Ends a run that failed, with its message on standard error, apart from the table.
 */
#include "fail.h"

#include <cstdio>
#include <cstdlib>

void out_of_memory(const char* what, std::size_t size) {
  if (size == 0)
    std::fprintf(stderr, "opcost: out of memory: cannot allocate %s\n", what);
  else
    std::fprintf(stderr, "opcost: out of memory: cannot allocate %s (%zu bytes)\n", what, size);
  std::exit(1);
}

int report_status() {
  // The error flag is sticky, so a write that failed rows earlier counts even when this flush
  // succeeds.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "opcost: the report could not be written to standard output\n");
  return 1;
}
