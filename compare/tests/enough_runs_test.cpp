// The lines before the runs where they are too few for any verdict, and where a row
// overflows a build's clock.
#include <gtest/gtest.h>

#include "comparison.h"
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

// A 16-bit build's row whose first run overflowed, or came near its readings' 32.767 ms,
// is named with the n that would fit, from the other builds' cost where its own is
// missing; a 32-bit build's never is.
TEST(Overflow, NamesTheBuildAndTheNThatWouldFit) {
  auto report = [](std::optional<double> chase_ns) {
    Report r;
    r.categories = {{"Null Loop", 32767}, {"Chase", 32767}};
    r.results = {{"{}", 0, {}, 1.0, false}, {"i1 = chase()", 1, {}, chase_ns, false}};
    return r;
  };
  Build sixteen, flat;
  sixteen.name = "16bit-ns";
  sixteen.flags = "-O0 -DOPCOST_INT_BITS=16";
  sixteen.ticks_per_second = 1e6;
  flat.name = "flat-ns";
  flat.flags = "-O0 -DOPCOST_INT_BITS=32";
  std::vector<Build*> builds = {&flat, &sixteen};
  // 0.7 x 32.767 ms over 5 x (169 + 1) ns: 26984.
  std::vector<std::string> said = overflow_warnings(builds, {report(169), report(std::nullopt)});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind("\"i1 = chase()\" in 16bit-ns overflowed in its first run: its five trials of n=32767 took "
                          "longer than the 32.8 ms that its 16-bit readings hold; n=26984 would fit (a category's n "
                          "0.82 times what it is)", 0), 0u) << said[0];
  said = overflow_warnings(builds, {report(169), report(149)});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("came near its clock's window in its first run: its five trials of n=32767 took 24.6 ms"),
            std::string::npos) << said[0];
  EXPECT_TRUE(overflow_warnings(builds, {report(169), report(100)}).empty());
  said = overflow_warnings(builds, {report(std::nullopt), report(std::nullopt)});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("no other build timed it"), std::string::npos) << said[0];
}
