// The line before the runs where they are too few for any verdict.
#include <gtest/gtest.h>

#include "enough_runs.h"

using namespace opcost_compare;

namespace {

// A build to run now, or one read back from a file with that many runs.
Build build(const std::string& name, std::size_t saved_runs = 0) {
  Build b;
  b.name = name;
  if (saved_runs > 0) {
    b.saved_from = "old.json";
    b.runs.resize(saved_runs);
  }
  return b;
}

}  // namespace

TEST(TooFewRuns, SaysHowManyRunsCanCallARowDifferent) {
  struct Case {
    std::vector<Build> builds;
    std::size_t runs;
    std::optional<std::string> said;
  };
  const std::string none = "no row can be called different among 45 rows; ";
  for (const Case& c : {
           Case{{build("a"), build("b"), build("c")}, 6, "with 6 runs of each build " + none + "-k 7 or more can"},
           Case{{build("a"), build("b")}, 7, std::nullopt},
           Case{{build("a")}, 1, std::nullopt},  // no ratio to call
           Case{{build("old@x", 3), build("now")}, 20, "with 20 runs of now against 3 of old@x " + none + "-k 21 or more can"},
           Case{{build("old@x", 3), build("now")}, 21, std::nullopt},
           Case{{build("old@x", 1), build("now")}, 1000, "with 1000 runs of now against 1 of old@x " + none +
                                                         "no number of runs now can"},
           // Two builds read back are as few as they are, whatever runs now.
           Case{{build("a@x", 3), build("b@x", 3), build("now")}, 30, "with 3 runs of b@x against 3 of a@x " + none +
                                                                      "no number of runs now can"},
       }) {
    std::optional<std::string> said = too_few_runs(c.builds, 0, c.runs, 45);
    EXPECT_EQ(said, c.said) << c.builds.size() << " builds, " << c.runs << " runs";
  }
}
