// Running the builds, each several times, and reading what each run printed.
#pragma once

#include <functional>
#include <vector>

#include "comparison.h"
#include "options.h"

namespace opcost_compare {

// First the warm-up runs of every build, whose results are dropped, then the runs
// interleaved, run r of every build before run r + 1 of any, so that a drift of the
// machine during the comparison falls on all builds alike. Once every build has run once,
// the first warm-up round or else the first round of runs, first_round gets what each
// printed, in the order of builds. Throws Failure naming the build and the run where one
// fails.
using FirstRound = std::function<void(const std::vector<Report>&)>;
void run_builds(std::vector<Build*>& builds, const Options& options, const FirstRound& first_round);

}  // namespace opcost_compare
