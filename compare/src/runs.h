// Running the builds, each several times, and reading what each run printed.
#pragma once

#include <vector>

#include "comparison.h"
#include "options.h"

namespace opcost_compare {

// First the warm-up runs of every build, whose results are dropped, then the runs
// interleaved, run r of every build before run r + 1 of any, so that a drift of the
// machine during the comparison falls on all builds alike. Throws Failure naming the
// build and the run where one fails.
void run_builds(std::vector<Build*>& builds, const Options& options);

// "%g" of a number of seconds, for a message.
std::string seconds(double value);

}  // namespace opcost_compare
